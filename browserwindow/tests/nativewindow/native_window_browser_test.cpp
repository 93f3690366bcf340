// Native windows with the engine's real browsers: creation, the first load
// start and the replay, zoom, PDF, screenshots of a page and the close paths.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <fstream>
#include <iterator>

#include "app_settings.h"
#include "client_app.h"
#include "include/cef_app.h"
#include "include/cef_engine_layer.h"
#include "include/cef_drag_data.h"
#include "include/cef_request_context.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "names.h"
#include "qxtest/scripted_server.h"
#include "temp_window_x11.h"
// Last: it brings in X11.
#include "native_window_test_support.h"

using namespace nwtest;

namespace {

// The concrete notifier the tests hold through CefRefPtr: it adds only the reference counting to
// WiredNotifierBase.
class WiredNotifier : public WiredNotifierBase {
private:
    IMPLEMENT_REFCOUNTING(WiredNotifier);
};

// The opener's notifier: makes the pop-up's window the way the executable
// does (under the temporary X11 window, then moved into its own window).
class OpenerNotifier : public WiredNotifier {
public:
    // Replaced by the pop-up test with a notifier that also moves the pop-up into its own window.
    // This must happen before the opener's page calls window.open.
    CefRefPtr<WiredNotifier> popupNotifier = new WiredNotifier();
    // Keeps the pop-up's NativeWindow alive after this callback returns. The test drops it after
    // both windows have closed.
    scoped_refptr<NativeWindow> popup;
    // Passed to the pop-up as its opener. It shows up as the ":77:" part of the pop-up's expected
    // "created:" record.
    int openerId = 0;

    // Builds the pop-up's window from the page's window.open features. A missing x or y becomes 0,
    // and a missing width or height becomes 600 or 400. For example,
    // 'left=30,top=40,width=250,height=180' gives the rectangle (30, 40, 250, 180). The browser is
    // then prepared under the temporary X11 window, and windowInfo and client are filled for the
    // engine.
    void createPopUpWindowEvent(const CefString& targetUrl, const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                CefRefPtr<CefClient>& client, CefBrowserSettings& settings) override
    {
        // Id 1050 is the ":1050:" in the record the pop-up test waits for.
        popup = NativeWindow::makeNativeWindow(1050, popupNotifier.get(), "", 0);
        popupNotifier->window = popup.get();
        // The pop-up's rectangle is taken with a bottom-left origin, unlike the fixture's windows,
        // which use TopLeft.
        popup->setOrigin(BottomLeft);
        CefRect rect(features.xSet ? features.x : 0, features.ySet ? features.y : 0,
                     features.widthSet ? features.width : 600, features.heightSet ? features.height : 400);
        // A pop-up opened without a URL loads about:blank instead of an empty URL.
        std::string url = targetUrl.ToString().empty() ? "about:blank" : targetUrl.ToString();
        popup->setPoUpData(url, rect, openerId);
        // Needs a live client::TempWindowX11, which the pop-up test creates before anything opens.
        popup->preparePopUpBrowser(client::TempWindowX11::GetWindowHandle(), windowInfo, client);
        add("popupRequested");
    }

private:
    IMPLEMENT_REFCOUNTING(OpenerNotifier);
};

// Puts the HTML into a data: URL as it is, without escaping, so the tests load pages without a
// server.
std::string dataPage(const std::string& html)
{
    return "data:text/html," + html;
}

// Each test gets a fresh notifier; open() creates the window under test and wires the notifier
// back to it.
class NativeWindowBrowser : public ::testing::Test {
protected:
    void SetUp() override { notifier_ = new WiredNotifier(); }
    // A window still open at the end is closed through the engine, waiting up to 5 s for "closed".
    // The notifier's pointer is cleared before the reference is dropped, and the pending tasks run
    // before NativeWindow::windowUpdatePerformed is called.
    void TearDown() override
    {
        if (window_ && !notifier_->has("closed")) {
            window_->closeBrowser();
            pumpUntil([&] { return notifier_->has("closed"); }, 5000);
        }
        // Without this the notifier would keep a pointer to a window that is released on the next
        // line.
        if (window_)
            notifier_->window = nullptr;
        window_ = nullptr;
        pumpPending();
        NativeWindow::windowUpdatePerformed();
    }

    // Every window gets the next id from the shared counter, so ids do not repeat within the
    // process. The window waits for its changes to be applied, and a failure there is reported but
    // does not stop the test.
    void open(const std::string& url, const CefRect& rect, bool zoom = false)
    {
        window_ = NativeWindow::makeNativeWindow(id_++, notifier_.get(), "", 0);
        notifier_->window = window_.get();
        window_->setOrigin(TopLeft);
        window_->newWindow(url, rect, true, "Standard", "", zoom);
        EXPECT_TRUE(waitForWindowChanges());
    }

    // True once any "loadFinished:" record exists, for whatever URL. It gives up after 15 s by
    // default.
    bool loaded(int timeoutMs = 15000)
    {
        return pumpUntil([&] { return !notifier_->first("loadFinished:").empty(); }, timeoutMs);
    }

    static int id_;
    CefRefPtr<WiredNotifier> notifier_;
    scoped_refptr<NativeWindow> window_;
};
// Starts at 1 and is never reset between tests.
int NativeWindowBrowser::id_ = 1;

TEST_F(NativeWindowBrowser, BrowserLivesInTheWindowAndCommandsWaitForTheLoad)
{
    open(dataPage("<title>start</title><body>hi</body>"), CefRect(40, 40, 400, 300));
    window_->setMinSize(CefSize(200, 150));
    // The minimum size set before the first load is queued rather than applied, which is why the
    // list is not empty.
    EXPECT_FALSE(window_->pendingWindowUpdates().empty());
    ASSERT_TRUE(pumpUntil([&] { return notifier_->has("loadStarted"); }, 15000));
    EXPECT_TRUE(notifier_->has("browserCreated"));
    // Replayed after the window's "show", which takes its turn first.
    EXPECT_TRUE(pumpUntil([&] { return notifier_->has("minSize:200x150"); }));
    ASSERT_TRUE(pumpUntil([&] { return notifier_->has("state:WindowVisible"); }));
    ASSERT_TRUE(window_->GetBrowser());
    CefRefPtr<CefBrowserHost> host = window_->GetBrowser()->GetHost();
    ASSERT_TRUE(host);
    // The view sits inside this window.
    NativeWindowGtk* gtk = static_cast<NativeWindowGtk*>(window_.get());
    // The engine's own GTK widget for the browser. Its top-level must be this window's, not a
    // temporary one.
    GtkWidget* view = CefEngineGetBrowserWidget(window_->GetBrowser());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(gtk_widget_get_toplevel(view), gtk->getToplevel());
}

TEST_F(NativeWindowBrowser, TwoScriptsBeforeTheLoadBothRunInOrder)
{
    open(dataPage("<body>scripts</body>"), CefRect(0, 0, 300, 200));
    // Both scripts are sent before the page has loaded, so the window holds them and must replay
    // them in the order given.
    window_->executeJS("document.title += 'A'");
    window_->executeJS("document.title += 'B'");
    ASSERT_TRUE(pumpUntil([&] { return notifier_->has("pageTitle:AB"); }, 15000))
        << "titles seen: " << notifier_->last("pageTitle:");
    // "BB" would mean the second script ran twice in place of the first.
    EXPECT_FALSE(notifier_->has("pageTitle:BB"));
}

// The host's scripts sent while the first page is still on its way run in that
// page once it is there, not in the frame's initial empty document: there a
// script that opens and writes the document ends the first load for good.
TEST_F(NativeWindowBrowser, ScriptsSentBeforeTheFirstPageRunInThatPage)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // The server answers only when released or stopping, waiting at most 20 s. This keeps the
    // first page on its way while the scripts are sent.
    qxtest::ScriptedServer server([&](const qxtest::ScriptedServer::Request&, qxtest::ScriptedServer::Conn& conn) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait_for(lock, std::chrono::seconds(20), [&] { return release || conn.stopping(); });
        }
        conn.Write(qxtest::ScriptedServer::Response(200, "OK", "text/html", "<title>held</title><body>held</body>"));
    });
    const auto releasePage = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        released.notify_all();
    };
    // Declared after the server, so it is destroyed first: the handler is released before the
    // server shuts down, even when an assertion ends the test early.
    struct Guard {
        std::function<void()> run;
        ~Guard() { run(); }
    } releaseAtEnd{releasePage};
    const std::string url = server.Url("/held");

    open(url, CefRect(0, 0, 300, 200));
    // The browser exists while the page is still held, so the scripts below are sent before the
    // first page.
    ASSERT_TRUE(pumpUntil([&] { return window_->GetBrowser() != nullptr; }, 15000));
    // The first and third scripts report where they ran. The second would end the first load if it
    // ran in the initial empty document.
    const std::vector<std::string> scripts = {
        "document.URL",
        "document.open(); document.write('<title>written</title>'); document.close(); document.URL",
        "[typeof JSON, document.URL]",
    };
    // Five rounds of the three scripts make 15 scripts.
    for (int round = 0; round < 5; ++round)
        for (const std::string& script : scripts)
            window_->executeJS(script);
    // A script straight to the renderer, behind anything the window sent
    // there: once it is answered, a script sent early has run wherever it ran.
    CefRefPtr<CefProcessMessage> marker = CefProcessMessage::Create(process_messages::kExecuteJS);
    // Argument 0 is the code to run. Its answer comes back as "js:ok:" followed by the result in
    // JSON, here the quoted string.
    marker->GetArgumentList()->SetString(0, "'marker'");
    window_->GetBrowser()->SendProcessMessage(PID_RENDERER, marker);
    ASSERT_TRUE(pumpUntil([&] { return notifier_->has("js:ok:\"marker\""); }, 15000));
    // The page is released only after the marker is answered, so every early script has already
    // been dealt with.
    releasePage();

    EXPECT_TRUE(loaded()) << "no load finished; first answer: " << notifier_->first("js:");
    // 5 × 3 + 1 = 16, counting the marker. answers() leaves the marker out, so 15 answers are
    // expected below.
    const size_t expected = 5 * scripts.size() + 1;
    auto answers = [&] {
        std::vector<std::string> out;
        for (const std::string& text : notifier_->texts())
            if (text.rfind("js:", 0) == 0 && text != "js:ok:\"marker\"")
                out.push_back(text);
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return answers().size() >= expected - 1; }, 15000)) << answers().size();
    const std::string quoted = "\"" + url + "\"";
    for (const std::string& answer : answers()) {
        // An answer counts only if it names the held page's URL, as "url" or ["object","url"]. An
        // answer from the initial empty document would name a different URL.
        const bool inThePage = answer == "js:ok:" + quoted || answer == "js:ok:[\"object\"," + quoted + "]";
        EXPECT_TRUE(inThePage) << answer;
        // Stops at the first wrong answer instead of reporting every following one.
        if (!inThePage)
            break;
    }
    // Exactly 15: none lost and none run twice.
    EXPECT_EQ(answers().size(), expected - 1);
    // The first finished load is the held page, not a document written by a script.
    EXPECT_EQ(notifier_->first("loadFinished:"), "loadFinished:" + url);
}

// A script that replaces its own document as it runs (an about:blank
// navigation of the initial empty document commits at once) gets one failed
// answer: its global is gone, and the frame's new one is not where it ran.
TEST_F(NativeWindowBrowser, ScriptThatReplacesItsDocumentGetsOneFailedAnswer)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // The server never writes a response, so the frame keeps its initial empty document while the
    // scripts run.
    qxtest::ScriptedServer server([&](const qxtest::ScriptedServer::Request&, qxtest::ScriptedServer::Conn& conn) {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, std::chrono::seconds(20), [&] { return release || conn.stopping(); });
    });
    struct Guard {
        std::function<void()> run;
        ~Guard() { run(); }
    } releaseAtEnd{[&] {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        released.notify_all();
    }};

    open(server.Url("/held"), CefRect(0, 0, 300, 200));
    ASSERT_TRUE(pumpUntil([&] { return window_->GetBrowser() != nullptr; }, 15000));
    // Straight to the renderer: the window itself holds scripts until the
    // first page has started.
    for (const char* code : {"location.replace('about:blank'); 5", "'after'"}) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kExecuteJS);
        message->GetArgumentList()->SetString(0, code);
        window_->GetBrowser()->SendProcessMessage(PID_RENDERER, message);
    }
    // Both messages went to the renderer in order, so once "after" is answered the first script
    // has had its answer too.
    ASSERT_TRUE(pumpUntil([&] { return notifier_->has("js:ok:\"after\""); }, 15000));
    std::vector<std::string> answers;
    for (const std::string& text : notifier_->texts())
        if (text.rfind("js:", 0) == 0)
            answers.push_back(text);
    // Exactly one answer each. The first is either its value 5 or a failure that says its document
    // was replaced.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0] == "js:ok:5" || answers[0].find("replaced while the script ran") != std::string::npos)
        << answers[0];
}

// A result is serialized as the engine's JSON had it before the page's code
// ran, whatever the page made of its own JSON global.
TEST_F(NativeWindowBrowser, ScriptResultsDoNotDependOnThePagesJson)
{
    // Four ways a page can spoil its JSON global: removing it, replacing stringify, making reading
    // it throw, and redeclaring it as null.
    const char* pages[] = {
        "JSON = undefined;",
        "JSON.stringify = function () { return 'hijacked'; };",
        "Object.defineProperty(window, 'JSON', {get: function () { throw new Error('no JSON'); }});",
        "var JSON = null;",
    };
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        // Without clearing, first("js:") would return the answer from an earlier page.
        notifier_->clear();
        open(dataPage(std::string("<script>") + page + "</script><body>json</body>"), CefRect(0, 0, 300, 200));
        ASSERT_TRUE(loaded());
        // The parentheses make the literal an expression, not a block, so its value is the object.
        window_->executeJS("({a: [1, 'x', null], b: {c: true}})");
        ASSERT_TRUE(pumpUntil([&] { return !notifier_->first("js:").empty(); }, 10000));
        // The compact JSON of the object, as the engine's own serializer writes it.
        EXPECT_EQ(notifier_->first("js:"), "js:ok:{\"a\":[1,\"x\",null],\"b\":{\"c\":true}}");
        // Each window is closed and released before the next round, because open() replaces
        // window_. After the loop window_ is null, so TearDown has nothing to close.
        window_->closeBrowser();
        ASSERT_TRUE(pumpUntil([&] { return notifier_->has("closed"); }, 5000));
        notifier_->window = nullptr;
        window_ = nullptr;
        pumpPending();
    }
}

TEST_F(NativeWindowBrowser, PopUpMovesIntoItsOwnWindowThatIsNotTransient)
{
    // Must outlive the pop-up's preparation, which parents the pop-up under this window's handle.
    client::TempWindowX11 temp;
    CefRefPtr<OpenerNotifier> opener = new OpenerNotifier();
    opener->openerId = 77;
    // The executable posts the pop-up's window once its browser exists.
    struct PopupWiring : public WiredNotifier {
        void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override
        {
            WiredNotifier::OnBrowserCreated(browser);
            if (window && window->isPopUP()) {
                scoped_refptr<NativeWindow> w = window;
                CefPostTask(TID_UI, base::Bind(
                                        [](NativeWindow* pw) {
                                            pw->newWindow(pw->popUpURL(), pw->getPopUpWindowRect(), true, "Standard",
                                                          "", false);
                                        },
                                        w.get()));
            }
        }
        IMPLEMENT_REFCOUNTING(PopupWiring);
    };
    // Set before the opener's page runs window.open, so the pop-up is built with this notifier.
    opener->popupNotifier = new PopupWiring();
    scoped_refptr<NativeWindow> openerWindow = NativeWindow::makeNativeWindow(77, opener.get(), "", 0);
    opener->window = openerWindow.get();
    openerWindow->setOrigin(TopLeft);
    openerWindow->enablePopUpWindow();
    // With these features, createPopUpWindowEvent computes the rectangle (30, 40, 250, 180).
    openerWindow->newWindow(dataPage("<body><script>window.open('about:blank','_blank',"
                                     "'left=30,top=40,width=250,height=180');</script></body>"),
                            CefRect(0, 0, 300, 200), true, "Standard", "", false);
    // The record combines the pop-up's URL, its id 1050 and its opener 77. On failure, the message
    // shows whether the pop-up was ever requested.
    ASSERT_TRUE(
        pumpUntil([&] { return opener->popupNotifier->has("created:about:blank:1050:77:popup:handle"); }, 15000))
        << "pop-up requested: " << opener->has("popupRequested");
    NativeWindowGtk* popup = static_cast<NativeWindowGtk*>(opener->popup.get());
    ASSERT_NE(popup->getToplevel(), nullptr);
    GtkWidget* view = CefEngineGetBrowserWidget(popup->GetBrowser());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(gtk_widget_get_toplevel(view), popup->getToplevel());
    Window transientFor = 0;
    // XGetTransientForHint returns zero when the window has no transient-for hint, which is what
    // this expects.
    EXPECT_FALSE(XGetTransientForHint(xdisplay(), xidOf(popup->getToplevel()), &transientFor));

    popup->closeBrowser();
    openerWindow->closeBrowser();
    // Both close, within 10 s, before their references are broken below.
    EXPECT_TRUE(pumpUntil([&] { return opener->has("closed") && opener->popupNotifier->has("closed"); }, 10000));
    // Pointers are cleared before the pop-up's last reference goes, so no notifier keeps a freed
    // window.
    opener->popupNotifier->window = nullptr;
    opener->window = nullptr;
    opener->popup = nullptr;
}

TEST_F(NativeWindowBrowser, ScriptResultsComeBackToTheNotifier)
{
    open(dataPage("<body>result</body>"), CefRect(0, 0, 300, 200));
    ASSERT_TRUE(loaded());
    // Sent after the load, so it runs at once: its answer is "js:ok:3".
    window_->executeJS("1 + 2");
    ASSERT_TRUE(pumpUntil([&] { return !notifier_->first("js:").empty(); }, 10000));
    EXPECT_EQ(notifier_->first("js:"), "js:ok:3");
}

TEST_F(NativeWindowBrowser, PagesLoadAndScriptsRunWhileAWindowChangeWaits)
{
    open(dataPage("<body>waiting</body>"), CefRect(0, 0, 300, 200));
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(waitForWindowChanges());
    CefRefPtr<WiredNotifier> otherNotifier = new WiredNotifier();
    scoped_refptr<NativeWindow> other = NativeWindow::makeNativeWindow(id_++, otherNotifier.get(), "", 0);
    otherNotifier->window = other.get();
    other->setOrigin(TopLeft);
    // A second window at x = 320, so the two do not overlap.
    other->newWindow(dataPage("<body>other</body>"), CefRect(320, 0, 300, 200), false, "Standard", "", false);
    ASSERT_TRUE(waitForWindowChanges());
    ASSERT_TRUE(pumpUntil([&] { return !otherNotifier->first("loadFinished:").empty(); }, 15000));

    // The clock stands still until the other window has been served, so that
    // this window's change waits all that time.
    SteppedUpdateClock clock;
    // Reported just before the minimize, so the minimize has to wait behind the stopped clock:
    // exactly one update is waiting.
    NativeWindow::windowUpdatePerformed();
    window_->minimize();
    ASSERT_EQ(NativeWindow::waitingWindowUpdates(), 1u);

    otherNotifier->clear();
    other->setURL(dataPage("<title>next</title><body>next page</body>"));
    other->executeJS("6 * 7");
    bool servedWhileWaiting = false;
    // servedWhileWaiting is taken at the moment the load and the script answer are both seen. It
    // is true only if the minimize was still waiting then.
    ASSERT_TRUE(pumpUntil(
        [&] {
            bool served = !otherNotifier->first("loadFinished:").empty() && otherNotifier->has("js:ok:42");
            servedWhileWaiting = served && NativeWindow::waitingWindowUpdates() == 1;
            return served;
        },
        15000));
    EXPECT_TRUE(servedWhileWaiting);
    // Only now does the clock move on and let the minimize through.
    ASSERT_TRUE(clock.runWaitingChanges());

    // Only the other window is closed here; TearDown closes window_.
    other->closeBrowser();
    EXPECT_TRUE(pumpUntil([&] { return otherNotifier->has("closed"); }, 5000));
    otherNotifier->window = nullptr;
}

TEST_F(NativeWindowBrowser, ZoomIsTheEnginesZoom)
{
    // Opened with zoom enabled, which the zoom records depend on.
    open(dataPage("<body>zoom</body>"), CefRect(0, 0, 300, 200), true);
    window_->setZoomLevel(150);  // before the load: remembered
    ASSERT_TRUE(pumpUntil([&] { return notifier_->has("zoom:150"); }, 15000));
    EXPECT_EQ(window_->getZoomLevel(), 150);
    // The window has storage of its own, in a folder only the user may enter.
    CefRefPtr<CefRequestContext> context = window_->GetBrowser()->GetHost()->GetRequestContext();
    ASSERT_TRUE(context);
    // The window's own request context must have a cache path.
    std::string cache = context->GetCachePath().ToString();
    ASSERT_FALSE(cache.empty());
    struct stat st;
    // lstat, so a symbolic link is not followed and fails the directory check. The mode bits must
    // be exactly 0700.
    ASSERT_EQ(lstat(cache.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    window_->setZoomLevel(50);
    // Checked without pumping: once the page has loaded, the change is reported at once.
    EXPECT_TRUE(notifier_->has("zoom:50"));
    EXPECT_EQ(window_->getZoomLevel(), 50);
}

TEST_F(NativeWindowBrowser, PrintToPdfWritesAFile)
{
    // Named after the process id so that parallel runs do not share a file. It is removed first so
    // a stale file cannot pass the test.
    std::string path = "/tmp/nw-browser-test-" + std::to_string(getpid()) + ".pdf";
    std::remove(path.c_str());
    open(dataPage("<body style='background:#fff'>PDF</body>"), CefRect(0, 0, 400, 300));
    window_->printToPDF(path);
    ASSERT_TRUE(pumpUntil([&] { return !notifier_->first("pdf:").empty(); }, 30000));
    EXPECT_EQ(notifier_->first("pdf:"), "pdf:ok");
    std::ifstream in(path, std::ios::binary);
    // The first four bytes of any PDF file are "%PDF".
    std::string head(4, '\0');
    in.read(&head[0], 4);
    EXPECT_EQ(head, "%PDF");
    std::remove(path.c_str());
}

TEST_F(NativeWindowBrowser, ScreenshotShowsThePage)
{
    open(dataPage("<body style='margin:0;background:rgb(10,20,30)'></body>"), CefRect(0, 0, 120, 90));
    ASSERT_TRUE(loaded());
    window_->getScreenshot();
    ASSERT_TRUE(pumpUntil([&] { return !notifier_->first("screenshot:").empty(); }, 10000));
    std::string bytes = notifier_->screenshot();
    // Three bytes per pixel for 120 × 90 pixels: 32400 bytes.
    ASSERT_EQ(bytes.size(), 120u * 90u * 3u);
    // The bytes come as three planes of 10800 each, read here as red, then green, then blue.
    const size_t plane = 120 * 90;
    // 10800 / 2 + 60 = 5460, which is row 45, column 60 of the 120-wide picture.
    size_t i = plane / 2 + 60;  // the middle of the picture
    EXPECT_EQ(bytes[i], 10);
    EXPECT_EQ(bytes[plane + i], 20);
    EXPECT_EQ(bytes[2 * plane + i], 30);
}

TEST_F(NativeWindowBrowser, CloseButtonRunsTheEnginesCloseAndReleasesTheWindow)
{
    open(dataPage("<body>close</body>"), CefRect(0, 0, 200, 200));
    ASSERT_TRUE(loaded());
    NativeWindowGtk* gtk = static_cast<NativeWindowGtk*>(window_.get());
    // Closes as the window manager's close button would, without going through closeBrowser.
    gtk_window_close(GTK_WINDOW(gtk->getToplevel()));
    ASSERT_TRUE(pumpUntil([&] { return notifier_->has("closed"); }, 10000));
    // The toolkit window is destroyed once the engine has closed the browser.
    EXPECT_EQ(gtk->getToplevel(), nullptr);
    notifier_->window = nullptr;
    pumpPending();
    // Calls that waited for the closed window's turn let it go too.
    ASSERT_TRUE(waitForWindowChanges());
    EXPECT_TRUE(window_->HasOneRef());
}

TEST_F(NativeWindowBrowser, HostCloseBeforeAnyLoadStillCloses)
{
    // Closed right after newWindow, before any load has started.
    open(dataPage("<body>never shown</body>"), CefRect(0, 0, 200, 200));
    window_->closeBrowser();
    ASSERT_TRUE(pumpUntil([&] { return notifier_->has("closed"); }, 15000));
    NativeWindowGtk* gtk = static_cast<NativeWindowGtk*>(window_.get());
    EXPECT_EQ(gtk->getToplevel(), nullptr);
}

TEST_F(NativeWindowBrowser, ForcedCloseSkipsUnloadHandlers)
{
    // The page asks to stay on unload; closeBrowser closes anyway, within 10 s.
    open(dataPage("<script>onbeforeunload=function(e){e.preventDefault();return 'stay';}"
                  "</script><body>x</body>"),
         CefRect(0, 0, 200, 200));
    ASSERT_TRUE(loaded());
    window_->closeBrowser();
    ASSERT_TRUE(pumpUntil([&] { return notifier_->has("closed"); }, 10000));
}

// The page's own hook functions are called with the window's events.
TEST_F(NativeWindowBrowser, PageHooksRunInThePage)
{
    // Each hook call is added to the title, which keeps every call so far:
    // two title changes close together may be reported as one.
    open(dataPage("<title>hooks</title><script>"
                  "var calls = [];"
                  "function hook(name) { return function(arg) {"
                  " calls.push(name + ':' + arg); document.title = calls.join('|'); }; }"
                  "cefclient.handleWindowResized = hook('resized');"
                  "cefclient.handleZoomlevel = hook('zoom');"
                  "cefclient.handleWindowVisibility = hook('visibility');"
                  "cefclient.handleDownload = hook('download');"
                  "cefclient.handleFileDragDrop = hook('dropped');"
                  "cefclient.handleWindowClosed = hook('closed');"
                  "</script><body>hooks</body>"),
         CefRect(20, 20, 320, 240), true);
    // The page's hook functions are defined by the time the load finishes.
    ASSERT_TRUE(loaded());
    // The hook calls in the latest title.
    auto calls = [&] {
        std::vector<std::string> out;
        std::string title = notifier_->last("pageTitle:");
        title.erase(0, std::string("pageTitle:").size());
        for (size_t from = 0; from <= title.size();) {
            // find returns npos when no bar is left, which min turns into the end of the title.
            size_t bar = std::min(title.find('|', from), title.size());
            out.push_back(title.substr(from, bar - from));
            from = bar + 1;
        }
        return out;
    };
    auto called = [&](const std::string& prefix) {
        for (const std::string& call : calls())
            if (call.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    };
    // Shown, and the resize that showing brings has settled, so that its calls
    // do not race the steps below.
    ASSERT_TRUE(waitForWindowChanges());
    // Waits until the latest call is a resize ending in ",1". calls() gives at least one entry, so
    // back() is always safe.
    ASSERT_TRUE(pumpUntil([&] {
        std::vector<std::string> all = calls();
        const std::string& t = all.back();
        return t.compare(0, 8, "resized:") == 0 && t.compare(t.size() - 2, 2, ",1") == 0;
    }));
    // A reference of the test's own, so the handler stays usable in the cases below.
    scoped_refptr<ClientHandler> handler = window_->getHandler();
    NativeWindowGtk* gtk = static_cast<NativeWindowGtk*>(window_.get());

    // Each step runs in order and waits up to 10 s for a hook call that starts with its expected
    // text.
    const struct {
        const char* name;
        std::function<void()> act;
        std::string call;  // the beginning of the hook call it leads to
    } cases[] = {
        {"zoom", [&] { window_->setZoomLevel(120); }, "zoom:120"},
        // Up to the settled resize, the last call that a move brings, so that
        // no call of this step comes after the next step's.
        {"resize", [&] { window_->setPosition(CefRect(30, 30, 360, 260)); }, "resized:30,30,360,260,1"},
        {"visibility", [&] { window_->setVisible(false); }, "visibility:WindowHidden"},
        {"download", [&] { handler->updateDownloadState("downloadFinished", "/tmp/a b.txt"); },
         "download:downloadFinished,/tmp/a b.txt"},
        {"drop",
         [&] {
             // Enabled first, so the drag is reported to the page. The path's quote and backslash
             // must reach the hook unchanged.
             handler->setFileDragDropEnabled(true);
             CefRefPtr<CefDragData> data = CefDragData::Create();
             data->AddFile("/tmp/it's \\ here.txt", "it's.txt");
             handler->OnDragEnter(window_->GetBrowser(), data, DRAG_OPERATION_COPY);
         },
         "dropped:/tmp/it's \\ here.txt"},
        {"close",
         [&] {
             // With the custom close set, the close button calls the page's hook instead of
             // closing the window.
             handler->setCoustomJsClose(true);
             gtk_window_close(GTK_WINDOW(gtk->getToplevel()));
         },
         "closed:"},
    };
    for (const auto& c : cases) {
        // Remembers how many records existed, so a failure lists only the records made by this
        // step.
        size_t before = notifier_->texts().size();
        c.act();
        EXPECT_TRUE(pumpUntil([&] { return called(c.call); }, 10000))
            << c.name << ": events since the step began:\n"
            << [&] {
                   std::vector<std::string> all = notifier_->texts();
                   std::string out;
                   // min keeps the start inside the list, even if there are fewer records than
                   // before.
                   for (size_t i = std::min(before, all.size()); i < all.size(); ++i)
                       out += "  " + all[i] + "\n";
                   return out;
               }();
    }
    // The custom close left the window open.
    EXPECT_FALSE(notifier_->has("closed"));
    // The toolkit window still exists after the custom close.
    EXPECT_NE(gtk->getToplevel(), nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    // Runs the tests through runOnOwnDisplay with an EngineEnvironment named after this test
    // binary.
    return runOnOwnDisplay(argc, argv, new EngineEnvironment("native_window_browser_test", true));
}
