#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "IEventHandler.h"

class JailContainerPopUpManager;

// The launcher's handler of one window: turns the window's close request
// into a signal that a waiting thread blocks on, and opens every pop-up the
// page creates in a window of its own.
class JailContainerEventHandler : public webwindow_util::IEventHandler {
public:
    // Why a wait ended.
    enum class End { Closing, BrowserGone };

    JailContainerEventHandler();
    // Pop-ups are opened through `popUps` (a plain JailContainerPopUpManager
    // by default).
    explicit JailContainerEventHandler(std::shared_ptr<JailContainerPopUpManager> popUps);
    ~JailContainerEventHandler() override;

    void onWindowPropertyChanged(const char* name, std::string value) override {}
    void onWindowFlagChanged(const char* name, bool value) override {}
    void onPositionReceived(std::vector<int> rect) override {}
    void onOuterPositionReceived(std::vector<int> rect) override {}
    void onPositionChanged(int x, int y, int width, int height, bool completed) override {}
    void onOuterPositionChanged(int x, int y, int width, int height, bool completed) override {}
    // Sets the closed flag and wakes a waiter; the window is left to it.
    void onWindowClosing() override;
    void onDownloadEvent(std::string event, std::string value) override {}
    void onLoadFinished() override {}
    // The browser (or the page's renderer) went away: the window will never
    // ask to close, so the waiter is released too.
    void onRenderProcessExit() override;
    void onFocusChanged(bool gained) override {}
    void onJavaScriptReturn(bool failed, std::string result) override {}
    void onTitleUpdated(std::string title) override {}
    void onScreenshot(std::vector<std::uint8_t> data, int width, int height) override {}
    void onPdfPrintFinished(bool success) override {}
    void onWindowCreated(std::string url, int windowId, bool isPopUp, unsigned long handle) override;
    void onZoomLevelChanged(int level) override {}
    void onFilesDropped(std::vector<std::string> paths) override {}
    void onMaxSizeChanged(int width, int height) override {}
    void onMinSizeChanged(int width, int height) override {}
    void onUserActivity() override {}

    bool isWindowClosed() const;
    std::shared_ptr<std::condition_variable> getClosingCondition() const { return closingCondition_; }

    // Blocks until the window is asked to close or its browser is gone; a
    // handler signalled once stays signalled.
    End waitForClosing();

private:
    void signal(End why);

    std::shared_ptr<JailContainerPopUpManager> popUps_;
    bool closed_ = false;
    End end_ = End::Closing;
    std::shared_ptr<std::condition_variable> closingCondition_;
    mutable std::mutex closingMutex_;
};

// Runs each pop-up window on a detached thread of its own.
class JailContainerPopUpManager {
public:
    virtual ~JailContainerPopUpManager() = default;
    virtual void openPopUpWindow(const std::string& url, int windowId, bool isPopUp);

protected:
    // Starts the detached thread that takes over and runs the pop-up window.
    virtual void startPopUpThread(int windowId);
};
