// The kernel's answer to "who holds this one TCP socket": the process's own
// live sockets by their ends (IPv4 and IPv6), none once closed by their
// process, none for ends no socket has.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>

#include "SocketOwner.h"
#include "qxtest/wait.h"

namespace {

// A loopback connection: the client's socket, the accepted one and the listener.
struct Connection {
    int client = -1;
    int served = -1;
    int listener = -1;
    sockaddr_storage clientEnd{};
    sockaddr_storage serverEnd{};
    ~Connection()
    {
        for (int fd : {client, served, listener})
            if (fd >= 0)
                ::close(fd);
    }
};

bool connectLoopback(int family, Connection& c)
{
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        size = sizeof *in6;
    }
    c.listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.listener < 0 || ::bind(c.listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(c.listener, 4) != 0 || ::getsockname(c.listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    c.client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.client < 0 || ::connect(c.client, reinterpret_cast<sockaddr*>(&address), size) != 0)
        return false;
    c.served = ::accept4(c.listener, nullptr, nullptr, SOCK_CLOEXEC);
    socklen_t clientSize = sizeof c.clientEnd;
    socklen_t serverSize = sizeof c.serverEnd;
    return c.served >= 0 && ::getsockname(c.client, reinterpret_cast<sockaddr*>(&c.clientEnd), &clientSize) == 0 &&
           ::getpeername(c.client, reinterpret_cast<sockaddr*>(&c.serverEnd), &serverSize) == 0;
}

// The answer for the socket whose own end is `own` and whose peer is `peer`.
std::optional<socket_owner::Found> find(int query, const sockaddr_storage& own, const sockaddr_storage& peer)
{
    if (own.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(own);
        const auto& b = reinterpret_cast<const sockaddr_in&>(peer);
        return socket_owner::find(query, {reinterpret_cast<const std::uint8_t*>(&a.sin_addr), 4, ntohs(a.sin_port),
                                          reinterpret_cast<const std::uint8_t*>(&b.sin_addr), ntohs(b.sin_port)});
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(own);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(peer);
    return socket_owner::find(query,
                              {a.sin6_addr.s6_addr, 16, ntohs(a.sin6_port), b.sin6_addr.s6_addr, ntohs(b.sin6_port)});
}

TEST(SocketOwner, FindsTheHolderOfOneConnectionAndNoneOnceItsProcessClosedIt)
{
    const int query = socket_owner::openQuery();
    ASSERT_GE(query, 0) << "no socket-diag interface";
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        Connection c;
        if (!connectLoopback(family, c)) {
            if (family == AF_INET6) {
                std::printf("[ skipped ] no IPv6 loopback here\n");
                continue;
            }
            FAIL() << "no loopback connection";
        }
        auto found = find(query, c.clientEnd, c.serverEnd);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->uid, ::geteuid());
        EXPECT_NE(found->inode, 0u);
        // Ends that no socket has: a port of the client's one off.
        sockaddr_storage other = c.clientEnd;
        auto& port = family == AF_INET ? reinterpret_cast<sockaddr_in&>(other).sin_port
                                       : reinterpret_cast<sockaddr_in6&>(other).sin6_port;
        port = htons(static_cast<std::uint16_t>(ntohs(port) + 1));
        EXPECT_FALSE(find(query, other, c.serverEnd).has_value());
        // Closed by its process (the client closes first): listed, but held by none.
        ::close(c.client);
        c.client = -1;
        EXPECT_TRUE(qxtest::waitUntil([&] {
            found = find(query, c.clientEnd, c.serverEnd);
            return found && found->inode == 0;
        }));
    }
    EXPECT_FALSE(socket_owner::find(-1, {nullptr, 4, 0, nullptr, 0}).has_value());
    ::close(query);
}

}  // namespace
