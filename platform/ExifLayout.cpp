// The EXIF layout item written and read.
#include "platform/ExifLayout.h"

#include "platform/TiffBytes.h"

namespace platform {

namespace {

// Writes v least significant byte first, whatever the block's own order.
void AppendLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

// Lays out the 10-byte head, then, only when there are tags or spans, a 2-byte count, three bytes
// per tag (tag, then 0, 1 or 2 for Image, Photo, Gps) and each span as offset, length, bytes. One
// Photo tag and no spans gives 10 + 2 + 3 = 15 bytes.
std::vector<uint8_t> EncodeLayout(const ExifLayout& layout, bool little)
{
    std::vector<uint8_t> out;
    if (layout.Empty())
        return out;
    out = layout.head;
    // A head of any other length becomes ten zero bytes marked 'II' or 'MM', so DecodeLayout's
    // check on the first two bytes still passes.
    if (out.size() != 10) {
        const uint8_t order = little ? 'I' : 'M';
        out.assign(10, 0);
        out[0] = out[1] = order;
    }
    if (layout.dirs.empty() && layout.noteData.empty())
        return out;
    out.push_back(uint8_t(layout.dirs.size()));
    out.push_back(uint8_t(layout.dirs.size() >> 8));
    for (const auto& [tag, dir] : layout.dirs) {
        out.push_back(uint8_t(tag));
        out.push_back(uint8_t(tag >> 8));
        out.push_back(uint8_t(dir == ExifDir::Image ? 0 : dir == ExifDir::Photo ? 1 : 2));
    }
    for (const ExifBlock::Span& span : layout.noteData) {
        AppendLe32(out, span.at);
        AppendLe32(out, uint32_t(span.bytes.size()));
        out.insert(out.end(), span.bytes.begin(), span.bytes.end());
    }
    return out;
}

bool DecodeLayout(const std::vector<uint8_t>& bytes, ExifLayout& out)
{
    out = ExifLayout();
    if (bytes.size() < 10 || bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M'))
        return false;
    out.head.assign(bytes.begin(), bytes.begin() + 10);
    // Exactly ten bytes is a head alone, as EncodeLayout writes when there are no tags and no
    // spans.
    if (bytes.size() == 10)
        return true;
    if (bytes.size() < 12)
        return false;
    const size_t count = size_t(bytes[10] | bytes[11] << 8);
    size_t at = 12;
    // Dividing what is left by three, rather than multiplying count, cannot overflow.
    if ((bytes.size() - at) / 3 < count)
        return false;
    for (size_t i = 0; i < count; ++i, at += 3) {
        const uint16_t tag = uint16_t(bytes[at] | bytes[at + 1] << 8);
        const uint8_t dir = bytes[at + 2];
        if (dir > 2)
            return false;
        // A tag listed twice keeps its last directory.
        out.dirs[tag] = dir == 0 ? ExifDir::Image : dir == 1 ? ExifDir::Photo : ExifDir::Gps;
    }
    // The rest is spans with 8-byte headers; a cut header or a length past the end fails, and out
    // keeps what was read before.
    while (at < bytes.size()) {
        if (bytes.size() - at < 8)
            return false;
        const uint32_t offset = Le32(bytes.data() + at), length = Le32(bytes.data() + at + 4);
        at += 8;
        if (length > bytes.size() - at)
            return false;
        out.noteData.push_back(ExifBlock::Span { offset, std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(at),
                                                                              bytes.begin() + std::ptrdiff_t(at + length)) });
        at += length;
    }
    return true;
}

} // namespace platform
