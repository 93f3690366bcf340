/*
 * Builds the strings an installer run opens: the installation root cut from the executable's path,
 * the service page's http address and the splash page's file address, with one percent-encoding
 * shared by both addresses.
 */
#include "InstallerAddress.h"

#include <stdexcept>

namespace {

const std::string kExecutableFolderMarker = std::string("/") + "bin" + "/" + "tux64" + "/";

}  // namespace

std::string percentEncode(const std::string& text, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // RFC 3986 unreserved bytes pass through; every other byte, each UTF-8 byte included,
        // becomes %XX in upper-case hex, e.g. a space gives %20 and '/' gives %2F unless
        // keepSlash.
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~' || (keepSlash && byte == '/');
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string installationRootFromExecutable(const std::string& executable)
{
    if (executable.empty())
        return executable;
    // rfind takes the last marker, so /opt/bin/tux64/x/bin/tux64/app gives /opt/bin/tux64/x.
    const std::size_t marker = executable.rfind(kExecutableFolderMarker);
    if (marker == std::string::npos)
        throw std::out_of_range("The executable " + executable + " does not lie under " + kExecutableFolderMarker);
    return executable.substr(0, marker);
}

std::string buildPageAddress(int port, const std::string& startLocation, const std::string& root,
                             const std::map<std::string, std::string>& parameters)
{
    std::string address =
        "http://localhost:" + std::to_string(port) + "/" + startLocation + "?veskarroot=" + percentEncode(root);
    // Parameters follow veskarroot in the map's key order.
    for (const auto& parameter : parameters)
        address += "&" + percentEncode(parameter.first) + "=" + percentEncode(parameter.second);
    return address;
}

std::string splashPageAddress(const std::string& root)
{
    return "file://" + percentEncode(root) + "/resources/installer/splash/splash.html";
}
