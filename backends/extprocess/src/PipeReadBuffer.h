#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>

#include "fd_read_buffer.h"
#include "standard_streams.h"

// Reads the read end of a pipe for a std::istream. Unlike a plain blocking
// read it wakes up regularly, so that a reader asked to stop ends even when
// some other process still holds the writing end open, and once closed it
// never touches the descriptor again (whose number may be reused). Another
// thread may wake a waiting read to have a hook run on the reading thread.
class PipeReadBuffer : public cefclient_utils::FdReadBuffer {
public:
    explicit PipeReadBuffer(int fd) : FdReadBuffer(8192), fd_(fd) {}
    ~PipeReadBuffer() override
    {
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
    }
    PipeReadBuffer(const PipeReadBuffer&) = delete;
    PipeReadBuffer& operator=(const PipeReadBuffer&) = delete;

    // Set before the first read: wake() then makes a read that waits for
    // data run `hook` on the reading thread and wait on. False when the wake
    // descriptor cannot be made (the hook then never runs).
    bool setWakeHook(std::function<void()> hook)
    {
        wakeFd_ = cefclient_utils::aboveStandardStreams(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        hook_ = std::move(hook);
        return wakeFd_ >= 0;
    }
    void wake()
    {
        const std::uint64_t one = 1;
        if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
            // Only a counter at its maximum fails: a wake is pending anyway.
        }
    }

    // Makes every further read report the end of the stream.
    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_.load(); }

protected:
    ssize_t readSome(char* into, std::size_t size) override
    {
        for (;;) {
            if (stop_.load())
                return 0;
            pollfd entries[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            const int ready = ::poll(entries, wakeFd_ >= 0 ? 2 : 1, kWakeMs);
            if (ready == 0)
                continue;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return 0;
            }
            if (wakeFd_ >= 0 && (entries[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                if (::read(wakeFd_, &count, sizeof count) > 0 && hook_)
                    hook_();
                continue;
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
    int wakeFd_ = -1;
    std::function<void()> hook_;
    std::atomic<bool> stop_{false};
};
