/*
 * Wraps one browser in a GTK toplevel window on X11, making the window, giving it its type,
 * showing, raising, titling and closing it, and reading screenshots from it. Every live window is
 * listed in a static id map under its own mutex, so a child window can find its parent's widget
 * and make itself transient for it. Until the handler and browser exist, most operations store
 * their value and queue a named deferred update, which replays once the browser is live. Creation
 * runs under the lifetime mutex, so that a window is made once and a released window is never made
 * again. Pop-ups get their toplevel while their browser is being prepared, and it is shown later.
 */
#include "native_window_gtk.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "app_settings.h"
#include "client_handler.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "include/base/cef_bind.h"
#include "include/base/cef_logging.h"
#include "include/cef_command_line.h"
#include "include/cef_engine_layer.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "names.h"
#include "native_window_process_message_handler.h"
#include "window_notifier.h"

// X11 last: its macros (None, Status, ...) clash with names in the headers above.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace nwl = native_window_logic;

// One logger per tracing unit on the library's trace channel.
static foundation::log::diagnostic_logger g_gtkWindowFunctionsLog(browserwindow_names::kFunctionsChannel);

// Opens a trace scope for the enclosing function on this unit's logger.
#define GTKW_TRACE() QX_TRACE_FUNCTION(g_gtkWindowFunctionsLog)

// Keyed by window id; an entry is added in the constructor and is only removed by the window that
// owns it.
std::map<int, NativeWindowGtk*> NativeWindowGtk::gtkWindowsById_;
qx::Mutex NativeWindowGtk::gtkWindowsByIdMutex_;

namespace {

// Gives null unless the default GDK display is an X11 display, so each raw Xlib call below is
// skipped on other backends.
Display* xdisplay()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

// A file that cannot be read leaves the window's icon as it is.
void setIconFromFile(GtkWidget* window, const std::string& path)
{
    // A failed load fills in the error, which is freed here and then dropped.
    GError* error = nullptr;
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(window), path.c_str(), &error) && error)
        g_error_free(error);
}

}  // namespace

// ---------------------------------------------------------------------------
// Factory, construction, destruction.

scoped_refptr<NativeWindow> NativeWindow::makeNativeWindow(
    int id, scoped_refptr<window_notifier::IVeskarWindowInterface> notifier, const std::string& exchangeURI,
    int parentId)
{
    // The base factory always hands out the GTK implementation here.
    return scoped_refptr<NativeWindow>(new NativeWindowGtk(id, notifier, exchangeURI, parentId));
}

NativeWindowGtk::NativeWindowGtk(int id, scoped_refptr<window_notifier::IVeskarWindowInterface> notifier,
                                 const std::string& exchangeURI, int parentId)
    : NativeWindow(id, notifier, exchangeURI, parentId)
{
    // The switch can set the scale factor; without it, the factor already in the object stays.
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
    if (commandLine && commandLine->HasSwitch("force-device-scale-factor")) {
        std::string value = commandLine->GetSwitchValue("force-device-scale-factor").ToString();
        double factor = nwl::parseScaleFactor(value);
        // The parser gives 1.0 for text it rejects, so 1.0 from any text other than "1" is logged
        // as ignored before it is applied.
        if (factor == 1.0 && value != "1")
            LOG(WARNING) << "Ignoring the device scale factor \"" << value << "\"";
        setDisplayScaleFactor(factor);
    }
    // A later window with the same id takes over the entry, which is why the destructor checks
    // ownership before erasing.
    qx::MutexLock lock(gtkWindowsByIdMutex_);
    gtkWindowsById_[id] = this;
}

NativeWindowGtk::~NativeWindowGtk()
{
    LOG(INFO) << "In NativeWindowGtk::~NativeWindowGtk()";
    // Removes the pending resize timer so that it cannot fire into a destroyed object.
    if (resizeTimerId_) {
        g_source_remove(resizeTimerId_);
        resizeTimerId_ = 0;
    }
    {
        qx::MutexLock lock(gtkWindowsByIdMutex_);
        auto it = gtkWindowsById_.find(getID());
        // Erases only this object's own entry; a newer window that reused the id keeps its
        // registration.
        if (it != gtkWindowsById_.end() && it->second == this)
            gtkWindowsById_.erase(it);
    }
    if (toplevel_) {
        GtkWidget* toplevel = toplevel_;
        // Cuts every signal handler that has this object as its data before the widget is
        // destroyed, so no callback can reach the dying object; the fields are cleared first for
        // the same reason.
        g_signal_handlers_disconnect_matched(toplevel, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        if (handler_)
            handler_->SetMainWindowHandle(0);
        toplevel_ = nullptr;
        vbox_ = nullptr;
        gtk_widget_destroy(toplevel);
    }
}

void NativeWindowGtk::setDisplayScaleFactor(double factor)
{
    // NaN, infinity, zero and negative factors all fall back to 1.0; 1.5 stays 1.5 and 0 becomes
    // 1.0.
    displayScaleFactor_ = (std::isfinite(factor) && factor > 0.0) ? factor : 1.0;
}

bool NativeWindowGtk::isForcingClose() const
{
    CEF_REQUIRE_UI_THREAD();
    return handler_ && handler_->getForcingClose();
}

bool NativeWindowGtk::hasLiveHandler() const
{
    CEF_REQUIRE_UI_THREAD();
    // Live means both a handler and a created browser; either one alone still counts as not live
    // for the deferring methods.
    return handler_ && browserCreated_;
}

unsigned long NativeWindowGtk::toplevelXid() const
{
    CEF_REQUIRE_UI_THREAD();
    // Gives 0 with no widget, with an unrealized widget (it has no GdkWindow), or with a non-X11
    // window; callers take 0 to mean there is no native window yet.
    if (!toplevel_)
        return 0;
    GdkWindow* window = gtk_widget_get_window(toplevel_);
    if (!window || !GDK_IS_X11_WINDOW(window))
        return 0;
    return GDK_WINDOW_XID(window);
}

bool NativeWindowGtk::isMovePending() const
{
    // The mutex is recursive because setPositionPerPlatform, which sets this flag, runs while
    // callers already hold it.
    qx::RecursiveMutexLock lock(requestedRectMutex_);
    return pendingMove_;
}

CefRect NativeWindowGtk::getRequestedRect() const
{
    qx::RecursiveMutexLock lock(requestedRectMutex_);
    return requestedRect_;
}

CefRect NativeWindowGtk::getConfiguredRect() const
{
    qx::MutexLock lock(configuredRectMutex_);
    return configuredRect_;
}

// ---------------------------------------------------------------------------
// Window creation.

void NativeWindowGtk::makeToplevel(const CefRect& rect)
{
    // Leaves toplevel_ set to a new, realized but unshown window that is listed in the id map;
    // callers hold the lifetime mutex.
    CEF_REQUIRE_UI_THREAD();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    toplevel_ = window;
    // A title set before the window existed was kept in titleBeforeWindow_ and is applied now.
    if (!titleBeforeWindow_.empty())
        gtk_window_set_title(GTK_WINDOW(window), titleBeforeWindow_.c_str());

    // Only non-pop-up children become transient, and only for a registered parent that is not this
    // window and already has a widget; the map lock is held while the parent's widget is read.
    if (parentId_ != 0 && !isPopUP()) {
        qx::MutexLock lock(gtkWindowsByIdMutex_);
        auto it = gtkWindowsById_.find(parentId_);
        if (it != gtkWindowsById_.end() && it->second != this && it->second->toplevel_) {
            gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(it->second->toplevel_));
        }
    }

    std::string resources;
    if (GetResourceDir(resources))
        setIconFromFile(window, resources + "/veskar_icon.png");

    // Asks for extra event kinds on the toplevel before its signals are connected.
    gtk_widget_add_events(window, 13);
    vbox_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(vbox_), FALSE);
    gtk_container_add(GTK_CONTAINER(window), vbox_);

    g_signal_connect(window, "configure-event", G_CALLBACK(resize_callback), this);
    g_signal_connect(window, "destroy", G_CALLBACK(window_destroyed), this);
    g_signal_connect(window, "delete_event", G_CALLBACK(delete_event), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(window_state_func), this);
    g_signal_connect(window, "show", G_CALLBACK(window_shown), this);
    g_signal_connect(window, "hide", G_CALLBACK(window_hidden), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_out), this);

    // The handler gets the GtkWidget pointer itself as its main window handle, not the X window
    // id.
    if (handler_)
        handler_->SetMainWindowHandle(reinterpret_cast<unsigned long>(window));

    // Realizing the box realizes the toplevel as well, so toplevelXid() is nonzero from here on
    // and the browser can be made as a child of it.
    gtk_widget_realize(vbox_);

    // The request fields are written under their mutex.
    qx::RecursiveMutexLock lock(requestedRectMutex_);
    setPositionPerPlatform(rect);
}

void NativeWindowGtk::newWindowPerPlatform(std::string url, CefRect rect, bool visible, std::string windowType,
                                           std::string cachePath, bool zoomEnabled)
{
    CEF_REQUIRE_UI_THREAD();
    GTKW_TRACE();
    // The size is clamped to what a page can be drawn at before anything uses it.
    rect = limitedSize(rect);
    {
        std::lock_guard<std::mutex> lifetime(windowLifetimeMutex_);
        // Made once; a closed window is not made again. A pop-up's window
        // was made with its browser and is shown here.
        if (isReleased() || (toplevel_ && (!isPopUP() || popUpWindowShown_)))
            return;
        // Stored under the lifetime lock, so that a racing preparePopUpBrowser sees a consistent
        // window.
        url_ = url;
        windowType_ = windowType;
        zoomEnabled_ = zoomEnabled;

        if (isPopUP()) {
            // Marked before the toplevel is made, so a second call returns at the guard above.
            popUpWindowShown_ = true;
            if (!toplevel_) {
                makeToplevel(rect);
                // A pop-up's browser already exists; it is moved into the new window at the origin
                // with the window's size.
                reparentBrowserWindow(toplevel_, 0, 0, rect.width, rect.height);
            }
        } else {
            makeToplevel(rect);
            CefWindowInfo info;
            CefRect area(0, 0, rect.width, rect.height);
            // The browser is made as a child of the toplevel's X window and fills it from (0,0).
            info.SetAsChild(toplevelXid(), area);
            browserRequested_ = true;
            createBrowserForWindow(info, cachePath);
        }
    }

    // Runs outside the lifetime lock because showing can re-enter this window through signals.
    NativeWindow::setVisible(visible);
    if (!toplevel_)
        return;
    applyWindowType(windowType, rect);
    // The host knows a window it created by its id; only a page's pop-up is
    // announced with its native handle.
    sendWindowCreatedMessage(isPopUP() ? toplevelXid() : 0);
}

// Sets the type hint and decoration for the named type; an unknown type keeps the toolkit's
// default hint and stays resizable.
void NativeWindowGtk::applyWindowType(const std::string& windowType, const CefRect& rect)
{
    CEF_REQUIRE_UI_THREAD();
    if (!toplevel_)
        return;
    GtkWindow* window = GTK_WINDOW(toplevel_);
    bool fixed = false;
    // Standard and Dialog stay resizable; FixedSize, both NoTitleBar types and FixedSize-Dialog
    // are pinned to the size they are given.
    if (windowType == "Standard") {
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
    } else if (windowType == "FixedSize") {
        fixed = true;
    } else if (windowType == "NoTitleBar" || windowType == "NoTitleBar-ThickFrame") {
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DOCK);
        gtk_window_set_decorated(window, FALSE);
        fixed = true;
    } else if (windowType == "FixedSize-Dialog") {
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_MENU);
        fixed = true;
    } else if (windowType == "Dialog") {
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_MENU);
    }
    if (fixed) {
        // Hints count in the window's own (device) pixels, as its size does.
        CefRect device = scaleToDevice(rect);
        GdkGeometry hints;
        std::memset(&hints, 0, sizeof(hints));
        // Equal minimum and maximum hints pin the window, e.g. a device rect of 800 x 600 gives
        // hints of 800..800 by 600..600.
        hints.min_width = hints.max_width = device.width;
        hints.min_height = hints.max_height = device.height;
        gtk_window_set_geometry_hints(window, nullptr, &hints,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        // The page and the host learn of it as of any later change.
        setResizable(false);
    }
}

void NativeWindowGtk::browserArrived()
{
    CEF_REQUIRE_UI_THREAD();
    // Runs when the browser becomes known, moving its view into the box if the box already exists.
    placeBrowser();
}

// Keeps the browser's view inside this window's box, where it fills the
// browser area and follows the window's size (the move also drops any fixed
// size the view was created with, so the window stays free to shrink).
void NativeWindowGtk::placeBrowser()
{
    CEF_REQUIRE_UI_THREAD();
    if (!vbox_ || !browser_)
        return;
    // Reparents only when the engine has a widget for the browser.
    if (CefEngineGetBrowserWidget(browser_))
        CefEngineReparentBrowser(browser_, vbox_);
}

void NativeWindowGtk::preparePopUpBrowser(unsigned long parentHandle, CefWindowInfo& windowInfo,
                                          CefRefPtr<CefClient>& client)
{
    // The pop-up uses this window's handler as its client.
    client = handler_;
    // The pop-up's browser is made straight into the pop-up's own window, at
    // its size. A browser made in a hidden stand-in window and moved later
    // stays unpainted: the engine's first frames wait on the stand-in, which
    // never shows.
    const CefRect rect = getPopUpWindowRect();
    {
        std::lock_guard<std::mutex> lifetime(windowLifetimeMutex_);
        // Makes the toplevel at most once, and never for a released window; newWindowPerPlatform
        // later finds it and only shows it.
        if (!toplevel_ && !isReleased())
            makeToplevel(rect);
    }
    const unsigned long window = toplevelXid();
    // With no X window (released, or not X11) the browser falls back to the given parent handle
    // with an empty rect.
    windowInfo.SetAsChild(window != 0 ? window : parentHandle,
                          window != 0 ? CefRect(0, 0, rect.width, rect.height) : CefRect(0, 0, 0, 0));
}

void NativeWindowGtk::reparentBrowserWindow(GtkWidget* parent, int x, int y, int width, int height)
{
    CEF_REQUIRE_UI_THREAD();
    if (!browser_ || !parent)
        return;
    GtkWidget* container = parent;
    // A bin's container child, here the vertical box, becomes the target rather than the bin
    // itself.
    if (GTK_IS_BIN(parent)) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(parent));
        if (child && GTK_IS_CONTAINER(child))
            container = child;
    }
    CefEngineReparentBrowser(browser_, container);
    // The view fills its box; it gets no fixed size, so that the window stays
    // free to shrink.
    CefRefPtr<CefBrowserHost> host = browser_->GetHost();
    unsigned long xid = host ? host->GetWindowHandle() : 0;
    Display* display = xdisplay();
    // Replaces the browser's X window _NET_WM_STATE with an empty list; the error trap makes an X
    // error from an already destroyed window be ignored.
    if (xid && display) {
        Atom netWmState = XInternAtom(display, "_NET_WM_STATE", False);
        gdk_x11_display_error_trap_push(gdk_display_get_default());
        XChangeProperty(display, xid, netWmState, XA_ATOM, 32, PropModeReplace, nullptr, 0);
        gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    }
}

// ---------------------------------------------------------------------------
// Per-platform operations.

void NativeWindowGtk::setVisiblePerPlatform(bool visible)
{
    CEF_REQUIRE_UI_THREAD();
    GTKW_TRACE();
    // Holds a reference so the object outlives any callbacks fired by showing or hiding.
    scoped_refptr<NativeWindow> keep(this);
    if (toplevel_) {
        if (visible) {
            gtk_widget_show_all(toplevel_);
            bringToFront();
        } else {
            gtk_widget_hide(toplevel_);
        }
    }
    // An on-top request made before the window was live is applied again once it is shown.
    if (pendingOnTop_)
        setWindowOnTopPerPlatform(true);
    // Recorded even when there is no widget yet, so currentInnerRect knows the wanted visibility.
    visible_ = visible;
}

void NativeWindowGtk::bringToFrontPerPlatform()
{
    CEF_REQUIRE_UI_THREAD();
    GTKW_TRACE();
    if (!toplevel_)
        return;
    // Asks GTK to raise and focus the window first; the raw X11 requests below only follow for a
    // shown window.
    gtk_window_present(GTK_WINDOW(toplevel_));
    // Mapping behind the toolkit's back would show a window it holds hidden.
    if (!gtk_widget_get_visible(toplevel_))
        return;
    Display* display = xdisplay();
    unsigned long xid = toplevelXid();
    if (!display || !xid)
        return;
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    // A _NET_ACTIVE_WINDOW client message sent to the root window asks the window manager to
    // activate this window.
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    Window root = DefaultRootWindow(display);
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Maps and raises directly as well, and flushes so the requests go out at once.
    XMapRaised(display, xid);
    XFlush(display);
}

void NativeWindowGtk::setWindowOnTopPerPlatform(bool onTop)
{
    CEF_REQUIRE_UI_THREAD();
    GTKW_TRACE();
    // Kept so that setVisiblePerPlatform can apply it again after showing.
    pendingOnTop_ = onTop;
    if (hasLiveHandler()) {
        if (toplevel_)
            gtk_window_set_keep_above(GTK_WINDOW(toplevel_), onTop);
    } else if (onTop) {
        deferUpdate("setAlwaysOnTop");
    }
}

void NativeWindowGtk::disableWindowPerPlatform(bool disable)
{
    CEF_REQUIRE_UI_THREAD();
    GTKW_TRACE();
    if (!handler_) {
        // The queued name tells a disable apart from an enable.
        deferUpdate(disable ? "setDeactivateCurrentWindow" : "setActivateCurrentWindow");
        return;
    }
    // The handler learns of the state even when no widget exists yet.
    handler_->setWindowDisabled(disable);
    if (!toplevel_)
        return;
    // An insensitive toplevel ignores input, and the window manager functions offered are changed
    // to match.
    gtk_widget_set_sensitive(toplevel_, !disable);
    if (GdkWindow* window = gtk_widget_get_window(toplevel_))
        gdk_window_set_functions(window, static_cast<GdkWMFunction>(disable ? 63 : 1));
}

void NativeWindowGtk::setTitlePerPlatform(std::string title)
{
    CEF_REQUIRE_UI_THREAD();
    GTKW_TRACE();
    if (toplevel_)
        gtk_window_set_title(GTK_WINDOW(toplevel_), title.c_str());
    else if (!isReleased())
        titleBeforeWindow_ = title;
    // The host hears about the title in every case, with or without a window.
    sendTitleUpdatedMessage(title);
}

void NativeWindowGtk::setIcon(std::string path)
{
    CEF_REQUIRE_UI_THREAD();
    // If the call is queued behind earlier work, it will run later with the same path.
    if (waitsForTurn(&NativeWindowGtk::setIcon, path))
        return;
    GTKW_TRACE();
    if (hasLiveHandler()) {
        if (toplevel_)
            setIconFromFile(toplevel_, path);
        return;
    }
    // Only the last path set before the browser went live is kept.
    pendingIcon_ = path;
    deferUpdate("SetIcon");
}

bool NativeWindowGtk::pixbufToPlanes(GdkPixbuf* pixbuf, std::string& bytes, int& width, int& height)
{
    // Accepts only 8-bit RGB pixbufs; any other layout gives false and leaves the outputs
    // untouched.
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return false;
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // RGB, or RGB with alpha (an ARGB visual); alpha is not part of the image.
    if (channels != 3 && !(channels == 4 && gdk_pixbuf_get_has_alpha(pixbuf)))
        return false;
    int w = gdk_pixbuf_get_width(pixbuf);
    int h = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    if (w <= 0 || h <= 0 || !pixels)
        return false;
    // Writes three planes, all red, then all green, then all blue, each w*h bytes long, with rows
    // from the bottom up; for a 2 x 2 image, plane is 4, red fills bytes 0-3, green 4-7 and blue
    // 8-11, and byte 0 is the bottom-left pixel.
    std::size_t plane = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::string out(plane * 3, '\0');
    std::size_t i = 0;
    for (int row = h - 1; row >= 0; --row) {
        // Rows are addressed by rowstride, which can be larger than w*channels because of padding.
        const guchar* p = pixels + static_cast<std::size_t>(row) * stride;
        for (int col = 0; col < w; ++col, ++i) {
            out[i] = static_cast<char>(p[col * channels + 0]);
            out[plane + i] = static_cast<char>(p[col * channels + 1]);
            out[2 * plane + i] = static_cast<char>(p[col * channels + 2]);
        }
    }
    // The outputs are only set once the whole image has been converted.
    bytes.swap(out);
    width = w;
    height = h;
    return true;
}

void NativeWindowGtk::getScreenshotPlatform()
{
    CEF_REQUIRE_UI_THREAD();
    GTKW_TRACE();
    std::string bytes;
    int width = 0;
    int height = 0;
    GdkWindow* window = toplevel_ ? gtk_widget_get_window(toplevel_) : nullptr;
    // An unviewable or missing window, or one above the pixel limit, is answered with empty bytes
    // and a size of 0 x 0; a reply is always sent.
    if (window && gdk_window_is_viewable(window)) {
        int w = gdk_window_get_width(window);
        int h = gdk_window_get_height(window);
        const bool tooLarge = nwl::screenshotTooLarge(w, h);
        if (tooLarge)
            LOG(WARNING) << "No screenshot of window " << getID() << ": it is " << w << " x " << h
                         << " pixels, more than the " << nwl::kMaxScreenshotPixels
                         << " a screenshot takes; answered with an empty picture";
        GdkPixbuf* pixbuf = (w > 0 && h > 0 && !tooLarge) ? gdk_pixbuf_get_from_window(window, 0, 0, w, h) : nullptr;
        if (pixbuf) {
            // A failed conversion also gives an empty 0 x 0 picture.
            if (!pixbufToPlanes(pixbuf, bytes, width, height)) {
                bytes.clear();
                width = height = 0;
            }
            // Releases the pixbuf that gdk_pixbuf_get_from_window returned, whether the conversion
            // worked or not.
            g_object_unref(pixbuf);
        }
    }
    sendScreenshotMessage(bytes, width, height);
}

void NativeWindowGtk::sendCloseRequest()
{
    GTKW_TRACE();
    // The reference keeps the object alive across the repost and the destroy below.
    scoped_refptr<NativeWindow> keep(this);
    if (!CefCurrentlyOn(TID_UI)) {
        // The executable may ask from its own threads (the host went away).
        CefPostTask(TID_UI, base::Bind(&NativeWindow::sendCloseRequest, this));
        return;
    }
    CefRefPtr<CefBrowser> browser;
    if (handler_)
        browser = handler_->mainBrowser() ? handler_->mainBrowser() : browser_;
    if (!browser) {
        // No browser yet: it closes as soon as it exists.
        if (!hasPendingUpdate("close"))
            deferUpdate("close");
        return;
    }
    if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
        host->CloseBrowser(true);
    if (toplevel_)
        gtk_widget_destroy(toplevel_);
}
