#pragma once

// Temporary folders named after the process that owns them, so that a later
// process of the same user can remove those of processes that ended without
// cleaning up (killed, crashed).

#include <cstddef>
#include <string>

#include "cefclient_utils.h"

namespace cefclient_utils {

// `prefix` followed by this process's id and "-": the start of the names of
// the folders this process owns.
QXCEFCOMMON_EXPORT std::string ownedFolderPrefix(const std::string& prefix);

// Creates under `folder` a new folder that only this user can enter (mode
// 0700), named ownedFolderPrefix(prefix) followed by an unpredictable rest,
// so that removeStaleOwnedFolders(folder, prefix) of a later process removes
// it once this one has ended. Empty when it cannot be made (errno says why).
QXCEFCOMMON_EXPORT std::string makeOwnedFolder(const std::string& folder, const std::string& prefix);

// Removes `path` (as removeTreeNoFollow does) when this process exits. Only
// the process that asked removes it: a child forked from it, which inherits
// the request, leaves its parent's folders alone when it exits.
QXCEFCOMMON_EXPORT void removeWhenThisProcessExits(const std::string& path);

// Where the owner's id ends in a name: before "-" and more (cache folders),
// or at the end of the name (the data channel's "CEF_<pid>" folders).
enum class OwnerIdEnds { AtDash, AtNameEnd };

// Removes, under `folder`, every entry whose name is `prefix` followed by the
// decimal id (at most 9 digits) of a process that no longer exists, ended as
// `ends` says, and that belongs to this user. Symbolic links are removed as
// links and never followed. Returns how many entries were removed; failures
// leave the entry.
QXCEFCOMMON_EXPORT std::size_t removeStaleOwnedFolders(const std::string& folder, const std::string& prefix,
                                                       OwnerIdEnds ends = OwnerIdEnds::AtDash) noexcept;

}  // namespace cefclient_utils
