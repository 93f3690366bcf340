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
    explicit PipeReadBuffer(int fd) : _fd(fd) { setg(_buffer, _buffer, _buffer); }

    // Makes every further read report the end of the stream.
    void requestStop() { _stop = true; }
    bool stopRequested() const { return _stop.load(); }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        for (;;) {
            if (_stop.load())
                return traits_type::eof();
            pollfd entry{_fd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, kWakeMs);
            if (ready == 0)
                continue;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return traits_type::eof();
            }
            if (_stop.load())
                return traits_type::eof();
            const ssize_t count = ::read(_fd, _buffer, sizeof _buffer);
            if (count > 0) {
                setg(_buffer, _buffer, _buffer + count);
                return traits_type::to_int_type(*gptr());
            }
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return traits_type::eof();  // the writing end is closed, or the pipe failed
        }
    }

private:
    static constexpr int kWakeMs = 100;
    int _fd;
    std::atomic<bool> _stop{false};
    char _buffer[8192];
};
