#pragma once

// Checks of the values in the host's window messages, made before they reach
// a window, so that a bad value is logged and dropped instead of being acted
// on.

#include <string>

#include "cefclient_messages.pb.h"

namespace browserapp {

// Why a command for a registered window cannot be applied; empty when it can.
// Covers values that no window could use (negative sizes, an icon file that
// cannot be read) and messages that carry nothing the process acts on.
std::string commandProblem(const cefclient_messages::windowMessage& message);

// A new_window request's problems, empty when none. The window is still
// made, with |origin| (0 bottom-left, 1 top-left, 2 platform default) and
// the size corrected: an unknown origin becomes top-left and a negative
// width or height 0.
std::string newWindowProblem(const cefclient_messages::windowMessage_newWindow& request, int& origin, int& width,
                             int& height);

}  // namespace browserapp
