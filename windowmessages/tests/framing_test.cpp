/*
 * Tests the pipe framing of cefclient_utils, where a frame is one 0xFF marker byte, an 8-byte
 * length and the payload, as header() and frame() build it. readMessageFromPipe is fed string
 * streams and real pipes to check that it skips junk up to the next marker, leaves the target
 * string untouched when a frame ends early or its length is over the limit, and does not allocate
 * a claimed length before the bytes arrive. sendMessageToPipe is checked for byte-exact output and
 * for failing without SIGPIPE when the reader has gone. The binary transport switch and the
 * maximum frame length, both process-wide settings, are tested too.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cefclient_utils.h"
#include "pipe_test_support.h"

using cefclient_utils::readMessageFromPipe;
using cefclient_utils::sendMessageToPipe;

#include "alloc_tracker.h"

namespace {

std::string header(std::uint64_t length)
{
    std::string h(1, '\xFF');
    // The length is copied as raw memory, so it is in host byte order; on a little-endian host 14
    // becomes 0E followed by seven zero bytes, as ProcessCreatedIsWrittenByteExact expects.
    h.append(reinterpret_cast<const char*>(&length), sizeof length);
    return h;
}

std::string frame(const std::string& payload)
{
    return header(payload.size()) + payload;
}

// Returns initial as given when no complete frame is read.
std::string readOne(const std::string& bytes, std::string initial = "unchanged")
{
    std::istringstream in(bytes);
    readMessageFromPipe(in, initial);
    return initial;
}

TEST(Framing, ProcessCreatedIsWrittenByteExact)
{
    std::ostringstream out;
    EXPECT_TRUE(sendMessageToPipe(out, "ProcessCreated"));
    // The 9-byte header is the 0xFF marker, then 14 (the length of "ProcessCreated") as 0x0E and
    // seven zero bytes.
    const std::string expected = std::string("\xFF\x0E\0\0\0\0\0\0\0", 9) + "ProcessCreated";
    EXPECT_EQ(out.str(), expected);
}

TEST(Framing, WordsAndSwitch)
{
    EXPECT_STREQ(cefclient_utils::kProcessCreated, "ProcessCreated");
    EXPECT_STREQ(cefclient_utils::kClosePipes, "closePipes");
    // Asked twice, the answer stays false with the environment the test runner has.
    EXPECT_FALSE(cefclient_utils::binaryTransportEnabled());
    EXPECT_FALSE(cefclient_utils::binaryTransportEnabled());
}

// The development switch is read once: a process started with it keeps the
// answer when the variable goes, and only the exact value "1" turns it on.
TEST(Framing, TransportSwitchReadOncePerProcess)
{
    // The threadsafe style runs each death test in a freshly executed copy of the test binary, so
    // the child reads the switch from scratch, from the environment set just before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        int expected;
    };
    for (const Case& c : {Case{"1", 1}, Case{"0", 0}, Case{"yes", 0}, Case{"", 0}}) {
        ::setenv("QX_WEBWINDOW_BINARY_TRANSPORT", c.value, 1);
        // Exit code 1 means on and unchanged after the variable flips, 0 off and unchanged, and 2
        // that the second call gave another answer.
        EXPECT_EXIT(
            {
                const bool first = cefclient_utils::binaryTransportEnabled();
                ::setenv("QX_WEBWINDOW_BINARY_TRANSPORT", first ? "0" : "1", 1);
                const bool second = cefclient_utils::binaryTransportEnabled();
                std::_Exit(first == second ? (first ? 1 : 0) : 2);
            },
            ::testing::ExitedWithCode(c.expected), "")
            << "value \"" << c.value << "\"";
    }
    ::unsetenv("QX_WEBWINDOW_BINARY_TRANSPORT");
}

TEST(Framing, FramesComeBackInOrderThroughAStringStream)
{
    std::stringstream stream;
    // Covers marker bytes inside a payload, an empty payload, and one longer than 65535 bytes.
    const std::vector<std::string> payloads = {"first", std::string("\xFF\xFF\x00\xFF", 4), "", "closePipes",
                                               std::string(70000, 'x')};
    for (const auto& p : payloads)
        ASSERT_TRUE(sendMessageToPipe(stream, p));
    for (const auto& p : payloads) {
        std::string got = "previous content";
        readMessageFromPipe(stream, got);
        EXPECT_EQ(got, p);
    }
    // With the stream used up, a further read keeps the target's content and leaves the stream at
    // eof.
    std::string after = "kept";
    readMessageFromPipe(stream, after);
    EXPECT_EQ(after, "kept");
    EXPECT_TRUE(stream.eof());
}

TEST(Framing, ResynchronisesOverJunk)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"three junk bytes", std::string("\x01\x7F\x00", 3) + frame("hello"), "hello"},
        {"text before the marker", "garbage text" + frame("ok"), "ok"},
        {"payload holding markers", frame(std::string("\xFF\xFF", 2)), std::string("\xFF\xFF", 2)},
        {"zero length replaces content", frame(""), ""},
    };
    // Junk before the marker is skipped, 0xFF bytes inside a payload do not start a new frame, and
    // an empty frame clears the target.
    for (const auto& c : cases)
        EXPECT_EQ(readOne(c.bytes), c.expected) << c.name;
}

TEST(Framing, FramesEndingEarlyLeavePayloadUnchanged)
{
    const std::string whole = frame("payload");
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case ends the stream before a frame is complete; "inside the length" keeps 5 bytes, the
    // marker and 4 of the 8 length bytes.
    const std::vector<Case> cases = {
        {"empty stream", ""},
        {"junk only", "abc"},
        {"marker only", whole.substr(0, 1)},
        {"inside the length", whole.substr(0, 5)},
        {"inside the payload", whole.substr(0, whole.size() - 1)},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        std::string payload = "unchanged";
        readMessageFromPipe(in, payload);
        EXPECT_EQ(payload, "unchanged") << c.name;
        // The stream also ends up in a failed or eof state, not good.
        EXPECT_FALSE(in.good()) << c.name;
    }
}

TEST(Framing, OverLongLengthIsDroppedAndTheNextFrameStillArrives)
{
    // A hostile length followed by a valid frame: the header is dropped and the
    // reader finds the next marker.
    const std::string bytes = header(std::uint64_t(1) << 63) + "junk" + frame("next");
    // 2^63 is over the maximum frame length, so the header is dropped; the "junk" bytes hold no
    // 0xFF and are skipped up to the next marker.
    EXPECT_EQ(readOne(bytes), "next");

    // Nothing after it: the call ends with the payload untouched.
    std::istringstream in(header(std::uint64_t(1) << 63));
    std::string payload = "unchanged";
    readMessageFromPipe(in, payload);
    EXPECT_EQ(payload, "unchanged");
}

TEST(Framing, MaximumFrameLengthIsASetting)
{
    const auto saved = cefclient_utils::maxPipeFrameLength();
    EXPECT_EQ(saved, cefclient_utils::kDefaultMaxFrameLength);
    // With a limit of 8 an 8-byte payload is still read, so a length equal to the limit is
    // accepted.
    cefclient_utils::setMaxPipeFrameLength(8);
    EXPECT_EQ(readOne(frame("12345678")), "12345678");
    // Nine bytes exceed the limit; the reader skips to the frame after it.
    EXPECT_EQ(readOne(frame("123456789") + frame("small")), "small");
    cefclient_utils::setMaxPipeFrameLength(0);  // back to the default
    EXPECT_EQ(cefclient_utils::maxPipeFrameLength(), cefclient_utils::kDefaultMaxFrameLength);
    // Restores the saved value so later tests see the same limit.
    cefclient_utils::setMaxPipeFrameLength(saved);
}

TEST(Framing, ClaimedLengthIsNotAllocatedBeforeItArrives)
{
    // 512 MiB claimed (below the 1 GiB limit), ten bytes sent.
    const std::string bytes = header(std::uint64_t(512) << 20) + "0123456789";
    std::istringstream in(bytes);
    std::string payload = "unchanged";
    // Only allocations between start and stop count; a reader that reserved the claimed 512 MiB up
    // front would push the largest far past 4 MiB.
    alloc_tracker::start();
    readMessageFromPipe(in, payload);
    const std::size_t largest = alloc_tracker::stop();
    EXPECT_EQ(payload, "unchanged");
    EXPECT_LT(largest, std::size_t(4) << 20);
}

TEST(Framing, LargeFrameThroughARealPipe)
{
    TestPipe pipe;
    // 8 MiB, far more than the pipe holds, so writer and reader have to run at the same time.
    std::string big(8 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 + 7);
    std::thread writer([&] {
        EXPECT_TRUE(sendMessageToPipe(*pipe.out, big));
        EXPECT_TRUE(sendMessageToPipe(*pipe.out, "after"));
        pipe.closeWriter();
    });
    std::string got;
    readMessageFromPipe(*pipe.in, got);
    EXPECT_TRUE(got == big);
    readMessageFromPipe(*pipe.in, got);
    EXPECT_EQ(got, "after");
    writer.join();
    // The writer has closed its end, so this read meets end of file and keeps the string.
    std::string last = "kept";
    readMessageFromPipe(*pipe.in, last);
    EXPECT_EQ(last, "kept");
}

TEST(Framing, BlockedReaderGetsTheFrameWithoutAnotherWrite)
{
    TestPipe pipe;
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
        readMessageFromPipe(*pipe.in, got);
        done = true;
    });
    ASSERT_TRUE(sendMessageToPipe(*pipe.out, "ProcessCreated"));
    reader.join();  // would hang if the frame were held back in a buffer
    EXPECT_TRUE(done);
    EXPECT_EQ(got, "ProcessCreated");
}

TEST(Framing, WritingToAPipeWithoutReaderIsReportedNotFatal)
{
    // Default disposition: an unguarded write would kill the test process.
    DefaultSigpipe dfl;
    ASSERT_TRUE(dfl.ok());

    TestPipe pipe;
    pipe.closeReader();
    // The read end is closed, so the write fails; under the default disposition a SIGPIPE would
    // have ended the process before the check.
    EXPECT_FALSE(sendMessageToPipe(*pipe.out, "lost"));
    EXPECT_TRUE(pipe.out->bad());
    // Clearing the error state makes the 100000-byte send really try to write again.
    pipe.out->clear();
    EXPECT_FALSE(sendMessageToPipe(*pipe.out, std::string(100000, 'y')));
    expectNoSigpipeLeft();

    // The stream still holds the unsent bytes and flushes them when it closes;
    // that is the owner's business, so close it with SIGPIPE ignored.
    signal(SIGPIPE, SIG_IGN);
    pipe.closeWriter();
}

}  // namespace
