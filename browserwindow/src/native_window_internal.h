#pragma once
// What the source files of NativeWindow share: their trace logger and the
// messages they send to the page's renderer. Private to the library.

#include <string>
#include <vector>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "client_handler.h"

// One logger per tracing unit on the library's trace channel.
extern foundation::log::diagnostic_logger g_nativeWindowFunctionsLog;

#define NW_TRACE() QX_TRACE_FUNCTION(g_nativeWindowFunctionsLog)

namespace native_window_detail {

void sendToRenderer(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message);
CefRefPtr<CefProcessMessage> windowStateMessage(const std::string& key);
void runPageHook(scoped_refptr<ClientHandler> handler, const char* hook, const std::vector<std::string>& args);

}  // namespace native_window_detail
