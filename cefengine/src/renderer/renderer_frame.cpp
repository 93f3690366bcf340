/*
 * Wraps one WebKit frame as a CefFrame in the renderer. A GObject weak reference on the
 * WebKitFrame tells the wrapper when the frame is finalized; the callback clears frame_ and
 * reports the id to RendererProcess, and Detach removes the weak reference when the browser drops
 * the wrapper. Most editing, text and navigation calls run short scripts in the frame's JavaScript
 * context, which RendererProcess::EnsureContext supplies. ViewSource, LoadRequest and LoadString
 * only log a warning. The frame also holds its context and page helpers object, which VisitDOM
 * uses to reach the DOM.
 */
#include "src/renderer/render_process.h"

#include "include/base/cef_logging.h"
#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_helpers.h"
#include "src/common/jsc_text.h"
#include "src/renderer/dom_impl.h"

namespace cef_renderer {

namespace {

void OnFrameFinalized(gpointer data, GObject* where_the_object_was)
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto* frame = static_cast<RendererFrame*>(data);
    // The browser reference taken here keeps the browser alive through OnFrameGone.
    CefRefPtr<CefBrowser> browser = frame->GetBrowser();
    int64 id = frame->GetIdentifier();
    frame->FrameFinalized();
    if (browser) {
        RendererProcess::Get()->OnFrameGone(static_cast<RendererBrowser*>(browser.get()), id);
    }
}

}  // namespace

RendererFrame::RendererFrame(CefRefPtr<RendererBrowser> browser, WebKitFrame* frame)
    : browser_(browser),
      frame_(frame),
      id_(static_cast<int64>(webkit_frame_get_id(frame))),
      main_(webkit_frame_is_main_frame(frame))
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Registered with this as data. frame_ is non-null exactly while this weak reference is in
    // place, and the destructor and Detach rely on that.
    g_object_weak_ref(G_OBJECT(frame_), OnFrameFinalized, this);
}

RendererFrame::~RendererFrame()
{
    // Without this, finalizing the WebKitFrame later would call OnFrameFinalized on a deleted
    // wrapper.
    if (frame_)
        g_object_weak_unref(G_OBJECT(frame_), OnFrameFinalized, this);
    if (page_helpers_)
        g_object_unref(page_helpers_);
}

void RendererFrame::SetContext(CefRefPtr<V8ContextImpl> context, JSCValue* page_helpers)
{
    CEF_REQUIRE_RENDERER_THREAD();
    context_ = context;
    if (page_helpers_)
        g_object_unref(page_helpers_);
    // Takes its own reference to page_helpers; passing null, as ClearContext does, just drops the
    // old one.
    page_helpers_ = page_helpers ? JSC_VALUE(g_object_ref(page_helpers)) : nullptr;
}

void RendererFrame::ClearContext()
{
    SetContext(nullptr, nullptr);
}

void RendererFrame::FrameFinalized()
{
    CEF_REQUIRE_RENDERER_THREAD();
    frame_ = nullptr;
}

void RendererFrame::Detach()
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (frame_) {
        g_object_weak_unref(G_OBJECT(frame_), OnFrameFinalized, this);
        frame_ = nullptr;
    }
}

bool RendererFrame::IsValid()
{
    // Valid only while the WebKitFrame lives and the owning browser still has its page.
    return frame_ != nullptr && browser_ && browser_->page() != nullptr;
}

// Returns a value the caller must unref, or null when there is no context or the script threw. The
// exception is dropped, and no current context is pushed.
JSCValue* RendererFrame::RunInternal(const std::string& code)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> ctx = RendererProcess::Get()->EnsureContext(this);
    if (!ctx)
        return nullptr;
    return ctx->Evaluate(code, "", 1, nullptr);
}

std::string RendererFrame::RunInternalString(const std::string& code)
{
    JSCValue* r = RunInternal(code);
    std::string out;
    // Any non-string result, including null, gives an empty string.
    if (r && jsc_value_is_string(r))
        out = cefengine::JscStringText(r);
    if (r)
        g_object_unref(r);
    return out;
}

// cmd must be a string literal: it is pasted between two literals to form one script, for example
// document.execCommand('undo'). The result is discarded.
#define QX_RUN_COMMAND(cmd)                                           \
    do {                                                              \
        JSCValue* r = RunInternal("document.execCommand('" cmd "')"); \
        if (r)                                                        \
            g_object_unref(r);                                        \
    } while (0)

void RendererFrame::Undo()
{
    QX_RUN_COMMAND("undo");
}
void RendererFrame::Redo()
{
    QX_RUN_COMMAND("redo");
}
void RendererFrame::Cut()
{
    QX_RUN_COMMAND("cut");
}
void RendererFrame::Copy()
{
    QX_RUN_COMMAND("copy");
}
void RendererFrame::Paste()
{
    QX_RUN_COMMAND("paste");
}
void RendererFrame::Delete()
{
    QX_RUN_COMMAND("delete");
}
void RendererFrame::SelectAll()
{
    QX_RUN_COMMAND("selectAll");
}

#undef QX_RUN_COMMAND

void RendererFrame::ViewSource()
{
    LOG(WARNING) << "CefFrame::ViewSource is not available in the renderer";
}

void RendererFrame::GetSource(CefRefPtr<CefStringVisitor> visitor)
{
    if (!visitor)
        return;
    // The visitor is called before GetSource returns; with no document element, or when the script
    // fails, it gets an empty string.
    visitor->Visit(RunInternalString("document.documentElement ? document.documentElement.outerHTML : ''"));
}

void RendererFrame::GetText(CefRefPtr<CefStringVisitor> visitor)
{
    if (!visitor)
        return;
    visitor->Visit(RunInternalString("document.body ? String(document.body.innerText) : ''"));
}

void RendererFrame::LoadRequest(CefRefPtr<CefRequest> request)
{
    LOG(WARNING) << "CefFrame::LoadRequest is not available in the renderer";
}

void RendererFrame::LoadURL(const CefString& url)
{
    JSCValue* r =
        RunInternal("window.location.href = \"" + CefEngineEscapeJavaScriptString(url.ToString(), '"') + "\"");
    if (r)
        g_object_unref(r);
}

void RendererFrame::LoadString(const CefString& string_val, const CefString& url)
{
    LOG(WARNING) << "CefFrame::LoadString is not available in the renderer";
}

void RendererFrame::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> ctx = RendererProcess::Get()->EnsureContext(this);
    if (!ctx)
        return;
    CefRefPtr<CefV8Exception> exception;
    JSCValue* r;
    {
        // The context is current only while the script runs, so CefV8Context::GetCurrentContext
        // inside callbacks returns it.
        ScopedCurrentContext scope(ctx);
        r = ctx->Evaluate(code.ToString(), script_url.ToString(), start_line, &exception);
    }
    if (r) {
        g_object_unref(r);
        return;
    }
    // As in a page: an uncaught error shows up on the console.
    if (exception && browser_) {
        RendererProcess::Get()->SendConsole(browser_.get(), LOGSEVERITY_ERROR, exception->GetMessage().ToString(),
                                            exception->GetScriptResourceName().ToString(), exception->GetLineNumber());
    }
}

bool RendererFrame::IsMain()
{
    return main_;
}

bool RendererFrame::IsFocused()
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<CefFrame> focused = browser_ ? browser_->GetFocusedFrame() : nullptr;
    // GetFocusedFrame falls back to the main frame, so the main frame reports focus when no other
    // focused frame is known.
    return focused && focused->GetIdentifier() == id_;
}

CefString RendererFrame::GetName()
{
    return RunInternalString("String(window.name)");
}

CefRefPtr<CefFrame> RendererFrame::GetParent()
{
    CEF_REQUIRE_RENDERER_THREAD();
    // WebKit does not tell a frame's parent; the main frame is the parent of
    // the frames this layer can tell apart.
    if (main_ || !browser_)
        return nullptr;
    return browser_->GetMainFrame();
}

CefString RendererFrame::GetURL()
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Empty once the WebKitFrame has been finalized or detached.
    if (!frame_)
        return CefString();
    const char* uri = webkit_frame_get_uri(frame_);
    return CefString(uri ? uri : "");
}

CefRefPtr<CefBrowser> RendererFrame::GetBrowser()
{
    return browser_.get();
}

CefRefPtr<CefV8Context> RendererFrame::GetV8Context()
{
    CEF_REQUIRE_RENDERER_THREAD();
    // May create the context as a side effect.
    return RendererProcess::Get()->EnsureContext(this).get();
}

void RendererFrame::VisitDOM(CefRefPtr<CefDOMVisitor> visitor)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!visitor)
        return;
    CefRefPtr<V8ContextImpl> ctx = RendererProcess::Get()->EnsureContext(this);
    // No DOM walk happens without both a context and the page helpers set through SetContext.
    if (!ctx || !page_helpers_)
        return;
    JSCValue* dom = jsc_value_object_get_property(page_helpers_, "dom");
    CefRefPtr<DOMDocumentImpl> document = new DOMDocumentImpl(ctx, dom);
    if (dom)
        g_object_unref(dom);
    {
        ScopedCurrentContext scope(ctx);
        visitor->Visit(document.get());
    }
    // Called as soon as Visit returns, after the context is no longer current.
    document->Invalidate();
}

}  // namespace cef_renderer
