// The folder watch loop: asleep until a path is given, then one message per burst of changes. A new
// path or the stop interrupts the wait for changes, so neither waits for a time-out.
#include "album/FolderWatchThread.h"

#include "platform/FolderWatch.h"

#include <chrono>

CFolderWatchThread::~CFolderWatchThread()
{
    Stop();
}

bool CFolderWatchThread::Start()
{
    if (IsRunning())
        return false;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stop.store(false, std::memory_order_release);
        m_restart = !m_watchPaths.empty();
    }
    return Thread::Start();
}

bool CFolderWatchThread::Stop(uint32_t timeoutMs)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stop.store(true, std::memory_order_release);
        if (m_current)
            m_current->Interrupt();
    }
    m_changed.notify_all();
    return Join(timeoutMs);
}

bool CFolderWatchThread::SetWatchPath(platform::StringView16 path)
{
    return SetWatchPaths({platform::String16(path)});
}

bool CFolderWatchThread::SetWatchPaths(const std::vector<platform::String16>& paths)
{
    std::vector<platform::String16> kept;
    size_t asked = 0;
    for (const platform::String16& path : paths) {
        asked += path.empty() ? 0 : 1;
        if (!path.empty() && path.size() <= kWatchPathMaxChars)
            kept.push_back(path);
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // A path left out (too long) restarts the watch all the same: the old folders are no longer wanted.
        if (kept == m_watchPaths && kept.size() == asked)
            return false;
        m_watchPaths = std::move(kept);
        m_restart = true;
        if (m_current)
            m_current->Interrupt();
    }
    m_changed.notify_all();
    return true;
}

platform::String16 CFolderWatchThread::WatchPath() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_watchPaths.empty() ? platform::String16() : m_watchPaths.front();
}

bool CFolderWatchThread::TakeRestart(std::vector<platform::String16>& paths)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return m_restart || m_stop.load(std::memory_order_acquire); });
    if (m_stop.load(std::memory_order_acquire))
        return false;
    m_restart = false;
    paths = m_watchPaths;
    return true;
}

int CFolderWatchThread::Run()
{
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Idle);
    std::vector<platform::String16> paths;
    while (TakeRestart(paths)) {
        platform::FolderWatch watch;
        // The first folder that can be watched opens the watch; the others join it.
        bool open = false;
        for (const platform::String16& path : paths)
            open = (open ? watch.Add(path) : watch.Open(path)) || open;
        if (!open)
            continue;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_stop.load(std::memory_order_acquire))
                return 1;
            m_current = &watch;
        }
        for (;;) {
            // Long waits cost nothing: a new path and the stop interrupt them.
            platform::FolderWatch::Result r = watch.Wait(60000);
            if (r == platform::FolderWatch::Result::Changed) {
                // A save makes a temporary file, writes it in pieces and renames it over the photo:
                // the album lists the folder once, after it has rested a moment (a folder that never
                // rests is still listed every second).
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleLimitMs);
                while (r == platform::FolderWatch::Result::Changed && !m_stop.load(std::memory_order_acquire) &&
                       std::chrono::steady_clock::now() < until)
                    r = watch.Wait(kSettleMs);
                if (target)
                    target->Post(MSG_ALBUM_REFRESH, 0, 0);
            }
            if (m_stop.load(std::memory_order_acquire) || r == platform::FolderWatch::Result::Failed)
                break;
            // Checked after changes too, so a folder that never rests cannot pin the watch.
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_restart)
                break;
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        m_current = nullptr;
    }
    return 1;
}
