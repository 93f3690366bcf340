// JavaScript extensions registered with CefRegisterExtension.
#pragma once

#include <string>
#include <vector>

#include "src/renderer/v8_impl.h"

namespace cef_renderer {

// Evaluates every registered extension, in registration order, at global
// scope of |context|, with its native functions bound.
void InstallExtensions(V8ContextImpl* context);

// The code as it is evaluated: each `native function NAME();` becomes a
// function that forwards to |holder|.NAME. Names of the declared functions
// go to |natives|. Exposed for tests.
std::string RewriteExtensionCode(const std::string& code, const std::string& holder, std::vector<std::string>* natives);

}  // namespace cef_renderer
