/*
 * Runs one boost::asio io_context on at least one thread, each thread marking itself with a
 * thread-local key so runningInThisPool can recognise the pool's own threads. stop() acts once: it
 * drops the work guard, stops the context and joins the other threads. It then shuts down every
 * registered member still alive and, when called from outside the pool, polls the context so the
 * handlers those shutdowns release run instead of staying queued. Members join through
 * poolRegister and are held weakly. The destructor calls stop().
 */
#include "foundation/veltrane/threadpool/io_service_threadpool.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "pool_internal.h"
#include "foundation/log/swallowed.h"
#include "foundation/core/thread_annotations.h"

namespace foundation {
namespace veltrane {
namespace threadpool {

namespace {
// Holds the Impl address of the pool this thread belongs to, and null on any other thread.
thread_local const void* t_currentPool = nullptr;
}

// The io_context lives in a core that each thread co-owns, so that a pool
// released from one of its own threads is destroyed only after that thread
// has left run().
struct PoolCore {
    boost::asio::io_context ctx;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
};

struct IOServiceThreadpool::Impl {
    std::shared_ptr<PoolCore> core = std::make_shared<PoolCore>();
    std::vector<std::thread> threads QX_GUARDED_BY(mutex);
    mutable qx::Mutex mutex;
    bool stopped QX_GUARDED_BY(mutex) = false;
    // Weak, so registering does not keep a member alive.
    std::vector<std::weak_ptr<detail::PoolMember>> members QX_GUARDED_BY(mutex);
};

IOServiceThreadpool::IOServiceThreadpool() : impl_(std::make_unique<Impl>()) {}

std::shared_ptr<IOServiceThreadpool> IOServiceThreadpool::createThreadpool(std::size_t count)
{
    std::shared_ptr<IOServiceThreadpool> pool(new IOServiceThreadpool());
    // A count of 0 still starts one thread.
    count = std::max<std::size_t>(count, 1);
    const void* key = pool->impl_.get();
    for (std::size_t i = 0; i < count; ++i) {
        std::shared_ptr<PoolCore> core = pool->impl_->core;
        qx::MutexLock lock(pool->impl_->mutex);
        pool->impl_->threads.emplace_back([core, key] {
            t_currentPool = key;
            // run() returns normally only once it is stopped or out of work, and the guard rules
            // out the second until stop(). A handler that throws is logged and run() is entered
            // again.
            for (;;) {
                try {
                    core->ctx.run();
                    break;
                } catch (...) {
                    // A handler that throws must not end the thread.
                    foundation::log::log_swallowed("msg_svc thread pool: a handler");
                }
            }
            t_currentPool = nullptr;
        });
    }
    return pool;
}

IOServiceThreadpool::~IOServiceThreadpool()
{
    try {
        stop();
    } catch (...) {
        foundation::log::log_swallowed("msg_svc ~IOServiceThreadpool: stop");
    }
}

boost::asio::io_context& IOServiceThreadpool::ioService() noexcept
{
    return impl_->core->ctx;
}

std::size_t IOServiceThreadpool::threadCount() const noexcept
{
    qx::MutexLock lock(impl_->mutex);
    return impl_->threads.size();
}

bool IOServiceThreadpool::runningInThisPool() const noexcept
{
    return t_currentPool == impl_.get();
}

bool IOServiceThreadpool::stopped() const noexcept
{
    qx::MutexLock lock(impl_->mutex);
    return impl_->stopped;
}

void IOServiceThreadpool::stop()
{
    std::vector<std::thread> threads;
    std::vector<std::weak_ptr<detail::PoolMember>> members;
    {
        qx::MutexLock lock(impl_->mutex);
        if (impl_->stopped)
            return;
        impl_->stopped = true;
        threads.swap(impl_->threads);
        members.swap(impl_->members);
    }
    const bool onOwnThread = runningInThisPool();
    impl_->core->guard.reset();
    impl_->core->ctx.stop();
    for (auto& t : threads) {
        // A thread cannot join itself, so a pool stopped from one of its own threads detaches that
        // thread.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    // Close what still uses the pool and run the handlers that this ends, so
    // that nothing stays queued holding its session.
    for (auto& weak : members)
        if (auto member = weak.lock())
            member->shutdownForPoolStop();
    // Drains the handlers that the member shutdowns released, for up to eight rounds, ending at
    // the first round that runs none. restart() is needed because ctx.stop() would make poll()
    // return at once. This is skipped on a pool thread, which is still inside run().
    if (!onOwnThread) {
        for (int round = 0; round < 8; ++round) {
            impl_->core->ctx.restart();
            if (impl_->core->ctx.poll() == 0)
                break;
        }
    }
}

namespace detail {
PoolMember::~PoolMember() = default;
}

void poolRegister(IOServiceThreadpool& pool, const std::shared_ptr<detail::PoolMember>& member)
{
    auto& impl = *pool.impl_;
    qx::MutexLock lock(impl.mutex);
    // Expired entries are pruned on each registration, so the list holds little beyond live
    // members.
    impl.members.erase(std::remove_if(impl.members.begin(), impl.members.end(),
                                      [](const std::weak_ptr<detail::PoolMember>& w) { return w.expired(); }),
                       impl.members.end());
    impl.members.push_back(member);
}

}  // namespace threadpool
}  // namespace veltrane
}  // namespace foundation
