// Photos with an embedded colour profile open with the profile's colours, are saved as sRGB
// with the profile that says so, and read back the same; photos without one are untouched.
#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "imaging/tests/ForeignPhoto.h"

#include "platform/ImageMetadata.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace testutil;

namespace {

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// sRGB colours, saturated ones included (Adobe RGB and Display P3 hold them all).
const std::vector<uint8_t> kColours = {
    0, 200, 0,     200, 30, 40,    20, 60, 200,   128, 128, 128,
    250, 240, 10,  10, 10, 10,     255, 255, 255, 90, 160, 210,
};
constexpr int kBlock = 16;
constexpr int kCount = 8;

// A picture of one flat block per colour, as the file's numbers.
std::vector<uint8_t> BlockPicture(const std::vector<uint8_t>& colours)
{
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kBlock; ++y)
        for (int c = 0; c < kCount; ++c)
            for (int x = 0; x < kBlock; ++x)
                rgb.insert(rgb.end(), colours.begin() + c * 3, colours.begin() + c * 3 + 3);
    return rgb;
}

// The file: numbers of the space, written by ImageMagick, the profile assigned (not converted)
// by it too; profile empty for a file without one.
std::string MakeFile(TempFolder& dir, const std::string& name, const std::vector<uint8_t>& numbers,
                     const std::vector<uint8_t>& profile)
{
    const std::string raw = dir / (name + ".rgb");
    WriteAll(raw, BlockPicture(numbers));
    const std::string path = dir / name;
    std::string args = "-size " + std::to_string(kBlock * kCount) + "x" + std::to_string(kBlock) + " -depth 8 rgb:" + Quote(raw);
    if (!profile.empty()) {
        const std::string icc = dir / (name + ".icc");
        WriteAll(icc, profile);
        args += " -profile " + Quote(icc);
    }
    args += " -quality 100 -sampling-factor 1x1";
    EXPECT_TRUE(Convert(args, path));
    return path;
}

// The 8-bit sRGB picture the program shows of a document's layer.
std::vector<uint8_t> Shown(CZDDoc& doc)
{
    std::vector<uint8_t> out;
    CZDLayer* layer = doc.GetLayer(0);
    if (!layer || !layer->pixels.data)
        return out;
    for (int c = 0; c < kCount; ++c) {
        uint8_t bgra[4];
        const size_t at = (size_t(kBlock / 2) * size_t(layer->pixels.width) + size_t(c * kBlock + kBlock / 2)) * 4;
        ConvertPixel16To8(layer->pixels.data + at, bgra);
        out.insert(out.end(), { bgra[2], bgra[1], bgra[0] });
    }
    return out;
}

// The numbers of a file at the blocks' centres, read through its own profile into sRGB by lcms2
// (as any colour-managed program shows it); sRGB when it has none.
std::vector<uint8_t> SeenInOtherPrograms(const std::string& path)
{
    ImageBuffer8 picture;
    std::vector<uint8_t> numbers;
    if (!LoadImage8(U16(path).c_str(), picture))
        return numbers;
    for (int c = 0; c < kCount; ++c) {
        const uint8_t* p = picture.data + (size_t(kBlock / 2) * size_t(picture.width) + size_t(c * kBlock + kBlock / 2)) * 4;
        numbers.insert(numbers.end(), { p[2], p[1], p[0] });
    }
    FreeImageBuffer(picture);
    platform::ImageMetadata meta;
    EXPECT_TRUE(meta.ReadFile(path));
    const platform::PropertyItem* icc = meta.Find(platform::kPropertyIccProfile);
    if (!icc)
        return numbers;
    cmsHPROFILE from = cmsOpenProfileFromMem(icc->value.data(), cmsUInt32Number(icc->value.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<uint8_t> out(numbers.size());
    if (t)
        cmsDoTransform(t, numbers.data(), out.data(), kCount);
    else
        ADD_FAILURE() << "unusable profile in " << path;
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return out;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return 999;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// What the editor's save does: the document to sRGB bytes, encoded, the kept items put back.
std::string SaveBack(CZDDoc& doc, ImageInfo& info, TempFolder& dir, const std::string& name)
{
    ImageBuffer8 picture;
    EXPECT_EQ(ConvertImage16To8(doc.GetLayer(0)->pixels, picture), 1);
    const std::string saved = dir / name;
    EXPECT_EQ(JpegWriter().SaveFile(U16(saved).c_str(), picture, 200), 1); // quality 100, full chroma
    FreeImageBuffer(picture);
    EXPECT_EQ(info.WriteBack(U16(saved).c_str()), 1);
    return saved;
}

class ColourProfile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

} // namespace

TEST_F(ColourProfile, EmbeddedProfilesAreShownSavedAndReadBackAsTheirColours)
{
    std::string table = "file | shown | saved | re-read: largest difference in 8-bit levels of what the program shows\n"
                        "from the file through its profile (lcms2), of the saved file through its profile from what was\n"
                        "shown, and of the saved file reopened from the saved file through its profile\n";
    for (const char* ext : { "jpg", "png", "tif" }) {
        for (RgbSpace space : { RgbSpace::Srgb, RgbSpace::AdobeRgb, RgbSpace::DisplayP3 }) {
            const std::string what = std::string(RgbSpaceName(space)) + " " + ext;
            SCOPED_TRACE(what);
            TempFolder dir;
            const std::vector<uint8_t> numbers = SrgbToSpace(kColours, space);
            if (space != RgbSpace::Srgb) {
                ASSERT_GT(MaxDifference(numbers, kColours), 10); // the numbers alone would show wrong colours
            }
            const std::string path = MakeFile(dir, std::string("photo.") + ext, numbers, RgbSpaceProfileBytes(space));

            // The reference: the file's numbers through its profile into sRGB by lcms2, as a
            // colour-managed program shows them (for a JPEG, after the same decode); for the
            // lossless files also the colours they were made of.
            const std::vector<uint8_t> reference = SeenInOtherPrograms(path);
            if (std::string(ext) != "jpg") {
                EXPECT_LE(MaxDifference(reference, kColours), 2);
            }
            CZDDoc doc;
            ASSERT_NE(doc.OpenImage(U16(path)), 0);
            const std::vector<uint8_t> shownColours = Shown(doc);
            const int shown = MaxDifference(shownColours, reference);
            EXPECT_LE(shown, 2);

            ImageInfo info;
            ASSERT_EQ(info.ReadFile(U16(path).c_str()), 1);
            ASSERT_NE(info.FindProperty(platform::kPropertyIccProfile), nullptr);
            const std::string saved = SaveBack(doc, info, dir, "saved.jpg");
            const std::vector<uint8_t> savedColours = SeenInOtherPrograms(saved);
            const int inOthers = MaxDifference(savedColours, shownColours);
            EXPECT_LE(inOthers, 2);
            // The saved numbers are sRGB, and the file says so: its profile is sRGB's, EXIF too.
            platform::ImageMetadata meta;
            ASSERT_TRUE(meta.ReadFile(saved));
            const platform::PropertyItem* icc = meta.Find(platform::kPropertyIccProfile);
            EXPECT_TRUE(icc && icc->value == SrgbProfileBytes()) << "the saved file's profile is not sRGB's";
            const platform::PropertyItem* space = meta.Find(kTagColorSpace);
            EXPECT_TRUE(space && space->value == (std::vector<uint8_t> { 1, 0 }));

            CZDDoc again;
            ASSERT_NE(again.OpenImage(U16(saved)), 0);
            const int reread = MaxDifference(Shown(again), savedColours);
            EXPECT_LE(reread, 2);
            // Against the colours the file was made of, codec losses included.
            const int shownFromColours = MaxDifference(shownColours, kColours);
            const int savedFromColours = MaxDifference(savedColours, kColours);
            if (std::string(ext) != "jpg") {
                EXPECT_LE(shownFromColours, 2);
                EXPECT_LE(savedFromColours, 2);
            }
            char line[200];
            std::snprintf(line, sizeof line, "%-15s | %d | %d | %d | from the colours made of: shown %d, saved %d\n", what.c_str(),
                          shown, inOthers, reread, shownFromColours, savedFromColours);
            table += line;
        }
    }
    std::printf("%s", table.c_str());
}

TEST_F(ColourProfile, FilesWithoutAProfileConvertAsBefore)
{
    // The EXIF rule alone: the document holds exactly the table conversion of the decoded
    // numbers, and a save adds no profile.
    for (const char* ext : { "jpg", "png", "tif" }) {
        SCOPED_TRACE(ext);
        TempFolder dir;
        const std::string path = MakeFile(dir, std::string("plain.") + ext, kColours, {});
        ImageBuffer8 decoded;
        ASSERT_EQ(LoadImage8(U16(path).c_str(), decoded), 1);
        ImageBuffer16 expected;
        if (std::string(ext) == "jpg")
            ASSERT_EQ(ConvertJpegPicture16(decoded, expected, kConvertSrgb), 1);
        else
            ASSERT_EQ(ConvertImage8To16(expected, decoded, kConvertSrgb), 1);
        FreeImageBuffer(decoded);
        CZDDoc doc;
        ASSERT_NE(doc.OpenImage(U16(path)), 0);
        const ImageBuffer16& got = doc.GetLayer(0)->pixels;
        ASSERT_EQ(got.byteSize, expected.byteSize);
        EXPECT_EQ(std::memcmp(got.data, expected.data, got.byteSize), 0);
        FreeImageBuffer(expected);

        ImageInfo info;
        ASSERT_EQ(info.ReadFile(U16(path).c_str()), 1);
        const std::string saved = SaveBack(doc, info, dir, "saved.jpg");
        platform::ImageMetadata meta;
        ASSERT_TRUE(meta.ReadFile(saved));
        EXPECT_EQ(meta.Find(platform::kPropertyIccProfile), nullptr);
    }
}

TEST_F(ColourProfile, UnusableProfilesFallBackToTheExifRule)
{
    const std::vector<uint8_t> srgb = RgbSpaceProfileBytes(RgbSpace::Srgb);
    std::vector<uint8_t> cut(srgb.begin(), srgb.begin() + 200);
    std::vector<uint8_t> grey;
    {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        cmsHPROFILE g = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsUInt32Number size = 0;
        cmsSaveProfileToMem(g, nullptr, &size);
        grey.resize(size);
        cmsSaveProfileToMem(g, grey.data(), &size);
        cmsCloseProfile(g);
        cmsFreeToneCurve(curve);
    }
    EXPECT_NE(ProfileToWorking::Create(srgb.data(), srgb.size()), nullptr);
    EXPECT_EQ(ProfileToWorking::Create(cut.data(), cut.size()), nullptr);
    EXPECT_EQ(ProfileToWorking::Create(grey.data(), grey.size()), nullptr);
    EXPECT_EQ(ProfileToWorking::Create(nullptr, 0), nullptr);
    std::vector<uint8_t> junk(600, 0x5A);
    EXPECT_EQ(ProfileToWorking::Create(junk.data(), junk.size()), nullptr);
}

TEST_F(ColourProfile, ThumbnailsAndPreviewsShowWhatTheEditorShows)
{
    // The numbers at the blocks' centres, in a picture of the file's shape at any size.
    auto colours = [](const ImageBuffer8& picture) {
        std::vector<uint8_t> out;
        if (!picture.data || picture.width * kBlock != picture.height * kBlock * kCount)
            return out;
        for (int c = 0; c < kCount; ++c) {
            const size_t x = size_t(c * kBlock + kBlock / 2) * size_t(picture.width) / size_t(kBlock * kCount);
            const uint8_t* p = picture.data + (size_t(picture.height / 2) * size_t(picture.width) + x) * 4;
            out.insert(out.end(), { p[2], p[1], p[0] });
        }
        return out;
    };
    struct Picture {
        ImageBuffer8 p {};
        ~Picture() { FreeImageBuffer(p); }
    };
    const struct {
        const char* name;
        RgbSpace space;
        bool profile;
    } cases[] = {
        { "adobe.jpg", RgbSpace::AdobeRgb, true }, { "p3.png", RgbSpace::DisplayP3, true },
        { "adobe.tif", RgbSpace::AdobeRgb, true }, { "plain.png", RgbSpace::Srgb, false },
        { "plain.jpg", RgbSpace::Srgb, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::vector<uint8_t> none;
        const std::string path =
            MakeFile(dir, c.name, SrgbToSpace(kColours, c.space), c.profile ? RgbSpaceProfileBytes(c.space) : none);
        CZDDoc doc;
        ASSERT_NE(doc.OpenImage(U16(path)), 0);
        const std::vector<uint8_t> editor = Shown(doc);
        Picture numbers;
        ASSERT_EQ(LoadImage8(U16(path).c_str(), numbers.p), 1);
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(way == 0 ? "thumbnail" : way == 1 ? "fast thumbnail" : "preview");
            Picture picture;
            const int ok = way == 2 ? LoadImage8Shown(U16(path).c_str(), picture.p)
                                    : LoadThumbnail(U16(path).c_str(), 200, picture.p, way == 1);
            ASSERT_GE(ok, 1);
            const std::vector<uint8_t> seen = colours(picture.p);
            ASSERT_EQ(seen.size(), editor.size());
            EXPECT_LE(MaxDifference(seen, editor), 2);
            if (!c.profile && way == 2) {
                ASSERT_EQ(picture.p.byteSize, numbers.p.byteSize);
                EXPECT_EQ(std::memcmp(picture.p.data, numbers.p.data, numbers.p.byteSize), 0) << "no profile: the numbers as they are";
            }
        }
    }
}
