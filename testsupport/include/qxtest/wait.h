#pragma once

// Bounded waiting for a condition that another thread or process makes true.

#include <chrono>
#include <functional>
#include <thread>

namespace qxtest {

// Generous: a first window may have to start the browser and its engine.
constexpr std::chrono::milliseconds kDefaultWaitLimit{30000};

// Checks `condition` every few milliseconds until it holds (true) or
// `limit` has passed (false).
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDefaultWaitLimit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace qxtest
