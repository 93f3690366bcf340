// The message service between two real processes: this test process and a
// servicebus_peer child, over a Unix-domain socket and over loopback TCP.

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include "foundation/i18n/unicode.h"
#include "qxtest/child_process.h"
#include "qxtest/sanitizer.h"
#include "qxtest/temp_dir.h"
#include "qxtest/test_protocol.h"
#include "qxtest/wait.h"
#include "session_internal.h"
#include "wire.h"

namespace {

namespace ex = foundation::msg_svc::exchange;
namespace layers = foundation::msg_svc::transport::layers;
namespace wire = foundation::msg_svc::wire;
using foundation::veltrane::carrier::media::EndPoint;
using foundation::veltrane::threadpool::IOServiceThreadpool;
using qxtest::ChildProcess;

// The program's scratch folder, made on first use.
std::unique_ptr<qxtest::TempDir>& scratch()
{
    static std::unique_ptr<qxtest::TempDir> folder = std::make_unique<qxtest::TempDir>("qxms-test-");
    return folder;
}

std::string tempFolder()
{
    return scratch()->path();
}

// Removes the scratch folder when the tests end.
class ScratchFolder : public ::testing::Environment {
public:
    void TearDown() override { scratch().reset(); }
};
const auto* const g_scratch = ::testing::AddGlobalTestEnvironment(new ScratchFolder);

std::string socketUri(const std::string& name)
{
    return "domain_socket:" + tempFolder() + "/" + name;
}

// The head of a hand-made message of `kind` whose one data frame is `body`.
std::vector<std::uint8_t> handMadeHead(wire::Kind kind, const std::vector<std::uint8_t>& body)
{
    namespace carrier = foundation::veltrane::carrier;
    std::vector<std::unique_ptr<carrier::Frame>> frames;
    auto payload = carrier::Payload::allocate(body.size());
    std::memcpy(payload.data(), body.data(), body.size());
    frames.push_back(std::make_unique<carrier::DataFrame>(carrier::FrameType::Data, 0, std::move(payload), false, 0));
    return wire::encodeHead(kind, 0, 0, frames, 1 << 20);
}

std::string textOf(const ex::ReplyPtr& reply)
{
    auto* text = dynamic_cast<const msgtest::TextReply*>(reply.get());
    return text ? text->text : "<not a text reply>";
}

// The answer to a text message as text: the reply's, or "error: " and what
// the request failed with. The error is read on the thread that completes the
// request, which also frees it (the exception's count lives in libstdc++,
// which ThreadSanitizer does not see).
std::future<std::string> submitForText(const std::string& text, const ex::Address& to)
{
    auto promise = std::make_shared<std::promise<std::string>>();
    auto answer = promise->get_future();
    ex::ExchangeApi::instance()->submitWithCompletion(boost::make_shared<const msgtest::TextMessage>(text), to, 0,
                                                      [promise](const ex::ReplyPtr& reply, std::exception_ptr error) {
                                                          if (!error) {
                                                              promise->set_value(textOf(reply));
                                                              return;
                                                          }
                                                          try {
                                                              std::rethrow_exception(error);
                                                          } catch (const std::exception& e) {
                                                              promise->set_value(std::string("error: ") + e.what());
                                                          } catch (...) {
                                                              promise->set_value("error: (not an exception)");
                                                          }
                                                      });
    return answer;
}

// Records a session's end and error callbacks.
struct SessionEvents {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
    std::vector<std::string> errors;

    layers::session::ClosedCallback onClosed()
    {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            cv.notify_all();
        };
    }
    layers::session::ErrorCallback onError()
    {
        return [this](const layers::session::SessionError& e) {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(e.message);
            cv.notify_all();
        };
    }
    bool waitClosed()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [this] { return closed; });
    }
};

class TwoProcessTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        msgtest::initTestProtocol();
        layers::SessionProtocol::init("session_test", "1");
        msgtest::setTextHandler([](const std::string& text, const ex::Routing&) { return "pong:" + text; });
        pool_ = IOServiceThreadpool::createThreadpool(4);
        const std::string uri = std::string(GetParam()) == "tcp" ? "tcp://127.0.0.1:0" : socketUri(uniqueName());
        peer_ = std::make_unique<ChildProcess>(std::vector<std::string>{SERVICEBUS_PEER, "serve", uri});
        const auto ready = qxtest::splitWords(peer_->readLine());
        ASSERT_EQ(ready.size(), 3u) << "peer did not start";
        ASSERT_EQ(ready[0], "READY");
        peerExchange_ = ready[1];
        session_ = layers::Session::create(0, pool_, "test");
        key_ = session_->connect(EndPoint::toEndPoint(ready[2], EndPoint()), events_.onClosed(), events_.onError(),
                                 msgtest::testConfigurations());
        ASSERT_TRUE(key_.has_value());
    }
    void TearDown() override
    {
        if (session_)
            session_->terminate(false).wait_for(std::chrono::seconds(10));
        peer_.reset();
        pool_->stop();
    }
    static std::string uniqueName()
    {
        static std::atomic<int> n{0};
        return "s" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    }
    ex::Address peerAddress() const { return ex::Address(peerExchange_, ex::Address::SpecializedQueues::noqueue()); }
    std::future<ex::ReplyPtr> submit(const std::string& text)
    {
        return ex::ExchangeApi::instance()->submitWithReply(boost::make_shared<const msgtest::TextMessage>(text),
                                                            peerAddress());
    }

    std::shared_ptr<IOServiceThreadpool> pool_;
    std::unique_ptr<ChildProcess> peer_;
    std::string peerExchange_;
    std::shared_ptr<layers::Session> session_;
    layers::session::ConnectResult key_;
    SessionEvents events_;
};

TEST_P(TwoProcessTest, RequestGetsTheDeliveryReply)
{
    EXPECT_EQ(session_->partnerName(), peerExchange_);
    EXPECT_EQ(session_->transportID().pid(), peer_->pid());
    EXPECT_EQ(textOf(submit("hello").get()), "echo:hello");
}

TEST_P(TwoProcessTest, RepliesMatchRequestsUnderConcurrency)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 150;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<std::string, std::future<ex::ReplyPtr>>> inFlight;
            for (int i = 0; i < kPerThread; ++i) {
                const std::string text = std::to_string(t) + "/" + std::to_string(i);
                inFlight.emplace_back(text, submit(text));
            }
            for (auto& f : inFlight) {
                if (f.second.wait_for(std::chrono::seconds(30)) != std::future_status::ready ||
                    textOf(f.second.get()) != "echo:" + f.first)
                    ++mismatches;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_P(TwoProcessTest, DeliveryCanCallBackIntoTheSender)
{
    // The peer's delivery submits to us and waits while we answer.
    EXPECT_EQ(textOf(submit("callback:x").get()), "called:pong:back:x");
}

TEST_P(TwoProcessTest, PartnerThatDiesFailsEveryWaitingRequest)
{
    // One request in its delivery, one queued behind it: the peer dies
    // between messages, so the session ends without an error.
    auto slow = submit("sleep:5000");
    auto queued = submit("queued");
    EXPECT_EQ(peer_->ask("wait-delivering"), "DELIVERING");
    peer_->kill();
    for (auto* f : {&slow, &queued}) {
        ASSERT_EQ(f->wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_THROW(f->get(), std::runtime_error);
    }
    EXPECT_TRUE(events_.waitClosed());
    EXPECT_TRUE(events_.errors.empty()) << events_.errors.front();
    // With the session gone there is no route any more.
    EXPECT_THROW(submit("after").get(), std::runtime_error);
}

TEST_P(TwoProcessTest, TerminateFailsWaitingRequestsAndCountsThem)
{
    auto slow = submit("sleep:3000");
    auto done = session_->terminate(false);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), 1u);
    EXPECT_THROW(slow.get(), std::runtime_error);
    EXPECT_TRUE(events_.waitClosed());
}

TEST_P(TwoProcessTest, GracefulTerminateEndsBothSidesWithoutError)
{
    EXPECT_EQ(textOf(submit("before").get()), "echo:before");
    auto done = session_->terminate(true);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0u);
    EXPECT_TRUE(events_.waitClosed());
    EXPECT_TRUE(events_.errors.empty());
    // The peer saw its session end cleanly.
    const std::string seen = peer_->ask("wait-closed");
    EXPECT_NE(seen.find("closed"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("error"), std::string::npos) << seen;
}

TEST_P(TwoProcessTest, ReplyTimeoutBoundsTheWait)
{
    ex::ExchangeApi::setReplyTimeout(std::chrono::milliseconds(200));
    auto slow = submitForText("sleep:2000", peerAddress());
    ASSERT_EQ(slow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ex::ExchangeApi::setReplyTimeout(std::chrono::seconds(120));
    EXPECT_EQ(slow.get(), "error: Timed out waiting for the reply");
    // The late reply is dropped and the session goes on.
    EXPECT_EQ(textOf(submit("still").get()), "echo:still");
}

// Reply timeouts are checked at deadlines only: a short deadline set while a
// long one waits still fires, and nothing runs while no request waits.
TEST_P(TwoProcessTest, ReplyTimeoutsAreCheckedAtDeadlinesOnly)
{
    struct RestoreTimeout {
        ~RestoreTimeout() { ex::ExchangeApi::setReplyTimeout(std::chrono::seconds(120)); }
    } restore;
    auto& api = ex::ExchangeApi::instance()->impl();
    auto patient = submit("sleep:1000");
    ex::ExchangeApi::setReplyTimeout(std::chrono::milliseconds(100));
    // Delivered after the first one, so not answered within its 100 ms.
    auto hasty = submitForText("sleep:1", peerAddress());
    ASSERT_EQ(hasty.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(hasty.get(), "error: Timed out waiting for the reply");
    EXPECT_EQ(textOf(patient.get()), "slept");

    // Idle, however short the timeout: the check does not run.
    const std::uint64_t sweeps = api.sweeps.load();
    EXPECT_FALSE(qxtest::waitUntil([&] { return api.sweeps.load() != sweeps; }, std::chrono::milliseconds(300)));
}

TEST_P(TwoProcessTest, StoppingThePoolEndsItsSessionsAndAnswersEveryRequest)
{
    auto slow = submit("sleep:3000");
    pool_->stop();
    ASSERT_EQ(slow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(slow.get(), std::runtime_error);
    EXPECT_TRUE(events_.waitClosed());
    EXPECT_FALSE(session_->connected());
    EXPECT_THROW(submit("after").get(), std::runtime_error);
}

TEST_P(TwoProcessTest, FaultySerializerFailsOnlyItsOwnRequest)
{
    auto broken = ex::ExchangeApi::instance()->submitWithReply(
        boost::make_shared<const msgtest::BrokenMessage>(),
        ex::Address(peerExchange_, ex::Address::SpecializedQueues::noqueue()));
    EXPECT_THROW(broken.get(), std::logic_error);
    EXPECT_EQ(textOf(submit("next").get()), "echo:next");
}

INSTANTIATE_TEST_SUITE_P(Transports, TwoProcessTest, ::testing::Values("domain_socket", "tcp"));

TEST(BlockPoolTest, BuffersAreReusedWithinBounds)
{
    namespace carrier = foundation::veltrane::carrier;
    using layers::session::BlockPool;
    auto pool = std::make_shared<BlockPool>();
    const std::size_t mib = 1 << 20;
    carrier::Payload first = pool->take(mib);
    unsigned char* const reused = first.data();
    EXPECT_TRUE(BlockPool::owns(first));
    EXPECT_FALSE(BlockPool::owns(carrier::Payload::allocate(mib)));
    first.reset();
    EXPECT_EQ(pool->keptBytes(), mib);
    // A kept buffer serves a block of up to twice its length, no smaller one.
    EXPECT_NE(pool->take(mib / 4).data(), reused);
    carrier::Payload again = pool->take(mib - 10);
    EXPECT_EQ(again.data(), reused);
    EXPECT_EQ(again.length(), mib - 10);
    EXPECT_EQ(pool->keptBytes(), mib / 4);
    again.reset();
    // Idle buffers past the bound go back to the system.
    std::vector<carrier::Payload> many;
    for (std::size_t i = 0; i < BlockPool::kKeepBytes / mib + 4; ++i)
        many.push_back(pool->take(mib));
    many.clear();
    EXPECT_LE(pool->keptBytes(), BlockPool::kKeepBytes);
    // A block handed over by detach is its new owner's, freed with delete[].
    carrier::Payload given = pool->take(mib);
    delete[] static_cast<unsigned char*>(given.detach());
}

TEST(ExchangeTest, UnknownExchangeFailsAtOnce)
{
    auto f = ex::ExchangeApi::instance()->submitWithReply(boost::make_shared<const msgtest::TextMessage>("x"),
                                                          ex::Address("nobody", "q"));
    ASSERT_EQ(f.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_THROW(f.get(), std::runtime_error);
}

TEST(ExchangeTest, LocalExchangeDeliversOnTheCallingThread)
{
    msgtest::setTextHandler([](const std::string& text, const ex::Routing&) { return "local:" + text; });
    auto api = ex::ExchangeApi::instance();
    auto f = api->submitWithReply(boost::make_shared<const msgtest::TextMessage>("x"),
                                  ex::Address(api->localExchangeName(), "q"));
    EXPECT_EQ(textOf(f.get()), "local:x");
}

TEST(EndPointTest, TextForms)
{
    const EndPoint none;
    EXPECT_EQ(EndPoint::toEndPoint(u"domain_socket:/tmp/a", none), EndPoint::domainSocket("/tmp/a"));
    EXPECT_EQ(EndPoint::toEndPoint(u"local://path=%2Ftmp%2FCEF_12/protocol/exchange", none),
              EndPoint::domainSocket("/tmp/CEF_12/exchange.sock"));
    EXPECT_EQ(EndPoint::toEndPoint(u"tcp://127.0.0.1:4000", none), EndPoint::tcp("127.0.0.1", 4000));
    for (const char16_t* bad : {u"", u"domain_socket:", u"tcp://127.0.0.1", u"tcp://h:70000", u"local://path=%2",
                                u"local://path=%2Ftmp/protocol/a/b", u"http://x"})
        EXPECT_FALSE(EndPoint::toEndPoint(std::u16string(bad), none).valid()) << std::string(bad, bad + 0);
}

// ---- a server in this process, clients that misbehave --------------------------

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        msgtest::initTestProtocol();
        msgtest::setTextHandler([](const std::string& text, const ex::Routing&) { return "echo:" + text; });
        configure();
        pool_ = IOServiceThreadpool::createThreadpool(poolThreads());
        path_ = tempFolder() + "/srv" + std::to_string(counter++);
        server_ =
            layers::SessionServer::create({foundation::i18n::to_ustring("domain_socket:" + path_)}, pool_, nullptr);
        server_->acceptAll(
            [this](const std::shared_ptr<layers::Session>&, bool failed) {
                if (failed)
                    return layers::SessionServer::SessionCallbacks{};
                return layers::SessionServer::SessionCallbacks{
                    [this] { record("closed"); },
                    [this](const layers::session::SessionError& e) { record("error:" + e.message); }};
            },
            [this](const std::shared_ptr<layers::Session>&, bool failed) { record(failed ? "failed" : "up"); },
            nullptr);
    }
    void TearDown() override
    {
        server_->terminate();
        pool_->stop();
        layers::SessionServer::setMemoryBudget(1024ull * 1024 * 1024);
        layers::Session::setFrameTimeout(std::chrono::seconds(30));
        layers::Session::setStallTimeout(std::chrono::seconds(30));
        layers::Session::setQueueLimit(64ull * 1024 * 1024);
        layers::Session::setConnectTimeout(std::chrono::seconds(10));
    }
    virtual int poolThreads() const { return 3; }
    virtual void configure() {}
    void record(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(e);
        cv_.notify_all();
    }
    // Waits until an entry starting with `prefix` is logged; returns it.
    std::string waitFor(const std::string& prefix)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::string found;
        cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& e : log_)
                if (e.rfind(prefix, 0) == 0) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }
    int rawConnect()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        return fd;
    }
    static int counter;
    std::shared_ptr<IOServiceThreadpool> pool_;
    std::shared_ptr<layers::SessionServer> server_;
    std::string path_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
};
int ServerTest::counter = 0;

// A little-endian prefix: length, version, kind, id, frame count, tag bytes, top index.
std::string prefix(std::uint64_t length, std::uint8_t version, std::uint8_t kind, std::uint32_t frames = 0,
                   std::uint32_t tagBytes = 0)
{
    std::string p(32, '\0');
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<char>(length >> (8 * i));
    p[8] = static_cast<char>(version);
    p[9] = static_cast<char>(kind);
    for (int i = 0; i < 4; ++i)
        p[16 + i] = static_cast<char>(frames >> (8 * i));
    for (int i = 0; i < 4; ++i)
        p[20 + i] = static_cast<char>(tagBytes >> (8 * i));
    return p;
}

TEST_F(ServerTest, BadMessagesEndOnlyTheirOwnSession)
{
    // A well-behaved client in another process, connected first.
    ChildProcess good({SERVICEBUS_PEER, "client", "domain_socket:" + path_});
    ASSERT_EQ(qxtest::splitWords(good.readLine()).at(0), "READY");
    ASSERT_EQ(waitFor("up"), "up");

    struct Case {
        const char* name;
        std::string bytes;
        const char* expected;
    };
    const Case cases[] = {
        {"wrong version", prefix(24, 9, 1), "malformed message: unsupported wire version 9"},
        {"over-long", prefix(1ull << 40, 1, 1), "exceeds the limit"},
        {"table longer than message", prefix(24, 1, 1, 5), "frame table longer than the message"},
        {"unknown kind", prefix(24, 1, 77), "unknown message kind 77"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.clear();
        }
        const int fd = rawConnect();
        ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        const std::string failure = waitFor("failed");
        EXPECT_EQ(failure, "failed") << c.name;
        // The server answered by closing this connection.
        char byte;
        EXPECT_LE(::read(fd, &byte, 1), 0) << c.name;
        ::close(fd);
        // The other session is untouched.
        EXPECT_EQ(good.ask("send " + std::string(c.name).substr(0, 4)),
                  "REPLY echo:" + std::string(c.name).substr(0, 4));
    }
    EXPECT_EQ(good.ask("quit"), "");
}

// Reads one whole message from a raw socket: its header, or a default one
// (kind Bye) when the stream ends or the message is malformed.
wire::Header readRawMessage(int fd)
{
    wire::Header h;
    std::uint8_t p[wire::kPrefixSize];
    if (::recv(fd, p, sizeof(p), MSG_WAITALL) != static_cast<ssize_t>(sizeof(p)) ||
        !wire::decodePrefix(p, 1 << 30, h).empty())
        return wire::Header{};
    std::vector<std::uint8_t> rest(h.length - wire::kFixedSize);
    if (!rest.empty() && ::recv(fd, rest.data(), rest.size(), MSG_WAITALL) != static_cast<ssize_t>(rest.size()))
        return wire::Header{};
    return h;
}

// Sends a client's hello by hand on a raw socket; `exchange` receives the
// name it gave.
void sendRawHello(int fd, std::string* exchange = nullptr)
{
    wire::BodyWriter w;
    static int rawCount = 0;
    const std::string name = "raw-exchange-" + std::to_string(++rawCount);
    if (exchange)
        *exchange = name;
    for (const std::string& s : {std::string("raw"), std::string("1"), name})
        w.str(s);
    w.u64(1);
    w.u64(2);
    w.str("raw");
    w.u64(3);
    w.u64(4);
    w.u32(1);
    w.str(msgtest::protocolName);
    w.u32(1);
    w.u32(0);
    const auto head = handMadeHead(wire::Kind::Hello, w.bytes());
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::write(fd, w.bytes().data(), w.bytes().size()), static_cast<ssize_t>(w.bytes().size()));
}

// Runs the client half of the handshake by hand on a raw socket.
void rawHandshake(int fd, std::string* exchange = nullptr)
{
    sendRawHello(fd, exchange);
    ASSERT_EQ(readRawMessage(fd).kind, wire::Kind::HelloAck);
}

// A client that leaves while its server is still taking its hello: the
// server hears of the session's start before its end, so that whoever keeps
// the sessions it announced lets this one go too.
TEST_F(ServerTest, SessionWhosePeerLeftDuringItsHandshakeEndsAfterItsStart)
{
    server_->terminate();
    path_ += "-left";
    server_ = layers::SessionServer::create({foundation::i18n::to_ustring("domain_socket:" + path_)}, pool_, nullptr);
    std::promise<void> left;
    std::shared_future<void> clientLeft = left.get_future().share();
    server_->acceptAll(
        [this, clientLeft](const std::shared_ptr<layers::Session>&, bool failed) {
            if (failed)
                return layers::SessionServer::SessionCallbacks{};
            record("taking");
            clientLeft.wait_for(std::chrono::seconds(20));
            return layers::SessionServer::SessionCallbacks{[this] { record("closed"); }, {}};
        },
        [this](const std::shared_ptr<layers::Session>&, bool failed) { record(failed ? "failed" : "up"); }, nullptr);
    const int fd = rawConnect();
    sendRawHello(fd);
    ASSERT_EQ(waitFor("taking"), "taking");
    ::close(fd);
    left.set_value();
    ASSERT_EQ(waitFor("closed"), "closed");
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(log_, (std::vector<std::string>{"taking", "up", "closed"}));
}

TEST_F(ServerTest, ClientDyingMidMessageEndsItsSessionWithAnError)
{
    ChildProcess good({SERVICEBUS_PEER, "client", "domain_socket:" + path_});
    ASSERT_EQ(qxtest::splitWords(good.readLine()).at(0), "READY");
    ASSERT_EQ(waitFor("up"), "up");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.clear();
    }
    const int fd = rawConnect();
    rawHandshake(fd);
    ASSERT_EQ(waitFor("up"), "up");
    // A request announcing one frame of 100 bytes of which only the prefix arrives.
    const std::string cut = prefix(24 + 24 + 100, 1, 3, 1);
    ASSERT_EQ(::write(fd, cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
    ::close(fd);
    const std::string error = waitFor("error:");
    EXPECT_EQ(error.rfind("error:connection lost mid-message", 0), 0u) << error;
    EXPECT_EQ(waitFor("closed"), "closed");
    EXPECT_EQ(good.ask("send alive"), "REPLY echo:alive");
}

}  // namespace

namespace {

TEST(SessionSetupTest, ConnectFailuresReturnNothingAndSayWhy)
{
    auto pool = IOServiceThreadpool::createThreadpool(2);
    struct Case {
        const char* name;
        EndPoint endPoint;
        const char* why;
    };
    const Case cases[] = {
        {"nobody listens", EndPoint::domainSocket(tempFolder() + "/nobody"), "cannot connect"},
        {"not loopback", EndPoint::tcp("192.0.2.1", 9), "only loopback"},
        {"unspecified", EndPoint(), "unsupported endpoint"},
    };
    for (const auto& c : cases) {
        auto session = layers::Session::create(0, pool, "");
        std::vector<std::string> errors;
        bool closed = false;
        const auto key = session->connect(
            c.endPoint, [&closed] { closed = true; },
            [&errors](const layers::session::SessionError& e) { errors.push_back(e.message); },
            msgtest::testConfigurations());
        EXPECT_FALSE(key.has_value()) << c.name;
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
        EXPECT_FALSE(closed) << c.name;
        EXPECT_EQ(session->terminate(false).wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    pool->stop();
}

TEST(SessionSetupTest, ServerAddressesAndTheirSocketFiles)
{
    auto pool = IOServiceThreadpool::createThreadpool(2);
    const std::string folder = tempFolder() + "/CEF_" + std::to_string(::getpid());
    const std::u16string local = u"local://path=" + foundation::i18n::to_ustring(folder) + u"/protocol/exchange";
    std::u16string encoded;
    for (char16_t c : local.substr(13, folder.size()))
        encoded += c == u'/' ? std::u16string(u"%2F") : std::u16string(1, c);
    const std::u16string uri = u"local://path=" + encoded + u"/protocol/exchange";
    const std::string socketPath = folder + "/exchange.sock";

    auto first = layers::SessionServer::create({uri}, pool, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // A live server keeps its address.
    EXPECT_THROW(layers::SessionServer::create({uri}, pool, nullptr), std::runtime_error);
    first->terminate();
    EXPECT_NE(::lstat(socketPath.c_str(), &st), 0);
    // A socket file left by an ended server is taken over.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    auto second = layers::SessionServer::create({uri}, pool, nullptr);
    second->terminate();
    // Something that is not a socket is never removed.
    {
        std::ofstream(socketPath) << "data";
    }
    EXPECT_THROW(layers::SessionServer::create({uri}, pool, nullptr), std::runtime_error);
    ::unlink(socketPath.c_str());
    EXPECT_THROW(layers::SessionServer::create({u"tcp://192.0.2.1:0"}, pool, nullptr), std::runtime_error);
    EXPECT_THROW(layers::SessionServer::create({u"nonsense"}, pool, nullptr), std::runtime_error);
    pool->stop();
}

}  // namespace

namespace {

// Serves the handshake by hand and then never reads again.
class SilentServer {
public:
    // With `answer`, the first request is answered with its bytes.
    explicit SilentServer(const std::string& path,
                          std::function<std::vector<std::uint8_t>(std::uint32_t id)> answer = nullptr)
        : answer_(std::move(answer))
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ::unlink(path.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        thread_ = std::thread([this] { serve(); });
    }
    // Serves on a socket that already listens; it is closed with the server.
    explicit SilentServer(int listening) : listener_(listening)
    {
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentServer()
    {
        thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        ::close(listener_);
    }

private:
    void serve()
    {
        fd_ = ::accept(listener_, nullptr, nullptr);
        std::uint8_t prefix[wire::kPrefixSize];
        if (::recv(fd_, prefix, sizeof(prefix), MSG_WAITALL) != static_cast<ssize_t>(sizeof(prefix)))
            return;
        wire::Header h;
        if (!wire::decodePrefix(prefix, 1 << 20, h).empty())
            return;
        std::vector<std::uint8_t> rest(h.length - wire::kFixedSize);
        ::recv(fd_, rest.data(), rest.size(), MSG_WAITALL);
        wire::BodyWriter w;
        for (const char* s : {"silent", "1", "silent-exchange"})
            w.str(s);
        w.u64(5);
        w.u64(6);
        w.u32(2);
        w.str(layers::SessionProtocol::protocolName);
        w.u32(1);
        w.u32(0);
        w.str(msgtest::protocolName);
        w.u32(1);
        w.u32(0);
        const auto head = handMadeHead(wire::Kind::HelloAck, w.bytes());
        ::send(fd_, head.data(), head.size(), MSG_NOSIGNAL);
        ::send(fd_, w.bytes().data(), w.bytes().size(), MSG_NOSIGNAL);
        if (!answer_)
            return;
        // One request, answered with what the test made for its id.
        if (::recv(fd_, prefix, sizeof(prefix), MSG_WAITALL) != static_cast<ssize_t>(sizeof(prefix)) ||
            !wire::decodePrefix(prefix, 1 << 20, h).empty())
            return;
        rest.assign(h.length - wire::kFixedSize, 0);
        ::recv(fd_, rest.data(), rest.size(), MSG_WAITALL);
        const auto bytes = answer_(h.messageId);
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

public:
    std::function<std::vector<std::uint8_t>(std::uint32_t id)> answer_;

private:
    int listener_ = -1;
    int fd_ = -1;
    std::thread thread_;
};

TEST(SessionSetupTest, PartnerThatStopsReadingFillsOnlyABoundedQueue)
{
    msgtest::initTestProtocol();
    const auto previous = layers::Session::maxMessageSize();
    layers::Session::setMaxMessageSize(256 * 1024);
    auto pool = IOServiceThreadpool::createThreadpool(2);
    const std::string path = tempFolder() + "/silent";
    SilentServer server(path);
    auto session = layers::Session::create(0, pool, "");
    ASSERT_TRUE(session->connect(EndPoint::domainSocket(path), nullptr, nullptr, msgtest::testConfigurations()));
    ASSERT_EQ(session->partnerName(), "silent-exchange");
    std::vector<std::future<ex::ReplyPtr>> waiting;
    std::string refusal;
    for (int i = 0; i < 5000 && refusal.empty(); ++i) {
        auto f = ex::ExchangeApi::instance()->submitWithReply(
            boost::make_shared<const msgtest::BlobMessage>(new unsigned char[64 * 1024](), 64 * 1024),
            ex::Address("silent-exchange", "q"));
        if (f.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            try {
                f.get();
            } catch (const std::runtime_error& e) {
                refusal = e.what();
            }
        } else {
            waiting.push_back(std::move(f));
        }
    }
    EXPECT_NE(refusal.find("send queue is full"), std::string::npos) << refusal;
    EXPECT_TRUE(session->connected());
    // Ending the session answers everything still waiting.
    auto done = session->terminate(false);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), waiting.size());
    for (auto& f : waiting)
        EXPECT_THROW(f.get(), std::runtime_error);
    pool->stop();
    layers::Session::setMaxMessageSize(previous);
}

}  // namespace

// A process of another user that reaches the socket (the file and its folder
// open to everybody) is cut off before the server reads a byte of it.
TEST(SessionSetupTest, PeersOfAnotherUserAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    const std::string folder = tempFolder() + "/open";
    ASSERT_EQ(::mkdir(folder.c_str(), 0711), 0);
    ::chmod(tempFolder().c_str(), 0711);
    const std::string path = folder + "/srv";
    auto pool = IOServiceThreadpool::createThreadpool(2);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> errors;
    bool up = false;
    auto server = layers::SessionServer::create({foundation::i18n::to_ustring("domain_socket:" + path)}, pool,
                                                [&](const layers::session::SessionError& e) {
                                                    std::lock_guard<std::mutex> lock(mutex);
                                                    errors.push_back(e.message);
                                                    cv.notify_all();
                                                });
    server->acceptAll(
        [](const std::shared_ptr<layers::Session>&, bool) { return layers::SessionServer::SessionCallbacks{}; },
        [&](const std::shared_ptr<layers::Session>&, bool failed) {
            std::lock_guard<std::mutex> lock(mutex);
            up = up || !failed;
        },
        nullptr);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            ::_exit(4);
        const char hello[] = "not a message";
        (void)!::send(fd, hello, sizeof(hello), MSG_NOSIGNAL);  // the server may have hung up already
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1)
            ::_exit(5);
        char byte;
        const ssize_t got = ::read(fd, &byte, 1);
        ::_exit(got <= 0 ? 0 : 6);  // the server hung up without a word
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: setuid, 4: connect, 5: no hang-up, 6: the server answered";
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !errors.empty(); }));
        EXPECT_NE(errors[0].find("refused a peer of another user (uid 65534)"), std::string::npos) << errors[0];
        EXPECT_FALSE(up);
    }
    server->terminate();
    pool->stop();
}

// ---- hostile and careless peers ------------------------------------------------

namespace {

// The bytes of a request for a text message, as a client would send it.
std::vector<std::uint8_t> rawRequest(std::uint32_t id, const std::string& text)
{
    namespace carrier = foundation::veltrane::carrier;
    std::vector<std::unique_ptr<carrier::Frame>> frames;
    frames.push_back(
        std::make_unique<carrier::DataFrame>(carrier::FrameType::Data, id, carrier::Payload::allocate(0), false, 0));
    frames.push_back(std::make_unique<carrier::TaggedFrame>(carrier::FrameType::Message, id, "test:Text",
                                                            msgtest::copyText(text), 1));
    auto bytes = wire::encodeHead(wire::Kind::Request, id, 1, frames, 1 << 20);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

void sendAll(int fd, const std::string& bytes)
{
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// A prefix announcing a message of about 190 MiB, its frame table first.
std::string hugeTablePrefix(std::uint8_t kind)
{
    const std::uint32_t frames = 4096;
    return prefix(24 + std::uint64_t(frames) * 24 + (190ull << 20), 1, kind, frames);
}

TEST_F(ServerTest, HugeTableBeforeTheHandshakeIsRefusedAtOnce)
{
    // The handshake bound is far away: only the announced size can end this.
    layers::Session::setConnectTimeout(std::chrono::seconds(120));
    const int fd = rawConnect();
    sendAll(fd, hugeTablePrefix(1));
    EXPECT_EQ(waitFor("failed"), "failed");
    char byte;
    EXPECT_LE(::read(fd, &byte, 1), 0);
    ::close(fd);
    EXPECT_EQ(server_->receivingBytes(), 0u);
}

TEST_F(ServerTest, MessageStartedAndNotFinishedEndsItsSession)
{
    layers::Session::setFrameTimeout(std::chrono::milliseconds(300));
    const int fd = rawConnect();
    rawHandshake(fd);
    ASSERT_EQ(waitFor("up"), "up");
    sendAll(fd, hugeTablePrefix(3) + std::string(1000, '\x01'));
    const std::string error = waitFor("error:");
    EXPECT_EQ(error, "error:message not finished within 300 ms");
    EXPECT_EQ(waitFor("closed"), "closed");
    EXPECT_EQ(server_->receivingBytes(), 0u);
    ::close(fd);
}

// The server's budget for messages being received is spent by a peer that
// announced a huge message: another client's request waits until that peer
// is ended, and is then answered.
class SmallBudgetServerTest : public ServerTest {
protected:
    void configure() override
    {
        layers::SessionServer::setMemoryBudget(1024 * 1024);
        layers::Session::setFrameTimeout(std::chrono::milliseconds(1500));
    }
};

TEST_F(SmallBudgetServerTest, RequestsWaitWhileTheBudgetIsSpent)
{
    ChildProcess good({SERVICEBUS_PEER, "client", "domain_socket:" + path_});
    ASSERT_EQ(qxtest::splitWords(good.readLine()).at(0), "READY");
    ASSERT_EQ(waitFor("up"), "up");
    const int fd = rawConnect();
    rawHandshake(fd);
    sendAll(fd, hugeTablePrefix(3));
    ASSERT_TRUE(qxtest::waitUntil([&] { return server_->receivingBytes() > 1024 * 1024; }));
    EXPECT_EQ(good.ask("send waited"), "REPLY echo:waited");
    // The answer came only after the hostile session had given back its
    // reservation, which only its end does: its frame timeout. (The error is
    // reported after the reservation is given back, so it may come after the
    // answer.)
    EXPECT_LT(server_->receivingBytes(), 1024u * 1024u);
    EXPECT_EQ(waitFor("error:message not"), "error:message not finished within 1500 ms");
    ::close(fd);
}

// A message of `kind` made of one data frame of `bytes` bytes at index 0.
std::string rawMessage(wire::Kind kind, std::uint32_t id, std::size_t bytes)
{
    namespace carrier = foundation::veltrane::carrier;
    std::vector<std::unique_ptr<carrier::Frame>> frames;
    auto payload = carrier::Payload::allocate(bytes);
    std::memset(payload.data(), 'a', bytes);
    frames.push_back(std::make_unique<carrier::DataFrame>(carrier::FrameType::Data, id, std::move(payload), false, 0));
    const auto head = wire::encodeHead(kind, id, 0, frames, 1ull << 40);
    return std::string(head.begin(), head.end()) + std::string(bytes, 'a');
}

// An answer for a request that was never sent is dropped from its header:
// nothing of it is reserved or kept, even while its body is still arriving,
// and the session goes on.
TEST_F(SmallBudgetServerTest, AnswersNoRequestWaitsForAreDroppedUnkept)
{
    layers::Session::setFrameTimeout(std::chrono::seconds(30));
    ChildProcess good({SERVICEBUS_PEER, "client", "domain_socket:" + path_});
    ASSERT_EQ(qxtest::splitWords(good.readLine()).at(0), "READY");
    ASSERT_EQ(waitFor("up"), "up");
    const int fd = rawConnect();
    rawHandshake(fd);
    for (const wire::Kind kind : {wire::Kind::Reply, wire::Kind::Error}) {
        const std::string answer = rawMessage(kind, 77, 8 * 1024 * 1024);
        const std::size_t half = answer.size() / 2;
        sendAll(fd, answer.substr(0, half));
        // Another client's request is not held up by it.
        EXPECT_EQ(good.ask("send beside"), "REPLY echo:beside");
        EXPECT_EQ(server_->receivingBytes(), 0u);
        sendAll(fd, answer.substr(half));
    }
    const auto request = rawRequest(5, "after");
    sendAll(fd, std::string(request.begin(), request.end()));
    const wire::Header h = readRawMessage(fd);
    EXPECT_EQ(h.kind, wire::Kind::Reply);
    EXPECT_EQ(h.messageId, 5u);
    ::close(fd);
    EXPECT_EQ(good.ask("quit"), "");
}

// The answer to our own request waits for room in the budget like any
// message: it arrives only after the peer that spends the budget is gone.
TEST_F(SmallBudgetServerTest, AnswersToOurRequestsWaitForRoomToo)
{
    layers::Session::setFrameTimeout(std::chrono::seconds(30));
    const int answering = rawConnect();
    std::string exchange;
    rawHandshake(answering, &exchange);
    const int spender = rawConnect();
    rawHandshake(spender);
    sendAll(spender, hugeTablePrefix(3));
    ASSERT_TRUE(qxtest::waitUntil([&] { return server_->receivingBytes() > 1024 * 1024; }));
    std::atomic<bool> spenderGone{false};
    std::promise<bool> answeredAfter;
    auto answered = answeredAfter.get_future();
    ex::ExchangeApi::instance()->submitWithCompletion(
        boost::make_shared<const msgtest::TextMessage>("ask"), ex::Address(exchange, "q"), 0,
        [&](const ex::ReplyPtr&, std::exception_ptr) { answeredAfter.set_value(spenderGone.load()); });
    const wire::Header h = readRawMessage(answering);
    ASSERT_EQ(h.kind, wire::Kind::Request);
    // The answer does not fit the socket's buffer: it is sent beside.
    std::thread answer(
        [&, id = h.messageId] { sendAll(answering, rawMessage(wire::Kind::Reply, id, 2 * 1024 * 1024)); });
    // Time for an answer that did not wait to be taken (a bounded step, not
    // a check): then the spender goes and gives its reservation back.
    answered.wait_for(std::chrono::milliseconds(500));
    spenderGone = true;
    ::close(spender);
    answer.join();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(answered.get());
    ::close(answering);
}

// Frames cost memory beyond their bytes: a message of too many is refused
// from its header, and those of the rest are counted against the budget.
TEST_F(SmallBudgetServerTest, FramesAreBoundedAndCountedAgainstTheBudget)
{
    const int counted = rawConnect();
    rawHandshake(counted);
    const std::uint32_t frames = 60000;
    sendAll(counted, prefix(24 + std::uint64_t(frames) * 24, 1, 3, frames));
    ASSERT_TRUE(qxtest::waitUntil([&] { return server_->receivingBytes() > 0; }));
    EXPECT_GE(server_->receivingBytes(), std::uint64_t(frames) * 256);
    ::close(counted);
    EXPECT_EQ(waitFor("error:"), "error:connection lost mid-message: end of stream");

    layers::Session::setMaxFrames(1000);
    const int many = rawConnect();
    rawHandshake(many);
    sendAll(many, prefix(24 + 1001 * 24, 1, 3, 1001));
    EXPECT_EQ(waitFor("error:malformed"), "error:malformed message: 1001 frames, more than the limit of 1000");
    layers::Session::setMaxFrames(65536);
    ::close(many);
}

TEST_F(ServerTest, PeerThatNeverReadsItsRepliesIsEnded)
{
    layers::Session::setQueueLimit(64 * 1024);
    layers::Session::setStallTimeout(std::chrono::milliseconds(500));
    msgtest::setTextHandler([](const std::string&, const ex::Routing&) { return std::string(64 * 1024, 'r'); });
    const int fd = rawConnect();
    rawHandshake(fd);
    ASSERT_EQ(waitFor("up"), "up");
    // Requests until the server stops taking them (or plenty were sent).
    int sent = 0;
    for (std::uint32_t id = 1; id < 2000; ++id) {
        const auto bytes = rawRequest(id, "q");
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(bytes.size()))
            break;
        ++sent;
    }
    EXPECT_GT(sent, 10);
    EXPECT_EQ(waitFor("error:"), "error:the partner has not read its replies for 500 ms");
    EXPECT_EQ(waitFor("closed"), "closed");
    ::close(fd);
}

// Peers that send requests and never read the replies: what their queues hold
// together is bounded by the server's budget, not only each by its own bound.
// Their requests stop being read and delivered, and the stall timeout ends
// them.
TEST_F(SmallBudgetServerTest, QueuesOfPeersThatNeverReadAreHeldToTheBudgetTogether)
{
    layers::Session::setStallTimeout(std::chrono::milliseconds(500));
    std::atomic<int> delivered{0};
    msgtest::setTextHandler([&](const std::string&, const ex::Routing&) {
        ++delivered;
        return std::string(1024 * 1024, 'r');
    });
    const int peers = 4;
    const int requests = 30;  // 30 MiB of replies each, below a session's own bound
    std::vector<int> fds;
    for (int i = 0; i < peers; ++i) {
        fds.push_back(rawConnect());
        rawHandshake(fds.back());
        std::string burst;
        for (int id = 1; id <= requests; ++id) {
            const auto bytes = rawRequest(static_cast<std::uint32_t>(id), "q");
            burst.append(bytes.begin(), bytes.end());
        }
        sendAll(fds.back(), burst);
    }
    auto stalled = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::count(log_.begin(), log_.end(), "error:the partner has not read its replies for 500 ms");
    };
    EXPECT_TRUE(qxtest::waitUntil([&] { return stalled() == peers; }, std::chrono::seconds(20))) << stalled();
    // A few replies each in the sockets' buffers and the budget's worth in
    // the queues; far from all of them.
    EXPECT_LT(delivered.load(), peers * requests / 2);
    msgtest::setTextHandler([](const std::string& text, const ex::Routing&) { return "echo:" + text; });
    for (int fd : fds)
        ::close(fd);
}

// Peers that never read hold the server's queues over its budget: a session
// whose queue stays within its share of the budget (the budget over the
// sessions with queued replies) is never held by them, and one that went past
// its share resumes once room frees. The stall timeout is far away: nothing
// here depends on it.
class QueueBudgetServerTest : public ServerTest {
protected:
    void configure() override
    {
        layers::SessionServer::setMemoryBudget(kBudget);
        layers::Session::setStallTimeout(std::chrono::seconds(120));
    }
    static constexpr std::uint64_t kBudget = 8ull << 20;
};

TEST_F(QueueBudgetServerTest, OthersUnreadRepliesNeverHoldASessionThatReadsItsOwn)
{
    std::atomic<int> stallerReplies{0};
    // "s<n>...": a stalled peer's request, "h<n>...": an honest one's; each is
    // answered with n KiB.
    msgtest::setTextHandler([&](const std::string& text, const ex::Routing&) {
        if (text[0] == 's')
            ++stallerReplies;
        return std::string(std::size_t(std::atoi(text.c_str() + 1)) * 1024, 'r');
    });
    std::vector<int> stallers;
    for (int i = 0; i < 2; ++i) {
        stallers.push_back(rawConnect());
        rawHandshake(stallers.back());
        std::string burst;
        // 24 MiB each: more than the socket's buffer (8 MiB) and the budget.
        for (std::uint32_t id = 1; id <= 48; ++id) {
            const auto bytes = rawRequest(id, "s512");
            burst.append(bytes.begin(), bytes.end());
        }
        sendAll(stallers.back(), burst);
    }
    // Their queues are over the budget together once their deliveries stop
    // (each step a bounded wait).
    for (int seen = -1, step = 0; step < 100 && !(seen > 40 && seen == stallerReplies.load()); ++step) {
        seen = stallerReplies.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    // Each honest client sends requests of 512 KiB through a small socket
    // buffer (the server must go on reading them) and only then reads their
    // replies of 256 KiB: beyond what the socket holds (8 MiB), 2 MiB within
    // its share (a third of the budget), or 6 MiB past it (but within the
    // budget once it is alone).
    struct Case {
        const char* what;
        std::uint32_t requests;
        bool stallersLeave;  // once the honest client can send no more
    };
    for (const Case c : {Case{"replies within its share", 40, false}, Case{"replies past its share", 56, true}}) {
        SCOPED_TRACE(c.what);
        const int honest = rawConnect();
        const int sendBuffer = 64 * 1024;
        ::setsockopt(honest, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        rawHandshake(honest);
        timeval limit{10, 0};
        ::setsockopt(honest, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string burst;
        for (std::uint32_t id = 1; id <= c.requests; ++id) {
            const auto bytes = rawRequest(id, "h256" + std::string(512 * 1024, 'x'));
            burst.append(bytes.begin(), bytes.end());
        }
        std::size_t sent = 0;
        bool blocked = false;
        while (sent < burst.size()) {
            const ssize_t n = ::send(honest, burst.data() + sent, burst.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += std::size_t(n);
                continue;
            }
            ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EINTR)) << std::strerror(errno);
            pollfd writable{honest, POLLOUT, 0};
            // The server stopped reading for a while (a bounded wait, not a check).
            if (::poll(&writable, 1, c.stallersLeave && !blocked ? 1000 : 10000) == 0) {
                if (blocked || !c.stallersLeave)
                    break;
                blocked = true;
                for (int fd : stallers)
                    ::close(fd);
                stallers.clear();
            }
        }
        EXPECT_EQ(sent, burst.size()) << "the server stopped reading the honest client's requests";
        std::uint32_t replies = 0;
        while (replies < c.requests && readRawMessage(honest).kind == wire::Kind::Reply)
            ++replies;
        EXPECT_EQ(replies, c.requests);
        ::close(honest);
        // Under a sanitizer deliveries may lag so far behind reading that
        // every request is read before the replies pass the share.
        if (c.stallersLeave && !QX_SANITIZER_RUNTIME) {
            EXPECT_TRUE(blocked) << "the honest client never went past its share";
        }
    }
    for (int fd : stallers)
        ::close(fd);
    msgtest::setTextHandler([](const std::string& text, const ex::Routing&) { return "echo:" + text; });
}

TEST_F(ServerTest, RequestsOfOneSessionAreDeliveredInOrder)
{
    std::mutex orderMutex;
    std::vector<std::string> order;
    msgtest::setTextHandler([&](const std::string& text, const ex::Routing&) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(text);
        return "echo:" + text;
    });
    ChildProcess good({SERVICEBUS_PEER, "client", "domain_socket:" + path_});
    ASSERT_EQ(qxtest::splitWords(good.readLine()).at(0), "READY");
    EXPECT_EQ(good.ask("burst 10000"), "BURST 10000");
    EXPECT_EQ(good.ask("quit"), "");
    // The handler refers to this test's locals.
    msgtest::setTextHandler([](const std::string& text, const ex::Routing&) { return "echo:" + text; });
    std::lock_guard<std::mutex> lock(orderMutex);
    ASSERT_EQ(order.size(), 10000u);
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] != "b" + std::to_string(i)) {
            ADD_FAILURE() << "first out of order at " << i << ": " << order[i];
            break;
        }
}

TEST_F(ServerTest, ConnectionsPastTheSessionLimitAreClosed)
{
    // The handshake bound is far away: only the limit can refuse the third.
    layers::Session::setConnectTimeout(std::chrono::seconds(120));
    layers::SessionServer::setMaxSessions(2);
    server_->terminate();
    path_ += "-limited";
    server_ = layers::SessionServer::create({foundation::i18n::to_ustring("domain_socket:" + path_)}, pool_, nullptr);
    layers::SessionServer::setMaxSessions(1024);
    server_->acceptAll(
        [this](const std::shared_ptr<layers::Session>&, bool) {
            return layers::SessionServer::SessionCallbacks{[this] { record("closed"); }, {}};
        },
        [this](const std::shared_ptr<layers::Session>&, bool failed) { record(failed ? "failed" : "up"); }, nullptr);
    int fds[3];
    for (int i = 0; i < 2; ++i) {
        fds[i] = rawConnect();
        rawHandshake(fds[i]);
    }
    fds[2] = rawConnect();
    EXPECT_EQ(waitFor("failed"), "failed");
    char byte;
    EXPECT_LE(::read(fds[2], &byte, 1), 0);
    ::close(fds[2]);
    // A session that ends makes room again.
    ::close(fds[0]);
    ASSERT_EQ(waitFor("closed"), "closed");
    fds[0] = rawConnect();
    rawHandshake(fds[0]);
    for (int i = 0; i < 2; ++i)
        ::close(fds[i]);
}

// Connections that never send their hello, opened again as soon as they are
// closed, do not keep out a client that ends its handshake promptly: those
// in their handshake have a bound of their own, and the oldest of them makes
// room for a new one.
TEST_F(ServerTest, ConnectionsThatNeverEndTheirHandshakeDoNotKeepClientsOut)
{
    // The handshake bound is far away: only the bounds can make room.
    layers::Session::setConnectTimeout(std::chrono::seconds(120));
    layers::SessionServer::setMaxSessions(4);
    layers::SessionServer::setMaxHandshakes(64);
    server_->terminate();
    path_ += "-flooded";
    server_ = layers::SessionServer::create({foundation::i18n::to_ustring("domain_socket:" + path_)}, pool_, nullptr);
    layers::SessionServer::setMaxSessions(1024);
    layers::SessionServer::setMaxHandshakes(128);
    server_->acceptAll(
        [](const std::shared_ptr<layers::Session>&, bool) { return layers::SessionServer::SessionCallbacks{}; },
        [this](const std::shared_ptr<layers::Session>&, bool failed) {
            if (!failed)
                record("up");
        },
        nullptr);
    // The flood: 100 silent connections, each opened again as soon as the
    // server has closed it, until the clients are served.
    std::atomic<bool> stop{false};
    std::atomic<int> reopened{0};
    std::thread flood([&] {
        std::vector<pollfd> silent;
        for (int i = 0; i < 100; ++i)
            silent.push_back(pollfd{rawConnect(), POLLIN, 0});
        while (!stop) {
            if (::poll(silent.data(), silent.size(), 50) <= 0)
                continue;
            for (auto& p : silent)
                if (p.revents != 0) {
                    ::close(p.fd);
                    p.fd = rawConnect();
                    p.revents = 0;
                    ++reopened;
                }
        }
        for (auto& p : silent)
            ::close(p.fd);
    });
    ASSERT_TRUE(qxtest::waitUntil([&] { return reopened.load() > 100; }));
    // A client whose hello comes later than a whole round of the flood may
    // still be pushed out: it tries again, as a client would.
    for (int i = 0; i < 3; ++i) {
        bool served = false;
        for (int attempt = 0; attempt < 3 && !served; ++attempt) {
            ChildProcess good({SERVICEBUS_PEER, "client", "domain_socket:" + path_});
            if (qxtest::splitWords(good.readLine()).at(0) != "READY")
                continue;
            EXPECT_EQ(good.ask("send served"), "REPLY echo:served") << i;
            EXPECT_EQ(good.ask("quit"), "");
            served = true;
        }
        EXPECT_TRUE(served) << i;
    }
    stop = true;
    flood.join();
}

// One pool thread: a peer that drips a message a byte at a time must not
// keep it from serving another client.
class OneThreadServerTest : public ServerTest {
protected:
    int poolThreads() const override { return 1; }
};

TEST_F(OneThreadServerTest, DrippingPeerDoesNotHoldUpOtherClients)
{
    ChildProcess good({SERVICEBUS_PEER, "client", "domain_socket:" + path_});
    ASSERT_EQ(qxtest::splitWords(good.readLine()).at(0), "READY");
    ASSERT_EQ(waitFor("up"), "up");
    const int fd = rawConnect();
    rawHandshake(fd);
    // A request of one data frame of 1 MiB, whose bytes then come one by one.
    std::string table(24, '\0');
    table[0] = 2;
    table[1] = 30;
    table[18] = 0x10;  // payload length 1 << 20
    sendAll(fd, prefix(24 + 24 + (1 << 20), 1, 3, 1) + table);
    std::atomic<bool> stop{false};
    std::atomic<bool> flowing{false};
    std::atomic<bool> dripEnded{false};
    std::atomic<bool> answeredWhileDripping{false};
    std::thread dripper([&] {
        // One byte per write, without a pause, never completing the message.
        const char byte = 0;
        for (int i = 0; i < (1 << 20) - 1 && !stop; ++i) {
            if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
                break;
            if (i == 1000)
                flowing = true;
        }
        dripEnded = true;
    });
    // The other client asks once the drip is under way.
    ASSERT_TRUE(qxtest::waitUntil([&] { return flowing || dripEnded; }));
    const std::string reply = good.ask("send between");
    answeredWhileDripping = !dripEnded;
    stop = true;
    dripper.join();
    EXPECT_EQ(reply, "REPLY echo:between");
    EXPECT_TRUE(answeredWhileDripping);
    ::close(fd);
}

// A reply whose top frame names a message that takes a block out of its
// frames (freed only by its delivery) is refused without being read.
// One byte with room for a descriptor beside it.
struct DescriptorMessage {
    DescriptorMessage()
    {
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;

    char byte = 'L';
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
};

// A socket at `path` that a child process of user nobody (65534) bound and
// began to listen on; -1 when that failed.
int listenAsNobody(const std::string& path)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0)
            ::_exit(4);
        DescriptorMessage out;
        cmsghdr* c = CMSG_FIRSTHDR(&out.msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
        ::_exit(::sendmsg(pair[1], &out.msg, MSG_NOSIGNAL) == 1 ? 0 : 5);
    }
    ::close(pair[1]);
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::close(pair[0]);
        return -1;
    }
    DescriptorMessage in;
    int fd = -1;
    if (::recvmsg(pair[0], &in.msg, MSG_CMSG_CLOEXEC) == 1 && CMSG_FIRSTHDR(&in.msg) != nullptr)
        std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&in.msg)), sizeof(int));
    ::close(pair[0]);
    return fd;
}

// Another user bound the address first: the client says so and sends nothing,
// though that server would complete the handshake.
TEST(SessionSetupTest, ServerOfAnotherUserIsRefusedBeforeTheHandshake)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    msgtest::initTestProtocol();
    const std::string folder = tempFolder() + "/taken";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ::chmod(tempFolder().c_str(), 0711);
    const std::string path = folder + "/CEF_1/exchange.sock";
    ASSERT_EQ(::mkdir((folder + "/CEF_1").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((folder + "/CEF_1").c_str(), 0777), 0);
    const int listening = listenAsNobody(path);
    ASSERT_GE(listening, 0) << "no listener of user nobody";
    auto pool = IOServiceThreadpool::createThreadpool(2);
    std::vector<std::string> errors;
    {
        SilentServer other(listening);
        auto session = layers::Session::create(0, pool, "");
        const auto key = session->connect(
            EndPoint::domainSocket(path), nullptr,
            [&errors](const layers::session::SessionError& e) { errors.push_back(e.message); },
            msgtest::testConfigurations());
        EXPECT_FALSE(key) << "a handshake with a server of another user completed";
        EXPECT_FALSE(session->connected());
        if (key)
            session->terminate(false).wait_for(std::chrono::seconds(10));
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("refused the server at domain_socket:" + path +
                             ": it runs as uid 65534, this process "
                             "as uid 0"),
              std::string::npos)
        << errors[0];
    pool->stop();
}

TEST(SessionSetupTest, ReplyShapedLikeAMessageIsRefusedUnread)
{
    namespace carrier = foundation::veltrane::carrier;
    msgtest::initTestProtocol();
    auto pool = IOServiceThreadpool::createThreadpool(2);
    const std::string path = tempFolder() + "/answering";
    SilentServer server(path, [](std::uint32_t id) {
        std::vector<std::unique_ptr<carrier::Frame>> frames;
        frames.push_back(std::make_unique<carrier::DataFrame>(carrier::FrameType::Data, id,
                                                              carrier::Payload::allocate(4096), true, 1));
        frames.push_back(std::make_unique<carrier::TaggedFrame>(carrier::FrameType::Message, id, "test:Blob",
                                                                msgtest::copyText("1"), 2));
        auto bytes = wire::encodeHead(wire::Kind::Reply, id, 2, frames, 1 << 20);
        bytes.insert(bytes.end(), 4096, 0);
        bytes.push_back('1');
        return bytes;
    });
    auto session = layers::Session::create(0, pool, "");
    ASSERT_TRUE(session->connect(EndPoint::domainSocket(path), nullptr, nullptr, msgtest::testConfigurations()));
    const int taken = msgtest::blobsTaken();
    auto f = submitForText("x", ex::Address("silent-exchange", "q"));
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(f.get(), "error: The answer is a message, not a reply: test:Blob");
    EXPECT_EQ(msgtest::blobsTaken(), taken);
    session->terminate(false).wait_for(std::chrono::seconds(10));
    pool->stop();
}

// Out of descriptors, the server pauses accepting instead of spinning, its
// sessions still see their peers leave, and it serves again afterwards.
TEST(SessionSetupTest, RunningOutOfDescriptorsPausesAcceptingAndRecovers)
{
#if QX_SANITIZER_RUNTIME
    // The sanitizer runtime in the child opens files of its own (its checks
    // then fail without a descriptor).
    GTEST_SKIP() << "needs a child without a sanitizer runtime";
#endif
    const std::string path = tempFolder() + "/limited";
    ChildProcess peer({SERVICEBUS_PEER, "serve-limited", "48", "domain_socket:" + path});
    ASSERT_EQ(qxtest::splitWords(peer.readLine()).at(0), "READY");
    msgtest::initTestProtocol();
    int made = 0;
    auto connectTo = [&] {
        wire::BodyWriter w;
        for (const std::string& s : {std::string("raw"), std::string("1"), "raw-exchange-" + std::to_string(++made)})
            w.str(s);
        for (std::uint64_t v : {1, 2})
            w.u64(v);
        w.str("raw");
        for (std::uint64_t v : {3, 4})
            w.u64(v);
        w.u32(0);
        auto hello = handMadeHead(wire::Kind::Hello, w.bytes());
        hello.insert(hello.end(), w.bytes().begin(), w.bytes().end());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
        return fd;
    };
    auto counts = [&] {
        const auto words = qxtest::splitWords(peer.ask("count"));
        std::vector<int> n;
        for (std::size_t i = 1; i < words.size(); ++i)
            n.push_back(std::stoi(words[i]));
        return n;  // connected, closed, server errors, failed accepts
    };
    std::vector<int> clients;
    for (int i = 0; i < 80; ++i)
        clients.push_back(connectTo());
    // A failed accept can be counted before the sessions accepted earlier
    // finish their handshake.
    ASSERT_TRUE(qxtest::waitUntil([&] {
        const auto n = counts();
        return n.at(2) > 0 && n.at(0) > 0;
    }));
    const int connected = counts().at(0);
    EXPECT_GT(connected, 0);
    EXPECT_LT(connected, 80);
    for (int fd : clients)
        ::close(fd);
    // Every session saw its client go.
    const auto after =
        qxtest::splitWords(peer.ask("wait-count " + std::to_string(connected) + " " + std::to_string(connected)));
    ASSERT_EQ(after.size(), 5u);
    EXPECT_GE(std::stoi(after[2]), connected);
    // A few episodes at most, not one report per attempt.
    EXPECT_LT(std::stoi(after[3]), 10);
    // A new client is served.
    const int fresh = connectTo();
    timeval bound{20, 0};
    ::setsockopt(fresh, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    std::uint8_t p[wire::kPrefixSize];
    ASSERT_EQ(::recv(fresh, p, sizeof(p), MSG_WAITALL), static_cast<ssize_t>(sizeof(p)));
    wire::Header h;
    ASSERT_EQ(wire::decodePrefix(p, 1 << 20, h), "");
    EXPECT_EQ(h.kind, wire::Kind::HelloAck);
    ::close(fresh);
    EXPECT_EQ(peer.ask("quit"), "");
}

}  // namespace
