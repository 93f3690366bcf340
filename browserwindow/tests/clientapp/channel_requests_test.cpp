// The renderer's queue of channel requests to the host: the page's thread
// never waits, and ending the queue is bounded even when the host's address
// never came and nobody answers.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "cefexchange/messages.h"
#include "client_app_channel.h"
#include "qxtest/latch.h"

namespace {

// Generous beside the one reply timeout the queue may take in all, short
// beside the five it would take waiting for each request in turn.
constexpr auto kEndLimit = 3 * ChannelRequests::kReplyTimeout;

// Runs |work| on a thread of its own; true when it returned within |limit|.
// A call that never returns is left behind (the test has failed then).
bool returnsWithin(std::function<void()> work, std::chrono::milliseconds limit)
{
    auto done = std::make_shared<qxtest::Latch>();
    std::thread([work = std::move(work), done] {
        work();
        done->open();
    }).detach();
    return done->wait(limit);
}

TEST(ChannelRequests, SubmittingNeverWaitsAndStoppingIsBounded)
{
    ChannelRequests requests;
    // No host address ever comes: a submit that waited for it would not return.
    EXPECT_TRUE(returnsWithin(
        [&] {
            for (int i = 0; i < 5; ++i)
                requests.submit(
                    boost::make_shared<const cefexchange::RegisterChannel>("chan" + std::to_string(i), "renderer"));
        },
        ChannelRequests::kReplyTimeout));

    // What is queued is given up within one reply timeout in all.
    EXPECT_TRUE(returnsWithin([&] { requests.stop(); }, kEndLimit));
    requests.stop();  // harmless twice
    requests.submit(boost::make_shared<const cefexchange::StopChannel>("late"));
}

TEST(ChannelRequests, AKnownHostWithoutARouteFailsEachRequestAtOnce)
{
    ChannelRequests requests;
    requests.setHost("no-such-exchange");
    EXPECT_TRUE(returnsWithin(
        [&] {
            for (int i = 0; i < 5; ++i)
                requests.submit(boost::make_shared<const cefexchange::StopChannel>("chan"));
            requests.stop();
        },
        kEndLimit));
}

}  // namespace
