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

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
