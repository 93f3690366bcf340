#include "names.h"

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

}  // namespace process_messages
