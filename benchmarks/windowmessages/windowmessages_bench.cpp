// Window messages through a real pipe: encode + frame + read back + parse,
// written by sendMessageToPipe on a stream and by the pipe ends' FrameWriter,
// beside a raw write/read of the same bytes through the same kind of pipe.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <thread>

#include "cefclient_messages.pb.h"
#include "cefclient_utils.h"
#include "frame_writer.h"

namespace {

using cefclient_messages::windowMessage;
using cefclient_utils::readMessageFromPipe;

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
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i);
    s->set_image(std::move(image));
    s->set_width(width);
    s->set_height(height);
    return m;
}

// A writer thread that keeps producing until told to stop; the pipe's
// back-pressure paces it to the reader. `write(fd, stop)` runs on the thread
// and closes the write end when it returns.
class PipeWriter {
public:
    explicit PipeWriter(std::function<void(int, const std::atomic<bool>&)> write)
    {
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        read_fd_ = fds[0];
        const int write_fd = fds[1];
        thread_ = std::thread([this, write, write_fd] { write(write_fd, stop_); });
    }
    int readFd() const { return read_fd_; }
    void stopAndDrain()
    {
        stop_ = true;
        char sink[1 << 16];
        while (read(read_fd_, sink, sizeof sink) > 0) {}
        thread_.join();
    }

private:
    int read_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Reads framed messages until the benchmark has enough.
void readMessages(benchmark::State& state, PipeWriter& writer)
{
    __gnu_cxx::stdio_filebuf<char> buf(writer.readFd(), std::ios::in, 1 << 16);
    std::istream in(&buf);
    std::string payload;
    std::size_t bytes = 0;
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

void framedMessages(benchmark::State& state, const windowMessage& message)
{
    PipeWriter writer([&message](int fd, const std::atomic<bool>& stop) {
        __gnu_cxx::stdio_filebuf<char> buf(fd, std::ios::out, 1 << 16);  // closes fd
        std::ostream out(&buf);
        while (!stop.load(std::memory_order_relaxed)) {
            if (!cefclient_utils::sendMessageToPipe(out, message.SerializeAsString()))
                break;
        }
    });
    readMessages(state, writer);
}

// The production writer: the caller writes while nothing is queued, the
// writer thread takes the rest; with the back end's bounds.
void writerMessages(benchmark::State& state, const windowMessage& message)
{
    PipeWriter writer([&message](int fd, const std::atomic<bool>& stop) {
        cefclient_utils::FrameWriter::Limits limits;
        limits.stallTimeoutMs = 10000;
        cefclient_utils::FrameWriter frames(fd, limits);
        while (!stop.load(std::memory_order_relaxed)) {
            if (frames.send(message.SerializeAsString()) != cefclient_utils::FrameWriter::Outcome::queued)
                break;
        }
        frames.close();
        close(fd);
    });
    readMessages(state, writer);
}

void rawBytes(benchmark::State& state, std::size_t size)
{
    const std::string data(size + 9, 'r');
    PipeWriter writer([&data](int fd, const std::atomic<bool>& stop) {
        while (!stop.load(std::memory_order_relaxed)) {
            std::size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = write(fd, data.data() + done, data.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            if (done < data.size())
                break;
        }
        close(fd);
    });
    std::string buffer(data.size(), '\0');
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::size_t got = 0;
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
    close(writer.readFd());
}

void BM_FramedSetPosition(benchmark::State& state)
{
    static const windowMessage message = smallMessage();
    framedMessages(state, message);
}
void BM_WriterSetPosition(benchmark::State& state)
{
    static const windowMessage message = smallMessage();
    writerMessages(state, message);
}
void BM_RawSetPosition(benchmark::State& state)
{
    rawBytes(state, smallMessage().SerializeAsString().size());
}
void BM_FramedScreenshot8MB(benchmark::State& state)
{
    static const windowMessage message = screenshotMessage();
    framedMessages(state, message);
}
void BM_WriterScreenshot8MB(benchmark::State& state)
{
    static const windowMessage message = screenshotMessage();
    writerMessages(state, message);
}
void BM_RawScreenshot8MB(benchmark::State& state)
{
    rawBytes(state, screenshotMessage().SerializeAsString().size());
}

// As VESKARWindow writes: its process ignores SIGPIPE, so no per-frame
// signal-mask calls. Registered last because it changes the process.
void BM_WriterSetPositionIgnoringSigpipe(benchmark::State& state)
{
    cefclient_utils::ignoreSigpipeForProcess();
    static const windowMessage message = smallMessage();
    writerMessages(state, message);
}

BENCHMARK(BM_FramedSetPosition)->UseRealTime();
BENCHMARK(BM_WriterSetPosition)->UseRealTime();
BENCHMARK(BM_RawSetPosition)->UseRealTime();
BENCHMARK(BM_FramedScreenshot8MB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterScreenshot8MB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawScreenshot8MB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterSetPositionIgnoringSigpipe)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
