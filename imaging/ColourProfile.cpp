// A photo's embedded ICC profile: read, weighed against sRGB, and the public conversions into the
// working picture and into 8-bit sRGB (their tables in ProfileTables).
#include "imaging/ColourProfile.h"

#include "imaging/ColourTables.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ProfileTables.h"
#include "imaging/RowRanges.h"
#include "platform/ImageMetadata.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

using namespace profiletables;

namespace {

void QuietLcms()
{
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(nullptr); });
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
    case ProfileInput::Samples16Alpha:
        return space == ProfileSpace::Rgb ? TYPE_RGBA_16 : space == ProfileSpace::Grey ? TYPE_GRAYA_16 : 0;
    }
    return 0;
}

size_t InputStride(ProfileSpace space, ProfileInput input)
{
    if (input == ProfileInput::Picture8)
        return 4;
    const size_t samples = size_t(Channels(space)) + (WithAlpha(input) ? 1 : 0);
    return samples * (Wide(input) ? 2 : 1);
}

cmsHPROFILE OpenProfile(const uint8_t* icc, size_t size)
{
    return icc && size >= 132 && size <= 0x7FFFFFFF ? cmsOpenProfileFromMem(icc, cmsUInt32Number(size)) : nullptr;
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
    cmsHPROFILE source = OpenProfile(icc, size);
    if (source && target && SpaceOf(source, space))
        if (const cmsUInt32Number format = InputFormat(space, input)) {
            const bool coarse = Wide(input) || space != ProfileSpace::Rgb;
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

// ---- sRGB, whatever its profile is called ---------------------------------------------------

// How far, in 8-bit levels, a profile's colours may lie from sRGB's for the profile to be taken
// as sRGB. The sRGB profiles in use differ from each other by up to 1.41 (lcms2's version 2
// profile against its built-in one, at full green), and from sRGB as the standard defines it by
// up to 0.51 (the 3,144-byte profile cameras embed); Rec. 709, the nearest other space, is 16 off.
constexpr double kSrgbTolerance = 1.5;

// Each channel alone and the greys at every level (the tone curves), and a grid of colours (the
// colorants): the numbers a profile's colours are weighed at.
const std::vector<double>& SrgbProbe()
{
    static const std::vector<double> probe = [] {
        std::vector<double> in;
        for (int v = 0; v < 256; ++v)
            in.insert(in.end(), { v / 255.0, 0, 0, 0, v / 255.0, 0, 0, 0, v / 255.0, v / 255.0, v / 255.0, v / 255.0 });
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 15)
                for (int b = 0; b < 256; b += 15)
                    in.insert(in.end(), { r / 255.0, g / 255.0, b / 255.0 });
        return in;
    }();
    return probe;
}

// Whether colours shown (sRGB numbers, 0 to 1, clipped as sRGB clips) lie within the tolerance
// of the probe's numbers.
bool NearProbe(const std::vector<double>& shown)
{
    const std::vector<double>& in = SrgbProbe();
    for (size_t i = 0; i < in.size(); ++i)
        if (!(std::fabs(std::clamp(shown[i], 0.0, 1.0) - in[i]) * 255.0 <= kSrgbTolerance)) // NaN fails
            return false;
    return true;
}

double SrgbEncode(double l)
{
    return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

// A matrix-shaper profile weighed by its colorants and tone curves themselves: the probe through
// its curves and colorants, then sRGB's colorants and curve back (what lcms2 does with them, in
// doubles). -1 when the profile is no matrix-shaper, 0 or 1 for the answer.
int SrgbByColorants(cmsHPROFILE source)
{
    if (!ReadAsMatrixShaper(source))
        return -1;
    static const Matrix3* fromXyz = [] {
        auto* m = new Matrix3 {}; // read from the loader threads until exit
        Matrix3 toXyz;
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (!srgb || !ReadColorants(srgb, toXyz) || !Invert(toXyz, *m))
            *m = Matrix3 {};
        if (srgb)
            cmsCloseProfile(srgb);
        return m;
    }();
    Matrix3 toXyz;
    if (!ReadColorants(source, toXyz) || *fromXyz == Matrix3 {})
        return -1;
    const Matrix3 m = Multiply(*fromXyz, toXyz);
    const cmsTagSignature tags[3] = { cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag };
    std::array<std::array<double, 256>, 3> linear;
    for (size_t c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, tags[c]));
        if (!curve)
            return -1;
        for (int v = 0; v < 256; ++v)
            linear[c][size_t(v)] = cmsEvalToneCurveFloat(curve, float(v / 255.0));
    }
    const std::vector<double>& in = SrgbProbe();
    std::vector<double> shown(in.size());
    for (size_t i = 0; i < in.size(); i += 3) {
        double l[3];
        for (size_t c = 0; c < 3; ++c)
            l[c] = linear[c][size_t(std::lround(in[i + c] * 255.0))];
        for (size_t c = 0; c < 3; ++c)
            shown[i + c] = SrgbEncode(std::max(0.0, m[c * 3] * l[0] + m[c * 3 + 1] * l[1] + m[c * 3 + 2] * l[2]));
    }
    return NearProbe(shown) ? 1 : 0;
}

bool MeasureSrgb(const uint8_t* icc, size_t size)
{
    cmsHPROFILE source = OpenProfile(icc, size);
    if (!source)
        return false;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(source);
    if (cmsGetColorSpace(source) != cmsSigRgbData ||
        (kind != cmsSigDisplayClass && kind != cmsSigInputClass && kind != cmsSigOutputClass && kind != cmsSigColorSpaceClass)) {
        cmsCloseProfile(source);
        return false;
    }
    if (const int known = SrgbByColorants(source); known >= 0) {
        cmsCloseProfile(source);
        return known == 1;
    }
    // A table profile: weighed through lcms2's own transform into its sRGB.
    cmsHTRANSFORM t = nullptr;
    if (cmsHPROFILE srgb = cmsCreate_sRGBProfile()) {
        t = cmsCreateTransform(source, TYPE_RGB_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        cmsCloseProfile(srgb);
    }
    cmsCloseProfile(source);
    if (!t)
        return false;
    const std::vector<double>& in = SrgbProbe();
    std::vector<double> out(in.size());
    cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(in.size() / 3));
    cmsDeleteTransform(t);
    return NearProbe(out);
}

} // namespace

namespace {

uint64_t Fingerprint(const uint8_t* icc, size_t size)
{
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ icc[i]) * 1099511628211ull;
    return hash;
}

// Photos of one camera or program carry the same profile, and the album makes a transform for
// every thumbnail: the tables of the last few profiles are kept (a table profile's grid takes
// 274,625 evaluations of its pipeline to make).
std::shared_ptr<const TableRows> KeptTables(const uint8_t* icc, size_t size, ProfileSpace space, ProfileInput input)
{
    struct Kept {
        uint64_t hash = 0;
        size_t size = 0;
        ProfileInput input = ProfileInput::Picture8;
        std::shared_ptr<const TableRows> tables;
    };
    static std::mutex lock;
    static std::array<Kept, 8> kept;
    static size_t next = 0;
    const uint64_t hash = Fingerprint(icc, size);
    {
        std::lock_guard guard(lock);
        for (const Kept& k : kept)
            if (k.tables && k.size == size && k.hash == hash && k.input == input)
                return k.tables;
    }
    std::shared_ptr<const TableRows> made;
    if (cmsHPROFILE source = OpenProfile(icc, size)) {
        made = TableRows::Make(source, space, input);
        cmsCloseProfile(source);
    }
    if (made) {
        std::lock_guard guard(lock);
        kept[next] = { hash, size, input, made };
        next = (next + 1) % kept.size();
    }
    return made;
}

} // namespace

bool IsSrgbProfile(const uint8_t* icc, size_t size)
{
    if (!icc || size < 132)
        return false;
    QuietLcms();
    // Photos of one camera or program carry the same profile: the answer is kept for the last few.
    const uint64_t hash = Fingerprint(icc, size);
    struct Known {
        uint64_t hash = 0;
        size_t size = 0;
        bool srgb = false;
    };
    static std::mutex lock;
    static std::array<Known, 16> known;
    static size_t next = 0;
    {
        std::lock_guard guard(lock);
        for (const Known& k : known)
            if (k.size == size && k.hash == hash)
                return k.srgb;
    }
    const bool srgb = MeasureSrgb(icc, size);
    std::lock_guard guard(lock);
    known[next] = { hash, size, srgb };
    next = (next + 1) % known.size();
    return srgb;
}

// ---- into the working picture -----------------------------------------------------------------

std::unique_ptr<ProfileToWorking> ProfileToWorking::Create(const uint8_t* icc, size_t size, ProfileInput input)
{
    QuietLcms();
    PrepareScale();
    ProfileSpace space = ProfileSpace::Rgb;
    // Floats keep colours outside sRGB that the working primaries still hold.
    cmsHTRANSFORM transform = OpenTransform(icc, size, input, OpenLinearSrgb(), TYPE_RGB_FLT, space);
    if (!transform)
        return nullptr;
    std::unique_ptr<ProfileToWorking> made(new ProfileToWorking(transform, space, input));
    made->m_tables = KeptTables(icc, size, space, input);
    return made;
}

std::unique_ptr<ProfileToWorking> ProfileToWorking::ForPhoto(const ImageInfo& info, ProfileInput input)
{
    const ExifProperty* icc = info.FindProperty(platform::kPropertyIccProfile);
    if (!icc)
        return nullptr;
    // An 8-bit picture tagged sRGB holds what a file without a profile holds.
    if (!Wide(input) && IsSrgbProfile(icc->Value(), icc->length))
        return nullptr;
    return Create(icc->Value(), icc->length, input);
}

bool ProfileToWorking::AppliesToPhoto(const ImageInfo& info)
{
    const ExifProperty* icc = info.FindProperty(platform::kPropertyIccProfile);
    ProfileSpace space;
    return icc && !IsSrgbProfile(icc->Value(), icc->length) && ReadProfileSpace(icc->Value(), icc->length, space) &&
           InputFormat(space, ProfileInput::Picture8) != 0;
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
    const auto* s = static_cast<const uint8_t*>(samples);
    if (m_tables) {
        m_tables->Convert(s, d, count);
        return;
    }
    constexpr size_t kChunk = 512;
    float linear[kChunk * 3];
    const size_t stride = InputStride(m_space, m_input);
    for (size_t done = 0; done < count; done += kChunk) {
        const size_t n = std::min(kChunk, count - done);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), s + done * stride, linear, cmsUInt32Number(n));
        for (size_t i = 0; i < n; ++i) {
            uint16_t* p = d + (done + i) * 4;
            LinearToWorking(linear + i * 3, p);
            if (m_input == ProfileInput::Picture8) {
                p[3] = Alpha8(s[(done + i) * 4 + 3]);
            } else if (WithAlpha(m_input)) {
                uint16_t a;
                std::memcpy(&a, s + (done + i) * stride + stride - 2, 2);
                p[3] = a;
            } else {
                p[3] = 0xFFFF;
            }
        }
    }
}

bool ProfileToWorking::ConvertRowToSrgb8(const void* samples, uint8_t* bgra8, size_t count) const
{
    if (!m_tables || !m_tables->ConvertsToSrgb8())
        return false;
    m_tables->ConvertToSrgb8(static_cast<const uint8_t*>(samples), bgra8, count);
    return true;
}

// ---- into sRGB ------------------------------------------------------------------------------

std::unique_ptr<ProfileToSrgb> ProfileToSrgb::Create(const uint8_t* icc, size_t size, ProfileInput input)
{
    QuietLcms();
    ProfileSpace space = ProfileSpace::Rgb;
    if (!ReadProfileSpace(icc, size, space))
        return nullptr;
    // Colours show as the editor shows them: the working picture's, in 8 bits. CMYK inks go
    // straight to sRGB through lcms2.
    if (space != ProfileSpace::Cmyk) {
        std::unique_ptr<ProfileToWorking> working = ProfileToWorking::Create(icc, size, input);
        if (!working)
            return nullptr;
        BuildGammaTables();
        std::unique_ptr<ProfileToSrgb> made(new ProfileToSrgb(nullptr, working->Space(), input));
        made->m_working = std::move(working);
        made->m_serial = NextTablesSerial();
        return made;
    }
    cmsHTRANSFORM transform = OpenTransform(icc, size, input, cmsCreate_sRGBProfile(), TYPE_BGRA_8, space);
    if (!transform)
        return nullptr;
    return std::unique_ptr<ProfileToSrgb>(new ProfileToSrgb(transform, space, input));
}

ProfileToSrgb::~ProfileToSrgb()
{
    if (m_transform)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
}

void ProfileToSrgb::ConvertRow(const void* samples, uint8_t* out, size_t count) const
{
    constexpr size_t kChunk = 512;
    const auto* s = static_cast<const uint8_t*>(samples);
    const size_t stride = InputStride(m_space, m_input);
    if (m_working && m_working->ConvertRowToSrgb8(s, out, count))
        return;
    if (m_working && m_input == ProfileInput::Picture8) {
        // As the working conversion keeps the colours it made, so does this its 8-bit ones.
        struct Made {
            uint64_t serial = 0;
            std::array<uint32_t, size_t(1) << ColourCache::kBits> key;
            std::array<std::array<uint8_t, 3>, size_t(1) << ColourCache::kBits> value;
        };
        thread_local std::unique_ptr<Made> made;
        if (!made)
            made.reset(new Made);
        if (made->serial != m_serial) {
            made->key.fill(ColourCache::kNone);
            made->serial = m_serial;
        }
        for (size_t i = 0; i < count; ++i, s += 4, out += 4) {
            const uint32_t key = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
            const uint32_t slot = (key * 2654435761u) >> (32 - ColourCache::kBits);
            const uint8_t alpha = s[3]; // taken first: out may be the input
            if (made->key[slot] != key) {
                uint16_t working[4];
                uint8_t shown[4];
                m_working->ConvertRow(s, working, 1);
                ConvertPixel16To8(working, shown);
                std::memcpy(made->value[slot].data(), shown, 3);
                made->key[slot] = key;
            }
            std::memcpy(out, made->value[slot].data(), 3);
            out[3] = alpha;
        }
        return;
    }
    if (m_working) {
        uint16_t working[kChunk * 4];
        for (size_t done = 0; done < count; done += kChunk) {
            const size_t n = std::min(kChunk, count - done);
            m_working->ConvertRow(s + done * stride, working, n);
            for (size_t i = 0; i < n; ++i)
                ConvertPixel16To8(working + i * 4, out + (done + i) * 4);
        }
        return;
    }
    uint8_t alpha[kChunk];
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
    if (!image.data || image.width <= 0 || image.height <= 0 || IsSrgbProfile(icc, size))
        return false;
    const std::unique_ptr<ProfileToSrgb> transform = ProfileToSrgb::Create(icc, size, ProfileInput::Picture8);
    if (!transform || (transform->Space() == ProfileSpace::Grey && !IsGreyPicture(image)))
        return false;
    const size_t w = size_t(image.width);
    return RunRowRanges(image.height, int64_t(w) * 8, [&](int y0, int y1) {
        uint8_t* rows = image.data + size_t(y0) * w * 4;
        transform->ConvertRow(rows, rows, w * size_t(y1 - y0));
        return true;
    });
}

int PhotoNumbersMode(const ImageInfo& info)
{
    if (info.colorSpace != 2)
        return kConvertSrgb;
    // A profile that says sRGB outweighs the EXIF field: a program that made a camera's photo
    // sRGB kept its EXIF block (published Olympus E-M1 and Sony NEX-3N photos say uncalibrated
    // beside an sRGB profile, the Sony's interoperability index sRGB too).
    const ExifProperty* icc = info.FindProperty(platform::kPropertyIccProfile);
    return icc && IsSrgbProfile(icc->Value(), icc->length) ? kConvertSrgb : kConvertAdobe;
}

bool PhotoToSrgb8(const ImageInfo& info, ImageBuffer8& image)
{
    if (!image.data)
        return false;
    if (const ExifProperty* icc = info.FindProperty(platform::kPropertyIccProfile))
        if (ProfiledImage8ToSrgb(icc->Value(), icc->length, image))
            return true;
    if (PhotoNumbersMode(info) != kConvertAdobe)
        return false;
    BuildGammaTables();
    AdobeRgbToSrgb8(image);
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
