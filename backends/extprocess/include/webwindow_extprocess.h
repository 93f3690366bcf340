#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <Poco/Timestamp.h>

#include "IWebWindow.h"
#include "foundation/core/UseGate.h"
#include "webwindow_defs.h"

namespace cefclient_messages {
class windowMessage;
}
class BrowserAppProcess;

// Out-of-process window: the real window lives in the browser-window
// executable; this object keeps the host-side state and turns every operation
// into one window message.
class webwindow_extprocess final : public IWebWindow {
public:
    webwindow_extprocess(webwindow_util::IEventHandler& handler, std::string url, std::string locale, int debugPort,
                         webwindow_defs::_WindowPosition position, std::string windowType,
                         std::vector<std::string> certificates, bool disableGpu,
                         webwindow_defs::_WindowOrigin origin, std::string proxyServer,
                         std::string proxyCredentials, std::string executablePath, std::string cachePath,
                         bool zoomEnabled, std::string exchangeURI, int parentId);
    webwindow_extprocess(webwindow_util::IEventHandler& handler, std::string url,
                         webwindow_defs::_WindowPosition position, webwindow_defs::_WindowOrigin origin,
                         std::string windowType, std::vector<std::string> certificates, std::string cachePath,
                         bool zoomEnabled, std::string exchangeURI, int parentId);
    // Takes over a window that the browser created itself (a pop-up); sends nothing.
    webwindow_extprocess(webwindow_util::IEventHandler& handler, int windowId);
    ~webwindow_extprocess() override;

    webwindow_extprocess(const webwindow_extprocess&) = delete;
    webwindow_extprocess& operator=(const webwindow_extprocess&) = delete;

    webwindow_util::IEventHandler& getEventHandler() const override;
    void setURL(const std::u16string& url) override;
    void setURL(const std::string& url) override;
    void setZoomLevel(int level) override;
    int setIcon(const std::u16string& path) override;
    int setIcon(const std::string& path) override;
    void setTitle(const std::string& title) override;
    void setPosition(int x, int y, int width, int height) override;
    void setOuterPosition(int x, int y, int width, int height) override;
    void minimize() override;
    void maximize() override;
    void fullscreen() override;
    void bringToFront(unsigned long) override;
    void restore() override;
    void show() override;
    void hide() override;
    void close() override;
    void executeJS(std::string script) override;
    void stopDownload() override;
    void setDownloadLocation(std::string folder) override;
    void setActivateWindow(bool active) override;
    void setAllWindowsActivated(bool active) override;
    void setWindowAsModal(bool modal) override;
    void setMaxSize(int width, int height) override;
    void setMinSize(int width, int height) override;
    void setResizable(bool resizable) override;
    void enableDND(bool enable) override;
    void enablePopUpWindow() override;
    void setAlwaysOnTop(bool onTop) override;
    void getScreenshot() override;
    void printToPDF(const std::string& path) override;
    void getPosition() override;
    void getOuterPosition() override;
    std::shared_ptr<webwindow_util::IWindowActivationHandler> getWindowActivationHandler() const override;
    void setWindowActivationHandler(std::shared_ptr<webwindow_util::IWindowActivationHandler> handler) override;

    int windowId() const { return _windowId; }
    // Passed by every call the back end's threads make into this window;
    // closed by the destructor.
    const std::shared_ptr<UseGate>& useGate() const { return _gate; }
    int parentId() const { return _parentId; }
    void addChild(int id);
    void removeChild(int id);
    std::vector<int> children() const;

    // Used by the event dispatcher.
    void setVisisbility(bool visible) { _visible = visible; }
    void setMaximized(bool value) { _maximized = value; }
    void setMinimized(bool value) { _minimized = value; }
    void setFullscreen(bool value) { _fullscreen = value; }
    bool wasShown() const { return _shown; }
    void saveUpdatedPosition(int x, int y, int width, int height, unsigned long time, bool inner);
    void saveUpdatedOuterPosition(int x, int y, int width, int height, unsigned long time);

    // State queries, for callers that need to know what the next show restores.
    bool isVisible() const { return _visible; }
    bool isMaximized() const { return _maximized; }
    bool isMinimized() const { return _minimized; }
    bool isFullscreen() const { return _fullscreen; }
    bool hasPendingMaximize() const { return _pendingMaximize; }
    bool hasPendingMinimize() const { return _pendingMinimize; }
    bool hasPendingFullscreen() const { return _pendingFullscreen; }
    // The cached rectangles (see _lastKnownPosition).
    webwindow_defs::_WindowPosition storedPosition() const;
    webwindow_defs::_WindowPosition storedOuterPosition() const;
    bool innerPositionCurrent() const;

    // Splits "user:password" at the first ":"; the password keeps any further ":".
    static void splitProxyCredentials(const std::string& credentials, std::string& user, std::string& password);

private:
    void sendHostPosition(bool outer, int x, int y, int width, int height);
    void init(std::string url, std::string locale, int debugPort, std::string windowType,
              std::vector<std::string> certificates, bool disableGpu, std::string proxyServer,
              std::string proxyCredentials, std::string executablePath, std::string cachePath, bool zoomEnabled,
              std::string exchangeURI);
    void sendMessageToCefclient(std::string message);
    // Sends one message of `operation`; says in the log when it cannot reach the window.
    void send(const char* operation, const cefclient_messages::windowMessage& message);
    void sendCommand(const char* word);
    void sleepForWindowUpdate(bool stamp);
    void closeTree(std::set<int>& visited);
    void hideTree(std::set<int>& visited);

    webwindow_util::IEventHandler& _eventHandler;
    mutable std::mutex _positionMutex;
    // A cache, not the window's rectangle (the browser process owns that):
    // the newer of the host's last request and the browser's last report,
    // kept only to create the window and to put it back on show.
    webwindow_defs::_WindowPosition _lastKnownPosition;
    webwindow_defs::_WindowPosition _lastKnownOuterPosition;
    bool _innerPositionCurrent = true;  // which of the two was set last
    webwindow_defs::_WindowOrigin _origin = webwindow_defs::TopLeft;
    // When the host last asked for a rectangle; older reports are stale.
    Poco::Timestamp _hostRequestTime;
    std::atomic<bool> _visible{false};
    std::atomic<bool> _shown{false};
    std::atomic<bool> _maximized{false};
    std::atomic<bool> _minimized{false};
    std::atomic<bool> _fullscreen{false};
    std::atomic<bool> _pendingMaximize{false};
    std::atomic<bool> _pendingMinimize{false};
    std::atomic<bool> _pendingFullscreen{false};
    // Set by close; later calls are logged as reaching no window.
    std::atomic<bool> _closed{false};
    int _windowId = 0;
    std::shared_ptr<webwindow_util::IWindowActivationHandler> _activationHandler;
    int _parentId = 0;
    std::unordered_set<int> _children;
    // False only for an attached window until a rectangle is set or reported;
    // show then has no rectangle to re-apply.
    bool _rectKnown = true;
    // The process this window was registered in, so that destruction can
    // leave its map even after the manager has moved on to a new process.
    std::weak_ptr<BrowserAppProcess> _registeredIn;
    std::shared_ptr<UseGate> _gate = std::make_shared<UseGate>();
};
