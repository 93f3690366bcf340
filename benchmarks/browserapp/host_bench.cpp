// Start-up and round-trip figures of VESKARWindow driven over its pipes. The
// executeJS round trip is measured in blocks that take turns with the bare
// engine's evaluate -> result (evaluate_bare, beside this program) on the
// same page and script, and the ratios are printed with their goals. A round
// trip ends when the harness's reader has the answer whole, where a host's
// reader thread would call its handler (the hand-off to this program's main
// thread is the harness's own and not counted).
//   host_bench [--runs=N] [--roundtrips=N] [--block=N] [--no-bare]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "qxtest/child_process.h"
#include "qxtest/host_harness.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Both sides load this page: VESKARWindow through newWindow, and the bare engine as its URL
// argument, so the two evaluate the script on the same document.
const char kPage[] = "data:text/html,<html><body>bench</body></html>";

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the values by copy so that sorting leaves the caller's vector in its order. The index is
// q·n rounded down and clamped to the last element: for n = 1000, q = 0.99 picks index 990, and q
// = 1.0 picks 1000, clamped to 999, the maximum. An empty set gives 0.
double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

void report(const std::string& name, const std::vector<double>& values)
{
    if (values.empty()) {
        std::printf("%-34s no samples\n", name.c_str());
        return;
    }
    std::printf("%-34s n=%-5zu median %8.3f ms   p99 %8.3f ms   max %8.3f ms\n", name.c_str(), values.size(),
                percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0));
}

// When the bare figure is 0 the ratio is set to 0, and that row then reads "met".
void ratioRow(const char* what, double host, double bare, double goal)
{
    const double ratio = bare > 0 ? host / bare : 0;
    std::printf("  %-8s %8.3f ms vs %8.3f ms = %5.2fx  (goal <= %.1fx: %s)\n", what, host, bare, ratio, goal,
                ratio <= goal ? "met" : "not met");
}

// The first three fields of /proc/loadavg, joined by spaces. If the file cannot be read the fields
// stay empty and only the two spaces come back.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The bare engine's side of the executeJS comparison.
class BareEngine {
public:
    // The child gets the page and the script. Any first line other than "ready" within 60 s
    // becomes the error, and a child's own "error ..." line is kept word for word. When start
    // fails, construction ends with whatever start left in error_.
    BareEngine(const std::string& program, const std::string& script)
    {
        if (!child_.start({program, kPage, script}, &error_))
            return;
        const std::string line = child_.readLine(std::chrono::seconds(60));
        if (line != "ready")
            error_ = line.empty() ? "no answer from " + program : line;
    }
    // "quit" is sent and the child awaited only while no error is set.
    ~BareEngine()
    {
        if (error_.empty()) {
            child_.send("quit");
            child_.wait(std::chrono::seconds(10));
        }
    }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // `count` evaluations one after another; their times in ms.
    bool run(int count, std::vector<double>& out)
    {
        // Once an error is set, every later call returns false without talking to the child, so
        // the main loop's calls become no-ops and error() keeps the first failure.
        if (!ok())
            return false;
        child_.send("run " + std::to_string(count));
        const std::vector<std::string> words = qxtest::splitWords(child_.readLine(std::chrono::seconds(60)));
        // The answer must be "times" followed by exactly count figures in ns, which are divided by
        // 1e6 into ms. For count 2, "times 120000 95000" adds 0.12 and 0.095.
        if (words.size() != static_cast<std::size_t>(count) + 1 || words[0] != "times") {
            error_ = words.empty() ? "no answer" : "unexpected answer: " + words[0];
            return false;
        }
        for (std::size_t i = 1; i < words.size(); ++i)
            out.push_back(std::stod(words[i]) / 1e6);
        return true;
    }

private:
    qxtest::ChildProcess child_;
    std::string error_;
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 20;
    int roundtrips = 1000;
    bool withBare = true;
    int block = 5;  // round trips per turn
    // Each prefix is checked on its own, and an unknown argument is ignored. A malformed number
    // makes std::stoi throw, and since nothing catches it the program terminates.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--runs=", 0) == 0)
            runs = std::stoi(a.substr(7));
        if (a.rfind("--roundtrips=", 0) == 0)
            roundtrips = std::stoi(a.substr(13));
        if (a == "--no-bare")
            withBare = false;
        if (a.rfind("--block=", 0) == 0)
            block = std::max(1, std::stoi(a.substr(8)));
    }
    const std::string loadBefore = loadAverage();
    const char kScript[] = "1+1";
    std::vector<double> startup, created, loaded, getPosition, executeJS, bareEvaluate;
    std::string bareError = "left out (--no-bare)";
    // Each run starts a fresh browser process. The start-up figures are taken in every run, the
    // round trips only in the first.
    for (int run = 0; run < runs; ++run) {
        harness::BrowserProcess::Options options;
        options.args = {"--from-webwindow"};
        const auto t0 = Clock::now();
        harness::BrowserProcess p(options);
        auto first = p.nextFrame(60s);
        if (!first || *first != "ProcessCreated") {
            std::cerr << "start failed: " << p.stderrText() << "\n";
            return 1;
        }
        const auto t1 = Clock::now();
        // Both "created" and "loaded" are measured from t1, this send, not from the process start.
        p.send(harness::newWindowMessage(1, kPage));
        if (!p.waitFor([](const harness::Message& m) { return m.has_pop_up_window(); }, 60s))
            return 1;
        const auto t2 = Clock::now();
        if (!p.waitForCommand(1, "loadFinished", 60s))
            return 1;
        const auto t3 = Clock::now();
        startup.push_back(ms(t1 - t0));
        created.push_back(ms(t2 - t1));
        loaded.push_back(ms(t3 - t1));

        if (run == 0) {
            for (int i = 0; i < roundtrips; ++i) {
                const auto a = Clock::now();
                // Filled in by waitFor, so the sample ends at arrival rather than when waitFor
                // returns to this thread.
                Clock::time_point arrived;
                p.send(harness::commandMessage(1, "GetPosition"));
                if (!p.waitFor([](const harness::Message& m) { return m.has_get_position(); }, 10s, &arrived))
                    return 1;
                getPosition.push_back(ms(arrived - a));
            }
            harness::Message js;
            js.set_window_id(1);
            js.mutable_execute_js()->set_script(kScript);
            std::unique_ptr<BareEngine> bare;
            if (withBare) {
                const std::string self = harness::executablePath();
                // evaluate_bare is looked for in this executable's directory, taking everything up
                // to and including the last '/'. With no '/', rfind gives npos, +1 wraps to 0, and
                // the bare name is used.
                bare = std::make_unique<BareEngine>(self.substr(0, self.rfind('/') + 1) + "evaluate_bare", kScript);
            }
            // Blocks take turns, and which side goes first alternates, so
            // that both meet the same load on a shared machine.
            for (int done = 0, turns = 0; done < roundtrips; done += block, ++turns) {
                // The last block may be shorter: with 1000 round trips and a block of 7 there are
                // 142 blocks of 7 and a final one of 6.
                const int count = std::min(block, roundtrips - done);
                for (int turn = 0; turn < 2; ++turn) {
                    // True means it is the bare engine's turn. On even turns VESKARWindow goes
                    // first and the bare engine second; on odd turns the order is reversed.
                    if ((turn == 0) != (turns % 2 == 0)) {
                        // The result is ignored, because a failure is kept in the BareEngine's
                        // error and later calls skip the child.
                        if (bare)
                            bare->run(count, bareEvaluate);
                        continue;
                    }
                    for (int i = 0; i < count; ++i) {
                        const auto a = Clock::now();
                        Clock::time_point arrived;
                        p.send(js);
                        if (!p.waitFor([](const harness::Message& m) { return m.has_javascript_return(); }, 10s,
                                       &arrived))
                            return 1;
                        executeJS.push_back(ms(arrived - a));
                    }
                }
            }
            // An empty error here means every bare block succeeded, which enables the comparison
            // below.
            if (bare)
                bareError = bare->error();
        }
        // The exit status is not checked, and the wait is bounded at 30 s.
        p.send(harness::commandMessage(1, "close"));
        p.waitExit(30s);
    }
    report("start to ProcessCreated", startup);
    report("newWindow to window-created", created);
    report("newWindow to loadFinished", loaded);
    report("GetPosition round trip", getPosition);
    report("executeJS(\"1+1\") round trip", executeJS);
    // With --no-bare, or after a bare failure, only the reason is printed and no ratios.
    if (bareError.empty()) {
        report("bare engine evaluate -> result", bareEvaluate);
        std::printf("executeJS round trip / bare engine, taking turns every %d:\n", block);
        ratioRow("median", percentile(executeJS, 0.5), percentile(bareEvaluate, 0.5), 1.5);
        ratioRow("p99", percentile(executeJS, 0.99), percentile(bareEvaluate, 0.99), 2.0);
    } else {
        std::printf("bare engine comparison: %s\n", bareError.c_str());
    }
    std::printf("load average before %s, after %s\n", loadBefore.c_str(), loadAverage().c_str());
    return 0;
}
