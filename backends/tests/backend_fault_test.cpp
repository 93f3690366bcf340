// The back end under a misbehaving child and racing threads, against the
// scripted child.

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include "backend_test_support.h"

namespace {

using qxtest::BackendTest;
using qxtest::ChildLog;
using qxtest::RecordingHandler;

bool processGone(int pid)
{
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Runs `work` on a thread of its own; false when it has not returned within
// the tests' wait limit (it is then left running).
bool returnsInTime(std::function<void()> work)
{
    auto done = std::async(std::launch::async, std::move(work));
    return done.wait_for(qxtest::kWaitLimit) == std::future_status::ready;
}

class FaultTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        auto* manager = webwindowManager_extprocess::Instance();
        BrowserProcessSettings settings = manager->settings();
        settings.writeQueueBytes = 256 * 1024;
        settings.writeStallTimeoutMs = 500;
        settings.stopTimeoutMs = 2000;
        manager->setSettings(settings);
    }
};

TEST_F(FaultTest, ChildThatStopsReadingIsKilledAndReportedAndNoCallBlocks)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    const int pid = ChildLog::read(dir()).starts.at(0).pid;
    window->executeJS("!stop-reading");
    qxtest::waitForLog(
        dir(), [](const ChildLog& log) { return !log.received.empty() && log.received.back().kind() == "executeJS"; },
        "the child stopped reading");

    // Far more than the pipe and the queue hold together.
    const std::string script(64 * 1024, 'x');
    EXPECT_TRUE(returnsInTime([&] {
        for (int i = 0; i < 200; ++i)
            window->executeJS(script);
    })) << "a call blocked on the child";
    ASSERT_TRUE(handler.waitFor("onRenderProcessExit()"));
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(webwindowManager_extprocess::Instance()->browserProcess()->hasEnded());

    EXPECT_TRUE(returnsInTime([&] { window->close(); })) << "close blocked";
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST_F(FaultTest, CloseOfAChildThatReadsNothingEndsWithinTheStopTime)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    const int pid = ChildLog::read(dir()).starts.at(0).pid;
    window->executeJS("!stop-reading");
    qxtest::waitForLog(
        dir(), [](const ChildLog& log) { return !log.received.empty() && log.received.back().kind() == "executeJS"; },
        "the child stopped reading");
    EXPECT_TRUE(returnsInTime([&] { window->close(); }));
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

}  // namespace
