// Decoding and encoding Windows bitmap files, RLE8 and RLE4 included.
#include "raster/RasterBMP.h"

#include "raster/RasterCodecIo.h"
#include "raster/RasterStream.h"

#include <cmath>
#include <cstring>

using namespace rasterio;

namespace {

// One channel of a bit-field pixel: the mask's bits moved to the top of a byte (a 6-bit green of
// 63 gives 252). Positions come from the mask itself, so any order and width is safe.
struct FieldChannel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // The channel is the lowest set bit of the mask and the unbroken run of set bits above it, so
    // 0x7E0 gives shift 5 and bits 6. A zero mask keeps both at 0. The 32 bound stops the loop
    // before a shift by 32 once the run reaches bit 31.
    explicit FieldChannel(uint32_t m) : mask(m)
    {
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        while (bits + shift < 32 && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    // Channels wider than a byte keep their top eight bits: a 10-bit value of 1023 gives 1023 >> 2
    // = 255. A channel without a mask reads as 0.
    uint8_t Value(uint32_t pixel) const
    {
        if (!bits)
            return 0;
        uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<uint8_t>(v >> (bits - 8));
        return static_cast<uint8_t>(v << (8 - bits));
    }
};

// Info-header sizes beyond the ones in use are still read, but nothing this large is a bitmap.
constexpr uint32_t kMaxInfoSize = 4096;

} // namespace

// Fills pixels row by row in stored order (row 0 first in the buffer) from pairs of count and
// code. A count above 0 repeats code; a zero count is an escape: 0 ends the line, 1 ends the
// picture, 2 moves by the next two bytes, and 3 or more starts an absolute run. At 4 bits, 04 12
// gives the pixels 1, 2, 1, 2.
void BmpExpandRle(const uint8_t* data, size_t size, int bpp, uint8_t* pixels, uint32_t rowStride,
                  int32_t width, int32_t height)
{
    int64_t x = 0, row = 0;
    size_t i = 0;
    // Every write goes through this bounds test, so runs past the row end and delta jumps off the
    // picture are dropped instead of written. At 4 bits an even x sets the high nibble, and the
    // other nibble is kept.
    auto put = [&](int64_t px, uint8_t value) {
        if (px < 0 || px >= width || row < 0 || row >= height)
            return;
        uint8_t* line = pixels + static_cast<size_t>(row) * rowStride;
        if (bpp == 8) {
            line[px] = value;
        } else {
            uint8_t& b = line[px >> 1];
            b = (px & 1) ? static_cast<uint8_t>((b & 0xF0) | (value & 0x0F))
                         : static_cast<uint8_t>((b & 0x0F) | (value << 4));
        }
    };
    // A pair needs two bytes, so a lone trailing byte is ignored.
    while (i + 1 < size) {
        const uint8_t count = data[i++];
        const uint8_t code = data[i++];
        if (count > 0) {
            for (int k = 0; k < count; ++k, ++x)
                put(x, bpp == 8 ? code : ((k & 1) ? code & 0x0F : code >> 4));
            continue;
        }
        if (code == 0) {
            ++row;
            x = 0;
        } else if (code == 1) {
            return;
        } else if (code == 2) {
            // A delta cut off by the end of the data ends decoding.
            if (i + 1 >= size)
                return;
            x += data[i++];
            row += data[i++];
        } else {
            // Absolute run of `code` pixels, padded to a 16-bit boundary.
            const size_t bytes = bpp == 8 ? code : (code + 1) / 2;
            for (int k = 0; k < code; ++k, ++x) {
                // At 4 bits two pixels share a byte. A run that reaches past the data stops
                // decoding at the first missing byte.
                const size_t at = i + (bpp == 8 ? k : k / 2);
                if (at >= size)
                    return;
                put(x, bpp == 8 ? data[at] : ((k & 1) ? data[at] & 0x0F : data[at] >> 4));
            }
            // Absolute data is padded to an even byte count: 5 pixels at 4 bits take 3 bytes plus
            // 1.
            i += bytes + (bytes & 1);
        }
    }
}

// Fails with a message set by SetLastError. The picture is only allocated after the header and the
// stream size pass the checks.
bool CRasterBMP::Decode(CRasterStream* stream)
{
    if (!stream)
        return false;
    const int64_t start = stream->Tell();
    uint8_t fileHeader[14];
    const size_t got = stream->Read(fileHeader, 1, sizeof fileHeader);
    if (got == 0) {
        SetLastError("Not a BMP");
        return false;
    }
    uint32_t pixelOffset = 0;
    // Without the 'BM' file header the stream is read again from start as a bare info header.
    // pixelOffset then stays 0, and the pixels are taken to follow the palette.
    if (got == sizeof fileHeader && fileHeader[0] == 'B' && fileHeader[1] == 'M') {
        pixelOffset = U32(fileHeader + 10);
    } else if (!stream->Seek(start, 0)) {
        SetLastError("Not a BMP");
        return false;
    }

    // Info header: 12-byte core form or 40 bytes and more.
    const int64_t infoStart = stream->Tell();
    // Only the first 40 bytes are read. The palette is later found by seeking to afterInfo, so
    // longer headers are skipped.
    uint8_t info[40] = {};
    if (!ReadExact(stream, info, 4)) {
        SetLastError("Error reading BMP info");
        return false;
    }
    const uint32_t infoSize = U32(info);
    int64_t width, height;
    uint32_t planes, bitCount, compression = 0, clrUsed = 0;
    int32_t xPels = 0, yPels = 0;
    bool core = false;
    // The core form has 16-bit sizes, no compression field and 3-byte palette entries.
    if (infoSize == 12) {
        core = true;
        if (!ReadExact(stream, info + 4, 8)) {
            SetLastError("Error reading BMP info");
            return false;
        }
        width = I16(info + 4);
        height = I16(info + 6);
        planes = U16(info + 8);
        bitCount = U16(info + 10);
    } else {
        if (infoSize < 40 || infoSize > kMaxInfoSize || !ReadExact(stream, info + 4, 36)) {
            SetLastError("Error reading BMP info");
            return false;
        }
        width = I32(info + 4);
        height = I32(info + 8);
        planes = U16(info + 12);
        bitCount = U16(info + 14);
        compression = U32(info + 16);
        xPels = I32(info + 24);
        yPels = I32(info + 28);
        clrUsed = U32(info + 32);
    }
    (void)planes;
    // A negative height means the rows are stored top row first. They are flipped once decoded.
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    const bool knownDepth = bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 ||
                            bitCount == 24 || bitCount == 32;
    // Negating INT32_MIN gives 2147483648 in 64 bits, which the INT32_MAX test refuses.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX || !knownDepth) {
        SetLastError("Error reading BMP info");
        return false;
    }

    // Where the pixels start, and whether the file holds as many as the header announces: a small
    // file announcing a huge picture is refused before anything is allocated for it.
    const bool fieldMasks = (bitCount == 16 || bitCount == 32) && (compression == 3 || compression == 6);
    // Alpha bit fields (6) and headers of 56 bytes or more carry four masks. The others carry
    // three.
    const uint32_t maskBytes = compression == 6 || infoSize >= 56 ? 16 : 12;
    // With a 40-byte header the masks sit between header and palette, so the palette starts 12 or
    // 16 bytes later. Larger headers hold the masks inside.
    const int64_t afterInfo = infoStart + infoSize + (fieldMasks && infoSize == 40 ? maskBytes : 0);
    const uint32_t entrySize = core ? 3 : 4;
    // With no count given, indexed depths use the full table: 8 bits gives 256 entries. Deeper
    // pictures with no count give 0.
    const uint64_t fileEntries = bitCount <= 8 && clrUsed == 0 ? (1u << bitCount) : clrUsed;
    if (compression == 0 || fieldMasks) {
        // File rows round up to 4 bytes: width 3 at 24 bits is 72 bits, so (72+31)/32 = 3 words,
        // 12 bytes.
        const uint64_t fileStride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
        const int64_t streamSize = stream->Size();
        const int64_t dataStart = pixelOffset != 0 ? start + pixelOffset
                                                   : afterInfo + static_cast<int64_t>(fileEntries) * entrySize;
        // Pictures too large for a block are refused by Create below, as before.
        const bool fitsBlock = static_cast<uint64_t>(height) <= CRaster::MaxBlockBytes.load() / fileStride;
        // A negative Size (unknown) skips the check.
        if (fitsBlock && streamSize >= 0 &&
            (dataStart > streamSize ||
             static_cast<uint64_t>(streamSize - dataStart) < fileStride * static_cast<uint64_t>(height))) {
            SetLastError("Error reading BMP data");
            return false;
        }
    }

    if (!Create(static_cast<int32_t>(width), static_cast<int32_t>(height), static_cast<int>(bitCount),
                RasterFormatBMP)) {
        SetLastError("Can't allocate memory");
        return false;
    }
    // The resolution goes into header, and header is copied to the front of dib, so the block
    // holds it.
    header.biXPelsPerMeter = xPels;
    header.biYPelsPerMeter = yPels;
    std::memcpy(dib, &header, sizeof header);
    // Pixels per metre times 0.0254, rounded: 2835 gives 72.
    xDpi = static_cast<int32_t>(std::floor(xPels * 254.0 / 10000.0 + 0.5));
    yDpi = static_cast<int32_t>(std::floor(yPels * 254.0 / 10000.0 + 0.5));
    if (EscapeRequested()) {
        SetLastError("Cancelled");
        return false;
    }

    // Bit-field masks sit right after the first 40 bytes of the info header; the alpha mask
    // follows them in the larger headers (V4, V5) and with alpha bit fields.
    uint32_t masks[4] = {0x7C00, 0x3E0, 0x1F, 0};
    if (fieldMasks) {
        uint8_t m[16];
        // The masks are read at byte 40 of the info header, whatever its size.
        if (!stream->Seek(infoStart + 40, 0) || !ReadExact(stream, m, maskBytes)) {
            SetLastError("Error reading BMP info");
            return false;
        }
        for (uint32_t k = 0; k < maskBytes / 4; ++k)
            masks[k] = U32(m + 4 * k);
    } else if (bitCount == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
    }
    if (masks[3] && !CreateAlphaPlane()) {
        SetLastError("Can't allocate memory");
        return false;
    }

    // Palette right after the info header; entries beyond the image's are skipped.
    if (!stream->Seek(afterInfo, 0)) {
        SetLastError("Error reading BMP info");
        return false;
    }
    if (bitCount <= 8) {
        // At most PaletteCount() entries are read. Stored ones beyond that are skipped by the seek
        // that follows.
        const uint32_t take = fileEntries < PaletteCount() ? static_cast<uint32_t>(fileEntries) : PaletteCount();
        std::vector<uint8_t> raw(static_cast<size_t>(take) * entrySize);
        // Read counts whole entries, so a short file fills only the first n. The file stores blue,
        // green, red, and the fourth byte of 4-byte entries is dropped.
        const size_t n = stream->Read(raw.data(), entrySize, take);
        RGBQUAD* pal = PaletteEntries();
        for (size_t k = 0; k < n; ++k)
            pal[k] = RGBQUAD{raw[k * entrySize], raw[k * entrySize + 1], raw[k * entrySize + 2], 0};
        if (EscapeRequested()) {
            SetLastError("Cancelled");
            return false;
        }
    }
    if (pixelOffset != 0) {
        if (!stream->Seek(start + pixelOffset, 0))
            return true;  // no pixel data: the picture stays cleared
    } else if (fileEntries > 0) {
        // With no file header the pixels start right after the palette.
        stream->Seek(afterInfo + static_cast<int64_t>(fileEntries) * entrySize, 0);
    }

    const uint64_t imageBytes = static_cast<uint64_t>(rowStride) * header.biHeight;
    const int32_t w = header.biWidth, h = header.biHeight;
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
        // RLE8 (1) is accepted only at 8 bits and RLE4 (2) only at 4. Any other compression at
        // these depths fails.
        if (compression == 0) {
            stream->Read(pixels, 1, static_cast<size_t>(imageBytes));
        } else if ((compression == 1 && bitCount == 8) || (compression == 2 && bitCount == 4)) {
            // A run-length stream is at most about twice its picture; anything longer is junk.
            std::vector<uint8_t> data = ReadRest(stream, imageBytes * 2 + 4096 + 2ull * h);
            // RLE data may stop early. The pixels it never reaches keep what Create left.
            BmpExpandRle(data.data(), data.size(), bitCount, pixels, rowStride, w, h);
        } else {
            SetLastError("compression type not supported");
            return false;
        }
        break;
    case 16:
    case 32: {
        // 16 and 32 bits accept uncompressed (0), bit fields (3) and alpha bit fields (6).
        if (compression != 0 && compression != 3 && compression != 6) {
            SetLastError("unknown compression");
            return false;
        }
        const size_t bytesPer = bitCount / 8;
        // 16-bit rows are padded to 4 bytes: width 3 takes (3+1)/2 × 4 = 8 bytes.
        const size_t srcStride = bitCount == 16 ? ((static_cast<size_t>(w) + 1) / 2) * 4 : static_cast<size_t>(w) * 4;
        std::vector<uint8_t> line;
        line.resize(srcStride);
        const FieldChannel red(masks[0]), green(masks[1]), blue(masks[2]), opacity(masks[3]);
        for (int32_t y = 0; y < h; ++y) {
            // Zeroing first makes a short last row decode its missing pixels as 0. A read of
            // nothing ends decoding, and the rows after it keep what Create left.
            std::memset(line.data(), 0, srcStride);
            if (stream->Read(line.data(), 1, srcStride) == 0)
                break;
            // Output is three bytes per pixel: blue, green, red.
            uint8_t* out = Row(y);
            uint8_t* a = alpha ? alpha + static_cast<size_t>(y) * static_cast<size_t>(w) : nullptr;
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = &line[x * bytesPer];
                const uint32_t v = bytesPer == 2 ? U16(p) : U32(p);
                out[x * 3] = blue.Value(v);
                out[x * 3 + 1] = green.Value(v);
                out[x * 3 + 2] = red.Value(v);
                // An alpha plane exists only for a nonzero alpha mask, so bits is at least 1 here.
                // Narrow alpha is stretched to 0..255: 1 bit of 1 gives 255, and 2 bits of 2 gives
                // 170.
                if (a)
                    a[x] = opacity.bits >= 8 ? opacity.Value(v)
                                             : static_cast<uint8_t>(((v & opacity.mask) >> opacity.shift) * 255 /
                                                                    ((1u << opacity.bits) - 1));
            }
        }
        break;
    }
    case 24:
        if (compression != 0) {
            SetLastError("unknown compression");
            return false;
        }
        stream->Read(pixels, 1, static_cast<size_t>(imageBytes));
        break;
    }
    // Flip failing is reported as an allocation failure.
    if (topDown && !Flip()) {
        SetLastError("Can't allocate memory");
        return false;
    }
    return true;
}

// Writes the 14-byte file header, then the whole dib block as it lies in memory.
bool CRasterBMP::Encode(CRasterStream* stream)
{
    if (!stream || !dib)
        return false;
    // The header is copied into the block first, so its current fields are the ones written.
    std::memcpy(dib, &header, sizeof header);
    const uint32_t fileSize = BlockSize() + 14;
    uint8_t fileHeader[14] = {'B', 'M'};
    Put32(fileHeader + 2, fileSize);
    // The pixel offset assumes a 40-byte info header followed by the palette.
    Put32(fileHeader + 10, 14 + 40 + PaletteByteSize());
    Writer out(stream);
    out.Bytes(fileHeader, sizeof fileHeader);
    out.Bytes(dib, BlockSize());
    return out.Ok();
}
