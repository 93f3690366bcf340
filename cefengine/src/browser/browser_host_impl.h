#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_frame_impl.h"
#include "src/browser/pdf_print_job.h"
#include "src/browser/request_context_impl.h"
#include "src/browser/top_navigation.h"

namespace cefengine {

// One browser: a WebKitWebView inside a wrapper widget (an event box with
// its own window, whose X11 id is the browser's window handle).
class BrowserHostImpl : public CefBrowser, public CefBrowserHost {
public:
    // UI thread. |view| is a view the engine created for a pop-up, else null.
    static CefRefPtr<BrowserHostImpl> Create(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                             const std::string& url, const CefBrowserSettings& settings,
                                             CefRefPtr<RequestContextImpl> context, WebKitWebView* view, bool is_popup,
                                             BrowserHostImpl* opener);
    static CefRefPtr<BrowserHostImpl> FromView(WebKitWebView* view);
    static CefRefPtr<BrowserHostImpl> FromId(int id);
    static CefRefPtr<BrowserHostImpl> FromWindowHandle(unsigned long xid);
    // Closes every browser at once (CefShutdown).
    static void DestroyAllBrowsers();

    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return wrapper_; }
    CefRefPtr<RequestContextImpl> request_context() const { return context_; }
    bool Reparent(GtkWidget* container);
    bool SetSize(int width, int height);
    void ExecuteJavaScriptInPage(const std::string& code, const std::string& url, int start_line);
    int64 main_frame_id() const { return main_frame_id_; }
    // UI thread: the engine's "script-dialog" signal is being handled.
    bool in_script_dialog_signal() const { return in_script_dialog_signal_; }
    // The next navigation is the application's (a load it asked for).
    void MarkApplicationLoad() { app_load_pending_ = true; }
    // The application has just asked the engine for a load of the top (the
    // address the engine now shows): that load may replace the top's page.
    void ApplicationLoadIssued();

    bool destroyed() const { return destroyed_; }

    // The page's messages and the pop-ups it opens reach the client in the
    // order the page made them, as in a renderer that waits for the answer
    // about its pop-up: a message that comes after a pop-up was opened waits
    // until |decide| (the client's decision about it) has run. |decide| runs
    // once PopupReady(key) was called and everything before it has reached
    // the client. UI thread.
    void QueuePopup(const void* key, std::function<void()> decide);
    void PopupReady(const void* key);

    // CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    bool CanGoBack() override;
    void GoBack() override;
    bool CanGoForward() override;
    void GoForward() override;
    bool IsLoading() override;
    void Reload() override;
    void ReloadIgnoreCache() override;
    void StopLoad() override;
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override;
    bool IsPopup() override { return is_popup_; }
    bool HasDocument() override;
    CefRefPtr<CefFrame> GetMainFrame() override { return frame_.get(); }
    CefRefPtr<CefFrame> GetFocusedFrame() override { return frame_.get(); }
    CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
    size_t GetFrameCount() override { return 1; }
    void GetFrameIdentifiers(std::vector<int64>& identifiers) override;
    void GetFrameNames(std::vector<CefString>& names) override;
    bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

    // CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool force_close) override;
    bool TryCloseBrowser() override;
    void SetFocus(bool focus) override;
    CefWindowHandle GetWindowHandle() override;
    CefWindowHandle GetOpenerWindowHandle() override { return opener_handle_; }
    bool HasView() override { return true; }
    CefRefPtr<CefClient> GetClient() override { return client_; }
    CefRefPtr<CefRequestContext> GetRequestContext() override { return context_.get(); }
    double GetZoomLevel() override;
    void SetZoomLevel(double zoomLevel) override;
    void RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
                       const std::vector<CefString>& accept_filters, int selected_accept_filter,
                       CefRefPtr<CefRunFileDialogCallback> callback) override;
    void StartDownload(const CefString& url) override;
    void DownloadImage(const CefString&, bool, uint32, bool, CefRefPtr<CefDownloadImageCallback>) override {}
    void Print() override;
    void PrintToPDF(const CefString& path, const CefPdfPrintSettings& settings,
                    CefRefPtr<CefPdfPrintCallback> callback) override;
    void Find(int identifier, const CefString& searchText, bool forward, bool matchCase, bool findNext) override;
    void StopFinding(bool clearSelection) override;
    void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
                      const CefPoint& inspect_element_at) override;
    void CloseDevTools() override;
    bool HasDevTools() override;
    void GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor>, bool) override {}
    void SetMouseCursorChangeDisabled(bool disabled) override;
    bool IsMouseCursorChangeDisabled() override { return cursor_change_disabled_; }
    void ReplaceMisspelling(const CefString&) override {}
    void AddWordToDictionary(const CefString&) override {}
    bool IsWindowRenderingDisabled() override { return false; }
    void WasResized() override {}
    void WasHidden(bool) override {}
    void NotifyScreenInfoChanged() override {}
    void Invalidate(int) override {}
    void SendKeyEvent(const CefKeyEvent&) override {}
    void SendMouseClickEvent(const CefMouseEvent&, MouseButtonType, bool, int) override {}
    void SendMouseMoveEvent(const CefMouseEvent&, bool) override {}
    void SendMouseWheelEvent(const CefMouseEvent&, int, int) override {}
    void SendFocusEvent(bool setFocus) override { SetFocus(setFocus); }
    void SendCaptureLostEvent() override {}
    void NotifyMoveOrResizeStarted() override {}
    int GetWindowlessFrameRate() override { return 0; }
    void SetWindowlessFrameRate(int) override {}
    void DragTargetDragEnter(CefRefPtr<CefDragData>, const CefMouseEvent&, DragOperationsMask) override {}
    void DragTargetDragOver(const CefMouseEvent&, DragOperationsMask) override {}
    void DragTargetDragLeave() override {}
    void DragTargetDrop(const CefMouseEvent&) override {}
    void DragSourceEndedAt(int, int, DragOperationsMask) override {}
    void DragSourceSystemDragEnded() override {}
    void SetAccessibilityState(cef_state_t) override {}
    void SetAutoResizeEnabled(bool, const CefSize&, const CefSize&) override {}

    // The application asked the view to load an address (LoadURL, the
    // creation's URL): not a reload, a history step or a page's navigation.
    void AddressLoadIssued();
    bool top_from_address_load() const { return top_from_address_load_; }
    bool main_load_is_address_load() const { return main_load_is_address_load_; }
    // The engine's origin of the top document (CefEngineTopDocumentOrigin).
    const std::string& top_origin() const { return top_origin_; }
    // The document that asks for a pop-up now, as its renderer reported it
    // (see CefEnginePopupRequest): fills |request|'s attribution from the
    // innermost report, whose gesture serves one pop-up. UI thread.
    void AttributePopup(bool engine_gesture, CefEnginePopupRequest* request);
    // A link or form asks for a new window, which the engine creates after
    // this decision: its attribution, kept for that window (a few at most).
    void NewWindowAsked(WebKitNavigationAction* action);
    // The attribution of |action|'s pop-up: the document asking now, else
    // the one that asked for its new window. UI thread.
    void AttributePopupAction(WebKitNavigationAction* action, CefEnginePopupRequest* request);
    // Pop-ups asked for and not decided yet.
    int UndecidedPopups() const;
    // The request of the pop-up whose OnBeforePopup runs now, or null.
    const CefEnginePopupRequest* deciding_popup() const { return deciding_popup_; }
    void set_deciding_popup(const CefEnginePopupRequest* request) { deciding_popup_ = request; }

    // A page's script dialog handed to the client and not answered yet; the
    // page is blocked until it is. UI thread.
    struct PendingScriptDialog {
        WebKitScriptDialog* dialog = nullptr;  // null once answered
    };
    void TrackScriptDialog(std::shared_ptr<PendingScriptDialog> pending);
    // Closes the engine's dialog (with the answer set on it, if any) once.
    void FinishScriptDialog(const std::shared_ptr<PendingScriptDialog>& pending);
    // The page's before-unload question was answered; |leave| closes the
    // browser when CloseBrowser(false) asked it.
    void BeforeUnloadAnswered(bool leave);

private:
    // Calls |done| once the web process has handled everything sent to the
    // page before (or has gone). UI thread.
    void RoundTrip(std::function<void()> done);
    static void OnRoundTripDone(GObject* view, GAsyncResult* result, gpointer data);
    // After a "stay" the engine's own close request may still time out and
    // end in its "close" signal; see BeforeUnloadAnswered.
    void GuardStayAnswer();
    // The engine's "close" while CloseBrowser(false) waits for the page.
    void CloseWhenThePageAgrees();
    void EndDeferredClose();
    friend class BrowserFrameImpl;
    friend CefRefPtr<BrowserHostImpl> FinishPopup(BrowserHostImpl*, WebKitWebView*, const CefWindowInfo&,
                                                  CefRefPtr<CefClient>);
    BrowserHostImpl(CefRefPtr<CefClient> client, CefRefPtr<RequestContextImpl> context, WebKitWebView* view,
                    bool is_popup);
    ~BrowserHostImpl() override;

    void ConnectSignals();
    void Place(const CefWindowInfo& info);
    void PutIntoContainer(GtkWidget* container, int x, int y, int width, int height);
    void UseHolder(int width, int height);
    void DropEmptyHolder();
    void StartClose();
    void Destroy();
    // CefJSDialogHandler::OnResetDialogState: on navigation and on close.
    void ResetDialogState();
    // A navigation the application asks for cannot start while the page waits
    // for a script dialog: the dialogs end first (as cancelled), as in CEF.
    void EndScriptDialogsForNavigation();
    void CancelScriptDialogs();
    void FlushMessages();
    void SendNow(const std::string& name, GVariant* params);
    void HandleInternalMessage(const std::string& name, CefRefPtr<CefListValue> args);
    // The top's next page starts loading as |resource|: it is refused when no
    // one who may navigate the top asked for it.
    void CheckTopLoad(WebKitWebResource* resource);
    // The refused load ends (refused at its response, or failed before it):
    // true when it was that load, which leaves the page as it is and reports
    // nothing to the client.
    bool EndRefusedLoad();
    // The renderer's reports of a page whose process ended: it never ends
    // them, and no later request of another page may take them.
    void ForgetPageReports();
    // The document that the renderer reported as one whose file input may
    // open its chooser now (an activation, showPicker, click()), until the
    // renderer says that this is over: taken by the one chooser request that
    // comes meanwhile. Empty: a chooser now belongs to no known document.
    std::string file_input_document_;
    std::string file_input_origin_;
    // The origin of the document whose script dialog comes next, as its
    // renderer reported it just before; good for that one dialog.
    bool script_dialog_reported_ = false;
    std::string script_dialog_origin_;
    // The engine's origin of the top document, as its renderer reported it
    // when the document's script context came up ("null" before that).
    std::string top_origin_ = "null";
    // Documents that asked for a pop-up in the renderer's current task,
    // innermost last (window.open calls and clicks being dispatched); the
    // renderer ends them all once the task is over. A few at most: deeper
    // reports are counted, not kept.
    struct PopupAsker {
        std::string origin;
        bool from_top = false;
        bool gesture = false;
    };
    std::vector<PopupAsker> popup_askers_;
    size_t popup_askers_dropped_ = 0;
    static constexpr size_t kMaxPopupAskers = 16;
    const CefEnginePopupRequest* deciding_popup_ = nullptr;
    std::deque<CefEnginePopupRequest> new_window_askers_;
    static constexpr size_t kMaxNewWindowAskers = 8;
    // The address and kind of the engine's last navigation decision.
    std::string last_decided_uri_;
    bool last_decided_history_step_ = false;
    // The address the application last asked the view to load, until the
    // top's next main resource starts; whether that resource is that load;
    // whether the top's document came from it (see AddressLoadIssued).
    std::string address_load_;
    bool main_load_is_address_load_ = false;
    bool top_from_address_load_ = false;

    // Signal handlers.
    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
    static gboolean OnLoadFailedWithTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* cert,
                                              GTlsCertificateFlags errors, gpointer self);
    static void OnTitleChanged(GObject* view, GParamSpec*, gpointer self);
    static void OnUriChanged(GObject* view, GParamSpec*, gpointer self);
    static void OnProgressChanged(GObject* view, GParamSpec*, gpointer self);
    static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void OnClose(WebKitWebView* view, gpointer self);
    static void OnResponsiveChanged(GObject* view, GParamSpec*, gpointer self);
    // While the page's process does not respond, the application's load
    // waiting behind it gets a bound (the process is ended once it passed).
    // Called when the process stops responding and when a load is asked of
    // a process that already does not respond.
    void GiveWayToApplicationLoadLater();
    static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    void DispatchUserMessage(WebKitUserMessage* message);
    void DrainOpenerQueue();
    static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
    static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
    static gboolean OnRunFileChooser(WebKitWebView* view, WebKitFileChooserRequest* req, gpointer self);
    static gboolean OnPagePrint(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
    static gboolean OnKeyPress(GtkWidget* w, GdkEventKey* event, gpointer self);
    static gboolean OnKeyPressAfter(GtkWidget* w, GdkEventKey* event, gpointer self);
    static gboolean OnButtonPress(GtkWidget* w, GdkEventButton* event, gpointer self);
    // The user pressed a button or key on the view.
    void UserPressed();
    static gboolean OnAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* req, gpointer self);
    static gboolean OnEnterFullscreen(WebKitWebView* view, gpointer self);
    static gboolean OnLeaveFullscreen(WebKitWebView* view, gpointer self);
    static gboolean OnFocusIn(GtkWidget* w, GdkEvent* event, gpointer self);
    static void OnWrapperDestroy(GtkWidget* w, gpointer self);
    static void OnResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                      gpointer self);
    // OnScriptDialog's handling once the client has a dialog handler.
    gboolean RunScriptDialog(CefRefPtr<CefJSDialogHandler> h, WebKitScriptDialog* dialog);
    // Navigation and response decisions of OnDecidePolicy.
    gboolean DecideNavigation(WebKitPolicyDecision* decision);
    gboolean DecideResponse(WebKitPolicyDecision* decision);

    CefRefPtr<CefClient> client_;
    CefRefPtr<RequestContextImpl> context_;
    WebKitWebView* view_ = nullptr;
    GtkWidget* wrapper_ = nullptr;
    GtkWidget* holder_ = nullptr;
    CefRefPtr<BrowserFrameImpl> frame_;
    int id_ = 0;
    bool is_popup_ = false;
    unsigned long opener_handle_ = 0;
    int64 main_frame_id_ = 0;
    cef_transition_type_t last_transition_ = TT_EXPLICIT;

    // Load state.
    bool loading_ = false;
    bool committed_ = false;
    bool failed_ = false;
    // Certificate error of the load that the handler refused, or 0.
    cef_errorcode_t tls_error_code_ = static_cast<cef_errorcode_t>(0);
    // The application asked for a load whose navigation is not decided yet.
    bool app_load_pending_ = false;
    // The address the application last asked to load by URL until the load
    // starts or fails: a page process that stops answering meanwhile is
    // ended and the load asked again, so that a busy page cannot keep it.
    std::string app_load_uri_;
    bool in_script_dialog_signal_ = false;
    // Who may navigate the top document; the top's load it refused (its main
    // resource, referenced), which ends without an error for the client.
    TopNavigationGuard top_navigation_;
    WebKitWebResource* refused_load_ = nullptr;
    // A pop-up's first page is its opener's choice, made before the pop-up
    // had a page of its own.
    bool initial_load_pending_ = false;

    // Process messages to the page wait until the page is ready.
    bool page_ready_ = false;
    // The id of the web process that runs the page, as that process told
    // when the page came up there; 0 before, and once the process ended.
    int page_process_ = 0;
    // True unless the engine's views that run in this browser's web process
    // are known to be this view alone: other browsers whose pages run there,
    // or pop-ups of this page still waiting for the client's decision.
    bool PageProcessMayBeShared() const;
    // The view's PDFs, one at a time, told of its pages' commits and ends.
    std::shared_ptr<PdfPrintQueue> pdf_queue_;
    PdfPrintQueue& PdfQueue();
    std::deque<std::pair<std::string, GVariant*>> pending_messages_;

    // Keys handed on to the page (OnPreKeyEvent did not take them), to know
    // the engine's second pass of an unhandled key.
    struct KeySignature {
        GdkEventType type;
        guint keyval;
        guint16 code;
        guint state;
        guint32 time;
        bool operator==(const KeySignature& o) const
        {
            return type == o.type && keyval == o.keyval && code == o.code && state == o.state && time == o.time;
        }
    };
    std::deque<KeySignature> forwarded_keys_;

    std::vector<std::shared_ptr<PendingScriptDialog>> script_dialogs_;

    bool cursor_change_disabled_ = false;
    bool close_started_ = false;
    // CloseBrowser(false) waits for the page's before-unload answer.
    bool unload_close_pending_ = false;
    // Counts CloseBrowser(false) requests and "stay" answers, so that a late
    // round trip knows whether it is still the current one.
    unsigned unload_generation_ = 0;
    // The page was kept ("stay") and the web process has not yet handled a
    // message sent after the answer: a "close" signal now is not the page's.
    bool stay_unconfirmed_ = false;
    // A "close" came while the page's answer was open; it holds once the web
    // process has handled the close request without keeping the page.
    bool close_deferred_ = false;
    bool do_close_called_ = false;
    bool destroyed_ = false;
    // Messages and pop-ups of the page waiting for an earlier pop-up's
    // decision (see QueuePopup).
    struct OpenerEvent {
        WebKitUserMessage* message = nullptr;  // a reference; or a pop-up:
        const void* popup = nullptr;
        bool ready = false;
        std::function<void()> decide;
    };
    std::deque<OpenerEvent> opener_queue_;
    bool draining_opener_queue_ = false;
    bool wrapper_destroying_ = false;

    // Holds the view and its widgets: destroyed on the UI thread only.
    friend struct CefDeleteOnThread<TID_UI>;
    IMPLEMENT_REFCOUNTING_DELETE_ON_UIT(BrowserHostImpl);
};

}  // namespace cefengine
