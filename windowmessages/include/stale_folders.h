#ifndef QX_STALE_FOLDERS_H
#define QX_STALE_FOLDERS_H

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

// Removes, under `folder`, every entry whose name is `prefix`, the decimal id
// of a process that no longer exists, "-" and more, and that belongs to this
// user. Symbolic links are removed as links and never followed. Returns how
// many entries were removed; failures leave the entry.
QXCEFCOMMON_EXPORT std::size_t removeStaleOwnedFolders(const std::string& folder, const std::string& prefix) noexcept;

}  // namespace cefclient_utils

#endif
