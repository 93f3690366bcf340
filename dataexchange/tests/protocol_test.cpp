// The wire format of "cefexchangeprotocol": byte-exact frames, round trips
// through a received transport message, refused frames, and the protocol's
// registration.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/numeric/conversion/cast.hpp>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include "cefexchange/protocol.h"

namespace {

using namespace cefexchange;
namespace carrier = foundation::veltrane::carrier;
using carrier::FrameType;

std::string bytesOf(const carrier::Frame& frame)
{
    // A payload with no data gives an empty string, so empty and missing payloads compare the
    // same.
    const auto& p = frame.payload();
    return p.data() ? std::string(reinterpret_cast<const char*>(p.data()), p.length()) : std::string();
}

// Serializes through `serializer` from `first` and hands the frames over as a
// received message would hold them.
template <class Serializer, class Object>
std::unique_ptr<carrier::message::Message> roundTrip(const Serializer& serializer, const Object& object,
                                                     unsigned long first, unsigned long* next = nullptr)
{
    // Message ID 9 is used throughout. Frames are numbered from first, and serialize returns the
    // next free index, so the last frame written is after - 1.
    auto stream = std::make_shared<carrier::MessageStream>(9);
    const unsigned long after = serializer.serialize(object, 9, first, stream, nullptr, layers::SerializationContext());
    if (next)
        *next = after;
    // With first 4 and two frames, after is 6, so the message is built with 5, the index of the
    // last frame.
    auto message = std::make_unique<carrier::message::Message>(9, after - 1);
    // Frames are moved, not copied, so each payload keeps a single owner.
    for (auto& frame : stream->frames())
        message->putFrame(std::move(frame));
    return message;
}

void* mallocCopy(const std::string& bytes)
{
    // malloc matches the free() that the stream uses. std::string::copy adds no terminator, so
    // exactly size() bytes are copied.
    void* block = std::malloc(bytes.size());
    bytes.copy(static_cast<char*>(block), bytes.size());
    return block;
}

TEST(WireFormat, RegistrationStopAndReplyAreOneTaggedFrameEach)
{
    auto run = [](auto&& serializer, auto object, FrameType type, const char* tag, std::string payload,
                  const char* what) {
        // Serializes as message 5 from index 3, then expects exactly one tagged frame at index 3,
        // with 4 as the next index.
        auto stream = std::make_shared<carrier::MessageStream>(5);
        const unsigned long next = serializer.serialize(object, 5, 3, stream, nullptr, layers::SerializationContext());
        SCOPED_TRACE(what);
        EXPECT_EQ(next, 4u);
        ASSERT_EQ(stream->frames().size(), 1u);
        auto* frame = dynamic_cast<carrier::TaggedFrame*>(stream->frames()[0].get());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->type(), type);
        EXPECT_EQ(frame->tag(), tag);
        EXPECT_EQ(frame->messageId(), 5u);
        EXPECT_EQ(frame->frameIndex(), 3u);
        EXPECT_EQ(bytesOf(*frame), payload);
    };
    run(RegisterChannelSerializer(), boost::make_shared<const RegisterChannel>("ab", "x"), FrameType::Message,
        "cefexchange:RegisterChannel",
        std::string("\x0a\x02"
                    "ab"
                    "\x12\x01x",
                    7),
        "register");
    run(StopChannelSerializer(), boost::make_shared<const StopChannel>("ab"), FrameType::Message,
        "cefexchange:StopChannel",
        std::string("\x0a\x02"
                    "ab",
                    4),
        "stop");
    // Replies go in a Reply frame, while registrations and stops go in a Message frame.
    run(CEFDataReplySerializer(), boost::make_shared<const CEFDataReply>(true), FrameType::Reply,
        "cefexchange:CEFDataReply", std::string("\x08\x01", 2), "reply true");
    // proto3 writes no default value: a false status is an empty payload.
    run(CEFDataReplySerializer(), boost::make_shared<const CEFDataReply>(false), FrameType::Reply,
        "cefexchange:CEFDataReply", std::string(), "reply false");
}

TEST(WireFormat, ADataMessageIsADataFrameThenItsMessageFrame)
{
    const std::string bytes = "hello";
    void* block = mallocCopy(bytes);
    auto stream = std::make_shared<carrier::MessageStream>(7);
    CEFDataMessageToCEFSerializer serializer;
    // Written from index 4: the data frame takes 4, the message frame takes 5, and the next index
    // is 6.
    const unsigned long next = serializer.serialize(boost::make_shared<const CEFDataMessageToCEF>("c", block, 5), 7, 4,
                                                    stream, nullptr, layers::SerializationContext());
    EXPECT_EQ(next, 6u);
    ASSERT_EQ(stream->frames().size(), 2u);
    auto* data = dynamic_cast<carrier::DataFrame*>(stream->frames()[0].get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->type(), FrameType::Data);
    EXPECT_EQ(data->frameIndex(), 4u);
    EXPECT_TRUE(data->flag());
    EXPECT_EQ(data->payload().data(), block);  // handed over, not copied
    EXPECT_EQ(bytesOf(*data), bytes);
    auto* top = dynamic_cast<carrier::TaggedFrame*>(stream->frames()[1].get());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->tag(), "cefexchange:CEFDataMessageToCEF");
    EXPECT_EQ(top->frameIndex(), 5u);
    // channelName "c", dataPtr 4, dataSize 5.
    EXPECT_EQ(bytesOf(*top), std::string("\x0a\x01"
                                         "c"
                                         "\x10\x04\x18\x05",
                                         7));
    // The stream frees the malloc block with free() (checked by the sanitizer build).
}

TEST(RoundTrip, EveryClassComesBackEqual)
{
    {
        RegisterChannelSerializer s;
        // Written from index 1 with a single frame, so deserialize reads index 1.
        auto message = roundTrip(s, boost::make_shared<const RegisterChannel>("chan", "ex", "key"), 1);
        auto back = boost::dynamic_pointer_cast<const RegisterChannel>(
            s.deserialize(1, message, nullptr, layers::SerializationContext()));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, RegisterChannel("chan", "ex", "key"));
        EXPECT_EQ(message->frameCount(), 0u);  // the reader takes its frame
    }
    {
        StopChannelSerializer s;
        auto message = roundTrip(s, boost::make_shared<const StopChannel>("chan"), 0);
        auto back = s.deserialize(0, message, nullptr, layers::SerializationContext());
        EXPECT_EQ(*back, StopChannel("chan"));
    }
    // Both statuses come back equal, including false, whose payload is empty.
    for (bool status : {true, false}) {
        CEFDataReplySerializer s;
        auto message = roundTrip(s, boost::make_shared<const CEFDataReply>(status), 0);
        auto back = s.deserialize(0, message, nullptr, layers::SerializationContext());
        EXPECT_EQ(*back, CEFDataReply(status));
    }
}

TEST(RoundTrip, DataFromFrameZeroAndEmptyData)
{
    CEFDataMessageToVESKARSerializer s;
    auto* block = new unsigned char[3]{9, 8, 7};
    // Written from index 0: dataPtr 0 is a valid frame index.
    auto message = roundTrip(s, boost::make_shared<const CEFDataMessageToVESKAR>("c", block, 3), 0);
    auto back = boost::dynamic_pointer_cast<const CEFDataMessageToVESKAR>(
        s.deserialize(1, message, nullptr, layers::SerializationContext()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getChannelName(), "c");
    ASSERT_EQ(back->getDataSize(), 3u);
    // The message keeps the block until it is delivered.
    const auto* received = static_cast<const unsigned char*>(back->getDataPtr());
    EXPECT_EQ(received[0], 9);
    EXPECT_EQ(received[2], 7);
    EXPECT_EQ(message->frameCount(), 0u);

    CEFDataMessageToCEFSerializer toCef;
    // Read back at index 3, one past the start, as with the non-empty message.
    auto empty = roundTrip(toCef, boost::make_shared<const CEFDataMessageToCEF>("c", nullptr, 0), 2);
    auto emptyBack = boost::dynamic_pointer_cast<const CEFDataMessageToCEF>(
        toCef.deserialize(3, empty, nullptr, layers::SerializationContext()));
    ASSERT_TRUE(emptyBack);
    EXPECT_EQ(emptyBack->getDataSize(), 0u);
}

// Blocks released with array delete since the test watched them.
std::mutex g_releasedMutex;
// A delete[] of an address in g_watched moves it to g_released; both sets are guarded by
// g_releasedMutex.
std::set<const void*> g_watched;
std::set<const void*> g_released;

}  // namespace

// Array new and delete over malloc, so that the test can see which blocks
// the library releases (the sanitizer build keeps its own bookkeeping).
void* operator new[](std::size_t size)
{
    // malloc(0) may return null, so a request for zero bytes asks for one.
    if (void* p = std::malloc(size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete[](void* p) noexcept
{
    // Only a non-null, watched address is recorded, so unrelated deletes leave g_released
    // unchanged.
    if (p != nullptr) {
        std::lock_guard<std::mutex> lock(g_releasedMutex);
        if (g_watched.erase(p) > 0)
            g_released.insert(p);
    }
    // Matches the malloc in operator new[] above.
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    // The sized form forwards to the unsized one, so both routes are tracked.
    operator delete[](p);
}

namespace {

bool releasedSinceWatched(const void* block)
{
    std::lock_guard<std::mutex> lock(g_releasedMutex);
    return g_released.count(block) > 0;
}

void watch(const void* block)
{
    std::lock_guard<std::mutex> lock(g_releasedMutex);
    // Watching an address again clears its earlier release, so a second free of the same address
    // can be seen.
    g_released.erase(block);
    g_watched.insert(block);
}

bool keepNothing(const std::string&, std::unique_ptr<unsigned char[]>, const unsigned long&)
{
    // The block's unique_ptr is dropped on return, so a delivered block is released inside
    // deliver().
    return true;
}

// A data message read from the wire owns its block: dropped undelivered
// (as a reply shaped like a data message is) it frees it; delivered, the
// block goes to the hook once and is not freed twice.
TEST(RoundTrip, AReceivedBlockIsFreedWhetherOrNotItIsDelivered)
{
    for (bool deliver : {false, true}) {
        SCOPED_TRACE(deliver ? "delivered" : "dropped");
        CEFDataMessageToCEFSerializer s;
        auto message = roundTrip(s, boost::make_shared<const CEFDataMessageToCEF>("c", mallocCopy("abcd"), 4), 0);
        auto back = boost::dynamic_pointer_cast<const CEFDataMessageToCEF>(
            s.deserialize(1, message, nullptr, layers::SerializationContext()));
        ASSERT_TRUE(back);
        const void* block = back->getDataPtr();
        ASSERT_NE(block, nullptr);
        watch(block);
        if (deliver) {
            setDataToCEFDeliverFuncPtr(&keepNothing);
            back->deliver(exchange::Routing());
            setDataToCEFDeliverFuncPtr(nullptr);
            // The hook's unique_ptr released the block with delete[], so it is recorded.
            EXPECT_TRUE(releasedSinceWatched(block));
            // Watched again, so a second release when the message is dropped would show.
            watch(block);
        }
        back.reset();
        // Dropping the message frees an undelivered block and leaves a delivered one alone.
        EXPECT_EQ(releasedSinceWatched(block), !deliver);
    }
}

// A received message with one tagged frame of the given kind at index 0.
std::unique_ptr<carrier::message::Message> receivedFrame(FrameType type, const std::string& tag,
                                                         const std::string& payload)
{
    auto message = std::make_unique<carrier::message::Message>(1, 0);
    carrier::Payload p = carrier::Payload::allocate(payload.size());
    // The copy is skipped for an empty payload, whose data pointer may be null.
    if (!payload.empty())
        std::memcpy(p.data(), payload.data(), payload.size());
    message->putFrame(std::make_unique<carrier::TaggedFrame>(type, 1, tag, std::move(p), 0));
    return message;
}

template <class Serializer>
std::string errorOf(const Serializer& s, std::unique_ptr<carrier::message::Message> message, unsigned long index = 0)
{
    // Returns a logic_error's message, "bad_cast" for std::bad_cast, or "accepted" when nothing is
    // thrown; any other exception passes through and fails the test.
    try {
        s.deserialize(index, message, nullptr, layers::SerializationContext());
    } catch (const std::bad_cast&) {
        return "bad_cast";
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "accepted";
}

TEST(Refused, MissingFieldsWrongFramesAndShortData)
{
    const std::string reg = "cefexchange:RegisterChannel";
    // An empty payload has no channel name.
    EXPECT_EQ(errorOf(RegisterChannelSerializer(), receivedFrame(FrameType::Message, reg, "")),
              "Required field is missing: protobuf::RegisterChannel.channelName");
    EXPECT_EQ(errorOf(RegisterChannelSerializer(), receivedFrame(FrameType::Message, reg,
                                                                 "\x0a\x01"
                                                                 "a")),
              "Required field is missing: protobuf::RegisterChannel.exchangeName");
    EXPECT_EQ(errorOf(StopChannelSerializer(), receivedFrame(FrameType::Message, "cefexchange:StopChannel", "")),
              "Required field is missing: protobuf::StopChannel.channelName");
    EXPECT_EQ(errorOf(CEFDataMessageToCEFSerializer(),
                      receivedFrame(FrameType::Message, "cefexchange:CEFDataMessageToCEF", "")),
              "Required field is missing: protobuf::CEFDataMessage.channelName");
    // A registration in a reply frame, or no frame at all.
    EXPECT_EQ(errorOf(RegisterChannelSerializer(), receivedFrame(FrameType::Reply, reg,
                                                                 "\x0a\x01"
                                                                 "a")),
              "bad_cast");
    // Index 4 holds no frame, which also ends in bad_cast.
    EXPECT_EQ(errorOf(RegisterChannelSerializer(), receivedFrame(FrameType::Message, reg, "x"), 4), "bad_cast");
    // A data message whose dataPtr names its own message frame.
    EXPECT_EQ(
        errorOf(CEFDataMessageToCEFSerializer(), receivedFrame(FrameType::Message, "cefexchange:CEFDataMessageToCEF",
                                                               std::string("\x0a\x01"
                                                                           "c"
                                                                           "\x18\x01",
                                                                           5))),
        "bad_cast");

    // A data frame shorter than the message claims.
    auto message = receivedFrame(FrameType::Message, "cefexchange:CEFDataMessageToCEF",
                                 std::string("\x0a\x01"
                                             "c"
                                             "\x10\x01\x18\x09",
                                             7));
    // The data frame at index 1 carries 4 bytes, fewer than the message frame claims.
    message->putFrame(std::make_unique<carrier::DataFrame>(FrameType::Data, 1, carrier::Payload::allocate(4), true, 1));
    EXPECT_EQ(errorOf(CEFDataMessageToCEFSerializer(), std::move(message)),
              "Data frame shorter than protobuf::CEFDataMessage.dataSize");
}

TEST(Refused, APayloadPastTheSignedRangeOverflows)
{
    auto message = std::make_unique<carrier::message::Message>(1, 0);
    // A one-byte static stands behind a payload that claims 2^31 bytes, with a deleter that frees
    // nothing. 2^31 is one past the largest signed 32-bit value, hence positive_overflow.
    static unsigned char dummy;
    // The length is refused before a byte is read.
    carrier::Payload huge(
        &dummy, [](void*) {}, std::size_t{1} << 31);
    message->putFrame(
        std::make_unique<carrier::TaggedFrame>(FrameType::Message, 1, "cefexchange:StopChannel", std::move(huge), 0));
    EXPECT_THROW(StopChannelSerializer().deserialize(0, message, nullptr, layers::SerializationContext()),
                 boost::numeric::positive_overflow);
}

TEST(Registration, VersionOneZeroOnlyAndOncePerProcess)
{
    auto registry = std::make_shared<layers::Registry>();
    // Every version other than 1.0, including 0.0, is refused with the same pair, and nothing is
    // registered.
    for (auto version : {std::make_pair(1u, 1u), std::make_pair(2u, 0u), std::make_pair(0u, 0u)})
        EXPECT_EQ(CEFexchangeProtocol::protocolInitializer(registry, version, {}), std::make_pair(0xFFFFu, 0xFFFFu));
    EXPECT_EQ(registry->size(), 0u);

    // Version 1.0 is accepted and answered with 1.0. It puts the five serializers listed below by
    // type name into the registry.
    EXPECT_EQ(CEFexchangeProtocol::protocolInitializer(registry, {1, 0}, {}), std::make_pair(1u, 0u));
    std::vector<std::string> names;
    for (const auto& s : registry->serializers())
        names.push_back(s->typeName());
    EXPECT_EQ(names, (std::vector<std::string>{"cefexchange:CEFDataMessageToCEF", "cefexchange:CEFDataMessageToVESKAR",
                                               "cefexchange:CEFDataReply", "cefexchange:RegisterChannel",
                                               "cefexchange:StopChannel"}));
    // The registry also finds serializers by the C++ type of a reply or a message.
    EXPECT_TRUE(registry->findByType<exchange::Reply>(typeid(CEFDataReply)));
    EXPECT_TRUE(registry->findByType<exchange::Message>(typeid(CEFDataMessageToCEF)));

    EXPECT_EQ(CEFexchangeProtocol::protocolName, "cefexchangeprotocol");
    EXPECT_TRUE(CEFexchangeProtocol::getConfiguration().empty());
    CEFexchangeProtocol::init();
    // A second init is allowed; afterwards the protocol is expected to be registered under its
    // name.
    CEFexchangeProtocol::init();
    EXPECT_TRUE(layers::ProtocolRegistry::getRegistry()->isRegistered("cefexchangeprotocol"));
}

}  // namespace
