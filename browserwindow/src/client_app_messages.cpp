// Renderer: process messages from the browser, page callbacks and the
// binary data channel of ClientApp.
#include "client_app.h"

#include "cefexchange/messages.h"
#include "client_app_channel.h"
#include "client_app_renderer.h"
#include "include/base/cef_logging.h"
#include "names.h"

namespace {

// Builds the text returned to the host for a failed script: the message, line and start column,
// plus the resource name when there is one.
std::string exceptionText(CefRefPtr<CefV8Exception> exception)
{
    if (!exception)
        return "JavaScript error without details";
    std::string text = "JavaScript error: " + exception->GetMessage().ToString() + " at line " +
                       std::to_string(exception->GetLineNumber()) + " column " +
                       std::to_string(exception->GetStartColumn());
    // A script the host ran has no source of its own.
    const std::string source = exception->GetScriptResourceName().ToString();
    if (!source.empty())
        text += " in " + source;
    return text;
}

// Answers a kExecuteJS request with kHandleJSReturn carrying a success flag and text. Without a
// browser no answer is sent.
void replyJSResult(CefRefPtr<CefBrowser> browser, bool success, const std::string& text)
{
    if (!browser)
        return;
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(process_messages::kHandleJSReturn);
    CefRefPtr<CefListValue> args = reply->GetArgumentList();
    args->SetBool(0, success);
    args->SetString(1, text);
    browser->SendProcessMessage(PID_BROWSER, reply);
}

// The main frame's context; none while the frame is between documents (its
// old context is released then).
CefRefPtr<CefV8Context> mainFrameContext(CefRefPtr<CefBrowser> browser)
{
    // Both the frame and its context may be missing. A context that exists but is no longer valid
    // is treated as missing too.
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    CefRefPtr<CefV8Context> context = frame ? frame->GetV8Context() : nullptr;
    return context && context->IsValid() ? context : nullptr;
}

}  // namespace

// Render delegates see each message first, and the first one that returns true takes it. The
// remaining names are matched one by one. Any other name is offered to the page callbacks
// registered with setMessageCallback.
bool ClientApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                         CefRefPtr<CefProcessMessage> message)
{
    if (!message)
        return false;
    for (const auto& delegate : renderDelegates_) {
        if (delegate->OnProcessMessageReceived(this, browser, sourceProcess, message))
            return true;
    }

    const std::string name = message->GetName().ToString();
    if (name == "RemoveCallbacks") {
        processRemoveCallbacksMessage();
        return true;
    }
    if (name == process_messages::kExecuteJS)
        return processExecuteJavaScript(message, browser);
    if (name == process_messages::kSetTitle)
        return processSetTitle(message, browser);
    if (name == process_messages::kWindowState) {
        VLOG(1) << "Found window state process message";
        // Each browser of this renderer has its own window state.
        if (!browser)
            return false;
        // The state is stored by browser id, so each browser's window state is updated separately.
        return windowStates_->processWindowStateMessage(browser->GetIdentifier(), message);
    }
    if (name == process_messages::kSetExchangeURI)
        return processSetExchangeURI(message, browser);
    return processCallbackMessage(message, browser);
}

// The key is the pair of message name and browser id, so the same name registered by two browsers
// gives two separate entries. The context is stored so the call can enter it and RemoveCallbacks
// can match it.
void ClientApp::SetMessageCallback(const std::string& name, int browserId, CefRefPtr<CefV8Context> context,
                                   CefRefPtr<CefV8Value> function)
{
    // The first registration stays in force until it is removed.
    messageCallbacks_.emplace(std::make_pair(name, browserId), std::make_pair(context, function));
}

bool ClientApp::RemoveMessageCallback(const std::string& name, int browserId)
{
    // True only when an entry for that name and browser existed.
    return messageCallbacks_.erase(std::make_pair(name, browserId)) > 0;
}

void ClientApp::processRemoveCallbacksMessage()
{
    // Removes the callbacks registered from the context that is current when the message arrives.
    // If no context is current, nothing is removed.
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context)
        return;
    for (auto it = messageCallbacks_.begin(); it != messageCallbacks_.end();) {
        if (it->second.first && it->second.first->IsSame(context))
            it = messageCallbacks_.erase(it);
        else
            ++it;
    }
}

bool ClientApp::processExecuteJavaScript(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser)
{
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // args[0] holds the script. A string in args[1] is an error already found by the sender; it is
    // passed back as a failure and the script does not run.
    if (!args || args->GetSize() == 0 || args->GetType(0) != VTYPE_STRING) {
        replyJSResult(browser, false, "Unexpected argument list when evaluating the JavaScript command.");
        return true;
    }
    if (args->GetSize() > 1 && args->GetType(1) == VTYPE_STRING) {
        replyJSResult(browser, false, args->GetString(1).ToString());
        return true;
    }
    CefRefPtr<CefV8Context> context = mainFrameContext(browser);
    if (!context) {
        replyJSResult(browser, false, "JavaScript error: no page to run the script in");
        return true;
    }

    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    // The pop-ups the host's script asks for are the host's: the browser
    // process hears, in order with them, when it runs.
    auto hostScriptRuns = [&browser](bool runs) {
        CefRefPtr<CefProcessMessage> said = CefProcessMessage::Create(process_messages::kHostScriptRuns);
        said->GetArgumentList()->SetBool(0, runs);
        browser->SendProcessMessage(PID_BROWSER, said);
    };
    // These two messages bracket the evaluation, so the browser process can match pop-ups
    // requested during it to the host's script.
    hostScriptRuns(true);
    const bool ran = context->Eval(args->GetString(0), CefString(), 0, result, exception);
    hostScriptRuns(false);
    if (!ran) {
        replyJSResult(browser, false, exceptionText(exception));
        return true;
    }
    // The script may have replaced its document (an about:blank navigation
    // commits at once): its global is gone, and the frame's new one is not
    // where it ran.
    if (!context->IsValid()) {
        replyJSResult(browser, false, "JavaScript error: the page was replaced while the script ran");
        return true;
    }
    // The JSON serializer is looked up for this context in serializers_. A context with no stored
    // serializer gets an error reply instead of a result.
    CefRefPtr<CefV8Value> stringify = serializerOf(context);
    if (!stringify) {
        replyJSResult(browser, false, "Unable to get the global JSON object.");
        return true;
    }

    context->Enter();
    CefV8ValueList callArgs;
    // An Eval that succeeds without a result value is serialized as undefined.
    callArgs.push_back(result ? result : CefV8Value::CreateUndefined());
    CefRefPtr<CefV8Value> text = stringify->ExecuteFunction(nullptr, callArgs);
    if (text) {
        // JSON.stringify returns a non-string for undefined or a function, for example. That is
        // still reported as success, with empty text.
        replyJSResult(browser, true, text->IsString() ? text->GetStringValue().ToString() : std::string());
    } else {
        replyJSResult(browser, false, exceptionText(stringify->GetException()));
        stringify->ClearException();
    }
    context->Exit();
    return true;
}

// Linear search that compares contexts with IsSame, because a different CefV8Context wrapper may
// stand for the same context.
CefRefPtr<CefV8Value> ClientApp::serializerOf(CefRefPtr<CefV8Context> context) const
{
    for (const auto& entry : serializers_) {
        if (entry.first->IsSame(context))
            return entry.second;
    }
    return nullptr;
}

bool ClientApp::processSetTitle(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser)
{
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // A message without arguments, or with no live page, is still reported as handled, so it does
    // not fall through to the page callbacks.
    if (!args || args->GetSize() == 0)
        return true;
    CefRefPtr<CefV8Context> context = mainFrameContext(browser);
    if (!context)
        return true;
    context->Enter();
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    CefRefPtr<CefV8Value> document = global ? global->GetValue("document") : nullptr;
    if (document && document->IsObject())
        document->SetValue("title", CefV8Value::CreateString(args->GetString(0)), V8_PROPERTY_ATTRIBUTE_NONE);
    context->Exit();
    return true;
}

bool ClientApp::processSetExchangeURI(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser)
{
    // Returns true even when the transport is off, so the message is never offered to page
    // callbacks.
    if (!binaryTransportEnabled_) {
        LOG(INFO) << "transport is not enabled, so not setting initializing it";
        return true;
    }
    LOG(INFO) << "transport is enable, so initializing it";
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // The window's address: the transport's, then the key of the browser's
    // window, which its pages' registrations carry.
    const auto address = cefexchange::splitWindowExchangeAddress(
        args && args->GetSize() > 0 ? args->GetString(0).ToString() : std::string());
    // Created on the first such message and reused afterwards. The window key is stored for the
    // sending browser before the transport starts, so registrations built later can carry it.
    if (!channelRequests_)
        channelRequests_ = std::make_shared<ChannelRequests>();
    if (browser)
        channelRequests_->setWindowKey(browser->GetIdentifier(), address.second);
    exchangeURI_ = address.first;
    // initializeTransport runs at most once per ClientApp. Later messages only update exchangeURI_
    // and the window keys.
    std::call_once(transportOnce_, [this] { initializeTransport(); });
    return true;
}

// The page callback is called as f(name, [list], number). For example, a message "x" with
// arguments [[1, "a"], 7] calls f("x", [[1, "a"]], 7).
bool ClientApp::processCallbackMessage(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefBrowser> browser)
{
    if (messageCallbacks_.empty() || !browser)
        return false;
    auto it = messageCallbacks_.find(std::make_pair(message->GetName().ToString(), browser->GetIdentifier()));
    if (it == messageCallbacks_.end())
        return false;
    // The callback may remove its own entry.
    CefRefPtr<CefV8Context> context = it->second.first;
    CefRefPtr<CefV8Value> function = it->second.second;
    if (!context || !function || !context->IsValid())
        return false;

    context->Enter();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    CefRefPtr<CefListValue> list =
        (args->GetSize() > 0 && args->GetType(0) == VTYPE_LIST) ? args->GetList(0) : CefListValue::Create();
    CefRefPtr<CefV8Value> inner = CefV8Value::CreateArray(static_cast<int>(list->GetSize()));
    listToV8Array(list, inner);
    CefRefPtr<CefV8Value> outer = CefV8Value::CreateArray(1);
    outer->SetValue(0, inner);
    // A missing or non-integer second argument is passed as 0.
    const int number = (args->GetSize() > 1 && args->GetType(1) == VTYPE_INT) ? args->GetInt(1) : 0;

    CefV8ValueList callArgs;
    callArgs.push_back(CefV8Value::CreateString(message->GetName()));
    callArgs.push_back(outer);
    callArgs.push_back(CefV8Value::CreateInt(number));
    CefRefPtr<CefV8Value> answer = function->ExecuteFunction(nullptr, callArgs);
    // The message counts as handled only if the callback returns exactly true. Any other value, or
    // a throw, returns false.
    bool handled = false;
    if (answer && answer->IsBool())
        handled = answer->GetBoolValue();
    // A thrown exception is cleared so it does not remain pending on the function.
    if (!answer)
        function->ClearException();
    context->Exit();
    return handled;
}
