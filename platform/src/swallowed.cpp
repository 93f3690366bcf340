#include "foundation/log/swallowed.h"

#include <exception>
#include <string>

#include "foundation/log/diagnostic_logger.h"

namespace foundation {
namespace log {

void log_swallowed(const char* where) noexcept
{
    try {
        // Never destroyed: clean-ups may run while static objects go.
        static diagnostic_logger& channel = *new diagnostic_logger("swallowed");
        if (!channel.enabled(severity::message))
            return;
        std::string what = "unknown exception";
        try {
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            // Not a std::exception: the default text stands.
        }
        channel.write(severity::message, std::string(where ? where : "?") + ": ignored " + what);
    } catch (...) {
        // Logging itself failed; there is nobody left to tell.
    }
}

}  // namespace log
}  // namespace foundation
