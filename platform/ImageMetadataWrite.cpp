// Image metadata over exiv2: the items written back into JPEG, PNG and TIFF files.
#include "platform/ImageMetadata.h"

#include "platform/ExifBlock.h"
#include "platform/ExivIo.h"
#include "platform/File.h"
#include "platform/ImageMetadataState.h"
#include "platform/IptcBytes.h"
#include "platform/JpegImage.h"
#include "platform/JpegSegments.h"
#include "platform/MakerNoteBytes.h"
#include "platform/PngChunks.h"
#include "platform/TiffBytes.h"
#include "platform/XmpFit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform {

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
