#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"
#include "include/cef_response.h"

class CefSchemeHandlerFactory;

// Registers a factory for |scheme_name| (and |domain_name| for standard
// schemes; empty = any). Browser process, after CefInitialize.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();

// Given to CefApp::OnRegisterCustomSchemes.
class CefSchemeRegistrar : public CefBaseScoped {
public:
    virtual bool AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local,
                                 bool is_display_isolated, bool is_secure, bool is_cors_enabled,
                                 bool is_csp_bypassing) = 0;
};

// Makes the resource handler of a request for a registered scheme; called on
// the IO thread.
class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                 const CefString& scheme_name, CefRefPtr<CefRequest> request) = 0;
};
