// Cost of a trace scope and a one-line message, with the channel off and on
// (records go to a callback sink that drops them).
#include <benchmark/benchmark.h>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/function_trace_scope.h"
#include "foundation/log/sinks.h"

namespace {

foundation::log::diagnostic_logger g_off("bench.off");
foundation::log::diagnostic_logger g_on("bench.on");

void BM_TraceScopeDisabled(benchmark::State& state)
{
    g_off.set_mask(0);
    for (auto _ : state) {
        QX_TRACE_FUNCTION(g_off);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TraceScopeDisabled);

void BM_MessageDisabled(benchmark::State& state)
{
    g_off.set_mask(0);
    int n = 0;
    for (auto _ : state) {
        if (g_off.enabled(4))
            g_off.write(4, "value " + std::to_string(++n));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MessageDisabled);

void BM_TraceScopeEnabled(benchmark::State& state)
{
    g_on.set_mask(32);
    const auto sink = foundation::log::add_callback_sink([](const foundation::log::diagnostic_record&) {});
    for (auto _ : state) {
        QX_TRACE_FUNCTION(g_on);
        benchmark::ClobberMemory();
    }
    foundation::log::remove_sink(sink);
}
BENCHMARK(BM_TraceScopeEnabled)->ThreadRange(1, 4);

}  // namespace

BENCHMARK_MAIN();
