// A host that exits with a window of the out-of-process back end open while
// its page (the scripted child) keeps sending events, as the host guide
// allows: the handler has static storage and is made before the window, the
// window object is never freed. The handler's destructor waits a little for
// a further event; one that comes ends the process with status 3.
// Prints "cache <folder>" (the browser process's cache folder) once the
// events flow, then returns from main ("return") or calls exit(0) inside a
// handler ("exit-in-handler").
//
//   backend_exit_probe MODE TESTDIR

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "BrowserAppProcess.h"
#include "qxtest/quiet_handler.h"
#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"

namespace {

// Constant-initialised, so never destroyed.
std::atomic<bool> g_exitInHandler{false};
std::atomic<bool> g_handlerGoing{false};
std::atomic<long> g_titles{0};

class Handler : public qxtest::QuietHandler {
public:
    ~Handler() override
    {
        g_handlerGoing = true;
        // The time another static object might take to go: long enough for
        // an event that is still delivered to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    void onTitleUpdated(std::string) override
    {
        checkAlive();
        if (++g_titles == 50 && g_exitInHandler)
            std::exit(0);
    }
    void onJavaScriptReturn(bool, std::string) override { checkAlive(); }
    void onRenderProcessExit() override { checkAlive(); }
    void onWindowPropertyChanged(const char*, std::string) override { checkAlive(); }
    void onWindowClosing() override { checkAlive(); }

private:
    static void checkAlive()
    {
        if (!g_handlerGoing)
            return;
        static const char kSaid[] = "backend_exit_probe: a handler was called while it was destroyed\n";
        (void)!::write(2, kSaid, sizeof(kSaid) - 1);
        ::_exit(3);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: backend_exit_probe return|exit-in-handler TESTDIR" << std::endl;
        return 2;
    }
    const std::string mode = argv[1];
    g_exitInHandler = mode == "exit-in-handler";
    static Handler handler;
    auto* manager = webwindowManager_extprocess::Instance();
    BrowserProcessSettings settings;
    settings.executablePath = QX_SCRIPTED_CHILD;
    manager->setSettings(settings);
    manager->setStartupOptions(std::string("--qx-test-dir=") + argv[2]);
    // Never freed, and reachable to the end: the window is left open.
    static webwindow_extprocess* window = nullptr;
    try {
        window = new webwindow_extprocess(handler, "https://example.test/", "", 0, {10, 20, 300, 200}, "", {}, false,
                                          webwindow_defs::TopLeft, "", "", "", "", true, "", 0);
    } catch (const std::exception& e) {
        std::cerr << "backend_exit_probe: " << e.what() << std::endl;
        return 1;
    }
    const auto process = manager->browserProcess();
    std::cout << "cache " << (process ? process->ownCacheFolder() : std::string()) << std::endl;
    window->executeJS("!flood");
    for (int i = 0; i < 20000 && g_titles.load() < 100; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (g_titles.load() < 50) {
        std::cerr << "backend_exit_probe: the page's events did not come" << std::endl;
        return 1;
    }
    // With exit in a handler, that exit runs on the back end's thread.
    for (int i = 0; i < 300 && g_exitInHandler; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (g_exitInHandler) {
        std::cerr << "backend_exit_probe: the handler's exit did not end the process" << std::endl;
        return 1;
    }
    return 0;
}
