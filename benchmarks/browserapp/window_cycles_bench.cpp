// The long soak of windows opened, asked a script and closed without waiting,
// one after another, beside a window that stays open, in VESKARWindow driven
// over its pipes (the lifetime test runs a few such cycles). Prints the time
// of each block of cycles and the engine processes under the browser process
// after each block, then checks that the window that stayed still answers and
// that the process ends normally with it.
//   window_cycles_bench [--cycles=N] [--block=N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "qxtest/host_harness.h"
#include "qxtest/process_tree.h"
#include "qxtest/window_cycles.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char kPage[] = "data:text/html,<html><head><title>cycle</title></head><body>hi</body></html>";

}  // namespace

int main(int argc, char** argv)
{
    const int cycles = harness::intOption(argc, argv, "cycles", 200);
    const int block = std::max(1, harness::intOption(argc, argv, "block", 20));
    harness::BrowserProcess::Options options;
    options.args = {"--from-webwindow"};
    harness::BrowserProcess p(options);
    if (!p.nextFrame(60s) || !harness::openAndLoad(p, 1, kPage)) {
        std::fprintf(stderr, "window_cycles_bench: the browser process did not start\n%s\n", p.stderrText().c_str());
        return 1;
    }
    std::printf("%d open-script-close cycles beside a window that stays, in blocks of %d\n", cycles, block);
    const auto start = Clock::now();
    for (int done = 0; done < cycles; done += block) {
        const int count = std::min(block, cycles - done);
        const auto blockStart = Clock::now();
        const std::string failure =
            harness::openScriptCloseCycles(p, 100 + done, count, kPage, 1000 + static_cast<std::uint64_t>(done));
        if (!failure.empty()) {
            std::fprintf(stderr, "window_cycles_bench: %s\n%s\n", failure.c_str(), p.stderrText().c_str());
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - blockStart).count();
        std::printf("cycles %4d-%4d  %8.1f ms a cycle  %zu processes under the browser\n", done, done + count - 1,
                    ms / count, qxtest::descendantsOf(static_cast<int>(p.pid())).size());
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("total %.1f s for %d cycles\n", total, cycles);
    if (!p.send(harness::scriptMessage(1, "document.title", 1))) {
        std::fprintf(stderr, "window_cycles_bench: the staying window could not be asked\n");
        return 1;
    }
    const auto last = p.waitFor(
        [](const harness::Message& m) { return m.has_javascript_return() && m.javascript_return().script_id() == 1; },
        60s);
    if (!last || last->javascript_return().result() != "\"cycle\"") {
        std::fprintf(stderr, "window_cycles_bench: the staying window did not answer\n%s\n", p.stderrText().c_str());
        return 1;
    }
    p.send(harness::commandMessage(1, "close"));
    const auto status = p.waitExit(60s);
    std::printf("the staying window answered; the browser process ended with %d\n", status ? *status : -1);
    return status == std::optional<int>(0) ? 0 : 1;
}
