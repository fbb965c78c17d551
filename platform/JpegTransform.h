// Lossless turns of JPEG files: the compressed blocks are rearranged, never decoded and
// encoded again (libturbojpeg's tjTransform).
#pragma once

#include <string>

namespace platform {

// Upright only stands the picture up as its EXIF Orientation shows it, with no turn of its own.
enum class JpegTurn { Upright = 0, Clockwise90 = 1, Half = 2, Clockwise270 = 3 };

// Turns the JPEG file at path as it is shown: the EXIF Orientation (a camera held on its side,
// a mirror) and the turn are done together in one rearrangement of the stored blocks, and the
// Orientation is removed, so every viewer shows the shown picture turned; so is an Orientation
// the XMP holds. Markers (EXIF, XMP, ICC) are kept, and the pixel sizes in EXIF and XMP and the
// embedded thumbnail follow.
// A picture whose size is not a whole number of blocks at an edge the rearrangement moves is
// refused (false, the file untouched) rather than re-encoded, unless trim is set: then the
// partial blocks at that edge are dropped (JpegTurnTrim tells how many pixels). The result is
// written to a temporary file beside the original and renamed over it; a read-only file is
// refused.
bool RotateJpegFileLossless(const std::string& path, JpegTurn turn, bool trim = false);

// The pixel columns (at the right edge) and rows (at the bottom edge) of the stored picture
// that a trimming turn drops; both 0 when the turn is exact. False when the file is not a JPEG
// that can be read.
bool JpegTurnTrim(const std::string& path, JpegTurn turn, int& columns, int& rows);
// The same, with the picture's blocks (8 x 8 for grey and unsubsampled colour, 16 x 8 for 4:2:2,
// 16 x 16 for 4:2:0, as stored) and its EXIF Orientation (1 when it has none), so the trim can be
// told as the photo is shown.
struct JpegTrim {
    int columns = 0, rows = 0;
    int blockWidth = 8, blockHeight = 8;
    int orientation = 1;
};
bool JpegTurnTrim(const std::string& path, JpegTurn turn, JpegTrim& out);

} // namespace platform
