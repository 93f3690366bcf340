/*
 * Finds windows on the X display by title and acts on them: checks that they exist, waits for them
 * to appear or go, reads their transient owner, asks them to close, moves them and reads their
 * pixels. Each call opens a separate X connection and searches the whole window tree depth first.
 * Keyboard and pointer input goes through xdotool shell commands. WindowManager starts openbox
 * when no window manager advertises itself, and recognises one by the root's
 * _NET_SUPPORTING_WM_CHECK property.
 */
#include "qxtest/x11_windows.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

// Last: X11 defines short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Passed to posix_spawnp so openbox gets this process's environment.
extern char** environ;

namespace qxtest {

namespace {

// Windows come and go while a test looks at them: an error about a window
// that vanished must not end the process (Xlib's default handler exits).
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// A connection of its own whose errors are ignored while it is open; the
// process's previous handler comes back afterwards.
class Connection {
public:
    // previous_ is declared first, so errors are ignored before the display is opened.
    Connection() : previous_(XSetErrorHandler(ignoreXError)), display_(XOpenDisplay(nullptr)) {}
    ~Connection()
    {
        if (display_ != nullptr) {
            XSync(display_, False);  // errors of our requests arrive now
            XCloseDisplay(display_);
        }
        // Restored after XCloseDisplay, so errors raised while closing still go to ignoreXError.
        XSetErrorHandler(previous_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* display() const { return display_; }

private:
    XErrorHandler previous_;
    Display* display_;
};

std::string windowTitle(Display* display, Window window)
{
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length 1024 is counted in 32-bit units, so up to 4096 bytes are read. For an 8-bit
    // property, n counts bytes. When there is no _NET_WM_NAME, WM_NAME is used instead.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
            Success &&
        data != nullptr && n > 0)
        title.assign(reinterpret_cast<char*>(data), n);
    if (data != nullptr)
        XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

bool viewable(Display* display, Window window)
{
    XWindowAttributes attributes;
    // IsViewable needs the window and all of its ancestors to be mapped.
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Depth first below `parent`: a window manager may have reparented it.
Window findByTitle(Display* display, Window parent, const std::string& title, bool viewableOnly)
{
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A failed query counts as no match. Window 0 means "not found" throughout.
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count))
        return 0;
    Window found = 0;
    // The search stops at the first match. A window with the right title that is not viewable is
    // not taken, but its children are still searched.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        if (windowTitle(display, children[i]) == title && (!viewableOnly || viewable(display, children[i])))
            found = children[i];
        else
            found = findByTitle(display, children[i], title, viewableOnly);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Runs `act` on the window titled `title`; false when there is none.
bool withWindowTitled(const std::string& title, bool viewableOnly, const std::function<void(Display*, Window)>& act)
{
    Connection connection;
    Display* display = connection.display();
    if (display == nullptr)
        return false;
    const Window window = findByTitle(display, DefaultRootWindow(display), title, viewableOnly);
    if (window != 0)
        act(display, window);
    return window != 0;
}

}  // namespace

bool windowWithTitle(const std::string& title, bool viewableOnly)
{
    // The empty action turns the lookup into an existence test.
    return withWindowTitled(title, viewableOnly, [](Display*, Window) {});
}

bool waitForViewableWindow(const std::string& title, std::chrono::milliseconds limit)
{
    // Polls every 20 ms, opening a new connection for each check.
    return waitUntil([&] { return windowWithTitle(title, true); }, limit, std::chrono::milliseconds(20));
}

bool waitUntilWindowGone(const std::string& title, std::chrono::milliseconds limit)
{
    return waitUntil([&] { return !windowWithTitle(title, true); }, limit, std::chrono::milliseconds(20));
}

std::string transientForTitle(const std::string& title)
{
    std::string parent;
    withWindowTitled(title, false, [&](Display* display, Window window) {
        Window owner = 0;
        // The result stays empty when the window is missing, has no transient hint, or has an
        // owner of 0.
        if (XGetTransientForHint(display, window, &owner) && owner != 0)
            parent = windowTitle(display, owner);
    });
    return parent;
}

bool requestCloseByTitle(const std::string& title, bool viewableOnly)
{
    // Sends the same WM_DELETE_WINDOW request a window manager's close button sends; the window
    // itself decides whether to close. True only means the window was found.
    return withWindowTitled(title, viewableOnly, [](Display* display, Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an event mask of 0, the event goes to the client that created the window.
        XSendEvent(display, window, False, NoEventMask, &event);
    });
}

bool moveByTitle(const std::string& title, int x, int y)
{
    // viewableOnly is false, so an unmapped window can be moved too.
    return withWindowTitled(title, false,
                            [x, y](Display* display, Window window) { XMoveWindow(display, window, x, y); });
}

std::size_t WindowPixels::count(std::uint32_t rgb) const
{
    // Counts exact 0xRRGGBB matches, with no tolerance.
    return static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), rgb));
}

bool windowPixels(const std::string& title, WindowPixels& out)
{
    bool read = false;
    withWindowTitled(title, true, [&out, &read](Display* display, Window window) {
        XWindowAttributes attributes;
        // A zero-sized or unreadable window leaves out untouched and returns false.
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0 || attributes.height <= 0)
            return;
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return;
        // One channel of a pixel as 8 bits, from the visual's mask.
        const auto channel = [](unsigned long pixel, unsigned long mask) {
            if (mask == 0)
                return 0u;
            int shift = 0;
            while (((mask >> shift) & 1) == 0)
                ++shift;
            const unsigned long top = mask >> shift;
            return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / top);
        };
        out.width = attributes.width;
        out.height = attributes.height;
        // out is only overwritten after the image has been captured.
        out.pixels.clear();
        out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                // Packed as red << 16 | green << 8 | blue, matching the values count expects.
                out.pixels.push_back(channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                                     channel(pixel, image->blue_mask));
            }
        }
        XDestroyImage(image);
        read = true;
    });
    return read;
}

namespace {

// Waits for the visible window titled `title`, activates it and runs the
// xdotool commands `then` ($w names the window). Input goes through XTEST to
// the active window: the toolkit ignores input sent to a window as events.
bool inActivatedWindow(const std::string& title, const std::string& then)
{
    // The title goes into a single-quoted shell word.
    std::string quoted;
    // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so "it's"
    // becomes it'\''s. The title is matched as a regular expression anchored at both ends.
    for (char c : title)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // Each step runs under timeout. The search waits for a visible match and keeps the first one,
    // and the -n test fails when none was found. Activation waits until the window is active
    // before `then` runs.
    const std::string command = "w=$(timeout 30 xdotool search --sync --onlyvisible --name '^" + quoted +
                                "$' | head -n 1) && [ -n \"$w\" ] && timeout 10 xdotool windowactivate --sync "
                                "\"$w\" && timeout 10 xdotool " +
                                then;
    // All output is discarded. Only an exit status of 0 counts as success.
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

bool pressReturnInWindow(const std::string& title)
{
    // --clearmodifiers releases any held modifier keys while the key is typed.
    return inActivatedWindow(title, "key --clearmodifiers Return");
}

bool pressPointerInWindow(const std::string& title, int x, int y)
{
    // The button stays pressed; releasePointerButton lets it go.
    return inActivatedWindow(
        title, "mousemove --window \"$w\" " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
}

bool releasePointerButton()
{
    return std::system("timeout 10 xdotool mouseup 1 >/dev/null 2>&1") == 0;
}

bool WindowManager::ensureRunning(std::string& error)
{
    // The display is opened once and kept until stop.
    if (display_ == nullptr)
        display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        error = "cannot open the X display";
        return false;
    }
    // When a window manager already advertises itself, nothing is spawned and pid_ keeps its
    // value.
    if (running())
        return true;
    char openbox[] = "openbox";
    char smDisable[] = "--sm-disable";
    char* args[] = {openbox, smDisable, nullptr};
    // posix_spawnp searches PATH. The argument arrays are writable because argv is declared as
    // char* const[].
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, args, environ) != 0) {
        pid_ = 0;
        error = "cannot start openbox";
        return false;
    }
    // If openbox does not appear within 10 s, pid_ keeps the child, so stop still ends it.
    if (!waitUntil([this] { return running(); }, std::chrono::milliseconds(10000))) {
        error = "openbox did not start";
        return false;
    }
    return true;
}

void WindowManager::stop()
{
    // Only an openbox started here is signalled and then reaped with waitpid.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
        display_ = nullptr;
    }
}

bool WindowManager::running()
{
    auto* display = static_cast<Display*>(display_);
    // Needs display_ to be open; ensureRunning only calls this after opening it. The property must
    // hold exactly one window.
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &n, &after, &data) == Success &&
                       data != nullptr && n == 1;
    if (data != nullptr)
        XFree(data);
    return found;
}

}  // namespace qxtest
