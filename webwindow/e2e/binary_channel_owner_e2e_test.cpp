// Who owns a binary channel, with real windows and pages of two loopback
// origins: a window that closes keeps its names for the host's next window,
// the host's binding takes a name from another window's page, a page in the
// engine's page cache keeps its channel, a page of another origin in the
// window cannot open the window's channel, and a pop-up's end leaves its
// opener's channels alone.

#include "binary_channel_e2e_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

namespace {

// The racer page's counts, from its latest title "refused N got M".
std::pair<int, int> racerCounts(const RecordingHandler& handler)
{
    const std::string prefix = "onTitleUpdated(refused ";
    for (std::size_t i = handler.size(); i-- > 0;) {
        const std::string text = handler.at(i).text;
        if (text.compare(0, prefix.size(), prefix) != 0)
            continue;
        int refused = 0, got = 0;
        if (std::sscanf(text.c_str() + prefix.size(), "%d got %d", &refused, &got) == 2)
            return {refused, got};
    }
    return {0, 0};
}

std::unique_ptr<webwindow> openWindow(RecordingHandler& handler, const std::string& url, int x)
{
    return std::make_unique<webwindow>(handler, url, webwindow_defs::_WindowPosition{x, 50, 300, 200},
                                       webwindow_defs::TopLeft, "Standard", std::vector<std::string>{}, true,
                                       webwindow_defs::ExtProcess, "", 0);
}

// The host's reopen order: window A with "chan" closes, A2 opens on the same
// page and binds "chan" again, while a page of another origin in window B
// asks for "chan" every 20 ms. B's page never gets it, in the gap or after;
// A2's page does.
TEST_F(ChannelOwnerE2E, TheReopenedWindowGetsTheChannelThoughAnotherWindowsPageRacesForIt)
{
    RecordingHandler handlerB;
    auto windowB = openWindow(handlerB, other_.url("/racer.html"), 460);
    ASSERT_GE(handlerB.waitForPrefix("onTitleUpdated(refused "), 0) << "B's page was never refused\n"
                                                                    << handlerB.dump();
    window_->close();
    window_.reset();
    ASSERT_TRUE(events_.waitFor(events_.stopped, 1));
    // B asks in the gap: three refusals more, or its taking the name.
    const int before = racerCounts(handlerB).first;
    ASSERT_TRUE(qxtest::waitUntil([&] {
        std::lock_guard<std::mutex> lock(events_.mutex);
        return events_.registered > 1 || racerCounts(handlerB).first >= before + 3;
    })) << handlerB.dump();
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        ASSERT_EQ(events_.registered, 1) << "a page of another window took the name in the gap";
    }
    EXPECT_FALSE(send({9}));

    const std::size_t mark = handler_.size();
    window_ = openWindow(handler_, own_.url("/channel.html"), 40);
    window_->createBinaryChannel("chan");
    ASSERT_GE(handler_.waitFor("onLoadFinished()", mark), 0) << handler_.dump();
    ASSERT_TRUE(events_.waitFor(events_.registered, 2)) << "the reopened window's page never got the channel\n"
                                                        << logText();
    ASSERT_EQ(run("expect(1, 'hash')"), "ready");
    const std::size_t dataMark = handler_.size();
    EXPECT_TRUE(send(std::vector<unsigned char>(2048, 5)));
    EXPECT_EQ(waitTitle("done", dataMark),
              "done 1 true 2048 " + std::to_string(fnv(std::vector<unsigned char>(2048, 5))));
    EXPECT_EQ(racerCounts(handlerB).second, 0) << "B's page received the host's data";
    windowB->close();
}

// A page that asks for a refused name again before the host's answer came
// (a new callback for the name) still hears the refusal, and may ask anew.
TEST_F(ChannelOwnerE2E, APageThatAsksTwiceBeforeTheAnswerHearsTheRefusal)
{
    RecordingHandler handlerB;
    auto windowB = openWindow(handlerB, other_.url("/away.html"), 460);
    ASSERT_GE(handlerB.waitFor("onLoadFinished()"), 0) << handlerB.dump();
    const char* askTwice =
        "cefclient.createChannel('chan', function() {}, window);"
        "cefclient.createChannel('chan', function() {}, window); 'asked'";
    windowB->executeJS(
        "var refusals = 0; window.addEventListener('error', function(e) {"
        " document.title = 'refused ' + (++refusals); });");
    for (const char* title : {"onTitleUpdated(refused 1)", "onTitleUpdated(refused 2)"}) {
        const std::size_t mark = handlerB.size();
        windowB->executeJS(askTwice);
        EXPECT_GE(handlerB.waitFor(title, mark), 0) << "the refusal was lost\n" << handlerB.dump();
    }
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.registered, 1);
    }
    windowB->close();
}

// A page of another window registered a name no window had bound, and took
// it (a stream made with createBinaryStream alone goes to the first page of
// any window). Window A's createBinaryChannel of the name ends that hold:
// B's page is told and refused from then on, and the data goes to A's page.
TEST_F(ChannelOwnerE2E, TheHostsBindingTakesTheNameFromAnotherWindowsPage)
{
    auto stream = webwindow_util::createBinaryStream("frames-2");
    ASSERT_TRUE(stream);
    ChannelEvents events;
    events.attach(stream);
    RecordingHandler handlerB;
    auto windowB = openWindow(handlerB, other_.url("/racer.html#frames-2"), 460);
    ASSERT_TRUE(events.waitFor(events.registered, 1)) << "B's page did not take the unbound name\n" << logText();
    const std::vector<unsigned char> first{1, 2};
    EXPECT_TRUE(stream->send(connector::common::DataBuffer(first.data(), first.size())));
    ASSERT_TRUE(qxtest::waitUntil([&] { return racerCounts(handlerB).second == 1; })) << handlerB.dump();

    RecordingHandler handlerA;
    auto windowA = openWindow(handlerA, own_.url("/channel.html#frames-2"), 40);
    windowA->createBinaryChannel("frames-2");
    ASSERT_TRUE(events.waitFor(events.stopped, 1)) << "B's page kept the name against the host's binding";
    ASSERT_TRUE(events.waitFor(events.registered, 2)) << "A's page never got the channel\n" << logText();
    ASSERT_GE(handlerA.waitFor("onLoadFinished()"), 0) << handlerA.dump();
    // B's page was told (an error of its own) and is refused since.
    const int toldAt = racerCounts(handlerB).first;
    EXPECT_TRUE(qxtest::waitUntil([&] { return racerCounts(handlerB).first >= toldAt + 2; })) << handlerB.dump();

    const std::size_t mark = handlerA.size();
    windowA->executeJS("expect(1, 'hash', 'frames-2')");
    ASSERT_GE(handlerA.waitFor("onJavaScriptReturn(0,\"ready\")", mark), 0) << handlerA.dump();
    const std::vector<unsigned char> second{3, 4, 5};
    EXPECT_TRUE(stream->send(connector::common::DataBuffer(second.data(), second.size())));
    EXPECT_GE(handlerA.waitFor("onTitleUpdated(done 1 true 3 " + std::to_string(fnv(second)) + ")", mark), 0)
        << handlerA.dump();
    EXPECT_EQ(racerCounts(handlerB).second, 1) << "B's page received data after the binding";
    windowA->close();
    windowB->close();
}

// The page goes to another page and comes back with history.back(); the
// engine restores it from its page cache and its channel works again without
// a new createChannel. While it sits in the cache, sends answer false and a
// page of another window cannot take the name; when its window closes with
// the page in the cache, the hold ends.
TEST_F(ChannelOwnerE2E, APageRestoredFromThePageCacheGetsItsChannelBack)
{
    const std::size_t awayMark = handler_.size();
    window_->executeJS("location.href = '" + own_.url("/away.html") + "'; 'going'");
    ASSERT_GE(handler_.waitFor("onTitleUpdated(away)", awayMark), 0) << handler_.dump();
    ASSERT_GE(handler_.waitFor("onLoadFinished()", awayMark), 0) << handler_.dump();
    EXPECT_FALSE(send({1, 2, 3})) << "a page in the page cache took data";
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.stopped, 0) << "going into the page cache stopped the channel";
    }

    const std::size_t backMark = handler_.size();
    window_->executeJS("history.back(); 'back'");
    ASSERT_GE(handler_.waitFor("onTitleUpdated(restored)", backMark), 0)
        << "the page was not restored from the page cache\n"
        << handler_.dump();
    ASSERT_EQ(run("expect(1, 'hash')"), "ready");
    const std::size_t dataMark = handler_.size();
    EXPECT_TRUE(send({4, 5, 6, 7}));
    EXPECT_EQ(waitTitle("done", dataMark), "done 1 true 4 " + std::to_string(fnv({4, 5, 6, 7})));
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.registered, 1);
        EXPECT_EQ(events_.stopped, 0);
    }

    // Into the cache again, and the window closes: the hold ends.
    const std::size_t againMark = handler_.size();
    window_->executeJS("location.href = '" + own_.url("/away.html") + "'; 'going'");
    ASSERT_GE(handler_.waitFor("onTitleUpdated(away)", againMark), 0) << handler_.dump();
    window_->close();
    window_.reset();
    EXPECT_TRUE(events_.waitFor(events_.stopped, 1)) << "the cached page's hold outlived its window";
}

// A pop-up runs in its opener's renderer: while the opener's page sits in
// the page cache, the pop-up's page (another window) asking for the opener's
// name is told no, and the cached page gets its channel back when restored.
TEST_F(ChannelOwnerE2E, APageOfAnotherWindowInTheRendererTakesNoNameFromACachedPage)
{
    RecordingHandler popUpHandler;
    auto popUpWindow = takePopUp("/popup.html", popUpHandler);
    ASSERT_TRUE(popUpWindow) << "no pop-up announced\n" << handler_.dump();
    ASSERT_TRUE(popUpEvents_.waitFor(popUpEvents_.registered, 1)) << logText();
    const std::size_t awayMark = handler_.size();
    window_->executeJS("location.href = '" + own_.url("/away.html") + "'; 'going'");
    ASSERT_GE(handler_.waitFor("onTitleUpdated(away)", awayMark), 0) << handler_.dump();

    const std::string asked =
        runScript(*popUpWindow, popUpHandler, "cefclient.createChannel('chan', function() {}, window); 'asked'");
    EXPECT_NE(asked.find("held by a page of another origin or window"), std::string::npos) << asked;

    const std::size_t backMark = handler_.size();
    window_->executeJS("history.back(); 'back'");
    ASSERT_GE(handler_.waitFor("onTitleUpdated(restored)", backMark), 0) << handler_.dump();
    ASSERT_EQ(run("expect(1, 'hash')"), "ready");
    const std::size_t dataMark = handler_.size();
    EXPECT_TRUE(send({8, 9}));
    EXPECT_EQ(waitTitle("done", dataMark), "done 1 true 2 " + std::to_string(fnv({8, 9})));
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.stopped, 0) << "the pop-up's page stopped the cached page's channel";
    }
    popUpWindow->close();
}

// Goes from the window's page to three pages more, one after the other: the
// engine keeps two pages in its page cache, so the first one is dropped.
void goThroughThreePages(webwindow& window, RecordingHandler& handler, const ServedPages& pages)
{
    for (int i = 1; i <= 3; ++i) {
        const std::size_t mark = handler.size();
        window.executeJS("location.href = '" + pages.url("/away" + std::to_string(i) + ".html") + "'; 'going'");
        ASSERT_GE(handler.waitFor("onTitleUpdated(away)", mark), 0) << handler.dump();
        ASSERT_GE(handler.waitFor("onLoadFinished()", mark), 0) << handler.dump();
    }
}

// A page of window A holds a name no window bound (a stream made with
// createBinaryStream alone) and goes on through enough pages that the engine
// drops it from its page cache: its hold ends as for a page that went away
// (the host hears a stop), and a page of window B then gets the name and the
// host's data.
TEST_F(ChannelOwnerE2E, APageTheEngineDropsFromItsPageCacheGivesUpItsName)
{
    RecordingHandler handlerA;
    ChannelEvents events;
    auto stream = webwindow_util::createBinaryStream("frames-3");
    ASSERT_TRUE(stream);
    events.attach(stream);
    auto windowA = openWindow(handlerA, own_.url("/channel.html#frames-3"), 40);
    ASSERT_TRUE(events.waitFor(events.registered, 1)) << "A's page did not take the unbound name\n" << logText();
    ASSERT_GE(handlerA.waitFor("onLoadFinished()"), 0) << handlerA.dump();

    goThroughThreePages(*windowA, handlerA, own_);
    ASSERT_TRUE(events.waitFor(events.stopped, 1)) << "the dropped page kept the name\n" << logText();

    RecordingHandler handlerB;
    auto windowB = openWindow(handlerB, other_.url("/racer.html#frames-3"), 460);
    ASSERT_TRUE(events.waitFor(events.registered, 2)) << "B's page did not get the name\n" << logText();
    const std::vector<unsigned char> block{7, 8, 9};
    EXPECT_TRUE(
        qxtest::waitUntil([&] { return stream->send(connector::common::DataBuffer(block.data(), block.size())); }));
    EXPECT_TRUE(qxtest::waitUntil([&] { return racerCounts(handlerB).second >= 1; })) << handlerB.dump();
    windowA->close();
    windowB->close();
}

// The same for the window's page that holds the name its window bound: the
// dropped page's hold ends, and the name stays the window's: a page of
// another window asking for it is refused.
TEST_F(ChannelOwnerE2E, ABoundNameStaysTheWindowsWhenItsPageIsDroppedFromThePageCache)
{
    goThroughThreePages(*window_, handler_, own_);
    ASSERT_TRUE(events_.waitFor(events_.stopped, 1)) << "the dropped page kept the channel\n" << logText();

    RecordingHandler handlerB;
    auto windowB = openWindow(handlerB, other_.url("/other.html"), 460);
    ASSERT_GE(handlerB.waitForPrefix("onTitleUpdated(error "), 0) << "B's page was not refused\n"
                                                                  << handlerB.dump() << logText();
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.registered, 1) << "a page of another window took the bound name";
    }
    EXPECT_FALSE(send({1}));
    windowB->close();
}

// The window's page goes to a page of another origin by a navigation of its
// own: that page is refused with an error and the host hears of no second
// registration; nothing reaches the page that went (it may sit in the page
// cache). A new page of the trusted origin opens the channel again, and the
// page that went gives it up.
TEST_F(ChannelOwnerE2E, APageOfAnotherOriginInTheWindowCannotOpenTheChannel)
{
    const std::size_t mark = handler_.size();
    window_->executeJS("location.href = '" + other_.url("/other.html") + "'; 'going'");
    ASSERT_GE(handler_.waitForPrefix("onTitleUpdated(error ", mark), 0) << "the other origin's page was not refused\n"
                                                                        << handler_.dump() << logText();
    EXPECT_FALSE(send({1, 2, 3}));
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.registered, 1);
    }

    const std::size_t backMark = handler_.size();
    window_->executeJS("location.href = '" + own_.url("/channel.html") + "'; 'back'");
    ASSERT_TRUE(events_.waitFor(events_.registered, 2)) << "the trusted origin's page did not open the channel";
    ASSERT_TRUE(events_.waitFor(events_.stopped, 1)) << "the page that went kept the channel";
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
    // The host takes the pop-up over and closes it.
    RecordingHandler popUpHandler;
    auto popUpWindow = takePopUp("/popup.html", popUpHandler);
    ASSERT_TRUE(popUpWindow) << "no pop-up announced\n" << handler_.dump();
    ASSERT_TRUE(popUpEvents_.waitFor(popUpEvents_.registered, 1)) << "the pop-up's channel did not register\n"
                                                                  << logText();
    popUpWindow->close();
    ASSERT_TRUE(popUpEvents_.waitFor(popUpEvents_.stopped, 1)) << "the pop-up's end did not stop its channel";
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
