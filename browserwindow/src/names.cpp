/*
 * Defines the names shared with the other processes and with page scripts: window property keys,
 * and JavaScript command names under the "cefclient" root. It also holds two checks on
 * process-message names and OriginOfURL. IsReservedName tests a name against lists of reserved
 * prefixes and exact names, and CarriesAskingOrigin picks out two specific messages. OriginOfURL
 * turns a URL into scheme plus host (and port).
 */
#include "names.h"

#include <cctype>

namespace cefclient {
const char kUrl[] = "url";
const char kTitle[] = "title";
const char kPosition[] = "position";
const char kVisible[] = "visible";
const char kCustomCloseListenerEnabled[] = "custom-close-listener-enable";
}  // namespace cefclient

namespace javascript_commands {
const char kRoot[] = "cefclient";
const char kHandleWindowResizedCommand[] = "handleWindowResized";
const char kHandleWindowClosedCommand[] = "handleWindowClosed";
const char kHandleWindowState[] = "handleWindowState";
const char kHandleWindowVisibility[] = "handleWindowVisibility";
// Spelled with a lower-case l: pages define this name.
const char kHandleZoomLevel[] = "handleZoomlevel";
const char kHandleDownload[] = "handleDownload";
const char kHandleFileDragDrop[] = "handleFileDragDrop";
}  // namespace javascript_commands

namespace process_messages {

// compare looks at the name's first characters, as many as the prefix has (fewer if the name is
// shorter), so a name shorter than a prefix never matches it.
bool IsReservedName(const std::string& name)
{
    for (const char* prefix : kReservedPrefixes) {
        if (name.compare(0, std::char_traits<char>::length(prefix), prefix) == 0)
            return true;
    }
    for (const char* reserved : kReservedNames) {
        if (name == reserved)
            return true;
    }
    return false;
}

// True for exactly these two message names.
bool CarriesAskingOrigin(const std::string& name)
{
    return name == kEnableFileDrops || name == kSetDownloadLocation;
}

}  // namespace process_messages

std::string OriginOfURL(const std::string& url)
{
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return "null";
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "file")
        return "file://";
    // Schemes without "//", such as "about:blank", have no host and give "null".
    if (url.compare(colon, 3, "://") != 0)
        return "null";
    const size_t start = colon + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = url.size();
    std::string authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    for (char& c : authority)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t portColon = authority.rfind(':');
    if (portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
        const std::string port = authority.substr(portColon + 1);
        if (port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443"))
            authority = authority.substr(0, portColon);
    }
    if (authority.empty())
        return "null";
    return scheme + "://" + authority;
}
