#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <set>
#include <string>

#include "include/cef_request_context.h"
#include "include/cef_request_context_handler.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_helpers.h"

namespace cefengine {

// A CefRequestContext is a WebKitWebContext with its own website data
// manager (storage, cache, cookies) under the cache path; an empty path gives
// an ephemeral (in-memory) context.
class RequestContextImpl : public CefRequestContext {
public:
    static void CreateGlobal(const std::string& cache_path, bool persist_cookies);
    static CefRefPtr<RequestContextImpl> Global();
    // Drops every context's engine objects (CefShutdown).
    static void DestroyAllContexts();
    // Registers the factory with every context (existing and later ones).
    static bool RegisterGlobalSchemeFactory(const std::string& scheme, const std::string& domain,
                                            CefRefPtr<CefSchemeHandlerFactory> factory);
    static void ClearGlobalSchemeFactories();

    RequestContextImpl(const std::string& cache_path, bool persist_cookies, CefRefPtr<CefRequestContextHandler> handler,
                       bool global);
    // Shares the engine context of |other|, without a reference to |other|:
    // one whose last reference has gone waits for its deletion on the UI
    // thread and must not be taken up again.
    RequestContextImpl(const RequestContextImpl* other, CefRefPtr<CefRequestContextHandler> handler);
    ~RequestContextImpl() override;

    // The engine context; the global one, and one dropped at a shutdown, is
    // made on first use while the engine runs (UI thread).
    WebKitWebContext* web_context();

    bool IsSame(CefRefPtr<CefRequestContext> other) override;
    bool IsSharingWith(CefRefPtr<CefRequestContext> other) override;
    bool IsGlobal() override { return global_; }
    CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
    CefString GetCachePath() override { return shared_->cache_path; }
    CefRefPtr<CefCookieManager> GetDefaultCookieManager(CefRefPtr<CefCompletionCallback> callback) override;
    bool RegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                      CefRefPtr<CefSchemeHandlerFactory> factory) override;
    bool ClearSchemeHandlerFactories() override;
    void PurgePluginListCache(bool reload_pages) override {}
    bool HasPreference(const CefString& name) override;
    CefRefPtr<CefValue> GetPreference(const CefString& name) override;
    CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults) override;
    bool CanSetPreference(const CefString& name) override;
    bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override;
    void ClearCertificateExceptions(CefRefPtr<CefCompletionCallback> callback) override;
    void CloseAllConnections(CefRefPtr<CefCompletionCallback> callback) override;
    void ResolveHost(const CefString& origin, CefRefPtr<CefResolveCallback> callback) override;

    // The factory for |scheme| (context's own first, then the global ones).
    CefRefPtr<CefSchemeHandlerFactory> FindSchemeFactory(const std::string& scheme, const std::string& host);

private:
    // Engine objects shared by contexts created from one another.
    struct Shared {
        WebKitWebContext* context = nullptr;
        std::string cache_path;
        CefRefPtr<CefDictionaryValue> preferences;
        std::map<std::string, CefRefPtr<CefSchemeHandlerFactory>> scheme_factories;
        std::map<std::string, bool> schemes_registered;
        std::set<std::string> preferences_set;  // names set away from the default
        int refs = 0;
    };
    void MakeEngineContext();
    // Lets the engine context go (its prepared view with it).
    void DropEngineContext();
    void EnsureSchemeRegistered(const std::string& scheme);
    // Proxy of |context|: mode "direct", "fixed_servers" (with |server|) or
    // anything else for the system's settings.
    static void ApplyProxy(WebKitWebContext* context, const std::string& mode, const std::string& server,
                           const std::string& bypass);
    static void ApplyPreference(Shared* shared, const std::string& name, CefRefPtr<CefValue> value);

    Shared* shared_;
    CefRefPtr<CefRequestContextHandler> handler_;
    bool global_;
    // Holds the engine context: destroyed on the UI thread only.
    IMPLEMENT_REFCOUNTING_DELETE_ON_UIT(RequestContextImpl);
};

}  // namespace cefengine
