#pragma once

// The link from a browser window's event handler to the web window whose host
// handler receives its events. A window that goes away detaches first: no
// event reaches it afterwards, and the detach waits (bounded) for an event
// that another thread is delivering to it right now. A window destroyed from
// inside its own event callback does not wait for itself.
//
// A pop-up's binding starts without a window: its events are held (bounded)
// until the host takes the pop-up over, and the one who binds it then replays
// them, in order and before any later event, on the thread that delivers the
// window's events.

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "HeldEvents.h"
#include "foundation/core/thread_annotations.h"

class IWebWindow;

namespace webwindow_util {
class IEventHandler;
}

class EventBinding {
public:
    using Call = std::function<void(webwindow_util::IEventHandler&)>;

    // Without a window, the binding holds the events of pop-up `windowId`
    // until bind() or detach().
    explicit EventBinding(IWebWindow* window, int windowId = 0)
        : window_(window), windowId_(windowId), holding_(window == nullptr)
    {}

    // Calls `call` with the window's host handler, outside any lock, or holds
    // it while events are held; false when it was neither delivered nor held.
    // Exceptions of the handler are logged. `bytes` is the size of the data
    // that `call` carries (for the bound on held events).
    bool deliver(const char* what, Call call, std::size_t bytes = 0);

    // Binds `window`. True when held events wait: the caller then runs
    // replayHeld() on the thread that delivers this window's events (until
    // then, later events queue behind the held ones), or dropHeld().
    bool bind(IWebWindow* window);
    // Delivers the held events in order, outside any lock.
    void replayHeld();
    // Forgets the held events and holds no more (the window closed).
    void dropHeld();
    std::size_t heldCount() const;

    // Unbinds `window` (if it is the bound one) and waits for deliveries to it
    // on other threads to end.
    void detach(const IWebWindow* window);
    bool bound() const;

    // Stops every delivery of the process for good (host exit).
    static void stopAllDeliveries();

private:
    struct Held {
        const char* what;
        Call call;
    };
    // Runs `call` on the bound window's handler; `lock` is released meanwhile.
    void run(qx::MutexLock& lock, const char* what, const Call& call) QX_REQUIRES(mutex_);

    mutable qx::Mutex mutex_;
    qx::CondVar idle_;
    IWebWindow* window_ QX_GUARDED_BY(mutex_);
    const int windowId_;
    bool holding_ QX_GUARDED_BY(mutex_);
    bool replaying_ QX_GUARDED_BY(mutex_) = false;
    HeldEvents<Held> held_ QX_GUARDED_BY(mutex_);
    std::vector<std::thread::id> delivering_ QX_GUARDED_BY(mutex_);
};
