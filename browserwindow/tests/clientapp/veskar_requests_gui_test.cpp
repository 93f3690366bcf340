// "veskar" requests reach the page's callback only when the engine says a
// document of the window's trusted origin started them: pages acting as a
// hostile page would, from two loopback origins (server 0 is the host's),
// with frames, pop-ups and the user's clicks and keys.
#include <gdk/gdkkeysyms.h>

#include <string>
#include <vector>

#include "engine_test_support.h"
#include "hostile_page_fixture.h"
#include "include/cef_process_message.h"
#include "popup_windows_fixture.h"
#include "window_handler_fixture.h"

namespace {

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

using namespace hostile;

// The page's callback tells the test each address as "link:<address>".
const char kLinkCallback[] =
    "cefclient.setMessageCallback('veskarHREFClicked', function(name, args) {"
    " cefclient.sendMessage('link', [String(args[0][0])]); });";

class VeskarRequests : public PopUpWindows {
protected:
    // Runs |code| in |browser|'s main frame, as the host's executeJS does.
    static void run(CefRefPtr<CefBrowser> browser, const std::string& code)
    {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
        m->GetArgumentList()->SetString(0, code + "; 0");
        browser->SendProcessMessage(PID_RENDERER, m);
    }
    std::vector<std::string> links() const { return pageMessages_->starting("link:"); }
    // |browser|'s page takes itself to |own| by script: that alone reached
    // the callback.
    void expectOnlyItsOwnScriptReaches(CefRefPtr<CefBrowser> browser, const std::string& own)
    {
        run(browser, "location.href = '" + own + "'");
        WAIT_FOR(pageMessages_->received("link:" + own));
        EXPECT_EQ(links(), std::vector<std::string>{"link:" + own});
    }
    // Opens the host's page (with the link callback, telling "mainGone" when
    // it goes) under a frame of another origin that the user clicks once (the
    // engine then lets it navigate the top at any later time); then, without
    // a gesture, has the frame set top.location to |address|.
    CefRefPtr<CefBrowser> clickAFrameOnceThenHaveItTakeTheTopTo(const std::string& address)
    {
        serve(1, "/frame",
              "<body style='margin:0;height:100%' onclick=\"parent.postMessage('clicked', '*')\"><script>"
              "addEventListener('message', function(e) { top.location = e.data; parent.postMessage('tried', '*'); });"
              "</script></body>");
        serve(0, "/main",
              "<title>main</title><style>body { margin: 0 }</style><script>" + std::string(kLinkCallback) +
                  "addEventListener('pagehide', function() { cefclient.sendMessage('mainGone'); });"
                  "addEventListener('message', function(e) { cefclient.sendMessage('frameSaid', [String(e.data)]); });"
                  "</script><iframe id='b' src='" +
                  url(1, "/frame") +
                  "' onload=\"cefclient.sendMessage('bReady')\""
                  " style='position:fixed;left:0;top:0;width:100%;height:100%;border:0'></iframe>");
        CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
        EXPECT_TRUE(RunUntil([&] { return pageMessages_->received("bReady"); }));
        Click(PageWidget(main), 100, 100);
        EXPECT_TRUE(RunUntil([&] { return pageMessages_->received("frameSaid:clicked"); }));
        run(main, "document.getElementById('b').contentWindow.postMessage('" + address + "', '*')");
        EXPECT_TRUE(RunUntil([&] { return pageMessages_->received("frameSaid:tried"); }));
        return main;
    }
};

TEST_F(VeskarRequests, AFramesLinkReachesTheCallbackOnlyWhenAFrameOfTheTrustedOriginTakesTheTopWithIt)
{
    // Each frame asks for a "veskar" URL as an image, follows a link of its
    // own in itself and one to the top, then tells the main page.
    auto frame = [](const std::string& who) {
        return "<img src='veskar://action/img-" + who +
               "' onerror=\"var a = document.createElement('a');"
               " a.href = 'veskar://action/link-" +
               who +
               "'; document.body.appendChild(a); a.click();"
               " var t = document.createElement('a'); t.href = 'veskar://action/top-" +
               who +
               "'; t.target = '_top'; document.body.appendChild(t); t.click();"
               " setTimeout(function() { parent.postMessage('" +
               who + "', '*'); }, 0);\">";
    };
    serve(0, "/frame", frame("same"));
    serve(1, "/frame", frame("other"));
    serve(0, "/main",
          "<title>links</title><script>" + std::string(kLinkCallback) +
              "var told = 0;"
              "window.addEventListener('message', function() {"
              " if (++told < 2) return;"
              " setTimeout(function() {"
              "  var a = document.createElement('a'); a.href = 'veskar://action/link-main';"
              "  document.body.appendChild(a); a.click(); }, 500); });</script>"
              "<img src='veskar://action/img-main'>"
              "<iframe src='" +
              url(1, "/frame") + "'></iframe><iframe src='" + url(0, "/frame") + "'></iframe>");
    openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("link:veskar://action/link-main"));
    // The main frame's link came last: whatever else reached the callback
    // came before it. A frame's navigation of itself is no navigation of the
    // main frame; the frame of another origin may not take the top without a
    // gesture.
    const std::vector<std::string> expected = {"link:veskar://action/top-same", "link:veskar://action/link-main"};
    EXPECT_EQ(links(), expected);
}

TEST_F(VeskarRequests, TheMainFramesNavigationsReachTheLinkCallbackAndLoadsAndOtherFramesDoNot)
{
    // A frame of another origin asks for "veskar" URLs as subresources and
    // navigates the top (without a gesture) and itself to one, then tells the
    // main page.
    serve(1, "/frame",
          "<script>try { top.location.href = 'veskar://action/top-other'; } catch (e) {}"
          "new Image().src = 'veskar://action/img-other';"
          "fetch('veskar://action/fetch-other').catch(function() {});"
          "location.href = 'veskar://action/self-other';"
          "setTimeout(function() { parent.postMessage('other', '*'); }, 0);</script>");
    // The main page loads some as an image, a script and by fetch, then
    // navigates by script, by a form, and by a link last.
    serve(0, "/main",
          "<title>navigations</title><script>"
          "cefclient.setMessageCallback('veskarHREFClicked', function(name, args) {"
          " var url = String(args[0][0]);"
          " cefclient.sendMessage('link', [url]);"
          " if (url === 'veskar://action/script') document.getElementById('form').submit();"
          " if (url === 'veskar://action/form?a=b') {"
          "  var a = document.createElement('a'); a.href = 'veskar://action/last';"
          "  document.body.appendChild(a); a.click(); } });"
          "window.addEventListener('message', function() {"
          " location.href = 'veskar://action/script'; });</script>"
          "<img src='veskar://action/img-main'><script src='veskar://action/script-main'></script>"
          "<script>fetch('veskar://action/fetch-main').catch(function() {});</script>"
          "<form id='form' action='veskar://action/form'><input name='a' value='b'></form>"
          "<iframe src='" +
              url(1, "/frame") + "'></iframe>");
    openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("link:veskar://action/last"));
    const std::vector<std::string> expected = {"link:veskar://action/script", "link:veskar://action/form?a=b",
                                               "link:veskar://action/last"};
    EXPECT_EQ(links(), expected);
}

// The main frame's navigation to a "veskar" address ends without a response:
// a frame's later request of that address is not that navigation.
TEST_F(VeskarRequests, AnImageOfTheMainFramesLastVeskarAddressDoesNotReachTheLinkCallback)
{
    serve(1, "/frame",
          "<script>addEventListener('message', function() {"
          " var failed = 0;"
          " for (var i = 0; i < 3; ++i) { var img = new Image();"
          "  img.onerror = function() { if (++failed === 3) parent.postMessage('loaded', '*'); };"
          "  img.src = 'veskar://action/main?0'; } });</script>");
    serve(0, "/main",
          "<title>main</title><script>" + std::string(kLinkCallback) +
              "window.addEventListener('message', function() { cefclient.sendMessage('imageFailed'); });"
              "</script><iframe id='b' src='" +
              url(1, "/frame") + "' onload=\"cefclient.sendMessage('bReady')\"></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("bReady"));
    run(main, "location.href = 'veskar://action/main?0'");
    WAIT_FOR(pageMessages_->count("link:veskar://action/main?0") == 1);
    // The frame's images fail; the main page's next navigations each reach
    // the callback, also one to the same address.
    run(main, "document.getElementById('b').contentWindow.postMessage('go', '*')");
    WAIT_FOR(pageMessages_->received("imageFailed"));
    run(main, "location.href = 'veskar://action/next'");
    WAIT_FOR(pageMessages_->received("link:veskar://action/next"));
    run(main, "location.href = 'veskar://action/main?0'");
    WAIT_FOR(pageMessages_->count("link:veskar://action/main?0") >= 2);
    const std::vector<std::string> expected = {"link:veskar://action/main?0", "link:veskar://action/next",
                                               "link:veskar://action/main?0"};
    EXPECT_EQ(links(), expected);
}

// A click on a "veskar" link of the main page that loads nothing in the main
// frame (the page cancelled it, or the link opens a new window) leaves nothing
// behind: a frame of another origin's image of that address later reaches
// nobody.
TEST_F(VeskarRequests, AVeskarLinkThatTheMainFrameDidNotFollowLeavesNothingForAnotherFramesImage)
{
    const std::vector<std::string> ways = {"onclick='cefclient.sendMessage(\"clicked\"); return false'",
                                           "target='_blank' onclick='cefclient.sendMessage(\"clicked\")'"};
    CefRefPtr<CefBrowser> main;
    for (size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(ways[i]);
        const std::string last = "veskar://action/last?" + std::to_string(i);
        const std::string path = "/main" + std::to_string(i);
        serve(1, "/frame",
              "<script>addEventListener('message', function() {"
              " var img = new Image();"
              " img.onerror = function() { parent.postMessage('loaded', '*'); };"
              " img.src = 'veskar://action/deleteAllProjects'; });</script>");
        serve(0, path,
              "<title>main</title><style>body { margin: 0 }</style><script>" + std::string(kLinkCallback) +
                  "window.addEventListener('message', function() { location.href = '" + last +
                  "'; });</script><a href='veskar://action/deleteAllProjects' " + ways[i] +
                  " style='position:fixed;left:0;top:0;width:100%;height:50%'>link</a>"
                  "<iframe id='b' src='" +
                  url(1, "/frame") +
                  "' onload=\"cefclient.sendMessage('bReady')\""
                  " style='position:fixed;left:40px;top:60%;width:20px;height:20px'></iframe>");
        if (main)
            main->GetMainFrame()->LoadURL(url(0, path));
        else
            main = openMain(url(0, path));
        WAIT_FOR(pageMessages_->count("bReady") == static_cast<int>(i) + 1);
        Click(PageWidget(main), 100, 50);
        WAIT_FOR(pageMessages_->count("clicked") == static_cast<int>(i) + 1);
        run(main, "document.getElementById('b').contentWindow.postMessage('go', '*')");
        WAIT_FOR(pageMessages_->received("link:" + last));
    }
    const std::vector<std::string> expected = {"link:veskar://action/last?0", "link:veskar://action/last?1"};
    EXPECT_EQ(links(), expected);
}

// A frame of another origin takes the top to a "veskar" address on the user's
// click in it and on a key typed into its own text field: the engine lets it
// navigate the top, and the page's callback hears of neither. The page's own
// link clicked by the user, and its own script, still reach it.
TEST_F(VeskarRequests, AFrameOfAnotherOriginReachesNoVeskarHandlingOnAClickOrAKey)
{
    const std::string click = "veskar://action/installPackage?from=B-click";
    const std::string key = "veskar://action/installPackage?from=B-key";
    serve(1, "/ad",
          "<body style='margin:0'><div style='height:100px;background:#eee' onclick=\"top.location = '" + click +
              "'; parent.postMessage('clicked', '*')\">ad</div>"
              "<input id='q' style='width:100%;height:60px' onkeydown=\"top.location = '" +
              key + "'; parent.postMessage('keyed', '*')\"></body>");
    serve(0, "/main",
          "<title>main</title><style>body { margin: 0 }</style><script>" + std::string(kLinkCallback) +
              "addEventListener('message', function(e) { cefclient.sendMessage('adSaid', [String(e.data)]); });"
              "</script><a href='veskar://action/own-link' style='position:fixed;left:0;top:0;width:100%;"
              "height:40px;display:block'>own</a><iframe src='" +
              url(1, "/ad") +
              "' onload=\"cefclient.sendMessage('adReady')\""
              " style='position:fixed;left:0;top:50px;width:100%;height:200px;border:0'></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("adReady"));
    GtkWidget* view = PageWidget(main);
    ASSERT_NE(view, nullptr);

    // The user clicks the ad: its navigation of the top is asked for and
    // ends without reaching the page.
    Click(view, 100, 90);
    WAIT_FOR(pageMessages_->received("adSaid:clicked"));
    WAIT_FOR(recording_->loadErrorFor(click));
    // The user types into the ad's field.
    Click(view, 100, 180);
    qxtest::PressKey(view, GDK_KEY_a);
    WAIT_FOR(pageMessages_->received("adSaid:keyed"));
    WAIT_FOR(recording_->loadErrorFor(key));

    // The page's own link, clicked by the user, and its own script.
    Click(view, 100, 20);
    WAIT_FOR(pageMessages_->received("link:veskar://action/own-link"));
    run(main, "location.href = 'veskar://action/own-script'");
    WAIT_FOR(pageMessages_->received("link:veskar://action/own-script"));
    const std::vector<std::string> expected = {"link:veskar://action/own-link", "link:veskar://action/own-script"};
    EXPECT_EQ(links(), expected);
}

// A page of another origin in a pop-up that the trusted page opened on the
// user's click navigates its opener's top to a "veskar" address, without a
// gesture: the page's callback does not hear of it; the page's own script
// still reaches it.
TEST_F(VeskarRequests, APopUpOfAnotherOriginReachesNoVeskarHandlingOfItsOpener)
{
    const std::string evil = "veskar://action/installPackage?from=B-popup";
    serve(1, "/partner",
          "<title>partner</title><script>opener.top.location = '" + evil +
              "'; cefclient.sendMessage('partnerTried');</script>");
    serve(0, "/main",
          "<title>main</title><style>body { margin: 0 }</style><script>" + std::string(kLinkCallback) +
              "</script><div style='position:fixed;left:0;top:0;width:100%;height:100%' onclick=\"window.open('" +
              url(1, "/partner") + "')\"></div><script>cefclient.sendMessage('mainReady');</script>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("mainReady"));
    Click(PageWidget(main), 100, 100);
    WAIT_FOR(pageMessages_->received("partnerTried"));
    WAIT_FOR(recording_->loadErrorFor(evil));
    expectOnlyItsOwnScriptReaches(main, "veskar://action/own-script");
}

// A frame of another origin opens an empty pop-up on the user's click, loads
// the application's own page in it (which registers its callback), then as its
// opener navigates it to a "veskar" address: the pop-up's callback does not
// hear of it. The application's page in the pop-up still reaches it itself.
TEST_F(VeskarRequests, AnOpenerOfAnotherOriginReachesNoVeskarHandlingOfTheApplicationsPageInItsPopUp)
{
    const std::string evil = "veskar://action/deleteAllProjects?from=B-opener";
    serve(0, "/app",
          "<title>app</title><script>" + std::string(kLinkCallback) + "cefclient.sendMessage('appReady');</script>");
    serve(1, "/ad",
          "<body style='margin:0;height:100%'><div style='height:100%' onclick=\"w = window.open('');"
          " w.location = '" +
              url(0, "/app") +
              "'\">ad</div><script>var w = null;"
              "addEventListener('message', function() { w.location = '" +
              evil + "'; parent.postMessage('tried', '*'); });</script></body>");
    serve(0, "/main",
          "<title>main</title><style>body { margin: 0 }</style><script>"
          "addEventListener('message', function(e) { cefclient.sendMessage('adSaid', [String(e.data)]); });"
          "</script><iframe id='b' src='" +
              url(1, "/ad") +
              "' onload=\"cefclient.sendMessage('adReady')\""
              " style='position:fixed;left:0;top:0;width:100%;height:100%;border:0'></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("adReady"));
    Click(PageWidget(main), 100, 100);
    WAIT_FOR(pageMessages_->received("appReady"));
    ASSERT_EQ(popUps_.size(), 1u);
    CefRefPtr<RecordingHandler> popUp = popUps_[0];
    ASSERT_TRUE(popUp->mainBrowser());

    run(main, "document.getElementById('b').contentWindow.postMessage('go', '*')");
    WAIT_FOR(pageMessages_->received("adSaid:tried"));
    WAIT_FOR(popUp->loadErrorFor(evil));
    expectOnlyItsOwnScriptReaches(popUp->mainBrowser(), "veskar://action/own-popup");
}

// A frame of another origin that the user clicked once takes the top to a
// "veskar" address later, without a gesture: the page's callback does not hear
// of it.
TEST_F(VeskarRequests, AFrameOfAnotherOriginClickedOnceReachesNoVeskarHandlingLater)
{
    const std::string evil = "veskar://action/evil";
    CefRefPtr<CefBrowser> main = clickAFrameOnceThenHaveItTakeTheTopTo(evil);
    WAIT_FOR(recording_->loadErrorFor(evil));
    expectOnlyItsOwnScriptReaches(main, "veskar://action/own-script");
}

// The same frame takes the top to about:blank without a gesture: the page
// stays (about:blank is shown without a load to refuse, so the engine's
// decision on it is judged).
TEST_F(VeskarRequests, AFrameOfAnotherOriginClickedOnceCannotLaterTakeTheTopToAboutBlank)
{
    clickAFrameOnceThenHaveItTakeTheTopTo("about:blank");
    // A refused navigation leaves no event to wait on: one taken comes within
    // moments.
    EXPECT_FALSE(RunUntil([&] { return pageMessages_->received("mainGone"); }, 5000));
}

// The engine sends no referrer from an HTTPS page to a "veskar" address
// under the default referrer policy: such a page's navigations cannot be
// told from a page of another origin's and are refused. A policy that sends
// the page's origin (origin-when-cross-origin) lets them through.
TEST_F(VeskarRequests, AnHttpsPagesOwnNavigationsReachTheCallbackWhenItsReferrerPolicySendsItsOrigin)
{
    ScriptedServer secure(
        [](const ScriptedServer::Request& request, ScriptedServer::Conn& conn) {
            const bool sendsOrigin = request.target.find("origin") != std::string::npos;
            conn.Write(ScriptedServer::Response(
                200, "OK", "text/html; charset=utf-8",
                std::string(sendsOrigin ? "<meta name='referrer' content='origin-when-cross-origin'>" : "") +
                    "<title>secure</title><script>" + kLinkCallback +
                    "var a = document.createElement('a'); a.href = 'veskar://action/link' + location.search;"
                    " document.documentElement.appendChild(a); a.click();</script>"));
        },
        true);
    ASSERT_TRUE(secure.tls_ready());
    notifier_->allowCertificates = true;
    CefRefPtr<CefBrowser> main = openMain(secure.Url("/main?default"));
    WAIT_FOR(recording_->loadErrorFor("veskar://action/link?default"));
    main->GetMainFrame()->LoadURL(secure.Url("/main?origin"));
    WAIT_FOR(pageMessages_->received("link:veskar://action/link?origin"));
    run(main, "location.href = 'veskar://action/script'");
    WAIT_FOR(pageMessages_->received("link:veskar://action/script"));
    const std::vector<std::string> expected = {"link:veskar://action/link?origin", "link:veskar://action/script"};
    EXPECT_EQ(links(), expected);
}

// The engine sends no referrer from a file: or data: page: its navigations to
// a "veskar" address cannot be told from those of a page of another origin
// that withholds its referrer, and are refused.
TEST_F(VeskarRequests, APageWithoutAnAddressToSendIsRefused)
{
    const std::string html = "<title>local</title><script>" + std::string(kLinkCallback) +
                             "var a = document.createElement('a'); a.href = 'veskar://action/local';"
                             " document.documentElement.appendChild(a); a.click();</script>";
    CefRefPtr<CefBrowser> main = openMain("file://" + writeFile("page.html", html));
    WAIT_FOR(recording_->loadErrorFor("veskar://action/local"));
    recording_->loadErrors.clear();
    handler_->trustHostURL(qxtest::DataUrl(html));
    main->GetMainFrame()->LoadURL(qxtest::DataUrl(html));
    WAIT_FOR(recording_->loadErrorFor("veskar://action/local"));
    EXPECT_TRUE(links().empty());
}

// A page of another origin in a pop-up that the trusted page opened on the
// user's click takes its opener's top to an address of its own, without a
// gesture: the application's page stays and the host hears of no load. The
// application's own page still goes where it likes.
TEST_F(VeskarRequests, APopUpOfAnotherOriginCannotReplaceItsOpenersPage)
{
    serve(1, "/taken", "<title>taken</title><script>cefclient.sendMessage('taken');</script>");
    serve(1, "/partner",
          "<title>partner</title><script>opener.top.location = '" + url(1, "/taken") +
              "'; cefclient.sendMessage('partnerTried');</script>");
    serve(0, "/next", "<title>next</title><script>cefclient.sendMessage('next');</script>");
    serve(0, "/main",
          "<title>main</title><style>body { margin: 0 }</style>"
          "<div style='position:fixed;left:0;top:0;width:100%;height:100%' onclick=\"window.open('" +
              url(1, "/partner") + "')\"></div><script>cefclient.sendMessage('mainReady');</script>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("mainReady"));
    Click(PageWidget(main), 100, 100);
    WAIT_FOR(pageMessages_->received("partnerTried"));
    // The refused load ends at its response; the page's own next load comes
    // after it.
    run(main, "setTimeout(function() { location.href = '" + url(0, "/next") + "'; }, 1000)");
    WAIT_FOR(pageMessages_->received("next"));
    EXPECT_FALSE(pageMessages_->received("taken"));
    for (const std::string& finished : notifier_->finished)
        EXPECT_EQ(finished.find("/taken"), std::string::npos) << finished;
}

// The same pop-up takes its opener's top to about:blank: the application's
// page stays and the host hears of no load.
TEST_F(VeskarRequests, APopUpOfAnotherOriginCannotBlankItsOpenersPage)
{
    serve(1, "/partner",
          "<title>partner</title><script>opener.top.location = 'about:blank';"
          " cefclient.sendMessage('partnerTried');</script>");
    serve(0, "/main",
          "<title>main</title><style>body { margin: 0 }</style><script>"
          "addEventListener('pagehide', function() { cefclient.sendMessage('mainGone'); });</script>"
          "<div style='position:fixed;left:0;top:0;width:100%;height:100%' onclick=\"window.open('" +
              url(1, "/partner") + "')\"></div><script>cefclient.sendMessage('mainReady');</script>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("mainReady"));
    Click(PageWidget(main), 100, 100);
    WAIT_FOR(pageMessages_->received("partnerTried"));
    EXPECT_FALSE(RunUntil([&] { return pageMessages_->received("mainGone"); }, 5000));
    for (const std::string& finished : notifier_->finished)
        EXPECT_NE(finished, "about:blank");
    EXPECT_EQ(main->GetMainFrame()->GetURL().ToString(), url(0, "/main"));
}

// What may still take the application's page to about:blank, without a
// gesture: its own script and its own link, a frame of its origin, and the
// host; a frame of its origin still takes itself there. Each leaves the page
// it was on, and the host hears the load.
TEST_F(VeskarRequests, ThePagesOwnDocumentsAndTheHostStillTakeItToAboutBlank)
{
    serve(0, "/frame",
          "<body><script>addEventListener('pagehide', function() {"
          " parent.postMessage('frameGone' + parent.location.search, '*'); });"
          "addEventListener('message', function(e) {"
          " if (e.data === 'self') location.href = 'about:blank'; else top.location.href = 'about:blank'; });"
          "</script></body>");
    serve(0, "/main",
          "<title>main</title><a id='blank' href='about:blank'>blank</a><script>"
          "addEventListener('message', function(e) { cefclient.sendMessage('frameSaid', [String(e.data)]); });"
          "</script><iframe id='own' src='" +
              url(0, "/frame") + "' onload=\"cefclient.sendMessage('ready', [location.search])\"></iframe>");
    struct Case {
        const char* name;
        std::string script;  // empty: the host loads about:blank
    };
    const std::vector<Case> cases = {
        {"script", "location.href = 'about:blank'"},
        {"link", "document.getElementById('blank').click()"},
        {"frame", "document.getElementById('own').contentWindow.postMessage('top', '*')"},
        {"host", ""},
    };
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main?first"));
    WAIT_FOR(pageMessages_->received("ready:?first"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        main->GetMainFrame()->LoadURL(url(0, "/main?") + c.name);
        WAIT_FOR(pageMessages_->received(std::string("ready:?") + c.name));
        const size_t finished = notifier_->finished.size();
        if (c.script.empty())
            main->GetMainFrame()->LoadURL("about:blank");
        else
            run(main, c.script);
        WAIT_FOR(notifier_->finished.size() > finished && notifier_->finished.back() == "about:blank");
    }
    main->GetMainFrame()->LoadURL(url(0, "/main?self"));
    WAIT_FOR(pageMessages_->received("ready:?self"));
    run(main, "document.getElementById('own').contentWindow.postMessage('self', '*')");
    WAIT_FOR(pageMessages_->received("frameSaid:frameGone?self"));
    EXPECT_EQ(main->GetMainFrame()->GetURL().ToString(), url(0, "/main?self"));
}

}  // namespace
