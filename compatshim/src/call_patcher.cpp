/*
 * Sends one x86 near call in loaded code to a new target by rewriting its 32-bit displacement in
 * place, after checking that the call is there and goes where expected. patchCallSite makes the
 * call's page writable, writes the new displacement, then sets the page back to read and execute.
 * patchExitPaths uses it on the call inside exit and on the call located from pthread_create. It
 * derives each call site and its expected callee from the layout offsets and records the callee in
 * ExitPaths, clearing it again when that patch does not happen.
 */
#include "call_patcher.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "diag.h"

namespace compatshim {
namespace {

constexpr std::uintptr_t kPageSize = 4096;
// A near call is one opcode byte followed by a signed 32-bit displacement.
constexpr std::size_t kCallLength = 5;
constexpr unsigned char kNearCall = 0xE8;

void dumpCall(const char* when, const char* label, const unsigned char* callSite)
{
    dbg_printf("%s: Contents of call to %s is:", when, label);
    for (std::size_t i = 0; i < kCallLength; ++i)
        dbg_printf(" %.2x", callSite[i]);
    dbg_printf("\n");
}

std::int64_t displacement(const unsigned char* callSite, const void* target)
{
    // The displacement counts from the end of the call. For a call at 0x1000 to 0x2000 it is
    // 0x2000 - 0x1005 = 0xFFB.
    auto from = reinterpret_cast<std::uintptr_t>(callSite) + kCallLength;
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(target) - from);
}

}  // namespace

const void* nearCallTarget(const unsigned char* callSite)
{
    std::int32_t offset;
    // memcpy is used because the displacement bytes need not be aligned. A call at 0x1000 with
    // offset 0x20 reaches 0x1025.
    std::memcpy(&offset, callSite + 1, sizeof offset);
    return callSite + kCallLength + offset;
}

PatchOutcome patchCallSite(const char* label, unsigned char* callSite, const char* targetLabel, const void* target,
                           const void* expectedTarget)
{
    dbg_printf("call to %s is at %p\n", label, static_cast<void*>(callSite));
    dbg_printf("%s is at %p\n", targetLabel, target);
    auto site = reinterpret_cast<std::uintptr_t>(callSite);
    auto* page = reinterpret_cast<void*>(site & ~(kPageSize - 1));
    dbg_printf("page boundary is at %p\n", page);

    // Only the one page is made writable: a call that runs into the next one is left alone.
    if ((site & (kPageSize - 1)) + kCallLength > kPageSize) {
        alwaysPrint("compatshim: call site crosses a page boundary, left unchanged");
        return PatchOutcome::CrossesPage;
    }
    std::int64_t distance = displacement(callSite, target);
    if (distance < INT32_MIN || distance > INT32_MAX) {
        alwaysPrint("compatshim: patch target is out of reach of the call site, left unchanged");
        return PatchOutcome::OutOfReach;
    }
    // A page that cannot be made writable may not be mapped at all: leave it unread.
    if (mprotect(page, kPageSize, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        alwaysPrint("compatshim: mprotect failed making page writable");
        return PatchOutcome::NotWritable;
    }

    dumpCall("BEFORE", label, callSite);
    PatchOutcome outcome = PatchOutcome::Patched;
    // When an expected target is given, a near call that already goes somewhere else is left as it
    // is.
    if (callSite[0] == kNearCall && (expectedTarget == nullptr || nearCallTarget(callSite) == expectedTarget)) {
        auto value = static_cast<std::int32_t>(distance);
        std::memcpy(callSite + 1, &value, sizeof value);
    } else {
        alwaysPrint("compatshim: Didn't find correct code to patch");
        outcome = PatchOutcome::NotExpectedCall;
    }
    dumpCall("AFTER", label, callSite);

    // A failure here is only reported, and the outcome still says whether the bytes were
    // rewritten.
    if (mprotect(page, kPageSize, PROT_READ | PROT_EXEC) != 0) {
        alwaysPrint("compatshim: mprotect failed making page unwritable");
    }
    return outcome;
}

void patchExitPaths(const LayoutOffsets& layout, unsigned char* exitFunction, unsigned char* pthreadCreateFunction,
                    const void* runExitHandlersPatch, const void* deallocateTsdPatch, ExitPaths& paths)
{
    paths = ExitPaths{};
    if (exitFunction == nullptr) {
        dbg_printf("compatshim: Unabled to find 'exit'\n");
    } else {
        dbg_printf("exit found at %p\n", static_cast<void*>(exitFunction));
        // __run_exit_handlers is taken to start runExitHandlersEntry bytes before exit, and its
        // call site runExitHandlersCall bytes after exit's start.
        unsigned char* runExitHandlers = exitFunction - layout.runExitHandlersEntry;
        dbg_printf("__run_exit_handlers computed to be at %p\n", static_cast<void*>(runExitHandlers));
        paths.runExitHandlers = runExitHandlers;
        if (patchCallSite("__run_exit_handlers_call", exitFunction + layout.runExitHandlersCall,
                          "call___run_exit_handlers_patch", runExitHandlersPatch,
                          runExitHandlers) != PatchOutcome::Patched) {
            // Null records that exit still calls the original function.
            paths.runExitHandlers = nullptr;
        }
    }

    if (pthreadCreateFunction == nullptr) {
        dbg_printf("Cant' find pthread_create--perhaps libpthread.so is not loaded (not needed)\n");
        return;
    }
    dbg_printf("pthread_create found at %p\n", static_cast<void*>(pthreadCreateFunction));
    unsigned char* deallocateTsd = pthreadCreateFunction - layout.deallocateTsdEntry;
    dbg_printf("__nptl_deallocate_tsd computed to be at %p\n", static_cast<void*>(deallocateTsd));
    paths.deallocateTsd = deallocateTsd;
    // This call site is found by subtracting deallocateTsdCall from pthread_create's address. It
    // is patched only if it currently reaches the computed __nptl_deallocate_tsd.
    if (patchCallSite("__nptl_deallocate_tsd_call", pthreadCreateFunction - layout.deallocateTsdCall,
                      "call___nptl_deallocate_tsd_patch", deallocateTsdPatch, deallocateTsd) != PatchOutcome::Patched) {
        paths.deallocateTsd = nullptr;
    }
}

}  // namespace compatshim
