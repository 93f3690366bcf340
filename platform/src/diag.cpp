/*
 * Reports a failed internal check on stderr and aborts, while fl_diag_terminate returns false once
 * QX_DIAG_NO_TERMINATE is set.
 */
#include "foundation/core/diag.h"

#include <cstdio>
#include <cstdlib>

extern "C" bool fl_diag_terminate()
{
    return std::getenv("QX_DIAG_NO_TERMINATE") == nullptr;
}

namespace foundation {
namespace core {
namespace diag {

void terminate(const char* expression, const char* file, int line, const char* function)
{
    // Null arguments print as empty text.
    std::fprintf(stderr, "Internal check failed: %s (%s line %d, %s)\n", expression ? expression : "", file ? file : "",
                 line, function ? function : "");
    std::fflush(stderr);
    std::abort();
}

}  // namespace diag
}  // namespace core
}  // namespace foundation
