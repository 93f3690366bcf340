// A loader of the tests' own, laid out like the one the shim was made for:
// its global data and link maps are plain memory with the fields at the
// layout's offsets, and its load lock counts who takes it.
#pragma once

#include <elf.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "layout.h"

namespace compatshim::fakes {

class FakeLoader {
public:
    struct Segment {
        std::uint32_t type;
        std::uintptr_t address;  // relative to the load bias
        std::uintptr_t size;
    };
    // A loaded object mapped as one range [start, end), loaded at start-up into
    // namespace 0 unless told otherwise.
    struct Object {
        Object(std::uintptr_t first, std::uintptr_t last) : start(first), end(last) {}
        Object& inNamespace(std::size_t list, long claimed = -1)
        {
            ns = list;
            namespaceId = claimed;
            return *this;
        }
        Object& loadedByDlopen(bool pinned = false)
        {
            loadedAtRunTime = true;
            noDelete = pinned;
            return *this;
        }
        Object& withSegments(std::uintptr_t loadBias, std::vector<Segment> list)
        {
            contiguous = false;
            bias = loadBias;
            segments = std::move(list);
            return *this;
        }

        std::uintptr_t start;
        std::uintptr_t end;
        std::size_t ns = 0;     // the list it is put on
        long namespaceId = -1;  // what its link map says; -1: the list's own
        bool contiguous = true;
        bool loadedAtRunTime = false;
        bool noDelete = false;
        std::uintptr_t bias = 0;
        std::vector<Segment> segments;
    };

    // The global-data buffer ends 8 bytes past the unlock function's offset, so every field stored
    // in it must lie below that. Building a loader also points the lock check at this loader's
    // lock and zeroes the counters, which are static and shared by every instance: the last loader
    // built is the one they track.
    explicit FakeLoader(const LayoutOffsets& layout = kGlibc217) : layout_(layout), rtld_(layout.unlockFunction + 8)
    {
        storeField<Loader::LockFunction>(rtld_.data(), layout_.lockFunction, &lockLoad);
        storeField<Loader::LockFunction>(rtld_.data(), layout_.unlockFunction, &unlockLoad);
        setNamespacesInUse(1);
        lockAddress_ = rtld_.data() + layout_.loadLock;
        lockDepth_ = 0;
        lockCalls_ = 0;
        wrongLock_ = 0;
    }

    Loader loader() { return Loader(&layout_, rtld_.data()); }
    void setNamespacesInUse(std::size_t count)
    {
        storeField<std::size_t>(rtld_.data(), layout_.namespacesInUse, count);
    }

    // Appends an object to the end of its namespace's list.
    void* add(const Object& object)
    {
        // Zero-filled, so any field not stored below reads as zero; a map's next pointer, for one,
        // starts null and ends the list.
        auto& map = maps_.emplace_back(layout_.flags1 + 64, 0);
        // A deque keeps earlier elements in place as more are appended, so pointers already stored
        // into earlier maps and header arrays stay valid.
        auto& headers = headers_.emplace_back();
        for (const auto& segment : object.segments) {
            Elf64_Phdr header{};
            header.p_type = segment.type;
            // The segment's address is stored as it is, relative to the load bias stored on this
            // map.
            header.p_vaddr = segment.address;
            header.p_memsz = segment.size;
            headers.push_back(header);
        }
        void* self = map.data();
        storeField<std::uintptr_t>(self, layout_.loadBias, object.bias);
        // A namespace id of -1 stores the list index instead: an object put on list 1 with no
        // claimed id reads as namespace 1.
        storeField<long>(self, layout_.namespaceId,
                         object.namespaceId < 0 ? static_cast<long>(object.ns) : object.namespaceId);
        // An object without segments gets a null header pointer and a count of 0.
        storeField<const void*>(self, layout_.programHeaders, headers.empty() ? nullptr : headers.data());
        storeField<std::uint16_t>(self, layout_.programHeaderCount, static_cast<std::uint16_t>(headers.size()));
        // Only this byte tells the two apart: 2 for an object marked loadedByDlopen, 0 for one
        // loaded at start-up.
        storeField<std::uint8_t>(self, layout_.typeByte, object.loadedAtRunTime ? 2 : 0);
        storeField<std::uint8_t>(self, layout_.flagsByte, object.contiguous ? kContiguousBit : 0);
        storeField<std::uintptr_t>(self, layout_.mapStart, object.start);
        storeField<std::uintptr_t>(self, layout_.mapEnd, object.end);
        storeField<std::uint32_t>(self, layout_.flags1, object.noDelete ? kNoDeleteBit : 0);

        Loader view = loader();
        void* head = view.namespaceHead(object.ns);
        // An empty list gets this map as its head in the namespace table, at namespaceTable + ns *
        // namespaceEntrySize; otherwise the walk finds the last map and links this one after it.
        if (head == nullptr) {
            storeField<void*>(rtld_.data(), layout_.namespaceTable + object.ns * layout_.namespaceEntrySize, self);
        } else {
            while (view.next(head) != nullptr)
                head = view.next(head);
            storeField<void*>(head, layout_.next, self);
        }
        // The returned address is the new link map itself, which is what the loader view's list
        // walks yield.
        return self;
    }

    static int lockDepth() { return lockDepth_; }
    static int lockCalls() { return lockCalls_; }
    static int wrongLockCalls() { return wrongLock_; }

private:
    static void lockLoad(void* lock)
    {
        // A lock or unlock given any address but this loader's load lock is counted as wrong but
        // still changes the depth.
        if (lock != lockAddress_)
            ++wrongLock_;
        ++lockDepth_;
        // Only taking the lock counts as a call; unlocking just lowers the depth, so balanced use
        // returns it to 0.
        ++lockCalls_;
    }
    static void unlockLoad(void* lock)
    {
        if (lock != lockAddress_)
            ++wrongLock_;
        --lockDepth_;
    }

    LayoutOffsets layout_;
    std::vector<unsigned char> rtld_;
    std::deque<std::vector<unsigned char>> maps_;
    std::deque<std::vector<Elf64_Phdr>> headers_;

    static inline std::atomic<void*> lockAddress_{nullptr};
    static inline std::atomic<int> lockDepth_{0};
    static inline std::atomic<int> lockCalls_{0};
    static inline std::atomic<int> wrongLock_{0};
};

}  // namespace compatshim::fakes
