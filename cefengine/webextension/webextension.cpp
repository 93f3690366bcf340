// Entry point WebKit calls when it loads this module into a web process.
#include <webkit2/webkit-web-extension.h>

#include "src/renderer/render_process.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data)
{
    cef_renderer::RendererProcess::Get()->Initialize(extension, const_cast<GVariant*>(user_data));
}
