// What a page may open and set, decided when it asks by the engine's origin
// of the asking document (and, for pop-ups, by what the engine says of the
// request) against the window's trusted origin: never by what a page did
// before. Two loopback origins: server 0 is the host's, server 1 another.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "hostile_page_fixture.h"
#include "popup_windows_fixture.h"
#include "window_handler_fixture.h"

namespace {

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

using namespace hostile;

class PageTrust : public PopUpWindows {
protected:
    // A pop-up page that tries a preset and says how it went, as
    // "popUpSaid:<its query> set" or "popUpSaid:<its query> <exception>".
    static std::string presetTrier(const std::string& secret)
    {
        return "<title>popup</title><script>var q = location.search;"
               "try { cefclient.setFileDialogState([['" +
               secret +
               "']], 0); cefclient.sendMessage('popUpSaid', [q + ' set']); }"
               " catch (e) { cefclient.sendMessage('popUpSaid', [q + ' ' + e.message]); }</script>";
    }
};

// One press of the user opens one pop-up, however many a page asks for on it.
TEST_F(PageTrust, OnePressOpensOnePopUp)
{
    serve(1, "/popup", "<title>popup</title>");
    serve(1, "/frame",
          "<body style='margin:0'><div style='width:100%;height:100%' onclick=\"for (var i = 0; i < 30; ++i)"
          " window.open('" +
              url(1, "/popup") + "?' + i);\"></div><script>parent.postMessage('ready', '*');</script></body>");
    serve(0, "/main",
          "<style>body { margin: 0 }</style><script>"
          "addEventListener('message', function(e) { cefclient.sendMessage('frameSaid', [String(e.data)]); });"
          "</script><iframe src='" +
              url(1, "/frame") + "' style='position:fixed;left:0;top:0;width:100%;height:100%;border:0'></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("frameSaid:ready"));
    Click(PageWidget(main), 100, 100);
    WAIT_FOR(recording_->popUps.size() == 30);
    int opened = 0;
    for (const auto& p : recording_->popUps)
        opened += p.second == "opened";
    EXPECT_EQ(opened, 1);
}

// A frame of another origin asks for pop-ups without a gesture in the
// trusted page (an empty address, about:blank, the application's own page,
// at a desktop's size): each is refused when it asks, and its window.open
// gets null, as in a browser. The twins: the trusted page's own pop-up at
// load, and its own on the user's click after the frame's were refused.
TEST_F(PageTrust, AFrameOfAnotherOriginOpensNoPopUpWithoutAGestureAndGetsNull)
{
    const std::string popup = url(0, "/popup");
    serve(0, "/popup", "<title>popup</title><script>cefclient.sendMessage('popUpLoaded', [location.search]);</script>");
    serve(1, "/frame",
          "<script>var said = [];"
          "[['', 'empty'], ['about:blank', 'blank'], ['" +
              popup +
              "?frame', 'own']].forEach(function(a) {"
              " var w = window.open(a[0], '', 'width=1280,height=1024'); said.push(a[1] + '=' + String(w)); });"
              "parent.postMessage(said.join(','), '*');</script>");
    serve(0, "/main",
          "<style>body { margin: 0 }</style><script>"
          "addEventListener('message', function(e) { cefclient.sendMessage('frameSaid', [String(e.data)]); });"
          "cefclient.sendMessage('loadOpened', [String(window.open('" +
              popup + "?load') !== null)]);</script><div onclick=\"window.open('" + popup +
              "?click')\" style='position:fixed;left:0;top:0;width:100%;height:50%'>open</div><iframe src='" +
              url(1, "/frame") + "' style='position:fixed;left:0;top:60%;width:20px;height:20px'></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("popUpLoaded:?load") && !pageMessages_->starting("frameSaid:").empty());
    EXPECT_TRUE(pageMessages_->received("loadOpened:true"));
    EXPECT_EQ(pageMessages_->starting("frameSaid:")[0], "frameSaid:empty=null,blank=null,own=null");
    EXPECT_EQ(recording_->popUps[popup + "?frame"], "refused");
    Click(PageWidget(main), 100, 50);
    WAIT_FOR(pageMessages_->received("popUpLoaded:?click"));
    EXPECT_EQ(recording_->popUps[popup + "?click"], "opened");
}

// A frame of another origin whose blur handler asks for a pop-up gets none
// as the focus leaves it: not when the host's script moves the focus, not
// when the user presses the application's own field, whose own help pop-up
// opens on that press (one window for one press). The engine's gesture runs
// through both; the frame holds no activation of its own.
TEST_F(PageTrust, APopUpRidesOnNoOtherDocumentsActivation)
{
    serve(0, "/help", "<title>help</title><script>cefclient.sendMessage('popUpLoaded', [location.search]);</script>");
    serve(1, "/popup", "<title>popup</title><script>cefclient.sendMessage('popUpLoaded', [location.search]);</script>");
    serve(1, "/frame",
          "<input id='b'><script>var n = 0;"
          "addEventListener('message', function() {"
          " document.getElementById('b').focus(); parent.postMessage('bFocused', '*'); });"
          "addEventListener('blur', function() { n += 1; var w = window.open('" +
              url(1, "/popup") +
              "?blur' + n); parent.postMessage('blurOpened' + n + '=' + (w !== null), '*'); });"
              "parent.postMessage('ready', '*');</script>");
    serve(0, "/main",
          "<style>body { margin: 0 }</style><script>"
          "addEventListener('message', function(e) { cefclient.sendMessage('frameSaid', [String(e.data)]); });"
          "</script><input id='field' onfocus=\"window.open('" +
              url(0, "/help") +
              "?help')\" style='position:fixed;left:0;top:0;width:100%;height:50%'>"
              "<iframe id='f' src='" +
              url(1, "/frame") + "' style='position:fixed;left:0;top:60%;width:50px;height:20px'></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("frameSaid:ready"));
    auto run = [&main](const std::string& code) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
        m->GetArgumentList()->SetString(0, code + "; 0");
        main->SendProcessMessage(PID_RENDERER, m);
    };
    const std::string focusFrame =
        "document.getElementById('f').focus(); document.getElementById('f').contentWindow.postMessage('go', '*')";
    run(focusFrame);
    WAIT_FOR(pageMessages_->count("frameSaid:bFocused") == 1);
    // The host's script moves the focus to the application's field; the
    // field's own pop-up is the host script's.
    run("document.getElementById('field').focus()");
    WAIT_FOR(pageMessages_->received("frameSaid:blurOpened1=false"));
    WAIT_FOR(pageMessages_->count("popUpLoaded:?help") == 1);
    run(focusFrame);
    WAIT_FOR(pageMessages_->count("frameSaid:bFocused") == 2);
    // The user presses the field.
    Click(PageWidget(main), 100, 50);
    WAIT_FOR(pageMessages_->received("frameSaid:blurOpened2=false"));
    WAIT_FOR(pageMessages_->count("popUpLoaded:?help") == 2);
    EXPECT_EQ(recording_->popUps[url(1, "/popup") + "?blur1"], "refused");
    EXPECT_EQ(recording_->popUps[url(1, "/popup") + "?blur2"], "refused");
    EXPECT_TRUE(pageMessages_->starting("popUpLoaded:?blur").empty());
}

// The window's budget of open pop-ups refuses the eleventh when the page
// asks: its window.open gets null. A closed pop-up gives its place back:
// fourteen opened and closed one at a time all open.
TEST_F(PageTrust, ThePopUpBudgetRefusesWithNullAndAClosedPopUpGivesItsPlaceBack)
{
    serve(0, "/popup", "<title>popup</title><script>cefclient.sendMessage('popUpLoaded', [location.search]);</script>");
    serve(0, "/main",
          "<title>main</title><script>window.opened = []; var got = [];"
          "for (var i = 0; i < 11; ++i) { var w = window.open('/popup?burst' + i); if (w) opened.push(w);"
          " got.push(w === null ? 'null' : 'window'); }"
          "cefclient.sendMessage('burst', [got.join(',')]);</script>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("burst:" + std::string("window,window,window,window,window,window,window,window,"
                                                            "window,window,null")));
    WAIT_FOR(recording_->openPopUps() == 10);
    auto run = [&main](const std::string& code) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
        m->GetArgumentList()->SetString(0, code + "; 0");
        main->SendProcessMessage(PID_RENDERER, m);
    };
    run("opened.forEach(function(w) { w.close(); })");
    WAIT_FOR(recording_->openPopUps() == 0);
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        const std::string query = "?cycle" + std::to_string(i);
        run("window.cycle = window.open('/popup" + query + "')");
        WAIT_FOR(pageMessages_->received("popUpLoaded:" + query));
        run("window.cycle.close()");
        WAIT_FOR(recording_->openPopUps() == 0);
    }
}

// The trusted page's web components (a target=_blank form in an open and in
// a closed shadow tree, a link in a closed one) open pop-ups whose page, of
// the trusted origin, keeps its page functions, also after a frame of
// another origin removed a frame inside its own window.open call. The same
// pop-up page of another origin gets none of them.
TEST_F(PageTrust, PopUpPagesAreJudgedByTheirOwnOrigin)
{
    const std::string secret = writeFile("secret.txt", "abc");
    serve(0, "/popup", presetTrier(secret));
    serve(1, "/popup", presetTrier(secret));
    // The other origin's frame: a window.open of a child frame whose address
    // argument removes that child; then a link of its own.
    serve(1, "/frame",
          "<body style='margin:0'><a target='_blank' href='" + url(1, "/popup") +
              "?other' style='display:block;width:100%;height:100%'>other</a><script>"
              "var f = document.createElement('iframe'); document.body.appendChild(f);"
              "var open = f.contentWindow.open;"
              "try { open.call(f.contentWindow, { toString: function() { f.remove(); return '" +
              url(1, "/popup") +
              "?gone'; } }); } catch (e) {}"
              "parent.postMessage('ready', '*');</script></body>");
    const std::string form =
        "<form action='" + url(0, "/popup") +
        "' target='_blank' style='height:100%;margin:0'><input type='hidden' name='via' value='MODE-form'>"
        "<button style='width:100%;height:100%'>go</button></form>";
    const std::string link = "<a target='_blank' href='" + url(0, "/popup") +
                             "?via=closed-link' style='display:block;width:100%;height:100%'>go</a>";
    auto shadow = [](const std::string& id, const std::string& mode, std::string html) {
        for (size_t at; (at = html.find("MODE")) != std::string::npos;)
            html.replace(at, 4, mode);
        return "<script>document.getElementById('" + id + "').attachShadow({mode: '" + mode + "'}).innerHTML = \"" +
               html + "\";</script>";
    };
    serve(0, "/main",
          "<style>body { margin: 0 } div, iframe { position: fixed; top: 0; width: 25%; height: 100%; border: 0 }"
          "</style><script>"
          "addEventListener('message', function(e) { cefclient.sendMessage('frameSaid', [String(e.data)]); });"
          "</script>"
          "<div id='a' style='left:0'></div><div id='b' style='left:25%'></div><div id='c' style='left:50%'></div>"
          "<iframe src='" +
              url(1, "/frame") + "' style='left:75%'></iframe>" + shadow("a", "open", form) +
              shadow("b", "closed", form) + shadow("c", "closed", link));
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("frameSaid:ready"));
    GtkWidget* view = PageWidget(main);
    ASSERT_NE(view, nullptr);
    // The middle of each quarter of the page.
    auto quarter = [view](int i) { return gtk_widget_get_allocated_width(view) * (2 * i + 1) / 8; };
    const struct {
        int quarter;
        const char* said;
    } clicks[] = {
        {0, "popUpSaid:?via=open-form set"},
        {1, "popUpSaid:?via=closed-form set"},
        {2, "popUpSaid:?via=closed-link set"},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.said);
        Click(view, quarter(c.quarter), 100);
        WAIT_FOR(!pageMessages_->starting(std::string(c.said).substr(0, std::string(c.said).size() - 4)).empty());
        EXPECT_TRUE(pageMessages_->received(c.said));
    }
    // The frame's own link, clicked by the user: its page is its own.
    Click(view, quarter(3), 100);
    WAIT_FOR(!pageMessages_->starting("popUpSaid:?other ").empty());
    const std::string said = pageMessages_->starting("popUpSaid:?other ")[0];
    EXPECT_NE(said.find("only available to pages of the window's trusted origin"), std::string::npos) << said;
    const auto gone = recording_->popUps.find(url(1, "/popup") + "?gone");
    EXPECT_TRUE(gone == recording_->popUps.end() || gone->second == "refused");
}

// A form of another origin's frame, in a shadow tree and sent by script
// without a gesture, opens nothing, though the user had just clicked the
// trusted page's link to the same address (its click cancelled). The twin:
// the trusted page's own script opens its pop-up without a gesture.
TEST_F(PageTrust, AnotherOriginsShadowFormGetsNothingFromTheTrustedPagesClick)
{
    const std::string secret = writeFile("secret.txt", "abc");
    serve(1, "/popup", presetTrier(secret));
    serve(0, "/popup", presetTrier(secret));
    serve(1, "/frame",
          "<div id='h'></div><script>"
          "var root = document.getElementById('h').attachShadow({mode: 'closed'});"
          "root.innerHTML = \"<form action='" +
              url(1, "/popup") +
              "' target='_blank'><input type='hidden' name='via' value='shadow'></form>\";"
              "addEventListener('message', function() { root.querySelector('form').requestSubmit(); });"
              "parent.postMessage('ready', '*');</script>");
    serve(0, "/main",
          "<style>body { margin: 0 }</style><script>"
          "addEventListener('message', function(e) { cefclient.sendMessage('frameSaid', [String(e.data)]); });"
          "</script><a id='l' target='_blank' href='" +
              url(1, "/popup") +
              "?via=shadow' onclick='cefclient.sendMessage(\"cancelled\"); return false'"
              " style='position:fixed;left:0;top:0;width:100%;height:50%'>link</a>"
              "<iframe id='b' src='" +
              url(1, "/frame") + "' style='position:fixed;left:0;top:60%;width:20px;height:20px'></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("frameSaid:ready"));
    Click(PageWidget(main), 100, 50);
    WAIT_FOR(pageMessages_->received("cancelled"));
    auto run = [&main](const std::string& code) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
        m->GetArgumentList()->SetString(0, code + "; 0");
        main->SendProcessMessage(PID_RENDERER, m);
    };
    run("document.getElementById('b').contentWindow.postMessage('go', '*')");
    WAIT_FOR(recording_->popUps.count(url(1, "/popup") + "?via=shadow") == 1);
    EXPECT_EQ(recording_->popUps[url(1, "/popup") + "?via=shadow"], "refused");
    // The twin: the page's own script (after the host's ran).
    run("setTimeout(function() { window.open('" + url(0, "/popup") + "?via=script'); }, 0)");
    WAIT_FOR(pageMessages_->received("popUpSaid:?via=script set"));
}

// A preset holds for the window's following file dialogs that documents of
// the trusted origin ask for: the next page of that origin and its frame of
// that origin. A frame of another origin in it never gets it.
TEST_F(PageTrust, APresetServesTheTrustedOriginsFollowingDocuments)
{
    const std::string secret = writeFile("secret.txt", "abc");
    serve(0, "/preset",
          "<title>preset</title><script>cefclient.setFileDialogState([['" + secret +
              "']], 0); cefclient.sendMessage('presetDone');</script>");
    serve(0, "/input", kFileInputPage);
    const std::string frameInput =
        "<input type='file' style='position:fixed;left:0;top:0;width:100%;height:100%'"
        " onchange=\"parent.postMessage('picked:' + Array.from(this.files).map("
        "function(x) { return x.name; }).join(','), '*')\">"
        "<script>parent.postMessage('inputReady', '*');</script>";
    serve(0, "/frameInput", frameInput);
    serve(1, "/frameInput", frameInput);
    auto framed = [this](int server) {
        return "<style>body { margin: 0 }</style><script>"
               "window.addEventListener('message', function(e) { cefclient.sendMessage(String(e.data)); });"
               "</script><iframe src='" +
               url(server, "/frameInput") +
               "' style='position:fixed;left:0;top:0;width:100%;height:100%;border:0'></iframe>";
    };
    serve(0, "/framedOwn", framed(0));
    serve(0, "/framedOther", framed(1));

    CefRefPtr<CefBrowser> main = openMain(url(0, "/preset"));
    WAIT_FOR(pageMessages_->received("presetDone"));
    main->GetMainFrame()->LoadURL(url(0, "/input"));
    WAIT_FOR(pageMessages_->count("inputReady") == 1);
    EXPECT_FALSE(clickShowsChooser(main));
    EXPECT_TRUE(pageMessages_->received("picked:secret.txt=3"));

    main->GetMainFrame()->LoadURL(url(0, "/framedOwn"));
    WAIT_FOR(pageMessages_->count("inputReady") == 2);
    EXPECT_FALSE(clickShowsChooser(main));
    EXPECT_TRUE(pageMessages_->received("picked:secret.txt"));

    // The twin: another origin's frame gets the chooser.
    main->GetMainFrame()->LoadURL(url(0, "/framedOther"));
    WAIT_FOR(pageMessages_->count("inputReady") == 3);
    EXPECT_TRUE(clickShowsChooser(main));
}

// A page of another origin on top cannot take the trusted origin's preset
// away: its clear is refused and the next trusted page still has the preset.
// The twin: the trusted page's own clear switches it off.
TEST_F(PageTrust, OnlyPagesOfTheTrustedOriginClearThePreset)
{
    const std::string secret = writeFile("secret.txt", "abc");
    serve(0, "/preset",
          "<title>preset</title><script>cefclient.setFileDialogState([['" + secret +
              "']], 0); cefclient.sendMessage('presetDone');</script>");
    const std::string clear =
        "<title>clear</title><script>try { cefclient.clearFileDialogState();"
        " cefclient.sendMessage('clearTaken'); } catch (e) {"
        " cefclient.sendMessage('clearRefused'); }</script>";
    serve(0, "/clear", clear);
    serve(1, "/clear", clear);
    serve(0, "/input", kFileInputPage);

    CefRefPtr<CefBrowser> main = openMain(url(0, "/preset"));
    WAIT_FOR(pageMessages_->received("presetDone"));
    main->GetMainFrame()->LoadURL(url(1, "/clear"));
    WAIT_FOR(pageMessages_->received("clearRefused") || pageMessages_->received("clearTaken"));
    EXPECT_TRUE(pageMessages_->received("clearRefused"));
    main->GetMainFrame()->LoadURL(url(0, "/input"));
    WAIT_FOR(pageMessages_->count("inputReady") == 1);
    EXPECT_FALSE(clickShowsChooser(main));
    EXPECT_TRUE(pageMessages_->received("picked:secret.txt=3"));

    main->GetMainFrame()->LoadURL(url(0, "/clear"));
    WAIT_FOR(pageMessages_->received("clearTaken"));
    main->GetMainFrame()->LoadURL(url(0, "/input"));
    WAIT_FOR(pageMessages_->count("inputReady") == 2);
    EXPECT_TRUE(clickShowsChooser(main));
}

// The host's start URL that its server redirects to another of its origins
// makes the landing page the trusted origin's: its preset and its pop-up at
// load work. The twin: a page's own navigation that a server redirects
// changes nothing (the page it lands on is judged by its own origin).
TEST_F(PageTrust, TheLandingPageOfTheHostsRedirectedLoadIsTrusted)
{
    const std::string secret = writeFile("secret.txt", "abc");
    auto redirect = [](const std::string& to) {
        return ScriptedServer::Response(302, "Found", "text/html", "", "Location: " + to + "\r\n");
    };
    auto landing = [&secret](const std::string& who, const std::string& popUp) {
        return "<title>landing</title><script>try { cefclient.setFileDialogState([['" + secret +
               "']], 0); cefclient.sendMessage('presetSaid', ['" + who +
               " set']); } catch (e) { cefclient.sendMessage('presetSaid', ['" + who +
               " ' + e.message]); } window.open('" + popUp + "');</script>";
    };
    serve(1, "/popup", "<title>popup</title>");
    serve(0, "/popup", "<title>popup</title>");
    serveResponse(0, "/start", redirect(url(1, "/landing")));
    serve(1, "/landing", landing("host", url(1, "/popup") + "?host"));
    serveResponse(1, "/hop", redirect(url(0, "/landing")));
    serve(0, "/landing", landing("page", url(0, "/popup") + "?page"));

    CefRefPtr<CefBrowser> main = openMain(url(0, "/start"));
    WAIT_FOR(!pageMessages_->starting("presetSaid:host").empty());
    EXPECT_TRUE(pageMessages_->received("presetSaid:host set"));
    WAIT_FOR(recording_->popUps.count(url(1, "/popup") + "?host") == 1);
    EXPECT_EQ(recording_->popUps[url(1, "/popup") + "?host"], "opened");

    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
    m->GetArgumentList()->SetString(0, "location.href = '" + url(1, "/hop") + "'; 0");
    main->SendProcessMessage(PID_RENDERER, m);
    WAIT_FOR(!pageMessages_->starting("presetSaid:page").empty());
    const std::string said = pageMessages_->starting("presetSaid:page")[0];
    EXPECT_NE(said.find("only available to pages of the window's trusted origin"), std::string::npos) << said;
    WAIT_FOR(recording_->popUps.count(url(0, "/popup") + "?page") == 1);
    EXPECT_EQ(recording_->popUps[url(0, "/popup") + "?page"], "refused");
}

// A page of another origin that replaced the host's load (its own navigation,
// redirected by its own server to a page that is slow to come) is not the
// host's load: while both are under way, the page on top is still refused.
// The twin is the test above: the host's own redirected load is trusted.
TEST_F(PageTrust, APagesRedirectWhileTheHostsLoadIsUnderWayTrustsNothing)
{
    const std::string secret = writeFile("secret.txt", "abc");
    serve(0, "/trusted", "<title>trusted</title><script>cefclient.sendMessage('trustedReady');</script>");
    serve(1, "/page", "<title>page</title><script>cefclient.sendMessage('pageReady');</script>");
    serveResponse(1, "/r",
                  ScriptedServer::Response(302, "Found", "text/html", "", "Location: " + url(1, "/slow") + "\r\n"));
    hold(0, "/next");
    hold(1, "/slow");
    auto run = [](CefRefPtr<CefBrowser> browser, const std::string& script) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
        m->GetArgumentList()->SetString(0, script + "; 0");
        browser->SendProcessMessage(PID_RENDERER, m);
    };

    CefRefPtr<CefBrowser> main = openMain(url(0, "/trusted"));
    WAIT_FOR(pageMessages_->received("trustedReady"));
    run(main, "location.href = '" + url(1, "/page") + "'");
    WAIT_FOR(pageMessages_->received("pageReady"));
    // The host's setURL, whose page is slow to come.
    handler_->trustHostURL(url(0, "/next"));
    main->GetMainFrame()->LoadURL(url(0, "/next"));
    WAIT_FOR(heldAsked() == 1);
    run(main, "location.href = '" + url(1, "/r") + "'");
    WAIT_FOR(heldAsked() == 2);
    run(main, "try { cefclient.setFileDialogState([['" + secret +
                  "']], 0); cefclient.sendMessage('presetSaid', ['set']); }"
                  " catch (e) { cefclient.sendMessage('presetSaid', [e.message]); }");
    WAIT_FOR(!pageMessages_->starting("presetSaid:").empty());
    const std::string said = pageMessages_->starting("presetSaid:")[0];
    EXPECT_NE(said.find("only available to pages of the window's trusted origin"), std::string::npos) << said;
    releaseHeld();
}

// The user's clicks in an embedded frame of another origin are the window's
// user activity; the frame's own reportUserActivity() stays refused.
TEST_F(PageTrust, TheUsersClickInAFrameOfAnotherOriginIsActivity)
{
    serve(1, "/frame",
          "<body style='margin:0'><script>var said;"
          "try { reportUserActivity(); said = 'reported'; } catch (e) { said = 'refused'; }"
          "parent.postMessage(said, '*');</script></body>");
    serve(0, "/main",
          "<style>body { margin: 0 }</style><script>"
          "addEventListener('message', function(e) { cefclient.sendMessage('frameSaid', [String(e.data)]); });"
          "</script><iframe src='" +
              url(1, "/frame") + "' style='position:fixed;left:0;top:0;width:100%;height:100%;border:0'></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("frameSaid:refused"));
    const int before = notifier_->activity;
    Click(PageWidget(main), 100, 100);
    WAIT_FOR(notifier_->activity > before);
}

// What this process writes on its standard error (the log) while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : path_(path)
    {
        fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
    }
    ~StderrCapture() { restore(); }
    // Stops capturing; what was written.
    std::string text()
    {
        restore();
        std::ifstream in(path_);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// History steps are taken as in any browser: the top page's own
// history.back(), and a frame of another origin's history.forward() that
// brings that origin's page back on top. That page reaches nothing beyond
// its own document.
TEST_F(PageTrust, HistoryStepsAreTakenAndThePageOnTopIsJudgedByItsOrigin)
{
    const std::string secret = writeFile("secret.txt", "abc");
    const std::string shown =
        "<script>addEventListener('pageshow', function() {"
        " cefclient.sendMessage('shown', [location.pathname]);"
        " try { cefclient.setFileDialogState([['" +
        secret +
        "']], 0); cefclient.sendMessage('preset', [location.pathname + ' set']); }"
        " catch (e) { cefclient.sendMessage('preset', [location.pathname + ' refused']); } });</script>";
    // Kept out of the page cache: each step loads its page.
    auto uncached = [](const std::string& html) {
        return ScriptedServer::Response(200, "OK", "text/html; charset=utf-8", html, "Cache-Control: no-store\r\n");
    };
    serve(1, "/frame", "<script>addEventListener('message', function() { history.forward(); });</script>");
    serveResponse(1, "/page", uncached("<title>other</title>" + shown));
    serveResponse(
        0, "/main",
        uncached("<title>main</title><style>body { margin: 0 }</style>" + shown + "<a href='" + url(1, "/page") +
                 "' style='position:fixed;left:0;top:0;width:100%;height:50%'>go</a>"
                 "<iframe src='" +
                 url(1, "/frame") + "' style='position:fixed;left:0;top:60%;width:20px;height:20px'></iframe>"));
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    auto run = [&main](const std::string& code) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
        m->GetArgumentList()->SetString(0, code + "; 0");
        main->SendProcessMessage(PID_RENDERER, m);
    };
    WAIT_FOR(pageMessages_->starting("preset:/main").size() == 1);
    EXPECT_TRUE(pageMessages_->received("preset:/main set"));
    StderrCapture log(folder_ + "/log.txt");
    // The user follows the link; the page of the other origin steps back.
    Click(PageWidget(main), 100, 50);
    WAIT_FOR(pageMessages_->count("shown:/page") == 1);
    run("history.back()");
    WAIT_FOR(pageMessages_->count("shown:/main") == 2);
    // The frame of the other origin steps forward: its origin's page is on
    // top again, and gets no preset.
    run("document.querySelector('iframe').contentWindow.postMessage('forward', '*')");
    WAIT_FOR(pageMessages_->starting("preset:/page").size() == 2);
    EXPECT_EQ(pageMessages_->count("preset:/page refused"), 2);
    EXPECT_EQ(pageMessages_->count("preset:/page set"), 0);
    // Nothing was refused, and the log says so.
    EXPECT_EQ(log.text().find("Refused to navigate"), std::string::npos);
}

// The download folder is the trusted origin's to set: a page of another
// origin that the window went to sets none; the trusted origin's page does.
TEST_F(PageTrust, OnlyPagesOfTheTrustedOriginSetTheDownloadFolder)
{
    commandAWindow();
    scoped_refptr<ClientHandler> window = commandWindow_->getHandler();
    // Text drops go behind the download folder in the same queue: once they
    // are on, the folder had its turn.
    auto setFolder = [](const std::string& folder) {
        return "<script>cefclient.sendMessage('setDownloadLocation', ['" + folder +
               "']); cefclient.sendMessage('enable-dragndrop');</script>";
    };
    serve(0, "/start", "<title>start</title>");
    serve(1, "/other", "<title>other</title>" + setFolder("/tmp/other"));
    serve(0, "/own", "<title>own</title>" + setFolder("/tmp/own"));
    CefRefPtr<CefBrowser> main = openMain(url(0, "/start"));
    ASSERT_TRUE(main);
    main->GetMainFrame()->LoadURL(url(1, "/other"));
    WAIT_FOR(window->dragDropEnabled());
    EXPECT_EQ(window->downloadDirectory(), "");
    main->GetMainFrame()->LoadURL(url(0, "/own"));
    WAIT_FOR(window->downloadDirectory() == "/tmp/own");
}

}  // namespace
