// A request context's cookies: WebKit's cookie manager as a CefCookieManager.
#include <string>
#include <vector>

#include "include/cef_cookie.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/request_context_impl.h"
#include "src/common/threads.h"

namespace cefengine {
namespace {

// Adapts the cookie manager of a request context's web context to CefCookieManager. It holds a
// reference to that context and looks the engine's manager up anew in the visiting, setting and
// deleting calls.
class CookieManagerImpl : public CefCookieManager {
public:
    explicit CookieManagerImpl(CefRefPtr<RequestContextImpl> ctx) : ctx_(ctx) {}

    // The completion callback is posted to the UI thread through Complete rather than run inside
    // this call.
    void SetSupportedSchemes(const std::vector<CefString>& schemes, CefRefPtr<CefCompletionCallback> callback) override
    {
        // The engine keeps cookies for http(s) (and any scheme that behaves like
        // it); nothing to switch. The list is kept for completeness.
        schemes_ = schemes;
        Complete(callback);
    }
    bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) override
    {
        // An empty URL selects every cookie in the store, and HTTP-only cookies are included.
        return VisitUrlCookies(CefString(), true, visitor);
    }
    // Returns true once the engine's asynchronous query has started. The visitor is called later,
    // on the UI thread, from the completion below, and false means nothing will be visited.
    bool VisitUrlCookies(const CefString& url, bool includeHttpOnly, CefRefPtr<CefCookieVisitor> visitor) override
    {
        CEF_REQUIRE_UI_THREAD();
        if (!visitor)
            return false;
        WebKitCookieManager* cm = Manager();
        if (!cm)
            return false;
        // Everything the completion needs. It outlives this call and is freed by the completion
        // after the last visit.
        struct Ctx {
            CefRefPtr<CefCookieVisitor> visitor;
            bool http_only;
            WebKitCookieManager* cm;
        };
        auto* c = new Ctx{visitor, includeHttpOnly, cm};
        auto done = [](GObject* src, GAsyncResult* res, gpointer data) {
            CEF_REQUIRE_UI_THREAD();
            Ctx* ctx = static_cast<Ctx*>(data);
            // Errors are not asked for; a failed query yields no list, so the visitor is never
            // called.
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
            std::vector<SoupCookie*> cookies;
            for (GList* l = list; l; l = l->next) {
                SoupCookie* ck = static_cast<SoupCookie*>(l->data);
                // Filtering happens before counting, so index and total cover only the cookies the
                // visitor may see: with three cookies, one of them HTTP-only, and includeHttpOnly
                // false, the visitor gets indexes 0 and 1 of total 2.
                if (ctx->http_only || !soup_cookie_get_http_only(ck))
                    cookies.push_back(ck);
            }
            int total = static_cast<int>(cookies.size());
            for (int i = 0; i < total; ++i) {
                CefCookie cookie;
                SoupCookie* ck = cookies[i];
                CefString(&cookie.name) = soup_cookie_get_name(ck);
                CefString(&cookie.value) = soup_cookie_get_value(ck);
                CefString(&cookie.domain) = soup_cookie_get_domain(ck);
                CefString(&cookie.path) = soup_cookie_get_path(ck);
                cookie.secure = soup_cookie_get_secure(ck);
                cookie.httponly = soup_cookie_get_http_only(ck);
                GDateTime* exp = soup_cookie_get_expires(ck);
                if (exp) {
                    cookie.has_expires = 1;
                    // A cookie without an expiry date is a session cookie and keeps has_expires at
                    // 0.
                    cef_time_from_timet(g_date_time_to_unix(exp), &cookie.expires);
                }
                bool del = false;
                // Deletion is asked of the engine at once, without waiting for it to finish.
                bool go_on = ctx->visitor->Visit(cookie, i, total, del);
                if (del)
                    webkit_cookie_manager_delete_cookie(ctx->cm, ck, nullptr, nullptr, nullptr);
                // Returning false stops the walk, so the remaining cookies are neither visited nor
                // deleted.
                if (!go_on)
                    break;
            }
            // Freeing the list also frees each cookie. Deleting ctx drops the reference to the
            // visitor, which may end the visitor's life (see Deleter).
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            delete ctx;
        };
        // An empty URL queries the whole store; any other URL queries only the cookies the engine
        // would send to it.
        std::string u = url.ToString();
        if (u.empty()) {
            webkit_cookie_manager_get_all_cookies(cm, nullptr, done, c);
        } else {
            webkit_cookie_manager_get_cookies(cm, u.c_str(), nullptr, done, c);
        }
        return true;
    }
    bool SetCookie(const CefString& url, const CefCookie& cookie, CefRefPtr<CefSetCookieCallback> callback) override
    {
        CEF_REQUIRE_UI_THREAD();
        WebKitCookieManager* cm = Manager();
        // If the URL does not parse or there is no manager, the call fails without touching the
        // callback.
        GUri* uri = g_uri_parse(url.ToString().c_str(), G_URI_FLAGS_NONE, nullptr);
        if (!cm || !uri)
            return false;
        std::string domain = CefString(&cookie.domain).ToString();
        // Without an explicit domain, the cookie belongs to the URL's host.
        if (domain.empty() && g_uri_get_host(uri))
            domain = g_uri_get_host(uri);
        std::string path = CefString(&cookie.path).ToString();
        if (path.empty())
            path = "/";
        // -1 makes a session cookie. Otherwise the expiry becomes whole seconds from now: an
        // expiry 90.5 s ahead gives 90, and one already past gives 0.
        int max_age = -1;
        if (cookie.has_expires) {
            CefTime exp(cookie.expires);
            CefTime now;
            now.Now();
            long long ms = exp.Delta(now);
            max_age = ms > 0 ? static_cast<int>(ms / 1000) : 0;
        }
        SoupCookie* ck =
            soup_cookie_new(CefString(&cookie.name).ToString().c_str(), CefString(&cookie.value).ToString().c_str(),
                            domain.c_str(), path.c_str(), max_age);
        soup_cookie_set_secure(ck, cookie.secure);
        soup_cookie_set_http_only(ck, cookie.httponly);
        g_uri_unref(uri);
        // The callback is boxed on the heap to cross the C callback and freed once the engine
        // reports. OnComplete gets the engine's success flag.
        auto* cb = new CefRefPtr<CefSetCookieCallback>(callback);
        webkit_cookie_manager_add_cookie(
            cm, ck, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* cbp = static_cast<CefRefPtr<CefSetCookieCallback>*>(data);
                gboolean ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
                if (*cbp)
                    (*cbp)->OnComplete(ok);
                delete cbp;
            },
            cb);
        soup_cookie_free(ck);
        return true;
    }
    // An empty URL together with an empty name clears every cookie of the context through the
    // website data manager. Otherwise the URL's cookies (all cookies for an empty URL) are visited
    // and the matching ones deleted.
    bool DeleteCookies(const CefString& url, const CefString& cookie_name,
                       CefRefPtr<CefDeleteCookiesCallback> callback) override
    {
        CEF_REQUIRE_UI_THREAD();
        WebKitCookieManager* cm = Manager();
        if (!cm)
            return false;
        std::string u = url.ToString();
        std::string name = cookie_name.ToString();
        if (u.empty() && name.empty()) {
            WebKitWebsiteDataManager* dm = webkit_web_context_get_website_data_manager(ctx_->web_context());
            auto* cb = new CefRefPtr<CefDeleteCookiesCallback>(callback);
            // A timespan of 0 clears cookies of any age.
            webkit_website_data_manager_clear(
                dm, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr,
                [](GObject*, GAsyncResult*, gpointer data) {
                    auto* cbp = static_cast<CefRefPtr<CefDeleteCookiesCallback>*>(data);
                    if (*cbp)
                        (*cbp)->OnComplete(-1);
                    delete cbp;
                },
                cb);
            return true;
        }
        // Delete by visiting the URL's cookies.
        class Deleter : public CefCookieVisitor {
        public:
            Deleter(std::string n, CefRefPtr<CefDeleteCookiesCallback> cb) : name_(std::move(n)), cb_(cb) {}
            // The visitor is released when the visit completion frees its context after the last
            // visit. Only then is the count reported, so it covers every cookie marked for
            // deletion.
            ~Deleter() override
            {
                if (cb_)
                    cb_->OnComplete(count_);
            }
            bool Visit(const CefCookie& c, int, int, bool& del) override
            {
                // An empty name matches every cookie.
                if (name_.empty() || CefString(&c.name).ToString() == name_) {
                    del = true;
                    ++count_;
                }
                // Always continues, so every visited cookie is considered.
                return true;
            }

        private:
            std::string name_;
            CefRefPtr<CefDeleteCookiesCallback> cb_;
            int count_ = 0;
            IMPLEMENT_REFCOUNTING(Deleter);
        };
        // HTTP-only cookies are included so they can be deleted too.
        return VisitUrlCookies(url, true, new Deleter(name, callback));
    }
    // Returns false because the path cannot be changed, but the callback is still posted.
    bool SetStoragePath(const CefString&, bool, CefRefPtr<CefCompletionCallback> callback) override
    {
        // The storage of a context is fixed when it is made.
        Complete(callback);
        return false;
    }
    // Nothing is flushed here; the callback is only posted.
    bool FlushStore(CefRefPtr<CefCompletionCallback> callback) override
    {
        Complete(callback);
        return true;
    }

private:
    // Null when the request context has no web context or no data manager; the callers then fail.
    WebKitCookieManager* Manager()
    {
        CEF_REQUIRE_UI_THREAD();
        if (!ctx_->web_context())
            return nullptr;
        WebKitWebsiteDataManager* dm = webkit_web_context_get_website_data_manager(ctx_->web_context());
        return dm ? webkit_website_data_manager_get_cookie_manager(dm) : nullptr;
    }
    // Posting rather than calling keeps completion asynchronous even when the caller is already on
    // the UI thread.
    static void Complete(CefRefPtr<CefCompletionCallback> callback)
    {
        if (callback)
            PostFunction(TID_UI, [callback] { callback->OnComplete(); });
    }

    // Keeps the request context alive for as long as this manager lives.
    CefRefPtr<RequestContextImpl> ctx_;
    std::vector<CefString> schemes_;
    IMPLEMENT_REFCOUNTING(CookieManagerImpl);
};

}  // namespace

// Returns a new adapter on each call. The callback is posted at once rather than after any store
// setup.
CefRefPtr<CefCookieManager> RequestContextImpl::GetDefaultCookieManager(CefRefPtr<CefCompletionCallback> callback)
{
    if (callback)
        PostFunction(TID_UI, [callback] { callback->OnComplete(); });
    return new CookieManagerImpl(this);
}

}  // namespace cefengine
