/*
 * Runs the renderer side of the layer inside WebKit's web process. Initialize reads the launch
 * settings from the extension's user data, sets up logging and the command line, loads the
 * application module and connects WebKit's signals. Each WebKitWebPage gets a RendererBrowser,
 * kept in browsers_ by page id. Each frame's JavaScript global gets a V8ContextImpl, made on
 * window-object-cleared or on demand through EnsureContext, and released before its replacement or
 * when its frame or page goes. Incoming messages named with the internal prefix are handled here
 * and all others go to the application's handler, while page readiness and console output travel
 * back through SendToView.
 */
#include "src/renderer/render_process.h"

#include <dlfcn.h>
#include <unistd.h>

#include "foundation/text/number.h"
#include "include/base/cef_logging.h"
#include "include/cef_engine_layer.h"
#include "include/wrapper/cef_helpers.h"
#include "src/common/command_line_impl.h"
#include "src/common/logging_config.h"
#include "src/common/threads.h"
#include "src/common/value_gvariant.h"
#include "src/common/values_impl.h"
#include "src/renderer/extensions.h"

namespace cef_renderer {

namespace {

// Messages whose names start with this prefix are handled by the layer itself and never reach the
// application's handler.
const char kInternalPrefix[] = "__cef:";
const char kPageReady[] = "__cef:page-ready";
// Payload built by SendConsole: [severity as int32, text, source, line as int32].
const char kConsole[] = "__cef:console";
// Request from the browser process, dispatched by HandleInternalMessage.
const char kExecuteJavaScript[] = "__cef:execute-js";
// Answered at once: the browser process learns that the page handled
// everything sent before it.
const char kRoundTrip[] = "__cef:round-trip";
// Sent to start the web process of a view made ahead of its browser.
const char kStart[] = "__cef:start";

// Weak-ref callback for a finalized page, with data being the RendererBrowser registered in
// OnPageCreated. PageFinalized runs first, so OnPageGone sees a null page and does not call
// g_object_weak_unref on an object that is already gone.
void OnPageFinalized(gpointer data, GObject* where_the_object_was)
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto* browser = static_cast<RendererBrowser*>(data);
    browser->PageFinalized();
    RendererProcess::Get()->OnPageGone(browser);
}

// INFO, LOG and any level not listed all map to LOGSEVERITY_INFO.
int ConsoleSeverity(WebKitConsoleMessageLevel level)
{
    switch (level) {
        case WEBKIT_CONSOLE_MESSAGE_LEVEL_DEBUG: return LOGSEVERITY_DEBUG;
        case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING: return LOGSEVERITY_WARNING;
        case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR: return LOGSEVERITY_ERROR;
        case WEBKIT_CONSOLE_MESSAGE_LEVEL_INFO:
        case WEBKIT_CONSOLE_MESSAGE_LEVEL_LOG:
        default: return LOGSEVERITY_INFO;
    }
}

}  // namespace

// Created on the first call and never deleted, and a function-local static is initialised only
// once.
RendererProcess* RendererProcess::Get()
{
    static RendererProcess* process = new RendererProcess();
    return process;
}

void RendererProcess::Initialize(WebKitWebExtension* extension, GVariant* user_data)
{
    if (extension_)
        return;  // WebKit initialises an extension once per process
    cefengine::StartRendererThreads();
    extension_ = extension;

    std::string module;
    std::string factory;
    std::string log_file;
    int severity = LOGSEVERITY_DEFAULT;
    std::vector<std::string> argv;
    GVariant* extra_info = nullptr;
    // The settings arrive as an a{sv} dictionary. A missing key keeps its default (empty string,
    // LOGSEVERITY_DEFAULT, empty argv), and data of another type, or none at all, keeps every
    // default.
    if (user_data && g_variant_is_of_type(user_data, G_VARIANT_TYPE_VARDICT)) {
        gchar* s = nullptr;
        // Looking up with "s" hands back a newly allocated copy, hence the g_free once it is
        // copied into the std::string.
        if (g_variant_lookup(user_data, "app-module", "s", &s)) {
            module = s;
            g_free(s);
        }
        if (g_variant_lookup(user_data, "app-factory", "s", &s)) {
            factory = s;
            g_free(s);
        }
        if (g_variant_lookup(user_data, "log-file", "s", &s)) {
            log_file = s;
            g_free(s);
        }
        gint32 level = 0;
        if (g_variant_lookup(user_data, "log-severity", "i", &level))
            severity = level;
        GVariant* cl = g_variant_lookup_value(user_data, "command-line", G_VARIANT_TYPE_STRING_ARRAY);
        if (cl) {
            gsize n = 0;
            // g_variant_get_strv returns a new array whose strings still belong to cl, so only the
            // array is freed, after its strings are copied into argv.
            const gchar** items = g_variant_get_strv(cl, &n);
            for (gsize i = 0; i < n; ++i)
                argv.push_back(items[i]);
            g_free(items);
            g_variant_unref(cl);
        }
        // The reference is kept until the end of Initialize so it can reach OnRenderThreadCreated
        // after the signals are connected.
        extra_info = g_variant_lookup_value(user_data, "extra-info", nullptr);
    } else {
        LOG(ERROR) << "The web extension got no initialisation data";
    }
    // Logging is configured even when no data came, using the defaults.
    cefengine::ConfigureLogging(log_file, severity);
    // An empty command line leaves the global one as it was.
    if (!argv.empty())
        cefengine::SetGlobalCommandLine(argv);

    // The module is loaded only when both a path and a factory name are given. Any failure is
    // logged and leaves app_ and handler_ null, so every later hook runs without calling the
    // application.
    if (!module.empty() && !factory.empty()) {
        // RTLD_NOW resolves every symbol at load time, so a broken module fails here, and
        // RTLD_LOCAL keeps its symbols out of the global namespace. The handle is never closed.
        void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            LOG(ERROR) << "Cannot load the application module " << module << ": " << dlerror();
        } else {
            using Factory = CefApp* (*)();
            auto make = reinterpret_cast<Factory>(dlsym(handle, factory.c_str()));
            if (!make) {
                LOG(ERROR) << "The application module " << module << " has no " << factory;
            } else {
                // The factory takes no arguments; a null app, or a null handler from
                // GetRenderProcessHandler, is accepted.
                app_ = make();
                if (app_)
                    handler_ = app_->GetRenderProcessHandler();
            }
        }
    }

    // The unary plus turns each capture-less lambda into a plain function pointer for G_CALLBACK.
    // No user data is passed, so each handler reaches the state through Get().
    g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                         RendererProcess::Get()->OnPageCreated(page);
                     }),
                     nullptr);
    // Connected on the default script world, so it fires for frames of every page each time a
    // frame's global object is set up.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(+[](WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
                         RendererProcess::Get()->OnWindowObjectCleared(page, frame);
                     }),
                     nullptr);

    // Both notifications go out once, after the signals are connected. extra_info may be null
    // here.
    if (handler_) {
        CefRefPtr<CefListValue> extra = cefengine::ListFromGVariant(extra_info);
        handler_->OnRenderThreadCreated(extra);
        handler_->OnWebKitInitialized();
    }
    if (extra_info)
        g_variant_unref(extra_info);
}

// The id alone is not trusted: the entry must wrap this exact page object. On a miss the page is
// registered as on page-created, so a signal that arrives before page-created still finds a
// browser.
CefRefPtr<RendererBrowser> RendererProcess::BrowserFor(WebKitWebPage* page)
{
    CEF_REQUIRE_RENDERER_THREAD();
    guint64 id = webkit_web_page_get_id(page);
    auto it = browsers_.find(id);
    if (it != browsers_.end() && it->second->page() == page)
        return it->second;
    OnPageCreated(page);
    it = browsers_.find(id);
    return it == browsers_.end() ? nullptr : it->second;
}

// A second call for the same page object returns early. A different page under an id already in
// use first tears down the old browser through OnPageGone.
void RendererProcess::OnPageCreated(WebKitWebPage* page)
{
    CEF_REQUIRE_RENDERER_THREAD();
    guint64 id = webkit_web_page_get_id(page);
    auto existing = browsers_.find(id);
    if (existing != browsers_.end()) {
        if (existing->second->page() == page)
            return;
        OnPageGone(existing->second.get());
    }
    CefRefPtr<RendererBrowser> browser = new RendererBrowser(page);
    browsers_[id] = browser;
    // The weak ref follows the page's lifetime without holding the page; OnPageGone removes it
    // again when the browser goes first.
    g_object_weak_ref(G_OBJECT(page), OnPageFinalized, browser.get());
    g_signal_connect(page, "user-message-received",
                     G_CALLBACK(+[](WebKitWebPage* p, WebKitUserMessage* m, gpointer) -> gboolean {
                         return RendererProcess::Get()->OnUserMessage(p, m);
                     }),
                     nullptr);
    g_signal_connect(page, "console-message-sent", G_CALLBACK(+[](WebKitWebPage* p, WebKitConsoleMessage* m, gpointer) {
                         RendererProcess::Get()->OnConsoleMessage(p, m);
                     }),
                     nullptr);
    g_signal_connect(page, "document-loaded",
                     G_CALLBACK(+[](WebKitWebPage* p, gpointer) { RendererProcess::Get()->OnDocumentLoaded(p); }),
                     nullptr);

    // The handler sees the browser before page-ready is sent, and the browser process sends
    // nothing before page-ready.
    if (handler_)
        handler_->OnBrowserCreated(browser.get());
    // The browser process holds back its messages until this arrives.
    // [main frame id, page id, this process's id]; ids beyond int range
    // travel as doubles. The process id tells the browser process which of
    // its views share this process.
    auto id_variant = [](guint64 value) {
        // Example: id 5 travels as int32 5, while 4294967296 is above G_MAXINT32 and travels as
        // the double 4294967296.0, which stays exact up to 2^53.
        return value <= G_MAXINT32 ? g_variant_new_int32(static_cast<gint32>(value))
                                   : g_variant_new_double(static_cast<double>(value));
    };
    // A page without a main frame reports main frame id 0.
    WebKitFrame* main = MainFrameOf(page);
    GVariantBuilder args;
    // Each value is boxed as "v", so one array can mix int32 and double entries.
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", id_variant(main ? webkit_frame_get_id(main) : 0));
    g_variant_builder_add(&args, "v", id_variant(id));
    g_variant_builder_add(&args, "v", g_variant_new_int32(static_cast<gint32>(getpid())));
    browser->SendToView(kPageReady, g_variant_builder_end(&args));
}

void RendererProcess::OnPageGone(RendererBrowser* raw)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // This reference keeps the browser alive after erasing it from browsers_ may drop the map's
    // reference, until the handler has been told.
    CefRefPtr<RendererBrowser> browser = raw;
    // Page-cache entries whose context belongs to this browser are matched by identifier and
    // dropped; entries whose context has no browser stay.
    for (auto it = cached_.begin(); it != cached_.end();) {
        CefRefPtr<CefBrowser> owner = it->second->GetBrowser();
        if (owner && owner->GetIdentifier() == raw->GetIdentifier())
            it = cached_.erase(it);
        else
            ++it;
    }
    // Every live frame context is released, so the handler gets OnContextReleased before
    // OnBrowserDestroyed.
    for (auto& frame : browser->Frames()) {
        if (frame->context())
            ReleaseContext(frame);
    }
    auto it = browsers_.find(static_cast<guint64>(browser->GetIdentifier()));
    // The id may already map to a newer browser, so only this object's own entry is erased.
    if (it != browsers_.end() && it->second.get() == raw)
        browsers_.erase(it);
    // After finalization page() is null, so the weak ref is removed only from a page that still
    // exists.
    if (browser->page())
        g_object_weak_unref(G_OBJECT(browser->page()), OnPageFinalized, raw);
    browser->Detach();
    if (handler_)
        handler_->OnBrowserDestroyed(browser.get());
}

void RendererProcess::OnFrameGone(RendererBrowser* browser, int64 frame_id)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<RendererBrowser> keep = browser;
    // An unknown frame id does nothing. Otherwise the context is released before ForgetFrame,
    // while the frame is still known to its browser.
    CefRefPtr<CefFrame> frame = browser->GetFrame(frame_id);
    if (!frame)
        return;
    CefRefPtr<RendererFrame> rframe = static_cast<RendererFrame*>(frame.get());
    if (rframe->context())
        ReleaseContext(rframe);
    browser->ForgetFrame(frame_id);
}

void RendererProcess::OnWindowObjectCleared(WebKitWebPage* page, WebKitFrame* frame)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<RendererBrowser> browser = BrowserFor(page);
    if (!browser)
        return;
    CefRefPtr<RendererFrame> rframe = browser->FrameFor(frame);
    // This call returns a new reference, so each path below drops jsc exactly once.
    JSCContext* jsc = webkit_frame_get_js_context(frame);
    if (!jsc)
        return;
    // An unchanged, still valid context is kept. A new JSCContext or an invalidated one means the
    // old context is released first, so the handler sees OnContextReleased before
    // OnContextCreated.
    if (rframe->context() && rframe->context()->jsc() == jsc && rframe->context()->IsValid()) {
        // The same global again: nothing was replaced.
        g_object_unref(jsc);
        return;
    }
    if (rframe->context())
        ReleaseContext(rframe);
    CreateContext(rframe, jsc);
    g_object_unref(jsc);
}

void RendererProcess::CreateContext(CefRefPtr<RendererFrame> frame, JSCContext* jsc)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // The frame may have no browser; the main-frame origin message below is then skipped.
    CefRefPtr<RendererBrowser> browser = static_cast<RendererBrowser*>(frame->GetBrowser().get());
    CefRefPtr<V8ContextImpl> context = V8ContextImpl::Create(jsc, browser.get(), frame.get());
    // A context that reports invalid as soon as it is wrapped is revived before anything is
    // installed in it.
    if (!context->IsValid())
        context->Revive();

    // The layer's listeners first, then the registered extensions, then the
    // application: as in a renderer where extensions exist before any page code.
    JSCValue* page_helpers = InstallPageHelpers(frame, context);
    frame->SetContext(context, page_helpers);
    // InstallPageHelpers returns a new reference and SetContext only borrows it, so that reference
    // is dropped here.
    g_object_unref(page_helpers);
    // Before any page code runs, so that the browser process sees each
    // request of the page after the origin of the top it came from.
    if (frame->IsMain() && browser) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        const std::string origin = CefEngineDocumentOrigin(context.get());
        g_variant_builder_add(&args, "v", g_variant_new_string(origin.c_str()));
        browser->SendToView("__cef:top-origin", g_variant_builder_end(&args));
    }

    InstallExtensions(context.get());

    if (handler_) {
        ScopedCurrentContext scope(context);
        handler_->OnContextCreated(browser.get(), frame.get(), context.get());
    }
}

// The context is taken off the frame first, so context() no longer returns it during
// OnContextReleased. The handler is called only for a still valid context, and Invalidate runs
// last in every case.
void RendererProcess::ReleaseContext(CefRefPtr<RendererFrame> frame)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> context = frame->context();
    if (!context)
        return;
    frame->ClearContext();
    if (handler_ && context->IsValid()) {
        // Asking the frame for its context now gives this one, never a new one.
        frame->set_releasing(context);
        ScopedCurrentContext scope(context);
        handler_->OnContextReleased(frame->GetBrowser(), frame.get(), context.get());
        frame->set_releasing(nullptr);
    }
    context->Invalidate();
}

CefRefPtr<V8ContextImpl> RendererProcess::EnsureContext(CefRefPtr<RendererFrame> frame)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (frame->context() && frame->context()->IsValid())
        return frame->context();
    // During OnContextReleased the frame's context is already cleared, so the context being
    // released is returned instead of making a new one partway through the release.
    if (frame->releasing())
        return frame->releasing();
    WebKitFrame* wframe = frame->webkit_frame();
    if (!wframe || !frame->IsValid())
        return nullptr;
    if (!wframe)
        return nullptr;
    // Asking WebKit for the context may create the window object, which
    // announces itself through window-object-cleared and lands above.
    JSCContext* jsc = webkit_frame_get_js_context(wframe);
    if (!jsc)
        return nullptr;
    if (V8ContextImpl::IsReleased(jsc)) {
        // The frame is between documents: the old one was let go and the new
        // one has no global object yet. Callers get the released context, whose
        // calls fail cleanly, rather than nothing.
        CefRefPtr<V8ContextImpl> released = V8ContextImpl::FindOrWrap(jsc);
        g_object_unref(jsc);
        return released;
    }
    // The call above may already have set up a context for jsc through window-object-cleared,
    // which makes this test false and the existing context is returned. Otherwise the stale one is
    // released and a new one made here.
    if (!frame->context() || frame->context()->jsc() != jsc || !frame->context()->IsValid()) {
        if (frame->context())
            ReleaseContext(frame);
        CreateContext(frame, jsc);
    }
    g_object_unref(jsc);
    return frame->context();
}

// Gives the main frame a context once its document has loaded, even if window-object-cleared made
// none.
void RendererProcess::OnDocumentLoaded(WebKitWebPage* page)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<RendererBrowser> browser = BrowserFor(page);
    WebKitFrame* main = MainFrameOf(page);
    if (browser && main)
        EnsureContext(browser->FrameFor(main));
}

// Returns FALSE only when the page has no browser. Every other message is claimed with TRUE,
// including application messages dropped because there is no handler.
bool RendererProcess::OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<RendererBrowser> browser = BrowserFor(page);
    if (!browser)
        return FALSE;
    const char* raw_name = webkit_user_message_get_name(message);
    std::string name = raw_name ? raw_name : "";
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // rfind with position 0 matches only at the start, so this is a starts-with test.
    if (name.rfind(kInternalPrefix, 0) == 0) {
        if (name == kRoundTrip) {
            // The reply carries no parameters; its arrival is the whole answer.
            webkit_user_message_send_reply(message, webkit_user_message_new(kRoundTrip, nullptr));
            return TRUE;
        }
        // Nothing more to do: the message's arrival alone was enough.
        if (name == kStart)
            return TRUE;
        HandleInternalMessage(browser, name, parameters);
        return TRUE;
    }
    if (!handler_)
        return TRUE;
    CefRefPtr<CefProcessMessage> cef_message =
        cefengine::MakeProcessMessage(name, cefengine::ListFromGVariant(parameters), true);
    // Application messages are reported as coming from PID_BROWSER.
    handler_->OnProcessMessageReceived(browser.get(), PID_BROWSER, cef_message);
    return TRUE;
}

void RendererProcess::HandleInternalMessage(CefRefPtr<RendererBrowser> browser, const std::string& name,
                                            GVariant* parameters)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (name == kExecuteJavaScript) {
        // [code, script url, start line, frame id as text ("" = main frame)]
        CefRefPtr<CefListValue> args = cefengine::ListFromGVariant(parameters);
        CefRefPtr<CefFrame> frame;
        // Example: ["f()", "a.js", 1, "42"] runs in frame 42 if that frame is known. An empty id,
        // text that does not parse, an unknown frame or fewer than four arguments all fall back to
        // the main frame.
        if (args->GetSize() > 3 && !args->GetString(3).empty()) {
            if (const auto id = foundation::text::parse_integer<int64>(args->GetString(3).ToString()))
                frame = browser->GetFrame(*id);
        }
        if (!frame)
            frame = browser->GetMainFrame();
        if (frame)
            frame->ExecuteJavaScript(args->GetString(0), args->GetString(1), args->GetInt(2));
        return;
    }
    // Any other internal name is logged at verbose level 1 and ignored.
    VLOG(1) << "Unknown layer message " << name;
}

void RendererProcess::OnConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<RendererBrowser> browser = BrowserFor(page);
    if (!browser)
        return;
    // Page console calls and uncaught errors already arrive through the page's
    // console hook; taking them here too would report each one twice.
    switch (webkit_console_message_get_source(message)) {
        case WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API:
        case WEBKIT_CONSOLE_MESSAGE_SOURCE_JAVASCRIPT: return;
        default: break;
    }
    // Null text or source becomes an empty string, so SendConsole always gets valid strings.
    const char* text = webkit_console_message_get_text(message);
    const char* source = webkit_console_message_get_source_id(message);
    SendConsole(browser.get(), ConsoleSeverity(webkit_console_message_get_level(message)), text ? text : "",
                source ? source : "", static_cast<int>(webkit_console_message_get_line(message)));
}

void RendererProcess::SendConsole(RendererBrowser* browser, int level, const std::string& message,
                                  const std::string& source, int line)
{
    CEF_REQUIRE_RENDERER_THREAD();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_int32(level));
    g_variant_builder_add(&args, "v", g_variant_new_string(message.c_str()));
    g_variant_builder_add(&args, "v", g_variant_new_string(source.c_str()));
    g_variant_builder_add(&args, "v", g_variant_new_int32(line));
    // The browser process receives [level, message, source, line] in this order, with level and
    // line as int32.
    browser->SendToView(kConsole, g_variant_builder_end(&args));
}

}  // namespace cef_renderer
