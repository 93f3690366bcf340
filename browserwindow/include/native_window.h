#pragma once

// One web window of the browser process: its client handler, its browser, the
// host's commands (remembered until the page starts loading, then replayed in
// order) and the window events sent through the window's notifier.
//
// The order of the virtual operations is part of the interface: the
// browser-window executable binds several of them by member pointer.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "native_window_logic.h"

typedef struct _GtkWidget GtkWidget;

class CefClient;
class CefRequestContext;
class ClientHandler;
namespace window_notifier {
class IVeskarWindowInterface;
}

// The corner that the host's rectangles count from.
enum _windowOrigin { BottomLeft = 0, TopLeft = 1, PlatformDefault = 2 };

class NativeWindow : public virtual CefBaseRefCounted {
public:
    // Marks the calls that follow as those of the page's request |request|
    // (its command and arguments; empty: the host's); a waiting request of
    // the command |replaces| is moot behind it; see pageCommand_.
    void setPageCommand(const std::string& request, const std::string& replaces = std::string())
    {
        pageCommand_ = request;
        pageCommandReplaces_ = replaces;
    }
    // The zoom changed by |step| percent from the zoom the window has when
    // the change has its turn (after the changes that wait before it); a
    // page's steps that wait together are summed into one.
    void changeZoomLevel(int step);
    // Reference counting (atomic, CEF's manner).
    void AddRef() const override;
    bool Release() const override;
    bool HasOneRef() const override;
    bool HasAtLeastOneRef() const override;

    ~NativeWindow() override;

    virtual void preparePopUpBrowser(unsigned long parentHandle, CefWindowInfo& windowInfo,
                                     CefRefPtr<CefClient>& client) = 0;
    virtual void reparentBrowserWindow(GtkWidget* parent, int x, int y, int width, int height) = 0;
    virtual void setMaxSize(CefSize size);
    virtual void setMinSize(CefSize size);
    virtual void setResizable(bool resizable);
    virtual void setWindowOnTop(bool onTop);
    virtual void minimize();
    virtual void maximize();
    virtual void restore();
    virtual void fullscreen();
    virtual void bringToFront();
    virtual void setVisible(bool visible);
    virtual void setPosition(CefRect rect) = 0;
    virtual void setOuterPosition(CefRect rect) = 0;
    virtual void getPosition(CefRect& rect) const = 0;
    virtual void getOuterPosition(CefRect& rect) const = 0;
    virtual void setTitlePerPlatform(std::string title) = 0;
    virtual void setIcon(std::string path) = 0;
    virtual void sendCloseRequest() = 0;
    virtual void convertToPlatformOrigin(int& x, int& y, int& height) = 0;
    virtual void convertFromPlatformOrigin(int& x, int& y, int& height) = 0;
    virtual int getPrimaryMonitorHeight() = 0;
    virtual void newWindowPerPlatform(std::string url, CefRect rect, bool visible, std::string windowType,
                                      std::string cachePath, bool zoomEnabled) = 0;
    virtual void minimizePerPlatform() = 0;
    virtual void maximizePerPlatform() = 0;
    virtual void restorePerPlatform() = 0;
    virtual void fullscreenPerPlatform() = 0;
    virtual void bringToFrontPerPlatform() = 0;
    virtual void disableWindowPerPlatform(bool disable) = 0;
    virtual void setVisiblePerPlatform(bool visible) = 0;
    virtual void setMaxSizePerPlatform(CefSize size) = 0;
    virtual void setMinSizePerPlatform(CefSize size) = 0;
    virtual void setResizablePerPlatform(bool resizable) = 0;
    virtual void setWindowOnTopPerPlatform(bool onTop) = 0;
    virtual void getScreenshotPlatform() = 0;
    // The window's rectangle in the host's units and origin (the browser area,
    // or with |outer| the frame): where the window is, or, while the window
    // system has not yet answered a request, where it was asked to be. The
    // platform window owns the rectangle; this class keeps no copy of it.
    virtual CefRect currentRect(bool outer) const = 0;

    // The only way to make a window (GTK implementation).
    static scoped_refptr<NativeWindow> makeNativeWindow(int id,
                                                        scoped_refptr<window_notifier::IVeskarWindowInterface> notifier,
                                                        const std::string& exchangeURI, int parentId);

    // Creation and wiring.
    void newWindow(std::string url, CefRect rect, bool visible, std::string windowType, std::string cachePath,
                   bool zoomEnabled);
    void createBrowserWindow(CefWindowInfo& windowInfo, std::string cachePath);
    void setPoUpData(std::string url, CefRect rect, int openerId);
    bool isPopUP() const { return popUp_; }
    std::string popUpURL() const { return popUpURL_; }
    CefRect getPopUpWindowRect() const { return popUpRect_; }
    void OnBrowserCreated(scoped_refptr<CefBrowser> browser);
    CefRefPtr<CefBrowser> GetBrowser() const { return browser_; }
    void setOrigin(_windowOrigin origin) { origin_ = origin; }
    _windowOrigin getOrigin() const { return origin_; }
    void setVeskarProcessID(unsigned long pid);
    unsigned long getVeskarProcessID() const { return veskarProcessId_; }
    void setID(int id) { id_ = id; }
    int getID() const { return id_; }
    scoped_refptr<ClientHandler> getHandler() const;
    scoped_refptr<window_notifier::IVeskarWindowInterface> getEventNotifier() const;
    std::string getURL() const;
    std::string getWindowType() const { return windowType_; }
    bool isVisible() const { return visible_; }
    bool isFullScreen() const { return fullScreen_; }
    void setFullScreen(bool fullScreen) { fullScreen_ = fullScreen; }
    CefSize getMinSize() const { return minSize_; }
    void setMinSizeInternal(CefSize size) { minSize_ = size; }
    CefSize getMaxSize() const { return maxSize_; }
    void setMaxSizeInternal(CefSize size) { maxSize_ = size; }
    void setForegroundWindow(bool foreground) { foregroundWindow_ = foreground; }
    bool isForegroundWindow() const { return foregroundWindow_; }
    void windowSetToBeMaximized(bool value) { setToBeMaximized_ = value; }
    bool isWindowSetToBeMaximized() const { return setToBeMaximized_; }
    void CreateProcessMessageDelegates();

    // Page-load progress and replay.
    void browserCreated(bool created) { browserCreated_ = created; }
    bool getBrowserCreated() const { return browserCreated_; }
    void setPageLoadStarted(bool started);
    bool isPageLoadStarted() const;
    void applyWindowUpdates();
    void updateWindowStateOnClient() const;
    // The remembered command words, oldest first (for inspection).
    std::deque<std::string> pendingWindowUpdates() const;

    // Update spacing shared by every window of the process. Window changes
    // (creation, minimize, maximize, restore, full screen, bring to front,
    // show and hide) come at least 250 ms apart: the host's in the order asked
    // for, the pages' after them, taking turns (see WindowUpdateQueue). On the
    // UI thread a change that must wait is queued with the calls on its window
    // behind it, and a timer runs them in their turn: the thread never sleeps.
    static void windowUpdatePerformed();
    // The blocking form of the wait, for a thread that serves no window.
    static void sleepForWindowUpdate(bool stamp);
    // For inspection: the time of the last window change, and the number of
    // calls that wait for their turn.
    static std::chrono::steady_clock::time_point lastWindowUpdate();
    static std::size_t waitingWindowUpdates();
    static std::size_t waitingPageRequests();
    // The spacing's clock and timers: a test's own, or with nullptrs the real
    // ones again. On the UI thread, while no change waits.
    static void setWindowUpdateClock(std::function<void(std::chrono::milliseconds, std::function<void()>)> timer,
                                     std::function<std::chrono::steady_clock::time_point()> now);
    static std::chrono::steady_clock::time_point windowUpdateClock();

    // Closing.
    void closeBrowser();

    // Host commands.
    void setURL(std::string url);
    void setTitle(std::string title);
    void executeJS(std::string script);
    void setZoomLevel(int percent);
    int getZoomLevel() const;
    void printToPDF(const std::string& path);
    void getScreenshot();
    void disableWindow(bool disable);
    void handleAllWindowsActivated(bool activated);
    void handleWindowModal(bool modal);
    void getPositionForVeskar();
    void getOuterPositionForVeskar();
    void setDownloadPath(std::string path);
    void stopDownload();
    void enableDragDrop(bool files);
    void enablePopUpWindow();

    // Events.
    void sendWindowStateEvent(std::string state);
    void sendFocusEvent(bool gained);
    void sendCloseEvent();
    // A page's request to close its window: the host hears it as a user's,
    // and counts it as a window update, so it takes its turn among the window
    // changes; while it waits, the page's repeats are the same request.
    void sendPageCloseRequest();
    void sendJSResultsEvent(bool failed, std::string result);
    // The title the window shows now, as the engine's report of its
    // document's title gave it: the host hears it unless it is the echo of a
    // title set (and reported) just before.
    void sendTitleUpdatedMessage(std::string title);
    void sendScreenshotMessage(const std::string& image, int width, int height) const;
    void sendWindowCreatedMessage(unsigned long windowHandle) const;
    void requestActivateWindow(bool activate) const;
    void requestActivateAllWindows(bool activated) const;
    void requestWindowAsModal(bool modal) const;

    // One "Browser.WindowState" message to the renderer of |browser|.
    static void sendBooleanArgumentMessage(std::string key, bool value, CefRefPtr<CefBrowser> browser);
    static void sendSizeLimitProcessMessage(std::string key, CefSize size, CefRefPtr<CefBrowser> browser);

    // How often, and how far apart, a PDF request for a window without a size
    // is tried again before it is reported as failed.
    static const int kPdfRetryLimit = 50;
    static const int kPdfRetryDelayMs = 100;

protected:
    NativeWindow(int id, scoped_refptr<window_notifier::IVeskarWindowInterface> notifier,
                 const std::string& exchangeURI, int parentId);

    // Appends a remembered command word (with its own value for the words that
    // carry one).
    void deferUpdate(const std::string& word, const std::string& value = std::string());
    // Forgets the first remembered |word|, if any.
    void removeFirstUpdate(const std::string& word);
    bool hasPendingUpdate(const std::string& word) const;

    // Lets the window's objects go once its top-level window is destroyed: the
    // window, its client handler and the handler's delegates hold one another.
    void releaseAfterClose();
    bool isReleased() const { return released_; }

    // A close that comes while the window's creation still waits its turn:
    // the window is never made (no engine context, view or processes) and
    // closes now, told as any window closed early. False otherwise.
    bool closeBeforeCreation();
    // Starts the engine's processes for the window's browser, unless the
    // window closed meanwhile.
    void prepareBrowser(std::string cachePath, bool zoomEnabled);

    // Runs a remembered close as soon as the browser exists, so that a close
    // asked for before the first load start still closes the window.
    void closeWhenBrowserExists();
    // The browser has been handed over (OnBrowserCreated).
    virtual void browserArrived() {}

    // The close decision of closeBrowser once the page may be closed: asks
    // once, logs every later attempt.
    void requestClose();

    // The request context of the window's browser, made once (see
    // createBrowserWindow), with the engine's processes for it started.
    CefRefPtr<CefRequestContext> requestContextFor(const std::string& cachePath, bool zoomEnabled);

    void printToPDFAttempt(const std::string& path, int attempt);
    void getScreenshotInTurn();

    // The page's request being applied, its command and arguments (empty for
    // the host's calls): a newer request of a command that waits takes the
    // older one's place, so a page's share of the queue is bounded (see
    // WindowUpdateQueue).
    std::string pageCommand_;
    std::string pageCommandReplaces_;
    // A spaced change of this window: true when it may go ahead now (the clock
    // stamped when |stamp|); otherwise |retry| repeats the call in its turn,
    // or the change changes nothing (|noOp| answers true, or the window is
    // closed): it then neither waits nor stamps.
    bool admitWindowChange(bool stamp, std::function<void()> retry, std::function<bool()> noOp = nullptr);
    // Any other call on this window: true when changes of this window wait
    // for their turn; |retry| then repeats the call after them.
    bool waitsBehindWindowChange(std::function<void()> retry);
    // A relative step of this window (see changeZoomLevel): true when it
    // waits; |apply| then runs with the sum of the waiting steps in its turn.
    bool waitsAsStep(int step, std::function<void(int)> apply);

    // The two above for a call of |method| with |args| (copied).
    template <typename T, typename... Params, typename... Args>
    bool waitsForTurn(void (T::*method)(Params...), const Args&... args)
    {
        return waitsBehindWindowChange(bindCall(method, args...));
    }
    template <typename T, typename... Params, typename... Args>
    bool spacedTurn(bool stamp, std::function<bool()> noOp, void (T::*method)(Params...), const Args&... args)
    {
        return admitWindowChange(stamp, bindCall(method, args...), std::move(noOp));
    }
    template <typename T, typename... Params, typename... Args>
    std::function<void()> bindCall(void (T::*method)(Params...), const Args&... args)
    {
        scoped_refptr<NativeWindow> keep(this);
        T* self = static_cast<T*>(this);
        return [keep, self, method, args...] { (self->*method)(args...); };
    }

    // A window asked to show no URL, or one the engine would never start to
    // load, fails its load like any other, so that the host hears of it and
    // the window leaves its initial state. False for a URL that can load.
    bool failUnloadableURL(CefRefPtr<CefBrowser> browser, const std::string& url);
    // A browser created without a URL loads the one set since, or fails.
    void loadURLGivenLate(CefRefPtr<CefBrowser> browser);

    std::string url_;
    // The browser was asked to load nothing (an empty URL at creation).
    bool createdWithoutURL_ = false;
    std::string pendingTitle_;
    // Titles set and reported to the host whose document title the engine has
    // yet to report, oldest first: the document title each set and the title
    // the window then shows. The engine's report of one is its echo, which
    // the host does not hear again.
    struct TitleEcho {
        std::string document;
        std::string shown;
    };
    std::deque<TitleEcho> titleEchoes_;
    static constexpr std::size_t kMaxTitleEchoes = 8;
    std::string pendingIcon_;
    // Remembered command words, oldest first. Scripts and PDF paths travel with
    // their entry, so each remembered call runs with its own value; the other
    // words replay the value stored last.
    native_window_logic::UpdateQueue windowUpdates_;
    bool visible_ = false;
    bool pendingResizable_ = true;
    // The argument of a remembered "SetPosition", not the window's rectangle.
    CefRect pendingPosition_;
    bool pendingOnTop_ = false;
    std::string windowType_;
    bool popUp_ = false;
    CefRect popUpRect_;
    int parentId_;
    std::string popUpURL_;
    CefRefPtr<CefBrowser> browser_;
    _windowOrigin origin_ = TopLeft;
    scoped_refptr<window_notifier::IVeskarWindowInterface> notifier_;
    int id_;
    bool pageLoadStarted_ = false;
    ClientHandler* handler_ = nullptr;
    bool browserCreated_ = false;
    bool fullScreen_ = false;
    CefSize minSize_;
    CefSize maxSize_;
    bool foregroundWindow_ = false;
    std::string pendingScript_;
    std::string pendingPdfPath_;
    bool setToBeMaximized_ = false;
    unsigned long veskarProcessId_ = 0;
    int zoomPercent_ = 100;
    bool zoomEnabled_ = false;
    std::string lastWindowState_;
    CefSize pendingMaxSize_;
    CefSize pendingMinSize_;
    bool pendingAllWindowsActivated_ = false;
    bool pendingWindowModal_ = false;
    bool closeRequested_ = false;
    // The host's window asked for its creation, which has not run yet.
    bool creationWaits_ = false;
    bool released_ = false;
    std::string cacheDirectory_;
    CefRefPtr<CefRequestContext> requestContext_;

    static std::mutex windowLifetimeMutex_;

private:
    // The remembered calls, oldest first (applyWindowUpdates).
    void replayWindowUpdates();

    CefRefCount refCount_;
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;
};
