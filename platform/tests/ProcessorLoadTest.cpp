/*
 * Tests the processor-load code at three levels: parsing /proc/stat text into per-processor busy
 * and total ticks, turning two such readings into the number of processors left idle for us, and
 * the live call, which is primed once and then asked again after its window.
 */
#include "platform/ProcessorLoad.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace platform;

TEST(ProcessorLoad, TheSystemCountersAreReadPerProcessor)
{
    // As Linux writes /proc/stat: the sum first, then each processor; an old kernel's short line;
    // lines that are not processors.
    const char* stat = "cpu  900 10 300 5000 20 1 2 3 0 0\n"
                       "cpu0 100 1 50 1000 5 1 1 1 0 0\n"
                       "cpu1 200 2 60 900 6 0 0 0 0 0\n"
                       "cpu12 7 0 3 90\n"
                       "cpufreq 1 2 3 4\n"
                       "intr 123 4 5\n"
                       "cpu3 1 2\n"
                       "ctxt 42\n";
    // Only numbered cpu lines with at least four counts are kept. The summed line, cpufreq and the
    // two-count cpu3 are dropped, so three remain in file order.
    const std::vector<ProcessorTicks> ticks = ParseProcessorTicks(stat);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].processor, 0);
    // Busy adds user, nice, system, irq, softirq and steal. Idle and iowait go only into total,
    // here 154 + 1005 = 1159.
    EXPECT_EQ(ticks[0].busy, 100u + 1 + 50 + 1 + 1 + 1);
    EXPECT_EQ(ticks[0].total, ticks[0].busy + 1000 + 5);
    EXPECT_EQ(ticks[1].processor, 1);
    EXPECT_EQ(ticks[1].busy, 262u);
    EXPECT_EQ(ticks[2].processor, 12);
    // The short line still counts: 7 + 0 + 3 busy, and 10 + 90 total.
    EXPECT_EQ(ticks[2].busy, 10u);
    EXPECT_EQ(ticks[2].total, 100u);
    EXPECT_TRUE(ParseProcessorTicks("").empty());
}

TEST(ProcessorLoad, FreeProcessorsAreThoseTheRestOfTheSystemLeavesUs)
{
    // Eight processors, one second (100 ticks) apart; `busy` the ticks each spent working.
    auto look = [](const std::vector<uint64_t>& busy) {
        std::vector<ProcessorTicks> v;
        for (size_t i = 0; i < busy.size(); ++i)
            v.push_back({int(i), busy[i], busy[i] + 100});
        return v;
    };
    // Every later reading is compared with this one, where no processor has any busy ticks.
    const std::vector<ProcessorTicks> before = look({0, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        const char* what;
        std::vector<uint64_t> busy;
        std::vector<int> allowed;
        double ownSeconds;
        double idle;
    };
    // The expected values are the allowed count times the seconds, less the allowed processors'
    // busy seconds beyond our own, never below zero. In the fourth case that is 4 − (300/100 − 1)
    // = 2; in the fifth, 0.1 − 3 takes nothing away, so 4.
    const Case cases[] = {
        {"others busy on processors we may not use", {100, 100, 100, 100, 0, 0, 0, 0}, {4, 5, 6, 7}, 0, 4},
        {"others busy on ours", {0, 0, 0, 0, 100, 100, 100, 100}, {4, 5, 6, 7}, 0, 0},
        {"our own work is our room", {0, 0, 0, 0, 100, 100, 50, 0}, {4, 5, 6, 7}, 2.5, 4},
        {"ours and others' together", {0, 0, 0, 0, 100, 100, 100, 0}, {4, 5, 6, 7}, 1, 2},
        {"more of our own than the counters saw", {0, 0, 0, 0, 10, 0, 0, 0}, {4, 5, 6, 7}, 3, 4},
        {"all processors, half busy", {50, 50, 50, 50, 50, 50, 50, 50}, {0, 1, 2, 3, 4, 5, 6, 7}, 0, 4},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(IdleBetween(before, look(c.busy), c.allowed, 1.0, c.ownSeconds, 100), c.idle, 1e-9) << c.what;
    // What cannot be judged says so.
    EXPECT_EQ(IdleBetween(before, look({0, 0, 0, 0, 0, 0, 0, 0}), {9}, 1.0, 0, 100), -1) << "a processor not seen";
    std::vector<ProcessorTicks> restarted = before;
    restarted[4].busy = 5;
    // The first reading passed is the older one, so busy falling from 5 to 0 counts as counters
    // going back.
    EXPECT_EQ(IdleBetween(restarted, before, {4}, 1.0, 0, 100), -1) << "counters that went back";
    EXPECT_EQ(IdleBetween(before, before, {4}, 0, 0, 100), -1) << "no time between the looks";
    EXPECT_EQ(IdleBetween(before, before, {}, 1.0, 0, 100), -1) << "no processor allowed";
}

TEST(ProcessorLoad, TheLiveAnswerIsWithinTheProcessorsWeMayUse)
{
    IdleProcessorsForUs();
    // The first call only primes. Sleeping 20 ms past kIdleWindowMs lets the second call give a
    // measured answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWindowMs + 20));
    const double idle = IdleProcessorsForUs();
    // -1 only where the counters cannot be read.
    if (idle < 0)
        GTEST_SKIP() << "no /proc/stat here";
    EXPECT_LE(idle, double(ProcessorCount()));
    // A look sooner than the window gives the same answer.
    EXPECT_EQ(IdleProcessorsForUs(), idle);
}
