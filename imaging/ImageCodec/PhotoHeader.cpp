// The header of a photo read once from its source: kind, size, sampling, orientation, metadata.
#include "imaging/ImageCodec/PhotoHeader.h"

#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/ImageMetadata.h"
#include "platform/PhotoSource.h"

// A size that cannot be read becomes 0 x 0, and a kind other than JPEG gets orientation 1 and
// default sampling, so these fields never keep values from an earlier read.
void PhotoHeader::Read(const platform::PhotoSource& source, const char16_t* path, bool forSaving)
{
    type = SourceImageType(source);
    width = height = 0;
    if (!ReadImageFileSize(source, width, height, type))
        width = height = 0;
    orientation = type == kImageTypeJpeg ? source.Orientation() : 1;
    sampled = type == kImageTypeJpeg && ReadJpegSampling(source.Data(), source.Size(), sampling);
    if (!sampled)
        sampling = JpegSampling{};
    infoRead = info.ReadSource(path, source, forSaving, type) != 0;
}

// With upright false, orientation 1 is passed, which gives the axes of the stored picture; without
// JPEG sampling, the axes are empty.
ChromaAxes PhotoHeader::RepeatedChroma(bool upright) const
{
    return sampled ? RepeatedJpegChroma(sampling, upright ? orientation : 1) : ChromaAxes{};
}

const ExifProperty* PhotoHeader::Profile() const
{
    return info.FindProperty(platform::kPropertyIccProfile);
}
