// The launcher with a real Java VM, the Java install service and connector.
// A process has one Java VM: every case runs in a process of its own (one
// ctest entry per case, selected with --gtest_filter).

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "JailConnectorManagerQuor.h"
#include "JailContainerException.h"
#include "JailContainerLauncher.h"
#include "JailContainerNativeCBHelper.h"
#include "JavaRuntime.h"
#include "installer_service_support.h"
#include "installer_test_support.h"
#include "qxtest/loopback.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"

namespace {

using namespace installer_test;
using Props = JailContainerLauncherProperties;

const JailContainerLauncher::Services kFirstService = {{"com/corvantis/installertest/FirstService", "register"}};

std::string registeredServices(JNIEnv* env)
{
    return callStatic(env, "com/corvantis/dunx/ServiceRegistry", "registered");
}

// The Java map's entries as "key=value;" in key order.
std::string mapText(JNIEnv* env, jobject map)
{
    jclass treeMap = env->FindClass("java/util/TreeMap");
    jmethodID make = env->GetMethodID(treeMap, "<init>", "(Ljava/util/Map;)V");
    jobject sorted = env->NewObject(treeMap, make, map);
    jmethodID toString = env->GetMethodID(env->FindClass("java/lang/Object"), "toString", "()Ljava/lang/String;");
    auto text = static_cast<jstring>(env->CallObjectMethod(sorted, toString));
    const char* chars = env->GetStringUTFChars(text, nullptr);
    std::string out = chars;
    env->ReleaseStringUTFChars(text, chars);
    return out;
}

TEST(VmAndService, StartsMapsServesAndStops)
{
    JNIEnv* env = startTestVm();
    ASSERT_NE(env, nullptr);

    JailConnectorManagerQuor manager;
    manager.setRoot("/x");
    jobject mapping = manager.createPathMapping(env, "/opt/r", {"/ui", "/toolbox"});
    EXPECT_EQ(mapText(env, mapping), "{/toolbox=/opt/r/toolbox, /ui=/opt/r/ui, /x=/opt/r}");
    env->DeleteLocalRef(mapping);
    // Characters outside the BMP reach Java as themselves (no modified UTF-8).
    JailConnectorManagerQuor plain;
    mapping = plain.createPathMapping(env, "/opt/\xF0\x9F\x98\x80", {"/ui"});
    jclass mapClass = env->FindClass("java/util/Map");
    jmethodID get = env->GetMethodID(mapClass, "get", "(Ljava/lang/Object;)Ljava/lang/Object;");
    auto value = static_cast<jstring>(env->CallObjectMethod(mapping, get, env->NewStringUTF("/ui")));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(env->GetStringLength(value), 10);  // "/opt/" + a surrogate pair + "/ui"
    EXPECT_EQ(env->GetStringChars(value, nullptr)[5], 0xD83D);

    manager.setRoot("/root");
    const int port = manager.startServer(env, kRoot);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(serviceRunning(env));
    struct Case {
        const char* path;
        int status;
        const char* contains;
    };
    for (const Case& c : {Case{"/ui/index.html", 200, "<title>Example installer</title>"},
                          Case{"/ui/", 200, "Example installer"}, Case{"/toolbox/readme.txt", 200, "Tools served"},
                          Case{"/root/resources/installer/splash/splash.html", 200, "Installer splash"},
                          Case{"/root/ui/index.html", 200, "Example installer"}, Case{"/ui/missing.html", 404, ""},
                          Case{"/elsewhere", 404, ""}, Case{"/ui/../sys/java/jre/tux64/jre/release", 404, ""},
                          Case{"/ui/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404, ""}}) {
        SCOPED_TRACE(c.path);
        const HttpAnswer answer = httpGet(port, c.path);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.contains), std::string::npos) << answer.body;
    }

    manager.stopServer(env);
    EXPECT_FALSE(serviceRunning(env));
    EXPECT_EQ(httpGet(port, "/ui/index.html").status, 0);
    manager.stopServer(env);  // stopping twice is harmless
}

TEST_F(Service, StreamsAFileLargerThanTheHeap)
{
    // The whole file in the heap would not fit.
    ::setenv("JAVA_TOOL_OPTIONS", "-Xmx32m", 1);
    constexpr std::uintmax_t kBytes = 96u << 20;
    root_.bigFile("big.bin", kBytes);
    const int port = startService({}, root_.path());
    ASSERT_GT(port, 0);
    for (int round = 0; round < 2; ++round) {
        const HttpAnswer answer = httpGet(port, "/ui/big.bin", false);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.bodyBytes, kBytes);
        EXPECT_TRUE(answer.ended);
    }
    EXPECT_EQ(httpGet(port, "/ui/").status, 200) << "the service still answers";
}

TEST_F(Service, SlowClientsBeyondTheBoundDoNotStopANormalRequest)
{
    const int port =
        startService({{"maxClients", "2"}, {"maxConnections", "8"}, {"headerTimeoutMillis", "600000"}}, root_.path());
    ASSERT_GT(port, 0);
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(slowClient(port));
        ASSERT_GE(slow.back(), 0);
    }
    // Accepted after every slow client, and answered.
    const HttpAnswer answer = httpGet(port, "/ui/index.html");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<title>served</title>");
    // No thread per client: the service's own thread and at most two that answer.
    EXPECT_LE(std::stoi(serviceThreads(env_)), 3) << "service threads";
    // The oldest waiting clients made room for the newer ones.
    EXPECT_TRUE(closedByServer(slow.front()));
    for (int fd : slow)
        ::close(fd);
}

TEST_F(Service, StalledClientsAreDroppedAfterTheirTimeOuts)
{
    constexpr std::uintmax_t kBytes = 64u << 20;
    root_.bigFile("big.bin", kBytes);
    const int port =
        startService({{"maxClients", "1"}, {"headerTimeoutMillis", "300"}, {"idleTimeoutMillis", "300"}}, root_.path());
    ASSERT_GT(port, 0);

    // A request head that never ends.
    const int slow = slowClient(port);
    ASSERT_GE(slow, 0);
    EXPECT_TRUE(closedByServer(slow)) << "a client that never finished its request was kept";
    ::close(slow);

    // A client that asks for a large file and takes nothing holds the only
    // answering thread until it has been idle too long.
    const int stalled = connectLoopback(port);
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(sendAll(stalled, request(port, "/ui/big.bin")));
    char first = 0;
    ASSERT_EQ(::recv(stalled, &first, 1, MSG_PEEK), 1) << "the large file is not being answered";
    EXPECT_EQ(httpGet(port, "/ui/index.html").status, 200);
    // It goes on taking nothing until the service ends the answer (bounded).
    qxtest::waitUntil([&] { return endedByServer(stalled); }, std::chrono::seconds(10));
    std::uintmax_t received = 0;
    EXPECT_TRUE(closedByServer(stalled, &received)) << "the stalled answer was not dropped";
    EXPECT_LT(received, kBytes) << "the stalled answer was sent whole";
    ::close(stalled);
}

// Clients that take an answer slower than the minimum rate are cut off, and
// while they hold every answer a new request still gets in and is served.
// The idle time-out is far away: only the rate frees the writer.
TEST_F(Service, SlowReadersAreCutAndDoNotStarveNewRequests)
{
    constexpr std::uintmax_t kBytes = 256u << 20;
    root_.bigFile("big.bin", kBytes);
    const int port = startService({{"maxClients", "1"},
                                   {"maxConnections", "3"},
                                   {"idleTimeoutMillis", "600000"},
                                   {"minBytesPerSecond", "1048576"},
                                   {"rateWindowMillis", "300"}},
                                  root_.path());
    ASSERT_GT(port, 0);
    std::vector<int> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(nonReader(port, "/ui/big.bin"));
        ASSERT_GE(slow.back(), 0);
    }
    const HttpAnswer answer = httpGet(port, "/ui/index.html");
    EXPECT_EQ(answer.status, 200) << "the request was refused or never answered";
    EXPECT_EQ(answer.body, "<title>served</title>");
    for (int fd : slow) {
        // It goes on taking nothing until the service ends the answer (bounded).
        qxtest::waitUntil([&] { return endedByServer(fd); }, std::chrono::seconds(10));
        std::uintmax_t received = 0;
        EXPECT_TRUE(closedByServer(fd, &received));
        EXPECT_LT(received, kBytes) << "a slow reader got the whole file";
        ::close(fd);
    }
}

// What a client that reads an answer at a steady pace took.
struct PacedRead {
    int status = 0;
    std::uintmax_t length = 0;  // the Content-Length
    std::uintmax_t body = 0;    // body bytes taken
    bool cut = false;           // the server reset the connection
};

// Asks for `path` and reads the answer at about `bytesPerSecond` (never
// faster; a loaded machine only makes it slower). Once the server ended the
// connection, or after `patience`, the rest is read at once. Every read is
// bounded.
PacedRead pacedRead(int port, const std::string& path, double bytesPerSecond,
                    std::chrono::seconds patience = std::chrono::seconds(60))
{
    PacedRead result;
    const int fd = nonReader(port, path);
    if (fd < 0)
        return result;
    std::string head;
    std::uintmax_t total = 0;
    char buffer[4096];
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(total) / bytesPerSecond));
        // Once the server has ended the connection the rest is read at once.
        while (std::chrono::steady_clock::now() < due && std::chrono::steady_clock::now() < start + patience &&
               !endedByServer(fd))
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result.cut = n < 0 && errno == ECONNRESET;
            break;
        }
        total += static_cast<std::uintmax_t>(n);
        if (result.status == 0) {
            head.append(buffer, static_cast<std::size_t>(n));
            const std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            result.status = std::atoi(head.c_str() + 9);
            const std::size_t field = head.find("Content-Length: ");
            if (field != std::string::npos && field < end)
                result.length = std::strtoull(head.c_str() + field + 16, nullptr, 10);
            result.body = head.size() - end - 4;
        } else {
            result.body += static_cast<std::uintmax_t>(n);
        }
    }
    ::close(fd);
    return result;
}

// The rate rule judges what a client took, not what the kernel buffered:
// readers far above the minimum get the whole file, however large the
// socket buffers grow; a reader far below it is cut, and the connection is
// reset so that the client sees its answer failed.
TEST_F(Service, HonestReadersGetTheWholeFileAndASlowOneIsCut)
{
    constexpr std::uintmax_t kBytes = 12u << 20;
    root_.bigFile("big.bin", kBytes);
    const int port = startService({{"minBytesPerSecond", "16384"}, {"rateWindowMillis", "1000"}}, root_.path());
    ASSERT_GT(port, 0);
    struct Case {
        double bytesPerSecond;
        bool whole;
    };
    const std::vector<Case> cases{{1024.0 * 1024, true}, {4096.0 * 1024, true}, {256.0, false}};
    std::vector<PacedRead> reads(cases.size());
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < cases.size(); ++i)
        readers.emplace_back(
            [&, i] { reads[i] = pacedRead(port, "/ui/big.bin", cases[i].bytesPerSecond, std::chrono::seconds(15)); });
    for (std::thread& reader : readers)
        reader.join();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].bytesPerSecond);
        EXPECT_EQ(reads[i].status, 200);
        EXPECT_EQ(reads[i].length, kBytes);
        if (cases[i].whole) {
            EXPECT_EQ(reads[i].body, kBytes) << "an honest reader was cut";
        } else {
            EXPECT_LT(reads[i].body, kBytes) << "a slow reader got the whole file";
            EXPECT_TRUE(reads[i].cut) << "the cut answer ended like a whole one";
        }
    }
}

// Large answers in progress, however many, never hold up a small one: the
// readers of a large file below take nothing for now (their rate window is
// long), more of them than there is room to answer (and than the writers
// maxClients once allowed), and a page asked for after them is answered at
// once. Then every large answer is still served whole.
TEST_F(Service, ASmallRequestIsAnsweredWhileLargeAnswersAreInProgress)
{
    constexpr std::uintmax_t kBytes = 32u << 20;
    root_.bigFile("big.bin", kBytes);
    const int port = startService({{"maxClients", "2"},
                                   {"maxConnections", "4"},
                                   {"idleTimeoutMillis", "600000"},
                                   {"minBytesPerSecond", "1"},
                                   {"rateWindowMillis", "600000"}},
                                  root_.path());
    ASSERT_GT(port, 0);
    std::vector<int> readers;
    for (int i = 0; i < 6; ++i) {
        readers.push_back(nonReader(port, "/ui/big.bin"));
        ASSERT_GE(readers.back(), 0);
    }
    const HttpAnswer answer = httpGet(port, "/ui/index.html");
    EXPECT_EQ(answer.status, 200) << "the small request waited behind the large answers";
    EXPECT_EQ(answer.body, "<title>served</title>");
    for (int fd : readers) {
        const HttpAnswer whole = qxtest::readAnswer(fd, false);
        EXPECT_EQ(whole.status, 200);
        EXPECT_EQ(whole.bodyBytes, kBytes);
        EXPECT_TRUE(whole.ended);
    }
}

// When every connection holds a whole request and the answers have no room,
// newcomers wait to be accepted instead of being turned away, and each is
// answered in its turn.
TEST_F(Service, NewcomersWaitForRoomAndAreAnsweredInTurn)
{
    constexpr std::uintmax_t kBytes = 4u << 20;
    root_.bigFile("big.bin", kBytes);
    const int port = startService({{"maxConnections", "2"},
                                   {"idleTimeoutMillis", "600000"},
                                   {"minBytesPerSecond", "1"},
                                   {"rateWindowMillis", "600000"}},
                                  root_.path());
    ASSERT_GT(port, 0);
    // Two answered, two waiting for room, the rest beyond it (far beyond
    // the room the service has).
    std::vector<int> readers;
    for (int i = 0; i < 20; ++i) {
        readers.push_back(nonReader(port, "/ui/big.bin"));
        ASSERT_GE(readers.back(), 0);
    }
    const int page = nonReader(port, "/ui/index.html");
    ASSERT_GE(page, 0);
    for (std::size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(i);
        const HttpAnswer whole = qxtest::readAnswer(readers[i], false);
        EXPECT_EQ(whole.status, 200);
        EXPECT_EQ(whole.bodyBytes, kBytes);
    }
    const HttpAnswer answer = qxtest::readAnswer(page);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<title>served</title>");
}

// Clients already connected send their requests just as newcomers connect,
// again and again: the service reads the early heads to make room for the
// newcomers, and each request is still answered once and whole, and the
// service lives on.
TEST_F(Service, RequestsArrivingWithNewcomersAreEachAnsweredOnce)
{
    constexpr std::uintmax_t kBytes = 64u << 10;  // streamed, not answered from memory
    constexpr int kEarly = 3;
    constexpr int kNewcomers = 8;
    constexpr int kRounds = 30;
    root_.bigFile("big.bin", kBytes);
    const int port = startService({{"maxConnections", "4"}}, root_.path());
    ASSERT_GT(port, 0);
    // A newcomer may push out a connection that has not spoken yet, as the
    // service does against idle clients; such a client asks again.
    const auto ask = [port](int fd) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (fd < 0)
                fd = connectLoopback(port);
            if (fd < 0)
                return HttpAnswer{};
            sendAll(fd, request(port, "/ui/big.bin"));
            HttpAnswer answer = qxtest::readAnswer(fd, false);
            if (answer.status != 0 || answer.bodyBytes != 0)
                return answer;
            fd = -1;
        }
        return HttpAnswer{};
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<int> early;
        for (int i = 0; i < kEarly; ++i) {
            early.push_back(connectLoopback(port));
            ASSERT_GE(early.back(), 0);
        }
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        std::vector<HttpAnswer> answers(kEarly + kNewcomers);
        std::vector<std::thread> clients;
        for (int i = 0; i < kEarly + kNewcomers; ++i) {
            const int fd = i < kEarly ? early[static_cast<std::size_t>(i)] : -1;
            clients.emplace_back([&, i, fd] {
                started.wait();
                answers[static_cast<std::size_t>(i)] = ask(fd);
            });
        }
        go.set_value();
        for (std::thread& client : clients)
            client.join();
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].status, 200) << "client " << i;
            EXPECT_EQ(answers[i].bodyBytes, kBytes) << "client " << i;
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

// The service's file descriptors run out while a client connects: accepting
// pauses and resumes once descriptors are free, and the client is answered.
TEST_F(Service, AcceptingResumesOnceDescriptorsAreFree)
{
    const int port = startService({}, root_.path());
    ASSERT_GT(port, 0);
    // Everything the test needs while no descriptor is left is made first.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    timeval limit{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int errors[2];
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    const int savedErrors = ::dup(STDERR_FILENO);
    ASSERT_GE(savedErrors, 0);
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit savedFiles = files;
    std::vector<int> filler;
    filler.reserve(4096);

    // The service's complaint goes to the pipe; the process takes every descriptor.
    ::dup2(errors[1], STDERR_FILENO);
    files.rlim_cur = std::min<rlim_t>(files.rlim_cur, 4000);
    ::setrlimit(RLIMIT_NOFILE, &files);
    for (int fd; filler.size() < 4096 && (fd = ::dup(client)) >= 0;)
        filler.push_back(fd);
    const int full = errno;
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Until the service has tried to accept it (bounded).
    std::string complaint;
    char buffer[4096];
    pollfd readable{errors[0], POLLIN, 0};
    while (complaint.find("Too many open files") == std::string::npos && ::poll(&readable, 1, 10000) == 1) {
        const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        complaint.append(buffer, static_cast<std::size_t>(n));
    }
    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &savedFiles);
    ::dup2(savedErrors, STDERR_FILENO);
    ::close(savedErrors);
    ::close(errors[0]);
    ::close(errors[1]);

    EXPECT_EQ(full, EMFILE);
    ASSERT_TRUE(connected);
    EXPECT_NE(complaint.find("Too many open files"), std::string::npos) << "accept did not fail: " << complaint;
    ASSERT_TRUE(sendAll(client, request(port, "/ui/index.html")));
    const HttpAnswer late = qxtest::readAnswer(client);
    EXPECT_EQ(late.status, 200) << "the client waiting to be accepted was not answered";
    EXPECT_EQ(late.body, "<title>served</title>");
    EXPECT_EQ(httpGet(port, "/ui/index.html").status, 200) << "the service no longer accepts";
    EXPECT_TRUE(serviceRunning(env_));
}

// A service whose thread ended says so, and starting it again gives a
// service that answers.
TEST_F(Service, AServiceWhoseThreadEndedIsNotRunningAndStartsAgain)
{
    const int port = startService({}, root_.path());
    ASSERT_GT(port, 0);
    const std::string name = "QuorServer";
    const std::string killed = callStatic(env_, "com/corvantis/installertest/ServiceThreads", "kill", &name);
    if (killed == "unsupported")
        GTEST_SKIP() << "this Java VM cannot end a thread from outside";
    ASSERT_EQ(killed, "1");
    ASSERT_TRUE(qxtest::waitUntil([&] { return serviceThreads(env_) == "0"; }, std::chrono::seconds(10)));
    EXPECT_FALSE(serviceRunning(env_)) << "a dead service claims to run";
    const int again = manager_.startServer(env_, root_.path());
    ASSERT_GT(again, 0);
    EXPECT_TRUE(serviceRunning(env_));
    EXPECT_EQ(httpGet(again, "/ui/index.html").status, 200) << "start handed back a dead service";
}

// Silent connections make room for newcomers before any client that has sent
// part of its request, also when its bytes were not read yet.
TEST_F(Service, APromptRequestIsServedDuringAFloodOfSilentConnections)
{
    const int port =
        startService({{"maxClients", "2"}, {"maxConnections", "4"}, {"headerTimeoutMillis", "600000"}}, root_.path());
    ASSERT_GT(port, 0);
    std::vector<int> before;
    for (int i = 0; i < 3; ++i) {
        before.push_back(connectLoopback(port));
        ASSERT_GE(before.back(), 0);
    }
    const int prompt = connectLoopback(port);
    ASSERT_GE(prompt, 0);
    const std::string head = request(port, "/ui/index.html");
    ASSERT_TRUE(sendAll(prompt, head.substr(0, 10)));
    std::vector<int> after;
    for (int i = 0; i < 8; ++i) {
        after.push_back(connectLoopback(port));
        ASSERT_GE(after.back(), 0);
    }
    // The flood has been taken in once the older silent connections are gone.
    for (int fd : before) {
        EXPECT_TRUE(closedByServer(fd));
        ::close(fd);
    }
    ASSERT_TRUE(sendAll(prompt, head.substr(10)));
    const HttpAnswer answer = qxtest::readAnswer(prompt);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<title>served</title>");
    for (int fd : after)
        ::close(fd);
}

// A page of another site whose name was made to point at 127.0.0.1 sends its
// own name as Host: only the service's own names are answered.
TEST_F(Service, OnlyRequestsForItsOwnHostAreAnswered)
{
    const int port = startService({}, root_.path());
    ASSERT_GT(port, 0);
    const std::string p = std::to_string(port);
    struct Case {
        std::string head;
        int status;
    };
    const std::vector<Case> cases{
        {"GET /ui/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 200},
        {"GET /ui/index.html HTTP/1.1\r\nhost: LocalHost:" + p + "\r\nAccept: */*\r\n\r\n", 200},
        {"HEAD /ui/index.html HTTP/1.0\r\nHost: localhost:" + p + "\r\n\r\n", 200},
        {"GET /ui/index.html HTTP/1.1\r\nHost: attacker.test:" + p + "\r\n\r\n", 400},
        {"GET /ui/index.html HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
        {"GET /ui/index.html HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 400},
        {"GET /ui/index.html HTTP/1.0\r\n\r\n", 400},
        {"GET /ui/index.html HTTP/1.1\r\nHost: localhost:" + p + "\r\nHost: attacker.test\r\n\r\n", 400},
        {"GET http://attacker.test/ui/index.html HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", 400},
        {"GET http://127.0.0.1:" + p + "/ui/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        const int fd = connectLoopback(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.head));
        const HttpAnswer answer = qxtest::readAnswer(fd);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body.find("served") != std::string::npos, c.status == 200 && c.head[0] == 'G');
    }
}

TEST_F(Service, ServesOnlyFilesInsideTheRootsRealPath)
{
    const ServedRoot& root = root_;
    const qxtest::TempDir outside("qxinstaller-outside-");
    std::ofstream(outside.path() + "/secret.txt") << "secret";
    std::ofstream(outside.path() + "/index.html") << "secret";
    namespace fs = std::filesystem;
    fs::create_symlink(outside.path() + "/secret.txt", root.path() + "/ui/secret.txt");
    fs::create_directory_symlink(outside.path(), root.path() + "/ui/elsewhere");
    fs::create_symlink("index.html", root.path() + "/ui/alias.html");
    // Each mapped folder holds its own files: a link into another is refused.
    fs::create_symlink("../ui/index.html", root.path() + "/toolbox/page.html");
    // The root itself reached through a link: what lies inside is served.
    fs::create_directory_symlink(root.path(), outside.path() + "/root-link");

    manager_.setRoot("/root");
    const int port = startService({}, outside.path() + "/root-link");
    ASSERT_GT(port, 0);
    struct Case {
        const char* path;
        int status;
    };
    for (const Case& c :
         {Case{"/ui/index.html", 200}, Case{"/ui/alias.html", 200}, Case{"/toolbox/page.html", 404},
          Case{"/root/ui/index.html", 200}, Case{"/ui/secret.txt", 404}, Case{"/ui/elsewhere/secret.txt", 404},
          Case{"/ui/elsewhere/", 404}, Case{"/root/ui/secret.txt", 404}}) {
        SCOPED_TRACE(c.path);
        const HttpAnswer answer = httpGet(port, c.path);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body.find("secret"), std::string::npos);
    }
    manager_.stopServer(env_);

    // The build-tree root's runtime is a link to the JDK outside it.
    const int rootPort = manager_.startServer(env_, kRoot);
    ASSERT_GT(rootPort, 0);
    EXPECT_EQ(httpGet(rootPort, "/root/sys/java/jre/tux64/jre/release").status, 404);
    EXPECT_EQ(httpGet(rootPort, "/root/ui/index.html").status, 200);
}

TEST(VmAndService, ServiceRegistrationStopsAtAMissingClass)
{
    JNIEnv* env = startTestVm();
    JailConnectorManagerQuor manager;
    try {
        manager.registerServices(env);
        ADD_FAILURE() << "no error for an empty list";
    } catch (const JailContainerException& e) {
        EXPECT_STREQ(e.what(), "Error: 42: Attempt to register service with JNI, but no services provided");
    }
    manager.setServices({kFirstService[0],
                         {"com/corvantis/installertest/MissingService", "register"},
                         {"com/corvantis/installertest/FirstService", "register"}});
    try {
        manager.registerServices(env);
        ADD_FAILURE() << "no error";
    } catch (const JailContainerException& e) {
        EXPECT_EQ(e.getCode(), 42);
        EXPECT_EQ(e.getMessage(), "Exception in JNI call to register service");
    }
    EXPECT_FALSE(env->ExceptionCheck()) << "the Java exception was cleared";
    EXPECT_EQ(registeredServices(env), "first");

    // A service method with the wrong name fails the same way.
    manager.setServices({{"com/corvantis/installertest/FirstService", "nothing"}});
    EXPECT_THROW(manager.registerServices(env), JailContainerException);
}

// The local addresses (hex "0100007F:1F90") listening on `port`, from /proc/net/tcp and tcp6.
std::vector<std::string> listeners(int port)
{
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    std::vector<std::string> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.find(':');
            if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == portHex)
                found.push_back(local.substr(0, colon));
        }
    }
    return found;
}

int freePort()
{
    return qxtest::unusedLoopbackPort();
}

TEST(VmAndService, DebuggerListensOnLoopbackOnly)
{
    const int port = freePort();
    ::setenv("JAIL_JDB", "1", 1);
    ::setenv("JAIL_JDB_PORT", std::to_string(port).c_str(), 1);
    startTestVm();
    EXPECT_EQ(listeners(port), std::vector<std::string>{"0100007F"});
}

TEST(VmAndService, ASecondVmIsRefused)
{
    startTestVm();
    try {
        startTestVm();
        ADD_FAILURE() << "a second VM started";
    } catch (const JailContainerException& e) {
        EXPECT_EQ(e.getCode(), 88);
    }
}

// The silent road: (start location or client function, expected result or
// expected error text).
int runSilent(const Props& properties, JailContainerLauncher::Services services = kFirstService)
{
    JailContainerLauncher launcher;
    return launcher.displayInitializedJailContainer(properties, kTestJar.c_str(), services);
}

TEST(Silent, JavaClientMainGetsTheParameters)
{
    const char raw[] = "\xC3\xBC\xF0\x9F\x98\x80/x\0y";
    const std::string text(raw, sizeof raw - 1);
    const Props properties(Props::SilentLauncher{"com/corvantis/installertest/EchoLauncher"}, kRoot, "en_US",
                           {{"answer", "42"}, {"text", text}});
    EXPECT_EQ(runSilent(properties), 42);
    EXPECT_EQ(registeredServices(runningJavaEnv()), "first");
}

TEST(Silent, NativeClientFunction)
{
    Params received;
    const Props properties(
        [&received](const Params& p) {
            received = p;
            return 7;
        },
        kRoot, "en_US", {{"a", "1"}});
    {
        JailContainerLauncher launcher;
        EXPECT_EQ(launcher.displayInitializedJailContainer(properties, kTestJar.c_str(), kFirstService), 7);
        EXPECT_EQ(received, (Params{{"a", "1"}, {"veskarroot", kRoot}}));
        // The launcher's native callback is in place while it lives ...
        EXPECT_NO_THROW(JailContainerNativeCBHelper::getInstance()->performCallback({{"other", "x"}}));
    }
    // ... and goes with it.
    EXPECT_THROW(JailContainerNativeCBHelper::getInstance()->performCallback({}), std::bad_function_call);
    EXPECT_EQ(registeredServices(runningJavaEnv()), "first");
}

TEST(Silent, DataCallbackIsInstalled)
{
    Params received;
    const Props properties([](const Params&) { return 3; }, kRoot, "en_US", {});
    JailContainerLauncher launcher;
    EXPECT_EQ(launcher.displayInitializedJailContainerWithDataCallback(
                  properties, kTestJar.c_str(), kFirstService, [&received](Params p) { received = std::move(p); }),
              3);
    JailContainerNativeCBHelper::getInstance()->performCallback({{"k", "v"}});
    EXPECT_EQ(received, (Params{{"k", "v"}}));
}

TEST(Silent, JavaHandsAMapToTheNativeCallback)
{
    Params received;
    {
        const Props properties(Props::SilentLauncher{"com/corvantis/installertest/CallbackLauncher"}, kRoot, "en_US",
                               {});
        JailContainerLauncher launcher;
        EXPECT_EQ(launcher.displayInitializedJailContainerWithDataCallback(
                      properties, kTestJar.c_str(), kFirstService, [&received](Params p) { received = std::move(p); }),
                  5);
    }
    EXPECT_EQ(received, (Params{{"from", kRoot}, {"proxyCredential", "user:p\xC3\xA4ss\xF0\x9F\x98\x80"}}));
    // The launcher is gone, and its callback with it.
    EXPECT_EQ(callStatic(runningJavaEnv(), "com/corvantis/installertest/CallbackLauncher", "performWithoutCallback"),
              "No native callback installed");
}

void expectSilentFailure(const std::string& launcherClass, const std::string& message)
{
    const Props properties(Props::SilentLauncher{launcherClass}, kRoot, "en_US", {{"answer", "1"}});
    try {
        runSilent(properties);
        ADD_FAILURE() << "no error";
    } catch (const JailContainerException& e) {
        EXPECT_EQ(e.getCode(), 54);
        EXPECT_EQ(e.getMessage(), message);
    }
    JNIEnv* env = runningJavaEnv();
    ASSERT_NE(env, nullptr);
    EXPECT_FALSE(env->ExceptionCheck()) << "the Java exception was left pending";
}

TEST(Silent, LauncherClassNotFound)
{
    expectSilentFailure("com/corvantis/installertest/NoSuchLauncher", "Silent launcher class not found");
}

TEST(Silent, LauncherWithoutClientMain)
{
    expectSilentFailure("com/corvantis/installertest/FirstService",
                        "Specified silent launcher class does not expose clientMain");
}

TEST(Silent, ClientMainRaises)
{
    expectSilentFailure("com/corvantis/installertest/ThrowingLauncher",
                        "Specified silent launcher class does not expose clientMain");
}

TEST(Silent, NoSilentLauncherProvided)
{
    const Props properties(Props::SilentLauncher{""}, kRoot, "en_US", {});
    try {
        runSilent(properties);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No silent launcher provided");
    }
    // Raised after the VM started and the services were registered.
    EXPECT_EQ(registeredServices(runningJavaEnv()), "first");
}

TEST(Launcher, ARootWithAColonIsRefusedAtStart)
{
    // A complete installation root (links to the build tree's) whose path holds ':'.
    const qxtest::TempDir dir("qxinstaller-vm-");
    const std::string root = dir.path() + "/ro:ot";
    std::filesystem::create_directories(root);
    for (const char* part : {"sys", "java", "bin", "ui", "toolbox", "resources"})
        std::filesystem::create_directory_symlink(kRoot + "/" + part, root + "/" + part);
    const std::vector<Props> roads = {
        Props(Props::SilentLauncher{"com/corvantis/installertest/EchoLauncher"}, root, "en_US", {{"answer", "0"}}),
        Props(Props::StartLocation{"ui/index.html"}, root, "en_US",
              JailContainerDisplayProperties::DEFAULT_HEADLESS_PROPERTIES, {})};
    for (const Props& properties : roads) {
        SCOPED_TRACE(properties.getDisplayProperties().isSilent() ? "silent" : "headless");
        try {
            runSilent(properties);
            ADD_FAILURE() << "no error";
        } catch (const JailContainerException& e) {
            EXPECT_EQ(e.getCode(), 88);
            EXPECT_NE(e.getMessage().find(root + " contains ':'"), std::string::npos) << e.getMessage();
        }
    }
    EXPECT_EQ(runningJavaEnv(), nullptr) << "a Java VM was started";
}

TEST(NonSilent, NoDisplay)
{
    ::unsetenv("DISPLAY");
    const Props properties(Props::StartLocation{"ui/index.html"}, kRoot, "en_US",
                           JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES, {});
    testing::internal::CaptureStderr();
    const int result = runSilent(properties);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, JailContainerLauncher::RESULT_NO_DISPLAY);
    EXPECT_NE(errors.find("No display available.\n"), std::string::npos) << errors;
    JNIEnv* env = runningJavaEnv();
    EXPECT_FALSE(serviceRunning(env)) << "the install service was stopped";
    EXPECT_EQ(registeredServices(env), "first");
}

TEST(NonSilent, RegistrationFailureStopsTheService)
{
    ::unsetenv("DISPLAY");
    const Props properties(Props::StartLocation{"ui/index.html"}, kRoot, "en_US",
                           JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES, {});
    try {
        runSilent(properties, {{"com/corvantis/installertest/MissingService", "register"}});
        ADD_FAILURE() << "no error";
    } catch (const JailContainerException& e) {
        EXPECT_EQ(e.getCode(), 42);
    }
    EXPECT_FALSE(serviceRunning(runningJavaEnv()));
}

// A launcher without windows: a fixed screen, no splash, and an installer
// window that cannot be created.
class WindowlessLauncher : public JailContainerLauncher {
public:
    void computeScreenCenter(int& x, int& y) const override
    {
        x = 960;
        y = 540;
    }
    void displaySplash(const std::string&, std::shared_ptr<webwindow_util::IEventHandler>,
                       const JailContainerLauncherProperties&) override
    {}
    int startClient(const std::string& url, const JailContainerLauncherProperties&,
                    const webwindow_defs::_WindowPosition& bounds) override
    {
        pageAddress = url;
        windowBounds = bounds;
        throw std::runtime_error("cannot create the window");
    }
    std::string pageAddress;
    webwindow_defs::_WindowPosition windowBounds;
};

TEST(NonSilent, AnInstallerWindowThatFailsIsNoSuccess)
{
    const Props properties(Props::StartLocation{"ui/index.html"}, kRoot, "en_US",
                           JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES, {{"a b", "1&2"}});
    WindowlessLauncher launcher;
    testing::internal::CaptureStderr();
    const int result = launcher.displayInitializedJailContainer(properties, kTestJar.c_str(), kFirstService);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, JailContainerLauncher::RESULT_WINDOW_FAILED);
    EXPECT_NE(errors.find("cannot create the window"), std::string::npos) << errors;
    EXPECT_EQ(launcher.pageAddress.rfind("http://localhost:", 0), 0u) << launcher.pageAddress;
    EXPECT_NE(launcher.pageAddress.find("/ui/index.html?veskarroot=" + kRoot + "&a%20b=1%262"), std::string::npos)
        << launcher.pageAddress;
    EXPECT_EQ(launcher.windowBounds.x, 723);
    EXPECT_EQ(launcher.windowBounds.y, 343);
    EXPECT_FALSE(serviceRunning(runningJavaEnv())) << "the install service was stopped";
}

TEST(NonSilent, BrokenRuntimeFailsWith88)
{
    // A root whose runtime has a release file but no Java library.
    const qxtest::TempDir dir("qxinstaller-vm-");
    const std::string& root = dir.path();
    std::filesystem::create_directories(root + "/sys/java/jre/tux64/jre");
    std::ofstream(root + "/sys/java/jre/tux64/jre/release") << "JAVA_VERSION=\"17.0.1\"\n";
    const Props properties(Props::StartLocation{"ui/index.html"}, root, "en_US",
                           JailContainerDisplayProperties::DEFAULT_HEADLESS_PROPERTIES, {});
    try {
        runSilent(properties);
        ADD_FAILURE() << "no error";
    } catch (const JailContainerException& e) {
        EXPECT_EQ(e.getCode(), 88);
        EXPECT_NE(e.getMessage().find("libjvm.so"), std::string::npos) << e.getMessage();
    }
}

}  // namespace
