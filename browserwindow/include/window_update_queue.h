#pragma once

// The spacing of native window changes in one process: consecutive changes of
// any of its windows are at least kSpacing apart, on one clock. A change that
// must wait does not block its thread: it waits in this queue, and so do the
// later calls on the same window, until a timer runs them in their turn. The
// calls of one window keep their order, and so do the host's calls; the
// host's calls go before the changes pages asked for on other windows, and
// the pages' changes take turns window by window, so that no page holds back
// the host or another window by more than a turn. The queue needs no toolkit;
// its owner supplies the timer.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "foundation/core/thread_annotations.h"

namespace window_updates {

// A change a page asked for: its command with its arguments ("name[...]";
// empty for the host's calls), and the command of another request that this
// one makes moot while it waits (an absolute zoom after zoom steps).
struct PageRequest {
    std::string kind;
    std::string replaces;
    std::string command() const { return kind.substr(0, kind.find('[')); }
};

class WindowUpdateQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;
    // Starts a one-shot timer that calls |fire| after |delay| on the thread
    // that serves the windows.
    using TimerStarter = std::function<void(std::chrono::milliseconds delay, Task fire)>;

    static constexpr std::chrono::milliseconds kSpacing{250};
    using PageRequest = window_updates::PageRequest;

    // The clock starts at construction: the first change waits out kSpacing.
    explicit WindowUpdateQueue(TimerStarter timer, std::function<Clock::time_point()> now = &Clock::now);
    WindowUpdateQueue(const WindowUpdateQueue&) = delete;
    WindowUpdateQueue& operator=(const WindowUpdateQueue&) = delete;

    // The clock: the time of the last window change. Any thread.
    void stamp() QX_EXCLUDES(clockMutex_);
    Clock::time_point lastUpdate() const QX_EXCLUDES(clockMutex_);
    Clock::time_point now() const QX_EXCLUDES(clockMutex_);

    // Replaces the clock and the timer (tests run the spacing on time of their
    // own). Only while nothing waits; a timer already started still fires.
    void setClock(TimerStarter timer, std::function<Clock::time_point()> now) QX_EXCLUDES(clockMutex_);

    // The rest are for the thread that serves the windows.

    // A spaced change of |owner|. True: it may run now (the clock is stamped
    // first when |stampNow|). False: |retry| was queued and runs in its turn,
    // when it calls admit again and is let through. |noOp|, when given, is
    // asked when the change reaches the head: a change that changes nothing
    // then runs at once, without waiting and without taking a turn.
    //
    // |request| names a change a page asked for (empty kind: the host's).
    // Nothing a page asked is dropped, and an owner has at most one waiting
    // entry per command of its page: a newer request of a command that waits
    // takes the place of the older one (removed, the new one queued as any
    // other), so the window ends as the page asked last; a request removes
    // the waiting entry of the command it replaces as well.
    bool admit(const void* owner, bool stampNow, Task retry, std::function<bool()> noOp = nullptr,
               const PageRequest& request = PageRequest());

    // Any other call on |owner|: when changes of |owner| wait in the queue,
    // |later| is queued behind them and true is answered; the caller returns
    // and |later| repeats the call in its turn. |request| as for admit.
    bool queueBehind(const void* owner, Task later, const PageRequest& request = PageRequest());

    // A step from the state |owner| has at its turn (a relative zoom): as
    // queueBehind, but a page's steps of one command that wait are summed into
    // one entry (saturating), which calls |apply| with the sum at its turn.
    using StepTask = std::function<void(int step)>;
    bool queueStepBehind(const void* owner, int step, StepTask apply, const PageRequest& request = PageRequest());

    // A close of |owner|: the changes its page asked for are dropped (moot
    // now), then as queueBehind for what the host asked before.
    bool closeBehindHostCalls(const void* owner, Task later);

    // Whether calls of |owner| wait in the queue.
    bool holds(const void* owner) const;
    std::size_t size() const { return entries_.size(); }
    // How many of the waiting calls pages asked for.
    std::size_t pageEntries() const;

    // Runs what is due, then starts the timer for the rest (the timer calls
    // it; so may anyone on the windows' thread).
    void runDue();

    // Runs |earlier|: calls that had their turn before anything now waiting
    // (a window's calls put off after it, replayed). What they queue comes
    // before the waiting entries, in their order, and their other calls wait
    // only behind that, as for a change that runs from the queue.
    void runAhead(const Task& earlier);

private:
    struct Entry {
        const void* owner;
        bool spaced;
        Task task;
        std::function<bool()> noOp;
        PageRequest request;
        // A step entry: |task| is empty and |apply| gets |step|.
        StepTask apply;
        int step = 0;
    };

    // Where a new entry goes (when no entry runs): see the class comment.
    std::size_t placeFor(const Entry& entry) const;
    // Removes |owner|'s waiting page entries that |request| takes the place
    // of (its own command, absolute, and the one it replaces).
    void removeReplaced(const void* owner, const PageRequest& request);
    // |owner|'s waiting step entry of |request|'s command, or nullptr.
    Entry* waitingStep(const void* owner, const PageRequest& request);
    void erase(std::size_t at);
    bool ownerWaits(const void* owner) const;

    void onTimer();
    bool clockAllows() const;
    // Entries ahead of a new one: all of them, or while an entry runs, the
    // ones that entry has queued so far (they come before everything that was
    // queued after it).
    std::size_t aheadCount() const;
    void insert(Entry entry);
    void startTimer();

    // While a task from the queue or a replay runs: what it queues goes
    // before the entries that were waiting. Ended also when the task throws.
    class RunningScope {
    public:
        explicit RunningScope(WindowUpdateQueue& queue);
        ~RunningScope();
        RunningScope(const RunningScope&) = delete;
        RunningScope& operator=(const RunningScope&) = delete;

    private:
        WindowUpdateQueue& queue_;
    };

    // The clock (now_, lastUpdate_) is for any thread; the rest is for the
    // thread that serves the windows.
    TimerStarter timer_;
    std::function<Clock::time_point()> now_ QX_GUARDED_BY(clockMutex_);
    mutable qx::Mutex clockMutex_;
    Clock::time_point lastUpdate_ QX_GUARDED_BY(clockMutex_);
    std::deque<Entry> entries_;
    bool timerRunning_ = false;
    bool running_ = false;
    std::size_t insertAt_ = 0;
};

}  // namespace window_updates
