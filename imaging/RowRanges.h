// Image-wide pixel loops split into row ranges. The algorithm layer lends its helper threads
// through SetRowRangeRunner when it is linked in; without it every range runs on the caller.
#pragma once

#include <cstdint>
#include <type_traits>

using RowRangeFn = bool (*)(void* context, int first, int end);
// Runs fn over ranges that together cover [0, rows); false when a range failed or did not run.
using RowRangeRunner = bool (*)(int rows, int64_t workPerRow, RowRangeFn fn, void* context);

void SetRowRangeRunner(RowRangeRunner runner);
bool RunRowRangesWith(int rows, int64_t workPerRow, RowRangeFn fn, void* context);

// Work a user waits for (a save's dither and encoder) marks itself, with the threads it runs,
// while it runs. Row ranges run from a thread marked as behind (a history step's write) leave it
// the helpers it needs: the processors past its threads keep as many helpers; with none left, the
// thread that runs the ranges takes them itself, at its own priority, and hands them to the
// helpers again once there is room.
class ForegroundWork {
public:
    explicit ForegroundWork(int threads);
    ~ForegroundWork();
    ForegroundWork(const ForegroundWork&) = delete;
    ForegroundWork& operator=(const ForegroundWork&) = delete;
    void SetThreads(int threads);

private:
    int m_threads;
};
// The threads of the foreground work running now (0: none).
int ForegroundThreads();

// Marks this thread's row ranges as work behind the user's, for its lifetime.
class RowRangesBehind {
public:
    RowRangesBehind();
    ~RowRangesBehind();
    RowRangesBehind(const RowRangesBehind&) = delete;
    RowRangesBehind& operator=(const RowRangesBehind&) = delete;

private:
    bool m_was;
};
bool RowRangesRunBehind();

// fn(first, end) must write only its own rows, so the result never depends on the split.
template <class Fn>
bool RunRowRanges(int rows, int64_t workPerRow, Fn&& fn)
{
    using Callable = std::remove_reference_t<Fn>;
    return RunRowRangesWith(
        rows, workPerRow, [](void* c, int first, int end) { return (*static_cast<Callable*>(c))(first, end); },
        static_cast<void*>(&fn));
}
