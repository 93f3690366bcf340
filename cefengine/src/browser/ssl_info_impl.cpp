// A server's certificate and its errors as the client sees them.
#include <string>
#include <vector>

#include "include/cef_engine_layer.h"
#include "src/browser/error_codes.h"
#include "src/browser/ui_helpers.h"

namespace cefengine {
namespace {

// Built from a distinguished-name string. Only the display name and the CN, L, ST, C, O and OU
// fields are read from it. Street addresses and domain components always come back empty.
class PrincipalImpl : public CefX509CertPrincipal {
public:
    explicit PrincipalImpl(const std::string& dn) : dn_(dn) {}
    CefString GetDisplayName() override { return dn_; }
    CefString GetCommonName() override { return Field("CN"); }
    CefString GetLocalityName() override { return Field("L"); }
    CefString GetStateOrProvinceName() override { return Field("ST"); }
    CefString GetCountryName() override { return Field("C"); }
    void GetStreetAddresses(std::vector<CefString>&) override {}
    // Reports at most one organization: the first O= field in the name, and none when that field
    // is absent or empty.
    void GetOrganizationNames(std::vector<CefString>& n) override
    {
        std::string o = Field("O");
        if (!o.empty())
            n.push_back(o);
    }
    void GetOrganizationUnitNames(std::vector<CefString>& n) override
    {
        std::string o = Field("OU");
        if (!o.empty())
            n.push_back(o);
    }
    void GetDomainComponents(std::vector<CefString>&) override {}

private:
    // Reads "KEY=value" from a distinguished name such as "CN=a,O=b".
    std::string Field(const std::string& key)
    {
        // Splits on every comma and trims each part. The key must be followed by '=', so key "O"
        // does not match "OU=x". For "CN=a, O=b" with key "O", the part "O=b" gives "b". A missing
        // key gives an empty string.
        gchar** parts = g_strsplit(dn_.c_str(), ",", -1);
        std::string out;
        for (int i = 0; parts[i]; ++i) {
            std::string p = g_strstrip(parts[i]);
            if (p.compare(0, key.size() + 1, key + "=") == 0) {
                out = p.substr(key.size() + 1);
                break;
            }
        }
        g_strfreev(parts);
        return out;
    }
    std::string dn_;
    IMPLEMENT_REFCOUNTING(PrincipalImpl);
};

class CertificateImpl : public CefX509Certificate {
public:
    // Holds its own reference on the GTlsCertificate, released in the destructor.
    explicit CertificateImpl(GTlsCertificate* cert) : cert_(G_TLS_CERTIFICATE(g_object_ref(cert))) {}
    ~CertificateImpl() override { g_object_unref(cert_); }
    CefRefPtr<CefX509CertPrincipal> GetSubject() override
    {
        gchar* s = g_tls_certificate_get_subject_name(cert_);
        CefRefPtr<CefX509CertPrincipal> p = new PrincipalImpl(s ? s : "");
        g_free(s);
        return p;
    }
    CefRefPtr<CefX509CertPrincipal> GetIssuer() override
    {
        gchar* s = g_tls_certificate_get_issuer_name(cert_);
        CefRefPtr<CefX509CertPrincipal> p = new PrincipalImpl(s ? s : "");
        g_free(s);
        return p;
    }
    // Always an empty binary value.
    CefRefPtr<CefBinaryValue> GetSerialNumber() override { return CefBinaryValue::Create("", 0); }
    CefTime GetValidStart() override { return TimeOf(g_tls_certificate_get_not_valid_before(cert_)); }
    CefTime GetValidExpiry() override { return TimeOf(g_tls_certificate_get_not_valid_after(cert_)); }
    CefRefPtr<CefBinaryValue> GetDEREncoded() override
    {
        GByteArray* der = nullptr;
        // The caller owns what g_object_get returns, so the array is unreffed here and the PEM
        // string is freed below. Either may be absent, which gives an empty value.
        g_object_get(cert_, "certificate", &der, nullptr);
        CefRefPtr<CefBinaryValue> v = der ? CefBinaryValue::Create(der->data, der->len) : CefBinaryValue::Create("", 0);
        if (der)
            g_byte_array_unref(der);
        return v;
    }
    CefRefPtr<CefBinaryValue> GetPEMEncoded() override
    {
        gchar* pem = nullptr;
        g_object_get(cert_, "certificate-pem", &pem, nullptr);
        CefRefPtr<CefBinaryValue> v = CefBinaryValue::Create(pem ? pem : "", pem ? strlen(pem) : 0);
        g_free(pem);
        return v;
    }
    size_t GetIssuerChainSize() override
    {
        // Counts only the issuers above this certificate, following g_tls_certificate_get_issuer
        // until it returns null. For leaf → intermediate → root the result is 2.
        size_t n = 0;
        for (GTlsCertificate* c = g_tls_certificate_get_issuer(cert_); c; c = g_tls_certificate_get_issuer(c))
            ++n;
        return n;
    }
    void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) override
    {
        for (GTlsCertificate* c = g_tls_certificate_get_issuer(cert_); c; c = g_tls_certificate_get_issuer(c)) {
            // Each issuer is wrapped in a short-lived CertificateImpl so its encoding can be
            // reused. The wrapper holds a reference while it encodes, in chain order from the
            // nearest issuer up.
            CefRefPtr<CertificateImpl> ci = new CertificateImpl(c);
            chain.push_back(ci->GetDEREncoded());
        }
    }
    void GetPEMEncodedIssuerChain(IssuerChainBinaryList& chain) override
    {
        for (GTlsCertificate* c = g_tls_certificate_get_issuer(cert_); c; c = g_tls_certificate_get_issuer(c)) {
            CefRefPtr<CertificateImpl> ci = new CertificateImpl(c);
            chain.push_back(ci->GetPEMEncoded());
        }
    }

private:
    // Takes ownership of |dt| and unrefs it. A null date leaves a default CefTime.
    static CefTime TimeOf(GDateTime* dt)
    {
        CefTime t;
        if (dt) {
            t.SetTimeT(g_date_time_to_unix(dt));
            g_date_time_unref(dt);
        }
        return t;
    }
    GTlsCertificate* cert_;
    IMPLEMENT_REFCOUNTING(CertificateImpl);
};

class SSLInfoImpl : public CefSSLInfo {
public:
    // The status is derived from the TLS error flags. A null |cert| makes GetX509Certificate
    // return null.
    SSLInfoImpl(GTlsCertificate* cert, GTlsCertificateFlags errors)
        : cert_(cert ? new CertificateImpl(cert) : nullptr), status_(CertStatusFromTlsErrors(errors))
    {}
    cef_cert_status_t GetCertStatus() override { return status_; }
    CefRefPtr<CefX509Certificate> GetX509Certificate() override { return cert_; }

private:
    CefRefPtr<CefX509Certificate> cert_;
    cef_cert_status_t status_;
    IMPLEMENT_REFCOUNTING(SSLInfoImpl);
};

}  // namespace

CefRefPtr<CefSSLInfo> MakeSSLInfo(GTlsCertificate* cert, GTlsCertificateFlags errors)
{
    return new SSLInfoImpl(cert, errors);
}

}  // namespace cefengine
