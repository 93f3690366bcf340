#pragma once

// What the start-up programs share: one clock and one way of reporting, so
// the benchmark reads both programs' lines the same way.

#include <chrono>
#include <cstdio>
#include <string>

namespace startup_bench {

inline long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One line on standard output, flushed at once: the benchmark reads it live.
inline void report(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace startup_bench
