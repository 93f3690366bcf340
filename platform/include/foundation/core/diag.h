#pragma once

// Diagnostic checks that stop the process.

#include "foundation/export.h"

// True when a failed internal check must stop the process (always, unless
// QX_DIAG_NO_TERMINATE is set, which tests of the non-stopping path use).
extern "C" QX_FOUNDATION_API bool fl_diag_terminate();

namespace foundation {
namespace core {
namespace diag {

// Writes the failed check to standard error and aborts.
[[noreturn]] QX_FOUNDATION_API void terminate(const char* expression, const char* file, int line, const char* function);

}  // namespace diag
}  // namespace core
}  // namespace foundation
