/*
 * Tests the parts of the main message loop that need no engine. MillisecondsUntil turns a target
 * and a current time in seconds into a whole-millisecond delay.
 * MainMessageLoopExternalPump::OnScheduleWork decides what to do with the timer, and RecordingPump
 * logs each StartTimer and StopTimer it asks for. The last test checks that constructing a pump
 * makes it the instance both Get functions return, and that destroying it clears that.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main_message_loop.h"
#include "main_message_loop_external_pump.h"

namespace {

TEST(MillisecondsUntil, RoundsUpAndClamps)
{
    const struct {
        double target;
        double now;
        int expected;
    } cases[] = {
        {0.0, 1000.0, -1},                            // no timer
        {1000.0055, 1000.0, 6},                       // 5.5 ms ahead
        {1000.001, 1000.0, 1},  {1000.0, 1000.0, 0},  // due now
        {999.0, 1000.0, 0},                           // overdue
        {1000.5, 1000.0, 500},
    };
    // Times are in seconds and the result is in milliseconds, rounded up: 1000.0055 - 1000.0 is
    // 5.5 ms, which gives 6. A target at or before now gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(client::MillisecondsUntil(c.target, c.now), c.expected) << c.target << " - " << c.now;
}

// Records what the common pump logic asks of the platform part. Work is never
// requested here (that needs the engine), so only timer decisions are checked.
class RecordingPump : public client::MainMessageLoopExternalPump {
public:
    // Run and Quit do nothing, so the pump can be built and driven without an engine.
    int Run() override { return 0; }
    void Quit() override {}
    void PostScheduleWork(int64 delayMs) override { posted.push_back(delayMs); }

    std::vector<std::string> calls;
    std::vector<int64> posted;
    // timerRunning is what IsTimerRunning reports; a test can set it directly to start in the
    // timer-running state.
    bool timerRunning = false;

protected:
    void StartTimer(int64 delayMs) override
    {
        calls.push_back("start " + std::to_string(delayMs));
        timerRunning = true;
    }
    void StopTimer() override
    {
        calls.push_back("stop");
        timerRunning = false;
    }
    bool IsTimerRunning() override { return timerRunning; }
};

TEST(ExternalPump, LongDelaysBecomeTheMaximumTimer)
{
    RecordingPump pump;
    // 500 ms is above the longest timer the pump sets, so it is clamped to 33, while 10 is kept as
    // given. The old timer is stopped first either way, even when none was running.
    pump.OnScheduleWork(500);
    EXPECT_EQ(pump.calls, (std::vector<std::string>{"stop", "start 33"}));
    pump.calls.clear();
    pump.OnScheduleWork(10);
    EXPECT_EQ(pump.calls, (std::vector<std::string>{"stop", "start 10"}));
}

TEST(ExternalPump, PlaceholderWhileTimerRunsChangesNothing)
{
    RecordingPump pump;
    pump.timerRunning = true;
    // The placeholder delay, with a timer already running, neither restarts the timer nor posts
    // work.
    pump.OnScheduleWork(client::MainMessageLoopExternalPump::kPlaceholderDelay);
    EXPECT_TRUE(pump.calls.empty());
    EXPECT_TRUE(pump.posted.empty());
}

TEST(ExternalPump, PlaceholderWithoutTimerStartsTheMaximumTimer)
{
    RecordingPump pump;
    pump.OnScheduleWork(client::MainMessageLoopExternalPump::kPlaceholderDelay);
    EXPECT_EQ(pump.calls, (std::vector<std::string>{"stop", "start 33"}));
}

TEST(ExternalPump, InstancePointerFollowsTheObject)
{
    // Both Get functions must answer nullptr here, so this relies on no other test leaving a pump
    // alive.
    EXPECT_EQ(client::MainMessageLoopExternalPump::Get(), nullptr);
    EXPECT_EQ(client::MainMessageLoop::Get(), nullptr);
    {
        RecordingPump pump;
        EXPECT_EQ(client::MainMessageLoopExternalPump::Get(), &pump);
        EXPECT_EQ(client::MainMessageLoop::Get(), &pump);
    }
    EXPECT_EQ(client::MainMessageLoopExternalPump::Get(), nullptr);
    EXPECT_EQ(client::MainMessageLoop::Get(), nullptr);
}

}  // namespace
