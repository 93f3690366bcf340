/*
 * Runs the installer. The root and client jar are checked, the data callback is installed, and a
 * Java VM is started with a class path built from the installation root. In silent mode a client
 * function or a Java class's `clientMain` runs and its result is returned. Otherwise a splash
 * window runs on its own thread while the VM and server start, then the installer page opens in a
 * web window until it closes. `CallbackTarget` is shared with the callback through a weak pointer,
 * so a callback arriving after the launcher is gone does nothing.
 */
#include "JailContainerLauncher.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>
#include <thread>

#include "InstallerAddress.h"
#include "JailConnectorManagerQuor.h"
#include "JailContainerEventHandler.h"
#include "JailContainerException.h"
#include "JailContainerNativeCBHelper.h"
#include "JavaRuntime.h"
#include "webwindow.h"

namespace {

// Kept distinct from other errors so the page path can return `RESULT_NO_DISPLAY` and the splash
// thread can stay silent.
class DisplayError : public std::runtime_error {
public:
    DisplayError() : std::runtime_error("No display available.") {}
};

// Paths relative to the installation root. They are joined with ":" into the VM's class path.
constexpr char kServiceJar[] = "/java/jarext/quor_server_impl/quor_server_impl.jar";
constexpr char kConnectorJar[] = "/java/jarext/connector_impl/dunx_impl_java/dunx_impl.jar";
constexpr int kSplashWidth = 412;
constexpr int kSplashHeight = 424;
constexpr int kProxyWindowWidth = 120;
constexpr int kProxyWindowHeight = 300;
constexpr int kSilentLauncherFailed = 54;

// A window of the launcher: the values every one of its windows shares.
std::unique_ptr<webwindow> openWindow(webwindow_util::IEventHandler& handler, const std::string& url,
                                      const std::string& locale, const webwindow_defs::_WindowPosition& bounds,
                                      const std::string& windowType, const std::string& proxyCredentials)
{
    return std::make_unique<webwindow>(handler, url, locale, 0, bounds, windowType, std::string(), true,
                                       webwindow_defs::BottomLeft, webwindow_defs::ExtProcess, std::string(),
                                       proxyCredentials, std::string(), std::string(), false, 0);
}

// Signals the splash handler and joins the splash thread on every way out.
class SplashThread {
public:
    // The thread captures `launcher`, `root` and `properties` by reference, so these must outlive
    // this object. The destructor joins, which holds when the object is a local in the frame that
    // owns them. The handler is captured by shared copy.
    SplashThread(JailContainerLauncher& launcher, const std::string& root,
                 const JailContainerLauncherProperties& properties)
        : handler_(std::make_shared<JailContainerEventHandler>())
    {
        thread_ = std::thread([&launcher, &root, &properties, handler = handler_] {
            try {
                launcher.displaySplash(root, handler, properties);
            } catch (const DisplayError&) {
                // The caller reports a missing display itself.
            } catch (const std::exception& e) {
                std::cerr << "The splash window failed: " << e.what() << std::endl;
            }
        });
    }
    ~SplashThread() { close(); }
    SplashThread(const SplashThread&) = delete;
    SplashThread& operator=(const SplashThread&) = delete;

    // Repeat calls return at once because `joinable` is checked first. Signalling releases
    // `displaySplash`'s wait. If `displaySplash` threw before waiting, the thread has already
    // ended and `join` returns immediately.
    void close()
    {
        if (!thread_.joinable())
            return;
        handler_->onWindowClosing();
        thread_.join();
    }

private:
    std::shared_ptr<JailContainerEventHandler> handler_;
    std::thread thread_;
};

}  // namespace

// The native callback's way back to the launcher; cut when the launcher goes.
struct JailContainerLauncher::CallbackTarget {
    // Serialises a running proxy callback against the destructor clearing `launcher`.
    std::mutex mutex;
    JailContainerLauncher* launcher = nullptr;
};

// Takes ownership of `manager`, which the destructor deletes. It must be non-null, since
// `runEntryPoint` uses it unchecked.
JailContainerLauncher::JailContainerLauncher(AbstractJailConnectorManager* manager)
    : handler_(std::make_shared<JailContainerEventHandler>()),
      connectorManager_(manager),
      callbackTarget_(std::make_shared<CallbackTarget>())
{
    callbackTarget_->launcher = this;
}

JailContainerLauncher::JailContainerLauncher() : JailContainerLauncher(new JailConnectorManagerQuor()) {}

// Clears the helper's callback first so that no new calls arrive. The pointer is then reset under
// the mutex, and the manager is deleted only after that.
JailContainerLauncher::~JailContainerLauncher()
{
    JailContainerNativeCBHelper::getInstance()->clearCallbackOf(this);
    {
        // Waits for a proxy callback that is running on another thread.
        std::lock_guard<std::mutex> lock(callbackTarget_->mutex);
        callbackTarget_->launcher = nullptr;
    }
    delete connectorManager_;
}

int JailContainerLauncher::displayInitializedJailContainer(const JailContainerLauncherProperties& properties,
                                                           const char* clientJar, const Services& services)
{
    // The callback may be kept by the helper after this launcher is destroyed. `lock` fails once
    // the target is freed, and a null `launcher` means destruction has begun.
    std::weak_ptr<CallbackTarget> target = callbackTarget_;
    return runEntryPoint(properties, clientJar, services, [target](std::map<std::string, std::string> values) {
        const auto live = target.lock();
        if (!live)
            return;
        std::lock_guard<std::mutex> lock(live->mutex);
        if (live->launcher != nullptr)
            live->launcher->proxyCallBack(std::move(values));
    });
}

// Installs the caller's callback directly, without the proxy-window handling.
int JailContainerLauncher::displayInitializedJailContainerWithDataCallback(
    const JailContainerLauncherProperties& properties, const char* clientJar, const Services& services,
    DataCallback dataCallback)
{
    return runEntryPoint(properties, clientJar, services, std::move(dataCallback));
}

int JailContainerLauncher::runEntryPoint(const JailContainerLauncherProperties& properties, const char* clientJar,
                                         const Services& services, DataCallback callback)
{
    // Refused before anything shows or starts: the class path would name other files.
    refusePathListSeparator("The installation root", properties.getExecRoot());
    // A null client jar is checked as an empty string.
    refusePathListSeparator("The client jar", clientJar ? clientJar : "");
    // Installed before the VM starts, with this launcher as owner. The destructor's
    // `clearCallbackOf` removes it.
    JailContainerNativeCBHelper::getInstance()->setCallback(callback, this);
    connectorManager_->setServices(services);
    // Registration is deferred into a callback, which both paths invoke once the VM is up.
    auto registerServices = [this](JNIEnv* env) { connectorManager_->registerServices(env); };
    if (properties.getDisplayProperties().isSilent())
        return displayInitializedJailContainerSilent(properties, clientJar, registerServices);
    return displayInitializedJailContainerNonSilent(properties, clientJar, registerServices);
}

void JailContainerLauncher::addRootToPathMapping(const std::string& prefix)
{
    connectorManager_->setRoot(prefix);
}

// Opens the default display on each call and halves the default screen's size: 1920x1080 gives
// (960, 540). Without a display it throws `DisplayError` and leaves `x` and `y` unchanged.
void JailContainerLauncher::computeScreenCenter(int& x, int& y) const
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        throw DisplayError();
    const int screen = DefaultScreen(display);
    x = DisplayWidth(display, screen) / 2;
    y = DisplayHeight(display, screen) / 2;
    XCloseDisplay(display);
}

webwindow_defs::_WindowPosition JailContainerLauncher::computeWindowBounds(int width, int height) const
{
    int x = 0;
    int y = 0;
    computeScreenCenter(x, y);
    // Centres the window: 412x424 on 1920x1080 gives x = 960 - 206 = 754, y = 540 - 212 = 328.
    return webwindow_defs::_WindowPosition{x - width / 2, y - height / 2, width, height};
}

webwindow_defs::_WindowPosition JailContainerLauncher::computeWindowBounds(
    const JailContainerLauncherProperties& properties) const
{
    const auto& display = properties.getDisplayProperties();
    return computeWindowBounds(display.getWidth(), display.getHeight());
}

std::string JailContainerLauncher::getCurrentRoot() const
{
    // Reads the executable path from the process's /proc exe link; `readlink` does not terminate
    // the buffer, so `length` bounds the string.
    const std::string link = "/proc/" + std::to_string(::getpid()) + "/exe";
    char buffer[2048] = {};
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // Only lengths from 1 to 2046 are kept. A failed read, or one that may have been cut at the
    // buffer size, gives "", which yields "". "/opt/app/bin/tux64/setup" yields "/opt/app". A path
    // without "/bin/tux64/" throws `std::out_of_range`.
    const bool kept = length >= 1 && length <= static_cast<ssize_t>(sizeof buffer) - 2;
    return installationRootFromExecutable(kept ? std::string(buffer, static_cast<std::size_t>(length)) : "");
}

std::string JailContainerLauncher::getCurrentShortPathRoot() const
{
    return getCurrentRoot();
}

install::platformutil::CommandLineArguments JailContainerLauncher::parseCommandLineArguments(int argc,
                                                                                             const char** argv)
{
    return install::platformutil::RuntimeUtility::parseCommandLineArguments(argc, argv);
}

// Acts only on the "proxyCredential" key; other values are ignored. It runs on the caller's thread
// while holding `CallbackTarget`'s mutex. Without a display, `computeWindowBounds` throws
// `DisplayError`.
void JailContainerLauncher::proxyCallBack(std::map<std::string, std::string> values)
{
    const auto credentials = values.find("proxyCredential");
    if (credentials == values.end())
        return;
    auto handler = std::make_shared<JailContainerEventHandler>();
    const auto bounds = computeWindowBounds(kProxyWindowWidth, kProxyWindowHeight);
    // Never shown: creating it hands the credentials to the browser process.
    auto window = openWindow(*handler, std::string(), "en-US", bounds, "NoTitleBar", credentials->second);
    window->close();
}

int JailContainerLauncher::displayInitializedJailContainerNonSilent(const JailContainerLauncherProperties& properties,
                                                                    const char* clientJar,
                                                                    std::function<void(JNIEnv*)> onJavaStarted)
{
    // With root "/r" and jar "c.jar" this is "/r" + service jar + ":/r" + connector jar +
    // ":/r/c.jar".
    const std::string& root = properties.getExecRoot();
    const std::string classPath =
        root + kServiceJar + ":" + root + kConnectorJar + ":" + root + "/" + (clientJar ? clientJar : "");

    // Started before the VM so it shows during VM and server startup. Its destructor closes and
    // joins on every exit, including throws from `startJavaVM` or `startServer`.
    SplashThread splash(*this, root, properties);
    JNIEnv* env = startJavaVM(root, classPath, properties);
    const int port = connectorManager_->startServer(env, properties.getExecRoot());
    if (port < 1)
        return RESULT_NO_PORT;

    // Services are registered after the server starts. A failure stops the server before
    // rethrowing.
    try {
        onJavaStarted(env);
    } catch (...) {
        connectorManager_->stopServer(env);
        throw;
    }

    int result = RESULT_WINDOW_FAILED;
    const std::string url = buildPageAddress(port, properties.getStartLocation(), properties.getExecRoot(),
                                             properties.getAdditionalQueryParameters());
    webwindow_defs::_WindowPosition bounds;
    // The display is checked only here. A missing display closes the splash and stops the server
    // before returning.
    try {
        bounds = computeWindowBounds(properties);
    } catch (const DisplayError& e) {
        std::cerr << e.what() << std::endl;
        splash.close();
        connectorManager_->stopServer(env);
        return RESULT_NO_DISPLAY;
    }
    // The splash closes as soon as the installer page's service is ready.
    splash.close();

    // `url`, `properties` and `bounds` are copied. `result` is taken by reference, which holds
    // because `join` runs before return. Exceptions are caught inside, since one escaping a
    // `std::thread` would end the process.
    std::thread client([this, url, copy = properties, bounds, &result] {
        try {
            result = startClient(url, copy, bounds);
        } catch (const std::exception& e) {
            std::cerr << "The installer window failed: " << e.what() << std::endl;
            result = RESULT_WINDOW_FAILED;
        }
    });
    client.join();
    connectorManager_->stopServer(env);
    return result;
}

// Uses a class path without the service jar and starts no server or window. A client function
// takes precedence over the launcher class. Both receive the parameters, which the silent
// constructors extend with "veskarroot".
int JailContainerLauncher::displayInitializedJailContainerSilent(const JailContainerLauncherProperties& properties,
                                                                 const char* clientJar,
                                                                 std::function<void(JNIEnv*)> onJavaStarted)
{
    const std::string& root = properties.getExecRoot();
    const std::string classPath = root + kConnectorJar + ":" + root + "/" + (clientJar ? clientJar : "");
    JNIEnv* env = startJavaVM(root, classPath, properties);
    onJavaStarted(env);

    const auto parameters = properties.getAdditionalQueryParameters();
    if (const auto clientFunction = properties.getClientFunction())
        return clientFunction(parameters);
    const std::string& launcherClass = properties.getStartLocation();
    if (launcherClass.empty())
        throw std::runtime_error("No silent launcher provided");

    // This local map is deleted on every path after this point: through `fail` on errors, or below
    // on success.
    jobject map = createJavaMap(parameters, env);
    // The Java exception is printed and cleared: the VM outlives this call.
    auto fail = [env, map](const char* message) {
        describeJavaException(env);
        env->DeleteLocalRef(map);
        return JailContainerException(kSilentLauncherFailed, message);
    };
    jclass silentClass = env->FindClass(launcherClass.c_str());
    if (env->ExceptionCheck())
        throw fail("Silent launcher class not found");
    jmethodID clientMain = env->GetStaticMethodID(silentClass, "clientMain", "(Ljava/util/Map;)I");
    if (env->ExceptionCheck()) {
        env->DeleteLocalRef(silentClass);
        throw fail("Specified silent launcher class does not expose clientMain");
    }
    // Calls the static `clientMain(Map)` and returns its int. The class reference is released
    // before the check so that it is freed on both outcomes.
    const jint result = env->CallStaticIntMethod(silentClass, clientMain, map);
    env->DeleteLocalRef(silentClass);
    if (env->ExceptionCheck())
        throw fail("Specified silent launcher class does not expose clientMain");
    env->DeleteLocalRef(map);
    return result;
}

// The handler must be a `JailContainerEventHandler` for the wait to work. The window is created
// even when the splash is not shown, and it stays until signalled. `DisplayError` from the bounds
// reaches `SplashThread`, which ignores it.
void JailContainerLauncher::displaySplash(const std::string& root,
                                          std::shared_ptr<webwindow_util::IEventHandler> handler,
                                          const JailContainerLauncherProperties& properties)
{
    auto* closing = dynamic_cast<JailContainerEventHandler*>(handler.get());
    if (closing == nullptr)
        throw std::invalid_argument("The splash window needs a handler made by the launcher");
    const auto bounds = computeWindowBounds(kSplashWidth, kSplashHeight);
    auto window = openWindow(*handler, splashPageAddress(root), "en-US", bounds, "NoTitleBar", std::string());
    if (properties.getDisplayProperties().shouldShowSplash())
        window->show();
    closing->waitForClosing();
    window->close();
}

// A non-resizeable window is created as "FixedSize". A headless window is created but never shown
// and gets no pop-ups. `waitMutex_` serialises waits on this launcher. A close request gives
// `RESULT_CLOSED` and a renderer exit gives `RESULT_WINDOW_FAILED`. Because `handler_` stays
// signalled, a second call on the same launcher returns at once.
int JailContainerLauncher::startClient(const std::string& url, const JailContainerLauncherProperties& properties,
                                       const webwindow_defs::_WindowPosition& bounds)
{
    const auto& display = properties.getDisplayProperties();
    auto window = openWindow(*handler_, url, properties.getLocale(), bounds, display.isResizeable() ? "" : "FixedSize",
                             std::string());
    if (!display.isHeadless()) {
        window->enablePopUpWindow();
        window->show();
    }
    std::lock_guard<std::mutex> wait(waitMutex_);
    const auto end = handler_->waitForClosing();
    window->close();
    return end == JailContainerEventHandler::End::Closing ? RESULT_CLOSED : RESULT_WINDOW_FAILED;
}
