// Shared by the benchmarks that run on the algorithm helpers.
#pragma once

#include "algorithms/AlgorithmThread.h"

// Restarts the worker with `helpers` fresh helper threads. Always: helpers end when a render
// window they were started under is destroyed (a bench window of an earlier case, or of this
// case's estimating run), yet stay counted, and every band would then run on the caller.
inline void UseHelpers(int helpers)
{
    theAlgorithmThread.StopWorker();
    theAlgorithmThread.StartWorker(helpers);
}

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

// Wall-clock and process CPU seconds (every thread) of one call.
struct TimedRun {
    double real = 0, cpu = 0;
};

template <class Fn>
TimedRun TimeRun(Fn&& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    fn();
    const std::clock_t c1 = std::clock();
    const auto t1 = std::chrono::steady_clock::now();
    return { std::chrono::duration<double>(t1 - t0).count(), double(c1 - c0) / CLOCKS_PER_SEC };
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
