// Start-up and round-trip figures of VESKARWindow driven over its pipes.
//   host_bench [--runs=N] [--roundtrips=N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host_harness.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The page travels inside a data URL, so load times include no network fetch.
const char kPage[] = "data:text/html,<html><body>bench</body></html>";

// Converts to fractional milliseconds, keeping sub-millisecond detail in the figures.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes values by copy because it sorts them in place.
void report(const std::string& name, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("%-34s no samples\n", name.c_str());
        return;
    }
    std::sort(values.begin(), values.end());
    // at(q) returns the element at index q·n rounded down and clamped to n−1. For example, n=1000
    // gives index 500 for the median and 990 for p99, and n=1 gives index 0 for both.
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
    };
    std::printf("%-34s n=%-5zu median %8.3f ms   p99 %8.3f ms   max %8.3f ms\n", name.c_str(), values.size(), at(0.5),
                at(0.99), values.back());
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 20;
    int roundtrips = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // rfind at position 0 is a prefix test; substr(7) and substr(13) skip the lengths of
        // "--runs=" and "--roundtrips=".
        if (a.rfind("--runs=", 0) == 0)
            runs = std::stoi(a.substr(7));
        if (a.rfind("--roundtrips=", 0) == 0)
            roundtrips = std::stoi(a.substr(13));
    }
    // Each run adds one start-up sample, while getPosition and executeJS get roundtrips samples
    // from the first run only.
    std::vector<double> startup, created, loaded, getPosition, executeJS;
    for (int run = 0; run < runs; ++run) {
        harness::BrowserProcess::Options options;
        options.args = {"--from-webwindow"};
        // t0 is taken before the process object is built, so start-up includes launching the
        // process.
        const auto t0 = Clock::now();
        harness::BrowserProcess p(options);
        auto first = p.nextFrame(60s);
        // The first frame must be the bare name ProcessCreated; on anything else, including a
        // timeout, the benchmark prints the process's standard error and stops.
        if (!first || *first != "ProcessCreated") {
            std::cerr << "start failed: " << p.stderrText() << "\n";
            return 1;
        }
        const auto t1 = Clock::now();
        p.send(harness::newWindowMessage(1, kPage));
        if (!p.waitFor([](const harness::Message& m) { return m.has_pop_up_window(); }, 60s))
            return 1;
        const auto t2 = Clock::now();
        if (!p.waitForCommand(1, "loadFinished", 60s))
            return 1;
        const auto t3 = Clock::now();
        // created and loaded are both measured from t1, so loaded includes the window-creation
        // time.
        startup.push_back(ms(t1 - t0));
        created.push_back(ms(t2 - t1));
        loaded.push_back(ms(t3 - t1));

        // Round trips run only in the first run, against a window that has already finished
        // loading.
        if (run == 0) {
            for (int i = 0; i < roundtrips; ++i) {
                const auto a = Clock::now();
                p.send(harness::commandMessage(1, "GetPosition"));
                if (!p.waitFor([](const harness::Message& m) { return m.has_get_position(); }, 10s))
                    return 1;
                getPosition.push_back(ms(Clock::now() - a));
            }
            harness::Message js;
            js.set_window_id(1);
            js.mutable_execute_js()->set_script("1+1");
            for (int i = 0; i < roundtrips; ++i) {
                const auto a = Clock::now();
                p.send(js);
                if (!p.waitFor([](const harness::Message& m) { return m.has_javascript_return(); }, 10s))
                    return 1;
                executeJS.push_back(ms(Clock::now() - a));
            }
        }
        // Each run closes its window and waits for the process to exit, so the next run starts a
        // fresh process.
        p.send(harness::commandMessage(1, "close"));
        p.waitExit(30s);
    }
    report("start to ProcessCreated", startup);
    report("newWindow to window-created", created);
    report("newWindow to loadFinished", loaded);
    report("GetPosition round trip", getPosition);
    report("executeJS(\"1+1\") round trip", executeJS);
    return 0;
}
