/*
 * Writes 16-bit-per-channel RGB or RGBA pictures as PNG or TIFF, and reads how many bits per
 * sample a stored PNG or TIFF keeps. Both encoders take four uint16 channels per pixel, row after
 * row, and PackRow narrows each row to three channels when alpha is not kept. PNG output goes
 * through libpng, which writes into the CRasterStream through callbacks; any libpng error becomes
 * a longjmp back into EncodePng16. TIFF output goes through TiffOpenStream and libtiff scanlines.
 */
#include "raster/RasterWide.h"

#include "raster/RasterStream.h"
#include "raster/RasterTIF.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    // The stream is the io pointer set by png_set_write_fn. A short write raises a libpng error,
    // which ends in PngFail.
    auto* stream = static_cast<CRasterStream*>(png_get_io_ptr(png));
    if (stream->Write(data, 1, length) != length)
        png_error(png, "write failed");
}

void PngFlush(png_structp) {}

// Warnings are dropped. Errors reach PngFail, which jumps back to the setjmp in EncodePng16 so it
// can free libpng's structs and return false.
void PngQuiet(png_structp, png_const_charp) {}

[[noreturn]] void PngFail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

bool Usable(const uint16_t* samples, int32_t width, int32_t height, CRasterStream* stream)
{
    return samples && stream && width > 0 && height > 0;
}

// Row y's samples, alpha dropped unless kept.
void PackRow(const uint16_t* samples, int32_t width, int32_t y, bool withAlpha, uint16_t* row)
{
    // The source always has four channels per pixel. Without alpha, the destination moves on three
    // per pixel while the source still moves on four.
    const uint16_t* s = samples + size_t(y) * size_t(width) * 4;
    const int channels = withAlpha ? 4 : 3;
    for (int32_t x = 0; x < width; ++x, s += 4, row += channels)
        std::memcpy(row, s, sizeof(uint16_t) * size_t(channels));
}

} // namespace

bool EncodePng16(const uint16_t* samples, int32_t width, int32_t height, bool withAlpha, CRasterStream* stream)
{
    if (!Usable(samples, width, height, stream))
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    const size_t channels = withAlpha ? 4 : 3;
    // Made before the jump point: nothing with a destructor lives across a longjmp.
    std::vector<uint16_t> row(size_t(width) * channels);
    std::vector<uint8_t> bytes(row.size() * 2);
    // Also taken when png_create_info_struct failed, so the write struct is destroyed either way.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, stream, PngWrite, PngFlush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 16,
                 withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        PackRow(samples, width, y, withAlpha, row.data());
        // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
        for (size_t i = 0; i < row.size(); ++i) {
            bytes[2 * i] = uint8_t(row[i] >> 8);
            bytes[2 * i + 1] = uint8_t(row[i]);
        }
        png_write_row(png, bytes.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Success also needs the stream's own error state to be clear.
    return stream->Error() == 0;
}

bool EncodeTiff16(const uint16_t* samples, int32_t width, int32_t height, bool withAlpha, CRasterStream* stream)
{
    if (!Usable(samples, width, height, stream))
        return false;
    TIFF* tif = TiffOpenStream(stream, "w");
    if (!tif)
        return false;
    const uint16_t channels = withAlpha ? 4 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (withAlpha) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    // LZW with horizontal differencing between neighbouring samples; libtiff chooses the number of
    // rows per strip.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    bool ok = true;
    // A failed row-buffer allocation becomes a failed save rather than an escaping exception. The
    // loop stops at the first scanline libtiff refuses.
    try {
        std::vector<uint16_t> row(size_t(width) * channels);
        for (int32_t y = 0; y < height && ok; ++y) {
            PackRow(samples, width, y, withAlpha, row.data());
            ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Flushing writes the directory; a stream that refused bytes fails the save.
    ok = ok && TIFFFlush(tif) != 0;
    TIFFClose(tif);
    return ok;
}

// Returns the stored bits per sample, or 0 when the stream is neither PNG nor TIFF or cannot be
// read. The stream is rewound first, so the caller need not position it.
int StoredSampleBits(CRasterStream* stream)
{
    if (!stream || !stream->Seek(0, SEEK_SET))
        return 0;
    uint8_t head[26];
    if (stream->Read(head, 1, sizeof head) != sizeof head)
        return 0;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::memcmp(head, kPng, 8) == 0)
        return std::memcmp(head + 12, "IHDR", 4) == 0 ? head[24] : 0;
    if (!(head[0] == 'I' && head[1] == 'I') && !(head[0] == 'M' && head[1] == 'M'))
        return 0;
    if (!stream->Seek(0, SEEK_SET))
        return 0;
    TIFF* tif = TiffOpenStream(stream, "rm"); // the header only: no copy of the whole file
    if (!tif)
        return 0;
    // A TIFF without the tag gets the TIFF default of 1 bit per sample from TIFFGetFieldDefaulted.
    uint16_t bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tif);
    return bits;
}
