#pragma once

// The back ends' one-line diagnostics ("webwindow::functions", message
// severity), among them the line for a host call that the browser will not
// act on as asked; shared by both back ends so that the lines read alike.

#include <algorithm>
#include <cstdio>
#include <string>

#include "foundation/log/diagnostic_logger.h"
#include "webwindow_defs.h"

namespace functions_log {

inline foundation::log::diagnostic_logger& functionsLog()
{
    // Never destroyed: back-end threads may still log while static objects go.
    static foundation::log::diagnostic_logger& log = *new foundation::log::diagnostic_logger("webwindow::functions");
    return log;
}

inline void message(const std::string& text)
{
    auto& functions = functionsLog();
    if (functions.enabled(foundation::log::severity::message))
        functions.write(foundation::log::severity::message, text);
}

// "<operation> for window <id>: <why>".
inline void ignored(const std::string& operation, int windowId, const std::string& why)
{
    if (functionsLog().enabled(foundation::log::severity::message))
        message(operation + " for window " + std::to_string(windowId) + ": " + why);
}

// A host mistake whose outcome surprises (the window does not do what the
// host asked for): seen without any set-up, on standard error, unless the
// channel is switched on, which then gets the line instead.
inline void warning(const std::string& operation, int windowId, const std::string& why)
{
    const std::string text = operation + " for window " + std::to_string(windowId) + ": " + why;
    if (functionsLog().enabled(foundation::log::severity::message))
        message(text);
    else
        std::fprintf(stderr, "qxwebwindow: %s\n", text.c_str());
}

inline bool isKnownWindowType(const std::string& type)
{
    static const char* const kTypes[] = {"Standard",         "Dialog",     "FixedSize",
                                         "FixedSize-Dialog", "NoTitleBar", "NoTitleBar-ThickFrame"};
    for (const char* known : kTypes)
        if (type == known)
            return true;
    return false;
}

// A rectangle with a negative side is not taken as it is; `instead` says
// what happens to it.
inline void checkSize(const char* operation, int windowId, int width, int height,
                      const char* instead = "the browser ignores it")
{
    if (width < 0 || height < 0)
        ignored(operation, windowId,
                "the size " + std::to_string(width) + " x " + std::to_string(height) + " is negative; " + instead);
}

// The longest side a host's window may have: the window system counts in 16
// bits. The browser gives a window at most four times the screen's work area
// (one work area on a display without a window manager), which its page can
// still be drawn at.
constexpr int kMaxWindowSide = 16384;

inline std::string sizeBeyondScreen(int width, int height)
{
    return "the size " + std::to_string(width) + " x " + std::to_string(height) +
           " is more than the window system can show; the window takes at most four times the screen's work area"
           " (the work area without a window manager)";
}

// Brings a window's side longer than kMaxWindowSide down to it.
inline void limitSize(const char* operation, int windowId, int& width, int& height)
{
    if (width <= kMaxWindowSide && height <= kMaxWindowSide)
        return;
    ignored(operation, windowId, sizeBeyondScreen(width, height));
    width = std::min(width, kMaxWindowSide);
    height = std::min(height, kMaxWindowSide);
}

// A minimum size beyond what a screen shows is kept as asked (the page and
// the host hear it); the window applies what it can.
inline void noteMinSize(int windowId, int width, int height)
{
    if (width > kMaxWindowSide || height > kMaxWindowSide)
        ignored("setMinSize", windowId, sizeBeyondScreen(width, height));
}

inline bool isKnownOrigin(webwindow_defs::_WindowOrigin origin)
{
    const int value = static_cast<int>(origin);
    return value >= webwindow_defs::BottomLeft && value <= webwindow_defs::PlatformDefault;
}

// An origin outside the three known ones counts from the top-left corner.
inline void checkOrigin(const char* operation, int windowId, webwindow_defs::_WindowOrigin origin)
{
    if (!isKnownOrigin(origin))
        ignored(operation, windowId,
                "the origin " + std::to_string(static_cast<int>(origin)) +
                    " is not 0, 1 or 2; the browser counts from the top-left corner");
}

}  // namespace functions_log
