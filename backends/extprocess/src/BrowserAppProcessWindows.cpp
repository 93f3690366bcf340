// The windows' side of BrowserAppProcess: the wait for a window's creation
// and the forwarding of windows, scripts and held events to the member
// objects that keep them.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BrowserAppProcess.h"
#include "BrowserAppProcessImpl.h"
#include "ProcessLog.h"
#include "WindowMessage.h"
#include "cefclient_messages.pb.h"

std::size_t BrowserAppProcess::heldEventCount(int windowId)
{
    return impl_->windows.heldCount(windowId);
}

// Used for a creation that timed out and for pop-ups no host window took over.
void BrowserAppProcess::sendClose(int windowId)
{
    auto message = messageFor(windowId);
    message.mutable_set_command()->set_command("close");
    sendMessage(message.SerializeAsString());
}

void BrowserAppProcess::sendAndWait(webwindow_extprocess* window, const cefclient_messages::windowMessage& message,
                                    int windowId)
{
    if (onReaderThread()) {
        // A creation asked for by a handler on the reader cannot wait for its
        // own window-created message. The id is ours, not the browser's: the
        // window's handler hears it at once, as on any other thread before
        // the constructor returns, so that the host can name the window as
        // a parent right away.
        registerWindow(windowId, window);
        sendMessage(message.SerializeAsString());
        // Marking the window announced keeps the later pop_up_window message for this id from
        // calling onWindowCreated a second time.
        impl_->dispatch.announceCreated(windowId, message.new_window().url());
        return;
    }

    // Only one creation waits at a time: the awaited, confirmed and refused ids are single slots
    // that windowCreated and windowNotCreated fill from the reader thread.
    qx::MutexLock creation(creationMutex_);
    registerWindow(windowId, window);
    // All slots are set and the manual-reset event is cleared before sending, so an answer
    // arriving before tryWait still leaves the event set and the wait returns at once.
    awaitedWindowId_ = windowId;
    confirmedWindowId_ = 0;
    refusedWindowId_ = 0;
    impl_->creationEvent.reset();
    sendMessage(message.SerializeAsString());

    const auto ending = [this] { return ended_.load() || quitAfterLastWindow_.load(); };
    bool signalled = false;
    // A process already ending skips the wait; otherwise tryWait returns false once
    // creationTimeoutMs passes with no answer.
    if (!ending())
        signalled = impl_->creationEvent.tryWait(settings_.creationTimeoutMs);
    // Unregistered before the wait ends, so that the end of the child is
    // never reported to a window whose creation failed.
    const bool created = confirmedWindowId_.load() == windowId;
    if (!created)
        unregisterWindowIf(windowId, window);
    // Cleared before any return or throw, so a late confirmation for this id is ignored by
    // windowCreated.
    awaitedWindowId_ = 0;
    if (created)
        return;
    // A refusal throws with the child's error line about this window when one shows up in time,
    // for window 3 giving "The VESKARWindow application could not create window 3:" and that line.
    if (refusedWindowId_.load() == windowId) {
        std::string text =
            std::string("The ") + kExecutableName + " application could not create window " + std::to_string(windowId);
        const std::string reason = notCreatedReason(windowId);
        throw std::runtime_error(reason.empty() ? text + "." : text + ":\n  " + reason);
    }

    // A set event with neither slot matching this id, or an ending process, is reported as the
    // child's end rather than as a timeout.
    if (ending() || signalled) {
        throw std::runtime_error(std::string("The ") + kExecutableName +
                                 " application ended before it created window " + std::to_string(windowId) + ".");
    }
    // The child may still create the window later: ask it to close it again.
    sendClose(windowId);
    // A timeout has its own exception type, apart from the runtime_errors above.
    throw WindowCreationTimeout(std::string("The ") + kExecutableName + " application did not create window " +
                                std::to_string(windowId) + " within " + std::to_string(settings_.creationTimeoutMs) +
                                " ms.");
}

// Returns false and touches nothing else when the registry refuses the id; otherwise opens script
// and request tracking for it.
bool BrowserAppProcess::registerWindow(int windowId, webwindow_extprocess* window)
{
    bool replay = false;
    if (!impl_->windows.add(windowId, window, replay))
        return false;
    impl_->scripts.windowOpened(windowId);
    impl_->requests.windowOpened(windowId);
    // replay comes back true when the registry has events held for this window; the event queue is
    // woken then.
    if (replay)
        impl_->events.wake();
    return true;
}

webwindow_extprocess* BrowserAppProcess::lookupWindow(int windowId)
{
    return impl_->windows.lookup(windowId);
}

std::vector<int> BrowserAppProcess::windowIds()
{
    return impl_->windows.ids();
}

WindowUse BrowserAppProcess::useWindow(int windowId)
{
    return impl_->windows.use(windowId);
}

// The WindowUse stays held while action runs; false means action was never called.
bool BrowserAppProcess::withWindow(int windowId, const std::function<void(webwindow_extprocess&)>& action)
{
    WindowUse window = useWindow(windowId);
    if (!window)
        return false;
    action(*window.get());
    return true;
}

// Returns 0, recording nothing, when ownedByAnotherProcess() is true.
std::uint64_t BrowserAppProcess::scriptSent(int windowId)
{
    if (ownedByAnotherProcess())
        return 0;
    return impl_->scripts.sent(windowId);
}

bool BrowserAppProcess::takeScriptAnswer(int windowId, std::uint64_t scriptId)
{
    return impl_->scripts.takeAnswer(windowId, scriptId);
}

void BrowserAppProcess::dropScripts(int windowId)
{
    impl_->scripts.take(windowId);
}

void BrowserAppProcess::failScripts(int windowId, const std::string& reason)
{
    impl_->dispatch.failScripts(windowId, reason);
}

// Only marks the window's scripts owed, with the third argument true; unlike failScripts, nothing
// is delivered to the handler here.
void BrowserAppProcess::closeScripts(int windowId, const std::string& reason)
{
    impl_->scripts.owe(windowId, reason, true);
}

// False without recording anything when another process owns this object; otherwise whatever
// PendingAnswers::sent returns.
bool BrowserAppProcess::screenshotSent(int windowId)
{
    return !ownedByAnotherProcess() && impl_->requests.sent(windowId, PendingAnswers::Kind::screenshot);
}

bool BrowserAppProcess::pdfSent(int windowId)
{
    return !ownedByAnotherProcess() && impl_->requests.sent(windowId, PendingAnswers::Kind::pdf);
}

void BrowserAppProcess::closeRequests(int windowId)
{
    impl_->requests.closeWindow(windowId);
}

void BrowserAppProcess::answerOwed(int windowId, webwindow_util::IEventHandler& handler, std::shared_ptr<UseGate> gate)
{
    impl_->dispatch.answerOwed(windowId, handler, std::move(gate));
}

void BrowserAppProcess::dropRequests(int windowId)
{
    impl_->requests.drop(windowId);
}

bool BrowserAppProcess::scriptsClosed(int windowId)
{
    return impl_->scripts.windowClosed(windowId);
}

bool BrowserAppProcess::pageGone(int windowId)
{
    return impl_->scripts.pageGone(windowId);
}

// After logging, each owed screenshot is answered with an empty image and each owed PDF with
// false, through the window's handler.
void BrowserAppProcess::requestsExpired(int windowId)
{
    process_log::write(foundation::log::severity::message,
                       "Window " + std::to_string(windowId) +
                           ": the browser did not answer a screenshot or PDF within " +
                           std::to_string(settings_.requestTimeoutMs) + " ms; answered as failed");
    impl_->dispatch.answerOwed(windowId);
}

// Reached through EventDispatch on the reader thread; an id other than the awaited one, such as a
// window made on the reader or a confirmation after a timeout, wakes nobody.
void BrowserAppProcess::windowCreated(int windowId)
{
    if (windowId == awaitedWindowId_.load()) {
        confirmedWindowId_ = windowId;
        impl_->creationEvent.set();
    }
}

// Records the refusal only for the awaited id, so sendAndWait can tell a refusal from a timeout or
// an end.
void BrowserAppProcess::windowNotCreated(int windowId)
{
    if (windowId == awaitedWindowId_.load()) {
        refusedWindowId_ = windowId;
        impl_->creationEvent.set();
    }
}

// For window 7, waits up to two seconds for an error line containing "window 7 was not created",
// rescanning errLines_ on every change and giving up early once errEnded_. The last matching line
// wins; empty means none came.
std::string BrowserAppProcess::notCreatedReason(int windowId)
{
    const std::string mark = "window " + std::to_string(windowId) + " was not created";
    std::string found;
    qx::MutexLock lock(errLinesMutex_);
    errLinesChanged_.wait_for(errLinesMutex_, std::chrono::seconds(2), [&]() QX_REQUIRES(errLinesMutex_) {
        for (const auto& line : errLines_)
            if (line.find(mark) != std::string::npos)
                found = line;
        return !found.empty() || errEnded_;
    });
    return found;
}

void BrowserAppProcess::beginCreation()
{
    impl_->windows.beginCreation();
}

void BrowserAppProcess::endCreation()
{
    impl_->windows.endCreation();
}

bool BrowserAppProcess::unused()
{
    return impl_->windows.unused();
}

// Each id the registry hands back as untaken gets its own close message to the child.
void BrowserAppProcess::closeUntakenPopUps()
{
    for (int id : impl_->windows.takeUntakenPopUps())
        sendClose(id);
}

// The same, limited to untaken pop-ups opened by openerId.
void BrowserAppProcess::closeUntakenPopUpsOf(int openerId)
{
    for (int id : impl_->windows.takeUntakenPopUpsOf(openerId))
        sendClose(id);
}

std::size_t BrowserAppProcess::windowCount()
{
    return impl_->windows.count();
}

void BrowserAppProcess::unregisterWindow(int windowId)
{
    impl_->windows.remove(windowId);
}

bool BrowserAppProcess::unregisterWindowIf(int windowId, const webwindow_extprocess* window)
{
    return impl_->windows.removeIf(windowId, window);
}
