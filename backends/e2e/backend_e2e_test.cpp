// The out-of-process back end against the real browser-window executable on
// a real display: windows are created, driven and closed through
// webwindow_extprocess, and the browser's events must reach the handler of
// the window they belong to, in order.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BrowserAppProcess.h"
#include "log_capture.h"
#include "qxtest/capture_sink.h"
#include "qxtest/e2e_support.h"
#include "qxtest/loopback.h"
#include "qxtest/process_tree.h"
#include "qxtest/scripted_server.h"
#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"
#include "qxtest/window_manager_environment.h"
#include "qxtest/x11_windows.h"

namespace {

using qxe2e::RecordingHandler;
using std::chrono::milliseconds;

// The page has loaded: a script's answer needs no engine start-up.
constexpr milliseconds kScriptLimit{10000};

// Windows created so far by this program: the first one must get id 1.
int g_windowsCreated = 0;

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new qxtest::WindowManagerEnvironment);

// Closes a window that a failed test left open before deleting it, so that
// the browser process can end by itself.
struct CloseIfOpen {
    void operator()(webwindow_extprocess* window) const
    {
        auto process = webwindowManager_extprocess::Instance()->browserProcess();
        if (process && process->lookupWindow(window->windowId()) == window)
            window->close();
        delete window;
    }
};
using WindowPtr = std::unique_ptr<webwindow_extprocess, CloseIfOpen>;

class BackendE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* manager = webwindowManager_extprocess::Instance();
        ASSERT_FALSE(manager->hasBrowserProcess()) << "a previous test left a browser process";
        BrowserProcessSettings settings;  // the executable beside the back end
        settings.startupTimeoutMs = 60000;
        settings.creationTimeoutMs = 60000;
        settings.stopTimeoutMs = 20000;
        manager->setSettings(settings);
        manager->setStartupOptions("");
    }
    void TearDown() override
    {
        // A test that failed half-way must not leave its child behind.
        webwindowManager_extprocess::Instance()->closeBrower();
    }

    WindowPtr open(RecordingHandler& handler, const std::string& url,
                   webwindow_defs::_WindowPosition position = {40, 50, 400, 300})
    {
        WindowPtr window(new webwindow_extprocess(handler, url, "", 0, position, "Standard", std::vector<std::string>{},
                                                  false, webwindow_defs::TopLeft, "", "", "", "", true, "", 0));
        if (g_windowsCreated++ == 0) {
            EXPECT_EQ(window->windowId(), 1) << "the first window of the program";
        }
        return window;
    }

    static int childPid()
    {
        auto process = webwindowManager_extprocess::Instance()->browserProcess();
        return process ? static_cast<int>(process->pid()) : 0;
    }

    // Waits for the page's load and checks that its address follows it.
    static void expectLoaded(const RecordingHandler& handler, const std::string& url, std::size_t from = 0)
    {
        const long loaded = handler.waitFor("onLoadFinished()", from);
        ASSERT_GE(loaded, 0) << "no onLoadFinished; calls:\n" << handler.dump();
        const long address =
            handler.waitFor("onWindowPropertyChanged(CurrentURL," + url + ")", static_cast<std::size_t>(loaded));
        EXPECT_GE(address, 0) << "no CurrentURL after the load; calls:\n" << handler.dump();
    }

    qxtest::TempDir dir_;
};

TEST_F(BackendE2E, FirstWindowStartsTheChildAndTheLastCloseStopsIt)
{
    auto* manager = webwindowManager_extprocess::Instance();
    const std::string urlA = dir_.page("a.html", qxe2e::plainPage("page A"));
    const std::string urlB = dir_.page("b.html", qxe2e::plainPage("page B"));

    RecordingHandler a, b;
    auto windowA = open(a, urlA);
    ASSERT_TRUE(manager->hasBrowserProcess());
    const int pid = childPid();
    ASSERT_TRUE(qxtest::processAlive(pid));
    EXPECT_EQ(qxtest::processName(pid), "VESKARWindow");
    // The constructor returned only after the browser announced this window.
    EXPECT_EQ(a.waitFor(qxe2e::windowCreated(windowA->windowId(), false), 0, milliseconds(0)), 0) << a.dump();

    auto windowB = open(b, urlB);
    EXPECT_EQ(windowB->windowId(), windowA->windowId() + 1);
    EXPECT_EQ(childPid(), pid) << "one child serves every window";
    EXPECT_EQ(b.waitFor(qxe2e::windowCreated(windowB->windowId(), false), 0, milliseconds(0)), 0) << b.dump();

    expectLoaded(a, urlA);
    expectLoaded(b, urlB);
    for (const auto& call : a.texts())
        EXPECT_EQ(call.find(urlB), std::string::npos) << "B's event reached A: " << call;

    windowB->close();
    EXPECT_TRUE(manager->hasBrowserProcess());
    EXPECT_TRUE(qxtest::processAlive(pid));

    windowA->close();
    EXPECT_FALSE(manager->hasBrowserProcess());
    EXPECT_FALSE(qxtest::processAlive(pid)) << "the last close stops the child";
}

// Creations from several host threads are serialised: each constructor
// returns only after the browser announced its own window.
TEST_F(BackendE2E, ConcurrentCreationsEachWaitForTheirOwnWindow)
{
    const std::string url = dir_.page("p.html", qxe2e::plainPage("concurrent"));
    RecordingHandler first;
    WindowPtr starter = open(first, url);  // the child runs before the race
    constexpr int kThreads = 4;
    std::vector<RecordingHandler> handlers(kThreads);
    std::vector<WindowPtr> windows(kThreads);
    std::vector<bool> announcedOnReturn(kThreads, false);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            windows[i] = WindowPtr(new webwindow_extprocess(handlers[i], url, "", 0, {30 * i, 30 * i, 300, 200},
                                                            "Standard", std::vector<std::string>{}, false,
                                                            webwindow_defs::TopLeft, "", "", "", "", true, "", 0));
            const auto own = qxe2e::windowCreated(windows[i]->windowId(), false);
            announcedOnReturn[i] = handlers[i].waitFor(own, 0, milliseconds(0)) == 0;
        });
    for (auto& t : threads)
        t.join();
    std::vector<int> ids;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(announcedOnReturn[i]) << handlers[i].dump();
        ids.push_back(windows[i]->windowId());
        EXPECT_GE(handlers[i].waitFor("onLoadFinished()"), 0) << handlers[i].dump();
        for (const auto& call : handlers[i].texts()) {
            if (call.compare(0, 16, "onWindowCreated(") == 0) {
                EXPECT_TRUE(qxe2e::windowCreated(ids.back())(call)) << call;
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "every window has its own id";
    for (auto& w : windows)
        w->close();
    starter->close();
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST_F(BackendE2E, CommandsReachTheBrowserAndItsEventsReachTheRightHandler)
{
    const std::string urlA = dir_.page("a.html", qxe2e::plainPage("page A"));
    const std::string urlB = dir_.page("b.html", qxe2e::plainPage("page B"));
    RecordingHandler a, b;
    auto windowA = open(a, urlA, {40, 50, 400, 300});
    auto windowB = open(b, urlB, {500, 50, 300, 200});
    expectLoaded(a, urlA);
    expectLoaded(b, urlB);

    std::size_t mark = a.size();
    windowA->show();
    ASSERT_GE(a.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", mark), 0) << a.dump();

    mark = a.size();
    windowA->setPosition(60, 70, 420, 310);
    // The echo is made on the calling thread before the call returns (the
    // window's own reports of its first placement may still come before it).
    EXPECT_GE(a.waitFor("onWindowFlagChanged(WindowState,1)", mark, milliseconds(0)), static_cast<long>(mark))
        << a.dump();
    const long moved = a.waitFor(
        [](const std::string& t) {
            return t.compare(0, 18, "onPositionChanged(") == 0 && t.find(",420,310,1)") != std::string::npos;
        },
        mark);
    EXPECT_GE(moved, 0) << "no completed onPositionChanged with the new size:\n" << a.dump();

    mark = a.size();
    windowA->getPosition();
    const long received = a.waitForPrefix("onPositionReceived(", mark);
    ASSERT_GE(received, 0) << a.dump();
    EXPECT_NE(a.at(static_cast<std::size_t>(received)).text.find(",420,310"), std::string::npos)
        << a.at(static_cast<std::size_t>(received)).text;

    mark = a.size();
    windowA->setTitle("Title from the host");
    EXPECT_GE(a.waitFor("onTitleUpdated(Title from the host)", mark), 0) << a.dump();

    mark = a.size();
    windowA->maximize();
    EXPECT_GE(a.waitFor("onWindowPropertyChanged(WindowState,WindowMaximized)", mark), 0) << a.dump();
    mark = a.size();
    windowA->restore();
    EXPECT_GE(a.waitFor("onWindowPropertyChanged(WindowState,WindowRestored)", mark), 0) << a.dump();
    mark = a.size();
    windowA->minimize();
    EXPECT_GE(a.waitFor("onWindowPropertyChanged(WindowState,WindowMinimized)", mark), 0) << a.dump();
    mark = a.size();
    windowA->restore();
    EXPECT_GE(a.waitFor("onWindowPropertyChanged(WindowState,WindowRestored)", mark), 0) << a.dump();

    mark = a.size();
    windowA->hide();
    EXPECT_GE(a.waitFor("onWindowPropertyChanged(WindowVisibility,WindowHidden)", mark), 0) << a.dump();

    // Nothing of that reached the other window, which was never shown.
    for (const auto& call : b.texts()) {
        EXPECT_EQ(call.find("WindowVisibility"), std::string::npos) << call;
        EXPECT_EQ(call.find("WindowState"), std::string::npos) << call;
        EXPECT_EQ(call.find("Position"), std::string::npos) << call;
        EXPECT_EQ(call.find("Title from the host"), std::string::npos) << call;
    }
    windowB->close();
    windowA->close();
}

// The browser process owns the window's rectangle. After the window manager
// moves the window, the host's events, its position queries (also while the
// window is hidden), its cached rectangle and what a later show puts back
// all follow the move, not the host's older request.
TEST_F(BackendE2E, AMoveByTheWindowManagerIsWhatTheHostSeesAndKeeps)
{
    const std::string url = dir_.page("m.html", qxe2e::plainPage("move me"));
    RecordingHandler handler;
    auto window = open(handler, url, {40, 50, 400, 300});
    expectLoaded(handler, url);
    std::size_t mark = handler.size();
    window->show();
    ASSERT_GE(handler.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", mark), 0) << handler.dump();
    mark = handler.size();
    window->setPosition(60, 70, 420, 310);
    auto settledAt = [](const std::string& t, const std::string& size) {
        return t.compare(0, 18, "onPositionChanged(") == 0 && t.size() > size.size() &&
               t.compare(t.size() - size.size(), size.size(), size) == 0;
    };
    // setPosition echoes the request at once, before the window manager has
    // seen it. Moving the window before the window system reports it at the
    // request would race with that request, which may still put it back.
    const long echoed = handler.waitFor([&](const std::string& t) { return settledAt(t, ",420,310,1)"); }, mark);
    ASSERT_GE(echoed, 0) << handler.dump();
    const std::string requested = handler.at(static_cast<std::size_t>(echoed)).text;
    const std::string configured = requested.substr(0, requested.size() - 2) + "0)";
    const long arrived = handler.waitFor(configured, static_cast<std::size_t>(echoed) + 1);
    ASSERT_GE(arrived, 0) << "the window system never reported the request:\n" << handler.dump();
    ASSERT_GE(handler.waitFor(requested, static_cast<std::size_t>(arrived)), 0) << handler.dump();

    mark = handler.size();
    ASSERT_TRUE(qxtest::moveByTitle("move me", 700, 500));
    const long moved =
        handler.waitFor([&](const std::string& t) { return settledAt(t, ",420,310,1)") && t != requested; }, mark);
    ASSERT_GE(moved, 0) << "no settled report of the move:\n" << handler.dump();
    // "onPositionChanged(x,y,w,h,1)" -> "x,y,w,h"
    const std::string text = handler.at(static_cast<std::size_t>(moved)).text;
    const std::string rect = text.substr(18, text.size() - 18 - 3);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(rect.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4) << text;
    EXPECT_GT(x, 400) << text;
    const webwindow_defs::_WindowPosition cached = window->storedPosition();
    EXPECT_EQ((std::vector<int>{cached.x, cached.y, cached.width, cached.height}), (std::vector<int>{x, y, w, h}))
        << "the host caches the browser's report";

    auto expectQueryAnswers = [&](const char* when) {
        const std::size_t from = handler.size();
        window->getPosition();
        const long received = handler.waitForPrefix("onPositionReceived(", from);
        ASSERT_GE(received, 0) << when << "\n" << handler.dump();
        EXPECT_EQ(handler.at(static_cast<std::size_t>(received)).text, "onPositionReceived(" + rect + ")") << when;
    };
    expectQueryAnswers("shown");

    mark = handler.size();
    window->hide();
    ASSERT_GE(handler.waitFor("onWindowPropertyChanged(WindowVisibility,WindowHidden)", mark), 0) << handler.dump();
    expectQueryAnswers("hidden");

    mark = handler.size();
    window->show();
    ASSERT_GE(handler.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", mark), 0) << handler.dump();
    EXPECT_GE(handler.waitFor("onPositionChanged(" + rect + ",1)", mark), 0)
        << "show puts the window back where it was moved to:\n"
        << handler.dump();
    expectQueryAnswers("shown again");
    window->close();
}

// Settings that the browser confirms come back through their own slots.
TEST_F(BackendE2E, BrowserConfirmsSettingsThroughTheirSlots)
{
    const std::string url = dir_.page("s.html", qxe2e::plainPage("settings"));
    RecordingHandler a, b;
    auto windowA = open(a, url, {40, 50, 400, 300});
    auto windowB = open(b, url, {500, 50, 300, 200});
    expectLoaded(a, url);
    expectLoaded(b, url);
    std::size_t mark = a.size();
    windowA->show();
    ASSERT_GE(a.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", mark), 0) << a.dump();

    struct Case {
        const char* what;
        std::function<void(webwindow_extprocess&)> action;
        std::string expected;  // exact call, or a prefix ending in '('
    };
    const std::vector<Case> cases = {
        {"always on top", [](webwindow_extprocess& w) { w.setAlwaysOnTop(true); },
         "onWindowFlagChanged(AlwaysOnTop,1)"},
        {"not on top", [](webwindow_extprocess& w) { w.setAlwaysOnTop(false); }, "onWindowFlagChanged(AlwaysOnTop,0)"},
        {"fixed size", [](webwindow_extprocess& w) { w.setResizable(false); }, "onWindowFlagChanged(isResizable,0)"},
        {"resizable", [](webwindow_extprocess& w) { w.setResizable(true); }, "onWindowFlagChanged(isResizable,1)"},
        {"minimum size", [](webwindow_extprocess& w) { w.setMinSize(200, 150); }, "onMinSizeChanged(200,150)"},
        {"maximum size", [](webwindow_extprocess& w) { w.setMaxSize(900, 700); }, "onMaxSizeChanged(900,700)"},
        {"zoom", [](webwindow_extprocess& w) { w.setZoomLevel(150); }, "onZoomLevelChanged(150)"},
        {"outer position", [](webwindow_extprocess& w) { w.getOuterPosition(); }, "onOuterPositionReceived("},
    };
    for (const auto& c : cases) {
        mark = a.size();
        c.action(*windowA);
        const long at = c.expected.back() == '(' ? a.waitForPrefix(c.expected, mark) : a.waitFor(c.expected, mark);
        EXPECT_GE(at, 0) << c.what << "; calls:\n" << a.dump();
    }

    // A changed download folder is reported to every window.
    const std::size_t markB = b.size();
    mark = a.size();
    windowA->setDownloadLocation(dir_.path());
    const std::string updated = "onDownloadEvent(downloadLocationUpdated," + dir_.path() + ")";
    EXPECT_GE(a.waitFor(updated, mark), 0) << a.dump();
    EXPECT_GE(b.waitFor(updated, markB), 0) << b.dump();

    for (const auto& call : b.texts()) {
        EXPECT_EQ(call.find("AlwaysOnTop"), std::string::npos) << call;
        EXPECT_EQ(call.find("SizeChanged("), std::string::npos) << call;
        EXPECT_EQ(call.find("onZoomLevelChanged("), std::string::npos) << call;
    }
    windowB->close();
    windowA->close();
}

// Raising a window gives it the keyboard focus and takes it from the other.
TEST_F(BackendE2E, BringToFrontMovesTheFocus)
{
    const std::string url = dir_.page("f.html", qxe2e::plainPage("focus"));
    RecordingHandler a, b;
    auto windowA = open(a, url, {40, 50, 300, 200});
    auto windowB = open(b, url, {400, 50, 300, 200});
    expectLoaded(a, url);
    expectLoaded(b, url);
    std::size_t markA = a.size();
    windowA->bringToFront(0);  // shows the hidden window first
    ASSERT_GE(a.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", markA), 0) << a.dump();
    ASSERT_GE(a.waitFor("onFocusChanged(1)", markA), 0) << a.dump();

    markA = a.size();
    const std::size_t markB = b.size();
    windowB->bringToFront(0);
    EXPECT_GE(b.waitFor("onFocusChanged(1)", markB), 0) << b.dump();
    EXPECT_GE(a.waitFor("onFocusChanged(0)", markA), 0) << a.dump();
    windowB->close();
    windowA->close();
}

// The user's close request reaches the host, and the window stays open until
// the host closes it.
TEST_F(BackendE2E, TheUsersCloseRequestReachesTheHost)
{
    const std::string url = dir_.page("c.html", qxe2e::plainPage("close me please"));
    RecordingHandler handler;
    auto window = open(handler, url);
    expectLoaded(handler, url);
    const std::size_t mark = handler.size();
    window->show();
    ASSERT_GE(handler.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", mark), 0) << handler.dump();
    ASSERT_TRUE(qxtest::waitUntil([] { return qxtest::requestCloseByTitle("close me please"); }))
        << "no top-level window with the page's title";
    ASSERT_GE(handler.waitFor("onWindowClosing()", mark), 0) << handler.dump();

    const int pid = childPid();
    EXPECT_TRUE(qxtest::processAlive(pid));
    const std::size_t afterRequest = handler.size();
    window->getPosition();
    EXPECT_GE(handler.waitForPrefix("onPositionReceived(", afterRequest), 0) << "the window is still there";
    window->close();
    EXPECT_FALSE(qxtest::processAlive(pid));
}

// A handler runs on the back end's reader; it may open a window there (which
// cannot wait for its own announcement) and the browser still creates it.
TEST_F(BackendE2E, AHandlerMayOpenAWindow)
{
    const std::string urlA = dir_.page("a.html", qxe2e::plainPage("opener in handler"));
    const std::string urlB = dir_.page("b.html", qxe2e::plainPage("opened in handler"));
    RecordingHandler a, b;
    WindowPtr windowB;
    bool opened = false;
    std::string heardAtReturn;
    a.setOnCall([&](const std::string& call) {
        if (call == "onLoadFinished()" && !opened) {
            opened = true;
            windowB.reset(new webwindow_extprocess(b, urlB, "", 0, {400, 50, 300, 200}, "Standard",
                                                   std::vector<std::string>{}, false, webwindow_defs::TopLeft, "", "",
                                                   "", "", true, "", 0));
            // The id is heard before the constructor returns, as on any other thread.
            heardAtReturn = b.size() > 0 ? b.at(0).text : "nothing";
        }
    });
    auto windowA = open(a, urlA);
    ASSERT_GE(b.waitForPrefix("onWindowCreated("), 0) << "a:\n" << a.dump() << "b:\n" << b.dump();
    expectLoaded(b, urlB);
    a.setOnCall(nullptr);
    EXPECT_EQ(windowB->windowId(), windowA->windowId() + 1);
    EXPECT_EQ(heardAtReturn, "onWindowCreated(" + urlB + "," + std::to_string(windowB->windowId()) + ",0,0)");
    // Once: the browser's own report of the creation is not told again.
    EXPECT_EQ(b.count(heardAtReturn), 1u) << b.dump();
    windowB->close();
    windowA->close();
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

// Closing the last window from a handler (on the reader) stops the child too.
TEST_F(BackendE2E, AHandlerMayCloseTheLastWindow)
{
    const std::string url = dir_.page("c.html", qxe2e::plainPage("closed from the handler"));
    RecordingHandler handler;
    auto window = open(handler, url);
    webwindow_extprocess* raw = window.get();
    handler.setOnCall([raw](const std::string& call) {
        if (call == "onWindowClosing()")
            raw->close();
    });
    expectLoaded(handler, url);
    const std::size_t mark = handler.size();
    window->show();
    ASSERT_GE(handler.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", mark), 0) << handler.dump();
    const int pid = childPid();
    ASSERT_TRUE(qxtest::waitUntil([] { return qxtest::requestCloseByTitle("closed from the handler"); }));
    ASSERT_GE(handler.waitFor("onWindowClosing()", mark), 0) << handler.dump();
    auto* manager = webwindowManager_extprocess::Instance();
    EXPECT_TRUE(qxtest::waitUntil([&] { return !manager->hasBrowserProcess() && !qxtest::processAlive(pid); }))
        << "the child still runs";
    handler.setOnCall(nullptr);
}

// Serves one file as an attachment on 127.0.0.1, to every connection, until
// destroyed.
class AttachmentServer {
public:
    explicit AttachmentServer(std::string body) : body_(std::move(body))
    {
        socket_ = qxtest::listenOnLoopback(port_, 4);
        if (socket_ < 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        thread_ = std::thread([this] { serve(); });
    }
    ~AttachmentServer()
    {
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void serve()
    {
        for (;;) {
            // Close-on-exec, so that a child started meanwhile does not keep it open.
            const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            char request[4096];
            (void)::recv(client, request, sizeof(request), 0);
            const std::string response =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Content-Disposition: attachment; filename=\"payload.bin\"\r\n"
                "Content-Length: " +
                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    std::string body_;
    int socket_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A file served as an attachment is saved where the user confirms in the save
// dialog, which proposes the folder the host chose.
TEST_F(BackendE2E, ADownloadIsReportedFromStartToFinish)
{
    const std::string url = dir_.page("d.html", qxe2e::plainPage("downloads"));
    qxtest::TempDir target;
    std::string body;
    for (int i = 0; i < 4096; ++i)
        body.push_back(static_cast<char>(i & 0xff));
    AttachmentServer server(body);
    RecordingHandler handler;
    auto window = open(handler, url);
    expectLoaded(handler, url);
    std::size_t mark = handler.size();
    window->setDownloadLocation(target.path());
    ASSERT_GE(handler.waitFor("onDownloadEvent(downloadLocationUpdated," + target.path() + ")", mark), 0)
        << handler.dump();

    mark = handler.size();
    window->setURL("http://127.0.0.1:" + std::to_string(server.port()) + "/payload.bin");
    // The start comes before the user has chosen: it names no file yet.
    const std::string expected = target.path() + "/payload.bin";
    const long started = handler.waitFor("onDownloadEvent(downloadStarting,)", mark);
    ASSERT_GE(started, 0) << handler.dump();
    ASSERT_TRUE(qxtest::pressReturnInWindow("Save File")) << "no save dialog";
    const long finished =
        handler.waitFor("onDownloadEvent(downloadFinished," + expected + ")", static_cast<std::size_t>(started));
    ASSERT_GE(finished, 0) << handler.dump();
    std::ifstream copy(expected, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(copy.tellg()), 4096L) << expected;
    window->close();
}

TEST_F(BackendE2E, SetUrlLoadsTheNewPage)
{
    const std::string first = dir_.page("first.html", qxe2e::plainPage("first"));
    const std::string second = dir_.page("second.html", qxe2e::plainPage("second"));
    RecordingHandler handler;
    auto window = open(handler, first);
    expectLoaded(handler, first);
    const std::size_t mark = handler.size();
    window->setURL(second);
    expectLoaded(handler, second, mark);
    window->close();
}

// Every main-frame load that fails ends on the error page, which names the
// failure with its code: the host sees the load finish there, and the window
// shows.
TEST_F(BackendE2E, UnloadableUrlsEndOnTheErrorPage)
{
    const std::string refused = "http://127.0.0.1:" + std::to_string(qxtest::unusedLoopbackPort()) + "/";
    const struct {
        std::string url;
        const char* error;
    } cases[] = {
        {refused, "error://localhost/errorPage?-102&ERR_CONNECTION_REFUSED"},
        {"http://no-such-host.invalid/", "error://localhost/errorPage?-105&ERR_NAME_NOT_RESOLVED"},
        // Ports the engine never connects to.
        {"http://127.0.0.1:1/", "error://localhost/errorPage?-312&ERR_UNSAFE_PORT"},
        {"http://127.0.0.1:6000/", "error://localhost/errorPage?-312&ERR_UNSAFE_PORT"},
        {"file://" + dir_.path() + "/missing.html", "error://localhost/errorPage?-6&ERR_FILE_NOT_FOUND"},
        {"htp://example", "error://localhost/errorPage?-302&ERR_UNKNOWN_URL_SCHEME"},
        {"", "error://localhost/errorPage?-300&ERR_INVALID_URL"},
        {"http://[::1", "error://localhost/errorPage?-300&ERR_INVALID_URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingHandler handler;
        auto window = open(handler, c.url);
        expectLoaded(handler, c.error);
        const std::size_t mark = handler.size();
        window->show();
        EXPECT_GE(handler.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", mark), 0)
            << handler.dump();
        window->close();
    }
}

TEST_F(BackendE2E, ScreenshotHoldsThePageColours)
{
    const std::string url = dir_.page("colours.html", qxe2e::colourPage());
    RecordingHandler handler;
    auto window = open(handler, url, {40, 50, 400, 300});
    expectLoaded(handler, url);
    std::size_t mark = handler.size();
    window->show();
    ASSERT_GE(handler.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", mark), 0) << handler.dump();

    // The first frame may still be on its way to the screen: ask again until
    // the page's colours show, within the usual limit.
    qxe2e::Call shot;
    qxe2e::Rgb top, bottom;
    const bool painted = qxtest::waitUntil([&] {
        const std::size_t before = handler.size();
        window->getScreenshot();
        const long at = handler.waitForPrefix("onScreenshot(", before);
        if (at < 0)
            return true;  // reported below
        shot = handler.at(static_cast<std::size_t>(at));
        top = qxe2e::screenshotPixel(shot, shot.width / 2, shot.height / 4);
        bottom = qxe2e::screenshotPixel(shot, shot.width / 2, shot.height * 3 / 4);
        return top.r == 255 && top.g == 0 && top.b == 0 && bottom.r == 0 && bottom.g == 0 && bottom.b == 255;
    });
    ASSERT_GT(shot.width, 0) << "no onScreenshot:\n" << handler.dump();
    EXPECT_TRUE(painted);
    EXPECT_EQ(shot.bytes.size(), static_cast<std::size_t>(3 * shot.width * shot.height));
    EXPECT_EQ(std::vector<int>({top.r, top.g, top.b}), std::vector<int>({255, 0, 0})) << "upper half";
    EXPECT_EQ(std::vector<int>({bottom.r, bottom.g, bottom.b}), std::vector<int>({0, 0, 255})) << "lower half";
    window->close();
}

TEST_F(BackendE2E, PrintToPdfWritesTheFile)
{
    const std::string url = dir_.page("print.html", qxe2e::plainPage("printed page"));
    RecordingHandler handler;
    auto window = open(handler, url);
    expectLoaded(handler, url);
    const std::string pdf = dir_.path() + "/out.pdf";
    const std::size_t mark = handler.size();
    window->printToPDF(pdf);
    ASSERT_GE(handler.waitFor("onPdfPrintFinished(1)", mark), 0) << handler.dump();
    std::ifstream in(pdf, std::ios::binary);
    std::string head(5, '\0');
    in.read(&head[0], 5);
    EXPECT_EQ(head, "%PDF-");
    window->close();
}

TEST_F(BackendE2E, ExecuteJsResultsComeBack)
{
    const std::string url = dir_.page("js.html", qxe2e::plainPage("script page"));
    RecordingHandler handler;
    auto window = open(handler, url);
    expectLoaded(handler, url);

    struct Case {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"1+1", "onJavaScriptReturn(0,2)"},
        {"document.title", "onJavaScriptReturn(0,\"script page\")"},
        {"'a\\ud800b'",
         "onJavaScriptReturn(0,\"a\xEF\xBF\xBD"
         "b\")"},
        // Inside objects and arrays too; a pair stays the character it makes.
        {"({k: 'a\\ud800', l: ['\\udc00b', '\\ud83d\\ude00']})",
         "onJavaScriptReturn(0,{\"k\":\"a\xEF\xBF\xBD\",\"l\":[\"\xEF\xBF\xBD"
         "b\",\"\xF0\x9F\x98\x80\"]})"},
        // An escaped backslash before "u" is text, not an escape.
        {"['\\\\ud800']", "onJavaScriptReturn(0,[\"\\\\ud800\"])"},
    };
    for (const auto& c : cases) {
        const std::size_t mark = handler.size();
        window->executeJS(c.script);
        const long at = handler.waitForPrefix("onJavaScriptReturn(", mark, kScriptLimit);
        ASSERT_GE(at, 0) << "no onJavaScriptReturn for " << c.script;
        EXPECT_EQ(handler.at(static_cast<std::size_t>(at)).text, c.expected) << c.script;
    }
    const std::size_t mark = handler.size();
    window->executeJS("throw new Error('boom')");
    const long at = handler.waitForPrefix("onJavaScriptReturn(1,", mark, kScriptLimit);
    ASSERT_GE(at, 0) << handler.dump();
    EXPECT_NE(handler.at(static_cast<std::size_t>(at)).text.find("boom"), std::string::npos);
    window->close();
}

// The host runs a script that asks the user (confirm): while the dialog is up
// the script's time does not run, and the user's answer, given after the
// bound, reaches the host instead of a failure at the bound.
TEST_F(BackendE2E, AScriptAskingTheUserGetsTheAnswerGivenAfterTheBound)
{
    auto* manager = webwindowManager_extprocess::Instance();
    BrowserProcessSettings settings = manager->settings();
    settings.scriptTimeoutMs = 6000;
    manager->setSettings(settings);
    const std::string url = dir_.page("ask.html", qxe2e::plainPage("asking"));
    RecordingHandler handler;
    auto window = open(handler, url);
    expectLoaded(handler, url);
    const std::size_t mark = handler.size();
    const auto sent = std::chrono::steady_clock::now();
    window->executeJS("confirm('Proceed?')");
    std::string title;
    ASSERT_TRUE(qxtest::waitUntil([&] {
        for (const char* t : {"JavaScript Confirm - file://", "JavaScript Confirm"})
            if (qxtest::windowWithTitle(t, true))
                title = t;
        return !title.empty();
    }));
    // The user answers after the bound.
    qxtest::waitUntil([&] { return std::chrono::steady_clock::now() - sent > milliseconds(7000); }, milliseconds(10000),
                      milliseconds(50));
    ASSERT_TRUE(qxtest::pressReturnInWindow(title));
    const long at = handler.waitForPrefix("onJavaScriptReturn(", mark, kScriptLimit);
    ASSERT_GE(at, 0) << handler.dump();
    EXPECT_EQ(handler.at(static_cast<std::size_t>(at)).text, "onJavaScriptReturn(0,true)") << handler.dump();
    window->close();
}

// Scripts sent while the first page is still on its way run in that page
// once it is there, each with one answer, and the page's load finishes: run in
// the frame's initial empty document, a script that opened and wrote it ended
// the first load.
TEST_F(BackendE2E, ScriptsBeforeTheFirstPageRunInItAndItsLoadFinishes)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool ran = false;
    bool done = false;
    qxtest::ScriptedServer server(
        [&](const qxtest::ScriptedServer::Request& request, qxtest::ScriptedServer::Conn& conn) {
            if (request.target.rfind("/ran", 0) == 0) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ran = true;
                }
                changed.notify_all();
                conn.Write(qxtest::ScriptedServer::Response(204, "No Content", "text/plain", ""));
                return;
            }
            // The page waits until a script has run, or a while: scripts that
            // wait for it never run before it.
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait_for(lock, std::chrono::seconds(3), [&] { return ran || done || conn.stopping(); });
            }
            conn.Write(qxtest::ScriptedServer::Response(200, "OK", "text/html", qxe2e::plainPage("held page")));
        });
    struct Done {
        std::function<void()> run;
        ~Done() { run(); }
    } releaseAtEnd{[&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
    }};
    const std::string url = server.Url("/held");
    const std::string script = "fetch('" + server.Url("/ran") +
                               "', {mode: 'no-cors'}).catch(function () {});"
                               "document.open(); document.write('<title>written</title>'); document.close();"
                               "document.URL";
    RecordingHandler handler;
    auto window = open(handler, url);
    window->executeJS(script);
    window->executeJS(script);
    expectLoaded(handler, url);
    const std::string inThePage = "onJavaScriptReturn(0,\"" + url + "\")";
    long at = handler.waitForPrefix("onJavaScriptReturn(", 0, kScriptLimit);
    ASSERT_GE(at, 0) << handler.dump();
    EXPECT_EQ(handler.at(static_cast<std::size_t>(at)).text, inThePage);
    at = handler.waitForPrefix("onJavaScriptReturn(", static_cast<std::size_t>(at) + 1, kScriptLimit);
    ASSERT_GE(at, 0) << handler.dump();
    EXPECT_EQ(handler.at(static_cast<std::size_t>(at)).text, inThePage);
    window->close();
}

// Sizes no screen can show are brought down to what the page can still be
// drawn at (a few work areas) before they reach the window system, and the
// page goes on at that size; a size limit keeps what it means for the page
// and the host (the largest int: no limit).
TEST_F(BackendE2E, HugeHostSizesAreLimitedAndThePageGoesOn)
{
    qxe2e::LogCapture log;
    const std::string url = dir_.page("big.html", qxe2e::plainPage("big"));
    RecordingHandler handler;
    auto window = open(handler, url);
    expectLoaded(handler, url);
    window->show();
    const int most = std::numeric_limits<int>::max();
    const std::string size = "innerWidth + 'x' + innerHeight";
    // Bigger than a screen, and no more than four work areas.
    const std::string limited =
        "innerWidth > screen.width && innerWidth <= 4 * screen.width && "
        "innerHeight > screen.height && innerHeight <= 4 * screen.height ? 'limited' : " +
        size;
    const struct {
        std::function<void(webwindow_extprocess&)> call;
        std::string script;
        const char* answer;  // the page's, once the window has it
    } cases[] = {
        {[](auto& w) { w.setPosition(0, 0, 600, 500); }, size, "600x500"},
        {[](auto& w) { w.setMinSize(1000, 800); }, size, "1000x800"},
        {[&](auto& w) { w.setMinSize(most, most); }, limited, "limited"},
        {[](auto& w) { w.setMinSize(0, 0); }, "", nullptr},
        {[](auto& w) { w.setPosition(0, 0, 30000, 30000); }, limited, "limited"},
        {[&](auto& w) { w.setMaxSize(800, most); }, "cefclient.getMaxSize().join()", "800,Infinity"},
    };
    for (const auto& c : cases) {
        c.call(*window);
        if (c.answer == nullptr)
            continue;
        std::string last;
        const bool reached = qxtest::waitUntil(
            [&] {
                const std::size_t mark = handler.size();
                window->executeJS(c.script);
                const long at = handler.waitForPrefix("onJavaScriptReturn(", mark, kScriptLimit);
                last = at >= 0 ? handler.at(static_cast<std::size_t>(at)).text : "no answer";
                return last == std::string("onJavaScriptReturn(0,\"") + c.answer + "\")";
            },
            std::chrono::milliseconds(20000));
        EXPECT_TRUE(reached) << c.answer << ": " << last << "\n" << handler.dump();
    }
    EXPECT_TRUE(handler.waitFor("onMaxSizeChanged(800,2147483647)")) << handler.dump();
    EXPECT_EQ(handler.count("onRenderProcessExit()"), 0u) << handler.dump();
    EXPECT_TRUE(log.has("setMinSize for window ", "is more than the window system can show"));
    EXPECT_TRUE(log.has("setPosition for window ", "is more than the window system can show"));
    window->close();
}

// The web process of a page dies: the host hears of it for that window.
TEST_F(BackendE2E, AKilledWebProcessIsReportedToItsWindow)
{
    const std::string url = dir_.page("web.html", qxe2e::plainPage("web"));
    RecordingHandler handler;
    auto window = open(handler, url);
    expectLoaded(handler, url);
    window->show();
    int webProcess = 0;
    for (const int pid : qxtest::descendantsOf(childPid()))
        if (qxtest::processName(pid).rfind("WebKitWebProces", 0) == 0)
            webProcess = pid;
    ASSERT_GT(webProcess, 0);
    ASSERT_EQ(::kill(webProcess, SIGKILL), 0);
    EXPECT_GE(handler.waitFor("onRenderProcessExit()"), 0) << handler.dump();
    window->close();
}

// The last window closes while its web process still starts (held stopped by
// the test from its first moments): close() returns once the browser process
// ended by itself, not killed at the stop time, and none of its engine
// processes stays once the held one may go on.
TEST_F(BackendE2E, TheLastCloseBeforeThePagesProcessStartedEndsTheBrowserByItself)
{
    qxtest::CaptureSink processLog("webwindow::process", foundation::log::severity::message);
    const std::vector<int> known = qxtest::descendantsOf(static_cast<int>(::getpid()));
    std::vector<int> held;
    std::thread holder([&] {
        held = qxtest::holdNewDescendants(static_cast<int>(::getpid()), std::set<int>(known.begin(), known.end()),
                                          "WebKitWebProc", std::chrono::seconds(60));
    });
    RecordingHandler handler;
    auto window = open(handler, dir_.page("held.html", qxe2e::plainPage("held")));
    holder.join();
    ASSERT_FALSE(held.empty()) << handler.dump();
    const std::vector<int> engine = qxtest::descendantsOf(childPid());
    window->close();
    for (int pid : held)
        ::kill(pid, SIGCONT);
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
    for (const std::string& line : processLog.messages())
        EXPECT_EQ(line.find("did not end within"), std::string::npos) << line;
    EXPECT_TRUE(qxtest::waitUntil([&] { return qxtest::noneAlive(engine); }, std::chrono::seconds(60)));
}

TEST_F(BackendE2E, KilledChildIsReportedToEveryWindowAndTheNextWindowStartsANewOne)
{
    auto* manager = webwindowManager_extprocess::Instance();
    const std::string url = dir_.page("p.html", qxe2e::plainPage("page"));
    RecordingHandler a, b, c;
    auto windowA = open(a, url);
    auto windowB = open(b, url);
    expectLoaded(a, url);
    expectLoaded(b, url);
    const int oldPid = childPid();
    ASSERT_GT(oldPid, 0);

    ASSERT_EQ(::kill(oldPid, SIGKILL), 0);
    ASSERT_GE(a.waitFor("onRenderProcessExit()"), 0) << a.dump();
    ASSERT_GE(b.waitFor("onRenderProcessExit()"), 0) << b.dump();
    ASSERT_TRUE(qxtest::waitUntil([&] { return manager->browserProcess()->hasEnded(); }));

    auto windowC = open(c, url);
    EXPECT_EQ(windowC->windowId(), windowB->windowId() + 1) << "ids are never reused";
    const int newPid = childPid();
    EXPECT_NE(newPid, oldPid);
    EXPECT_TRUE(qxtest::processAlive(newPid));
    expectLoaded(c, url);
    EXPECT_EQ(c.count("onRenderProcessExit()"), 0u);
    EXPECT_EQ(a.count("onRenderProcessExit()"), 1u);
    EXPECT_EQ(b.count("onRenderProcessExit()"), 1u);

    // The windows of the ended child do not keep the new one alive or stop it.
    windowA->close();
    windowB->close();
    EXPECT_TRUE(qxtest::processAlive(newPid));
    windowC->close();
    EXPECT_FALSE(manager->hasBrowserProcess());
    EXPECT_FALSE(qxtest::processAlive(newPid));
}

}  // namespace
