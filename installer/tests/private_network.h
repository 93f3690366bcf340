#pragma once

// A network namespace of the test's own (root only): its loopback, its
// sysctls (IPv6 on or off, a narrow range of ports for the kernel to choose
// from) and its sockets leave the machine's alone. Entered by the calling
// thread before it starts any other; whatever it starts later (the Java VM,
// the browser's processes, child processes) shares it.

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace installer_test {

// Writes `value` to the sysctl file `path`; false when that failed.
inline bool writeSysctl(const std::string& path, const std::string& value)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return written;
}

// The range of ports the kernel picks from ("first last").
inline bool setPortRange(int first, int last)
{
    return writeSysctl("/proc/sys/net/ipv4/ip_local_port_range", std::to_string(first) + " " + std::to_string(last));
}

// Enters a new network namespace with its loopback up, with or without
// IPv6 on it; "" on success, else why it could not (the caller skips).
inline std::string enterPrivateNetwork(bool ipv6)
{
    if (::geteuid() != 0)
        return "a network namespace of its own needs root; this runs as uid " + std::to_string(::geteuid());
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("no network namespace of its own: ") + std::strerror(errno);
    if (!ipv6) {
        for (const char* conf : {"all", "default", "lo"}) {
            const std::string path = std::string("/proc/sys/net/ipv6/conf/") + conf + "/disable_ipv6";
            if (::access(path.c_str(), F_OK) == 0 && !writeSysctl(path, "1"))
                return "IPv6 cannot be switched off in the namespace: " + path;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!up)
        return std::string("the namespace's loopback did not come up: ") + std::strerror(errno);
    if (ipv6) {
        // ::1 comes with the loopback; without it the case means nothing.
        const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        const bool bound = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (!bound)
            return "this machine has no IPv6 loopback";
    }
    return "";
}

}  // namespace installer_test
