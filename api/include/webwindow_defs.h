#pragma once

#include <cstdint>

namespace webwindow_defs {

// A window rectangle in screen pixels, counted from the corner named by the
// window's origin.
struct _WindowPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The screen corner positions count from. The value travels unchanged to the
// browser-window executable.
enum _WindowOrigin : std::int32_t { BottomLeft = 0, TopLeft = 1, PlatformDefault = 2 };

// Which back end drives a window.
enum _BrowserMode : std::int32_t { ExtProcess = 0, InProcess = 1 };

}  // namespace webwindow_defs
