// The renderer half of the renderer tests: an application module that the web
// process loads. It reports what happens in the renderer to the browser
// process and answers the test's requests, all through process messages.
#include <string>

#include "include/cef_app.h"
#include "include/cef_render_process_handler.h"
#include "include/cef_v8.h"
#include "include/wrapper/cef_message_router.h"

namespace {

// Extension used by the tests: natives with arguments, one that throws, one
// that reports what it received.
const char kTestExtension[] =
    "var qxtest;if (!qxtest)  qxtest = {};"
    "(function() {"
    "  qxtest.add = function(a, b) { native function add(); return add(a, b); };"
    "  qxtest.fail = function(text) { native function fail(); return fail(text); };"
    "  qxtest.describe = function() { native function describe(); return describe.apply(this, arguments); };"
    "})();";

// Turns a V8 value into a "type:value" tag, with checks in order and the first match winning.
// Function and array come before the general object check, so [true, null] gives
// "array[bool:true,null]".
std::string Describe(CefRefPtr<CefV8Value> v)
{
    if (!v)
        return "<none>";
    if (v->IsUndefined())
        return "undefined";
    if (v->IsNull())
        return "null";
    if (v->IsBool())
        return v->GetBoolValue() ? "bool:true" : "bool:false";
    if (v->IsInt())
        return "int:" + std::to_string(v->GetIntValue());
    if (v->IsDouble())
        return "double:" + std::to_string(v->GetDoubleValue());
    if (v->IsString())
        return "string:" + v->GetStringValue().ToString();
    if (v->IsFunction())
        return "function:" + v->GetFunctionName().ToString();
    if (v->IsArray()) {
        std::string out = "array[";
        for (int i = 0; i < v->GetArrayLength(); ++i)
            out += (i ? "," : "") + Describe(v->GetValue(i));
        return out + "]";
    }
    if (v->IsObject())
        return "object";
    return "?";
}

// Runs the natives that kTestExtension declares and selects each by name.
class ExtensionHandler : public CefV8Handler {
public:
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override
    {
        if (name == "add") {
            // Exactly two numbers are required. Otherwise the handler sets an exception and still
            // returns true, and the page sees a thrown Error with that text.
            if (arguments.size() != 2 || !arguments[0]->IsDouble() || !arguments[1]->IsDouble()) {
                exception = "add needs two numbers";
                return true;
            }
            retval = CefV8Value::CreateDouble(arguments[0]->GetDoubleValue() + arguments[1]->GetDoubleValue());
            return true;
        }
        if (name == "fail") {
            // Always throws: the message is the first argument when it is a string, else "failed".
            exception =
                arguments.empty() || !arguments[0]->IsString() ? CefString("failed") : arguments[0]->GetStringValue();
            return true;
        }
        if (name == "describe") {
            std::string out;
            for (size_t i = 0; i < arguments.size(); ++i)
                out += (i ? "|" : "") + Describe(arguments[i]);
            retval = CefV8Value::CreateString(out);
            return true;
        }
        // Returns false for any other name, so the call is not handled.
        return false;
    }
    IMPLEMENT_REFCOUNTING(ExtensionHandler);
};

// Answers, for each element id asked for, whether the node is editable and
// its form-control type.
class EditableProbe : public CefDOMVisitor {
public:
    // The ids are a copy made by the caller, so they stay readable when Visit runs later.
    EditableProbe(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> ids) : browser_(browser), ids_(ids) {}
    void Visit(CefRefPtr<CefDOMDocument> document) override
    {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("editable");
        for (size_t i = 0; i < ids_->GetSize(); ++i) {
            CefRefPtr<CefDOMNode> node = document->GetElementById(ids_->GetString(i));
            std::string answer = "missing";
            if (node) {
                answer = std::string(node->IsEditable() ? "editable" : "not-editable") + ":" +
                         node->GetFormControlElementType().ToString();
            }
            // Each answer is placed at the same index as its id, so the browser can pair them by
            // position.
            m->GetArgumentList()->SetString(i, answer);
        }
        browser_->SendProcessMessage(PID_BROWSER, m);
    }

private:
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefListValue> ids_;
    IMPLEMENT_REFCOUNTING(EditableProbe);
};

// Reads a few things of the document and sends them to the browser.
class DomReporter : public CefDOMVisitor {
public:
    explicit DomReporter(CefRefPtr<CefBrowser> browser) : browser_(browser) {}
    void Visit(CefRefPtr<CefDOMDocument> document) override
    {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("dom");
        CefRefPtr<CefListValue> out = m->GetArgumentList();
        out->SetString(0, document->GetTitle());
        CefRefPtr<CefDOMNode> field = document->GetElementById("field");
        out->SetString(1, field ? field->GetValue() : CefString("<none>"));
        out->SetString(2, field ? field->GetElementAttribute("data-x") : CefString());
        CefRefPtr<CefDOMNode> body = document->GetBody();
        out->SetString(3, body && body->GetFirstChild() ? body->GetFirstChild()->GetName() : CefString("<none>"));
        out->SetBool(4, document->GetElementById("missing") == nullptr);
        // A relative path resolved against the document's URL; the test does not check it.
        out->SetString(5, document->GetCompleteURL("sub/page.html"));
        // True only when the field exists and a second lookup gives the same node.
        out->SetBool(6, field && field->IsSame(document->GetElementById("field")));
        browser_->SendProcessMessage(PID_BROWSER, m);
    }

private:
    CefRefPtr<CefBrowser> browser_;
    IMPLEMENT_REFCOUNTING(DomReporter);
};

class TestRendererApp : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    // Copied so the values outlive this callback; the extra-info reply reads the copy later.
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) override { extra_info_ = extra_info->Copy(); }

    void OnWebKitInitialized() override
    {
        // Registered when WebKit is initialized, before any context exists, so every context
        // created later has qxtest.
        CefRegisterExtension("v8/qxtest", kTestExtension, new ExtensionHandler());
        router_ = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
    }

    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override { Send(browser, "browser-created", {}); }

    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override
    {
        // The router must see every context before the app reports it, so that cefQuery works in
        // that context.
        router_->OnContextCreated(browser, frame, context);
        // Extensions exist before the application sees the context.
        CefRefPtr<CefV8Value> ext = context->GetGlobal()->GetValue("qxtest");
        // True when the created context is the one currently entered.
        bool current = CefV8Context::GetCurrentContext() && CefV8Context::GetCurrentContext()->IsSame(context);
        Send(browser, "context-created",
             {frame->GetURL().ToString(), frame->IsMain() ? "main" : "sub", ext && ext->IsObject() ? "ext" : "no-ext",
              current ? "current" : "not-current",
              context->GetFrame() && context->GetFrame()->GetIdentifier() == frame->GetIdentifier() ? "frame-ok"
                                                                                                    : "frame-wrong"});
    }

    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override
    {
        router_->OnContextReleased(browser, frame, context);
        // Reports whether the context is still valid while the app is being told of the release.
        Send(browser, "context-released", {frame->GetURL().ToString(), context->IsValid() ? "valid" : "invalid"});
    }

    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
                             CefRefPtr<CefV8Exception> exception, CefRefPtr<CefV8StackTrace> stack_trace) override
    {
        // Name of the top stack frame's function, or empty when no stack trace or no frames are
        // given.
        std::string top = stack_trace && stack_trace->GetFrameCount() > 0
                              ? stack_trace->GetFrame(0)->GetFunctionName().ToString()
                              : "";
        Send(browser, "uncaught",
             {exception->GetMessage().ToString(), std::to_string(exception->GetLineNumber()), top});
    }

    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override
    {
        // A null node means nothing has focus, as after a blur.
        if (!node) {
            Send(browser, "focus", {"none"});
            return;
        }
        Send(browser, "focus",
             {node->GetElementTagName().ToString(), node->IsEditable() ? "editable" : "not-editable",
              node->GetFormControlElementType().ToString(), node->GetElementAttribute("id").ToString()});
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        // Router messages are handled first and go no further.
        if (router_->OnProcessMessageReceived(browser, source_process, message))
            return true;
        std::string name = message->GetName().ToString();
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (name == "echo" || name == "ping") {
            // Both echo and ping copy every argument back unchanged; echo answers as echo-reply
            // and ping as pong.
            CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(name == "echo" ? "echo-reply" : "pong");
            CefRefPtr<CefListValue> out = reply->GetArgumentList();
            for (size_t i = 0; i < args->GetSize(); ++i)
                out->SetValue(i, args->GetValue(i));
            browser->SendProcessMessage(PID_BROWSER, reply);
            return true;
        }
        if (name == "eval") {
            // Evaluates in the main frame's context, using the URL and starting line the browser
            // sent.
            CefRefPtr<CefV8Context> context = browser->GetMainFrame()->GetV8Context();
            CefRefPtr<CefV8Value> retval;
            CefRefPtr<CefV8Exception> exception;
            CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("eval-result");
            CefRefPtr<CefListValue> out = reply->GetArgumentList();
            // On success only indices 0 and 1 are set; on failure indices 2 to 5 carry the
            // exception's position and source.
            if (context->Eval(args->GetString(0), args->GetString(1), args->GetInt(2), retval, exception)) {
                out->SetBool(0, true);
                out->SetString(1, Describe(retval));
            } else {
                out->SetBool(0, false);
                out->SetString(1, exception->GetMessage());
                out->SetInt(2, exception->GetLineNumber());
                out->SetInt(3, exception->GetStartColumn());
                out->SetString(4, exception->GetScriptResourceName());
                out->SetString(5, exception->GetSourceLine());
            }
            browser->SendProcessMessage(PID_BROWSER, reply);
            return true;
        }
        if (name == "extra-info") {
            CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("extra-info-reply");
            // An empty list stands in when no extra info has been received.
            reply->GetArgumentList()->SetList(0, extra_info_ ? extra_info_->Copy() : CefListValue::Create());
            CefRefPtr<CefCommandLine> cl = CefCommandLine::GetGlobalCommandLine();
            reply->GetArgumentList()->SetString(1, cl ? cl->GetSwitchValue("qx-test-switch") : CefString());
            browser->SendProcessMessage(PID_BROWSER, reply);
            return true;
        }
        if (name == "probe-editable") {
            // The ids are copied because the visitor uses them after this message handler returns.
            browser->GetMainFrame()->VisitDOM(new EditableProbe(browser, args->Copy()));
            return true;
        }
        if (name == "visit-dom") {
            browser->GetMainFrame()->VisitDOM(new DomReporter(browser));
            return true;
        }
        if (name == "execute-js") {
            browser->GetMainFrame()->ExecuteJavaScript(args->GetString(0), "qx://exec.js", 1);
            return true;
        }
        // Any other name returns false.
        return false;
    }

private:
    // Places the strings at positions 0, 1, 2 and so on, in the order given.
    void Send(CefRefPtr<CefBrowser> browser, const std::string& name, std::initializer_list<std::string> values)
    {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
        size_t i = 0;
        for (const std::string& v : values)
            m->GetArgumentList()->SetString(i++, v);
        browser->SendProcessMessage(PID_BROWSER, m);
    }

    // Null until OnRenderThreadCreated stores its copy.
    CefRefPtr<CefListValue> extra_info_;
    CefRefPtr<CefMessageRouterRendererSide> router_;
    IMPLEMENT_REFCOUNTING(TestRendererApp);
};

}  // namespace

// Exported with C linkage and default visibility so the web process can find the factory by name;
// each call creates a new app.
extern "C" __attribute__((visibility("default"))) CefApp* QxRendererTestApp()
{
    return new TestRendererApp();
}
