// What the editor's document should hold for a 16-bit PNG or TIFF, worked out without the program:
// the file's samples as libpng and libtiff read them, the profile's colours as lcms2's float
// transform makes them, and a short model of the working picture (linear light, the working
// primaries, 16 bits; the program's 8-bit levels stand for 256ths, so full scale is 255/256).
#pragma once

#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace samples16 {

// Pixels as the file stores them, widened to 16 bits (an 8-bit sample v as v * 257): grey or
// R, G, B, then alpha when there is one; rows from the top.
struct Samples {
    int width = 0, height = 0, channels = 0;
    std::vector<uint16_t> v;
    bool Grey() const { return channels <= 2; }
    bool Alpha() const { return channels == 2 || channels == 4; }
};

inline Samples ReadPng(const std::string& path)
{
    Samples s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return s;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return Samples{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    s.width = int(png_get_image_width(png, info));
    s.height = int(png_get_image_height(png, info));
    s.channels = png_get_channels(png, info);
    std::vector<uint8_t> row(png_get_rowbytes(png, info));
    for (int y = 0; y < s.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int i = 0; i < s.width * s.channels; ++i)
            s.v.push_back(depth == 16 ? uint16_t(row[size_t(i) * 2] << 8 | row[size_t(i) * 2 + 1]) : uint16_t(row[size_t(i)] * 257));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return s;
}

// depth 8 writes each sample's nearest 8-bit level.
inline bool WritePng(const std::string& path, const Samples& s, int depth, const std::vector<uint8_t>& icc = {})
{
    FILE* f = std::fopen(path.c_str(), "wb");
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
    const int type = s.Grey() ? (s.Alpha() ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                              : (s.Alpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), depth, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty())
        png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), png_uint_32(icc.size()));
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<uint8_t> row;
    for (int y = 0; y < s.height; ++y) {
        row.clear();
        for (int i = 0; i < s.width * s.channels; ++i) {
            const uint16_t v = s.v[size_t(y) * size_t(s.width * s.channels) + size_t(i)];
            if (depth == 16)
                row.insert(row.end(), {uint8_t(v >> 8), uint8_t(v)});
            else
                row.push_back(uint8_t((v + 128) / 257));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// An uncompressed 16-bit grey or RGB TIFF in strips of 16 rows.
inline bool WriteTiff(const std::string& path, const Samples& s)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif || s.Alpha())
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(s.channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.Grey() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    bool ok = true;
    std::vector<uint16_t> row(size_t(s.width) * size_t(s.channels));
    for (int y = 0; y < s.height && ok; ++y) {
        std::copy_n(s.v.begin() + std::ptrdiff_t(size_t(y) * row.size()), row.size(), row.begin());
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

inline double SrgbDecode(double e)
{
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

inline double SrgbEncode(double l)
{
    return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

// The working picture's B, G, R of a colour in linear sRGB (each 0..1).
inline void Working(const double linear[3], uint16_t bgr[3])
{
    double q[3];
    for (int c = 0; c < 3; ++c)
        q[c] = SrgbDecode(SrgbEncode(std::clamp(linear[c], 0.0, 1.0)) * 255.0 / 256.0);
    const double mixed[3] = {0.958839 * q[2] + 0.041166 * q[1], q[1], 0.715146 * q[0] + 0.284856 * q[1]};
    for (int c = 0; c < 3; ++c)
        bgr[c] = uint16_t(std::clamp(mixed[c] * 65536.0 + 0.5, 0.0, 65535.0));
}

// The document layer a file of these samples should open into (B, G, R, A a pixel), with the
// samples read as sRGB or through the profile; inGamut tells the pixels whose colour sRGB holds
// (outside it, the program keeps what the working primaries can; not modelled here).
struct Expected {
    std::vector<uint16_t> bgra;
    std::vector<bool> inGamut;
};

inline Expected WorkingOf(const Samples& s, const std::vector<uint8_t>& icc = {})
{
    Expected e;
    const size_t n = size_t(s.width) * size_t(s.height);
    std::vector<double> linear(n * 3);
    const int colours = s.Grey() ? 1 : 3;
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            linear[i * 3 + size_t(c)] = SrgbDecode(s.v[i * size_t(s.channels) + size_t(std::min(c, colours - 1))] / 65535.0);
    if (!icc.empty()) {
        cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
        cmsCIExyY white = {0.3127, 0.3290, 1.0};
        cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* one = cmsBuildGamma(nullptr, 1.0);
        cmsToneCurve* curves[3] = {one, one, one};
        cmsHPROFILE to = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(one);
        std::vector<uint16_t> rgb(n * 3);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                rgb[i * 3 + size_t(c)] = s.v[i * size_t(s.channels) + size_t(std::min(c, colours - 1))];
        cmsHTRANSFORM t = from && to ? cmsCreateTransform(from, TYPE_RGB_16, to, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                                          cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE)
                                     : nullptr;
        if (from)
            cmsCloseProfile(from);
        if (to)
            cmsCloseProfile(to);
        if (!t)
            return Expected{};
        cmsDoTransform(t, rgb.data(), linear.data(), cmsUInt32Number(n));
        cmsDeleteTransform(t);
    }
    e.bgra.resize(n * 4);
    e.inGamut.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double* l = &linear[i * 3];
        e.inGamut[i] = std::all_of(l, l + 3, [](double v) { return v >= -1e-6 && v <= 1 + 1e-6; });
        Working(l, &e.bgra[i * 4]);
        e.bgra[i * 4 + 3] = s.Alpha() ? s.v[i * size_t(s.channels) + size_t(s.channels - 1)] : 0xFFFF;
    }
    return e;
}

// How far a layer (B, G, R, A a pixel) lies from what is expected, over the pixels in sRGB's gamut.
struct Distance {
    int colour = 0, alpha = 0;
    size_t compared = 0;
};

inline Distance Compare(const uint16_t* layer, const Expected& e)
{
    Distance d;
    for (size_t i = 0; i < e.inGamut.size(); ++i) {
        if (!e.inGamut[i])
            continue;
        ++d.compared;
        for (int c = 0; c < 3; ++c)
            d.colour = std::max(d.colour, std::abs(int(layer[i * 4 + size_t(c)]) - int(e.bgra[i * 4 + size_t(c)])));
        d.alpha = std::max(d.alpha, std::abs(int(layer[i * 4 + 3]) - int(e.bgra[i * 4 + 3])));
    }
    return d;
}

} // namespace samples16
