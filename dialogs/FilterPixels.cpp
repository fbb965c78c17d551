// Blend and mask passes of the dialogs (see the header). One row kernel does both, so a preview
// that is blended and masked reads the pictures once.
#include "dialogs/FilterPixels.h"

#include "algorithms/Algorithm.h"
#include "algorithms/GaussBlur.h"
#include "imaging/Document.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cstring>

namespace {

// The arguments every row of one pass shares. Target, output and backup all have width x 4
// channels of 16 bits, so one offset finds a row in each of them. Target may be the output itself,
// as in BlendResult and RestrictToMask.
struct PassRows {
    uint16_t* target;
    const uint16_t* output;
    const uint16_t* backup;
    int width;
    bool blend;
    int blendMode;
    int opacity;
    const uint8_t* mask; // null: no mask
    MaskPlacement place;
};

inline bool SameSize(const ImageBuffer16& a, const ImageBuffer16& b)
{
    return a.data && b.data && a.width == b.width && a.height == b.height;
}

// Each pixel is mixed in the local px and only then copied to the target, so a target that is also
// the output is never read after it is written. The mask row comes from the layer's offset: with
// offsetY 10, row y 5 reads document row 15, and a row outside the document gets no mask row.
void PassRow(const PassRows& p, int y)
{
    const size_t at = size_t(y) * size_t(p.width) * 4;
    uint16_t* t = p.target + at;
    const uint16_t* o = p.output + at;
    const uint16_t* b = p.backup + at;
    const int docY = p.place.offsetY + y;
    const bool rowInDocument = docY >= 0 && docY < p.place.documentHeight;
    const uint8_t* maskRow = p.mask && rowInDocument ? p.mask + size_t(docY) * size_t(p.place.documentWidth) : nullptr;
    for (int x = 0; x < p.width; ++x, t += 4, o += 4, b += 4) {
        uint16_t px[4] = {o[0], o[1], o[2], o[3]};
        if (p.blend) {
            // The backup is the lower layer and the output the upper one, and the alpha goes back
            // to the output's. Opacity 40 with backup 1000 and blended 2000 gives (60 x 1000 + 40
            // x 2000) / 100 = 1400. At most 100 x 65535 per product, which fits in 32 bits.
            BlendChannels16(b, o, px, uint8_t(p.blendMode));
            px[3] = o[3];
            if (p.opacity != 100)
                for (int c = 0; c < 3; ++c)
                    px[c] = uint16_t((uint32_t(100 - p.opacity) * b[c] + uint32_t(p.opacity) * px[c]) / 100);
        }
        if (p.mask) {
            const int docX = p.place.offsetX + x;
            // Pixels outside the document keep the result, whatever the mask says.
            if (maskRow && docX >= 0 && docX < p.place.documentWidth) {
                const int m = maskRow[docX];
                // A 0 brings back all 8 bytes of the backup pixel, alpha included. For m 128, px
                // 2000 and backup 1000: 2000 + (-1000 x 127) / 255, which truncates to -498, gives
                // 1502, with alpha left alone.
                if (m == 0) {
                    std::memcpy(px, b, 8);
                } else if (m != 255) {
                    for (int c = 0; c < 3; ++c)
                        px[c] = uint16_t(int(px[c]) + (int(b[c]) - int(px[c])) * (255 - m) / 255);
                }
            }
        }
        // Four channels of two bytes each.
        std::memcpy(t, px, 8);
    }
}

void RunPass(const PassRows& p, int height)
{
    // The per-row cost hint is width x 16. Each range writes only its own rows, so the ranges
    // never share output.
    ParallelRows(height, int64_t(p.width) * 16, [&](int first, int end) {
        for (int y = first; y < end; ++y)
            PassRow(p, y);
        return true;
    });
}

} // namespace

// The mask must have exactly the document's width and height, and neither may be zero. A
// layer-sized mask on an offset layer is refused.
bool MaskFitsDocument(const MaskPlacement& placement)
{
    const Plane8* m = placement.mask;
    return m && m->data && m->width == placement.documentWidth && m->height == placement.documentHeight &&
           m->width > 0 && m->height > 0;
}

// Works in place on the result. An opacity outside 0..100 is clamped first.
void BlendResult(ImageBuffer16& result, const ImageBuffer16& backup, int blendMode, int opacity)
{
    if (!SameSize(result, backup))
        return;
    PassRows p{result.data, result.data, backup.data, result.width, true, blendMode, std::clamp(opacity, 0, 100),
               nullptr, {}};
    RunPass(p, result.height);
}

void RestrictToMask(ImageBuffer16& result, const ImageBuffer16& backup, const MaskPlacement& placement)
{
    if (!SameSize(result, backup) || !MaskFitsDocument(placement))
        return;
    // Blend is off here, so only the mask step of PassRow runs, at opacity 100.
    PassRows p{result.data, result.data, backup.data, result.width, false, 0, 100, placement.mask->data, placement};
    RunPass(p, result.height);
}

// The destination is reallocated only when its byte size differs. A picture with the same byte
// size but another shape keeps its memory and takes on the source's width and height.
int CopyImage16Parallel(ImageBuffer16& destination, const ImageBuffer16& source)
{
    if (!source.data)
        return 0;
    if (!destination.data || destination.byteSize != source.byteSize) {
        if (!AllocImage16(destination, source.width, source.height))
            return 0;
    }
    destination.width = source.width;
    destination.height = source.height;
    const size_t rowBytes = size_t(source.width) * 8;
    uint8_t* d = reinterpret_cast<uint8_t*>(destination.data);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(source.data);
    // The rows are copied in contiguous runs, one memcpy per range.
    ParallelRows(source.height, int64_t(source.width) * 2, [&](int first, int end) {
        std::memcpy(d + rowBytes * size_t(first), s + rowBytes * size_t(first), rowBytes * size_t(end - first));
        return true;
    });
    return 1;
}

// Example: width 1000 gives rowBytes 8000, and 8 MiB / 8000 gives 1048 rows a band, clamped to at
// least 1 row and at most the picture's height.
int MapPictureByBands(CAlgorithm& inner, const void* params, ImageBuffer16& picture, const PictureLock& lock,
                      size_t bandBytes)
{
    if (!picture.data || picture.width <= 0 || picture.height <= 0)
        return 0;
    // Bands large enough to keep the helpers busy, small enough to hold the lock briefly.
    const size_t rowBytes = size_t(picture.width) * 8;
    const int bandRows = int(std::clamp<size_t>(bandBytes / rowBytes, 1, size_t(picture.height)));
    // One block for every band's result, of large pages: a fresh band's small pages would fault
    // one by one at every first preview, each fault costing about what mapping its pixels does.
    const size_t blockBytes = rowBytes * size_t(bandRows);
    // When the large pages cannot be had, block is null and out stays empty. The algorithm then
    // keeps a destination of its own making, which is freed at the end.
    auto* block = static_cast<uint16_t*>(platform::MapLargeZeroPages(blockBytes));
    ImageBuffer16 out{};
    int result = 1;
    for (int y = 0; y < picture.height; y += bandRows) {
        const int rows = std::min(bandRows, picture.height - y);
        // The block is laid out again for each band while out still points at it, so the last
        // band, which may be shorter, gets its real row count. If the algorithm has replaced out
        // with its own buffer, that buffer is kept.
        if (block && (!out.data || out.raw == reinterpret_cast<uint8_t*>(block))) {
            // The band's shape on the block: the algorithm keeps a destination of its size.
            out.raw = reinterpret_cast<uint8_t*>(block);
            out.data = block;
            out.width = picture.width;
            out.height = rows;
            out.pixelCount = uint32_t(size_t(picture.width) * rows);
            out.byteSize = uint32_t(rowBytes * rows);
        }
        ImageBuffer16 band{};
        band.raw = reinterpret_cast<uint8_t*>(picture.data + size_t(y) * picture.width * 4);
        band.data = picture.data + size_t(y) * picture.width * 4;
        band.width = picture.width;
        band.height = rows;
        band.pixelCount = uint32_t(size_t(picture.width) * rows);
        band.byteSize = uint32_t(rowBytes * rows);
        inner.SetSource(&band);
        inner.SetDestination(&out);
        inner.SetParams(params);
        // Each band's percentages are its share of the whole.
        inner.SetProgressWindow(int(int64_t(y) * 100 / picture.height), int(int64_t(y + rows) * 100 / picture.height));
        result = inner.Run();
        // An output of the wrong shape would copy the wrong bytes into the band, so it counts as a
        // failure.
        if (result > 0 && (!out.data || out.width != band.width || out.height != rows))
            result = 0;
        if (result <= 0)
            break;
        uint8_t* d = reinterpret_cast<uint8_t*>(band.data);
        const uint8_t* s = reinterpret_cast<const uint8_t*>(out.data);
        bool copied = false;
        // Only the copy back into the picture runs under the readers' lock; the mapping runs
        // outside it.
        lock([&] {
            copied = ParallelRows(rows, int64_t(picture.width) * 2, [&](int first, int end) {
                std::memcpy(d + rowBytes * size_t(first), s + rowBytes * size_t(first), rowBytes * size_t(end - first));
                return true;
            });
        });
        // A cancel between the copy's parts: the band is neither before nor after.
        if (!copied) {
            result = 0;
            break;
        }
    }
    // The window goes back to the whole range, so a later whole-picture run reports 0 to 100.
    inner.SetProgressWindow(0, 100);
    if (out.raw != reinterpret_cast<uint8_t*>(block))
        FreeImageBuffer(out);
    platform::UnmapZeroPages(block, blockBytes);
    return result;
}

int BlurPictureByBands(CAlgorithm& inner, const void* params, ImageBuffer16& picture, const PictureLock& lock,
                       size_t bandBytes)
{
    // Anything but a Gaussian blur, or a missing record, returns 0. The first bytes of the record
    // are read as the sigma.
    auto* blur = dynamic_cast<CGaussBlur*>(&inner);
    if (!blur || !params)
        return 0;
    double sigma;
    std::memcpy(&sigma, params, sizeof sigma);
    return blur->BlurOverBands(sigma, picture, bandBytes, lock);
}

int ComposeFilterResult(ImageBuffer16& target, const ImageBuffer16& output, const ImageBuffer16& backup,
                        int blendMode, int opacity, const MaskPlacement& placement)
{
    // A blend is needed only for a mode other than 0 or an opacity under 100.
    const bool blend = blendMode != 0 || opacity < 100;
    const bool mask = MaskFitsDocument(placement);
    // With nothing to mix, or when the output's shape differs from the backup's (a resize, say),
    // the output is copied as it is.
    if (!SameSize(output, backup) || (!blend && !mask))
        return CopyImage16Parallel(target, output);
    // The target keeps its memory when it already has the output's size.
    if (!SameSize(target, output) && !AllocImage16(target, output.width, output.height))
        return 0;
    PassRows p{target.data, output.data, backup.data, output.width, blend, blendMode, std::clamp(opacity, 0, 100),
               mask ? placement.mask->data : nullptr, placement};
    RunPass(p, output.height);
    return 1;
}
