#pragma once

#include "include/cef_base.h"
#include "include/cef_callback.h"
#include "include/cef_cookie.h"
#include "include/cef_request.h"
#include "include/cef_response.h"

// Serves one request of a custom scheme (or from GetResourceHandler). Called
// on the IO thread.
class CefResourceHandler : public virtual CefBaseRefCounted {
public:
    // Return true and call callback->Continue() (now or later) when the
    // response headers are available; false cancels the request.
    virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) = 0;
    // Fill |response|; |response_length| -1 when unknown. |redirectUrl| set to
    // redirect.
    virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                                    CefString& redirectUrl) = 0;
    // Copy up to |bytes_to_read| bytes; return false at the end. To answer
    // later set |bytes_read| to 0, return true and call callback->Continue().
    virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback) = 0;
    virtual bool CanGetCookie(const CefCookie& /*cookie*/) { return true; }
    virtual bool CanSetCookie(const CefCookie& /*cookie*/) { return true; }
    virtual void Cancel() = 0;
};
