// The pipe writer that never blocks its callers.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "cefclient_utils.h"
#include "frame_writer.h"

namespace {

using cefclient_utils::FrameWriter;

class Pipe {
public:
    Pipe()
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeRead()
    {
        if (fds_[0] >= 0)
            ::close(fds_[0]);
        fds_[0] = -1;
    }
    void closeWrite()
    {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
    }
    // Reads until `count` bytes arrived or the writing end is closed.
    std::string read(std::size_t count) const
    {
        std::string out;
        char buffer[4096];
        while (out.size() < count) {
            const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int fds_[2] = {-1, -1};
};

struct StallFlag {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void raise()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return count > 0; });
    }
};

TEST(FrameWriter, FramesArriveWholeAndInOrder)
{
    Pipe pipe;
    FrameWriter writer(pipe.writeEnd(), FrameWriter::Limits{});
    const std::string big(300 * 1024, 'b');
    ASSERT_EQ(writer.send("first"), FrameWriter::Outcome::queued);
    ASSERT_EQ(writer.send(big), FrameWriter::Outcome::queued);
    ASSERT_EQ(writer.send(""), FrameWriter::Outcome::queued);
    const std::size_t total = 3 * cefclient_utils::kFrameHeaderSize + 5 + big.size();
    std::istringstream in(pipe.read(total));
    std::string payload;
    cefclient_utils::readMessageFromPipe(in, payload);
    EXPECT_EQ(payload, "first");
    cefclient_utils::readMessageFromPipe(in, payload);
    EXPECT_EQ(payload, big);
    payload = "unchanged";
    cefclient_utils::readMessageFromPipe(in, payload);
    EXPECT_EQ(payload, "");
    EXPECT_TRUE(writer.drain(1000));
}

TEST(FrameWriter, APeerThatStopsReadingIsReportedOnceAndNoSenderBlocks)
{
    Pipe pipe;  // nobody reads
    StallFlag stall;
    FrameWriter::Limits limits;
    limits.maxQueuedBytes = 128 * 1024;
    limits.stallTimeoutMs = 200;
    FrameWriter writer(pipe.writeEnd(), limits, [&] { stall.raise(); });
    const std::string chunk(32 * 1024, 'x');
    FrameWriter::Outcome last = FrameWriter::Outcome::queued;
    for (int i = 0; i < 50 && last == FrameWriter::Outcome::queued; ++i)
        last = writer.send(chunk);
    EXPECT_EQ(last, FrameWriter::Outcome::stalled);
    ASSERT_TRUE(stall.wait());
    EXPECT_TRUE(writer.stalled());
    EXPECT_EQ(writer.queuedBytes(), 0u);
    EXPECT_EQ(writer.send("later"), FrameWriter::Outcome::stalled);
    writer.close();
    EXPECT_EQ(stall.count, 1);
}

TEST(FrameWriter, WithoutAStallTimeAFullQueueDropsTheNewFrame)
{
    Pipe pipe;
    FrameWriter::Limits limits;
    limits.maxQueuedBytes = 16 * 1024;
    FrameWriter writer(pipe.writeEnd(), limits);
    const std::string chunk(8 * 1024, 'y');
    FrameWriter::Outcome last = FrameWriter::Outcome::queued;
    for (int i = 0; i < 64 && last == FrameWriter::Outcome::queued; ++i)
        last = writer.send(chunk);
    EXPECT_EQ(last, FrameWriter::Outcome::full);
    EXPECT_FALSE(writer.stalled());
    // Once the peer reads again the queue moves on.
    std::thread reader([&] { pipe.read(64 * 1024 + 32 * 1024); });
    EXPECT_TRUE(writer.drain(20000));
    EXPECT_EQ(writer.send("again"), FrameWriter::Outcome::queued);
    EXPECT_TRUE(writer.drain(20000));
    writer.close();
    pipe.closeWrite();  // ends the reader
    reader.join();
}

TEST(FrameWriter, APeerThatHasGoneEndsTheWriterWithoutASignal)
{
    Pipe pipe;
    pipe.closeRead();
    FrameWriter writer(pipe.writeEnd(), FrameWriter::Limits{});
    writer.send("to nobody");
    EXPECT_TRUE(writer.drain(20000));
    EXPECT_TRUE(writer.broken());
    EXPECT_EQ(writer.send("after"), FrameWriter::Outcome::closed);
}

TEST(FrameWriter, CloseReturnsWhileThePeerHoldsAFrameBack)
{
    Pipe pipe;
    FrameWriter writer(pipe.writeEnd(), FrameWriter::Limits{});
    writer.send(std::string(1 << 20, 'z'));  // more than the pipe holds
    writer.close();
    EXPECT_EQ(writer.queuedBytes(), 0u);
    EXPECT_EQ(writer.send("late"), FrameWriter::Outcome::closed);
}

}  // namespace
