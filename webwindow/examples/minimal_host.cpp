// A minimal host: opens one web window on the URL given on the command line,
// prints the events it receives and closes the window once the page has
// loaded, or with --stay when the user closes it.
//
//   minimal_host [--stay] URL

#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include <qxwebwindow/webwindow.h>

class PrintingHandler : public webwindow_util::IEventHandler {
public:
    explicit PrintingHandler(bool stay) : stay_(stay) {}

    void onWindowPropertyChanged(const char* name, std::string value) override { print(name, value); }
    void onWindowFlagChanged(const char* name, bool value) override { print(name, value ? "true" : "false"); }
    void onPositionChanged(int x, int y, int w, int h, bool completed) override
    {
        print("position", std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                              std::to_string(h) + (completed ? "" : " (moving)"));
    }
    void onDownloadEvent(std::string event, std::string value) override { print(event.c_str(), value); }
    void onTitleUpdated(std::string title) override { print("title", title); }
    void onLoadFinished() override
    {
        print("loadFinished", "");
        if (!stay_)
            finish();
    }
    void onWindowClosing() override  // the user asked to close the window
    {
        print("windowClosing", "");
        finish();
    }
    void onRenderProcessExit() override
    {
        print("renderProcessExit", "");
        finish();
    }

    void waitUntilDone()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }

private:
    // Events arrive on a back-end thread.
    void print(const char* name, const std::string& value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::cout << name << (value.empty() ? "" : ": ") << value << std::endl;
    }
    void finish()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    const bool stay_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

int main(int argc, char** argv)
{
    const bool stay = argc == 3 && std::strcmp(argv[1], "--stay") == 0;
    if (argc != 2 && !stay) {
        std::cerr << "usage: " << argv[0] << " [--stay] URL" << std::endl;
        return 2;
    }
    PrintingHandler handler(stay);
    try {
        webwindow window(handler, argv[argc - 1], webwindow_defs::_WindowPosition{100, 100, 800, 600},
                         webwindow_defs::TopLeft, "Standard", {}, true, webwindow_defs::ExtProcess, "", 0);
        window.show();
        handler.waitUntilDone();
        window.close();  // the last window: the browser process ends
    } catch (const std::exception& e) {
        std::cerr << "cannot open the window: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
