// The renderer's queue of channel requests to the host: the page's thread
// never waits, and ending the queue is bounded even when the host's address
// never came and nobody answers.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>

#include "cefexchange/messages.h"
#include "client_app_channel.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(ChannelRequests, SubmittingNeverWaitsAndStoppingIsBounded)
{
    ChannelRequests requests;
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i)
        requests.submit(boost::make_shared<const cefexchange::RegisterChannel>("chan" + std::to_string(i), "renderer"));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

    // No host address ever came: what is queued is given up within one reply
    // timeout in all.
    requests.stop();
    EXPECT_LT(Clock::now() - start, ChannelRequests::kReplyTimeout + std::chrono::seconds(3));
    requests.stop();  // harmless twice
    requests.submit(boost::make_shared<const cefexchange::StopChannel>("late"));
}

TEST(ChannelRequests, AKnownHostWithoutARouteFailsEachRequestAtOnce)
{
    ChannelRequests requests;
    requests.setHost("no-such-exchange");
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i)
        requests.submit(boost::make_shared<const cefexchange::StopChannel>("chan"));
    requests.stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
