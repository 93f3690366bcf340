#pragma once

// Event-manager message types: subscriptions, notifications carrying an
// event, flushes. This stand-in carries them between processes; delivering
// one answers with the default reply.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "foundation/msg_svc/exchange/message.h"
#include "foundation/msg_svc/exchange/types.h"
#include "foundation/msg_svc/export.h"

namespace foundation {
namespace msg_svc {
namespace eventmgr {

// What a delivered event-manager message answers. Without a handler (the
// default) every event-manager message answers with the default reply; a
// handler that returns null does too. Set once, before sessions start.
using DeliveryHandler =
    std::function<exchange::ReplyPtr(const exchange::Message& message, const exchange::Routing& routing)>;
QX_MS_API void setDeliveryHandler(DeliveryHandler handler);

// Event-manager id.
class EmID {
public:
    constexpr EmID() noexcept = default;
    constexpr explicit EmID(std::uint64_t value) noexcept : value_(value) {}
    constexpr std::uint64_t value() const noexcept { return value_; }
    constexpr bool operator==(const EmID& o) const noexcept { return value_ == o.value_; }
    constexpr bool operator!=(const EmID& o) const noexcept { return value_ != o.value_; }

private:
    std::uint64_t value_ = 0;
};

// The id of the event manager at the far end of the current session.
inline constexpr EmID SessionEmId{0xFFFFFFFFFFFFFFFFull};

class QX_MS_API BaseEvent {
public:
    BaseEvent() = default;
    explicit BaseEvent(std::vector<std::u16string> userTags);
    virtual ~BaseEvent();
    const std::vector<std::u16string>& getUserTags() const noexcept { return userTags_; }

private:
    std::vector<std::u16string> userTags_;
};
using EventPtr = boost::shared_ptr<const BaseEvent>;

class QX_MS_API ShutdownEvent : public BaseEvent {
public:
    ShutdownEvent() = default;
    explicit ShutdownEvent(std::vector<std::u16string> userTags);
};

namespace detail {

// A subscription's callback pack.
class QX_MS_API UserCbPack {
public:
    virtual ~UserCbPack();
    const std::vector<std::u16string>& getTags() const noexcept { return tags_; }
    const exchange::IDType& id() const noexcept { return id_; }
    const EmID& clientEventMgrId() const noexcept { return clientEventMgrId_; }
    const EmID& serverEventMgrId() const noexcept { return serverEventMgrId_; }

protected:
    UserCbPack(std::vector<std::u16string> tags, exchange::IDType id, EmID serverEventMgrId, EmID clientEventMgrId);

private:
    std::vector<std::u16string> tags_;
    exchange::IDType id_;
    EmID serverEventMgrId_;
    EmID clientEventMgrId_;
};

// The subscriber's side of a pack: the only kind that may be sent.
class QX_MS_API ClientCbPack : public UserCbPack {
public:
    ClientCbPack(std::vector<std::u16string> tags, exchange::IDType id, EmID serverEventMgrId, EmID clientEventMgrId);
};

// The server's copy of a received pack, with the subscription's forwarding address.
class QX_MS_API ServerCbPack : public UserCbPack {
public:
    ServerCbPack(std::vector<std::u16string> tags, exchange::Address address, exchange::IDType id,
                 EmID serverEventMgrId, EmID clientEventMgrId);
    const exchange::Address& address() const noexcept { return address_; }

private:
    exchange::Address address_;
};

using CbPackPtr = boost::shared_ptr<const UserCbPack>;

class QX_MS_API FlushMessage : public exchange::Message {
public:
    FlushMessage(EmID emId, bool flushEcho);
    const EmID& emId() const noexcept { return emId_; }
    bool flushEcho() const noexcept { return flushEcho_; }
    exchange::ReplyPtr deliver(const exchange::Routing& routing) const override;
    bool protectedEquals(const exchange::Message& other) const override;

private:
    EmID emId_;
    bool flushEcho_;
};

}  // namespace detail

class QX_MS_API NotifyMessage : public exchange::Message {
public:
    NotifyMessage(EventPtr event, exchange::IDType subscriptionID, EmID clientEventMgrId);
    const EventPtr& event() const noexcept { return event_; }
    const exchange::IDType& subscriptionID() const noexcept { return subscriptionID_; }
    const EmID& clientEventMgrId() const noexcept { return clientEventMgrId_; }
    exchange::ReplyPtr deliver(const exchange::Routing& routing) const override;

private:
    EventPtr event_;
    exchange::IDType subscriptionID_;
    EmID clientEventMgrId_;
};

class QX_MS_API SubscribeMessage : public exchange::Message {
public:
    SubscribeMessage(detail::CbPackPtr cbPack, exchange::Address forwardingAddress);
    const detail::CbPackPtr& cbPack() const noexcept { return cbPack_; }
    const exchange::Address& forwardingAddress() const noexcept { return forwardingAddress_; }
    exchange::ReplyPtr deliver(const exchange::Routing& routing) const override;

private:
    detail::CbPackPtr cbPack_;
    exchange::Address forwardingAddress_;
};

class QX_MS_API UnSubscribeMessage : public exchange::Message {
public:
    explicit UnSubscribeMessage(detail::CbPackPtr cbPack);
    const detail::CbPackPtr& cbPack() const noexcept { return cbPack_; }
    exchange::ReplyPtr deliver(const exchange::Routing& routing) const override;

private:
    detail::CbPackPtr cbPack_;
};

}  // namespace eventmgr
}  // namespace msg_svc
}  // namespace foundation
