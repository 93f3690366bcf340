#include "EventDispatch.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostHandler.h"
#include "ProcessLog.h"
#include "ScriptDeadlines.h"
#include "WindowRegistry.h"
#include "cefclient_messages.pb.h"
#include "foundation/core/thread_annotations.h"
#include "foundation/log/diagnostic_logger.h"
#include "webwindow_extprocess.h"

namespace {

// Never destroyed: back-end threads may still log while static objects go.
foundation::log::diagnostic_logger& g_messagesLog = *new foundation::log::diagnostic_logger("webwindow::messages");

using foundation::log::severity::error;
using foundation::log::severity::message;

std::string rectText(int x, int y, int width, int height)
{
    return std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " + std::to_string(height);
}

// The calls into host handlers under way on all threads, which the exit hook
// stops and waits for. Never destroyed: back-end threads may deliver while
// static objects go.
class Deliveries {
public:
    // False once stopped: the call is not made.
    bool enter() QX_EXCLUDES(mutex_)
    {
        qx::MutexLock lock(mutex_);
        if (stopped_)
            return false;
        ++running_;
        ++t_own;
        return true;
    }
    void leave() QX_EXCLUDES(mutex_)
    {
        {
            qx::MutexLock lock(mutex_);
            --running_;
            --t_own;
        }
        ended_.notify_all();
    }
    bool stop(long waitMs) QX_EXCLUDES(mutex_)
    {
        qx::MutexLock lock(mutex_);
        stopped_ = true;
        return ended_.wait_for(mutex_, std::chrono::milliseconds(waitMs),
                               [this]() QX_REQUIRES(mutex_) { return running_ == t_own; });
    }

private:
    // Calls under way on this thread: a handler that exits the process.
    static thread_local long t_own;
    qx::Mutex mutex_;
    qx::CondVar ended_;
    long running_ QX_GUARDED_BY(mutex_) = 0;
    bool stopped_ QX_GUARDED_BY(mutex_) = false;
};

thread_local long Deliveries::t_own = 0;

Deliveries& g_deliveries = *new Deliveries();

// Calls one host handler unless the host is exiting. A handler that throws
// is reported and the reader goes on with the next call.
template <class Call>
void deliver(foundation::log::diagnostic_logger& log, int windowId, const char* what, Call&& call)
{
    if (!g_deliveries.enter()) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            process_log::write(message, "The host is exiting: events and script answers are dropped from now on");
        return;
    }
    host_handler::call(log, error, what, windowId, std::forward<Call>(call));
    g_deliveries.leave();
}

template <class Call>
void invokeHandler(int windowId, const char* what, Call&& call)
{
    deliver(g_messagesLog, windowId, what, std::forward<Call>(call));
}

}  // namespace

EventDispatch::EventDispatch(WindowRegistry& windows, ScriptDeadlines& scripts, PendingAnswers& requests,
                             Process process)
    : windows_(windows), scripts_(scripts), requests_(requests), process_(std::move(process))
{}

void EventDispatch::dispatch(const cefclient_messages::windowMessage& msg, const std::string& payload)
{
    // The held events of a window registered since come before this one.
    replayHeld();
    const int id = msg.window_id();

    if (msg.has_set_download_dir()) {
        const std::string folder = msg.set_download_dir().directory();
        // Handlers may close or destroy windows: walk a snapshot of the ids
        // and take each one again.
        for (int each : windows_.ids()) {
            WindowUse target = windows_.use(each);
            if (target)
                invokeHandler(each, "onDownloadEvent",
                              [&] { target->getEventHandler().onDownloadEvent("downloadLocationUpdated", folder); });
        }
    }

    // A pop-up's events can come before any host window has taken it over:
    // they are held until one does.
    switch (windows_.route(id, payload)) {
        case WindowRegistry::Route::dispatch: toWindow(msg); break;
        case WindowRegistry::Route::held: replayHeld(); break;
        case WindowRegistry::Route::dropped: break;
    }
}

bool EventDispatch::arrived(const cefclient_messages::windowMessage& msg, const std::string& payload)
{
    if (msg.has_pop_up_window() && msg.pop_up_window().is_pop_up() &&
        msg.pop_up_window().window_id() != msg.window_id() &&
        !windows_.popUpAnnounced(msg.pop_up_window().window_id(), msg.window_id()))
        process_.orphaned(msg.pop_up_window().window_id());
    // An untaken pop-up that its page, its opener or the user closes has
    // nobody to ask: it closes, with the untaken pop-ups it opened.
    if (msg.has_set_command() && msg.set_command().command() == "windowClosingEvent") {
        const std::vector<int> closing = windows_.takeUntakenPopUp(msg.window_id());
        for (int id : closing)
            process_.orphaned(id);
        if (!closing.empty())
            return false;
    }
    // A download folder goes to every window, in its turn.
    if (msg.has_set_download_dir())
        return true;
    return windows_.route(msg.window_id(), payload) == WindowRegistry::Route::dispatch;
}

void EventDispatch::announceCreated(int windowId, const std::string& url)
{
    WindowUse window = windows_.use(windowId);
    if (!window)
        return;
    window->markCreationAnnounced();
    invokeHandler(windowId, "onWindowCreated",
                  [&] { window->getEventHandler().onWindowCreated(url, windowId, false, 0); });
}

void EventDispatch::replayHeld()
{
    if (!windows_.replayWaiting())
        return;
    std::string payload;
    while (windows_.nextHeld(payload)) {
        cefclient_messages::windowMessage message;
        if (!message.ParseFromString(payload))
            continue;
        try {
            toWindow(message);
        } catch (const std::exception& e) {
            process_log::write(error, "Replaying a held message for window " + std::to_string(message.window_id()) +
                                          " failed: " + e.what());
        }
    }
}

void EventDispatch::failScripts(int windowId, const std::string& reason)
{
    if (scripts_.owe(windowId, reason) > 0)
        answerOwed(windowId);
}

void EventDispatch::answerOwed(int windowId)
{
    WindowUse window = windows_.use(windowId);
    // A window that is being destroyed gets what it is owed from its destructor.
    if (window)
        deliverOwed(windowId, window->getEventHandler(), [&] { return !window.destroyed(); });
}

void EventDispatch::answerOwed(int windowId, webwindow_util::IEventHandler& handler, std::shared_ptr<UseGate> gate)
{
    if (!gate) {
        deliverOwed(windowId, handler, [] { return true; });
        return;
    }
    // A destructor on another thread waits for the answer under way.
    UseGate::Pass pass(*gate);
    if (pass)
        deliverOwed(windowId, handler, [&] { return !gate->isClosed(); });
}

void EventDispatch::deliverOwed(int windowId, webwindow_util::IEventHandler& handler,
                                const std::function<bool()>& present)
{
    // One taken at a time: what a handler leaves when it destroys its window
    // stays owed, for the destructor.
    std::string reason;
    while (present() && scripts_.takeOwed(windowId, reason))
        deliver(process_log::channel(), windowId, "onJavaScriptReturn",
                [&] { handler.onJavaScriptReturn(true, reason); });
    PendingAnswers::Kind kind = PendingAnswers::Kind::screenshot;
    while (present() && requests_.takeOwed(windowId, kind)) {
        if (kind == PendingAnswers::Kind::screenshot)
            deliver(process_log::channel(), windowId, "onScreenshot", [&] { handler.onScreenshot({}, 0, 0); });
        else
            deliver(process_log::channel(), windowId, "onPdfPrintFinished", [&] { handler.onPdfPrintFinished(false); });
    }
}

void EventDispatch::processEnded(int awaitedWindowId)
{
    // Every waiting request becomes owed before any is answered: a handler
    // that destroys its window inside one leaves the rest to its destructor.
    std::set<int> owed = requests_.closeAndOweAll();
    for (const int windowId : scripts_.closeAndOweAll("The browser process ended before the script returned"))
        owed.insert(windowId);
    // Handlers may close or destroy windows: take each window again; no
    // lock is held while they run.
    for (const int windowId : owed)
        answerOwed(windowId);
    for (int id : windows_.ids()) {
        // A creation under way reports the end itself (it starts a new
        // child or fails); its window has not reached the host yet.
        if (id == awaitedWindowId)
            continue;
        WindowUse window = windows_.use(id);
        if (!window)
            continue;
        deliver(process_log::channel(), id, "onRenderProcessExit",
                [&] { window->getEventHandler().onRenderProcessExit(); });
    }
}

bool EventDispatch::stopAllDeliveries(long waitMs)
{
    return g_deliveries.stop(waitMs);
}

void EventDispatch::toWindow(const cefclient_messages::windowMessage& msg)
{
    const int id = msg.window_id();
    WindowUse use = windows_.use(id);
    if (!use)
        return;
    webwindow_extprocess* window = use.get();
    // After each handler call the window may have been closed, or destroyed
    // by its own handler; dispatch stops for a window that is no longer the
    // registered one.
    auto alive = [&] { return !use.destroyed() && windows_.lookup(id) == window; };
    auto handler = [&]() -> webwindow_util::IEventHandler& { return window->getEventHandler(); };

    if (msg.has_set_position()) {
        const auto& p = msg.set_position();
        if (g_messagesLog.enabled(message))
            g_messagesLog.write(message, "Processing has_position");
        if (window->wasShown()) {
            if (g_messagesLog.enabled(message))
                g_messagesLog.write(message, "Calling saveUpdatedPosition with [" +
                                                 rectText(p.x(), p.y(), p.width(), p.height()) + "]");
            window->saveUpdatedPosition(p.x(), p.y(), p.width(), p.height(), static_cast<unsigned long>(p.time_stamp()),
                                        true);
        }
        if (g_messagesLog.enabled(message))
            g_messagesLog.write(
                message, "Calling handleWindowResized with [" + rectText(p.x(), p.y(), p.width(), p.height()) + "]");
        invokeHandler(id, "onPositionChanged",
                      [&] { handler().onPositionChanged(p.x(), p.y(), p.width(), p.height(), p.completed()); });
        if (!alive())
            return;
    }
    if (msg.has_set_outer_position()) {
        const auto& p = msg.set_outer_position();
        invokeHandler(id, "onOuterPositionChanged",
                      [&] { handler().onOuterPositionChanged(p.x(), p.y(), p.width(), p.height(), p.completed()); });
        if (!alive())
            return;
    }
    if (msg.has_set_position_from_javascript()) {
        const auto& p = msg.set_position_from_javascript();
        window->saveUpdatedPosition(p.x(), p.y(), p.width(), p.height(), static_cast<unsigned long>(p.time_stamp()),
                                    true);
    }
    if (msg.has_set_outer_position_from_javascript()) {
        const auto& p = msg.set_outer_position_from_javascript();
        window->saveUpdatedPosition(p.x(), p.y(), p.width(), p.height(), static_cast<unsigned long>(p.time_stamp()),
                                    false);
    }
    if (msg.has_pop_up_window()) {
        const auto& p = msg.pop_up_window();
        // A window made inside a handler was announced by its constructor.
        const bool announced = !p.is_pop_up() && p.window_id() == id && window->creationAnnounced();
        if (!announced)
            invokeHandler(id, "onWindowCreated", [&] {
                handler().onWindowCreated(p.url(), p.window_id(), p.is_pop_up(),
                                          static_cast<unsigned long>(p.window_handle()));
            });
        process_.updated();
        process_.created(id);
        if (!alive())
            return;
    }
    if (msg.has_set_command()) {
        const std::string& word = msg.set_command().command();
        if (word == "windowNotCreated") {
            process_.notCreated(id);
        } else if (word == "windowClosingEvent") {
            invokeHandler(id, "onWindowClosing", [&] { handler().onWindowClosing(); });
            process_.updated();
        } else if (word == "WindowMinimized" || word == "WindowMaximized" || word == "WindowFullscreen" ||
                   word == "WindowRestored") {
            window->setMaximized(word == "WindowMaximized");
            window->setMinimized(word == "WindowMinimized");
            window->setFullscreen(word == "WindowFullscreen");
            invokeHandler(id, "onWindowPropertyChanged",
                          [&] { handler().onWindowPropertyChanged("WindowState", word); });
        } else if (word == "WindowVisible" || word == "WindowHidden") {
            window->setVisisbility(word == "WindowVisible");
            invokeHandler(id, "onWindowPropertyChanged",
                          [&] { handler().onWindowPropertyChanged("WindowVisibility", word); });
            process_.updated();
        } else if (word == "loadFinished") {
            invokeHandler(id, "onLoadFinished", [&] { handler().onLoadFinished(); });
        } else if (word == "WindowGained") {
            invokeHandler(id, "onFocusChanged", [&] { handler().onFocusChanged(true); });
        } else if (word == "WindowLost") {
            invokeHandler(id, "onFocusChanged", [&] { handler().onFocusChanged(false); });
        } else if (word == "setActivateCurrentWindow" || word == "setDeactivateCurrentWindow") {
            const auto activation = window->getWindowActivationHandler();
            if (activation)
                invokeHandler(id, "requestActivateWindow",
                              [&] { activation->requestActivateWindow(word == "setActivateCurrentWindow"); });
        } else if (word == "UserActivity") {
            invokeHandler(id, "onUserActivity", [&] { handler().onUserActivity(); });
        } else if (word == "ScriptDialogShown" || word == "ScriptDialogsClosed") {
            // A script may wait on the window's user then: its time does not run.
            scripts_.pauseWindow(id, word == "ScriptDialogShown");
        } else if (word == "loadStarted") {
            // Scripts sent before the first load wait in the browser for it;
            // a later load replaces the page that was to answer them.
            if (scripts_.loadStarted(id))
                failScripts(id, "The page navigated away before the script returned");
        }
        if (!alive())
            return;
    }

    // The remaining rows each call one handler; stop as soon as the window is gone.
    auto step = [&](bool present, const char* what, auto&& call) {
        if (!present)
            return true;
        invokeHandler(id, what, call);
        return alive();
    };
    if (!step(msg.has_set_download(), "onDownloadEvent",
              [&] { handler().onDownloadEvent(msg.set_download().event(), msg.set_download().file()); }))
        return;
    if (!step(msg.has_set_title(), "onTitleUpdated", [&] { handler().onTitleUpdated(msg.set_title().title()); }))
        return;
    if (!step(msg.has_set_zoom_level(), "onZoomLevelChanged",
              [&] { handler().onZoomLevelChanged(msg.set_zoom_level().zoom_level()); }))
        return;
    // Each script gets one answer: one that comes after the script was
    // answered as failed is dropped, and never taken for a later script.
    bool answered = false;
    if (msg.has_javascript_return()) {
        const std::uint64_t scriptId = msg.javascript_return().script_id();
        answered = scripts_.takeAnswer(id, scriptId);
        if (!answered)
            process_log::write(message, "Dropped the answer of script " + std::to_string(scriptId) + " of window " +
                                            std::to_string(id) + ": the script was answered already");
    }
    if (!step(answered, "onJavaScriptReturn", [&] {
            handler().onJavaScriptReturn(msg.javascript_return().script_failed(), msg.javascript_return().result());
        }))
        return;
    if (!step(msg.has_get_position(), "onPositionReceived", [&] {
            const auto& p = msg.get_position();
            handler().onPositionReceived({p.x(), p.y(), p.width(), p.height()});
        }))
        return;
    if (!step(msg.has_get_outer_position(), "onOuterPositionReceived", [&] {
            const auto& p = msg.get_outer_position();
            handler().onOuterPositionReceived({p.x(), p.y(), p.width(), p.height()});
        }))
        return;
    if (msg.has_render_process_exit()) {
        // Until a new page loads, no page runs the window's scripts.
        scripts_.pageEnded(id);
        failScripts(id, "The page's process ended before the script returned");
        if (!alive())
            return;
    }
    if (!step(msg.has_render_process_exit(), "onRenderProcessExit", [&] { handler().onRenderProcessExit(); }))
        return;
    // Screenshots and PDFs too: one answered as failed already drops its late answer.
    const auto takeRequest = [&](bool present, PendingAnswers::Kind kind, const char* what) {
        if (!present)
            return false;
        if (requests_.answered(id, kind))
            return true;
        process_log::write(message, std::string("Dropped a late ") + what + " of window " + std::to_string(id) +
                                        ": it was answered already");
        return false;
    };
    if (!step(takeRequest(msg.has_screen_shot(), PendingAnswers::Kind::screenshot, "screenshot"), "onScreenshot", [&] {
            const auto& s = msg.screen_shot();
            handler().onScreenshot(std::vector<std::uint8_t>(s.image().begin(), s.image().end()), s.width(),
                                   s.height());
        }))
        return;
    if (!step(msg.has_update_url(), "onWindowPropertyChanged",
              [&] { handler().onWindowPropertyChanged("CurrentURL", msg.update_url().url()); }))
        return;
    if (!step(takeRequest(msg.has_pdf_event(), PendingAnswers::Kind::pdf, "PDF answer"), "onPdfPrintFinished",
              [&] { handler().onPdfPrintFinished(msg.pdf_event().success()); }))
        return;
    if (!step(msg.dropped_files_size() > 0, "onFilesDropped", [&] {
            std::vector<std::string> paths;
            paths.reserve(static_cast<std::size_t>(msg.dropped_files_size()));
            for (const auto& file : msg.dropped_files())
                paths.push_back(file.path());
            handler().onFilesDropped(std::move(paths));
        }))
        return;
    if (!step(msg.has_window_always_on_top(), "onWindowFlagChanged",
              [&] { handler().onWindowFlagChanged("AlwaysOnTop", msg.window_always_on_top().on_top()); }))
        return;
    if (!step(msg.has_window_resizable(), "onWindowFlagChanged",
              [&] { handler().onWindowFlagChanged("isResizable", msg.window_resizable().resizable()); }))
        return;
    if (!step(msg.has_set_min_size(), "onMinSizeChanged",
              [&] { handler().onMinSizeChanged(msg.set_min_size().width(), msg.set_min_size().height()); }))
        return;
    if (!step(msg.has_set_max_size(), "onMaxSizeChanged",
              [&] { handler().onMaxSizeChanged(msg.set_max_size().width(), msg.set_max_size().height()); }))
        return;
    if (msg.has_set_all_windows_activated()) {
        const auto activation = window->getWindowActivationHandler();
        if (activation)
            invokeHandler(id, "requestActivateAllWindows",
                          [&] { activation->requestActivateAllWindows(msg.set_all_windows_activated().activated()); });
        if (!alive())
            return;
    }
    if (msg.has_set_window_modal()) {
        const auto activation = window->getWindowActivationHandler();
        if (activation)
            invokeHandler(id, "requestWindowAsModal",
                          [&] { activation->requestWindowAsModal(msg.set_window_modal().modal()); });
    }
}
