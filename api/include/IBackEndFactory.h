/*
 * Declares the two sets of creation arguments and the abstract factory that turns either set into
 * a shared IWebWindow. It can also hand out a window for a window id together with a host handler.
 * FullWindowArgs holds everything ShortWindowArgs holds, plus locale, debug port, GPU switch,
 * proxy server and credentials, and executable path.
 */
#pragma once

// How a webwindow obtains its back end: a factory of back-end windows, which
// each back end implements (see backends/factory) and tests replace.

#include <memory>
#include <string>
#include <vector>

#include "IEventHandler.h"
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

// The shortened argument set has its own overload, so a back end chooses for itself what stands in
// for the settings that set leaves out.
class BackEndFactory {
public:
    virtual ~BackEndFactory() = default;
    virtual std::shared_ptr<IWebWindow> createWindow(FullWindowArgs args) = 0;
    virtual std::shared_ptr<IWebWindow> createWindow(ShortWindowArgs args) = 0;
    // The handler is taken by reference, not as the pointer used in the argument sets.
    virtual std::shared_ptr<IWebWindow> attachWindow(webwindow_util::IEventHandler& handler, int windowId) = 0;
};

}  // namespace webwindow_hostapi
