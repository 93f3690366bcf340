#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "IWebWindow.h"
#include "foundation/core/UseGate.h"
#include "foundation/core/thread_annotations.h"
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
                         std::vector<std::string> certificates, bool disableGpu, webwindow_defs::_WindowOrigin origin,
                         std::string proxyServer, std::string proxyCredentials, std::string executablePath,
                         std::string cachePath, bool zoomEnabled, std::string exchangeURI, int parentId);
    webwindow_extprocess(webwindow_util::IEventHandler& handler, std::string url,
                         webwindow_defs::_WindowPosition position, webwindow_defs::_WindowOrigin origin,
                         std::string windowType, std::vector<std::string> certificates, std::string cachePath,
                         bool zoomEnabled, std::string exchangeURI, int parentId);
    // Takes over a window that the browser created itself (a pop-up); sends
    // nothing. Throws std::runtime_error when another object holds the id.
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
    bool isClosed() const override { return closed_.load(); }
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

    int windowId() const { return windowId_; }
    // Passed by every call the back end's threads make into this window;
    // closed by the destructor.
    const std::shared_ptr<UseGate>& useGate() const { return gate_; }
    int parentId() const { return parentId_; }
    void addChild(int id);
    void removeChild(int id);
    std::vector<int> children() const;

    // Used by the event dispatcher.
    // The creation was told to the handler before the browser reported it.
    void markCreationAnnounced() { creationAnnounced_ = true; }
    bool creationAnnounced() const { return creationAnnounced_.load(); }
    void setVisisbility(bool visible) { visible_ = visible; }
    void setMaximized(bool value) { maximized_ = value; }
    void setMinimized(bool value) { minimized_ = value; }
    void setFullscreen(bool value) { fullscreen_ = value; }
    bool wasShown() const { return shown_; }
    void saveUpdatedPosition(int x, int y, int width, int height, unsigned long time, bool inner);
    void saveUpdatedOuterPosition(int x, int y, int width, int height, unsigned long time);

    // State queries, for callers that need to know what the next show restores.
    bool isVisible() const { return visible_; }
    bool isMaximized() const { return maximized_; }
    bool isMinimized() const { return minimized_; }
    bool isFullscreen() const { return fullscreen_; }
    bool hasPendingMaximize() const { return pendingMaximize_; }
    bool hasPendingMinimize() const { return pendingMinimize_; }
    bool hasPendingFullscreen() const { return pendingFullscreen_; }
    // The cached rectangles (see lastKnownPosition_).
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
    // Counts a screenshot or PDF for its one answer; false when it was
    // answered as failed at once (the window or its process is gone).
    bool requestSent(const char* operation, bool pdf);
    void sleepForWindowUpdate(bool stamp);
    void closeTree(std::set<int>& visited);
    // Whether the id is this object's in the process (or nobody's).
    bool ownsIdIn(BrowserAppProcess& process);
    void hideTree(std::set<int>& visited);

    // Microseconds since the epoch, the clock of the browser's reports.
    static std::int64_t clockUs();

    webwindow_util::IEventHandler& eventHandler_;
    // Guards the cached rectangles, the children and the activation handler.
    mutable qx::Mutex positionMutex_;
    // A cache, not the window's rectangle (the browser process owns that):
    // the newer of the host's last request and the browser's last report,
    // kept only to create the window and to put it back on show.
    webwindow_defs::_WindowPosition lastKnownPosition_ QX_GUARDED_BY(positionMutex_);
    webwindow_defs::_WindowPosition lastKnownOuterPosition_ QX_GUARDED_BY(positionMutex_);
    bool innerPositionCurrent_ QX_GUARDED_BY(positionMutex_) = true;  // which of the two was set last
    webwindow_defs::_WindowOrigin origin_ = webwindow_defs::TopLeft;
    // When the host last asked for a rectangle; older reports are stale.
    std::int64_t hostRequestUs_ QX_GUARDED_BY(positionMutex_) = clockUs();
    std::atomic<bool> visible_{false};
    std::atomic<bool> shown_{false};
    std::atomic<bool> maximized_{false};
    std::atomic<bool> minimized_{false};
    std::atomic<bool> fullscreen_{false};
    std::atomic<bool> pendingMaximize_{false};
    std::atomic<bool> pendingMinimize_{false};
    std::atomic<bool> pendingFullscreen_{false};
    // Set by close; later calls are logged as reaching no window.
    std::atomic<bool> closed_{false};
    std::atomic<bool> creationAnnounced_{false};
    int windowId_ = 0;
    std::shared_ptr<webwindow_util::IWindowActivationHandler> activationHandler_ QX_GUARDED_BY(positionMutex_);
    int parentId_ = 0;
    std::unordered_set<int> children_ QX_GUARDED_BY(positionMutex_);
    // False only for an attached window until a rectangle is set or reported;
    // show then has no rectangle to re-apply.
    bool rectKnown_ QX_GUARDED_BY(positionMutex_) = true;
    // The process this window was registered in, so that destruction can
    // leave its map even after the manager has moved on to a new process.
    std::weak_ptr<BrowserAppProcess> registeredIn_;
    std::shared_ptr<UseGate> gate_ = std::make_shared<UseGate>();
};
