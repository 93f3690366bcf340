// The cache folder a host names for a window, as it reaches the browser:
// a relative one against the host's working folder, what is missing of it
// made, an unusable one told and not passed on; against the scripted child.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "backend_test_support.h"
#include "log_capture.h"

namespace {

using qxtest::BackendTest;
using qxtest::ChildLog;
using qxtest::RecordingHandler;

class CachePathTest : public BackendTest {
protected:
    // The cache path the child was given for a window made with `cachePath`.
    std::string passedOn(const std::string& cachePath)
    {
        RecordingHandler handler;
        auto window = std::make_unique<webwindow_extprocess>(
            handler, "https://example.test/", "", 0, webwindow_defs::_WindowPosition{10, 20, 300, 200}, "",
            std::vector<std::string>{}, false, webwindow_defs::TopLeft, "", "", "", cachePath, false, "", 0);
        const int id = window->windowId();
        const ChildLog log = qxtest::waitForLog(
            dir(),
            [id](const ChildLog& l) {
                for (const auto& r : l.received)
                    if (r.parsed && r.message.has_new_window() && r.message.window_id() == id)
                        return true;
                return false;
            },
            "the creation message");
        window->close();
        for (const auto& r : log.received)
            if (r.parsed && r.message.has_new_window() && r.message.window_id() == id)
                return r.message.new_window().cache_path();
        return "<none>";
    }
};

TEST_F(CachePathTest, RelativeFoldersAreTheHostsAndUnusableOnesAreTold)
{
    const std::string work = dir() + "/work";
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    std::ofstream(work + "/plain") << "a file";
    std::string previous(4096, '\0');
    ASSERT_NE(::getcwd(&previous[0], previous.size()), nullptr);
    previous.resize(previous.find('\0'));
    ASSERT_EQ(::chdir(work.c_str()), 0);

    const struct {
        std::string given, passed;
        const char* told;  // the reason in the log line, for one not passed on
    } cases[] = {
        {"", "", nullptr},
        {work + "/absolute", work + "/absolute", nullptr},
        {"relative/cache", work + "/relative/cache", nullptr},
        {"./dot", work + "/./dot", nullptr},
        {"plain/cache", "", "is not a folder"},
        {"plain", "", "is not a folder"},
        {std::string("nul\0x", 5), "", "NUL"},
        {"/proc/nope", "", "cannot be made"},  // as root too, which may "write" in /proc
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        qxe2e::LogCapture log;
        EXPECT_EQ(passedOn(c.given), c.passed);
        if (c.told)
            EXPECT_TRUE(log.has("cachePath for window ", c.told)) << ::testing::PrintToString(log.lines());
        else
            EXPECT_EQ(log.count("cachePath for window "), 0u) << ::testing::PrintToString(log.lines());
        // One passed on is there, made private to this user.
        struct stat st {};
        if (!c.passed.empty()) {
            EXPECT_EQ(::stat(c.passed.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0077, 0u);
        }
    }
    ASSERT_EQ(::chdir(previous.c_str()), 0);
}

}  // namespace
