// Names shared by the browser process and the renderer processes of the
// browser-window library: process messages, window-state keys, switches and
// page hooks. Both sides of a process boundary must use the same text, so
// every sender and receiver takes the name from here.
#pragma once

#include <cstddef>
#include <string>

// Process messages between the browser and its renderers.
namespace process_messages {
// browser -> renderer: [0] script, or [0] "" and [1] why it is refused
// (answered as failed, in its turn)
inline constexpr char kExecuteJS[] = "ClientRenderer.ExecuteJS";
// renderer -> browser: [0] bool ran and converted, [1] JSON result or error
inline constexpr char kHandleJSReturn[] = "Browser.HandleJSReturn";
// browser -> renderer: [0] title
inline constexpr char kSetTitle[] = "ClientRenderer.SetTitle";
// browser -> renderer: [0] data-exchange address
inline constexpr char kSetExchangeURI[] = "ClientRenderer.SetExchangeURI";
// browser -> renderer: [0] window-state key, [1...] values
inline constexpr char kWindowState[] = "Browser.WindowState";
// renderer -> browser: [0] list whose element 0 is the path list, [1] filter
inline constexpr char kSetFileDialogState[] = "Browser.SetFileDialogState";
// renderer -> browser: no arguments
inline constexpr char kClearFileDialogState[] = "Browser.ClearFileDialogState";
// renderer -> browser: [0] true just before the host's script (executeJS)
// runs in the page, false once it ran: pop-ups it asks for are the host's
inline constexpr char kHostScriptRuns[] = "Browser.HostScriptRuns";
// renderer -> browser: the page command cefclient.sendMessage('enable-dragndrop-all')
// that turns file drops on (the page's own arguments are not passed on)
inline constexpr char kEnableFileDrops[] = "enable-dragndrop-all";
// renderer -> browser: the page command that sets the download folder
inline constexpr char kSetDownloadLocation[] = "setDownloadLocation";
// True for the page commands that reach beyond the page's own document (file
// drops, the download folder): the renderer adds to their arguments, last,
// the engine's origin of the document that sent them, which the browser
// process takes off and compares with the window's trusted origin.
bool CarriesAskingOrigin(const std::string& name);
// renderer -> browser: [0] bool the focused node is editable
inline constexpr char kFocusedNodeChanged[] = "ClientRenderer.FocusedNodeChanged";

// Names that pages may not send with cefclient.sendMessage. The system's own
// messages between the browser and its renderers carry these prefixes (the
// engine layer's own messages too); a page sending one could fake a script
// result, a file-dialog answer or a focus report. Window commands and the
// replies to them never carry a prefix.
inline constexpr const char* kReservedPrefixes[] = {"Browser.", "ClientRenderer.", "__cef:"};
// System messages without a prefix: "RemoveCallbacks" and "veskarHREFClicked"
// (browser to renderer), "reportUserActivity" (sent by
// window.reportUserActivity) and the message of the page query router.
inline constexpr const char* kReservedNames[] = {"RemoveCallbacks", "veskarHREFClicked", "reportUserActivity",
                                                 "cefQueryMsg"};

// True when |name| is one of the system's own message names.
bool IsReservedName(const std::string& name);
}  // namespace process_messages

// First argument of a "Browser.WindowState" message.
namespace window_state_keys {
inline constexpr char kWindowStateChange[] = "windowStateChange";
inline constexpr char kMaxSizeChange[] = "maxSizeChange";
inline constexpr char kMinSizeChange[] = "minSizeChange";
inline constexpr char kIsResizableChange[] = "isResizableChange";
inline constexpr char kPositionChange[] = "positionChange";
inline constexpr char kOuterPositionChange[] = "outerPositionChange";
inline constexpr char kZoomEnabled[] = "zoomEnabled";
inline constexpr char kOriginInformation[] = "originInformation";
inline constexpr char kZoomLevel[] = "zoomLevel";
inline constexpr char kWindowActivate[] = "windowActivate";
inline constexpr char kAllWindowsActivated[] = "allWindowsActivated";
inline constexpr char kWindowModal[] = "windowModal";
inline constexpr char kWindowOnTop[] = "windowOnTop";
// [1] the window's trusted origin: that of the URL the host gave the window.
inline constexpr char kTrustedOrigin[] = "trustedOrigin";
// [1] true while the top document is the page that the host's load of
// about:blank made (sent at each commit of the top).
inline constexpr char kHostBlankTop[] = "hostBlankTop";
}  // namespace window_state_keys

// The origin of |url| as a page's location.origin gives it
// ("scheme://host[:port]", the scheme's default port left out; "file://" for
// files); "null" for a URL without one of its own (data:, about:).
std::string OriginOfURL(const std::string& url);

// Switches of the browser-window executable (exported for the executable).
namespace cefclient {
extern const char kUrl[];
extern const char kTitle[];
extern const char kPosition[];
extern const char kVisible[];
extern const char kCustomCloseListenerEnabled[];
}  // namespace cefclient

// The page object and the page hooks the browser calls on it.
namespace javascript_commands {
extern const char kRoot[];
extern const char kHandleWindowResizedCommand[];
extern const char kHandleWindowClosedCommand[];
extern const char kHandleWindowState[];
extern const char kHandleWindowVisibility[];
extern const char kHandleZoomLevel[];
extern const char kHandleDownload[];
extern const char kHandleFileDragDrop[];
}  // namespace javascript_commands

namespace browserwindow_names {
// Switches read by the start-up settings.
inline constexpr char kLocaleSwitch[] = "locale";
inline constexpr char kCachePathSwitch[] = "cache-path";

// Locales the engine knows under their own name (with "_" written as "-").
inline constexpr const char* kKnownLocales[] = {"en_US", "en_GB", "es_419", "pt_BR", "pt_PT", "zh_CN", "zh_TW"};
inline constexpr std::size_t kKnownLocaleCount = sizeof(kKnownLocales) / sizeof(kKnownLocales[0]);

// Diagnostic trace channel of the library's operations.
inline constexpr char kFunctionsChannel[] = "veskarwindow::functions";
}  // namespace browserwindow_names
