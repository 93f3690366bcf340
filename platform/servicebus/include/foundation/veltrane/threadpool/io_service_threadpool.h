#pragma once

// An io_context run by a fixed number of threads. Sessions and the exchange
// run their I/O and deliveries on such a pool.

#include <cstddef>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "foundation/msg_svc/export.h"

namespace foundation {
namespace veltrane {
namespace threadpool {

namespace detail {
class PoolMember;
}

class QX_MS_API IOServiceThreadpool : public std::enable_shared_from_this<IOServiceThreadpool> {
public:
    // Starts `count` threads (at least one).
    static std::shared_ptr<IOServiceThreadpool> createThreadpool(std::size_t count);
    ~IOServiceThreadpool();
    IOServiceThreadpool(const IOServiceThreadpool&) = delete;
    IOServiceThreadpool& operator=(const IOServiceThreadpool&) = delete;

    boost::asio::io_context& ioService() noexcept;
    std::size_t threadCount() const noexcept;
    // True on one of this pool's threads.
    bool runningInThisPool() const noexcept;
    bool stopped() const noexcept;

    // Stops the io_context and joins the threads (a pool thread that calls it
    // is detached instead of joined). Idempotent.
    void stop();

private:
    friend void poolRegister(IOServiceThreadpool& pool, const std::shared_ptr<detail::PoolMember>& member);
    IOServiceThreadpool();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace threadpool
}  // namespace veltrane
}  // namespace foundation
