/*
 * A stream buffer over a descriptor. underflow refills the whole buffer through readSome, and
 * xsgetn serves bulk reads from what is already buffered first. For what is still wanted, it
 * refills when that is less than the buffer's size and otherwise reads straight into the caller's
 * memory.
 */
#include "fd_read_buffer.h"

#include <algorithm>
#include <cstring>

namespace cefclient_utils {

// A size of 0 becomes 1 so that a refill always has room. The get area starts empty, so the first
// read goes to underflow.
FdReadBuffer::FdReadBuffer(std::size_t size) : buffer_(size == 0 ? 1 : size)
{
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

FdReadBuffer::~FdReadBuffer() = default;

FdReadBuffer::int_type FdReadBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    const ssize_t count = readSome(buffer_.data(), buffer_.size());
    if (count <= 0)
        return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
    return traits_type::to_int_type(*gptr());
}

std::streamsize FdReadBuffer::xsgetn(char* out, std::streamsize wanted)
{
    std::streamsize done = 0;
    while (done < wanted) {
        const std::streamsize buffered = egptr() - gptr();
        if (buffered > 0) {
            const std::streamsize take = std::min(buffered, wanted - done);
            std::memcpy(out + done, gptr(), static_cast<std::size_t>(take));
            setg(eback(), gptr() + take, egptr());
            done += take;
            continue;
        }
        // With a 4096-byte buffer, 100 bytes still wanted means a refill and a copy, while 8192
        // wanted are read directly and spare the copy.
        if (wanted - done < static_cast<std::streamsize>(buffer_.size())) {
            if (traits_type::eq_int_type(underflow(), traits_type::eof()))
                break;
            continue;
        }
        const ssize_t count = readSome(out + done, static_cast<std::size_t>(wanted - done));
        if (count <= 0)
            break;
        done += count;
    }
    return done;
}

}  // namespace cefclient_utils
