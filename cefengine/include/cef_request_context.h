#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_callback.h"
#include "include/cef_cookie.h"
#include "include/cef_values.h"

class CefRequestContextHandler;
class CefSchemeHandlerFactory;

class CefResolveCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnResolveCompleted(cef_errorcode_t result, const std::vector<CefString>& resolved_ips) = 0;
};

// Storage, cookies and preferences shared by the browsers created with it.
// The global context uses CefSettings::cache_path; CreateContext with a
// cache_path gets its own storage under that folder.
class CefRequestContext : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefRequestContext> GetGlobalContext();
    static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                      CefRefPtr<CefRequestContextHandler> handler);
    // Shares storage with |other|.
    static CefRefPtr<CefRequestContext> CreateContext(CefRefPtr<CefRequestContext> other,
                                                      CefRefPtr<CefRequestContextHandler> handler);

    virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
    virtual bool IsSharingWith(CefRefPtr<CefRequestContext> other) = 0;
    virtual bool IsGlobal() = 0;
    virtual CefRefPtr<CefRequestContextHandler> GetHandler() = 0;
    virtual CefString GetCachePath() = 0;
    virtual CefRefPtr<CefCookieManager> GetDefaultCookieManager(CefRefPtr<CefCompletionCallback> callback) = 0;
    virtual bool RegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                              CefRefPtr<CefSchemeHandlerFactory> factory) = 0;
    virtual bool ClearSchemeHandlerFactories() = 0;
    virtual void PurgePluginListCache(bool reload_pages) = 0;
    virtual bool HasPreference(const CefString& name) = 0;
    virtual CefRefPtr<CefValue> GetPreference(const CefString& name) = 0;
    virtual CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults) = 0;
    virtual bool CanSetPreference(const CefString& name) = 0;
    // UI thread. Known names take effect in the engine (see the layer's
    // README); others are stored. False with |error| set on bad input.
    virtual bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) = 0;
    virtual void ClearCertificateExceptions(CefRefPtr<CefCompletionCallback> callback) = 0;
    virtual void CloseAllConnections(CefRefPtr<CefCompletionCallback> callback) = 0;
    virtual void ResolveHost(const CefString& origin, CefRefPtr<CefResolveCallback> callback) = 0;
};

// Callers need the handler's definition to pass one (or none).
#include "include/cef_request_context_handler.h"
