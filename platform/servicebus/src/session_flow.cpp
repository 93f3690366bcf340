// Back-pressure: reading pauses while replies are not read or requests wait
// for their delivery, and a partner that stops reading is ended.
#include <boost/asio/post.hpp>

#include "session_internal.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

namespace asio = boost::asio;

// Called by the reader between messages: true when reading stops because
// replies are not being read or requests wait for their delivery.
bool Session::Impl::pauseForQueues()
{
    const std::uint64_t limit = queueLimitBytes();
    const std::size_t queuedNow = queuedBytesNow.load(std::memory_order_relaxed);
    if (queuedNow <= limit && (queuedNow == 0 || !budget->queuesOver()) &&
        deliveryBytes.load(std::memory_order_relaxed) <= limit)
        return false;
    qx::MutexLock lock(mutex);
    const bool outFull = queueOver();
    if (!outFull && deliveryBytes.load() <= limit)
        return false;
    if (state == State::Closed || closing)
        return true;
    paused = true;
    pausedSelf = shared_from_this();  // no read handler holds the session now
    if (outFull)
        armStallTimer();
    return true;
}

void Session::Impl::cancelStallTimer()
{
    if (stallTimer && stallArmed) {
        boost::system::error_code ignored;
        stallTimer->cancel(ignored);
        stallArmed = false;
    }
}

// A partner that does not read its replies while they stay over the limit
// is ended after a while. Under the lock.
void Session::Impl::armStallTimer()
{
    if (state == State::Closed || closing)
        return;
    if (stallArmed)
        return;
    stallArmed = true;
    if (!stallTimer)
        stallTimer = std::make_unique<asio::steady_timer>(ctx);
    stallTimer->expires_after(stallTimeout());
    std::weak_ptr<Impl> weak = shared_from_this();
    stallTimer->async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self)
            return;
        {
            qx::MutexLock l(self->mutex);
            self->stallArmed = false;
            if (!self->queueOver())
                return;
        }
        self->close(
            makeError("the partner has not read its replies for " + std::to_string(stallTimeout().count()) + " ms",
                      asio::error::make_error_code(asio::error::timed_out)));
    });
}

void Session::Impl::resumeReading()
{
    {
        qx::MutexLock lock(mutex);
        const std::uint64_t limit = queueLimitBytes();
        if (!paused || state == State::Closed || closing)
            return;
        if (queueOver()) {
            armStallTimer();
            return;
        }
        if (deliveryBytes.load() > limit)
            return;
        paused = false;
        pausedSelf.reset();
    }
    auto self = shared_from_this();
    asio::post(ctx, [self] { self->readLoop(); });
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
