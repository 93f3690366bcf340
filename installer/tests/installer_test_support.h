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

#include <cstdlib>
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

// A connection to 127.0.0.1:port with every read and write bounded by
// 10 s; -1 when none.
inline int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const std::string& text)
{
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string body;
    std::size_t bodyBytes = 0;
    bool ended = false;  // the server closed the connection (not a time-out)
};

// One GET on 127.0.0.1:port, the path sent as it stands; every read bounded.
// Without `keepBody` only the body's length is kept.
inline HttpAnswer httpGet(int port, const std::string& path, bool keepBody = true)
{
    HttpAnswer answer;
    const int fd = connectLoopback(port);
    if (fd < 0)
        return answer;
    if (!sendAll(fd, "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n")) {
        ::close(fd);
        return answer;
    }
    std::string head;
    std::size_t bodyStart = std::string::npos;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        if (bodyStart != std::string::npos) {
            answer.bodyBytes += static_cast<std::size_t>(n);
            if (keepBody)
                answer.body.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        head.append(buffer, static_cast<std::size_t>(n));
        bodyStart = head.find("\r\n\r\n");
        if (bodyStart != std::string::npos) {
            answer.body = head.substr(bodyStart + 4);
            answer.bodyBytes = answer.body.size();
            if (!keepBody)
                answer.body.clear();
            head.resize(bodyStart);
        }
    }
    answer.ended = n == 0;
    ::close(fd);
    if (head.compare(0, 9, "HTTP/1.1 ") == 0 || head.compare(0, 9, "HTTP/1.0 ") == 0)
        answer.status = std::atoi(head.c_str() + 9);
    return answer;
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
