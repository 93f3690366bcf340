/*
 * Reads an X11 window's size, map state, override-redirect flag, window class and whether its
 * parent is the root, on the engine's display. Xlib errors are swallowed while it does so, so a
 * window that is missing gives false instead of stopping the process.
 */
#include "x11_probe.h"

#include <X11/Xlib.h>

#include "include/internal/cef_linux.h"

namespace {
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}
}  // namespace

bool ProbeX11Window(unsigned long window, X11WindowFacts& facts)
{
    Display* display = reinterpret_cast<Display*>(cef_get_xdisplay());
    if (!display || !window)
        return false;
    // Flushes errors from earlier requests to the previous handler before the ignoring handler is
    // installed.
    XSync(display, False);
    auto previous = XSetErrorHandler(ignoreErrors);
    XWindowAttributes attributes;
    const Status ok = XGetWindowAttributes(display, window, &attributes);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status treeOk = ok ? XQueryTree(display, window, &root, &parent, &children, &count) : 0;
    if (children)
        XFree(children);
    // Delivers any errors from both queries to the ignoring handler before the previous handler
    // returns.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!ok || !treeOk)
        return false;
    facts.width = attributes.width;
    facts.height = attributes.height;
    facts.mapped = attributes.map_state != IsUnmapped;
    facts.overrideRedirect = attributes.override_redirect;
    facts.inputOutput = attributes.c_class == InputOutput;
    facts.childOfRoot = parent == root;
    return true;
}
