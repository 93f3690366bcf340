#include "javascript_result_handler.h"

#include "names.h"

namespace message_handlers {

JavaScriptResultHandler::JavaScriptResultHandler(scoped_refptr<NativeWindow> window) : window_(window) {}

std::pair<bool, std::string> JavaScriptResultHandler::interpret(CefRefPtr<CefListValue> args)
{
    if (!args || args->GetSize() != 2)
        return {true, "Internal error: Unexpected format for the return value list."};
    if (args->GetType(0) != VTYPE_BOOL)
        return {true, "Internal error: First argument was not a bool"};
    if (args->GetType(1) != VTYPE_STRING)
        return {true, "Internal error: Second argument was not a string"};
    return {!args->GetBool(0), args->GetString(1).ToString()};
}

bool JavaScriptResultHandler::OnProcessMessageReceived(CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser,
                                                       CefProcessId source, CefRefPtr<CefProcessMessage> message)
{
    if (!message || message->GetName().ToString() != process_messages::kHandleJSReturn)
        return false;
    const auto result = interpret(message->GetArgumentList());
    if (window_)
        window_->sendJSResultsEvent(result.first, result.second);
    return true;
}

}  // namespace message_handlers
