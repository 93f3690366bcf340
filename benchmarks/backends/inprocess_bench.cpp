// Host-side figures of the in-process back end beside the out-of-process
// back end in the same run: constructor to onLoadFinished (the first window
// with the browser's start, then a second window) and the round trip of
// executeJS("1+1") to onJavaScriptReturn.
//
//   xvfb-run -a inprocess_bench [--js-runs=N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BrowserAppProcess.h"
#include "qxtest/e2e_support.h"
#include "qxtest/figures.h"
#include "webwindowManager_extprocess.h"
#include "webwindowManager_inprocess.h"
#include "webwindow_extprocess.h"
#include "webwindow_inprocess.h"

namespace {

using qxtest::msSince;
using qxtest::percentile;

using Clock = std::chrono::steady_clock;
using qxe2e::RecordingHandler;

// Load times are in milliseconds and stay -1 when the page never reported onLoadFinished; jsRuns
// counts only the round trips that were answered, and the median and p99 come from those alone.
struct Figures {
    double firstLoad = -1, secondLoad = -1, jsMedian = 0, jsP99 = 0;
    std::size_t jsRuns = 0;
};

using Open = std::function<IWebWindow*(RecordingHandler&, const std::string&, int index)>;

// Constructor to onLoadFinished in ms; negative when the page did not load.
double openAndLoad(const Open& open, std::unique_ptr<IWebWindow>& window, RecordingHandler& handler,
                   const std::string& url, int index)
{
    // The clock starts before open(), so the time includes the window's construction and show() as
    // well as the page load.
    const auto start = Clock::now();
    window.reset(open(handler, url, index));
    window->show();
    if (handler.waitFor("onLoadFinished()") < 0)
        return -1;
    return msSince(start);
}

Figures measure(const Open& open, const std::function<bool()>& running, const std::string& url, int jsRuns)
{
    Figures f;
    RecordingHandler first, second;
    std::unique_ptr<IWebWindow> a, b;
    f.firstLoad = openAndLoad(open, a, first, url, 0);
    f.secondLoad = openAndLoad(open, b, second, url, 1);
    std::vector<double> trips;
    for (int i = 0; i < jsRuns; ++i) {
        // Taking the handler's record size first makes waitForPrefix accept only a return recorded
        // after this executeJS, not one from an earlier run.
        const std::size_t mark = first.size();
        const auto start = Clock::now();
        a->executeJS("1+1");
        // A script that gets no answer within 10 s ends the loop, so jsRuns can end up smaller
        // than requested.
        if (first.waitForPrefix("onJavaScriptReturn(", mark, std::chrono::milliseconds(10000)) < 0)
            break;
        trips.push_back(msSince(start));
    }
    f.jsRuns = trips.size();
    f.jsMedian = percentile(trips, 0.5);
    f.jsP99 = percentile(trips, 0.99);
    // Both windows are closed and destroyed, and then the code waits for the running check to turn
    // false, so the next measure call does not overlap a browser left from this one.
    b->close();
    a->close();
    b.reset();
    a.reset();
    qxtest::waitUntil([&] { return !running(); });
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    int jsRuns = 1000;
    // The text after "--js-runs=" is read with atoi and clamped to at least 1, so "--js-runs=0" or
    // a non-number gives one run.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--js-runs=", 10) == 0)
            jsRuns = std::max(1, std::atoi(argv[i] + 10));

    qxtest::WindowManager wm;
    std::string error;
    if (!wm.ensureRunning(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    qxtest::TempDir dir;
    const std::string url = dir.page("small.html", qxe2e::plainPage("small page"));
    // Each index shifts the window by 30 across and 20 down: index 0 gives (20, 20, 400, 300) and
    // index 1 gives (50, 40, 400, 300), so the two windows do not sit exactly on top of each
    // other.
    auto position = [](int index) {
        return webwindow_defs::_WindowPosition{20 + 30 * index, 20 + 20 * index, 400, 300};
    };

    // Both back ends run one after the other in this same process, in-process first.
    const Figures in = measure(
        [&](RecordingHandler& h, const std::string& u, int index) -> IWebWindow* {
            return new webwindow_inprocess(h, u, position(index), webwindow_defs::TopLeft, "Standard", {}, "", true);
        },
        [] { return webwindowManager_inprocess::Instance()->isBrowserRunning(); }, url, jsRuns);
    const Figures out = measure(
        [&](RecordingHandler& h, const std::string& u, int index) -> IWebWindow* {
            return new webwindow_extprocess(h, u, position(index), webwindow_defs::TopLeft, "Standard", {}, "", true,
                                            "", 0);
        },
        [] { return webwindowManager_extprocess::Instance()->hasBrowserProcess(); }, url, jsRuns);

    // The ratio is 0.0 when the in-process figure is not positive, as with -1 for a failed load;
    // for example, 2.0 ms in process against 5.0 ms out of process prints 2.50.
    auto row = [](const char* what, double inMs, double outMs) {
        std::printf("%-46s %10.3f %14.3f %8.2f\n", what, inMs, outMs, inMs > 0 ? outMs / inMs : 0.0);
    };
    std::printf("%-46s %10s %14s %8s\n", "ms", "in-process", "out-of-process", "out/in");
    row("constructor to onLoadFinished, first window", in.firstLoad, out.firstLoad);
    row("constructor to onLoadFinished, second window", in.secondLoad, out.secondLoad);
    row("executeJS(\"1+1\") round trip, median", in.jsMedian, out.jsMedian);
    row("executeJS(\"1+1\") round trip, p99", in.jsP99, out.jsP99);
    std::printf("script round trips: %zu in process, %zu out of process\n", in.jsRuns, out.jsRuns);
    // Only a failed first load sets exit status 1; missing script answers or a failed second load
    // still return 0.
    return in.firstLoad < 0 || out.firstLoad < 0 ? 1 : 0;
}
