#pragma once

#include <jni.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AbstractJailConnectorManager.h"
#include "IEventHandler.h"
#include "JailContainerExport.h"
#include "JailContainerLauncherProperties.h"
#include "install/platformutil/RuntimeUtility.h"
#include "webwindow_defs.h"

class JailContainerEventHandler;

// Runs an installer whose logic is Java: starts the Java VM with the install
// service and the connector inside this process, shows a splash page while
// the service starts, then the installer's page from the service in a web
// window (and every pop-up it opens), and returns when that window closes.
// In silent mode it opens no window and calls a Java or native entry point.
//
// One launcher runs one entry point in its life (a process has one Java VM).
class QX_JAIL_API JailContainerLauncher {
public:
    // Results of the non-silent road.
    static constexpr int RESULT_CLOSED = 0;         // the installer window opened and was closed
    static constexpr int RESULT_WINDOW_FAILED = 1;  // no window, or its browser went away
    static constexpr int RESULT_NO_DISPLAY = 77;
    static constexpr int RESULT_NO_PORT = 127;  // the install service gave no port

    using Services = std::vector<std::pair<std::string, std::string>>;
    using DataCallback = std::function<void(std::map<std::string, std::string>)>;

    // Takes ownership of `manager`.
    explicit JailContainerLauncher(AbstractJailConnectorManager* manager);
    JailContainerLauncher();
    virtual ~JailContainerLauncher();
    JailContainerLauncher(const JailContainerLauncher&) = delete;
    JailContainerLauncher& operator=(const JailContainerLauncher&) = delete;

    // Entry points. `clientJar` is relative to the installation root;
    // `services` are (class in JNI form, static "()V" method) to call once
    // the VM runs. The first installs a native callback that forwards proxy
    // credentials to the browser process, the second installs `dataCallback`.
    virtual int displayInitializedJailContainer(const JailContainerLauncherProperties& properties,
                                                const char* clientJar, const Services& services);
    virtual int displayInitializedJailContainerWithDataCallback(const JailContainerLauncherProperties& properties,
                                                                const char* clientJar, const Services& services,
                                                                DataCallback dataCallback);
    // Serve the whole installation root under `prefix` too; call before an
    // entry point.
    virtual void addRootToPathMapping(const std::string& prefix);
    // The centre of the default screen; throws std::runtime_error "No
    // display available." without one.
    virtual void computeScreenCenter(int& x, int& y) const;
    // The installer window; blocks until it is asked to close.
    virtual int startClient(const std::string& url, const JailContainerLauncherProperties& properties,
                            const webwindow_defs::_WindowPosition& bounds);
    // The splash window; blocks until `handler` (a handler made by the
    // launcher) is signalled closing.
    virtual void displaySplash(const std::string& root, std::shared_ptr<webwindow_util::IEventHandler> handler,
                               const JailContainerLauncherProperties& properties);

    int displayInitializedJailContainerNonSilent(const JailContainerLauncherProperties& properties,
                                                 const char* clientJar, std::function<void(JNIEnv*)> onJavaStarted);
    int displayInitializedJailContainerSilent(const JailContainerLauncherProperties& properties, const char* clientJar,
                                              std::function<void(JNIEnv*)> onJavaStarted);

    webwindow_defs::_WindowPosition computeWindowBounds(int width, int height) const;
    webwindow_defs::_WindowPosition computeWindowBounds(const JailContainerLauncherProperties& properties) const;

    // The installation root of the running executable (the part of its path
    // before the last "/bin/tux64/"); std::out_of_range without that marker.
    std::string getCurrentRoot() const;
    std::string getCurrentShortPathRoot() const;

    // Hands proxy credentials ("proxyCredential" = "user:password") to the
    // browser process through a hidden window.
    void proxyCallBack(std::map<std::string, std::string> values);

    static install::platformutil::CommandLineArguments parseCommandLineArguments(int argc, const char** argv);

private:
    struct CallbackTarget;

    int runEntryPoint(const JailContainerLauncherProperties& properties, const char* clientJar,
                      const Services& services, DataCallback callback);

    std::mutex waitMutex_;
    std::shared_ptr<JailContainerEventHandler> handler_;
    AbstractJailConnectorManager* connectorManager_;
    // Lets the native callback reach this launcher only while it lives.
    std::shared_ptr<CallbackTarget> callbackTarget_;
};
