// Reading: one reader at a time takes a session's bytes apart into
// messages and hands each complete one to dispatch().
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/asio/post.hpp>

#include "foundation/text/error.h"
#include "session_internal.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

namespace asio = boost::asio;
using veltrane::carrier::DataFrame;
using veltrane::carrier::FrameType;
using veltrane::carrier::Payload;
using veltrane::carrier::TaggedFrame;
namespace carrier_message = veltrane::carrier::message;

namespace {

// Hello and its acknowledgement are small; nothing larger is read before.
constexpr std::uint64_t kHandshakeMessageLimit = 64 * 1024;
// They carry one frame; an error envelope too.
constexpr std::uint32_t kHandshakeFrameLimit = 16;

}  // namespace

// One reader at a time: readLoop runs until the socket has no more data
// (then it waits for readability) or a message is complete. Before a complete
// message is handled, reading is handed on (to a posted readLoop when bytes
// are buffered, else to a readiness wait), so that a delivery that blocks
// never holds up the session.

void Session::Impl::startRead()
{
    // Reading begins only when the socket reports data; nothing is read here directly.
    armReadable();
}

void Session::Impl::armReadable()
{
    // The captured `self` keeps the session alive while the wait is pending, so readLoop always
    // runs on a live object.
    auto self = shared_from_this();
    socket->async_wait(GenericSocket::wait_read, [self](const boost::system::error_code& ec) {
        if (ec) {
            // An aborted wait (the socket was cancelled or closed) ends the session without an
            // error; any other failure closes it with a read error.
            self->close(ec == asio::error::operation_aborted
                            ? std::nullopt
                            : std::optional<SessionError>(makeError("read failed: " + ec.message(), ec)));
            return;
        }
        self->readLoop();
    });
}

void Session::Impl::passOnReading()
{
    // Bytes already in the buffer would never wake a readiness wait, so a posted readLoop must
    // take them; only with an empty buffer is waiting on the socket enough.
    if (inStart < inEnd) {
        auto self = shared_from_this();
        asio::post(ctx, [self] { self->readLoop(); });
    } else {
        armReadable();
    }
}

Session::Impl::Parse Session::Impl::consume()
{
    for (;;) {
        // Recomputed on every pass because each stage moves inStart forward.
        const std::size_t avail = inEnd - inStart;
        switch (stage) {
            case ReadStage::Prefix: {
                // Pauses are only taken at a message boundary, so a message already started is
                // always read to its end.
                if (pauseForQueues())
                    return Parse::Paused;
                if (avail < wire::kPrefixSize)
                    return Parse::NeedMore;
                const bool open = handshaken.load(std::memory_order_acquire);
                // Before the handshake the limits are small and fixed: 64 KiB and 16 frames,
                // whatever the configured maximums.
                const std::uint64_t limit = open ? Session::maxMessageSize() : kHandshakeMessageLimit;
                std::string why = wire::decodePrefix(inbuf.data() + inStart, limit, header);
                const std::uint32_t frameLimit = open ? maxFrames() : kHandshakeFrameLimit;
                // The frame count is checked only when the prefix itself decoded cleanly, so the
                // first reason found is the one reported.
                if (why.empty() && header.frameCount > frameLimit)
                    why = std::to_string(header.frameCount) + " frames, more than the limit of " +
                          std::to_string(frameLimit);
                if (!why.empty()) {
                    close(makeError("malformed message: " + why,
                                    asio::error::make_error_code(asio::error::invalid_argument)));
                    return Parse::Failed;
                }
                // An answer that no request of ours waits for (it timed out,
                // or it never was) is dropped as it arrives, never kept.
                if (open && (header.kind == wire::Kind::Reply || header.kind == wire::Kind::Error)) {
                    // `pending` is changed by request() and expire() on other threads, hence the
                    // lock just for this lookup.
                    bool awaited;
                    {
                        qx::MutexLock lock(mutex);
                        awaited = pending.count(header.messageId) != 0;
                    }
                    if (!awaited) {
                        messageStart = std::chrono::steady_clock::now();
                        messagesStarted.fetch_add(1);
                        inStart += wire::kPrefixSize;
                        // A skipped message reserves nothing from the budget and keeps no bytes;
                        // it is still counted as started, so the frame timer also bounds how long
                        // it may drip in.
                        skipLeft = header.length - wire::kFixedSize;
                        stage = ReadStage::Skip;
                        break;
                    }
                }
                // Every message waits for room in the budget, its frames
                // counted at what they cost in memory; only the small
                // handshake messages always get it.
                const bool mustHave = !open;
                // For example, a message of length 1000 with 3 frames reserves 1000 + 3 × 320 =
                // 1960 bytes.
                const std::uint64_t cost = header.length + std::uint64_t(header.frameCount) * kFrameOverheadBytes;
                std::weak_ptr<Impl> weak = shared_from_this();
                // The waiter holds the session only weakly; moving pausedSelf out under the lock
                // means one wake resumes reading at most once, and none when the session already
                // resumed or went away.
                auto wake = [weak] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    std::shared_ptr<Impl> kept;
                    {
                        qx::MutexLock lock(self->mutex);
                        kept = std::move(self->pausedSelf);
                    }
                    if (kept)
                        asio::post(self->ctx, [kept] { kept->readLoop(); });
                };
                {
                    // While it waits, no read handler holds the session.
                    qx::MutexLock lock(mutex);
                    // A closing or closed session stops here and takes no reservation.
                    if (state == State::Closed || closing)
                        return Parse::Failed;
                    // Set before reserve() so that a wake fired by a release right after a refusal
                    // finds the reference, which keeps the session alive while nothing else does.
                    pausedSelf = shared_from_this();
                }
                // On refusal inStart has not moved, so the same prefix is decoded again when
                // readLoop is resumed.
                if (!budget->reserve(cost, mustHave, wake))
                    return Parse::Paused;
                {
                    qx::MutexLock lock(mutex);
                    pausedSelf.reset();
                }
                // Kept so releaseReservation frees exactly this cost.
                reserved.store(cost);
                messageStart = std::chrono::steady_clock::now();
                messagesStarted.fetch_add(1);
                inStart += wire::kPrefixSize;
                // The table grows as its bytes arrive, never ahead of them.
                table.clear();
                // A table larger than 64 KiB does not keep its peak capacity for the messages
                // after it.
                if (table.capacity() > 64 * 1024)
                    table.shrink_to_fit();
                tableFilled = 0;
                stage = ReadStage::Table;
                break;
            }
            case ReadStage::Table: {
                // The table may arrive over many reads; each pass takes only what is buffered and
                // what is still missing.
                const std::size_t take = std::min<std::uint64_t>(avail, header.tableBytes() - tableFilled);
                if (take)
                    table.insert(table.end(), inbuf.data() + inStart, inbuf.data() + inStart + take);
                inStart += take;
                tableFilled += take;
                if (tableFilled < header.tableBytes())
                    return Parse::NeedMore;
                const std::string why = wire::decodeTable(table.data(), header, entries, tags);
                if (!why.empty()) {
                    close(makeError("malformed message: " + why,
                                    asio::error::make_error_code(asio::error::invalid_argument)));
                    return Parse::Failed;
                }
                payloads.clear();
                pooledFrames.clear();
                // Only request payloads of at least kMinBlock come from the block pool, and their
                // frame indices go with the request; every other payload is allocated on its own.
                try {
                    for (const auto& e : entries) {
                        if (header.kind == wire::Kind::Request && e.payloadLength >= BlockPool::kMinBlock) {
                            payloads.push_back(blocks->take(e.payloadLength));
                            pooledFrames.push_back(e.frameIndex);
                        } else {
                            payloads.push_back(Payload::allocate(e.payloadLength));
                        }
                    }
                } catch (const std::bad_alloc&) {
                    // Frees the payloads already allocated before the session is closed.
                    payloads.clear();
                    close(makeError("message too large for memory"));
                    return Parse::Failed;
                }
                payloadIndex = 0;
                payloadOffset = 0;
                stage = ReadStage::Payloads;
                break;
            }
            case ReadStage::Payloads: {
                // payloadIndex and payloadOffset survive between calls (and are advanced by the
                // direct read in readLoop), so a payload filled over many reads resumes where it
                // stopped.
                while (payloadIndex < payloads.size()) {
                    Payload& p = payloads[payloadIndex];
                    const std::size_t need = p.length() - payloadOffset;
                    // A zero-length payload takes nothing and is passed at once, since its offset
                    // already equals its length.
                    const std::size_t take = std::min(inEnd - inStart, need);
                    if (take)
                        std::memcpy(p.data() + payloadOffset, inbuf.data() + inStart, take);
                    inStart += take;
                    payloadOffset += take;
                    if (payloadOffset < p.length())
                        return Parse::NeedMore;
                    ++payloadIndex;
                    payloadOffset = 0;
                }
                auto message = std::make_unique<carrier_message::Message>(header.messageId, header.topFrameIndex);
                // Entries, tags and payloads share their position, so entry i builds its frame
                // from tags[i] and payloads[i], which are moved out.
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    const auto& e = entries[i];
                    const auto type = static_cast<FrameType>(e.type);
                    if (e.frameClass == wire::TaggedClass)
                        message->putFrame(std::make_unique<TaggedFrame>(type, header.messageId, std::move(tags[i]),
                                                                        std::move(payloads[i]), e.frameIndex));
                    else
                        message->putFrame(std::make_unique<DataFrame>(type, header.messageId, std::move(payloads[i]),
                                                                      e.flag != 0, e.frameIndex));
                }
                payloads.clear();
                // Held until readLoop hands it, with `header` (unchanged until the next prefix),
                // to dispatch.
                ready = std::move(message);
                stage = ReadStage::Prefix;
                messagesFinished.fetch_add(1);
                // The reservation ends when the message is complete, before it is dispatched.
                releaseReservation();
                return Parse::Complete;
            }
            case ReadStage::Skip: {
                // Skipped bytes are only stepped over in the buffer, never copied.
                const std::size_t take = std::min<std::uint64_t>(avail, skipLeft);
                inStart += take;
                skipLeft -= take;
                if (skipLeft > 0)
                    return Parse::NeedMore;
                stage = ReadStage::Prefix;
                // Counting it finished makes a frame timer armed for this message do nothing.
                messagesFinished.fetch_add(1);
                break;
            }
        }
    }
}

void Session::Impl::readLoop()
{
    for (;;) {
        const Parse parsed = consume();
        if (parsed == Parse::Failed || parsed == Parse::Paused)
            return;
        if (parsed == Parse::Complete) {
            // False means reading has been handed on or the session ended, so this thread must
            // stop.
            if (!dispatch(header, std::move(ready)))
                return;
            continue;
        }
        // More bytes are needed. Large payload remainders are read straight
        // into their blocks; everything else goes through the buffer.
        ssize_t n;
        // A direct read is taken when the buffer is empty and the current payload still needs at
        // least half the buffer (32 KiB); e.g. a 100 KiB payload with 10 KiB filled qualifies, and
        // recvmsg scatters into up to 64 payload remainders.
        if (stage == ReadStage::Payloads && inStart == inEnd &&
            payloads[payloadIndex].length() - payloadOffset >= inbuf.size() / 2) {
            iovec iov[64];
            int count = 0;
            for (std::size_t i = payloadIndex; i < payloads.size() && count < 64; ++i) {
                const std::size_t skip = i == payloadIndex ? payloadOffset : 0;
                // Payloads already full (or empty) get no iovec.
                if (payloads[i].length() == skip)
                    continue;
                iov[count++] = iovec{payloads[i].data() + skip, payloads[i].length() - skip};
            }
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = static_cast<std::size_t>(count);
            n = ::recvmsg(fd, &msg, 0);
            if (n > 0) {
                // Spreads the received bytes over the payloads: with n = 50 KiB and 30 KiB missing
                // from the current one, that one completes and the next gets offset 20 KiB.
                std::size_t left = static_cast<std::size_t>(n);
                while (left > 0) {
                    const std::size_t need = payloads[payloadIndex].length() - payloadOffset;
                    if (left >= need) {
                        left -= need;
                        ++payloadIndex;
                        payloadOffset = 0;
                    } else {
                        payloadOffset += left;
                        left = 0;
                    }
                }
                // consume() notices when the last payload is full and builds the message.
                continue;
            }
        } else {
            // An empty buffer restarts at its front; partial data is moved down only when the
            // buffer's end is reached, not after every read.
            if (inStart == inEnd) {
                inStart = inEnd = 0;
            } else if (inStart > 0 && inEnd == inbuf.size()) {
                std::memmove(inbuf.data(), inbuf.data() + inStart, inEnd - inStart);
                inEnd -= inStart;
                inStart = 0;
            }
            n = ::recv(fd, inbuf.data() + inEnd, inbuf.size() - inEnd, 0);
            if (n > 0) {
                // Recorded only while the handshake is not yet done.
                if (!handshaken.load(std::memory_order_relaxed))
                    heardFrom.store(true, std::memory_order_relaxed);
                inEnd += static_cast<std::size_t>(n);
                continue;
            }
        }
        if (n == 0) {
            // End of stream is a clean close only between messages, with nothing buffered;
            // otherwise the partner left a message unfinished.
            const bool midMessage = stage != ReadStage::Prefix || inStart != inEnd;
            if (midMessage)
                close(makeError("connection lost mid-message: end of stream",
                                asio::error::make_error_code(asio::error::eof)));
            else
                close(std::nullopt);  // the partner ended between messages
            return;
        }
        // An interrupted call is retried.
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The frame timer matters only while a message is in progress; between messages an
            // idle peer is not bounded here.
            if (stage != ReadStage::Prefix)
                armFrameTimer();
            armReadable();
            return;
        }
        // Saved before close() or errno_text can change errno.
        const int err = errno;
        const bool midMessage = stage != ReadStage::Prefix || inStart != inEnd;
        // A reset or disconnected socket between messages counts as a clean end, like end of
        // stream.
        if (!midMessage && (err == ECONNRESET || err == ENOTCONN))
            close(std::nullopt);
        else
            close(makeError(std::string("connection lost mid-message: ") + foundation::text::errno_text(err),
                            boost::system::error_code(err, boost::system::system_category())));
        return;
    }
}

void Session::Impl::releaseReservation()
{
    // exchange(0) makes the release happen once, however many paths call this.
    if (const std::uint64_t bytes = reserved.exchange(0))
        budget->release(bytes);
}

// A message started and not finished within the frame timeout ends the
// session: a stalled or dripping peer must not hold its reservation.
void Session::Impl::armFrameTimer()
{
    const std::uint64_t serial = messagesStarted.load();
    // frameTimerFor remembers the message the timer was armed for, so repeated waits during one
    // message do not re-arm it.
    if (frameTimerFor == serial)
        return;
    frameTimerFor = serial;
    std::weak_ptr<Impl> weak = shared_from_this();
    qx::MutexLock lock(mutex);
    if (state == State::Closed || closing)
        return;
    if (!frameTimer)
        frameTimer = std::make_unique<asio::steady_timer>(ctx);
    // The deadline runs from the message's start, not from the latest wait: with a 5000 ms timeout
    // it expires 5 s after the prefix, however slowly the rest drips in.
    frameTimer->expires_at(messageStart + frameTimeout());
    // Setting a new expiry cancels any earlier wait, whose handler then sees an error and returns.
    frameTimer->async_wait([weak, serial](const boost::system::error_code& ec) {
        auto self = weak.lock();
        // messagesFinished reaching serial means the message this timer was armed for has ended,
        // so there is nothing to time out.
        if (ec || !self || self->messagesFinished.load() >= serial)
            return;
        self->close(makeError("message not finished within " + std::to_string(frameTimeout().count()) + " ms",
                              asio::error::make_error_code(asio::error::timed_out)));
    });
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
