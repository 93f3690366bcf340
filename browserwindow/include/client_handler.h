// The CEF client of one web window in the browser process. The window's
// NativeWindow creates one; every browser created with it as client (the main
// browser, pop-ups, developer tools) reports to it. CEF callbacks become
// window events through the window's notifier.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/core/thread_annotations.h"
#include "include/cef_client.h"
#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_message_router.h"
#include "window_notifier.h"

class ClientHandler;

namespace client_handler_detail {
// Which proxy credentials may be offered. A challenge that the engine repeats
// for the same request after an answer means that answer was refused: the
// same credentials are not offered again (that would only loop) until a
// response gets through. A first challenge of a request is always answered.
// Thread-safe (challenges are asked on the IO thread).
class ProxyCredentialRecord {
public:
    // |proxy| names the proxy (host, port, realm), |answer| the credentials.
    bool mayOffer(const std::string& proxy, const std::string& answer, bool retry) QX_EXCLUDES(mutex_);
    // A response came through: earlier refusals no longer tell anything.
    void clear() QX_EXCLUDES(mutex_);

private:
    qx::Mutex mutex_;
    std::map<std::string, std::size_t> offered_ QX_GUARDED_BY(mutex_);  // proxy -> hash of answer
};

}  // namespace client_handler_detail

// Browser-side handler of renderer messages that ClientHandler does not
// handle itself.
class ClientHandlerProcessMessageDelegate : public virtual CefBaseRefCounted {
public:
    virtual ~ClientHandlerProcessMessageDelegate() {}
    // True when the delegate handled the message.
    virtual bool OnProcessMessageReceived(CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser,
                                          CefProcessId source, CefRefPtr<CefProcessMessage> message) = 0;
};

// Base of the system's delegates: adds CEF-style reference counting.
// Derived classes are created with new and held by CefRefPtr/scoped_refptr.
class CEFProcessMessageDelegate : public ClientHandlerProcessMessageDelegate {
public:
    void AddRef() const override { refCount_.AddRef(); }
    bool Release() const override
    {
        if (refCount_.Release()) {
            delete this;
            return true;
        }
        return false;
    }
    bool HasOneRef() const override { return refCount_.HasOneRef(); }
    bool HasAtLeastOneRef() const override { return refCount_.HasAtLeastOneRef(); }

private:
    CefRefCount refCount_;
};

class ClientHandler : public CefClient,
                      public CefContextMenuHandler,
                      public CefDisplayHandler,
                      public CefDownloadHandler,
                      public CefDragHandler,
                      public CefKeyboardHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefRequestHandler,
                      public CefPdfPrintCallback,
                      public CefEngineUserInputHandler,
                      public CefEnginePopupGate {
public:
    explicit ClientHandler(scoped_refptr<window_notifier::IVeskarWindowInterface> notifier);
    ~ClientHandler() override;

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDialogHandler> GetDialogHandler() override;
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override;
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefLoadHandler / CefDisplayHandler
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) override;
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString& source,
                          int line) override;

    // CefPdfPrintCallback
    void OnPdfPrintFinished(const CefString& path, bool ok) override;

    // CefDownloadHandler
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                          const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) override;
    void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback> callback) override;

    // CefDragHandler
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                     CefDragHandler::DragOperationsMask mask) override;

    // CefEngineUserInputHandler: the user's own input, in whichever frame,
    // is the window's user activity (a page of another origin cannot fake it).
    void OnUserInput(CefRefPtr<CefBrowser> browser) override;
    // CefEnginePopupGate: a page's pop-up is decided when the page asks, by
    // the document that asks (popUpRefusal); a refused window.open gets null.
    bool RefusesPopup(CefRefPtr<CefBrowser> browser, const CefEnginePopupRequest& request) override;

    // CefKeyboardHandler
    bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent) override;
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                       bool* isKeyboardShortcut) override;

    // CefLifeSpanHandler
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                       const CefString& targetFrameName, CefLifeSpanHandler::WindowOpenDisposition disposition,
                       bool userGesture, const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* noJavascriptAccess) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // CefLoadHandler
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transitionType) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;

    // CefRequestHandler
    void OnRenderViewReady(CefRefPtr<CefBrowser> browser) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request) override;
    bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, bool isProxy,
                            const CefString& host, int port, const CefString& realm, const CefString& scheme,
                            CefRefPtr<CefAuthCallback> callback) override;
    bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& originUrl, int64 newSize,
                        CefRefPtr<CefRequestCallback> callback) override;
    void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url, bool& allowOsExecution) override;
    bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError, const CefString& requestUrl,
                            CefRefPtr<CefSSLInfo> sslInfo, CefRefPtr<CefRequestCallback> callback) override;

    // CefContextMenuHandler
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;

    // CefRequestHandler
    // Refuses navigations to the application's error page that the browser
    // process did not start itself. (veskar: links never load: their handler
    // hands them to the page and cancels.)
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool isRedirect) override;
    ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request, CefRefPtr<CefRequestCallback> callback) override;
    bool OnResourceResponse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                            CefRefPtr<CefResponse> response) override;

    // Own operations.
    void setExchangeURI(const std::string& uri) { exchangeURI_ = uri; }
    void RegisterProcessMessageDelegates(scoped_refptr<CEFProcessMessageDelegate> delegate);
    void NotifyBrowserCreated(scoped_refptr<CefBrowser> browser);
    bool CreatePopupWindow(scoped_refptr<CefBrowser> browser, const CefString& targetUrl,
                           const CefPopupFeatures& features, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                           CefBrowserSettings& settings);
    void ShowDevTools(scoped_refptr<CefBrowser> browser, const CefPoint& inspectAt);
    void CloseDevTools(scoped_refptr<CefBrowser> browser);
    void SetMainWindowHandle(unsigned long handle) QX_EXCLUDES(lock_);
    void setForcingClose(bool forcing) QX_EXCLUDES(closeFlagsMutex_);
    bool getForcingClose() const QX_EXCLUDES(closeFlagsMutex_);
    void setCoustomJsClose(bool custom) QX_EXCLUDES(closeFlagsMutex_);
    bool getCustomJsClose() const QX_EXCLUDES(closeFlagsMutex_);
    void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers);

    // Downloads.
    void updateDownloadState(std::string state, std::string file);
    std::string GetDownloadPath(const std::string& fileName);
    void SetLastDownloadFile(const std::string& fileName) QX_EXCLUDES(lock_);
    std::string GetLastDownloadFile() QX_EXCLUDES(lock_);
    std::string GetLogFile() QX_EXCLUDES(lock_);

    // The point at which a closed window lets go: called from OnBeforeClose of
    // the main browser, after windowClosedEvent. Drops the renderer-message
    // delegates (which hold the window), the dialog handler (which holds this
    // handler) and the message router, so that the window, this handler and
    // its delegates no longer keep one another alive. Later registrations are
    // refused. Safe to call more than once.
    void ReleaseWindowReferences();
    // True once ReleaseWindowReferences has run.
    bool windowReferencesReleased() const { return referencesReleased_; }

    // The host gives the window |url| to show: its origin becomes the
    // window's trusted origin, which the window's pages are told.
    void trustHostURL(const std::string& url);
    // The origin of the URL the host last gave the window ("" before it gave
    // one); a pop-up's window has its opener's.
    const std::string& trustedOrigin() const { return trustedOrigin_; }
    // The one gate of the page functions that reach beyond the asking
    // document (file-dialog presets, download settings, file drops, veskar
    // links, channels): true when |origin|, the engine's origin of the
    // document that asks, is the window's trusted origin. Nothing a page did
    // before counts.
    bool isTrustedOrigin(const std::string& origin) const;
    // The engine's origin of |browser|'s top document as isTrustedOrigin
    // compares it (an opaque one is the host's "null" only at a data:
    // address).
    std::string topDocumentTrustOrigin(CefRefPtr<CefBrowser> browser) const;
    // True when |browser|'s top is the page that the host's load of
    // about:blank made (not one that a page took the top to).
    bool isHostBlankTop(CefRefPtr<CefBrowser> browser) const;

    // Pop-ups that a window's pages (and those of its pop-ups) have open.
    struct PopUpCount {
        std::atomic<int> count{0};
    };
    // At most this many per window, so that no page floods the desktop or
    // takes the pop-up ids that other windows need.
    static constexpr int kMaxOpenPopUps = 10;
    // For a pop-up's window: the application's origin and the opener's
    // count, in which this window takes a place until its browser closes.
    void adoptAsPopUp(const std::string& trustedOrigin, std::shared_ptr<PopUpCount> count);
    int openPopUps() const { return popUpsOpen_->count; }

    // The browser process is about to load |url|: when it is the error page,
    // the next navigation to it is let through.
    void allowInternalLoad(const std::string& url);

    // Tells |browser|'s pages the trusted origin.
    void sendTrustedOrigin(CefRefPtr<CefBrowser> browser) const;

    // Number of main browsers that exist in the process.
    static int browserCount() { return browserCount_; }

    // Per-window state, read and written by NativeWindow, NativeWindowGtk and
    // the page-command handler (UI thread).
    const std::string& pendingURL() const { return pendingURL_; }
    void setPendingURL(const std::string& url) { pendingURL_ = url; }
    const std::string& windowTitle() const { return windowTitle_; }
    void setWindowTitle(const std::string& title) { windowTitle_ = title; }
    // The document's title as the engine reported it last.
    const std::string& documentTitle() const { return documentTitle_; }
    int windowId() const { return windowId_; }
    void setWindowId(int id) { windowId_ = id; }
    const CefRefPtr<CefDialogHandler>& dialogHandler() const { return dialogHandler_; }
    void setDialogHandler(CefRefPtr<CefDialogHandler> handler) { dialogHandler_ = handler; }
    bool dragDropEnabled() const { return dragDropEnabled_; }
    void setDragDropEnabled(bool enabled) { dragDropEnabled_ = enabled; }
    bool fileDragDropEnabled() const { return fileDragDropEnabled_; }
    void setFileDragDropEnabled(bool enabled) { fileDragDropEnabled_ = enabled; }
    bool popupsEnabled() const { return popupsEnabled_; }
    void setPopupsEnabled(bool enabled) { popupsEnabled_ = enabled; }
    const std::string& downloadDirectory() const { return downloadDirectory_; }
    void setDownloadDirectory(const std::string& path) { downloadDirectory_ = path; }
    const CefRefPtr<CefBrowser>& mainBrowser() const { return mainBrowser_; }
    void setMainBrowser(CefRefPtr<CefBrowser> browser) { mainBrowser_ = browser; }
    const std::list<CefRefPtr<CefBrowser>>& popupBrowsers() const { return popupBrowsers_; }
    int mainBrowserId() const { return mainBrowserId_; }
    bool isClosing() const { return isClosing_; }
    void setIsClosing(bool closing) { isClosing_ = closing; }
    bool stopDownload() const { return stopDownload_; }
    // Stopping also ends a download whose Save dialog is open: the dialog
    // closes as at the user's cancel (one "downloadCancelled").
    void setStopDownload(bool stop);
    bool isLoading() const { return isLoading_; }
    void setIsLoading(bool loading) { isLoading_ = loading; }
    uint64_t certificateErrorCount() const { return certificateErrorCount_; }
    bool windowDisabled() const { return windowDisabled_; }
    void setWindowDisabled(bool disabled) { windowDisabled_ = disabled; }
    // The window's script dialogs came up (the first) or all went (UI thread).
    void scriptDialogShown(bool shown)
    {
        if (notifier_)
            notifier_->scriptDialogEvent(shown);
    }

    // The host hears of the user's activity in the window at most this often,
    // however often its pages report it.
    static constexpr std::chrono::seconds kUserActivityInterval{2};

private:
    void init();
    // A page reported the user's activity (UI thread).
    void reportUserActivity();
    void releasePopUpSlot();
    // Why a pop-up that |request| describes is refused; empty when it may
    // open.
    std::string popUpRefusal(CefRefPtr<CefBrowser> browser, const CefEnginePopupRequest& request);
    // The application's load (the URL the host gave) was redirected to
    // |url|, or its top document committed at |url|.
    void hostLoadRedirected(CefRefPtr<CefBrowser> browser, const std::string& url);
    void hostLoadCommitted(CefRefPtr<CefBrowser> browser, const std::string& url);
    // Writes |text| (no quote or backslash) on the console of |browser|'s page.
    static void warnInPage(CefRefPtr<CefBrowser> browser, const std::string& text);
    bool isMainBrowser(CefRefPtr<CefBrowser> browser) const;

    // Number of main browsers that exist in the process.
    static int browserCount_;

    // Per-window state (UI thread).
    std::string pendingURL_;
    // Loads of the error page that the browser process started
    // and that have not reached OnBeforeBrowse yet (a few at most).
    std::deque<std::string> internalLoads_;
    std::string trustedOrigin_;
    // The host gave a URL whose load has not committed yet; the origins its
    // server redirected it to meanwhile (a few at most).
    bool hostLoadPending_ = false;
    std::vector<std::string> hostLoadRedirects_;
    static constexpr size_t kMaxHostLoadRedirects = 4;
    std::shared_ptr<PopUpCount> popUpsOpen_ = std::make_shared<PopUpCount>();
    // This window is a pop-up that has its place in its opener's count.
    bool holdsPopUpSlot_ = false;
    // Pop-ups (browser ids) that kept this handler as their client, and those
    // allowed whose browser has not come yet.
    std::set<int> sharedPopUps_;
    int sharedPopUpsComing_ = 0;
    // Browsers (ids) in whose page the host's script runs now.
    std::set<int> hostScriptBrowsers_;
    // Browsers whose first page process came up: it heard the trusted origin
    // at OnAfterCreated; each later process is told anew.
    std::set<int> renderersReady_;
    std::string windowTitle_;
    std::string documentTitle_;
    int windowId_ = 0;
    CefRefPtr<CefDialogHandler> dialogHandler_;
    CefRefPtr<CefJSDialogHandler> jsDialogHandler_;
    bool dragDropEnabled_ = false;
    bool fileDragDropEnabled_ = false;
    bool popupsEnabled_ = false;
    const scoped_refptr<window_notifier::IVeskarWindowInterface> notifier_;
    std::string downloadDirectory_;
    CefRefPtr<CefBrowser> mainBrowser_;
    std::list<CefRefPtr<CefBrowser>> popupBrowsers_;
    int mainBrowserId_ = 0;
    bool isClosing_ = false;
    std::set<CefRefPtr<CEFProcessMessageDelegate>> processMessageDelegates_;
    std::chrono::steady_clock::time_point lastUserActivity_;
    bool userActivityReported_ = false;
    // Reports came inside the interval: one event is posted for its end.
    bool userActivityDeferred_ = false;
    bool mouseCursorChangeDisabled_ = false;
    CefRefPtr<CefMessageRouterBrowserSide> messageRouter_;
    std::set<CefMessageRouterBrowserSide::Handler*> messageHandlers_;
    bool stopDownload_ = false;
    bool isLoading_ = false;
    uint64_t certificateErrorCount_ = 0;
    bool windowDisabled_ = false;
    std::string exchangeURI_;
    // Downloads (by item id) whose end has been reported.
    std::set<uint32> endedDownloads_;

    bool referencesReleased_ = false;

    // Guards the toplevel's handle and the last download's file
    // (OnAfterCreated takes it as well).
    qx::Mutex lock_;
    unsigned long mainWindowHandle_ QX_GUARDED_BY(lock_) = 0;
    std::string lastDownloadFile_ QX_GUARDED_BY(lock_);
    // The close flags, which the GTK handlers read.
    mutable qx::Mutex closeFlagsMutex_;
    bool forcingClose_ QX_GUARDED_BY(closeFlagsMutex_) = false;
    bool customJsClose_ QX_GUARDED_BY(closeFlagsMutex_) = false;

    // Proxy credentials offered since the last response that got through.
    client_handler_detail::ProxyCredentialRecord proxyCredentials_;

    IMPLEMENT_REFCOUNTING(ClientHandler);
    DISALLOW_COPY_AND_ASSIGN(ClientHandler);
};

namespace client_handler_detail {
// True for localhost, *.localhost, 127.0.0.0/8 and ::1 (the host of |url|).
bool IsLocalHost(const std::string& url);
// A server's suggested download name as a plain file name: the part after the
// last "/", never empty, "." or ".." ("download" then).
std::string PlainDownloadName(const std::string& suggested);
// |text| for the query of the error page: spaces as "+", every byte other
// than letters, digits and "-_.~" percent-encoded.
std::string ErrorPageQueryText(const std::string& text);
// A pop-up without a user gesture opens only when the document that asks for
// it (|askingOrigin|) is of the trusted origin and |targetUrl| is of that
// origin or empty (a page writing its own pop-up).
bool PopUpWithoutGestureAllowed(const std::string& trustedOrigin, const std::string& askingOrigin,
                                const std::string& targetUrl);
}  // namespace client_handler_detail

// Page hooks: calls of functions of the page object cefclient.
namespace javascript_commands {
// "cefclient.<hook>('<args joined by ,>')", each argument escaped for a
// single-quoted JavaScript string.
std::string constructJSCommand(std::string hook, std::vector<std::string> args);
// Runs |script| in the main frame of the handler's main browser; dropped when
// there is none.
void executeJSCommand(scoped_refptr<ClientHandler> handler, std::string script);
}  // namespace javascript_commands
