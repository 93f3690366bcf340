#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BrowserProcessSettings.h"
#include "connector/export.h"
#include "webwindow_defs.h"

class webwindow;

namespace webwindow_hostapi {
class DataTransportHost;
}  // namespace webwindow_hostapi

// The host library's process-wide window manager: the registry of live
// windows with their activation and modality, the host side of the data
// transport, proxy queries and the browser-process settings.
//
// The singleton is released when the library's static objects are destroyed
// (process exit or unload); from then on webwindowManagerInstance() returns
// an empty pointer, which the library's own callers check.
class QX_WEBWINDOW_API webwindowManager {
public:
    struct ModalityInfo {
        bool isActive = true;
        std::uint16_t modalityLevel = 0;
    };

    static std::shared_ptr<webwindowManager> webwindowManagerInstance();

    ~webwindowManager();
    webwindowManager(const webwindowManager&) = delete;
    webwindowManager& operator=(const webwindowManager&) = delete;

    // Window registry, activation and modality. Calls into windows and host
    // handlers are made after the registry lock is released, in the order
    // the registry decided them, so a handler may close or hide windows.
    void registerWebWindow(webwindow* window);
    void deregisterWebWindow(webwindow* window);
    // Deregisters a window that is about to be destroyed and waits until
    // calls into it that other threads decided before have returned.
    void releaseWebWindow(webwindow* window);
    // Deregisters the windows whose back end was closed along with another
    // window (a parent's close takes its children); each one's handler gets
    // onWindowClosing on the calling thread, after the registry lock is released.
    void deregisterClosedWindows();
    void setActivateWindow(webwindow* window, bool flag);
    void setActivateAllWindows(bool flag);
    void setDeactivateAllButThis(webwindow* window, bool flag);

    // Read-only views of the registry, for diagnostics.
    std::uint16_t modalityLevel() const;
    bool modalityInfo(webwindow* window, ModalityInfo& info) const;
    std::vector<webwindow*> modalWindows() const;
    std::size_t windowCount() const;

    // Data transport. initializeTransport always removes stale "/tmp/CEF_<pid>"
    // entries of ended processes; the transport itself starts only when binary
    // transport is enabled.
    void initializeTransport();
    void terminateTransport();
    std::u16string getURI() const;

    // The proxy the proxy-selector service chooses for a fixed https address:
    // "host:port", and "user:password" when it has credentials.
    std::string queryProxyServer() const;
    std::string queryProxyCredentials() const;

    // Browser-process settings of a browser mode. Mode 1 is refused by
    // setStartupOptions and answers defaults elsewhere.
    int getDebugPort(webwindow_defs::_BrowserMode mode) const;
    void setStartupOptions(std::string options, webwindow_defs::_BrowserMode mode) const;
    std::vector<std::string> getCurrentStartupOptions(webwindow_defs::_BrowserMode mode) const;
    void setProxyCredentials(std::string credentials, webwindow_defs::_BrowserMode mode) const;
    bool isBrowserRunning(webwindow_defs::_BrowserMode mode) const;
    // The out-of-process back end's limits (BrowserProcessSettings.h). A
    // browser process keeps the settings it was started with; exitTimeoutMs
    // is read when the host's exit hook runs.
    void setBrowserProcessSettings(const BrowserProcessSettings& settings) const;
    BrowserProcessSettings browserProcessSettings() const;

    void setInitializedAtStartup(bool flag);
    bool getInitializedAtStartup() const;

    // The transport host, for the binary streams.
    webwindow_hostapi::DataTransportHost& transport() const;

    // Releases the singleton; run once by the library's static destruction.
    static void releaseInstance() noexcept;

private:
    // The registry and the transport, with the lock that guards the registry.
    struct Impl;

    webwindowManager();

    std::unique_ptr<Impl> impl_;
};
