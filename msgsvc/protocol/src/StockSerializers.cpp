// The serializers whose objects carry no checked fields: flush messages, the
// two stock replies and the shutdown event; and the protocol's type names.

#include <boost/make_shared.hpp>

#include "msg_svc.protobuf.DefaultReply.pb.h"
#include "msg_svc.protobuf.DeferredReply.pb.h"
#include "msg_svc.protobuf.FlushMessage.pb.h"
#include "msg_svc.protobuf.ShutdownEvent.pb.h"
#include "msg_svc/protobuf_frames.h"
#include "msg_svc/serializers.h"

namespace msg_svc {
namespace protobuf_serializer {

using carrier::FrameType;
using ::msg_svc::protobuf::serializeTaggedFrame;
using ::msg_svc::protobuf::detail::readTaggedFrame;

// These strings are written as frame tags, and readers look serializers up by tag name. Both ends
// must therefore use the same strings, and renaming one stops older frames from decoding.
const std::string flushMessageTypeName = "ex:FlushMessage";
const std::string notifyMessageTypeName = "ex:NotifyMessage";
const std::string replyMessageTypeName = "ex:ReplyMessage";
const std::string subscribeMessageTypeName = "ex:SubscribeMessage";
const std::string unsubscribeMessageTypeName = "ex:UnSubscribeMessage";
const std::string defaultReplyTypeName = "ex:DefaultReply";
const std::string deferredReplyTypeName = "ex:DeferredReply";
const std::string shutdownEventTypeName = "ex:ShutdownEvent";

// ---- flush ----

FlushMessageSerializer::FlushMessageSerializer()
    : SerializerAPI(flushMessageTypeName, typeid(em::detail::FlushMessage), {1, 0})
{}
FlushMessageSerializer::~FlushMessageSerializer() = default;

unsigned long FlushMessageSerializer::serialize(const ObjectPtr& object, unsigned int messageId,
                                                unsigned long frameIndex,
                                                const std::shared_ptr<carrier::MessageStream>& stream,
                                                const std::shared_ptr<const layers::Registry>&,
                                                const layers::SerializationContext&) const
{
    // The static_cast relies on the object being a FlushMessage, the type this serializer
    // registers with.
    const auto& message = static_cast<const em::detail::FlushMessage&>(*object);
    ::msg_svc::protobuf::FlushMessage pb;
    // Only the echo value goes into the frame, and the decoder copies it back unchanged.
    pb.set_flushecho(message.flushEcho());
    // Writes a single Message frame at frameIndex. Whatever serializeTaggedFrame returns is passed
    // straight back to the caller.
    return serializeTaggedFrame(pb, typeName(), messageId, frameIndex, stream, FrameType::Message);
}

FlushMessageSerializer::ObjectPtr FlushMessageSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    ::msg_svc::protobuf::FlushMessage pb;
    // Fills pb from the frame at frameIndex; neither the registry nor the context is needed.
    readTaggedFrame(frameIndex, message, pb);
    // The sender's event-manager id does not travel: the receiver's view of
    // the sender is the session.
    return boost::make_shared<const em::detail::FlushMessage>(em::SessionEmId, pb.flushecho());
}

// ---- stock replies ----

DefaultReplySerializer::DefaultReplySerializer()
    : SerializerAPI(defaultReplyTypeName, ex::Reply::defaultReplyType, {1, 0})
{}
DefaultReplySerializer::~DefaultReplySerializer() = default;

// A default reply carries no data. An empty DefaultReply is written under this type name as a
// Reply frame, not a Message frame.
unsigned long DefaultReplySerializer::serialize(const ObjectPtr&, unsigned int messageId, unsigned long frameIndex,
                                                const std::shared_ptr<carrier::MessageStream>& stream,
                                                const std::shared_ptr<const layers::Registry>&,
                                                const layers::SerializationContext&) const
{
    return serializeTaggedFrame(::msg_svc::protobuf::DefaultReply(), typeName(), messageId, frameIndex, stream,
                                FrameType::Reply);
}

DefaultReplySerializer::ObjectPtr DefaultReplySerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    ::msg_svc::protobuf::DefaultReply pb;
    // The frame is read and parsed even though none of its contents are used.
    readTaggedFrame(frameIndex, message, pb);
    // The decoded object always comes from Reply::defaultReply(), never from the frame.
    return ex::Reply::defaultReply();
}

// Registered under Reply::deferredReplyType rather than a typeid, like the default reply.
DeferredReplySerializer::DeferredReplySerializer()
    : SerializerAPI(deferredReplyTypeName, ex::Reply::deferredReplyType, {1, 0})
{}
DeferredReplySerializer::~DeferredReplySerializer() = default;

unsigned long DeferredReplySerializer::serialize(const ObjectPtr&, unsigned int messageId, unsigned long frameIndex,
                                                 const std::shared_ptr<carrier::MessageStream>& stream,
                                                 const std::shared_ptr<const layers::Registry>&,
                                                 const layers::SerializationContext&) const
{
    // An empty payload, written as a Reply frame under the deferred reply's type name.
    return serializeTaggedFrame(::msg_svc::protobuf::DeferredReply(), typeName(), messageId, frameIndex, stream,
                                FrameType::Reply);
}

DeferredReplySerializer::ObjectPtr DeferredReplySerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    ::msg_svc::protobuf::DeferredReply pb;
    readTaggedFrame(frameIndex, message, pb);
    // Frame content is ignored; decoding always returns Reply::deferredReply().
    return ex::Reply::deferredReply();
}

// ---- shutdown event ----

ShutdownEventSerializer::ShutdownEventSerializer()
    : SerializerAPI(shutdownEventTypeName, typeid(em::ShutdownEvent), {1, 0})
{}
ShutdownEventSerializer::~ShutdownEventSerializer() = default;

// Written with FrameType::Reply, like the stock replies, although the object is an event.
unsigned long ShutdownEventSerializer::serialize(const ObjectPtr&, unsigned int messageId, unsigned long frameIndex,
                                                 const std::shared_ptr<carrier::MessageStream>& stream,
                                                 const std::shared_ptr<const layers::Registry>&,
                                                 const layers::SerializationContext&) const
{
    // The event's user tags are not carried.
    return serializeTaggedFrame(::msg_svc::protobuf::ShutdownEvent(), typeName(), messageId, frameIndex, stream,
                                FrameType::Reply);
}

ShutdownEventSerializer::ObjectPtr ShutdownEventSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message,
    const std::shared_ptr<const layers::Registry>&, const layers::SerializationContext&) const
{
    ::msg_svc::protobuf::ShutdownEvent pb;
    // The frame is read only for its shape; its empty message holds nothing.
    readTaggedFrame(frameIndex, message, pb);
    // A fresh ShutdownEvent with no user tags, whatever tags the sender's event had.
    return boost::make_shared<const em::ShutdownEvent>();
}

}  // namespace protobuf_serializer
}  // namespace msg_svc
