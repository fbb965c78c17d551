// TIFF samples for a colour profile over arbitrary bytes: rows come in order, inside the picture
// announced, each with all its samples.
#include "raster/Raster.h"
#include "raster/RasterStream.h"
#include "raster/TiffSamples.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class CheckedSamples : public TiffSampleSink {
public:
    bool Begin(uint32_t width, uint32_t height, TiffSampleSpace space, int bits) override
    {
        if (width == 0 || height == 0 || (bits != 8 && bits != 16))
            std::abort();
        // Explore parsing, not the rows of giant pictures.
        if (uint64_t(width) * height > (uint64_t(1) << 20))
            return false;
        m_width = width, m_height = height, m_channels = uint32_t(TiffSampleChannels(space));
        return true;
    }
    bool Row(uint32_t y, const uint16_t* samples) override
    {
        if (y != m_next++ || y >= m_height)
            std::abort();
        // Every sample is read, so a short row shows up under the sanitizers.
        uint32_t sum = 0;
        for (size_t i = 0; i < size_t(m_width) * m_channels; ++i)
            sum += samples[i];
        return sum != 0xFFFFFFFFu;
    }

private:
    uint32_t m_width = 0, m_height = 0, m_channels = 0, m_next = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CRaster::MaxBlockBytes = 16u << 20;
    CRasterMemStream stream(const_cast<uint8_t*>(data), size);
    CheckedSamples sink;
    DecodeTiffSamples(&stream, sink);
    return 0;
}
