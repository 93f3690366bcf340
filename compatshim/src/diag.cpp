#include "diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace compatshim {
namespace {
std::atomic<bool> gDiagEnabled{false};
}  // namespace

bool diagEnabled()
{
    return gDiagEnabled.load(std::memory_order_relaxed);
}

void setDiagEnabled(bool enabled)
{
    gDiagEnabled.store(enabled, std::memory_order_relaxed);
}

void alwaysPrint(const char* message)
{
    std::puts(message);
}

}  // namespace compatshim

extern "C" int dbg_printf(const char* format, ...)
{
    if (!compatshim::diagEnabled())
        return 0;
    va_list args;
    va_start(args, format);
    int written = std::vprintf(format, args);
    va_end(args);
    return written;
}

// Set, even to an empty value, means on.
extern "C" void init_diag()
{
    compatshim::setDiagEnabled(std::getenv("COMPATSHIM_DIAG") != nullptr);
}
