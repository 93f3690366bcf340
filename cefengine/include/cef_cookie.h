/*
 * Declares the reference-counted cookie store interface, plus the visitor and callback interfaces
 * its calls report through. The forward declarations let the manager name them before they are
 * defined. Visitors and callbacks are passed as CefRefPtr, so each stays alive while the manager
 * holds a reference to it.
 */
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_callback.h"

class CefCookieVisitor;
class CefSetCookieCallback;
class CefDeleteCookiesCallback;

class CefCookieManager : public virtual CefBaseRefCounted {
public:
    // The cookie manager of the global request context. |callback| (may be
    // empty) runs on the UI thread once the manager is ready.
    static CefRefPtr<CefCookieManager> GetGlobalManager(CefRefPtr<CefCompletionCallback> callback);

    // Schemes whose cookies are kept besides "http" and "https".
    virtual void SetSupportedSchemes(const std::vector<CefString>& schemes,
                                     CefRefPtr<CefCompletionCallback> callback) = 0;
    virtual bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) = 0;
    virtual bool VisitUrlCookies(const CefString& url, bool includeHttpOnly, CefRefPtr<CefCookieVisitor> visitor) = 0;
    virtual bool SetCookie(const CefString& url, const CefCookie& cookie, CefRefPtr<CefSetCookieCallback> callback) = 0;
    virtual bool DeleteCookies(const CefString& url, const CefString& cookie_name,
                               CefRefPtr<CefDeleteCookiesCallback> callback) = 0;
    virtual bool SetStoragePath(const CefString& path, bool persist_session_cookies,
                                CefRefPtr<CefCompletionCallback> callback) = 0;
    virtual bool FlushStore(CefRefPtr<CefCompletionCallback> callback) = 0;
};

class CefCookieVisitor : public virtual CefBaseRefCounted {
public:
    // Called once per cookie with its position, |count| of |total|. The visitor sets the
    // out-parameter |deleteCookie| for the current cookie, and the bool return tells the walk
    // whether to go on.
    virtual bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) = 0;
};

class CefSetCookieCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete(bool success) = 0;
};

class CefDeleteCookiesCallback : public virtual CefBaseRefCounted {
public:
    // Reports a number of deleted cookies rather than a success flag.
    virtual void OnComplete(int num_deleted) = 0;
};
