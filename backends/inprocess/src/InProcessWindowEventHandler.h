#pragma once

// The in-process notifier of one browser window: hands every event straight
// to the host handler of the web window it is bound to, answers the
// browser-window library's questions and finishes pop-up windows.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core/thread_annotations.h"
#include "EventBinding.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "window_notifier.h"

class IWebWindow;
class NativeWindow;
class ScriptDeadlines;

class InProcessWindowEventHandler : public window_notifier::IVeskarWindowInterface {
public:
    // What the running browser does for a window beyond handing events on;
    // without one, pop-ups get no window and closing ends nothing.
    class Host {
    public:
        virtual ~Host() = default;
        // Prepares the pop-up's own window; false refuses the pop-up.
        virtual bool preparePopUp(InProcessWindowEventHandler& opener, const CefString& targetUrl,
                                  const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                  CefRefPtr<CefClient>& client) = 0;
        // The window's browser has closed (UI thread).
        virtual void windowClosed(InProcessWindowEventHandler& window) = 0;
        // The scripts the windows run, each with its one answer; none: the
        // page's answers pass as they come.
        virtual ScriptDeadlines* scripts() { return nullptr; }
        // The same for the windows' PDFs, which carry no id.
        virtual ScriptDeadlines* pdfs() { return nullptr; }
    };

    // Without a window (a pop-up, `windowId`), the events are held until the
    // host takes the window over.
    explicit InProcessWindowEventHandler(IWebWindow* window, Host* host = nullptr, int windowId = 0);
    ~InProcessWindowEventHandler() override;

    void setNativeWindow(CefRefPtr<NativeWindow> nativeWindow);
    CefRefPtr<NativeWindow> nativeWindow() const;
    // A pop-up announces its creation on its opener's handler.
    void setOpener(std::shared_ptr<EventBinding> opener) { opener_ = std::move(opener); }
    const std::shared_ptr<EventBinding>& opener() const { return opener_; }
    const std::shared_ptr<EventBinding>& binding() const { return binding_; }
    bool closed() const { return closed_; }

    // A script goes to the page (UI thread): true when it is counted, false
    // when it got its failed answer already (the window was closed).
    bool scriptSent();
    // Answers a script as failed, in place of the page (UI thread).
    void failScript(const std::string& reason);
    // A PDF goes to the engine (UI thread): true when it is counted, false
    // when it was answered as failed already (the window was closed).
    bool pdfSent();
    // Answers a PDF as not written, in place of the engine (UI thread).
    void failPdf();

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
    void windowCreatedEvent(std::string url, int windowId, int reportingWindowId, bool isPopUp,
                            unsigned long windowHandle) override;
    void createPopUpWindowEvent(const CefString& targetUrl, const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                CefRefPtr<CefClient>& client, CefBrowserSettings& settings) override;
    void zoomLevelEvent(int level) override;
    void userActivityEvent() override;
    void scriptDialogEvent(bool shown) override;
    bool isCertificateAllowed(std::string certificate) override;
    std::pair<std::string, std::string> getProxyCredentials() override;
    void setTitleOnWindow(std::string pageTitle, std::string hostTitle) override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;

private:
    template <class Call>
    void toHost(const char* what, Call&& call, std::size_t bytes = 0);
    // Fails `count` scripts of the window with `reason`.
    void scriptsFailed(std::size_t count, const std::string& reason);
    int scriptWindowId() const;

    mutable qx::Mutex nativeWindowMutex_;
    CefRefPtr<NativeWindow> nativeWindow_ QX_GUARDED_BY(nativeWindowMutex_);
    std::shared_ptr<EventBinding> binding_;
    std::shared_ptr<EventBinding> opener_;
    Host* host_;
    std::atomic<bool> closed_{false};
    // The ids of the scripts sent, in the order the page answers them (UI thread).
    std::deque<std::uint64_t> scriptIds_;
    // PDFs the engine has not finished, without a running browser's
    // deadlines (UI thread).
    std::size_t pendingPdfs_ = 0;
    std::atomic<int> windowId_{0};

    IMPLEMENT_REFCOUNTING(InProcessWindowEventHandler);
};
