#pragma once

#include <string>
#include <vector>

#include "include/cef_command_line.h"

namespace cefengine {

// Makes |argv| the process's global command line (read-only afterwards).
void SetGlobalCommandLine(const std::vector<std::string>& argv);
// The global command line's argv as strings (empty before it is set).
std::vector<std::string> GetGlobalArgv();

}  // namespace cefengine
