#pragma once

// Removal of a file or folder tree that never follows a symbolic link, so
// that a link planted in a temporary folder cannot make us remove what it
// points to.

#include <string>

#include "cefclient_utils.h"

namespace cefclient_utils {

// Removes `path` and, when it is a folder, everything under it. A symbolic
// link, `path` itself included, is removed as a link; what it points to
// stays. A missing `path` counts as removed. Removal goes on past an entry
// that cannot be removed; the result is then false and `error` (when given)
// names the first such entry and why. Folders nested deeper than 64 levels
// are left. Never throws.
QXCEFCOMMON_EXPORT bool removeTreeNoFollow(const std::string& path, std::string* error = nullptr) noexcept;

// The same for the entry `name` (one path component) of the open folder
// `dirFd`.
QXCEFCOMMON_EXPORT bool removeTreeNoFollowAt(int dirFd, const std::string& name, std::string* error = nullptr) noexcept;

}  // namespace cefclient_utils
