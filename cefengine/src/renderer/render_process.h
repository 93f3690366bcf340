// The renderer side of the layer in WebKit's web process: pages become
// CefBrowser objects, frames CefFrame objects, and the application's
// CefRenderProcessHandler is driven from WebKit's web-extension signals.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_render_process_handler.h"
#include "src/renderer/v8_impl.h"

namespace cef_renderer {

class RendererBrowser;

class RendererFrame : public CefFrame {
public:
    RendererFrame(CefRefPtr<RendererBrowser> browser, WebKitFrame* frame);

    WebKitFrame* webkit_frame() const { return frame_; }
    CefRefPtr<V8ContextImpl> context() const { return context_; }
    JSCValue* page_helpers() const { return page_helpers_; }
    // The current context and its page helpers (helpers borrowed).
    void SetContext(CefRefPtr<V8ContextImpl> context, JSCValue* page_helpers);
    void ClearContext();
    // The context being released while the application is told about it.
    CefRefPtr<V8ContextImpl> releasing() const { return releasing_; }
    void set_releasing(CefRefPtr<V8ContextImpl> context) { releasing_ = context; }
    // The page went away (or the frame is replaced by a new wrapper).
    void Detach();
    // The WebKit frame object was finalized.
    void FrameFinalized();

    // CefFrame:
    bool IsValid() override;
    void Undo() override;
    void Redo() override;
    void Cut() override;
    void Copy() override;
    void Paste() override;
    void Delete() override;
    void SelectAll() override;
    void ViewSource() override;
    void GetSource(CefRefPtr<CefStringVisitor> visitor) override;
    void GetText(CefRefPtr<CefStringVisitor> visitor) override;
    void LoadRequest(CefRefPtr<CefRequest> request) override;
    void LoadURL(const CefString& url) override;
    void LoadString(const CefString& string_val, const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
    bool IsMain() override;
    bool IsFocused() override;
    CefString GetName() override;
    int64 GetIdentifier() override { return id_; }
    CefRefPtr<CefFrame> GetParent() override;
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefV8Context> GetV8Context() override;
    void VisitDOM(CefRefPtr<CefDOMVisitor> visitor) override;

private:
    ~RendererFrame() override;
    // Evaluates layer code in the frame's context; new reference or null.
    JSCValue* RunInternal(const std::string& code);
    std::string RunInternalString(const std::string& code);

    CefRefPtr<RendererBrowser> browser_;
    WebKitFrame* frame_;  // weak
    int64 id_;
    bool main_;
    CefRefPtr<V8ContextImpl> context_;
    CefRefPtr<V8ContextImpl> releasing_;
    JSCValue* page_helpers_ = nullptr;
    IMPLEMENT_REFCOUNTING(RendererFrame);
};

class RendererBrowser : public CefBrowser {
public:
    explicit RendererBrowser(WebKitWebPage* page);

    WebKitWebPage* page() const { return page_; }
    // The frame object for |frame|, made on first use.
    CefRefPtr<RendererFrame> FrameFor(WebKitFrame* frame);
    CefRefPtr<RendererFrame> FindFrame(WebKitFrame* frame);
    void ForgetFrame(int64 id);
    std::vector<CefRefPtr<RendererFrame>> Frames();
    void SetFocusedFrame(int64 id) { focused_frame_ = id; }
    // The page went away: frames are detached and the browser becomes inert.
    void Detach();
    // The WebKit page object was finalized.
    void PageFinalized() { page_ = nullptr; }
    // Sends a message to the browser process (renderer thread only).
    bool SendToView(const std::string& name, GVariant* parameters);
    // The end of this task's pop-up reports is on its way.
    bool popup_reports_end_pending() const { return popup_reports_end_pending_; }
    void set_popup_reports_end_pending(bool pending) { popup_reports_end_pending_ = pending; }

    // Focus bookkeeping for OnFocusedNodeChanged: true when |node| in |frame|
    // differs from what was reported last. |node| may be null.
    bool FocusChanged(int64 frame, JSCValue* node);

    // CefBrowser:
    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    bool CanGoBack() override;
    void GoBack() override;
    bool CanGoForward() override;
    void GoForward() override;
    bool IsLoading() override { return false; }
    void Reload() override;
    void ReloadIgnoreCache() override;
    void StopLoad() override;
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override;
    bool IsPopup() override { return false; }
    bool HasDocument() override;
    CefRefPtr<CefFrame> GetMainFrame() override;
    CefRefPtr<CefFrame> GetFocusedFrame() override;
    CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
    size_t GetFrameCount() override;
    void GetFrameIdentifiers(std::vector<int64>& identifiers) override;
    void GetFrameNames(std::vector<CefString>& names) override;
    bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

private:
    bool popup_reports_end_pending_ = false;
    ~RendererBrowser() override;
    void RunInMain(const std::string& code);

    WebKitWebPage* page_;  // weak
    int id_;
    std::map<int64, CefRefPtr<RendererFrame>> frames_;
    int64 focused_frame_ = 0;
    int64 focus_frame_ = 0;
    JSCValue* focus_node_ = nullptr;
    IMPLEMENT_REFCOUNTING(RendererBrowser);
};

// The main frame of a page. WebKit marks the call deprecated (frames may
// live in other processes with site isolation), but it is the way to reach
// a page's main frame from the web process.
WebKitFrame* MainFrameOf(WebKitWebPage* page);

// Installs the layer's page listeners and DOM helpers in the new |context|
// of |frame|, before page code runs. Returns the page helpers object (a new
// reference).
JSCValue* InstallPageHelpers(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ContextImpl> context);
// Whether |context|'s document may use storage (opaque origins may not), by
// the getter its page had before page code ran. Its frame's current context.
bool StorageAllowed(V8ContextImpl* context);

// The process-wide renderer state. Renderer main thread only.
class RendererProcess {
public:
    static RendererProcess* Get();

    // Entry from the web extension module.
    void Initialize(WebKitWebExtension* extension, GVariant* user_data);

    CefRefPtr<CefRenderProcessHandler> handler() const { return handler_; }
    // The frame's live context, creating it when the frame has none yet.
    CefRefPtr<V8ContextImpl> EnsureContext(CefRefPtr<RendererFrame> frame);
    // Sends a console message to the browser process ("__cef:console").
    void SendConsole(RendererBrowser* browser, int level, const std::string& message, const std::string& source,
                     int line);

    // Signal handlers.
    void OnPageCreated(WebKitWebPage* page);
    void OnWindowObjectCleared(WebKitWebPage* page, WebKitFrame* frame);
    void OnPageGone(RendererBrowser* browser);
    void OnFrameGone(RendererBrowser* browser, int64 frame_id);
    bool OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message);
    void OnConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message);
    void OnDocumentLoaded(WebKitWebPage* page);

    // Calls from the page's own listeners (through native functions).
    void OnFocusEvent(CefRefPtr<RendererFrame> frame, JSCValue* node);
    void OnPageHide(CefRefPtr<RendererFrame> frame, JSCContext* ctx, bool persisted);
    // A file input of |context|'s document is about to open its chooser.
    void OnFileInputActivated(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ContextImpl> context, bool sharesTop);
    // The main frame's document (or a frame of its origin) navigates the top
    // to |url|: the browser process lets that navigation through.
    // A script dialog of |context|'s document comes next; null: it is over.
    void OnScriptDialogAsked(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ContextImpl> context);
    // |context|'s document asks for a pop-up from now until its call returns
    // (null then) or the current task is over; |gesture|: with a press of
    // its own.
    void OnPopupAsked(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ContextImpl> context, bool gesture, bool sharesTop);
    void OnTopNavigation(CefRefPtr<RendererFrame> frame, const std::string& url, bool cancelled);
    void OnPageShow(CefRefPtr<RendererFrame> frame, JSCContext* ctx);
    // True while |context|'s document sits in the page cache (from its
    // "pagehide" with persisted until its "pageshow", its page's end or the
    // engine dropping it).
    bool InPageCache(const V8ContextImpl* context) const;
    // Whether |ctx| wraps the global object of a document in the page cache.
    bool IsCachedGlobal(JSCContext* ctx) const;
    // The engine let go of the cached document of context |serial|.
    void OnCachedDocumentDropped(uint64_t serial);
    // Called, on the renderer thread, with the context of each cached
    // document the engine drops.
    void SetCachedDocumentDroppedHandler(std::function<void(CefRefPtr<CefV8Context>)> handler)
    {
        dropped_handler_ = std::move(handler);
    }
    void OnPageError(CefRefPtr<RendererFrame> frame, JSCContext* ctx, const CefV8ValueList& args);
    void OnPageConsole(CefRefPtr<RendererFrame> frame, int level, const std::string& text, const std::string& stack);

private:
    RendererProcess() = default;
    CefRefPtr<RendererBrowser> BrowserFor(WebKitWebPage* page);
    void CreateContext(CefRefPtr<RendererFrame> frame, JSCContext* jsc);
    void ReleaseContext(CefRefPtr<RendererFrame> frame);
    void HandleInternalMessage(CefRefPtr<RendererBrowser> browser, const std::string& name, GVariant* parameters);

    WebKitWebExtension* extension_ = nullptr;
    CefRefPtr<CefApp> app_;
    CefRefPtr<CefRenderProcessHandler> handler_;
    std::map<guint64, CefRefPtr<RendererBrowser>> browsers_;
    // Contexts put aside by the page cache, by serial, restored on
    // "pageshow". They hold no reference to their document (see
    // V8ContextImpl::Sleep): the engine's collector tells when it goes.
    std::map<uint64_t, CefRefPtr<V8ContextImpl>> cached_;
    std::function<void(CefRefPtr<CefV8Context>)> dropped_handler_;
};

}  // namespace cef_renderer
