#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "PendingAnswers.h"

namespace cefclient_messages {
class windowMessage;
}
class ScriptDeadlines;
class UseGate;
class WindowRegistry;
namespace webwindow_util {
class IEventHandler;
}

// Turns the browser process's window messages into calls on the host's
// handlers; every call into a host handler of the out-of-process back end
// goes through here. Runs with no lock held; each window is held through its
// use gate, so it cannot be destroyed on another thread while one of its
// handlers runs.
class EventDispatch {
public:
    struct Process {
        // A window update came from the browser (the spacing of host updates).
        std::function<void()> updated;
        // The browser reported the window created.
        std::function<void(int windowId)> created;
        // The browser could not create the window (it said why on its
        // standard error).
        std::function<void(int windowId)> notCreated;
        // A pop-up whose opener had gone when it was announced, or one that
        // no window took over asking to close: nobody can take it over, so
        // it is closed.
        std::function<void(int windowId)> orphaned;
    };

    EventDispatch(WindowRegistry& windows, ScriptDeadlines& scripts, PendingAnswers& requests, Process process);

    // A message as it is read, before it waits for its turn (any thread): a
    // pop-up it announces takes held frames from now on, and one for a window
    // that no host window has taken yet is held (or dropped) at once, in the
    // order read. True when the message waits for its turn (dispatch).
    bool arrived(const cefclient_messages::windowMessage& message, const std::string& payload);
    // One message from the reader (`payload` is its frame, held for a window
    // not registered yet).
    void dispatch(const cefclient_messages::windowMessage& message, const std::string& payload);
    // A window created from inside a handler on the reader, which cannot wait
    // for the browser's report: its handler hears of the creation at once,
    // and the browser's report is not passed on again.
    void announceCreated(int windowId, const std::string& url);
    // Replays the held events of windows registered since (reader thread).
    void replayHeld();
    // Fails the window's waiting scripts through its handler.
    void failScripts(int windowId, const std::string& reason);
    // Delivers the failures owed to the registered window: scripts failed
    // with their reason, empty pictures, PDFs not written. One at a time, and
    // only while the window is there: a handler that destroys its window
    // leaves the rest to that window's destructor.
    void answerOwed(int windowId);
    // The same to `handler`, while `gate` is open (always without a gate:
    // the window's destructor).
    void answerOwed(int windowId, webwindow_util::IEventHandler& handler, std::shared_ptr<UseGate> gate);
    // The browser process ended: waiting scripts and requests fail, every window but
    // `awaitedWindowId` (a creation under way reports it itself) hears of it.
    void processEnded(int awaitedWindowId);

    // The host's exit: no handler of any browser process is called from
    // now on. Waits up to `waitMs` for the calls under way on other threads
    // (one on this thread, an exit from inside a handler, cannot end first);
    // false when some still run then.
    static bool stopAllDeliveries(long waitMs);

private:
    void toWindow(const cefclient_messages::windowMessage& message);
    void deliverOwed(int windowId, webwindow_util::IEventHandler& handler, const std::function<bool()>& present);

    WindowRegistry& windows_;
    ScriptDeadlines& scripts_;
    PendingAnswers& requests_;
    Process process_;
};
