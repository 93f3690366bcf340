// JavaScriptCore helpers shared by the files behind the CefV8* interfaces.
// Renderer main thread unless said otherwise.
#pragma once

#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "include/cef_v8.h"

namespace cef_renderer {

// Data the layer keeps for one JavaScript object. Held by a hidden JSC class
// instance that a per-context WeakMap ties to the object, so it lives exactly
// as long as the object.
struct V8ObjectData {
    CefRefPtr<CefBaseRefCounted> user_data;
    CefRefPtr<CefV8Accessor> accessor;
    CefRefPtr<CefV8Interceptor> interceptor;
    CefRefPtr<CefV8Handler> handler;
    CefRefPtr<CefV8ArrayBufferReleaseCallback> release_callback;
};

// The script URL of the layer's helpers in every context; their frames are
// left out of stack traces.
extern const char kHelpersUrl[];

// JavaScriptCore objects must be let go on the renderer thread; references
// dropped elsewhere (values kept by transport threads) travel there first.
// Any thread.
void UnrefOnRendererThread(gpointer object);

inline std::string ToUtf8(const CefString& s)
{
    return s.ToString();
}
// The value as JavaScript's String() gives it, in UTF-8.
std::string JscToUtf8(JSCValue* value);
// A new JavaScript string; a new reference.
JSCValue* NewJscString(JSCContext* ctx, const std::string& s);

// Calls |fn| with |args| (borrowed). Returns a new reference to the result or
// null when it threw; the exception is handed out in |exception| (new
// reference) when asked for, and cleared from the context.
JSCValue* CallJsc(JSCContext* ctx, JSCValue* fn, const std::vector<JSCValue*>& args, JSCException** exception);

// True while a native function called from JavaScript is running (so an
// exception can be rethrown to a caller that can catch it).
bool InNativeCall();

// The handlers behind CefV8Accessor properties (native getter and setter
// functions) and CefV8Interceptor objects (the traps of a Proxy).
CefRefPtr<CefV8Handler> MakeAccessorHandler(CefRefPtr<CefV8Accessor> accessor, const CefString& key);
CefRefPtr<CefV8Handler> MakeInterceptorHandler(CefRefPtr<CefV8Interceptor> interceptor);

}  // namespace cef_renderer
