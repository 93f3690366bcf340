// The resident size of the page's web process while VESKARWindow, driven over
// its pipes, runs many different scripts through executeJS, beside a bare
// WebKitGTK program (script_memory_bare) evaluating the same scripts on the
// same page. The two take turns in blocks, and after every block the table
// gets a row: scripts run so far, each web process's resident size, and the
// mean executeJS round trip of VESKARWindow's block.
//   script_memory_bench [--scripts=N] [--every=K] [--bytes=B] [--no-bare]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "qxtest/child_process.h"
#include "qxtest/host_harness.h"
#include "qxtest/process_tree.h"
#include "script_memory_scripts.h"

using namespace std::chrono_literals;

namespace {

const char kPage[] = "data:text/html,<html><body>bench</body></html>";
const char kWebProcess[] = "WebKitWebProces";  // as /proc shortens it

// The bare engine's side.
class BareEngine {
public:
    BareEngine(const std::string& program, int bytes)
    {
        if (!child_.start({program, kPage, std::to_string(bytes)}, &error_))
            return;
        const std::string line = child_.readLine(std::chrono::seconds(60));
        if (line != "ready")
            error_ = line.empty() ? "no answer from " + program : line;
    }
    ~BareEngine()
    {
        if (error_.empty()) {
            child_.send("quit");
            child_.wait(std::chrono::seconds(10));
        }
    }
    const std::string& error() const { return error_; }

    // Runs the next `count` scripts (none: only measures); the web
    // process's resident kB, or 0.
    long run(long count)
    {
        if (!error_.empty())
            return 0;
        child_.send("run " + std::to_string(count));
        const std::vector<std::string> words = qxtest::splitWords(child_.readLine(std::chrono::seconds(600)));
        if (words.size() != 2 || words[0] != "rss") {
            error_ = words.empty() ? "no answer" : "unexpected answer: " + words[0];
            return 0;
        }
        return std::stol(words[1]);
    }

private:
    qxtest::ChildProcess child_;
    std::string error_;
};

// The web process of VESKARWindow's one page: the largest of its engine's web
// processes once the page has loaded (a spare one may wait beside it).
int pageWebProcess(int browser)
{
    int found = 0;
    for (int pid : qxtest::descendantsOf(browser)) {
        if (qxtest::processName(pid) == kWebProcess && (!found || qxtest::rssKb(pid) > qxtest::rssKb(found)))
            found = pid;
    }
    return found;
}

double mb(long kb)
{
    return static_cast<double>(kb) / 1024.0;
}

// A row of the table; a figure of 0 (none) is left blank.
void printRow(long scripts, long oursKb, long bareKb, double roundTripMs)
{
    char bare[32] = "";
    if (bareKb != 0)
        std::snprintf(bare, sizeof bare, "%.1f", mb(bareKb));
    char roundTrip[32] = "";
    if (roundTripMs > 0)
        std::snprintf(roundTrip, sizeof roundTrip, "%.3f", roundTripMs);
    std::printf("%10ld %14.1f %12s %14s\n", scripts, mb(oursKb), bare, roundTrip);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    long scripts = 60000;
    long every = 5000;
    int bytes = 1024;
    bool withBare = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--scripts=", 0) == 0)
            scripts = std::stol(a.substr(10));
        if (a.rfind("--every=", 0) == 0)
            every = std::max(1L, std::stol(a.substr(8)));
        if (a.rfind("--bytes=", 0) == 0)
            bytes = std::stoi(a.substr(8));
        if (a == "--no-bare")
            withBare = false;
    }

    harness::BrowserProcess::Options options;
    options.args = {"--from-webwindow"};
    harness::BrowserProcess p(options);
    auto first = p.nextFrame(60s);
    if (!first || *first != "ProcessCreated") {
        std::cerr << "start failed: " << p.stderrText() << "\n";
        return 1;
    }
    p.send(harness::newWindowMessage(1, kPage));
    if (!p.waitForCommand(1, "loadFinished", 60s)) {
        std::cerr << "the page did not load\n";
        return 1;
    }
    const int webProcess = pageWebProcess(p.pid());
    if (webProcess == 0) {
        std::cerr << "no web process\n";
        return 1;
    }
    std::unique_ptr<BareEngine> bare;
    if (withBare) {
        const std::string self = harness::executablePath();
        bare = std::make_unique<BareEngine>(self.substr(0, self.rfind('/') + 1) + "script_memory_bare", bytes);
    }
    const bool bareRuns = bare && bare->error().empty();

    std::printf("web process resident size over distinct %d-byte scripts, in MB\n", bytes);
    std::printf("%10s %14s %12s %14s\n", "scripts", "VESKARWindow", bareRuns ? "bare engine" : "", "round trip ms");
    const long oursFirst = qxtest::rssKb(webProcess);
    const long bareFirst = bareRuns ? bare->run(0) : 0;
    printRow(0, oursFirst, bareFirst, 0);
    long oursLast = oursFirst;
    long bareLast = bareFirst;
    harness::Message js;
    js.set_window_id(1);
    for (long done = 0; done < scripts;) {
        const long count = std::min(every, scripts - done);
        const auto blockStart = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i) {
            js.mutable_execute_js()->set_script(script_memory::distinctScript(done + i, bytes));
            p.send(js);
            auto answer = p.waitFor([](const harness::Message& m) { return m.has_javascript_return(); }, 10s);
            if (!answer || answer->javascript_return().script_failed()) {
                std::cerr << "executeJS failed after " << done + i << " scripts\n";
                return 1;
            }
        }
        const double blockMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - blockStart).count();
        oursLast = qxtest::rssKb(webProcess);
        bareLast = bareRuns ? bare->run(count) : 0;
        done += count;
        printRow(done, oursLast, bareLast, blockMs / static_cast<double>(count));
    }
    std::printf("VESKARWindow: %+.1f MB over %ld scripts\n", mb(oursLast - oursFirst), scripts);
    if (bareRuns && bare->error().empty())
        std::printf("bare engine:  %+.1f MB over %ld scripts\n", mb(bareLast - bareFirst), scripts);
    else if (bare)
        std::printf("bare engine comparison: %s\n", bare->error().c_str());
    p.send(harness::commandMessage(1, "close"));
    p.waitExit(30s);
    return 0;
}
