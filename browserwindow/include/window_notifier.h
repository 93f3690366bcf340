// The browser-side notifier of one web window: everything that happens to the
// window is reported through it to whoever hosts the window (the browser-window
// executable or the in-process back end). The library only calls it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefClient;

namespace window_notifier {

// Every operation has a body; an implementation overrides what it needs.
// Events default to doing nothing, isCertificateAllowed to refusing.
// All calls come on the browser's UI thread except getProxyCredentials (IO
// thread) and createPopUpWindowEvent (the thread CEF asks about pop-ups on).
class IVeskarWindowInterface : public virtual CefBaseRefCounted {
public:
    virtual ~IVeskarWindowInterface() {}

    virtual void windowStateEvent(std::string state) {}
    virtual void getPositionEvent(int x, int y, int width, int height) {}
    virtual void getOuterPositionEvent(int x, int y, int width, int height) {}
    virtual void windowPositionEvent(int x, int y, int width, int height, bool resized) {}
    virtual void windowOuterPositionEvent(int x, int y, int width, int height, bool resized) {}
    // The window's main browser is gone; the window may now be released.
    virtual void windowClosedEvent() {}
    virtual void windowClosingEvent() {}
    virtual void downloadEvent(std::string state, std::string file) {}
    virtual void downloadLocationEvent(std::string path) {}
    virtual void loadFinishedEvent(std::string title, std::string url) {}
    // Implementations call browserCreated(true), setPageLoadStarted(true) and
    // applyWindowUpdates() on the window's NativeWindow, in that order.
    virtual void loadStartedEvent() {}
    virtual void renderProcessTerminatedEvent(int status) {}
    virtual void focusEvent(bool gained) {}
    virtual void jsResultsEvent(bool failed, std::string result) {}
    virtual void titleUpdatedEvent(std::string title) {}
    virtual void screenshotEvent(std::string image, int width, int height) {}
    virtual void pdfPrintFinishedEvent(bool success) {}
    virtual void windowCreatedEvent(std::string url, int windowId, int reportingWindowId, bool isPopUp,
                                    unsigned long windowHandle)
    {}
    // Fills |windowInfo| and |client| for the pop-up browser CEF is to create.
    virtual void createPopUpWindowEvent(const CefString& targetUrl, const CefPopupFeatures& features,
                                        CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                                        CefBrowserSettings& settings)
    {}
    virtual void zoomLevelEvent(int percent) {}
    virtual void userActivityEvent() {}
    virtual void positionFromJavaScriptEvent(CefRect rect) {}
    virtual void outerPositionFromJavaScriptEvent(CefRect rect) {}
    virtual void droppedFilesEvent(std::vector<std::string> files) {}
    virtual void alwaysOnTopEvent(bool onTop) {}
    virtual void resizableEvent(bool resizable) {}
    virtual void minSizeEvent(int width, int height) {}
    virtual void maxSizeEvent(int width, int height) {}
    virtual void activateWindowEvent(bool activate) {}
    virtual void allWindowsActivatedEvent(bool activated) {}
    virtual void windowModalEvent(bool modal) {}
    // The window's pages show a script dialog (alert, confirm, prompt, a
    // leave question), or none any more: while one is open, a script the host
    // runs may wait on the window's user.
    virtual void scriptDialogEvent(bool shown) {}
    virtual bool isCertificateAllowed(std::string certificate) { return false; }
    // Called on CEF's IO thread.
    virtual std::pair<std::string, std::string> getProxyCredentials() { return std::pair<std::string, std::string>(); }
    virtual void setTitleOnWindow(std::string pageTitle, std::string hostTitle) {}
    // Always called on the UI thread.
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) {}
};

}  // namespace window_notifier
