#include "webwindow_extprocess.h"

#include <algorithm>
#include <stdexcept>

#include <Poco/Timestamp.h>

#include "BrowserAppProcess.h"
#include "FunctionsLog.h"
#include "HostPaths.h"
#include "ScriptDeadlines.h"
#include "WindowMessage.h"
#include "cefclient_messages.pb.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/swallowed.h"
#include "webwindowManager_extprocess.h"

namespace {

using functions_log::checkSize;

std::uint64_t nowMicroseconds()
{
    return static_cast<std::uint64_t>(Poco::Timestamp().epochMicroseconds());
}

void sleepForUpdate(const std::shared_ptr<BrowserAppProcess>& process, bool stamp)
{
    if (!process)
        return;
    // An update the back end's own threads held back may lie ahead; a clock
    // set back counts at most one spacing.
    const std::int64_t elapsed = std::max<std::int64_t>(-250, process->timeSinceLastUpdate() / 1000);
    const long wait = elapsed <= 249 ? static_cast<long>(250 - elapsed) : 0;
    if (BrowserAppProcess::onBackendTaskThread()) {
        // A handler on the reader: sleeping there would hold back every event
        // of the child, so the frames wait in the queue instead.
        process->holdUpdates(wait, stamp);
        return;
    }
    if (wait > 0)
        BrowserAppProcess::sleepUntilTurn(wait);
    if (stamp)
        process->setLastUpdateTime();
}

}  // namespace

std::int64_t webwindow_extprocess::clockUs()
{
    return Poco::Timestamp().epochMicroseconds();
}

webwindow_extprocess::webwindow_extprocess(webwindow_util::IEventHandler& handler, std::string url, std::string locale,
                                           int debugPort, webwindow_defs::_WindowPosition position,
                                           std::string windowType, std::vector<std::string> certificates,
                                           bool disableGpu, webwindow_defs::_WindowOrigin origin,
                                           std::string proxyServer, std::string proxyCredentials,
                                           std::string executablePath, std::string cachePath, bool zoomEnabled,
                                           std::string exchangeURI, int parentId)
    : eventHandler_(handler), lastKnownPosition_(position), origin_(origin), parentId_(parentId)
{
    try {
        init(std::move(url), std::move(locale), debugPort, std::move(windowType), std::move(certificates), disableGpu,
             std::move(proxyServer), std::move(proxyCredentials), std::move(executablePath), std::move(cachePath),
             zoomEnabled, std::move(exchangeURI));
    } catch (...) {
        webwindowManager_extprocess::Instance()->outwaitExit();
        throw;
    }
}

webwindow_extprocess::webwindow_extprocess(webwindow_util::IEventHandler& handler, std::string url,
                                           webwindow_defs::_WindowPosition position,
                                           webwindow_defs::_WindowOrigin origin, std::string windowType,
                                           std::vector<std::string> certificates, std::string cachePath,
                                           bool zoomEnabled, std::string exchangeURI, int parentId)
    : eventHandler_(handler), lastKnownPosition_(position), origin_(origin), parentId_(parentId)
{
    try {
        init(std::move(url), std::string(), 0, std::move(windowType), std::move(certificates), false, std::string(),
             webwindowManager_extprocess::Instance()->getProxyCredentials(), std::string(), std::move(cachePath),
             zoomEnabled, std::move(exchangeURI));
    } catch (...) {
        webwindowManager_extprocess::Instance()->outwaitExit();
        throw;
    }
}

webwindow_extprocess::webwindow_extprocess(webwindow_util::IEventHandler& handler, int windowId)
    : eventHandler_(handler), windowId_(windowId)
{
    // The browser made and showed this window itself; its rectangle becomes
    // known from the browser's reports.
    visible_ = true;
    shown_ = true;
    rectKnown_ = false;
    std::shared_ptr<BrowserAppProcess> process;
    bool registered = false;
    if (webwindowManager_extprocess::Instance()->attachWindow(windowId, this, process, registered))
        registeredIn_ = process;
    if (!process)
        functions_log::ignored("attach", windowId, "no browser process runs; the window gets no events");
    else if (!registered)
        throw std::runtime_error("Window " + std::to_string(windowId) +
                                 " is held by another object already; it cannot be attached twice.");
}

webwindow_extprocess::~webwindow_extprocess()
{
    // In a child forked from the host, the window and the threads that call
    // into it are the parent's: nothing is waited for or changed.
    const auto owner = registeredIn_.lock();
    if (owner && owner->ownedByAnotherProcess())
        return;
    // A window the host did not close is closed now, as in process: nobody
    // could reach it afterwards. Its waiting scripts, screenshots and PDFs
    // get their failed answers on this thread, before the object goes (also
    // when a handler of this window destroys it), and the browser process
    // no longer counts it.
    try {
        // Once the host's exit has begun, its hook closes what is open.
        if (!closed_ && owner && !owner->hasEnded() && !webwindowManager_extprocess::Instance()->exiting())
            close();
    } catch (...) {
        foundation::log::log_swallowed("webwindow_extprocess: closing a window destroyed without close");
    }
    // Calls of the back end's threads that are under way end first (one on
    // this very thread, a handler destroying its own window, goes on after
    // this returns and sees the gate closed); none start afterwards.
    gate_->closeAndWait();
    // What is still owed to the window is answered here: failures that a
    // thread which saw the window go left undelivered (its handler
    // destroyed the window inside one of a batch, or this destructor ran
    // while that thread held them), and the requests still waiting on a
    // browser process that has ended. Not once the host's exit has begun:
    // no handler is called then.
    try {
        if (owner && !webwindowManager_extprocess::Instance()->exiting() && ownsIdIn(*owner)) {
            owner->closeScripts(windowId_, owner->hasEnded() ? "The browser process ended before the script returned"
                                                             : "The window was closed before the script returned");
            owner->closeRequests(windowId_);
            owner->answerOwed(windowId_, eventHandler_, nullptr);
        }
    } catch (...) {
        foundation::log::log_swallowed("webwindow_extprocess: answering the requests of a destroyed window");
    }
    // A window destroyed without close must not receive further events.
    const auto current = webwindowManager_extprocess::Instance()->browserProcess();
    // Scripts waiting under the id are this window's only while it holds the
    // id: an object attached to an id another one holds must leave them.
    if (current && current->unregisterWindowIf(windowId_, this)) {
        current->dropScripts(windowId_);
        current->dropRequests(windowId_);
    }
    const auto registered = registeredIn_.lock();
    if (registered && registered != current && registered->unregisterWindowIf(windowId_, this)) {
        registered->dropScripts(windowId_);
        registered->dropRequests(windowId_);
    }
}

bool webwindow_extprocess::ownsIdIn(BrowserAppProcess& process)
{
    // Another object may have attached to the id since this one was closed.
    webwindow_extprocess* holder = process.lookupWindow(windowId_);
    return holder == nullptr || holder == this;
}

void webwindow_extprocess::splitProxyCredentials(const std::string& credentials, std::string& user,
                                                 std::string& password)
{
    const std::size_t colon = credentials.find(':');
    if (colon == std::string::npos) {
        user = credentials;
        password.clear();
    } else {
        user = credentials.substr(0, colon);
        password = credentials.substr(colon + 1);
    }
}

void webwindow_extprocess::init(std::string url, std::string locale, int debugPort, std::string windowType,
                                std::vector<std::string> certificates, bool disableGpu, std::string proxyServer,
                                std::string proxyCredentials, std::string executablePath, std::string cachePath,
                                bool zoomEnabled, std::string exchangeURI)
{
    webwindowManager_extprocess* manager = webwindowManager_extprocess::Instance();
    // The id first, so that what is said about the creation names the window.
    if (windowId_ == 0)
        windowId_ = manager->nextWindowId();
    if (windowType.empty())
        windowType = "Standard";
    else if (!functions_log::isKnownWindowType(windowType))
        functions_log::warning(
            "newWindow", windowId_,
            "the window type \"" + windowType + "\" is unknown; the window gets a normal frame and ignores maximize");
    functions_log::checkOrigin("newWindow", windowId_, origin_);
    webwindow_defs::_WindowPosition requested;
    {
        qx::MutexLock lock(positionMutex_);
        functions_log::limitSize("newWindow", windowId_, lastKnownPosition_.width, lastKnownPosition_.height);
        requested = lastKnownPosition_;
    }
    checkSize("newWindow", windowId_, requested.width, requested.height, "the browser uses 0 for a negative side");
    std::shared_ptr<BrowserAppProcess> process;
    // A child whose last window was closed while this creation was on its
    // way ends by itself, and a child may die before its death was noticed;
    // the creation then starts a new child once.
    for (int attempt = 0;; ++attempt) {
        process = manager->processForCreation(debugPort, locale, disableGpu, proxyServer, executablePath);
        // Until the window is registered, its creation keeps the process from
        // being dropped by the close of the last other window.
        struct CreationGuard {
            const std::shared_ptr<BrowserAppProcess>& process;
            ~CreationGuard() { process->endCreation(); }
        } creation{process};

        for (const std::string& certificate : certificates) {
            auto message = messageFor(0);
            message.mutable_allow_certificate()->set_certificate(certificate);
            process->sendMessage(message.SerializeAsString());
        }

        sleepForUpdate(process, false);

        auto message = messageFor(windowId_);
        auto* create = message.mutable_new_window();
        create->set_url(url);
        {
            qx::MutexLock lock(positionMutex_);
            create->set_x(lastKnownPosition_.x);
            create->set_y(lastKnownPosition_.y);
            create->set_width(lastKnownPosition_.width);
            create->set_height(lastKnownPosition_.height);
        }
        create->set_origin(static_cast<std::int32_t>(origin_));
        create->set_visible(visible_);
        create->set_window_type(windowType);
        if (!proxyCredentials.empty()) {
            std::string user;
            std::string password;
            splitProxyCredentials(proxyCredentials, user, password);
            auto* auth = create->mutable_proxy_auth();
            auth->set_user(user);
            auth->set_password(password);
        }
        create->set_cache_path(functions_log::cacheFolder(windowId_, cachePath));
        create->set_zoom_enabled(zoomEnabled);
        create->set_exchange_uri(exchangeURI);
        create->set_parent_window_id(parentId_);

        registeredIn_ = process;
        try {
            process->sendAndWait(this, message, windowId_);
            break;
        } catch (const WindowCreationTimeout&) {
            // The child may quit in answer to the close of this window; that
            // does not make the timeout a reason for a new child.
            throw;
        } catch (const std::runtime_error&) {
            if (attempt > 0 || !(process->quitAfterLastWindow() || process->hasEnded()))
                throw;
            // A child that announced its end takes no new window; wait for that
            // end (bounded, then it is killed) so that the next try starts a new one.
            process->stop();
        }
    }

    // A window is never its own parent.
    if (parentId_ != 0 && parentId_ != windowId_ &&
        !process->withWindow(parentId_, [this](webwindow_extprocess& parent) { parent.addChild(windowId_); }))
        functions_log::warning("newWindow", windowId_,
                               "the parent window " + std::to_string(parentId_) +
                                   " is not open; the window is not closed or hidden with it");
    else if (parentId_ != 0 && parentId_ == windowId_)
        functions_log::warning("newWindow", windowId_, "a window cannot be its own parent");
}

void webwindow_extprocess::sendMessageToCefclient(std::string message)
{
    const auto process = webwindowManager_extprocess::Instance()->browserProcess();
    if (process)
        process->sendMessage(message);
}

void webwindow_extprocess::send(const char* operation, const cefclient_messages::windowMessage& message)
{
    // The window's own process: a later one does not know the window.
    const auto process = registeredIn_.lock();
    if (!process) {
        functions_log::ignored(operation, windowId_,
                               "no browser process runs (the host's last window was closed); dropped");
        return;
    }
    if (process->hasEnded()) {
        functions_log::ignored(operation, windowId_, "the window's browser process has ended; dropped");
        return;
    }
    // Still sent: the browser ignores an id it does not know.
    if (closed_)
        functions_log::ignored(operation, windowId_, "the window was closed; the browser ignores it");
    process->sendMessage(message.SerializeAsString());
}

void webwindow_extprocess::sendCommand(const char* word)
{
    auto message = messageFor(windowId_);
    message.mutable_set_command()->set_command(word);
    send(word, message);
}

void webwindow_extprocess::sleepForWindowUpdate(bool stamp)
{
    sleepForUpdate(webwindowManager_extprocess::Instance()->browserProcess(), stamp);
}

void webwindow_extprocess::addChild(int id)
{
    if (id == windowId_)
        return;
    qx::MutexLock lock(positionMutex_);
    children_.insert(id);
}

void webwindow_extprocess::removeChild(int id)
{
    qx::MutexLock lock(positionMutex_);
    children_.erase(id);
}

std::vector<int> webwindow_extprocess::children() const
{
    qx::MutexLock lock(positionMutex_);
    return std::vector<int>(children_.begin(), children_.end());
}

webwindow_util::IEventHandler& webwindow_extprocess::getEventHandler() const
{
    return eventHandler_;
}

void webwindow_extprocess::setPosition(int x, int y, int width, int height)
{
    sendHostPosition(false, x, y, width, height);
}

void webwindow_extprocess::setOuterPosition(int x, int y, int width, int height)
{
    sendHostPosition(true, x, y, width, height);
}

// The host moved the inner or the outer rectangle: remember it, leave any
// window state for it, and tell the browser.
void webwindow_extprocess::sendHostPosition(bool outer, int x, int y, int width, int height)
{
    checkSize(outer ? "setOuterPosition" : "setPosition", windowId_, width, height);
    functions_log::limitSize(outer ? "setOuterPosition" : "setPosition", windowId_, width, height);
    {
        qx::MutexLock lock(positionMutex_);
        (outer ? lastKnownOuterPosition_ : lastKnownPosition_) = {x, y, width, height};
        innerPositionCurrent_ = !outer;
        hostRequestUs_ = clockUs();
        rectKnown_ = true;
    }
    if (minimized_ || maximized_ || fullscreen_)
        restore();
    pendingMaximize_ = false;
    pendingMinimize_ = false;
    pendingFullscreen_ = false;

    auto message = messageFor(windowId_);
    auto fill = [&](auto* position) {
        position->set_x(x);
        position->set_y(y);
        position->set_width(width);
        position->set_height(height);
        position->set_completed(false);
        position->set_time_stamp(nowMicroseconds());
    };
    if (outer)
        fill(message.mutable_set_outer_position());
    else
        fill(message.mutable_set_position());
    send(outer ? "setOuterPosition" : "setPosition", message);
    if (!webwindowManager_extprocess::Instance()->exiting())
        eventHandler_.onWindowFlagChanged("WindowState", true);
}

void webwindow_extprocess::minimize()
{
    sleepForWindowUpdate(true);
    const bool hidden = !visible_;
    maximized_ = false;
    minimized_ = true;
    pendingMaximize_ = false;
    pendingMinimize_ = hidden;
    pendingFullscreen_ = false;
    if (!hidden)
        sendCommand("minimize");
}

void webwindow_extprocess::maximize()
{
    sleepForWindowUpdate(true);
    const bool hidden = !visible_;
    maximized_ = true;
    minimized_ = false;
    pendingMaximize_ = hidden;
    pendingMinimize_ = false;
    pendingFullscreen_ = false;
    if (!hidden)
        sendCommand("maximize");
}

void webwindow_extprocess::fullscreen()
{
    const bool hidden = !visible_;
    minimized_ = false;
    fullscreen_ = true;
    pendingMaximize_ = false;
    pendingMinimize_ = false;
    pendingFullscreen_ = hidden;
    if (!hidden)
        sendCommand("fullscreen");
}

void webwindow_extprocess::restore()
{
    maximized_ = false;
    minimized_ = false;
    fullscreen_ = false;
    pendingMaximize_ = false;
    pendingMinimize_ = false;
    pendingFullscreen_ = false;
    if (visible_)
        sendCommand("restore");
}

void webwindow_extprocess::bringToFront(unsigned long)
{
    sleepForWindowUpdate(true);
    if (!visible_)
        show();
    sendCommand("bringToFront");
}

void webwindow_extprocess::show()
{
    functions_log::message("In show");
    if (visible_)
        return;
    sleepForWindowUpdate(true);

    webwindow_defs::_WindowPosition rect;
    bool inner;
    bool rectKnown;
    {
        qx::MutexLock lock(positionMutex_);
        inner = innerPositionCurrent_;
        rect = inner ? lastKnownPosition_ : lastKnownOuterPosition_;
        rectKnown = rectKnown_;
        shown_ = true;
    }
    functions_log::message(inner ? "Using the inner position stored in _position"
                                 : "Using the outer position stored in _outerPosition");
    const bool wasMaximized = maximized_;
    const bool wasFullscreen = fullscreen_;
    const bool wasMinimized = minimized_;
    visible_ = true;
    sendCommand("show");

    // A state asked for while hidden wins over the one the window had; the
    // order of the tests is that priority.
    // NOLINTBEGIN(bugprone-branch-clone): merging like branches would change the priority
    if (pendingMaximize_.exchange(false))
        maximize();
    else if (pendingFullscreen_.exchange(false))
        fullscreen();
    else if (pendingMinimize_.exchange(false))
        minimize();
    else if (wasMaximized)
        maximize();
    else if (wasFullscreen)
        fullscreen();
    else if (wasMinimized)
        minimize();
    else if (!rectKnown)
        return;  // nothing to re-apply yet
    else if (inner)
        setPosition(rect.x, rect.y, rect.width, rect.height);
    else
        setOuterPosition(rect.x, rect.y, rect.width, rect.height);
    // NOLINTEND(bugprone-branch-clone)
}

void webwindow_extprocess::hide()
{
    std::set<int> visited;
    hideTree(visited);
}

void webwindow_extprocess::hideTree(std::set<int>& visited)
{
    // Child links may form a cycle; each window is handled once per call.
    if (!visited.insert(windowId_).second)
        return;
    const auto process = webwindowManager_extprocess::Instance()->browserProcess();
    if (process) {
        for (int child : children())
            process->withWindow(child, [&visited](webwindow_extprocess& window) { window.hideTree(visited); });
    }
    if (visible_) {
        sleepForWindowUpdate(true);
        visible_ = false;
        sendCommand("hide");
    }
}

void webwindow_extprocess::close()
{
    std::set<int> visited;
    closeTree(visited);
}

void webwindow_extprocess::closeTree(std::set<int>& visited)
{
    if (!visited.insert(windowId_).second)
        return;
    webwindowManager_extprocess* manager = webwindowManager_extprocess::Instance();
    // The window's own process, also when a later one runs.
    const auto process = registeredIn_.lock();
    if (process) {
        for (int child : children())
            process->withWindow(child, [&visited](webwindow_extprocess& window) { window.closeTree(visited); });
    }
    // The waiting requests become owed failures before the close goes out:
    // once the child has it, it may end, and its end then finds none to
    // answer. A script sent meanwhile on another thread fails at once.
    if (process) {
        process->closeScripts(windowId_, "The window was closed before the script returned");
        process->closeRequests(windowId_);
    }
    sendCommand("close");
    closed_ = true;
    manager->releaseWindow(process, windowId_, this);
    // Its pop-ups that the host did not take over go with it; any it
    // announces from now on close at once.
    if (process && !process->hasEnded())
        process->closeUntakenPopUpsOf(windowId_);
    // Answered last: a handler may destroy this window inside one of them
    // (its destructor answers the rest), and nothing of it is touched after.
    if (process)
        process->answerOwed(windowId_, eventHandler_, std::shared_ptr<UseGate>(gate_));
}

void webwindow_extprocess::executeJS(std::string script)
{
    // Every script gets exactly one onJavaScriptReturn: from the page, or a
    // failure when no answer can come.
    if (webwindowManager_extprocess::Instance()->exiting()) {
        // No handler is called once the host's exit has begun; said once.
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            functions_log::ignored("executeJS", windowId_,
                                   "the host process is exiting; scripts are dropped unanswered");
        return;
    }
    // The window's own process: a later one does not know the window.
    const auto process = registeredIn_.lock();
    const char* closedFailure = "The window was closed before the script was run";
    const char* failure = nullptr;
    std::uint64_t scriptId = 0;
    if (process && closed_)
        failure = closedFailure;
    else if (process)
        scriptId = process->scriptSent(windowId_);
    if (failure == nullptr && scriptId == 0)
        failure = !process                            ? "No browser process runs the window's page"
                  : process->scriptsClosed(windowId_) ? closedFailure
                  : process->pageGone(windowId_)      ? kPageGoneFailure
                                                      : "No browser process runs the window's page";
    if (failure != nullptr) {
        functions_log::ignored("executeJS", windowId_, std::string(failure) + "; the script fails at once");
        eventHandler_.onJavaScriptReturn(true, failure);
        return;
    }
    auto message = messageFor(windowId_);
    message.mutable_execute_js()->set_script(script);
    message.mutable_execute_js()->set_script_id(scriptId);
    process->sendMessage(message.SerializeAsString());
}

std::shared_ptr<webwindow_util::IWindowActivationHandler> webwindow_extprocess::getWindowActivationHandler() const
{
    qx::MutexLock lock(positionMutex_);
    return activationHandler_;
}

void webwindow_extprocess::setWindowActivationHandler(std::shared_ptr<webwindow_util::IWindowActivationHandler> handler)
{
    std::shared_ptr<webwindow_util::IWindowActivationHandler> previous;
    {
        qx::MutexLock lock(positionMutex_);
        previous = std::move(activationHandler_);
        activationHandler_ = std::move(handler);
    }
    // The old handler is released outside the lock.
}

void webwindow_extprocess::saveUpdatedPosition(int x, int y, int width, int height, unsigned long time, bool inner)
{
    qx::MutexLock lock(positionMutex_);
    functions_log::message("In saveUpdatedPosition with [" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                           std::to_string(width) + ", " + std::to_string(height) + "], " + (inner ? "1" : "0"));
    if (static_cast<std::int64_t>(time) < hostRequestUs_)
        return;  // the host asked for a position after the browser measured this one
    if (inner) {
        lastKnownPosition_ = {x, y, width, height};
        innerPositionCurrent_ = true;
    } else {
        lastKnownOuterPosition_ = {x, y, width, height};
        innerPositionCurrent_ = false;
    }
    rectKnown_ = true;
}

void webwindow_extprocess::saveUpdatedOuterPosition(int x, int y, int width, int height, unsigned long time)
{
    qx::MutexLock lock(positionMutex_);
    if (static_cast<std::int64_t>(time) < hostRequestUs_)
        return;
    lastKnownOuterPosition_ = {x, y, width, height};
    innerPositionCurrent_ = false;
    rectKnown_ = true;
}

webwindow_defs::_WindowPosition webwindow_extprocess::storedPosition() const
{
    qx::MutexLock lock(positionMutex_);
    return lastKnownPosition_;
}

webwindow_defs::_WindowPosition webwindow_extprocess::storedOuterPosition() const
{
    qx::MutexLock lock(positionMutex_);
    return lastKnownOuterPosition_;
}

bool webwindow_extprocess::innerPositionCurrent() const
{
    qx::MutexLock lock(positionMutex_);
    return innerPositionCurrent_;
}
