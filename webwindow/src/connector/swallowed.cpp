/*
 * Forwards a swallowed-exception site name to the foundation logger without throwing.
 */
#include "connector/Future.h"
#include "foundation/log/swallowed.h"

namespace connector {
namespace detail {

void logSwallowed(const char* where) noexcept
{
    foundation::log::log_swallowed(where);
}

}  // namespace detail
}  // namespace connector
