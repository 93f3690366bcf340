#pragma once

// Base classes of what travels through the exchange: messages, which the
// receiving process delivers, and the replies that deliveries answer with.
// Objects are immutable and shared as boost::shared_ptr<const T>.

#include <ostream>
#include <typeinfo>

#include <boost/shared_ptr.hpp>

#include "foundation/msg_svc/exchange/types.h"
#include "foundation/msg_svc/export.h"

namespace foundation {
namespace msg_svc {
namespace exchange {

class Reply;
using ReplyPtr = boost::shared_ptr<const Reply>;

class QX_MS_API Message {
public:
    virtual ~Message();
    // Runs in the receiving process, on one of the message service's threads;
    // the result goes back to the sender. Several deliveries may run at once.
    virtual ReplyPtr deliver(const Routing& routing) const = 0;
    // Writes a text form (the base writes the class name at `indent`).
    virtual std::ostream& toString(std::ostream& out, int indent) const;
    // Base: true when both objects have the same dynamic type.
    virtual bool protectedEquals(const Message& other) const;

    bool operator==(const Message& other) const { return protectedEquals(other); }
    bool operator!=(const Message& other) const { return !protectedEquals(other); }

protected:
    Message() = default;
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;
};
using MessagePtr = boost::shared_ptr<const Message>;

class QX_MS_API Reply {
public:
    virtual ~Reply();
    virtual std::ostream& toString(std::ostream& out, int indent) const;
    // Base: true when both objects have the same dynamic type.
    virtual bool protectedEquals(const Reply& other) const;

    bool operator==(const Reply& other) const { return protectedEquals(other); }
    bool operator!=(const Reply& other) const { return !protectedEquals(other); }

    // The two stock replies, one shared instance each.
    static const ReplyPtr& defaultReply();
    static const ReplyPtr& deferredReply();
    // Dynamic types of the stock replies.
    static const std::type_info& defaultReplyType;
    static const std::type_info& deferredReplyType;

protected:
    Reply() = default;
    Reply(const Reply&) = default;
    Reply& operator=(const Reply&) = default;
};

namespace detail {
class QX_MS_API DefaultReply final : public Reply {};
class QX_MS_API DeferredReply final : public Reply {};
}  // namespace detail

// A reply travelling as a message of its own, with the id of the originator
// it answers.
class QX_MS_API ReplyMessage : public Message {
public:
    ReplyMessage(ReplyPtr reply, IDType originatorID);
    const ReplyPtr& reply() const noexcept { return reply_; }
    const IDType& originatorID() const noexcept { return originatorID_; }

    // Answers with the default reply; the exchange unwraps reply messages
    // that arrive as answers before delivery would happen.
    ReplyPtr deliver(const Routing& routing) const override;
    std::ostream& toString(std::ostream& out, int indent) const override;
    bool protectedEquals(const Message& other) const override;

private:
    ReplyPtr reply_;
    IDType originatorID_;
};

}  // namespace exchange
}  // namespace msg_svc
}  // namespace foundation
