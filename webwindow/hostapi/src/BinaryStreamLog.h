#pragma once

// The binary streams' log channel, "webwindow_util::BinaryStream", shared by
// the files of the streams.

#include <string>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"

namespace webwindow_hostapi {

foundation::log::diagnostic_logger& streamLog();
// `text` followed by `name`, when the channel's messages are on.
void logStreamMessage(const std::string& text, const std::string& name);

}  // namespace webwindow_hostapi
