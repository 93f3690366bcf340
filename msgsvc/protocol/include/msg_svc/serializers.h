/*
 * Declares the eight serializers of the "Exchange" protocol and the static converters between
 * message-service objects and their protocol-buffer messages. One macro stamps out every
 * serializer class, so all eight share the same two overrides of layers::SerializerAPI for their
 * object kind. serialize writes an object into the stream starting at a frame index and returns an
 * unsigned long. deserialize rebuilds an object from the frame at an index of a received message.
 * The converter structs keep no state: each offers only static toProtobuf and fromProtobuf
 * functions for one of the protocol-buffer messages included here.
 */
#pragma once

// Serializers of the "Exchange" protocol and the mapping functions between
// message-service objects and their protocol-buffer messages.

#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "foundation/msg_svc/msg_svc.h"
#include "msg_svc.protobuf.Address.pb.h"
#include "msg_svc.protobuf.BaseEvent.pb.h"
#include "msg_svc.protobuf.CbPack.pb.h"
#include "msg_svc.protobuf.IDType.pb.h"

namespace msg_svc {
namespace protobuf_serializer {

namespace ex = foundation::msg_svc::exchange;
namespace em = foundation::msg_svc::eventmgr;
namespace layers = foundation::msg_svc::transport::layers;
namespace carrier = foundation::veltrane::carrier;

// Type names, which are also the frame tags.
extern const std::string flushMessageTypeName;        // "ex:FlushMessage"
extern const std::string notifyMessageTypeName;       // "ex:NotifyMessage"
extern const std::string replyMessageTypeName;        // "ex:ReplyMessage"
extern const std::string subscribeMessageTypeName;    // "ex:SubscribeMessage"
extern const std::string unsubscribeMessageTypeName;  // "ex:UnSubscribeMessage"
extern const std::string defaultReplyTypeName;        // "ex:DefaultReply"
extern const std::string deferredReplyTypeName;       // "ex:DeferredReply"
// The shutdown event is the only one of the eight tags whose serializer takes an eventmgr object
// rather than an exchange one.
extern const std::string shutdownEventTypeName;       // "ex:ShutdownEvent"

// The arguments are a class name and a template argument, which cannot be parenthesized.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QXMSP_SERIALIZER(Name, Kind)                                                                               \
    class Name : public layers::SerializerAPI<Kind> {                                                              \
    public:                                                                                                        \
        Name();                                                                                                    \
        ~Name() override;                                                                                          \
        unsigned long serialize(const ObjectPtr& object, unsigned int messageId, unsigned long frameIndex,         \
                                const std::shared_ptr<carrier::MessageStream>& stream,                             \
                                const std::shared_ptr<const layers::Registry>& registry,                           \
                                const layers::SerializationContext& context) const override;                       \
        ObjectPtr deserialize(unsigned long frameIndex, const std::unique_ptr<carrier::message::Message>& message, \
                              const std::shared_ptr<const layers::Registry>& registry,                             \
                              const layers::SerializationContext& context) const override;                         \
    }
// NOLINTEND(bugprone-macro-parentheses)

QXMSP_SERIALIZER(FlushMessageSerializer, ex::Message);
// The second argument picks the SerializerAPI specialization. Five serializers take ex::Message,
// two take ex::Reply and the last takes em::BaseEvent. So a new serializer must name the kind its
// objects actually have.
QXMSP_SERIALIZER(NotifyMessageSerializer, ex::Message);
QXMSP_SERIALIZER(ReplyMessageSerializer, ex::Message);
QXMSP_SERIALIZER(SubscribeMessageSerializer, ex::Message);
QXMSP_SERIALIZER(UnsubscribeMessageSerializer, ex::Message);
QXMSP_SERIALIZER(DefaultReplySerializer, ex::Reply);
QXMSP_SERIALIZER(DeferredReplySerializer, ex::Reply);
QXMSP_SERIALIZER(ShutdownEventSerializer, em::BaseEvent);

#undef QXMSP_SERIALIZER

// Both directions work by value, so the exchange ID and its protocol-buffer form are separate
// copies.
struct IDTypeSerializer {
    static ::msg_svc::protobuf::IDType toProtobuf(const ex::IDType& id);
    static ex::IDType fromProtobuf(const ::msg_svc::protobuf::IDType& id);
};

struct AddressSerializer {
    // std::logic_error for an empty exchange or queue name.
    static ::msg_svc::protobuf::Address toProtobuf(const ex::Address& address);
    static ex::Address fromProtobuf(const ::msg_svc::protobuf::Address& address);
};

struct CbPackSerializer {
    // Only client packs may be sent: anything else stops the process through
    // the diagnostic terminate.
    static ::msg_svc::protobuf::CbPack toProtobuf(const boost::shared_ptr<const em::detail::UserCbPack>& pack);
    // The conversion is not symmetric: sending takes a user pack, while receiving always builds a
    // server pack, held in a boost pointer rather than a std one.
    static boost::shared_ptr<em::detail::ServerCbPack> fromProtobuf(const ::msg_svc::protobuf::CbPack& pack);
    // This overload also receives a forwarding address still in its protocol-buffer form, so the
    // caller need not convert it through AddressSerializer first.
    static boost::shared_ptr<em::detail::ServerCbPack> fromProtobuf(
        const ::msg_svc::protobuf::CbPack& pack, const ::msg_svc::protobuf::Address& forwardingAddress);
};

struct BaseEventSerializer {
    static ::msg_svc::protobuf::BaseEvent toProtobuf(const em::BaseEvent& event);
    static ::msg_svc::protobuf::BaseEvent toProtobuf(const boost::shared_ptr<const em::BaseEvent>& event);
    // Reading does not rebuild an event. It returns only a list of UTF-16 strings taken from the
    // message, so the result cannot be passed back to either toProtobuf overload.
    static std::vector<std::u16string> fromProtobuf(const ::msg_svc::protobuf::BaseEvent& event);
};

}  // namespace protobuf_serializer
}  // namespace msg_svc
