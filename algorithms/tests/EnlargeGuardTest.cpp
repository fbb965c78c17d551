// The print's enlargement of a real photo, step by step and whole, pinned by hashes.
//
// These hashes were taken from the program's own output, so they prove nothing about being right
// (the model tests in DiffuseDeblurTest.cpp and the exact-value tests beside the resizers do
// that): they only guard against change, so that work on speed keeps every byte. A deliberate
// change of the pictures' arithmetic updates them.
#include "algorithms/AlgorithmRandom.h"
#include "algorithms/ImageSize.h"
#include "algorithms/IterAntiBlur.h"
#include "algorithms/ResEnhance.h"
#include "algorithms/X3Enlarge.h"
#include "algorithms/tests/AlgorithmTestSupport.h"

#include <gtest/gtest.h>

#include "algorithms/PixelAccess.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"

#include <filesystem>
#include <functional>

namespace {

// A crop of a real camera photo (mate-backgrounds' Storm: cloud edges over land, grass), as the
// print takes it (8 bits made 16 through the sRGB tables).
ImageBuffer16 PhotoCrop(int left, int top, int w, int h)
{
    static const ImageBuffer16 photo = [] {
        BuildGammaTables();
        const std::filesystem::path path = "/usr/share/backgrounds/mate/nature/Storm.jpg";
        ImageBuffer8 p8{};
        ImageBuffer16 p16{};
        if (!std::filesystem::exists(path) || !LoadImage8(path.u16string().c_str(), p8) ||
            !ConvertImage8To16(p16, p8, kConvertSrgb))
            FreeImageBuffer(p16);
        FreeImageBuffer(p8);
        return p16;
    }();
    ImageBuffer16 crop{};
    if (photo.data && photo.width >= left + w && photo.height >= top + h && AllocImage16(crop, w, h))
        for (int y = 0; y < h; ++y)
            std::copy_n(Row16(photo, top + y) + size_t(left) * 4, size_t(w) * 4, Row16(crop, y));
    return crop;
}

struct GuardCase {
    const char* what;
    int left, top, w, h;
    uint64_t hash;
    std::function<int(const ImageBuffer16&, ImageBuffer16&)> run;
};

int PrintEnlargement(const ImageBuffer16& src, ImageBuffer16& dst, int width, int height)
{
    // The print preparation's settings.
    CImageSize is;
    is.m_params.enhance = 1;
    is.m_params.areaValue = 90;
    is.m_params.sharpenAmount = 100;
    return is.SmartResize(src, dst, width, height);
}

TEST(EnlargeGuard, RealPhotoKeepsItsBytes)
{
    const GuardCase cases[] = {
        // 2000 px printed 2466 px wide: three bands of 100 source rows, the last cut short.
        {"the print's smart enlargement", 400, 500, 100, 230, 0xa4712d3841e69cb1ull,
         [](const ImageBuffer16& s, ImageBuffer16& d) { return PrintEnlargement(s, d, 123, 284); }},
        // A larger factor: each band's enlarged rows fall on other target rows.
        {"a smart enlargement by 1.9", 900, 640, 90, 70, 0x7a307426e42054f7ull,
         [](const ImageBuffer16& s, ImageBuffer16& d) { return PrintEnlargement(s, d, 171, 133); }},
        {"the tripling alone", 400, 500, 90, 106, 0xb120fa747a7f7c9bull,
         [](const ImageBuffer16& s, ImageBuffer16& d) {
             CX3Enlarge x3;
             return x3.Enlarge(s, d);
         }},
        // Target planes of a few megabytes (one block of large pages), after a taller picture
        // on the same object.
        {"the tripling of a larger crop after a taller one", 500, 300, 330, 200, 0x3374857c3fe06fb8ull,
         [](const ImageBuffer16& s, ImageBuffer16& d) {
             CX3Enlarge x3;
             ScopedImage taller(PhotoCrop(500, 300, 330, 240)), first;
             if (!x3.Enlarge(*taller, *first))
                 return 0;
             SeedAlgorithmRand(41);
             return x3.Enlarge(s, d);
         }},
        {"the tripling's deblur", 700, 600, 270, 210, 0x1b0b82bccfc79d2full,
         [](const ImageBuffer16& s, ImageBuffer16& d) {
             const IterAntiBlurParams p = TriplingDeblurParams(100);
             CIterAntiBlur ab;
             ab.SetSource(const_cast<ImageBuffer16*>(&s));
             ab.SetDestination(&d);
             ab.SetParams(&p);
             return ab.Run();
         }},
        // A band large enough for its work planes to share one mapping, after a taller one on
        // the same object (the tripling's last band, shorter than the others).
        {"the tripling's deblur of a large band after a taller one", 300, 400, 840, 480, 0x6fa3cf7ce4989d01ull,
         [](const ImageBuffer16& s, ImageBuffer16& d) {
             const IterAntiBlurParams p = TriplingDeblurParams(100);
             CIterAntiBlur ab;
             ScopedImage taller(PhotoCrop(300, 400, 840, 540)), first;
             ab.SetSource(&*taller);
             ab.SetDestination(&*first);
             ab.SetParams(&p);
             if (!ab.Run())
                 return 0;
             ab.SetSource(const_cast<ImageBuffer16*>(&s));
             ab.SetDestination(&d);
             return ab.Run();
         }},
        {"the resolution enhancement", 700, 600, 330, 210, 0xf76863e0206521d8ull,
         [](const ImageBuffer16& s, ImageBuffer16& d) {
             CResEnhance re;
             return re.Enhance(0.66 * 1.233 + 0.33, s, d);
         }},
    };
    for (const GuardCase& c : cases) {
        ScopedImage src(PhotoCrop(c.left, c.top, c.w, c.h));
        if (!src->data)
            GTEST_SKIP() << "mate-backgrounds' Storm.jpg is missing (scripts/setup.sh test installs it)";
        uint64_t got[2] = {};
        for (int k = 0; k < 2; ++k) {
            WorkerScope scope(k == 0 ? 0 : 8);
            ScopedImage dst;
            SeedAlgorithmRand(41);
            ASSERT_EQ(c.run(*src, *dst), 1) << c.what;
            got[k] = Fingerprint(*dst);
        }
        EXPECT_EQ(got[0], c.hash) << c.what << ": 0x" << std::hex << got[0];
        EXPECT_EQ(got[1], got[0]) << c.what << " with eight helpers";
    }
}

} // namespace
