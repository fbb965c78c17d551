// Opens of one file and bytes read by this process, as the kernel counts them: inotify sees
// every open of the file whoever makes it (libjpeg's, exiv2's, LibRaw's, ours), and
// /proc/self/io counts every byte this process read through read() and its kin (pread too).
#pragma once

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace testutil {

// Opens of one file by anyone from now on, as inotify reports them.
class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path& file)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The closes between opens keep two opens from merging into one event.
        m_wd = m_fd >= 0 ? inotify_add_watch(m_fd, file.c_str(), IN_OPEN | IN_CLOSE) : -1;
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool Ok() const { return m_wd >= 0; }
    int Opens()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                m_opens += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
        return m_opens;
    }

private:
    int m_fd = -1, m_wd = -1, m_opens = 0;
};

// Bytes this process has read so far (rchar: every thread's read, pread and kin).
inline uint64_t BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

struct Counted {
    int opens = 0;
    uint64_t bytes = 0;
};

// The opens of file and the bytes read while run runs.
template <typename F> Counted CountReads(const std::filesystem::path& file, F&& run)
{
    OpenWatch watch(file);
    EXPECT_TRUE(watch.Ok());
    const uint64_t before = BytesReadSoFar();
    run();
    Counted c;
    c.bytes = BytesReadSoFar() - before;
    c.opens = watch.Opens();
    return c;
}

// What a read of /proc/self/io itself adds to the count, with room to spare.
constexpr uint64_t kCountSlackBytes = 2048;

} // namespace testutil
