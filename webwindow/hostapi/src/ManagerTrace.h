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
// The signature a step of the manager's implementation is traced under: the
// compiler's, with the step named as a member of the manager, as it is known
// in the function log. Made once per step and never freed.
const std::string& managerStepSignature(const char* prettyFunction);

}  // namespace webwindow_hostapi

// Opens the function trace scope unless the library is past its release.
#define QX_MANAGER_TRACE()                               \
    std::optional<FunctionTraceScope> qx_manager_scope_; \
    if (!webwindow_hostapi::managerReleased())           \
    qx_manager_scope_.emplace(webwindow_hostapi::managerFunctionsLog(), __PRETTY_FUNCTION__)

// The same for a step of the manager's implementation.
#define QX_MANAGER_STEP_TRACE()                                                                             \
    static const std::string& qx_manager_step_signature_ =                                                  \
        webwindow_hostapi::managerStepSignature(__PRETTY_FUNCTION__);                                       \
    std::optional<FunctionTraceScope> qx_manager_scope_;                                                    \
    if (!webwindow_hostapi::managerReleased())                                                              \
    qx_manager_scope_.emplace(webwindow_hostapi::managerFunctionsLog(), qx_manager_step_signature_.c_str(), \
                              qx_manager_step_signature_.size())
