#pragma once

#include <string>
#include <vector>

#include "IBrowserWindowInProcess.h"
#include "IWebWindow.h"
#include "webwindow_defs.h"

class BrowserAppInProcess;
class NativeWindow;

// In-process window: the browser runs inside the host process and every
// operation is forwarded to the window's browser window, which applies it on
// the engine's UI thread. Events reach the host's handler from that thread.
class webwindow_inprocess : public IWebWindow {
public:
    // Takes over a window that a page opened itself (a pop-up announced by
    // onWindowCreated with this id); with no such window it drives nothing.
    webwindow_inprocess(webwindow_util::IEventHandler& handler, int windowId);
    webwindow_inprocess(webwindow_util::IEventHandler& handler, std::string url, std::string locale, int debugPort,
                        webwindow_defs::_WindowPosition position, std::string windowType,
                        std::vector<std::string> certificates, bool disableGpu, webwindow_defs::_WindowOrigin origin,
                        std::string proxyServer, std::string proxyCredentials, std::string cachePath, bool zoomEnabled);
    webwindow_inprocess(webwindow_util::IEventHandler& handler, std::string url,
                        webwindow_defs::_WindowPosition position, webwindow_defs::_WindowOrigin origin,
                        std::string windowType, std::vector<std::string> certificates, std::string cachePath,
                        bool zoomEnabled);
    ~webwindow_inprocess() override;

    webwindow_inprocess(const webwindow_inprocess&) = delete;
    webwindow_inprocess& operator=(const webwindow_inprocess&) = delete;

    webwindow_util::IEventHandler& getEventHandler() const override;
    void setURL(const std::u16string& url) override;
    void setURL(const std::string& url) override;
    void setZoomLevel(int level) override;
    int setIcon(const std::u16string& path) override;
    int setIcon(const std::string& path) override;
    void setTitle(const std::string& title) override;
    void setPosition(int x, int y, int width, int height) override;
    // Not supported here: each says so in the log.
    void setOuterPosition(int x, int y, int width, int height) override;
    void setAllWindowsActivated(bool active) override;
    void setWindowAsModal(bool modal) override;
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

    virtual void init(std::string url, std::string locale, int debugPort, std::string windowType,
                      std::vector<std::string> certificates, bool disableGpu, std::string proxyServer,
                      std::string proxyCredentials, std::string cachePath, bool zoomEnabled);

    webwindow_defs::_WindowOrigin origin() const { return origin_; }
    int windowId() const { return windowId_; }
    // True once the window holds a browser window to forward to.
    bool hasBrowserWindow() const { return browserWindow_ != nullptr; }

private:
    // The browser window, or null (logged with the operation's name).
    IBrowserWindowInProcess* target(const char* operation) const;
    void release();

    webwindow_util::IEventHandler& handler_;
    webwindow_defs::_WindowPosition position_;
    webwindow_defs::_WindowOrigin origin_ = webwindow_defs::TopLeft;
    int windowId_ = 0;
    CefRefPtr<NativeWindow> nativeWindow_;
    CefRefPtr<IBrowserWindowInProcess> browserWindow_;
    CefRefPtr<BrowserAppInProcess> browserApp_;
};
