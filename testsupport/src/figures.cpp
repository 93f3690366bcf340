/*
 * Helpers for benchmark figures: a nearest-rank percentile and the milliseconds elapsed since a
 * start time.
 */
#include "qxtest/figures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qxtest {

// p is a fraction. Of five values, 0.5 picks sorted index round(0.5*4) = 2. Empty input gives 0,
// and a p above 1 is capped at the last value.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at =
        std::min(values.size() - 1, static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1))));
    return values[at];
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qxtest
