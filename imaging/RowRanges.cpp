// Running image-wide loops over row ranges, on the lent helper threads or on the caller.
#include "imaging/RowRanges.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<RowRangeRunner> g_runner{nullptr};
std::atomic<int> g_foreground{0};
thread_local bool t_behind = false;
} // namespace

ForegroundWork::ForegroundWork(int threads) : m_threads(std::max(threads, 1))
{
    g_foreground.fetch_add(m_threads, std::memory_order_relaxed);
}

ForegroundWork::~ForegroundWork()
{
    g_foreground.fetch_sub(m_threads, std::memory_order_relaxed);
}

void ForegroundWork::SetThreads(int threads)
{
    threads = std::max(threads, 1);
    g_foreground.fetch_add(threads - m_threads, std::memory_order_relaxed);
    m_threads = threads;
}

int ForegroundThreads()
{
    return g_foreground.load(std::memory_order_relaxed);
}

RowRangesBehind::RowRangesBehind() : m_was(t_behind)
{
    t_behind = true;
}

RowRangesBehind::~RowRangesBehind()
{
    t_behind = m_was;
}

bool RowRangesRunBehind()
{
    return t_behind;
}

void SetRowRangeRunner(RowRangeRunner runner)
{
    g_runner.store(runner, std::memory_order_release);
}

bool RunRowRangesWith(int rows, int64_t workPerRow, RowRangeFn fn, void* context)
{
    if (rows <= 0)
        return true;
    if (RowRangeRunner runner = g_runner.load(std::memory_order_acquire))
        return runner(rows, workPerRow, fn, context);
    return fn(context, 0, rows);
}
