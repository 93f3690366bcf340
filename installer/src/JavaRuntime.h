#pragma once

// The Java VM under the installation root: its version, its modules, its
// start options, and starting it once per process.

#include <jni.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class JailContainerLauncherProperties;

struct JavaVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Languages that get explicit user-language and user-country options.
extern const std::map<std::string, std::string> languageCountryMap;

// The runtime folder (R/sys/java/jre/tux64/jre/) + name.
std::string getJrePath(const std::string& root, const std::string& name);
// From the runtime's release file; JailContainerException 88 when it gives
// no usable JAVA_VERSION.
JavaVersion readJavaVersion(const std::string& root);
// The modules the release file's MODULES line lists; empty without one.
std::set<std::string> readJavaModules(const std::string& root);
// "lib/" (+ "amd64/" up to Java 8) + "server/libjvm.so".
std::string getJvmLibraryPath(const JavaVersion& version);

// The VM's options, in order. `jdb` and `jdbPort` are the values of
// JAIL_JDB and JAIL_JDB_PORT (null when unset); `warnings` receives a note
// for a port that is not a number from 1 to 65535.
std::vector<std::string> buildJavaVmOptions(const std::string& root, const std::string& classPath,
                                            const std::string& userLanguage, const JavaVersion& version,
                                            const std::set<std::string>& modules, const char* jdb, const char* jdbPort,
                                            std::string* warnings = nullptr);

// Java splits its class and library paths at ':' and cannot escape one:
// JailContainerException 88 naming `what` when `part` holds one.
void refusePathListSeparator(const std::string& what, const std::string& part);

// Starts the VM on the calling thread and returns that thread's
// environment; JailContainerException 88 when it cannot.
JNIEnv* startJavaVM(const std::string& root, const std::string& classPath,
                    const JailContainerLauncherProperties& properties);

// A new local reference to a java/util/HashMap with every entry.
jobject createJavaMap(const std::map<std::string, std::string>& values, JNIEnv* env);

// A pending Java exception is printed (which clears it) and becomes
// JailContainerException 63 "Connector couldn't start".
void checkConnectorException(JNIEnv* env);

// Prints and clears a pending Java exception; true when there was one.
bool describeJavaException(JNIEnv* env);
