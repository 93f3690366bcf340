// With QX_DIAG_LOG set and no QX_DIAG_LOG_FILE, records go to standard error,
// and malformed entries are reported there once. The channels are made inside
// the test, after standard error is redirected, because the first channel
// reads the environment.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/log/diagnostic_logger.h"

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DiagnosticStandardError, ChannelsWithoutAFileWriteToStandardError)
{
    setenv("QX_DIAG_LOG", "stderr.messages=4, broken", 1);
    unsetenv("QX_DIAG_LOG_FILE");

    char path[] = "/tmp/qxdiag_stderr_XXXXXX";
    const int capture = mkstemp(path);
    ASSERT_GE(capture, 0);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(capture, 2);
    {
        foundation::log::diagnostic_logger messages("stderr.messages");
        foundation::log::diagnostic_logger other("stderr.other");
        if (messages.enabled(4))
            messages.write(4, "to standard error");
        if (other.enabled(4))
            other.write(4, "never");
        foundation::log::diagnostic_logger later("stderr.later");  // no second report
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(capture);

    const std::string said = read_all(path);
    std::remove(path);
    EXPECT_NE(said.find("stderr.messages <4> to standard error"), std::string::npos) << said;
    EXPECT_EQ(said.find("never"), std::string::npos) << said;
    const std::string report = "QX_DIAG_LOG: entries that are not NAME=MASK were ignored";
    const auto first = said.find(report);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(report, first + 1), std::string::npos) << said;
}

}  // namespace
