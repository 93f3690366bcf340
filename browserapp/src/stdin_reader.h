#pragma once

#include "fd_read_buffer.h"

namespace browserapp {

// A read buffer over a file descriptor whose blocking read can be cancelled
// from another thread, so that shutdown never waits for the host to close the
// pipe.
class InterruptibleFdBuf : public cefclient_utils::FdReadBuffer {
public:
    explicit InterruptibleFdBuf(int fd, std::size_t size = 1 << 16);
    ~InterruptibleFdBuf() override;
    InterruptibleFdBuf(const InterruptibleFdBuf&) = delete;
    InterruptibleFdBuf& operator=(const InterruptibleFdBuf&) = delete;

    // Makes the current and every later read end as if at end of stream.
    void interrupt();

protected:
    ssize_t readSome(char* into, std::size_t size) override;

private:
    int fd_;
    int wake_[2] = {-1, -1};
};

}  // namespace browserapp
