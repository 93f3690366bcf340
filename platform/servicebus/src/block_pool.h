#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/veltrane/carrier/frames.h"
#include "foundation/core/thread_annotations.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

// Large blocks of requests are received into buffers a session keeps and
// reuses; before its delivery a request gets blocks of its own, made on the
// delivering thread (see Session::Impl::ownBlocks). Memory given back to the
// system and mapped again for every large message costs far more than a copy.
class BlockPool : public std::enable_shared_from_this<BlockPool> {
public:
    static constexpr std::size_t kMinBlock = 64 * 1024;     // smaller ones come from new[]
    static constexpr std::size_t kKeepBytes = 8 << 20;      // idle buffers kept per session
    static constexpr std::size_t kKeepAllBytes = 64 << 20;  // and by all sessions of the process

    ~BlockPool();
    veltrane::carrier::Payload take(std::size_t length);
    static bool owns(const veltrane::carrier::Payload& payload);
    std::size_t keptBytes() const;

private:
    struct Release {
        std::shared_ptr<BlockPool> pool;
        std::size_t capacity;
        void operator()(void* data) const;
    };
    void give(unsigned char* data, std::size_t capacity);

    static std::atomic<std::size_t> keptByAll_;
    mutable qx::Mutex mutex_;
    std::size_t kept_ QX_GUARDED_BY(mutex_) = 0;
    std::vector<std::pair<unsigned char*, std::size_t>> free_ QX_GUARDED_BY(mutex_);
};

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
