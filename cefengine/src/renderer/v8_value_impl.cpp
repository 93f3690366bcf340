/*
 * V8ValueImpl mirrors one JavaScriptCore value. Primitives are copied into type_, bool_, number_
 * and string_ when they are wrapped. Objects and other non-primitives keep a reference in object_
 * and are worked on live through the JSC object API or the owning context's helpers. The owner
 * context is looked up from object_ on each use, and such a value is valid only while that context
 * is. Calls that can throw clear the context's exception first and then move any new one into
 * exception_ with TakeException. Per-object native data is a V8ObjectData reached through the
 * getData and setData helpers.
 */
#include "src/renderer/v8_impl.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "include/wrapper/cef_helpers.h"
#include "src/renderer/v8_util.h"

namespace cef_renderer {

namespace {

bool IsIntegral(double d)
{
    // NaN, infinities, fractions and negative zero are excluded: 3.0 passes, while 3.5 and -0.0 do
    // not.
    return std::isfinite(d) && std::trunc(d) == d && !(d == 0 && std::signbit(d));
}

// JavaScript's ToInt32.
int32_t ToInt32(double d)
{
    if (!std::isfinite(d))
        return 0;
    // The value is truncated, then wrapped into [0, 2^32). For -1, fmod gives -1 and adding 2^32
    // gives 4294967295, which reads back as -1. For 2147483648 the result reads back as
    // -2147483648.
    double t = std::fmod(std::trunc(d), 4294967296.0);
    if (t < 0)
        t += 4294967296.0;
    uint32_t u = static_cast<uint32_t>(t);
    return static_cast<int32_t>(u);
}

}  // namespace

V8ValueImpl::~V8ValueImpl()
{
    // object_ is null for primitives, and UnrefOnRendererThread ignores null and posts the unref
    // to the renderer thread when needed, so a value may be released on any thread.
    UnrefOnRendererThread(object_);
}

// static
CefRefPtr<V8ValueImpl> V8ValueImpl::Primitive(Type type, bool b, double d, std::string s)
{
    // Primitive values have no object_ and hence no owner context.
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl();
    v->type_ = type;
    v->bool_ = b;
    v->number_ = d;
    v->string_ = std::move(s);
    return v;
}

// static
CefRefPtr<V8ValueImpl> V8ValueImpl::FromJSC(JSCValue* value)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl();
    // A null pointer, such as a failed property read, maps to undefined.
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
        // Anything that is neither a primitive nor an object becomes kOther; both kinds keep a new
        // reference in object_.
        v->type_ = jsc_value_is_object(value) ? Type::kObject : Type::kOther;
        v->object_ = JSC_VALUE(g_object_ref(value));
    }
    return v;
}

// Every case returns a new reference. Primitives are made fresh in ctx, and objects come back as
// their own JSCValue whatever ctx is.
JSCValue* V8ValueImpl::ToJSC(JSCContext* ctx)
{
    CEF_REQUIRE_RENDERER_THREAD();
    switch (type_) {
        case Type::kUndefined: return jsc_value_new_undefined(ctx);
        case Type::kNull: return jsc_value_new_null(ctx);
        case Type::kBool: return jsc_value_new_boolean(ctx, bool_);
        case Type::kNumber: return jsc_value_new_number(ctx, number_);
        case Type::kString: return NewJscString(ctx, string_);
        case Type::kObject:
        case Type::kOther: return JSC_VALUE(g_object_ref(object_));
    }
    // Reached only when type_ holds none of the listed enumerators.
    return jsc_value_new_undefined(ctx);
}

CefRefPtr<V8ContextImpl> V8ValueImpl::OwnerContext()
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!object_)
        return nullptr;
    return V8ContextImpl::FindOrWrap(jsc_value_get_context(object_));
}

bool V8ValueImpl::TakeException(JSCContext* ctx)
{
    CEF_REQUIRE_RENDERER_THREAD();
    JSCException* pending = jsc_context_get_exception(ctx);
    if (!pending)
        return false;
    // The pending exception moves into exception_ and is cleared from the context, so the next
    // call starts clean.
    exception_ = V8ExceptionImpl::FromJSC(pending, nullptr, 1);
    jsc_context_clear_exception(ctx);
    return true;
}

bool V8ValueImpl::IsValid()
{
    // Primitives carry no context and always count as valid.
    if (!object_)
        return true;
    CefRefPtr<V8ContextImpl> owner = OwnerContext();
    return owner && owner->IsValid();
}

bool V8ValueImpl::IsInt()
{
    // 2147483648 is a UInt but not an Int, -1 is an Int but not a UInt, and 1.5 is neither.
    return type_ == Type::kNumber && IsIntegral(number_) && number_ >= std::numeric_limits<int32_t>::min() &&
           number_ <= std::numeric_limits<int32_t>::max();
}

bool V8ValueImpl::IsUInt()
{
    return type_ == Type::kNumber && IsIntegral(number_) && number_ >= 0 &&
           number_ <= std::numeric_limits<uint32_t>::max();
}

bool V8ValueImpl::IsDate()
{
    if (type_ != Type::kObject)
        return false;
    CefRefPtr<V8ContextImpl> owner = OwnerContext();
    // The owner's "isDate" helper decides. No owner, or a failed helper call, counts as not a
    // date.
    JSCValue* r = owner ? owner->CallHelper("isDate", {object_}) : nullptr;
    bool is_date = r && jsc_value_to_boolean(r);
    if (r)
        g_object_unref(r);
    return is_date;
}

bool V8ValueImpl::IsArray()
{
    if (type_ != Type::kObject)
        return false;
    CEF_REQUIRE_RENDERER_THREAD();
    return jsc_value_is_array(object_);
}

bool V8ValueImpl::IsArrayBuffer()
{
    if (type_ != Type::kObject)
        return false;
    CEF_REQUIRE_RENDERER_THREAD();
    return jsc_value_is_array_buffer(object_);
}

bool V8ValueImpl::IsFunction()
{
    if (type_ != Type::kObject)
        return false;
    CEF_REQUIRE_RENDERER_THREAD();
    return jsc_value_is_function(object_);
}

bool V8ValueImpl::IsSame(CefRefPtr<CefV8Value> that)
{
    if (!that)
        return false;
    // The cast assumes every CefV8Value here is a V8ValueImpl.
    auto* other = static_cast<V8ValueImpl*>(that.get());
    if (other == this)
        return true;
    if (other->type_ != type_)
        return false;
    switch (type_) {
        case Type::kUndefined:
        case Type::kNull: return true;
        case Type::kBool: return bool_ == other->bool_;
        // NaN matches NaN here, and 0 matches -0 because double == treats them as equal.
        case Type::kNumber: return number_ == other->number_ || (std::isnan(number_) && std::isnan(other->number_));
        case Type::kString: return string_ == other->string_;
        case Type::kObject:
        case Type::kOther: {
            // The same JSCValue pointer is enough. Otherwise the owner's "is" helper compares the
            // two objects, and a missing owner or a failed call means not the same.
            if (object_ == other->object_)
                return true;
            CefRefPtr<V8ContextImpl> owner = OwnerContext();
            JSCValue* r = owner ? owner->CallHelper("is", {object_, other->object_}) : nullptr;
            bool same = r && jsc_value_to_boolean(r);
            if (r)
                g_object_unref(r);
            return same;
        }
    }
    return false;
}

bool V8ValueImpl::GetBoolValue()
{
    // Only kBool values can be true; there is no JavaScript truthiness conversion.
    return type_ == Type::kBool && bool_;
}

int32_t V8ValueImpl::GetIntValue()
{
    // Non-numbers give 0, and numbers wrap as ToInt32 does: 4294967297 gives 1.
    return type_ == Type::kNumber ? ToInt32(number_) : 0;
}

uint32_t V8ValueImpl::GetUIntValue()
{
    // The ToInt32 result is reinterpreted, so -1 gives 4294967295.
    return type_ == Type::kNumber ? static_cast<uint32_t>(ToInt32(number_)) : 0;
}

double V8ValueImpl::GetDoubleValue()
{
    return type_ == Type::kNumber ? number_ : 0;
}

cef_time_t V8ValueImpl::GetDateValue()
{
    cef_time_t time = {};
    if (!IsDate())
        return time;
    CefRefPtr<V8ContextImpl> owner = OwnerContext();
    // IsDate succeeded only with an owner present, so owner is non-null here.
    JSCValue* r = owner->CallHelper("time", {object_});
    if (r) {
        double ms = jsc_value_to_double(r);
        // The helper gives milliseconds, so 1500 becomes 1.5 seconds. An invalid date has a NaN
        // time and leaves the zeroed cef_time_t.
        if (std::isfinite(ms))
            cef_time_from_doublet(ms / 1000.0, &time);
        g_object_unref(r);
    }
    return time;
}

CefString V8ValueImpl::GetStringValue()
{
    // Non-strings give an empty string; nothing is converted.
    if (type_ != Type::kString)
        return CefString();
    return CefString(string_);
}

bool V8ValueImpl::ClearException()
{
    exception_ = nullptr;
    return true;
}

bool V8ValueImpl::SetRethrowExceptions(bool rethrow)
{
    // Only ExecuteFunction reads this flag.
    rethrow_ = rethrow;
    return true;
}

bool V8ValueImpl::HasValue(const CefString& key)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (type_ != Type::kObject || !IsValid())
        return false;
    return jsc_value_object_has_property(object_, ToUtf8(key).c_str());
}

bool V8ValueImpl::HasValue(int index)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (index < 0)
        return false;
    // The index goes through its string key, so 3 becomes "3"; negative indices fail first.
    return HasValue(CefString(std::to_string(index)));
}

bool V8ValueImpl::DeleteValue(const CefString& key)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (type_ != Type::kObject || !IsValid())
        return false;
    JSCContext* ctx = jsc_value_get_context(object_);
    // Clearing first lets TakeException see only what this delete threw, for example from a proxy
    // trap.
    jsc_context_clear_exception(ctx);
    bool deleted = jsc_value_object_delete_property(object_, ToUtf8(key).c_str());
    // A delete that throws reports false and leaves the exception in exception_.
    if (TakeException(ctx))
        return false;
    return deleted;
}

bool V8ValueImpl::DeleteValue(int index)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (index < 0)
        return false;
    return DeleteValue(CefString(std::to_string(index)));
}

CefRefPtr<CefV8Value> V8ValueImpl::GetValue(const CefString& key)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (type_ != Type::kObject || !IsValid())
        return nullptr;
    JSCContext* ctx = jsc_value_get_context(object_);
    jsc_context_clear_exception(ctx);
    JSCValue* r = jsc_value_object_get_property(object_, ToUtf8(key).c_str());
    // A throwing getter gives null and sets exception_. Any result is released.
    if (TakeException(ctx)) {
        if (r)
            g_object_unref(r);
        return nullptr;
    }
    // A missing property comes back as an undefined value, not null.
    CefRefPtr<CefV8Value> value = FromJSC(r).get();
    if (r)
        g_object_unref(r);
    return value;
}

CefRefPtr<CefV8Value> V8ValueImpl::GetValue(int index)
{
    CEF_REQUIRE_RENDERER_THREAD();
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

bool V8ValueImpl::SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (type_ != Type::kObject || !IsValid() || !value)
        return false;
    JSCContext* ctx = jsc_value_get_context(object_);
    JSCValue* v = static_cast<V8ValueImpl*>(value.get())->ToJSC(ctx);
    std::string name = ToUtf8(key);
    jsc_context_clear_exception(ctx);
    // NONE uses a plain assignment, which runs setters and keeps an existing property's
    // attributes. Any other attribute defines a data property whose flags are the inverse of the
    // attribute bits: READONLY|DONTENUM leaves only configurable.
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
        jsc_value_object_define_property_data(object_, name.c_str(), static_cast<JSCValuePropertyFlags>(flags), v);
    }
    g_object_unref(v);
    // Success means the write threw nothing.
    return !TakeException(ctx);
}

bool V8ValueImpl::SetValue(int index, CefRefPtr<CefV8Value> value)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (type_ != Type::kObject || !IsValid() || !value || index < 0)
        return false;
    JSCContext* ctx = jsc_value_get_context(object_);
    JSCValue* v = static_cast<V8ValueImpl*>(value.get())->ToJSC(ctx);
    jsc_context_clear_exception(ctx);
    jsc_value_object_set_property_at_index(object_, index, v);
    g_object_unref(v);
    return !TakeException(ctx);
}

bool V8ValueImpl::SetValue(const CefString& key, AccessControl settings, PropertyAttribute attribute)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (type_ != Type::kObject || !IsValid())
        return false;
    // Only objects given an accessor at CreateObject have one; for any other object this SetValue
    // fails.
    V8ObjectData* data = GetObjectData(false);
    if (!data || !data->accessor)
        return false;
    CefRefPtr<V8ContextImpl> owner = OwnerContext();
    CefRefPtr<CefV8Handler> handler = MakeAccessorHandler(data->accessor, key);
    JSCValue* getter = MakeNativeFunction(owner.get(), "get", handler);
    JSCValue* setter = nullptr;
    JSCContext* ctx = owner->jsc();
    // With READONLY the setter is undefined, so the property has only a getter.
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
    JSCValue* enumerable = jsc_value_new_boolean(ctx, !(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM));
    JSCValue* configurable = jsc_value_new_boolean(ctx, !(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE));
    // Success only means the "accessor" helper returned a value; a throw gives null.
    JSCValue* r = owner->CallHelper("accessor", {object_, name, getter, setter, enumerable, configurable});
    for (JSCValue* v : {getter, setter, name, enumerable, configurable})
        g_object_unref(v);
    bool ok = r != nullptr;
    if (r)
        g_object_unref(r);
    return ok;
}

bool V8ValueImpl::GetKeys(std::vector<CefString>& keys)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (type_ != Type::kObject || !IsValid())
        return false;
    // Names are appended to keys, which is not cleared first; a null list still returns true.
    gchar** names = jsc_value_object_enumerate_properties(object_);
    if (names) {
        for (gchar** p = names; *p; ++p)
            keys.push_back(CefString(std::string(*p)));
        g_strfreev(names);
    }
    return true;
}

V8ObjectData* V8ValueImpl::GetObjectData(bool create)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (type_ != Type::kObject)
        return nullptr;
    CefRefPtr<V8ContextImpl> owner = OwnerContext();
    if (!owner || !owner->helpers_)
        return nullptr;
    // The "getData" helper gives the holder tied to object_, or a non-object when there is none.
    JSCValue* holder = owner->CallHelper("getData", {object_});
    if (holder && jsc_value_is_object(holder)) {
        JSCValue* ptr = jsc_value_object_invoke_method(holder, "ptr", G_TYPE_NONE);
        g_object_unref(holder);
        if (!ptr)
            return nullptr;
        // The holder's "ptr" method returns the V8ObjectData address as a number, which is turned
        // back into a pointer.
        auto* data = reinterpret_cast<V8ObjectData*>(static_cast<uintptr_t>(jsc_value_to_double(ptr)));
        g_object_unref(ptr);
        return data;
    }
    if (holder)
        g_object_unref(holder);
    if (!create)
        return nullptr;
    auto* data = new V8ObjectData();
    // The holder is an instance of the context's DataClass wrapping data. The new pointer is
    // returned whatever result setData gives.
    holder = jsc_value_new_object(owner->jsc(), data, owner->DataClass());
    JSCValue* r = owner->CallHelper("setData", {object_, holder});
    g_object_unref(holder);
    if (r)
        g_object_unref(r);
    return data;
}

bool V8ValueImpl::SetUserData(CefRefPtr<CefBaseRefCounted> user_data)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (type_ != Type::kObject || !IsValid())
        return false;
    // The object data is created on first use.
    V8ObjectData* data = GetObjectData(true);
    if (!data)
        return false;
    data->user_data = user_data;
    return true;
}

CefRefPtr<CefBaseRefCounted> V8ValueImpl::GetUserData()
{
    CEF_REQUIRE_RENDERER_THREAD();
    V8ObjectData* data = GetObjectData(false);
    return data ? data->user_data : nullptr;
}

int V8ValueImpl::GetArrayLength()
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Non-arrays and values whose context is gone give 0.
    if (!IsArray() || !IsValid())
        return 0;
    JSCValue* length = jsc_value_object_get_property(object_, "length");
    int n = length ? jsc_value_to_int32(length) : 0;
    if (length)
        g_object_unref(length);
    return n;
}

CefRefPtr<CefV8ArrayBufferReleaseCallback> V8ValueImpl::GetArrayBufferReleaseCallback()
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!IsArrayBuffer())
        return nullptr;
    V8ObjectData* data = GetObjectData(false);
    return data ? data->release_callback : nullptr;
}

bool V8ValueImpl::NeuterArrayBuffer()
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!IsArrayBuffer() || !IsValid())
        return false;
    CefRefPtr<V8ContextImpl> owner = OwnerContext();
    JSCValue* r = owner->CallHelper("neuter", {object_});
    // Success requires a truthy result from the "neuter" helper.
    bool ok = r && jsc_value_to_boolean(r);
    if (r)
        g_object_unref(r);
    return ok;
}

CefString V8ValueImpl::GetFunctionName()
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!IsFunction())
        return CefString();
    JSCValue* name = jsc_value_object_get_property(object_, "name");
    // A non-string name gives an empty string.
    std::string s = name && jsc_value_is_string(name) ? JscToUtf8(name) : "";
    if (name)
        g_object_unref(name);
    return CefString(s);
}

CefRefPtr<CefV8Handler> V8ValueImpl::GetFunctionHandler()
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!IsFunction())
        return nullptr;
    V8ObjectData* data = GetObjectData(false);
    // Only functions made by CreateFunction carry a handler; other functions give null.
    return data ? data->handler : nullptr;
}

CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Cleared on entry, so an earlier exception never outlives a new call, even one that fails the
    // checks below.
    exception_ = nullptr;
    if (!IsFunction() || !IsValid())
        return nullptr;
    CefRefPtr<V8ContextImpl> owner = OwnerContext();
    JSCContext* ctx = owner->jsc();

    GPtrArray* list = g_ptr_array_new_with_free_func(g_object_unref);
    for (const auto& arg : arguments) {
        // Null arguments are passed as undefined.
        CefRefPtr<CefV8Value> a = arg ? arg : CefV8Value::CreateUndefined();
        g_ptr_array_add(list, static_cast<V8ValueImpl*>(a.get())->ToJSC(ctx));
    }
    // The list's references are dropped by its free function when it is unreffed; the array holds
    // the values itself.
    JSCValue* array = jsc_value_new_array_from_garray(ctx, list);
    g_ptr_array_unref(list);
    JSCValue* self = object ? static_cast<V8ValueImpl*>(object.get())->ToJSC(ctx) : jsc_value_new_undefined(ctx);

    JSCException* exception = nullptr;
    JSCValue* result = nullptr;
    // The "call" helper receives the function, this and the argument array.
    JSCValue* call = owner->helpers_ ? jsc_value_object_get_property(owner->helpers_, "call") : nullptr;
    if (call) {
        result = CallJsc(ctx, call, {object_, self, array}, &exception);
        g_object_unref(call);
    } else {
        // A context without the layer's helpers: `this` cannot be passed.
        std::vector<JSCValue*> direct;
        // Each argument is read back from the array as a new reference and released after the
        // call.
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
        if (rethrow_ && InNativeCall()) {
            jsc_context_throw_exception(ctx, exception);
            owner->set_rethrow_pending();
        }
        // CallJsc's reference to the exception is released here.
        g_object_unref(exception);
        return nullptr;
    }
    CefRefPtr<CefV8Value> value = FromJSC(result).get();
    if (result)
        g_object_unref(result);
    return value;
}

CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                              CefRefPtr<CefV8Value> object,
                                                              const CefV8ValueList& arguments)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!context || !context->IsValid())
        return nullptr;
    // The scope makes |context| current for this call only; ExecuteFunction still calls through
    // the function's owner context.
    ScopedCurrentContext scope(static_cast<V8ContextImpl*>(context.get()));
    return ExecuteFunction(object, arguments);
}

}  // namespace cef_renderer
