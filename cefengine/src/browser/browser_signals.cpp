// The engine's signals of one browser's view, turned into the client's
// handler calls.
#include "src/browser/browser_host_impl.h"

#include <string>
#include <utility>

#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_callbacks.h"
#include "src/browser/drag_impl.h"
#include "src/browser/error_codes.h"
#include "src/browser/net_types.h"
#include "src/browser/popup.h"
#include "src/browser/ui_helpers.h"
#include "src/common/threads.h"
#include "src/common/value_gvariant.h"
#include "src/common/values_impl.h"

namespace cefengine {
namespace {

const char kInternalPrefix[] = "__cef:";
// How long a page that stopped answering may hold the application's load.
constexpr int64 kUnresponsivePageGraceMs = 5000;

cef_transition_type_t TransitionFor(WebKitNavigationType type)
{
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return TT_LINK;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return TT_FORM_SUBMIT;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return static_cast<cef_transition_type_t>(TT_EXPLICIT | TT_FORWARD_BACK_FLAG);
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return TT_RELOAD;
        default: return TT_EXPLICIT;
    }
}

}  // namespace

void BrowserHostImpl::ConnectSignals()
{
    CEF_REQUIRE_UI_THREAD();
    GObject* v = G_OBJECT(view_);
    g_signal_connect(v, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(v, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(v, "load-failed-with-tls-errors", G_CALLBACK(OnLoadFailedWithTlsErrors), this);
    g_signal_connect(v, "notify::title", G_CALLBACK(OnTitleChanged), this);
    g_signal_connect(v, "notify::uri", G_CALLBACK(OnUriChanged), this);
    g_signal_connect(v, "notify::estimated-load-progress", G_CALLBACK(OnProgressChanged), this);
    g_signal_connect(v, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(v, "close", G_CALLBACK(OnClose), this);
    g_signal_connect(v, "notify::is-web-process-responsive", G_CALLBACK(OnResponsiveChanged), this);
    g_signal_connect(v, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
    g_signal_connect(v, "user-message-received", G_CALLBACK(OnUserMessage), this);
    g_signal_connect(v, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(v, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(v, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(v, "run-file-chooser", G_CALLBACK(OnRunFileChooser), this);
    g_signal_connect(v, "print", G_CALLBACK(OnPagePrint), this);
    g_signal_connect(v, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(v, "key-release-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect_after(v, "key-press-event", G_CALLBACK(OnKeyPressAfter), this);
    g_signal_connect_after(v, "key-release-event", G_CALLBACK(OnKeyPressAfter), this);
    g_signal_connect(v, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(v, "authenticate", G_CALLBACK(OnAuthenticate), this);
    g_signal_connect(v, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), this);
    g_signal_connect(v, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), this);
    g_signal_connect(v, "focus-in-event", G_CALLBACK(OnFocusIn), this);
    g_signal_connect(v, "resource-load-started", G_CALLBACK(OnResourceLoadStarted), this);
    WatchDrags(this, GTK_WIDGET(view_));
    g_signal_connect(wrapper_, "destroy", G_CALLBACK(OnWrapperDestroy), this);
}

// Every handler below runs inside the engine's signal emission on the UI
// thread.
#define SELF(p)                                               \
    CEF_REQUIRE_UI_THREAD();                                  \
    BrowserHostImpl* self = static_cast<BrowserHostImpl*>(p); \
    CefRefPtr<BrowserHostImpl> keep(self)

void BrowserHostImpl::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer p)
{
    SELF(p);
    CefRefPtr<CefLoadHandler> lh = self->client_ ? self->client_->GetLoadHandler() : nullptr;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            self->app_load_uri_.clear();
            self->committed_ = false;
            self->failed_ = false;
            // A new navigation ends whatever dialog state the old page had.
            self->ResetDialogState();
            if (!self->loading_) {
                self->loading_ = true;
                if (lh)
                    lh->OnLoadingStateChange(self, true, self->CanGoBack(), self->CanGoForward());
            }
            break;
        case WEBKIT_LOAD_REDIRECTED: break;
        case WEBKIT_LOAD_COMMITTED:
            self->committed_ = true;
            self->PdfQueue().PageCommitted();
            if (self->address_load_ == "about:blank" && g_strcmp0(webkit_web_view_get_uri(view), "about:blank") == 0) {
                // about:blank loads no resource that CheckTopLoad would see:
                // the application's load of it is this commit of its address.
                self->main_load_is_address_load_ = true;
                self->address_load_.clear();
            }
            self->top_from_address_load_ = self->main_load_is_address_load_;
            self->main_load_is_address_load_ = false;
            self->top_navigation_.TopCommitted();
            // A new-window request of the last page never asks now.
            self->new_window_askers_.clear();
            if (lh)
                lh->OnLoadStart(self, self->frame_.get(), self->last_transition_);
            break;
        case WEBKIT_LOAD_FINISHED: {
            if (self->committed_ && lh && !self->destroyed_) {
                int status = 0;
                WebKitWebResource* res = webkit_web_view_get_main_resource(view);
                WebKitURIResponse* resp = res ? webkit_web_resource_get_response(res) : nullptr;
                if (resp)
                    status = static_cast<int>(webkit_uri_response_get_status_code(resp));
                const char* uri = webkit_web_view_get_uri(view);
                // Pages that are not fetched over HTTP count as successful.
                if (status == 0 && uri && !g_str_has_prefix(uri, "http"))
                    status = 200;
                lh->OnLoadEnd(self, self->frame_.get(), status);
            }
            self->committed_ = false;
            if (self->loading_ && !self->destroyed_) {
                self->loading_ = false;
                if (lh)
                    lh->OnLoadingStateChange(self, false, self->CanGoBack(), self->CanGoForward());
            }
            break;
        }
    }
}

gboolean BrowserHostImpl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer p)
{
    SELF(p);
    self->failed_ = true;
    self->app_load_uri_.clear();
    if (self->EndRefusedLoad())
        return TRUE;
    cef_errorcode_t code = MapLoadError(error);
    if (self->tls_error_code_ != 0)
        code = self->tls_error_code_;
    // A URL the engine cannot parse is refused as one it may not show.
    if (code == ERR_DISALLOWED_URL_SCHEME && uri && !g_uri_is_valid(uri, G_URI_FLAGS_PARSE_RELAXED, nullptr))
        code = ERR_INVALID_URL;
    self->tls_error_code_ = static_cast<cef_errorcode_t>(0);
    CefRefPtr<CefLoadHandler> lh = self->client_ ? self->client_->GetLoadHandler() : nullptr;
    if (lh)
        lh->OnLoadError(self, self->frame_.get(), code, ErrorCodeName(code), uri ? uri : "");
    // No engine error page: the application shows its own.
    return TRUE;
}

gboolean BrowserHostImpl::OnLoadFailedWithTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate* cert,
                                                    GTlsCertificateFlags errors, gpointer p)
{
    SELF(p);
    // Not the client's question: the load was refused before it failed.
    if (self->EndRefusedLoad())
        return TRUE;
    cef_errorcode_t code = MapTlsErrors(errors);
    CefRefPtr<CefRequestHandler> rh = self->client_ ? self->client_->GetRequestHandler() : nullptr;
    // Refused: the engine goes on with "load-failed", which only knows a TLS
    // failure; the application gets the certificate's own code.
    self->tls_error_code_ = code;
    if (!rh)
        return FALSE;
    CefRefPtr<CertificateCallbackImpl> cb = new CertificateCallbackImpl(self, cert, uri ? uri : "", code);
    CefRefPtr<CefSSLInfo> info = MakeSSLInfo(cert, errors);
    if (rh->OnCertificateError(self, code, uri ? uri : "", info, cb.get())) {
        self->tls_error_code_ = static_cast<cef_errorcode_t>(0);
        return TRUE;  // the callback decides
    }
    return FALSE;  // the engine fails the load (OnLoadError)
}

void BrowserHostImpl::OnTitleChanged(GObject*, GParamSpec*, gpointer p)
{
    SELF(p);
    const char* title = webkit_web_view_get_title(self->view_);
    CefRefPtr<CefDisplayHandler> dh = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
    if (dh && title)
        dh->OnTitleChange(self, title);
}

void BrowserHostImpl::OnUriChanged(GObject*, GParamSpec*, gpointer p)
{
    SELF(p);
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (uri)
        self->top_navigation_.TopShows(uri);
    CefRefPtr<CefDisplayHandler> dh = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
    if (dh && uri)
        dh->OnAddressChange(self, self->frame_.get(), uri);
}

void BrowserHostImpl::OnProgressChanged(GObject*, GParamSpec*, gpointer p)
{
    SELF(p);
    CefRefPtr<CefDisplayHandler> dh = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
    if (dh)
        dh->OnLoadingProgressChange(self, webkit_web_view_get_estimated_load_progress(self->view_));
}

GtkWidget* BrowserHostImpl::OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer p)
{
    SELF(p);
    return BeginPopup(self, view, action);
}

void BrowserHostImpl::OnClose(WebKitWebView*, gpointer p)
{
    SELF(p);
    if (self->stay_unconfirmed_) {
        VLOG(1) << "Ignoring the engine's close after the page was kept";
        return;
    }
    if (self->unload_close_pending_) {
        self->CloseWhenThePageAgrees();
        return;
    }
    // Not inside the engine's signal: the view may go away.
    PostFunction(TID_UI, [keep] { keep->StartClose(); });
}

void BrowserHostImpl::OnResponsiveChanged(GObject*, GParamSpec*, gpointer p)
{
    SELF(p);
    const bool responsive = webkit_web_view_get_is_web_process_responsive(self->view_);
    // A page that no longer answers at all is closed, as the engine meant to.
    if (self->close_deferred_ && !responsive)
        self->EndDeferredClose();
    if (!responsive)
        self->GiveWayToApplicationLoadLater();
}

void BrowserHostImpl::GiveWayToApplicationLoadLater()
{
    CEF_REQUIRE_UI_THREAD();
    // A page busy for good would keep the application's load from starting:
    // its process is ended (the client hears of it) and the load asked again
    // in a new one. Only a page that was up, and only once it stayed silent
    // for a while: on a loaded machine a page (or a process still starting)
    // can miss the engine's short bound and still be fine.
    if (!page_ready_ || app_load_uri_.empty() || destroyed_ || close_deferred_ ||
        webkit_web_view_get_is_web_process_responsive(view_))
        return;
    CefRefPtr<BrowserHostImpl> keep = this;
    const std::string asked = app_load_uri_;
    PostFunction(
        TID_UI,
        [keep, asked] {
            if (keep->destroyed_ || keep->close_deferred_ || !keep->page_ready_ || keep->app_load_uri_ != asked ||
                webkit_web_view_get_is_web_process_responsive(keep->view_))
                return;
            // Another browser's page in that process is not this page's to
            // end: the load waits for the page, as the engine has it.
            if (keep->PageProcessMayBeShared()) {
                LOG(WARNING) << "The page's process does not respond; it also runs another browser's page, so "
                             << asked.substr(0, 200) << " loads once the page is done";
                return;
            }
            keep->app_load_uri_.clear();
            LOG(WARNING) << "The page's process does not respond; it is ended so that " << asked.substr(0, 200)
                         << " can load";
            webkit_web_view_terminate_web_process(keep->view_);
            PostFunction(TID_UI, [keep, asked] {
                if (!keep->destroyed_ && keep->frame_)
                    keep->frame_->LoadURL(asked);
            });
        },
        kUnresponsivePageGraceMs);
}

void BrowserHostImpl::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p)
{
    SELF(p);
    self->page_ready_ = false;
    self->page_process_ = 0;
    self->ForgetPageReports();
    // The PDFs of the ended page are never written.
    self->PdfQueue().PageEnded();
    self->stay_unconfirmed_ = false;
    if (self->close_deferred_)
        self->EndDeferredClose();  // no page is left to answer
    cef_termination_status_t status = TS_PROCESS_CRASHED;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        status = TS_PROCESS_OOM;
    else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        status = TS_PROCESS_WAS_KILLED;
    CefRefPtr<CefRequestHandler> rh = self->client_ ? self->client_->GetRequestHandler() : nullptr;
    if (rh)
        rh->OnRenderProcessTerminated(self, status);
}

gboolean BrowserHostImpl::OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer p)
{
    SELF(p);
    // File-input and pop-up reports bracket the engine's chooser and pop-up
    // requests, which are handled as they come: the reports never wait
    // behind an undecided pop-up either.
    const char* name = webkit_user_message_get_name(message);
    // So do the navigate events, which bracket the engine's navigation
    // decisions.
    if (name && (g_strcmp0(name, "__cef:file-input") == 0 || g_strcmp0(name, "__cef:popup") == 0 ||
                 g_strcmp0(name, "__cef:top-navigation") == 0 || g_strcmp0(name, "__cef:frame-navigation") == 0)) {
        self->HandleInternalMessage(name, ListFromGVariant(webkit_user_message_get_parameters(message)));
        return TRUE;
    }
    if (!self->opener_queue_.empty()) {
        // After a pop-up the client has not decided about yet.
        OpenerEvent event;
        event.message = WEBKIT_USER_MESSAGE(g_object_ref(message));
        self->opener_queue_.push_back(std::move(event));
        return TRUE;
    }
    self->DispatchUserMessage(message);
    return TRUE;
}

void BrowserHostImpl::DispatchUserMessage(WebKitUserMessage* message)
{
    CEF_REQUIRE_UI_THREAD();
    const char* n = webkit_user_message_get_name(message);
    std::string name = n ? n : "";
    CefRefPtr<CefListValue> args = ListFromGVariant(webkit_user_message_get_parameters(message));
    if (name.compare(0, sizeof(kInternalPrefix) - 1, kInternalPrefix) == 0) {
        HandleInternalMessage(name, args);
        return;
    }
    if (client_ && !name.empty()) {
        CefRefPtr<CefProcessMessage> msg = MakeProcessMessage(name, args, true);
        client_->OnProcessMessageReceived(this, PID_RENDERER, msg);
    }
}

void BrowserHostImpl::QueuePopup(const void* key, std::function<void()> decide)
{
    CEF_REQUIRE_UI_THREAD();
    OpenerEvent event;
    event.popup = key;
    event.decide = std::move(decide);
    opener_queue_.push_back(std::move(event));
}

void BrowserHostImpl::PopupReady(const void* key)
{
    CEF_REQUIRE_UI_THREAD();
    for (OpenerEvent& event : opener_queue_) {
        if (event.popup == key)
            event.ready = true;
    }
    DrainOpenerQueue();
}

void BrowserHostImpl::DrainOpenerQueue()
{
    CEF_REQUIRE_UI_THREAD();
    // A client call below may run a nested loop in which more arrives: the
    // outer loop goes on with it.
    if (draining_opener_queue_)
        return;
    draining_opener_queue_ = true;
    CefRefPtr<BrowserHostImpl> keep = this;
    while (!opener_queue_.empty()) {
        OpenerEvent& front = opener_queue_.front();
        if (front.popup && !front.ready)
            break;
        OpenerEvent event = std::move(front);
        opener_queue_.pop_front();
        if (event.message) {
            if (!destroyed_)
                DispatchUserMessage(event.message);
            g_object_unref(event.message);
        } else if (event.decide) {
            event.decide();
        }
    }
    draining_opener_queue_ = false;
}

gboolean BrowserHostImpl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer p)
{
    SELF(p);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return self->DecideNavigation(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return self->DecideResponse(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A link or form aimed at a new window: the engine asks for the
        // window later, after this decision; the document that asks is
        // known now.
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        self->NewWindowAsked(action);
    }
    return FALSE;
}

gboolean BrowserHostImpl::DecideNavigation(WebKitPolicyDecision* decision)
{
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const WebKitNavigationType navigation_type = webkit_navigation_action_get_navigation_type(action);
    last_transition_ = TransitionFor(navigation_type);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    const bool app_load = app_load_pending_;
    app_load_pending_ = false;
    last_decided_uri_ = uri ? uri : "";
    last_decided_history_step_ = navigation_type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
    // The decision does not say which frame the navigation is for: only a
    // gesture's may serve for the top, and only until a navigation to its
    // address without one.
    if (uri && !webkit_navigation_action_is_redirect(action)) {
        if (webkit_navigation_action_is_user_gesture(action))
            top_navigation_.GestureNavigation(uri, g_get_monotonic_time());
        else
            top_navigation_.NavigationWithoutGesture(uri);
    }
    // about:blank gives the top its document without a load that
    // CheckTopLoad could refuse: the decision itself is judged, whether it is
    // for the top or for a frame.
    if (uri && TopNavigationGuard::IsEmpty(uri) && !webkit_navigation_action_is_user_gesture(action) &&
        !webkit_navigation_action_is_redirect(action) && !last_decided_history_step_) {
        const char* top = webkit_web_view_get_uri(view_);
        if (top_navigation_.RefusesEmpty(uri, top ? top : "", app_load)) {
            LOG(INFO) << "Refused a navigation to " << uri << " of " << (top ? top : "")
                      << " or of one of its frames: no document of its origin started it, nor a user gesture";
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // A port the engine never connects to would end on a blank page without
    // an error: the load fails as CEF reports it.
    const cef_errorcode_t refused = RefusedPortError(uri);
    if (refused != ERR_NONE) {
        webkit_policy_decision_ignore(decision);
        CefRefPtr<CefLoadHandler> lh = client_ ? client_->GetLoadHandler() : nullptr;
        if (lh)
            lh->OnLoadError(this, frame_.get(), refused, ErrorCodeName(refused), uri);
        return TRUE;
    }
    // Schemes no handler serves are handed to the application to run.
    if (uri && IsExternalProtocol(this, uri)) {
        CefRefPtr<CefRequestHandler> rh = client_ ? client_->GetRequestHandler() : nullptr;
        bool allow = false;
        if (rh)
            rh->OnProtocolExecution(this, uri, allow);
        if (allow)
            gtk_show_uri_on_window(nullptr, uri, GDK_CURRENT_TIME, nullptr);
        webkit_policy_decision_ignore(decision);
        // A load the application asked for fails as CEF reports it; a page's
        // link to such a scheme leaves the page as it is.
        CefRefPtr<CefLoadHandler> lh = client_ ? client_->GetLoadHandler() : nullptr;
        if (!allow && app_load && lh)
            lh->OnLoadError(this, frame_.get(), ERR_UNKNOWN_URL_SCHEME, ErrorCodeName(ERR_UNKNOWN_URL_SCHEME), uri);
        return TRUE;
    }
    CefRefPtr<CefRequestHandler> rh = client_ ? client_->GetRequestHandler() : nullptr;
    if (!rh)
        return FALSE;
    CefRefPtr<CefRequest> request = MakeRequestFromWebKit(req, RT_MAIN_FRAME, last_transition_, true);
    if (rh->OnBeforeBrowse(this, frame_.get(), request, webkit_navigation_action_is_redirect(action))) {
        webkit_policy_decision_ignore(decision);
        // The engine drops an ignored navigation silently; CEF reports it as
        // aborted.
        CefRefPtr<CefLoadHandler> lh = client_->GetLoadHandler();
        if (lh)
            lh->OnLoadError(this, frame_.get(), ERR_ABORTED, ErrorCodeName(ERR_ABORTED), uri ? uri : "");
        return TRUE;
    }
    return FALSE;
}

gboolean BrowserHostImpl::DecideResponse(WebKitPolicyDecision* decision)
{
    WebKitResponsePolicyDecision* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!refused_load_ || !webkit_response_policy_decision_is_main_frame_main_resource(response) ||
        webkit_web_view_get_main_resource(view_) != refused_load_)
        return FALSE;
    // Ending the load here leaves the current page as it is, and the page
    // that asked for the load gets nothing.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

bool BrowserHostImpl::EndRefusedLoad()
{
    if (!refused_load_ || webkit_web_view_get_main_resource(view_) != refused_load_)
        return false;
    g_object_unref(refused_load_);
    refused_load_ = nullptr;
    return true;
}

void BrowserHostImpl::CheckTopLoad(WebKitWebResource* resource)
{
    const bool initial = initial_load_pending_;
    initial_load_pending_ = false;
    const char* uri = webkit_web_resource_get_uri(resource);
    // The top's next document comes from the application's load of an
    // address when this is that load's resource (its redirects stay in it).
    main_load_is_address_load_ = uri && !address_load_.empty() && address_load_ == uri;
    address_load_.clear();
    if (refused_load_) {
        g_object_unref(refused_load_);
        refused_load_ = nullptr;
    }
    const char* top = webkit_web_view_get_uri(view_);
    // A step in the joint session history is taken as in any browser,
    // whichever frame asked: it is the decision just before its load.
    const bool history_step = last_decided_history_step_ && uri && last_decided_uri_ == uri;
    if (!uri || initial || history_step || !top_navigation_.Refuses(uri, top ? top : "", g_get_monotonic_time()))
        return;
    LOG(WARNING) << "Refused to navigate the top document to " << uri
                 << ": a document of another origin (a frame, another window) asked for it without a user gesture";
    refused_load_ = WEBKIT_WEB_RESOURCE(g_object_ref(resource));
}

gboolean BrowserHostImpl::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                        gpointer p)
{
    SELF(p);
    CefRefPtr<CefContextMenuHandler> h = self->client_ ? self->client_->GetContextMenuHandler() : nullptr;
    if (!h)
        return FALSE;
    return RunContextMenuHandler(self, h, menu, hit) ? FALSE : TRUE;
}

gboolean BrowserHostImpl::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer p)
{
    SELF(p);
    CefRefPtr<CefJSDialogHandler> h = self->client_ ? self->client_->GetJSDialogHandler() : nullptr;
    if (!h)
        return FALSE;  // the engine's own dialog
    // Answers given before the signal returns take effect after it.
    self->in_script_dialog_signal_ = true;
    const gboolean handled = self->RunScriptDialog(h, dialog);
    self->in_script_dialog_signal_ = false;
    return handled;
}

gboolean BrowserHostImpl::RunScriptDialog(CefRefPtr<CefJSDialogHandler> h, WebKitScriptDialog* dialog)
{
    CefRefPtr<JSDialogCallbackImpl> cb = new JSDialogCallbackImpl(dialog, this);
    WebKitScriptDialogType t = webkit_script_dialog_get_dialog_type(dialog);
    const char* msg = webkit_script_dialog_get_message(dialog);
    if (t == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        if (h->OnBeforeUnloadDialog(this, msg ? msg : "", false, cb.get())) {
            cb->Track();  // even an answer given already takes effect after the signal
            return TRUE;
        }
        // Not handled: leaving is allowed, as if confirmed.
        cb->Continue(true, CefString());
        return TRUE;
    }
    cef_jsdialog_type_t type = JSDIALOGTYPE_ALERT;
    std::string def;
    if (t == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
        type = JSDIALOGTYPE_CONFIRM;
    } else if (t == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        type = JSDIALOGTYPE_PROMPT;
        const char* d = webkit_script_dialog_prompt_get_default_text(dialog);
        def = d ? d : "";
    }
    // The origin of the document that asked, as its renderer reported it
    // just before the dialog; none when no report came (never the top's
    // origin for a dialog a frame of another origin asked for), and none
    // for an opaque one.
    std::string origin = script_dialog_reported_ ? script_dialog_origin_ : std::string();
    script_dialog_reported_ = false;
    script_dialog_origin_.clear();
    if (origin == "null")
        origin.clear();
    bool suppress = false;
    if (h->OnJSDialog(this, origin, type, msg ? msg : "", def, cb.get(), suppress)) {
        cb->Track();  // even an answer given already takes effect after the signal
        return TRUE;
    }
    if (suppress) {
        cb->Continue(false, CefString());
        return TRUE;
    }
    // Default handling by the engine; the callback must not answer.
    cb->Abandon();
    return FALSE;
}

gboolean BrowserHostImpl::OnRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* req, gpointer p)
{
    SELF(p);
    CefRefPtr<CefDialogHandler> h = self->client_ ? self->client_->GetDialogHandler() : nullptr;
    if (!h)
        return FALSE;
    cef_file_dialog_mode_t mode =
        webkit_file_chooser_request_get_select_multiple(req) ? FILE_DIALOG_OPEN_MULTIPLE : FILE_DIALOG_OPEN;
    std::vector<CefString> filters;
    const gchar* const* mimes = webkit_file_chooser_request_get_mime_types(req);
    for (int i = 0; mimes && mimes[i]; ++i)
        filters.push_back(mimes[i]);
    // The renderer reports the document that asks just before the request and
    // ends the report right after it: a request outside a report belongs to
    // no known document. A report is good for one chooser.
    CefRefPtr<FileChooserCallbackImpl> cb =
        new FileChooserCallbackImpl(req, self->file_input_document_, self->file_input_origin_);
    self->file_input_document_.clear();
    self->file_input_origin_.clear();
    if (h->OnFileDialog(self, mode, CefString(), CefString(), filters, 0, cb.get()))
        return TRUE;
    cb->Abandon();
    return FALSE;
}

gboolean BrowserHostImpl::OnPagePrint(WebKitWebView*, WebKitPrintOperation*, gpointer p)
{
    SELF(p);
    // The engine's own print dialog runs a nested loop that closing the
    // window does not end: a page's window.print() is refused.
    LOG(WARNING) << "Refused a page's print request";
    return TRUE;
}

gboolean BrowserHostImpl::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* req, gpointer p)
{
    SELF(p);
    CefRefPtr<CefRequestHandler> rh = self->client_ ? self->client_->GetRequestHandler() : nullptr;
    if (!rh)
        return FALSE;
    CefRefPtr<AuthCallbackImpl> cb = new AuthCallbackImpl(req);
    bool is_proxy = webkit_authentication_request_is_for_proxy(req);
    std::string host = webkit_authentication_request_get_host(req) ? webkit_authentication_request_get_host(req) : "";
    int port = static_cast<int>(webkit_authentication_request_get_port(req));
    std::string realm =
        webkit_authentication_request_get_realm(req) ? webkit_authentication_request_get_realm(req) : "";
    std::string scheme = AuthSchemeName(webkit_authentication_request_get_scheme(req));
    CefRefPtr<CefFrame> frame = self->frame_.get();
    // Asked on the IO thread, as CEF does; the answer returns to the UI thread.
    PostFunction(TID_IO, [keep, rh, frame, is_proxy, host, port, realm, scheme, cb] {
        if (!rh->GetAuthCredentials(keep.get(), frame, is_proxy, host, port, realm, scheme, cb.get()))
            cb->Cancel();
    });
    return TRUE;
}

gboolean BrowserHostImpl::OnEnterFullscreen(WebKitWebView*, gpointer p)
{
    SELF(p);
    CefRefPtr<CefDisplayHandler> dh = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
    if (dh)
        dh->OnFullscreenModeChange(self, true);
    return FALSE;
}

gboolean BrowserHostImpl::OnLeaveFullscreen(WebKitWebView*, gpointer p)
{
    SELF(p);
    CefRefPtr<CefDisplayHandler> dh = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
    if (dh)
        dh->OnFullscreenModeChange(self, false);
    return FALSE;
}

gboolean BrowserHostImpl::OnFocusIn(GtkWidget*, GdkEvent*, gpointer p)
{
    SELF(p);
    CefRefPtr<CefFocusHandler> fh = self->client_ ? self->client_->GetFocusHandler() : nullptr;
    if (fh)
        fh->OnGotFocus(self);
    return FALSE;
}

void BrowserHostImpl::OnWrapperDestroy(GtkWidget*, gpointer p)
{
    SELF(p);
    // The window that held the browser went away: the browser closes with it.
    self->wrapper_destroying_ = true;
    self->Destroy();
}

namespace {

// Follows one resource for the request handler's resource callbacks.
struct ResourceWatch {
    CefRefPtr<BrowserHostImpl> browser;
    CefRefPtr<CefRequestHandler> handler;
    CefRefPtr<CefRequest> request;
    bool reported = false;
};

void ReportResponse(ResourceWatch* w, WebKitWebResource* resource, const GError* error)
{
    CEF_REQUIRE_UI_THREAD();
    // A failure is followed by "finished"; one report per resource.
    if (w->reported)
        return;
    w->reported = true;
    WebKitURIResponse* r = webkit_web_resource_get_response(resource);
    CefRefPtr<CefResponse> response = MakeResponseFromWebKit(r, false);
    if (error) {
        response->SetError(MapLoadError(error));
    } else if (response->GetStatus() == 0) {
        // Pages that are not fetched over HTTP answer as a success would.
        response->SetStatus(200);
        response->SetStatusText("OK");
    }
    CefRefPtr<CefRequestHandler> h = w->handler;
    CefRefPtr<BrowserHostImpl> b = w->browser;
    CefRefPtr<CefRequest> req = w->request;
    CefRefPtr<CefFrame> frame = b->GetMainFrame();
    PostFunction(TID_IO, [h, b, req, frame, response] { h->OnResourceResponse(b.get(), frame, req, response); });
}

}  // namespace

void BrowserHostImpl::OnResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                            gpointer p)
{
    SELF(p);
    bool main = resource == webkit_web_view_get_main_resource(view);
    if (main)
        self->CheckTopLoad(resource);
    CefRefPtr<CefRequestHandler> rh = self->client_ ? self->client_->GetRequestHandler() : nullptr;
    if (!rh)
        return;
    auto* w = new ResourceWatch{
        keep, rh, MakeRequestFromWebKit(request, main ? RT_MAIN_FRAME : RT_SUB_RESOURCE, self->last_transition_, true)};
    // Asked on the IO thread, as CEF does; the engine has already started the
    // load, so the answer cannot hold it back.
    CefRefPtr<CefFrame> frame = self->frame_.get();
    CefRefPtr<CefRequest> req = w->request;
    PostFunction(TID_IO, [rh, keep, frame, req] {
        rh->OnBeforeResourceLoad(keep.get(), frame, req, new NoopRequestCallback());
    });
    g_signal_connect(resource, "finished", G_CALLBACK(+[](WebKitWebResource* r, gpointer d) {
                         ReportResponse(static_cast<ResourceWatch*>(d), r, nullptr);
                     }),
                     w);
    g_signal_connect(resource, "failed", G_CALLBACK(+[](WebKitWebResource* r, GError* e, gpointer d) {
                         ReportResponse(static_cast<ResourceWatch*>(d), r, e);
                     }),
                     w);
    // The watch goes with the resource.
    g_object_set_data_full(G_OBJECT(resource), "cefengine-watch", w,
                           [](gpointer d) { delete static_cast<ResourceWatch*>(d); });
}

}  // namespace cefengine
