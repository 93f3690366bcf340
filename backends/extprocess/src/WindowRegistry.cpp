/*
 * Keeps the windows of one browser process by id, together with announced pop-ups (pop-up id to
 * opener id), the ids whose windows have gone (retired_), and frames held per id until a window
 * registers under it. route sorts each incoming frame: dispatch it, hold it, or drop it. add
 * queues a newly registered id with held frames in replayIds_, and nextHeld hands those frames out
 * one at a time. retire marks an id gone and discards its held frames. Every method takes mutex_
 * for its whole body except takeUntakenPopUp, which releases it before calling
 * takeUntakenPopUpsOf.
 */
#include "WindowRegistry.h"

#include <algorithm>

#include "ProcessLog.h"
#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"

bool WindowRegistry::add(int windowId, webwindow_extprocess* window, bool& replay)
{
    Entry entry;
    entry.window = window;
    // useGate is called before mutex_ is taken, so the window is never called under the registry
    // lock.
    if (window != nullptr)
        entry.gate = window->useGate();
    replay = false;
    qx::MutexLock lock(mutex_);
    // A duplicate id leaves the existing entry untouched and reports no replay.
    if (!windows_.emplace(windowId, std::move(entry)).second)
        return false;
    // A re-registered id is no longer retired, so route can dispatch or hold its frames again.
    retired_.erase(windowId);
    if (window != nullptr && held_.count(windowId) != 0) {
        replayIds_.push_back(windowId);
        replayWaiting_ = true;
        replay = true;
    }
    return true;
}

webwindow_extprocess* WindowRegistry::lookup(int windowId)
{
    qx::MutexLock lock(mutex_);
    const auto it = windows_.find(windowId);
    return it == windows_.end() ? nullptr : it->second.window;
}

std::vector<int> WindowRegistry::ids()
{
    std::vector<int> ids;
    qx::MutexLock lock(mutex_);
    for (const auto& entry : windows_)
        ids.push_back(entry.first);
    return ids;
}

std::size_t WindowRegistry::count()
{
    qx::MutexLock lock(mutex_);
    return windows_.size();
}

WindowUse WindowRegistry::use(int windowId)
{
    qx::MutexLock lock(mutex_);
    const auto it = windows_.find(windowId);
    // The gate is entered while the lock is still held, so the entry that was found is the one
    // that gets entered; a null window or a refused gate gives an empty WindowUse.
    if (it == windows_.end() || it->second.window == nullptr || !it->second.gate->enter())
        return WindowUse();
    return WindowUse(it->second.window, it->second.gate);
}

void WindowRegistry::remove(int windowId)
{
    qx::MutexLock lock(mutex_);
    if (windows_.erase(windowId) != 0)
        retire(windowId);
}

bool WindowRegistry::removeIf(int windowId, const webwindow_extprocess* window)
{
    qx::MutexLock lock(mutex_);
    const auto it = windows_.find(windowId);
    // The pointer must match, so a stale window cannot unregister a newer window that took over
    // its id.
    if (it == windows_.end() || it->second.window != window)
        return false;
    windows_.erase(it);
    retire(windowId);
    return true;
}

void WindowRegistry::beginCreation()
{
    qx::MutexLock lock(mutex_);
    ++creations_;
}

void WindowRegistry::endCreation()
{
    qx::MutexLock lock(mutex_);
    // Clamped at zero, so an unmatched endCreation cannot make unused() wrong.
    if (creations_ > 0)
        --creations_;
}

bool WindowRegistry::unused()
{
    qx::MutexLock lock(mutex_);
    return windows_.empty() && creations_ == 0;
}

bool WindowRegistry::popUpAnnounced(int windowId, int openerId)
{
    qx::MutexLock lock(mutex_);
    // The erase both tests for and consumes an early-close mark. When the opener is already
    // retired, the erase is never evaluated.
    if (retired_.count(openerId) != 0 || closingBeforeAnnounced_.erase(windowId) != 0) {
        retire(windowId);
        return false;
    }
    // Remembered so that its opener's close (or the last close) can end it
    // when no host window takes it over; the id takes held frames again.
    announcedPopUps_[windowId] = openerId;
    retired_.erase(windowId);
    return true;
}

std::vector<int> WindowRegistry::takeUntakenPopUps()
{
    std::vector<int> untaken;
    qx::MutexLock lock(mutex_);
    // For example, with announced {201→1, 202→201} and a window registered as 202, the result is
    // [201], and both entries are cleared.
    for (const auto& popUp : announcedPopUps_)
        if (windows_.count(popUp.first) == 0)
            untaken.push_back(popUp.first);
    announcedPopUps_.clear();
    for (int id : untaken)
        retire(id);
    return untaken;
}

std::vector<int> WindowRegistry::takeUntakenPopUp(int windowId)
{
    {
        qx::MutexLock lock(mutex_);
        if (windows_.count(windowId) != 0)
            return {};
        const auto it = announcedPopUps_.find(windowId);
        if (it == announcedPopUps_.end()) {
            // Only ids in the pop-up range are remembered as closing early, and at most
            // kMaxClosingBeforeAnnounced of them.
            const bool popUpId = windowId >= webwindowManager_extprocess::kFirstPopUpId &&
                                 windowId <= webwindowManager_extprocess::kLastPopUpId;
            if (popUpId && retired_.count(windowId) == 0 && closingBeforeAnnounced_.size() < kMaxClosingBeforeAnnounced)
                closingBeforeAnnounced_.insert(windowId);
            return {};
        }
        announcedPopUps_.erase(it);
        retire(windowId);
    }
    // Called after the lock is released, because takeUntakenPopUpsOf takes mutex_ itself. The
    // closed pop-up is put first in the result.
    std::vector<int> untaken = takeUntakenPopUpsOf(windowId);
    untaken.insert(untaken.begin(), windowId);
    return untaken;
}

std::vector<int> WindowRegistry::takeUntakenPopUpsOf(int openerId)
{
    std::vector<int> untaken;
    std::vector<int> openers{openerId};
    qx::MutexLock lock(mutex_);
    // Walks a work list down the opener chain. For example, if 1 opened 201 and 201 opened 202,
    // asking for 1 yields [201, 202]. A taken pop-up's entry is erased, but its own pop-ups are
    // not followed.
    while (!openers.empty()) {
        const int opener = openers.back();
        openers.pop_back();
        for (auto it = announcedPopUps_.begin(); it != announcedPopUps_.end();) {
            if (it->second != opener) {
                ++it;
                continue;
            }
            // One the host took over stays, with what it opened.
            if (windows_.count(it->first) == 0) {
                untaken.push_back(it->first);
                openers.push_back(it->first);
                retire(it->first);
            }
            it = announcedPopUps_.erase(it);
        }
    }
    return untaken;
}

void WindowRegistry::retire(int windowId)
{
    retired_.insert(windowId);
    held_.erase(windowId);
}

WindowRegistry::Route WindowRegistry::route(int windowId, const std::string& payload)
{
    qx::MutexLock lock(mutex_);
    // Looked up before the registration check, so that a window registered moments ago gets new
    // frames queued behind its held ones and keeps their order.
    auto held = held_.find(windowId);
    if (windows_.count(windowId) != 0) {
        if (held == held_.end())
            return Route::dispatch;
        // Registered a moment ago: the held frames go first.
        held->second.hold(windowId, payload, payload.size());
        return Route::held;
    }
    // Non-positive ids and the ids of gone windows are dropped without being logged.
    if (windowId <= 0 || retired_.count(windowId) != 0)
        return Route::dropped;
    // Only a pop-up's frames can come before a host window takes its id: the
    // host registers its own windows before it asks for them.
    const bool popUp = (windowId >= webwindowManager_extprocess::kFirstPopUpId &&
                        windowId <= webwindowManager_extprocess::kLastPopUpId) ||
                       announcedPopUps_.count(windowId) != 0;
    if (!popUp) {
        constexpr std::size_t kLoggedIds = 64;
        // Each id is logged once, and only for the first 64 distinct ids.
        if (droppedLogged_.size() < kLoggedIds && droppedLogged_.insert(windowId).second)
            process_log::write(foundation::log::severity::error,
                               "Dropped a message for window " + std::to_string(windowId) +
                                   ": no host window has that id and the browser announced no pop-up under it");
        return Route::dropped;
    }
    if (held == held_.end()) {
        // Limits how many distinct ids hold frames; the overflow is logged only the first time.
        if (held_.size() >= kMaxHeldWindows) {
            if (!heldFullLogged_)
                process_log::write(foundation::log::severity::error,
                                   "Events of more than " + std::to_string(kMaxHeldWindows) +
                                       " windows that no host window took over are held; those of further windows "
                                       "are dropped");
            heldFullLogged_ = true;
            return Route::dropped;
        }
        held = held_.emplace(windowId, HeldEvents<std::string>()).first;
    }
    held->second.hold(windowId, payload, payload.size());
    return Route::held;
}

bool WindowRegistry::nextHeld(std::string& payload)
{
    payload.clear();
    qx::MutexLock lock(mutex_);
    // Skips ids that have since been removed or have no held entry. A drained entry is erased and
    // its id popped, so each call yields at most one frame.
    while (payload.empty() && !replayIds_.empty()) {
        const int id = replayIds_.front();
        const auto held = held_.find(id);
        if (held == held_.end() || windows_.count(id) == 0) {
            replayIds_.pop_front();
        } else if (held->second.empty()) {
            held_.erase(held);
            replayIds_.pop_front();
        } else {
            payload = held->second.takeFirst();
        }
    }
    if (payload.empty()) {
        // The flag clears only once no queued id has frames left.
        replayWaiting_ = false;
        return false;
    }
    return true;
}

std::size_t WindowRegistry::heldCount(int windowId)
{
    qx::MutexLock lock(mutex_);
    const auto held = held_.find(windowId);
    return held == held_.end() ? 0 : held->second.size();
}
