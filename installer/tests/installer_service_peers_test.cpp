// The install service against other users' processes and against honest
// clients that wait, pipeline, close early or pause. One case per process
// (a process has one Java VM).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SocketOwner.h"
#include "installer_service_support.h"
#include "installer_test_support.h"
#include "private_network.h"
#include "qxtest/http_client.h"
#include "qxtest/wait.h"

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

// Another user's process against the service, forked before any thread
// runs: as nobody it leaves TIME_WAIT lines of its own loopback connections
// in the kernel's socket table (no descriptor held), then connects to the
// service 20 times a second, each time with a request, until it is stopped.
class AnotherUsersTable {
public:
    ~AnotherUsersTable() { stop(); }

    // The lines it left; 0 when it could not act as nobody.
    int fill(int lines)
    {
        int filled[2];
        int control[2];
        int connected[2];
        if (::pipe2(filled, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0 ||
            ::pipe2(connected, O_CLOEXEC | O_NONBLOCK) != 0)
            return 0;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(filled[0]);
            ::close(control[1]);
            ::close(connected[0]);
            ::_exit(run(lines, filled[1], control[0], connected[1]));
        }
        ::close(filled[1]);
        ::close(control[0]);
        ::close(connected[1]);
        control_ = control[1];
        results_ = filled[0];
        connected_ = connected[0];
        int left = 0;
        if (child_ < 0 || ::read(results_, &left, sizeof left) != static_cast<ssize_t>(sizeof left))
            return 0;
        return left;
    }
    // Starts connecting to `port`.
    void attack(int port) { (void)!::write(control_, &port, sizeof port); }
    // Waits (at most 10 s) until it made `count` more connections to the service.
    bool waitForConnects(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{connected_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char marks[64];
            const ssize_t n = ::read(connected_, marks, std::min(sizeof marks, static_cast<std::size_t>(count)));
            if (n <= 0 && !(n < 0 && errno == EAGAIN))
                return false;
            count -= n > 0 ? static_cast<int>(n) : 0;
        }
        return true;
    }
    // Stops it; the bytes the service sent it (-1: unknown).
    long stop()
    {
        if (child_ <= 0)
            return -1;
        ::close(control_);
        long answered = -1;
        if (::read(results_, &answered, sizeof answered) != static_cast<ssize_t>(sizeof answered))
            answered = -1;
        ::close(results_);
        ::close(connected_);
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
        return answered;
    }

private:
    static int run(int lines, int filled, int control, int connected)
    {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 3;
        // Each destination gives a full range of ports of its own.
        std::vector<int> listeners;
        std::vector<sockaddr_in> addresses;
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof address;
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 64) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
                return 4;
            listeners.push_back(fd);
            addresses.push_back(address);
        }
        int left = 0;
        for (int i = 0; i < lines; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in& address = addresses[static_cast<std::size_t>(i) % addresses.size()];
            if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                if (client >= 0)
                    ::close(client);
                break;
            }
            const int served = ::accept(listeners[static_cast<std::size_t>(i) % listeners.size()], nullptr, nullptr);
            // The client closes first: its end stays in TIME_WAIT.
            ::close(client);
            if (served >= 0)
                ::close(served);
            ++left;
        }
        if (::write(filled, &left, sizeof left) != static_cast<ssize_t>(sizeof left))
            return 5;
        int port = 0;
        if (::read(control, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
            return 0;
        std::vector<int> connections;
        for (;;) {
            pollfd stopped{control, POLLIN, 0};
            if (::poll(&stopped, 1, 50) != 0)
                break;
            const int fd = bounded(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (fd >= 0 && connectTo(fd, port)) {
                sendAll(fd, request(port, "/ui/index.html"));
                connections.push_back(fd);
                (void)!::write(connected, "c", 1);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        long answered = 0;
        for (int fd : connections) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            answered += n > 0 ? n : 0;
            ::close(fd);
        }
        (void)!::write(filled, &answered, sizeof answered);
        return 0;
    }

    pid_t child_ = -1;
    int control_ = -1;
    int results_ = -1;
    int connected_ = -1;
};

// The socket-diag answer for the TCP socket `fd` of this process.
std::optional<socket_owner::Found> socketOf(int query, const sockaddr_in& own, const sockaddr_in& peer)
{
    return socket_owner::find(query, {reinterpret_cast<const std::uint8_t*>(&own.sin_addr), 4, ntohs(own.sin_port),
                                      reinterpret_cast<const std::uint8_t*>(&peer.sin_addr), ntohs(peer.sin_port)});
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

// The owner of a connection is asked of the kernel for that connection
// alone: beside another user's 60,000 TIME_WAIT lines and its 20 connects a
// second, this user's requests are answered (within the client's bounded
// reads) and the other user's get nothing.
TEST_F(ServicePeers, AnotherUsersTableAndConnectsNeitherSlowNorReachTheService)
{
    const std::string why = enterPrivateNetwork(true);
    if (!why.empty())
        GTEST_SKIP() << why;
    // Its own table: a full range of ports, each connection's line kept for the whole minute.
    ASSERT_TRUE(setPortRange(1024, 65000));
    ASSERT_TRUE(writeSysctl("/proc/sys/net/ipv4/tcp_tw_reuse", "0"));
    ASSERT_TRUE(writeSysctl("/proc/sys/net/ipv4/tcp_max_tw_buckets", "200000"));
    constexpr int kLines = 60000;
    AnotherUsersTable other;
    const auto filling = std::chrono::steady_clock::now();
    const int lines = other.fill(kLines);
    ASSERT_GT(lines, kLines * 9 / 10) << "user nobody left too few TIME_WAIT lines";
    std::printf("[ figure ] %d TIME_WAIT lines of user nobody made in %.1f s\n", lines,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());
    const int port = startService({}, root_.path());
    ASSERT_GT(port, 0);
    other.attack(port);
    double slowest = 0;
    for (int i = 0; i < 10; ++i) {
        // Each request after the other user's next connections.
        ASSERT_TRUE(other.waitForConnects(4)) << "user nobody stopped connecting";
        const auto asked = std::chrono::steady_clock::now();
        const HttpAnswer page = httpGet(port, "/ui/index.html");
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        EXPECT_EQ(page.status, 200) << "this user's request was not answered beside another user's table";
    }
    std::printf("[ figure ] slowest of 10 GETs beside the table and 20 connects/s: %.3f s\n", slowest);
    EXPECT_EQ(other.stop(), 0) << "another user's connections were answered";
}

// Run as root, a request whose sender closed its socket before the service
// accepted it (the kernel then lists the socket as root's) is never read:
// the file it asks for is not even opened. A sender that only shut its
// sending side and waits for the answer is served.
TEST_F(ServicePeers, ARequestWhoseSenderClosedItIsNeverRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user (nobody) needs root; this runs as uid " << ::geteuid();
    constexpr std::uintmax_t kBig = 64u << 20;
    root_.bigFile("big.bin", kBig);
    std::ofstream(root_.path() + "/ui/secret.txt") << "for root's eyes";
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (root_.path() + "/ui/secret.txt").c_str(), IN_OPEN), 0);
    const int port = startService({{"maxConnections", "2"},
                                   {"idleTimeoutMillis", "600000"},
                                   {"minBytesPerSecond", "1"},
                                   {"rateWindowMillis", "600000"},
                                   {"waitTimeoutMillis", "600000"}},
                                  root_.path());
    ASSERT_GT(port, 0);
    std::vector<int> others = socketsOfNobody(1);
    ASSERT_EQ(others.size(), 1u) << "no socket of user nobody";
    // Two answers in progress and two waiting take all the room: newcomers wait to be accepted.
    std::vector<int> readers;
    for (int i = 0; i < 4; ++i) {
        readers.push_back(nonReader(port, "/ui/big.bin"));
        ASSERT_GE(readers.back(), 0);
        if (i < 2) {
            char first = 0;
            ASSERT_EQ(::recv(readers.back(), &first, 1, MSG_PEEK), 1) << "not answered";
        }
    }
    // Nobody's request, sent and closed while it waits to be accepted.
    const int sender = others.front();
    ASSERT_TRUE(connectTo(sender, port));
    ASSERT_TRUE(sendAll(sender, request(port, "/ui/secret.txt")));
    sockaddr_in own{};
    sockaddr_in peer{};
    socklen_t size = sizeof own;
    ASSERT_EQ(::getsockname(sender, reinterpret_cast<sockaddr*>(&own), &size), 0);
    size = sizeof peer;
    ASSERT_EQ(::getpeername(sender, reinterpret_cast<sockaddr*>(&peer), &size), 0);
    ::close(sender);
    const int query = socket_owner::openQuery();
    ASSERT_GE(query, 0);
    EXPECT_TRUE(qxtest::waitUntil([&] {
        const auto found = socketOf(query, own, peer);
        // Closed, its FIN taken: the kernel keeps it as a bare FIN_WAIT2 entry, listed as root's.
        return found && found->inode == 0 && found->uid == 0;
    })) << "the closed socket did not reach FIN_WAIT2";
    const auto found = socketOf(query, own, peer);
    ::close(query);
    if (found)
        std::printf("closed sender's socket: state %d, uid %u\n", found->state, found->uid);
    // Room again: the waiting newcomer is accepted, then this user's own half-closed request.
    ::close(readers.front());
    const int halfClosed = nonReader(port, "/ui/index.html");
    ASSERT_GE(halfClosed, 0);
    ASSERT_EQ(::shutdown(halfClosed, SHUT_WR), 0);
    const HttpAnswer served = qxtest::readAnswer(halfClosed);
    EXPECT_EQ(served.status, 200) << "a request whose sender shut its sending side was not served";
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the closed sender's request was read and its file opened";
    ::close(watch);
    for (std::size_t i = 1; i < readers.size(); ++i)
        ::close(readers[i]);
}

}  // namespace
