// Large valid picture files made in the test, with content that compresses well (so they are
// small on disk and quick to write), and the memory a forked child grows by while it works on
// one: the figures behind "a thumbnail never holds the whole picture".
#pragma once

#include "imaging/ImageBuffer.h"
#include "raster/tests/LibraryDecode.h"

#include <png.h>
#include <tiffio.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace largepictures {

// Blocks of colour 64 pixels across with a gentle slope inside: compresses a thousandfold.
inline uint8_t Level(uint32_t x, uint32_t y, int channel)
{
    return uint8_t((x / 64) * 37 + (y / 64) * 53 + uint32_t(channel) * 85 + (x % 64) / 16);
}

// The levels of a row, interleaved by channel, made once for each band of 64 rows (they are
// the same all through one).
class LevelRows {
public:
    LevelRows(uint32_t width, int channels) : m_width(width), m_channels(channels) {}
    const uint8_t* Row(uint32_t y)
    {
        if (m_band != y / 64 || m_row.empty()) {
            m_band = y / 64;
            m_row.resize(size_t(m_width) * m_channels);
            for (uint32_t x = 0; x < m_width; ++x)
                for (int k = 0; k < m_channels; ++k)
                    m_row[size_t(x) * m_channels + k] = Level(x, y, k);
        }
        return m_row.data();
    }

private:
    uint32_t m_width;
    int m_channels;
    uint32_t m_band = 0;
    std::vector<uint8_t> m_row;
};

struct Tiff {
    uint32_t width, height;
    uint16_t samples = 3, bits = 8;
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    uint32_t rowsPerStrip = 0; // 0: the whole picture in one strip
    uint32_t tile = 0;         // a side of square tiles, 0: strips
    uint16_t orientation = ORIENTATION_TOPLEFT;
    std::vector<uint8_t> icc = {}; // an embedded colour profile
};

inline bool WriteTiff(const std::string& path, const Tiff& s)
{
    // BigTIFF, except with a profile: exiv2, which finds the profile, reads no BigTIFF.
    TIFF* tif = TIFFOpen(path.c_str(), s.icc.empty() ? "w8" : "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 s.samples >= 3 ? PHOTOMETRIC_RGB : s.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (!s.icc.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(s.icc.size()), s.icc.data());
    if (s.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    // A whole stored row, made once for each band of 64 rows; strips and tiles copy from it.
    const uint64_t pixelBits = uint64_t(s.samples) * s.bits;
    std::vector<uint8_t> stored;
    uint32_t storedBand = UINT32_MAX;
    auto fill = [&](uint8_t* row, uint32_t y, uint32_t x0, uint32_t count) {
        if (storedBand != y / 64) {
            storedBand = y / 64;
            stored.assign(size_t((uint64_t(s.width) * pixelBits + 7) / 8), 0);
            for (uint32_t x = 0; x < s.width; ++x)
                for (uint16_t k = 0; k < s.samples; ++k) {
                    const uint8_t v = Level(x, y, k);
                    const uint64_t index = uint64_t(x) * s.samples + k;
                    if (s.bits == 16) {
                        const uint16_t w = uint16_t(v * 257 + x % 7);
                        std::memcpy(&stored[index * 2], &w, 2);
                    } else if (s.bits == 8) {
                        stored[index] = v;
                    } else if (v & 0x40) { // one bit: the blocks' edges
                        stored[index >> 3] = uint8_t(stored[index >> 3] | (0x80 >> (index & 7)));
                    }
                }
        }
        // Tiles start on whole bytes (their widths are multiples of 16).
        std::memcpy(row, stored.data() + uint64_t(x0) * pixelBits / 8, size_t((uint64_t(count) * pixelBits + 7) / 8));
    };
    bool ok = true;
    if (s.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
        const size_t rowBytes = size_t(TIFFTileRowSize(tif));
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        for (uint32_t top = 0; ok && top < s.height; top += s.tile)
            for (uint32_t left = 0; ok && left < s.width; left += s.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < s.tile && top + r < s.height; ++r)
                    fill(tile.data() + r * rowBytes, top + r, left, std::min(s.tile, s.width - left));
                ok = TIFFWriteTile(tif, tile.data(), left, top, 0, 0) >= 0;
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : s.height);
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; ok && y < s.height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            fill(row.data(), y, 0, s.width);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

inline bool WritePng(const std::string& path, uint32_t width, uint32_t height, int colourType, int depth, bool interlaced,
                     const std::vector<uint8_t>& icc = {})
{
    const int channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                                                                                                   : 1;
    LevelRows levels(width, channels);
    return librarydecode::LibpngWrite(path, width, height, colourType, depth, interlaced, 1,
                                      [&](png_structp png, png_infop info) {
                                          if (!icc.empty())
                                              png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                                                           png_uint_32(icc.size()));
                                      },
                                      [&](uint32_t y, png_bytep row) {
                                          const uint8_t* line = levels.Row(y);
                                          if (depth != 16) {
                                              std::memcpy(row, line, size_t(width) * channels);
                                              return;
                                          }
                                          for (size_t i = 0; i < size_t(width) * channels; ++i)
                                              row[i * 2] = line[i], row[i * 2 + 1] = uint8_t(i / channels);
                                      });
}

inline bool WriteJpeg(const std::string& path, uint32_t width, uint32_t height, bool progressive, bool subsampled)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    if (!subsampled)
        for (int c = 0; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    LevelRows levels(width, 3);
    while (cinfo.next_scanline < height) {
        JSAMPROW rows[1] = {const_cast<JSAMPLE*>(levels.Row(cinfo.next_scanline))};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    return true;
}

inline long StatusKb(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            kb = std::atol(line + std::strlen(field));
    if (f)
        std::fclose(f);
    return kb;
}

struct Growth {
    long result = -1; // what work returned
    long megabytes = -1; // how far the peak rose above where it started
};

// Runs work in a forked child and weighs its peak resident memory against the start.
inline Growth GrowthInChild(const std::function<long()>& work)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    const pid_t child = fork();
    if (child < 0)
        return {};
    if (child == 0) {
        close(ends[0]);
        // The parent's kept picture blocks would serve a decode unseen; the child's peak starts
        // as the parent's: both are reset, then the peak is weighed against now.
        ReleaseKeptPictureBlocks();
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const long before = StatusKb("VmRSS:");
        const long result = work();
        const long peak = StatusKb("VmHWM:");
        const long out[2] = {result, std::max(0L, peak - before) / 1024};
        (void)!write(ends[1], out, sizeof out);
        _exit(0);
    }
    close(ends[1]);
    long got[2] = {-1, -1};
    const bool read = ::read(ends[0], got, sizeof got) == ssize_t(sizeof got);
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return read ? Growth{got[0], got[1]} : Growth{};
}

} // namespace largepictures
