// The parts of the window commands that need no display: the dialog's default
// path for a page's initial folder, and zoom changes kept to the zoom range.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "native_window_logic.h"
#include "native_window_process_message_handler.h"
#include "qxtest/temp_dir.h"

namespace {

using native_window::NativeWindowProcessMessageDelegate;

class InitialFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(dir_ + "/file.txt") << "x";
        ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    }
    const qxtest::TempDir temp_{"qx-initial-folder-"};
    const std::string dir_ = temp_.path();
};

TEST_F(InitialFolder, ExistingMissingAndUnusablePaths)
{
    const struct {
        std::string folder;
        std::string expected;
    } cases[] = {
        // Existing folders end in "/".
        {"/tmp", "/tmp/"},
        {"/tmp/", "/tmp/"},
        {"/", "/"},
        {dir_ + "/sub", dir_ + "/sub/"},
        // An existing file is given as it is.
        {dir_ + "/file.txt", dir_ + "/file.txt"},
        // Missing, in an existing folder: the path itself, without a final "/".
        {dir_ + "/new.txt", dir_ + "/new.txt"},
        {dir_ + "/newdir/", dir_ + "/newdir"},
        // Missing, and so is its folder; or nothing usable at all.
        {dir_ + "/none/new.txt", ""},
        {"/qx-no-such-parent/child", ""},
        {"", ""},
        {"relative-name-that-is-missing", ""},
        {std::string("/tmp\0/x", 7), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeWindowProcessMessageDelegate::resolveInitialFolder(c.folder), c.expected) << c.folder;
}

TEST(StripTrailingSlash, RemovesOneSlashOnly)
{
    EXPECT_EQ(NativeWindowProcessMessageDelegate::stripTrailingSlash("/a/b/"), "/a/b");
    EXPECT_EQ(NativeWindowProcessMessageDelegate::stripTrailingSlash("/a/b//"), "/a/b/");
    EXPECT_EQ(NativeWindowProcessMessageDelegate::stripTrailingSlash("/a/b"), "/a/b");
    EXPECT_EQ(NativeWindowProcessMessageDelegate::stripTrailingSlash(""), "");
}

TEST(DialogModes, SaveAsksBeforeOverwriting)
{
    EXPECT_EQ(NativeWindowProcessMessageDelegate::kOpenMode, 0);
    EXPECT_EQ(NativeWindowProcessMessageDelegate::kOpenMultipleMode, 1);
    EXPECT_EQ(NativeWindowProcessMessageDelegate::kOpenFolderMode, 2);
    EXPECT_EQ(NativeWindowProcessMessageDelegate::kSaveMode, 0x01000003);
}

TEST(ChangedZoomPercent, SumIsKeptToTheZoomRange)
{
    const struct {
        int current;
        int delta;
        int expected;
    } cases[] = {
        {150, -10, 140},
        {100, 0, 100},
        {480, 20, 500},
        {500, 1, 500},
        {150, INT_MAX, 500},
        {INT_MAX, INT_MAX, 500},
        {30, -10, 20},
        {150, INT_MIN, 20},
        {INT_MIN, INT_MIN, 20},
        {INT_MIN, INT_MAX, 20},
        // No browser yet: the current zoom reads as 0.
        {0, 10, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(native_window_logic::changedZoomPercent(c.current, c.delta), c.expected)
            << c.current << " + " << c.delta;
}

TEST(ChangedZoomPercent, RangeIsWhereTheMappingsAreInverse)
{
    for (int percent : {native_window_logic::kMinZoomPercent, 100, native_window_logic::kMaxZoomPercent})
        EXPECT_EQ(native_window_logic::zoomLevelToPercent(native_window_logic::zoomPercentToLevel(percent)), percent);
}

}  // namespace
