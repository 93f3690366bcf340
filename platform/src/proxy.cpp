/*
 * Picks the HTTP proxy for a target URL from the http_proxy, https_proxy and no_proxy environment
 * variables, each read in lower case first and then in upper case.
 * EnvironmentProxySelector::select parses the target's scheme and authority and chooses the
 * variable. It then tests the target against no_proxy with no_proxy_matches, and only after that
 * parses the proxy value with parse_proxy_url. Every failure along the way gives Proxy::NO_PROXY
 * rather than an error. The selector the process uses lives in one never-freed slot, guarded by
 * g_service_mutex, and starts out as an EnvironmentProxySelector.
 */
#include "foundation/httpproxy/proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/text/number.h"

namespace foundation {
namespace httpproxy {

namespace {

// Allocated once and never deleted, so the channel has no destructor that could run before a late
// caller during process exit.
log::diagnostic_logger& proxy_log()
{
    static log::diagnostic_logger* channel = new log::diagnostic_logger("foundation::httpproxy");
    return *channel;
}

std::string lower(std::string s)
{
    // Each char goes through unsigned char because std::tolower is undefined for negative values
    // other than EOF; only single bytes are folded.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A byte is decoded only when '%' has two more characters after it that parse as a base-16
        // value. For example, "a%2Fb" gives "a/b", and the index then skips both digits.
        const auto byte = s[i] == '%' && i + 2 < s.size()
                              ? foundation::text::parse_integer<unsigned char>(std::string_view(s).substr(i + 1, 2), 16)
                              : std::nullopt;
        if (byte) {
            out += static_cast<char>(*byte);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool parse_port(const std::string& s, std::uint16_t& port)
{
    const auto v = foundation::text::parse_integer<std::uint16_t>(s);
    // Accepts 1 to 65535 written in at most five characters, so "0" and "000080" are both
    // rejected.
    if (s.size() > 5 || !v || *v == 0)
        return false;
    port = *v;
    return true;
}

bool valid_host_name(const std::string& h)
{
    // Allowed characters are letters, digits, '-', '.' and '_'; the empty string is rejected.
    return !h.empty() && std::all_of(h.begin(), h.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_';
    });
}

bool valid_ipv6_literal(const std::string& h)
{  // without brackets
    // At least one ':' is required; '.' permits an IPv4 tail and '%' a zone suffix, but only hex
    // digits may follow it.
    return !h.empty() && h.find(':') != std::string::npos && std::all_of(h.begin(), h.end(), [](unsigned char c) {
        return std::isxdigit(c) || c == ':' || c == '.' || c == '%';
    });
}

struct HostPort {
    std::string host;  // lower case; IPv6 in brackets
    // Empty when the text gave no port, so the caller can apply a scheme default.
    std::optional<std::uint16_t> port;
};

// "host", "host:port", "[v6]" or "[v6]:port".
std::optional<HostPort> parse_host_port(const std::string& s)
{
    HostPort out;
    std::string rest;
    // The bracketed form keeps the brackets in host. For example, "[::1]:8080" gives host "[::1]"
    // and rest ":8080", while "[::1]x" is rejected.
    if (!s.empty() && s[0] == '[') {
        const auto close = s.find(']');
        if (close == std::string::npos || !valid_ipv6_literal(s.substr(1, close - 1)))
            return std::nullopt;
        out.host = lower(s.substr(0, close + 1));
        rest = s.substr(close + 1);
        if (!rest.empty() && rest[0] != ':')
            return std::nullopt;
    } else {
        // Splits at the first colon and drops trailing dots, so "Example.COM.:3128" gives host
        // "example.com" and port 3128.
        const auto colon = s.find(':');
        out.host = lower(s.substr(0, colon));
        if (colon != std::string::npos)
            rest = s.substr(colon);
        while (!out.host.empty() && out.host.back() == '.')
            out.host.pop_back();
        if (!valid_host_name(out.host))
            return std::nullopt;
    }
    // A lone ':' with nothing after it, as in "host:", is accepted and leaves the port unset.
    if (rest.size() > 1) {
        std::uint16_t port = 0;
        if (!parse_port(rest.substr(1), port))
            return std::nullopt;
        out.port = port;
    }
    return out;
}

bool parse_ipv4(const std::string& s, std::uint32_t& addr)
{
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    for (;;) {
        std::size_t j = i;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
            ++j;
        if (j == i || j - i > 3)
            return false;
        const auto octet = foundation::text::parse_integer<std::uint8_t>(std::string_view(s).substr(i, j - i));
        if (!octet)
            return false;
        value = (value << 8) | *octet;
        if (++parts == 4) {
            if (j != s.size())
                return false;
            addr = value;
            return true;
        }
        if (j == s.size() || s[j] != '.')
            return false;
        i = j + 1;
    }
}

bool cidr_matches(const std::string& entry, const std::string& host)
{
    const auto slash = entry.find('/');
    std::uint32_t net = 0, addr = 0;
    std::uint16_t unused = 0;
    const std::string bits_text = entry.substr(slash + 1);
    if (!parse_ipv4(entry.substr(0, slash), net) || !parse_ipv4(host, addr))
        return false;
    // "/0" is handled first because parse_port rejects zero; it matches any valid IPv4 host.
    if (bits_text == "0")
        return true;
    if (!parse_port(bits_text, unused) || unused > 32)
        return false;
    // A prefix length of 32 is special-cased because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = unused == 32 ? 0xffffffffu : ~(0xffffffffu >> unused);
    return (net & mask) == (addr & mask);
}

std::string strip_brackets(const std::string& h)
{
    // "[::1]" gives "::1"; anything without both brackets is returned unchanged.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        return h.substr(1, h.size() - 2);
    return h;
}

std::optional<std::string> env_lookup(const std::string& name)
{
    // An unset variable gives nullopt; a set but empty one gives "", which read_pair treats as
    // unset.
    if (const char* v = std::getenv(name.c_str()))
        return std::string(v);
    return std::nullopt;
}

// The value of the lower-case variable, else the upper-case one; an empty
// value counts as unset.
std::optional<std::string> read_pair(const EnvironmentProxySelector::Lookup& lookup, const std::string& lowerName,
                                     std::string& usedName)
{
    // Tries, for example, "http_proxy" and then "HTTP_PROXY"; usedName records the one that
    // matched so the log message can name it.
    for (const std::string& name : {lowerName, [&] {
                                        std::string u = lowerName;
                                        std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) {
                                            return static_cast<char>(std::toupper(c));
                                        });
                                        return u;
                                    }()}) {
        auto v = lookup(name);
        if (v && !v->empty()) {
            usedName = name;
            return v;
        }
    }
    return std::nullopt;
}

std::mutex g_service_mutex;
// Never freed, so a caller at process exit still finds a selector; reach it only while holding
// g_service_mutex.
std::shared_ptr<ProxySelector>& service_slot()
{
    static auto* slot = new std::shared_ptr<ProxySelector>(std::make_shared<EnvironmentProxySelector>());
    return *slot;
}

}  // namespace

// A default-constructed Proxy; select returns it to mean a direct connection.
const Proxy Proxy::NO_PROXY{};

const Credentials& Proxy::getCredentials() const
{
    // Throws std::logic_error for a proxy built without credentials.
    if (!credentials_)
        throw std::logic_error("The proxy has no credentials");
    return *credentials_;
}

ProxySelector::~ProxySelector() = default;

std::optional<Proxy> parse_proxy_url(const std::string& raw)
{
    std::string value = raw;
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    value = value.substr(first, last - first + 1);

    std::uint16_t default_port = 80;
    const auto sep = value.find("://");
    // Only http and https schemes are accepted, in any case; with no "://" the value is read as a
    // bare authority using port 80.
    if (sep != std::string::npos) {
        const std::string scheme = lower(value.substr(0, sep));
        if (scheme == "https")
            default_port = 443;
        else if (scheme != "http")
            return std::nullopt;
        value = value.substr(sep + 3);
    }

    // The user information ends at the last "@", so a password may hold one.
    std::optional<Credentials> credentials;
    const auto at = value.rfind('@');
    if (at != std::string::npos) {
        const std::string userinfo = value.substr(0, at);
        value = value.substr(at + 1);
        const auto colon = userinfo.find(':');
        std::string user = percent_decode(userinfo.substr(0, colon));
        std::string password = colon == std::string::npos ? std::string() : percent_decode(userinfo.substr(colon + 1));
        // A bare "@host" gives no credentials rather than empty ones.
        if (!user.empty() || !password.empty())
            credentials.emplace(std::move(user), std::move(password));
    }

    // The path, query and fragment are cut only after the user information is removed.
    const auto end = value.find_first_of("/?#");
    if (end != std::string::npos)
        value = value.substr(0, end);
    auto hp = parse_host_port(value);
    if (!hp)
        return std::nullopt;
    const std::uint16_t port = hp->port.value_or(default_port);
    if (credentials)
        return Proxy(hp->host, port, std::move(*credentials));
    return Proxy(hp->host, port);
}

// Entries may be separated by commas, spaces or tabs, and empty entries are skipped. For example,
// ".example.com" matches "example.com" and "api.example.com" but not "badexample.com".
bool no_proxy_matches(const std::string& noProxy, const std::string& rawHost, std::uint16_t port)
{
    std::string host = lower(rawHost);
    // The host gets the same lower-casing and trailing-dot removal that parse_host_port applies to
    // entries, so the two compare alike.
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    const std::string bare = strip_brackets(host);
    std::size_t pos = 0;
    while (pos < noProxy.size()) {
        const auto end = noProxy.find_first_of(", \t", pos);
        std::string entry = lower(noProxy.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? noProxy.size() : end + 1;
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        if (entry.find('/') != std::string::npos) {
            // CIDR entries are compared against the host with any brackets removed.
            if (cidr_matches(entry, bare))
                return true;
            continue;
        }
        // A bare IPv6 address ("::1") carries no port.
        if (entry[0] != '[' && std::count(entry.begin(), entry.end(), ':') > 1) {
            if (entry == bare)
                return true;
            continue;
        }
        // "*.example.com" first becomes ".example.com", and the loop below then strips the leading
        // dots.
        if (entry.compare(0, 2, "*.") == 0)
            entry.erase(0, 1);
        while (!entry.empty() && entry[0] == '.')
            entry.erase(0, 1);
        auto hp = parse_host_port(entry);
        if (!hp)
            continue;
        // An entry with a port excludes only that port, so "example.com:8080" does not exclude a
        // target on 443.
        if (hp->port && *hp->port != port)
            continue;
        const std::string& want = hp->host;
        if (host == want)
            return true;
        // Suffix match on a label boundary. For host "a.example.com" and want "example.com", the
        // character just before the suffix is '.', so the result is a match.
        if (host.size() > want.size() && host.compare(host.size() - want.size(), want.size(), want) == 0 &&
            host[host.size() - want.size() - 1] == '.')
            return true;
    }
    return false;
}

EnvironmentProxySelector::EnvironmentProxySelector() : lookup_(&env_lookup) {}

// An empty lookup falls back to getenv, so lookup_ is never empty.
EnvironmentProxySelector::EnvironmentProxySelector(Lookup lookup)
    : lookup_(lookup ? std::move(lookup) : Lookup(&env_lookup))
{}

// Always returns exactly one entry. ws shares http_proxy and wss shares https_proxy; an address
// with no scheme or another scheme gets a direct connection.
std::vector<Proxy> EnvironmentProxySelector::select(const std::string& address) const
{
    const auto sep = address.find("://");
    if (sep == std::string::npos)
        return {Proxy::NO_PROXY};
    const std::string scheme = lower(address.substr(0, sep));
    std::string variable;
    std::uint16_t target_port = 0;
    if (scheme == "http" || scheme == "ws") {
        variable = "http_proxy";
        target_port = 80;
    } else if (scheme == "https" || scheme == "wss") {
        variable = "https_proxy";
        target_port = 443;
    } else {
        return {Proxy::NO_PROXY};
    }

    // Any user information in the target URL is dropped so that only its host and port are
    // matched.
    std::string authority = address.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    const auto target = parse_host_port(authority);
    if (!target)
        return {Proxy::NO_PROXY};
    // An explicit target port overrides the scheme default, which matters for port-qualified
    // no_proxy entries.
    target_port = target->port.value_or(target_port);

    std::string used;
    const auto value = read_pair(lookup_, variable, used);
    if (!value)
        return {Proxy::NO_PROXY};
    std::string no_proxy_name;
    // no_proxy is checked before the proxy value is parsed, so an excluded target gets NO_PROXY
    // and no log line even when the proxy value is unusable.
    if (const auto no_proxy = read_pair(lookup_, "no_proxy", no_proxy_name)) {
        if (no_proxy_matches(*no_proxy, target->host, target_port))
            return {Proxy::NO_PROXY};
    }
    auto proxy = parse_proxy_url(*value);
    if (!proxy) {
        // The value may hold a password: name the variable only.
        if (proxy_log().enabled(log::severity::message))
            proxy_log().write(log::severity::message,
                              "Ignoring " + used + ": not a usable http or https proxy address");
        return {Proxy::NO_PROXY};
    }
    return {*proxy};
}

std::shared_ptr<ProxySelector> proxy_selector_service()
{
    // The shared_ptr is copied under the lock, so the caller keeps its selector alive even if
    // another thread replaces it.
    std::lock_guard<std::mutex> guard(g_service_mutex);
    return service_slot();
}

void set_proxy_selector_service(std::shared_ptr<ProxySelector> selector)
{
    // old takes the previous selector, so its destructor runs after the lock is dropped and cannot
    // block or re-enter while g_service_mutex is held.
    std::shared_ptr<ProxySelector> old;
    {
        std::lock_guard<std::mutex> guard(g_service_mutex);
        old = std::move(service_slot());
        service_slot() = std::move(selector);
    }
    // The old selector is released outside the lock.
}

}  // namespace httpproxy
}  // namespace foundation
