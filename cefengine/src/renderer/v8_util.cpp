/*
 * Small JavaScriptCore helpers for the renderer: dropping references on the right thread,
 * converting strings both ways, and calling a function with its exception taken out and cleared.
 */
#include "src/renderer/v8_util.h"

#include "include/wrapper/cef_helpers.h"
#include "src/common/jsc_text.h"
#include "src/common/threads.h"

namespace cef_renderer {

void UnrefOnRendererThread(gpointer object)
{
    if (!object)
        return;
    // Off the renderer thread the unref is posted there; if posting fails, control falls through
    // and the unref happens on the current thread.
    if (!CefCurrentlyOn(TID_RENDERER) && cefengine::PostFunction(TID_RENDERER, [object] { g_object_unref(object); }))
        return;
    g_object_unref(object);
}

std::string JscToUtf8(JSCValue* value)
{
    CEF_REQUIRE_RENDERER_THREAD();
    return cefengine::JscStringText(value);
}

JSCValue* NewJscString(JSCContext* ctx, const std::string& s)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // The string is passed as bytes with an explicit length, so embedded NUL bytes are kept.
    GBytes* bytes = g_bytes_new(s.data(), s.size());
    JSCValue* value = jsc_value_new_string_from_bytes(ctx, bytes);
    g_bytes_unref(bytes);
    return value;
}

JSCValue* CallJsc(JSCContext* ctx, JSCValue* fn, const std::vector<JSCValue*>& args, JSCException** exception)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (exception)
        *exception = nullptr;
    // Clearing first ensures that an exception found afterwards came from this call.
    jsc_context_clear_exception(ctx);
    JSCValue* result = jsc_value_function_callv(fn, static_cast<guint>(args.size()),
                                                args.empty() ? nullptr : const_cast<JSCValue**>(args.data()));
    JSCException* pending = jsc_context_get_exception(ctx);
    if (pending) {
        // The caller gets its own reference, so clearing the context below does not release it.
        if (exception)
            *exception = JSC_EXCEPTION(g_object_ref(pending));
        jsc_context_clear_exception(ctx);
        if (result)
            g_object_unref(result);
        return nullptr;
    }
    return result;
}

}  // namespace cef_renderer
