// Lossless JPEG turns through libturbojpeg, with the EXIF and its thumbnail kept in step.
#include "platform/JpegTransform.h"

#include "platform/ExifBlock.h"
#include "platform/File.h"
#include "platform/ImageMetadata.h"
#include "platform/JpegImage.h"
#include "platform/JpegSegments.h"
#include "platform/XmpOrientation.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <turbojpeg.h>

namespace platform {

namespace {

// One of the eight rearrangements of a picture's blocks: mirrored left to right first (when
// `mirrored`), then turned `quarters` quarter turns clockwise.
struct Rearrangement {
    int quarters = 0;
    bool mirrored = false;
};

// What an EXIF Orientation asks of the stored picture to show it upright.
Rearrangement FromOrientation(int orientation)
{
    switch (orientation) {
    case 2: return { 0, true };  // mirrored
    case 3: return { 2, false };
    case 4: return { 2, true };  // mirrored top to bottom
    case 5: return { 3, true };  // mirrored across the diagonal from the top left
    case 6: return { 1, false };
    case 7: return { 1, true };  // mirrored across the other diagonal
    case 8: return { 3, false };
    default: return {};
    }
}

// The rearrangement that shows the picture as its Orientation does and then turns it: the turn
// comes after the orientation's own turn and mirror.
int TransformFor(int orientation, JpegTurn turn)
{
    const Rearrangement r = FromOrientation(orientation);
    const int quarters = (r.quarters + int(turn)) % 4;
    static const int kPlain[4] = { TJXOP_NONE, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270 };
    static const int kMirrored[4] = { TJXOP_HFLIP, TJXOP_TRANSVERSE, TJXOP_VFLIP, TJXOP_TRANSPOSE };
    return r.mirrored ? kMirrored[quarters] : kPlain[quarters];
}

bool SwapsSides(int op)
{
    return op == TJXOP_ROT90 || op == TJXOP_ROT270 || op == TJXOP_TRANSPOSE || op == TJXOP_TRANSVERSE;
}

// Whether the stored picture's right (bottom) edge ends up elsewhere than at the right or bottom.
bool MovesRightEdge(int op)
{
    return op == TJXOP_HFLIP || op == TJXOP_ROT180 || op == TJXOP_ROT270 || op == TJXOP_TRANSVERSE;
}

bool MovesBottomEdge(int op)
{
    return op == TJXOP_VFLIP || op == TJXOP_ROT90 || op == TJXOP_ROT180 || op == TJXOP_TRANSVERSE;
}

bool ValidTurn(JpegTurn turn)
{
    return turn == JpegTurn::Upright || turn == JpegTurn::Clockwise90 || turn == JpegTurn::Half ||
           turn == JpegTurn::Clockwise270;
}

// The embedded thumbnail turned like the picture, so thumbnails made from it stay upright.
// Partial blocks at its edges are trimmed (a few pixels of a thumbnail are no loss); a
// thumbnail that cannot be turned is removed, since it would show the picture the wrong way.
std::vector<uint8_t> TurnThumbnail(const std::vector<uint8_t>& thumb, int op)
{
    if (thumb.size() < 4 || thumb[0] != 0xFF || thumb[1] != 0xD8)
        return {};
    tjhandle handle = tjInitTransform();
    if (!handle)
        return {};
    tjtransform xform {};
    xform.op = op;
    xform.options = TJXOPT_TRIM;
    unsigned char* turned = nullptr;
    unsigned long turnedSize = 0;
    std::vector<uint8_t> out;
    if (tjTransform(handle, thumb.data(), static_cast<unsigned long>(thumb.size()), 1, &turned, &turnedSize, &xform, 0) == 0
        && turned && turnedSize > 0)
        out.assign(turned, turned + turnedSize);
    tjDestroy(handle);
    if (turned)
        tjFree(turned);
    return out;
}

// The picture's size as its frame header states it.
bool PictureSize(const std::vector<uint8_t>& jpeg, uint32_t& width, uint32_t& height)
{
    JpegHead head;
    JpegFrame frame;
    if (!ReadJpegHead(jpeg.data(), jpeg.size(), head) || !FindJpegFrame(jpeg.data(), head, frame))
        return false;
    width = frame.width;
    height = frame.height;
    return true;
}

// The picture's sides before and after a turn.
struct Sides {
    uint32_t width = 0, height = 0, turnedWidth = 0, turnedHeight = 0;
};

void PutNumber(ExifBlock& block, ExifDir dir, uint16_t tag, uint16_t type, uint32_t value)
{
    if (type == kPropertyShort && value <= 0xFFFF)
        block.Set(dir, tag, kPropertyShort, { uint8_t(value), uint8_t(value >> 8) });
    else
        block.Set(dir, tag, kPropertyLong, { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) });
}

// A pair of EXIF size entries that gave the picture's sides gives the turned picture's (a
// trimming turn drops up to a block's pixels); a pair that gave other sides (a copy made smaller
// that kept the camera's, with the focal-plane resolution they go with) only trades its values
// when the sides swap. Each entry keeps its type where the value fits it.
void FixSizes(ExifBlock& block, ExifDir dir, uint16_t x, uint16_t y, const Sides& sides, bool swap)
{
    uint32_t oldX = 0, oldY = 0;
    uint16_t typeX = 0, typeY = 0;
    if (block.Number(dir, x, oldX, typeX) && block.Number(dir, y, oldY, typeY) && oldX == sides.width &&
        oldY == sides.height) {
        PutNumber(block, dir, x, typeX, sides.turnedWidth);
        PutNumber(block, dir, y, typeY, sides.turnedHeight);
    } else if (swap) {
        block.SwapValues(dir, x, y);
    }
}

// Drops the Orientation, makes the EXIF pixel sizes follow the picture's and rearranges the
// embedded thumbnail as the picture (it is stored the way the picture is). Every other entry
// and the maker note stay as they are. `folded`: the Orientation was done in the blocks, so it
// must go, or viewers would do it a second time.
bool FixExif(std::vector<uint8_t>& jpeg, int op, bool folded, const Sides& sides)
{
    JpegLayout layout;
    const uint8_t* tiff = nullptr;
    size_t length = 0;
    ExifBlock block;
    if (!ReadJpegLayout(jpeg.data(), jpeg.size(), layout) || !FindExifBlock(jpeg.data(), layout, tiff, length))
        return !folded;
    // A block that cannot be read would keep the old picture's Orientation, sizes and thumbnail
    // for every reader that does read it.
    if (!block.Parse(tiff, length))
        return false;
    if (block.Truncated())
        return false; // nor can one whose directories run past its end be written again
    block.Remove(ExifDir::Image, kPropertyOrientation);
    FixSizes(block, ExifDir::Photo, 0xA002, 0xA003, sides, SwapsSides(op)); // PixelXDimension, PixelYDimension
    FixSizes(block, ExifDir::Image, 0x0100, 0x0101, sides, SwapsSides(op)); // ImageWidth, ImageLength
    if (!block.Thumbnail().empty() && op != TJXOP_NONE)
        block.SetThumbnail(TurnThumbnail(block.Thumbnail(), op));
    std::vector<uint8_t> rewritten;
    return block.Serialize(rewritten) && PutExifBlock(jpeg, rewritten, ExifPlacement::InPlace);
}

// The turned picture with the source's own segments: libjpeg copies only some of them and
// writes its own JFIF and Adobe headers, and nothing of what follows the picture.
bool KeepSourceBlocks(const std::vector<uint8_t>& source, std::vector<uint8_t>& turned, bool quarter)
{
    JpegLayout from, to;
    if (!ReadJpegLayout(source.data(), source.size(), from) || !ReadJpegLayout(turned.data(), turned.size(), to))
        return false;
    std::vector<uint8_t> out(turned.begin(), turned.begin() + 2);
    for (const JpegSegment& s : from.head) {
        if (!((s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE))
            continue;
        const size_t start = out.size();
        out.insert(out.end(), source.begin() + std::ptrdiff_t(s.at), source.begin() + std::ptrdiff_t(s.at + s.size));
        // A JFIF header's pixel densities follow the turn, as the picture's sides do.
        if (quarter && s.marker == 0xE0 && s.size >= 18 && std::memcmp(out.data() + start + 4, "JFIF\0", 5) == 0) {
            std::swap(out[start + 12], out[start + 14]);
            std::swap(out[start + 13], out[start + 15]);
        }
    }
    for (const JpegSegment& s : to.head)
        if (!((s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE))
            out.insert(out.end(), turned.begin() + std::ptrdiff_t(s.at), turned.begin() + std::ptrdiff_t(s.at + s.size));
    out.insert(out.end(), turned.begin() + std::ptrdiff_t(to.scanAt), turned.begin() + std::ptrdiff_t(to.pictureEnd));
    out.insert(out.end(), source.begin() + std::ptrdiff_t(from.pictureEnd), source.end());
    turned.swap(out);
    return true;
}

} // namespace

bool JpegTurnTrim(const std::string& path, JpegTurn turn, int& columns, int& rows)
{
    JpegTrim trim;
    const bool ok = JpegTurnTrim(path, turn, trim);
    columns = trim.columns;
    rows = trim.rows;
    return ok;
}

bool JpegTurnTrim(const std::string& path, JpegTurn turn, JpegTrim& out)
{
    out = {};
    int& columns = out.columns;
    int& rows = out.rows;
    std::vector<uint8_t> source;
    if (!ValidTurn(turn) || !ReadFileBytes(path, source) || source.empty() || source.size() > 0xFFFFFFFFu)
        return false;
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return false;
    int width = 0, height = 0, subsamp = -1, colorspace = 0;
    const bool ok = tjDecompressHeader3(handle, source.data(), static_cast<unsigned long>(source.size()), &width,
                                        &height, &subsamp, &colorspace) == 0;
    tjDestroy(handle);
    if (!ok || subsamp < 0 || subsamp >= TJ_NUMSAMP || width <= 0 || height <= 0) {
        errno = EBADMSG; // the file's own bytes: no frame libjpeg can read
        return false;
    }
    // A partial block can stay only at the right or the bottom edge: a quarter turn to the right
    // moves the bottom edge to the left, to the left the right edge goes to the top, a half turn
    // moves both, a mirror the edge it mirrors.
    const int orientation = ReadJpegOrientation(source.data(), source.size());
    out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    out.blockWidth = tjMCUWidth[subsamp];
    out.blockHeight = tjMCUHeight[subsamp];
    const int op = TransformFor(orientation, turn);
    if (MovesRightEdge(op))
        columns = width % tjMCUWidth[subsamp];
    if (MovesBottomEdge(op))
        rows = height % tjMCUHeight[subsamp];
    return true;
}

bool RotateJpegFileLossless(const std::string& path, JpegTurn turn, bool trim)
{
    std::vector<uint8_t> source;
    if (!ValidTurn(turn) || !ReadFileBytes(path, source) || source.empty() || source.size() > 0xFFFFFFFFu)
        return false;
    // The picture as it is shown is turned: a portrait stored on its side turns from upright.
    const int orientation = ReadJpegOrientation(source.data(), source.size());
    const int op = TransformFor(orientation, turn);

    tjhandle handle = tjInitTransform();
    if (!handle)
        return false;
    tjtransform xform {};
    xform.op = op;
    xform.options = (trim ? TJXOPT_TRIM : TJXOPT_PERFECT) | TJXOPT_COPYNONE;
    unsigned char* result = nullptr;
    unsigned long resultSize = 0;
    bool ok = tjTransform(handle, source.data(), static_cast<unsigned long>(source.size()), 1, &result,
                          &resultSize, &xform, 0) == 0 && result && resultSize > 0;
    tjDestroy(handle);
    std::vector<uint8_t> turned;
    if (ok)
        turned.assign(result, result + resultSize);
    if (result)
        tjFree(result);
    Sides sides;
    if (!ok || turned.size() > 0x7FFFFFFF || !PictureSize(source, sides.width, sides.height) ||
        !PictureSize(turned, sides.turnedWidth, sides.turnedHeight) || !KeepSourceBlocks(source, turned, SwapsSides(op)) ||
        !FixExif(turned, op, orientation != 1, sides)) {
        // libjpeg refuses a picture cut short or damaged (it would fill what is missing with
        // grey for good), as the blocks' own steps refuse broken headers.
        errno = EBADMSG;
        return false;
    }
    // The XMP's Orientation goes as the EXIF one does (organisers read it where the EXIF one is
    // missing), and its pixel sizes follow the picture's.
    XmpPictureEdit xmp;
    xmp.width = sides.width;
    xmp.height = sides.height;
    xmp.turnedWidth = sides.turnedWidth;
    xmp.turnedHeight = sides.turnedHeight;
    xmp.sidesSwap = SwapsSides(op);
    EditJpegXmpPicture(turned, xmp);
    FixMultiPictureOffsets(turned, source.data(), source.size());
    FixAfcpOffsets(turned, source.data(), source.size());
    FixMakerNoteTrailerOffsets(turned, source.data(), source.size());
    // The turned file replaces the original in one rename, once it is completely on disk.
    if (!MayReplaceFile(path, true))
        return false;
    AtomicFileWriter writer;
    return writer.OpenNative(path) && writer.Write(turned.data(), turned.size()) && writer.Commit();
}

} // namespace platform
