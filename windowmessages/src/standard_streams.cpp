#include "standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace cefclient_utils {
namespace {

struct Held {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// Never destroyed: holders may end while static objects go.
struct Holds {
    std::mutex mutex;
    unsigned count = 0;
    Held held[3];
};

Holds& holds()
{
    static Holds* made = new Holds;
    return *made;
}

}  // namespace

int aboveStandardStreams(int fd) noexcept
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

StandardStreamsHeld::StandardStreamsHeld() noexcept
{
    Holds& all = holds();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (all.count++ != 0)
        return;
    // The lowest free descriptor comes first: open until one lands above the
    // standard streams (that one is closed again at once).
    for (;;) {
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        if (fd > 2) {
            ::close(fd);
            return;
        }
        struct stat status {};
        ::fstat(fd, &status);
        all.held[fd] = {fd, status.st_dev, status.st_ino};
    }
}

StandardStreamsHeld::~StandardStreamsHeld()
{
    Holds& all = holds();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (--all.count != 0)
        return;
    for (Held& held : all.held) {
        if (held.fd < 0)
            continue;
        // The host may have put a stream of its own there meanwhile (dup2
        // leaves it without close-on-exec).
        struct stat status {};
        const int flags = ::fcntl(held.fd, F_GETFD);
        if (::fstat(held.fd, &status) == 0 && status.st_dev == held.device && status.st_ino == held.inode &&
            flags >= 0 && (flags & FD_CLOEXEC) != 0)
            ::close(held.fd);
        held = Held{};
    }
}

}  // namespace cefclient_utils
