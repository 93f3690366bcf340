#pragma once

// The one guard around a call into a host's handler: both back ends deliver
// events on their own threads, which must go on with the next event when a
// handler throws. The failure is logged; what the host sees is unchanged.

#include <cstdint>
#include <exception>
#include <string>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/swallowed.h"

namespace host_handler {

// "The <what> handler failed: <reason> (window <id>)".
inline void reportFailure(foundation::log::diagnostic_logger& log, std::uint32_t severity, const char* what,
                          int windowId, const char* reason) noexcept
{
    try {
        if (log.enabled(severity))
            log.write(severity, std::string("The ") + what + " handler failed: " + reason + " (window " +
                                    std::to_string(windowId) + ")");
    } catch (...) {
        foundation::log::log_swallowed("reporting a host handler's failure");
    }
}

// Runs `call` (which calls one host handler); false when it threw.
template <class Call>
bool call(foundation::log::diagnostic_logger& log, std::uint32_t severity, const char* what, int windowId,
          Call&& run) noexcept
{
    try {
        run();
        return true;
    } catch (const std::exception& e) {
        reportFailure(log, severity, what, windowId, e.what());
    } catch (...) {
        reportFailure(log, severity, what, windowId, "unknown exception");
    }
    return false;
}

}  // namespace host_handler
