// The real VESKARWindow driven over its pipes, as a host would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qxtest/host_harness.h"
#include "qxtest/process_tree.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"

namespace {

using harness::BrowserProcess;
using harness::Message;
using namespace std::chrono_literals;

const char kPage[] = "data:text/html,<html><head><title>harness</title></head><body>hi</body></html>";

BrowserProcess::Options hostOptions(std::vector<std::string> extra = {})
{
    BrowserProcess::Options o;
    o.args = {"--from-webwindow"};
    for (auto& e : extra)
        o.args.push_back(e);
    return o;
}

// Starts host mode and consumes "ProcessCreated".
std::unique_ptr<BrowserProcess> startHost(std::vector<std::string> extra = {})
{
    auto p = std::make_unique<BrowserProcess>(hostOptions(std::move(extra)));
    auto first = p->nextFrame(60s);
    EXPECT_TRUE(first.has_value()) << p->stderrText();
    if (first) {
        EXPECT_EQ(*first, "ProcessCreated");
    }
    return p;
}

// Creates window |id| and waits until its page has finished loading.
void createWindow(BrowserProcess& p, int id, const std::string& url = kPage, bool visible = true)
{
    ASSERT_TRUE(p.send(harness::newWindowMessage(id, url, visible)));
    auto created = p.waitFor([id](const Message& m) { return m.has_pop_up_window() && m.window_id() == id; }, 60s);
    ASSERT_TRUE(created.has_value()) << p.stderrText();
    EXPECT_EQ(created->pop_up_window().window_id(), id);
    EXPECT_FALSE(created->pop_up_window().is_pop_up());
    EXPECT_EQ(created->pop_up_window().window_handle(), 0u) << "only a page's pop-up carries its handle";
    ASSERT_TRUE(p.waitForCommand(id, "loadFinished", 60s).has_value()) << p.stderrText();
    auto url_msg = p.nextFrame(10s);
    ASSERT_TRUE(url_msg.has_value());
    Message m;
    ASSERT_TRUE(m.ParseFromString(*url_msg));
    ASSERT_TRUE(m.has_update_url()) << "loadFinished must be followed by UpdateURL";
    EXPECT_EQ(m.window_id(), id);
}

TEST(HostLink, ProcessCreatedIsTheFirstFrameByteExact)
{
    BrowserProcess p(hostOptions());
    ASSERT_TRUE(p.nextFrame(60s).has_value()) << p.stderrText();
    const std::string expected = std::string("\xFF\x0E\0\0\0\0\0\0\0", 9) + "ProcessCreated";
    EXPECT_EQ(p.rawPrefix().substr(0, expected.size()), expected);
}

TEST(HostLink, WindowLifecycleCommandsAndEvents)
{
    auto p = startHost();
    createWindow(*p, 7);

    // Garbage between frames and messages for unknown windows change nothing.
    ASSERT_TRUE(p->sendRaw("\x01\x02junk"));
    ASSERT_TRUE(p->send(harness::commandMessage(99, "GetPosition")));
    ASSERT_TRUE(p->send(harness::commandMessage(7, "getposition")));  // wrong case: ignored

    ASSERT_TRUE(p->send(harness::commandMessage(7, "GetPosition")));
    auto pos = p->waitFor([](const Message& m) { return m.has_get_position(); });
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(pos->window_id(), 7);
    EXPECT_EQ(pos->get_position().width(), 400);
    EXPECT_EQ(pos->get_position().height(), 300);

    Message move;
    move.set_window_id(7);
    auto* sp = move.mutable_set_position();
    sp->set_x(30);
    sp->set_y(40);
    sp->set_width(500);
    sp->set_height(350);
    sp->set_completed(false);
    sp->set_time_stamp(0);
    ASSERT_TRUE(p->send(move));
    auto moved = p->waitFor([](const Message& m) { return m.has_set_position() && m.set_position().width() == 500; });
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->set_position().height(), 350);
    EXPECT_GT(moved->set_position().time_stamp(), 0u);

    ASSERT_TRUE(p->send(harness::commandMessage(7, "hide")));
    EXPECT_TRUE(p->waitForCommand(7, "WindowHidden").has_value());
    ASSERT_TRUE(p->send(harness::commandMessage(7, "show")));
    EXPECT_TRUE(p->waitForCommand(7, "WindowVisible").has_value());

    ASSERT_TRUE(p->send(harness::commandMessage(7, "close")));
    auto last = p->waitFor([](const Message&) { return false; }, 30s);  // runs until output ends
    EXPECT_FALSE(last.has_value());
    const auto frames = p->framesSoFar();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), "closePipes");
    EXPECT_EQ(p->waitExit(30s), std::optional<int>(0)) << p->stderrText();
}

TEST(HostLink, ScriptResultsComeBackAsJson)
{
    auto p = startHost();
    createWindow(*p, 5);
    struct Case {
        const char* script;
        bool failed;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"1+1", false, "2"},
        {"({a: [1, 'x']})", false, "{\"a\":[1,\"x\"]}"},
        {"document.title", false, "\"harness\""},
    };
    // Sent back to back, each with an id of its own that its answer carries.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Message js;
        js.set_window_id(5);
        js.mutable_execute_js()->set_script(cases[i].script);
        js.mutable_execute_js()->set_script_id(100 + i);
        ASSERT_TRUE(p->send(js));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto result = p->waitFor([](const Message& m) { return m.has_javascript_return(); });
        ASSERT_TRUE(result.has_value()) << c.script;
        EXPECT_EQ(result->javascript_return().script_failed(), c.failed) << c.script;
        EXPECT_EQ(result->javascript_return().result(), c.result) << c.script;
        EXPECT_EQ(result->javascript_return().script_id(), 100 + i) << c.script;
    }
    // A script without an id is answered without one.
    Message bad;
    bad.set_window_id(5);
    bad.mutable_execute_js()->set_script("throw new Error('boom')");
    ASSERT_TRUE(p->send(bad));
    auto failed = p->waitFor([](const Message& m) { return m.has_javascript_return(); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->javascript_return().script_failed());
    EXPECT_NE(failed->javascript_return().result().find("boom"), std::string::npos);
    EXPECT_FALSE(failed->javascript_return().has_script_id());
}

TEST(HostLink, PagePopUpGetsAFreeIdAndIsReportedByItsOpener)
{
    auto p = startHost();
    createWindow(*p, 6);
    ASSERT_TRUE(p->send(harness::commandMessage(6, "enablePopUpWindow")));
    Message js;
    js.set_window_id(6);
    js.mutable_execute_js()->set_script(
        "window.open('data:text/html,<title>pop</title>popup', '_blank', 'width=300,height=200'); 1");
    ASSERT_TRUE(p->send(js));
    auto popup = p->waitFor([](const Message& m) { return m.has_pop_up_window() && m.pop_up_window().is_pop_up(); });
    ASSERT_TRUE(popup.has_value()) << p->stderrText();
    EXPECT_EQ(popup->window_id(), 6) << "reported under the opener's id";
    const int id = popup->pop_up_window().window_id();
    EXPECT_GE(id, 1000);
    EXPECT_LE(id, 1099);
    EXPECT_NE(popup->pop_up_window().window_handle(), 0u);

    // The pop-up is a window of its own: it answers under its new id.
    ASSERT_TRUE(p->send(harness::commandMessage(id, "GetPosition")));
    auto pos = p->waitFor([id](const Message& m) { return m.has_get_position() && m.window_id() == id; });
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(pos->get_position().width(), 300);
    EXPECT_EQ(pos->get_position().height(), 200);
}

TEST(HostLink, DuplicateWindowIdIsRefused)
{
    auto p = startHost();
    createWindow(*p, 8);
    ASSERT_TRUE(p->send(harness::newWindowMessage(8, kPage)));
    // Only one window 8 exists: a close ends the process, no second window is left.
    ASSERT_TRUE(p->send(harness::commandMessage(8, "close")));
    EXPECT_EQ(p->waitExit(30s), std::optional<int>(0)) << p->stderrText();
    int created = 0;
    for (const auto& frame : p->framesSoFar()) {
        Message m;
        if (m.ParseFromString(frame) && m.has_pop_up_window())
            ++created;
    }
    EXPECT_EQ(created, 1);
}

TEST(HostLink, HostTitleReachesTheWindowAndComesBack)
{
    auto p = startHost();
    createWindow(*p, 4);
    Message title;
    title.set_window_id(4);
    title.mutable_set_title()->set_title("From the host");
    ASSERT_TRUE(p->send(title));
    // The page's own title may be reported first; the host's title wins after.
    auto titled =
        p->waitFor([](const Message& m) { return m.has_set_title() && m.set_title().title() == "From the host"; });
    ASSERT_TRUE(titled.has_value()) << p->stderrText();
    EXPECT_EQ(titled->window_id(), 4);
}

// A page's print request opens no dialog of the engine's that would hold the
// window: the host's close ends the process as it always does.
TEST(HostLink, APagesPrintRequestDoesNotHoldTheClose)
{
    auto p = startHost();
    createWindow(*p, 4,
                 "data:text/html,<title>page</title><body%20onload=\"setTimeout(function(){"
                 "window.print();document.title='printed';},0)\">x</body>");
    auto printed = p->waitFor([](const Message& m) { return m.has_set_title() && m.set_title().title() == "printed"; });
    ASSERT_TRUE(printed.has_value()) << p->stderrText();
    ASSERT_TRUE(p->send(harness::commandMessage(4, "close")));
    EXPECT_EQ(p->waitExit(30s), std::optional<int>(0)) << p->stderrText();
}

// The host stops reading while its window keeps answering: the windows are
// not frozen by the full pipe, so a close still ends the process.
TEST(HostLink, AHostThatStopsReadingDoesNotFreezeTheWindows)
{
    auto p = startHost();
    createWindow(*p, 4);
    p->pauseReading();
    // Answers of well over the pipe's 1 MiB.
    std::string burst;
    for (int i = 0; i < 60000; ++i) {
        const std::string payload = harness::commandMessage(4, "GetPosition").SerializeAsString();
        burst += '\xFF';
        const std::uint64_t length = payload.size();
        burst.append(reinterpret_cast<const char*>(&length), sizeof length);
        burst += payload;
    }
    ASSERT_TRUE(p->sendRaw(burst));
    ASSERT_TRUE(p->send(harness::commandMessage(4, "close")));
    EXPECT_EQ(p->waitExit(60s), std::optional<int>(0)) << p->stderrText();
    p->resumeReading();
}

TEST(HostLink, HostDeathClosesEveryWindow)
{
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        pause();
        _exit(0);
    }
    auto p = startHost({"--processid=" + std::to_string(host)});
    createWindow(*p, 1);
    createWindow(*p, 2);
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    EXPECT_EQ(p->waitExit(30s), std::optional<int>(0)) << p->stderrText();
}

// The host goes without a word while no window, one window or two are open:
// its process ends (the liveness check) or its end of the pipe closes (a
// host whose forked worker keeps the process id's check busy, or one
// started without a process id). The browser process ends, and with it the
// engine's processes.
TEST(HostLink, TheHostsEndEndsTheProcessWithOrWithoutWindows)
{
    for (const bool pipeEnds : {true, false}) {
        for (const int windows : {0, 1, 2}) {
            SCOPED_TRACE(std::string(pipeEnds ? "pipe ends" : "host process ends") + ", windows " +
                         std::to_string(windows));
            pid_t host = 0;
            std::vector<std::string> extra;
            if (!pipeEnds) {
                host = fork();
                ASSERT_GE(host, 0);
                if (host == 0) {
                    pause();
                    _exit(0);
                }
                extra.push_back("--processid=" + std::to_string(host));
            }
            auto p = startHost(extra);
            for (int id = 1; id <= windows; ++id)
                createWindow(*p, id);
            const std::vector<int> engine = qxtest::descendantsOf(p->pid());
            if (pipeEnds) {
                p->closeInput();
            } else {
                kill(host, SIGKILL);
                waitpid(host, nullptr, 0);
            }
            const auto status = p->waitExit(60s);
            EXPECT_EQ(status, std::optional<int>(0)) << p->stderrText();
            if (!status)
                p->signal(SIGKILL);
            for (const int pid : engine)
                EXPECT_TRUE(qxtest::waitUntil([pid] { return !qxtest::processAlive(pid); }))
                    << "engine process " << pid << " outlived the browser process";
        }
    }
}

// A limit of 64 open files leaves room for a few windows only: the window
// that would not fit is refused (the reason on standard error), and the
// process and its other windows go on.
TEST(HostLink, AWindowBeyondTheDescriptorLimitIsRefusedAndTheOthersStay)
{
    BrowserProcess::Options o = hostOptions();
    o.maxOpenFiles = 64;
    BrowserProcess p(o);
    ASSERT_EQ(p.nextFrame(60s), std::optional<std::string>("ProcessCreated")) << p.stderrText();
    int refused = 0;
    std::vector<int> created;
    for (int id = 1; id <= 20 && refused == 0; ++id) {
        ASSERT_TRUE(p.send(harness::newWindowMessage(id, kPage, true)));
        auto answer = p.waitFor(
            [id](const Message& m) {
                return m.window_id() == id &&
                       (m.has_pop_up_window() ||
                        (m.has_set_command() && m.set_command().command() == "windowNotCreated"));
            },
            60s);
        ASSERT_TRUE(answer.has_value()) << "window " << id << ": " << p.stderrText();
        if (answer->has_pop_up_window()) {
            created.push_back(id);
            ASSERT_TRUE(p.waitForCommand(id, "loadFinished", 60s).has_value()) << p.stderrText();
        } else {
            refused = id;
        }
    }
    ASSERT_GT(refused, 0) << "every window fitted";
    EXPECT_GE(created.size(), 2u);
    // Standard error comes on a pipe of its own: its line may follow the answer.
    const std::string line = "window " + std::to_string(refused) + " was not created: ";
    EXPECT_TRUE(qxtest::waitUntil([&] { return p.stderrText().find(line) != std::string::npos; }, 30s))
        << p.stderrText();
    EXPECT_NE(p.stderrText().find("RLIMIT_NOFILE"), std::string::npos);
    // The others still answer.
    for (const int id : created) {
        ASSERT_TRUE(p.send(harness::commandMessage(id, "GetPosition")));
        EXPECT_TRUE(p.waitFor([id](const Message& m) { return m.window_id() == id && m.has_get_position(); }, 30s))
            << "window " << id;
    }
    for (const int id : created)
        ASSERT_TRUE(p.send(harness::commandMessage(id, "close")));
    EXPECT_EQ(p.waitExit(60s), std::optional<int>(0)) << p.stderrText();
}

// A start URL that cannot be loaded ends in the error page like any failed
// load: the host sees the load finish on the error page and the window shows.
TEST(HostLink, UnloadableUrlsEndInTheErrorPage)
{
    auto p = startHost();
    int id = 20;
    for (const std::string url : {"htp://example", ""}) {
        SCOPED_TRACE("\"" + url + "\"");
        ++id;
        ASSERT_TRUE(p->send(harness::newWindowMessage(id, url, false)));
        ASSERT_TRUE(p->waitFor([id](const Message& m) { return m.has_pop_up_window() && m.window_id() == id; }, 60s))
            << p->stderrText();
        ASSERT_TRUE(p->waitForCommand(id, "loadFinished", 30s).has_value()) << p->stderrText();
        auto address = p->waitFor([id](const Message& m) { return m.has_update_url() && m.window_id() == id; }, 10s);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->update_url().url().rfind("error://localhost/errorPage?", 0), 0u)
            << address->update_url().url();
        ASSERT_TRUE(p->send(harness::commandMessage(id, "show")));
        EXPECT_TRUE(p->waitForCommand(id, "WindowVisible", 30s).has_value());

        // The same URL set later on a loaded page: one the engine loads fails
        // the same way; an empty one leaves the page as it is, and the next
        // URL is the next page.
        Message load;
        load.set_window_id(id);
        load.mutable_set_url()->set_url(url);
        ASSERT_TRUE(p->send(load));
        if (url.empty()) {
            load.mutable_set_url()->set_url(kPage);
            ASSERT_TRUE(p->send(load));
        }
        ASSERT_TRUE(p->waitForCommand(id, "loadFinished", 30s).has_value()) << p->stderrText();
        address = p->waitFor([id](const Message& m) { return m.has_update_url() && m.window_id() == id; }, 10s);
        ASSERT_TRUE(address.has_value());
        if (url.empty())
            EXPECT_EQ(address->update_url().url(), kPage);
        else
            EXPECT_EQ(address->update_url().url().rfind("error://localhost/errorPage?", 0), 0u)
                << address->update_url().url();
    }
}

// A URL set right after a creation without one is loaded.
TEST(HostLink, AUrlSetAfterAnEmptyOneIsLoaded)
{
    auto p = startHost();
    ASSERT_TRUE(p->send(harness::newWindowMessage(25, "", true)));
    Message load;
    load.set_window_id(25);
    load.mutable_set_url()->set_url(kPage);
    ASSERT_TRUE(p->send(load));
    auto loaded = p->waitFor(
        [](const Message& m) { return m.has_update_url() && m.window_id() == 25 && m.update_url().url() == kPage; },
        60s);
    EXPECT_TRUE(loaded.has_value()) << p->stderrText();
}

// Host input that no window can use is logged and changes nothing; the
// process goes on serving the window.
TEST(HostLink, BadHostInputIsLoggedAndChangesNothing)
{
    auto p = startHost();
    createWindow(*p, 30);
    // Every message before this answer has been handled.
    auto position = [&p]() -> std::string {
        if (!p->send(harness::commandMessage(30, "GetPosition")))
            return "not sent";
        auto pos = p->waitFor([](const Message& m) { return m.has_get_position() && m.window_id() == 30; });
        if (!pos)
            return "no answer";
        const auto& g = pos->get_position();
        return std::to_string(g.x()) + "," + std::to_string(g.y()) + "," + std::to_string(g.width()) + "," +
               std::to_string(g.height());
    };
    const std::string before = position();
    struct Case {
        const char* name;
        std::function<void(Message&)> fill;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"unknown window", [](Message& m) { m.set_window_id(999), m.mutable_set_command()->set_command("show"); },
         "window 999: there is no such window"},
        {"negative size",
         [](Message& m) {
             auto* sp = m.mutable_set_position();
             sp->set_x(5), sp->set_y(5), sp->set_width(-50), sp->set_height(100);
             sp->set_completed(false), sp->set_time_stamp(0);
         },
         "negative size -50 x 100"},
        {"negative minimum size",
         [](Message& m) {
             auto* size = m.mutable_set_min_size();
             size->set_width(-1), size->set_height(0);
         },
         "negative size -1 x 0"},
        {"unreadable icon", [](Message& m) { m.mutable_set_icon()->set_icon_path("/nonexistent/i.png"); },
         "cannot be read"},
        {"unknown command word", [](Message& m) { m.mutable_set_command()->set_command("getposition"); },
         "unknown command \"getposition\""},
        {"declared-only record",
         [](Message& m) {
             auto* size = m.mutable_set_size();
             size->set_width(10), size->set_height(10);
         },
         "carries no command"},
        {"zoom without zooming", [](Message& m) { m.mutable_set_zoom_level()->set_zoom_level(150); },
         "zooming is not enabled"},
        {"a page command nobody serves",
         [](Message& m) { m.mutable_execute_js()->set_script("cefclient.sendMessage('noSuchCommand'); 1"); },
         "No handler for the page message \"noSuchCommand\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message m;
        m.set_window_id(30);
        c.fill(m);
        ASSERT_TRUE(p->send(m));
        EXPECT_EQ(position(), before);
        qxtest::waitUntil([&] { return p->stderrText().find(c.logged) != std::string::npos; }, 10s, 20ms);
        EXPECT_NE(p->stderrText().find(c.logged), std::string::npos) << c.logged;
    }

    // An origin outside the enumeration is logged; the window is made top-left.
    Message odd = harness::newWindowMessage(31, kPage, true, 10, 10, 200, 100, 9);
    ASSERT_TRUE(p->send(odd));
    ASSERT_TRUE(p->waitFor([](const Message& m) { return m.has_pop_up_window() && m.window_id() == 31; }, 60s));
    EXPECT_NE(p->stderrText().find("origin 9 is not 0, 1 or 2"), std::string::npos) << p->stderrText();
}

TEST(HostLink, ProcessIdZeroWatchesNoHost)
{
    auto p = startHost({"--processid=0"});
    createWindow(*p, 5);
    ASSERT_TRUE(p->send(harness::commandMessage(5, "close")));
    EXPECT_EQ(p->waitExit(30s), std::optional<int>(0)) << p->stderrText();
}

TEST(HostLink, SigtermEndsCleanlyAndSigintDoesNothing)
{
    auto p = startHost();
    createWindow(*p, 3);
    p->signal(SIGINT);
    ASSERT_TRUE(p->send(harness::commandMessage(3, "GetPosition")));
    EXPECT_TRUE(p->waitFor([](const Message& m) { return m.has_get_position(); }).has_value())
        << "the process must survive SIGINT";
    p->signal(SIGTERM);
    EXPECT_EQ(p->waitExit(30s), std::optional<int>(0)) << p->stderrText();
}

TEST(HostLink, MalformedSwitchesFailBeforeAnyWindow)
{
    struct Case {
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {{"--position=10,abc", "--url=about:blank"}},
        {{"--visible=yes", "--url=about:blank"}},
        {{"--from-webwindow", "--processid=-4"}},
        {{"--from-webwindow", "--processid=abc"}},
    };
    for (const auto& c : cases) {
        BrowserProcess::Options o;
        o.args = c.args;
        BrowserProcess p(o);
        const auto status = p.waitExit(60s);
        ASSERT_TRUE(status.has_value()) << c.args[0];
        EXPECT_NE(*status, 0) << c.args[0];
        EXPECT_NE(p.stderrText().find("invalid --"), std::string::npos) << p.stderrText();
        EXPECT_TRUE(p.framesSoFar().empty());
    }
}

TEST(HostLink, RemovedWorkingDirectoryGivesMinusOne)
{
    // Removed by the child before it starts.
    const std::string dir = qxtest::makeTempDir("qx-cwd-");
    ASSERT_FALSE(dir.empty());
    BrowserProcess::Options o = hostOptions();
    o.workingDirectory = dir;
    o.removeWorkingDirectory = true;
    BrowserProcess p(o);
    EXPECT_EQ(p.waitExit(60s), std::optional<int>(255));
    EXPECT_TRUE(p.framesSoFar().empty());
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Alone, the process writes no frame, and its log is off unless the
// environment asks for a level or a file; a file takes the log off the
// terminal.
TEST(StandAlone, OpensOneWindowAndLogsOnlyWhereAsked)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;  // "@" stands for the test's folder
        bool infoOnTerminal;
        const char* logFile;  // in the test's folder, or none
    } kCases[] = {
        {"nothing set", {}, false, nullptr},
        {"a level", {{"QX_WEBWINDOW_LOG_LEVEL", "info"}}, true, nullptr},
        {"a file alone", {{"QX_WEBWINDOW_LOG_FILE", "@/own.log"}}, false, "own.log"},
        {"a level the table lacks and a log folder",
         {{"QX_WEBWINDOW_LOG_LEVEL", "Verbose"}, {"VESKAR_LOG_DIR", "@"}},
         false,
         "webwindow.log"},
        {"a level that disables, and a file",
         {{"QX_WEBWINDOW_LOG_LEVEL", "disable"}, {"QX_WEBWINDOW_LOG_FILE", "@/off.log"}},
         false,
         nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        qxtest::TempDir dir("qx-standalone-log-");
        BrowserProcess::Options o;
        o.args = {std::string("--url=") + kPage, "--position=10 20 320 240"};
        for (const auto& [name, value] : c.env)
            o.env[name] = value[0] == '@' ? dir.path() + value.substr(1) : value;
        BrowserProcess p(o);
        // Wait for the process's top-level window to be mapped.
        const std::string wait =
            "timeout 60 xdotool search --sync --onlyvisible --pid " + std::to_string(p.pid()) + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(wait.c_str()), 0) << p.stderrText();
        p.signal(SIGTERM);
        EXPECT_EQ(p.waitExit(30s), std::optional<int>(0)) << p.stderrText();
        EXPECT_TRUE(p.rawPrefix().empty());
        EXPECT_EQ(p.stderrText().find(":INFO:") != std::string::npos, c.infoOnTerminal) << p.stderrText();
        for (const char* name : {"own.log", "webwindow.log", "off.log"}) {
            const std::string text = fileText(dir / name);
            if (c.logFile && name == std::string(c.logFile))
                EXPECT_NE(text.find(":INFO:"), std::string::npos) << name;
            else
                EXPECT_EQ(text, "") << name;
        }
    }
}

}  // namespace
