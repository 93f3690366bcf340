/*
 * Translates load and certificate failures reported by WebKitGTK, GLib and libsoup into CEF's
 * network error codes and certificate status bits, and turns error codes into their names.
 * MapLoadError checks the GError's domain first and then its code. RefusedPortError looks for a
 * web URL on a blocked port. The two TLS functions read the same certificate flags in different
 * ways: MapTlsErrors picks one code in a fixed order, while CertStatusFromTlsErrors keeps a bit
 * for each flag. The functions keep no state, and input they do not recognise falls back to a
 * generic code.
 */
#include "src/browser/error_codes.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace cefengine {

// A null error gives ERR_FAILED, and so does any domain or code not listed below. Each tested
// domain returns from its own block, so at most one block decides. For example, G_IO_ERROR with
// G_IO_ERROR_TIMED_OUT gives ERR_TIMED_OUT, while G_IO_ERROR with an unlisted code gives
// ERR_FAILED.
cef_errorcode_t MapLoadError(const GError* error)
{
    if (!error)
        return ERR_FAILED;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return ERR_ABORTED;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return ERR_FILE_NOT_FOUND;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return ERR_UNKNOWN_URL_SCHEME;
            case WEBKIT_NETWORK_ERROR_TRANSPORT: return ERR_CONNECTION_FAILED;
            default: return ERR_FAILED;
        }
    }
    // Policy errors that are not listed count as the client blocking the load, not as a generic
    // failure.
    if (error->domain == WEBKIT_POLICY_ERROR) {
        switch (error->code) {
            case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE: return ERR_ABORTED;
            case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT: return ERR_UNSAFE_PORT;
            case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI: return ERR_DISALLOWED_URL_SCHEME;
            default: return ERR_BLOCKED_BY_CLIENT;
        }
    }
    // Every resolver error, and every TLS error below, maps to a single code whatever its GError
    // code is.
    if (error->domain == G_RESOLVER_ERROR)
        return ERR_NAME_NOT_RESOLVED;
    if (error->domain == G_TLS_ERROR)
        return ERR_SSL_PROTOCOL_ERROR;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED: return ERR_CONNECTION_REFUSED;
            case G_IO_ERROR_TIMED_OUT: return ERR_TIMED_OUT;
            case G_IO_ERROR_HOST_UNREACHABLE: return ERR_ADDRESS_UNREACHABLE;
            case G_IO_ERROR_NETWORK_UNREACHABLE: return ERR_INTERNET_DISCONNECTED;
            case G_IO_ERROR_CANCELLED: return ERR_ABORTED;
            case G_IO_ERROR_NOT_FOUND: return ERR_FILE_NOT_FOUND;
            case G_IO_ERROR_PERMISSION_DENIED: return ERR_ACCESS_DENIED;
            case G_IO_ERROR_CONNECTION_CLOSED: return ERR_CONNECTION_CLOSED;
            // Both proxy failures share one CEF code, and both proxy authentication errors below
            // share another.
            case G_IO_ERROR_PROXY_FAILED:
            case G_IO_ERROR_PROXY_NOT_ALLOWED: return ERR_PROXY_CONNECTION_FAILED;
            case G_IO_ERROR_PROXY_AUTH_FAILED:
            case G_IO_ERROR_PROXY_NEED_AUTH: return ERR_PROXY_AUTH_UNSUPPORTED;
            default: return ERR_FAILED;
        }
    }
    if (error->domain == SOUP_SESSION_ERROR) {
        switch (error->code) {
            case SOUP_SESSION_ERROR_PARSING:
            case SOUP_SESSION_ERROR_ENCODING: return ERR_INVALID_RESPONSE;
            case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
            case SOUP_SESSION_ERROR_TOO_MANY_RESTARTS: return ERR_TOO_MANY_REDIRECTS;
            case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION:
            case SOUP_SESSION_ERROR_REDIRECT_BAD_URI: return ERR_INVALID_RESPONSE;
            // A message already in the queue has no CEF counterpart, so it joins the default and
            // gives ERR_FAILED.
            case SOUP_SESSION_ERROR_MESSAGE_ALREADY_IN_QUEUE:
            default: return ERR_FAILED;
        }
    }
    return ERR_FAILED;
}

cef_errorcode_t RefusedPortError(const char* uri)
{
    // The fetch standard's bad ports, which the engine blocks.
    static const int kBadPorts[] = {1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
                                    42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,
                                    111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,
                                    465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,
                                    587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 4190,
                                    5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
    if (!uri)
        return ERR_NONE;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_PARSE_RELAXED, nullptr);
    if (!parsed)
        return ERR_NONE;
    const char* scheme = g_uri_get_scheme(parsed);
    // GLib reports -1 when the URI names no port, and the port <= 0 test below treats that as not
    // blocked.
    const int port = g_uri_get_port(parsed);
    const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0 ||
                                g_ascii_strcasecmp(scheme, "ws") == 0 || g_ascii_strcasecmp(scheme, "wss") == 0);
    // The scheme string belongs to the parsed URI, so it is compared before the reference is
    // dropped.
    g_uri_unref(parsed);
    if (!web || port <= 0)
        return ERR_NONE;
    // A linear scan in which the first equal entry decides.
    for (int bad : kBadPorts)
        if (port == bad)
            return ERR_UNSAFE_PORT;
    return ERR_NONE;
}

// Only one code is reported even when several flags are set. The first matching test wins, in the
// order: revoked, wrong identity, date, unknown authority, insecure. EXPIRED together with
// UNKNOWN_CA gives ERR_CERT_DATE_INVALID. No flags at all, or only a flag not tested here such as
// GENERIC_ERROR, gives ERR_CERT_INVALID.
cef_errorcode_t MapTlsErrors(GTlsCertificateFlags e)
{
    if (e & G_TLS_CERTIFICATE_REVOKED)
        return ERR_CERT_REVOKED;
    if (e & G_TLS_CERTIFICATE_BAD_IDENTITY)
        return ERR_CERT_COMMON_NAME_INVALID;
    if (e & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED))
        return ERR_CERT_DATE_INVALID;
    if (e & G_TLS_CERTIFICATE_UNKNOWN_CA)
        return ERR_CERT_AUTHORITY_INVALID;
    if (e & G_TLS_CERTIFICATE_INSECURE)
        return ERR_CERT_WEAK_SIGNATURE_ALGORITHM;
    return ERR_CERT_INVALID;
}

// Unlike MapTlsErrors, each matching flag adds its own bit. EXPIRED plus UNKNOWN_CA gives
// CERT_STATUS_DATE_INVALID | CERT_STATUS_AUTHORITY_INVALID, and no flags gives 0. The bits are
// gathered in an int because OR-ing enum values yields an int, which is cast back once at the end.
cef_cert_status_t CertStatusFromTlsErrors(GTlsCertificateFlags e)
{
    int s = 0;
    if (e & G_TLS_CERTIFICATE_BAD_IDENTITY)
        s |= CERT_STATUS_COMMON_NAME_INVALID;
    if (e & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED))
        s |= CERT_STATUS_DATE_INVALID;
    if (e & G_TLS_CERTIFICATE_UNKNOWN_CA)
        s |= CERT_STATUS_AUTHORITY_INVALID;
    if (e & G_TLS_CERTIFICATE_REVOKED)
        s |= CERT_STATUS_REVOKED;
    if (e & G_TLS_CERTIFICATE_INSECURE)
        s |= CERT_STATUS_WEAK_SIGNATURE_ALGORITHM;
    if (e & G_TLS_CERTIFICATE_GENERIC_ERROR)
        s |= CERT_STATUS_INVALID;
    return static_cast<cef_cert_status_t>(s);
}

// Each N(x) expands to a case that returns the enumerator's own spelling, so a listed name always
// matches its enum. A code that is not listed falls out of the switch and is named "ERR_FAILED",
// the same name ERR_FAILED itself gets.
std::string ErrorCodeName(cef_errorcode_t code)
{
    switch (code) {
        // clang-format off
#define N(x) \
  case x:    \
    return #x;
    N(ERR_NONE) N(ERR_FAILED) N(ERR_ABORTED) N(ERR_INVALID_ARGUMENT) N(ERR_INVALID_HANDLE)
    N(ERR_FILE_NOT_FOUND) N(ERR_TIMED_OUT) N(ERR_FILE_TOO_BIG) N(ERR_UNEXPECTED)
    N(ERR_ACCESS_DENIED) N(ERR_NOT_IMPLEMENTED) N(ERR_INSUFFICIENT_RESOURCES)
    N(ERR_OUT_OF_MEMORY) N(ERR_BLOCKED_BY_CLIENT) N(ERR_BLOCKED_BY_RESPONSE)
    N(ERR_CONNECTION_CLOSED) N(ERR_CONNECTION_RESET) N(ERR_CONNECTION_REFUSED)
    N(ERR_CONNECTION_ABORTED) N(ERR_CONNECTION_FAILED) N(ERR_NAME_NOT_RESOLVED)
    N(ERR_INTERNET_DISCONNECTED) N(ERR_SSL_PROTOCOL_ERROR) N(ERR_ADDRESS_INVALID)
    N(ERR_ADDRESS_UNREACHABLE) N(ERR_SSL_CLIENT_AUTH_CERT_NEEDED)
    N(ERR_TUNNEL_CONNECTION_FAILED) N(ERR_NO_SSL_VERSIONS_ENABLED)
    N(ERR_SSL_VERSION_OR_CIPHER_MISMATCH) N(ERR_SSL_RENEGOTIATION_REQUESTED)
    N(ERR_PROXY_AUTH_UNSUPPORTED) N(ERR_CONNECTION_TIMED_OUT) N(ERR_PROXY_CONNECTION_FAILED)
    N(ERR_CERT_COMMON_NAME_INVALID) N(ERR_CERT_DATE_INVALID) N(ERR_CERT_AUTHORITY_INVALID)
    N(ERR_CERT_CONTAINS_ERRORS) N(ERR_CERT_NO_REVOCATION_MECHANISM)
    N(ERR_CERT_UNABLE_TO_CHECK_REVOCATION) N(ERR_CERT_REVOKED) N(ERR_CERT_INVALID)
    N(ERR_CERT_WEAK_SIGNATURE_ALGORITHM) N(ERR_CERT_NON_UNIQUE_NAME) N(ERR_CERT_WEAK_KEY)
    N(ERR_CERT_NAME_CONSTRAINT_VIOLATION) N(ERR_CERT_VALIDITY_TOO_LONG) N(ERR_INVALID_URL)
    N(ERR_DISALLOWED_URL_SCHEME) N(ERR_UNKNOWN_URL_SCHEME) N(ERR_TOO_MANY_REDIRECTS)
    N(ERR_UNSAFE_REDIRECT) N(ERR_UNSAFE_PORT) N(ERR_INVALID_RESPONSE)
    N(ERR_INVALID_CHUNKED_ENCODING) N(ERR_METHOD_NOT_SUPPORTED) N(ERR_UNEXPECTED_PROXY_AUTH)
    N(ERR_EMPTY_RESPONSE) N(ERR_RESPONSE_HEADERS_TOO_BIG) N(ERR_CACHE_MISS)
    N(ERR_INSECURE_RESPONSE)
#undef N
        // clang-format on
    }
    return "ERR_FAILED";
}

}  // namespace cefengine
