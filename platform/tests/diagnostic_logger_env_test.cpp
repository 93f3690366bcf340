// Channels read QX_DIAG_LOG and QX_DIAG_LOG_FILE when the first one is
// created; this program sets both before any channel exists.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"

namespace {

std::string make_log_path()
{
    char path[] = "/tmp/qxdiag_env_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    return path;
}

struct Environment {
    std::string log_path = make_log_path();
    Environment()
    {
        setenv("QX_DIAG_LOG", "env.messages=4, env.trace*=0x60, broken, env.other=8", 1);
        setenv("QX_DIAG_LOG_FILE", log_path.c_str(), 1);
    }
    ~Environment() { std::remove(log_path.c_str()); }
};

// Constructed before the channels below, in this order.
Environment g_environment;
foundation::log::diagnostic_logger g_messages("env.messages");
foundation::log::diagnostic_logger g_trace("env.trace.functions");
foundation::log::diagnostic_logger g_unnamed("env.unnamed");

std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(DiagnosticEnvironment, MasksComeFromTheEnvironment)
{
    EXPECT_EQ(g_messages.mask(), 4u);
    EXPECT_EQ(g_trace.mask(), 0x60u);
    EXPECT_EQ(g_unnamed.mask(), 0u);
    foundation::log::diagnostic_logger later("env.other");
    EXPECT_EQ(later.mask(), 8u);  // the malformed entry before it is skipped
}

TEST(DiagnosticEnvironment, RecordsGoToTheNamedFile)
{
    if (g_messages.enabled(4))
        g_messages.write(4, "hello file");
    {
        QX_TRACE_FUNCTION(g_trace);  // bit 32 is set by 0x60
    }
    if (g_unnamed.enabled(4))
        g_unnamed.write(4, "never");
    const auto lines = read_lines(g_environment.log_path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("env.messages <4> hello file"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("env.trace.functions <32> "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("TestBody"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("env.trace.functions <64> "), std::string::npos) << lines[2];
}

}  // namespace
