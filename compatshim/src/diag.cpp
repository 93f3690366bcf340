#include "diag.h"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace compatshim {
namespace {

std::atomic<bool> gDiagEnabled{false};

// Longer lines are cut: a line is formatted on the stack, never allocated.
constexpr std::size_t kLineCapacity = 512;

// Straight to the standard output descriptor: no stream lock and no
// allocation, so a thread that holds the loader's lock, is ending, or is
// unloading a library can print. The caller's errno is left as it was.
void writeOut(const iovec* parts, int count)
{
    int savedErrno = errno;
    iovec pending[2];
    for (int i = 0; i < count; ++i)
        pending[i] = parts[i];
    iovec* next = pending;
    while (count > 0) {
        ssize_t written = ::writev(STDOUT_FILENO, next, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            break;  // closed, full and non-blocking, ...: the message is dropped
        }
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    errno = savedErrno;
}

// The formatted text's length as written, or a negative value.
int writeFormatted(const char* format, va_list args, bool newline)
{
    char line[kLineCapacity];
    int length = std::vsnprintf(line, sizeof line, format, args);
    if (length < 0)
        return length;
    std::size_t shown =
        static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1;
    char end = '\n';
    const iovec parts[2] = {{line, shown}, {&end, 1}};
    writeOut(parts, newline ? 2 : 1);
    return static_cast<int>(shown);
}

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
    alwaysPrintf("%s", message);
}

void alwaysPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeFormatted(format, args, true);
    va_end(args);
}

}  // namespace compatshim

extern "C" int dbg_printf(const char* format, ...)
{
    if (!compatshim::diagEnabled())
        return 0;
    va_list args;
    va_start(args, format);
    int written = compatshim::writeFormatted(format, args, false);
    va_end(args);
    return written;
}

// Set, even to an empty value, means on.
extern "C" void init_diag()
{
    compatshim::setDiagEnabled(std::getenv("COMPATSHIM_DIAG") != nullptr);
}
