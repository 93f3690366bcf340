#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "fd_read_buffer.h"

// Reads the read end of a pipe for a std::istream. Unlike a plain blocking
// read it wakes up regularly, so that a reader asked to stop ends even when
// some other process still holds the writing end open, and once closed it
// never touches the descriptor again (whose number may be reused).
class PipeReadBuffer : public cefclient_utils::FdReadBuffer {
public:
    explicit PipeReadBuffer(int fd) : FdReadBuffer(8192), fd_(fd) {}

    // Makes every further read report the end of the stream.
    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_.load(); }

protected:
    ssize_t readSome(char* into, std::size_t size) override
    {
        for (;;) {
            if (stop_.load())
                return 0;
            pollfd entry{fd_, POLLIN, 0};
            const int ready = ::poll(&entry, 1, kWakeMs);
            if (ready == 0)
                continue;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return 0;
            }
            if (stop_.load())
                return 0;
            const ssize_t count = ::read(fd_, into, size);
            if (count > 0)
                return count;
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return 0;  // the writing end is closed, or the pipe failed
        }
    }

private:
    static constexpr int kWakeMs = 100;
    int fd_;
    std::atomic<bool> stop_{false};
};
