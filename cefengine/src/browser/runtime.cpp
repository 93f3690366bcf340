/*
 * Sets up and tears down the browser side of the layer on top of GTK and WebKitGTK. CefInitialize
 * builds the command line, opens the X11 display, starts the browser threads, collects custom
 * schemes, builds the data handed to every web process, and creates the global request context
 * before posting OnContextInitialized to the UI thread. CefShutdown undoes this in a fixed order:
 * browsers and prepared views first, pending main-context work drained, scheme requests cancelled,
 * then contexts and threads. The message-loop functions drive the default GLib main context, and a
 * quit goes through an eventfd watched there so it can be requested from any thread. Renderer
 * module, factory symbol and extension directory live under one mutex, apart from the UI-thread
 * Runtime.
 */
#include "src/browser/runtime.h"

#include <dlfcn.h>
#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/text/number.h"
#include "include/cef_browser.h"
#include "include/cef_engine_layer.h"
#include "include/cef_request_context.h"
#include "include/wrapper/cef_helpers.h"
#include "src/browser/browser_host_impl.h"
#include "src/browser/download_impl.h"
#include "src/browser/prepared_view.h"
#include "src/browser/request_context_impl.h"
#include "src/browser/scheme_handler.h"
#include "src/common/command_line_impl.h"
#include "src/common/logging_config.h"
#include "src/common/threads.h"
#include "src/common/value_gvariant.h"

namespace cefengine {
namespace {

// Guards g_renderer_module, g_renderer_factory and g_webext_dir; readers copy the values out while
// holding it rather than keep references.
std::mutex g_config_mutex;

// CefQuitMessageLoop may come from a signal handler or any thread: it only
// writes to this descriptor, whose watch on the UI thread ends the loop.
int g_quit_fd = -1;
// The process whose loop the descriptor ends: a forked child shares it.
pid_t g_quit_owner = 0;
// GLib source id of the eventfd watch; zero means no watch is installed, which CefShutdown checks
// before removing it.
guint g_quit_watch = 0;

// Reading the eventfd resets its counter, so several quits written before one dispatch end the
// loop once. With no CefRunMessageLoop running, the request is stored and the next run returns at
// once. Returning G_SOURCE_CONTINUE keeps the watch for later quits.
gboolean OnQuitRequested(gint fd, GIOCondition, gpointer)
{
    uint64_t n = 0;
    // The descriptor is nonblocking, so a read with nothing pending returns at once instead of
    // stalling the UI thread; its result is not needed.
    ssize_t r = read(fd, &n, sizeof(n));
    (void)r;
    Runtime& rt = GetRuntime();
    if (rt.run_loop)
        g_main_loop_quit(rt.run_loop);
    else
        rt.quit_requested = true;
    return G_SOURCE_CONTINUE;
}
// Shared-object path and exported symbol sent to web processes as "app-module" and "app-factory".
std::string g_renderer_module;
std::string g_renderer_factory;
// Empty until set, or until the first read fills in the default next to this module.
std::string g_webext_dir;

// Finds the file of the module holding this code through dladdr and appends the extension
// directory name to its directory: "/opt/app/lib/libx.so" gives "/opt/app/lib/" plus that name, a
// file name with no slash uses ".", and a failed lookup returns the bare name, relative to the
// working directory.
std::string DefaultWebExtensionDirectory()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&DefaultWebExtensionDirectory), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        return dir + "/" QX_CEFWEBEXT_DIRNAME;
    }
    return QX_CEFWEBEXT_DIRNAME;
}

// Collects the schemes the application declares in OnRegisterCustomSchemes into
// Runtime::custom_schemes, which SetUpWebContext applies to each web context.
class SchemeRegistrar : public CefSchemeRegistrar {
public:
    explicit SchemeRegistrar(std::vector<CustomScheme>* out) : out_(out) {}
    bool AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local, bool is_display_isolated,
                         bool is_secure, bool is_cors_enabled, bool is_csp_bypassing) override
    {
        std::string name = scheme_name.ToString();
        // An empty name is refused and nothing is recorded.
        if (name.empty())
            return false;
        // Names are lowercased (ASCII only) before the duplicate check, so after "app" a later
        // "App" is refused and keeps the first one's flags.
        for (char& c : name)
            c = static_cast<char>(g_ascii_tolower(c));
        for (const auto& s : *out_) {
            if (s.name == name)
                return false;
        }
        CustomScheme s;
        s.name = name;
        s.is_standard = is_standard;
        s.is_local = is_local;
        s.is_display_isolated = is_display_isolated;
        s.is_secure = is_secure;
        s.is_cors_enabled = is_cors_enabled;
        s.is_csp_bypassing = is_csp_bypassing;
        out_->push_back(s);
        return true;
    }

private:
    std::vector<CustomScheme>* out_;
};

// Builds the "a{sv}" dictionary every web process receives: renderer module and factory, the
// application's extra info, the final command line, and log file and severity. The floating result
// is sunk so the caller holds a full reference, which CefShutdown drops.
GVariant* BuildInitUserData(CefRefPtr<CefListValue> extra_info)
{
    std::string module, factory;
    {
        // Copied under the lock so the mutex is not held while the variant is built.
        std::lock_guard<std::mutex> lock(g_config_mutex);
        module = g_renderer_module;
        factory = g_renderer_factory;
    }
    Runtime& rt = GetRuntime();
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "app-module", g_variant_new_string(module.c_str()));
    g_variant_builder_add(&b, "{sv}", "app-factory", g_variant_new_string(factory.c_str()));
    g_variant_builder_add(&b, "{sv}", "extra-info", ListToGVariant(extra_info));
    GVariantBuilder argv;
    g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
    for (const std::string& a : GetGlobalArgv())
        g_variant_builder_add(&argv, "s", a.c_str());
    g_variant_builder_add(&b, "{sv}", "command-line", g_variant_builder_end(&argv));
    g_variant_builder_add(&b, "{sv}", "log-file",
                          g_variant_new_string(CefString(&rt.settings.log_file).ToString().c_str()));
    g_variant_builder_add(&b, "{sv}", "log-severity", g_variant_new_int32(rt.settings.log_severity));
    return g_variant_ref_sink(g_variant_builder_end(&b));
}

// Handler of "initialize-web-extensions", which WebKit emits before it starts a web process for
// the context; it points the context at the extension directory and hands it the data
// BuildInitUserData made.
void OnInitializeWebExtensions(WebKitWebContext* context, gpointer)
{
    Runtime& rt = GetRuntime();
    // A missing extension shows only as pages that never answer: said once,
    // whatever the log settings.
    static bool told = false;
    if (!told && !CefEngineWebExtensionFound()) {
        told = true;
        fprintf(stderr,
                "cefengine: the web extension " QX_CEFWEBEXT_FILENAME
                " is missing from %s: pages load, but no script of the application runs in them\n",
                CefEngineGetWebExtensionDirectory().c_str());
    }
    webkit_web_context_set_web_extensions_directory(context, CefEngineGetWebExtensionDirectory().c_str());
    // With no data built yet the context gets no initialisation data at all.
    if (rt.init_user_data)
        webkit_web_context_set_web_extensions_initialization_user_data(context, rt.init_user_data);
}

// Under a virtual X server there is no GPU: WebKit's accelerated paths
// (compositing, DMA-BUF renderer) fail or draw nothing there, so they are off
// unless the environment already chose.
void ChooseRenderingDefaults()
{
    // The FALSE overwrite argument keeps any value already in the environment. This runs in
    // CefInitialize before the global context is created.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace

Runtime& GetRuntime()
{
    // Allocated once and never freed, so the Runtime is never destroyed during static destruction
    // and stays usable in late teardown.
    static Runtime* rt = new Runtime();
    return *rt;
}

// Only the local, secure, display-isolated and CORS-enabled flags map to security-manager
// registrations here; is_standard and is_csp_bypassing are not applied to the context.
void SetUpWebContext(WebKitWebContext* context)
{
    // Connected before any web process of the context can start, so the handler sees every process
    // start.
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(OnInitializeWebExtensions), nullptr);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    WatchDownloads(context);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
    for (const auto& s : GetRuntime().custom_schemes) {
        if (s.is_local)
            webkit_security_manager_register_uri_scheme_as_local(sec, s.name.c_str());
        if (s.is_secure)
            webkit_security_manager_register_uri_scheme_as_secure(sec, s.name.c_str());
        if (s.is_display_isolated)
            webkit_security_manager_register_uri_scheme_as_display_isolated(sec, s.name.c_str());
        if (s.is_cors_enabled)
            webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s.name.c_str());
    }
}

namespace {

// The engine's navigate events (its Navigation API) tell which navigations
// of the top document a document of its origin started; null when this
// engine has none.
WebKitFeature* NavigationEventsFeature()
{
    // The lambda runs once per process under the static's thread-safe initialisation; the matching
    // feature is kept with its own reference for the life of the process and the list is released.
    static WebKitFeature* feature = [] {
        WebKitFeature* found = nullptr;
        WebKitFeatureList* all = webkit_settings_get_all_features();
        // Stops at the first feature whose identifier is "NavigationAPI"; a null list leaves
        // |found| null.
        for (gsize i = 0; all && i < webkit_feature_list_get_length(all) && !found; ++i) {
            WebKitFeature* f = webkit_feature_list_get(all, i);
            if (g_strcmp0(webkit_feature_get_identifier(f), "NavigationAPI") == 0)
                found = webkit_feature_ref(f);
        }
        if (all)
            webkit_feature_list_unref(all);
        if (!found)
            LOG(WARNING) << "The engine has no navigate events: frames of another origin may navigate the top "
                            "document without a user gesture";
        return found;
    }();
    return feature;
}

}  // namespace

// True only when the feature exists, is enabled in |settings| and JavaScript is on; null settings
// give false. Settings from CreateWebSettings with bs.javascript STATE_DISABLED give false even
// though the feature was switched on.
bool TopNavigationRuleApplies(WebKitSettings* settings)
{
    WebKitFeature* feature = NavigationEventsFeature();
    return settings && feature && webkit_settings_get_feature_enabled(settings, feature) &&
           webkit_settings_get_enable_javascript(settings);
}

// Returns new settings the caller owns. The fixed choices come first (no hardware acceleration,
// developer extras, windows opened by script, no console echo, navigate events where the engine
// has them), then the browser settings override the defaults.
WebKitSettings* CreateWebSettings(const CefBrowserSettings& bs)
{
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(s, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
    if (WebKitFeature* navigation_events = NavigationEventsFeature())
        webkit_settings_set_feature_enabled(s, navigation_events, TRUE);
    // STATE_DEFAULT takes |def|, STATE_ENABLED gives TRUE, any other state FALSE. For example
    // bs.webgl at STATE_DEFAULT gives FALSE, so WebGL stays off unless asked for.
    auto state = [](cef_state_t st, gboolean def) -> gboolean {
        return st == STATE_DEFAULT ? def : st == STATE_ENABLED;
    };
    webkit_settings_set_enable_javascript(s, state(bs.javascript, TRUE));
    webkit_settings_set_auto_load_images(s, state(bs.image_loading, TRUE));
    webkit_settings_set_javascript_can_access_clipboard(s, state(bs.javascript_access_clipboard, FALSE));
    webkit_settings_set_allow_file_access_from_file_urls(s, state(bs.file_access_from_file_urls, FALSE));
    webkit_settings_set_allow_universal_access_from_file_urls(s, state(bs.universal_access_from_file_urls, FALSE));
    webkit_settings_set_enable_html5_local_storage(s, state(bs.local_storage, TRUE));
    webkit_settings_set_enable_webgl(s, state(bs.webgl, FALSE));
    // Zero or negative sizes leave WebKit's own default in place.
    if (bs.default_font_size > 0)
        webkit_settings_set_default_font_size(s, bs.default_font_size);
    if (bs.default_fixed_font_size > 0)
        webkit_settings_set_default_monospace_font_size(s, bs.default_fixed_font_size);
    if (bs.minimum_font_size > 0)
        webkit_settings_set_minimum_font_size(s, bs.minimum_font_size);
    std::string enc = CefString(&bs.default_encoding).ToString();
    if (!enc.empty())
        webkit_settings_set_default_charset(s, enc.c_str());
    std::string standard = CefString(&bs.standard_font_family).ToString();
    if (!standard.empty())
        webkit_settings_set_default_font_family(s, standard.c_str());
    // The user agent comes from the process-wide CefSettings, so every view shares it regardless
    // of |bs|.
    std::string ua = CefString(&GetRuntime().settings.user_agent).ToString();
    if (!ua.empty())
        webkit_settings_set_user_agent(s, ua.c_str());
    return s;
}

}  // namespace cefengine

using cefengine::GetRuntime;
using cefengine::Runtime;

// Stored under the lock; the values reach web processes only through BuildInitUserData, which
// CefInitialize runs once, so a call after CefInitialize does not change data already built.
void CefEngineSetRendererApp(const std::string& module_path, const std::string& factory_symbol)
{
    std::lock_guard<std::mutex> lock(cefengine::g_config_mutex);
    cefengine::g_renderer_module = module_path;
    cefengine::g_renderer_factory = factory_symbol;
}

// Resolves the shared object containing |factory| with dladdr and records its path; a null factory
// or a failed lookup logs an error and changes nothing.
void CefEngineSetRendererApp(CefEngineAppFactory factory, const std::string& factory_symbol)
{
    Dl_info info;
    std::string module;
    if (factory && dladdr(reinterpret_cast<void*>(factory), &info) && info.dli_fname)
        module = info.dli_fname;
    if (module.empty()) {
        LOG(ERROR) << "CefEngineSetRendererApp: the module of the factory was not found";
        return;
    }
    CefEngineSetRendererApp(module, factory_symbol);
}

void CefEngineSetWebExtensionDirectory(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(cefengine::g_config_mutex);
    cefengine::g_webext_dir = dir;
}

// The default is computed on first read and then kept, so a later
// CefEngineSetWebExtensionDirectory still replaces it.
std::string CefEngineGetWebExtensionDirectory()
{
    std::lock_guard<std::mutex> lock(cefengine::g_config_mutex);
    if (cefengine::g_webext_dir.empty())
        cefengine::g_webext_dir = cefengine::DefaultWebExtensionDirectory();
    return cefengine::g_webext_dir;
}

// True only when the directory holds a regular file of the extension's name; g_file_test also
// accepts a symlink to a regular file.
bool CefEngineWebExtensionFound()
{
    const std::string module = CefEngineGetWebExtensionDirectory() + "/" QX_CEFWEBEXT_FILENAME;
    return g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR);
}

// Returns 0 when a "--type=" switch comes before any "--" terminator, otherwise -1 so the caller
// goes on as the browser. "app --type=renderer" gives 0; "app -- --type=x" gives -1.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info)
{
    // The engine starts its own web processes; a "--type=" command line means
    // the executable was started as a helper it will never need.
    for (int i = 1; i < args.argc && args.argv; ++i) {
        if (args.argv[i] && strncmp(args.argv[i], "--type=", 7) == 0)
            return 0;
        if (args.argv[i] && strcmp(args.argv[i], "--") == 0)
            break;
    }
    return -1;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info)
{
    Runtime& rt = GetRuntime();
    // Only one initialisation is allowed until CefShutdown clears the flag.
    if (rt.initialized) {
        LOG(ERROR) << "CefInitialize called twice";
        return false;
    }
    rt.settings = settings;
    rt.app = application;
    cefengine::ConfigureLogging(CefString(&settings.log_file).ToString(), settings.log_severity);

    // The command line: the process's arguments, adjusted by the application.
    std::vector<std::string> argv;
    // Null entries become empty strings so every pointer handed to InitFromArgv is valid; with no
    // arguments a program name is supplied so argv[0] always exists.
    for (int i = 0; i < args.argc && args.argv; ++i)
        argv.push_back(args.argv[i] ? args.argv[i] : "");
    if (argv.empty())
        argv.push_back("cefengine");
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    {
        std::vector<const char*> ptrs;
        for (auto& a : argv)
            ptrs.push_back(a.c_str());
        // With command_line_args_disabled only the program name survives; the process's own
        // switches are dropped.
        if (!settings.command_line_args_disabled)
            command_line->InitFromArgv(static_cast<int>(ptrs.size()), ptrs.data());
        else
            command_line->SetProgram(argv[0]);
    }
    // The empty process type tells the application this is the browser process.
    if (application)
        application->OnBeforeCommandLineProcessing(CefString(), command_line);
    std::vector<CefString> final_argv;
    command_line->GetArgv(final_argv);
    std::vector<std::string> final_strs;
    for (auto& a : final_argv)
        final_strs.push_back(a.ToString());
    cefengine::SetGlobalCommandLine(final_strs);
    // "--v=N" with a positive N raises the verbose log level; a missing or unparsable value parses
    // to 0 and changes nothing.
    if (command_line->HasSwitch("v")) {
        const int level =
            foundation::text::parse_integer<int>(command_line->GetSwitchValue("v").ToString()).value_or(0);
        if (level > 0)
            cefengine::SetVlogLevel(level);
    }

    // GTK on X11 (the layer's window handles are X11 ids).
    gdk_set_allowed_backends("x11");
    // On failure the runtime stays uninitialised, though settings and app are already stored and
    // logging configured.
    if (!gtk_init_check(nullptr, nullptr)) {
        LOG(ERROR) << "CefInitialize: cannot open the display";
        return false;
    }
    // Rendering defaults go into the environment before any context exists; the threads start
    // before anything is posted to TID_UI below.
    cefengine::ChooseRenderingDefaults();
    cefengine::StartBrowserThreads();
    cefengine::OpenSchemeRequests();
    // Created only if none exists; CefShutdown closes it and resets it to -1, so a later
    // CefInitialize makes a new one. If eventfd fails, quits fall back to quit_requested.
    if (cefengine::g_quit_fd < 0) {
        cefengine::g_quit_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Records the creating process so a forked child, which inherits the descriptor, never
        // writes to it.
        cefengine::g_quit_owner = getpid();
        if (cefengine::g_quit_fd >= 0)
            cefengine::g_quit_watch = g_unix_fd_add(cefengine::g_quit_fd, G_IO_IN, cefengine::OnQuitRequested, nullptr);
    }

    if (application) {
        // Collected before any context is created, since SetUpWebContext reads custom_schemes.
        cefengine::SchemeRegistrar registrar(&rt.custom_schemes);
        application->OnRegisterCustomSchemes(&registrar);
    }
    // The engine gives all web processes the same initialisation data, so the
    // extra information is asked for once.
    CefRefPtr<CefListValue> extra_info = CefListValue::Create();
    CefRefPtr<CefBrowserProcessHandler> bph = application ? application->GetBrowserProcessHandler() : nullptr;
    if (bph)
        bph->OnRenderProcessThreadCreated(extra_info);
    // Built once and kept in the Runtime; every context's initialize-web-extensions handler hands
    // out this same variant.
    rt.init_user_data = cefengine::BuildInitUserData(extra_info);

    cefengine::RequestContextImpl::CreateGlobal(CefString(&settings.cache_path).ToString(),
                                                settings.persist_session_cookies != 0);
    // Marked initialised before OnContextInitialized runs; posting it means the application sees
    // it from the UI loop after CefInitialize has returned.
    rt.initialized = true;

    if (bph) {
        CefRefPtr<CefBrowserProcessHandler> handler = bph;
        cefengine::PostFunction(TID_UI, [handler] { handler->OnContextInitialized(); });
    }
    return true;
}

void CefShutdown()
{
    Runtime& rt = GetRuntime();
    // A call without a prior successful CefInitialize does nothing; otherwise it must come on the
    // UI thread.
    if (!rt.initialized)
        return;
    CEF_REQUIRE_UI_THREAD();
    cefengine::BrowserHostImpl::DestroyAllBrowsers();
    cefengine::DropPreparedViews(nullptr);
    // Let the views' teardown run before the contexts go.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    // Scheme requests still in flight are cancelled on the IO thread, and
    // their engine requests fail, before the contexts and the thread go; no
    // handler is asked anything afterwards.
    cefengine::CancelSchemeRequests();
    // A second drain runs what the cancellation queued on the default main context before the
    // contexts are destroyed.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    // Contexts go before the threads stop.
    cefengine::RequestContextImpl::DestroyAllContexts();
    cefengine::StopThreads();
    if (rt.init_user_data) {
        g_variant_unref(rt.init_user_data);
        rt.init_user_data = nullptr;
    }
    // Clearing this state lets a later CefInitialize succeed in the same process, and a stale quit
    // cannot end the next loop at once.
    rt.app = nullptr;
    rt.initialized = false;
    rt.quit_requested = false;
    if (cefengine::g_quit_watch) {
        g_source_remove(cefengine::g_quit_watch);
        cefengine::g_quit_watch = 0;
    }
    if (cefengine::g_quit_fd >= 0) {
        close(cefengine::g_quit_fd);
        cefengine::g_quit_fd = -1;
    }
}

// One non-blocking iteration of the default main context; it returns at once when nothing is
// ready.
void CefDoMessageLoopWork()
{
    CEF_REQUIRE_UI_THREAD();
    g_main_context_iteration(nullptr, FALSE);
}

// Each call runs a fresh loop on the default context and saves the outer one, so nested runs work:
// a quit ends the innermost loop and the outer one is restored when it returns.
void CefRunMessageLoop()
{
    CEF_REQUIRE_UI_THREAD();
    Runtime& rt = GetRuntime();
    if (rt.quit_requested) {
        // A quit that came before the loop ran ends it at once.
        rt.quit_requested = false;
        return;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GMainLoop* outer = rt.run_loop;
    rt.run_loop = loop;
    g_main_loop_run(loop);
    rt.run_loop = outer;
    g_main_loop_unref(loop);
}

void CefQuitMessageLoop()
{
    // Async-signal-safe: one write to an eventfd, never from a forked child,
    // where it would end the parent's loop.
    if (cefengine::g_quit_fd >= 0 && getpid() == cefengine::g_quit_owner) {
        // Each write adds one to the eventfd counter; the watch's read resets it.
        uint64_t one = 1;
        ssize_t r = write(cefengine::g_quit_fd, &one, sizeof(one));
        (void)r;
        return;
    }
    // Before CefInitialize there is no UI loop to end yet.
    GetRuntime().quit_requested = true;
}

// Both are no-ops on this platform.
void CefSetOSModalLoop(bool) {}
void CefEnableHighDPISupport() {}

// Returns the Xlib display behind GDK's default display, or null when there is none or it is not
// an X11 display.
XDisplay* cef_get_xdisplay()
{
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d))
        return nullptr;
    return reinterpret_cast<XDisplay*>(gdk_x11_display_get_xdisplay(d));
}
