#include "foundation/httpproxy/proxy.h"

#include <map>

#include <gtest/gtest.h>

#include "qxtest/capture_sink.h"
#include "foundation/log/diagnostic_logger.h"

namespace hp = foundation::httpproxy;

namespace {

struct ParseCase {
    const char* value;
    bool parses;
    std::string host;
    std::uint16_t port;
    bool credentials;
    std::string user;
    std::string password;
};

class ParseProxyUrl : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseProxyUrl, Table)
{
    const auto& c = GetParam();
    const auto p = hp::parse_proxy_url(c.value);
    ASSERT_EQ(p.has_value(), c.parses) << c.value;
    if (!p)
        return;
    EXPECT_EQ(p->getHost(), c.host);
    EXPECT_EQ(p->getPort(), c.port);
    ASSERT_EQ(p->hasCredentials(), c.credentials);
    if (c.credentials) {
        EXPECT_EQ(p->getCredentials().getUserName(), c.user);
        EXPECT_EQ(p->getCredentials().getPassword(), c.password);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseProxyUrl,
    ::testing::Values(ParseCase{"http://proxy.example.com:3128", true, "proxy.example.com", 3128, false, "", ""},
                      ParseCase{"http://proxy.example.com:3128/", true, "proxy.example.com", 3128, false, "", ""},
                      ParseCase{"proxy:8080", true, "proxy", 8080, false, "", ""},
                      ParseCase{"HTTP://Proxy.Example.COM", true, "proxy.example.com", 80, false, "", ""},
                      ParseCase{"https://secure-proxy", true, "secure-proxy", 443, false, "", ""},
                      ParseCase{"http://user:pass@host:8080", true, "host", 8080, true, "user", "pass"},
                      // split at the first ":" only; percent-decoded after the split
                      ParseCase{"http://us%3Aer:pa:ss@host:1", true, "host", 1, true, "us:er", "pa:ss"},
                      ParseCase{"http://dom%5Cuser:p%40ss%20word@host:8080", true, "host", 8080, true, "dom\\user",
                                "p@ss word"},
                      ParseCase{"http://user:p@ss@host:8080", true, "host", 8080, true, "user", "p@ss"},
                      ParseCase{"http://user@host:8080", true, "host", 8080, true, "user", ""},
                      ParseCase{"http://user:100%zz@host:8080", true, "host", 8080, true, "user", "100%zz"},
                      ParseCase{"http://@host:8080", true, "host", 8080, false, "", ""},
                      ParseCase{"http://[::1]:3128", true, "[::1]", 3128, false, "", ""},
                      ParseCase{"  http://host:8080  ", true, "host", 8080, false, "", ""},
                      ParseCase{"http://host:", true, "host", 80, false, "", ""},
                      ParseCase{"", false, "", 0, false, "", ""},
                      ParseCase{"socks5://host:1080", false, "", 0, false, "", ""},
                      ParseCase{"http://host:0", false, "", 0, false, "", ""},
                      ParseCase{"http://host:65536", false, "", 0, false, "", ""},
                      ParseCase{"http://host:80a", false, "", 0, false, "", ""},
                      ParseCase{"http://:8080", false, "", 0, false, "", ""},
                      ParseCase{"http://ho st:8080", false, "", 0, false, "", ""},
                      ParseCase{"http://host;rm -rf:8080", false, "", 0, false, "", ""},
                      ParseCase{"http://[::1:3128", false, "", 0, false, "", ""}));

struct NoProxyCase {
    const char* no_proxy;
    const char* host;
    std::uint16_t port;
    bool matches;
};

class NoProxy : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxy, Table)
{
    const auto& c = GetParam();
    EXPECT_EQ(hp::no_proxy_matches(c.no_proxy, c.host, c.port), c.matches)
        << c.no_proxy << " / " << c.host << ":" << c.port;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoProxy,
    ::testing::Values(
        NoProxyCase{"*", "anything.org", 443, true}, NoProxyCase{"example.com", "example.com", 443, true},
        NoProxyCase{"example.com", "www.Example.com", 443, true}, NoProxyCase{".example.com", "example.com", 443, true},
        NoProxyCase{"*.example.com", "a.b.example.com", 443, true},
        NoProxyCase{"example.com", "badexample.com", 443, false},
        NoProxyCase{"example.com", "example.com.evil.org", 443, false},
        NoProxyCase{"localhost, 127.0.0.1 ,example.com", "example.com", 80, true},
        NoProxyCase{"localhost 127.0.0.1", "127.0.0.1", 80, true},
        NoProxyCase{"example.com:8443", "example.com", 443, false},
        NoProxyCase{"example.com:443", "example.com", 443, true}, NoProxyCase{"10.0.0.0/8", "10.20.30.40", 443, true},
        NoProxyCase{"10.0.0.0/8", "11.0.0.1", 443, false}, NoProxyCase{"192.168.1.0/24", "192.168.1.255", 443, true},
        NoProxyCase{"192.168.1.0/33", "192.168.1.1", 443, false},
        NoProxyCase{"10.0.0.0/8", "10.example.com", 443, false}, NoProxyCase{"::1", "[::1]", 443, true},
        NoProxyCase{"[::1]", "[::1]", 443, true}, NoProxyCase{"", "example.com", 443, false},
        NoProxyCase{",,", "example.com", 443, false}, NoProxyCase{"example.com.", "example.com", 443, true}));

using Env = std::map<std::string, std::string>;

hp::EnvironmentProxySelector selector_for(Env env)
{
    return hp::EnvironmentProxySelector([env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end())
            return std::nullopt;
        return it->second;
    });
}

struct SelectCase {
    const char* label;
    Env env;
    const char* address;
    hp::Proxy expected;
};

class SelectFromEnvironment : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectFromEnvironment, Table)
{
    const auto& c = GetParam();
    const auto result = selector_for(c.env).select(c.address);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result[0] == c.expected) << c.label << ": got " << result[0].getHost() << ":" << result[0].getPort();
}

const hp::Proxy kDirect = hp::Proxy::NO_PROXY;

INSTANTIATE_TEST_SUITE_P(
    Table, SelectFromEnvironment,
    ::testing::Values(
        SelectCase{"nothing set", {}, "https://www.example.com/", kDirect},
        SelectCase{"https", {{"https_proxy", "http://p:3128"}}, "https://www.example.com/", hp::Proxy("p", 3128)},
        SelectCase{"upper case", {{"HTTPS_PROXY", "http://P:3128"}}, "https://www.example.com/", hp::Proxy("p", 3128)},
        SelectCase{"lower case wins",
                   {{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}},
                   "https://www.example.com/",
                   hp::Proxy("lower", 1)},
        SelectCase{"empty lower falls back",
                   {{"https_proxy", ""}, {"HTTPS_PROXY", "upper:2"}},
                   "https://www.example.com/",
                   hp::Proxy("upper", 2)},
        SelectCase{"http variable not used for https", {{"http_proxy", "p:3128"}}, "https://www.example.com/", kDirect},
        SelectCase{"http", {{"http_proxy", "p:3128"}}, "http://www.example.com/", hp::Proxy("p", 3128)},
        SelectCase{"credentials",
                   {{"https_proxy", "http://alice:s%3Acret@p:8080"}},
                   "https://www.example.com/",
                   hp::Proxy("p", 8080, hp::Credentials("alice", "s:cret"))},
        SelectCase{"no_proxy domain",
                   {{"https_proxy", "p:3128"}, {"no_proxy", ".example.com"}},
                   "https://www.example.com/",
                   kDirect},
        SelectCase{"NO_PROXY upper",
                   {{"https_proxy", "p:3128"}, {"NO_PROXY", "www.example.com"}},
                   "https://www.example.com:443/x",
                   kDirect},
        SelectCase{"no_proxy other host",
                   {{"https_proxy", "p:3128"}, {"no_proxy", "intranet"}},
                   "https://www.example.com/",
                   hp::Proxy("p", 3128)},
        SelectCase{"no_proxy port from address",
                   {{"https_proxy", "p:3128"}, {"no_proxy", "www.example.com:8443"}},
                   "https://www.example.com:8443/",
                   kDirect},
        SelectCase{"user info in address ignored",
                   {{"https_proxy", "p:3128"}, {"no_proxy", "www.example.com"}},
                   "https://bob@www.example.com/",
                   kDirect},
        SelectCase{"unusable value", {{"https_proxy", "socks5://p:1080"}}, "https://www.example.com/", kDirect},
        SelectCase{"unknown scheme", {{"https_proxy", "p:3128"}}, "ftp://www.example.com/", kDirect},
        SelectCase{"not an address", {{"https_proxy", "p:3128"}}, "www.example.com", kDirect}));

TEST(EnvironmentProxySelector, CredentialsNeverReachDiagnostics)
{
    qxtest::CaptureSink sink("foundation::httpproxy");
    foundation::log::set_channel_mask("foundation::httpproxy", 0xffffffffu);
    const auto bad = selector_for({{"https_proxy", "socks5://alice:hunter2@p:1080"}}).select("https://x.org/");
    const auto good = selector_for({{"https_proxy", "http://alice:hunter2@p:1080"}}).select("https://x.org/");
    foundation::log::set_channel_mask("foundation::httpproxy", 0);
    EXPECT_TRUE(bad[0] == hp::Proxy::NO_PROXY);
    EXPECT_TRUE(good[0].hasCredentials());
    const auto recs = sink.records();
    ASSERT_EQ(recs.size(), 1u);  // only the unusable value is reported
    EXPECT_NE(recs[0].message.find("https_proxy"), std::string::npos);
    for (const auto& r : recs) {
        EXPECT_EQ(r.message.find("hunter2"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("alice"), std::string::npos) << r.message;
    }
}

TEST(Proxy, NoProxyAndCredentials)
{
    EXPECT_TRUE(hp::Proxy::NO_PROXY.isDirect());
    EXPECT_FALSE(hp::Proxy::NO_PROXY.hasCredentials());
    EXPECT_THROW(hp::Proxy::NO_PROXY.getCredentials(), std::logic_error);
    EXPECT_TRUE(hp::Proxy("h", 1) != hp::Proxy("h", 1, hp::Credentials("u", "p")));
    EXPECT_TRUE(hp::Proxy("h", 1, hp::Credentials("u", "p")) == hp::Proxy("h", 1, hp::Credentials("u", "p")));
}

class FixedSelector : public hp::ProxySelector {
public:
    std::vector<hp::Proxy> select(const std::string&) const override { return {hp::Proxy("fixed", 1)}; }
};

TEST(ProxySelectorService, DefaultReplaceAndRemove)
{
    const auto original = hp::proxy_selector_service();
    ASSERT_TRUE(original);
    EXPECT_NE(dynamic_cast<hp::EnvironmentProxySelector*>(original.get()), nullptr);
    hp::set_proxy_selector_service(std::make_shared<FixedSelector>());
    EXPECT_EQ(hp::proxy_selector_service()->select("https://x.org/")[0].getHost(), "fixed");
    hp::set_proxy_selector_service(nullptr);
    EXPECT_EQ(hp::proxy_selector_service(), nullptr);
    hp::set_proxy_selector_service(original);
    EXPECT_EQ(hp::proxy_selector_service(), original);
}

}  // namespace
