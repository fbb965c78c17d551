// Pictures whose numbers go through their embedded ICC profile or keep their 16 bits: TIFF and
// 16-bit PNG samples, CMYK inks, and photos shown in sRGB outside the editor.
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/LoadShared.h"

#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/JpegBands.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/WideSamples.h"
#include "imaging/ImageCodec/RawDecoder.h"
#include "imaging/RowRanges.h"
#include "platform/File.h"
#include "platform/ImageMetadata.h"
#include "platform/JpegImage.h"
#include "platform/JpegSegments.h"
#include "platform/PhotoSource.h"
#include "platform/Path.h"
#include "raster/Raster.h"
#include "raster/RasterJPG.h"
#include "raster/RasterPNG.h"
#include "raster/RasterTIF.h"
#include "raster/TiffSamples.h"
#include "raster/RasterStream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace imageload;

namespace {

// The embedded profile of a photo, read through exiv2; empty when it has none.
std::vector<uint8_t> SourceProfile(const platform::PhotoSource& file)
{
    platform::ImageMetadata meta;
    const platform::PropertyItem* icc = ReadShownMetadata(meta, file) ? meta.Find(platform::kPropertyIccProfile) : nullptr;
    return icc ? icc->value : std::vector<uint8_t>();
}

// What a photo's metadata says of its colours (its profile, its EXIF colour space), read as
// for showing it.
bool ReadShownInfo(ImageInfo& info, const platform::PhotoSource& file)
{
    platform::ImageMetadata meta;
    if (!ReadShownMetadata(meta, file))
        return false;
    info.ReadMetadata(meta);
    return true;
}

// Whether a file's samples go to its profile as they are: numbers of more than 8 bits (16-bit,
// 12-bit scans) would lose their precision in the 8-bit picture, CMYK inks their meaning.
bool ProfileReadsSamples(SampleSpace samples, int bits, ProfileSpace profile)
{
    const bool same = (samples == SampleSpace::Rgb && profile == ProfileSpace::Rgb) ||
                      (samples == SampleSpace::Grey && profile == ProfileSpace::Grey) ||
                      (samples == SampleSpace::Cmyk && profile == ProfileSpace::Cmyk);
    return same && (bits > 8 || samples == SampleSpace::Cmyk);
}

ProfileInput SamplesInput(bool alpha)
{
    return alpha ? ProfileInput::Samples16Alpha : ProfileInput::Samples16;
}

// A file's samples through its profile into 8-bit sRGB rows for a row sink.
class SrgbFromSamples : public SampleSink {
public:
    SrgbFromSamples(const std::vector<uint8_t>& icc, RasterRowSink& target) : m_icc(icc), m_target(target) { }
    bool Begin(uint32_t width, uint32_t height, SampleSpace space, int bits, bool alpha) override
    {
        ProfileSpace profile;
        if (width > uint32_t(kMaxCodecSide) || height > uint32_t(kMaxCodecSide) ||
            !ReadProfileSpace(m_icc.data(), m_icc.size(), profile) || !ProfileReadsSamples(space, bits, profile))
            return false;
        m_transform = ProfileToSrgb::Create(m_icc.data(), m_icc.size(), SamplesInput(alpha));
        if (!m_transform || !m_target.Begin(width, height))
            return false;
        // Only the columns the target keeps go through the profile (a thumbnail keeps a few
        // hundred of a row's thousands).
        m_channels = size_t(SampleChannels(space)) + (alpha ? 1 : 0);
        m_wanted.resize(width);
        m_every = true;
        for (uint32_t x = 0; x < width; ++x)
            m_every = (m_wanted[x] = m_target.WantsColumn(x)) && m_every;
        return true;
    }
    bool WantsRow(uint32_t y) const override { return m_target.WantsRow(y); }
    bool Run(uint32_t y, uint32_t x, const uint16_t* samples, uint32_t count) override
    {
        if (x >= m_wanted.size() || count > m_wanted.size() - x)
            return false;
        if (m_every) {
            m_row.resize(size_t(count) * 4);
            m_transform->ConvertRow(samples, m_row.data(), count);
            m_target.Row(y, x, 1, m_row.data(), count);
            return true;
        }
        m_picked.clear();
        m_columns.clear();
        for (uint32_t i = 0; i < count; ++i)
            if (m_wanted[x + i]) {
                m_columns.push_back(x + i);
                m_picked.insert(m_picked.end(), samples + size_t(i) * m_channels, samples + size_t(i + 1) * m_channels);
            }
        m_row.resize(m_columns.size() * 4);
        m_transform->ConvertRow(m_picked.data(), m_row.data(), m_columns.size());
        for (size_t i = 0; i < m_columns.size(); ++i)
            m_target.Row(y, m_columns[i], 1, &m_row[i * 4], 1);
        return true;
    }

private:
    const std::vector<uint8_t>& m_icc;
    RasterRowSink& m_target;
    std::unique_ptr<ProfileToSrgb> m_transform;
    size_t m_channels = 0;
    std::vector<uint8_t> m_wanted;
    bool m_every = true;
    std::vector<uint32_t> m_columns;
    std::vector<uint16_t> m_picked;
    std::vector<uint8_t> m_row;
};

// Whether a file's first bytes are a PNG header of 16-bit samples.
bool SixteenBitPngHead(const uint8_t* head, size_t size)
{
    return size >= 26 && std::memcmp(head + 12, "IHDR", 4) == 0 && head[24] == 16;
}

// The samples of a TIFF, or of a 16-bit PNG, into sink: as DecodeTiffSamples answers; -1 for
// other files.
int DecodeStreamSamples(CRasterStream& stream, int type, SampleSink& sink)
{
    if (type != kImageTypeTiff && type != kImageTypePng)
        return -1;
    if (type != kImageTypeTiff)
        return DecodePngSamples(&stream, sink);
    const char* failure = nullptr;
    const int read = DecodeTiffSamples(&stream, sink, &failure);
    if (read == 0)
        NoteDecodeFailure(failure);
    return read;
}

} // namespace

namespace imageload {

// A TIFF or 16-bit PNG whose profile reads its samples, through the profile into sRGB rows for
// target; -1 when the file is none of those.
int ProfiledSampleRows(const platform::PhotoSource& file, RasterRowSink& target)
{
    const int type = SourceImageType(file);
    if (!file.IsOpen() || (type != kImageTypeTiff && (type != kImageTypePng || !SixteenBitPngHead(file.Data(), file.Size()))))
        return -1;
    const std::vector<uint8_t> icc = SourceProfile(file);
    if (icc.empty())
        return -1;
    SrgbFromSamples samples(icc, target);
    CRasterSourceStream stream(file);
    return DecodeStreamSamples(stream, type, samples);
}

int ShowPhotoColours8(const platform::PhotoSource& file, ImageBuffer8& image)
{
    const int type = SourceImageType(file);
    if (!image.data || type == kImageTypeRaw || type == kImageTypeOther)
        return 1;
    ImageInfo info;
    if (ReadShownInfo(info, file))
        PhotoToSrgb8(info, image);
    return 1;
}

} // namespace imageload

namespace {

// A JPEG shown in sRGB. Where its embedded profile reads the decoder's rows as they come (an
// RGB profile on a colour file, a grey one on a grey file), or it holds Adobe RGB numbers, the
// rows decoded are turned into sRGB on the helpers while the rest decodes: such a photo shows
// about as soon as one in sRGB. Otherwise the whole picture is decoded first, as LoadImage8
// decodes it.
int LoadJpegImage8Shown(const platform::PhotoSource& file, ImageBuffer8& image)
{
    ImageInfo info;
    const bool read = ReadShownInfo(info, file);
    const ExifProperty* icc = read ? info.FindProperty(platform::kPropertyIccProfile) : nullptr;
    std::unique_ptr<ProfileToSrgb> transform;
    JpegSampling sampling;
    if (icc && !IsSrgbProfile(icc->Value(), icc->length) && ReadJpegSampling(file.Data(), file.Size(), sampling) &&
        (sampling.components == 1 || sampling.components == 3))
        transform = ProfileToSrgb::Create(icc->Value(), icc->length, ProfileInput::Picture8);
    const bool asTheyCome = transform && (sampling.components == 3 ? transform->Space() == ProfileSpace::Rgb
                                                                    : transform->Space() != ProfileSpace::Cmyk);
    // Without a profile that reads them, the numbers go by the EXIF rule.
    const bool adobe = !transform && read && PhotoNumbersMode(info) == kConvertAdobe;
    if (!asTheyCome && !adobe) {
        if (!LoadImage8(file, image))
            return 0;
        if (read)
            PhotoToSrgb8(info, image);
        return 1;
    }
    const JpegBandBegin begin = [](int, int, bool& banded) { return banded = true; };
    // The picture is the result: kept whole, its rows converted where they lie.
    const JpegBandRows convert = [&](uint8_t* band, int width, int first, int end) {
        const size_t w = size_t(width);
        return RunRowRanges(end - first, int64_t(w) * 8, [&](int y0, int y1) {
            uint8_t* rows = band + size_t(y0) * w * 4;
            if (transform)
                transform->ConvertRow(rows, rows, w * size_t(y1 - y0));
            else
                AdobeRgbToSrgbRow8(rows, w * size_t(y1 - y0));
            return true;
        });
    };
    if (adobe)
        BuildGammaTables();
    ImageBuffer8 picture{};
    bool banded = false;
    if (!DecodeJpegInBands(file.Data(), file.Size(), picture, begin, convert, banded)) {
        FreeImageBuffer(picture);
        return 0;
    }
    FreeImageBuffer(image);
    image = picture;
    return OrientImage8(image, file.Orientation());
}

} // namespace

int LoadImage8Shown(const platform::PhotoSource& file, ImageBuffer8& image)
{
    WholeRows whole(image);
    if (const int samples = ProfiledSampleRows(file, whole); samples >= 0)
        return samples && whole.Finish();
    if (IsJpegSource(file))
        return LoadJpegImage8Shown(file, image);
    return LoadImage8(file, image) && ShowPhotoColours8(file, image);
}

int LoadImage8Shown(const char16_t* path, ImageBuffer8& image)
{
    platform::PhotoSource file;
    if (!OpenPhoto(path, file, platform::kWholeReadBytes)) {
        // As the decode by name said: nothing of a file that cannot be opened.
        NoteDecodeFailure("");
        return 0;
    }
    return LoadImage8Shown(file, image);
}

namespace {

// The document's picture of a file whose profile reads its samples: they are put at the start
// of the picture's rows as they come, then turned in place into working values, rows shared
// among the helper threads.
// Without a profile, grey or RGB samples of more than 8 bits go in by the EXIF rule's mode into a
// picture that may be allocated at their size already (its pages being mapped): one of another
// size is refused.
class WorkingFromSamples : public SampleSink {
public:
    WorkingFromSamples(const std::vector<uint8_t>& icc, ImageBuffer16& picture) : m_icc(icc), m_picture(picture) { }
    WorkingFromSamples(int mode, ImageBuffer16& picture) : m_icc(kNoProfile), m_picture(picture), m_mode(mode) { }
    bool Begin(uint32_t width, uint32_t height, SampleSpace space, int bits, bool alpha) override
    {
        if (width > uint32_t(kMaxCodecSide) || height > uint32_t(kMaxCodecSide))
            return false;
        m_channels = size_t(SampleChannels(space)) + (alpha ? 1 : 0);
        if (m_mode != 0) {
            if (bits <= 8 || space == SampleSpace::Cmyk ||
                (m_picture.data && (uint32_t(m_picture.width) != width || uint32_t(m_picture.height) != height)))
                return false;
            m_grey = space == SampleSpace::Grey;
            m_alpha = alpha;
            m_begun = true;
            return AllocImage16(m_picture, int(width), int(height));
        }
        ProfileSpace profile;
        if (!ReadProfileSpace(m_icc.data(), m_icc.size(), profile) || !ProfileReadsSamples(space, bits, profile))
            return false;
        m_transform = ProfileToWorking::Create(m_icc.data(), m_icc.size(), SamplesInput(alpha));
        return m_transform && AllocImage16(m_picture, int(width), int(height));
    }
    // Whether the file's samples were taken: without a profile, that it is a 16-bit file.
    bool Begun() const { return m_begun; }
    bool Run(uint32_t y, uint32_t x, const uint16_t* samples, uint32_t count) override
    {
        const size_t w = size_t(m_picture.width);
        if (y >= uint32_t(m_picture.height) || x >= w || count > w - x)
            return false;
        std::memcpy(m_picture.data + y * w * 4 + x * m_channels, samples, size_t(count) * m_channels * sizeof(uint16_t));
        return true;
    }
    int Finish()
    {
        const size_t w = size_t(m_picture.width);
        return RunRowRanges(m_picture.height, int64_t(w) * 16, [&](int y0, int y1) {
            std::unique_ptr<uint16_t[]> row(AllocNoThrow<uint16_t>(int64_t(w * m_channels)));
            if (!row)
                return false;
            for (int y = y0; y < y1; ++y) {
                uint16_t* line = m_picture.data + size_t(y) * w * 4;
                std::memcpy(row.get(), line, w * m_channels * sizeof(uint16_t));
                if (m_transform)
                    m_transform->ConvertRow(row.get(), line, w);
                else
                    ConvertSamples16To16(row.get(), line, w, m_grey, m_alpha, m_mode);
            }
            return true;
        }) ? 1 : 0;
    }

private:
    const std::vector<uint8_t>& m_icc;
    ImageBuffer16& m_picture;
    inline static const std::vector<uint8_t> kNoProfile;
    std::unique_ptr<ProfileToWorking> m_transform;
    size_t m_channels = 0;
    int m_mode = 0;
    bool m_grey = false, m_alpha = false;
    bool m_begun = false;
};

// A CMYK JPEG's inks, turned upright, through its profile into the working picture.
int CmykJpegToWorking(const platform::PhotoSource& source, const std::vector<uint8_t>& icc, ImageBuffer16& picture)
{
    const std::unique_ptr<ProfileToWorking> profile =
        ProfileToWorking::Create(icc.data(), icc.size(), ProfileInput::Samples8);
    if (!profile || profile->Space() != ProfileSpace::Cmyk)
        return -1;
    const std::vector<uint8_t>& bytes = source.Bytes();
    bool cmyk = false;
    ImageBuffer8 inks;
    int ok = DecodeJpegRows(bytes.data(), bytes.size(), 1, JpegCmykRows::Inks, inks, &cmyk);
    if (ok && !cmyk) {
        FreeImageBuffer(inks);
        return -1;
    }
    ok = ok && OrientImage8(inks, source.Orientation()) &&
         AllocImage16(picture, inks.width, inks.height);
    const size_t w = size_t(inks.width);
    ok = ok && RunRowRanges(inks.height, int64_t(w) * 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            profile->ConvertRow(inks.data + size_t(y) * w * 4, picture.data + size_t(y) * w * 4, w);
        return true;
    });
    FreeImageBuffer(inks);
    return ok ? 1 : 0;
}

// A TIFF's or 16-bit PNG's samples through the profile into the working picture.
int WorkingPictureFromSamples(CRasterStream& stream, int type, const std::vector<uint8_t>& icc, ImageBuffer16& picture)
{
    WorkingFromSamples samples(icc, picture);
    const int read = DecodeStreamSamples(stream, type, samples);
    const int ok = read == 1 ? samples.Finish() : read;
    if (ok != 1)
        FreeImageBuffer(picture);
    return ok;
}

} // namespace

int LoadProfiledPicture16(const platform::PhotoSource& source, const uint8_t* iccData, size_t iccSize,
                          ImageBuffer16& picture, int type)
{
    ProfileSpace space;
    if (IsJpegSource(source)) {
        if (!ReadProfileSpace(iccData, iccSize, space) || space != ProfileSpace::Cmyk)
            return -1;
        return CmykJpegToWorking(source, std::vector<uint8_t>(iccData, iccData + iccSize), picture);
    }
    type = DecidedType(source, type);
    // Other kinds' numbers fit the 8-bit picture (LoadImage8 reads them, or says why not).
    if (SourceCodecFormat(source, type) < 0 || (type != kImageTypeTiff && type != kImageTypePng))
        return -1;
    if (!ReadProfileSpace(iccData, iccSize, space))
        return -1;
    CRasterSourceStream stream(source);
    return WorkingPictureFromSamples(stream, type, std::vector<uint8_t>(iccData, iccData + iccSize), picture);
}

bool HoldsWideSamples(const platform::PhotoSource& source, int type)
{
    type = DecidedType(source, type);
    if (SourceCodecFormat(source, type) < 0)
        return false;
    return type == kImageTypeTiff || (type == kImageTypePng && SixteenBitPngHead(source.Data(), source.Size()));
}

int LoadWidePicture16(const platform::PhotoSource& source, int mode, ImageBuffer16& picture, int type)
{
    type = DecidedType(source, type);
    if (!HoldsWideSamples(source, type) || (mode != kConvertSrgb && mode != kConvertAdobe))
        return -1;
    WorkingFromSamples samples(mode, picture);
    CRasterSourceStream stream(source);
    const int read = DecodeStreamSamples(stream, type, samples);
    // A file damaged before its samples were known to be 16-bit ones is left to the whole
    // decode, which says what it says of any such file.
    if (read == 0 && !samples.Begun())
        return -1;
    return read == 1 ? samples.Finish() : read;
}
