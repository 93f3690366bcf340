#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <streambuf>

// Reads the read end of a pipe for a std::istream. Unlike a plain blocking
// read it wakes up regularly, so that a reader asked to stop ends even when
// some other process still holds the writing end open, and once closed it
// never touches the descriptor again (whose number may be reused).
class PipeReadBuffer : public std::streambuf {
public:
    explicit PipeReadBuffer(int fd) : fd_(fd) { setg(buffer_, buffer_, buffer_); }

    // Makes every further read report the end of the stream.
    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_.load(); }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        for (;;) {
            if (stop_.load())
                return traits_type::eof();
            pollfd entry{fd_, POLLIN, 0};
            const int ready = ::poll(&entry, 1, kWakeMs);
            if (ready == 0)
                continue;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return traits_type::eof();
            }
            if (stop_.load())
                return traits_type::eof();
            const ssize_t count = ::read(fd_, buffer_, sizeof buffer_);
            if (count > 0) {
                setg(buffer_, buffer_, buffer_ + count);
                return traits_type::to_int_type(*gptr());
            }
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return traits_type::eof();  // the writing end is closed, or the pipe failed
        }
    }

private:
    static constexpr int kWakeMs = 100;
    int fd_;
    std::atomic<bool> stop_{false};
    char buffer_[8192];
};
