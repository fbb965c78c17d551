// Reads a TIFF page's samples a row (of strips) or a row of tiles at a time: only that (and of a
// large piece a window of its stored bytes) is ever held, whatever size the page claims, so a
// damaged or hostile file costs no more than the rows it really has.
#include "raster/TiffSamples.h"

#include "raster/Raster.h"
#include "raster/RasterTIF.h"
#include "raster/RasterTIFPage.h"
#include "raster/RasterStream.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

int SampleChannels(SampleSpace space)
{
    return space == SampleSpace::Rgb ? 3 : space == SampleSpace::Grey ? 1 : 4;
}

namespace {

// A page stored in another orientation than top row first: its samples are kept whole as they
// come, then handed over turned by the tag, from the top row (rows of a page turned by a
// quarter are its stored columns, so no row is whole before the last stored row is read).
class OrientedSamples : public SampleSink {
public:
    OrientedSamples(SampleSink& out, uint16_t orientation) : m_out(out), m_orientation(orientation) {}
    bool Begin(uint32_t width, uint32_t height, SampleSpace space, int bits, bool alpha) override
    {
        m_width = width, m_height = height;
        m_channels = size_t(SampleChannels(space)) + (alpha ? 1 : 0);
        const uint64_t bytes = uint64_t(width) * height * m_channels * 2;
        if (bytes > CRaster::MaxBlockBytes.load())
            return false;
        try {
            m_samples.assign(size_t(bytes / 2), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return m_out.Begin(Turned() ? height : width, Turned() ? width : height, space, bits, alpha);
    }
    bool Run(uint32_t y, uint32_t x, const uint16_t* samples, uint32_t count) override
    {
        if (y >= m_height || x > m_width || count > m_width - x)
            return false;
        std::copy(samples, samples + size_t(count) * m_channels, m_samples.begin() + std::ptrdiff_t((size_t(y) * m_width + x) * m_channels));
        return true;
    }
    // The turned picture's wanted rows to the sink; false when it stopped.
    bool Finish()
    {
        const uint32_t width = Turned() ? m_height : m_width, height = Turned() ? m_width : m_height;
        std::vector<uint16_t> row(size_t(width) * m_channels);
        for (uint32_t y = 0; y < height; ++y) {
            if (!m_out.WantsRow(y))
                continue;
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t c = 0, r = 0;
                Stored(x, y, c, r);
                const uint16_t* from = m_samples.data() + (size_t(r) * m_width + c) * m_channels;
                std::copy(from, from + m_channels, row.begin() + std::ptrdiff_t(size_t(x) * m_channels));
            }
            if (!m_out.Run(y, 0, row.data(), width))
                return false;
        }
        return true;
    }

private:
    bool Turned() const { return m_orientation >= 5; }
    // The stored column c and row r shown at x, y.
    void Stored(uint32_t x, uint32_t y, uint32_t& c, uint32_t& r) const
    {
        const uint32_t w = m_width, h = m_height;
        switch (m_orientation) {
        case 2: c = w - 1 - x, r = y; break;
        case 3: c = w - 1 - x, r = h - 1 - y; break;
        case 4: c = x, r = h - 1 - y; break;
        case 5: c = y, r = x; break;
        case 6: c = y, r = h - 1 - x; break;
        case 7: c = w - 1 - y, r = h - 1 - x; break;
        case 8: c = w - 1 - y, r = x; break;
        default: c = x, r = y; break;
        }
    }

    SampleSink& m_out;
    uint16_t m_orientation;
    uint32_t m_width = 0, m_height = 0;
    size_t m_channels = 0;
    std::vector<uint16_t> m_samples;
};

} // namespace

int DecodeTiffSamples(CRasterStream* stream, SampleSink& sink, const char** failure)
{
    const char* unused = nullptr;
    const char*& reason = failure ? *failure : unused;
    reason = "Error encountered while opening TIFF file";
    if (!stream || !stream->Seek(0, SEEK_SET))
        return 0;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TiffOpenStream(stream, "rm", kTiffRowBudgetBytes), [](TIFF* t) {
        if (t)
            TIFFClose(t);
    });
    if (!tif)
        return 0;
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, photometric = 0xFFFF, orientation = ORIENTATION_TOPLEFT;
    uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, inkSet = INKSET_CMYK;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif.get(), TIFFTAG_INKSET, &inkSet);
    SampleSpace space;
    if (photometric == PHOTOMETRIC_RGB && samples >= 3)
        space = SampleSpace::Rgb;
    else if (photometric == PHOTOMETRIC_MINISBLACK && samples >= 1)
        space = SampleSpace::Grey;
    else if (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK && samples >= 4)
        space = SampleSpace::Cmyk;
    else
        return -1;
    if (!tiffpage::SampleBitsRead(bits, format) ||
        (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) || orientation < ORIENTATION_TOPLEFT ||
        orientation > ORIENTATION_LEFTBOT || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return -1;
    if (orientation != ORIENTATION_TOPLEFT) {
        OrientedSamples turned(sink, orientation);
        if (!turned.Begin(width, height, space, bits, false))
            return -1;
        const int read = tiffpage::ReadSamples(stream, tif.get(), size_t(SampleChannels(space)), turned, failure);
        if (read != 1)
            return read;
        return turned.Finish() ? 1 : 0;
    }
    if (!sink.Begin(width, height, space, bits, false))
        return -1;
    return tiffpage::ReadSamples(stream, tif.get(), size_t(SampleChannels(space)), sink, failure);
}
