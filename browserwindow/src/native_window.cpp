#include "native_window.h"

#include <thread>
#include <utility>
#include <vector>

#include <Poco/Path.h>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "include/base/cef_bind.h"
#include "include/base/cef_logging.h"
#include "include/cef_process_message.h"
#include "include/cef_request_context.h"
#include "include/cef_request_context_handler.h"
#include "include/cef_engine_layer.h"
#include "include/cef_task.h"
#include "include/cef_values.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "client_handler.h"
#include "client_handler_dialogs.h"
#include "javascript_result_handler.h"
#include "names.h"
#include "native_window_internal.h"
#include "native_window_process_message_handler.h"
#include "stale_folders.h"
#include "window_notifier.h"
#include "window_update_queue.h"

namespace nwl = native_window_logic;
using namespace native_window_detail;

foundation::log::diagnostic_logger g_nativeWindowFunctionsLog(browserwindow_names::kFunctionsChannel);

std::mutex NativeWindow::windowLifetimeMutex_;

namespace {

// The process's window changes wait on timers of the UI thread. Made when
// the library is loaded: the clock starts then.
void startUiTimer(std::chrono::milliseconds delay, window_updates::WindowUpdateQueue::Task fire)
{
    CefPostDelayedTask(TID_UI, base::Closure(std::move(fire)), delay.count());
}

window_updates::WindowUpdateQueue* const g_windowUpdates = new window_updates::WindowUpdateQueue(&startUiTimer);

const char* originName(_windowOrigin origin)
{
    switch (origin) {
        case BottomLeft: return "BottomLeft";
        case TopLeft: return "TopLeft";
        default: return "PlatformDefault";
    }
}

CefRefPtr<CefProcessMessage> rectMessage(const std::string& key, const CefRect& r)
{
    CefRefPtr<CefProcessMessage> message = windowStateMessage(key);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(1, r.x);
    args->SetInt(2, r.y);
    args->SetInt(3, r.width);
    args->SetInt(4, r.height);
    return message;
}

// A private folder for a window's own storage; removed when the process ends.
std::string makePrivateCacheFolder()
{
    // Named after this process, so that a later one can remove it when this
    // one is killed before it cleans up.
    std::string dir = cefclient_utils::makeOwnedFolder(Poco::Path::temp(), "veskar-cache-");
    if (dir.empty()) {
        LOG(WARNING) << "Could not create a private cache folder under " << Poco::Path::temp();
        return dir;
    }
    cefclient_utils::removeWhenThisProcessExits(dir);
    return dir;
}

// A request context with storage of its own under |path| (null when the
// engine makes none).
CefRefPtr<CefRequestContext> makeOwnContext(const std::string& path)
{
    CefRequestContextSettings settings;
    CefString(&settings.cache_path) = path;
    return CefRequestContext::CreateContext(settings, nullptr);
}

void disableSpellChecking(CefRefPtr<CefRequestContext> context)
{
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetBool(false);
    CefString error;
    if (!context->SetPreference("browser.enable_spellchecking", value, error)) {
        LOG(WARNING) << "Disabling spellcheck failed with the error: " << error.ToString();
    }
}

}  // namespace

namespace native_window_detail {

void sendToRenderer(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message)
{
    if (browser && message)
        browser->SendProcessMessage(PID_RENDERER, message);
}

CefRefPtr<CefProcessMessage> windowStateMessage(const std::string& key)
{
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kWindowState);
    message->GetArgumentList()->SetString(0, key);
    return message;
}

void runPageHook(scoped_refptr<ClientHandler> handler, const char* hook, const std::vector<std::string>& args)
{
    javascript_commands::executeJSCommand(handler, javascript_commands::constructJSCommand(hook, args));
}

}  // namespace native_window_detail

// ---------------------------------------------------------------------------
// Reference counting.

void NativeWindow::AddRef() const
{
    refCount_.AddRef();
}

bool NativeWindow::Release() const
{
    if (refCount_.Release()) {
        // The window holds its toolkit window, its browser and its request
        // context, and closed ones are no different: a window whose last
        // reference goes elsewhere (the host's pipe reader, a timer) is
        // destroyed on the UI thread.
        CefDeleteOnUIThread::Destruct(this);
        return true;
    }
    return false;
}

bool NativeWindow::HasOneRef() const
{
    return refCount_.HasOneRef();
}

bool NativeWindow::HasAtLeastOneRef() const
{
    return refCount_.HasAtLeastOneRef();
}

// ---------------------------------------------------------------------------
// Construction and wiring.

NativeWindow::NativeWindow(int id, scoped_refptr<window_notifier::IVeskarWindowInterface> notifier,
                           const std::string& exchangeURI, int parentId)
    : parentId_(parentId), notifier_(notifier), id_(id)
{
    handler_ = new ClientHandler(notifier);
    handler_->AddRef();
    handler_->setWindowId(id);
    handler_->setExchangeURI(exchangeURI);
    CreateProcessMessageDelegates();
}

NativeWindow::~NativeWindow()
{
    CEF_REQUIRE_UI_THREAD();
    if (handler_) {
        ClientHandler* handler = handler_;
        handler_ = nullptr;
        handler->Release();
    }
}

void NativeWindow::CreateProcessMessageDelegates()
{
    if (!handler_)
        return;
    handler_->RegisterProcessMessageDelegates(new native_window::NativeWindowProcessMessageDelegate(this));
    handler_->RegisterProcessMessageDelegates(new message_handlers::JavaScriptResultHandler(this));
}

void NativeWindow::releaseAfterClose()
{
    CEF_REQUIRE_UI_THREAD();
    // The client handler keeps the delegates, which keep this window; dropping
    // the handler (and the browser, which holds the handler as its client) ends
    // the cycle once the engine lets the closed browser go.
    released_ = true;
    browser_ = nullptr;
    if (handler_) {
        ClientHandler* handler = handler_;
        handler_ = nullptr;
        handler->Release();
    }
}

void NativeWindow::newWindow(std::string url, CefRect rect, bool visible, std::string windowType, std::string cachePath,
                             bool zoomEnabled)
{
    // The engine starts the browser's processes while the window waits its
    // turn, one task later: a close the host asked for right away comes
    // first, and a window closed before its creation starts nothing.
    if (!popUp_ && !creationWaits_ && !released_ && CefCurrentlyOn(TID_UI)) {
        creationWaits_ = true;
        CefPostTask(TID_UI, base::Bind(&NativeWindow::prepareBrowser, this, cachePath, zoomEnabled));
    }
    if (waitsForTurn(&NativeWindow::newWindow, url, rect, visible, windowType, cachePath, zoomEnabled) ||
        !spacedTurn(false, nullptr, &NativeWindow::newWindow, url, rect, visible, windowType, cachePath, zoomEnabled))
        return;
    creationWaits_ = false;
    // Only the creation's turn is a page's (a pop-up's): what the creation
    // itself changes is not.
    const std::string pageCommand = std::exchange(pageCommand_, std::string());
    const std::string replaces = std::exchange(pageCommandReplaces_, std::string());
    newWindowPerPlatform(url, rect, visible, windowType, cachePath, zoomEnabled);
    setPageCommand(pageCommand, replaces);
    windowUpdatePerformed();
}

void NativeWindow::prepareBrowser(std::string cachePath, bool zoomEnabled)
{
    if (creationWaits_ && !closeRequested_ && !released_)
        requestContextFor(cachePath, zoomEnabled);
}

bool NativeWindow::closeBeforeCreation()
{
    if (!creationWaits_ || popUp_ || closeRequested_ || released_ || !CefCurrentlyOn(TID_UI))
        return false;
    creationWaits_ = false;
    closeRequested_ = true;
    scoped_refptr<NativeWindow> keep(this);
    // What the host hears of its window closed before its page started: its
    // creation, then its close (scripts still waiting get their answer).
    sendWindowCreatedMessage(0);
    if (notifier_)
        notifier_->windowClosedEvent();
    if (handler_)
        handler_->ReleaseWindowReferences();
    // Processes the engine started for it ahead go now, not with the
    // window object, which the host may keep.
    requestContext_ = nullptr;
    releaseAfterClose();
    return true;
}

void NativeWindow::createBrowserWindow(CefWindowInfo& windowInfo, std::string cachePath)
{
    CEF_REQUIRE_UI_THREAD();
    if (!handler_)
        return;
    CefBrowserSettings browserSettings;
    CefRefPtr<CefRequestContext> context = requestContextFor(cachePath, zoomEnabled_);
    // A URL the engine would not start fails once the browser exists.
    createdWithoutURL_ = url_.empty() || (!popUp_ && nwl::unloadableURL(url_) != nwl::UnloadableURL::none);
    if (!popUp_)
        handler_->trustHostURL(url_);
    handler_->allowInternalLoad(url_);
    CefBrowserHost::CreateBrowser(windowInfo, handler_, createdWithoutURL_ ? std::string() : url_, browserSettings,
                                  context);
}

CefRefPtr<CefRequestContext> NativeWindow::requestContextFor(const std::string& cachePath, bool zoomEnabled)
{
    CEF_REQUIRE_UI_THREAD();
    if (requestContext_)
        return requestContext_;
    CefRefPtr<CefRequestContext> context;
    if (zoomEnabled || !cachePath.empty()) {
        if (zoomEnabled && cacheDirectory_.empty())
            cacheDirectory_ = makePrivateCacheFolder();
        context = makeOwnContext(zoomEnabled ? cacheDirectory_ : cachePath);
    }
    if (!context)
        context = CefRequestContext::GetGlobalContext();
    if (context)
        disableSpellChecking(context);
    CefEnginePrepareBrowser(context);
    requestContext_ = context;
    return context;
}

void NativeWindow::setPoUpData(std::string url, CefRect rect, int openerId)
{
    popUp_ = true;
    popUpURL_ = url;
    popUpRect_ = rect;
    parentId_ = openerId;
}

void NativeWindow::OnBrowserCreated(scoped_refptr<CefBrowser> browser)
{
    CEF_REQUIRE_UI_THREAD();
    browser_ = browser;
    if (browser_)
        browserArrived();
    if (browser_ && hasPendingUpdate("close"))
        closeWhenBrowserExists();
    else if (browser_ && !popUp_ && (createdWithoutURL_ || hasPendingUpdate("SetURL")))
        loadURLGivenLate(browser_);
}

void NativeWindow::loadURLGivenLate(CefRefPtr<CefBrowser> browser)
{
    CEF_REQUIRE_UI_THREAD();
    // Nothing loads by itself, so commands remembered for the first load
    // would wait for ever; a URL the host set meanwhile replaces the start
    // URL's load, whose server may never answer.
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame && !failUnloadableURL(browser, url_)) {
        removeFirstUpdate("SetURL");
        handler_->trustHostURL(url_);
        handler_->allowInternalLoad(url_);
        frame->LoadURL(url_);
    } else if (!frame) {
        failUnloadableURL(browser, std::string());
    }
}

bool NativeWindow::failUnloadableURL(CefRefPtr<CefBrowser> browser, const std::string& url)
{
    CEF_REQUIRE_UI_THREAD();
    const nwl::UnloadableURL kind = nwl::unloadableURL(url);
    if (!url.empty() && kind == nwl::UnloadableURL::none)
        return false;
    // The engine starts no load for these: without the error page the window
    // would wait for a first page for ever.
    LOG(WARNING) << "Window " << id_ << " was given " << nwl::unloadableURLWhy(url) << "; showing the error page";
    const cef_errorcode_t code = kind == nwl::UnloadableURL::script ? ERR_DISALLOWED_URL_SCHEME : ERR_INVALID_URL;
    const char* name = kind == nwl::UnloadableURL::script ? "ERR_DISALLOWED_URL_SCHEME" : "ERR_INVALID_URL";
    if (handler_ && browser)
        handler_->OnLoadError(browser, browser->GetMainFrame(), code, name, url);
    return true;
}

void NativeWindow::closeWhenBrowserExists()
{
    // The notifier is called under the client handler's lock; the close (which
    // destroys the toolkit window) runs after it.
    CefPostTask(TID_UI, base::Bind(
                            [](NativeWindow* self) {
                                if (self->closeRequested_ || self->isReleased())
                                    return;
                                self->removeFirstUpdate("close");
                                self->requestClose();
                            },
                            this));
}

void NativeWindow::setVeskarProcessID(unsigned long pid)
{
    NW_TRACE();
    veskarProcessId_ = pid;
}

scoped_refptr<ClientHandler> NativeWindow::getHandler() const
{
    return scoped_refptr<ClientHandler>(handler_);
}

scoped_refptr<window_notifier::IVeskarWindowInterface> NativeWindow::getEventNotifier() const
{
    return notifier_;
}

std::string NativeWindow::getURL() const
{
    NW_TRACE();
    return url_;
}

// ---------------------------------------------------------------------------
// Page-load progress and replay.

void NativeWindow::setPageLoadStarted(bool started)
{
    NW_TRACE();
    pageLoadStarted_ = started;
}

bool NativeWindow::isPageLoadStarted() const
{
    NW_TRACE();
    return pageLoadStarted_;
}

void NativeWindow::deferUpdate(const std::string& word, const std::string& value)
{
    windowUpdates_.push(word, value);
}

void NativeWindow::removeFirstUpdate(const std::string& word)
{
    windowUpdates_.removeFirst(word);
}

bool NativeWindow::hasPendingUpdate(const std::string& word) const
{
    return windowUpdates_.contains(word);
}

std::deque<std::string> NativeWindow::pendingWindowUpdates() const
{
    return windowUpdates_.words();
}

void NativeWindow::applyWindowUpdates()
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    scoped_refptr<NativeWindow> keepAlive(this);
    // The remembered calls had their turn when they were made: they go before
    // calls of this window that wait for theirs now (a position set before a
    // minimize must not land after it and undo it).
    g_windowUpdates->runAhead([this] { replayWindowUpdates(); });
}

void NativeWindow::replayWindowUpdates()
{
    windowUpdates_.replay([this](const nwl::Update& u) -> bool {
        const std::string& w = u.word;
        if (w == "SetURL") {
            setURL(url_);
        } else if (w == "SetPosition") {
            setPosition(pendingPosition_);
        } else if (w == "setDeactivateCurrentWindow") {
            disableWindow(true);
        } else if (w == "setActivateCurrentWindow") {
            disableWindow(false);
        } else if (w == "minimize") {
            minimize();
        } else if (w == "maximize") {
            maximize();
        } else if (w == "SetTitle") {
            setTitle(pendingTitle_);
        } else if (w == "show") {
            setVisible(true);
        } else if (w == "hide") {
            setVisible(false);
        } else if (w == "close") {
            closeBrowser();
            return false;
        } else if (w == "JavaScript") {
            executeJS(u.value);
        } else if (w == "setAlwaysOnTop") {
            setWindowOnTop(pendingOnTop_);
        } else if (w == "bringToFront") {
            bringToFront();
        } else if (w == "fullscreen") {
            fullscreen();
        } else if (w == "restore") {
            restore();
        } else if (w == "SetResizable") {
            setResizable(pendingResizable_);
        } else if (w == "SetIcon") {
            setIcon(pendingIcon_);
        } else if (w == "getScreenshot") {
            getScreenshot();
        } else if (w == "SetMaxSize") {
            setMaxSize(pendingMaxSize_);
        } else if (w == "SetZoomLevel") {
            setZoomLevel(zoomPercent_);
        } else if (w == "PrintToPDF") {
            printToPDF(u.value);
        } else if (w == "SetMinSize") {
            setMinSize(pendingMinSize_);
        } else if (w == "setActivateAllWindows") {
            handleAllWindowsActivated(pendingAllWindowsActivated_);
        } else if (w == "setWindowAsModal") {
            handleWindowModal(pendingWindowModal_);
        }
        return true;
    });
    windowSetToBeMaximized(false);
}

void NativeWindow::updateWindowStateOnClient() const
{
    CEF_REQUIRE_UI_THREAD();
    NW_TRACE();
    if (!browser_)
        return;
    LOG(INFO) << "Sending zoom information";
    {
        CefRefPtr<CefProcessMessage> m = windowStateMessage(window_state_keys::kZoomEnabled);
        m->GetArgumentList()->SetBool(1, zoomEnabled_);
        sendToRenderer(browser_, m);
    }
    LOG(INFO) << "Sending origin information";
    {
        CefRefPtr<CefProcessMessage> m = windowStateMessage(window_state_keys::kOriginInformation);
        m->GetArgumentList()->SetString(1, originName(origin_));
        sendToRenderer(browser_, m);
    }
    CefRefPtr<CefProcessMessage> position = rectMessage(window_state_keys::kPositionChange, currentRect(false));
    CefRefPtr<CefProcessMessage> outerPosition =
        rectMessage(window_state_keys::kOuterPositionChange, currentRect(true));
    sendToRenderer(browser_, position);
    sendToRenderer(browser_, outerPosition);
}

// ---------------------------------------------------------------------------
// Update spacing.

void NativeWindow::windowUpdatePerformed()
{
    g_windowUpdates->stamp();
}

void NativeWindow::sleepForWindowUpdate(bool stamp)
{
    // Threads that wait here are served one after another.
    static std::mutex sleepers;
    std::lock_guard<std::mutex> lock(sleepers);
    auto left = window_updates::WindowUpdateQueue::kSpacing - (g_windowUpdates->now() - g_windowUpdates->lastUpdate());
    if (left > std::chrono::steady_clock::duration::zero())
        std::this_thread::sleep_for(left);
    if (stamp)
        g_windowUpdates->stamp();
}

std::chrono::steady_clock::time_point NativeWindow::lastWindowUpdate()
{
    return g_windowUpdates->lastUpdate();
}

std::size_t NativeWindow::waitingWindowUpdates()
{
    return g_windowUpdates->size();
}

std::size_t NativeWindow::waitingPageRequests()
{
    return g_windowUpdates->pageEntries();
}

void NativeWindow::setWindowUpdateClock(std::function<void(std::chrono::milliseconds, std::function<void()>)> timer,
                                        std::function<std::chrono::steady_clock::time_point()> now)
{
    if (!timer)
        timer = &startUiTimer;
    if (!now)
        now = &std::chrono::steady_clock::now;
    g_windowUpdates->setClock(std::move(timer), std::move(now));
}

std::chrono::steady_clock::time_point NativeWindow::windowUpdateClock()
{
    return g_windowUpdates->now();
}

bool NativeWindow::admitWindowChange(bool stamp, std::function<void()> retry, std::function<bool()> noOp)
{
    // A closed window has nothing left to change. Asked again at the change's
    // turn, so a change that turns out to change nothing never comes back.
    auto unchanged = [this, noOp] { return released_ || (noOp && noOp()); };
    if (unchanged())
        return false;
    if (!CefCurrentlyOn(TID_UI)) {
        // The queue belongs to the UI thread; another caller serves no window
        // and may wait in place.
        sleepForWindowUpdate(stamp);
        return true;
    }
    return g_windowUpdates->admit(this, stamp, std::move(retry), unchanged, {pageCommand_, pageCommandReplaces_});
}

bool NativeWindow::waitsBehindWindowChange(std::function<void()> retry)
{
    if (!CefCurrentlyOn(TID_UI))
        return false;
    return g_windowUpdates->queueBehind(this, std::move(retry), {pageCommand_, pageCommandReplaces_});
}

bool NativeWindow::waitsAsStep(int step, std::function<void(int)> apply)
{
    if (!CefCurrentlyOn(TID_UI))
        return false;
    return g_windowUpdates->queueStepBehind(this, step, std::move(apply), {pageCommand_, pageCommandReplaces_});
}

// ---------------------------------------------------------------------------
// Closing.

void NativeWindow::closeBrowser()
{
    if (closeBeforeCreation())
        return;
    // A close never waits behind changes the page asked for (it drops them);
    // it keeps its place behind the host's own.
    if (CefCurrentlyOn(TID_UI) && g_windowUpdates->closeBehindHostCalls(this, bindCall(&NativeWindow::closeBrowser)))
        return;
    NW_TRACE();
    // The window's open dialogs end first: a running file chooser would hold
    // the UI thread in its nested loop.
    if (handler_) {
        if (auto* dialogs = dynamic_cast<client::ClientDialogHandlerGtk*>(handler_->dialogHandler().get()))
            dialogs->CancelOpenDialogs();
    }
    if (!pageLoadStarted_) {
        deferUpdate("close");
        // A browser that exists but has not started a page closes now; one that
        // does not exist yet closes as soon as it does.
        if (browser_ || (handler_ && handler_->mainBrowser()))
            closeWhenBrowserExists();
        return;
    }
    requestClose();
}

void NativeWindow::requestClose()
{
    std::lock_guard<std::mutex> lock(windowLifetimeMutex_);
    if (closeRequested_) {
        LOG(INFO) << "Attempt to close already closed browser";
        return;
    }
    closeRequested_ = true;
    if (handler_) {
        handler_->setCoustomJsClose(false);
        handler_->setForcingClose(true);
    }
    sendCloseRequest();
}
