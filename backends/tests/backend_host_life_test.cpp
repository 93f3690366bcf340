// The host process's own life around its browser process, against the
// scripted child: the host's exit (also while the browser starts, from a
// forked worker or by quick_exit), its closed standard streams, its
// descriptor limit and a deleted working folder.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backend_test_support.h"
#include "qxtest/child_process.h"
#include "qxtest/env_guard.h"
#include "qxtest/process_tree.h"
#include "qxtest/sanitizer.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"

namespace {

using qxtest::BackendTest;
using qxtest::ChildLog;
using qxtest::processGone;
using qxtest::RecordingHandler;

using qxtest::isFolder;

class ProcessTest : public BackendTest {};

// A host exits with a window open while its page keeps sending events: from
// the back end's exit hook on no handler is called (the probe's static
// handler ends the process with status 3 when one comes while it is being
// destroyed), and the browser process's cache folder is gone.
TEST_F(ProcessTest, ExitWithAWindowOpenStopsEventsBeforeStaticsGoAndRemovesTheCache)
{
    for (const char* mode : {"return", "exit-in-handler"}) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(mode) + " run " + std::to_string(run));
            qxtest::TempDir childDir("qxbackend-exit-");
            qxtest::ChildProcess probe({QX_EXIT_PROBE, mode, childDir.path()});
            const std::string cache = probe.readLineStarting("cache ");
            ASSERT_GT(cache.size(), std::string("cache /").size());
            EXPECT_EQ(probe.wait(qxtest::kWaitLimit), 0);
            EXPECT_FALSE(isFolder(cache.substr(6))) << cache;
        }
    }
}

// A host forks a worker that ends with exit() without exec (also the usual
// "exec failed, exit(127)"): the exit hooks run in the worker, where the
// browser process, its windows and its tasks are the parent's. The worker
// ends at once, and the parent's window goes on as before.
TEST_F(ProcessTest, AForkedWorkersExitLeavesTheParentsBrowserAlone)
{
    for (const char* mode : {"fork-exit", "fork-exec-failed"}) {
        SCOPED_TRACE(mode);
        qxtest::TempDir childDir("qxbackend-fork-");
        qxtest::ChildProcess probe({QX_FORK_PROBE, mode, childDir.path()});
        EXPECT_EQ(probe.readLineStarting("worker "), "worker ended");
        EXPECT_EQ(probe.readLineStarting("answer "), "answer alive");
        EXPECT_EQ(probe.readLineStarting("ended "), "ended 0");
        EXPECT_EQ(probe.wait(qxtest::kWaitLimit), 0);
        const ChildLog log = ChildLog::read(childDir.path());
        ASSERT_EQ(log.starts.size(), 1u);
        EXPECT_TRUE(qxtest::waitUntil([&] { return processGone(log.starts[0].pid); }));
    }
}

// The host exits while its first window's browser process is still starting
// (it never announces itself here): the exit ends that child too.
TEST_F(ProcessTest, ExitWhileTheBrowserProcessStartsEndsIt)
{
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        qxtest::TempDir childDir("qxbackend-start-");
        std::ofstream(childDir.path() + "/script") << "startup-stall\n";
        qxtest::ChildProcess probe({QX_FORK_PROBE, "exit-while-starting", childDir.path()});
        const std::vector<std::string> words = qxtest::splitWords(probe.readLineStarting("child "));
        ASSERT_EQ(words.size(), 2u);
        const int child = std::stoi(words[1]);
        ASSERT_GT(child, 0);
        const int status = probe.wait(qxtest::kWaitLimit);
        // A sanitizer may report what the starting thread does while the
        // exit destroys static objects; the probe must end all the same.
        if (QX_SANITIZER_RUNTIME)
            EXPECT_NE(status, -1);
        else
            EXPECT_EQ(status, 0);
        const bool gone = qxtest::waitUntil([&] { return processGone(child); });
        EXPECT_TRUE(gone) << "the browser process outlived its host";
        if (!gone)
            ::kill(child, SIGKILL);
    }
}

// A host thread calls exit(0) while the main thread runs the first window's
// constructor, outside any try: the browser process is still starting, or
// it runs and never creates the window. The exit ends the process with its
// status; the constructor the exit cut short does not turn it into an abort.
TEST_F(ProcessTest, AnExitDuringTheFirstConstructorEndsWithItsStatus)
{
    const struct {
        const char* script;
        int delayMs;
    } kCases[] = {{"startup-stall", 0}, {"startup-stall", 200}, {"newwindow-stall", 0}, {"newwindow-stall", 300}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.script) + " " + std::to_string(c.delayMs) + " ms");
        qxtest::TempDir childDir("qxbackend-ctor-");
        std::ofstream(childDir.path() + "/script") << c.script << "\n";
        qxtest::ChildProcess probe({QX_FORK_PROBE, "exit-in-constructor", childDir.path(), std::to_string(c.delayMs)});
        const int status = probe.wait(qxtest::kWaitLimit);
        // A sanitizer may report what the exit's other threads do meanwhile;
        // an abort or a hang stays a failure.
        if (QX_SANITIZER_RUNTIME) {
            EXPECT_NE(status, -1);
            EXPECT_NE(status, 128 + SIGABRT);
        } else {
            EXPECT_EQ(status, 0);
        }
    }
}

// A host started with standard streams closed: the descriptors the back end
// opens (its pipes to the browser, their wake-ups) stay above them, so that
// the host's own reads of standard input never take the browser's messages.
TEST_F(ProcessTest, DescriptorsStayAboveTheStandardStreamsAHostStartedWithout)
{
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {0, 1, 2}}) {
        SCOPED_TRACE("closed streams: " + std::to_string(closed.size()));
        std::vector<int> saved;
        for (const int fd : closed) {
            saved.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
            ASSERT_GE(saved.back(), 0);
            ::close(fd);
        }
        RecordingHandler handler;
        std::string failure;
        std::vector<int> taken;
        bool answered = false;
        try {
            auto window = makeWindow(handler);
            window->executeJS("!answer still here");
            answered = handler.waitFor("onJavaScriptReturn(0,still here)");
            for (const int fd : closed)
                if (::fcntl(fd, F_GETFD) != -1)
                    taken.push_back(fd);
            window->close();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        for (std::size_t i = 0; i < closed.size(); ++i) {
            ::dup2(saved[i], closed[i]);
            ::close(saved[i]);
        }
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(answered);
        EXPECT_EQ(taken, std::vector<int>{}) << "the back end opened a standard stream's descriptor";
        webwindowManager_extprocess::Instance()->closeBrower();
    }
}

// No descriptor is left for the pipes to the browser: the error names the
// limit that was reached.
TEST_F(ProcessTest, RunningOutOfDescriptorsNamesTheLimit)
{
#if QX_SANITIZER_RUNTIME
    GTEST_SKIP() << "the sanitizer's runtime fails without free descriptors";
#else
    int highest = 0;
    for (const int fd : qxtest::openDescriptors())
        highest = std::max(highest, fd);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const long limit = highest + 16;
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Every descriptor taken but three: one pipe fits, the next does not.
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    for (int i = 0; i < 3 && !fillers.empty(); ++i) {
        ::close(fillers.back());
        fillers.pop_back();
    }
    RecordingHandler handler;
    std::string failure;
    try {
        makeWindow(handler)->close();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    for (const int fd : fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_NE(failure.find("limit of " + std::to_string(limit) + " open descriptors (RLIMIT_NOFILE"), std::string::npos)
        << failure;
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
#endif
}

// The host's working folder was deleted: the paths the back end uses are
// absolute, so the window opens all the same.
TEST_F(ProcessTest, AWindowOpensWhenTheWorkingFolderWasDeleted)
{
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    const std::string gone = qxtest::makeTempDir("qxbackend-cwd-");
    ASSERT_FALSE(gone.empty());
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    RecordingHandler handler;
    std::string failure;
    try {
        makeWindow(handler)->close();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(failure, "");
}

// A host ends with quick_exit, which runs no exit hook: its browser
// process's cache folder stays, and the next start removes it, also while
// the ended host has not been reaped yet.
TEST_F(ProcessTest, TheNextStartRemovesTheCacheOfAHostEndedByQuickExit)
{
    qxtest::TempDir childDir("qxbackend-quick-");
    // A temporary folder of this test's own: any start removes the folder of
    // an ended host, and the tests that run beside this one start too.
    qxtest::TempDir temp("qxbackend-quick-tmp-");
    qxtest::EnvGuard tempDir("TMPDIR", temp.path() + "/");
    qxtest::ChildProcess probe({QX_FORK_PROBE, "quick-exit", childDir.path()});
    const std::string line = probe.readLineStarting("cache ");
    ASSERT_GT(line.size(), std::string("cache /").size());
    const std::string cache = line.substr(6);
    // The end of its output: ended, and not reaped until wait below.
    while (!probe.readLine().empty()) {}
    EXPECT_TRUE(isFolder(cache));
    RecordingHandler handler;
    makeWindow(handler)->close();
    EXPECT_FALSE(isFolder(cache)) << cache;
    EXPECT_EQ(probe.wait(qxtest::kWaitLimit), 0);
}

}  // namespace
