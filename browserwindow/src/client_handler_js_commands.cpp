// Page hooks run by the browser in the window's main frame.
#include "client_handler.h"
#include "include/cef_engine_layer.h"
#include "names.h"

namespace {

std::string escapeSingleQuoted(const std::string& text)
{
    // Escaping is left to the engine layer, which is given the single quote that
    // constructJSCommand puts around the joined arguments.
    return CefEngineEscapeJavaScriptString(text, '\'');
}

}  // namespace

namespace javascript_commands {

std::string constructJSCommand(std::string hook, std::vector<std::string> args)
{
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            joined += ",";
        joined += escapeSingleQuoted(args[i]);
    }
    // Each argument is escaped on its own before joining, and the commas between them stay plain.
    return std::string(kRoot) + "." + hook + "('" + joined + "')";
}

void executeJSCommand(scoped_refptr<ClientHandler> handler, std::string script)
{
    // Without a handler or a main browser, the script is dropped silently.
    if (!handler || !handler->mainBrowser())
        return;
    CefRefPtr<CefFrame> frame = handler->mainBrowser()->GetMainFrame();
    if (frame)
        frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

}  // namespace javascript_commands
