// Diagnostics of the shim: printed to standard output only when COMPATSHIM_DIAG
// is set; the few messages about a failed patch are printed always.
#pragma once

#define COMPATSHIM_EXPORT __attribute__((visibility("default")))

extern "C" {
COMPATSHIM_EXPORT int dbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
COMPATSHIM_EXPORT void init_diag();
}

namespace compatshim {

bool diagEnabled();
void setDiagEnabled(bool enabled);
// A message printed whether diagnostics are on or not (one line).
void alwaysPrint(const char* message);

}  // namespace compatshim
