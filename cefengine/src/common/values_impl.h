#pragma once

#include "include/cef_process_message.h"
#include "include/cef_values.h"

namespace cefengine {

// Marks a list (and everything in it) read-only, as received messages are.
void SetListReadOnly(CefRefPtr<CefListValue> list);

// A message whose argument list is |args| (taken as is) and read-only when
// |read_only|.
CefRefPtr<CefProcessMessage> MakeProcessMessage(const CefString& name, CefRefPtr<CefListValue> args, bool read_only);

}  // namespace cefengine
