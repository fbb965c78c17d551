// Maps a new picture's pages on a thread of its own while other work fills it: the writes then
// go into memory already there. Zeroing the fresh pages of a photo-sized picture on its first
// writes costs about as much as a conversion into it.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

class PagesAhead {
public:
    // From the start of [data, data + bytes) on; nothing for blocks under 8 MB or already in
    // memory (a block an earlier picture left behind).
    PagesAhead(const void* data, size_t bytes);
    // Stops the thread where it is and waits for it.
    ~PagesAhead();
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
