#pragma once

#include <memory>
#include <string>

#include "IEventHandler.h"
#include "IWindowActivationHandler.h"

// One back-end window. The host facade owns exactly one and forwards each of
// its operations to the operation of the same name.
class IWebWindow {
public:
    virtual ~IWebWindow() = default;

    virtual webwindow_util::IEventHandler& getEventHandler() const = 0;
    virtual void setURL(const std::u16string& url) = 0;
    virtual void setURL(const std::string& url) = 0;
    virtual void setZoomLevel(int level) = 0;
    virtual int setIcon(const std::u16string& path) = 0;
    virtual int setIcon(const std::string& path) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setPosition(int x, int y, int width, int height) = 0;
    virtual void setOuterPosition(int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void fullscreen() = 0;
    virtual void bringToFront(unsigned long) = 0;
    virtual void restore() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void close() = 0;
    virtual void executeJS(std::string script) = 0;
    virtual void stopDownload() = 0;
    virtual void setDownloadLocation(std::string folder) = 0;
    virtual void setActivateWindow(bool active) = 0;
    virtual void setAllWindowsActivated(bool /*active*/) {}
    virtual void setWindowAsModal(bool /*modal*/) {}
    virtual void setMaxSize(int width, int height) = 0;
    virtual void setMinSize(int width, int height) = 0;
    virtual void setResizable(bool resizable) = 0;
    virtual void enableDND(bool enable) = 0;
    virtual void enablePopUpWindow() = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    virtual void getScreenshot() = 0;
    virtual void printToPDF(const std::string& path) = 0;
    virtual void getPosition() = 0;
    virtual void getOuterPosition() = 0;
    virtual std::shared_ptr<webwindow_util::IWindowActivationHandler> getWindowActivationHandler() const { return {}; }
    virtual void setWindowActivationHandler(std::shared_ptr<webwindow_util::IWindowActivationHandler> /*handler*/) {}
    virtual void reservedOperation1() {}
    virtual void reservedOperation2() {}
    // True once the window was closed, by its own close or by the close of
    // a window it is a child of.
    virtual bool isClosed() const { return false; }
};
