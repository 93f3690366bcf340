// The launcher's non-silent road with real windows under Xvfb: the splash,
// the installer page served by the Java install service, closing, a service
// without a port, headless mode and a browser that dies under the installer.
// One case per process (a process has one Java VM).

#include <gtest/gtest.h>

#include <signal.h>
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
#include "JailContainerLauncher.h"
#include "JailContainerNativeCBHelper.h"
#include "installer_test_support.h"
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
        return noPort_ ? 0 : JailConnectorManagerQuor::startServer(env, root);
    }
    std::atomic<bool> splashSeen{false};

private:
    const bool noPort_;
};

class InstallerWindow : public ::testing::Test {
protected:
    // Runs the launcher on a thread of its own; the test drives the windows.
    void start(const JailContainerDisplayProperties& display, std::map<std::string, std::string> parameters = {},
               bool noPort = false)
    {
        connector_ = new WatchingConnector(noPort);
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

}  // namespace
