/*
 * Implements the callbacks handed to the client for engine requests. Each callback holds a
 * reference on its WebKit request or script dialog and finishes it on the UI thread. Client
 * answers may arrive on any thread: they are copied into owned values and posted to the UI thread,
 * where a null request or record marks one already answered, so later answers do nothing. Dropping
 * a script dialog, file chooser or authentication callback unanswered cancels its request in a
 * posted task. Abandon, where present, releases the request without answering, so the destructor
 * posts nothing. The certificate callback either allows the host and reloads, or reports a load
 * error.
 */
#include "src/browser/browser_callbacks.h"

#include <memory>

#include "include/wrapper/cef_helpers.h"
#include "src/browser/error_codes.h"
#include "src/common/threads.h"

namespace cefengine {

// ---------------------------------------------------------------------------
// Script dialogs

JSDialogCallbackImpl::JSDialogCallbackImpl(WebKitScriptDialog* dialog, CefRefPtr<BrowserHostImpl> browser)
    : pending_(std::make_shared<BrowserHostImpl::PendingScriptDialog>()), browser_(browser)
{
    CEF_REQUIRE_UI_THREAD();
    // Keeps the dialog reference in a record shared with the browser: whichever side ends the
    // dialog clears |dialog| there, and the other side then sees it as ended.
    pending_->dialog = webkit_script_dialog_ref(dialog);
}

// A record still held means no answer was given. The members are copied into the posted task
// because this object is being destroyed, and FinishScriptDialog closes the dialog only if the
// record still holds it.
JSDialogCallbackImpl::~JSDialogCallbackImpl()
{
    // Never answered: the page gets the cancel answer.
    if (pending_) {
        auto pending = pending_;
        CefRefPtr<BrowserHostImpl> browser = browser_;
        PostFunction(TID_UI, [pending, browser] { browser->FinishScriptDialog(pending); });
    }
}

// Lets the browser end this dialog on a navigation or close, through the shared record.
void JSDialogCallbackImpl::Track()
{
    CEF_REQUIRE_UI_THREAD();
    browser_->TrackScriptDialog(pending_);
}

// Drops the dialog reference and the record, so the destructor posts nothing and a later Continue
// returns at once.
void JSDialogCallbackImpl::Abandon()
{
    CEF_REQUIRE_UI_THREAD();
    if (pending_ && pending_->dialog)
        webkit_script_dialog_unref(pending_->dialog);
    pending_ = nullptr;
}

void JSDialogCallbackImpl::Continue(bool success, const CefString& user_input)
{
    // Reposted to the UI thread with a copy of the input, since the caller's string need not
    // outlive this call.
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<JSDialogCallbackImpl> self = this;
        CefString input = user_input;
        PostFunction(TID_UI, [self, success, input] { self->Continue(success, input); });
        return;
    }
    // Answered before, or ended by a navigation or close.
    if (!pending_ || !pending_->dialog)
        return;
    // Not inside the engine's "script-dialog" signal: closing the dialog
    // there lets a "leave" answer end the page under the engine's feet.
    if (browser_->in_script_dialog_signal()) {
        // Tried again in a later UI task, as often as needed, until the browser has left the
        // signal.
        CefRefPtr<JSDialogCallbackImpl> self = this;
        CefString input = user_input;
        PostFunction(TID_UI, [self, success, input] { self->Continue(success, input); });
        return;
    }
    WebKitScriptDialog* dialog = pending_->dialog;
    // Confirm and before-unload dialogs take the answer as the confirmed flag, and a prompt takes
    // the text only on success; other types have nothing to set.
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, success);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            if (success)
                webkit_script_dialog_prompt_set_text(dialog, user_input.ToString().c_str());
            break;
        default: break;
    }
    // The real answer reaches the browser before FinishScriptDialog, which reports false for this
    // dialog type. BeforeUnloadAnswered acts only while a close waits on the page, so that later
    // false finds nothing pending and the user's answer stands.
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        browser_->BeforeUnloadAnswered(success);
    // Closes and releases the dialog; clearing |pending_| then makes repeated answers and the
    // destructor do nothing.
    browser_->FinishScriptDialog(pending_);
    pending_ = nullptr;
    // The client hears of the close only after the engine's dialog is closed, and only when it has
    // a dialog handler.
    CefRefPtr<CefClient> client = browser_->GetClient();
    CefRefPtr<CefJSDialogHandler> h = client ? client->GetJSDialogHandler() : nullptr;
    if (h)
        h->OnDialogClosed(browser_.get());
}

// ---------------------------------------------------------------------------
// File choosers

FileChooserCallbackImpl::FileChooserCallbackImpl(WebKitFileChooserRequest* req, const std::string& document,
                                                 const std::string& origin)
    : req_(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(req))), document_(document), origin_(origin)
{}

// An unanswered chooser is cancelled; the pointer is copied because the task runs after this
// object is gone.
FileChooserCallbackImpl::~FileChooserCallbackImpl()
{
    if (req_) {
        WebKitFileChooserRequest* r = req_;
        PostFunction(TID_UI, [r] {
            webkit_file_chooser_request_cancel(r);
            g_object_unref(r);
        });
    }
}

// Releases the request without answering, leaving the destructor nothing to cancel.
void FileChooserCallbackImpl::Abandon()
{
    CEF_REQUIRE_UI_THREAD();
    if (req_)
        g_object_unref(req_);
    req_ = nullptr;
}

// Converts the paths on the caller's thread so the task owns its copies; the first argument is not
// used.
void FileChooserCallbackImpl::Continue(int, const std::vector<CefString>& file_paths)
{
    std::vector<std::string> paths;
    for (auto& p : file_paths)
        paths.push_back(p.ToString());
    CefRefPtr<FileChooserCallbackImpl> self = this;
    PostFunction(TID_UI, [self, paths] { self->Finish(paths, false); });
}

// Posted as an empty selection with the cancel flag set.
void FileChooserCallbackImpl::Cancel()
{
    CefRefPtr<FileChooserCallbackImpl> self = this;
    PostFunction(TID_UI, [self] { self->Finish({}, true); });
}

// Runs once: the first answer to reach the UI thread clears |req_|, and any later one returns
// here.
void FileChooserCallbackImpl::Finish(const std::vector<std::string>& paths, bool cancel)
{
    CEF_REQUIRE_UI_THREAD();
    if (!req_)
        return;
    // An empty selection cancels, like an explicit cancel.
    if (cancel || paths.empty()) {
        webkit_file_chooser_request_cancel(req_);
    } else {
        // Builds the NULL-terminated array the engine takes; its pointers point into |paths|,
        // which outlives the call.
        std::vector<const char*> ptrs;
        for (auto& p : paths)
            ptrs.push_back(p.c_str());
        ptrs.push_back(nullptr);
        webkit_file_chooser_request_select_files(req_, ptrs.data());
    }
    g_object_unref(req_);
    req_ = nullptr;
}

// ---------------------------------------------------------------------------
// Authentication

AuthCallbackImpl::AuthCallbackImpl(WebKitAuthenticationRequest* req)
    : req_(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(req))), retry_(webkit_authentication_request_is_retry(req))
{
    // |retry_| is read from the request at construction, so IsRetry needs no call to the engine.
    CEF_REQUIRE_UI_THREAD();
}

// An unanswered request is cancelled from a posted task, through a copied pointer, since this
// object is going away.
AuthCallbackImpl::~AuthCallbackImpl()
{
    if (req_) {
        WebKitAuthenticationRequest* r = req_;
        PostFunction(TID_UI, [r] {
            webkit_authentication_request_cancel(r);
            g_object_unref(r);
        });
    }
}

// The strings are converted on the caller's thread; the credential is kept for the session and
// freed once handed to the request.
void AuthCallbackImpl::Continue(const CefString& username, const CefString& password)
{
    CefRefPtr<AuthCallbackImpl> self = this;
    std::string u = username.ToString(), p = password.ToString();
    PostFunction(TID_UI, [self, u, p] {
        // A request already answered or cancelled is left alone, so only the first of Continue and
        // Cancel counts.
        if (!self->req_)
            return;
        WebKitCredential* c = webkit_credential_new(u.c_str(), p.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        webkit_authentication_request_authenticate(self->req_, c);
        webkit_credential_free(c);
        g_object_unref(self->req_);
        self->req_ = nullptr;
    });
}

void AuthCallbackImpl::Cancel()
{
    CefRefPtr<AuthCallbackImpl> self = this;
    PostFunction(TID_UI, [self] {
        if (!self->req_)
            return;
        webkit_authentication_request_cancel(self->req_);
        g_object_unref(self->req_);
        self->req_ = nullptr;
    });
}

// ---------------------------------------------------------------------------
// Certificate errors

CertificateCallbackImpl::CertificateCallbackImpl(CefRefPtr<BrowserHostImpl> browser, GTlsCertificate* cert,
                                                 const std::string& uri, cef_errorcode_t code)
    : browser_(browser), cert_(G_TLS_CERTIFICATE(g_object_ref(cert))), uri_(uri), code_(code)
{}

// Releases the certificate reference on the UI thread, whether or not an answer came.
CertificateCallbackImpl::~CertificateCallbackImpl()
{
    GTlsCertificate* c = cert_;
    PostFunction(TID_UI, [c] { g_object_unref(c); });
}

// Answers from any thread go through Finish on the UI thread; Cancel is Continue(false).
void CertificateCallbackImpl::Continue(bool allow)
{
    CefRefPtr<CertificateCallbackImpl> self = this;
    PostFunction(TID_UI, [self, allow] { self->Finish(allow); });
}

void CertificateCallbackImpl::Finish(bool allow)
{
    CEF_REQUIRE_UI_THREAD();
    // Only the first answer counts, and it is spent even when the view is already gone.
    if (done_)
        return;
    done_ = true;
    if (!browser_->view())
        return;
    if (allow) {
        // Allowing needs the host of |uri_|: an address that fails to parse or has no host gets no
        // exception and no reload, and no error is reported for it.
        GUri* u = g_uri_parse(uri_.c_str(), G_URI_FLAGS_NONE, nullptr);
        if (u && g_uri_get_host(u)) {
            // The heap-held reference given to the fetch keeps this callback alive until
            // ReloadWhenAllowed frees it; the cookie fetch is used only for the moment it
            // finishes.
            WebKitWebContext* context = webkit_web_view_get_context(browser_->view());
            webkit_web_context_allow_tls_certificate_for_host(context, cert_, g_uri_get_host(u));
            // The exception travels to the network process on its own channel, while
            // the reload goes through the web process and can get there first and
            // fail again. A fetch on the exception's channel is answered only after
            // the exception is in place.
            webkit_website_data_manager_fetch(webkit_web_context_get_website_data_manager(context),
                                              WEBKIT_WEBSITE_DATA_COOKIES, nullptr, ReloadWhenAllowed,
                                              new CefRefPtr<CertificateCallbackImpl>(this));
        }
        if (u)
            g_uri_unref(u);
    } else {
        // A denial reaches the load handler as a load error of the main frame, with the stored
        // code, its name and the address.
        CefRefPtr<CefClient> client = browser_->GetClient();
        CefRefPtr<CefLoadHandler> lh = client ? client->GetLoadHandler() : nullptr;
        if (lh)
            lh->OnLoadError(browser_.get(), browser_->GetMainFrame(), code_, ErrorCodeName(code_), uri_);
    }
}

// Takes back the reference made in Finish and frees it on return.
void CertificateCallbackImpl::ReloadWhenAllowed(GObject* manager, GAsyncResult* result, gpointer p)
{
    CEF_REQUIRE_UI_THREAD();
    std::unique_ptr<CefRefPtr<CertificateCallbackImpl>> self(static_cast<CefRefPtr<CertificateCallbackImpl>*>(p));
    // The fetched data is discarded at once; only the completion matters.
    GList* data = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
    g_list_free_full(data, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    // The address is loaded again only while the view exists, bracketed by the browser's
    // application-load markers, as the frame's own loads are.
    if ((*self)->browser_->view()) {
        (*self)->browser_->MarkApplicationLoad();
        webkit_web_view_load_uri((*self)->browser_->view(), (*self)->uri_.c_str());
        (*self)->browser_->ApplicationLoadIssued();
    }
}

}  // namespace cefengine
