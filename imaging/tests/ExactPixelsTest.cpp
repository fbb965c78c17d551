#include "imaging/ExactPixels.h"

#include "imaging/ColourTables.h"
#include "imaging/DocStream.h"
#include "imaging/Document.h"
#include "imaging/DocumentStream.h"
#include "imaging/PixelPrint.h"
#include "imaging/RowRanges.h"

#include "DocumentTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kPhotos = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos";

// A real camera photo as the editor opens it: 16-bit working pixels made from the JPEG's levels.
ImageBuffer16 OpenedPhoto(const char* name)
{
    BuildGammaTables();
    CZDDoc doc;
    ImageBuffer16 out{};
    if (doc.OpenImage((kPhotos / name).u16string()) && doc.GetCurrentLayer())
        std::swap(out, doc.GetCurrentLayer()->pixels);
    return out;
}

// Every sample through its channel's table, as a tone step maps a picture.
void MapLevels(ImageBuffer16& image, const std::function<uint16_t(uint16_t)>& table)
{
    std::vector<uint16_t> lut(65536);
    for (int v = 0; v < 65536; ++v)
        lut[size_t(v)] = table(uint16_t(v));
    for (size_t i = 0; i < size_t(image.pixelCount) * 4; ++i)
        if (i % 4 != 3)
            image.data[i] = lut[image.data[i]];
}

// A picture as opened from an 8-bit file: levels(x, y, c) converted in `mode` (ConvertRow8To16).
ImageBuffer16 FromLevels(int w, int h, int mode, const std::function<uint8_t(int, int, int)>& levels)
{
    BuildGammaTables();
    ImageBuffer8 eight{};
    ImageBuffer16 out{};
    if (!AllocImage8(eight, w, h) || !AllocImage16(out, w, h))
        return out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                eight.data[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = levels(x, y, c);
    for (int y = 0; y < h; ++y)
        ConvertRow8To16(eight.data + size_t(y) * size_t(w) * 4, out.data + size_t(y) * size_t(w) * 4, size_t(w), mode);
    FreeImageBuffer(eight);
    return out;
}

// Levels of a photo-like picture: 64 green levels from `darkest`, blue and red near green's,
// alpha opaque or in steps.
uint8_t PhotoLevel(int x, int y, int c, int darkest, bool steps)
{
    const int g = darkest + (x + y) % 64;
    switch (c) {
    case 0: return uint8_t(std::clamp(g + (x * 7 + y * 3) % 31 - 15, 0, 255));
    case 1: return uint8_t(g);
    case 2: return uint8_t(std::clamp(g + (x * 5 + y * 11) % 41 - 20, 0, 255));
    default: return uint8_t(steps ? (x / 40) * 36 : 255);
    }
}

std::vector<uint8_t> Written(const ImageBuffer16& image)
{
    CDocMemStream s;
    s.pixelMode = PixelStreamMode::Exact;
    EXPECT_EQ(WriteLayerPixels(image, s), 1);
    return s.Bytes();
}

int ReadBack(const std::vector<uint8_t>& bytes, ImageBuffer16& image)
{
    CDocMemStream s(bytes);
    s.pixelMode = PixelStreamMode::Exact;
    return ReadLayerPixels(s, image);
}

// The length of the indexed form from its definition: green's table (or green as it is past 256
// values), per green value a table of blue's and of red's values (or the values as they are past
// 256), alpha's table; a byte a sample of a table of two or more values, none for one value.
uint64_t IndexedLength(const ImageBuffer16& image)
{
    std::map<uint16_t, std::pair<std::set<uint16_t>, std::set<uint16_t>>> byGreen;
    std::set<uint16_t> alphas, blues, reds;
    std::map<uint16_t, uint64_t> pixels;
    for (size_t i = 0; i < image.pixelCount; ++i) {
        const uint16_t* p = image.data + 4 * i;
        byGreen[p[1]].first.insert(p[0]);
        byGreen[p[1]].second.insert(p[2]);
        alphas.insert(p[3]);
        ++pixels[p[1]];
    }
    auto table = [](size_t values) { return values > 256 ? uint64_t(2) : 2 + 2 * uint64_t(values); };
    auto sample = [](size_t values) { return values > 256 ? uint64_t(2) : values == 1 ? uint64_t(0) : uint64_t(1); };
    const bool keyed = byGreen.size() <= 256;
    const int rows = std::clamp(kExactBandPixels / image.width, 1, image.height);
    uint64_t length = 1 + table(byGreen.size()) + table(alphas.size()) + 2 + 4 * uint64_t((image.height + rows - 1) / rows);
    const uint64_t alphaBytes = sample(alphas.size());
    if (!keyed)
        return length + 4 + image.pixelCount * (6 + alphaBytes);
    for (const auto& [green, sets] : byGreen) {
        length += table(sets.first.size()) + table(sets.second.size());
        length += pixels[green] * (sample(byGreen.size()) + sample(sets.first.size()) + sample(sets.second.size()) + alphaBytes);
    }
    return length;
}

// The indexed form's bytes written out from its definition, with plain containers: the tables in
// the order of their values (blue's and red's per green value, in green's order), the band rows,
// then each band's length and its pixels, green's index (or value), blue's, red's, alpha's.
std::vector<uint8_t> IndexedModel(const ImageBuffer16& image)
{
    std::map<uint16_t, std::pair<std::set<uint16_t>, std::set<uint16_t>>> byGreen;
    std::set<uint16_t> alphas;
    for (size_t i = 0; i < image.pixelCount; ++i) {
        const uint16_t* p = image.data + 4 * i;
        byGreen[p[1]].first.insert(p[0]);
        byGreen[p[1]].second.insert(p[2]);
        alphas.insert(p[3]);
    }
    std::vector<uint8_t> out{kExactIndexed};
    auto put16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    auto putTable = [&](const std::set<uint16_t>& values) {
        put16(values.size() > 256 ? 0 : uint16_t(values.size()));
        if (values.size() <= 256)
            for (uint16_t v : values)
                put16(v);
    };
    const bool keyed = byGreen.size() <= 256;
    std::set<uint16_t> greens, none;
    for (const auto& entry : byGreen)
        greens.insert(entry.first);
    putTable(keyed ? greens : std::set<uint16_t>(none));
    if (keyed) {
        for (const auto& [green, sets] : byGreen) {
            putTable(sets.first);
            putTable(sets.second);
        }
    } else {
        put16(0);
        put16(0);
    }
    putTable(alphas);
    auto sample = [&](const std::set<uint16_t>& table, bool raw, uint16_t v) {
        if (raw || table.size() > 256)
            put16(v);
        else if (table.size() > 1)
            out.push_back(uint8_t(std::distance(table.begin(), table.find(v))));
    };
    const int rows = std::clamp(kExactBandPixels / image.width, 1, image.height);
    put16(uint16_t(rows));
    for (int y0 = 0; y0 < image.height; y0 += rows) {
        const size_t lengthAt = out.size();
        out.resize(out.size() + 4);
        const size_t end = size_t(std::min(image.height, y0 + rows)) * size_t(image.width);
        for (size_t i = size_t(y0) * size_t(image.width); i < end; ++i) {
            const uint16_t* p = image.data + 4 * i;
            sample(greens, !keyed, p[1]);
            const auto& sets = byGreen[p[1]];
            sample(sets.first, !keyed, p[0]);
            sample(sets.second, !keyed, p[2]);
            sample(alphas, false, p[3]);
        }
        PutU32(out.data() + lengthAt, uint32_t(out.size() - lengthAt - 4));
    }
    return out;
}

} // namespace

// Each picture comes back sample for sample, in the form the writer judged smaller, as long as the
// form's definition gives: a photo as opened and after a table step takes a byte a colour sample
// (green's value, then blue and red within green's) and none for its opaque alpha, plus its
// tables (which weigh on these small photos; on a 20 MP one they are a few hundred kilobytes).
TEST(ExactPixels, PicturesComeBackExactlyInTheSmallerForm)
{
    std::mt19937 random(7);
    struct Case {
        std::string what;
        ImageBuffer16 image;
        uint8_t form;
        double maxBytesPerPixel; // the pixel data, tables included
    };
    std::vector<Case> cases;
    for (const char* name : {"Kite.jpg", "FallenLeaf.jpg", "ColorfulCups.jpg", "DarkestHour.jpg"})
        cases.push_back({std::string(name) + " as opened", OpenedPhoto(name), kExactIndexed, 5});
    {
        ImageBuffer16 brighter = OpenedPhoto("BytheWater.jpg");
        MapLevels(brighter, [](uint16_t v) { return uint16_t(std::min(65535, v * 23 / 20 + 2570)); });
        cases.push_back({"a photo brightened by a table", brighter, kExactIndexed, 5});
        // Levels that clip both ends: the clipped green values gather many blue and red values,
        // which those groups store as they are.
        ImageBuffer16 levels = OpenedPhoto("Path.jpg");
        MapLevels(levels, [](uint16_t v) {
            return uint16_t(std::clamp((int64_t(v) - 2570) * 65535 / (62965 - 2570), int64_t(0), int64_t(65535)));
        });
        cases.push_back({"a photo through clipping levels", levels, kExactIndexed, 6});
    }
    cases.push_back({"noise in every sample", MakeImage16(300, 200, [&](int, int, int c) {
                         return c == 3 ? uint16_t(0xFFFF) : uint16_t(random());
                     }),
                     kExactIndexed, 6.1});
    cases.push_back({"noise with alpha noise", MakeImage16(300, 200, [&](int, int, int) { return uint16_t(random()); }),
                     kExactPlain, 8.1});
    cases.push_back({"a transparent new layer", SolidImage16(640, 480, 0, 0, 0, 0), kExactIndexed, 0.05});
    cases.push_back({"soft edges: few alpha values", MakeImage16(256, 64, [](int x, int y, int c) {
                         return c == 3 ? uint16_t((x / 16) * 4369) : uint16_t((x % 8) * 1000 + (y % 3) * c);
                     }),
                     kExactIndexed, 3.1});
    cases.push_back({"one pixel", SolidImage16(1, 1, 1, 2, 3, 4), kExactPlain, 9});
    // Opaque, a byte or none for blue and red in each green value's group: one green value whose
    // blue takes one value, another whose red does, the rest a byte each.
    cases.push_back({"opaque, groups of one blue or one red value", MakeImage16(400, 100, [](int x, int y, int c) {
                         const int green = (x % 20) * 1000;
                         switch (c) {
                         case 0: return uint16_t(green == 0 ? 5 : x * 7 % 300);
                         case 1: return uint16_t(green);
                         case 2: return uint16_t(green == 1000 ? 9 : y * 13 % 280);
                         default: return uint16_t(0xFFFF);
                         }
                     }),
                     kExactIndexed, 3.1});
    // Pictures made from 8-bit levels, as opened; the Adobe one's darkest levels share values.
    // Then the same with one sample that no level makes: at the end, at the start, in alpha,
    // and a 257th green value.
    auto srgb = [] { return FromLevels(320, 240, kConvertSrgb, [](int x, int y, int c) { return PhotoLevel(x, y, c, 96, false); }); };
    cases.push_back({"8-bit sRGB levels", srgb(), kExactIndexed, 3.3});
    cases.push_back({"8-bit Adobe RGB levels, alpha in steps", FromLevels(320, 240, kConvertAdobe, [](int x, int y, int c) {
                         return PhotoLevel(x, y, c, 0, true);
                     }),
                     kExactIndexed, 4.3});
    {
        ImageBuffer16 last = srgb();
        last.data[last.pixelCount * 4 - 2] += 1; // red of the last pixel
        cases.push_back({"8-bit levels but the last sample", last, kExactIndexed, 3.3});
        ImageBuffer16 first = srgb();
        first.data[1] += 1; // green of the first pixel
        cases.push_back({"8-bit levels but the first green", first, kExactIndexed, 3.3});
        ImageBuffer16 alpha = srgb();
        alpha.data[alpha.pixelCount * 2 + 3] = 0xFF01; // no level's alpha
        cases.push_back({"8-bit levels but one alpha", alpha, kExactIndexed, 4.3});
        // Every green level, then one value between two levels' in the last row.
        ImageBuffer16 greens = FromLevels(256, 200, kConvertSrgb, [](int x, int, int c) { return uint8_t(c == 3 ? 255 : x); });
        greens.data[(greens.pixelCount - 1) * 4 + 1] = uint16_t(SrgbDecodeTable[200] + 1);
        cases.push_back({"8-bit levels but a 257th green", greens, kExactIndexed, 6.1});
    }
    auto opaquePattern = [](int w, int h) {
        ImageBuffer16 image = PatternImage16(w, h);
        for (size_t i = 0; i < image.pixelCount; ++i)
            image.data[4 * i + 3] = 0xFFFF;
        return image;
    };
    cases.push_back({"a row wider than a band", opaquePattern(40000, 2), kExactIndexed, 6.1});
    cases.push_back({"a column", opaquePattern(1, 3000), kExactIndexed, 6.1});
    for (Case& c : cases) {
        ASSERT_TRUE(c.image.data) << c.what;
        const std::vector<uint8_t> bytes = Written(c.image);
        ASSERT_GT(bytes.size(), 4u) << c.what;
        EXPECT_EQ(bytes[4], c.form) << c.what;
        if (c.form == kExactIndexed) {
            EXPECT_EQ(bytes.size() - 4, IndexedLength(c.image)) << c.what;
            EXPECT_TRUE(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()) == IndexedModel(c.image))
                << c.what << ": the bytes of the form's definition";
        }
        EXPECT_LE(double(bytes.size() - 4) / c.image.pixelCount, c.maxBytesPerPixel) << c.what;
        EXPECT_LE(bytes.size(), 5 + size_t(c.image.pixelCount) * 8) << c.what << ": never above the plain form";
        ImageBuffer16 back{};
        ASSERT_EQ(ReadBack(bytes, back), 1) << c.what;
        EXPECT_TRUE(SameImage(back, c.image)) << c.what;
        EXPECT_EQ(Written(back), bytes) << c.what << ": the same picture, the same bytes";
        FreeImageBuffer(back);
        FreeImageBuffer(c.image);
    }
}

namespace {

// Row ranges as helpers take them: uneven ranges (1, 2, 3, 5, 8 rows, over again), three
// threads taking them from the bottom up. With `dropLast` the last range is not run and the
// runner says so, as when no helper could take a band.
std::atomic<bool> g_dropLast{false};
bool UnevenRanges(int rows, int64_t, RowRangeFn fn, void* context)
{
    std::vector<std::pair<int, int>> ranges;
    const int sizes[] = {1, 2, 3, 5, 8};
    for (int y = 0, k = 0; y < rows; ++k) {
        const int end = std::min(rows, y + sizes[k % 5]);
        ranges.push_back({y, end});
        y = end;
    }
    const bool drop = g_dropLast.load() && ranges.size() > 1;
    if (drop)
        ranges.pop_back();
    std::atomic<int> next{int(ranges.size()) - 1};
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i; (i = next.fetch_sub(1)) >= 0;)
                if (!fn(context, ranges[size_t(i)].first, ranges[size_t(i)].second))
                    ok = false;
        });
    for (std::thread& t : threads)
        t.join();
    return ok && !drop;
}

} // namespace

// The writer asked for a picture's print takes it in its own pass over the pixels: the print of
// the whole picture on one thread, whatever the split of its rows and whichever form the bytes
// take, which stay those written without a print; another picture of the same shape is not
// printed. Rows that were not all counted give no print, and the plain form, read back exactly.
TEST(ExactPixels, TheWritersPrintIsThePicturesWholePrint)
{
    std::mt19937 random(11);
    struct Case {
        std::string what;
        ImageBuffer16 image;
        uint8_t form;
    };
    std::vector<Case> cases;
    cases.push_back({"Kite.jpg as opened", OpenedPhoto("Kite.jpg"), kExactIndexed});
    cases.push_back({"noise with alpha noise", MakeImage16(97, 61, [&](int, int, int) { return uint16_t(random()); }),
                     kExactPlain});
    auto opaque = [](int w, int h, int seed) {
        return MakeImage16(w, h, [=](int x, int y, int c) { return c == 3 ? uint16_t(0xFFFF) : uint16_t((x * 7 + y * 3 + c * seed) % 200); });
    };
    cases.push_back({"one row", opaque(300, 1, 4), kExactIndexed});
    cases.push_back({"a column", opaque(1, 700, 5), kExactIndexed});
    // Pictures of 8-bit levels counted by their levels on several threads, and one whose middle
    // row holds a sample no level makes: its range stops, the others' marks are not used.
    auto levels = [](int mode) {
        return FromLevels(203, 157, mode, [mode](int x, int y, int c) { return PhotoLevel(x, y, c, 40, mode == kConvertAdobe); });
    };
    cases.push_back({"8-bit sRGB levels", levels(kConvertSrgb), kExactIndexed});
    cases.push_back({"8-bit Adobe RGB levels", levels(kConvertAdobe), kExactIndexed});
    {
        ImageBuffer16 middle = levels(kConvertSrgb);
        middle.data[(size_t(78) * 203 + 101) * 4] += 1; // blue of a pixel in row 78
        cases.push_back({"8-bit levels but a sample in the middle row", middle, kExactIndexed});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.image.data);
        const uint64_t whole = PixelPrint(c.image); // one thread, no ranges
        const std::vector<uint8_t> unprinted = Written(c.image);
        ASSERT_GT(unprinted.size(), 4u);
        EXPECT_EQ(unprinted[4], c.form);
        if (c.form == kExactIndexed) {
            EXPECT_TRUE(std::vector<uint8_t>(unprinted.begin() + 4, unprinted.end()) == IndexedModel(c.image));
        }
        ImageBuffer16 twin{};
        ASSERT_TRUE(CopyImage16(twin, c.image));
        SetRowRangeRunner(&UnevenRanges);
        for (bool dropLast : {false, true}) {
            g_dropLast = dropLast;
            for (const ImageBuffer16* asked : {static_cast<const ImageBuffer16*>(&c.image), static_cast<const ImageBuffer16*>(&twin)}) {
                SCOPED_TRACE(std::string(dropLast ? "a range not run, " : "") +
                             (asked == &twin ? "another picture asked" : "this picture asked"));
                CDocMemStream s;
                s.pixelMode = PixelStreamMode::Exact;
                s.printOf = asked;
                ASSERT_EQ(WriteLayerPixels(c.image, s), 1);
                const bool dropped = dropLast && c.image.height > 1; // one row is one range
                const bool printed = asked == &c.image && !dropped;
                EXPECT_EQ(s.printTaken, printed);
                if (printed) {
                    EXPECT_EQ(s.print, whole);
                }
                if (!dropped) {
                    EXPECT_EQ(s.Bytes(), unprinted);
                } else {
                    ASSERT_GT(s.Bytes().size(), 4u);
                    EXPECT_EQ(s.Bytes()[4], kExactPlain) << "tables of rows not all counted are not used";
                    ImageBuffer16 back{};
                    ASSERT_EQ(ReadBack(s.Bytes(), back), 1);
                    EXPECT_TRUE(SameImage(back, c.image));
                    FreeImageBuffer(back);
                }
            }
        }
        g_dropLast = false;
        SetRowRangeRunner(nullptr);
        FreeImageBuffer(twin);
        FreeImageBuffer(c.image);
    }
}

// Data that do not fit the picture are refused, never read outside a table or the picture.
TEST(ExactPixels, BrokenDataAreRefused)
{
    ImageBuffer16 photo = OpenedPhoto("Kite.jpg");
    ASSERT_TRUE(photo.data);
    const std::vector<uint8_t> good = Written(photo);
    ASSERT_EQ(good[4], kExactIndexed);
    ImageBuffer16 back{};
    // Cut anywhere: never a picture (the last band's bytes are missing).
    for (size_t cut : {size_t(4), size_t(5), size_t(6), size_t(600), good.size() / 2, good.size() - 1}) {
        const std::vector<uint8_t> shorter(good.begin(), good.begin() + ptrdiff_t(cut));
        EXPECT_EQ(ReadBack(shorter, back), 0) << "cut at " << cut;
        EXPECT_EQ(back.data, nullptr) << "cut at " << cut;
    }
    auto changed = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> bytes = good;
        change(bytes);
        const int ok = ReadBack(bytes, back);
        FreeImageBuffer(back);
        return ok;
    };
    EXPECT_EQ(changed([](std::vector<uint8_t>& b) { b[4] = 2; }), 0) << "an unknown form";
    EXPECT_EQ(changed([](std::vector<uint8_t>& b) { PutU16(b.data() + 5, 257); }), 0) << "a table above 256";
    // The green table of this photo has fewer than 256 values: an index past it is refused.
    const uint16_t greens = GetU16(good.data() + 5);
    ASSERT_LT(greens, 256);
    size_t at = 7 + 2 * size_t(greens);
    for (int t = 0; t < 2 * greens + 1; ++t)
        at += 2 + 2 * size_t(GetU16(good.data() + at));
    const size_t rowsAt = at, firstBand = at + 2;
    EXPECT_EQ(changed([&](std::vector<uint8_t>& b) { PutU16(b.data() + rowsAt, 0); }), 0) << "bands of no rows";
    EXPECT_EQ(changed([&](std::vector<uint8_t>& b) { PutU16(b.data() + rowsAt, 251); }), 0) << "more rows than the picture";
    EXPECT_EQ(changed([&](std::vector<uint8_t>& b) { b[firstBand + 4] = uint8_t(greens); }), 0) << "a green index past its table";
    EXPECT_EQ(changed([&](std::vector<uint8_t>& b) { PutU32(b.data() + firstBand, GetU32(b.data() + firstBand) - 1); }), 0)
        << "a band a byte short of its pixels";
    // A tiny stream for a large picture of one colour is refused before the picture is made:
    // every band has its length word.
    std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, kExactIndexed, 1, 0, 0, 0};
    for (int t = 0; t < 3; ++t)
        huge.insert(huge.end(), {1, 0, 0, 0});
    huge.insert(huge.end(), {1, 0, 0, 0, 0, 0});
    EXPECT_EQ(ReadBack(huge, back), 0);
    EXPECT_EQ(back.data, nullptr);
    FreeImageBuffer(photo);
}

// The marks and the scratch block stay in memory from one write to the next, cleared; given back
// (as the program does when idle) they are made afresh, and either way each write's bytes are
// those of the form's definition, whatever the write before it marked.
TEST(ExactPixels, KeptBlocksGoBackAndEveryWriteStartsFromClearMarks)
{
    std::mt19937 random(11);
    ImageBuffer16 many = MakeImage16(300, 200, [&](int, int, int c) {
        return c == 3 ? uint16_t(0xFFFF) : uint16_t(random() % 200 * 300);
    });
    ImageBuffer16 few = MakeImage16(300, 200, [](int x, int y, int c) {
        return c == 3 ? uint16_t(0xFFFF) : uint16_t(((x / 50 + y / 40) % 3) * 20000 + c);
    });
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "given back between the writes" : "kept between the writes");
        for (const ImageBuffer16* image : {&many, &few, &many}) {
            const std::vector<uint8_t> bytes = Written(*image);
            ASSERT_GT(bytes.size(), 4u);
            EXPECT_TRUE(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()) == IndexedModel(*image));
            if (release) {
                EXPECT_GE(ReleaseExactPixelBlocks(), size_t(8) << 20) << "the marks and the scratch";
                EXPECT_EQ(ReleaseExactPixelBlocks(), 0u) << "nothing left to give back";
            }
        }
    }
    FreeImageBuffer(many);
    FreeImageBuffer(few);
}
