#pragma once

// One log line for a host call that the browser will not act on as asked,
// shared by both back ends so that the lines read alike
// ("webwindow::functions", message severity).

#include <string>

#include "foundation/log/diagnostic_logger.h"
#include "webwindow_defs.h"

namespace ignored_call {

inline foundation::log::diagnostic_logger& functionsLog()
{
    // Never destroyed: back-end threads may still log while static objects go.
    static foundation::log::diagnostic_logger& log = *new foundation::log::diagnostic_logger("webwindow::functions");
    return log;
}

// "<operation> for window <id>: <why>".
inline void log(const std::string& operation, int windowId, const std::string& why)
{
    auto& functions = functionsLog();
    if (functions.enabled(foundation::log::severity::message))
        functions.write(foundation::log::severity::message,
                        operation + " for window " + std::to_string(windowId) + ": " + why);
}

// A rectangle with a negative side is not taken as it is; `instead` says
// what happens to it.
inline void checkSize(const char* operation, int windowId, int width, int height,
                      const char* instead = "the browser ignores it")
{
    if (width < 0 || height < 0)
        log(operation, windowId,
            "the size " + std::to_string(width) + " x " + std::to_string(height) + " is negative; " + instead);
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
        log(operation, windowId,
            "the origin " + std::to_string(static_cast<int>(origin)) +
                " is not 0, 1 or 2; the browser counts from the top-left corner");
}

}  // namespace ignored_call
