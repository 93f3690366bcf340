#pragma once

// The window manager's log of its functions, shared by its source files.

#include <optional>
#include <string>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"

namespace webwindow_hostapi {

// The channel "webwindowmanager::functions"; never destroyed.
foundation::log::diagnostic_logger& managerFunctionsLog();
// True once the library's static objects have released the manager.
bool managerReleased();
// A call that has no effect, with the reason.
void logIgnored(const std::string& text);

}  // namespace webwindow_hostapi

// Opens the function trace scope unless the library is past its release.
#define QX_MANAGER_TRACE()                               \
    std::optional<FunctionTraceScope> qx_manager_scope_; \
    if (!webwindow_hostapi::managerReleased())           \
    qx_manager_scope_.emplace(webwindow_hostapi::managerFunctionsLog(), __PRETTY_FUNCTION__)
