/*
 * Keeps released receive buffers for reuse. take hands out a Payload whose Release returns the
 * block to this pool through give. give keeps the block only while both the per-pool cap
 * kKeepBytes and the process-wide cap kKeepAllBytes (counted in the static keptByAll_) allow, and
 * deletes it otherwise. Each Release holds a shared_ptr to the pool, so the pool lives until its
 * last block is released.
 */
#include "block_pool.h"

#include <algorithm>

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

std::atomic<std::size_t> BlockPool::keptByAll_{0};

BlockPool::~BlockPool()
{
    for (const auto& b : free_)
        delete[] b.first;
    keptByAll_.fetch_sub(kept_);
}

veltrane::carrier::Payload BlockPool::take(std::size_t length)
{
    unsigned char* data = nullptr;
    std::size_t capacity = length;
    {
        qx::MutexLock lock(mutex_);
        // A kept buffer serves a block of up to twice its own length.
        auto it = std::find_if(free_.begin(), free_.end(),
                               [length](const auto& b) { return b.second >= length && b.second / 2 <= length; });
        if (it != free_.end()) {
            data = it->first;
            capacity = it->second;
            kept_ -= capacity;
            keptByAll_.fetch_sub(capacity);
            free_.erase(it);
        }
    }
    if (!data)
        data = new unsigned char[length];
    // The buffer's capacity, not the requested length, goes into Release so a reused buffer comes
    // back with its full size; shared_from_this requires the pool to be owned by a shared_ptr.
    return veltrane::carrier::Payload(data, Release{shared_from_this(), capacity}, length);
}

bool BlockPool::owns(const veltrane::carrier::Payload& payload)
{
    return payload.releaseFunction().target<Release>() != nullptr;
}

std::size_t BlockPool::keptBytes() const
{
    qx::MutexLock lock(mutex_);
    return kept_;
}

void BlockPool::Release::operator()(void* data) const
{
    pool->give(static_cast<unsigned char*>(data), capacity);
}

void BlockPool::give(unsigned char* data, std::size_t capacity)
{
    {
        qx::MutexLock lock(mutex_);
        if (kept_ + capacity <= kKeepBytes) {
            // fetch_add reserves the bytes before the comparison, so two pools giving back at once
            // cannot both slip under the global cap; when the check fails the reservation is
            // undone.
            if (keptByAll_.fetch_add(capacity) + capacity <= kKeepAllBytes) {
                free_.emplace_back(data, capacity);
                kept_ += capacity;
                return;
            }
            keptByAll_.fetch_sub(capacity);
        }
    }
    delete[] data;
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
