#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace webwindow_util {

// The host's receiver of window and page events. Calls arrive on a back-end
// thread (the host guide says which) with no library lock held; a handler
// may call window operations (closing windows included) but should return
// promptly. Property and flag names live for the whole run of the program.
class IEventHandler {
public:
    virtual ~IEventHandler() = default;

    virtual void onWindowPropertyChanged(const char* name, std::string value) = 0;
    virtual void onWindowFlagChanged(const char* name, bool value) = 0;
    virtual void onPositionReceived(std::vector<int> /*rect*/) {}
    virtual void onOuterPositionReceived(std::vector<int> /*rect*/) {}
    virtual void onPositionChanged(int x, int y, int width, int height, bool completed) = 0;
    virtual void onOuterPositionChanged(int /*x*/, int /*y*/, int /*width*/, int /*height*/, bool /*completed*/) {}
    virtual void onWindowClosing() = 0;
    virtual void onDownloadEvent(std::string event, std::string value) = 0;
    virtual void onLoadFinished() = 0;
    virtual void onRenderProcessExit() {}
    virtual void onFocusChanged(bool /*gained*/) {}
    virtual void onJavaScriptReturn(bool /*failed*/, std::string /*result*/) {}
    virtual void onTitleUpdated(std::string /*title*/) {}
    // 3 * width * height bytes in three planes (every pixel's red, then green,
    // then blue); within a plane the rows run from the window's bottom row up,
    // each left to right. Empty with 0 x 0 when no picture could be taken.
    virtual void onScreenshot(std::vector<std::uint8_t> /*data*/, int /*width*/, int /*height*/) {}
    virtual void onPdfPrintFinished(bool /*success*/) {}
    virtual void onWindowCreated(std::string /*url*/, int /*windowId*/, bool /*isPopUp*/, unsigned long /*handle*/) {}
    virtual void onZoomLevelChanged(int /*level*/) {}
    virtual void onFilesDropped(std::vector<std::string> /*paths*/) {}
    virtual void onMaxSizeChanged(int /*width*/, int /*height*/) {}
    virtual void onMinSizeChanged(int /*width*/, int /*height*/) {}
    virtual void onUserActivity() {}
};

}  // namespace webwindow_util
