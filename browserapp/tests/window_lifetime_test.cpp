// Windows opened and closed again and again while another stays open, as a
// host that never waits for a close would drive them.
#include <signal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qxtest/held_page.h"
#include "qxtest/host_harness.h"
#include "qxtest/process_tree.h"
#include "qxtest/scripted_server.h"
#include "qxtest/wait.h"
#include "qxtest/window_cycles.h"

namespace {

using harness::BrowserProcess;
using harness::Message;
using qxtest::HeldPage;
using namespace std::chrono_literals;

const char kPage[] = "data:text/html,<html><head><title>cycle</title></head><body>hi</body></html>";

std::unique_ptr<BrowserProcess> startHost()
{
    BrowserProcess::Options o;
    o.args = {"--from-webwindow"};
    auto p = std::make_unique<BrowserProcess>(o);
    auto first = p->nextFrame(60s);
    EXPECT_TRUE(first.has_value()) << p->stderrText();
    return p;
}

Message newWindow(int id, const std::string& url = kPage)
{
    return harness::ownStorageWindowMessage(id, url);
}

bool openAndLoad(BrowserProcess& p, int id)
{
    return harness::openAndLoad(p, id, kPage);
}

Message script(int id, const std::string& text, std::uint64_t scriptId)
{
    return harness::scriptMessage(id, text, scriptId);
}

// The window that stayed (1, with kPage) still answers, and the browser
// process ends normally with it.
void stayingWindowAnswersAndEndsTheBrowser(BrowserProcess& p, std::uint64_t scriptId)
{
    ASSERT_TRUE(p.send(script(1, "document.title", scriptId)));
    auto last = p.waitFor(
        [scriptId](const Message& m) {
            return m.has_javascript_return() && m.javascript_return().script_id() == scriptId;
        },
        60s);
    ASSERT_TRUE(last.has_value()) << p.stderrText();
    EXPECT_EQ(last->javascript_return().result(), "\"cycle\"");
    ASSERT_TRUE(p.send(harness::commandMessage(1, "close")));
    const auto status = p.waitExit(60s);
    EXPECT_FALSE(p.signaled()) << "signal " << p.termSignal() << "\n" << p.stderrText();
    EXPECT_EQ(status, std::optional<int>(0)) << p.stderrText();
}

// Every cycle's window, its toolkit window and its engine objects (browser,
// request context) are let go, whichever thread drops the last reference.
// A few cycles here; the long soak is window_cycles_bench.
TEST(WindowLifetime, OpenScriptCloseCyclesBesideAWindowThatStays)
{
    constexpr int kCycles = 20;
    auto p = startHost();
    ASSERT_TRUE(openAndLoad(*p, 1)) << p->stderrText();
    const std::string failure = harness::openScriptCloseCycles(*p, 100, kCycles, kPage, 1000);
    ASSERT_EQ(failure, "") << p->stderrText();
    stayingWindowAnswersAndEndsTheBrowser(*p, 1);
}

std::string names(const std::vector<int>& pids)
{
    std::string out;
    for (int pid : pids)
        out += std::to_string(pid) + ":" + qxtest::processName(pid) + " ";
    return out;
}

// A window closed at any point before its page loaded gives back the engine
// processes it started (its own network process, its web process).
TEST(WindowLifetime, WindowsClosedBeforeTheirPageLoadedGiveTheirProcessesBack)
{
    constexpr int kWindows = 20;
    HeldPage page;
    auto p = startHost();
    ASSERT_TRUE(openAndLoad(*p, 1)) << p->stderrText();
    const std::size_t before = qxtest::descendantsOf(p->pid()).size();
    ASSERT_GT(before, 0u);
    struct Case {
        const char* name;
        // All windows opened at once (their engine processes start together,
        // slowly), then closed one by one; otherwise each is opened and closed
        // in turn.
        bool together;
        // What the host waits for between the window's creation and its close.
        std::function<void(int id)> wait;
    };
    const std::vector<Case> cases = {
        {"closed at once", true, [](int) {}},
        {"closed once its window exists", true,
         [&p](int id) {
             ASSERT_TRUE(
                 p->waitFor([id](const Message& m) { return m.has_pop_up_window() && m.window_id() == id; }, 60s));
         }},
        {"closed while its page loads", false,
         [&page](int) {
             const int asked = page.asked();
             ASSERT_TRUE(qxtest::waitUntil([&] { return page.asked() > asked; }, 60s));
         }},
    };
    int first = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int id = first; c.together && id < first + kWindows; ++id)
            ASSERT_TRUE(p->send(newWindow(id, page.url())));
        for (int id = first; id < first + kWindows; ++id) {
            if (!c.together) {
                ASSERT_TRUE(p->send(newWindow(id, page.url())));
            }
            c.wait(id);
            ASSERT_TRUE(p->send(harness::commandMessage(id, "close")));
        }
        first += kWindows;
        // Every process the closed windows started ends.
        EXPECT_TRUE(qxtest::waitUntil([&] { return qxtest::descendantsOf(p->pid()).size() <= before; }, 60s))
            << names(qxtest::descendantsOf(p->pid())) << " engine processes, " << before << " before";
    }
    // The window that stayed still answers.
    ASSERT_TRUE(p->send(script(1, "document.title", 1)));
    auto last = p->waitFor(
        [](const Message& m) { return m.has_javascript_return() && m.javascript_return().script_id() == 1; }, 60s);
    ASSERT_TRUE(last.has_value()) << p->stderrText();
    ASSERT_TRUE(p->send(harness::commandMessage(1, "close")));
    EXPECT_EQ(p->waitExit(60s), std::optional<int>(0)) << p->stderrText();
}

// The new web processes among the browser's descendants.
std::vector<int> newWebProcesses(int browser, const std::set<int>& known)
{
    std::vector<int> found;
    for (int pid : qxtest::descendantsOf(browser))
        if (!known.count(pid) && qxtest::processName(pid).rfind("WebKitWebProc", 0) == 0)
            found.push_back(pid);
    return found;
}

// Opens window `id` and holds its web process (stopped) from its first
// moments: that process surely still starts until the test lets it go on.
std::vector<int> openHoldingItsWebProcess(BrowserProcess& p, int id, const std::string& url)
{
    const std::vector<int> known = qxtest::descendantsOf(p.pid());
    EXPECT_TRUE(p.send(newWindow(id, url)));
    const std::vector<int> held =
        qxtest::holdNewDescendants(p.pid(), std::set<int>(known.begin(), known.end()), "WebKitWebProc", 60s);
    EXPECT_FALSE(held.empty()) << names(qxtest::descendantsOf(p.pid()));
    return held;
}

void letGoOn(const std::vector<int>& held)
{
    for (int pid : held)
        ::kill(pid, SIGCONT);
}

// Waits until the window that stays (1) has answered a script: the commands
// sent before it have been acted on.
bool handledSoFar(BrowserProcess& p, std::uint64_t scriptId)
{
    return p.send(script(1, "1", scriptId)) && p.waitFor(
                                                   [scriptId](const Message& m) {
                                                       return m.has_javascript_return() &&
                                                              m.javascript_return().script_id() == scriptId;
                                                   },
                                                   60s);
}

// The window closes while its web process surely still starts: the test
// holds that process (stopped) from its first moments until the close has
// been handled, then lets it go on.
TEST(WindowLifetime, AWindowClosedWhileItsPageProcessStartsGivesItsProcessesBack)
{
    constexpr int kWindows = 4;
    HeldPage page;
    auto p = startHost();
    ASSERT_TRUE(openAndLoad(*p, 1)) << p->stderrText();
    const std::size_t before = qxtest::descendantsOf(p->pid()).size();
    for (int id = 100; id < 100 + kWindows; ++id) {
        SCOPED_TRACE("window " + std::to_string(id));
        const std::vector<int> held = openHoldingItsWebProcess(*p, id, page.url());
        ASSERT_FALSE(held.empty());
        ASSERT_TRUE(p->send(harness::commandMessage(id, "close")));
        ASSERT_TRUE(handledSoFar(*p, static_cast<std::uint64_t>(id))) << p->stderrText();
        letGoOn(held);
        EXPECT_TRUE(qxtest::waitUntil([&] { return qxtest::descendantsOf(p->pid()).size() <= before; }, 60s))
            << names(qxtest::descendantsOf(p->pid())) << " engine processes, " << before << " before";
    }
    ASSERT_TRUE(p->send(harness::commandMessage(1, "close")));
    EXPECT_EQ(p->waitExit(60s), std::optional<int>(0)) << p->stderrText();
}

// Windows closed while their web processes still start (held stopped by the
// test until the end) cost nothing past their close: their engine contexts
// and the contexts' network processes go at once, not once those processes
// have started, and the window that stays keeps its page.
TEST(WindowLifetime, WindowsClosedBeforeTheirPageProcessStartedLetTheirContextsGoAtOnce)
{
    constexpr int kWindows = 6;
    HeldPage page;
    auto p = startHost();
    ASSERT_TRUE(openAndLoad(*p, 1)) << p->stderrText();
    const std::vector<int> staying = qxtest::descendantsOf(p->pid());
    std::vector<int> held;
    for (int id = 100; id < 100 + kWindows; ++id) {
        const std::vector<int> its = openHoldingItsWebProcess(*p, id, page.url());
        ASSERT_FALSE(its.empty());
        held.insert(held.end(), its.begin(), its.end());
    }
    // Their own engine processes beside the held ones: each window has its
    // own context, with a network process of its own.
    std::vector<int> others;
    for (int pid : qxtest::descendantsOf(p->pid()))
        if (!std::count(staying.begin(), staying.end(), pid) && !std::count(held.begin(), held.end(), pid))
            others.push_back(pid);
    ASSERT_FALSE(others.empty()) << names(qxtest::descendantsOf(p->pid()));
    for (int id = 100; id < 100 + kWindows; ++id)
        ASSERT_TRUE(p->send(harness::commandMessage(id, "close")));
    ASSERT_TRUE(handledSoFar(*p, 2)) << p->stderrText();
    EXPECT_TRUE(qxtest::waitUntil([&] { return qxtest::noneAlive(others); }, 20s))
        << names(qxtest::descendantsOf(p->pid())) << "left of " << names(others);
    letGoOn(held);
    EXPECT_TRUE(qxtest::waitUntil([&] { return qxtest::descendantsOf(p->pid()).size() <= staying.size(); }, 60s))
        << names(qxtest::descendantsOf(p->pid())) << " engine processes, " << staying.size() << " before";
    stayingWindowAnswersAndEndsTheBrowser(*p, 3);
}

// The last window closes while its web process still starts (held stopped):
// the browser ends soon after, not at a bound for that start, and none of
// its engine processes stays once the held one may go on.
TEST(WindowLifetime, TheLastWindowClosedBeforeItsPageProcessStartedEndsTheBrowserSoon)
{
    HeldPage page;
    auto p = startHost();
    const std::vector<int> held = openHoldingItsWebProcess(*p, 1, page.url());
    ASSERT_FALSE(held.empty());
    const std::vector<int> engine = qxtest::descendantsOf(p->pid());
    ASSERT_TRUE(p->send(harness::commandMessage(1, "close")));
    // Well within the host's own bound for the close of its last window.
    const auto status = p->waitExit(30s);
    letGoOn(held);
    EXPECT_EQ(status, std::optional<int>(0)) << p->stderrText();
    EXPECT_TRUE(qxtest::waitUntil([&] { return qxtest::noneAlive(engine); }, 60s)) << "left: " << names(engine);
}

// The id of the pop-up that window |opener|'s page opened.
std::optional<int> popUpOf(BrowserProcess& p, int opener)
{
    auto found = p.waitFor(
        [opener](const Message& m) {
            return m.has_pop_up_window() && m.window_id() == opener && m.pop_up_window().is_pop_up();
        },
        60s);
    if (!found)
        return std::nullopt;
    return found->pop_up_window().window_id();
}

// A page's pop-up closed at any point before its page loaded (by the host, by
// the opener's script, with its opener) gives back what it holds: once the
// opener has closed too, the opener's engine processes end.
TEST(WindowLifetime, PopUpsClosedBeforeTheirPageLoadedGiveTheirProcessesBack)
{
    HeldPage page;
    auto p = startHost();
    ASSERT_TRUE(openAndLoad(*p, 1)) << p->stderrText();
    const std::size_t before = qxtest::descendantsOf(p->pid()).size();
    const std::vector<int> stayingPids = qxtest::descendantsOf(p->pid());
    const std::set<int> staying(stayingPids.begin(), stayingPids.end());
    std::uint64_t scriptId = 1;
    // Runs |text| in window |id| and waits for its answer.
    auto run = [&](int id, const std::string& text) {
        const std::uint64_t sid = ++scriptId;
        ASSERT_TRUE(p->send(script(id, text, sid)));
        ASSERT_TRUE(p->waitFor(
            [sid](const Message& m) { return m.has_javascript_return() && m.javascript_return().script_id() == sid; },
            60s))
            << p->stderrText();
    };
    auto asked = [&page](int than) { ASSERT_TRUE(qxtest::waitUntil([&] { return page.asked() > than; }, 60s)); };
    const std::string open = "window.w = window.open('" + page.url() + "', '_blank', 'width=300,height=200'); 1";
    struct Case {
        const char* name;
        // Opens the pop-up in window |opener| and closes both, the pop-up
        // before its page loaded.
        std::function<void(int opener)> openAndClose;
    };
    const std::vector<Case> cases = {
        {"opened without an opener link, closed by the host while its page loads",
         [&](int opener) {
             const int was = page.asked();
             ASSERT_TRUE(
                 p->send(script(opener, "window.open('" + page.url() + "', '_blank', 'noopener'); 1", ++scriptId)));
             const auto id = popUpOf(*p, opener);
             ASSERT_TRUE(id);
             asked(was);
             ASSERT_TRUE(p->send(harness::commandMessage(*id, "close")));
             ASSERT_TRUE(p->send(harness::commandMessage(opener, "close")));
         }},
        {"closed by the host once it exists",
         [&](int opener) {
             ASSERT_TRUE(p->send(script(opener, open, ++scriptId)));
             const auto id = popUpOf(*p, opener);
             ASSERT_TRUE(id);
             ASSERT_TRUE(p->send(harness::commandMessage(*id, "close")));
             ASSERT_TRUE(p->send(harness::commandMessage(opener, "close")));
         }},
        {"closed by the host while its page loads",
         [&](int opener) {
             const int was = page.asked();
             ASSERT_TRUE(p->send(script(opener, open, ++scriptId)));
             const auto id = popUpOf(*p, opener);
             ASSERT_TRUE(id);
             asked(was);
             ASSERT_TRUE(p->send(harness::commandMessage(*id, "close")));
             ASSERT_TRUE(p->send(harness::commandMessage(opener, "close")));
         }},
        // Started without the host's close listener: the page's close closes
        // the pop-up itself.
        {"closed by the opener's script at once",
         [&](int opener) {
             run(opener, "window.open('" + page.url() + "', '_blank', 'width=300,height=200').close(); 1");
             ASSERT_TRUE(p->send(harness::commandMessage(opener, "close")));
         }},
        {"closed by the opener's script while its page loads",
         [&](int opener) {
             const int was = page.asked();
             run(opener, open);
             asked(was);
             run(opener, "window.w.close(); 1");
             ASSERT_TRUE(p->send(harness::commandMessage(opener, "close")));
         }},
        {"its opener closed at once",
         [&](int opener) {
             ASSERT_TRUE(p->send(script(opener, open, ++scriptId)));
             ASSERT_TRUE(p->send(harness::commandMessage(opener, "close")));
             // Made before the close came, the pop-up stays a window of its
             // own: the host closes it.
             run(1, "1");
             for (const auto& frame : p->framesSoFar()) {
                 Message m;
                 if (m.ParseFromString(frame) && m.has_pop_up_window() && m.window_id() == opener &&
                     m.pop_up_window().is_pop_up()) {
                     ASSERT_TRUE(p->send(harness::commandMessage(m.pop_up_window().window_id(), "close")));
                 }
             }
         }},
        // A pop-up shares its opener's web process: closed while that
        // process does not answer (held stopped by the test until both
        // closes were handled).
        {"closed by the host while its page's process is stopped",
         [&](int opener) {
             const int was = page.asked();
             ASSERT_TRUE(p->send(script(opener, open, ++scriptId)));
             const auto id = popUpOf(*p, opener);
             ASSERT_TRUE(id);
             asked(was);
             const std::vector<int> held = newWebProcesses(p->pid(), staying);
             ASSERT_FALSE(held.empty());
             for (int pid : held)
                 ::kill(pid, SIGSTOP);
             ASSERT_TRUE(p->send(harness::commandMessage(*id, "close")));
             ASSERT_TRUE(p->send(harness::commandMessage(opener, "close")));
             // Handled in order: once the window that stays answers, the
             // closes have been acted on.
             run(1, "1");
             for (int pid : held)
                 ::kill(pid, SIGCONT);
         }},
        {"its opener closed while its page loads, then it",
         [&](int opener) {
             const int was = page.asked();
             ASSERT_TRUE(p->send(script(opener, open, ++scriptId)));
             const auto id = popUpOf(*p, opener);
             ASSERT_TRUE(id);
             asked(was);
             ASSERT_TRUE(p->send(harness::commandMessage(opener, "close")));
             ASSERT_TRUE(p->send(harness::commandMessage(*id, "close")));
         }},
    };
    int opener = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Its own engine context, so its own network process.
        ASSERT_TRUE(openAndLoad(*p, ++opener)) << p->stderrText();
        ASSERT_TRUE(p->send(harness::commandMessage(opener, "enablePopUpWindow")));
        c.openAndClose(opener);
        EXPECT_TRUE(qxtest::waitUntil([&] { return qxtest::descendantsOf(p->pid()).size() <= before; }, 60s))
            << names(qxtest::descendantsOf(p->pid())) << " engine processes, " << before << " before";
    }
    // The window that stayed still answers.
    run(1, "document.title");
    ASSERT_TRUE(p->send(harness::commandMessage(1, "close")));
    EXPECT_EQ(p->waitExit(60s), std::optional<int>(0)) << p->stderrText();
}

}  // namespace
