#include "stdin_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace browserapp {

InterruptibleFdBuf::InterruptibleFdBuf(int fd, std::size_t size) : fd_(fd), buffer_(size)
{
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = wake_[1] = -1;
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data());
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

InterruptibleFdBuf::int_type InterruptibleFdBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return traits_type::eof();
        }
        if (wake_[0] >= 0 && (fds[1].revents & POLLIN) != 0)
            return traits_type::eof();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
            continue;
        const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(*gptr());
    }
}

}  // namespace browserapp
