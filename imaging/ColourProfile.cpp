#include "imaging/ColourProfile.h"

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "platform/ImageMetadata.h"

#include <lcms2.h>

#include <algorithm>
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

uint16_t ToLevel(double v)
{
    v *= 65535.0;
    return v <= 0 ? 0 : v >= 65535.0 ? 65535 : uint16_t(v);
}

} // namespace

std::unique_ptr<ProfileToWorking> ProfileToWorking::Create(const uint8_t* icc, size_t size)
{
    if (!icc || size < 132 || size > 0x7FFFFFFF)
        return nullptr;
    QuietLcms();
    cmsHPROFILE source = cmsOpenProfileFromMem(icc, cmsUInt32Number(size));
    if (!source)
        return nullptr;
    cmsHTRANSFORM transform = nullptr;
    if (cmsGetColorSpace(source) == cmsSigRgbData) {
        cmsHPROFILE target = OpenLinearSrgb();
        // Floats keep colours outside sRGB that the working primaries still hold.
        if (target)
            transform = cmsCreateTransform(source, TYPE_BGRA_8, target, TYPE_BGR_FLT, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_NOCACHE);
        if (target)
            cmsCloseProfile(target);
    }
    cmsCloseProfile(source);
    if (!transform)
        return nullptr;
    return std::unique_ptr<ProfileToWorking>(new ProfileToWorking(transform));
}

std::unique_ptr<ProfileToWorking> ProfileToWorking::ForPhoto(const ImageInfo& info)
{
    const ExifProperty* icc = info.FindProperty(platform::kPropertyIccProfile);
    return icc ? Create(icc->Value(), icc->length) : nullptr;
}

ProfileToWorking::~ProfileToWorking()
{
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
}

void ProfileToWorking::ConvertRow(const uint8_t* s, uint16_t* d, size_t count) const
{
    constexpr size_t kChunk = 1024;
    float linear[kChunk * 3];
    for (size_t done = 0; done < count; done += kChunk) {
        const size_t n = std::min(kChunk, count - done);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), s + done * 4, linear, cmsUInt32Number(n));
        for (size_t i = 0; i < n; ++i) {
            const double b = linear[i * 3], g = linear[i * 3 + 1], r = linear[i * 3 + 2];
            uint16_t* p = d + (done + i) * 4;
            // The working primaries, as the sRGB tables mix them.
            p[0] = ToLevel(0.958839 * b + 0.041166 * g);
            p[1] = ToLevel(g);
            p[2] = ToLevel(0.715146 * r + 0.284856 * g);
            const uint8_t a = s[(done + i) * 4 + 3];
            p[3] = a == 255 ? 0xFFFF : uint16_t(a << 8);
        }
    }
}

bool ProfiledImage8ToSrgb(const uint8_t* icc, size_t size, ImageBuffer8& image)
{
    if (!icc || size < 132 || size > 0x7FFFFFFF || !image.data || image.width <= 0 || image.height <= 0)
        return false;
    QuietLcms();
    cmsHPROFILE source = cmsOpenProfileFromMem(icc, cmsUInt32Number(size));
    if (!source)
        return false;
    cmsHTRANSFORM transform = nullptr;
    if (cmsGetColorSpace(source) == cmsSigRgbData) {
        cmsHPROFILE target = cmsCreate_sRGBProfile();
        if (target)
            transform = cmsCreateTransform(source, TYPE_BGRA_8, target, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_COPY_ALPHA);
        if (target)
            cmsCloseProfile(target);
    }
    cmsCloseProfile(source);
    if (!transform)
        return false;
    for (int y = 0; y < image.height; ++y) {
        uint8_t* row = image.data + size_t(y) * size_t(image.width) * 4;
        cmsDoTransform(transform, row, row, cmsUInt32Number(image.width));
    }
    cmsDeleteTransform(transform);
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
