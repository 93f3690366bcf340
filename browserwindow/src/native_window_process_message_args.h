#pragma once
// What the source files of NativeWindowProcessMessageDelegate share: their
// trace logger and the readers of a command's arguments. Private to the
// library.

#include <string>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "include/cef_values.h"

extern foundation::log::diagnostic_logger g_processMessageHandlerFunctionsLog;

#define NWPM_TRACE() QX_TRACE_FUNCTION(g_processMessageHandlerFunctionsLog)

namespace process_message_args {

inline size_t argumentCount(CefRefPtr<CefListValue> args)
{
    return args ? args->GetSize() : 0;
}

inline bool hasType(CefRefPtr<CefListValue> list, size_t index, cef_value_type_t type)
{
    return list && index < list->GetSize() && list->GetType(index) == type;
}

inline std::string stringAt(CefRefPtr<CefListValue> list, size_t index)
{
    return hasType(list, index, VTYPE_STRING) ? list->GetString(index).ToString() : std::string();
}

}  // namespace process_message_args
