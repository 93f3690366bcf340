/*
 * Defines "testprotocol", a test message protocol at version 1.0 with four serializers, which
 * initTestProtocol registers once with the protocol registry. A TextMessage is answered by a
 * process-wide handler that setTextHandler can replace; the default reply is the text prefixed
 * with "echo:". A BlobMessage travels as a data frame plus a tagged frame holding the data frame's
 * index. Its receiver takes the bytes out of that frame, and blobsTaken counts how many times this
 * happens. A BrokenMessage writes a frame whose payload has no bytes behind its length.
 */
#include "qxtest/test_protocol.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <boost/make_shared.hpp>

namespace msgtest {

namespace {

// Guards the current text handler; the initial handler echoes the text back.
struct TextHandlerSlot {
    std::mutex mutex;
    TextHandler handler = [](const std::string& text, const ex::Routing&) { return "echo:" + text; };
};
TextHandlerSlot& textHandlerSlot()
{
    // Function-local static, so the slot is built on first use from whichever thread comes first.
    static TextHandlerSlot slot;
    return slot;
}
std::string handleText(const std::string& text, const ex::Routing& routing)
{
    // The handler is copied under the lock and then called outside it. A slow handler therefore
    // never blocks setTextHandler, and a handler may call setTextHandler itself without
    // deadlocking.
    TextHandler handler;
    {
        auto& slot = textHandlerSlot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        handler = slot.handler;
    }
    return handler(text, routing);
}

std::string takeText(const std::unique_ptr<carrier::message::Message>& message, unsigned long index,
                     carrier::FrameType type)
{
    // Throws std::bad_cast unless the frame at index is a TaggedFrame of the requested type. After
    // the text is copied, the slot is emptied, so the frame is consumed.
    auto& slot = message->frame(index);
    auto* frame = dynamic_cast<carrier::TaggedFrame*>(slot.get());
    if (!frame || frame->type() != type)
        throw std::bad_cast();
    std::string text(reinterpret_cast<const char*>(frame->payload().data()), frame->payload().length());
    slot.reset();
    return text;
}

class TextMessageSerializer : public layers::SerializerAPI<ex::Message> {
public:
    TextMessageSerializer() : SerializerAPI("test:Text", typeid(TextMessage), {1, 0}) {}
    unsigned long serialize(const ObjectPtr& object, unsigned int id, unsigned long index,
                            const std::shared_ptr<carrier::MessageStream>& stream,
                            const std::shared_ptr<const layers::Registry>&,
                            const layers::SerializationContext&) const override
    {
        const auto& m = static_cast<const TextMessage&>(*object);
        stream->addFrame(std::make_unique<carrier::TaggedFrame>(carrier::FrameType::Message, id, typeName(),
                                                                copyText(m.text), index));
        // One frame was written, so the next free frame index follows it.
        return index + 1;
    }
    ObjectPtr deserialize(unsigned long index, const std::unique_ptr<carrier::message::Message>& message,
                          const std::shared_ptr<const layers::Registry>&,
                          const layers::SerializationContext&) const override
    {
        return boost::make_shared<const TextMessage>(takeText(message, index, carrier::FrameType::Message));
    }
};

class TextReplySerializer : public layers::SerializerAPI<ex::Reply> {
public:
    TextReplySerializer() : SerializerAPI("test:TextReply", typeid(TextReply), {1, 0}) {}
    unsigned long serialize(const ObjectPtr& object, unsigned int id, unsigned long index,
                            const std::shared_ptr<carrier::MessageStream>& stream,
                            const std::shared_ptr<const layers::Registry>&,
                            const layers::SerializationContext&) const override
    {
        const auto& r = static_cast<const TextReply&>(*object);
        stream->addFrame(
            std::make_unique<carrier::TaggedFrame>(carrier::FrameType::Reply, id, typeName(), copyText(r.text), index));
        return index + 1;
    }
    ObjectPtr deserialize(unsigned long index, const std::unique_ptr<carrier::message::Message>& message,
                          const std::shared_ptr<const layers::Registry>&,
                          const layers::SerializationContext&) const override
    {
        return boost::make_shared<const TextReply>(takeText(message, index, carrier::FrameType::Reply));
    }
};

std::atomic<int>& blobsTakenCount()
{
    static std::atomic<int> n{0};
    return n;
}

class BlobMessageSerializer : public layers::SerializerAPI<ex::Message> {
public:
    BlobMessageSerializer() : SerializerAPI("test:Blob", typeid(BlobMessage), {1, 0}) {}
    unsigned long serialize(const ObjectPtr& object, unsigned int id, unsigned long index,
                            const std::shared_ptr<carrier::MessageStream>& stream,
                            const std::shared_ptr<const layers::Registry>&,
                            const layers::SerializationContext&) const override
    {
        const auto& m = static_cast<const BlobMessage&>(*object);
        // Two frames per blob. For example, at index 3 the data frame takes slot 3, a Message
        // frame holding the text "3" takes slot 4, and 5 is returned as the next free index.
        stream->addFrame(std::make_unique<carrier::DataFrame>(
            carrier::FrameType::Data, id, carrier::Payload(m.data, &carrier::Payload::arrayDelete, m.size), true,
            index));
        stream->addFrame(std::make_unique<carrier::TaggedFrame>(carrier::FrameType::Message, id, typeName(),
                                                                copyText(std::to_string(index)), index + 1));
        return index + 2;
    }
    ObjectPtr deserialize(unsigned long index, const std::unique_ptr<carrier::message::Message>& message,
                          const std::shared_ptr<const layers::Registry>&,
                          const layers::SerializationContext&) const override
    {
        // Reads the data frame's index from the text written by serialize, then takes that frame's
        // payload.
        const unsigned long dataIndex = std::stoul(takeText(message, index, carrier::FrameType::Message));
        auto& slot = message->frame(dataIndex);
        auto* frame = dynamic_cast<carrier::DataFrame*>(slot.get());
        if (!frame)
            throw std::bad_cast();
        const std::size_t size = frame->payload().length();
        // detach takes the bytes out of the payload so that resetting the slot does not free them.
        // The BlobMessage now owns them and frees them in deliver.
        auto* data = static_cast<unsigned char*>(frame->payload().detach());
        ++blobsTakenCount();
        slot.reset();
        return boost::make_shared<const BlobMessage>(data, size);
    }
};

class BrokenMessageSerializer : public layers::SerializerAPI<ex::Message> {
public:
    BrokenMessageSerializer() : SerializerAPI("test:Broken", typeid(BrokenMessage), {1, 0}) {}
    unsigned long serialize(const ObjectPtr&, unsigned int id, unsigned long index,
                            const std::shared_ptr<carrier::MessageStream>& stream,
                            const std::shared_ptr<const layers::Registry>&,
                            const layers::SerializationContext&) const override
    {
        // The payload has no data pointer and no deleter but claims a length of 10. deserialize
        // reads no frames and returns an empty BrokenMessage.
        stream->addFrame(std::make_unique<carrier::TaggedFrame>(carrier::FrameType::Message, id, typeName(),
                                                                carrier::Payload(nullptr, nullptr, 10), index));
        return index + 1;
    }
    ObjectPtr deserialize(unsigned long, const std::unique_ptr<carrier::message::Message>&,
                          const std::shared_ptr<const layers::Registry>&,
                          const layers::SerializationContext&) const override
    {
        return boost::make_shared<const BrokenMessage>();
    }
};

}  // namespace

// Later TextMessage deliveries use the new handler. A delivery that has already copied the old one
// keeps using it.
void setTextHandler(TextHandler handler)
{
    auto& slot = textHandlerSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.handler = std::move(handler);
}

ex::ReplyPtr TextMessage::deliver(const ex::Routing& routing) const
{
    return boost::make_shared<const TextReply>(handleText(text, routing));
}

ex::ReplyPtr BlobMessage::deliver(const ex::Routing&) const
{
    // The checksum proves the bytes arrived; the block is ours to free.
    unsigned long sum = 0;
    // Samples one byte every 4096. For example, size 10000 reads bytes 0, 4096 and 8192, and the
    // reply is "10000:" plus their sum.
    for (std::size_t i = 0; i < size; i += 4096)
        sum += data[i];
    delete[] data;
    return boost::make_shared<const TextReply>(std::to_string(size) + ":" + std::to_string(sum));
}

ex::ReplyPtr BrokenMessage::deliver(const ex::Routing&) const
{
    return ex::Reply::defaultReply();
}

carrier::Payload copyText(const std::string& text)
{
    // Empty text gives a zero-length payload and skips the copy.
    auto p = carrier::Payload::allocate(text.size());
    if (!text.empty())
        std::memcpy(p.data(), text.data(), text.size());
    return p;
}

int blobsTaken()
{
    return blobsTakenCount().load();
}

const std::string protocolName = "testprotocol";

void initTestProtocol()
{
    // call_once makes registration happen once per process, even when several tests or threads
    // call this.
    static std::once_flag once;
    std::call_once(once, [] {
        layers::ProtocolRegistry::getRegistry()->registerProtocolInitializer(
            protocolName,
            [](const std::shared_ptr<layers::Registry>& registry, const layers::serialization::Version& v,
               const std::unordered_map<std::string, std::string>&) -> layers::serialization::Version {
                // Any other version is refused, so only 1.0 sessions get the four serializers. The
                // initializer asks for no features.
                if (v != layers::serialization::Version{1, 0})
                    return layers::session::RefusedVersion;
                registry->insert(std::make_shared<const TextMessageSerializer>());
                registry->insert(std::make_shared<const TextReplySerializer>());
                registry->insert(std::make_shared<const BlobMessageSerializer>());
                registry->insert(std::make_shared<const BrokenMessageSerializer>());
                return v;
            },
            [] { return std::vector<layers::FeatureRequest>{}; });
    });
}

std::vector<layers::MessageProtocolConfig> testConfigurations()
{
    // Both protocols are configured: the session protocol at its own version and the test protocol
    // at 1.0.
    return {{layers::SessionProtocol::protocolName, layers::SessionProtocol::protocolVersion, {}},
            {protocolName, {1, 0}, {}}};
}

}  // namespace msgtest
