#pragma once

#include <gio/gio.h>

#include <string>

#include "include/internal/cef_types.h"

namespace cefengine {

// CEF's network error code for an engine load error.
cef_errorcode_t MapLoadError(const GError* error);
// CEF's certificate error code for TLS verification flags (the most severe).
cef_errorcode_t MapTlsErrors(GTlsCertificateFlags errors);
cef_cert_status_t CertStatusFromTlsErrors(GTlsCertificateFlags errors);
// ERR_UNSAFE_PORT for an http(s) or ws(s) URL on a port that the engine never
// connects to (it ends such a load on a blank page without an error), else
// ERR_NONE.
cef_errorcode_t RefusedPortError(const char* uri);
// "ERR_NAME_NOT_RESOLVED" and the like.
std::string ErrorCodeName(cef_errorcode_t code);

}  // namespace cefengine
