// Window messages through a real pipe: encode + frame + read back + parse,
// beside a raw write/read of the same bytes through the same kind of pipe.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <thread>

#include "cefclient_messages.pb.h"
#include "cefclient_utils.h"

namespace {

using cefclient_messages::windowMessage;
using cefclient_utils::readMessageFromPipe;

// A small set-position message for window 3; its time stamp is the number of microseconds since
// the epoch at the moment the message is built.
windowMessage smallMessage()
{
    windowMessage m;
    m.set_window_id(3);
    auto* p = m.mutable_set_position();
    p->set_x(120);
    p->set_y(-40);
    p->set_width(1024);
    p->set_height(768);
    p->set_completed(true);
    p->set_time_stamp(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    return m;
}

windowMessage screenshotMessage()
{
    windowMessage m;
    m.set_window_id(3);
    auto* s = m.mutable_screen_shot();
    const int width = 1600;
    const int height = 1748;  // 3 * 1600 * 1748 bytes, about 8 MB
    std::string image(static_cast<std::size_t>(3) * width * height, '\0');
    // Each byte takes the low bits of its index, so the image is a repeating byte pattern instead
    // of zeros.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i);
    s->set_image(std::move(image));
    s->set_width(width);
    s->set_height(height);
    return m;
}

// A writer thread that keeps producing until told to stop; the pipe's
// back-pressure paces it to the reader.
template <typename Produce>
class PipeWriter {
public:
    // The pipe and the writer thread start at construction; the thread captures this and keeps
    // running until stopAndDrain.
    explicit PipeWriter(Produce produce) : produce_(std::move(produce))
    {
        int fds[2];
        // No benchmark can run without a pipe, so a failure here aborts the process.
        if (pipe(fds) != 0)
            std::abort();
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        thread_ = std::thread([this] {
            __gnu_cxx::stdio_filebuf<char> buf(write_fd_, std::ios::out, 1 << 16);
            std::ostream out(&buf);
            // The stop flag is polled only between calls to produce, so the writer may finish one
            // more message after stop is set; a false from produce ends the thread early.
            while (!stop_.load(std::memory_order_relaxed)) {
                if (!produce_(out, write_fd_))
                    break;
            }
        });  // the filebuf closes the write end when the thread leaves
    }
    int readFd() const { return read_fd_; }
    void stopAndDrain()
    {
        // The writer may be blocked on a full pipe and sees stop only after that write completes,
        // so the read end is drained until the writer's filebuf closes the write end and read
        // returns 0; only then is join sure to return.
        stop_ = true;
        char sink[1 << 16];
        while (read(read_fd_, sink, sizeof sink) > 0) {}
        thread_.join();
    }

private:
    Produce produce_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void framedMessages(benchmark::State& state, const windowMessage& message)
{
    auto produce = [&message](std::ostream& out, int) {
        // Each message is serialized and framed again on the writer thread, so that cost runs
        // alongside the reader's work.
        return cefclient_utils::sendMessageToPipe(out, message.SerializeAsString());
    };
    PipeWriter<decltype(produce)> writer(produce);
    __gnu_cxx::stdio_filebuf<char> buf(writer.readFd(), std::ios::in, 1 << 16);
    std::istream in(&buf);
    std::string payload;
    std::size_t bytes = 0;
    // Each iteration reads one frame, parses it and counts its payload plus the nine bytes of
    // frame header (kFrameHeaderSize).
    for (auto _ : state) {
        readMessageFromPipe(in, payload);
        windowMessage parsed;
        if (!parsed.ParseFromString(payload))
            state.SkipWithError("parse failed");
        bytes += payload.size() + 9;
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
    writer.stopAndDrain();  // the filebuf closes the read end
}

void rawBytes(benchmark::State& state, std::size_t size)
{
    // Each chunk is the serialized size plus nine header bytes, so the raw and framed benchmarks
    // move the same number of bytes per item.
    const std::string data(size + 9, 'r');
    auto produce = [&data](std::ostream&, int fd) {
        std::size_t done = 0;
        // write may take only part of the chunk, so the loop sends the rest and stops the writer
        // on an error or a zero result.
        while (done < data.size()) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    PipeWriter<decltype(produce)> writer(produce);
    std::string buffer(data.size(), '\0');
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::size_t got = 0;
        // One chunk per iteration, gathered over as many reads as the pipe needs.
        while (got < buffer.size()) {
            const ssize_t n = read(writer.readFd(), &buffer[got], buffer.size() - got);
            if (n <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        bytes += got;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
    writer.stopAndDrain();
    // No filebuf owns the read end in this benchmark, so it is closed by hand.
    close(writer.readFd());
}

void BM_FramedSetPosition(benchmark::State& state)
{
    // Built once per process and shared by every run of this benchmark.
    static const windowMessage message = smallMessage();
    framedMessages(state, message);
}
void BM_RawSetPosition(benchmark::State& state)
{
    // Only the size is needed; the raw chunk is made of the byte 'r' repeated.
    rawBytes(state, smallMessage().SerializeAsString().size());
}
void BM_FramedScreenshot8MB(benchmark::State& state)
{
    static const windowMessage message = screenshotMessage();
    framedMessages(state, message);
}
void BM_RawScreenshot8MB(benchmark::State& state)
{
    rawBytes(state, screenshotMessage().SerializeAsString().size());
}

// Real time is measured because the CPU time of the benchmark thread alone would miss the writer
// thread's work and the time spent waiting on the pipe.
BENCHMARK(BM_FramedSetPosition)->UseRealTime();
BENCHMARK(BM_RawSetPosition)->UseRealTime();
// The screenshot runs report in milliseconds, since each message is about 8 MB.
BENCHMARK(BM_FramedScreenshot8MB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawScreenshot8MB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
