/*
 * Puts a CEF-style browser host and its single main frame on top of a WebKitGTK web view. Engine
 * signals become calls on the client's handlers, and client calls become engine calls. Each
 * browser is registered by view in a process-wide map. It wraps its view in an event box with its
 * own X11 window and is placed either in a container found by window id or in a toplevel holder
 * window. Work arriving off the UI thread is re-posted there, and messages to the page wait in a
 * queue until the page reports it is ready. Client answers to script dialogs, file choosers,
 * authentication and certificate errors travel through callback objects that apply only the first
 * answer. Closing runs from CloseBrowser through the page's unload handling and StartClose to
 * Destroy.
 */
#include "src/browser/browser_host_impl.h"

#include <gdk/gdkx.h>

#include <cmath>
#include <map>

#include "include/cef_engine_layer.h"
#include "include/cef_v8.h"
#include "src/browser/drag_impl.h"
#include "src/browser/error_codes.h"
#include "src/browser/net_types.h"
#include "src/browser/popup.h"
#include "src/browser/prepared_view.h"
#include "src/browser/runtime.h"
#include "src/browser/ui_helpers.h"
#include "src/common/threads.h"
#include "src/common/value_gvariant.h"
#include "src/common/values_impl.h"

namespace cefengine {
namespace {

// Holds one strong reference per live browser, keyed by its view, so a browser lives at least
// until Destroy erases its entry. The map is allocated once and never freed, so it is still usable
// during exit. FromId and FromWindowHandle scan it linearly.
std::map<WebKitWebView*, CefRefPtr<BrowserHostImpl>>& Registry() {
  static auto* m = new std::map<WebKitWebView*, CefRefPtr<BrowserHostImpl>>();
  return *m;
}

// Messages whose names start with this prefix belong to the host's own protocol with the page and
// never reach the client; OnUserMessage compares sizeof minus one characters, leaving out the
// terminating zero.
const char kInternalPrefix[] = "__cef:";

// Turns the engine's navigation type into the transition reported by OnLoadStart and attached to
// requests; back/forward becomes an explicit transition with the forward-back flag set, and other
// types count as explicit.
cef_transition_type_t TransitionFor(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return TT_LINK;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return TT_FORM_SUBMIT;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return static_cast<cef_transition_type_t>(TT_EXPLICIT | TT_FORWARD_BACK_FLAG);
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return TT_RELOAD;
    default:
      return TT_EXPLICIT;
  }
}

// Carries one engine script dialog to the client's JS dialog handler. The dialog sits in a shared
// PendingScriptDialog so the browser can also end it on navigation or close; whichever side
// finishes first clears the dialog pointer, and the other side then finds nothing to do.
class JSDialogCallbackImpl : public CefJSDialogCallback {
 public:
  JSDialogCallbackImpl(WebKitScriptDialog* dialog, CefRefPtr<BrowserHostImpl> browser)
      : pending_(std::make_shared<BrowserHostImpl::PendingScriptDialog>()),
        browser_(browser) {
    // Takes its own reference to the dialog, released by FinishScriptDialog or Abandon.
    pending_->dialog = webkit_script_dialog_ref(dialog);
  }
  // Runs when the last reference goes while pending_ is still set, that is without Continue or
  // Abandon; the dialog is closed with no answer set. The work is posted because the last release
  // may happen off the UI thread.
  ~JSDialogCallbackImpl() override {
    // Never answered: the page gets the cancel answer.
    if (pending_) {
      // Copies are captured because the members are gone once the destructor returns.
      auto pending = pending_;
      CefRefPtr<BrowserHostImpl> browser = browser_;
      PostFunction(TID_UI, [pending, browser] { browser->FinishScriptDialog(pending); });
    }
  }
  // The client took the dialog: the browser can end it if it has to.
  void Track() { browser_->TrackScriptDialog(pending_); }
  // The engine answers the dialog itself; drop it without answering.
  void Abandon() {
    // Only our reference is dropped; the engine still owns and answers the dialog, and clearing
    // pending_ keeps the destructor from closing it.
    if (pending_ && pending_->dialog)
      webkit_script_dialog_unref(pending_->dialog);
    pending_ = nullptr;
  }
  // May be called on any thread; off the UI thread the call is re-posted there with copies of its
  // arguments, and all work on the dialog happens on the UI thread.
  void Continue(bool success, const CefString& user_input) override {
    if (!CefCurrentlyOn(TID_UI)) {
      CefRefPtr<JSDialogCallbackImpl> self = this;
      CefString input = user_input;
      PostFunction(TID_UI, [self, success, input] { self->Continue(success, input); });
      return;
    }
    // Answered before, or ended by a navigation or close.
    if (!pending_ || !pending_->dialog)
      return;
    WebKitScriptDialog* dialog = pending_->dialog;
    // Confirm-style dialogs take the boolean; a prompt takes text only when confirmed, so a
    // cancelled prompt keeps the engine's default result; alerts take nothing.
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, success);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        if (success)
          webkit_script_dialog_prompt_set_text(dialog, user_input.ToString().c_str());
        break;
      default:
        break;
    }
    // The before-unload answer goes first, while unload_close_pending_ still tells whether a close
    // asked the question; FinishScriptDialog below would clear that flag.
    if (webkit_script_dialog_get_dialog_type(dialog) ==
        WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      browser_->BeforeUnloadAnswered(success);
    // Removes the dialog from the tracked list, closes and unrefs it; clearing pending_ afterwards
    // stops the destructor from finishing it a second time.
    browser_->FinishScriptDialog(pending_);
    pending_ = nullptr;
    // OnDialogClosed is sent only for dialogs answered through Continue, not for ones ended by
    // navigation or destroy.
    CefRefPtr<CefClient> client = browser_->GetClient();
    CefRefPtr<CefJSDialogHandler> h = client ? client->GetJSDialogHandler() : nullptr;
    if (h)
      h->OnDialogClosed(browser_.get());
  }

 private:
  // Shared with the browser's script_dialogs_ once tracked; null after an answer or Abandon.
  std::shared_ptr<BrowserHostImpl::PendingScriptDialog> pending_;
  CefRefPtr<BrowserHostImpl> browser_;
  IMPLEMENT_REFCOUNTING(JSDialogCallbackImpl);
};

// Answers a page's file chooser request with the client's choice. Continue and Cancel may come on
// any thread and are applied in Finish on the UI thread; a request released without an answer is
// cancelled by the destructor.
class FileChooserCallbackImpl : public CefFileDialogCallback {
 public:
  // The request is referenced for the callback's life and released in Finish, Abandon or the
  // destructor.
  explicit FileChooserCallbackImpl(WebKitFileChooserRequest* req)
      : req_(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(req))) {}
  ~FileChooserCallbackImpl() override {
    if (req_) {
      WebKitFileChooserRequest* r = req_;
      PostFunction(TID_UI, [r] {
        webkit_file_chooser_request_cancel(r);
        g_object_unref(r);
      });
    }
  }
  // Used when the client declines the dialog: the engine shows its own chooser, so only our
  // reference is dropped.
  void Abandon() {
    if (req_)
      g_object_unref(req_);
    req_ = nullptr;
  }
  // The selected filter index is ignored; paths are converted to std::string before posting so the
  // posted task owns its data.
  void Continue(int, const std::vector<CefString>& file_paths) override {
    std::vector<std::string> paths;
    for (auto& p : file_paths)
      paths.push_back(p.ToString());
    CefRefPtr<FileChooserCallbackImpl> self = this;
    PostFunction(TID_UI, [self, paths] { self->Finish(paths, false); });
  }
  void Cancel() override {
    CefRefPtr<FileChooserCallbackImpl> self = this;
    PostFunction(TID_UI, [self] { self->Finish({}, true); });
  }

 private:
  // Runs on the UI thread; req_ is null after the first answer, so a later Continue or Cancel is
  // dropped. An empty path list counts as cancel.
  void Finish(const std::vector<std::string>& paths, bool cancel) {
    if (!req_)
      return;
    if (cancel || paths.empty()) {
      webkit_file_chooser_request_cancel(req_);
    } else {
      // The engine takes a null-terminated array of C strings pointing into paths, which outlives
      // the call; for example ["/a", "/b"] becomes {"/a", "/b", nullptr}.
      std::vector<const char*> ptrs;
      for (auto& p : paths)
        ptrs.push_back(p.c_str());
      ptrs.push_back(nullptr);
      webkit_file_chooser_request_select_files(req_, ptrs.data());
    }
    g_object_unref(req_);
    req_ = nullptr;
  }
  WebKitFileChooserRequest* req_;
  IMPLEMENT_REFCOUNTING(FileChooserCallbackImpl);
};

// Answers an HTTP or proxy authentication request with credentials from the client and tells the
// client whether the engine marks it as a retry. Continue and Cancel are applied on the UI thread;
// a request never answered is cancelled by the destructor.
class AuthCallbackImpl : public CefAuthCallback, public CefEngineAuthChallenge {
 public:
  explicit AuthCallbackImpl(WebKitAuthenticationRequest* req)
      : req_(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(req))),
        retry_(webkit_authentication_request_is_retry(req)) {}
  bool IsRetry() const override { return retry_; }
  ~AuthCallbackImpl() override {
    if (req_) {
      WebKitAuthenticationRequest* r = req_;
      PostFunction(TID_UI, [r] {
        webkit_authentication_request_cancel(r);
        g_object_unref(r);
      });
    }
  }
  // Credentials are copied before posting; the posted task checks req_, so only the first answer
  // reaches the engine. The credential is kept for the session.
  void Continue(const CefString& username, const CefString& password) override {
    CefRefPtr<AuthCallbackImpl> self = this;
    std::string u = username.ToString(), p = password.ToString();
    PostFunction(TID_UI, [self, u, p] {
      if (!self->req_)
        return;
      WebKitCredential* c = webkit_credential_new(u.c_str(), p.c_str(),
                                                  WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
      webkit_authentication_request_authenticate(self->req_, c);
      webkit_credential_free(c);
      // Dropping the reference and clearing req_ marks the request answered, so a later Cancel and
      // the destructor leave it alone.
      g_object_unref(self->req_);
      self->req_ = nullptr;
    });
  }
  void Cancel() override {
    CefRefPtr<AuthCallbackImpl> self = this;
    PostFunction(TID_UI, [self] {
      if (!self->req_)
        return;
      webkit_authentication_request_cancel(self->req_);
      g_object_unref(self->req_);
      self->req_ = nullptr;
    });
  }

 private:
  WebKitAuthenticationRequest* req_;
  const bool retry_;
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

// Carries the client's decision on a certificate error. Allowing adds the certificate as an
// exception for the URI's host and loads the URI again; refusing reports the certificate's error
// code through OnLoadError. Only the first decision counts.
class CertificateCallbackImpl : public CefRequestCallback {
 public:
  CertificateCallbackImpl(CefRefPtr<BrowserHostImpl> browser, GTlsCertificate* cert,
                          const std::string& uri, cef_errorcode_t code)
      : browser_(browser), cert_(G_TLS_CERTIFICATE(g_object_ref(cert))), uri_(uri),
        code_(code) {}
  // The certificate reference is always released on the UI thread, so even the destructor posts
  // it.
  ~CertificateCallbackImpl() override {
    GTlsCertificate* c = cert_;
    PostFunction(TID_UI, [c] { g_object_unref(c); });
  }
  void Continue(bool allow) override {
    CefRefPtr<CertificateCallbackImpl> self = this;
    PostFunction(TID_UI, [self, allow] { self->Finish(allow); });
  }
  // Cancel counts as refusal.
  void Cancel() override { Continue(false); }

 private:
  // Runs on the UI thread; done_ turns later calls into no-ops, and a null view() drops the
  // decision.
  void Finish(bool allow) {
    if (done_)
      return;
    done_ = true;
    if (!browser_->view())
      return;
    if (allow) {
      // The exception is scoped to the URI's host, so a URI that does not parse or has no host is
      // neither allowed nor reloaded.
      GUri* u = g_uri_parse(uri_.c_str(), G_URI_FLAGS_NONE, nullptr);
      if (u && g_uri_get_host(u)) {
        webkit_web_context_allow_tls_certificate_for_host(
            webkit_web_view_get_context(browser_->view()), cert_, g_uri_get_host(u));
        webkit_web_view_load_uri(browser_->view(), uri_.c_str());
      }
      if (u)
        g_uri_unref(u);
    } else {
      CefRefPtr<CefClient> client = browser_->GetClient();
      CefRefPtr<CefLoadHandler> lh = client ? client->GetLoadHandler() : nullptr;
      if (lh)
        lh->OnLoadError(browser_.get(), browser_->GetMainFrame(), code_,
                        ErrorCodeName(code_), uri_);
    }
  }
  CefRefPtr<BrowserHostImpl> browser_;
  GTlsCertificate* cert_;
  std::string uri_;
  cef_errorcode_t code_;
  bool done_ = false;
  IMPLEMENT_REFCOUNTING(CertificateCallbackImpl);
};

// Prints a web view into a PDF file with the engine's print operation. The job lives on the heap
// from Start until the operation's "finished" signal, whose handler reports to the callback, frees
// the job and drops the operation.
class PdfPrintJob {
 public:
  static void Start(WebKitWebView* view, const std::string& path,
                    const CefPdfPrintSettings& s, CefRefPtr<CefPdfPrintCallback> cb) {
    // failed starts false and only the "failed" handler sets it.
    auto* job = new PdfPrintJob{path, cb, false};
    WebKitPrintOperation* op = webkit_print_operation_new(view);
    GtkPrintSettings* ps = gtk_print_settings_new();
    // Picks the print-to-file backend by name; the output URI and format settings then send the
    // output to path as PDF.
    gtk_print_settings_set_printer(ps, "Print to File");
    // The output setting takes a file URI; a path that cannot be converted gives an empty value.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
    g_free(uri);
    gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    GtkPageSetup* setup = gtk_page_setup_new();
    // Page size in microns; none given means A4.
    double w_mm = s.page_width > 0 ? s.page_width / 1000.0 : 210.0;
    double h_mm = s.page_height > 0 ? s.page_height / 1000.0 : 297.0;
    GtkPaperSize* paper = gtk_paper_size_new_custom("cefengine", "cefengine", w_mm, h_mm,
                                                    GTK_UNIT_MM);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_orientation(
        setup, s.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
    // Margin types other than default and custom leave all margins at zero.
    double top = 0, right = 0, bottom = 0, left = 0;
    GtkUnit unit = GTK_UNIT_MM;
    switch (s.margin_type) {
      case PDF_PRINT_MARGIN_DEFAULT:
        // Default margins are 10 mm on every side.
        top = right = bottom = left = 10.0;
        break;
      case PDF_PRINT_MARGIN_CUSTOM:
        // CEF gives custom margins in points.
        unit = GTK_UNIT_POINTS;
        top = s.margin_top;
        right = s.margin_right;
        bottom = s.margin_bottom;
        left = s.margin_left;
        break;
      default:
        break;
    }
    gtk_page_setup_set_top_margin(setup, top, unit);
    gtk_page_setup_set_right_margin(setup, right, unit);
    gtk_page_setup_set_bottom_margin(setup, bottom, unit);
    gtk_page_setup_set_left_margin(setup, left, unit);
    webkit_print_operation_set_print_settings(op, ps);
    webkit_print_operation_set_page_setup(op, setup);
    // Our references to settings and setup are dropped once they have been handed to the
    // operation.
    g_object_unref(ps);
    g_object_unref(setup);
    // Captureless lambdas become plain function pointers through unary plus, which G_CALLBACK
    // needs.
    g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer d) {
                       LOG(ERROR) << "PrintToPDF failed: " << (e ? e->message : "");
                       static_cast<PdfPrintJob*>(d)->failed = true;
                     }),
                     job);
    g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer d) {
                       PdfPrintJob* j = static_cast<PdfPrintJob*>(d);
                       // Success means no "failed" signal came and the output file exists
                       // afterwards.
                       bool ok = !j->failed && g_file_test(j->path.c_str(), G_FILE_TEST_EXISTS);
                       if (j->callback)
                         j->callback->OnPdfPrintFinished(j->path, ok);
                       delete j;
                       // Drops the reference from webkit_print_operation_new, which kept the
                       // operation alive for the whole print.
                       g_object_unref(o);
                     }),
                     job);
    webkit_print_operation_print(op);
  }

  std::string path;
  CefRefPtr<CefPdfPrintCallback> callback;
  // Written by the "failed" handler and read in the "finished" handler.
  bool failed;
};

}  // namespace

// ---------------------------------------------------------------------------
// Frame

void BrowserFrameImpl::Command(const char* command) {
  // Runs the named editing command on the whole view; the single frame has no narrower target.
  if (browser_ && browser_->view())
    webkit_web_view_execute_editing_command(browser_->view(), command);
}

// Loads the current URL again under the view-source scheme in the same view; with no URL nothing
// happens.
void BrowserFrameImpl::ViewSource() {
  if (!browser_)
    return;
  std::string url = GetURL().ToString();
  if (!url.empty())
    LoadURL("view-source:" + url);
}

// Runs a script in the page and passes its result to the visitor as text. A non-string result or
// an error gives the visitor an empty string. The visitor reference is boxed on the heap to pass
// through the C callback and is freed there after Visit.
void BrowserFrameImpl::EvaluateForText(const char* script,
                                       CefRefPtr<CefStringVisitor> visitor) {
  if (!browser_ || !visitor)
    return;
  auto* cb = new CefRefPtr<CefStringVisitor>(visitor);
  // Length -1 marks the script as null-terminated; world name, source URI and cancellable are left
  // unset.
  webkit_web_view_evaluate_javascript(
      browser_->view(), script, -1, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* v = static_cast<CefRefPtr<CefStringVisitor>*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src),
                                                                     res, nullptr);
        std::string text;
        if (value && jsc_value_is_string(value)) {
          gchar* s = jsc_value_to_string(value);
          text = s ? s : "";
          g_free(s);
        }
        if (value)
          g_object_unref(value);
        (*v)->Visit(text);
        delete v;
      },
      cb);
}

void BrowserFrameImpl::GetSource(CefRefPtr<CefStringVisitor> visitor) {
  EvaluateForText("document.documentElement ? document.documentElement.outerHTML : ''",
                  visitor);
}

void BrowserFrameImpl::GetText(CefRefPtr<CefStringVisitor> visitor) {
  EvaluateForText("document.body ? document.body.innerText : ''", visitor);
}

// Copies the request's URL and header map into a new engine request and loads it in the view.
void BrowserFrameImpl::LoadRequest(CefRefPtr<CefRequest> request) {
  if (!request)
    return;
  // Calls arriving off the UI thread are re-posted there with the same request.
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserFrameImpl> self = this;
    PostFunction(TID_UI, [self, request] { self->LoadRequest(request); });
    return;
  }
  if (!browser_)
    return;
  // Open script dialogs are ended first so the old page is not left waiting on them.
  browser_->EndScriptDialogsForNavigation();
  WebKitURIRequest* r = webkit_uri_request_new(request->GetURL().ToString().c_str());
  SoupMessageHeaders* h = webkit_uri_request_get_http_headers(r);
  if (h) {
    CefRequest::HeaderMap map;
    request->GetHeaderMap(map);
    // replace, not append: a header name given twice ends with the last value seen in map order.
    for (auto& kv : map)
      soup_message_headers_replace(h, kv.first.ToString().c_str(),
                                   kv.second.ToString().c_str());
  }
  webkit_web_view_load_request(browser_->view(), r);
  g_object_unref(r);
}

// app_load_pending_ marks the next navigation decision as one the application asked for, so
// OnDecidePolicy can report an unknown scheme as a load error. An empty URL is ignored.
void BrowserFrameImpl::LoadURL(const CefString& url) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserFrameImpl> self = this;
    PostFunction(TID_UI, [self, url] { self->LoadURL(url); });
    return;
  }
  if (browser_ && browser_->view() && !url.empty()) {
    browser_->EndScriptDialogsForNavigation();
    browser_->app_load_pending_ = true;
    webkit_web_view_load_uri(browser_->view(), url.ToString().c_str());
  }
}

// The HTML is loaded with url as its base URI; an empty url gives none.
void BrowserFrameImpl::LoadString(const CefString& string_val, const CefString& url) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserFrameImpl> self = this;
    PostFunction(TID_UI, [self, string_val, url] { self->LoadString(string_val, url); });
    return;
  }
  if (browser_ && browser_->view()) {
    browser_->EndScriptDialogsForNavigation();
    webkit_web_view_load_html(browser_->view(), string_val.ToString().c_str(),
                              url.empty() ? nullptr : url.ToString().c_str());
  }
}

// Goes through the browser so the script is sent in order with earlier process messages.
void BrowserFrameImpl::ExecuteJavaScript(const CefString& code,
                                         const CefString& script_url, int start_line) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserFrameImpl> self = this;
    PostFunction(TID_UI, [self, code, script_url, start_line] {
      self->ExecuteJavaScript(code, script_url, start_line);
    });
    return;
  }
  if (browser_)
    browser_->ExecuteJavaScriptInPage(code.ToString(), script_url.ToString(), start_line);
}

bool BrowserFrameImpl::IsFocused() {
  return browser_ && browser_->view() && gtk_widget_has_focus(GTK_WIDGET(browser_->view()));
}

// Returns 0 once the frame has no browser; otherwise the id reported by the page's ready message.
int64 BrowserFrameImpl::GetIdentifier() {
  return browser_ ? browser_->main_frame_id() : 0;
}

// Off the UI thread the URI is read on the UI thread while this thread waits for it.
CefString BrowserFrameImpl::GetURL() {
  if (!browser_ || !browser_->view())
    return CefString();
  if (!CefCurrentlyOn(TID_UI)) {
    std::string url;
    RunSync(TID_UI, [this, &url] {
      if (browser_ && browser_->view()) {
        const char* u = webkit_web_view_get_uri(browser_->view());
        url = u ? u : "";
      }
    });
    return url;
  }
  const char* u = webkit_web_view_get_uri(browser_->view());
  return u ? CefString(u) : CefString();
}

CefRefPtr<CefBrowser> BrowserFrameImpl::GetBrowser() {
  return browser_ ? CefRefPtr<CefBrowser>(browser_) : nullptr;
}

// No V8 context is reachable from this process, so the result is always null.
CefRefPtr<CefV8Context> BrowserFrameImpl::GetV8Context() { return nullptr; }

// ---------------------------------------------------------------------------
// Browser

BrowserHostImpl::BrowserHostImpl(CefRefPtr<CefClient> client,
                                 CefRefPtr<RequestContextImpl> context,
                                 WebKitWebView* view, bool is_popup)
    : client_(client), context_(context), view_(view), is_popup_(is_popup) {
  // The browser's only frame; Destroy detaches it.
  frame_ = new BrowserFrameImpl(this);
}

// Releases payloads still owned by the message queue.
BrowserHostImpl::~BrowserHostImpl() {
  for (auto& m : pending_messages_)
    g_variant_unref(m.second);
  // The last reference may go on the IO thread (a task of the request
  // handler); the engine's context must only be let go on the UI thread.
  if (context_ && !CefCurrentlyOn(TID_UI)) {
    // An extra reference keeps the context alive after context_ is cleared, so its last release
    // happens in the posted task on the UI thread.
    RequestContextImpl* ctx = context_.get();
    ctx->AddRef();
    context_ = nullptr;
    // At shutdown, when the UI loop is gone, it is left alone.
    PostFunction(TID_UI, [ctx] { ctx->Release(); });
  }
}

// Builds a browser around a view: the given one, a prepared one from the context's pool, or a new
// one. It then wraps and registers the view, connects signals, places it and tells the life-span
// handler. Messages held by a prepared view are replayed, then the initial load starts. Returns
// null when no usable context exists.
CefRefPtr<BrowserHostImpl> BrowserHostImpl::Create(
    const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
    const std::string& url, const CefBrowserSettings& settings,
    CefRefPtr<RequestContextImpl> context, WebKitWebView* view, bool is_popup,
    BrowserHostImpl* opener) {
  // A null context means the global one.
  if (!context)
    context = RequestContextImpl::Global();
  if (!context || !context->web_context())
    return nullptr;
  // A view prepared for this context already runs its processes.
  std::vector<WebKitUserMessage*> held;
  // Only new non-popup browsers without a given view take a prepared view; held receives messages
  // its page sent before any browser existed.
  WebKitWebView* prepared =
      view || is_popup ? nullptr : TakePreparedView(context->web_context(), &held);
  if (prepared) {
    WebKitSettings* ws = CreateWebSettings(settings);
    webkit_web_view_set_settings(prepared, ws);
    g_object_unref(ws);
    view = prepared;
  } else if (!view) {
    WebKitSettings* ws = CreateWebSettings(settings);
    // g_object_new gives a floating reference, sunk below.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                        context->web_context(), "settings", ws, nullptr));
    g_object_unref(ws);
  }
  // Given and new views are sunk into a strong reference owned by the browser and released in
  // Destroy; a prepared view is not sunk again.
  if (!prepared)
    g_object_ref_sink(view);
  CefRefPtr<BrowserHostImpl> b = new BrowserHostImpl(client, context, view, is_popup);
  // The id is the engine's page id, which FromId and IsSame compare.
  b->id_ = static_cast<int>(webkit_web_view_get_page_id(view));
  if (opener)
    b->opener_handle_ = opener->GetWindowHandle();
  // The wrapper has a window of its own so the browser has its own X11 id.
  b->wrapper_ = gtk_event_box_new();
  // Sinking gives the browser its own reference, so the wrapper survives moves between containers;
  // Destroy releases it.
  g_object_ref_sink(b->wrapper_);
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(b->wrapper_), TRUE);
  gtk_container_add(GTK_CONTAINER(b->wrapper_), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(b->wrapper_);
  // Registered before signals connect and before OnAfterCreated, so lookups by view work from the
  // first callback.
  Registry()[view] = b;
  b->ConnectSignals();
  b->Place(window_info);

  CefRefPtr<CefLifeSpanHandler> ls = client ? client->GetLifeSpanHandler() : nullptr;
  if (ls)
    ls->OnAfterCreated(b.get());
  // What the prepared view's page said before it had a browser.
  for (WebKitUserMessage* message : held) {
    // A handler may destroy the browser during the replay; later messages are then skipped but
    // still unreffed.
    if (!b->destroyed_)
      OnUserMessage(view, message, b.get());
    g_object_unref(message);
  }
  // The initial load counts as one the application asked for, as with LoadURL.
  if (!url.empty() && !b->destroyed_) {
    b->app_load_pending_ = true;
    webkit_web_view_load_uri(view, url.c_str());
  }
  return b;
}

// Null when the view has no live browser.
CefRefPtr<BrowserHostImpl> BrowserHostImpl::FromView(WebKitWebView* view) {
  auto it = Registry().find(view);
  return it == Registry().end() ? nullptr : it->second;
}

CefRefPtr<BrowserHostImpl> BrowserHostImpl::FromId(int id) {
  for (auto& kv : Registry()) {
    if (kv.second->id_ == id)
      return kv.second;
  }
  return nullptr;
}

CefRefPtr<BrowserHostImpl> BrowserHostImpl::FromWindowHandle(unsigned long xid) {
  for (auto& kv : Registry()) {
    GdkWindow* w = kv.second->wrapper_ ? gtk_widget_get_window(kv.second->wrapper_) : nullptr;
    if (w && gdk_window_has_native(w) && GDK_IS_X11_WINDOW(w) &&
        gdk_x11_window_get_xid(w) == xid)
      return kv.second;
  }
  return nullptr;
}

// References are copied first because each Destroy erases its entry from the registry being
// walked.
void BrowserHostImpl::DestroyAllBrowsers() {
  std::vector<CefRefPtr<BrowserHostImpl>> all;
  for (auto& kv : Registry())
    all.push_back(kv.second);
  for (auto& b : all)
    b->Destroy();
}

// Every handler gets this browser as data, so Destroy can remove them all with one call per
// object. Key events are hooked twice, before the view's handler for OnPreKeyEvent and after it
// for OnKeyEvent, both for press and release.
void BrowserHostImpl::ConnectSignals() {
  GObject* v = G_OBJECT(view_);
  g_signal_connect(v, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(v, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(v, "load-failed-with-tls-errors", G_CALLBACK(OnLoadFailedWithTlsErrors),
                   this);
  g_signal_connect(v, "notify::title", G_CALLBACK(OnTitleChanged), this);
  g_signal_connect(v, "notify::uri", G_CALLBACK(OnUriChanged), this);
  g_signal_connect(v, "notify::estimated-load-progress", G_CALLBACK(OnProgressChanged), this);
  g_signal_connect(v, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(v, "close", G_CALLBACK(OnClose), this);
  g_signal_connect(v, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(v, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(v, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(v, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(v, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(v, "run-file-chooser", G_CALLBACK(OnRunFileChooser), this);
  g_signal_connect(v, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(v, "key-release-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect_after(v, "key-press-event", G_CALLBACK(OnKeyPressAfter), this);
  g_signal_connect_after(v, "key-release-event", G_CALLBACK(OnKeyPressAfter), this);
  g_signal_connect(v, "authenticate", G_CALLBACK(OnAuthenticate), this);
  g_signal_connect(v, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), this);
  g_signal_connect(v, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), this);
  g_signal_connect(v, "focus-in-event", G_CALLBACK(OnFocusIn), this);
  g_signal_connect(v, "resource-load-started", G_CALLBACK(OnResourceLoadStarted), this);
  WatchDrags(this, GTK_WIDGET(view_));
  // Destroying the wrapper, for example with the window around it, destroys the browser.
  g_signal_connect(wrapper_, "destroy", G_CALLBACK(OnWrapperDestroy), this);
}

// Falls back to the holder window when no parent is given or its window id matches no known
// widget.
void BrowserHostImpl::Place(const CefWindowInfo& info) {
  GtkWidget* container = info.parent_window ? FindWidgetForXid(info.parent_window) : nullptr;
  if (container)
    PutIntoContainer(container, info.x, info.y, info.width, info.height);
  else
    UseHolder(info.width, info.height);
}

void BrowserHostImpl::PutIntoContainer(GtkWidget* container, int x, int y, int width,
                                       int height) {
  // If the container cannot take the wrapper, the holder is used with the same size.
  if (!PlaceWidget(wrapper_, container, x, y, width, height)) {
    UseHolder(width, height);
    return;
  }
  gtk_widget_realize(wrapper_);
}

// Creates the toplevel holder once and puts the wrapper in it, sized to the request or to 800 by
// 600 where a dimension is zero or negative; for example 0 by 480 gives 800 by 480.
void BrowserHostImpl::UseHolder(int width, int height) {
  if (!holder_) {
    holder_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(holder_);
    gtk_window_set_title(GTK_WINDOW(holder_), "cefengine-holder");
  }
  gtk_window_set_default_size(GTK_WINDOW(holder_), width > 0 ? width : 800,
                              height > 0 ? height : 600);
  gtk_widget_set_size_request(wrapper_, width > 0 ? width : 800, height > 0 ? height : 600);
  gtk_container_add(GTK_CONTAINER(holder_), wrapper_);
  gtk_widget_realize(holder_);
  gtk_widget_realize(wrapper_);
}

// The holder is dropped only once the wrapper has left it.
void BrowserHostImpl::DropEmptyHolder() {
  if (holder_ && !gtk_bin_get_child(GTK_BIN(holder_))) {
    gtk_widget_destroy(holder_);
    g_object_unref(holder_);
    holder_ = nullptr;
  }
}

// Moves the wrapper into another container, falling back to the holder if placing fails, and
// returns whether the container took it. A destroyed browser or a non-container is refused.
bool BrowserHostImpl::Reparent(GtkWidget* container) {
  if (destroyed_ || !container || !GTK_IS_CONTAINER(container))
    return false;
  // Removing a widget from its parent drops the parent's reference; this reference keeps the
  // wrapper alive until it is placed again.
  g_object_ref(wrapper_);
  GtkWidget* parent = gtk_widget_get_parent(wrapper_);
  if (parent)
    gtk_container_remove(GTK_CONTAINER(parent), wrapper_);
  // Clears any earlier size request so the new container decides the size.
  gtk_widget_set_size_request(wrapper_, -1, -1);
  bool ok = PlaceWidget(wrapper_, container, 0, 0, -1, -1);
  if (!ok)
    UseHolder(-1, -1);
  g_object_unref(wrapper_);
  // After a move from the holder into a real container, the now empty holder is destroyed.
  DropEmptyHolder();
  if (ok && gtk_widget_get_realized(container))
    gtk_widget_realize(wrapper_);
  return ok;
}

// Example: SetSize(-20, 300) requests -1 by 300, meaning no width request, and resizes a holder to
// 1 by 300.
bool BrowserHostImpl::SetSize(int width, int height) {
  if (destroyed_)
    return false;
  // Negative sizes mean "no request" (GTK accepts -1 only).
  width = std::max(-1, width);
  height = std::max(-1, height);
  gtk_widget_set_size_request(wrapper_, width, height);
  if (holder_)
    gtk_window_resize(GTK_WINDOW(holder_), std::max(1, width), std::max(1, height));
  return true;
}

// Sends code, script URL, first line and an empty fourth argument as an internal message; through
// SendNow it waits for the page to be ready and keeps its order.
void BrowserHostImpl::ExecuteJavaScriptInPage(const std::string& code,
                                              const std::string& url, int start_line) {
  if (destroyed_)
    return;
  // The renderer runs it (with the script's URL and first line), in order
  // with the process messages sent before.
  CefRefPtr<CefListValue> args = CefListValue::Create();
  args->SetString(0, code);
  args->SetString(1, url);
  args->SetInt(2, start_line);
  args->SetString(3, "");
  // The list's variant is sunk so SendNow receives and owns one strong reference.
  SendNow("__cef:execute-js", g_variant_ref_sink(ListToGVariant(args)));
}

bool BrowserHostImpl::CanGoBack() { return view_ && webkit_web_view_can_go_back(view_); }
// Navigations started here end open script dialogs first, as LoadURL does.
void BrowserHostImpl::GoBack() {
  if (view_) {
    EndScriptDialogsForNavigation();
    webkit_web_view_go_back(view_);
  }
}
bool BrowserHostImpl::CanGoForward() { return view_ && webkit_web_view_can_go_forward(view_); }
void BrowserHostImpl::GoForward() {
  if (view_) {
    EndScriptDialogsForNavigation();
    webkit_web_view_go_forward(view_);
  }
}
// True from a load's start event to its finished event, as tracked in OnLoadChanged.
bool BrowserHostImpl::IsLoading() { return loading_; }
void BrowserHostImpl::Reload() {
  if (view_) {
    EndScriptDialogsForNavigation();
    webkit_web_view_reload(view_);
  }
}
void BrowserHostImpl::ReloadIgnoreCache() {
  if (view_) {
    EndScriptDialogsForNavigation();
    webkit_web_view_reload_bypass_cache(view_);
  }
}
void BrowserHostImpl::StopLoad() {
  if (view_)
    webkit_web_view_stop_loading(view_);
}
bool BrowserHostImpl::IsSame(CefRefPtr<CefBrowser> that) {
  return that && that->GetIdentifier() == id_;
}
// True once a load has committed or the page has reported it is ready.
bool BrowserHostImpl::HasDocument() {
  return view_ && (committed_ || page_ready_);
}
// Only the main frame exists: the identifier must equal main_frame_id_, and by name only the empty
// name matches.
CefRefPtr<CefFrame> BrowserHostImpl::GetFrame(int64 identifier) {
  return identifier == main_frame_id_ ? frame_.get() : nullptr;
}
CefRefPtr<CefFrame> BrowserHostImpl::GetFrame(const CefString& name) {
  return name.empty() ? frame_.get() : nullptr;
}
void BrowserHostImpl::GetFrameIdentifiers(std::vector<int64>& identifiers) {
  identifiers.push_back(main_frame_id_);
}
void BrowserHostImpl::GetFrameNames(std::vector<CefString>& names) {
  names.push_back(CefString());
}

// Accepts only valid, named messages for the renderer; true means queued or posted, not delivered.
bool BrowserHostImpl::SendProcessMessage(CefProcessId target_process,
                                         CefRefPtr<CefProcessMessage> message) {
  if (target_process != PID_RENDERER || !message || !message->IsValid())
    return false;
  std::string name = message->GetName().ToString();
  if (name.empty())
    return false;
  // The arguments are copied now: later changes by the caller do not travel.
  GVariant* params = g_variant_ref_sink(ListToGVariant(message->GetArgumentList()));
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserHostImpl> self = this;
    PostFunction(TID_UI, [self, name, params] { self->SendNow(name, params); });
    return true;
  }
  SendNow(name, params);
  return true;
}

// Takes ownership of one reference to params. While the page is not ready, or older messages still
// wait, the message goes behind them so order is kept, and a ready page flushes the queue at once.
// A destroyed browser drops the message.
void BrowserHostImpl::SendNow(const std::string& name, GVariant* params) {
  if (destroyed_) {
    g_variant_unref(params);
    return;
  }
  if (!page_ready_ || !pending_messages_.empty()) {
    pending_messages_.emplace_back(name, params);
    if (page_ready_)
      FlushMessages();
    return;
  }
  // The user message holds its own reference to params, so ours is dropped right away.
  WebKitUserMessage* msg = webkit_user_message_new(name.c_str(), params);
  g_variant_unref(params);
  webkit_web_view_send_message_to_page(view_, msg, nullptr, nullptr, nullptr);
}

// Sends queued messages oldest first while the page stays ready and the browser lives; anything
// left waits for the next flush or is released on destroy.
void BrowserHostImpl::FlushMessages() {
  while (page_ready_ && !pending_messages_.empty() && !destroyed_) {
    auto m = pending_messages_.front();
    pending_messages_.pop_front();
    WebKitUserMessage* msg = webkit_user_message_new(m.first.c_str(), m.second);
    g_variant_unref(m.second);
    webkit_web_view_send_message_to_page(view_, msg, nullptr, nullptr, nullptr);
  }
}

void BrowserHostImpl::HandleInternalMessage(const std::string& name,
                                            CefRefPtr<CefListValue> args) {
  // The page's ready message carries the main frame id as an int or a double; other types keep the
  // old id. Readiness then releases the queue.
  if (name == "__cef:page-ready") {
    if (args->GetType(0) == VTYPE_INT)
      main_frame_id_ = args->GetInt(0);
    else if (args->GetType(0) == VTYPE_DOUBLE)
      main_frame_id_ = static_cast<int64>(args->GetDouble(0));
    page_ready_ = true;
    FlushMessages();
  } else if (name == "__cef:console") {
    std::string message = args->GetString(1).ToString();
    std::string source = args->GetString(2).ToString();
    int line = args->GetInt(3);
    CefRefPtr<CefDisplayHandler> dh = client_ ? client_->GetDisplayHandler() : nullptr;
    bool handled = dh && dh->OnConsoleMessage(this, message, source, line);
    if (!handled)
      LOG(INFO) << "CONSOLE(" << line << ") \"" << message << "\", source: " << source
                << " (" << line << ")";
  }
}

// A polite close asks the page first by running its unload handlers; a forced one starts closing
// at once. Once closing has begun, only a forced call does more, destroying the browser in a later
// task.
void BrowserHostImpl::CloseBrowser(bool force_close) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserHostImpl> self = this;
    PostFunction(TID_UI, [self, force_close] { self->CloseBrowser(force_close); });
    return;
  }
  if (destroyed_)
    return;
  if (close_started_) {
    // The window that holds the browser refused to close; a forced close
    // ends the browser anyway.
    if (force_close) {
      CefRefPtr<BrowserHostImpl> self = this;
      PostFunction(TID_UI, [self] { self->Destroy(); });
    }
    return;
  }
  if (!force_close) {
    // The page's unload handlers run; the engine's "close" signal follows
    // when the page agrees.
    unload_close_pending_ = true;
    webkit_web_view_try_close(view_);
    return;
  }
  StartClose();
}

// Returns true only when the browser is already destroyed; otherwise it starts a polite close and
// returns false so the caller asks again later.
bool BrowserHostImpl::TryCloseBrowser() {
  if (destroyed_)
    return true;
  CloseBrowser(false);
  return false;
}

// Runs once. do_close_called_ is set before DoClose so Destroy does not send it again. If the
// handler takes over, the application closes its own window. Otherwise a real toplevel window is
// asked to close, and its destruction reaches OnWrapperDestroy. With no such window the browser is
// destroyed in a later task.
void BrowserHostImpl::StartClose() {
  if (close_started_ || destroyed_)
    return;
  close_started_ = true;
  CefRefPtr<BrowserHostImpl> self = this;
  CefRefPtr<CefLifeSpanHandler> ls = client_ ? client_->GetLifeSpanHandler() : nullptr;
  do_close_called_ = true;
  bool handled = ls && ls->DoClose(this);
  if (handled)
    return;  // the application closes the window that holds the browser
  GtkWidget* top = gtk_widget_get_toplevel(wrapper_);
  // The holder never counts as the application's window.
  if (top && GTK_IS_WINDOW(top) && top != holder_ && gtk_widget_is_toplevel(top)) {
    // As a window manager's close button would: the window's own handler
    // decides, and the browser goes with the window.
    gtk_window_close(GTK_WINDOW(top));
    return;
  }
  PostFunction(TID_UI, [self] { self->Destroy(); });
}

// Tears the browser down once. DoClose is sent if it never was; then dialog state is reset, open
// dialogs are ended and OnBeforeClose is called. Signals are disconnected before widgets are
// destroyed so OnWrapperDestroy cannot run again. The registry entry and the view reference go
// last.
void BrowserHostImpl::Destroy() {
  if (destroyed_)
    return;
  destroyed_ = true;
  CefRefPtr<BrowserHostImpl> self = this;  // keeps this alive to the end
  CefRefPtr<CefLifeSpanHandler> ls = client_ ? client_->GetLifeSpanHandler() : nullptr;
  if (!do_close_called_) {
    do_close_called_ = true;
    if (ls)
      ls->DoClose(this);
  }
  ResetDialogState();
  CancelScriptDialogs();
  if (ls)
    ls->OnBeforeClose(this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(wrapper_, this);
  UnwatchDrags(GTK_WIDGET(view_));
  frame_->Detach();
  // Already under way when Destroy is reached from the wrapper's own destroy signal.
  if (!wrapper_destroying_)
    gtk_widget_destroy(wrapper_);
  // Drops the reference sunk in Create.
  g_object_unref(wrapper_);
  if (holder_) {
    gtk_widget_destroy(holder_);
    g_object_unref(holder_);
    holder_ = nullptr;
  }
  WebKitWebView* view = view_;
  // Erasing drops the registry's reference; the local self keeps the object alive until the method
  // returns.
  Registry().erase(view);
  g_object_unref(view);
  for (auto& m : pending_messages_)
    g_variant_unref(m.second);
  pending_messages_.clear();
}

// Asks the JS dialog handler to forget its dialog state; used on new loads, on navigation and on
// destroy.
void BrowserHostImpl::ResetDialogState() {
  CefRefPtr<CefJSDialogHandler> h = client_ ? client_->GetJSDialogHandler() : nullptr;
  if (h)
    h->OnResetDialogState(this);
}

// Dialogs already answered or abandoned have no dialog pointer and are not tracked.
void BrowserHostImpl::TrackScriptDialog(std::shared_ptr<PendingScriptDialog> pending) {
  if (pending && pending->dialog)
    script_dialogs_.push_back(std::move(pending));
}

// Works for tracked and untracked dialogs alike; clearing pending->dialog before closing makes a
// second call from either side return early.
void BrowserHostImpl::FinishScriptDialog(const std::shared_ptr<PendingScriptDialog>& pending) {
  for (auto it = script_dialogs_.begin(); it != script_dialogs_.end(); ++it) {
    if (*it == pending) {
      script_dialogs_.erase(it);
      break;
    }
  }
  if (!pending || !pending->dialog)
    return;
  WebKitScriptDialog* dialog = pending->dialog;
  pending->dialog = nullptr;
  // A before-unload question ended without "leave" keeps the page.
  if (webkit_script_dialog_get_dialog_type(dialog) ==
      WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    unload_close_pending_ = false;
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

// Reached from a before-unload answer; only a question asked by a polite close sets
// unload_close_pending_.
void BrowserHostImpl::BeforeUnloadAnswered(bool leave) {
  if (!unload_close_pending_)
    return;  // the question came from a navigation
  unload_close_pending_ = false;
  // The engine does not always follow a "leave" answer with its "close"
  // signal (seen after the page had kept itself open once): close here; the
  // signal, when it comes, finds the close started.
  if (leave) {
    CefRefPtr<BrowserHostImpl> self = this;
    PostFunction(TID_UI, [self] { self->StartClose(); });
  }
}

// The list is swapped out first because FinishScriptDialog erases from script_dialogs_.
void BrowserHostImpl::CancelScriptDialogs() {
  std::vector<std::shared_ptr<PendingScriptDialog>> dialogs;
  dialogs.swap(script_dialogs_);
  for (auto& pending : dialogs)
    FinishScriptDialog(pending);
}

// Does nothing without open dialogs or after destroy; self keeps the browser alive while handlers
// run.
void BrowserHostImpl::EndScriptDialogsForNavigation() {
  if (script_dialogs_.empty() || destroyed_)
    return;
  CefRefPtr<BrowserHostImpl> self = this;
  ResetDialogState();
  CancelScriptDialogs();
}

// Removing focus clears the window's focus only when the view holds it.
void BrowserHostImpl::SetFocus(bool focus) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserHostImpl> self = this;
    PostFunction(TID_UI, [self, focus] { self->SetFocus(focus); });
    return;
  }
  if (destroyed_)
    return;
  if (focus) {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  } else {
    GtkWidget* top = gtk_widget_get_toplevel(wrapper_);
    if (GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == GTK_WIDGET(view_))
      gtk_window_set_focus(GTK_WINDOW(top), nullptr);
  }
}

// Returns the X11 id of the wrapper's window, realizing it and making it native if needed; 0 when
// destroyed or not on X11. Off the UI thread the caller waits for the UI thread's answer.
CefWindowHandle BrowserHostImpl::GetWindowHandle() {
  if (!CefCurrentlyOn(TID_UI)) {
    CefWindowHandle h = 0;
    CefRefPtr<BrowserHostImpl> self = this;
    RunSync(TID_UI, [self, &h] { h = self->GetWindowHandle(); });
    return h;
  }
  if (destroyed_)
    return 0;
  if (!gtk_widget_get_realized(wrapper_))
    gtk_widget_realize(wrapper_);
  GdkWindow* w = gtk_widget_get_window(wrapper_);
  if (!w || !GDK_IS_X11_WINDOW(w))
    return 0;
  gdk_window_ensure_native(w);
  return gdk_x11_window_get_xid(w);
}

// Converts the engine's zoom factor into a level where each step is a factor of 1.2; for example
// factor 1.44 gives log(1.44)/log(1.2) = 2, and factor 1 gives 0.
double BrowserHostImpl::GetZoomLevel() {
  if (destroyed_)
    return 0;
  double factor = webkit_web_view_get_zoom_level(view_);
  if (factor <= 0)
    return 0;
  return std::log(factor) / std::log(1.2);
}

// Inverse of GetZoomLevel: the factor is 1.2 to the power of the level, then clamped. Level 2
// gives 1.44, level 10 gives about 6.19 and is clamped to 5, and level -10 gives about 0.16 and is
// clamped to 0.25. Non-finite levels are ignored.
void BrowserHostImpl::SetZoomLevel(double zoomLevel) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserHostImpl> self = this;
    PostFunction(TID_UI, [self, zoomLevel] { self->SetZoomLevel(zoomLevel); });
    return;
  }
  if (destroyed_ || !std::isfinite(zoomLevel))
    return;
  // Kept to the 25 %..500 % range browsers allow.
  double factor = std::min(5.0, std::max(0.25, std::pow(1.2, zoomLevel)));
  webkit_web_view_set_zoom_level(view_, factor);
}

void BrowserHostImpl::RunFileDialog(FileDialogMode mode, const CefString& title,
                                    const CefString& default_file_path,
                                    const std::vector<CefString>& accept_filters,
                                    int selected_accept_filter,
                                    CefRefPtr<CefRunFileDialogCallback> callback) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserHostImpl> self = this;
    PostFunction(TID_UI, [=] {
      self->RunFileDialog(mode, title, default_file_path, accept_filters,
                          selected_accept_filter, callback);
    });
    return;
  }
  RunHostFileDialog(this, mode, title, default_file_path, accept_filters,
                    selected_accept_filter, callback);
}

void BrowserHostImpl::StartDownload(const CefString& url) {
  if (!destroyed_)
    webkit_web_view_download_uri(view_, url.ToString().c_str());
}

// The engine's print dialog opens on the toplevel window when the wrapper has one.
void BrowserHostImpl::Print() {
  if (destroyed_)
    return;
  WebKitPrintOperation* op = webkit_print_operation_new(view_);
  GtkWidget* top = gtk_widget_get_toplevel(wrapper_);
  webkit_print_operation_run_dialog(op, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  g_object_unref(op);
}

// Settings are copied before posting because the caller's reference is not kept. An empty path or
// a destroyed browser reports failure at once; otherwise the PDF job reports when it ends.
void BrowserHostImpl::PrintToPDF(const CefString& path, const CefPdfPrintSettings& settings,
                                 CefRefPtr<CefPdfPrintCallback> callback) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserHostImpl> self = this;
    CefPdfPrintSettings copy = settings;
    PostFunction(TID_UI, [self, path, copy, callback] {
      self->PrintToPDF(path, copy, callback);
    });
    return;
  }
  std::string p = path.ToString();
  if (destroyed_ || p.empty()) {
    if (callback)
      callback->OnPdfPrintFinished(path, false);
    return;
  }
  PdfPrintJob::Start(view_, p, settings, callback);
}

// The identifier is ignored. findNext continues the current search and ignores the text. A new
// search wraps around, ignores case unless matchCase is set and runs backwards when forward is
// false; G_MAXUINT puts no cap on the match count.
void BrowserHostImpl::Find(int, const CefString& searchText, bool forward, bool matchCase,
                           bool findNext) {
  if (destroyed_)
    return;
  WebKitFindController* fc = webkit_web_view_get_find_controller(view_);
  if (findNext) {
    if (forward)
      webkit_find_controller_search_next(fc);
    else
      webkit_find_controller_search_previous(fc);
    return;
  }
  guint32 opts = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  if (!matchCase)
    opts |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
  if (!forward)
    opts |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  webkit_find_controller_search(fc, searchText.ToString().c_str(), opts, G_MAXUINT);
}

// The selection flag is ignored; the engine's search is simply ended.
void BrowserHostImpl::StopFinding(bool) {
  if (!destroyed_)
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_));
}

// Window info, client, settings and inspect point are ignored; the view's own inspector is shown.
void BrowserHostImpl::ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>,
                                   const CefBrowserSettings&, const CefPoint&) {
  if (!destroyed_)
    webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

void BrowserHostImpl::CloseDevTools() {
  if (!destroyed_)
    webkit_web_inspector_close(webkit_web_view_get_inspector(view_));
}

// True while the inspector has a web view of its own.
bool BrowserHostImpl::HasDevTools() {
  return !destroyed_ && webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view_));
}

// Only stored here; this code never reads it.
void BrowserHostImpl::SetMouseCursorChangeDisabled(bool disabled) {
  cursor_change_disabled_ = disabled;
}

// ---------------------------------------------------------------------------
// Signals

#define SELF(p) BrowserHostImpl* self = static_cast<BrowserHostImpl*>(p); \
  CefRefPtr<BrowserHostImpl> keep(self)

// Load events drive the loading state and the load handler. Start clears the committed and failed
// flags, resets dialog state and reports loading once. Commit reports OnLoadStart with the last
// navigation's transition. Finish reports OnLoadEnd only for a committed load, then reports
// loading as over.
void BrowserHostImpl::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  SELF(p);
  CefRefPtr<CefLoadHandler> lh = self->client_ ? self->client_->GetLoadHandler() : nullptr;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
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
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->committed_ = true;
      if (lh)
        lh->OnLoadStart(self, self->frame_.get(), self->last_transition_);
      break;
    case WEBKIT_LOAD_FINISHED: {
      // A load that failed before committing gets only the OnLoadError sent by OnLoadFailed, no
      // OnLoadEnd.
      if (self->committed_ && lh && !self->destroyed_) {
        // Example: a file: page has no response status, so 0 becomes 200; a page over HTTP or
        // HTTPS keeps its server's status.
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

// A certificate code left by OnLoadFailedWithTlsErrors replaces the generic mapping for this one
// failure and is then cleared.
gboolean BrowserHostImpl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri,
                                       GError* error, gpointer p) {
  SELF(p);
  self->failed_ = true;
  cef_errorcode_t code = MapLoadError(error);
  if (self->tls_error_code_ != 0)
    code = self->tls_error_code_;
  self->tls_error_code_ = static_cast<cef_errorcode_t>(0);
  CefRefPtr<CefLoadHandler> lh = self->client_ ? self->client_->GetLoadHandler() : nullptr;
  if (lh)
    lh->OnLoadError(self, self->frame_.get(), code, ErrorCodeName(code), uri ? uri : "");
  // No engine error page: the application shows its own.
  return TRUE;
}

gboolean BrowserHostImpl::OnLoadFailedWithTlsErrors(WebKitWebView*, gchar* uri,
                                                    GTlsCertificate* cert,
                                                    GTlsCertificateFlags errors, gpointer p) {
  SELF(p);
  cef_errorcode_t code = MapTlsErrors(errors);
  CefRefPtr<CefRequestHandler> rh = self->client_ ? self->client_->GetRequestHandler() : nullptr;
  // Refused: the engine goes on with "load-failed", which only knows a TLS
  // failure; the application gets the certificate's own code.
  self->tls_error_code_ = code;
  if (!rh)
    return FALSE;
  // The callback keeps browser, certificate, URI and code, so it can allow and reload, or report
  // the error, after this signal returns.
  CefRefPtr<CertificateCallbackImpl> cb =
      new CertificateCallbackImpl(self, cert, uri ? uri : "", code);
  CefRefPtr<CefSSLInfo> info = MakeSSLInfo(cert, errors);
  if (rh->OnCertificateError(self, code, uri ? uri : "", info, cb.get())) {
    self->tls_error_code_ = static_cast<cef_errorcode_t>(0);
    return TRUE;  // the callback decides
  }
  return FALSE;   // the engine fails the load (OnLoadError)
}

// A null title is not reported.
void BrowserHostImpl::OnTitleChanged(GObject*, GParamSpec*, gpointer p) {
  SELF(p);
  const char* title = webkit_web_view_get_title(self->view_);
  CefRefPtr<CefDisplayHandler> dh = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
  if (dh && title)
    dh->OnTitleChange(self, title);
}

void BrowserHostImpl::OnUriChanged(GObject*, GParamSpec*, gpointer p) {
  SELF(p);
  const char* uri = webkit_web_view_get_uri(self->view_);
  CefRefPtr<CefDisplayHandler> dh = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
  if (dh && uri)
    dh->OnAddressChange(self, self->frame_.get(), uri);
}

void BrowserHostImpl::OnProgressChanged(GObject*, GParamSpec*, gpointer p) {
  SELF(p);
  CefRefPtr<CefDisplayHandler> dh = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
  // The engine's estimate runs from 0 to 1.
  if (dh)
    dh->OnLoadingProgressChange(self, webkit_web_view_get_estimated_load_progress(self->view_));
}

// BeginPopup decides which widget, if any, the engine gets for the new view.
GtkWidget* BrowserHostImpl::OnCreate(WebKitWebView* view, WebKitNavigationAction* action,
                                     gpointer p) {
  SELF(p);
  return BeginPopup(self, view, action);
}

void BrowserHostImpl::OnClose(WebKitWebView*, gpointer p) {
  SELF(p);
  // Not inside the engine's signal: the view may go away.
  PostFunction(TID_UI, [keep] { keep->StartClose(); });
}

// The page is no longer ready, so later messages queue until a new page-ready. A memory limit maps
// to OOM, termination through the API to killed, and anything else to crashed.
void BrowserHostImpl::OnWebProcessTerminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer p) {
  SELF(p);
  self->page_ready_ = false;
  cef_termination_status_t status = TS_PROCESS_CRASHED;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
    status = TS_PROCESS_OOM;
  else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
    status = TS_PROCESS_WAS_KILLED;
  CefRefPtr<CefRequestHandler> rh = self->client_ ? self->client_->GetRequestHandler() : nullptr;
  if (rh)
    rh->OnRenderProcessTerminated(self, status);
}

// Also called directly by Create, with the browser as data, for messages a prepared view held.
// Internal names go to HandleInternalMessage and others become renderer messages for the client.
// The return is TRUE in every case.
gboolean BrowserHostImpl::OnUserMessage(WebKitWebView*, WebKitUserMessage* message,
                                        gpointer p) {
  SELF(p);
  const char* n = webkit_user_message_get_name(message);
  std::string name = n ? n : "";
  CefRefPtr<CefListValue> args = ListFromGVariant(webkit_user_message_get_parameters(message));
  // Example: "__cef:page-ready" matches the prefix, while "app:x" goes to the client.
  if (name.compare(0, sizeof(kInternalPrefix) - 1, kInternalPrefix) == 0) {
    self->HandleInternalMessage(name, args);
    return TRUE;
  }
  if (self->client_ && !name.empty()) {
    CefRefPtr<CefProcessMessage> msg = MakeProcessMessage(name, args, true);
    self->client_->OnProcessMessageReceived(self, PID_RENDERER, msg);
  }
  return TRUE;
}

// Only navigation actions are looked at; other policy decisions keep the engine's default.
gboolean BrowserHostImpl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer p) {
  SELF(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Kept for OnLoadStart and for requests built later for the same navigation.
  self->last_transition_ = TransitionFor(webkit_navigation_action_get_navigation_type(action));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  // The flag is consumed by the first navigation decision that follows, whatever it is.
  const bool app_load = self->app_load_pending_;
  self->app_load_pending_ = false;
  // Schemes no handler serves are handed to the application to run.
  if (uri && IsExternalProtocol(self, uri)) {
    CefRefPtr<CefRequestHandler> rh =
        self->client_ ? self->client_->GetRequestHandler() : nullptr;
    bool allow = false;
    if (rh)
      rh->OnProtocolExecution(self, uri, allow);
    if (allow)
      gtk_show_uri_on_window(nullptr, uri, GDK_CURRENT_TIME, nullptr);
    webkit_policy_decision_ignore(decision);
    // A load the application asked for fails as CEF reports it; a page's
    // link to such a scheme leaves the page as it is.
    CefRefPtr<CefLoadHandler> lh = self->client_ ? self->client_->GetLoadHandler() : nullptr;
    if (!allow && app_load && lh)
      lh->OnLoadError(self, self->frame_.get(), ERR_UNKNOWN_URL_SCHEME,
                      ErrorCodeName(ERR_UNKNOWN_URL_SCHEME), uri);
    return TRUE;
  }
  CefRefPtr<CefRequestHandler> rh = self->client_ ? self->client_->GetRequestHandler() : nullptr;
  if (!rh)
    return FALSE;
  // Built as a main frame request carrying the recorded transition; TRUE from OnBeforeBrowse
  // cancels the navigation.
  CefRefPtr<CefRequest> request = MakeRequestFromWebKit(
      req, RT_MAIN_FRAME, self->last_transition_, true);
  if (rh->OnBeforeBrowse(self, self->frame_.get(), request,
                         webkit_navigation_action_is_redirect(action))) {
    webkit_policy_decision_ignore(decision);
    // The engine drops an ignored navigation silently; CEF reports it as
    // aborted.
    CefRefPtr<CefLoadHandler> lh = self->client_->GetLoadHandler();
    if (lh)
      lh->OnLoadError(self, self->frame_.get(), ERR_ABORTED, ErrorCodeName(ERR_ABORTED),
                      uri ? uri : "");
    return TRUE;
  }
  return FALSE;
}

gboolean BrowserHostImpl::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult* hit, gpointer p) {
  SELF(p);
  CefRefPtr<CefContextMenuHandler> h =
      self->client_ ? self->client_->GetContextMenuHandler() : nullptr;
  if (!h)
    return FALSE;
  // The handler's result is inverted for the signal: true returns FALSE and lets the engine show
  // its menu, false returns TRUE and shows none.
  return RunContextMenuHandler(self, h, menu, hit) ? FALSE : TRUE;
}

// Hands page dialogs to the JS dialog handler. Handled ones are tracked until answered, and an
// unhandled before-unload is confirmed. A suppressed dialog is answered with cancel; otherwise the
// engine shows its own dialog.
gboolean BrowserHostImpl::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                         gpointer p) {
  SELF(p);
  CefRefPtr<CefJSDialogHandler> h = self->client_ ? self->client_->GetJSDialogHandler() : nullptr;
  if (!h)
    return FALSE;  // the engine's own dialog
  CefRefPtr<JSDialogCallbackImpl> cb = new JSDialogCallbackImpl(dialog, self);
  WebKitScriptDialogType t = webkit_script_dialog_get_dialog_type(dialog);
  const char* msg = webkit_script_dialog_get_message(dialog);
  if (t == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    if (h->OnBeforeUnloadDialog(self, msg ? msg : "", false, cb.get())) {
      cb->Track();  // a no-op when answered at once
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
  // The origin comes from the view's current URI and stays empty when there is none.
  const char* uri = webkit_web_view_get_uri(self->view_);
  std::string origin;
  if (uri) {
    WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(uri);
    gchar* s = webkit_security_origin_to_string(o);
    origin = s ? s : "";
    g_free(s);
    webkit_security_origin_unref(o);
  }
  bool suppress = false;
  if (h->OnJSDialog(self, origin, type, msg ? msg : "", def, cb.get(), suppress)) {
    cb->Track();  // a no-op when answered at once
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

gboolean BrowserHostImpl::OnRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* req,
                                           gpointer p) {
  SELF(p);
  CefRefPtr<CefDialogHandler> h = self->client_ ? self->client_->GetDialogHandler() : nullptr;
  if (!h)
    return FALSE;
  // Multiple selection maps to the open-multiple mode, the request's MIME types become filters,
  // and title and default path are empty.
  cef_file_dialog_mode_t mode = webkit_file_chooser_request_get_select_multiple(req)
                                    ? FILE_DIALOG_OPEN_MULTIPLE
                                    : FILE_DIALOG_OPEN;
  std::vector<CefString> filters;
  const gchar* const* mimes = webkit_file_chooser_request_get_mime_types(req);
  for (int i = 0; mimes && mimes[i]; ++i)
    filters.push_back(mimes[i]);
  CefRefPtr<FileChooserCallbackImpl> cb = new FileChooserCallbackImpl(req);
  if (h->OnFileDialog(self, mode, CefString(), CefString(), filters, 0, cb.get()))
    return TRUE;
  // Declined: the engine shows its own chooser, so the callback must not cancel the request.
  cb->Abandon();
  return FALSE;
}

gboolean BrowserHostImpl::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer p) {
  SELF(p);
  CefRefPtr<CefKeyboardHandler> h = self->client_ ? self->client_->GetKeyboardHandler() : nullptr;
  if (!h)
    return FALSE;
  // The engine sends a key the page did not handle through the view once
  // more (for the window's own bindings): that second pass is not a new key.
  KeySignature sig{event->type, event->keyval, event->hardware_keycode, event->state,
                   event->time};
  // A match is the engine's second pass of a key already offered: it is removed and let through
  // without another OnPreKeyEvent.
  for (auto it = self->forwarded_keys_.begin(); it != self->forwarded_keys_.end(); ++it) {
    if (*it == sig) {
      self->forwarded_keys_.erase(it);
      return FALSE;  // OnKeyEvent follows after the view's own handling
    }
  }
  CefKeyEvent ke = MakeKeyEvent(event);
  bool shortcut = false;
  // TRUE consumes the key before the view sees it; the shortcut flag is not used.
  if (h->OnPreKeyEvent(self, ke, reinterpret_cast<CefEventHandle>(event), &shortcut))
    return TRUE;
  // Recorded only when OnPreKeyEvent let the key through, so a second pass can be recognised.
  self->forwarded_keys_.push_back(sig);
  // Keys the page handled never come back; keep only the recent ones.
  if (self->forwarded_keys_.size() > 16)
    self->forwarded_keys_.pop_front();
  return FALSE;
}

// Runs after the view's own handler; TRUE when OnKeyEvent consumes the key.
gboolean BrowserHostImpl::OnKeyPressAfter(GtkWidget*, GdkEventKey* event, gpointer p) {
  SELF(p);
  CefRefPtr<CefKeyboardHandler> h = self->client_ ? self->client_->GetKeyboardHandler() : nullptr;
  if (!h)
    return FALSE;
  CefKeyEvent ke = MakeKeyEvent(event);
  return h->OnKeyEvent(self, ke, reinterpret_cast<CefEventHandle>(event)) ? TRUE : FALSE;
}

// Request details are read on the UI thread, and GetAuthCredentials runs on the IO thread with
// copies of them; if it declines, the request is cancelled. Returning TRUE tells the engine the
// answer comes later.
gboolean BrowserHostImpl::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* req,
                                         gpointer p) {
  SELF(p);
  CefRefPtr<CefRequestHandler> rh = self->client_ ? self->client_->GetRequestHandler() : nullptr;
  if (!rh)
    return FALSE;
  CefRefPtr<AuthCallbackImpl> cb = new AuthCallbackImpl(req);
  bool is_proxy = webkit_authentication_request_is_for_proxy(req);
  std::string host = webkit_authentication_request_get_host(req)
                         ? webkit_authentication_request_get_host(req)
                         : "";
  int port = static_cast<int>(webkit_authentication_request_get_port(req));
  std::string realm = webkit_authentication_request_get_realm(req)
                          ? webkit_authentication_request_get_realm(req)
                          : "";
  std::string scheme = AuthSchemeName(webkit_authentication_request_get_scheme(req));
  CefRefPtr<CefFrame> frame = self->frame_.get();
  // Asked on the IO thread, as CEF does; the answer returns to the UI thread.
  PostFunction(TID_IO, [keep, rh, frame, is_proxy, host, port, realm, scheme, cb] {
    if (!rh->GetAuthCredentials(keep.get(), frame, is_proxy, host, port, realm, scheme,
                                cb.get()))
      cb->Cancel();
  });
  return TRUE;
}

gboolean BrowserHostImpl::OnEnterFullscreen(WebKitWebView*, gpointer p) {
  SELF(p);
  CefRefPtr<CefDisplayHandler> dh = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
  if (dh)
    dh->OnFullscreenModeChange(self, true);
  // FALSE lets the engine go on with its own fullscreen change.
  return FALSE;
}

gboolean BrowserHostImpl::OnLeaveFullscreen(WebKitWebView*, gpointer p) {
  SELF(p);
  CefRefPtr<CefDisplayHandler> dh = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
  if (dh)
    dh->OnFullscreenModeChange(self, false);
  return FALSE;
}

gboolean BrowserHostImpl::OnFocusIn(GtkWidget*, GdkEvent*, gpointer p) {
  SELF(p);
  CefRefPtr<CefFocusHandler> fh = self->client_ ? self->client_->GetFocusHandler() : nullptr;
  if (fh)
    fh->OnGotFocus(self);
  // FALSE lets normal focus handling go on.
  return FALSE;
}

void BrowserHostImpl::OnWrapperDestroy(GtkWidget*, gpointer p) {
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
  // Set by the first report, so "failed" followed by "finished" reports once.
  bool reported = false;
};

// Passed to OnBeforeResourceLoad, whose answer cannot change a load already started; both answers
// are ignored.
class NoopRequestCallback : public CefRequestCallback {
 public:
  void Continue(bool) override {}
  void Cancel() override {}
  IMPLEMENT_REFCOUNTING(NoopRequestCallback);
};

// Builds a CEF response from the engine's response and posts OnResourceResponse to the IO thread.
// A failure sets the mapped error code; a zero status, as for a file: resource, becomes 200 "OK".
void ReportResponse(ResourceWatch* w, WebKitWebResource* resource, const GError* error) {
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
  PostFunction(TID_IO, [h, b, req, frame, response] {
    h->OnResourceResponse(b.get(), frame, req, response);
  });
}

}  // namespace

// Runs for every resource while the client has a request handler: the request goes to
// OnBeforeResourceLoad on the IO thread, and the response is reported once when the resource
// finishes or fails.
void BrowserHostImpl::OnResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource,
                                            WebKitURIRequest* request, gpointer p) {
  SELF(p);
  CefRefPtr<CefRequestHandler> rh = self->client_ ? self->client_->GetRequestHandler() : nullptr;
  if (!rh)
    return;
  // The main resource is recognised by identity with the view's main resource.
  bool main = resource == webkit_web_view_get_main_resource(view);
  auto* w = new ResourceWatch{keep, rh,
                              MakeRequestFromWebKit(request, main ? RT_MAIN_FRAME : RT_SUB_RESOURCE,
                                                    self->last_transition_, true)};
  // Asked on the IO thread, as CEF does; the engine has already started the
  // load, so the answer cannot hold it back.
  CefRefPtr<CefFrame> frame = self->frame_.get();
  CefRefPtr<CefRequest> req = w->request;
  PostFunction(TID_IO, [rh, keep, frame, req] {
    rh->OnBeforeResourceLoad(keep.get(), frame, req, new NoopRequestCallback());
  });
  // Both signals report through the same watch; ReportResponse keeps it to one report.
  g_signal_connect(resource, "finished", G_CALLBACK(+[](WebKitWebResource* r, gpointer d) {
                     ReportResponse(static_cast<ResourceWatch*>(d), r, nullptr);
                   }),
                   w);
  g_signal_connect(resource, "failed", G_CALLBACK(+[](WebKitWebResource* r, GError* e, gpointer d) {
                     ReportResponse(static_cast<ResourceWatch*>(d), r, e);
                   }),
                   w);
  // The watch goes with the resource.
  g_object_set_data_full(G_OBJECT(resource), "cefengine-watch", w, [](gpointer d) {
    delete static_cast<ResourceWatch*>(d);
  });
}

}  // namespace cefengine

// ---------------------------------------------------------------------------
// Public entry points

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo,
                                   CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings,
                                   CefRefPtr<CefRequestContext> request_context) {
  // Returns false when the runtime is not initialized; true means only that creation was posted to
  // the UI thread.
  if (!cefengine::GetRuntime().initialized)
    return false;
  CefWindowInfo info = windowInfo;
  CefBrowserSettings bs = settings;
  std::string u = url.ToString();
  return cefengine::PostFunction(TID_UI, [info, client, u, bs, request_context] {
    cefengine::BrowserHostImpl::Create(
        info, client, u, bs,
        static_cast<cefengine::RequestContextImpl*>(request_context.get()), nullptr, false,
        nullptr);
  });
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(
    const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
    const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> request_context) {
  // Works only on the UI thread and returns null otherwise or when creation fails.
  if (!cefengine::GetRuntime().initialized || !CefCurrentlyOn(TID_UI))
    return nullptr;
  auto b = cefengine::BrowserHostImpl::Create(
      windowInfo, client, url.ToString(), settings,
      static_cast<cefengine::RequestContextImpl*>(request_context.get()), nullptr, false,
      nullptr);
  return b ? CefRefPtr<CefBrowser>(b.get()) : nullptr;
}

// Prepares a view ahead of time for the context, or the global one if none is given, so the next
// browser created for it can take that view.
bool CefEnginePrepareBrowser(CefRefPtr<CefRequestContext> request_context) {
  if (!cefengine::GetRuntime().initialized || !CefCurrentlyOn(TID_UI))
    return false;
  CefRefPtr<cefengine::RequestContextImpl> context =
      static_cast<cefengine::RequestContextImpl*>(request_context.get());
  if (!context)
    context = cefengine::RequestContextImpl::Global();
  return context && cefengine::PrepareView(context->web_context());
}

GtkWidget* CefEngineGetBrowserWidget(CefRefPtr<CefBrowser> browser) {
  if (!browser)
    return nullptr;
  // Looked up by identifier; null when no live browser has it.
  auto b = cefengine::BrowserHostImpl::FromId(browser->GetIdentifier());
  return b ? b->widget() : nullptr;
}

bool CefEngineReparentBrowser(CefRefPtr<CefBrowser> browser, GtkWidget* container) {
  // UI thread only; false for an unknown browser or when Reparent fails.
  if (!browser || !CefCurrentlyOn(TID_UI))
    return false;
  auto b = cefengine::BrowserHostImpl::FromId(browser->GetIdentifier());
  return b && b->Reparent(container);
}

bool CefEngineSetBrowserSize(CefRefPtr<CefBrowser> browser, int width, int height) {
  // UI thread only; false for an unknown browser or one already destroyed.
  if (!browser || !CefCurrentlyOn(TID_UI))
    return false;
  auto b = cefengine::BrowserHostImpl::FromId(browser->GetIdentifier());
  return b && b->SetSize(width, height);
}

CefRefPtr<CefBrowser> CefEngineGetBrowserForWindow(unsigned long xid) {
  // Null when no browser's wrapper window has this X11 id.
  auto b = cefengine::BrowserHostImpl::FromWindowHandle(xid);
  return b ? CefRefPtr<CefBrowser>(b.get()) : nullptr;
}
