/*
 * Wraps a descriptor in a read buffer whose readSome polls the descriptor and a self-pipe
 * together. interrupt writes a byte into that pipe. The byte is never read, so the current poll
 * and every later one see it and return 0 at once, which the header calls end of stream.
 */
#include "stdin_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace browserapp {

InterruptibleFdBuf::InterruptibleFdBuf(int fd, std::size_t size) : FdReadBuffer(size), fd_(fd)
{
    // The pipe is non-blocking, so interrupt's write never blocks, and close-on-exec keeps it out
    // of child processes. If it cannot be made, both ends are -1: reads then poll only fd_, and
    // interrupt does nothing.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = wake_[1] = -1;
    }
}

InterruptibleFdBuf::~InterruptibleFdBuf()
{
    for (int& fd : wake_) {
        if (fd >= 0)
            close(fd);
    }
}

void InterruptibleFdBuf::interrupt()
{
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
    }
}

ssize_t InterruptibleFdBuf::readSome(char* into, std::size_t size)
{
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A timeout of -1 waits without limit, until there is data or a wake byte.
        const int ready = poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        // The wake pipe is tested before the data, so once interrupted no further input is read,
        // even if some is waiting.
        if (wake_[0] >= 0 && (fds[1].revents & POLLIN) != 0)
            return 0;
        // Hang-up and error states also lead to read, which then reports end of stream or an error
        // instead of looping.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
            continue;
        const ssize_t n = read(fd_, into, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error returns 0, the same as end of stream.
        return n < 0 ? 0 : n;
    }
}

}  // namespace browserapp
