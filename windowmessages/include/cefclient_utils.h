#pragma once

// Framing of window messages on the pipes between the back end and the
// browser-window executable: 0xFF, a 64-bit payload length in native byte
// order, then the payload.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#if defined(QXCEFCOMMON_BUILD)
#define QXCEFCOMMON_EXPORT __attribute__((visibility("default")))
#else
#define QXCEFCOMMON_EXPORT
#endif

namespace cefclient_utils {

// Exit codes of the browser-window executable that a host can explain.
inline constexpr int kExitBadSwitch = 2;
inline constexpr int kExitEngineFailed = 3;  // no display, or the engine did not start

// Words for an exit code of the browser-window executable, or null.
QXCEFCOMMON_EXPORT const char* describeExitCode(int code);

// Bare words that travel as whole payloads instead of window messages.
inline constexpr const char kProcessCreated[] = "ProcessCreated";
inline constexpr const char kClosePipes[] = "closePipes";

// The marker byte and the length that precede every payload.
inline constexpr std::size_t kFrameHeaderSize = 9;
QXCEFCOMMON_EXPORT void writeFrameHeader(std::uint64_t length, char* out);

inline constexpr std::uint64_t kDefaultMaxFrameLength = std::uint64_t(1) << 30;  // 1 GiB

// Writes one frame and flushes it. Returns true when the whole frame was
// handed to the stream; false when the stream failed, for example because the
// reading end of the pipe is gone. No SIGPIPE reaches the process for that,
// and the calling thread's signal mask is as it was afterwards.
QXCEFCOMMON_EXPORT bool sendMessageToPipe(std::ostream& out, const std::string& payload);

// For a process that never wants SIGPIPE (the browser-window executable):
// sets its disposition to SIG_IGN for good, so writes to a pipe whose reader
// has gone fail with EPIPE and the writers no longer block SIGPIPE around each
// frame. Not for hosts: their signal disposition is their own.
QXCEFCOMMON_EXPORT void ignoreSigpipeForProcess();

// Reads one frame into payload (replacing its content). Bytes before a 0xFF
// marker are skipped. When no whole frame can be read (end of stream, stream
// error) payload is left unchanged. A header whose length exceeds the maximum
// frame length is taken as corrupt: it is dropped and reading goes on at the
// next 0xFF after it. Memory grows only with the bytes that actually arrive.
QXCEFCOMMON_EXPORT void readMessageFromPipe(std::istream& in, std::string& payload);

// Largest payload the reader accepts. Default 1 GiB, or the value of the
// environment variable QX_WEBWINDOW_MAX_FRAME_BYTES read on first use.
QXCEFCOMMON_EXPORT std::uint64_t maxPipeFrameLength();
QXCEFCOMMON_EXPORT void setMaxPipeFrameLength(std::uint64_t bytes);

// Whether the binary data channels are in use. False, unless the development
// switch QX_WEBWINDOW_BINARY_TRANSPORT=1 is in the environment when the
// process first asks (the answer is kept for the life of the process).
QXCEFCOMMON_EXPORT bool binaryTransportEnabled();

}  // namespace cefclient_utils
