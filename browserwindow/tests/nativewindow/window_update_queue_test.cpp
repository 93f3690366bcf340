// The spacing queue of window changes on a clock and timers of the test's
// own: order, the distance between changes, calls queued behind a change,
// changes made while a change runs, and changes that change nothing.

#include "window_update_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

using window_updates::WindowUpdateQueue;
using Clock = WindowUpdateQueue::Clock;
using std::chrono::milliseconds;

class WindowUpdateQueueTest : public ::testing::Test {
protected:
    struct Timer {
        Clock::time_point due;
        WindowUpdateQueue::Task fire;
    };

    WindowUpdateQueueTest()
        : queue_(
              [this](milliseconds delay, WindowUpdateQueue::Task fire) {
                  timers_.push_back(Timer{now_ + delay, std::move(fire)});
              },
              [this] { return now_; })
    {}

    // Fires the timers in order of their time, moving the clock to each.
    void runTimers()
    {
        while (!timers_.empty()) {
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; });
            Timer timer = std::move(*next);
            timers_.erase(next);
            now_ = std::max(now_, timer.due);
            timer.fire();
        }
    }

    long msSinceStart(Clock::time_point t) const
    {
        return static_cast<long>(std::chrono::duration_cast<milliseconds>(t - start_).count());
    }

    // A spaced change as a window makes it: let through now or repeated in its
    // turn; |then| runs as part of the change.
    void change(const int* owner, const std::string& name, bool stamp = true, std::function<bool()> noOp = nullptr,
                std::function<void()> then = nullptr)
    {
        if (noOp && noOp())
            return;
        if (!queue_.admit(
                owner, stamp, [=] { change(owner, name, stamp, noOp, then); }, noOp))
            return;
        done_.push_back(name + "@" + std::to_string(msSinceStart(now_)));
        if (then)
            then();
    }

    // Any other call on a window.
    void call(const int* owner, const std::string& name)
    {
        if (queue_.queueBehind(owner, [=] { call(owner, name); }))
            return;
        done_.push_back(name + "@" + std::to_string(msSinceStart(now_)));
    }

    // A window change a page asked for, of |kind|: as NativeWindow makes it,
    // first behind the window's waiting calls, then spaced; the repeat in its
    // turn is no longer the page's call.
    void pageChange(const int* owner, const std::string& kind, const std::string& name, bool byPage = true,
                    const std::string& replaces = std::string())
    {
        const WindowUpdateQueue::PageRequest request{byPage ? kind : std::string(), replaces};
        if (queue_.queueBehind(
                owner, [=] { pageChange(owner, kind, name, false); }, request))
            return;
        if (!queue_.admit(
                owner, true, [=] { pageChange(owner, kind, name, false); }, nullptr, request))
            return;
        done_.push_back(name + "@" + std::to_string(msSinceStart(now_)));
    }
    // A step from the window's state at its turn (a relative zoom): |name|
    // with the step it ran with.
    void pageStep(const int* owner, const std::string& kind, const std::string& name, int step)
    {
        const WindowUpdateQueue::PageRequest request{kind, std::string()};
        if (queue_.queueStepBehind(
                owner, step, [=](int sum) { pageStep(owner, std::string(), name, sum); }, request))
            return;
        done_.push_back(name + std::to_string(step) + "@" + std::to_string(msSinceStart(now_)));
    }
    // The names of what ran, without their times.
    std::vector<std::string> doneNames() const
    {
        std::vector<std::string> out;
        for (const std::string& d : done_)
            out.push_back(d.substr(0, d.find('@')));
        return out;
    }

    const Clock::time_point start_ = Clock::time_point() + std::chrono::hours(1);
    Clock::time_point now_ = start_;
    std::vector<Timer> timers_;
    WindowUpdateQueue queue_;
    std::vector<std::string> done_;
    const int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(WindowUpdateQueueTest, ChangesOfAllWindowsComeInOrderAndSpaced)
{
    change(&a_, "a:show");
    change(&b_, "b:minimize");
    call(&a_, "a:setPosition");  // behind a's change
    call(&c_, "c:executeJS");    // nothing of c waits: at once
    change(&a_, "a:maximize");
    EXPECT_EQ(queue_.size(), 4u);
    EXPECT_EQ(done_, (std::vector<std::string>{"c:executeJS@0"}));

    runTimers();
    EXPECT_EQ(done_, (std::vector<std::string>{"c:executeJS@0", "a:show@250", "b:minimize@500", "a:setPosition@500",
                                               "a:maximize@750"}));
    EXPECT_EQ(queue_.size(), 0u);
    EXPECT_TRUE(timers_.empty());
}

TEST_F(WindowUpdateQueueTest, ADueChangeRunsAtOnceAndStampsTheClock)
{
    now_ = start_ + milliseconds(300);
    change(&a_, "a:show");
    EXPECT_EQ(done_, (std::vector<std::string>{"a:show@300"}));
    EXPECT_EQ(queue_.lastUpdate(), now_);
    EXPECT_TRUE(timers_.empty());

    // Waiting without stamping (window creation) leaves the clock alone.
    now_ += milliseconds(400);
    change(&b_, "b:create", false);
    EXPECT_EQ(msSinceStart(queue_.lastUpdate()), 300);
}

TEST_F(WindowUpdateQueueTest, ChangesMadeWhileAChangeRunsComeBeforeLaterCalls)
{
    // Showing brings the window to the front, then sets its on-top state; a
    // call made before the show ran waits behind all of that.
    change(&a_, "a:show", true, nullptr, [this] {
        change(&a_, "a:bringToFront");
        call(&a_, "a:setOnTop");
    });
    call(&a_, "a:executeJS");
    change(&b_, "b:hide");
    runTimers();
    EXPECT_EQ(done_, (std::vector<std::string>{"a:show@250", "a:bringToFront@500", "a:setOnTop@500", "a:executeJS@500",
                                               "b:hide@750"}));
}

TEST_F(WindowUpdateQueueTest, ReplayedCallsGoBeforeTheCallsThatWaitNow)
{
    // a's position was put off (a resize ran) after its turn; a minimize of a
    // and a hide of b have been waiting since.
    change(&a_, "a:minimize");
    change(&b_, "b:hide");
    queue_.runAhead([this] {
        call(&a_, "a:setPosition");  // nothing it queued waits: at once
        change(&a_, "a:maximize");   // spaced: first in the queue
        call(&a_, "a:setTitle");     // behind that maximize only
    });
    EXPECT_EQ(done_, (std::vector<std::string>{"a:setPosition@0"}));
    EXPECT_EQ(queue_.size(), 4u);
    // A call made now waits behind all of a's.
    call(&a_, "a:executeJS");
    runTimers();
    EXPECT_EQ(done_, (std::vector<std::string>{"a:setPosition@0", "a:maximize@250", "a:setTitle@250", "a:minimize@500",
                                               "b:hide@750", "a:executeJS@750"}));

    // Inside a running change, its own calls already come first.
    done_.clear();
    change(&a_, "a:show", true, nullptr, [this] {
        queue_.runAhead([this] { change(&a_, "a:bringToFront"); });
        call(&a_, "a:setOnTop");
    });
    change(&b_, "b:show");
    runTimers();
    EXPECT_EQ(done_,
              (std::vector<std::string>{"a:show@1000", "a:bringToFront@1250", "a:setOnTop@1250", "b:show@1500"}));
}

TEST_F(WindowUpdateQueueTest, AChangeThatChangesNothingNeitherWaitsNorStamps)
{
    bool hidden = false;
    change(&a_, "a:minimize");
    change(&b_, "b:hide", true, [&] { return hidden; });
    change(&c_, "c:restore");
    // Decided at its turn: by then the window was hidden.
    hidden = true;
    runTimers();
    EXPECT_EQ(done_, (std::vector<std::string>{"a:minimize@250", "c:restore@500"}));

    // Told at the call: nothing queued, the clock untouched.
    now_ += milliseconds(10);
    const auto before = queue_.lastUpdate();
    change(&b_, "b:hide", true, [&] { return hidden; });
    EXPECT_EQ(queue_.size(), 0u);
    EXPECT_EQ(queue_.lastUpdate(), before);
}

TEST_F(WindowUpdateQueueTest, AStampFromOutsidePushesTheWaitingChangeBack)
{
    change(&a_, "a:show");
    // The window reported a change of its own 200 ms in.
    ASSERT_EQ(timers_.size(), 1u);
    now_ = start_ + milliseconds(200);
    queue_.stamp();
    runTimers();
    EXPECT_EQ(done_, (std::vector<std::string>{"a:show@450"}));
}

TEST_F(WindowUpdateQueueTest, TheTimerIsNeverEarly)
{
    // 249.5 ms since the last change: the timer is set to the next whole
    // millisecond, never to 249 (which would leave the change 0.5 ms short).
    now_ = start_ + std::chrono::microseconds(500);
    queue_.stamp();
    now_ = start_ + milliseconds(1);
    change(&a_, "a:show");
    ASSERT_EQ(timers_.size(), 1u);
    EXPECT_GE(timers_[0].due - queue_.lastUpdate(), WindowUpdateQueue::kSpacing);
    runTimers();
    EXPECT_EQ(done_.size(), 1u);
}

TEST_F(WindowUpdateQueueTest, ANewerRequestOfACommandTakesTheOlderOnesPlace)
{
    change(&b_, "b:show");
    // Asked within one spacing: the window ends as the page asked last, each
    // command in the place of its newest request.
    pageChange(&a_, "maximize[0]", "a:maximize");
    pageChange(&a_, "restore[0]", "a:restore");
    pageChange(&a_, "maximize[0]", "a:maximize-again");
    for (int i = 0; i < 1000; ++i)
        pageChange(&a_, "setPosition[4...]", "a:setPosition" + std::to_string(i));
    pageChange(&a_, "setPosition[4,,,]", "a:setPosition-elsewhere");
    EXPECT_EQ(queue_.size(), 4u);
    EXPECT_EQ(queue_.pageEntries(), 3u);
    runTimers();
    EXPECT_EQ(done_, (std::vector<std::string>{"b:show@250", "a:restore@500", "a:maximize-again@750",
                                               "a:setPosition-elsewhere@1000"}));
}

TEST_F(WindowUpdateQueueTest, NothingAPageAsksIsDropped)
{
    // Steps of a relative command that wait are summed into one, taken at
    // the first one's turn; requests of other commands keep theirs.
    const struct {
        int steps;
        bool thenPosition;
    } cases[] = {{24, false}, {16, true}, {3, true}, {1000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        done_.clear();
        runTimers();
        change(&b_, "b:show");
        pageChange(&a_, "maximize[0]", "a:maximize");
        pageChange(&a_, "restore[0]", "a:restore");
        for (int i = 0; i < c.steps; ++i)
            pageStep(&a_, "changeZoomLevel[1:1]", "a:zoom", 1);
        if (c.thenPosition)
            pageChange(&a_, "setPosition[4...]", "a:setPosition");
        EXPECT_LE(queue_.pageEntries(), 4u);
        // Another window's change still comes in the first round.
        pageChange(&c_, "minimize[0]", "c:minimize");
        runTimers();
        std::vector<std::string> expected = {"b:show", "a:maximize", "c:minimize", "a:restore",
                                             "a:zoom" + std::to_string(c.steps)};
        if (c.thenPosition)
            expected.push_back("a:setPosition");
        EXPECT_EQ(doneNames(), expected);
    }
}

TEST_F(WindowUpdateQueueTest, AnAbsoluteRequestMakesTheStepsBeforeItMoot)
{
    change(&b_, "b:show");
    pageChange(&a_, "maximize[0]", "a:maximize");
    pageStep(&a_, "changeZoomLevel[1:1]", "a:zoom", 1);
    pageStep(&a_, "changeZoomLevel[1:2]", "a:zoom", 2);
    // The steps before an absolute zoom change nothing it leaves; the ones
    // after it count from it.
    pageChange(&a_, "setZoomLevel[1:200]", "a:zoomTo200", true, "changeZoomLevel");
    pageStep(&a_, "changeZoomLevel[1:1]", "a:zoom", 1);
    pageStep(&a_, "changeZoomLevel[1:1]", "a:zoom", 1);
    // Steps saturate instead of overflowing.
    pageStep(&a_, "changeZoomLevel[1:max]", "a:zoom", std::numeric_limits<int>::max());
    runTimers();
    EXPECT_EQ(doneNames(), (std::vector<std::string>{"b:show", "a:maximize", "a:zoomTo200",
                                                     "a:zoom" + std::to_string(std::numeric_limits<int>::max())}));

    pageChange(&a_, "maximize[0]", "a:maximize");
    pageStep(&a_, "changeZoomLevel[1:-1]", "a:zoom", -1);
    pageStep(&a_, "changeZoomLevel[1:1]", "a:zoom", 1);
    done_.clear();
    runTimers();
    EXPECT_EQ(doneNames(), (std::vector<std::string>{"a:maximize", "a:zoom0"}));
}

TEST_F(WindowUpdateQueueTest, APagesShareOfTheQueueIsBoundedByItsCommandsAndTheHostsIsNot)
{
    change(&b_, "b:show");
    const size_t kinds = 20;
    for (int round = 0; round < 50; ++round)
        for (size_t i = 0; i < kinds; ++i)
            pageChange(&a_, "kind" + std::to_string(i), "a:" + std::to_string(i));
    EXPECT_EQ(queue_.size(), 1 + kinds);
    // The host's calls are never merged: one on the page's window waits
    // behind the page's changes, one on another window does not.
    call(&a_, "a:hostCall");
    call(&a_, "a:hostCall");
    change(&c_, "c:show");
    EXPECT_EQ(queue_.size(), 4 + kinds);
    runTimers();
    ASSERT_EQ(done_.size(), 4 + kinds);
    EXPECT_EQ(done_[1], "c:show@500");
    EXPECT_EQ(done_.back(), "a:hostCall@" + std::to_string(250 * (2 + kinds)));
}

TEST_F(WindowUpdateQueueTest, NoPageHoldsBackTheHostOrAnotherWindowByMoreThanATurn)
{
    // Fifty pages (pop-ups), each with changes of sixteen commands waiting.
    const int pages[50] = {};
    const size_t kKinds = 16;
    change(&b_, "b:show");
    for (const int& page : pages)
        for (size_t i = 0; i < kKinds; ++i)
            pageChange(&page, "kind" + std::to_string(i), "page");
    // Another window's page asks for one change, then the host for two.
    pageChange(&a_, "restore", "a:pageRestore");
    change(&c_, "c:minimize");
    call(&c_, "c:executeJS");
    change(&b_, "b:hide");
    runTimers();
    ASSERT_EQ(done_.size(), 5 + 50 * kKinds);
    // The host's calls in their order, before the pages' changes.
    EXPECT_EQ(std::vector<std::string>(done_.begin(), done_.begin() + 4),
              (std::vector<std::string>{"b:show@250", "c:minimize@500", "c:executeJS@500", "b:hide@750"}));
    // The pages take turns: a's change comes in the first round.
    const auto pageRestore = std::find_if(done_.begin(), done_.end(),
                                          [](const std::string& d) { return d.rfind("a:pageRestore@", 0) == 0; });
    ASSERT_NE(pageRestore, done_.end());
    EXPECT_EQ(pageRestore - done_.begin(), 4 + 50);
}

TEST_F(WindowUpdateQueueTest, EachWindowsCallsKeepTheirOrderWhileThePagesTakeTurns)
{
    pageChange(&a_, "minimize", "a:minimize");
    pageChange(&a_, "maximize", "a:maximize");
    call(&a_, "a:hostCall");  // the host's, behind a's page changes
    pageChange(&a_, "restore", "a:restore");
    pageChange(&b_, "minimize", "b:minimize");
    pageChange(&b_, "maximize", "b:maximize");
    runTimers();
    EXPECT_EQ(done_, (std::vector<std::string>{"a:minimize@250", "b:minimize@500", "a:maximize@750", "a:hostCall@750",
                                               "b:maximize@1000", "a:restore@1250"}));
}

TEST_F(WindowUpdateQueueTest, ACloseDropsThePagesChangesAndWaitsOnlyForTheHosts)
{
    change(&b_, "b:show");
    for (int i = 0; i < 100; ++i)
        pageChange(&a_, "kind" + std::to_string(i % 8), "a:page" + std::to_string(i));
    EXPECT_FALSE(queue_.closeBehindHostCalls(&a_, [this] { done_.push_back("a:close"); }));
    done_.push_back("a:closeAtOnce");
    EXPECT_EQ(queue_.size(), 1u);

    // Behind a change the host asked for, the close keeps its place.
    change(&a_, "a:hostShow");
    pageChange(&a_, "restore", "a:pageRestore");
    EXPECT_TRUE(queue_.closeBehindHostCalls(&a_, [this] { done_.push_back("a:close"); }));
    runTimers();
    EXPECT_EQ(done_, (std::vector<std::string>{"a:closeAtOnce", "b:show@250", "a:hostShow@500", "a:close"}));
}

}  // namespace
