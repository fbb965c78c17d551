// The EXIF reader on untrusted files: exiv2's parse into items, then the program's own
// decoding of those items into photo fields, the maker note included, and the program's own
// orientation reader; the kept XMP, IPTC and ICC blocks and the embedded profile's conversion.
#include "imaging/ColourProfile.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "platform/ImageMetadata.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const int orientation = platform::ReadJpegOrientation(data, size);
    if (orientation < 1 || orientation > 8)
        __builtin_trap();
    platform::ImageMetadata meta;
    if (!meta.ReadMemory(data, size))
        return 0;
    ImageInfo info;
    for (const platform::PropertyItem& item : meta.Items())
        if (item.value.size() < 65536)
            info.AddProperty(item.id, item.type, item.value.data(), uint32_t(item.value.size()));
    DecodeExifFields(info);
    if (const platform::PropertyItem* note = meta.Find(kTagMakerNote))
        ParseMakerNote(note->value.data(), note->value.size(), meta.MakerNoteOffset(), meta.LittleEndian());
    info.GetMetadataSize(1);
    info.GetMetadataSize(2);
    // The file's other blocks as a save-back hands them to another file, and its profile.
    platform::ImageMetadata other;
    for (const platform::PropertyItem& item : meta.Items())
        if (platform::IsBlockProperty(item.id))
            other.Set(item);
    // The EXIF layout item as a project file may hold it: any bytes.
    other.Set(platform::PropertyItem { platform::kPropertyExifPlace, platform::kPropertyUndefined,
                                       std::vector<uint8_t>(data, data + std::min<size_t>(size, 4096)) });
    if (const std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::ForPhoto(info)) {
        const uint8_t pixels[8] = { 0, 10, 200, 255, 255, 128, 3, 7 };
        uint16_t out[8];
        profile->ConvertRow(pixels, out, 2);
    }
    return 0;
}
