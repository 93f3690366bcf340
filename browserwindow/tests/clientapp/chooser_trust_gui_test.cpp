// Which document a file chooser, a preset and a pop-up's page belong to: the
// engine's word at the moment of the request, never a report that an earlier
// click left behind. Opaque documents are each their own origin, whatever
// their serialisation. Two loopback origins: server 0 is the host's, server
// 1 another; the user's input is real (clicks on the page's widget).
#include <glib.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "chooser_driver.h"
#include "engine_test_support.h"
#include "hostile_page_fixture.h"
#include "window_handler_fixture.h"

namespace {

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

using namespace hostile;

class ChooserTrust : public HostilePage {
protected:
    void SetUp() override
    {
        HostilePage::SetUp();
        secret_ = writeFile("secret.txt", "abc");
        popUpsAsWindows();
    }

    // Script that sets the preset (the secret file) and says how it went, as
    // "presetSaid:<who> set" or "presetSaid:<who> <exception>".
    std::string presetTry(const std::string& who) const
    {
        return "try { cefclient.setFileDialogState([['" + secret_ + "']], 0); cefclient.sendMessage('presetSaid', ['" +
               who + " set']); } catch (e) { cefclient.sendMessage('presetSaid', ['" + who + " ' + e.message]); }";
    }

    // Presses the page at x, y. "chooser" when a chooser came up (it is
    // cancelled), "picked:<who>:<files>" when a document got files without
    // one (the pages below report their files as "frameSaid:picked:...").
    std::string pressAt(CefRefPtr<CefBrowser> browser, int x, int y)
    {
        ChooserDriver driver([](GtkFileChooser*, GtkDialog* dialog) {
            gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
            return true;
        });
        const size_t picked = pageMessages_->starting("frameSaid:picked:").size();
        Click(PageWidget(browser), x, y);
        EXPECT_TRUE(RunUntil(
            [&] { return driver.answered() || pageMessages_->starting("frameSaid:picked:").size() > picked; }));
        if (driver.answered())
            return "chooser";
        const std::vector<std::string> said = pageMessages_->starting("frameSaid:picked:");
        return said.empty() ? std::string() : said.back().substr(std::string("frameSaid:").size());
    }

    std::string secret_;
};

// A file input covering its document that tells |to| (a window) what it got
// as "picked:<who>:<names>".
std::string FileInput(const std::string& who, const std::string& to)
{
    return "<style>body { margin: 0 }</style><input type='file' style='width:100%;height:100vh'"
           " onchange=\"" +
           to + ".postMessage('picked:" + who +
           ":' + Array.from(this.files).map(function(x) { return x.name; }).join(','), '*')\">"
           "<script>" +
           to + ".postMessage('ready', '*');</script>";
}

// A document whose press opens the chooser of a file input in no document.
std::string DetachedInput(const std::string& who, const std::string& to)
{
    return "<style>body { margin: 0 }</style><div style='width:100%;height:100vh'"
           " onmousedown=\"var i = document.createElement('input'); i.type = 'file';"
           " i.onchange = function() { " +
           to + ".postMessage('picked:" + who +
           ":' + Array.from(i.files).map(function(x) { return x.name; }).join(','), '*'); }; i.click();\">"
           "</div><script>" +
           to + ".postMessage('ready', '*');</script>";
}

// Four columns of 100 pixels: a page of frames (or the top's own areas).
const char kColumns[] =
    "<style>body { margin: 0 } iframe, div.c { position: fixed; top: 0; width: 100px; height: 100%; border: 0 }"
    "</style><script>addEventListener('message', function(e) {"
    " cefclient.sendMessage('frameSaid', [String(e.data)]); });</script>";

std::string Column(int i)
{
    return "style='left:" + std::to_string(100 * i) + "px'";
}

// In a window given a data: URL (trusted origin "null"), a chooser of a
// data: frame, of a sandboxed frame, and of a file input in no document that
// a frame of another origin clicks gets no preset: each is its own opaque
// origin or no document at all. The data: page's own file input and its own
// input in no document keep the preset.
TEST_F(ChooserTrust, OnlyTheDataPagesOwnChoosersGetItsPresetInADataWindow)
{
    serve(1, "/ad", DetachedInput("ad", "parent"));
    std::string escaped;
    for (char c : FileInput("sandboxed", "parent"))
        escaped += c == '\'' ? std::string("&#39;") : c == '"' ? std::string("&quot;") : std::string(1, c);
    const std::string page = std::string(kColumns) + "<iframe " + Column(0) + " src='" +
                             qxtest::DataUrl(FileInput("data", "parent")) + "'></iframe><iframe " + Column(1) +
                             " sandbox='allow-scripts' srcdoc='" + escaped + "'></iframe><iframe " + Column(2) +
                             " src='" + url(1, "/ad") + "'></iframe>" + "<div class='c' " + Column(3) + ">" +
                             FileInput("top", "window") + "</div><script>" + presetTry("top") + "</script>";
    CefRefPtr<CefBrowser> main = openMain(qxtest::DataUrl(page));
    WAIT_FOR(pageMessages_->count("frameSaid:ready") == 4);
    ASSERT_TRUE(pageMessages_->received("presetSaid:top set"));
    EXPECT_EQ(pressAt(main, 250, 150), "chooser");
    EXPECT_EQ(pressAt(main, 50, 150), "chooser");
    EXPECT_EQ(pressAt(main, 150, 150), "chooser");
    // The twins: the data: page's own input, then its input in no document.
    EXPECT_EQ(pressAt(main, 350, 150), "picked:top:secret.txt");
    main->GetMainFrame()->ExecuteJavaScript(
        "document.querySelector('div.c').innerHTML = \"<div style='width:100%;height:100vh'"
        " onmousedown='openOwn()'></div>\"; function openOwn() { var i = document.createElement('input');"
        " i.type = 'file'; i.onchange = function() { postMessage('picked:own:' + i.files[0].name, '*'); };"
        " i.click(); } postMessage('ready', '*');",
        "", 0);
    WAIT_FOR(pageMessages_->count("frameSaid:ready") == 5);
    EXPECT_EQ(pressAt(main, 350, 150), "picked:own:secret.txt");
}

// The trusted page's own notice frame removes itself inside the user's click
// on it: whatever that click reported, the next chooser, which a frame of
// another origin opens on the user's press through a file input in no
// document, is that frame's and gets no preset. The trusted page's own input
// in no document, pressed next, gets it.
TEST_F(ChooserTrust, AClickInAFrameThatRemovedItselfLeavesNothingForTheNextChooser)
{
    serve(1, "/ad", DetachedInput("ad", "parent"));
    serve(0, "/notice",
          "<style>body { margin: 0 }</style><div style='width:100%;height:100vh' onclick='frameElement.remove()'>"
          "notice</div><script>parent.postMessage('ready', '*');</script>");
    serve(0, "/main",
          std::string(kColumns) + "<iframe id='notice' " + Column(0) + " src='" + url(0, "/notice") +
              "'></iframe><iframe " + Column(1) + " src='" + url(1, "/ad") + "'></iframe><div class='c' " + Column(2) +
              ">" + DetachedInput("own", "window") + "</div><script>" + presetTry("top") +
              "new MutationObserver(function() { if (!document.getElementById('notice'))"
              " cefclient.sendMessage('noticeGone'); }).observe(document.body, {childList: true});</script>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->count("frameSaid:ready") == 3);
    ASSERT_TRUE(pageMessages_->received("presetSaid:top set"));
    Click(PageWidget(main), 50, 150);
    WAIT_FOR(pageMessages_->received("noticeGone"));
    EXPECT_EQ(pressAt(main, 150, 150), "chooser");
    EXPECT_EQ(pressAt(main, 250, 150), "picked:own:secret.txt");
}

// A frame sandboxed without allow-popups-to-escape-sandbox opens a pop-up at
// the trusted address: the pop-up keeps the frame's sandbox, an opaque
// origin, and gets no page function of the trusted origin (preset, download
// folder). The twins: a frame of another origin allowed to escape, and the
// trusted page itself, open pop-ups of the trusted origin that get them.
TEST_F(ChooserTrust, APopUpOfASandboxedFrameKeepsItsSandbox)
{
    serve(0, "/popup",
          "<title>popup</title><script>var q = location.search;"
          "cefclient.sendMessage('setDownloadLocation', [q]);"
          "try { cefclient.setFileDialogState([['" +
              secret_ +
              "']], 0); cefclient.sendMessage('popUpSaid', [q + ' set']); }"
              " catch (e) { cefclient.sendMessage('popUpSaid', [q + ' ' + e.message]); }</script>");
    auto opener = [this](const std::string& which) {
        return "<div onclick=\"window.open('" + url(0, "/popup") + "?" + which +
               "')\" style='width:100%;height:100vh'>open</div>";
    };
    const std::string ready = "<style>body { margin: 0 }</style><script>parent.postMessage('ready', '*');</script>";
    serve(0, "/sandboxed", ready + opener("sandboxed"));
    serve(1, "/escaping", ready + opener("escaping"));
    serve(0, "/main",
          std::string(kColumns) + "<iframe " + Column(0) + " sandbox='allow-scripts allow-popups' src='" +
              url(0, "/sandboxed") + "'></iframe><iframe " + Column(1) +
              " sandbox='allow-scripts allow-popups allow-popups-to-escape-sandbox' src='" + url(1, "/escaping") +
              "'></iframe><div class='c' " + Column(2) + ">" + opener("own") + "</div>");
    CefRefPtr<CefBrowser> main = openMain(url(0, "/main"));
    WAIT_FOR(pageMessages_->count("frameSaid:ready") == 2);
    const struct {
        int x;
        const char* query;
        bool trusted;
    } cases[] = {{50, "?sandboxed", false}, {150, "?escaping", true}, {250, "?own", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Click(PageWidget(main), c.x, 150);
        const std::string prefix = std::string("popUpSaid:") + c.query + " ";
        WAIT_FOR(!pageMessages_->starting(prefix).empty());
        const std::string said = pageMessages_->starting(prefix)[0];
        if (c.trusted)
            EXPECT_EQ(said, prefix + "set");
        else
            EXPECT_NE(said.find("only available to pages of the window's trusted origin"), std::string::npos) << said;
        // The download folder came before the preset's answer, if at all.
        EXPECT_EQ(pageMessages_->received(std::string("setDownloadLocation:") + c.query), c.trusted);
    }
}

// A window given about:blank trusts the top about:blank document that the
// host builds with its scripts, as a data: window trusts its page: channels,
// presets and its own pop-up without a gesture. A data: frame, a sandboxed
// frame and an about:blank pop-up in it are not that document (each says
// what it got to the top, which passes it on).
TEST_F(ChooserTrust, AWindowAtAboutBlankTrustsItsOwnTopDocument)
{
    CefRefPtr<CefBrowser> main = openMain("about:blank");
    WAIT_FOR(!notifier_->finished.empty());
    const std::string tryInFrame = "try { cefclient.setFileDialogState([[\"" + secret_ +
                                   "\"]], 0); parent.postMessage(WHO + \" set\", \"*\"); }"
                                   " catch (e) { parent.postMessage(WHO + \" \" + e.message, \"*\"); }";
    auto as = [&tryInFrame](const std::string& who, const std::string& parent) {
        std::string text = tryInFrame;
        for (size_t at; (at = text.find("WHO")) != std::string::npos;)
            text.replace(at, 3, "\"" + who + "\"");
        for (size_t at = 0; (at = text.find("parent.", at)) != std::string::npos; at += parent.size())
            text.replace(at, 6, parent);
        return text;
    };
    const std::string build =
        "addEventListener('message', function(e) { cefclient.sendMessage('presetSaid', [String(e.data)]); });"
        "try { cefclient.createChannel('blank', function() {}, window); cefclient.sendMessage('channelSaid', ['set']);"
        " } catch (e) { cefclient.sendMessage('channelSaid', [e.message]); }" +
        presetTry("top") + "var d = document.createElement('iframe'); d.src = '" +
        qxtest::DataUrl("<script>" + as("data", "parent") + "</script>") +
        "'; document.body.appendChild(d);"
        "var s = document.createElement('iframe'); s.sandbox = 'allow-scripts'; s.srcdoc = '<script>" +
        as("sandboxed", "parent") +
        "</script>'; document.body.appendChild(s);"
        "setTimeout(function() { var w = window.open(''); if (!w) { cefclient.sendMessage('presetSaid', "
        "['popup not opened']); return; } w.document.write('<script>setTimeout(function() {" +
        as("popup", "opener") + "}, 0);</' + 'script>'); }, 0);";
    main->GetMainFrame()->ExecuteJavaScript(
        build +
            "var f = document.createElement('input'); f.type = 'file';"
            "f.style = 'position:fixed;left:0;top:0;width:100%;height:100%';"
            "f.onchange = function() { cefclient.sendMessage('frameSaid', ['picked:blank:' + f.files[0].name]); };"
            "document.body.appendChild(f);",
        "", 0);
    WAIT_FOR(pageMessages_->starting("presetSaid:").size() == 4);
    EXPECT_TRUE(pageMessages_->received("channelSaid:set"));
    EXPECT_TRUE(pageMessages_->received("presetSaid:top set"));
    EXPECT_EQ(pressAt(main, 200, 150), "picked:blank:secret.txt");
    for (const char* who : {"data", "sandboxed", "popup"}) {
        const std::vector<std::string> said = pageMessages_->starting(std::string("presetSaid:") + who + " ");
        ASSERT_EQ(said.size(), 1u) << who;
        EXPECT_NE(said[0].find("setFileDialogState is only available"), std::string::npos) << said[0];
    }
}

}  // namespace
