#pragma once

// A reader's frames checked against a pipe that hands them over in pieces of
// several sizes, each piece its own write, so that the reader meets them
// across many partial reads: small frames around a large one whose bytes all
// differ from their neighbours'.

#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

// Makes the buffer a reader puts over a pipe's read end.
using ReaderFactory = std::function<std::unique_ptr<std::streambuf>(int fd)>;

// Writes the framed payloads to `fd` on a thread of its own and closes `fd`
// when done (or when the reader has gone).
std::thread writeFramesInPieces(int fd, std::vector<std::string> payloads, std::size_t piece);

// Writes the header of a 1 MiB frame and its first bytes only, so that a
// reader waits for the rest for as long as `fd` stays open.
bool startAFrameWithoutItsEnd(int fd);

// Reads the frames through the buffer that `makeReader` puts over a pipe's
// read end; the first difference from what was sent, or "" when every frame
// came back whole and the end of the stream after them.
std::string framesReadBackInPieces(const ReaderFactory& makeReader);

// Starts a read through the buffer that `makeReader` puts over a pipe's read
// end, of a frame whose rest never comes while the writing end stays open,
// and calls `stop` on the buffer from another thread: "" when the read then
// ended without a frame, else what went wrong.
std::string aStopEndsAReadThatWaitsForTheRest(const ReaderFactory& makeReader,
                                              const std::function<void(std::streambuf&)>& stop);

}  // namespace qxtest
