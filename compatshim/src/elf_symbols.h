// Definitions read straight from a loaded object's dynamic symbol table. The
// shim finds the loader's and the C library's own entry points this way: no
// call into the loader, so nothing can come back to the shim's exports, and
// it works before any constructor has run.
#pragma once

#include <cstdint>

namespace compatshim {

// The address of the defined dynamic symbol `name` of the ELF object whose
// load bias is `base` (its ELF header mapped there), or null. Hidden (non-default)
// versions are skipped. Reads memory only; takes no lock.
void* findDynamicSymbol(std::uintptr_t base, const char* name);

// The load bias of the running loader (ld.so), or 0 when it cannot be told.
std::uintptr_t loaderBase();

}  // namespace compatshim
