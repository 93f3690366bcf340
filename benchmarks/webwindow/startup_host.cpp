// The host side of the start-up benchmark: a small host program on the public
// headers only. It opens WINDOWS windows on URL one after another, shows each
// and waits for its onLoadFinished. It reports on standard output, one line
// each, with the steady clock in nanoseconds:
//   open I NS      before window I is constructed
//   loaded I NS    when window I reported onLoadFinished
//   pause I        after window 1 and after the last window; waits for a line
//                  on standard input (the driver measures memory meanwhile)
//   error TEXT     and exits with 1
//
//   startup_host URL WINDOWS [--no-zoom]

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qxwebwindow/webwindow.h>

#include "startup_clock.h"

namespace {

using startup_bench::nowNs;
using startup_bench::report;

class LoadHandler : public webwindow_util::IEventHandler {
public:
    void onWindowPropertyChanged(const char*, std::string) override {}
    void onWindowFlagChanged(const char*, bool) override {}
    void onPositionChanged(int, int, int, int, bool) override {}
    void onWindowClosing() override {}
    void onDownloadEvent(std::string, std::string) override {}
    void onLoadFinished() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (loadedAt_ == 0)
            loadedAt_ = nowNs();
        changed_.notify_all();
    }
    void onRenderProcessExit() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        changed_.notify_all();
    }
    // The time of the first onLoadFinished; 0 when none came in time.
    long long waitLoaded(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return loadedAt_ != 0 || failed_; });
        return loadedAt_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long long loadedAt_ = 0;
    bool failed_ = false;
};

struct Window {
    std::unique_ptr<LoadHandler> handler = std::make_unique<LoadHandler>();
    std::unique_ptr<webwindow> window;
};

void pauseForDriver(int index)
{
    report("pause " + std::to_string(index));
    std::string line;
    std::getline(std::cin, line);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL WINDOWS [--no-zoom]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const int count = std::atoi(argv[2]);
    const bool zoom = !(argc > 3 && std::strcmp(argv[3], "--no-zoom") == 0);
    if (count < 1) {
        report("error bad window count");
        return 1;
    }

    std::vector<Window> windows(static_cast<std::size_t>(count));
    int status = 0;
    try {
        for (int i = 0; i < count; ++i) {
            Window& w = windows[static_cast<std::size_t>(i)];
            report("open " + std::to_string(i + 1) + " " + std::to_string(nowNs()));
            const webwindow_defs::_WindowPosition position{40 + 30 * i, 40 + 20 * i, 400, 300};
            w.window = std::make_unique<webwindow>(*w.handler, url, position, webwindow_defs::TopLeft, "Standard",
                                                   std::vector<std::string>{}, zoom, webwindow_defs::ExtProcess, "", 0);
            w.window->show();
            const long long loaded = w.handler->waitLoaded(std::chrono::seconds(60));
            if (loaded == 0) {
                report("error window " + std::to_string(i + 1) + " did not load");
                status = 1;
                break;
            }
            report("loaded " + std::to_string(i + 1) + " " + std::to_string(loaded));
            if (i == 0 || i == count - 1)
                pauseForDriver(i + 1);
        }
    } catch (const std::exception& e) {
        report(std::string("error ") + e.what());
        status = 1;
    }
    for (auto& w : windows)
        if (w.window)
            w.window->close();
    windows.clear();
    return status;
}
