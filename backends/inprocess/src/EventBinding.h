#pragma once

// The link from a browser window's event handler to the web window whose host
// handler receives its events. A window that goes away detaches first: no
// event reaches it afterwards, and the detach waits (bounded) for an event
// that another thread is delivering to it right now. A window destroyed from
// inside its own event callback does not wait for itself.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class IWebWindow;

namespace webwindow_util {
class IEventHandler;
}

class EventBinding {
public:
    explicit EventBinding(IWebWindow* window) : window_(window) {}

    // Calls `call` with the window's host handler, outside any lock; false
    // when no window is bound. Exceptions of the handler are logged.
    bool deliver(const char* what, const std::function<void(webwindow_util::IEventHandler&)>& call);

    void bind(IWebWindow* window);
    // Unbinds `window` (if it is the bound one) and waits for deliveries to it
    // on other threads to end.
    void detach(const IWebWindow* window);
    bool bound() const;

    // Stops every delivery of the process for good (host exit).
    static void stopAllDeliveries();

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    IWebWindow* window_;
    std::vector<std::thread::id> delivering_;
};
