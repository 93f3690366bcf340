/*
 * Declares read-only interfaces for an X.509 certificate and the names inside it.
 * CefX509Certificate hands out the subject and issuer as CefX509CertPrincipal objects, raw fields
 * and encodings as CefBinaryValue, and the validity bounds as CefTime. Multi-valued name parts and
 * the issuer chain are returned by filling a vector the caller supplies.
 */
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_values.h"

class CefX509CertPrincipal : public virtual CefBaseRefCounted {
public:
    virtual CefString GetDisplayName() = 0;
    virtual CefString GetCommonName() = 0;
    virtual CefString GetLocalityName() = 0;
    virtual CefString GetStateOrProvinceName() = 0;
    virtual CefString GetCountryName() = 0;
    virtual void GetStreetAddresses(std::vector<CefString>& addresses) = 0;
    virtual void GetOrganizationNames(std::vector<CefString>& names) = 0;
    virtual void GetOrganizationUnitNames(std::vector<CefString>& names) = 0;
    virtual void GetDomainComponents(std::vector<CefString>& components) = 0;
};

class CefX509Certificate : public virtual CefBaseRefCounted {
public:
    /* Each chain entry is a separate binary value; GetIssuerChainSize gives the count without
       needing a vector. */
    typedef std::vector<CefRefPtr<CefBinaryValue>> IssuerChainBinaryList;

    virtual CefRefPtr<CefX509CertPrincipal> GetSubject() = 0;
    virtual CefRefPtr<CefX509CertPrincipal> GetIssuer() = 0;
    virtual CefRefPtr<CefBinaryValue> GetSerialNumber() = 0;
    virtual CefTime GetValidStart() = 0;
    virtual CefTime GetValidExpiry() = 0;
    virtual CefRefPtr<CefBinaryValue> GetDEREncoded() = 0;
    virtual CefRefPtr<CefBinaryValue> GetPEMEncoded() = 0;
    virtual size_t GetIssuerChainSize() = 0;
    virtual void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) = 0;
    virtual void GetPEMEncodedIssuerChain(IssuerChainBinaryList& chain) = 0;
};
