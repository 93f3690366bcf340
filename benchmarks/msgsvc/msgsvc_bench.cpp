// Message-service benchmark between two processes over a Unix-domain socket:
// submitWithReply round trips of a small Exchange message and throughput of
// 1 MiB data frames, beside a raw socket ping-pong and raw socket bandwidth
// measured in the same run.
//
//   msgsvc_bench [--roundtrips=N] [--megabytes=M] [--window=W] [--threads=T]

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/i18n/unicode.h"
#include "qxtest/child_process.h"
#include "qxtest/exchange_messages.h"
#include "qxtest/test_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ex = exchangetest::ex;
namespace layers = exchangetest::layers;
using foundation::veltrane::carrier::media::EndPoint;

// The size of one raw ping; kMiB is the size of each data block and of the child's read buffer.
constexpr std::size_t kSmall = 64;
constexpr std::size_t kMiB = 1 << 20;

// Loops until n bytes have been read. A read that returns 0 (peer closed) or an error makes it
// return false, possibly with part of the buffer filled.
bool readAll(int fd, void* data, std::size_t n)
{
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The same loop for writes: any write that returns 0 or less gives false.
bool writeAll(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

sockaddr_un unixAddress(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed first and at most sizeof(sun_path)-1 bytes are copied, so the path
    // stays terminated; longer paths are cut short.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    return addr;
}

// Child side of the raw measurements: echoes 64-byte pings, then sinks the
// announced number of bytes and answers one byte.
int rawServer(const std::string& path)
{
    // The exchange with the parent runs in this order: an 8-byte ping count, that many 64-byte
    // pings each echoed back, an 8-byte byte count, then the bytes, answered with one byte once
    // all have arrived. Counts travel in native byte order because both ends are this executable.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto addr = unixAddress(path);
    ::unlink(path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener, 1) != 0)
        return 1;
    // Printed only after listen, so the parent's connect, made once it sees READY, finds a
    // listener.
    std::printf("READY\n");
    std::fflush(stdout);
    const int fd = ::accept(listener, nullptr, nullptr);
    std::uint64_t pings = 0;
    if (!readAll(fd, &pings, sizeof(pings)))
        return 1;
    char ping[kSmall];
    for (std::uint64_t i = 0; i < pings; ++i)
        if (!readAll(fd, ping, sizeof(ping)) || !writeAll(fd, ping, sizeof(ping)))
            return 1;
    std::uint64_t bytes = 0;
    if (!readAll(fd, &bytes, sizeof(bytes)))
        return 1;
    std::vector<char> sink(kMiB);
    while (bytes > 0) {
        // Never asks for more than the remaining count, so reads stay within the announced bytes.
        const ssize_t r = ::read(fd, sink.data(), std::min<std::uint64_t>(bytes, sink.size()));
        if (r <= 0)
            return 1;
        bytes -= static_cast<std::uint64_t>(r);
    }
    const char done = 1;
    writeAll(fd, &done, 1);
    ::close(fd);
    ::unlink(path.c_str());
    return 0;
}

struct Latency {
    double p50us = 0;
    double p99us = 0;
};

// Sorts the samples in place. p50 is element n/2 and p99 is element min(n-1, n*99/100); for
// example, 20000 samples give indices 10000 and 19800.
Latency summarize(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    Latency l;
    l.p50us = samples[samples.size() / 2];
    l.p99us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return l;
}

double elapsedUs(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t roundtrips = 20000;
    std::size_t megabytes = 1024;
    std::size_t window = 4;
    std::size_t threads = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // With --raw-server, the process acts only as the child of the raw measurement and returns
        // that child's status.
        if (a == "--raw-server" && i + 1 < argc)
            return rawServer(argv[i + 1]);
        if (a.rfind("--roundtrips=", 0) == 0)
            roundtrips = std::stoul(a.substr(13));
        if (a.rfind("--megabytes=", 0) == 0)
            megabytes = std::stoul(a.substr(12));
        if (a.rfind("--window=", 0) == 0)
            window = std::max<std::size_t>(1, std::stoul(a.substr(9)));
        if (a.rfind("--threads=", 0) == 0)
            threads = std::max<std::size_t>(1, std::stoul(a.substr(10)));
    }
    char folderTemplate[] = "/tmp/qxms-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the directory that holds both sockets.
    const std::string folder = ::mkdtemp(folderTemplate);
    const std::string self = "/proc/self/exe";
    char exe[4096] = {};
    // The buffer is zeroed and one byte is held back, so the target read by readlink ends up
    // null-terminated. It names this executable, which is started again as the raw server.
    if (::readlink(self.c_str(), exe, sizeof(exe) - 1) <= 0)
        return 1;

    // ---- raw socket ----
    Latency raw;
    double rawMBps = 0;
    {
        const std::string path = folder + "/raw.sock";
        qxtest::ChildProcess child({exe, "--raw-server", path});
        // Waits for the child's READY line before connecting.
        if (child.readLine() != "READY")
            return 1;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto addr = unixAddress(path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            return 1;
        // Runs a tenth more round trips than are measured, and the first roundtrips/10 are
        // warm-up; for example, 20000 gives 22000 pings, of which 2000 are dropped.
        const std::uint64_t pings = roundtrips + roundtrips / 10;
        writeAll(fd, &pings, sizeof(pings));
        char ping[kSmall] = {};
        std::vector<double> samples;
        for (std::uint64_t i = 0; i < pings; ++i) {
            const auto t0 = Clock::now();
            writeAll(fd, ping, sizeof(ping));
            readAll(fd, ping, sizeof(ping));
            if (i >= roundtrips / 10)
                samples.push_back(elapsedUs(t0, Clock::now()));
        }
        raw = summarize(samples);
        // The byte count is sent before the blocks. Timing ends only when the child's done byte
        // arrives, which happens after it has read every byte.
        const std::uint64_t bytes = std::uint64_t(megabytes) * kMiB;
        writeAll(fd, &bytes, sizeof(bytes));
        std::vector<char> block(kMiB, 'x');
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < megabytes; ++i)
            writeAll(fd, block.data(), block.size());
        char done = 0;
        readAll(fd, &done, 1);
        // MiB sent divided by seconds; for example, 1024 MiB in 2 s gives 512 MiB/s.
        rawMBps = double(bytes) / kMiB / (elapsedUs(t0, Clock::now()) / 1e6);
        ::close(fd);
        child.wait();
    }

    // ---- message service ----
    Latency svc;
    double svcMBps = 0;
    {
        // The protocols are initialised before the session is created.
        layers::SessionProtocol::init("CEF", "CURRENT_VESKAR_VERSION");
        ex::ExchangeProtocol::init();
        msgtest::initTestProtocol();
        qxtest::ChildProcess peer({EXCHANGE_PEER, "serve", "domain_socket:" + folder + "/svc.sock"});
        // The peer's first line must have three words; the third is the endpoint to connect to.
        const auto ready = qxtest::splitWords(peer.readLine());
        if (ready.size() != 3)
            return 1;
        auto pool = foundation::veltrane::threadpool::IOServiceThreadpool::createThreadpool(threads);
        auto session = layers::Session::create(0, pool, "bench");
        if (!session->connect(EndPoint::toEndPoint(ready[2], EndPoint()), nullptr, nullptr,
                              exchangetest::configurations()))
            return 1;
        auto api = ex::ExchangeApi::instance();
        const ex::Address to(session->partnerName(), ex::Address::SpecializedQueues::noqueue());
        auto flush = exchangetest::makeMessage("flush");
        std::vector<double> samples;
        for (std::size_t i = 0; i < roundtrips + roundtrips / 10; ++i) {
            const auto t0 = Clock::now();
            // Each submit waits for its reply before the next, so the samples are sequential round
            // trips, with the same first tenth dropped as warm-up.
            auto reply = api->submitWithReply(flush, to).get();
            if (i >= roundtrips / 10)
                samples.push_back(elapsedUs(t0, Clock::now()));
            // Any reply other than the deferred one ends the program with status 2.
            if (reply != ex::Reply::deferredReply())
                return 2;
        }
        svc = summarize(samples);

        std::deque<std::future<ex::ReplyPtr>> inFlight;
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < megabytes; ++i) {
            // At most window frames are outstanding; when that many are in flight, the oldest
            // reply is awaited before the next submit.
            if (inFlight.size() >= window) {
                inFlight.front().get();
                inFlight.pop_front();
            }
            // The block is handed to the service as a producer would hand
            // it over: filled elsewhere, not written here.
            auto* block = new unsigned char[kMiB];
            inFlight.push_back(api->submitWithReply(boost::make_shared<const msgtest::BlobMessage>(block, kMiB), to));
        }
        // Drains the remaining replies, so the clock stops only after every frame has been
        // answered.
        while (!inFlight.empty()) {
            inFlight.front().get();
            inFlight.pop_front();
        }
        // Each frame is 1 MiB, so frames per second equals MiB/s.
        svcMBps = double(megabytes) / (elapsedUs(t0, Clock::now()) / 1e6);
        // Shuts down in this order: end the session, tell the peer to quit and wait for it, then
        // stop the thread pool.
        session->terminate(false).wait();
        peer.send("quit");
        peer.wait();
        pool->stop();
    }
    ::rmdir(folder.c_str());

    std::printf("raw socket ping-pong (64 B):        p50 %8.1f us   p99 %8.1f us\n", raw.p50us, raw.p99us);
    // The ratio is the service's median over the raw median; for example, 30 us against 10 us
    // prints 3.00x.
    std::printf("submitWithReply (flush message):     p50 %8.1f us   p99 %8.1f us   p50 ratio %.2fx\n", svc.p50us,
                svc.p99us, svc.p50us / raw.p50us);
    std::printf("raw socket bandwidth (1 MiB writes): %8.0f MiB/s\n", rawMBps);
    std::printf("1 MiB data frames (window %zu):       %8.0f MiB/s   %.0f%% of raw\n", window, svcMBps,
                100.0 * svcMBps / rawMBps);
    return 0;
}
