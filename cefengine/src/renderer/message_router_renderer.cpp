// Renderer side of the message router; the wire form is described in
// src/common/message_router_browser.cpp.
#include <map>
#include <string>

#include "include/base/cef_logging.h"
#include "include/wrapper/cef_helpers.h"
#include "include/wrapper/cef_message_router.h"

namespace {

// Thrown into the page when the query function is called with the wrong argument shape.
const char kInvalidQuery[] =
    "Invalid arguments; expecting a single object with a string request and "
    "optional persistent, onSuccess and onFailure members";

// Gives each context that received the page functions a local integer id and tracks its in-flight
// queries by request id. Every message to and from the browser carries both ids. Messages are
// named after the query function with "Msg" appended, and argument 0 says "query", "cancel" or
// "response".
class RendererRouter : public CefMessageRouterRendererSide {
public:
    // For example, a query function "cefQuery" gives the message name "cefQueryMsg".
    explicit RendererRouter(const CefMessageRouterConfig& config)
        : query_function_(config.js_query_function.ToString()),
          cancel_function_(config.js_cancel_function.ToString()),
          message_name_(query_function_ + "Msg")
    {}

    // A null browser or context matches everything. Persistent requests keep counting until they
    // fail or are cancelled.
    int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override
    {
        CEF_REQUIRE_RENDERER_THREAD();
        int count = 0;
        for (const auto& entry : contexts_) {
            const ContextEntry& c = entry.second;
            if (browser && c.browser_id != browser->GetIdentifier())
                continue;
            if (context && !c.context->IsSame(context))
                continue;
            count += static_cast<int>(c.requests.size());
        }
        return count;
    }

    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override
    {
        CEF_REQUIRE_RENDERER_THREAD();
        // The context must be entered for CreateFunction and SetValue to act in it; if Enter
        // fails, no entry is made and no id is used.
        if (!browser || !context || !context->Enter())
            return;
        int id = next_context_id_++;
        ContextEntry& entry = contexts_[id];
        entry.context = context;
        entry.browser_id = browser->GetIdentifier();
        entry.frame_id = frame ? frame->GetIdentifier() : 0;
        CefRefPtr<CefV8Value> window = context->GetGlobal();
        // One handler serves both functions and dispatches on the called name.
        CefRefPtr<CefV8Handler> handler = new FunctionHandler(this, id);
        // Read-only, non-enumerable and non-deletable, so the page cannot replace or remove the
        // function.
        window->SetValue(
            query_function_, CefV8Value::CreateFunction(query_function_, handler),
            static_cast<CefV8Value::PropertyAttribute>(V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM |
                                                       V8_PROPERTY_ATTRIBUTE_DONTDELETE));
        window->SetValue(
            cancel_function_, CefV8Value::CreateFunction(cancel_function_, handler),
            static_cast<CefV8Value::PropertyAttribute>(V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM |
                                                       V8_PROPERTY_ATTRIBUTE_DONTDELETE));
        context->Exit();
    }

    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override
    {
        CEF_REQUIRE_RENDERER_THREAD();
        // The map is keyed by local id, so the released context is found by a linear IsSame
        // search.
        for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
            if (!it->second.context->IsSame(context))
                continue;
            // A single cancel with request id -1 in place of one id covers every pending request
            // of the context; it is sent only when requests remain and the browser is known.
            if (!it->second.requests.empty() && browser)
                SendCancel(browser, it->first, -1);
            // Erasing invalidates the iterator, so the loop must return here.
            contexts_.erase(it);
            return;
        }
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        CEF_REQUIRE_RENDERER_THREAD();
        // Returning false leaves messages with other names to other handlers.
        if (!message || message->GetName().ToString() != message_name_)
            return false;
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        // Expected response: ["response", context id, request id, success, payload string, error
        // code]. Malformed responses are consumed but ignored.
        if (args->GetString(0).ToString() != "response" || args->GetSize() < 6)
            return true;
        // Responses for released contexts or cancelled requests are dropped silently.
        auto ctx = contexts_.find(args->GetInt(1));
        if (ctx == contexts_.end())
            return true;  // the context went away meanwhile
        auto req = ctx->second.requests.find(args->GetInt(2));
        if (req == ctx->second.requests.end())
            return true;
        bool success = args->GetBool(3);
        // Copied first, because erasing below destroys the map's element.
        Request request = req->second;
        // A persistent request survives only successes; a failure ends it as well.
        if (!success || !request.persistent)
            ctx->second.requests.erase(req);
        CefRefPtr<CefV8Context> context = ctx->second.context;
        // The entry is already removed even when the context is no longer valid.
        if (!context->IsValid())
            return true;
        CefV8ValueList call_args;
        CefRefPtr<CefV8Value> fn;
        if (success) {
            fn = request.on_success;
            // onSuccess receives (response); onFailure receives (error code, message).
            call_args.push_back(CefV8Value::CreateString(args->GetString(4)));
        } else {
            fn = request.on_failure;
            call_args.push_back(CefV8Value::CreateInt(args->GetInt(5)));
            call_args.push_back(CefV8Value::CreateString(args->GetString(4)));
        }
        // A missing or non-function callback is skipped without an error.
        if (fn && fn->IsFunction())
            fn->ExecuteFunctionWithContext(context, nullptr, call_args);
        return true;
    }

private:
    // Callbacks as the page passed them; either may be an undefined value.
    struct Request {
        CefRefPtr<CefV8Value> on_success;
        CefRefPtr<CefV8Value> on_failure;
        bool persistent = false;
    };
    struct ContextEntry {
        CefRefPtr<CefV8Context> context;
        int browser_id = 0;
        int64 frame_id = 0;
        std::map<int, Request> requests;
    };

    // Serves both page functions of one context.
    class FunctionHandler : public CefV8Handler {
    public:
        // Holding the router keeps it alive for as long as the page functions exist.
        FunctionHandler(CefRefPtr<RendererRouter> router, int context_id) : router_(router), context_id_(context_id) {}
        bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                     CefRefPtr<CefV8Value>& retval, CefString& exception) override
        {
            CEF_REQUIRE_RENDERER_THREAD();
            // Any name other than the query function goes to Cancel.
            if (name == router_->query_function_)
                return router_->Query(context_id_, arguments, retval, exception);
            return router_->Cancel(context_id_, arguments, retval, exception);
        }

    private:
        CefRefPtr<RendererRouter> router_;
        int context_id_;
        IMPLEMENT_REFCOUNTING(FunctionHandler);
    };

    // Gives false when the context was released; shape errors are reported through exception with
    // a true result.
    bool Query(int context_id, const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception)
    {
        CEF_REQUIRE_RENDERER_THREAD();
        auto ctx = contexts_.find(context_id);
        if (ctx == contexts_.end())
            return false;
        // Exactly one plain object is accepted; arrays and extra arguments are rejected.
        CefRefPtr<CefV8Value> params =
            arguments.size() == 1 && arguments[0]->IsObject() && !arguments[0]->IsArray() ? arguments[0] : nullptr;
        CefRefPtr<CefV8Value> request = params ? params->GetValue("request") : nullptr;
        if (!request || !request->IsString()) {
            exception = kInvalidQuery;
            return true;
        }
        Request entry;
        CefRefPtr<CefV8Value> persistent = params->GetValue("persistent");
        // Only a boolean true makes the query persistent; other truthy values do not.
        entry.persistent = persistent && persistent->IsBool() && persistent->GetBoolValue();
        entry.on_success = params->GetValue("onSuccess");
        entry.on_failure = params->GetValue("onFailure");
        // An absent or undefined callback is allowed; any other non-function value is rejected.
        if ((entry.on_success && !entry.on_success->IsUndefined() && !entry.on_success->IsFunction()) ||
            (entry.on_failure && !entry.on_failure->IsUndefined() && !entry.on_failure->IsFunction())) {
            exception = kInvalidQuery;
            return true;
        }
        CefRefPtr<CefBrowser> browser = ctx->second.context->GetBrowser();
        if (!browser) {
            exception = "The query cannot be sent from this context";
            return true;
        }
        // Request ids come from one counter across all contexts and start at 1, so -1 never names
        // a real request.
        int request_id = next_request_id_++;
        // Recorded before sending, so the response and Cancel can find the request.
        ctx->second.requests[request_id] = entry;

        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(message_name_);
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        // Query wire form: ["query", context id, request id, request string, persistent, frame id
        // as a decimal string].
        args->SetString(0, "query");
        args->SetInt(1, context_id);
        args->SetInt(2, request_id);
        args->SetString(3, request->GetStringValue());
        args->SetBool(4, entry.persistent);
        args->SetString(5, std::to_string(ctx->second.frame_id));
        browser->SendProcessMessage(PID_BROWSER, message);
        // The page receives the id it can later pass to the cancel function.
        retval = CefV8Value::CreateInt(request_id);
        return true;
    }

    bool Cancel(int context_id, const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception)
    {
        CEF_REQUIRE_RENDERER_THREAD();
        auto ctx = contexts_.find(context_id);
        if (ctx == contexts_.end())
            return false;
        if (arguments.size() != 1 || !arguments[0]->IsInt()) {
            exception = "Invalid arguments; expecting a single integer query id";
            return true;
        }
        int request_id = arguments[0]->GetIntValue();
        // found is false for unknown or already finished ids; no message goes out then, and the
        // page receives false.
        bool found = ctx->second.requests.erase(request_id) > 0;
        CefRefPtr<CefBrowser> browser = ctx->second.context->GetBrowser();
        if (found && browser)
            SendCancel(browser, context_id, request_id);
        retval = CefV8Value::CreateBool(found);
        return true;
    }

    // request_id is either one request's id or -1 for all requests of the context.
    void SendCancel(CefRefPtr<CefBrowser> browser, int context_id, int request_id)
    {
        CEF_REQUIRE_RENDERER_THREAD();
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(message_name_);
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        args->SetString(0, "cancel");
        args->SetInt(1, context_id);
        args->SetInt(2, request_id);
        browser->SendProcessMessage(PID_BROWSER, message);
    }

    std::string query_function_;
    std::string cancel_function_;
    std::string message_name_;
    std::map<int, ContextEntry> contexts_;
    int next_context_id_ = 1;
    int next_request_id_ = 1;
};

}  // namespace

// static
CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config)
{
    // Either function name empty means no router is created.
    if (config.js_query_function.empty() || config.js_cancel_function.empty())
        return nullptr;
    return new RendererRouter(config);
}
