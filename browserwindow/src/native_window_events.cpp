// NativeWindow's events: what a window tells the host and its page.
#include "include/base/cef_logging.h"
#include "include/wrapper/cef_helpers.h"
#include "names.h"
#include "native_window.h"
#include "native_window_internal.h"
#include "window_notifier.h"

using namespace native_window_detail;

// ---------------------------------------------------------------------------
// Events.

void NativeWindow::sendWindowStateEvent(std::string state)
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    // A state equal to the last one sent reaches neither the host nor the page, so a platform that
    // reports the same state twice in a row is heard once; lastWindowState_ is updated before
    // anyone is told.
    if (state == lastWindowState_)
        return;
    lastWindowState_ = state;
    if (notifier_)
        notifier_->windowStateEvent(state);
    // Every new state goes to the page's state hook, and only the two visibility states also go to
    // the visibility hook, so a page listening to both hears "WindowVisible" twice.
    runPageHook(getHandler(), javascript_commands::kHandleWindowState, {state});
    if (state == "WindowVisible" || state == "WindowHidden")
        runPageHook(getHandler(), javascript_commands::kHandleWindowVisibility, {state});
}

void NativeWindow::sendFocusEvent(bool gained)
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    if (notifier_)
        notifier_->focusEvent(gained);
}

void NativeWindow::sendCloseEvent()
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    if (notifier_)
        notifier_->windowClosingEvent();
}

void NativeWindow::sendPageCloseRequest()
{
    CEF_REQUIRE_UI_THREAD();
    // spacedTurn is asked only when waitsForTurn lets the request through; when either holds it
    // back nothing is sent here, and sendCloseEvent runs only once both have passed it.
    if (waitsForTurn(&NativeWindow::sendPageCloseRequest) ||
        !spacedTurn(true, nullptr, &NativeWindow::sendPageCloseRequest))
        return;
    sendCloseEvent();
}

void NativeWindow::sendJSResultsEvent(bool failed, std::string result)
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    if (notifier_)
        notifier_->jsResultsEvent(failed, result);
}

void NativeWindow::sendTitleUpdatedMessage(std::string title)
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    // The engine reports a document title set from here once it changed (the
    // newest only, when several changed at once): the host heard of that
    // change when it was set.
    for (auto it = titleEchoes_.begin(); it != titleEchoes_.end(); ++it) {
        // The first entry whose shown title equals the report ends the search: that entry and
        // every older one are erased, and the host hears nothing. With echoes A, B, C and a report
        // of B, only C is left.
        if (it->shown == title) {
            titleEchoes_.erase(titleEchoes_.begin(), it + 1);
            return;
        }
    }
    // A title matching no entry is a change made in the page: the remaining echoes are dropped and
    // the title goes to the host.
    titleEchoes_.clear();
    if (notifier_)
        notifier_->titleUpdatedEvent(title);
}

void NativeWindow::sendScreenshotMessage(const std::string& image, int width, int height) const
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    if (notifier_)
        notifier_->screenshotEvent(image, width, height);
}

void NativeWindow::sendWindowCreatedMessage(unsigned long windowHandle) const
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    if (!notifier_)
        return;
    // The handler's window id wins over id_ whenever a handler exists.
    int windowId = handler_ ? handler_->windowId() : id_;
    // A popup reports the URL it was opened with and names its parent as the reporting window; any
    // other window reports its current URL and itself.
    std::string url = popUp_ ? popUpURL_ : getURL();
    int reporting = popUp_ ? parentId_ : windowId;
    notifier_->windowCreatedEvent(url, windowId, reporting, popUp_, windowHandle);
}

void NativeWindow::requestActivateWindow(bool activate) const
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    if (notifier_)
        notifier_->activateWindowEvent(activate);
}

void NativeWindow::requestActivateAllWindows(bool activated) const
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    if (notifier_)
        notifier_->allWindowsActivatedEvent(activated);
}

void NativeWindow::requestWindowAsModal(bool modal) const
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    if (notifier_)
        notifier_->windowModalEvent(modal);
}

void NativeWindow::sendBooleanArgumentMessage(std::string key, bool value, CefRefPtr<CefBrowser> browser)
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    LOG(INFO) << "Sending " << key << " event";
    CefRefPtr<CefProcessMessage> message = windowStateMessage(key);
    // Index 1 holds the value; index 0 is left as windowStateMessage made it.
    message->GetArgumentList()->SetBool(1, value);
    sendToRenderer(browser, message);
}

void NativeWindow::sendSizeLimitProcessMessage(std::string key, CefSize size, CefRefPtr<CefBrowser> browser)
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    LOG(INFO) << "Sending " << key << " event";
    CefRefPtr<CefProcessMessage> message = windowStateMessage(key);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // Width goes at index 1 and height at index 2, after the key entry windowStateMessage made.
    args->SetInt(1, size.width);
    args->SetInt(2, size.height);
    sendToRenderer(browser, message);
}
