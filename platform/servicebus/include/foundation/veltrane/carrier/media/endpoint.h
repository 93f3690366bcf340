#pragma once

// Transport addresses. Accepted text forms:
//   "domain_socket:" + path               Unix-domain stream socket at path
//   "local://path=" + %-encoded folder + "/protocol/" + name
//                                         Unix-domain socket "<folder>/<name>.sock"
//   "tcp://" + host + ":" + port          TCP (loopback only: 127.0.0.1, ::1, localhost)
//
// Domain-socket sessions accept only peers of this process's own user: a
// server refuses clients of other users, a client refuses servers of other
// users. TCP end points check no peer: every local user may connect to a TCP
// server, and a TCP client talks to whatever listens on the port.

#include <cstdint>
#include <string>

#include "foundation/msg_svc/export.h"

namespace foundation {
namespace veltrane {
namespace carrier {
namespace media {

class QX_MS_API EndPoint {
public:
    enum Type : int { Unspecified = 0, DomainSocket = 1, Tcp = 2 };

    explicit EndPoint(int type = Unspecified);
    static EndPoint domainSocket(const std::string& path);
    static EndPoint tcp(const std::string& host, std::uint16_t port);

    // Parses one of the text forms above; `fallback` when the text is not one.
    static EndPoint toEndPoint(const std::u16string& uri, const EndPoint& fallback);
    static EndPoint toEndPoint(const std::string& uri, const EndPoint& fallback);

    int type() const noexcept { return type_; }
    bool valid() const noexcept { return type_ != Unspecified; }
    const std::string& path() const noexcept { return path_; }  // domain socket
    const std::string& host() const noexcept { return host_; }  // tcp
    std::uint16_t port() const noexcept { return port_; }       // tcp
    // "domain_socket:<path>" or "tcp://<host>:<port>"; "" when unspecified.
    std::string toString() const;

    bool operator==(const EndPoint& other) const;
    bool operator!=(const EndPoint& other) const { return !(*this == other); }

private:
    int type_;
    std::string path_;
    std::string host_;
    std::uint16_t port_ = 0;
};

}  // namespace media
}  // namespace carrier
}  // namespace veltrane
}  // namespace foundation
