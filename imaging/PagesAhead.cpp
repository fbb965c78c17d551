// Mapping a new picture's pages on a helper thread while other work fills it.
#include "imaging/PagesAhead.h"

#include "platform/Memory.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

PagesAhead::PagesAhead(const void* data, size_t bytes)
{
    constexpr size_t kMinBytes = size_t(8) << 20;
    const uintptr_t page = platform::MemoryPageSize();
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (start + page - 1) & ~(page - 1), end = (start + bytes) & ~(page - 1);
    if (!data || bytes < kMinBytes || end <= begin || platform::IsPageResident(reinterpret_cast<const void*>(begin)))
        return;
    try {
        m_thread = std::thread([this, begin, end] {
            constexpr uintptr_t kChunk = uintptr_t(2) << 20;
            for (uintptr_t at = begin; at < end && !m_stop.load(std::memory_order_relaxed);) {
                const uintptr_t next = std::min(end, at + kChunk);
                // Kernels without the advice refuse it: the writes' faults do the work.
                if (!platform::PopulatePagesForWrite(reinterpret_cast<void*>(at), next - at))
                    break;
                at = next;
            }
        });
    } catch (const std::system_error&) {
    }
}

PagesAhead::~PagesAhead()
{
    m_stop.store(true, std::memory_order_relaxed);
    if (m_thread.joinable())
        m_thread.join();
}
