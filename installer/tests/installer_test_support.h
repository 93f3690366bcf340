#pragma once

// Helpers for the tests that run a real Java VM: the build-tree installation
// root, the VM's environment and Java calls. The loopback HTTP client is the
// shared one of qxtest/http_client.h.

#include <dlfcn.h>
#include <jni.h>

#include <string>

#include "JavaRuntime.h"
#include "qxtest/http_client.h"

namespace installer_test {

using qxtest::connectLoopback;
using qxtest::HttpAnswer;
using qxtest::httpGet;
using qxtest::sendAll;

inline const std::string kRoot = QX_TEST_INSTALL_ROOT;
// Relative to the root, as a launcher's client jar.
inline const std::string kTestJar = "java/jarext/tests/installer_tests.jar";

// The environment of the VM this process started, on the calling thread;
// null when there is none.
inline JNIEnv* runningJavaEnv()
{
    void* library = ::dlopen(getJrePath(kRoot, "lib/server/libjvm.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr)
        return nullptr;
    using GetCreated = jint (*)(JavaVM**, jsize, jsize*);
    auto getCreated = reinterpret_cast<GetCreated>(::dlsym(library, "JNI_GetCreatedJavaVMs"));
    JavaVM* vm = nullptr;
    jsize count = 0;
    JNIEnv* env = nullptr;
    if (getCreated != nullptr && getCreated(&vm, 1, &count) == JNI_OK && count == 1)
        vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    ::dlclose(library);
    return env;
}

// A static Java method's String answer ("<exception>" when it raised one).
inline std::string callStatic(JNIEnv* env, const char* className, const char* method,
                              const std::string* argument = nullptr)
{
    jclass cls = env->FindClass(className);
    if (describeJavaException(env))
        return "<exception>";
    jmethodID id = env->GetStaticMethodID(cls, method,
                                          argument ? "(Ljava/lang/String;)Ljava/lang/String;" : "()Ljava/lang/String;");
    if (describeJavaException(env))
        return "<exception>";
    jstring javaArgument = argument ? env->NewStringUTF(argument->c_str()) : nullptr;
    auto answer = static_cast<jstring>(argument ? env->CallStaticObjectMethod(cls, id, javaArgument)
                                                : env->CallStaticObjectMethod(cls, id));
    if (describeJavaException(env))
        return "<exception>";
    std::string text;
    if (answer != nullptr) {
        const char* chars = env->GetStringUTFChars(answer, nullptr);
        text = chars;
        env->ReleaseStringUTFChars(answer, chars);
    }
    return text;
}

inline bool serviceRunning(JNIEnv* env)
{
    jclass server = env->FindClass("com/corvantis/quorserver/api/QuorServer");
    jmethodID isRunning = env->GetStaticMethodID(server, "isRunning", "()Z");
    return env->CallStaticBooleanMethod(server, isRunning) == JNI_TRUE;
}

// Sets a Java system property of the running VM.
inline void setJavaProperty(JNIEnv* env, const std::string& name, const std::string& value)
{
    jclass system = env->FindClass("java/lang/System");
    jmethodID set =
        env->GetStaticMethodID(system, "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    jstring key = env->NewStringUTF(name.c_str());
    jstring text = env->NewStringUTF(value.c_str());
    env->DeleteLocalRef(env->CallStaticObjectMethod(system, set, key, text));
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(key);
    env->DeleteLocalRef(system);
}

}  // namespace installer_test
