// libpng reports errors by longjmp to the setjmp in DecodePng/EncodePng; the frames in
// between hold only plain data, so nothing with a destructor is skipped.
//
// Transparency: palette files keep theirs in the palette (a transparent index, or alpha in the
// reserved bytes); every other kind of transparency (alpha channels of any depth, colour keys)
// becomes an alpha plane, so nothing of it is lost on the way in.
#include "raster/RasterPNG.h"

#include "raster/RasterStream.h"
#include "raster/RasterTurn.h"

#include "platform/Thread.h"
#include "platform/TiffBytes.h"

#include <png.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Largest ancillary chunk (text, colour profile, ...) that is read.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(16) << 20;

// The sizes of the pictures decoded lately, and how many times each: a test counts the decodes of
// its file among those of the program's own images.
struct DecodedSize {
    uint32_t width = 0, height = 0;
    uint64_t count = 0;
};
std::mutex decodedLock;
std::array<DecodedSize, 32> decodedSizes;
size_t nextDecodedSize = 0;

void NoteDecode(uint32_t width, uint32_t height)
{
    std::lock_guard guard(decodedLock);
    for (DecodedSize& d : decodedSizes)
        if (d.count && d.width == width && d.height == height) {
            ++d.count;
            return;
        }
    decodedSizes[nextDecodedSize] = {width, height, 1};
    nextDecodedSize = (nextDecodedSize + 1) % decodedSizes.size();
}

// libpng allocates a chunk's whole length before reading it: a damaged length field would cost
// gigabytes. The chunk headers are checked first: a chunk other than the picture data that is
// larger than kMaxChunkBytes or than what is left of the file is refused. The same walk finds
// the EXIF Orientation of the first eXIf chunk into *orientation (1 without one), wherever the
// chunk lies: ImageMagick writes it after the picture data, exiftool before.
bool ChunkLengthsAreSane(CRasterStream* stream, uint16_t* orientation = nullptr)
{
    if (orientation)
        *orientation = 1;
    bool exifSeen = false;
    const int64_t start = stream->Tell();
    const int64_t size = stream->Size();
    if (start < 0 || size < 0)
        return true; // nothing to check against; libpng's own limits apply
    bool sane = true;
    int64_t at = start + 8; // after the signature
    for (int chunks = 0; chunks < 100000 && at + 8 <= size; ++chunks) {
        uint8_t head[8];
        if (!stream->Seek(at, SEEK_SET) || stream->Read(head, 1, 8) != 8)
            break;
        const uint64_t length = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
        const bool pictureData = std::memcmp(head + 4, "IDAT", 4) == 0;
        const uint64_t left = uint64_t(size - at - 8);
        if (!pictureData && (length > kMaxChunkBytes || length > left)) {
            sane = false;
            break;
        }
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            break;
        if (orientation && !exifSeen && std::memcmp(head + 4, "eXIf", 4) == 0) {
            exifSeen = true;
            std::vector<uint8_t> exif(static_cast<size_t>(length));
            if (stream->Read(exif.data(), 1, exif.size()) == exif.size())
                *orientation = uint16_t(platform::ExifOrientation(exif.data(), exif.size()));
        }
        at += 12 + int64_t(length);
    }
    stream->Seek(start, SEEK_SET);
    return sane;
}

void ReadData(png_structp png, png_bytep data, size_t length)
{
    auto* stream = static_cast<CRasterStream*>(png_get_io_ptr(png));
    if (stream->Read(data, 1, length) != length)
        png_error(png, "Read Error");
}

void WriteData(png_structp png, png_bytep data, size_t length)
{
    auto* stream = static_cast<CRasterStream*>(png_get_io_ptr(png));
    if (stream->Write(data, 1, length) != length)
        png_error(png, "Write Error");
}

void FlushData(png_structp png)
{
    auto* stream = static_cast<CRasterStream*>(png_get_io_ptr(png));
    if (!stream->Flush())
        png_error(png, "Flush Error");
}

void DecodeError(png_structp png, png_const_charp message)
{
    auto* image = static_cast<CRaster*>(png_get_error_ptr(png));
    image->SetLastError(message);
    png_longjmp(png, 1);
}

// The encoder reports one text of its own; libpng's message is not kept.
void EncodeError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void Warning(png_structp, png_const_charp) {}

enum class RowKind { Packed, TwoBit, Bgr, Bgra };

void StoreRow(CRaster& image, RowKind kind, const uint8_t* src, size_t srcBytes, int32_t fileRow)
{
    const int32_t y = image.Height() - 1 - fileRow;
    uint8_t* dst = image.Row(y);
    const int32_t w = image.Width();
    switch (kind) {
    case RowKind::Packed:
        std::memcpy(dst, src, std::min<size_t>(srcBytes, image.rowStride));
        break;
    case RowKind::TwoBit:
        // 2-bit pixels widen to nibbles: pixel x to the high nibble for even x.
        for (int32_t x = 0; x < w; ++x) {
            uint8_t v = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            uint8_t& b = dst[x >> 1];
            b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
        }
        break;
    case RowKind::Bgr:
        std::memcpy(dst, src, size_t(w) * 3);
        break;
    case RowKind::Bgra: {
        uint8_t* a = image.alpha + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            a[x] = src[3];
        }
        break;
    }
    }
}

bool DecodePng(CRaster& image, CRasterStream* stream)
{
    if (!stream)
        return false;
    uint16_t orientation = 1;
    if (!ChunkLengthsAreSane(stream, &orientation)) {
        image.SetLastError("Damaged PNG chunk");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &image, DecodeError, Warning);
    if (!png) {
        image.SetLastError("Failed to create PNG structure");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        image.SetLastError("Failed to initialize PNG info structure");
        return false;
    }
    uint8_t* volatile buffer = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(buffer);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, stream, ReadData);
    // A chunk whose length field is damaged must not make libpng allocate gigabytes for it:
    // no text or profile chunk of a picture comes near this.
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    const bool hasKey = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        png_error(png, "Image too large");

    RowKind kind;
    int bits;
    if (colourType == PNG_COLOR_TYPE_PALETTE || (colourType == PNG_COLOR_TYPE_GRAY && !hasKey)) {
        if (depth == 16)
            png_set_strip_16(png);
        bits = depth == 16 ? 8 : depth;
        kind = depth == 2 ? RowKind::TwoBit : RowKind::Packed;
    } else {
        if (depth == 16)
            png_set_strip_16(png);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_expand_gray_1_2_4_to_8(png);
            png_set_gray_to_rgb(png);
        }
        if (hasKey)
            png_set_tRNS_to_alpha(png);
        png_set_bgr(png);
        bits = 24;
        kind = (colourType & PNG_COLOR_MASK_ALPHA) || hasKey ? RowKind::Bgra : RowKind::Bgr;
    }
    const int passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(png) : 1;
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t neededBytes = kind == RowKind::Bgra ? size_t(width) * 4
                               : kind == RowKind::Bgr ? size_t(width) * 3
                                                      : (size_t(width) * (depth == 16 ? 8 : depth) + 7) / 8;
    if (rowBytes < neededBytes)
        png_error(png, "Unexpected row layout");

    // Deflate expands at most about 1032 times: rows (with their filter bytes) that the rest of
    // the file cannot hold are refused before anything of their size is made.
    const int channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colourType == PNG_COLOR_TYPE_RGB ? 3
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                                                                                                   : 1;
    const uint64_t storedRowBytes = (uint64_t(width) * channels * depth + 7) / 8 + 1;
    if (!CRaster::DataCanHold(storedRowBytes * height, uint64_t(std::max<int64_t>(stream->Size(), 0)), 1040))
        png_error(png, CRaster::kDataTooShort);
    if (!image.Create(static_cast<int32_t>(width), static_cast<int32_t>(height), bits, RasterFormatPNG))
        png_error(png, "Image too large");
    if (kind == RowKind::Bgra) {
        if (!image.CreateAlphaPlane())
            png_error(png, "Insufficient memory");
        png_color_16p background = nullptr;
        if (png_get_bKGD(png, info, &background)) {
            // 16-bit files store 16-bit background samples: keep their high bytes.
            int shift = depth == 16 ? 8 : 0;
            bool grey = !(colourType & PNG_COLOR_MASK_COLOR);
            auto level = [&](png_uint_16 v) { return static_cast<uint8_t>(v >> shift); };
            image.transparentColor = grey ? RGBQUAD{level(background->gray), level(background->gray), level(background->gray), 0}
                                          : RGBQUAD{level(background->blue), level(background->green), level(background->red), 0};
        }
    }

    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count)) {
            uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), image.PaletteCount());
            for (uint32_t i = 0; i < n; ++i)
                image.WritePaletteEntry(i, palette[i].red, palette[i].green, palette[i].blue);
        }
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        if (hasKey && png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) && alphaCount > 0) {
            RGBQUAD* entries = image.PaletteEntries();
            uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(alphaCount), image.PaletteCount());
            for (uint32_t i = 0; i < n; ++i)
                entries[i].rgbReserved = alphas[i];
            if (alphaCount == 1 && alphas[0] == 0) {
                image.transparentIndex = 0;
            } else {
                image.paletteAlphaOn = true;
                for (uint32_t i = n; i < image.PaletteCount(); ++i)
                    entries[i].rgbReserved = 255;
            }
        }
    } else if (bits <= 8) {
        if (depth == 2) {
            for (uint8_t i = 0; i < 4; ++i)
                image.WritePaletteEntry(i, uint8_t(i * 85), uint8_t(i * 85), uint8_t(i * 85));
        } else {
            image.MakeGreyPalette();
        }
    }

    if (image.EscapeRequested())
        png_longjmp(png, 1);
    // Interlaced files are gathered whole, so every pass combines with the file's own
    // earlier passes (not with rows already converted for storage).
    const size_t bufferRows = passes > 1 ? height : 1;
    buffer = static_cast<uint8_t*>(std::malloc(rowBytes * bufferRows + 16));
    if (!buffer)
        png_error(png, "Insufficient memory");
    if (passes > 1)
        std::memset(buffer, 0, rowBytes * bufferRows);
    NoteDecode(uint32_t(width), uint32_t(height));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
            if (image.EscapeRequested())
                png_longjmp(png, 1);
            uint8_t* row = buffer + (passes > 1 ? rowBytes * y : 0);
            png_read_row(png, row, nullptr);
            if (passes == 1)
                StoreRow(image, kind, row, rowBytes, static_cast<int32_t>(y));
        }
    if (passes > 1)
        for (png_uint_32 y = 0; y < height; ++y)
            StoreRow(image, kind, buffer + rowBytes * y, rowBytes, static_cast<int32_t>(y));
    std::free(buffer);
    buffer = nullptr;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    ApplyOrientation(image, orientation);
    return true;
}

void RowsError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

} // namespace

namespace {

// Pixels of rows as libpng hands them over untransformed (unfiltered, as stored): only the rows
// a sink keeps are made into pixels, with the colours the whole decode gives them: grey levels
// widened (2-bit grey as 0, 85, 170, 255), palette entries, the high byte of 16 bits, and colour
// keys and palette alpha as alpha (a key is matched at the file's own depth).
class StoredPngPixels {
public:
    StoredPngPixels(png_structp png, png_infop info, int depth, int colourType) : m_depth(depth), m_colourType(colourType)
    {
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        png_color_16p key = nullptr;
        if (png_get_valid(png, info, PNG_INFO_tRNS) && png_get_tRNS(png, info, &alphas, &alphaCount, &key)) {
            if (colourType != PNG_COLOR_TYPE_PALETTE && key) {
                m_keyed = true;
                m_key = *key;
            }
        }
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            png_colorp palette = nullptr;
            int count = 0;
            png_get_PLTE(png, info, &palette, &count);
            for (int i = 0; i < 256; ++i) {
                uint8_t* e = m_palette[size_t(i)].data();
                if (palette && i < count)
                    e[0] = palette[i].blue, e[1] = palette[i].green, e[2] = palette[i].red;
                e[3] = alphas && i < alphaCount ? alphas[i] : 255;
            }
        }
    }

    void Make(const uint8_t* row, uint32_t count, uint8_t* out) const
    {
        // The usual 8-bit colour rows without the per-sample dispatch.
        if (m_depth == 8 && m_colourType == PNG_COLOR_TYPE_RGB && !m_keyed) {
            for (uint32_t i = 0; i < count; ++i, row += 3, out += 4) {
                out[0] = row[2], out[1] = row[1], out[2] = row[0];
                out[3] = 255;
            }
            return;
        }
        if (m_depth == 8 && m_colourType == PNG_COLOR_TYPE_RGB_ALPHA) {
            for (uint32_t i = 0; i < count; ++i, row += 4, out += 4) {
                out[0] = row[2], out[1] = row[1], out[2] = row[0];
                out[3] = row[3];
            }
            return;
        }
        for (uint32_t i = 0; i < count; ++i, out += 4) {
            switch (m_colourType) {
            case PNG_COLOR_TYPE_PALETTE:
                std::memcpy(out, m_palette[Sample(row, i)].data(), 4);
                break;
            case PNG_COLOR_TYPE_GRAY: {
                const uint32_t v = Sample(row, i);
                out[0] = out[1] = out[2] = Eight(v);
                out[3] = m_keyed && v == (m_key.gray & Mask()) ? 0 : 255;
                break;
            }
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                out[0] = out[1] = out[2] = Eight(Sample(row, uint64_t(i) * 2));
                out[3] = Eight(Sample(row, uint64_t(i) * 2 + 1));
                break;
            case PNG_COLOR_TYPE_RGB: {
                const uint32_t r = Sample(row, uint64_t(i) * 3), g = Sample(row, uint64_t(i) * 3 + 1),
                               b = Sample(row, uint64_t(i) * 3 + 2);
                out[0] = Eight(b), out[1] = Eight(g), out[2] = Eight(r);
                out[3] = m_keyed && r == m_key.red && g == m_key.green && b == m_key.blue ? 0 : 255;
                break;
            }
            default: // RGB with alpha
                out[0] = Eight(Sample(row, uint64_t(i) * 4 + 2));
                out[1] = Eight(Sample(row, uint64_t(i) * 4 + 1));
                out[2] = Eight(Sample(row, uint64_t(i) * 4));
                out[3] = Eight(Sample(row, uint64_t(i) * 4 + 3));
                break;
            }
        }
    }

private:
    uint32_t Mask() const { return (1u << m_depth) - 1; }
    // Sample number `index` of a row: big-endian 16 bits, bytes, or packed from the high bits.
    uint32_t Sample(const uint8_t* row, uint64_t index) const
    {
        if (m_depth == 16)
            return uint32_t(row[index * 2] << 8) | row[index * 2 + 1];
        if (m_depth == 8)
            return row[index];
        const uint64_t bit = index * uint64_t(m_depth);
        return (row[bit >> 3] >> (8 - m_depth - (bit & 7))) & Mask();
    }
    uint8_t Eight(uint32_t v) const { return m_depth == 16 ? uint8_t(v >> 8) : m_depth == 8 ? uint8_t(v) : uint8_t(v * 255 / Mask()); }

    int m_depth, m_colourType;
    bool m_keyed = false;
    png_color_16 m_key {};
    std::array<std::array<uint8_t, 4>, 256> m_palette {};
};

} // namespace

bool DecodePngRows(CRasterStream* stream, RasterRowSink& sink)
{
    uint16_t orientation = 1;
    if (!stream || !ChunkLengthsAreSane(stream, &orientation))
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, RowsError, Warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    uint8_t* volatile buffer = nullptr;
    uint8_t* volatile pixels = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(buffer);
        std::free(pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, stream, ReadData);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        png_longjmp(png, 1);
    const int channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colourType == PNG_COLOR_TYPE_RGB ? 3
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                                                                                                   : 1;
    const uint64_t storedRowBytes = (uint64_t(width) * channels * depth + 7) / 8 + 1;
    if (!CRaster::DataCanHold(storedRowBytes * height, uint64_t(std::max<int64_t>(stream->Size(), 0)), 1040))
        png_longjmp(png, 1);
    const StoredPngPixels make(png, info, depth, colourType);
    // No interlace handling: each pass comes as its own small picture.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // A picture its EXIF Orientation shows turned comes turned, as the whole decode gives it.
    rasterturn::Placement place(sink, width, height, orientation);
    const bool turned = orientation >= 2 && orientation <= 8;
    if (rowBytes < storedRowBytes - 1 || !place.Begin())
        png_longjmp(png, 1);
    buffer = static_cast<uint8_t*>(std::malloc(rowBytes + 16));
    pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * 4));
    if (!buffer || !pixels)
        png_longjmp(png, 1);
    NoteDecode(uint32_t(width), uint32_t(height));
    const bool adam7 = interlace != PNG_INTERLACE_NONE;
    for (int pass = 0; pass < (adam7 ? 7 : 1); ++pass) {
        const png_uint_32 cols = adam7 ? PNG_PASS_COLS(width, pass) : width;
        const png_uint_32 rows = adam7 ? PNG_PASS_ROWS(height, pass) : height;
        if (cols == 0 || rows == 0)
            continue; // libpng skips an empty pass
        const uint32_t x0 = adam7 ? PNG_PASS_START_COL(pass) : 0, dx = adam7 ? 1u << PNG_PASS_COL_SHIFT(pass) : 1;
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, buffer, nullptr);
            const uint32_t y = adam7 ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
            if (!place.Wants(y))
                continue;
            make.Make(buffer, cols, pixels);
            if (!turned) {
                sink.Row(y, x0, dx, pixels, cols);
                continue;
            }
            if (dx > 1) {
                for (uint32_t i = 0; i < cols; ++i)
                    place.Put(y, x0 + i * dx, pixels + size_t(i) * 4, 1);
                continue;
            }
            if (place.Backwards())
                for (uint32_t i = 0, j = cols - 1; i < j; ++i, --j)
                    std::swap_ranges(pixels + size_t(i) * 4, pixels + size_t(i) * 4 + 4, pixels + size_t(j) * 4);
            place.Put(y, x0, pixels, cols);
        }
    }
    std::free(buffer);
    buffer = nullptr;
    std::free(pixels);
    pixels = nullptr;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

namespace {

// The samples as stored, of a stream whose chunks were checked.
int DecodeStoredPngSamples(CRasterStream* stream, SampleSink& sink)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, RowsError, Warning);
    if (!png)
        return 0;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return 0;
    }
    uint8_t* volatile buffer = nullptr;
    uint16_t* volatile samples = nullptr;
    volatile int result = 0;
    if (setjmp(png_jmpbuf(png))) {
        std::free(buffer);
        std::free(samples);
        png_destroy_read_struct(&png, &info, nullptr);
        return result;
    }
    png_set_read_fn(png, stream, ReadData);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        png_longjmp(png, 1);
    result = -1;
    if (depth != 16 || colourType == PNG_COLOR_TYPE_PALETTE)
        png_longjmp(png, 1);
    const bool colour = (colourType & PNG_COLOR_MASK_COLOR) != 0, alphaSample = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
    const int stored = (colour ? 3 : 1) + (alphaSample ? 1 : 0);
    // A colour key makes the pixels of that colour transparent, as the whole decode's alpha does.
    png_color_16p key = nullptr;
    const bool keyed = !alphaSample && png_get_valid(png, info, PNG_INFO_tRNS) && png_get_tRNS(png, info, nullptr, nullptr, &key) && key;
    const png_color_16 keyColour = keyed ? *key : png_color_16 {};
    const uint64_t storedRowBytes = uint64_t(width) * unsigned(stored) * 2 + 1;
    result = 0;
    if (!CRaster::DataCanHold(storedRowBytes * height, uint64_t(std::max<int64_t>(stream->Size(), 0)), 1040))
        png_longjmp(png, 1);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes < storedRowBytes - 1)
        png_longjmp(png, 1);
    const bool alpha = alphaSample || keyed;
    if (!sink.Begin(width, height, colour ? SampleSpace::Rgb : SampleSpace::Grey, 16, alpha)) {
        result = -1;
        png_longjmp(png, 1);
    }
    const size_t channels = size_t(colour ? 3 : 1) + (alpha ? 1 : 0);
    buffer = static_cast<uint8_t*>(std::malloc(rowBytes + 16));
    samples = static_cast<uint16_t*>(std::malloc(size_t(width) * channels * sizeof(uint16_t)));
    if (!buffer || !samples)
        png_longjmp(png, 1);
    NoteDecode(uint32_t(width), uint32_t(height));
    const bool adam7 = interlace != PNG_INTERLACE_NONE;
    for (int pass = 0; pass < (adam7 ? 7 : 1); ++pass) {
        const png_uint_32 cols = adam7 ? PNG_PASS_COLS(width, pass) : width;
        const png_uint_32 rows = adam7 ? PNG_PASS_ROWS(height, pass) : height;
        if (cols == 0 || rows == 0)
            continue; // libpng skips an empty pass
        const uint32_t x0 = adam7 ? PNG_PASS_START_COL(pass) : 0, dx = adam7 ? 1u << PNG_PASS_COL_SHIFT(pass) : 1;
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, buffer, nullptr);
            const uint32_t y = adam7 ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
            if (!sink.WantsRow(y))
                continue;
            const uint8_t* in = buffer;
            uint16_t* out = samples;
            for (png_uint_32 x = 0; x < cols; ++x, in += stored * 2) {
                for (int c = 0; c < stored; ++c)
                    out[c] = uint16_t(in[c * 2] << 8 | in[c * 2 + 1]);
                if (keyed)
                    out[stored] = (colour ? out[0] == keyColour.red && out[1] == keyColour.green && out[2] == keyColour.blue
                                          : out[0] == keyColour.gray)
                                      ? 0
                                      : 65535;
                out += channels;
            }
            // The pixels of a pass lie dx apart: one run each.
            bool going = true;
            if (dx == 1)
                going = sink.Run(y, x0, samples, cols);
            for (png_uint_32 x = 0; dx > 1 && going && x < cols; ++x)
                going = sink.Run(y, x0 + x * dx, samples + size_t(x) * channels, 1);
            if (!going)
                png_longjmp(png, 1);
        }
    }
    std::free(buffer);
    buffer = nullptr;
    std::free(samples);
    samples = nullptr;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
}

} // namespace

int DecodePngSamples(CRasterStream* stream, SampleSink& sink)
{
    uint16_t orientation = 1;
    if (!stream || !ChunkLengthsAreSane(stream, &orientation))
        return 0;
    if (orientation < 2 || orientation > 8)
        return DecodeStoredPngSamples(stream, sink);
    // A picture its EXIF Orientation shows turned is kept whole and handed over turned.
    rasterturn::OrientedSamples turning(sink, orientation);
    const int read = DecodeStoredPngSamples(stream, turning);
    return read == 1 ? (turning.Finish() ? 1 : 0) : read;
}

namespace {

// The picture data of an RGB or RGBA file, written without libpng's row writer: rows are filtered
// and deflated in strips on every core. Each strip is primed with the 32 KB of filtered bytes
// before it and ends on a byte boundary (a sync flush), so the strips join into one zlib stream
// of about the size one thread would make. The filter of a row is libpng's own choice for such
// files: the one whose bytes, read as signed, sum smallest.
// Level 6 takes most of a photo's save, where coding runs of one byte alone makes the file a few
// per cent larger in a sixth of the time and level 2 nearly matches level 6 in a quarter; in
// screenshots, drawings and smooth enlarged pictures level 6 finds repeats that neither finds.
// So every strip is coded by runs, and then at level 6 where the runs packed it well, or at
// level 2 where level 2 packed a piece of it tighter by the share below; the smaller is kept
// (figures in bench/README.md).
constexpr int kDeflateLevel = 6;
constexpr size_t kWindowBytes = 32768;
constexpr int kProbeBytes = 32768;
constexpr int kFastGainPermille = 40;
constexpr int kPacksWellPermille = 200;
constexpr int kPhotoLevel = 2;
constexpr int kManyRepeatsPermille = 150;
// Strips the runs packed well (drawings, screenshots) are long repeats that level 6 finds in a
// few links of its hash chains: following all 128 cost a 15 MP drawing's save half its time for
// 2 % of its size.
constexpr int kPackedChain = 32;
constexpr int kLongChainGainPermille = 50;

std::atomic<int> splitThreads{0}, splitStripRows{0};
std::mutex deflateMutex;
PngWriterDeflate deflateAsked;
std::atomic<int> lastStrips[3]; // by StripCoding

struct DeflateChoice {
    PngWriterDeflate d;
    bool perStrip = false; // each strip chooses between runs and d's level and strategy
};

DeflateChoice DeflateSettings()
{
    std::lock_guard<std::mutex> lock(deflateMutex);
    DeflateChoice c{deflateAsked};
    c.perStrip = c.d.level <= 0 && c.d.strategy < 0;
    if (c.d.level <= 0)
        c.d.level = kDeflateLevel;
    if (c.d.strategy < 0)
        c.d.strategy = Z_FILTERED;
    if (c.d.rule == PngFilterRule::Own)
        c.d.rule = PngFilterRule::LeastSum;
    if (c.d.probeBytes <= 0)
        c.d.probeBytes = kProbeBytes;
    if (c.d.gainPermille <= 0)
        c.d.gainPermille = kFastGainPermille;
    if (c.d.packsWellPermille <= 0)
        c.d.packsWellPermille = kPacksWellPermille;
    if (c.d.packedChain <= 0)
        c.d.packedChain = kPackedChain;
    if (c.d.longChainGainPermille <= 0)
        c.d.longChainGainPermille = kLongChainGainPermille;
    return c;
}

int32_t WriterThreads()
{
    const int asked = splitThreads.load();
    return asked > 0 ? asked : std::min(platform::ProcessorCount(), 16);
}

// A row's filtered byte read as signed, by size: libpng's measure of how well a filter did.
inline unsigned Magnitude(uint8_t v)
{
    return v < 128 ? v : 256u - v;
}

// The Paeth predictor without branches on the pixel data, in 16 bits and with no condition
// that stops early, so that the row loops vectorise (eight or sixteen bytes at a time).
inline int16_t Abs16(int v)
{
    return int16_t(v < 0 ? -v : v);
}

inline uint8_t PaethPredict(int a, int b, int c)
{
    const int16_t pa = Abs16(b - c), pb = Abs16(a - c), pc = Abs16(a + b - 2 * c);
    const int16_t bOrC = int16_t(pb <= pc ? b : c);
    return uint8_t((pa <= pb) & (pa <= pc) ? int16_t(a) : bOrC);
}

// Filter `Type`'s byte from the byte x, the one to its left a, the one above b and above left c.
template <int Type>
inline uint8_t Residual(int x, int a, int b, int c)
{
    if constexpr (Type == 0)
        return uint8_t(x);
    else if constexpr (Type == 1)
        return uint8_t(x - a);
    else if constexpr (Type == 2)
        return uint8_t(x - b);
    else if constexpr (Type == 3)
        return uint8_t(x - ((a + b) >> 1));
    else
        return uint8_t(x - PaethPredict(a, b, c));
}

#if defined(__SSE2__)
// Eight Paeth predictions in 16-bit lanes.
inline __m128i PaethPredict8(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i pa = abs16(_mm_sub_epi16(b, c)), pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

// Paeth residuals of bytes [from, to) of a row; the caller finishes the last few.
inline size_t PaethRowSse2(const uint8_t* cur, const uint8_t* prev, size_t from, size_t to, size_t bpp, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    size_t i = from;
    for (; i + 16 <= to; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp));
        const __m128i low = PaethPredict8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i high = PaethPredict8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, _mm_packus_epi16(low, high)));
    }
    return i;
}
#endif

template <int Type>
void ApplyFilter(const uint8_t* __restrict cur, const uint8_t* __restrict prev, size_t bytes, size_t bpp,
                 uint8_t* __restrict out)
{
    const size_t head = std::min(bpp, bytes); // no pixel to the left
    for (size_t i = 0; i < head; ++i)
        out[i] = Residual<Type>(cur[i], 0, prev[i], 0);
    size_t i = head;
#if defined(__SSE2__)
    // The compiler leaves this one byte by byte.
    if constexpr (Type == 4)
        i = PaethRowSse2(cur, prev, head, bytes, bpp, out);
#endif
    for (; i < bytes; ++i)
        out[i] = Residual<Type>(cur[i], cur[i - bpp], prev[i], prev[i - bpp]);
}

// Writes the filter type byte and the filtered bytes of the allowed filter with the least sum.
void PickAndApply(const uint8_t* cur, const uint8_t* prev, size_t bytes, size_t bpp, unsigned allowed,
                  const uint64_t (&sums)[5], uint8_t* out);

// What a filtered byte value costs in the deflate stream, estimated from the counts of the bytes
// written so far: -log2 of its share, in 1/16 bits. Literal and short-run coding costs about
// that, though on photos the least-sum rule still gave the smaller file. Before any count it is
// the least-sum measure.
class ByteCosts {
public:
    ByteCosts() { Reset(); }
    void Reset()
    {
        std::fill(std::begin(counts_), std::end(counts_), 0u);
        total_ = 0;
        for (int v = 0; v < 256; ++v)
            cost_[v] = uint16_t(Magnitude(uint8_t(v)));
    }
    void Add(const uint8_t* bytes, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            ++counts_[bytes[i]];
        total_ += n;
        const double all = std::log2(double(total_) + 256.0);
        for (int v = 0; v < 256; ++v)
            cost_[v] = uint16_t(std::lround(16.0 * (all - std::log2(double(counts_[v]) + 1.0))));
    }
    const uint16_t* Table() const { return cost_; }

private:
    uint32_t counts_[256];
    uint64_t total_ = 0;
    uint16_t cost_[256];
};

// Filters one row (`cur`, `bytes` long; `prev` the row above, zeros above the first row) into
// out[0..bytes]: the filter type byte, then the filtered bytes. All five sums come from one pass
// and only the chosen filter is written. `allowed`: bit t set when filter type t may be chosen.
// `cost`: the price of each byte value, or null for libpng's rule (the least sum of the bytes
// read as signed).
void FilterRow(const uint8_t* cur, const uint8_t* prev, size_t bytes, size_t bpp, unsigned allowed,
               const uint16_t* cost, uint8_t* out)
{
    uint64_t sums[5] = {0, 0, 0, 0, 0};
    if (cost) {
        const size_t head = std::min(bpp, bytes);
        for (size_t i = 0; i < head; ++i) {
            const int x = cur[i], b = prev[i];
            sums[0] += cost[Residual<0>(x, 0, b, 0)];
            sums[1] += cost[Residual<1>(x, 0, b, 0)];
            sums[2] += cost[Residual<2>(x, 0, b, 0)];
            sums[3] += cost[Residual<3>(x, 0, b, 0)];
            sums[4] += cost[Residual<4>(x, 0, b, 0)];
        }
        for (size_t i = head; i < bytes; ++i) {
            const int x = cur[i], a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
            sums[0] += cost[Residual<0>(x, a, b, c)];
            sums[1] += cost[Residual<1>(x, a, b, c)];
            sums[2] += cost[Residual<2>(x, a, b, c)];
            sums[3] += cost[Residual<3>(x, a, b, c)];
            sums[4] += cost[Residual<4>(x, a, b, c)];
        }
        return PickAndApply(cur, prev, bytes, bpp, allowed, sums, out);
    }
    const size_t head = std::min(bpp, bytes);
    for (size_t i = 0; i < head; ++i) {
        const int x = cur[i], b = prev[i];
        sums[0] += Magnitude(Residual<0>(x, 0, b, 0));
        sums[1] += Magnitude(Residual<1>(x, 0, b, 0));
        sums[2] += Magnitude(Residual<2>(x, 0, b, 0));
        sums[3] += Magnitude(Residual<3>(x, 0, b, 0));
        sums[4] += Magnitude(Residual<4>(x, 0, b, 0));
    }
    // 32-bit sums over pieces of at most 64 KB (128 each at most) vectorise better.
    for (size_t from = head; from < bytes;) {
        const size_t to = std::min(bytes, from + 65536);
        uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        for (size_t i = from; i < to; ++i) {
            const int x = cur[i], a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
            s0 += Magnitude(Residual<0>(x, a, b, c));
            s1 += Magnitude(Residual<1>(x, a, b, c));
            s2 += Magnitude(Residual<2>(x, a, b, c));
            s3 += Magnitude(Residual<3>(x, a, b, c));
            s4 += Magnitude(Residual<4>(x, a, b, c));
        }
        sums[0] += s0, sums[1] += s1, sums[2] += s2, sums[3] += s3, sums[4] += s4;
        from = to;
    }
    PickAndApply(cur, prev, bytes, bpp, allowed, sums, out);
}

void PickAndApply(const uint8_t* cur, const uint8_t* prev, size_t bytes, size_t bpp, unsigned allowed,
                  const uint64_t (&sums)[5], uint8_t* out)
{
    int best = 0; // the first of equal sums, as libpng takes it
    for (int t = 1; t < 5; ++t)
        if (allowed >> t & 1 && sums[t] < sums[best])
            best = t;
    out[0] = uint8_t(best);
    switch (best) {
    case 0: ApplyFilter<0>(cur, prev, bytes, bpp, out + 1); break;
    case 1: ApplyFilter<1>(cur, prev, bytes, bpp, out + 1); break;
    case 2: ApplyFilter<2>(cur, prev, bytes, bpp, out + 1); break;
    case 3: ApplyFilter<3>(cur, prev, bytes, bpp, out + 1); break;
    default: ApplyFilter<4>(cur, prev, bytes, bpp, out + 1); break;
    }
}

enum class StripCoding { Runs, Fast, Thorough };

struct StripResult {
    std::vector<uint8_t> bytes;
    uLong adler = 1;
    size_t filteredBytes = 0;
    StripCoding coding = StripCoding::Thorough;
    bool done = false;
    bool failed = false;
};

// A deflate stream a writer thread keeps from strip to strip: making one for every strip costs
// about as much as run-length coding a strip (its tables come fresh from the system each time).
class StripStream {
public:
    StripStream() = default;
    StripStream(const StripStream&) = delete;
    StripStream& operator=(const StripStream&) = delete;
    ~StripStream()
    {
        if (m_open)
            deflateEnd(&m_z);
    }
    // Ready for a strip's first bytes: a raw deflate stream with these settings, primed with the
    // bytes before the strip.
    bool Start(int level, int strategy, const PngWriterDeflate* tune, const uint8_t* dictionary, size_t dictionaryBytes)
    {
        if (m_open && (level != m_level || strategy != m_strategy)) {
            deflateEnd(&m_z);
            m_open = false;
        }
        if (!m_open) {
            m_z = z_stream{};
            if (deflateInit2(&m_z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
                return false;
            m_open = true;
            m_level = level;
            m_strategy = strategy;
        } else if (deflateReset(&m_z) != Z_OK) {
            return false;
        }
        // A reset stream has its level's tuning again.
        if (tune && tune->chain > 0 && deflateTune(&m_z, tune->good, tune->lazy, tune->nice, tune->chain) != Z_OK)
            return false;
        return !dictionaryBytes || deflateSetDictionary(&m_z, dictionary, uInt(dictionaryBytes)) == Z_OK;
    }
    // Deflates all of `in` into `out` (with room for it) and flushes: the bytes written, or -1.
    std::ptrdiff_t Put(const uint8_t* in, size_t bytes, uint8_t* out, size_t room, int flush)
    {
        m_z.next_in = const_cast<Bytef*>(in);
        m_z.avail_in = uInt(bytes);
        m_z.next_out = out;
        m_z.avail_out = uInt(room);
        const int rc = deflate(&m_z, flush);
        const bool ok = (flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK) && m_z.avail_in == 0;
        return ok ? std::ptrdiff_t(room - m_z.avail_out) : -1;
    }

private:
    z_stream m_z{};
    bool m_open = false;
    int m_level = 0, m_strategy = 0;
};

// What one writer thread keeps from strip to strip.
struct StripWork {
    std::vector<uint8_t> raw[2], filtered;
    std::vector<uint8_t> out[2]; // the two codings of a strip
    StripStream runs, fast, thorough;
};

// A chunk whose data is the given pieces one after another.
struct Piece {
    const uint8_t* data;
    size_t length;
};

bool WriteChunk(CRasterStream* stream, const char* type, std::initializer_list<Piece> pieces)
{
    size_t length = 0;
    for (const Piece& p : pieces)
        length += p.length;
    uint8_t head[8] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                       uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])};
    uLong crc = crc32(0, head + 4, 4);
    for (const Piece& p : pieces)
        if (p.length)
            crc = crc32_z(crc, p.data, p.length);
    const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    if (stream->Write(head, 1, 8) != 8)
        return false;
    for (const Piece& p : pieces)
        if (p.length && stream->Write(p.data, 1, p.length) != p.length)
            return false;
    return stream->Write(tail, 1, 4) == 4;
}

// How a picture's data is cut into strips, and the filters libpng would allow in it.
struct StripPlan {
    int32_t h = 0;
    size_t rowBytes = 0, lineBytes = 0; // a row unfiltered, and filtered with its type byte
    int bpp = 0;
    int32_t stripRows = 0, strips = 0;
    int32_t primeRows = 0; // the rows before a strip that are filtered again for its history
    unsigned allowed = 0;  // bit t: filter type t
    std::vector<uint8_t> zeros; // above the first row
};

StripPlan PlanStrips(int32_t h, size_t rowBytes, int bpp)
{
    StripPlan plan;
    plan.h = h;
    plan.rowBytes = rowBytes;
    plan.lineBytes = rowBytes + 1;
    plan.bpp = bpp;
    // Strips of about 1 MB of rows: enough work per hand-off, enough strips for every core.
    const int asked = splitStripRows.load();
    plan.stripRows =
        asked > 0 ? asked : int32_t(std::clamp<size_t>((size_t(1) << 20) / plan.lineBytes, 16, 4096));
    plan.strips = (h + plan.stripRows - 1) / plan.stripRows;
    plan.primeRows =
        int32_t(std::min<size_t>((kWindowBytes + plan.lineBytes - 1) / plan.lineBytes, size_t(plan.stripRows)));
    // libpng's choice: all five filters, but none that looks left in a picture one pixel wide
    // nor one that looks up in a picture one row high.
    plan.allowed = 0b11111u;
    if (h == 1)
        plan.allowed &= ~0b11100u; // up, average, Paeth
    if (rowBytes == size_t(bpp))
        plan.allowed &= ~0b11010u; // sub, average, Paeth
    plan.zeros.assign(rowBytes, 0);
    return plan;
}

// Strip s's rows filtered into work.filtered, from the first row it is primed with (`from`).
// False when a row could not be made.
template <typename MakeRow>
bool FilterStrip(const StripPlan& plan, int32_t s, bool fewestBits, const MakeRow& makeRow, StripWork& work,
                 int32_t& from)
{
    ByteCosts costs;
    std::vector<uint8_t>(&raw)[2] = work.raw;
    const int32_t first = s * plan.stripRows, last = std::min(plan.h, first + plan.stripRows);
    from = std::max(0, first - plan.primeRows);
    work.filtered.resize(size_t(last - from) * plan.lineBytes);
    if (from > 0 && !makeRow(from - 1, raw[(from - 1) & 1].data()))
        return false;
    for (int32_t y = from; y < last; ++y) {
        if (!makeRow(y, raw[y & 1].data()))
            return false;
        // The counts start afresh where a strip starts and where the rows the next strip is
        // primed with start, so that strip filters them as this one does.
        if (fewestBits && (y % plan.stripRows == 0 || (y + plan.primeRows) % plan.stripRows == 0))
            costs.Reset();
        uint8_t* line = work.filtered.data() + size_t(y - from) * plan.lineBytes;
        FilterRow(raw[y & 1].data(), y > 0 ? raw[(y - 1) & 1].data() : plan.zeros.data(), plan.rowBytes,
                  size_t(plan.bpp), plan.allowed, fewestBits ? costs.Table() : nullptr, line);
        if (fewestBits)
            costs.Add(line, plan.lineBytes);
    }
    return true;
}

// A strip's filtered bytes as its coders see them.
struct StripBytes {
    const uint8_t* filtered; // the first row it was primed with
    const uint8_t* own;      // its own first row
    size_t ownBytes, window, room;
    int flush;
};

// For a strip the runs did not pack well (photos, noise: alike through the strip and slow at
// level 6, while level 2's short hash chains find most of what it finds there), the coding to
// try in full beside the runs, from a piece of the strip's middle: level 6 where level 2 packed
// the piece much tighter, level 2 where tighter by the given share, none otherwise. False when
// a probe failed.
bool PickPhotoCoding(const PngWriterDeflate& settings, const StripBytes& b, StripWork& work, StripStream*& other)
{
    const size_t probe = std::min(b.ownBytes, size_t(settings.probeBytes));
    const uint8_t* at = b.own + (b.ownBytes - probe) / 2;
    const size_t before = std::min(kWindowBytes, size_t(at - b.filtered));
    const std::ptrdiff_t runs = work.runs.Start(settings.level, Z_RLE, nullptr, nullptr, 0)
                                    ? work.runs.Put(at, probe, work.out[1].data(), b.room, Z_SYNC_FLUSH)
                                    : -1;
    const std::ptrdiff_t fast = work.fast.Start(kPhotoLevel, Z_DEFAULT_STRATEGY, nullptr, at - before, before)
                                    ? work.fast.Put(at, probe, work.out[1].data(), b.room, Z_SYNC_FLUSH)
                                    : -1;
    if (runs < 0 || fast < 0)
        return false;
    // Much tighter at level 2 means many short repeats, where level 6's lazier matching gains
    // markedly more again (fine grain of few levels).
    other = fast * 1000 <= runs * (1000 - kManyRepeatsPermille)          ? &work.thorough
            : fast * 1000 <= runs * (1000 - settings.gainPermille) ? &work.fast
                                                                            : nullptr;
    return true;
}

// Level 6 for a strip that packs well takes fewer links of its hash chains where a piece from
// the strip's middle packs about as tight so (long repeats: drawings, screenshots), all of
// them where that gains markedly (smooth enlargements, whose residuals of few levels repeat
// everywhere). False when a probe failed.
bool TunePackedChains(const PngWriterDeflate& settings, const StripBytes& b, StripWork& work, PngWriterDeflate& packed)
{
    packed = settings;
    if (settings.chain > 0)
        return true;
    packed.good = 8, packed.lazy = 16, packed.nice = 128, packed.chain = settings.packedChain;
    const size_t probe = std::min(b.ownBytes, size_t(settings.probeBytes) * 2);
    const uint8_t* at = b.own + (b.ownBytes - probe) / 2;
    const size_t before = std::min(kWindowBytes, size_t(at - b.filtered));
    auto piece = [&](const PngWriterDeflate* tune) {
        return work.thorough.Start(settings.level, settings.strategy, tune, at - before, before)
                   ? work.thorough.Put(at, probe, work.out[1].data(), b.room, Z_SYNC_FLUSH)
                   : -1;
    };
    const std::ptrdiff_t shorter = piece(&packed), longer = piece(nullptr);
    if (shorter < 0 || longer < 0)
        return false;
    if (longer * 1000 <= shorter * (1000 - settings.longChainGainPermille))
        packed = settings;
    return true;
}

// A strip coded by what kind of rows it holds: runs over the whole strip first, since how well
// they pack says what kind of rows these are. Rows that pack well (text, drawn lines, flat
// colours, smooth enlargements) are quick at level 6 too, and their repeats lie anywhere in the
// strip: level 6 in full as well. Other rows take the coding PickPhotoCoding finds. The smaller
// is left in work.out[0]: its length, or -1.
std::ptrdiff_t CodeStripByItsRows(const PngWriterDeflate& settings, const StripBytes& b, StripWork& work,
                                  StripResult& result)
{
    work.out[1].resize(b.room);
    std::ptrdiff_t written = work.runs.Start(settings.level, Z_RLE, nullptr, nullptr, 0)
                                 ? work.runs.Put(b.own, b.ownBytes, work.out[0].data(), b.room, b.flush)
                                 : -1;
    if (written < 0)
        return -1;
    StripStream* other = &work.thorough;
    const bool packsWell = size_t(written) * 1000 < b.ownBytes * size_t(settings.packsWellPermille);
    if (!packsWell && !PickPhotoCoding(settings, b, work, other))
        return -1;
    PngWriterDeflate packed = settings;
    if (packsWell && !TunePackedChains(settings, b, work, packed))
        return -1;
    result.coding = StripCoding::Runs;
    if (!other)
        return written;
    const bool thorough = other == &work.thorough;
    const std::ptrdiff_t bytes =
        (thorough ? other->Start(settings.level, settings.strategy, &packed, b.own - b.window, b.window)
                  : other->Start(kPhotoLevel, Z_DEFAULT_STRATEGY, nullptr, b.own - b.window, b.window))
            ? other->Put(b.own, b.ownBytes, work.out[1].data(), b.room, b.flush)
            : -1;
    if (bytes < 0)
        return -1;
    if (bytes < written) {
        std::swap(work.out[0], work.out[1]);
        written = bytes;
        result.coding = thorough ? StripCoding::Thorough : StripCoding::Fast;
    }
    return written;
}

// Strip s's own rows, filtered by FilterStrip from row `from`, deflated into result: as the
// settings ask, or per strip by its rows.
bool DeflateStrip(const DeflateChoice& choice, const StripPlan& plan, int32_t s, int32_t from, StripWork& work,
                  StripResult& result)
{
    const PngWriterDeflate& settings = choice.d;
    const int32_t first = s * plan.stripRows, last = std::min(plan.h, first + plan.stripRows);
    StripBytes b;
    b.filtered = work.filtered.data();
    b.own = b.filtered + size_t(first - from) * plan.lineBytes;
    b.ownBytes = size_t(last - first) * plan.lineBytes;
    b.window = std::min(kWindowBytes, size_t(first - from) * plan.lineBytes);
    b.flush = last == plan.h ? Z_FINISH : Z_SYNC_FLUSH;
    // Room for the worst case (stored blocks) and the probe's block end.
    b.room = compressBound(uLong(b.ownBytes)) + 1024;
    result.adler = adler32(1, b.own, uInt(b.ownBytes));
    result.filteredBytes = b.ownBytes;
    work.out[0].resize(b.room);
    std::ptrdiff_t written = -1;
    if (!choice.perStrip) {
        result.coding = settings.strategy == Z_RLE ? StripCoding::Runs : StripCoding::Thorough;
        if (work.thorough.Start(settings.level, settings.strategy, &settings, b.own - b.window, b.window))
            written = work.thorough.Put(b.own, b.ownBytes, work.out[0].data(), b.room, b.flush);
    } else {
        written = CodeStripByItsRows(settings, b, work, result);
    }
    if (written < 0)
        return false;
    // Only the bytes written wait for the writer: a strip's room is mostly untouched pages.
    result.bytes.assign(work.out[0].begin(), work.out[0].begin() + written);
    return true;
}

// The strips' results as the threads finish them, taken by the writer in order.
class StripResults {
public:
    explicit StripResults(int32_t strips) : m_results(static_cast<size_t>(strips)) {}
    void Put(int32_t s, StripResult&& result)
    {
        result.done = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results[size_t(s)] = std::move(result);
        m_ready.notify_all();
    }
    StripResult Take(int32_t s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [&] { return m_results[size_t(s)].done; });
        return std::move(m_results[size_t(s)]);
    }

private:
    std::vector<StripResult> m_results;
    std::mutex m_mutex;
    std::condition_variable m_ready;
};

// The zlib header's second byte: deflate with a 32 KB window; the level it names only informs.
uint8_t ZlibLevelByte(const DeflateChoice& choice)
{
    const PngWriterDeflate& settings = choice.d;
    const bool fastest = !choice.perStrip && (settings.level < 2 || settings.strategy == Z_HUFFMAN_ONLY ||
                                              settings.strategy == Z_RLE);
    return fastest ? 0x01 : settings.level < 6 ? 0x5E : settings.level == 6 ? 0x9C : 0xDA;
}

// The strips written in order as they are done, one IDAT chunk each: the stream's header before
// the first, its checksum after the last. counts: the strips by their coding.
bool WriteStrips(CRasterStream* stream, const DeflateChoice& choice, int32_t strips, StripResults& done,
                 int (&counts)[3])
{
    const uint8_t zlibHeader[2] = {0x78, ZlibLevelByte(choice)};
    uLong adler = 1;
    try {
        for (int32_t s = 0; s < strips; ++s) {
            const StripResult result = done.Take(s);
            if (result.failed)
                return false;
            ++counts[int(result.coding)];
            adler = adler32_combine(adler, result.adler, z_off_t(result.filteredBytes));
            const uint8_t tail[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
            if (!WriteChunk(stream, "IDAT",
                            {{zlibHeader, s == 0 ? 2u : 0u},
                             {result.bytes.data(), result.bytes.size()},
                             {tail, s == strips - 1 ? 4u : 0u}}))
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// `wanted` threads running work(index); fewer when the system gives no more.
template <typename Work>
std::vector<std::thread> StartStripThreads(int32_t wanted, const Work& work)
{
    std::vector<std::thread> threads;
    threads.reserve(size_t(wanted));
    for (int32_t i = 0; i < wanted; ++i) {
        try {
            threads.emplace_back(work, i); // the writer only waits, so the strips get every core
        } catch (const std::system_error&) {
            break;
        }
    }
    return threads;
}

// `makeRow(fileRow, out)` fills the unfiltered bytes of a row, top row first; false fails the
// write. It is called from the strip threads at once, a row more than once (strips are primed
// with the rows before them).
// `earlyThreads` (0: all) strip threads start at once, the others once the last row has come.
template <typename MakeRow>
bool WritePictureData(CRasterStream* stream, int32_t h, size_t rowBytes, int bpp, const MakeRow& makeRow,
                      int earlyThreads = 0)
{
    const StripPlan plan = PlanStrips(h, rowBytes, bpp);
    const DeflateChoice choice = DeflateSettings();
    const bool fewestBits = choice.d.rule == PngFilterRule::FewestBits;
    StripResults done(plan.strips);
    std::atomic<int32_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&](int32_t index) {
        StripWork kept;
        if (earlyThreads > 0 && index >= earlyThreads) {
            try {
                kept.raw[0].resize(rowBytes);
            } catch (const std::bad_alloc&) {
                return;
            }
            if (!makeRow(h - 1, kept.raw[0].data()))
                return; // the strips that need the rows fail
        }
        for (int32_t s; !stop && (s = next.fetch_add(1)) < plan.strips;) {
            StripResult result;
            try {
                kept.raw[0].resize(rowBytes);
                kept.raw[1].resize(rowBytes);
                int32_t from = 0;
                result.failed = !FilterStrip(plan, s, fewestBits, makeRow, kept, from) ||
                                !DeflateStrip(choice, plan, s, from, kept, result);
            } catch (const std::bad_alloc&) {
                result.failed = true;
            }
            done.Put(s, std::move(result));
        }
    };
    std::vector<std::thread> threads = StartStripThreads(std::min<int32_t>(WriterThreads(), plan.strips), work);
    if (threads.empty())
        work(0); // no thread to be had: all strips here, then write them
    int counts[3] = {0, 0, 0};
    const bool ok = WriteStrips(stream, choice, plan.strips, done, counts);
    stop = true;
    for (std::thread& t : threads)
        t.join();
    lastStrips[0] = counts[0];
    lastStrips[1] = counts[1];
    lastStrips[2] = counts[2];
    return ok && WriteChunk(stream, "IEND", {});
}

bool AlphaIsOpaque(const CRaster& image)
{
    if (image.alphaMax != 255)
        return false;
    const uint8_t* a = image.alpha;
    const size_t n = size_t(image.Width()) * size_t(image.Height());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != 255)
            return false;
    return true;
}

bool EncodePng(CRaster& image, CRasterStream* stream)
{
    if (!stream || !image.dib)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &image, EncodeError, Warning);
    if (!png) {
        image.SetLastError("Failed to create PNG structure");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        image.SetLastError("Failed to initialize PNG info structure");
        return false;
    }
    const int32_t w = image.Width(), h = image.Height();
    const uint32_t entries = image.PaletteCount();
    const bool palette = entries != 0;
    const bool keyed = image.transparentIndex >= 0;
    // An alpha plane that covers nothing (a photo's layer) is not written: a third less to encode.
    const bool withAlpha = !palette && ((image.alpha && !AlphaIsOpaque(image)) || keyed);
    const size_t rowBytes = palette ? image.rowStride : size_t(w) * (withAlpha ? 4 : 3);
    uint8_t* volatile row = static_cast<uint8_t*>(std::malloc(rowBytes));
    if (!row) {
        png_destroy_write_struct(&png, &info);
        image.SetLastError("Error saving PNG file");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        std::free(row);
        png_destroy_write_struct(&png, &info);
        image.SetLastError("Error saving PNG file");
        return false;
    }
    png_set_write_fn(png, stream, WriteData, FlushData);

    if (palette) {
        int32_t index = image.transparentIndex;
        const bool validIndex = index >= 0 && static_cast<uint32_t>(index) < entries;
        if (validIndex && index != 0) {
            // A one-entry transparency chunk can only name entry 0: move the colour there.
            // The pixels move with it, so the picture (and the caller's, shared) stays the same.
            image.ExchangePaletteEntries(0, static_cast<uint8_t>(index));
            image.transparentIndex = 0;
            if (image.sharedWith)
                image.sharedWith->transparentIndex = 0;
        }
        png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), image.BitsPerPixel(),
                     PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_color colours[256];
        png_byte alphas[256];
        const RGBQUAD* p = image.PaletteEntries();
        for (uint32_t i = 0; i < entries; ++i) {
            colours[i] = png_color{p[i].rgbRed, p[i].rgbGreen, p[i].rgbBlue};
            alphas[i] = p[i].rgbReserved;
        }
        png_set_PLTE(png, info, colours, static_cast<int>(entries));
        if (image.paletteAlphaOn) {
            png_set_tRNS(png, info, alphas, static_cast<int>(entries), nullptr);
        } else if (validIndex) {
            png_byte zero = 0;
            png_set_tRNS(png, info, &zero, 1, nullptr);
        }
    } else {
        png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                     withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
    png_write_info(png, info);

    // The colour key of a 24-bit image is applied per row, not into the caller's plane.
    const RGBQUAD key = image.TransparentColour();
    const auto makeRow = [&image, w, h, withAlpha, keyed, key](int32_t fileRow, uint8_t* row) {
        const int32_t y = h - 1 - fileRow;
        const uint8_t* src = image.Row(y);
        if (withAlpha) {
            const uint8_t* a = image.alpha ? image.alpha + size_t(y) * size_t(w) : nullptr;
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* s = src + 3 * size_t(x);
                uint8_t* d = row + 4 * size_t(x);
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                unsigned level = a ? a[x] * unsigned(image.alphaMax) / 255 : 255;
                if (keyed && s[0] == key.rgbBlue && s[1] == key.rgbGreen && s[2] == key.rgbRed &&
                    image.transparentColor.rgbReserved == key.rgbReserved)
                    level = 0;
                d[3] = static_cast<uint8_t>(level);
            }
        } else {
            for (int32_t x = 0; x < w; ++x) {
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
        }
        return true;
    };
    if (!palette) {
        std::free(row);
        png_destroy_write_struct(&png, &info);
        bool written = false;
        try {
            written = WritePictureData(stream, h, rowBytes, withAlpha ? 4 : 3, makeRow);
        } catch (const std::bad_alloc&) {
            written = false;
        }
        if (!written)
            image.SetLastError("Error saving PNG file");
        return written;
    }
    for (int32_t y = h - 1; y >= 0; --y) {
        std::memcpy(row, image.Row(y), rowBytes);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    std::free(row);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The IHDR chunk of an 8-bit RGB or RGBA picture, with the signature before it.
bool WriteTrueColourHeader(CRasterStream* stream, int32_t w, int32_t h, bool withAlpha)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const uint8_t header[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                                uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                                8, uint8_t(withAlpha ? 6 : 2), 0, 0, 0};
    return stream->Write(signature, 1, 8) == 8 && WriteChunk(stream, "IHDR", {{header, sizeof header}});
}

// B, G, R, A rows from `rowOf(y)` (null fails the write) as RGB, or RGBA when `rgba`.
template <typename RowOf>
bool EncodeBgraRows(int32_t width, int32_t height, bool rgba, const RowOf& rowOf, CRasterStream* stream,
                    int earlyThreads = 0)
{
    const size_t rowBytes = size_t(width) * (rgba ? 4 : 3);
    const auto makeRow = [&rowOf, width, rgba](int32_t fileRow, uint8_t* row) {
        const uint8_t* src = rowOf(fileRow);
        if (!src)
            return false;
        if (rgba) {
            for (int32_t x = 0; x < width; ++x, src += 4, row += 4)
                row[0] = src[2], row[1] = src[1], row[2] = src[0], row[3] = src[3];
        } else {
            for (int32_t x = 0; x < width; ++x, src += 4, row += 3)
                row[0] = src[2], row[1] = src[1], row[2] = src[0];
        }
        return true;
    };
    try {
        return WriteTrueColourHeader(stream, width, height, rgba) &&
               WritePictureData(stream, height, rowBytes, rgba ? 4 : 3, makeRow, earlyThreads);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

bool EncodePngBgra(const uint8_t* pixels, int32_t width, int32_t height, bool withAlpha, CRasterStream* stream)
{
    if (!pixels || !stream || width <= 0 || height <= 0)
        return false;
    const size_t count = size_t(width) * size_t(height);
    bool translucent = false;
    for (size_t i = 0; withAlpha && i < count && !translucent; ++i)
        translucent = pixels[4 * i + 3] != 255;
    const size_t stride = size_t(width) * 4;
    return EncodeBgraRows(width, height, translucent, [pixels, stride](int32_t y) { return pixels + size_t(y) * stride; },
                          stream);
}

bool EncodePngBgraRows(int32_t width, int32_t height, bool rgba, PngBgraRowFn row, void* context,
                       CRasterStream* stream, int earlyThreads)
{
    if (!row || !stream || width <= 0 || height <= 0)
        return false;
    return EncodeBgraRows(width, height, rgba, [row, context](int32_t y) { return row(context, y); }, stream,
                          earlyThreads);
}

void SetPngWriterSplit(const PngWriterSplit& split)
{
    splitThreads = split.threads;
    splitStripRows = split.stripRows;
}

void SetPngWriterDeflate(const PngWriterDeflate& settings)
{
    std::lock_guard<std::mutex> lock(deflateMutex);
    deflateAsked = settings;
}

PngWriterStrips LastPngWriterStrips()
{
    return {lastStrips[0].load(), lastStrips[1].load(), lastStrips[2].load()};
}

bool CRasterPNG::Decode(CRasterStream* stream)
{
    return DecodePng(*this, stream);
}

bool CRasterPNG::Encode(CRasterStream* stream)
{
    return EncodePng(*this, stream);
}

uint16_t PngOrientation(CRasterStream* stream)
{
    uint16_t orientation = 1;
    return stream && ChunkLengthsAreSane(stream, &orientation) ? orientation : 1;
}

uint64_t PngPictureDecodes(uint32_t width, uint32_t height)
{
    std::lock_guard guard(decodedLock);
    for (const DecodedSize& d : decodedSizes)
        if (d.count && d.width == width && d.height == height)
            return d.count;
    return 0;
}
