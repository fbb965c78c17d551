// A picture's samples as its file stores them, for what the 8-bit pictures cannot hold: 16-bit
// numbers and CMYK inks, which an embedded colour profile reads as they are. TIFF pages give
// them here, 16-bit PNGs through DecodePngSamples (RasterPNG.h).
#pragma once

#include <cstdint>

class CRasterStream;

enum class SampleSpace { Rgb, Grey, Cmyk };

// Channels a pixel of the space has: 3, 1 or 4.
int SampleChannels(SampleSpace space);

// Takes the samples: Begin first (false: not wanted, the decode stops), then runs of pixels of
// one row, each pixel's samples after each other: R, G, B / grey (0 black) / C, M, Y, K (65535
// full ink), then its alpha (65535 opaque) when Begin said so; 8-bit samples widened to 16 bits
// (x 257), samples of 9 to 15 bits scaled to them (v x 65535 / (2^bits - 1), rounded). Begin
// is told the file's bits. Rows come from the top; a row of tiles comes tile by tile, each
// tile's rows from its top. Run returns false to stop.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual bool Begin(uint32_t width, uint32_t height, SampleSpace space, int bits, bool alpha) = 0;
    virtual bool Run(uint32_t y, uint32_t x, const uint16_t* samples, uint32_t count) = 0;
    // Rows a sink does not want are not handed over, and not decoded where their strip or tile
    // holds no wanted row.
    virtual bool WantsRow(uint32_t) const { return true; }
};

// A TIFF page's samples (extra samples such as alpha left out). Strips and tiles of many stored
// bytes are decoded from the file a window at a time, as the row reader decodes them. 1 when
// every wanted row went to the sink; -1 when the page is none this reads (8- to 16-bit unsigned
// RGB, black-is-zero grey or CMYK, in strips or tiles, interleaved or in planes, stored top row
// first) or the sink did not want it; 0 when the file is damaged or the sink stopped, with the
// reason in *failure when given (the whole decode's words).
int DecodeTiffSamples(CRasterStream* stream, SampleSink& sink, const char** failure = nullptr);
