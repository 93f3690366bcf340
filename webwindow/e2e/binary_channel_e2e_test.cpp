// Binary channels from the host to a real page in the real browser-window
// executable: registration, blocks in order (also sent asynchronously), a
// 16 MiB block, an empty block, stops from the page, from closing and from
// navigating away, a busy page that holds its sender back, data for a
// stopped channel, the page's argument errors, and the switch off. Runs twice: with QX_WEBWINDOW_BINARY_TRANSPORT=1
// (every test but SwitchOff) and without it (only SwitchOff).

#include "binary_channel_e2e_fixture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "BinaryStreamImpl.h"
#include "cefexchange/messages.h"
#include "cefexchange/requests.h"

namespace {

TEST_F(BinaryChannelE2E, AThousandBlocksArriveInOrder)
{
    ASSERT_EQ(run("expect(1000, 'order')"), "ready");
    const std::size_t mark = handler_.size();
    for (std::uint32_t i = 0; i < 1000; ++i) {
        std::vector<unsigned char> block(4);
        for (int b = 0; b < 4; ++b)
            block[b] = static_cast<unsigned char>(i >> (8 * b));
        connector::common::DataBuffer buffer(block.data(), block.size());
        ASSERT_TRUE(stream_->send(std::move(buffer))) << "block " << i << "\n" << handler_.dump() << logText();
    }
    EXPECT_EQ(waitTitle("done", mark), "done 1000 true 4000 0");
}

TEST_F(BinaryChannelE2E, ASixteenMebibyteBlockArrivesWhole)
{
    std::vector<unsigned char> block(16u << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    ASSERT_EQ(run("expect(1, 'hash')"), "ready");
    const std::size_t mark = handler_.size();
    window_->sendBinaryData("chan", block);
    EXPECT_EQ(waitTitle("done", mark),
              "done 1 true " + std::to_string(block.size()) + " " + std::to_string(fnv(block)));
}

// Needs the session layer to hand one partner's requests to the exchange in
// the order they arrived; enable it together with that.
TEST_F(BinaryChannelE2E, AsynchronousBlocksArriveInOrder)
{
    const std::uint32_t count = 2000;
    ASSERT_EQ(run("expect(" + std::to_string(count) + ", 'order')"), "ready");
    const std::size_t mark = handler_.size();
    std::vector<connector::Future<bool>> answers;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::vector<unsigned char> block(4);
        for (int b = 0; b < 4; ++b)
            block[b] = static_cast<unsigned char>(i >> (8 * b));
        answers.push_back(stream_->sendAsync(connector::common::DataBuffer(block.data(), block.size())));
    }
    for (std::uint32_t i = 0; i < count; ++i)
        ASSERT_TRUE(answers[i].get()) << "block " << i;
    EXPECT_EQ(waitTitle("done", mark), "done " + std::to_string(count) + " true " + std::to_string(4 * count) + " 0");
}

TEST_F(BinaryChannelE2E, AnEmptyBlockArrivesAsAnEmptyBuffer)
{
    ASSERT_EQ(run("expect(1, 'hash')"), "ready");
    const std::size_t mark = handler_.size();
    EXPECT_TRUE(stream_->send(connector::common::DataBuffer()));
    EXPECT_EQ(waitTitle("done", mark), "done 1 true 0 " + std::to_string(fnv({})));
}

// The page that went takes no data (it may sit in the page cache, holding
// its channel until it comes back or is dropped); its window's close ends
// its hold.
TEST_F(BinaryChannelE2E, APageThatNavigatesAwayTakesNoData)
{
    const std::size_t mark = handler_.size();
    window_->setURL(dir_.page("plain.html", qxe2e::plainPage("plain")));
    ASSERT_GE(handler_.waitFor("onTitleUpdated(plain)", mark), 0) << handler_.dump();
    EXPECT_FALSE(send({1, 2, 3}));
    window_->close();
    window_.reset();
    ASSERT_TRUE(events_.waitFor(events_.stopped, 1)) << "the page's hold outlived its window";
}

TEST_F(BinaryChannelE2E, AReloadedPageOpensItsChannelAfresh)
{
    const std::size_t reloadMark = handler_.size();
    window_->executeJS("location.reload()");
    ASSERT_TRUE(events_.waitFor(events_.stopped, 1)) << "the reload did not stop the old page's channel";
    ASSERT_TRUE(events_.waitFor(events_.registered, 2)) << "the reloaded page's channel did not register";
    // The new page registers over its own connection, which can overtake the
    // engine's report of the reload; a script sent before that report would
    // count as sent to the old page.
    ASSERT_GE(handler_.waitFor("onLoadFinished()", reloadMark), 0) << handler_.dump();
    ASSERT_EQ(run("expect(1, 'hash')"), "ready");
    const std::size_t mark = handler_.size();
    EXPECT_TRUE(send({4, 5}));
    EXPECT_EQ(waitTitle("done", mark), "done 1 true 2 " + std::to_string(fnv({4, 5})));
}

TEST_F(BinaryChannelE2E, StopFromThePageThenDataIsDroppedWithAWarning)
{
    const std::string exchange = std::static_pointer_cast<BinaryStreamImpl>(stream_)->exchangeName();
    ASSERT_EQ(run("attempt(function() { return cefclient.stop('chan'); })"), "returned undefined");
    ASSERT_TRUE(events_.waitFor(events_.stopped, 1));
    std::vector<unsigned char> block = {1, 2, 3};
    connector::common::DataBuffer buffer(block.data(), block.size());
    EXPECT_FALSE(stream_->send(std::move(buffer)));  // the host sends nothing on a stopped channel
    // A block still on its way when the page stopped: the renderer refuses
    // it and logs the drop.
    void* late = std::malloc(block.size());
    ASSERT_NE(late, nullptr);
    std::memcpy(late, block.data(), block.size());
    auto message = boost::make_shared<const cefexchange::CEFDataMessageToCEF>(
        "chan", late, block.size(), cefexchange::BlockOwner::MessageUntilSent);
    EXPECT_EQ(cefexchange::requestAnswer(message, exchange, std::chrono::seconds(10)), std::optional<bool>(false));
    const std::string warning = "Data dropped. Did not find the callback in deliverData for channel: chan";
    EXPECT_TRUE(qxtest::waitUntil([&] { return logText().find(warning) != std::string::npos; }))
        << "no warning in the renderer's log";

    // Opened again, the channel works again.
    ASSERT_EQ(run("attempt(function() { return cefclient.createChannel('chan', onData, window); })"),
              "returned undefined");
    ASSERT_TRUE(events_.waitFor(events_.registered, 2));
    ASSERT_EQ(run("expect(1, 'hash')"), "ready");
    const std::size_t mark = handler_.size();
    connector::common::DataBuffer again(block.data(), block.size());
    EXPECT_TRUE(stream_->send(std::move(again)));
    EXPECT_EQ(waitTitle("done", mark), "done 1 true 3 " + std::to_string(fnv(block)));
}

TEST_F(BinaryChannelE2E, ClosingTheBrowserStopsItsChannels)
{
    auto second = webwindow_util::createBinaryStream("second");
    ChannelEvents events;
    events.attach(second);
    ASSERT_EQ(run("attempt(function() { return cefclient.createChannel('second', onData, window); })"),
              "returned undefined");
    ASSERT_TRUE(events.waitFor(events.registered, 1));
    window_->close();
    EXPECT_TRUE(events.waitFor(events.stopped, 1));
    EXPECT_TRUE(events_.waitFor(events_.stopped, 1));
    window_.reset();
}

TEST_F(BinaryChannelE2E, ThePagesArgumentErrorsAndSendData)
{
    const std::string invalidCreate =
        "threw Invalid arguments to createChannel handler. The first input should be a channelName string.       "
        "      The second input should be a function pointer as data delivery callback.             The third "
        "input should be the scope the callback executes in.";
    const std::string invalidName =
        "threw Invalid channel name: a non-empty string of at most 256 bytes of UTF-8 is expected.";
    struct Case {
        const char* call;
        std::string expected;
    };
    const Case cases[] = {
        {"cefclient.createChannel('x')", invalidCreate},
        {"cefclient.createChannel('x', onData)", invalidCreate},
        {"cefclient.createChannel('x', onData, 5)", invalidCreate},
        {"cefclient.createChannel(5, onData, window)", invalidCreate},
        {"cefclient.createChannel('x', 'f', window)", invalidCreate},
        {"cefclient.createChannel('', onData, window)", invalidName},
        // An unpaired surrogate becomes U+FFFD, as in all text from a page: a name like any other.
        {"cefclient.createChannel('\\ud800', onData, window)", "returned undefined"},
        {"cefclient.createChannel(new Array(258).join('a'), onData, window)", invalidName},
        {"cefclient.stop(5)",
         "threw Invalid arguments to stop handler. The first input should be a channelName string."},
        {"cefclient.stop()",
         "threw Invalid arguments to stop handler. The first input should be a channelName string."},
        {"cefclient.stop('')", invalidName},
        {"cefclient.stop('never-made')", "returned undefined"},
        {"cefclient.sendData()", "threw No channel name is provided in sendData"},
        {"cefclient.sendData(7, 'x')", "threw No channel name is provided in sendData"},
        {"cefclient.sendData('chan', new ArrayBuffer(4))", "returned undefined"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(std::string("attempt(function() { return ") + c.call + "; })"), c.expected) << c.call;
    // None of it touched the open channel.
    ASSERT_EQ(run("expect(1, 'hash')"), "ready");
    const std::size_t mark = handler_.size();
    window_->sendBinaryData("chan", {9});
    EXPECT_EQ(waitTitle("done", mark), "done 1 true 1 " + std::to_string(fnv({9})));
}

// The page comes from a loopback server whose "/hold" answers only when the
// test says so: a synchronous request to it keeps the page's thread busy.
class HeldServer {
public:
    HeldServer()
        : server_([this](const qxtest::ScriptedServer::Request& request, qxtest::ScriptedServer::Conn& conn) {
              if (request.target == "/channel.html") {
                  conn.Write(qxtest::ScriptedServer::Response(200, "OK", "text/html", kPage));
                  return;
              }
              std::unique_lock<std::mutex> lock(mutex_);
              holding_ = true;
              changed_.notify_all();
              changed_.wait_for(lock, qxe2e::kWaitLimit, [this] { return released_; });
              lock.unlock();
              conn.Write(qxtest::ScriptedServer::Response(200, "OK", "text/plain", "released"));
          })
    {}
    ~HeldServer() { release(); }
    std::string url(const std::string& path) const { return server_.Url(path); }
    bool waitHolding()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, qxe2e::kWaitLimit, [this] { return holding_; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    qxtest::ScriptedServer server_;  // last: its threads use the members above
};

class BusyPageE2E : public BinaryChannelE2E {
protected:
    std::string pageUrl() override { return held_.url("/channel.html"); }
    HeldServer held_;
};

std::vector<unsigned char> halfQueueBlock(unsigned char seed)
{
    std::vector<unsigned char> block(kQueueBytes / 2);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(seed + i * 13);
    return block;
}

// While the page is busy its channel queue fills: the host's sends are
// answered true only for what fit, the next one false once it found no
// room in time, and the page later gets exactly the accepted blocks.
TEST_F(BusyPageE2E, AFullQueueHoldsTheSenderBackAndRefusesInTime)
{
    ASSERT_EQ(run("expect(3, 'hash')"), "ready");
    const std::size_t mark = handler_.size();
    window_->executeJS("var hold = new XMLHttpRequest(); hold.open('GET', '/hold', false); hold.send(); 'free'");
    ASSERT_TRUE(held_.waitHolding()) << "the page never asked for /hold";
    EXPECT_TRUE(send(halfQueueBlock(1)));
    EXPECT_TRUE(send(halfQueueBlock(2)));
    EXPECT_FALSE(send(halfQueueBlock(3))) << "a block beyond the queue's room was reported delivered";
    held_.release();
    ASSERT_TRUE(qxtest::waitUntil([&] { return run("String(state.count)") == "2"; }))
        << "the page did not get the two accepted blocks";
    EXPECT_TRUE(send(halfQueueBlock(4)));
    EXPECT_EQ(waitTitle("done", mark),
              "done 3 true " + std::to_string(3 * (kQueueBytes / 2)) + " " + std::to_string(fnv(halfQueueBlock(4))));
}

// The name belongs to A's page: B's page is refused with an error, the host
// hears of no second registration and no stop, and A's stream reaches A's
// page only.
TEST_F(ChannelOwnerE2E, AnotherWindowsPageCannotTakeOrStopTheChannel)
{
    for (const bool viaLink : {false, true}) {
        SCOPED_TRACE(viaLink ? "after a link from B's own page" : "shown directly");
        RecordingHandler handlerB;
        const std::string otherUrl = other_.url("/other.html");
        const std::string first = viaLink
                                      ? dir_.page("start.html", "<!DOCTYPE html><title>start</title><a id='go' href='" +
                                                                    otherUrl + "'>go</a>")
                                      : otherUrl;
        std::unique_ptr<webwindow> windowB(new webwindow(handlerB, first, {460, 50, 300, 200}, webwindow_defs::TopLeft,
                                                         "Standard", std::vector<std::string>{}, true,
                                                         webwindow_defs::ExtProcess, "", 0));
        ASSERT_GE(handlerB.waitFor("onLoadFinished()"), 0) << handlerB.dump();
        if (viaLink)
            windowB->executeJS("document.getElementById('go').click()");
        ASSERT_GE(handlerB.waitForPrefix("onTitleUpdated(error "), 0) << "B's page was not refused\n"
                                                                      << handlerB.dump();
        // B's page stops the name, as a page that holds nothing may.
        const std::size_t stopMark = handlerB.size();
        windowB->executeJS("cefclient.stop('chan'); 'stopped'");
        ASSERT_GE(handlerB.waitFor("onJavaScriptReturn(0,\"stopped\")", stopMark), 0) << handlerB.dump();

        ASSERT_EQ(run("expect(1, 'hash')"), "ready");
        const std::size_t mark = handler_.size();
        EXPECT_TRUE(send({1, 2, 3}));
        EXPECT_EQ(waitTitle("done", mark), "done 1 true 3 " + std::to_string(fnv({1, 2, 3})));
        const std::size_t titleMark = handlerB.size();
        windowB->executeJS("String(got)");
        EXPECT_GE(handlerB.waitFor("onJavaScriptReturn(0,\"0\")", titleMark), 0) << handlerB.dump();
        {
            std::lock_guard<std::mutex> lock(events_.mutex);
            EXPECT_EQ(events_.registered, 1);
            EXPECT_EQ(events_.stopped, 0);
        }
        windowB->close();
    }
}

// Without the switch: no channel functions in the page, no streams.
TEST(BinaryChannelSwitchOff, NothingExists)
{
    if (cefclient_utils::binaryTransportEnabled())
        GTEST_SKIP() << "binary transport is on in this run";
    EXPECT_FALSE(webwindow_util::createBinaryStream("chan"));
    auto manager = webwindowManager::webwindowManagerInstance();
    manager->initializeTransport();
    EXPECT_TRUE(manager->getURI().empty());

    qxtest::TempDir dir;
    RecordingHandler handler;
    const std::string url = dir.page("off.html", qxe2e::plainPage("off"));
    {
        webwindow window(handler, url, {40, 50, 300, 200}, webwindow_defs::TopLeft, "Standard",
                         std::vector<std::string>{}, true, webwindow_defs::ExtProcess, "", 0);
        window.createBinaryChannel("chan");
        window.sendBinaryData("chan", {1, 2, 3});  // nothing to send it through
        ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
        const std::size_t mark = handler.size();
        window.executeJS(
            "[typeof cefclient.createChannel, typeof cefclient.stop, typeof cefclient.sendData,"
            " typeof cefclient.sendMessage].join(',')");
        EXPECT_GE(handler.waitFor("onJavaScriptReturn(0,\"undefined,undefined,undefined,function\")", mark), 0)
            << handler.dump();
        window.close();
    }
    webwindowManager_extprocess::Instance()->closeBrower();
}

}  // namespace
