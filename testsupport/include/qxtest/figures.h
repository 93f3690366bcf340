#pragma once

// Figures the benchmarks print.

#include <chrono>
#include <vector>

namespace qxtest {

// The value at fraction `p` (0 to 1) of the sorted values, rounded to the
// nearest rank; 0 for no values.
double percentile(std::vector<double> values, double p);

// Milliseconds from `start` to now.
double msSince(std::chrono::steady_clock::time_point start);

}  // namespace qxtest
