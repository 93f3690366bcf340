#pragma once

// The out-of-process back end's channel for its browser process
// ("webwindow::process").

#include <cstdint>
#include <string>

#include "foundation/log/diagnostic_logger.h"

namespace process_log {

inline foundation::log::diagnostic_logger& channel()
{
    // Never destroyed: back-end threads may still log while static objects go.
    static foundation::log::diagnostic_logger& log = *new foundation::log::diagnostic_logger("webwindow::process");
    return log;
}

inline void write(std::uint32_t severity, const std::string& text)
{
    if (channel().enabled(severity))
        channel().write(severity, text);
}

}  // namespace process_log
