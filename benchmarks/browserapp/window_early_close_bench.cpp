// Windows closed right after their creation, before their page's web process
// has started, in VESKARWindow driven over its pipes.
//  1. Rounds of N windows (each with storage of its own) opened and closed at
//     once beside a window that stays. A sampler reads the browser's web
//     processes and the resident size of the browser and everything under it
//     every 20 ms. Prints the peak over the baseline, the slope of both
//     figures over the rounds' ends (per 1000 cycles), and how long the
//     browser took to come back to its baseline after the last round.
//  2. The last window closed while its web process still starts (held
//     stopped): the time from its close until the browser process ended.
//   window_early_close_bench [--rounds=N] [--windows=N] [--last-limit=S]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qxtest/host_harness.h"
#include "qxtest/process_tree.h"
#include "qxtest/wait.h"
#include "qxtest/window_cycles.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The window that stays and every short-lived window load this page.
const char kPage[] = "data:text/html,<html><head><title>anchor</title></head><body>hi</body></html>";

struct Sample {
    int webProcesses = 0;
    long rssKb = 0;
};

// Adds up the resident size of the browser and every descendant, and counts descendants whose name
// starts with the /proc-shortened "WebKitWebProc".
Sample sampleOf(int browser)
{
    Sample s;
    s.rssKb = qxtest::rssKb(browser);
    for (int pid : qxtest::descendantsOf(browser)) {
        s.rssKb += qxtest::rssKb(pid);
        if (qxtest::processName(pid).rfind("WebKitWebProc", 0) == 0)
            ++s.webProcesses;
    }
    return s;
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y)
{
    // The closed-form least-squares slope. The denominator is 0 when all x are equal, as with a
    // single round (x² − x² = 0), and then 0 is returned.
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// Asks window 1 for document.title under scriptId and waits up to 120 s for a return carrying that
// id. It marks the end of each round of sends.
bool answered(harness::BrowserProcess& p, std::uint64_t scriptId)
{
    return p.send(harness::scriptMessage(1, "document.title", scriptId)) &&
           p.waitFor(
               [scriptId](const harness::Message& m) {
                   return m.has_javascript_return() && m.javascript_return().script_id() == scriptId;
               },
               120s);
}

int rounds(int roundCount, int windows)
{
    harness::BrowserProcess::Options options;
    options.args = {"--from-webwindow"};
    harness::BrowserProcess p(options);
    if (!p.nextFrame(60s) || !harness::openAndLoad(p, 1, kPage)) {
        std::fprintf(stderr, "window_early_close_bench: the browser did not start\n%s\n", p.stderrText().c_str());
        return 1;
    }
    const int browser = static_cast<int>(p.pid());
    // The baseline is taken once the staying window has loaded, so its web process is part of it.
    const Sample base = sampleOf(browser);
    const std::size_t baseProcesses = qxtest::descendantsOf(browser).size();
    std::atomic<bool> sampling{true};
    std::mutex mutex;
    Sample peak = base;
    // Samples every 20 ms until sampling is cleared. The peak only ever rises, and is updated
    // under the mutex.
    std::thread sampler([&] {
        while (sampling) {
            const Sample s = sampleOf(browser);
            {
                std::lock_guard<std::mutex> lock(mutex);
                peak.webProcesses = std::max(peak.webProcesses, s.webProcesses);
                peak.rssKb = std::max(peak.rssKb, s.rssKb);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::printf("%d rounds of %d windows opened and closed at once beside a window that stays\n", roundCount, windows);
    std::printf("baseline: %d web processes, %.1f MB resident (browser and its processes)\n", base.webProcesses,
                static_cast<double>(base.rssKb) / 1024);
    std::vector<double> cycles, processes, rss;
    // Window ids start at 100 and move on by windows every round, so none is reused and none
    // clashes with window 1.
    int id = 100;
    const auto start = Clock::now();
    for (int round = 0; round < roundCount; ++round) {
        // Every window is opened and then every window closed without waiting, so each close
        // arrives while its page's web process is still starting.
        for (int i = 0; i < windows; ++i)
            p.send(harness::ownStorageWindowMessage(id + i, kPage));
        for (int i = 0; i < windows; ++i)
            p.send(harness::commandMessage(id + i, "close"));
        id += windows;
        // Script ids 1, 2, … tell each round's answer apart from the earlier ones.
        if (!answered(p, static_cast<std::uint64_t>(round + 1))) {
            // The sampler must be stopped and joined before returning, since destroying a joinable
            // std::thread calls std::terminate.
            sampling = false;
            sampler.join();
            std::fprintf(stderr, "window_early_close_bench: the staying window did not answer\n%s\n",
                         p.stderrText().c_str());
            return 1;
        }
        const Sample s = sampleOf(browser);
        // The x values are cumulative cycles, for example 60, 120, …, 300 with 60 windows.
        // Multiplying the slope by 1000 gives a figure per 1000 cycles, and the MB slope is
        // further divided by 1024 into GB.
        cycles.push_back((round + 1) * windows);
        processes.push_back(s.webProcesses - base.webProcesses);
        rss.push_back(static_cast<double>(s.rssKb - base.rssKb) / 1024);
        std::printf("cycles %5d: %3d web processes over the baseline, %+8.1f MB\n", (round + 1) * windows,
                    s.webProcesses - base.webProcesses, rss.back());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto settleStart = Clock::now();
    // Polls every 20 ms for up to 180 s until the number of descendants is back to the baseline
    // count.
    const bool settled =
        qxtest::waitUntil([&] { return qxtest::descendantsOf(browser).size() <= baseProcesses; }, 180s, 20ms);
    const double settle = std::chrono::duration<double>(Clock::now() - settleStart).count();
    sampling = false;
    sampler.join();
    std::printf("%d cycles in %.1f s\n", roundCount * windows, seconds);
    std::printf("peak: %d web processes over the baseline, %+.1f MB\n", peak.webProcesses - base.webProcesses,
                static_cast<double>(peak.rssKb - base.rssKb) / 1024);
    std::printf("slope over the rounds' ends: %.0f web processes, %.2f GB per 1000 cycles\n",
                slope(cycles, processes) * 1000, slope(cycles, rss) * 1000 / 1024);
    std::printf("back to the baseline's processes %.1f s after the last round%s\n", settle,
                settled ? "" : " (not within 180 s)");
    p.send(harness::commandMessage(1, "close"));
    // The part passes only if the browser exits with status 0 within 120 s.
    const auto status = p.waitExit(120s);
    return status == std::optional<int>(0) ? 0 : 1;
}

// The last window's web process is held stopped from its first moments.
int lastWindow(int limitSeconds)
{
    // A fresh browser with no staying window, so closing window 1 closes the last window.
    harness::BrowserProcess::Options options;
    options.args = {"--from-webwindow"};
    harness::BrowserProcess p(options);
    if (!p.nextFrame(60s)) {
        std::fprintf(stderr, "window_early_close_bench: the browser did not start\n%s\n", p.stderrText().c_str());
        return 1;
    }
    const int browser = static_cast<int>(p.pid());
    p.send(harness::ownStorageWindowMessage(1, kPage));
    // The returned pids are resumed with SIGCONT once the wait for the browser's exit is over.
    const std::vector<int> held = qxtest::holdNewDescendants(browser, {}, "WebKitWebProc", 60s);
    // A snapshot of every engine process taken before the close, checked afterwards for having all
    // ended.
    const std::vector<int> engine = qxtest::descendantsOf(browser);
    const auto closed = Clock::now();
    p.send(harness::commandMessage(1, "close"));
    const auto status = p.waitExit(std::chrono::seconds(limitSeconds));
    const double took = std::chrono::duration<double>(Clock::now() - closed).count();
    // They are resumed whatever the outcome, so the stopped processes can run and end.
    for (int pid : held)
        ::kill(pid, SIGCONT);
    const bool gone = qxtest::waitUntil([&] { return qxtest::noneAlive(engine); }, 60s);
    if (status)
        std::printf(
            "last window closed before its web process started: the browser ended %.1f s after the close"
            " (status %d); its engine processes %s\n",
            took, *status, gone ? "all ended" : "did not all end");
    else
        std::printf(
            "last window closed before its web process started: the browser had not ended %d s after"
            " the close\n",
            limitSeconds);
    return status == std::optional<int>(0) ? 0 : 1;
}

}  // namespace

// Both parts always run. Their results, each 0 or 1, are OR-ed together, so a failure in either
// gives 1.
int main(int argc, char** argv)
{
    const int roundCount = std::max(1, harness::intOption(argc, argv, "rounds", 5));
    const int windows = std::max(1, harness::intOption(argc, argv, "windows", 60));
    const int result = rounds(roundCount, windows);
    return lastWindow(std::max(1, harness::intOption(argc, argv, "last-limit", 150))) | result;
}
