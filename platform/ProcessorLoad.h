// How busy the processors this process may run on are, as the system counts it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// Processors among those this process may run on that the rest of the system leaves free, as
// the system's per-processor counters tell since the last look (at least kIdleWindowMs before;
// a newer look gives the last answer again). This process's own work counts as free: it is
// the room its threads have. -1 before a first look has been taken, or where the counters
// cannot be read. The load average cannot tell this: it counts what runs on every processor,
// also on those the process is not allowed on.
double IdleProcessorsForUs();
constexpr int kIdleWindowMs = 50;

// Per-processor times of the system's counters (/proc/stat), in clock ticks.
struct ProcessorTicks {
    int processor = -1;
    uint64_t busy = 0;  // user, nice, system, irq, softirq and steal
    uint64_t total = 0; // busy, idle and iowait
};
std::vector<ProcessorTicks> ParseProcessorTicks(std::string_view stat);
// Free processors among `allowed` between two readings `seconds` apart, while this process used
// `ownSeconds` of processor time: allowed - (their busy time - ownSeconds) / seconds.
double IdleBetween(const std::vector<ProcessorTicks>& before, const std::vector<ProcessorTicks>& after,
                   const std::vector<int>& allowed, double seconds, double ownSeconds, double ticksPerSecond);

} // namespace platform
