#include "src/browser/scheme_handler.h"

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "include/cef_request_handler.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_host_impl.h"
#include "src/browser/net_types.h"
#include "src/browser/request_context_impl.h"
#include "src/common/threads.h"

namespace cefengine {
namespace {

class SchemeJob;

// IO thread: the jobs whose handler is live, so that shutdown can cancel each
// on this thread before the thread stops; once closing, no handler is made.
std::set<scoped_refptr<SchemeJob>>& LiveJobs()
{
    static std::set<scoped_refptr<SchemeJob>> jobs;
    return jobs;
}
bool g_closing = false;

// The engine says nothing of a custom-scheme request's kind; only the main
// frame's navigation is told apart: the view's main resource is its request
// and has no response yet (the engine starts that resource before it asks the
// scheme). Another frame's navigation and a subresource are sub-resources.
// The main resource asks the scheme once: a resource that got no response
// (a navigation the scheme ended) stays the view's main resource, and a later
// request of its address from any frame is not that navigation.
cef_resource_type_t ResourceTypeOf(WebKitURISchemeRequest* req)
{
    static const char kAsked[] = "qx-scheme-asked";
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    WebKitWebResource* main = view ? webkit_web_view_get_main_resource(view) : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    if (main && uri && !webkit_web_resource_get_response(main) &&
        g_strcmp0(webkit_web_resource_get_uri(main), uri) == 0 && !g_object_get_data(G_OBJECT(main), kAsked)) {
        g_object_set_data(G_OBJECT(main), kAsked, GINT_TO_POINTER(1));
        return RT_MAIN_FRAME;
    }
    return RT_SUB_RESOURCE;
}

// The body of a custom-scheme response as the engine reads it: each read the
// engine starts (UI thread) asks the handler's ReadResponse on the IO thread
// and completes when data, the end or a failure comes back.
struct QxSchemeStream {
    GInputStream parent;
    SchemeJob* job;  // a reference, released at finalize
    GTask* pending;  // the engine's read in progress, or null
    void* buffer;
    gsize count;
    GCancellable* cancellable;  // of the pending read
    gulong cancel_id;
};

void FinishPendingRead(QxSchemeStream* s, const std::string* data, GError* error);
struct QxSchemeStreamClass {
    GInputStreamClass parent_class;
};

GType qx_scheme_stream_get_type();
G_DEFINE_TYPE(QxSchemeStream, qx_scheme_stream, G_TYPE_INPUT_STREAM)

// One request of a custom scheme. The engine request and the stream are
// touched on the UI thread only; the application's handler on the IO thread
// only.
class SchemeJob : public base::RefCountedThreadSafe<SchemeJob> {
public:
    SchemeJob(WebKitURISchemeRequest* req, CefRefPtr<CefSchemeHandlerFactory> factory, CefRefPtr<CefBrowser> browser,
              const std::string& scheme)
        : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))), factory_(factory), browser_(browser), scheme_(scheme)
    {
        CEF_REQUIRE_UI_THREAD();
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
        request_ = MakeRequest(webkit_uri_scheme_request_get_uri(req), method ? method : "GET", headers,
                               ResourceTypeOf(req), TT_EXPLICIT, false);
    }
    ~SchemeJob()
    {
        if (req_)
            g_object_unref(req_);
    }

    void Start()
    {
        CEF_REQUIRE_UI_THREAD();
        scoped_refptr<SchemeJob> self(this);
        if (!PostFunction(TID_IO, [self] { self->CreateHandlerOnIO(); }))
            FinishErrorOnUI(ERR_ABORTED, "shut down");
    }

    // IO thread, at shutdown: the handler hears Cancel here and the engine
    // request fails on the UI thread.
    void ShutDownOnIO() { FailOnIO(ERR_ABORTED, "shut down"); }

    // UI thread: the engine asks for up to |count| bytes.
    void ReadFromStream(gsize count)
    {
        CEF_REQUIRE_UI_THREAD();
        scoped_refptr<SchemeJob> self(this);
        size_t n = std::min<gsize>(count, 65536);
        if (!PostFunction(TID_IO, [self, n] { self->ReadOnIO(n); }))
            DeliverOnUI(std::string(), g_error_new(G_IO_ERROR, G_IO_ERROR_CANCELLED, "shut down"));
    }
    // UI thread: the stream is closed or gone before its end.
    void StreamClosed()
    {
        scoped_refptr<SchemeJob> self(this);
        PostFunction(TID_IO, [self] {
            if (self->handler_ && !self->body_done_)
                self->handler_->Cancel();
            self->DropHandler();
            self->body_done_ = true;
        });
    }
    void DetachStream() { stream_ = nullptr; }

    class Callback : public CefCallback {
    public:
        Callback(scoped_refptr<SchemeJob> job, bool reading) : job_(job), reading_(reading) {}
        void Continue() override
        {
            scoped_refptr<SchemeJob> job = job_;
            bool reading = reading_;
            PostFunction(TID_IO, [job, reading] {
                if (reading)
                    job->ReadOnIO(job->read_size_);
                else
                    job->HeadersOnIO();
            });
        }
        void Cancel() override
        {
            scoped_refptr<SchemeJob> job = job_;
            PostFunction(TID_IO, [job] { job->FailOnIO(ERR_ABORTED, "cancelled"); });
        }

    private:
        scoped_refptr<SchemeJob> job_;
        bool reading_;
        IMPLEMENT_REFCOUNTING(Callback);
    };

private:
    void CreateHandlerOnIO()
    {
        CEF_REQUIRE_IO_THREAD();
        CefRefPtr<CefFrame> frame = browser_ ? browser_->GetMainFrame() : nullptr;
        // As in CEF, the browser's request handler may serve the request before
        // the scheme's factory is asked.
        CefRefPtr<CefClient> client = browser_ ? browser_->GetHost()->GetClient() : nullptr;
        CefRefPtr<CefRequestHandler> rh = client ? client->GetRequestHandler() : nullptr;
        if (g_closing) {
            FailOnIO(ERR_ABORTED, "shut down");
            return;
        }
        if (rh)
            handler_ = rh->GetResourceHandler(browser_, frame, request_);
        if (!handler_)
            handler_ = factory_ ? factory_->Create(browser_, frame, scheme_, request_) : nullptr;
        if (!handler_) {
            FailOnIO(ERR_UNKNOWN_URL_SCHEME, "no handler for this address");
            return;
        }
        LiveJobs().insert(scoped_refptr<SchemeJob>(this));
        if (!handler_->ProcessRequest(request_, new Callback(this, false)))
            FailOnIO(ERR_ABORTED, "request refused");
    }

    void HeadersOnIO()
    {
        CEF_REQUIRE_IO_THREAD();
        if (headers_done_ || !handler_)
            return;
        headers_done_ = true;
        CefRefPtr<CefResponse> response = CefResponse::Create();
        int64 length = -1;
        CefString redirect;
        handler_->GetResponseHeaders(response, length, redirect);
        std::string r = redirect.ToString();
        if (!r.empty()) {
            body_done_ = true;
            DropHandler();
        }
        scoped_refptr<SchemeJob> self(this);
        PostFunction(TID_UI, [self, response, length, r] { self->RespondOnUI(response, length, r); });
    }

    void ReadOnIO(size_t size)
    {
        CEF_REQUIRE_IO_THREAD();
        read_size_ = size;
        if (body_done_ || !handler_) {
            scoped_refptr<SchemeJob> self(this);
            PostFunction(TID_UI, [self] { self->DeliverOnUI(std::string(), nullptr); });
            return;
        }
        std::vector<char> buf(std::max<size_t>(size, 1));
        int bytes_read = 0;
        bool more =
            handler_->ReadResponse(buf.data(), static_cast<int>(buf.size()), bytes_read, new Callback(this, true));
        if (more && bytes_read <= 0)
            return;  // the handler continues through the callback
        scoped_refptr<SchemeJob> self(this);
        if (!more) {
            body_done_ = true;
            DropHandler();
            PostFunction(TID_UI, [self] { self->DeliverOnUI(std::string(), nullptr); });
            return;
        }
        std::string data(buf.data(), std::min<size_t>(bytes_read, buf.size()));
        PostFunction(TID_UI, [self, data] { self->DeliverOnUI(data, nullptr); });
    }

    void FailOnIO(cef_errorcode_t code, const std::string& text)
    {
        CEF_REQUIRE_IO_THREAD();
        if (failed_)
            return;
        failed_ = true;
        body_done_ = true;
        if (handler_)
            handler_->Cancel();
        DropHandler();
        scoped_refptr<SchemeJob> self(this);
        PostFunction(TID_UI, [self, code, text] {
            if (self->responded_) {
                // The body was under way: its read fails.
                GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", text.c_str());
                self->DeliverOnUI(std::string(), e);
            } else {
                self->FinishErrorOnUI(code, text);
            }
        });
    }

    // IO thread: the handler is done with; the job leaves the live ones (the
    // caller holds a reference while it goes on).
    void DropHandler()
    {
        CEF_REQUIRE_IO_THREAD();
        if (!handler_)
            return;
        handler_ = nullptr;
        LiveJobs().erase(scoped_refptr<SchemeJob>(this));
    }

    void FinishErrorOnUI(cef_errorcode_t code, const std::string& text)
    {
        CEF_REQUIRE_UI_THREAD();
        if (!req_)
            return;
        WebKitNetworkError kind = WEBKIT_NETWORK_ERROR_FAILED;
        if (code == ERR_ABORTED)
            kind = WEBKIT_NETWORK_ERROR_CANCELLED;
        else if (code == ERR_UNKNOWN_URL_SCHEME)
            kind = WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL;
        GError* error = g_error_new(WEBKIT_NETWORK_ERROR, kind, "%s", text.c_str());
        webkit_uri_scheme_request_finish_error(req_, error);
        g_error_free(error);
        DropRequest();
    }

    // UI thread: hands the engine the response with a stream for its body.
    void RespondOnUI(CefRefPtr<CefResponse> response, int64 length, const std::string& redirect)
    {
        CEF_REQUIRE_UI_THREAD();
        if (!req_ || failed_)
            return;
        responded_ = true;
        auto* stream = static_cast<QxSchemeStream*>(g_object_new(qx_scheme_stream_get_type(), nullptr));
        AddRef();
        stream->job = this;
        stream_ = stream;
        if (!redirect.empty())
            length = 0;
        WebKitURISchemeResponse* resp =
            webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), length >= 0 ? length : -1);
        g_object_unref(stream);  // the response holds it
        int status = response->GetStatus();
        if (!redirect.empty())
            status = 302;
        if (status <= 0)
            status = 200;
        std::string status_text = response->GetStatusText().ToString();
        webkit_uri_scheme_response_set_status(resp, status, status_text.empty() ? nullptr : status_text.c_str());
        std::string mime = response->GetMimeType().ToString();
        if (!mime.empty())
            webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        CefResponse::HeaderMap map;
        response->GetHeaderMap(map);
        for (auto& h : map)
            soup_message_headers_append(headers, h.first.ToString().c_str(), h.second.ToString().c_str());
        if (!redirect.empty())
            soup_message_headers_replace(headers, "Location", redirect.c_str());
        webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(req_, resp);
        g_object_unref(resp);
        DropRequest();
    }

    // UI thread: completes the engine's pending read with |data| (empty = end)
    // or |error|.
    void DeliverOnUI(const std::string& data, GError* error)
    {
        CEF_REQUIRE_UI_THREAD();
        if (!stream_) {
            if (error)
                g_error_free(error);
            return;
        }
        FinishPendingRead(stream_, &data, error);
    }

    // UI thread: the engine request is answered; drop it and the browser.
    void DropRequest()
    {
        CEF_REQUIRE_UI_THREAD();
        if (req_)
            g_object_unref(req_);
        req_ = nullptr;
        browser_ = nullptr;
    }

    WebKitURISchemeRequest* req_;
    CefRefPtr<CefSchemeHandlerFactory> factory_;
    CefRefPtr<CefBrowser> browser_;
    std::string scheme_;
    CefRefPtr<CefRequest> request_;
    QxSchemeStream* stream_ = nullptr;  // UI thread
    bool responded_ = false;            // UI thread
    // IO thread.
    CefRefPtr<CefResourceHandler> handler_;
    size_t read_size_ = 65536;
    bool headers_done_ = false;
    bool body_done_ = false;
    // Set on the IO thread before the UI thread reads it (posted in order).
    std::atomic<bool> failed_{false};
};

// UI thread. |data| null with no |error| = cancelled.
void FinishPendingRead(QxSchemeStream* s, const std::string* data, GError* error)
{
    CEF_REQUIRE_UI_THREAD();
    if (!s->pending) {
        if (error)
            g_error_free(error);
        return;
    }
    GTask* task = s->pending;
    s->pending = nullptr;
    if (s->cancellable) {
        g_cancellable_disconnect(s->cancellable, s->cancel_id);
        g_object_unref(s->cancellable);
        s->cancellable = nullptr;
        s->cancel_id = 0;
    }
    if (error) {
        g_task_return_error(task, error);
    } else if (!data) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
    } else {
        size_t n = std::min<size_t>(data->size(), s->count);
        if (n)
            memcpy(s->buffer, data->data(), n);
        g_task_return_int(task, static_cast<gssize>(n));
    }
    g_object_unref(task);
}

void OnReadCancelled(GCancellable*, gpointer data)
{
    // Finished from the loop, not inside the cancellable's own signal.
    GInputStream* stream = G_INPUT_STREAM(g_object_ref(data));
    PostFunction(TID_UI, [stream] {
        auto* s = reinterpret_cast<QxSchemeStream*>(stream);
        if (s->pending) {
            FinishPendingRead(s, nullptr, nullptr);
            if (s->job)
                s->job->StreamClosed();
        }
        g_object_unref(stream);
    });
}

void qx_scheme_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                                 GAsyncReadyCallback callback, gpointer user_data)
{
    CEF_REQUIRE_UI_THREAD();
    auto* s = reinterpret_cast<QxSchemeStream*>(stream);
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    if (!s->job || s->pending) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PENDING, "read in progress");
        g_object_unref(task);
        return;
    }
    if (g_task_return_error_if_cancelled(task)) {
        g_object_unref(task);
        return;
    }
    s->pending = task;
    s->buffer = buffer;
    s->count = count;
    if (cancellable) {
        s->cancellable = G_CANCELLABLE(g_object_ref(cancellable));
        s->cancel_id = g_cancellable_connect(cancellable, G_CALLBACK(OnReadCancelled), stream, nullptr);
    }
    s->job->ReadFromStream(count);
}

gssize qx_scheme_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error)
{
    return g_task_propagate_int(G_TASK(result), error);
}

gssize qx_scheme_stream_read(GInputStream*, void*, gsize, GCancellable*, GError** error)
{
    // The engine reads custom-scheme bodies asynchronously only.
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "synchronous read");
    return -1;
}

gboolean qx_scheme_stream_close(GInputStream* stream, GCancellable*, GError**)
{
    auto* s = reinterpret_cast<QxSchemeStream*>(stream);
    if (s->job)
        s->job->StreamClosed();
    return TRUE;
}

// GIO's fallback for an asynchronous close runs close_fn on a worker thread,
// and that thread may drop the stream's last reference: finalize would then
// clear the job's stream pointer, which the UI thread reads, from there. The
// close stays on the calling thread.
void qx_scheme_stream_close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                                  gpointer user_data)
{
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    qx_scheme_stream_close(stream, cancellable, nullptr);
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
}

gboolean qx_scheme_stream_close_finish(GInputStream*, GAsyncResult* result, GError** error)
{
    return g_task_propagate_boolean(G_TASK(result), error);
}

void qx_scheme_stream_finalize(GObject* object)
{
    auto* s = reinterpret_cast<QxSchemeStream*>(object);
    if (s->job) {
        s->job->StreamClosed();
        s->job->DetachStream();
        s->job->Release();
        s->job = nullptr;
    }
    G_OBJECT_CLASS(qx_scheme_stream_parent_class)->finalize(object);
}

void qx_scheme_stream_class_init(QxSchemeStreamClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = qx_scheme_stream_finalize;
    GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
    in->read_fn = qx_scheme_stream_read;
    in->read_async = qx_scheme_stream_read_async;
    in->read_finish = qx_scheme_stream_read_finish;
    in->close_fn = qx_scheme_stream_close;
    in->close_async = qx_scheme_stream_close_async;
    in->close_finish = qx_scheme_stream_close_finish;
}

void qx_scheme_stream_init(QxSchemeStream* s)
{
    s->job = nullptr;
    s->pending = nullptr;
    s->buffer = nullptr;
    s->count = 0;
    s->cancellable = nullptr;
    s->cancel_id = 0;
}

void OnSchemeRequest(WebKitURISchemeRequest* req, gpointer data)
{
    CEF_REQUIRE_UI_THREAD();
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
    // Without a factory the browser's request handler may still serve it.
    if (!factory && !browser) {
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

void OpenSchemeRequests()
{
    PostFunction(TID_IO, [] { g_closing = false; });
}

void CancelSchemeRequests()
{
    CEF_REQUIRE_UI_THREAD();
    RunSync(TID_IO, [] {
        g_closing = true;
        std::set<scoped_refptr<SchemeJob>> jobs;
        jobs.swap(LiveJobs());
        for (const scoped_refptr<SchemeJob>& job : jobs)
            job->ShutDownOnIO();
    });
}

void RegisterSchemeWithEngine(WebKitWebContext* context, const std::string& scheme)
{
    CEF_REQUIRE_UI_THREAD();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), OnSchemeRequest, nullptr, nullptr);
}

}  // namespace cefengine
