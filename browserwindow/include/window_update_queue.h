#ifndef VESKAR_BROWSERWINDOW_WINDOW_UPDATE_QUEUE_H_
#define VESKAR_BROWSERWINDOW_WINDOW_UPDATE_QUEUE_H_

// The spacing of native window changes in one process: consecutive changes of
// any of its windows are at least kSpacing apart, on one clock, in the order
// they were asked for. A change that must wait does not block its thread: it
// waits in this queue, and so do the later calls on the same window, until a
// timer runs them in their turn. The queue needs no toolkit; its owner
// supplies the timer.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace window_updates {

class WindowUpdateQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;
    // Starts a one-shot timer that calls |fire| after |delay| on the thread
    // that serves the windows.
    using TimerStarter = std::function<void(std::chrono::milliseconds delay, Task fire)>;

    static constexpr std::chrono::milliseconds kSpacing{250};

    // The clock starts at construction: the first change waits out kSpacing.
    explicit WindowUpdateQueue(TimerStarter timer, std::function<Clock::time_point()> now = &Clock::now);
    WindowUpdateQueue(const WindowUpdateQueue&) = delete;
    WindowUpdateQueue& operator=(const WindowUpdateQueue&) = delete;

    // The clock: the time of the last window change. Any thread.
    void stamp();
    Clock::time_point lastUpdate() const;

    // The rest are for the thread that serves the windows.

    // A spaced change of |owner|. True: it may run now (the clock is stamped
    // first when |stampNow|). False: |retry| was queued and runs in its turn,
    // when it calls admit again and is let through. |noOp|, when given, is
    // asked when the change reaches the head: a change that changes nothing
    // then runs at once, without waiting and without taking a turn.
    bool admit(const void* owner, bool stampNow, Task retry, std::function<bool()> noOp = nullptr);

    // Any other call on |owner|: when changes of |owner| wait in the queue,
    // |later| is queued behind them and true is answered; the caller returns
    // and |later| repeats the call in its turn.
    bool queueBehind(const void* owner, Task later);

    // Whether calls of |owner| wait in the queue.
    bool holds(const void* owner) const;
    std::size_t size() const { return entries_.size(); }

    // Runs what is due, then starts the timer for the rest (the timer calls
    // it; so may anyone on the windows' thread).
    void runDue();

private:
    struct Entry {
        const void* owner;
        bool spaced;
        Task task;
        std::function<bool()> noOp;
    };

    void onTimer();
    bool clockAllows() const;
    // Entries ahead of a new one: all of them, or while an entry runs, the
    // ones that entry has queued so far (they come before everything that was
    // queued after it).
    std::size_t aheadCount() const;
    void insert(Entry entry);
    void startTimer();

    TimerStarter timer_;
    std::function<Clock::time_point()> now_;
    mutable std::mutex clockMutex_;
    Clock::time_point lastUpdate_;
    std::deque<Entry> entries_;
    bool timerRunning_ = false;
    bool running_ = false;
    std::size_t insertAt_ = 0;
};

}  // namespace window_updates

#endif  // VESKAR_BROWSERWINDOW_WINDOW_UPDATE_QUEUE_H_
