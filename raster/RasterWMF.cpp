// Decoding placeable Windows metafiles by playing them into a 24-bit picture.
#include "raster/RasterWMF.h"

#include "platform/Metafile.h"
#include "raster/RasterCodecIo.h"
#include "raster/RasterStream.h"

#include <cstring>
#include <vector>

using namespace rasterio;

namespace {

// kPlaceableKey must match the first four bytes. kMaxSide caps each picture side in pixels.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int64_t kMaxSide = 4000;

// The placeable header and the metafile behind it, with the picture size at screen resolution.
bool WmfReadPlaceable(CRasterStream* stream, std::vector<uint8_t>& file, int64_t& width, int64_t& height)
{
    uint8_t head[22 + 18];
    if (!ReadExact(stream, head, sizeof head) || U32(head) != kPlaceableKey)
        return false;
    // The checksum is the XOR of the first ten 16-bit words and must equal the word at offset 20.
    uint16_t sum = 0;
    for (int i = 0; i < 10; ++i)
        sum ^= U16(head + 2 * i);
    const int64_t units = U16(head + 14);
    if (sum != U16(head + 20) || units < 1 || units > 2540)
        return false;
    const uint8_t* meta = head + 22;
    const uint16_t type = U16(meta);
    // The metafile header gives its size in 16-bit words. That size must cover at least its own 18
    // bytes and fit in what the stream holds after the 22-byte placeable header.
    const uint64_t bytes = uint64_t(U32(meta + 6)) * 2;
    const int64_t streamSize = stream->Size();
    if ((type != 1 && type != 2) || bytes < 18 || streamSize < 22 || bytes > uint64_t(streamSize) - 22)
        return false;
    file.assign(head, head + sizeof head);
    file.resize(22 + bytes);
    if (!ReadExact(stream, file.data() + sizeof head, file.size() - sizeof head))
        return false;
    const int64_t dpi = platform::kMetafileScreenDpi;
    // The bounding box at offsets 6 to 12 is scaled from units per inch to the screen dpi: a box
    // 2880 units wide at 1440 units gives twice the dpi in pixels. A box whose right edge is left
    // of its left edge gives a negative side, which Decode refuses.
    width = (int64_t(I16(head + 10)) - I16(head + 6)) * dpi / units;
    height = (int64_t(I16(head + 12)) - I16(head + 8)) * dpi / units;
    return true;
}

} // namespace

bool CRasterWMF::Decode(CRasterStream* stream)
{
    if (!stream)
        return false;
    // Enhanced metafiles (the other kind the format code covers) have no player here.
    std::vector<uint8_t> file;
    int64_t width = 0, height = 0;
    if (!WmfReadPlaceable(stream, file, width, height)) {
        SetLastError("corrupted WMF");
        return false;
    }
    if (EscapeRequested()) {
        SetLastError("Cancelled");
        return false;
    }
    if (width <= 0 || height <= 0) {
        SetLastError("empty WMF");
        return false;
    }
    // Both sides are scaled down and the shape is kept: 8000 by 2000 becomes 4000 by 1000. A very
    // thin picture can round to zero, which the second check catches.
    if (width > kMaxSide) {
        height = height * kMaxSide / width;
        width = kMaxSide;
    }
    if (height > kMaxSide) {
        width = width * kMaxSide / height;
        height = kMaxSide;
    }
    if (width <= 0 || height <= 0) {
        SetLastError("empty WMF");
        return false;
    }
    std::vector<uint8_t> bgr;
    if (!platform::RenderWindowsMetafile(file.data(), file.size(), int(width), int(height),
                                         platform::kWindowColour, bgr)) {
        SetLastError("corrupted WMF");
        return false;
    }
    if (EscapeRequested()) {
        SetLastError("Cancelled");
        return false;
    }
    if (!Create(int32_t(width), int32_t(height), 24, RasterFormatWMF))
        return false;
    for (int32_t y = 0; y < Height(); ++y)
        std::memcpy(Row(Height() - 1 - y), &bgr[size_t(y) * width * 3], size_t(width) * 3);
    return true;
}

bool CRasterWMF::Encode(CRasterStream*)
{
    SetLastError("Save WMF not supported");
    return false;
}
