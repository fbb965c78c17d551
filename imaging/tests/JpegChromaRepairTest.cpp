// Opening a JPEG as a document rebuilds chroma that was repeated over 2 x 2 blocks and nothing
// else: the document's luma is libjpeg's own decode's, exactly, for every kind of JPEG; the
// rebuilt chroma is the mean of the even-grid neighbours, checked against a model of the repair
// written here from its description; a pixel whose chroma stays keeps libjpeg's bytes.
#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/tests/LibjpegReference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testutil::RgbPicture;
using testutil::Ycc;
using testutil::YccOf;

namespace {

// The repair as described: Y, Cb, Cr of every pixel; the pixels at even x below width - 2 and
// even y below height - 2 count when their Cb differs by more than 2 from the right neighbour's
// or the lower one's; under a tenth of the pixel count, the chroma of (x+1, y), (x, y+1) and
// (x+1, y+1) becomes the truncated mean of the grid pixels (x, y), (x+2, y), (x, y+2), (x+2, y+2)
// next to them. Returns each pixel's Y, Cb, Cr after it.
std::vector<Ycc> ModelRepair(const RgbPicture& p, bool& repaired)
{
    const int w = p.w, h = p.h;
    std::vector<Ycc> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v.push_back(YccOf(p.At(x, y)[0], p.At(x, y)[1], p.At(x, y)[2]));
    auto at = [&](int x, int y) -> Ycc& { return v[size_t(y) * size_t(w) + size_t(x)]; };
    int64_t steps = 0;
    for (int y = 0; y < h - 2; y += 2)
        for (int x = 0; x < w - 2; x += 2)
            steps += std::abs(at(x, y).cb - at(x + 1, y).cb) > 2 || std::abs(at(x, y).cb - at(x, y + 1).cb) > 2;
    repaired = steps < int64_t(w) * h / 10;
    for (int y = 0; repaired && y < h - 2; y += 2)
        for (int x = 0; x < w - 2; x += 2) {
            const Ycc a = at(x, y), b = at(x + 2, y), c = at(x, y + 2), d = at(x + 2, y + 2);
            at(x + 1, y).cb = (a.cb + b.cb) / 2, at(x + 1, y).cr = (a.cr + b.cr) / 2;
            at(x, y + 1).cb = (a.cb + c.cb) / 2, at(x, y + 1).cr = (a.cr + c.cr) / 2;
            at(x + 1, y + 1).cb = (a.cb + b.cb + c.cb + d.cb) / 4;
            at(x + 1, y + 1).cr = (a.cr + b.cr + c.cr + d.cr) / 4;
        }
    return v;
}

// Whether Y, Cb, Cr name a colour inside the RGB cube (the conversion back clips none).
bool InsideRgb(const Ycc& c)
{
    const int r = c.y + ((1437 * c.cr - 183936) >> 10), b = c.y + ((1812 * c.cb - 231936) >> 10),
              g = c.y - ((731 * c.cr + 352 * c.cb - 138624) >> 10);
    return r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255;
}

// A document's one layer back in 8-bit R, G, B, by the inverse of the conversion it was opened
// with: the plain conversion for sRGB files, the linear table alone for Adobe RGB ones.
RgbPicture DocumentPicture(const CZDDoc& doc, bool adobe)
{
    RgbPicture out;
    ImageBuffer8 eight{};
    if (doc.LayerCount() != 1 || !ConvertImage16To8(doc.layers[0]->pixels, eight))
        return out;
    out.w = eight.width, out.h = eight.height;
    const uint16_t* linear = doc.layers[0]->pixels.data;
    for (uint32_t i = 0; i < eight.pixelCount; ++i)
        for (int c = 2; c >= 0; --c)
            out.rgb.push_back(adobe ? SrgbEncodeTable[linear[size_t(i) * 4 + size_t(c)]] : eight.data[i * 4 + size_t(c)]);
    FreeImageBuffer(eight);
    return out;
}

struct Comparison {
    int lumaOff = 0;        // pixels whose luma differs from libjpeg's
    int maxLuma = 0;        // the largest luma difference
    int keptOff = 0;        // pixels the repair leaves whose bytes differ from libjpeg's
    int rebuilt = 0;        // pixels given new chroma that the RGB cube holds
    int maxChroma = 0;      // the largest Cb or Cr difference from the model there
    double meanChroma = 0;  // the mean of those differences
    bool repaired = false;  // the model repairs this picture
};

// The opened document against libjpeg's decode of the file and the model of the repair.
Comparison Compare(const RgbPicture& decoded, const RgbPicture& opened)
{
    Comparison c;
    const std::vector<Ycc> model = ModelRepair(decoded, c.repaired);
    int64_t chromaSum = 0;
    for (int y = 0; y < decoded.h; ++y)
        for (int x = 0; x < decoded.w; ++x) {
            const uint8_t *d = decoded.At(x, y), *o = opened.At(x, y);
            const Ycc want = model[size_t(y) * size_t(decoded.w) + size_t(x)], own = YccOf(d[0], d[1], d[2]);
            const Ycc got = YccOf(o[0], o[1], o[2]);
            const int luma = std::abs(got.y - own.y);
            c.lumaOff += luma != 0;
            c.maxLuma = std::max(c.maxLuma, luma);
            if (want.cb == own.cb && want.cr == own.cr) {
                c.keptOff += d[0] != o[0] || d[1] != o[1] || d[2] != o[2];
            } else if (InsideRgb(want)) {
                const int off = std::max(std::abs(got.cb - want.cb), std::abs(got.cr - want.cr));
                ++c.rebuilt;
                c.maxChroma = std::max(c.maxChroma, off);
                chromaSum += std::abs(got.cb - want.cb) + std::abs(got.cr - want.cr);
            }
        }
    c.meanChroma = c.rebuilt ? double(chromaSum) / (2.0 * c.rebuilt) : 0;
    return c;
}

class JpegChromaRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildGammaTables();
        folder = fs::temp_directory_path() / ("zd-chroma-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // The file opened as the editor opens it, against libjpeg's decode (turned as EXIF says).
    Comparison OpenAndCompare(const fs::path& file, int orientation = 1)
    {
        RgbPicture decoded;
        EXPECT_TRUE(testutil::ReadLibjpegFile(file.string(), decoded)) << file;
        if (orientation == 6) { // a quarter turn clockwise
            RgbPicture turned;
            turned.w = decoded.h, turned.h = decoded.w;
            for (int y = 0; y < turned.h; ++y)
                for (int x = 0; x < turned.w; ++x) {
                    const uint8_t* s = decoded.At(y, decoded.h - 1 - x);
                    turned.rgb.insert(turned.rgb.end(), s, s + 3);
                }
            decoded = turned;
        }
        ImageInfo info;
        info.ReadFile(file.u16string().c_str());
        if (ProfileToWorking::ForPhoto(info)) {
            profiled.push_back(file.filename().string());
            return {};
        }
        CZDDoc doc;
        EXPECT_EQ(doc.OpenImage(file.u16string()), 1) << file;
        const RgbPicture opened = DocumentPicture(doc, info.colorSpace == 2);
        if (opened.w != decoded.w || opened.h != decoded.h) {
            ADD_FAILURE() << file << ": opened " << opened.w << "x" << opened.h << ", libjpeg " << decoded.w << "x"
                          << decoded.h;
            return {};
        }
        return Compare(decoded, opened);
    }

    fs::path folder;
    // Files with an embedded profile: they open through the colour management, unrepaired.
    std::vector<std::string> profiled;
};

void ExpectOnlyChromaRebuilt(const Comparison& c)
{
    EXPECT_EQ(c.maxLuma, 0) << c.lumaOff << " pixels with another luma";
    EXPECT_EQ(c.keptOff, 0) << "pixels whose chroma stays keep libjpeg's bytes";
    // The conversion back to R, G, B truncates, and the luma is then put right: a level or two.
    EXPECT_LE(c.maxChroma, 2);
    EXPECT_LT(c.meanChroma, 0.75);
}

} // namespace

// Every layout a camera, a phone or an editor writes, at sizes that leave odd rows and columns
// and pictures too small to repair; the editor's open decodes the file while it converts.
TEST_F(JpegChromaRepair, EveryKindOfJpegOpensWithLibjpegsLuma)
{
    enum Path { kRepairs, kLeaves, kTooSmall }; // what the model does with the case
    struct Case {
        const char* name;
        int w, h;
        testutil::JpegLayout layout;
        Path path;
    };
    const Case cases[] = {
        {"4:4:4", 120, 80, {3, 1, 1, false, 92}, kRepairs},
        {"4:2:2", 120, 80, {3, 2, 1, false, 90}, kRepairs},
        {"4:2:0", 120, 80, {3, 2, 2, false, 85}, kRepairs},
        {"4:4:0", 120, 80, {3, 1, 2, false, 90}, kRepairs},
        {"grey", 120, 80, {1, 1, 1, false, 90}, kRepairs},
        {"progressive 4:2:0", 120, 80, {3, 2, 2, true, 90}, kRepairs},
        {"progressive 4:4:4", 64, 48, {3, 1, 1, true, 95}, kRepairs},
        {"odd 4:2:0", 97, 61, {3, 2, 2, false, 85}, kRepairs},
        {"odd 4:2:2", 67, 45, {3, 2, 1, false, 90}, kRepairs},
        {"odd progressive", 51, 39, {3, 2, 2, true, 80}, kRepairs},
        {"fine chroma", 40, 30, {3, 1, 1, false, 98}, kLeaves},
        {"tall odd", 5, 41, {3, 2, 2, false, 90}, kTooSmall},
        {"3 x 3", 3, 3, {3, 2, 2, false, 90}, kTooSmall},
        {"2 x 7", 2, 7, {3, 2, 2, false, 90}, kTooSmall},
        {"1 x 1", 1, 1, {3, 2, 2, false, 90}, kTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (std::string("k") + std::to_string(&c - cases) + ".jpg");
        RgbPicture picture = testutil::TextPage(c.w, c.h, uint32_t(c.w * 131 + c.h));
        if (c.path == kLeaves) { // colour that changes from pixel to pixel
            std::mt19937 rng(8);
            for (size_t i = 0; i < picture.rgb.size(); i += 3)
                picture.rgb[i] = uint8_t(rng() % 256);
        }
        ASSERT_TRUE(testutil::WriteLibjpegFile(file.string(), picture, c.layout));
        const Comparison got = OpenAndCompare(file);
        if (c.path != kTooSmall) {
            EXPECT_EQ(got.repaired, c.path == kRepairs);
        }
        ExpectOnlyChromaRebuilt(got);
        if (c.path == kRepairs && c.layout.components == 3) {
            EXPECT_GT(got.rebuilt, c.w * c.h / 20) << "the case rebuilds chroma";
        }
    }
}

// A turned photo decodes whole and is turned before the repair: the grid is the upright
// picture's.
TEST_F(JpegChromaRepair, ATurnedPhotoKeepsItsLumaToo)
{
    const fs::path file = folder / "turned.jpg";
    ASSERT_TRUE(testutil::WriteLibjpegFile(file.string(), testutil::TextPage(90, 64, 5), {3, 2, 1, false, 90}));
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Orientation#=6 '" + file.string() + "'").c_str()), 0);
    const Comparison got = OpenAndCompare(file, 6);
    EXPECT_TRUE(got.repaired);
    ExpectOnlyChromaRebuilt(got);
}

// Photos of cameras of many makers, as they wrote them.
TEST_F(JpegChromaRepair, CameraPhotosOpenWithLibjpegsLuma)
{
    const fs::path samples = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/camera";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(samples)) {
        if (entry.path().extension() != ".jpg")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        ExpectOnlyChromaRebuilt(OpenAndCompare(entry.path()));
    }
    EXPECT_GE(files, 20);
    // Two of the makers' samples and two of the real photos carry a colour profile.
    EXPECT_LE(profiled.size(), 4u) << "the others open through the repair";
}

// The repair on an 8-bit picture in place: luma and unrepaired pixels exactly as they were,
// chroma as the model says, on pictures that take the repair and one that does not.
TEST_F(JpegChromaRepair, InPlaceRepairTouchesOnlyChroma)
{
    for (int noisy : {0, 1}) {
        SCOPED_TRACE(noisy ? "noisy" : "smooth");
        RgbPicture before = testutil::TextPage(67, 45, 9);
        std::mt19937 rng(4);
        for (uint8_t& v : before.rgb)
            v = noisy ? uint8_t(rng()) : v;
        ImageBuffer8 image{};
        ASSERT_TRUE(AllocImage8(image, before.w, before.h));
        for (uint32_t i = 0; i < image.pixelCount; ++i) {
            const uint8_t* s = before.rgb.data() + size_t(i) * 3;
            const uint8_t px[4] = {s[2], s[1], s[0], 255};
            std::copy(px, px + 4, image.data + size_t(i) * 4);
        }
        RepairJpegChroma(image);
        RgbPicture after = before;
        for (uint32_t i = 0; i < image.pixelCount; ++i) {
            const uint8_t* s = image.data + size_t(i) * 4;
            after.rgb[size_t(i) * 3] = s[2], after.rgb[size_t(i) * 3 + 1] = s[1], after.rgb[size_t(i) * 3 + 2] = s[0];
            EXPECT_EQ(s[3], 255);
        }
        const Comparison got = Compare(before, after);
        EXPECT_EQ(got.repaired, !noisy);
        ExpectOnlyChromaRebuilt(got);
        if (noisy) {
            EXPECT_EQ(after.rgb, before.rgb) << "a picture left as decoded";
        }
        FreeImageBuffer(image);
    }
}
