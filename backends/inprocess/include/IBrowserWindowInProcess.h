#pragma once

#include <string>

#include "include/cef_base.h"

// The browser window of one in-process web window. Every operation has an
// empty body, so that an implementation overrides only what it supports;
// answers and events reach the host through the window's event handler, not
// through return values.
class IBrowserWindowInProcess : public virtual CefBaseRefCounted {
public:
    virtual ~IBrowserWindowInProcess() {}

    virtual void setURL(const std::string& /*url*/) {}
    virtual void setIcon(const std::string& /*path*/) {}
    virtual void setTitle(const std::string& /*title*/) {}
    virtual void setZoomLevel(int /*level*/) {}
    virtual void setPosition(int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}
    virtual void getPosition() {}
    virtual void getOuterPosition() {}
    virtual void minimize() {}
    virtual void maximize() {}
    virtual void fullscreen() {}
    virtual void bringToFront(unsigned long) {}
    virtual void restore() {}
    virtual void setVisible(bool /*visible*/) {}
    virtual void close() {}
    virtual void executeJS(std::string /*script*/) {}
    virtual void stopDownload() {}
    virtual void setDownloadLocation(std::string /*path*/) {}
    virtual void setMaxSize(int /*width*/, int /*height*/) {}
    virtual void setMinSize(int /*width*/, int /*height*/) {}
    virtual void setResizable(bool /*resizable*/) {}
    virtual void enableDND(bool /*enable*/) {}
    virtual void enablePopUpWindow() {}
    virtual void setAlwaysOnTop(bool /*onTop*/) {}
    virtual void reservedOperation() {}
    virtual void printToPDF(const std::string& /*path*/) {}
};
