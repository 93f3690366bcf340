// Exit with in-process windows open, repeated: while four host threads call
// executeJS, and the example host leaving its window open. Every run ends
// with status 0; no signal, no hang.

#include <gtest/gtest.h>

#include <string>

#include "qxtest/child_process.h"

namespace {

const std::string kPage = "file://" QX_DEMO_PAGE;

TEST(InProcessExit, ExitWhileFourThreadsCallExecuteJsEndsCleanly)
{
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        qxtest::ChildProcess probe({QX_EXIT_PROBE, kPage});
        ASSERT_EQ(probe.readLine(std::chrono::seconds(60)), "storm");
        EXPECT_EQ(probe.wait(std::chrono::seconds(30)), 0);
    }
}

// A worker forked from the host calls exit(0): the exit hooks run there
// too, where the engine and its thread are the parent's. The worker ends at
// once and the parent's window goes on.
TEST(InProcessExit, AForkedWorkersExitLeavesTheParentsEngineAlone)
{
    qxtest::ChildProcess probe({QX_EXIT_PROBE, kPage, "fork-exit"});
    EXPECT_EQ(probe.readLineStarting("worker ", std::chrono::seconds(90)), "worker ended");
    // The window's private storage is the parent's: the child's exit leaves it.
    EXPECT_EQ(probe.readLineStarting("cache ", std::chrono::seconds(30)), "cache kept");
    EXPECT_EQ(probe.readLineStarting("answer ", std::chrono::seconds(30)), "answer 42");
    EXPECT_EQ(probe.wait(std::chrono::seconds(30)), 0);
}

// A host started with its standard input closed: what the engine opens in
// the host's process (its display connection, its wake-ups, the sockets to
// its web processes) stays clear of descriptor 0, which a host may read.
TEST(InProcessExit, AHostStartedWithoutStandardInputKeepsDescriptorZeroClear)
{
    qxtest::ChildProcess probe({QX_EXIT_PROBE, kPage, "closed-stdin"});
    const std::string zero = probe.readLineStarting("zero ", std::chrono::seconds(90));
    EXPECT_TRUE(zero == "zero closed" || zero == "zero /dev/null") << zero;
    EXPECT_EQ(probe.readLineStarting("answer ", std::chrono::seconds(30)), "answer 42");
    EXPECT_EQ(probe.wait(std::chrono::seconds(30)), 0);
}

TEST(InProcessExit, TheExampleLeavingItsWindowOpenExitsCleanly)
{
    for (int run = 0; run < 25; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        qxtest::ChildProcess host({QX_INPROCESS_HOST, "--leave-open", kPage});
        EXPECT_EQ(host.readLineStarting("page title: ", std::chrono::seconds(60)).empty(), false);
        EXPECT_EQ(host.wait(std::chrono::seconds(30)), 0);
    }
}

}  // namespace
