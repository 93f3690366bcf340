// Launch, supervision and shutdown of the browser process, against the
// scripted child.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "backend_test_support.h"
#include "qxtest/capture_sink.h"
#include "qxtest/env_guard.h"
#include "qxtest/process_tree.h"
#include "foundation/log/diagnostic_logger.h"

namespace {

using qxtest::BackendTest;
using qxtest::ChildLog;
using qxtest::processGone;
using qxtest::RecordingHandler;

using qxtest::isFolder;

// A signal set line ("SigBlk:", "SigIgn:") of /proc/<pid>/status.
unsigned long long signalSet(int pid, const std::string& name)
{
    // Scans /proc/<pid>/status for the line that starts with "<name>:" and parses the rest as
    // hexadecimal; stoull skips the tab after the colon.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    // A missing line records a failure and returns all bits set, so a check for a cleared bit
    // fails instead of passing.
    ADD_FAILURE() << "no " << name << " for process " << pid;
    return ~0ULL;
}

unsigned long long signalBit(int signal)
{
    // The masks in /proc store signal n at bit n-1: signal 1 gives 1, signal 3 gives 4.
    return 1ULL << (signal - 1);
}

class ProcessTest : public BackendTest {};

TEST_F(ProcessTest, ChildStartsWhileAnotherHostThreadChangesTheEnvironment)
{
    // The child must not touch the environment's lock between fork and exec:
    // another thread may hold it at the fork.
    setTimeouts(8000, 8000, 15000);
    ASSERT_EQ(::setenv("QX_TEST_ENV_CHURN", "0", 1), 0);
    std::atomic<bool> stop{false};
    // Rewrites the variable without pause until stop is set, so the forks in the five rounds below
    // are likely to happen while it is inside setenv.
    std::thread churn([&stop] {
        for (unsigned i = 0; !stop.load(); ++i)
            ::setenv("QX_TEST_ENV_CHURN", (i % 2) != 0 ? "1" : "22", 1);
    });
    for (int round = 0; round < 5; ++round) {
        RecordingHandler handler;
        try {
            auto window = makeWindow(handler);
            window->close();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "round " << round << ": " << e.what();
        }
        // Ends the process after each round so that every round forks a new child.
        webwindowManager_extprocess::Instance()->closeBrower();
    }
    stop = true;
    churn.join();
    ::unsetenv("QX_TEST_ENV_CHURN");
}

TEST_F(ProcessTest, PipesAreCloseOnExecAndTheChildStartsWithDefaultSignals)
{
    // What the creating thread blocks and what the host ignores stays with the host.
    sigset_t blocked;
    sigset_t saved;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    // Blocks SIGUSR1 on this thread only, the one that creates the window and so the child.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // Ignores SIGUSR2 for the whole host; both settings are restored right after creation so that
    // other tests do not inherit them.
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous), 0);

    // Descriptors open before creation are skipped below, so only those the back end opened are
    // checked.
    const std::set<int> before = qxtest::openDescriptors();
    RecordingHandler handler;
    auto window = makeWindow(handler);
    ::sigaction(SIGUSR2, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    // No descriptor the back end opened reaches a program the host starts.
    for (const int fd : qxtest::openDescriptors()) {
        if (before.count(fd) != 0)
            continue;
        const int flags = ::fcntl(fd, F_GETFD);
        // A negative result means the descriptor was closed since the listing, for instance the
        // listing's own; there is nothing to check then.
        if (flags >= 0) {
            EXPECT_NE(flags & FD_CLOEXEC, 0)
                << "descriptor " << fd << " (" << qxtest::descriptorTarget(fd) << ") is inherited by exec";
        }
    }
    const ChildLog log = ChildLog::read(dir());
    ASSERT_EQ(log.starts.size(), 1u);
    // The child's blocked mask must not contain SIGUSR1 and its ignored set must not contain
    // SIGUSR2: the back end restores defaults in the child.
    EXPECT_EQ(signalSet(log.starts[0].pid, "SigBlk") & signalBit(SIGUSR1), 0u);
    EXPECT_EQ(signalSet(log.starts[0].pid, "SigIgn") & signalBit(SIGUSR2), 0u);
    window->close();
}

TEST_F(ProcessTest, ChildThatExitsAtOnceGivesTheLaunchErrorWithItsExitCode)
{
    // The child says why on its standard error, then ends with the engine's code.
    writeScript("startup-stderr 5400\nstartup-exit 3\n");
    RecordingHandler handler;
    try {
        makeWindow(handler);
        FAIL() << "the window was created";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // The message starts with fixed text that names code 3, then the executable path, then the
        // last lines of standard error, each indented by two spaces; one of them must be 99 'e'
        // characters long.
        EXPECT_EQ(text.rfind("Unable to launch the VESKARWindow application. The exit code was: 3 (the browser "
                             "engine could not start; is there an X display (DISPLAY)?)\nExecutable: ",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find(QX_SCRIPTED_CHILD), std::string::npos) << text;
        EXPECT_NE(text.find("Its last lines of standard error:\n  "), std::string::npos) << text;
        EXPECT_NE(text.find("\n  " + std::string(99, 'e')), std::string::npos) << text;
    }
    // A failed launch leaves no process behind for the next window to use.
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST_F(ProcessTest, MissingExecutableFailsWithAnError)
{
    auto* manager = webwindowManager_extprocess::Instance();
    BrowserProcessSettings settings = manager->settings();
    // A path inside the test's own folder that does not exist, so the exec fails.
    settings.executablePath = dir() + "/no-such-program";
    manager->setSettings(settings);
    RecordingHandler handler;
    try {
        makeWindow(handler);
        ADD_FAILURE() << "the window was created";
    } catch (const std::runtime_error& e) {
        // The error names the program it tried and why it could not run.
        const std::string text = e.what();
        // The executable path is followed by the reason exec failed, in parentheses.
        EXPECT_NE(text.find("Executable: " + settings.executablePath + " (No such file or directory)"),
                  std::string::npos)
            << text;
    }
    EXPECT_FALSE(manager->hasBrowserProcess());
}

TEST_F(ProcessTest, ChildThatNeverAnnouncesItselfIsStoppedAfterTheStartupTimeout)
{
    writeScript("startup-stall\n");
    // A 3000 ms startup limit; the error text must name that exact number.
    setTimeouts(3000, 15000, 15000);
    RecordingHandler handler;
    try {
        makeWindow(handler);
        FAIL() << "the window was created";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("did not start within 3000 ms"), std::string::npos) << e.what();
    }
    const ChildLog log = ChildLog::read(dir());
    ASSERT_EQ(log.starts.size(), 1u);
    // The child that timed out is stopped, not left running.
    EXPECT_TRUE(processGone(log.starts[0].pid));
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST_F(ProcessTest, ChattyChildCannotBlockAndItsErrorTextGoesToTheLog)
{
    // All severities on the process channel are enabled and captured; the mask is set back to 0 at
    // the end.
    foundation::log::set_channel_mask("webwindow::process", 0xffffffff);
    qxtest::CaptureSink sink("webwindow::process");
    // The child writes about a million bytes of standard error; creation must still complete, and
    // its lines reach the log prefixed with "Browser process: ".
    writeScript("startup-stderr 1000000\n");
    RecordingHandler handler;
    auto window = makeWindow(handler);
    window->close();
    bool longLineSeen = false;
    for (const auto& record : sink.records())
        if (record.message.find("Browser process: xxxx") == 0)
            longLineSeen = true;
    EXPECT_TRUE(longLineSeen);
    foundation::log::set_channel_mask("webwindow::process", 0);
}

TEST_F(ProcessTest, ChildGetsTheSwitchListAClearedPreloadAndTheLibraryFolder)
{
    RecordingHandler handler;
    std::unique_ptr<webwindow_extprocess> window;
    {
        // LD_PRELOAD is set only while the window is created, yet the child must see it empty.
        const qxtest::EnvGuard preload("LD_PRELOAD", "/nonexistent/libqxpreload.so");
        window = makeWindow(handler);
    }

    auto process = webwindowManager_extprocess::Instance()->browserProcess();
    ASSERT_NE(process, nullptr);
    const std::string cache = process->ownCacheFolder();
    ASSERT_FALSE(cache.empty());
    EXPECT_EQ(process->cachePath(), cache);
    struct stat info {};
    ASSERT_EQ(::stat(cache.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The own cache folder is created with mode 0700 and is the cache path the child gets.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const ChildLog log = ChildLog::read(dir());
    ASSERT_EQ(log.starts.size(), 1u);
    const std::vector<std::string> expected = {"-from-webwindow",
                                               "--proxy-bypass-list=<local>",
                                               "-custom-close-listener-enable=1",
                                               "-log-severity=disable",
                                               "--disable-background-timer-throttling",
                                               "--disable-renderer-backgrounding",
                                               "--disable-gpu-shader-disk-cache",
                                               "-cache-path=" + cache,
                                               "-processid=" + std::to_string(::getpid()),
                                               testOption()};
    // The host's startup options, here testOption(), come after the back end's nine switches.
    EXPECT_EQ(log.starts[0].args, expected);
    EXPECT_EQ(webwindowManager_extprocess::Instance()->getCurrentStartupOptions(), expected);
    EXPECT_EQ(log.starts[0].preload, "");
    std::string folder = webwindowManager_extprocess::getLibraryFolder();
    folder.pop_back();
    // The child runs in the library folder: getLibraryFolder without its trailing '/'.
    EXPECT_EQ(log.starts[0].cwd, folder);

    // Released before the last close, which the checks after it expect to end the process and
    // remove the own cache folder.
    process.reset();
    window->close();
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
    EXPECT_FALSE(isFolder(cache)) << "the own cache folder is removed at shutdown";
}

TEST_F(ProcessTest, FromWebwindowOptionsAreTheWholeCommandLineAndTheHostCacheStays)
{
    auto* manager = webwindowManager_extprocess::Instance();
    const std::string hostCache = dir() + "/hostcache";
    ASSERT_EQ(::mkdir(hostCache.c_str(), 0700), 0);
    // With "-from-webwindow", these three options are the child's whole command line, and the
    // host's -cache-path replaces an own cache folder.
    manager->setStartupOptions("-from-webwindow " + testOption() + " -cache-path=" + hostCache);
    RecordingHandler handler;
    auto window = makeWindow(handler);
    auto process = manager->browserProcess();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->ownCacheFolder(), "");
    EXPECT_EQ(process->cachePath(), hostCache);
    const ChildLog log = ChildLog::read(dir());
    ASSERT_EQ(log.starts.size(), 1u);
    EXPECT_EQ(log.starts[0].args,
              (std::vector<std::string>{"-from-webwindow", testOption(), "-cache-path=" + hostCache}));
    process.reset();
    window->close();
    // A cache folder the host named is not removed at shutdown.
    EXPECT_TRUE(isFolder(hostCache));
}

TEST_F(ProcessTest, DebugPortOptionWinsAndSettingsAreIgnoredWhileAProcessExists)
{
    auto* manager = webwindowManager_extprocess::Instance();
    manager->setStartupOptions(testOption() + " -remote-debugging-port=9555");
    RecordingHandler handler;
    auto window = std::make_unique<webwindow_extprocess>(
        handler, "https://example.test/", "", 9222, webwindow_defs::_WindowPosition{0, 0, 100, 100}, "",
        std::vector<std::string>{}, false, webwindow_defs::TopLeft, "", "", "", "", false, "", 0);
    // The startup option's 9555 is reported although the window passed 9222; the window's switch
    // still appears, earlier in the list than the host's.
    EXPECT_EQ(manager->getDebugPort(), 9555);
    const auto args = manager->getCurrentStartupOptions();
    const auto own = std::find(args.begin(), args.end(), "-remote-debugging-port=9222");
    const auto host = std::find(args.begin(), args.end(), "-remote-debugging-port=9555");
    ASSERT_NE(own, args.end());
    ASSERT_NE(host, args.end());
    EXPECT_LT(own, host);

    // While a process exists, new startup options and proxy credentials are not taken; the
    // credentials read back empty.
    manager->setStartupOptions("-ignored");
    manager->setProxyCredentials("ignored:too");
    EXPECT_EQ(manager->getProxyCredentials(), "");
    window->close();
}

TEST_F(ProcessTest, OverrideWithoutValueFailsTheCreation)
{
    webwindowManager_extprocess::Instance()->setStartupOptions(testOption() + " -remote-debugging-port");
    RecordingHandler handler;
    EXPECT_THROW(makeWindow(handler), std::out_of_range);
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
    // The refused override throws before any child is started: the child's log has no start.
    EXPECT_TRUE(ChildLog::read(dir()).starts.empty());
}

TEST_F(ProcessTest, ChildDeathIsReportedToEveryWindowAndTheNextWindowStartsANewChild)
{
    RecordingHandler first;
    RecordingHandler second;
    auto w1 = makeWindow(first);
    auto w2 = makeWindow(second);
    // Window ids are handed out in sequence: the second is the first plus one.
    EXPECT_EQ(w2->windowId(), w1->windowId() + 1);

    // Makes the child exit; every window of that process must be told exactly once.
    w1->executeJS("!exit 0");
    ASSERT_TRUE(first.waitFor("onRenderProcessExit()"));
    ASSERT_TRUE(second.waitFor("onRenderProcessExit()"));
    auto* manager = webwindowManager_extprocess::Instance();
    ASSERT_NE(manager->browserProcess(), nullptr);
    // The manager still holds the ended process object until the next creation replaces it.
    EXPECT_TRUE(manager->browserProcess()->hasEnded());

    RecordingHandler third;
    auto w3 = makeWindow(third);
    EXPECT_EQ(w3->windowId(), w2->windowId() + 1) << "ids are never reused";
    EXPECT_FALSE(manager->browserProcess()->hasEnded());
    const ChildLog log = ChildLog::read(dir());
    ASSERT_EQ(log.starts.size(), 2u);
    EXPECT_NE(log.starts[0].pid, log.starts[1].pid);
    EXPECT_TRUE(processGone(log.starts[0].pid));

    const auto count = [](const RecordingHandler& h) {
        const auto calls = h.calls();
        return std::count(calls.begin(), calls.end(), "onRenderProcessExit()");
    };
    EXPECT_EQ(count(first), 1);
    EXPECT_EQ(count(second), 1);
    EXPECT_EQ(count(third), 0);

    w1->close();
    w2->close();
    // The ended windows' closes do not end the new child while w3 still uses it.
    EXPECT_TRUE(manager->hasBrowserProcess()) << "the new child still has a window";
    w3->close();
    EXPECT_FALSE(manager->hasBrowserProcess());
}

TEST_F(ProcessTest, ChildThatEndsDuringACreationFailsThatCreationAfterOneNewChild)
{
    // The child ends with code 4 whenever a window is requested.
    writeScript("newwindow-exit 4\n");
    RecordingHandler handler;
    try {
        makeWindow(handler);
        FAIL() << "the window was created";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("ended before it created window"), std::string::npos) << e.what();
    }
    auto* manager = webwindowManager_extprocess::Instance();
    ASSERT_NE(manager->browserProcess(), nullptr);
    EXPECT_EQ(manager->browserProcess()->windowCount(), 0u);

    // After the first child ends, creation tries exactly one new child, which ends too, and then
    // fails.
    EXPECT_EQ(ChildLog::read(dir()).starts.size(), 2u) << "the creation tries one new child, not more";
    const auto calls = handler.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onRenderProcessExit()"), 0)
        << "a window whose creation failed is not told of the end";

    // An empty script lets the third child create windows normally.
    writeScript("");
    RecordingHandler next;
    auto window = makeWindow(next);
    EXPECT_EQ(ChildLog::read(dir()).starts.size(), 3u);
    window->close();
    EXPECT_FALSE(manager->hasBrowserProcess());
}

TEST_F(ProcessTest, WindowCreatedRightAfterTheChildWasKilledStartsANewChild)
{
    auto* manager = webwindowManager_extprocess::Instance();
    // Repeated because the gap between the kill and the back end noticing it varies from run to
    // run.
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RecordingHandler first;
        auto w1 = makeWindow(first);
        const int pid = ChildLog::read(dir()).starts.back().pid;
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        RecordingHandler second;
        std::unique_ptr<webwindow_extprocess> w2;
        try {
            w2 = makeWindow(second);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        // The new window must not go to the killed child: the last start has a different pid.
        EXPECT_NE(ChildLog::read(dir()).starts.back().pid, pid);
        ASSERT_TRUE(first.waitFor("onRenderProcessExit()"));
        const auto calls = second.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "onRenderProcessExit()"), 0);
        w1->close();
        w2->close();
        EXPECT_FALSE(manager->hasBrowserProcess());
    }
}

TEST_F(ProcessTest, UnansweredCreationTimesOutUnregistersAndClosesTheWindow)
{
    writeScript("newwindow-stall\n");
    // A 400 ms creation limit; the child never answers the request.
    setTimeouts(15000, 400, 15000);
    RecordingHandler handler;
    try {
        makeWindow(handler);
        FAIL() << "the window was created";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("did not create window"), std::string::npos) << e.what();
    }
    auto* manager = webwindowManager_extprocess::Instance();
    ASSERT_NE(manager->browserProcess(), nullptr);
    EXPECT_EQ(manager->browserProcess()->windowCount(), 0u);
    // Waited for, since the close may reach the child after the constructor has already thrown.
    const ChildLog log = qxtest::waitForLog(
        dir(), [](const ChildLog& l) { return !l.received.empty() && l.received.back().kind() == "close"; },
        "close of the window that timed out");
    ASSERT_GE(log.received.size(), 2u);
    EXPECT_EQ(log.received[log.received.size() - 2].kind(), "newWindow");
    // The last two messages are the request and a close for the same window id.
    EXPECT_EQ(log.received.back().message.window_id(), log.received[log.received.size() - 2].message.window_id());
}

TEST_F(ProcessTest, ChildThatAnnouncesItsEndDuringACreationIsReplacedAtOnce)
{
    // The child's last window closed just as the creation arrived: it says it
    // ends, but is slow to go. The creation must not wait for its own timeout
    // nor try that child again.
    writeScript("newwindow-quit-once\n");
    // Creation limit 60000 ms and end limit 300 ms: the creation must succeed long before its own
    // limit.
    setTimeouts(15000, 60000, 300);
    RecordingHandler handler;
    std::unique_ptr<webwindow_extprocess> window;
    try {
        window = makeWindow(handler);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    const ChildLog log = ChildLog::read(dir());
    ASSERT_EQ(log.starts.size(), 2u);
    EXPECT_TRUE(processGone(log.starts.at(0).pid)) << "the child that ended was stopped";
    const auto calls = handler.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onRenderProcessExit()"), 0);
    window->close();
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST_F(ProcessTest, ChildThatDoesNotEndAfterTheLastCloseIsKilled)
{
    writeScript("ignore-close\n");
    // 300 ms after the last close, a child that ignores it is killed.
    setTimeouts(15000, 15000, 300);
    RecordingHandler handler;
    auto window = makeWindow(handler);
    const int pid = ChildLog::read(dir()).starts.at(0).pid;
    window->close();
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
    EXPECT_TRUE(processGone(pid));
    const auto calls = handler.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onRenderProcessExit()"), 0)
        << "a child the back end stops itself is not reported";
}

TEST_F(ProcessTest, ConcurrentCreationsShareOneChildAndEachWaitsForItsOwnWindow)
{
    constexpr int kWindows = 4;
    // One handler, window and error slot per thread, so the threads share nothing but the back
    // end.
    std::vector<RecordingHandler> handlers(kWindows);
    std::vector<std::unique_ptr<webwindow_extprocess>> windows(kWindows);
    std::vector<std::string> errors(kWindows);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWindows; ++i) {
        threads.emplace_back([&, i] {
            try {
                windows[i] = makeWindow(handlers[i]);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kWindows; ++i) {
        ASSERT_NE(windows[i], nullptr) << errors[i];
        // Each creation returned after its own window-created message.
        const std::string created =
            "onWindowCreated(https://example.test/," + std::to_string(windows[i]->windowId()) + ",0,0)";
        // Each handler saw exactly one created call, carrying its own window's id: no creation
        // returned on another window's answer.
        EXPECT_EQ(handlers[i].calls(), std::vector<std::string>{created});
    }
    // All four creations used a single child.
    EXPECT_EQ(ChildLog::read(dir()).starts.size(), 1u);
    for (auto& w : windows)
        w->close();
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST_F(ProcessTest, ShortConstructorSendsTheManagersCredentials)
{
    // "bob:x:y" splits at the first colon only, giving user "bob" and password "x:y".
    webwindowManager_extprocess::Instance()->setProxyCredentials("bob:x:y");
    RecordingHandler handler;
    auto window = std::make_unique<webwindow_extprocess>(
        handler, "https://short.test/", webwindow_defs::_WindowPosition{1, 2, 3, 4}, webwindow_defs::BottomLeft,
        "Popup", std::vector<std::string>{}, "", false, "", 0);
    const ChildLog log = ChildLog::read(dir());
    const auto* created = log.find(window->windowId(), "newWindow");
    ASSERT_NE(created, nullptr);
    const auto& nw = created->message.new_window();
    ASSERT_TRUE(nw.has_proxy_auth());
    EXPECT_EQ(nw.proxy_auth().user(), "bob");
    EXPECT_EQ(nw.proxy_auth().password(), "x:y");
    EXPECT_EQ(nw.origin(), 0);
    EXPECT_EQ(nw.window_type(), "Popup");
    window->close();
    webwindowManager_extprocess::Instance()->setProxyCredentials("");
}

TEST_F(ProcessTest, OnlyTheWindowThatStartsAProcessChoosesItsSwitches)
{
    auto make = [&](RecordingHandler& h, const std::string& locale) {
        return std::make_unique<webwindow_extprocess>(
            h, "https://example.test/", locale, 0, webwindow_defs::_WindowPosition{0, 0, 10, 10}, "",
            std::vector<std::string>{}, false, webwindow_defs::TopLeft, "", "", "", "", false, "", 0);
    };
    auto hasLocale = [](const ChildLog::Start& start, const std::string& locale) {
        return std::find(start.args.begin(), start.args.end(), "-locale=" + locale) != start.args.end();
    };
    RecordingHandler h1;
    RecordingHandler h2;
    RecordingHandler h3;
    // The first window starts the child with "fr"; the second, with "de", reuses that child
    // unchanged.
    auto first = make(h1, "fr");
    auto second = make(h2, "de");
    ChildLog log = ChildLog::read(dir());
    ASSERT_EQ(log.starts.size(), 1u);
    EXPECT_TRUE(hasLocale(log.starts[0], "fr"));

    first->executeJS("!exit 0");
    ASSERT_TRUE(h1.waitFor("onRenderProcessExit()"));
    // After the child exits, the next window starts a new one with its own locale, "de".
    auto third = make(h3, "de");
    log = ChildLog::read(dir());
    ASSERT_EQ(log.starts.size(), 2u);
    EXPECT_TRUE(hasLocale(log.starts[1], "de"));
    first->close();
    second->close();
    third->close();
}

TEST_F(ProcessTest, ShutdownEndsEvenWhenAProcessOfTheChildKeepsThePipesOpen)
{
    // The child neither says goodbye nor ends by itself: it is killed, and
    // its output stays open through the holder.
    writeScript("spawn-holder\nignore-close\n");
    setTimeouts(15000, 15000, 300);
    RecordingHandler handler;
    auto window = makeWindow(handler);
    const ChildLog log = ChildLog::read(dir());
    ASSERT_EQ(log.starts.size(), 1u);
    const int holder = log.starts[0].holderPid;
    ASSERT_GT(holder, 0);
    window->close();  // returns although the holder still has the child's output open
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
    EXPECT_TRUE(processGone(log.starts[0].pid));
    // The back end kills only its child; the holder is left and is killed by the test itself.
    EXPECT_FALSE(processGone(holder));
    ::kill(holder, SIGKILL);
}

// The browser process refuses a window (short of descriptors, it says why on
// its standard error): the creation fails at once with that reason, and the
// process takes the next window.
TEST_F(ProcessTest, ARefusedWindowFailsWithTheBrowsersReasonAndTheProcessGoesOn)
{
    // The child refuses the first window request and accepts the next.
    writeScript("newwindow-refuse-once\n");
    setTimeouts(15000, 15000, 15000);
    RecordingHandler handler;
    std::string failure;
    try {
        makeWindow(handler);
    } catch (const WindowCreationTimeout& e) {
        // Prefixed so that a timeout never matches the expected reason checked below.
        failure = std::string("timeout: ") + e.what();
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    EXPECT_NE(failure.find("The VESKARWindow application could not create window "), std::string::npos) << failure;
    EXPECT_NE(failure.find("was not created: no descriptors left (test)"), std::string::npos) << failure;
    auto window = makeWindow(handler);
    window->close();
    // The refusal did not replace the process: only one child was started.
    EXPECT_EQ(ChildLog::read(dir()).starts.size(), 1u);
}

TEST_F(ProcessTest, StartupIsTracedWithTheConstructorsSignature)
{
    foundation::log::set_channel_mask("timing::browserAppProcessStartup", 0xffffffff);
    qxtest::CaptureSink sink("timing::browserAppProcessStartup");
    writeScript("startup-exit 5\n");
    RecordingHandler handler;
    EXPECT_THROW(makeWindow(handler), std::runtime_error);
    writeScript("");
    auto window = makeWindow(handler);
    window->close();
    foundation::log::set_channel_mask("timing::browserAppProcessStartup", 0);

    const auto records = sink.records();
    // Two records for each start: the failed one then the successful one.
    ASSERT_EQ(records.size(), 4u);
    const std::string signature = records[0].message;
    EXPECT_NE(signature.find("BrowserAppProcess::BrowserAppProcess("), std::string::npos) << signature;
    EXPECT_EQ(records[0].severity, 32u);
    EXPECT_EQ(records[1].severity, 64u);
    // The failed start's second record is the signature marked " [throw]".
    EXPECT_EQ(records[1].message, signature + " [throw]");
    EXPECT_EQ(records[2].message, signature);
    EXPECT_EQ(records[3].severity, 64u);
    // The successful start's second record is the plain signature.
    EXPECT_EQ(records[3].message, signature);
}

}  // namespace
