/*
 * Callbacks that a client overrides to watch and steer navigation and resource loading, together
 * with the callback objects it answers later. Every method has a default body; most defaults let
 * the request go on unchanged, but OnCertificateError's false ends the request. A method that
 * takes a CefRequestCallback, CefAuthCallback or certificate callback and returns true hands the
 * decision to the client, which must then answer that callback, either at once or later.
 */
#pragma once

#include <vector>

#include "include/cef_auth_callback.h"
#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_callback.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"
#include "include/cef_response.h"
#include "include/cef_response_filter.h"
#include "include/cef_ssl_info.h"
#include "include/cef_x509_certificate.h"

// Answers a request that waits for a decision (allow or not).
class CefRequestCallback : public virtual CefBaseRefCounted {
public:
    // |allow| true lets the waiting request or quota grant go ahead; false refuses it.
    virtual void Continue(bool allow) = 0;
    virtual void Cancel() = 0;
};

// Answers OnSelectClientCertificate once the client has picked a certificate.
class CefSelectClientCertificateCallback : public virtual CefBaseRefCounted {
public:
    // |cert| is meant to be one of the certificates offered in the list.
    virtual void Select(CefRefPtr<CefX509Certificate> cert) = 0;
};

// Navigation and network callbacks. Threads as noted.
class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    // Returned by OnBeforeResourceLoad.
    typedef cef_return_value_t ReturnValue;
    // Passed to OnRenderProcessTerminated to say how the renderer ended.
    typedef cef_termination_status_t TerminationStatus;
    typedef cef_urlrequest_status_t URLRequestStatus;
    // The candidate certificates handed to OnSelectClientCertificate.
    typedef std::vector<CefRefPtr<CefX509Certificate>> X509CertificateList;

    // UI thread. Return true to cancel the navigation.
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                                bool is_redirect)
    {
        // With the default false, every navigation proceeds, redirects included.
        return false;
    }
    // UI thread. Return true to cancel the navigation to a new tab or window.
    virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                                  cef_window_open_disposition_t target_disposition, bool user_gesture)
    {
        // With the default false, the new tab or window is allowed to open.
        return false;
    }
    // IO thread.
    virtual ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefRequest> request, CefRefPtr<CefRequestCallback> callback)
    {
        // The default leaves |request| unchanged and never uses |callback|.
        return RV_CONTINUE;
    }
    // IO thread.
    virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                             CefRefPtr<CefRequest> request)
    {
        // An empty pointer means no custom resource handler serves this request.
        return nullptr;
    }
    // IO thread.
    virtual void OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response, CefString& new_url)
    {}
    // IO thread. Return true to restart the request (after changing it).
    virtual bool OnResourceResponse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response)
    {
        // With the default false, the response is kept as it is and the request is not restarted.
        return false;
    }
    // IO thread.
    virtual CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> browser,
                                                                   CefRefPtr<CefFrame> frame,
                                                                   CefRefPtr<CefRequest> request,
                                                                   CefRefPtr<CefResponse> response)
    {
        // An empty pointer means no response filter is applied to the body.
        return nullptr;
    }
    // IO thread.
    virtual void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                        URLRequestStatus status, int64 received_content_length)
    {}
    // IO thread. Return true and answer |callback| to supply credentials.
    virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, bool isProxy,
                                    const CefString& host, int port, const CefString& realm, const CefString& scheme,
                                    CefRefPtr<CefAuthCallback> callback)
    {
        // With the default false, no credentials are supplied and |callback| is never called.
        return false;
    }
    // IO thread.
    virtual bool CanGetCookies(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request)
    {
        // With the default true, cookies may be read for |request|.
        return true;
    }
    // Receives the cookie about to be stored; the default true accepts every cookie.
    virtual bool CanSetCookie(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                              const CefCookie& cookie)
    {
        return true;
    }
    // IO thread. Return true and answer |callback| to decide.
    virtual bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& origin_url, int64 new_size,
                                CefRefPtr<CefRequestCallback> callback)
    {
        // With the default false, the handler makes no decision and |callback| goes unused.
        return false;
    }
    // UI thread.
    virtual void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url, bool& allow_os_execution) {}
    // UI thread. Return true and answer |callback| (allow or not); false
    // cancels the request.
    virtual bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t cert_error,
                                    const CefString& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                                    CefRefPtr<CefRequestCallback> callback)
    {
        // Because of this default, a certificate error ends the request unless the method is
        // overridden.
        return false;
    }
    // Return true and call |callback| with one of |certificates| to choose; the default false
    // makes no choice and leaves |callback| unused.
    virtual bool OnSelectClientCertificate(CefRefPtr<CefBrowser> browser, bool isProxy, const CefString& host, int port,
                                           const X509CertificateList& certificates,
                                           CefRefPtr<CefSelectClientCertificateCallback> callback)
    {
        return false;
    }
    // The default body ignores plugin crashes.
    virtual void OnPluginCrashed(CefRefPtr<CefBrowser> browser, const CefString& plugin_path) {}
    // The default body does nothing when the render view becomes ready.
    virtual void OnRenderViewReady(CefRefPtr<CefBrowser> browser) {}
    // UI thread.
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) {}
};
