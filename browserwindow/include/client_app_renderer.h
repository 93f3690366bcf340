// Renderer-side pieces of ClientApp: the V8 handlers behind the page object
// cefclient and window.reportUserActivity, the render delegate and the
// window-state cache.
#ifndef QX_BROWSERWINDOW_CLIENT_APP_RENDERER_H_
#define QX_BROWSERWINDOW_CLIENT_APP_RENDERER_H_

#include "client_app.h"
#include "client_app_window_state.h"

// List conversions between page arrays and CEF lists. v8ArrayToList answers
// false when the array nests more than 16 levels deep (an array that holds
// itself does) or holds more than 131072 values in all; the list then stops
// where the walk stopped.
bool v8ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list);
void listToV8Array(CefRefPtr<CefListValue> list, CefRefPtr<CefV8Value> array);

// Empty when the calling frame may use cefclient.|function|, one of the page
// functions that act beyond the caller's own document (window commands and
// their replies, file-dialog presets, channels): the main frame and frames of
// the main frame's origin may. Otherwise the reason, as the page's exception.
std::string WindowFunctionRefusal(const std::string& function);

// Base of the cefclient handlers: holds the application object.
class ClientAppV8Handler : public CefV8Handler {
public:
    explicit ClientAppV8Handler(CefRefPtr<ClientApp> app) : app_(app) {}

protected:
    CefRefPtr<ClientApp> app_;
};

#define QX_DECLARE_CLIENT_APP_HANDLER(Name)                                                                \
    class Name : public ClientAppV8Handler {                                                               \
    public:                                                                                                \
        explicit Name(CefRefPtr<ClientApp> app) : ClientAppV8Handler(app) {}                               \
        bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments, \
                     CefRefPtr<CefV8Value>& retval, CefString& exception) override;                        \
                                                                                                           \
    private:                                                                                               \
        IMPLEMENT_REFCOUNTING(Name);                                                                       \
    }

QX_DECLARE_CLIENT_APP_HANDLER(SendMessageHandler);
QX_DECLARE_CLIENT_APP_HANDLER(SetMessageCallbackHandler);
QX_DECLARE_CLIENT_APP_HANDLER(RemoveMessageCallbackHandler);
QX_DECLARE_CLIENT_APP_HANDLER(SetFileDialogStateHandler);
QX_DECLARE_CLIENT_APP_HANDLER(WindowStateFunctionHandler);
QX_DECLARE_CLIENT_APP_HANDLER(CreateChannelHandler);
QX_DECLARE_CLIENT_APP_HANDLER(SendDataHandler);
QX_DECLARE_CLIENT_APP_HANDLER(StopHandler);

#undef QX_DECLARE_CLIENT_APP_HANDLER

// window.reportUserActivity: tells the browser process about key or pointer
// activity in the page.
class ReportActivityHandler : public CefV8Handler {
public:
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

private:
    IMPLEMENT_REFCOUNTING(ReportActivityHandler);
};

namespace client_renderer {
// Adds the system's render delegate to |delegates|.
void CreateRenderDelegates(ClientApp::RenderDelegateSet& delegates);
}  // namespace client_renderer

// The page API's script files (src/js), e.g. "send_message.js". Empty, with
// the cause logged, when the library does not hold the file.
namespace client_app_extensions {
std::string PageScript(const std::string& name);
}  // namespace client_app_extensions

#endif  // QX_BROWSERWINDOW_CLIENT_APP_RENDERER_H_
