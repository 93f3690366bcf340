/*
 * Serves requests for custom URI schemes by passing them from WebKit to the application's
 * CefSchemeHandlerFactory. RegisterSchemeWithEngine routes a scheme of a web context to
 * OnSchemeRequest, which picks a factory (the browser's request context first, then the global
 * one) and starts a SchemeJob. The job hops to the IO thread to create the handler and read
 * headers and body, resuming through CefCallback continuations, then hops back to the UI thread to
 * finish the engine request with a response or an error. Every posted task holds a reference to
 * the job, so it lives until its last hop has run.
 */
#include "src/browser/scheme_handler.h"

#include <string>
#include <vector>

#include "include/cef_scheme.h"
#include "src/browser/browser_host_impl.h"
#include "src/browser/net_types.h"
#include "src/browser/request_context_impl.h"
#include "src/common/threads.h"

namespace cefengine {
namespace {

// One request of a custom scheme. The engine request is touched on the UI
// thread only; the application's handler on the IO thread only.
class SchemeJob : public base::RefCountedThreadSafe<SchemeJob> {
 public:
  // Takes its own reference to the engine request so it outlives this callback. Method defaults to
  // GET; the request is always typed as an explicit main-frame navigation, whatever resource it
  // loads.
  SchemeJob(WebKitURISchemeRequest* req, CefRefPtr<CefSchemeHandlerFactory> factory,
            CefRefPtr<CefBrowser> browser, const std::string& scheme)
      : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))),
        factory_(factory),
        browser_(browser),
        scheme_(scheme) {
    CefRequest::HeaderMap headers;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    if (h) {
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, h);
      const char* name;
      const char* value;
      while (soup_message_headers_iter_next(&iter, &name, &value))
        headers.insert(std::make_pair(CefString(name), CefString(value)));
    }
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    request_ = MakeRequest(webkit_uri_scheme_request_get_uri(req), method ? method : "GET",
                           headers, RT_MAIN_FRAME, TT_EXPLICIT, false);
  }
  // Only unrefs when no Finish step has already released the request and set req_ to null.
  ~SchemeJob() {
    // Released on the UI thread (see Finish*).
    if (req_)
      g_object_unref(req_);
  }

  void Start() {
    scoped_refptr<SchemeJob> self(this);
    PostFunction(TID_IO, [self] { self->CreateHandlerOnIO(); });
  }

  // Continuation handed to the handler; |reading_| picks whether Continue resumes the body or the
  // headers. Both Continue and Cancel post to the IO thread, so the handler may call them from any
  // thread.
  class Callback : public CefCallback {
   public:
    Callback(scoped_refptr<SchemeJob> job, bool reading) : job_(job), reading_(reading) {}
    void Continue() override {
      scoped_refptr<SchemeJob> job = job_;
      bool reading = reading_;
      PostFunction(TID_IO, [job, reading] {
        if (reading)
          job->ReadOnIO();
        else
          job->HeadersOnIO();
      });
    }
    void Cancel() override {
      scoped_refptr<SchemeJob> job = job_;
      PostFunction(TID_IO, [job] { job->FailOnIO(ERR_ABORTED, "cancelled"); });
    }

   private:
    scoped_refptr<SchemeJob> job_;
    bool reading_;
    IMPLEMENT_REFCOUNTING(Callback);
  };

 private:
  // A null factory, a null handler, or ProcessRequest returning false fails the request; otherwise
  // the handler's Continue leads to HeadersOnIO. The frame passed is always the main frame, or
  // null without a browser.
  void CreateHandlerOnIO() {
    CefRefPtr<CefFrame> frame = browser_ ? browser_->GetMainFrame() : nullptr;
    handler_ = factory_ ? factory_->Create(browser_, frame, scheme_, request_) : nullptr;
    if (!handler_) {
      FailOnIO(ERR_UNKNOWN_URL_SCHEME, "no handler for this address");
      return;
    }
    if (!handler_->ProcessRequest(request_, new Callback(this, false)))
      FailOnIO(ERR_ABORTED, "request refused");
  }

  void HeadersOnIO() {
    // headers_done_ turns a repeated Continue into a no-op. A non-empty redirect completes with no
    // body; otherwise reading starts at once.
    if (finished_ || headers_done_)
      return;
    headers_done_ = true;
    response_ = CefResponse::Create();
    int64 length = -1;
    CefString redirect;
    handler_->GetResponseHeaders(response_, length, redirect);
    redirect_ = redirect.ToString();
    if (!redirect_.empty()) {
      CompleteOnIO();
      return;
    }
    ReadOnIO();
  }

  // Reads 64 KiB chunks while the handler returns data synchronously and buffers the whole body in
  // data_. False ends the body; true with zero bytes means the handler will call Continue, which
  // re-enters here. A 100 KiB body read synchronously takes 65536 and 36864 bytes, then a false
  // return completes.
  void ReadOnIO() {
    if (finished_)
      return;
    std::vector<char> buf(65536);
    for (;;) {
      int bytes_read = 0;
      bool more = handler_->ReadResponse(buf.data(), static_cast<int>(buf.size()),
                                         bytes_read, new Callback(this, true));
      if (!more) {
        CompleteOnIO();
        return;
      }
      if (bytes_read <= 0)
        return;  // the handler calls back when data is ready
      data_.append(buf.data(), std::min<size_t>(bytes_read, buf.size()));
    }
  }

  // The first Fail or Complete wins, and finished_ makes every later one a no-op. The handler is
  // cancelled and released on IO; the engine request is finished on UI.
  void FailOnIO(cef_errorcode_t code, const std::string& text) {
    if (finished_)
      return;
    finished_ = true;
    if (handler_)
      handler_->Cancel();
    handler_ = nullptr;
    scoped_refptr<SchemeJob> self(this);
    PostFunction(TID_UI, [self, code, text] { self->FinishErrorOnUI(code, text); });
  }

  void CompleteOnIO() {
    if (finished_)
      return;
    finished_ = true;
    handler_ = nullptr;
    scoped_refptr<SchemeJob> self(this);
    PostFunction(TID_UI, [self] { self->FinishOnUI(); });
  }

  // ERR_ABORTED becomes WebKit's cancelled error and any other code a generic failure; the browser
  // and the request reference are released here on the UI thread.
  void FinishErrorOnUI(cef_errorcode_t code, const std::string& text) {
    GError* error = g_error_new(WEBKIT_NETWORK_ERROR,
                                code == ERR_ABORTED ? WEBKIT_NETWORK_ERROR_CANCELLED
                                                    : WEBKIT_NETWORK_ERROR_FAILED,
                                "%s", text.c_str());
    webkit_uri_scheme_request_finish_error(req_, error);
    g_error_free(error);
    browser_ = nullptr;
    g_object_unref(req_);
    req_ = nullptr;
  }

  // The buffered body becomes a memory stream of known length. A redirect forces status 302 and a
  // missing or non-positive status becomes 200, so a handler status of 0 without a redirect gives
  // 200. Response headers are copied, and the redirect replaces any Location among them.
  void FinishOnUI() {
    GBytes* bytes = g_bytes_new(data_.data(), data_.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(data_.size()));
    g_object_unref(stream);
    int status = response_ ? response_->GetStatus() : 200;
    if (!redirect_.empty())
      status = 302;
    if (status <= 0)
      status = 200;
    std::string status_text = response_ ? response_->GetStatusText().ToString() : "";
    webkit_uri_scheme_response_set_status(resp, status,
                                          status_text.empty() ? nullptr : status_text.c_str());
    std::string mime = response_ ? response_->GetMimeType().ToString() : "";
    if (!mime.empty())
      webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (response_) {
      CefResponse::HeaderMap map;
      response_->GetHeaderMap(map);
      for (auto& h : map)
        soup_message_headers_append(headers, h.first.ToString().c_str(),
                                    h.second.ToString().c_str());
    }
    if (!redirect_.empty())
      soup_message_headers_replace(headers, "Location", redirect_.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req_, resp);
    g_object_unref(resp);
    browser_ = nullptr;
    g_object_unref(req_);
    req_ = nullptr;
  }

  WebKitURISchemeRequest* req_;
  CefRefPtr<CefSchemeHandlerFactory> factory_;
  CefRefPtr<CefBrowser> browser_;
  std::string scheme_;
  CefRefPtr<CefRequest> request_;
  CefRefPtr<CefResourceHandler> handler_;
  CefRefPtr<CefResponse> response_;
  std::string redirect_;
  std::string data_;
  bool headers_done_ = false;
  bool finished_ = false;
};

// The host, parsed from the URI, selects the factory; an unparsable URI or one with no host leaves
// it empty. With no factory the request fails at once as an unknown protocol and no job is made.
void OnSchemeRequest(WebKitURISchemeRequest* req, gpointer data) {
  const char* scheme = webkit_uri_scheme_request_get_scheme(req);
  std::string s = scheme ? scheme : "";
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  CefRefPtr<BrowserHostImpl> browser = view ? BrowserHostImpl::FromView(view) : nullptr;
  std::string host;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(req), G_URI_FLAGS_NONE, nullptr);
  if (uri) {
    if (g_uri_get_host(uri))
      host = g_uri_get_host(uri);
    g_uri_unref(uri);
  }
  CefRefPtr<CefSchemeHandlerFactory> factory;
  if (browser && browser->request_context())
    factory = browser->request_context()->FindSchemeFactory(s, host);
  if (!factory && RequestContextImpl::Global())
    factory = RequestContextImpl::Global()->FindSchemeFactory(s, host);
  if (!factory) {
    GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL,
                                "no handler for the scheme %s", s.c_str());
    webkit_uri_scheme_request_finish_error(req, error);
    g_error_free(error);
    return;
  }
  scoped_refptr<SchemeJob> job(
      new SchemeJob(req, factory, browser ? CefRefPtr<CefBrowser>(browser.get()) : nullptr, s));
  job->Start();
}

}  // namespace

// No user data or destroy notify is passed; the callback finds everything through the request
// itself.
void RegisterSchemeWithEngine(WebKitWebContext* context, const std::string& scheme) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), OnSchemeRequest,
                                         nullptr, nullptr);
}

}  // namespace cefengine
