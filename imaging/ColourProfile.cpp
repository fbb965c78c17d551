#include "imaging/ColourProfile.h"

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "platform/ImageMetadata.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

void QuietLcms()
{
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(nullptr); });
}

// Linear light with the sRGB primaries: what the working picture's mix starts from.
cmsHPROFILE OpenLinearSrgb()
{
    cmsCIExyY white = { 0.3127, 0.3290, 1.0 };
    cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1.0 }, { 0.30, 0.60, 1.0 }, { 0.15, 0.06, 1.0 } };
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = { linear, linear, linear };
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return profile;
}

bool SpaceOf(cmsHPROFILE profile, ProfileSpace& space)
{
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData: space = ProfileSpace::Rgb; return true;
    case cmsSigGrayData: space = ProfileSpace::Grey; return true;
    case cmsSigCmykData: space = ProfileSpace::Cmyk; return true;
    default: return false;
    }
}

int Channels(ProfileSpace space)
{
    return space == ProfileSpace::Rgb ? 3 : space == ProfileSpace::Grey ? 1 : 4;
}

// lcms2's description of the input; 0 when the space cannot come in that way.
cmsUInt32Number InputFormat(ProfileSpace space, ProfileInput input)
{
    switch (input) {
    case ProfileInput::Picture8:
        // Grey pictures hold the grey in B, G and R alike: the first byte is read, three skipped.
        return space == ProfileSpace::Rgb    ? TYPE_BGRA_8
               : space == ProfileSpace::Grey ? COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3)
                                             : 0;
    case ProfileInput::Samples8:
        return space == ProfileSpace::Rgb ? TYPE_RGB_8 : space == ProfileSpace::Grey ? TYPE_GRAY_8 : TYPE_CMYK_8;
    case ProfileInput::Samples16:
        return space == ProfileSpace::Rgb ? TYPE_RGB_16 : space == ProfileSpace::Grey ? TYPE_GRAY_16 : TYPE_CMYK_16;
    }
    return 0;
}

size_t InputStride(ProfileSpace space, ProfileInput input)
{
    return input == ProfileInput::Picture8 ? 4 : size_t(Channels(space)) * (input == ProfileInput::Samples16 ? 2 : 1);
}

// A transform from the profile's numbers, laid out as input says, into target; null when the
// profile is unusable for them. The target profile is closed here.
cmsHTRANSFORM OpenTransform(const uint8_t* icc, size_t size, ProfileInput input, cmsHPROFILE target,
                            cmsUInt32Number outputFormat, ProfileSpace& space)
{
    // The tables lcms2 would precalculate for integer output are coarse for 16-bit input (up to
    // 3 levels off in the darks through ProPhoto's linear foot), for CMYK tables (up to 19
    // levels off in the shadows of a SWOP profile) and for grey (10 levels): the pipeline is
    // evaluated as it stands instead, as it is for float output anyway.
    cmsHTRANSFORM transform = nullptr;
    cmsHPROFILE source = icc && size >= 132 && size <= 0x7FFFFFFF ? cmsOpenProfileFromMem(icc, cmsUInt32Number(size)) : nullptr;
    if (source && target && SpaceOf(source, space))
        if (const cmsUInt32Number format = InputFormat(space, input)) {
            const bool coarse = input == ProfileInput::Samples16 || space != ProfileSpace::Rgb;
            const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (coarse && !T_FLOAT(outputFormat) ? cmsFLAGS_NOOPTIMIZE : 0);
            transform = cmsCreateTransform(source, format, target, outputFormat, INTENT_RELATIVE_COLORIMETRIC, flags);
        }
    if (source)
        cmsCloseProfile(source);
    if (target)
        cmsCloseProfile(target);
    return transform;
}

bool IsGreyPicture(const ImageBuffer8& picture)
{
    const uint8_t* p = picture.data;
    for (size_t i = 0; i < picture.pixelCount; ++i, p += 4)
        if (p[0] != p[1] || p[1] != p[2])
            return false;
    return true;
}

// The program's 8-bit sRGB levels stand for fractions of 256, not of 255 (its gamma tables'
// scale): linear light L that lcms2 encodes as e (0..1) is the level 255 e, which the tables
// decode to decode(255 e / 256). Without this step every profiled colour would show and save
// up to a level brighter than lcms2 and other programs make it.
class TableScale {
public:
    TableScale()
    {
        for (size_t i = 0; i < kSize; ++i)
            m_table[i] = float(Exact(double(i) / double(kSize - 1)));
    }
    double operator()(double l) const
    {
        if (l <= 0)
            return l * kRatio; // the curve's linear foot
        if (l >= 1)
            return l * m_table[kSize - 1];
        return m_table[size_t(l * double(kSize - 1) + 0.5)];
    }

private:
    static constexpr size_t kSize = 65536;
    static constexpr double kRatio = 255.0 / 256.0;
    static double Exact(double l)
    {
        const double e = (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055) * kRatio;
        return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
    }
    float m_table[kSize];
};

const TableScale& Scale()
{
    static const TableScale* scale = new TableScale; // read from the loader threads until exit
    return *scale;
}

// The working primaries, as the sRGB tables mix them: B, G, R from linear sRGB r, g, b.
void Mix(const double rgb[3], double bgr[3])
{
    bgr[0] = 0.958839 * rgb[2] + 0.041166 * rgb[1];
    bgr[1] = rgb[1];
    bgr[2] = 0.715146 * rgb[0] + 0.284856 * rgb[1];
}

uint16_t Level(double v)
{
    v = v * 65536.0 + 0.5;
    return v > 0 ? v < 65535.0 ? uint16_t(v) : 65535 : 0;
}

// Linear sRGB (1 = white, unbounded) to the working picture's B, G, R. The colour sRGB shows is
// the one clipped channel by channel, as lcms2 clips it; of the colours between that and the
// original (all of which sRGB clips to the same) the one nearest the original that the working
// primaries hold is kept. A colour they hold stays as it is.
void LinearToWorking(const float* linear, uint16_t* bgr)
{
    double x[3], s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = linear[i] > 0 ? linear[i] < 1 ? double(linear[i]) : 1.0 : 0.0;
        x[i] = std::isfinite(linear[i]) ? double(linear[i]) : s[i];
    }
    double ws[3], wx[3];
    Mix(s, ws);
    Mix(x, wx);
    double t = 1;
    for (int i = 0; i < 3; ++i) {
        const double d = wx[i] - ws[i];
        if (wx[i] > 1 && d > 0)
            t = std::min(t, (1 - ws[i]) / d);
        else if (wx[i] < 0 && d < 0)
            t = std::min(t, -ws[i] / d);
    }
    t = std::max(t, 0.0);
    double q[3], w[3];
    for (int i = 0; i < 3; ++i)
        q[i] = Scale()(s[i] + t * (x[i] - s[i]));
    Mix(q, w);
    for (int i = 0; i < 3; ++i)
        bgr[i] = Level(w[i]);
}

} // namespace

// ---- into the working picture -----------------------------------------------------------------

std::unique_ptr<ProfileToWorking> ProfileToWorking::Create(const uint8_t* icc, size_t size, ProfileInput input)
{
    QuietLcms();
    Scale();
    ProfileSpace space = ProfileSpace::Rgb;
    // Floats keep colours outside sRGB that the working primaries still hold.
    cmsHTRANSFORM transform = OpenTransform(icc, size, input, OpenLinearSrgb(), TYPE_RGB_FLT, space);
    if (!transform)
        return nullptr;
    return std::unique_ptr<ProfileToWorking>(new ProfileToWorking(transform, space, input));
}

std::unique_ptr<ProfileToWorking> ProfileToWorking::ForPhoto(const ImageInfo& info, ProfileInput input)
{
    const ExifProperty* icc = info.FindProperty(platform::kPropertyIccProfile);
    return icc ? Create(icc->Value(), icc->length, input) : nullptr;
}

ProfileToWorking::~ProfileToWorking()
{
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
}

bool ProfileToWorking::Describes(const ImageBuffer8& picture) const
{
    return m_space != ProfileSpace::Grey || m_input != ProfileInput::Picture8 || IsGreyPicture(picture);
}

void ProfileToWorking::ConvertRow(const void* samples, uint16_t* d, size_t count) const
{
    constexpr size_t kChunk = 512;
    float linear[kChunk * 3];
    const auto* s = static_cast<const uint8_t*>(samples);
    const size_t stride = InputStride(m_space, m_input);
    for (size_t done = 0; done < count; done += kChunk) {
        const size_t n = std::min(kChunk, count - done);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), s + done * stride, linear, cmsUInt32Number(n));
        for (size_t i = 0; i < n; ++i) {
            uint16_t* p = d + (done + i) * 4;
            LinearToWorking(linear + i * 3, p);
            if (m_input == ProfileInput::Picture8) {
                const uint8_t a = s[(done + i) * 4 + 3];
                p[3] = a == 255 ? 0xFFFF : uint16_t(a << 8);
            } else {
                p[3] = 0xFFFF;
            }
        }
    }
}

// ---- into sRGB ------------------------------------------------------------------------------

std::unique_ptr<ProfileToSrgb> ProfileToSrgb::Create(const uint8_t* icc, size_t size, ProfileInput input)
{
    QuietLcms();
    ProfileSpace space = ProfileSpace::Rgb;
    cmsHTRANSFORM transform = OpenTransform(icc, size, input, cmsCreate_sRGBProfile(), TYPE_BGRA_8, space);
    if (!transform)
        return nullptr;
    return std::unique_ptr<ProfileToSrgb>(new ProfileToSrgb(transform, space, input));
}

ProfileToSrgb::~ProfileToSrgb()
{
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
}

void ProfileToSrgb::ConvertRow(const void* samples, uint8_t* out, size_t count) const
{
    constexpr size_t kChunk = 512;
    uint8_t alpha[kChunk];
    const auto* s = static_cast<const uint8_t*>(samples);
    const size_t stride = InputStride(m_space, m_input);
    for (size_t done = 0; done < count; done += kChunk) {
        const size_t n = std::min(kChunk, count - done);
        // Taken first: out may be the input row.
        for (size_t i = 0; i < n; ++i)
            alpha[i] = m_input == ProfileInput::Picture8 ? s[(done + i) * 4 + 3] : 255;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), s + done * stride, out + done * 4, cmsUInt32Number(n));
        for (size_t i = 0; i < n; ++i)
            out[(done + i) * 4 + 3] = alpha[i];
    }
}

bool ReadProfileSpace(const uint8_t* icc, size_t size, ProfileSpace& space)
{
    if (!icc || size < 132 || size > 0x7FFFFFFF)
        return false;
    QuietLcms();
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc, cmsUInt32Number(size));
    if (!profile)
        return false;
    const bool known = SpaceOf(profile, space);
    cmsCloseProfile(profile);
    return known;
}

bool ProfiledImage8ToSrgb(const uint8_t* icc, size_t size, ImageBuffer8& image)
{
    if (!image.data || image.width <= 0 || image.height <= 0)
        return false;
    const std::unique_ptr<ProfileToSrgb> transform = ProfileToSrgb::Create(icc, size, ProfileInput::Picture8);
    if (!transform || (transform->Space() == ProfileSpace::Grey && !IsGreyPicture(image)))
        return false;
    for (int y = 0; y < image.height; ++y) {
        uint8_t* row = image.data + size_t(y) * size_t(image.width) * 4;
        transform->ConvertRow(row, row, size_t(image.width));
    }
    return true;
}

const std::vector<uint8_t>& SrgbProfileBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        QuietLcms();
        std::vector<uint8_t> out;
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (!srgb)
            return out;
        if (cmsMLU* text = cmsMLUalloc(nullptr, 1)) {
            cmsMLUsetASCII(text, "en", "US", "sRGB");
            cmsWriteTag(srgb, cmsSigProfileDescriptionTag, text);
            cmsMLUfree(text);
        }
        cmsUInt32Number size = 0;
        if (cmsSaveProfileToMem(srgb, nullptr, &size) && size) {
            out.resize(size);
            if (!cmsSaveProfileToMem(srgb, out.data(), &size) || out.size() < 128)
                out.clear();
            else // no creation time: the same photo saved twice gives the same bytes
                std::fill(out.begin() + 24, out.begin() + 36, uint8_t(0));
        }
        cmsCloseProfile(srgb);
        return out;
    }();
    return bytes;
}
