// The renderer side against a real engine: pages in WebKit's web process,
// the test application module loaded there, everything observed through
// process messages from the renderer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/renderer/renderer_test_support.h"

using cefengine_test::RunUntil;
using renderer_test::CloseBrowser;
using renderer_test::DataUrl;
using renderer_test::OpenBrowser;
using renderer_test::Received;
using renderer_test::Send;
using renderer_test::TestClient;

namespace {

// Upper bound in milliseconds for every wait on the renderer in these tests, each of which crosses
// into the web process and back.
const int kTimeoutMs = 20000;

// The fixture holds one browser per test, and TearDown closes it. seen_ remembers, per message
// name, how far WaitFor has read, so that successive waits for one name return successive
// messages.
class RendererTest : public ::testing::Test {
protected:
    // CloseBrowser returns at once when client_ is null or has no browser, so a test that failed
    // before opening one still tears down.
    void TearDown() override { CloseBrowser(client_); }

    // Opens |html| and waits until its document has a context (contexts of
    // the initial empty document may come first).
    void Open(const std::string& html)
    {
        client_ = OpenBrowser(DataUrl(html));
        ASSERT_TRUE(client_->browser());
        const Received* created = nullptr;
        // Skips context-created messages whose frame URL (argument 0) does not start with "data:",
        // such as those of the initial empty document. The loop also ends when WaitFor returns
        // null on a timeout.
        while ((created = WaitFor("context-created")) && created->Arg(0).rfind("data:", 0) != 0) {}
        ASSERT_TRUE(created) << "the page's context was not created";
    }

    // Waits for the next message named |name| after those of that name
    // already looked at.
    const Received* WaitFor(const std::string& name)
    {
        int index = -1;
        // A reference into seen_: a name not seen before is inserted with cursor 0, and the
        // assignment below advances this name's cursor in place.
        size_t& seen = seen_[name];
        bool ok = RunUntil(
            [&] {
                // Searching from the cursor skips messages of this name that an earlier wait
                // already returned.
                index = client_->Find(name, seen);
                return index >= 0;
            },
            kTimeoutMs);
        // On a timeout the cursor is left where it was, so a later wait for the same name still
        // searches from the same place.
        if (!ok) {
            ADD_FAILURE() << "timed out waiting for the renderer message " << name;
            return nullptr;
        }
        seen = static_cast<size_t>(index) + 1;
        // The pointer stays valid while more messages arrive, because TestClient keeps them in a
        // deque that only grows at the back.
        return &client_->received()[static_cast<size_t>(index)];
    }

    // Evaluates |code| in the main frame's context through the test app.
    const Received* Eval(const std::string& code, const std::string& url = "", int line = 1)
    {
        // Arguments are the code, the script URL and the starting line. The reply holds a success
        // flag and then either Describe of the result or the exception's message, line, column,
        // resource name and source line.
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("eval");
        m->GetArgumentList()->SetString(0, code);
        m->GetArgumentList()->SetString(1, url);
        m->GetArgumentList()->SetInt(2, line);
        client_->browser()->SendProcessMessage(PID_RENDERER, m);
        return WaitFor("eval-result");
    }

    // Matches by prefix because TestClient records each console line as "message@source:line".
    bool HasConsole(const std::string& text)
    {
        for (const auto& c : client_->console())
            if (c.rfind(text, 0) == 0)
                return true;
        return false;
    }
    bool WaitForConsole(const std::string& text)
    {
        return RunUntil([&] { return HasConsole(text); }, kTimeoutMs);
    }

    // Created either by Open or OpenBrowser, or directly by a test; TearDown closes whatever it
    // holds.
    CefRefPtr<TestClient> client_;
    std::map<std::string, size_t> seen_;
};

// A list holding one value of every kind, nested containers included.
CefRefPtr<CefListValue> EveryValueType(int index)
{
    // The index changes the int, bool, double and string. For index 3 these are 3, false, 3.25 and
    // a string ending in " 3", so each reply can be matched to the message it answers.
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetInt(0, index);
    list->SetNull(1);
    list->SetBool(2, index % 2 == 0);
    list->SetDouble(3, 0.25 + index);
    list->SetString(4, "text \xC3\xA9\xE2\x82\xAC " + std::to_string(index));
    const unsigned char bytes[] = {0, 1, 2, 255};
    list->SetBinary(5, CefBinaryValue::Create(bytes, sizeof(bytes)));
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetString("key", "value");
    dict->SetInt("n", -7);
    CefRefPtr<CefListValue> inner = CefListValue::Create();
    inner->SetBool(0, false);
    inner->SetString(1, "");
    dict->SetList("inner", inner);
    list->SetDictionary(6, dict);
    CefRefPtr<CefListValue> nested = CefListValue::Create();
    nested->SetInt(0, 1);
    // An empty list nested inside a list checks that empty containers survive the round trip.
    nested->SetList(1, CefListValue::Create());
    list->SetList(7, nested);
    return list;
}

TEST_F(RendererTest, MessagesRoundTripInOrderWithEveryValueType)
{
    // The browser is created directly instead of through OpenBrowser so that messages go out as
    // soon as it exists, before the page has loaded. Storing it in client_ lets TearDown close it.
    CefRefPtr<TestClient> client = new TestClient();
    client_ = client;
    CefWindowInfo info;
    CefBrowserSettings settings;
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), DataUrl("<p>echo</p>"), settings, nullptr));
    ASSERT_TRUE(RunUntil([&] { return client->browser() != nullptr; }, kTimeoutMs));
    // Sent at once: the page is not ready yet, so these wait in the browser.
    const int kCount = 30;
    for (int i = 0; i < kCount; ++i) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("echo");
        CefRefPtr<CefListValue> args = EveryValueType(i);
        // Copies the values one by one into the message's own argument list.
        for (size_t j = 0; j < args->GetSize(); ++j)
            m->GetArgumentList()->SetValue(j, args->GetValue(j));
        client->browser()->SendProcessMessage(PID_RENDERER, m);
    }
    ASSERT_TRUE(RunUntil([&] { return client->Count("echo-reply") == kCount; }, kTimeoutMs))
        << "got " << client->Count("echo-reply") << " replies";
    // The renderer sends browser-created from OnBrowserCreated, and every echo reply must come
    // after it.
    int created = client->Find("browser-created");
    ASSERT_GE(created, 0);
    int next = 0;
    for (size_t i = 0; i < client->received().size(); ++i) {
        const Received& r = client->received()[i];
        if (r.name != "echo-reply")
            continue;
        EXPECT_GT(static_cast<int>(i), created);
        CefRefPtr<CefListValue> expected = EveryValueType(next);
        ASSERT_EQ(expected->GetSize(), r.args->GetSize());
        // Argument 0 is the sending index, so it equals the reply's position among all replies
        // only if the order was kept.
        EXPECT_EQ(next, r.args->GetInt(0)) << "out of order";
        for (size_t j = 0; j < expected->GetSize(); ++j) {
            // Types are compared one by one first, so a mismatch names the element before the
            // overall IsEqual check fails.
            EXPECT_EQ(expected->GetType(j), r.args->GetType(j)) << "element " << j;
        }
        EXPECT_TRUE(expected->IsEqual(r.args)) << "message " << next;
        ++next;
    }
    EXPECT_EQ(kCount, next);
}

TEST_F(RendererTest, ExtraInfoAndCommandLineReachTheRenderer)
{
    Open("<p>extra</p>");
    // The reply holds a copy of the extra info that BrowserApp filled in, plus the value of the
    // switch that main adds to the command line.
    Send(client_->browser(), "extra-info");
    const Received* r = WaitFor("extra-info-reply");
    ASSERT_TRUE(r);
    CefRefPtr<CefListValue> extra = r->args->GetList(0);
    ASSERT_TRUE(extra);
    ASSERT_EQ(3u, extra->GetSize());
    EXPECT_EQ("extra-text", extra->GetString(0).ToString());
    EXPECT_EQ(42, extra->GetInt(1));
    EXPECT_TRUE(extra->GetBool(2));
    EXPECT_EQ("on", r->args->GetString(1).ToString());
}

TEST_F(RendererTest, ExtensionFunctionsTakeArgumentsAndThrow)
{
    Open("<p>extension</p>");
    // Eval results pass through Describe, and std::to_string prints six decimals, so 2 + 3.5 gives
    // "double:5.500000".
    const Received* r = Eval("qxtest.add(2, 3.5)");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->args->GetBool(0));
    EXPECT_EQ("double:5.500000", r->Arg(1));

    r = Eval("qxtest.describe(1, 'a', [true, null], undefined, function named() {})");
    ASSERT_TRUE(r);
    // describe returns one string, so the whole result is prefixed "string:" and its parts are
    // joined by "|"; 1 arrives as an int and the function keeps its name.
    EXPECT_EQ("string:int:1|string:a|array[bool:true,null]|undefined|function:named", r->Arg(1));

    // fail always throws, with its argument as the message, so the eval reports failure and the
    // uncaught message.
    r = Eval("qxtest.fail('boom')");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->args->GetBool(0));
    EXPECT_EQ("Uncaught Error: boom", r->Arg(1));

    r = Eval("try { qxtest.add('x'); 'no' } catch (e) { (e instanceof Error) + ':' + e.message }");
    ASSERT_TRUE(r);
    // The handler's exception for bad arguments reaches the page as a catchable Error that carries
    // that text.
    EXPECT_EQ("string:true:add needs two numbers", r->Arg(1));
}

TEST_F(RendererTest, EvalReportsResultsAndErrorsWithPosition)
{
    Open("<p>eval</p>");
    const Received* r = Eval("JSON.stringify({a: 1}) + document.querySelector('p').textContent");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->args->GetBool(0));
    EXPECT_EQ("string:{\"a\":1}eval", r->Arg(1));

    r = Eval("var a = 1;\n  nosuch();", "http://test/script.js", 5);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->args->GetBool(0));
    EXPECT_EQ("Uncaught ReferenceError: Can't find variable: nosuch", r->Arg(1));
    EXPECT_EQ(6, r->args->GetInt(2));
    EXPECT_GE(r->args->GetInt(3), 2);
    EXPECT_EQ("http://test/script.js", r->Arg(4));
    EXPECT_EQ("  nosuch();", r->Arg(5));

    r = Eval("var = ;");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->args->GetBool(0));
    EXPECT_NE(std::string::npos, r->Arg(1).find("SyntaxError"));
    EXPECT_EQ(1, r->args->GetInt(2));
}

TEST_F(RendererTest, ContextIsReleasedOnNavigationAndANewOneCreated)
{
    // Opened directly because the wait below matches on the page title in the URL rather than on
    // the "data:" prefix that Open uses.
    client_ = OpenBrowser(DataUrl("<title>first</title><p>first page</p>"));
    // The first document's context (after any for the initial empty document).
    const Received* created = nullptr;
    while ((created = WaitFor("context-created")) && created->Arg(0).find("first") == std::string::npos) {}
    ASSERT_TRUE(created);
    EXPECT_EQ("main", created->Arg(1));
    // "ext" means the qxtest global already existed when OnContextCreated ran; "current" means the
    // created context was the current one at that time.
    EXPECT_EQ("ext", created->Arg(2));  // extensions came first
    EXPECT_EQ("current", created->Arg(3));
    EXPECT_EQ("frame-ok", created->Arg(4));

    std::string second = DataUrl("<title>second</title><p>second page</p>");
    // Loading another page should release the first document's context before the new one is
    // created.
    client_->browser()->GetMainFrame()->LoadURL(second);
    const Received* released = WaitFor("context-released");
    ASSERT_TRUE(released);
    // Still valid while the application is told.
    EXPECT_EQ("valid", released->Arg(1));
    const Received* again = WaitFor("context-created");
    ASSERT_TRUE(again);
    EXPECT_NE(std::string::npos, again->Arg(0).find("second"));
    EXPECT_EQ("main", again->Arg(1));

    // The new context works and has the extension.
    const Received* r = Eval("qxtest.add(1, 1) + ':' + document.title");
    ASSERT_TRUE(r);
    // qxtest.add gives the number 2; concatenation turns it into "2", and Describe adds the
    // "string:" prefix.
    EXPECT_EQ("string:2:second", r->Arg(1));

    // Back again (possibly from the engine's page cache): the first document
    // has a live context again.
    client_->browser()->GoBack();
    // Going back releases the second document's context before the first one's appears again.
    ASSERT_TRUE(WaitFor("context-released"));
    const Received* back = WaitFor("context-created");
    ASSERT_TRUE(back);
    EXPECT_NE(std::string::npos, back->Arg(0).find("first"));
    r = Eval("qxtest.add(2, 2) + ':' + document.title");
    ASSERT_TRUE(r);
    EXPECT_EQ("string:4:first", r->Arg(1));
}

TEST_F(RendererTest, SubFrameContextsComeAndGoWithTheFrame)
{
    // The srcdoc iframe is a subframe with its own context, which the loop below waits for by its
    // "sub" marker.
    Open("<p>outer</p><iframe srcdoc=\"<script>var inner = 1;</script><p>inner</p>\"></iframe>");
    const Received* sub = nullptr;
    while ((sub = WaitFor("context-created")) && sub->Arg(1) != "sub") {}
    ASSERT_TRUE(sub);
    EXPECT_EQ("ext", sub->Arg(2));
    EXPECT_EQ("frame-ok", sub->Arg(4));
    // No context has been released yet, so the removal below must cause the only release.
    EXPECT_EQ(0u, client_->Count("context-released"));

    // Removing the iframe destroys its frame, so its context is released with the same frame URL
    // that it was created with.
    Eval("document.querySelector('iframe').remove()");
    const Received* released = WaitFor("context-released");
    ASSERT_TRUE(released);
    EXPECT_EQ(sub->Arg(0), released->Arg(0));
    // The main frame's context is untouched.
    const Received* r = Eval("document.querySelector('p').textContent");
    ASSERT_TRUE(r);
    EXPECT_EQ("string:outer", r->Arg(1));
    // Still exactly one release overall, so the main frame's context was not released.
    EXPECT_EQ(1u, client_->Count("context-released"));
}

TEST_F(RendererTest, VisitDomReadsTheDocument)
{
    Open(
        "<title>Dom page</title><body><p>first</p>"
        "<input id='field' value='typed' data-x='attr'></body>");
    Send(client_->browser(), "visit-dom");
    // The reply holds the title, the field's value and data-x attribute, the name of body's first
    // child, whether a missing id gives null, a resolved URL and whether the field is the same
    // node when looked up twice.
    const Received* d = WaitFor("dom");
    ASSERT_TRUE(d);
    EXPECT_EQ("Dom page", d->Arg(0));
    EXPECT_EQ("typed", d->Arg(1));
    EXPECT_EQ("attr", d->Arg(2));
    // Element names come back upper case, so the first paragraph reads "P".
    EXPECT_EQ("P", d->Arg(3));
    EXPECT_TRUE(d->args->GetBool(4));
    EXPECT_TRUE(d->args->GetBool(6));
}

TEST_F(RendererTest, EditableNodesAreTextEntriesThatAcceptInput)
{
    struct Case {
        const char* id;
        const char* expected;
    };
    // Each expected answer is "editable" or "not-editable", a colon and the form control type. The
    // type is empty for elements that are not form controls, and the answer is "missing" when no
    // element has the id. Readonly and disabled inputs keep the type text but are not editable,
    // and a child of a contenteditable element counts as editable.
    const Case cases[] = {
        {"text", "editable:text"},
        {"password", "editable:password"},
        {"email", "editable:email"},
        {"number", "editable:number"},
        {"untyped", "editable:text"},
        {"checkbox", "not-editable:checkbox"},
        {"radio", "not-editable:radio"},
        {"submit", "not-editable:submit"},
        {"file", "not-editable:file"},
        {"readonly", "not-editable:text"},
        {"disabled", "not-editable:text"},
        {"area", "editable:textarea"},
        {"rarea", "not-editable:textarea"},
        {"select", "not-editable:select-one"},
        {"button", "not-editable:submit"},
        {"div", "not-editable:"},
        {"edit", "editable:"},
        {"inner", "editable:"},
        {"nothing", "missing"},
    };
    Open(
        "<input id='text' type='text'><input id='password' type='password'>"
        "<input id='email' type='email'><input id='number' type='number'>"
        "<input id='untyped'><input id='checkbox' type='checkbox'>"
        "<input id='radio' type='radio'><input id='submit' type='submit'>"
        "<input id='file' type='file'><input id='readonly' readonly>"
        "<input id='disabled' disabled><textarea id='area'></textarea>"
        "<textarea id='rarea' readonly></textarea><select id='select'><option>a</option></select>"
        "<button id='button'>b</button><div id='div'>d</div>"
        "<div id='edit' contenteditable='true'><span id='inner'>x</span></div>");
    std::vector<std::string> ids;
    for (const Case& c : cases)
        ids.push_back(c.id);
    // Ids go out in the order of cases, and the probe answers at the same positions, so answer i
    // belongs to cases[i].
    Send(client_->browser(), "probe-editable", ids);
    const Received* r = WaitFor("editable");
    ASSERT_TRUE(r);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(cases[i].expected, r->Arg(i)) << cases[i].id;
}

TEST_F(RendererTest, FocusedNodeChangesAreReported)
{
    Open(
        "<input id='name' type='text'><input id='ro' readonly>"
        "<button id='btn'>b</button><textarea id='area'></textarea>");
    // Each focus change makes the renderer send a focus message with the tag, whether the node is
    // editable, its form type and its id.
    Eval("document.getElementById('name').focus()");
    const Received* f = WaitFor("focus");
    ASSERT_TRUE(f);
    EXPECT_EQ("INPUT", f->Arg(0));
    EXPECT_EQ("editable", f->Arg(1));
    EXPECT_EQ("text", f->Arg(2));
    EXPECT_EQ("name", f->Arg(3));

    Eval("document.getElementById('btn').focus()");
    f = WaitFor("focus");
    ASSERT_TRUE(f);
    EXPECT_EQ("BUTTON", f->Arg(0));
    EXPECT_EQ("not-editable", f->Arg(1));

    Eval("document.getElementById('ro').focus()");
    f = WaitFor("focus");
    ASSERT_TRUE(f);
    EXPECT_EQ("ro", f->Arg(3));
    EXPECT_EQ("not-editable", f->Arg(1));

    Eval("document.getElementById('area').focus()");
    f = WaitFor("focus");
    ASSERT_TRUE(f);
    EXPECT_EQ("TEXTAREA", f->Arg(0));
    EXPECT_EQ("editable", f->Arg(1));

    // After a blur no node has focus, and the renderer reports "none".
    Eval("document.activeElement.blur()");
    f = WaitFor("focus");
    ASSERT_TRUE(f);
    EXPECT_EQ("none", f->Arg(0));
}

// Answers by the request text: "hello" succeeds once, "fail" fails with code 7, "persist" succeeds
// twice when the query is persistent, and "later" keeps the callback. Any other text returns
// false, so the router reports that no handler took it.
class QueryHandler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id, const CefString& request,
                 bool persistent, CefRefPtr<Callback> callback) override
    {
        std::string text = request.ToString();
        if (text == "hello") {
            callback->Success("world");
            return true;
        }
        if (text == "fail") {
            callback->Failure(7, "nope");
            return true;
        }
        // A non-persistent "persist" request falls through to false.
        if (text == "persist" && persistent) {
            callback->Success("one");
            callback->Success("two");
            return true;
        }
        if (text == "later") {
            // Keeping the callback leaves the query pending until the test answers it or the query
            // is cancelled.
            pending_ = callback;
            return true;
        }
        return false;
    }
    void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id) override
    {
        // Counts cancellations from either side; the test waits on this count.
        ++canceled_;
    }
    CefRefPtr<Callback> pending_;
    int canceled_ = 0;
};

TEST_F(RendererTest, MessageRouterQueriesRoundTrip)
{
    Open("<p>router</p>");
    QueryHandler handler;
    client_->router()->AddHandler(&handler, false);
    // q() returns the query id from cefQuery and logs every outcome to the console as
    // "ok:request:response" or "fail:request:code:message", which the test watches for with
    // WaitForConsole.
    const char kReport[] =
        "function q(request, persistent) {"
        "  return cefQuery({request: request, persistent: !!persistent,"
        "    onSuccess: function(r) { console.log('ok:' + request + ':' + r); },"
        "    onFailure: function(c, m) { console.log('fail:' + request + ':' + c + ':' + m); }});"
        "}";
    ASSERT_TRUE(Eval(kReport));
    Eval("q('hello')");
    EXPECT_TRUE(WaitForConsole("ok:hello:world"));
    Eval("q('fail')");
    EXPECT_TRUE(WaitForConsole("fail:fail:7:nope"));
    Eval("q('persist', true)");
    EXPECT_TRUE(WaitForConsole("ok:persist:one"));
    EXPECT_TRUE(WaitForConsole("ok:persist:two"));
    Eval("q('unknown')");
    // No handler takes "unknown", so the page gets failure code -1 and an empty message.
    EXPECT_TRUE(WaitForConsole("fail:unknown:-1:"));

    // A query the page cancels reaches the handler as canceled.
    const Received* id = Eval("window.laterId = q('later')");
    ASSERT_TRUE(id);
    ASSERT_TRUE(RunUntil([&] { return handler.pending_ != nullptr; }, kTimeoutMs));
    // The persistent query stays pending too.
    EXPECT_EQ(2, client_->router()->GetPendingCount(client_->browser(), &handler));
    const Received* canceled = Eval("cefQueryCancel(window.laterId)");
    ASSERT_TRUE(canceled);
    EXPECT_EQ("bool:true", canceled->Arg(1));
    ASSERT_TRUE(RunUntil([&] { return handler.canceled_ == 1; }, kTimeoutMs));
    // Only the persistent query is still pending once "later" is cancelled.
    EXPECT_EQ(1, client_->router()->GetPendingCount(client_->browser(), &handler));
    // An answer after the cancel goes nowhere.
    handler.pending_->Success("too late");

    // Cancelled from the browser side: the handler and the page both learn it.
    handler.pending_ = nullptr;
    Eval("q('later')");
    ASSERT_TRUE(RunUntil([&] { return handler.pending_ != nullptr; }, kTimeoutMs));
    // A null handler cancels every pending query of this browser: the second "later" and
    // "persist", which takes canceled_ from 1 to 3.
    client_->router()->CancelPending(client_->browser(), nullptr);
    EXPECT_EQ(3, handler.canceled_);  // the persistent query ends too
    EXPECT_TRUE(WaitForConsole("fail:later:-1:The query has been canceled"));
    // The answer given after the first cancel was dropped in the browser.
    EXPECT_FALSE(HasConsole("ok:later"));
    // Null for both browser and handler counts pending queries across all of them.
    EXPECT_EQ(0, client_->router()->GetPendingCount(nullptr, nullptr));

    const Received* bad = Eval("try { cefQuery(5) } catch (e) { e.message }");
    ASSERT_TRUE(bad);
    // Arg(1) is Describe output, so a match at position 0 means the thrown message starts with
    // "Invalid arguments".
    EXPECT_EQ(0u, bad->Arg(1).find("string:Invalid arguments"));
    client_->router()->RemoveHandler(&handler);
}

TEST_F(RendererTest, UncaughtPageErrorsAreReported)
{
    // The timer throws after the page has loaded, and OnUncaughtException reports the message, the
    // line (1, where thrower sits) and the top stack frame's function name.
    Open(
        "<script>function thrower() { throw new TypeError('late failure'); }\n"
        "setTimeout(function timerCallback() { thrower(); }, 50);</script>");
    const Received* u = WaitFor("uncaught");
    ASSERT_TRUE(u);
    EXPECT_EQ("Uncaught TypeError: late failure", u->Arg(0));
    EXPECT_EQ("1", u->Arg(1));
    EXPECT_EQ("thrower", u->Arg(2));
    // The same error also reaches the browser as a console line.
    EXPECT_TRUE(WaitForConsole("Uncaught TypeError: late failure@"));
}

TEST_F(RendererTest, ConsoleMessagesAndScriptErrorsReachTheBrowser)
{
    Open("<script>console.log('from page');</script>");
    EXPECT_TRUE(WaitForConsole("from page@"));
    Send(client_->browser(), "execute-js", {"\n throw new Error('exec failed')"});
    EXPECT_TRUE(WaitForConsole("Uncaught Error: exec failed@qx://exec.js:2"));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // argv is copied so that one more switch can be added; the renderer reports its value in the
    // extra-info test.
    std::vector<char*> args(argv, argv + argc);
    // test_switch must live until CefShutdown, because args points into its buffer.
    std::string test_switch = "--qx-test-switch=on";
    args.push_back(&test_switch[0]);
    // The trailing null keeps the array null-terminated, and the count passed below leaves it out.
    args.push_back(nullptr);
    CefMainArgs main_args(static_cast<int>(args.size()) - 1, args.data());
    // Hands the engine QX_RENDERER_TEST_APP and the name of the factory that renderer_testapp.cpp
    // exports, so the web process can create the test renderer app.
    CefEngineSetRendererApp(QX_RENDERER_TEST_APP, "QxRendererTestApp");
    CefSettings settings;
    // BrowserApp fills the extra info that every render process receives.
    if (!CefInitialize(main_args, settings, new renderer_test::BrowserApp(), nullptr)) {
        fprintf(stderr, "CefInitialize failed\n");
        return 1;
    }
    int rc = RUN_ALL_TESTS();
    // Runs only after every test has closed its browser in TearDown.
    CefShutdown();
    return rc;
}
