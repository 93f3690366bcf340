// ClientApp, ClientHandler, the main message loop and the temporary X11
// window with the real engine: pages load in a web process that runs
// ClientApp's renderer half.
#include <gdk/gdk.h>

#include "engine_test_support.h"
#include "qxtest/loopback.h"

namespace {

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

// Follows one browser from creation through its first load, its title and a forced close. The
// created record must come on the UI thread. After the close the handler holds no main browser and
// has released its window references. The created list still has one entry, because closing adds
// no creation record.
TEST_F(ClientHandlerEngineTest, LoadTitleAndCloseReachTheNotifier)
{
    // The page is inline as a data URL, so no server or file is involved. Its title is the value
    // the notifier is later waited on for.
    const std::string url = dataUrl(
        "<html><head><title>First page</title></head>"
        "<body>hello</body></html>");
    ASSERT_TRUE(createBrowser(url));
    // CreateBrowser only queues the creation, so the test waits for the notifier's record before
    // looking at the handler's main browser.
    WAIT_FOR(!notifier_->created.empty());
    EXPECT_TRUE(notifier_->createdOnUiThread.front());
    EXPECT_TRUE(handler_->mainBrowser());
    // The stored id must be the engine's own identifier of that same browser.
    EXPECT_EQ(handler_->mainBrowserId(), handler_->mainBrowser()->GetIdentifier());

    // Both a load start and a finished URL must be recorded before the first finished entry is
    // compared with the requested address.
    WAIT_FOR(notifier_->loadStarted >= 1 && !notifier_->finished.empty());
    EXPECT_EQ(notifier_->finished.front(), url);
    // The first host title recorded is expected to be empty. The page's own title arrives
    // separately and is waited for on the next step.
    EXPECT_EQ(notifier_->hostTitles.front(), "");
    WAIT_FOR(notifier_->hasTitle("First page"));
    // By the time the page's title is in, the handler no longer reports a load in progress.
    EXPECT_FALSE(handler_->isLoading());

    // Passing true forces the close, so no before-unload question from the page can hold it up.
    handler_->mainBrowser()->GetHost()->CloseBrowser(true);
    WAIT_FOR(notifier_->closed == 1);
    EXPECT_FALSE(handler_->mainBrowser());
    // The close must also drop the handler's references to its window, not just the browser
    // pointer.
    EXPECT_TRUE(handler_->windowReferencesReleased());
    EXPECT_EQ(notifier_->created.size(), 1u);
}

// Holds no browser, as a notifier that lets its window go.
class ReleaseWatchingNotifier : public window_notifier::IVeskarWindowInterface {
public:
    explicit ReleaseWatchingNotifier(bool* destroyed) : destroyed_(destroyed) {}
    // Raises the caller's flag when the last reference goes, so the test can see the release. The
    // flag must outlive this object, which is why the test declares it outside the scope that owns
    // the notifier.
    ~ReleaseWatchingNotifier() override { *destroyed_ = true; }
    // Counts finished loads only; the URL and the other string are ignored.
    void loadFinishedEvent(std::string, std::string) override { ++finished; }
    void windowClosedEvent() override { ++closed; }
    int finished = 0;
    int closed = 0;

private:
    bool* destroyed_;
    // Gives the class reference counting, so CefRefPtr deletes it, and runs the destructor's flag,
    // when the last reference is dropped.
    IMPLEMENT_REFCOUNTING(ReleaseWatchingNotifier);
};

// A process-message delegate that keeps a reference to the handler while the handler keeps it
// registered. That makes a cycle which only the handler's release on close can break. Its
// destructor raises a flag like the notifier's.
class WindowStandIn : public CEFProcessMessageDelegate {
public:
    explicit WindowStandIn(bool* destroyed) : destroyed_(destroyed) {}
    ~WindowStandIn() override { *destroyed_ = true; }
    bool OnProcessMessageReceived(CefRefPtr<ClientHandler>, CefRefPtr<CefBrowser>, CefProcessId,
                                  CefRefPtr<CefProcessMessage>) override
    {
        return false;
    }
    CefRefPtr<ClientHandler> handler;  // as the window's delegates hold it

private:
    bool* destroyed_;
};

// Checks that a closed browser leaves nothing behind. First the handler drops its registered
// delegate, which breaks the delegate–handler cycle. Then, once the engine lets go of the closed
// browser, the handler and its notifier are freed too.
TEST_F(ClientHandlerEngineTest, ClosedWindowIsReleased)
{
    // Declared outside the inner scope so they can still be read after the objects that set them
    // are gone.
    bool notifierDestroyed = false;
    bool delegateDestroyed = false;
    {
        CefRefPtr<ReleaseWatchingNotifier> notifier = new ReleaseWatchingNotifier(&notifierDestroyed);
        // Built directly rather than through the fixture, so that only the references made in this
        // test can keep the handler alive.
        CefRefPtr<ClientHandler> handler = new ClientHandler(notifier.get());
        {
            // After this block ends, the handler's registration is the only thing that keeps the
            // delegate alive.
            CefRefPtr<WindowStandIn> delegate = new WindowStandIn(&delegateDestroyed);
            delegate->handler = handler;
            handler->RegisterProcessMessageDelegates(delegate.get());
        }

        CefWindowInfo info;
        // The browser needs a parent native window, so it is made a 200×100 child of the temporary
        // X11 window, which lives for the whole test.
        info.SetAsChild(client::TempWindowX11::GetWindowHandle(), CefRect(0, 0, 200, 100));
        CefBrowserSettings settings;
        ASSERT_TRUE(
            CefBrowserHost::CreateBrowser(info, handler.get(), dataUrl("<title>bye</title>"), settings, nullptr));
        // Waits for a finished load so that a main browser exists to be closed.
        WAIT_FOR(notifier->finished >= 1);
        handler->mainBrowser()->GetHost()->CloseBrowser(true);
        // Right after CloseBrowser returns, the delegate is still held: the release happens only
        // when the close completes, which the notifier's close count signals.
        EXPECT_FALSE(delegateDestroyed);
        WAIT_FOR(notifier->closed == 1);
        // The handler let go of the delegate (and with it the window cycle).
        EXPECT_TRUE(delegateDestroyed);
    }
    // Once the engine lets the closed browser go, nothing holds the handler or
    // its notifier any more.
    WAIT_FOR(notifierDestroyed);
}

// A load that cannot connect must end at the client's error page rather than leave the browser on
// the failed address.
TEST_F(ClientHandlerEngineTest, FailedLoadShowsTheErrorPage)
{
    // A loopback port on which nothing listens.
    const int port = qxtest::unusedLoopbackPort();
    // Zero would mean no free loopback port was found, and the test could not promise a refused
    // connection.
    ASSERT_NE(port, 0);
    ASSERT_TRUE(createBrowser("http://127.0.0.1:" + std::to_string(port) + "/"));
    // The error page address carries the error code as its query, starting with a minus sign, for
    // example "?-105&ERR_NAME_NOT_RESOLVED" in the error page test further down.
    const std::string prefix = "error://localhost/errorPage?-";
    // The lambda is called at once on each check. It scans every finished URL, because the failed
    // address itself may be reported as finished before the error page.
    WAIT_FOR([&] {
        for (const auto& url : notifier_->finished) {
            // rfind from position 0 can only match at the start, so this is a starts-with test.
            if (url.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }());
}

TEST_F(ClientHandlerEngineTest, PageSeesTheExtensionFunctionsAndHooks)
{
    // The renderer half registered the page extensions and injected
    // window.reportUserActivity into the context before the page's script.
    const std::string page =
        "<html><head><title>loading</title></head><body><script>"
        "var parts = [typeof cefclient, typeof cefclient.sendMessage,"
        " String(cefclient.handleWindowResized('1,2,3,4,1')),"
        " String(cefclient.handleZoomlevel('100')),"
        " typeof cefclient.setMessageCallback, typeof cefclient.isVisible,"
        " typeof cefclient.isAlwaysOnTop, typeof cefclient.clearFileDialogState,"
        " typeof window.reportUserActivity, typeof cefclient.createChannel,"
        " typeof cefclient.sendData, typeof cefclient.stop];"
        "document.title = parts.join(',');"
        "window.reportUserActivity();"
        "</script></body></html>";
    // The page reports its findings through document.title, the only channel a plain page has back
    // to the notifier.
    ASSERT_TRUE(createBrowser(dataUrl(page)));
    // The channel functions exist only when the browser enabled binary
    // transport for its renderers.
#if QX_TEST_BINARY_TRANSPORT
    const std::string channels = "function,function,function";
#else
    // Without binary transport, createChannel, sendData and stop are all absent from the page.
    const std::string channels = "undefined,undefined,undefined";
#endif
    // The twelve parts are: cefclient is an object; sendMessage is a function; the two handlers
    // return true, which String() turns into "true"; the next five are functions; and the last
    // three depend on the transport. That gives "object,function,true,true," then five "function"
    // entries, then the channel triple.
    const std::string expected = "object,function,true,true,function,function,function,function,function," + channels;
    // Matching the whole title also proves the script ran to the end without throwing.
    WAIT_FOR(notifier_->hasTitle(expected));
    // The page's activity report travelled to the browser process.
    WAIT_FOR(notifier_->activity >= 1);
}

// A second browser on the same handler must not take over as main. It must not produce a second
// creation record, and its load must not count as the window's.
TEST_F(ClientHandlerEngineTest, SecondBrowserOfTheHandlerDoesNotReplaceTheMain)
{
    ASSERT_TRUE(createBrowser(dataUrl("<title>main</title>")));
    // Waits for the main browser and its first load start before opening the second browser, so
    // the main one is clearly the first.
    WAIT_FOR(handler_->mainBrowser() && notifier_->loadStarted >= 1);
    CefRefPtr<CefBrowser> main = handler_->mainBrowser();

    // Like a developer-tools window: another browser with this client.
    ASSERT_TRUE(createBrowser(dataUrl("<title>second</title>")));
    // The second browser's title proves that it loaded, so its load events have already passed
    // through the handler.
    WAIT_FOR(notifier_->hasTitle("second"));
    // IsSame compares the underlying browsers rather than the CefRefPtr wrappers.
    EXPECT_TRUE(handler_->mainBrowser()->IsSame(main));
    EXPECT_EQ(notifier_->created.size(), 1u);
    // Only the main browser's loads are reported as the window's.
    EXPECT_EQ(notifier_->loadStarted, 1);
}

// Opening and closing the developer tools on the main browser must not count as a new window, a
// new load or a window close, and must leave the main browser in place.
TEST_F(ClientHandlerEngineTest, DeveloperToolsLeaveTheMainBrowser)
{
    ASSERT_TRUE(createBrowser(dataUrl("<title>inspected</title>")));
    WAIT_FOR(handler_->mainBrowser() && !notifier_->finished.empty());
    CefRefPtr<CefBrowser> main = handler_->mainBrowser();

    // Opens the tools for the main browser with a default point.
    handler_->ShowDevTools(main, CefPoint());
    // The tools open asynchronously, so the test waits on the host's own report.
    WAIT_FOR(main->GetHost()->HasDevTools());
    EXPECT_TRUE(handler_->mainBrowser()->IsSame(main));
    EXPECT_EQ(notifier_->created.size(), 1u);
    // The tools page's loads are not reported as the window's: the count is still the single start
    // of the inspected page.
    EXPECT_EQ(notifier_->loadStarted, 1);

    handler_->CloseDevTools(main);
    WAIT_FOR(!main->GetHost()->HasDevTools());
    // Closing the tools is not a window close.
    EXPECT_EQ(notifier_->closed, 0);
    EXPECT_TRUE(handler_->mainBrowser()->IsSame(main));
}

// A page's window.open produces a popup that the handler keeps in its popup list, apart from the
// main browser. Closing the popup removes it from the list without closing the window.
TEST_F(ClientHandlerEngineTest, PopupGoesToThePopupListAndClosesAlone)
{
    // Stand-alone mode: pop-ups are allowed.
    const std::string popup = dataUrl("<title>popup</title>");
    // The opener calls window.open while it loads, with another data URL as the target.
    ASSERT_TRUE(createBrowser(dataUrl("<title>opener</title><script>window.open('" + popup + "');</script>")));
    // The notifier records the request first; the popup browser is waited for separately.
    WAIT_FOR(!notifier_->popupRequests.empty());
    WAIT_FOR(!handler_->popupBrowsers().empty());
    EXPECT_TRUE(handler_->popupsEnabled());
    CefRefPtr<CefBrowser> popupBrowser = handler_->popupBrowsers().front();
    EXPECT_TRUE(popupBrowser->IsPopup());
    EXPECT_FALSE(popupBrowser->IsSame(handler_->mainBrowser()));
    // The popup does not add a creation record for the window.
    EXPECT_EQ(notifier_->created.size(), 1u);

    // Forcing the popup's close must leave the window's close count at zero and keep the main
    // browser.
    popupBrowser->GetHost()->CloseBrowser(true);
    WAIT_FOR(handler_->popupBrowsers().empty());
    EXPECT_EQ(notifier_->closed, 0);
    EXPECT_TRUE(handler_->mainBrowser());
}

// Popup sizes the page asks for must be limited before the notifier hears of them. 12,000,000
// pixels is far beyond any screen.
TEST_F(ClientHandlerEngineTest, PopupGeometryIsLimitedLikeThePagesOwnBeforeItIsReported)
{
    GdkRectangle area;
    // The work area of monitor 0 is the reference for the upper bound.
    gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    const std::string popup = dataUrl("<title>popup</title>");
    ASSERT_TRUE(createBrowser(dataUrl("<title>opener</title><script>window.open('" + popup +
                                      "', '', 'left=5,top=6,width=12000000,height=12000000');</script>")));
    WAIT_FOR(!notifier_->popupFeatures.empty());
    const CefPopupFeatures& features = notifier_->popupFeatures.front();
    // Both sides must stay positive after limiting.
    EXPECT_GT(features.width, 0);
    EXPECT_GT(features.height, 0);
    // The bound is loose, four times the work area, so the test does not depend on the exact limit
    // applied.
    EXPECT_LE(features.width, 4 * area.width);
    EXPECT_LE(features.height, 4 * area.height);
    // Closes the popup and waits until it is gone, so nothing is left for the next test.
    WAIT_FOR(!handler_->popupBrowsers().empty());
    handler_->popupBrowsers().front()->GetHost()->CloseBrowser(true);
    WAIT_FOR(handler_->popupBrowsers().empty());
}

// Uses a bare recording client instead of the fixture's handler, to see the raw messages the
// renderer sends for two page functions.
TEST(ClientAppEngine, PageFunctionsSendTheirMessages)
{
    // Supplies the parent window. GetWindowHandle is non-zero only while an instance exists, as
    // the X11 test below checks.
    client::TempWindowX11 temp;
    CefRefPtr<RecordingClient> recorder = new RecordingClient();
    CefWindowInfo info;
    info.SetAsChild(client::TempWindowX11::GetWindowHandle(), CefRect(0, 0, 200, 100));
    CefBrowserSettings settings;
    // The wrapper hands the native function no arguments, so an argument given
    // by the page does not make the call fail. The clear carries the asking
    // document's origin.
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, recorder.get(),
                                              dataUrl("<script>cefclient.clearFileDialogState(1);"
                                                      "window.reportUserActivity('ignored');</script>"),
                                              settings, nullptr));
    // The names carry an argument count after the slash. The clear arrives with one argument, the
    // origin, and the activity report arrives with none, even though the page passed arguments to
    // both.
    WAIT_FOR(recorder->received("Browser.ClearFileDialogState/1") && recorder->received("reportUserActivity/0"));
    recorder->browser->GetHost()->CloseBrowser(true);
    // Waits for the close so the browser does not outlive the temporary window.
    WAIT_FOR(recorder->closed);
}

// Scripts sent from the host come back as a Browser.HandleJSReturn message. The first argument is
// success. The second is the value as JSON text, or an error description. A message without the
// script argument gets a fixed error.
TEST_F(RendererMessagesTest, HostScriptsAnswerWithJsonOrError)
{
    open("<title>js</title>");
    const struct {
        const char* script;
        const char* reply;
    } cases[] = {
        {"1+1", "Browser.HandleJSReturn [true,\"2\"]"},
        {"({a: 1})", "Browser.HandleJSReturn [true,\"{\"a\":1}\"]"},
        {"undefined", "Browser.HandleJSReturn [true,\"\"]"},
    };
    // Each reply is awaited before the next script is sent, so every case can be matched on its
    // own. The streamed script names the failing case.
    for (const auto& c : cases) {
        send(executeJS(c.script));
        ASSERT_TRUE(RunUntil([&] { return recorder_->receivedContent(c.reply); })) << c.script;
    }
    // A message with an empty argument list cannot be evaluated and must get the fixed error text.
    send(CefProcessMessage::Create("ClientRenderer.ExecuteJS"));
    WAIT_FOR(
        recorder_->receivedContent("Browser.HandleJSReturn [false,\"Unexpected argument list when evaluating the "
                                   "JavaScript command.\"]"));

    // A syntax error and a value JSON cannot express both fail with the error.
    recorder_->contents.clear();
    send(executeJS("1 +* 2"));
    send(executeJS("var o = {}; o.self = o; o"));
    // The order of the two replies is not assumed; each one is checked only for its error prefix.
    WAIT_FOR(recorder_->contents.size() >= 2u);
    for (const auto& entry : recorder_->contents)
        EXPECT_EQ(entry.rfind("Browser.HandleJSReturn [false,\"JavaScript error: ", 0), 0u) << entry;

    // A thrown error names its place; a host script has no source to name.
    recorder_->contents.clear();
    // An uncaught throw is reported with its line and column.
    send(executeJS("throw new Error('boom')"));
    WAIT_FOR(!recorder_->contents.empty());
    EXPECT_EQ(
        recorder_->contents.front().rfind("Browser.HandleJSReturn [false,\"JavaScript error: Uncaught Error: boom at "
                                          "line 1 column ",
                                          0),
        0u)
        << recorder_->contents.front();
    // A host script has no source URL, so the " in \"…\"" part naming a source must be absent.
    EXPECT_EQ(recorder_->contents.front().find(" in \""), std::string::npos) << recorder_->contents.front();
}

TEST_F(RendererMessagesTest, SetTitleChangesTheDocumentTitle)
{
    open("<title>before</title>");
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ClientRenderer.SetTitle");
    message->GetArgumentList()->SetString(0, "after");
    // The renderer sets the document title from the string in argument 0.
    send(message);
    WAIT_FOR(recorder_->hasTitle("after"));
}

// A page registers callbacks by message name, and browser messages with that name call them. For
// openFile, the list argument arrives wrapped in an outer array and the integer comes as the third
// parameter, so the title is openFile + [["a","b"]] + 2. A second registration and a non-function
// one do not replace the first.
TEST_F(RendererMessagesTest, PageCallbacksReceiveBrowserMessages)
{
    open(
        "<title>cb</title><script>"
        "cefclient.setMessageCallback('openFile', function(name, result, filter) {"
        "  document.title = name + JSON.stringify(result) + filter; return true; });"
        "cefclient.setMessageCallback('openFile', function() {"
        "  document.title = 'second'; return true; });"
        "cefclient.setMessageCallback('bad', 5);"
        "cefclient.setMessageCallback('veskarHREFClicked', function(name, result, n) {"
        "  document.title = name + JSON.stringify(result) + n; return 'no'; });"
        "</script>");
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("openFile");
    CefRefPtr<CefListValue> paths = CefListValue::Create();
    paths->SetString(0, "a");
    paths->SetString(1, "b");
    reply->GetArgumentList()->SetList(0, paths);
    reply->GetArgumentList()->SetInt(1, 2);
    // The int in slot 1 is what the callback receives as its third parameter.
    send(reply);
    // The first registration stays in force.
    WAIT_FOR(recorder_->hasTitle("openFile[[\"a\",\"b\"]]2"));

    CefRefPtr<CefProcessMessage> link = CefProcessMessage::Create("veskarHREFClicked");
    CefRefPtr<CefListValue> url = CefListValue::Create();
    url->SetString(0, "veskar://x");
    link->GetArgumentList()->SetList(0, url);
    send(link);
    // Without an int argument, the third parameter arrives as 0. The callback's non-boolean return
    // value does not stop the title change.
    WAIT_FOR(recorder_->hasTitle("veskarHREFClicked[[\"veskar://x\"]]0"));
}

// removeMessageCallback returns true when it removes a registration and false when none is left. A
// callback set after a removal takes effect.
TEST_F(RendererMessagesTest, RemovedCallbackIsReplaced)
{
    open(
        "<title>rm</title><script>"
        "cefclient.setMessageCallback('ping', function() { document.title = 'first'; });"
        "var removed = cefclient.removeMessageCallback('ping');"
        "var again = cefclient.removeMessageCallback('ping');"
        "cefclient.setMessageCallback('ping', function() {"
        "  document.title = 'second ' + removed + ' ' + again; });"
        "</script>");
    send(CefProcessMessage::Create("ping"));
    WAIT_FOR(recorder_->hasTitle("second true false"));
}

// Each sendMessage call must reach the browser with its arguments converted. The doubles are
// marked with a d (2.5 becomes d2.500000). Only the list and one string follow the name; the
// trailing 5 is not sent. An undefined list is left out. A non-string name throws "Incorrect
// parameters to sendMessage", while an empty name is expected not to throw, so only one error is
// recorded.
TEST_F(RendererMessagesTest, SendMessageCarriesTheGivenArguments)
{
    open(
        "<title>send</title><script>"
        "cefclient.sendMessage('setTitle', [1, 'x', [true], 2.5, null], 'T', 5);"
        "cefclient.sendMessage('openFile', undefined, 'Open', '/home');"
        "cefclient.sendMessage('close');"
        "var errors = [];"
        "try { cefclient.sendMessage(7); } catch (e) { errors.push(e.message); }"
        "try { cefclient.sendMessage(''); } catch (e) { errors.push('thrown'); }"
        "cefclient.sendMessage('errors', [errors.join('|')]);"
        "</script>");
    // The page sends "errors" last, so the test waits on it before checking the earlier sends.
    WAIT_FOR(recorder_->receivedContent("errors [[\"Incorrect parameters to sendMessage\"]]"));
    EXPECT_TRUE(recorder_->receivedContent("setTitle [[1,\"x\",[true],d2.500000,null],\"T\"]"));
    EXPECT_TRUE(recorder_->receivedContent("openFile [\"Open\",\"/home\"]"));
    EXPECT_TRUE(recorder_->receivedContent("close []"));
}

// The cefclient state getters read a cache that Browser.WindowState messages update. Defaults:
// hidden, not maximized, resizable, no maximum size (Infinity), origin BottomLeft, zoom 100.
TEST_F(RendererMessagesTest, WindowStateFunctionsReadTheCache)
{
    open("<title>state</title>");
    const std::string read =
        "String([cefclient.isVisible(), cefclient.isMaximized(), cefclient.isResizable(),"
        " cefclient.getMaxSize(), cefclient.getMinSize(), cefclient.getPosition(),"
        " cefclient.getOrigin(), cefclient.getZoomLevel(), cefclient.isWindowActivated(),"
        " cefclient.areAllWindowsActive(), cefclient.isWindowModal(),"
        " cefclient.isAlwaysOnTop(), cefclient.isZoomEnabled()].join(';'))";
    send(executeJS(read));
    WAIT_FOR(
        recorder_->receivedContent("Browser.HandleJSReturn [true,\"\"false;false;true;Infinity,Infinity;0,0;"
                                   "0,0,0,0;BottomLeft;100;true;true;false;false;false\"\"]"));

    // Builds one Browser.WindowState message whose arguments are the given values in order.
    auto push = [this](std::vector<CefRefPtr<CefValue>> values) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("Browser.WindowState");
        for (size_t i = 0; i < values.size(); ++i)
            message->GetArgumentList()->SetValue(i, values[i]);
        send(message);
    };
    auto str = [](const char* v) {
        CefRefPtr<CefValue> x = CefValue::Create();
        x->SetString(v);
        return x;
    };
    auto num = [](int v) {
        CefRefPtr<CefValue> x = CefValue::Create();
        x->SetInt(v);
        return x;
    };
    // After both state messages, maximized and visible both read true, so the second state change
    // does not clear the first.
    push({str("windowStateChange"), str("WindowMaximized")});
    push({str("windowStateChange"), str("WindowVisible")});
    // 2147483647 reads back as Infinity, which means no limit, while 800 stays as given.
    push({str("maxSizeChange"), num(800), num(2147483647)});
    // Only three coordinates are given, so the fourth position value stays 0: "10,20,300,0".
    push({str("positionChange"), num(10), num(20), num(300)});
    push({str("originInformation"), str("TopLeft")});
    push({str("zoomLevel"), num(150)});
    send(executeJS(read));
    WAIT_FOR(
        recorder_->receivedContent("Browser.HandleJSReturn [true,\"\"true;true;true;800,Infinity;0,0;"
                                   "10,20,300,0;TopLeft;150;true;true;false;false;false\"\"]"));

    // Each call returns a new array: changing it leaves the cache alone.
    send(executeJS("var p = cefclient.getPosition(); p[0] = 99; cefclient.getPosition()[0]"));
    // If the getter returned the cached array itself, the write above would have changed it to 99.
    WAIT_FOR(recorder_->receivedContent("Browser.HandleJSReturn [true,\"10\"]"));
}

// setFileDialogState checks its arguments, throws the two messages shown for bad ones and sends
// only valid presets. The state argument defaults to 0, as the second expected message shows.
TEST_F(RendererMessagesTest, FileDialogPresetIsCheckedAndSent)
{
    open(
        "<title>preset</title><script>"
        "var errors = [];"
        "function attempt(f) { try { f(); } catch (e) { errors.push(e.message); } }"
        "attempt(function() { cefclient.setFileDialogState(['/tmp/a']); });"
        "attempt(function() { cefclient.setFileDialogState([['/tmp/a', 3]]); });"
        "attempt(function() { cefclient.setFileDialogState([[]], 'x'); });"
        "cefclient.setFileDialogState([['/tmp/a', '/tmp/b']], 2);"
        "cefclient.setFileDialogState([[]]);"
        "cefclient.sendMessage('errors', errors);"
        "</script>");
    // Both a flat array of strings and a path list holding a number give this same first-argument
    // error.
    const std::string e1 =
        "The first argument to setFileDialogState must be an array containing either "
        "an empty array or an array of strings.";
    const std::string e2 = "The second argument to setFileDialogState must be an integer.";
    WAIT_FOR(recorder_->receivedContent("errors [[\"" + e1 + "\",\"" + e1 + "\",\"" + e2 + "\"]]"));
    // Each preset also names the page's origin and document (for the browser
    // process to check).
    auto sent = [this](const std::string& start) {
        for (const std::string& c : recorder_->contents) {
            if (c.rfind(start, 0) == 0)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(sent("Browser.SetFileDialogState [[[\"/tmp/a\",\"/tmp/b\"]],2,\""));
    EXPECT_TRUE(sent("Browser.SetFileDialogState [[[]],0,\""));
    // Two presets plus the "errors" message: the three rejected calls sent nothing.
    EXPECT_EQ(recorder_->messages.size(), 3u);
}

// The error page fills its code and message from the address query. The "+" becomes a space and
// %25 becomes "%". A bad escape such as %zz leaves the message empty, while the code is still
// shown.
TEST_F(RendererMessagesTest, ErrorPageShowsCodeAndMessage)
{
    const struct {
        const char* address;
        const char* shown;
    } cases[] = {
        {"error://localhost/errorPage?-105&ERR_NAME_NOT_RESOLVED", "\"-105|ERR_NAME_NOT_RESOLVED\""},
        {"error://localhost/errorPage?-2&net+error+50%25", "\"-2|net error 50%\""},
        {"error://localhost/errorPage?-1&bad%zzcode", "\"-1|\""},
    };
    open("<title>first</title>");
    for (const auto& c : cases) {
        // Takes the load count before navigating, so the wait below is for this address's own
        // load.
        const int loads = recorder_->loads;
        recorder_->browser->GetMainFrame()->LoadURL(c.address);
        ASSERT_TRUE(RunUntil([&] { return recorder_->loads > loads; })) << c.address;
        // Cleared so that the front entry is the reply to the script sent next.
        recorder_->contents.clear();
        send(
            executeJS("document.getElementById('errorCode').textContent + '|' + "
                      "document.getElementById('errorMessage').textContent"));
        ASSERT_TRUE(RunUntil([&] { return !recorder_->contents.empty(); })) << c.address;
        EXPECT_EQ(recorder_->contents.front(), std::string("Browser.HandleJSReturn [true,\"") + c.shown + "\"]")
            << c.address;
    }
}

// Focus moves a → b → c with time between steps. Only a change between editable and not editable
// is reported, so moving from the first field to the second sends nothing.
TEST_F(RendererMessagesTest, FocusReportsOnlyEditabilityChanges)
{
    open(
        "<title>focus</title><input id=a><input id=b><button id=c>c</button><script>"
        "function step(id, next) { document.getElementById(id).focus();"
        "  setTimeout(next, 100); }"
        "step('a', function() { step('b', function() { step('c', function() {"
        "  cefclient.sendMessage('done'); }); }); });"
        "</script>");
    WAIT_FOR(recorder_->receivedContent("done []"));
    int editable = 0, notEditable = 0;
    for (const auto& entry : recorder_->contents) {
        if (entry == "ClientRenderer.FocusedNodeChanged [true]")
            ++editable;
        if (entry == "ClientRenderer.FocusedNodeChanged [false]")
            ++notEditable;
    }
    // Each of the renderer's two delegates reports each change once; moving
    // between the two fields reports nothing.
    EXPECT_EQ(editable, 2);
    EXPECT_EQ(notEditable, 2);
}

// Calls AppInitialize while the engine is already running; the call must return false.
TEST(ClientAppEngine, AppInitializeReportsAFailedStart)
{
    // The engine is already running: a second start fails and says so, so that
    // the executable can exit with an error instead of running without engine.
    static char arg0[] = "clientapp-gui-test";
    // CefMainArgs keeps the argv pointers, and static storage keeps them valid.
    static char* argv[] = {arg0, nullptr};
    CefMainArgs args(1, argv);
    CefSettings settings;
    // Logging is turned off so the expected failure writes nothing.
    settings.log_severity = LOGSEVERITY_DISABLE;
    EXPECT_FALSE(AppInitialize(args, settings, new ClientApp(), nullptr));
}

// The global command line must carry the shader-cache switch in every build. It carries the
// binary-transport switch only when the test build enables that transport.
TEST(ClientAppEngine, EveryCommandLineGetsTheShaderCacheSwitch)
{
    CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
    ASSERT_TRUE(global);
    EXPECT_TRUE(global->HasSwitch("disable-gpu-shader-disk-cache"));
    EXPECT_EQ(global->HasSwitch("enable-binary-transport"), QX_TEST_BINARY_TRANSPORT != 0);
}

// Closures posted from another thread and then from the UI thread all run on the UI thread, in
// posting order.
TEST(MainMessageLoopEngine, ClosuresRunInPostingOrderOnTheUiThread)
{
    client::MainMessageLoop* loop = client::MainMessageLoop::Get();
    ASSERT_NE(loop, nullptr);
    // The test body itself runs on the loop's thread; the poster thread's answer must be false.
    EXPECT_TRUE(loop->RunsTasksOnCurrentThread());

    std::vector<int> order;
    // Atomic because they are written from the poster thread or from the closures and read here.
    std::atomic<bool> otherThreadAnswer{true};
    std::atomic<bool> allOnUi{true};
    // Posts 0–49 from another thread.
    std::thread poster([&] {
        otherThreadAnswer = loop->RunsTasksOnCurrentThread();
        for (int i = 0; i < 50; ++i)
            loop->PostClosure([&, i] {
                // Any closure that runs off the UI thread clears the flag.
                if (!CefCurrentlyOn(TID_UI))
                    allOnUi = false;
                order.push_back(i);
            });
    });
    // Joining before posting 50–99 makes the whole first batch come earlier in posting order, so
    // the expected order is exactly 0–99.
    poster.join();
    for (int i = 50; i < 100; ++i)
        loop->PostClosure([&, i] { order.push_back(i); });
    WAIT_FOR(order.size() == 100u);
    EXPECT_FALSE(otherThreadAnswer);
    EXPECT_TRUE(allOnUi);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

// Run processes posted closures until one of them calls Quit, and then returns 0. The marker
// closure is posted before the quit, so it must already have run.
TEST(MainMessageLoopEngine, RunReturnsAfterQuit)
{
    client::MainMessageLoop* loop = client::MainMessageLoop::Get();
    ASSERT_NE(loop, nullptr);
    bool ran = false;
    loop->PostClosure([&] { ran = true; });
    loop->PostClosure([loop] { loop->Quit(); });
    EXPECT_EQ(loop->Run(), 0);
    EXPECT_TRUE(ran);
}

// NotifyBrowserCreated called on another thread, here with a null browser, still reaches the
// notifier on the UI thread.
TEST(MainMessageLoopEngine, BrowserCreatedIsDeliveredOnTheUiThread)
{
    CefRefPtr<RecordingNotifier> notifier = new RecordingNotifier();
    CefRefPtr<ClientHandler> handler = new ClientHandler(notifier.get());
    std::thread other([&] { handler->NotifyBrowserCreated(nullptr); });
    other.join();
    WAIT_FOR(notifier->created.size() == 1u);
    EXPECT_TRUE(notifier->createdOnUiThread.front());
    // Releases the handler's window references by hand, since no browser close will do it in this
    // test.
    handler->ReleaseWindowReferences();
}

// The temporary window exists only while a TempWindowX11 lives. It is a hidden 1×1 InputOutput
// child of the root window, not override-redirect, and the static handle is 0 before and after.
TEST(TempWindowX11Engine, HiddenOneByOneWindow)
{
    EXPECT_EQ(client::TempWindowX11::GetWindowHandle(), 0u);
    unsigned long handle = 0;
    {
        client::TempWindowX11 temp;
        handle = client::TempWindowX11::GetWindowHandle();
        ASSERT_NE(handle, 0u);
        // Repeated calls return the same handle while the instance lives.
        EXPECT_EQ(client::TempWindowX11::GetWindowHandle(), handle);

        X11WindowFacts facts;
        // Reads the window's attributes from the X server into facts.
        ASSERT_TRUE(ProbeX11Window(handle, facts));
        EXPECT_EQ(facts.width, 1);
        EXPECT_EQ(facts.height, 1);
        EXPECT_FALSE(facts.mapped);
        EXPECT_FALSE(facts.overrideRedirect);
        EXPECT_TRUE(facts.inputOutput);
        EXPECT_TRUE(facts.childOfRoot);
    }
    EXPECT_EQ(client::TempWindowX11::GetWindowHandle(), 0u);
}

}  // namespace

namespace {

// Runs last: the pump replaces the process's loop while it lives.
TEST(ExternalPumpEngine, RunsTheUiContextUntilQuit)
{
    std::unique_ptr<client::MainMessageLoopExternalPump> pump = client::MainMessageLoopExternalPump::Create();
    // While it exists, the pump is both the external-pump instance and the process's main message
    // loop.
    ASSERT_EQ(client::MainMessageLoopExternalPump::Get(), pump.get());
    ASSERT_EQ(client::MainMessageLoop::Get(), pump.get());

    std::vector<std::string> steps;
    // Work requests from any thread and from CEF only wake the pump.
    std::thread other([&] { pump->PostScheduleWork(0); });
    other.join();
    pump->PostClosure([&] { steps.push_back("first"); });
    pump->PostClosure([&] {
        steps.push_back("quit");
        // Quits through the global accessor, which is the pump at this point.
        client::MainMessageLoop::Get()->Quit();
    });
    EXPECT_EQ(pump->Run(), 0);
    EXPECT_EQ(steps, (std::vector<std::string>{"first", "quit"}));
    // Destroying the pump clears the global instance.
    pump.reset();
    EXPECT_EQ(client::MainMessageLoopExternalPump::Get(), nullptr);
}

}  // namespace
