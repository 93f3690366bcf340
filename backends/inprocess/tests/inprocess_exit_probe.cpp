// A host that exits while four of its threads call executeJS on an open
// in-process window. It keeps what exit with a window open needs: the handler
// is static, the window object is never freed. Prints "storm" once the calls
// are under way, then calls exit(0); any other end is a fault (status 3: a
// handler was called on a calling thread).
//
//   inprocess_exit_probe URL

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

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
    void onJavaScriptReturn(bool, std::string) override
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
        changed_.notify_all();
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
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: inprocess_exit_probe URL" << std::endl;
        return 2;
    }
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
