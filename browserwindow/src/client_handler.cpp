#include "client_handler.h"

#include <cctype>
#include <chrono>

#include "app_settings.h"
#include "client_app_schemes.h"
#include "client_handler_dialogs.h"
#include "include/base/cef_bind.h"
#include "include/base/cef_logging.h"
#include "include/cef_engine_layer.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "main_message_loop.h"
#include "names.h"
#include "native_window_process_message_handler.h"

int ClientHandler::browserCount_ = 0;

ClientHandler::ClientHandler(scoped_refptr<window_notifier::IVeskarWindowInterface> notifier) : notifier_(notifier)
{
    init();
}

ClientHandler::~ClientHandler()
{
    // A pop-up whose browser never came gives its place back.
    releasePopUpSlot();
}

void ClientHandler::init()
{
    CefRefPtr<client::ClientDialogHandlerGtk> dialogs = new client::ClientDialogHandlerGtk(this);
    dialogHandler_ = dialogs.get();
    jsDialogHandler_ = dialogs.get();

    CefRefPtr<CefCommandLine> commandLine = AppGetCommandLine();
    if (commandLine && commandLine->HasSwitch("mouse-cursor-change-disabled"))
        mouseCursorChangeDisabled_ = true;
}

bool ClientHandler::isMainBrowser(CefRefPtr<CefBrowser> browser) const
{
    return browser && mainBrowserId_ != 0 && browser->GetIdentifier() == mainBrowserId_;
}

CefRefPtr<CefDialogHandler> ClientHandler::GetDialogHandler()
{
    return dialogHandler_;
}

CefRefPtr<CefJSDialogHandler> ClientHandler::GetJSDialogHandler()
{
    return jsDialogHandler_;
}

void ClientHandler::RegisterProcessMessageDelegates(scoped_refptr<CEFProcessMessageDelegate> delegate)
{
    if (!delegate || referencesReleased_)
        return;  // A closed window takes no new delegates: they would never go.
    processMessageDelegates_.insert(delegate);
}

void ClientHandler::reportUserActivity()
{
    // The page may report as often as it likes; the host hears of it once an
    // interval. A report inside the interval is not lost: the reports until
    // its end make one event then.
    const auto now = std::chrono::steady_clock::now();
    if (!userActivityReported_ || now - lastUserActivity_ >= kUserActivityInterval) {
        userActivityReported_ = true;
        lastUserActivity_ = now;
        notifier_->userActivityEvent();
        return;
    }
    if (userActivityDeferred_)
        return;
    userActivityDeferred_ = true;
    const auto left = lastUserActivity_ + kUserActivityInterval - now;
    const int64 delayMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    CefRefPtr<ClientHandler> self(this);
    CefPostDelayedTask(TID_UI, base::Closure([self] {
                           self->userActivityDeferred_ = false;
                           // A closed window tells the host nothing more.
                           if (self->referencesReleased_)
                               return;
                           self->userActivityReported_ = true;
                           self->lastUserActivity_ = std::chrono::steady_clock::now();
                           self->notifier_->userActivityEvent();
                       }),
                       delayMs);
}

void ClientHandler::OnUserInput(CefRefPtr<CefBrowser> browser)
{
    if (!referencesReleased_)
        reportUserActivity();
}

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                             CefRefPtr<CefProcessMessage> message)
{
    if (!message)
        return false;
    if (messageRouter_ && messageRouter_->OnProcessMessageReceived(browser, source, message))
        return true;

    const std::string name = message->GetName().ToString();
    if (name == process_messages::kFocusedNodeChanged)
        return true;
    if (name == process_messages::kHostScriptRuns) {
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        const int id = browser ? browser->GetIdentifier() : 0;
        if (args->GetSize() > 0 && args->GetType(0) == VTYPE_BOOL && args->GetBool(0))
            hostScriptBrowsers_.insert(id);
        else
            hostScriptBrowsers_.erase(id);
        return true;
    }
    if (process_messages::CarriesAskingOrigin(name)) {
        // The renderer added the asking document's origin last; the window's
        // delegates get the page's own arguments.
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        const size_t size = args->GetSize();
        const std::string origin =
            size > 0 && args->GetType(size - 1) == VTYPE_STRING ? args->GetString(size - 1).ToString() : std::string();
        if (!isTrustedOrigin(origin)) {
            LOG(WARNING) << "Refused the page command \"" << name << "\" of a page of another origin than the window's";
            warnInPage(browser, "cefclient.sendMessage(\"" + name +
                                    "\") is only available to pages of the trusted origin of this window (the "
                                    "origin of the URL the host gave it).");
            return true;
        }
        CefRefPtr<CefProcessMessage> own = CefProcessMessage::Create(name);
        for (size_t i = 0; i + 1 < size; ++i)
            own->GetArgumentList()->SetValue(i, args->GetValue(i));
        message = own;
    }
    if (name == "reportUserActivity") {
        reportUserActivity();
        return true;
    }

    // A delegate may unregister things while it runs; walk a copy.
    const auto delegates = processMessageDelegates_;
    for (const auto& delegate : delegates) {
        if (delegate->OnProcessMessageReceived(this, browser, source, message))
            return true;
    }
    // Clearing a file-dialog preset is only looked at, never taken.
    if (name != process_messages::kClearFileDialogState)
        LOG(WARNING) << "No handler for the page message \"" << name << "\"";
    return false;
}

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                                  const CefString& targetFrameName,
                                  CefLifeSpanHandler::WindowOpenDisposition disposition, bool userGesture,
                                  const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                  CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* noJavascriptAccess)
{
    // Decided again with what the engine said when the page asked (the
    // budget may have filled meanwhile). A browser of no engine (a double)
    // asks as its top document.
    CefEnginePopupRequest request;
    if (!CefEngineDecidingPopup(browser, &request)) {
        request.target_url = targetUrl.ToString();
        request.attributed = true;
        request.from_top = true;
        request.origin = topDocumentTrustOrigin(browser);
        request.user_gesture = userGesture;
    }
    // The pop-ups that were undecided when it asked are counted by now.
    request.undecided = 0;
    const std::string refusal = popUpRefusal(browser, request);
    if (!refusal.empty()) {
        LOG(WARNING) << refusal;
        return true;
    }
    // A pop-up that nobody prepared a window for would have no owner: refuse it.
    if (!CreatePopupWindow(browser, targetUrl, features, windowInfo, client, settings))
        return true;
    auto* popupHandler = dynamic_cast<ClientHandler*>(client.get());
    if (popupHandler && popupHandler != this) {
        // The pop-up's pages are judged as the window's are, by their own
        // origin against the application's; its own pop-ups count here too.
        popupHandler->adoptAsPopUp(trustedOrigin_, popUpsOpen_);
    } else {
        // Its browser comes to this handler (OnAfterCreated).
        ++popUpsOpen_->count;
        ++sharedPopUpsComing_;
    }
    return false;
}

bool ClientHandler::RefusesPopup(CefRefPtr<CefBrowser> browser, const CefEnginePopupRequest& request)
{
    const std::string refusal = popUpRefusal(browser, request);
    if (refusal.empty())
        return false;
    LOG(WARNING) << refusal;
    return true;
}

std::string ClientHandler::popUpRefusal(CefRefPtr<CefBrowser> browser, const CefEnginePopupRequest& request)
{
    CefRefPtr<CefCommandLine> commandLine = AppGetCommandLine();
    if (!commandLine || !commandLine->HasSwitch("from-webwindow"))
        popupsEnabled_ = true;  // Stand-alone mode allows every pop-up.
    if (!popupsEnabled_)
        return "Refused a pop-up: the host has not enabled pop-ups in this window";
    // The host's own script (executeJS) opens what it likes from the top
    // document; a frame's handler that its script sets off asks as itself.
    const bool hostAsks =
        request.attributed && request.from_top && browser && hostScriptBrowsers_.count(browser->GetIdentifier()) > 0;
    if (!request.attributed && request.referrer.empty())
        return "Refused a pop-up that the engine names no asking document for (a link or form outside the page's "
               "documents, or a page that sends no referrer, say)";
    if (!request.user_gesture && !hostAsks) {
        // An opaque origin is the trusted "null" only where the top is the
        // host's opaque page and the asker reaches it. Without a document's
        // report the referrer names the asker (and no press).
        std::string origin = request.attributed ? request.origin : OriginOfURL(request.referrer);
        if (origin == "null" && topDocumentTrustOrigin(browser) != "null")
            origin = "null (opaque)";
        if (!client_handler_detail::PopUpWithoutGestureAllowed(trustedOrigin_, origin, request.target_url))
            return "Refused a pop-up without a press of the asking document's own: that document is not of the "
                   "window's trusted origin, or the pop-up's address is of another origin";
    }
    if (popUpsOpen_->count + request.undecided >= kMaxOpenPopUps)
        return "Refused a pop-up: the window's pages have " + std::to_string(kMaxOpenPopUps) + " pop-ups open";
    return std::string();
}

std::string ClientHandler::topDocumentTrustOrigin(CefRefPtr<CefBrowser> browser) const
{
    CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
    std::string origin = CefEngineTopDocumentOrigin(browser);
    if (origin.empty())  // a double of the engine's browser: its address says
        origin = main ? OriginOfURL(main->GetURL().ToString()) : std::string("null");
    if (origin != "null")
        return origin;
    // An opaque top is the host's "null" only at the data: address the host
    // gave (pages cannot take the top to one) and at about:blank when the
    // host's load made it; a sandboxed page is its own.
    std::string scheme = main ? main->GetURL().ToString().substr(0, 5) : std::string();
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "data:" || isHostBlankTop(browser) ? origin : std::string("null (sandboxed)");
}

bool ClientHandler::isHostBlankTop(CefRefPtr<CefBrowser> browser) const
{
    CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
    return main && main->GetURL().ToString() == "about:blank" && CefEngineTopIsAddressLoad(browser);
}

bool ClientHandler::isTrustedOrigin(const std::string& origin) const
{
    return !trustedOrigin_.empty() && origin == trustedOrigin_;
}

void ClientHandler::adoptAsPopUp(const std::string& trustedOrigin, std::shared_ptr<PopUpCount> count)
{
    trustedOrigin_ = trustedOrigin;
    popUpsOpen_ = std::move(count);
    ++popUpsOpen_->count;
    holdsPopUpSlot_ = true;
}

void ClientHandler::releasePopUpSlot()
{
    if (!holdsPopUpSlot_)
        return;
    holdsPopUpSlot_ = false;
    --popUpsOpen_->count;
}

void ClientHandler::warnInPage(CefRefPtr<CefBrowser> browser, const std::string& text)
{
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    if (frame)
        frame->ExecuteJavaScript("console.warn('" + text + "');", frame->GetURL(), 0);
}

bool ClientHandler::CreatePopupWindow(scoped_refptr<CefBrowser> browser, const CefString& targetUrl,
                                      const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                      CefRefPtr<CefClient>& client, CefBrowserSettings& settings)
{
    // The page asked for this geometry: it is limited like the page's own
    // window commands before anyone sees it.
    CefPopupFeatures limited = features;
    const CefRect rect = native_window::NativeWindowProcessMessageDelegate::limitPageRect(
        CefRect(features.x, features.y, features.width, features.height));
    limited.x = rect.x;
    limited.y = rect.y;
    limited.width = rect.width;
    limited.height = rect.height;
    notifier_->createPopUpWindowEvent(targetUrl, limited, windowInfo, client, settings);
    // A host side that could not make a window for the pop-up clears the client.
    return client != nullptr;
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser)
{
    if (!browser)
        return;
    if (!messageRouter_) {
        CefMessageRouterConfig config;
        messageRouter_ = CefMessageRouterBrowserSide::Create(config);
        CreateMessageHandlers(messageHandlers_);
        for (auto* handler : messageHandlers_)
            messageRouter_->AddHandler(handler, false);
    }

    if (mouseCursorChangeDisabled_)
        browser->GetHost()->SetMouseCursorChangeDisabled(true);

    sendTrustedOrigin(browser);

    qx::MutexLock lock(lock_);
    if (!mainBrowser_ && mainBrowserId_ == 0) {
        // The handler's first browser is the window's browser, whatever its kind.
        mainBrowser_ = browser;
        mainBrowserId_ = browser->GetIdentifier();
        ++browserCount_;
        NotifyBrowserCreated(browser);
    } else if (browser->IsPopup()) {
        popupBrowsers_.push_back(browser);
        // A pop-up of this window's pages that kept the opener's client.
        if (sharedPopUpsComing_ > 0 && sharedPopUps_.insert(browser->GetIdentifier()).second)
            --sharedPopUpsComing_;
    }
    // Any later browser (developer tools, pop-ups using this client) is not
    // the window's browser: the window is not told about it, so it can never
    // replace the main browser, not even after the main browser has closed.
}

void ClientHandler::NotifyBrowserCreated(scoped_refptr<CefBrowser> browser)
{
    client::MainMessageLoop* loop = client::MainMessageLoop::Get();
    if (!loop || loop->RunsTasksOnCurrentThread()) {
        notifier_->OnBrowserCreated(browser);
        return;
    }
    CefRefPtr<ClientHandler> self(this);
    loop->PostClosure([self, browser]() { self->NotifyBrowserCreated(browser); });
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser)
{
    if (isMainBrowser(browser))
        isClosing_ = true;
    return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser)
{
    // The notifier may drop the last outside reference to this handler.
    CefRefPtr<ClientHandler> self(this);
    if (!browser)
        return;
    if (messageRouter_)
        messageRouter_->OnBeforeClose(browser);
    hostScriptBrowsers_.erase(browser->GetIdentifier());
    renderersReady_.erase(browser->GetIdentifier());

    if (isMainBrowser(browser)) {
        releasePopUpSlot();
        if (mainBrowser_) {
            mainBrowser_ = nullptr;
            --browserCount_;
            notifier_->windowClosedEvent();
            ReleaseWindowReferences();
        }
        return;
    }
    if (browser->IsPopup()) {
        if (sharedPopUps_.erase(browser->GetIdentifier()) > 0)
            --popUpsOpen_->count;
        for (auto it = popupBrowsers_.begin(); it != popupBrowsers_.end(); ++it) {
            if ((*it)->IsSame(browser)) {
                popupBrowsers_.erase(it);
                break;
            }
        }
    }
}

void ClientHandler::ReleaseWindowReferences()
{
    referencesReleased_ = true;
    // Move everything out first: releasing a delegate may release the window,
    // which may release this handler's last outside reference.
    std::set<CefRefPtr<CEFProcessMessageDelegate>> delegates;
    delegates.swap(processMessageDelegates_);
    CefRefPtr<CefDialogHandler> dialogs;
    dialogs.swap(dialogHandler_);
    CefRefPtr<CefJSDialogHandler> jsDialogs;
    jsDialogs.swap(jsDialogHandler_);
    CefRefPtr<CefMessageRouterBrowserSide> router;
    router.swap(messageRouter_);
    if (router) {
        for (auto* handler : messageHandlers_)
            router->RemoveHandler(handler);
    }
    messageHandlers_.clear();
}

void ClientHandler::ShowDevTools(scoped_refptr<CefBrowser> browser, const CefPoint& inspectAt)
{
    if (!browser)
        return;
    CefWindowInfo windowInfo;
    CefBrowserSettings settings;
    browser->GetHost()->ShowDevTools(windowInfo, this, settings, inspectAt);
}

void ClientHandler::CloseDevTools(scoped_refptr<CefBrowser> browser)
{
    if (browser)
        browser->GetHost()->CloseDevTools();
}

void ClientHandler::SetMainWindowHandle(unsigned long handle)
{
    qx::MutexLock lock(lock_);
    mainWindowHandle_ = handle;
    if (auto* dialogs = dynamic_cast<client::ClientDialogHandlerGtk*>(dialogHandler_.get()))
        dialogs->SetParentWidget(handle);
}

void ClientHandler::setForcingClose(bool forcing)
{
    qx::MutexLock lock(closeFlagsMutex_);
    forcingClose_ = forcing;
}

bool ClientHandler::getForcingClose() const
{
    qx::MutexLock lock(closeFlagsMutex_);
    return forcingClose_;
}

void ClientHandler::setCoustomJsClose(bool custom)
{
    qx::MutexLock lock(closeFlagsMutex_);
    customJsClose_ = custom;
}

bool ClientHandler::getCustomJsClose() const
{
    qx::MutexLock lock(closeFlagsMutex_);
    return customJsClose_;
}

void ClientHandler::CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {}

namespace client_handler_detail {

bool PopUpWithoutGestureAllowed(const std::string& trustedOrigin, const std::string& askingOrigin,
                                const std::string& targetUrl)
{
    if (trustedOrigin.empty() || askingOrigin != trustedOrigin)
        return false;
    if (targetUrl.empty() || targetUrl == "about:blank")
        return true;
    // A window given a data: address writes its pop-ups as data: too.
    if (trustedOrigin == "null")
        return targetUrl.compare(0, 5, "data:") == 0;
    const std::string origin = OriginOfURL(targetUrl);
    return origin != "null" && origin == trustedOrigin;
}

}  // namespace client_handler_detail
