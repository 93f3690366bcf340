/*
 * Creates a hidden 1×1 override-redirect window on the root of the default screen of the display
 * from cef_get_xdisplay(), and destroys it again on destruction. The most recently constructed
 * instance is kept in a file-level pointer, so GetWindowHandle returns that instance's window id,
 * or 0 when no instance is live or creation failed.
 */
#include "temp_window_x11.h"

#include <X11/Xlib.h>

#include "include/base/cef_logging.h"

namespace client {

namespace {
// Only the latest instance is reachable; an older live instance is no longer returned once a newer
// one is built.
TempWindowX11* tempWindowInstance = nullptr;
}  // namespace

TempWindowX11::TempWindowX11() : xwindow_(0), xdisplay_(cef_get_xdisplay())
{
    tempWindowInstance = this;
    CreateTempWindow();
}

TempWindowX11::~TempWindowX11()
{
    // Cleared only if it still points here, so destroying an older instance does not hide a newer
    // one.
    if (tempWindowInstance == this)
        tempWindowInstance = nullptr;
    CloseTempWindow();
}

unsigned long TempWindowX11::GetWindowHandle()
{
    // Gives 0 both when no instance exists and when the instance has no display.
    return tempWindowInstance ? tempWindowInstance->xwindow_ : 0;
}

void TempWindowX11::CreateTempWindow()
{
    Display* display = reinterpret_cast<Display*>(xdisplay_);
    if (!display) {
        // Without a display there is nothing to parent pop-ups to; they are
        // refused later instead of crashing here.
        LOG(ERROR) << "No X display for the temporary window";
        return;
    }
    const Window parent = XRootWindow(display, XDefaultScreen(display));
    XSetWindowAttributes attributes = {};
    // Zero-initialised attributes with CWBackPixmap give no background pixmap, and
    // override-redirect keeps the window manager from managing it.
    xwindow_ = XCreateWindow(display, parent, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixmap | CWOverrideRedirect, &attributes);
    CHECK(xwindow_);
}

void TempWindowX11::CloseTempWindow()
{
    Display* display = reinterpret_cast<Display*>(xdisplay_);
    if (display && xwindow_) {
        XDestroyWindow(display, xwindow_);
        // Reset so a second close does not destroy the id again.
        xwindow_ = 0;
    }
}

}  // namespace client
