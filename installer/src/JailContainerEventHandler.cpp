#include "JailContainerEventHandler.h"

#include <iostream>
#include <thread>

#include "webwindow.h"

JailContainerEventHandler::JailContainerEventHandler() : _closingCondition(std::make_shared<std::condition_variable>())
{
}

JailContainerEventHandler::~JailContainerEventHandler() = default;

void JailContainerEventHandler::signal(End why)
{
    {
        std::lock_guard<std::mutex> lock(_closingMutex);
        if (_closed)
            return;  // the first reason stands
        _closed = true;
        _end = why;
    }
    // One waiter per handler; all, in case a caller waits twice.
    _closingCondition->notify_all();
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
    std::lock_guard<std::mutex> lock(_closingMutex);
    return _closed;
}

JailContainerEventHandler::End JailContainerEventHandler::waitForClosing()
{
    const auto condition = getClosingCondition();
    std::unique_lock<std::mutex> lock(_closingMutex);
    condition->wait(lock, [this] { return _closed; });
    return _end;
}

void JailContainerEventHandler::onWindowCreated(std::string url, int windowId, bool isPopUp, unsigned long handle)
{
    if (!isPopUp)
        return;
    JailContainerPopUpManager manager;
    manager.openPopUpWindow(url, windowId, true);
}

namespace {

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

void JailContainerPopUpManager::openPopUpWindow(const std::string& url, int windowId, bool isPopUp)
{
    if (!isPopUp)
        return;
    std::thread(popUpWindowThread, windowId).detach();
}
