#include "foundation/log/function_trace_scope.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "qxtest/capture_sink.h"

namespace fl = foundation::log;

namespace {

constexpr std::uint32_t kEntry = 32;
constexpr std::uint32_t kExit = 64;

struct Expected {
    std::uint32_t severity;
    std::string message;
    int depth;
};

void expect_records(const std::vector<fl::diagnostic_record>& got, const std::vector<Expected>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].severity, want[i].severity) << "record " << i;
        EXPECT_EQ(got[i].message, want[i].message) << "record " << i;
        EXPECT_EQ(got[i].depth, want[i].depth) << "record " << i;
    }
}

TEST(FunctionTraceScope, NormalReturnWritesSignatureTwice)
{
    qxtest::CaptureSink sink("trace.normal");
    fl::diagnostic_logger log("trace.normal");
    log.set_mask(kEntry);
    {
        FunctionTraceScope scope(log, "void f()");
    }
    expect_records(sink.records(), {{kEntry, "void f()", 0}, {kExit, "void f()", 0}});
}

TEST(FunctionTraceScope, ExceptionLeavingTheCallMarksTheExit)
{
    qxtest::CaptureSink sink("trace.throw");
    fl::diagnostic_logger log("trace.throw");
    log.set_mask(kEntry);
    EXPECT_THROW(
        {
            FunctionTraceScope scope(log, "int g(int)");
            throw std::runtime_error("boom");
        },
        std::runtime_error);
    expect_records(sink.records(), {{kEntry, "int g(int)", 0}, {kExit, "int g(int) [throw]", 0}});
}

TEST(FunctionTraceScope, BitClearAtEntryWritesNothingEvenIfSetDuringCall)
{
    qxtest::CaptureSink sink("trace.off");
    fl::diagnostic_logger log("trace.off");
    log.set_mask(kExit);  // bit 64 alone enables nothing
    {
        FunctionTraceScope scope(log, "void h()");
        log.set_mask(kEntry | kExit);
    }
    EXPECT_TRUE(sink.records().empty());
    EXPECT_EQ(log.depth(), 0);
}

TEST(FunctionTraceScope, ExitIsWrittenWhenBitClearedDuringCall)
{
    qxtest::CaptureSink sink("trace.cleared");
    fl::diagnostic_logger log("trace.cleared");
    log.set_mask(kEntry);
    {
        FunctionTraceScope scope(log, "void k()");
        log.set_mask(0);
    }
    expect_records(sink.records(), {{kEntry, "void k()", 0}, {kExit, "void k()", 0}});
}

TEST(FunctionTraceScope, NestedScopesRaiseAndLowerDepth)
{
    qxtest::CaptureSink sink("trace.nested");
    fl::diagnostic_logger log("trace.nested");
    log.set_mask(kEntry);
    {
        FunctionTraceScope outer(log, "outer");
        EXPECT_EQ(log.depth(), 1);
        {
            FunctionTraceScope inner(log, "inner");
            EXPECT_EQ(log.depth(), 2);
        }
        EXPECT_EQ(log.depth(), 1);
    }
    EXPECT_EQ(log.depth(), 0);
    expect_records(sink.records(),
                   {{kEntry, "outer", 0}, {kEntry, "inner", 1}, {kExit, "inner", 1}, {kExit, "outer", 0}});
}

// Two channels, like a stream operation that fetches a traced singleton twice.
TEST(FunctionTraceScope, EachChannelCountsOnlyItsOwnScopes)
{
    qxtest::CaptureSink stream_sink("trace.stream");
    qxtest::CaptureSink manager_sink("trace.manager");
    fl::diagnostic_logger stream_log("trace.stream");
    fl::diagnostic_logger manager_log("trace.manager");
    stream_log.set_mask(kEntry);
    manager_log.set_mask(kEntry);
    {
        FunctionTraceScope send(stream_log, "sendAsync");
        {
            FunctionTraceScope a(manager_log, "instance");
        }
        {
            FunctionTraceScope b(manager_log, "instance");
        }
    }
    expect_records(stream_sink.records(), {{kEntry, "sendAsync", 0}, {kExit, "sendAsync", 0}});
    expect_records(manager_sink.records(),
                   {{kEntry, "instance", 0}, {kExit, "instance", 0}, {kEntry, "instance", 0}, {kExit, "instance", 0}});
}

// A scope opened while another exception is already unwinding the stack.
struct TracesInDestructor {
    fl::diagnostic_logger* log;
    bool inner_throws;
    ~TracesInDestructor()
    {
        try {
            FunctionTraceScope scope(*log, "cleanup");
            if (inner_throws)
                throw std::logic_error("inner");
        } catch (const std::logic_error&) {}
    }
};

TEST(FunctionTraceScope, ExceptionInFlightAtEntryDoesNotMarkTheExit)
{
    qxtest::CaptureSink sink("trace.unwinding");
    fl::diagnostic_logger log("trace.unwinding");
    log.set_mask(kEntry);
    try {
        TracesInDestructor guard{&log, false};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {}
    expect_records(sink.records(), {{kEntry, "cleanup", 0}, {kExit, "cleanup", 0}});
}

TEST(FunctionTraceScope, ExceptionLeavingACallMadeDuringUnwindingMarksTheExit)
{
    qxtest::CaptureSink sink("trace.unwinding.throw");
    fl::diagnostic_logger log("trace.unwinding.throw");
    log.set_mask(kEntry);
    try {
        TracesInDestructor guard{&log, true};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {}
    expect_records(sink.records(), {{kEntry, "cleanup", 0}, {kExit, "cleanup [throw]", 0}});
}

struct Traced {
    fl::diagnostic_logger& log;
    int run(int v)
    {
        QX_TRACE_FUNCTION(log);
        return v + 1;
    }
};

TEST(FunctionTraceScope, MacroWritesTheCompilersSignature)
{
    qxtest::CaptureSink sink("trace.macro");
    fl::diagnostic_logger log("trace.macro");
    log.set_mask(kEntry);
    Traced t{log};
    EXPECT_EQ(t.run(1), 2);
    const auto recs = sink.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_NE(recs[0].message.find("Traced::run(int)"), std::string::npos) << recs[0].message;
    EXPECT_EQ(recs[0].message, recs[1].message);
}

TEST(FunctionTraceScope, ThreadsKeepTheirOwnDepth)
{
    qxtest::CaptureSink sink("trace.threads");
    fl::diagnostic_logger log("trace.threads");
    log.set_mask(kEntry);
    FunctionTraceScope outer(log, "main-thread");
    std::thread t([&log] {
        FunctionTraceScope a(log, "worker");
        FunctionTraceScope b(log, "worker-inner");
    });
    t.join();
    EXPECT_EQ(log.depth(), 1);
    auto recs = sink.records();
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[1].message, "worker");
    EXPECT_EQ(recs[1].depth, 0);
    EXPECT_EQ(recs[2].message, "worker-inner");
    EXPECT_EQ(recs[2].depth, 1);
}

TEST(FunctionTraceScope, NullSignatureWritesEmptyText)
{
    qxtest::CaptureSink sink("trace.null");
    fl::diagnostic_logger log("trace.null");
    log.set_mask(kEntry);
    {
        FunctionTraceScope scope(log, nullptr);
    }
    expect_records(sink.records(), {{kEntry, "", 0}, {kExit, "", 0}});
}

}  // namespace
