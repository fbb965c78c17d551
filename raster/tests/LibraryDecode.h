// libpng's and libtiff's own whole decode of a file, as the expected pixels of our readers:
// 8-bit B, G, R, A, top row first; and libpng's writing of test files.
#pragma once

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace librarydecode {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
    uint8_t* At(uint32_t x, uint32_t y) { return &bgra[(size_t(y) * width + x) * 4]; }
    const uint8_t* At(uint32_t x, uint32_t y) const { return &bgra[(size_t(y) * width + x) * 4]; }
};

// libpng's expansion of palettes, grey levels and colour keys, the high byte of 16 bits (strip,
// as the program takes them), Adam7 gathered by libpng itself.
inline Picture LibpngWhole(const std::string& path)
{
    Picture out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return Picture{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info), out.height = png_get_image_height(png, info);
    out.bgra.resize(size_t(out.width) * out.height * 4);
    std::vector<png_bytep> rows(out.height);
    for (uint32_t y = 0; y < out.height; ++y)
        rows[y] = out.At(0, y);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

// libtiff's RGBA reader over the first page, in the orientation asked for (its own orientation
// flips nothing: the stored order). Unassociated alpha is named associated first, as the program
// keeps such colours as stored; alpha survives where the program keeps an alpha plane (2 or 4
// samples).
inline Picture LibtiffRgba(const std::string& path, uint16_t requestedOrientation = ORIENTATION_TOPLEFT)
{
    Picture out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return out;
    uint16_t extraCount = 0, samples = 1, orientation = 1;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount && extra[0] == EXTRASAMPLE_UNASSALPHA) {
        std::vector<uint16_t> associated(extra, extra + extraCount);
        associated[0] = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extraCount, associated.data());
    }
    char message[1024];
    TIFFRGBAImage image;
    if (TIFFRGBAImageBegin(&image, tif, 1, message)) {
        image.req_orientation = requestedOrientation ? requestedOrientation
                                                     : uint16_t(orientation >= 5 ? orientation - 4 : orientation);
        std::vector<uint32_t> raster(size_t(image.width) * image.height);
        if (TIFFRGBAImageGet(&image, raster.data(), image.width, image.height)) {
            out.width = image.width, out.height = image.height;
            out.bgra.resize(raster.size() * 4);
            for (size_t i = 0; i < raster.size(); ++i) {
                out.bgra[i * 4] = uint8_t(TIFFGetB(raster[i]));
                out.bgra[i * 4 + 1] = uint8_t(TIFFGetG(raster[i]));
                out.bgra[i * 4 + 2] = uint8_t(TIFFGetR(raster[i]));
                out.bgra[i * 4 + 3] = samples == 2 || samples == 4 ? uint8_t(TIFFGetA(raster[i])) : 255;
            }
        }
        TIFFRGBAImageEnd(&image);
    }
    TIFFClose(tif);
    return out;
}

// Writes a PNG through libpng at the given deflate level: extra(png, info) adds chunks before
// the header goes out; row(y, bytes) fills each stored row (once in every pass of an interlaced
// file, which libpng thins out).
template <class Extra, class Row>
bool LibpngWrite(const std::string& path, uint32_t width, uint32_t height, int colourType, int depth, bool interlaced,
                 int level, Extra extra, Row row)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, width, height, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    extra(png, info);
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    std::vector<png_byte> bytes(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y) {
            std::fill(bytes.begin(), bytes.end(), png_byte(0));
            row(y, bytes.data());
            png_write_row(png, bytes.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

// The stored order: the reader asked for the page's own orientation turns nothing.
constexpr uint16_t kStoredOrder = 0;

} // namespace librarydecode
