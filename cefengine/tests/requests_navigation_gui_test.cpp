// Navigation and requests: cancelled browsing, unserved schemes, render process termination (run under xvfb-run;
// the program's main is in requests_gui_main.cpp).

#include <string>

#include "tests/requests_test_client.h"

namespace {

using namespace requests_test;

TEST(Navigation, OnBeforeBrowseCancelsAPageNavigation)
{
    ScriptedServer server([](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
        c.Write(ScriptedServer::Response(200, "OK", "text/html",
                                         Page("First",
                                              "<script>setTimeout(function() { location.href = '/blocked'; }, 0);"
                                              "</script>")));
    });
    CefRefPtr<Client> client = new Client();
    client->block_url = server.Url("/blocked");
    Open(client, server.Url("/first"));
    // The page's title may reach the client after the cancelled navigation's
    // error: wait for both.
    QX_WAIT_FOR(client->errors >= 1 && client->title == "First", kTimeout);
    EXPECT_EQ(ERR_ABORTED, client->last_error);
    ASSERT_EQ(2u, client->browsed.size());
    EXPECT_EQ(server.Url("/blocked"), client->browsed[1]);
    EXPECT_EQ(1, server.requests());
    EXPECT_EQ("First", client->title);
    // Resources of the page were announced on the IO thread.
    std::vector<std::string> loads = client->BeforeLoads();
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ(server.Url("/first") + " io", loads[0]);
    CloseAndWait(client);
}

TEST(Navigation, UnservedSchemeGoesToOnProtocolExecution)
{
    CefRefPtr<Client> client = new Client();
    Open(client, DataUrl(Page("Stay")));
    // The engine ends the load before the page's title arrives.
    QX_WAIT_FOR(client->load_ends >= 1 && client->title == "Stay", kTimeout);
    client->browser->GetMainFrame()->LoadURL("qxexternal:open?item=1");
    QX_WAIT_FOR(!client->protocol_urls.empty(), kTimeout);
    EXPECT_EQ("qxexternal:open?item=1", client->protocol_urls[0]);
    EXPECT_EQ("Stay", client->title);
    CloseAndWait(client);
}

TEST(Navigation, RenderProcessTerminationReachesTheHandler)
{
    CefRefPtr<Client> client = new Client();
    Open(client, DataUrl(Page("Alive")));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    WebKitWebView* view = ViewOf(client->browser);
    ASSERT_NE(nullptr, view);
    webkit_web_view_terminate_web_process(view);
    QX_WAIT_FOR(!client->terminations.empty(), kTimeout);
    EXPECT_EQ(TS_PROCESS_WAS_KILLED, client->terminations[0]);
    // The browser can load again in a new process.
    client->browser->GetMainFrame()->LoadURL(DataUrl(Page("Again")));
    QX_WAIT_FOR(client->title == "Again", kTimeout);
    CloseAndWait(client);
}

}  // namespace
