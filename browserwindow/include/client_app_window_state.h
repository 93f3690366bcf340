// The renderer's cache of its windows' state, pushed by the browser process
// with "Browser.WindowState" messages and read synchronously by pages.
// One cache per browser: a web process may host the pages of several windows
// (a window and its pop-ups), and each must read its own state. Renderer main
// thread only.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_process_message.h"

class ClientAppWindowStateManager {
public:
    // A dimension of this size has no limit.
    static constexpr int kNoLimit = 2147483647;

    ClientAppWindowStateManager() {}

    // Applies one "Browser.WindowState" message. True when its key is known.
    bool processWindowStateMessage(CefRefPtr<CefProcessMessage> message);

    bool windowVisible() const { return windowVisible_; }
    bool windowFullscreen() const { return windowFullscreen_; }
    bool windowMaximized() const { return windowMaximized_; }
    bool windowMinimized() const { return windowMinimized_; }
    CefSize maxSize() const { return maxSize_; }
    CefSize minSize() const { return minSize_; }
    bool resizable() const { return resizable_; }
    CefRect position() const { return position_; }
    CefRect outerPosition() const { return outerPosition_; }
    bool zoomEnabled() const { return zoomEnabled_; }
    std::string origin() const { return origin_; }
    int zoomLevel() const { return zoomLevel_; }
    bool windowActivated() const { return windowActivated_; }
    bool allWindowsActivated() const { return allWindowsActivated_; }
    bool windowModal() const { return windowModal_; }
    bool windowOnTop() const { return windowOnTop_; }
    // The window's trusted origin; false until the browser process told it.
    bool trustedOriginKnown() const { return trustedOriginKnown_; }
    const std::string& trustedOrigin() const { return trustedOrigin_; }
    // True for the trusted origin and, while the application's load is
    // redirected, for the origins its server sent it to (the browser process
    // decides which one the landing page has).
    // True while the top document is the host's own about:blank page.
    bool hostBlankTop() const { return hostBlankTop_; }
    bool mayBeTrustedOrigin(const std::string& origin) const
    {
        return (!trustedOrigin_.empty() && origin == trustedOrigin_) ||
               std::find(redirectOrigins_.begin(), redirectOrigins_.end(), origin) != redirectOrigins_.end();
    }

private:
    bool windowVisible_ = false;
    bool windowFullscreen_ = false;
    bool windowMaximized_ = false;
    bool windowMinimized_ = false;
    CefSize maxSize_{kNoLimit, kNoLimit};
    CefSize minSize_{0, 0};
    bool resizable_ = true;
    CefRect position_{0, 0, 0, 0};
    CefRect outerPosition_{0, 0, 0, 0};
    bool zoomEnabled_ = false;
    std::string origin_ = "BottomLeft";
    int zoomLevel_ = 100;
    bool windowActivated_ = true;
    bool allWindowsActivated_ = true;
    bool windowModal_ = false;
    bool windowOnTop_ = false;
    bool trustedOriginKnown_ = false;
    std::string trustedOrigin_;
    std::vector<std::string> redirectOrigins_;
    bool hostBlankTop_ = false;
};

// The caches of the browsers of one renderer process, by browser id.
class ClientAppWindowStates {
public:
    ClientAppWindowStates();

    // Applies one "Browser.WindowState" message to the cache of |browserId|,
    // which is made on its first known message. True when the key is known.
    bool processWindowStateMessage(int browserId, CefRefPtr<CefProcessMessage> message);

    // The cache of |browserId|; the initial values for a browser that has none.
    std::shared_ptr<const ClientAppWindowStateManager> stateOf(int browserId) const;

    // Forgets the cache of a destroyed browser.
    void removeBrowser(int browserId);

    bool hasBrowser(int browserId) const { return states_.count(browserId) > 0; }
    size_t browserCount() const { return states_.size(); }

private:
    std::map<int, std::shared_ptr<ClientAppWindowStateManager>> states_;
    std::shared_ptr<const ClientAppWindowStateManager> defaults_;
};
