/*
 * Tests the stereo pair and MPO writing code: the crops for a shift, the size and place of the
 * alignment box, AutoAlign against a plain search, the split of the shipped APP2 template into two
 * segments, the offsets AssembleMpo writes, and a whole WriteMpo file read back by exiftool, djpeg
 * and identify. The helpers in the unnamed namespace build seeded noise textures, shifted copies
 * and flat JPEGs, and read raw bytes little-endian. The file tests run those tools through popen,
 * so a tool that is absent gives empty text and the expectations on its output fail.
 */
#include "batch/MpoWriter.h"

#include "imaging/ImageCodec/JpegWriter.h"
#include "platform/Text.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "platform/tests/LinkEnds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>

using namespace testutil;

namespace {

// The MPO template under the binary folder; every template and file test reads it.
std::string ProgramBasic()
{
    return std::string(ZENDRA_BINARY_DIR) + "/zendra/basic/mpoApp2.dat";
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which the template test stops on with
    // ASSERT_FALSE(t.empty()).
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at)
{
    // Little-endian, as the 'I' MP header says; the caller must keep at + 3 inside the vector. For
    // example, bytes 0x32 0 0 0 read as 50.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string CommandText(const std::string& command)
{
    std::string text;
    // Collects only standard output; stderr is seen only where the command itself says 2>&1. A
    // command that cannot start leaves the text empty.
    if (FILE* f = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        pclose(f);
    }
    return text;
}

// A noisy texture (seeded), so that only one offset matches.
void Texture(ImageBuffer8& p, int w, int h, unsigned seed)
{
    ASSERT_TRUE(AllocImage8(p, w, h));
    std::mt19937 rng(seed);
    // Random RGB from the seeded generator with opaque alpha, so one seed always gives the same
    // texture, and a shifted copy has a single best offset.
    for (uint32_t i = 0; i < p.pixelCount; ++i) {
        uint8_t* q = p.data + size_t(i) * 4;
        q[0] = uint8_t(rng()), q[1] = uint8_t(rng()), q[2] = uint8_t(rng()), q[3] = 255;
    }
}

// right(x + dx, y + dy) = left(x, y); elsewhere grey.
void Shifted(const ImageBuffer8& left, ImageBuffer8& right, int dx, int dy)
{
    ASSERT_TRUE(AllocImage8(right, left.width, left.height));
    // Grey first, so the band that no source pixel reaches stays 128.
    std::fill(right.data, right.data + size_t(right.pixelCount) * 4, uint8_t(128));
    for (int y = 0; y < left.height; ++y)
        for (int x = 0; x < left.width; ++x) {
            const int X = x + dx, Y = y + dy;
            // Source pixels that would land outside are dropped; with dx = 12, left columns
            // 0..width-13 fill right columns 12..width-1.
            if (X >= 0 && Y >= 0 && X < left.width && Y < left.height)
                std::memcpy(right.data + (size_t(Y) * left.width + X) * 4, left.data + (size_t(y) * left.width + x) * 4, 4);
        }
}

std::vector<uint8_t> Jpeg(int w, int h, uint8_t level)
{
    ImageBuffer8 p{};
    EXPECT_TRUE(AllocImage8(p, w, h));
    // Every channel, alpha too, takes `level`. EXPECT is used rather than ASSERT because ASSERT
    // can only return from a void function.
    std::fill(p.data, p.data + size_t(p.pixelCount) * 4, level);
    const std::vector<uint8_t> j = EncodeCropJpeg(p, {0, 0, w, h});
    FreeImageBuffer(p);
    return j;
}

} // namespace

TEST(StereoPair, CropsBoxesAndSearchRange)
{
    // Rects are left, top, right, bottom. For (12, -5) the left crop loses its top 5 rows and its
    // right 12 columns, the right crop the mirror, both 3988 by 2995; a shift as wide as the
    // picture leaves both empty.
    struct Case {
        int w, h, dx, dy;
        PixelRect left, right;
    } cases[] = {
        {4000, 3000, 0, 0, {0, 0, 4000, 3000}, {0, 0, 4000, 3000}},
        {4000, 3000, 12, -5, {0, 5, 3988, 3000}, {12, 0, 4000, 2995}},
        {4000, 3000, -30, 40, {30, 0, 4000, 2960}, {0, 40, 3970, 3000}},
        {100, 100, 100, 0, {}, {}},
    };
    for (const Case& c : cases) {
        PixelRect l, r;
        StereoCrops(c.w, c.h, c.dx, c.dy, l, r);
        EXPECT_EQ(l, c.left) << c.dx << "," << c.dy;
        EXPECT_EQ(r, c.right) << c.dx << "," << c.dy;
    }
    EXPECT_EQ(AlignBoxHalf(600, 400), 4) << "600 / 200 = 3 is raised to 4";
    EXPECT_EQ(AlignBoxHalf(4000, 3000), 20);
    // The box is 2 * half square around (x, y) and pushed back inside: (1, 2) gives {0,0,8,8},
    // (599, 399) gives {592,392,600,400}, and a picture 6 wide cuts the width to 6.
    struct Box {
        int x, y, half, w, h;
        PixelRect box;
    } boxes[] = {
        {300, 200, 4, 600, 400, {296, 196, 304, 204}},
        {1, 2, 4, 600, 400, {0, 0, 8, 8}},
        {599, 399, 4, 600, 400, {592, 392, 600, 400}},
        {3, 3, 10, 6, 30, {0, 0, 6, 20}},
    };
    for (const Box& b : boxes)
        EXPECT_EQ(AlignBoxAt(b.x, b.y, b.half, b.w, b.h), b.box) << b.x << "," << b.y;
}

TEST(StereoPair, AutoAlignFindsAShiftedTexture)
{
    ImageBuffer8 left{}, right{};
    Texture(left, 240, 160, 7);
    struct Case {
        int dx, dy, x, y;
    } cases[] = {{7, -3, 120, 80}, {-12, 9, 120, 80}, {0, 0, 60, 40}, {14, 5, 20, 20}};
    for (const Case& c : cases) {
        FreeImageBuffer(right);
        Shifted(left, right, c.dx, c.dy);
        const int half = AlignBoxHalf(240, 160);
        const PixelRect box = AlignBoxAt(c.x, c.y, half, 240, 160);
        // The 99s show that AutoAlign wrote both results.
        int dx = 99, dy = 99;
        ASSERT_TRUE(AutoAlign(left, right, box, half, dx, dy));
        EXPECT_EQ(dx, c.dx) << c.dx << "," << c.dy;
        EXPECT_EQ(dy, c.dy) << c.dx << "," << c.dy;
    }
    // Pictures of different sizes are never compared.
    ImageBuffer8 small{};
    Texture(small, 100, 100, 3);
    int dx = 5, dy = 6;
    // A false return must leave dx and dy as they were (5 and 6).
    EXPECT_FALSE(AutoAlign(left, small, {10, 10, 18, 18}, 4, dx, dy));
    EXPECT_EQ(dx, 5);
    EXPECT_EQ(dy, 6);
    for (ImageBuffer8* p : {&left, &right, &small})
        FreeImageBuffer(*p);
}

// The search against a plain one written here: every candidate, colour only, the first strict
// minimum. A faint texture with noise keeps the true shift from being exact, a wild alpha would
// outweigh the colours if it were counted, and box widths that are not a multiple of four leave
// a tail past the four-pixel steps.
TEST(StereoPair, AutoAlignMatchesAPlainSearchOnNoisyPairs)
{
    struct Case {
        int w, h, dx, dy, x, y, half;
    } cases[] = {
        {200, 150, 6, -4, 100, 75, 5},  // box 10 wide
        {200, 150, -9, 3, 60, 50, 7},   // 14 wide
        {160, 160, 2, 2, 80, 80, 4},    // 8 wide
        {160, 120, 0, 5, 5, 5, 6},      // clamped at the corner
    };
    for (const Case& c : cases) {
        ImageBuffer8 left{}, right{};
        Texture(left, c.w, c.h, 11);
        // Seed 3 drives the noise and alpha added to the right picture, apart from the texture's
        // seed 11.
        std::mt19937 rng(3);
        for (uint32_t i = 0; i < left.pixelCount; ++i)
            for (int k = 0; k < 3; ++k)
                left.data[size_t(i) * 4 + k] = uint8_t(100 + left.data[size_t(i) * 4 + k] % 8);
        Shifted(left, right, c.dx, c.dy);
        for (uint32_t i = 0; i < right.pixelCount; ++i) {
            uint8_t* q = right.data + size_t(i) * 4;
            for (int k = 0; k < 3; ++k)
                q[k] = uint8_t(int(q[k]) + int(rng() % 5) - 2);
            q[3] = uint8_t(rng()); // alpha takes no part
        }
        const PixelRect box = AlignBoxAt(c.x, c.y, c.half, c.w, c.h);
        // Search radius is the larger side / 16 and sample step half / 16, at least 1: for 200 by
        // 150 with half 5, r = 12 and u = 1, so every box pixel counts.
        const int r = std::max(c.w, c.h) / 16, u = std::max(1, c.half / 16);
        int64_t best = INT64_MAX;
        int wantX = 0, wantY = 0;
        // Candidate top-left corners run from box - r up to, but not at, box + r, and only while
        // the box stays inside; the shift is the candidate minus the box's own corner.
        for (int y = std::max(0, box.top - r); y < std::min(box.top + r, c.h - box.Height()); ++y)
            for (int x = std::max(0, box.left - r); x < std::min(box.left + r, c.w - box.Width()); ++x) {
                int64_t sad = 0;
                for (int k = 0; k * u < box.Height(); ++k)
                    for (int m = 0; m * u < box.Width(); ++m) {
                        const uint8_t* a = left.data + (size_t(box.top + k * u) * c.w + box.left + m * u) * 4;
                        const uint8_t* b = right.data + (size_t(y + k * u) * c.w + x + m * u) * 4;
                        for (int ch = 0; ch < 3; ++ch)
                            sad += std::abs(a[ch] - b[ch]);
                    }
                // Strict less-than keeps the first minimum in row-major order, so on ties
                // AutoAlign must choose the same candidate.
                if (sad < best)
                    best = sad, wantX = x - box.left, wantY = y - box.top;
            }
        int dx = 99, dy = 99;
        ASSERT_TRUE(AutoAlign(left, right, box, c.half, dx, dy));
        EXPECT_EQ(dx, wantX) << c.w << "x" << c.h << " box " << box.Width();
        EXPECT_EQ(dy, wantY) << c.w << "x" << c.h << " box " << box.Width();
        FreeImageBuffer(left);
        FreeImageBuffer(right);
    }
}

TEST(MpoTemplate, TheShippedSegmentsAndHostileOnes)
{
    const std::vector<uint8_t> t = ReadBytes(ProgramBasic());
    ASSERT_FALSE(t.empty()) << ProgramBasic();
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(SplitMpoTemplate(t, a, b));
    // The first segment is 90 bytes. The MP header starts at segment byte 8 (after FF E2, the
    // length and "MPF\0"), so the offset 50 read at byte 50 points to segment byte 58.
    EXPECT_EQ(a.size(), 90u);
    EXPECT_EQ(a[8], 'I') << "little-endian MP header";
    EXPECT_EQ(a[16] | a[17] << 8, 3) << "three tags in the index IFD";
    EXPECT_EQ(a[18] | a[19] << 8, 0xB000);
    EXPECT_EQ(U32At(a, 50), 50u) << "the entries at segment byte 58";
    // The second segment starts with its own APP2 marker.
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xE2);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Each broken template changes one thing: only the first segment, a 0xFF at byte 40, a changed
    // identifier letter, an APP1 marker, nothing at all, or a segment cut short.
    std::vector<uint8_t> oneSegment = a;
    std::vector<uint8_t> ffInside = t;
    ffInside[40] = 0xFF;
    std::vector<uint8_t> notMpf = t;
    notMpf[4] = 'X';
    std::vector<uint8_t> app1 = t;
    app1[1] = 0xE1;
    const Case bad[] = {
        {"a single segment", oneSegment},
        {"a 0xFF inside the first segment", ffInside},
        {"no MPF identifier", notMpf},
        {"not APP2", app1},
        {"empty", {}},
        {"short", {0xFF, 0xE2, 0, 4, 'M', 'P', 'F', 0, 0xFF}},
    };
    for (const Case& c : bad)
        EXPECT_FALSE(SplitMpoTemplate(c.bytes, a, b)) << c.what;
}

TEST(MpoTemplate, OffsetsOfBothPictures)
{
    const std::vector<uint8_t> t = ReadBytes(ProgramBasic());
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(SplitMpoTemplate(t, a, b));
    struct Case {
        int w1, h1, w2, h2;
    } cases[] = {{64, 48, 64, 48}, {300, 10, 16, 200}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> j1 = Jpeg(c.w1, c.h1, 40), j2 = Jpeg(c.w2, c.h2, 200);
        ASSERT_GT(j1.size(), 20u);
        std::vector<uint8_t> mpo;
        ASSERT_TRUE(AssembleMpo(j1, j2, t, mpo));
        // Each picture in the MPO is 20 head bytes, its MPF segment and its stream from DQT to the
        // end; for the first that is 20 + 90 + r1.
        const size_t r1 = j1.size() - size_t(FindDqt(j1)), r2 = j2.size() - size_t(FindDqt(j2));
        const uint32_t s1 = uint32_t(20 + a.size() + r1), s2 = uint32_t(20 + b.size() + r2);
        ASSERT_EQ(mpo.size(), size_t(s1) + s2);
        // The sizes sit at file bytes 82 and 98. The second picture's start, at 102, counts from
        // the MP header at file byte 28 (20 + 8), hence s1 - 28.
        EXPECT_EQ(U32At(mpo, 20 + 62), s1);
        EXPECT_EQ(U32At(mpo, 20 + 78), s2);
        EXPECT_EQ(U32At(mpo, 20 + 82), s1 - 28);
        EXPECT_EQ(mpo[3], 0xE1);
        EXPECT_EQ(mpo[s1], 0xFF);
        EXPECT_EQ(mpo[s1 + 1], 0xD8) << "the second picture starts at S1";
        EXPECT_EQ(mpo[s1 + 3], 0xE1);
        // The file ends with the second stream's tail from DQT on, unchanged.
        EXPECT_EQ(std::vector<uint8_t>(mpo.end() - std::ptrdiff_t(r2), mpo.end()),
                  std::vector<uint8_t>(j2.end() - std::ptrdiff_t(r2), j2.end()));
    }
    // Streams without the 16-byte JFIF head or without DQT are refused.
    std::vector<uint8_t> j = Jpeg(16, 16, 90), mpo;
    std::vector<uint8_t> exif = j;
    // Byte 3 changed to 0xE1 removes the JFIF head that AssembleMpo expects.
    exif[3] = 0xE1;
    EXPECT_FALSE(AssembleMpo(exif, j, t, mpo));
    std::vector<uint8_t> noDqt(j.begin(), j.begin() + FindDqt(j));
    EXPECT_FALSE(AssembleMpo(j, noDqt, t, mpo));
    // A refused assembly leaves the output empty.
    EXPECT_TRUE(mpo.empty());
}

TEST(MpoFile, OtherProgramsReadIt)
{
    TempFolder folder;
    ImageBuffer8 left{}, right{};
    Texture(left, 320, 200, 11);
    Shifted(left, right, 12, -5);
    const std::string path = folder / "pair.mpo";
    ASSERT_TRUE(WriteMpo(platform::Utf8ToUtf16(path), left, right, 12, -5, platform::Utf8ToUtf16(ProgramBasic())));
    const std::vector<uint8_t> mpo = ReadBytes(path);
    // Both sizes are read back from the written file's own MP entries.
    const uint32_t s1 = U32At(mpo, 20 + 62), s2 = U32At(mpo, 20 + 78);
    ASSERT_EQ(mpo.size(), size_t(s1) + s2);

    const std::string tags = CommandText("exiftool -s -MPFVersion -NumberOfImages -MPImageLength -MPImageStart "
                                         "-MPImageType '" + path + "' 2>&1");
    EXPECT_NE(tags.find("MPFVersion                      : 0100"), std::string::npos) << tags;
    EXPECT_NE(tags.find("NumberOfImages                  : 2"), std::string::npos) << tags;
    // Only the second picture's length is looked for after a colon; the first length shares its
    // line.
    EXPECT_NE(tags.find(": " + std::to_string(s2)), std::string::npos) << tags;
    EXPECT_NE(tags.find("MPImageStart                    : " + std::to_string(s1)), std::string::npos) << tags;

    const std::string second = folder / "second.jpg";
    // exiftool writes the second picture's raw bytes; its messages go to a log so the extracted
    // file holds only picture data.
    CommandText("exiftool -b -MPImage2 '" + path + "' > '" + second + "' 2>>\"${TMPDIR:-.}/tool-messages.log\"");
    const std::vector<uint8_t> extracted = ReadBytes(second);
    ASSERT_EQ(extracted.size(), s2);
    EXPECT_TRUE(std::equal(extracted.begin(), extracted.end(), mpo.begin() + s1));
    const std::string decoded = CommandText("djpeg -pnm '" + second + "' | head -c 15");
    // The PNM header gives the size: 320 - 12 by 200 - 5, the crop for the shift (12, -5).
    EXPECT_EQ(decoded.substr(0, 11), "P6\n308 195\n") << "the right crop, 320 - 12 by 200 - 5";

    const std::string identified = CommandText("identify '" + path + "' 2>&1");
    // identify reports the first picture, cut to the same 308 by 195.
    EXPECT_NE(identified.find("308x195"), std::string::npos) << identified;

    // A missing template or an unwritable target writes nothing.
    EXPECT_FALSE(WriteMpo(platform::Utf8ToUtf16(folder / "b.mpo"), left, right, 0, 0, u"/nonexistent/mpoApp2.dat"));
    EXPECT_FALSE(WriteMpo(platform::Utf8ToUtf16(folder / "no/b.mpo"), left, right, 0, 0,
                          platform::Utf8ToUtf16(ProgramBasic())));
    EXPECT_FALSE(std::filesystem::exists(folder / "b.mpo"));
    // Through a link: only into a regular file (or where a dangling one points).
    for (const platform::test::LinkEndCase& c : platform::test::LinkEndsHere()) {
        SCOPED_TRACE(c.name);
        // Each case puts a link at linked.mpo to a kind of end; c.written says whether WriteMpo
        // should succeed, and Check looks at what the end holds afterwards.
        platform::test::LinkTo to(folder / "linked.mpo", c.end);
        EXPECT_EQ(WriteMpo(platform::Utf8ToUtf16(folder / "linked.mpo"), left, right, 0, 0,
                           platform::Utf8ToUtf16(ProgramBasic())),
                  c.written);
        to.Check(c.written);
    }
    FreeImageBuffer(left);
    FreeImageBuffer(right);
}
