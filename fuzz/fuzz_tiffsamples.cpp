// TIFF samples for a colour profile over arbitrary bytes: runs of wanted rows inside the picture
// announced, each with all its samples; once every row with libtiff decoding the strips and
// tiles, once every third row with the streaming decoder taking every piece it can. The same
// bytes as a 16-bit PNG's samples.
#include "raster/Raster.h"
#include "raster/RasterStream.h"
#include "raster/RasterPNG.h"
#include "raster/RasterTIF.h"
#include "raster/TiffSamples.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class CheckedSamples : public SampleSink {
public:
    explicit CheckedSamples(uint32_t every) : m_every(every) {}
    bool Begin(uint32_t width, uint32_t height, SampleSpace space, int bits, bool alpha) override
    {
        if (width == 0 || height == 0 || bits < 8 || bits > 16)
            std::abort();
        // Explore parsing, not the rows of giant pictures.
        if (uint64_t(width) * height > (uint64_t(1) << 20))
            return false;
        m_width = width, m_height = height, m_channels = uint32_t(SampleChannels(space)) + (alpha ? 1 : 0);
        return true;
    }
    bool Run(uint32_t y, uint32_t x, const uint16_t* samples, uint32_t count) override
    {
        // Only wanted rows, inside the picture announced; every sample is read, so a short run
        // shows up under the sanitizers.
        if (y >= m_height || y % m_every != 0 || x >= m_width || count == 0 || count > m_width - x)
            std::abort();
        uint32_t sum = 0;
        for (size_t i = 0; i < size_t(count) * m_channels; ++i)
            sum += samples[i];
        return sum != 0xFFFFFFFFu;
    }
    bool WantsRow(uint32_t y) const override { return y % m_every == 0; }

private:
    uint32_t m_every;
    uint32_t m_width = 0, m_height = 0, m_channels = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CRaster::MaxBlockBytes = 16u << 20;
    for (uint32_t every : {1u, 3u}) {
        TiffStreamedPieceBytes = every == 1 ? uint64_t(16) << 20 : 0;
        CRasterMemStream stream(const_cast<uint8_t*>(data), size);
        CheckedSamples sink(every);
        DecodeTiffSamples(&stream, sink);
    }
    CRasterMemStream png(const_cast<uint8_t*>(data), size);
    CheckedSamples every(1);
    DecodePngSamples(&png, every);
    return 0;
}
