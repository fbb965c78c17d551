// The clipboard: text, picture and file blocks built and read in their Windows layouts.
#include "platform/Clipboard.h"

#include "platform/Path.h"
#include "platform/TiffBytes.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {
namespace {

// Writes the low byte first, so each value goes out little-endian: 0x1234 becomes the bytes 0x34,
// 0x12.
void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
// Two Put16 calls, low half first, so 0x11223344 goes out as 44 33 22 11.
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    Put16(v, uint16_t(x));
    Put16(v, uint16_t(x >> 16));
}

// A picture is usable only with positive dimensions, no more than kMaxClipboardPixels pixels, and
// exactly four bytes per pixel. For example, a 2 x 3 picture needs a bgra of exactly 24 bytes. The
// product is taken in 64 bits so large sides cannot wrap.
bool PictureIsSound(const ClipboardPicture& p)
{
    if (p.width <= 0 || p.height <= 0)
        return false;
    const uint64_t pixels = uint64_t(p.width) * uint64_t(p.height);
    return pixels <= kMaxClipboardPixels && p.bgra.size() == pixels * 4;
}

// Registered format names, shared by the whole process. A name's number is its index plus
// kFirstRegisteredFormat, so names are only ever appended and never removed.
struct FormatRegistry {
    std::mutex mutex;
    std::vector<String16> names; // index = format - kFirstRegisteredFormat
};

FormatRegistry& Registry()
{
    // A function-local static is constructed once, on first use, even when several threads call
    // this at the same time.
    static FormatRegistry registry;
    return registry;
}

// Keeps each format's bytes in a map under one mutex, so every call sees either the old contents
// or the whole new set.
class InProcessClipboard final : public Clipboard {
public:
    bool SetContents(std::vector<ClipboardItem> items) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting always starts from an empty clipboard. If the list holds one format twice, the
        // later block replaces the earlier one.
        blocks_.clear();
        for (ClipboardItem& item : items) {
            // Format 0 is never a valid key, and oversized blocks are refused. The refusal comes
            // after the clear, so blocks stored from earlier items stay.
            if (item.format == 0 || item.data.size() > kMaxClipboardBytes)
                return false;
            blocks_[item.format] = std::move(item.data);
        }
        return true;
    }
    bool Empty() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_.clear();
        return true;
    }
    bool HasFormat(uint32_t format) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.count(format) != 0;
    }
    std::optional<std::vector<uint8_t>> GetData(uint32_t format) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = blocks_.find(format);
        if (it == blocks_.end())
            return std::nullopt;
        // Returns a copy of the stored block, so the caller keeps it even after the clipboard
        // changes.
        return it->second;
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, std::vector<uint8_t>> blocks_;
};

std::mutex g_systemMutex;
std::unique_ptr<Clipboard> g_system;

} // namespace

// Names compare without regard to case, so "Foo" and "FOO" get the same number. The first new name
// gets kFirstRegisteredFormat, the next one that plus one, and so on. An empty name, or a new name
// once 0x3FFF are held, gets 0.
uint32_t RegisterClipboardFormat(StringView16 name)
{
    if (name.empty())
        return 0;
    FormatRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (size_t i = 0; i < r.names.size(); ++i)
        if (EqualsNoCase(r.names[i], name))
            return kFirstRegisteredFormat + static_cast<uint32_t>(i);
    if (r.names.size() >= 0x3FFF)
        return 0;
    r.names.emplace_back(name);
    return kFirstRegisteredFormat + static_cast<uint32_t>(r.names.size() - 1);
}

String16 ClipboardFormatName(uint32_t format)
{
    FormatRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The first test comes before the subtraction, so the unsigned difference cannot wrap. An
    // unknown number gives an empty name.
    if (format < kFirstRegisteredFormat || format - kFirstRegisteredFormat >= r.names.size())
        return {};
    return r.names[format - kFirstRegisteredFormat];
}

// UTF-16 little-endian with a closing zero unit. For example, "ab" becomes 61 00 62 00 00 00.
std::vector<uint8_t> BuildUnicodeTextBlock(StringView16 text)
{
    std::vector<uint8_t> block;
    block.reserve((text.size() + 1) * 2);
    for (char16_t c : text)
        Put16(block, c);
    Put16(block, 0);
    return block;
}

// Stops at the first zero unit or at the end of the block. A trailing odd byte is ignored, and
// text after an embedded zero is lost.
String16 ReadUnicodeTextBlock(std::span<const uint8_t> block)
{
    String16 text;
    for (size_t i = 0; i + 1 < block.size(); i += 2) {
        const char16_t c = Le16(&block[i]);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

// Builds a 40-byte info header followed by 32-bit pixels. An unusable or oversized picture gives
// an empty block, which SetPicture treats as failure.
std::vector<uint8_t> BuildDibBlock(const ClipboardPicture& picture)
{
    std::vector<uint8_t> block;
    if (!PictureIsSound(picture))
        return block;
    const size_t rowBytes = size_t(picture.width) * 4;
    const size_t imageBytes = rowBytes * size_t(picture.height);
    // Comparing against the limit minus 40 keeps 40 + imageBytes from exceeding the limit without
    // adding first.
    if (imageBytes > kMaxClipboardBytes - 40)
        return block;
    block.reserve(40 + imageBytes);
    Put32(block, 40);
    Put32(block, uint32_t(picture.width));
    Put32(block, uint32_t(picture.height));
    Put16(block, 1);
    Put16(block, 32);
    Put32(block, 0); // BI_RGB
    Put32(block, uint32_t(imageBytes));
    // The four remaining header fields (the two resolutions and the two colour counts) are left
    // zero.
    for (int i = 0; i < 4; ++i)
        Put32(block, 0);
    // The height is written as positive, which means bottom-up, so rows are stored last row first.
    for (int y = picture.height - 1; y >= 0; --y) {
        const uint8_t* row = picture.bgra.data() + size_t(y) * rowBytes;
        block.insert(block.end(), row, row + rowBytes);
    }
    return block;
}

std::optional<ClipboardPicture> ReadDibBlock(std::span<const uint8_t> block)
{
    if (block.size() < 40)
        return std::nullopt;
    const uint8_t* h = block.data();
    // Header fields are read at their fixed offsets: size 0, width 4, height 8, bit count 14,
    // compression 16, colours used 32.
    const uint32_t headerSize = Le32(h);
    const int32_t width = static_cast<int32_t>(Le32(h + 4));
    const int32_t rawHeight = static_cast<int32_t>(Le32(h + 8));
    const uint16_t bits = Le16(h + 14);
    const uint32_t compression = Le32(h + 16);
    const uint32_t colours = Le32(h + 32);
    // INT32_MIN is refused because it has no positive counterpart as a height. A zero height or a
    // header longer than the block is refused too.
    if (headerSize < 40 || headerSize > block.size() || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
        return std::nullopt;
    // A negative height marks rows stored top row first. A positive height means the last row
    // comes first.
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -int64_t(rawHeight) : rawHeight;
    if (uint64_t(width) * uint64_t(height) > kMaxClipboardPixels)
        return std::nullopt;
    uint64_t offset = headerSize;
    int shifts[4] = { 0, 8, 16, 24 }; // B, G, R, A bit positions
    bool hasAlphaMask = true;
    // The three colour masks sit at bytes 40 to 51, either after a 40-byte header or inside a
    // header of 52 bytes or more. Only the two byte orders checked below are accepted.
    if (bits == 32 && compression == 3) { // BI_BITFIELDS: masks after a 40-byte header
        // The masks follow a 40-byte header, or sit inside a longer one (52 bytes and up).
        if (block.size() < 52 || (headerSize > 40 && headerSize < 52))
            return std::nullopt;
        if (headerSize == 40)
            offset += 12;
        const uint32_t masks[3] = { Le32(h + 40), Le32(h + 44), Le32(h + 48) }; // R, G, B
        const uint32_t wanted[3] = { 0x00FF0000, 0x0000FF00, 0x000000FF };
        const uint32_t swapped[3] = { 0x000000FF, 0x0000FF00, 0x00FF0000 };
        if (std::equal(masks, masks + 3, wanted)) {
        } else if (std::equal(masks, masks + 3, swapped)) {
            // With red in the low byte, blue is taken from bits 16 to 23 and red from bits 0 to 7.
            shifts[0] = 16;
            shifts[2] = 0;
        } else {
            return std::nullopt;
        }
        // An alpha mask exists only in headers of 56 bytes or more. Without one, alpha is forced
        // to 255.
        hasAlphaMask = headerSize >= 56 && Le32(h + 52) == 0xFF000000;
    } else if (!((bits == 32 || bits == 24) && compression == 0)) {
        return std::nullopt;
    }
    if (bits != 32 && colours > 256)
        return std::nullopt;
    if (bits == 24)
        offset += uint64_t(colours) * 4; // a palette is allowed even where unused
    // Rows are padded to whole 32-bit units. For example, 3 pixels at 24 bits take 9 bytes, stored
    // as 12.
    const uint64_t rowBytes = ((uint64_t(width) * bits + 31) / 32) * 4;
    // Dividing the remaining bytes by the row size, instead of multiplying height by rowBytes,
    // avoids overflow. rowBytes is never zero because width is positive.
    if (offset > block.size() || (block.size() - offset) / rowBytes < uint64_t(height))
        return std::nullopt;
    ClipboardPicture picture;
    picture.width = width;
    picture.height = static_cast<int>(height);
    picture.bgra.resize(uint64_t(width) * uint64_t(height) * 4);
    bool anyAlpha = false;
    for (int64_t y = 0; y < height; ++y) {
        // Bottom-up blocks are flipped here, so the picture's row 0 is always the top row.
        const uint8_t* src = block.data() + offset + uint64_t(topDown ? y : height - 1 - y) * rowBytes;
        uint8_t* dst = picture.bgra.data() + uint64_t(y) * uint64_t(width) * 4;
        for (int32_t x = 0; x < width; ++x, dst += 4) {
            if (bits == 24) {
                dst[0] = src[x * 3];
                dst[1] = src[x * 3 + 1];
                dst[2] = src[x * 3 + 2];
                dst[3] = 255;
                continue;
            }
            const uint32_t v = Le32(src + size_t(x) * 4);
            dst[0] = uint8_t(v >> shifts[0]);
            dst[1] = uint8_t(v >> shifts[1]);
            dst[2] = uint8_t(v >> shifts[2]);
            dst[3] = hasAlphaMask ? uint8_t(v >> 24) : 255;
            anyAlpha |= dst[3] != 0;
        }
    }
    // Many programs leave the fourth byte 0: such a picture is opaque, not invisible.
    if (bits == 32 && !anyAlpha)
        for (size_t i = 3; i < picture.bgra.size(); i += 4)
            picture.bgra[i] = 255;
    return picture;
}

// Builds the 20-byte header (list offset, drop point, non-client flag, wide flag), then each path
// as zero-ended UTF-16, then one more zero unit to end the list, then 8 zero bytes.
std::vector<uint8_t> BuildDropFilesBlock(const std::vector<String16>& paths)
{
    std::vector<uint8_t> block;
    Put32(block, 20); // offset of the list
    Put32(block, 0); // drop point
    Put32(block, 0);
    Put32(block, 0); // non-client flag
    Put32(block, 2); // wide flag, as the program has always written it
    for (const String16& p : paths) {
        for (char16_t c : p)
            Put16(block, c);
        Put16(block, 0);
    }
    Put16(block, 0);
    block.resize(block.size() + 8, 0);
    return block;
}

// An empty entry ends the list. For example, wide units "a",0,"b",0,0 give two paths. A block
// whose offset is 20 and holds only a zero gives an empty list.
std::optional<std::vector<String16>> ReadDropFilesBlock(std::span<const uint8_t> block)
{
    if (block.size() < 20)
        return std::nullopt;
    const uint32_t offset = Le32(block.data());
    // The wide flag chooses UTF-16 entries. Otherwise entries are bytes, read as UTF-8.
    const bool wide = Le32(block.data() + 16) != 0;
    if (offset < 20 || offset >= block.size())
        return std::nullopt;
    std::vector<String16> paths;
    size_t pos = offset;
    if (wide) {
        String16 current;
        for (;;) {
            // Checking the remaining bytes instead of pos + 2 keeps the test from overflowing.
            if (block.size() - pos < 2)
                return std::nullopt; // no terminating double zero inside the block
            const char16_t c = Le16(&block[pos]);
            pos += 2;
            if (c != 0) {
                current.push_back(c);
                continue;
            }
            if (current.empty())
                break;
            paths.push_back(std::move(current));
            current.clear();
        }
    } else {
        std::string current;
        for (;;) {
            if (pos >= block.size())
                return std::nullopt;
            const char c = static_cast<char>(block[pos++]);
            if (c != 0) {
                current.push_back(c);
                continue;
            }
            if (current.empty())
                break;
            paths.push_back(Utf8ToUtf16(current));
            current.clear();
        }
    }
    return paths;
}

namespace {

// libpng's write callback. png_error jumps back to WritePng's setjmp, so no exception may leave
// this function: a failed insert is turned into png_error.
void AppendPngBytes(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    if (out->size() + length > kMaxClipboardBytes)
        png_error(png, "too large");
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

// The part that may jump back to its own setjmp; nothing with a destructor lives in it.
bool WritePng(const ClipboardPicture& picture, std::vector<uint8_t>* out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // After a libpng error, control comes back here with setjmp nonzero, and the structs are
    // freed. Any partial bytes left in *out are cleared by EncodePicturePng.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendPngBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
        PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Another program waits for it while we encode: the fastest zlib level with one cheap
    // filter makes a 12-megapixel photo several times faster for a file a little larger.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_write_info(png, info);
    // Set after the header is written, this makes libpng take the BGRA rows as they are and store
    // them as RGBA.
    png_set_bgr(png);
    const size_t rowBytes = size_t(picture.width) * 4;
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, const_cast<png_bytep>(picture.bgra.data() + size_t(y) * rowBytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// Returns an empty vector for an unusable picture or any encoding failure, never partial output.
std::vector<uint8_t> EncodePicturePng(const ClipboardPicture& picture)
{
    std::vector<uint8_t> out;
    if (!PictureIsSound(picture) || !WritePng(picture, &out))
        out.clear();
    return out;
}

std::optional<ClipboardPicture> DecodePicturePng(std::span<const uint8_t> png)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (png.empty() || !png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return std::nullopt;
    // Sides must fit in an int and the pixel count must stay within the clipboard limit before the
    // buffer is allocated.
    if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFF || image.height > 0x7FFFFFFF
        || uint64_t(image.width) * image.height > kMaxClipboardPixels) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_BGRA;
    ClipboardPicture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.bgra.resize(uint64_t(image.width) * image.height * 4);
    // The row stride of 0 means rows are packed, width times 4 bytes each, matching the buffer's
    // size.
    if (!png_image_finish_read(&image, nullptr, picture.bgra.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

std::string BuildUriList(const std::vector<String16>& paths)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string list;
    for (const String16& p : paths) {
        const std::string native = ToNativePath(p);
        list += "file://";
        for (unsigned char c : native) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || std::strchr("/-._~!$&'()*+,;=:@", c) != nullptr;
            // strchr also matches the string's terminating zero, so a zero byte needs this
            // explicit test to be escaped.
            if (plain && c != 0) {
                list.push_back(static_cast<char>(c));
            } else {
                list.push_back('%');
                list.push_back(kHex[c >> 4]);
                list.push_back(kHex[c & 15]);
            }
        }
        list += "\r\n";
    }
    return list;
}

std::vector<String16> ReadUriList(std::string_view list)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<String16> paths;
    size_t pos = 0;
    while (pos < list.size()) {
        // A CRLF splits into a line and an empty line, and the empty line is skipped below.
        size_t end = list.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view line = list.substr(pos, end - pos);
        pos = end + 1;
        // Lines starting with '#' are comments in a URI list.
        if (line.empty() || line[0] == '#')
            continue;
        if (line.substr(0, 7) != "file://")
            continue;
        line.remove_prefix(7);
        // file:///path or file://localhost/path; other hosts are not this machine.
        if (line.substr(0, 9) == "localhost")
            line.remove_prefix(9);
        if (line.empty() || line[0] != '/')
            continue;
        std::string native;
        bool bad = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '%') {
                // The length test makes sure both hex digits exist. For example, a trailing "%4"
                // rejects the line, while "/a%20b" decodes to "/a b".
                const int a = i + 2 < line.size() ? hex(line[i + 1]) : -1;
                const int b = i + 2 < line.size() ? hex(line[i + 2]) : -1;
                // A NUL cannot be part of a path.
                if (a < 0 || b < 0 || (a == 0 && b == 0)) {
                    bad = true;
                    break;
                }
                native.push_back(static_cast<char>(a * 16 + b));
                i += 2;
            } else if (line[i] == '\0') {
                bad = true;
                break;
            } else {
                native.push_back(line[i]);
            }
        }
        // A backslash in a name would read as a folder separator in the program's paths and
        // name another file; such a file cannot be pasted.
        if (!bad && native.find('\\') == std::string::npos)
            paths.push_back(FromNativePath(native));
    }
    return paths;
}

// Each setter hands SetContents a full item list, so on the in-process clipboard whatever was
// stored before is replaced.
bool Clipboard::SetText(StringView16 text)
{
    std::vector<ClipboardItem> items;
    items.push_back({ kCfUnicodeText, BuildUnicodeTextBlock(text) });
    return SetContents(std::move(items));
}

std::optional<String16> Clipboard::GetText()
{
    auto block = GetData(kCfUnicodeText);
    if (!block)
        return std::nullopt;
    return ReadUnicodeTextBlock(*block);
}

bool Clipboard::SetPicture(const ClipboardPicture& picture)
{
    std::vector<uint8_t> dib = BuildDibBlock(picture);
    if (dib.empty())
        return false;
    std::vector<ClipboardItem> items;
    items.push_back({ kCfDib, std::move(dib) });
    return SetContents(std::move(items));
}

std::optional<ClipboardPicture> Clipboard::GetPicture()
{
    auto block = GetData(kCfDib);
    if (!block)
        return std::nullopt;
    return ReadDibBlock(*block);
}

bool Clipboard::SetFiles(const std::vector<String16>& paths, uint32_t dropEffect)
{
    std::vector<ClipboardItem> items;
    items.push_back({ kCfHdrop, BuildDropFilesBlock(paths) });
    std::vector<uint8_t> effect;
    Put32(effect, dropEffect);
    // The drop effect goes under a registered format as a 4-byte little-endian value, next to the
    // file list.
    items.push_back({ RegisterClipboardFormat(kPreferredDropEffect), std::move(effect) });
    return SetContents(std::move(items));
}

std::optional<std::vector<String16>> Clipboard::GetFiles(uint32_t* dropEffect)
{
    // Cleared first, so callers see 0 when there is no file list or no effect. The effect is read
    // only when the list parsed.
    if (dropEffect)
        *dropEffect = 0;
    auto block = GetData(kCfHdrop);
    if (!block)
        return std::nullopt;
    auto paths = ReadDropFilesBlock(*block);
    if (paths && dropEffect) {
        auto effect = GetData(RegisterClipboardFormat(kPreferredDropEffect));
        if (effect && effect->size() >= 4)
            *dropEffect = Le32(effect->data());
    }
    return paths;
}

std::unique_ptr<Clipboard> Clipboard::CreateInProcess() { return std::make_unique<InProcessClipboard>(); }

// Created on first use. The reference refers to the current object, and that object is destroyed
// when SetSystemClipboard installs another.
Clipboard& SystemClipboard()
{
    std::lock_guard<std::mutex> lock(g_systemMutex);
    if (!g_system)
        g_system = Clipboard::CreateInProcess();
    return *g_system;
}

void SetSystemClipboard(std::unique_ptr<Clipboard> clipboard)
{
    std::lock_guard<std::mutex> lock(g_systemMutex);
    // A null argument installs a fresh in-process clipboard, so SystemClipboard always has one to
    // return.
    g_system = clipboard ? std::move(clipboard) : Clipboard::CreateInProcess();
}

} // namespace platform
