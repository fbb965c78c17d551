// The header of a photo read once at its open (kind, size, sampling, orientation, the metadata as
// the editor keeps it for a save: EXIF, XMP, IPTC, profile, a JPEG's other segments and trailer)
// and the open it feeds: the document made from the source with that header. The input is the
// file; its name's extension follows what its first bytes are, as a photo's usually does (a PCX
// for PCX's first byte, else a TGA, for bytes no signature names). Whatever the header claims, the reads stay in the file
// and the facts handed on hold together.
#include "imaging/DocumentOpen.h"
#include "imaging/ImageCodec/PhotoHeader.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/PhotoSource.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string PhotoPath(const uint8_t* data, size_t size)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/zd-fuzz-photo-" + std::to_string(getpid());
    switch (platform::SniffPhotoFormat(data, size)) {
    case platform::PhotoFormat::Jpeg: return base + ".jpg";
    case platform::PhotoFormat::Png: return base + ".png";
    case platform::PhotoFormat::Tiff: return base + ".tif";
    case platform::PhotoFormat::Gif: return base + ".gif";
    case platform::PhotoFormat::Bmp: return base + ".bmp";
    default: return base + (size > 0 && data[0] == 0x0A ? ".pcx" : ".tga"); // PCX's maker byte
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (8u << 20))
        return 0;
    const std::string path = PhotoPath(data, size);
    {
        platform::File file;
        if (!file.OpenNative(path, platform::FileMode::CreateAlways) || !file.Write(data, size))
            return 0;
    }
    const std::u16string name = platform::FromNativePath(path);
    platform::PhotoSource source;
    if (source.Open(path)) {
        PhotoHeader header;
        header.Read(source, name.c_str(), true);
        if (header.orientation < 1 || header.orientation > 8 || header.width < 0 || header.height < 0)
            __builtin_trap();
        header.RepeatedChroma(true);
        header.RepeatedChroma(false);
        header.Profile();
        // The open it feeds, for pictures a decoder takes in a moment (a header may claim any size).
        if (header.Sized() && int64_t(header.width) * header.height <= (int64_t(1) << 22)) {
            CZDDoc doc;
            if (OpenImageFrom(doc, name, source, &header) && (doc.width <= 0 || doc.height <= 0 || doc.layers.empty()))
                __builtin_trap();
        }
    }
    std::remove(path.c_str());
    return 0;
}
