#pragma once

#include "client_handler.h"
#include "native_window.h"

namespace message_handlers {

// Turns the renderer's answer to a host script ("Browser.HandleJSReturn")
// into the window's script-result event.
class JavaScriptResultHandler : public CEFProcessMessageDelegate {
public:
    explicit JavaScriptResultHandler(scoped_refptr<NativeWindow> window);
    bool OnProcessMessageReceived(CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    // The (failed, text) pair reported for a "Browser.HandleJSReturn" argument list.
    static std::pair<bool, std::string> interpret(CefRefPtr<CefListValue> args);

private:
    scoped_refptr<NativeWindow> window_;
};

}  // namespace message_handlers
