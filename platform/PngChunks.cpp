// PNG chunks found, made and put in by the metadata writers.
#include "platform/PngChunks.h"

#include "platform/TiffBytes.h"

#include <zlib.h>

#include <algorithm>

namespace platform {

namespace {

constexpr uint8_t kPngSignature[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };

} // namespace

bool IsPng(const std::vector<uint8_t>& file)
{
    return file.size() >= 8 && std::memcmp(file.data(), kPngSignature, 8) == 0;
}

// The EXIF block of a PNG's eXIf chunk (some writers put "Exif\0\0" before it).
bool FindPngExif(const std::vector<uint8_t>& png, const uint8_t*& block, size_t& size)
{
    bool found = false;
    ForEachPngChunk(png, [&](size_t at, uint32_t length, const uint8_t* type) {
        if (std::memcmp(type, "eXIf", 4) != 0)
            return true;
        block = png.data() + at + 8;
        size = length;
        if (size >= 6 && std::memcmp(block, "Exif\0\0", 6) == 0) {
            block += 6;
            size -= 6;
        }
        found = true;
        return false;
    });
    return found;
}

// A PNG chunk: its data's length, its type, the data and the CRC of type and data.
std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> chunk(8);
    PutBe32(chunk.data(), uint32_t(data.size()));
    std::memcpy(chunk.data() + 4, type, 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(4 + data.size()));
    chunk.resize(chunk.size() + 4);
    PutBe32(chunk.data() + chunk.size() - 4, uint32_t(crc));
    return chunk;
}

// The PNG with chunks put right after its header chunk; false when it has none.
bool InsertAfterPngHeader(std::vector<uint8_t>& png, const std::vector<uint8_t>& chunks)
{
    size_t after = 0;
    ForEachPngChunk(png, [&](size_t at, uint32_t length, const uint8_t* type) {
        if (std::memcmp(type, "IHDR", 4) == 0)
            after = at + 12 + length;
        return false;
    });
    if (after == 0)
        return false;
    png.insert(png.begin() + std::ptrdiff_t(after), chunks.begin(), chunks.end());
    return true;
}

// The PNG with its eXIf chunks replaced by one holding the block, after the header chunk (an
// empty block: none).
bool PutPngExif(std::vector<uint8_t>& png, const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> out(png.begin(), png.begin() + 8);
    bool ended = false;
    ForEachPngChunk(png, [&](size_t at, uint32_t length, const uint8_t* type) {
        if (std::memcmp(type, "eXIf", 4) != 0)
            out.insert(out.end(), png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(at + 12 + length));
        ended = std::memcmp(type, "IEND", 4) == 0;
        return true;
    });
    if (!ended || (!block.empty() && !InsertAfterPngHeader(out, PngChunk("eXIf", block))))
        return false;
    png.swap(out);
    return true;
}

// exiv2 writes the iCCP chunk of a profile it did not read from the file with an empty name,
// which PNG forbids: libpng-based readers then drop the profile ("bad keyword"). The chunk is
// given a name.
void NameIccpChunk(std::vector<uint8_t>& png)
{
    static const char kName[] = "ICC profile";
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(png.data() + at);
        if (length > png.size() - at - 12 || length > 0x7FFFFFFF - sizeof kName)
            return;
        const uint8_t* type = png.data() + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0)
            return;
        if (std::memcmp(type, "iCCP", 4) == 0) {
            if (length == 0 || png[at + 8] != 0)
                return;
            std::vector<uint8_t> named(kName, kName + sizeof kName - 1);
            named.insert(named.end(), png.begin() + std::ptrdiff_t(at + 8), png.begin() + std::ptrdiff_t(at + 8 + length));
            const std::vector<uint8_t> chunk = PngChunk("iCCP", named);
            png.erase(png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(at + 12 + length));
            png.insert(png.begin() + std::ptrdiff_t(at), chunk.begin(), chunk.end());
            return;
        }
        at += 12 + size_t(length);
    }
}

namespace {

bool IsUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || text.size() - i < n)
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

} // namespace

// A JPEG's comments in a PNG: a text chunk "Comment" each, after the header chunk. A comment
// with characters beyond ASCII in UTF-8 goes into iTXt, any other into tEXt (Latin-1, as older
// programs wrote comments). NUL bytes, which PNG text cannot hold, are left out.
bool PutPngComments(std::vector<uint8_t>& png, const std::vector<std::string>& comments)
{
    if (comments.empty())
        return true;
    std::vector<uint8_t> chunks;
    for (std::string text : comments) {
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        const bool latin1 = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })
            || !IsUtf8(text);
        std::vector<uint8_t> body;
        static const char kKeyword[] = "Comment";
        body.insert(body.end(), kKeyword, kKeyword + sizeof kKeyword); // with its NUL
        if (!latin1) {
            // compression flag and method, empty language and translated keyword
            const uint8_t rest[4] = { 0, 0, 0, 0 };
            body.insert(body.end(), rest, rest + 4);
        }
        body.insert(body.end(), text.begin(), text.end());
        const std::vector<uint8_t> chunk = PngChunk(latin1 ? "tEXt" : "iTXt", body);
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    return InsertAfterPngHeader(png, chunks);
}

// Two sets of IPTC datasets in a PNG, one after the other in a Photoshop resource block (a JPEG's
// own and its AFCP trailer's, which readers tell apart as two places), as the text chunk "Raw
// profile type iptc" carries them: the block's size and its bytes in hexadecimal.
std::vector<uint8_t> PngIptcChunk(const std::vector<std::vector<uint8_t>>& sets)
{
    std::vector<uint8_t> resources;
    for (const std::vector<uint8_t>& datasets : sets) {
        const uint8_t head[12] = { '8', 'B', 'I', 'M', 0x04, 0x04, 0, 0 };
        resources.insert(resources.end(), head, head + 8);
        resources.resize(resources.size() + 4);
        PutBe32(resources.data() + resources.size() - 4, uint32_t(datasets.size()));
        resources.insert(resources.end(), datasets.begin(), datasets.end());
        if (datasets.size() & 1)
            resources.push_back(0);
    }
    std::string text = "\niptc\n" + std::string(8 - std::min<size_t>(8, std::to_string(resources.size()).size()), ' ')
                       + std::to_string(resources.size()) + "\n";
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < resources.size(); ++i) {
        text += kHex[resources[i] >> 4];
        text += kHex[resources[i] & 15];
        if (i % 36 == 35 || i + 1 == resources.size())
            text += '\n';
    }
    uLongf packed = compressBound(uLong(text.size()));
    std::vector<uint8_t> body;
    static const char kKeyword[] = "Raw profile type iptc";
    body.insert(body.end(), kKeyword, kKeyword + sizeof kKeyword); // with its NUL
    body.push_back(0);                                            // deflate
    const size_t at = body.size();
    body.resize(at + packed);
    if (compress(body.data() + at, &packed, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())) != Z_OK)
        return {};
    body.resize(at + packed);
    return PngChunk("zTXt", body);
}

} // namespace platform
