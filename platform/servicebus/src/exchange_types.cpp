/*
 * Implements the exchange's message and reply types and the event-manager messages. Equality first
 * checks in the base protectedEquals that the dynamic types match, then each subclass compares its
 * own fields. toString writes an indented TYPE line with the demangled dynamic type, and
 * subclasses append their fields after it. Every event-manager message delivers by passing itself
 * to one process-wide handler set with setDeliveryHandler, and a missing handler or null result
 * becomes the shared default reply.
 */
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/make_shared.hpp>

#include "foundation/msg_svc/eventmgr/messages.h"
#include "foundation/msg_svc/exchange/message.h"
#include "foundation/msg_svc/exchange/types.h"
#include "foundation/msg_svc/transport/async/transport.h"
#include "foundation/core/thread_annotations.h"

namespace foundation {
namespace msg_svc {
namespace exchange {

std::ostream& operator<<(std::ostream& out, const IDType& id)
{
    // Written as "{instance, pid}".
    return out << "{" << id.instance() << ", " << id.pid() << "}";
}

const std::string& Address::SpecializedQueues::noqueue()
{
    static const std::string name = "noqueue";
    return name;
}

Address::Address(std::string exchangeName, std::string queueName)
    : exchangeName_(std::move(exchangeName)), queueName_(std::move(queueName))
{}

std::ostream& operator<<(std::ostream& out, const Address& address)
{
    return out << address.exchangeName() << "/" << address.queueName();
}

Routing::Routing(Address destination, std::string sourceExchange, IDType originatorID)
    : destination_(std::move(destination)), sourceExchange_(std::move(sourceExchange)), originatorID_(originatorID)
{}

namespace {
std::ostream& writeTypeLine(std::ostream& out, int indent, const std::type_info& type)
{
    // The width pads the single space to indent + 2 columns: indent 0 gives two spaces, then
    // "TYPE: ...".
    out.width(indent + 2);
    out << ' ';
    return out << "TYPE: " << boost::core::demangle(type.name()) << std::endl;
}
}  // namespace

Message::~Message() = default;

std::ostream& Message::toString(std::ostream& out, int indent) const
{
    return writeTypeLine(out, indent, typeid(*this));
}

bool Message::protectedEquals(const Message& other) const
{
    // typeid of *this is the dynamic type, so messages of different subclasses are never equal;
    // subclasses rely on this before their static_cast.
    return typeid(*this) == typeid(other);
}

Reply::~Reply() = default;

std::ostream& Reply::toString(std::ostream& out, int indent) const
{
    return writeTypeLine(out, indent, typeid(*this));
}

bool Reply::protectedEquals(const Reply& other) const
{
    return typeid(*this) == typeid(other);
}

const ReplyPtr& Reply::defaultReply()
{
    // A function-local static is built once, on the first call, even with concurrent callers, so
    // every caller gets the same shared instance.
    static const ReplyPtr reply = boost::make_shared<const detail::DefaultReply>();
    return reply;
}

const ReplyPtr& Reply::deferredReply()
{
    static const ReplyPtr reply = boost::make_shared<const detail::DeferredReply>();
    return reply;
}

// These type_info references let callers recognize the two special replies by typeid without
// naming the detail types.
const std::type_info& Reply::defaultReplyType = typeid(detail::DefaultReply);
const std::type_info& Reply::deferredReplyType = typeid(detail::DeferredReply);

ReplyMessage::ReplyMessage(ReplyPtr reply, IDType originatorID) : reply_(std::move(reply)), originatorID_(originatorID)
{}

ReplyPtr ReplyMessage::deliver(const Routing&) const
{
    // Delivering a ReplyMessage only acknowledges it with the default reply; the carried reply is
    // not returned.
    return Reply::defaultReply();
}

std::ostream& ReplyMessage::toString(std::ostream& out, int indent) const
{
    Message::toString(out, indent);
    out.width(indent + 2);
    out << ' ' << "ORIGINATOR: " << originatorID_ << std::endl;
    // The nested reply is indented two columns deeper than this message.
    if (reply_)
        reply_->toString(out, indent + 2);
    return out;
}

bool ReplyMessage::protectedEquals(const Message& other) const
{
    if (!Message::protectedEquals(other))
        return false;
    // The cast is valid because the base check proved that other has the same dynamic type.
    const auto& o = static_cast<const ReplyMessage&>(other);
    if (originatorID_ != o.originatorID_)
        return false;
    // When either reply is null the pointers are compared: both null are equal, one null and one
    // set are not.
    if (!reply_ || !o.reply_)
        return reply_ == o.reply_;
    return *reply_ == *o.reply_;
}

}  // namespace exchange

namespace eventmgr {

namespace {
qx::Mutex g_handlerMutex;
DeliveryHandler g_handler QX_GUARDED_BY(g_handlerMutex);

exchange::ReplyPtr answer(const exchange::Message& message, const exchange::Routing& routing)
{
    // The handler is copied under the mutex and called after the lock is released, so a slow
    // handler does not hold up setDeliveryHandler or other deliveries.
    DeliveryHandler handler;
    {
        qx::MutexLock lock(g_handlerMutex);
        handler = g_handler;
    }
    exchange::ReplyPtr reply = handler ? handler(message, routing) : nullptr;
    // Neither a missing handler nor a null answer yields null; the default reply stands in for
    // both.
    return reply ? reply : exchange::Reply::defaultReply();
}
}  // namespace

void setDeliveryHandler(DeliveryHandler handler)
{
    qx::MutexLock lock(g_handlerMutex);
    // Only later deliveries see the new handler; one that already copied the old handler still
    // calls it.
    g_handler = std::move(handler);
}

BaseEvent::BaseEvent(std::vector<std::u16string> userTags) : userTags_(std::move(userTags)) {}
BaseEvent::~BaseEvent() = default;

ShutdownEvent::ShutdownEvent(std::vector<std::u16string> userTags) : BaseEvent(std::move(userTags)) {}

namespace detail {

UserCbPack::UserCbPack(std::vector<std::u16string> tags, exchange::IDType id, EmID serverEventMgrId,
                       EmID clientEventMgrId)
    : tags_(std::move(tags)), id_(id), serverEventMgrId_(serverEventMgrId), clientEventMgrId_(clientEventMgrId)
{}
UserCbPack::~UserCbPack() = default;

ClientCbPack::ClientCbPack(std::vector<std::u16string> tags, exchange::IDType id, EmID serverEventMgrId,
                           EmID clientEventMgrId)
    : UserCbPack(std::move(tags), id, serverEventMgrId, clientEventMgrId)
{}

ServerCbPack::ServerCbPack(std::vector<std::u16string> tags, exchange::Address address, exchange::IDType id,
                           EmID serverEventMgrId, EmID clientEventMgrId)
    : UserCbPack(std::move(tags), id, serverEventMgrId, clientEventMgrId), address_(std::move(address))
{}

FlushMessage::FlushMessage(EmID emId, bool flushEcho) : emId_(emId), flushEcho_(flushEcho) {}

exchange::ReplyPtr FlushMessage::deliver(const exchange::Routing& routing) const
{
    // Like each event-manager message's deliver, this hands itself to the installed handler
    // through answer.
    return answer(*this, routing);
}

bool FlushMessage::protectedEquals(const exchange::Message& other) const
{
    if (!Message::protectedEquals(other))
        return false;
    const auto& o = static_cast<const FlushMessage&>(other);
    // Both fields must match once the base has confirmed the type.
    return emId_ == o.emId_ && flushEcho_ == o.flushEcho_;
}

}  // namespace detail

NotifyMessage::NotifyMessage(EventPtr event, exchange::IDType subscriptionID, EmID clientEventMgrId)
    : event_(std::move(event)), subscriptionID_(subscriptionID), clientEventMgrId_(clientEventMgrId)
{}

exchange::ReplyPtr NotifyMessage::deliver(const exchange::Routing& routing) const
{
    return answer(*this, routing);
}

SubscribeMessage::SubscribeMessage(detail::CbPackPtr cbPack, exchange::Address forwardingAddress)
    : cbPack_(std::move(cbPack)), forwardingAddress_(std::move(forwardingAddress))
{}

exchange::ReplyPtr SubscribeMessage::deliver(const exchange::Routing& routing) const
{
    return answer(*this, routing);
}

UnSubscribeMessage::UnSubscribeMessage(detail::CbPackPtr cbPack) : cbPack_(std::move(cbPack)) {}

exchange::ReplyPtr UnSubscribeMessage::deliver(const exchange::Routing& routing) const
{
    return answer(*this, routing);
}

}  // namespace eventmgr

namespace transport {
namespace async {
AsyncTransportBase::~AsyncTransportBase() = default;
}
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
