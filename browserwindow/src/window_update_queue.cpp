/*
 * Paces window updates so spaced ones run at least kSpacing apart, queuing those that come too
 * early and replaying them from a timer. admit lets a call run at once only when nothing is ahead
 * and the clock allows; otherwise it waits in entries_, and the same owner's later calls follow it
 * through queueBehind or queueStepBehind. runDue pops the head when it is unspaced, a no-op or
 * due, and runs it inside a RunningScope, so entries queued by the running task go to the front at
 * insertAt_ and run next. startTimer keeps one timer armed for the head, and the clock functions
 * share clockMutex_, while the entry list takes no lock.
 */
#include "window_update_queue.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace window_updates {

// Out-of-class definition, needed before C++17 because the comparisons below bind kSpacing by
// reference.
constexpr std::chrono::milliseconds WindowUpdateQueue::kSpacing;

// lastUpdate_ starts at construction, so the first spaced update is also held until kSpacing has
// passed.
WindowUpdateQueue::WindowUpdateQueue(TimerStarter timer, std::function<Clock::time_point()> now)
    : timer_(std::move(timer)), now_(std::move(now)), lastUpdate_(now_())
{}

void WindowUpdateQueue::stamp()
{
    qx::MutexLock lock(clockMutex_);
    lastUpdate_ = now_();
}

WindowUpdateQueue::Clock::time_point WindowUpdateQueue::lastUpdate() const
{
    qx::MutexLock lock(clockMutex_);
    return lastUpdate_;
}

WindowUpdateQueue::Clock::time_point WindowUpdateQueue::now() const
{
    qx::MutexLock lock(clockMutex_);
    return now_();
}

void WindowUpdateQueue::setClock(TimerStarter timer, std::function<Clock::time_point()> now)
{
    qx::MutexLock lock(clockMutex_);
    timer_ = std::move(timer);
    now_ = std::move(now);
    // Cleared so the next startTimer arms a timer on the new starter instead of waiting for the
    // old one.
    timerRunning_ = false;
}

bool WindowUpdateQueue::clockAllows() const
{
    // With a 100 ms spacing, a stamp at 1000 ms and now at 1080 ms gives 80 ms, so the clock
    // refuses until 1100 ms.
    return now() - lastUpdate() >= kSpacing;
}

std::size_t WindowUpdateQueue::aheadCount() const
{
    // During a run only the entries the running task queued, those before insertAt_, count as
    // ahead.
    return running_ ? insertAt_ : entries_.size();
}

std::size_t WindowUpdateQueue::placeFor(const Entry& entry) const
{
    // Never before a call of the same window: each window's calls keep their
    // order.
    std::size_t after = 0;
    // after ends one past the owner's last entry of any kind.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].owner == entry.owner)
            after = i + 1;
    if (entry.request.kind.empty()) {
        // The host's calls go before every page's changes of other windows, so
        // no page holds them back.
        std::size_t firstPage = entries_.size();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!entries_[i].request.kind.empty()) {
                firstPage = i;
                break;
            }
        }
        // The later of the two wins; with host call H, then A's page change, a new host call from
        // A lands after A's change, at index 2.
        return std::max(after, firstPage);
    }
    // A page's changes take turns with the other pages' changes: the window's
    // n-th waiting change goes before every page's (n+1)-th.
    std::size_t round = 0;
    // round is how many page changes this owner already has waiting, which is the new one's
    // zero-based turn.
    for (const Entry& e : entries_)
        round += e.owner == entry.owner && !e.request.kind.empty();
    std::map<const void*, std::size_t> seen;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.request.kind.empty())
            continue;
        // Queue A1 A2 A3 plus a new B gives round 0, so B stops at A2: A1 B1 A2 A3; a second B has
        // round 1 and stops at A3: A1 B1 A2 B2 A3.
        if (seen[e.owner]++ > round && i >= after)
            return i;
    }
    return entries_.size();
}

void WindowUpdateQueue::insert(Entry entry)
{
    // During a run new entries ignore placeFor and keep their own order, just ahead of everything
    // queued before the run.
    if (running_) {
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(insertAt_), std::move(entry));
        ++insertAt_;
    } else {
        const std::size_t at = placeFor(entry);
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    }
    startTimer();
}

std::size_t WindowUpdateQueue::pageEntries() const
{
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.request.kind.empty(); }));
}

void WindowUpdateQueue::erase(std::size_t at)
{
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    // Entries the running one queued sit before insertAt_.
    if (running_ && at < insertAt_)
        --insertAt_;
}

void WindowUpdateQueue::removeReplaced(const void* owner, const PageRequest& request)
{
    if (request.kind.empty())
        return;
    // Host calls neither replace nor are replaced; a page change drops the owner's unstepped
    // entries with the same command and any entry whose command it names in replaces.
    const std::string command = request.command();
    for (std::size_t i = 0; i < entries_.size();) {
        const Entry& e = entries_[i];
        const bool replaced = e.owner == owner && !e.request.kind.empty() &&
                              ((!e.apply && e.request.command() == command) ||
                               (!request.replaces.empty() && e.request.command() == request.replaces));
        if (replaced)
            erase(i);
        else
            ++i;
    }
}

WindowUpdateQueue::Entry* WindowUpdateQueue::waitingStep(const void* owner, const PageRequest& request)
{
    if (request.kind.empty())
        return nullptr;
    // The first stepped entry of this owner with the same command is the one later steps merge
    // into.
    for (Entry& e : entries_)
        if (e.owner == owner && e.apply && e.request.command() == request.command())
            return &e;
    return nullptr;
}

bool WindowUpdateQueue::ownerWaits(const void* owner) const
{
    // During a run, older entries do not count, so a task's own calls are queued only behind what
    // that task queued.
    const std::size_t ahead = aheadCount();
    for (std::size_t i = 0; i < ahead; ++i)
        if (entries_[i].owner == owner)
            return true;
    return false;
}

bool WindowUpdateQueue::admit(const void* owner, bool stampNow, Task retry, std::function<bool()> noOp,
                              const PageRequest& request)
{
    // True means go ahead now; when stampNow is false the caller is left to stamp.
    if (aheadCount() == 0 && clockAllows()) {
        if (stampNow)
            stamp();
        return true;
    }
    removeReplaced(owner, request);
    // Queued as spaced; noOp lets runDue skip the wait when this retry would do nothing.
    insert(Entry{owner, true, std::move(retry), std::move(noOp), request, nullptr, 0});
    return false;
}

bool WindowUpdateQueue::queueBehind(const void* owner, Task later, const PageRequest& request)
{
    // False tells the caller nothing of its own is ahead, so it may act at once.
    if (!ownerWaits(owner))
        return false;
    removeReplaced(owner, request);
    insert(Entry{owner, false, std::move(later), nullptr, request, nullptr, 0});
    return true;
}

bool WindowUpdateQueue::queueStepBehind(const void* owner, int step, StepTask apply, const PageRequest& request)
{
    if (!ownerWaits(owner))
        return false;
    if (Entry* waiting = waitingStep(owner, request)) {
        // The sum is one step, at the first one's turn.
        const long long sum = static_cast<long long>(waiting->step) + step;
        // Clamped: a waiting step at the int maximum plus 1 stays at the maximum instead of
        // overflowing.
        waiting->step = static_cast<int>(
            std::clamp<long long>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        return true;
    }
    insert(Entry{owner, false, nullptr, nullptr, request, std::move(apply), step});
    return true;
}

bool WindowUpdateQueue::closeBehindHostCalls(const void* owner, Task later)
{
    // Only the owner's page changes are dropped; its host calls stay, and later is queued behind
    // them, or false is returned when nothing of the owner is ahead.
    for (std::size_t i = 0; i < entries_.size();) {
        if (entries_[i].owner != owner || entries_[i].request.kind.empty()) {
            ++i;
            continue;
        }
        erase(i);
    }
    return queueBehind(owner, std::move(later));
}

bool WindowUpdateQueue::holds(const void* owner) const
{
    // Unlike ownerWaits, this looks at the whole queue even during a run.
    for (const Entry& e : entries_)
        if (e.owner == owner)
            return true;
    return false;
}

void WindowUpdateQueue::onTimer()
{
    // Cleared first so the startTimer at the end of runDue can arm the next timer.
    timerRunning_ = false;
    runDue();
}

void WindowUpdateQueue::runDue()
{
    if (running_) {
        // A task runs a nested loop; the outer run goes on afterwards.
        return;
    }
    while (!entries_.empty()) {
        Entry& head = entries_.front();
        // noOp is asked only of the head, just before it would wait.
        const bool waits = head.spaced && !(head.noOp && head.noOp());
        if (waits && !clockAllows())
            break;
        // Moved out and popped before it runs, so the task can insert or erase without
        // invalidating it.
        Entry entry = std::move(head);
        entries_.pop_front();
        RunningScope running(*this);
        if (entry.apply)
            entry.apply(entry.step);
        else
            entry.task();
    }
    // Arms the timer for whatever spaced head stopped the loop.
    startTimer();
}

void WindowUpdateQueue::runAhead(const Task& earlier)
{
    if (running_) {
        // Inside a running change: its own calls already come first.
        earlier();
        return;
    }
    struct TimerAfter {
        WindowUpdateQueue& queue;
        ~TimerAfter() { queue.startTimer(); }
    } timerAfter{*this};
    // Declared after timerAfter, so it is destroyed first and startTimer sees running_ false.
    RunningScope running(*this);
    earlier();
}

WindowUpdateQueue::RunningScope::RunningScope(WindowUpdateQueue& queue) : queue_(queue)
{
    // Both ends reset insertAt_; runDue and runAhead open a scope only when no run is active.
    queue_.running_ = true;
    queue_.insertAt_ = 0;
}

WindowUpdateQueue::RunningScope::~RunningScope()
{
    queue_.running_ = false;
    queue_.insertAt_ = 0;
}

void WindowUpdateQueue::startTimer()
{
    // During a run the runner re-arms afterwards, and only one timer is pending at a time.
    if (entries_.empty() || timerRunning_ || running_)
        return;
    // An unspaced head, or one already due, gets a zero delay.
    std::chrono::milliseconds delay{0};
    const Entry& head = entries_.front();
    if (head.spaced) {
        auto left = kSpacing - (now() - lastUpdate());
        if (left > Clock::duration::zero()) {
            // Rounded up: a timer never fires before its time, so the head is due
            // when it does.
            delay = std::chrono::duration_cast<std::chrono::milliseconds>(left);
            // 2.4 ms left casts down to 2 ms and becomes 3 ms.
            if (delay < left)
                delay += std::chrono::milliseconds(1);
        }
    }
    timerRunning_ = true;
    // The callback captures this, so the queue must outlive any timer it starts.
    timer_(delay, [this] { onTimer(); });
}

}  // namespace window_updates
