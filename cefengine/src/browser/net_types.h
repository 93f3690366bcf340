/*
 * Declares the builders that turn WebKit requests and responses, or plain request parts, into CEF
 * objects that are frozen against change when |read_only| is set.
 */
#pragma once

#include <webkit2/webkit2.h>

#include "include/cef_request.h"
#include "include/cef_response.h"

namespace cefengine {

// A request built from an engine request; read-only when |read_only|.
CefRefPtr<CefRequest> MakeRequest(const std::string& url, const std::string& method,
                                  const CefRequest::HeaderMap& headers, cef_resource_type_t type,
                                  cef_transition_type_t transition, bool read_only);
CefRefPtr<CefRequest> MakeRequestFromWebKit(WebKitURIRequest* request, cef_resource_type_t type,
                                            cef_transition_type_t transition, bool read_only);
// A null response gives status 0 and empty fields.
CefRefPtr<CefResponse> MakeResponseFromWebKit(WebKitURIResponse* response, bool read_only);

}  // namespace cefengine
