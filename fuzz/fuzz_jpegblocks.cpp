// The readers of a JPEG's own bytes: the walk of its head (its frame, its EXIF orientation), its
// segments, where its picture ends, its EXIF block taken apart and put together again (the maker
// note kept in place), the blocks a save of new pixels keeps and those a PNG made from it
// carries, the multi-picture index and an AFCP trailer's offsets moved along, and a whole
// metadata write.
#include "platform/ExifBlock.h"
#include "platform/ImageMetadata.h"
#include "platform/JpegSegments.h"
#include "platform/TiffBytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Trailers of several megabytes are real (previews, second pictures, video): every search
    // over them must stay linear.
    if (size > (8u << 20))
        return 0;
    const std::vector<uint8_t> file(data, data + size);
    // The input also stands for a segment list, a trailer and a bare EXIF block.
    platform::ForeignSegmentsForNewPicture(file, nullptr);
    std::vector<platform::DroppedBlock> dropped;
    platform::TrailerForNewPicture(file, &dropped);
    platform::CarriedToOtherKind(file, file);
    platform::ExifBlock bare;
    if (bare.Parse(data, size)) {
        bare.Set(platform::ExifDir::Image, 0xCF61, 2, { 'a', 0 });
        std::vector<uint8_t> out;
        if (bare.Serialize(out) && !out.empty()) {
            platform::ExifBlock again;
            if (!again.Parse(out.data(), out.size()))
                __builtin_trap(); // what the block writes, it reads
        }
    }

    // The one walk of a head every reader takes, its frame and EXIF orientation.
    platform::JpegHead head;
    if (platform::ReadJpegHead(data, size, head)) {
        for (const platform::JpegSegment& s : head.segments)
            if (s.at + s.size > size || s.size < 4)
                __builtin_trap();
        platform::JpegFrame frame;
        if (platform::FindJpegFrame(data, head, frame) && (frame.components < 1 || frame.components > platform::JpegFrame::kMaxComponents))
            __builtin_trap();
        const uint8_t* exif = nullptr;
        size_t exifLength = 0;
        if (platform::FindExifBlock(data, head.segments, exif, exifLength)) {
            const int orientation = platform::ExifOrientation(exif, exifLength);
            if (orientation < 1 || orientation > 8)
                __builtin_trap();
        }
    }

    platform::JpegLayout layout;
    if (!platform::ReadJpegLayout(data, size, layout))
        return 0;
    if (layout.scanAt > size || layout.pictureEnd > size)
        __builtin_trap();
    const std::vector<uint8_t> list = platform::ForeignSegments(data, layout);
    std::vector<platform::JpegSegment> segments;
    if (!platform::SplitSegmentList(list, segments))
        __builtin_trap(); // a list made from a file is a list
    platform::ForeignSegmentsForNewPicture(list, &dropped);
    std::vector<uint8_t> replaced;
    platform::ReplaceForeignSegments(file, list, replaced);
    platform::ReplaceTrailer(file, {}, replaced);

    const uint8_t* tiff = nullptr;
    size_t length = 0;
    std::vector<uint8_t> block;
    platform::ExifBlock exif;
    if (platform::FindExifBlock(data, layout, tiff, length) && exif.Parse(tiff, length)) {
        exif.Remove(platform::ExifDir::Image, 0x0112);
        exif.SwapValues(platform::ExifDir::Photo, 0xA002, 0xA003);
        exif.Serialize(block);
    }
    std::vector<uint8_t> moved = file;
    if (platform::PutExifBlock(moved, block, platform::ExifPlacement::InPlace)) {
        platform::FixMultiPictureOffsets(moved, data, size);
        platform::FixAfcpOffsets(moved, data, size);
        platform::FixMakerNoteTrailerOffsets(moved, data, size);
    }
    // The trailer a new picture keeps, behind the picture: its AFCP offsets are moved there.
    std::vector<uint8_t> renewed;
    if (platform::ReplaceTrailer(file, platform::TrailerForNewPicture(std::vector<uint8_t>(data + layout.pictureEnd, data + size), nullptr), renewed))
        platform::FixAfcpOffsets(renewed);

    // A whole write, as the keyword tag makes it.
    platform::ImageMetadata meta;
    if (meta.ReadMemory(data, size)) {
        meta.Set(platform::PropertyItem { 0xCF61, platform::kPropertyAscii, { 'a', 0 } });
        std::vector<uint8_t> written;
        meta.WriteMemory(file, written);
    }
    return 0;
}
