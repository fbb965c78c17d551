// The album's commands over several photos of one scene: a noise stack (the photos aligned onto
// the middle one and averaged), an HDR merge (two or three exposures aligned onto the middle
// brightness, then the HDR dialog) and a 3D pair (the 3D dialog). They test the selection on
// 100-pixel thumbnails first, then hold the reference and one moving photo at a time; the stack
// adds each photo into 32-bit sums as it is loaded.
//
// Messages go through DialogMessage (tests replace its source); the window's parts the commands
// use (busy ring, percentage, the alignment's progress box, the new tab, the merge dialogs) are
// in MultiPhotoUi, which the album page fills and tests replace.
#pragma once

#include "algorithms/AlignTransform.h"
#include "algorithms/ShakeMap.h"
#include "dialogs/HdrDialog.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A selected photo as the grid lists it.
struct MultiPhotoEntry {
    std::u16string path;
    std::u16string caption;
    int32_t typeCode = 0; // 8: camera RAW
};

struct MultiPhotoUi {
    // Shows or hides the window's busy ring and wait cursor.
    std::function<void(bool shown)> busy;
    // The ring's percentage while the stack merges.
    std::function<void(int percent)> percent;
    // Runs the alignment behind the progress box; 1 when it succeeded.
    std::function<int(CShakeMap& map, const ShakeMapParams& params, const std::u16string& caption)> align;
    // Opens the document in a new editor tab under that path, unsaved; the document stays ours.
    std::function<int(const std::u16string& path, CZDDoc& document)> openDocument;
    std::function<int(const std::vector<HdrMergeSource>& sources, const std::u16string& resultName)> runHdr;
    std::function<int(const std::u16string& left, const std::u16string& right)> run3D;
};

enum class MultiPhotoKind { NoiseStack, Hdr, Pair3D };

// Where a command stopped (tests and the log); every stop but Done showed its message.
enum class MultiPhotoResult {
    Stopped,   // refused, failed or declined; the message said why
    Done,      // the result opened (stack, HDR OK) or the 3D dialog ran
    Cancelled, // the merge dialog was cancelled
};

// The ShakeMap settings of each command.
ShakeMapParams MultiPhotoShakeParams(MultiPhotoKind kind, bool tripod);
// The noise stack's reference: the photo at count / 2.
size_t NoiseStackReference(size_t count);

// "dir/IMG_1.JPG" -> "dir/IMG_1(<merge>).JPG": folder, file name without its last extension, the
// text in parentheses, the extension with its dot.
std::u16string MultiPhotoResultName(const std::u16string& path, const std::u16string& mergeText);

// The stack's sums: B, G, R and the number of photos that reached each pixel, 32 bits each, so
// any number of photos adds without overflow.
struct StackSums {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> values; // 4 a pixel: B, G, R, count
    bool Allocate(int32_t w, int32_t h);
};

// Adds the photo, read through the transform with bilinear 8-bit weights, into the sums. A
// reference pixel whose source lies outside [0, w - 1) x [0, h - 1) gets nothing. 0 when the
// photo's size is not the sums'.
int AccumulateWarped(StackSums& sums, const ImageBuffer8& photo, const AlignTransform& transform);
// Each reached pixel's mean, decoded from sRGB to 16-bit linear; alpha 0xFFFF everywhere, pixels
// no photo reached black. 0 when the picture cannot be allocated.
int FinishStack(const StackSums& sums, ImageBuffer16& picture);

// The first steps of every command: thumbnails compared with the first photo ("photonotsame"
// asks; No stops), RAW refused for 3D, the count checked. `brightness` gets each kept photo's
// mean grey (HDR). The kept photos replace `photos`. 1 to go on.
int CollectMultiPhotos(MultiPhotoKind kind, std::vector<MultiPhotoEntry>& photos, std::vector<uint8_t>* brightness,
                       const MultiPhotoUi& ui);
// The reference loaded whole (at least 1024 pixels on its shorter side), HDR's tripod question,
// then every other photo aligned onto it, one at a time. 1 with one transform a photo.
int AlignMultiPhotos(MultiPhotoKind kind, const std::vector<MultiPhotoEntry>& photos, size_t reference,
                     std::vector<AlignTransform>& transforms, const MultiPhotoUi& ui);
// The stack's merge: each photo loaded and added at once; the result opens in a new tab named
// after the first photo.
MultiPhotoResult RunMerge(const std::vector<MultiPhotoEntry>& photos, const std::vector<AlignTransform>& transforms,
                          const MultiPhotoUi& ui);

MultiPhotoResult StackNoiseReduction(std::vector<MultiPhotoEntry> photos, const MultiPhotoUi& ui);
MultiPhotoResult MergeHdr(std::vector<MultiPhotoEntry> photos, const MultiPhotoUi& ui);
MultiPhotoResult Merge3D(std::vector<MultiPhotoEntry> photos, const MultiPhotoUi& ui);
