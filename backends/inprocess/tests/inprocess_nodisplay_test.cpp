// Without a display the in-process browser cannot start: the window's
// constructor fails with a clear error, and the host exits cleanly after.

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "qxtest/e2e_support.h"
#include "webwindowManager_inprocess.h"
#include "webwindow_inprocess.h"

namespace {

TEST(InProcessWithoutDisplay, TheConstructorFailsWithAClearError)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    qxe2e::RecordingHandler handler;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            webwindow_inprocess window(handler, "about:blank", {0, 0, 100, 100}, webwindow_defs::TopLeft, "Standard",
                                       {}, "", false);
            ADD_FAILURE() << "a window without a display";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("failed to initialise"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(webwindowManager_inprocess::Instance()->isBrowserRunning());
    }
    EXPECT_EQ(handler.size(), 0u);
}

}  // namespace
