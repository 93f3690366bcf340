// Navigation and requests: cancelled browsing, unserved schemes, render process termination (run under xvfb-run;
// the program's main is in requests_gui_main.cpp).

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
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

// Pages served by two loopback servers: two origins.
class TwoOrigins {
public:
    TwoOrigins()
    {
        for (int i = 0; i < 2; ++i) {
            servers_[i].reset(new ScriptedServer([this, i](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
                std::string body = Page("none");
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    auto it = pages_[i].find(r.target);
                    if (it != pages_[i].end())
                        body = it->second;
                }
                c.Write(ScriptedServer::Response(200, "OK", "text/html", body));
            }));
        }
    }
    void Serve(int server, const std::string& path, const std::string& html)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pages_[server][path] = html;
    }
    std::string Url(int server, const std::string& path) const { return servers_[server]->Url(path); }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> pages_[2];
    std::unique_ptr<ScriptedServer> servers_[2];
};

TEST(Navigation, AFrameOfAnotherOriginNavigatesTheTopOnlyOnAGesture)
{
    struct Case {
        const char* who;  // "top", or the frame's origin: "same" or "other"
        bool gesture;
        // "page", "unreachable" (a load that fails), "top" (the address the
        // top shows), "pushed" (the address the top moved to with
        // history.pushState), or "page after" (then the frame starts many
        // loads of frames of its own)
        const char* target;
        bool navigates;
    };
    const Case cases[] = {
        {"other", false, "page", false},
        // A refused load that fails anyway leaves the page without an error.
        {"other", false, "unreachable", false},
        {"other", false, "top", false},
        {"other", false, "pushed", false},
        {"other", false, "page after", false},
        {"other", true, "page", true},
        {"same", false, "page", true},
        {"top", false, "page", true},
    };
    std::string unreachable;
    {
        ScriptedServer gone([](const ScriptedServer::Request&, ScriptedServer::Conn&) {});
        unreachable = gone.Url("/owned");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.who) + (c.gesture ? " with a gesture to " : " without a gesture to ") + c.target);
        TwoOrigins origins;
        const std::string target = c.target;
        std::string owned = origins.Url(1, "/owned");
        if (target == "unreachable")
            owned = unreachable;
        else if (target == "top")
            owned = origins.Url(0, "/top");
        else if (target == "pushed")
            owned = origins.Url(0, "/top?pushed");
        origins.Serve(1, "/owned", Page("Owned"));
        // More navigations than anything keeps of all frames, after the
        // top's.
        std::string after;
        if (target == "page after")
            after =
                "setTimeout(function() { for (var i = 0; i < 64; i++) { var f = document.createElement('iframe');"
                " f.src = '/nested?' + i; document.body.appendChild(f); } }, 0);";
        // The frame covers the top-left corner and navigates the top when it
        // is clicked or when the top tells it to.
        const std::string frame = "<body style='margin:0;height:100%' onclick=\"top.location = '" + owned +
                                  "'\"><script>onmessage = function() { top.location = '" + owned + "'; " + after +
                                  " };</script></body>";
        origins.Serve(0, "/frame", frame);
        origins.Serve(1, "/frame", frame);
        const std::string who = c.who;
        const std::string frame_url = origins.Url(who == "other" ? 1 : 0, "/frame");
        std::string onload = "frames[0].postMessage('go', '*');";
        if (who == "top")
            onload = "location = '" + owned + "';";
        if (target == "pushed")
            onload = "history.pushState(null, '', '/top?pushed'); " + onload;
        if (c.gesture)
            onload.clear();
        const std::string iframe = "<iframe src='" + frame_url +
                                   "' style='position:absolute;left:0;top:0;width:300px;height:200px;border:0'>"
                                   "</iframe>";
        const std::string script = "<script>onload = function() { " + onload + " };</script>";
        origins.Serve(0, "/top", Page("Top", iframe + script));

        TestWindow w;
        CefRefPtr<Client> client = new Client();
        Open(client, origins.Url(0, "/top"), w.xid());
        QX_WAIT_FOR(client->title == "Top" && client->IndexOf("idle") >= 0, kTimeout);
        if (c.gesture) {
            WebKitWebView* view = ViewOf(client->browser);
            ASSERT_NE(nullptr, view);
            Click(GTK_WIDGET(view), 50, 50);
        }
        if (c.navigates) {
            QX_WAIT_FOR(client->title == "Owned", kTimeout);
        } else {
            // The navigation starts and ends: the page stays, and no error
            // reaches the client.
            QX_WAIT_FOR(std::count(client->events.begin(), client->events.end(), "idle") >= 2, kTimeout);
            EXPECT_EQ(1, std::count(client->events.begin(), client->events.end(), "start"));
            EXPECT_EQ("Top", client->title);
            EXPECT_EQ(0, client->errors);
        }
        CloseAndWait(client);
    }
}

// A click in the top that loads a frame of another origin is that frame's
// navigation: the document it loads there gets no gesture of its own, and
// may not take the top to its address.
TEST(Navigation, AGestureThatLoadedAFrameDoesNotLetItsDocumentNavigateTheTop)
{
    TwoOrigins origins;
    const std::string owned = origins.Url(1, "/owned");
    origins.Serve(1, "/start", Page("Start"));
    origins.Serve(1, "/owned", Page("Owned", "<script>if (window !== top) top.location = location.href;</script>"));
    origins.Serve(0, "/top",
                  Page("Top", "<a href='" + owned +
                                  "' target='f' style='position:absolute;left:0;top:0;width:300px;height:200px;"
                                  "display:block'>link</a><iframe name='f' src='" +
                                  origins.Url(1, "/start") +
                                  "' style='position:absolute;left:0;top:300px;width:50px;height:50px'></iframe>"));
    TestWindow w;
    CefRefPtr<Client> client = new Client();
    Open(client, origins.Url(0, "/top"), w.xid());
    QX_WAIT_FOR(client->title == "Top" && client->IndexOf("idle") >= 0, kTimeout);
    WebKitWebView* view = ViewOf(client->browser);
    ASSERT_NE(nullptr, view);
    Click(GTK_WIDGET(view), 50, 50);
    // The top's navigation starts and ends: the page stays.
    QX_WAIT_FOR(std::count(client->events.begin(), client->events.end(), "idle") >= 2, kTimeout);
    EXPECT_EQ(1, std::count(client->events.begin(), client->events.end(), "start"));
    EXPECT_EQ("Top", client->title);
    EXPECT_EQ(0, client->errors);
    CloseAndWait(client);
}

// The top's own navigation that its navigate listener cancelled loads
// nothing: a frame of another origin that navigates the top there next is
// refused as any other.
TEST(Navigation, ANavigationTheTopCancelledLetsNoFrameTakeTheTopThere)
{
    TwoOrigins origins;
    const std::string leave = origins.Url(0, "/leave");
    origins.Serve(0, "/leave", Page("Left"));
    origins.Serve(1, "/frame", "<script>onmessage = function() { top.location = '" + leave + "'; };</script>");
    origins.Serve(0, "/top",
                  Page("Top", "<iframe src='" + origins.Url(1, "/frame") +
                                  "'></iframe><script>var cancelled = false;"
                                  "navigation.addEventListener('navigate', function(e) {"
                                  " if (cancelled || e.destination.url !== '" +
                                  leave +
                                  "') return;"
                                  " cancelled = true; e.preventDefault(); frames[0].postMessage('go', '*'); });"
                                  "onload = function() { location.href = '" +
                                  leave + "'; };</script>"));
    CefRefPtr<Client> client = new Client();
    Open(client, origins.Url(0, "/top"));
    // The frame's navigation of the top starts and ends: the page stays.
    QX_WAIT_FOR(std::count(client->events.begin(), client->events.end(), "idle") >= 2, kTimeout);
    EXPECT_EQ(1, std::count(client->events.begin(), client->events.end(), "start"));
    EXPECT_EQ("Top", client->title);
    // The top's own next navigations go: one that replaced another (the
    // first one's cancellation takes nothing from the second) and a plain one.
    origins.Serve(0, "/replaced", Page("Replaced"));
    origins.Serve(0, "/second", Page("Second"));
    client->browser->GetMainFrame()->ExecuteJavaScript("navigation.navigate('" + origins.Url(0, "/replaced") +
                                                           "'); navigation.navigate('" + origins.Url(0, "/second") +
                                                           "');",
                                                       "", 0);
    QX_WAIT_FOR(client->title == "Second", kTimeout);
    client->browser->GetMainFrame()->ExecuteJavaScript("location.href = '" + leave + "';", "", 0);
    QX_WAIT_FOR(client->title == "Left", kTimeout);
    CloseAndWait(client);
}

TEST(Navigation, HistoryStepsAndReloadsOfTheTopNeedNoGesture)
{
    // Who steps: the application (GoBack, Reload), the top's own script, or
    // a frame of another origin (the window's history is the top's as well).
    const struct {
        const char* who;
        const char* step;  // "back" or "reload"
    } cases[] = {
        {"application", "back"}, {"application", "reload"}, {"top", "back"}, {"top", "reload"}, {"other", "back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.who) + " " + c.step);
        const std::string who = c.who, step = c.step;
        TwoOrigins origins;
        const std::string js = step == "back" ? "history.back();" : "location.reload();";
        origins.Serve(1, "/frame", "<script>onmessage = function() { " + js + " };</script>");
        // The top steps once, when the application has not.
        std::string onload;
        if (who == "top")
            onload = js;
        else if (who == "other")
            onload = "frames[0].postMessage('go', '*');";
        origins.Serve(0, "/first", Page("First"));
        origins.Serve(0, "/top",
                      Page("Top", "<iframe src='" + origins.Url(1, "/frame") +
                                      "'></iframe><script>onload = function() { if (!sessionStorage.done) {"
                                      " sessionStorage.done = 1; " +
                                      onload + " } };</script>"));

        CefRefPtr<Client> client = new Client();
        Open(client, origins.Url(0, "/first"));
        QX_WAIT_FOR(client->title == "First" && client->IndexOf("idle") >= 0, kTimeout);
        client->browser->GetMainFrame()->LoadURL(origins.Url(0, "/top"));
        QX_WAIT_FOR(client->title == "Top", kTimeout);
        if (who == "application") {
            if (step == "back")
                client->browser->GoBack();
            else
                client->browser->Reload();
        }
        if (step == "back") {
            QX_WAIT_FOR(client->title == "First", kTimeout);
        } else {
            // The page shows again.
            QX_WAIT_FOR(
                std::count(client->events.begin(), client->events.end(), "start") >= 3 && client->title == "Top",
                kTimeout);
        }
        CloseAndWait(client);
    }
}

}  // namespace
