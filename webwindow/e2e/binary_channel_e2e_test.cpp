// Binary channels from the host to a real page in the real browser-window
// executable: registration, blocks in order (also sent asynchronously), a
// 16 MiB block, an empty block, stops from the page, from closing and from
// navigating away, a busy page that holds its sender back, data for a
// stopped channel, the page's argument errors, and the switch off. Runs twice: with QX_WEBWINDOW_BINARY_TRANSPORT=1
// (every test but SwitchOff) and without it (only SwitchOff).

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BinaryStream.h"
#include "cefclient_utils.h"
#include "qxtest/e2e_support.h"
#include "qxtest/scripted_server.h"
#include "qxtest/wait.h"
#include "webwindow.h"
#include "webwindowManager.h"
#include "webwindowManager_extprocess.h"
#include "qxtest/window_manager_environment.h"

namespace {

using qxe2e::RecordingHandler;
using std::chrono::milliseconds;

qxtest::TempDir* g_logDir = nullptr;
constexpr std::size_t kQueueBytes = 1u << 20;

class Environment : public qxtest::WindowManagerEnvironment {
public:
    void SetUp() override
    {
        qxtest::WindowManagerEnvironment::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        // The renderer's warnings go to a file the tests read.
        g_logDir = new qxtest::TempDir();
        ::setenv("QX_WEBWINDOW_LOG_LEVEL", "warning", 1);
        ::setenv("QX_WEBWINDOW_LOG_FILE", (g_logDir->path() + "/webwindow.log").c_str(), 1);
        // Small channel queues, so that a busy page fills one quickly.
        ::setenv("QX_WEBWINDOW_CHANNEL_QUEUE_BYTES", std::to_string(kQueueBytes).c_str(), 1);
        ::setenv("QX_WEBWINDOW_CHANNEL_QUEUE_WAIT_MS", "1000", 1);
    }
    void TearDown() override
    {
        qxtest::WindowManagerEnvironment::TearDown();
        delete g_logDir;
    }
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The page: one channel "chan" opened by its script; every block is checked
// and counted, and the title reports once the expected number has come.
const char kPage[] = R"(<!DOCTYPE html><html><head><title>start</title><script>
var state = {expected: -1};
function fnv(u8) {
  var h = 0x811c9dc5;
  for (var i = 0; i < u8.length; i++) { h ^= u8[i]; h = Math.imul(h, 16777619) >>> 0; }
  return h;
}
function onData(buffer, name) {
  var ok = buffer instanceof ArrayBuffer && this === window && name === state.channel;
  var u8 = new Uint8Array(buffer);
  if (state.mode === 'order') {
    if (u8.length !== 4 || new DataView(buffer).getUint32(0, true) !== state.count) ok = false;
  } else {
    state.hash = fnv(u8);
  }
  if (!ok) state.ok = false;
  state.count++;
  state.bytes += u8.length;
  if (state.count === state.expected)
    document.title = 'done ' + state.count + ' ' + state.ok + ' ' + state.bytes + ' ' + state.hash;
}
function expect(n, mode, channel) {
  state = {expected: n, mode: mode, channel: channel || 'chan', count: 0, bytes: 0, ok: true, hash: 0};
  document.title = 'waiting';
  return 'ready';
}
function attempt(f) { try { var r = f(); return 'returned ' + r; } catch (e) { return 'threw ' + e.message; } }
cefclient.createChannel('chan', onData, window);
</script></head><body>binary channel</body></html>)";

// Waits for the host side's channel callbacks.
struct ChannelEvents {
    std::mutex mutex;
    std::condition_variable changed;
    int registered = 0;
    int stopped = 0;

    void attach(const std::shared_ptr<webwindow_util::BinaryStream>& stream)
    {
        stream->setChannelRegisteredCallback([this] { bump(registered); });
        stream->setChannelStoppedCallback([this] { bump(stopped); });
    }
    void bump(int& counter)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++counter;
        }
        changed.notify_all();
    }
    bool waitFor(int& counter, int atLeast)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, qxe2e::kWaitLimit, [&] { return counter >= atLeast; });
    }
};

std::uint32_t fnv(const std::vector<unsigned char>& bytes)
{
    std::uint32_t h = 0x811c9dc5u;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

class BinaryChannelE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!cefclient_utils::binaryTransportEnabled())
            GTEST_SKIP() << "binary transport is off in this run";
        manager_ = webwindowManager::webwindowManagerInstance();
        ASSERT_TRUE(manager_);
        manager_->initializeTransport();
        ASSERT_FALSE(manager_->getURI().empty());
        stream_ = webwindow_util::createBinaryStream("chan");
        ASSERT_TRUE(stream_);
        events_.attach(stream_);
        const std::string url = pageUrl();
        window_.reset(new webwindow(handler_, url, {40, 50, 400, 300}, webwindow_defs::TopLeft, "Standard",
                                    std::vector<std::string>{}, true, webwindow_defs::ExtProcess, "", 0));
        window_->createBinaryChannel("chan");
        ASSERT_GE(handler_.waitFor("onLoadFinished()"), 0) << handler_.dump();
        ASSERT_TRUE(events_.waitFor(events_.registered, 1)) << "the page's channel never registered";
    }
    void TearDown() override
    {
        if (window_)
            window_->close();
        window_.reset();
        stream_.reset();
        webwindowManager_extprocess::Instance()->closeBrower();
        if (manager_)
            manager_->terminateTransport();
    }

    virtual std::string pageUrl() { return dir_.page("channel.html", kPage); }

    bool send(const std::vector<unsigned char>& bytes)
    {
        return stream_->send(connector::common::DataBuffer(bytes.data(), bytes.size()));
    }

    static std::string logText()
    {
        std::ifstream log(g_logDir->path() + "/webwindow.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

    // Runs `script` in the page and returns its result text.
    std::string run(const std::string& script)
    {
        const std::size_t mark = handler_.size();
        window_->executeJS(script);
        const long at = handler_.waitForPrefix("onJavaScriptReturn(", mark);
        if (at < 0)
            return "<no answer>";
        // "onJavaScriptReturn(failed,result)" -> "result"
        const std::string text = handler_.at(static_cast<std::size_t>(at)).text;
        std::string result = text.substr(text.find(',') + 1);
        result.pop_back();
        // Results come as JSON; these strings hold nothing to unescape.
        if (result.size() >= 2 && result.front() == '"' && result.back() == '"')
            result = result.substr(1, result.size() - 2);
        return result;
    }

    std::string waitTitle(const std::string& prefix, std::size_t mark)
    {
        const std::string call = "onTitleUpdated(";
        const long at = handler_.waitForPrefix(call + prefix, mark);
        if (at < 0)
            return "<no title>";
        const std::string text = handler_.at(static_cast<std::size_t>(at)).text;
        return text.substr(call.size(), text.size() - call.size() - 1);
    }

    std::shared_ptr<webwindowManager> manager_;
    qxtest::TempDir dir_;
    RecordingHandler handler_;
    ChannelEvents events_;
    std::shared_ptr<webwindow_util::BinaryStream> stream_;
    std::unique_ptr<webwindow> window_;
};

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

TEST_F(BinaryChannelE2E, APageThatNavigatesAwayStopsItsChannel)
{
    const std::size_t mark = handler_.size();
    window_->setURL(dir_.page("plain.html", qxe2e::plainPage("plain")));
    ASSERT_GE(handler_.waitFor("onTitleUpdated(plain)", mark), 0) << handler_.dump();
    ASSERT_TRUE(events_.waitFor(events_.stopped, 1)) << "navigating away did not stop the channel";
    EXPECT_FALSE(send({1, 2, 3}));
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
    ASSERT_EQ(run("attempt(function() { return cefclient.stop('chan'); })"), "returned undefined");
    ASSERT_TRUE(events_.waitFor(events_.stopped, 1));
    std::vector<unsigned char> block = {1, 2, 3};
    connector::common::DataBuffer buffer(block.data(), block.size());
    EXPECT_FALSE(stream_->send(std::move(buffer)));
    // The renderer logged the drop.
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

// Window A shows the channel page from one loopback origin and opens "chan";
// window B, of another origin, tries the same name: directly, or after a
// link from its own file: page.
class ServedPages {
public:
    ServedPages()
        : server_([](const qxtest::ScriptedServer::Request& request, qxtest::ScriptedServer::Conn& conn) {
              conn.Write(qxtest::ScriptedServer::Response(200, "OK", "text/html",
                                                          request.target == "/other.html" ? kOther : kPage));
          })
    {}
    std::string url(const std::string& path) const { return server_.Url(path); }

    // Opens "chan" too, reports an error as its title and counts the blocks
    // it gets.
    static constexpr const char* kOther = R"(<!DOCTYPE html><html><head><title>other</title><script>
var got = 0;
window.addEventListener('error', function(e) { document.title = 'error ' + e.message; });
cefclient.createChannel('chan', function(buffer) { got++; document.title = 'got ' + got; }, window);
</script></head><body>other</body></html>)";

private:
    qxtest::ScriptedServer server_;
};

class ChannelOwnerE2E : public BinaryChannelE2E {
protected:
    std::string pageUrl() override { return own_.url("/channel.html"); }
    ServedPages own_;
    ServedPages other_;
};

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
