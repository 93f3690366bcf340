/*
 * Converts between EndPoint values and their text forms. toEndPoint tests each prefix in turn and
 * validates what follows, returning the caller's fallback on any malformed input rather than
 * throwing. toString writes the forms back, bracketing IPv6 hosts so the result parses again.
 */
#include "foundation/veltrane/carrier/media/endpoint.h"

#include <cctype>
#include <stdexcept>

#include "foundation/i18n/unicode.h"
#include "foundation/text/number.h"

namespace foundation {
namespace veltrane {
namespace carrier {
namespace media {

namespace {

bool startsWith(const std::string& s, const char* prefix)
{
    // rfind starting at position 0 can only match at the start, so this tests a prefix without
    // scanning the whole string.
    return s.rfind(prefix, 0) == 0;
}

// %XX decoding; false on a malformed escape.
bool percentDecode(const std::string& in, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // An escape needs two characters after the '%': for "a%4" (size 3) the '%' is at 1 and 1 +
        // 2 >= 3, so decoding fails.
        if (i + 2 >= in.size())
            return false;
        const auto byte = foundation::text::parse_integer<unsigned char>(std::string_view(in).substr(i + 1, 2), 16);
        if (!byte)
            return false;
        out += static_cast<char>(*byte);
        // Skips the two hex digits; the loop's ++i then moves past the escape.
        i += 2;
    }
    return true;
}

}  // namespace

EndPoint::EndPoint(int type) : type_(type) {}

EndPoint EndPoint::domainSocket(const std::string& path)
{
    EndPoint e(DomainSocket);
    e.path_ = path;
    return e;
}

EndPoint EndPoint::tcp(const std::string& host, std::uint16_t port)
{
    EndPoint e(Tcp);
    e.host_ = host;
    e.port_ = port;
    return e;
}

EndPoint EndPoint::toEndPoint(const std::u16string& uri, const EndPoint& fallback)
{
    return toEndPoint(i18n::to_string(uri), fallback);
}

EndPoint EndPoint::toEndPoint(const std::string& uri, const EndPoint& fallback)
{
    if (startsWith(uri, "domain_socket:")) {
        // 14 is the length of "domain_socket:".
        const std::string path = uri.substr(14);
        // A NUL byte would end the path early in any C string call, so such paths fall back.
        if (path.empty() || path.find('\0') != std::string::npos)
            return fallback;
        return domainSocket(path);
    }
    if (startsWith(uri, "local://path=")) {
        const std::string rest = uri.substr(13);
        const std::size_t marker = rest.find("/protocol/");
        if (marker == std::string::npos)
            return fallback;
        std::string folder;
        if (!percentDecode(rest.substr(0, marker), folder) || folder.empty())
            return fallback;
        const std::string name = rest.substr(marker + 10);
        // The name must be a single path component, so the socket file stays directly inside the
        // folder.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return fallback;
        // Checked after decoding because "%00" in the folder decodes to a NUL byte.
        if (folder.find('\0') != std::string::npos)
            return fallback;
        return domainSocket(folder + "/" + name + ".sock");
    }
    if (startsWith(uri, "tcp://")) {
        std::string rest = uri.substr(6);
        std::string host;
        std::string port;
        // Bracketed IPv6 form: "[::1]:80" gives host "::1" and port "80"; a ':' must follow ']'
        // directly.
        if (!rest.empty() && rest[0] == '[') {
            const std::size_t close = rest.find(']');
            if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
                return fallback;
            host = rest.substr(1, close - 1);
            port = rest.substr(close + 2);
        } else {
            // The last colon splits host and port, so "localhost:8080" gives "localhost" and
            // "8080".
            const std::size_t colon = rest.rfind(':');
            if (colon == std::string::npos)
                return fallback;
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
        const auto value = foundation::text::parse_integer<std::uint16_t>(port);
        if (host.empty() || port.size() > 5 || !value)
            return fallback;
        return tcp(host, *value);
    }
    return fallback;
}

std::string EndPoint::toString() const
{
    switch (type_) {
        case DomainSocket: return "domain_socket:" + path_;
        case Tcp:
            // A host containing ':' is an IPv6 literal and is written in brackets, matching the
            // bracketed branch of the parser.
            if (host_.find(':') != std::string::npos)
                return "tcp://[" + host_ + "]:" + std::to_string(port_);
            return "tcp://" + host_ + ":" + std::to_string(port_);
        default: return "";
    }
}

bool EndPoint::operator==(const EndPoint& other) const
{
    // All fields are compared; the factories leave the fields of the other type empty or zero, so
    // those compare equal.
    return type_ == other.type_ && path_ == other.path_ && host_ == other.host_ && port_ == other.port_;
}

}  // namespace media
}  // namespace carrier
}  // namespace veltrane
}  // namespace foundation
