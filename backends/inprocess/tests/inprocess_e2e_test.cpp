// The in-process back end with a real browser inside the test process, on a
// real display: one script (show, load, executeJS, position, a page's pop-up
// taken over by its id, close, a second window after the engine stopped)
// runs through the in-process and the out-of-process back end, and the
// host-visible events of both are compared in one table.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BrowserAppProcess.h"
#include "qxtest/capture_sink.h"
#include "qxtest/e2e_support.h"
#include "log_capture.h"
#include "qxtest/latch.h"
#include "qxtest/process_tree.h"
#include "qxtest/scripted_server.h"
#include "webwindowManager_extprocess.h"
#include "webwindowManager_inprocess.h"
#include "webwindow_extprocess.h"
#include "webwindow_inprocess.h"
#include "qxtest/window_manager_environment.h"

namespace {

using qxe2e::RecordingHandler;
using std::chrono::milliseconds;

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new qxtest::WindowManagerEnvironment);

const webwindow_defs::_WindowPosition kPosition{40, 50, 400, 300};

// How a script reaches one back end.
struct Backend {
    const char* name;
    std::function<IWebWindow*(RecordingHandler&, const std::string& url)> open;
    std::function<IWebWindow*(RecordingHandler&, int id)> attach;
    std::function<bool()> running;
};

Backend inProcess()
{
    return {"in-process",
            [](RecordingHandler& h, const std::string& url) -> IWebWindow* {
                return new webwindow_inprocess(h, url, "", 0, kPosition, "Standard", {}, false, webwindow_defs::TopLeft,
                                               "", "", "", true);
            },
            [](RecordingHandler& h, int id) -> IWebWindow* { return new webwindow_inprocess(h, id); },
            [] { return webwindowManager_inprocess::Instance()->isBrowserRunning(); }};
}

Backend outOfProcess()
{
    return {"out-of-process",
            [](RecordingHandler& h, const std::string& url) -> IWebWindow* {
                return new webwindow_extprocess(h, url, "", 0, kPosition, "Standard", {}, false,
                                                webwindow_defs::TopLeft, "", "", "", "", true, "", 0);
            },
            [](RecordingHandler& h, int id) -> IWebWindow* { return new webwindow_extprocess(h, id); },
            [] { return webwindowManager_extprocess::Instance()->hasBrowserProcess(); }};
}

// The part of a recorded call that both back ends can agree on: ids,
// addresses, coordinates and titles are written as "*".
std::string kindOf(const std::string& text)
{
    if (const auto created = qxe2e::createdCall(text))
        return std::string("onWindowCreated(*,*,") + (created->isPopUp ? "1" : "0") + ",*)";
    for (const char* prefix : {"onPositionReceived(", "onOuterPositionReceived(", "onPositionChanged(",
                               "onOuterPositionChanged(", "onTitleUpdated(", "onWindowPropertyChanged(CurrentURL,"}) {
        const std::string p(prefix);
        if (text.compare(0, p.size(), p) == 0)
            return p + "*)";
    }
    return text;
}

std::set<std::string> kindsOf(const RecordingHandler& handler)
{
    std::set<std::string> kinds;
    for (const auto& t : handler.texts())
        kinds.insert(kindOf(t));
    return kinds;
}

struct ScriptResult {
    std::set<std::string> opener, popUp, second;
};

std::string openerPage()
{
    // The host asks for the pop-up once it has allowed pop-ups.
    return "<!DOCTYPE html><html><head><title>opener</title></head><body><script>"
           "function openPopUp(){window.open('popup.html','_blank','width=320,height=240');return 'asked';}"
           "</script></body></html>";
}

// Runs the script through `backend`; failures name the back end.
ScriptResult runScript(const Backend& backend, const qxtest::TempDir& dir)
{
    SCOPED_TRACE(backend.name);
    ScriptResult result;
    const std::string openerUrl = dir.page("opener.html", openerPage());
    const std::string popUpUrl = dir.page("popup.html", qxe2e::plainPage("popup"));
    const std::string secondUrl = dir.page("second.html", qxe2e::plainPage("second"));

    RecordingHandler opener, popUp, second;
    {
        std::unique_ptr<IWebWindow> window(backend.open(opener, openerUrl));
        EXPECT_TRUE(backend.running());
        window->show();
        EXPECT_GE(opener.waitFor("onLoadFinished()"), 0) << opener.dump();

        std::size_t mark = opener.size();
        window->executeJS("1+1");
        EXPECT_GE(opener.waitFor("onJavaScriptReturn(0,2)", mark), 0) << opener.dump();

        mark = opener.size();
        window->getPosition();
        const long received = opener.waitForPrefix("onPositionReceived(", mark);
        EXPECT_GE(received, 0) << opener.dump();
        if (received >= 0) {
            const std::string text = opener.at(static_cast<std::size_t>(received)).text;
            EXPECT_NE(text.find(",400,300"), std::string::npos) << text;
        }

        window->enablePopUpWindow();
        window->executeJS("openPopUp()");
        const long announced = opener.waitFor(qxe2e::windowCreated(std::nullopt, true));
        if (announced >= 0) {
            const std::string text = opener.at(static_cast<std::size_t>(announced)).text;
            EXPECT_NE(text.find(popUpUrl), std::string::npos) << text;
            std::unique_ptr<IWebWindow> popUpWindow(backend.attach(popUp, qxe2e::createdCall(text).value().windowId));
            // Its load and its being shown may have come before the take-over:
            // they reach it all the same, each once, the load before its address.
            const long loaded = popUp.waitFor("onLoadFinished()");
            EXPECT_GE(loaded, 0) << popUp.dump();
            EXPECT_GE(popUp.waitFor([](const std::string& t) {
                return t == "onWindowPropertyChanged(WindowVisibility,WindowVisible)" ||
                       t == "onWindowPropertyChanged(WindowState,WindowVisible)";
            }),
                      0)
                << popUp.dump();
            mark = popUp.size();
            popUpWindow->getPosition();
            EXPECT_GE(popUp.waitForPrefix("onPositionReceived(", mark), 0) << popUp.dump();
            mark = popUp.size();
            popUpWindow->executeJS("1+2");
            EXPECT_GE(popUp.waitFor("onJavaScriptReturn(0,3)", mark), 0) << popUp.dump();
            const long address = popUp.waitForPrefix("onWindowPropertyChanged(CurrentURL,", 0, milliseconds(0));
            if (address >= 0) {
                EXPECT_GT(address, loaded) << popUp.dump();
            }
            popUpWindow->close();
            EXPECT_EQ(popUp.count("onLoadFinished()"), 1u) << popUp.dump();
        } else {
            ADD_FAILURE() << "no pop-up announced on the opener's handler:\n" << opener.dump();
        }
        window->close();
    }
    EXPECT_TRUE(qxtest::waitUntil([&] { return !backend.running(); })) << "the last close stops the browser";

    {
        std::unique_ptr<IWebWindow> window(backend.open(second, secondUrl));
        EXPECT_TRUE(backend.running());
        window->show();
        EXPECT_GE(second.waitFor("onLoadFinished()"), 0) << second.dump();
        std::size_t mark = second.size();
        window->executeJS("1+1");
        EXPECT_GE(second.waitFor("onJavaScriptReturn(0,2)", mark), 0) << second.dump();
        // The user's close request goes to the host, and the window stays.
        mark = second.size();
        EXPECT_TRUE(qxtest::waitUntil([] { return qxtest::requestCloseByTitle("second"); }));
        EXPECT_GE(second.waitFor("onWindowClosing()", mark), 0) << second.dump();
        mark = second.size();
        window->getPosition();
        EXPECT_GE(second.waitForPrefix("onPositionReceived(", mark), 0) << second.dump();
        window->close();
    }
    EXPECT_TRUE(qxtest::waitUntil([&] { return !backend.running(); }));

    result.opener = kindsOf(opener);
    result.popUp = kindsOf(popUp);
    result.second = kindsOf(second);
    return result;
}

// What a host sees from each back end, side by side. Only events that the
// script always causes are listed; focus, moves and titles depend on the
// window manager's timing and are not compared.
struct Row {
    const char* kind;
    bool outOfProcess;
    bool inProcess;
};
const Row kOpenerEvents[] = {
    {"onWindowCreated(*,*,0,*)", true, true},
    {"onLoadFinished()", true, true},
    {"onJavaScriptReturn(0,2)", true, true},
    {"onPositionReceived(*)", true, true},
    {"onJavaScriptReturn(0,\"asked\")", true, true},
    {"onWindowCreated(*,*,1,*)", true, true},  // the pop-up, announced to its opener
    // Out of process, the first show applies the window's rectangle again
    // and echoes it.
    {"onWindowFlagChanged(WindowState,1)", true, false},
    // A finished load: the out-of-process back end adds the address.
    {"onWindowPropertyChanged(CurrentURL,*)", true, false},
    // Visibility: its own property name out of process, a window state here.
    {"onWindowPropertyChanged(WindowVisibility,WindowVisible)", true, false},
    {"onWindowPropertyChanged(WindowState,WindowVisible)", false, true},
};
const Row kPopUpEvents[] = {
    // Said before the host could take the pop-up over, and held for it.
    {"onLoadFinished()", true, true},
    {"onWindowPropertyChanged(CurrentURL,*)", true, false},
    {"onWindowPropertyChanged(WindowVisibility,WindowVisible)", true, false},
    {"onWindowPropertyChanged(WindowState,WindowVisible)", false, true},
    {"onPositionReceived(*)", true, true},
    {"onJavaScriptReturn(0,3)", true, true},
};
const Row kSecondEvents[] = {
    {"onWindowCreated(*,*,0,*)", true, true},
    {"onLoadFinished()", true, true},
    {"onJavaScriptReturn(0,2)", true, true},
    {"onWindowClosing()", true, true},
    {"onPositionReceived(*)", true, true},
    {"onWindowFlagChanged(WindowState,1)", true, false},
    {"onWindowPropertyChanged(CurrentURL,*)", true, false},
    {"onWindowPropertyChanged(WindowVisibility,WindowVisible)", true, false},
    {"onWindowPropertyChanged(WindowState,WindowVisible)", false, true},
};
// Caused by the window manager and the page in their own time; they may or
// may not come, from either back end.
const char* const kTimingDependent[] = {"onFocusChanged(0)",         "onFocusChanged(1)", "onPositionChanged(*)",
                                        "onOuterPositionChanged(*)", "onTitleUpdated(*)", "onUserActivity()"};

template <std::size_t N>
void compare(const char* window, const Row (&rows)[N], const std::set<std::string>& outOfProcess,
             const std::set<std::string>& inProcess)
{
    for (const Row& row : rows) {
        EXPECT_EQ(outOfProcess.count(row.kind) == 1, row.outOfProcess) << window << ", out of process: " << row.kind;
        EXPECT_EQ(inProcess.count(row.kind) == 1, row.inProcess) << window << ", in process: " << row.kind;
    }
    // Nothing else reaches a host.
    std::set<std::string> known(std::begin(kTimingDependent), std::end(kTimingDependent));
    for (const Row& row : rows)
        known.insert(row.kind);
    for (const auto* kinds : {&outOfProcess, &inProcess})
        for (const auto& kind : *kinds)
            EXPECT_EQ(known.count(kind), 1u) << window << ": unexpected " << kind;
}

TEST(InProcessE2E, TheScriptGivesTheSameHostEventsAsTheOutOfProcessBackEnd)
{
    qxtest::TempDir dir;
    const ScriptResult in = runScript(inProcess(), dir);
    const ScriptResult out = runScript(outOfProcess(), dir);
    compare("opener", kOpenerEvents, out.opener, in.opener);
    compare("pop-up", kPopUpEvents, out.popUp, in.popUp);
    compare("second window", kSecondEvents, out.second, in.second);
}

// Host handlers run on the back end's UI thread: one may destroy its own
// window there and open the next one; nothing reaches the destroyed window,
// and the engine stops once the last window has closed.
TEST(InProcessE2E, AHandlerMayDestroyItsOwnWindowAndOpenAnother)
{
    qxtest::TempDir dir;
    const std::string urlA = dir.page("a.html", qxe2e::plainPage("page A"));
    const std::string urlB = dir.page("b.html", qxe2e::plainPage("page B"));
    const Backend backend = inProcess();
    RecordingHandler a, b;
    std::unique_ptr<IWebWindow> windowA(backend.open(a, urlA));
    std::unique_ptr<IWebWindow> windowB;
    std::size_t callsWhenDestroyed = 0;
    a.setOnCall([&](const std::string& text) {
        if (text != "onLoadFinished()" || !windowA)
            return;
        windowA.reset();  // from inside the window's own callback
        callsWhenDestroyed = a.size();
        windowB.reset(backend.open(b, urlB));
        windowB->show();
    });
    windowA->show();
    ASSERT_GE(b.waitFor("onLoadFinished()"), 0) << "A:\n" << a.dump() << "B:\n" << b.dump();
    const std::size_t mark = b.size();
    windowB->executeJS("1+1");
    EXPECT_GE(b.waitFor("onJavaScriptReturn(0,2)", mark), 0) << b.dump();
    EXPECT_EQ(a.size(), callsWhenDestroyed) << "an event reached the destroyed window:\n" << a.dump();
    EXPECT_TRUE(backend.running());
    windowB->close();
    windowB.reset();
    EXPECT_TRUE(qxtest::waitUntil([&] { return !backend.running(); })) << "the destroyed window was closed too";
}

// What the library opens in the host process is close-on-exec, so a program
// the host starts inherits none of it. The toolkit's own random sources
// (/dev/urandom, opened by the engine's allocator and by GLib) and the
// engine's memory-pressure readings (/proc and /sys files, opened and closed
// as it measures) are not the library's and stay as the toolkit leaves them.
TEST(InProcessE2E, NoDescriptorOfTheLibraryReachesAProgramTheHostStarts)
{
    qxtest::TempDir dir;
    const std::set<int> before = qxtest::openDescriptors();
    const Backend backend = inProcess();
    RecordingHandler handler;
    std::unique_ptr<IWebWindow> window(backend.open(handler, dir.page("p.html", qxe2e::plainPage("descriptors"))));
    window->show();
    ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
    for (const int fd : qxtest::openDescriptors()) {
        const int flags = ::fcntl(fd, F_GETFD);
        const std::string target = qxtest::descriptorTarget(fd);
        const bool toolkits =
            target == "/dev/urandom" || target.rfind("/proc/", 0) == 0 || target.rfind("/sys/", 0) == 0;
        if (before.count(fd) == 0 && flags >= 0 && !toolkits) {
            EXPECT_NE(flags & FD_CLOEXEC, 0) << "descriptor " << fd << " (" << target << ") is inherited by exec";
        }
    }
    window->close();
    window.reset();
    EXPECT_TRUE(qxtest::waitUntil([&] { return !backend.running(); }));
}

// A window given up at once, before its browser exists, still closes, and
// the engine stops after it.
TEST(InProcessE2E, AWindowDestroyedRightAwayClosesAndTheEngineStops)
{
    qxtest::TempDir dir;
    const Backend backend = inProcess();
    RecordingHandler handler;
    std::unique_ptr<IWebWindow> window(backend.open(handler, dir.page("p.html", qxe2e::plainPage("short"))));
    EXPECT_TRUE(backend.running());
    window.reset();
    EXPECT_TRUE(qxtest::waitUntil([&] { return !backend.running(); })) << handler.dump();
}

// The host destroys a window on its own thread while the window's events are
// being delivered on the UI thread: the destructor waits for the running
// callback, and nothing arrives afterwards (checked once the engine, and with
// it every source of events, has stopped). One callback is held until the
// host thread is destroying, so the two really overlap.
TEST(InProcessE2E, AWindowDestroyedWhileItsEventsArriveGetsNoMore)
{
    qxtest::TempDir dir;
    const Backend backend = inProcess();
    RecordingHandler handler;
    std::atomic<bool> hold{false};
    std::atomic<bool> destroying{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> heldCallbackReturned{false};
    std::atomic<int> lateCalls{0};
    qxtest::Latch callbackHeld;
    handler.setOnCall([&](const std::string&) {
        if (destroyed)
            ++lateCalls;
        if (hold.exchange(false)) {
            callbackHeld.open();
            qxtest::waitUntil([&] { return destroying.load(); });
            heldCallbackReturned = true;
        }
    });
    std::unique_ptr<IWebWindow> window(backend.open(handler, dir.page("p.html", qxe2e::plainPage("busy"))));
    window->show();
    ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
    hold = true;
    for (int i = 0; i < 200; ++i)
        window->executeJS("1+1");
    ASSERT_TRUE(callbackHeld.wait()) << handler.dump();
    destroying = true;
    window.reset();
    destroyed = true;
    EXPECT_TRUE(heldCallbackReturned.load());
    EXPECT_TRUE(qxtest::waitUntil([&] { return !backend.running(); }));
    EXPECT_EQ(lateCalls.load(), 0) << handler.dump();
}

// Several host threads open the first windows at once: one engine starts,
// every window loads, and the engine stops after the last one.
TEST(InProcessE2E, WindowsOpenedFromSeveralThreadsShareOneEngine)
{
    qxtest::TempDir dir;
    const std::string url = dir.page("p.html", qxe2e::plainPage("together"));
    const Backend backend = inProcess();
    ASSERT_FALSE(backend.running());
    constexpr int kThreads = 3;
    std::vector<RecordingHandler> handlers(kThreads);
    std::vector<std::unique_ptr<IWebWindow>> windows(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            windows[i].reset(backend.open(handlers[i], url));
            windows[i]->show();
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_GE(handlers[i].waitFor("onLoadFinished()"), 0) << handlers[i].dump();
    for (auto& w : windows)
        w->close();
    windows.clear();
    EXPECT_TRUE(qxtest::waitUntil([&] { return !backend.running(); }));
}

// A page behind a certificate nobody vouches for loads once a window has
// allowed that certificate: the browser asks the back end's allowed list.
TEST(InProcessE2E, AnAllowedCertificateLetsThePageLoad)
{
    qxtest::ScriptedServer server(
        [](const qxtest::ScriptedServer::Request&, qxtest::ScriptedServer::Conn& c) {
            c.Write(qxtest::ScriptedServer::Response(200, "OK", "text/html", "<title>secure</title>"));
        },
        true);
    ASSERT_TRUE(server.tls_ready());
    const std::string url = server.Url("/");

    auto titleOf = [&](std::vector<std::string> certificates) {
        RecordingHandler handler;
        std::unique_ptr<IWebWindow> window(new webwindow_inprocess(handler, url, "", 0, kPosition, "Standard",
                                                                   std::move(certificates), false,
                                                                   webwindow_defs::TopLeft, "", "", "", true));
        window->show();
        std::string title = "(no load)";
        if (handler.waitFor("onLoadFinished()") >= 0) {
            const std::size_t mark = handler.size();
            window->executeJS("document.title");
            const long answer = handler.waitForPrefix("onJavaScriptReturn(", mark);
            title = answer < 0 ? "(no answer)" : handler.at(static_cast<std::size_t>(answer)).text;
        }
        window->close();
        return title;
    };
    EXPECT_NE(titleOf({}), "onJavaScriptReturn(0,\"secure\")") << "refused while nobody allowed the certificate";
    EXPECT_EQ(titleOf({qxtest::TestCertificatePem()}), "onJavaScriptReturn(0,\"secure\")");
    EXPECT_TRUE(qxtest::waitUntil([] { return !webwindowManager_inprocess::Instance()->isBrowserRunning(); }));
}

// Calls on a closed window: while the engine runs for another window each one
// says in the log that the window was closed, and a script still gets its
// one failed answer; after the engine stopped, the same.
TEST(InProcessE2E, CallsOnAClosedWindowSayWhyAndScriptsStillGetAnAnswer)
{
    qxtest::TempDir dir;
    qxe2e::LogCapture log;
    const Backend backend = inProcess();
    RecordingHandler keeper, handler;
    std::unique_ptr<IWebWindow> keep(backend.open(keeper, dir.page("keep.html", qxe2e::plainPage("keep"))));
    std::unique_ptr<IWebWindow> window(backend.open(handler, dir.page("gone.html", qxe2e::plainPage("gone"))));
    window->show();
    ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
    window->close();
    const std::string closed = "the window was closed; nothing done";
    // The close has happened once a later call is turned away.
    ASSERT_TRUE(qxtest::waitUntil([&] {
        window->setTitle("late");
        return log.has("setTitle for window ", closed);
    }));

    const struct {
        const char* logged;  // the operation's name in the log line
        std::function<void(IWebWindow&)> call;
    } kRows[] = {
        {"setURL", [&](IWebWindow& w) { w.setURL(std::string(dir.page("other.html", qxe2e::plainPage("o")))); }},
        {"setPosition", [](IWebWindow& w) { w.setPosition(1, 2, 300, 200); }},
        {"setVisible", [](IWebWindow& w) { w.show(); }},
        {"getPosition", [](IWebWindow& w) { w.getPosition(); }},
        {"printToPDF", [&](IWebWindow& w) { w.printToPDF(dir.path() + "/late.pdf"); }},
        {"close", [](IWebWindow& w) { w.close(); }},
        {"executeJS", [](IWebWindow& w) { w.executeJS("1+1"); }},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.logged);
        row.call(*window);
        EXPECT_TRUE(qxtest::waitUntil([&] { return log.has(std::string(row.logged) + " for window ", closed); }));
    }
    EXPECT_GE(handler.waitFor("onJavaScriptReturn(1,The window was closed before the script was run)"), 0)
        << handler.dump();

    keep->close();
    keep.reset();
    ASSERT_TRUE(qxtest::waitUntil([&] { return !backend.running(); }));
    const std::size_t mark = handler.size();
    window->executeJS("1+1");
    EXPECT_GE(handler.waitFor("onJavaScriptReturn(1,The in-process browser does not run)", mark), 0) << handler.dump();
    EXPECT_EQ(log.count("executeJS: the in-process browser does not run"), 1u);
}

// Out of process, the opener is the last window and its page keeps opening
// pop-ups that the host never takes over: its close ends the browser
// process, which ends by itself instead of being killed at the stop time.
TEST(InProcessE2E, TheLastCloseEndsTheBrowserAlthoughItsPageKeepsOpeningPopUps)
{
    qxtest::CaptureSink processLog("webwindow::process", foundation::log::severity::message);
    auto* manager = webwindowManager_extprocess::Instance();
    const BrowserProcessSettings saved = manager->settings();
    BrowserProcessSettings settings = saved;
    settings.stopTimeoutMs = 20000;
    manager->setSettings(settings);
    qxtest::TempDir dir;
    const std::string popUp = dir.page("popup.html", qxe2e::plainPage("popup"));
    const std::string opener =
        dir.page("opener.html",
                 "<html><head><title>opener</title></head><body><script>"
                 "setInterval(function () { window.open('" +
                     popUp + "', '_blank', 'width=200,height=150'); }, 100);</script></body></html>");
    RecordingHandler handler;
    std::unique_ptr<IWebWindow> window(outOfProcess().open(handler, opener));
    window->enablePopUpWindow();
    window->show();
    long at = -1;
    for (int i = 0; i < 2; ++i) {
        at = handler.waitFor(qxe2e::windowCreated(std::nullopt, true), static_cast<std::size_t>(at + 1));
        ASSERT_GE(at, 0) << handler.dump();
    }
    window->close();
    window.reset();
    EXPECT_FALSE(manager->hasBrowserProcess());
    for (const std::string& line : processLog.messages())
        EXPECT_EQ(line.find("did not end within"), std::string::npos) << line;
    manager->setSettings(saved);
}

// An unusable cachePath is told under the id the host knows the window by.
TEST(InProcessE2E, AnUnusableCachePathIsToldUnderTheWindowsId)
{
    qxtest::TempDir dir;
    qxe2e::LogCapture log;
    RecordingHandler handler;
    std::unique_ptr<IWebWindow> window(new webwindow_inprocess(handler, dir.page("cache.html", qxe2e::plainPage("c")),
                                                               "", 0, kPosition, "Standard", {}, false,
                                                               webwindow_defs::TopLeft, "", "", "/proc/nope", false));
    const long created = handler.waitFor(qxe2e::windowCreated(std::nullopt, false));
    ASSERT_GE(created, 0) << handler.dump();
    const int id = qxe2e::createdCall(handler.at(static_cast<std::size_t>(created)).text).value().windowId;
    window->close();
    EXPECT_TRUE(log.has("cachePath for window " + std::to_string(id) + ":", "cannot be made"))
        << ::testing::PrintToString(log.lines());
}

}  // namespace
