#pragma once

// The GTK / X11 half of a web window: one top-level window with the browser
// inside, its window type, geometry, state and close decision.

#include <map>

#include <gtk/gtk.h>

#include "foundation/core/thread_annotations.h"
#include "native_window.h"
#include "native_window_logic.h"

// Signal handlers of the top-level window; their data is the window.
gboolean resize_callback(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
void window_destroyed(GtkWidget* widget, gpointer data);
gboolean delete_event(GtkWidget* widget, GdkEvent* event, gpointer data);
gboolean window_state_func(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
void window_shown(GtkWidget* widget, gpointer data);
void window_hidden(GtkWidget* widget, gpointer data);
gboolean focus_in(GtkWidget* widget, GdkEventFocus* event, gpointer data);
gboolean focus_out(GtkWidget* widget, GdkEventFocus* event, gpointer data);
// The settle timer, 250 ms after the last configure event.
gboolean resize_done(gpointer data);

class NativeWindowGtk : public NativeWindow {
public:
    enum ToolkitWindowState { Restored = 0, Minimized = 1, Maximized = 2, Fullscreen = 3, Unknown = 4 };

    NativeWindowGtk(int id, scoped_refptr<window_notifier::IVeskarWindowInterface> notifier,
                    const std::string& exchangeURI, int parentId);
    ~NativeWindowGtk() override;

    void preparePopUpBrowser(unsigned long parentHandle, CefWindowInfo& windowInfo,
                             CefRefPtr<CefClient>& client) override;
    void reparentBrowserWindow(GtkWidget* parent, int x, int y, int width, int height) override;
    void setPosition(CefRect rect) override;
    void setOuterPosition(CefRect rect) override;
    void getPosition(CefRect& rect) const override;
    void getOuterPosition(CefRect& rect) const override;
    void setTitlePerPlatform(std::string title) override;
    void setIcon(std::string path) override;
    void sendCloseRequest() override;
    void convertToPlatformOrigin(int& x, int& y, int& height) override;
    void convertFromPlatformOrigin(int& x, int& y, int& height) override;
    int getPrimaryMonitorHeight() override;
    void newWindowPerPlatform(std::string url, CefRect rect, bool visible, std::string windowType,
                              std::string cachePath, bool zoomEnabled) override;
    void minimizePerPlatform() override;
    void maximizePerPlatform() override;
    void restorePerPlatform() override;
    void fullscreenPerPlatform() override;
    void bringToFrontPerPlatform() override;
    void disableWindowPerPlatform(bool disable) override;
    void setVisiblePerPlatform(bool visible) override;
    void setMaxSizePerPlatform(CefSize size) override;
    void setMinSizePerPlatform(CefSize size) override;
    void setResizablePerPlatform(bool resizable) override;
    void setWindowOnTopPerPlatform(bool onTop) override;
    void getScreenshotPlatform() override;
    CefRect currentRect(bool outer) const override;
    virtual void setPositionPerPlatform(CefRect rect) QX_REQUIRES(requestedRectMutex_);
    virtual void setSizeLimitsPerPlatform(CefSize minSize, CefSize maxSize);

    void setDisplayScaleFactor(double factor);
    double getDisplayScaleFactor() const { return displayScaleFactor_; }
    ToolkitWindowState getWindowState() const { return windowState_; }
    void setWindowState(ToolkitWindowState state) { windowState_ = state; }

    // For inspection: the top-level window (null before creation and once it
    // has been destroyed), the frame widths in use, the settle state.
    GtkWidget* getToplevel() const { return toplevel_; }
    native_window_logic::FrameExtents getFrameExtents() const { return frameExtents_; }
    bool isResizeInProgress() const { return resizeInProgress_; }
    bool isMovePending() const;
    CefRect getRequestedRect() const;
    CefRect getConfiguredRect() const QX_EXCLUDES(configuredRectMutex_);
    bool hasHadFocusOnce() const { return hasHadFocus_; }

    // The screenshot bytes of a pixbuf: all red values, then all green, then
    // all blue; rows from the bottom of the image to the top, each left to
    // right. False (and nothing written) for a pixbuf that is not 8-bit RGB.
    static bool pixbufToPlanes(GdkPixbuf* pixbuf, std::string& bytes, int& width, int& height);

    // Signal handlers (data: the window).
    friend gboolean resize_callback(GtkWidget*, GdkEventConfigure*, gpointer);
    friend void window_destroyed(GtkWidget*, gpointer);
    friend gboolean delete_event(GtkWidget*, GdkEvent*, gpointer);
    friend gboolean window_state_func(GtkWidget*, GdkEventWindowState*, gpointer);
    friend void window_shown(GtkWidget*, gpointer);
    friend void window_hidden(GtkWidget*, gpointer);
    friend gboolean focus_in(GtkWidget*, GdkEventFocus*, gpointer);
    friend gboolean focus_out(GtkWidget*, GdkEventFocus*, gpointer);
    friend gboolean resize_done(gpointer);

protected:
    void browserArrived() override;
    // Creates the window's browser in its browser area (the engine's browser;
    // tests put their own in).
    virtual void createBrowserForWindow(CefWindowInfo& info, std::string cachePath)
    {
        createBrowserWindow(info, cachePath);
    }

private:
    bool isForcingClose() const;
    bool hasLiveHandler() const;  // a client handler and a created browser
    GtkWidget* browserContainer() const { return vbox_; }
    void placeBrowser();
    bool handle_close_request();

    CefRect scaleToDevice(const CefRect& r) const;
    CefRect scaleFromDevice(const CefRect& r) const;
    void updateFrameExtents();
    CefRect innerToOuterRect(const CefRect& rect);
    CefRect outerToInnerRect(const CefRect& rect);
    CefRect currentInnerRect() const;
    bool requestIsNewest() const;
    CefRect liveRect() const;
    void applyPendingMove();
    // |rect| with a size the page can still be drawn at: at most a few work
    // areas (the window system gets no more), logged when it was more.
    static CefRect limitedSize(CefRect rect);
    void setConfiguredRect(int x, int y, int width, int height) QX_EXCLUDES(configuredRectMutex_);
    void clearRequestedRect();
    void syncBrowserWindowSize(bool jiggle);
    void send_resize_event_to_clients(bool resized);
    void send_event_to_clients(int x, int y, int width, int height, bool resized);
    void applyWindowType(const std::string& windowType, const CefRect& rect);
    // The top-level window with its browser box, placed at `rect`; under the
    // window-lifetime lock.
    void makeToplevel(const CefRect& rect);
    void onToplevelDestroyed();
    // The window was shown (false) or hidden (true).
    void onVisibilityChanged(bool hidden);
    unsigned long toplevelXid() const;

    double displayScaleFactor_ = 1.0;
    bool hidden_ = false;
    bool hasHadFocus_ = false;

    // The window's rectangle lives here and in the window system, nowhere
    // else in the process: the window system's last word (configuredRect_, or
    // the X window itself while shown) and the host's or page's last request
    // (requestedRect_, re-applied by a restore or a zero-size request). The
    // newer of the two is the window's rectangle (currentRect), unless a
    // request still waits for the page (NativeWindow's pendingPosition_).
    CefRect configuredRect_ QX_GUARDED_BY(configuredRectMutex_);
    mutable qx::Mutex configuredRectMutex_;
    CefRect requestedRect_ QX_GUARDED_BY(requestedRectMutex_);
    bool pendingMove_ QX_GUARDED_BY(requestedRectMutex_) = false;
    // A size was asked of the window system and not yet answered: until then
    // the window's own size is stale and position queries answer the request.
    bool geometryRequestPending_ QX_GUARDED_BY(requestedRectMutex_) = false;
    // A configure event came since the last size request.
    bool configuredSinceRequest_ QX_GUARDED_BY(requestedRectMutex_) = false;
    // A configure event came since the last request of any kind (a move alone
    // included): the request is answered, or overtaken by the user or the
    // window manager.
    bool windowReportedSinceRequest_ QX_GUARDED_BY(requestedRectMutex_) = false;
    // Taken again by what a holder calls (a configure event's pending move).
    mutable qx::RecursiveMutex requestedRectMutex_;
    guint resizeTimerId_ = 0;
    bool resizeInProgress_ = false;
    native_window_logic::FrameExtents frameExtents_;
    ToolkitWindowState windowState_ = Unknown;
    bool maximizeWhenStateChanges_ = false;
    bool fullscreenWhenStateChanges_ = false;
    bool maximizedBeforeFullscreen_ = false;

    GtkWidget* toplevel_ = nullptr;
    GtkWidget* vbox_ = nullptr;
    // A title that came before the toplevel was made (a pop-up's page loads
    // while its window waits for its turn).
    std::string titleBeforeWindow_;
    bool browserRequested_ = false;  // createBrowserWindow ran
    bool popUpWindowShown_ = false;  // a pop-up's window went through newWindow
    bool closeWhenBrowserArrives_ = false;

    static std::map<int, NativeWindowGtk*> gtkWindowsById_ QX_GUARDED_BY(gtkWindowsByIdMutex_);
    static qx::Mutex gtkWindowsByIdMutex_;
};
