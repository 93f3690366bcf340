// Host-to-page throughput of a binary channel beside the same bytes sent as
// a string through executeJS, in one run against the real executable (run
// under an X server, e.g. xvfb-run). Not a test: prints figures.
//
//   binary_channel_bench [--small=N] [--large=N]
//
// small: 1 KiB blocks (blocks per second); large: 16 MiB blocks (MB/s).
// The time of a batch runs from the first send to the page's report that its
// callback saw the last block. Every send's answer must be true, and the page
// checks what it got: the number of blocks, their bytes and a hash over all
// of them in order; the program fails (exit 1) on any difference.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BinaryStream.h"
#include "qxtest/e2e_support.h"
#include "webwindow.h"
#include "webwindowManager.h"
#include "webwindowManager_extprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// The page keeps a count, a byte total and a running hash. expect(t) resets them and sets the
// title to waiting t; when the count reaches t, the title becomes done with the count, the bytes
// and the hash as unsigned. onData hashes channel buffers and recv hashes base64-decoded text the
// same way, so both roads give the same report for the same bytes.
const char kPage[] = R"(<!DOCTYPE html><html><head><title>bench</title><script>
var n = 0, bytes = 0, hash = 0x811c9dc5, target = -1;
function done() {
  n++;
  if (n === target) document.title = 'done ' + n + ' ' + bytes + ' ' + (hash >>> 0);
}
function onData(buffer) {
  // Four bytes a step (little endian), then the rest one by one.
  var words = new Int32Array(buffer, 0, buffer.byteLength >> 2), h = hash;
  for (var i = 0; i < words.length; i++) { h ^= words[i]; h = Math.imul(h, 16777619); }
  var tail = new Uint8Array(buffer, words.length * 4);
  for (var j = 0; j < tail.length; j++) { h ^= tail[j]; h = Math.imul(h, 16777619); }
  hash = h; bytes += buffer.byteLength; done();
}
function recv(text) {
  var s = atob(text), h = hash, i = 0;
  for (; i + 4 <= s.length; i += 4) {
    h ^= s.charCodeAt(i) | (s.charCodeAt(i + 1) << 8) | (s.charCodeAt(i + 2) << 16) | (s.charCodeAt(i + 3) << 24);
    h = Math.imul(h, 16777619);
  }
  for (; i < s.length; i++) { h ^= s.charCodeAt(i); h = Math.imul(h, 16777619); }
  hash = h; bytes += s.length; done();
}
function expect(t) {
  n = 0; bytes = 0; hash = 0x811c9dc5; target = t; document.title = 'waiting ' + t; return 'ready';
}
cefclient.createChannel('bench', onData, window);
</script></head><body>bench</body></html>)";

// Encodes each three bytes as four characters; one or two trailing bytes give two or three
// characters, padded with '=' to four. For 1024 bytes, 341 full groups cover 1023 bytes and the
// last byte yields two characters plus '==', 1368 in all, which matches the reserve of
// (1024+2)/3*4.
std::string base64(const std::vector<unsigned char>& in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < in.size()) {
        unsigned v = in[i] << 16;
        if (i + 1 < in.size())
            v |= in[i + 1] << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The page's hash over `count` copies of `block`: FNV-1a steps over
// little-endian 32-bit words, then over the bytes left.
std::uint32_t expectedHash(const std::vector<unsigned char>& block, int count)
{
    // Unsigned 32-bit wraparound matches the page's Math.imul and >>> 0, so both sides print the
    // same decimal number.
    std::uint32_t h = 0x811c9dc5u;
    const std::size_t words = block.size() / 4;
    for (int c = 0; c < count; ++c) {
        for (std::size_t w = 0; w < words; ++w) {
            const unsigned char* p = &block[4 * w];
            h ^= static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                 (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
            h *= 16777619u;
        }
        for (std::size_t i = 4 * words; i < block.size(); ++i) {
            h ^= block[i];
            h *= 16777619u;
        }
    }
    return h;
}

// Holds one window, its recorded callbacks and the host end of the bench channel. Once any check
// fails, failed stays set, including a failure during warm-up.
struct Bench {
    qxe2e::RecordingHandler handler;
    std::unique_ptr<webwindow> window;
    std::shared_ptr<webwindow_util::BinaryStream> stream;
    bool failed = false;

    bool expect(int count)
    {
        // Only records after mark are searched, so an earlier waiting title cannot satisfy this
        // wait.
        const std::size_t mark = handler.size();
        window->executeJS("expect(" + std::to_string(count) + ")");
        return handler.waitFor("onTitleUpdated(waiting " + std::to_string(count) + ")", mark) >= 0;
    }
    // Waits for the page's report and checks it against what was sent.
    bool waitDone(const std::vector<unsigned char>& block, int count, std::size_t mark, const char* road)
    {
        // Matches the prefix that carries the count and waits up to 300 seconds, then compares the
        // full record, so a wrong byte total or hash is reported.
        const long at = handler.waitForPrefix("onTitleUpdated(done " + std::to_string(count) + " ", mark,
                                              std::chrono::seconds(300));
        if (at < 0) {
            std::printf("%s: the page did not report %d blocks\n", road, count);
            failed = true;
            return false;
        }
        // For example, 50 blocks of 1 KiB expect 51200 bytes and the hash of 50 copies of the
        // block.
        const std::string expected = "onTitleUpdated(done " + std::to_string(count) + " " +
                                     std::to_string(block.size() * static_cast<std::size_t>(count)) + " " +
                                     std::to_string(expectedHash(block, count)) + ")";
        const std::string got = handler.at(static_cast<std::size_t>(at)).text;
        if (got != expected) {
            std::printf("%s: the page got other bytes: \"%s\", expected \"%s\"\n", road, got.c_str(), expected.c_str());
            failed = true;
            return false;
        }
        return true;
    }

    // Seconds for `count` blocks through the channel, each send answered
    // true; < 0 on failure.
    double viaChannel(const std::vector<unsigned char>& block, int count)
    {
        // The mark is taken after expect returns, so the waiting title is not mistaken for the
        // report.
        if (!expect(count))
            return -1;
        const std::size_t mark = handler.size();
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            // Sends run back to back; the first false answer stops the batch.
            if (!stream->send(connector::common::DataBuffer(block.data(), block.size()))) {
                std::printf("channel: send %d of %d answered false\n", i + 1, count);
                failed = true;
                return -1;
            }
        }
        // The time until every send had returned, measured apart from the page's report.
        lastSendReturned = std::chrono::duration<double>(Clock::now() - start).count();
        if (!waitDone(block, count, mark, "channel"))
            return -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Of the last viaChannel: seconds until the last send had its answer.
    double lastSendReturned = 0;

    // Seconds for the same bytes as base64 text through executeJS.
    double viaScript(const std::vector<unsigned char>& block, int count)
    {
        // The base64 text and the script are built once before the clock starts, so encoding is
        // not timed.
        const std::string script = "recv('" + base64(block) + "')";
        if (!expect(count))
            return -1;
        const std::size_t mark = handler.size();
        const auto start = Clock::now();
        // The result of each executeJS call is not checked; only the page's final report decides.
        for (int i = 0; i < count; ++i)
            window->executeJS(script);
        if (!waitDone(block, count, mark, "executeJS"))
            return -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

// Matches name followed directly by '='. atoi gives 0 for text that is not a number, and an absent
// argument gives fallback.
int argument(int argc, char** argv, const char* name, int fallback)
{
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
            return std::atoi(argv[i] + length + 1);
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QX_WEBWINDOW_BINARY_TRANSPORT", "1", 1);
    const int small = argument(argc, argv, "--small", 2000);
    const int large = argument(argc, argv, "--large", 8);

    auto manager = webwindowManager::webwindowManagerInstance();
    manager->initializeTransport();
    qxtest::TempDir dir;
    Bench bench;
    // The stream and its registration callback exist before the window is created and the channel
    // is opened.
    auto stream = webwindow_util::createBinaryStream("bench");
    bench.stream = stream;
    bool registered = false;
    std::mutex mutex;
    std::condition_variable changed;
    // The callback may run on another thread, so the flag is set under the mutex and waiters are
    // woken.
    stream->setChannelRegisteredCallback([&] {
        std::lock_guard<std::mutex> lock(mutex);
        registered = true;
        changed.notify_all();
    });

    bench.window.reset(new webwindow(bench.handler, dir.page("bench.html", kPage), {40, 50, 300, 200},
                                     webwindow_defs::TopLeft, "Standard", std::vector<std::string>{}, true,
                                     webwindow_defs::ExtProcess, "", 0));
    bench.window->createBinaryChannel("bench");
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to 30 seconds for the page's channel; the predicate also covers a registration
        // that happened before the wait began.
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return registered; })) {
            std::printf("the page's channel did not register\n");
            return 1;
        }
    }

    // Two block sizes: 1024 bytes and 16 << 20 = 16777216 bytes, filled with i*31 and i*7
    // truncated to 8 bits.
    std::vector<unsigned char> kib(1024), mib16(16u << 20);
    for (std::size_t i = 0; i < mib16.size(); ++i)
        mib16[i] = static_cast<unsigned char>(i * 31);
    for (std::size_t i = 0; i < kib.size(); ++i)
        kib[i] = static_cast<unsigned char>(i * 7);

    // A short warm-up of both roads.
    bench.viaChannel(kib, 50);
    // The warm-up figures are dropped, but a failure there still sets failed.
    bench.viaScript(kib, 50);

    const double smallChannel = bench.viaChannel(kib, small);
    const double smallScript = bench.viaScript(kib, small);
    const double largeChannel = bench.viaChannel(mib16, large);
    // Read right after the large channel batch; viaScript leaves it unchanged.
    const double largeAnswered = bench.lastSendReturned;
    const double largeScript = bench.viaScript(mib16, large);

    // A failed batch returns a negative time, which prints as a rate of 0.
    auto rate = [](double seconds, double units) { return seconds > 0 ? units / seconds : 0.0; };
    // Decimal megabytes per 16 MiB block: 16 * 1048576 / 1e6 = 16.777216.
    const double mb = 16.0 * 1048576.0 / 1e6;
    std::printf("1 KiB blocks, %d each:\n", small);
    std::printf("  BinaryStream::send -> page     : %9.0f blocks/s (%.3f s)\n", rate(smallChannel, small),
                smallChannel);
    std::printf("  executeJS(base64 text)         : %9.0f blocks/s (%.3f s)\n", rate(smallScript, small), smallScript);
    std::printf("  ratio channel/executeJS        : %9.2f\n", rate(smallChannel, small) / rate(smallScript, small));
    std::printf("16 MiB blocks, %d each:\n", large);
    std::printf("  BinaryStream::send -> page     : %9.1f MB/s (%.3f s)\n", rate(largeChannel, large * mb),
                largeChannel);
    std::printf("  (the host had every answer after %.3f s)\n", largeAnswered);
    std::printf("  executeJS(base64 text)         : %9.1f MB/s (%.3f s)\n", rate(largeScript, large * mb), largeScript);
    std::printf("  ratio channel/executeJS        : %9.2f\n",
                rate(largeChannel, large * mb) / rate(largeScript, large * mb));

    std::printf("every answer true and every byte checked by the page: %s\n", bench.failed ? "NO" : "yes");

    // Tears down the window first, then the external-process browser and the stream references,
    // and the transport last.
    bench.window->close();
    bench.window.reset();
    webwindowManager_extprocess::Instance()->closeBrower();
    bench.stream.reset();
    stream.reset();
    manager->terminateTransport();
    // Exits with status 1 if any send or page check failed.
    return bench.failed ? 1 : 0;
}
