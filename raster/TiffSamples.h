// A TIFF page's samples as they are stored, for what the 8-bit pictures cannot hold: 16-bit
// numbers and CMYK inks, which an embedded colour profile reads as they are.
#pragma once

#include <cstdint>

class CRasterStream;

enum class TiffSampleSpace { Rgb, Grey, Cmyk };

// Channels a pixel of the space has: 3, 1 or 4.
int TiffSampleChannels(TiffSampleSpace space);

// Takes the samples row by row from the top: Begin first (false: not wanted, the decode stops),
// then Row with width x channels samples: R, G, B / grey (0 black) / C, M, Y, K (65535 full
// ink), extra samples (alpha) left out, 8-bit samples widened to 16 bits (x 257).
class TiffSampleSink {
public:
    virtual ~TiffSampleSink() = default;
    virtual bool Begin(uint32_t width, uint32_t height, TiffSampleSpace space, int bits) = 0;
    virtual bool Row(uint32_t y, const uint16_t* samples) = 0;
};

// 1 when every row went to the sink; -1 when the page is none this reads (8- or 16-bit unsigned
// RGB, black-is-zero grey or CMYK, in contiguous strips stored top row first) or the sink did
// not want it; 0 when the file is damaged or the sink failed a row.
int DecodeTiffSamples(CRasterStream* stream, TiffSampleSink& sink);
