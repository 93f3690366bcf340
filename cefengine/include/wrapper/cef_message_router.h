#pragma once

#include "include/base/cef_ref_counted.h"
#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"

// Asynchronous queries from page JavaScript to the browser process:
//
//   var id = window.cefQuery({request: 'text', persistent: false,
//                             onSuccess: function(response) {},
//                             onFailure: function(error_code, error_message) {}});
//   window.cefQueryCancel(id);
//
// The renderer side defines the two functions in every context it is told
// about; the browser side hands each query to its handlers in order until one
// takes it. Both sides must use the same configuration.

struct CefMessageRouterConfig {
    CefMessageRouterConfig() : js_query_function("cefQuery"), js_cancel_function("cefQueryCancel") {}

    // Names of the page functions; they also name the process messages.
    CefString js_query_function;
    CefString js_cancel_function;
};

// Browser-process side; create on, and call from, the UI thread.
class CefMessageRouterBrowserSide : public base::RefCountedThreadSafe<CefMessageRouterBrowserSide> {
public:
    // Answers one query. Usable from any thread; the answer is sent from the UI
    // thread. A persistent query may succeed many times; a failure ends it.
    class Callback : public virtual CefBaseRefCounted {
    public:
        virtual void Success(const CefString& response) = 0;
        virtual void Failure(int error_code, const CefString& error_message) = 0;
    };

    class Handler {
    public:
        typedef CefMessageRouterBrowserSide::Callback Callback;

        // Return true to take the query and answer it through |callback|
        // (now or later); false offers it to the next handler.
        virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                             const CefString& request, bool persistent, CefRefPtr<Callback> callback)
        {
            return false;
        }

        // A taken query will not be answered: the page cancelled it, navigated,
        // or closed, or the handler was removed.
        virtual void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id) {}

        virtual ~Handler() {}
    };

    static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

    // |first| puts the handler before the others. False when already added.
    virtual bool AddHandler(Handler* handler, bool first) = 0;
    // Cancels the handler's pending queries first.
    virtual bool RemoveHandler(Handler* handler) = 0;
    // Cancels pending queries of |browser| (all browsers when empty) and of
    // |handler| (all handlers when null).
    virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;

    // Forward these from the client's handlers.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
    // True when the message belonged to the router.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) = 0;

protected:
    friend class base::RefCountedThreadSafe<CefMessageRouterBrowserSide>;
    virtual ~CefMessageRouterBrowserSide() {}
};

// Renderer-process side; create on, and call from, the renderer thread.
class CefMessageRouterRendererSide : public base::RefCountedThreadSafe<CefMessageRouterRendererSide> {
public:
    static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

    // Pending queries of |browser| (all browsers when empty) in |context| (all
    // contexts when empty).
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;

    // Forward these from CefRenderProcessHandler.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) = 0;
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) = 0;
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) = 0;

protected:
    friend class base::RefCountedThreadSafe<CefMessageRouterRendererSide>;
    virtual ~CefMessageRouterRendererSide() {}
};
