/*
 * Keeps per-browser window state that arrives as process messages: argument 0 is a key, and the
 * following arguments carry that key's values. The typed readers turn a missing or wrongly typed
 * argument into 0, false or an empty string, so a short message sets defaults instead of failing.
 * ClientAppWindowStates maps browser ids to managers and creates one only for a message whose key
 * is recognised. Browsers without an entry share one const default manager.
 */
#include "client_app_window_state.h"

#include "include/base/cef_logging.h"
#include "names.h"

namespace {

// Typed reads that answer 0, false or "" for a missing or other-typed entry.
int intAt(CefRefPtr<CefListValue> list, size_t index)
{
    // Checking the size first keeps an index past the end from reaching GetInt.
    return list->GetSize() > index && list->GetType(index) == VTYPE_INT ? list->GetInt(index) : 0;
}

bool boolAt(CefRefPtr<CefListValue> list, size_t index)
{
    return list->GetSize() > index && list->GetType(index) == VTYPE_BOOL ? list->GetBool(index) : false;
}

std::string stringAt(CefRefPtr<CefListValue> list, size_t index)
{
    return list->GetSize() > index && list->GetType(index) == VTYPE_STRING ? list->GetString(index).ToString()
                                                                           : std::string();
}

// Arguments 1 to 4 are x, y, width and height. For example, [key, 10, 20, 800, 600] gives an
// 800×600 rect at (10, 20); absent values become 0.
CefRect rectFrom(CefRefPtr<CefListValue> list)
{
    return CefRect(intAt(list, 1), intAt(list, 2), intAt(list, 3), intAt(list, 4));
}

}  // namespace

// Returns false only for a null message or an unrecognised key. A recognised key returns true even
// if its values were defaulted.
bool ClientAppWindowStateManager::processWindowStateMessage(CefRefPtr<CefProcessMessage> message)
{
    if (!message)
        return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    const std::string key = stringAt(args, 0);
    VLOG(1) << "Received process message " << key;
    using namespace window_state_keys;

    if (key == kWindowStateChange) {
        const std::string state = stringAt(args, 1);
        VLOG(1) << "Recieved message value: " << state;
        // Visibility is tracked on its own, while fullscreen, maximized and minimized exclude each
        // other: setting one clears the other two. An unlisted state string changes nothing yet
        // still counts as handled.
        if (state == "WindowVisible") {
            windowVisible_ = true;
        } else if (state == "WindowHidden") {
            windowVisible_ = false;
        } else if (state == "WindowFullscreen") {
            windowFullscreen_ = true;
            windowMaximized_ = false;
            windowMinimized_ = false;
        } else if (state == "WindowMaximized") {
            windowMaximized_ = true;
            windowFullscreen_ = false;
            windowMinimized_ = false;
        } else if (state == "WindowMinimized") {
            windowMinimized_ = true;
            windowFullscreen_ = false;
            windowMaximized_ = false;
        } else if (state == "WindowRestored" || state == "WindowStateUnknown") {
            windowFullscreen_ = false;
            windowMaximized_ = false;
            windowMinimized_ = false;
        }
    } else if (key == kMaxSizeChange) {
        VLOG(1) << "Processing maxSize client app message";
        // A missing width or height becomes 0.
        maxSize_ = CefSize(intAt(args, 1), intAt(args, 2));
    } else if (key == kMinSizeChange) {
        VLOG(1) << "Processing minSize client app message";
        minSize_ = CefSize(intAt(args, 1), intAt(args, 2));
    } else if (key == kIsResizableChange) {
        VLOG(1) << "Processing isResizable client app message";
        resizable_ = boolAt(args, 1);
    } else if (key == kPositionChange) {
        VLOG(1) << "Processing position changed client app message";
        position_ = rectFrom(args);
    } else if (key == kOuterPositionChange) {
        VLOG(1) << "Processing outer position changed client app message";
        outerPosition_ = rectFrom(args);
    } else if (key == kZoomEnabled) {
        VLOG(1) << "Processing zoom enabled message";
        zoomEnabled_ = boolAt(args, 1);
    } else if (key == kOriginInformation) {
        VLOG(1) << "Processing origin information";
        origin_ = stringAt(args, 1);
    } else if (key == kZoomLevel) {
        VLOG(1) << "Process zoom information";
        zoomLevel_ = intAt(args, 1);
    } else if (key == kWindowActivate) {
        VLOG(1) << "Process window activation information";
        windowActivated_ = boolAt(args, 1);
    } else if (key == kAllWindowsActivated) {
        VLOG(1) << "Process all windows active information";
        allWindowsActivated_ = boolAt(args, 1);
    } else if (key == kWindowModal) {
        VLOG(1) << "Process window modal information";
        windowModal_ = boolAt(args, 1);
    } else if (key == kTrustedOrigin) {
        // The origin counts as known even when argument 1 is absent and the stored origin is
        // empty. The redirect list is replaced, not extended, by arguments 2 onward, and any
        // non-string argument is stored as an empty string.
        trustedOriginKnown_ = true;
        trustedOrigin_ = stringAt(args, 1);
        redirectOrigins_.clear();
        for (size_t i = 2; i < args->GetSize(); ++i)
            redirectOrigins_.push_back(stringAt(args, i));
    } else if (key == kHostBlankTop) {
        hostBlankTop_ = boolAt(args, 1);
    } else if (key == kWindowOnTop) {
        VLOG(1) << "Process window on top information";
        windowOnTop_ = boolAt(args, 1);
    } else {
        return false;
    }
    return true;
}

// One default-constructed manager is shared by every browser that has no entry; being const, it
// cannot be changed through stateOf.
ClientAppWindowStates::ClientAppWindowStates() : defaults_(std::make_shared<const ClientAppWindowStateManager>()) {}

bool ClientAppWindowStates::processWindowStateMessage(int browserId, CefRefPtr<CefProcessMessage> message)
{
    // A known browser's result is whatever its own manager returns.
    auto it = states_.find(browserId);
    if (it != states_.end())
        return it->second->processWindowStateMessage(message);
    // Unknown keys make no cache: a browser without one reads the defaults.
    auto state = std::make_shared<ClientAppWindowStateManager>();
    if (!state->processWindowStateMessage(message))
        return false;
    states_.emplace(browserId, std::move(state));
    return true;
}

// Callers get shared ownership, so a state they hold stays valid after removeBrowser erases it
// from the map.
std::shared_ptr<const ClientAppWindowStateManager> ClientAppWindowStates::stateOf(int browserId) const
{
    auto it = states_.find(browserId);
    return it != states_.end() ? it->second : defaults_;
}

void ClientAppWindowStates::removeBrowser(int browserId)
{
    // Erasing an id that has no entry does nothing; that browser falls back to the defaults.
    states_.erase(browserId);
}
