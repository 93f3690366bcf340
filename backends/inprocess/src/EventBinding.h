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
//
// The binding counts the scripts and PDFs the bound window asked for and the
// answers it received: one still unanswered when the window goes is answered
// (failed) by the detach, since nothing can reach the window afterwards.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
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
    // The requests that get exactly one answer.
    enum class Answer { none, script, pdf };
    // The bound window asked for a script or a PDF (before it is sent on).
    void asked(Answer kind);
    // Delivers (or holds) an answer, counted when it reaches the window.
    bool deliverAnswer(Answer kind, Call call, std::size_t bytes = 0);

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
    // on other threads to end. The scripts it asked for that have no answer
    // yet are answered as failed with `reason`, and its PDFs as not written,
    // on this thread, before it returns (unless the process's deliveries
    // stopped).
    void detach(const IWebWindow* window,
                const std::string& reason = "The window was closed before the script returned");
    bool bound() const;

    // Stops every delivery of the process for good (host exit).
    static void stopAllDeliveries();

private:
    struct Held {
        const char* what;
        Call call;
        Answer answer = Answer::none;
    };
    // Asked and answered requests of one kind.
    struct Count {
        std::size_t asked = 0;
        std::size_t answered = 0;
        std::size_t unanswered() const { return asked > answered ? asked - answered : 0; }
    };
    Count& count(Answer kind) QX_REQUIRES(mutex_) { return kind == Answer::pdf ? pdfs_ : scripts_; }
    bool deliverOrHold(Held event, std::size_t bytes);
    // Runs the event on the bound window's handler; `lock` is released meanwhile.
    void run(qx::MutexLock& lock, const Held& event) QX_REQUIRES(mutex_);

    mutable qx::Mutex mutex_;
    qx::CondVar idle_;
    IWebWindow* window_ QX_GUARDED_BY(mutex_);
    const int windowId_;
    bool holding_ QX_GUARDED_BY(mutex_);
    bool replaying_ QX_GUARDED_BY(mutex_) = false;
    HeldEvents<Held> held_ QX_GUARDED_BY(mutex_);
    std::vector<std::thread::id> delivering_ QX_GUARDED_BY(mutex_);
    // The bound window's scripts and PDFs, and the answers that reached it.
    Count scripts_ QX_GUARDED_BY(mutex_);
    Count pdfs_ QX_GUARDED_BY(mutex_);
};
