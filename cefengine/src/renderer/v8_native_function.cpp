// Native functions: JavaScript calls into a CefV8Handler, including the
// handlers behind accessor properties and interceptor objects.
#include "foundation/text/number.h"
#include "include/wrapper/cef_helpers.h"
#include "src/renderer/v8_impl.h"
#include "src/renderer/v8_util.h"

namespace cef_renderer {

namespace {

// Depth of native calls from JavaScript that are running now.
int g_native_depth = 0;

// The most arguments a native function takes. The arguments object comes
// from the caller, who may give it any length: it is checked before the walk.
constexpr int kMaxNativeArguments = 4096;

// Per-function state handed to JavaScriptCore as user data: the handler to run and the name passed
// to its Execute as the method name.
struct NativeFunctionData {
    CefRefPtr<CefV8Handler> handler;
    std::string name;
};

// Destroy notify given to jsc_value_new_function below; it runs when JavaScriptCore drops the
// function and releases the handler reference together with the struct.
void DestroyNativeFunctionData(gpointer data)
{
    delete static_cast<NativeFunctionData*>(data);
}

// Entry of every native function: called from JavaScript as
// f(thisValue, argumentsObject).
JSCValue* NativeTrampoline(JSCValue* self, JSCValue* args, gpointer user_data)
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto* data = static_cast<NativeFunctionData*>(user_data);
    JSCContext* jctx = jsc_value_get_context(args);
    // This context wrapper is made current for the handler call and carries the rethrow flag read
    // after it.
    CefRefPtr<V8ContextImpl> context = V8ContextImpl::FindOrWrap(jctx);

    CefV8ValueList arguments;
    if (jsc_value_is_object(args)) {
        JSCValue* length = jsc_value_object_get_property(args, "length");
        // A missing length counts as zero, and a negative count makes the loop below do nothing,
        // so such calls reach the handler with no arguments.
        int count = length ? jsc_value_to_int32(length) : 0;
        if (length)
            g_object_unref(length);
        // The check comes before any element is read: a length of 5000 throws at once and the
        // handler never runs.
        if (count > kMaxNativeArguments) {
            jsc_context_throw(
                jctx,
                ("Too many arguments to " + data->name + ": more than " + std::to_string(kMaxNativeArguments)).c_str());
            return jsc_value_new_undefined(jctx);
        }
        for (int i = 0; i < count; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(args, i);
            // FromJSC copies primitives and takes its own reference to objects, so the item can be
            // released right away.
            arguments.push_back(V8ValueImpl::FromJSC(item).get());
            if (item)
                g_object_unref(item);
        }
    }
    CefRefPtr<CefV8Value> object = V8ValueImpl::FromJSC(self).get();

    CefRefPtr<CefV8Value> retval;
    CefString exception;
    bool handled = false;
    // The depth is read by InNativeCall. Nested native calls raise it further, so it only drops
    // back to zero when the outermost call returns.
    ++g_native_depth;
    {
        // The block limits the current-context scope to the Execute call alone.
        ScopedCurrentContext scope(context);
        // A null handler or a false return leaves handled false, and the caller then gets
        // undefined.
        handled = data->handler && data->handler->Execute(data->name, object, arguments, retval, exception);
    }
    --g_native_depth;

    // An exception string from the handler replaces anything pending and drops the rethrow flag,
    // so this message alone reaches the caller.
    if (handled && !exception.empty()) {
        jsc_context_clear_exception(jctx);
        context->take_rethrow_pending();
        jsc_context_throw(jctx, ToUtf8(exception).c_str());
        return jsc_value_new_undefined(jctx);
    }
    // Only an exception rethrown on purpose travels on to the caller.
    if (!context->take_rethrow_pending())
        jsc_context_clear_exception(jctx);
    // The cast assumes every CefV8Value here is a V8ValueImpl; ToJSC gives a new reference, which
    // becomes the function's return value.
    if (handled && retval)
        return static_cast<V8ValueImpl*>(retval.get())->ToJSC(jctx);
    return jsc_value_new_undefined(jctx);
}

// Serves a CefV8Interceptor through the traps of a Proxy: "get" answers
// [handled, value], "set" answers whether the write was taken.
class InterceptorHandler : public CefV8Handler {
public:
    explicit InterceptorHandler(CefRefPtr<CefV8Interceptor> interceptor) : interceptor_(interceptor) {}

    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override
    {
        if (arguments.empty())
            return false;
        // The key comes from the Proxy trap; a non-string key gives an empty string, since
        // GetStringValue returns empty for non-strings.
        std::string key = arguments[0]->GetStringValue().ToString();
        int index = -1;
        // Only canonical decimal indices become numbers: one to nine digits, with no leading zero
        // unless the key is "0". Nine digits always fit an int. For example "42" becomes 42, while
        // "042", "1e3" and "-1" stay named keys.
        if (!key.empty() && key.size() < 10 && key.find_first_not_of("0123456789") == std::string::npos &&
            (key == "0" || key[0] != '0'))
            index = foundation::text::parse_integer<int>(key).value_or(-1);
        // Any name other than "get" is handled as the set trap.
        if (name == "get") {
            CefRefPtr<CefV8Value> value;
            bool handled = index >= 0 ? interceptor_->Get(index, object, value, exception)
                                      : interceptor_->Get(key, object, value, exception);
            // A thrown exception counts as not handled, but the string stays set and Execute still
            // returns true, so the trampoline throws it into JavaScript.
            handled = handled && exception.empty();
            CefRefPtr<CefV8Value> answer = CefV8Value::CreateArray(2);
            if (!answer)
                return false;
            // The answer is handled only when a value was also given: Get returning true with no
            // value yields [false, undefined].
            answer->SetValue(0, CefV8Value::CreateBool(handled && value));
            answer->SetValue(1, value ? value : CefV8Value::CreateUndefined());
            retval = answer;
            return true;
        }
        // A set call without a value argument writes undefined.
        CefRefPtr<CefV8Value> value = arguments.size() > 1 ? arguments[1] : CefV8Value::CreateUndefined();
        bool handled = index >= 0 ? interceptor_->Set(index, object, value, exception)
                                  : interceptor_->Set(key, object, value, exception);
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
    // One handler serves a single property key and backs both its getter and its setter function.
    AccessorHandler(CefRefPtr<CefV8Accessor> accessor, const CefString& key) : accessor_(accessor), key_(key) {}

    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override
    {
        // Any name other than "get" writes, using the first argument or undefined when there is
        // none.
        if (name == "get")
            return accessor_->Get(key_, object, retval, exception);
        CefRefPtr<CefV8Value> value = arguments.empty() ? CefV8Value::CreateUndefined() : arguments[0];
        return accessor_->Set(key_, object, value, exception);
    }

private:
    CefRefPtr<CefV8Accessor> accessor_;
    CefString key_;
    IMPLEMENT_REFCOUNTING(AccessorHandler);
};

}  // namespace

bool InNativeCall()
{
    CEF_REQUIRE_RENDERER_THREAD();
    return g_native_depth > 0;
}

CefRefPtr<CefV8Handler> MakeAccessorHandler(CefRefPtr<CefV8Accessor> accessor, const CefString& key)
{
    return new AccessorHandler(accessor, key);
}

CefRefPtr<CefV8Handler> MakeInterceptorHandler(CefRefPtr<CefV8Interceptor> interceptor)
{
    return new InterceptorHandler(interceptor);
}

JSCValue* MakeRawNativeFunction(JSCContext* ctx, const std::string& name, CefRefPtr<CefV8Handler> handler)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // The function owns data; DestroyNativeFunctionData frees it. The signature declares two
    // JSCValue parameters, this and the arguments object, and a JSCValue result.
    auto* data = new NativeFunctionData{handler, name};
    return jsc_value_new_function(ctx, name.c_str(), G_CALLBACK(NativeTrampoline), data, DestroyNativeFunctionData,
                                  JSC_TYPE_VALUE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
}

JSCValue* MakeNativeFunction(V8ContextImpl* ctx, const std::string& name, CefRefPtr<CefV8Handler> handler)
{
    CEF_REQUIRE_RENDERER_THREAD();
    JSCValue* raw = MakeRawNativeFunction(ctx->jsc(), name, handler);
    JSCValue* js_name = NewJscString(ctx->jsc(), name);
    // The raw function and its name are passed to the context's "wrap" helper, whose result is
    // what scripts see. Both local references are dropped either way, and fn is null when the
    // helper gives nothing.
    JSCValue* fn = ctx->CallHelper("wrap", {raw, js_name});
    g_object_unref(raw);
    g_object_unref(js_name);
    return fn;
}

}  // namespace cef_renderer
