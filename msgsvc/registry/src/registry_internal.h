#pragma once

#include <string>

namespace foundation {
namespace msg_svc {
namespace registry {
namespace detail {

// "<tag>.epf"
std::u16string endpointFileName(const std::u16string& tag);
// ".tmp_<final name>.<pid>": the name under which process `pid` builds its
// record folder.
std::string temporaryFolderName(const std::string& finalName, long pid);

}  // namespace detail
}  // namespace registry
}  // namespace msg_svc
}  // namespace foundation
