/*
 * Registers services with a running Java VM and runs a Java web server through JNI.
 * `registerServices` calls a static no-argument method for each configured (class, method) pair.
 * `startServer` builds a `java.util.HashMap` from URL path prefixes to directories under the
 * installation root, passes it to the server's static `start`, and returns the port that call
 * reports. `stopServer` calls the server's static `stop`. Every JNI step is followed by an
 * exception check before its result is used, and `LocalRef` frees each local reference on every
 * exit, including a thrown exception.
 */
#include "JailConnectorManagerQuor.h"

#include "JailContainerException.h"
#include "JavaRuntime.h"
#include "JniStrings.h"

namespace {

constexpr char kServerClass[] = "com/corvantis/quorserver/api/QuorServer";
constexpr int kRegistrationFailed = 42;
constexpr int kConnectorFailed = 63;

// Deletes a local reference when the scope ends, also on an exception.
class LocalRef {
public:
    // Holds the environment and one local reference; a null reference is skipped on destruction.
    // Copying is deleted so that each reference is deleted exactly once.
    LocalRef(JNIEnv* env, jobject object) : env_(env), object_(object) {}
    ~LocalRef()
    {
        if (object_ != nullptr)
            env_->DeleteLocalRef(object_);
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;

private:
    JNIEnv* env_;
    jobject object_;
};

// Throws with the registration code when `describeJavaException` reports a pending Java exception.
// In `registerServices` this runs after each JNI call, so a failed lookup never feeds a null class
// or method into the next call.
void checkRegistration(JNIEnv* env)
{
    if (describeJavaException(env))
        throw JailContainerException(kRegistrationFailed, "Exception in JNI call to register service");
}

}  // namespace

AbstractJailConnectorManager::~AbstractJailConnectorManager() = default;

JailConnectorManagerQuor::JailConnectorManagerQuor() = default;
JailConnectorManagerQuor::~JailConnectorManagerQuor() = default;

void JailConnectorManagerQuor::setServices(const std::vector<std::pair<std::string, std::string>>& services)
{
    services_ = services;
}

void JailConnectorManagerQuor::setRoot(const std::string& prefix)
{
    rootPrefix_ = prefix;
}

// Requires a non-null `env` and a non-empty list from `setServices`. Each pair is a class name in
// slash form and a static method with signature ()V, called in list order. The first failure
// throws and skips the remaining services; services already called stay registered.
void JailConnectorManagerQuor::registerServices(JNIEnv* env)
{
    if (env == nullptr)
        throw JailContainerException(kRegistrationFailed, "JNI Env pointer is null during service registration");
    if (services_.empty())
        throw JailContainerException(kRegistrationFailed,
                                     "Attempt to register service with JNI, but no services provided");
    for (const auto& service : services_) {
        jclass serviceClass = env->FindClass(service.first.c_str());
        checkRegistration(env);
        // Wrapped only after the check, and released at the end of each iteration, so a long
        // service list does not pile up local class references.
        LocalRef classRef(env, serviceClass);
        jmethodID method = env->GetStaticMethodID(serviceClass, service.second.c_str(), "()V");
        checkRegistration(env);
        env->CallStaticVoidMethod(serviceClass, method);
        checkRegistration(env);
    }
}

// Builds a HashMap whose initial capacity is the number of prefixes. Each prefix maps to root plus
// that prefix: root "/opt/app" gives "/ui" -> "/opt/app/ui". When `setRoot` stored a non-empty
// prefix, that prefix maps to the root itself. A key that is already present is replaced by `put`.
// The returned map is a local reference that the caller must release.
jobject JailConnectorManagerQuor::createPathMapping(JNIEnv* env, const std::string& root,
                                                    const std::set<const char*>& prefixes)
{
    jclass mapClass = env->FindClass("java/util/HashMap");
    checkConnectorException(env);
    LocalRef classRef(env, mapClass);
    jmethodID constructor = env->GetMethodID(mapClass, "<init>", "(I)V");
    checkConnectorException(env);
    jmethodID put = env->GetMethodID(mapClass, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
    checkConnectorException(env);
    jobject map = env->NewObject(mapClass, constructor, static_cast<jint>(prefixes.size()));
    checkConnectorException(env);
    // The map is not wrapped in a LocalRef because it is returned. On any failure while filling
    // it, it is deleted explicitly and the exception is rethrown.
    try {
        for (const char* prefix : prefixes)
            putPathMappingEntry(env, put, prefix, root + prefix, map);
        if (!rootPrefix_.empty())
            putPathMappingEntry(env, put, rootPrefix_.c_str(), root, map);
    } catch (...) {
        env->DeleteLocalRef(map);
        throw;
    }
    return map;
}

// Converts the key and value to Java strings and stores them with `put`. The previous value that
// `put` returns is wrapped before the check, so it is released even when the check throws.
void JailConnectorManagerQuor::putPathMappingEntry(JNIEnv* env, const jmethodID& put, const char* key,
                                                   const std::string& value, const jobject& map)
{
    jstring javaKey = jni_strings::toJava(env, key);
    checkConnectorException(env);
    LocalRef keyRef(env, javaKey);
    jstring javaValue = jni_strings::toJava(env, value);
    checkConnectorException(env);
    LocalRef valueRef(env, javaValue);
    jobject previous = env->CallObjectMethod(map, put, javaKey, javaValue);
    LocalRef previousRef(env, previous);
    checkConnectorException(env);
}

// Serves "/ui" and "/toolbox" from under `root`. `start` receives a null string and the map.
// `isRunning` is called only so that its exceptions are checked; its result is discarded. The port
// is returned as reported, and callers treat a value below 1 as failure.
int JailConnectorManagerQuor::startServer(JNIEnv* env, const std::string& root)
{
    const std::set<const char*> prefixes = {"/ui", "/toolbox"};
    jobject map = createPathMapping(env, root, prefixes);
    if (map == nullptr)
        throw JailContainerException(kConnectorFailed, "Couldn't generate the static path mapping container");
    LocalRef mapRef(env, map);
    jclass server = env->FindClass(kServerClass);
    checkConnectorException(env);
    LocalRef serverRef(env, server);
    jmethodID start = env->GetStaticMethodID(server, "start", "(Ljava/lang/String;Ljava/util/Map;)I");
    checkConnectorException(env);
    const jint port = env->CallStaticIntMethod(server, start, static_cast<jstring>(nullptr), map);
    checkConnectorException(env);
    jmethodID isRunning = env->GetStaticMethodID(server, "isRunning", "()Z");
    checkConnectorException(env);
    env->CallStaticBooleanMethod(server, isRunning);
    checkConnectorException(env);
    return port;
}

// Never throws on JNI failure. A null `env` is a no-op, and each step returns early when
// `describeJavaException` reports an exception. This lets the method be called from error paths.
void JailConnectorManagerQuor::stopServer(JNIEnv* env)
{
    if (env == nullptr)
        return;
    jclass server = env->FindClass(kServerClass);
    if (describeJavaException(env))
        return;
    LocalRef serverRef(env, server);
    jmethodID stop = env->GetStaticMethodID(server, "stop", "()V");
    if (describeJavaException(env))
        return;
    env->CallStaticVoidMethod(server, stop);
    describeJavaException(env);
}
