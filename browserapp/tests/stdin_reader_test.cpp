// The browser process's reader of the host's frames: frames arrive whole
// whether the pipe hands them over in small pieces or large ones, also when a
// large frame is read past the reader's own buffer, and interrupt() ends a
// read that waits for the rest of a frame.
#include "stdin_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <istream>
#include <memory>
#include <string>
#include <thread>

#include "cefclient_utils.h"
#include "qxtest/piecewise_frames.h"

namespace {

TEST(StdinReader, FramesArriveWholeWhateverPiecesThePipeHandsOver)
{
    EXPECT_EQ(
        qxtest::framesReadBackInPieces([](int fd) { return std::make_unique<browserapp::InterruptibleFdBuf>(fd); }),
        "");
}

TEST(StdinReader, InterruptEndsALargeReadThatWaitsForTheRest)
{
    EXPECT_EQ(qxtest::aStopEndsAReadThatWaitsForTheRest(
                  [](int fd) { return std::make_unique<browserapp::InterruptibleFdBuf>(fd); },
                  [](std::streambuf& buffer) { static_cast<browserapp::InterruptibleFdBuf&>(buffer).interrupt(); }),
              "");
}

}  // namespace
