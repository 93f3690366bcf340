// The launcher's non-silent road with real windows under Xvfb: the splash,
// the installer page served by the Java install service, closing, a service
// without a port, headless mode and a browser that dies under the installer.
// One case per process (a process has one Java VM).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "JailConnectorManagerQuor.h"
#include "JailContainerException.h"
#include "JailContainerLauncher.h"
#include "JailContainerNativeCBHelper.h"
#include "installer_test_support.h"
#include "private_network.h"
#include "qxtest/process_tree.h"
#include "qxtest/x11_windows.h"

namespace {

using namespace installer_test;
using Props = JailContainerLauncherProperties;
constexpr std::chrono::seconds kLimit{60};
const char kSplashTitle[] = "Installer splash";
const char kInstallerTitle[] = "Example installer";

// Waits (bounded) until a window titled `title` is viewable; with `close`,
// then asks it to close as its close button would.
bool waitForWindow(const std::string& title, bool close = false)
{
    return qxtest::waitForViewableWindow(title, kLimit) && (!close || qxtest::requestCloseByTitle(title, true));
}

bool windowViewable(const std::string& title)
{
    return qxtest::windowWithTitle(title, true);
}

// The real connector, which first waits until the splash is on the screen,
// or which reports no port at all.
class WatchingConnector : public JailConnectorManagerQuor {
public:
    explicit WatchingConnector(bool noPort) : noPort_(noPort) {}
    int startServer(JNIEnv* env, const std::string& root) override
    {
        splashSeen = waitForWindow(kSplashTitle);
        struct Then {
            std::function<void()>& run;
            ~Then()
            {
                if (run)
                    run();
            }
        } then{afterStart};
        return noPort_ ? 0 : JailConnectorManagerQuor::startServer(env, root);
    }
    std::atomic<bool> splashSeen{false};
    // Run once the service started (or failed to), on the launcher's thread.
    std::function<void()> afterStart;

private:
    const bool noPort_;
};

// Ports the kernel chooses from while the service starts (the browser's
// connections need the usual range again afterwards).
constexpr int kFirstPort = 41000;
constexpr int kLastPort = 41003;

// Another user's listener on ::1 (a child process of user nobody, forked
// before any thread runs): it answers every request with a page of its own
// and reports each request it got.
class Ipv6Squatter {
public:
    ~Ipv6Squatter()
    {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (reports_ >= 0)
            ::close(reports_);
    }
    // Listens on [::1] at the ports from `first` to `last`; false when it
    // could not.
    bool start(int first, int last)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return false;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(pipe[0]);
            ::_exit(serve(first, last, pipe[1]));
        }
        ::close(pipe[1]);
        reports_ = pipe[0];
        char ready = 0;
        return child_ > 0 && ::read(reports_, &ready, 1) == 1 && ready == 'l';
    }
    // Whether it got a request by now.
    bool asked() const
    {
        pollfd report{reports_, POLLIN, 0};
        return ::poll(&report, 1, 0) == 1;
    }

private:
    static int serve(int first, int last, int reports)
    {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 3;
        std::vector<pollfd> listeners;
        for (int port = first; port <= last; ++port) {
            const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            address.sin6_port = htons(static_cast<uint16_t>(port));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 16) != 0)
                return 4;
            listeners.push_back({fd, POLLIN, 0});
        }
        if (::write(reports, "l", 1) != 1)
            return 5;
        const std::string page = "<!DOCTYPE html><title>Another user's page</title>";
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
            "\r\nConnection: close\r\n\r\n" + page;
        for (;;) {
            if (::poll(listeners.data(), listeners.size(), -1) < 0)
                continue;
            for (pollfd& listener : listeners) {
                if ((listener.revents & POLLIN) == 0)
                    continue;
                const int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                char head[4096];
                if (::recv(client, head, sizeof head, 0) > 0) {
                    (void)!::write(reports, "r", 1);
                    (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
                ::close(client);
            }
        }
    }

    pid_t child_ = -1;
    int reports_ = -1;
};

class InstallerWindow : public ::testing::Test {
protected:
    // Runs the launcher on a thread of its own; the test drives the windows.
    void start(const JailContainerDisplayProperties& display, std::map<std::string, std::string> parameters = {},
               bool noPort = false)
    {
        connector_ = new WatchingConnector(noPort);
        connector_->afterStart = afterServiceStart_;
        launcher_ = std::make_unique<JailContainerLauncher>(connector_);
        properties_ = std::make_unique<Props>(Props::StartLocation{"ui/index.html"}, kRoot, "en_US", display,
                                              std::move(parameters));
        result_ = std::async(std::launch::async, [this] {
            return launcher_->displayInitializedJailContainer(*properties_, "java/jarext/example/example_installer.jar",
                                                              {{"com/corvantis/example/ExampleService", "register"}});
        });
    }
    // The launcher's result; a launcher that does not end fails the test
    // and the process (it cannot be abandoned).
    int result()
    {
        if (result_.wait_for(kLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the launcher did not return";
            std::_Exit(1);
        }
        return result_.get();
    }
    // Enters a network namespace of the test's own; skips the case when
    // there is none.
    void privateNetwork(bool ipv6)
    {
        const std::string why = installer_test::enterPrivateNetwork(ipv6);
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    std::function<void()> afterServiceStart_;
    WatchingConnector* connector_ = nullptr;
    std::unique_ptr<JailContainerLauncher> launcher_;
    std::unique_ptr<Props> properties_;
    std::future<int> result_;
};

TEST_F(InstallerWindow, SplashThenInstallerPageThenClosed)
{
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES);
    // The installer page comes from the Java service: its window appears
    // only once the service runs.
    ASSERT_TRUE(waitForWindow(kInstallerTitle)) << "no installer window";
    EXPECT_TRUE(connector_->splashSeen) << "the splash was not shown while the service started";
    EXPECT_FALSE(windowViewable(kSplashTitle)) << "the splash stayed";
    // Proxy credentials from outside code travel through a hidden window of
    // their own, which leaves the installer window alone.
    EXPECT_NO_THROW(JailContainerNativeCBHelper::getInstance()->performCallback({{"proxyCredential", "u:secret"}}));
    ASSERT_TRUE(waitForWindow(kInstallerTitle, true)) << "the installer window went away";
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_CLOSED);
    EXPECT_FALSE(serviceRunning(runningJavaEnv()));
}

TEST_F(InstallerWindow, APopUpShowsItsPageInAWindowOfItsOwn)
{
    // As on a desktop: the window manager frames and places the windows.
    qxtest::WindowManager windowManager;
    std::string error;
    ASSERT_TRUE(windowManager.ensureRunning(error)) << error;
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES, {{"licence", "1"}});
    ASSERT_TRUE(waitForWindow("Example licence")) << "no pop-up window";
    // The licence page's own background fills the pop-up, at the size the
    // page asked for.
    constexpr std::uint32_t kLicenceColour = 0x2060a0;
    qxtest::WindowPixels shown;
    const bool painted = qxtest::waitUntil(
        [&shown] {
            return qxtest::windowPixels("Example licence", shown) &&
                   shown.count(kLicenceColour) > shown.pixels.size() / 2;
        },
        kLimit);
    EXPECT_TRUE(painted) << "the pop-up shows " << shown.count(0) << " black pixels of " << shown.pixels.size()
                         << " and " << shown.count(kLicenceColour) << " of its page's colour";
    EXPECT_EQ(shown.width, 420);
    EXPECT_EQ(shown.height, 300);
    ASSERT_TRUE(qxtest::requestCloseByTitle("Example licence", true));
    EXPECT_TRUE(qxtest::waitUntilWindowGone("Example licence", kLimit)) << "the pop-up was not closed on request";
    ASSERT_TRUE(waitForWindow(kInstallerTitle, true)) << "the installer window went away";
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_CLOSED);
}

TEST_F(InstallerWindow, AServiceWithoutPortEndsWith127)
{
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES, {}, true);
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_NO_PORT);
    EXPECT_TRUE(connector_->splashSeen);
    EXPECT_FALSE(windowViewable(kSplashTitle)) << "the splash stayed";
    EXPECT_FALSE(windowViewable(kInstallerTitle));
}

TEST_F(InstallerWindow, HeadlessPageClosesItself)
{
    // Hidden installer window; the page asks to close once it has loaded.
    const JailContainerDisplayProperties headlessWithSplash(JailContainerDisplayProperties::HEADLESS, "", 475, 395,
                                                            false, true);
    start(headlessWithSplash, {{"autoclose", "1"}});
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_CLOSED);
    EXPECT_TRUE(connector_->splashSeen);
}

TEST_F(InstallerWindow, ABrowserThatDiesEndsTheWait)
{
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES);
    ASSERT_TRUE(waitForWindow(kInstallerTitle)) << "no installer window";
    const pid_t browser = qxtest::childNamed(::getpid(), "VESKARWindow");
    ASSERT_GT(browser, 0);
    ASSERT_EQ(::kill(browser, SIGKILL), 0);
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_WINDOW_FAILED);
}

// Another user that listens on ::1 at every port the kernel offers cannot
// take the installer window: the service, unable to hold both loopback
// addresses of one port, does not start, and the listener is never asked.
TEST_F(InstallerWindow, AnotherUsersListenerOnIpv6LoopbackNeverServesTheWindow)
{
    privateNetwork(true);
    if (IsSkipped())
        return;
    ASSERT_TRUE(installer_test::setPortRange(kFirstPort, kLastPort));
    Ipv6Squatter squatter;
    ASSERT_TRUE(squatter.start(kFirstPort, kLastPort)) << "user nobody could not listen on ::1";
    afterServiceStart_ = [] { installer_test::setPortRange(32768, 60999); };
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES);
    // Either the launcher ends, or the other user's page reaches a window.
    const bool settled = qxtest::waitUntil(
        [&] { return squatter.asked() || result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        kLimit);
    EXPECT_TRUE(settled);
    EXPECT_FALSE(squatter.asked()) << "the installer window asked another user's listener on ::1";
    if (squatter.asked())
        std::_Exit(1);  // the launcher shows that page: it cannot be ended from here
    EXPECT_THROW(result(), JailContainerException) << "the installer started without holding ::1";
    EXPECT_FALSE(windowViewable(kInstallerTitle));
}

// Twins: beside another user's listener on ::1 at some of the ports, and on
// a machine without an IPv6 loopback, the installer window shows the
// installer's page.
TEST_F(InstallerWindow, ShowsTheInstallerPageBesideAnotherUsersListenerOnIpv6Loopback)
{
    privateNetwork(true);
    if (IsSkipped())
        return;
    ASSERT_TRUE(installer_test::setPortRange(kFirstPort, kLastPort));
    Ipv6Squatter squatter;
    ASSERT_TRUE(squatter.start(kFirstPort, kLastPort - 1)) << "user nobody could not listen on ::1";
    afterServiceStart_ = [] { installer_test::setPortRange(32768, 60999); };
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES);
    ASSERT_TRUE(waitForWindow(kInstallerTitle)) << "no installer window";
    EXPECT_FALSE(squatter.asked()) << "the installer window asked another user's listener on ::1";
    ASSERT_TRUE(waitForWindow(kInstallerTitle, true)) << "the installer window went away";
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_CLOSED);
}

TEST_F(InstallerWindow, ShowsTheInstallerPageWithoutAnIpv6Loopback)
{
    privateNetwork(false);
    if (IsSkipped())
        return;
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES);
    ASSERT_TRUE(waitForWindow(kInstallerTitle)) << "no installer window";
    ASSERT_TRUE(waitForWindow(kInstallerTitle, true)) << "the installer window went away";
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_CLOSED);
}

}  // namespace
