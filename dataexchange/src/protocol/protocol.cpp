/*
 * Implements the five serializers and the protocol's registration. A data message goes out as two
 * frames: writeData moves its block into a data frame at frameIndex, then writes a tagged protobuf
 * frame at frameIndex + 1 whose dataptr records that index. readData reverses this, detaching the
 * named frame's block into a new message marked Received. Replies and channel messages use a
 * single tagged protobuf frame. Reading throws std::logic_error for empty required text and
 * std::bad_cast for a frame of the wrong kind.
 */
#include "cefexchange/protocol.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "cefexchange.protobuf.CEFDataMessage.pb.h"
#include "cefexchange.protobuf.CEFDataReply.pb.h"
#include "cefexchange.protobuf.RegisterChannel.pb.h"
#include "cefexchange.protobuf.StopChannel.pb.h"
#include "msg_svc/protobuf_frames.h"

namespace cefexchange {

namespace {

using carrier::DataFrame;
using carrier::FrameType;
using carrier::Payload;
using carrier::TaggedFrame;

// Every serializer is registered under this version, equal to CEFexchangeProtocol::protocolVersion
// {1, 0}.
const layers::serialization::Version kVersion{1, 0};

// Each name serves both as the serializer's registry name and as the tag written into its frame.
const char kToCEFName[] = "cefexchange:CEFDataMessageToCEF";
const char kToVESKARName[] = "cefexchange:CEFDataMessageToVESKAR";
const char kReplyName[] = "cefexchange:CEFDataReply";
const char kRegisterName[] = "cefexchange:RegisterChannel";
const char kStopName[] = "cefexchange:StopChannel";

void requireText(const std::string& value, const char* what)
{
    // Only emptiness is checked here; isValidChannelName is not applied.
    if (value.empty())
        throw std::logic_error(std::string("Required field is missing: ") + what);
}

template <class Message>
unsigned long writeData(const exchange::Message& object, const char* tag, Payload::ReleaseFunction release,
                        unsigned int messageId, unsigned long frameIndex,
                        const std::shared_ptr<carrier::MessageStream>& stream)
{
    // The reference dynamic_cast throws std::bad_cast when the object is not of the template's
    // message type.
    const auto& data = dynamic_cast<const Message&>(object);
    protobuf::CEFDataMessage proto;
    proto.set_channelname(data.getChannelName());
    // From here the block belongs to its data frame.
    Payload payload(data.takeBlockForSending(), std::move(release), data.getDataSize());
    // The block's frame takes frameIndex, ahead of the message frame that describes it.
    stream->addFrame(std::make_unique<DataFrame>(FrameType::Data, messageId, std::move(payload), true, frameIndex));
    // dataptr holds a frame index, not an address: with frameIndex 4 the block sits at frame 4,
    // the message at frame 5, and dataptr is 4.
    proto.set_dataptr(frameIndex);
    proto.set_datasize(data.getDataSize());
    return msg_svc::protobuf::serializeTaggedFrame(proto, tag, messageId, frameIndex + 1, stream, FrameType::Message);
}

template <class Message>
boost::shared_ptr<const exchange::Message> readData(unsigned long frameIndex,
                                                    const std::unique_ptr<carrier::message::Message>& message)
{
    protobuf::CEFDataMessage proto;
    msg_svc::protobuf::deserializeTaggedFrame(frameIndex, message, proto, FrameType::Message);
    requireText(proto.channelname(), "protobuf::CEFDataMessage.channelName");
    // The index comes from the message itself, so the slot it names may be empty or hold another
    // kind of frame; both throw std::bad_cast.
    std::unique_ptr<carrier::Frame>& slot = message->frame(proto.dataptr());
    if (!slot || dynamic_cast<DataFrame*>(slot.get()) == nullptr)
        throw std::bad_cast();
    // Moving the frame out empties its slot, so reading the same message a second time throws
    // std::bad_cast.
    std::unique_ptr<carrier::Frame> frame = std::move(slot);
    // Never claim more bytes than the block holds.
    if (proto.datasize() > frame->payload().length())
        throw std::logic_error("Data frame shorter than protobuf::CEFDataMessage.dataSize");
    // With dataSize 8 and a 10-byte payload, the message reports 8 bytes; with dataSize 12 the
    // check above throws.
    void* block = frame->payload().detach();
    // The message owns the block until it is delivered.
    return boost::make_shared<const Message>(proto.channelname(), block, static_cast<unsigned long>(proto.datasize()),
                                             BlockOwner::Received);
}

}  // namespace

// ---------------------------------------------------------------------------

CEFDataMessageToCEFSerializer::CEFDataMessageToCEFSerializer()
    : MessageSerializer(kToCEFName, typeid(CEFDataMessageToCEF), kVersion)
{}

unsigned long CEFDataMessageToCEFSerializer::serialize(const ObjectPtr& object, unsigned int messageId,
                                                       unsigned long frameIndex,
                                                       const std::shared_ptr<carrier::MessageStream>& stream,
                                                       const std::shared_ptr<const layers::Registry>&,
                                                       const layers::SerializationContext&) const
{
    // The host's blocks come from malloc or realloc.
    return writeData<CEFDataMessageToCEF>(*object, kToCEFName, &Payload::freeRelease, messageId, frameIndex, stream);
}

CEFDataMessageToCEFSerializer::ObjectPtr CEFDataMessageToCEFSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    return readData<CEFDataMessageToCEF>(frameIndex, message);
}

CEFDataMessageToVESKARSerializer::CEFDataMessageToVESKARSerializer()
    : MessageSerializer(kToVESKARName, typeid(CEFDataMessageToVESKAR), kVersion)
{}

unsigned long CEFDataMessageToVESKARSerializer::serialize(const ObjectPtr& object, unsigned int messageId,
                                                          unsigned long frameIndex,
                                                          const std::shared_ptr<carrier::MessageStream>& stream,
                                                          const std::shared_ptr<const layers::Registry>&,
                                                          const layers::SerializationContext&) const
{
    // Array delete matches the new[] storage that CEFDataMessageToVESKAR requires of blocks left
    // to it.
    return writeData<CEFDataMessageToVESKAR>(*object, kToVESKARName, &Payload::arrayDelete, messageId, frameIndex,
                                             stream);
}

CEFDataMessageToVESKARSerializer::ObjectPtr CEFDataMessageToVESKARSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    return readData<CEFDataMessageToVESKAR>(frameIndex, message);
}

CEFDataReplySerializer::CEFDataReplySerializer() : ReplySerializer(kReplyName, typeid(CEFDataReply), kVersion) {}

unsigned long CEFDataReplySerializer::serialize(const ObjectPtr& object, unsigned int messageId,
                                                unsigned long frameIndex,
                                                const std::shared_ptr<carrier::MessageStream>& stream,
                                                const std::shared_ptr<const layers::Registry>&,
                                                const layers::SerializationContext&) const
{
    protobuf::CEFDataReply proto;
    // Only the status is written.
    proto.set_status(dynamic_cast<const CEFDataReply&>(*object).getStatus());
    return msg_svc::protobuf::serializeTaggedFrame(proto, kReplyName, messageId, frameIndex, stream, FrameType::Reply);
}

CEFDataReplySerializer::ObjectPtr CEFDataReplySerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    protobuf::CEFDataReply proto;
    msg_svc::protobuf::deserializeTaggedFrame(frameIndex, message, proto, FrameType::Reply);
    // No field is required, so an absent status reads as protobuf's default.
    return boost::make_shared<const CEFDataReply>(proto.status());
}

RegisterChannelSerializer::RegisterChannelSerializer()
    : MessageSerializer(kRegisterName, typeid(RegisterChannel), kVersion)
{}

unsigned long RegisterChannelSerializer::serialize(const ObjectPtr& object, unsigned int messageId,
                                                   unsigned long frameIndex,
                                                   const std::shared_ptr<carrier::MessageStream>& stream,
                                                   const std::shared_ptr<const layers::Registry>&,
                                                   const layers::SerializationContext&) const
{
    const auto& request = dynamic_cast<const RegisterChannel&>(*object);
    protobuf::RegisterChannel proto;
    proto.set_channelname(request.getChannelName());
    proto.set_exchangename(request.getExchangeName());
    // The window key is written even when empty, and reading accepts it empty.
    proto.set_windowkey(request.getWindowKey());
    return msg_svc::protobuf::serializeTaggedFrame(proto, kRegisterName, messageId, frameIndex, stream,
                                                   FrameType::Message);
}

RegisterChannelSerializer::ObjectPtr RegisterChannelSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    protobuf::RegisterChannel proto;
    msg_svc::protobuf::deserializeTaggedFrame(frameIndex, message, proto, FrameType::Message);
    requireText(proto.channelname(), "protobuf::RegisterChannel.channelName");
    requireText(proto.exchangename(), "protobuf::RegisterChannel.exchangeName");
    return boost::make_shared<const RegisterChannel>(proto.channelname(), proto.exchangename(), proto.windowkey());
}

StopChannelSerializer::StopChannelSerializer() : MessageSerializer(kStopName, typeid(StopChannel), kVersion) {}

unsigned long StopChannelSerializer::serialize(const ObjectPtr& object, unsigned int messageId,
                                               unsigned long frameIndex,
                                               const std::shared_ptr<carrier::MessageStream>& stream,
                                               const std::shared_ptr<const layers::Registry>&,
                                               const layers::SerializationContext&) const
{
    protobuf::StopChannel proto;
    proto.set_channelname(dynamic_cast<const StopChannel&>(*object).getChannelName());
    return msg_svc::protobuf::serializeTaggedFrame(proto, kStopName, messageId, frameIndex, stream, FrameType::Message);
}

StopChannelSerializer::ObjectPtr StopChannelSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    protobuf::StopChannel proto;
    msg_svc::protobuf::deserializeTaggedFrame(frameIndex, message, proto, FrameType::Message);
    requireText(proto.channelname(), "protobuf::StopChannel.channelName");
    return boost::make_shared<const StopChannel>(proto.channelname());
}

// ---------------------------------------------------------------------------

const std::string CEFexchangeProtocol::protocolName = "cefexchangeprotocol";
const std::pair<unsigned int, unsigned int> CEFexchangeProtocol::protocolVersion{1, 0};
// Default-constructed, so getConfiguration returns an empty list.
const std::vector<layers::FeatureRequest> CEFexchangeProtocol::supportedFeatures;

void CEFexchangeProtocol::init()
{
    // A function-local once_flag makes repeated or concurrent init calls register only once.
    static std::once_flag registered;
    std::call_once(registered, [] {
        layers::ProtocolRegistry::getRegistry()->registerProtocolInitializer(
            protocolName, &CEFexchangeProtocol::protocolInitializer, &CEFexchangeProtocol::getConfiguration);
    });
}

std::pair<unsigned int, unsigned int> CEFexchangeProtocol::protocolInitializer(
    const std::shared_ptr<layers::Registry>& registry, const std::pair<unsigned int, unsigned int>& version,
    const std::unordered_map<std::string, std::string>&)
{
    // A null registry or any other version, such as {1, 1} or {2, 0}, gets {0xFFFF, 0xFFFF} and
    // nothing is inserted.
    if (version != protocolVersion || !registry)
        return {0xFFFF, 0xFFFF};
    // The registry receives one immutable instance of each serializer, held by shared_ptr.
    registry->insert(std::make_shared<const CEFDataMessageToCEFSerializer>());
    registry->insert(std::make_shared<const CEFDataMessageToVESKARSerializer>());
    registry->insert(std::make_shared<const CEFDataReplySerializer>());
    registry->insert(std::make_shared<const RegisterChannelSerializer>());
    registry->insert(std::make_shared<const StopChannelSerializer>());
    // Returning {1, 0} reports the version that was set up.
    return protocolVersion;
}

std::vector<layers::FeatureRequest> CEFexchangeProtocol::getConfiguration()
{
    return supportedFeatures;
}

}  // namespace cefexchange
