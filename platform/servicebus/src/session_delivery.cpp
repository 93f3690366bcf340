// What a complete message becomes: handshake messages go to the handshake,
// answers to our requests, and the partner's requests are delivered one at a
// time in the order they arrived.
#include <cstring>

#include <boost/asio/post.hpp>

#include "session_internal.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

namespace asio = boost::asio;
using veltrane::carrier::Payload;
using veltrane::carrier::TaggedFrame;
namespace carrier_message = veltrane::carrier::message;

// Requests of one session are delivered one at a time, in the order they
// arrived; reading goes on meanwhile.
void Session::Impl::deliverQueued()
{
    for (;;) {
        InRequest next;
        bool resume;
        {
            qx::MutexLock lock(mutex);
            if (deliveries.empty() || state == State::Closed || closing) {
                delivering = false;
                deliveries.clear();
                deliveryBytes.store(0);
                return;
            }
            if (holdForQueue()) {
                // Their replies would pass the bound: the rest wait until the
                // queue has drained (or the stall timeout ends the session).
                delivering = false;
                return;
            }
            next = std::move(deliveries.front());
            deliveries.pop_front();
            deliveryBytes.fetch_sub(next.bytes);
            resume = paused;
        }
        if (resume)
            resumeReading();
        handleRequest(next.id, std::move(next.message), next.pooled);
    }
}

void Session::Impl::resumeDelivering()
{
    {
        qx::MutexLock lock(mutex);
        if (delivering || deliveries.empty() || state == State::Closed || closing || holdForQueue())
            return;
        delivering = true;
    }
    auto self = shared_from_this();
    asio::post(ctx, [self] { self->deliverQueued(); });
}

bool Session::Impl::dispatch(const wire::Header& h, std::unique_ptr<carrier_message::Message> message)
{
    State current;
    {
        qx::MutexLock lock(mutex);
        current = state;
    }
    if (current == State::Closed)
        return false;
    if (current == State::Handshaking) {
        if (type == Session::Accepted && h.kind == wire::Kind::Hello)
            handleHello(std::move(message));
        else if (type == Session::Client && h.kind == wire::Kind::HelloAck)
            handleHelloAck(std::move(message));
        else if (h.kind == wire::Kind::Error)
            failHandshake("refused by the partner: " + payloadText(message->frame(0).get()));
        else
            failHandshake("unexpected message before the handshake ended");
        qx::MutexLock lock(mutex);
        return state == State::Open && !closing;
    }
    const std::uint32_t id = h.messageId;
    switch (h.kind) {
        case wire::Kind::Request: {
            {
                qx::MutexLock lock(mutex);
                deliveryBytes.fetch_add(h.length);
                deliveries.push_back(InRequest{id, std::move(message), h.length, std::move(pooledFrames)});
                pooledFrames.clear();
                if (delivering)
                    return true;
                delivering = true;
            }
            passOnReading();  // the next message is read while this one is delivered
            deliverQueued();
            return false;
        }
        case wire::Kind::Reply:
            // Completions only hand the answer over, so reading goes on here.
            handleReply(id, std::move(message));
            return true;
        case wire::Kind::Error: handleError(id, std::move(message)); return true;
        case wire::Kind::Bye: close(std::nullopt); return false;
        default: close(makeError("malformed message: handshake message on an open session")); return false;
    }
}

void Session::Impl::handleRequest(std::uint32_t id, std::unique_ptr<carrier_message::Message> message,
                                  const std::vector<unsigned long>& pooled)
{
    const PartnerView view = partnerView();
    const std::shared_ptr<const serialization::Registry>& reg = view.registry;
    const std::string& from = view.name;
    const exchange::IDType& fromId = view.id;
    exchange::ReplyPtr reply;
    try {
        // The pool's buffers stay with the session; the delivery gets blocks
        // of its own, which its reader may keep and free with delete[].
        for (const unsigned long index : pooled) {
            auto& slot = message->frame(index);
            if (!slot || !BlockPool::owns(slot->payload()))
                continue;
            Payload& shared = slot->payload();
            Payload own = Payload::allocate(shared.length());
            std::memcpy(own.data(), shared.data(), shared.length());
            shared = std::move(own);
        }
        std::string queue;
        if (auto& slot = message->frame(0)) {
            queue = payloadText(slot.get());
            slot.reset();
        }
        const unsigned long top = message->topFrameIndex();
        auto* tagged = dynamic_cast<TaggedFrame*>(message->frame(top).get());
        if (!tagged)
            throw std::runtime_error("The request has no top frame");
        auto ser = reg->findByName<exchange::Message>(tagged->tag());
        if (!ser)
            throw std::out_of_range("No serializer for message tag '" + tagged->tag() + "'");
        auto object = ser->deserialize(top, message, reg, SerializationContext(from));
        message.reset();
        if (!object)
            throw std::runtime_error("The message could not be read");
        reply = object->deliver(exchange::Routing(
            exchange::Address(exchange::ExchangeApi::instance()->localExchangeName(), queue), from, fromId));
        if (!reply)
            throw std::runtime_error("The delivery gave no reply");
    } catch (const std::exception& e) {
        sendEnvelope(wire::Kind::Error, id, e.what());
        return;
    } catch (...) {
        sendEnvelope(wire::Kind::Error, id, "The delivery failed");
        return;
    }
    sendReply(id, reply);
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
