#include "InProcessWindowEventHandler.h"

#include <cstdint>

#include "FunctionsLog.h"
#include "IWebWindow.h"
#include "ScriptDeadlines.h"
#include "include/wrapper/cef_helpers.h"
#include "main_message_loop.h"
#include "native_window.h"
#include "webwindowManager_inprocess.h"

InProcessWindowEventHandler::InProcessWindowEventHandler(IWebWindow* window, Host* host, int windowId)
    : binding_(std::make_shared<EventBinding>(window, windowId)), host_(host)
{}

InProcessWindowEventHandler::~InProcessWindowEventHandler()
{
    nativeWindow_ = nullptr;
}

void InProcessWindowEventHandler::setNativeWindow(CefRefPtr<NativeWindow> nativeWindow)
{
    if (nativeWindow)
        windowId_ = nativeWindow->getID();
    qx::MutexLock lock(nativeWindowMutex_);
    nativeWindow_ = std::move(nativeWindow);
}

int InProcessWindowEventHandler::scriptWindowId() const
{
    return windowId_.load();
}

bool InProcessWindowEventHandler::scriptSent()
{
    CEF_REQUIRE_UI_THREAD();
    ScriptDeadlines* scripts = host_ ? host_->scripts() : nullptr;
    if (!scripts)
        return true;
    const std::uint64_t id = closed_ ? 0 : scripts->sent(scriptWindowId());
    if (id == 0) {
        failScript(!closed_ && scripts->pageGone(scriptWindowId()) ? kPageGoneFailure
                                                                   : "The window was closed before the script was run");
        return false;
    }
    scriptIds_.push_back(id);
    return true;
}

void InProcessWindowEventHandler::failScript(const std::string& reason)
{
    CEF_REQUIRE_UI_THREAD();
    scriptsFailed(1, reason);
}

bool InProcessWindowEventHandler::pdfSent()
{
    CEF_REQUIRE_UI_THREAD();
    ScriptDeadlines* pdfs = host_ ? host_->pdfs() : nullptr;
    if (closed_ || (pdfs && pdfs->sent(scriptWindowId()) == 0)) {
        failPdf();
        return false;
    }
    if (!pdfs)
        ++pendingPdfs_;
    return true;
}

void InProcessWindowEventHandler::failPdf()
{
    CEF_REQUIRE_UI_THREAD();
    binding_->deliverAnswer(EventBinding::Answer::pdf, [](auto& h) { h.onPdfPrintFinished(false); });
}

void InProcessWindowEventHandler::scriptsFailed(std::size_t count, const std::string& reason)
{
    for (std::size_t i = 0; i < count; ++i)
        binding_->deliverAnswer(
            EventBinding::Answer::script, [reason](auto& h) { h.onJavaScriptReturn(true, reason); }, reason.size());
}

CefRefPtr<NativeWindow> InProcessWindowEventHandler::nativeWindow() const
{
    qx::MutexLock lock(nativeWindowMutex_);
    return nativeWindow_;
}

template <class Call>
void InProcessWindowEventHandler::toHost(const char* what, Call&& call, std::size_t bytes)
{
    // The call may be held until the host takes a pop-up over: it owns what it needs.
    binding_->deliver(what, std::forward<Call>(call), bytes);
}

void InProcessWindowEventHandler::windowStateEvent(std::string state)
{
    CEF_REQUIRE_UI_THREAD();
    toHost(
        "onWindowPropertyChanged", [state](auto& h) { h.onWindowPropertyChanged("WindowState", state); }, state.size());
}

void InProcessWindowEventHandler::getPositionEvent(int x, int y, int width, int height)
{
    CEF_REQUIRE_UI_THREAD();
    toHost("onPositionReceived", [=](auto& h) { h.onPositionReceived({x, y, width, height}); });
}

void InProcessWindowEventHandler::getOuterPositionEvent(int x, int y, int width, int height)
{
    CEF_REQUIRE_UI_THREAD();
    toHost("onOuterPositionReceived", [=](auto& h) { h.onOuterPositionReceived({x, y, width, height}); });
}

void InProcessWindowEventHandler::windowPositionEvent(int x, int y, int width, int height, bool completed)
{
    CEF_REQUIRE_UI_THREAD();
    toHost("onPositionChanged", [=](auto& h) { h.onPositionChanged(x, y, width, height, completed); });
}

void InProcessWindowEventHandler::windowOuterPositionEvent(int x, int y, int width, int height, bool completed)
{
    CEF_REQUIRE_UI_THREAD();
    toHost("onOuterPositionChanged", [=](auto& h) { h.onOuterPositionChanged(x, y, width, height, completed); });
}

void InProcessWindowEventHandler::windowClosedEvent()
{
    CEF_REQUIRE_UI_THREAD();
    // The native window holds this handler as its notifier: let go of it so
    // that the closed window's objects can be released.
    CefRefPtr<InProcessWindowEventHandler> self(this);
    closed_ = true;
    // Scripts still waiting, deferred or in the page, get their answer now;
    // one the page gives later is dropped.
    if (ScriptDeadlines* scripts = host_ ? host_->scripts() : nullptr) {
        scriptIds_.clear();
        scriptsFailed(scripts->closeWindow(scriptWindowId()), "The window was closed before the script returned");
    }
    // A PDF the engine has not finished is not written; the engine may
    // never say so once the page is gone.
    if (ScriptDeadlines* pdfs = host_ ? host_->pdfs() : nullptr)
        pendingPdfs_ = pdfs->closeWindow(scriptWindowId());
    for (; pendingPdfs_ > 0; --pendingPdfs_)
        failPdf();
    // A pop-up that closes before the host took it over: nobody will replay.
    binding_->dropHeld();
    setNativeWindow(nullptr);
    if (host_)
        host_->windowClosed(*this);
}

void InProcessWindowEventHandler::windowClosingEvent()
{
    CEF_REQUIRE_UI_THREAD();
    toHost("onWindowClosing", [](auto& h) { h.onWindowClosing(); });
}

void InProcessWindowEventHandler::downloadEvent(std::string state, std::string file)
{
    CEF_REQUIRE_UI_THREAD();
    toHost(
        "onDownloadEvent", [state, file](auto& h) { h.onDownloadEvent(state, file); }, state.size() + file.size());
}

void InProcessWindowEventHandler::downloadLocationEvent(std::string path)
{
    CEF_REQUIRE_UI_THREAD();
    toHost(
        "onDownloadEvent", [path](auto& h) { h.onDownloadEvent("downloadLocationUpdated", path); }, path.size());
}

void InProcessWindowEventHandler::loadFinishedEvent(std::string title, std::string url)
{
    CEF_REQUIRE_UI_THREAD();
    toHost("onLoadFinished", [](auto& h) { h.onLoadFinished(); });
}

void InProcessWindowEventHandler::loadStartedEvent()
{
    CEF_REQUIRE_UI_THREAD();
    CefRefPtr<NativeWindow> window = nativeWindow();
    if (!window)
        return;
    // A later page: the scripts the one before had not answered never will.
    ScriptDeadlines* scripts = host_ ? host_->scripts() : nullptr;
    if (scripts && scripts->loadStarted(scriptWindowId()))
        scriptsFailed(scripts->take(scriptWindowId()), "The page navigated away before the script returned");
    window->browserCreated(true);
    window->setPageLoadStarted(true);
    window->applyWindowUpdates();
}

void InProcessWindowEventHandler::renderProcessTerminatedEvent(int status)
{
    CEF_REQUIRE_UI_THREAD();
    // The scripts the ended page process had are never answered.
    if (ScriptDeadlines* scripts = host_ ? host_->scripts() : nullptr) {
        scriptIds_.clear();
        // Until a new page loads, no page runs the window's scripts.
        scripts->pageEnded(scriptWindowId());
        scriptsFailed(scripts->take(scriptWindowId()), "The page's process ended before the script returned");
    }
    toHost("onRenderProcessExit", [](auto& h) { h.onRenderProcessExit(); });
}

void InProcessWindowEventHandler::focusEvent(bool gained)
{
    CEF_REQUIRE_UI_THREAD();
    toHost("onFocusChanged", [=](auto& h) { h.onFocusChanged(gained); });
}

void InProcessWindowEventHandler::jsResultsEvent(bool failed, std::string result)
{
    CEF_REQUIRE_UI_THREAD();
    // The page answers in the order the scripts were sent; an answer whose
    // script was answered already (failed) is dropped, never taken for the
    // next script.
    if (ScriptDeadlines* scripts = host_ ? host_->scripts() : nullptr) {
        const std::uint64_t id = scriptIds_.empty() ? 0 : scriptIds_.front();
        if (!scriptIds_.empty())
            scriptIds_.pop_front();
        if (id == 0 || !scripts->takeAnswer(scriptWindowId(), id)) {
            functions_log::ignored("onJavaScriptReturn", scriptWindowId(),
                                   "the script was answered already; its late answer is dropped");
            return;
        }
    }
    binding_->deliverAnswer(
        EventBinding::Answer::script, [failed, result](auto& h) { h.onJavaScriptReturn(failed, result); },
        result.size());
}

void InProcessWindowEventHandler::titleUpdatedEvent(std::string title)
{
    CEF_REQUIRE_UI_THREAD();
    toHost(
        "onTitleUpdated", [title](auto& h) { h.onTitleUpdated(title); }, title.size());
}

void InProcessWindowEventHandler::screenshotEvent(std::string image, int width, int height)
{
    CEF_REQUIRE_UI_THREAD();
    const std::size_t bytes = image.size();
    toHost(
        "onScreenshot",
        [image = std::move(image), width, height](auto& h) {
            h.onScreenshot(std::vector<std::uint8_t>(image.begin(), image.end()), width, height);
        },
        bytes);
}

void InProcessWindowEventHandler::pdfPrintFinishedEvent(bool success)
{
    CEF_REQUIRE_UI_THREAD();
    // As scripts' answers: counted with a running browser, passed as they
    // come without one. The engine answers a window's PDFs in order: the
    // late answer of one answered already (it expired) is dropped.
    ScriptDeadlines* pdfs = host_ ? host_->pdfs() : nullptr;
    const bool waiting = pdfs ? pdfs->takeAnswer(scriptWindowId(), 0) : pendingPdfs_ > 0;
    if (host_ && !waiting) {
        functions_log::ignored("onPdfPrintFinished", scriptWindowId(), "the PDF was answered already; dropped");
        return;
    }
    if (pendingPdfs_ > 0)
        --pendingPdfs_;
    binding_->deliverAnswer(EventBinding::Answer::pdf, [=](auto& h) { h.onPdfPrintFinished(success); });
}

void InProcessWindowEventHandler::windowCreatedEvent(std::string url, int windowId, int reportingWindowId, bool isPopUp,
                                                     unsigned long windowHandle)
{
    CEF_REQUIRE_UI_THREAD();
    // A pop-up is announced to its opener, which may then take it over by id.
    const std::shared_ptr<EventBinding>& target = opener_ ? opener_ : binding_;
    target->deliver(
        "onWindowCreated",
        [url, windowId, isPopUp, windowHandle](auto& h) { h.onWindowCreated(url, windowId, isPopUp, windowHandle); },
        url.size());
}

void InProcessWindowEventHandler::createPopUpWindowEvent(const CefString& targetUrl, const CefPopupFeatures& features,
                                                         CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                                                         CefBrowserSettings& settings)
{
    CEF_REQUIRE_UI_THREAD();
    // A cleared client tells the library to refuse the pop-up.
    if (host_ && !host_->preparePopUp(*this, targetUrl, features, windowInfo, client))
        client = nullptr;
}

void InProcessWindowEventHandler::zoomLevelEvent(int level)
{
    CEF_REQUIRE_UI_THREAD();
    toHost("onZoomLevelChanged", [=](auto& h) { h.onZoomLevelChanged(level); });
}

void InProcessWindowEventHandler::userActivityEvent()
{
    CEF_REQUIRE_UI_THREAD();
    toHost("onUserActivity", [](auto& h) { h.onUserActivity(); });
}

void InProcessWindowEventHandler::scriptDialogEvent(bool shown)
{
    CEF_REQUIRE_UI_THREAD();
    // A script may wait on the window's user then: its time does not run.
    if (ScriptDeadlines* scripts = host_ ? host_->scripts() : nullptr)
        scripts->pauseWindow(scriptWindowId(), shown);
}

bool InProcessWindowEventHandler::isCertificateAllowed(std::string certificate)
{
    return webwindowManager_inprocess::Instance()->isAllowedCertificate(certificate);
}

std::pair<std::string, std::string> InProcessWindowEventHandler::getProxyCredentials()
{
    return std::pair<std::string, std::string>();
}

void InProcessWindowEventHandler::setTitleOnWindow(std::string pageTitle, std::string hostTitle)
{
    CEF_REQUIRE_UI_THREAD();
    CefRefPtr<NativeWindow> window = nativeWindow();
    if (!window)
        return;
    std::string title = hostTitle.empty() ? pageTitle : hostTitle;
    if (title == "NoTitle")
        title.clear();
    window->setTitlePerPlatform(title);
}

void InProcessWindowEventHandler::OnBrowserCreated(CefRefPtr<CefBrowser> browser)
{
    CEF_REQUIRE_UI_THREAD();
    CefRefPtr<NativeWindow> window = nativeWindow();
    if (!window)
        return;
    window->OnBrowserCreated(browser);
    if (!window->isPopUP())
        return;
    client::MainMessageLoop* loop = client::MainMessageLoop::Get();
    if (!loop)
        return;
    const CefRect rect = window->getPopUpWindowRect();
    const std::string url = window->popUpURL();
    loop->PostClosure(
        base::Closure([window, url, rect] { window->newWindow(url, rect, true, "Standard", "", false); }));
}
