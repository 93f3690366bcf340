#include "cefclient_utils.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <istream>
#include <ostream>

#include "foundation/text/number.h"
#include "pipe_write.h"

namespace cefclient_utils {
namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr std::size_t kReadChunk = 1 << 20;

std::uint64_t initialMaxFrameLength()
{
    const char* text = std::getenv("QX_WEBWINDOW_MAX_FRAME_BYTES");
    if (text == nullptr)
        return kDefaultMaxFrameLength;
    const auto value = foundation::text::parse_integer<std::uint64_t>(text);
    return value && *value != 0 ? *value : kDefaultMaxFrameLength;
}

std::atomic<std::uint64_t>& maxFrameLength()
{
    static std::atomic<std::uint64_t> value{initialMaxFrameLength()};
    return value;
}

// A frame whose first chunk has arrived whole gets its whole length reserved
// at once, which spares the copies of a growing buffer. Reserving takes
// address space only: resident memory still grows with what arrives.
void reserveForLargeFrame(std::string& frame, std::uint64_t length)
{
    try {
        frame.reserve(static_cast<std::size_t>(length));
    } catch (const std::exception&) {
        // Growing step by step still works.
    }
}

}  // namespace

std::uint64_t maxPipeFrameLength()
{
    return maxFrameLength().load(std::memory_order_relaxed);
}

void setMaxPipeFrameLength(std::uint64_t bytes)
{
    maxFrameLength().store(bytes == 0 ? kDefaultMaxFrameLength : bytes, std::memory_order_relaxed);
}

void writeFrameHeader(std::uint64_t length, char* out)
{
    out[0] = static_cast<char>(kMarker);
    std::memcpy(out + 1, &length, sizeof length);
}

void ignoreSigpipeForProcess()
{
    detail::ignoreSigpipeForProcess();
}

bool sendMessageToPipe(std::ostream& out, const std::string& payload)
{
    const int saved_errno = errno;
    const detail::SigpipeBlockedScope noSigpipe;
    char header[kFrameHeaderSize];
    writeFrameHeader(payload.size(), header);
    out.write(header, sizeof header);
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    out.flush();
    const bool written = static_cast<bool>(out);
    if (!written)
        detail::discardRaisedSigpipe();
    errno = saved_errno;
    return written;
}

void readMessageFromPipe(std::istream& in, std::string& payload)
{
    if (!in)
        return;
    std::streambuf* buf = in.rdbuf();
    if (buf == nullptr) {
        in.setstate(std::ios::badbit);
        return;
    }
    for (;;) {
        // Look for the marker one byte at a time through the stream's buffer.
        for (;;) {
            const int c = buf->sbumpc();
            if (c == std::char_traits<char>::eof()) {
                in.setstate(std::ios::eofbit | std::ios::failbit);
                return;
            }
            if (static_cast<unsigned char>(c) == kMarker)
                break;
        }

        std::uint64_t length = 0;
        char length_bytes[sizeof length];
        if (buf->sgetn(length_bytes, sizeof length_bytes) != static_cast<std::streamsize>(sizeof length_bytes)) {
            in.setstate(std::ios::eofbit | std::ios::failbit);
            return;
        }
        std::memcpy(&length, length_bytes, sizeof length);

        if (length > maxPipeFrameLength()) {
            // A corrupt header: drop it and resynchronise at the next marker.
            continue;
        }

        // Grow with what arrives rather than trusting the claimed length.
        std::string frame;
        std::uint64_t remaining = length;
        while (remaining > 0) {
            const std::size_t step = remaining < kReadChunk ? static_cast<std::size_t>(remaining) : kReadChunk;
            const std::size_t old_size = frame.size();
            if (old_size == kReadChunk)
                reserveForLargeFrame(frame, length);
            frame.resize(old_size + step);
            const std::streamsize got = buf->sgetn(&frame[old_size], static_cast<std::streamsize>(step));
            if (got != static_cast<std::streamsize>(step)) {
                in.setstate(std::ios::eofbit | std::ios::failbit);
                return;
            }
            remaining -= step;
        }
        payload.swap(frame);
        return;
    }
}

// Off in a standard run. The development switch turns the data channels on
// for tests, benchmarks and demonstrations; it is read once so that every
// part of a process sees the same answer.
const char* describeExitCode(int code)
{
    switch (code) {
        case kExitBadSwitch: return "a start-up switch was not accepted; its standard error names it";
        case kExitEngineFailed: return "the browser engine could not start; is there an X display (DISPLAY)?";
        case 72:  // what the launcher's child exits with when exec fails
            return "the program could not be run";
        default: return nullptr;
    }
}

bool binaryTransportEnabled()
{
    static const bool enabled = [] {
        const char* text = std::getenv("QX_WEBWINDOW_BINARY_TRANSPORT");
        return text != nullptr && std::strcmp(text, "1") == 0;
    }();
    return enabled;
}

}  // namespace cefclient_utils
