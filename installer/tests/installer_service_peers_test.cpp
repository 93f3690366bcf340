// The install service against other users' processes and against honest
// clients that wait, pipeline, close early or pause. One case per process
// (a process has one Java VM).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "installer_service_support.h"
#include "installer_test_support.h"
#include "qxtest/http_client.h"

namespace {

using namespace installer_test;

constexpr uid_t kNobody = 65534;

// Bounds every read and write of `fd` by 10 s; gives back `fd`.
int bounded(int fd)
{
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

bool connectTo(int fd, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// `count` TCP sockets made by a child process of user nobody: the kernel
// counts them as nobody's wherever they are used. Empty when that failed.
std::vector<int> socketsOfNobody(int count)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            char byte = 's';
            iovec io{&byte, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr msg{};
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
            if (fd < 0 || ::sendmsg(pair[1], &msg, MSG_NOSIGNAL) != 1)
                ::_exit(4);
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    std::vector<int> fds;
    for (int i = 0; child > 0 && i < count; ++i) {
        char byte = 0;
        iovec io{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC) != 1 || CMSG_FIRSTHDR(&msg) == nullptr)
            break;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&msg)), sizeof(int));
        fds.push_back(bounded(fd));
    }
    ::close(pair[0]);
    int status = -1;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || fds.size() != static_cast<std::size_t>(count)) {
        for (int fd : fds)
            ::close(fd);
        return {};
    }
    return fds;
}

// A client whose receive buffer is small, so that the kernel holds little of
// an answer on its side: what the service sent is close to what was read.
int smallWindowClient(int port)
{
    const int fd = bounded(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int bytes = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    if (!connectTo(fd, port)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class ServicePeers : public Service {};

// Readers of another user that take answers slowly hold no room: their
// connections are closed before anything is read, and this user's request for
// a file that needs room to be answered is served at once. The user's own
// readers are served as ever.
TEST_F(ServicePeers, AnotherUsersConnectionsAreClosedAndTakeNoRoom)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user (nobody) needs root; this runs as uid " << ::geteuid();
    constexpr std::uintmax_t kBig = 64u << 20;
    constexpr std::uintmax_t kPage = 100u << 10;  // more than is answered from memory
    root_.bigFile("big.bin", kBig);
    root_.bigFile("page.bin", kPage);
    const int port = startService({{"maxConnections", "2"},
                                   {"idleTimeoutMillis", "600000"},
                                   {"minBytesPerSecond", "1"},
                                   {"rateWindowMillis", "600000"}},
                                  root_.path());
    ASSERT_GT(port, 0);
    std::vector<int> others = socketsOfNobody(4);
    ASSERT_EQ(others.size(), 4u) << "no sockets of user nobody";
    for (int fd : others) {
        ASSERT_TRUE(connectTo(fd, port));
        sendAll(fd, request(port, "/ui/big.bin"));
    }
    // The user's own reader of the large file and its page.
    const int own = nonReader(port, "/ui/big.bin");
    ASSERT_GE(own, 0);
    const HttpAnswer page = httpGet(port, "/ui/page.bin", false);
    EXPECT_EQ(page.status, 200) << "another user's readers kept this user's request out";
    EXPECT_EQ(page.bodyBytes, kPage);
    for (int fd : others) {
        std::uintmax_t received = 0;
        EXPECT_TRUE(closedByServer(fd, &received));
        EXPECT_EQ(received, 0u) << "another user's process was answered";
        ::close(fd);
    }
    const HttpAnswer whole = qxtest::readAnswer(own, false);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.bodyBytes, kBig);
}

// Requests that wait for room while answers hold it all: one whose client
// has gone is dropped at once (else they fill the room and the service stops
// accepting), and a live one waits at most the wait time-out, then hears 503.
TEST_F(ServicePeers, WaitingRequestsOfClientsThatLeftAreDroppedAndWaitingIsBounded)
{
    constexpr std::uintmax_t kBig = 64u << 20;
    root_.bigFile("big.bin", kBig);
    std::ofstream(root_.path() + "/ui/small.txt") << "twelve bytes";
    const Params holding{{"maxConnections", "2"},
                         {"idleTimeoutMillis", "600000"},
                         {"minBytesPerSecond", "1"},
                         {"rateWindowMillis", "600000"}};
    Params patient = holding;
    patient["waitTimeoutMillis"] = "600000";
    int port = startService(patient, root_.path());
    ASSERT_GT(port, 0);
    // Two answers take all the room; requests beyond it wait.
    std::vector<int> readers;
    for (int i = 0; i < 2; ++i) {
        readers.push_back(nonReader(port, "/ui/big.bin"));
        ASSERT_GE(readers.back(), 0);
        char first = 0;
        ASSERT_EQ(::recv(readers.back(), &first, 1, MSG_PEEK), 1) << "not answered";
    }
    for (int i = 0; i < 4; ++i) {
        const int gone = nonReader(port, "/ui/big.bin");
        ASSERT_GE(gone, 0);
        ::close(gone);
    }
    const HttpAnswer small = httpGet(port, "/ui/small.txt");
    EXPECT_EQ(small.status, 200) << "requests of clients that left kept the service from accepting";
    EXPECT_EQ(small.body, "twelve bytes");
    for (int fd : readers)
        ::close(fd);
    manager_.stopServer(env_);

    Params hasty = holding;
    hasty["waitTimeoutMillis"] = "300";
    for (const auto& setting : hasty)
        setJavaProperty(env_, "quorserver." + setting.first, setting.second);
    port = manager_.startServer(env_, root_.path());
    ASSERT_GT(port, 0);
    readers.clear();
    for (int i = 0; i < 2; ++i) {
        readers.push_back(nonReader(port, "/ui/big.bin"));
        ASSERT_GE(readers.back(), 0);
        char first = 0;
        ASSERT_EQ(::recv(readers.back(), &first, 1, MSG_PEEK), 1) << "not answered";
    }
    const HttpAnswer waited = qxtest::readAnswer(nonReader(port, "/ui/big.bin"));
    EXPECT_EQ(waited.status, 503) << "a waiting request had no bound";
    EXPECT_TRUE(waited.ended);
    // The answers that held the room are still served.
    for (int fd : readers) {
        char first = 0;
        EXPECT_EQ(::recv(fd, &first, 1, MSG_DONTWAIT), 1);
        ::close(fd);
    }
}

// Bytes a client sends after its request head (a body that comes later, a
// pipelined request, much of them at once) never cut its answer: it arrives
// whole and ends cleanly, not with a reset that drops its end.
TEST_F(ServicePeers, BytesAfterTheHeadNeverCutAWholeAnswer)
{
    constexpr std::uintmax_t kBytes = 2u << 20;
    root_.bigFile("big.bin", kBytes);
    const int port = startService({}, root_.path());
    ASSERT_GT(port, 0);
    const std::string get = request(port, "/ui/big.bin");
    const std::string withBody =
        "GET /ui/big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: 4\r\n\r\n";
    std::string pipelined = get;
    while (pipelined.size() < 20 * 1024)
        pipelined += get;
    struct Case {
        const char* what;
        std::string head;   // sent first
        std::string later;  // sent once the answer has begun
    };
    const std::vector<Case> cases{{"a body after the head", withBody, "body"},
                                  {"a pipelined request later", get, get},
                                  {"20 KiB of pipelined requests at once", pipelined, ""},
                                  {"nothing after the head", get, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = smallWindowClient(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.head));
        char first = 0;
        ASSERT_EQ(::recv(fd, &first, 1, MSG_PEEK), 1) << "not answered";
        if (!c.later.empty()) {
            ASSERT_TRUE(sendAll(fd, c.later));
        }
        const HttpAnswer answer = qxtest::readAnswer(fd, false);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.bodyBytes, kBytes) << "the answer was cut";
        EXPECT_TRUE(answer.ended) << "the answer ended with a reset";
    }
}

// A reader far above the minimum rate that pauses for half the idle time-out
// gets the whole file: what it took beyond the minimum pays for the pause.
TEST_F(ServicePeers, AFastReaderMayPauseUpToTheIdleTimeOut)
{
    constexpr std::uintmax_t kBytes = 8u << 20;
    constexpr std::uintmax_t kBeforePause = 4u << 20;
    constexpr double kBytesPerSecond = 4.0 * 1024 * 1024;
    root_.bigFile("big.bin", kBytes);
    // A pause of 1.5 s is over seven rate windows without a byte.
    const int port = startService(
        {{"minBytesPerSecond", "65536"}, {"rateWindowMillis", "200"}, {"idleTimeoutMillis", "3000"}}, root_.path());
    ASSERT_GT(port, 0);
    const int fd = smallWindowClient(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, request(port, "/ui/big.bin")));
    std::uintmax_t total = 0;
    bool paused = false;
    ssize_t n = 0;
    char buffer[4096];
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (total >= kBeforePause && !paused) {
            paused = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        // Never faster than the pace until the pause; then at once.
        if (!paused) {
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(total) / kBytesPerSecond));
            if (std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for(due - std::chrono::steady_clock::now());
        }
        n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<std::uintmax_t>(n);
    }
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    EXPECT_TRUE(paused);
    EXPECT_EQ(n, 0) << "the answer ended with an error: " << std::strerror(error);
    EXPECT_GT(total, kBytes) << "the pausing reader was cut after " << total << " bytes";
}

}  // namespace
