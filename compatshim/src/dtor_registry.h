// Destructors of thread-local objects, kept per thread, and how many of them
// each loaded object still has pending.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout.h"

namespace compatshim {

struct TlsDtorEntry {
    void (*function)(void*);
    void* object;
    void* linkMap;  // the loaded object the registration is charged to
    TlsDtorEntry* next;
};

struct LinkMapDtorCount {
    void* linkMap;
    std::uint64_t count;  // registered and not yet run
    LinkMapDtorCount* next;
    bool pinnedByShim;  // the shim set DF_1_NODELETE and owes clearing it
};

struct DtorRegistry {
    Loader loader;
    // The loaded object containing an address, or null (called under the load lock).
    void* (*findDso)(const void* address) = nullptr;
    void* (*allocate)(std::size_t count, std::size_t size) = nullptr;  // zeroed, like calloc
    void (*release)(void*) = nullptr;
    // link_map_tls_dtor_count_list: guarded by the loader's load lock, records never freed.
    LinkMapDtorCount* counts = nullptr;
};

// Registers function(object) to run when the calling thread ends. Returns 0, or
// -1 with nothing registered when memory runs out.
int registerThreadDtor(DtorRegistry& registry, void (*function)(void*), void* object, void* dsoSymbol);

// Runs and forgets the calling thread's destructors, newest first, including
// those registered while they run.
void callThreadDtors(DtorRegistry& registry);

// The loaded object whose mapped segments contain the address, or null.
void* findObjectContaining(const Loader& loader, const void* address);

// The record of a loaded object, or null (load lock held).
LinkMapDtorCount* findDtorCount(const DtorRegistry& registry, const void* linkMap);

}  // namespace compatshim
