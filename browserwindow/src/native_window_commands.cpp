// NativeWindow's host commands: what the host asks of a window, each run in
// its turn on the UI thread.
#include <thread>

#include "include/base/cef_bind.h"
#include "include/base/cef_logging.h"
#include "include/cef_engine_layer.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "client_handler.h"
#include "javascript_result_handler.h"
#include "names.h"
#include "native_window.h"
#include "native_window_internal.h"
#include "native_window_logic.h"

namespace nwl = native_window_logic;
using namespace native_window_detail;

// ---------------------------------------------------------------------------
// Host commands.

void NativeWindow::setURL(std::string url)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::setURL, url))
        return;
    NW_TRACE();
    // The engine starts no load for these: the error page would only take the
    // place of what the window shows (and what the user typed there). A start
    // URL of this kind still ends on the error page.
    if (*nwl::unloadableURLWhy(url)) {
        LOG(WARNING) << "Window " << id_ << " ignores setURL with " << nwl::unloadableURLWhy(url)
                     << "; the page stays as it is";
        return;
    }
    if (!browser_ && !browserCreated_) {
        // The browser loads it once it exists.
        url_ = url;
        if (!hasPendingUpdate("SetURL"))
            deferUpdate("SetURL");
        return;
    }
    if (!handler_)
        return;
    // A first page that has not arrived yet (its server may never answer) is
    // replaced at once: waiting for it could hold the host's page for good.
    if (!browserCreated_) {
        url_ = url;
        removeFirstUpdate("SetURL");
    }
    handler_->trustHostURL(url);
    CefRefPtr<CefBrowser> browser = handler_->mainBrowser();
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    if (frame) {
        handler_->allowInternalLoad(url);
        frame->LoadURL(url);
    } else
        handler_->setPendingURL(url);
}

void NativeWindow::setTitle(std::string title)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::setTitle, title))
        return;
    NW_TRACE();
    if (!handler_) {
        pendingTitle_ = title;
        deferUpdate("SetTitle");
        return;
    }
    // Each title set reaches the host, also one the window shows already.
    const std::string shown = title;
    if (browserCreated_ && pageLoadStarted_ && !handler_->isLoading()) {
        handler_->setWindowTitle(title);
        // The title is written into the document only when the document is of
        // the window's trusted origin: another origin's document keeps its own
        // title, and the window shows the set one without it.
        CefRefPtr<CefBrowser> browser = handler_->mainBrowser();
        if (!handler_->isTrustedOrigin(handler_->topDocumentTrustOrigin(browser))) {
            titleEchoes_.clear();
            setTitlePerPlatform(shown);
            return;
        }
        if (title.empty())
            title = "NoTitle";
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kSetTitle);
        message->GetArgumentList()->SetString(0, title);
        sendToRenderer(browser, message);
        // The engine reports the document's title when it changes: that report
        // echoes this one.
        const std::string& before = titleEchoes_.empty() ? handler_->documentTitle() : titleEchoes_.back().document;
        if (title != before) {
            if (titleEchoes_.size() >= kMaxTitleEchoes)
                titleEchoes_.pop_front();
            titleEchoes_.push_back(TitleEcho{title, shown});
        }
        if (notifier_)
            notifier_->titleUpdatedEvent(shown);
        return;
    }
    if (title.empty())
        title = "NoTitle";
    handler_->setWindowTitle(title);
    if (notifier_)
        notifier_->titleUpdatedEvent(shown);
}

void NativeWindow::executeJS(std::string script)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::executeJS, script))
        return;
    NW_TRACE();
    // Without the engine's web extension no page ever answers: each script
    // fails at once, saying why.
    if (!CefEngineWebExtensionFound()) {
        sendJSResultsEvent(true, "No script can run: the browser's web extension is missing from " +
                                     CefEngineGetWebExtensionDirectory());
        return;
    }
    // Until the first page has started, the frame shows only its initial empty
    // document: a script run there acts on nothing the host loaded, and one
    // that opens, writes or navigates that document ends the first load.
    if (browserCreated_ && pageLoadStarted_ && handler_ && handler_->mainBrowser()) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kExecuteJS);
        if (script.find('\0') == std::string::npos) {
            message->GetArgumentList()->SetString(0, script);
        } else {
            // The way to the page carries no NUL: the script would be cut
            // there and run in part. It is answered as failed in its turn.
            LOG(WARNING) << "A script for window " << id_ << " holds a NUL character; it is not run";
            message->GetArgumentList()->SetString(0, std::string());
            message->GetArgumentList()->SetString(1, "The script holds a NUL character; it was not run");
        }
        sendToRenderer(handler_->mainBrowser(), message);
        return;
    }
    pendingScript_ = script;
    deferUpdate("JavaScript", script);
}

void NativeWindow::setZoomLevel(int percent)
{
    NW_TRACE();
    if (!zoomEnabled_) {
        LOG(WARNING) << "Ignoring a zoom level for window " << id_ << ": zooming is not enabled for it";
        return;
    }
    if (!CefCurrentlyOn(TID_UI)) {
        CefPostTask(TID_UI, base::Bind(&NativeWindow::setZoomLevel, this, percent));
        return;
    }
    if (waitsForTurn(&NativeWindow::setZoomLevel, percent))
        return;
    if (handler_ && browserCreated_ && handler_->mainBrowser()) {
        CefRefPtr<CefBrowserHost> host = handler_->mainBrowser()->GetHost();
        if (host)
            host->SetZoomLevel(nwl::zoomPercentToLevel(percent));
        int now = getZoomLevel();
        if (notifier_)
            notifier_->zoomLevelEvent(now);
        runPageHook(getHandler(), javascript_commands::kHandleZoomLevel, {std::to_string(now)});
        return;
    }
    zoomPercent_ = percent;
    deferUpdate("SetZoomLevel");
}

void NativeWindow::changeZoomLevel(int step)
{
    CEF_REQUIRE_UI_THREAD();
    // Counted from the zoom the changes before it leave, not the zoom when
    // it was asked for.
    scoped_refptr<NativeWindow> keep(this);
    if (waitsAsStep(step, [keep](int sum) { keep->changeZoomLevel(sum); }))
        return;
    // The page may add any int: the sum is kept to the zoom range instead of
    // overflowing.
    setZoomLevel(nwl::changedZoomPercent(getZoomLevel(), step));
}

int NativeWindow::getZoomLevel() const
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    if (!handler_ || !handler_->mainBrowser())
        return 0;
    CefRefPtr<CefBrowserHost> host = handler_->mainBrowser()->GetHost();
    if (!host)
        return 0;
    return nwl::zoomLevelToPercent(host->GetZoomLevel());
}

void NativeWindow::printToPDF(const std::string& path)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::printToPDF, path))
        return;
    NW_TRACE();
    printToPDFAttempt(path, 0);
}

void NativeWindow::printToPDFAttempt(const std::string& path, int attempt)
{
    CEF_REQUIRE_UI_THREAD();
    if (!handler_ || !browserCreated_) {
        if (released_ || (handler_ && handler_->getForcingClose())) {
            if (notifier_)
                notifier_->pdfPrintFinishedEvent(false);
            return;
        }
        pendingPdfPath_ = path;
        deferUpdate("PrintToPDF", path);
        return;
    }
    CefRefPtr<CefBrowser> browser = browser_ ? browser_ : handler_->mainBrowser();
    if (handler_->getForcingClose() || !browser || !browser->GetHost()) {
        // The window is closing (or its browser is gone): nothing to print.
        if (notifier_)
            notifier_->pdfPrintFinishedEvent(false);
        return;
    }
    CefRect inner = currentRect(false);
    if (inner.width <= 0 || inner.height <= 0) {
        if (attempt >= kPdfRetryLimit) {
            LOG(WARNING) << "The window has no size; printing to PDF failed";
            if (notifier_)
                notifier_->pdfPrintFinishedEvent(false);
            return;
        }
        CefPostDelayedTask(TID_UI, base::Bind(&NativeWindow::printToPDFAttempt, this, path, attempt + 1),
                           kPdfRetryDelayMs);
        return;
    }
    CefPdfPrintSettings settings;
    settings.page_width = nwl::pdfPageMicrons(inner.width);
    settings.page_height = nwl::pdfPageMicrons(inner.height);
    settings.margin_type = PDF_PRINT_MARGIN_NONE;
    settings.backgrounds_enabled = 1;
    browser->GetHost()->PrintToPDF(path, settings, handler_);
}

void NativeWindow::getScreenshot()
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::getScreenshot))
        return;
    NW_TRACE();
    if (!handler_ || !browserCreated_) {
        deferUpdate("getScreenshot");
        return;
    }
    // Refused before the window is shown for it: showing a window that large
    // would keep its page busy painting for longer than a script may wait.
    const CefRect inner = currentRect(false);
    if (nwl::screenshotTooLarge(inner.width, inner.height)) {
        LOG(WARNING) << "No screenshot of window " << id_ << ": it is " << inner.width << " x " << inner.height
                     << " pixels, more than the " << nwl::kMaxScreenshotPixels
                     << " a screenshot takes; answered with an empty picture";
        sendScreenshotMessage(std::string(), 0, 0);
        return;
    }
    CefPostTask(TID_UI, base::Bind(&NativeWindow::setVisible, this, true));
    CefPostTask(TID_UI, base::Bind(&NativeWindow::bringToFront, this));
    CefPostDelayedTask(TID_UI, base::Bind(&NativeWindow::getScreenshotInTurn, this), 1000);
}

void NativeWindow::getScreenshotInTurn()
{
    CEF_REQUIRE_UI_THREAD();
    // The picture is taken once the window is shown and in front.
    if (waitsForTurn(&NativeWindow::getScreenshotInTurn))
        return;
    getScreenshotPlatform();
}

void NativeWindow::setMaxSize(CefSize size)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::setMaxSize, size))
        return;
    NW_TRACE();
    if (handler_ && browserCreated_ && handler_->mainBrowser()) {
        sendSizeLimitProcessMessage(window_state_keys::kMaxSizeChange, size, handler_->mainBrowser());
        if (notifier_)
            notifier_->maxSizeEvent(size.width, size.height);
        setMaxSizePerPlatform(size);
        return;
    }
    pendingMaxSize_ = size;
    deferUpdate("SetMaxSize");
}

void NativeWindow::setMinSize(CefSize size)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::setMinSize, size))
        return;
    NW_TRACE();
    if (handler_ && browserCreated_ && handler_->mainBrowser()) {
        sendSizeLimitProcessMessage(window_state_keys::kMinSizeChange, size, handler_->mainBrowser());
        if (notifier_)
            notifier_->minSizeEvent(size.width, size.height);
        setMinSizePerPlatform(size);
        return;
    }
    pendingMinSize_ = size;
    deferUpdate("SetMinSize");
}

void NativeWindow::setResizable(bool resizable)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::setResizable, resizable))
        return;
    NW_TRACE();
    if (handler_ && browserCreated_ && handler_->mainBrowser()) {
        sendBooleanArgumentMessage(window_state_keys::kIsResizableChange, resizable, handler_->mainBrowser());
        if (notifier_)
            notifier_->resizableEvent(resizable);
        setResizablePerPlatform(resizable);
        return;
    }
    pendingResizable_ = resizable;
    deferUpdate("SetResizable");
}

void NativeWindow::setWindowOnTop(bool onTop)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::setWindowOnTop, onTop))
        return;
    NW_TRACE();
    if (handler_ && browserCreated_ && handler_->mainBrowser()) {
        sendBooleanArgumentMessage(window_state_keys::kWindowOnTop, onTop, handler_->mainBrowser());
        if (notifier_)
            notifier_->alwaysOnTopEvent(onTop);
        setWindowOnTopPerPlatform(onTop);
        return;
    }
    pendingOnTop_ = onTop;
    deferUpdate("setAlwaysOnTop");
}

void NativeWindow::disableWindow(bool disable)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::disableWindow, disable))
        return;
    NW_TRACE();
    if (handler_ && browserCreated_ && handler_->mainBrowser()) {
        sendBooleanArgumentMessage(window_state_keys::kWindowActivate, !disable, handler_->mainBrowser());
        disableWindowPerPlatform(disable);
        return;
    }
    deferUpdate(disable ? "setDeactivateCurrentWindow" : "setActivateCurrentWindow");
}

void NativeWindow::handleAllWindowsActivated(bool activated)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::handleAllWindowsActivated, activated))
        return;
    NW_TRACE();
    if (handler_ && browserCreated_ && handler_->mainBrowser()) {
        sendBooleanArgumentMessage(window_state_keys::kAllWindowsActivated, activated, handler_->mainBrowser());
        return;
    }
    pendingAllWindowsActivated_ = activated;
    deferUpdate("setActivateAllWindows");
}

void NativeWindow::handleWindowModal(bool modal)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::handleWindowModal, modal))
        return;
    NW_TRACE();
    if (handler_ && browserCreated_ && handler_->mainBrowser()) {
        sendBooleanArgumentMessage(window_state_keys::kWindowModal, modal, handler_->mainBrowser());
        return;
    }
    pendingWindowModal_ = modal;
    deferUpdate("setWindowAsModal");
}

void NativeWindow::minimize()
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::minimize))
        return;
    NW_TRACE();
    if (handler_ && browserCreated_) {
        if (spacedTurn(true, nullptr, &NativeWindow::minimize))
            minimizePerPlatform();
        return;
    }
    deferUpdate("minimize");
}

void NativeWindow::maximize()
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::maximize))
        return;
    NW_TRACE();
    LOG(INFO) << "In maximize";
    if (windowType_ != "Standard")
        return;
    if (!handler_ || !browserCreated_) {
        LOG(INFO) << "No handler, deferring";
        deferUpdate("maximize");
        windowSetToBeMaximized(true);
        return;
    }
    if (!spacedTurn(true, nullptr, &NativeWindow::maximize))
        return;
    LOG(INFO) << "Calling maximizePerPlatform";
    maximizePerPlatform();
}

void NativeWindow::restore()
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::restore))
        return;
    NW_TRACE();
    LOG(INFO) << "In restore";
    if (!spacedTurn(true, nullptr, &NativeWindow::restore))
        return;
    LOG(INFO) << "Calling restorePerPlatform";
    restorePerPlatform();
}

void NativeWindow::fullscreen()
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::fullscreen))
        return;
    NW_TRACE();
    if (handler_ && browserCreated_) {
        if (spacedTurn(true, nullptr, &NativeWindow::fullscreen))
            fullscreenPerPlatform();
        return;
    }
    deferUpdate("fullscreen");
}

void NativeWindow::bringToFront()
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::bringToFront))
        return;
    NW_TRACE();
    if (handler_ && browserCreated_) {
        if (spacedTurn(true, nullptr, &NativeWindow::bringToFront))
            bringToFrontPerPlatform();
        return;
    }
    deferUpdate("bringToFront");
}

void NativeWindow::setVisible(bool visible)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::setVisible, visible))
        return;
    NW_TRACE();
    if (handler_ && handler_->getForcingClose())
        return;
    if (handler_ && browserCreated_) {
        // Showing a shown window or hiding a hidden one changes nothing: no
        // wait, no stamp.
        if (!spacedTurn(
                true, [this, visible] { return visible_ == visible; }, &NativeWindow::setVisible, visible))
            return;
        setVisiblePerPlatform(visible);
        return;
    }
    deferUpdate(visible ? "show" : "hide");
}

void NativeWindow::getPositionForVeskar()
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::getPositionForVeskar))
        return;
    NW_TRACE();
    // Answered also before the browser exists: the window knows where it was
    // asked to be.
    CefRect r = currentRect(false);
    if (notifier_)
        notifier_->getPositionEvent(r.x, r.y, r.width, r.height);
}

void NativeWindow::getOuterPositionForVeskar()
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::getOuterPositionForVeskar))
        return;
    NW_TRACE();
    CefRect r = currentRect(true);
    if (notifier_)
        notifier_->getOuterPositionEvent(r.x, r.y, r.width, r.height);
}

void NativeWindow::setDownloadPath(std::string path)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::setDownloadPath, path))
        return;
    NW_TRACE();
    if (handler_)
        handler_->setDownloadDirectory(path);
    if (notifier_)
        notifier_->downloadLocationEvent(path);
}

void NativeWindow::stopDownload()
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::stopDownload))
        return;
    NW_TRACE();
    if (handler_)
        handler_->setStopDownload(true);
}

void NativeWindow::enableDragDrop(bool files)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::enableDragDrop, files))
        return;
    NW_TRACE();
    if (!handler_)
        return;
    if (files)
        handler_->setFileDragDropEnabled(true);
    else
        handler_->setDragDropEnabled(true);
}

void NativeWindow::enablePopUpWindow()
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindow::enablePopUpWindow))
        return;
    NW_TRACE();
    if (handler_)
        handler_->setPopupsEnabled(true);
}
