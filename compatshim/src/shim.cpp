// The preloadable library: thread-local destructors for processes on release
// 2.17 of the GNU C library (x86-64). On any other release it changes nothing
// and hands its entry points on to the C library's and the loader's own.

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "call_patcher.h"
#include "diag.h"
#include "dtor_registry.h"
#include "elf_symbols.h"
#include "layout.h"

// A shim built against a newer C library must still load on 2.17, where the
// loader calls live in libdl under their first x86-64 version.
#if defined(__x86_64__) && __GLIBC_PREREQ(2, 34)
__asm__(".symver dlsym,dlsym@GLIBC_2.2.5");
__asm__(".symver dlerror,dlerror@GLIBC_2.2.5");
#endif

extern "C" {
COMPATSHIM_EXPORT extern const std::uint64_t glibc_217___run_exit_handlers_entry_offset;
COMPATSHIM_EXPORT extern const std::uint64_t glibc_217___run_exit_handlers_call_exit_offset;
COMPATSHIM_EXPORT extern const std::uint64_t glibc_217___nptl_deallocate_tsd_entry_offset;
COMPATSHIM_EXPORT extern const std::uint64_t glibc_217___nptl_deallocate_tsd_call_offset;

COMPATSHIM_EXPORT int __cxa_thread_atexit_impl(void (*function)(void*), void* object, void* dsoSymbol);
COMPATSHIM_EXPORT void __call_tls_dtors();
COMPATSHIM_EXPORT void* _dl_find_dso_for_object(const void* address);
}

const std::uint64_t glibc_217___run_exit_handlers_entry_offset = compatshim::kGlibc217.runExitHandlersEntry;
const std::uint64_t glibc_217___run_exit_handlers_call_exit_offset = compatshim::kGlibc217.runExitHandlersCall;
const std::uint64_t glibc_217___nptl_deallocate_tsd_entry_offset = compatshim::kGlibc217.deallocateTsdEntry;
const std::uint64_t glibc_217___nptl_deallocate_tsd_call_offset = compatshim::kGlibc217.deallocateTsdCall;

namespace {

using namespace compatshim;

enum Mode : int {
    kUnresolved,
    kResolving,
    kOwnRegistry,  // release 2.17: the shim keeps the destructors itself
    kForwarding,   // any other release: the C library's and loader's own definitions do the work
    kInert,        // release 2.17 without the loader's data: nothing can be kept
};

using ThreadAtexitFunction = int (*)(void (*)(void*), void*, void*);
using CallTlsDtorsFunction = void (*)();
using FindDsoFunction = void* (*)(const void*);

// What the shim hands its work to, found by reading the loader's and the C
// library's symbol tables: no call that could come back to the shim's exports
// (on newer releases the C library's dlsym, dladdr and __cxa_thread_atexit_impl
// ask _dl_find_dso_for_object), no lock, no error state left behind.
struct EntryPoints {
    int mode = kUnresolved;
    FindDsoFunction loaderFindDso = nullptr;
    ThreadAtexitFunction libcThreadAtexit = nullptr;
    CallTlsDtorsFunction libcCallTlsDtors = nullptr;
    void* rtldGlobal = nullptr;  // release 2.17 only
};

template <typename Function>
Function symbolOf(std::uintptr_t base, const char* name)
{
    return reinterpret_cast<Function>(findDynamicSymbol(base, name));
}

// The same answer wherever and however often it runs.
EntryPoints lookUpEntryPoints()
{
    EntryPoints found;
    std::uintptr_t loader = loaderBase();
    if (std::strcmp(gnu_get_libc_version(), "2.17") == 0) {
        found.rtldGlobal = findDynamicSymbol(loader, "_rtld_global");
        found.mode = found.rtldGlobal != nullptr ? kOwnRegistry : kInert;
        return found;
    }
    found.mode = kForwarding;
    found.loaderFindDso = symbolOf<FindDsoFunction>(loader, "_dl_find_dso_for_object");
    if (found.loaderFindDso == nullptr)
        return found;
    // The C library is the object holding its own functions. The loader's
    // search reaches it before any object loaded at run time, so it needs no lock.
    const auto* libc =
        static_cast<const link_map*>(found.loaderFindDso(reinterpret_cast<const void*>(&gnu_get_libc_version)));
    if (libc != nullptr) {
        found.libcThreadAtexit = symbolOf<ThreadAtexitFunction>(libc->l_addr, "__cxa_thread_atexit_impl");
        found.libcCallTlsDtors = symbolOf<CallTlsDtorsFunction>(libc->l_addr, "__call_tls_dtors");
    }
    return found;
}

std::atomic<int> gMode{kUnresolved};
EntryPoints gEntryPoints;  // written once, before gMode leaves kResolving
DtorRegistry gRegistry;
ExitPaths gExitPaths;

// The mode, settled on first use (load time, or an earlier call from another
// library's constructor or from the C library itself). A thread that finds
// another settling it gets kResolving and works from its own look-up.
int currentMode()
{
    int mode = gMode.load(std::memory_order_acquire);
    if (mode != kUnresolved)
        return mode;
    if (!gMode.compare_exchange_strong(mode, kResolving, std::memory_order_acq_rel))
        return mode;
    gEntryPoints = lookUpEntryPoints();
    if (gEntryPoints.mode == kInert)
        alwaysPrint("compatshim: loader data not found, thread-local destructors stay unsupported");
    if (gEntryPoints.mode == kOwnRegistry) {
        gRegistry.loader = Loader(&kGlibc217, gEntryPoints.rtldGlobal);
        gRegistry.findDso = &_dl_find_dso_for_object;  // through the export, so an interposed definition wins
        gRegistry.allocate = &std::calloc;
        gRegistry.release = &std::free;
    }
    gMode.store(gEntryPoints.mode, std::memory_order_release);
    return gEntryPoints.mode;
}

// The settled entry points, or, while another thread settles them, the same
// ones looked up here.
const EntryPoints& entryPoints(EntryPoints& local)
{
    if (currentMode() != kResolving)
        return gEntryPoints;
    local = lookUpEntryPoints();
    return local;
}

using RunExitHandlersFunction = void (*)(int, void*, bool);
using DeallocateTsdFunction = void (*)();

// Reached from the rewritten call inside exit.
void call___run_exit_handlers_patch(int status, void* list, bool runAtExit)
{
    dbg_printf("In __run_exit_handlers patch\n");
    __call_tls_dtors();
    reinterpret_cast<RunExitHandlersFunction>(gExitPaths.runExitHandlers)(status, list, runAtExit);
    __builtin_unreachable();
}

// Reached from the rewritten call on the thread-exit path.
void call___nptl_deallocate_tsd_patch()
{
    dbg_printf("In __nptl_deallocate_tsd patch\n");
    __call_tls_dtors();
    reinterpret_cast<DeallocateTsdFunction>(gExitPaths.deallocateTsd)();
}

// Release 2.17 only: the registry is shared, so a registration that finds
// another thread settling the mode waits for it (that thread only reads memory).
bool ownRegistryReady()
{
    constexpr int kMaxYields = 1 << 20;
    for (int i = 0; i < kMaxYields && gMode.load(std::memory_order_acquire) == kResolving; ++i)
        sched_yield();
    return gMode.load(std::memory_order_acquire) == kOwnRegistry;
}

__attribute__((constructor)) void shimInit()
{
    init_diag();
    dbg_printf("In constructor\n");
    EntryPoints local;
    int mode = entryPoints(local).mode;
    if (mode == kForwarding) {
        dbg_printf("compatshim: C library release %s is not 2.17: nothing patched, calls forwarded\n",
                   gnu_get_libc_version());
        return;
    }
    if (mode != kOwnRegistry || !ownRegistryReady())
        return;
    auto* exitFunction = static_cast<unsigned char*>(dlsym(RTLD_NEXT, "exit"));
    auto* pthreadCreate = static_cast<unsigned char*>(dlsym(RTLD_NEXT, "pthread_create"));
    dlerror();
    patchExitPaths(kGlibc217, exitFunction, pthreadCreate,
                   reinterpret_cast<const void*>(&call___run_exit_handlers_patch),
                   reinterpret_cast<const void*>(&call___nptl_deallocate_tsd_patch), gExitPaths);
}

}  // namespace

extern "C" int __cxa_thread_atexit_impl(void (*function)(void*), void* object, void* dsoSymbol)
{
    EntryPoints local;
    const EntryPoints& target = entryPoints(local);
    switch (target.mode) {
        case kOwnRegistry: return ownRegistryReady() ? registerThreadDtor(gRegistry, function, object, dsoSymbol) : -1;
        case kForwarding:
            dbg_printf("In __cxa_thread_atexit_impl for symbol %p (forwarded)\n", dsoSymbol);
            return target.libcThreadAtexit != nullptr ? target.libcThreadAtexit(function, object, dsoSymbol) : -1;
        default: return -1;
    }
}

extern "C" void __call_tls_dtors()
{
    EntryPoints local;
    const EntryPoints& target = entryPoints(local);
    switch (target.mode) {
        case kOwnRegistry:
            // Nothing can have been registered before the registry was settled.
            if (gMode.load(std::memory_order_acquire) == kOwnRegistry)
                callThreadDtors(gRegistry);
            break;
        case kForwarding:
            dbg_printf("In __call_tls_dtors (forwarded)\n");
            if (target.libcCallTlsDtors != nullptr)
                target.libcCallTlsDtors();
            break;
        default: break;
    }
}

// Right from the first call, also before any constructor has run: it needs
// nothing but the loader's memory.
extern "C" void* _dl_find_dso_for_object(const void* address)
{
    EntryPoints local;
    const EntryPoints& target = entryPoints(local);
    switch (target.mode) {
        case kOwnRegistry: return findObjectContaining(Loader(&kGlibc217, target.rtldGlobal), address);
        case kForwarding:
            dbg_printf("  In _dl_find_dso_for_object for %p (forwarded)\n", address);
            return target.loaderFindDso != nullptr ? target.loaderFindDso(address) : nullptr;
        default: return nullptr;
    }
}
