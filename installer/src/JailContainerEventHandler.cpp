/*
 * Implements a one-shot closing latch guarded by a mutex and a shared condition variable. The
 * first of a close request or a renderer exit sets `closed_` and records why. `waitForClosing`
 * blocks until then and returns that reason. Pop-up windows are passed to the pop-up manager,
 * which runs each one on a detached thread with its own handler and window.
 */
#include "JailContainerEventHandler.h"

#include <iostream>
#include <thread>

#include "webwindow.h"

JailContainerEventHandler::JailContainerEventHandler()
    : JailContainerEventHandler(std::make_shared<JailContainerPopUpManager>())
{}

JailContainerEventHandler::JailContainerEventHandler(std::shared_ptr<JailContainerPopUpManager> popUps)
    : popUps_(std::move(popUps)), closingCondition_(std::make_shared<std::condition_variable>())
{}

JailContainerEventHandler::~JailContainerEventHandler() = default;

void JailContainerEventHandler::signal(End why)
{
    {
        std::lock_guard<std::mutex> lock(closingMutex_);
        if (closed_)
            return;  // the first reason stands
        closed_ = true;
        end_ = why;
    }
    // One waiter per handler; all, in case a caller waits twice.
    closingCondition_->notify_all();
}

void JailContainerEventHandler::onWindowClosing()
{
    signal(End::Closing);
}

void JailContainerEventHandler::onRenderProcessExit()
{
    signal(End::BrowserGone);
}

bool JailContainerEventHandler::isWindowClosed() const
{
    std::lock_guard<std::mutex> lock(closingMutex_);
    return closed_;
}

// Copies the shared condition before locking so it stays alive during the wait. The predicate
// covers a signal sent before the wait began as well as spurious wakeups.
JailContainerEventHandler::End JailContainerEventHandler::waitForClosing()
{
    const auto condition = getClosingCondition();
    std::unique_lock<std::mutex> lock(closingMutex_);
    condition->wait(lock, [this] { return closed_; });
    return end_;
}

// Windows that are not pop-ups are ignored.
void JailContainerEventHandler::onWindowCreated(std::string url, int windowId, bool isPopUp, unsigned long handle)
{
    if (!isPopUp)
        return;
    popUps_->openPopUpWindow(url, windowId, true);
}

namespace {

// The handler is declared before the window that is given it, so it is destroyed after that
// window. The window is closed once this pop-up's own close request or renderer exit arrives.
void popUpWindowThread(int windowId)
{
    try {
        auto handler = std::make_shared<JailContainerEventHandler>();
        webwindow window(*handler, windowId, webwindow_defs::ExtProcess);
        handler->waitForClosing();
        window.close();
    } catch (const std::exception& e) {
        // Ends only this pop-up.
        std::cerr << "pop-up window " << windowId << ": " << e.what() << std::endl;
    }
}

}  // namespace

// Acts only when `isPopUp` is true; the pop-up thread is identified by `windowId`.
void JailContainerPopUpManager::openPopUpWindow(const std::string& url, int windowId, bool isPopUp)
{
    if (!isPopUp)
        return;
    startPopUpThread(windowId);
}

void JailContainerPopUpManager::startPopUpThread(int windowId)
{
    // Nothing joins this thread. It ends when its window closes, and the thread function catches
    // its own exceptions.
    std::thread(popUpWindowThread, windowId).detach();
}
