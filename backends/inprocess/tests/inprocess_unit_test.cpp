// The in-process back end without an engine: a recording browser window
// stands behind every window (through the manager's application factory), so
// the forwarding, the manager's rules, the engine switches of the
// application and the event handler's answers are checked without a display.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BrowserAppInProcess.h"
#include "EventBinding.h"
#include "InProcessWindowEventHandler.h"
#include "ScriptDeadlines.h"
#include "qxtest/e2e_support.h"
#include "log_capture.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/sinks.h"
#include "client_handler.h"
#include "native_window_gtk.h"
#include "qxtest/latch.h"
#include "qxtest/wait.h"
#include "webwindowManager_inprocess.h"
#include "webwindow_inprocess.h"

namespace {

using qxe2e::LogCapture;
using qxe2e::RecordingHandler;

// Every operation the window forwards, as text.
class RecordingBrowserWindow : public IBrowserWindowInProcess {
public:
    // Each forwarded operation, as text, in the order it arrived. The tests clear it before each
    // case and then compare it with a one-entry vector, so a second forward of one host call would
    // show up as a failure.
    std::vector<std::string> calls;

    void setURL(const std::string& url) override { add("setURL:" + url); }
    void setIcon(const std::string& path) override { add("setIcon:" + path); }
    void setTitle(const std::string& title) override { add("setTitle:" + title); }
    void setZoomLevel(int level) override { add("setZoomLevel:" + std::to_string(level)); }
    // The four integers are joined with commas, so setPosition(1, 2, 3, 4) is recorded as
    // "setPosition:1,2,3,4". A negative size is recorded as given, which the bad-input rows rely
    // on.
    void setPosition(int x, int y, int w, int h) override { add("setPosition:" + join({x, y, w, h})); }
    void getPosition() override { add("getPosition"); }
    void getOuterPosition() override { add("getOuterPosition"); }
    void minimize() override { add("minimize"); }
    void maximize() override { add("maximize"); }
    void fullscreen() override { add("fullscreen"); }
    void bringToFront(unsigned long value) override { add("bringToFront:" + std::to_string(value)); }
    void restore() override { add("restore"); }
    // Booleans are recorded as "1" or "0", so the window's show() appears as "setVisible:1" and
    // hide() as "setVisible:0".
    void setVisible(bool visible) override { add(std::string("setVisible:") + (visible ? "1" : "0")); }
    void close() override { add("close"); }
    void executeJS(std::string script) override { add("executeJS:" + script); }
    void stopDownload() override { add("stopDownload"); }
    void setDownloadLocation(std::string path) override { add("setDownloadLocation:" + path); }
    void setMaxSize(int w, int h) override { add("setMaxSize:" + join({w, h})); }
    void setMinSize(int w, int h) override { add("setMinSize:" + join({w, h})); }
    void setResizable(bool value) override { add(std::string("setResizable:") + (value ? "1" : "0")); }
    void enableDND(bool value) override { add(std::string("enableDND:") + (value ? "1" : "0")); }
    void enablePopUpWindow() override { add("enablePopUpWindow"); }
    void setAlwaysOnTop(bool value) override { add(std::string("setAlwaysOnTop:") + (value ? "1" : "0")); }
    void printToPDF(const std::string& path) override { add("printToPDF:" + path); }

private:
    // Appends to calls in call order. The tests read calls only after the forwarding call has
    // returned on the same thread.
    void add(std::string text) { calls.push_back(std::move(text)); }
    // Joins the values with commas and puts no comma before the first one. {800, 600} gives
    // "800,600", and an empty vector gives "".
    static std::string join(std::vector<int> values)
    {
        std::string out;
        for (std::size_t i = 0; i < values.size(); ++i)
            out += (i ? "," : "") + std::to_string(values[i]);
        return out;
    }
    // The engine's reference-counting macro lets CefRefPtr own the recorder. The recorder returned
    // to the window and the copy kept in g_requests share it, so a test can still read calls
    // through its own pointer.
    IMPLEMENT_REFCOUNTING(RecordingBrowserWindow);
};

// What the application was made with and asked for.
struct Creation {
    // The aggregate order is startupOptions, locale, proxyServer, debugPort, disableGpu. The
    // factory's brace list pushes options, locale, proxy, port, gpu in that same order.
    std::string startupOptions, locale, proxyServer;
    int debugPort = -1;
    bool disableGpu = true;
};
// One entry per createBrowserWindow call. It keeps the recorder that stands behind that window, so
// a test can see what reached it.
struct WindowRequest {
    webwindow_inprocess* owner = nullptr;
    std::string url, windowType, cachePath;
    webwindow_defs::_WindowPosition position;
    bool zoomEnabled = false;
    CefRefPtr<RecordingBrowserWindow> window;
};

// Grows by one on every factory call, including the calls that return no application. The first
// test counts these entries to prove that the factory is asked again after an empty result and
// never again after a real one.
std::vector<Creation> g_creations;
// The tests take back() right after making a window. They rely on the newest entry being the
// request of the window they just made.
std::vector<WindowRequest> g_requests;
// While true, the factory still records its call in g_creations but returns no application.
bool g_factoryGivesNone = false;

// A real application whose browser-window factory returns recorders instead of engine windows.
// Everything else, including the command-line switches, is inherited.
class RecordingApp : public BrowserAppInProcess {
public:
    using BrowserAppInProcess::BrowserAppInProcess;
    CefRefPtr<IBrowserWindowInProcess> createBrowserWindow(webwindow_inprocess* owner, std::string url,
                                                           webwindow_defs::_WindowPosition position,
                                                           std::string windowType, std::string cachePath,
                                                           bool zoomEnabled) override
    {
        // The parameters arrive as owner, url, position, windowType, cachePath, zoomEnabled. The
        // braces reorder them to match WindowRequest's field order: owner, url, windowType,
        // cachePath, position, zoomEnabled, then the recorder.
        WindowRequest r{owner, url, windowType, cachePath, position, zoomEnabled, new RecordingBrowserWindow()};
        // The stored copy and the returned pointer share one recorder, so the test and the window
        // see the same calls.
        g_requests.push_back(r);
        return r.window;
    }
};

// Installed before any window exists: the first window makes the one
// application of this test program.
class FactoryEnvironment : public ::testing::Environment {
public:
    // As a global environment this runs before any test body. The manager therefore has its
    // factory before the first window asks it for the program's application.
    void SetUp() override
    {
        webwindowManager_inprocess::Instance()->setAppFactory([](std::string options, std::string locale, int port,
                                                                 bool gpu,
                                                                 std::string proxy) -> CefRefPtr<BrowserAppInProcess> {
            // Recorded before the empty-result check, so a try that gives nothing still counts.
            g_creations.push_back({options, locale, proxy, port, gpu});
            if (g_factoryGivesNone)
                return nullptr;
            return new RecordingApp(options, locale, port, gpu, proxy);
        });
    }
};
// gtest owns the environment once it is added. The unused variable only forces the registration
// during static initialisation.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FactoryEnvironment);

// The short constructor form: position {1, 2, 3, 4}, whose third value the first test reads back
// as the width; the BottomLeft origin; the "Dialog" type; the given certificates; the cache path
// "/tmp/cache"; and zoom enabled.
webwindow_inprocess* shortForm(RecordingHandler& handler, std::vector<std::string> certificates = {})
{
    return new webwindow_inprocess(handler, "file:///short.html", {1, 2, 3, 4}, webwindow_defs::BottomLeft, "Dialog",
                                   std::move(certificates), "/tmp/cache", true);
}

// The long form carries a locale, a debug port, a proxy and credentials. The first test shows none
// of them reach the application, because an earlier window already made it.
webwindow_inprocess* fullForm(RecordingHandler& handler, const std::string& locale, int port)
{
    return new webwindow_inprocess(handler, "file:///full.html", locale, port, {5, 6, 7, 8}, "Standard", {}, true,
                                   webwindow_defs::TopLeft, "proxy:8080", "user:pw", "", false);
}

// The order matters: the first test makes the program's one application.
TEST(InProcessManager, TheFirstWindowFixesTheApplicationAndAnEmptyFactoryResultIsTriedAgain)
{
    // One manager for the whole program. Its application and proxy credentials carry over from
    // test to test, which is why this test has to run first.
    auto* manager = webwindowManager_inprocess::Instance();
    // Before any application exists, the manager reports port 0.
    EXPECT_EQ(manager->getDebugPort(), 0) << "no application yet";
    // Both settings are given before any application exists, so these are the values the
    // application is made with.
    manager->setStartupOptions("--remote-debugging-port=9333");
    manager->setProxyCredentials("me:secret");

    // A factory that gives nothing leaves a window that drives nothing.
    g_factoryGivesNone = true;
    RecordingHandler handler;
    // Made while the factory gives nothing, so this window never gets a browser window.
    std::unique_ptr<webwindow_inprocess> empty(shortForm(handler));
    EXPECT_FALSE(empty->hasBrowserWindow());
    empty->show();
    empty->close();
    // setIcon answers 1 here exactly as it does for a window that has a browser window, so its
    // result does not tell the two cases apart.
    EXPECT_EQ(empty->setIcon("/x.png"), 1);
    // The empty result was not kept, which is why the next window asks the factory again.
    EXPECT_FALSE(manager->browserApp());

    // From here on, the factory makes real applications.
    g_factoryGivesNone = false;
    // This window triggers the second factory call. The fullForm window after it must not trigger
    // a third.
    std::unique_ptr<webwindow_inprocess> first(shortForm(handler));
    std::unique_ptr<webwindow_inprocess> second(fullForm(handler, "de_DE", 4321));
    // Two entries: the empty try and the one real application. The second window's locale and port
    // therefore never reach a factory call.
    ASSERT_EQ(g_creations.size(), 2u) << "tried again after the empty result, then never again";
    // The application's arguments come from the short-form window, which passes no locale, port or
    // proxy, together with the options set on the manager at the start of this test.
    const Creation& made = g_creations.back();
    EXPECT_EQ(made.startupOptions, "--remote-debugging-port=9333");
    EXPECT_EQ(made.locale, "");
    EXPECT_EQ(made.debugPort, 0);
    EXPECT_FALSE(made.disableGpu);
    EXPECT_EQ(made.proxyServer, "");
    // "de_DE" from fullForm did not replace the locale the application was made with.
    EXPECT_EQ(manager->browserApp()->getLocale(), "") << "the second window's locale changes nothing";

    // Settings given after the application exists are ignored.
    manager->setStartupOptions("--other");
    // The application already exists, so neither this call nor the setStartupOptions call before
    // it changes anything. The two checks below read back the first values.
    manager->setProxyCredentials("other:pw");
    EXPECT_EQ(manager->getProxyCredentials(), "me:secret");
    EXPECT_EQ(manager->browserApp()->getStartupOptions(), "--remote-debugging-port=9333");

    // The two newest requests belong to first and second, in that order, so the short form's
    // request sits at size - 2.
    ASSERT_GE(g_requests.size(), 2u);
    const WindowRequest& shortRequest = g_requests[g_requests.size() - 2];
    EXPECT_EQ(shortRequest.owner, first.get());
    EXPECT_EQ(shortRequest.url, "file:///short.html");
    EXPECT_EQ(shortRequest.windowType, "Dialog");
    EXPECT_EQ(shortRequest.cachePath, "/tmp/cache");
    // Width 3 is the third value of the short form's {1, 2, 3, 4}.
    EXPECT_EQ(shortRequest.position.width, 3);
    EXPECT_TRUE(shortRequest.zoomEnabled);
    // The origin stays on the window itself; WindowRequest has no field that carries it.
    EXPECT_EQ(first->origin(), webwindow_defs::BottomLeft);
    EXPECT_EQ(g_requests.back().owner, second.get());
    // fullForm passes zoom disabled, so this confirms the flag travels per window rather than per
    // application.
    EXPECT_FALSE(g_requests.back().zoomEnabled);
}

TEST(InProcessWindow, EveryOperationReachesTheBrowserWindowWithItsArguments)
{
    // A fresh short-form window, which gets its own recorder as the newest request.
    RecordingHandler handler;
    std::unique_ptr<webwindow_inprocess> window(shortForm(handler));
    ASSERT_FALSE(g_requests.empty());
    CefRefPtr<RecordingBrowserWindow> browser = g_requests.back().window;

    // One row per host operation, giving the single text expected at the recorder. A row with
    // nullptr expects that nothing reaches the browser window.
    const struct {
        std::function<void(webwindow_inprocess&)> call;
        const char* expected;  // nullptr: nothing reaches the browser window
    } kCases[] = {
        {[](auto& w) { w.setURL(std::string("http://a/")); }, "setURL:http://a/"},
        {[](auto& w) { w.setURL(std::u16string(u"http://\u00e9/")); }, "setURL:http://\xc3\xa9/"},
        {[](auto& w) { w.setZoomLevel(3); }, "setZoomLevel:3"},
        {[](auto& w) { EXPECT_EQ(w.setIcon(std::string("/i.png")), 1); }, "setIcon:/i.png"},
        {[](auto& w) { EXPECT_EQ(w.setIcon(std::u16string(u"/\u00e9.png")), 1); }, "setIcon:/\xc3\xa9.png"},
        {[](auto& w) { EXPECT_EQ(w.setIcon(std::u16string()), 1); }, "setIcon:"},
        {[](auto& w) {
             // A lone UTF-16 high surrogate cannot be encoded as UTF-8. The forwarded path carries
             // U+FFFD (bytes EF BF BD) in its place, while the é in the rows above arrives as its
             // UTF-8 bytes C3 A9.
             EXPECT_EQ(w.setIcon(std::u16string(u"/a\xd800"
                                                u"b.png")),
                       1);
         },
         "setIcon:/a\xef\xbf\xbd"
         "b.png"},
        {[](auto& w) { w.setTitle("T"); }, "setTitle:T"},
        {[](auto& w) { w.setPosition(1, 2, 3, 4); }, "setPosition:1,2,3,4"},
        {[](auto& w) { w.setOuterPosition(1, 2, 3, 4); }, nullptr},
        {[](auto& w) { w.minimize(); }, "minimize"},
        {[](auto& w) { w.maximize(); }, "maximize"},
        {[](auto& w) { w.fullscreen(); }, "fullscreen"},
        {[](auto& w) { w.bringToFront(77); }, "bringToFront:77"},
        {[](auto& w) { w.restore(); }, "restore"},
        {[](auto& w) { w.show(); }, "setVisible:1"},
        {[](auto& w) { w.hide(); }, "setVisible:0"},
        {[](auto& w) { w.executeJS("1+1"); }, "executeJS:1+1"},
        {[](auto& w) { w.stopDownload(); }, "stopDownload"},
        {[](auto& w) { w.setDownloadLocation("/dl"); }, "setDownloadLocation:/dl"},
        {[](auto& w) { w.setMaxSize(800, 600); }, "setMaxSize:800,600"},
        {[](auto& w) { w.setMinSize(80, 60); }, "setMinSize:80,60"},
        {[](auto& w) { w.setResizable(false); }, "setResizable:0"},
        {[](auto& w) { w.enableDND(true); }, "enableDND:1"},
        {[](auto& w) { w.enablePopUpWindow(); }, "enablePopUpWindow"},
        {[](auto& w) { w.setAlwaysOnTop(true); }, "setAlwaysOnTop:1"},
        {[](auto& w) { w.printToPDF("/out.pdf"); }, "printToPDF:/out.pdf"},
        {[](auto& w) { w.getPosition(); }, "getPosition"},
        {[](auto& w) { w.getOuterPosition(); }, "getOuterPosition"},
        {[](auto& w) { w.getScreenshot(); }, nullptr},
        {[](auto& w) { w.setAllWindowsActivated(true); }, nullptr},
        {[](auto& w) { w.setWindowAsModal(true); }, nullptr},
        {[](auto& w) { w.setActivateWindow(false); }, nullptr},
        {[](auto& w) { w.close(); }, "close"},
    };
    // The recorder is cleared before each row, so each comparison sees only that row's forwards.
    for (const auto& c : kCases) {
        browser->calls.clear();
        c.call(*window);
        // For a nullptr row, the streamed front() is evaluated only when the check fails, and at
        // that point calls is non-empty, so the element is always there to read.
        if (c.expected)
            EXPECT_EQ(browser->calls, std::vector<std::string>{c.expected});
        else
            EXPECT_TRUE(browser->calls.empty()) << browser->calls.front();
    }
    // The activation echo is the only handler call of all these operations.
    EXPECT_EQ(handler.texts(), std::vector<std::string>{"onWindowFlagChanged(isWindowActive,0)"});
    // A do-nothing activation handler, used only to see whether the window keeps it.
    struct Activation : webwindow_util::IWindowActivationHandler {
        void requestActivateWindow(bool) override {}
    };
    // After being set, the handler reads back as empty, so the window does not store it.
    window->setWindowActivationHandler(std::make_shared<Activation>());
    // An empty result here is what the window answers after a handler was set.
    EXPECT_FALSE(window->getWindowActivationHandler());
}

// A window attached by an id under which no pop-up waits.
TEST(InProcessWindow, AWindowWithoutABrowserWindowDoesNothing)
{
    LogCapture log;
    RecordingHandler handler;
    // The attaching constructor form. The window takes the given id even though the attach found
    // nothing.
    webwindow_inprocess window(handler, 4711);  // no pop-up with this id
    EXPECT_FALSE(window.hasBrowserWindow());
    EXPECT_EQ(window.windowId(), 4711);
    // show, getPosition and close do not reach the host handler. show and close each leave a log
    // line instead; the script gets its answer.
    window.show();
    window.executeJS("1");
    window.getPosition();
    window.close();
    // setIcon still answers 1 without a browser window.
    EXPECT_EQ(window.setIcon(std::string("/i.png")), 1);
    // The script is the one request that still gets its answer.
    EXPECT_EQ(handler.texts(),
              std::vector<std::string>{"onJavaScriptReturn(1,The window has no browser to run the script)"});
    // Exactly one line each, which also shows that each of these calls logged once and not twice.
    EXPECT_EQ(log.count("show: the window has no browser window"), 1u);
    EXPECT_EQ(log.count("close: the window has no browser window"), 1u);
}

// Host calls with input the browser cannot use as given: each row's call
// leaves one log line that names the call and says why (and, where the call
// still has an effect, that effect).
TEST(InProcessWindow, BadInputIsAnsweredInTheLog)
{
    // Captures the log lines written from here on. Each row below looks only at the lines its own
    // call added.
    LogCapture log;
    RecordingHandler handler;
    std::unique_ptr<webwindow_inprocess> window(shortForm(handler));
    // The short-form window's recorder, cleared before each row so that what still reaches the
    // browser can be compared.
    CefRefPtr<RecordingBrowserWindow> browser = g_requests.back().window;
    // Attached to an id with no waiting pop-up, so its executeJS meets the no-browser path.
    webwindow_inprocess attached(handler, 4712);  // no pop-up with this id
    // Saved so the end of the test can show that the late setProxyCredentials row changed nothing.
    const std::string credentials = webwindowManager_inprocess::Instance()->getProxyCredentials();

    // call names the row in the trace; logged is the prefix the new log line must start with;
    // reaches is the one forward still expected at the recorder, or nullptr for none.
    const struct {
        const char* call;
        std::function<void()> run;
        std::string logged;   // the new line starts with this text
        const char* reaches;  // what still reaches the browser window, or nullptr
    } kRows[] = {
        {"unknown origin",
         [&] {
             // 7 lies outside the origins 0 to 2. The window is still made, and the log says the
             // browser measures from the top-left corner. "window 0" is the id these created
             // windows carry in the log, while the attached ones are logged under their given id.
             std::unique_ptr<webwindow_inprocess> w(
                 new webwindow_inprocess(handler, "file:///o.html", {0, 0, 10, 10},
                                         static_cast<webwindow_defs::_WindowOrigin>(7), "Standard", {}, "", false));
         },
         "newWindow for window 0: the origin 7 is not 0, 1 or 2; the browser counts from the top-left corner", nullptr},
        {"negative creation size",
         [&] {
             // Only the width is negative. The log reports the size as given and says the browser
             // uses 0.
             std::unique_ptr<webwindow_inprocess> w(new webwindow_inprocess(
                 handler, "file:///s.html", {0, 0, -5, 10}, webwindow_defs::TopLeft, "Standard", {}, "", false));
         },
         "newWindow for window 0: the size -5 x 10 is negative; the browser uses 0", nullptr},
        {"setPosition negative", [&] { window->setPosition(1, 2, -3, 4); },
         "setPosition for window 0: the size -3 x 4 is negative", "setPosition:1,2,-3,4"},
        {"setMaxSize negative", [&] { window->setMaxSize(-1, -1); },
         "setMaxSize for window 0: the size -1 x -1 is negative", "setMaxSize:-1,-1"},
        {"setMinSize negative", [&] { window->setMinSize(0, -2); },
         "setMinSize for window 0: the size 0 x -2 is negative", "setMinSize:0,-2"},
        {"setIcon empty", [&] { EXPECT_EQ(window->setIcon(std::string()), 1); },
         "setIcon for window 0: the path is empty", "setIcon:"},
        {"setIcon missing", [&] { EXPECT_EQ(window->setIcon(std::string("/no/such/icon.png")), 1); },
         "setIcon for window 0: no file \"/no/such/icon.png\" exists", "setIcon:/no/such/icon.png"},
        {"getScreenshot", [&] { window->getScreenshot(); }, "getScreenshot for window 0: ", nullptr},
        {"setOuterPosition", [&] { window->setOuterPosition(1, 2, 3, 4); }, "setOuterPosition for window 0: ", nullptr},
        {"setAllWindowsActivated", [&] { window->setAllWindowsActivated(true); },
         "setAllWindowsActivated for window 0: ", nullptr},
        {"setWindowAsModal", [&] { window->setWindowAsModal(true); }, "setWindowAsModal for window 0: ", nullptr},
        {"attach unknown id", [&] { webwindow_inprocess w(handler, 4713); },
         "attach for window 4713: no pop-up window waits under this id", nullptr},
        {"executeJS without browser", [&] { attached.executeJS("1"); }, "executeJS: the window has no browser window",
         nullptr},
        {"setStartupOptions late", [] { webwindowManager_inprocess::Instance()->setStartupOptions("--late"); },
         "setStartupOptions ignored: the in-process browser exists", nullptr},
        {"setProxyCredentials late", [] { webwindowManager_inprocess::Instance()->setProxyCredentials("u:p"); },
         "setProxyCredentials ignored: the in-process browser exists", nullptr},
    };
    // The rows share one window and one log capture, so each row records its starting log size and
    // clears the recorder first.
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.call);
        // Only lines at or after this index belong to the current row.
        const std::size_t from = log.lines().size();
        browser->calls.clear();
        row.run();
        const auto lines = log.lines();
        bool found = false;
        // compare(0, n, prefix) == 0 means the line starts with the prefix. A shorter line
        // compares unequal, so it never matches by accident.
        for (std::size_t i = from; i < lines.size(); ++i)
            found = found || lines[i].compare(0, row.logged.size(), row.logged) == 0;
        // At least one new line has to match. Other lines logged by the same call do not fail the
        // row.
        EXPECT_TRUE(found) << "no log line starting with: " << row.logged;
        // For the negative-size and icon rows, the value still reaches the browser as given; the
        // log line only reports it.
        if (row.reaches)
            EXPECT_EQ(browser->calls, std::vector<std::string>{row.reaches});
        else
            EXPECT_TRUE(browser->calls.empty());
    }
    // The script without a browser still got its one answer.
    EXPECT_EQ(handler.count("onJavaScriptReturn(1,The window has no browser to run the script)"), 1u);
    // The late setProxyCredentials("u:p") row did not replace the credentials held before the rows
    // ran.
    EXPECT_EQ(webwindowManager_inprocess::Instance()->getProxyCredentials(), credentials);
}

// Certificates given to any window go into one list held by the manager.
TEST(InProcessManager, CertificatesAreKeptOnceWithoutLineFeeds)
{
    auto* manager = webwindowManager_inprocess::Instance();
    // No window has given this certificate yet.
    EXPECT_FALSE(manager->isAllowedCertificate("CERT-A"));
    RecordingHandler handler;
    // "CE\nRT-A\n" is kept as "CERT-A": every line feed is removed, including the ones inside the
    // text.
    std::unique_ptr<webwindow_inprocess> a(shortForm(handler, {"CE\nRT-A\n"}));
    std::unique_ptr<webwindow_inprocess> b(shortForm(handler, {"CERT-A", "CERT-B"}));
    EXPECT_TRUE(manager->isAllowedCertificate("CERT-A"));
    // The query loses its line feeds too, so "\nCERT-A" matches.
    EXPECT_TRUE(manager->isAllowedCertificate("\nCERT-A"));
    EXPECT_TRUE(manager->isAllowedCertificate("CERT-B"));
    // Only line feeds are removed; a carriage return keeps the query from matching.
    EXPECT_FALSE(manager->isAllowedCertificate("CERT-A\r")) << "carriage returns count";
    // The lookup is whole-string, so the prefix "CERT" does not match.
    EXPECT_FALSE(manager->isAllowedCertificate("CERT"));
    // The handler is made for window a, yet it accepts CERT-B, which only window b gave. So the
    // handler asks the shared list and not a list of its own window.
    InProcessWindowEventHandler events(a.get());
    EXPECT_TRUE(events.isCertificateAllowed("CERT-B"));
    EXPECT_FALSE(events.isCertificateAllowed("CERT-C"));
}

// The switches the engine's application appends, as the command line lists them.
std::vector<std::string> switchesFor(const std::string& options, bool disableGpu, int port,
                                     CefRefPtr<BrowserAppInProcess>* appOut = nullptr)
{
    CefRefPtr<BrowserAppInProcess> app(new RecordingApp(options, "fr", port, disableGpu, ""));
    CefRefPtr<BrowserAppInProcess::ClientAppInProcess> client(new BrowserAppInProcess::ClientAppInProcess(app));
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    // The command line needs at least the program name in argv[0]. The loop at the end skips it.
    const char* argv[] = {"prog"};
    commandLine->InitFromArgv(1, argv);
    // The first argument is the process type. An empty value stands for the browser process here.
    client->OnBeforeCommandLineProcessing(CefString(), commandLine);
    std::vector<CefString> args;
    commandLine->GetArgv(args);
    std::vector<std::string> out;
    // Starts at 1 to leave out "prog".
    for (std::size_t i = 1; i < args.size(); ++i)
        out.push_back(args[i].ToString());
    if (appOut)
        *appOut = app;
    return out;
}

TEST(ClientAppInProcess, SwitchTableWithoutStartupOptions)
{
    // The command line lists a switch with an empty value without "=".
    const std::vector<std::string> common{"--browser-in-process", "--locale=fr", "--cache-path"};
    // The switches that follow the GPU ones when no startup options are given, in the order the
    // command line lists them.
    const std::vector<std::string> tail{
        "--proxy-bypass-list=<local>",    "--custom-close-listener-enable=1",      "--remote-debugging-port=0",
        "--log-severity=disable",         "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
        "--disable-gpu-shader-disk-cache"};
    // Without the GPU flag set, the list is common followed directly by tail.
    std::vector<std::string> withoutGpu = common;
    withoutGpu.insert(withoutGpu.end(), tail.begin(), tail.end());
    EXPECT_EQ(switchesFor("", false, 0), withoutGpu);

    std::vector<std::string> withGpu = common;
    withGpu.push_back("--disable-accelerated-2d-canvas");
    withGpu.push_back("--disable-gpu-compositing");
    withGpu.insert(withGpu.end(), tail.begin(), tail.end());
    // tail has 7 entries and the port switch is its third, so it sits 5 entries from the end: 7 -
    // 2 = 5. That entry takes the value -7 from the call below.
    withGpu[withGpu.size() - 5] = "--remote-debugging-port=-7";
    // With the GPU flag set, two GPU switches come right after "--cache-path". The negative port
    // passes through unchanged.
    EXPECT_EQ(switchesFor("", true, -7), withGpu);
}

TEST(ClientAppInProcess, StartupOptionsAreSplitAndBadTokensSkipped)
{
    // Each row pairs an options string with the switches expected after "--browser-in-process".
    // When options are given, none of the table switches from the test above are added.
    const struct {
        const char* options;
        std::vector<std::string> switches;
    } kCases[] = {
        {" --a  b --c=d --e=f=g", {"--a", "--c=d", "--e=f"}},
        {"--x=-5\t--y", {"--x=5\t--y"}},  // a tab belongs to the token; values lose their dashes too
        {"--x=--5", {"--x=5"}},
        // Bad tokens: only dashes, an empty name, two "=" in a row, a
        // trailing first "=", value parts that are only dashes, the two
        // recorded switches without a value.
        {"- -- ---=x --=x --a==b --a= --a=-- --remote-debugging-port --cache-path --ok", {"--ok"}},
        {"--a=b=", {"--a=b"}},
    };
    // One capture covers all five rows, so the count below is their total. The nine bad tokens of
    // the fourth row account for all nine lines. The word "b", the third part of "--e=f=g" and the
    // trailing "=" of "--a=b=" are therefore dropped without a line.
    LogCapture log;
    for (const auto& c : kCases) {
        std::vector<std::string> expected{"--browser-in-process"};
        expected.insert(expected.end(), c.switches.begin(), c.switches.end());
        // The GPU flag is set and the port is 0, yet no table switch appears: given options
        // replace the table entirely.
        EXPECT_EQ(switchesFor(c.options, true, 0), expected) << c.options;
    }
    EXPECT_EQ(log.count("Skipping the startup option"), 9u) << "one line per bad token";
}

TEST(ClientAppInProcess, PortAndCachePathAreRecordedFromTheOptions)
{
    // Receives the application made inside switchesFor, so its recorded values can be read.
    CefRefPtr<BrowserAppInProcess> app;
    EXPECT_EQ(
        switchesFor("--remote-debugging-port=9222 --cache-path=/tmp/x", false, 1, &app),
        (std::vector<std::string>{"--browser-in-process", "--remote-debugging-port=9222", "--cache-path=/tmp/x"}));
    // The port is read from the options' own switch, not from the port argument 1.
    EXPECT_EQ(app->getDebugPort(), 9222);
    EXPECT_EQ(app->getCachePath(), "/tmp/x");

    // "12ab" gives 12, since parsing stops at the first non-digit. The cache path is taken from a
    // switch whose name merely contains "cache-path".
    switchesFor("--remote-debugging-port=12ab --my-cache-path-x=/c", false, 1, &app);
    EXPECT_EQ(app->getDebugPort(), 12) << "strtol rules";
    EXPECT_EQ(app->getCachePath(), "/c") << "any switch that contains the name";
    // The value overflows long as well, and the recorded port is clamped to the largest int.
    switchesFor("--remote-debugging-port=99999999999999999999", false, 1, &app);
    EXPECT_EQ(app->getDebugPort(), 2147483647) << "kept to the int range";
}

TEST(ClientAppInProcess, SwitchParts)
{
    using C = BrowserAppInProcess::ClientAppInProcess;
    // Parts are split at "=" after the leading dashes. Index 0 is the name and each later index is
    // the next value part.
    EXPECT_EQ(C::getSwitchPart("--a=b=c", 0), "a");
    EXPECT_EQ(C::getSwitchPart("--a=b=c", 1), "b");
    EXPECT_EQ(C::getSwitchPart("--a=b=c", 2), "c");
    // An index past the last part gives an empty string, as does the negative index below.
    EXPECT_EQ(C::getSwitchPart("--a=b=c", 3), "");
    EXPECT_EQ(C::getSwitchPart("--a=", 1), "") << "a trailing = adds no part";
    EXPECT_EQ(C::getSwitchPart("--a", -1), "");
}

// A real native window of the library (no toolkit window is made) whose
// native title is recorded.
class TitleWindow : public NativeWindowGtk {
public:
    // A native window of the library, bound to the given notifier. It records titles instead of
    // showing them.
    explicit TitleWindow(scoped_refptr<window_notifier::IVeskarWindowInterface> notifier)
        : NativeWindowGtk(9, notifier, std::string(), 0)
    {}
    // Each title the window would set on the platform window is recorded, in order.
    void setTitlePerPlatform(std::string title) override { titles.push_back(title); }
    // What the toolkit window's end would do: the window and its client
    // handler let go of each other.
    void letGo()
    {
        // The window and its client handler release their references to each other, then the
        // window does its after-close release, as it would when its toolkit window ends.
        if (scoped_refptr<ClientHandler> handler = getHandler())
            handler->ReleaseWindowReferences();
        releaseAfterClose();
    }
    // The titles recorded since the last clear.
    std::vector<std::string> titles;
};

TEST(InProcessEventHandler, EventsReachTheHostHandlerAsTheyShould)
{
    // Two handlers: one for the window the notifier serves, and one for the opener window used at
    // the end of the test.
    RecordingHandler handler;
    RecordingHandler opener;
    std::unique_ptr<webwindow_inprocess> window(shortForm(handler));
    std::unique_ptr<webwindow_inprocess> openerWindow(shortForm(opener));
    // No host is given, so events that need a running browser take their no-browser path.
    CefRefPtr<InProcessWindowEventHandler> events(new InProcessWindowEventHandler(window.get()));

    // One row per event and the single host call it must cause. nullptr means the event reaches
    // the host handler not at all.
    const struct {
        std::function<void(InProcessWindowEventHandler&)> event;
        const char* expected;  // nullptr: no host call
    } kCases[] = {
        {[](auto& e) { e.windowStateEvent("WindowHidden"); }, "onWindowPropertyChanged(WindowState,WindowHidden)"},
        {[](auto& e) { e.windowStateEvent("WindowMaximized"); },
         "onWindowPropertyChanged(WindowState,WindowMaximized)"},
        {[](auto& e) { e.getPositionEvent(1, 2, 3, 4); }, "onPositionReceived(1,2,3,4)"},
        {[](auto& e) { e.getOuterPositionEvent(1, 2, 3, 4); }, "onOuterPositionReceived(1,2,3,4)"},
        {[](auto& e) { e.windowPositionEvent(1, 2, 3, 4, true); }, "onPositionChanged(1,2,3,4,1)"},
        {[](auto& e) { e.windowOuterPositionEvent(1, 2, 3, 4, false); }, "onOuterPositionChanged(1,2,3,4,0)"},
        {[](auto& e) { e.windowClosingEvent(); }, "onWindowClosing()"},
        {[](auto& e) { e.downloadEvent("downloadStarting", "/f"); }, "onDownloadEvent(downloadStarting,/f)"},
        {[](auto& e) { e.downloadLocationEvent("/dir"); }, "onDownloadEvent(downloadLocationUpdated,/dir)"},
        {[](auto& e) { e.loadFinishedEvent("title", "http://u/"); }, "onLoadFinished()"},
        {[](auto& e) { e.loadStartedEvent(); }, nullptr},
        {[](auto& e) { e.renderProcessTerminatedEvent(3); }, "onRenderProcessExit()"},
        {[](auto& e) { e.focusEvent(false); }, "onFocusChanged(0)"},
        {[](auto& e) { e.jsResultsEvent(true, "err"); }, "onJavaScriptReturn(1,err)"},
        {[](auto& e) { e.titleUpdatedEvent("T"); }, "onTitleUpdated(T)"},
        {[](auto& e) { e.screenshotEvent("", 5, 6); }, "onScreenshot(5x6)"},
        {[](auto& e) { e.pdfPrintFinishedEvent(true); }, "onPdfPrintFinished(1)"},
        {[](auto& e) { e.windowCreatedEvent("http://p/", 12, 99, true, 5); }, "onWindowCreated(http://p/,12,1,5)"},
        {[](auto& e) { e.zoomLevelEvent(2); }, "onZoomLevelChanged(2)"},
        {[](auto& e) { e.userActivityEvent(); }, "onUserActivity()"},
        {[](auto& e) { e.positionFromJavaScriptEvent(CefRect(1, 2, 3, 4)); }, nullptr},
        {[](auto& e) { e.droppedFilesEvent({"/a"}); }, nullptr},
        {[](auto& e) { e.alwaysOnTopEvent(true); }, nullptr},
        {[](auto& e) { e.resizableEvent(true); }, nullptr},
        {[](auto& e) { e.minSizeEvent(1, 2); }, nullptr},
        {[](auto& e) { e.maxSizeEvent(1, 2); }, nullptr},
        {[](auto& e) { e.activateWindowEvent(true); }, nullptr},
        {[](auto& e) { e.allWindowsActivatedEvent(true); }, nullptr},
        {[](auto& e) { e.windowModalEvent(true); }, nullptr},
        {[](auto& e) { e.setTitleOnWindow("a", "b"); }, nullptr},  // no native window: nothing
        {[](auto& e) { e.OnBrowserCreated(nullptr); }, nullptr},
    };
    // Each row compares only the calls it added, counted from before.
    for (const auto& c : kCases) {
        const std::size_t before = handler.size();
        c.event(*events);
        if (c.expected) {
            // Exactly one call per event, and the text comparison after it reads that call.
            ASSERT_EQ(handler.size(), before + 1) << c.expected;
            EXPECT_EQ(handler.at(before).text, c.expected);
        } else {
            // The streamed at(before) is evaluated only on failure, when a call at that index
            // exists.
            EXPECT_EQ(handler.size(), before) << handler.at(before).text;
        }
    }
    // Without a browser, the notifier reports an empty user and an empty password.
    EXPECT_EQ(events->getProxyCredentials(), (std::pair<std::string, std::string>()));
    CefRefPtr<CefClient> client;
    CefWindowInfo info;
    CefBrowserSettings settings;
    // Asks for a pop-up's client while no browser runs.
    events->createPopUpWindowEvent("http://p/", CefPopupFeatures(), info, client, settings);
    EXPECT_FALSE(client) << "without a running browser the library's client is left alone";

    // A pop-up's creation goes to its opener's handler, not to its own.
    CefRefPtr<InProcessWindowEventHandler> popUp(new InProcessWindowEventHandler(window.get()));
    popUp->setOpener(
        CefRefPtr<InProcessWindowEventHandler>(new InProcessWindowEventHandler(openerWindow.get()))->binding());
    const std::size_t before = handler.size();
    // The notifier's own window handler must see nothing.
    popUp->windowCreatedEvent("http://p/", 13, 1, true, 0);
    EXPECT_EQ(handler.size(), before);
    // A zero wait is enough: the call arrived on the opener's handler before windowCreatedEvent
    // returned.
    EXPECT_GE(opener.waitFor("onWindowCreated(http://p/,13,1,0)", 0, std::chrono::milliseconds(0)), 0) << opener.dump();
}

// A running browser's deadlines for the scripts and PDFs of the windows,
// without a browser (the PDFs' bound is short; started by the test that needs it).
struct DeadlineHost : InProcessWindowEventHandler::Host {
    // Refuses every pop-up and ignores window closes. The notifier uses it only for its deadline
    // lists.
    bool preparePopUp(InProcessWindowEventHandler&, const CefString&, const CefPopupFeatures&, CefWindowInfo&,
                      CefRefPtr<CefClient>&) override
    {
        return false;
    }
    void windowClosed(InProcessWindowEventHandler&) override {}
    // Both lists live in this host and are handed to the notifier by pointer, so the host must
    // outlive the notifiers made with it.
    ScriptDeadlines* scripts() override { return &scriptDeadlines; }
    ScriptDeadlines* pdfs() override { return &pdfDeadlines; }
    // Declared before both lists, so it is already initialised when they take it in their
    // constructors.
    std::atomic<bool> ended{false};
    // The scripts' bound is 60000 and is never started in the script test, so no script runs out
    // of time there.
    ScriptDeadlines scriptDeadlines{60000, ended};
    // The PDFs' bound is 200. Only the PDF test starts this list, and it closes the list at its
    // end.
    ScriptDeadlines pdfDeadlines{200, ended, true};
};

// The recorded calls that start with `prefix`.
std::vector<std::string> callsOf(const RecordingHandler& handler, const std::string& prefix)
{
    // Keeps the recorded texts that start with the prefix, in their recorded order.
    std::vector<std::string> out;
    for (const auto& text : handler.texts())
        if (text.rfind(prefix, 0) == 0)
            out.push_back(text);
    return out;
}

// Each script gets exactly one answer: one the back end gave as failed (the
// page process ended, the window closed) is not given again by a late answer
// of the page, and that late answer is never taken for the next script.
TEST(InProcessEventHandler, EachScriptGetsOneAnswerAndALateAnswerIsDropped)
{
    // Stack-owned host, declared first so that it outlives the notifier that points to it.
    DeadlineHost host;
    RecordingHandler handler;
    std::unique_ptr<webwindow_inprocess> window(shortForm(handler));
    CefRefPtr<InProcessWindowEventHandler> events(new InProcessWindowEventHandler(window.get(), &host));
    // The answers recorded so far, in order. The list at the end is read after every step below.
    const auto answers = [&] { return callsOf(handler, "onJavaScriptReturn("); };

    // Two scripts are sent. The first gets the page's answer "first".
    ASSERT_TRUE(events->scriptSent());
    ASSERT_TRUE(events->scriptSent());
    events->jsResultsEvent(false, "first");
    // The page's process ends while the second script waits, so the second script gets the failed
    // answer. The host also hears onRenderProcessExit, exactly once.
    events->renderProcessTerminatedEvent(3);
    // This late answer belongs to the second script, which was already answered, so it is dropped
    // and produces no fourth entry.
    events->jsResultsEvent(false, "late");  // the ended page's answer to the second
    // With no page, the script is refused and answered at once with kPageGoneFailure. That is the
    // third entry.
    EXPECT_FALSE(events->scriptSent()) << "no page runs it until a new page loads";
    // Marks a new page for window id 0, so scripts are accepted again.
    host.scriptDeadlines.loadStarted(0);  // a new page of the window (id 0 here)
    ASSERT_TRUE(events->scriptSent());
    events->jsResultsEvent(false, "third");
    ASSERT_TRUE(events->scriptSent());
    // The window closes while the fourth script waits, giving its "closed before the script
    // returned" answer. The late answer after it is dropped.
    events->windowClosedEvent();
    events->jsResultsEvent(false, "late");
    // After the close, a script is refused and answered at once with "closed before the script was
    // run". That makes six answers for six scripts.
    EXPECT_FALSE(events->scriptSent()) << "answered at once";
    EXPECT_EQ(answers(), (std::vector<std::string>{
                             "onJavaScriptReturn(0,first)",
                             "onJavaScriptReturn(1,The page's process ended before the script returned)",
                             std::string("onJavaScriptReturn(1,") + kPageGoneFailure + ")",
                             "onJavaScriptReturn(0,third)",
                             "onJavaScriptReturn(1,The window was closed before the script returned)",
                             "onJavaScriptReturn(1,The window was closed before the script was run)",
                         }));
    EXPECT_EQ(handler.count("onRenderProcessExit()"), 1u);
}

// Each PDF gets exactly one answer: one answered as failed at its bound is
// not answered again by the engine's late word, and that word is never taken
// for the next PDF, which gets its own.
TEST(InProcessEventHandler, EachPdfGetsOneAnswerAndALateAnswerIsDropped)
{
    DeadlineHost host;
    std::atomic<std::size_t> expired{0};
    // The first argument is null, and the callback adds up how many PDFs ran past the 200 bound.
    host.pdfDeadlines.start(nullptr, [&](int, std::size_t count) { expired += count; });
    RecordingHandler handler;
    std::unique_ptr<webwindow_inprocess> window(shortForm(handler));
    CefRefPtr<InProcessWindowEventHandler> events(new InProcessWindowEventHandler(window.get(), &host));
    const auto answers = [&] { return callsOf(handler, "onPdfPrintFinished("); };

    ASSERT_TRUE(events->pdfSent());
    // The first PDF runs past its bound on the deadlines list's own thread.
    ASSERT_TRUE(qxtest::waitUntil([&] { return expired == 1; }));
    // Answers that PDF as failed: the first "(0)".
    events->failPdf();                    // what the browser does at the bound
    // The engine's late word for the first PDF is dropped and not given to the second.
    events->pdfPrintFinishedEvent(true);  // the engine's late word: dropped
    ASSERT_TRUE(events->pdfSent());
    // The second PDF's own success: "(1)".
    events->pdfPrintFinishedEvent(true);  // this one's own
    ASSERT_TRUE(events->pdfSent());
    // The close answers the third PDF as failed. The word after the close is dropped.
    events->windowClosedEvent();
    events->pdfPrintFinishedEvent(true);
    // After the close, a PDF is refused and answered at once: the fourth "(0)".
    EXPECT_FALSE(events->pdfSent()) << "answered at once";
    EXPECT_EQ(answers(), (std::vector<std::string>{"onPdfPrintFinished(0)", "onPdfPrintFinished(1)",
                                                   "onPdfPrintFinished(0)", "onPdfPrintFinished(0)"}));
    // Closed before the host, and with it the list and its flag, leaves scope.
    host.pdfDeadlines.close();
}

TEST(InProcessEventHandler, TheChosenTitleReachesTheNativeWindow)
{
    RecordingHandler handler;
    std::unique_ptr<webwindow_inprocess> window(shortForm(handler));
    CefRefPtr<InProcessWindowEventHandler> events(new InProcessWindowEventHandler(window.get()));
    // The native window gets the notifier as its window interface, and the notifier gets the
    // window below, so each points to the other.
    CefRefPtr<TitleWindow> native(new TitleWindow(events.get()));
    events->setNativeWindow(native.get());
    // Each row gives the page's title, the host's title and the title that must reach the native
    // window.
    const struct {
        const char *page, *host, *shown;
    } kCases[] = {
        {"A", "", "A"}, {"A", "B", "B"}, {"A", "NoTitle", ""}, {"NoTitle", "", ""}, {"NoTitle", "B", "B"},
    };
    for (const auto& c : kCases) {
        native->titles.clear();
        // A non-empty host title wins. An empty host title leaves the page title. "NoTitle" from
        // either side shows an empty title, unless a host title other than "NoTitle" is given.
        events->setTitleOnWindow(c.page, c.host);
        EXPECT_EQ(native->titles, std::vector<std::string>{c.shown}) << c.page << " / " << c.host;
    }
    // Not a pop-up: nothing is posted (there is no loop to post to either).
    events->OnBrowserCreated(nullptr);
    events->windowClosedEvent();
    // The close released the notifier's pointer to the native window.
    EXPECT_FALSE(events->nativeWindow()) << "a closed window's notifier lets its native window go";
    // Releases the window's side of the pair, as its toolkit window's end would.
    native->letGo();
    // Titles go to the native window only, never to the host handler.
    EXPECT_EQ(handler.size(), 0u);
}

// A host handler that throws must not take the UI thread down: the failure
// is logged and the next event is delivered.
TEST(InProcessEventHandler, AThrowingHostHandlerIsLoggedAndTheNextEventArrives)
{
    // Every other call is recorded as usual; only onLoadFinished throws.
    struct Throwing : RecordingHandler {
        void onLoadFinished() override { throw std::runtime_error("host failure"); }
    } handler;
    LogCapture log;
    std::unique_ptr<webwindow_inprocess> window(shortForm(handler));
    CefRefPtr<InProcessWindowEventHandler> events(new InProcessWindowEventHandler(window.get()));
    // The throw is caught and logged, and the load event leaves no recorded call.
    events->loadFinishedEvent("t", "u");
    // Delivered normally after the failure, so it is the only text recorded.
    events->focusEvent(true);
    EXPECT_EQ(handler.texts(), std::vector<std::string>{"onFocusChanged(1)"});
    EXPECT_EQ(log.count("The onLoadFinished handler failed: host failure"), 1u);
}

// A window that goes away while its events are delivered: from inside its
// own callback it does not wait for itself, from another thread it waits for
// the running delivery, and afterwards nothing reaches it.
TEST(InProcessEventHandler, ADetachedWindowGetsNoFurtherEvents)
{
    RecordingHandler handler;
    std::unique_ptr<webwindow_inprocess> window(shortForm(handler));
    // A binding of the window outside any notifier, so deliver, detach and bind can be driven
    // directly.
    auto binding = std::make_shared<EventBinding>(window.get());

    // From inside the callback.
    bool delivered = binding->deliver("test", [&](webwindow_util::IEventHandler&) { binding->detach(window.get()); });
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(binding->bound());
    // Once detached, deliver returns false and does not run the callback.
    EXPECT_FALSE(binding->deliver("test", [](webwindow_util::IEventHandler& h) { h.onLoadFinished(); }));

    // From another thread while a delivery runs: the detach begins (it unbinds
    // first) and then waits until the callback has returned.
    binding->bind(window.get());
    // inCallback shows the delivery has begun; release lets it return.
    qxtest::Latch inCallback, release;
    std::atomic<bool> detached{false};
    // Blocks inside the callback until released. A detach that returned while the callback was
    // still running would set detached too early and fail the inner check.
    std::thread deliverer([&] {
        binding->deliver("test", [&](webwindow_util::IEventHandler&) {
            inCallback.open();
            EXPECT_TRUE(release.wait());
            EXPECT_FALSE(detached) << "the detach returned while the window's callback still ran";
        });
    });
    EXPECT_TRUE(inCallback.wait()) << "the delivery never ran";
    // Runs the detach on a second thread, since it must block until the callback returns.
    std::thread detacher([&] {
        binding->detach(window.get());
        detached = true;
    });
    // bound() turning false shows the detach has begun: it unbinds before it waits.
    EXPECT_TRUE(qxtest::waitUntil([&] { return !binding->bound(); })) << "the detach never began";
    // Still false, so the detach is waiting on the running callback.
    EXPECT_FALSE(detached) << "the detach did not wait for the callback";
    // Lets the callback return, which lets the detach finish.
    release.open();
    deliverer.join();
    detacher.join();
    EXPECT_TRUE(detached);
    EXPECT_FALSE(binding->deliver("test", [](webwindow_util::IEventHandler& h) { h.onLoadFinished(); }));
    // None of the callbacks called the handler, so nothing was recorded.
    EXPECT_EQ(handler.size(), 0u);
}

// A pop-up's notifier has no window until the host takes the pop-up over by
// id, after its opener heard of it: what the pop-up said until then is held
// and replayed, in order, by whoever binds it (the browser does so on its UI
// thread), before the events that come meanwhile and later. A pop-up that
// closes first drops what it held; the bound is logged.
TEST(InProcessEventHandler, APopUpsEarlyEventsAreHeldUntilTheHostTakesItOver)
{
    RecordingHandler handler;
    std::unique_ptr<webwindow_inprocess> window(shortForm(handler));
    // No window, no host and pop-up id 21, so its events are held rather than delivered.
    CefRefPtr<InProcessWindowEventHandler> popUp(new InProcessWindowEventHandler(nullptr, nullptr, 21));
    popUp->loadFinishedEvent("popup", "file:///popup.html");
    popUp->windowStateEvent("WindowVisible");
    popUp->titleUpdatedEvent("early");
    // Three events held, and none of them reached any handler.
    EXPECT_EQ(popUp->binding()->heldCount(), 3u);
    EXPECT_EQ(handler.size(), 0u);

    // true means held events wait. They are not delivered by the bind itself, only by the replay.
    ASSERT_TRUE(popUp->binding()->bind(window.get())) << "held events wait for their replay";
    // Arrives after the bind but before the replay, so it is held behind the three earlier events.
    popUp->titleUpdatedEvent("meanwhile");
    EXPECT_EQ(handler.size(), 0u) << "nothing overtakes the held events";
    // Another thread stands in for the browser's UI thread. The join makes the replay complete
    // before the next event.
    std::thread ui([&] { popUp->binding()->replayHeld(); });
    ui.join();
    // After the replay, events go straight to the window.
    popUp->titleUpdatedEvent("later");
    const std::vector<std::string> expected = {"onLoadFinished()", "onWindowPropertyChanged(WindowState,WindowVisible)",
                                               "onTitleUpdated(early)", "onTitleUpdated(meanwhile)",
                                               "onTitleUpdated(later)"};
    EXPECT_EQ(handler.texts(), expected);
    EXPECT_EQ(popUp->binding()->heldCount(), 0u);
    // Nothing is held after the replay, so a second bind reports false.
    EXPECT_FALSE(popUp->binding()->bind(window.get())) << "nothing left to replay";

    // Closed before anybody took it over.
    CefRefPtr<InProcessWindowEventHandler> closed(new InProcessWindowEventHandler(nullptr, nullptr, 22));
    closed->loadFinishedEvent("popup", "file:///popup.html");
    // The close drops the one held event, and nothing is held after it either.
    closed->windowClosedEvent();
    EXPECT_EQ(closed->binding()->heldCount(), 0u);
    closed->titleUpdatedEvent("after close");
    EXPECT_EQ(closed->binding()->heldCount(), 0u);

    // More than the bound: the oldest are kept, one log line.
    LogCapture log;
    CefRefPtr<InProcessWindowEventHandler> busy(new InProcessWindowEventHandler(nullptr, nullptr, 23));
    // 300 events against a bound of 256.
    for (int i = 0; i < 300; ++i)
        busy->titleUpdatedEvent("t" + std::to_string(i));
    // The oldest 256 are kept and the last 44 dropped, with one log line for the overflow rather
    // than one per dropped event.
    EXPECT_EQ(busy->binding()->heldCount(), 256u);
    EXPECT_EQ(log.count("Holding events for window 23: more than 256 events"), 1u);

    // A window's own notifier delivers at once and holds nothing.
    const std::size_t mark = handler.size();
    // Made with a window, so it delivers at once.
    CefRefPtr<InProcessWindowEventHandler> own(new InProcessWindowEventHandler(window.get()));
    own->titleUpdatedEvent("direct");
    ASSERT_EQ(handler.size(), mark + 1);
    EXPECT_EQ(handler.at(mark).text, "onTitleUpdated(direct)");
    EXPECT_EQ(own->binding()->heldCount(), 0u);
}

// A script dialog that ends with its page (the process ended, or a new page
// started loading) without being reported hidden never stops the time of the
// scripts that come later.
TEST(ScriptDeadlinePauses, ADialogGoneWithItsPageHoldsNoLaterScript)
{
    // The two ways a page, and with it its dialog, can end.
    struct Case {
        const char* name;
        bool processEnded;
    };
    for (const Case& c : {Case{"the page's process ended", true}, Case{"a new page started loading", false}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> ended{false};
        // A 100 bound, long enough to pass within the test. The flag is shared with the list for
        // its lifetime.
        ScriptDeadlines deadlines(100, ended);
        std::mutex mutex;
        std::size_t expired = 0;
        // The first callback does nothing. The second adds up the expiries for window 1 under the
        // mutex, because it runs on the list's own thread.
        deadlines.start([] {},
                        [&](int windowId, std::size_t count) {
                            std::lock_guard<std::mutex> lock(mutex);
                            if (windowId == 1)
                                expired += count;
                        });
        deadlines.loadStarted(1);
        // A dialog of window 1 stops its scripts' time, and the dialog is never reported hidden.
        deadlines.pauseWindow(1, true);
        // In the first case the page's process ends. In the second, only the new page below
        // starts.
        if (c.processEnded)
            deadlines.pageEnded(1);
        deadlines.loadStarted(1);
        // A script for the new page is sent and counted.
        ASSERT_NE(deadlines.sent(1), 0u);
        // The script runs out of time once, which shows that the earlier pause no longer holds the
        // new page.
        EXPECT_TRUE(qxtest::waitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return expired == 1;
        })) << "the new page's script never ran out of time";
        // Closed before the flag, mutex and counter it points to leave scope.
        deadlines.close();
    }
}

}  // namespace
