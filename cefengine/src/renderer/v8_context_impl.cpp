/*
 * Implements CefV8Context over a JavaScriptCore context. A process-wide registry maps each
 * JSCContext to its wrapper and is guarded by a mutex, because wrappers can be destroyed off the
 * renderer thread. A renderer-thread stack tracks which contexts are current, for
 * GetCurrentContext and GetEnteredContext. Create and FindOrWrap reuse a live registered wrapper
 * or make one and install the helper script, and Evaluate runs code and turns pending exceptions
 * into CefV8Exception objects. For the page cache, BeginCaching, KeepWhileCached and Sleep swap
 * the wrapper's strong references for weak ones and drop it from the registry, and Wake reverses
 * this.
 */
#include "src/renderer/v8_impl.h"

#include <JavaScriptCore/JSBase.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "include/base/cef_logging.h"
#include "include/wrapper/cef_helpers.h"
#include "src/common/threads.h"
#include "src/renderer/layer_scripts.h"
#include "src/renderer/render_process.h"
#include "src/renderer/v8_util.h"

namespace cef_renderer {

// Source URI given to the helper script when InstallHelpers evaluates it.
const char kHelpersUrl[] = "qx-internal://v8-helpers";

namespace {

// GObject data key set on a JSCContext once it is released; it lives on the context, so any
// wrapper made later for that context starts invalid.
const char kDeadContextKey[] = "qx-cef-context-released";

// Contexts may be let go on other threads (see UnrefOnRendererThread).
std::mutex g_registry_mutex;

// Entries are keyed by the raw context pointer and do not own the wrapper; each wrapper erases
// only its own entry.
std::map<JSCContext*, V8ContextImpl*>& Registry()
{
    static std::map<JSCContext*, V8ContextImpl*> registry;
    return registry;
}

// The top of this stack is the current context and the bottom is the entered one. Each entry holds
// a reference, so a context stays alive while it is on the stack.
std::vector<CefRefPtr<V8ContextImpl>>& ContextStack()
{
    static std::vector<CefRefPtr<V8ContextImpl>> stack;
    return stack;
}

// The ptr method of QxCefObjectData objects: returns the object's native data pointer as a double.
double DataPointerMethod(gpointer instance, gpointer)
{
    return static_cast<double>(reinterpret_cast<uintptr_t>(instance));
}

void DestroyObjectData(gpointer data)
{
    // Finalizer of QxCefObjectData: the native data is deleted when the JavaScript object is
    // collected.
    delete static_cast<V8ObjectData*>(data);
}

// Each script evaluated leaves compiled code behind that the engine's
// collector does not count as allocation, so a page that is sent many
// different scripts grows by about 2 kB a script, with full collections too
// rare to hold it. Telling the engine now and then that objects were let go
// brings its next full collection forward; the hint only moves the
// collector's timer, which keeps its collections within its own small share
// of the time, and collects nothing here.
constexpr unsigned kEvaluationsPerCollectionHint = 100;
unsigned g_evaluations_since_hint = 0;  // renderer thread only

void NoteEvaluation(CefFrame* frame)
{
    // For example, the 1st to 99th evaluations return here and the 100th goes on to the hint.
    if (++g_evaluations_since_hint < kEvaluationsPerCollectionHint)
        return;
    // Any context of the page's engine will do: the hint is for its one heap.
    WebKitFrame* webkit_frame = frame ? static_cast<RendererFrame*>(frame)->webkit_frame() : nullptr;
    // Without a frame or a global context the counter is not reset, so the next evaluation tries
    // again.
    if (!webkit_frame)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef global = webkit_frame_get_javascript_global_context(webkit_frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!global)
        return;
    // Despite its name, only reports objects let go (the hint above).
    JSGarbageCollect(global);
    g_evaluations_since_hint = 0;
}

}  // namespace

V8ContextImpl::V8ContextImpl(JSCContext* ctx) : ctx_(JSC_CONTEXT(g_object_ref(ctx)))
{
    static std::atomic<uint64_t> serials{0};
    // serial_ numbers every wrapper in creation order, starting at 1.
    serial_ = ++serials;
    if (g_object_get_data(G_OBJECT(ctx_), kDeadContextKey))
        valid_ = false;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // Overwrites any entry already held for this context; the older wrapper's destructor then
    // leaves the new entry in place.
    Registry()[ctx_] = this;
    registered_ = true;
}

V8ContextImpl::~V8ContextImpl()
{
    if (registered_) {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        auto it = Registry().find(ctx_);
        // Erases only this wrapper's own entry, since a newer wrapper may have replaced it.
        if (it != Registry().end() && it->second == this)
            Registry().erase(it);
    }
    if (global_weak_)
        g_signal_handlers_disconnect_matched(global_weak_, G_SIGNAL_MATCH_ID,
                                             g_signal_lookup("cleared", JSC_TYPE_WEAK_VALUE), 0, nullptr, nullptr,
                                             nullptr);
    // Every GObject reference goes through UnrefOnRendererThread, since this destructor may run on
    // another thread.
    UnrefOnRendererThread(helpers_);
    UnrefOnRendererThread(data_class_);
    for (JSCClass* klass : retired_classes_)
        UnrefOnRendererThread(klass);
    UnrefOnRendererThread(anchor_);
    UnrefOnRendererThread(anchor_weak_);
    UnrefOnRendererThread(helpers_weak_);
    UnrefOnRendererThread(global_weak_);
    UnrefOnRendererThread(ctx_);
}

CefRefPtr<V8ContextImpl> V8ContextImpl::Create(JSCContext* ctx, CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefFrame> frame)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // A live wrapper is reused and given the new owner; helpers are installed only if an earlier
    // attempt left none.
    CefRefPtr<V8ContextImpl> context = Find(ctx);
    if (!context) {
        context = new V8ContextImpl(ctx);
    }
    context->SetOwner(browser, frame);
    if (!context->helpers_)
        context->InstallHelpers();
    return context;
}

CefRefPtr<V8ContextImpl> V8ContextImpl::Find(JSCContext* ctx)
{
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = Registry().find(ctx);
    if (it == Registry().end())
        return nullptr;
    // The entry may be mid-destruction (count already zero); do not revive.
    if (!it->second->HasAtLeastOneRef())
        return nullptr;
    return it->second;
}

CefRefPtr<V8ContextImpl> V8ContextImpl::FindOrWrap(JSCContext* ctx)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Unlike Create, this does not give the wrapper a browser or frame.
    CefRefPtr<V8ContextImpl> context = Find(ctx);
    if (context)
        return context;
    // A new wrapper of a document that sits in the page cache (its functions
    // may be called from elsewhere) is released as the document's context is.
    if (RendererProcess::Get()->IsCachedGlobal(ctx))
        MarkReleased(ctx);
    context = new V8ContextImpl(ctx);
    // A released context gets no helper script.
    if (context->valid_)
        context->InstallHelpers();
    return context;
}

void V8ContextImpl::SetOwner(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
{
    CEF_REQUIRE_RENDERER_THREAD();
    browser_ = browser;
    frame_ = frame;
}

// static
bool V8ContextImpl::IsReleased(JSCContext* ctx)
{
    return g_object_get_data(G_OBJECT(ctx), kDeadContextKey) != nullptr;
}

void V8ContextImpl::Invalidate()
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Also marks the JSCContext, so wrappers made for it later start invalid; a sleeping wrapper
    // has no ctx_ and marks it again in Wake.
    valid_ = false;
    if (ctx_)
        g_object_set_data(G_OBJECT(ctx_), kDeadContextKey, GINT_TO_POINTER(1));
}

// static
void V8ContextImpl::MarkReleased(JSCContext* ctx)
{
    g_object_set_data(G_OBJECT(ctx), kDeadContextKey, GINT_TO_POINTER(1));
}

void V8ContextImpl::BeginCaching(JSCValue* anchor)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (anchor_)
        g_object_unref(anchor_);
    anchor_ = anchor ? JSC_VALUE(g_object_ref(anchor)) : nullptr;
    // Numbering of kept values restarts at 0 for each new anchor.
    kept_count_ = 0;
}

JSCWeakValue* V8ContextImpl::KeepWhileCached(JSCValue* value)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Only objects of this context can be kept; anything else gets null.
    if (!anchor_ || !ctx_ || !value || !jsc_value_is_object(value) || jsc_value_get_context(value) != ctx_)
        return nullptr;
    // Defined, not assigned: no setter of the page sees the value.
    const std::string key = std::to_string(kept_count_++);
    // Properties are named 0, 1, 2 and so on; ForgetKept deletes them by counting up to
    // kept_count_, and they are configurable so that deletion works.
    jsc_value_object_define_property_data(anchor_, key.c_str(),
                                          static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE), value);
    // The anchor holds the value strongly, and the caller owns the new weak value returned.
    return jsc_weak_value_new(value);
}

bool V8ContextImpl::Sleep(GCallback cleared, gpointer data)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Needs a live context and an anchor from BeginCaching, and refuses a wrapper that is already
    // asleep.
    if (!ctx_ || !anchor_ || global_weak_)
        return false;
    if (helpers_) {
        // The helpers move onto the anchor, so they survive while cached, but this wrapper now
        // holds them only weakly.
        helpers_weak_ = KeepWhileCached(helpers_);
        g_object_unref(helpers_);
        helpers_ = nullptr;
    }
    anchor_weak_ = jsc_weak_value_new(anchor_);
    g_object_unref(anchor_);
    anchor_ = nullptr;
    JSCValue* global = jsc_context_get_global_object(ctx_);
    global_weak_ = jsc_weak_value_new(global);
    g_object_unref(global);
    // cleared fires if the global object is collected while the wrapper sleeps.
    g_signal_connect(global_weak_, "cleared", cleared, data);
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        // Leaving the registry lets a new wrapper register for the same JSCContext and stops Find
        // from returning this one.
        auto it = Registry().find(ctx_);
        if (it != Registry().end() && it->second == this)
            Registry().erase(it);
        registered_ = false;
    }
    if (data_class_) {
        // The class is kept until destruction; after Wake, data_class_ is null, so DataClass
        // registers a fresh class.
        retired_classes_.push_back(data_class_);
        data_class_ = nullptr;
    }
    g_object_unref(ctx_);
    // Without ctx_, Evaluate, CallMethod and DataClass do nothing, and IsSame compares wrappers by
    // identity.
    ctx_ = nullptr;
    return true;
}

bool V8ContextImpl::SleepsIn(JSCContext* ctx) const
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!global_weak_ || !ctx)
        return false;
    // A collected global gives null, and the answer is then false.
    JSCValue* global = jsc_weak_value_get_value(global_weak_);
    const bool same = global && jsc_value_get_context(global) == ctx;
    if (global)
        g_object_unref(global);
    return same;
}

void V8ContextImpl::Wake(JSCContext* ctx)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Only a sleeping wrapper, one with a weak global and no ctx_, is woken.
    if (!global_weak_ || ctx_)
        return;
    ctx_ = JSC_CONTEXT(g_object_ref(ctx));
    if (!valid_)
        g_object_set_data(G_OBJECT(ctx_), kDeadContextKey, GINT_TO_POINTER(1));
    if (helpers_weak_) {
        // helpers_ comes back null if the helper object was collected, and CallHelper then returns
        // null.
        helpers_ = jsc_weak_value_get_value(helpers_weak_);
        g_object_unref(helpers_weak_);
        helpers_weak_ = nullptr;
    }
    g_signal_handlers_disconnect_matched(global_weak_, G_SIGNAL_MATCH_ID,
                                         g_signal_lookup("cleared", JSC_TYPE_WEAK_VALUE), 0, nullptr, nullptr, nullptr);
    g_object_unref(global_weak_);
    global_weak_ = nullptr;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // Back in the registry, overwriting any wrapper made for this context in the meantime.
    Registry()[ctx_] = this;
    registered_ = true;
}

void V8ContextImpl::ForgetKept()
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Works only after Sleep; the numbered properties are deleted only if the anchor itself is
    // still alive.
    if (!anchor_weak_)
        return;
    JSCValue* anchor = jsc_weak_value_get_value(anchor_weak_);
    if (anchor) {
        for (unsigned i = 0; i < kept_count_; ++i)
            jsc_value_object_delete_property(anchor, std::to_string(i).c_str());
        g_object_unref(anchor);
    }
    g_object_unref(anchor_weak_);
    anchor_weak_ = nullptr;
    kept_count_ = 0;
}

void V8ContextImpl::InstallHelpers()
{
    CEF_REQUIRE_RENDERER_THREAD();
    // The helper source is loaded once per process, on the first call.
    static const std::string source = LayerScript("v8_helpers.js");
    if (!ctx_)
        return;
    if (source.empty()) {
        LOG(ERROR) << "Could not set up a JavaScript context: no helpers";
        return;
    }
    // Cleared first, so an exception left over from earlier is not taken as a failure of the
    // helpers.
    jsc_context_clear_exception(ctx_);
    JSCValue* helpers =
        jsc_context_evaluate_with_source_uri(ctx_, source.data(), static_cast<gssize>(source.size()), kHelpersUrl, 1);
    JSCException* exception = jsc_context_get_exception(ctx_);
    if (exception || !helpers || !jsc_value_is_object(helpers)) {
        LOG(ERROR) << "Could not set up a JavaScript context: "
                   << (exception ? jsc_exception_get_message(exception) : "no result");
        jsc_context_clear_exception(ctx_);
        if (helpers)
            g_object_unref(helpers);
        // helpers_ stays null, so a later Create tries again.
        return;
    }
    helpers_ = helpers;
}

JSCClass* V8ContextImpl::DataClass()
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!data_class_ && ctx_) {
        // Registered lazily, at most once per wrapper while it is awake.
        JSCClass* klass = jsc_context_register_class(ctx_, "QxCefObjectData", nullptr, nullptr, DestroyObjectData);
        jsc_class_add_method(klass, "ptr", G_CALLBACK(DataPointerMethod), nullptr, nullptr, G_TYPE_DOUBLE, 0);
        data_class_ = JSC_CLASS(g_object_ref(klass));
    }
    return data_class_;
}

JSCValue* V8ContextImpl::CallHelper(const char* name, std::vector<JSCValue*> args)
{
    return CallMethod(helpers_, name, std::move(args));
}

void V8ContextImpl::Revive()
{
    CEF_REQUIRE_RENDERER_THREAD();
    valid_ = true;
    if (ctx_)
        g_object_set_data(G_OBJECT(ctx_), kDeadContextKey, nullptr);
}

JSCValue* V8ContextImpl::CallMethod(JSCValue* object, const char* name, std::vector<JSCValue*> args)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!ctx_ || !object || !jsc_value_is_object(object))
        return nullptr;
    JSCValue* fn = jsc_value_object_get_property(object, name);
    if (!fn)
        return nullptr;
    if (!jsc_value_is_function(fn)) {
        g_object_unref(fn);
        return nullptr;
    }
    JSCException* exception = nullptr;
    JSCValue* result = CallJsc(ctx_, fn, args, &exception);
    g_object_unref(fn);
    // Exceptions are logged at verbose level and dropped; the caller gets the result, which it
    // owns, or null.
    if (exception) {
        VLOG(1) << "Layer helper " << name << " failed: " << jsc_exception_get_message(exception);
        g_object_unref(exception);
    }
    return result;
}

JSCValue* V8ContextImpl::Evaluate(const std::string& code, const std::string& url, int start_line,
                                  CefRefPtr<CefV8Exception>* exception)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!ctx_)
        return nullptr;
    // For example, 0 or -5 becomes 1.
    if (start_line < 1)
        start_line = 1;
    jsc_context_clear_exception(ctx_);
    JSCValue* result =
        jsc_context_evaluate_with_source_uri(ctx_, code.data(), static_cast<gssize>(code.size()),
                                             url.empty() ? nullptr : url.c_str(), static_cast<unsigned>(start_line));
    // Counted whether or not the script throws.
    NoteEvaluation(frame_.get());
    JSCException* pending = jsc_context_get_exception(ctx_);
    if (pending) {
        if (exception)
            *exception = V8ExceptionImpl::FromJSC(pending, &code, start_line).get();
        jsc_context_clear_exception(ctx_);
        if (result)
            g_object_unref(result);
        // On an exception, any result is dropped and null is returned.
        return nullptr;
    }
    return result;
}

CefRefPtr<CefTaskRunner> V8ContextImpl::GetTaskRunner()
{
    return CefTaskRunner::GetForThread(TID_RENDERER);
}

bool V8ContextImpl::IsValid()
{
    return valid_;
}

CefRefPtr<CefBrowser> V8ContextImpl::GetBrowser()
{
    CEF_REQUIRE_RENDERER_THREAD();
    return browser_;
}

CefRefPtr<CefFrame> V8ContextImpl::GetFrame()
{
    CEF_REQUIRE_RENDERER_THREAD();
    return frame_;
}

CefRefPtr<CefV8Value> V8ContextImpl::GetGlobal()
{
    CEF_REQUIRE_RENDERER_THREAD();
    // An invalid context hands out no global.
    if (!valid_)
        return nullptr;
    JSCValue* global = jsc_context_get_global_object(ctx_);
    CefRefPtr<CefV8Value> value = V8ValueImpl::FromJSC(global).get();
    g_object_unref(global);
    return value;
}

bool V8ContextImpl::Enter()
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Entering an invalid context fails and pushes nothing.
    if (!valid_)
        return false;
    ContextStack().push_back(this);
    return true;
}

bool V8ContextImpl::Exit()
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto& stack = ContextStack();
    // Exits must mirror Enters in reverse order; only the top of the stack can leave.
    if (stack.empty() || stack.back().get() != this) {
        LOG(ERROR) << "CefV8Context::Exit without a matching Enter";
        return false;
    }
    stack.pop_back();
    return true;
}

bool V8ContextImpl::IsSame(CefRefPtr<CefV8Context> that)
{
    if (!that)
        return false;
    auto* other = static_cast<V8ContextImpl*>(that.get());
    // A context put to sleep by the page cache is only itself.
    if (!ctx_ || !other->ctx_)
        return other == this;
    // Two awake wrappers of the same JSCContext count as the same.
    return other->ctx_ == ctx_;
}

bool V8ContextImpl::Eval(const CefString& code, const CefString& script_url, int start_line,
                         CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Both outputs are reset first, so on failure neither keeps an old value.
    retval = nullptr;
    exception = nullptr;
    if (!valid_) {
        // Callers build texts from the exception; give them one.
        exception = new V8ExceptionImpl("Uncaught Error: the JavaScript context is no longer valid", "",
                                        ToUtf8(script_url), 0, 0);
        return false;
    }
    ScopedCurrentContext scope(this);
    JSCValue* result = Evaluate(ToUtf8(code), ToUtf8(script_url), start_line, &exception);
    // A sleeping but valid context gets null from Evaluate without an exception, so false can come
    // with a null exception.
    if (!result)
        return false;
    retval = V8ValueImpl::FromJSC(result).get();
    g_object_unref(result);
    return true;
}

// The two lookups below have no entry check: in the browser process nothing
// is ever entered (entering is checked), and code written for pages may ask
// there and gets none.
CefRefPtr<V8ContextImpl> EnteredContextImpl()
{
    auto& stack = ContextStack();
    if (stack.empty())
        return nullptr;
    // The bottom of the stack: the first context pushed that is still there.
    return stack.front();
}

CefRefPtr<V8ContextImpl> CurrentContextImpl()
{
    auto& stack = ContextStack();
    if (stack.empty())
        return nullptr;
    // The top of the stack: the context pushed last.
    return stack.back();
}

ScopedCurrentContext::ScopedCurrentContext(CefRefPtr<V8ContextImpl> context) : pushed_(context != nullptr)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (pushed_)
        ContextStack().push_back(context);
}

ScopedCurrentContext::~ScopedCurrentContext()
{
    // Pops the top entry, not necessarily this scope's own, so scopes must nest properly with
    // Enter and Exit calls.
    if (pushed_ && !ContextStack().empty())
        ContextStack().pop_back();
}

}  // namespace cef_renderer

using cef_renderer::CurrentContextImpl;

// static
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext()
{
    // Null when the stack is empty.
    return CurrentContextImpl().get();
}

// static
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext()
{
    return cef_renderer::EnteredContextImpl().get();
}

// static
bool CefV8Context::InContext()
{
    // True while the stack holds any context.
    return CurrentContextImpl() != nullptr;
}
