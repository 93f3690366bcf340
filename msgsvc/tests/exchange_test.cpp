// The Exchange protocol between two real processes: this test process serves,
// an exchange_peer child connects, and messages go both ways.

#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include "foundation/i18n/unicode.h"
#include "qxtest/child_process.h"
#include "qxtest/exchange_messages.h"
#include "qxtest/test_protocol.h"

namespace {

using foundation::veltrane::threadpool::IOServiceThreadpool;
using qxtest::ChildProcess;
namespace ex = exchangetest::ex;
namespace layers = exchangetest::layers;

// Checks that two processes can exchange messages, once over a domain socket and once over TCP.
// SetUp starts a session server in this process and launches exchange_peer as a client pointed at
// the server's first endpoint. It takes the peer's exchange name from the peer's READY line and
// waits until the accept callback has stored the session in accepted_. The delivery handler
// appends "description@source exchange" to received_ and answers the way the peer does; mutex_
// guards received_ and accepted_, and cv_ signals the accept. TearDown tells the peer to quit and
// waits for it before stopping the server and the pool.
class ExchangeBetweenProcesses : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        layers::SessionProtocol::init("CEF", "CURRENT_VESKAR_VERSION");
        ex::ExchangeProtocol::init();
        msgtest::initTestProtocol();
        foundation::msg_svc::eventmgr::setDeliveryHandler([this](const ex::Message& m, const ex::Routing& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The source exchange is appended so the tests can check that each message came from
            // the peer.
            received_.push_back(exchangetest::describe(m) + "@" + r.sourceExchange());
            return exchangetest::answerFor(m);
        });
        pool_ = IOServiceThreadpool::createThreadpool(4);
        // Port 0 on the loopback address; the child is given the endpoint the server reports, not
        // this URI.
        std::string uri = "tcp://127.0.0.1:0";
        if (std::string(GetParam()) == "domain_socket") {
            // The pid keeps this folder apart from those of other test processes running at the
            // same time; TearDown removes it.
            folder_ = "/tmp/qxmsp-test-" + std::to_string(::getpid());
            uri = "domain_socket:" + folder_ + "/exchange.sock";
        }
        server_ = layers::SessionServer::create({foundation::i18n::to_ustring(uri)}, pool_, nullptr);
        server_->acceptAll(
            [](const std::shared_ptr<layers::Session>&, bool) { return layers::SessionServer::SessionCallbacks{}; },
            [this](const std::shared_ptr<layers::Session>& s, bool failed) {
                if (failed)
                    return;
                std::lock_guard<std::mutex> lock(mutex_);
                accepted_ = s;
                cv_.notify_all();
            },
            nullptr);
        peer_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{EXCHANGE_PEER, "client", server_->localEndPoints().at(0).toString()});
        // The peer's first line must be READY followed by two words; the first of them, its
        // exchange name, is the address for everything sent from here.
        const auto ready = qxtest::splitWords(peer_->readLine());
        ASSERT_EQ(ready.size(), 3u);
        ASSERT_EQ(ready[0], "READY");
        peerExchange_ = ready[1];
        std::unique_lock<std::mutex> lock(mutex_);
        // READY only shows that the child's connect succeeded, so this waits up to 10 seconds for
        // the accept callback here to set accepted_.
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [this] { return accepted_ != nullptr; }));
    }
    void TearDown() override
    {
        if (peer_)
            peer_->send("quit");
        if (peer_)
            peer_->wait();
        server_->terminate();
        pool_->stop();
        // Cleared after the pool stops, because the handler captures this fixture and must not be
        // called once the fixture is gone.
        foundation::msg_svc::eventmgr::setDeliveryHandler(nullptr);
        if (!folder_.empty())
            ::rmdir(folder_.c_str());
    }
    // A text message whose reply echoes it, so that a reply can be told from
    // another request's.
    std::future<ex::ReplyPtr> submitText(const std::string& text)
    {
        return ex::ExchangeApi::instance()->submitWithReply(
            boost::make_shared<const msgtest::TextMessage>(text),
            ex::Address(peerExchange_, ex::Address::SpecializedQueues::noqueue()));
    }

    // Builds the Exchange message of the given kind with the shared test helper, passing n through
    // to makeMessage.
    std::future<ex::ReplyPtr> submit(const std::string& kind, int n = 0)
    {
        return ex::ExchangeApi::instance()->submitWithReply(
            exchangetest::makeMessage(kind, n), ex::Address(peerExchange_, ex::Address::SpecializedQueues::noqueue()));
    }

    std::shared_ptr<IOServiceThreadpool> pool_;
    std::shared_ptr<layers::SessionServer> server_;
    std::unique_ptr<ChildProcess> peer_;
    std::string peerExchange_;
    std::string folder_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::shared_ptr<layers::Session> accepted_;
    std::vector<std::string> received_;
};

TEST_P(ExchangeBetweenProcesses, SessionSpeaksTheExchangeProtocol)
{
    // The session's partner name is the exchange name the peer printed.
    EXPECT_EQ(accepted_->partnerName(), peerExchange_);
    const auto protocols = accepted_->protocols();
    // Exchange version 1.0 must be among the protocols the accepted session lists.
    EXPECT_NE(
        std::find(protocols.begin(), protocols.end(), std::make_pair(std::string("Exchange"), std::make_pair(1u, 0u))),
        protocols.end());
    // The session's registry resolves the Exchange serializers by tag.
    EXPECT_EQ(accepted_->registry()->findByName("ex:ReplyMessage")->typeName(), "ex:ReplyMessage");
}

TEST_P(ExchangeBetweenProcesses, MessagesAndRepliesTravelBothWays)
{
    // Peer to us.
    EXPECT_EQ(peer_->ask("flush"), "REPLY deferred");
    // ask sends one command and returns the peer's reply line: the flush above was deferred, while
    // subscribe and notify get the default reply.
    EXPECT_EQ(peer_->ask("subscribe"), "REPLY default");
    EXPECT_EQ(peer_->ask("notify"), "REPLY default");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The peer's three messages arrive here in the order they were sent, each tagged with the
        // peer's exchange name.
        EXPECT_EQ(received_, (std::vector<std::string>{"flush:echo:session@" + peerExchange_,
                                                       "subscribe:tag\xc3\xa9:fwd/queue:12@" + peerExchange_,
                                                       "notify:shutdown:21@" + peerExchange_}));
    }
    // Us to the peer.
    EXPECT_EQ(exchangetest::replyName(submit("flush").get()), "deferred");
    EXPECT_EQ(exchangetest::replyName(submit("unsubscribe").get()), "default");
    EXPECT_EQ(exchangetest::replyName(submit("subscribe", 3).get()), "default");
    // The peer records the same descriptions without a source; their order matches the submissions
    // because each get() waited for its reply.
    EXPECT_EQ(peer_->ask("events"), "EVENTS flush:echo:session;unsubscribe;subscribe:tag\xc3\xa9:fwd/queue:12;");
}

TEST_P(ExchangeBetweenProcesses, ManyThreadsGetTheirOwnReplies)
{
    // 800 requests in all, half text and half Exchange, sent from eight threads at once, so
    // replies crossing between requests would show up.
    constexpr int kThreads = 8;
    constexpr int kEach = 100;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each request with the reply it must get: Exchange messages by
            // the kind of reply, text messages by their own echo.
            std::vector<std::pair<std::string, std::future<ex::ReplyPtr>>> futures;
            for (int i = 0; i < kEach; ++i) {
                if (i % 2 == 0) {
                    const std::string text = "t" + std::to_string(t) + "." + std::to_string(i);
                    futures.emplace_back("echo:" + text, submitText(text));
                } else {
                    // Example: t=0, i=3 gives 3 % 3 == 0, a flush expecting deferred; t=1, i=1
                    // gives 2, a notify expecting default.
                    const bool flush = (i + t) % 3 == 0;
                    futures.emplace_back(flush ? "deferred" : "default", submit(flush ? "flush" : "notify", i));
                }
            }
            for (auto& f : futures) {
                // A reply still missing after 30 seconds counts as wrong instead of blocking the
                // test.
                if (f.second.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                    ++wrong;
                    continue;
                }
                const ex::ReplyPtr reply = f.second.get();
                // Text replies are matched by their echoed text, all others by the kind of reply.
                const auto* text = dynamic_cast<const msgtest::TextReply*>(reply.get());
                if ((text ? text->text : exchangetest::replyName(reply)) != f.first)
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_P(ExchangeBetweenProcesses, SendingCheckFailsOnlyThatRequest)
{
    // A forwarding address without a queue is refused before anything is sent.
    auto pack = boost::make_shared<const exchangetest::em::detail::ClientCbPack>(
        std::vector<std::u16string>{}, ex::IDType(1, 1), exchangetest::em::EmID(1), exchangetest::em::EmID(1));
    auto f = ex::ExchangeApi::instance()->submitWithReply(
        boost::make_shared<const exchangetest::em::SubscribeMessage>(pack, ex::Address("fwd", "")),
        ex::Address(peerExchange_, "q"));
    // The failure reaches only this future, as a logic_error; the next line shows that a notify
    // still goes through on the same session.
    EXPECT_THROW(f.get(), std::logic_error);
    EXPECT_EQ(exchangetest::replyName(submit("notify").get()), "default");
}

// Each test runs once per transport; GetParam selects the URI in SetUp.
INSTANTIATE_TEST_SUITE_P(Transports, ExchangeBetweenProcesses, ::testing::Values("domain_socket", "tcp"));

}  // namespace
