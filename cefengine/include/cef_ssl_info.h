/*
 * Certificate status flags and X.509 certificate given to OnCertificateError.
 */
#pragma once

#include "include/cef_base.h"
#include "include/cef_x509_certificate.h"

class CefSSLInfo : public virtual CefBaseRefCounted {
public:
    virtual cef_cert_status_t GetCertStatus() = 0;
    virtual CefRefPtr<CefX509Certificate> GetX509Certificate() = 0;
};
