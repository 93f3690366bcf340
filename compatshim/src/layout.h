// Where a C library's loader keeps the data the shim reads and writes, and the
// code distances inside the C library that the shim patches. Everything that
// depends on one release's memory layout goes through this header, so that the
// logic built on it can run against a layout of the caller's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace compatshim {

struct LayoutOffsets {
    // The loader's global data (_rtld_global).
    std::size_t namespaceTable;  // entries whose first word heads a namespace's list of objects
    std::size_t namespaceEntrySize;
    std::size_t namespaceSlots;   // entries in the table
    std::size_t namespacesInUse;  // size_t
    std::size_t loadLock;         // the recursive lock guarding loads and unloads
    std::size_t lockFunction;     // void (*)(void* lock)
    std::size_t unlockFunction;   // void (*)(void* lock)
    // A loaded object's link map.
    std::size_t loadBias;            // ElfW(Addr)
    std::size_t next;                // next object of the namespace
    std::size_t namespaceId;         // long
    std::size_t programHeaders;      // const ElfW(Phdr)*
    std::size_t programHeaderCount;  // uint16
    std::size_t typeByte;            // bits 0-1: how the object was loaded
    std::size_t flagsByte;           // contiguous-mapping bit
    std::size_t mapStart;            // ElfW(Addr)
    std::size_t mapEnd;              // ElfW(Addr)
    std::size_t flags1;              // uint32, the DT_FLAGS_1 word
    // Code distances from exit and from pthread_create.
    std::uint64_t runExitHandlersEntry;  // __run_exit_handlers starts this far before exit
    std::uint64_t runExitHandlersCall;   // its call inside exit starts this far after exit
    std::uint64_t deallocateTsdEntry;    // __nptl_deallocate_tsd starts this far before pthread_create
    std::uint64_t deallocateTsdCall;     // its call on the thread-exit path starts this far before pthread_create
};

// Release 2.17 of the GNU C library, x86-64 build.
inline constexpr LayoutOffsets kGlibc217{0,   144, 16,  2304, 2312, 3840, 3848, 0,  24,   48, 672,
                                         688, 788, 789, 832,  840,  980,  272,  18, 1296, 626};

inline constexpr unsigned kTypeMask = 0x3;
inline constexpr unsigned kTypeLoadedAtRunTime = 2;
inline constexpr unsigned kContiguousBit = 0x40;
inline constexpr std::uint32_t kNoDeleteBit = 0x8;  // DF_1_NODELETE

template <typename T>
T loadField(const void* base, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}

template <typename T>
void storeField(void* base, std::size_t offset, T value)
{
    std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}

// The loader seen through one layout. Link maps are opaque pointers.
class Loader {
public:
    using LockFunction = void (*)(void*);

    constexpr Loader() = default;
    constexpr Loader(const LayoutOffsets* offsets, void* rtldGlobal) : offsets_(offsets), rtld_(rtldGlobal) {}

    bool valid() const { return offsets_ != nullptr && rtld_ != nullptr; }
    const LayoutOffsets& offsets() const { return *offsets_; }
    void* base() const { return rtld_; }

    const void* namespacesInUseAddress() const { return at(offsets_->namespacesInUse); }
    std::size_t namespacesInUse() const { return loadField<std::size_t>(rtld_, offsets_->namespacesInUse); }
    std::size_t namespaceSlots() const { return offsets_->namespaceSlots; }
    void* namespaceHead(std::size_t ns) const
    {
        return loadField<void*>(rtld_, offsets_->namespaceTable + ns * offsets_->namespaceEntrySize);
    }
    void* mainProgram() const { return namespaceHead(0); }

    void lock() const { callLockFunction(offsets_->lockFunction); }
    void unlock() const { callLockFunction(offsets_->unlockFunction); }

    void* next(const void* map) const { return loadField<void*>(map, offsets_->next); }
    long namespaceOf(const void* map) const { return loadField<long>(map, offsets_->namespaceId); }
    std::uintptr_t loadBias(const void* map) const { return loadField<std::uintptr_t>(map, offsets_->loadBias); }
    std::uintptr_t mapStart(const void* map) const { return loadField<std::uintptr_t>(map, offsets_->mapStart); }
    std::uintptr_t mapEnd(const void* map) const { return loadField<std::uintptr_t>(map, offsets_->mapEnd); }
    const void* programHeaders(const void* map) const { return loadField<const void*>(map, offsets_->programHeaders); }
    std::uint16_t programHeaderCount(const void* map) const
    {
        return loadField<std::uint16_t>(map, offsets_->programHeaderCount);
    }
    bool loadedAtRunTime(const void* map) const
    {
        return (loadField<std::uint8_t>(map, offsets_->typeByte) & kTypeMask) == kTypeLoadedAtRunTime;
    }
    bool contiguous(const void* map) const
    {
        return (loadField<std::uint8_t>(map, offsets_->flagsByte) & kContiguousBit) != 0;
    }
    bool noDelete(const void* map) const
    {
        return (loadField<std::uint32_t>(map, offsets_->flags1) & kNoDeleteBit) != 0;
    }
    void setNoDelete(void* map, bool on) const
    {
        std::uint32_t flags = loadField<std::uint32_t>(map, offsets_->flags1);
        storeField<std::uint32_t>(map, offsets_->flags1, on ? (flags | kNoDeleteBit) : (flags & ~kNoDeleteBit));
    }

private:
    void* at(std::size_t offset) const { return static_cast<unsigned char*>(rtld_) + offset; }
    void callLockFunction(std::size_t slot) const
    {
        LockFunction function = loadField<LockFunction>(rtld_, slot);
        if (function != nullptr)
            function(at(offsets_->loadLock));
    }

    const LayoutOffsets* offsets_ = nullptr;
    void* rtld_ = nullptr;
};

}  // namespace compatshim
