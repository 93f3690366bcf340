// The install service's address: one port held on every loopback address
// the name "localhost" stands for (127.0.0.1 and ::1), so that no other
// process can answer there in its place. One case per process (a process has
// one Java VM), each in a network namespace of its own.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "JailContainerException.h"
#include "installer_service_support.h"
#include "installer_test_support.h"
#include "private_network.h"

namespace {

using namespace installer_test;

// Ports the kernel chooses from while the service starts: the cases hold
// some of them on ::1 to see which the service takes.
constexpr int kFirstPort = 41000;
constexpr int kLastPort = 41003;

sockaddr_in6 ipv6Loopback(int port)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A listener of another socket on [::1]:port; -1 when there is none.
int holdIpv6(int port)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in6 address = ipv6Loopback(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// A connection to ::1 at `port`, reads and writes bounded; -1 when none.
int connectIpv6(int port)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in6 address = ipv6Loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The status of GET /ui/index.html over `family`'s loopback with Host
// "<host>:<port>"; 0 without an answer, -1 without a connection.
int statusOver(int family, int port, const std::string& host)
{
    const int fd = family == AF_INET6 ? connectIpv6(port) : connectLoopback(port);
    if (fd < 0)
        return -1;
    sendAll(fd, "GET /ui/index.html HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n\r\n");
    return qxtest::readAnswer(fd).status;
}

class ServiceAddress : public Service {
protected:
    void enter(bool ipv6)
    {
        const std::string why = enterPrivateNetwork(ipv6);
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    void TearDown() override
    {
        Service::TearDown();
        for (int fd : held_)
            ::close(fd);
    }
    // Holds ::1 on the ports from `first` to `last` with sockets of the test.
    void holdIpv6Ports(int first, int last)
    {
        for (int port = first; port <= last; ++port) {
            held_.push_back(holdIpv6(port));
            ASSERT_GE(held_.back(), 0) << "[::1]:" << port << " could not be held";
        }
    }

    std::vector<int> held_;
};

// The service's one port answers on both addresses, for each name of the
// service; a port that another socket holds on ::1 is skipped.
TEST_F(ServiceAddress, HoldsBothLoopbackAddressesOnAPortFreeOnBoth)
{
    enter(true);
    if (IsSkipped())
        return;
    ASSERT_TRUE(setPortRange(kFirstPort, kLastPort));
    holdIpv6Ports(kFirstPort, kLastPort - 1);
    const int port = startService({}, root_.path());
    ASSERT_EQ(port, kLastPort) << "the service took a port that another socket holds on ::1";
    // Clients need ports of their own.
    ASSERT_TRUE(setPortRange(32768, 60999));
    struct Case {
        int family;
        const char* host;
    };
    for (const Case& c : {Case{AF_INET, "localhost"}, Case{AF_INET, "127.0.0.1"}, Case{AF_INET6, "localhost"},
                          Case{AF_INET6, "[::1]"}}) {
        SCOPED_TRACE(std::string(c.family == AF_INET6 ? "over ::1" : "over 127.0.0.1") + " as " + c.host);
        EXPECT_EQ(statusOver(c.family, port, c.host), 200);
    }
}

// When ::1 is taken on every port free on 127.0.0.1, the service does not
// start (its exception says why) rather than leave ::1 to another.
TEST_F(ServiceAddress, DoesNotStartWhenNoPortIsFreeOnBothAddresses)
{
    enter(true);
    if (IsSkipped())
        return;
    ASSERT_TRUE(setPortRange(kFirstPort, kLastPort));
    holdIpv6Ports(kFirstPort, kLastPort);
    int port = -1;
    EXPECT_THROW(port = startService({}, root_.path()), JailContainerException)
        << "the service started on port " << port << ", whose ::1 another socket holds";
    ASSERT_NE(env_, nullptr);
    EXPECT_FALSE(serviceRunning(env_));
    // Once a port is free on both, it starts.
    ::close(held_.back());
    held_.pop_back();
    EXPECT_EQ(manager_.startServer(env_, root_.path()), kLastPort);
}

// Without an IPv6 loopback, 127.0.0.1 alone is held and serves.
TEST_F(ServiceAddress, WithoutAnIpv6LoopbackServesOn127Alone)
{
    enter(false);
    if (IsSkipped())
        return;
    const int port = startService({}, root_.path());
    ASSERT_GT(port, 0);
    EXPECT_EQ(statusOver(AF_INET, port, "localhost"), 200);
    EXPECT_EQ(statusOver(AF_INET6, port, "localhost"), -1) << "::1 answered without an IPv6 loopback";
}

}  // namespace
