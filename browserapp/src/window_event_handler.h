/*
 * Receives a window's events through the window_notifier interface, one override per event, and
 * answers through three private helpers: one sends to the page, one sends a position under a key,
 * and one sends a command word. The state these events share is the window id from setId, the
 * closed flag, the browser held in browser_, a queue of process messages and a queue of script
 * ids. Each script must pass through scriptQueued before it runs. Its answer then arrives in send
 * order and can be paired with the id at the front of scriptIds_. IMPLEMENT_REFCOUNTING makes the
 * handler reference counted, so it is held through CefRefPtr.
 */
#pragma once

// One per window: turns the window's events into window messages for the host
// and mirrors state changes to the page.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "window_notifier.h"

class WindowEventHandler : public window_notifier::IVeskarWindowInterface {
public:
    WindowEventHandler() = default;

    void setId(int id) { id_ = id; }
    int id() const { return id_; }
    bool closed() const { return closed_; }
    // The host's id of a script about to run (0: the host gave none); its
    // answer carries it back. UI thread, like the answers.
    void scriptQueued(std::uint64_t scriptId) { scriptIds_.push_back(scriptId); }

    void windowStateEvent(std::string state) override;
    void getPositionEvent(int x, int y, int width, int height) override;
    void getOuterPositionEvent(int x, int y, int width, int height) override;
    void windowPositionEvent(int x, int y, int width, int height, bool completed) override;
    void windowOuterPositionEvent(int x, int y, int width, int height, bool completed) override;
    void windowClosedEvent() override;
    void windowClosingEvent() override;
    void downloadEvent(std::string state, std::string file) override;
    void downloadLocationEvent(std::string path) override;
    void loadFinishedEvent(std::string title, std::string url) override;
    void loadStartedEvent() override;
    void renderProcessTerminatedEvent(int status) override;
    void focusEvent(bool gained) override;
    void jsResultsEvent(bool failed, std::string result) override;
    void titleUpdatedEvent(std::string title) override;
    void screenshotEvent(std::string image, int width, int height) override;
    void pdfPrintFinishedEvent(bool success) override;
    // In the host tests, a window the host created reports windowHandle 0 and is_pop_up false. A
    // page's pop-up is reported under its opener's id, carrying a new id of its own and a nonzero
    // handle.
    void windowCreatedEvent(std::string url, int windowId, int reportingWindowId, bool isPopUp,
                            unsigned long windowHandle) override;
    // windowInfo, client and settings are passed by non-const reference, so the override can
    // change how the engine builds the pop-up before it exists.
    void createPopUpWindowEvent(const CefString& targetUrl, const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                CefRefPtr<CefClient>& client, CefBrowserSettings& settings) override;
    void zoomLevelEvent(int level) override;
    void userActivityEvent() override;
    void scriptDialogEvent(bool shown) override;
    void positionFromJavaScriptEvent(CefRect rect) override;
    void outerPositionFromJavaScriptEvent(CefRect rect) override;
    void droppedFilesEvent(std::vector<std::string> files) override;
    void alwaysOnTopEvent(bool onTop) override;
    void resizableEvent(bool resizable) override;
    void minSizeEvent(int width, int height) override;
    void maxSizeEvent(int width, int height) override;
    void activateWindowEvent(bool activate) override;
    void allWindowsActivatedEvent(bool activated) override;
    void windowModalEvent(bool modal) override;
    bool isCertificateAllowed(std::string certificate) override;
    std::pair<std::string, std::string> getProxyCredentials() override;
    void setTitleOnWindow(std::string pageTitle, std::string hostTitle) override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;

private:
    void sendToPage(CefRefPtr<CefProcessMessage> message);
    void sendPositionToPage(const char* key, int x, int y, int width, int height);
    void sendCommandWord(const std::string& word);

    int id_ = 0;
    bool closed_ = false;
    CefRefPtr<CefBrowser> browser_;
    std::deque<CefRefPtr<CefProcessMessage>> pendingMessages_;
    // The page answers its scripts in the order they were sent.
    std::deque<std::uint64_t> scriptIds_;

    // Supplies the AddRef and Release counting that CEF's reference-counted types rely on.
    IMPLEMENT_REFCOUNTING(WindowEventHandler);
};
