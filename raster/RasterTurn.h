// Pictures stored turned (a TIFF's Orientation tag, a PNG's EXIF Orientation) handed over as
// they are shown: the whole decode's raster turned, the row decode's runs placed, the samples
// kept and handed over turned. Orientation 1 to 8 as EXIF and TIFF number them.
#pragma once

#include "raster/Raster.h"
#include "raster/TiffSamples.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

// Turns a decoded raster as its orientation shows it.
void ApplyOrientation(CRaster& image, uint16_t orientation);

namespace rasterturn {

// Where one run of a stored row lands in the picture the whole decode makes: rows and columns
// swap for the orientations that turn by a quarter, and runs go right to left where the
// picture is mirrored (the caller then makes them backwards).
class Placement {
public:
    Placement(RasterRowSink& sink, uint32_t width, uint32_t length, uint16_t orientation)
        : m_sink(sink), m_width(width), m_length(length), m_orientation(orientation >= 1 && orientation <= 8 ? orientation : 1)
    {
    }
    bool Begin() { return Turned() ? m_sink.Begin(m_length, m_width) : m_sink.Begin(m_width, m_length); }
    bool Backwards() const { return m_orientation == 2 || m_orientation == 3 || m_orientation == 7 || m_orientation == 8; }
    bool Wants(uint32_t row) const { return Turned() ? m_sink.WantsColumn(Line(row)) : m_sink.WantsRow(Line(row)); }
    bool WantsAny(uint32_t first, uint32_t count) const
    {
        for (uint32_t r = first; r < first + count; ++r)
            if (Wants(r))
                return true;
        return false;
    }
    // A run of count pixels of stored row `row` from stored column x.
    void Put(uint32_t row, uint32_t x, const uint8_t* bgra, uint32_t count)
    {
        const uint32_t first = Backwards() ? m_width - x - count : x;
        if (Turned())
            m_sink.Column(Line(row), first, bgra, count);
        else
            m_sink.Row(Line(row), first, 1, bgra, count);
    }

private:
    bool Turned() const { return m_orientation >= 5; }
    // The picture row (or column) a stored row becomes.
    uint32_t Line(uint32_t row) const
    {
        const bool fromTheEnd = m_orientation == 3 || m_orientation == 4 || m_orientation == 6 || m_orientation == 7;
        return fromTheEnd ? m_length - 1 - row : row;
    }

    RasterRowSink& m_sink;
    uint32_t m_width, m_length;
    uint16_t m_orientation;
};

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

} // namespace rasterturn
