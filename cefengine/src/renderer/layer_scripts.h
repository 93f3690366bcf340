// The layer's own JavaScript, kept as files in src/renderer/js and compiled
// into the library as resources.
#pragma once

#include <string>

namespace cef_renderer {

// The source of the script file |name| (e.g. "v8_helpers.js"). Empty, with
// the cause logged, when the library does not hold it. Any thread.
std::string LayerScript(const std::string& name);

}  // namespace cef_renderer
