/*
 * Serves JavaScriptCore's GLib API through the CEF V8 interfaces: V8ContextImpl wraps one
 * JSCContext, V8ValueImpl wraps one value, and the CefV8Value and CefV8Context statics at the end
 * build them. A process-wide registry keyed by JSCContext finds each wrapped context again. Each
 * context gets a helper object evaluated from kHelpersSource, which the rest of the code calls for
 * dates, identity, property definition, proxies, stacks and per-object data. Primitives are copied
 * into V8ValueImpl by value, while objects stay JSCValue references that are released on the
 * renderer thread. Calls from JavaScript into native handlers pass through NativeTrampoline, which
 * makes the function's context current on a shared context stack, runs the handler, and turns its
 * exception text or a rethrow request into a JavaScript throw.
 */
#include "src/renderer/v8_impl.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include "foundation/text/number.h"
#include "include/base/cef_logging.h"
#include "src/common/threads.h"

namespace cef_renderer {

// Data the layer keeps for one JavaScript object. Held by a hidden JSC class
// instance that a per-context WeakMap ties to the object, so it lives exactly
// as long as the object.
struct V8ObjectData {
  // Set by SetUserData and read back by GetUserData.
  CefRefPtr<CefBaseRefCounted> user_data;
  // Stored by CreateObject; SetValue with AccessControl needs it to build getter and setter
  // functions.
  CefRefPtr<CefV8Accessor> accessor;
  CefRefPtr<CefV8Interceptor> interceptor;
  // Stored by CreateFunction so GetFunctionHandler can return it.
  CefRefPtr<CefV8Handler> handler;
  // Stored by CreateArrayBuffer so GetArrayBufferReleaseCallback can return it.
  CefRefPtr<CefV8ArrayBufferReleaseCallback> release_callback;
};

namespace {

// GObject data key that Invalidate sets on the JSCContext itself. The mark therefore outlives any
// one V8ContextImpl, and new wrappers of the same context start out invalid.
const char kDeadContextKey[] = "qx-cef-context-released";
// Source URI the helpers are evaluated under; StackTraceFromString drops frames whose location
// begins with it.
const char kHelpersUrl[] = "qx-internal://v8-helpers";

// Built-ins are taken when the context is new, before page code could
// replace them, so the layer's own work does not depend on the page.
const char kHelpersSource[] = R"JS((function() {
  var dp = Object.defineProperty, apply = Reflect.apply, is = Object.is;
  var toStr = Object.prototype.toString, DateC = Date;
  var getTime = Date.prototype.getTime, ErrorC = Error, WM = WeakMap;
  var wmGet = WeakMap.prototype.get, wmSet = WeakMap.prototype.set;
  var clone = typeof structuredClone === 'function' ? structuredClone : null;
  var ProxyC = Proxy, reflGet = Reflect.get, reflSet = Reflect.set;
  var data = new WM();
  return {
    wrap: function(n, name) {
      var f = function() { return n(this, arguments); };
      dp(f, 'name', {value: name, configurable: true});
      return f;
    },
    call: function(f, t, a) { return apply(f, t, a); },
    is: function(a, b) { return is(a, b); },
    isDate: function(v) { return apply(toStr, v, []) === '[object Date]'; },
    date: function(ms) { return new DateC(ms); },
    time: function(d) { return apply(getTime, d, []); },
    getData: function(o) { return apply(wmGet, data, [o]); },
    setData: function(o, d) { apply(wmSet, data, [o, d]); },
    accessor: function(o, k, g, s, e, c) {
      dp(o, k, {get: g, set: s, enumerable: e, configurable: c});
      return true;
    },
    neuter: function(b) {
      if (!clone) return false;
      clone(b, {transfer: [b]});
      return true;
    },
    stack: function() { return String(new ErrorC().stack || ''); },
    // An object whose string-keyed reads and writes ask |g| and |s| first;
    // they answer [handled, value] and handled respectively.
    intercept: function(target, g, s) {
      return new ProxyC(target, {
        get: function(t, k, r) {
          if (typeof k === 'string') {
            var res = apply(g, r, [k]);
            if (res && res[0]) return res[1];
          }
          return apply(reflGet, null, [t, k, r]);
        },
        set: function(t, k, v, r) {
          if (typeof k === 'string' && apply(s, r, [k, v])) return true;
          return apply(reflSet, null, [t, k, v, r]);
        }
      });
    }
  };
})())JS";

// Contexts may be let go on other threads (see UnrefOnRendererThread).
std::mutex g_registry_mutex;

// Maps each JSCContext to its wrapper without holding a reference. The constructor adds the entry,
// the destructor removes it, and every access takes g_registry_mutex.
std::map<JSCContext*, V8ContextImpl*>& Registry() {
  static std::map<JSCContext*, V8ContextImpl*> registry;
  return registry;
}

// Contexts made current, innermost at the back. CurrentContextImpl reads the back and
// EnteredContextImpl the front; the strong references keep each context alive while it is pushed.
std::vector<CefRefPtr<V8ContextImpl>>& ContextStack() {
  static std::vector<CefRefPtr<V8ContextImpl>> stack;
  return stack;
}

// Depth of native calls from JavaScript that are running now.
int g_native_depth = 0;

// JavaScriptCore objects must be let go on the renderer thread; references
// dropped elsewhere (values kept by transport threads) travel there first.
void UnrefOnRendererThread(gpointer object) {
  // Null is allowed because helpers_ and data_class_ stay null until they are set up.
  if (!object)
    return;
  // When posting to the renderer thread fails, the reference is dropped right here instead.
  if (!CefCurrentlyOn(TID_RENDERER) &&
      cefengine::PostFunction(TID_RENDERER, [object] { g_object_unref(object); }))
    return;
  g_object_unref(object);
}

std::string ToUtf8(const CefString& s) { return s.ToString(); }

std::string JscToUtf8(JSCValue* value) {
  // Reads the bytes together with their length, so a string holding NUL characters comes through
  // whole instead of stopping at the first one.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes)
    return std::string();
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

JSCValue* NewJscString(JSCContext* ctx, const std::string& s) {
  // Built from data and size for the same reason as JscToUtf8: embedded NULs survive the trip into
  // JavaScript.
  GBytes* bytes = g_bytes_new(s.data(), s.size());
  JSCValue* value = jsc_value_new_string_from_bytes(ctx, bytes);
  g_bytes_unref(bytes);
  return value;
}

bool IsIntegral(double d) {
  // Accepts finite whole numbers other than -0. For example, 3.0 passes, while 3.5, Infinity and
  // -0.0 do not, so IsInt and IsUInt report false for -0.
  return std::isfinite(d) && std::trunc(d) == d && !(d == 0 && std::signbit(d));
}

// JavaScript's ToInt32.
int32_t ToInt32(double d) {
  if (!std::isfinite(d))
    return 0;
  // Wraps modulo 2^32, then reads the bits as signed. For example, 4294967297.9 truncates to
  // 4294967297 and gives 1. For -1, fmod gives -1; adding 2^32 gives 4294967295, which reads back
  // as -1.
  double t = std::fmod(std::trunc(d), 4294967296.0);
  if (t < 0)
    t += 4294967296.0;
  uint32_t u = static_cast<uint32_t>(t);
  return static_cast<int32_t>(u);
}

// Calls |fn| with |args| (borrowed). Returns a new reference to the result or
// null when it threw; the exception is handed out in |exception| (new
// reference) when asked for, and cleared from the context.
JSCValue* CallJsc(JSCContext* ctx, JSCValue* fn, const std::vector<JSCValue*>& args,
                  JSCException** exception) {
  // The exception pointer may be null when the caller does not want it; the pending exception is
  // cleared either way.
  if (exception)
    *exception = nullptr;
  // Cleared before the call so an exception left over from earlier work is not blamed on this one.
  jsc_context_clear_exception(ctx);
  JSCValue* result = jsc_value_function_callv(
      fn, static_cast<guint>(args.size()),
      args.empty() ? nullptr : const_cast<JSCValue**>(args.data()));
  JSCException* pending = jsc_context_get_exception(ctx);
  if (pending) {
    if (exception)
      *exception = JSC_EXCEPTION(g_object_ref(pending));
    jsc_context_clear_exception(ctx);
    // Any value returned alongside an exception is dropped, so callers see exactly one of result
    // or exception.
    if (result)
      g_object_unref(result);
    return nullptr;
  }
  return result;
}

// Per-function state owned by JavaScriptCore: MakeRawNativeFunction hands it over with
// DestroyNativeFunctionData as the destroy callback.
struct NativeFunctionData {
  CefRefPtr<CefV8Handler> handler;
  std::string name;
};

void DestroyNativeFunctionData(gpointer data) {
  delete static_cast<NativeFunctionData*>(data);
}

// Entry of every native function: called from JavaScript as
// f(thisValue, argumentsObject).
JSCValue* NativeTrampoline(JSCValue* self, JSCValue* args, gpointer user_data) {
  auto* data = static_cast<NativeFunctionData*>(user_data);
  // The context comes from the arguments object. FindOrWrap lets a function run even in a context
  // that has no live wrapper.
  JSCContext* jctx = jsc_value_get_context(args);
  CefRefPtr<V8ContextImpl> context = V8ContextImpl::FindOrWrap(jctx);

  CefV8ValueList arguments;
  // The wrap helper forwards the arguments object here, so its length and indexed elements are the
  // caller's arguments.
  if (jsc_value_is_object(args)) {
    JSCValue* length = jsc_value_object_get_property(args, "length");
    int count = length ? jsc_value_to_int32(length) : 0;
    if (length)
      g_object_unref(length);
    for (int i = 0; i < count; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(args, i);
      arguments.push_back(V8ValueImpl::FromJSC(item).get());
      if (item)
        g_object_unref(item);
    }
  }
  CefRefPtr<CefV8Value> object = V8ValueImpl::FromJSC(self).get();

  CefRefPtr<CefV8Value> retval;
  CefString exception;
  bool handled = false;
  // The depth tells ExecuteFunction that JavaScript is below on the stack, the only time a
  // rethrown exception has somewhere to go.
  ++g_native_depth;
  {
    // The function's own context is current while the handler runs, so factories such as
    // CreateObject called inside the handler build values there.
    ScopedCurrentContext scope(context);
    handled = data->handler && data->handler->Execute(data->name, object,
                                                      arguments, retval,
                                                      exception);
  }
  --g_native_depth;

  // The handler's text becomes a thrown error. The pending exception and the rethrow flag are
  // cleared first, so this is the only thing thrown.
  if (handled && !exception.empty()) {
    jsc_context_clear_exception(jctx);
    context->take_rethrow_pending();
    jsc_context_throw(jctx, ToUtf8(exception).c_str());
    return jsc_value_new_undefined(jctx);
  }
  // Only an exception rethrown on purpose travels on to the caller.
  if (!context->take_rethrow_pending())
    jsc_context_clear_exception(jctx);
  // The return value is cast to V8ValueImpl, so handlers must return values made by this layer. A
  // null return value or an unhandled call gives undefined.
  if (handled && retval)
    return static_cast<V8ValueImpl*>(retval.get())->ToJSC(jctx);
  return jsc_value_new_undefined(jctx);
}

double DataPointerMethod(gpointer instance, gpointer) {
  // The hidden class's ptr method returns the native data pointer as a number; GetObjectData turns
  // it back into the V8ObjectData pointer.
  return static_cast<double>(reinterpret_cast<uintptr_t>(instance));
}

void DestroyObjectData(gpointer data) {
  // Runs when JavaScriptCore collects a holder instance, releasing every reference its
  // V8ObjectData kept.
  delete static_cast<V8ObjectData*>(data);
}

// Serves a CefV8Interceptor through the traps of a Proxy: "get" answers
// [handled, value], "set" answers whether the write was taken.
class InterceptorHandler : public CefV8Handler {
 public:
  explicit InterceptorHandler(CefRefPtr<CefV8Interceptor> interceptor)
      : interceptor_(interceptor) {}

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    // Without a key the call is not handled; the trampoline then returns undefined, and the proxy
    // trap falls back to the target.
    if (arguments.empty())
      return false;
    std::string key = arguments[0]->GetStringValue().ToString();
    int index = -1;
    // Only canonical array indices go to the indexed overloads. "42" becomes 42, while "042", "-1"
    // and the ten-digit "1234567890" stay named keys; the length cap keeps every accepted value
    // within int.
    if (!key.empty() && key.size() < 10 &&
        key.find_first_not_of("0123456789") == std::string::npos &&
        (key == "0" || key[0] != '0'))
      index = foundation::text::parse_integer<int>(key).value_or(-1);
    if (name == "get") {
      CefRefPtr<CefV8Value> value;
      bool handled = index >= 0
                         ? interceptor_->Get(index, object, value, exception)
                         : interceptor_->Get(key, object, value, exception);
      // An exception string makes the get unhandled, but the string stays in the exception
      // argument. Because this method still returns true, the trampoline throws it.
      handled = handled && exception.empty();
      CefRefPtr<CefV8Value> answer = CefV8Value::CreateArray(2);
      if (!answer)
        return false;
      // Handled also requires a value: an interceptor that returns true with no value lets the
      // trap read the target instead.
      answer->SetValue(0, CefV8Value::CreateBool(handled && value));
      answer->SetValue(1, value ? value : CefV8Value::CreateUndefined());
      retval = answer;
      return true;
    }
    CefRefPtr<CefV8Value> value =
        arguments.size() > 1 ? arguments[1] : CefV8Value::CreateUndefined();
    bool handled = index >= 0
                       ? interceptor_->Set(index, object, value, exception)
                       : interceptor_->Set(key, object, value, exception);
    // False sends the write on to the target through Reflect.set.
    retval = CefV8Value::CreateBool(handled && exception.empty());
    return true;
  }

 private:
  CefRefPtr<CefV8Interceptor> interceptor_;
  IMPLEMENT_REFCOUNTING(InterceptorHandler);
};

// Serves CefV8Accessor properties through native getter and setter functions.
class AccessorHandler : public CefV8Handler {
 public:
  // The key is fixed here. SetValue builds one handler per property and shares it between the
  // property's getter and setter functions.
  AccessorHandler(CefRefPtr<CefV8Accessor> accessor, const CefString& key)
      : accessor_(accessor), key_(key) {}

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    // The name is the native function name given to MakeNativeFunction, either "get" or "set". A
    // false return means no value, so the trampoline answers undefined.
    if (name == "get")
      return accessor_->Get(key_, object, retval, exception);
    CefRefPtr<CefV8Value> value =
        arguments.empty() ? CefV8Value::CreateUndefined() : arguments[0];
    return accessor_->Set(key_, object, value, exception);
  }

 private:
  CefRefPtr<CefV8Accessor> accessor_;
  CefString key_;
  IMPLEMENT_REFCOUNTING(AccessorHandler);
};

}  // namespace

// Owned by JavaScriptCore for an ArrayBuffer that wraps caller memory; used only outside the
// renderer role.
struct ArrayBufferData {
  void* buffer;
  CefRefPtr<CefV8ArrayBufferReleaseCallback> callback;
};

void DestroyArrayBufferData(gpointer user_data) {
  auto* data = static_cast<ArrayBufferData*>(user_data);
  // The caller's buffer is handed back only once JavaScriptCore frees the ArrayBuffer.
  if (data->callback)
    data->callback->ReleaseBuffer(data->buffer);
  delete data;
}

// ---------------------------------------------------------------------------
// V8ContextImpl

V8ContextImpl::V8ContextImpl(JSCContext* ctx)
    : ctx_(JSC_CONTEXT(g_object_ref(ctx))) {
  // A context that Invalidate marked stays invalid for every later wrapper until Revive clears the
  // mark.
  if (g_object_get_data(G_OBJECT(ctx_), kDeadContextKey))
    valid_ = false;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  // A newer wrapper replaces any older entry for the same context.
  Registry()[ctx_] = this;
  registered_ = true;
}

V8ContextImpl::~V8ContextImpl() {
  // Only this wrapper's own entry is erased; if another wrapper has since taken the slot, that
  // entry is left in place.
  if (registered_) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = Registry().find(ctx_);
    if (it != Registry().end() && it->second == this)
      Registry().erase(it);
  }
  // Released through UnrefOnRendererThread because the last reference to a context may be dropped
  // on another thread.
  UnrefOnRendererThread(helpers_);
  UnrefOnRendererThread(data_class_);
  UnrefOnRendererThread(ctx_);
}

CefRefPtr<V8ContextImpl> V8ContextImpl::Create(JSCContext* ctx,
                                               CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefFrame> frame) {
  // Reuses a live wrapper so one JSCContext keeps one set of helpers. The owner is updated on
  // every call, and helpers are installed only once.
  CefRefPtr<V8ContextImpl> context = Find(ctx);
  if (!context) {
    context = new V8ContextImpl(ctx);
  }
  context->SetOwner(browser, frame);
  if (!context->helpers_)
    context->InstallHelpers();
  return context;
}

CefRefPtr<V8ContextImpl> V8ContextImpl::Find(JSCContext* ctx) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = Registry().find(ctx);
  if (it == Registry().end())
    return nullptr;
  // The entry may be mid-destruction (count already zero); do not revive.
  if (!it->second->HasAtLeastOneRef())
    return nullptr;
  return it->second;
}

// Like Create, but without a browser or frame, for contexts first met through a value or a native
// call. A released context gets no helpers, so helper-based calls on it return null.
CefRefPtr<V8ContextImpl> V8ContextImpl::FindOrWrap(JSCContext* ctx) {
  CefRefPtr<V8ContextImpl> context = Find(ctx);
  if (context)
    return context;
  context = new V8ContextImpl(ctx);
  if (context->valid_)
    context->InstallHelpers();
  return context;
}

void V8ContextImpl::SetOwner(CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame) {
  browser_ = browser;
  frame_ = frame;
}

// static
bool V8ContextImpl::IsReleased(JSCContext* ctx) {
  return g_object_get_data(G_OBJECT(ctx), kDeadContextKey) != nullptr;
}

void V8ContextImpl::Invalidate() {
  valid_ = false;
  // Recorded on the JSCContext as well as here, so wrappers created later see it through the
  // constructor's check.
  g_object_set_data(G_OBJECT(ctx_), kDeadContextKey, GINT_TO_POINTER(1));
}

void V8ContextImpl::InstallHelpers() {
  // Helpers are evaluated under kHelpersUrl so their frames can be filtered out of stack traces.
  jsc_context_clear_exception(ctx_);
  JSCValue* helpers = jsc_context_evaluate_with_source_uri(
      ctx_, kHelpersSource, -1, kHelpersUrl, 1);
  JSCException* exception = jsc_context_get_exception(ctx_);
  // On failure helpers_ stays null. CallHelper then returns null, and the features built on it
  // (dates, identity, accessors, object data, stacks) report failure or false.
  if (exception || !helpers || !jsc_value_is_object(helpers)) {
    LOG(ERROR) << "Could not set up a JavaScript context: "
               << (exception ? jsc_exception_get_message(exception) : "no result");
    jsc_context_clear_exception(ctx_);
    if (helpers)
      g_object_unref(helpers);
    return;
  }
  helpers_ = helpers;
}

JSCClass* V8ContextImpl::DataClass() {
  // Registered lazily, once per context; the extra reference is released in the destructor.
  if (!data_class_) {
    JSCClass* klass = jsc_context_register_class(ctx_, "QxCefObjectData",
                                                 nullptr, nullptr,
                                                 DestroyObjectData);
    jsc_class_add_method(klass, "ptr", G_CALLBACK(DataPointerMethod), nullptr,
                         nullptr, G_TYPE_DOUBLE, 0);
    data_class_ = JSC_CLASS(g_object_ref(klass));
  }
  return data_class_;
}

JSCValue* V8ContextImpl::CallHelper(const char* name,
                                    std::vector<JSCValue*> args) {
  // Returns a new reference, or null when helpers are missing or the helper threw.
  return CallMethod(helpers_, name, std::move(args));
}

void V8ContextImpl::Revive() {
  valid_ = true;
  g_object_set_data(G_OBJECT(ctx_), kDeadContextKey, nullptr);
}

JSCValue* V8ContextImpl::CallMethod(JSCValue* object, const char* name,
                                    std::vector<JSCValue*> args) {
  if (!object)
    return nullptr;
  // Returns null when the object is null, the property is missing or not a function, or the call
  // throws. A thrown exception is only logged and never reaches the caller.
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
  if (exception) {
    VLOG(1) << "Layer helper " << name
            << " failed: " << jsc_exception_get_message(exception);
    g_object_unref(exception);
  }
  return result;
}

JSCValue* V8ContextImpl::Evaluate(const std::string& code,
                                  const std::string& url, int start_line,
                                  CefRefPtr<CefV8Exception>* exception) {
  // Lines count from 1, so a start line of 0 or below is taken as 1.
  if (start_line < 1)
    start_line = 1;
  jsc_context_clear_exception(ctx_);
  JSCValue* result = jsc_context_evaluate_with_source_uri(
      ctx_, code.data(), static_cast<gssize>(code.size()),
      url.empty() ? nullptr : url.c_str(), static_cast<unsigned>(start_line));
  JSCException* pending = jsc_context_get_exception(ctx_);
  if (pending) {
    // The code and start line go along so FromJSC can quote the failing source line.
    if (exception)
      *exception = V8ExceptionImpl::FromJSC(pending, &code, start_line).get();
    jsc_context_clear_exception(ctx_);
    if (result)
      g_object_unref(result);
    return nullptr;
  }
  return result;
}

CefRefPtr<CefTaskRunner> V8ContextImpl::GetTaskRunner() {
  return CefTaskRunner::GetForThread(TID_RENDERER);
}

bool V8ContextImpl::IsValid() { return valid_; }

CefRefPtr<CefBrowser> V8ContextImpl::GetBrowser() { return browser_; }

CefRefPtr<CefFrame> V8ContextImpl::GetFrame() { return frame_; }

CefRefPtr<CefV8Value> V8ContextImpl::GetGlobal() {
  // Null for an invalid context; otherwise the global object is wrapped and the local reference
  // dropped.
  if (!valid_)
    return nullptr;
  JSCValue* global = jsc_context_get_global_object(ctx_);
  CefRefPtr<CefV8Value> value = V8ValueImpl::FromJSC(global).get();
  g_object_unref(global);
  return value;
}

bool V8ContextImpl::Enter() {
  // An invalid context cannot be entered; pushing makes this context current until the matching
  // Exit.
  if (!valid_)
    return false;
  ContextStack().push_back(this);
  return true;
}

bool V8ContextImpl::Exit() {
  auto& stack = ContextStack();
  // Exits must mirror Enters: only the context on top may leave.
  if (stack.empty() || stack.back().get() != this) {
    LOG(ERROR) << "CefV8Context::Exit without a matching Enter";
    return false;
  }
  stack.pop_back();
  return true;
}

bool V8ContextImpl::IsSame(CefRefPtr<CefV8Context> that) {
  if (!that)
    return false;
  // Wrappers are equal when they share a JSCContext; the argument must be a V8ContextImpl.
  return static_cast<V8ContextImpl*>(that.get())->ctx_ == ctx_;
}

bool V8ContextImpl::Eval(const CefString& code, const CefString& script_url,
                         int start_line, CefRefPtr<CefV8Value>& retval,
                         CefRefPtr<CefV8Exception>& exception) {
  retval = nullptr;
  exception = nullptr;
  if (!valid_) {
    // Callers build texts from the exception; give them one.
    exception = new V8ExceptionImpl(
        "Uncaught Error: the JavaScript context is no longer valid", "",
        ToUtf8(script_url), 0, 0);
    return false;
  }
  // Current during the evaluation, so native functions called from the code resolve this context.
  ScopedCurrentContext scope(this);
  JSCValue* result =
      Evaluate(ToUtf8(code), ToUtf8(script_url), start_line, &exception);
  if (!result)
    return false;
  retval = V8ValueImpl::FromJSC(result).get();
  g_object_unref(result);
  return true;
}

CefRefPtr<V8ContextImpl> EnteredContextImpl() {
  auto& stack = ContextStack();
  if (stack.empty())
    return nullptr;
  // The bottom of the stack is the outermost context made current.
  return stack.front();
}

CefRefPtr<V8ContextImpl> CurrentContextImpl() {
  auto& stack = ContextStack();
  if (stack.empty())
    return nullptr;
  return stack.back();
}

ScopedCurrentContext::ScopedCurrentContext(CefRefPtr<V8ContextImpl> context)
    : pushed_(context != nullptr) {
  if (pushed_)
    ContextStack().push_back(context);
}

ScopedCurrentContext::~ScopedCurrentContext() {
  // Pops the top entry, whatever it is, so scopes and Enter/Exit pairs must nest.
  if (pushed_ && !ContextStack().empty())
    ContextStack().pop_back();
}

// ---------------------------------------------------------------------------
// V8ExceptionImpl

V8ExceptionImpl::V8ExceptionImpl(const std::string& message,
                                 const std::string& source_line,
                                 const std::string& resource, int line,
                                 int column)
    : message_(message),
      source_line_(source_line),
      resource_(resource),
      line_(line),
      column_(column) {}

// static
CefRefPtr<V8ExceptionImpl> V8ExceptionImpl::FromJSC(JSCException* exception,
                                                    const std::string* code,
                                                    int start_line) {
  // Position data comes straight from JavaScriptCore; a missing URI becomes an empty resource
  // name.
  const char* uri = jsc_exception_get_source_uri(exception);
  int line = static_cast<int>(jsc_exception_get_line_number(exception));
  int column = static_cast<int>(jsc_exception_get_column_number(exception));
  // "Name: message" for errors, the value's text for anything else thrown.
  char* what = jsc_exception_to_string(exception);
  std::string text = std::string("Uncaught ") + (what ? what : "");
  g_free(what);

  std::string source_line;
  // Without code, as for exceptions from property access and calls, source_line stays empty.
  if (code && line >= start_line) {
    std::istringstream lines(*code);
    std::string current;
    for (int i = start_line; i <= line && std::getline(lines, current); ++i) {
      if (i == line)
        source_line = current;
    }
  }
  // JavaScriptCore counts columns from 1, V8's start column from 0.
  return new V8ExceptionImpl(text, source_line, uri ? uri : "", line,
                             column > 0 ? column - 1 : 0);
}

// ---------------------------------------------------------------------------
// V8ValueImpl

V8ValueImpl::~V8ValueImpl() {
  // object_ is null for primitives, which UnrefOnRendererThread accepts.
  UnrefOnRendererThread(object_);
}

// static
CefRefPtr<V8ValueImpl> V8ValueImpl::Primitive(Type type, bool b, double d,
                                              std::string s) {
  // Fields that do not belong to the type are still stored, but the getters never read them
  // because they check type_ first.
  CefRefPtr<V8ValueImpl> v = new V8ValueImpl();
  v->type_ = type;
  v->bool_ = b;
  v->number_ = d;
  v->string_ = std::move(s);
  return v;
}

// static
CefRefPtr<V8ValueImpl> V8ValueImpl::FromJSC(JSCValue* value) {
  CefRefPtr<V8ValueImpl> v = new V8ValueImpl();
  // Primitives are copied out, so they stay readable after their context is gone; a null JSCValue
  // reads as undefined.
  if (!value || jsc_value_is_undefined(value)) {
    v->type_ = Type::kUndefined;
  } else if (jsc_value_is_null(value)) {
    v->type_ = Type::kNull;
  } else if (jsc_value_is_boolean(value)) {
    v->type_ = Type::kBool;
    v->bool_ = jsc_value_to_boolean(value);
  } else if (jsc_value_is_number(value)) {
    v->type_ = Type::kNumber;
    v->number_ = jsc_value_to_double(value);
  } else if (jsc_value_is_string(value)) {
    v->type_ = Type::kString;
    v->string_ = JscToUtf8(value);
  } else {
    // Anything that is not one of the checked primitives keeps a JSCValue reference; kOther marks
    // those that are not objects either.
    v->type_ = jsc_value_is_object(value) ? Type::kObject : Type::kOther;
    v->object_ = JSC_VALUE(g_object_ref(value));
  }
  return v;
}

JSCValue* V8ValueImpl::ToJSC(JSCContext* ctx) {
  // Always returns a new reference. Primitives are rebuilt in the given context, while objects
  // come back as the stored JSCValue from their own context, ignoring the argument.
  switch (type_) {
    case Type::kUndefined:
      return jsc_value_new_undefined(ctx);
    case Type::kNull:
      return jsc_value_new_null(ctx);
    case Type::kBool:
      return jsc_value_new_boolean(ctx, bool_);
    case Type::kNumber:
      return jsc_value_new_number(ctx, number_);
    case Type::kString:
      return NewJscString(ctx, string_);
    case Type::kObject:
    case Type::kOther:
      return JSC_VALUE(g_object_ref(object_));
  }
  return jsc_value_new_undefined(ctx);
}

CefRefPtr<V8ContextImpl> V8ValueImpl::OwnerContext() {
  // Primitives have no owner; for objects the wrapper is found or made from the value's own
  // JSCContext.
  if (!object_)
    return nullptr;
  return V8ContextImpl::FindOrWrap(jsc_value_get_context(object_));
}

bool V8ValueImpl::TakeException(JSCContext* ctx) {
  // Callers clear the context's exception before the operation, so whatever is pending here came
  // from it.
  JSCException* pending = jsc_context_get_exception(ctx);
  if (!pending)
    return false;
  exception_ = V8ExceptionImpl::FromJSC(pending, nullptr, 1);
  jsc_context_clear_exception(ctx);
  return true;
}

bool V8ValueImpl::IsValid() {
  // Primitives are always valid; an object is valid only while its owning context is.
  if (!object_)
    return true;
  CefRefPtr<V8ContextImpl> owner = OwnerContext();
  return owner && owner->IsValid();
}

bool V8ValueImpl::IsInt() {
  // Exact int32 values only: 2147483647 qualifies, while 2147483648 and 1.5 do not.
  return type_ == Type::kNumber && IsIntegral(number_) &&
         number_ >= std::numeric_limits<int32_t>::min() &&
         number_ <= std::numeric_limits<int32_t>::max();
}

bool V8ValueImpl::IsUInt() {
  return type_ == Type::kNumber && IsIntegral(number_) && number_ >= 0 &&
         number_ <= std::numeric_limits<uint32_t>::max();
}

bool V8ValueImpl::IsDate() {
  // Also false when helpers are missing, since the check runs through the isDate helper.
  if (type_ != Type::kObject)
    return false;
  CefRefPtr<V8ContextImpl> owner = OwnerContext();
  JSCValue* r = owner ? owner->CallHelper("isDate", {object_}) : nullptr;
  bool is_date = r && jsc_value_to_boolean(r);
  if (r)
    g_object_unref(r);
  return is_date;
}

bool V8ValueImpl::IsArray() {
  return type_ == Type::kObject && jsc_value_is_array(object_);
}

bool V8ValueImpl::IsArrayBuffer() {
  return type_ == Type::kObject && jsc_value_is_array_buffer(object_);
}

bool V8ValueImpl::IsFunction() {
  return type_ == Type::kObject && jsc_value_is_function(object_);
}

bool V8ValueImpl::IsSame(CefRefPtr<CefV8Value> that) {
  if (!that)
    return false;
  auto* other = static_cast<V8ValueImpl*>(that.get());
  if (other == this)
    return true;
  if (other->type_ != type_)
    return false;
  switch (type_) {
    case Type::kUndefined:
    case Type::kNull:
      return true;
    case Type::kBool:
      return bool_ == other->bool_;
    case Type::kNumber:
      // NaN counts as the same as NaN, and because == is used, 0 and -0 count as the same too.
      return number_ == other->number_ ||
             (std::isnan(number_) && std::isnan(other->number_));
    case Type::kString:
      return string_ == other->string_;
    case Type::kObject:
    case Type::kOther: {
      // Two JSCValue wrappers may stand for one JavaScript object, so unequal pointers are settled
      // by the is helper.
      if (object_ == other->object_)
        return true;
      CefRefPtr<V8ContextImpl> owner = OwnerContext();
      JSCValue* r =
          owner ? owner->CallHelper("is", {object_, other->object_}) : nullptr;
      bool same = r && jsc_value_to_boolean(r);
      if (r)
        g_object_unref(r);
      return same;
    }
  }
  return false;
}

bool V8ValueImpl::GetBoolValue() { return type_ == Type::kBool && bool_; }

int32_t V8ValueImpl::GetIntValue() {
  // Non-integers truncate and large values wrap: 3.9 gives 3 and 4294967295 gives -1. Non-numbers
  // give 0.
  return type_ == Type::kNumber ? ToInt32(number_) : 0;
}

uint32_t V8ValueImpl::GetUIntValue() {
  // Same conversion read as unsigned: -1 gives 4294967295.
  return type_ == Type::kNumber ? static_cast<uint32_t>(ToInt32(number_)) : 0;
}

double V8ValueImpl::GetDoubleValue() {
  return type_ == Type::kNumber ? number_ : 0;
}

cef_time_t V8ValueImpl::GetDateValue() {
  cef_time_t time = {};
  // IsDate returns true only when an owner exists, so the dereference below needs no null check.
  if (!IsDate())
    return time;
  CefRefPtr<V8ContextImpl> owner = OwnerContext();
  JSCValue* r = owner->CallHelper("time", {object_});
  if (r) {
    double ms = jsc_value_to_double(r);
    // An invalid Date yields NaN and leaves the zeroed time. Otherwise milliseconds are turned
    // into seconds, so 1500 becomes 1.5.
    if (std::isfinite(ms))
      cef_time_from_doublet(ms / 1000.0, &time);
    g_object_unref(r);
  }
  return time;
}

CefString V8ValueImpl::GetStringValue() {
  if (type_ != Type::kString)
    return CefString();
  return CefString(string_);
}

bool V8ValueImpl::ClearException() {
  exception_ = nullptr;
  return true;
}

bool V8ValueImpl::SetRethrowExceptions(bool rethrow) {
  // ExecuteFunction reads this when a call throws.
  rethrow_ = rethrow;
  return true;
}

bool V8ValueImpl::HasValue(const CefString& key) {
  if (type_ != Type::kObject || !IsValid())
    return false;
  return jsc_value_object_has_property(object_, ToUtf8(key).c_str());
}

bool V8ValueImpl::HasValue(int index) {
  if (index < 0)
    return false;
  // Indices are looked up as their decimal string key, so HasValue(3) and HasValue("3") agree.
  return HasValue(CefString(std::to_string(index)));
}

bool V8ValueImpl::DeleteValue(const CefString& key) {
  if (type_ != Type::kObject || !IsValid())
    return false;
  JSCContext* ctx = jsc_value_get_context(object_);
  jsc_context_clear_exception(ctx);
  bool deleted = jsc_value_object_delete_property(object_, ToUtf8(key).c_str());
  // An exception thrown during the delete is stored on this value and reported as false.
  if (TakeException(ctx))
    return false;
  return deleted;
}

bool V8ValueImpl::DeleteValue(int index) {
  if (index < 0)
    return false;
  return DeleteValue(CefString(std::to_string(index)));
}

CefRefPtr<CefV8Value> V8ValueImpl::GetValue(const CefString& key) {
  if (type_ != Type::kObject || !IsValid())
    return nullptr;
  JSCContext* ctx = jsc_value_get_context(object_);
  jsc_context_clear_exception(ctx);
  JSCValue* r = jsc_value_object_get_property(object_, ToUtf8(key).c_str());
  // A throwing get gives null with the exception kept on this value. A property that yields no
  // value reads as undefined instead.
  if (TakeException(ctx)) {
    if (r)
      g_object_unref(r);
    return nullptr;
  }
  CefRefPtr<CefV8Value> value = FromJSC(r).get();
  if (r)
    g_object_unref(r);
  return value;
}

CefRefPtr<CefV8Value> V8ValueImpl::GetValue(int index) {
  // Negative indices are refused before they reach JavaScriptCore's unsigned index.
  if (type_ != Type::kObject || !IsValid() || index < 0)
    return nullptr;
  JSCContext* ctx = jsc_value_get_context(object_);
  jsc_context_clear_exception(ctx);
  JSCValue* r = jsc_value_object_get_property_at_index(object_, index);
  if (TakeException(ctx)) {
    if (r)
      g_object_unref(r);
    return nullptr;
  }
  CefRefPtr<CefV8Value> value = FromJSC(r).get();
  if (r)
    g_object_unref(r);
  return value;
}

bool V8ValueImpl::SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                           PropertyAttribute attribute) {
  if (type_ != Type::kObject || !IsValid() || !value)
    return false;
  JSCContext* ctx = jsc_value_get_context(object_);
  // The value is cast to V8ValueImpl and converted for this object's context; only primitives are
  // actually rebuilt.
  JSCValue* v = static_cast<V8ValueImpl*>(value.get())->ToJSC(ctx);
  std::string name = ToUtf8(key);
  jsc_context_clear_exception(ctx);
  // With no attributes this is an ordinary assignment. Otherwise the property is defined with each
  // V8 attribute clearing one flag, so READONLY|DONTENUM leaves only CONFIGURABLE.
  if (attribute == V8_PROPERTY_ATTRIBUTE_NONE) {
    jsc_value_object_set_property(object_, name.c_str(), v);
  } else {
    int flags = 0;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_READONLY))
      flags |= JSC_VALUE_PROPERTY_WRITABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM))
      flags |= JSC_VALUE_PROPERTY_ENUMERABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE))
      flags |= JSC_VALUE_PROPERTY_CONFIGURABLE;
    jsc_value_object_define_property_data(
        object_, name.c_str(), static_cast<JSCValuePropertyFlags>(flags), v);
  }
  g_object_unref(v);
  // An exception thrown by the write is kept on this value and reported as false.
  return !TakeException(ctx);
}

bool V8ValueImpl::SetValue(int index, CefRefPtr<CefV8Value> value) {
  if (type_ != Type::kObject || !IsValid() || !value || index < 0)
    return false;
  JSCContext* ctx = jsc_value_get_context(object_);
  JSCValue* v = static_cast<V8ValueImpl*>(value.get())->ToJSC(ctx);
  jsc_context_clear_exception(ctx);
  jsc_value_object_set_property_at_index(object_, index, v);
  g_object_unref(v);
  return !TakeException(ctx);
}

bool V8ValueImpl::SetValue(const CefString& key, AccessControl settings,
                           PropertyAttribute attribute) {
  if (type_ != Type::kObject || !IsValid())
    return false;
  V8ObjectData* data = GetObjectData(false);
  // Works only on objects that CreateObject gave an accessor.
  if (!data || !data->accessor)
    return false;
  CefRefPtr<V8ContextImpl> owner = OwnerContext();
  CefRefPtr<CefV8Handler> handler = new AccessorHandler(data->accessor, key);
  JSCValue* getter = MakeNativeFunction(owner.get(), "get", handler);
  JSCValue* setter = nullptr;
  JSCContext* ctx = owner->jsc();
  // A read-only property gets undefined as its setter, so only a getter is defined.
  if (!(attribute & V8_PROPERTY_ATTRIBUTE_READONLY))
    setter = MakeNativeFunction(owner.get(), "set", handler);
  else
    setter = jsc_value_new_undefined(ctx);
  if (!getter || !setter) {
    if (getter)
      g_object_unref(getter);
    if (setter)
      g_object_unref(setter);
    return false;
  }
  JSCValue* name = NewJscString(ctx, ToUtf8(key));
  JSCValue* enumerable = jsc_value_new_boolean(
      ctx, !(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM));
  JSCValue* configurable = jsc_value_new_boolean(
      ctx, !(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE));
  // A null result, whether from missing helpers or a failed definition, reports failure.
  JSCValue* r = owner->CallHelper(
      "accessor", {object_, name, getter, setter, enumerable, configurable});
  // All five local values are released whether or not the helper call succeeded.
  for (JSCValue* v : {getter, setter, name, enumerable, configurable})
    g_object_unref(v);
  bool ok = r != nullptr;
  if (r)
    g_object_unref(r);
  return ok;
}

bool V8ValueImpl::GetKeys(std::vector<CefString>& keys) {
  if (type_ != Type::kObject || !IsValid())
    return false;
  gchar** names = jsc_value_object_enumerate_properties(object_);
  if (names) {
    // Keys are appended to the vector without clearing it first.
    for (gchar** p = names; *p; ++p)
      keys.push_back(CefString(std::string(*p)));
    g_strfreev(names);
  }
  return true;
}

V8ObjectData* V8ValueImpl::GetObjectData(bool create) {
  // The helper's WeakMap holds, per object, an instance of the hidden data class whose native
  // pointer is the V8ObjectData. With create set, a new record is made and attached when none
  // exists.
  if (type_ != Type::kObject)
    return nullptr;
  CefRefPtr<V8ContextImpl> owner = OwnerContext();
  if (!owner || !owner->helpers_)
    return nullptr;
  JSCValue* holder = owner->CallHelper("getData", {object_});
  if (holder && jsc_value_is_object(holder)) {
    // Calls ptr with no arguments; G_TYPE_NONE ends the empty argument list.
    JSCValue* ptr = jsc_value_object_invoke_method(holder, "ptr", G_TYPE_NONE);
    g_object_unref(holder);
    if (!ptr)
      return nullptr;
    // The number from ptr is turned back into the pointer that DataPointerMethod sent out.
    auto* data = reinterpret_cast<V8ObjectData*>(
        static_cast<uintptr_t>(jsc_value_to_double(ptr)));
    g_object_unref(ptr);
    return data;
  }
  if (holder)
    g_object_unref(holder);
  if (!create)
    return nullptr;
  // From here on the holder instance owns this record, and DestroyObjectData frees it when the
  // holder is collected.
  auto* data = new V8ObjectData();
  holder = jsc_value_new_object(owner->jsc(), data, owner->DataClass());
  JSCValue* r = owner->CallHelper("setData", {object_, holder});
  g_object_unref(holder);
  if (r)
    g_object_unref(r);
  return data;
}

bool V8ValueImpl::SetUserData(CefRefPtr<CefBaseRefCounted> user_data) {
  if (type_ != Type::kObject || !IsValid())
    return false;
  V8ObjectData* data = GetObjectData(true);
  if (!data)
    return false;
  data->user_data = user_data;
  return true;
}

CefRefPtr<CefBaseRefCounted> V8ValueImpl::GetUserData() {
  V8ObjectData* data = GetObjectData(false);
  return data ? data->user_data : nullptr;
}

int V8ValueImpl::GetArrayLength() {
  // Zero for non-arrays and for arrays whose context is gone.
  if (!IsArray() || !IsValid())
    return 0;
  JSCValue* length = jsc_value_object_get_property(object_, "length");
  // The length is read from JavaScript, so it reflects any changes the page made.
  int n = length ? jsc_value_to_int32(length) : 0;
  if (length)
    g_object_unref(length);
  return n;
}

CefRefPtr<CefV8ArrayBufferReleaseCallback>
V8ValueImpl::GetArrayBufferReleaseCallback() {
  if (!IsArrayBuffer())
    return nullptr;
  V8ObjectData* data = GetObjectData(false);
  return data ? data->release_callback : nullptr;
}

bool V8ValueImpl::NeuterArrayBuffer() {
  if (!IsArrayBuffer() || !IsValid())
    return false;
  CefRefPtr<V8ContextImpl> owner = OwnerContext();
  // IsValid returning true guarantees an owner; the helper reports false when structuredClone is
  // unavailable.
  JSCValue* r = owner->CallHelper("neuter", {object_});
  bool ok = r && jsc_value_to_boolean(r);
  if (r)
    g_object_unref(r);
  return ok;
}

CefString V8ValueImpl::GetFunctionName() {
  if (!IsFunction())
    return CefString();
  JSCValue* name = jsc_value_object_get_property(object_, "name");
  // Native functions report the name given to CreateFunction, which the wrap helper sets on the
  // wrapper.
  std::string s = name && jsc_value_is_string(name) ? JscToUtf8(name) : "";
  if (name)
    g_object_unref(name);
  return CefString(s);
}

CefRefPtr<CefV8Handler> V8ValueImpl::GetFunctionHandler() {
  if (!IsFunction())
    return nullptr;
  V8ObjectData* data = GetObjectData(false);
  return data ? data->handler : nullptr;
}

CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunction(
    CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) {
  // Cleared first so a failure from an earlier call never shows after a success.
  exception_ = nullptr;
  if (!IsFunction() || !IsValid())
    return nullptr;
  CefRefPtr<V8ContextImpl> owner = OwnerContext();
  JSCContext* ctx = owner->jsc();

  // A GLib array that unrefs its entries, so each JSCValue from ToJSC is released along with it
  // once the JavaScript array is built.
  GPtrArray* list = g_ptr_array_new_with_free_func(g_object_unref);
  for (const auto& arg : arguments) {
    // Null arguments are passed as undefined; every argument is converted for the function's
    // context.
    CefRefPtr<CefV8Value> a = arg ? arg : CefV8Value::CreateUndefined();
    g_ptr_array_add(list, static_cast<V8ValueImpl*>(a.get())->ToJSC(ctx));
  }
  JSCValue* array = jsc_value_new_array_from_garray(ctx, list);
  g_ptr_array_unref(list);
  // Without a receiver object, this is undefined.
  JSCValue* self = object ? static_cast<V8ValueImpl*>(object.get())->ToJSC(ctx)
                          : jsc_value_new_undefined(ctx);

  JSCException* exception = nullptr;
  JSCValue* result = nullptr;
  // The call helper uses Reflect.apply, which carries the receiver through.
  JSCValue* call = owner->helpers_
                       ? jsc_value_object_get_property(owner->helpers_, "call")
                       : nullptr;
  if (call) {
    result = CallJsc(ctx, call, {object_, self, array}, &exception);
    g_object_unref(call);
  } else {
    // A context without the layer's helpers: `this` cannot be passed.
    std::vector<JSCValue*> direct;
    // The arguments are read back out of the array built above, one new reference each.
    for (size_t i = 0; i < arguments.size(); ++i)
      direct.push_back(jsc_value_object_get_property_at_index(array, i));
    result = CallJsc(ctx, object_, direct, &exception);
    for (JSCValue* v : direct)
      g_object_unref(v);
  }
  g_object_unref(self);
  g_object_unref(array);

  if (exception) {
    exception_ = V8ExceptionImpl::FromJSC(exception, nullptr, 1);
    // Rethrowing only makes sense while JavaScript called us and can catch it.
    if (rethrow_ && g_native_depth > 0) {
      jsc_context_throw_exception(ctx, exception);
      // The flag makes NativeTrampoline leave this exception pending instead of clearing it.
      owner->set_rethrow_pending();
    }
    g_object_unref(exception);
    return nullptr;
  }
  CefRefPtr<CefV8Value> value = FromJSC(result).get();
  if (result)
    g_object_unref(result);
  return value;
}

CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunctionWithContext(
    CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> object,
    const CefV8ValueList& arguments) {
  if (!context || !context->IsValid())
    return nullptr;
  // Makes the given context current for the call; the function itself still runs in the context it
  // belongs to.
  ScopedCurrentContext scope(static_cast<V8ContextImpl*>(context.get()));
  return ExecuteFunction(object, arguments);
}

// ---------------------------------------------------------------------------
// Stack traces

namespace {

class V8StackFrameImpl : public CefV8StackFrame {
 public:
  V8StackFrameImpl(std::string function, std::string script, int line,
                   int column)
      : function_(std::move(function)),
        script_(std::move(script)),
        line_(line),
        column_(column) {}
  bool IsValid() override { return true; }
  CefString GetScriptName() override { return script_; }
  CefString GetScriptNameOrSourceURL() override { return script_; }
  CefString GetFunctionName() override { return function_; }
  int GetLineNumber() override { return line_; }
  int GetColumn() override { return column_; }
  // Recognized only by the function name taken from the text stack.
  bool IsEval() override { return function_ == "eval code"; }
  bool IsConstructor() override { return false; }

 private:
  std::string function_;
  std::string script_;
  int line_;
  int column_;
  IMPLEMENT_REFCOUNTING(V8StackFrameImpl);
};

class V8StackTraceImpl : public CefV8StackTrace {
 public:
  explicit V8StackTraceImpl(std::vector<CefRefPtr<CefV8StackFrame>> frames)
      : frames_(std::move(frames)) {}
  bool IsValid() override { return true; }
  int GetFrameCount() override { return static_cast<int>(frames_.size()); }
  // Indices outside 0 to count minus 1 give null.
  CefRefPtr<CefV8StackFrame> GetFrame(int index) override {
    if (index < 0 || index >= GetFrameCount())
      return nullptr;
    return frames_[static_cast<size_t>(index)];
  }

 private:
  std::vector<CefRefPtr<CefV8StackFrame>> frames_;
  IMPLEMENT_REFCOUNTING(V8StackTraceImpl);
};

// Reads "line:column" off the end of |location|.
void SplitLocation(const std::string& location, std::string* script, int* line,
                   int* column) {
  *script = location;
  *line = 0;
  *column = 0;
  // For a location without two colons, such as "[native code]", the whole text stays the script
  // name, and line and column stay 0.
  size_t c = location.rfind(':');
  if (c == std::string::npos)
    return;
  size_t l = location.rfind(':', c - 1);
  if (l == std::string::npos || c == 0)
    return;
  // Line and column are plain digits.
  const std::string_view text(location);
  const auto line_number =
      foundation::text::parse_integer<unsigned>(text.substr(l + 1, c - l - 1));
  const auto column_number =
      foundation::text::parse_integer<unsigned>(text.substr(c + 1));
  constexpr unsigned kMax = std::numeric_limits<int>::max();
  if (!line_number || !column_number || *line_number > kMax ||
      *column_number > kMax)
    return;
  *script = location.substr(0, l);
  *line = static_cast<int>(*line_number);
  *column = static_cast<int>(*column_number);
}

}  // namespace

CefRefPtr<CefV8StackTrace> StackTraceFromString(const std::string& stack,
                                                int frame_limit) {
  std::vector<CefRefPtr<CefV8StackFrame>> frames;
  std::istringstream lines(stack);
  std::string line;
  while (std::getline(lines, line) &&
         static_cast<int>(frames.size()) < frame_limit) {
    if (line.empty())
      continue;
    std::string function;
    std::string location = line;
    size_t at = line.find('@');
    if (at != std::string::npos) {
      function = line.substr(0, at);
      location = line.substr(at + 1);
    }
    // The layer's own helpers are not part of the page's stack.
    if (location.rfind(kHelpersUrl, 0) == 0)
      continue;
    std::string script;
    int line_number = 0;
    int column = 0;
    SplitLocation(location, &script, &line_number, &column);
    if (script == "[native code]")
      script.clear();
    frames.push_back(
        new V8StackFrameImpl(function, script, line_number, column));
  }
  return new V8StackTraceImpl(std::move(frames));
}

// ---------------------------------------------------------------------------
// Factories

JSCValue* MakeRawNativeFunction(JSCContext* ctx, const std::string& name,
                                CefRefPtr<CefV8Handler> handler) {
  // JavaScriptCore owns the data and frees it through DestroyNativeFunctionData when the function
  // is collected. The function takes the receiver and the arguments object.
  auto* data = new NativeFunctionData{handler, name};
  return jsc_value_new_function(ctx, name.c_str(), G_CALLBACK(NativeTrampoline),
                                data, DestroyNativeFunctionData, JSC_TYPE_VALUE,
                                2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
}

JSCValue* MakeNativeFunction(V8ContextImpl* ctx, const std::string& name,
                             CefRefPtr<CefV8Handler> handler) {
  // The wrap helper turns the raw function into a plain JavaScript function that forwards this and
  // arguments and carries the name. The result is null when helpers are missing.
  JSCValue* raw = MakeRawNativeFunction(ctx->jsc(), name, handler);
  JSCValue* js_name = NewJscString(ctx->jsc(), name);
  JSCValue* fn = ctx->CallHelper("wrap", {raw, js_name});
  g_object_unref(raw);
  g_object_unref(js_name);
  return fn;
}

}  // namespace cef_renderer

using cef_renderer::ArrayBufferData;
using cef_renderer::CurrentContextImpl;
using cef_renderer::DestroyArrayBufferData;
using cef_renderer::MakeNativeFunction;
using cef_renderer::V8ContextImpl;
using cef_renderer::V8ObjectData;
using cef_renderer::V8ValueImpl;

namespace {

CefRefPtr<V8ValueImpl> MakePrimitive(V8ValueImpl::Type type, bool b, double d,
                                     std::string s) {
  CefRefPtr<V8ValueImpl> v = V8ValueImpl::Primitive(type, b, d, std::move(s));
  // Every factory below marks its value with set_user_created.
  v->set_user_created();
  return v;
}

}  // namespace

// static
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  // Borrows the top of the context stack; null when nothing has made a context current.
  return CurrentContextImpl().get();
}

// static
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  return cef_renderer::EnteredContextImpl().get();
}

// static
bool CefV8Context::InContext() { return CurrentContextImpl() != nullptr; }

// static
CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  return MakePrimitive(V8ValueImpl::Type::kUndefined, false, 0, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return MakePrimitive(V8ValueImpl::Type::kNull, false, 0, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  return MakePrimitive(V8ValueImpl::Type::kBool, value, 0, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
  // All numbers share kNumber as a double, so CreateUInt(4294967295) later reports IsUInt but not
  // IsInt.
  return MakePrimitive(V8ValueImpl::Type::kNumber, false, value, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
  return MakePrimitive(V8ValueImpl::Type::kNumber, false, value, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  return MakePrimitive(V8ValueImpl::Type::kNumber, false, value, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  // The text is converted to UTF-8 once and stored; ToJSC rebuilds the JavaScript string from it
  // each time the value is passed in.
  return MakePrimitive(V8ValueImpl::Type::kString, false, 0, value.ToString())
      .get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateDate(const cef_time_t& date) {
  CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
  // Needs a valid current context, as do all the object-making factories below.
  if (!ctx || !ctx->IsValid())
    return nullptr;
  double seconds = 0;
  cef_time_to_doublet(&date, &seconds);
  // cef time is in seconds and Date takes milliseconds, so 1.5 seconds becomes 1500.
  JSCValue* ms = jsc_value_new_number(ctx->jsc(), seconds * 1000.0);
  JSCValue* r = ctx->CallHelper("date", {ms});
  g_object_unref(ms);
  if (!r)
    return nullptr;
  CefRefPtr<V8ValueImpl> value = V8ValueImpl::FromJSC(r);
  g_object_unref(r);
  value->set_user_created();
  return value.get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateObject(
    CefRefPtr<CefV8Accessor> accessor,
    CefRefPtr<CefV8Interceptor> interceptor) {
  CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
  if (!ctx || !ctx->IsValid())
    return nullptr;
  JSCValue* obj = jsc_value_new_object(ctx->jsc(), nullptr, nullptr);
  // With an interceptor the returned value is a Proxy over a fresh object. If the helpers cannot
  // build it, the whole call returns null.
  if (interceptor) {
    CefRefPtr<CefV8Handler> handler =
        new cef_renderer::InterceptorHandler(interceptor);
    JSCValue* get = MakeNativeFunction(ctx.get(), "get", handler);
    JSCValue* set = MakeNativeFunction(ctx.get(), "set", handler);
    // The helper is called only when both trap functions exist.
    JSCValue* proxy =
        get && set ? ctx->CallHelper("intercept", {obj, get, set}) : nullptr;
    for (JSCValue* v : {get, set})
      if (v)
        g_object_unref(v);
    // The local reference to the plain object is dropped; the Proxy keeps it as its target.
    g_object_unref(obj);
    if (!proxy)
      return nullptr;
    obj = proxy;
  }
  CefRefPtr<V8ValueImpl> value = V8ValueImpl::FromJSC(obj);
  g_object_unref(obj);
  value->set_user_created();
  if (accessor) {
    // The accessor is stored for later SetValue calls with AccessControl; no property is defined
    // yet.
    V8ObjectData* data = value->GetObjectData(true);
    if (data)
      data->accessor = accessor;
  }
  return value.get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
  if (!ctx || !ctx->IsValid())
    return nullptr;
  JSCValue* array = jsc_value_new_array(ctx->jsc(), G_TYPE_NONE);
  // The length is set as a property; zero or a negative length gives an empty array.
  if (length > 0) {
    JSCValue* n = jsc_value_new_number(ctx->jsc(), length);
    jsc_value_object_set_property(array, "length", n);
    g_object_unref(n);
  }
  CefRefPtr<V8ValueImpl> value = V8ValueImpl::FromJSC(array);
  g_object_unref(array);
  value->set_user_created();
  return value.get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateArrayBuffer(
    void* buffer, size_t length,
    CefRefPtr<CefV8ArrayBufferReleaseCallback> release_callback) {
  CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
  if (!ctx || !ctx->IsValid())
    return nullptr;
  JSCValue* array = nullptr;
  if (cefengine::GetProcessRole() == cefengine::ProcessRole::kRenderer) {
    // WebKit's web process forbids ArrayBuffers over memory the engine did
    // not allocate (JSC aborts): the bytes are copied into an engine-owned
    // buffer and the caller's memory is handed back at once.
    JSCValue* typed = jsc_value_new_typed_array(ctx->jsc(), JSC_TYPED_ARRAY_UINT8,
                                                length);
    // The value wraps the new Uint8Array's backing ArrayBuffer; the typed array view itself is
    // dropped.
    array = typed ? jsc_value_typed_array_get_buffer(typed) : nullptr;
    if (typed)
      g_object_unref(typed);
    if (!array)
      return nullptr;
    gsize size = 0;
    void* bytes = jsc_value_array_buffer_get_data(array, &size);
    // Copied only when a buffer is given and the engine buffer holds at least the requested
    // length; otherwise the ArrayBuffer keeps its zeroed bytes.
    if (length > 0 && bytes && size >= length && buffer)
      std::memcpy(bytes, buffer, length);
    if (release_callback)
      release_callback->ReleaseBuffer(buffer);
  } else {
    // Outside the renderer role the caller's memory is used in place and handed back through
    // DestroyArrayBufferData when JavaScriptCore frees the buffer.
    auto* data = new ArrayBufferData{buffer, release_callback};
    array = jsc_value_new_array_buffer(ctx->jsc(), buffer, length,
                                       DestroyArrayBufferData, data);
    if (!array) {
      // JavaScriptCore did not take the record, so it is freed here and the callback is not
      // called.
      delete data;
      return nullptr;
    }
  }
  CefRefPtr<V8ValueImpl> value = V8ValueImpl::FromJSC(array);
  g_object_unref(array);
  value->set_user_created();
  // The callback is also stored in the object data, so GetArrayBufferReleaseCallback returns it on
  // both paths.
  if (release_callback) {
    V8ObjectData* object_data = value->GetObjectData(true);
    if (object_data)
      object_data->release_callback = release_callback;
  }
  return value.get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(
    const CefString& name, CefRefPtr<CefV8Handler> handler) {
  CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
  // A handler is required. The function reaches the handler through the trampoline, and the object
  // data keeps it for GetFunctionHandler.
  if (!ctx || !ctx->IsValid() || !handler)
    return nullptr;
  JSCValue* fn = MakeNativeFunction(ctx.get(), name.ToString(), handler);
  if (!fn)
    return nullptr;
  CefRefPtr<V8ValueImpl> value = V8ValueImpl::FromJSC(fn);
  g_object_unref(fn);
  value->set_user_created();
  V8ObjectData* data = value->GetObjectData(true);
  if (data)
    data->handler = handler;
  return value.get();
}


// static
CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int frame_limit) {
  CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
  if (!ctx || !ctx->IsValid() || frame_limit <= 0)
    return nullptr;
  // The stack helper builds an Error inside the helpers, and StackTraceFromString then filters out
  // the helper's own frame.
  JSCValue* stack = ctx->CallHelper("stack", {});
  if (!stack)
    return nullptr;
  char* text = jsc_value_to_string(stack);
  g_object_unref(stack);
  CefRefPtr<CefV8StackTrace> trace =
      cef_renderer::StackTraceFromString(text ? text : "", frame_limit);
  g_free(text);
  return trace;
}
