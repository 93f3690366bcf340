/*
 * Encodes an unsubscribe request as a single tagged frame holding only the callback pack, and
 * decodes it back into an UnSubscribeMessage. Unlike a subscribe, no forwarding address travels,
 * so the decoded server pack gets a default-constructed address. The pack must be a client pack
 * when sent and must carry an id when received.
 */
#include <boost/make_shared.hpp>

#include "msg_svc.protobuf.UnsubscribeMessage.pb.h"
#include "msg_svc/protobuf_frames.h"
#include "msg_svc/serializers.h"

namespace msg_svc {
namespace protobuf_serializer {

UnsubscribeMessageSerializer::UnsubscribeMessageSerializer()
    : SerializerAPI(unsubscribeMessageTypeName, typeid(em::UnSubscribeMessage), {1, 0})
{}
UnsubscribeMessageSerializer::~UnsubscribeMessageSerializer() = default;

unsigned long UnsubscribeMessageSerializer::serialize(const ObjectPtr& object, unsigned int messageId,
                                                      unsigned long frameIndex,
                                                      const std::shared_ptr<carrier::MessageStream>& stream,
                                                      const std::shared_ptr<const layers::Registry>&,
                                                      const layers::SerializationContext&) const
{
    // The static_cast assumes the object is the UnSubscribeMessage type this serializer registers
    // with.
    const auto& message = static_cast<const em::UnSubscribeMessage&>(*object);
    ::msg_svc::protobuf::UnsubscribeMessage pb;
    *pb.mutable_cbpack() = CbPackSerializer::toProtobuf(message.cbPack());
    return ::msg_svc::protobuf::serializeTaggedFrame(pb, typeName(), messageId, frameIndex, stream,
                                                     carrier::FrameType::Message);
}

UnsubscribeMessageSerializer::ObjectPtr UnsubscribeMessageSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    ::msg_svc::protobuf::UnsubscribeMessage pb;
    ::msg_svc::protobuf::deserializeTaggedFrame(frameIndex, message, pb, carrier::FrameType::Message);
    // Without this check, an absent pack would decode as a default instance and fail inside
    // CbPackSerializer on its missing id.
    if (!pb.has_cbpack())
        throw QXMSP_LOGIC_ERROR("Required field is missing: protobuf::UnsubscribeMessage.cbPack");
    // The one-argument fromProtobuf attaches an empty ex::Address to the server pack.
    return boost::make_shared<const em::UnSubscribeMessage>(CbPackSerializer::fromProtobuf(pb.cbpack()));
}

}  // namespace protobuf_serializer
}  // namespace msg_svc
