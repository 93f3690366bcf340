// A host that exits while four of its threads call executeJS on an open
// in-process window. It keeps what exit with a window open needs: the handler
// is static, the window object is never freed. Prints "storm" once the calls
// are under way, then calls exit(0); any other end is a fault (status 3: a
// handler was called on a calling thread).
// With "fork-exit" it forks a worker once the page has loaded, which calls
// exit(0); prints "worker ended" once it has (or "worker hung" after 20 s),
// "cache kept" when the window's private cache folders are all still there
// ("cache gone <name>" or "cache none" otherwise), then "answer <result>" for
// a script run after it, and returns 0.
// With "closed-stdin" it closes its standard input first, prints what
// descriptor 0 is once the page has loaded ("zero closed", "zero <target>")
// and the answer to a script, and returns 0.
//
//   inprocess_exit_probe URL [fork-exit|closed-stdin]

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qxtest/process_tree.h"
#include "qxtest/quiet_handler.h"
#include "webwindow_inprocess.h"

namespace {

thread_local bool t_callingThread = false;

class Handler : public qxtest::QuietHandler {
public:
    void onLoadFinished() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loaded_ = true;
        changed_.notify_all();
    }
    void onJavaScriptReturn(bool failed, std::string result) override
    {
        // Handlers run on the back end's thread, never on the host's calling
        // thread (where the host may hold its own locks), also during exit.
        if (t_callingThread) {
            static const char kSaid[] = "inprocess_exit_probe: a handler ran on the calling thread\n";
            (void)!::write(2, kSaid, sizeof(kSaid) - 1);
            ::_exit(3);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++answers_;
        lastAnswer_ = (failed ? "failed " : "") + result;
        changed_.notify_all();
    }
    std::string lastAnswer()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastAnswer_;
    }

    long answers()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    bool waitLoaded()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return loaded_; });
    }
    bool waitAnswers(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool loaded_ = false;
    long answers_ = 0;
    std::string lastAnswer_;
};

// The private cache folders of this process's windows.
std::vector<std::string> cacheFolders()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    const std::string prefix = "veskar-cache-" + std::to_string(::getpid()) + "-";
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name).rfind(prefix, 0) == 0)
                found.push_back(folder + entry->d_name);
        ::closedir(dir);
    }
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[2] : "";
    if (argc != 2 && !(argc == 3 && (mode == "fork-exit" || mode == "closed-stdin"))) {
        std::cerr << "usage: inprocess_exit_probe URL [fork-exit|closed-stdin]" << std::endl;
        return 2;
    }
    if (mode == "closed-stdin")
        ::close(0);
    static Handler handler;
    webwindow_inprocess* window = nullptr;
    try {
        window = new webwindow_inprocess(handler, argv[1], webwindow_defs::_WindowPosition{50, 50, 400, 300},
                                         webwindow_defs::TopLeft, "Standard", {}, "", true);
    } catch (const std::exception& e) {
        std::cerr << "inprocess_exit_probe: " << e.what() << std::endl;
        return 1;
    }
    window->show();
    if (!handler.waitLoaded()) {
        std::cerr << "inprocess_exit_probe: the page did not load" << std::endl;
        return 1;
    }
    if (mode == "closed-stdin") {
        std::cout << "zero " << (::fcntl(0, F_GETFD) == -1 ? "closed" : qxtest::descriptorTarget(0)) << std::endl;
        window->executeJS("6*7");
        std::cout << "answer " << (handler.waitAnswers(1) ? handler.lastAnswer() : "none") << std::endl;
        window->close();
        return 0;
    }
    if (mode == "fork-exit") {
        const std::vector<std::string> caches = cacheFolders();
        const pid_t worker = ::fork();
        if (worker < 0)
            return 1;
        if (worker == 0)
            std::exit(0);
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            ended = ::waitpid(worker, nullptr, WNOHANG) == worker;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ended) {
            ::kill(worker, SIGKILL);
            ::waitpid(worker, nullptr, 0);
        }
        std::cout << "worker " << (ended ? "ended" : "hung") << std::endl;
        std::string cache = caches.empty() ? "none" : "kept";
        for (const std::string& path : caches)
            if (::access(path.c_str(), F_OK) != 0)
                cache = "gone " + path;
        std::cout << "cache " << cache << std::endl;
        window->executeJS("6*7");
        std::cout << "answer " << (handler.waitAnswers(1) ? handler.lastAnswer() : "none") << std::endl;
        window->close();
        return 0;
    }
    // A steady storm: at most 64 scripts on their way at a time.
    static std::atomic<long> sent{0};
    for (int i = 0; i < 4; ++i) {
        std::thread([window] {
            t_callingThread = true;
            for (;;) {
                if (sent.load() - handler.answers() < 64) {
                    ++sent;
                    window->executeJS("1+1");
                } else {
                    std::this_thread::yield();
                }
            }
        }).detach();
    }
    if (!handler.waitAnswers(200)) {
        std::cerr << "inprocess_exit_probe: the scripts were not answered" << std::endl;
        return 1;
    }
    std::cout << "storm" << std::endl;
    std::exit(0);
}
