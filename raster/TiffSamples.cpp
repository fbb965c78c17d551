// Reads a TIFF page's samples one scanline at a time: only a row is ever held, whatever size
// the page claims, so a damaged or hostile file costs no more than the rows it really has.
#include "raster/TiffSamples.h"

#include "raster/Raster.h"
#include "raster/RasterTIF.h"

#include <tiffio.h>

#include <memory>
#include <new>
#include <vector>

int TiffSampleChannels(TiffSampleSpace space)
{
    return space == TiffSampleSpace::Rgb ? 3 : space == TiffSampleSpace::Grey ? 1 : 4;
}

int DecodeTiffSamples(CRasterStream* stream, TiffSampleSink& sink)
{
    if (!stream)
        return 0;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TiffOpenStream(stream, "rm"), [](TIFF* t) {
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
    TiffSampleSpace space;
    if (photometric == PHOTOMETRIC_RGB && samples >= 3)
        space = TiffSampleSpace::Rgb;
    else if (photometric == PHOTOMETRIC_MINISBLACK && samples >= 1)
        space = TiffSampleSpace::Grey;
    else if (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK && samples >= 4)
        space = TiffSampleSpace::Cmyk;
    else
        return -1;
    if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG ||
        orientation != ORIENTATION_TOPLEFT || TIFFIsTiled(tif.get()) || width == 0 || height == 0 ||
        width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return -1;
    const size_t channels = size_t(TiffSampleChannels(space));
    const tmsize_t lineSize = TIFFScanlineSize(tif.get());
    if (lineSize <= 0 || uint64_t(lineSize) < uint64_t(width) * samples * (bits / 8) ||
        uint64_t(lineSize) > CRaster::MaxBlockBytes.load())
        return 0;
    if (!sink.Begin(width, height, space, bits))
        return -1;
    try {
        std::vector<uint8_t> line(static_cast<size_t>(lineSize));
        std::vector<uint16_t> row(size_t(width) * channels);
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0)
                return 0;
            uint16_t* out = row.data();
            if (bits == 8) {
                for (uint32_t x = 0; x < width; ++x)
                    for (size_t c = 0; c < channels; ++c)
                        *out++ = uint16_t(line[size_t(x) * samples + c] * 257);
            } else {
                const auto* wide = reinterpret_cast<const uint16_t*>(line.data());
                for (uint32_t x = 0; x < width; ++x)
                    for (size_t c = 0; c < channels; ++c)
                        *out++ = wide[size_t(x) * samples + c];
            }
            if (!sink.Row(y, row.data()))
                return 0;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}
