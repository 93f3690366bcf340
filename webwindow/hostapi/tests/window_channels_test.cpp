// Binary channels of the host's windows: the names a window binds, what
// becomes of them when it closes, the refusals it tells, and the transport
// address windows are given. Runs with QX_WEBWINDOW_BINARY_TRANSPORT=1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "BinaryStreamImpl.h"
#include "DataTransport.h"
#include "cefexchange/messages.h"
#include "foundation/i18n/unicode.h"
#include "hostapi_test_support.h"
#include "webwindowManager.h"

namespace {

using namespace std::chrono_literals;

connector::common::DataBuffer bufferOf(const std::string& bytes)
{
    return connector::common::DataBuffer(bytes.data(), bytes.size());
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

// A window's names are kept for the host when it closes, closed and kept or
// destroyed: a page of another window cannot take them in the gap, and a
// window opened later makes the same name and its page opens it. A late
// registration of the closed window's page is refused.
TEST_F(WindowChannels, AClosedWindowsNamesWaitForTheHostsNextWindow)
{
    using S = BinaryStreamImpl;
    std::string keyOther;
    auto other = open("other", keyOther);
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
        ASSERT_TRUE(S::registerChannel(name, "ra", keyA, ""));
        if (destroy)
            a.reset();
        else
            a->close();
        EXPECT_EQ(stopped, 1) << "the closed window's page kept the name";
        EXPECT_FALSE(S::registerChannel(name, "ra", keyA, ""));
        EXPECT_FALSE(S::registerChannel(name, "ro", keyOther, "")) << "another window's page took the name in the gap";
        EXPECT_FALSE(stream->send(bufferOf("gap")));

        auto b = open("b", keyB);
        EXPECT_EQ(stderrOf([&] { b->createBinaryChannel(name); }), "");
        EXPECT_TRUE(S::registerChannel(name, "rb", keyB, ""));
        EXPECT_EQ(registered, 2);
        b.reset();
        a.reset();
    }
}

// While window A has a name, window B's createBinaryChannel of it is refused
// and says so on standard error, and B's sendBinaryData of it sends nothing
// and says so. A name that a page of A holds but no window bound is B's once
// B binds it. Names of B's own work.
TEST_F(WindowChannels, ANameOfAnotherOpenWindowIsRefusedAndSaidSo)
{
    using S = BinaryStreamImpl;
    // A's "data" has no page: its send fails, within this.
    webwindow_util::BinaryStream::setSendTimeout(2s);
    // Counted until the windows are gone (their ends stop their pages' holds).
    int heldStopped = 0;
    std::string keyA, keyB;
    auto a = open("a", keyA);
    auto b = open("b", keyB);
    auto bound = webwindow_util::createBinaryStream("data");
    a->createBinaryChannel("data");
    auto held = webwindow_util::createBinaryStream("held");
    held->setChannelStoppedCallback([&] { ++heldStopped; });
    ASSERT_TRUE(S::registerChannel("held", "ra", keyA, ""));

    EXPECT_THAT(stderrOf([&] { b->createBinaryChannel("data"); }),
                ::testing::HasSubstr("qxwebwindow: createBinaryChannel \"data\": refused: another window made a "
                                     "channel of this name and is still open"));
    EXPECT_FALSE(S::registerChannel("data", "rb", keyB, ""));
    EXPECT_THAT(stderrOf([&] {
                    b->sendBinaryData("data", {1, 2, 3});
                }),
                ::testing::HasSubstr(
                    "sendBinaryData \"data\": no channel of that name was created for this window; 3 bytes not sent"));

    // A's page held "held", which no window had bound: B's binding ends that.
    EXPECT_EQ(stderrOf([&] { b->createBinaryChannel("held"); }), "");
    EXPECT_EQ(heldStopped, 1);
    EXPECT_FALSE(S::registerChannel("held", "ra", keyA, ""));
    EXPECT_THAT(stderrOf([&] { a->createBinaryChannel("held"); }),
                ::testing::HasSubstr("createBinaryChannel \"held\": refused: another window made a channel"));
    EXPECT_TRUE(S::registerChannel("held", "rb", keyB, ""));

    auto own = webwindow_util::createBinaryStream("b-own");
    EXPECT_EQ(stderrOf([&] { b->createBinaryChannel("b-own"); }), "");
    EXPECT_TRUE(S::registerChannel("b-own", "rb", keyB, ""));
    // No page receives yet on A's "data": said, not silent.
    EXPECT_THAT(stderrOf([&] { a->sendBinaryData("data", {1}); }),
                ::testing::HasSubstr("sendBinaryData \"data\": the page did not take the 1 bytes"));
    // After A closed, its old channel is no longer its own.
    a->close();
    EXPECT_THAT(stderrOf([&] { a->sendBinaryData("data", {1}); }),
                ::testing::HasSubstr("the window was closed and the name is no longer its own; 1 bytes not sent"));
    webwindow_util::BinaryStream::setSendTimeout(10s);
}

// Refused blocks are told once per window and name until something changes
// (a registration, a stop, a binding, a block taken), then again with the
// number refused in between; another window's refusals are its own.
TEST_F(WindowChannels, ARefusalIsToldOncePerWindowAndNameUntilSomethingChanges)
{
    using S = BinaryStreamImpl;
    std::string keyA, keyB;
    auto a = open("a", keyA);
    auto b = open("b", keyB);
    auto stream = webwindow_util::createBinaryStream("quiet");
    a->createBinaryChannel("quiet");
    const auto lines = [](const std::string& text) {
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    const auto fifty = [&](webwindow& window) {
        return stderrOf([&] {
            for (int i = 0; i < 50; ++i)
                window.sendBinaryData("quiet", {1, 2});
        });
    };
    std::string said = fifty(*a);
    EXPECT_EQ(lines(said), 1) << said;
    EXPECT_THAT(said, ::testing::HasSubstr("the page did not take the 2 bytes"));
    said = fifty(*b);
    EXPECT_EQ(lines(said), 1) << said;
    EXPECT_THAT(said, ::testing::HasSubstr("no channel of that name was created for this window"));

    // A registration and a stop: said again, with the count.
    ASSERT_TRUE(S::registerChannel("quiet", "ra", keyA, ""));
    ASSERT_TRUE(S::stopChannel("quiet", "ra"));
    said = fifty(*a);
    EXPECT_EQ(lines(said), 1) << said;
    EXPECT_THAT(said, ::testing::HasSubstr("(49 more refused since this was last said)"));
    said = fifty(*a);
    EXPECT_EQ(said, "");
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
