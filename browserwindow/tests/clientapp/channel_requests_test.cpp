// The renderer's queue of channel requests to the host: the page's thread
// never waits, and ending the queue is bounded even when the host's address
// never came and nobody answers. The room of a channel's data queue and its
// settings.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "cefexchange/messages.h"
#include "client_app_channel.h"
#include "qxtest/bounded_call.h"

namespace {

// Generous beside the one reply timeout the queue may take in all, short
// beside the five it would take waiting for each request in turn.
constexpr auto kEndLimit = 3 * ChannelRequests::kReplyTimeout;

using qxtest::returnsWithin;

TEST(ChannelRequests, SubmittingNeverWaitsAndStoppingIsBounded)
{
    ChannelRequests requests;
    // No host address ever comes: a submit that waited for it would not return.
    EXPECT_TRUE(returnsWithin(ChannelRequests::kReplyTimeout, [&] {
        for (int i = 0; i < 5; ++i)
            requests.submit(
                boost::make_shared<const cefexchange::RegisterChannel>("chan" + std::to_string(i), "renderer"));
    }));

    // What is queued is given up within one reply timeout in all.
    EXPECT_TRUE(returnsWithin(kEndLimit, [&] { requests.stop(); }));
    requests.stop();  // harmless twice
    requests.submit(boost::make_shared<const cefexchange::StopChannel>("late"));
}

TEST(ChannelRequests, AKnownHostWithoutARouteFailsEachRequestAtOnce)
{
    ChannelRequests requests;
    requests.setHost("no-such-exchange");
    EXPECT_TRUE(returnsWithin(kEndLimit, [&] {
        for (int i = 0; i < 5; ++i)
            requests.submit(boost::make_shared<const cefexchange::StopChannel>("chan"));
        requests.stop();
    }));
}

// A channel's queue takes blocks while they fit, a block larger than the
// whole limit only into an empty queue; a full queue makes the next block
// wait until room is given back, or refuses it once its wait ends or the
// channel closes.
TEST(ChannelQueueBudget, RoomIsTakenWaitedForAndGivenBack)
{
    using std::chrono::milliseconds;
    ChannelQueueBudget budget(100);
    EXPECT_TRUE(budget.acquire(60, milliseconds(0)));
    EXPECT_TRUE(budget.acquire(40, milliseconds(0)));
    EXPECT_FALSE(budget.acquire(1, milliseconds(20)));  // full: refused when the wait ends

    std::thread giver([&] { budget.release(60); });
    EXPECT_TRUE(budget.acquire(50, std::chrono::seconds(10)));  // waits for the room given back
    giver.join();
    budget.release(90);
    EXPECT_TRUE(budget.acquire(500, milliseconds(0)));  // alone in an empty queue
    EXPECT_FALSE(budget.acquire(1, milliseconds(0)));
    budget.release(500);

    // Closing wakes a waiter at once and refuses everything after.
    EXPECT_TRUE(budget.acquire(100, milliseconds(0)));
    bool answer = true;
    std::thread waiter([&] { answer = budget.acquire(10, std::chrono::seconds(60)); });
    budget.close();
    waiter.join();
    EXPECT_FALSE(answer);
    budget.release(100);
    EXPECT_FALSE(budget.acquire(1, milliseconds(0)));
}

TEST(ChannelQueueSettings, ValuesFromTheEnvironmentOrTheDefaults)
{
    struct Case {
        const char* bytes;
        const char* wait;
        std::size_t expectedBytes;
        long expectedWaitMs;
    };
    const std::size_t defaultBytes = ChannelQueueSettings::kDefaultBytes;
    const long defaultWait = static_cast<long>(ChannelQueueSettings::kDefaultWait.count());
    const Case cases[] = {
        {nullptr, nullptr, defaultBytes, defaultWait}, {"1048576", "250", 1048576, 250},
        {"0", "0", defaultBytes, defaultWait},         {"-5", "-1", defaultBytes, defaultWait},
        {"12MB", "1s", defaultBytes, defaultWait},     {"", "", defaultBytes, defaultWait},
    };
    EXPECT_EQ(defaultBytes, std::size_t{32} << 20);
    EXPECT_EQ(defaultWait, 5000);
    for (const Case& c : cases) {
        const ChannelQueueSettings settings = ChannelQueueSettings::fromValues(c.bytes, c.wait);
        EXPECT_EQ(settings.bytes, c.expectedBytes) << (c.bytes ? c.bytes : "unset");
        EXPECT_EQ(settings.wait.count(), c.expectedWaitMs) << (c.wait ? c.wait : "unset");
    }
}

}  // namespace
