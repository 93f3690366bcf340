#pragma once

// Proxy-selector service: maps an address to an ordered list of proxies, each
// with host, port and optional user name and password.
//
// The process has one selector service (proxy_selector_service()). By
// default it is an EnvironmentProxySelector; a host may install its own or
// none.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/export.h"

namespace foundation {
namespace httpproxy {

class QX_FOUNDATION_API Credentials {
public:
    Credentials(std::string userName, std::string password)
        : userName_(std::move(userName)), password_(std::move(password))
    {}
    const std::string& getUserName() const { return userName_; }
    const std::string& getPassword() const { return password_; }

    bool operator==(const Credentials& other) const
    {
        return userName_ == other.userName_ && password_ == other.password_;
    }
    bool operator!=(const Credentials& other) const { return !(*this == other); }

private:
    std::string userName_;
    std::string password_;
};

class QX_FOUNDATION_API Proxy {
public:
    // A direct connection: no proxy.
    static const Proxy NO_PROXY;

    Proxy() = default;
    Proxy(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}
    Proxy(std::string host, std::uint16_t port, Credentials credentials)
        : host_(std::move(host)), port_(port), credentials_(std::move(credentials))
    {}

    bool isDirect() const { return host_.empty(); }
    // Host name or address; an IPv6 address keeps its brackets, so that
    // host, ":" and port form a usable server text.
    const std::string& getHost() const { return host_; }
    std::uint16_t getPort() const { return port_; }
    bool hasCredentials() const { return credentials_.has_value(); }
    // Throws std::logic_error when hasCredentials() is false.
    const Credentials& getCredentials() const;

    bool operator==(const Proxy& other) const
    {
        return host_ == other.host_ && port_ == other.port_ && credentials_ == other.credentials_;
    }
    bool operator!=(const Proxy& other) const { return !(*this == other); }

private:
    std::string host_;
    std::uint16_t port_ = 0;
    std::optional<Credentials> credentials_;
};

class QX_FOUNDATION_API ProxySelector {
public:
    virtual ~ProxySelector();
    // The proxies to try for `address` (an absolute URL), best first.
    // {Proxy::NO_PROXY} when the address is reached directly.
    virtual std::vector<Proxy> select(const std::string& address) const = 0;
};

// Answers from the standard environment variables:
//   http_proxy / HTTP_PROXY     for http addresses,
//   https_proxy / HTTPS_PROXY   for https addresses (the lower-case name wins),
//   no_proxy / NO_PROXY         comma- or space-separated hosts reached directly:
//                               "*", a host or domain ("example.com" and
//                               ".example.com" also cover sub.example.com),
//                               optionally with ":port", or an IPv4 range
//                               "10.0.0.0/8".
// A proxy value is "[scheme://][user[:password]@]host[:port][/]", scheme http
// (port 80 by default) or https (443); the user information is split at the
// first ":" and percent-decoded. A value that does not parse, or names
// another scheme, is ignored and the address is reached directly.
// Credentials are never written to diagnostics.
class QX_FOUNDATION_API EnvironmentProxySelector : public ProxySelector {
public:
    // Returns the value of a variable, nullopt when it is not set.
    using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

    EnvironmentProxySelector();  // reads the process environment at each select
    explicit EnvironmentProxySelector(Lookup lookup);

    std::vector<Proxy> select(const std::string& address) const override;

private:
    Lookup lookup_;
};

// Parses one proxy value as described above; nullopt when it does not parse.
QX_FOUNDATION_API std::optional<Proxy> parse_proxy_url(const std::string& value);

// Whether `host` (and `port`) is covered by a no_proxy value.
QX_FOUNDATION_API bool no_proxy_matches(const std::string& noProxy, const std::string& host, std::uint16_t port);

// The process's selector service; null when a host removed it.
QX_FOUNDATION_API std::shared_ptr<ProxySelector> proxy_selector_service();
// Replaces the service; null removes it.
QX_FOUNDATION_API void set_proxy_selector_service(std::shared_ptr<ProxySelector> selector);

}  // namespace httpproxy
}  // namespace foundation
