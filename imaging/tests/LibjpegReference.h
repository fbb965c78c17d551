// JPEG files written and read by libjpeg itself, for tests whose expected pixels must not come
// from the program's own codec; and the integer luma and chroma of the YCbCr conversion, written
// out from its description.
#pragma once

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h> // after <cstdio>: it needs FILE and size_t

namespace testutil {

// R, G, B per pixel (grey files decode to equal channels).
struct RgbPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3; }
};

struct JpegLayout {
    int components = 3;       // 1: grey
    int hSample = 2, vSample = 2; // luma sampling; chroma is sampled 1 x 1
    bool progressive = false;
    int quality = 90;
};

namespace detail {
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
inline void JpegFail(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}
} // namespace detail

// Writes the picture (grey files take the R channel) with libjpeg's defaults but the layout.
inline bool WriteLibjpegFile(const std::string& path, const RgbPicture& picture, const JpegLayout& layout)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c{};
    detail::JpegError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = detail::JpegFail;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::fclose(f);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(picture.w);
    c.image_height = JDIMENSION(picture.h);
    c.input_components = layout.components;
    c.in_color_space = layout.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, layout.quality, TRUE);
    if (layout.components == 3) {
        c.comp_info[0].h_samp_factor = layout.hSample;
        c.comp_info[0].v_samp_factor = layout.vSample;
    }
    if (layout.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(picture.w) * size_t(layout.components));
    for (int y = 0; y < picture.h; ++y) {
        for (int x = 0; x < picture.w; ++x)
            for (int k = 0; k < layout.components; ++k)
                row[size_t(x) * size_t(layout.components) + size_t(k)] = picture.At(x, y)[k];
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

// libjpeg's own decode with its defaults (islow, fancy upsampling), as R, G, B; with smooth
// false, subsampled chroma is repeated instead of smoothed.
inline bool ReadLibjpegFile(const std::string& path, RgbPicture& picture, bool smooth = true)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    jpeg_decompress_struct d{};
    detail::JpegError err{};
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = detail::JpegFail;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    d.do_fancy_upsampling = smooth ? TRUE : FALSE;
    jpeg_start_decompress(&d);
    picture.w = int(d.output_width);
    picture.h = int(d.output_height);
    picture.rgb.assign(size_t(picture.w) * size_t(picture.h) * 3, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW p = picture.rgb.data() + size_t(d.output_scanline) * size_t(picture.w) * 3;
        jpeg_read_scanlines(&d, &p, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return true;
}

// The integer YCbCr of one pixel: Y = (306 R + 601 G + 117 B) >> 10, Cb = ((B - Y) 579 >> 10)
// + 128, Cr = ((R - Y) 730 >> 10) + 128, both clamped to 0..255.
struct Ycc {
    int y, cb, cr;
};

inline Ycc YccOf(int r, int g, int b)
{
    const int y = (306 * r + 601 * g + 117 * b) >> 10;
    return {y, std::clamp(((b - y) * 579 >> 10) + 128, 0, 255), std::clamp(((r - y) * 730 >> 10) + 128, 0, 255)};
}

inline int LumaOf(int r, int g, int b)
{
    return YccOf(r, g, b).y;
}

// A page of a photo-like picture: smooth colour with soft spots, black and coloured text-like
// strokes (sharp luma edges with neutral and coloured chroma) and a little grain in luma.
inline RgbPicture TextPage(int w, int h, uint32_t seed)
{
    RgbPicture p;
    p.w = w, p.h = h;
    std::mt19937 rng(seed);
    std::vector<int> strokes; // x, y, length, vertical, colour
    for (int i = 0; i < w * h / 150; ++i)
        strokes.insert(strokes.end(), {int(rng() % unsigned(w)), int(rng() % unsigned(h)), 2 + int(rng() % 7),
                                       int(rng() % 2), int(rng() % 3)});
    p.rgb.resize(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p.rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
            const int grain = int(rng() % 7) - 3; // in luma only: the chroma stays smooth
            q[0] = uint8_t(std::clamp(60 + 170 * x / w + grain, 0, 255));
            q[1] = uint8_t(std::clamp(200 - 120 * y / h + grain, 0, 255));
            q[2] = uint8_t(std::clamp(90 + 100 * (x + 2 * y) / (w + 2 * h) + grain, 0, 255));
        }
    const uint8_t ink[3][3] = {{10, 10, 12}, {200, 20, 30}, {20, 40, 190}};
    for (size_t i = 0; i < strokes.size(); i += 5)
        for (int k = 0; k < strokes[i + 2]; ++k) {
            const int x = strokes[i] + (strokes[i + 3] ? 0 : k), y = strokes[i + 1] + (strokes[i + 3] ? k : 0);
            if (x < w && y < h)
                std::copy(ink[strokes[i + 4]], ink[strokes[i + 4]] + 3,
                          p.rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3);
        }
    return p;
}

} // namespace testutil
