#include "src/renderer/layer_scripts.h"

#include <gio/gio.h>

#include "include/base/cef_logging.h"
#include "include/cef_engine_layer.h"

// Made by glib-compile-resources from src/renderer/js (see CMakeLists.txt).
extern "C" void qx_cefengine_scripts_register_resource(void);

namespace cef_renderer {

namespace {

const char kPrefix[] = "/qx/cefengine/js/";

void RegisterScripts()
{
    // Registered here rather than by a load-time constructor: the library is
    // loaded into the web process by dlopen, and the registration must not
    // depend on the order in which the loader runs constructors.
    static const bool registered = [] {
        qx_cefengine_scripts_register_resource();
        return true;
    }();
    (void)registered;
}

}  // namespace

std::string LayerScript(const std::string& name)
{
    RegisterScripts();
    return CefEngineResourceText(kPrefix + name);
}

}  // namespace cef_renderer

std::string CefEngineResourceText(const std::string& path)
{
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        LOG(ERROR) << "The compiled-in script " << path << " is missing: " << (error ? error->message : "no data");
        if (error)
            g_error_free(error);
        return std::string();
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return text;
}
