// Geometry of the GTK window: positions in the host's units and origin, and
// size limits.

#include <algorithm>
#include <cstring>
#include <vector>

#include "client_handler.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "include/base/cef_logging.h"
#include "include/wrapper/cef_helpers.h"
#include "names.h"
#include "native_window_gtk.h"
#include "native_window_process_message_handler.h"
#include "window_notifier.h"

// X11 last: its macros (None, Status, ...) clash with names in the headers above.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace nwl = native_window_logic;

// Logger for this geometry unit, on the same trace channel as the window unit.
static foundation::log::diagnostic_logger g_gtkGeometryFunctionsLog(browserwindow_names::kFunctionsChannel);

// Opens a trace scope for the enclosing function on the geometry logger.
#define GEOM_TRACE() QX_TRACE_FUNCTION(g_gtkGeometryFunctionsLog)

namespace {

// Null unless GDK runs on X11, which keeps the Xlib property reads below from running on other
// backends.
Display* xdisplay()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

// Gives the primary monitor, or else the first monitor, with width and height in device pixels; x
// and y are not scaled, and with no display or monitor the result is all zeros.
GdkRectangle primaryMonitorDeviceGeometry()
{
    GdkRectangle geometry{0, 0, 0, 0};
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return geometry;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        gdk_monitor_get_geometry(monitor, &geometry);
        // The monitor's logical size is multiplied by its integer scale, e.g. 1920 x 1080 at scale
        // 2 gives 3840 x 2160.
        int scale = gdk_monitor_get_scale_factor(monitor);
        geometry.width *= scale;
        geometry.height *= scale;
    }
    return geometry;
}

nwl::Rect toLogic(const CefRect& r)
{
    return nwl::Rect{r.x, r.y, r.width, r.height};
}
CefRect fromLogic(const nwl::Rect& r)
{
    return CefRect(r.x, r.y, r.width, r.height);
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions.

CefRect NativeWindowGtk::scaleToDevice(const CefRect& r) const
{
    // Uses the window's own scale factor from setDisplayScaleFactor.
    return fromLogic(nwl::scaleToDevice(toLogic(r), displayScaleFactor_));
}

CefRect NativeWindowGtk::scaleFromDevice(const CefRect& r) const
{
    return fromLogic(nwl::scaleFromDevice(toLogic(r), displayScaleFactor_));
}

void NativeWindowGtk::convertToPlatformOrigin(int& x, int& y, int& height)
{
    // Both directions call the same flipY against the primary monitor's device height; with no
    // monitor that height is 0.
    y = nwl::flipY(y, height, getPrimaryMonitorHeight());
}

void NativeWindowGtk::convertFromPlatformOrigin(int& x, int& y, int& height)
{
    y = nwl::flipY(y, height, getPrimaryMonitorHeight());
}

int NativeWindowGtk::getPrimaryMonitorHeight()
{
    // Device-pixel height, matching the device rects that are flipped.
    return primaryMonitorDeviceGeometry().height;
}

// Reads _NET_FRAME_EXTENTS into the cache once; after the cache is complete, later calls do
// nothing.
void NativeWindowGtk::updateFrameExtents()
{
    CEF_REQUIRE_UI_THREAD();
    if (!handler_ || !toplevel_)
        return;
    // The window manager only sets the extents on a shown window, so a hidden one leaves the cache
    // as it is and is read again next time.
    if (frameExtents_.complete() || !gtk_widget_get_visible(toplevel_))
        return;
    Display* display = xdisplay();
    unsigned long xid = toplevelXid();
    if (!display || !xid)
        return;
    // Passing True gives 0 when the atom does not exist yet, that is, when no window manager has
    // set it.
    Atom atom = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (atom == 0)
        return;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    // Asks for four CARDINALs; the error trap makes an X error from a window that has gone away be
    // ignored.
    int status =
        XGetWindowProperty(display, xid, atom, 0, 4, False, XA_CARDINAL, &type, &format, &items, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    // Only a CARDINAL list of at least four 32-bit values is a frame.
    if (status == Success && data && type == XA_CARDINAL && format == 32 && items >= 4) {
        // Xlib hands back 32-bit format data as an array of long, in the order left, right, top,
        // bottom.
        const long* values = reinterpret_cast<const long*>(data);
        frameExtents_.left = static_cast<int>(values[0]);
        frameExtents_.right = static_cast<int>(values[1]);
        frameExtents_.top = static_cast<int>(values[2]);
        frameExtents_.bottom = static_cast<int>(values[3]);
    }
    if (data)
        XFree(data);
}

CefRect NativeWindowGtk::innerToOuterRect(const CefRect& rect)
{
    CEF_REQUIRE_UI_THREAD();
    // Extents are brought up to date first, so the conversion uses the latest frame.
    updateFrameExtents();
    return fromLogic(nwl::innerToOuter(toLogic(rect), frameExtents_, displayScaleFactor_, getOrigin() == BottomLeft));
}

CefRect NativeWindowGtk::outerToInnerRect(const CefRect& rect)
{
    CEF_REQUIRE_UI_THREAD();
    updateFrameExtents();
    return fromLogic(nwl::outerToInner(toLogic(rect), frameExtents_, displayScaleFactor_, getOrigin() == BottomLeft));
}

// ---------------------------------------------------------------------------
// Positioning.

void NativeWindowGtk::setPosition(CefRect rect)
{
    CEF_REQUIRE_UI_THREAD();
    // A call queued behind earlier work returns here and runs later with the same rect.
    if (waitsForTurn(&NativeWindowGtk::setPosition, rect))
        return;
    GEOM_TRACE();
    scoped_refptr<NativeWindow> keep(this);
    // Held for the whole call, so the request and the pending fields change together.
    qx::RecursiveMutexLock lock(requestedRectMutex_);
    if (isForcingClose())
        return;
    // An empty rect means the last request again; with no request yet, the call is ignored.
    if (rect.width < 1 || rect.height < 1) {
        if (requestedRect_.width < 1 || requestedRect_.height < 1)
            return;
        rect = requestedRect_;
    }
    // A live browser that is not mid-resize is placed now, or once the page load has started;
    // otherwise the rect waits as a deferred update.
    if (handler_ && handler_->mainBrowser() && browserCreated_ && !resizeInProgress_) {
        if (pageLoadStarted_) {
            // A fixed window is made resizable for the move and then fixed again, since fixed
            // hints would block the new size.
            bool wasFixed = !pendingResizable_;
            if (wasFixed)
                NativeWindow::setResizable(true);
            if (toplevel_) {
                // A maximized or minimized window is restored first so that the new geometry takes
                // effect.
                if (windowState_ == Maximized)
                    gtk_window_unmaximize(GTK_WINDOW(toplevel_));
                else if (windowState_ == Minimized)
                    gtk_window_deiconify(GTK_WINDOW(toplevel_));
            }
            setPositionPerPlatform(rect);
            send_event_to_clients(rect.x, rect.y, rect.width, rect.height, true);
            // The pending position is cleared once applied, so currentInnerRect stops reporting
            // it.
            pendingPosition_ = CefRect();
            if (wasFixed)
                NativeWindow::setResizable(false);
        } else {
            pendingPosition_ = rect;
        }
        return;
    }
    pendingPosition_ = rect;
    // An earlier queued SetPosition is dropped before this one is queued, so the latest rect is
    // replayed.
    removeFirstUpdate("SetPosition");
    deferUpdate("SetPosition");
}

void NativeWindowGtk::setOuterPosition(CefRect rect)
{
    CEF_REQUIRE_UI_THREAD();
    if (waitsForTurn(&NativeWindowGtk::setOuterPosition, rect))
        return;
    GEOM_TRACE();
    // The outer rect is turned into the inner rect and then follows the inner path, turn check
    // included.
    setPosition(outerToInnerRect(rect));
}

void NativeWindowGtk::setPositionPerPlatform(CefRect rect)
{
    CEF_REQUIRE_UI_THREAD();
    // The old size decides whether the move must wait until the resize is reported.
    int oldWidth = requestedRect_.width;
    int oldHeight = requestedRect_.height;
    rect = limitedSize(rect);
    requestedRect_ = rect;
    // The window system has not yet answered this request, so requestIsNewest prefers it.
    windowReportedSinceRequest_ = false;
    if (!toplevel_)
        return;
    CefRect r = scaleToDevice(rect);
    // Pop-ups keep their coordinates without flipping to the bottom-left origin.
    if (getOrigin() == BottomLeft && !isPopUP())
        convertToPlatformOrigin(r.x, r.y, r.height);
    updateFrameExtents();
    // The origin moves by the frame's left and top extents, e.g. a device x of 200 with a left
    // extent of 4 moves the window to 196.
    r.x -= frameExtents_.left;
    r.y -= frameExtents_.top;
    if (r.width > 0 && r.height > 0) {
        GdkWindow* current = gtk_widget_get_window(toplevel_);
        const int scale = current ? gdk_window_get_scale_factor(current) : 1;
        // A request counts as pending only when the size differs from the window's current device
        // size, so a same-size request cannot leave the flag waiting for a configure event that
        // never comes.
        if (!current || gdk_window_get_width(current) * scale != r.width ||
            gdk_window_get_height(current) * scale != r.height) {
            geometryRequestPending_ = true;
            configuredSinceRequest_ = false;
        }
        gtk_window_resize(GTK_WINDOW(toplevel_), r.width, r.height);
    }
    // A shown window whose size changed moves only after a configure event reports the new size;
    // e.g. a window going from 800 x 600 to 1024 x 768 is resized now and moved in
    // setConfiguredRect.
    if (oldWidth > 0 && oldHeight > 0 && (rect.width != oldWidth || rect.height != oldHeight) &&
        gtk_widget_get_visible(toplevel_)) {
        pendingMove_ = true;
        return;
    }
    gtk_window_move(GTK_WINDOW(toplevel_), r.x, r.y);
}

CefRect NativeWindowGtk::limitedSize(CefRect rect)
{
    // Asks the page size limit for the largest drawable size and keeps the x and y as they are.
    const CefSize size =
        native_window::NativeWindowProcessMessageDelegate::limitPageSize(CefSize(rect.width, rect.height));
    if (size.width != rect.width || size.height != rect.height)
        LOG(WARNING) << "The size " << rect.width << " x " << rect.height << " is limited to " << size.width << " x "
                     << size.height << ", what the page can still be drawn at";
    rect.width = size.width;
    rect.height = size.height;
    return rect;
}

void NativeWindowGtk::applyPendingMove()
{
    qx::RecursiveMutexLock lock(requestedRectMutex_);
    // Cleared before and again after re-applying, so the re-applied request cannot leave a move
    // waiting.
    pendingMove_ = false;
    setPositionPerPlatform(requestedRect_);
    pendingMove_ = false;
}

void NativeWindowGtk::setConfiguredRect(int x, int y, int width, int height)
{
    // Takes the configured mutex, then the request mutex; any other code that holds both must use
    // the same order.
    qx::MutexLock configured(configuredRectMutex_);
    qx::RecursiveMutexLock requested(requestedRectMutex_);
    configuredRect_ = CefRect(x, y, width, height);
    configuredSinceRequest_ = true;
    // An unmapped window's geometry may still lag behind what the toolkit
    // holds for it: only a shown window's report overtakes a request.
    if (toplevel_ && gtk_widget_get_mapped(toplevel_))
        windowReportedSinceRequest_ = true;
    if (geometryRequestPending_) {
        CefRect wanted = scaleToDevice(requestedRect_);
        // The size request is settled once the reported device size equals the requested one.
        if (width == wanted.width && height == wanted.height)
            geometryRequestPending_ = false;
    }
    if (pendingMove_) {
        // The configured size is in device pixels; compare like with like.
        CefRect wanted = scaleToDevice(requestedRect_);
        // The deferred move runs as soon as the reported size matches the requested one in device
        // pixels.
        if (width == wanted.width && height == wanted.height)
            applyPendingMove();
    }
}

void NativeWindowGtk::clearRequestedRect()
{
    qx::RecursiveMutexLock lock(requestedRectMutex_);
    // An empty request makes requestIsNewest false, so the window system's geometry is used from
    // then on.
    requestedRect_ = CefRect();
}

void NativeWindowGtk::getPosition(CefRect& rect) const
{
    CEF_REQUIRE_UI_THREAD();
    GEOM_TRACE();
    // Without a live main browser the caller's rect is left as it was.
    if (!handler_ || !handler_->mainBrowser() || !browserCreated_)
        return;
    rect = currentInnerRect();
}

void NativeWindowGtk::getOuterPosition(CefRect& rect) const
{
    CEF_REQUIRE_UI_THREAD();
    GEOM_TRACE();
    if (!handler_ || !handler_->mainBrowser() || !browserCreated_)
        return;
    rect = currentRect(true);
}

CefRect NativeWindowGtk::currentRect(bool outer) const
{
    CEF_REQUIRE_UI_THREAD();
    CefRect inner = currentInnerRect();
    if (!outer)
        return inner;
    // innerToOuterRect is not const because it refreshes the cached frame extents.
    return const_cast<NativeWindowGtk*>(this)->innerToOuterRect(inner);
}

bool NativeWindowGtk::requestIsNewest() const
{
    qx::RecursiveMutexLock lock(requestedRectMutex_);
    // With no request, the window system's geometry is always the answer.
    if (requestedRect_.width < 1 || requestedRect_.height < 1)
        return false;
    // Until the window system answers, the window is on its way to the request.
    return !windowReportedSinceRequest_ || geometryRequestPending_ || pendingMove_;
}

CefRect NativeWindowGtk::liveRect() const
{
    CEF_REQUIRE_UI_THREAD();
    GdkWindow* window = toplevel_ ? gtk_widget_get_window(toplevel_) : nullptr;
    if (!window)
        return CefRect();
    int x = 0;
    int y = 0;
    // GDK gives the origin and size in logical units; both are multiplied by the window's integer
    // scale to get device pixels before the flip and the unscaling.
    gdk_window_get_origin(window, &x, &y);
    int scale = gdk_window_get_scale_factor(window);
    CefRect r(x * scale, y * scale, gdk_window_get_width(window) * scale, gdk_window_get_height(window) * scale);
    NativeWindowGtk* self = const_cast<NativeWindowGtk*>(this);
    if (getOrigin() == BottomLeft)
        self->convertFromPlatformOrigin(r.x, r.y, r.height);
    return scaleFromDevice(r);
}

CefRect NativeWindowGtk::currentInnerRect() const
{
    CEF_REQUIRE_UI_THREAD();
    // A request that waits for the page or for a resize to settle is the
    // newest word on where the window goes.
    if (hasPendingUpdate("SetPosition") && pendingPosition_.width > 0 && pendingPosition_.height > 0)
        return pendingPosition_;
    if (requestIsNewest())
        return getRequestedRect();
    // Otherwise the window system knows best, also after the user or the window
    // manager moved the window: the window itself while it is shown, else its
    // last configure event.
    if (visible_ && !isForcingClose()) {
        CefRect live = liveRect();
        if (live.width > 0 && live.height > 0)
            return live;
    }
    CefRect configured = getConfiguredRect();
    if (configured.width > 0 && configured.height > 0) {
        NativeWindowGtk* self = const_cast<NativeWindowGtk*>(this);
        // Configured rects are stored in device pixels with a top-left origin and are converted
        // the same way as the live rect.
        if (getOrigin() == BottomLeft)
            self->convertFromPlatformOrigin(configured.x, configured.y, configured.height);
        return scaleFromDevice(configured);
    }
    return getRequestedRect();
}

// ---------------------------------------------------------------------------
// Size limits.

void NativeWindowGtk::setSizeLimitsPerPlatform(CefSize minSize, CefSize maxSize)
{
    CEF_REQUIRE_UI_THREAD();
    if (!handler_ || !toplevel_)
        return;
    // The monitor size stands in for a maximum that is not set.
    GdkRectangle screen = primaryMonitorDeviceGeometry();
    // The limits stay as asked (the largest int means none); the window system
    // gets what a page can still be drawn at.
    minSize = native_window::NativeWindowProcessMessageDelegate::limitPageSize(minSize);
    maxSize = native_window::NativeWindowProcessMessageDelegate::limitPageSize(maxSize);
    GdkGeometry hints;
    std::memset(&hints, 0, sizeof(hints));
    // Hints count in the window's own (device) pixels, as its size does.
    hints.min_width = std::max(0, nwl::scaleValue(minSize.width, displayScaleFactor_));
    hints.min_height = std::max(0, nwl::scaleValue(minSize.height, displayScaleFactor_));
    hints.max_width = maxSize.width < 1 ? screen.width : nwl::scaleValue(maxSize.width, displayScaleFactor_);
    hints.max_height = maxSize.height < 1 ? screen.height : nwl::scaleValue(maxSize.height, displayScaleFactor_);
    gtk_window_set_geometry_hints(GTK_WINDOW(toplevel_), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void NativeWindowGtk::setMaxSizePerPlatform(CefSize size)
{
    CEF_REQUIRE_UI_THREAD();
    GEOM_TRACE();
    setMaxSizeInternal(size);
    // The limits are applied now when the browser is live, or else queued under their own name.
    if (hasLiveHandler())
        setSizeLimitsPerPlatform(getMinSize(), getMaxSize());
    else
        deferUpdate("SetMaxSize");
}

void NativeWindowGtk::setMinSizePerPlatform(CefSize size)
{
    CEF_REQUIRE_UI_THREAD();
    GEOM_TRACE();
    setMinSizeInternal(size);
    if (hasLiveHandler())
        setSizeLimitsPerPlatform(getMinSize(), getMaxSize());
    else
        deferUpdate("SetMinSize");
}

void NativeWindowGtk::setResizablePerPlatform(bool resizable)
{
    CEF_REQUIRE_UI_THREAD();
    GEOM_TRACE();
    // Stored before the live check, so setPosition can see whether the window is fixed.
    pendingResizable_ = resizable;
    if (!hasLiveHandler()) {
        deferUpdate("SetResizable");
        return;
    }
    if (resizable) {
        // Back to the host's limits (a maximum of 0 means the screen).
        setSizeLimitsPerPlatform(getMinSize(), getMaxSize());
        return;
    }
    // Fixed at the size the window has now, which the user may have changed
    // since the host last asked for one.
    CefRect current = currentInnerRect();
    int w = current.width;
    int h = current.height;
    // With no known rect, the toolkit's device size is unscaled to host units as a fallback.
    if ((w < 1 || h < 1) && toplevel_) {
        int dw = 0;
        int dh = 0;
        gtk_window_get_size(GTK_WINDOW(toplevel_), &dw, &dh);
        w = nwl::unscaleValue(dw, displayScaleFactor_);
        h = nwl::unscaleValue(dh, displayScaleFactor_);
    }
    // Equal minimum and maximum fix the window at w x h.
    setSizeLimitsPerPlatform(CefSize(w, h), CefSize(w, h));
}
