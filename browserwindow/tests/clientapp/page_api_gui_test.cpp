// The page API in real pages: the cefclient functions' argument checks and
// the messages they send, reserved message names, the window-state getters,
// two windows whose pages share one renderer, and page hooks built by the
// browser reaching the page intact.
#include <map>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "names.h"

namespace {

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

// The text of a JSON string literal (the renderer answers scripts in JSON);
// any other JSON text is returned as it is.
std::string jsonString(const std::string& json)
{
    // Anything that does not both start and end with a quote, such as 42, true or an array, comes
    // back unchanged, and so does a text of one character.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return json;
    std::string out;
    // i runs only over the characters between the two quotes, so the closing quote at size()-1 is
    // never copied.
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        char c = json[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // After a backslash, the next character picks the escape; \n, \r and \t become the control
        // characters themselves.
        c = json[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                const unsigned code = std::stoul(json.substr(i + 1, 4), nullptr, 16);
                // Skips the four digits; the loop's ++i then moves past the last of them.
                i += 4;
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default: out += c; break;
        }
    }
    return out;
}

// One message from a renderer to the browser process.
struct Received {
    // Identifier of the browser whose renderer sent the message; run() uses it to keep the
    // messages of different windows apart.
    int browserId;
    std::string name;
    CefRefPtr<CefListValue> args;
    // Renders the message as its name, a space and describe's rendering of the arguments, e.g.
    // minimize [] or setTitle ["Report"], the form the tests compare against.
    std::string text() const { return name + " " + describe(args); }
};

// A bare client that lets pop-ups open and records, per browser, what the
// renderer sends.
class PageClient : public CefClient, public CefDisplayHandler, public CefLifeSpanHandler, public CefLoadHandler {
public:
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    // Console messages are kept in arrival order, so a test can match a warning to the call that
    // caused it by comparing sizes before and after.
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString&, int) override
    {
        console.push_back(message.ToString());
        return true;
    }
    // Every browser created with this client is appended, including pop-ups a page opens; open()
    // and the pop-up test find a new browser by its index here.
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { browsers.push_back(browser); }
    // Identifiers of browsers that have closed; isClosed scans this list, and TearDown and the
    // tests wait on it.
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { closed.push_back(browser->GetIdentifier()); }
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int) override
    {
        // Only main-frame loads count, so an iframe finishing neither makes open() return early
        // nor adds to the count.
        if (frame && frame->IsMain())
            ++loads[browser->GetIdentifier()];
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        // The marks around a host script are not the page's.
        if (source == PID_RENDERER && message->GetName().ToString() != process_messages::kHostScriptRuns)
            received.push_back(
                {browser->GetIdentifier(), message->GetName().ToString(), message->GetArgumentList()->Copy()});
        // Every message is claimed, whether recorded or not; renderer messages are kept with a
        // copy of their argument list for later checks.
        return true;
    }
    bool isClosed(int id) const
    {
        for (int c : closed) {
            if (c == id)
                return true;
        }
        return false;
    }

    std::vector<CefRefPtr<CefBrowser>> browsers;
    std::vector<int> closed;
    // Maps a browser identifier to its count of main-frame loads; the operator[] in open() creates
    // a zero entry for a browser that has not loaded yet.
    std::map<int, int> loads;
    // All renderer messages of all browsers, in arrival order; run() picks out its own by index
    // range and browser identifier.
    std::vector<Received> received;
    std::vector<std::string> console;

private:
    IMPLEMENT_REFCOUNTING(PageClient);
};

// What a script run by the host gave back, and what the page sent meanwhile.
struct ScriptResult {
    bool ok = false;
    std::string value;              // the result, JSON strings unquoted
    std::vector<std::string> sent;  // the page's messages while it ran
};

// Each test gets a fresh parent window and client. Browsers are children of that window's handle
// and must all be closed before the two are released.
class PageApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary X11 window supplies the parent handle that open() and the hook test create
        // their browsers in.
        temp_.reset(new client::TempWindowX11());
        client_ = new PageClient();
    }
    void TearDown() override
    {
        // Each browser not yet closed is force-closed and waited for, one at a time, so none is
        // still open when the client and window are dropped below.
        for (const auto& browser : client_->browsers) {
            const int id = browser->GetIdentifier();
            if (!client_->isClosed(id)) {
                browser->GetHost()->CloseBrowser(true);
                RunUntil([&] { return client_->isClosed(id); });
            }
        }
        // Dropped only after every browser has closed.
        client_ = nullptr;
        temp_.reset();
    }

    // Opens a browser on |url| and waits for its first load.
    CefRefPtr<CefBrowser> open(const std::string& url)
    {
        // The new browser is taken as the first entry added after this count, which assumes no
        // other browser is created in between.
        const size_t before = client_->browsers.size();
        CefWindowInfo info;
        info.SetAsChild(client::TempWindowX11::GetWindowHandle(), CefRect(0, 0, 300, 200));
        CefBrowserSettings settings;
        EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), url, settings, nullptr));
        // On a timeout open() returns nullptr, and the tests then stop at their ASSERT_TRUE.
        if (!RunUntil([&] { return client_->browsers.size() > before; }))
            return nullptr;
        CefRefPtr<CefBrowser> browser = client_->browsers[before];
        const int id = browser->GetIdentifier();
        // Waits for a main-frame load and not just for creation, so the page has loaded before the
        // test calls into it.
        if (!RunUntil([&] { return client_->loads[id] > 0; }))
            return nullptr;
        return browser;
    }

    // Runs |script| in the browser's main frame as the host does and waits for
    // the answer.
    ScriptResult run(CefRefPtr<CefBrowser> browser, const std::string& script)
    {
        ScriptResult result;
        // Messages before from belong to earlier calls; only later ones are searched and
        // collected.
        const size_t from = client_->received.size();
        const int id = browser->GetIdentifier();
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kExecuteJS);
        // The script goes at index 0 as a string; HostScriptMessageWithoutAScriptIsAnswered shows
        // the answer when an int is put there instead.
        message->GetArgumentList()->SetString(0, script);
        browser->SendProcessMessage(PID_RENDERER, message);
        size_t answer = 0;
        // The first return message from this browser after from is taken as the answer, so scripts
        // on one browser must run one at a time.
        const bool answered = RunUntil([&] {
            for (size_t i = from; i < client_->received.size(); ++i) {
                const Received& r = client_->received[i];
                if (r.browserId == id && r.name == process_messages::kHandleJSReturn) {
                    answer = i;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(answered) << "no answer to: " << script;
        if (!answered)
            return result;
        const Received& r = client_->received[answer];
        // Index 0 is the success flag and index 1 the result as JSON. A returned string such as
        // 'opened' arrives as "opened", and jsonString strips the quotes.
        result.ok = r.args->GetBool(0);
        result.value = jsonString(r.args->GetString(1).ToString());
        // sent keeps this browser's messages that arrived before the answer, that is, what the
        // page sent while the script ran; messages of other browsers are skipped.
        for (size_t i = from; i < answer; ++i) {
            if (client_->received[i].browserId == id)
                result.sent.push_back(client_->received[i].text());
        }
        return result;
    }

    // Runs a page call and reports how it ended: "returned <type> <value>",
    // "returned undefined" or "threw <message>".
    ScriptResult call(CefRefPtr<CefBrowser> browser, const std::string& expression)
    {
        // The expression is wrapped in a function with try/catch, so a call that throws still ends
        // the script normally. ok stays true, and the outcome text says whether the call returned
        // or threw. For example, cefclient.sendMessage(42) gives threw Incorrect parameters to
        // sendMessage.
        return run(browser, "(function() { try { var r = (" + expression +
                                ");"
                                " return r === undefined ? 'returned undefined'"
                                " : 'returned ' + typeof r + ' ' + String(r); }"
                                " catch (e) { return 'threw ' + e.message; } })()");
    }

    // Sends one window-state message with the values in order: a key text first, then that key's
    // values, as in push(page, {str("zoomLevel"), num(150)}). No answer is awaited; a later run()
    // on the same browser reads the effect, because messages reach the page in order.
    void push(CefRefPtr<CefBrowser> browser, std::vector<CefRefPtr<CefValue>> values)
    {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kWindowState);
        for (size_t i = 0; i < values.size(); ++i)
            message->GetArgumentList()->SetValue(i, values[i]);
        browser->SendProcessMessage(PID_RENDERER, message);
    }

    std::unique_ptr<client::TempWindowX11> temp_;
    CefRefPtr<PageClient> client_;
};

// str, num and flag each wrap one value, so push can take a mixed list.
CefRefPtr<CefValue> str(const char* v)
{
    CefRefPtr<CefValue> x = CefValue::Create();
    x->SetString(v);
    return x;
}
CefRefPtr<CefValue> num(int v)
{
    CefRefPtr<CefValue> x = CefValue::Create();
    x->SetInt(v);
    return x;
}
CefRefPtr<CefValue> flag(bool v)
{
    CefRefPtr<CefValue> x = CefValue::Create();
    x->SetBool(v);
    return x;
}

// One page call: the expression, the outcome text call() should give, and the messages the page
// should send meanwhile.
struct CallCase {
    const char* expression;
    const char* outcome;
    std::vector<std::string> sent;
};

// ok is expected to be true for every case, even the ones whose outcome is threw, because call's
// wrapper catches the exception.
void expectCalls(const std::vector<CallCase>& cases, const std::function<ScriptResult(const std::string&)>& call)
{
    for (const auto& c : cases) {
        const ScriptResult r = call(c.expression);
        EXPECT_TRUE(r.ok) << c.expression;
        EXPECT_EQ(r.value, c.outcome) << c.expression;
        EXPECT_EQ(r.sent, c.sent) << c.expression;
    }
}

TEST_F(PageApiTest, SendMessageChecksAndPacksItsArguments)
{
    CefRefPtr<CefBrowser> page = open(dataUrl("<title>send</title>"));
    ASSERT_TRUE(page);
    // The three texts the page API throws: one for bad argument types, one for nesting that is too
    // deep or a walk that would not end, and one for more than 4096 values.
    const std::string incorrect = "threw Incorrect parameters to sendMessage";
    const char tooDeep[] = "threw The arguments to sendMessage are nested too deeply or too large";
    const char tooMany[] = "threw The arguments to sendMessage hold more than 4096 values";
    // Traces: 10.5 does not fit an int and goes as a double, shown with a d; 2147483648 is one
    // past the int range and also goes as a double, while -1 stays an int. null, undefined, a
    // function and {} become null. A second argument that is not an array, like 'x' or null, is
    // left out and the later strings move up, as is the 5 in a third slot.
    const std::vector<CallCase> cases = {
        {"cefclient.sendMessage()", incorrect.c_str(), {}},
        {"cefclient.sendMessage(42)", incorrect.c_str(), {}},
        {"cefclient.sendMessage(null, [1])", incorrect.c_str(), {}},
        {"cefclient.sendMessage(['minimize'])", incorrect.c_str(), {}},
        // An empty name is not handled: no error, nothing sent.
        {"cefclient.sendMessage('')", "returned undefined", {}},
        {"cefclient.sendMessage('', [1], 'title')", "returned undefined", {}},
        {"cefclient.sendMessage('minimize')", "returned undefined", {"minimize []"}},
        {"cefclient.sendMessage('setPosition', [10, 20, 300, 200])",
         "returned undefined",
         {"setPosition [[10,20,300,200]]"}},
        {"cefclient.sendMessage('setPosition', [10.5, 20, 300, 200])",
         "returned undefined",
         {"setPosition [[d10.500000,20,300,200]]"}},
        {"cefclient.sendMessage('openFileTypes', ['.txt', {}], 'Open', '/tmp')",
         "returned undefined",
         {"openFileTypes [[\".txt\",null],\"Open\",\"/tmp\"]"}},
        // Entries move up when one before them is absent.
        {"cefclient.sendMessage('setTitle', null, 'Report')", "returned undefined", {"setTitle [\"Report\"]"}},
        {"cefclient.sendMessage('setTitle', 'x', 'New title')", "returned undefined", {"setTitle [\"New title\"]"}},
        {"cefclient.sendMessage('openFile', undefined, undefined, '/home')",
         "returned undefined",
         {"openFile [\"/home\"]"}},
        {"cefclient.sendMessage('setTitle', ['a'], 5, 'dir')", "returned undefined", {"setTitle [[\"a\"],\"dir\"]"}},
        {"cefclient.sendMessage('openFolder', ['/tmp'], 'Pick a folder')",
         "returned undefined",
         {"openFolder [[\"/tmp\"],\"Pick a folder\"]"}},
        {"cefclient.sendMessage('setVisible', [])", "returned undefined", {"setVisible [[]]"}},
        // Nested arrays, numbers outside the int range, values with no list form.
        {"cefclient.sendMessage('x', [[1, [true]], 2147483648, -1, null, undefined,"
         " function() {}, 'y'])",
         "returned undefined",
         {"x [[[1,[true]],d2147483648.000000,-1,null,null,null,\"y\"]]"}},
        // An array that holds itself, or shares its parts so that walking it
        // would never end, is refused instead of taking the renderer down.
        {"(function() { var a = [1]; a.push(a); return cefclient.sendMessage('x', a); })()", tooDeep, {}},
        {"(function() { var x = [1]; for (var i = 0; i < 40; ++i) x = [x, x];"
         " return cefclient.sendMessage('x', x); })()",
         tooDeep,
         {}},
        {"(function() { var a = []; a.length = 200000;"
         " return cefclient.sendMessage('x', a); })()",
         tooMany,
         {}},
    };
    // Every case runs against the one page, in table order.
    expectCalls(cases, [&](const std::string& e) { return call(page, e); });

    // Nesting: 16 arrays around the innermost one still go, 17 do not.
    auto nested = [](int wraps) {
        return "(function() { var x = ['leaf']; for (var i = 0; i < " + std::to_string(wraps) +
               "; ++i) x = [x]; return cefclient.sendMessage('deep', x); })()";
    };
    const ScriptResult deepest = call(page, nested(16));
    EXPECT_EQ(deepest.value, "returned undefined");
    EXPECT_EQ(deepest.sent,
              std::vector<std::string>{"deep " + std::string(18, '[') + "\"leaf\"" + std::string(18, ']')});
    // One more wrap is refused with the depth error, and nothing is sent.
    const ScriptResult tooDeeply = call(page, nested(17));
    EXPECT_EQ(tooDeeply.value, tooDeep);
    EXPECT_TRUE(tooDeeply.sent.empty());
}

TEST_F(PageApiTest, HostScriptMessageWithoutAScriptIsAnswered)
{
    CefRefPtr<CefBrowser> page = open(dataUrl("<title>script</title>"));
    ASSERT_TRUE(page);
    // An int where the script text belongs must be answered with a failure and an error text
    // rather than left unanswered.
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kExecuteJS);
    message->GetArgumentList()->SetInt(0, 5);
    const size_t from = client_->received.size();
    page->SendProcessMessage(PID_RENDERER, message);
    // The answer is read straight from received, not through run(), since run() would send a
    // script of its own.
    WAIT_FOR(client_->received.size() > from);
    EXPECT_EQ(client_->received[from].text(),
              "Browser.HandleJSReturn [false,\"Unexpected argument list when evaluating "
              "the JavaScript command.\"]");
}

TEST_F(PageApiTest, PagesCannotSendTheSystemsMessages)
{
    CefRefPtr<CefBrowser> page = open(dataUrl("<title>forge</title>"));
    ASSERT_TRUE(page);
    // Each of these names is refused with an exception. Browser.Anything shows that names beyond
    // the listed ones are refused too, while browser.HandleJSReturn and myApp.Browser.Ready
    // further down go through, so both case and position in the name matter.
    const char* const reserved[] = {
        "Browser.HandleJSReturn",
        "Browser.SetFileDialogState",
        "Browser.ClearFileDialogState",
        "Browser.WindowState",
        "ClientRenderer.ExecuteJS",
        "ClientRenderer.SetTitle",
        "ClientRenderer.SetExchangeURI",
        "ClientRenderer.FocusedNodeChanged",
        "RemoveCallbacks",
        "veskarHREFClicked",
        "reportUserActivity",
        "cefQueryMsg",
        "__cef:page-ready",
        "__cef:console",
        "Browser.Anything",
    };
    for (const char* name : reserved) {
        // Each name is tried with a list and both strings, so the refusal cannot depend on which
        // arguments come with it.
        const ScriptResult r =
            call(page, std::string("cefclient.sendMessage('") + name + "', [true, 'forged'], 'x', 'y')");
        EXPECT_EQ(r.value, std::string("threw Reserved message name in sendMessage: ") + name);
        EXPECT_TRUE(r.sent.empty()) << name;
    }

    // Window commands and the page's own names still go through.
    const std::vector<CallCase> allowed = {
        {"cefclient.sendMessage('minimize')", "returned undefined", {"minimize []"}},
        {"cefclient.sendMessage('openFile', ['/tmp'], 'Open')",
         "returned undefined",
         {"openFile [[\"/tmp\"],\"Open\"]"}},
        {"cefclient.sendMessage('setZoomLevel', [150])", "returned undefined", {"setZoomLevel [[150]]"}},
        {"cefclient.sendMessage('js-custom-close-set')", "returned undefined", {"js-custom-close-set []"}},
        // With the page's own origin, whatever the page passes.
        {"cefclient.sendMessage('enable-dragndrop-all')", "returned undefined", {"enable-dragndrop-all [\"null\"]"}},
        {"cefclient.sendMessage('enable-dragndrop-all', ['x'], 'http://forged.test')",
         "returned undefined",
         {"enable-dragndrop-all [\"null\"]"}},
        {"cefclient.sendMessage('browser.HandleJSReturn', [false])",
         "returned undefined",
         {"browser.HandleJSReturn [[false]]"}},
        {"cefclient.sendMessage('myApp.Browser.Ready')", "returned undefined", {"myApp.Browser.Ready []"}},
    };
    expectCalls(allowed, [&](const std::string& e) { return call(page, e); });

    // The page's own reporting function still reports.
    const ScriptResult activity = call(page, "window.reportUserActivity()");
    EXPECT_EQ(activity.value, "returned undefined");
    EXPECT_EQ(activity.sent, std::vector<std::string>{"reportUserActivity []"});
}

// The page's key and pointer listeners report activity once, then wait.
TEST_F(PageApiTest, KeysAndClicksReportUserActivityOnceAWhile)
{
    CefRefPtr<CefBrowser> page = open(dataUrl("<title>activity</title>"));
    ASSERT_TRUE(page);
    // The comma expression returns the second dispatchEvent's result. A key event and a pointer
    // event in quick succession send only one report between them.
    const ScriptResult keys = call(page,
                                   "window.dispatchEvent(new KeyboardEvent('keydown')),"
                                   " window.dispatchEvent(new PointerEvent('pointerdown'))");
    EXPECT_EQ(keys.value, "returned boolean true");
    EXPECT_EQ(keys.sent, std::vector<std::string>{"reportUserActivity []"});
}

TEST_F(PageApiTest, CallbackFunctionsCheckTheirArguments)
{
    CefRefPtr<CefBrowser> page = open(dataUrl("<title>callbacks</title>"));
    ASSERT_TRUE(page);
    // removeMessageCallback returns true only while a callback is registered under that name, and
    // false once it has been removed or was never set.
    const std::vector<CallCase> cases = {
        // Unhandled misuse: undefined, no error, nothing registered.
        {"cefclient.setMessageCallback('openFile', 5)", "returned undefined", {}},
        {"cefclient.setMessageCallback('openFile')", "returned undefined", {}},
        {"cefclient.setMessageCallback(5, function() {})", "returned undefined", {}},
        {"cefclient.setMessageCallback('openFile', 'function() {}')", "returned undefined", {}},
        {"cefclient.removeMessageCallback(5)", "returned undefined", {}},
        {"cefclient.removeMessageCallback()", "returned undefined", {}},
        {"cefclient.removeMessageCallback('neverRegistered')", "returned boolean false", {}},
        // Nothing above was registered, so this one takes effect.
        {"cefclient.setMessageCallback('openFile', function(name, result, filter) {"
         " window.got = name + ':' + JSON.stringify(result) + ':' + filter;"
         " return true; })",
         "returned undefined",
         {}},
        {"cefclient.setMessageCallback('ping', function() { return true; })", "returned undefined", {}},
        {"cefclient.removeMessageCallback('ping')", "returned boolean true", {}},
        {"cefclient.removeMessageCallback('ping')", "returned boolean false", {}},
    };
    expectCalls(cases, [&](const std::string& e) { return call(page, e); });

    // A reply from the browser side carries the path list at index 0 and the int 1 at index 1. The
    // callback gets the message name; result is an array whose first entry is the path list; the
    // int arrives as filter.
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("openFile");
    CefRefPtr<CefListValue> paths = CefListValue::Create();
    paths->SetString(0, "/tmp/a");
    reply->GetArgumentList()->SetList(0, paths);
    reply->GetArgumentList()->SetInt(1, 1);
    page->SendProcessMessage(PID_RENDERER, reply);
    // Messages reach the page in order: the callback ran before this script.
    EXPECT_EQ(run(page, "window.got").value, "openFile:[[\"/tmp/a\"]]:1");
}

// Every misuse of the page API is said: as an exception, or, where the call
// answers undefined without one, as a warning in the page's console.
TEST_F(PageApiTest, MisuseThrowsOrWarnsInTheConsole)
{
    CefRefPtr<CefBrowser> page = open(dataUrl("<title>misuse</title>"));
    ASSERT_TRUE(page);
    const char kNoName[] = "No message name provided in sendMessage";
    const char kSetCallback[] = "Invalid arguments to setMessageCallback handler";
    const char kRemoveCallback[] = "Invalid arguments to removeMessageCallback handler";
    // removeMessageCallback('a', 'b') returns true because the case before it registered 'a'.
    // getZoomLevel ignores its arguments and gives the initial 100.
    const struct {
        const char* expression;
        const char* outcome;
        const char* warning;  // nullptr: none
    } cases[] = {
        {"cefclient.sendMessage()", "threw Incorrect parameters to sendMessage", nullptr},
        {"cefclient.sendMessage({})", "threw Incorrect parameters to sendMessage", nullptr},
        {"cefclient.sendMessage('')", "returned undefined", kNoName},
        {"cefclient.sendMessage('', [1], 'title', '/tmp')", "returned undefined", kNoName},
        {"cefclient.setMessageCallback('openFile', 5)", "returned undefined", kSetCallback},
        {"cefclient.setMessageCallback('openFile')", "returned undefined", kSetCallback},
        {"cefclient.setMessageCallback(5, function() {})", "returned undefined", kSetCallback},
        {"cefclient.removeMessageCallback()", "returned undefined", kRemoveCallback},
        {"cefclient.removeMessageCallback(5)", "returned undefined", kRemoveCallback},
        // Correct calls warn about nothing; the functions pass on only the
        // arguments they name, so one more does no harm.
        {"cefclient.setMessageCallback('a', function() {}, 'extra')", "returned undefined", nullptr},
        {"cefclient.removeMessageCallback('a', 'b')", "returned boolean true", nullptr},
        {"cefclient.setFileDialogState('x')",
         "threw The first argument to setFileDialogState must be an array containing either "
         "an empty array or an array of strings.",
         nullptr},
        {"cefclient.setFileDialogState([[]], 'first')",
         "threw The second argument to setFileDialogState must be an integer.", nullptr},
        {"cefclient.removeMessageCallback('neverRegistered')", "returned boolean false", nullptr},
        {"cefclient.getZoomLevel(1, 2, 3)", "returned number 100", nullptr},
    };
    // SCOPED_TRACE names the expression in every failure inside the loop. The warning is waited
    // for with RunUntil because it can reach the client after the answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const size_t before = client_->console.size();
        EXPECT_EQ(call(page, c.expression).value, c.outcome);
        if (c.warning) {
            ASSERT_TRUE(RunUntil([&] { return client_->console.size() > before; })) << "no console warning";
            EXPECT_EQ(client_->console[before], c.warning);
        }
    }
    // A call that warns nothing leaves the console as it was: the warnings
    // above came one per call.
    size_t expected = 0;
    for (const auto& c : cases)
        expected += c.warning != nullptr;
    // Seven cases warn: kNoName twice, kSetCallback three times and kRemoveCallback twice. So the
    // console must hold exactly 7 entries, which also requires the page itself to have logged
    // nothing.
    EXPECT_EQ(client_->console.size(), expected);
}

// Reads the sixteen window-state functions of the page, in table order.
const char kReadAll[] =
    "(function() { var names = ['isVisible', 'isFullscreen', 'isMaximized',"
    " 'isMinimized', 'isResizable', 'getMaxSize', 'getMinSize', 'getPosition',"
    " 'getOuterPosition', 'isZoomEnabled', 'getOrigin', 'getZoomLevel',"
    " 'isWindowActivated', 'areAllWindowsActive', 'isWindowModal', 'isAlwaysOnTop'];"
    " return names.map(function(n) { var v = cefclient[n]();"
    "   return n + '=' + (Array.isArray(v) ? '[' + v.join(',') + ']'"
    "                                      : typeof v + ' ' + String(v)); }).join(';'); })()";

// Joins the parts with semicolons, the separator kReadAll puts between its entries, so the
// expected lines compare as one text.
std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? ";" : "") + parts[i];
    return out;
}

TEST_F(PageApiTest, WindowStateFunctionsReadTheirFields)
{
    // The iframe's srcdoc script sets inner, so the sub-frame check further down can tell that the
    // frame's own script ran.
    CefRefPtr<CefBrowser> page =
        open(dataUrl("<title>state</title><iframe srcdoc=\"<script>var inner = 1;</script>\"></iframe>"));
    ASSERT_TRUE(page);
    // Before any push: the initial values.
    EXPECT_EQ(run(page, kReadAll).value,
              joined({"isVisible=boolean false", "isFullscreen=boolean false", "isMaximized=boolean false",
                      "isMinimized=boolean false", "isResizable=boolean true", "getMaxSize=[Infinity,Infinity]",
                      "getMinSize=[0,0]", "getPosition=[0,0,0,0]", "getOuterPosition=[0,0,0,0]",
                      "isZoomEnabled=boolean false", "getOrigin=string BottomLeft", "getZoomLevel=number 100",
                      "isWindowActivated=boolean true", "areAllWindowsActive=boolean true",
                      "isWindowModal=boolean false", "isAlwaysOnTop=boolean false"}));

    // One push per key; each field is read by its own function.
    push(page, {str("windowStateChange"), str("WindowVisible")});
    // WindowMaximized after WindowVisible sets maximized without clearing visible; the two words
    // change separate flags.
    push(page, {str("windowStateChange"), str("WindowMaximized")});
    // 2147483647, the largest int, reads back as Infinity, like the initial unbounded size, while
    // 800 stays a number.
    push(page, {str("maxSizeChange"), num(800), num(2147483647)});
    push(page, {str("minSizeChange"), num(200), num(100)});
    push(page, {str("isResizableChange"), flag(false)});
    // Only three values are given, so the fourth position entry keeps its initial 0.
    push(page, {str("positionChange"), num(10), num(20), num(300)});
    push(page, {str("outerPositionChange"), num(-5), num(6), num(310), num(240)});
    push(page, {str("zoomEnabled"), flag(true)});
    push(page, {str("originInformation"), str("TopLeft")});
    push(page, {str("zoomLevel"), num(150)});
    push(page, {str("windowActivate"), flag(false)});
    push(page, {str("allWindowsActivated"), flag(false)});
    push(page, {str("windowModal"), flag(true)});
    push(page, {str("windowOnTop"), flag(true)});
    // Neither an unknown key nor an unknown word changes anything.
    push(page, {str("sizeChange"), num(1), num(2)});
    // WindowShaded is not a known word, so the flags stay as WindowMaximized left them.
    push(page, {str("windowStateChange"), str("WindowShaded")});
    EXPECT_EQ(run(page, kReadAll).value,
              joined({"isVisible=boolean true", "isFullscreen=boolean false", "isMaximized=boolean true",
                      "isMinimized=boolean false", "isResizable=boolean false", "getMaxSize=[800,Infinity]",
                      "getMinSize=[200,100]", "getPosition=[10,20,300,0]", "getOuterPosition=[-5,6,310,240]",
                      "isZoomEnabled=boolean true", "getOrigin=string TopLeft", "getZoomLevel=number 150",
                      "isWindowActivated=boolean false", "areAllWindowsActive=boolean false",
                      "isWindowModal=boolean true", "isAlwaysOnTop=boolean true"}));

    // A sub-frame's page reads the state of its window.
    EXPECT_EQ(run(page, "frames[0].inner + ':' + frames[0].cefclient.getZoomLevel()").value, "1:150");

    // State words, one after the other.
    const char kFlags[] =
        "[cefclient.isVisible(), cefclient.isFullscreen(), cefclient.isMaximized(),"
        " cefclient.isMinimized()].join()";
    // Traces from the state above, which is visible and maximized: WindowFullscreen sets
    // fullscreen and clears maximized; WindowMinimized swaps fullscreen for minimized;
    // WindowHidden clears only visible; WindowMaximized replaces minimized; WindowRestored and
    // WindowStateUnknown clear fullscreen, maximized and minimized; WindowVisible sets only
    // visible. Unlike WindowShaded, WindowStateUnknown is a known word.
    const struct {
        const char* word;
        const char* flags;  // visible, fullscreen, maximized, minimized
    } words[] = {
        {"WindowFullscreen", "true,true,false,false"}, {"WindowMinimized", "true,false,false,true"},
        {"WindowHidden", "false,false,false,true"},    {"WindowMaximized", "false,false,true,false"},
        {"WindowRestored", "false,false,false,false"}, {"WindowVisible", "true,false,false,false"},
        {"WindowMinimized", "true,false,false,true"},  {"WindowStateUnknown", "true,false,false,false"},
    };
    // The rows depend on their order, since each row starts from the flags the row before left.
    for (const auto& w : words) {
        push(page, {str("windowStateChange"), str(w.word)});
        EXPECT_EQ(run(page, kFlags).value, w.flags) << w.word;
    }
}

TEST_F(PageApiTest, WindowsSharingARendererReadTheirOwnState)
{
    // A window and the pop-up it opens live in one web process: the pop-up's
    // document is reachable from the opener's script.
    CefRefPtr<CefBrowser> first = open("about:blank");
    ASSERT_TRUE(first);
    const size_t before = client_->browsers.size();
    // The script answers at once; the pop-up's browser reaches client_->browsers through
    // OnAfterCreated and is waited for separately.
    EXPECT_EQ(run(first, "window.child = window.open('about:blank', 'child'); 'opened'").value, "opened");
    WAIT_FOR(client_->browsers.size() > before);
    CefRefPtr<CefBrowser> second = client_->browsers[before];
    ASSERT_NE(second->GetIdentifier(), first->GetIdentifier());
    // typeof gives object only if the pop-up can reach the opener's document.
    EXPECT_EQ(run(second, "typeof window.opener.document").value, "object");

    // Each window gets different values, so any state crossing from one window to the other would
    // show in the reads below.
    push(first, {str("zoomLevel"), num(150)});
    push(first, {str("originInformation"), str("TopLeft")});
    push(first, {str("windowStateChange"), str("WindowMaximized")});
    push(second, {str("zoomLevel"), num(80)});
    push(second, {str("windowOnTop"), flag(true)});

    const char kRead[] =
        "[cefclient.getZoomLevel(), cefclient.getOrigin(), cefclient.isMaximized(),"
        " cefclient.isAlwaysOnTop()].join()";
    EXPECT_EQ(run(first, kRead).value, "150,TopLeft,true,false");
    // The second window keeps the initial BottomLeft origin and an unmaximized state, because only
    // the first window got those pushes.
    EXPECT_EQ(run(second, kRead).value, "80,BottomLeft,false,true");
    // The getters answer for the page they belong to, whoever calls them.
    EXPECT_EQ(run(first, "window.child.cefclient.getZoomLevel()").value, "80");

    // Each window's callback hears only its own window's replies.
    const char kRegister[] =
        "cefclient.setMessageCallback('openFile', function(name, result) {"
        " window.got = result[0].join(); return true; }); 'registered'";
    EXPECT_EQ(run(first, kRegister).value, "registered");
    EXPECT_EQ(run(second, kRegister).value, "registered");
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("openFile");
    CefRefPtr<CefListValue> paths = CefListValue::Create();
    paths->SetString(0, "/tmp/second");
    reply->GetArgumentList()->SetList(0, paths);
    // The reply is sent only to the second browser. The first window's callback never runs, so its
    // window.got stays undefined.
    second->SendProcessMessage(PID_RENDERER, reply);
    EXPECT_EQ(run(second, "String(window.got)").value, "/tmp/second");
    EXPECT_EQ(run(first, "String(window.got)").value, "undefined");

    // The pop-up goes; the opener's state stays as it was.
    const int secondId = second->GetIdentifier();
    second->GetHost()->CloseBrowser(true);
    WAIT_FOR(client_->isClosed(secondId));
    // After the pop-up has closed, the first window still reads the same four values as before.
    EXPECT_EQ(run(first, kRead).value, "150,TopLeft,true,false");
}

TEST_F(PageApiTest, PageHooksReceiveTheirArgumentsIntact)
{
    // A window's client: page hooks run through the handler's main browser.
    class Notifier : public window_notifier::IVeskarWindowInterface {
    public:
        // The load count lets the test wait until the page has finished loading; the close count
        // does the same for closing.
        void loadFinishedEvent(std::string, std::string) override { ++loads; }
        void windowClosedEvent() override { ++closed; }
        int loads = 0;
        int closed = 0;

    private:
        IMPLEMENT_REFCOUNTING(Notifier);
    };
    class HookRecorder : public CEFProcessMessageDelegate {
    public:
        bool OnProcessMessageReceived(CefRefPtr<ClientHandler>, CefRefPtr<CefBrowser>, CefProcessId,
                                      CefRefPtr<CefProcessMessage> message) override
        {
            // Messages with any other name return false, so this delegate does not claim them.
            if (message->GetName() != "hook")
                return false;
            CefRefPtr<CefListValue> args = message->GetArgumentList();
            // The page packs [hook, text] as one list at index 0, so the hook name is entry 0 of
            // that list and the text the hook was given is entry 1.
            CefRefPtr<CefListValue> list = args->GetList(0);
            hooks.push_back(list->GetString(0).ToString() + "(" + list->GetString(1).ToString() + ")");
            return true;
        }
        std::vector<std::string> hooks;
    };

    CefRefPtr<Notifier> notifier = new Notifier();
    // The handler is built with the notifier; the browser created with it below becomes its
    // mainBrowser(), which the wait further down checks for.
    CefRefPtr<ClientHandler> handler = new ClientHandler(notifier.get());
    scoped_refptr<HookRecorder> recorder = new HookRecorder();
    handler->RegisterProcessMessageDelegates(recorder);
    // Every hook of the page reports what it was given.
    const std::string page =
        "<title>hooks</title><script>"
        "['handleWindowResized', 'handleWindowClosed', 'handleWindowState',"
        " 'handleWindowVisibility', 'handleZoomlevel', 'handleDownload',"
        " 'handleFileDragDrop'].forEach(function(hook) {"
        "  cefclient[hook] = function(text) {"
        "    cefclient.sendMessage('hook', [hook, text]); return true; }; });"
        "</script>";
    CefWindowInfo info;
    info.SetAsChild(client::TempWindowX11::GetWindowHandle(), CefRect(0, 0, 300, 200));
    CefBrowserSettings settings;
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, handler.get(), dataUrl(page), settings, nullptr));
    // Waits for both the main browser and a finished load, so the hooks are installed before the
    // first command runs.
    WAIT_FOR(handler->mainBrowser() && notifier->loads > 0);

    using javascript_commands::kHandleDownload;
    using javascript_commands::kHandleFileDragDrop;
    const struct {
        const char* hook;
        std::vector<std::string> args;
        const char* received;
    } cases[] = {
        {javascript_commands::kHandleWindowResizedCommand,
         {"10", "20", "800", "600", "1"},
         "handleWindowResized(10,20,800,600,1)"},
        {javascript_commands::kHandleWindowClosedCommand, {}, "handleWindowClosed()"},
        {javascript_commands::kHandleWindowState, {"WindowMaximized"}, "handleWindowState(WindowMaximized)"},
        {javascript_commands::kHandleWindowVisibility, {"WindowHidden"}, "handleWindowVisibility(WindowHidden)"},
        {javascript_commands::kHandleZoomLevel, {"140"}, "handleZoomlevel(140)"},
        {kHandleDownload,
         {"downloadFinished", "/tmp/it's here.pdf"},
         "handleDownload(downloadFinished,/tmp/it's here.pdf)"},
        {kHandleFileDragDrop,
         {"/tmp/a'b", "C:/dir\\file.txt", "trailing\\"},
         "handleFileDragDrop(/tmp/a'b,C:/dir\\file.txt,trailing\\)"},
        {kHandleFileDragDrop,
         {"line\nbreak", "cr\rhere", "tab\there"},
         "handleFileDragDrop(line\nbreak,cr\rhere,tab\there)"},
        {kHandleFileDragDrop,
         {"a\xE2\x80\xA8"
          "b\xE2\x80\xA9"
          "c"},
         "handleFileDragDrop(a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c)"},
        // Text that would end the string or the script early stays text.
        {kHandleFileDragDrop, {"');window.injected=1;//"}, "handleFileDragDrop(');window.injected=1;//)"},
        {kHandleFileDragDrop, {"</script><b>\"x\"</b>"}, "handleFileDragDrop(</script><b>\"x\"</b>)"},
        {kHandleFileDragDrop,
         {"\xC3\xA9t\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97"},
         "handleFileDragDrop(\xC3\xA9t\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97)"},
    };
    // As the expected texts show, a hook's values reach its first argument as one comma-joined
    // string: {"10","20","800","600","1"} gives 10,20,800,600,1, and no values gives an empty
    // text. Quotes, backslashes, control characters, non-ASCII bytes and closing script tags come
    // through byte for byte.
    for (const auto& c : cases) {
        // hooks is emptied before each command, so front() is the message this command caused.
        recorder->hooks.clear();
        // constructJSCommand builds the script text from the hook name and values, and
        // executeJSCommand runs it through the handler.
        javascript_commands::executeJSCommand(handler, javascript_commands::constructJSCommand(c.hook, c.args));
        ASSERT_TRUE(RunUntil([&] { return !recorder->hooks.empty(); })) << c.received;
        EXPECT_EQ(recorder->hooks.front(), c.received);
    }
    // The injection attempt ran nothing of its own; a script that
    // checks this comes back through the same frame, after the hooks.
    recorder->hooks.clear();
    javascript_commands::executeJSCommand(handler,
                                          "cefclient.sendMessage('hook', ['injected', String(window.injected)])");
    WAIT_FOR(!recorder->hooks.empty());
    // undefined means the quote and semicolon of the earlier drag-and-drop case stayed inside the
    // string.
    EXPECT_EQ(recorder->hooks.front(), "injected(undefined)");

    // The browser is closed, and its close seen through the notifier, before
    // ReleaseWindowReferences is called.
    handler->mainBrowser()->GetHost()->CloseBrowser(true);
    WAIT_FOR(notifier->closed > 0);
    handler->ReleaseWindowReferences();
}

}  // namespace
