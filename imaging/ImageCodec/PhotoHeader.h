// What one open of a photo knows before its pixels, read once from its source and handed on:
// the preview, the large-photo question, the editor page and the decode all take this instead
// of each working the same facts out again.
#pragma once

#include "imaging/JpegChroma.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageType.h"
#include "raster/RasterJPG.h"

namespace platform {
class PhotoSource;
}

class PhotoHeader {
public:
    PhotoHeader() = default;
    PhotoHeader(const PhotoHeader&) = delete;
    PhotoHeader& operator=(const PhotoHeader&) = delete;

    // Reads the header of a photo source (opened or not: what is not opened reads as by name).
    // forSaving reads the metadata as the editor's page keeps it for a save (a JPEG's other
    // segments and trailer too); without it, as a decode alone needs it.
    void Read(const platform::PhotoSource& source, const char16_t* path, bool forSaving = true);

    // The kind: what the first bytes say, the extension only where they cannot tell (camera
    // raw, TGA, PCX, what no signature names). kImageTypeOther for none.
    int type = kImageTypeOther;
    // The picture's size as its header states it; 0 x 0 when it states none.
    int width = 0, height = 0;
    bool Sized() const { return width > 0 && height > 0; }
    // How the decoder turns a JPEG upright (EXIF orientation, 1 to 8); 1 for other kinds.
    int orientation = 1;
    // A JPEG's frame as libjpeg reads it: the inputs of the chroma decision.
    bool sampled = false;
    JpegSampling sampling;
    // The EXIF, XMP and ICC blocks with their decoded fields: one metadata read.
    ImageInfo info;
    bool infoRead = false;

    // Where the full-size decode leaves chroma repeated over pairs: in the picture as stored
    // (upright false), or turned upright by the orientation. Nowhere for other kinds.
    ChromaAxes RepeatedChroma(bool upright) const;
    // The embedded ICC profile, when the photo has one.
    const ExifProperty* Profile() const;
};
