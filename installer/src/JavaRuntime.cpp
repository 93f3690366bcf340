/*
 * Finds the Java runtime under an installation root and reads its version and modules from the
 * runtime's release file. It builds the VM options from these, the user language and the debugger
 * environment variables, then starts the VM through a dynamically loaded libjvm whose path depends
 * on the version. Once the VM is up, the callback-bridge and socket-owner native methods are
 * registered. The other helpers turn pending Java exceptions into JailContainerException and copy
 * C++ maps into Java HashMaps.
 */
#include "JavaRuntime.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

#include "JailContainerException.h"
#include "foundation/text/number.h"
#include "JailContainerLauncherProperties.h"
#include "JniStrings.h"
#include "NativeCallbackBridge.h"
#include "SocketOwner.h"

// Keyed by the exact language string: "ja" adds -Duser.country=JP and -Duser.language=ja, while
// "ja_JP" or "en" add no locale options.
const std::map<std::string, std::string> languageCountryMap = {{"ja", "JP"}, {"ko", "KR"}};

namespace {

constexpr int kJavaStartFailed = 88;
constexpr char kDefaultJdbPort[] = "5555";
constexpr char kXmlBindModule[] = "java.xml.bind";

using CreateJavaVmFunction = jint (*)(JavaVM**, void**, void*);

// A port from 1 to 65535 written in decimal, or nothing.
bool validPort(const char* text)
{
    // Text that parse_integer cannot read as a uint16_t gives no value, and 0 is refused below.
    const auto value = text == nullptr ? std::nullopt : foundation::text::parse_integer<std::uint16_t>(text);
    return value && *value >= 1;
}

// JNI_CreateJavaVM of the first runtime loaded in this process. A failed
// load is retried by the next call.
CreateJavaVmFunction createJavaVmFunction(const std::string& libraryPath)
{
    static std::mutex mutex;
    // Cached for the process: once set, later calls return it whatever libraryPath they pass.
    static CreateJavaVmFunction function = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (function != nullptr)
        return function;
    // The library stays loaded for the rest of the process.
    void* library = ::dlopen(libraryPath.c_str(), RTLD_LAZY);
    if (library == nullptr) {
        const char* error = ::dlerror();
        throw JailContainerException(kJavaStartFailed, error ? error : "cannot load " + libraryPath);
    }
    void* symbol = ::dlsym(library, "JNI_CreateJavaVM");
    if (symbol == nullptr) {
        const char* error = ::dlerror();
        ::dlclose(library);
        throw JailContainerException(kJavaStartFailed, error ? error : "no JNI_CreateJavaVM in " + libraryPath);
    }
    function = reinterpret_cast<CreateJavaVmFunction>(symbol);
    return function;
}

}  // namespace

std::string getJrePath(const std::string& root, const std::string& name)
{
    // E.g. root "/opt/q" and name "release" give "/opt/q/sys/java/jre/tux64/jre/release".
    return root + "/sys/java/jre/tux64" + "/jre/" + name;
}

JavaVersion readJavaVersion(const std::string& root)
{
    const std::string path = getJrePath(root, "release");
    JavaVersion version;
    std::ifstream release(path);
    std::string word;
    while (release.good() && release >> word) {
        if (word.compare(0, 12, "JAVA_VERSION") == 0) {
            // Fields sscanf cannot fill stay 0: "1.8.0_292" gives 1, 8, 0 and "17" gives 17, 0, 0.
            std::sscanf(word.c_str(), "JAVA_VERSION=\"%d.%d.%d\"", &version.major, &version.minor, &version.patch);
            break;
        }
    }
    // Also reached when the file is missing or has no JAVA_VERSION word, since all three fields
    // are then still 0.
    if (version.major + version.minor + version.patch == 0)
        throw JailContainerException(kJavaStartFailed, "No JRE version parsed from " + path);
    return version;
}

std::set<std::string> readJavaModules(const std::string& root)
{
    std::set<std::string> modules;
    std::ifstream release(getJrePath(root, "release"));
    std::string line;
    while (std::getline(release, line)) {
        // Only the first MODULES= line is used; e.g. MODULES="java.base java.xml" yields
        // {java.base, java.xml}, and a missing file yields an empty set.
        if (line.compare(0, 8, "MODULES=") != 0)
            continue;
        std::string list = line.substr(8);
        if (list.size() >= 2 && list.front() == '"' && list.back() == '"')
            list = list.substr(1, list.size() - 2);
        std::istringstream names(list);
        std::string name;
        while (names >> name)
            modules.insert(name);
        break;
    }
    return modules;
}

std::string getJvmLibraryPath(const JavaVersion& version)
{
    // Major 1 (from "1.8.0") or 8 gives "lib/amd64/server/libjvm.so"; 11 gives
    // "lib/server/libjvm.so".
    return std::string("lib/") + (version.major <= 8 ? "amd64/" : "") + "server/libjvm.so";
}

std::vector<std::string> buildJavaVmOptions(const std::string& root, const std::string& classPath,
                                            const std::string& userLanguage, const JavaVersion& version,
                                            const std::set<std::string>& modules, const char* jdb, const char* jdbPort,
                                            std::string* warnings)
{
    std::vector<std::string> options;
    // Any value of JAIL_JDB, even an empty one, turns the debugger on; JAIL_JDB_PORT on its own
    // does nothing.
    if (jdb != nullptr) {
        const char* port = kDefaultJdbPort;
        if (jdbPort != nullptr && validPort(jdbPort)) {
            port = jdbPort;
        } else if (jdbPort != nullptr && warnings != nullptr) {
            *warnings += std::string("JAIL_JDB_PORT \"") + jdbPort +
                         "\" is not a port from 1 to 65535; the debugger listens on " + kDefaultJdbPort + "\n";
        }
        // Only this machine may attach a debugger.
        options.push_back(std::string("-agentlib:jdwp=transport=dt_socket,address=127.0.0.1:") + port +
                          ",server=y,suspend=n");
    }
    // Runtimes without the module refuse to start with the option.
    if (version.major > 8 && modules.count(kXmlBindModule) != 0)
        options.push_back(std::string("--add-modules=") + kXmlBindModule);
    const auto country = languageCountryMap.find(userLanguage);
    if (country != languageCountryMap.end()) {
        options.push_back("-Duser.country=" + country->second);
        options.push_back("-Duser.language=" + userLanguage);
    }
    options.push_back("-Djava.library.path=" + root + "/bin/tux64");
    options.push_back("-Djava.class.path=" + classPath);
    return options;
}

void refusePathListSeparator(const std::string& what, const std::string& part)
{
    if (part.find(':') != std::string::npos)
        throw JailContainerException(kJavaStartFailed, what + " " + part +
                                                           " contains ':', which Java's class and library paths "
                                                           "cannot hold; use a folder without ':'");
}

JNIEnv* startJavaVM(const std::string& root, const std::string& classPath,
                    const JailContainerLauncherProperties& properties)
{
    refusePathListSeparator("The installation root", root);
    // The version must be known before the library is loaded, since it picks the libjvm path.
    const JavaVersion version = readJavaVersion(root);
    std::string warnings;
    std::vector<std::string> options =
        buildJavaVmOptions(root, classPath, properties.getUserLanguage(), version, readJavaModules(root),
                           std::getenv("JAIL_JDB"), std::getenv("JAIL_JDB_PORT"), &warnings);
    if (!warnings.empty())
        std::cerr << warnings;

    try {
        const CreateJavaVmFunction create = createJavaVmFunction(getJrePath(root, getJvmLibraryPath(version)));
        // Each optionString points into a string of `options`, which must outlive the create call;
        // &options[i][0] gives the non-const char* that JNI asks for.
        std::vector<JavaVMOption> vmOptions(options.size());
        for (std::size_t i = 0; i < options.size(); ++i) {
            vmOptions[i].optionString = &options[i][0];
            vmOptions[i].extraInfo = nullptr;
        }
        JavaVMInitArgs arguments;
        arguments.version = JNI_VERSION_1_6;
        arguments.nOptions = static_cast<jint>(vmOptions.size());
        arguments.options = vmOptions.data();
        // With JNI_FALSE, any option this runtime does not know makes creation fail, which is why
        // --add-modules is added only when the module is listed.
        arguments.ignoreUnrecognized = JNI_FALSE;
        JavaVM* vm = nullptr;
        JNIEnv* env = nullptr;
        const jint created = create(&vm, reinterpret_cast<void**>(&env), &arguments);
        if (created != JNI_OK || env == nullptr)
            throw JailContainerException(kJavaStartFailed, "The Java VM did not start (JNI_CreateJavaVM returned " +
                                                               std::to_string(created) + ")");
        // Registration needs a live VM; each binder clears its own class-not-found error, so a
        // missing class does not stop the start.
        bindNativeCallback(env);
        bindSocketOwner(env);
        return env;
    } catch (const JailContainerException&) {
        throw;
    } catch (const std::exception& e) {
        throw JailContainerException(kJavaStartFailed, e.what());
    }
}

bool describeJavaException(JNIEnv* env)
{
    if (!env->ExceptionCheck())
        return false;
    // ExceptionDescribe prints the exception; clearing it afterwards lets the thread make further
    // JNI calls.
    env->ExceptionDescribe();
    env->ExceptionClear();
    return true;
}

void checkConnectorException(JNIEnv* env)
{
    if (describeJavaException(env))
        throw JailContainerException(63, "Connector couldn't start");
}

jobject createJavaMap(const std::map<std::string, std::string>& values, JNIEnv* env)
{
    // A failure here would leave a Java exception under the next JNI call.
    auto check = [env] {
        if (describeJavaException(env))
            throw JailContainerException(54, "Couldn't build the parameter map for the silent launcher");
    };
    jclass mapClass = env->FindClass("java/util/HashMap");
    check();
    jmethodID constructor = env->GetMethodID(mapClass, "<init>", "(I)V");
    check();
    jmethodID put = env->GetMethodID(mapClass, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
    check();
    // The size is only an initial capacity hint to HashMap; the map still starts empty.
    jobject map = env->NewObject(mapClass, constructor, static_cast<jint>(values.size()));
    // Released before the check, so a failed NewObject does not leak it; HashMap is a bootstrap
    // class, so its method IDs stay valid without this reference.
    env->DeleteLocalRef(mapClass);
    check();
    try {
        for (const auto& entry : values) {
            jstring key = jni_strings::toJava(env, entry.first);
            check();
            jstring value = jni_strings::toJava(env, entry.second);
            // toJava returns null only with an exception pending, so the check below throws; the
            // key is released first because the loop's own release lines are then skipped.
            if (value == nullptr)
                env->DeleteLocalRef(key);
            check();
            jobject previous = env->CallObjectMethod(map, put, key, value);
            // put returns the value it replaced, usually null, and DeleteLocalRef accepts null.
            env->DeleteLocalRef(previous);
            env->DeleteLocalRef(key);
            env->DeleteLocalRef(value);
            check();
        }
    } catch (...) {
        env->DeleteLocalRef(map);
        throw;
    }
    return map;
}
