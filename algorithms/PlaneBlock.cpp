/*
 * Lays out `count` equal planes of 16-bit samples, followed by `extra` bytes, in one mapping that
 * is kept between calls. Each plane's slot is its byte size rounded up to a multiple of 64. The
 * mapping is replaced only when a call needs more than it holds.
 */
#include "algorithms/PlaneBlock.h"

#include "platform/Memory.h"

#include <limits>

uint8_t* PlaneBlock::Carve(Plane16* const* planes, int count, int width, int height, size_t extra)
{
    if (count < 0 || width < 0 || height < 0)
        return nullptr;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Each plane's byte count, two per sample, must fit the 32-bit size fields the planes store.
    if (2 * n > std::numeric_limits<uint32_t>::max())
        return nullptr;
    // A 3 x 3 plane of 18 bytes takes a 64-byte slot, so every plane starts on a 64-byte boundary
    // of the mapping.
    const size_t plane = (2 * n + 63) & ~size_t(63);
    const size_t total = static_cast<size_t>(count) * plane + extra;
    if (!m_map || total > m_capacity) {
        // The new mapping is made before anything is freed, so a failed mapping returns with the
        // planes as they were.
        void* map = platform::MapLargeZeroPages(total);
        if (!map)
            return nullptr;
        for (int i = 0; i < count; ++i)
            FreePlane16(*planes[i]);
        Release();
        m_map = map;
        m_capacity = total;
    } else {
        for (int i = 0; i < count; ++i)
            FreePlane16(*planes[i]);
    }
    auto* at = static_cast<uint8_t*>(m_map);
    for (int i = 0; i < count; ++i) {
        *planes[i] = Plane16{nullptr, reinterpret_cast<uint16_t*>(at), width, height, static_cast<uint32_t>(2 * n),
                             static_cast<uint32_t>(n)};
        at += plane;
    }
    return at;
}

void PlaneBlock::Release()
{
    platform::UnmapZeroPages(m_map, m_capacity);
    m_map = nullptr;
    m_capacity = 0;
}
