#pragma once

// Listening sockets and free ports on 127.0.0.1 for test servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qxtest {

// A socket listening on a port the system picked; -1 when that fails.
// `port` receives the port.
inline int listenOnLoopback(int& port, int backlog = 64)
{
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A loopback port on which nothing listens once this returns (connections
// are refused); 0 when no socket could be had.
inline int unusedLoopbackPort()
{
    int port = 0;
    const int fd = listenOnLoopback(port, 1);
    if (fd >= 0)
        ::close(fd);
    return port;
}

}  // namespace qxtest
