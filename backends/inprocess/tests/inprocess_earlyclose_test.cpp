// In process, windows closed before their page loaded give back what the
// engine started for them: its child processes, and the host's threads and
// descriptors. A program of its own, so that the host's counts are this
// test's alone.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "inprocess_engine_children.h"
#include "qxtest/e2e_support.h"
#include "qxtest/held_page.h"
#include "qxtest/process_tree.h"
#include "qxtest/scripted_server.h"
#include "qxtest/wait.h"
#include "qxtest/window_manager_environment.h"
#include "webwindowManager_inprocess.h"
#include "webwindow_inprocess.h"

namespace {

using qxe2e::RecordingHandler;
using qxtest::HeldPage;
using namespace std::chrono_literals;

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new qxtest::WindowManagerEnvironment);

using inprocess_counts::enginePids;

IWebWindow* open(RecordingHandler& handler, const std::string& url)
{
    return inprocess_counts::openWithOwnStorage(handler, url);
}

bool engineRunning()
{
    return webwindowManager_inprocess::Instance()->isBrowserRunning();
}

int threadCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// The host's descriptors but the engine's memory-pressure readings: /proc
// and /sys files its monitor thread opens when it first measures, in its own
// time, once for the process.
std::size_t heldDescriptors()
{
    std::size_t count = 0;
    for (const int fd : qxtest::openDescriptors()) {
        const std::string target = qxtest::descriptorTarget(fd);
        count += target.rfind("/proc/", 0) != 0 && target.rfind("/sys/", 0) != 0;
    }
    return count;
}

// What the host holds: the engine's child processes, its threads, its
// descriptors.
struct Counts {
    std::size_t processes = 0;
    int threads = 0;
    std::size_t descriptors = 0;
    std::string summary;

    static Counts now()
    {
        Counts c{enginePids().size(), threadCount(), heldDescriptors(), {}};
        c.summary = c.text();
        return c;
    }
    bool within(const Counts& limit) const
    {
        return processes <= limit.processes && threads <= limit.threads && descriptors <= limit.descriptors;
    }
    std::string text() const
    {
        std::ostringstream out;
        out << processes << " processes, " << threads << " threads, " << descriptors << " descriptors";
        for (int pid : enginePids())
            out << " " << qxtest::processName(pid);
        out << " [";
        for (const int fd : qxtest::openDescriptors())
            out << " " << fd << ":" << qxtest::descriptorTarget(fd);
        out << " ]";
        return out.str();
    }
};

struct Opened {
    std::unique_ptr<RecordingHandler> handler = std::make_unique<RecordingHandler>();
    std::unique_ptr<IWebWindow> window;
    // How many requests the held page has seen once this window's came.
    int asked = 0;
};

// When, after its creation, the host closes a window.
struct CloseAt {
    const char* name;
    std::function<void(Opened&, HeldPage&)> wait;
    // Closed on a thread of its own, while the host thread goes on.
    bool fromAnotherThread = false;
};

const std::vector<CloseAt>& closePoints()
{
    static const std::vector<CloseAt> points = {
        {"right away", [](Opened&, HeldPage&) {}},
        {"right away, from another thread", [](Opened&, HeldPage&) {}, true},
        {"once its window exists",
         [](Opened& o, HeldPage&) { ASSERT_GE(o.handler->waitFor(qxe2e::windowCreated(std::nullopt)), 0); }},
        {"while its page is held",
         [](Opened& o, HeldPage& page) {
             ASSERT_TRUE(qxtest::waitUntil([&] { return page.asked() >= o.asked; }, 60s));
         }},
    };
    return points;
}

// Closes windows [from, to).
void closeEach(std::vector<Opened>& windows, std::size_t from, std::size_t to, const CloseAt& at, HeldPage& page)
{
    std::vector<std::thread> closers;
    for (std::size_t i = from; i < to; ++i) {
        at.wait(windows[i], page);
        if (at.fromAnotherThread) {
            closers.emplace_back([w = windows[i].window.release()] {
                w->close();
                delete w;
            });
        } else {
            windows[i].window->close();
            windows[i].window.reset();
        }
    }
    for (auto& t : closers)
        t.join();
}

constexpr int kWindows = 8;
// Each of these starts and stops the engine: fewer keep the test a small part
// of its time limit on a loaded machine.
constexpr int kOnlyWindows = 4;

// The counts settle once what the engine keeps from its first start is there:
// one window opened, loaded and closed, with the engine stopped after it.
Counts warmUp(const std::string& url)
{
    Opened o;
    o.window.reset(open(*o.handler, url));
    o.window->show();
    EXPECT_GE(o.handler->waitFor("onLoadFinished()"), 0) << o.handler->dump();
    o.window->close();
    o.window.reset();
    EXPECT_TRUE(qxtest::waitUntil([] { return !engineRunning(); }, 60s));
    // The engine's processes of the last run end on their own.
    EXPECT_TRUE(qxtest::waitUntil([] { return Counts::now().processes == 0; }, 60s)) << Counts::now().text();
    return Counts::now();
}

// Each window is the only one: the engine starts for it and stops after its
// close. Afterwards the host holds what it held before the first.
void onlyWindowsLeaveNothing(const std::vector<CloseAt>& points)
{
    qxtest::TempDir dir;
    const Counts before = warmUp(dir.page("p.html", qxe2e::plainPage("warm")));
    for (const CloseAt& at : points) {
        SCOPED_TRACE(at.name);
        // The server is the test's, and its threads and sockets in this
        // process end with it, before the count.
        auto held = std::make_unique<HeldPage>();
        HeldPage& page = *held;
        for (int i = 0; i < kOnlyWindows; ++i) {
            std::vector<Opened> one(1);
            one[0].asked = page.asked() + 1;
            one[0].window.reset(open(*one[0].handler, page.url()));
            one[0].window->show();
            closeEach(one, 0, 1, at, page);
            ASSERT_TRUE(qxtest::waitUntil([] { return !engineRunning(); }, 60s));
        }
        held.reset();
        EXPECT_TRUE(qxtest::waitUntil([&] { return Counts::now().within(before); }, 60s))
            << Counts::now().text() << "; before: " << before.summary;
    }
}

TEST(InProcessEarlyClose, OnlyWindowsClosedBeforeTheirPageLoadedLeaveNothing)
{
    const std::vector<CloseAt>& all = closePoints();
    onlyWindowsLeaveNothing({all.begin(), all.end() - 1});
}

// Beside a window that stays, windows opened one after another or all at
// once and closed early give back their processes while the engine runs on,
// and everything else once it stopped.
void besideAnOpenOneLeaveNothing(const std::vector<CloseAt>& points)
{
    qxtest::TempDir dir;
    const std::string url = dir.page("p.html", qxe2e::plainPage("stays"));
    const Counts warm = warmUp(url);
    Opened stays;
    stays.window.reset(open(*stays.handler, url));
    stays.window->show();
    ASSERT_GE(stays.handler->waitFor("onLoadFinished()"), 0) << stays.handler->dump();
    // One early close first: what the engine starts once for any window
    // beside the first (its pools) is counted in.
    {
        HeldPage page;
        std::vector<Opened> one(1);
        one[0].window.reset(open(*one[0].handler, url));
        closeEach(one, 0, 1, closePoints()[0], page);
    }
    const std::size_t stayingProcesses = 2;  // the open window's web and network process
    ASSERT_TRUE(qxtest::waitUntil([&] { return Counts::now().processes <= stayingProcesses; }, 60s))
        << Counts::now().text();
    const Counts before = Counts::now();
    for (const bool together : {false, true}) {
        for (const CloseAt& at : points) {
            SCOPED_TRACE(std::string(at.name) + (together ? ", opened together" : ", opened one by one"));
            auto held = std::make_unique<HeldPage>();
            HeldPage& page = *held;
            std::vector<Opened> windows(kWindows);
            const int asked = page.asked();
            for (int i = 0; i < kWindows; ++i) {
                // Windows opened together ask in any order: a count of
                // requests tells that a given one's page is held only once
                // all of them asked.
                windows[i].asked = asked + (together ? kWindows : i + 1);
                windows[i].window.reset(open(*windows[i].handler, page.url()));
                windows[i].window->show();
                if (!together)
                    closeEach(windows, i, i + 1, at, page);
            }
            if (together)
                closeEach(windows, 0, windows.size(), at, page);
            held.reset();
            // While the engine runs it keeps, now and then, the wake-up
            // descriptor (and for a while the thread) of a work queue it made
            // for a closed window's engine context; those come back when it
            // stops (checked below). Its child processes come back at once.
            EXPECT_TRUE(qxtest::waitUntil([&] { return Counts::now().processes <= before.processes; }, 60s))
                << Counts::now().text() << "; before: " << before.summary;
        }
    }
    // The window that stayed still answers.
    const std::size_t mark = stays.handler->size();
    stays.window->executeJS("document.title");
    EXPECT_GE(stays.handler->waitFor("onJavaScriptReturn(0,\"stays\")", mark), 0) << stays.handler->dump();
    stays.window->close();
    stays.window.reset();
    EXPECT_TRUE(qxtest::waitUntil([] { return !engineRunning(); }, 60s));
    // Once the engine stopped, the host holds what it held before any of it.
    EXPECT_TRUE(qxtest::waitUntil([&] { return Counts::now().within(warm); }, 60s))
        << Counts::now().text() << "; before: " << warm.summary;
}

TEST(InProcessEarlyClose, WindowsClosedBeforeTheirPageLoadedBesideAnOpenOneLeaveNothing)
{
    const std::vector<CloseAt>& all = closePoints();
    besideAnOpenOneLeaveNothing({all.begin(), all.end() - 1});
}

// How many of the handler's calls so far begin with `prefix`.
std::size_t callsStartingWith(const RecordingHandler& handler, const std::string& prefix)
{
    const std::vector<std::string> calls = handler.calls();
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Windows made, shown, asked a script and closed at once, all together beside
// a window that stays: their creation never had its turn, so the engine
// starts nothing for them. Each still hears once of its creation and gets
// its script's failed answer.
TEST(InProcessEarlyClose, WindowsClosedAtOnceBesideAnOpenOneStartNoProcesses)
{
    constexpr int kTogether = 12;
    qxtest::TempDir dir;
    const std::string url = dir.page("p.html", qxe2e::plainPage("stays"));
    warmUp(url);
    Opened stays;
    stays.window.reset(open(*stays.handler, url));
    stays.window->show();
    ASSERT_GE(stays.handler->waitFor("onLoadFinished()"), 0) << stays.handler->dump();
    const std::size_t stayingProcesses = 2;  // the open window's web and network process
    ASSERT_TRUE(qxtest::waitUntil([&] { return Counts::now().processes <= stayingProcesses; }, 60s))
        << Counts::now().text();
    std::vector<Opened> windows(kTogether);
    for (Opened& o : windows) {
        o.window.reset(open(*o.handler, url));
        o.window->show();
        o.window->executeJS("1");
        o.window->close();
    }
    // Until each window was told of its creation and its script, and the
    // processes are back: the most seen at once.
    std::size_t most = 0;
    const auto settled = [&] {
        most = std::max(most, enginePids().size());
        for (const Opened& o : windows)
            if (callsStartingWith(*o.handler, "onWindowCreated(") == 0 ||
                callsStartingWith(*o.handler, "onJavaScriptReturn(") == 0)
                return false;
        return enginePids().size() <= stayingProcesses;
    };
    EXPECT_TRUE(qxtest::waitUntil(settled, 60s)) << Counts::now().text();
    // Each window started by itself a web and a network process; the bound
    // leaves room for two whose close came late.
    EXPECT_LE(most, stayingProcesses + 4);
    stays.window->close();
    stays.window.reset();
    EXPECT_TRUE(qxtest::waitUntil([] { return !engineRunning(); }, 60s));
    // Nothing more comes once the engine stopped: each answer came once.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordingHandler& h = *windows[i].handler;
        EXPECT_EQ(callsStartingWith(h, "onWindowCreated("), 1u) << h.dump();
        EXPECT_EQ(callsStartingWith(h, "onJavaScriptReturn(1,"), 1u) << h.dump();
        EXPECT_EQ(callsStartingWith(h, "onJavaScriptReturn("), 1u) << h.dump();
        windows[i].window.reset();
    }
}

// The only window closes while its web process still starts (held stopped
// by the test): the engine stops soon after, not at a bound for that start,
// and none of its processes stays once the held one may go on.
TEST(InProcessEarlyClose, TheLastWindowClosedBeforeItsPageProcessStartedStopsTheEngineSoon)
{
    qxtest::TempDir dir;
    warmUp(dir.page("p.html", qxe2e::plainPage("warm")));
    HeldPage page;
    const std::vector<int> known = enginePids();
    Opened o;
    o.window.reset(open(*o.handler, page.url()));
    o.window->show();
    const std::vector<int> held = qxtest::holdNewDescendants(
        static_cast<int>(::getpid()), std::set<int>(known.begin(), known.end()), "WebKitWebProc", 60s);
    ASSERT_FALSE(held.empty()) << Counts::now().text();
    const std::vector<int> engine = enginePids();
    o.window->close();
    o.window.reset();
    const bool stopped = qxtest::waitUntil([] { return !engineRunning(); }, 30s);
    for (int pid : held)
        ::kill(pid, SIGCONT);
    EXPECT_TRUE(stopped) << "the engine still ran 30 s after its last window closed";
    ASSERT_TRUE(qxtest::waitUntil([] { return !engineRunning(); }, 60s));
    EXPECT_TRUE(qxtest::waitUntil([&] { return qxtest::noneAlive(engine); }, 60s)) << Counts::now().text();
}

// The close comes while the window's request is held by its server.
TEST(InProcessEarlyClose, OnlyWindowsClosedWhileTheirPageIsHeldLeaveNothing)
{
    onlyWindowsLeaveNothing({closePoints().back()});
}

TEST(InProcessEarlyClose, WindowsClosedWhileTheirPageIsHeldBesideAnOpenOneLeaveNothing)
{
    besideAnOpenOneLeaveNothing({closePoints().back()});
}

}  // namespace
