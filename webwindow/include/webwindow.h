#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IEventHandler.h"
#include "IWindowActivationHandler.h"
#include "connector/export.h"
#include "webwindow_defs.h"

class IWebWindow;
class webwindowManager;
namespace webwindow_util {
class BinaryStream;
}

// One web window of the host application. The window lives in the browser
// process; this object owns the back end that drives it and forwards every
// operation to it. The handler must outlive the window.
//
// Calling order: construct (the window exists hidden and is registered with
// webwindowManager), operations, close(), destroy. A pop-up announced through
// IEventHandler::onWindowCreated is taken over with the attaching constructor.
class QX_WEBWINDOW_API webwindow {
public:
    webwindow(webwindow_util::IEventHandler& handler, std::string url, std::string locale, int debugPort,
              webwindow_defs::_WindowPosition position, std::string windowType, std::vector<std::string> certificates,
              bool disableGpu, webwindow_defs::_WindowOrigin origin, webwindow_defs::_BrowserMode mode,
              std::string proxyServer, std::string proxyCredentials, std::string executablePath, std::string cachePath,
              bool zoomEnabled, int parentId);

    webwindow(webwindow_util::IEventHandler& handler, std::u16string url, std::string locale, int debugPort,
              webwindow_defs::_WindowPosition position, std::u16string windowType,
              std::vector<std::u16string> certificates, bool disableGpu, webwindow_defs::_WindowOrigin origin,
              webwindow_defs::_BrowserMode mode, std::u16string proxyServer, std::u16string proxyCredentials,
              std::string executablePath, std::string cachePath, bool zoomEnabled, int parentId);

    // As the full form, with the certificate list read from one file (one
    // entry; an empty string when the file cannot be read; none for "").
    webwindow(webwindow_util::IEventHandler& handler, std::string url, std::string locale, int debugPort,
              webwindow_defs::_WindowPosition position, std::string windowType, std::string certificateFile,
              bool disableGpu, webwindow_defs::_WindowOrigin origin, webwindow_defs::_BrowserMode mode,
              std::string proxyServer, std::string proxyCredentials, std::string executablePath, std::string cachePath,
              bool zoomEnabled, int parentId);

    webwindow(webwindow_util::IEventHandler& handler, std::u16string url, std::string locale, int debugPort,
              webwindow_defs::_WindowPosition position, std::u16string windowType, std::u16string certificateFile,
              bool disableGpu, webwindow_defs::_WindowOrigin origin, webwindow_defs::_BrowserMode mode,
              std::u16string proxyServer, std::u16string proxyCredentials, std::string executablePath,
              std::string cachePath, bool zoomEnabled, int parentId);

    // Short form: browser-process settings stay at their defaults, the window
    // type is passed on unchanged.
    webwindow(webwindow_util::IEventHandler& handler, std::string url, webwindow_defs::_WindowPosition position,
              webwindow_defs::_WindowOrigin origin, std::string windowType, std::vector<std::string> certificates,
              bool zoomEnabled, webwindow_defs::_BrowserMode mode, std::string cachePath, int parentId);

    // Takes over a window that the browser created itself (a pop-up). Throws
    // std::runtime_error when another object holds the id already.
    webwindow(webwindow_util::IEventHandler& handler, int windowId, webwindow_defs::_BrowserMode mode);

    virtual ~webwindow();

    webwindow(const webwindow&) = delete;
    webwindow& operator=(const webwindow&) = delete;

    void initWebWindow(webwindow_util::IEventHandler& handler, std::string url, std::string locale, int debugPort,
                       webwindow_defs::_WindowPosition position, std::string windowType,
                       std::vector<std::string> certificates, bool disableGpu, webwindow_defs::_WindowOrigin origin,
                       webwindow_defs::_BrowserMode mode, std::string proxyServer, std::string proxyCredentials,
                       std::string executablePath, std::string cachePath, bool zoomEnabled, int parentId);

    // The whole content of the file, unchanged; empty when it cannot be read.
    std::string readCertificateFile(const std::string& path);

    webwindow_util::IEventHandler& getEventHandler() const;
    void setURL(const std::u16string& url);
    void setURL(const std::string& url);
    void setZoomLevel(int level);
    int setIcon(const std::u16string& path);
    int setIcon(const std::string& path);
    void setTitle(const std::string& title);
    void setPosition(int x, int y, int width, int height);
    void setOuterPosition(int x, int y, int width, int height);
    void minimize();
    void maximize();
    void fullscreen();
    void bringToFront(unsigned long handle);
    void restore();
    void show();
    void hide();
    // Deregisters the window and closes it in the browser. The object stays
    // valid; the host destroys it afterwards.
    void close();
    void executeJS(std::string script);
    void stopDownload();
    void setDownloadLocation(std::string folder);
    void setActivateWindow(bool active);
    void setAllWindowsActivated(bool active);
    void setWindowAsModal(bool modal);
    void setMaxSize(int width, int height);
    void setMinSize(int width, int height);
    void setResizable(bool resizable);
    void enableDND(bool enable);
    void enablePopUpWindow();
    void setAlwaysOnTop(bool onTop);
    void getScreenshot();
    void printToPDF(std::string path);
    void getPosition();
    void getOuterPosition();
    void setWindowActivationHandler(std::shared_ptr<webwindow_util::IWindowActivationHandler> handler);

    // Binary channels to the page (see BinaryStream.h). A channel made while
    // binary transport is off stays empty and sends nothing.
    // createBinaryChannel makes the name the host's and gives it to this
    // window: only its pages of its trusted origin can open it, and a page of
    // another window that held it loses it (that page is told). After this
    // window closes no page holds the name until the host binds it to
    // another window, or lets every stream of the name go. It is refused
    // while another open window has the name; this window then has no
    // channel of that name.
    // sendBinaryData waits for the page's answer, at most
    // BinaryStream::sendTimeout(), and sends only through this window's own
    // channel. Neither call returns an answer: a refusal is written as one
    // line to the "webwindow::functions" log channel when it is on, else to
    // standard error, once per name until something changes (a binding, a
    // registration, a stop, a block taken), and then with the number of
    // blocks refused in between. A host that needs the answer in code sends
    // with webwindow_util::createBinaryStream(name)->send(), which returns it.
    void createBinaryChannel(std::string name);
    void sendBinaryData(std::string name, const std::vector<unsigned char>& data);

private:
    friend class webwindowManager;

    // Undoes a construction that failed half-way: leaves the registry and
    // closes the window that was created in the browser.
    void abandonConstruction() noexcept;
    std::shared_ptr<IWebWindow> backEnd() const { return backEnd_; }

    // Shared so that a manager operation in flight on another thread keeps
    // the back end alive until its call returns.
    std::shared_ptr<IWebWindow> backEnd_;
    std::map<std::string, std::shared_ptr<webwindow_util::BinaryStream>> binaryChannels_;
    // What was said of refused blocks, per channel name.
    struct ChannelRefusals;
    std::unique_ptr<ChannelRefusals> refusals_;
    // Names this window's pages to the channel streams; no page learns it.
    // Empty for an attached window, which the host did not create.
    std::string channelKey_;
};
