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
    // |json| with each escaped unpaired surrogate, wherever it stands (in
    // objects, arrays and keys too), as U+FFFD, as in every other text from
    // a page.
    static std::string wellFormedJson(const std::string& json);

private:
    scoped_refptr<NativeWindow> window_;
};

}  // namespace message_handlers
