// JPEG decoding through libjpeg into 32-bit B, G, R, A pixels, scaled by the DCT.
#include "platform/JpegImage.h"

#include "platform/File.h"

#include <csetjmp>
#include <cstdio>
#include <iterator>

#include <jpeglib.h>

namespace platform {

namespace {

// libjpeg hands back only `info->err`, which points at `pub`; casting it to ErrorManager* works
// because `pub` is the first member, so it must stay first.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int warnings = 0;
};

// This replaces libjpeg's default exit. It jumps back to the setjmp in DecodeInto, which destroys
// the decompressor and returns false.
void OnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void OnMessage(j_common_ptr info, int level)
{
    // Corrupt data shows up as a flood of warnings; give up rather than spin on it.
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    // A negative level is a warning. The first 1000 warnings are tolerated, and the 1001st
    // abandons the decode as an error would.
    if (level < 0 && ++err->warnings > 1000)
        std::longjmp(err->jump, 1);
}

// Messages are dropped, not printed.
void OnOutput(j_common_ptr) { }

// Kept out of the function that calls setjmp, so no local there is changed after it.
bool DecodeInto(jpeg_decompress_struct& cinfo, ErrorManager& err, const uint8_t* data, size_t size,
                Bitmap32& out, int scaleDenom, bool headerOnly)
{
    // This is nonzero only when OnError or OnMessage jumped here mid-decode, so cleanup happens
    // here.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // This gives the full stored size, since no scale is applied yet, and leaves `pixels` empty.
    if (headerOnly) {
        out.width = cinfo.image_width;
        out.height = cinfo.image_height;
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    // CMYK and YCCK come out as four CMYK samples, converted in place below. Every other color
    // space is produced directly as B, G, R, A by libjpeg.
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned int>(scaleDenom);
    jpeg_calc_output_dimensions(&cinfo);
    // The product is computed in 64 bits so it cannot wrap. For example, 20000 × 20000 =
    // 400,000,000 passes, but 20001 × 20000 is refused.
    uint64_t pixels = uint64_t(cinfo.output_width) * cinfo.output_height;
    if (cinfo.output_width == 0 || cinfo.output_height == 0 || pixels > kMaxJpegPixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out.pixels.assign(pixels * 4, 0);
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    jpeg_start_decompress(&cinfo);
    size_t stride = size_t(out.width) * 4;
    // Each scanline is written straight to its row offset in `out`, one row per call.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + size_t(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // `inverted` is true because JPEG CMYK is stored as 255 − ink. The width × height product fits
    // 32 bits because of the cap above.
    if (cmyk)
        CmykToBgra(out.pixels.data(), out.pixels.data(), out.width * out.height, true);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool Run(const uint8_t* data, size_t size, Bitmap32& out, int scaleDenom, bool headerOnly)
{
    // `out` is reset first, so any failure leaves an empty bitmap.
    out = Bitmap32();
    // Sizes beyond 32 bits are refused because jpeg_mem_src takes an unsigned long.
    if (!data || size < 4 || size > 0xFFFFFFFFu)
        return false;
    if (scaleDenom != 1 && scaleDenom != 2 && scaleDenom != 4 && scaleDenom != 8)
        return false;
    jpeg_decompress_struct cinfo {};
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.pub.output_message = OnOutput;
    bool ok = DecodeInto(cinfo, err, data, size, out, scaleDenom, headerOnly);
    if (!ok)
        out = Bitmap32();
    return ok;
}

} // namespace

void CmykToBgra(const uint8_t* in, uint8_t* out, uint32_t pixels, bool inverted)
{
    for (uint32_t i = 0; i < pixels; ++i, in += 4, out += 4) {
        // Take stored c = 0 and k = 255: red = (0 · 255 + 127) / 255 = 0, meaning full cyan.
        // Adding 127 before dividing rounds to nearest.
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k;
        }
        out[0] = static_cast<uint8_t>((y * k + 127) / 255);
        out[1] = static_cast<uint8_t>((m * k + 127) / 255);
        out[2] = static_cast<uint8_t>((c * k + 127) / 255);
        out[3] = 255;
    }
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxBytes)
{
    bytes.clear();
    return ReadWholeFileNative(path, bytes, maxBytes);
}

bool ReadJpegSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height)
{
    Bitmap32 header;
    // The sizes are zeroed first, so they read 0 after any failure.
    width = height = 0;
    if (!Run(data, size, header, 1, true))
        return false;
    width = header.width;
    height = header.height;
    return true;
}

bool DecodeJpeg(const uint8_t* data, size_t size, Bitmap32& out, int scaleDenom)
{
    return Run(data, size, out, scaleDenom, false);
}

bool DecodeJpegFile(const std::string& path, Bitmap32& out, int scaleDenom)
{
    std::vector<uint8_t> bytes;
    // `out` is cleared even when the file cannot be read.
    out = Bitmap32();
    return ReadFileBytes(path, bytes) && DecodeJpeg(bytes.data(), bytes.size(), out, scaleDenom);
}

} // namespace platform
