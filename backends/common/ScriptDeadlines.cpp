/*
 * Keeps a deadline for each script sent to a window's page and runs a watcher thread that expires
 * overdue ones. Expired scripts go either to the Expired callback with a count, or, in owing mode,
 * into a queue of failure reasons per window with a call to owed. All state sits under mutex_, and
 * changed_ wakes the watcher whenever deadlines, pauses or closing change. Callers call start or
 * startOwing once before the deadlines are enforced; close or the destructor stops the thread.
 */
#include "ScriptDeadlines.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

// ended_ is held by reference, so the caller's flag must outlive this object.
ScriptDeadlines::ScriptDeadlines(long timeoutMs, const std::atomic<bool>& ended, bool answersInOrder)
    : timeoutMs_(timeoutMs), ended_(ended), answersInOrder_(answersInOrder)
{}

ScriptDeadlines::~ScriptDeadlines()
{
    // close joins the watcher unless the destructor runs on the watcher thread itself.
    close();
    // Only left joinable when the last reference went on the thread itself.
    if (thread_.joinable())
        thread_.detach();
}

void ScriptDeadlines::start(std::function<void()> enter, Expired expired)
{
    // Set before the thread exists, so watch never sees it unset.
    expired_ = std::move(expired);
    thread_ = std::thread([this, enter = std::move(enter)] {
        if (enter)
            enter();
        watch();
    });
}

void ScriptDeadlines::startOwing(std::function<void()> enter, std::string expiredReason,
                                 std::function<void(int windowId)> owed)
{
    // These are set before start, so the watcher sees owing mode from its first pass and calls
    // owed_ instead of the null expired_.
    owing_ = true;
    expiredReason_ = std::move(expiredReason);
    owed_ = std::move(owed);
    start(std::move(enter), nullptr);
}

void ScriptDeadlines::close()
{
    {
        qx::MutexLock lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    // Joining from the watcher thread itself (a callback that closes) would wait on itself, so
    // that case is skipped.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

std::uint64_t ScriptDeadlines::sent(int windowId)
{
    std::uint64_t id = 0;
    {
        qx::MutexLock lock(mutex_);
        // A return of 0 means the script is not tracked; ids start at 1, so 0 never names a real
        // script.
        if (closed_ || ended_.load() || closedWindows_.count(windowId) != 0 || pageEnded_.count(windowId) != 0)
            return 0;
        id = ++lastId_;
        // Every deadline is now plus the same timeout, and pauses shift a window's deadlines
        // together, so each window's deque stays sorted with its earliest deadline at the front.
        scripts_[windowId].push_back({id, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_)});
    }
    changed_.notify_all();
    return id;
}

bool ScriptDeadlines::takeAnswer(int windowId, std::uint64_t scriptId)
{
    qx::MutexLock lock(mutex_);
    // An answer without an id belongs to the oldest script still owed an answer. If that script
    // already expired, late_ counts it, so the answer is dropped. Example: after two expire, the
    // next two id-less answers return false and the third matches the oldest waiting script.
    if (answersInOrder_ && scriptId == 0) {
        // The oldest answer to come is that of the oldest one that expired.
        const auto late = late_.find(windowId);
        if (late != late_.end()) {
            if (--late->second == 0)
                late_.erase(late);
            return false;
        }
    }
    const auto it = scripts_.find(windowId);
    if (it == scripts_.end() || it->second.empty())
        return false;
    auto& waiting = it->second;
    // The deadlines stay in order when one from the middle goes.
    const auto script = scriptId == 0 ? waiting.begin()
                                      : std::find_if(waiting.begin(), waiting.end(),
                                                     [scriptId](const Script& s) { return s.id == scriptId; });
    if (script == waiting.end())
        return false;
    waiting.erase(script);
    if (waiting.empty())
        scripts_.erase(it);
    return true;
}

std::size_t ScriptDeadlines::take(int windowId)
{
    qx::MutexLock lock(mutex_);
    // Forgets everything the window is owed as well as what it waits for, and returns how many
    // scripts were waiting.
    late_.erase(windowId);
    owedFailures_.erase(windowId);
    return removeWaiting(windowId);
}

// The caller holds mutex_.
std::size_t ScriptDeadlines::removeWaiting(int windowId)
{
    const auto it = scripts_.find(windowId);
    if (it == scripts_.end())
        return 0;
    const std::size_t count = it->second.size();
    scripts_.erase(it);
    return count;
}

std::size_t ScriptDeadlines::closeWindow(int windowId)
{
    {
        qx::MutexLock lock(mutex_);
        // The closed mark stays until windowOpened, so sent refuses the window's scripts until
        // then.
        closedWindows_.insert(windowId);
        paused_.erase(windowId);
    }
    // No script is counted for the window any more: those waiting are all.
    return take(windowId);
}

bool ScriptDeadlines::windowClosed(int windowId)
{
    qx::MutexLock lock(mutex_);
    return closedWindows_.count(windowId) != 0;
}

void ScriptDeadlines::windowOpened(int windowId)
{
    qx::MutexLock lock(mutex_);
    closedWindows_.erase(windowId);
    pageEnded_.erase(windowId);
}

void ScriptDeadlines::pageEnded(int windowId)
{
    {
        qx::MutexLock lock(mutex_);
        pageEnded_.insert(windowId);
        // Its dialog went with it, whether or not its end is reported.
        paused_.erase(windowId);
    }
    changed_.notify_all();
}

bool ScriptDeadlines::pageGone(int windowId)
{
    qx::MutexLock lock(mutex_);
    return pageEnded_.count(windowId) != 0;
}

void ScriptDeadlines::pauseWindow(int windowId, bool shown)
{
    {
        qx::MutexLock lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        const auto paused = paused_.find(windowId);
        if (shown) {
            // A second report of a shown dialog keeps the first pause start.
            if (paused == paused_.end())
                paused_.emplace(windowId, now);
            return;
        }
        if (paused == paused_.end())
            return;
        // Every waiting deadline moves by the paused time. Example: a pause of 5 s turns a
        // deadline 10 s ahead into one 15 s ahead. watch skips paused windows meanwhile.
        const auto waited = now - paused->second;
        paused_.erase(paused);
        const auto it = scripts_.find(windowId);
        if (it != scripts_.end())
            for (Script& script : it->second)
                script.deadline += waited;
    }
    changed_.notify_all();
}

bool ScriptDeadlines::loadStarted(int windowId)
{
    bool again = false;
    {
        qx::MutexLock lock(mutex_);
        pageEnded_.erase(windowId);
        // A new page has no dialog of the last one open.
        paused_.erase(windowId);
        // Returns true when this window had already started a load earlier.
        again = !loadStarted_.insert(windowId).second;
    }
    changed_.notify_all();
    return again;
}

std::map<int, std::size_t> ScriptDeadlines::closeAndTakeAll()
{
    std::map<int, std::deque<Script>> scripts;
    {
        qx::MutexLock lock(mutex_);
        closed_ = true;
        // Swapped out under the lock, so the counting below runs without it. Owed failures are
        // left in place.
        scripts.swap(scripts_);
        late_.clear();
    }
    changed_.notify_all();
    std::map<int, std::size_t> counts;
    for (const auto& waiting : scripts)
        counts.emplace(waiting.first, waiting.second.size());
    return counts;
}

void ScriptDeadlines::oweLocked(int windowId, std::size_t count, const std::string& reason)
{
    // Appends `count` copies of the reason. The caller holds mutex_.
    if (count > 0)
        owedFailures_[windowId].insert(owedFailures_[windowId].end(), count, reason);
}

std::size_t ScriptDeadlines::owe(int windowId, const std::string& reason, bool close)
{
    qx::MutexLock lock(mutex_);
    if (close) {
        closedWindows_.insert(windowId);
        paused_.erase(windowId);
        late_.erase(windowId);
    }
    // The waiting scripts become owed failures rather than being dropped, and the count tells how
    // many.
    const std::size_t count = removeWaiting(windowId);
    oweLocked(windowId, count, reason);
    return count;
}

std::vector<int> ScriptDeadlines::closeAndOweAll(const std::string& reason)
{
    std::vector<int> windows;
    {
        qx::MutexLock lock(mutex_);
        closed_ = true;
        late_.clear();
        for (const auto& waiting : scripts_) {
            oweLocked(waiting.first, waiting.second.size(), reason);
            windows.push_back(waiting.first);
        }
        scripts_.clear();
    }
    changed_.notify_all();
    // Only windows that had scripts waiting are listed.
    return windows;
}

bool ScriptDeadlines::takeOwed(int windowId, std::string& reason)
{
    qx::MutexLock lock(mutex_);
    const auto it = owedFailures_.find(windowId);
    if (it == owedFailures_.end())
        return false;
    // Reasons come out one per call, oldest first.
    reason = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
        owedFailures_.erase(it);
    return true;
}

void ScriptDeadlines::watch()
{
    qx::MutexLock lock(mutex_);
    while (!closed_) {
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& waiting : scripts_)
            if (paused_.count(waiting.first) == 0)
                next = std::min(next, waiting.second.front().deadline);
        if (next == std::chrono::steady_clock::time_point::max())
            changed_.wait(mutex_);
        else
            changed_.wait_until(mutex_, next);
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::pair<int, std::size_t>> expired;
        for (auto it = scripts_.begin(); it != scripts_.end();) {
            std::size_t count = 0;
            const bool paused = paused_.count(it->first) != 0;
            while (!paused && !it->second.empty() && it->second.front().deadline <= now) {
                it->second.pop_front();
                ++count;
            }
            if (count > 0) {
                expired.emplace_back(it->first, count);
                if (answersInOrder_)
                    late_[it->first] += count;
                // In owing mode the reason is queued once per expired script, but owed_ is called
                // once per window.
                if (owing_)
                    oweLocked(it->first, count, expiredReason_);
            }
            it = it->second.empty() ? scripts_.erase(it) : std::next(it);
        }
        if (expired.empty())
            continue;
        // Callbacks run without the lock, so they may call back into this object, for example
        // takeOwed or close.
        lock.unlock();
        for (const auto& each : expired) {
            if (owing_)
                owed_(each.first);
            else
                expired_(each.first, each.second);
        }
        lock.lock();
    }
}
