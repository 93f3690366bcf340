// The window manager's proxy queries, browser settings by mode and trace
// records.

#include <cstdlib>

#include "qxtest/capture_sink.h"
#include "foundation/httpproxy/proxy.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/sinks.h"
#include "hostapi_test_support.h"
#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"

namespace {

namespace hp = foundation::httpproxy;
using qxtest::HostApiTest;
using qxtest::JournalHandler;
using webwindow_defs::ExtProcess;
using webwindow_defs::InProcess;
using Lines = std::vector<std::string>;

const char kFunctions[] = "webwindowmanager::functions";

class ListSelector : public hp::ProxySelector {
public:
    explicit ListSelector(std::vector<hp::Proxy> list) : list_(std::move(list)) {}
    std::vector<hp::Proxy> select(const std::string& address) const override
    {
        EXPECT_EQ(address.rfind("https://", 0), 0u) << address;
        return list_;
    }

private:
    std::vector<hp::Proxy> list_;
};

class ProxyQueryTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = hp::proxy_selector_service(); }
    void TearDown() override
    {
        hp::set_proxy_selector_service(saved_);
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(v);
    }
    std::pair<std::string, std::string> query()
    {
        auto m = webwindowManager::webwindowManagerInstance();
        return {m->queryProxyServer(), m->queryProxyCredentials()};
    }

private:
    std::shared_ptr<hp::ProxySelector> saved_;
};

TEST_F(ProxyQueryTest, TheEnvironmentsProxyIsReportedAndItsPasswordKeepsItsColons)
{
    hp::set_proxy_selector_service(std::make_shared<hp::EnvironmentProxySelector>());
    ::setenv("https_proxy", "http://user:pa:ss@proxy.test:8080", 1);
    const auto result = query();
    EXPECT_EQ(result.first, "proxy.test:8080");
    EXPECT_EQ(result.second, "user:pa:ss");
    // The browser side splits at the first ":" only.
    std::string user;
    std::string password;
    webwindow_extprocess::splitProxyCredentials(result.second, user, password);
    EXPECT_EQ(user, "user");
    EXPECT_EQ(password, "pa:ss");
}

TEST_F(ProxyQueryTest, NoProxyInTheEnvironmentGivesEmptyResults)
{
    hp::set_proxy_selector_service(std::make_shared<hp::EnvironmentProxySelector>());
    EXPECT_EQ(query(), std::make_pair(std::string(), std::string()));
    ::setenv("https_proxy", "http://proxy.test:8080", 1);
    ::setenv("no_proxy", "*", 1);
    EXPECT_EQ(query(), std::make_pair(std::string(), std::string()));
}

struct SelectorCase {
    const char* what;
    std::shared_ptr<hp::ProxySelector> selector;
    std::string server;
    std::string credentials;
};

TEST_F(ProxyQueryTest, OnlyTheFirstProxyCounts)
{
    const std::vector<SelectorCase> cases{
        {"no selector service", nullptr, "", ""},
        {"empty list", std::make_shared<ListSelector>(std::vector<hp::Proxy>{}), "", ""},
        {"direct first",
         std::make_shared<ListSelector>(std::vector<hp::Proxy>{hp::Proxy::NO_PROXY, hp::Proxy("later", 1)}), "", ""},
        {"no credentials", std::make_shared<ListSelector>(std::vector<hp::Proxy>{hp::Proxy("host.test", 8080)}),
         "host.test:8080", ""},
        {"credentials",
         std::make_shared<ListSelector>(
             std::vector<hp::Proxy>{hp::Proxy("[::1]", 3128, hp::Credentials("u", "p")), hp::Proxy("later", 1)}),
         "[::1]:3128", "u:p"},
        {"user name with a colon",
         std::make_shared<ListSelector>(std::vector<hp::Proxy>{hp::Proxy("h", 1, hp::Credentials("us:er", "pw"))}),
         "h:1", ""},
    };
    for (const auto& c : cases) {
        hp::set_proxy_selector_service(c.selector);
        const auto result = query();
        EXPECT_EQ(result.first, c.server) << c.what;
        EXPECT_EQ(result.second, c.credentials) << c.what;
    }
}

TEST_F(ProxyQueryTest, CredentialsNeverReachTheDiagnostics)
{
    std::vector<std::string> messages;
    std::mutex mutex;
    const auto sink = foundation::log::add_callback_sink([&](const foundation::log::diagnostic_record& r) {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(r.channel + " " + r.message);
    });
    foundation::log::set_channel_mask("*", 0xffffffffu);
    hp::set_proxy_selector_service(std::make_shared<hp::EnvironmentProxySelector>());
    ::setenv("https_proxy", "http://user:s3cr3t@proxy.test:8080", 1);
    auto m = webwindowManager::webwindowManagerInstance();
    EXPECT_EQ(m->queryProxyCredentials(), "user:s3cr3t");
    m->setProxyCredentials("user:s3cr3t", ExtProcess);
    m->setProxyCredentials("user:s3cr3t", InProcess);
    m->getCurrentStartupOptions(ExtProcess);
    m->setProxyCredentials("", ExtProcess);
    foundation::log::set_channel_mask("*", 0);
    foundation::log::remove_sink(sink);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(messages.empty()) << "the trace scopes wrote nothing";
    for (const auto& text : messages)
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
}

TEST(BrowserSettings, ModesOtherThanOutOfProcessAnswerDefaults)
{
    auto m = webwindowManager::webwindowManagerInstance();
    for (auto mode : {InProcess, static_cast<webwindow_defs::_BrowserMode>(5)}) {
        EXPECT_EQ(m->getDebugPort(mode), 0);
        EXPECT_EQ(m->getCurrentStartupOptions(mode), Lines{""});
        EXPECT_FALSE(m->isBrowserRunning(mode));
        EXPECT_NO_THROW(m->setProxyCredentials("u:p", mode));
    }
    EXPECT_NO_THROW(m->setStartupOptions("--x", static_cast<webwindow_defs::_BrowserMode>(5)));
    try {
        m->setStartupOptions("--x", InProcess);
        ADD_FAILURE() << "mode 1 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "In-Process browser mode is not currently supported");
    }
}

TEST(BrowserSettings, TheOutOfProcessModeAsksTheBackEndManager)
{
    auto m = webwindowManager::webwindowManagerInstance();
    EXPECT_FALSE(m->isBrowserRunning(ExtProcess));
    EXPECT_EQ(m->getDebugPort(ExtProcess), 0);
    EXPECT_EQ(m->getCurrentStartupOptions(ExtProcess),
              webwindowManager_extprocess::Instance()->getCurrentStartupOptions());
}

// A host sets the back end's limits through the manager (what the installed
// headers offer) and the back end uses them.
TEST(BrowserSettings, AHostSetsTheBackEndsLimitsThroughTheManager)
{
    auto m = webwindowManager::webwindowManagerInstance();
    const BrowserProcessSettings saved = m->browserProcessSettings();
    EXPECT_EQ(saved.exitTimeoutMs, webwindowManager_extprocess::Instance()->settings().exitTimeoutMs);
    BrowserProcessSettings settings = saved;
    settings.exitTimeoutMs = 500;
    settings.scriptTimeoutMs = 1234;
    settings.executablePath = "/opt/host/VESKARWindow";
    m->setBrowserProcessSettings(settings);
    const BrowserProcessSettings taken = webwindowManager_extprocess::Instance()->settings();
    EXPECT_EQ(taken.exitTimeoutMs, 500);
    EXPECT_EQ(taken.scriptTimeoutMs, 1234);
    EXPECT_EQ(taken.executablePath, "/opt/host/VESKARWindow");
    EXPECT_EQ(m->browserProcessSettings().exitTimeoutMs, 500);
    m->setBrowserProcessSettings(saved);
}

TEST(InitializedAtStartup, IsStoredAsGiven)
{
    auto m = webwindowManager::webwindowManagerInstance();
    EXPECT_FALSE(m->getInitializedAtStartup());
    m->setInitializedAtStartup(true);
    EXPECT_TRUE(m->getInitializedAtStartup());
    m->setInitializedAtStartup(false);
}

// ---------------------------------------------------------------------------
// Trace scopes

struct Record {
    std::uint32_t severity;
    std::string message;
    int depth;
    bool operator==(const Record& o) const
    {
        return severity == o.severity && message == o.message && depth == o.depth;
    }
};

std::ostream& operator<<(std::ostream& out, const Record& r)
{
    return out << "{" << r.severity << ", " << r.message << ", " << r.depth << "}";
}

std::vector<Record> records(const qxtest::CaptureSink& sink)
{
    std::vector<Record> out;
    for (const auto& r : sink.records())
        out.push_back({r.severity, r.message, r.depth});
    return out;
}

class TraceTest : public HostApiTest {
protected:
    void TearDown() override
    {
        foundation::log::set_channel_mask(kFunctions, 0);
        HostApiTest::TearDown();
    }
};

TEST_F(TraceTest, ATracedCallWritesItsSignatureAtEntryAndExit)
{
    auto m = webwindowManager::webwindowManagerInstance();
    foundation::log::set_channel_mask(kFunctions, 32 | 64);
    qxtest::CaptureSink sink(kFunctions);
    m->isBrowserRunning(InProcess);
    const std::string sig = "bool webwindowManager::isBrowserRunning(webwindow_defs::_BrowserMode) const";
    EXPECT_EQ(records(sink), (std::vector<Record>{{32, sig, 0}, {64, sig, 0}}));
}

TEST_F(TraceTest, AnExceptionLeavingATracedCallMarksTheExitRecord)
{
    auto m = webwindowManager::webwindowManagerInstance();
    foundation::log::set_channel_mask(kFunctions, 32);
    qxtest::CaptureSink sink(kFunctions);
    EXPECT_THROW(m->setStartupOptions("", InProcess), std::runtime_error);
    const std::string sig = "void webwindowManager::setStartupOptions(std::string, webwindow_defs::_BrowserMode) const";
    EXPECT_EQ(records(sink), (std::vector<Record>{{32, sig, 0}, {64, sig + " [throw]", 0}}));
}

TEST_F(TraceTest, TheSingletonAccessIsTracedToo)
{
    foundation::log::set_channel_mask(kFunctions, 32);
    qxtest::CaptureSink sink(kFunctions);
    webwindowManager::webwindowManagerInstance();
    const std::string sig = "static std::shared_ptr<webwindowManager> webwindowManager::webwindowManagerInstance()";
    EXPECT_EQ(records(sink), (std::vector<Record>{{32, sig, 0}, {64, sig, 0}}));
}

TEST_F(TraceTest, NestedStepsRaiseTheDepth)
{
    JournalHandler handler(journal_, "h");
    auto window = makeWindow("A", handler);
    foundation::log::set_channel_mask(kFunctions, 32);
    qxtest::CaptureSink sink(kFunctions);
    manager().setDeactivateAllButThis(window.get(), true);
    std::vector<std::pair<int, std::string>> entries;
    for (const auto& r : records(sink))
        if (r.severity == 32)
            entries.emplace_back(r.depth, r.message.substr(r.message.find("webwindowManager::")));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, 0);
    EXPECT_EQ(entries[0].second.rfind("webwindowManager::setDeactivateAllButThis(", 0), 0u);
    EXPECT_EQ(entries[1].first, 1);
    EXPECT_EQ(entries[1].second.rfind("webwindowManager::handleSetDeactivateAllButThisSpecifiedWindow(", 0), 0u);
    EXPECT_EQ(entries[2].first, 2);
    EXPECT_EQ(entries[2].second.rfind("webwindowManager::setWindowAsModal(", 0), 0u);
    foundation::log::set_channel_mask(kFunctions, 0);
    window->close();
}

TEST_F(TraceTest, WithEntryTracingOffNothingIsWritten)
{
    auto m = webwindowManager::webwindowManagerInstance();
    foundation::log::set_channel_mask(kFunctions, 64 | 4 | 16);
    qxtest::CaptureSink sink(kFunctions);
    m->isBrowserRunning(ExtProcess);
    m->getURI();
    JournalHandler handler(journal_, "h");
    auto window = makeWindow("A", handler);
    window->close();
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(TraceTest, UntracedOperationsWriteNothing)
{
    auto m = webwindowManager::webwindowManagerInstance();
    foundation::log::set_channel_mask(kFunctions, 32 | 64);
    qxtest::CaptureSink sink(kFunctions);
    m->queryProxyServer();
    m->queryProxyCredentials();
    m->setInitializedAtStartup(false);
    m->getInitializedAtStartup();
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(TraceTest, TheTransportOperationsAreTraced)
{
    auto m = webwindowManager::webwindowManagerInstance();
    foundation::log::set_channel_mask(kFunctions, 32);
    qxtest::CaptureSink sink(kFunctions);
    m->initializeTransport();
    m->terminateTransport();
    std::vector<std::string> entries;
    for (const auto& r : records(sink))
        if (r.severity == 32)
            entries.push_back(r.message);
    EXPECT_EQ(entries,
              (Lines{"void webwindowManager::initializeTransport()", "void webwindowManager::terminateTransport()"}));
}

}  // namespace
