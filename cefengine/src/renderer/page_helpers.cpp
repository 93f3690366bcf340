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
#include "src/renderer/v8_util.h"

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
            // true: a chooser of this document may open now (then whether the
            // document reaches the top's); false: no longer.
            const bool asking = !arguments.empty() && arguments[0]->IsBool() && arguments[0]->GetBoolValue();
            const bool sharesTop = arguments.size() > 1 && arguments[1]->IsBool() && arguments[1]->GetBoolValue();
            process->OnFileInputActivated(frame_, asking ? ctx : nullptr, sharesTop);
        } else if (name == "popup") {
            // true: this document asks for a pop-up now (then whether with a
            // press of its own, and whether it reaches the top's document);
            // false: its call returned.
            const bool asking = !arguments.empty() && arguments[0]->IsBool() && arguments[0]->GetBoolValue();
            const bool gesture = arguments.size() > 1 && arguments[1]->IsBool() && arguments[1]->GetBoolValue();
            const bool sharesTop = arguments.size() > 2 && arguments[2]->IsBool() && arguments[2]->GetBoolValue();
            process->OnPopupAsked(frame_, asking ? ctx : nullptr, gesture, sharesTop);
        } else if (name == "dialog") {
            const bool asking = !arguments.empty() && arguments[0]->IsBool() && arguments[0]->GetBoolValue();
            process->OnScriptDialogAsked(frame_, asking ? ctx : nullptr);
        } else if (name == "navigate" && !arguments.empty() && arguments[0]->IsString()) {
            // A second argument false: the navigation was cancelled.
            const bool cancelled = arguments.size() > 1 && arguments[1]->IsBool() && !arguments[1]->GetBoolValue();
            process->OnTopNavigation(frame_, arguments[0]->GetStringValue().ToString(), cancelled);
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
    for (const char* name : {"focus", "hide", "show", "error", "console", "fileInput", "popup", "dialog", "navigate"}) {
        JSCValue* fn = MakeNativeFunction(context.get(), name, events);
        if (fn) {
            jsc_value_object_set_property(natives, name, fn);
            g_object_unref(fn);
        }
    }
    JSCValue* page_helpers = jsc_value_new_object(jsc, nullptr, nullptr);
    // The listeners hold |natives|: whatever hangs off it lives as long as
    // the document does.
    jsc_value_object_set_property(page_helpers, "natives", natives);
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
    // Whether the document may use storage, with the getter of this moment
    // (the page may replace it later): opaque origins may not.
    static const char kStorageAllowed[] =
        "(function() { var apply = Reflect.apply, w = window, get = null;"
        " try { get = Object.getOwnPropertyDescriptor(w, 'localStorage').get; } catch (x) {}"
        " return function() { if (!get) return false;"
        " try { apply(get, w, []); return true; } catch (x) { return false; } }; })()";
    JSCValue* storage = context->Evaluate(kStorageAllowed, kPageHelpersUrl, 1, nullptr);
    if (storage && jsc_value_is_function(storage))
        jsc_value_object_set_property(page_helpers, "storageAllowed", storage);
    if (storage)
        g_object_unref(storage);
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

namespace {

// Ends the file-input report of |data| (a RendererBrowser) once the dispatch
// that made it is over.
gboolean EndFileInputReport(gpointer data)
{
    auto* browser = static_cast<RendererBrowser*>(data);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    browser->SendToView("__cef:file-input", g_variant_builder_end(&args));
    return G_SOURCE_REMOVE;
}

void ReleaseBrowser(gpointer data)
{
    static_cast<RendererBrowser*>(data)->Release();
}

// The engine's origin of |context|'s document as the browser process judges
// an asker: an opaque origin is the top's only in documents that reach the
// top's document; any other is its own.
std::string AskingOrigin(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ContextImpl> context, bool sharesTop)
{
    std::string origin = CefEngineDocumentOrigin(context.get());
    if (origin == "null" && !frame->IsMain() && !sharesTop)
        origin = "null (opaque)";
    return origin;
}

}  // namespace

void RendererProcess::OnFileInputActivated(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ContextImpl> context,
                                           bool sharesTop)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<RendererBrowser> browser = static_cast<RendererBrowser*>(frame->GetBrowser().get());
    if (!browser)
        return;
    // Without a context: the report is over (no arguments).
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    if (context) {
        const std::string token = CefEngineDocumentToken(context.get());
        g_variant_builder_add(&args, "v", g_variant_new_string(token.c_str()));
        const std::string origin = AskingOrigin(frame, context, sharesTop);
        g_variant_builder_add(&args, "v", g_variant_new_string(origin.c_str()));
    }
    browser->SendToView("__cef:file-input", g_variant_builder_end(&args));
    if (!context)
        return;
    // The chooser of this activation is asked for within the dispatch that
    // runs now; the report ends right after it, also when the document
    // goes away meanwhile (a timer of its own would never run then).
    browser->AddRef();
    g_idle_add_full(G_PRIORITY_HIGH, EndFileInputReport, browser.get(), ReleaseBrowser);
}

namespace {

// Ends every pop-up report of |data| (a RendererBrowser) once the task that
// made them is over, also when a document went away inside its call.
gboolean EndPopupReports(gpointer data)
{
    auto* browser = static_cast<RendererBrowser*>(data);
    browser->set_popup_reports_end_pending(false);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    browser->SendToView("__cef:popup", g_variant_builder_end(&args));
    return G_SOURCE_REMOVE;
}

}  // namespace

void RendererProcess::OnPopupAsked(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ContextImpl> context, bool gesture,
                                   bool sharesTop)
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto* browser = static_cast<RendererBrowser*>(frame->GetBrowser().get());
    if (browser && !context) {
        browser->SendToView("__cef:popup", g_variant_new_parsed("[<false>]"));
        return;
    }
    if (!browser)
        return;
    // [true, origin, from top, gesture] as the document starts asking.
    const std::string origin = AskingOrigin(frame, context, sharesTop);
    browser->SendToView("__cef:popup",
                        g_variant_new_parsed("[<true>, <%s>, <%b>, <%b>]", origin.c_str(),
                                             static_cast<gboolean>(frame->IsMain()), static_cast<gboolean>(gesture)));
    if (browser->popup_reports_end_pending())
        return;
    browser->set_popup_reports_end_pending(true);
    browser->AddRef();
    g_idle_add_full(G_PRIORITY_HIGH, EndPopupReports, browser, ReleaseBrowser);
}

void RendererProcess::OnScriptDialogAsked(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ContextImpl> context)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<RendererBrowser> browser = static_cast<RendererBrowser*>(frame->GetBrowser().get());
    if (!browser)
        return;
    // [true, origin] before the dialog; [false] once it is over.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(context != nullptr));
    if (context)
        g_variant_builder_add(&args, "v", g_variant_new_string(CefEngineDocumentOrigin(context.get()).c_str()));
    browser->SendToView("__cef:script-dialog", g_variant_builder_end(&args));
}

void RendererProcess::OnTopNavigation(CefRefPtr<RendererFrame> frame, const std::string& url, bool cancelled)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<RendererBrowser> browser = static_cast<RendererBrowser*>(frame->GetBrowser().get());
    if (!browser)
        return;
    // A frame's navigate events are about the frame's own navigations. The
    // browser process cannot tell a frame's navigation to about:blank from
    // the top's: those of frames of the top's origin are told apart from
    // what another origin starts by their navigate events as well.
    const char* message = "__cef:top-navigation";
    if (!frame->IsMain()) {
        CefRefPtr<CefFrame> main = browser->GetMainFrame();
        CefRefPtr<V8ContextImpl> top = main ? static_cast<RendererFrame*>(main.get())->context() : nullptr;
        const std::string origin = frame->context() ? CefEngineDocumentOrigin(frame->context().get()) : "null";
        if (url.rfind("about:blank", 0) != 0 || !top || origin == "null" ||
            origin != CefEngineDocumentOrigin(top.get()))
            return;
        message = "__cef:frame-navigation";
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string(url.c_str()));
    if (cancelled)
        g_variant_builder_add(&args, "v", g_variant_new_boolean(FALSE));
    browser->SendToView(message, g_variant_builder_end(&args));
}

namespace {

// From the engine's collector: the work waits for the main loop.
void OnCachedGlobalCleared(JSCWeakValue*, gpointer data)
{
    const auto serial = static_cast<uint64_t>(GPOINTER_TO_SIZE(data));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
            RendererProcess::Get()->OnCachedDocumentDropped(static_cast<uint64_t>(GPOINTER_TO_SIZE(d)));
            return G_SOURCE_REMOVE;
        },
        GSIZE_TO_POINTER(serial), nullptr);
}

}  // namespace

void RendererProcess::OnPageHide(CefRefPtr<RendererFrame> frame, JSCContext* ctx, bool persisted)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> context = frame->context();
    if (!context || context->jsc() != ctx)
        return;
    if (persisted) {
        // What the renderer keeps of the document while it is cached hangs
        // off the layer's own listeners, which only the document holds.
        JSCValue* natives =
            frame->page_helpers() ? jsc_value_object_get_property(frame->page_helpers(), "natives") : nullptr;
        if (natives && jsc_value_is_object(natives)) {
            JSCValue* anchor = jsc_value_new_object(ctx, nullptr, nullptr);
            jsc_value_object_define_property_data(
                natives, "kept", static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE), anchor);
            context->BeginCaching(anchor);
            g_object_unref(anchor);
        }
        if (natives)
            g_object_unref(natives);
        cached_[context->serial()] = context;
    }
    ReleaseContext(frame);
    if (persisted && cached_.count(context->serial()))
        context->Sleep(G_CALLBACK(OnCachedGlobalCleared), GSIZE_TO_POINTER(static_cast<gsize>(context->serial())));
}

void RendererProcess::OnPageShow(CefRefPtr<RendererFrame> frame, JSCContext* ctx)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Back from the page cache: the document (and its context) lives again.
    auto it = std::find_if(cached_.begin(), cached_.end(), [ctx](const auto& entry) {
        return entry.second->sleeping() ? entry.second->SleepsIn(ctx) : entry.second->jsc() == ctx;
    });
    if (it == cached_.end())
        return;
    CefRefPtr<V8ContextImpl> context = it->second;
    cached_.erase(it);
    context->Wake(ctx);
    if (!(frame->context() && frame->context()->jsc() == ctx && frame->context()->IsValid())) {
        if (frame->context())
            ReleaseContext(frame);
        CreateContext(frame, ctx);
    }
    context->ForgetKept();
}

bool RendererProcess::InPageCache(const V8ContextImpl* context) const
{
    if (!context)
        return false;
    auto it = cached_.find(context->serial());
    return it != cached_.end() && it->second.get() == context;
}

bool RendererProcess::IsCachedGlobal(JSCContext* ctx) const
{
    CEF_REQUIRE_RENDERER_THREAD();
    for (const auto& entry : cached_) {
        if (entry.second->SleepsIn(ctx))
            return true;
    }
    return false;
}

void RendererProcess::OnCachedDocumentDropped(uint64_t serial)
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto it = cached_.find(serial);
    if (it == cached_.end() || !it->second->sleeping())
        return;
    CefRefPtr<V8ContextImpl> context = it->second;
    cached_.erase(it);
    // As for a document that went away: what it held ends.
    if (dropped_handler_)
        dropped_handler_(context.get());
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

bool StorageAllowed(V8ContextImpl* context)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<CefFrame> frame = context->GetFrame();
    auto* rframe = static_cast<RendererFrame*>(frame.get());
    if (!rframe || rframe->context().get() != context || !rframe->page_helpers())
        return false;
    JSCValue* check = jsc_value_object_get_property(rframe->page_helpers(), "storageAllowed");
    JSCValue* answer = check && jsc_value_is_function(check) ? jsc_value_function_call(check, G_TYPE_NONE) : nullptr;
    const bool allowed = answer && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
    if (answer)
        g_object_unref(answer);
    if (check)
        g_object_unref(check);
    return allowed;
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

bool CefEngineContextInPageCache(CefRefPtr<CefV8Context> context)
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto* impl = static_cast<cef_renderer::V8ContextImpl*>(context.get());
    return impl && cef_renderer::RendererProcess::Get()->InPageCache(impl);
}

namespace {

class CachedValueImpl : public CefEngineCachedValue {
public:
    explicit CachedValueImpl(JSCWeakValue* weak) : weak_(weak) {}
    CefRefPtr<CefV8Value> Get() override
    {
        CEF_REQUIRE_RENDERER_THREAD();
        JSCValue* value = jsc_weak_value_get_value(weak_);
        if (!value)
            return nullptr;
        CefRefPtr<CefV8Value> result = cef_renderer::V8ValueImpl::FromJSC(value).get();
        g_object_unref(value);
        return result;
    }

private:
    ~CachedValueImpl() override { cef_renderer::UnrefOnRendererThread(weak_); }
    JSCWeakValue* weak_;
    IMPLEMENT_REFCOUNTING(CachedValueImpl);
};

}  // namespace

CefRefPtr<CefEngineCachedValue> CefEngineKeepInCachedPage(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> value)
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto* impl = static_cast<cef_renderer::V8ContextImpl*>(context.get());
    auto* object = static_cast<cef_renderer::V8ValueImpl*>(value.get());
    if (!impl || !object || !object->object())
        return nullptr;
    JSCWeakValue* weak = impl->KeepWhileCached(object->object());
    if (!weak)
        return nullptr;
    return new CachedValueImpl(weak);
}

void CefEngineSetCachedPageDroppedHandler(std::function<void(CefRefPtr<CefV8Context>)> handler)
{
    CEF_REQUIRE_RENDERER_THREAD();
    cef_renderer::RendererProcess::Get()->SetCachedDocumentDroppedHandler(std::move(handler));
}

std::string CefEngineDocumentOrigin(CefRefPtr<CefV8Context> context)
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto* impl = static_cast<cef_renderer::V8ContextImpl*>(context.get());
    if (!impl || !impl->IsValid() || !impl->jsc())
        return "null";
    // window.document cannot be redefined by the page; the origin is read
    // from the engine's document, not from anything the page can reach.
    JSCValue* global = jsc_context_get_global_object(impl->jsc());
    JSCValue* document = global ? jsc_value_object_get_property(global, "document") : nullptr;
    std::string origin = "null";
    bool file = false;
    if (document && jsc_value_is_object(document)) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        WebKitDOMNode* node = webkit_dom_node_for_js_value(document);
        WebKitDOMDocument* doc = node && WEBKIT_DOM_IS_DOCUMENT(node) ? WEBKIT_DOM_DOCUMENT(node) : nullptr;
        gchar* text = doc ? webkit_dom_document_get_origin(doc) : nullptr;
        gchar* url = doc ? webkit_dom_document_get_url(doc) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (text && *text)
            origin = text;
        file = url && g_ascii_strncasecmp(url, "file:", 5) == 0;
        g_free(text);
        g_free(url);
    }
    if (document)
        g_object_unref(document);
    if (global)
        g_object_unref(global);
    // The engine names each file's origin "null" to keep files apart, as it
    // names opaque ones: a file document is of the files' origin unless its
    // origin is opaque (a sandboxed one), which is refused storage.
    if (file && origin == "null" && cef_renderer::StorageAllowed(impl))
        origin = "file://";
    return origin;
}
