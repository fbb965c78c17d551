// Clipboard functions over platform::Clipboard. Foreign data is only read through the
// platform's bounded block readers; a paste never replaces a file without asking.
#include "ui/ClipboardUi.h"

#include "imaging/ColourTables.h"

#include "platform/Clipboard.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <cstring>

namespace {

// The localised replace question comes first and the path follows on a line of its own; only the
// box's answer decides.
int AskThroughMessageBox(const platform::String16& path)
{
    platform::String16 text = UiText(u"fileExistsReplace");
    text += u"\n";
    text += path;
    // Only an explicit Yes replaces: a box that could not be shown (-1) or was closed keeps it.
    return SpriteMessageBox(text.c_str(), kMbQuestion, kMbYesNo) == 6 ? 1 : 0;
}

// PlaceFiles asks through this pointer for every target that already exists; SetOverwriteQuestion
// swaps it, and the message box is the starting value.
OverwriteQuestion g_question = &AskThroughMessageBox;

// Copies a file directly, or recreates a folder and copies its entries one by one, recursing into
// subfolders; false if any step failed.
bool CopyTree(const platform::String16& from, const platform::String16& to)
{
    if (!platform::IsDirectory(from))
        return platform::CopyFile(from, to, false);
    if (!platform::CreateFolders(to))
        return false;
    std::vector<platform::FileInfo> entries;
    if (!platform::ListFolder(from, u"*", entries))
        return false;
    bool ok = true;
    for (const platform::FileInfo& e : entries)
        ok = CopyTree(platform::JoinPath(from, e.name), platform::JoinPath(to, e.name)) && ok;
    return ok;
}

} // namespace

void SetOverwriteQuestion(OverwriteQuestion question)
{
    // Passing null puts the message-box question back rather than leaving a null pointer for
    // PlaceFiles to call.
    g_question = question ? question : &AskThroughMessageBox;
}

size_t GetClipboardDataSize(uint32_t format)
{
    platform::Clipboard& c = platform::SystemClipboard();
    // Checking the format first avoids fetching a block that is not there; an absent block and an
    // empty one both give 0.
    if (!c.HasFormat(format))
        return 0;
    std::optional<std::vector<uint8_t>> data = c.GetData(format);
    return data ? data->size() : 0;
}

int SetClipboardBytes(uint32_t format, const void* data, size_t size)
{
    // A null pointer is accepted only with size 0, which puts an empty block on the clipboard;
    // anything above the platform limit is refused before copying.
    if ((!data && size) || size > platform::kMaxClipboardBytes)
        return 0;
    platform::ClipboardItem item;
    item.format = format;
    // With size 0 the pointer is never read, so a null data pointer is fine here.
    if (size)
        item.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    std::vector<platform::ClipboardItem> items;
    items.push_back(std::move(item));
    return platform::SystemClipboard().SetContents(std::move(items)) ? 1 : 0;
}

std::unique_ptr<uint8_t[]> GetClipboardBytes(uint32_t format, size_t* size)
{
    // Cleared first, so every early null return leaves the caller's size at 0.
    if (size)
        *size = 0;
    platform::Clipboard& c = platform::SystemClipboard();
    if (!c.HasFormat(format))
        return nullptr;
    std::optional<std::vector<uint8_t>> data = c.GetData(format);
    if (!data)
        return nullptr;
    // At least one byte is allocated, so an empty block still gives a non-null pointer with size 0
    // and callers can tell empty from absent; a failed allocation returns null, as if the format
    // were missing.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[data->size() ? data->size() : 1]);
    if (!out)
        return nullptr;
    if (!data->empty())
        std::memcpy(out.get(), data->data(), data->size());
    if (size)
        *size = data->size();
    return out;
}

int CopyImageToClipboard(const ImageBuffer8& image)
{
    if (!image.data || image.width <= 0 || image.height <= 0)
        return 0;
    // Sizes in 64 bits: a picture too large for the clipboard is refused, never wrapped.
    const uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
    if (pixels > platform::kMaxClipboardPixels)
        return 0;
    platform::ClipboardPicture picture;
    picture.width = image.width;
    picture.height = image.height;
    // The buffer is taken as 4 bytes per pixel: a 100 by 50 picture copies 5000 pixels, 20000
    // bytes.
    picture.bgra.assign(image.data, image.data + pixels * 4);
    return platform::SystemClipboard().SetPicture(picture) ? 1 : 0;
}

int CopyFilesToClipboard(const std::vector<platform::String16>& paths, int copy)
{
    if (paths.empty())
        return 0;
    // Any nonzero copy flag gives the copy effect; 0 marks the files as cut.
    return platform::SystemClipboard().SetFiles(paths, copy ? platform::kDropEffectCopy : platform::kDropEffectMove)
               ? 1
               : 0;
}

int PlaceFiles(const std::vector<platform::String16>& files, const platform::String16& folder, bool move)
{
    int placed = 0;
    for (const platform::String16& source : files) {
        const platform::StringView16 name = platform::FileNamePart(source);
        // Sources with no file-name part, or that no longer exist, are skipped and not counted.
        if (name.empty() || !platform::PathExists(source))
            continue;
        const platform::String16 target = platform::JoinPath(folder, name);
        if (target == source)
            continue; // placing into its own folder changes nothing
        const bool exists = platform::PathExists(target);
        // A refused replacement skips this entry only; the remaining files are still placed.
        if (exists && !g_question(target))
            continue;
        bool ok;
        if (platform::IsDirectory(source)) {
            // A folder merges into one of the same name; a moved one leaves its source only
            // when everything arrived.
            if (move && !exists)
                ok = platform::MoveFile(source, target, true);
            else
                ok = CopyTree(source, target) && (!move || platform::DeleteTree(source));
        } else {
            // Replacing writes beside the old file and renames over it, so a failure keeps it.
            ok = move ? platform::MoveFile(source, target, false) : platform::CopyFile(source, target, false);
        }
        // The count covers only entries whose copy or move succeeded, so it can be lower than the
        // list's length.
        if (ok)
            ++placed;
    }
    return placed;
}

int PasteFilesFromClipboard(const platform::String16& folder)
{
    uint32_t effect = 0;
    std::optional<std::vector<platform::String16>> files = platform::SystemClipboard().GetFiles(&effect);
    if (!files || files->empty())
        return 0;
    // Only the move effect counts as a cut; no effect or any other value is treated as a copy.
    const bool move = effect == platform::kDropEffectMove;
    const int placed = PlaceFiles(*files, folder, move);
    // Cut files are gone from where the list names them; copied ones can be pasted again, into
    // another folder too, as in a file manager.
    if (move)
        platform::SystemClipboard().Empty();
    return placed;
}

namespace {

uint32_t U32(const uint8_t* p)
{
    // Little-endian read: the bytes 28 00 00 00 give 40.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The byte (0..3) of a 32-bit pixel that an 8-bit channel mask selects; -1 for other masks.
int MaskByte(uint32_t mask)
{
    // Only a mask of exactly one whole byte matches: 0x00FF0000 gives 2, while 0x0000FFFF or
    // 0x00FF00FF gives -1.
    for (int i = 0; i < 4; ++i)
        if (mask == 0xFFu << (8 * i))
            return i;
    return -1;
}

} // namespace

ClipboardImageResult DecodeClipboardDib(const uint8_t* block, size_t size, uint32_t format, ImageBuffer8& out)
{
    // Freed first, so on every failing return `out` holds no picture.
    FreeImageBuffer(out);
    constexpr uint64_t kInfoHeader = 40;
    if (!block || size < kInfoHeader)
        return size == 0 ? ClipboardImageResult::NoPicture : ClipboardImageResult::Damaged;
    const uint64_t total = size;
    const uint64_t headerSize = U32(block);
    // Read as signed 32-bit values; a negative height marks rows stored top-down.
    const int64_t width = int32_t(U32(block + 4));
    const int64_t height = int32_t(U32(block + 8));
    const uint16_t bitCount = uint16_t(block[14] | block[15] << 8);
    const uint32_t compression = U32(block + 16);
    const uint64_t imageSize = U32(block + 20);
    const uint64_t coloursUsed = U32(block + 32);
    if (bitCount != 24 && bitCount != 32)
        return ClipboardImageResult::Unsupported;
    if (headerSize < kInfoHeader || headerSize > total)
        return ClipboardImageResult::Damaged;
    // Uncompressed rows, or 32-bit rows with channel masks; JPEG, PNG and run-length blocks are
    // not pictures we can read in place.
    constexpr uint32_t kRgb = 0, kBitFields = 3;
    if (compression != kRgb && !(compression == kBitFields && bitCount == 32))
        return ClipboardImageResult::Damaged;
    const uint64_t w = uint64_t(width < 0 ? -width : width);
    const uint64_t h = uint64_t(height < 0 ? -height : height);
    if (w == 0 || h == 0)
        return ClipboardImageResult::NoPicture;
    // Both sides must fit an int for AllocImage8; a height of INT32_MIN has magnitude 2147483648
    // and is refused here.
    if (w > uint64_t(INT32_MAX) || h > uint64_t(INT32_MAX) || w * h > platform::kMaxClipboardPixels)
        return ClipboardImageResult::Damaged;

    // The masks follow a 40-byte header (a larger header holds them itself).
    int byteB = 0, byteG = 1, byteR = 2;
    uint64_t masksEnd = headerSize;
    if (compression == kBitFields) {
        // Both cases read the three masks at byte 40; masksEnd is 52 for a 40-byte header and the
        // header's own end for a larger one.
        const uint64_t maskAt = headerSize == kInfoHeader ? headerSize : 40;
        masksEnd = headerSize == kInfoHeader ? headerSize + 12 : headerSize;
        if (maskAt + 12 > total || masksEnd > total)
            return ClipboardImageResult::Damaged;
        const int r = MaskByte(U32(block + maskAt)), g = MaskByte(U32(block + maskAt + 4)),
                  b = MaskByte(U32(block + maskAt + 8));
        // Masks that are not whole bytes, or that repeat a byte, leave the default blue-green-red
        // order without failing the read.
        if (r >= 0 && g >= 0 && b >= 0 && r != g && g != b && r != b) {
            byteR = r;
            byteG = g;
            byteB = b;
        }
    }
    // 24-bit rows are padded to 4 bytes: a width of 5 needs 15 bytes, rounded to 16.
    const uint64_t stride = bitCount == 24 ? (w * 3 + 3) & ~uint64_t(3) : w * 4;
    const uint64_t pixelBytes = stride * h;
    uint64_t offset;
    // When an image size is given (not V5), the pixels end at the block's end: 1000 bytes with an
    // image size of 900 start them at 100.
    if (format != kCfDibV5 && imageSize != 0) {
        if (imageSize > total - headerSize)
            return ClipboardImageResult::Damaged;
        offset = total - imageSize;
    } else {
        // After the header, its masks and any colour table (entries of 4 bytes).
        if (coloursUsed > (total - masksEnd) / 4)
            return ClipboardImageResult::Damaged;
        offset = format == kCfDibV5 ? headerSize : masksEnd + coloursUsed * 4;
    }
    // offset is checked against total first, so the subtraction cannot wrap.
    if (offset > total || pixelBytes > total - offset)
        return ClipboardImageResult::Damaged;

    if (!AllocImage8(out, int(w), int(h)))
        return ClipboardImageResult::Damaged;
    // In a bottom-up picture, output row y comes from stored row h-1-y.
    const bool bottomUp = height > 0;
    // Only uncompressed 32-bit pixels carry their own alpha; channel-masked pixels are made opaque
    // in the loop.
    const bool ownAlpha = bitCount == 32 && compression == kRgb;
    const uint8_t* pixels = block + offset;
    for (uint64_t y = 0; y < h; ++y) {
        const uint8_t* src = pixels + (bottomUp ? h - 1 - y : y) * stride;
        uint8_t* dst = out.data + y * w * 4;
        if (bitCount == 24) {
            for (uint64_t x = 0; x < w; ++x, src += 3, dst += 4) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                dst[3] = 255;
            }
        } else {
            for (uint64_t x = 0; x < w; ++x, src += 4, dst += 4) {
                dst[0] = src[byteB];
                dst[1] = src[byteG];
                dst[2] = src[byteR];
                dst[3] = ownAlpha ? src[3] : 255;
            }
        }
    }
    // A uniform alpha is read as unused and made opaque; a one-pixel picture is always alike and
    // therefore becomes opaque.
    if (ownAlpha) {
        const uint64_t count = w * h;
        const uint8_t first = out.data[3];
        bool alike = true;
        for (uint64_t i = 1; i < count && alike; ++i)
            alike = out.data[i * 4 + 3] == first;
        if (alike)
            for (uint64_t i = 0; i < count; ++i)
                out.data[i * 4 + 3] = 255;
    }
    return ClipboardImageResult::Read;
}

ClipboardImageResult ReadClipboardImageBlock(ImageBuffer16& out)
{
    uint32_t format = platform::kCfDib;
    // A missing or empty CF_DIB block falls back to CF_DIBV5, with the matching offset rule in the
    // decoder.
    if (!GetClipboardDataSize(format))
        format = kCfDibV5;
    size_t size = 0;
    std::unique_ptr<uint8_t[]> block = GetClipboardBytes(format, &size);
    if (!block || size == 0)
        return ClipboardImageResult::NoPicture;
    ImageBuffer8 picture;
    const ClipboardImageResult r = DecodeClipboardDib(block.get(), size, format, picture);
    if (r != ClipboardImageResult::Read)
        return r;
    // If allocation or conversion fails, `out` is freed and Damaged is returned; the 8-bit picture
    // is released either way.
    const bool ok = AllocImage16(out, picture.width, picture.height) && ConvertPixels8To16(picture, out);
    FreeImageBuffer(picture);
    if (!ok) {
        FreeImageBuffer(out);
        return ClipboardImageResult::Damaged;
    }
    return ClipboardImageResult::Read;
}

int ReadClipboardImage(ImageBuffer16& out)
{
    const ClipboardImageResult r = ReadClipboardImageBlock(out);
    // Only an unsupported depth is reported to the user; no picture or a damaged one just returns
    // 0.
    if (r == ClipboardImageResult::Unsupported)
        SpriteMessageBox(UiText(u"unsupportunPatternpaste"), kMbError, kMbOk);
    return r == ClipboardImageResult::Read ? 1 : 0;
}
