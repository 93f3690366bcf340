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
    if (queuedNow <= limit && !budget->queueOver(queuedNow) && deliveryBytes.load(std::memory_order_relaxed) <= limit)
        return false;
    qx::MutexLock lock(mutex);
    if (state == State::Closed || closing)
        return queueOver() || deliveryBytes.load() > limit;
    if (!holdForQueue() && deliveryBytes.load() <= limit)
        return false;
    paused = true;
    pausedSelf = shared_from_this();  // no read handler holds the session now
    return true;
}

bool Session::Impl::holdForQueue()
{
    if (queuedBytes > queueLimitBytes()) {
        armStallTimer();  // its own writes wake it
        return true;
    }
    if (budgetWaiting) {
        if (!budget->queueOver(queuedBytes))
            return false;
        armStallTimer();
        return true;
    }
    std::weak_ptr<Impl> weak = shared_from_this();
    const bool held = budget->waitForQueueRoom(queuedBytes, [weak] {
        // Runs under another session's lock: only hands over to this one's context.
        if (auto self = weak.lock())
            asio::post(self->ctx, [self] {
                {
                    qx::MutexLock lock(self->mutex);
                    self->budgetWaiting = false;
                }
                self->resumeReading();
                self->resumeDelivering();
            });
    });
    if (!held)
        return false;
    budgetWaiting = true;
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

// A partner that takes nothing of its replies for the stall timeout while its
// queue is over is ended; one that reads, however slowly, is not, and a queue
// no longer over resumes the session. Under the lock.
void Session::Impl::armStallTimer()
{
    if (state == State::Closed || closing)
        return;
    if (stallArmed)
        return;
    stallArmed = true;
    stallMark = bytesWritten.load();
    if (!stallTimer)
        stallTimer = std::make_unique<asio::steady_timer>(ctx);
    stallTimer->expires_after(stallTimeout());
    std::weak_ptr<Impl> weak = shared_from_this();
    stallTimer->async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self)
            return;
        bool resume = false;
        {
            qx::MutexLock l(self->mutex);
            self->stallArmed = false;
            if (self->state == State::Closed || self->closing)
                return;
            const bool over = self->queueOver();
            if (over && self->bytesWritten.load() != self->stallMark) {
                self->armStallTimer();  // the partner reads, if slowly
                return;
            }
            resume = !over;
        }
        if (resume) {
            self->resumeReading();
            self->resumeDelivering();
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
        if (holdForQueue())
            return;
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
