#pragma once

// A window manager on the test display for the whole test program:
// register with ::testing::AddGlobalTestEnvironment(new
// qxtest::WindowManagerEnvironment).

#include <gtest/gtest.h>

#include "qxtest/x11_windows.h"

namespace qxtest {

class WindowManagerEnvironment : public ::testing::Environment {
public:
    // Fails the program's tests when no window manager comes up.
    void SetUp() override;
    void TearDown() override;

private:
    WindowManager wm_;
};

}  // namespace qxtest
