/*
 * Runs the window calls a registry operation queued under its lock once that lock is released, and
 * routes a window's activation requests back to the manager. RegistryActions::run walks the list
 * in order: log entries go to the modality log, and each window call first passes the slot's gate
 * and checks liveness, so a window destroyed or deregistered meanwhile is skipped. The handler's
 * requests fetch the manager at call time and check the slot first, since the window pointer may
 * be stale.
 */
#include "Registry.h"

#include "BackEnds.h"
#include "IWebWindow.h"
#include "foundation/log/diagnostic_logger.h"
#include "webwindowManager.h"

namespace webwindow_hostapi {

void RegistryActions::run(foundation::log::diagnostic_logger& modalityLog)
{
    for (auto& a : list) {
        // Log entries have no slot; an empty text, or a disabled message severity, writes nothing.
        if (a.kind == RegistryAction::Kind::Log) {
            if (!a.text.empty() && modalityLog.enabled(foundation::log::severity::message))
                modalityLog.write(foundation::log::severity::message, a.text);
            continue;
        }
        if (!a.slot)
            continue;
        // The window cannot be destroyed on another thread while the call
        // runs; one destroyed before it is not called.
        UseGate::Pass pass(a.slot->gate);
        // A closed gate means the window's destruction has begun. A cleared live flag means it
        // left the registry, and then only forced actions, those its own deregistration queued,
        // still run.
        if (!pass || (!a.force && !a.slot->live.load(std::memory_order_acquire)))
            continue;
        // The back end is copied out under the slot's lock, so the call keeps it alive even if
        // setBackEnd replaces it meanwhile.
        const std::shared_ptr<IWebWindow> backEnd = a.slot->backEnd();
        if (!backEnd)
            continue;
        IWebWindow& window = *backEnd;
        switch (a.kind) {
            case RegistryAction::Kind::SetActivateWindow: window.setActivateWindow(a.flag); break;
            case RegistryAction::Kind::SetAllWindowsActivated: window.setAllWindowsActivated(a.flag); break;
            case RegistryAction::Kind::SetWindowAsModal: window.setWindowAsModal(a.flag); break;
            case RegistryAction::Kind::BringToFront: window.bringToFront(0); break;
            case RegistryAction::Kind::FlagChanged: window.getEventHandler().onWindowFlagChanged(a.name, a.flag); break;
            case RegistryAction::Kind::InstallActivationHandler: window.setWindowActivationHandler(a.handler); break;
            case RegistryAction::Kind::WindowClosing:
                // No handler hears anything once the host's exit has begun.
                if (!webwindow_backends::extprocess::exiting())
                    window.getEventHandler().onWindowClosing();
                break;
            case RegistryAction::Kind::Log: break;
        }
    }
}

bool WindowActivationHandler::windowLive() const
{
    auto slot = slot_.lock();
    return slot && slot->live.load(std::memory_order_acquire);
}

void WindowActivationHandler::requestActivateAllWindows(bool flag)
{
    if (auto manager = webwindowManager::webwindowManagerInstance())
        manager->setActivateAllWindows(flag);
}

void WindowActivationHandler::requestActivateWindow(bool flag)
{
    // The check stops a handler whose window has left the registry from passing the manager a
    // pointer that may now name another window.
    if (!windowLive())
        return;
    if (auto manager = webwindowManager::webwindowManagerInstance())
        manager->setActivateWindow(window_, flag);
}

void WindowActivationHandler::requestWindowAsModal(bool flag)
{
    if (!windowLive())
        return;
    if (auto manager = webwindowManager::webwindowManagerInstance())
        manager->setDeactivateAllButThis(window_, flag);
}

}  // namespace webwindow_hostapi
