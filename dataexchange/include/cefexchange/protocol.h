/*
 * Declares the cefexchangeprotocol entry points and five serializers that turn the exchange's
 * data, reply and channel messages into carrier frames and back. init hands protocolInitializer
 * and getConfiguration to the process-wide protocol registry. When a session settles on version
 * {1, 0}, protocolInitializer inserts one instance of each serializer into that session's
 * registry. Each serializer is keyed by a tag string, the typeid of its message class and the
 * version. The two data serializers write two frames per message, and the other three write one.
 */
#pragma once

// The data-exchange protocol "cefexchangeprotocol" 1.0: a serializer for each
// message class, and the protocol's registration with the session layer.

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cefexchange/export.h"
#include "cefexchange/messages.h"
#include "foundation/msg_svc/transport/layers/serialization.h"
#include "foundation/msg_svc/transport/layers/session.h"

namespace cefexchange {

namespace layers = foundation::msg_svc::transport::layers;
namespace carrier = foundation::veltrane::carrier;

// All members are static, so the class groups the protocol's identity and the two callbacks the
// registry calls back.
class QX_CEFEXCHANGE_API CEFexchangeProtocol {
public:
    static const std::string protocolName;                               // "cefexchangeprotocol"
    static const std::pair<unsigned int, unsigned int> protocolVersion;  // {1, 0}
    static const std::vector<layers::FeatureRequest> supportedFeatures;  // empty

    // Registers the protocol once per process; later calls do nothing.
    static void init();
    // Fills `registry` with the five serializers for version {1, 0}; any
    // other version is refused with {0xFFFF, 0xFFFF}.
    static std::pair<unsigned int, unsigned int> protocolInitializer(
        const std::shared_ptr<layers::Registry>& registry, const std::pair<unsigned int, unsigned int>& version,
        const std::unordered_map<std::string, std::string>& options);
    // Returns a copy of supportedFeatures; init registers it as the configuration callback next to
    // protocolInitializer.
    static std::vector<layers::FeatureRequest> getConfiguration();
};

using MessageSerializer = layers::SerializerAPI<exchange::Message>;
using ReplySerializer = layers::SerializerAPI<exchange::Reply>;

// Data messages: the bytes in a data frame at i, the message frame at i + 1.
class QX_CEFEXCHANGE_API CEFDataMessageToCEFSerializer : public MessageSerializer {
public:
    // Binds the tag "cefexchange:CEFDataMessageToCEF", typeid(CEFDataMessageToCEF) and version {1,
    // 0}, the key under which the registry finds this serializer.
    CEFDataMessageToCEFSerializer();
    // Moves the message's block into a data frame at frameIndex, released with
    // Payload::freeRelease, then writes the tagged message frame at frameIndex + 1 and returns
    // serializeTaggedFrame's result. It throws std::logic_error when the message was received or
    // its block was already sent.
    unsigned long serialize(const ObjectPtr& object, unsigned int messageId, unsigned long frameIndex,
                            const std::shared_ptr<carrier::MessageStream>& stream,
                            const std::shared_ptr<const layers::Registry>& registry,
                            const layers::SerializationContext& context) const override;
    // Reads the message frame at frameIndex, moves out the data frame its dataptr field names and
    // detaches the block. It throws std::bad_cast for an empty or non-data slot, and
    // std::logic_error for an empty channel name or a dataSize above the frame's length.
    ObjectPtr deserialize(unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
                          const std::shared_ptr<const layers::Registry>& registry,
                          const layers::SerializationContext& context) const override;
};

// Uses the same two-frame layout for CEFDataMessageToVESKAR, but its data frame releases the block
// with Payload::arrayDelete, matching the array new that this message class expects of blocks left
// to it.
class QX_CEFEXCHANGE_API CEFDataMessageToVESKARSerializer : public MessageSerializer {
public:
    CEFDataMessageToVESKARSerializer();
    unsigned long serialize(const ObjectPtr& object, unsigned int messageId, unsigned long frameIndex,
                            const std::shared_ptr<carrier::MessageStream>& stream,
                            const std::shared_ptr<const layers::Registry>& registry,
                            const layers::SerializationContext& context) const override;
    ObjectPtr deserialize(unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
                          const std::shared_ptr<const layers::Registry>& registry,
                          const layers::SerializationContext& context) const override;
};

// Writes a CEFDataReply as one Reply frame carrying only its status; deserialize rebuilds the
// reply from that flag alone.
class QX_CEFEXCHANGE_API CEFDataReplySerializer : public ReplySerializer {
public:
    CEFDataReplySerializer();
    unsigned long serialize(const ObjectPtr& object, unsigned int messageId, unsigned long frameIndex,
                            const std::shared_ptr<carrier::MessageStream>& stream,
                            const std::shared_ptr<const layers::Registry>& registry,
                            const layers::SerializationContext& context) const override;
    ObjectPtr deserialize(unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
                          const std::shared_ptr<const layers::Registry>& registry,
                          const layers::SerializationContext& context) const override;
};

// Puts channel name, exchange name and window key in one message frame; reading rejects an empty
// channel or exchange name but accepts an empty window key.
class QX_CEFEXCHANGE_API RegisterChannelSerializer : public MessageSerializer {
public:
    RegisterChannelSerializer();
    unsigned long serialize(const ObjectPtr& object, unsigned int messageId, unsigned long frameIndex,
                            const std::shared_ptr<carrier::MessageStream>& stream,
                            const std::shared_ptr<const layers::Registry>& registry,
                            const layers::SerializationContext& context) const override;
    ObjectPtr deserialize(unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
                          const std::shared_ptr<const layers::Registry>& registry,
                          const layers::SerializationContext& context) const override;
};

// Writes one message frame holding only the channel name; an empty name is refused on reading with
// std::logic_error.
class QX_CEFEXCHANGE_API StopChannelSerializer : public MessageSerializer {
public:
    StopChannelSerializer();
    unsigned long serialize(const ObjectPtr& object, unsigned int messageId, unsigned long frameIndex,
                            const std::shared_ptr<carrier::MessageStream>& stream,
                            const std::shared_ptr<const layers::Registry>& registry,
                            const layers::SerializationContext& context) const override;
    ObjectPtr deserialize(unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
                          const std::shared_ptr<const layers::Registry>& registry,
                          const layers::SerializationContext& context) const override;
};

}  // namespace cefexchange
