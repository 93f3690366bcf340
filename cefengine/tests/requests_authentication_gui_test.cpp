// Server and proxy authentication challenges (run under xvfb-run;
// the program's main is in requests_gui_main.cpp).

#include <string>
#include <vector>

#include "tests/requests_test_client.h"

namespace {

using namespace requests_test;

// Encodes the raw bytes with GLib's Base64; the result is allocated by GLib, so it is copied into
// a std::string and released with g_free before returning.
std::string Base64(const std::string& s)
{
    gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(s.data()), s.size());
    std::string r = b;
    g_free(b);
    return r;
}

// The same credentials build the header the server expects and are passed to Continue, so a change
// to either constant must keep both uses identical.
const char kUser[] = "user";
// The password holds a colon; Basic credentials are the pair user:password, and only the first
// colon splits them, so this value must reach the server unchanged inside the encoded pair.
const char kPassword[] = "pa:ss";

ScriptedServer::Handler BasicAuthPage()
{
    // Answers 200 with the Welcome page only when the Authorization header is exactly "Basic "
    // plus the encoded user:password pair. A missing or different header gets 401 with a Basic
    // challenge for realm "qx realm", which is what makes the engine ask the client for
    // credentials.
    return [](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
        if (r.Header("authorization") == "Basic " + Base64(std::string(kUser) + ":" + kPassword)) {
            c.Write(ScriptedServer::Response(200, "OK", "text/html", Page("Welcome")));
            return;
        }
        c.Write(ScriptedServer::Response(401, "Unauthorized", "text/html", Page("Denied"),
                                         "WWW-Authenticate: Basic realm=\"qx realm\"\r\n"));
    };
}

TEST(Authentication, ServerChallengeAnsweredLater)
{
    ScriptedServer server(BasicAuthPage());
    CefRefPtr<Client> client = new Client();
    client->answer_auth = true;
    // A fresh request context keeps any credentials given in other tests out of this load, so the
    // challenge is really raised.
    Open(client, server.Url("/private"), 0, FreshContext());
    CefRefPtr<CefAuthCallback> cb;
    QX_WAIT_FOR((cb = client->TakeAuthCallback()) != nullptr, kTimeout);
    std::vector<std::string> auth = client->Auth();
    ASSERT_EQ(1u, auth.size());
    // The expected record names the server side, the loopback host with the server's port, the
    // realm from the header, the scheme in lower case and the thread the call came on.
    EXPECT_EQ("server 127.0.0.1:" + std::to_string(server.port()) + " qx realm basic io", auth[0]);
    // Answered from another thread after the callback returned.
    std::thread([cb] { cb->Continue(kUser, kPassword); }).join();
    // Continue makes the engine send the request again with credentials; BasicAuthPage then
    // answers 200, and its title Welcome is the sign that the suspended load resumed.
    QX_WAIT_FOR(client->title == "Welcome", kTimeout);
    EXPECT_EQ(200, client->last_status);
    CloseAndWait(client);
}

TEST(Authentication, CancelledOrUnansweredChallengeFailsTheLoad)
{
    ScriptedServer server(BasicAuthPage());
    // Pass true keeps the callback and cancels it; pass false declines at once. Both must fail the
    // load as ERR_ABORTED, fire no load end and ask exactly once, so the engine never retries on
    // its own.
    for (bool answer : {true, false}) {
        CefRefPtr<Client> client = new Client();
        client->answer_auth = answer;
        Open(client, server.Url("/private"), 0, FreshContext());
        if (answer) {
            CefRefPtr<CefAuthCallback> cb;
            QX_WAIT_FOR((cb = client->TakeAuthCallback()) != nullptr, kTimeout);
            cb->Cancel();
        }
        QX_WAIT_FOR(client->errors >= 1, kTimeout);
        EXPECT_EQ(ERR_ABORTED, client->last_error) << answer;
        EXPECT_EQ(0, client->load_ends) << answer;
        EXPECT_EQ(1u, client->Auth().size()) << answer;
        CloseAndWait(client);
    }
}

TEST(Authentication, ProxyChallengeAnsweredThroughTheCallback)
{
    std::mutex m;
    std::vector<std::string> targets;
    // The proxy records each request target. A request sent through a proxy carries the full URL
    // as its target, which is how the check at the end proves the page went through it.
    ScriptedServer proxy([&](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
        {
            std::lock_guard<std::mutex> lock(m);
            targets.push_back(r.target);
        }
        // Any request without the expected Proxy-Authorization header gets 407 with a Basic
        // challenge for realm "proxy"; only the right credentials get the page.
        if (r.Header("proxy-authorization") != "Basic " + Base64("puser:ppass")) {
            c.Write(ScriptedServer::Response(407, "Proxy Authentication Required", "text/html", Page("Proxy says no"),
                                             "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"));
            return;
        }
        c.Write(ScriptedServer::Response(200, "OK", "text/html", Page("Via proxy")));
    });
    for (bool answer : {true, false}) {
        // Each pass gets its own context, so the proxy preference stays in it and the cancelled
        // pass does not start from what the answered pass left behind.
        CefRefPtr<CefRequestContext> ctx = FreshContext();
        CefRefPtr<CefDictionaryValue> settings = CefDictionaryValue::Create();
        // fixed_servers with a single host:port sends every request of this context, whatever its
        // host, to the loopback proxy.
        settings->SetString("mode", "fixed_servers");
        settings->SetString("server", "127.0.0.1:" + std::to_string(proxy.port()));
        CefRefPtr<CefValue> value = CefValue::Create();
        value->SetDictionary(settings);
        CefString error;
        ASSERT_TRUE(ctx->SetPreference("proxy", value, error)) << error.ToString();

        CefRefPtr<Client> client = new Client();
        client->answer_auth = true;
        // far-away.test uses the reserved .test domain, which never resolves, so the page can only
        // arrive through the proxy.
        Open(client, "http://far-away.test/doc", 0, ctx);
        CefRefPtr<CefAuthCallback> cb;
        QX_WAIT_FOR((cb = client->TakeAuthCallback()) != nullptr, kTimeout);
        std::vector<std::string> auth = client->Auth();
        ASSERT_EQ(1u, auth.size());
        // The record marks the challenge as coming from a proxy and names the proxy's address and
        // realm, not the page's host.
        EXPECT_EQ("proxy 127.0.0.1:" + std::to_string(proxy.port()) + " proxy basic io", auth[0]);
        if (answer) {
            cb->Continue("puser", "ppass");
            QX_WAIT_FOR(client->title == "Via proxy", kTimeout);
        } else {
            cb->Cancel();
            QX_WAIT_FOR(client->errors >= 1, kTimeout);
            EXPECT_EQ(ERR_ABORTED, client->last_error);
            EXPECT_EQ(0, client->load_ends);
        }
        {
            std::lock_guard<std::mutex> lock(m);
            // In both passes the proxy received the page request with its full URL as the target.
            ASSERT_FALSE(targets.empty());
            EXPECT_EQ("http://far-away.test/doc", targets.back());
        }
        CloseAndWait(client);
    }
}

}  // namespace
