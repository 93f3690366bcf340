// The launcher's non-silent road with real windows under Xvfb: the splash,
// the installer page served by the Java install service, closing, a service
// without a port, headless mode and a browser that dies under the installer.
// One case per process (a process has one Java VM).

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>

#include <atomic>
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

namespace {

using namespace installer_test;
using Clock = std::chrono::steady_clock;
using Props = JailContainerLauncherProperties;
constexpr std::chrono::seconds kLimit{60};
const char kSplashTitle[] = "Installer splash";
const char kInstallerTitle[] = "Example installer";

// A viewable top-level window with this title (WM_NAME), or 0.
Window findWindow(Display* display, Window parent, const std::string& title, int depth = 0)
{
    Window root = 0;
    Window parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            if (title == name && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
        if (found == 0 && depth < 2)  // a window manager may have reparented it
            found = findWindow(display, children[i], title, depth + 1);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Windows come and go while the tests look at them: an error about a window
// that vanished is no reason to end the process.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

Display* openDisplay()
{
    XSetErrorHandler(ignoreXError);
    return XOpenDisplay(nullptr);
}

// Waits (bounded) until a window titled `title` is viewable; with `close`,
// then asks it to close as its close button would.
bool waitForWindow(const std::string& title, bool close = false)
{
    Display* display = openDisplay();
    if (display == nullptr)
        return false;
    const auto deadline = Clock::now() + kLimit;
    Window window = 0;
    while ((window = findWindow(display, DefaultRootWindow(display), title)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (window != 0 && close) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

bool windowViewable(const std::string& title)
{
    Display* display = openDisplay();
    if (display == nullptr)
        return false;
    const bool found = findWindow(display, DefaultRootWindow(display), title) != 0;
    XCloseDisplay(display);
    return found;
}

bool waitUntilGone(const std::string& title)
{
    const auto deadline = Clock::now() + kLimit;
    while (windowViewable(title)) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The browser-window executable started by this process, or 0.
pid_t browserProcess()
{
    const std::string tasks = "/proc/" + std::to_string(::getpid()) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    pid_t found = 0;
    while (dir != nullptr && found == 0) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        std::ifstream children(tasks + "/" + entry->d_name + "/children");
        pid_t child = 0;
        while (found == 0 && children >> child) {
            std::string name;
            std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
            if (name == "VESKARWindow")
                found = child;
        }
    }
    if (dir != nullptr)
        ::closedir(dir);
    return found;
}

// The real connector, which first waits until the splash is on the screen,
// or which reports no port at all.
class WatchingConnector : public JailConnectorManagerQuor {
public:
    explicit WatchingConnector(bool noPort) : _noPort(noPort) {}
    int startServer(JNIEnv* env, const std::string& root) override
    {
        splashSeen = waitForWindow(kSplashTitle);
        return _noPort ? 0 : JailConnectorManagerQuor::startServer(env, root);
    }
    std::atomic<bool> splashSeen{false};

private:
    const bool _noPort;
};

class InstallerWindow : public ::testing::Test {
protected:
    // Runs the launcher on a thread of its own; the test drives the windows.
    void start(const JailContainerDisplayProperties& display, std::map<std::string, std::string> parameters = {},
               bool noPort = false)
    {
        _connector = new WatchingConnector(noPort);
        _launcher = std::make_unique<JailContainerLauncher>(_connector);
        _properties = std::make_unique<Props>(Props::StartLocation{"ui/index.html"}, kRoot, "en_US", display,
                                              std::move(parameters));
        _result = std::async(std::launch::async, [this] {
            return _launcher->displayInitializedJailContainer(
                *_properties, "java/jarext/example/example_installer.jar",
                {{"com/corvantis/example/ExampleService", "register"}});
        });
    }
    // The launcher's result; a launcher that does not end fails the test
    // and the process (it cannot be abandoned).
    int result()
    {
        if (_result.wait_for(kLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the launcher did not return";
            std::_Exit(1);
        }
        return _result.get();
    }

    WatchingConnector* _connector = nullptr;
    std::unique_ptr<JailContainerLauncher> _launcher;
    std::unique_ptr<Props> _properties;
    std::future<int> _result;
};

TEST_F(InstallerWindow, SplashThenInstallerPageThenClosed)
{
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES);
    // The installer page comes from the Java service: its window appears
    // only once the service runs.
    ASSERT_TRUE(waitForWindow(kInstallerTitle)) << "no installer window";
    EXPECT_TRUE(_connector->splashSeen) << "the splash was not shown while the service started";
    EXPECT_FALSE(windowViewable(kSplashTitle)) << "the splash stayed";
    // Proxy credentials from outside code travel through a hidden window of
    // their own, which leaves the installer window alone.
    EXPECT_NO_THROW(JailContainerNativeCBHelper::getInstance()->performCallback({{"proxyCredential", "u:secret"}}));
    ASSERT_TRUE(waitForWindow(kInstallerTitle, true)) << "the installer window went away";
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_CLOSED);
    EXPECT_FALSE(serviceRunning(runningJavaEnv()));
}

TEST_F(InstallerWindow, APopUpGetsAWindowOfItsOwn)
{
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES, {{"licence", "1"}});
    ASSERT_TRUE(waitForWindow("Example licence", true)) << "no pop-up window";
    EXPECT_TRUE(waitUntilGone("Example licence")) << "the pop-up was not closed on request";
    ASSERT_TRUE(waitForWindow(kInstallerTitle, true)) << "the installer window went away";
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_CLOSED);
}

TEST_F(InstallerWindow, AServiceWithoutPortEndsWith127)
{
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES, {}, true);
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_NO_PORT);
    EXPECT_TRUE(_connector->splashSeen);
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
    EXPECT_TRUE(_connector->splashSeen);
}

TEST_F(InstallerWindow, ABrowserThatDiesEndsTheWait)
{
    start(JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES);
    ASSERT_TRUE(waitForWindow(kInstallerTitle)) << "no installer window";
    const pid_t browser = browserProcess();
    ASSERT_GT(browser, 0);
    ASSERT_EQ(::kill(browser, SIGKILL), 0);
    EXPECT_EQ(result(), JailContainerLauncher::RESULT_WINDOW_FAILED);
}

}  // namespace
