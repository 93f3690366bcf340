#pragma once

// The shared part of the binary-channel end-to-end programs: the environment
// (renderer log file, small channel queues), the channel page, the fixture
// with one window whose page holds "chan", and pages served from loopback
// origins.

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
// The channel's name comes after '#', "chan" without one.
cefclient.createChannel(location.hash.slice(1) || 'chan', onData, window);
window.addEventListener('pageshow', function(e) { if (e.persisted) document.title = 'restored'; });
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

// Runs `script` in `window` and returns its result text ("<no answer>" when
// none came).
inline std::string runScript(webwindow& window, const RecordingHandler& handler, const std::string& script)
{
    const std::size_t mark = handler.size();
    window.executeJS(script);
    const long at = handler.waitForPrefix("onJavaScriptReturn(", mark);
    if (at < 0)
        return "<no answer>";
    // "onJavaScriptReturn(failed,result)" -> "result"
    const std::string text = handler.at(static_cast<std::size_t>(at)).text;
    std::string result = text.substr(text.find(',') + 1);
    result.pop_back();
    // Results come as JSON; these strings hold nothing to unescape.
    if (result.size() >= 2 && result.front() == '"' && result.back() == '"')
        result = result.substr(1, result.size() - 2);
    return result;
}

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
        popUpStream_.reset();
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
    std::string run(const std::string& script) { return runScript(*window_, handler_, script); }

    // The page opens a pop-up of `path` ('/popup.html', whose page opens
    // "popchan": popUpEvents_ hear of it) and the host takes it over: its
    // window, or null when none was announced.
    std::unique_ptr<webwindow> takePopUp(const std::string& path, RecordingHandler& popUpHandler)
    {
        popUpStream_ = webwindow_util::createBinaryStream("popchan");
        if (!popUpStream_)
            return nullptr;
        popUpEvents_.attach(popUpStream_);
        window_->enablePopUpWindow();
        const std::string open = "(function() { window.popUp = window.open('" + path +
                                 "', '_blank', 'width=200,height=150');"
                                 " return window.popUp ? 'opened' : 'blocked'; })()";
        if (!qxtest::waitUntil([&] { return run(open) == "opened"; }))
            return nullptr;
        const long announced = handler_.waitFor(qxe2e::windowCreated(std::nullopt, true));
        if (announced < 0)
            return nullptr;
        const auto created = qxe2e::createdCall(handler_.at(static_cast<std::size_t>(announced)).text);
        return created ? std::make_unique<webwindow>(popUpHandler, created->windowId, webwindow_defs::ExtProcess)
                       : nullptr;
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
    ChannelEvents popUpEvents_;
    std::shared_ptr<webwindow_util::BinaryStream> popUpStream_;
};

// Window A shows the channel page from one loopback origin and opens "chan";
// window B, of another origin, tries the same name: directly, or after a
// link from its own file: page.
class ServedPages {
public:
    ServedPages()
        : server_([](const qxtest::ScriptedServer::Request& request, qxtest::ScriptedServer::Conn& conn) {
              const char* page = request.target == "/other.html"         ? kOther
                                 : request.target == "/popup.html"       ? kPopUp
                                 : request.target == "/racer.html"       ? kRacer
                                 : request.target.rfind("/away", 0) == 0 ? kAway
                                                                         : kPage;
              conn.Write(qxtest::ScriptedServer::Response(200, "OK", "text/html", page));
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

    // Asks for the channel named after '#' ("chan" without one) every 20 ms, again after each refusal (an error of
    // its own, raised or thrown); its title counts the refusals and the blocks it gets.
    static constexpr const char* kRacer = R"(<!DOCTYPE html><html><head><title>racer</title><script>
var got = 0, refused = 0;
window.addEventListener('error', function(e) { refused++; document.title = 'refused ' + refused + ' got ' + got; });
function onBlock(buffer) { got++; document.title = 'refused ' + refused + ' got ' + got; }
var name = location.hash.slice(1) || 'chan';
setInterval(function() { cefclient.createChannel(name, onBlock, window); }, 20);
</script></head><body>racer</body></html>)";

    // A page to go to and come back from ("/away" and any path after it).
    static constexpr const char* kAway = R"(<!DOCTYPE html><html><head><title>away</title></head>
<body>away</body></html>)";

    // A pop-up of the channel page, with a channel of its own.
    static constexpr const char* kPopUp = R"(<!DOCTYPE html><html><head><title>popup</title><script>
cefclient.createChannel('popchan', function() {}, window);
</script></head><body>popup</body></html>)";

private:
    qxtest::ScriptedServer server_;
};

class ChannelOwnerE2E : public BinaryChannelE2E {
protected:
    std::string pageUrl() override { return own_.url("/channel.html"); }
    ServedPages own_;
    ServedPages other_;
};

}  // namespace
