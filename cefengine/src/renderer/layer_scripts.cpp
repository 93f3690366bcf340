#include "src/renderer/layer_scripts.h"

#include <gio/gio.h>

#include "include/base/cef_logging.h"

// Made by glib-compile-resources from src/renderer/js (see CMakeLists.txt).
extern "C" {
GResource* qx_cefengine_scripts_get_resource(void);
void qx_cefengine_scripts_register_resource(void);
}

namespace cef_renderer {

namespace {

const char kPrefix[] = "/qx/cefengine/js/";

GResource* Scripts()
{
    // Registered here rather than by a load-time constructor: the library is
    // loaded into the web process by dlopen, and the registration must not
    // depend on the order in which the loader runs constructors.
    static GResource* resource = [] {
        qx_cefengine_scripts_register_resource();
        return qx_cefengine_scripts_get_resource();
    }();
    return resource;
}

}  // namespace

std::string LayerScript(const std::string& name)
{
    GResource* resource = Scripts();
    const std::string path = kPrefix + name;
    if (!resource) {
        LOG(ERROR) << "The engine's scripts are not compiled in; " << path << " is missing";
        return std::string();
    }
    GError* error = nullptr;
    GBytes* bytes = g_resource_lookup_data(resource, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        LOG(ERROR) << "The engine's script " << path << " is missing: " << (error ? error->message : "no data");
        if (error)
            g_error_free(error);
        return std::string();
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string source(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return source;
}

}  // namespace cef_renderer
