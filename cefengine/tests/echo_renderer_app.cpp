// The renderer side of the engine tests: an application module that the web
// process loads. It answers every process message "X" with "echo:X" carrying
// the same arguments, and reports OnBrowserCreated with "created".

#include "include/cef_app.h"
#include "include/cef_render_process_handler.h"

namespace {

class EchoApp : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override
    {
        browser->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("created"));
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("echo:" + message->GetName().ToString());
        CefRefPtr<CefListValue> in = message->GetArgumentList();
        CefRefPtr<CefListValue> out = reply->GetArgumentList();
        for (size_t i = 0; i < in->GetSize(); ++i)
            out->SetValue(i, in->GetValue(i)->Copy());
        browser->SendProcessMessage(PID_BROWSER, reply);
        return true;
    }

    IMPLEMENT_REFCOUNTING(EchoApp);
};

}  // namespace

extern "C" __attribute__((visibility("default"))) CefApp* QxEngineTestRendererApp()
{
    return new EchoApp();
}
