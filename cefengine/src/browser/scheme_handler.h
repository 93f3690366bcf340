#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace cefengine {

// Serves |scheme| in |context| through the registered CEF scheme handler
// factories (asked on the IO thread).
void RegisterSchemeWithEngine(WebKitWebContext* context, const std::string& scheme);

}  // namespace cefengine
