// Image metadata over exiv2: items read from and written back into JPEG, PNG and TIFF files.
#include "platform/ImageMetadata.h"

#include "platform/ExifBlock.h"
#include "platform/ExivIo.h"
#include "platform/File.h"
#include "platform/JpegImage.h"
#include "platform/JpegSegments.h"
#include "platform/PhotoSource.h"
#include "platform/TiffBytes.h"
#include "platform/XmpFit.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

// exiv2 0.27 still spells its smart pointers with std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <zlib.h>
#pragma GCC diagnostic pop

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform {

namespace {

// exiv2 writes its warnings to stderr unless told otherwise; bad files are expected input.
void QuietExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

enum class Group { Image, Photo, Gps, None };

const char* GroupName(ExifDir dir)
{
    return dir == ExifDir::Gps ? "GPSInfo" : dir == ExifDir::Photo ? "Photo" : "Image";
}

Group GroupOf(const std::string& name)
{
    if (name == "Image")
        return Group::Image;
    if (name == "Photo")
        return Group::Photo;
    if (name == "GPSInfo")
        return Group::Gps;
    return Group::None;
}

bool IsPhotoTag(uint16_t tag)
{
    for (const Exiv2::TagInfo* t = Exiv2::ExifTags::tagList("Photo"); t && t->tag_ != 0xFFFF; ++t)
        if (t->tag_ == tag)
            return true;
    return false;
}

// Where EXIF puts a tag of that number when nothing says otherwise. The flat id space shares
// 0 to 31 between the GPS tags and a few of IFD0 (ProcessingSoftware, 0x000b), and a camera may
// keep a tag of the Exif IFD in IFD0 or one no table knows in the Exif IFD: where the file had
// such a tag is kept beside the items (kPropertyExifPlace).
ExifDir NumberDirectory(uint16_t tag)
{
    return tag <= 31 ? ExifDir::Gps : IsPhotoTag(tag) ? ExifDir::Photo : ExifDir::Image;
}

// The layout of the EXIF block a block made anew follows (kPropertyExifPlace).
struct ExifLayout {
    std::vector<uint8_t> head; // byte order, the block's offset, the note's: 10 bytes or none
    std::map<uint16_t, ExifDir> dirs;
    std::vector<ExifBlock::Span> noteData;
    bool Empty() const { return head.empty() && dirs.empty() && noteData.empty(); }
};

void AppendLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> EncodeLayout(const ExifLayout& layout, bool little)
{
    std::vector<uint8_t> out;
    if (layout.Empty())
        return out;
    out = layout.head;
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
    if (bytes.size() == 10)
        return true;
    if (bytes.size() < 12)
        return false;
    const size_t count = size_t(bytes[10] | bytes[11] << 8);
    size_t at = 12;
    if ((bytes.size() - at) / 3 < count)
        return false;
    for (size_t i = 0; i < count; ++i, at += 3) {
        const uint16_t tag = uint16_t(bytes[at] | bytes[at + 1] << 8);
        const uint8_t dir = bytes[at + 2];
        if (dir > 2)
            return false;
        out.dirs[tag] = dir == 0 ? ExifDir::Image : dir == 1 ? ExifDir::Photo : ExifDir::Gps;
    }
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

// The EXIF block (a TIFF structure) of a JPEG: the APP1 segment that starts with "Exif\0\0".
bool FindJpegExifBlock(const uint8_t* data, size_t size, const uint8_t*& block, size_t& length)
{
    JpegHead head;
    return ReadJpegHead(data, size, head) && FindExifBlock(data, head.segments, block, length);
}

// A bounded walk of IFD0 and the Exif IFD for tag 37500: the note's bytes and its offset
// in the block. Every offset and count is checked against the block in 64 bits.
bool FindMakerNote(const uint8_t* tiff, size_t size, std::vector<uint8_t>& note, int64_t& offset)
{
    TiffBytes in(nullptr, 0, true);
    if (!TiffBytes::FromHeader(tiff, size, in))
        return false;
    const uint64_t pointer = in.FindEntry(in.U32(4), 34665);
    if (!pointer)
        return false;
    const uint64_t entry = in.FindEntry(in.Pointer(pointer), 37500);
    if (!entry)
        return false;
    const uint64_t count = in.U32(entry + 4);
    const uint64_t start = count <= 4 ? entry + 8 : in.U32(entry + 8);
    if (count == 0 || !in.Holds(start, count))
        return false;
    note.assign(tiff + start, tiff + start + count);
    offset = int64_t(start);
    return true;
}

// Maker notes whose offsets count from the note itself (or a TIFF header of its own inside it),
// by their signatures, as readers tell them apart: their bytes mean the same wherever they lie.
bool IsSelfContainedNote(const std::vector<uint8_t>& note)
{
    static const char* const kSignatures[] = { "Nikon\0\x02", "Apple iOS\0", "FUJIFILM", "GENERALE", "OLYMPUS\0",
                                               "OM SYSTEM\0" };
    static const size_t kLengths[] = { 7, 10, 8, 8, 8, 10 };
    for (size_t i = 0; i < std::size(kSignatures); ++i)
        if (note.size() >= kLengths[i] && std::memcmp(note.data(), kSignatures[i], kLengths[i]) == 0)
            return true;
    return false;
}

// A TIFF file's maker note made the bytes `note` again, where exiv2 wrote it anew from what it
// understood of it (another version number, other sizes): in place when it is as long, else
// after the file's end, the entry pointing there. Only for a note whose offsets count from itself.
bool PutMakerNoteBack(std::vector<uint8_t>& tiff, const std::vector<uint8_t>& note)
{
    TiffBytes in(nullptr, 0, true);
    if (!TiffBytes::FromHeader(tiff.data(), tiff.size(), in))
        return false;
    const uint64_t pointer = in.FindEntry(in.U32(4), 34665);
    const uint64_t entry = pointer ? in.FindEntry(in.Pointer(pointer), 37500) : 0;
    if (!entry || in.U32(entry + 4) <= 4 || note.size() <= 4 || note.size() > 0x7FFFFFFF)
        return false;
    const uint64_t count = in.U32(entry + 4), at = in.U32(entry + 8);
    const bool little = in.Little();
    auto put32 = [&](uint64_t where, uint32_t v) { little ? PutLe32(tiff.data() + where, v) : PutBe32(tiff.data() + where, v); };
    if (count == note.size() && in.Holds(at, count)) {
        std::copy(note.begin(), note.end(), tiff.begin() + std::ptrdiff_t(at));
        return true;
    }
    tiff.resize(tiff.size() + (tiff.size() & 1)); // values start on a word boundary
    if (tiff.size() + note.size() > 0xFFFFFFFFu)
        return false;
    const uint32_t placed = uint32_t(tiff.size());
    tiff.insert(tiff.end(), note.begin(), note.end());
    put32(entry + 4, uint32_t(note.size()));
    put32(entry + 8, placed);
    return true;
}

// The block with every sub-directory pointer of another integer type than LONG (a camera's SHORT or
// signed one) made a LONG, for exiv2, which follows only some of them. False when none needed it.
bool WithLongPointers(const uint8_t* tiff, size_t size, std::vector<uint8_t>& out)
{
    TiffBytes in(nullptr, 0, true);
    if (!TiffBytes::FromHeader(tiff, size, in))
        return false;
    out.clear();
    auto retype = [&](uint64_t entry) {
        const uint16_t type = entry ? in.U16(entry + 2) : 4;
        const uint64_t to = entry ? in.Pointer(entry) : 0;
        if (type == 4 || type == 13 || !to || to > 0xFFFFFFFFu)
            return;
        if (out.empty())
            out.assign(tiff, tiff + size);
        const uint8_t b[4] = { uint8_t(to >> 24), uint8_t(to >> 16), uint8_t(to >> 8), uint8_t(to) };
        for (int i = 0; i < 4; ++i)
            out[entry + 8 + uint64_t(i)] = in.Little() ? b[3 - i] : b[i];
        out[entry + 2] = in.Little() ? 4 : 0;
        out[entry + 3] = in.Little() ? 0 : 4;
    };
    const uint64_t ifd0 = in.U32(4);
    const uint64_t exif = in.FindEntry(ifd0, 34665);
    retype(exif);
    retype(in.FindEntry(ifd0, 34853));
    if (exif)
        retype(in.FindEntry(in.Pointer(exif), 40965));
    return !out.empty();
}

constexpr uint8_t kPngSignature[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };

bool IsPng(const std::vector<uint8_t>& file)
{
    return file.size() >= 8 && std::memcmp(file.data(), kPngSignature, 8) == 0;
}

// The chunks of a PNG, each with where it starts and its data's length; stops at damage.
template <typename F>
void ForEachPngChunk(const std::vector<uint8_t>& png, F&& f)
{
    if (!IsPng(png))
        return;
    for (size_t at = 8; png.size() - at >= 12;) {
        const uint32_t length = Be32(png.data() + at);
        if (length > png.size() - at - 12 || !f(at, length, png.data() + at + 4))
            return;
        at += 12 + size_t(length);
    }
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

// IPTC datasets with every value kept as the bytes the file has: exiv2's typed values write
// some of them back otherwise (a time "101112" becomes "101112+0000", which then no longer
// matches the digest other programs keep of the datasets). Bytes between datasets are passed
// over, as exiv2's reader does. False when a dataset runs past the end.
bool IptcAsStored(const uint8_t* data, size_t size, Exiv2::IptcData& out)
{
    out.clear();
    for (size_t at = 0; at < size;) {
        if (data[at] != 0x1C) {
            ++at;
            continue;
        }
        if (size - at < 5)
            return false;
        const uint8_t record = data[at + 1], dataset = data[at + 2];
        uint64_t length = uint64_t(data[at + 3]) << 8 | data[at + 4];
        size_t head = 5;
        if (length & 0x8000) {
            // An extended dataset: the word gives how many bytes the length takes.
            const size_t bytes = size_t(length & 0x7FFF);
            if (bytes == 0 || bytes > 4 || size - at - 5 < bytes)
                return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i)
                length = length << 8 | data[at + 5 + i];
            head += bytes;
        }
        if (length > size - at - head)
            return false;
        Exiv2::DataValue value(Exiv2::undefined);
        if (length > 0)
            value.read(data + at + head, static_cast<long>(length));
        const Exiv2::IptcKey key(dataset, record);
        if (out.add(key, &value) != 0) {
            // exiv2 refuses a second copy of a dataset meant to come once, which real files
            // hold (a photo editor repeats the character set, 1:90): it goes in under a
            // repeatable number and takes its own in place, so the datasets stay the file's.
            out.add(Exiv2::IptcKey(25, 2), &value);
            *(out.end() - 1) = Exiv2::Iptcdatum(key, &value);
        }
        at += head + size_t(length);
    }
    return true;
}

// The IPTC datasets of a JPEG as its Photoshop segments hold them (resource 0x0404, all of
// them in the order of the file); empty when there are none.
// head: the file's head walked already; its segments count only when the walk reached the
// first scan without a marker standing alone among them.
std::vector<uint8_t> JpegIptcBytes(const uint8_t* data, const JpegHead& head)
{
    static const char kPhotoshop[] = "Photoshop 3.0";
    std::vector<uint8_t> resources, iptc;
    if (!data || !head.complete || head.standalone)
        return iptc;
    for (const JpegSegment& s : head.segments)
        if (s.marker == 0xED && s.size >= 4 + sizeof kPhotoshop
            && std::memcmp(data + s.at + 4, kPhotoshop, sizeof kPhotoshop) == 0)
            resources.insert(resources.end(), data + s.at + 4 + sizeof kPhotoshop, data + s.at + s.size);
    for (size_t at = 0; resources.size() - at >= 12 && std::memcmp(resources.data() + at, "8BIM", 4) == 0;) {
        const uint16_t id = uint16_t(resources[at + 4] << 8 | resources[at + 5]);
        size_t name = 1 + resources[at + 6];
        name += name & 1;
        if (resources.size() - at - 6 < name + 4)
            break;
        const uint64_t length = Be32(resources.data() + at + 6 + name);
        const size_t start = at + 6 + name + 4;
        if (length > resources.size() - start)
            break;
        if (id == 0x0404)
            iptc.insert(iptc.end(), resources.begin() + std::ptrdiff_t(start),
                        resources.begin() + std::ptrdiff_t(start + length));
        at = start + size_t(length) + size_t(length & 1);
        if (at > resources.size())
            break;
    }
    return iptc;
}

std::vector<uint8_t> JpegIptcBytes(const uint8_t* data, size_t size)
{
    JpegHead head;
    return data && ReadJpegHead(data, size, head) ? JpegIptcBytes(data, head) : std::vector<uint8_t>();
}

} // namespace

int ReadJpegOrientation(const uint8_t* data, size_t size)
{
    const uint8_t* tiff = nullptr;
    size_t length = 0;
    return data && FindJpegExifBlock(data, size, tiff, length) ? ExifOrientation(tiff, length) : 1;
}

size_t PropertyTypeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

bool IsBlockProperty(uint32_t id)
{
    return id >= kPropertyXmpPacket && id <= kPropertyExifPlace;
}

namespace {

// IFD0 tags that hold the blocks listed on their own (a TIFF file keeps them there).
bool IsBlockTag(uint16_t tag)
{
    return tag == 700 || tag == 33723 || tag == 34675;
}

// Tags that point at other directories: the file's structure, which every writer lays out itself.
bool IsDirectoryPointer(uint16_t tag)
{
    return tag == 330 || tag == 34665 || tag == 34853 || tag == 40965;
}

// Tags set by number alone (none of `read`), each moved to the directory the file they came from
// had it in.
void RegroupExif(Exiv2::ExifData& exif, const std::map<uint16_t, ExifDir>& dirs, const std::vector<PropertyItem>& read)
{
    std::vector<std::pair<Exiv2::ExifKey, Exiv2::Value::AutoPtr>> moved;
    for (auto it = exif.begin(); it != exif.end();) {
        const auto dir = dirs.find(it->tag());
        const bool wasRead = std::any_of(read.begin(), read.end(), [&](const PropertyItem& i) { return i.id == it->tag(); });
        if (dir == dirs.end() || wasRead || it->groupName() != GroupName(NumberDirectory(it->tag()))
            || it->groupName() == GroupName(dir->second)) {
            ++it;
            continue;
        }
        moved.emplace_back(Exiv2::ExifKey(it->tag(), GroupName(dir->second)), it->getValue());
        it = exif.erase(it);
    }
    for (auto& [key, value] : moved)
        exif.add(key, value.get());
}

} // namespace

struct ImageMetadata::State {
    Exiv2::ExifData exif;
    std::string xmp;
    Exiv2::IptcData iptc;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> segments;
    std::vector<uint8_t> trailer;
    ExifLayout layout;
    std::vector<uint8_t> exifPlace; // layout's bytes, as listed
};

ImageMetadata::ImageMetadata() : m_state(std::make_unique<State>()) { }
ImageMetadata::~ImageMetadata() = default;
ImageMetadata::ImageMetadata(ImageMetadata&&) noexcept = default;
ImageMetadata& ImageMetadata::operator=(ImageMetadata&&) noexcept = default;

namespace {

// exiv2's reads of a photo source: its bytes where the source holds them, the rest from its
// open file; a map of the open file for the readers that parse a file in place (TIFF). Read only.
class SourceIo : public Exiv2::BasicIo {
public:
    explicit SourceIo(const PhotoSource& source) : m_source(source) { }
    ~SourceIo() override { munmap(); }
    int open() override
    {
        m_at = 0;
        m_eof = false;
        return 0;
    }
    int close() override { return 0; }
    long write(const Exiv2::byte*, long) override { return 0; }
    long write(Exiv2::BasicIo&) override { return 0; }
    int putb(Exiv2::byte) override { return EOF; }
    Exiv2::DataBuf read(long count) override
    {
        if (count < 0)
            throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
        Exiv2::DataBuf buffer(count);
        const long got = read(buffer.pData_, count);
        if (got < 0)
            throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
        buffer.size_ = got;
        return buffer;
    }
    long read(Exiv2::byte* buffer, long count) override
    {
        if (count <= 0)
            return 0;
        const int64_t got = m_source.ReadAt(m_at, buffer, size_t(count));
        if (got < 0) {
            m_error = 1;
            return 0;
        }
        m_at += uint64_t(got);
        m_eof = got < count;
        return long(got);
    }
    int getb() override
    {
        Exiv2::byte b;
        return read(&b, 1) == 1 ? b : EOF;
    }
    void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "transfer"); }
    int seek(long offset, Position from) override
    {
        const int64_t base = from == beg ? 0 : from == cur ? int64_t(m_at) : int64_t(m_source.FileSize());
        const int64_t target = base + offset;
        if (target < 0)
            return 1;
        m_at = uint64_t(target);
        m_eof = m_at > m_source.FileSize();
        return m_eof ? 1 : 0;
    }
    Exiv2::byte* mmap(bool writeable) override
    {
        if (writeable)
            throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "mmap");
        if (m_source.Whole())
            return const_cast<Exiv2::byte*>(m_source.Data());
        if (!m_map) {
            const size_t length = size_t(m_source.FileSize());
            void* map = length ? ::mmap(nullptr, length, PROT_READ, MAP_SHARED, m_source.Descriptor(), 0) : MAP_FAILED;
            if (map == MAP_FAILED)
                throw Exiv2::Error(Exiv2::kerCallFailed, m_source.NativePath(), std::strerror(errno), "mmap");
            m_map = map;
            m_mapLength = length;
        }
        return static_cast<Exiv2::byte*>(m_map);
    }
    int munmap() override
    {
        if (m_map)
            ::munmap(m_map, m_mapLength);
        m_map = nullptr;
        return 0;
    }
    long tell() const override { return long(m_at); }
    size_t size() const override { return size_t(m_source.FileSize()); }
    bool isopen() const override { return true; }
    int error() const override { return m_error; }
    bool eof() const override { return m_eof; }
    std::string path() const override { return m_source.NativePath(); }

private:
    const PhotoSource& m_source;
    uint64_t m_at = 0;
    bool m_eof = false;
    int m_error = 0;
    void* m_map = nullptr;
    size_t m_mapLength = 0;
};

} // namespace

bool ImageMetadata::ReadImage(const std::string* path, const uint8_t* data, size_t size, bool& isJpeg,
                              const PhotoSource* source)
{
    QuietExiv2();
    isJpeg = false;
    m_state = std::make_unique<State>();
    m_items.clear();
    m_readItems.clear();
    m_width = m_height = 0;
    m_littleEndian = true;
    if (!path && !source && (!data || size == 0 || size > 0x7FFFFFFF))
        return false;
    try {
        Exiv2::Image::AutoPtr image = source ? Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new SourceIo(*source)))
                                      : path ? Exiv2::ImageFactory::open(*path, false)
                                             : Exiv2::ImageFactory::open(data, static_cast<long>(size));
        if (!image.get())
            return false;
        image->readMetadata();
        m_state->exif = image->exifData();
        // The packet as the file has it: exiv2 otherwise hands back its own serialisation of
        // what it understood (another toolkit name, other spellings, items dropped).
        image->writeXmpFromPacket(true);
        m_state->xmp = image->xmpPacket();
        // exiv2 parses a TIFF's packet (tag 700) without keeping its text: the tag's bytes are
        // the packet.
        auto xmlPacket = m_state->exif.findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
        if (m_state->xmp.empty() && xmlPacket != m_state->exif.end() && xmlPacket->size() > 0) {
            std::string packet(static_cast<size_t>(xmlPacket->size()), '\0');
            xmlPacket->copy(reinterpret_cast<Exiv2::byte*>(packet.data()), Exiv2::littleEndian);
            packet.resize(std::min(packet.size(), packet.find_last_not_of('\0') + 1));
            m_state->xmp = packet;
        }
        // Each value as its bytes (exiv2's own serialisation of what it read, until a JPEG's
        // segments give the bytes themselves).
        Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image->iptcData());
        if (iptc.size_ > 0 && !IptcAsStored(iptc.pData_, size_t(iptc.size_), m_state->iptc))
            m_state->iptc = image->iptcData();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            m_state->icc.assign(icc->pData_, icc->pData_ + icc->size_);
        }
        // A TIFF's datasets as its IPTC tag holds them.
        auto naa = m_state->exif.findKey(Exiv2::ExifKey("Exif.Image.IPTCNAA"));
        if (naa != m_state->exif.end() && naa->size() > 0) {
            std::vector<uint8_t> raw(static_cast<size_t>(naa->size()));
            naa->copy(raw.data(), image->byteOrder() == Exiv2::bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian);
            Exiv2::IptcData stored;
            if (IptcAsStored(raw.data(), raw.size(), stored) && !stored.empty())
                m_state->iptc = stored;
        }
        m_width = image->pixelWidth();
        m_height = image->pixelHeight();
        m_littleEndian = image->byteOrder() != Exiv2::bigEndian;
        isJpeg = image->imageType() == Exiv2::ImageType::jpeg;
    } catch (...) {
        return false;
    }
    Rebuild();
    m_readItems = m_items;
    return true;
}

namespace {
constexpr size_t kMakerNoteWindow = 256 * 1024;
}

bool ImageMetadata::ReadFile(const std::string& path, bool jpegBlocks)
{
    // Through the platform's checked open (a folder, pipe or device under the name is refused,
    // never waited on); exiv2 then reads exactly that file by its descriptor's name.
    File file;
    if (!file.OpenNative(path, FileMode::Read)) {
        bool isJpeg;
        ReadImage(nullptr, nullptr, 0, isJpeg); // clears what an earlier read left
        return false;
    }
    const std::string name = file.DescriptorPath();
    bool isJpeg;
    if (!ReadImage(&name, nullptr, 0, isJpeg)) {
        errno = EBADMSG; // opened, but its bytes are no photo exiv2 can read
        return false;
    }
    if (isJpeg) {
        // The EXIF segment sits at the start of the file; 256 KB holds it with room to spare.
        // The trailer needs the whole file.
        std::vector<uint8_t> head(kMakerNoteWindow);
        size_t got = 0;
        for (;;) {
            if (got == head.size()) {
                if (!jpegBlocks || head.size() >= kMaxImageFileBytes)
                    break;
                head.resize(std::min<size_t>(head.size() * 2, kMaxImageFileBytes));
            }
            const int64_t n = file.Read(head.data() + got, head.size() - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        head.resize(got);
        FinishJpegRead(head.data(), head.size(), jpegBlocks);
    }
    return true;
}

bool ImageMetadata::ReadLoadedFile(const uint8_t* data, size_t size)
{
    bool isJpeg;
    if (!ReadImage(nullptr, data, size, isJpeg))
        return false;
    if (isJpeg)
        FinishJpegRead(data, std::min(size, kMakerNoteWindow), false);
    return true;
}

bool ImageMetadata::ReadSource(const PhotoSource& source)
{
    bool isJpeg;
    if (!source.IsOpen()) {
        ReadImage(nullptr, nullptr, 0, isJpeg); // clears what an earlier read left
        return false;
    }
    if (source.Whole())
        return ReadMemory(source.Data(), source.Size());
    if (!ReadImage(nullptr, nullptr, 0, isJpeg, &source))
        return false;
    if (isJpeg)
        FinishJpegRead(source.Data(), std::min(source.Size(), kMakerNoteWindow), false);
    return true;
}

bool ImageMetadata::ReadMemory(const uint8_t* data, size_t size)
{
    bool isJpeg;
    if (!ReadImage(nullptr, data, size, isJpeg))
        return false;
    if (isJpeg)
        FinishJpegRead(data, size, true);
    return true;
}

void ImageMetadata::FinishJpegRead(const uint8_t* data, size_t size, bool blocks)
{
    // The head is walked once for every block read from it.
    JpegHead head;
    if (data)
        ReadJpegHead(data, size, head);
    const uint8_t* exifBlock = nullptr;
    size_t exifSize = 0;
    std::vector<uint8_t> longPointers;
    if (data && FindExifBlock(data, head.segments, exifBlock, exifSize) && WithLongPointers(exifBlock, exifSize, longPointers)) {
        // What exiv2 did not follow, read again from the block with its pointers made LONGs.
        try {
            Exiv2::ExifData exif;
            Exiv2::ExifParser::decode(exif, longPointers.data(), uint32_t(longPointers.size()));
            m_state->exif = exif;
            Rebuild();
        } catch (...) {
        }
    }
    AddRawMakerNote(data, head);
    const std::vector<uint8_t> iptc = JpegIptcBytes(data, head);
    Exiv2::IptcData stored;
    if (!iptc.empty() && IptcAsStored(iptc.data(), iptc.size(), stored) && !stored.empty())
        m_state->iptc = stored;
    const uint8_t* tiff = nullptr;
    size_t length = 0;
    ExifBlock block;
    if (data && FindExifBlock(data, head.segments, tiff, length) && block.Parse(tiff, length)) {
        const uint32_t at = uint32_t(tiff - data);
        const uint32_t note = block.MakerNoteOffset() >= 8 ? uint32_t(block.MakerNoteOffset()) : 0;
        const uint8_t order = block.LittleEndian() ? 'I' : 'M';
        m_state->layout.head = { order, order, uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16), uint8_t(at >> 24),
                                 uint8_t(note), uint8_t(note >> 8), uint8_t(note >> 16), uint8_t(note >> 24) };
        m_state->layout.noteData = block.NoteData();
    }
    JpegLayout layout;
    if (blocks && ReadJpegLayout(data, size, layout)) {
        m_state->segments = ForeignSegments(data, layout);
        m_state->trailer = TrailerOf(data, size, layout);
    }
    ListBlocks();
    m_readItems = m_items;
}

void ImageMetadata::AddRawMakerNote(const uint8_t* data, const JpegHead& head)
{
    // exiv2 takes apart the maker notes it knows and then lists no raw note; readers of the
    // ISO fallback and the kept items want the note's bytes as the file has them.
    const uint8_t* block = nullptr;
    size_t length = 0;
    std::vector<uint8_t> note;
    int64_t offset = -1;
    if (!data || !FindExifBlock(data, head.segments, block, length) || !FindMakerNote(block, length, note, offset))
        return;
    if (!Find(kMakerNoteTag))
        m_items.push_back(PropertyItem { kMakerNoteTag, kPropertyUndefined, std::move(note) });
    if (m_makerNoteOffset < 0)
        m_makerNoteOffset = offset;
}

void ImageMetadata::Rebuild()
{
    m_items.clear();
    m_makerNoteOffset = -1;
    try {
        auto offset = m_state->exif.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset"));
        if (offset != m_state->exif.end() && offset->count() > 0)
            m_makerNoteOffset = offset->toLong();
        for (const Exiv2::Exifdatum& d : m_state->exif) {
            Group group = GroupOf(d.groupName());
            if (group == Group::None || (group == Group::Image && IsBlockTag(d.tag())) || IsDirectoryPointer(d.tag()))
                continue;
            uint16_t type = static_cast<uint16_t>(d.typeId());
            if (PropertyTypeSize(type) == 0)
                type = kPropertyUndefined;
            long size = d.size();
            if (size < 0)
                continue;
            PropertyItem item;
            item.id = d.tag();
            item.type = type;
            item.value.resize(static_cast<size_t>(size));
            if (size > 0)
                d.copy(item.value.data(), Exiv2::littleEndian);
            // A file may hold the same tag twice; the first one counts, as readers expect.
            if (Find(item.id))
                continue;
            const ExifDir dir = group == Group::Gps ? ExifDir::Gps : group == Group::Photo ? ExifDir::Photo : ExifDir::Image;
            if (dir != NumberDirectory(d.tag()))
                m_state->layout.dirs[d.tag()] = dir;
            m_items.push_back(std::move(item));
        }
        Exiv2::ExifThumbC thumb(m_state->exif);
        Exiv2::DataBuf buf = thumb.copy();
        if (buf.size_ > 0 && buf.pData_) {
            PropertyItem item;
            item.id = kPropertyThumbnailData;
            item.type = kPropertyByte;
            item.value.assign(buf.pData_, buf.pData_ + buf.size_);
            m_items.push_back(std::move(item));
        }
    } catch (...) {
        // What was listed before the fault stays usable.
    }
    ListBlocks();
}

void ImageMetadata::ListBlocks()
{
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(), [](const PropertyItem& i) { return IsBlockProperty(i.id); }),
                  m_items.end());
    if (!m_state->xmp.empty())
        m_items.push_back(PropertyItem { kPropertyXmpPacket, kPropertyUndefined,
                                         std::vector<uint8_t>(m_state->xmp.begin(), m_state->xmp.end()) });
    if (!m_state->iptc.empty()) {
        try {
            Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(m_state->iptc);
            if (iptc.size_ > 0)
                m_items.push_back(PropertyItem { kPropertyIptcData, kPropertyUndefined,
                                                 std::vector<uint8_t>(iptc.pData_, iptc.pData_ + iptc.size_) });
        } catch (...) {
        }
    }
    if (!m_state->icc.empty())
        m_items.push_back(PropertyItem { kPropertyIccProfile, kPropertyUndefined, m_state->icc });
    m_state->exifPlace = EncodeLayout(m_state->layout, m_littleEndian);
    for (uint32_t id : { kPropertyJpegSegments, kPropertyJpegTrailer, kPropertyExifPlace })
        if (!JpegBlock(id)->empty())
            m_items.push_back(PropertyItem { id, kPropertyUndefined, *JpegBlock(id) });
}

std::vector<uint8_t>* ImageMetadata::JpegBlock(uint32_t id) const
{
    return id == kPropertyJpegSegments ? &m_state->segments
         : id == kPropertyJpegTrailer  ? &m_state->trailer
         : id == kPropertyExifPlace    ? &m_state->exifPlace
                                       : nullptr;
}

bool ImageMetadata::SetBlock(const PropertyItem& item)
{
    if (item.value.size() > 0x7FFFFFFF)
        return false;
    try {
        if (item.id == kPropertyXmpPacket) {
            m_state->xmp.assign(item.value.begin(), item.value.end());
        } else if (item.id == kPropertyIptcData) {
            Exiv2::IptcData iptc, stored;
            if (!item.value.empty()
                && (Exiv2::IptcParser::decode(iptc, item.value.data(), static_cast<uint32_t>(item.value.size())) != 0
                    || !IptcAsStored(item.value.data(), item.value.size(), stored)))
                return false;
            m_state->iptc = stored;
        } else if (item.id == kPropertyIccProfile) {
            m_state->icc = item.value;
        } else if (item.id == kPropertyJpegSegments) {
            std::vector<JpegSegment> segments;
            if (!SplitSegmentList(item.value, segments))
                return false;
            m_state->segments = item.value;
        } else if (item.id == kPropertyJpegTrailer) {
            m_state->trailer = item.value;
        } else {
            ExifLayout layout;
            if (!DecodeLayout(item.value, layout))
                return false;
            m_state->layout = std::move(layout);
            // A file without EXIF of its own (new pixels) gets the block where it was: readers of
            // the maker note find it in that order, at that place.
            if (std::none_of(m_readItems.begin(), m_readItems.end(), [](const PropertyItem& i) { return i.id <= 0xFFFF; })) {
                const std::vector<uint8_t>& place = m_state->layout.head;
                m_littleEndian = place[0] == 'I';
                const uint32_t note = Le32(place.data() + 6);
                m_makerNoteOffset = note >= 8 ? int64_t(note) : -1;
            }
            // Each tag set before now goes to the directory the file it came from had it in.
            RegroupExif(m_state->exif, m_state->layout.dirs, m_readItems);
        }
    } catch (...) {
        return false;
    }
    ListBlocks();
    return true;
}

const PropertyItem* ImageMetadata::Find(uint32_t id) const
{
    for (const PropertyItem& item : m_items)
        if (item.id == id)
            return &item;
    return nullptr;
}

bool ImageMetadata::Set(const PropertyItem& item)
{
    if (IsBlockProperty(item.id))
        return SetBlock(item);
    size_t unit = PropertyTypeSize(item.type);
    if (item.id == kPropertyThumbnailData || item.id > 0xFFFF || unit == 0
        || item.value.size() % unit != 0 || item.value.size() > 0xFFFFFF)
        return false;
    QuietExiv2();
    try {
        uint16_t tag = static_cast<uint16_t>(item.id);
        Exiv2::ExifKey key(tag, GroupName(DirectoryOf(tag)));
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(static_cast<Exiv2::TypeId>(item.type));
        if (!item.value.empty()
            && value->read(item.value.data(), static_cast<long>(item.value.size()), Exiv2::littleEndian) != 0)
            return false;
        auto it = m_state->exif.findKey(key);
        if (it != m_state->exif.end())
            it->setValue(value.get());
        else
            m_state->exif.add(key, value.get());
    } catch (...) {
        return false;
    }
    auto found = std::find_if(m_items.begin(), m_items.end(), [&](const PropertyItem& i) { return i.id == item.id; });
    if (found != m_items.end())
        *found = item;
    else
        m_items.push_back(item);
    return true;
}

bool ImageMetadata::Remove(uint32_t id)
{
    auto found = std::find_if(m_items.begin(), m_items.end(), [&](const PropertyItem& i) { return i.id == id; });
    if (found == m_items.end())
        return false;
    m_items.erase(found);
    if (id == kPropertyXmpPacket)
        m_state->xmp.clear();
    if (id == kPropertyIptcData)
        m_state->iptc.clear();
    if (id == kPropertyIccProfile)
        m_state->icc.clear();
    if (std::vector<uint8_t>* bytes = JpegBlock(id))
        bytes->clear();
    if (id == kPropertyExifPlace)
        m_state->layout = ExifLayout();
    if (IsBlockProperty(id))
        return true;
    try {
        if (id == kPropertyThumbnailData) {
            Exiv2::ExifThumb thumb(m_state->exif);
            thumb.erase();
            return true;
        }
        // A GPS tag only from the GPS directory, another from IFD0 and the Exif IFD.
        const bool gps = DirectoryOf(id) == ExifDir::Gps;
        for (auto it = m_state->exif.begin(); it != m_state->exif.end();) {
            Group group = GroupOf(it->groupName());
            bool match = it->tag() == id && group != Group::None && (group == Group::Gps) == gps;
            it = match ? m_state->exif.erase(it) : std::next(it);
        }
    } catch (...) {
        return false;
    }
    return true;
}

namespace {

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

} // namespace

bool ImageMetadata::WriteMemory(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) const
{
    QuietExiv2();
    out.clear();
    if (file.empty() || file.size() > 0x7FFFFFFF)
        return false;
    if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8)
        return WriteJpeg(file, out);
    // A PNG's EXIF goes into an eXIf chunk through the program's own block writer (keeping a
    // maker note's place and byte order) when the file has one or has no EXIF yet; one that
    // another program wrote as a text chunk stays with exiv2.
    const uint8_t* pngExif = nullptr;
    size_t pngExifSize = 0;
    const bool hadExif = std::any_of(m_readItems.begin(), m_readItems.end(), [](const PropertyItem& i) { return i.id <= 0xFFFF; });
    const bool ownPngExif = FindPngExif(file, pngExif, pngExifSize) || (IsPng(file) && !hadExif);
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
        if (!image.get())
            return false;
        image->readMetadata();
        int type = image->imageType();
        if (type != Exiv2::ImageType::png && type != Exiv2::ImageType::tiff)
            return false;
        image->setExifData(ownPngExif ? Exiv2::ExifData() : m_state->exif);
        // A file made from a JPEG gets what of the JPEG's other segments and trailer it can hold.
        State carried;
        std::vector<std::string> comments;
        std::vector<std::vector<uint8_t>> iptcSets;
        const bool fromJpeg = !m_state->segments.empty() || !m_state->trailer.empty();
        if (fromJpeg) {
            carried.xmp = m_state->xmp;
            carried.iptc = m_state->iptc;
            carried.icc = m_state->icc;
            BlocksForOtherKind blocks = CarriedToOtherKind(m_state->segments, m_state->trailer);
            if (!blocks.extendedXmp.empty() && carried.xmp.find(blocks.extendedGuid) != std::string::npos)
                JoinExtendedXmp(m_state->xmp, blocks.extendedXmp, carried.xmp);
            // An AFCP trailer's IPTC where the file has none elsewhere; a PNG holds both sets
            // side by side, as two places readers tell apart (a TIFF only one).
            Exiv2::IptcData afcp;
            if (!blocks.iptc.empty() && IptcAsStored(blocks.iptc.data(), blocks.iptc.size(), afcp) && !afcp.empty()) {
                if (carried.iptc.empty()) {
                    carried.iptc = afcp;
                } else if (type == Exiv2::ImageType::png) {
                    Exiv2::DataBuf own = Exiv2::IptcParser::encode(carried.iptc);
                    iptcSets = { std::vector<uint8_t>(own.pData_, own.pData_ + own.size_), blocks.iptc };
                    carried.iptc.clear();
                }
            }
            if (type == Exiv2::ImageType::png)
                comments = std::move(blocks.comments);
        }
        WriteBlocksInto(*image, fromJpeg ? carried : *m_state);
        image->writeMetadata();
        if (!ReadWholeExivIo(image->io(), out))
            return false;
        if (type == Exiv2::ImageType::png) {
            NameIccpChunk(out);
            if (!PutPngComments(out, comments) || (!iptcSets.empty() && !InsertAfterPngHeader(out, PngIptcChunk(iptcSets))))
                return false;
        }
    } catch (...) {
        out.clear();
        return false;
    }
    if (ownPngExif) {
        std::vector<uint8_t> exif;
        ExifPlacement where;
        if (!EditedExifBlock(pngExif, pngExifSize, false, exif, where) || !PutPngExif(out, exif)) {
            out.clear();
            return false;
        }
    }
    // exiv2 writes a TIFF's maker note anew from what it understood; a note whose offsets count
    // from itself keeps the camera's bytes instead.
    std::vector<uint8_t> note, written;
    int64_t at = -1;
    if (!IsPng(file) && !IsPng(out) && FindMakerNote(file.data(), file.size(), note, at) && IsSelfContainedNote(note)
        && (!FindMakerNote(out.data(), out.size(), written, at) || written != note))
        PutMakerNoteBack(out, note);
    return true;
}

bool ImageMetadata::Changed(uint32_t id) const
{
    auto find = [&](const std::vector<PropertyItem>& items) -> const PropertyItem* {
        for (const PropertyItem& item : items)
            if (item.id == id)
                return &item;
        return nullptr;
    };
    const PropertyItem* now = find(m_items);
    const PropertyItem* was = find(m_readItems);
    if (!now || !was)
        return now != was;
    return now->type != was->type || now->value != was->value;
}

namespace {

// The directory an item of the flat id space goes to: where the block has it (GPS tags only
// in the GPS directory, the others never there), else where the file it came from had it.
ExifDir DirectoryFor(const ExifBlock& block, uint32_t id, ExifDir was)
{
    const uint16_t tag = uint16_t(id);
    if (block.Has(was, tag))
        return was;
    if (was != ExifDir::Gps) {
        if (block.Has(ExifDir::Photo, tag))
            return ExifDir::Photo;
        if (block.Has(ExifDir::Image, tag))
            return ExifDir::Image;
    }
    return was;
}

// A maker note that is a directory from its first byte (Minolta's, Konica Minolta's) may point at
// a preview after the old picture (0x0088 its start from the block's, 0x0089 its length). A file
// of new pixels has no such preview: its length becomes 0, as exiftool writes a deleted preview,
// rather than leading past the file's end.
std::vector<uint8_t> WithoutPreviewAfterPicture(std::vector<uint8_t> note, bool little)
{
    const TiffBytes in(note.data(), note.size(), little);
    if (!in.Holds(0, 2))
        return note;
    uint64_t start = 0, length = 0;
    for (uint32_t i = 0, n = in.U16(0); i < n && in.Holds(2 + uint64_t(i) * 12, 12); ++i) {
        const uint64_t entry = 2 + uint64_t(i) * 12;
        if (in.U16(entry + 2) == 4 && in.U32(entry + 4) == 1 && (in.U16(entry) == 0x0088 || in.U16(entry) == 0x0089))
            (in.U16(entry) == 0x0088 ? start : length) = entry + 8;
    }
    if (start && length && in.U32(start) >= kMaxExifBlockBytes)
        std::fill(note.begin() + std::ptrdiff_t(length), note.begin() + std::ptrdiff_t(length + 4), 0);
    return note;
}

} // namespace

ExifDir ImageMetadata::DirectoryOf(uint32_t id) const
{
    const auto dir = m_state->layout.dirs.find(uint16_t(id));
    return dir != m_state->layout.dirs.end() ? dir->second : NumberDirectory(uint16_t(id));
}

bool ImageMetadata::EditedExifBlock(const uint8_t* original, size_t originalSize, bool wasFirst,
                                    std::vector<uint8_t>& exif, ExifPlacement& where) const
{
    ExifBlock block;
    const bool parsed = original && block.Parse(original, originalSize);
    // A block whose directories run past its end cannot be written again (see Truncated).
    if (parsed && block.Truncated())
        return false;
    bool changed = !parsed;
    // The block goes where it was in a JPEG: right after SOI when it came first, since some
    // cameras count offsets in the maker note from the start of the file.
    where = parsed && wasFirst ? ExifPlacement::First : ExifPlacement::InPlace;
    if (!parsed && m_state->layout.head.size() == 10) {
        // A block made anew (a save of new pixels) takes the old one's byte order and places,
        // and the bytes its maker note may point at.
        const std::vector<uint8_t>& place = m_state->layout.head;
        block.SetLittleEndian(place[0] == 'I');
        block.PinMakerNote(Le32(place.data() + 6));
        block.KeepNoteData(m_state->layout.noteData);
        if (Le32(place.data() + 2) == 12)
            where = ExifPlacement::FirstWithoutJfif;
    }
    for (const PropertyItem& was : m_readItems) {
        if (was.id > 0xFFFF || Find(was.id))
            continue;
        changed = true;
        if (was.id == kPropertyThumbnailData) {
            block.SetThumbnail({});
            continue;
        }
        if (DirectoryOf(was.id) == ExifDir::Gps) {
            block.Remove(ExifDir::Gps, uint16_t(was.id));
        } else {
            block.Remove(ExifDir::Image, uint16_t(was.id));
            block.Remove(ExifDir::Photo, uint16_t(was.id));
        }
    }
    for (const PropertyItem& item : m_items) {
        if (item.id > 0xFFFF || item.id == kPropertyThumbnailData || (parsed && !Changed(item.id)))
            continue;
        changed = true;
        const std::vector<uint8_t>& value =
            !parsed && item.id == kMakerNoteTag ? WithoutPreviewAfterPicture(item.value, block.LittleEndian()) : item.value;
        if (!block.Set(DirectoryFor(block, item.id, DirectoryOf(item.id)), uint16_t(item.id), item.type, value))
            return false;
    }
    exif.clear();
    if (!changed) {
        exif.assign(original, original + originalSize);
        return true;
    }
    return block.Serialize(exif);
}

namespace {

// The file up to its first scan, that scan's header and EOI: a JPEG whose head is the file's
// and whose picture is empty. False when the first scan's header is not whole.
bool HeadWithEmptyScan(const std::vector<uint8_t>& file, const JpegLayout& layout, std::vector<uint8_t>& out)
{
    const size_t at = layout.scanAt;
    if (at >= layout.pictureEnd || at + 4 > file.size() || file[at] != 0xFF || file[at + 1] != 0xDA)
        return false;
    const size_t header = 2 + (size_t(file[at + 2]) << 8 | file[at + 3]);
    if (header < 4 || header > file.size() - at)
        return false;
    out.assign(file.begin(), file.begin() + std::ptrdiff_t(at + header));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return true;
}

} // namespace

bool g_jpegWritesWholeFile = false;

bool ImageMetadata::WriteJpeg(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) const
{
    out.clear();
    JpegLayout layout;
    if (!ReadJpegLayout(file.data(), file.size(), layout))
        return false;
    // Every step up to the EXIF block changes only what lies before the first scan, and copies
    // the rest as it is: they work on the head with an empty scan after it, and the coded
    // picture is joined on once at the end (each step copying a photo's megabytes into fresh
    // memory cost a save tens of milliseconds).
    std::vector<uint8_t> work;
    const bool headOnly = !g_jpegWritesWholeFile && HeadWithEmptyScan(file, layout, work);
    if (!headOnly)
        work = file;
    std::vector<uint8_t> next;
    if (Changed(kPropertyJpegSegments)) {
        if (!ReplaceForeignSegments(work, m_state->segments, next))
            return false;
        work.swap(next);
    }

    // The EXIF block as the file has it, with what changed since the read put into it.
    const uint8_t* original = nullptr;
    size_t originalSize = 0;
    FindExifBlock(file.data(), layout, original, originalSize);
    std::vector<uint8_t> exif;
    ExifPlacement where = ExifPlacement::InPlace;
    if (!EditedExifBlock(original, originalSize, original && original - file.data() == 12, exif, where))
        return false;

    // XMP, IPTC and the profile go in through exiv2, which leaves other segments and the trailer
    // where they are; it is told of no EXIF, so that it writes none. IPTC that the Photoshop
    // segment kept with the other segments already holds needs no writing.
    bool iptcChanged = Changed(kPropertyIptcData);
    if (iptcChanged) {
        const PropertyItem* iptc = Find(kPropertyIptcData);
        iptcChanged = JpegIptcBytes(work.data(), work.size()) != (iptc ? iptc->value : std::vector<uint8_t>());
    }
    if (Changed(kPropertyXmpPacket) || iptcChanged || Changed(kPropertyIccProfile)) {
        try {
            Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(work.data(), static_cast<long>(work.size()));
            if (!image.get())
                return false;
            image->readMetadata();
            image->setExifData(Exiv2::ExifData());
            WriteBlocksInto(*image, *m_state);
            image->writeMetadata();
            if (!ReadWholeExivIo(image->io(), next))
                return false;
            work.swap(next);
        } catch (...) {
            return false;
        }
    }
    if (!PutExifBlock(work, exif, where))
        return false;
    if (headOnly) {
        JpegLayout now;
        if (!ReadJpegLayout(work.data(), work.size(), now))
            return false;
        next.clear();
        next.reserve(now.scanAt + (file.size() - layout.scanAt));
        next.insert(next.end(), work.begin(), work.begin() + std::ptrdiff_t(now.scanAt));
        next.insert(next.end(), file.begin() + std::ptrdiff_t(layout.scanAt), file.end());
        work.swap(next);
    }
    // After the first picture: no step above looks there.
    const bool newTrailer = Changed(kPropertyJpegTrailer);
    if (newTrailer) {
        if (!ReplaceTrailer(work, m_state->trailer, next))
            return false;
        work.swap(next);
    }
    FixMultiPictureOffsets(work, file.data(), file.size());
    // A trailer set anew counts its AFCP offsets from its own start (TrailerOf).
    if (newTrailer)
        FixAfcpOffsets(work);
    else
        FixAfcpOffsets(work, file.data(), file.size());
    FixMakerNoteTrailerOffsets(work, file.data(), file.size());
    out.swap(work);
    return true;
}

void ImageMetadata::WriteBlocksInto(Exiv2::Image& image, const State& state) const
{
    // The packet goes in as it was read: exiv2 would otherwise parse it and write what it
    // understood, and a packet it cannot parse (other programs' duplicate items) not at all.
    image.xmpPacket() = state.xmp;
    image.xmpData().setPacket(state.xmp);
    image.writeXmpFromPacket(true);
    image.setIptcData(state.iptc);
    if (state.icc.empty()) {
        image.clearIccProfile();
    } else {
        Exiv2::DataBuf icc(state.icc.data(), static_cast<long>(state.icc.size()));
        image.setIccProfile(icc, false);
    }
}

bool ImageMetadata::WriteFile(const std::string& path) const
{
    // Only an existing photo that may be written is rewritten; exiv2 edits a copy in memory, and the new file
    // replaces the original in one rename once it is completely on disk.
    std::vector<uint8_t> bytes;
    if (!MayReplaceFile(path, true) || !ReadFileBytes(path, bytes))
        return false;
    std::vector<uint8_t> rewritten;
    return WriteFileFrom(path, bytes, rewritten);
}

bool ImageMetadata::WriteFileFrom(const std::string& path, const std::vector<uint8_t>& original,
                                  std::vector<uint8_t>& written, bool syncFolder) const
{
    written.clear();
    if (!MayReplaceFile(path, true) || original.empty() || original.size() > 0x7FFFFFFF)
        return false;
    if (!WriteMemory(original, written)) {
        // Nothing but the file's own bytes was looked at: they cannot be rewritten safely.
        errno = EBADMSG;
        return false;
    }
    AtomicFileWriter writer;
    writer.SetFolderSync(syncFolder);
    if (writer.OpenNative(path) && writer.Write(written.data(), written.size()) && writer.Commit())
        return true;
    written.clear();
    return false;
}

bool ReadWholeExivIo(Exiv2::BasicIo& io, std::vector<uint8_t>& out)
{
    long size = io.size();
    if (size <= 0 || io.open() != 0 || io.seek(0, Exiv2::BasicIo::beg) != 0)
        return false;
    out.resize(static_cast<size_t>(size));
    bool ok = io.read(out.data(), size) == size;
    io.close();
    return ok;
}

} // namespace platform
