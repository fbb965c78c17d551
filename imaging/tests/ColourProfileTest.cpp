// Photos with an embedded colour profile open with the profile's colours, are saved as sRGB
// with the profile that says so, and read back the same; photos without one are untouched.
#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/JpegChroma.h"
#include "imaging/tests/ForeignPhoto.h"
#include "imaging/tests/OwnJpegFile.h"

#include "platform/ImageMetadata.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>

using namespace testutil;

namespace {

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Where Debian's colour profile packages put their files.
const char* const kIccFolder = "/usr/share/color/icc/";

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
    EXPECT_TRUE(WriteOwnJpegFile(U16(saved), picture, 200)); // quality 100, full chroma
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
            // The file's own 8-bit numbers of a wide space are up to 2 levels off the colours
            // (Display P3), and the JPEG save adds up to 1.
            if (std::string(ext) != "jpg") {
                EXPECT_LE(shownFromColours, 2);
                EXPECT_LE(savedFromColours, 3);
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
    // A grey profile reads grey pictures only; a colour picture beside it keeps the EXIF rule.
    const std::unique_ptr<ProfileToWorking> greyProfile = ProfileToWorking::Create(grey.data(), grey.size());
    ASSERT_NE(greyProfile, nullptr);
    ImageBuffer8 picture;
    ASSERT_EQ(AllocImage8(picture, 2, 1), 1);
    const uint8_t pixels[8] = { 90, 90, 90, 255, 40, 40, 40, 255 };
    std::memcpy(picture.data, pixels, 8);
    EXPECT_TRUE(greyProfile->Describes(picture));
    picture.data[5] = 41;
    EXPECT_FALSE(greyProfile->Describes(picture));
    FreeImageBuffer(picture);
    // A CMYK profile reads inks, which no 8-bit picture of colours holds.
    const std::vector<uint8_t> cmyk = ReadAll(std::string(kIccFolder) + "ghostscript/ps_cmyk.icc");
    ASSERT_FALSE(cmyk.empty());
    EXPECT_EQ(ProfileToWorking::Create(cmyk.data(), cmyk.size()), nullptr);
    EXPECT_NE(ProfileToWorking::Create(cmyk.data(), cmyk.size(), ProfileInput::Samples8), nullptr);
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

// ---- files in other spaces, against lcms2's own transform ------------------------------------

namespace {

// A picture's numbers as the file holds them: channels (3 RGB, 1 grey, 4 CMYK inks with full ink
// at the top) of bits each, rows from the top.
struct Samples {
    int width = 0, height = 0, channels = 0, bits = 8;
    std::vector<uint16_t> v;
};

std::vector<uint8_t> ProfileFile(const std::string& name)
{
    std::vector<uint8_t> bytes = ReadAll(kIccFolder + name);
    EXPECT_FALSE(bytes.empty()) << kIccFolder << name
                                << " is missing: scripts/setup.sh test installs colord-data, icc-profiles-free and libgs-common";
    return bytes;
}

std::vector<uint8_t> SaveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile that is a table, not a matrix: A2B0 is a 17-point grid from the numbers to
// Lab, sampled from Wide Gamut RGB, as scanner and camera profiles are made.
std::vector<uint8_t> LutRgbProfile()
{
    const std::vector<uint8_t> wide = ProfileFile("colord/WideGamutRGB.icc");
    cmsHPROFILE from = cmsOpenProfileFromMem(wide.data(), cmsUInt32Number(wide.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(from, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(from);
    cmsCloseProfile(lab);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* t) -> cmsInt32Number {
            cmsDoTransform(static_cast<cmsHTRANSFORM>(t), in, out, 1);
            return 1;
        },
        toLab, 0);
    // Version 4 tables have curves on both sides of the grid.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, grid);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, lut);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    if (cmsMLU* text = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(text, "en", "US", "Wide Gamut RGB table");
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    }
    cmsPipelineFree(lut);
    cmsDeleteTransform(toLab);
    return SaveProfile(profile);
}

// Each colour of the pictures below fills a patch of this many pixels square: the saved
// pictures are compared at the patches' centres, where the save's error diffusion carries only
// the patch's own rounding (from a neighbour of another colour it may carry several levels).
constexpr int kPatch = 3;

// Every combination of some levels per channel, one patch each: primaries, secondaries,
// darks and colours far outside sRGB among them. 16-bit levels lie off the 8-bit grid.
Samples GridPicture(int channels, int bits)
{
    static const uint16_t rgb16[16] = { 0, 90, 300, 900, 2000, 3500, 6000, 9000, 13000, 18000, 24000, 31000, 39000, 47000, 57000, 65535 };
    static const uint16_t cmyk8[6] = { 0, 51, 102, 153, 204, 255 };
    static const uint16_t cmyk16[6] = { 0, 7000, 19000, 33000, 50500, 65535 };
    Samples s;
    s.channels = channels;
    s.bits = bits;
    std::vector<uint16_t> colours;
    int across;
    if (channels == 1) {
        across = 32;
        for (int i = 0; i < 1024; ++i)
            colours.push_back(bits == 8 ? uint16_t(i / 4) : uint16_t(i * 65535 / 1023));
    } else {
        const int levels = channels == 3 ? 16 : 6;
        across = channels == 3 ? 64 : 36;
        int count = 1;
        for (int c = 0; c < channels; ++c)
            count *= levels;
        for (int i = 0; i < count; ++i)
            for (int c = 0, n = i; c < channels; ++c, n /= levels) {
                const int k = n % levels;
                colours.push_back(channels == 3 ? (bits == 8 ? uint16_t(k * 17) : rgb16[k]) : (bits == 8 ? cmyk8[k] : cmyk16[k]));
            }
    }
    const int count = int(colours.size()) / channels;
    s.width = across * kPatch;
    s.height = count / across * kPatch;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const size_t c = size_t((y / kPatch) * across + x / kPatch) * size_t(channels);
            s.v.insert(s.v.end(), colours.begin() + std::ptrdiff_t(c), colours.begin() + std::ptrdiff_t(c) + channels);
        }
    return s;
}

// The patches' centres of an RGB picture of that layout.
std::vector<uint8_t> PatchCentres(const std::vector<uint8_t>& rgb, int width)
{
    std::vector<uint8_t> out;
    const size_t height = rgb.size() / 3 / size_t(width);
    for (size_t y = kPatch / 2; y < height; y += kPatch)
        for (size_t x = kPatch / 2; x < size_t(width); x += kPatch)
            out.insert(out.end(), rgb.begin() + std::ptrdiff_t((y * size_t(width) + x) * 3),
                       rgb.begin() + std::ptrdiff_t((y * size_t(width) + x) * 3 + 3));
    return out;
}

// The file of those numbers with the profile assigned, written by ImageMagick.
std::string WriteSamples(TempFolder& dir, const std::string& name, const Samples& s, const std::vector<uint8_t>& icc)
{
    std::vector<uint8_t> raw;
    for (uint16_t v : s.v) {
        if (s.bits == 16)
            raw.push_back(uint8_t(v >> 8));
        raw.push_back(uint8_t(v));
    }
    const std::string rawPath = dir / (name + ".raw"), iccPath = dir / (name + ".icc"), path = dir / name;
    WriteAll(rawPath, raw);
    WriteAll(iccPath, icc);
    const char* kind = s.channels == 3 ? "rgb:" : s.channels == 1 ? "gray:" : "cmyk:";
    EXPECT_TRUE(Convert("-endian MSB -size " + std::to_string(s.width) + "x" + std::to_string(s.height) + " -depth " +
                            std::to_string(s.bits) + " " + kind + Quote(rawPath) + " -profile " + Quote(iccPath) +
                            " -quality 95 -sampling-factor 1x1",
                        path));
    return path;
}

struct JpegFailure {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's own decode: RGB or grey numbers, or the inks of a CMYK file (Adobe's files store
// 255 - ink).
Samples DecodeWithLibjpeg(const std::string& path)
{
    Samples s;
    const std::vector<uint8_t> bytes = ReadAll(path);
    jpeg_decompress_struct cinfo {};
    JpegFailure err {};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1); };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        ADD_FAILURE() << "libjpeg cannot read " << path;
        return Samples {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    s.width = int(cinfo.output_width), s.height = int(cinfo.output_height), s.channels = cinfo.output_components;
    std::vector<uint8_t> row(size_t(s.width) * size_t(s.channels));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (uint8_t v : row)
            s.v.push_back(cmyk && cinfo.saw_Adobe_marker ? uint16_t(255 - v) : v);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return s;
}

// libpng's own read: 8-bit RGB, and the embedded profile with its name when libpng keeps it.
struct PngFile {
    Samples picture;
    bool hasProfile = false;
    std::string profileName;
    std::vector<uint8_t> profile;
};

PngFile ReadWithLibpng(const std::string& path)
{
    PngFile out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "no file " << path;
        return out;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        ADD_FAILURE() << "libpng cannot read " << path;
        return PngFile {};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile) {
        out.hasProfile = true;
        out.profileName = name ? name : "";
        out.profile.assign(profile, profile + length);
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    Samples& s = out.picture;
    s.width = int(png_get_image_width(png, info)), s.height = int(png_get_image_height(png, info)), s.channels = 3;
    std::vector<uint8_t> row(png_get_rowbytes(png, info));
    for (int y = 0; y < s.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        s.v.insert(s.v.end(), row.begin(), row.begin() + std::ptrdiff_t(s.width * 3));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

// lcms2's own transform of the numbers from the profile into 8-bit sRGB (relative colorimetric),
// its pipeline evaluated as it stands: the table it otherwise precalculates for 16-bit input is
// up to 3 levels off in the darks (ProPhoto's 900, 0, 0 gives 6, 0, 0 where the pipeline gives 3).
std::vector<uint8_t> LcmsToSrgb(const std::vector<uint8_t>& icc, const Samples& s)
{
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    const cmsUInt32Number format =
        s.channels == 3 ? (s.bits == 8 ? TYPE_RGB_8 : TYPE_RGB_16)
        : s.channels == 1 ? (s.bits == 8 ? TYPE_GRAY_8 : TYPE_GRAY_16)
                          : (s.bits == 8 ? TYPE_CMYK_8 : TYPE_CMYK_16);
    cmsHTRANSFORM t = cmsCreateTransform(from, format, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    const size_t pixels = size_t(s.width) * size_t(s.height);
    std::vector<uint8_t> out(pixels * 3);
    if (t) {
        std::vector<uint8_t> bytes;
        for (uint16_t v : s.v)
            bytes.push_back(uint8_t(v));
        if (s.bits == 8)
            cmsDoTransform(t, bytes.data(), out.data(), cmsUInt32Number(pixels));
        else
            cmsDoTransform(t, s.v.data(), out.data(), cmsUInt32Number(pixels));
        cmsDeleteTransform(t);
    } else {
        ADD_FAILURE() << "lcms2 refuses the profile";
    }
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return out;
}

// The editor's picture of a document as the screen shows it: R, G, B a pixel.
std::vector<uint8_t> ShownPixels(CZDDoc& doc)
{
    std::vector<uint8_t> out;
    const ImageBuffer16& p = doc.GetLayer(0)->pixels;
    for (size_t i = 0; i < p.pixelCount; ++i) {
        uint8_t bgra[4];
        ConvertPixel16To8(p.data + i * 4, bgra);
        out.insert(out.end(), { bgra[2], bgra[1], bgra[0] });
    }
    return out;
}

std::vector<uint8_t> Bytes(const Samples& s)
{
    return std::vector<uint8_t>(s.v.begin(), s.v.end());
}

// Largest difference, and the share of channel values more than 2 off.
struct Difference {
    int max = 999;
    double over2 = 1;
};

Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    Difference d;
    if (a.size() != b.size() || a.empty())
        return d;
    d.max = 0;
    size_t over = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int e = std::abs(int(a[i]) - int(b[i]));
        d.max = std::max(d.max, e);
        over += e > 2;
    }
    d.over2 = double(over) / double(a.size());
    return d;
}

struct ProfileCase {
    std::string name;
    std::vector<uint8_t> icc;
    int channels;
};

// RGB profiles of Debian's colord-data, icc-profiles-free and libgs-common (none of them sRGB,
// Adobe RGB or Display P3), one RGB table profile made here, CMYK and grey ones.
const struct {
    const char* file; // under kIccFolder; null: the table profile
    int channels;
} kOtherSpaces[] = {
    { "colord/ProPhotoRGB.icc", 3 },  { "ghostscript/rommrgb.icc", 3 }, { "colord/WideGamutRGB.icc", 3 },
    { nullptr, 3 },                   { "colord/AppleRGB.icc", 3 },     { "colord/ColorMatchRGB.icc", 3 },
    { "colord/ECI-RGBv2.icc", 3 },    { "colord/BruceRGB.icc", 3 },     { "colord/BestRGB.icc", 3 },
    { "colord/BetaRGB.icc", 3 },      { "colord/DonRGB4.icc", 3 },      { "colord/EktaSpacePS5.icc", 3 },
    { "colord/CIE-RGB.icc", 3 },      { "LStar-RGB.icc", 3 },           { "ghostscript/default_cmyk.icc", 4 },
    { "ghostscript/ps_cmyk.icc", 4 }, { "Gray.icc", 1 },                { "Gray-CIE_L.icc", 1 },
    { "ghostscript/sgray.icc", 1 },
};
constexpr size_t OtherSpaceCount = sizeof kOtherSpaces / sizeof kOtherSpaces[0];

std::string OtherSpaceName(int i)
{
    return kOtherSpaces[i].file ? kOtherSpaces[i].file : "Wide Gamut table (made here)";
}

ProfileCase OtherSpaceProfile(int i)
{
    return { OtherSpaceName(i), kOtherSpaces[i].file ? ProfileFile(kOtherSpaces[i].file) : LutRgbProfile(),
             kOtherSpaces[i].channels };
}

} // namespace

class OtherSpace : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

// One profile a case: the files of each kind of one profile take a few seconds.
TEST_P(OtherSpace, FilesShowAndSaveAsLcms2TransformsThem)
{
    std::string table = "profile | file | shown: max, share > 2 | saved PNG max | saved JPEG max (the encoder's own)\n";
    {
        const ProfileCase profile = OtherSpaceProfile(GetParam());
        ASSERT_FALSE(profile.icc.empty()) << profile.name;
        struct Kind { const char* ext; int bits; };
        std::vector<Kind> kinds = { { "jpg", 8 }, { "png", 8 }, { "tif", 8 }, { "tif", 16 } };
        if (profile.channels == 4) // PNG holds no CMYK
            kinds.erase(kinds.begin() + 1);
        for (const Kind& kind : kinds) {
            const std::string what = profile.name + " " + kind.ext + " " + std::to_string(kind.bits);
            SCOPED_TRACE(what);
            TempFolder dir;
            const Samples numbers = GridPicture(profile.channels, kind.bits);
            const std::string path = WriteSamples(dir, std::string("photo.") + kind.ext, numbers, profile.icc);
            // The numbers the file holds: libjpeg's own decode of a JPEG, else the ones written.
            const Samples held = std::string(kind.ext) == "jpg" ? DecodeWithLibjpeg(path) : numbers;
            ASSERT_EQ(held.channels, profile.channels);
            ASSERT_EQ(held.v.size(), numbers.v.size());
            const std::vector<uint8_t> reference = LcmsToSrgb(profile.icc, held);
            if (profile.channels == 4) { // the inks read the right way round: none is white, all four black
                EXPECT_GE(std::min({ reference[0], reference[1], reference[2] }), 200);
                EXPECT_LE(std::max({ reference[reference.size() - 3], reference[reference.size() - 2], reference.back() }), 60);
            }

            CZDDoc doc;
            ASSERT_NE(doc.OpenImage(U16(path)), 0);
            ASSERT_EQ(doc.GetLayer(0)->pixels.width, numbers.width);
            const Difference shown = Compare(ShownPixels(doc), reference);
            EXPECT_LE(shown.max, kind.bits == 16 ? 1 : 2);

            // The save: dithered to 8 bits, encoded, the kept items (the profile becomes sRGB's) put back.
            ImageInfo info;
            ASSERT_EQ(info.ReadFile(U16(path).c_str()), 1);
            ImageBuffer8 picture;
            ASSERT_EQ(ConvertImage16To8Dithered(doc.GetLayer(0)->pixels, picture), 1);
            const std::string png = dir / "saved.png", jpg = dir / "saved.jpg";
            ASSERT_EQ(CodecSaveImage8(picture, U16(png).c_str(), false), 1);
            ASSERT_EQ(info.WriteBack(U16(png).c_str()), 1);
            ASSERT_TRUE(WriteOwnJpegFile(U16(jpg), picture, 200)); // quality 100, full chroma
            ASSERT_EQ(info.WriteBack(U16(jpg).c_str()), 1);
            FreeImageBuffer(picture);
            const std::vector<uint8_t> centres = PatchCentres(reference, numbers.width);
            const PngFile savedPng = ReadWithLibpng(png);
            const Difference savedAsPng = Compare(PatchCentres(Bytes(savedPng.picture), numbers.width), centres);
            EXPECT_LE(savedAsPng.max, 2);
            EXPECT_TRUE(savedPng.hasProfile && savedPng.profile == SrgbProfileBytes()) << "libpng sees no sRGB profile";
            const Difference savedAsJpeg = Compare(PatchCentres(Bytes(DecodeWithLibjpeg(jpg)), numbers.width), centres);
            // What the encoder alone changed of the numbers it was given (the PNG holds them).
            const int encoder = Compare(PatchCentres(Bytes(DecodeWithLibjpeg(jpg)), numbers.width),
                                        PatchCentres(Bytes(savedPng.picture), numbers.width)).max;
            EXPECT_LE(savedAsJpeg.max, 2 + encoder);

            char line[300];
            std::snprintf(line, sizeof line, "%-30s | %s %2d | %d, %.1f %% | %d | %d (%d)\n", profile.name.c_str(), kind.ext,
                          kind.bits, shown.max, 100 * shown.over2, savedAsPng.max, savedAsJpeg.max, encoder);
            table += line;
        }
    }
    std::printf("%s", table.c_str());
}

INSTANTIATE_TEST_SUITE_P(ColourProfile, OtherSpace, ::testing::Range(0, int(OtherSpaceCount)),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = OtherSpaceName(info.param);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

namespace {

// Nine colours of the grid in patches of 160 pixels: a picture large enough for the thumbnails'
// reduced decodes (DCT scaling, rows sampled as they come), flat enough to compare at centres.
Samples BigPatches(int channels, int bits)
{
    const Samples grid = GridPicture(channels, bits);
    const size_t pixels = grid.v.size() / size_t(channels);
    Samples s = grid;
    s.width = s.height = 3 * 160;
    s.v.clear();
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const size_t patch = size_t((y / 160) * 3 + x / 160);
            const size_t from = (pixels / 9 * patch + pixels / 19) * size_t(channels);
            s.v.insert(s.v.end(), grid.v.begin() + std::ptrdiff_t(from), grid.v.begin() + std::ptrdiff_t(from) + channels);
        }
    return s;
}

// R, G, B at the centres of the nine patches of a picture of any size.
std::vector<uint8_t> NineCentres(const ImageBuffer8& picture)
{
    std::vector<uint8_t> out;
    for (int patch = 0; patch < 9; ++patch) {
        const size_t x = size_t(patch % 3 * 2 + 1) * size_t(picture.width) / 6, y = size_t(patch / 3 * 2 + 1) * size_t(picture.height) / 6;
        const uint8_t* p = picture.data + (y * size_t(picture.width) + x) * 4;
        out.insert(out.end(), { p[2], p[1], p[0] });
    }
    return out;
}

std::vector<uint8_t> Rgb(const ImageBuffer8& picture)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < picture.pixelCount; ++i)
        out.insert(out.end(), { picture.data[i * 4 + 2], picture.data[i * 4 + 1], picture.data[i * 4] });
    return out;
}

} // namespace

TEST_F(ColourProfile, ThumbnailsShowTheEditorsColoursOfCmykGreyAnd16BitFiles)
{
    struct Case {
        const char* profile;
        int channels;
        const char* ext;
        int bits;
    };
    const Case cases[] = {
        { "ghostscript/default_cmyk.icc", 4, "jpg", 8 }, { "ghostscript/ps_cmyk.icc", 4, "tif", 8 },
        { "ghostscript/default_cmyk.icc", 4, "tif", 16 }, { "Gray.icc", 1, "png", 8 },
        { "Gray-CIE_L.icc", 1, "jpg", 8 },               { "ghostscript/sgray.icc", 1, "tif", 16 },
        { "colord/ProPhotoRGB.icc", 3, "tif", 16 },      { "colord/WideGamutRGB.icc", 3, "tif", 16 },
    };
    struct Picture {
        ImageBuffer8 p {};
        ~Picture() { FreeImageBuffer(p); }
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> icc = ProfileFile(c.profile);
        for (bool big : { false, true }) {
            SCOPED_TRACE(std::string(c.profile) + " " + c.ext + " " + std::to_string(c.bits) + (big ? " large" : " small"));
            TempFolder dir;
            const Samples numbers = big ? BigPatches(c.channels, c.bits) : GridPicture(c.channels, c.bits);
            const std::string path = WriteSamples(dir, std::string("photo.") + c.ext, numbers, icc);
            CZDDoc doc;
            ASSERT_NE(doc.OpenImage(U16(path)), 0);
            Picture editor;
            ASSERT_EQ(ConvertImage16To8(doc.GetLayer(0)->pixels, editor.p), 1);
            // The editor's own colours are lcms2's (the table test above); a thumbnail may show
            // the file at any size, and the preview whole.
            for (int way = 0; way < 3; ++way) {
                SCOPED_TRACE(way == 0 ? "thumbnail" : way == 1 ? "fast thumbnail" : "preview");
                Picture shown;
                // A small picture is asked for at its own size: nothing is resampled.
                const int size = big ? 90 : std::max(numbers.width, numbers.height);
                const int ok = way == 2 ? LoadImage8Shown(U16(path).c_str(), shown.p)
                                        : LoadThumbnail(U16(path).c_str(), size, shown.p, way == 1);
                ASSERT_GE(ok, 1);
                if (big && way != 2) {
                    EXPECT_LE(std::max(shown.p.width, shown.p.height), size);
                    EXPECT_LE(Compare(NineCentres(shown.p), NineCentres(editor.p)).max, 2);
                } else {
                    ASSERT_EQ(shown.p.width, editor.p.width);
                    ASSERT_EQ(shown.p.height, editor.p.height);
                    EXPECT_LE(Compare(Rgb(shown.p), Rgb(editor.p)).max, 2);
                }
            }
        }
    }
}

TEST_F(ColourProfile, ColoursBeyondTheWorkingPrimariesAreClippedAsLcms2ClipsThemIntoSrgb)
{
    // lcms2 clips each channel in sRGB: Wide Gamut's pure blue is 66, 0, 255 there. Clipped in
    // the working primaries first it showed 39, 0, 255.
    const std::vector<uint8_t> wide = ReadAll(std::string(kIccFolder) + "colord/WideGamutRGB.icc");
    const std::vector<uint8_t> adobe = RgbSpaceProfileBytes(RgbSpace::AdobeRgb);
    ASSERT_FALSE(wide.empty());
    struct Case {
        const std::vector<uint8_t>* icc;
        uint8_t rgb[3];
        const char* why;
    };
    const Case cases[] = {
        { &wide, { 0, 0, 255 }, "Wide Gamut blue: beyond both" },
        { &wide, { 0, 255, 0 }, "Wide Gamut green: beyond both" },
        { &wide, { 255, 0, 255 }, "Wide Gamut magenta" },
        { &wide, { 40, 10, 5 }, "a dark red" },
        { &adobe, { 0, 255, 0 }, "Adobe RGB green: beyond sRGB, held by the working primaries" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Samples numbers;
        numbers.width = numbers.height = 1, numbers.channels = 3;
        numbers.v.assign(c.rgb, c.rgb + 3);
        const std::vector<uint8_t> want = LcmsToSrgb(*c.icc, numbers);
        const std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::Create(c.icc->data(), c.icc->size());
        ASSERT_NE(profile, nullptr);
        const uint8_t bgra[4] = { c.rgb[2], c.rgb[1], c.rgb[0], 255 };
        uint16_t working[4];
        profile->ConvertRow(bgra, working, 1);
        uint8_t shown[4];
        ConvertPixel16To8(working, shown);
        EXPECT_LE(Compare({ shown[2], shown[1], shown[0] }, want).max, 1)
            << int(shown[2]) << "," << int(shown[1]) << "," << int(shown[0]) << " where lcms2 gives " << int(want[0]) << ","
            << int(want[1]) << "," << int(want[2]);
        if (c.icc == &adobe) { // kept whole: the working primaries are Adobe RGB's
            EXPECT_TRUE(working[1] > 64000 && working[0] < 800 && working[2] < 800)
                << working[2] << "," << working[1] << "," << working[0];
        }
    }
}

// ---- matrix-shaper profiles, every level, against lcms2 ----------------------------------------

namespace {

const cmsCIExyYTRIPLE kP3Primaries = { { 0.680, 0.320, 1.0 }, { 0.265, 0.690, 1.0 }, { 0.150, 0.060, 1.0 } };
const cmsCIExyYTRIPLE kRec2020Primaries = { { 0.708, 0.292, 1.0 }, { 0.170, 0.797, 1.0 }, { 0.131, 0.046, 1.0 } };
const double kSrgbCurve[5] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
const double kRec709Curve[5] = { 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081 };

// A profile of D65 primaries whose three channels share `curve` (taken), saved as `version`.
std::vector<uint8_t> MatrixShaper(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve, double version)
{
    cmsCIExyY white = { 0.3127, 0.3290, 1.0 };
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE profile = curve ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
    if (profile)
        cmsSetProfileVersion(profile, version);
    if (curve)
        cmsFreeToneCurve(curve);
    return SaveProfile(profile);
}

// The sRGB curve as a table of that many 16-bit points.
cmsToneCurve* SampledSrgbCurve(int points)
{
    std::vector<cmsUInt16Number> table(static_cast<size_t>(points));
    for (int i = 0; i < points; ++i) {
        const double v = double(i) / (points - 1);
        const double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[size_t(i)] = cmsUInt16Number(std::lround(l * 65535));
    }
    return cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(points), table.data());
}

// Each level of each channel alone, the greys, and a grid of colours: R, G, B a pixel. 6,856
// pixels, not a whole number of any block a row may be cut into.
std::vector<uint8_t> EveryLevel()
{
    std::vector<uint8_t> rgb;
    for (int v = 0; v < 256; ++v) {
        const uint8_t l = uint8_t(v);
        rgb.insert(rgb.end(), { l, 0, 0, 0, l, 0, 0, 0, l, l, l, l });
    }
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15)
                rgb.insert(rgb.end(), { uint8_t(r), uint8_t(g), uint8_t(b) });
    return rgb;
}

// lcms2's float transform of the levels into sRGB, relative colorimetric, as 8-bit levels.
std::vector<uint8_t> Lcms2Shows(const std::vector<uint8_t>& icc, const std::vector<uint8_t>& rgb)
{
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = from && to ? cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)
                                 : nullptr;
    if (from)
        cmsCloseProfile(from);
    if (to)
        cmsCloseProfile(to);
    std::vector<uint8_t> out;
    if (!t) {
        ADD_FAILURE() << "lcms2 refuses the profile";
        return out;
    }
    std::vector<double> in(rgb.size()), shown(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i)
        in[i] = rgb[i] / 255.0;
    cmsDoTransform(t, in.data(), shown.data(), cmsUInt32Number(rgb.size() / 3));
    cmsDeleteTransform(t);
    for (double v : shown)
        out.push_back(uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)));
    return out;
}

// The levels laid out as an input reads them; alpha (where the layout has it) varies.
std::vector<uint8_t> LaidOut(const std::vector<uint8_t>& rgb, ProfileInput input)
{
    std::vector<uint8_t> out;
    const size_t pixels = rgb.size() / 3;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2], a = uint8_t(i * 7);
        switch (input) {
        case ProfileInput::Picture8: out.insert(out.end(), { b, g, r, a }); break;
        case ProfileInput::Samples8: out.insert(out.end(), { r, g, b }); break;
        case ProfileInput::Samples16:
        case ProfileInput::Samples16Alpha: {
            uint16_t s[4] = { uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257), uint16_t(a * 256 + 1) };
            const size_t n = input == ProfileInput::Samples16 ? 3 : 4;
            out.insert(out.end(), reinterpret_cast<uint8_t*>(s), reinterpret_cast<uint8_t*>(s) + n * 2);
            break;
        }
        }
    }
    return out;
}

} // namespace

TEST_F(ColourProfile, MatrixProfilesShowEveryLevelWithinALevelOfLcms2)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> icc;
    };
    const Case cases[] = {
        { "Display P3, version 4 parametric curves", MatrixShaper(kP3Primaries, cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve), 4.3) },
        { "Display P3, curves of 1024 points", MatrixShaper(kP3Primaries, SampledSrgbCurve(1024), 4.3) },
        { "Display P3, version 2", MatrixShaper(kP3Primaries, cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve), 2.1) },
        { "Rec. 2020, version 4", MatrixShaper(kRec2020Primaries, cmsBuildParametricToneCurve(nullptr, 4, kRec709Curve), 4.3) },
        { "Adobe RGB (version 2, a gamma)", ProfileFile("compatibleWithAdobeRGB1998.icc") },
        // Matrices that send colours far beyond sRGB, and beyond the working primaries.
        { "ProPhoto", ProfileFile("colord/ProPhotoRGB.icc") },
        { "Wide Gamut", ProfileFile("colord/WideGamutRGB.icc") },
        // A curve that overshoots 1 at the top.
        { "Display P3, curves above 1", [] {
              const double overshoot[3] = { 2.2, 1.08, 0.0 }; // (1.08 x)^2.2
              return MatrixShaper(kP3Primaries, cmsBuildParametricToneCurve(nullptr, 2, overshoot), 4.3);
          }() },
    };
    const std::vector<uint8_t> rgb = EveryLevel();
    const size_t pixels = rgb.size() / 3;
    const ProfileInput inputs[] = { ProfileInput::Picture8, ProfileInput::Samples8, ProfileInput::Samples16,
                                    ProfileInput::Samples16Alpha };
    const char* inputNames[] = { "8-bit picture", "8-bit samples", "16-bit samples", "16-bit samples with alpha" };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.icc.empty()) << c.name;
        const std::vector<uint8_t> want = Lcms2Shows(c.icc, rgb);
        ASSERT_EQ(want.size(), rgb.size());
        // The profile changes the numbers: a conversion that left them would fail below.
        EXPECT_GT(MaxDifference(want, rgb), 10) << c.name;
        for (int k = 0; k < 4; ++k) {
            const ProfileInput input = inputs[k];
            SCOPED_TRACE(std::string(c.name) + ", " + inputNames[k]);
            const std::vector<uint8_t> in = LaidOut(rgb, input);
            const size_t stride = in.size() / pixels;
            auto alphaOf = [&](size_t i) { return uint8_t(i * 7); };
            // Into the working picture, shown as the screen shows it.
            const std::unique_ptr<ProfileToWorking> working = ProfileToWorking::Create(c.icc.data(), c.icc.size(), input);
            ASSERT_NE(working, nullptr);
            std::vector<uint16_t> bgra16(pixels * 4);
            working->ConvertRow(in.data(), bgra16.data(), pixels);
            std::vector<uint8_t> shown;
            bool alphaKept = true;
            for (size_t i = 0; i < pixels; ++i) {
                uint8_t p[4];
                ConvertPixel16To8(&bgra16[i * 4], p);
                shown.insert(shown.end(), { p[2], p[1], p[0] });
                const uint16_t a = bgra16[i * 4 + 3];
                alphaKept &= input == ProfileInput::Picture8         ? a == (alphaOf(i) == 255 ? 0xFFFF : alphaOf(i) << 8)
                             : input == ProfileInput::Samples16Alpha ? a == alphaOf(i) * 256 + 1
                                                                     : a == 0xFFFF;
            }
            EXPECT_LE(MaxDifference(shown, want), 1) << "working picture";
            EXPECT_TRUE(alphaKept) << "working picture";
            // A row cut anywhere converts as a whole: one pixel at a time.
            std::vector<uint16_t> single(pixels * 4);
            for (size_t i = 0; i < pixels; ++i)
                working->ConvertRow(in.data() + i * stride, &single[i * 4], 1);
            EXPECT_EQ(single, bgra16) << "working picture, a pixel at a time";

            // Straight into 8-bit sRGB.
            const std::unique_ptr<ProfileToSrgb> srgb = ProfileToSrgb::Create(c.icc.data(), c.icc.size(), input);
            ASSERT_NE(srgb, nullptr);
            std::vector<uint8_t> bgra8(pixels * 4);
            srgb->ConvertRow(in.data(), bgra8.data(), pixels);
            std::vector<uint8_t> shown8;
            alphaKept = true;
            for (size_t i = 0; i < pixels; ++i) {
                shown8.insert(shown8.end(), { bgra8[i * 4 + 2], bgra8[i * 4 + 1], bgra8[i * 4] });
                alphaKept &= bgra8[i * 4 + 3] == (input == ProfileInput::Picture8 || input == ProfileInput::Samples16Alpha ? alphaOf(i) : 255);
            }
            EXPECT_LE(MaxDifference(shown8, want), 1) << "8-bit sRGB";
            // 16-bit samples show as the working picture does, to the bit (the editor's view of
            // a 16-bit file and its thumbnails agree); 8-bit numbers to a level.
            const bool wide = input == ProfileInput::Samples16 || input == ProfileInput::Samples16Alpha;
            EXPECT_LE(MaxDifference(shown8, shown), wide ? 0 : 1) << "8-bit sRGB against the working picture shown";
            EXPECT_TRUE(alphaKept) << "8-bit sRGB";
            std::vector<uint8_t> single8(pixels * 4);
            for (size_t i = 0; i < pixels; ++i)
                srgb->ConvertRow(in.data() + i * stride, &single8[i * 4], 1);
            EXPECT_EQ(single8, bgra8) << "8-bit sRGB, a pixel at a time";
            if (input == ProfileInput::Picture8) { // the album converts its pictures in place
                std::vector<uint8_t> inPlace = in;
                srgb->ConvertRow(inPlace.data(), inPlace.data(), pixels);
                EXPECT_EQ(inPlace, bgra8) << "8-bit sRGB in place";
            }
        }
    }
}

namespace {

// Every level of each channel alone and of the greys, a cube of colours every 5 levels, and the
// darks every 2 levels up to 60: dark saturated colours are where a table profile's output
// changes fastest against the input.
std::vector<uint8_t> DenseSweep()
{
    std::vector<uint8_t> rgb = EveryLevel();
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 5)
                rgb.insert(rgb.end(), { uint8_t(r), uint8_t(g), uint8_t(b) });
    for (int r = 0; r <= 60; r += 2)
        for (int g = 0; g <= 60; g += 2)
            for (int b = 0; b <= 60; b += 2)
                rgb.insert(rgb.end(), { uint8_t(r), uint8_t(g), uint8_t(b) });
    return rgb;
}

// A real printer's RGB profile (e.g. the 1.6 MB large.icc, Lab tables of a 33-point grid, in
// exiv2's source test data), named by ZENDRA_TEST_PRINTER_PROFILE: no Debian package installs
// one, and it is too large to keep here.
std::string PrinterProfilePath()
{
    const char* named = std::getenv("ZENDRA_TEST_PRINTER_PROFILE");
    return named ? named : "";
}

} // namespace

TEST_F(ColourProfile, TableProfilesShowEveryLevelWithinALevelOfLcms2)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> icc;
    };
    const Case cases[] = {
        { "Wide Gamut table (17 points, made here)", LutRgbProfile() },
        { "a real printer profile", ReadAll(PrinterProfilePath()) },
    };
    const std::vector<uint8_t> rgb = DenseSweep();
    const size_t pixels = rgb.size() / 3;
    const ProfileInput inputs[] = { ProfileInput::Picture8, ProfileInput::Samples8, ProfileInput::Samples16 };
    const char* inputNames[] = { "8-bit picture", "8-bit samples", "16-bit samples" };
    std::string table = "profile | input | working shown max | 8-bit sRGB max\n";
    for (const Case& c : cases) {
        if (c.icc.empty()) {
            std::printf("%s: none named by ZENDRA_TEST_PRINTER_PROFILE, not compared\n", c.name);
            continue;
        }
        const std::vector<uint8_t> want = Lcms2Shows(c.icc, rgb);
        ASSERT_EQ(want.size(), rgb.size());
        EXPECT_GT(MaxDifference(want, rgb), 10) << c.name;
        for (int k = 0; k < 3; ++k) {
            const ProfileInput input = inputs[k];
            SCOPED_TRACE(std::string(c.name) + ", " + inputNames[k]);
            const std::vector<uint8_t> in = LaidOut(rgb, input);
            const std::unique_ptr<ProfileToWorking> working = ProfileToWorking::Create(c.icc.data(), c.icc.size(), input);
            ASSERT_NE(working, nullptr);
            std::vector<uint16_t> bgra16(pixels * 4);
            working->ConvertRow(in.data(), bgra16.data(), pixels);
            std::vector<uint8_t> shown;
            for (size_t i = 0; i < pixels; ++i) {
                uint8_t p[4];
                ConvertPixel16To8(&bgra16[i * 4], p);
                shown.insert(shown.end(), { p[2], p[1], p[0] });
            }
            const std::unique_ptr<ProfileToSrgb> srgb = ProfileToSrgb::Create(c.icc.data(), c.icc.size(), input);
            ASSERT_NE(srgb, nullptr);
            std::vector<uint8_t> bgra8(pixels * 4);
            srgb->ConvertRow(in.data(), bgra8.data(), pixels);
            std::vector<uint8_t> shown8;
            for (size_t i = 0; i < pixels; ++i)
                shown8.insert(shown8.end(), { bgra8[i * 4 + 2], bgra8[i * 4 + 1], bgra8[i * 4] });
            const int inWorking = MaxDifference(shown, want), inSrgb = MaxDifference(shown8, want);
            EXPECT_LE(inWorking, 1) << "working picture";
            EXPECT_LE(inSrgb, 1) << "8-bit sRGB";
            char line[200];
            std::snprintf(line, sizeof line, "%s | %s | %d | %d\n", c.name, inputNames[k], inWorking, inSrgb);
            table += line;
        }
    }
    std::printf("%s", table.c_str());
}
