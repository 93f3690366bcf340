#pragma once

// The text of an errno value, safe to call from any thread (std::strerror
// may share one buffer between threads).

#include <cstring>
#include <string>

namespace foundation {
namespace core {

inline std::string errno_text(int error)
{
    char buffer[256];
    // The GNU form returns the text, which may or may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace core
}  // namespace foundation
