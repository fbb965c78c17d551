// Processor load from the system's per-processor counters, for the processors we may use.
#include "platform/ProcessorLoad.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {

// Splits the text at newlines and keeps only "cpuN" lines, since the summed "cpu " line fails the
// digit test. For example, "cpu2 10 1 5 100 3 0 2 0" gives processor 2, busy 10+1+5+0+2+0 = 18 and
// total 18+100+3 = 121.
std::vector<ProcessorTicks> ParseProcessorTicks(std::string_view stat)
{
    std::vector<ProcessorTicks> out;
    while (!stat.empty()) {
        const size_t end = std::min(stat.find('\n'), stat.size());
        std::string_view line = stat.substr(0, end);
        // Steps past the newline; on a last line without one, end equals the size and the min
        // keeps the removal in bounds.
        stat.remove_prefix(std::min(end + 1, stat.size()));
        // "cpuN user nice system idle iowait irq softirq steal ..."; the line "cpu " sums them.
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9')
            continue;
        line.remove_prefix(3);
        uint64_t field[8] = {};
        int index = -1, count = 0;
        // Round -1 reads the processor number that follows "cpu"; rounds 0 to 7 fill the counters,
        // and a token without digits ends the line.
        for (int i = -1; i < 8 && !line.empty(); ++i) {
            while (!line.empty() && line.front() == ' ')
                line.remove_prefix(1);
            uint64_t v = 0;
            size_t digits = 0;
            // Stops taking digits before v * 10 + 9 could overflow a uint64_t.
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && v < (UINT64_MAX - 9) / 10)
                v = v * 10 + uint64_t(line[digits++] - '0');
            if (digits == 0)
                break;
            line.remove_prefix(digits);
            if (i < 0)
                index = int(std::min<uint64_t>(v, 4096));
            else
                field[i] = v, count = i + 1;
        }
        // Older kernels give fewer fields; idle is the fourth.
        if (index < 0 || count < 4)
            continue;
        ProcessorTicks t;
        t.processor = index;
        t.busy = field[0] + field[1] + field[2] + field[5] + field[6] + field[7];
        t.total = t.busy + field[3] + field[4];
        out.push_back(t);
    }
    return out;
}

// Adds each allowed processor's busy ticks between the readings and turns them into seconds. It
// subtracts this process's own time and divides by the interval to get the processors others kept
// busy. For example, 4 allowed, 2 s, 5 s busy and 1 s own give (5 - 1) / 2 = 2 busy, so 2 are
// free.
double IdleBetween(const std::vector<ProcessorTicks>& before, const std::vector<ProcessorTicks>& after,
                   const std::vector<int>& allowed, double seconds, double ownSeconds, double ticksPerSecond)
{
    if (seconds <= 0 || ticksPerSecond <= 0 || allowed.empty())
        return -1;
    double busy = 0;
    for (int cpu : allowed) {
        auto find = [cpu](const std::vector<ProcessorTicks>& v) -> const ProcessorTicks* {
            for (const ProcessorTicks& t : v)
                if (t.processor == cpu)
                    return &t;
            return nullptr;
        };
        const ProcessorTicks *a = find(before), *b = find(after);
        if (!a || !b || b->busy < a->busy)
            return -1; // a processor that came or went, or counters that restarted
        busy += double(b->busy - a->busy) / ticksPerSecond;
    }
    // Own time above the measured busy time counts as zero busy, never negative.
    const double others = std::max(0.0, busy - std::max(0.0, ownSeconds)) / seconds;
    return std::clamp(double(allowed.size()) - others, 0.0, double(allowed.size()));
}

namespace {

struct LoadLook {
    std::chrono::steady_clock::time_point at;
    std::vector<ProcessorTicks> ticks;
    double ownSeconds = 0;
};

bool TakeLoadLook(LoadLook& look)
{
    // "e" opens the file close-on-exec.
    std::FILE* f = std::fopen("/proc/stat", "re");
    if (!f)
        return false;
    // Takes a single read of at most 64 KiB; the resize keeps only the bytes read.
    std::string text(64 * 1024, '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    look.ticks = ParseProcessorTicks(text);
    rusage own {};
    if (look.ticks.empty() || getrusage(RUSAGE_SELF, &own) != 0)
        return false;
    // This process's user plus system time, in seconds.
    look.ownSeconds = double(own.ru_utime.tv_sec + own.ru_stime.tv_sec) +
                      double(own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6;
    look.at = std::chrono::steady_clock::now();
    return true;
}

} // namespace

// The statics are shared by all callers, so the mutex serialises them. The first successful look
// only stores a baseline, so the answer stays -1 until a second look.
double IdleProcessorsForUs()
{
    static std::mutex lock;
    static LoadLook last;
    static bool haveLast = false;
    static double answer = -1;
    std::lock_guard<std::mutex> guard(lock);
    const auto now = std::chrono::steady_clock::now();
    if (haveLast && now - last.at < std::chrono::milliseconds(kIdleWindowMs))
        return answer;
    LoadLook look;
    // A failed read keeps the previous look, so the next call still measures from it.
    if (!TakeLoadLook(look))
        return answer;
    if (haveLast) {
        cpu_set_t set;
        CPU_ZERO(&set);
        std::vector<int> allowed;
        // When the affinity cannot be read, allowed stays empty and IdleBetween gives -1.
        if (sched_getaffinity(0, sizeof(set), &set) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set))
                    allowed.push_back(cpu);
        const double seconds = std::chrono::duration<double>(look.at - last.at).count();
        // _SC_CLK_TCK is the clock ticks per second that /proc/stat counts in.
        answer = IdleBetween(last.ticks, look.ticks, allowed, seconds, look.ownSeconds - last.ownSeconds,
                             double(sysconf(_SC_CLK_TCK)));
    }
    last = std::move(look);
    haveLast = true;
    return answer;
}

} // namespace platform
