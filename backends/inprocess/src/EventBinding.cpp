#include "EventBinding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>

#include "IWebWindow.h"
#include "FunctionsLog.h"

namespace {

// A detach waits at most this long for a delivery that is blocked.
constexpr std::chrono::seconds kDetachLimit{10};

std::atomic<bool> g_deliveriesStopped{false};

}  // namespace

void EventBinding::stopAllDeliveries()
{
    g_deliveriesStopped = true;
}

bool EventBinding::deliver(const char* what, const std::function<void(webwindow_util::IEventHandler&)>& call)
{
    if (g_deliveriesStopped)
        return false;
    webwindow_util::IEventHandler* handler = nullptr;
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (window_ == nullptr)
            return false;
        handler = &window_->getEventHandler();
        delivering_.push_back(self);
    }
    try {
        call(*handler);
    } catch (const std::exception& e) {
        functions_log::message(std::string("The ") + what + " handler failed: " + e.what());
    } catch (...) {
        functions_log::message(std::string("The ") + what + " handler failed with an unknown exception");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delivering_.erase(std::find(delivering_.begin(), delivering_.end(), self));
    }
    idle_.notify_all();
    return true;
}

void EventBinding::bind(IWebWindow* window)
{
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
}

void EventBinding::detach(const IWebWindow* window)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    if (window_ != window)
        return;
    window_ = nullptr;
    const bool idle = idle_.wait_for(lock, kDetachLimit, [&] {
        return std::all_of(delivering_.begin(), delivering_.end(), [&](std::thread::id id) { return id == self; });
    });
    if (!idle)
        functions_log::message("A window went away while its event handler was still running on another thread");
}

bool EventBinding::bound() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return window_ != nullptr;
}
