#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace browserapp {

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// Page shown by a stand-alone window started without "url"; the environment
// variable VESKARWINDOW_DEFAULT_URL overrides it.
std::string defaultStartUrl();

// "x, y, width, height": tokens split at ',' and blanks; missing values stay 0.
// Returns nothing (and an error text) for a token that is not a 32-bit
// decimal integer or for more than four numbers.
std::optional<WindowRect> parsePosition(const std::string& text, std::string* error);

// "1" shown, "0" hidden; a leading '+' and leading zeros are accepted.
std::optional<bool> parseVisible(const std::string& text, std::string* error);

// A host process id: a decimal number that fits a pid_t; 0 means no host.
std::optional<std::int64_t> parseProcessId(const std::string& text, std::string* error);

}  // namespace browserapp
