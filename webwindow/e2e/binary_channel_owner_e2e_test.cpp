// Who owns a binary channel, with real windows and pages of two loopback
// origins: a window that closes gives its names back to a window opened
// later, a page of another origin in the window cannot open the window's
// channel, and a pop-up's end leaves its opener's channels alone.

#include "binary_channel_e2e_fixture.h"

#include <gtest/gtest.h>

namespace {

// The window's page goes to a page of another origin by a navigation of its
// own: that page is refused with an error and the host hears of no second
// registration. A page of the trusted origin opens the channel again.
TEST_F(ChannelOwnerE2E, APageOfAnotherOriginInTheWindowCannotOpenTheChannel)
{
    const std::size_t mark = handler_.size();
    window_->executeJS("location.href = '" + other_.url("/other.html") + "'; 'going'");
    ASSERT_GE(handler_.waitForPrefix("onTitleUpdated(error ", mark), 0) << "the other origin's page was not refused\n"
                                                                        << handler_.dump() << logText();
    ASSERT_TRUE(events_.waitFor(events_.stopped, 1)) << "the trusted page's going did not stop the channel";
    EXPECT_FALSE(send({1, 2, 3}));
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.registered, 1);
    }

    const std::size_t backMark = handler_.size();
    window_->executeJS("location.href = '" + own_.url("/channel.html") + "'; 'back'");
    ASSERT_TRUE(events_.waitFor(events_.registered, 2)) << "the trusted origin's page did not open the channel";
    ASSERT_GE(handler_.waitFor("onLoadFinished()", backMark), 0) << handler_.dump();
    ASSERT_EQ(run("expect(1, 'hash')"), "ready");
    const std::size_t dataMark = handler_.size();
    EXPECT_TRUE(send({4, 5}));
    EXPECT_EQ(waitTitle("done", dataMark), "done 1 true 2 " + std::to_string(fnv({4, 5})));
}

// The page opens a pop-up, which runs in its renderer and opens a channel of
// its own; the host closes the pop-up: only the pop-up's channel stops.
TEST_F(ChannelOwnerE2E, APopUpsEndLeavesItsOpenersChannelsAlone)
{
    auto popUpStream = webwindow_util::createBinaryStream("popchan");
    ASSERT_TRUE(popUpStream);
    ChannelEvents popUp;
    popUp.attach(popUpStream);
    window_->enablePopUpWindow();
    const std::string open =
        "(function() { window.popUp = window.open('/popup.html', '_blank', 'width=200,height=150');"
        " return window.popUp ? 'opened' : 'blocked'; })()";
    ASSERT_TRUE(qxtest::waitUntil([&] { return run(open) == "opened"; })) << handler_.dump();
    // The host takes the pop-up over and closes it.
    const long announced = handler_.waitFor(qxe2e::windowCreated(std::nullopt, true));
    ASSERT_GE(announced, 0) << "no pop-up announced\n" << handler_.dump();
    const auto created = qxe2e::createdCall(handler_.at(static_cast<std::size_t>(announced)).text);
    ASSERT_TRUE(created);
    RecordingHandler popUpHandler;
    auto popUpWindow = std::make_unique<webwindow>(popUpHandler, created->windowId, webwindow_defs::ExtProcess);
    ASSERT_TRUE(popUp.waitFor(popUp.registered, 1)) << "the pop-up's channel did not register\n" << logText();
    popUpWindow->close();
    ASSERT_TRUE(popUp.waitFor(popUp.stopped, 1)) << "the pop-up's end did not stop its channel";
    popUpWindow.reset();

    // A registration from the opener after the pop-up's end: its stops, had
    // there been any, would have reached the host before it.
    auto probe = webwindow_util::createBinaryStream("probe");
    ChannelEvents probed;
    probed.attach(probe);
    ASSERT_EQ(run("attempt(function() { return cefclient.createChannel('probe', onData, window); })"),
              "returned undefined");
    ASSERT_TRUE(probed.waitFor(probed.registered, 1));
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.stopped, 0) << "the pop-up's end stopped its opener's channel";
    }
    ASSERT_EQ(run("expect(1, 'hash')"), "ready");
    const std::size_t mark = handler_.size();
    EXPECT_TRUE(send({7}));
    EXPECT_EQ(waitTitle("done", mark), "done 1 true 1 " + std::to_string(fnv({7})));
}

// A window that made "chan" closes; a window opened later makes "chan" and
// its page opens and receives it: first with another window keeping the
// browser process, then with the browser process started anew.
TEST_F(ChannelOwnerE2E, AWindowOpenedAfterTheOwnerClosedGetsTheChannel)
{
    RecordingHandler keeperHandler;
    auto keeper =
        std::make_unique<webwindow>(keeperHandler, dir_.page("keeper.html", qxe2e::plainPage("keeper")),
                                    webwindow_defs::_WindowPosition{460, 50, 200, 150}, webwindow_defs::TopLeft,
                                    "Standard", std::vector<std::string>{}, true, webwindow_defs::ExtProcess, "", 0);
    ASSERT_GE(keeperHandler.waitFor("onLoadFinished()"), 0) << keeperHandler.dump();
    int expectedRegistrations = 1;
    for (const bool processKept : {true, false}) {
        SCOPED_TRACE(processKept ? "another window keeps the browser process" : "a new browser process");
        window_->close();
        window_.reset();
        ASSERT_TRUE(events_.waitFor(events_.stopped, expectedRegistrations));
        // The last window's close ends the browser process.
        if (!processKept) {
            keeper->close();
            keeper.reset();
        }
        const std::size_t mark = handler_.size();
        window_.reset(new webwindow(handler_, own_.url("/channel.html"), {40, 50, 400, 300}, webwindow_defs::TopLeft,
                                    "Standard", std::vector<std::string>{}, true, webwindow_defs::ExtProcess, "", 0));
        window_->createBinaryChannel("chan");
        ++expectedRegistrations;
        ASSERT_GE(handler_.waitFor("onLoadFinished()", mark), 0) << handler_.dump();
        ASSERT_TRUE(events_.waitFor(events_.registered, expectedRegistrations))
            << "the new window's page never got the channel\n"
            << logText();
        ASSERT_EQ(run("expect(1, 'hash')"), "ready");
        const std::size_t dataMark = handler_.size();
        window_->sendBinaryData("chan", {8, 9});
        EXPECT_EQ(waitTitle("done", dataMark), "done 1 true 2 " + std::to_string(fnv({8, 9})));
    }
}

}  // namespace
