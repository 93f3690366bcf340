/*
 * Provides this engine's versions of CEF's request, response, post data and post data element
 * objects, and builds requests and responses from WebKit's. The Make functions fill a fresh object
 * through Init or its setters and then, when asked, freeze it with MakeReadOnly. After that, the
 * setters return without effect. The static Create functions at the end hand out writable objects.
 * Requests draw increasing identifiers from one process-wide atomic counter, and only RequestImpl
 * guards its fields with a mutex.
 */
#include "src/browser/net_types.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace cefengine {
namespace {

// Starts at 1, so the first request gets 1. The post-increment in RequestImpl's constructor is
// atomic, so requests made on different threads get distinct identifiers.
std::atomic<uint64> g_next_request_id{1};

// Holds either bytes or a file name, not both, because each setter sets the type and clears the
// other store. After MakeReadOnly, the three setters return without change.
class PostDataElementImpl : public CefPostDataElement {
public:
    bool IsReadOnly() override { return read_only_; }
    void SetToEmpty() override
    {
        if (read_only_)
            return;
        type_ = PDE_TYPE_EMPTY;
        bytes_.clear();
        file_.clear();
    }
    void SetToFile(const CefString& fileName) override
    {
        if (read_only_)
            return;
        type_ = PDE_TYPE_FILE;
        file_ = fileName;
        bytes_.clear();
    }
    void SetToBytes(size_t size, const void* bytes) override
    {
        if (read_only_)
            return;
        type_ = PDE_TYPE_BYTES;
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        // A null pointer stores no bytes whatever |size| says, yet the type still becomes
        // PDE_TYPE_BYTES.
        bytes_.assign(p, p + (p ? size : 0));
        file_.clear();
    }
    Type GetType() override { return type_; }
    CefString GetFile() override { return file_; }
    size_t GetBytesCount() override { return bytes_.size(); }
    size_t GetBytes(size_t size, void* bytes) override
    {
        // Copies at most the stored count: asking for 10 bytes of a 4-byte element copies and
        // returns 4. A null buffer copies nothing but still returns that count.
        size_t n = std::min(size, bytes_.size());
        if (bytes && n)
            memcpy(bytes, bytes_.data(), n);
        return n;
    }
    void MakeReadOnly() { read_only_ = true; }

private:
    Type type_ = PDE_TYPE_EMPTY;
    std::vector<uint8_t> bytes_;
    CefString file_;
    bool read_only_ = false;
    IMPLEMENT_REFCOUNTING(PostDataElementImpl);
};

// An ordered list that accepts the same element more than once, and it always reports no excluded
// elements.
class PostDataImpl : public CefPostData {
public:
    bool IsReadOnly() override { return read_only_; }
    bool HasExcludedElements() override { return false; }
    size_t GetElementCount() override { return elements_.size(); }
    void GetElements(ElementVector& elements) override
    {
        // Appends to the caller's vector rather than replacing its contents, so pass an empty
        // vector to get only this list.
        elements.insert(elements.end(), elements_.begin(), elements_.end());
    }
    bool RemoveElement(CefRefPtr<CefPostDataElement> element) override
    {
        if (read_only_)
            return false;
        for (auto it = elements_.begin(); it != elements_.end(); ++it) {
            // Matches by pointer identity and removes only the first occurrence, so an element
            // added twice needs two calls.
            if (it->get() == element.get()) {
                elements_.erase(it);
                return true;
            }
        }
        return false;
    }
    bool AddElement(CefRefPtr<CefPostDataElement> element) override
    {
        // A null element is refused, so the list never holds null.
        if (read_only_ || !element)
            return false;
        elements_.push_back(element);
        return true;
    }
    void RemoveElements() override
    {
        if (!read_only_)
            elements_.clear();
    }

private:
    ElementVector elements_;
    bool read_only_ = false;
    IMPLEMENT_REFCOUNTING(PostDataImpl);
};

// Every string field and the header map are read and written under mutex_, with Get and Set used
// for single strings. The identifier is fixed at construction, and the read-only flag makes every
// setter a no-op.
class RequestImpl : public CefRequest {
public:
    RequestImpl() : id_(g_next_request_id++) {}
    bool IsReadOnly() override { return read_only_; }
    CefString GetURL() override { return Get(url_); }
    void SetURL(const CefString& url) override { Set(url_, url); }
    CefString GetMethod() override { return Get(method_); }
    void SetMethod(const CefString& method) override { Set(method_, method); }
    void SetReferrer(const CefString& referrer_url, ReferrerPolicy policy) override
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (read_only_)
            return;
        referrer_ = referrer_url;
        policy_ = policy;
    }
    CefString GetReferrerURL() override { return Get(referrer_); }
    ReferrerPolicy GetReferrerPolicy() override { return policy_; }
    CefRefPtr<CefPostData> GetPostData() override { return post_data_; }
    void SetPostData(CefRefPtr<CefPostData> postData) override
    {
        if (!read_only_)
            post_data_ = postData;
    }
    void GetHeaderMap(HeaderMap& headerMap) override
    {
        std::lock_guard<std::mutex> l(mutex_);
        headerMap = headers_;
    }
    void SetHeaderMap(const HeaderMap& headerMap) override
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (!read_only_)
            headers_ = headerMap;
    }
    // Each part goes through its own setter, so each one takes the lock and checks the read-only
    // flag separately.
    void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
             const HeaderMap& headerMap) override
    {
        SetURL(url);
        SetMethod(method);
        SetPostData(postData);
        SetHeaderMap(headerMap);
    }
    int GetFlags() override { return flags_; }
    void SetFlags(int flags) override
    {
        if (!read_only_)
            flags_ = flags;
    }
    CefString GetFirstPartyForCookies() override { return Get(first_party_); }
    void SetFirstPartyForCookies(const CefString& url) override { Set(first_party_, url); }
    ResourceType GetResourceType() override { return type_; }
    TransitionType GetTransitionType() override { return transition_; }
    uint64 GetIdentifier() override { return id_; }

    // Writes the fields directly, without the lock or the read-only check, so it has to run on a
    // new object before that object is shared or frozen. An empty method becomes "GET".
    void Init(const std::string& url, const std::string& method, const HeaderMap& headers, cef_resource_type_t type,
              cef_transition_type_t transition)
    {
        url_ = url;
        method_ = method.empty() ? "GET" : method;
        headers_ = headers;
        type_ = type;
        transition_ = transition;
    }
    void MakeReadOnly() { read_only_ = true; }

private:
    CefString Get(const CefString& s)
    {
        std::lock_guard<std::mutex> l(mutex_);
        return s;
    }
    // Overloads the public four-argument Set. On a read-only request the old value is kept and no
    // error is reported.
    void Set(CefString& field, const CefString& v)
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (!read_only_)
            field = v;
    }

    std::mutex mutex_;
    // method_ starts as "GET", so a request from Create reports GET until SetMethod is called.
    CefString url_, method_ = "GET", referrer_, first_party_;
    ReferrerPolicy policy_ = REFERRER_POLICY_DEFAULT;
    CefRefPtr<CefPostData> post_data_;
    HeaderMap headers_;
    int flags_ = 0;
    ResourceType type_ = RT_MAIN_FRAME;
    TransitionType transition_ = TT_EXPLICIT;
    uint64 id_;
    bool read_only_ = false;
    IMPLEMENT_REFCOUNTING(RequestImpl);
};

class ResponseImpl : public CefResponse {
public:
    bool IsReadOnly() override { return read_only_; }
    cef_errorcode_t GetError() override { return error_; }
    void SetError(cef_errorcode_t error) override
    {
        if (!read_only_)
            error_ = error;
    }
    int GetStatus() override { return status_; }
    void SetStatus(int status) override
    {
        if (!read_only_)
            status_ = status;
    }
    CefString GetStatusText() override { return status_text_; }
    void SetStatusText(const CefString& t) override
    {
        if (!read_only_)
            status_text_ = t;
    }
    CefString GetMimeType() override { return mime_; }
    void SetMimeType(const CefString& m) override
    {
        if (!read_only_)
            mime_ = m;
    }
    // Header names match regardless of ASCII case, and the first match in iteration order wins. An
    // unknown name gives an empty string.
    CefString GetHeader(const CefString& name) override
    {
        std::string n = name.ToString();
        for (auto& h : headers_) {
            if (g_ascii_strcasecmp(h.first.ToString().c_str(), n.c_str()) == 0)
                return h.second;
        }
        return CefString();
    }
    void GetHeaderMap(HeaderMap& headerMap) override { headerMap = headers_; }
    void SetHeaderMap(const HeaderMap& headerMap) override
    {
        if (!read_only_)
            headers_ = headerMap;
    }
    CefString GetURL() override { return url_; }
    void SetURL(const CefString& url) override
    {
        if (!read_only_)
            url_ = url;
    }
    void MakeReadOnly() { read_only_ = true; }

private:
    cef_errorcode_t error_ = ERR_NONE;
    int status_ = 0;
    CefString status_text_, mime_, url_;
    HeaderMap headers_;
    bool read_only_ = false;
    IMPLEMENT_REFCOUNTING(ResponseImpl);
};

}  // namespace

// Init runs first and MakeReadOnly runs last, because on a frozen request SetReferrer would do
// nothing.
CefRefPtr<CefRequest> MakeRequest(const std::string& url, const std::string& method,
                                  const CefRequest::HeaderMap& headers, cef_resource_type_t type,
                                  cef_transition_type_t transition, bool read_only)
{
    CefRefPtr<RequestImpl> r = new RequestImpl();
    r->Init(url, method, headers, type, transition);
    // The engine's referrer: the address of the document that made the
    // request, as its referrer policy lets it be sent.
    for (const auto& header : headers) {
        // The name is matched regardless of case, so "referer" counts too. If several headers
        // match, the last one seen is kept, because each call overwrites the referrer.
        if (g_ascii_strcasecmp(header.first.ToString().c_str(), "Referer") == 0)
            r->SetReferrer(header.second, REFERRER_POLICY_DEFAULT);
    }
    if (read_only)
        r->MakeReadOnly();
    return r.get();
}

CefRefPtr<CefRequest> MakeRequestFromWebKit(WebKitURIRequest* request, cef_resource_type_t type,
                                            cef_transition_type_t transition, bool read_only)
{
    CefRequest::HeaderMap headers;
    std::string url, method = "GET";
    // A null request gives an empty URL, GET and no headers. A null URI or method from WebKit
    // falls back the same way.
    if (request) {
        const char* u = webkit_uri_request_get_uri(request);
        url = u ? u : "";
        const char* m = webkit_uri_request_get_http_method(request);
        if (m)
            method = m;
        SoupMessageHeaders* h = webkit_uri_request_get_http_headers(request);
        if (h) {
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, h);
            const char* name;
            const char* value;
            while (soup_message_headers_iter_next(&iter, &name, &value))
                headers.insert(std::make_pair(CefString(name), CefString(value)));
        }
    }
    return MakeRequest(url, method, headers, type, transition, read_only);
}

CefRefPtr<CefResponse> MakeResponseFromWebKit(WebKitURIResponse* response, bool read_only)
{
    CefRefPtr<ResponseImpl> r = new ResponseImpl();
    // With a null response the object keeps status 0 and empty strings and headers. The setters
    // run before MakeReadOnly below, because after it they would have no effect.
    if (response) {
        r->SetStatus(static_cast<int>(webkit_uri_response_get_status_code(response)));
        const char* mime = webkit_uri_response_get_mime_type(response);
        r->SetMimeType(mime ? mime : "");
        const char* uri = webkit_uri_response_get_uri(response);
        r->SetURL(uri ? uri : "");
        CefResponse::HeaderMap headers;
        SoupMessageHeaders* h = webkit_uri_response_get_http_headers(response);
        if (h) {
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, h);
            const char* name;
            const char* value;
            while (soup_message_headers_iter_next(&iter, &name, &value))
                headers.insert(std::make_pair(CefString(name), CefString(value)));
        }
        r->SetHeaderMap(headers);
    }
    if (read_only)
        r->MakeReadOnly();
    return r.get();
}

}  // namespace cefengine

// These factories give writable objects, and each new request still takes the next identifier.
CefRefPtr<CefRequest> CefRequest::Create()
{
    return new cefengine::RequestImpl();
}
CefRefPtr<CefPostData> CefPostData::Create()
{
    return new cefengine::PostDataImpl();
}
CefRefPtr<CefPostDataElement> CefPostDataElement::Create()
{
    return new cefengine::PostDataElementImpl();
}
CefRefPtr<CefResponse> CefResponse::Create()
{
    return new cefengine::ResponseImpl();
}
