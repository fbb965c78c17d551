// The photo named at start, decoded at screen size before the window exists: what the tab takes
// is exactly what it would have decoded and converted itself, and nothing that is not.
#include "app/StartPreview.h"

#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/JpegChroma.h"
#include "imaging/tests/ForeignPhoto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A folder per process, under TMPDIR or else /tmp, with the process id in its name, so that test
// runs side by side do not share files; it is created if it is missing.
fs::path Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path p = fs::path(tmp ? tmp : "/tmp") / ("startpreview-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
}

// Writes an opaque w x h picture whose channels change with x and y, so that decodes at different
// sizes give different pixels, and returns its path as UTF-16 for the loaders.
std::u16string MakePhoto(const fs::path& path, int w, int h)
{
    ImageBuffer8 image;
    EXPECT_TRUE(AllocImage8(image, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four bytes per pixel, row by row: x 2, y 1 in a width of 2400 starts at (2400 + 2) *
            // 4 = 9608.
            uint8_t* p = image.data + (size_t(y) * w + x) * 4;
            // The sum wraps in uint8_t: x 40, y 0 gives 280, stored as 24.
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(y * 3);
            p[2] = uint8_t((x ^ y) & 0xFF);
            p[3] = 255;
        }
    EXPECT_TRUE(CodecSaveImage8(image, path.u16string().c_str(), false));
    FreeImageBuffer(image);
    return path.u16string();
}

// Four 16-bit channels per pixel; a buffer with no data gives an empty vector, so two missing
// pictures compare equal.
std::vector<uint16_t> Bytes(const ImageBuffer16& image)
{
    return image.data ? std::vector<uint16_t>(image.data, image.data + size_t(image.width) * image.height * 4)
                      : std::vector<uint16_t>{};
}

} // namespace

TEST(StartPreview, TheFitLeavesTheStripAndTheCanvasFrameIn)
{
    int w = 0, h = 0;
    // An 800 x 600 photo fits a 1920 x 1080 screen whole, so no fit is made; a width of zero makes
    // none either.
    EXPECT_FALSE(PreviewFitFor(1920, 1080, 800, 600, w, h)) << "room for every pixel";
    EXPECT_FALSE(PreviewFitFor(1920, 1080, 0, 600, w, h));
    ASSERT_TRUE(PreviewFitFor(1920, 1080, 6000, 4000, w, h));
    EXPECT_LT(h, 1080 - 45) << "below the strip";
    EXPECT_NEAR(double(w) / h, 1.5, 0.01);
    int small = 0, smallH = 0;
    ASSERT_TRUE(PreviewFitFor(980, 610, 6000, 4000, small, smallH));
    EXPECT_LT(small, w) << "a smaller window needs less";
}

TEST(StartPreview, TakesOnlyAPictureThatCoversTheCanvasForThatPathAndMode)
{
    // Both the tab's own decode below and the preview convert through these tables, so their
    // pixels can be compared exactly.
    BuildGammaTables(); // as the program has them when its tab decodes
    const fs::path folder = Folder();
    const std::u16string jpeg = MakePhoto(folder / "start.jpg", 2400, 1600);
    const std::u16string png = MakePhoto(folder / "start.png", 2400, 1600);
    // What the tab would make itself, for a screen of 1000 x 700.
    int fitW = 0, fitH = 0;
    // The canvas the tab asks for on a 1000 x 700 screen; the reference decode and every case but
    // the larger canvas use it.
    ASSERT_TRUE(PreviewFitFor(1000, 700, 2400, 1600, fitW, fitH));
    ImageBuffer8 own8;
    ImageBuffer16 own;
    ASSERT_TRUE(LoadJpegPreview8(jpeg.c_str(), fitW, fitH, own8));
    ASSERT_TRUE(ConvertJpegPicture16(own8, own, kConvertSrgb));
    FreeImageBuffer(own8);

    struct Case { const char* what; std::u16string started, asked; int fitW, fitH, mode; bool taken; };
    const Case cases[] = {
        {"the same photo and canvas", jpeg, jpeg, fitW, fitH, kConvertSrgb, true},
        {"a smaller canvas is covered too", jpeg, jpeg, fitW / 2, fitH / 2, kConvertSrgb, true},
        {"another photo", jpeg, png, fitW, fitH, kConvertSrgb, false},
        {"an Adobe RGB photo", jpeg, jpeg, fitW, fitH, kConvertAdobe, false},
        {"a canvas larger than the picture", jpeg, jpeg, 2400, 1600, kConvertSrgb, false},
        {"a PNG is not decoded ahead", png, png, fitW, fitH, kConvertSrgb, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPreview preview;
        // The same 1000 x 700 screen as the reference fit, so a taken picture has the reference's
        // size.
        preview.Start(c.started, 1000, 700);
        ImageBuffer16 got{};
        ASSERT_EQ(preview.Take(c.asked, c.fitW, c.fitH, c.mode, got), c.taken);
        if (c.taken) {
            EXPECT_EQ(got.width, own.width);
            EXPECT_EQ(got.height, own.height);
            EXPECT_TRUE(Bytes(got) == Bytes(own)) << "the same pixels as the tab's own decode";
        } else {
            // Take that refuses leaves got with no data, so FreeImageBuffer further on also runs
            // on a picture that was never filled.
            EXPECT_EQ(got.data, nullptr);
        }
        ImageBuffer16 again{};
        // Whether the first Take gave the picture or not, a second one for the started path fails.
        EXPECT_FALSE(preview.Take(c.started, fitW, fitH, kConvertSrgb, again)) << "taken once";
        FreeImageBuffer(got);
    }
    FreeImageBuffer(own);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

TEST(StartPreview, APhotoWithAProfileIsTakenConvertedThroughItUnlessTheProfileIsSrgbs)
{
    BuildGammaTables();
    const fs::path folder = Folder();
    const std::u16string plain = MakePhoto(folder / "plain.jpg", 2400, 1600);
    // The plain JPEG's bytes, into which each space's ICC segments are spliced to make tagged.jpg.
    const std::vector<uint8_t> bytes = testutil::ReadAll((folder / "plain.jpg").string());
    int fitW = 0, fitH = 0;
    ASSERT_TRUE(PreviewFitFor(1000, 700, 2400, 1600, fitW, fitH));
    for (testutil::RgbSpace space : {testutil::RgbSpace::DisplayP3, testutil::RgbSpace::Srgb}) {
        SCOPED_TRACE(testutil::RgbSpaceName(space));
        const std::vector<uint8_t> icc = testutil::RgbSpaceProfileBytes(space);
        std::vector<uint8_t> segments;
        testutil::PutIccSegments(segments, icc);
        const fs::path tagged = folder / "tagged.jpg";
        testutil::WriteAll(tagged.string(), testutil::WithSegments(bytes, segments));
        // What the tab would make itself: through the profile, or as a photo without one.
        const bool srgb = space == testutil::RgbSpace::Srgb;
        ImageBuffer8 own8;
        ImageBuffer16 own;
        ASSERT_TRUE(LoadJpegPreview8(plain.c_str(), fitW, fitH, own8));
        // The profile is made for the sRGB space too, though it is used only for the other one.
        const std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::Create(icc.data(), icc.size());
        ASSERT_NE(profile, nullptr);
        ASSERT_TRUE(srgb ? ConvertJpegPicture16(own8, own, kConvertSrgb) : ConvertProfiledImage8To16(own8, own, *profile));
        FreeImageBuffer(own8);
        for (bool profiled : {false, true}) {
            SCOPED_TRACE(profiled ? "the tab converts through the profile" : "the tab converts as without one");
            StartPreview preview;
            preview.Start(tagged.u16string(), 1000, 700);
            ImageBuffer16 got{};
            // Taken only when the tab's way matches the file: Display P3 with profiled true gives
            // true; sRGB with profiled true gives false, and sRGB with profiled false gives true.
            const bool want = profiled != srgb;
            ASSERT_EQ(preview.Take(tagged.u16string(), fitW, fitH, kConvertSrgb, got, profiled), want);
            if (want) {
                EXPECT_TRUE(Bytes(got) == Bytes(own)) << "the same pixels as the tab's own decode";
            }
            FreeImageBuffer(got);
        }
        FreeImageBuffer(own);
    }
    // The error_code overload of remove_all does not throw, so a folder that cannot be removed
    // does not fail the test.
    std::error_code ec;
    fs::remove_all(folder, ec);
}
