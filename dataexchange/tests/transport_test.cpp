// The host's transport server and the browser's client transport in two
// processes: connecting, partner names, channel requests and data both
// through the real exchange, disconnection when the client ends or dies,
// receivers that refuse or never answer, peers the server keeps out, and a
// host out of descriptors whose clients left before their handshake ended.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cef/transport/CEFServerTransportSession.h"
#include "cefexchange/messages.h"
#include "cefexchange/requests.h"
#include "foundation/i18n/unicode.h"
#include "qxtest/bounded_call.h"
#include "qxtest/child_process.h"
#include "qxtest/loopback.h"
#include "qxtest/peer_digest.h"
#include "qxtest/sanitizer.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"

#ifndef QX_TRANSPORT_PEER
#error "QX_TRANSPORT_PEER must name the peer program"
#endif
#ifndef QX_TRANSPORT_HOST
#error "QX_TRANSPORT_HOST must name the host program"
#endif

namespace {

using namespace std::chrono_literals;
using cef::transport::CEFServerTransportAPI;

// What the host heard, to wait on.
struct Journal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::set<std::shared_ptr<CEFServerTransportAPI>> live;

    void add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        changed.notify_all();
    }
    bool waitFor(const std::string& line, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            for (const auto& l : lines)
                if (l == line)
                    return true;
            return false;
        });
    }
    bool has(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
};
Journal* g_journal = nullptr;

bool onRegister(const std::string& channel, const std::string& exchangeName, const std::string&,
                const std::string& source)
{
    g_journal->add("register " + channel + " " + exchangeName + " from " + source);
    return true;
}

bool onStop(const std::string& channel, const std::string& source)
{
    g_journal->add("stop " + channel + " from " + source);
    return true;
}

class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = qxtest::makeTempDir("qxdx-");
        ASSERT_FALSE(root_.empty());
        ::chmod(root_.c_str(), 0755);  // only the socket's own folder keeps others out
        folder_ = root_ + "/CEF_" + std::to_string(::getpid());
        uri_ = u"local://path=" + encode(folder_) + u"/protocol/exchange";
        g_journal = &journal_;
        cefexchange::setRegisterChannelFuncPtr(&onRegister);
        cefexchange::setStopChannelFuncPtr(&onStop);
    }
    void TearDown() override
    {
        // Sessions end first (their end callbacks run), then the threads stop.
        std::set<std::shared_ptr<CEFServerTransportAPI>> live;
        {
            std::lock_guard<std::mutex> lock(journal_.mutex);
            live = journal_.live;
        }
        for (const auto& api : live)
            api->terminate(false).wait_for(5s);
        if (server_)
            server_->terminate();
        if (session_)
            session_->release();
        if (pool_)
            pool_->stop();
        cefexchange::setRegisterChannelFuncPtr(nullptr);
        cefexchange::setStopChannelFuncPtr(nullptr);
        qxtest::removeTree(root_);
    }

    static std::u16string encode(const std::string& path)
    {
        std::u16string out;
        for (char c : path)
            out += c == '/' ? std::u16string(u"%2F") : std::u16string(1, static_cast<char16_t>(c));
        return out;
    }

    void startServer()
    {
        session_ = cef::transport::CEFServerTransportSession::create();
        pool_ = foundation::veltrane::threadpool::IOServiceThreadpool::createThreadpool(10);
        session_->initStack(pool_, "CEF", "CURRENT_VESKAR_VERSION");
        server_ = session_->createTransportServer({uri_});
        acceptPeers();
    }

    // The host's callbacks, which write to the journal.
    void acceptPeers()
    {
        Journal* j = &journal_;
        server_->privateAcceptAll(
            [j](const std::string& partner, foundation::msg_svc::exchange::IDType id,
                const std::shared_ptr<CEFServerTransportAPI>& api, bool failed) {
                if (failed) {
                    j->add("failed");
                    return;
                }
                {
                    std::lock_guard<std::mutex> lock(j->mutex);
                    j->live.insert(api);
                }
                j->add("connected " + partner + " " + std::to_string(id.pid()));
            },
            [j](const std::shared_ptr<CEFServerTransportAPI>& api) {
                bool known;
                {
                    std::lock_guard<std::mutex> lock(j->mutex);
                    known = j->live.erase(api) > 0;
                }
                j->add(known ? "disconnected" : "disconnected unknown");
            },
            nullptr);
    }

    // Starts a peer and waits until both sides know each other; the peer's
    // exchange name.
    std::string connectPeer(qxtest::ChildProcess& peer)
    {
        EXPECT_TRUE(peer.start({QX_TRANSPORT_PEER, foundation::i18n::to_string(uri_)}));
        const std::string partner = peer.readLineStarting("partner=");
        EXPECT_EQ(partner, "partner=" + cefexchange::localExchangeName());
        const std::string local = peer.readLineStarting("local=").substr(6);
        EXPECT_FALSE(local.empty());
        EXPECT_TRUE(journal_.waitFor("connected " + local + " " + std::to_string(peer.pid()))) << dumpJournal();
        return local;
    }

    std::string dumpJournal()
    {
        std::lock_guard<std::mutex> lock(journal_.mutex);
        std::string out;
        for (const auto& l : journal_.lines)
            out += "  " + l + "\n";
        return out;
    }

    bool sendTo(const std::string& exchangeName, const std::string& channel, const std::string& bytes,
                std::chrono::milliseconds timeout = 10s)
    {
        void* block = std::malloc(bytes.size());
        bytes.copy(static_cast<char*>(block), bytes.size());
        return cefexchange::requestStatus(boost::make_shared<const cefexchange::CEFDataMessageToCEF>(
                                              channel, block, bytes.size(), cefexchange::BlockOwner::MessageUntilSent),
                                          exchangeName, timeout);
    }

    static std::string digestOf(const std::string& bytes)
    {
        return qxtest::digest(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

    std::string root_;
    std::string folder_;
    std::u16string uri_;
    Journal journal_;
    std::shared_ptr<foundation::veltrane::threadpool::IOServiceThreadpool> pool_;
    std::shared_ptr<cef::transport::CEFServerTransportSession> session_;
    std::shared_ptr<cef::transport::CEFTransportServer> server_;
};

TEST_F(Transport, ConnectRegisterSendStopAndLeave)
{
    startServer();
    struct stat st;
    ASSERT_EQ(::lstat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    qxtest::ChildProcess peer;
    const std::string local = connectPeer(peer);
    EXPECT_EQ(server_->sessionCount(), 1u);

    ASSERT_TRUE(peer.send("register chan"));
    EXPECT_EQ(peer.readLineStarting("reply "), "reply chan 1");
    // The hooks learn which session sent a request from the session itself.
    EXPECT_TRUE(journal_.waitFor("register chan " + local + " from " + local)) << dumpJournal();

    // Data blocks arrive in order and intact.
    std::vector<std::string> blocks = {"a", std::string(70000, 'x'), std::string("\0\xff\x01", 3)};
    for (const auto& b : blocks)
        EXPECT_TRUE(sendTo(local, "chan", b));
    for (const auto& b : blocks)
        EXPECT_EQ(peer.readLineStarting("data "), "data chan " + std::to_string(b.size()) + " " + digestOf(b));

    ASSERT_TRUE(peer.send("stop chan"));
    EXPECT_EQ(peer.readLineStarting("reply "), "reply chan 1");
    EXPECT_TRUE(journal_.waitFor("stop chan from " + local)) << dumpJournal();

    ASSERT_TRUE(peer.send("exit"));
    EXPECT_EQ(peer.readLineStarting("bye"), "bye");
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_TRUE(journal_.waitFor("disconnected")) << dumpJournal();
    EXPECT_EQ(server_->sessionCount(), 0u);
    // Nothing reaches an exchange that is gone.
    EXPECT_FALSE(sendTo(local, "chan", "late", 2s));
}

TEST_F(Transport, AClientThatDiesIsDisconnectedAndSendsFailAtOnce)
{
    startServer();
    qxtest::ChildProcess peer;
    const std::string local = connectPeer(peer);
    peer.kill();
    EXPECT_TRUE(journal_.waitFor("disconnected")) << dumpJournal();
    // Failing at once: the answer comes long before the send's own timeout.
    EXPECT_EQ(qxtest::returnsWithin(10s, [&] { return sendTo(local, "chan", "x", 20s); }), false);
}

TEST_F(Transport, ARefusingOrSilentReceiverIsReportedAsNotDelivered)
{
    startServer();
    qxtest::ChildProcess peer;
    const std::string local = connectPeer(peer);

    ASSERT_TRUE(peer.send("refuse"));
    EXPECT_EQ(peer.readLineStarting("mode "), "mode refuse");
    EXPECT_FALSE(sendTo(local, "chan", "x"));

    // A receiver that never answers costs the sender its timeout, no more.
    ASSERT_TRUE(peer.send("hang"));
    EXPECT_EQ(peer.readLineStarting("mode "), "mode hang");
    EXPECT_EQ(qxtest::returnsWithin(10s, [&] { return sendTo(local, "chan", "x", 300ms); }), false);

    ASSERT_TRUE(peer.send("exit"));
    EXPECT_EQ(peer.readLineStarting("bye"), "bye");
}

TEST_F(Transport, APeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a peer under another user";
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs setpriv";
    // The other user must be able to run the peer: when the build folder is
    // closed to it, the peer and its libraries run from a copy.
    std::string program = QX_TRANSPORT_PEER;
    const std::string asNobody = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (std::system((asNobody + "test -x " + program).c_str()) != 0) {
        const std::string bin = program.substr(0, program.rfind('/'));
        const std::string copy = root_ + "/peer";
        ASSERT_EQ(std::system(("mkdir -p " + copy + " && cp " + program + " " + bin + "/libqx*.so* " + copy +
                               " && chmod -R a+rX " + copy)
                                  .c_str()),
                  0);
        program = copy + "/" + program.substr(program.rfind('/') + 1);
        ASSERT_EQ(std::system((asNobody + "test -x " + program).c_str()), 0);
    }
    startServer();
    // Let the other user reach the socket, so that only the server's check of
    // its peer's user keeps it out.
    ASSERT_EQ(::chmod(folder_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod((folder_ + "/exchange.sock").c_str(), 0666), 0);
    qxtest::ChildProcess peer;
    ASSERT_TRUE(peer.start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program,
                            foundation::i18n::to_string(uri_)}));
    EXPECT_EQ(peer.readLineStarting("partner="), "partner=");
    EXPECT_EQ(peer.wait(), 3);
    // The server saw the peer and turned it away.
    EXPECT_TRUE(journal_.waitFor("failed")) << dumpJournal();
    EXPECT_FALSE(journal_.has("connected")) << dumpJournal();
    EXPECT_EQ(server_->sessionCount(), 0u);
}

// A server that ended leaves its socket file; a new server on the same
// address takes it over and serves new clients.
TEST_F(Transport, AServerRestartedOnTheSameSocketPathServesAgain)
{
    startServer();
    {
        qxtest::ChildProcess first;
        connectPeer(first);
        first.kill();
        ASSERT_TRUE(journal_.waitFor("disconnected")) << dumpJournal();
        server_->terminate();
    }
    server_.reset();
    {
        std::lock_guard<std::mutex> lock(journal_.mutex);
        journal_.lines.clear();
    }
    server_ = session_->createTransportServer({uri_});
    acceptPeers();
    qxtest::ChildProcess second;
    const std::string local = connectPeer(second);
    EXPECT_TRUE(sendTo(local, "chan", "again"));
    EXPECT_EQ(second.readLineStarting("data "), "data chan 5 " + digestOf("again"));
}

TEST_F(Transport, ASecondSessionClaimingALiveSessionsNameIsRefused)
{
    startServer();
    qxtest::ChildProcess peer;
    const std::string local = connectPeer(peer);
    // The same process connects again, under the same exchange name.
    ASSERT_TRUE(peer.send("again"));
    EXPECT_EQ(peer.readLineStarting("again="), "again=");
    EXPECT_TRUE(journal_.waitFor("failed")) << dumpJournal();
    EXPECT_EQ(server_->sessionCount(), 1u);
    // The first session still carries the name's traffic.
    EXPECT_TRUE(sendTo(local, "chan", "still"));
    EXPECT_EQ(peer.readLineStarting("data "), "data chan 5 " + digestOf("still"));
}

TEST_F(Transport, AFolderOthersCanEnterIsRefused)
{
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    session_ = cef::transport::CEFServerTransportSession::create();
    session_->initStack(foundation::veltrane::threadpool::IOServiceThreadpool::createThreadpool(2), "CEF",
                        "CURRENT_VESKAR_VERSION");
    EXPECT_THROW(session_->createTransportServer({uri_}), std::runtime_error);
    ::chmod(folder_.c_str(), 0700);
    if (::geteuid() == 0) {
        // A folder of another user, however private.
        ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
        EXPECT_THROW(session_->createTransportServer({uri_}), std::runtime_error);
    }
}

TEST_F(Transport, SecondCallsAndEndingTwiceChangeNothing)
{
    startServer();
    // A second acceptAll keeps the first functions.
    server_->privateAcceptAll([](const std::string&, foundation::msg_svc::exchange::IDType,
                                 const std::shared_ptr<CEFServerTransportAPI>&, bool) { std::abort(); },
                              nullptr, nullptr);
    qxtest::ChildProcess peer;
    connectPeer(peer);
    std::shared_ptr<CEFServerTransportAPI> api;
    {
        std::lock_guard<std::mutex> lock(journal_.mutex);
        ASSERT_EQ(journal_.live.size(), 1u);
        api = *journal_.live.begin();
    }
    api->terminate(false).wait_for(10s);
    api->terminate(false).wait_for(10s);
    EXPECT_TRUE(journal_.waitFor("disconnected")) << dumpJournal();
    server_->terminate();
    server_->terminate();
    session_->release();
    session_->release();
    EXPECT_THROW(session_->createTransportServer({uri_}), std::logic_error);

    EXPECT_EQ(&cef::transport::CEFServerTransportSession::protocolConfigurations(),
              &cef::transport::CEFServerTransportSession::protocolConfigurations());
    const auto& configurations = cef::transport::CEFServerTransportSession::protocolConfigurations();
    ASSERT_EQ(configurations.size(), 3u);
    EXPECT_EQ(configurations[1].protocolName, "Exchange");
    EXPECT_EQ(configurations[2].protocolName, "cefexchangeprotocol");
    EXPECT_EQ(configurations[2].protocolVersion, std::make_pair(1u, 0u));
}

// A host out of descriptors: connections wait in the listener's backlog,
// their clients send a hello and leave before the server takes them, and the
// server answers each hello to a peer that is gone. Every such session gives
// its descriptor back, and the server serves a new client afterwards.
TEST_F(Transport, SessionsWhosePeersLeftBeforeTheHandshakeEndedGiveTheirDescriptorsBack)
{
#if QX_SANITIZER_RUNTIME
    // The sanitizer runtime in the host opens descriptors of its own (its
    // checks then fail without one).
    GTEST_SKIP() << "needs a host without a sanitizer runtime";
#endif
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    const std::string path = folder_ + "/limited.sock";
    qxtest::ChildProcess host({QX_TRANSPORT_HOST, "64", "domain_socket:" + path});
    ASSERT_EQ(host.readLine(), "READY");
    auto descriptors = [&] {
        int n = 0;
        if (DIR* dir = ::opendir(("/proc/" + std::to_string(host.pid()) + "/fd").c_str())) {
            while (const dirent* entry = ::readdir(dir))
                n += entry->d_name[0] != '.';
            ::closedir(dir);
        }
        return n;
    };
    const int start = descriptors();
    int made = 0;
    // A hello written by hand (the wire form is the message service's own):
    // one data frame at index 0 with the client's names, keys and no protocols.
    auto connectTo = [&] {
        std::vector<std::uint8_t> body;
        auto put = [](std::vector<std::uint8_t>& to, std::uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                to.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        auto text = [&](const std::string& s) {
            put(body, s.size(), 4);
            body.insert(body.end(), s.begin(), s.end());
        };
        for (const std::string& s : {std::string("raw"), std::string("1"), "raw-" + std::to_string(++made)})
            text(s);
        put(body, 1, 8);
        put(body, 2, 8);
        text("raw");
        put(body, 3, 8);
        put(body, 4, 8);
        put(body, 0, 4);
        std::vector<std::uint8_t> hello;
        put(hello, 24 + 24 + body.size(), 8);  // length after this field
        put(hello, 1, 1);                      // version
        put(hello, 1, 1);                      // kind: hello
        put(hello, 0, 2);
        put(hello, 0, 4);  // message id
        put(hello, 1, 4);  // frames
        put(hello, 0, 4);  // tag bytes
        put(hello, 0, 8);  // top frame
        put(hello, 2, 1);  // data frame
        put(hello, 30, 1);
        put(hello, 0, 2);
        put(hello, 0, 4);  // tag length
        put(hello, 0, 8);  // frame index
        put(hello, body.size(), 8);
        hello.insert(hello.end(), body.begin(), body.end());
        const int fd = qxtest::connectToUnixSocket(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
        return fd;
    };
    std::vector<int> clients;
    for (int i = 0; i < 200; ++i)
        clients.push_back(connectTo());
    // The host has run out: the rest wait in the backlog.
    ASSERT_TRUE(qxtest::waitUntil([&] { return descriptors() >= 60; }, 20s)) << descriptors();
    for (int fd : clients)
        ::close(fd);
    EXPECT_TRUE(
        qxtest::waitUntil([&] { return descriptors() <= start && host.ask("count").rfind("COUNT 0 ", 0) == 0; }, 20s))
        << descriptors() << " descriptors (" << start << " at the start), " << host.ask("count");
    const int fresh = connectTo();
    timeval bound{20, 0};
    ::setsockopt(fresh, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    std::uint8_t prefix[32];
    ASSERT_EQ(::recv(fresh, prefix, sizeof(prefix), MSG_WAITALL), static_cast<ssize_t>(sizeof(prefix)));
    EXPECT_EQ(prefix[9], 2) << "not a hello acknowledgement";
    ::close(fresh);
    host.send("quit");
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
