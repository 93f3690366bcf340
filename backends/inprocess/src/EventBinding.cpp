#include "EventBinding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>

#include "IWebWindow.h"
#include "InProcessLog.h"

namespace {

// A detach waits at most this long for a delivery that is blocked.
constexpr std::chrono::seconds kDetachLimit{10};

std::atomic<bool> g_deliveriesStopped{false};

}  // namespace

void EventBinding::stopAllDeliveries() { g_deliveriesStopped = true; }

bool EventBinding::deliver(const char* what, const std::function<void(webwindow_util::IEventHandler&)>& call)
{
    if (g_deliveriesStopped)
        return false;
    webwindow_util::IEventHandler* handler = nullptr;
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_window == nullptr)
            return false;
        handler = &_window->getEventHandler();
        _delivering.push_back(self);
    }
    try {
        call(*handler);
    } catch (const std::exception& e) {
        inprocess_log::message(std::string("The ") + what + " handler failed: " + e.what());
    } catch (...) {
        inprocess_log::message(std::string("The ") + what + " handler failed with an unknown exception");
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _delivering.erase(std::find(_delivering.begin(), _delivering.end(), self));
    }
    _idle.notify_all();
    return true;
}

void EventBinding::bind(IWebWindow* window)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _window = window;
}

void EventBinding::detach(const IWebWindow* window)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(_mutex);
    if (_window != window)
        return;
    _window = nullptr;
    const bool idle = _idle.wait_for(lock, kDetachLimit, [&] {
        return std::all_of(_delivering.begin(), _delivering.end(), [&](std::thread::id id) { return id == self; });
    });
    if (!idle)
        inprocess_log::message("A window went away while its event handler was still running on another thread");
}

bool EventBinding::bound() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _window != nullptr;
}
