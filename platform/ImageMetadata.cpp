// Image metadata over exiv2: items read from JPEG, PNG and TIFF files and kept as a flat list (the
// writers are in ImageMetadataWrite.cpp).
#include "platform/ImageMetadata.h"

#include "platform/ExifBlock.h"
#include "platform/ExifLayout.h"
#include "platform/ExivIo.h"
#include "platform/File.h"
#include "platform/ImageMetadataState.h"
#include "platform/IptcBytes.h"
#include "platform/JpegImage.h"
#include "platform/JpegSegments.h"
#include "platform/MakerNoteBytes.h"
#include "platform/PhotoSource.h"
#include "platform/TiffBytes.h"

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
#pragma GCC diagnostic pop

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform {

// exiv2 writes its warnings to stderr unless told otherwise; bad files are expected input.
void QuietExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

const char* GroupName(ExifDir dir)
{
    return dir == ExifDir::Gps ? "GPSInfo" : dir == ExifDir::Photo ? "Photo" : "Image";
}

namespace {

enum class Group { Image, Photo, Gps, None };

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

} // namespace

// Where EXIF puts a tag of that number when nothing says otherwise. The flat id space shares
// 0 to 31 between the GPS tags and a few of IFD0 (ProcessingSoftware, 0x000b), and a camera may
// keep a tag of the Exif IFD in IFD0 or one no table knows in the Exif IFD: where the file had
// such a tag is kept beside the items (kPropertyExifPlace).
ExifDir NumberDirectory(uint16_t tag)
{
    return tag <= 31 ? ExifDir::Gps : IsPhotoTag(tag) ? ExifDir::Photo : ExifDir::Image;
}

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
    m_unreadable = false;
    m_jfif = {};
    m_hasJfif = false;
    if (!path && !source && (!data || size == 0 || size > 0x7FFFFFFF))
        return false;
    Exiv2::Image::AutoPtr image;
    try {
        image = source ? Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new SourceIo(*source)))
              : path   ? Exiv2::ImageFactory::open(*path, false)
                       : Exiv2::ImageFactory::open(data, static_cast<long>(size));
    } catch (...) {
        return false; // no kind of file the reader knows
    }
    if (!image.get())
        return false;
    try {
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
        // A photo exiv2 knows, but one of its blocks stopped the read (a profile longer than its
        // segment, a text chunk that does not inflate): none of its metadata is listed.
        m_state = std::make_unique<State>();
        m_items.clear();
        m_unreadable = true;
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
    m_hasJfif = data && FindJfifDensity(data, head.segments, m_jfif);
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

bool ImageMetadata::SetThumbnail(std::vector<uint8_t> jpeg)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;
    PropertyItem item { kPropertyThumbnailData, kPropertyByte, std::move(jpeg) };
    auto found = std::find_if(m_items.begin(), m_items.end(), [](const PropertyItem& i) { return i.id == kPropertyThumbnailData; });
    if (found != m_items.end())
        *found = std::move(item);
    else
        m_items.push_back(std::move(item));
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

} // namespace platform
