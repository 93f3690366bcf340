#pragma once

#include <string>

namespace foundation {
namespace msg_svc {
namespace registry {
namespace detail {

// "<tag>.epf"
std::u16string endpointFileName(const std::u16string& tag);

}  // namespace detail
}  // namespace registry
}  // namespace msg_svc
}  // namespace foundation
