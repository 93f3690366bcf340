// Host-side figures of the host API against the real browser-window
// executable: time from the constructor to onLoadFinished (first window with
// the child's start, then a second window), the round trip of
// executeJS("1+1") to onJavaScriptReturn, and the memory of the host, the
// child and the engine's processes with 1 and with 10 windows.
//
//   xvfb-run -a host_api_bench [--js-runs=N] [--no-zoom]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BrowserAppProcess.h"
#include "qxtest/e2e_support.h"
#include "qxtest/figures.h"
#include "webwindow.h"
#include "webwindowManager_extprocess.h"

namespace {

using qxtest::msSince;
using qxtest::percentile;

using Clock = std::chrono::steady_clock;
using qxe2e::RecordingHandler;

// The handler lives behind a unique_ptr, so the object passed to the webwindow constructor keeps
// its address when the Window is moved; window is declared after handler, so it is destroyed
// first.
struct Window {
    std::unique_ptr<RecordingHandler> handler = std::make_unique<RecordingHandler>();
    std::unique_ptr<webwindow> window;
};

// Constructor to onLoadFinished, in ms; negative when the page did not load.
// Windows with zoom enabled get a browser context of their own.
bool g_zoomEnabled = true;

// The clock starts before the constructor, so the time includes building the window; a negative
// result from waitFor gives -1 and no time.
double openAndLoad(Window& w, const std::string& url, int index)
{
    const auto start = Clock::now();
    // Each window is shifted by its index so they do not stack: index 0 sits at (20, 20), index 2
    // at (80, 60), all 400 by 300.
    const webwindow_defs::_WindowPosition position{20 + 30 * index, 20 + 20 * index, 400, 300};
    w.window =
        std::make_unique<webwindow>(*w.handler, url, position, webwindow_defs::TopLeft, "Standard",
                                    std::vector<std::string>{}, g_zoomEnabled, webwindow_defs::ExtProcess, "", 0);
    if (w.handler->waitFor("onLoadFinished()") < 0)
        return -1;
    return msSince(start);
}

int childPid()
{
    // Returns 0 when the manager has no browser process object yet.
    auto process = webwindowManager_extprocess::Instance()->browserProcess();
    return process ? static_cast<int>(process->pid()) : 0;
}

void printMemory(const char* label)
{
    const int host = static_cast<int>(::getpid());
    const int child = childPid();
    // Keyed by process name, so several engine processes with one name fold into one entry, e.g.
    // three of them print as "name x3" with their resident sizes summed; std::map prints them in
    // name order.
    std::map<std::string, std::pair<int, long>> engine;  // name -> count, kB
    for (int pid : qxtest::descendantsOf(child)) {
        auto& entry = engine[qxtest::processName(pid)];
        entry.first += 1;
        entry.second += qxtest::rssKb(pid);
    }
    long total = qxtest::rssKb(host) + qxtest::rssKb(child);
    std::printf("memory, %s: host %ld kB, VESKARWindow %ld kB", label, qxtest::rssKb(host), qxtest::rssKb(child));
    for (const auto& e : engine) {
        std::printf(", %s x%d %ld kB", e.first.c_str(), e.second.first, e.second.second);
        total += e.second.second;
    }
    std::printf("; total %ld kB\n", total);
}

}  // namespace

int main(int argc, char** argv)
{
    int jsRuns = 1000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--js-runs=", 10) == 0)
            jsRuns = std::atoi(argv[i] + 10);
        else if (std::strcmp(argv[i], "--no-zoom") == 0)
            g_zoomEnabled = false;

    // Windows need a running window manager; without one the program prints the reason and exits
    // with 1.
    qxtest::WindowManager wm;
    std::string error;
    if (!wm.ensureRunning(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    qxtest::TempDir dir;
    const std::string url = dir.page("small.html", qxe2e::plainPage("small page"));

    // All ten slots are made up front and the vector is never resized afterwards, so references
    // into windows[0] stay valid through the loops below.
    std::vector<Window> windows(10);
    const double first = openAndLoad(windows[0], url, 0);
    printMemory("1 window");
    const double second = openAndLoad(windows[1], url, 1);
    std::printf("constructor to onLoadFinished: first window (child start included) %.1f ms, second window %.1f ms\n",
                first, second);

    // Round trips of a script, one at a time.
    RecordingHandler& handler = *windows[0].handler;
    std::vector<double> trips;
    trips.reserve(static_cast<std::size_t>(jsRuns));
    for (int i = 0; i < jsRuns; ++i) {
        // The handler's record count before the call is passed as the mark, so that a reply
        // recorded in an earlier run is not taken for this one's.
        const std::size_t mark = handler.size();
        const auto start = Clock::now();
        windows[0].window->executeJS("1+1");
        // No reply within 10 s ends the series; the runs measured so far are still reported.
        if (handler.waitForPrefix("onJavaScriptReturn(", mark, std::chrono::milliseconds(10000)) < 0) {
            std::printf("executeJS(\"1+1\"): no onJavaScriptReturn within 10 s (run %d)\n", i + 1);
            break;
        }
        trips.push_back(msSince(start));
    }
    // percentile at 1.0 is the largest trip, printed as the max.
    if (!trips.empty())
        std::printf(
            "executeJS(\"1+1\") to onJavaScriptReturn over %zu runs: "
            "median %.3f ms, p99 %.3f ms, max %.3f ms\n",
            trips.size(), percentile(trips, 0.5), percentile(trips, 0.99), percentile(trips, 1.0));

    std::vector<double> loads;
    // Indices 2 to 9 are windows 3 to 10; one failed load ends the program with 1 before the
    // ten-window memory is printed.
    for (int i = 2; i < 10; ++i) {
        const double t = openAndLoad(windows[static_cast<std::size_t>(i)], url, i);
        if (t < 0) {
            std::printf("window %d did not load\n", i + 1);
            return 1;
        }
        loads.push_back(t);
    }
    std::printf("constructor to onLoadFinished, windows 3-10: median %.1f ms, max %.1f ms\n", percentile(loads, 0.5),
                percentile(loads, 1.0));
    printMemory("10 windows");

    // The timed span covers close() on each slot that holds a window.
    const auto closeStart = Clock::now();
    for (auto& w : windows)
        if (w.window)
            w.window->close();
    std::printf("closing 10 windows (child stop included): %.1f ms\n", msSince(closeStart));
    // Clearing the vector destroys each window before its handler, following the member order in
    // Window.
    windows.clear();
    return 0;
}
