// The page API's renderer handlers and the renderer's per-browser window
// state, without an engine: argument checks that stop before a page context
// is needed, reserved message names, and ClientApp's dispatch of window-state
// messages for several browsers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_app.h"
#include "fake_browser.h"
#include "client_app_renderer.h"
#include "client_app_window_state.h"
#include "include/cef_browser.h"
#include "names.h"

namespace {

using bwtest::FakeBrowser;

// --- Script files -----------------------------------------------------------

TEST(PageScripts, EachFileIsCompiledInAndAMissingOneIsEmpty)
{
    // Each entry pairs a compiled-in script file with text it must contain. The check is a
    // substring search, so the file may hold anything else around that text.
    const struct {
        const char* file;
        const char* holds;
    } kFiles[] = {
        {"send_message.js", "native function sendMessage();"},
        {"set_message_callback.js", "native function setMessageCallback();"},
        {"remove_message_callback.js", "native function removeMessageCallback();"},
        {"set_file_dialog_state.js", "native function setFileDialogState();"},
        {"clear_file_dialog_state.js", "native function clearFileDialogState();"},
        {"window_state_functions.js", "native function isAlwaysOnTop();"},
        {"create_channel.js", "native function createChannel();"},
        {"send_data.js", "native function sendData();"},
        {"stop.js", "native function stop();"},
        {"user_activity.js", "window.reportUserActivity();"},
    };
    // The file name is streamed after a failed expectation, so a failure names the script that
    // lacks its text.
    for (const auto& f : kFiles)
        EXPECT_NE(client_app_extensions::PageScript(f.file).find(f.holds), std::string::npos) << f.file;
    // A name that is not compiled in yields an empty string, not an error, so callers can test for
    // emptiness.
    EXPECT_EQ(client_app_extensions::PageScript("missing.js"), "");
    // A relative path that would reach the same stop.js through another folder is also empty:
    // lookup is by exact file name, not by resolving paths.
    EXPECT_EQ(client_app_extensions::PageScript("../js/stop.js"), "");
}

// --- Reserved names ---------------------------------------------------------

TEST(ReservedMessageNames, SystemMessagesAreReserved)
{
    // Constants and literal names are mixed so that a constant dropping out of the reserved set
    // fails here. The last three show prefix matching: "Browser." is reserved on its own and with
    // any suffix.
    const char* const names[] = {
        process_messages::kExecuteJS,
        process_messages::kHandleJSReturn,
        process_messages::kSetTitle,
        process_messages::kSetExchangeURI,
        process_messages::kWindowState,
        process_messages::kSetFileDialogState,
        process_messages::kClearFileDialogState,
        process_messages::kFocusedNodeChanged,
        "RemoveCallbacks",
        "veskarHREFClicked",
        "reportUserActivity",
        "cefQueryMsg",
        // The engine layer's own messages.
        "__cef:page-ready",
        "__cef:console",
        "__cef:execute-js",
        // Names the system may add later under its prefixes.
        "Browser.",
        "Browser.SomethingNew",
        "ClientRenderer.Other",
    };
    // The name is streamed on failure because one loop covers many names.
    for (const char* name : names)
        EXPECT_TRUE(process_messages::IsReservedName(name)) << name;
}

// The twin of the test above. A name that only resembles a reserved one stays free: "Browser"
// without the dot, "browser." in lower case, a leading or trailing space, "reportUserActivity2"
// next to the reserved "reportUserActivity", and "cefQuery" next to "cefQueryMsg".
TEST(ReservedMessageNames, WindowCommandsAndPageNamesAreFree)
{
    const char* const names[] = {
        // Every window command a page may send.
        "minimize",
        "maximize",
        "fullscreen",
        "restore",
        "bringToFront",
        "setPosition",
        "setOuterPosition",
        "setTitle",
        "setVisible",
        "openFolder",
        "openFile",
        "openMultipleFileTypes",
        "openFileTypes",
        "openIcon",
        "saveFile",
        "saveFileTypes",
        "js-custom-close-set",
        "close",
        "openDevTools",
        "closeDevTools",
        "enable-dragndrop",
        "enable-dragndrop-all",
        "alwaysOnTop",
        "setDownloadLocation",
        "setZoomLevel",
        "changeZoomLevel",
        "testSendOutputToStdErr",
        "setResizable",
        "setMinSize",
        "setMaxSize",
        "setActivateAllWindows",
        "setWindowAsModal",
        "setActivateCurrentWindow",
        // Names of the page's own choosing; matching is exact and with case,
        // as the browser's dispatch is.
        "ping",
        "Browser",
        "browser.HandleJSReturn",
        "MyBrowser.HandleJSReturn",
        " Browser.WindowState",
        "reportUserActivity2",
        "cefQuery",
        "_cef:x",
        "RemoveCallbacks ",
    };
    for (const char* name : names)
        EXPECT_FALSE(process_messages::IsReservedName(name)) << name;
}

// --- Window-state caches by browser -----------------------------------------

CefRefPtr<CefProcessMessage> stateMessage(const std::string& key, int a, int b = 0)
{
    // Builds a window-state message with the key at index 0 and two ints at 1 and 2. b defaults to
    // 0, so single-value keys such as zoomLevel still carry a third slot.
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kWindowState);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, key);
    args->SetInt(1, a);
    args->SetInt(2, b);
    return message;
}

// Builds a window-state message whose value at index 1 is a string, for keys whose value is a
// word, such as the origin.
CefRefPtr<CefProcessMessage> wordMessage(const std::string& key, const std::string& word)
{
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kWindowState);
    message->GetArgumentList()->SetString(0, key);
    message->GetArgumentList()->SetString(1, word);
    return message;
}

// Two fake browsers with ids 11 and 12 check that one browser's state never leaks into the
// other's.
TEST(ClientAppWindowState, MessagesGoToTheirBrowserAndLeaveWithIt)
{
    CefRefPtr<ClientApp> app = new ClientApp();
    CefRefPtr<FakeBrowser> first = new FakeBrowser(11);
    CefRefPtr<FakeBrowser> second = new FakeBrowser(12);

    // OnProcessMessageReceived returns true for window-state messages, which marks them as
    // handled.
    EXPECT_TRUE(app->OnProcessMessageReceived(first.get(), PID_BROWSER, stateMessage("zoomLevel", 150)));
    EXPECT_TRUE(app->OnProcessMessageReceived(second.get(), PID_BROWSER, wordMessage("originInformation", "TopLeft")));
    // Values a browser was not sent keep their defaults: zoom 100 and origin "BottomLeft". Browser
    // 11 changed only its zoom, and browser 12 only its origin.
    EXPECT_EQ(app->getWindowStateManager(11)->zoomLevel(), 150);
    EXPECT_EQ(app->getWindowStateManager(11)->origin(), "BottomLeft");
    EXPECT_EQ(app->getWindowStateManager(12)->zoomLevel(), 100);
    EXPECT_EQ(app->getWindowStateManager(12)->origin(), "TopLeft");

    // Destroying browser 11 drops its entry. A later lookup for id 11 reads the default zoom 100,
    // not the 150 it was sent, while browser 12 keeps its own "TopLeft".
    app->OnBrowserDestroyed(first.get());
    EXPECT_FALSE(app->getWindowStates()->hasBrowser(11));
    EXPECT_EQ(app->getWindowStateManager(11)->zoomLevel(), 100);
    EXPECT_EQ(app->getWindowStateManager(12)->origin(), "TopLeft");
    // The renderer answers nothing to the browser for these messages.
    EXPECT_EQ(first->sentNames.size() + second->sentNames.size(), 0u);
}

TEST(ClientAppWindowState, MessageWithoutBrowserChangesNothing)
{
    CefRefPtr<ClientApp> app = new ClientApp();
    // With a null browser the message is not handled, and no per-browser entry is created for it.
    EXPECT_FALSE(app->OnProcessMessageReceived(nullptr, PID_BROWSER, stateMessage("zoomLevel", 150)));
    EXPECT_EQ(app->getWindowStates()->browserCount(), 0u);
    // Destroying a null browser must simply return; the test fails only if this call crashes.
    app->OnBrowserDestroyed(nullptr);
}

// --- Handler argument checks that need no page --------------------------------

struct HandlerCase {
    // Printed with each failed expectation to identify the case.
    const char* label;
    CefRefPtr<CefV8Handler> handler;
    // The function name given to Execute. A handler checks it against its own name before it looks
    // at the arguments.
    const char* name;
    std::vector<CefRefPtr<CefV8Value>> arguments;
    // The expected return value of Execute.
    bool handled;
    // The expected exception text; an empty string means no exception is set.
    const char* exception;
};

TEST(PageApiHandlers, MisuseIsReportedWithItsText)
{
    CefRefPtr<ClientApp> app = new ClientApp();
    // Short factories for V8 values, so that each row of the case table fits on a few lines.
    auto str = [](const char* s) { return CefV8Value::CreateString(s); };
    auto num = [](int i) { return CefV8Value::CreateInt(i); };
    auto undef = [] { return CefV8Value::CreateUndefined(); };
    auto null = [] { return CefV8Value::CreateNull(); };
    CefRefPtr<CefV8Handler> send = new SendMessageHandler(app);
    CefRefPtr<CefV8Handler> setCallback = new SetMessageCallbackHandler(app);
    CefRefPtr<CefV8Handler> removeCallback = new RemoveMessageCallbackHandler(app);
    // ReportActivityHandler is built without the app, unlike the other handlers.
    CefRefPtr<CefV8Handler> activity = new ReportActivityHandler();
    CefRefPtr<CefV8Handler> windowState = new WindowStateFunctionHandler(app);

    // A wrong function name always returns false with an "Unexpected call" text. sendMessage
    // argument errors return true with an exception, except an empty name, which returns false.
    // Callback argument errors return false with an exception. An unknown window-state function
    // returns false and sets no exception.
    const std::vector<HandlerCase> cases = {
        {"sendMessage under another name",
         send,
         "send",
         {str("minimize")},
         false,
         "Unexpected call to sendMessage handler."},
        {"sendMessage without arguments", send, "sendMessage", {}, true, "Incorrect parameters to sendMessage"},
        {"sendMessage with undefined name",
         send,
         "sendMessage",
         {undef(), undef(), undef(), undef()},
         true,
         "Incorrect parameters to sendMessage"},
        {"sendMessage with a number", send, "sendMessage", {num(42)}, true, "Incorrect parameters to sendMessage"},
        {"sendMessage with null", send, "sendMessage", {null()}, true, "Incorrect parameters to sendMessage"},
        {"sendMessage with an empty name",
         send,
         "sendMessage",
         {str(""), undef(), undef(), undef()},
         false,
         "No message name provided in sendMessage"},
        {"sendMessage forging a script result",
         send,
         "sendMessage",
         {str("Browser.HandleJSReturn"), undef(), undef(), undef()},
         true,
         "Reserved message name in sendMessage: Browser.HandleJSReturn"},
        {"sendMessage forging a dialog answer",
         send,
         "sendMessage",
         {str("Browser.SetFileDialogState"), undef(), undef(), undef()},
         true,
         "Reserved message name in sendMessage: Browser.SetFileDialogState"},
        {"setMessageCallback under another name",
         setCallback,
         "setCallback",
         {str("x"), undef()},
         false,
         "Unexpected call to setMessageCallback handler."},
        {"setMessageCallback with a number",
         setCallback,
         "setMessageCallback",
         {str("openFile"), num(5)},
         false,
         "Invalid arguments to setMessageCallback handler"},
        {"setMessageCallback with one argument",
         setCallback,
         "setMessageCallback",
         {str("openFile")},
         false,
         "Invalid arguments to setMessageCallback handler"},
        {"setMessageCallback with a number name",
         setCallback,
         "setMessageCallback",
         {num(1), undef()},
         false,
         "Invalid arguments to setMessageCallback handler"},
        {"removeMessageCallback under another name",
         removeCallback,
         "remove",
         {str("x")},
         false,
         "Unexpected call to removeMessageCallback handler."},
        {"removeMessageCallback with a number",
         removeCallback,
         "removeMessageCallback",
         {num(5)},
         false,
         "Invalid arguments to removeMessageCallback handler"},
        {"removeMessageCallback with two names",
         removeCallback,
         "removeMessageCallback",
         {str("a"), str("b")},
         false,
         "Invalid arguments to removeMessageCallback handler"},
        {"removeMessageCallback without name",
         removeCallback,
         "removeMessageCallback",
         {},
         false,
         "Invalid arguments to removeMessageCallback handler"},
        {"reportUserActivity under another name",
         activity,
         "report",
         {},
         false,
         "Unexpected call to report user activity handler."},
        {"window-state function of an unknown name", windowState, "isShaded", {}, false, ""},
    };
    for (const auto& c : cases) {
        CefRefPtr<CefV8Value> retval;
        CefString exception;
        // Execute receives a null object. Every case must stop in the argument checks before any
        // page context would be needed.
        const bool handled = c.handler->Execute(c.name, nullptr, c.arguments, retval, exception);
        EXPECT_EQ(handled, c.handled) << c.label;
        EXPECT_EQ(exception.ToString(), c.exception) << c.label;
        // No case may set a return value, even when it returns true.
        EXPECT_FALSE(retval) << c.label;
    }
}

TEST(PageApiHandlers, WindowStateOutsideAPageReadsTheDefaults)
{
    // No page is calling: the initial values, whatever any browser was sent.
    CefRefPtr<ClientApp> app = new ClientApp();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(5);
    // Browser 5 is sent zoom 150, so a result of 100 proves the handler did not pick up this
    // browser's state when no page is calling.
    app->OnProcessMessageReceived(browser.get(), PID_BROWSER, stateMessage("zoomLevel", 150));
    CefRefPtr<CefV8Handler> handler = new WindowStateFunctionHandler(app);
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    // With no page, the handler still handles the call and returns a value rather than failing.
    ASSERT_TRUE(handler->Execute("getZoomLevel", nullptr, {}, retval, exception));
    ASSERT_TRUE(retval);
    // 100 is the same default zoom that a browser's state reads before any message.
    EXPECT_EQ(retval->GetIntValue(), 100);
    // Reading the default is not an error, so no exception text is set.
    EXPECT_TRUE(exception.empty());
}

}  // namespace
