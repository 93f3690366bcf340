#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_dom.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"

#if __has_include("include/cef_load_handler.h")
#include "include/cef_load_handler.h"
#else
// Until the load handler interface exists, an empty stand-in.
class CefLoadHandler : public virtual CefBaseRefCounted {};
#endif

// Renderer-process callbacks of the application (CefApp::GetRenderProcessHandler).
// All of them run on the renderer's main thread (TID_RENDERER), in the web
// process that shows the browser's page.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {
public:
    // First callback of a renderer; |extra_info| is what the browser process
    // filled in CefBrowserProcessHandler::OnRenderProcessThreadCreated.
    virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> /*extra_info*/) {}

    // The JavaScript engine is ready; register extensions here.
    virtual void OnWebKitInitialized() {}

    // A browser's page came to this renderer, before any of its contexts.
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> /*browser*/) {}

    // The page left this renderer (closed, or moved to another process).
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> /*browser*/) {}

    // Not called by this layer in the renderer; kept for the interface.
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }

    // A frame got a new global context; extensions are already installed.
    // The context is current during the call.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  CefRefPtr<CefV8Context> /*context*/)
    {}

    // The context is going away (its document was replaced or removed); no
    // more references to it or its values should be kept.
    virtual void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefV8Context> /*context*/)
    {}

    // An exception reached the top of the page's own code.
    virtual void OnUncaughtException(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefV8Context> /*context*/, CefRefPtr<CefV8Exception> /*exception*/,
                                     CefRefPtr<CefV8StackTrace> /*stackTrace*/)
    {}

    // The focused node of a frame changed; |node| is empty when focus left
    // every element (the document itself has focus).
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefDOMNode> /*node*/)
    {}

    // A message from the browser process; return true when handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefProcessId /*source_process*/,
                                          CefRefPtr<CefProcessMessage> /*message*/)
    {
        return false;
    }
};
