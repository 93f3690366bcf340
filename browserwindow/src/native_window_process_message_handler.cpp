/*
 * Turns process messages from a page into window commands. OnProcessMessageReceived looks the
 * message name up in a fixed table and runs the matching handler. The handler checks the argument
 * shape with commandList, then either calls the NativeWindow or writes a console warning into the
 * page. Around each command the delegate flushes a waiting title and gives the window a
 * page-request text (the name plus a typed, length-prefixed description of the arguments),
 * clearing it afterwards. Page geometry is clamped to a few work areas of the primary monitor, and
 * to one work area when no window manager runs. Titles are coalesced, so a burst of setTitle
 * messages reaches the window once, after kTitleFrameMs, with the newest title.
 */
#include "native_window_process_message_handler.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <limits>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "include/base/cef_bind.h"
#include "include/base/cef_logging.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "names.h"
#include "native_window_logic.h"
#include "native_window_process_message_args.h"
#include "window_notifier.h"

// The header declares this logger extern, and NWPM_TRACE writes function traces to it.
foundation::log::diagnostic_logger g_processMessageHandlerFunctionsLog(browserwindow_names::kFunctionsChannel);

using namespace process_message_args;

namespace {

// Warnings for the page author. They go into a single-quoted script string
// unescaped, so none of them may hold a quote or a backslash.
const char kSetPositionWarning[] = "The first argument to setPosition must be a list containing four integers.";
const char kSetOuterPositionWarning[] =
    "The first argument to setOuterPosition must be a list containing four integers.";
const char kSetTitleWarning[] = "The first argument to setTitle must be a string containing the new title.";
const char kSetVisibleWarning[] = "The first argument to setVisible must be a list containing boolean value";
const char kAlwaysOnTopWarning[] = "The first argument to setWindowOnTop must be a list containing boolean value";
const char kSetDownloadPathWarning[] =
    "The first argument to setDownloadPath must be a string containing the download path.";
// The second form (a command list that is not one int) ends in a blank.
const char kZoomArgumentsWarning[] =
    "The first argument to setZoomLevel/changeZoomLevel must be a list with one "
    "Integer zoom value";
const char kZoomValueWarning[] =
    "The first argument to setZoomLevel/changeZoomLevel must be a list with one "
    "Integer zoom value ";
const char kSetResizableWarning[] = "The first argument to setResizable must be a list containing boolean value";
const char kSetMinSizeWarning[] = "The first argument to setMinSize must be a list containing two integers";
const char kSetMaxSizeWarning[] = "The first argument to setMaxSize must be a list containing two integers";
const char kSetActivateAllWindowsWarning[] =
    "The first argument to handleSetActivateAllWindows must be a list containing "
    "boolean value";
const char kSetWindowAsModalWarning[] =
    "The first argument to handleSetWindowAsModal must be a list containing boolean "
    "value";
const char kSetActivateCurrentWindowWarning[] =
    "The first argument to handleSetActivateCurrentWindow must be a list containing "
    "boolean value";

// The command list: the argument list's one entry, a list whose elements have
// exactly |types|. Null when the arguments do not fit.
CefRefPtr<CefListValue> commandList(CefRefPtr<CefListValue> args, std::initializer_list<cef_value_type_t> types)
{
    // The message must carry exactly one argument, and that argument must be a list. For four INT
    // types, [[1,2,3,4]] passes, while [1,2,3,4], [[1,2,3]] and [[1,2,3,"4"]] all give null.
    if (argumentCount(args) != 1 || !hasType(args, 0, VTYPE_LIST))
        return nullptr;
    CefRefPtr<CefListValue> list = args->GetList(0);
    if (!list || list->GetSize() != types.size())
        return nullptr;
    size_t i = 0;
    for (cef_value_type_t type : types) {
        // Types are compared exactly, so a double such as 1.5 where an INT is expected makes the
        // whole list unfit.
        if (list->GetType(i++) != type)
            return nullptr;
    }
    return list;
}

void describeValues(CefRefPtr<CefListValue> list, std::string& out);

// |value| of |list| at |i|, typed and length-prefixed, so that two texts are
// equal only for equal values.
void describeValue(CefRefPtr<CefListValue> list, size_t i, std::string& out)
{
    const cef_value_type_t type = list->GetType(i);
    // The output is the type code, then ":length:text". For example an int 42 appends its type
    // code followed by ":2:42". The length prefix keeps "ab" then "c" distinct from "a" then "bc".
    out += std::to_string(static_cast<int>(type));
    std::string text;
    switch (type) {
        case VTYPE_BOOL: text = list->GetBool(i) ? "1" : "0"; break;
        case VTYPE_INT: text = std::to_string(list->GetInt(i)); break;
        case VTYPE_DOUBLE: {
            // Every digit: two doubles give the same text only when equal.
            char digits[32];
            // %.17g prints enough digits for any double to read back unchanged.
            std::snprintf(digits, sizeof(digits), "%.17g", list->GetDouble(i));
            text = digits;
            break;
        }
        case VTYPE_STRING: text = list->GetString(i).ToString(); break;
        case VTYPE_LIST:
            // A nested list is described recursively, with its own bracketed count, into text.
            // That text is then length-prefixed like any other value.
            if (CefRefPtr<CefListValue> inner = list->GetList(i))
                describeValues(inner, text);
            break;
        default:
            // Pages send none of the others; two of one type count as the same.
            break;
    }
    out += ':' + std::to_string(text.size()) + ':' + text;
}

void describeValues(CefRefPtr<CefListValue> list, std::string& out)
{
    // A null list is described as "[0]", the same as an empty one.
    const size_t size = list ? list->GetSize() : 0;
    out += '[' + std::to_string(size);
    for (size_t i = 0; i < size; ++i)
        describeValue(list, i, out);
    out += ']';
}

// The request a page command makes of its window: its name and arguments
// (only the same request is merged into one that waits).
std::string pageRequest(const std::string& name, CefRefPtr<CefListValue> args)
{
    std::string request = name;
    // For example setTitle with ["Hi"] gives "setTitle[1" followed by the outer list's entry,
    // which holds "[1", the string type code and ":2:Hi]".
    describeValues(args, request);
    return request;
}

CefRect rectOf(CefRefPtr<CefListValue> list)
{
    // Callers pass only lists that commandList has checked to hold four INTs.
    return CefRect(list->GetInt(0), list->GetInt(1), list->GetInt(2), list->GetInt(3));
}

CefSize sizeOf(CefRefPtr<CefListValue> list)
{
    return CefSize(list->GetInt(0), list->GetInt(1));
}

// A page's size limit as the window, the page and the host keep it: never
// negative, and otherwise as asked (2147483647 means no limit); the window
// system gets at most a few work areas of it.
CefSize limitSizeLimit(CefSize size)
{
    // Only negatives are changed: (-5, 300) becomes (0, 300), and 2147483647 stays as is.
    return CefSize(std::max(size.width, 0), std::max(size.height, 0));
}

// The work area of the primary (else the first) monitor; a common desktop
// size when there is no display to ask.
GdkRectangle workArea()
{
    // This 1920x1080 area is used when there is no display or no monitor to ask.
    GdkRectangle area{0, 0, 1920, 1080};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor)
        gdk_monitor_get_workarea(monitor, &area);
    // Width and height are forced to at least 1, so the limits derived from them in limitPageRect
    // are never zero.
    area.width = std::max(area.width, 1);
    area.height = std::max(area.height, 1);
    return area;
}

// Whether a window manager runs on the display (one that announces itself,
// as every current one does). Without one nobody fits a window to the
// screen, and a window many screens large is drawn slowly enough that its
// page stops answering.
bool windowManagerRuns()
{
    GdkDisplay* display = gdk_display_get_default();
    // Displays other than X11 are counted as managed.
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return true;
    // _NET_WM_STATE support is the window-manager hint that the check relies on.
    return gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                               gdk_atom_intern_static_string("_NET_WM_STATE"));
}

}  // namespace

namespace native_window {

// Runs |apply| with the command list of |types|, or writes |warning| in the
// page when the arguments do not fit. The command counts as handled either way.
template <typename Apply>
bool NativeWindowProcessMessageDelegate::applyCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args,
                                                      std::initializer_list<cef_value_type_t> types,
                                                      const char* warning, Apply apply)
{
    // The result is always true, so a malformed command is answered here and not passed to later
    // delegates.
    if (CefRefPtr<CefListValue> list = commandList(args, types))
        apply(list);
    else
        warnInPage(browser, warning);
    return true;
}

const int NativeWindowProcessMessageDelegate::kOpenMode = FILE_DIALOG_OPEN;
const int NativeWindowProcessMessageDelegate::kOpenMultipleMode = FILE_DIALOG_OPEN_MULTIPLE;
const int NativeWindowProcessMessageDelegate::kOpenFolderMode = FILE_DIALOG_OPEN_FOLDER;
// Save mode adds the overwrite prompt flag to the plain save dialog.
const int NativeWindowProcessMessageDelegate::kSaveMode = FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITEPROMPT_FLAG;

NativeWindowProcessMessageDelegate::NativeWindowProcessMessageDelegate(CefRefPtr<NativeWindow> window) : window_(window)
{}

NativeWindowProcessMessageDelegate::~NativeWindowProcessMessageDelegate() {}

CefRect NativeWindowProcessMessageDelegate::limitPageRect(CefRect rect)
{
    const GdkRectangle area = workArea();
    // The limits are formed in 64 bits, so kGeometryScreens times the area width cannot overflow
    // int before the clamp.
    const int64_t maxWidth = int64_t{kGeometryScreens} * area.width;
    const int64_t maxHeight = int64_t{kGeometryScreens} * area.height;
    auto clamp = [](int64_t value, int64_t low, int64_t high) {
        return static_cast<int>(std::min(std::max(value, low), high));
    };
    // x stays within area.x plus or minus kGeometryScreens times area.width, and the same scheme
    // applies to y with the height. A width or height of 2147483647 ("no limit") becomes
    // kGeometryScreens times the work-area size, and negative sizes become 0.
    rect.x = clamp(rect.x, area.x - maxWidth, area.x + maxWidth);
    rect.y = clamp(rect.y, area.y - maxHeight, area.y + maxHeight);
    rect.width = clamp(rect.width, 0, maxWidth);
    rect.height = clamp(rect.height, 0, maxHeight);
    return rect;
}

CefSize NativeWindowProcessMessageDelegate::limitPageSize(CefSize size)
{
    const GdkRectangle area = workArea();
    // The rect is placed at the work area's origin, so only the width and height limits matter
    // here.
    const CefRect limited = limitPageRect(CefRect(area.x, area.y, size.width, size.height));
    if (windowManagerRuns())
        return CefSize(limited.width, limited.height);
    // The browser fits the window to the screen itself, as a window manager would.
    return CefSize(std::min(limited.width, area.width), std::min(limited.height, area.height));
}

void NativeWindowProcessMessageDelegate::flushTitle()
{
    // The delayed task still runs after an earlier flush from OnProcessMessageReceived, and then
    // returns here because titlePending_ is false.
    if (!titlePending_)
        return;
    titlePending_ = false;
    // The pending state is reset before the window is called, so the next setTitle posts a fresh
    // delayed task.
    const std::string title = std::move(pendingTitle_);
    pendingTitle_.clear();
    // The window tells the host.
    window_->setTitle(title);
}

bool NativeWindowProcessMessageDelegate::OnProcessMessageReceived(CefRefPtr<ClientHandler> handler,
                                                                  CefRefPtr<CefBrowser> browser,
                                                                  CefProcessId /*source*/,
                                                                  CefRefPtr<CefProcessMessage> message)
{
    // Returning false leaves the message to other delegates.
    if (!message || !window_)
        return false;

    using Self = NativeWindowProcessMessageDelegate;
    struct Call {
        CefRefPtr<ClientHandler> handler;
        CefRefPtr<CefBrowser> browser;
        CefRefPtr<CefProcessMessage> message;
        CefRefPtr<CefListValue> args;
    };
    struct Command {
        const char* name;
        bool (*run)(Self& self, const Call& call);
    };
    // The table is built once. The lambdas capture nothing, so they convert to the plain function
    // pointers in Command. The lookup is a linear scan by exact name.
    static const Command kCommands[] = {
        {"minimize", [](Self& s, const Call&) { return s.handleMinimize(); }},
        {"maximize", [](Self& s, const Call&) { return s.handleMaximize(); }},
        {"fullscreen", [](Self& s, const Call&) { return s.handleFullscreen(); }},
        {"restore", [](Self& s, const Call&) { return s.handleRestore(); }},
        {"bringToFront", [](Self& s, const Call&) { return s.handleBringToFront(); }},
        {"setPosition", [](Self& s, const Call& c) { return s.handleSetPosition(c.browser, c.args); }},
        {"setOuterPosition", [](Self& s, const Call& c) { return s.handleSetOuterPosition(c.browser, c.args); }},
        {"setTitle", [](Self& s, const Call& c) { return s.handleSetTitle(c.browser, c.args); }},
        {"setVisible", [](Self& s, const Call& c) { return s.handleSetVisible(c.browser, c.args); }},
        {"openFolder", [](Self& s, const Call& c) { return s.handleOpenFolder(c.message, c.browser); }},
        {"openFile", [](Self& s, const Call& c) { return s.handleOpenFile(c.message, c.browser); }},
        {"openMultipleFileTypes",
         [](Self& s, const Call& c) {
             return s.showFileDialog(c.message, c.browser, "openMultipleFileTypes", kOpenMultipleMode);
         }},
        {"openFileTypes",
         [](Self& s, const Call& c) { return s.showFileDialog(c.message, c.browser, "openFileTypes", kOpenMode); }},
        {"openIcon", [](Self& s, const Call& c) { return s.handleOpenIcon(c.message, c.browser); }},
        {"saveFile", [](Self& s, const Call& c) { return s.handleSaveFile(c.message, c.browser); }},
        {"saveFileTypes",
         [](Self& s, const Call& c) { return s.showFileDialog(c.message, c.browser, "saveFileTypes", kSaveMode); }},
        {"js-custom-close-set", [](Self& s, const Call& c) { return s.handleCustomCloseSet(c.handler); }},
        {"close", [](Self& s, const Call&) { return s.handleClose(); }},
        {"openDevTools", [](Self& s, const Call& c) { return s.handleOpenDevTools(c.handler, c.browser); }},
        {"closeDevTools", [](Self& s, const Call& c) { return s.handleCloseDevTools(c.handler, c.browser); }},
        {"enable-dragndrop", [](Self& s, const Call&) { return s.handleDragAndDrop(false); }},
        {process_messages::kEnableFileDrops, [](Self& s, const Call&) { return s.handleDragAndDrop(true); }},
        {"alwaysOnTop", [](Self& s, const Call& c) { return s.handleAlwaysOnTop(c.browser, c.args); }},
        {process_messages::kSetDownloadLocation,
         [](Self& s, const Call& c) { return s.handleSetDownloadPath(c.browser, c.args); }},
        {"setZoomLevel", [](Self& s, const Call& c) { return s.handleZoomLevel(c.browser, c.args, false); }},
        {"changeZoomLevel", [](Self& s, const Call& c) { return s.handleZoomLevel(c.browser, c.args, true); }},
        {"testSendOutputToStdErr",
         [](Self&, const Call&) {
             std::cerr << "This is a message to std::err" << std::endl;
             // This is the only entry that reports the message as not handled.
             return false;  // later delegates may want it too
         }},
        {"setResizable", [](Self& s, const Call& c) { return s.handleSetResizable(c.browser, c.args); }},
        {"setMinSize", [](Self& s, const Call& c) { return s.handleSetMinSize(c.browser, c.args); }},
        {"setMaxSize", [](Self& s, const Call& c) { return s.handleSetMaxSize(c.browser, c.args); }},
        {"setActivateAllWindows",
         [](Self& s, const Call& c) { return s.handleSetActivateAllWindows(c.browser, c.args); }},
        {"setWindowAsModal", [](Self& s, const Call& c) { return s.handleSetWindowAsModal(c.browser, c.args); }},
        {"setActivateCurrentWindow",
         [](Self& s, const Call& c) { return s.handleSetActivateCurrentWindow(c.browser, c.args); }},
    };

    const std::string name = message->GetName().ToString();
    for (const Command& command : kCommands) {
        if (name != command.name)
            continue;
        // Commands keep their order: a title waiting for its frame goes first.
        if (name != "setTitle")
            flushTitle();
        Call call{handler, browser, message, message->GetArgumentList()};
        // An absolute zoom makes the steps that wait before it moot.
        window_->setPageCommand(pageRequest(name, call.args), name == "setZoomLevel" ? "changeZoomLevel" : "");
        const bool handled = command.run(*this, call);
        // The tag is cleared after every command, so window calls made outside a page command
        // carry no page request.
        window_->setPageCommand(std::string());
        return handled;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Window state.

bool NativeWindowProcessMessageDelegate::handleMinimize()
{
    NWPM_TRACE();
    window_->minimize();
    return true;
}

bool NativeWindowProcessMessageDelegate::handleMaximize()
{
    NWPM_TRACE();
    window_->maximize();
    return true;
}

bool NativeWindowProcessMessageDelegate::handleFullscreen()
{
    NWPM_TRACE();
    window_->fullscreen();
    return true;
}

bool NativeWindowProcessMessageDelegate::handleRestore()
{
    NWPM_TRACE();
    window_->restore();
    return true;
}

bool NativeWindowProcessMessageDelegate::handleBringToFront()
{
    NWPM_TRACE();
    window_->bringToFront();
    return true;
}

bool NativeWindowProcessMessageDelegate::handleSetPosition(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(
        browser, args, {VTYPE_INT, VTYPE_INT, VTYPE_INT, VTYPE_INT}, kSetPositionWarning,
        [&](CefRefPtr<CefListValue> list) {
            // The clamped rect goes to both the window and the notifier, so the host sees the
            // geometry the window was given.
            const CefRect rect = limitPageRect(rectOf(list));
            window_->setPosition(rect);
            if (scoped_refptr<window_notifier::IVeskarWindowInterface> notifier = window_->getEventNotifier())
                notifier->positionFromJavaScriptEvent(rect);
        });
}

bool NativeWindowProcessMessageDelegate::handleSetOuterPosition(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(
        browser, args, {VTYPE_INT, VTYPE_INT, VTYPE_INT, VTYPE_INT}, kSetOuterPositionWarning,
        [&](CefRefPtr<CefListValue> list) {
            const CefRect rect = limitPageRect(rectOf(list));
            window_->setOuterPosition(rect);
            if (scoped_refptr<window_notifier::IVeskarWindowInterface> notifier = window_->getEventNotifier())
                notifier->outerPositionFromJavaScriptEvent(rect);
        });
}

bool NativeWindowProcessMessageDelegate::handleSetTitle(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(browser, args, {VTYPE_STRING}, kSetTitleWarning, [&](CefRefPtr<CefListValue> list) {
        // A page retitling itself in a loop reaches the host once a frame,
        // with its newest title.
        pendingTitle_ = list->GetString(0).ToString();
        if (titlePending_)
            return;
        titlePending_ = true;
        CefPostDelayedTask(TID_UI, base::Bind(&NativeWindowProcessMessageDelegate::flushTitle, this), kTitleFrameMs);
    });
}

bool NativeWindowProcessMessageDelegate::handleSetVisible(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(browser, args, {VTYPE_BOOL}, kSetVisibleWarning,
                        [&](CefRefPtr<CefListValue> list) { window_->setVisible(list->GetBool(0)); });
}

bool NativeWindowProcessMessageDelegate::handleAlwaysOnTop(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(browser, args, {VTYPE_BOOL}, kAlwaysOnTopWarning,
                        [&](CefRefPtr<CefListValue> list) { window_->setWindowOnTop(list->GetBool(0)); });
}

bool NativeWindowProcessMessageDelegate::handleSetResizable(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(browser, args, {VTYPE_BOOL}, kSetResizableWarning,
                        [&](CefRefPtr<CefListValue> list) { window_->setResizable(list->GetBool(0)); });
}

bool NativeWindowProcessMessageDelegate::handleSetMinSize(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(browser, args, {VTYPE_INT, VTYPE_INT}, kSetMinSizeWarning,
                        [&](CefRefPtr<CefListValue> list) { window_->setMinSize(limitSizeLimit(sizeOf(list))); });
}

bool NativeWindowProcessMessageDelegate::handleSetMaxSize(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(browser, args, {VTYPE_INT, VTYPE_INT}, kSetMaxSizeWarning,
                        [&](CefRefPtr<CefListValue> list) { window_->setMaxSize(limitSizeLimit(sizeOf(list))); });
}

bool NativeWindowProcessMessageDelegate::handleSetActivateAllWindows(CefRefPtr<CefBrowser> browser,
                                                                     CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(browser, args, {VTYPE_BOOL}, kSetActivateAllWindowsWarning,
                        [&](CefRefPtr<CefListValue> list) { window_->requestActivateAllWindows(list->GetBool(0)); });
}

bool NativeWindowProcessMessageDelegate::handleSetWindowAsModal(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(browser, args, {VTYPE_BOOL}, kSetWindowAsModalWarning,
                        [&](CefRefPtr<CefListValue> list) { window_->requestWindowAsModal(list->GetBool(0)); });
}

bool NativeWindowProcessMessageDelegate::handleSetActivateCurrentWindow(CefRefPtr<CefBrowser> browser,
                                                                        CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(browser, args, {VTYPE_BOOL}, kSetActivateCurrentWindowWarning,
                        [&](CefRefPtr<CefListValue> list) { window_->requestActivateWindow(list->GetBool(0)); });
}

bool NativeWindowProcessMessageDelegate::handleZoomLevel(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args,
                                                         bool change)
{
    NWPM_TRACE();
    // Two warnings tell the shapes apart. [] or a non-list argument gets kZoomArgumentsWarning. A
    // list that is not exactly one int, such as [[1.5]] or [[1,2]], gets kZoomValueWarning.
    if (argumentCount(args) != 1 || !hasType(args, 0, VTYPE_LIST)) {
        warnInPage(browser, kZoomArgumentsWarning);
        return true;
    }
    return applyCommand(browser, args, {VTYPE_INT}, kZoomValueWarning, [&](CefRefPtr<CefListValue> list) {
        const int value = list->GetInt(0);
        if (change) {
            // The same int is passed in both cases. change picks changeZoomLevel instead of the
            // absolute setZoomLevel.
            window_->changeZoomLevel(value);
        } else {
            window_->setZoomLevel(value);
        }
    });
}

// ---------------------------------------------------------------------------
// Window and handler settings.

bool NativeWindowProcessMessageDelegate::handleSetDownloadPath(CefRefPtr<CefBrowser> browser,
                                                               CefRefPtr<CefListValue> args)
{
    NWPM_TRACE();
    return applyCommand(browser, args, {VTYPE_STRING}, kSetDownloadPathWarning,
                        [&](CefRefPtr<CefListValue> list) { window_->setDownloadPath(list->GetString(0).ToString()); });
}

bool NativeWindowProcessMessageDelegate::handleCustomCloseSet(CefRefPtr<ClientHandler> handler)
{
    NWPM_TRACE();
    // Without a handler nothing is set, but the command still counts as handled.
    if (handler)
        handler->setCoustomJsClose(true);
    return true;
}

bool NativeWindowProcessMessageDelegate::handleClose()
{
    NWPM_TRACE();
    window_->sendPageCloseRequest();
    return true;
}

bool NativeWindowProcessMessageDelegate::handleOpenDevTools(CefRefPtr<ClientHandler> handler,
                                                            CefRefPtr<CefBrowser> browser)
{
    NWPM_TRACE();
    // DevTools are opened for the sending browser, with point 0,0.
    if (handler)
        handler->ShowDevTools(browser, CefPoint(0, 0));
    return true;
}

bool NativeWindowProcessMessageDelegate::handleCloseDevTools(CefRefPtr<ClientHandler> handler,
                                                             CefRefPtr<CefBrowser> browser)
{
    NWPM_TRACE();
    if (handler)
        handler->CloseDevTools(browser);
    return true;
}

bool NativeWindowProcessMessageDelegate::handleDragAndDrop(bool all)
{
    NWPM_TRACE();
    // "enable-dragndrop" passes false and kEnableFileDrops passes true.
    window_->enableDragDrop(all);
    return true;
}

void NativeWindowProcessMessageDelegate::warnInPage(CefRefPtr<CefBrowser> browser, const std::string& text)
{
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    // Without a browser or main frame, the warning is dropped.
    if (!frame)
        return;
    // The text is placed between single quotes as is, which is why the warning constants above
    // keep out quotes and backslashes. The frame's own URL is given as the script URL.
    frame->ExecuteJavaScript("console.warn('" + text + "');", frame->GetURL(), 0);
}

}  // namespace native_window
