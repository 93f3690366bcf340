// Data-exchange messages: delivery to the process's hooks (and who frees the
// block), equality, text form, replies into promises, channel names.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include "cefexchange/messages.h"

namespace {

using namespace cefexchange;
namespace exchange = foundation::msg_svc::exchange;

// What the last data hook saw.
struct Seen {
    // Counts the calls of every hook together, so a test can show that a hook it did not install
    // was never reached.
    int calls = 0;
    std::string channel;
    // Only the address is recorded; the block itself is owned by g_kept or freed by the message.
    unsigned char* block = nullptr;
    unsigned long size = 0;
    std::string registeredExchange;
    std::string windowKey;
    std::string source;
};
Seen g_seen;
// Holds the block that keepingHook takes, so it outlives deliver(); reset() frees it between
// tests.
std::unique_ptr<unsigned char[]> g_kept;

bool keepingHook(const std::string& channel, std::unique_ptr<unsigned char[]> data, const unsigned long& size)
{
    ++g_seen.calls;
    g_seen.channel = channel;
    g_seen.block = data.get();
    g_seen.size = size;
    // Moving the unique_ptr out takes ownership away from deliver(), and the test later reads the
    // block through g_kept.
    g_kept = std::move(data);
    return true;
}

bool refusingHook(const std::string& channel, std::unique_ptr<unsigned char[]> data, const unsigned long& size)
{
    ++g_seen.calls;
    g_seen.block = data.get();
    g_seen.size = size;
    return false;  // leaves the block to deliver()
}

// The block comes in owned by the unique_ptr parameter, which frees it as the exception leaves the
// function.
bool throwingHook(const std::string&, std::unique_ptr<unsigned char[]>, const unsigned long&)
{
    throw std::runtime_error("hook failed");
}

// Each answers as the last registration's exchange name says ("refuse").
bool registerHook(const std::string& channel, const std::string& exchangeName, const std::string& windowKey,
                  const std::string& source)
{
    ++g_seen.calls;
    g_seen.channel = channel;
    g_seen.registeredExchange = exchangeName;
    g_seen.windowKey = windowKey;
    g_seen.source = source;
    // Only the exchange name "refuse" is refused; "exchange-1" gives true.
    return exchangeName != "refuse";
}

bool stopHook(const std::string& channel, const std::string& source)
{
    ++g_seen.calls;
    g_seen.channel = channel;
    g_seen.source = source;
    // Answers from the last registration, so after RegisterChannel("chan", "refuse") a stop is
    // refused too.
    return g_seen.registeredExchange != "refuse";
}

// Replies arrive as the base ReplyPtr. A reply of any other type throws logic_error, so the test
// fails rather than reading a wrong status.
bool statusOf(const exchange::ReplyPtr& reply)
{
    auto typed = boost::dynamic_pointer_cast<const CEFDataReply>(reply);
    if (!typed)
        throw std::logic_error("not a CEFDataReply");
    return typed->getStatus();
}

class Hooks : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Runs before and after each test, so a hook or a kept block from one test can never reach
    // another.
    static void reset()
    {
        setDataToCEFDeliverFuncPtr(nullptr);
        setDataToVESKARDeliverFuncPtr(nullptr);
        setRegisterChannelFuncPtr(nullptr);
        setStopChannelFuncPtr(nullptr);
        g_seen = Seen();
        g_kept.reset();
    }
};

TEST_F(Hooks, EachDataClassCallsItsOwnHookAndAHookMayKeepTheBlock)
{
    setDataToCEFDeliverFuncPtr(&keepingHook);
    auto* block = new unsigned char[3]{1, 2, 3};
    CEFDataMessageToCEF toCef("chan", block, 3);
    // deliver returns a reply whose status is the hook's answer.
    EXPECT_TRUE(statusOf(toCef.deliver(exchange::Routing())));
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.channel, "chan");
    EXPECT_EQ(g_seen.block, block);
    EXPECT_EQ(g_seen.size, 3u);
    ASSERT_EQ(g_kept.get(), block);  // still alive: the hook moved it away
    EXPECT_EQ(g_kept[2], 3);

    // The other direction has its own hook, which is not installed.
    CEFDataMessageToVESKAR toHost("chan", new unsigned char[1], 1);
    // The CEF hook is not called for a VESKAR message, and with no VESKAR hook installed the
    // answer is false.
    EXPECT_FALSE(statusOf(toHost.deliver(exchange::Routing())));
    EXPECT_EQ(g_seen.calls, 1);
}

TEST_F(Hooks, WithoutAReceiverTheDeliveryAnswersFalse)
{
    // No hook, and a hook that finds no receiver: the sender must learn that
    // the data did not arrive (the block is released either way).
    CEFDataMessageToCEF none("chan", new unsigned char[4], 4);
    EXPECT_FALSE(statusOf(none.deliver(exchange::Routing())));

    setDataToCEFDeliverFuncPtr(&refusingHook);
    CEFDataMessageToCEF refused("chan", new unsigned char[4], 4);
    EXPECT_FALSE(statusOf(refused.deliver(exchange::Routing())));
    // refusingHook ran once; returning false leaves the block with deliver() to free.
    EXPECT_EQ(g_seen.calls, 1);

    // Storing null returns to the unset behaviour.
    setDataToCEFDeliverFuncPtr(nullptr);
    CEFDataMessageToCEF again("chan", new unsigned char[4], 4);
    EXPECT_FALSE(statusOf(again.deliver(exchange::Routing())));
    // The count is still 1, which shows that the hook reset to null was not called.
    EXPECT_EQ(g_seen.calls, 1);
}

TEST_F(Hooks, AnEmptyBlockReachesTheHookAsNullWithSizeZero)
{
    setDataToCEFDeliverFuncPtr(&keepingHook);
    // A null block with size 0 still reaches the hook and can be answered true.
    CEFDataMessageToCEF empty("chan", nullptr, 0);
    EXPECT_TRUE(statusOf(empty.deliver(exchange::Routing())));
    EXPECT_EQ(g_seen.block, nullptr);
    EXPECT_EQ(g_seen.size, 0u);
}

TEST_F(Hooks, AThrowingHookPassesItsErrorOnAndTheBlockIsReleased)
{
    setDataToCEFDeliverFuncPtr(&throwingHook);
    CEFDataMessageToCEF message("chan", new unsigned char[8], 8);
    // deliver passes the hook's exception on instead of turning it into a false reply.
    EXPECT_THROW(message.deliver(exchange::Routing()), std::runtime_error);
    // The sanitizer build reports the block if it leaked.
}

TEST_F(Hooks, RegistrationAndStopAnswerAsTheHookDecides)
{
    RegisterChannel reg("chan", "exchange-1", "key-1");
    StopChannel stop("chan");
    // With no hooks installed, registration and stop both answer true, unlike data delivery, which
    // answers false.
    EXPECT_TRUE(statusOf(reg.deliver(exchange::Routing())));
    EXPECT_TRUE(statusOf(stop.deliver(exchange::Routing())));
    EXPECT_EQ(g_seen.calls, 0);

    // The hooks see the sending session's exchange, as the routing has it.
    const exchange::Routing fromRenderer(exchange::Address("host", "q"), "renderer-1", exchange::IDType(1, 2));
    setRegisterChannelFuncPtr(&registerHook);
    setStopChannelFuncPtr(&stopHook);
    EXPECT_TRUE(statusOf(reg.deliver(fromRenderer)));
    EXPECT_EQ(g_seen.registeredExchange, "exchange-1");
    EXPECT_EQ(g_seen.windowKey, "key-1");
    EXPECT_EQ(g_seen.source, "renderer-1");
    // Cleared so the next check shows that stop sets the source again.
    g_seen.source.clear();
    EXPECT_TRUE(statusOf(stop.deliver(fromRenderer)));
    EXPECT_EQ(g_seen.calls, 2);
    EXPECT_EQ(g_seen.channel, "chan");
    EXPECT_EQ(g_seen.source, "renderer-1");

    // A refusal reaches the sender as status false.
    EXPECT_FALSE(statusOf(RegisterChannel("chan", "refuse").deliver(fromRenderer)));
    // Refused because stopHook reads the name "refuse" left by the registration just before.
    EXPECT_FALSE(statusOf(stop.deliver(fromRenderer)));
}

TEST_F(Hooks, AMessageOwningItsBlockFreesItUnlessItWasSent)
{
    // Never sent: the message frees the malloc block (the sanitizer build
    // reports a leak or a mismatched free otherwise).
    {
        CEFDataMessageToCEF unsent("chan", std::malloc(16), 16, BlockOwner::MessageUntilSent);
    }

    // Taken by a frame: once, and then the message lets go.
    void* block = std::malloc(4);
    {
        CEFDataMessageToCEF sent("chan", block, 4, BlockOwner::MessageUntilSent);
        // The block is handed out once, and a second take throws logic_error. After the take the
        // message no longer frees it, so the test frees it with free().
        EXPECT_EQ(sent.takeBlockForSending(), block);
        EXPECT_THROW(sent.takeBlockForSending(), std::logic_error);
    }
    std::free(block);

    // Delivered in its own process: the hook gets a copy from new[].
    setDataToCEFDeliverFuncPtr(&keepingHook);
    void* local = std::malloc(2);
    static_cast<unsigned char*>(local)[1] = 42;
    // Delivered in its own process, the hook gets a new[] copy of the malloc block instead of the
    // block itself: the address differs, but byte 42 at index 1 is kept.
    CEFDataMessageToCEF self("chan", local, 2, BlockOwner::MessageUntilSent);
    EXPECT_TRUE(statusOf(self.deliver(exchange::Routing())));
    ASSERT_TRUE(g_kept);
    EXPECT_NE(static_cast<void*>(g_kept.get()), local);
    EXPECT_EQ(g_kept[1], 42);
}

TEST(Equality, FieldsDecideAndDataIsComparedByAddress)
{
    unsigned char a[2] = {7, 7};
    unsigned char b[2] = {7, 7};
    // Equality compares the data address, not the bytes: a and b hold the same bytes but are
    // different arrays.
    EXPECT_EQ(CEFDataMessageToCEF("c", a, 2), CEFDataMessageToCEF("c", a, 2));
    EXPECT_NE(CEFDataMessageToCEF("c", a, 2), CEFDataMessageToCEF("c", b, 2));
    EXPECT_NE(CEFDataMessageToCEF("c", a, 2), CEFDataMessageToCEF("d", a, 2));
    EXPECT_NE(CEFDataMessageToCEF("c", a, 2), CEFDataMessageToCEF("c", a, 1));
    // Twins with equal fields are still different messages.
    EXPECT_NE(static_cast<const exchange::Message&>(CEFDataMessageToCEF("c", a, 2)),
              static_cast<const exchange::Message&>(CEFDataMessageToVESKAR("c", a, 2)));
    EXPECT_EQ(RegisterChannel("c", "x"), RegisterChannel("c", "x"));
    EXPECT_NE(RegisterChannel("c", "x"), RegisterChannel("c", "y"));
    // The window key takes part in equality.
    EXPECT_NE(RegisterChannel("c", "x", "k"), RegisterChannel("c", "x", "l"));
    EXPECT_NE(static_cast<const exchange::Message&>(RegisterChannel("c", "x")),
              static_cast<const exchange::Message&>(StopChannel("c")));
    EXPECT_EQ(StopChannel("c"), StopChannel("c"));
    EXPECT_EQ(CEFDataReply(true), CEFDataReply(true));
    EXPECT_NE(CEFDataReply(true), CEFDataReply(false));
    // A default-constructed reply has status false.
    EXPECT_FALSE(CEFDataReply().getStatus());
}

// Calls the base toString non-virtually, which gives the text that the derived toString starts
// with.
std::string baseText(const exchange::Message& m, int indent)
{
    std::ostringstream out;
    m.exchange::Message::toString(out, indent);
    return out.str();
}

TEST(Text, FieldLinesAreIndentedTwoMoreThanAsked)
{
    std::ostringstream stop;
    StopChannel("a").toString(stop, 0);
    // At indent 0 a field line gets two spaces; at indent 1, three.
    EXPECT_EQ(stop.str(), baseText(StopChannel("a"), 0) + "  CHANNELNAME: a\n");

    std::ostringstream reg;
    RegisterChannel("a", "x").toString(reg, 1);
    EXPECT_EQ(reg.str(), baseText(RegisterChannel("a", "x"), 1) + "   CHANNELNAME: a\n   EXCHANGENAME: x\n");

    std::ostringstream data;
    // DATAPTR's value is not compared, only the field lines around it.
    CEFDataMessageToCEF("a", nullptr, 12).toString(data, 0);
    const std::string text = data.str();
    EXPECT_NE(text.find("  CHANNELNAME: a\n  DATAPTR: "), std::string::npos) << text;
    EXPECT_NE(text.find("\n  DATASIZE: 12\n"), std::string::npos) << text;

    // The reply's base text is written at indentation 0 whatever is asked.
    std::ostringstream reply;
    CEFDataReply(true).toString(reply, 4);
    std::ostringstream base;
    CEFDataReply(true).exchange::Reply::toString(base, 0);
    // Indent 4 gives six spaces before STATUS.
    EXPECT_EQ(reply.str(), base.str() + "      STATUS: 1\n");
}

TEST(Promise, RepliesAndOtherTypesAndSecondAssignments)
{
    using Promise = boost::promise<boost::shared_ptr<const CEFDataReply>>;
    auto good = boost::make_shared<Promise>();
    // The promise receives the reply cast to CEFDataReply.
    CEFDataReply::assignToPromise(good, boost::make_shared<const CEFDataReply>(true));
    EXPECT_TRUE(good->get_future().get()->getStatus());

    auto none = boost::make_shared<Promise>();
    // A null reply fills the promise with a null pointer rather than an error.
    CEFDataReply::assignToPromise(none, exchange::ReplyPtr());
    EXPECT_EQ(none->get_future().get(), nullptr);

    auto other = boost::make_shared<Promise>();
    // A reply of another type stores bad_cast in the promise, raised when the future is read.
    CEFDataReply::assignToPromise(other, exchange::Reply::defaultReply());
    EXPECT_THROW(other->get_future().get(), std::bad_cast);

    // A promise can be set only once; the second assignment throws from assignToPromise itself.
    EXPECT_THROW(CEFDataReply::assignToPromise(good, boost::make_shared<const CEFDataReply>(false)),
                 boost::promise_already_satisfied);
}

TEST(ChannelNames, NonEmptyBoundedUtf8)
{
    struct Case {
        std::string name;
        bool valid;
    };
    // A valid name is 1 to 256 bytes of well-formed UTF-8 with no NUL. The limit counts bytes: 256
    // 'a' pass and 257 fail.
    const Case cases[] = {
        {"chan", true},
        {"\xC3\xA9t\xC3\xA9", true},  // été
        {"\xF0\x9F\x98\x80", true},   // an emoji (4 bytes)
        {std::string(256, 'a'), true},
        {std::string(257, 'a'), false},
        {"", false},
        {std::string("a\0b", 3), false},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidChannelName(c.name), c.valid) << "name of " << c.name.size() << " bytes";
}

}  // namespace
