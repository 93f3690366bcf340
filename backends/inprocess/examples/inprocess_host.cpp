// A host program with its browser inside: no child process, no GTK loop of
// its own. It opens one in-process window on a URL, waits for the page, asks
// the page for its title, and closes the window; the browser stops by itself
// after its last window.
//
//   inprocess_host URL            close the window, then exit
//   inprocess_host --leave-open URL
//                                 exit with the window still open (the
//                                 back end shuts its browser down at exit)

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "webwindowManager_inprocess.h"
#include "webwindow_inprocess.h"

namespace {

// Events arrive on the back end's UI thread; main waits for them here.
class Handler : public webwindow_util::IEventHandler {
public:
    void onWindowPropertyChanged(const char*, std::string) override {}
    void onWindowFlagChanged(const char*, bool) override {}
    void onPositionChanged(int, int, int, int, bool) override {}
    void onWindowClosing() override {}
    void onDownloadEvent(std::string, std::string) override {}
    void onLoadFinished() override { set(loaded_); }
    void onJavaScriptReturn(bool failed, std::string result) override
    {
        std::cout << (failed ? "script failed: " : "page title: ") << result << std::endl;
        set(answered_);
    }

    bool waitLoaded() { return wait(loaded_); }
    bool waitAnswered() { return wait(answered_); }

private:
    void set(bool& flag)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flag = true;
        changed_.notify_all();
    }
    bool wait(bool& flag)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return flag; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool loaded_ = false;
    bool answered_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    bool leaveOpen = false;
    std::string url;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--leave-open") == 0)
            leaveOpen = true;
        else
            url = argv[i];
    }
    if (url.empty()) {
        std::cerr << "usage: inprocess_host [--leave-open] URL" << std::endl;
        return 2;
    }

    // guide:exit-handler
    // A window left open at exit keeps sending events until the back end's
    // exit hook stops them, after main has returned: its handler must still
    // live then. A static one does (it is destroyed after that hook).
    static Handler handler;
    // end guide:exit-handler
    std::unique_ptr<webwindow_inprocess> window;
    try {
        window = std::make_unique<webwindow_inprocess>(
            handler, url, webwindow_defs::_WindowPosition{100, 100, 800, 600}, webwindow_defs::TopLeft, "Standard",
            std::vector<std::string>{}, "", true);
    } catch (const std::exception& e) {
        std::cerr << "inprocess_host: " << e.what() << std::endl;
        return 1;
    }
    window->show();  // windows are created hidden
    if (!handler.waitLoaded()) {
        std::cerr << "inprocess_host: the page did not load" << std::endl;
        return 1;
    }
    window->executeJS("document.title");
    if (!handler.waitAnswered()) {
        std::cerr << "inprocess_host: no answer from the page" << std::endl;
        return 1;
    }
    // guide:exit-window
    if (leaveOpen) {
        // The window object stays alive and open: exit shuts the browser down.
        static_cast<void>(window.release());
        return 0;
    }
    // end guide:exit-window
    window->close();
    window.reset();
    for (int i = 0; i < 300 && webwindowManager_inprocess::Instance()->isBrowserRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return webwindowManager_inprocess::Instance()->isBrowserRunning() ? 1 : 0;
}
