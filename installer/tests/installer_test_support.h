#pragma once

// Helpers for the tests that run a real Java VM: the build-tree installation
// root, the VM's environment, Java calls and a loopback HTTP client.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <jni.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "JavaRuntime.h"

namespace installer_test {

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

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string body;
};

// One GET on 127.0.0.1:port, the path sent as it stands; every read bounded.
inline HttpAnswer httpGet(int port, const std::string& path)
{
    HttpAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return answer;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return answer;
    }
    std::string response;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        response.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (response.compare(0, 9, "HTTP/1.1 ") == 0 || response.compare(0, 9, "HTTP/1.0 ") == 0)
        answer.status = std::atoi(response.c_str() + 9);
    const std::size_t bodyStart = response.find("\r\n\r\n");
    if (bodyStart != std::string::npos)
        answer.body = response.substr(bodyStart + 4);
    return answer;
}

}  // namespace installer_test
