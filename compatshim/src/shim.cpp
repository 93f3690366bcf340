// The preloadable library: thread-local destructors for processes on release
// 2.17 of the GNU C library (x86-64). On any other release it changes nothing
// and hands its entry points on to the C library's and the loader's own.

#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <gnu/libc-version.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "call_patcher.h"
#include "diag.h"
#include "dtor_registry.h"
#include "layout.h"

// A shim built against a newer C library must still load on 2.17, where the
// loader calls live in libdl under their first x86-64 version.
#if defined(__x86_64__) && __GLIBC_PREREQ(2, 34)
__asm__(".symver dlopen,dlopen@GLIBC_2.2.5");
__asm__(".symver dlclose,dlclose@GLIBC_2.2.5");
__asm__(".symver dlsym,dlsym@GLIBC_2.2.5");
__asm__(".symver dlvsym,dlvsym@GLIBC_2.2.5");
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

// The shim's own definitions, whatever the exports above are bound to.
__attribute__((visibility("hidden"))) int compatshimOwnThreadAtexit(void (*)(void*), void*, void*);
__attribute__((visibility("hidden"))) void compatshimOwnCallTlsDtors();
__attribute__((visibility("hidden"))) void* compatshimOwnFindDso(const void*);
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

std::atomic<int> gMode{kUnresolved};
DtorRegistry gRegistry;
ExitPaths gExitPaths;

using ThreadAtexitFunction = int (*)(void (*)(void*), void*, void*);
using CallTlsDtorsFunction = void (*)();
using FindDsoFunction = void* (*)(const void*);
ThreadAtexitFunction gLibcThreadAtexit = nullptr;
CallTlsDtorsFunction gLibcCallTlsDtors = nullptr;
FindDsoFunction gLoaderFindDso = nullptr;

// A versioned definition from the loader or the C library (whose scope holds
// the loader too), through their own handles: never RTLD_NEXT or the global
// scope, which on newer releases ask _dl_find_dso_for_object, that is the shim.
void* lookupVersioned(const char* name, const char* version, const void* own)
{
    for (const char* object : {LD_SO, LIBC_SO}) {
        void* handle = dlopen(object, RTLD_LAZY | RTLD_NOLOAD);
        void* symbol = nullptr;
        if (handle != nullptr) {
            symbol = dlvsym(handle, name, version);
            dlclose(handle);
        }
        dlerror();  // leave no error of ours for the program's next dlerror()
        if (symbol != nullptr && symbol != own)
            return symbol;
    }
    return nullptr;
}

template <typename Function>
Function lookupFunction(const char* name, const char* version, Function own)
{
    return reinterpret_cast<Function>(lookupVersioned(name, version, reinterpret_cast<const void*>(own)));
}

int resolveMode()
{
    if (std::strcmp(gnu_get_libc_version(), "2.17") != 0) {
        gLibcThreadAtexit = lookupFunction("__cxa_thread_atexit_impl", "GLIBC_2.18", &compatshimOwnThreadAtexit);
        gLibcCallTlsDtors = lookupFunction("__call_tls_dtors", "GLIBC_PRIVATE", &compatshimOwnCallTlsDtors);
        gLoaderFindDso = lookupFunction("_dl_find_dso_for_object", "GLIBC_PRIVATE", &compatshimOwnFindDso);
        return kForwarding;
    }
    void* rtldGlobal = lookupVersioned("_rtld_global", "GLIBC_PRIVATE", nullptr);
    if (rtldGlobal == nullptr) {
        alwaysPrint("compatshim: loader data not found, thread-local destructors stay unsupported");
        return kInert;
    }
    gRegistry.loader = Loader(&kGlibc217, rtldGlobal);
    gRegistry.findDso = &_dl_find_dso_for_object;  // through the export, so an interposed definition wins
    gRegistry.allocate = &std::calloc;
    gRegistry.release = &std::free;
    return kOwnRegistry;
}

// The mode, settled on first use (load time, or an earlier registration from
// another library's constructor).
int currentMode()
{
    int mode = gMode.load(std::memory_order_acquire);
    if (mode != kUnresolved)
        return mode;
    if (!gMode.compare_exchange_strong(mode, kResolving, std::memory_order_acq_rel))
        return mode;
    mode = resolveMode();
    gMode.store(mode, std::memory_order_release);
    return mode;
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

__attribute__((constructor)) void shimInit()
{
    init_diag();
    dbg_printf("In constructor\n");
    int mode = currentMode();
    if (mode == kForwarding) {
        dbg_printf("compatshim: C library release %s is not 2.17: nothing patched, calls forwarded\n",
                   gnu_get_libc_version());
        return;
    }
    if (mode != kOwnRegistry)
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
    switch (currentMode()) {
        case kOwnRegistry: return registerThreadDtor(gRegistry, function, object, dsoSymbol);
        case kForwarding:
            dbg_printf("In __cxa_thread_atexit_impl for symbol %p (forwarded)\n", dsoSymbol);
            return gLibcThreadAtexit != nullptr ? gLibcThreadAtexit(function, object, dsoSymbol) : -1;
        default: return -1;
    }
}

extern "C" void __call_tls_dtors()
{
    switch (currentMode()) {
        case kOwnRegistry: callThreadDtors(gRegistry); break;
        case kForwarding:
            dbg_printf("In __call_tls_dtors (forwarded)\n");
            if (gLibcCallTlsDtors != nullptr)
                gLibcCallTlsDtors();
            break;
        default: break;
    }
}

// Called by the loader itself on newer releases (dlopen, dladdr, dlsym): never
// settles the mode here, and answers null until it is settled.
extern "C" void* _dl_find_dso_for_object(const void* address)
{
    switch (gMode.load(std::memory_order_acquire)) {
        case kOwnRegistry: return findObjectContaining(gRegistry.loader, address);
        case kForwarding:
            dbg_printf("  In _dl_find_dso_for_object for %p (forwarded)\n", address);
            return gLoaderFindDso != nullptr ? gLoaderFindDso(address) : nullptr;
        default: return nullptr;
    }
}

extern "C" int compatshimOwnThreadAtexit(void (*)(void*), void*, void*)
    __attribute__((alias("__cxa_thread_atexit_impl")));
extern "C" void compatshimOwnCallTlsDtors() __attribute__((alias("__call_tls_dtors")));
extern "C" void* compatshimOwnFindDso(const void*) __attribute__((alias("_dl_find_dso_for_object")));
