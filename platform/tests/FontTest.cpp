#include "platform/Font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

constexpr const char* kPinned = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class PinnedFont : public ::testing::Test {
protected:
    void SetUp() override { PinFontFile(kPinned); }
    void TearDown() override { PinFontFile(""); }
};

size_t CountCovered(const CoverageBitmap& c)
{
    size_t n = 0;
    for (size_t i = 0; i < c.bgra.size(); i += 4)
        n += c.bgra[i] != 0;
    return n;
}

} // namespace

TEST(FontLookup, WindowsFacesMapToDejaVuSans)
{
    for (const char16_t* face : { u"Tahoma", u"MS Shell Dlg", u"arial", u"Segoe UI", u"" }) {
        const std::string file = FindFontFile(face, 400, false);
        EXPECT_NE(file.find("DejaVuSans.ttf"), std::string::npos) << Utf16ToUtf8(face) << " -> " << file;
    }
    EXPECT_NE(FindFontFile(u"Tahoma", 700, false).find("DejaVuSans-Bold"), std::string::npos);
    EXPECT_NE(FindFontFile(u"Tahoma", 400, true).find("DejaVuSans-Oblique"), std::string::npos);
    EXPECT_NE(FindFontFile(u"Courier New", 400, false).find("Mono"), std::string::npos);
}

// A face that is not installed is named by the face drawn in its place; an installed one keeps
// the name as the user spelled it.
TEST(FontLookup, TheDrawnFamilyNamesTheFaceInUse)
{
    const struct {
        const char16_t* face;
        const char16_t* drawn;
    } cases[] = {
        { u"Tahoma", u"DejaVu Sans" },
        { u"Arial", u"DejaVu Sans" },
        { u"Courier New", u"DejaVu Sans Mono" },
        { u"DejaVu Serif", u"DejaVu Serif" },
        { u"dejavu serif", u"dejavu serif" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DrawnFontFamily(c.face), String16(c.drawn)) << Utf16ToUtf8(c.face);
    // An unknown name falls to some installed family, never to itself.
    const String16 unknown = DrawnFontFamily(u"No Such Face Anywhere");
    EXPECT_NE(unknown, u"No Such Face Anywhere");
    const std::vector<String16> families = ListFontFamilies();
    EXPECT_NE(std::find(families.begin(), families.end(), unknown), families.end()) << Utf16ToUtf8(unknown);
}

TEST_F(PinnedFont, PinnedFileServesEveryFace)
{
    auto font = Font::Create({ u"Some Face That Does Not Exist", 14, 700, true });
    ASSERT_TRUE(font);
    EXPECT_EQ(font->FilePath(), kPinned);
}

TEST_F(PinnedFont, MetricsFollowTheRequestedHeight)
{
    for (int height : { 10, 14, 20, 33 }) {
        auto font = Font::Create({ u"Tahoma", height, 400, false });
        ASSERT_TRUE(font) << height;
        const FontMetrics m = font->Metrics();
        EXPECT_EQ(m.height, m.ascent + m.descent);
        EXPECT_NEAR(m.height, height, 1) << height;
        EXPECT_GT(m.ascent, m.descent);
        EXPECT_GT(m.averageCharWidth, 0);
        EXPECT_LT(m.averageCharWidth, height);
        EXPECT_GE(m.maxCharWidth, m.averageCharWidth);
    }
    // A negative height asks for the em size, so the cell is taller than the request.
    auto em = Font::Create({ u"Tahoma", -20, 400, false });
    ASSERT_TRUE(em);
    EXPECT_GT(em->Metrics().height, 20);
    EXPECT_FALSE(Font::Create({ u"Tahoma", 0, 400, false }));
}

TEST_F(PinnedFont, Extents)
{
    auto font = Font::Create({ u"Tahoma", 14, 400, false });
    ASSERT_TRUE(font);
    const TextExtent abc = font->MeasureText(u"abc");
    EXPECT_GT(abc.width, 0);
    EXPECT_EQ(abc.height, font->Metrics().height);
    EXPECT_EQ(font->MeasureText(u"").width, 0);
    // Advances add up: the extent of a concatenation is the sum of the parts.
    EXPECT_EQ(font->MeasureText(u"abcabc").width, 2 * abc.width);
    EXPECT_GT(font->MeasureText(u"WWW").width, font->MeasureText(u"iii").width);
    // A character outside the BMP counts once, not as two surrogate halves.
    EXPECT_GT(font->MeasureText(u"\U0001F4F7").width, 0);
    EXPECT_LT(font->MeasureText(u"\U0001F4F7").width, font->MeasureText(u"\uFFFD\uFFFD").width);
    EXPECT_GT(font->MeasureText(u"a\xD800z").width, font->MeasureText(u"az").width); // lone surrogate shown

    auto bold = Font::Create({ u"Tahoma", 14, 700, false });
    ASSERT_TRUE(bold);
    EXPECT_GT(bold->MeasureText(u"abcdef").width, font->MeasureText(u"abcdef").width);
}

TEST_F(PinnedFont, CoverageOfHgIsNonEmptyAndRepeats)
{
    auto font = Font::Create({ u"Tahoma", 16, 400, false });
    ASSERT_TRUE(font);
    const CoverageBitmap first = font->RenderCoverage(u"Hg");
    ASSERT_GT(first.width, 0);
    ASSERT_EQ(first.bgra.size(), size_t(first.width) * first.height * 4);
    EXPECT_GT(CountCovered(first), 20u);
    bool fullPixel = false, partialPixel = false;
    for (size_t i = 0; i < first.bgra.size(); i += 4) {
        EXPECT_TRUE(first.bgra[i] == first.bgra[i + 1] && first.bgra[i] == first.bgra[i + 2]
            && first.bgra[i] == first.bgra[i + 3]);
        fullPixel |= first.bgra[i] == 255;
        partialPixel |= first.bgra[i] > 0 && first.bgra[i] < 255;
    }
    EXPECT_TRUE(fullPixel);
    EXPECT_TRUE(partialPixel) << "anti-aliased edges expected";

    // The descender of 'g' reaches below the baseline: some coverage in the descent rows.
    const int ascent = font->Metrics().ascent;
    size_t below = 0;
    for (int y = ascent; y < first.height; ++y)
        for (int x = 0; x < first.width; ++x)
            below += first.bgra[(size_t(y) * first.width + x) * 4] != 0;
    EXPECT_GT(below, 0u);

    // A new font object from the same file gives the same bytes.
    auto again = Font::Create({ u"Arial", 16, 400, false });
    ASSERT_TRUE(again);
    const CoverageBitmap second = again->RenderCoverage(u"Hg");
    EXPECT_EQ(second.width, first.width);
    EXPECT_EQ(second.height, first.height);
    EXPECT_TRUE(second.bgra == first.bgra);
}

TEST_F(PinnedFont, DrawTextPaintsColourAndClips)
{
    auto font = Font::Create({ u"Tahoma", 14, 400, false });
    ASSERT_TRUE(font);
    const int w = 40, h = 20;
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0);
    BitmapView view { pixels.data(), w, h, w * 4 };
    // Partly outside on the left and the top: nothing is written outside, no crash.
    font->DrawText(view, -3, -2, u"Hg", 0x00FF0000);
    font->DrawText(view, 30, 5, u"WWWWW", 0x00FF0000);
    size_t red = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        EXPECT_EQ(pixels[i], 0); // blue stays 0 for pure red text over black
        EXPECT_EQ(pixels[i + 1], 0);
        if (pixels[i + 2] == 255) {
            ++red;
            EXPECT_EQ(pixels[i + 3], 255);
        }
    }
    EXPECT_GT(red, 5u);

    // Drawn at (x, y) the text matches its coverage picture placed there.
    std::vector<uint8_t> white(size_t(w) * h * 4, 0);
    BitmapView wv { white.data(), w, h, w * 4 };
    font->DrawText(wv, 2, 1, u"Hg", 0x00FFFFFF);
    const CoverageBitmap cov = font->RenderCoverage(u"Hg");
    for (int y = 0; y < cov.height && y + 1 < h; ++y)
        for (int x = 0; x < cov.width && x + 2 < w; ++x)
            ASSERT_EQ(white[(size_t(y + 1) * w + x + 2) * 4], cov.bgra[(size_t(y) * cov.width + x) * 4])
                << x << "," << y;
}

TEST_F(PinnedFont, ConcurrentDrawingGivesTheSameBytes)
{
    auto font = Font::Create({ u"Tahoma", 18, 400, false });
    ASSERT_TRUE(font);
    const CoverageBitmap expected = font->RenderCoverage(u"Zendra Hg 123");
    // Glyphs made for the first time on several threads at once: one font shared by all, whose
    // cache starts empty, and one font object of the same kind per thread.
    auto cold = Font::Create({ u"Tahoma", 18, 400, false });
    ASSERT_TRUE(cold);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches { 0 };
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto same = Font::Create({ u"Tahoma", 18, 400, false });
            if (!same || same->RenderCoverage(u"Zendra Hg 123").bgra != expected.bgra)
                ++mismatches;
            if (cold->RenderCoverage(u"Zendra Hg 123").bgra != expected.bgra)
                ++mismatches;
            auto own = Font::Create({ u"Tahoma", 12 + t, 400, t % 2 == 1 });
            for (int i = 0; i < 50; ++i) {
                if (font->RenderCoverage(u"Zendra Hg 123").bgra != expected.bgra)
                    ++mismatches;
                if (own)
                    own->MeasureText(u"other text \u00E9\u00FC");
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(FontLookup, FamilyListHasTheInstalledScalableFacesOnce)
{
    const std::vector<String16> families = ListFontFamilies();
    ASSERT_FALSE(families.empty());
    EXPECT_NE(std::find(families.begin(), families.end(), u"DejaVu Sans"), families.end());
    std::vector<String16> sorted = families;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a family listed twice";
    for (const String16& f : families)
        EXPECT_FALSE(f.empty());
}

TEST_F(PinnedFont, FamilyListIsThePinnedFilesFamily)
{
    EXPECT_EQ(ListFontFamilies(), std::vector<String16>{ u"DejaVu Sans" });
}

TEST(FontLookup, FamilyListLeavesOutSymbolFaces)
{
    const std::vector<String16> families = ListFontFamilies();
    for (const char16_t* symbol : { u"Standard Symbols PS" })
        EXPECT_EQ(std::find(families.begin(), families.end(), symbol), families.end()) << Utf16ToUtf8(symbol);
}

// Where a caret can stand: every cluster boundary at the x it is drawn. Plain text by the sums
// of the advances; right-to-left letters from the right edge leftward; a joined lam-alef is one
// cluster; a line that changes direction has a stop for every boundary, each at its own place.
TEST_F(PinnedFont, CaretStopsStandWhereTheTextIsDrawn)
{
    auto font = Font::Create({ u"", 40, 400, false });
    ASSERT_TRUE(font);
    struct Case {
        const char* what;
        std::u16string text;
        std::vector<int> indexes;
        std::vector<int> order; // the indexes from left to right
    };
    const Case cases[] = {
        { "Latin", u"Zendra", { 0, 1, 2, 3, 4, 5, 6 }, { 0, 1, 2, 3, 4, 5, 6 } },
        { "Hebrew", u"\u05E9\u05DC\u05D5\u05DD", { 0, 1, 2, 3, 4 }, { 4, 3, 2, 1, 0 } },
        { "Arabic", u"\u0633\u0644\u0627\u0645", { 0, 1, 3, 4 }, { 4, 3, 1, 0 } },
        { "Latin then Hebrew", u"abc \u05D0\u05D1\u05D2", { 0, 1, 2, 3, 4, 5, 6, 7 }, { 0, 1, 2, 3, 4, 6, 5, 7 } },
        { "Hebrew then digits", u"\u05D0\u05D1 12", { 0, 1, 2, 3, 4, 5 }, { 5, 4, 3, 2, 1, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<CaretStop> stops = font->CaretStops(c.text);
        std::vector<int> indexes;
        for (const CaretStop& s : stops)
            indexes.push_back(s.index);
        EXPECT_EQ(indexes, c.indexes);
        std::vector<CaretStop> seen = stops;
        std::stable_sort(seen.begin(), seen.end(), [](const CaretStop& a, const CaretStop& b) { return a.x < b.x; });
        std::vector<int> order;
        for (size_t i = 0; i < seen.size(); ++i) {
            order.push_back(seen[i].index);
            if (i > 0)
                EXPECT_LT(seen[i - 1].x, seen[i].x) << "each stop at its own place";
        }
        EXPECT_EQ(order, c.order);
        const int width = font->MeasureText(c.text).width;
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().x, 0);
        EXPECT_EQ(seen.back().x, width);
    }
    // Plain text: the stop before each letter is the width of the text before it.
    const std::u16string plain = u"Zendra";
    for (const CaretStop& s : font->CaretStops(plain))
        EXPECT_EQ(s.x, font->MeasureText(plain.substr(0, size_t(s.index))).width) << s.index;
}
