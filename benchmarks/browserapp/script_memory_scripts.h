#pragma once

// The scripts that script_memory_bench and script_memory_bare evaluate: the
// i-th is a function expression of about `bytes` bytes whose text differs
// from every other's, so the engine compiles each one anew.

#include <string>

namespace script_memory {

inline std::string distinctScript(long i, int bytes)
{
    const std::string head = "(function(){var s='" + std::to_string(i) + "-";
    const std::string tail = "';return s.length;})()";
    const int fill = bytes - static_cast<int>(head.size() + tail.size());
    return head + std::string(fill > 0 ? static_cast<std::size_t>(fill) : 0, 'a') + tail;
}

}  // namespace script_memory
