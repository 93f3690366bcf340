// Diagnostics of the shim: printed to standard output only when COMPATSHIM_DIAG
// is set; the few messages about a failed patch are printed always. Both are
// formatted on the stack and written to the descriptor in one call: they take
// no stream or allocator lock, since they run under the loader's lock, on the
// thread-exit path and while libraries are unloaded.
#pragma once

#define COMPATSHIM_EXPORT __attribute__((visibility("default")))

extern "C" {
COMPATSHIM_EXPORT int dbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
COMPATSHIM_EXPORT void init_diag();
}

namespace compatshim {

bool diagEnabled();
void setDiagEnabled(bool enabled);
// A message printed whether diagnostics are on or not (one line; the newline is added).
void alwaysPrint(const char* message);
void alwaysPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace compatshim
