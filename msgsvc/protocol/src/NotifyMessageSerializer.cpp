/*
 * Writes a notify message as tagged frames: the event first, through the registered serializer
 * matching its runtime type, then the notify frame. The notify frame records the event's frame
 * index, the subscription id and the client event-manager id. Reading reverses this: it decodes
 * the notify frame, finds the event frame by the stored index, picks the event serializer by that
 * frame's tag, and rebuilds the message. An event type with no registered serializer throws
 * out_of_range in either direction.
 */
#include <boost/make_shared.hpp>

#include "msg_svc.protobuf.NotifyMessage.pb.h"
#include "msg_svc/protobuf_frames.h"
#include "msg_svc/serializers.h"

namespace msg_svc {
namespace protobuf_serializer {

namespace {
// Drops a leading '*' from type_info::name() so the error text never starts with one; otherwise
// the name is returned as the implementation gives it.
std::string runtimeTypeName(const std::type_info& type)
{
    const char* name = type.name();
    return name[0] == '*' ? name + 1 : name;
}
}  // namespace

NotifyMessageSerializer::NotifyMessageSerializer()
    : SerializerAPI(notifyMessageTypeName, typeid(em::NotifyMessage), {1, 0})
{}
NotifyMessageSerializer::~NotifyMessageSerializer() = default;

unsigned long NotifyMessageSerializer::serialize(const ObjectPtr& object, unsigned int messageId,
                                                 unsigned long frameIndex,
                                                 const std::shared_ptr<carrier::MessageStream>& stream,
                                                 const std::shared_ptr<const layers::Registry>& registry,
                                                 const layers::SerializationContext& context) const
{
    const auto& message = static_cast<const em::NotifyMessage&>(*object);
    const auto& event = message.event();
    if (!event)
        throw QXMSP_LOGIC_ERROR("Required field is empty: eventmgr::NotifyMessage.event");
    const auto& eventObject = *event;
    // The lookup uses the event's dynamic type, not BaseEvent, so each event subclass needs its
    // own registered serializer. A null registry counts as no match.
    auto serializer = registry ? registry->findByType<em::BaseEvent>(typeid(eventObject)) : nullptr;
    if (!serializer)
        throw std::out_of_range("NotifyMessageSerializer::serialize unknown event type: " +
                                runtimeTypeName(typeid(eventObject)));
    // The returned value is where the notify frame is written. For example, if it returns 4, the
    // notify frame goes at 4 and eventFrameIndex records 3.
    const unsigned long next = serializer->serialize(event, messageId, frameIndex, stream, registry, context);
    ::msg_svc::protobuf::NotifyMessage pb;
    *pb.mutable_subscriptionid() = IDTypeSerializer::toProtobuf(message.subscriptionID());
    pb.set_clienteventmgrid(message.clientEventMgrId().value());
    // The frame just before next holds the event. A stored value of 0 is rejected on read, so the
    // event can't be decoded from frame 0.
    pb.set_eventframeindex(next - 1);
    return ::msg_svc::protobuf::serializeTaggedFrame(pb, typeName(), messageId, next, stream,
                                                     carrier::FrameType::Message);
}

NotifyMessageSerializer::ObjectPtr NotifyMessageSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>& registry, const layers::SerializationContext& context) const
{
    ::msg_svc::protobuf::NotifyMessage pb;
    ::msg_svc::protobuf::detail::readTaggedFrame(frameIndex, message, pb);
    if (!pb.has_subscriptionid())
        throw QXMSP_LOGIC_ERROR("Required field is missing: protobuf::NotifyMessage.subscriptionID");
    const unsigned long eventIndex = pb.eventframeindex();
    // Zero is the protobuf default, so it stands for an index that was never set.
    if (eventIndex == 0)
        throw QXMSP_LOGIC_ERROR("Required numeric field is zero: protobuf::NotifyMessage.eventFrameIndex");
    // Throws bad_cast when the slot at that index does not hold a tagged frame.
    auto* eventFrame = dynamic_cast<carrier::TaggedFrame*>(message->frame(eventIndex).get());
    if (!eventFrame)
        throw std::bad_cast();
    // An empty tag can't name a serializer, so it is rejected before the lookup.
    if (eventFrame->tag().empty())
        throw QXMSP_LOGIC_ERROR("Required string field is empty: protobuf::NotifyMessage.eventFrame.frameLabel");
    auto serializer = registry ? registry->findByName<em::BaseEvent>(eventFrame->tag()) : nullptr;
    if (!serializer)
        throw std::out_of_range("NotifyMessageSerializer::deserialize unknown event type: " + eventFrame->tag());
    // The event is decoded from its own frame index, not from frameIndex, which held the notify
    // frame.
    auto event = serializer->deserialize(eventIndex, message, registry, context);
    return boost::make_shared<const em::NotifyMessage>(
        std::move(event), IDTypeSerializer::fromProtobuf(pb.subscriptionid()), em::EmID(pb.clienteventmgrid()));
}

}  // namespace protobuf_serializer
}  // namespace msg_svc
