// The layer's own script in every page context (listeners for focus, the
// page cache, uncaught errors and console calls; the DOM helpers) and the
// renderer's answers to those listeners.
#include <algorithm>
#include <string>

#include "include/base/cef_logging.h"
#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_helpers.h"
#include "src/renderer/dom_impl.h"
#include "src/renderer/layer_scripts.h"
#include "src/renderer/render_process.h"

namespace cef_renderer {

namespace {

const char kPageHelpersUrl[] = "qx-internal://page-helpers";

// Native side of the page listeners of one frame.
class PageEventsHandler : public CefV8Handler {
public:
    explicit PageEventsHandler(CefRefPtr<RendererFrame> frame) : frame_(frame) {}

    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override
    {
        CEF_REQUIRE_RENDERER_THREAD();
        RendererProcess* process = RendererProcess::Get();
        CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
        JSCContext* jsc = ctx ? ctx->jsc() : nullptr;
        if (name == "focus") {
            JSCValue* node = nullptr;
            if (!arguments.empty() && arguments[0]->IsObject())
                node = static_cast<V8ValueImpl*>(arguments[0].get())->object();
            process->OnFocusEvent(frame_, node);
        } else if (name == "hide") {
            bool persisted = !arguments.empty() && arguments[0]->GetBoolValue();
            process->OnPageHide(frame_, jsc, persisted);
        } else if (name == "show") {
            process->OnPageShow(frame_, jsc);
        } else if (name == "error") {
            process->OnPageError(frame_, jsc, arguments);
        } else if (name == "fileInput") {
            process->OnFileInputActivated(frame_, ctx);
        } else if (name == "navigate" && arguments.size() == 1 && arguments[0]->IsString()) {
            process->OnTopNavigation(frame_, arguments[0]->GetStringValue().ToString());
        } else if (name == "console" && arguments.size() == 3) {
            process->OnPageConsole(frame_, arguments[0]->GetIntValue(), arguments[1]->GetStringValue().ToString(),
                                   arguments[2]->GetStringValue().ToString());
        }
        return true;
    }

private:
    CefRefPtr<RendererFrame> frame_;
    IMPLEMENT_REFCOUNTING(PageEventsHandler);
};

}  // namespace

JSCValue* InstallPageHelpers(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ContextImpl> context)
{
    CEF_REQUIRE_RENDERER_THREAD();
    JSCContext* jsc = context->jsc();
    CefRefPtr<CefV8Handler> events = new PageEventsHandler(frame);
    JSCValue* natives = jsc_value_new_object(jsc, nullptr, nullptr);
    for (const char* name : {"focus", "hide", "show", "error", "console", "fileInput", "navigate"}) {
        JSCValue* fn = MakeNativeFunction(context.get(), name, events);
        if (fn) {
            jsc_value_object_set_property(natives, name, fn);
            g_object_unref(fn);
        }
    }
    JSCValue* page_helpers = jsc_value_new_object(jsc, nullptr, nullptr);
    CefRefPtr<CefV8Exception> exception;
    static const std::string events_source = LayerScript("page_events.js");
    static const std::string dom_source = LayerScript("dom_helpers.js");
    JSCValue* install =
        events_source.empty() ? nullptr : context->Evaluate(events_source, kPageHelpersUrl, 1, &exception);
    if (install && jsc_value_is_function(install)) {
        JSCException* failed = nullptr;
        jsc_context_clear_exception(jsc);
        JSCValue* r = jsc_value_function_call(install, JSC_TYPE_VALUE, natives, G_TYPE_NONE);
        failed = jsc_context_get_exception(jsc);
        if (failed) {
            LOG(ERROR) << "Page listeners failed: " << jsc_exception_get_message(failed);
            jsc_context_clear_exception(jsc);
        }
        if (r)
            g_object_unref(r);
        g_object_unref(install);
    } else {
        LOG(ERROR) << "Page listeners failed: "
                   << (exception ? exception->GetMessage().ToString() : "no listener script");
        if (install)
            g_object_unref(install);
    }
    JSCValue* dom = dom_source.empty() ? nullptr : context->Evaluate(dom_source, kPageHelpersUrl, 1, nullptr);
    if (dom && jsc_value_is_object(dom))
        jsc_value_object_set_property(page_helpers, "dom", dom);
    else
        LOG(ERROR) << "DOM helpers failed";
    if (dom)
        g_object_unref(dom);
    g_object_unref(natives);
    return page_helpers;
}

void RendererProcess::OnFocusEvent(CefRefPtr<RendererFrame> frame, JSCValue* node)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<RendererBrowser> browser = static_cast<RendererBrowser*>(frame->GetBrowser().get());
    if (!browser || !frame->context())
        return;
    if (node)
        browser->SetFocusedFrame(frame->GetIdentifier());
    if (!browser->FocusChanged(frame->GetIdentifier(), node))
        return;
    if (!handler_)
        return;
    CefRefPtr<DOMNodeImpl> dom_node;
    if (node) {
        JSCValue* dom = frame->page_helpers() ? jsc_value_object_get_property(frame->page_helpers(), "dom") : nullptr;
        dom_node = new DOMNodeImpl(frame->context(), dom, node);
        if (dom)
            g_object_unref(dom);
    }
    handler_->OnFocusedNodeChanged(browser.get(), frame.get(), dom_node.get());
    if (dom_node)
        dom_node->Invalidate();
}

void RendererProcess::OnFileInputActivated(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ContextImpl> context)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<RendererBrowser> browser = static_cast<RendererBrowser*>(frame->GetBrowser().get());
    if (!browser || !context)
        return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string(CefEngineDocumentToken(context.get()).c_str()));
    browser->SendToView("__cef:file-input", g_variant_builder_end(&args));
}

void RendererProcess::OnTopNavigation(CefRefPtr<RendererFrame> frame, const std::string& url)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // A frame's navigate events are about the frame's own navigations.
    if (!frame->IsMain())
        return;
    CefRefPtr<RendererBrowser> browser = static_cast<RendererBrowser*>(frame->GetBrowser().get());
    if (!browser)
        return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string(url.c_str()));
    browser->SendToView("__cef:top-navigation", g_variant_builder_end(&args));
}

void RendererProcess::OnPageHide(CefRefPtr<RendererFrame> frame, JSCContext* ctx, bool persisted)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> context = frame->context();
    if (!context || context->jsc() != ctx)
        return;
    if (persisted)
        cached_[ctx] = context;
    ReleaseContext(frame);
}

void RendererProcess::OnPageShow(CefRefPtr<RendererFrame> frame, JSCContext* ctx)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Back from the page cache: the document (and its context) lives again.
    auto it = cached_.find(ctx);
    if (it == cached_.end())
        return;
    cached_.erase(it);
    if (frame->context() && frame->context()->jsc() == ctx && frame->context()->IsValid())
        return;
    if (frame->context())
        ReleaseContext(frame);
    CreateContext(frame, ctx);
}

void RendererProcess::OnPageConsole(CefRefPtr<RendererFrame> frame, int level, const std::string& text,
                                    const std::string& stack)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<CefBrowser> browser = frame->GetBrowser();
    if (!browser)
        return;
    // The first frame of the page's own code is where the call came from.
    std::string source;
    int line = 0;
    CefRefPtr<CefV8StackTrace> trace = StackTraceFromString(stack, 16);
    for (int i = 0; i < trace->GetFrameCount(); ++i) {
        CefRefPtr<CefV8StackFrame> f = trace->GetFrame(i);
        std::string script = f->GetScriptName().ToString();
        if (script.empty() || script.rfind(kPageHelpersUrl, 0) == 0)
            continue;
        source = script;
        line = f->GetLineNumber();
        break;
    }
    if (source.empty())
        source = frame->GetURL().ToString();
    SendConsole(static_cast<RendererBrowser*>(browser.get()), level, text, source, line);
}

void RendererProcess::OnPageError(CefRefPtr<RendererFrame> frame, JSCContext* ctx, const CefV8ValueList& args)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> context = frame->context();
    if (!context || context->jsc() != ctx || args.size() < 5)
        return;
    std::string message = args[0]->GetStringValue().ToString();
    if (message.rfind("Uncaught", 0) != 0)
        message = "Uncaught " + message;
    // Shown on the console as the engine would show it.
    CefRefPtr<CefBrowser> browser = frame->GetBrowser();
    if (browser) {
        SendConsole(static_cast<RendererBrowser*>(browser.get()), LOGSEVERITY_ERROR, message,
                    args[1]->GetStringValue().ToString(), args[2]->GetIntValue());
    }
    if (!handler_)
        return;
    CefRefPtr<CefV8Exception> exception =
        new V8ExceptionImpl(message, "", args[1]->GetStringValue().ToString(), args[2]->GetIntValue(),
                            std::max(0, args[3]->GetIntValue() - 1));
    CefRefPtr<CefV8StackTrace> trace = StackTraceFromString(args[4]->GetStringValue().ToString(), 64);
    handler_->OnUncaughtException(frame->GetBrowser(), frame.get(), context.get(), exception, trace);
}

}  // namespace cef_renderer

std::string CefEngineDocumentToken(CefRefPtr<CefV8Context> context)
{
    auto* impl = static_cast<cef_renderer::V8ContextImpl*>(context.get());
    CefRefPtr<CefFrame> frame = impl ? impl->GetFrame() : nullptr;
    if (!frame)
        return std::string();
    return std::to_string(frame->GetIdentifier()) + "/" + std::to_string(impl->serial());
}
