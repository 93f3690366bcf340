#pragma once

#include <cstddef>

// Records the largest single operator-new allocation between start() and stop().
namespace alloc_tracker {
void start();
std::size_t stop();
}  // namespace alloc_tracker
