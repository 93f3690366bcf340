/*
 * Encodes a subscribe request as one tagged frame holding the client callback pack and the
 * forwarding address. It decodes that frame into a SubscribeMessage whose server-side pack also
 * carries the address. Both fields are required on read. Encoding goes through CbPackSerializer,
 * so only a client pack can be sent.
 */
#include <boost/make_shared.hpp>

#include "msg_svc.protobuf.SubscribeMessage.pb.h"
#include "msg_svc/protobuf_frames.h"
#include "msg_svc/serializers.h"

namespace msg_svc {
namespace protobuf_serializer {

SubscribeMessageSerializer::SubscribeMessageSerializer()
    : SerializerAPI(subscribeMessageTypeName, typeid(em::SubscribeMessage), {1, 0})
{}
SubscribeMessageSerializer::~SubscribeMessageSerializer() = default;

unsigned long SubscribeMessageSerializer::serialize(const ObjectPtr& object, unsigned int messageId,
                                                    unsigned long frameIndex,
                                                    const std::shared_ptr<carrier::MessageStream>& stream,
                                                    const std::shared_ptr<const layers::Registry>&,
                                                    const layers::SerializationContext&) const
{
    // The static_cast assumes the object is the SubscribeMessage type this serializer registers
    // with.
    const auto& message = static_cast<const em::SubscribeMessage&>(*object);
    ::msg_svc::protobuf::SubscribeMessage pb;
    *pb.mutable_cbpack() = CbPackSerializer::toProtobuf(message.cbPack());
    *pb.mutable_forwardingaddress() = AddressSerializer::toProtobuf(message.forwardingAddress());
    return ::msg_svc::protobuf::serializeTaggedFrame(pb, typeName(), messageId, frameIndex, stream,
                                                     carrier::FrameType::Message);
}

SubscribeMessageSerializer::ObjectPtr SubscribeMessageSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    ::msg_svc::protobuf::SubscribeMessage pb;
    ::msg_svc::protobuf::deserializeTaggedFrame(frameIndex, message, pb, carrier::FrameType::Message);
    if (!pb.has_cbpack())
        throw QXMSP_LOGIC_ERROR("Required field is missing: protobuf::SubscribeMessage.cbPack");
    // Checked up front because an absent sub-message would read as empty strings and fail later
    // with a less specific error.
    if (!pb.has_forwardingaddress())
        throw QXMSP_LOGIC_ERROR("Required field is missing: protobuf::SubscribeMessage.forwardingAddress");
    // The forwarding address is decoded twice: once inside the pack and once for the message
    // itself. Either call throws on an empty exchange or queue name.
    auto pack = CbPackSerializer::fromProtobuf(pb.cbpack(), pb.forwardingaddress());
    auto address = AddressSerializer::fromProtobuf(pb.forwardingaddress());
    return boost::make_shared<const em::SubscribeMessage>(std::move(pack), std::move(address));
}

}  // namespace protobuf_serializer
}  // namespace msg_svc
