// A careless host of the out-of-process back end (against the scripted
// child), for what a process of its own must show:
//
//   backend_fork_probe fork-exit TESTDIR
//   backend_fork_probe fork-exec-failed TESTDIR
//       Opens a window, forks a worker that ends with exit(0) (after a failed
//       exec, exit(127)), and prints "worker ended" once it has ended or
//       "worker hung" when it has not within 20 s. Then prints the answer to a
//       script run after it ("answer <text>", or "answer none") and how often
//       the browser process's end was reported ("ended <count>").
//   backend_fork_probe exit-while-starting TESTDIR
//       The browser process never announces itself (the test's script says
//       so); a host thread opens a window meanwhile. Prints "child <pid>" once
//       that child runs, then calls exit(0) on the main thread.
//   backend_fork_probe exit-in-constructor TESTDIR DELAY_MS
//       The main thread opens the first window outside any try; once the
//       browser process runs, another thread waits DELAY_MS and calls
//       exit(0). The process must end with that status, never by an
//       exception the exit caused.
//   backend_fork_probe quick-exit TESTDIR
//       Opens a window, prints "cache <folder>" (its browser process's cache
//       folder) and ends with quick_exit(0), which runs no exit hook.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "BrowserAppProcess.h"
#include "qxtest/quiet_handler.h"
#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"

namespace {

using namespace std::chrono_literals;

class Handler : public qxtest::QuietHandler {
public:
    void onJavaScriptReturn(bool, std::string result) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = result;
        answered_ = true;
        changed_.notify_all();
    }
    void onRenderProcessExit() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++ended_;
    }
    std::string waitAnswer()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [this] { return answered_; }) ? answer_ : std::string("none");
    }
    int ended()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string answer_;
    bool answered_ = false;
    int ended_ = 0;
};

webwindow_extprocess* openWindow(Handler& handler)
{
    return new webwindow_extprocess(handler, "https://example.test/", "", 0, {10, 20, 300, 200}, "", {}, false,
                                    webwindow_defs::TopLeft, "", "", "", "", true, "", 0);
}

// The pid of the first child that the scripted child's log names, or 0.
long startedChild(const std::string& dir)
{
    std::ifstream log(dir + "/log.txt");
    std::string tag;
    long pid = 0;
    if (log >> tag >> pid && tag == "S")
        return pid;
    return 0;
}

int forkAndExit(const std::string& mode)
{
    static Handler handler;
    static webwindow_extprocess* window = nullptr;
    try {
        window = openWindow(handler);
    } catch (const std::exception& e) {
        std::cerr << "backend_fork_probe: " << e.what() << std::endl;
        return 1;
    }
    const pid_t worker = ::fork();
    if (worker < 0)
        return 1;
    if (worker == 0) {
        if (mode == "fork-exec-failed") {
            char program[] = "/nonexistent/qx-no-such-program";
            char* const argv[] = {program, nullptr};
            ::execv(program, argv);
            std::exit(127);
        }
        std::exit(0);
    }
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        ended = ::waitpid(worker, &status, WNOHANG) == worker;
        if (!ended)
            std::this_thread::sleep_for(5ms);
    }
    if (!ended) {
        ::kill(worker, SIGKILL);
        ::waitpid(worker, nullptr, 0);
    }
    std::cout << "worker " << (ended ? "ended" : "hung") << std::endl;
    window->executeJS("!answer alive");
    std::cout << "answer " << handler.waitAnswer() << std::endl;
    std::cout << "ended " << handler.ended() << std::endl;
    window->close();
    return 0;
}

int exitWhileStarting(const std::string& dir)
{
    static Handler handler;
    std::thread([] {
        try {
            openWindow(handler);
        } catch (const std::exception&) {
            // The start is ended by the exit.
        }
    }).detach();
    long child = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((child = startedChild(dir)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    std::cout << "child " << child << std::endl;
    std::exit(0);
}

int exitInConstructor(const std::string& dir, int delayMs)
{
    static Handler handler;
    std::thread([dir, delayMs] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (startedChild(dir) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::exit(0);
    }).detach();
    openWindow(handler);
    // The window may exist before the exit came: the exit ends the process.
    std::this_thread::sleep_for(20s);
    return 4;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: backend_fork_probe "
                     "fork-exit|fork-exec-failed|exit-while-starting|exit-in-constructor|quick-exit TESTDIR [DELAY_MS]"
                  << std::endl;
        return 2;
    }
    const std::string mode = argv[1];
    auto* manager = webwindowManager_extprocess::Instance();
    BrowserProcessSettings settings;
    settings.executablePath = QX_SCRIPTED_CHILD;
    manager->setSettings(settings);
    manager->setStartupOptions(std::string("--qx-test-dir=") + argv[2]);
    if (mode == "exit-while-starting")
        return exitWhileStarting(argv[2]);
    if (mode == "exit-in-constructor")
        return exitInConstructor(argv[2], argc == 4 ? std::atoi(argv[3]) : 0);
    if (mode == "quick-exit") {
        static Handler handler;
        openWindow(handler);
        const auto process = manager->browserProcess();
        std::cout << "cache " << (process ? process->ownCacheFolder() : std::string()) << std::endl;
        std::quick_exit(0);
    }
    return forkAndExit(mode);
}
