#include "EventBinding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>

#include "IWebWindow.h"
#include "FunctionsLog.h"
#include "HostHandler.h"

namespace {

// A detach waits at most this long for a delivery that is blocked.
constexpr std::chrono::seconds kDetachLimit{10};

std::atomic<bool> g_deliveriesStopped{false};

}  // namespace

void EventBinding::stopAllDeliveries()
{
    g_deliveriesStopped = true;
}

bool EventBinding::deliver(const char* what, Call call, std::size_t bytes)
{
    if (g_deliveriesStopped)
        return false;
    qx::MutexLock lock(mutex_);
    if (window_ == nullptr && !holding_)
        return false;
    if (window_ == nullptr || replaying_) {
        held_.hold(windowId_, Held{what, std::move(call)}, bytes);
        return true;
    }
    run(lock, what, call);
    return true;
}

void EventBinding::run(qx::MutexLock& lock, const char* what, const Call& call)
{
    webwindow_util::IEventHandler& handler = window_->getEventHandler();
    const auto self = std::this_thread::get_id();
    delivering_.push_back(self);
    // The caller's lock is let go for the handler only (through native(): the
    // analysis cannot follow a lock passed in); nothing guarded is touched
    // meanwhile.
    lock.native().unlock();
    host_handler::call(functions_log::functionsLog(), foundation::log::severity::message, what, windowId_,
                       [&] { call(handler); });
    lock.native().lock();
    delivering_.erase(std::find(delivering_.begin(), delivering_.end(), self));
    idle_.notify_all();
}

bool EventBinding::bind(IWebWindow* window)
{
    qx::MutexLock lock(mutex_);
    window_ = window;
    holding_ = false;
    // A replay already asked for goes on with the events held since.
    const bool asked = replaying_;
    replaying_ = window != nullptr && !held_.empty();
    return replaying_ && !asked;
}

void EventBinding::replayHeld()
{
    qx::MutexLock lock(mutex_);
    while (replaying_) {
        if (g_deliveriesStopped || window_ == nullptr || held_.empty()) {
            held_.clear();
            replaying_ = false;
            break;
        }
        Held next = held_.takeFirst();
        run(lock, next.what, next.call);
    }
}

void EventBinding::dropHeld()
{
    qx::MutexLock lock(mutex_);
    held_.clear();
    holding_ = false;
    replaying_ = false;
}

std::size_t EventBinding::heldCount() const
{
    qx::MutexLock lock(mutex_);
    return held_.size();
}

void EventBinding::detach(const IWebWindow* window)
{
    const auto self = std::this_thread::get_id();
    qx::MutexLock lock(mutex_);
    if (window_ != window)
        return;
    window_ = nullptr;
    held_.clear();
    replaying_ = false;
    const bool idle = idle_.wait_for(mutex_, kDetachLimit, [&]() QX_REQUIRES(mutex_) {
        return std::all_of(delivering_.begin(), delivering_.end(), [&](std::thread::id id) { return id == self; });
    });
    if (!idle)
        functions_log::message("A window went away while its event handler was still running on another thread");
}

bool EventBinding::bound() const
{
    qx::MutexLock lock(mutex_);
    return window_ != nullptr;
}
