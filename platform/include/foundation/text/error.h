#pragma once

// The system's text for an errno value, safe to call from any thread
// (std::strerror shares one buffer between threads).

#include <cstring>
#include <string>

namespace foundation {
namespace text {

namespace detail {
// strerror_r comes in two forms: GNU returns the text, XSI fills the buffer.
inline const char* strerror_result(const char* text, const char* /*buffer*/)
{
    return text;
}
inline const char* strerror_result(int failed, const char* buffer)
{
    return failed == 0 ? buffer : nullptr;
}
}  // namespace detail

inline std::string errno_text(int error)
{
    char buffer[256] = {};
    const char* text = detail::strerror_result(::strerror_r(error, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0')
        return "Unknown error " + std::to_string(error);
    return text;
}

}  // namespace text
}  // namespace foundation
