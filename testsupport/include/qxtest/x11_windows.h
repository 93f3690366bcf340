#pragma once

// Windows on the test's X display, found by title and driven as a user or a
// window manager would, and a window manager for tests that need one.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qxtest/wait.h"

namespace qxtest {

// Whether a window titled exactly `title` (_NET_WM_NAME, else WM_NAME)
// exists on the display; with `viewableOnly`, only a mapped and viewable one
// counts.
bool windowWithTitle(const std::string& title, bool viewableOnly);

// Waits up to `limit` for a viewable window titled `title`.
bool waitForViewableWindow(const std::string& title, std::chrono::milliseconds limit = kDefaultWaitLimit);

// Waits up to `limit` until no viewable window is titled `title`.
bool waitUntilWindowGone(const std::string& title, std::chrono::milliseconds limit = kDefaultWaitLimit);

// The title of the window that the window titled `title` is transient for
// (WM_TRANSIENT_FOR, as a dialog's parent makes it); empty when there is no
// such window or it is transient for none.
std::string transientForTitle(const std::string& title);

// Asks the window titled `title` to close, as its close button would
// (WM_DELETE_WINDOW). False when no such window exists.
bool requestCloseByTitle(const std::string& title, bool viewableOnly = false);

// Asks for the window titled `title` to be moved to x, y, as a user
// dragging it would (the window manager decides where it lands). False when
// no such window exists.
bool moveByTitle(const std::string& title, int x, int y);

// Waits up to 30 s for a visible top-level window titled exactly `title`,
// activates it and presses Return in it, as a user accepting a dialog would
// (through xdotool). False when no such window came.
bool pressReturnInWindow(const std::string& title);

// As pressReturnInWindow, but presses the first pointer button at `x`, `y`
// of the window (a click's first half); releasePointerButton ends the click.
bool pressPointerInWindow(const std::string& title, int x, int y);
bool releasePointerButton();

// What the window titled `title` shows on the screen now: its size and its
// pixels as 0xRRGGBB, row by row from the top. False when no such viewable
// window exists or its image cannot be read.
struct WindowPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    // How many pixels have exactly the colour `rgb`.
    std::size_t count(std::uint32_t rgb) const;
};
bool windowPixels(const std::string& title, WindowPixels& out);

// Starts openbox on the display unless a window manager already runs there,
// so that minimise, maximise and frames behave as on a desktop. Stops the one
// it started.
class WindowManager {
public:
    WindowManager() = default;
    ~WindowManager() { stop(); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // False (with the reason) when the display cannot be opened or openbox
    // does not come up.
    bool ensureRunning(std::string& error);
    void stop();

private:
    bool running();

    void* display_ = nullptr;
    pid_t pid_ = 0;
};

}  // namespace qxtest
