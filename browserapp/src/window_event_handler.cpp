/*
 * Turns a browser window's events into windowMessage records, serializes them and hands them to
 * the veskar_interface singleton for the host. Some events also become kWindowState process
 * messages for the page's renderer. Messages for the page wait in pendingMessages_ until
 * OnBrowserCreated supplies a browser, and are then sent in arrival order. Effects on the window
 * itself, such as title, update acknowledgement and pop-up creation, go through the NativeWindow
 * registered under id_; it is looked up on each call and skipped when none is registered. Script
 * results are paired with scriptIds_ front to back.
 */
#include "cefclient_messages.pb.h"  // before any Xlib header
#include "window_event_handler.h"

#include <chrono>

#include "include/base/cef_logging.h"
#include "main_message_loop.h"
#include "native_window.h"
#include "names.h"
#include "veskar_interface.h"

namespace {

using Message = cefclient_messages::windowMessage;

// Wall-clock microseconds since the epoch, used as the time stamp on position records. Because it
// reads system_clock, values follow any change to the system time.
std::uint64_t nowMicros()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Every frame to the host and every registry lookup in this file goes through this singleton.
client::veskar_interface* link()
{
    return client::veskar_interface::getInstance();
}

// Argument 0 is always the key. Callers put their values at index 1 onwards.
CefRefPtr<CefProcessMessage> windowStateMessage(const std::string& key)
{
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kWindowState);
    message->GetArgumentList()->SetString(0, key);
    return message;
}

// Fills the four rectangle fields that the position records share.
template <typename Record>
void setRect(Record* record, int x, int y, int width, int height)
{
    record->set_x(x);
    record->set_y(y);
    record->set_width(width);
    record->set_height(height);
}

}  // namespace

// Before the browser exists, messages are queued so they keep their order. OnBrowserCreated drains
// them.
void WindowEventHandler::sendToPage(CefRefPtr<CefProcessMessage> message)
{
    if (browser_) {
        browser_->SendProcessMessage(PID_RENDERER, message);
    } else {
        pendingMessages_.push_back(message);
    }
}

// Sends a set_command record carrying one word for this window. The result of sendRaw is not
// checked, so a frame the host queue refuses is not retried.
void WindowEventHandler::sendCommandWord(const std::string& word)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_set_command()->set_command(word);
    link()->sendRaw(m.SerializeAsString());
}

// The host is told first, then the page with state at index 1. For the visible and hidden states,
// the registered window is also told that its pending update was performed.
void WindowEventHandler::windowStateEvent(std::string state)
{
    VLOG(1) << "Sending window state event";
    sendCommandWord(state);
    CefRefPtr<CefProcessMessage> message = windowStateMessage(window_state_keys::kWindowStateChange);
    message->GetArgumentList()->SetString(1, state);
    VLOG(1) << (browser_ ? "Sent window state event" : "Queued window state event");
    sendToPage(message);
    if (state == "WindowVisible" || state == "WindowHidden") {
        if (CefRefPtr<NativeWindow> window = link()->findWindow(id_))
            window->windowUpdatePerformed();
    }
}

// Reply to a position query: the plain rectangle, without the completed flag or time stamp that
// set_position carries.
void WindowEventHandler::getPositionEvent(int x, int y, int width, int height)
{
    VLOG(1) << "In getPositionEvent";
    Message m;
    m.set_window_id(id_);
    setRect(m.mutable_get_position(), x, y, width, height);
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::getOuterPositionEvent(int x, int y, int width, int height)
{
    VLOG(1) << "In getOuterPositionEvent";
    Message m;
    m.set_window_id(id_);
    setRect(m.mutable_get_outer_position(), x, y, width, height);
    link()->sendRaw(m.SerializeAsString());
}

// Argument layout: 0 key, 1 x, 2 y, 3 width, 4 height.
void WindowEventHandler::sendPositionToPage(const char* key, int x, int y, int width, int height)
{
    CefRefPtr<CefProcessMessage> message = windowStateMessage(key);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(1, x);
    args->SetInt(2, y);
    args->SetInt(3, width);
    args->SetInt(4, height);
    sendToPage(message);
}

// The host gets the rectangle with completed and a time stamp. The page gets only the rectangle,
// under kPositionChange.
void WindowEventHandler::windowPositionEvent(int x, int y, int width, int height, bool completed)
{
    VLOG(1) << "Sending window position event";
    Message m;
    m.set_window_id(id_);
    auto* p = m.mutable_set_position();
    setRect(p, x, y, width, height);
    p->set_completed(completed);
    p->set_time_stamp(nowMicros());
    link()->sendRaw(m.SerializeAsString());
    sendPositionToPage(window_state_keys::kPositionChange, x, y, width, height);
}

// Same as windowPositionEvent, but for the outer frame and kOuterPositionChange.
void WindowEventHandler::windowOuterPositionEvent(int x, int y, int width, int height, bool completed)
{
    VLOG(1) << "Sending window outer position event";
    Message m;
    m.set_window_id(id_);
    auto* p = m.mutable_set_outer_position();
    setRect(p, x, y, width, height);
    p->set_completed(completed);
    p->set_time_stamp(nowMicros());
    link()->sendRaw(m.SerializeAsString());
    sendPositionToPage(window_state_keys::kOuterPositionChange, x, y, width, height);
}

// closed_ is set first so a later loadFinishedEvent posts no title change to this window.
void WindowEventHandler::windowClosedEvent()
{
    closed_ = true;
    // The browser holds its client, which holds this sink: let go of it so the
    // closed window's objects can be released.
    browser_ = nullptr;
    pendingMessages_.clear();
    // Keep this sink alive while the registry lets go of it.
    CefRefPtr<WindowEventHandler> self(this);
    link()->onWindowClosed(this);
}

// Closing is reported to the host as a script event named kHandleWindowClosedCommand, not as a
// windowMessage. The registered window is then told its update was performed.
void WindowEventHandler::windowClosingEvent()
{
    link()->sendEvent(id_, javascript_commands::kHandleWindowClosedCommand);
    if (CefRefPtr<NativeWindow> window = link()->findWindow(id_))
        window->windowUpdatePerformed();
}

void WindowEventHandler::downloadEvent(std::string state, std::string file)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_set_download()->set_event(state);
    m.mutable_set_download()->set_file(file);
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::downloadLocationEvent(std::string path)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_set_download_dir()->set_directory(path);
    link()->sendRaw(m.SerializeAsString());
}

// The title is applied on the main loop, and only when it is non-empty and the window is not
// closed. The closure holds a reference to the window, keeping it alive until the closure runs.
// Two frames follow in order: the loadFinished command, then the URL.
void WindowEventHandler::loadFinishedEvent(std::string title, std::string url)
{
    if (!title.empty() && !closed_) {
        if (CefRefPtr<NativeWindow> window = link()->findWindow(id_)) {
            if (client::MainMessageLoop* loop = client::MainMessageLoop::Get()) {
                loop->PostClosure(base::Closure([window, title] { window->setTitle(title); }));
            }
        }
    }
    sendCommandWord("loadFinished");
    Message m;
    m.set_window_id(id_);
    m.mutable_update_url()->set_url(url);
    link()->sendRaw(m.SerializeAsString());
}

// Marks the registered window as having a browser and a started load, applies its queued updates
// and reports its state. Only then is loadStarted sent.
void WindowEventHandler::loadStartedEvent()
{
    if (CefRefPtr<NativeWindow> window = link()->findWindow(id_)) {
        window->browserCreated(true);
        window->setPageLoadStarted(true);
        window->applyWindowUpdates();
        window->updateWindowStateOnClient();
    }
    sendCommandWord("loadStarted");
}

// The status is passed through unchanged in render_process_exit.
void WindowEventHandler::renderProcessTerminatedEvent(int status)
{
    // The scripts the ended page process had are never answered.
    scriptIds_.clear();
    Message m;
    m.set_window_id(id_);
    m.mutable_render_process_exit()->set_status(status);
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::focusEvent(bool gained)
{
    sendCommandWord(gained ? "WindowGained" : "WindowLost");
}

// Results are matched to scripts first in, first out: each result takes the id at the front of
// scriptIds_. An id of 0 leaves the field unset, and an empty queue sends the result with no id.
// Example: with ids [5, 0], the first result carries 5 and the second carries none.
void WindowEventHandler::jsResultsEvent(bool failed, std::string result)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_javascript_return()->set_script_failed(failed);
    m.mutable_javascript_return()->set_result(result);
    if (!scriptIds_.empty()) {
        if (scriptIds_.front() != 0)
            m.mutable_javascript_return()->set_script_id(scriptIds_.front());
        scriptIds_.pop_front();
    }
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::titleUpdatedEvent(std::string title)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_set_title()->set_title(title);
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::screenshotEvent(std::string image, int width, int height)
{
    Message m;
    m.set_window_id(id_);
    auto* shot = m.mutable_screen_shot();
    shot->set_image(image);
    shot->set_width(width);
    shot->set_height(height);
    // Done when the frame was taken, or when the image was already empty and a smaller frame would
    // not help.
    if (link()->sendRaw(m.SerializeAsString()) || image.empty())
        return;
    // A picture the queue to the host had no room for is still answered:
    // as one that could not be taken.
    shot->clear_image();
    // With the image cleared and a 0 by 0 size, the fallback frame is small enough to have a
    // chance of being taken.
    shot->set_width(0);
    shot->set_height(0);
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::pdfPrintFinishedEvent(bool success)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_pdf_event()->set_success(success);
    link()->sendRaw(m.SerializeAsString());
}

// The record is addressed to reportingWindowId, while the new window's own id travels inside
// pop_up_window.
void WindowEventHandler::windowCreatedEvent(std::string url, int windowId, int reportingWindowId, bool isPopUp,
                                            unsigned long windowHandle)
{
    Message m;
    m.set_window_id(reportingWindowId);
    auto* p = m.mutable_pop_up_window();
    p->set_window_id(windowId);
    p->set_url(url);
    p->set_is_pop_up(isPopUp);
    p->set_window_handle(windowHandle);
    link()->sendRaw(m.SerializeAsString());
}

// createPopupWindow fills windowInfo and client for the new pop-up.
void WindowEventHandler::createPopUpWindowEvent(const CefString& targetUrl, const CefPopupFeatures& features,
                                                CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                                                CefBrowserSettings& settings)
{
    // No free pop-up id: a cleared client tells the library to refuse the pop-up.
    if (!link()->createPopupWindow(id_, targetUrl, features, windowInfo, client))
        client = nullptr;
}

// The level goes to the host and to the page at index 1.
void WindowEventHandler::zoomLevelEvent(int level)
{
    VLOG(1) << "Sending zoom event";
    Message m;
    m.set_window_id(id_);
    m.mutable_set_zoom_level()->set_zoom_level(level);
    link()->sendRaw(m.SerializeAsString());
    CefRefPtr<CefProcessMessage> message = windowStateMessage(window_state_keys::kZoomLevel);
    message->GetArgumentList()->SetInt(1, level);
    sendToPage(message);
}

void WindowEventHandler::userActivityEvent()
{
    sendCommandWord("UserActivity");
}

void WindowEventHandler::scriptDialogEvent(bool shown)
{
    sendCommandWord(shown ? "ScriptDialogShown" : "ScriptDialogsClosed");
}

void WindowEventHandler::positionFromJavaScriptEvent(CefRect rect)
{
    Message m;
    m.set_window_id(id_);
    auto* p = m.mutable_set_position_from_javascript();
    setRect(p, rect.x, rect.y, rect.width, rect.height);
    p->set_time_stamp(nowMicros());
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::outerPositionFromJavaScriptEvent(CefRect rect)
{
    Message m;
    m.set_window_id(id_);
    auto* p = m.mutable_set_outer_position_from_javascript();
    setRect(p, rect.x, rect.y, rect.width, rect.height);
    p->set_time_stamp(nowMicros());
    link()->sendRaw(m.SerializeAsString());
}

// One dropped_files entry per path, in the given order. An empty list still sends a record with no
// entries.
void WindowEventHandler::droppedFilesEvent(std::vector<std::string> files)
{
    Message m;
    m.set_window_id(id_);
    for (const auto& f : files)
        m.add_dropped_files()->set_path(f);
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::alwaysOnTopEvent(bool onTop)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_window_always_on_top()->set_on_top(onTop);
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::resizableEvent(bool resizable)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_window_resizable()->set_resizable(resizable);
    link()->sendRaw(m.SerializeAsString());
}

// Width and height go to the host unchanged. maxSizeEvent below does the same with set_max_size.
void WindowEventHandler::minSizeEvent(int width, int height)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_set_min_size()->set_width(width);
    m.mutable_set_min_size()->set_height(height);
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::maxSizeEvent(int width, int height)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_set_max_size()->set_width(width);
    m.mutable_set_max_size()->set_height(height);
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::activateWindowEvent(bool activate)
{
    sendCommandWord(activate ? "setActivateCurrentWindow" : "setDeactivateCurrentWindow");
}

// Unlike activateWindowEvent, which sends a command word, this sends its own record with a flag.
void WindowEventHandler::allWindowsActivatedEvent(bool activated)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_set_all_windows_activated()->set_activated(activated);
    link()->sendRaw(m.SerializeAsString());
}

void WindowEventHandler::windowModalEvent(bool modal)
{
    Message m;
    m.set_window_id(id_);
    m.mutable_set_window_modal()->set_modal(modal);
    link()->sendRaw(m.SerializeAsString());
}

// Both queries are answered by the singleton, so every window shares one certificate list and one
// set of proxy credentials.
bool WindowEventHandler::isCertificateAllowed(std::string certificate)
{
    return link()->isCertificateAllowed(std::move(certificate));
}

std::pair<std::string, std::string> WindowEventHandler::getProxyCredentials()
{
    return link()->proxyCredentials();
}

// A non-empty host title wins over the page title, and "NoTitle" from either source becomes an
// empty title. Examples: page "News" with an empty host title gives "News"; host title "NoTitle"
// gives "".
void WindowEventHandler::setTitleOnWindow(std::string pageTitle, std::string hostTitle)
{
    std::string title = hostTitle.empty() ? pageTitle : hostTitle;
    if (title == "NoTitle")
        title.clear();
    if (CefRefPtr<NativeWindow> window = link()->findWindow(id_))
        window->setTitlePerPlatform(title);
}

// Stores the browser and drains the queued page messages in arrival order, then passes the browser
// to the registered window. If no window is registered, the work ends after the drain.
void WindowEventHandler::OnBrowserCreated(CefRefPtr<CefBrowser> browser)
{
    LOG(INFO) << "In OnBrowserCreated";
    browser_ = browser;
    while (!pendingMessages_.empty()) {
        LOG(INFO) << "Sending queued process message";
        CefRefPtr<CefProcessMessage> message = pendingMessages_.front();
        pendingMessages_.pop_front();
        browser_->SendProcessMessage(PID_RENDERER, message);
    }
    CefRefPtr<NativeWindow> window = link()->findWindow(id_);
    if (!window)
        return;
    window->OnBrowserCreated(browser);
    // For pop-ups, newWindow is posted to the main loop instead of being called here, so it runs
    // after closures already queued. The page command is "popUp" for the duration of the call and
    // is reset to empty afterwards.
    if (window->isPopUP()) {
        if (client::MainMessageLoop* loop = client::MainMessageLoop::Get()) {
            loop->PostClosure(base::Closure([window] {
                // The page opened it: its turn comes among the pages' changes,
                // after the host's calls.
                window->setPageCommand("popUp");
                window->newWindow(window->popUpURL(), window->getPopUpWindowRect(), true, "Standard", "", false);
                window->setPageCommand(std::string());
            }));
        }
    }
}
