// Host binary streams: the factory, the hooks the data-exchange messages
// call, and sends through the manager's real transport to a browser-side
// peer process that accepts, refuses, never answers or dies. Runs with
// QX_WEBWINDOW_BINARY_TRANSPORT=1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <stdexcept>
#include <typeinfo>

#include "BinaryStreamImpl.h"
#include "DataTransport.h"
#include "qxtest/capture_sink.h"
#include "foundation/log/diagnostic_logger.h"
#include "cefclient_utils.h"
#include "cefexchange/messages.h"
#include "cefexchange/requests.h"
#include "hostapi_test_support.h"
#include "foundation/i18n/unicode.h"
#include "qxtest/peer_digest.h"
#include "qxtest/bounded_call.h"
#include "qxtest/child_process.h"
#include "webwindowManager.h"

#ifndef QX_TRANSPORT_PEER
#error "QX_TRANSPORT_PEER must name the peer program"
#endif

namespace {

using namespace std::chrono_literals;
using connector::common::DataBuffer;

DataBuffer bufferOf(const std::string& bytes, std::size_t capacity = 0)
{
    DataBuffer buffer;
    buffer.reserve(capacity > bytes.size() ? capacity : bytes.size());
    buffer.append(bytes.data(), bytes.size());
    return buffer;
}

std::string digestOf(const std::string& bytes)
{
    return qxtest::digest(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

class Streams : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cefclient_utils::binaryTransportEnabled()) << "run with QX_WEBWINDOW_BINARY_TRANSPORT=1";
    }
};

// A renderer's session that ends while the host exits stops its channels
// after the static objects made during the run are gone; the streams'
// registry must still be there. A fresh process, so that the registry is
// made after the exit hook below.
TEST(StreamsAtExit, ASessionEndingWhileTheHostExitsFindsTheRegistry)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] { BinaryStreamImpl::stopChannelsOf("ending-renderer"); });
            static std::shared_ptr<webwindow_util::BinaryStream> kept;
            kept = webwindow_util::createBinaryStream("open-at-exit");
            BinaryStreamImpl::registerChannel("open-at-exit", "ending-renderer", "", "");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Streams, OneLiveStreamPerNameAndARenewedOneStartsEmpty)
{
    auto first = webwindow_util::createBinaryStream("factory");
    ASSERT_TRUE(first);
    EXPECT_EQ(webwindow_util::createBinaryStream("factory"), first);
    EXPECT_EQ(first->getName(), "factory");
    BinaryStreamImpl::registerChannel("factory", "exchange-a", "", "");
    EXPECT_EQ(std::static_pointer_cast<BinaryStreamImpl>(first)->exchangeName(), "exchange-a");

    std::weak_ptr<webwindow_util::BinaryStream> old = first;
    first.reset();
    EXPECT_TRUE(old.expired());
    EXPECT_FALSE(BinaryStreamFactoryImpl::getInstance()->findBinaryStream("factory"));
    auto renewed = std::static_pointer_cast<BinaryStreamImpl>(webwindow_util::createBinaryStream("factory"));
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->exchangeName(), "");
}

TEST_F(Streams, AStreamNamedSoThatNoPageCanOpenItSaysSo)
{
    foundation::log::set_channel_mask("webwindow_util::BinaryStream", foundation::log::severity::message);
    qxtest::CaptureSink sink("webwindow_util::BinaryStream");
    const std::string names[] = {"", std::string(257, 'n'), "bad\xff", "good"};
    for (const auto& name : names)
        EXPECT_TRUE(webwindow_util::createBinaryStream(name)) << name;
    foundation::log::set_channel_mask("webwindow_util::BinaryStream", 0);
    std::vector<std::string> refused;
    for (const auto& record : sink.records())
        if (record.message.find("A page cannot open a channel of this name") == 0)
            refused.push_back(record.message.substr(record.message.find(':') + 1));
    EXPECT_EQ(refused, std::vector<std::string>({names[0], names[1], names[2]}));
}

TEST_F(Streams, HooksReachTheLiveStreamOfTheirName)
{
    auto stream = std::static_pointer_cast<BinaryStreamImpl>(webwindow_util::createBinaryStream("hooks"));
    int registered = 0, stopped = 0;
    std::string received;
    stream->setChannelRegisteredCallback([&] { ++registered; });
    stream->setChannelStoppedCallback([&] { ++stopped; });
    stream->setDataReceivedCallback([&](DataBuffer& buffer) {
        received.assign(static_cast<const char*>(buffer.data()), buffer.size());
        std::free(buffer.release());  // the callback may keep the block
    });

    BinaryStreamImpl::registerChannel("other", "x", "", "x");
    BinaryStreamImpl::registerChannel(std::string("hooks\xff"), "x", "", "x");  // not a valid name
    EXPECT_EQ(registered, 0);
    EXPECT_TRUE(BinaryStreamImpl::registerChannel("hooks", "x", "", ""));
    EXPECT_TRUE(BinaryStreamImpl::registerChannel("hooks", "x", "", ""));  // its holder again
    EXPECT_EQ(registered, 2);
    EXPECT_EQ(stream->exchangeName(), "x");
    EXPECT_TRUE(BinaryStreamImpl::stopChannel("hooks", "x"));
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(stream->exchangeName(), "x");  // a stop keeps the address

    std::unique_ptr<unsigned char[]> data(new unsigned char[3]{'a', 'b', 'c'});
    EXPECT_TRUE(BinaryStreamImpl::deliverDataToVESKAR("hooks", std::move(data), 3));
    EXPECT_EQ(received, "abc");
    EXPECT_TRUE(BinaryStreamImpl::deliverDataToVESKAR("hooks", nullptr, 0));
    EXPECT_EQ(received, "");
    EXPECT_FALSE(
        BinaryStreamImpl::deliverDataToVESKAR("nobody", std::unique_ptr<unsigned char[]>(new unsigned char[1]), 1));
}

// A name belongs to the page that registered it, named by its session (as
// the transport saw it, not as the message says) and its window's key, until
// that session stops it or ends. A stream a window bound takes only pages of
// that window. (Registrations from this process, source "", stand for those
// of live sessions.)
TEST_F(Streams, ANameBelongsToItsHolderUntilItStopsOrItsSessionEnds)
{
    using S = BinaryStreamImpl;
    S::windowOpened("key-a");
    S::windowOpened("key-b");
    auto open = std::static_pointer_cast<BinaryStreamImpl>(webwindow_util::createBinaryStream("held"));
    auto bound = std::static_pointer_cast<BinaryStreamImpl>(webwindow_util::createBinaryStream("bound"));
    int registered = 0, stopped = 0;
    open->setChannelRegisteredCallback([&] { ++registered; });
    open->setChannelStoppedCallback([&] { ++stopped; });
    EXPECT_TRUE(bound->bindToWindow("key-a"));
    EXPECT_TRUE(bound->bindToWindow("key-a"));
    EXPECT_FALSE(bound->bindToWindow("key-b"));  // the first window keeps it

    struct Step {
        const char* what;
        std::function<bool()> call;
        bool answer;
        int registered, stopped;
    };
    const Step steps[] = {
        {"A's page registers", [] { return S::registerChannel("held", "r1", "key-a", ""); }, true, 1, 0},
        {"another renderer", [] { return S::registerChannel("held", "r2", "key-b", ""); }, false, 1, 0},
        {"another window, same renderer", [] { return S::registerChannel("held", "r1", "key-b", ""); }, false, 1, 0},
        {"a window without key", [] { return S::registerChannel("held", "r1", "", ""); }, false, 1, 0},
        {"another renderer naming A's", [] { return S::registerChannel("held", "r1", "key-a", "r2"); }, false, 1, 0},
        {"a key the host never made", [] { return S::registerChannel("held", "r1", "key-x", ""); }, false, 1, 0},
        {"a stop from another renderer", [] { return S::stopChannel("held", "r2"); }, false, 1, 0},
        {"the holder stops", [] { return S::stopChannel("held", "r1"); }, true, 1, 1},
        {"a second stop", [] { return S::stopChannel("held", "r1"); }, false, 1, 1},
        {"free again", [] { return S::registerChannel("held", "r2", "key-b", ""); }, true, 2, 1},
        {"held by B now", [] { return S::registerChannel("held", "r1", "key-a", ""); }, false, 2, 1},
        {"B's renderer ends", [] { return S::stopChannelsOf("r2"), true; }, true, 2, 2},
        {"free once it ended", [] { return S::registerChannel("held", "r1", "key-a", ""); }, true, 3, 2},
        {"bound: another window", [] { return S::registerChannel("bound", "r2", "key-b", ""); }, false, 3, 2},
        {"bound: no key", [] { return S::registerChannel("bound", "r2", "", ""); }, false, 3, 2},
        {"bound: its window", [] { return S::registerChannel("bound", "r3", "key-a", ""); }, true, 3, 2},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.call(), step.answer) << step.what;
        EXPECT_EQ(registered, step.registered) << step.what;
        EXPECT_EQ(stopped, step.stopped) << step.what;
    }
    EXPECT_EQ(open->exchangeName(), "r1");
    EXPECT_EQ(bound->exchangeName(), "r3");
    S::releaseWindow("key-a");
    S::releaseWindow("key-b");
}

// The host's binding decides who holds a name. A page of another window
// that took a name no window had bound loses it to the binding (stopped, and
// its renderer told); a name stays the host's after its window closed, for
// the host's next window, however often a page of another window asks.
TEST_F(Streams, TheHostsBindingDecidesWhoHoldsTheName)
{
    using S = BinaryStreamImpl;
    S::windowOpened("key-a");
    S::windowOpened("key-b");
    S::windowOpened("key-a2");
    auto stream = std::static_pointer_cast<BinaryStreamImpl>(webwindow_util::createBinaryStream("frames-1"));
    int registered = 0, stopped = 0;
    stream->setChannelRegisteredCallback([&] { ++registered; });
    stream->setChannelStoppedCallback([&] { ++stopped; });

    // Never bound: the first page of any window takes it.
    ASSERT_TRUE(S::registerChannel("frames-1", "rb", "key-b", ""));
    const unsigned long before = stream->changeCount();
    ASSERT_TRUE(stream->bindToWindow("key-a"));
    EXPECT_EQ(stopped, 1) << "B's page kept the name against the host's binding";
    EXPECT_GT(stream->changeCount(), before);
    EXPECT_FALSE(S::registerChannel("frames-1", "rb", "key-b", ""));
    EXPECT_FALSE(S::stopChannel("frames-1", "rb"));
    EXPECT_TRUE(S::registerChannel("frames-1", "ra", "key-a", ""));

    // A closes: the gap until the host binds the name again belongs to the host.
    S::releaseWindow("key-a");
    EXPECT_EQ(stopped, 2);
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_FALSE(S::registerChannel("frames-1", "rb", "key-b", "")) << attempt;
    EXPECT_FALSE(S::registerChannel("frames-1", "rb", "", ""));
    EXPECT_FALSE(S::registerChannel("frames-1", "ra", "key-a", ""));  // the closed window's page
    ASSERT_TRUE(stream->bindToWindow("key-a2"));
    EXPECT_TRUE(stream->boundTo("key-a2"));
    EXPECT_TRUE(S::registerChannel("frames-1", "ra2", "key-a2", ""));
    EXPECT_EQ(registered, 3);
    // The window's next page in another renderer takes it from its earlier
    // page (one in the page cache).
    EXPECT_TRUE(S::registerChannel("frames-1", "ra3", "key-a2", ""));
    EXPECT_EQ(registered, 4);
    EXPECT_EQ(stopped, 3);
    EXPECT_EQ(stream->exchangeName(), "ra3");

    // The host lets the stream go: the name is no one's, and a new stream of
    // it is open to the first page again.
    S::releaseWindow("key-a2");
    stream.reset();
    auto renewed = std::static_pointer_cast<BinaryStreamImpl>(webwindow_util::createBinaryStream("frames-1"));
    EXPECT_TRUE(S::registerChannel("frames-1", "rb", "key-b", ""));
    S::releaseWindow("key-b");
}

// A registration handled after its session ended (it raced the end), or
// after its window closed, leaves the name free: the next renderer takes it.
TEST_F(Streams, ARegistrationOfAnEndedSessionOrClosedWindowLeavesTheNameFree)
{
    auto stream = std::static_pointer_cast<BinaryStreamImpl>(webwindow_util::createBinaryStream("raced"));
    int registered = 0;
    stream->setChannelRegisteredCallback([&] { ++registered; });
    using S = BinaryStreamImpl;
    S::windowOpened("key-closed");
    S::windowOpened("key-open");
    S::stopChannelsOf("r-ended");
    S::releaseWindow("key-closed");
    EXPECT_FALSE(S::registerChannel("raced", "r-ended", "", "r-ended"));
    EXPECT_FALSE(S::registerChannel("raced", "r-live", "key-closed", ""));
    EXPECT_EQ(registered, 0);
    EXPECT_TRUE(S::registerChannel("raced", "r-live", "key-open", ""));
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(stream->exchangeName(), "r-live");
    S::releaseWindow("key-open");
}

TEST_F(Streams, NothingIsSentBeforeTheTransport)
{
    auto manager = webwindowManager::webwindowManagerInstance();
    manager->terminateTransport();
    auto stream = webwindow_util::createBinaryStream("early");
    DataBuffer buffer = bufferOf("data", 64);
    void* block = buffer.data();
    auto future = stream->sendAsync(std::move(buffer));
    EXPECT_THROW(future.get(), std::bad_cast);
    EXPECT_EQ(buffer.data(), block);  // NOLINT(bugprone-use-after-move): a refused send leaves it the caller's
    EXPECT_EQ(buffer.size(), 4u);
    EXPECT_FALSE(stream->send(std::move(buffer)));

    DataBuffer empty;
    EXPECT_THROW(stream->sendAsync(std::move(empty)).get(), std::bad_cast);
    EXPECT_FALSE(stream->send(DataBuffer()));
}

// The manager's transport with one browser-side peer that registered "chan".
class StreamsToAPeer : public Streams {
protected:
    void SetUp() override
    {
        Streams::SetUp();
        manager_ = webwindowManager::webwindowManagerInstance();
        manager_->initializeTransport();
        ASSERT_FALSE(manager_->getURI().empty());
        stream_ = webwindow_util::createBinaryStream("chan");
        stream_->setChannelRegisteredCallback([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            registered_ = true;
            changed_.notify_all();
        });
        stream_->setChannelStoppedCallback([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++stopped_;
            changed_.notify_all();
        });
        ASSERT_TRUE(peer_.start({QX_TRANSPORT_PEER, foundation::i18n::to_string(manager_->getURI())}));
        ASSERT_EQ(peer_.readLineStarting("partner="), "partner=" + cefexchange::localExchangeName());
        ASSERT_TRUE(peer_.send("register chan"));
        ASSERT_EQ(peer_.readLineStarting("reply "), "reply chan 1");
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [this] { return registered_; }));
    }
    void TearDown() override
    {
        webwindow_util::BinaryStream::setSendTimeout(10s);
        peer_.kill();
        if (manager_)
            manager_->terminateTransport();
    }

    bool send(const std::string& bytes, std::size_t capacity = 0) { return stream_->send(bufferOf(bytes, capacity)); }

    std::shared_ptr<webwindowManager> manager_;
    std::shared_ptr<webwindow_util::BinaryStream> stream_;
    qxtest::ChildProcess peer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool registered_ = false;
    int stopped_ = 0;

    bool waitStopped(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return stopped_ >= count; });
    }
};

TEST_F(StreamsToAPeer, SentBuffersArriveShrunkToTheirSize)
{
    const std::string bytes = "0123456789";
    EXPECT_TRUE(send(bytes, 100));
    EXPECT_EQ(peer_.readLineStarting("data "), "data chan 10 " + digestOf(bytes));
    auto future = stream_->sendAsync(bufferOf("async"));
    EXPECT_TRUE(future.get());
    EXPECT_EQ(peer_.readLineStarting("data "), "data chan 5 " + digestOf("async"));
    // An empty buffer is a message of size 0, received as such.
    EXPECT_TRUE(stream_->send(DataBuffer()));
    EXPECT_EQ(peer_.readLineStarting("data "), "data chan 0 " + digestOf(""));
    EXPECT_TRUE(send("", 16));
    EXPECT_EQ(peer_.readLineStarting("data "), "data chan 0 " + digestOf(""));
}

TEST_F(StreamsToAPeer, ARefusingSilentOrDeadReceiverMakesSendFalseInTime)
{
    ASSERT_TRUE(peer_.send("refuse"));
    ASSERT_EQ(peer_.readLineStarting("mode "), "mode refuse");
    EXPECT_FALSE(send("x"));

    webwindow_util::BinaryStream::setSendTimeout(300ms);
    ASSERT_TRUE(peer_.send("hang"));
    ASSERT_EQ(peer_.readLineStarting("mode "), "mode hang");
    EXPECT_EQ(qxtest::returnsWithin(10s, [&] { return send("x"); }), false);

    // A dead receiver fails the send at once, long before its timeout.
    webwindow_util::BinaryStream::setSendTimeout(20s);
    peer_.kill();
    peer_.wait();
    EXPECT_EQ(qxtest::returnsWithin(10s, [&] { return send("x"); }), false);
}

TEST_F(StreamsToAPeer, ARendererThatDiesStopsItsChannelsOnce)
{
    // Stopped by the page, then the renderer ends: one stop.
    ASSERT_TRUE(peer_.send("stop chan"));
    ASSERT_EQ(peer_.readLineStarting("reply "), "reply chan 1");
    ASSERT_TRUE(waitStopped(1));
    ASSERT_TRUE(peer_.send("register chan"));
    ASSERT_EQ(peer_.readLineStarting("reply "), "reply chan 1");
    // Open again, and the renderer dies without a word: stopped all the same.
    peer_.kill();
    EXPECT_TRUE(waitStopped(2));
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(stopped_, 2);
}

// A second renderer's session can neither take the name its first holder
// has nor stop it: both are refused, the host hears of neither, and data
// still reaches the holder, which alone may stop it.
TEST_F(StreamsToAPeer, AnotherSessionCanNeitherTakeNorStopTheChannel)
{
    qxtest::ChildProcess other;
    ASSERT_TRUE(other.start({QX_TRANSPORT_PEER, foundation::i18n::to_string(manager_->getURI())}));
    ASSERT_EQ(other.readLineStarting("partner="), "partner=" + cefexchange::localExchangeName());
    ASSERT_TRUE(other.send("register chan"));
    EXPECT_EQ(other.readLineStarting("reply "), "reply chan 0");
    ASSERT_TRUE(other.send("stop chan"));
    EXPECT_EQ(other.readLineStarting("reply "), "reply chan 0");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(stopped_, 0);
    }
    EXPECT_TRUE(send("still"));
    EXPECT_EQ(peer_.readLineStarting("data "), "data chan 5 " + digestOf("still"));

    ASSERT_TRUE(peer_.send("stop chan"));
    EXPECT_EQ(peer_.readLineStarting("reply "), "reply chan 1");
    EXPECT_TRUE(waitStopped(1));
    other.kill();
}

// Page data reaches the host only from the session of the page that holds
// the name, and only while it holds it.
TEST_F(StreamsToAPeer, OnlyTheHoldersSessionDeliversPageData)
{
    std::vector<std::string> received;
    stream_->setDataReceivedCallback([&](DataBuffer& buffer) {
        std::lock_guard<std::mutex> lock(mutex_);
        received.emplace_back(static_cast<const char*>(buffer.data()), buffer.size());
    });
    qxtest::ChildProcess other;
    ASSERT_TRUE(other.start({QX_TRANSPORT_PEER, foundation::i18n::to_string(manager_->getURI())}));
    ASSERT_EQ(other.readLineStarting("partner="), "partner=" + cefexchange::localExchangeName());
    ASSERT_TRUE(other.send("send chan forged"));
    EXPECT_EQ(other.readLineStarting("sent "), "sent chan 0");
    ASSERT_TRUE(peer_.send("send chan page"));
    EXPECT_EQ(peer_.readLineStarting("sent "), "sent chan 1");
    ASSERT_TRUE(peer_.send("stop chan"));
    ASSERT_EQ(peer_.readLineStarting("reply "), "reply chan 1");
    ASSERT_TRUE(waitStopped(1));
    ASSERT_TRUE(peer_.send("send chan stopped"));
    EXPECT_EQ(peer_.readLineStarting("sent "), "sent chan 0");
    other.kill();
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(received, std::vector<std::string>{"page"});
}

// Once the holder's hold ended (its window closed or its session ended) a
// send answers false at once and keeps its block, though the page's renderer
// is still there and would take it; while held the page takes it.
TEST_F(StreamsToAPeer, AfterTheHoldEndedNothingIsSent)
{
    EXPECT_TRUE(send("held"));
    EXPECT_EQ(peer_.readLineStarting("data "), "data chan 4 " + digestOf("held"));

    BinaryStreamImpl::stopChannelsOf(std::static_pointer_cast<BinaryStreamImpl>(stream_)->exchangeName());
    ASSERT_TRUE(waitStopped(1));
    EXPECT_EQ(qxtest::returnsWithin(10s, [&] { return send("late"); }), false);
    DataBuffer buffer = bufferOf("late");
    EXPECT_FALSE(stream_->sendAsync(std::move(buffer)).get());
    EXPECT_EQ(buffer.size(), 4u);  // NOLINT(bugprone-use-after-move): a refused send leaves the buffer
}

// A registration of a session is taken while the transport has the session
// and refused from the moment it ends (one that raced the end takes
// nothing), and the host keeps nothing of ended sessions or closed windows:
// 10,000 of each, with names of 4000 bytes, leave the heap as it was.
TEST_F(StreamsToAPeer, EndedSessionsAndClosedWindowsLeaveNothingBehind)
{
    using S = BinaryStreamImpl;
    // The peer's session, as its registration of "chan" named it.
    const std::string local = std::static_pointer_cast<BinaryStreamImpl>(stream_)->exchangeName();
    ASSERT_FALSE(local.empty());
    auto late = webwindow_util::createBinaryStream("late");
    EXPECT_TRUE(S::registerChannel("late", local, "", local));
    EXPECT_TRUE(S::stopChannel("late", local));
    peer_.kill();
    ASSERT_TRUE(waitStopped(1));
    EXPECT_FALSE(S::registerChannel("late", local, "", local));

    const std::size_t keys = S::windowKeysKept();
    const auto heapInUse = [] { return static_cast<std::size_t>(::mallinfo2().uordblks); };
    const std::size_t heapBefore = heapInUse();
    for (int i = 0; i < 10000; ++i) {
        std::string name = std::to_string(i);
        name.resize(4000, 'x');
        S::stopChannelsOf(name);
        S::windowOpened(name);
        S::releaseWindow(name);
        if (i % 1000 == 0) {
            EXPECT_FALSE(S::registerChannel("late", name, "", name)) << i;
            EXPECT_FALSE(S::registerChannel("late", "r", name, "")) << i;
        }
    }
    EXPECT_EQ(S::windowKeysKept(), keys);
    // The allocator's count (zero under sanitizers, which keep their own).
    const std::size_t heapAfter = heapInUse();
    if (heapBefore > 0) {
        EXPECT_LT(heapAfter, heapBefore + (std::size_t{4} << 20)) << "the host kept the ended sessions' names";
    }
}

TEST_F(StreamsToAPeer, AfterTheTransportStopsNothingIsSent)
{
    manager_->terminateTransport();
    manager_->terminateTransport();  // harmless twice
    DataBuffer buffer = bufferOf("late");
    EXPECT_THROW(stream_->sendAsync(std::move(buffer)).get(), std::bad_cast);
    EXPECT_EQ(buffer.size(), 4u);  // NOLINT(bugprone-use-after-move): a refused send leaves the buffer
}

}  // namespace
