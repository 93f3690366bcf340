#pragma once

// Whether this process has descriptors left for one more window: the engine
// aborts the whole process when it cannot make the pipes and sockets of a
// window's web process, so a window is refused while few are free.

#include <string>

namespace browserapp {

// Descriptors a new window may take, with room for the engine's own needs.
constexpr long kWindowDescriptorReserve = 16;

// Empty when at least `reserve` descriptors are free under the process's
// limit (RLIMIT_NOFILE); otherwise why not, naming the limit.
std::string descriptorShortage(long reserve = kWindowDescriptorReserve);

}  // namespace browserapp
