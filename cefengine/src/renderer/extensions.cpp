/*
 * Keeps a process-wide list of JavaScript extensions and evaluates each of them into every context
 * that installation is run for. CefRegisterExtension rejects empty or duplicate names. It gives
 * each extension a global holder name and rewrites every `native function NAME();` declaration
 * into a forwarding function, recording NAME. InstallExtensions then defines, on each context's
 * global, a holder whose properties are native functions bound to the extension's handler, and
 * evaluates the rewritten code. An extension registered after a context was installed does not
 * appear in that context.
 */
#include "src/renderer/extensions.h"

#include <glib.h>

#include <algorithm>
#include <regex>

#include "include/base/cef_logging.h"
#include "include/wrapper/cef_helpers.h"

namespace cef_renderer {

namespace {

// One registered extension: code is the rewritten source, holder the global property name, and
// natives the declared names in order of first appearance, without duplicates.
struct Extension {
    std::string name;
    std::string code;  // rewritten
    std::string holder;
    std::vector<std::string> natives;
    CefRefPtr<CefV8Handler> handler;
};

// A function-local static, built on first call, shared by registration and installation on the
// renderer thread.
std::vector<Extension>& Extensions()
{
    static std::vector<Extension> extensions;
    return extensions;
}

// A global name the page will not collide with; the property holding the
// native functions is read-only and non-configurable.
std::string MakeHolderName(size_t index)
{
    // Computed once per process from two random 32-bit values as 16 hex digits (buf holds 16 plus
    // the terminator), so holders differ only by index, e.g. index 2 gives
    // "__qxcef_native_<token>_2".
    static const std::string token = [] {
        char buf[17];
        g_snprintf(buf, sizeof(buf), "%08x%08x", g_random_int(), g_random_int());
        return std::string(buf);
    }();
    return "__qxcef_native_" + token + "_" + std::to_string(index);
}

}  // namespace

// Text between matches is copied unchanged. Only declarations with empty parentheses match, so
// `native function f(a);` is left as written. Example: "native function foo();" with holder H
// becomes "function foo() { return H.foo(this, arguments); }".
std::string RewriteExtensionCode(const std::string& code, const std::string& holder, std::vector<std::string>* natives)
{
    // Static, so the pattern is compiled once.
    static const std::regex declaration(R"(native\s+function\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*\(\s*\)\s*;)");
    std::string out;
    auto begin = std::sregex_iterator(code.begin(), code.end(), declaration);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        std::string name = m[1].str();
        // Appends the text from the end of the previous match up to the start of this one.
        out.append(code, last, static_cast<size_t>(m.position(0)) - last);
        // A declaration, so it is hoisted as V8's native declarations are.
        out += "function " + name + "() { return " + holder + "." + name + "(this, arguments); }";
        last = static_cast<size_t>(m.position(0) + m.length(0));
        // natives may be null; a name declared twice is rewritten at both places but recorded
        // once.
        if (natives && std::find(natives->begin(), natives->end(), name) == natives->end())
            natives->push_back(name);
    }
    // Appends the tail after the last match, or the whole code when nothing matched.
    out.append(code, last, std::string::npos);
    return out;
}

void InstallExtensions(V8ContextImpl* context)
{
    CEF_REQUIRE_RENDERER_THREAD();
    JSCContext* ctx = context->jsc();
    for (const Extension& ext : Extensions()) {
        // An extension without natives gets no holder; only its code is evaluated.
        if (!ext.natives.empty()) {
            JSCValue* holder = jsc_value_new_object(ctx, nullptr, nullptr);
            for (const std::string& name : ext.natives) {
                JSCValue* fn = MakeRawNativeFunction(ctx, name, ext.handler);
                jsc_value_object_set_property(holder, name.c_str(), fn);
                // The holder's property now refers to the function, so the local reference is
                // dropped.
                g_object_unref(fn);
            }
            JSCValue* global = jsc_context_get_global_object(ctx);
            // Flags 0 also leave the property non-enumerable. The holder is defined before
            // evaluation because top-level extension code may already call its natives.
            jsc_value_object_define_property_data(global, ext.holder.c_str(), static_cast<JSCValuePropertyFlags>(0),
                                                  holder);
            g_object_unref(global);
            g_object_unref(holder);
        }
        CefRefPtr<CefV8Exception> exception;
        JSCValue* result = context->Evaluate(ext.code, ext.name, 1, &exception);
        if (result) {
            g_object_unref(result);
        } else {
            LOG(ERROR) << "JavaScript extension " << ext.name
                       << " failed: " << (exception ? exception->GetMessage().ToString() : "") << " at line "
                       << (exception ? exception->GetLineNumber() : 0);
        }
    }
}

}  // namespace cef_renderer

// Returns false, adding nothing, for an empty name, a name already registered, or natives declared
// without a handler.
bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler)
{
    CEF_REQUIRE_RENDERER_THREAD();
    using cef_renderer::Extension;
    std::string name = extension_name.ToString();
    if (name.empty()) {
        LOG(ERROR) << "CefRegisterExtension: empty extension name";
        return false;
    }
    auto& extensions = cef_renderer::Extensions();
    for (const Extension& ext : extensions) {
        if (ext.name == name) {
            LOG(ERROR) << "CefRegisterExtension: " << name << " is already registered";
            return false;
        }
    }
    Extension ext;
    ext.name = name;
    // The index is the list size before the push, so the third extension gets suffix 2; entries
    // are never removed here, so names stay distinct.
    ext.holder = cef_renderer::MakeHolderName(extensions.size());
    ext.code = cef_renderer::RewriteExtensionCode(javascript_code.ToString(), ext.holder, &ext.natives);
    // Checked after rewriting, since only the rewrite knows whether natives were declared.
    if (!ext.natives.empty() && !handler) {
        LOG(ERROR) << "CefRegisterExtension: " << name << " declares native functions but has no handler";
        return false;
    }
    ext.handler = handler;
    extensions.push_back(std::move(ext));
    return true;
}
