// Start-up benchmark: runs startup_host (the system, through the public host
// API) and startup_bare (WebKitGTK alone) in turns, ROUNDS times each, on the
// same small local page, and prints for both: exec to the first loaded page,
// open to loaded for every later window, exec to the last window loaded, the
// PSS of the program's whole process tree with one and with all windows, and
// the ratios host / bare with the goals.
//
//   tools/run-with-xvfb.sh build/bin/startup_bench [--rounds=N] [--windows=N] [--no-zoom]

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qxtest/figures.h"
#include "qxtest/process_tree.h"
#include "qxtest/temp_dir.h"

// The process environment, handed to posix_spawn so each child runs with DISPLAY and the rest
// unchanged.
extern char** environ;

namespace {

using qxtest::percentile;
using qxtest::pssKb;

// Same expression as startup_bench::nowNs in the children, and the steady clock is system-wide on
// Linux, so an exec time taken here can be subtracted from the times they report.
long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Folder of this executable, where startup_host and startup_bare are looked for; readlink writes
// no terminating NUL, hence the size minus one and the explicit one. Example:
// /x/build/bin/startup_bench gives /x/build/bin; a failed readlink gives ".".
std::string ownFolder()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// `pid` and every descendant of it, depth first.
void treeOf(int pid, std::vector<int>& out)
{
    out.push_back(pid);
    for (int descendant : qxtest::descendantsOf(pid))
        out.push_back(descendant);
}

struct Memory {
    long totalKb = 0;
    std::map<std::string, std::pair<int, long>> byName;  // count, kB
};

// Sums PSS over the root and its descendants; PSS splits each shared page among the processes
// mapping it, so shared libraries are not counted once per process.
Memory treeMemory(int root)
{
    Memory m;
    std::vector<int> tree;
    treeOf(root, tree);
    for (int pid : tree) {
        const long kb = pssKb(pid);
        m.totalKb += kb;
        auto& e = m.byName[qxtest::processName(pid)];
        e.first += 1;
        e.second += kb;
    }
    return m;
}

std::string describe(const Memory& m)
{
    std::ostringstream out;
    bool first = true;
    for (const auto& e : m.byName) {
        // Integer division truncates to whole MB, so 1500 kB shows as 1 MB.
        out << (first ? "" : ", ") << e.first << " x" << e.second.first << " " << e.second.second / 1024 << " MB";
        first = false;
    }
    return out.str();
}

// One run of a program: the times in ms and the memory.
struct Run {
    bool ok = false;
    std::string error;
    double firstMs = 0;           // exec to window 1 loaded
    std::vector<double> laterMs;  // open to loaded, windows 2..N
    double allMs = 0;             // exec to window N loaded, pauses left out
    Memory memoryOne;
    Memory memoryAll;
};

// Starts the program with pipes on its standard input and output, reads its open, loaded, pause
// and error lines, measures the tree at each pause and answers "go", then waits for the exit or
// kills the tree and turns the timestamps into ms.
Run runOnce(const std::string& program, const std::vector<std::string>& args, int windows)
{
    Run run;
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
        run.error = "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the read end of toChild becomes stdin and the write end of fromChild stdout;
    // the parent's ends are closed there, so the child sees end of input once the parent closes
    // toChild[1].
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // Taken just before the spawn, so firstMs includes process start-up.
    const long long execAt = nowNs();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        run.error = "cannot start " + program;
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return run;
    }
    // The parent has closed its copy of fromChild[1], so fgets reaches end of file once the
    // child's stdout closes.
    FILE* in = ::fdopen(fromChild[0], "r");
    std::map<int, long long> openAt;
    std::map<int, long long> loadedAt;
    char buffer[512];
    while (in && std::fgets(buffer, sizeof(buffer), in)) {
        std::istringstream line(buffer);
        std::string word;
        line >> word;
        int index = 0;
        long long at = 0;
        // Timestamps are filed under the window index the program reports; lines of any other
        // shape are skipped.
        if (word == "open" && (line >> index >> at)) {
            openAt[index] = at;
        } else if (word == "loaded" && (line >> index >> at)) {
            loadedAt[index] = at;
        } else if (word == "pause" && (line >> index)) {
            // The engine's processes finish starting and painting.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            (index == 1 ? run.memoryOne : run.memoryAll) = treeMemory(pid);
            // With one window only "pause 1" comes, so the one-window figure serves for all.
            if (index == 1 && windows == 1)
                run.memoryAll = run.memoryOne;
            // The "go" line ends the child's wait on standard input; a failed write stops reading.
            if (::write(toChild[1], "go\n", 3) != 3)
                break;
            if (index == windows)
                break;
        } else if (word == "error") {
            // Keeps the whole line, newline included, as the error text.
            run.error = buffer;
            break;
        }
    }
    ::close(toChild[1]);
    // The program closes its windows and ends; give it a while, then stop
    // its whole tree.
    int status = 0;
    bool ended = false;
    // Polls every 50 ms for up to 400 tries, about 20 s, then sends SIGKILL to the whole tree and
    // reaps the root.
    for (int i = 0; i < 400 && !ended; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        std::vector<int> tree;
        treeOf(pid, tree);
        for (int p : tree)
            ::kill(p, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (in)
        std::fclose(in);

    if (!run.error.empty())
        return run;
    // Every window needs a loaded line: e.g. 3 of 5 loaded makes the run a failure.
    if (static_cast<int>(loadedAt.size()) != windows) {
        run.error = "not every window loaded";
        return run;
    }
    // Timestamps are ns, so dividing by 1e6 gives ms; allMs adds only exec-to-first and each
    // open-to-loaded span, so the pauses for memory readings stay out.
    run.firstMs = (loadedAt[1] - execAt) / 1e6;
    run.allMs = run.firstMs;
    for (int i = 2; i <= windows; ++i) {
        const double ms = (loadedAt[i] - openAt[i]) / 1e6;
        run.laterMs.push_back(ms);
        run.allMs += ms;
    }
    run.ok = true;
    return run;
}

// Collects successful runs of one program over all rounds; lastOne and lastAll hold the memory of
// the latest successful run only.
struct Series {
    std::vector<double> first;
    std::vector<double> later;
    std::vector<double> all;
    std::vector<double> memOneMb;
    std::vector<double> memPerExtraMb;
    Memory lastOne;
    Memory lastAll;
    int failures = 0;
};

void add(Series& s, const Run& r, int windows)
{
    // A failed run is counted and reported on stderr but adds no figures.
    if (!r.ok) {
        ++s.failures;
        std::fprintf(stderr, "run failed: %s\n", r.error.c_str());
        return;
    }
    s.first.push_back(r.firstMs);
    s.later.insert(s.later.end(), r.laterMs.begin(), r.laterMs.end());
    s.all.push_back(r.allMs);
    s.memOneMb.push_back(r.memoryOne.totalKb / 1024.0);
    // Memory added per window beyond the first: e.g. 300 MB with one window and 420 MB with five
    // gives (420 - 300) / 4 = 30 MB.
    if (windows > 1)
        s.memPerExtraMb.push_back((r.memoryAll.totalKb - r.memoryOne.totalKb) / 1024.0 / (windows - 1));
    s.lastOne = r.memoryOne;
    s.lastAll = r.memoryAll;
}

void row(const char* what, const std::vector<double>& host, const std::vector<double>& bare, double goal)
{
    // Prints host median and p90, bare median and p90, then the ratio of medians; e.g. 130 ms host
    // against 100 ms bare is 1.30x, which meets a goal of 1.3.
    const double hm = percentile(host, 0.5);
    const double bm = percentile(bare, 0.5);
    const double ratio = bm > 0 ? hm / bm : 0;
    std::printf("%-34s %9.1f %9.1f %9.1f %9.1f %7.2fx", what, hm, percentile(host, 0.9), bm, percentile(bare, 0.9),
                ratio);
    if (goal > 0)
        std::printf("  (goal <= %.1fx: %s)", goal, ratio <= goal ? "met" : "not met");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    int windows = 5;
    bool zoom = true;
    for (int i = 1; i < argc; ++i) {
        // Counts below 1 are raised to 1, so --rounds=0 runs one round; an unknown argument prints
        // usage and exits with 2.
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--windows=", 10) == 0)
            windows = std::max(1, std::atoi(argv[i] + 10));
        else if (std::strcmp(argv[i], "--no-zoom") == 0)
            zoom = false;
        else {
            std::fprintf(stderr, "usage: %s [--rounds=N] [--windows=N] [--no-zoom]\n", argv[0]);
            return 2;
        }
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no DISPLAY: run under tools/run-with-xvfb.sh\n");
        return 1;
    }

    // Creating the TempDir may throw; the message is printed and the program exits with 1.
    std::unique_ptr<qxtest::TempDir> dir;
    try {
        dir = std::make_unique<qxtest::TempDir>("qx-startup-bench-");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const std::string page = *dir / "small.html";
    std::ofstream(page) << "<!DOCTYPE html><html><head><title>small page</title></head>"
                           "<body><p>small page</p></body></html>";
    const std::string url = "file://" + page;
    const std::string folder = ownFolder();
    std::vector<std::string> hostArgs{url, std::to_string(windows)};
    // --no-zoom goes only to startup_host; startup_bare gets just the URL and the count.
    if (!zoom)
        hostArgs.push_back("--no-zoom");
    const std::vector<std::string> bareArgs{url, std::to_string(windows)};

    Series host;
    Series bare;
    for (int r = 0; r < rounds; ++r) {
        // Turns alternate which program goes first, so that neither always
        // meets a warm or a cold page cache.
        for (int turn = 0; turn < 2; ++turn) {
            // Even rounds run the host first, odd rounds the bare program first: in round 1, turn
            // 0, true == false is false, so startup_bare goes first.
            const bool hostTurn = (turn == 0) == (r % 2 == 0);
            if (hostTurn)
                add(host, runOnce(folder + "/startup_host", hostArgs, windows), windows);
            else
                add(bare, runOnce(folder + "/startup_bare", bareArgs, windows), windows);
        }
        std::fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
    }
    // The temporary folder is kept until every run is done, since each child loads the page from
    // it.
    dir.reset();

    std::printf("start-up benchmark: %d rounds, %d windows, zoom %s; times in ms\n", rounds, windows,
                zoom ? "on" : "off");
    std::printf("%-34s %9s %9s %9s %9s %8s\n", "", "host med", "host p90", "bare med", "bare p90", "ratio");
    // Goals: 1.3x for the first page and for each later window, 1.5x for all windows together.
    row("exec -> first page loaded", host.first, bare.first, 1.3);
    row("later window open -> loaded", host.later, bare.later, 1.3);
    const std::string allLabel = "exec -> " + std::to_string(windows) + " windows loaded";
    row(allLabel.c_str(), host.all, bare.all, 1.5);
    std::printf("%-34s %9.1f %9s %9.1f\n", "PSS of the tree, 1 window (MB)", percentile(host.memOneMb, 0.5), "",
                percentile(bare.memOneMb, 0.5));
    // The per-extra-window series is filled only when there is more than one window.
    if (windows > 1)
        std::printf("%-34s %9.1f %9s %9.1f\n", "PSS per extra window (MB)", percentile(host.memPerExtraMb, 0.5), "",
                    percentile(bare.memPerExtraMb, 0.5));
    std::printf("host processes, 1 window: %s\n", describe(host.lastOne).c_str());
    std::printf("host processes, %d windows: %s\n", windows, describe(host.lastAll).c_str());
    std::printf("bare processes, 1 view: %s\n", describe(bare.lastOne).c_str());
    std::printf("bare processes, %d views: %s\n", windows, describe(bare.lastAll).c_str());
    if (host.failures || bare.failures)
        std::printf("failed runs: host %d, bare %d\n", host.failures, bare.failures);
    // Any failed run on either side makes the exit status 1.
    return host.failures || bare.failures ? 1 : 0;
}
