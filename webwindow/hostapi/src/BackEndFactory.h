#pragma once

// How a webwindow obtains its back end. The default builds the out-of-process
// back end; tests install a factory of their own.

#include <memory>
#include <string>
#include <vector>

#include "IEventHandler.h"
#include "connector/export.h"
#include "webwindow_defs.h"

class IWebWindow;

namespace webwindow_hostapi {

struct FullWindowArgs {
    webwindow_util::IEventHandler* handler = nullptr;
    std::string url;
    std::string locale;
    int debugPort = 0;
    webwindow_defs::_WindowPosition position;
    std::string windowType;
    std::vector<std::string> certificates;
    bool disableGpu = false;
    webwindow_defs::_WindowOrigin origin = webwindow_defs::TopLeft;
    std::string proxyServer;
    std::string proxyCredentials;
    std::string executablePath;
    std::string cachePath;
    bool zoomEnabled = false;
    std::string exchangeURI;
    int parentId = 0;
};

struct ShortWindowArgs {
    webwindow_util::IEventHandler* handler = nullptr;
    std::string url;
    webwindow_defs::_WindowPosition position;
    webwindow_defs::_WindowOrigin origin = webwindow_defs::TopLeft;
    std::string windowType;
    std::vector<std::string> certificates;
    std::string cachePath;
    bool zoomEnabled = false;
    std::string exchangeURI;
    int parentId = 0;
};

class QX_WEBWINDOW_API BackEndFactory {
public:
    virtual ~BackEndFactory();
    virtual std::shared_ptr<IWebWindow> createWindow(FullWindowArgs args) = 0;
    virtual std::shared_ptr<IWebWindow> createWindow(ShortWindowArgs args) = 0;
    virtual std::shared_ptr<IWebWindow> attachWindow(webwindow_util::IEventHandler& handler, int windowId) = 0;
};

// The factory in use (the out-of-process one unless replaced).
QX_WEBWINDOW_API std::shared_ptr<BackEndFactory> backEndFactory();
// Replaces the factory; null restores the out-of-process one. Returns the
// factory that was in use.
QX_WEBWINDOW_API std::shared_ptr<BackEndFactory> setBackEndFactory(std::shared_ptr<BackEndFactory> factory);

}  // namespace webwindow_hostapi
