// Where the calling thread's wall-clock time goes: running on a processor, waiting in the run
// queue for one (the machine is loaded), or neither: asleep on a lock, a condition or the X
// server's reply. Read from the kernel's per-thread scheduler figures.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

struct ThreadTimes {
    int64_t wallNs = 0, cpuNs = 0, queuedNs = 0;
};

inline ThreadTimes ReadThreadTimes()
{
    ThreadTimes t;
    t.wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long run = 0, wait = 0;
        if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) {
            t.cpuNs = int64_t(run);
            t.queuedNs = int64_t(wait);
        }
        std::fclose(f);
    }
    return t;
}

// Per-frame counters between construction and Report: cpu_ms, run_queue_ms and asleep_ms
// (the rest of the wall time).
class ThreadTimeSplit {
public:
    ThreadTimeSplit() : m_start(ReadThreadTimes()) {}
    void Report(benchmark::State& state, int64_t frames) const
    {
        if (frames <= 0)
            return;
        const ThreadTimes end = ReadThreadTimes();
        const double wall = double(end.wallNs - m_start.wallNs) / 1e6 / double(frames);
        const double cpu = double(end.cpuNs - m_start.cpuNs) / 1e6 / double(frames);
        const double queued = double(end.queuedNs - m_start.queuedNs) / 1e6 / double(frames);
        state.counters["cpu_ms"] = cpu;
        state.counters["run_queue_ms"] = queued;
        state.counters["asleep_ms"] = wall - cpu - queued;
    }

private:
    ThreadTimes m_start;
};

// The same split summed over the frames between Begin and End calls, for loops that do other
// work between frames.
class FrameTimeSum {
public:
    void Begin() { m_begin = ReadThreadTimes(); }
    void End()
    {
        const ThreadTimes end = ReadThreadTimes();
        m_wall += end.wallNs - m_begin.wallNs;
        m_cpu += end.cpuNs - m_begin.cpuNs;
        m_queued += end.queuedNs - m_begin.queuedNs;
        ++m_frames;
    }
    void Report(benchmark::State& state) const
    {
        if (m_frames <= 0)
            return;
        const double n = double(m_frames) * 1e6;
        state.counters["cpu_ms"] = double(m_cpu) / n;
        state.counters["run_queue_ms"] = double(m_queued) / n;
        state.counters["asleep_ms"] = double(m_wall - m_cpu - m_queued) / n;
    }

private:
    ThreadTimes m_begin;
    int64_t m_wall = 0, m_cpu = 0, m_queued = 0, m_frames = 0;
};
