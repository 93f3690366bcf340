#pragma once

// The two back ends side by side for end-to-end tests that hold for both:
// each opens a window of its kind on the real browser.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "qxtest/e2e_support.h"
#include "qxtest/temp_dir.h"
#include "webwindowManager_extprocess.h"
#include "webwindow_extprocess.h"
#include "webwindow_inprocess.h"

namespace qxe2e {

struct Backend {
    const char* name;
    bool inProcess;
    std::function<IWebWindow*(RecordingHandler&, const std::string& url, webwindow_defs::_WindowPosition)> open;
};

inline const webwindow_defs::_WindowPosition kBackendPosition{40, 50, 400, 300};

inline const Backend kBackends[] = {
    {"in-process", true,
     [](RecordingHandler& h, const std::string& url, webwindow_defs::_WindowPosition position) -> IWebWindow* {
         return new webwindow_inprocess(h, url, "", 0, position, "Standard", {}, false, webwindow_defs::TopLeft, "", "",
                                        "", false);
     }},
    {"out-of-process", false,
     [](RecordingHandler& h, const std::string& url, webwindow_defs::_WindowPosition position) -> IWebWindow* {
         return new webwindow_extprocess(h, url, "", 0, position, "Standard", {}, false, webwindow_defs::TopLeft, "",
                                         "", "", "", false, "", 0);
     }},
};

inline std::unique_ptr<IWebWindow> openWindow(const Backend& backend, RecordingHandler& handler, const std::string& url,
                                              webwindow_defs::_WindowPosition position = kBackendPosition)
{
    return std::unique_ptr<IWebWindow>(backend.open(handler, url, position));
}

// Well below the 30 s after which the back ends fail an unanswered script,
// screenshot or PDF: an answer that comes within it did not wait for that bound.
constexpr std::chrono::milliseconds kAnswerLimit{10000};

// Bounds for a loaded machine, and the browser process let go after each test.
class BothBackendsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BrowserProcessSettings settings;
        settings.startupTimeoutMs = 60000;
        settings.creationTimeoutMs = 60000;
        settings.stopTimeoutMs = 20000;
        webwindowManager_extprocess::Instance()->setSettings(settings);
    }
    void TearDown() override { webwindowManager_extprocess::Instance()->closeBrower(); }

    // The window runs scripts: its page answers one in time.
    static void expectAnswers(IWebWindow& window, const RecordingHandler& handler)
    {
        const std::size_t mark = handler.size();
        window.executeJS("6*7");
        EXPECT_GE(handler.waitFor("onJavaScriptReturn(0,42)", mark, kAnswerLimit), 0) << handler.dump();
    }

    qxtest::TempDir dir_;
};

}  // namespace qxe2e
