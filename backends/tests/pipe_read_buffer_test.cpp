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
    EXPECT_EQ(qxtest::aStopEndsAReadThatWaitsForTheRest(
                  [](int fd) { return std::make_unique<PipeReadBuffer>(fd); },
                  [](std::streambuf& buffer) { static_cast<PipeReadBuffer&>(buffer).requestStop(); }),
              "");
}

}  // namespace
