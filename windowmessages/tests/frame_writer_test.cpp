// The pipe writer that never blocks its callers.

#include <gtest/gtest.h>

#include <ext/stdio_filebuf.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cefclient_utils.h"
#include "frame_writer.h"
#include "pipe_test_support.h"

namespace {

using cefclient_utils::FrameWriter;

// Raw pipe whose ends are plain close-on-exec descriptors; either end can be closed early, and the
// destructor closes what is still open, each end only once because a closed end is set to -1.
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
        // A read of 0 (writing end closed) or an error ends the loop early, so the result may be
        // shorter than count; it may also be longer, since one read can return up to 4096 bytes
        // past what was still needed.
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

// Counts calls of the stall callback handed to FrameWriter; wait() lets the test thread wait up to
// 20 seconds for the first call and returns false on timeout.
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
    // Default limits and no stall callback.
    FrameWriter writer(pipe.writeEnd(), FrameWriter::Limits{});
    const std::string big(300 * 1024, 'b');
    ASSERT_EQ(writer.send("first"), FrameWriter::Outcome::queued);
    ASSERT_EQ(writer.send(big), FrameWriter::Outcome::queued);
    ASSERT_EQ(writer.send(""), FrameWriter::Outcome::queued);
    // The read asks for exactly the bytes of the three frames; 300 KiB is more than a default
    // Linux pipe holds, so the big frame cannot all be in the pipe before this read starts
    // draining it.
    const std::size_t total = 3 * cefclient_utils::kFrameHeaderSize + 5 + big.size();
    std::istringstream in(pipe.read(total));
    std::string payload;
    cefclient_utils::readMessageFromPipe(in, payload);
    EXPECT_EQ(payload, "first");
    cefclient_utils::readMessageFromPipe(in, payload);
    EXPECT_EQ(payload, big);
    // Overwritten first so the check shows that a zero-length frame replaces the content.
    payload = "unchanged";
    cefclient_utils::readMessageFromPipe(in, payload);
    EXPECT_EQ(payload, "");
    // Judging by its use here, drain takes a timeout in milliseconds and is true once nothing is
    // left queued.
    EXPECT_TRUE(writer.drain(1000));
}

TEST(FrameWriter, APeerThatStopsReadingIsReportedOnceAndNoSenderBlocks)
{
    // With no reader, the 32 KiB chunks fill the pipe and then the 128 KiB queue limit.
    Pipe pipe;  // nobody reads
    StallFlag stall;
    FrameWriter::Limits limits;
    limits.maxQueuedBytes = 128 * 1024;
    limits.stallTimeoutMs = 200;
    FrameWriter writer(pipe.writeEnd(), limits, [&] { stall.raise(); });
    const std::string chunk(32 * 1024, 'x');
    FrameWriter::Outcome last = FrameWriter::Outcome::queued;
    // Sends until the first outcome other than queued, at most 400 times (12.8 MiB in all); with a
    // stall time set the test expects that outcome to be stalled, not full.
    for (int i = 0; i < 400 && last == FrameWriter::Outcome::queued; ++i)
        last = writer.send(chunk);
    EXPECT_EQ(last, FrameWriter::Outcome::stalled);
    ASSERT_TRUE(stall.wait());
    EXPECT_TRUE(writer.stalled());
    // After the stall the queue has been emptied, and every later send reports stalled.
    EXPECT_EQ(writer.queuedBytes(), 0u);
    EXPECT_EQ(writer.send("later"), FrameWriter::Outcome::stalled);
    writer.close();
    // The callback fired exactly once, counting the time up to and through close().
    EXPECT_EQ(stall.count, 1);
}

TEST(FrameWriter, WithoutAStallTimeAFullQueueDropsTheNewFrame)
{
    Pipe pipe;
    FrameWriter::Limits limits;
    // No stallTimeoutMs here, so reaching the 16 KiB limit with 8 KiB chunks ends in full and the
    // writer is not marked stalled.
    limits.maxQueuedBytes = 16 * 1024;
    FrameWriter writer(pipe.writeEnd(), limits);
    const std::string chunk(8 * 1024, 'y');
    FrameWriter::Outcome last = FrameWriter::Outcome::queued;
    for (int i = 0; i < 1024 && last == FrameWriter::Outcome::queued; ++i)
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
    // Read end closed before any send: the write fails, drain still reports the queue done, the
    // writer counts as broken and later sends report closed.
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
    // 4 MiB with nobody reading: close must return without waiting for the unsent rest, after
    // which nothing is queued and sends report closed.
    writer.send(std::string(4 << 20, 'z'));  // more than the pipe holds
    writer.close();
    EXPECT_EQ(writer.queuedBytes(), 0u);
    EXPECT_EQ(writer.send("late"), FrameWriter::Outcome::closed);
}

// Two threads that close one writer at once (the reader of a peer's goodbye
// and a shutdown): both return, and the writer thread is joined once.
TEST(FrameWriter, CloseFromTwoThreadsAtOnceReturnsOnBoth)
{
    // Repeated 200 times to give the race between the two close calls many chances to show.
    for (int round = 0; round < 200; ++round) {
        Pipe pipe;
        FrameWriter writer(pipe.writeEnd(), FrameWriter::Limits{});
        std::atomic<int> ready{0};
        auto closeTogether = [&] {
            // Each side spins until both have arrived, so the two close calls start as nearly
            // together as possible.
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            writer.close();
        };
        std::thread other(closeTogether);
        closeTogether();
        other.join();
        EXPECT_EQ(writer.send("late"), FrameWriter::Outcome::closed);
    }
}

// The payload the k-th frame of a sender carries: its name and number, and
// now and then enough bytes to fill a good part of the pipe.
std::string numberedPayload(int sender, int k)
{
    // The leading sender number and colon let std::stoi read the sender back; every fifth frame (k
    // = 0, 5, 10, ...) carries 20000 filler bytes and the rest 16, so sender 1 with k = 5 gives
    // "1:5:" followed by 20000 'b'.
    std::string payload = std::to_string(sender) + ":" + std::to_string(k) + ":";
    payload.append(k % 5 == 0 ? 20000 : 16, static_cast<char>('a' + sender));
    return payload;
}

// A frame held until a time stays off the pipe until then, and so does every
// frame sent after it; once due, both arrive in order.
TEST(FrameWriter, AHeldFrameWaitsForItsTimeAndKeepsLaterFramesBehindIt)
{
    Pipe pipe;
    FrameWriter writer(pipe.writeEnd(), FrameWriter::Limits{});
    // An hour ahead, so the held frame cannot become due while the test runs.
    const auto farAway = FrameWriter::Clock::now() + std::chrono::hours(1);
    ASSERT_EQ(writer.send("held", farAway), FrameWriter::Outcome::queued);
    ASSERT_EQ(writer.send("behind"), FrameWriter::Outcome::queued);
    pollfd entry{pipe.readEnd(), POLLIN, 0};
    // poll with a timeout of 0 only checks; 0 means no byte is readable yet.
    EXPECT_EQ(::poll(&entry, 1, 0), 0) << "a frame left before its time";
    // Both frames still count as queued (two headers plus 4 and 6 payload bytes), so the later
    // frame did not overtake the held one.
    EXPECT_EQ(writer.queuedBytes(), 2 * cefclient_utils::kFrameHeaderSize + 4 + 6);
    writer.close();

    Pipe second;
    FrameWriter soon(second.writeEnd(), FrameWriter::Limits{});
    // Due 20 ms from now, soon enough for drain to see both frames leave.
    ASSERT_EQ(soon.send("due", FrameWriter::Clock::now() + std::chrono::milliseconds(20)),
              FrameWriter::Outcome::queued);
    ASSERT_EQ(soon.send("next"), FrameWriter::Outcome::queued);
    ASSERT_TRUE(soon.drain(20000));
    std::istringstream in(second.read(2 * cefclient_utils::kFrameHeaderSize + 3 + 4));
    std::string payload;
    cefclient_utils::readMessageFromPipe(in, payload);
    EXPECT_EQ(payload, "due");
    cefclient_utils::readMessageFromPipe(in, payload);
    EXPECT_EQ(payload, "next");
}

TEST(FrameWriter, AFrameSentWhileNothingIsQueuedIsInThePipeWhenSendReturns)
{
    Pipe pipe;
    FrameWriter writer(pipe.writeEnd(), FrameWriter::Limits{});
    // Nothing is queued, so the send writes on the caller's thread: queuedBytes is 0 and the pipe
    // is readable at once, with no wait for the writer thread.
    ASSERT_EQ(writer.send("now"), FrameWriter::Outcome::queued);
    EXPECT_EQ(writer.queuedBytes(), 0u);
    pollfd entry{pipe.readEnd(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 0), 1) << "the frame waited for the writer thread";
    std::istringstream in(pipe.read(cefclient_utils::kFrameHeaderSize + 3));
    std::string payload;
    cefclient_utils::readMessageFromPipe(in, payload);
    EXPECT_EQ(payload, "now");
}

TEST(FrameWriter, ConcurrentCallersKeepTheirOrderWhetherTheyWriteOrQueue)
{
    Pipe pipe;
    FrameWriter writer(pipe.writeEnd(), FrameWriter::Limits{});
    // More than the pipe holds, with nobody reading yet: the caller writes
    // part of it and queues the rest, so the first frames of every sender
    // queue behind it; once the reader has caught up, senders write again.
    const std::string blocker(4 << 20, 'z');
    ASSERT_EQ(writer.send(blocker), FrameWriter::Outcome::queued);
    // A positive count confirms that part of the blocker stayed queued.
    ASSERT_GT(writer.queuedBytes(), 0u);

    constexpr int kSenders = 4;
    constexpr int kFrames = 300;
    // The blocker frame plus every frame of every sender, so the single read below returns only
    // once all have arrived or the pipe ends.
    std::size_t total = cefclient_utils::kFrameHeaderSize + blocker.size();
    for (int sender = 0; sender < kSenders; ++sender)
        for (int k = 0; k < kFrames; ++k)
            total += cefclient_utils::kFrameHeaderSize + numberedPayload(sender, k).size();

    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            for (int k = 0; k < kFrames; ++k) {
                // Every send must be accepted: the test expects the default limits to hold the
                // rest of the blocker plus 1200 frames, 240 of them of 20000 bytes.
                EXPECT_EQ(writer.send(numberedPayload(sender, k)), FrameWriter::Outcome::queued);
                // A sender counts as started once its first frame is accepted; the main thread
                // waits for all four before reading, so each sender's first frame queues behind
                // the blocker.
                if (k == 0) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++started;
                    changed.notify_all();
                }
            }
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return started == kSenders; }));
    }
    // Reading begins only now, while senders may still be sending, so the order check covers
    // frames queued behind the blocker as well as frames written directly once the queue has
    // emptied.
    std::istringstream in(pipe.read(total));
    for (auto& t : senders)
        t.join();

    std::string payload;
    cefclient_utils::readMessageFromPipe(in, payload);
    ASSERT_TRUE(payload == blocker);
    // Senders may interleave in any way, but each sender's frames must arrive as k = 0, 1, 2, ...;
    // next holds the k expected from each sender.
    std::map<int, int> next;
    for (int i = 0; i < kSenders * kFrames; ++i) {
        payload = "missing";
        cefclient_utils::readMessageFromPipe(in, payload);
        // stoi reads the leading digits and stops at the colon.
        const int sender = std::stoi(payload);
        ASSERT_TRUE(sender >= 0 && sender < kSenders) << payload.substr(0, 40);
        ASSERT_EQ(payload, numberedPayload(sender, next[sender])) << "frame " << i;
        ++next[sender];
    }
    for (int sender = 0; sender < kSenders; ++sender)
        EXPECT_EQ(next[sender], kFrames);
    EXPECT_TRUE(writer.drain(1000));
}

TEST(FrameWriter, AFrameTheCallerCouldOnlyStartIsReportedWhenThePeerStopsReading)
{
    Pipe pipe;  // nobody reads
    StallFlag stall;
    FrameWriter::Limits limits;
    limits.stallTimeoutMs = 200;
    FrameWriter writer(pipe.writeEnd(), limits, [&] { stall.raise(); });
    // Default limits accept the 4 MiB frame: the caller writes what the pipe takes and the writer
    // thread has to carry the rest, which cannot move with nobody reading, so the 200 ms stall
    // time runs out.
    ASSERT_EQ(writer.send(std::string(4 << 20, 'x')), FrameWriter::Outcome::queued);
    ASSERT_TRUE(stall.wait()) << "the writer thread did not take over the rest of the frame";
    EXPECT_TRUE(writer.stalled());
    // The stall discards the unsent rest, so nothing stays counted as queued.
    EXPECT_EQ(writer.queuedBytes(), 0u);
    EXPECT_EQ(writer.send("later"), FrameWriter::Outcome::stalled);
    writer.close();
    EXPECT_EQ(stall.count, 1);
}

// Which side meets the closed pipe first: a caller writing at once, or the
// writer thread in the middle of a queued frame.
struct ReaderGoneCase {
    const char* name;
    // Size of the frame the reader walks out on: 100 bytes fit into the pipe in one write by the
    // caller, while 4 MiB leave the rest to the writer thread.
    std::size_t lastFrameBytes;
};

TEST(FrameWriter, AReaderThatClosesMidStreamRaisesNoSigpipe)
{
    // Default disposition: a SIGPIPE that reached the process would end it.
    DefaultSigpipe dfl;
    ASSERT_TRUE(dfl.ok());

    const ReaderGoneCase cases[] = {{"caller", 100}, {"writer thread", 4 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        FrameWriter writer(pipe.writeEnd(), FrameWriter::Limits{});
        // A thread of its own that starts with SIGPIPE unblocked.
        std::thread sender([&] {
            // An ASSERT inside the lambda returns only from the lambda, ending this sender thread
            // early on failure.
            ASSERT_TRUE(unblockSigpipe());
            for (int k = 0; k < 20; ++k)
                ASSERT_EQ(writer.send(numberedPayload(0, k)), FrameWriter::Outcome::queued);
            std::size_t expected = 0;
            for (int k = 0; k < 20; ++k)
                expected += cefclient_utils::kFrameHeaderSize + numberedPayload(0, k).size();
            // Reads the 20 frames sent so far, so the pipe is empty before the last frame goes
            // out.
            EXPECT_EQ(pipe.read(expected).size(), expected);
            ASSERT_TRUE(writer.drain(20000));
            // The last frame either fits the pipe or leaves the rest to the
            // writer thread; the reader leaves in the middle of it.
            ASSERT_EQ(writer.send(std::string(c.lastFrameBytes, 'q')), FrameWriter::Outcome::queued);
            // Takes at least the start of the last frame before the read end closes; a single read
            // may take up to 4096 bytes.
            pipe.read(10);
            pipe.closeRead();
            FrameWriter::Outcome outcome = FrameWriter::Outcome::queued;
            // Sends are accepted until the broken pipe is noticed, by this caller or by the writer
            // thread; drain between sends gives the writer thread time to reach it, for at most
            // 1000 tries.
            for (int k = 0; k < 1000 && outcome == FrameWriter::Outcome::queued; ++k) {
                outcome = writer.send("after the reader left");
                if (outcome == FrameWriter::Outcome::queued)
                    writer.drain(20000);
            }
            EXPECT_EQ(outcome, FrameWriter::Outcome::closed);
            // Checked on this sender thread, which has SIGPIPE unblocked, so a signal raised by a
            // failed write would show up here or would already have ended the process under the
            // default disposition.
            expectNoSigpipeLeft();
        });
        sender.join();
        // Checked after the join, which the lambda's captures by reference require.
        EXPECT_TRUE(writer.broken());
    }
}

// A process that ignores SIGPIPE for good skips the per-frame blocking; a
// write after the reader left must still fail cleanly instead of ending it.
TEST(FrameWriter, AProcessIgnoringSigpipeSurvivesAReaderThatLeft)
{
    DefaultSigpipe dfl;
    ASSERT_TRUE(dfl.ok());
    // The work runs in a child, so ignoring SIGPIPE for the whole process leaves the test runner's
    // own disposition alone; the child reports through bits of its exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cefclient_utils::ignoreSigpipeForProcess();
        unblockSigpipe();
        int status = 0;
        {
            Pipe pipe;
            pipe.closeRead();
            FrameWriter writer(pipe.writeEnd(), FrameWriter::Limits{});
            // Bit 1: a writer whose reader has gone must report closed.
            if (writer.send("to nobody") != FrameWriter::Outcome::closed)
                status |= 1;
        }
        {
            Pipe pipe;
            pipe.closeRead();
            // The buffer owns a duplicate of the write end, so its destruction closes only that
            // copy and the Pipe destructor still closes its own.
            __gnu_cxx::stdio_filebuf<char> buf(::dup(pipe.writeEnd()), std::ios::out, 1 << 12);
            std::ostream out(&buf);
            // Bit 2: the stream write must report failure.
            if (cefclient_utils::sendMessageToPipe(out, "to nobody"))
                status |= 2;
        }
        sigset_t mask;
        // SIG_BLOCK with a null set only reads the thread's mask; bit 4 is set if SIGPIPE is left
        // blocked.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        if (sigismember(&mask, SIGPIPE) != 0)
            status |= 4;
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by SIGPIPE shows up as signalled, not exited, and the signal number goes into
    // the message.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: writer did not report closed, 2: stream write reported success, "
                                         "4: SIGPIPE left blocked";
}

}  // namespace
