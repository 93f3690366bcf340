/*
 * Builds sample exchange messages of four kinds for round-trip tests, and reduces received ones to
 * short text a test can compare. makeMessage chooses the message type by a kind word and spreads n
 * into its tags and ids. describe tells the types apart by dynamic_cast and prints the fields that
 * matter. answerFor picks the reply a handler gives, and replyName turns a reply back into a word.
 */
#include "qxtest/exchange_messages.h"

#include <boost/make_shared.hpp>

#include "foundation/i18n/unicode.h"

namespace exchangetest {

// The session and exchange protocols at their own versions, plus one named "testprotocol" at
// version 1.0, each with nothing in its third field.
std::vector<layers::MessageProtocolConfig> configurations()
{
    return {{layers::SessionProtocol::protocolName, layers::SessionProtocol::protocolVersion, {}},
            {ex::ExchangeProtocol::protocolName, ex::ExchangeProtocol::protocolVersion, {}},
            {"testprotocol", {1, 0}, {}}};
}

// The callback pack is built for every kind, but only subscribe and unsubscribe carry it. n goes
// into the second tag ("t" followed by n) and into the ids, so messages made with different n
// differ. Any unknown kind gives null.
ex::MessagePtr makeMessage(const std::string& kind, int n)
{
    auto pack = boost::make_shared<const em::detail::ClientCbPack>(
        std::vector<std::u16string>{u"tag\u00e9", u"t" + foundation::i18n::to_ustring(std::to_string(n))},
        ex::IDType(11, n), em::EmID(12), em::EmID(13));
    if (kind == "flush")
        return boost::make_shared<const em::detail::FlushMessage>(em::EmID(99), true);
    if (kind == "subscribe")
        return boost::make_shared<const em::SubscribeMessage>(pack, ex::Address("fwd", "queue"));
    if (kind == "unsubscribe")
        return boost::make_shared<const em::UnSubscribeMessage>(pack);
    if (kind == "notify")
        return boost::make_shared<const em::NotifyMessage>(boost::make_shared<const em::ShutdownEvent>(),
                                                           ex::IDType(21, n), em::EmID(22));
    return nullptr;
}

std::string describe(const ex::Message& m)
{
    if (auto* f = dynamic_cast<const em::detail::FlushMessage*>(&m))
        return std::string("flush:") + (f->flushEcho() ? "echo" : "noecho") +
               (f->emId() == em::SessionEmId ? ":session" : ":other");
    if (auto* s = dynamic_cast<const em::SubscribeMessage*>(&m)) {
        // A subscribe is built with a client pack but read back as a server pack. A dynamic_cast
        // to a reference throws std::bad_cast when the received pack is of another type.
        const auto& pack = dynamic_cast<const em::detail::ServerCbPack&>(*s->cbPack());
        return "subscribe:" + foundation::i18n::to_string(pack.getTags().at(0)) + ":" + pack.address().exchangeName() +
               "/" + pack.address().queueName() + ":" + std::to_string(pack.serverEventMgrId().value());
    }
    // The text ends with the instance of the subscription id, which makeMessage built from n.
    if (auto* n = dynamic_cast<const em::NotifyMessage*>(&m))
        return std::string("notify:") + (dynamic_cast<const em::ShutdownEvent*>(n->event().get()) ? "shutdown" : "?") +
               ":" + std::to_string(n->subscriptionID().instance());
    if (dynamic_cast<const em::UnSubscribeMessage*>(&m))
        return "unsubscribe";
    return "other";
}

// Only a flush that asks for an echo gets the deferred reply; everything else gets the default
// reply.
ex::ReplyPtr answerFor(const ex::Message& m)
{
    auto* f = dynamic_cast<const em::detail::FlushMessage*>(&m);
    return f && f->flushEcho() ? ex::Reply::deferredReply() : ex::Reply::defaultReply();
}

// Compares with == on ReplyPtr against what defaultReply and deferredReply return, so any other
// reply is named "other".
std::string replyName(const ex::ReplyPtr& reply)
{
    if (reply == ex::Reply::defaultReply())
        return "default";
    if (reply == ex::Reply::deferredReply())
        return "deferred";
    return "other";
}

}  // namespace exchangetest
