// In process, every executeJS gets exactly one onJavaScriptReturn: also when
// its window closes, its page process ends, its first page never arrives, or
// the host destroys the window while its scripts are still in flight.

#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qxtest/e2e_support.h"
#include "qxtest/latch.h"
#include "qxtest/process_tree.h"
#include "qxtest/scripted_server.h"
#include "qxtest/wait.h"
#include "qxtest/window_manager_environment.h"
#include "webwindowManager_inprocess.h"
#include "webwindow_inprocess.h"

namespace {

using qxe2e::RecordingHandler;

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new qxtest::WindowManagerEnvironment);

struct Backend {
    std::function<IWebWindow*(RecordingHandler&, const std::string& url)> open;
    std::function<bool()> running;
};

Backend inProcess()
{
    return {[](RecordingHandler& h, const std::string& url) -> IWebWindow* {
                return new webwindow_inprocess(h, url, "", 0, webwindow_defs::_WindowPosition{40, 50, 400, 300},
                                               "Standard", {}, false, webwindow_defs::TopLeft, "", "", "", true);
            },
            [] { return webwindowManager_inprocess::Instance()->isBrowserRunning(); }};
}

// A loopback server whose "/held" requests get no answer until released.
struct HeldServer {
    HeldServer()
        : server([this](const qxtest::ScriptedServer::Request& request, qxtest::ScriptedServer::Conn& conn) {
              if (request.target.rfind("/held", 0) == 0) {
                  ++held;
                  release.wait();
                  return;
              }
              conn.Write(qxtest::ScriptedServer::Response(200, "OK", "text/html", qxe2e::plainPage("page")));
          })
    {}
    ~HeldServer() { release.open(); }

    qxtest::Latch release;
    std::atomic<int> held{0};
    qxtest::ScriptedServer server;  // last: its threads end before the latch goes
};

std::vector<std::string> scriptAnswers(const RecordingHandler& handler)
{
    std::vector<std::string> out;
    for (const auto& text : handler.texts())
        if (text.rfind("onJavaScriptReturn(", 0) == 0)
            out.push_back(text);
    return out;
}

// Every script waiting when its window closes gets exactly one failed answer:
// scripts held back until a first page that never arrives, and a script the
// page is running (blocked on a request that gets no answer); so does one
// whose page process ends.
TEST(InProcessE2E, ScriptsWaitingWhenTheWindowClosesOrThePageProcessEndsGetOneFailedAnswerEach)
{
    const std::string closedAnswer = "onJavaScriptReturn(1,The window was closed before the script returned)";
    const Backend backend = inProcess();
    {
        SCOPED_TRACE("before a first page that never arrives");
        HeldServer held;
        RecordingHandler handler;
        std::unique_ptr<IWebWindow> window(backend.open(handler, held.server.Url("/held")));
        window->show();
        ASSERT_TRUE(qxtest::waitUntil([&] { return held.held.load() > 0; }));
        window->executeJS("1+1");
        window->executeJS("2+2");
        window->executeJS("document.title");
        window->close();
        ASSERT_TRUE(qxtest::waitUntil([&] { return !backend.running(); })) << handler.dump();
        EXPECT_EQ(scriptAnswers(handler), std::vector<std::string>(3, closedAnswer)) << handler.dump();
    }
    // A script the page runs, blocked on a request that gets no answer, when
    // its window closes or its page process ends.
    const struct {
        const char* name;
        std::function<void(IWebWindow&)> end;
        std::string answer;
    } kInFlight[] = {
        {"the window closes", [](IWebWindow& w) { w.close(); }, closedAnswer},
        {"the page process ends",
         [](IWebWindow&) {
             for (const int pid : qxtest::descendantsOf(static_cast<int>(::getpid())))
                 if (qxtest::processName(pid).rfind("WebKitWebProces", 0) == 0)
                     ::kill(pid, SIGKILL);
         },
         "onJavaScriptReturn(1,The page's process ended before the script returned)"},
    };
    for (const auto& c : kInFlight) {
        SCOPED_TRACE(c.name);
        HeldServer held;
        RecordingHandler handler;
        std::unique_ptr<IWebWindow> window(backend.open(handler, held.server.Url("/page")));
        window->show();
        ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
        window->executeJS("var x = new XMLHttpRequest(); x.open('GET', '/held', false); x.send(); 'answered'");
        ASSERT_TRUE(qxtest::waitUntil([&] { return held.held.load() > 0; })) << handler.dump();
        c.end(*window);
        ASSERT_GE(handler.waitFor(c.answer), 0) << handler.dump();
        // The page may still finish the script: its answer comes too late, and
        // a close afterwards has nothing left to answer.
        held.release.open();
        window->close();
        ASSERT_TRUE(qxtest::waitUntil([&] { return !backend.running(); })) << handler.dump();
        EXPECT_EQ(scriptAnswers(handler), std::vector<std::string>{c.answer}) << handler.dump();
    }
}

// A first page that never arrives: a script held back for it is answered as
// failed once the script timeout (as out of process, 30 s) has passed, and
// only once: the close afterwards has nothing left to answer.
TEST(InProcessE2E, AScriptForAFirstPageThatNeverArrivesIsAnsweredAfterTheTimeout)
{
    const std::string expired = "onJavaScriptReturn(1,The script did not return within 30000 ms)";
    const Backend backend = inProcess();
    HeldServer held;
    RecordingHandler handler;
    std::unique_ptr<IWebWindow> window(backend.open(handler, held.server.Url("/held")));
    window->show();
    ASSERT_TRUE(qxtest::waitUntil([&] { return held.held.load() > 0; }));
    window->executeJS("1+1");
    ASSERT_GE(handler.waitFor(expired, 0, std::chrono::seconds(120)), 0) << handler.dump();
    window->close();
    ASSERT_TRUE(qxtest::waitUntil([&] { return !backend.running(); })) << handler.dump();
    EXPECT_EQ(scriptAnswers(handler), std::vector<std::string>{expired}) << handler.dump();
}

// The host destroys a window while its scripts are in flight: each script
// still gets exactly one answer before the destructor returns, whether the
// window was closed just before, or the host destroys it inside the answer
// to its first script.
TEST(InProcessE2E, ScriptsInFlightWhenTheHostDestroysTheWindowGetOneAnswerEach)
{
    const Backend backend = inProcess();
    qxtest::TempDir dir;
    const std::string url = dir.page("p.html", qxe2e::plainPage("flight"));
    const struct {
        const char* name;
        int scripts;
        // Destroys the window: at once, or from inside its first answer.
        bool insideFirstAnswer;
        bool closeFirst;
    } kCases[] = {
        {"close, then destroy at once", 200, false, true},
        {"destroyed without a close", 200, false, false},
        {"destroyed inside its first answer", 10, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingHandler handler;
        std::atomic<IWebWindow*> window{backend.open(handler, url)};
        window.load()->show();
        ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
        std::atomic<int> answers{0};
        std::atomic<bool> destroyed{false};
        handler.setOnCall([&](const std::string& text) {
            if (text.rfind("onJavaScriptReturn(", 0) != 0)
                return;
            ++answers;
            if (!c.insideFirstAnswer)
                return;
            if (IWebWindow* w = window.exchange(nullptr)) {
                delete w;
                destroyed = true;
            }
        });
        for (int i = 0; i < c.scripts; ++i)
            window.load()->executeJS("1+1");
        if (!c.insideFirstAnswer) {
            if (c.closeFirst)
                window.load()->close();
            delete window.exchange(nullptr);
            // Answered before the destructor returned.
            EXPECT_EQ(answers.load(), c.scripts) << handler.dump();
        }
        ASSERT_TRUE(qxtest::waitUntil([&] { return !backend.running(); })) << handler.dump();
        EXPECT_EQ(answers.load(), c.scripts) << handler.dump();
        handler.setOnCall(nullptr);
        EXPECT_EQ(destroyed.load(), c.insideFirstAnswer);
    }
}

}  // namespace
