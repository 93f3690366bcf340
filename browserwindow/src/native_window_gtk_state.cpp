// State of the GTK window: minimize / maximize / restore / full screen, the
// reports of its size to the host and the page, and the configure and
// window-state signals.

#include "client_handler.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "include/base/cef_logging.h"
#include "include/wrapper/cef_helpers.h"
#include "names.h"
#include "native_window_gtk.h"
#include "window_notifier.h"

namespace nwl = native_window_logic;

static foundation::log::diagnostic_logger g_gtkStateFunctionsLog(browserwindow_names::kFunctionsChannel);

#define GEOM_TRACE() QX_TRACE_FUNCTION(g_gtkStateFunctionsLog)

// ---------------------------------------------------------------------------
// State.

void NativeWindowGtk::minimizePerPlatform()
{
    CEF_REQUIRE_UI_THREAD();
    GEOM_TRACE();
    // A configure burst sets resizeInProgress_ until resize_done runs 250 ms after the last
    // configure event. Until then the request is queued by word, for applyWindowUpdates to replay.
    if (resizeInProgress_) {
        deferUpdate("minimize");
        return;
    }
    // Only Standard and FixedSize windows can be minimized. Other window types ignore the request.
    if (getWindowType() != "Standard" && getWindowType() != "FixedSize")
        return;
    if (toplevel_)
        gtk_window_iconify(GTK_WINDOW(toplevel_));
    // The state is recorded at once, without waiting for the window manager. window_state_func
    // records it again when the state event arrives.
    windowState_ = Minimized;
}

void NativeWindowGtk::maximizePerPlatform()
{
    CEF_REQUIRE_UI_THREAD();
    GEOM_TRACE();
    if (resizeInProgress_) {
        deferUpdate("maximize");
        return;
    }
    if (windowState_ == Maximized || !toplevel_)
        return;
    scoped_refptr<NativeWindow> keep(this);
    // The flag is taken before deiconify, because it decides whether the window is raised at the
    // end.
    bool wasMinimized = windowState_ == Minimized;
    if (wasMinimized)
        gtk_window_deiconify(GTK_WINDOW(toplevel_));
    // Leaving full screen comes first. maximizeWhenStateChanges_ makes window_state_func call
    // maximize() once the unfullscreen state event arrives. Clearing maximizedBeforeFullscreen_
    // keeps a later restore from maximizing again.
    if (isFullScreen()) {
        maximizeWhenStateChanges_ = true;
        maximizedBeforeFullscreen_ = false;
        gtk_window_unfullscreen(GTK_WINDOW(toplevel_));
        setFullScreen(false);
        return;
    }
    gtk_window_maximize(GTK_WINDOW(toplevel_));
    windowState_ = Maximized;
    // A window maximized from the minimized state is also raised.
    if (wasMinimized)
        bringToFront();
}

void NativeWindowGtk::restorePerPlatform()
{
    CEF_REQUIRE_UI_THREAD();
    GEOM_TRACE();
    if (resizeInProgress_) {
        deferUpdate("restore");
        return;
    }
    // FixedSize windows cannot be restored here, unlike minimize, and a window without a handler
    // is left alone too.
    if (getWindowType() != "Standard" || !handler_ || !toplevel_)
        return;
    scoped_refptr<NativeWindow> keep(this);
    if (isFullScreen()) {
        // If full screen was entered from maximized, leaving it goes back to maximized through the
        // flag. Otherwise unfullscreen alone returns the window to its normal size.
        if (maximizedBeforeFullscreen_) {
            maximizeWhenStateChanges_ = true;
            maximizedBeforeFullscreen_ = false;
        }
        gtk_window_unfullscreen(GTK_WINDOW(toplevel_));
        setFullScreen(false);
        return;
    }
    if (windowState_ == Minimized)
        gtk_window_deiconify(GTK_WINDOW(toplevel_));
    else if (windowState_ == Maximized)
        gtk_window_unmaximize(GTK_WINDOW(toplevel_));
    windowState_ = Restored;
    // The host is told at once. The page gets its state word later from window_state_func.
    if (notifier_)
        notifier_->windowStateEvent("WindowRestored");
    bringToFront();
}

void NativeWindowGtk::fullscreenPerPlatform()
{
    CEF_REQUIRE_UI_THREAD();
    GEOM_TRACE();
    if (resizeInProgress_) {
        deferUpdate("fullscreen");
        return;
    }
    // Only a Standard window that is not already in full screen can enter it.
    if (isFullScreen() || getWindowType() != "Standard" || !toplevel_)
        return;
    scoped_refptr<NativeWindow> keep(this);
    if (windowState_ == Minimized)
        gtk_window_deiconify(GTK_WINDOW(toplevel_));
    // A maximized window is unmaximized first. fullscreenWhenStateChanges_ makes window_state_func
    // call fullscreen() again once that state event has been recorded, and
    // maximizedBeforeFullscreen_ lets restore return to maximized.
    if (windowState_ == Maximized) {
        fullscreenWhenStateChanges_ = true;
        maximizedBeforeFullscreen_ = true;
        gtk_window_unmaximize(GTK_WINDOW(toplevel_));
        return;
    }
    // setFullScreen(true) is called before the GTK request, so the resulting state event is
    // classified with isFullScreen() true and counts as Fullscreen rather than Other.
    setFullScreen(true);
    gtk_window_fullscreen(GTK_WINDOW(toplevel_));
    windowState_ = Fullscreen;
    bringToFront();
}

// ---------------------------------------------------------------------------
// Reports.

void NativeWindowGtk::send_resize_event_to_clients(bool resized)
{
    CEF_REQUIRE_UI_THREAD();
    // No report is sent before the page has started loading or while a close is being forced.
    if (!pageLoadStarted_ || isForcingClose())
        return;
    CefRect r = getConfiguredRect();
    // A zero width means no configured rect has been recorded yet.
    if (r.width == 0)
        return;
    // The rect is kept in device pixels with the platform's origin. It is flipped for a
    // bottom-left origin and converted back from device pixels before it is reported.
    if (getOrigin() == BottomLeft)
        convertFromPlatformOrigin(r.x, r.y, r.height);
    r = scaleFromDevice(r);
    send_event_to_clients(r.x, r.y, r.width, r.height, resized);
}

void NativeWindowGtk::send_event_to_clients(int x, int y, int width, int height, bool resized)
{
    CEF_REQUIRE_UI_THREAD();
    // The page gets the inner rect and the resized flag as "1" or "0", through its resize hook.
    javascript_commands::executeJSCommand(
        getHandler(),
        javascript_commands::constructJSCommand(javascript_commands::kHandleWindowResizedCommand,
                                                {std::to_string(x), std::to_string(y), std::to_string(width),
                                                 std::to_string(height), resized ? "1" : "0"}));
    // The host gets the outer rect, including the frame, first and then the inner rect.
    CefRect outer = innerToOuterRect(CefRect(x, y, width, height));
    if (notifier_) {
        notifier_->windowOuterPositionEvent(outer.x, outer.y, outer.width, outer.height, resized);
        notifier_->windowPositionEvent(x, y, width, height, resized);
    }
}

void NativeWindowGtk::syncBrowserWindowSize(bool jiggle)
{
    CEF_REQUIRE_UI_THREAD();
    // The browser's view is packed to fill the window's box, so it follows the
    // window's size by itself; a move only asks for a fresh layout.
    if (!handler_ || !handler_->mainBrowser())
        return;
    CefRefPtr<CefBrowserHost> host = handler_->mainBrowser()->GetHost();
    // With windowless rendering there is no widget whose layout could be refreshed.
    if (!host || host->IsWindowRenderingDisabled())
        return;
    // A re-layout is requested only when the window has moved.
    if (jiggle && vbox_)
        gtk_widget_queue_resize(vbox_);
}

gboolean resize_callback(GtkWidget* widget, GdkEventConfigure* event, gpointer data)
{
    NativeWindowGtk* self = static_cast<NativeWindowGtk*>(data);
    if (!self || !event)
        return FALSE;
    scoped_refptr<NativeWindow> keep(self);
    // Hidden windows ignore configure events, and so do windows whose close is being forced.
    if (self->isForcingClose() || self->hidden_)
        return FALSE;
    // Minimize, maximize, restore and full screen are deferred while this flag is set.
    self->resizeInProgress_ = true;
    // The old rect is read before it is overwritten, so the move test below can compare positions.
    CefRect previous = self->getConfiguredRect();
    // GTK reports the size in its own pixels; X11 and the conversions use
    // device pixels.
    int scale = gtk_widget_get_scale_factor(widget);
    // At scale 2, event 10,20,800,600 is stored as 20,40,1600,1200.
    self->setConfiguredRect(event->x * scale, event->y * scale, event->width * scale, event->height * scale);
    // This report is an interim one, with resized false. resize_done sends the final report with
    // true.
    self->send_resize_event_to_clients(false);
    // Each configure event restarts the 250 ms timer, so resize_done runs once after the burst
    // ends.
    if (self->resizeTimerId_)
        g_source_remove(self->resizeTimerId_);
    self->resizeTimerId_ = g_timeout_add(250, resize_done, self);
    // Both positions are compared in device pixels, because previous was stored that way.
    bool moved = previous.x != event->x * scale || previous.y != event->y * scale;
    self->syncBrowserWindowSize(moved);
    return FALSE;
}

gboolean resize_done(gpointer data)
{
    NativeWindowGtk* self = static_cast<NativeWindowGtk*>(data);
    if (!self)
        return FALSE;
    scoped_refptr<NativeWindow> keep(self);
    // Returning FALSE makes GLib drop the source. The id is zeroed so that no later call removes a
    // finished source.
    self->resizeTimerId_ = 0;
    scoped_refptr<ClientHandler> handler = self->getHandler();
    if (handler && handler->mainBrowser()) {
        if (CefRefPtr<CefBrowserHost> host = handler->mainBrowser()->GetHost())
            host->NotifyMoveOrResizeStarted();
    }
    self->send_resize_event_to_clients(true);
    // The flag is cleared before applyWindowUpdates, so the commands it replays are not deferred
    // again.
    self->resizeInProgress_ = false;
    // The window system has answered since the last request (perhaps with a
    // clamped size): the window's own size is current again.
    {
        // The requested-geometry flags are read and changed under their recursive mutex.
        qx::RecursiveMutexLock lock(self->requestedRectMutex_);
        if (self->configuredSinceRequest_)
            self->geometryRequestPending_ = false;
    }
    // A window manager that clamped the size never reports the requested one:
    // make the move now that the size has settled.
    if (self->isMovePending())
        self->applyPendingMove();
    // Queued updates are not replayed while a close is being forced.
    if (self->isForcingClose()) {
        LOG(INFO) << "It looks like the window is closing, so not calling applyWIndowUpdates";
    } else {
        LOG(INFO) << "Calling applyWindowUpdates";
        self->applyWindowUpdates();
    }
    return FALSE;
}

gboolean window_state_func(GtkWidget* widget, GdkEventWindowState* event, gpointer data)
{
    NativeWindowGtk* self = static_cast<NativeWindowGtk*>(data);
    if (!self || !event)
        return FALSE;
    scoped_refptr<NativeWindow> keep(self);
    if (self->isForcingClose())
        return FALSE;
    // The window's own full-screen flag decides whether a maximized bit counts as Maximized, and a
    // full-screen bit as Fullscreen.
    nwl::StateChange change =
        nwl::classifyStateEvent(static_cast<unsigned>(event->changed_mask),
                                static_cast<unsigned>(event->new_window_state), self->isFullScreen());
    // TRUE stops further handlers. NoChange means that none of the window-manager bits changed.
    if (change == nwl::StateChange::NoChange)
        return TRUE;
    switch (change) {
        case nwl::StateChange::Restored:
            self->setPosition(CefRect(0, 0, 0, 0));
            self->windowState_ = NativeWindowGtk::Restored;
            break;
        case nwl::StateChange::Minimized:
            // The requested rect is cleared whenever the window enters a state the window manager
            // controls.
            self->clearRequestedRect();
            self->windowState_ = NativeWindowGtk::Minimized;
            break;
        case nwl::StateChange::Maximized:
            self->clearRequestedRect();
            self->windowState_ = NativeWindowGtk::Maximized;
            break;
        case nwl::StateChange::Fullscreen:
            self->clearRequestedRect();
            self->windowState_ = NativeWindowGtk::Fullscreen;
            break;
        case nwl::StateChange::NoChange:
        case nwl::StateChange::Other: break;
    }
    bool resizeFollows = false;
    // For Restored, Maximized and Fullscreen, a window that has had focus refocuses the browser.
    // One that never had focus sends a full resize report instead, after the state word.
    if (change != nwl::StateChange::Minimized && change != nwl::StateChange::Other) {
        if (self->hasHadFocus_) {
            scoped_refptr<ClientHandler> handler = self->getHandler();
            if (handler && handler->mainBrowser()) {
                if (CefRefPtr<CefBrowserHost> host = handler->mainBrowser()->GetHost())
                    host->SetFocus(true);
            }
        } else {
            resizeFollows = true;
        }
    }
    // The state word goes out before the resize report, so the page sees the new state first.
    self->sendWindowStateEvent(nwl::stateWord(change));
    if (resizeFollows)
        self->send_resize_event_to_clients(true);
    // These flags chain the second step of the transitions begun in maximizePerPlatform,
    // restorePerPlatform and fullscreenPerPlatform. Each flag is cleared before the call, so the
    // call's own state event does not repeat it.
    if (self->maximizeWhenStateChanges_) {
        self->maximizeWhenStateChanges_ = false;
        self->maximize();
    }
    if (self->fullscreenWhenStateChanges_) {
        self->fullscreenWhenStateChanges_ = false;
        self->fullscreen();
    }
    return TRUE;
}
