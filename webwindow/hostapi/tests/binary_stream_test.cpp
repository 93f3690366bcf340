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
            BinaryStreamImpl::registerChannel("open-at-exit", "ending-renderer", "", "ending-renderer");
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
    BinaryStreamImpl::registerChannel("factory", "exchange-a", "", "exchange-a");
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
    EXPECT_TRUE(BinaryStreamImpl::registerChannel("hooks", "x", "", "x"));
    EXPECT_TRUE(BinaryStreamImpl::registerChannel("hooks", "x", "", "x"));  // its holder again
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
// that window.
TEST_F(Streams, ANameBelongsToItsHolderUntilItStopsOrItsSessionEnds)
{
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
    using S = BinaryStreamImpl;
    const Step steps[] = {
        {"A's page registers", [] { return S::registerChannel("held", "r1", "key-a", "r1"); }, true, 1, 0},
        {"another renderer", [] { return S::registerChannel("held", "r2", "key-b", "r2"); }, false, 1, 0},
        {"another window, same renderer", [] { return S::registerChannel("held", "r1", "key-b", "r1"); }, false, 1, 0},
        {"a window without key", [] { return S::registerChannel("held", "r1", "", "r1"); }, false, 1, 0},
        {"another renderer naming A's", [] { return S::registerChannel("held", "r1", "key-a", "r2"); }, false, 1, 0},
        {"a stop from another renderer", [] { return S::stopChannel("held", "r2"); }, false, 1, 0},
        {"the holder stops", [] { return S::stopChannel("held", "r1"); }, true, 1, 1},
        {"a second stop", [] { return S::stopChannel("held", "r1"); }, false, 1, 1},
        {"free again", [] { return S::registerChannel("held", "r2", "key-b", "r2"); }, true, 2, 1},
        {"held by B now", [] { return S::registerChannel("held", "r1", "key-a", "r1"); }, false, 2, 1},
        {"B's renderer ends", [] { return S::stopChannelsOf("r2"), true; }, true, 2, 2},
        {"free once it ended", [] { return S::registerChannel("held", "r1", "key-a", "r1"); }, true, 3, 2},
        {"bound: another window", [] { return S::registerChannel("bound", "r2", "key-b", "r2"); }, false, 3, 2},
        {"bound: no key", [] { return S::registerChannel("bound", "r2", "", "r2"); }, false, 3, 2},
        {"bound: its window", [] { return S::registerChannel("bound", "r3", "key-a", "r3"); }, true, 3, 2},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.call(), step.answer) << step.what;
        EXPECT_EQ(registered, step.registered) << step.what;
        EXPECT_EQ(stopped, step.stopped) << step.what;
    }
    EXPECT_EQ(open->exchangeName(), "r1");
    EXPECT_EQ(bound->exchangeName(), "r3");
}

// A registration handled after its session ended (it raced the end), or
// after its window closed, leaves the name free: the next renderer takes it.
TEST_F(Streams, ARegistrationOfAnEndedSessionOrClosedWindowLeavesTheNameFree)
{
    auto stream = std::static_pointer_cast<BinaryStreamImpl>(webwindow_util::createBinaryStream("raced"));
    int registered = 0;
    stream->setChannelRegisteredCallback([&] { ++registered; });
    using S = BinaryStreamImpl;
    S::stopChannelsOf("r-ended");
    S::releaseWindow("key-closed");
    EXPECT_FALSE(S::registerChannel("raced", "r-ended", "", "r-ended"));
    EXPECT_FALSE(S::registerChannel("raced", "r-live", "key-closed", "r-live"));
    EXPECT_EQ(registered, 0);
    EXPECT_TRUE(S::registerChannel("raced", "r-live", "key-open", "r-live"));
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(stream->exchangeName(), "r-live");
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

TEST_F(StreamsToAPeer, AfterTheTransportStopsNothingIsSent)
{
    manager_->terminateTransport();
    manager_->terminateTransport();  // harmless twice
    DataBuffer buffer = bufferOf("late");
    EXPECT_THROW(stream_->sendAsync(std::move(buffer)).get(), std::bad_cast);
    EXPECT_EQ(buffer.size(), 4u);  // NOLINT(bugprone-use-after-move): a refused send leaves the buffer
}

// Windows of the host with the transport started; each window's key is the
// one its pages' registrations carry. The log is off: refusals go to
// standard error.
class WindowChannels : public qxtest::HostApiTest {
protected:
    void SetUp() override
    {
        qxtest::HostApiTest::SetUp();
        manager().initializeTransport();
    }
    void TearDown() override
    {
        manager().terminateTransport();
        qxtest::HostApiTest::TearDown();
    }
    std::unique_ptr<webwindow> open(const std::string& name, std::string& key)
    {
        auto window = makeWindow(name, handler_);
        key = cefexchange::splitWindowExchangeAddress(factory_->lastFull.exchangeURI).second;
        return window;
    }
    // What `call` wrote on standard error.
    static std::string stderrOf(const std::function<void()>& call)
    {
        ::testing::internal::CaptureStderr();
        call();
        return ::testing::internal::GetCapturedStderr();
    }
    qxtest::JournalHandler handler_{journal_, "h"};
};

// A window's names are given back when it closes, closed and kept or
// destroyed: a window opened later makes the same name and its page opens
// it. A late registration of the closed window's page is refused.
TEST_F(WindowChannels, AClosedWindowGivesItsChannelNamesBack)
{
    using S = BinaryStreamImpl;
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed and kept");
        const std::string name = destroy ? "frames-destroyed" : "frames-closed";
        // The host keeps the stream, as the guide's example does.
        auto stream = webwindow_util::createBinaryStream(name);
        int registered = 0, stopped = 0;
        stream->setChannelRegisteredCallback([&] { ++registered; });
        stream->setChannelStoppedCallback([&] { ++stopped; });
        std::string keyA, keyB;
        auto a = open("a", keyA);
        a->createBinaryChannel(name);
        ASSERT_TRUE(S::registerChannel(name, "ra", keyA, "ra"));
        if (destroy)
            a.reset();
        else
            a->close();
        EXPECT_EQ(stopped, 1) << "the closed window's page kept the name";
        EXPECT_FALSE(S::registerChannel(name, "ra", keyA, "ra"));

        auto b = open("b", keyB);
        EXPECT_EQ(stderrOf([&] { b->createBinaryChannel(name); }), "");
        EXPECT_TRUE(S::registerChannel(name, "rb", keyB, "rb"));
        EXPECT_EQ(registered, 2);
        b.reset();
        a.reset();
    }
}

// While window A has a name, or one of its pages holds it, window B's
// createBinaryChannel of it is refused and says so on standard error, and
// B's sendBinaryData of it sends nothing and says so. Names of B's own work.
TEST_F(WindowChannels, ANameOfAnotherOpenWindowIsRefusedAndSaidSo)
{
    using S = BinaryStreamImpl;
    // A's "data" has no page: its send fails, within this.
    webwindow_util::BinaryStream::setSendTimeout(2s);
    std::string keyA, keyB;
    auto a = open("a", keyA);
    auto b = open("b", keyB);
    auto bound = webwindow_util::createBinaryStream("data");
    a->createBinaryChannel("data");
    auto held = webwindow_util::createBinaryStream("held");
    ASSERT_TRUE(S::registerChannel("held", "ra", keyA, "ra"));

    EXPECT_THAT(stderrOf([&] { b->createBinaryChannel("data"); }),
                ::testing::HasSubstr("qxwebwindow: createBinaryChannel \"data\": refused: another window made a "
                                     "channel of this name and is still open"));
    EXPECT_THAT(stderrOf([&] { b->createBinaryChannel("held"); }),
                ::testing::HasSubstr("createBinaryChannel \"held\": refused: a page of another window holds the name"));
    EXPECT_FALSE(S::registerChannel("data", "rb", keyB, "rb"));
    for (const char* name : {"data", "held"})
        EXPECT_THAT(stderrOf([&] {
                        b->sendBinaryData(name, {1, 2, 3});
                    }),
                    ::testing::HasSubstr("sendBinaryData \"" + std::string(name) +
                                         "\": no channel of that name was created for this window; 3 bytes not sent"));

    // A's page holds "held": A may make it. B's own name opens for B's page.
    EXPECT_EQ(stderrOf([&] { a->createBinaryChannel("held"); }), "");
    auto own = webwindow_util::createBinaryStream("b-own");
    EXPECT_EQ(stderrOf([&] { b->createBinaryChannel("b-own"); }), "");
    EXPECT_TRUE(S::registerChannel("b-own", "rb", keyB, "rb"));
    // No page receives yet on A's "data": said, not silent.
    EXPECT_THAT(stderrOf([&] { a->sendBinaryData("data", {1}); }),
                ::testing::HasSubstr("sendBinaryData \"data\": the page did not take the 1 bytes"));
    // After A closed, its old channel is no longer its own.
    a->close();
    EXPECT_THAT(stderrOf([&] { a->sendBinaryData("data", {1}); }),
                ::testing::HasSubstr("the window was closed and the name is no longer its own; 1 bytes not sent"));
    webwindow_util::BinaryStream::setSendTimeout(10s);
}

// Windows are told the transport's address only while our server listens on
// it; the manager itself keeps reporting the address.
class WindowAddress : public qxtest::HostApiTest {
protected:
    void TearDown() override
    {
        manager().terminateTransport();
        ::rmdir(taken_.c_str());
        qxtest::HostApiTest::TearDown();
    }
    std::string addressGivenToAWindow()
    {
        qxtest::JournalHandler handler(journal_, "h");
        webwindow window(handler, "https://a.test/", {1, 2, 3, 4}, webwindow_defs::TopLeft, "Standard",
                         std::vector<std::string>{}, false, webwindow_defs::ExtProcess, "", 0);
        return factory_->lastShort.exchangeURI;
    }
    const std::string taken_ = "/tmp/CEF_" + std::to_string(::getpid());
};

// A transport whose server cannot be made.
struct ServerlessProvider : webwindow_hostapi::ITransportProvider {
    struct Session : webwindow_hostapi::ITransportSession {
        void initStack(unsigned, const std::string&, const std::string&) override {}
        std::shared_ptr<webwindow_hostapi::ITransportServer> createTransportServer(
            const std::vector<std::u16string>&) override
        {
            throw std::runtime_error("no server here");
        }
        void release() override {}
    };
    std::shared_ptr<webwindow_hostapi::ITransportSession> createSession() override
    {
        return std::make_shared<Session>();
    }
};

TEST_F(WindowAddress, NoWindowGetsTheAddressOfATransportThatDidNotStart)
{
    manager().terminateTransport();
    const auto provider = webwindow_hostapi::transportProvider();
    webwindow_hostapi::setTransportProvider(std::make_shared<ServerlessProvider>());
    EXPECT_THROW(manager().initializeTransport(), std::exception);
    webwindow_hostapi::setTransportProvider(provider);
    EXPECT_FALSE(manager().transport().started());
    EXPECT_FALSE(manager().getURI().empty());
    EXPECT_EQ(addressGivenToAWindow(), "");

    manager().initializeTransport();
    // Each window gets the address with a key of its own.
    const auto first = cefexchange::splitWindowExchangeAddress(addressGivenToAWindow());
    const auto second = cefexchange::splitWindowExchangeAddress(addressGivenToAWindow());
    EXPECT_EQ(first.first, foundation::i18n::to_string(manager().getURI()));
    EXPECT_EQ(second.first, first.first);
    EXPECT_EQ(first.second.size(), 32u);
    EXPECT_NE(first.second, second.second);
    manager().terminateTransport();
    EXPECT_FALSE(manager().getURI().empty());
    EXPECT_EQ(addressGivenToAWindow(), "");
}

// Another user made the transport's folder first: the host serves in a
// private folder of its own instead, and its windows get that address.
TEST_F(WindowAddress, AFolderTakenByAnotherUserStillGivesWindowsAPrivateAddress)
{
    manager().terminateTransport();
    ::rmdir(taken_.c_str());
    ASSERT_EQ(::mkdir(taken_.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(taken_.c_str(), 0777), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(taken_.c_str(), 65534, 65534), 0);
    }
    ASSERT_NO_THROW(manager().initializeTransport());
    EXPECT_TRUE(manager().transport().started());
    const std::string served = manager().transport().endpointPath();
    EXPECT_EQ(served.rfind(taken_ + "-", 0), 0u) << served;
    const auto address = cefexchange::splitWindowExchangeAddress(addressGivenToAWindow());
    EXPECT_EQ(address.first, foundation::i18n::to_string(manager().getURI()));
    EXPECT_NE(address.first.find(foundation::i18n::to_string(
                  webwindow_hostapi::makeDataExchangeURI(foundation::i18n::to_ustring(served)))),
              std::string::npos)
        << address.first;
    manager().terminateTransport();
}

}  // namespace
