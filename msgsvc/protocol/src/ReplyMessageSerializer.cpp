/*
 * Uses the same layout as notify messages, but for replies. The reply payload is written first
 * through the serializer registered for its runtime type, then a reply-message frame holding the
 * originator id and the payload's frame index. Decoding reads that frame, finds the payload frame
 * by index, and picks its serializer by the frame's tag. The returned message pairs the decoded
 * reply with the originator id.
 */
#include <boost/make_shared.hpp>

#include "msg_svc.protobuf.ReplyMessage.pb.h"
#include "msg_svc/protobuf_frames.h"
#include "msg_svc/serializers.h"

namespace msg_svc {
namespace protobuf_serializer {

ReplyMessageSerializer::ReplyMessageSerializer() : SerializerAPI(replyMessageTypeName, typeid(ex::ReplyMessage), {1, 0})
{}
ReplyMessageSerializer::~ReplyMessageSerializer() = default;

unsigned long ReplyMessageSerializer::serialize(const ObjectPtr& object, unsigned int messageId,
                                                unsigned long frameIndex,
                                                const std::shared_ptr<carrier::MessageStream>& stream,
                                                const std::shared_ptr<const layers::Registry>& registry,
                                                const layers::SerializationContext& context) const
{
    const auto& message = static_cast<const ex::ReplyMessage&>(*object);
    const auto& reply = message.reply();
    // A null reply is reported as bad_typeid before any frame is written, so nothing partial
    // reaches the stream.
    if (!reply)
        throw std::bad_typeid();
    const auto& replyObject = *reply;
    const std::type_info& type = typeid(replyObject);
    // Keyed by the reply's dynamic type; a missing registry counts as no match and ends in
    // out_of_range below.
    auto serializer = registry ? registry->findByType<ex::Reply>(type) : nullptr;
    if (!serializer) {
        // The error text drops a leading '*' from the type name, as NotifyMessageSerializer's
        // helper does.
        const char* name = type.name();
        throw std::out_of_range(std::string("ReplyMessageSerializer::serialize unknown reply type: ") +
                                (name[0] == '*' ? name + 1 : name));
    }
    const unsigned long next = serializer->serialize(reply, messageId, frameIndex, stream, registry, context);
    ::msg_svc::protobuf::ReplyMessage pb;
    *pb.mutable_originatorid() = IDTypeSerializer::toProtobuf(message.originatorID());
    // For example, if the reply serializer returns 6, replyFrameIndex is 5 and this frame is
    // written at 6.
    pb.set_replyframeindex(next - 1);
    return ::msg_svc::protobuf::serializeTaggedFrame(pb, typeName(), messageId, next, stream,
                                                     carrier::FrameType::Message);
}

ReplyMessageSerializer::ObjectPtr ReplyMessageSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>& registry, const layers::SerializationContext& context) const
{
    ::msg_svc::protobuf::ReplyMessage pb;
    ::msg_svc::protobuf::detail::readTaggedFrame(frameIndex, message, pb);
    if (!pb.has_originatorid())
        throw QXMSP_LOGIC_ERROR("Required field is missing: protobuf::ReplyMessage.originatorID");
    const unsigned long replyIndex = pb.replyframeindex();
    // Zero is the unset protobuf value and is rejected, so the payload can't be read from frame 0.
    if (replyIndex == 0)
        throw QXMSP_LOGIC_ERROR("Required numeric field is zero: protobuf::ReplyMessage.replyFrameIndex");
    auto* replyFrame = dynamic_cast<carrier::TaggedFrame*>(message->frame(replyIndex).get());
    if (!replyFrame)
        throw std::bad_cast();
    // The tag is looked up exactly as read; an empty tag goes to findByName unchanged.
    auto serializer = registry ? registry->findByName<ex::Reply>(replyFrame->tag()) : nullptr;
    if (!serializer)
        throw std::out_of_range("ReplyMessageSerializer::deserialize unknown reply type: " + replyFrame->tag());
    // Decoded from the payload frame; the result is moved into the new message together with the
    // originator id.
    auto reply = serializer->deserialize(replyIndex, message, registry, context);
    return boost::make_shared<const ex::ReplyMessage>(std::move(reply),
                                                      IDTypeSerializer::fromProtobuf(pb.originatorid()));
}

}  // namespace protobuf_serializer
}  // namespace msg_svc
