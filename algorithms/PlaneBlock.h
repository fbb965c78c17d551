// Work planes of one size in one mapping advised for large pages. A band's planes of a few
// megabytes each are under the size from which pictures get large pages of their own, and
// their first writes otherwise fault one small page at a time.
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstddef>
#include <cstdint>

class PlaneBlock {
public:
    PlaneBlock() = default;
    PlaneBlock(const PlaneBlock&) = delete;
    PlaneBlock& operator=(const PlaneBlock&) = delete;
    ~PlaneBlock() { Release(); }
    // Frees the planes' own blocks and points them at width x height planes in the block, then
    // `extra` bytes, which it returns. The block is mapped anew only when it is too small (a
    // smaller band goes into the pages the larger ones faulted in). nullptr, the planes left as
    // they were, when no mapping can be made. The planes own no block afterwards: they must not
    // outlive the block, and freeing them frees nothing.
    uint8_t* Carve(Plane16* const* planes, int count, int width, int height, size_t extra);
    // Unmaps the block; planes carved from it must be let go of first.
    void Release();

private:
    void* m_map = nullptr;
    size_t m_capacity = 0;
};
