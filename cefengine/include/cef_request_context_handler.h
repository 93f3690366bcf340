#pragma once

#include "include/cef_base.h"
#include "include/cef_cookie.h"
#include "include/cef_request_context.h"

class CefRequestContextHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> /*request_context*/) {}
    virtual CefRefPtr<CefCookieManager> GetCookieManager() { return nullptr; }
};
