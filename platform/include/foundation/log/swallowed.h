#pragma once

#include "foundation/export.h"

namespace foundation {
namespace log {

// For a catch block that must go on (a destructor, a clean-up, a peer that
// is already gone): writes what was caught, and where, to the "swallowed"
// channel at message level (QX_DIAG_LOG="swallowed=4" shows it). Call it only
// inside a catch block.
QX_FOUNDATION_API void log_swallowed(const char* where) noexcept;

}  // namespace log
}  // namespace foundation
