// The pixel passes of the dialogs after a job: mixing the result with the picture from before
// by a blend mode and an opacity, and limiting it to a document-sized mask. Whole pictures, on
// the worker's helper threads when it is idle (row ranges write only their own rows).
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class CAlgorithm;

// Where a layer's picture lies in its document and the mask that limits a change to it.
struct MaskPlacement {
    const Plane8* mask = nullptr; // document-sized; null = no mask
    int documentWidth = 0;
    int documentHeight = 0;
    int offsetX = 0; // the layer's offset in the document
    int offsetY = 0;
};

// True when the mask can be applied: it has exactly the document's width and height.
bool MaskFitsDocument(const MaskPlacement& placement);

// result: each of B, G, R of every pixel mixed with the backup:
//   out = BlendChannels16(backup as lower, result as upper, mode), alpha the result's;
//   opacity 100 -> out, else ((100 - opacity) x backup + opacity x out) / 100.
// Nothing unless both have the same width and height.
void BlendResult(ImageBuffer16& result, const ImageBuffer16& backup, int blendMode, int opacity);

// Limits the change to the mask: pixels outside the document keep the result; mask 255 keeps the
// result, 0 restores the whole backup pixel (alpha too), other values move B, G, R towards the
// backup by (255 - m) / 255, truncated toward zero, alpha the result's. Nothing unless result
// and backup have the same width and height and the mask fits the document.
void RestrictToMask(ImageBuffer16& result, const ImageBuffer16& backup, const MaskPlacement& placement);

// target = the job's output mixed and masked as above in one pass (target keeps its memory
// when it has the output's size). When the output and the backup differ in width or height the
// output is copied as it is. 0 when the target cannot be (re)allocated.
int ComposeFilterResult(ImageBuffer16& target, const ImageBuffer16& output, const ImageBuffer16& backup,
                        int blendMode, int opacity, const MaskPlacement& placement);

// Copies a picture over the helper threads (the same bytes as CopyImage16).
int CopyImage16Parallel(ImageBuffer16& destination, const ImageBuffer16& source);

// Runs what it is given under the locks the readers of a picture take (a view's, a layer's).
constexpr size_t kPictureBandBytes = size_t(8) << 20; // about a few milliseconds under the lock
using PictureLock = std::function<void(const std::function<void()>&)>;

// Runs `inner`, an algorithm that maps each pixel by itself alone, over `picture`'s own rows a
// band at a time: each band is mapped from the picture's rows into a buffer of its own and copied
// back inside `lock`, so that readers beside it see whole bands, never a row half written; the
// inner algorithm's percentages are those of the whole picture. The inner result: at the first
// band that returns 0 or less it stops (0 too for a cancel amid a band's copy), the bands before
// it written.
int MapPictureByBands(CAlgorithm& inner, const void* params, ImageBuffer16& picture, const PictureLock& lock,
                      size_t bandBytes = kPictureBandBytes);

// How a job writes its result over its own picture a band at a time under `lock` (bands of about
// `bandBytes`): MapPictureByBands, or an algorithm's own banded run.
using OverPictureRun = int (*)(CAlgorithm& inner, const void* params, ImageBuffer16& picture,
                               const PictureLock& lock, size_t bandBytes);

// The Gaussian blur (`inner` a CGaussBlur, its record one double) over the picture's own rows
// (CGaussBlur::BlurOverBands): only the rows a band shares with the next are held twice.
int BlurPictureByBands(CAlgorithm& inner, const void* params, ImageBuffer16& picture, const PictureLock& lock,
                       size_t bandBytes = kPictureBandBytes);
