// Writing: a session's messages go out in order, from the sending thread
// while the socket takes them, else from a writability wait.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/core/demangle.hpp>
#include <boost/make_shared.hpp>

#include "foundation/text/error.h"
#include "session_internal.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

using veltrane::carrier::DataFrame;
using veltrane::carrier::FrameType;
using veltrane::carrier::MessageStream;

// Lays out the scatter list: the head, then each non-empty payload, pointing into the frames,
// which must therefore outlive the write. `bytes` is what goes on the wire, and `cost` adds fixed
// overheads for queue accounting. An 80-byte head with payloads of 100 and 0 bytes gives two
// entries, bytes 180 and cost 180 + kQueuedMessageOverheadBytes + 2 * kFrameOverheadBytes.
void OutMessage::prepare()
{
    iov.clear();
    iov.push_back(iovec{head.data(), head.size()});
    bytes = head.size();
    for (auto& f : frames) {
        if (f->payload().length() > 0)
            iov.push_back(iovec{f->payload().data(), f->payload().length()});
        bytes += f->payload().length();
    }
    iovPos = 0;
    cost = bytes + kQueuedMessageOverheadBytes + frames.size() * kFrameOverheadBytes;
}

bool Session::Impl::queueOver() const
{
    return queuedBytes > queueLimitBytes() || budget->queueOver(queuedBytes);
}

// Callers hold the mutex. Returns all queued bytes to the server budget.
void Session::Impl::dropQueue()
{
    queue.clear();
    budget->unqueued(queuedBytes, queuedBytes);
    queuedBytes = 0;
    queuedBytesNow.store(0);
}

// When nobody is writing, this thread becomes the writer and writes at once; otherwise the message
// joins the running writer's queue. Sent means written or queued, and a later write failure closes
// the session instead of reaching the caller.
Session::Impl::SendResult Session::Impl::send(OutMessage message, bool bounded)
{
    message.prepare();
    {
        qx::MutexLock lock(mutex);
        if (state == State::Closed || closing || fd < 0)
            return SendResult::Closed;
        // The QueueFull check applies only to bounded sends with something already queued, so one
        // message larger than the bound is still accepted. With a 256 MiB limit, 400 MiB queued
        // plus a 200 MiB message exceeds 512 MiB and is refused.
        if (writing) {
            // A partner that stops reading must not make us hoard memory.
            if (bounded && !queue.empty() && queuedBytes + message.cost > 2 * Session::maxMessageSize())
                return SendResult::QueueFull;
            budget->queued(queuedBytes, message.cost);
            queuedBytes += message.cost;
            queuedBytesNow.store(queuedBytes, std::memory_order_relaxed);
            queue.push_back(std::move(message));
            if (queueOver())
                armStallTimer();
            return SendResult::Sent;
        }
        // Set under the lock, so a concurrent send queues behind this write instead of
        // interleaving bytes on the socket.
        writing = true;
    }
    writeLoop(std::make_unique<OutMessage>(std::move(message)));
    return SendResult::Sent;
}

// Writes `current` and then each queued message until the queue is empty, and only the thread that
// set `writing` runs it. `self` keeps the session alive across the asynchronous wait.
void Session::Impl::writeLoop(std::unique_ptr<OutMessage> current)
{
    auto self = shared_from_this();
    while (current) {
        while (current->iovPos < current->iov.size()) {
            msghdr msg{};
            msg.msg_iov = &current->iov[current->iovPos];
            msg.msg_iovlen = std::min<std::size_t>(current->iov.size() - current->iovPos, 512);
            const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // The socket is full, so the message, with its progress in iovPos, is parked until
                // the socket is writable, and the loop then continues in the handler.
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    std::shared_ptr<OutMessage> held(current.release());
                    socket->async_wait(GenericSocket::wait_write, [self, held](const boost::system::error_code& ec) {
                        auto rest = std::make_unique<OutMessage>(std::move(*held));
                        if (ec) {
                            self->close(makeError("write failed: " + ec.message(), ec));
                            qx::MutexLock lock(self->mutex);
                            self->writing = false;
                            self->dropQueue();
                            return;
                        }
                        self->writeLoop(std::move(rest));
                    });
                    return;
                }
                // Any other error closes the session and drops the queue, clearing `writing` under
                // the lock.
                const int err = errno;
                close(makeError(std::string("write failed: ") + foundation::text::errno_text(err),
                                boost::system::error_code(err, boost::system::system_category())));
                qx::MutexLock lock(mutex);
                writing = false;
                dropQueue();
                return;
            }
            bytesWritten.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            std::size_t left = static_cast<std::size_t>(n);
            // Skips fully written entries and trims a partly written one. With entries of 32 and
            // 100 bytes and n = 50, the first is done and the second starts 18 bytes in with 82
            // left.
            while (left > 0 && current->iovPos < current->iov.size()) {
                iovec& v = current->iov[current->iovPos];
                if (left >= v.iov_len) {
                    left -= v.iov_len;
                    ++current->iovPos;
                } else {
                    v.iov_base = static_cast<char*>(v.iov_base) + left;
                    v.iov_len -= left;
                    left = 0;
                }
            }
        }
        const bool closeAfter = current->closeAfter;
        current.reset();  // releases the payloads
        // A Bye envelope closes the session only after its last byte is written.
        if (closeAfter)
            close(std::nullopt);
        bool resume = false;
        {
            qx::MutexLock lock(mutex);
            // `writing` is cleared in the same locked step that finds the queue empty. A
            // concurrent send therefore either queued before this check or finds no writer and
            // writes itself, so no message is stranded.
            if (queue.empty() || closing || state == State::Closed) {
                writing = false;
                dropQueue();
                resume = paused || (!delivering && !deliveries.empty());
                cancelStallTimer();
            } else {
                budget->unqueued(queuedBytes, queue.front().cost);
                queuedBytes -= queue.front().cost;
                queuedBytesNow.store(queuedBytes, std::memory_order_relaxed);
                current = std::make_unique<OutMessage>(std::move(queue.front()));
                queue.pop_front();
                // Once the queue is back under its limits, paused reading or waiting deliveries
                // are resumed, outside the lock.
                if (!queueOver()) {
                    resume = paused || (!delivering && !deliveries.empty());
                    cancelStallTimer();
                }
            }
        }
        if (resume) {
            resumeReading();
            resumeDelivering();
        }
    }
}

// Sends the text in a single data frame. If the head cannot be built, for example because the text
// is over the size limit, nothing is sent.
void Session::Impl::sendEnvelope(wire::Kind kind, std::uint32_t id, const std::string& text)
{
    OutMessage out;
    out.frames.push_back(std::make_unique<DataFrame>(FrameType::Data, id, textPayload(text), false, 0));
    try {
        out.head = wire::encodeHead(kind, id, 0, out.frames, Session::maxMessageSize());
    } catch (const std::exception&) {
        return;
    }
    out.closeAfter = kind == wire::Kind::Bye;
    send(std::move(out));
}

// Serializes a reply in the form handleReply reads on the other end. If that fails, it sends an
// Error envelope with the exception text, which the requester raises as a runtime_error.
void Session::Impl::sendReply(std::uint32_t id, const exchange::ReplyPtr& reply)
{
    auto stream = std::make_shared<MessageStream>(id);
    const PartnerView view = partnerView();
    const std::shared_ptr<const serialization::Registry>& reg = view.registry;
    const SerializationContext context(view.name);
    unsigned long next = 0;
    try {
        // Replies travel wrapped in a reply message when the session speaks a
        // protocol that has one, else as the bare reply.
        if (!reply)
            throw std::invalid_argument("An empty reply cannot be sent");
        const auto& replyObject = *reply;
        if (auto wrap = reg->findByType<exchange::Message>(typeid(exchange::ReplyMessage))) {
            next = wrap->serialize(boost::make_shared<const exchange::ReplyMessage>(reply, view.id), id, 1, stream, reg,
                                   context);
        } else if (auto ser = reg->findByType<exchange::Reply>(typeid(replyObject))) {
            next = ser->serialize(reply, id, 1, stream, reg, context);
        } else {
            throw std::out_of_range("No serializer for reply type " +
                                    boost::core::demangle(typeid(replyObject).name()));
        }
        OutMessage out;
        out.frames = std::move(stream->frames());
        out.head = wire::encodeHead(wire::Kind::Reply, id, next - 1, out.frames, Session::maxMessageSize());
        send(std::move(out));
    } catch (const std::exception& e) {
        sendEnvelope(wire::Kind::Error, id, e.what());
    }
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
