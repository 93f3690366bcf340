// CefV8Value::Create*: new values, made in the current context.
#include <cstring>

#include "include/wrapper/cef_helpers.h"
#include "src/common/threads.h"
#include "src/renderer/v8_impl.h"
#include "src/renderer/v8_util.h"

using cef_renderer::CurrentContextImpl;
using cef_renderer::MakeNativeFunction;
using cef_renderer::V8ContextImpl;
using cef_renderer::V8ObjectData;
using cef_renderer::V8ValueImpl;

namespace {

// Pairs the caller's memory with its release callback when an ArrayBuffer wraps that memory
// directly.
struct ArrayBufferData {
    void* buffer;
    CefRefPtr<CefV8ArrayBufferReleaseCallback> callback;
};

// Destroy notify of jsc_value_new_array_buffer: once JavaScriptCore frees the buffer, the memory
// goes back to the callback, if there is one.
void DestroyArrayBufferData(gpointer user_data)
{
    auto* data = static_cast<ArrayBufferData*>(user_data);
    if (data->callback)
        data->callback->ReleaseBuffer(data->buffer);
    delete data;
}

// Primitives need no context, so these Create* calls succeed even without a current context;
// set_user_created marks every value made through Create*.
CefRefPtr<V8ValueImpl> MakePrimitive(V8ValueImpl::Type type, bool b, double d, std::string s)
{
    CefRefPtr<V8ValueImpl> v = V8ValueImpl::Primitive(type, b, d, std::move(s));
    v->set_user_created();
    return v;
}

}  // namespace

// static
CefRefPtr<CefV8Value> CefV8Value::CreateUndefined()
{
    return MakePrimitive(V8ValueImpl::Type::kUndefined, false, 0, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateNull()
{
    return MakePrimitive(V8ValueImpl::Type::kNull, false, 0, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value)
{
    return MakePrimitive(V8ValueImpl::Type::kBool, value, 0, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value)
{
    // Both int32 and uint32 values fit exactly in the double the primitive stores.
    return MakePrimitive(V8ValueImpl::Type::kNumber, false, value, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value)
{
    return MakePrimitive(V8ValueImpl::Type::kNumber, false, value, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value)
{
    return MakePrimitive(V8ValueImpl::Type::kNumber, false, value, "").get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value)
{
    return MakePrimitive(V8ValueImpl::Type::kString, false, 0, value.ToString()).get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateDate(const cef_time_t& date)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
    if (!ctx || !ctx->IsValid())
        return nullptr;
    double seconds = 0;
    // cef_time_to_doublet gives seconds and the "date" helper receives milliseconds, so 1.5
    // seconds becomes 1500.
    cef_time_to_doublet(&date, &seconds);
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
CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
    if (!ctx || !ctx->IsValid())
        return nullptr;
    // A plain object with no class and no native data.
    JSCValue* obj = jsc_value_new_object(ctx->jsc(), nullptr, nullptr);
    // With an interceptor, the object is replaced by what the "intercept" helper builds from it
    // and the two native traps. Both traps share one InterceptorHandler and differ only in name.
    if (interceptor) {
        CefRefPtr<CefV8Handler> handler = cef_renderer::MakeInterceptorHandler(interceptor);
        JSCValue* get = MakeNativeFunction(ctx.get(), "get", handler);
        JSCValue* set = MakeNativeFunction(ctx.get(), "set", handler);
        JSCValue* proxy = get && set ? ctx->CallHelper("intercept", {obj, get, set}) : nullptr;
        for (JSCValue* v : {get, set})
            if (v)
                g_object_unref(v);
        // The plain object reference is dropped whether or not a proxy came back; a failure
        // returns null.
        g_object_unref(obj);
        if (!proxy)
            return nullptr;
        obj = proxy;
    }
    CefRefPtr<V8ValueImpl> value = V8ValueImpl::FromJSC(obj);
    g_object_unref(obj);
    value->set_user_created();
    // The accessor is stored in the object data so SetValue with AccessControl can later build
    // getter and setter functions for its keys.
    if (accessor) {
        V8ObjectData* data = value->GetObjectData(true);
        if (data)
            data->accessor = accessor;
    }
    return value.get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
    if (!ctx || !ctx->IsValid())
        return nullptr;
    JSCValue* array = jsc_value_new_array(ctx->jsc(), G_TYPE_NONE);
    // A zero or negative length leaves an empty array; 3 gives an array of length 3 with no
    // elements set.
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
CefRefPtr<CefV8Value> CefV8Value::CreateArrayBuffer(void* buffer, size_t length,
                                                    CefRefPtr<CefV8ArrayBufferReleaseCallback> release_callback)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
    if (!ctx || !ctx->IsValid())
        return nullptr;
    JSCValue* array = nullptr;
    // In the renderer role the bytes are copied into an engine-owned buffer. Other roles wrap the
    // caller's memory directly.
    if (cefengine::GetProcessRole() == cefengine::ProcessRole::kRenderer) {
        // WebKit's web process forbids ArrayBuffers over memory the engine did
        // not allocate (JSC aborts): the bytes are copied into an engine-owned
        // buffer and the caller's memory is handed back at once.
        JSCValue* typed = jsc_value_new_typed_array(ctx->jsc(), JSC_TYPED_ARRAY_UINT8, length);
        array = typed ? jsc_value_typed_array_get_buffer(typed) : nullptr;
        if (typed)
            g_object_unref(typed);
        if (!array)
            return nullptr;
        gsize size = 0;
        void* bytes = jsc_value_array_buffer_get_data(array, &size);
        // Bytes are copied only when the engine buffer is large enough and there is memory to
        // copy; otherwise the new buffer keeps its initial zero bytes.
        if (length > 0 && bytes && size >= length && buffer)
            std::memcpy(bytes, buffer, length);
        // The callback runs immediately here, so the value never refers to the caller's memory
        // afterwards.
        if (release_callback)
            release_callback->ReleaseBuffer(buffer);
    } else {
        // Here the ArrayBuffer uses the caller's memory in place. DestroyArrayBufferData releases
        // it later, and data is deleted here only when creation fails.
        auto* data = new ArrayBufferData{buffer, release_callback};
        array = jsc_value_new_array_buffer(ctx->jsc(), buffer, length, DestroyArrayBufferData, data);
        if (!array) {
            delete data;
            return nullptr;
        }
    }
    CefRefPtr<V8ValueImpl> value = V8ValueImpl::FromJSC(array);
    g_object_unref(array);
    value->set_user_created();
    // Stored in both branches, so GetArrayBufferReleaseCallback returns it even in the renderer
    // role, where it has already run.
    if (release_callback) {
        V8ObjectData* object_data = value->GetObjectData(true);
        if (object_data)
            object_data->release_callback = release_callback;
    }
    return value.get();
}

// static
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
    // A null handler gives null, as does a missing or invalid context.
    if (!ctx || !ctx->IsValid() || !handler)
        return nullptr;
    JSCValue* fn = MakeNativeFunction(ctx.get(), name.ToString(), handler);
    if (!fn)
        return nullptr;
    CefRefPtr<V8ValueImpl> value = V8ValueImpl::FromJSC(fn);
    g_object_unref(fn);
    value->set_user_created();
    // The handler is kept in the object data so GetFunctionHandler can return it.
    V8ObjectData* data = value->GetObjectData(true);
    if (data)
        data->handler = handler;
    return value.get();
}
