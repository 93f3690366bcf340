// The back end's reader of the child's output: frames arrive whole whether
// the pipe hands them over in small pieces or large ones, also when a large
// frame is read past the reader's own buffer.
#include "PipeReadBuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <istream>
#include <memory>
#include <string>
#include <thread>

#include "cefclient_utils.h"
#include "qxtest/piecewise_frames.h"

namespace {

TEST(PipeReadBuffer, FramesArriveWholeWhateverPiecesThePipeHandsOver)
{
    EXPECT_EQ(qxtest::framesReadBackInPieces([](int fd) { return std::make_unique<PipeReadBuffer>(fd); }), "");
}

TEST(PipeReadBuffer, AStopRequestEndsALargeReadThatWaitsForTheRest)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(qxtest::startAFrameWithoutItsEnd(fds[1]));
    PipeReadBuffer buffer(fds[0]);
    std::istream in(&buffer);
    std::thread stopper([&buffer] { buffer.requestStop(); });
    std::string payload = "unchanged";
    cefclient_utils::readMessageFromPipe(in, payload);  // the writing end stays open
    stopper.join();
    EXPECT_FALSE(in.good());
    EXPECT_EQ(payload, "unchanged");
    close(fds[1]);
    close(fds[0]);
}

}  // namespace
