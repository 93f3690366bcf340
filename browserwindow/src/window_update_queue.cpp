#include "window_update_queue.h"

#include <algorithm>
#include <map>
#include <utility>

namespace window_updates {

constexpr std::chrono::milliseconds WindowUpdateQueue::kSpacing;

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
    timerRunning_ = false;
}

bool WindowUpdateQueue::clockAllows() const
{
    return now() - lastUpdate() >= kSpacing;
}

std::size_t WindowUpdateQueue::aheadCount() const
{
    return running_ ? insertAt_ : entries_.size();
}

std::size_t WindowUpdateQueue::placeFor(const Entry& entry) const
{
    // Never before a call of the same window: each window's calls keep their
    // order.
    std::size_t after = 0;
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
        return std::max(after, firstPage);
    }
    // A page's changes take turns with the other pages' changes: the window's
    // n-th waiting change goes before every page's (n+1)-th.
    std::size_t round = 0;
    for (const Entry& e : entries_)
        round += e.owner == entry.owner && !e.request.kind.empty();
    std::map<const void*, std::size_t> seen;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.request.kind.empty())
            continue;
        if (seen[e.owner]++ > round && i >= after)
            return i;
    }
    return entries_.size();
}

void WindowUpdateQueue::insert(Entry entry)
{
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

bool WindowUpdateQueue::coalesced(const void* owner, const PageRequest& request)
{
    if (request.kind.empty())
        return false;
    // The window's newest waiting call, and how many of its page's wait.
    const Entry* newest = nullptr;
    std::size_t waiting = 0;
    for (const Entry& e : entries_) {
        if (e.owner != owner)
            continue;
        newest = &e;
        waiting += !e.request.kind.empty();
    }
    // The same request (command and arguments) right behind itself changes
    // nothing more: it is merged. A relative step changes the window again,
    // and any other request keeps its place in the window's order, so that
    // none changes the outcome by being merged.
    if (newest && !request.relative && !newest->request.relative && newest->request.kind == request.kind)
        return true;
    if (waiting < kMaxPageEntries || madeRoomFor(owner, request))
        return false;
    ++dropped_;
    return true;
}

bool WindowUpdateQueue::madeRoomFor(const void* owner, const PageRequest& request)
{
    auto overrides = [](const PageRequest& later, const PageRequest& earlier) {
        return !later.relative && !earlier.relative && later.command() == earlier.command();
    };
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.owner != owner || e.request.kind.empty())
            continue;
        bool overridden = overrides(request, e.request);
        for (std::size_t j = i + 1; j < entries_.size() && !overridden; ++j)
            overridden = entries_[j].owner == owner && overrides(entries_[j].request, e.request);
        if (!overridden)
            continue;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        // Entries the running one queued sit before insertAt_.
        if (running_ && i < insertAt_)
            --insertAt_;
        ++replaced_;
        return true;
    }
    return false;
}

bool WindowUpdateQueue::admit(const void* owner, bool stampNow, Task retry, std::function<bool()> noOp,
                              const PageRequest& request)
{
    if (aheadCount() == 0 && clockAllows()) {
        if (stampNow)
            stamp();
        return true;
    }
    if (coalesced(owner, request))
        return false;
    insert(Entry{owner, true, std::move(retry), std::move(noOp), request});
    return false;
}

bool WindowUpdateQueue::queueBehind(const void* owner, Task later, const PageRequest& request)
{
    const std::size_t ahead = aheadCount();
    for (std::size_t i = 0; i < ahead; ++i) {
        if (entries_[i].owner == owner) {
            if (!coalesced(owner, request))
                insert(Entry{owner, false, std::move(later), nullptr, request});
            return true;
        }
    }
    return false;
}

bool WindowUpdateQueue::closeBehindHostCalls(const void* owner, Task later)
{
    for (std::size_t i = 0; i < entries_.size();) {
        if (entries_[i].owner != owner || entries_[i].request.kind.empty()) {
            ++i;
            continue;
        }
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        // Entries the running one queued sit before insertAt_.
        if (running_ && i < insertAt_)
            --insertAt_;
    }
    return queueBehind(owner, std::move(later));
}

bool WindowUpdateQueue::holds(const void* owner) const
{
    for (const Entry& e : entries_)
        if (e.owner == owner)
            return true;
    return false;
}

void WindowUpdateQueue::onTimer()
{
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
        const bool waits = head.spaced && !(head.noOp && head.noOp());
        if (waits && !clockAllows())
            break;
        Entry entry = std::move(head);
        entries_.pop_front();
        RunningScope running(*this);
        entry.task();
    }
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
    RunningScope running(*this);
    earlier();
}

WindowUpdateQueue::RunningScope::RunningScope(WindowUpdateQueue& queue) : queue_(queue)
{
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
    if (entries_.empty() || timerRunning_ || running_)
        return;
    std::chrono::milliseconds delay{0};
    const Entry& head = entries_.front();
    if (head.spaced) {
        auto left = kSpacing - (now() - lastUpdate());
        if (left > Clock::duration::zero()) {
            // Rounded up: a timer never fires before its time, so the head is due
            // when it does.
            delay = std::chrono::duration_cast<std::chrono::milliseconds>(left);
            if (delay < left)
                delay += std::chrono::milliseconds(1);
        }
    }
    timerRunning_ = true;
    timer_(delay, [this] { onTimer(); });
}

}  // namespace window_updates
