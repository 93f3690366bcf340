// Our requests: sent with an id, answered by the partner's reply or error,
// failed when their reply timeout passes.
#include <boost/core/demangle.hpp>

#include "session_internal.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace session {

using veltrane::carrier::DataFrame;
using veltrane::carrier::FrameType;
using veltrane::carrier::MessageStream;
using veltrane::carrier::TaggedFrame;
namespace carrier_message = veltrane::carrier::message;

// Reserves an id and parks `done` in `pending` under the mutex, then serializes and sends outside
// it. From then on `done` belongs to whoever removes the entry first: this method on an encode or
// send failure, or handleReply, handleError or expire. Each of them calls it only after removal,
// so it runs at most once.
void Session::Impl::request(const exchange::MessagePtr& message, const exchange::Address& address,
                            exchange::ExchangeApi::Completion done)
{
    // Calls `done` directly, so it is used only before `done` has been moved into `pending`.
    auto fail = [&done](const std::string& why) { done(nullptr, std::make_exception_ptr(std::runtime_error(why))); };
    if (!message)
        return fail("No message to submit");
    std::shared_ptr<const serialization::Registry> reg;
    std::string to;
    std::uint32_t id = 0;
    const auto deadline = std::chrono::steady_clock::now() + exchange::ExchangeApi::replyTimeout();
    {
        qx::MutexLock lock(mutex);
        if (state == State::Open && !closing) {
            reg = registry;
            to = partner;
            // Ids wrap without using 0: when nextId is 4294967295 that id is taken and the counter
            // restarts at 1, so 0 stays free to mean that no entry was made.
            id = nextId++;
            if (nextId == 0)
                nextId = 1;
            pending[id] = PendingRequest{std::move(done), deadline};
        }
    }
    // Still 0 only when the session was not open or was closing. `done` was never moved then, so
    // fail can still call it.
    if (id == 0)
        return fail("The session to exchange '" + address.exchangeName() + "' is closed");

    // Returns the completion and erases the entry, or returns null when a reply, an error or
    // expiry got there first. Callers call the result outside the lock.
    auto takePending = [this, id]() -> exchange::ExchangeApi::Completion {
        qx::MutexLock lock(mutex);
        auto it = pending.find(id);
        if (it == pending.end())
            return nullptr;
        auto d = std::move(it->second.done);
        pending.erase(it);
        return d;
    };

    OutMessage out;
    try {
        const auto& messageObject = *message;
        // Looked up by the object's dynamic type, so each derived message needs its own registered
        // serializer.
        auto ser = reg->findByType<exchange::Message>(typeid(messageObject));
        if (!ser)
            throw std::out_of_range("No serializer for message type " +
                                    boost::core::demangle(typeid(messageObject).name()));
        auto stream = std::make_shared<MessageStream>(id);
        // The queue name goes first as its own data frame. The serializer starts at 1 and returns
        // the next index, so the head announces next - 1 as the top frame: a return of 4 announces
        // frame 3.
        stream->addFrame(std::make_unique<DataFrame>(FrameType::Data, id, textPayload(address.queueName()), false, 0));
        const unsigned long next = ser->serialize(message, id, 1, stream, reg, SerializationContext(to));
        out.frames = std::move(stream->frames());
        out.head = wire::encodeHead(wire::Kind::Request, id, next - 1, out.frames, Session::maxMessageSize());
    } catch (...) {
        if (auto d = takePending())
            d(nullptr, std::current_exception());
        return;
    }
    exchange::ExchangeApi::instance()->impl().watch(shared_from_this(), deadline);
    // Bounded, so a backed-up queue yields QueueFull rather than growing past twice the message
    // limit.
    const SendResult sent = send(std::move(out), true);
    if (sent != SendResult::Sent) {
        if (auto d = takePending())
            d(nullptr,
              std::make_exception_ptr(std::runtime_error(
                  "The session to exchange '" + address.exchangeName() +
                  (sent == SendResult::QueueFull ? "' is not reading: its send queue is full" : "' is closed"))));
    }
}

// Fails each request whose deadline is at or before `now` and returns the earliest deadline still
// pending, or nothing when none is left.
std::optional<std::chrono::steady_clock::time_point> Session::Impl::expire(std::chrono::steady_clock::time_point now)
{
    std::vector<exchange::ExchangeApi::Completion> expired;
    std::optional<std::chrono::steady_clock::time_point> earliest;
    {
        qx::MutexLock lock(mutex);
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->second.deadline <= now) {
                expired.push_back(std::move(it->second.done));
                it = pending.erase(it);
            } else {
                if (!earliest || it->second.deadline < *earliest)
                    earliest = it->second.deadline;
                ++it;
            }
        }
    }
    // Completions run with the mutex released, so it is not held while their code runs.
    for (auto& d : expired)
        if (d)
            d(nullptr, std::make_exception_ptr(std::runtime_error("Timed out waiting for the reply")));
    return earliest;
}

// Claims the pending entry first, so an answer to an expired or already failed request is dropped.
// The top frame must be tagged, and its tag names either the reply-message wrapper or a bare reply
// serializer, the two forms sendReply writes.
void Session::Impl::handleReply(std::uint32_t id, std::unique_ptr<carrier_message::Message> message)
{
    exchange::ExchangeApi::Completion done;
    std::shared_ptr<const serialization::Registry> reg;
    std::string from;
    {
        qx::MutexLock lock(mutex);
        auto it = pending.find(id);
        if (it == pending.end())
            return;  // timed out already
        done = std::move(it->second.done);
        pending.erase(it);
        reg = registry;
        from = partner;
    }
    exchange::ReplyPtr reply;
    try {
        const unsigned long top = message->topFrameIndex();
        auto* tagged = dynamic_cast<TaggedFrame*>(message->frame(top).get());
        if (!tagged)
            throw std::runtime_error("The reply has no top frame");
        const std::string tag = tagged->tag();
        const SerializationContext context(from);
        if (auto wrapped = reg->findByName<exchange::Message>(tag)) {
            // Only the reply wrapper is read: another message's reader may
            // take blocks out of the frames that only its delivery frees.
            if (wrapped->type() != std::type_index(typeid(exchange::ReplyMessage)))
                throw std::runtime_error("The answer is a message, not a reply: " + tag);
            auto object = wrapped->deserialize(top, message, reg, context);
            auto* rm = dynamic_cast<const exchange::ReplyMessage*>(object.get());
            if (!rm)
                throw std::runtime_error("The answer is a message, not a reply: " + tag);
            reply = rm->reply();
        } else if (auto ser = reg->findByName<exchange::Reply>(tag)) {
            reply = ser->deserialize(top, message, reg, context);
        } else {
            throw std::out_of_range("No serializer for reply tag '" + tag + "'");
        }
        if (!reply)
            throw std::runtime_error("The reply could not be read");
    } catch (...) {
        if (done)
            done(nullptr, std::current_exception());
        return;
    }
    if (done)
        done(reply, nullptr);
}

// Frame 0 holds the partner's error text, as sendEnvelope writes it, and the request fails with
// that text. An unknown id is ignored.
void Session::Impl::handleError(std::uint32_t id, std::unique_ptr<carrier_message::Message> message)
{
    exchange::ExchangeApi::Completion done;
    {
        qx::MutexLock lock(mutex);
        auto it = pending.find(id);
        if (it == pending.end())
            return;
        done = std::move(it->second.done);
        pending.erase(it);
    }
    const std::string text = payloadText(message->frame(0).get());
    if (done)
        done(nullptr, std::make_exception_ptr(std::runtime_error(text)));
}

}  // namespace session
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
