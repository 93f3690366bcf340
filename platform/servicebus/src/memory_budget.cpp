// The bytes of messages being received, shared by the sessions of a server.
#include <algorithm>

#include "session_internal.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

bool MemoryBudget::reserve(std::uint64_t bytes, bool mustHave, std::function<void()> waiter)
{
    qx::MutexLock lock(mutex_);
    if (mustHave || used_ == 0 || used_ + bytes <= limit_) {
        used_ += bytes;
        return true;
    }
    waiters_.push_back(std::move(waiter));
    return false;
}

void MemoryBudget::release(std::uint64_t bytes)
{
    std::vector<std::function<void()>> wake;
    {
        qx::MutexLock lock(mutex_);
        used_ -= std::min(used_, bytes);
        wake.swap(waiters_);
    }
    for (auto& w : wake)
        w();
}

std::uint64_t MemoryBudget::used() const
{
    qx::MutexLock lock(mutex_);
    return used_;
}

void MemoryBudget::queued(std::uint64_t before, std::uint64_t cost)
{
    qx::MutexLock lock(mutex_);
    if (before == 0 && cost > 0)
        ++queueHolders_;
    queued_ += cost;
}

void MemoryBudget::unqueued(std::uint64_t before, std::uint64_t cost)
{
    std::vector<std::function<void()>> wake;
    {
        qx::MutexLock lock(mutex_);
        const bool wasOver = queued_ > limit_;
        queued_ -= std::min(queued_, cost);
        const bool emptied = before > 0 && cost >= before;
        if (emptied && queueHolders_ > 0)
            --queueHolders_;
        // The others' shares grow when a queue empties, and nobody is held
        // once the sum is back within the limit.
        if (emptied || (wasOver && queued_ <= limit_))
            wake.swap(queueWaiters_);
    }
    for (auto& w : wake)
        w();
}

bool MemoryBudget::queueOverLocked(std::uint64_t own) const
{
    return own > 0 && queued_ > limit_ && own > limit_ / std::max<std::uint64_t>(1, queueHolders_);
}

bool MemoryBudget::queueOver(std::uint64_t own) const
{
    qx::MutexLock lock(mutex_);
    return queueOverLocked(own);
}

bool MemoryBudget::waitForQueueRoom(std::uint64_t own, std::function<void()> waiter)
{
    qx::MutexLock lock(mutex_);
    if (!queueOverLocked(own))
        return false;
    queueWaiters_.push_back(std::move(waiter));
    return true;
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
