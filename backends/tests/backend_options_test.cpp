// Argument list, startup options, proxy credentials and executable location.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "BrowserAppProcess.h"
#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"

namespace {

using Args = std::vector<std::string>;

// The host's own pid as text; every command line built here ends with "-processid=" followed by
// it, so the expected lists below can name that last argument exactly.
const std::string kPid = std::to_string(static_cast<long>(::getpid()));

// Empty options, port 0, no locale, false, no proxy: only the fixed switches remain, with the
// cache folder last but one and the pid last, nine in all.
TEST(CommandLine, DefaultsGiveNineArguments)
{
    const Args args = BrowserAppProcess::buildCommandLine("", 0, "", false, "", "/tmp/cachedir");
    const Args expected = {"-from-webwindow",
                           "--proxy-bypass-list=<local>",
                           "-custom-close-listener-enable=1",
                           "-log-severity=disable",
                           "--disable-background-timer-throttling",
                           "--disable-renderer-backgrounding",
                           "--disable-gpu-shader-disk-cache",
                           "-cache-path=/tmp/cachedir",
                           "-processid=" + kPid};
    EXPECT_EQ(args, expected);
}

TEST(CommandLine, EverySwitchInItsPlace)
{
    // Against the defaults, port 9222 adds -remote-debugging-port after the bypass list, the proxy
    // adds --proxy-server before it, "de-DE" adds -locale after the three --disable switches, and
    // true adds the three GPU switches after the locale; the cache path and pid still come last.
    const Args args = BrowserAppProcess::buildCommandLine("", 9222, "de-DE", true, "proxy.test:8080", "/tmp/c");
    const Args expected = {"-from-webwindow",
                           "--proxy-server=proxy.test:8080",
                           "--proxy-bypass-list=<local>",
                           "-remote-debugging-port=9222",
                           "-custom-close-listener-enable=1",
                           "-log-severity=disable",
                           "--disable-background-timer-throttling",
                           "--disable-renderer-backgrounding",
                           "--disable-gpu-shader-disk-cache",
                           "-locale=de-DE",
                           "--disable-gpu",
                           "--disable-accelerated-2d-canvas",
                           "--disable-gpu-compositing",
                           "-cache-path=/tmp/c",
                           "-processid=" + kPid};
    EXPECT_EQ(args, expected);
}

TEST(CommandLine, NegativeDebugPortKeepsItsSign)
{
    // The port switch is written for any nonzero port, sign included: -5 gives
    // "-remote-debugging-port=-5", while 0 in the defaults gives none.
    const Args args = BrowserAppProcess::buildCommandLine("", -5, "", false, "", "/tmp/c");
    EXPECT_NE(std::find(args.begin(), args.end(), "-remote-debugging-port=-5"), args.end());
}

TEST(CommandLine, FromWebwindowAnywhereSuppressesTheBackEndSwitches)
{
    // "-from-webwindow" is found as a plain substring, even inside another word, and then
    // buildCommandLine returns an empty list whatever the other inputs are.
    for (const std::string options : {"-from-webwindow", "--x=notfrom-webwindowreally", "-a -b-from-webwindow"}) {
        EXPECT_TRUE(BrowserAppProcess::buildCommandLine(options, 9222, "en", true, "p", "/tmp/c").empty()) << options;
    }
}

// One row of the split table: the options string and the whole list expected after parsing it onto
// {"-base"}.
struct SplitCase {
    std::string options;
    Args expected;
};

class StartupOptionSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(StartupOptionSplit, SplitsAtSpacesAndJoinsWords)
{
    // The list starts non-empty so that a word joined to the previous argument shows up as a
    // change to "-base".
    Args args = {"-base"};
    int port = 0;
    std::string cache = "/own";
    BrowserAppProcess::parseStartupOptions(GetParam().options, args, port, cache);
    EXPECT_EQ(args, GetParam().expected);
}

// A word not starting with '-' joins the previous argument with one space: "-a one two -b" gives
// "-a one two" and "-b", "word -a" turns "-base" into "-base word". Empty words between spaces
// join too (" -a" makes "-base ", "-a  -b" makes "-a "), but a trailing space adds nothing.
INSTANTIATE_TEST_SUITE_P(Table, StartupOptionSplit,
                         ::testing::Values(SplitCase{"", {"-base"}}, SplitCase{"-a", {"-base", "-a"}},
                                           SplitCase{"-a one two -b", {"-base", "-a one two", "-b"}},
                                           SplitCase{"-a  -b", {"-base", "-a ", "-b"}},
                                           SplitCase{" -a", {"-base ", "-a"}}, SplitCase{"-a ", {"-base", "-a"}},
                                           SplitCase{"word -a", {"-base word", "-a"}},
                                           SplitCase{"--title=a b c", {"-base", "--title=a b c"}}));

// With an empty list, a leading word has nothing to join and becomes its own argument;
// "-from-webwindow" passes through parsing untouched, since only buildCommandLine reacts to it.
TEST(StartupOptions, LeadingWordWithNothingToContinueBecomesAnArgument)
{
    Args args;
    int port = 0;
    std::string cache;
    BrowserAppProcess::parseStartupOptions("word -from-webwindow", args, port, cache);
    EXPECT_EQ(args, (Args{"word", "-from-webwindow"}));
}

// One row of the override table: a single token and the port and cache path expected after
// applying it.
struct OverrideCase {
    std::string token;
    int port;
    std::string cache;
};

class StartupOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(StartupOverride, ReadsDebugPortAndCachePath)
{
    // Start values 7 and "/own" that no row expects unless its token leaves them alone, so each
    // row shows which field it set.
    int port = 7;
    std::string cache = "/own";
    BrowserAppProcess::applyStartupOverride(GetParam().token, port, cache);
    EXPECT_EQ(port, GetParam().port);
    EXPECT_EQ(cache, GetParam().cache);
}

// The port value is read as a leading integer: a leading space is skipped and the rest ignored ("
// 42x" gives 42, "12=13" gives 12), and "abc" gives 0. The cache value ends at the next '='
// ("/a=b" gives "/a"). One or two dashes are accepted; other names leave both fields as they were.
INSTANTIATE_TEST_SUITE_P(Table, StartupOverride,
                         ::testing::Values(OverrideCase{"-remote-debugging-port=9333", 9333, "/own"},
                                           OverrideCase{"--remote-debugging-port= 42x", 42, "/own"},
                                           OverrideCase{"--remote-debugging-port=-3", -3, "/own"},
                                           OverrideCase{"--remote-debugging-port=abc", 0, "/own"},
                                           OverrideCase{"--remote-debugging-port=12=13", 12, "/own"},
                                           OverrideCase{"-cache-path=/data/cache", 7, "/data/cache"},
                                           OverrideCase{"-cache-path=/a=b", 7, "/a"},
                                           OverrideCase{"-other=1", 7, "/own"}, OverrideCase{"-novalue", 7, "/own"}));

// A known name with no value, with or without '=', throws std::out_of_range; the process tests
// show that exception leaving the window constructor before any child starts.
TEST(StartupOverride, OverrideWithoutValueIsRefused)
{
    for (const std::string token :
         {"-remote-debugging-port", "-remote-debugging-port=", "-cache-path", "--cache-path="}) {
        int port = 0;
        std::string cache;
        EXPECT_THROW(BrowserAppProcess::applyStartupOverride(token, port, cache), std::out_of_range) << token;
    }
}

// The port comes from the token alone, 9000, while the following word still joins that argument as
// text.
TEST(StartupOptions, OverrideSeesOnlyItsToken)
{
    Args args;
    int port = 0;
    std::string cache;
    BrowserAppProcess::parseStartupOptions("-remote-debugging-port=9000 1234", args, port, cache);
    EXPECT_EQ(port, 9000);
    EXPECT_EQ(args, (Args{"-remote-debugging-port=9000 1234"}));
}

struct CredentialCase {
    std::string credentials;
    std::string user;
    std::string password;
};

class ProxyCredentials : public ::testing::TestWithParam<CredentialCase> {};

// The user is everything before the first colon and the password everything after it, later colons
// included; without a colon the whole string is the user and the password stays empty.
TEST_P(ProxyCredentials, SplitAtTheFirstColonOnly)
{
    std::string user;
    std::string password;
    webwindow_extprocess::splitProxyCredentials(GetParam().credentials, user, password);
    EXPECT_EQ(user, GetParam().user);
    EXPECT_EQ(password, GetParam().password);
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyCredentials,
                         ::testing::Values(CredentialCase{"alice", "alice", ""},
                                           CredentialCase{"alice:secret", "alice", "secret"},
                                           CredentialCase{"alice:se:cr:et", "alice", "se:cr:et"},
                                           CredentialCase{":secret", "", "secret"},
                                           CredentialCase{"alice:", "alice", ""}));

// No browser process exists here: the startup options read back as a list holding one empty
// string, the port as 0, the process as null, and closing is a no-op. Credentials set now are
// kept, unlike while a process runs; they are reset so later tests start without them.
TEST(Manager, WithoutBrowserProcess)
{
    auto* manager = webwindowManager_extprocess::Instance();
    ASSERT_FALSE(manager->hasBrowserProcess());
    EXPECT_EQ(manager->getCurrentStartupOptions(), Args{""});
    EXPECT_EQ(manager->getDebugPort(), 0);
    EXPECT_EQ(manager->browserProcess(), nullptr);
    manager->closeBrower();  // nothing to close
    manager->setProxyCredentials("u:p");
    EXPECT_EQ(manager->getProxyCredentials(), "u:p");
    manager->setProxyCredentials("");
}

TEST(Manager, InstanceIsCreatedOnce)
{
    // Pre-sized so each thread writes only its own slot and needs no lock.
    std::vector<webwindowManager_extprocess*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = webwindowManager_extprocess::Instance(); });
    for (auto& t : threads)
        t.join();
    // All eight concurrent first calls and a later call return the same pointer.
    for (auto* each : seen)
        EXPECT_EQ(each, webwindowManager_extprocess::Instance());
}

// The library folder is absolute and ends with '/', and the default executable is "VESKARWindow"
// directly inside it.
TEST(Manager, DefaultExecutableIsAbsoluteAndBesideTheLibrary)
{
    const std::string folder = webwindowManager_extprocess::getLibraryFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(webwindowManager_extprocess::getDefaultExecutablePath(), folder + "VESKARWindow");
    // The library lives in the common output folder beside this test program.
    const std::string self = QX_SCRIPTED_CHILD;
    // The part of the scripted child's path up to and including its last '/'.
    EXPECT_EQ(folder, self.substr(0, self.rfind('/') + 1));
}

}  // namespace
