#pragma once

#include <string>

namespace start_arguments {

// Creates a private folder (0700) with a fresh name in the temporary folder,
// named after this process; those of killed hosts are removed first.
std::string makePrivateCacheFolder();

}  // namespace start_arguments
