#include "client_handler.h"

#include <chrono>

#include "app_settings.h"
#include "client_app_schemes.h"
#include "client_handler_dialogs.h"
#include "include/base/cef_bind.h"
#include "include/base/cef_logging.h"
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

ClientHandler::~ClientHandler() {}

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
    if (name == process_messages::kVeskarLinkFollowed) {
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (browser && args->GetSize() > 0 && args->GetType(0) == VTYPE_STRING)
            VeskarSchemeHandler::LinkFollowed(browser->GetIdentifier(), args->GetString(0).ToString());
        return true;
    }
    if (name == process_messages::kPageOpensPopUp) {
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        auto text = [&args](size_t index) {
            return args->GetSize() > index && args->GetType(index) == VTYPE_STRING ? args->GetString(index).ToString()
                                                                                   : std::string();
        };
        const bool opening = args->GetSize() > 0 && args->GetType(0) == VTYPE_BOOL && args->GetBool(0);
        const int id = browser ? browser->GetIdentifier() : 0;
        if (args->GetSize() > 3) {
            // A click or submit: it ends the last one's report.
            if (text(3).empty())
                popUpLinks_.erase(id);
            else
                popUpLinks_[id] = PopUpLink{text(1), text(2), text(3)};
        } else if (opening) {
            // A call inside another one (an event handler that the first
            // call's pop-up set off); the renderer ends each one it starts.
            popUpCalls_[id].push_back(text(1));
        } else {
            auto calls = popUpCalls_.find(id);
            if (calls != popUpCalls_.end()) {
                if (!calls->second.empty())
                    calls->second.pop_back();
                if (calls->second.empty())
                    popUpCalls_.erase(calls);
            }
        }
        return true;
    }
    if (trustedOrigin_.empty() && isPopUpHandler_ && !process_messages::IsReservedName(name)) {
        // A pop-up that a page of another origin opened: its pages drive no window.
        LOG(WARNING) << "Refused the page command \"" << name.substr(0, 100)
                     << "\" of a pop-up that a page of another origin opened";
        return true;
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
    CefRefPtr<CefCommandLine> commandLine = AppGetCommandLine();
    if (!commandLine || !commandLine->HasSwitch("from-webwindow"))
        popupsEnabled_ = true;  // Stand-alone mode allows every pop-up.
    // The opener is the document whose window.open call runs (the engine
    // tells this handler about the pop-up before anything the page said
    // after asking for it), else the link or form last reported when the
    // pop-up is of its address and name. Each report serves one pop-up.
    // Only an opener of the trusted origin opens one without a gesture.
    const bool trustedOpener =
        TakePopUpOpener(browser, targetUrl, targetFrameName) == trustedOrigin_ && !trustedOrigin_.empty();
    if (!popupsEnabled_)
        return true;
    if (!trustedOpener && !userGesture) {
        LOG(WARNING) << "Refused a pop-up without a user gesture from a page of another origin than the window's";
        return true;
    }
    // A pop-up that nobody prepared a window for would have no owner: refuse it.
    if (!CreatePopupWindow(browser, targetUrl, features, windowInfo, client, settings))
        return true;
    // The pop-up's pages are trusted as their opener is.
    auto* popupHandler = dynamic_cast<ClientHandler*>(client.get());
    if (popupHandler && popupHandler != this)
        popupHandler->trustAsPopUp(trustedOpener ? trustedOrigin_ : std::string());
    return false;
}

namespace {

// A pop-up's frame name as the engine gives it, and a report's target.
std::string WindowName(const std::string& name)
{
    return name == "_blank" ? std::string() : name;
}

}  // namespace

std::string ClientHandler::TakePopUpOpener(CefRefPtr<CefBrowser> browser, const CefString& targetUrl,
                                           const CefString& targetFrameName)
{
    const int id = browser ? browser->GetIdentifier() : 0;
    auto calls = popUpCalls_.find(id);
    if (calls != popUpCalls_.end() && !calls->second.empty()) {
        // A call opens one pop-up at most.
        std::string origin;
        origin.swap(calls->second.back());
        return origin;
    }
    auto link = popUpLinks_.find(id);
    if (link == popUpLinks_.end())
        return std::string();
    const PopUpLink reported = link->second;
    popUpLinks_.erase(link);
    const std::string url = targetUrl.ToString();
    // A form's address gains the form's fields as its query.
    const bool sameAddress =
        url == reported.url ||
        (url.compare(0, reported.url.size(), reported.url) == 0 && url.size() > reported.url.size() &&
         url[reported.url.size()] == '?' && reported.url.find('?') == std::string::npos);
    if (!sameAddress || WindowName(targetFrameName.ToString()) != WindowName(reported.name))
        return std::string();
    return reported.origin;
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

    if (isMainBrowser(browser)) {
        if (mainBrowser_) {
            mainBrowser_ = nullptr;
            --browserCount_;
            notifier_->windowClosedEvent();
            ReleaseWindowReferences();
        }
        return;
    }
    if (browser->IsPopup()) {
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
