/*
 * Concrete connector manager overriding each pure virtual of AbstractJailConnectorManager, for the
 * install service class QuorServer; its only state is a list of service pairs and a root prefix,
 * of the same types that setServices and setRoot take.
 */
#pragma once

#include "AbstractJailConnectorManager.h"

// The launcher's default connector manager, for the install service class
// com/corvantis/quorserver/api/QuorServer.
class QX_JAIL_API JailConnectorManagerQuor : public AbstractJailConnectorManager {
public:
    JailConnectorManagerQuor();
    ~JailConnectorManagerQuor() override;

    void setServices(const std::vector<std::pair<std::string, std::string>>& services) override;
    void registerServices(JNIEnv* env) override;
    int startServer(JNIEnv* env, const std::string& root) override;
    void stopServer(JNIEnv* env) override;
    void setRoot(const std::string& prefix) override;
    jobject createPathMapping(JNIEnv* env, const std::string& root, const std::set<const char*>& prefixes) override;
    void putPathMappingEntry(JNIEnv* env, const jmethodID& put, const char* key, const std::string& value,
                             const jobject& map) override;

private:
    // Each pair is (class in JNI form, static "()V" method name).
    std::vector<std::pair<std::string, std::string>> services_;
    std::string rootPrefix_;
};
