#pragma once

#include <jni.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "JailContainerExport.h"

// Drives the install service and the connector through JNI: registers the
// installer's Java services, builds the static path mapping, starts the
// service (which answers with its port) and stops it. An installer program
// may supply its own.
class QX_JAIL_API AbstractJailConnectorManager {
public:
    virtual ~AbstractJailConnectorManager();

    // Each service: (class in JNI form, name of a static "()V" method).
    virtual void setServices(const std::vector<std::pair<std::string, std::string>>& services) = 0;
    virtual void registerServices(JNIEnv* env) = 0;
    virtual int startServer(JNIEnv* env, const std::string& root) = 0;
    virtual void stopServer(JNIEnv* env) = 0;
    // The path under which the whole installation root is served.
    virtual void setRoot(const std::string& prefix) = 0;
    virtual jobject createPathMapping(JNIEnv* env, const std::string& root, const std::set<const char*>& prefixes) = 0;
    virtual void putPathMappingEntry(JNIEnv* env, const jmethodID& put, const char* key, const std::string& value,
                                     const jobject& map) = 0;
};
