/*
 * Keeps the layer's request contexts, each a RequestContextImpl that points at a Shared record
 * holding a reference count, cache path, engine context, preferences and scheme factories;
 * contexts on one cache folder, or made from one another, share that record. The engine context is
 * made when a non-global context is built, and for the global context only when web_context()
 * first needs it on the UI thread. MakeEngineContext then replays what was set earlier: stored
 * preferences, proxy switches and scheme registrations. Scheme factories live per Shared record
 * and in one process-wide list, and FindSchemeFactory checks them in that order.
 * DestroyAllContexts drops every engine context, while the last reference to a Shared record frees
 * it.
 */
#include "src/browser/request_context_impl.h"

#include <set>
#include <vector>

#include "include/cef_command_line.h"
#include "include/cef_cookie.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_host_impl.h"
#include "src/browser/prepared_view.h"
#include "src/browser/runtime.h"
#include "src/browser/scheme_handler.h"
#include "src/common/threads.h"

namespace cefengine {
namespace {

// Every live RequestContextImpl: both constructors add it and the destructor removes it.
// CreateContext searches it for a matching cache path, and global scheme registration walks it. It
// is allocated once and never deleted.
std::set<RequestContextImpl*>& AllContexts()
{
    static auto* s = new std::set<RequestContextImpl*>();
    return *s;
}

// The global context: set by CreateGlobal, cleared by DestroyAllContexts, and null outside that
// span.
CefRefPtr<RequestContextImpl>& GlobalContext()
{
    static auto* g = new CefRefPtr<RequestContextImpl>();
    return *g;
}

// A process-wide factory; an empty domain makes it the any-host fallback in FindSchemeFactory.
struct GlobalFactory {
    std::string scheme;
    std::string domain;
    CefRefPtr<CefSchemeHandlerFactory> factory;
};

// Holds at most one entry per scheme and domain pair, because RegisterGlobalSchemeFactory erases
// the old entry before adding.
std::vector<GlobalFactory>& GlobalFactories()
{
    static auto* v = new std::vector<GlobalFactory>();
    return *v;
}

// Preferences the layer knows, with their defaults.
CefRefPtr<CefDictionaryValue> DefaultPreferences()
{
    // Built fresh on each call. Its keys are the only names HasPreference, CanSetPreference and
    // SetPreference accept, and SetPreference reads a default from here when it resets a value.
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetBool("browser.enable_spellchecking", true);
    CefRefPtr<CefListValue> langs = CefListValue::Create();
    langs->SetString(0, "en-US");
    d->SetList("spellcheck.dictionaries", langs);
    d->SetString("intl.accept_languages", "en-US,en");
    d->SetBool("webkit.webprefs.javascript_enabled", true);
    // Proxy as CEF's "proxy" preference: {"mode": "system" | "direct" |
    // "fixed_servers", "server": "host:port" or a URL, "bypass_list": "a;b"}.
    CefRefPtr<CefDictionaryValue> proxy = CefDictionaryValue::Create();
    proxy->SetString("mode", "system");
    d->SetDictionary("proxy", proxy);
    return d;
}

}  // namespace

// Replaces any earlier global. With global set to true, the constructor makes no engine context
// yet.
void RequestContextImpl::CreateGlobal(const std::string& cache_path, bool persist_cookies)
{
    GlobalContext() = new RequestContextImpl(cache_path, persist_cookies, nullptr, true);
}

CefRefPtr<RequestContextImpl> RequestContextImpl::Global()
{
    return GlobalContext();
}

void RequestContextImpl::DestroyAllContexts()
{
    // Global factories and the global reference go first, so nothing later finds them while the
    // engine contexts are dropped.
    GlobalFactories().clear();
    GlobalContext() = nullptr;
    // Contexts still referenced (by the application, or by a window that has
    // not let go of its context yet) lose their engine context now: its
    // network process ends with the engine, not with the last reference.
    std::vector<RequestContextImpl*> left(AllContexts().begin(), AllContexts().end());
    // Walks a copy of the set, not the set itself.
    for (RequestContextImpl* ctx : left)
        ctx->DropEngineContext();
}

// Does nothing when there is no engine context. Prepared views are released before the unref,
// since each was built on this context. Preferences stay stored and are replayed by the next
// MakeEngineContext.
void RequestContextImpl::DropEngineContext()
{
    CEF_REQUIRE_UI_THREAD();
    if (!shared_->context)
        return;
    DropPreparedViews(shared_->context);
    g_object_unref(shared_->context);
    shared_->context = nullptr;
    // A later run of the engine makes the context again when it is used.
    shared_->schemes_registered.clear();
}

// A null factory only removes the existing pair. The scheme is still registered with every context
// that has an engine context, and the call always returns true.
bool RequestContextImpl::RegisterGlobalSchemeFactory(const std::string& scheme, const std::string& domain,
                                                     CefRefPtr<CefSchemeHandlerFactory> factory)
{
    auto& v = GlobalFactories();
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->scheme == scheme && it->domain == domain) {
            v.erase(it);
            break;
        }
    }
    if (factory)
        v.push_back(GlobalFactory{scheme, domain, factory});
    for (RequestContextImpl* ctx : AllContexts())
        ctx->EnsureSchemeRegistered(scheme);
    return true;
}

// Only empties the list; schemes already registered with engine contexts stay registered, and
// FindSchemeFactory simply finds nothing for them.
void RequestContextImpl::ClearGlobalSchemeFactories()
{
    GlobalFactories().clear();
}

// The persist_cookies flag is unused: cookies are stored on disk whenever cache_path is non-empty.
// The count of 1 is this first owner of the Shared record.
RequestContextImpl::RequestContextImpl(const std::string& cache_path, bool persist_cookies,
                                       CefRefPtr<CefRequestContextHandler> handler, bool global)
    : shared_(new Shared()), handler_(handler), global_(global)
{
    (void)persist_cookies;
    shared_->refs = 1;
    shared_->cache_path = cache_path;
    shared_->preferences = DefaultPreferences();
    AllContexts().insert(this);
    // The global context's engine context (and with it a network process) is
    // made when something needs it: when every window has a context of its
    // own, it never is.
    if (!global)
        MakeEngineContext();
    if (handler_) {
        CefRefPtr<CefRequestContextHandler> h = handler_;
        CefRefPtr<RequestContextImpl> self = this;
        // Posted rather than called, so the handler runs after construction returns; the captured
        // reference keeps the context alive until then.
        PostFunction(TID_UI, [h, self] { h->OnRequestContextInitialized(self.get()); });
    }
}

// Returns null off the UI thread, or before the runtime is initialized, when no engine context
// exists yet.
WebKitWebContext* RequestContextImpl::web_context()
{
    if (!shared_->context && CefCurrentlyOn(TID_UI) && GetRuntime().initialized)
        MakeEngineContext();
    return shared_->context;
}

// An empty cache path gives an ephemeral data manager that writes nothing to disk. For example, a
// path of "/tmp/p" is created with mode 0700, puts the cache in "/tmp/p/Cache" and the SQLite
// cookie store in "/tmp/p/Cookies".
void RequestContextImpl::MakeEngineContext()
{
    CEF_REQUIRE_UI_THREAD();
    const std::string& cache_path = shared_->cache_path;
    WebKitWebsiteDataManager* dm = nullptr;
    if (cache_path.empty()) {
        dm = webkit_website_data_manager_new_ephemeral();
    } else {
        g_mkdir_with_parents(cache_path.c_str(), 0700);
        std::string cache = cache_path + "/Cache";
        dm = webkit_website_data_manager_new("base-data-directory", cache_path.c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
        WebKitCookieManager* cm = webkit_website_data_manager_get_cookie_manager(dm);
        std::string cookies = cache_path + "/Cookies";
        webkit_cookie_manager_set_persistent_storage(cm, cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    shared_->context = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    SetUpWebContext(shared_->context);
    // The proxy switches of the command line, as CEF reads them.
    CefRefPtr<CefCommandLine> cl = CefCommandLine::GetGlobalCommandLine();
    // When both switches are given, "no-proxy-server" wins over "proxy-server".
    if (cl && cl->HasSwitch("no-proxy-server"))
        ApplyProxy(shared_->context, "direct", "", "");
    else if (cl && cl->HasSwitch("proxy-server"))
        ApplyProxy(shared_->context, "fixed_servers", cl->GetSwitchValue("proxy-server").ToString(),
                   cl->GetSwitchValue("proxy-bypass-list").ToString());
    // What was set or registered before the engine context existed.
    for (const std::string& name : shared_->preferences_set)
        ApplyPreference(shared_, name, shared_->preferences->GetValue(name));
    // Global factories are registered before this context's own; EnsureSchemeRegistered marks each
    // scheme, so repeated schemes register once.
    for (const auto& f : GlobalFactories())
        EnsureSchemeRegistered(f.scheme);
    // Keys are "scheme|domain", so "app|example.com" yields "app".
    for (const auto& f : shared_->scheme_factories)
        EnsureSchemeRegistered(f.first.substr(0, f.first.find('|')));
    // Schemes the application declared are served even before a factory is
    // registered (requests then fail cleanly).
    for (const auto& scheme : GetRuntime().custom_schemes)
        EnsureSchemeRegistered(scheme.name);
}

// Shares other's record and its engine context. This constructor makes no engine context and posts
// no OnRequestContextInitialized to the new handler.
RequestContextImpl::RequestContextImpl(const RequestContextImpl* other, CefRefPtr<CefRequestContextHandler> handler)
    : shared_(other->shared_), handler_(handler), global_(false)
{
    ++shared_->refs;
    AllContexts().insert(this);
}

// Only the last context on a Shared record drops the engine context and deletes the record.
RequestContextImpl::~RequestContextImpl()
{
    CEF_REQUIRE_UI_THREAD();
    AllContexts().erase(this);
    if (--shared_->refs == 0) {
        DropEngineContext();
        delete shared_;
    }
}

// Identity only: two contexts that share storage are still not the same.
bool RequestContextImpl::IsSame(CefRefPtr<CefRequestContext> other)
{
    return other.get() == this;
}

// Contexts share when they point at one Shared record, as those made from each other or on the
// same cache path do.
bool RequestContextImpl::IsSharingWith(CefRefPtr<CefRequestContext> other)
{
    if (!other)
        return false;
    RequestContextImpl* o = static_cast<RequestContextImpl*>(other.get());
    return o->shared_ == shared_;
}

// Without an engine context, nothing is marked, and MakeEngineContext registers the scheme later.
// The map makes RegisterSchemeWithEngine run at most once per scheme for each engine context.
void RequestContextImpl::EnsureSchemeRegistered(const std::string& scheme)
{
    CEF_REQUIRE_UI_THREAD();
    if (!shared_->context || shared_->schemes_registered[scheme])
        return;
    // WebKit serves http(s), file, data and about itself.
    static const char* kBuiltIn[] = {"http", "https", "file", "data", "about", "blob", "ws", "wss"};
    for (const char* b : kBuiltIn) {
        if (scheme == b)
            return;
    }
    shared_->schemes_registered[scheme] = true;
    RegisterSchemeWithEngine(shared_->context, scheme);
}

// The scheme is lowercased but the domain is not: "MyApp" with "example.com" becomes the key
// "myapp|example.com", and an empty domain gives "myapp|", the any-host entry. A null factory
// removes the key, yet the scheme is still registered.
bool RequestContextImpl::RegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                                      CefRefPtr<CefSchemeHandlerFactory> factory)
{
    std::string scheme = scheme_name.ToString();
    if (scheme.empty())
        return false;
    for (char& c : scheme)
        c = static_cast<char>(g_ascii_tolower(c));
    std::string key = scheme + "|" + domain_name.ToString();
    if (factory)
        shared_->scheme_factories[key] = factory;
    else
        shared_->scheme_factories.erase(key);
    EnsureSchemeRegistered(scheme);
    return true;
}

// Clears the factories of every context sharing this record; global factories are untouched.
bool RequestContextImpl::ClearSchemeHandlerFactories()
{
    shared_->scheme_factories.clear();
    return true;
}

// The lookup order is this record's exact host, this record's any-host, global exact, then global
// any-host. For example, "app" with "a.com" first tries "app|a.com", then "app|".
CefRefPtr<CefSchemeHandlerFactory> RequestContextImpl::FindSchemeFactory(const std::string& scheme,
                                                                         const std::string& host)
{
    CEF_REQUIRE_UI_THREAD();
    auto it = shared_->scheme_factories.find(scheme + "|" + host);
    if (it != shared_->scheme_factories.end())
        return it->second;
    it = shared_->scheme_factories.find(scheme + "|");
    if (it != shared_->scheme_factories.end())
        return it->second;
    for (const auto& f : GlobalFactories()) {
        if (f.scheme == scheme && f.domain == host)
            return f.factory;
    }
    for (const auto& f : GlobalFactories()) {
        if (f.scheme == scheme && f.domain.empty())
            return f.factory;
    }
    return nullptr;
}

bool RequestContextImpl::HasPreference(const CefString& name)
{
    return shared_->preferences->HasKey(name);
}

// Returns a copy, so callers cannot change the stored value.
CefRefPtr<CefValue> RequestContextImpl::GetPreference(const CefString& name)
{
    CefRefPtr<CefValue> v = shared_->preferences->GetValue(name);
    return v ? v->Copy() : nullptr;
}

// The flag is ignored; the whole dictionary is copied.
CefRefPtr<CefDictionaryValue> RequestContextImpl::GetAllPreferences(bool)
{
    return shared_->preferences->Copy(false);
}

// True only on the UI thread and only for names that DefaultPreferences knows.
bool RequestContextImpl::CanSetPreference(const CefString& name)
{
    return CefCurrentlyOn(TID_UI) && shared_->preferences->HasKey(name);
}

bool RequestContextImpl::SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error)
{
    if (!CefCurrentlyOn(TID_UI)) {
        error = "Called on incorrect thread";
        return false;
    }
    std::string n = name.ToString();
    if (!shared_->preferences->HasKey(name)) {
        error = "Trying to modify an unregistered preference: " + n;
        return false;
    }
    // Null resets to the default. The name stays in preferences_set, so a later engine context
    // replays the default.
    if (!value || value->GetType() == VTYPE_NULL) {
        // Back to the default.
        CefRefPtr<CefValue> def = DefaultPreferences()->GetValue(name);
        shared_->preferences->SetValue(name, def->Copy());
        ApplyPreference(shared_, n, def);
        return true;
    }
    // The new value must match the stored type, for example a bool for
    // "browser.enable_spellchecking".
    if (value->GetType() != shared_->preferences->GetType(name)) {
        error = "Wrong type for preference: " + n;
        return false;
    }
    shared_->preferences->SetValue(name, value->Copy());
    // Recorded so that MakeEngineContext applies the value to an engine context made later.
    shared_->preferences_set.insert(n);
    ApplyPreference(shared_, n, value);
    return true;
}

// Static, so it works from the Shared record alone. It does nothing without an engine context, and
// names other than these four, such as "webkit.webprefs.javascript_enabled", are only stored.
void RequestContextImpl::ApplyPreference(Shared* shared, const std::string& name, CefRefPtr<CefValue> value)
{
    CEF_REQUIRE_UI_THREAD();
    if (!shared->context)
        return;
    if (name == "browser.enable_spellchecking") {
        webkit_web_context_set_spell_checking_enabled(shared->context, value->GetBool());
    } else if (name == "spellcheck.dictionaries") {
        CefRefPtr<CefListValue> l = value->GetList();
        std::vector<std::string> langs;
        for (size_t i = 0; l && i < l->GetSize(); ++i) {
            std::string s = l->GetString(i).ToString();
            // The engine wants underscores: "en-US" becomes "en_US".
            for (char& c : s) {
                if (c == '-')
                    c = '_';
            }
            langs.push_back(s);
        }
        std::vector<const char*> ptrs;
        for (auto& s : langs)
            ptrs.push_back(s.c_str());
        // The array is null-terminated, and its pointers stay valid because langs outlives the
        // call.
        ptrs.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(shared->context, ptrs.data());
    } else if (name == "intl.accept_languages") {
        // "en-US,en" becomes {"en-US", "en"}; the parts are not trimmed.
        gchar** parts = g_strsplit(value->GetString().ToString().c_str(), ",", -1);
        webkit_web_context_set_preferred_languages(shared->context, parts);
        g_strfreev(parts);
    } else if (name == "proxy") {
        CefRefPtr<CefDictionaryValue> d = value->GetDictionary();
        // A value that is not a dictionary falls back to system mode with no server.
        std::string mode = d ? d->GetString("mode").ToString() : "system";
        std::string server = d ? d->GetString("server").ToString() : "";
        std::string bypass = d ? d->GetString("bypass_list").ToString() : "";
        ApplyProxy(shared->context, mode, server, bypass);
    }
}

void RequestContextImpl::ApplyProxy(WebKitWebContext* context, const std::string& mode, const std::string& server,
                                    const std::string& bypass)
{
    CEF_REQUIRE_UI_THREAD();
    WebKitWebsiteDataManager* dm = webkit_web_context_get_website_data_manager(context);
    if (!dm)
        return;
    if (mode == "direct") {
        webkit_website_data_manager_set_network_proxy_settings(dm, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        return;
    }
    // Any unknown mode, or "fixed_servers" without a server, leaves the engine's default (system)
    // proxy.
    if (mode != "fixed_servers" || server.empty()) {
        webkit_website_data_manager_set_network_proxy_settings(dm, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
        return;
    }
    // "host:port" means an HTTP proxy, as in CEF.
    std::string uri = server.find("://") == std::string::npos ? "http://" + server : server;
    std::vector<std::string> hosts;
    // Splits on ';' or ',', trims each entry and drops empty ones: "a; b,,c" gives a, b and c.
    gchar** parts = g_strsplit_set(bypass.c_str(), ";,", -1);
    for (int i = 0; parts && parts[i]; ++i) {
        gchar* h = g_strstrip(parts[i]);
        if (*h)
            hosts.push_back(h);
    }
    g_strfreev(parts);
    std::vector<const char*> ptrs;
    for (auto& h : hosts)
        ptrs.push_back(h.c_str());
    ptrs.push_back(nullptr);
    WebKitNetworkProxySettings* ps =
        webkit_network_proxy_settings_new(uri.c_str(), hosts.empty() ? nullptr : ptrs.data());
    webkit_website_data_manager_set_network_proxy_settings(dm, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, ps);
    webkit_network_proxy_settings_free(ps);
}

// Nothing is cleared; only the callback is posted to the UI thread.
void RequestContextImpl::ClearCertificateExceptions(CefRefPtr<CefCompletionCallback> callback)
{
    if (callback)
        PostFunction(TID_UI, [callback] { callback->OnComplete(); });
}

// No connection is closed; only the callback is posted to the UI thread.
void RequestContextImpl::CloseAllConnections(CefRefPtr<CefCompletionCallback> callback)
{
    if (callback)
        PostFunction(TID_UI, [callback] { callback->OnComplete(); });
}

void RequestContextImpl::ResolveHost(const CefString& origin, CefRefPtr<CefResolveCallback> callback)
{
    if (!callback)
        return;
    // When the origin does not parse as a URI with a host, the whole string is looked up as a host
    // name.
    GUri* uri = g_uri_parse(origin.ToString().c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : origin.ToString();
    if (uri)
        g_uri_unref(uri);
    // The heap copy keeps the callback referenced until the lookup completes; the completion
    // deletes it.
    auto* cb = new CefRefPtr<CefResolveCallback>(callback);
    g_resolver_lookup_by_name_async(
        g_resolver_get_default(), host.c_str(), nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* cbp = static_cast<CefRefPtr<CefResolveCallback>*>(data);
            GList* addrs = g_resolver_lookup_by_name_finish(G_RESOLVER(src), res, nullptr);
            std::vector<CefString> ips;
            for (GList* l = addrs; l; l = l->next) {
                gchar* s = g_inet_address_to_string(G_INET_ADDRESS(l->data));
                ips.push_back(s);
                g_free(s);
            }
            g_resolver_free_addresses(addrs);
            (*cbp)->OnResolveCompleted(ips.empty() ? ERR_NAME_NOT_RESOLVED : ERR_NONE, ips);
            delete cbp;
        },
        cb);
}

}  // namespace cefengine

// Null before CreateGlobal and after DestroyAllContexts.
CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext()
{
    return cefengine::RequestContextImpl::Global().get();
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler)
{
    // No context can be made before the runtime is initialized.
    if (!cefengine::GetRuntime().initialized)
        return nullptr;
    std::string path = CefString(&settings.cache_path).ToString();
    // One storage folder has one engine context: a second context on the same
    // folder shares it (two data managers on one folder would clash).
    if (!path.empty()) {
        // The first live context with the same cache path donates its Shared record, and the new
        // context keeps its own handler.
        for (cefengine::RequestContextImpl* ctx : cefengine::AllContexts()) {
            if (ctx->GetCachePath().ToString() == path)
                return new cefengine::RequestContextImpl(ctx, handler);
        }
    }
    // An empty path always gets a new ephemeral context of its own.
    return new cefengine::RequestContextImpl(path, settings.persist_session_cookies != 0, handler, false);
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler)
{
    if (!other)
        return nullptr;
    // The new context shares other's storage and engine context.
    return new cefengine::RequestContextImpl(static_cast<cefengine::RequestContextImpl*>(other.get()), handler);
}

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(CefRefPtr<CefCompletionCallback> callback)
{
    auto global = cefengine::RequestContextImpl::Global();
    if (!global)
        return nullptr;
    // Null while there is no global context.
    return global->GetDefaultCookieManager(callback);
}

bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory)
{
    std::string scheme = scheme_name.ToString();
    if (scheme.empty())
        return false;
    // Lowercased to match the per-context keys, for example "MyApp" becomes "myapp"; the domain is
    // passed as given.
    for (char& c : scheme)
        c = static_cast<char>(g_ascii_tolower(c));
    return cefengine::RequestContextImpl::RegisterGlobalSchemeFactory(scheme, domain_name.ToString(), factory);
}

bool CefClearSchemeHandlerFactories()
{
    // Always reports true; registered schemes stay with the engine.
    cefengine::RequestContextImpl::ClearGlobalSchemeFactories();
    return true;
}
