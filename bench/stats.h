// Statistics of the benchmarks' repetitions.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

// The q-th quantile of the values, interpolated between neighbours.
inline double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    double at = q * static_cast<double>(values.size() - 1);
    size_t below = static_cast<size_t>(at);
    if (below + 1 >= values.size()) return values.back();
    return values[below] + (at - static_cast<double>(below)) * (values[below + 1] - values[below]);
}
