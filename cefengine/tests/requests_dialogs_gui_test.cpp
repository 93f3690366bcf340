// JavaScript and file dialogs (run under xvfb-run;
// the program's main is in requests_gui_main.cpp).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_parser.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/requests_test_client.h"

namespace {

using namespace requests_test;

TEST(Dialogs, AlertConfirmPromptAnsweredLater)
{
    // The script runs alert, confirm and prompt in turn from a timer; each call blocks the page
    // until its callback is answered, so the dialogs arrive one at a time.
    ScriptedServer server([](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        c.Write(ScriptedServer::Response(200, "OK", "text/html",
                                         Page("Dialogs",
                                              "<script>setTimeout(function() {"
                                              "alert('hello');"
                                              "var c = confirm('sure?');"
                                              "var p = prompt('name?', 'default name');"
                                              "document.title = 'answers:' + c + ':' + p; }, 0);</script>")));
    });
    CefRefPtr<Client> client = new Client();
    Open(client, server.Url("/dialogs"));
    std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    // One dialog: the type, message and default text the client should see, and the answer to
    // give.
    struct Step {
        cef_jsdialog_type_t type;
        std::string message, default_text;
        bool ok;
        std::string input;
    };
    // Confirm is answered false and prompt gets "typed text", so the page's final title must read
    // answers:false:typed text.
    const Step steps[] = {
        {JSDIALOGTYPE_ALERT, "hello", "", true, ""},
        {JSDIALOGTYPE_CONFIRM, "sure?", "", false, ""},
        {JSDIALOGTYPE_PROMPT, "name?", "default name", true, "typed text"},
    };
    for (const Step& s : steps) {
        // Taking the callback and setting js_callback back to null lets the next pass wait for the
        // following dialog and not see this one again.
        QX_WAIT_FOR(client->js_callback != nullptr, kTimeout);
        // The record is type|origin|message|default text; the origin is the loopback server's,
        // with the scheme and port.
        EXPECT_EQ(std::to_string(s.type) + "|" + origin + "|" + s.message + "|" + s.default_text,
                  client->dialogs.back());
        CefRefPtr<CefJSDialogCallback> cb = client->js_callback;
        client->js_callback = nullptr;
        // Each answer is posted to the IO thread with a 10 ms delay, so Continue comes after
        // OnJSDialog has returned and from a thread other than the one that asked.
        CefPostDelayedTask(
            TID_IO,
            base::Bind([](CefRefPtr<CefJSDialogCallback> c, bool ok, std::string in) { c->Continue(ok, in); }, cb, s.ok,
                       s.input),
            10);
    }
    QX_WAIT_FOR(client->title == "answers:false:typed text", kTimeout);
    // One close per dialog: the three dialogs must each report being closed.
    EXPECT_EQ(3, client->dialogs_closed);
    // A new navigation resets the dialog state.
    int resets = client->resets;
    // Navigating away must report a dialog state reset, so resets is compared with its value from
    // before the load.
    client->browser->GetMainFrame()->LoadURL(DataUrl(Page("Next")));
    QX_WAIT_FOR(client->title == "Next", kTimeout);
    EXPECT_GT(client->resets, resets);
    CloseAndWait(client);
}

// A dialog names the origin of the document that asked, not the top's: a
// frame of another origin cannot ask in the top's name.
TEST(Dialogs, ADialogNamesTheOriginOfTheDocumentThatAsked)
{
    std::unique_ptr<ScriptedServer> servers[2];
    for (int i = 0; i < 2; ++i) {
        // Both handlers capture the array by reference; servers[1] exists before Open, so the top
        // page's handler can read its URL. Server 0 serves the top page with a cross-origin frame
        // and a sandboxed srcdoc frame; server 1 serves a page that prompts "other".
        servers[i].reset(new ScriptedServer([&servers, i](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
            std::string body = Page("other", "<script>prompt('other', 'x');</script>");
            if (i == 0) {
                body = Page("Top", "<iframe src='" + servers[1]->Url("/frame") +
                                       "'></iframe><iframe sandbox='allow-scripts allow-modals'"
                                       " srcdoc=\"<script>confirm('sandboxed');</script>\"></iframe>"
                                       "<script>onload = function() { alert('top'); };</script>");
            }
            c.Write(ScriptedServer::Response(200, "OK", "text/html", body));
        }));
    }
    CefRefPtr<Client> client = new Client();
    Open(client, servers[0]->Url("/top"));
    // Dialogs arrive in no fixed order, so each is keyed by its message and the comparison happens
    // once all three have been seen.
    std::map<std::string, std::string> origins;  // message: origin
    while (origins.size() < 3) {
        QX_WAIT_FOR(client->js_callback != nullptr, kTimeout);
        // On a timed-out wait the loop ends, so the comparison below reports what is missing and
        // does not loop forever.
        if (!client->js_callback)
            break;
        const std::string said = client->dialogs.back();
        const size_t first = said.find('|'), second = said.find('|', first + 1), third = said.find('|', second + 1);
        origins[said.substr(second + 1, third - second - 1)] = said.substr(first + 1, second - first - 1);
        CefRefPtr<CefJSDialogCallback> cb = client->js_callback;
        client->js_callback = nullptr;
        // Each dialog is answered at once, which unblocks the frame that asked.
        cb->Continue(true, "");
    }
    const std::map<std::string, std::string> expected = {
        {"top", "http://127.0.0.1:" + std::to_string(servers[0]->port())},
        {"other", "http://127.0.0.1:" + std::to_string(servers[1]->port())},
        {"sandboxed", ""},
    };
    EXPECT_EQ(origins, expected);
    CloseAndWait(client);
}

// A frame of another origin that calls the dialog functions of a new frame of
// its own (another realm's alert, not the one it was given) is still named.
TEST(Dialogs, ADialogAskedThroughAnotherRealmsFunctionNamesTheFrameThatAsked)
{
    std::unique_ptr<ScriptedServer> servers[2];
    for (int i = 0; i < 2; ++i) {
        // The framed page makes new same-origin iframes and reaches alert through them four ways:
        // alert.call with its own window, a Function built in the other realm, a function taken
        // with the other realm's eval, and its own alert.
        servers[i].reset(new ScriptedServer([&servers, i](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
            std::string body = Page("other",
                                    "<script>function realm() { var f = document.createElement('iframe');"
                                    " document.body.appendChild(f); return f.contentWindow; }"
                                    "realm().alert.call(window, 'borrowed'); realm().Function('alert(\"built\")')();"
                                    "realm().eval('window.alert')('taken'); alert('own');</script>");
            if (i == 0)
                body = Page("Top", "<iframe src='" + servers[1]->Url("/frame") + "'></iframe>");
            c.Write(ScriptedServer::Response(200, "OK", "text/html", body));
        }));
    }
    CefRefPtr<Client> client = new Client();
    Open(client, servers[0]->Url("/top"));
    const std::string other = "http://127.0.0.1:" + std::to_string(servers[1]->port());
    // The four calls run in script order and each blocks, so the dialogs come in this order.
    for (const char* message : {"borrowed", "built", "taken", "own"}) {
        QX_WAIT_FOR(client->js_callback != nullptr, kTimeout);
        // Every dialog is an alert with no default text, and each names the framed page's origin,
        // whichever realm's function it went through.
        EXPECT_EQ("0|" + other + "|" + message + "|", client->dialogs.back());
        CefRefPtr<CefJSDialogCallback> cb = client->js_callback;
        client->js_callback = nullptr;
        cb->Continue(true, "");
    }
    CloseAndWait(client);
}

TEST(Dialogs, PageFileInputIsAnsweredThroughOnFileDialog)
{
    // A real X window as parent lets the synthetic clicks reach the view.
    TestWindow w;
    qxtest::TempDir dir("cefengine-req-");
    std::string a = dir.path() + "/a.txt", b = dir.path() + "/b.png";
    // The files hold 3 and 2 bytes, so choosing both makes onchange set the title to
    // a.txt=3,b.png=2.
    g_file_set_contents(a.c_str(), "aaa", -1, nullptr);
    g_file_set_contents(b.c_str(), "bb", -1, nullptr);
    CefRefPtr<Client> client = new Client();
    // The input covers the whole viewport, so a click at 100,100 lands on it.
    Open(client,
         DataUrl(Page("Pick",
                      "<input id='f' type='file' multiple accept='image/*,text/plain'"
                      " style='position:fixed;left:0;top:0;width:100%;height:100%'"
                      " onchange=\"document.title = Array.from(this.files).map("
                      "function(x) { return x.name + '=' + x.size; }).join(',')\">")),
         w.xid());
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    WebKitWebView* view = ViewOf(client->browser);
    ASSERT_NE(nullptr, view);
    // Cancelled first; the page keeps no files and can ask again.
    Click(GTK_WIDGET(view), 100, 100, 1);
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    ASSERT_EQ(1u, client->file_modes.size());
    // The multiple attribute turns into an open-multiple dialog, and the accept list is split into
    // one filter per entry.
    EXPECT_EQ(FILE_DIALOG_OPEN_MULTIPLE, client->file_modes[0]);
    EXPECT_EQ((std::vector<std::string>{"image/*", "text/plain"}), client->file_filters);
    client->file_callback->Cancel();
    client->file_callback = nullptr;
    // A second click after the cancel must open a second dialog, which shows the page can ask
    // again.
    Click(GTK_WIDGET(view), 100, 100, 1);
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    EXPECT_EQ(2u, client->file_modes.size());
    CefRefPtr<CefFileDialogCallback> cb = client->file_callback;
    client->file_callback = nullptr;
    // Answered from a new thread with filter 0 and both paths; the page then sees them as its
    // chosen files.
    std::thread([cb, a, b] { cb->Continue(0, {CefString(a), CefString(b)}); }).join();
    QX_WAIT_FOR(client->title == "a.txt=3,b.png=2", kTimeout);
    CloseAndWait(client);
}

TEST(Dialogs, HostFileDialogAsksTheClientFirst)
{
    // Records what the host's dialog is dismissed with; calls counts dismissals so a second one
    // would show.
    class Result : public CefRunFileDialogCallback {
    public:
        void OnFileDialogDismissed(int filter, const std::vector<CefString>& paths) override
        {
            ++calls;
            index = filter;
            for (auto& p : paths)
                this->paths.push_back(p.ToString());
        }
        int calls = 0, index = -1;
        std::vector<std::string> paths;
        IMPLEMENT_REFCOUNTING(Result);
    };
    CefRefPtr<Client> client = new Client();
    Open(client, DataUrl(Page("Host")));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    CefRefPtr<Result> result = new Result();
    // A folder dialog with a default path, two filters and filter 1 selected; the client must see
    // the same mode, path and filters.
    client->browser->GetHost()->RunFileDialog(FILE_DIALOG_OPEN_FOLDER, "Pick a folder", "/tmp/", {".txt", "image/png"},
                                              1, result.get());
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    EXPECT_EQ(FILE_DIALOG_OPEN_FOLDER, client->file_modes.back());
    EXPECT_EQ("/tmp/", client->file_default_path);
    EXPECT_EQ((std::vector<std::string>{".txt", "image/png"}), client->file_filters);
    // Continue with index 1 and one path; the host's callback must then report that index and that
    // path.
    client->file_callback->Continue(1, {CefString("/tmp")});
    client->file_callback = nullptr;
    QX_WAIT_FOR(result->calls == 1, kTimeout);
    EXPECT_EQ(1, result->index);
    EXPECT_EQ(std::vector<std::string>{"/tmp"}, result->paths);
    // Cancelled: dismissed with no paths.
    CefRefPtr<Result> cancelled = new Result();
    // A bare dialog with no title, path or filters; cancelling it must still dismiss it once, with
    // no paths.
    client->browser->GetHost()->RunFileDialog(FILE_DIALOG_OPEN, "", "", {}, 0, cancelled.get());
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    client->file_callback->Cancel();
    client->file_callback = nullptr;
    QX_WAIT_FOR(cancelled->calls == 1, kTimeout);
    EXPECT_TRUE(cancelled->paths.empty());
    CloseAndWait(client);
}

TEST(Dialogs, ExtensionsForMimeTypes)
{
    struct Case {
        std::string mime;
        std::string expected;  // one extension that must be listed
    };
    const Case cases[] = {
        {"image/png", "png"}, {"image/*", "jpg"}, {"image/*", "gif"}, {"text/plain", "txt"}, {"TEXT/HTML", "html"},
    };
    for (const Case& c : cases) {
        std::vector<CefString> ext;
        CefGetExtensionsForMimeType(c.mime, ext);
        bool found = false;
        for (auto& e : ext)
            found = found || e.ToString() == c.expected;
        EXPECT_TRUE(found) << c.mime << " lacks " << c.expected;
    }
    std::vector<CefString> none;
    // The same vector takes both lookups, so an empty type and an unknown type must each add
    // nothing.
    CefGetExtensionsForMimeType("", none);
    CefGetExtensionsForMimeType("no/such-type", none);
    EXPECT_TRUE(none.empty());
    // The reverse lookup maps an extension back to its MIME type.
    EXPECT_EQ("image/png", CefGetMimeType("png").ToString());
}

}  // namespace
