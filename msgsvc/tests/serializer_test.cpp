// The Exchange protocol's serializers: exact payloads, round trips through
// frames, and the failures the message layer relies on.

#include <algorithm>
#include <climits>
#include <regex>
#include <thread>

#include <boost/make_shared.hpp>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "msg_svc.protobuf.FlushMessage.pb.h"
#include "msg_svc.protobuf.SubscribeMessage.pb.h"
#include "msg_svc/exchange_protocol.h"
#include "msg_svc/protobuf_frames.h"
#include "msg_svc/serializers.h"

namespace {

namespace ex = foundation::msg_svc::exchange;
namespace em = foundation::msg_svc::eventmgr;
namespace layers = foundation::msg_svc::transport::layers;
namespace carrier = foundation::veltrane::carrier;
using carrier::FrameType;
using ReceivedMessage = std::unique_ptr<carrier::message::Message>;

// Tests the Exchange protocol serializers against a registry filled by the protocol initializer
// for version 1.0. The fixture writes an object through the serializer found by its dynamic type
// into a MessageStream for message 42. It then moves the frames into a received Message and reads
// them back through the serializer found by tag, while oneFrame builds hand-made single-frame
// input. The tests check exact payloads as hex, round trips, which exception each bad input raises
// and with what text, and that failed writes leave the stream empty. They also cover protocol
// registration, generated descriptors, UTF-8 conversion and the abort when a server pack is sent.
std::string hex(const unsigned char* data, std::size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        // High nibble, then low nibble, so a byte of value 10 becomes "0a"; pairs are joined by
        // single spaces, with none at either end.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

boost::shared_ptr<const em::detail::ClientCbPack> clientPack()
{
    // Tags {t1}, id (1, 2) and EmIDs 3 and 4; the subscribe round trip reads 3 back as
    // serverEventMgrId and 4 as clientEventMgrId.
    return boost::make_shared<const em::detail::ClientCbPack>(std::vector<std::u16string>{u"t1"}, ex::IDType(1, 2),
                                                              em::EmID(3), em::EmID(4));
}

class SerializerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        registry = std::make_shared<layers::Registry>();
        // Each test gets a fresh registry filled for version 1.0; the initializer must answer with
        // the version it accepted.
        ASSERT_EQ(ex::ExchangeProtocol::protocolInitializer(registry, {1, 0}, {}), std::make_pair(1u, 0u));
    }

    // Serializes `object` with the serializer of its kind from `first` on.
    template <class Kind>
    std::shared_ptr<carrier::MessageStream> write(const boost::shared_ptr<const Kind>& object, unsigned long first,
                                                  unsigned long* next = nullptr)
    {
        // 42 is the message id that every written frame must carry, as PayloadsAreExact checks.
        auto stream = std::make_shared<carrier::MessageStream>(42);
        // Looked up by the object's dynamic type, so a subclass without a serializer of its own
        // finds none.
        auto serializer = registry->findByType<Kind>(typeid(*object));
        EXPECT_TRUE(serializer) << typeid(*object).name();
        // serialize returns the next free frame index, for example 7 after a notify written from
        // 5.
        const unsigned long n = serializer->serialize(object, 42, first, stream, registry, {});
        if (next)
            *next = n;
        return stream;
    }
    static ReceivedMessage received(const std::shared_ptr<carrier::MessageStream>& stream, unsigned long top = 0)
    {
        // The frames are moved out of the stream, so a stream can be received only once.
        auto message = std::make_unique<carrier::message::Message>(42, top);
        for (auto& f : stream->frames())
            message->putFrame(std::move(f));
        return message;
    }
    template <class Kind>
    boost::shared_ptr<const Kind> read(const std::string& tag, unsigned long index, const ReceivedMessage& message)
    {
        // Looked up by tag, as a receiver would do, and read from the frame at index.
        auto serializer = registry->findByName<Kind>(tag);
        EXPECT_TRUE(serializer) << tag;
        return serializer->deserialize(index, message, registry, {});
    }
    static ReceivedMessage oneFrame(FrameType type, const std::string& tag, const std::string& bytes,
                                    unsigned long index = 1)
    {
        // A single TaggedFrame of the chosen type and tag at index (1 by default) with bytes as
        // its payload; the copy is skipped when bytes is empty.
        auto message = std::make_unique<carrier::message::Message>(42, index);
        auto payload = carrier::Payload::allocate(bytes.size());
        if (!bytes.empty())
            std::memcpy(payload.data(), bytes.data(), bytes.size());
        message->putFrame(std::make_unique<carrier::TaggedFrame>(type, 42, tag, std::move(payload), index));
        return message;
    }

    std::shared_ptr<layers::Registry> registry;
};

// One expected encoding: a writer and every frame it must produce, in order.
struct PayloadCase {
    const char* name;
    std::function<std::shared_ptr<carrier::MessageStream>(SerializerTest&)> write;
    // (frame index, frame type, tag, payload in hex) of every frame written
    std::vector<std::tuple<unsigned long, FrameType, std::string, std::string>> frames;
};

TEST_F(SerializerTest, PayloadsAreExact)
{
    // The encoding of clientPack, shared by the subscribe and unsubscribe cases.
    const std::string pack = "0a 04 08 01 10 02 12 02 74 31 18 04 20 03";
    const PayloadCase cases[] = {
        {"flush echo",
         [](SerializerTest& t) {
             return t.write<ex::Message>(boost::make_shared<const em::detail::FlushMessage>(em::EmID(5), true), 1);
         },
         {{1, FrameType::Message, "ex:FlushMessage", "08 01"}}},
        {"flush no echo",
         [](SerializerTest& t) {
             // Without echo the flush payload is empty.
             return t.write<ex::Message>(boost::make_shared<const em::detail::FlushMessage>(em::EmID(5), false), 1);
         },
         {{1, FrameType::Message, "ex:FlushMessage", ""}}},
        {"default reply",
         [](SerializerTest& t) { return t.write<ex::Reply>(ex::Reply::defaultReply(), 1); },
         {{1, FrameType::Reply, "ex:DefaultReply", ""}}},
        {"deferred reply",
         [](SerializerTest& t) { return t.write<ex::Reply>(ex::Reply::deferredReply(), 3); },
         {{3, FrameType::Reply, "ex:DeferredReply", ""}}},
        {"shutdown with tags",
         [](SerializerTest& t) {
             // The tag x is not written, so the payload is empty.
             return t.write<em::BaseEvent>(
                 boost::make_shared<const em::ShutdownEvent>(std::vector<std::u16string>{u"x"}), 1);
         },
         {{1, FrameType::Reply, "ex:ShutdownEvent", ""}}},
        {"subscribe",
         [](SerializerTest& t) {
             return t.write<ex::Message>(
                 boost::make_shared<const em::SubscribeMessage>(clientPack(), ex::Address("ex", "q")), 1);
         },
         {{1, FrameType::Message, "ex:SubscribeMessage", "0a 0e " + pack + " 12 07 0a 02 65 78 12 01 71"}}},
        {"unsubscribe",
         [](SerializerTest& t) {
             return t.write<ex::Message>(boost::make_shared<const em::UnSubscribeMessage>(clientPack()), 1);
         },
         {{1, FrameType::Message, "ex:UnSubscribeMessage", "0a 0e " + pack}}},
        {"reply message with id {0, 0}",
         [](SerializerTest& t) {
             // A reply message writes its reply first at the starting index, then itself at the
             // next one.
             return t.write<ex::Message>(
                 boost::make_shared<const ex::ReplyMessage>(ex::Reply::defaultReply(), ex::IDType(0, 0)), 1);
         },
         {{1, FrameType::Reply, "ex:DefaultReply", ""}, {2, FrameType::Message, "ex:ReplyMessage", "0a 00 10 01"}}},
        {"notify from 5",
         [](SerializerTest& t) {
             // Written from 5: the event takes frame 5 and the notify takes frame 6.
             return t.write<ex::Message>(
                 boost::make_shared<const em::NotifyMessage>(boost::make_shared<const em::ShutdownEvent>(),
                                                             ex::IDType(7, 8), em::EmID(9)),
                 5);
         },
         {{5, FrameType::Reply, "ex:ShutdownEvent", ""},
          {6, FrameType::Message, "ex:NotifyMessage", "0a 04 08 07 10 08 10 09 18 05"}}},
    };
    // Every frame must match in index, type, tag, message id 42 and payload bytes; an empty
    // payload shows as an empty string.
    for (const auto& c : cases) {
        auto stream = c.write(*this);
        ASSERT_EQ(stream->frames().size(), c.frames.size()) << c.name;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            auto* frame = dynamic_cast<carrier::TaggedFrame*>(stream->frames()[i].get());
            ASSERT_TRUE(frame) << c.name;
            EXPECT_EQ(frame->frameIndex(), std::get<0>(c.frames[i])) << c.name;
            EXPECT_EQ(frame->type(), std::get<1>(c.frames[i])) << c.name;
            EXPECT_EQ(frame->tag(), std::get<2>(c.frames[i])) << c.name;
            EXPECT_EQ(frame->messageId(), 42u) << c.name;
            EXPECT_EQ(hex(frame->payload().data(), frame->payload().length()), std::get<3>(c.frames[i])) << c.name;
        }
    }
}

TEST_F(SerializerTest, NotifyRoundTripEmptiesItsSlots)
{
    unsigned long next = 0;
    auto stream = write<ex::Message>(boost::make_shared<const em::NotifyMessage>(
                                         boost::make_shared<const em::ShutdownEvent>(), ex::IDType(7, 8), em::EmID(9)),
                                     5, &next);
    // Two frames written from 5 leave 7 as the next free index.
    EXPECT_EQ(next, 7u);
    auto message = received(stream);
    // Read from the notify frame at 6, which also draws in the event frame at 5.
    auto object = read<ex::Message>("ex:NotifyMessage", 6, message);
    auto* notify = dynamic_cast<const em::NotifyMessage*>(object.get());
    ASSERT_TRUE(notify);
    EXPECT_TRUE(dynamic_cast<const em::ShutdownEvent*>(notify->event().get()));
    EXPECT_EQ(notify->subscriptionID(), ex::IDType(7, 8));
    EXPECT_EQ(notify->clientEventMgrId(), em::EmID(9));
    // Reading takes both frames out of the message, so neither slot holds a frame afterwards.
    EXPECT_FALSE(message->frame(5));
    EXPECT_FALSE(message->frame(6));
}

TEST_F(SerializerTest, RoundTrips)
{
    {  // flush: the sender's id is not carried
        auto m =
            received(write<ex::Message>(boost::make_shared<const em::detail::FlushMessage>(em::EmID(77), true), 1));
        auto flushObject = read<ex::Message>("ex:FlushMessage", 1, m);
        auto* flush = dynamic_cast<const em::detail::FlushMessage*>(flushObject.get());
        ASSERT_TRUE(flush);
        // The id written was 77, but it reads back as SessionEmId.
        EXPECT_EQ(flush->emId(), em::SessionEmId);
        EXPECT_TRUE(flush->flushEcho());
    }
    {  // subscribe: the server pack carries the forwarding address
        auto m = received(write<ex::Message>(
            boost::make_shared<const em::SubscribeMessage>(clientPack(), ex::Address("ex", "q")), 1));
        auto subObject = read<ex::Message>("ex:SubscribeMessage", 1, m);
        auto* sub = dynamic_cast<const em::SubscribeMessage*>(subObject.get());
        ASSERT_TRUE(sub);
        // A client pack is sent and a ServerCbPack comes back, holding the forwarding address.
        auto* pack = dynamic_cast<const em::detail::ServerCbPack*>(sub->cbPack().get());
        ASSERT_TRUE(pack);
        EXPECT_EQ(pack->address(), ex::Address("ex", "q"));
        EXPECT_EQ(sub->forwardingAddress(), ex::Address("ex", "q"));
        EXPECT_EQ(pack->getTags(), std::vector<std::u16string>{u"t1"});
        EXPECT_EQ(pack->id(), ex::IDType(1, 2));
        EXPECT_EQ(pack->serverEventMgrId(), em::EmID(3));
        EXPECT_EQ(pack->clientEventMgrId(), em::EmID(4));
    }
    {  // unsubscribe: empty address
        auto m = received(write<ex::Message>(boost::make_shared<const em::UnSubscribeMessage>(clientPack()), 1));
        auto unObject = read<ex::Message>("ex:UnSubscribeMessage", 1, m);
        auto* un = dynamic_cast<const em::UnSubscribeMessage*>(unObject.get());
        ASSERT_TRUE(un);
        // Without a forwarding address the server pack gets a default Address.
        EXPECT_EQ(dynamic_cast<const em::detail::ServerCbPack&>(*un->cbPack()).address(), ex::Address());
    }
    {  // reply message holding a deferred reply
        auto m = received(write<ex::Message>(
            boost::make_shared<const ex::ReplyMessage>(ex::Reply::deferredReply(), ex::IDType(-1, 9)), 1));
        // Written from 1, the reply takes frame 1 and the reply message takes frame 2.
        auto rmObject = read<ex::Message>("ex:ReplyMessage", 2, m);
        auto* rm = dynamic_cast<const ex::ReplyMessage*>(rmObject.get());
        ASSERT_TRUE(rm);
        EXPECT_EQ(rm->reply(), ex::Reply::deferredReply());
        // A negative first component of the id survives the round trip.
        EXPECT_EQ(rm->originatorID(), ex::IDType(-1, 9));
    }
    {  // shutdown: the tags stay behind
        auto m = received(
            write<em::BaseEvent>(boost::make_shared<const em::ShutdownEvent>(std::vector<std::u16string>{u"x"}), 1));
        auto event = read<em::BaseEvent>("ex:ShutdownEvent", 1, m);
        // The tag x is not carried, so the event that is read back has none.
        EXPECT_TRUE(event->getUserTags().empty());
    }
}

// The text of the caught exception, for each failing step.
template <class E, class F>
std::string failureText(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        // Any other std::exception yields a marked text and no exception yields "no exception", so
        // a mismatch shows in the failure output; exceptions not derived from std::exception
        // propagate.
        return std::string("wrong exception: ") + e.what();
    }
    return "no exception";
}

TEST_F(SerializerTest, LogicErrorsNameTheirSourceFileAndLine)
{
    // Each case holds the expected what() text before " at ", the source file it must name, and
    // the step that throws.
    struct Case {
        const char* text;
        const char* file;
        std::function<void(SerializerTest&)> run;
    };
    const Case cases[] = {
        {"Required string field is empty: exchange::Address.queueName", "AddressSerializer.cpp",
         [](SerializerTest& t) {
             // An empty queue name in the forwarding address is refused while writing.
             t.write<ex::Message>(boost::make_shared<const em::SubscribeMessage>(clientPack(), ex::Address("ex", "")),
                                  1);
         }},
        {"Required string field is empty: exchange::Address.exchangeName", "AddressSerializer.cpp",
         [](SerializerTest& t) {
             t.write<ex::Message>(boost::make_shared<const em::SubscribeMessage>(clientPack(), ex::Address("", "")), 1);
         }},
        {"Required field is missing: protobuf::SubscribeMessage.cbPack", "SubscribeMessageSerializer.cpp",
         [](SerializerTest& t) {
             // Reading an empty payload finds the required field missing.
             t.read<ex::Message>("ex:SubscribeMessage", 1, oneFrame(FrameType::Message, "ex:SubscribeMessage", ""));
         }},
        {"Required field is missing: protobuf::SubscribeMessage.forwardingAddress", "SubscribeMessageSerializer.cpp",
         [](SerializerTest& t) {
             // The expected text shows this payload has a cbPack but no forwardingAddress.
             t.read<ex::Message>(
                 "ex:SubscribeMessage", 1,
                 oneFrame(FrameType::Message, "ex:SubscribeMessage", std::string("\x0a\x02\x0a\x00", 4)));
         }},
        {"Required field is missing: protobuf::CbPack.id", "CbPackSerializer.cpp",
         [](SerializerTest& t) {
             t.read<ex::Message>("ex:UnSubscribeMessage", 1,
                                 oneFrame(FrameType::Message, "ex:UnSubscribeMessage", std::string("\x0a\x00", 2)));
         }},
        {"Required field is missing: protobuf::UnsubscribeMessage.cbPack", "UnsubscribeMessageSerializer.cpp",
         [](SerializerTest& t) {
             t.read<ex::Message>("ex:UnSubscribeMessage", 1, oneFrame(FrameType::Message, "ex:UnSubscribeMessage", ""));
         }},
        {"Required field is empty: eventmgr::NotifyMessage.event", "NotifyMessageSerializer.cpp",
         [](SerializerTest& t) {
             // A notify with a null event fails while being written.
             t.write<ex::Message>(boost::make_shared<const em::NotifyMessage>(nullptr, ex::IDType(1, 1), em::EmID(1)),
                                  1);
         }},
        {"Required field is missing: protobuf::NotifyMessage.subscriptionID", "NotifyMessageSerializer.cpp",
         [](SerializerTest& t) {
             t.read<ex::Message>("ex:NotifyMessage", 1, oneFrame(FrameType::Message, "ex:NotifyMessage", ""));
         }},
        {"Required numeric field is zero: protobuf::NotifyMessage.eventFrameIndex", "NotifyMessageSerializer.cpp",
         [](SerializerTest& t) {
             // Written from index 0, the event lands at 0, which reads as absent.
             auto m = received(
                 t.write<ex::Message>(boost::make_shared<const em::NotifyMessage>(
                                          boost::make_shared<const em::ShutdownEvent>(), ex::IDType(1, 1), em::EmID(1)),
                                      0));
             t.read<ex::Message>("ex:NotifyMessage", 1, m);
         }},
        {"Required string field is empty: protobuf::NotifyMessage.eventFrame.frameLabel", "NotifyMessageSerializer.cpp",
         [](SerializerTest& t) {
             // A notify frame followed by a Reply frame at index 2 whose tag is empty.
             auto m = oneFrame(FrameType::Message, "ex:NotifyMessage", std::string("\x0a\x00\x18\x02", 4));
             m->putFrame(std::make_unique<carrier::TaggedFrame>(FrameType::Reply, 42, "", carrier::Payload(), 2));
             t.read<ex::Message>("ex:NotifyMessage", 1, m);
         }},
        {"Required field is missing: protobuf::ReplyMessage.originatorID", "ReplyMessageSerializer.cpp",
         [](SerializerTest& t) {
             t.read<ex::Message>("ex:ReplyMessage", 1, oneFrame(FrameType::Message, "ex:ReplyMessage", ""));
         }},
        {"Required numeric field is zero: protobuf::ReplyMessage.replyFrameIndex", "ReplyMessageSerializer.cpp",
         [](SerializerTest& t) {
             t.read<ex::Message>("ex:ReplyMessage", 1,
                                 oneFrame(FrameType::Message, "ex:ReplyMessage", std::string("\x0a\x00", 2)));
         }},
    };
    for (const auto& c : cases) {
        const std::string text = failureText<std::logic_error>([&] { c.run(*this); });
        // Escapes the regex metacharacters in the text by prefixing a backslash, so
        // "exchange::Address.queueName" becomes "exchange\:\:Address\.queueName"; the dots in the
        // file name are escaped too, and the line number may be any digits.
        const std::regex expected(std::regex_replace(std::string(c.text), std::regex(R"([.:()\[\]])"), R"(\$&)") +
                                  " at " + std::regex_replace(std::string(c.file), std::regex(R"(\.)"), R"(\.)") +
                                  R"( line \d+)");
        // regex_match needs the whole text to match, so no extra text is allowed before or after.
        EXPECT_TRUE(std::regex_match(text, expected)) << text;
    }
}

TEST_F(SerializerTest, FailedChecksWriteNoFrame)
{
    auto stream = std::make_shared<carrier::MessageStream>(42);
    auto serializer = registry->findByName<ex::Message>("ex:SubscribeMessage");
    // The check throws and the stream stays empty, so the check runs before anything is written.
    EXPECT_THROW(
        serializer->serialize(boost::make_shared<const em::SubscribeMessage>(clientPack(), ex::Address("ex", "")), 42,
                              1, stream, registry, {}),
        std::logic_error);
    EXPECT_TRUE(stream->frames().empty());
    // A notify whose event has no serializer writes nothing either.
    class OtherEvent : public em::BaseEvent {};
    // OtherEvent has no registered serializer, so the lookup throws out_of_range; the same stream
    // is reused and must still be empty.
    EXPECT_THROW(registry->findByName<ex::Message>("ex:NotifyMessage")
                     ->serialize(boost::make_shared<const em::NotifyMessage>(boost::make_shared<const OtherEvent>(),
                                                                             ex::IDType(), em::EmID()),
                                 42, 1, stream, registry, {}),
                 std::out_of_range);
    EXPECT_TRUE(stream->frames().empty());
}

TEST_F(SerializerTest, MissingOrWrongFramesAreBadCasts)
{
    auto empty = std::make_unique<carrier::message::Message>(42, 1);
    // A missing frame at index 1 is reported as bad_cast.
    EXPECT_THROW(read<ex::Message>("ex:FlushMessage", 1, empty), std::bad_cast);
    auto data = std::make_unique<carrier::message::Message>(42, 1);
    // A DataFrame where a TaggedFrame is expected is also a bad_cast.
    data->putFrame(std::make_unique<carrier::DataFrame>(FrameType::Data, 42, carrier::Payload(), true, 1));
    EXPECT_THROW(read<ex::Reply>("ex:DefaultReply", 1, data), std::bad_cast);
    // Subscribe and unsubscribe insist on frame type 27; flush does not.
    const std::string pack("\x0a\x02\x0a\x00", 4);
    EXPECT_THROW(read<ex::Message>("ex:SubscribeMessage", 1, oneFrame(FrameType::Reply, "ex:SubscribeMessage", pack)),
                 std::bad_cast);
    EXPECT_THROW(
        read<ex::Message>("ex:UnSubscribeMessage", 1, oneFrame(FrameType::Reply, "ex:UnSubscribeMessage", pack)),
        std::bad_cast);
    auto flush = read<ex::Message>("ex:FlushMessage", 1, oneFrame(FrameType::Reply, "ex:FlushMessage", "\x08\x01"));
    EXPECT_TRUE(static_cast<const em::detail::FlushMessage&>(*flush).flushEcho());
    // A notify message whose event index names no frame.
    EXPECT_THROW(
        read<ex::Message>("ex:NotifyMessage", 1,
                          oneFrame(FrameType::Message, "ex:NotifyMessage", std::string("\x0a\x00\x18\x07", 4))),
        std::bad_cast);
}

TEST_F(SerializerTest, UnknownNestedTypesAreOutOfRange)
{
    // The notify's event frame is tagged as a flush message, which is not an event type.
    auto m = oneFrame(FrameType::Message, "ex:NotifyMessage", std::string("\x0a\x00\x18\x02", 4));
    m->putFrame(
        std::make_unique<carrier::TaggedFrame>(FrameType::Message, 42, "ex:FlushMessage", carrier::Payload(), 2));
    EXPECT_EQ(failureText<std::out_of_range>([&] { read<ex::Message>("ex:NotifyMessage", 1, m); }),
              "NotifyMessageSerializer::deserialize unknown event type: ex:FlushMessage");

    class OtherReply : public ex::Reply {};
    const std::string text = failureText<std::out_of_range>([&] {
        write<ex::Message>(
            boost::make_shared<const ex::ReplyMessage>(boost::make_shared<const OtherReply>(), ex::IDType()), 1);
    });
    // Only the prefix is compared, because the rest names the reply type and is not fixed here.
    EXPECT_EQ(text.rfind("ReplyMessageSerializer::serialize unknown reply type: ", 0), 0u) << text;
    // A null reply throws bad_typeid, as typeid does on a dereferenced null pointer.
    EXPECT_THROW(write<ex::Message>(boost::make_shared<const ex::ReplyMessage>(nullptr, ex::IDType()), 1),
                 std::bad_typeid);
}

TEST_F(SerializerTest, ReceivedPayloadsAreReadLeniently)
{
    // A default reply reads back whatever its payload holds.
    EXPECT_EQ(read<ex::Reply>("ex:DefaultReply", 1, oneFrame(FrameType::Reply, "ex:DefaultReply", "\xff\xff\xff")),
              ex::Reply::defaultReply());
    // Unknown fields are skipped: field 99 (varint) before the echo flag.
    auto flush = read<ex::Message>("ex:FlushMessage", 1,
                                   oneFrame(FrameType::Message, "ex:FlushMessage", "\x98\x06\x05\x08\x01"));
    EXPECT_TRUE(static_cast<const em::detail::FlushMessage&>(*flush).flushEcho());
}

// Stands in for a generated message whose encoding would not fit.
struct HugeMessage {
    // INT_MAX + 1 is the smallest size that does not fit in an int.
    std::size_t ByteSizeLong() const { return std::size_t(INT_MAX) + 1; }
    // Must never be reached: the size check has to throw first.
    unsigned char* SerializeWithCachedSizesToArray(unsigned char*) const
    {
        ADD_FAILURE() << "written although too large";
        return nullptr;
    }
};

TEST(TaggedFrameTest, OversizedMessagesFailBeforeAllocating)
{
    auto stream = std::make_shared<carrier::MessageStream>(1);
    // The oversized message throws length_error with exactly this text and writes no frame.
    EXPECT_EQ(failureText<std::length_error>([&] {
                  msg_svc::protobuf::serializeTaggedFrame(HugeMessage(), "x", 1, 1, stream, FrameType::Message);
              }),
              "Unsupported Protobuf buffer size.");
    EXPECT_TRUE(stream->frames().empty());

    static unsigned char byte = 0;
    auto message = std::make_unique<carrier::message::Message>(1, 1);
    // A payload whose stated length is INT_MAX + 1; reading it throws boost's positive_overflow
    // conversion error.
    message->putFrame(std::make_unique<carrier::TaggedFrame>(
        FrameType::Message, 1, "x", carrier::Payload(&byte, nullptr, std::size_t(INT_MAX) + 1), 1));
    msg_svc::protobuf::SubscribeMessage out;
    EXPECT_EQ(failureText<boost::numeric::positive_overflow>(
                  [&] { msg_svc::protobuf::deserializeTaggedFrame(1, message, out, FrameType::Message); }),
              "bad numeric conversion: positive overflow");
}

TEST(ProtocolTest, InitializerAcceptsOnlyVersionOneZero)
{
    // Versions 1.1, 0.0 and 2.0 are each refused with (0xFFFF, 0xFFFF) and leave the registry
    // empty.
    for (auto v : {std::make_pair(1u, 1u), std::make_pair(0u, 0u), std::make_pair(2u, 0u)}) {
        auto registry = std::make_shared<layers::Registry>();
        EXPECT_EQ(ex::ExchangeProtocol::protocolInitializer(registry, v, {}), std::make_pair(0xFFFFu, 0xFFFFu));
        EXPECT_EQ(registry->size(), 0u);
    }
    auto registry = std::make_shared<layers::Registry>();
    EXPECT_EQ(ex::ExchangeProtocol::protocolInitializer(registry, {1, 0}, {}), std::make_pair(1u, 0u));
    std::vector<std::string> names;
    for (const auto& s : registry->serializers())
        names.push_back(s->typeName());
    // The eight serializers, in the order the initializer registers them.
    EXPECT_EQ(names, (std::vector<std::string>{"ex:FlushMessage", "ex:NotifyMessage", "ex:ReplyMessage",
                                               "ex:SubscribeMessage", "ex:UnSubscribeMessage", "ex:DefaultReply",
                                               "ex:DeferredReply", "ex:ShutdownEvent"}));
    EXPECT_TRUE(ex::ExchangeProtocol::getConfiguration().empty());
}

TEST(ProtocolTest, InitRegistersOncePerProcess)
{
    auto protocols = layers::ProtocolRegistry::getRegistry();
    // The attempts already made in this process before this test.
    const std::size_t offeredBefore = protocols->registrationAttempts("Exchange");
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { ex::ExchangeProtocol::init(); });
    for (auto& t : threads)
        t.join();
    ex::ExchangeProtocol::init();
    // Only the first init of the process offers the protocol.
    EXPECT_EQ(protocols->registrationAttempts("Exchange"), std::max<std::size_t>(offeredBefore, 1));
    EXPECT_TRUE(protocols->isRegistered("Exchange"));
    // A second registration under the name is refused: the first one stands.
    EXPECT_FALSE(protocols->registerProtocolInitializer("Exchange", nullptr, nullptr));
    auto registry = std::make_shared<layers::Registry>();
    // Initializing through the process-wide registry fills a fresh registry with all eight
    // serializers.
    EXPECT_EQ(protocols->initialize("Exchange", registry, {1, 0}, {}), std::make_pair(1u, 0u));
    EXPECT_EQ(registry->size(), 8u);
}

TEST(ProtocolTest, DescriptorsAreInTheGeneratedPool)
{
    // Each of the twelve names needs both a message descriptor and a .proto file named after it in
    // the package msg_svc.protobuf.
    for (const char* m : {"Address", "BaseEvent", "CbPack", "DefaultReply", "DeferredReply", "FlushMessage", "IDType",
                          "NotifyMessage", "ReplyMessage", "ShutdownEvent", "SubscribeMessage", "UnsubscribeMessage"}) {
        EXPECT_TRUE(google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
            std::string("msg_svc.protobuf.") + m))
            << m;
        EXPECT_TRUE(google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
            std::string("msg_svc.protobuf.") + m + ".proto"))
            << m;
    }
}

TEST(TextTest, Conversions)
{
    EXPECT_EQ(msg_svc::protobuf::ustring_to_utf8(u""), "");
    EXPECT_EQ(msg_svc::protobuf::utf8_to_ustring(""), u"");
    // One character each of 1, 2, 3 and 4 UTF-8 bytes; the last lies outside the Basic
    // Multilingual Plane and is stored as a surrogate pair in the u16string.
    const std::u16string text = u"a\u00fc\u20ac\U0001D11E";
    EXPECT_EQ(msg_svc::protobuf::ustring_to_utf8(text), "a\xc3\xbc\xe2\x82\xac\xf0\x9d\x84\x9e");
    EXPECT_EQ(msg_svc::protobuf::utf8_to_ustring(msg_svc::protobuf::ustring_to_utf8(text)), text);
}

TEST(CbPackDeathTest, OnlyClientPacksMayBeSent)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    auto serverPack = boost::make_shared<const em::detail::ServerCbPack>(std::vector<std::u16string>{}, ex::Address(),
                                                                         ex::IDType(), em::EmID(), em::EmID());
    // A ServerCbPack and a null pack both abort with the same message.
    EXPECT_DEATH(msg_svc::protobuf_serializer::CbPackSerializer::toProtobuf(serverPack),
                 "Only client CbPack instances may be sent to a remote server");
    EXPECT_DEATH(msg_svc::protobuf_serializer::CbPackSerializer::toProtobuf(nullptr),
                 "Only client CbPack instances may be sent to a remote server");
}

}  // namespace
