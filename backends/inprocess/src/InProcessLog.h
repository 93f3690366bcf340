#pragma once

// The back end's single-line diagnostics ("webwindow::functions").

#include <string>

namespace inprocess_log {

void message(const std::string& text);

}  // namespace inprocess_log
