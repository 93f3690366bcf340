#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/swallowed.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <boost/log/core/core.hpp>
#include <gtest/gtest.h>

#include "qxtest/capture_sink.h"
#include "qxtest/process_tree.h"

namespace fl = foundation::log;

namespace {

struct ParseCase {
    const char* text;
    bool well_formed;
    std::vector<std::pair<std::string, std::uint32_t>> rules;
};

class ParseMaskRules : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseMaskRules, ParsesEntriesInOrder)
{
    const ParseCase& c = GetParam();
    std::vector<fl::mask_rule> rules;
    EXPECT_EQ(fl::parse_mask_rules(c.text, rules), c.well_formed);
    ASSERT_EQ(rules.size(), c.rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i].name, c.rules[i].first) << i;
        EXPECT_EQ(rules[i].mask, c.rules[i].second) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ParseMaskRules,
                         ::testing::Values(ParseCase{"", true, {}},
                                           ParseCase{"webwindow::messages=4", true, {{"webwindow::messages", 4}}},
                                           ParseCase{"webwindow::messages=4,webwindowmanager::functions=96",
                                                     true,
                                                     {{"webwindow::messages", 4}, {"webwindowmanager::functions", 96}}},
                                           ParseCase{"*=0xffffffff", true, {{"*", 0xffffffffu}}},
                                           ParseCase{" a = 0x10 ; b=010 ,", true, {{"a", 16}, {"b", 8}}},
                                           ParseCase{"a=4,garbage,b=8", false, {{"a", 4}, {"b", 8}}},
                                           ParseCase{"a=,b=x,=4,c=-1,d=0x100000000", false, {}},
                                           ParseCase{"a=4z", false, {}},
                                           ParseCase{"webwindow*=96", true, {{"webwindow*", 96}}}));

TEST(DiagnosticLogger, NameAndDefaultMask)
{
    fl::diagnostic_logger log("test.default.mask");
    EXPECT_EQ(log.name(), "test.default.mask");
    EXPECT_EQ(log.mask(), 0u);
    EXPECT_FALSE(log.enabled(4));
    log.set_mask(4 | 32);
    EXPECT_TRUE(log.enabled(4));
    EXPECT_TRUE(log.enabled(32));
    EXPECT_FALSE(log.enabled(64));
}

TEST(DiagnosticLogger, ChannelMaskReachesExistingAndLaterChannels)
{
    fl::diagnostic_logger before("test.mask.exact");
    fl::diagnostic_logger other("test.mask.other");
    fl::set_channel_mask("test.mask.exact", 96);
    EXPECT_EQ(before.mask(), 96u);
    EXPECT_EQ(other.mask(), 0u);
    fl::diagnostic_logger after("test.mask.exact");
    EXPECT_EQ(after.mask(), 96u);
}

TEST(DiagnosticLogger, PrefixRuleAndLaterRuleWins)
{
    fl::set_channel_mask("test.prefix.*", 4);
    fl::diagnostic_logger a("test.prefix.a");
    EXPECT_EQ(a.mask(), 4u);
    fl::set_channel_mask("test.prefix.b", 16);
    fl::diagnostic_logger b("test.prefix.b");
    EXPECT_EQ(b.mask(), 16u);
    // A later prefix rule covers the exact one too.
    fl::set_channel_mask("test.prefix.*", 64);
    EXPECT_EQ(a.mask(), 64u);
    EXPECT_EQ(b.mask(), 64u);
    fl::diagnostic_logger b2("test.prefix.b");
    EXPECT_EQ(b2.mask(), 64u);
}

TEST(DiagnosticLogger, EnvironmentIsAppliedOnRequest)
{
    fl::diagnostic_logger log("test.env.channel");
    ASSERT_EQ(setenv("QX_DIAG_LOG", "test.env.channel=0x24,test.env.later=8", 1), 0);
    fl::configure_from_environment();
    unsetenv("QX_DIAG_LOG");
    EXPECT_EQ(log.mask(), 0x24u);
    fl::diagnostic_logger later("test.env.later");
    EXPECT_EQ(later.mask(), 8u);
}

TEST(DiagnosticLogger, WriteDeliversSeverityChannelMessageAndDepth)
{
    qxtest::CaptureSink sink("test.write");
    fl::diagnostic_logger log("test.write");
    log.write(4, "first");
    log.adjust_depth(2);
    log.write(16, std::string("second\0part", 11));
    log.adjust_depth(-2);
    const auto recs = sink.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].severity, 4u);
    EXPECT_EQ(recs[0].channel, "test.write");
    EXPECT_EQ(recs[0].message, "first");
    EXPECT_EQ(recs[0].depth, 0);
    EXPECT_EQ(recs[1].severity, 16u);
    EXPECT_EQ(recs[1].message, std::string("second\0part", 11));
    EXPECT_EQ(recs[1].depth, 2);
}

TEST(DiagnosticLogger, DepthIsPerThreadAndPerChannel)
{
    fl::diagnostic_logger a("test.depth.a");
    fl::diagnostic_logger b("test.depth.b");
    a.adjust_depth(3);
    EXPECT_EQ(a.depth(), 3);
    EXPECT_EQ(b.depth(), 0);
    int seen_in_other_thread = -1;
    std::thread t([&] {
        seen_in_other_thread = a.depth();
        a.adjust_depth(1);
    });
    t.join();
    EXPECT_EQ(seen_in_other_thread, 0);
    EXPECT_EQ(a.depth(), 3);
    a.adjust_depth(-3);
    EXPECT_EQ(a.depth(), 0);
}

TEST(DiagnosticLogger, NewChannelStartsAtDepthZero)
{
    {
        fl::diagnostic_logger gone("test.depth.reuse");
        gone.adjust_depth(5);
    }
    fl::diagnostic_logger fresh("test.depth.reuse");
    EXPECT_EQ(fresh.depth(), 0);
}

TEST(DiagnosticLogger, RemovedSinkGetsNothing)
{
    fl::diagnostic_logger log("test.remove");
    std::vector<std::string> got;
    const auto h = fl::add_callback_sink([&](const fl::diagnostic_record& r) {
        if (r.channel == "test.remove")
            got.push_back(r.message);
    });
    log.write(4, "kept");
    fl::remove_sink(h);
    log.write(4, "dropped");
    fl::remove_sink(h);  // twice is harmless
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "kept");
}

TEST(DiagnosticLogger, DisabledCoreWritesNothing)
{
    qxtest::CaptureSink sink("test.core.off");
    fl::diagnostic_logger log("test.core.off");
    boost::log::core::get()->set_logging_enabled(false);
    log.write(4, "hidden");
    boost::log::core::get()->set_logging_enabled(true);
    log.write(4, "shown");
    const auto recs = sink.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].message, "shown");
}

TEST(DiagnosticLogger, NoSinkMeansNoConsoleOutput)
{
    fl::diagnostic_logger log("test.quiet");
    testing::internal::CaptureStderr();
    log.write(4, "nowhere");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("nowhere"), std::string::npos) << err;
}

TEST(DiagnosticLogger, FileSinkWritesOneLinePerRecord)
{
    char path[] = "/tmp/qxdiag_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    fl::diagnostic_logger log("test.file");
    const std::set<int> before = qxtest::openDescriptors();
    const auto h = fl::add_file_sink(path);
    // No program the process starts inherits the log file.
    for (const int opened : qxtest::openDescriptors())
        if (before.count(opened) == 0) {
            EXPECT_NE(fcntl(opened, F_GETFD) & FD_CLOEXEC, 0) << qxtest::descriptorTarget(opened);
        }
    log.write(4, "line one");
    log.adjust_depth(1);
    log.write(32, "line two");
    log.adjust_depth(-1);
    fl::remove_sink(h);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::remove(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("test.file <4> line one"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("test.file <32>   line two"), std::string::npos) << lines[1];
}

TEST(DiagnosticLogger, FileSinkOnBadPathThrows)
{
    EXPECT_THROW(fl::add_file_sink("/nonexistent-dir/x/log.txt"), std::runtime_error);
}

TEST(DiagnosticLogger, ConcurrentWritersLoseNothing)
{
    qxtest::CaptureSink sink("test.concurrent");
    fl::diagnostic_logger log("test.concurrent");
    constexpr int kThreads = 4, kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kPerThread; ++i)
                log.write(4, std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(sink.records().size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace

namespace {

// What a catch block swallowed is written, with its place, when the channel
// is on, and nothing escapes the helper.
TEST(SwallowedLog, NamesThePlaceAndWhatWasCaught)
{
    qxtest::CaptureSink sink("swallowed", fl::severity::message);
    try {
        throw std::runtime_error("peer gone");
    } catch (...) {
        fl::log_swallowed("closing the socket");
    }
    try {
        throw 42;
    } catch (...) {
        fl::log_swallowed(nullptr);
    }
    EXPECT_EQ(sink.messages(),
              (std::vector<std::string>{"closing the socket: ignored peer gone", "?: ignored unknown exception"}));
}

TEST(SwallowedLog, WritesNothingWhenTheChannelIsOff)
{
    qxtest::CaptureSink sink("swallowed");
    try {
        throw std::runtime_error("quiet");
    } catch (...) {
        fl::log_swallowed("here");
    }
    EXPECT_TRUE(sink.messages().empty());
}

}  // namespace
