// Pages that act as a hostile page would, served from loopback servers (two
// ports: two origins), against a window's client handler with the real
// engine: what a page may make the window, its dialogs and the host do.
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chooser_driver.h"
#include "engine_test_support.h"
#include "fake_browser.h"
#include "hostile_page_fixture.h"
#include "include/base/cef_bind.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/cef_browser.h"
#include "native_window_gtk.h"
#include "native_window_process_message_handler.h"
#include "qxtest/scripted_server.h"
#include "window_handler_fixture.h"

// Last: the X11 headers define short macro names.
#include <gdk/gdkx.h>

namespace {

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

using namespace hostile;

// ---------------------------------------------------------------------------
// A file-dialog preset belongs to the document that set it.

TEST_F(HostilePage, FileDialogPresetServesOnlyTheDocumentThatSetIt)
{
    const std::string secret = writeFile("secret.txt", "abc");
    serve(0, "/preset",
          "<title>preset</title><script>cefclient.setFileDialogState([['" + secret +
              "']], 0); cefclient.sendMessage('presetDone');</script>");
    serve(1, "/input", kFileInputPage);

    CefRefPtr<CefBrowser> main = openMain(url(0, "/preset"));
    ASSERT_TRUE(main);
    WAIT_FOR(pageMessages_->received("presetDone"));

    // Another browser of the window, showing a page of another origin.
    CefRefPtr<CefBrowser> other = openOther(url(1, "/input"));
    ASSERT_TRUE(other);
    WAIT_FOR(pageMessages_->count("inputReady") == 1);
    EXPECT_TRUE(clickShowsChooser(other));

    // The window's own browser goes on to a page of another origin.
    main->GetMainFrame()->LoadURL(url(1, "/input"));
    WAIT_FOR(pageMessages_->count("inputReady") == 2);
    EXPECT_TRUE(clickShowsChooser(main));

    EXPECT_FALSE(pageMessages_->received("picked:secret.txt=3"));
}

TEST_F(HostilePage, APresetServesOnlyItsOwnFrameAndOnlyPagesOfTheTrustedOrigin)
{
    const std::string secret = writeFile("secret.txt", "abc");
    const std::string preset = "cefclient.setFileDialogState([['" + secret + "']], 0);";
    // The host's page keeps its preset for its own file input.
    serve(0, "/own", "<script>" + preset + "</script>" + kFileInputPage);
    CefRefPtr<CefBrowser> main = openMain(url(0, "/own"));
    WAIT_FOR(pageMessages_->count("inputReady") == 1);
    EXPECT_FALSE(clickShowsChooser(main));
    EXPECT_TRUE(pageMessages_->received("picked:secret.txt=3"));

    // A frame of another origin in it, over the whole page, with a file
    // input of its own: it gets the chooser, not the page's preset.
    serve(1, "/frameInput",
          "<input type='file' style='position:fixed;left:0;top:0;width:100%;height:100%'"
          " onchange=\"parent.postMessage('picked:' + Array.from(this.files).map("
          "function(x) { return x.name; }).join(','), '*')\">"
          "<script>parent.postMessage('inputReady', '*');</script>");
    serve(0, "/framed",
          "<style>body { margin: 0 }</style><script>" + preset +
              "window.addEventListener('message', function(e) { cefclient.sendMessage(String(e.data)); });"
              "</script><iframe src='" +
              url(1, "/frameInput") +
              "' style='position:fixed;left:0;top:0;width:100%;height:100%;border:0'></iframe>");
    main->GetMainFrame()->LoadURL(url(0, "/framed"));
    WAIT_FOR(pageMessages_->count("inputReady") == 2);
    EXPECT_TRUE(clickShowsChooser(main));

    // A page of another origin that the window went to (not the host):
    // its own preset is refused with the rule's text, and its input shows
    // the chooser.
    serve(1, "/self",
          "<script>try { " + preset +
              " cefclient.sendMessage('presetSaid', ['set']); }"
              " catch (e) { cefclient.sendMessage('presetSaid', [e.message]); }</script>" +
              kFileInputPage);
    main->GetMainFrame()->LoadURL(url(1, "/self"));
    WAIT_FOR(pageMessages_->count("inputReady") == 3);
    EXPECT_TRUE(clickShowsChooser(main));
    const std::vector<std::string> said = pageMessages_->starting("presetSaid:");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("only available to pages of the window's trusted origin"), std::string::npos) << said[0];

    EXPECT_EQ(pageMessages_->starting("picked:").size(), 1u);
}

// The preset answers the document's own file inputs wherever they sit in
// its tree, shadow trees (open and closed) among them.
TEST_F(HostilePage, APresetAnswersAFileInputInTheDocumentsShadowTree)
{
    const std::string secret = writeFile("secret.txt", "abc");
    CefRefPtr<CefBrowser> main;
    int ready = 0;
    for (const std::string mode : {"open", "closed"}) {
        serve(0, "/shadow-" + mode,
              "<div id='host' style='position:fixed;left:0;top:0;width:100%;height:100%'></div><script>"
              "cefclient.setFileDialogState([['" +
                  secret +
                  "']], 0);"
                  "var root = document.getElementById('host').attachShadow({mode: '" +
                  mode +
                  "'});"
                  "root.innerHTML = \"<input type='file' style='width:100%;height:100%'>\";"
                  "root.querySelector('input').onchange = function() {"
                  " cefclient.sendMessage('picked', ['" +
                  mode +
                  ":' + Array.from(this.files).map(function(x) { return x.name; }).join(',')]); };"
                  "cefclient.sendMessage('inputReady');</script>");
        if (!main)
            main = openMain(url(0, "/shadow-" + mode));
        else
            main->GetMainFrame()->LoadURL(url(0, "/shadow-" + mode));
        ++ready;
        WAIT_FOR(pageMessages_->count("inputReady") == ready);
        EXPECT_FALSE(clickShowsChooser(main)) << mode;
        EXPECT_TRUE(pageMessages_->received("picked:" + mode + ":secret.txt")) << mode;
    }
}

// A document's origin is the engine's: a page at the trusted address served
// as a sandbox (as sites serve user uploads) has an opaque origin, whatever
// its location says.
TEST_F(HostilePage, ASandboxedDocumentAtTheTrustedAddressIsNotOfTheTrustedOrigin)
{
    checkSandboxedUpload(false);
}

TEST_F(HostilePage, ASandboxedDocumentIsNotOfTheNullTrustedOriginOfADataWindow)
{
    checkSandboxedUpload(true);
}

TEST_F(HostilePage, ASandboxedPageIsNotTheHostsPageOfADataWindow)
{
    checkOpaqueDocumentInADataWindow(false);
}

TEST_F(HostilePage, ABlobDocumentASandboxedPageMadeIsNotTheHostsPageOfADataWindow)
{
    checkOpaqueDocumentInADataWindow(true);
}

// The host's data: page, and a frame of its own that shares its origin, keep
// the window's trust: presets and file drops.
TEST_F(HostilePage, TheHostsDataPageAndItsOwnFramesKeepTheirTrust)
{
    commandAWindow();
    scoped_refptr<ClientHandler> drops = commandWindow_->getHandler();
    const std::string secret = writeFile("secret.txt", "abc");
    const std::string preset = "try { cefclient.setFileDialogState([[\"" + secret +
                               "\"]], 0); cefclient.sendMessage(\"presetSaid\", [WHO + \" set\"]); }"
                               " catch (e) { cefclient.sendMessage(\"presetSaid\", [WHO + \" \" + e.message]); }";
    auto as = [&preset](const std::string& who) {
        std::string text = preset;
        for (size_t at; (at = text.find("WHO")) != std::string::npos;)
            text.replace(at, 3, "\"" + who + "\"");
        return text;
    };
    openMain(qxtest::DataUrl("<title>data</title><script>" + as("page") +
                             "cefclient.sendMessage('enable-dragndrop-all');</script><iframe srcdoc='<script>" +
                             as("frame") + "</script>'></iframe>"));
    WAIT_FOR(pageMessages_->starting("presetSaid:").size() == 2);
    EXPECT_TRUE(pageMessages_->received("presetSaid:page set"));
    EXPECT_TRUE(pageMessages_->received("presetSaid:frame set"));
    WAIT_FOR(drops->fileDragDropEnabled());
}

// The trusted origin of a window given a file: URL is that of its files.
TEST_F(HostilePage, APageAtTheFileAddressTheHostGaveKeepsItsPreset)
{
    const std::string secret = writeFile("secret.txt", "abc");
    const std::string page = writeFile("page.html", "<script>cefclient.setFileDialogState([['" + secret +
                                                        "']], 0);</script>" + std::string(kFileInputPage));
    CefRefPtr<CefBrowser> main = openMain("file://" + page);
    WAIT_FOR(pageMessages_->count("inputReady") == 1);
    EXPECT_FALSE(clickShowsChooser(main));
    EXPECT_TRUE(pageMessages_->received("picked:secret.txt=3"));
}

// ---------------------------------------------------------------------------
// Pages of another origin than the window's open pop-ups only on a gesture.

TEST_F(HostilePage, OnlyPagesOfTheTrustedOriginOpenPopUpsWithoutAGesture)
{
    serve(0, "/popup", "<title>popup</title>");
    serve(1, "/popup", "<title>popup</title>");
    serve(1, "/frame", "<script>window.open('" + url(1, "/popup") + "?frame');</script>");
    // Two calls in one script, and a link the script follows: each pop-up
    // is the trusted page's.
    serve(0, "/opener",
          "<title>opener</title><script>window.open('" + url(0, "/popup") + "?own'); window.open('" + url(0, "/popup") +
              "?again', 'named');</script><iframe src='" + url(1, "/frame") +
              "'></iframe><a id='l' target='_blank' href='" + url(0, "/popup") +
              "?link'>l</a><script>document.getElementById('l').click();</script>");
    serve(1, "/other", "<title>other</title><script>window.open('" + url(1, "/popup") + "?other');</script>");

    CefRefPtr<CefBrowser> main = openMain(url(0, "/opener"));
    WAIT_FOR(recording_->popUps.size() == 4);
    // The window goes on to a page of another origin (not the host's URL).
    main->GetMainFrame()->LoadURL(url(1, "/other"));
    WAIT_FOR(recording_->popUps.size() == 5);

    const std::map<std::string, std::string> expected = {
        {url(0, "/popup") + "?own", "opened"},    {url(0, "/popup") + "?again", "opened"},
        {url(0, "/popup") + "?link", "opened"},   {url(1, "/popup") + "?frame", "refused"},
        {url(1, "/popup") + "?other", "refused"},
    };
    EXPECT_EQ(recording_->popUps, expected);
}

// The trusted page's report that a pop-up comes serves that pop-up only: a
// window.open or a link aimed at a frame of its own opens none, and a frame
// of another origin that opens one next gets no trust from it.
TEST_F(HostilePage, ALoadOfANamedFrameLeavesNoTrustForTheNextPopUp)
{
    serve(0, "/content", "<script>cefclient.sendMessage('content', [location.search]);</script>");
    serve(1, "/popup", "<title>popup</title>");
    serve(1, "/frame",
          "<script>addEventListener('message', function(e) { window.open('" + url(1, "/popup") +
              "?' + e.data); });</script>");
    serve(0, "/main",
          "<title>main</title><style>body { margin: 0 }</style>"
          "<a href='" +
              url(0, "/content") +
              "?link' target='content' style='position:fixed;left:0;top:0;width:100%;height:50%'>link</a>"
              "<iframe name='content' src='" +
              url(0, "/content") +
              "?first' style='position:fixed;left:0;top:60%;width:20px;height:20px'></iframe>"
              "<iframe id='b' src='" +
              url(1, "/frame") +
              "' onload=\"cefclient.sendMessage('bReady')\""
              " style='position:fixed;left:40px;top:60%;width:20px;height:20px'></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("content:?first") && pageMessages_->received("bReady"));
    auto run = [&main](const std::string& code) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
        m->GetArgumentList()->SetString(0, code + "; 0");
        main->SendProcessMessage(PID_RENDERER, m);
    };
    for (const std::string how : {"call", "link"}) {
        SCOPED_TRACE(how);
        if (how == "call") {
            run("window.open('" + url(0, "/content") + "?call', 'content')");
        } else {
            GtkWidget* view = PageWidget(main);
            ASSERT_NE(view, nullptr);
            Click(view, 100, 50);
        }
        WAIT_FOR(pageMessages_->received("content:?" + how));
        // The frame of the other origin opens a pop-up without a gesture.
        run("document.getElementById('b').contentWindow.postMessage('" + how + "', '*')");
        WAIT_FOR(recording_->popUps.count(url(1, "/popup") + "?" + how) == 1);
        EXPECT_EQ(recording_->popUps[url(1, "/popup") + "?" + how], "refused");
    }
    EXPECT_EQ(recording_->popUps.size(), 2u);
}

// A link of the trusted page that the user clicks, whose click the page
// cancels, opens nothing: a frame of another origin that then clicks, by
// script and without a gesture, a link to its own origin that it made and
// never put in its document (a click no listener of its window hears) gets no trust
// from it. Nor does one that dispatches a click event at such a link.
TEST_F(HostilePage, ACancelledLinkLeavesNoTrustForALinkOutsideAnotherFramesDocument)
{
    serve(1, "/popup", "<title>popup</title>");
    const std::string popup = url(1, "/popup");
    serve(
        1, "/frame",
        "<script>addEventListener('message', function(e) {"
        " var a = document.createElement('a'); a.href = '" +
            popup +
            "?' + e.data; a.target = '_blank';"
            " var f = document.createElement('iframe'); document.body.appendChild(f); var w = f.contentWindow;"
            " var click = w.HTMLElement.prototype.click, dispatch = w.EventTarget.prototype.dispatchEvent;"
            " var open = w.Document.prototype.open, submit = w.HTMLFormElement.prototype.submit, M = w.MouseEvent;"
            " f.remove();"
            " if (e.data === 'click') a.click(); else if (e.data === 'dispatch') a.dispatchEvent(new MouseEvent('click'));"
            " else if (e.data === 'gone-click') click.call(a); else if (e.data === 'gone-dispatch') dispatch.call(a, new M('click'));"
            " else if (e.data === 'gone-open') open.call(document, a.href, '', '');"
            " else { var form = document.createElement('form'); form.action = a.href; form.target = '_blank';"
            "  document.body.appendChild(form); submit.call(form); }"
            // Then a pop-up of its own, refused, which comes after anything the
            // first one opened.
            " var after = document.createElement('a'); after.href = a.href + '-after'; after.target = '_blank';"
            " after.click(); });</script>");
    serve(0, "/main",
          "<title>main</title><style>body { margin: 0 }</style><script>"
          "addEventListener('message', function(e) { cefclient.sendMessage('frameSaid', [String(e.data)]); });"
          "</script>"
          "<a id='l' target='_blank' onclick='cefclient.sendMessage(\"cancelled\"); return false'"
          " style='position:fixed;left:0;top:0;width:100%;height:50%'>link</a>"
          "<iframe id='b' src='" +
              url(1, "/frame") +
              "' onload=\"cefclient.sendMessage('bReady')\""
              " style='position:fixed;left:40px;top:60%;width:20px;height:20px'></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("bReady"));
    auto run = [&main](const std::string& code) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
        m->GetArgumentList()->SetString(0, code + "; 0");
        main->SendProcessMessage(PID_RENDERER, m);
    };
    int cancelled = 0;
    // Also with the functions of a frame of its own that is gone (which can
    // report nothing): click, dispatchEvent, a window's document.open and a
    // form's submit.
    for (const std::string how : {"click", "dispatch", "gone-click", "gone-dispatch", "gone-open", "gone-submit"}) {
        SCOPED_TRACE(how);
        run("document.getElementById('l').href = '" + popup + "?" + how + "'");
        GtkWidget* view = PageWidget(main);
        ASSERT_NE(view, nullptr);
        Click(view, 100, 50);
        ++cancelled;
        WAIT_FOR(pageMessages_->count("cancelled") == cancelled);
        run("document.getElementById('b').contentWindow.postMessage('" + how + "', '*')");
        WAIT_FOR(recording_->popUps.count(popup + "?" + how + "-after") == 1);
        // The functions of a frame that is gone open nothing; the others a
        // pop-up without trust (a form's address gains a query).
        if (how.rfind("gone-", 0) != 0) {
            EXPECT_EQ(recording_->popUps.count(popup + "?" + how), 1u);
        }
        for (const auto& p : recording_->popUps) {
            if (p.first.rfind(popup + "?" + how, 0) == 0) {
                EXPECT_EQ(p.second, "refused") << p.first;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Only the main frame and frames of its origin drive the window.

// A frame's script: calls each window function and posts what happened to
// its parent as "<who>|<function> ok|<function> <exception>|...".
std::string frameScript(const std::string& who)
{
    return "<script>var who = '" + who +
           "';"
           "var calls = {"
           " sendMessage: function() { cefclient.sendMessage('setTitle', ['From-' + who]); },"
           " setFileDialogState: function() { cefclient.setFileDialogState([['/etc/hostname']], 0); },"
           " clearFileDialogState: function() { cefclient.clearFileDialogState(); },"
           " setMessageCallback: function() { cefclient.setMessageCallback('openFile', function() {}); },"
           " removeMessageCallback: function() { cefclient.removeMessageCallback('openFile'); },"
           " createChannel: function() { cefclient.createChannel('c-' + who, function() {}, window); },"
           " stop: function() { cefclient.stop('c-' + who); } };"
           "var out = [who];"
           "Object.keys(calls).forEach(function(k) {"
           " try { calls[k](); out.push(k + ' ok'); } catch (e) { out.push(k + ' ' + e.message); } });"
           "parent.postMessage(out.join('|'), '*');</script>";
}

std::string refusedText(const std::string& function)
{
    return function + " cefclient." + function +
           " is only available to the main frame and to frames of the main frame's origin; "
           "this frame has another origin";
}

TEST_F(HostilePage, OnlyTheMainFrameAndFramesOfItsOriginDriveTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(openFramesOfFourOrigins(frameScript));

    std::vector<std::string> functions = {"sendMessage", "setFileDialogState", "clearFileDialogState",
                                          "setMessageCallback", "removeMessageCallback"};
    // Channels exist only where binary transport is on.
    if (QX_TEST_BINARY_TRANSPORT) {
        functions.push_back("createChannel");
        functions.push_back("stop");
    }
    std::map<std::string, std::string> said;
    for (const std::string& entry : pageMessages_->starting("frameSaid:")) {
        const std::string text = entry.substr(std::string("frameSaid:").size());
        said[text.substr(0, text.find('|'))] = text;
    }
    std::string allowed = "same";
    for (const std::string& f : functions)
        allowed += "|" + f + " ok";
    EXPECT_EQ(said["same"], allowed);
    for (const std::string who : {"other", "sandboxed", "data"}) {
        std::string refused = who;
        for (const std::string& f : functions)
            refused += "|" + refusedText(f);
        EXPECT_EQ(said[who], refused);
    }
    EXPECT_TRUE(pageMessages_->received("setTitle:From-same"));
    EXPECT_EQ(pageMessages_->starting("setTitle:").size(), 1u);
}

#if QX_TEST_BINARY_TRANSPORT
TEST_F(HostilePage, AChannelNameHeldByOneOriginCannotBeTakenByAnother)
{
    // The pop-up shares its opener's renderer, where channel names live.
    // A frame (which may not send messages when of another origin) tells the
    // holder's page, which passes it on.
    const std::string tryTake =
        "<script>function say(t) {"
        " if (window !== top) parent.postMessage(t, '*'); else cefclient.sendMessage('tried', [t]); }"
        "['createChannel', 'stop'].forEach(function(k) {"
        " try { if (k === 'stop') cefclient.stop('c0');"
        "       else cefclient.createChannel('c0', function() {}, window);"
        "       say(k + ' ok'); }"
        " catch (e) { say(k + ' ' + e.message); } });</script>";
    serve(1, "/take", "<title>take</title>" + tryTake);
    serve(0, "/again", "<title>again</title>" + tryTake);
    serve(0, "/hold",
          "<title>hold</title><script>cefclient.createChannel('c0', function() {}, window);"
          "addEventListener('message', function(e) { cefclient.sendMessage('tried', [String(e.data)]); });"
          "cefclient.sendMessage('held');</script>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/hold"));
    ASSERT_TRUE(main);
    WAIT_FOR(pageMessages_->received("held"));

    auto run = [&](const std::string& script) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
        message->GetArgumentList()->SetString(0, script + "; 0");
        main->SendProcessMessage(PID_RENDERER, message);
    };
    const std::string refused = " The channel name c0 is held by a page of another origin or window";
    // A pop-up of another origin (the holder's page opens one of its own,
    // which goes on to the other origin), and one of the holder's origin:
    // both are other windows.
    serve(0, "/go", "<script>location.href = '" + url(1, "/take") + "';</script>");
    run("window.open('" + url(0, "/go") + "', 'taker')");
    WAIT_FOR(pageMessages_->starting("tried:").size() == 2);
    run("window.open('" + url(0, "/again") + "', 'again')");
    WAIT_FOR(pageMessages_->starting("tried:").size() == 4);
    EXPECT_EQ(pageMessages_->count("tried:createChannel" + refused), 2);
    EXPECT_EQ(pageMessages_->count("tried:stop" + refused), 2);

    // Nor may a frame in the holder's window at the holder's address served
    // as a sandbox: its origin is opaque. (It tells the holder's page, as a
    // frame of another origin may not send messages.)
    serveResponse(0, "/sandboxed",
                  ScriptedServer::Response(200, "OK", "text/html; charset=utf-8", "<title>sandboxed</title>" + tryTake,
                                           "Content-Security-Policy: sandbox allow-scripts\r\n"));
    const auto frame = [](const std::string& src) {
        return "var f = document.createElement('iframe'); f.src = '" + src + "'; document.body.appendChild(f)";
    };
    run(frame(url(0, "/sandboxed")));
    WAIT_FOR(pageMessages_->starting("tried:").size() == 6);
    // Its origin is not the main frame's: the frame rule refuses it first.
    for (const std::string k : {"createChannel", "stop"})
        EXPECT_EQ(pageMessages_->count("tried:" + k + " cefclient." + k +
                                       " is only available to the main frame and to frames of the main frame's "
                                       "origin; this frame has another origin"),
                  1)
            << k;

    // A frame of the holder's origin in the holder's window may.
    run(frame(url(0, "/again")));
    WAIT_FOR(pageMessages_->starting("tried:").size() == 8);
    EXPECT_TRUE(pageMessages_->received("tried:createChannel ok"));
    EXPECT_TRUE(pageMessages_->received("tried:stop ok"));
}
#endif

// ---------------------------------------------------------------------------
// File drops hand local paths to the host: only pages of the window's trusted
// origin turn them on.

TEST_F(HostilePage, OnlyPagesOfTheTrustedOriginTurnFileDropsOn)
{
    commandAWindow();
    scoped_refptr<ClientHandler> drops = commandWindow_->getHandler();
    // Text drops go behind file drops in the same queue: once they are on,
    // file drops had their turn.
    const std::string turnOn =
        "<script>cefclient.sendMessage('enable-dragndrop-all');"
        "cefclient.sendMessage('enable-dragndrop');</script>";
    serve(0, "/start", "<title>start</title>");
    serve(1, "/other", "<title>other</title>" + turnOn);
    serve(0, "/own", "<title>own</title>" + turnOn);
    CefRefPtr<CefBrowser> main = openMain(url(0, "/start"));
    ASSERT_TRUE(main);
    WAIT_FOR(main->GetMainFrame()->GetURL().ToString() == url(0, "/start") && !main->IsLoading());
    // The window went on to a page of another origin (not the host).
    main->GetMainFrame()->LoadURL(url(1, "/other"));
    WAIT_FOR(drops->dragDropEnabled());
    EXPECT_FALSE(drops->fileDragDropEnabled());
    // The trusted origin's page may.
    main->GetMainFrame()->LoadURL(url(0, "/own"));
    WAIT_FOR(drops->fileDragDropEnabled());
}

// ---------------------------------------------------------------------------
// Page-API arguments are bounded where the page's renderer decodes them, so
// that no call costs the browser process more than a few milliseconds.

TEST_F(HostilePage, PageArgumentsAreBoundedWithAnExceptionOrAWarningNamingTheBound)
{
    struct Case {
        const char* call;
        const char* outcome;
    };
    const Case cases[] = {
        {"cefclient.sendMessage('setTitle', ['t'.repeat(4096)])", "ok"},
        // A title longer than a window shows stops no page either: the
        // command changes nothing and warns on the console (below).
        {"cefclient.sendMessage('setTitle', ['t'.repeat(4097)])", "ok"},
        {"cefclient.sendMessage('setTitle', null, 't'.repeat(10000000))", "ok"},
        {"cefclient.sendMessage('many', new Array(4096).fill(1))", "ok"},
        {"cefclient.sendMessage('many', new Array(4097).fill(1))",
         "The arguments to sendMessage hold more than 4096 values"},
        {"cefclient.sendMessage('many', [new Array(2048).fill(1), new Array(2049).fill(1)])",
         "The arguments to sendMessage hold more than 4096 values"},
        {"cefclient.sendMessage('long', ['s'.repeat(32768)])", "ok"},
        {"cefclient.sendMessage('long', ['s'.repeat(32769)])",
         "A string in the arguments to sendMessage is longer than 32768 characters"},
        {"cefclient.sendMessage('long', [], 'Open', 'd'.repeat(32769))",
         "A string in the arguments to sendMessage is longer than 32768 characters"},
        {"cefclient.sendMessage('long', new Array(40).fill('s'.repeat(30000)))",
         "The arguments to sendMessage hold more than 1048576 characters"},
        {"cefclient.setFileDialogState([new Array(5000).fill('/a')], 0)",
         "The arguments to setFileDialogState hold more than 4096 values"},
        // A NUL (user text, say) stops no page: the command changes nothing
        // and warns on the console (below).
        {"cefclient.sendMessage('setTitle', ['a\\u0000b'])", "ok"},
        {"cefclient.sendMessage('setDownloadLocation', ['/tmp/a\\u0000b'])", "ok"},
        {"cefclient.sendMessage('setTitle', ['a\\ud800b'])", "ok"},
    };
    std::string script =
        "<title>bounds</title><script>"
        "console.warn = function(text) { cefclient.sendMessage('warned', [String(text)]); };"
        "var calls = [";
    for (const Case& c : cases)
        script += "function() { return " + std::string(c.call) + "; },";
    script +=
        "];calls.forEach(function(f, i) {"
        " var outcome; try { f(); outcome = 'ok'; } catch (e) { outcome = e.message; }"
        " cefclient.sendMessage('outcome', [i + ' ' + outcome]); });</script>";
    serve(0, "/bounds", script);
    openMain(url(0, "/bounds"));
    const size_t count = sizeof(cases) / sizeof(cases[0]);
    WAIT_FOR(pageMessages_->starting("outcome:").size() == count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(pageMessages_->received("outcome:" + std::to_string(i) + " " + cases[i].outcome))
            << cases[i].call << " gave " << pageMessages_->starting("outcome:")[i];
    EXPECT_TRUE(pageMessages_->received("setTitle:" + std::string(4096, 't')));
    // An unpaired surrogate is replaced, and the text after it kept.
    EXPECT_TRUE(
        pageMessages_->received("setTitle:a\xEF\xBF\xBD"
                                "b"));
    EXPECT_EQ(pageMessages_->starting("setTitle").size(), 2u);
    EXPECT_EQ(pageMessages_->starting("setDownloadLocation").size(), 0u);
    EXPECT_TRUE(
        pageMessages_->received("warned:The title given to setTitle holds a NUL character; setTitle changes nothing"));
    EXPECT_EQ(pageMessages_->count(
                  "warned:The title given to setTitle is longer than 4096 characters; setTitle changes nothing"),
              2u);
    EXPECT_TRUE(pageMessages_->received(
        "warned:A string in the arguments to sendMessage holds a NUL character; setDownloadLocation changes nothing"));
    EXPECT_EQ(pageMessages_->starting("many").size(), 1u);
    EXPECT_EQ(pageMessages_->starting("long").size(), 1u);
}

// ---------------------------------------------------------------------------
// What a page sends on to the host stays bounded: titles once a frame, window
// geometry within a few screens.

TEST_F(HostilePage, ATitleStormReachesTheHostOnceAFrameWithTheNewestTitle)
{
    commandAWindow();
    const int kTitles = 2000;
    // The size command after the storm sends the waiting title first.
    runPage("/storm",
            "<title>storm</title><script>for (var i = 0; i < " + std::to_string(kTitles) +
                "; ++i) cefclient.sendMessage('setTitle', ['T' + i]);"
                "cefclient.sendMessage('setMinSize', [1, 1]);"
                "cefclient.sendMessage('stormDone');</script>",
            "stormDone");
    ASSERT_FALSE(commandNotifier_->titleEvents.empty());
    EXPECT_EQ(commandNotifier_->titleEvents.back(), "T" + std::to_string(kTitles - 1));
    EXPECT_LT(commandNotifier_->titleEvents.size(), static_cast<size_t>(kTitles / 2));
}

TEST_F(HostilePage, PageGeometryStaysWithinAFewWorkAreas)
{
    commandAWindow();
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    const int width = 4 * area.width, height = 4 * area.height;
    runPage("/geometry",
            "<title>geometry</title><script>"
            "cefclient.sendMessage('setPosition', [10, 20, 300, 200]);"
            "cefclient.sendMessage('setPosition', [10, 20, 1000000, 2147483647]);"
            "cefclient.sendMessage('setOuterPosition', [-2147483648, 2147483647, 300, 200]);"
            "cefclient.sendMessage('setPosition', [10, 20, -5, -2147483648]);"
            "cefclient.sendMessage('geometryDone');</script>",
            "geometryDone");
    const std::vector<std::string> expected = {
        "10,20,300,200",
        "10,20," + std::to_string(width) + "," + std::to_string(height),
        "outer " + std::to_string(area.x - width) + "," + std::to_string(area.y + height) + ",300,200",
        "10,20,0,0",
    };
    EXPECT_EQ(commandNotifier_->positions, expected);
}

// ---------------------------------------------------------------------------
// A page cannot hold the window: dialogs do not stack, a close ends them, and
// a flood of window commands takes a bounded share of the update queue.

TEST_F(HostilePage, APageCannotStackModalFileDialogs)
{
    // Two downloads without a gesture: each asks where to save.
    serveResponse(0, "/file",
                  "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Disposition: attachment; filename=\"f.bin\"\r\nContent-Length: 3\r\n"
                  "Connection: close\r\n\r\nabc");
    serve(0, "/twice",
          "<title>twice</title><iframe src='" + url(0, "/file") + "?1'></iframe><iframe src='" + url(0, "/file") +
              "?2'></iframe>");
    size_t most = 0;
    ChooserDriver driver([&](GtkFileChooser*, GtkDialog*) {
        const std::vector<GtkWidget*> open = VisibleToplevels(GTK_TYPE_FILE_CHOOSER_DIALOG);
        most = std::max(most, open.size());
        int cancelled = 0;
        for (const auto& d : notifier_->downloads)
            cancelled += d.rfind("downloadCancelled", 0) == 0;
        if (open.size() < 2 && cancelled == 0)
            return false;
        for (GtkWidget* w : open)
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        return true;
    });
    openMain(url(0, "/twice"));
    WAIT_FOR(driver.answered() || driver.gaveUp());
    EXPECT_FALSE(driver.gaveUp());
    EXPECT_EQ(most, 1u);
}

TEST_F(HostilePage, ClosingTheWindowEndsItsRunningFileChooser)
{
    commandAWindow();
    ChooserDriver never([](GtkFileChooser*, GtkDialog*) { return false; });
    // The host's close arrives while the chooser's nested loop runs.
    CefRefPtr<NativeWindow> window = commandWindow_;
    CefPostTask(TID_UI, base::Bind([](CefRefPtr<NativeWindow> w) { w->closeBrowser(); }, window));
    CefRefPtr<bwtest::RecordingFileDialogCallback> answer = new bwtest::RecordingFileDialogCallback();
    window->getHandler()->dialogHandler()->OnFileDialog(nullptr, FILE_DIALOG_OPEN, "Pick", "", {}, 0, answer.get());
    EXPECT_TRUE(never.seen());
    EXPECT_FALSE(never.gaveUp());
    EXPECT_EQ(answer->answers, std::vector<std::string>{"cancel"});
}

TEST_F(HostilePage, AFloodOfWindowCommandsTakesABoundedShareOfTheQueue)
{
    commandAWindow();
    runPage("/flood",
            "<title>flood</title><script>var kinds = ['restore', 'restore', 'setVisible', 'bringToFront'];"
            "for (var i = 0; i < 2000; ++i) {"
            " var k = kinds[i % kinds.length];"
            " if (k === 'setVisible') cefclient.sendMessage(k, [i % 2 === 0]); else cefclient.sendMessage(k); }"
            "cefclient.sendMessage('floodDone');</script>",
            "floodDone");
    // The page's share of the queue is bounded, whatever it sent: one entry
    // per command (the window's own follow-up steps are not the page's).
    EXPECT_LE(NativeWindow::waitingPageRequests(), 3u);
}

// ---------------------------------------------------------------------------
// User activity: only the main frame and frames of its origin report it, and
// the host hears of it at most once an interval however often a page calls.

std::string activityFrame(const std::string& who)
{
    return "<script>var said;"
           "try { reportUserActivity(); said = 'ok'; } catch (e) { said = e.message; }"
           "parent.postMessage('" +
           who + "|' + said, '*');</script>";
}

TEST_F(HostilePage, OnlyTheMainFrameAndFramesOfItsOriginReportActivity)
{
    ASSERT_NO_FATAL_FAILURE(openFramesOfFourOrigins(activityFrame));

    EXPECT_TRUE(pageMessages_->received("frameSaid:same|ok"));
    for (const std::string who : {"other", "sandboxed", "data"})
        EXPECT_TRUE(pageMessages_->received("frameSaid:" + who +
                                            "|reportUserActivity is only available to the main frame and to frames "
                                            "of the main frame's origin; this frame has another origin"))
            << who;
    // Each frame's report came before its message.
    EXPECT_EQ(notifier_->activity, 1);
}

TEST_F(HostilePage, AReportInsideTheIntervalReachesTheHostWhenItEnds)
{
    // As a click's pointer-down reports before the page's own signal does.
    runPage("/twice",
            "<title>twice</title><script>reportUserActivity(); reportUserActivity(); reportUserActivity();"
            "cefclient.sendMessage('reported');</script>",
            "reported");
    // The first at once; the others, one event, when the interval ends.
    WAIT_FOR(notifier_->activity == 2);
}

TEST_F(HostilePage, AFloodOfActivityReportsReachesTheHostOnceAnInterval)
{
    const auto start = std::chrono::steady_clock::now();
    runPage("/flood",
            "<title>flood</title><script>for (var i = 0; i < 10000; ++i) reportUserActivity();"
            "cefclient.sendMessage('flooded');</script>",
            "flooded");
    const auto intervals = (std::chrono::steady_clock::now() - start) / ClientHandler::kUserActivityInterval;
    EXPECT_GE(notifier_->activity, 1);
    EXPECT_LE(notifier_->activity, 1 + intervals);
}

// ---------------------------------------------------------------------------
// A frame of another origin moves the window's page only on a gesture.

// FAULT, not mended: a frame of another origin sets top.location to the page's
// own address with another fragment, without a gesture: the page moves within
// its document and its hashchange listeners (a router of the page's views)
// run. No load is started, so the top navigation guard never sees it. The
// engine asks for a decision on the move, and its request's referrer names
// the frame's origin, but ignoring that decision does not stop the move; the
// top's navigate event, which comes first and can cancel it, fires for the
// frame's move as for the page's own and does not say who asked.
TEST_F(HostilePage, DISABLED_AFrameOfAnotherOriginCannotMoveThePageToAFragment)
{
    serve(1, "/frame",
          "<script>addEventListener('message', function() {"
          " top.location = '" +
              url(0, "/main") + "#view=evil'; parent.postMessage('tried', '*'); });</script>");
    serve(0, "/main",
          "<title>main</title><script>"
          "addEventListener('hashchange', function() { cefclient.sendMessage('hash', [location.hash]); });"
          "addEventListener('message', function(e) { cefclient.sendMessage('frameSaid', [String(e.data)]); });"
          "</script><iframe id='b' src='" +
              url(1, "/frame") + "' onload=\"cefclient.sendMessage('bReady')\"></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("bReady"));
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
    m->GetArgumentList()->SetString(0, "document.getElementById('b').contentWindow.postMessage('go', '*'); 0");
    main->SendProcessMessage(PID_RENDERER, m);
    WAIT_FOR(pageMessages_->received("frameSaid:tried"));
    // A refused move leaves no event to wait on: one taken comes within moments.
    EXPECT_FALSE(RunUntil([&] { return !pageMessages_->starting("hash:").empty(); }, 5000));
    EXPECT_EQ(main->GetMainFrame()->GetURL().ToString(), url(0, "/main"));
}

// What still moves the page within its document without a gesture, its
// router's hashchange listener running for each: its own script, its own link
// clicked by its script, a frame of its origin, a step back in its history,
// the host's load; and, from anything, the user's click on its link.
TEST_F(HostilePage, ThePageItsFramesTheHostAndTheUserStillMoveItToAFragment)
{
    serve(0, "/frame", "<script>addEventListener('message', function(e) { top.location.hash = e.data; });</script>");
    serve(0, "/main",
          "<title>main</title><a id='user' href='#user' style='position:fixed;left:0;top:0;width:300px;"
          "height:200px;display:block'>user</a><a id='link' href='#link'>link</a><script>"
          "addEventListener('hashchange', function() { cefclient.sendMessage('hash', [location.hash]); });"
          "</script><iframe id='own' style='position:fixed;left:0;top:300px' src='" +
              url(0, "/frame") + "' onload=\"cefclient.sendMessage('ownReady')\"></iframe>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->received("ownReady"));
    const struct {
        const char* name;
        const char* script;  // null: the host's load, or the user's click
        const char* hash;
    } cases[] = {
        {"script", "location.hash = '#script'", "#script"},
        {"link", "document.getElementById('link').click()", "#link"},
        {"frame", "document.getElementById('own').contentWindow.postMessage('frame', '*')", "#frame"},
        {"back", "history.back()", "#link"},
        {"host", nullptr, "#host"},
        {"user", nullptr, "#user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t moves = pageMessages_->starting("hash:").size();
        if (c.script) {
            CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ClientRenderer.ExecuteJS");
            m->GetArgumentList()->SetString(0, std::string(c.script) + "; 0");
            main->SendProcessMessage(PID_RENDERER, m);
        } else if (std::string(c.name) == "host") {
            main->GetMainFrame()->LoadURL(url(0, "/main#host"));
        } else {
            Click(PageWidget(main), 100, 100);
        }
        WAIT_FOR(pageMessages_->starting("hash:").size() > moves);
        EXPECT_EQ(pageMessages_->starting("hash:").back(), std::string("hash:") + c.hash);
        EXPECT_EQ(main->GetMainFrame()->GetURL().ToString(), url(0, "/main") + c.hash);
    }
}

// ---------------------------------------------------------------------------
// Web content cannot navigate to the application's error page.

TEST_F(HostilePage, WebContentCannotOpenTheErrorPage)
{
    const std::string forged = "error://localhost/errorPage?-105&Call+this+number";
    serve(0, "/forge", "<title>forge</title><script>location.href = '" + forged + "';</script>");
    openMain(url(0, "/forge"));
    auto errorPageShown = [&] {
        for (const auto& f : notifier_->finished) {
            if (f.rfind("error:", 0) == 0)
                return true;
        }
        return false;
    };
    WAIT_FOR(recording_->loadErrorFor(forged) || errorPageShown());
    EXPECT_TRUE(recording_->loadErrorFor(forged));
    EXPECT_FALSE(errorPageShown());

    // A load that fails still shows the error page: the browser process sends
    // the frame there itself.
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(qxtest::unusedLoopbackPort()) + "/";
    handler_->mainBrowser()->GetMainFrame()->LoadURL(unreachable);
    WAIT_FOR(errorPageShown());
}

}  // namespace
