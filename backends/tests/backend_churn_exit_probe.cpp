// A host of the out-of-process back end (against the scripted child) that
// exits while another of its threads makes and closes windows:
//
//   backend_churn_exit_probe TESTDIR DELAY_MS
//       A thread opens and closes windows one after the other (each close of
//       the last window lets its browser process go); the main thread prints
//       "exiting" after DELAY_MS and calls exit(0).

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "qxtest/quiet_handler.h"
#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: backend_churn_exit_probe TESTDIR DELAY_MS" << std::endl;
        return 2;
    }
    auto* manager = webwindowManager_extprocess::Instance();
    BrowserProcessSettings settings;
    settings.executablePath = QX_SCRIPTED_CHILD;
    settings.stopTimeoutMs = 1000;
    manager->setSettings(settings);
    manager->setStartupOptions(std::string("--qx-test-dir=") + argv[1]);
    static qxtest::QuietHandler handler;
    std::thread([] {
        for (;;) {
            try {
                std::unique_ptr<webwindow_extprocess> window(
                    new webwindow_extprocess(handler, "https://example.test/", "", 0, {10, 20, 300, 200}, "", {}, false,
                                             webwindow_defs::TopLeft, "", "", "", "", false, "", 0));
                window->close();
            } catch (const std::exception&) {
                // Once the exit has begun no browser process starts.
            }
        }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    std::cout << "exiting" << std::endl;
    std::exit(0);
}
