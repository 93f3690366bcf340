#include "client_handler.h"

#include "app_settings.h"
#include "client_handler_dialogs.h"
#include "include/base/cef_bind.h"
#include "include/base/cef_logging.h"
#include "main_message_loop.h"
#include "names.h"

int ClientHandler::m_BrowserCount = 0;

ClientHandler::ClientHandler(
    scoped_refptr<window_notifier::IVeskarWindowInterface> notifier)
    : m_Notifier(notifier) {
  init();
}

ClientHandler::~ClientHandler() {}

void ClientHandler::init() {
  CefRefPtr<client::ClientDialogHandlerGtk> dialogs =
      new client::ClientDialogHandlerGtk(this);
  m_DialogHandler = dialogs.get();
  m_JSDialogHandler = dialogs.get();

  CefRefPtr<CefCommandLine> commandLine = AppGetCommandLine();
  if (commandLine && commandLine->HasSwitch("mouse-cursor-change-disabled"))
    m_MouseCursorChangeDisabled = true;
}

bool ClientHandler::isMainBrowser(CefRefPtr<CefBrowser> browser) const {
  return browser && m_MainBrowserId != 0 &&
         browser->GetIdentifier() == m_MainBrowserId;
}

CefRefPtr<CefDialogHandler> ClientHandler::GetDialogHandler() {
  return m_DialogHandler;
}

CefRefPtr<CefJSDialogHandler> ClientHandler::GetJSDialogHandler() {
  return m_JSDialogHandler;
}

void ClientHandler::RegisterProcessMessageDelegates(
    scoped_refptr<CEFProcessMessageDelegate> delegate) {
  if (!delegate || m_ReferencesReleased)
    return;  // A closed window takes no new delegates: they would never go.
  m_ProcessMessageDelegates.insert(delegate);
}

bool ClientHandler::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefProcessId source,
    CefRefPtr<CefProcessMessage> message) {
  if (!message)
    return false;
  if (m_MessageRouter &&
      m_MessageRouter->OnProcessMessageReceived(browser, source, message))
    return true;

  const std::string name = message->GetName().ToString();
  if (name == process_messages::kFocusedNodeChanged)
    return true;
  if (name == "reportUserActivity") {
    m_Notifier->userActivityEvent();
    return true;
  }

  // A delegate may unregister things while it runs; walk a copy.
  const auto delegates = m_ProcessMessageDelegates;
  for (const auto& delegate : delegates) {
    if (delegate->OnProcessMessageReceived(this, browser, source, message))
      return true;
  }
  // Clearing a file-dialog preset is only looked at, never taken.
  if (name != process_messages::kClearFileDialogState)
    LOG(WARNING) << "No handler for the page message \"" << name << "\"";
  return false;
}

bool ClientHandler::OnBeforePopup(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
    const CefString& targetUrl, const CefString& targetFrameName,
    CefLifeSpanHandler::WindowOpenDisposition disposition, bool userGesture,
    const CefPopupFeatures& features, CefWindowInfo& windowInfo,
    CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
    bool* noJavascriptAccess) {
  CefRefPtr<CefCommandLine> commandLine = AppGetCommandLine();
  if (!commandLine || !commandLine->HasSwitch("from-webwindow"))
    m_PopupsEnabled = true;  // Stand-alone mode allows every pop-up.
  if (!m_PopupsEnabled)
    return true;
  // A pop-up that nobody prepared a window for would have no owner: refuse it.
  if (!CreatePopupWindow(browser, targetUrl, features, windowInfo, client, settings))
    return true;
  return false;
}

bool ClientHandler::CreatePopupWindow(scoped_refptr<CefBrowser> browser,
                                      const CefString& targetUrl,
                                      const CefPopupFeatures& features,
                                      CefWindowInfo& windowInfo,
                                      CefRefPtr<CefClient>& client,
                                      CefBrowserSettings& settings) {
  m_Notifier->createPopUpWindowEvent(targetUrl, features, windowInfo, client,
                                     settings);
  // A host side that could not make a window for the pop-up clears the client.
  return client != nullptr;
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  if (!browser)
    return;
  if (!m_MessageRouter) {
    CefMessageRouterConfig config;
    m_MessageRouter = CefMessageRouterBrowserSide::Create(config);
    CreateMessageHandlers(m_MessageHandlers);
    for (auto* handler : m_MessageHandlers)
      m_MessageRouter->AddHandler(handler, false);
  }

  if (m_MouseCursorChangeDisabled)
    browser->GetHost()->SetMouseCursorChangeDisabled(true);

  std::lock_guard<std::mutex> lock(m_Lock);
  if (!m_MainBrowser && m_MainBrowserId == 0) {
    // The handler's first browser is the window's browser, whatever its kind.
    m_MainBrowser = browser;
    m_MainBrowserId = browser->GetIdentifier();
    ++m_BrowserCount;
    NotifyBrowserCreated(browser);
  } else if (browser->IsPopup()) {
    m_PopupBrowsers.push_back(browser);
  }
  // Any later browser (developer tools, pop-ups using this client) is not
  // the window's browser: the window is not told about it, so it can never
  // replace the main browser, not even after the main browser has closed.
}

void ClientHandler::NotifyBrowserCreated(scoped_refptr<CefBrowser> browser) {
  client::MainMessageLoop* loop = client::MainMessageLoop::Get();
  if (!loop || loop->RunsTasksOnCurrentThread()) {
    m_Notifier->OnBrowserCreated(browser);
    return;
  }
  CefRefPtr<ClientHandler> self(this);
  loop->PostClosure([self, browser]() { self->NotifyBrowserCreated(browser); });
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  if (isMainBrowser(browser))
    m_IsClosing = true;
  return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  // The notifier may drop the last outside reference to this handler.
  CefRefPtr<ClientHandler> self(this);
  if (!browser)
    return;
  if (m_MessageRouter)
    m_MessageRouter->OnBeforeClose(browser);

  if (isMainBrowser(browser)) {
    if (m_MainBrowser) {
      m_MainBrowser = nullptr;
      --m_BrowserCount;
      m_Notifier->windowClosedEvent();
      ReleaseWindowReferences();
    }
    return;
  }
  if (browser->IsPopup()) {
    for (auto it = m_PopupBrowsers.begin(); it != m_PopupBrowsers.end(); ++it) {
      if ((*it)->IsSame(browser)) {
        m_PopupBrowsers.erase(it);
        break;
      }
    }
  }
}

void ClientHandler::ReleaseWindowReferences() {
  m_ReferencesReleased = true;
  // Move everything out first: releasing a delegate may release the window,
  // which may release this handler's last outside reference.
  std::set<CefRefPtr<CEFProcessMessageDelegate>> delegates;
  delegates.swap(m_ProcessMessageDelegates);
  CefRefPtr<CefDialogHandler> dialogs;
  dialogs.swap(m_DialogHandler);
  CefRefPtr<CefJSDialogHandler> jsDialogs;
  jsDialogs.swap(m_JSDialogHandler);
  CefRefPtr<CefMessageRouterBrowserSide> router;
  router.swap(m_MessageRouter);
  if (router) {
    for (auto* handler : m_MessageHandlers)
      router->RemoveHandler(handler);
  }
  m_MessageHandlers.clear();
}

void ClientHandler::ShowDevTools(scoped_refptr<CefBrowser> browser,
                                 const CefPoint& inspectAt) {
  if (!browser)
    return;
  CefWindowInfo windowInfo;
  CefBrowserSettings settings;
  browser->GetHost()->ShowDevTools(windowInfo, this, settings, inspectAt);
}

void ClientHandler::CloseDevTools(scoped_refptr<CefBrowser> browser) {
  if (browser)
    browser->GetHost()->CloseDevTools();
}

void ClientHandler::SetMainWindowHandle(unsigned long handle) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_MainWindowHandle = handle;
  if (auto* dialogs =
          dynamic_cast<client::ClientDialogHandlerGtk*>(m_DialogHandler.get()))
    dialogs->SetParentWidget(handle);
}

void ClientHandler::setForcingClose(bool forcing) {
  std::lock_guard<std::mutex> lock(m_CloseFlagsMutex);
  m_ForcingClose = forcing;
}

bool ClientHandler::getForcingClose() const {
  std::lock_guard<std::mutex> lock(m_CloseFlagsMutex);
  return m_ForcingClose;
}

void ClientHandler::setCoustomJsClose(bool custom) {
  std::lock_guard<std::mutex> lock(m_CloseFlagsMutex);
  m_CustomJsClose = custom;
}

bool ClientHandler::getCustomJsClose() const {
  std::lock_guard<std::mutex> lock(m_CloseFlagsMutex);
  return m_CustomJsClose;
}

void ClientHandler::CreateMessageHandlers(
    std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {}
