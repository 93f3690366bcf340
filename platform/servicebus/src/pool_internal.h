#pragma once

#include <memory>

#include "foundation/veltrane/threadpool/io_service_threadpool.h"

namespace foundation {
namespace veltrane {
namespace threadpool {

namespace detail {
// Something that runs on a pool and must be closed when the pool stops.
class PoolMember {
public:
    virtual ~PoolMember();
    // Called once the pool's threads have ended: close sockets so that the
    // handlers still queued complete and drop their owners.
    virtual void shutdownForPoolStop() = 0;
};
}  // namespace detail

void poolRegister(IOServiceThreadpool& pool, const std::shared_ptr<detail::PoolMember>& member);

}  // namespace threadpool
}  // namespace veltrane
}  // namespace foundation
