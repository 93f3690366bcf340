/*
 * Keeps each thread's destructors for thread-local objects and, for each loaded object, how many
 * are still pending, so that an object loaded at run time is kept mapped until they have run.
 * registerThreadDtor charges an entry to the object that owns the given symbol, counts it in the
 * shared records under the loader's lock, and pushes it on the calling thread's list.
 * callThreadDtors pops and runs the entries and undoes the pin when a count reaches zero.
 * findObjectContaining walks the loader's namespaces for the object whose mapped segments contain
 * an address.
 */
#include "dtor_registry.h"

#include <elf.h>

#include <cstdlib>

#include "diag.h"

namespace compatshim {
namespace {

// Initial-exec: the shim is preloaded, so its thread data sits in the static
// block and reading it at thread exit never allocates.
__attribute__((tls_model("initial-exec"))) thread_local void* cachedLinkMap = nullptr;
// The calling thread's pending entries, newest at the head. Only the owning thread touches this
// list, so it takes no lock.
__attribute__((tls_model("initial-exec"))) thread_local TlsDtorEntry* threadDtorList = nullptr;

// Holds the loader's load lock for one scope and releases it on every return path. Copying is
// deleted so the lock is released only once.
class LoadLock {
public:
    explicit LoadLock(const Loader& loader) : loader_(loader) { loader_.lock(); }
    ~LoadLock() { loader_.unlock(); }
    LoadLock(const LoadLock&) = delete;
    LoadLock& operator=(const LoadLock&) = delete;

private:
    const Loader& loader_;
};

bool insideLoadSegment(const Loader& loader, const void* map, std::uintptr_t address)
{
    const auto* headers = static_cast<const Elf64_Phdr*>(loader.programHeaders(map));
    if (headers == nullptr)
        return false;
    std::uintptr_t bias = loader.loadBias(map);
    // The loop counts down from the last header. An address below a segment wraps the unsigned
    // subtraction to a huge value, so one comparison checks both ends. With bias 0x1000, p_vaddr
    // 0x200 and p_memsz 0x100, address 0x1250 gives 0x50 and is inside.
    for (std::size_t i = loader.programHeaderCount(map); i-- > 0;) {
        const Elf64_Phdr& header = headers[i];
        if (header.p_type == PT_LOAD && address - bias - header.p_vaddr < header.p_memsz)
            return true;
    }
    return false;
}

}  // namespace

LinkMapDtorCount* findDtorCount(const DtorRegistry& registry, const void* linkMap)
{
    for (LinkMapDtorCount* record = registry.counts; record != nullptr; record = record->next) {
        if (record->linkMap == linkMap)
            return record;
    }
    return nullptr;
}

int registerThreadDtor(DtorRegistry& registry, void (*function)(void*), void* object, void* dsoSymbol)
{
    // The entry is allocated before the lock is taken, so a failure here leaves nothing recorded.
    auto* entry = static_cast<TlsDtorEntry*>(registry.allocate(1, sizeof(TlsDtorEntry)));
    if (entry == nullptr)
        return -1;
    entry->function = function;
    entry->object = object;

    const Loader& loader = registry.loader;
    {
        LoadLock lock(loader);
        void* linkMap = nullptr;
        if (dsoSymbol != nullptr) {
            linkMap = registry.findDso(dsoSymbol);
            dbg_printf("In __cxa_thread_atexit_impl for symbol %p (%p)\n", dsoSymbol, linkMap);
            if (linkMap == nullptr)
                linkMap = loader.mainProgram();
            // The object is remembered per thread, so a later registration without a symbol is
            // charged to it.
            cachedLinkMap = linkMap;
        } else {
            // A first registration without a symbol has nothing cached: charge the program.
            linkMap = cachedLinkMap != nullptr ? cachedLinkMap : loader.mainProgram();
        }

        LinkMapDtorCount* record = findDtorCount(registry, linkMap);
        if (record == nullptr) {
            // allocate zeroes memory, so a new record starts with count 0 and pinnedByShim false.
            record = static_cast<LinkMapDtorCount*>(registry.allocate(1, sizeof(LinkMapDtorCount)));
            if (record == nullptr) {
                registry.release(entry);
                return -1;
            }
            record->linkMap = linkMap;
            record->next = registry.counts;
            registry.counts = record;
        }
        // Keep dlclose from unmapping the object while its destructors are pending;
        // an object pinned by someone else stays as it is.
        if (linkMap != nullptr && record->count == 0 && loader.loadedAtRunTime(linkMap) && !loader.noDelete(linkMap)) {
            loader.setNoDelete(linkMap, true);
            record->pinnedByShim = true;
        }
        ++record->count;
        entry->linkMap = linkMap;
    }
    entry->next = threadDtorList;
    threadDtorList = entry;
    return 0;
}

void callThreadDtors(DtorRegistry& registry)
{
    dbg_printf("In __call_tls_dtors\n");
    while (TlsDtorEntry* entry = threadDtorList) {
        // The entry is unlinked before it runs. A destructor that registers another one pushes it
        // on the head, and the loop runs it next.
        threadDtorList = entry->next;
        entry->function(entry->object);
        {
            // The count drops only after the destructor returns, so its object stays pinned while
            // the destructor's code runs.
            LoadLock lock(registry.loader);
            LinkMapDtorCount* record = findDtorCount(registry, entry->linkMap);
            if (record == nullptr) {
                alwaysPrint(
                    "__call_tls_dtors: fatal error: cound not find current link map in link_map_tls_dtor_count_list");
                std::abort();
            }
            // The flag is cleared only if the shim set it, so a pin owned by someone else stays.
            if (--record->count == 0 && record->pinnedByShim) {
                registry.loader.setNoDelete(record->linkMap, false);
                record->pinnedByShim = false;
            }
        }
        registry.release(entry);
    }
}

void* findObjectContaining(const Loader& loader, const void* address)
{
    dbg_printf("  In _dl_find_dso_for_object for %p\n", address);
    dbg_printf("  Address of GL(dl_nns) is %p\n", loader.namespacesInUseAddress());
    dbg_printf("  Address of _rtld_global is %p\n", loader.base());
    std::size_t namespaces = loader.namespacesInUse();
    dbg_printf("  Value of GL(dl_nns) is %d\n", static_cast<int>(namespaces));
    // The count read from the loader is clamped to the number of namespace slots before they are
    // walked.
    if (namespaces > loader.namespaceSlots())
        namespaces = loader.namespaceSlots();

    auto target = reinterpret_cast<std::uintptr_t>(address);
    for (std::size_t ns = 0; ns < namespaces; ++ns) {
        for (void* map = loader.namespaceHead(ns); map != nullptr; map = loader.next(map)) {
            if (target < loader.mapStart(map) || target >= loader.mapEnd(map))
                continue;
            // An object whose segments are not contiguous counts only if the address is inside one
            // of its load segments.
            if (!loader.contiguous(map) && !insideLoadSegment(loader, map, target))
                continue;
            long mapNamespace = loader.namespaceOf(map);
            // A map found under a namespace other than its own is reported but still returned.
            if (static_cast<long>(ns) != mapNamespace) {
                alwaysPrintf("_dl_find_dso_for_object: assertion failed: ns != l->l_ns: (%ld != %ld)",
                             static_cast<long>(ns), mapNamespace);
            }
            return map;
        }
    }
    return nullptr;
}

}  // namespace compatshim
