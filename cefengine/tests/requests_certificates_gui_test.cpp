// Certificate errors against a loopback TLS server (run under xvfb-run;
// the program's main is in requests_gui_main.cpp).

#include <string>

#include "include/wrapper/cef_closure_task.h"
#include "tests/requests_test_client.h"

namespace {

using namespace requests_test;

std::string Squash(const std::string& pem)
{
    std::string r;
    for (char c : pem) {
        if (c != '\n' && c != '\r')
            r += c;
    }
    return r;
}

ScriptedServer::Handler SecurePage()
{
    return [](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        c.Write(ScriptedServer::Response(200, "OK", "text/html", Page("Secure")));
    };
}

TEST(Certificates, RefusedCertificateFailsTheLoad)
{
    ScriptedServer server(SecurePage(), true);
    ASSERT_TRUE(server.tls_ready());
    CefRefPtr<Client> client = new Client();
    Open(client, server.Url("/page"), 0, FreshContext());
    QX_WAIT_FOR(client->errors >= 1, kTimeout);
    EXPECT_EQ(1, client->cert_errors);
    EXPECT_EQ(ERR_CERT_AUTHORITY_INVALID, client->cert_code);
    EXPECT_TRUE(client->cert_status & CERT_STATUS_AUTHORITY_INVALID);
    EXPECT_EQ(server.Url("/page"), client->cert_url);
    EXPECT_TRUE(client->cert_on_ui);
    EXPECT_EQ(Squash(qxtest::TestCertificatePem()), Squash(client->cert_pem));
    EXPECT_EQ("127.0.0.1", client->cert_subject);
    EXPECT_EQ(ERR_CERT_AUTHORITY_INVALID, client->last_error);
    EXPECT_EQ(0, client->load_ends);
    CloseAndWait(client);
}

TEST(Certificates, CallbackDecidesLaterFromAnotherThread)
{
    ScriptedServer server(SecurePage(), true);
    CefRefPtr<CefRequestContext> ctx = FreshContext();
    // Denied through the callback: the load fails with the certificate's code.
    {
        CefRefPtr<Client> client = new Client();
        client->decide_certificates = true;
        Open(client, server.Url("/denied"), 0, ctx);
        QX_WAIT_FOR(client->cert_callback != nullptr, kTimeout);
        CefRefPtr<CefRequestCallback> cb = client->cert_callback;
        CefPostTask(TID_IO, base::Bind([](CefRefPtr<CefRequestCallback> c) { c->Continue(false); }, cb));
        QX_WAIT_FOR(client->errors >= 1, kTimeout);
        EXPECT_EQ(ERR_CERT_AUTHORITY_INVALID, client->last_error);
        EXPECT_EQ(0, client->load_ends);
        CloseAndWait(client);
    }
    // Allowed: the certificate is accepted for the host and the page loads.
    CefRefPtr<Client> client = new Client();
    client->decide_certificates = true;
    Open(client, server.Url("/allowed"), 0, ctx);
    QX_WAIT_FOR(client->cert_callback != nullptr, kTimeout);
    CefRefPtr<CefRequestCallback> cb = client->cert_callback;
    CefPostDelayedTask(TID_IO, base::Bind([](CefRefPtr<CefRequestCallback> c) { c->Continue(true); }, cb), 20);
    // A hang here says which step stopped: a second certificate error means the
    // reload reached the network process before the exception did; no request
    // served means the reload never got past the handshake.
    QX_WAIT_FOR(client->title == "Secure", kTimeout)
        << "certificate errors " << client->cert_errors << ", load errors " << client->errors << " (last "
        << client->last_error << "), load ends " << client->load_ends << ", title \"" << client->title
        << "\", requests served " << server.requests();
    EXPECT_EQ(1, client->cert_errors);
    EXPECT_EQ(200, client->last_status);
    // The exception holds for later loads of that host in the context.
    client->browser->GetMainFrame()->LoadURL(server.Url("/again"));
    QX_WAIT_FOR(client->load_ends >= 2, kTimeout);
    EXPECT_EQ(1, client->cert_errors);
    CloseAndWait(client);
}

}  // namespace
