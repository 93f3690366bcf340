/*
 * A test environment that starts the window manager before tests and stops it afterwards.
 */
#include "qxtest/window_manager_environment.h"

#include <string>

namespace qxtest {

void WindowManagerEnvironment::SetUp()
{
    std::string error;
    ASSERT_TRUE(wm_.ensureRunning(error)) << error;
}

void WindowManagerEnvironment::TearDown()
{
    wm_.stop();
}

}  // namespace qxtest
