#pragma once

#include <string>

#include "include/internal/cef_types.h"

namespace cefengine {

// |file| empty: stderr. |cef_severity|: a cef_log_severity_t.
void ConfigureLogging(const std::string& file, int cef_severity);
void SetVlogLevel(int level);
std::string GetLogFile();

}  // namespace cefengine
