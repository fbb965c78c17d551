// Reads a TIFF page's samples a row (of strips) or a row of tiles at a time: only that (and of a
// large piece a window of its stored bytes) is ever held, whatever size the page claims, so a
// damaged or hostile file costs no more than the rows it really has.
#include "raster/TiffSamples.h"

#include "raster/Raster.h"
#include "raster/RasterTIF.h"
#include "raster/RasterTIFPage.h"
#include "raster/RasterTurn.h"
#include "raster/RasterStream.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

// Rgb gives 3 and Grey 1; every other space, which is Cmyk, gives 4.
int SampleChannels(SampleSpace space)
{
    return space == SampleSpace::Rgb ? 3 : space == SampleSpace::Grey ? 1 : 4;
}

using rasterturn::OrientedSamples;

// Reads the page's tags, picks the space from the photometric tag and checks the page, then hands
// its strips or tiles to tiffpage::ReadSamples. The rows go through an OrientedSamples wrapper
// unless the page is stored top row first.
int DecodeTiffSamples(CRasterStream* stream, SampleSink& sink, const char** failure)
{
    const char* unused = nullptr;
    // reason is bound to *failure when one is given, else to a local, so the writes below need no
    // null check. It holds the opening error until tiffpage::ReadSamples, which gets failure
    // itself, sets its own.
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
    // TIFFGetField leaves a variable untouched when its tag is absent, so these are the values a
    // page without that tag gets. A photometric of 0xFFFF matches no space below and is refused
    // with -1.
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
    // More samples than the space needs, as in RGB with alpha, are accepted. Only the space's
    // channel count reaches ReadSamples, so the extras are left out.
    if (photometric == PHOTOMETRIC_RGB && samples >= 3)
        space = SampleSpace::Rgb;
    else if (photometric == PHOTOMETRIC_MINISBLACK && samples >= 1)
        space = SampleSpace::Grey;
    else if (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK && samples >= 4)
        space = SampleSpace::Cmyk;
    else
        return -1;
    // Sizes are capped at 0x7FFFFFFF so that each fits a signed 32-bit value.
    if (!tiffpage::SampleBitsRead(bits, format) ||
        (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) || orientation < ORIENTATION_TOPLEFT ||
        orientation > ORIENTATION_LEFTBOT || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return -1;
    // Finish runs only after ReadSamples returned 1, so a stopped or damaged read keeps its own
    // code; a failing Finish gives 0.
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
