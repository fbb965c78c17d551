/*
 * Exercises the JPEG save optimiser and the helpers it is built from, checking each result against
 * an independent reckoning: the 8 x 8 integer DCT against a double-precision DCT, coefficient
 * softening against its formula, the chroma-detail count against a whole-picture recount, and
 * written files against what libjpeg reads back from them. Shared helpers build synthetic
 * pictures, fill a JpegSaveOptions record and hand both pictures to a CJpegOptimize before Run.
 * Each run yields a return code, an Outcome, the encoded bytes in m_fileBytes and facts such as
 * m_encodedSize, m_chosenQuality and m_tableChoice, which the tests compare. The cancellation test
 * installs a recording host and starts a worker thread, and restores the global host, listener and
 * cancel flag afterwards so later tests start clean.
 */
#include "algorithms/JpegOptimize.h"
#include "algorithms/tests/RestoreTestSupport.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "imaging/ColourTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

namespace fs = std::filesystem;

// Owns one ImageBuffer8 and frees it on scope exit, so every early ASSERT return in a test still
// releases its pictures.
struct Image8 {
    ImageBuffer8 img{};
    ~Image8() { FreeImageBuffer(img); }
};

// A photo-like picture: smooth colour gradients, a few hard edges and some grain.
void Photo(ImageBuffer8& img, int w, int h, unsigned seed, int grain = 12)
{
    // Draws a filled circle of fixed colour centred at (w/3, h/2) with radius h/4 over a
    // background whose red rises with x and green with y, then adds uniform grain in [-grain,
    // grain] per channel. For 640 x 480 the circle is centred at (213, 240) with radius 120. The
    // same seed always gives the same picture, so file sizes in the tests are repeatable.
    ASSERT_TRUE(AllocImage8(img, w, h));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> n(-grain, grain);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels are four bytes each, row after row with no padding; the size_t cast keeps the
            // offset from overflowing int on large pictures.
            uint8_t* p = img.data + (static_cast<size_t>(y) * w + x) * 4;
            const bool inside = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < (h / 4) * (h / 4);
            // Channel values before grain, for example a background pixel at x = w/2 has red 60 +
            // 60 = 120; the clamp below keeps grain from wrapping past 0 or 255.
            const int base[3] = {inside ? 40 : 60 + 120 * x / w, inside ? 160 : 90 + 100 * y / h, inside ? 200 : 140};
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::clamp(base[c] + n(rng), 0, 255));
            // Alpha is always opaque, so only the three colour channels carry content.
            p[3] = 255;
        }
}

std::string TempPath(const std::string& name)
{
    // One directory per process id keeps runs of this test binary in parallel from removing or
    // reading each other's files.
    const fs::path dir = fs::temp_directory_path() / ("jpegopt_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

void SetPath(JpegSaveOptions& o, const std::string& path)
{
    // Zeroing first leaves the path terminated whatever its length; at most 1023 characters are
    // copied, so the last slot stays 0.
    std::memset(o.path, 0, sizeof o.path);
    // Each byte is widened to one char16_t, which gives the right UTF-16 only for ASCII paths such
    // as the temp paths used here.
    for (size_t i = 0; i < path.size() && i < 1023; ++i)
        o.path[i] = static_cast<char16_t>(path[i]);
}

// What libjpeg reports about a written file; ok stays false when the bytes are empty or the header
// does not parse.
struct FileFacts {
    bool ok = false;
    int width = 0, height = 0;
    int h0 = 0, v0 = 0;          // sampling of component 0
    std::vector<int> luma;       // quantisation table 0, natural order
    long bytes = 0;
};

// A run's file read back through libjpeg itself.
FileFacts ReadFacts(const std::vector<uint8_t>& file)
{
    // Parses only the header, which is enough for size, sampling and quantisation tables; no scan
    // data is decoded.
    FileFacts f;
    if (file.empty())
        return f;
    f.bytes = long(file.size());
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard error manager exits the process on a fatal error, so a badly corrupt file ends
    // the test run rather than returning ok = false.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
        f.ok = true;
        f.width = static_cast<int>(cinfo.image_width);
        f.height = static_cast<int>(cinfo.image_height);
        f.h0 = cinfo.comp_info[0].h_samp_factor;
        f.v0 = cinfo.comp_info[0].v_samp_factor;
        // quantval is kept by libjpeg in natural (row-major) order, so luma can be compared
        // directly with a natural-order table.
        if (cinfo.quant_tbl_ptrs[0])
            for (int i = 0; i < 64; ++i)
                f.luma.push_back(cinfo.quant_tbl_ptrs[0]->quantval[i]);
    }
    jpeg_destroy_decompress(&cinfo);
    return f;
}

// libjpeg's scaling of a base table entry at a quality, limited to baseline.
int Scaled(int base, int quality)
{
    // Follows libjpeg's quality scaling: below 50 the scale is 5000 / quality, otherwise 200 - 2 *
    // quality, as a percentage of the base entry, rounded and held to 1..255. Quality 60 gives
    // scale 80, so base 16 becomes (1280 + 50) / 100 = 13; quality 50 returns the base unchanged;
    // quality 2 gives scale 2500 and 16 becomes 255 after the clamp.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    return std::clamp((base * scale + 50) / 100, 1, 255);
}

JpegSaveOptions Options(int quality, uint8_t chroma, uint8_t flags, const std::string& path = "")
{
    JpegSaveOptions o;
    // InitJpegSaveOptions runs first so fields not set here take their initial values rather than
    // garbage; an empty path leaves the path slots all zero.
    InitJpegSaveOptions(o);
    o.quality = quality;
    o.chroma = chroma;
    o.outputFlags = flags;
    SetPath(o, path);
    return o;
}

int RunOpt(CJpegOptimize& opt, const JpegSaveOptions& o, const ImageBuffer8& src, ImageBuffer8& work)
{
    // Run works on the pictures last given here: src is read and work receives the prepared or
    // decoded result.
    opt.SetPictures(&src, &work);
    return opt.Run(o);
}

TEST(JpegOptimize, RecordLayoutAndInit)
{
    JpegSaveOptions o;
    // Filling with 0xAB first shows which bytes InitJpegSaveOptions writes: anything it leaves
    // keeps 0xAB, anything it clears reads 0.
    std::memset(static_cast<void*>(&o), 0xAB, sizeof o);
    InitJpegSaveOptions(o);
    const auto* b = reinterpret_cast<const uint8_t*>(&o);
    // The first byte is set to 2 by the init; bytes 1 to 2087 are left alone and every byte from
    // 2088 to the end of the record is zeroed.
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 0xAB) << "caller bytes before the slots stay";
    EXPECT_EQ(b[2087], 0xAB);
    for (size_t i = 2088; i < sizeof o; ++i)
        ASSERT_EQ(b[i], 0) << i;
}

TEST(JpegOptimize, IntegerDctPairs)
{
    int flat[64];
    std::fill(flat, flat + 64, 100);
    int16_t c[64];
    ForwardDct8x8(flat, c);
    // For a flat block the orthonormal DC is the sum 64 * 100 = 6400 times 1/8, which is 800;
    // every AC term must be exactly 0.
    EXPECT_EQ(c[0], 800) << "DC = sum / 8";
    for (int i = 1; i < 64; ++i)
        ASSERT_EQ(c[i], 0) << i;

    std::mt19937 rng(5);
    for (int trial = 0; trial < 200; ++trial) {
        int block[64], back[64];
        for (int& v : block)
            v = static_cast<int>(rng() % 256);
        ForwardDct8x8(block, c);
        // Against the orthonormal DCT-II in double precision, coefficient by coefficient.
        for (int k = 0; k < 64; ++k) {
            // The output c is in zigzag order, so each index k is mapped back to its natural
            // position j to get the frequency pair (u, v) for the reference sum.
            const int j = kZigzagToNatural[k], u = j / 8, v = j % 8;
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += block[y * 8 + x] * std::cos((2 * y + 1) * u * M_PI / 16) * std::cos((2 * x + 1) * v * M_PI / 16);
            // Orthonormal scaling: sqrt(1/8) for the zero frequency in each direction and 1/2 for
            // the rest, so the integer result must lie within 1 of this value.
            s *= (u ? 0.5 : std::sqrt(0.125)) * (v ? 0.5 : std::sqrt(0.125));
            ASSERT_NEAR(c[k], s, 1.0) << "trial " << trial << " k " << k;
        }
        // The inverse must bring back each of the 200 random blocks within 1 per sample.
        InverseDct8x8(c, back);
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR(back[i], block[i], 1) << "trial " << trial;
    }
}

TEST(JpegOptimize, SoftenedCoefficients)
{
    // Each case puts a DC and one AC at zigzag index 9, so sqrt(i) = 3 and the softening amount is
    // 12 k^3, truncated. DC 255 * 8 means mean 255, k = 127/128 and s about 11.6, so 50 becomes
    // 39; DC 0 means k = 128/256 = 0.5 and s = 1.5, so 50 becomes 49.
    struct Case { int dc; int ac; int want; };
    // k = (a - 128) / 128 for bright blocks, (128 - a) / 256 for dark ones; s = 4 sqrt(i) k^3.
    const Case cases[] = {
        {128 * 8, 50, 50},                                                 // mid grey: unchanged
        {255 * 8, 50, 50 - static_cast<int>(4 * std::sqrt(9.0) * std::pow(127 / 128.0, 3))},
        {0, 50, 50 - static_cast<int>(4 * std::sqrt(9.0) * 0.125)},
        {255 * 8, 3, 0},                                                   // never past zero
        {255 * 8, -50, -(50 - static_cast<int>(4 * std::sqrt(9.0) * std::pow(127 / 128.0, 3)))},
    };
    // A coefficient smaller than the amount stops at 0, negative ones shrink toward 0 by the same
    // amount, and the DC itself is never changed.
    for (const Case& k : cases) {
        int16_t c[64] = {};
        c[0] = static_cast<int16_t>(k.dc);
        c[9] = static_cast<int16_t>(k.ac);
        SoftenBlockCoefficients(c);
        EXPECT_EQ(c[9], k.want) << k.dc << " " << k.ac;
        EXPECT_EQ(c[0], k.dc);
    }
}

TEST(JpegOptimize, ChromaDetail)
{
    Image8 tiny, grey, stripes, photo;
    ASSERT_TRUE(AllocImage8(tiny.img, 3, 3));
    // 36 bytes is the whole 3 x 3 picture; a picture this small is expected to count as having
    // chroma detail even though it is flat grey.
    std::memset(tiny.img.data, 128, 36);
    EXPECT_TRUE(HasChromaDetail(tiny.img));
    ASSERT_TRUE(AllocImage8(grey.img, 500, 500));
    std::memset(grey.img.data, 120, grey.img.byteSize);
    EXPECT_FALSE(HasChromaDetail(grey.img));
    ASSERT_TRUE(AllocImage8(stripes.img, 200, 200));
    for (int i = 0; i < 200 * 200; ++i) {
        uint8_t* p = stripes.img.data + i * 4;
        // Neighbouring columns differ fully in red and blue, the strongest chroma change possible,
        // so detail must be found.
        const bool red = (i % 200) % 2;
        p[0] = red ? 0 : 255, p[1] = 0, p[2] = red ? 255 : 0, p[3] = 255; // alternating red and blue columns
    }
    EXPECT_TRUE(HasChromaDetail(stripes.img));
    ASSERT_TRUE(AllocImage8(photo.img, 300, 200)); // smooth colour gradients
    for (int i = 0; i < 300 * 200; ++i) {
        uint8_t* p = photo.img.data + i * 4;
        // Red follows x and blue follows y, both in small steps, so the midpoint test never sees a
        // large jump and no detail is reported.
        p[0] = static_cast<uint8_t>(i % 300 * 255 / 300), p[1] = 100, p[2] = static_cast<uint8_t>(i / 300), p[3] = 255;
    }
    EXPECT_FALSE(HasChromaDetail(photo.img));
}

namespace {

// The detail count as first written: a whole YCbCr copy, every pair of rows counted.
int64_t ReferenceChromaCount(const ImageBuffer8& picture)
{
    // Converts a full copy and samples every second row and column: for channels 0 and 1 of the
    // converted copy, the larger distance of the middle pixel from the mean of its two neighbours,
    // horizontally or vertically, counts when above 20.
    Image8 copy;
    EXPECT_TRUE(CopyImage8(copy.img, picture));
    RgbToYCbCr8(copy.img);
    const int W = picture.width, H = picture.height;
    auto c = [&](int x, int y, int b) { return int(copy.img.data[(size_t(y) * W + x) * 4 + b]); };
    int64_t count = 0;
    // The loops stop two short of each edge so x + 2 and y + 2 stay inside; pictures narrower or
    // shorter than 3 give a count of 0.
    for (int y = 0; y <= H - 3; y += 2)
        for (int x = 0; x <= W - 3; x += 2) {
            int dH = 0, dV = 0;
            for (int b = 0; b < 2; ++b) {
                dH = std::max(dH, std::abs(((c(x, y, b) + c(x + 2, y, b)) >> 1) - c(x + 1, y, b)));
                dV = std::max(dV, std::abs(((c(x, y, b) + c(x, y + 2, b)) >> 1) - c(x, y + 1, b)));
            }
            count += std::max(dH, dV) > 20;
        }
    return count;
}

} // namespace

TEST(JpegOptimize, ChromaDetailCountedAsRowsArrive)
{
    // Pictures whose answer sits on either side of the threshold, with detail at the top, at
    // the bottom or in the last rows only, odd and even sizes.
    struct Case {
        const char* name;
        int w, h;
        // Half-open range of rows, from busyFrom up to but not including busyTo; 0 to 0 means no
        // noisy rows at all.
        int busyFrom, busyTo; // rows with colour noise
        int every;            // noise on every n-th pixel of those rows
    } cases[] = {
        {"busy top", 201, 150, 0, 40, 1},
        {"busy bottom", 200, 151, 120, 151, 1},
        {"last rows only", 64, 65, 62, 65, 1},
        {"calm", 180, 120, 0, 0, 1},
        {"sparse noise, 1 in 37", 300, 200, 0, 200, 37},
        {"sparse noise, 1 in 61", 300, 200, 0, 200, 61},
        {"four by four", 4, 4, 0, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 picture;
        ASSERT_TRUE(AllocImage8(picture.img, c.w, c.h));
        uint32_t seed = 7;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                uint8_t* p = picture.img.data + (size_t(y) * c.w + x) * 4;
                // A linear congruential step; its upper bytes give the random red and blue of
                // noisy pixels, so every case sees the same noise.
                seed = seed * 1664525u + 1013904223u;
                const bool noisy = y >= c.busyFrom && y < c.busyTo && (y * c.w + x) % c.every == 0;
                p[0] = noisy ? uint8_t(seed >> 24) : uint8_t(60 + x % 50);
                p[1] = uint8_t(90 + y % 40);
                p[2] = noisy ? uint8_t(seed >> 16) : uint8_t(140);
                p[3] = 255;
            }
        // The same threshold the test expects HasChromaDetail to use: more than w * h / 2000 + 10
        // points. For 300 x 200 that is 60000 / 2000 + 10 = 40.
        const bool expected = ReferenceChromaCount(picture.img) > int64_t(c.w) * c.h / 2000 + 10;
        EXPECT_EQ(HasChromaDetail(picture.img), expected);
        // Rows told in uneven steps, some twice, never more than exist.
        for (int step : {1, 2, 3, 7, 1000}) {
            SCOPED_TRACE(step);
            ChromaDetailCount count(c.w, c.h);
            int ready = 0;
            // Rows are reported as they become ready; each step is sent twice to show a repeated
            // report of the same row count changes nothing, and the loop stops as soon as the
            // count has decided.
            while (!count.Decided() && ready < c.h) {
                ready = std::min(c.h, ready + step);
                count.Take(picture.img, ready);
                count.Take(picture.img, ready);
            }
            ASSERT_TRUE(count.Decided());
            EXPECT_EQ(count.Detail(), expected);
            // Detail in the top rows is known before the last row exists.
            if (c.busyTo <= c.h / 3 && expected && step < c.h / 2) {
                EXPECT_LT(ready, c.h);
            }
        }
    }
}

TEST(JpegOptimize, SizeLimits)
{
    Image8 src;
    Photo(src.img, 640, 480, 2);
    struct Case { uint8_t mode; int value; int w, h; };
    // Each case is mode, value and the expected size from 640 x 480: mode 1 fits width 300 giving
    // 300 x 225, mode 2 height 240, mode 3 the long side, and mode 4 value 30000 gives 200 x 150,
    // exactly 30000 pixels. Zero or negative values, unknown mode 9, a limit no smaller than the
    // picture, and a huge mode 4 value all leave 640 x 480.
    const Case cases[] = {
        {1, 300, 300, 225}, {2, 240, 320, 240}, {3, 320, 320, 240}, {4, 50, 10, 10},
        {4, 30000, 200, 150}, {1, 640, 640, 480}, {1, 0, 640, 480}, {2, -5, 640, 480},
        {9, 100, 640, 480}, {4, 1 << 30, 640, 480},
    };
    for (const Case& c : cases) {
        CJpegOptimize opt;
        Image8 work;
        JpegSaveOptions o = Options(80, 0, 0);
        o.limitMode = c.mode;
        o.limitValue = c.value;
        ASSERT_EQ(RunOpt(opt, o, src.img, work.img), 1) << int(c.mode) << " " << c.value;
        EXPECT_EQ(work.img.width, c.w) << int(c.mode) << " " << c.value;
        EXPECT_EQ(work.img.height, c.h) << int(c.mode) << " " << c.value;
    }
    Image8 portrait;
    // A portrait picture checks that mode 3 limits the height when it is the longer side: 500
    // becomes 100 and 300 becomes 60.
    Photo(portrait.img, 300, 500, 3);
    CJpegOptimize opt;
    Image8 work;
    JpegSaveOptions o = Options(80, 0, 0);
    o.limitMode = 3;
    o.limitValue = 100;
    ASSERT_EQ(RunOpt(opt, o, portrait.img, work.img), 1);
    EXPECT_EQ(work.img.width, 60);
    EXPECT_EQ(work.img.height, 100);
}

TEST(JpegOptimize, EstimateWritesNoFile)
{
    Image8 src, work, decoded;
    Photo(src.img, 640, 480, 4);
    const std::string path = TempPath("estimate.jpg");
    std::remove(path.c_str());
    CJpegOptimize opt;
    // Write together with Estimate must encode and decode the result for the preview but leave no
    // file on disk and no bytes behind.
    ASSERT_EQ(RunOpt(opt, Options(75, 0, JpegOutputWrite | JpegOutputEstimate, path), src.img, work.img), 1);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(opt.m_fileBytes.empty()) << "an estimate makes no file";
    JpegWriter writer;
    uint8_t* bytes = nullptr;
    int64_t size = 0;
    // The estimate's size must match a plain in-memory encode of the same picture at the same
    // quality, and the preview must be that encode decoded.
    ASSERT_EQ(writer.EncodeToMemory(bytes, size, src.img, 75), 1);
    EXPECT_EQ(opt.m_encodedSize, size);
    ASSERT_EQ(DecodeJpegMemory(bytes, static_cast<size_t>(size), decoded.img), 1);
    std::free(bytes);
    ASSERT_EQ(work.img.width, 640);
    EXPECT_EQ(std::memcmp(work.img.data, decoded.img.data, decoded.img.byteSize), 0) << "the preview is the decoded result";
    EXPECT_EQ(opt.Outcome(), JpegOptimizeOutcome::Done);

    // Flags 0 only prepare the picture: no encoding at all.
    CJpegOptimize prep;
    // With no output flags the run only prepares the picture; with no size limit or filtering set,
    // the work picture must equal the source byte for byte.
    ASSERT_EQ(RunOpt(prep, Options(75, 0, 0, path), src.img, work.img), 1);
    EXPECT_EQ(prep.m_encodedSize, 0);
    EXPECT_EQ(std::memcmp(work.img.data, src.img.data, src.img.byteSize), 0);
}

TEST(JpegOptimize, WrittenSamplingAndTables)
{
    Image8 src, work;
    Photo(src.img, 320, 240, 6);
    struct Case { uint8_t chroma; int h0; };
    // chroma 1 keeps full-resolution chroma, so the luma component has sampling 1 x 1; chroma 0
    // subsamples, giving luma 2 x 2.
    for (const Case& c : {Case{1, 1}, Case{0, 2}}) {
        CJpegOptimize opt;
        ASSERT_EQ(RunOpt(opt, Options(50, c.chroma, JpegOutputWrite), src.img, work.img), 1);
        const FileFacts f = ReadFacts(opt.m_fileBytes);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.h0, c.h0) << "chroma " << int(c.chroma);
        EXPECT_EQ(f.v0, c.h0);
        ASSERT_EQ(f.luma.size(), 64u);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(f.luma[i], kStandardLumaTable[i]) << "quality 50 writes the standard table as it is";
    }
    // A smooth picture has little high-frequency energy: its own table (coarse there) gives
    // the smaller file and is the one written.
    Image8 grainy;
    // Grain of 1 leaves almost no high-frequency energy, which is why the derived table is
    // expected to win here.
    Photo(grainy.img, 400, 300, 7, 1);
    CJpegOptimize opt;
    JpegSaveOptions o = Options(50, 0, JpegOutputWrite);
    o.deriveTable = 1;
    ASSERT_EQ(RunOpt(opt, o, grainy.img, work.img), 1);
    const FileFacts f = ReadFacts(opt.m_fileBytes);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.luma.size(), 64u);
    // Choice 0 means the picture's own table was written; the branch below still checks the
    // standard table in case the other choice is taken.
    EXPECT_EQ(opt.m_tableChoice, 0);
    for (int i = 0; i < 64; ++i) {
        ASSERT_GE(opt.m_lumaTable[i], 1u);
        ASSERT_LE(opt.m_lumaTable[i], 255u);
        if (opt.m_tableChoice == 0) {
            ASSERT_EQ(f.luma[i], static_cast<int>(opt.m_lumaTable[i])) << i;
        }
        else
            ASSERT_EQ(f.luma[i], kStandardLumaTable[i]) << i;
    }
    // The DC entry of the derived table is expected to be 16, the same as the standard table's DC
    // entry.
    EXPECT_EQ(opt.m_lumaTable[0], 16u);
}

TEST(JpegOptimize, TargetSizes)
{
    Image8 noise, photo, work;
    ASSERT_TRUE(AllocImage8(noise.img, 400, 400));
    std::mt19937 rng(8);
    // Random bytes in every channel, alpha included, compress so poorly that even the lowest
    // quality cannot reach 1 KB.
    for (uint32_t i = 0; i < noise.img.byteSize; ++i)
        noise.img.data[i] = static_cast<uint8_t>(rng());
    // No quality reaches 1 KB: quality 1 is written.
    {
        CJpegOptimize opt;
        JpegSaveOptions o = Options(90, 0, JpegOutputWrite);
        o.targetPolicy = 2;
        o.targetKB = 1;
        ASSERT_EQ(RunOpt(opt, o, noise.img, work.img), 1);
        EXPECT_EQ(opt.m_chosenQuality, 1);
        const FileFacts f = ReadFacts(opt.m_fileBytes);
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(f.luma.size(), 64u);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(f.luma[i], Scaled(kStandardLumaTable[i], 2)) << "files take quality 1 as 2";
    }
    Photo(photo.img, 900, 700, 9, 25);
    // A target the first encoding meets: the record's quality, no search.
    {
        CJpegOptimize opt;
        JpegSaveOptions o = Options(60, 0, JpegOutputWrite);
        o.targetPolicy = 2;
        o.targetKB = 100000;
        ASSERT_EQ(RunOpt(opt, o, photo.img, work.img), 1);
        // A chosen quality of 0 signals that no search ran; the file keeps the record's quality
        // 60, so the DC entry is Scaled(16, 60) = 13.
        EXPECT_EQ(opt.m_chosenQuality, 0);
        const FileFacts f = ReadFacts(opt.m_fileBytes);
        ASSERT_EQ(f.luma.size(), 64u);
        EXPECT_EQ(f.luma[0], Scaled(16, 60));
    }
    // Quality search: the best quality that fits.
    {
        CJpegOptimize opt;
        JpegSaveOptions o = Options(95, 0, JpegOutputWrite);
        o.targetPolicy = 2;
        o.targetKB = 60;
        ASSERT_EQ(RunOpt(opt, o, photo.img, work.img), 1);
        ASSERT_GT(opt.m_chosenQuality, 1);
        EXPECT_LE(opt.m_encodedSize, 60 * 1024);
        // The bytes read back may exceed the reported size by up to 64.
        EXPECT_LE(ReadFacts(opt.m_fileBytes).bytes, 60 * 1024 + 64);
        // One step up no longer fits.
        JpegWriter writer;
        uint8_t* bytes = nullptr;
        int64_t size = 0;
        // Re-encoding one quality step higher with the plain writer must overshoot 60 KB, which
        // shows the search chose the highest quality that fits.
        ASSERT_EQ(writer.EncodeToMemory(bytes, size, photo.img, opt.m_chosenQuality + 1), 1);
        std::free(bytes);
        EXPECT_GT(size, 60 * 1024);
    }
    // Shrinking: every pass at least 10 % per side, the file under 90 % of the target.
    {
        CJpegOptimize opt;
        JpegSaveOptions o = Options(85, 0, JpegOutputWrite);
        // Policy 1 reaches the target by shrinking the picture: both sides must lose at least 10
        // percent and the size must fall below 0.9 * 30 * 1024 = 27648 bytes.
        o.targetPolicy = 1;
        o.targetKB = 30;
        ASSERT_EQ(RunOpt(opt, o, photo.img, work.img), 1);
        const FileFacts f = ReadFacts(opt.m_fileBytes);
        ASSERT_TRUE(f.ok);
        EXPECT_LE(f.width, 900 * 9 / 10);
        EXPECT_LE(f.height, 700 * 9 / 10);
        EXPECT_LT(opt.m_encodedSize, static_cast<int64_t>(30 * 1024 * 0.9));
        EXPECT_LE(f.bytes, static_cast<long>(30 * 1024 * 0.9) + 64);
        // The preview is decoded from the written file, so its width must match the file's.
        EXPECT_EQ(work.img.width, f.width) << "the preview has the written size";
    }
}

// A caller that wants only the file gets the same file, size and quality as one that keeps the
// decoded preview, whatever the options; the bytes come back, and no file is written even where
// the options name a path.
TEST(JpegOptimize, FileOnlyRunsWriteTheSameBytes)
{
    Image8 photo, noise;
    Photo(photo.img, 400, 300, 21);
    Photo(noise.img, 400, 300, 22, 120);
    struct Case {
        const char* what;
        int quality;
        uint8_t chroma;
        bool noisy;
        void (*set)(JpegSaveOptions&);
    } cases[] = {
        {"plain", 90, 0, false, [](JpegSaveOptions&) {}},
        {"full chroma", 95, 1, false, [](JpegSaveOptions&) {}},
        {"automatic chroma", 80, 2, true, [](JpegSaveOptions&) {}},
        {"quality 1", 1, 0, false, [](JpegSaveOptions&) {}},
        {"adaptive table", 85, 0, false, [](JpegSaveOptions& o) { o.deriveTable = 1; }},
        {"extra pass and blur", 85, 0, true, [](JpegSaveOptions& o) { o.deblock = 1, o.smoothing = 40; }},
        {"long side 200", 85, 0, false, [](JpegSaveOptions& o) { o.limitMode = 3, o.limitValue = 200; }},
        {"fits already", 70, 0, false, [](JpegSaveOptions& o) { o.targetPolicy = 2, o.targetKB = 500; }},
        {"quality search", 95, 0, false, [](JpegSaveOptions& o) { o.targetPolicy = 2, o.targetKB = 12; }},
        {"search with the table", 95, 0, true, [](JpegSaveOptions& o) { o.targetPolicy = 2, o.targetKB = 40, o.deriveTable = 1; }},
        {"search that nothing fits", 90, 0, true, [](JpegSaveOptions& o) { o.targetPolicy = 2, o.targetKB = 1; }},
        {"search at full chroma", 60, 1, true, [](JpegSaveOptions& o) { o.targetPolicy = 2, o.targetKB = 30; }},
    };
    for (const Case& c : cases) {
        const ImageBuffer8& source = c.noisy ? noise.img : photo.img;
        const std::string named = TempPath("named.jpg");
        JpegSaveOptions o = Options(c.quality, c.chroma, JpegOutputWrite, named);
        c.set(o);
        Image8 work1, work2;
        CJpegOptimize preview;
        ASSERT_EQ(RunOpt(preview, o, source, work1.img), 1) << c.what;
        CJpegOptimize file;
        // With m_keepPreview false the run skips producing the decoded preview; every observable
        // result must still match the run that kept it.
        file.m_keepPreview = false;
        ASSERT_EQ(RunOpt(file, o, source, work2.img), 1) << c.what;
        EXPECT_EQ(file.Outcome(), JpegOptimizeOutcome::Done) << c.what;
        // A path is named in the record, yet the encoder itself leaves the disk untouched; the
        // file exists only as m_fileBytes.
        EXPECT_FALSE(fs::exists(named)) << c.what << ": the encoder writes no file itself";
        ASSERT_GT(preview.m_fileBytes.size(), 100u) << c.what;
        EXPECT_TRUE(file.m_fileBytes == preview.m_fileBytes)
            << c.what << ": " << preview.m_fileBytes.size() << " vs " << file.m_fileBytes.size();
        EXPECT_EQ(file.m_encodedSize, preview.m_encodedSize) << c.what;
        EXPECT_EQ(file.m_chosenQuality, preview.m_chosenQuality) << c.what;
        EXPECT_EQ(file.m_tableChoice, preview.m_tableChoice) << c.what;
        // Without a path (as every save runs it): the same bytes on either road.
        for (bool keepPreview : {true, false}) {
            // Clearing the path must not change the bytes either, whether or not the preview is
            // kept.
            SetPath(o, "");
            CJpegOptimize bytes;
            bytes.m_keepPreview = keepPreview;
            Image8 work3;
            ASSERT_EQ(RunOpt(bytes, o, source, work3.img), 1) << c.what;
            EXPECT_TRUE(bytes.m_fileBytes == preview.m_fileBytes)
                << c.what << (keepPreview ? " with the preview: " : " file only: ") << bytes.m_fileBytes.size() << " vs "
                << preview.m_fileBytes.size();
        }
    }
    // The search did search: below its starting quality, and at the lowest when nothing fits.
    JpegSaveOptions o = Options(95, 0, JpegOutputWrite);
    o.targetPolicy = 2;
    o.targetKB = 12;
    Image8 work;
    CJpegOptimize searched;
    searched.m_keepPreview = false;
    ASSERT_EQ(RunOpt(searched, o, photo.img, work.img), 1);
    EXPECT_GT(searched.m_chosenQuality, 1);
    EXPECT_LT(searched.m_chosenQuality, 95);
    // The 12 KB target must be met by the bytes actually read back, with no tolerance added.
    EXPECT_LE(ReadFacts(searched.m_fileBytes).bytes, 12 * 1024);
    o.targetKB = 1;
    CJpegOptimize floor;
    floor.m_keepPreview = false;
    ASSERT_EQ(RunOpt(floor, o, noise.img, work.img), 1);
    EXPECT_EQ(floor.m_chosenQuality, 1);
    const FileFacts lowest = ReadFacts(floor.m_fileBytes);
    ASSERT_EQ(lowest.luma.size(), 64u);
    // Scaled(16, 2) is 255 after the clamp, the coarsest entry a baseline table can hold.
    EXPECT_EQ(lowest.luma[0], Scaled(16, 2)) << "quality 1 is written as 2";
}

TEST(JpegOptimize, HostileRecordsAndTinyPictures)
{
    Image8 src, work;
    Photo(src.img, 120, 90, 10);
    struct Case { const char* what; void (*edit)(JpegSaveOptions&); int result; };
    const Case cases[] = {
        {"quality 0 acts as 1", [](JpegSaveOptions& o) { o.quality = 0; }, 1},
        {"quality 500 acts as 100", [](JpegSaveOptions& o) { o.quality = 500; }, 1},
        {"smoothing 1000 acts as 100", [](JpegSaveOptions& o) { o.smoothing = 1000; }, 1},
        {"smoothing -50 acts as 0", [](JpegSaveOptions& o) { o.smoothing = -50; }, 1},
        {"stale reference slots are ignored", [](JpegSaveOptions& o) { o.sourceSlot = 0xDEADBEEF; o.workSlot = 1; }, 1},
        {"unknown policy writes as none", [](JpegSaveOptions& o) { o.targetPolicy = 7; o.targetKB = 1; }, 1},
        {"negative target", [](JpegSaveOptions& o) { o.targetPolicy = 2; o.targetKB = -4; }, 1},
        {"a zero target cannot be reached by shrinking", [](JpegSaveOptions& o) { o.targetPolicy = 1; o.targetKB = 0; }, 0},
        {"an unterminated path (never written to)", [](JpegSaveOptions& o) { std::fill(o.path, o.path + 1024, u'a'); }, 1},
        {"deblock and derive", [](JpegSaveOptions& o) { o.deblock = 1; o.deriveTable = 1; }, 1},
    };
    for (const Case& c : cases) {
        // Every case starts from quality 80, automatic chroma and a real temp path, then one field
        // is damaged by its lambda.
        JpegSaveOptions o = Options(80, 2, JpegOutputWrite, TempPath("hostile.jpg"));
        c.edit(o);
        CJpegOptimize opt;
        EXPECT_EQ(RunOpt(opt, o, src.img, work.img), c.result) << c.what;
        // Whatever was passed in, the stored copy of the record has its reference slot cleared,
        // its path terminated in the last slot and its quality held to 1..100.
        EXPECT_EQ(opt.m_options.sourceSlot, 0u);
        EXPECT_EQ(opt.m_options.path[1023], 0);
        EXPECT_GE(opt.m_options.quality, 1);
        EXPECT_LE(opt.m_options.quality, 100);
        // Shrinking toward a 0 KB target can never succeed, so Run returns 0 and the outcome is
        // Failed.
        if (c.result == 0) {
            EXPECT_EQ(opt.Outcome(), JpegOptimizeOutcome::Failed) << c.what;
        }
    }
    // Pictures with no whole 8 x 8 block and a single pixel.
    for (int w : {1, 3, 7}) {
        Image8 tiny;
        Photo(tiny.img, w, 5, 11);
        JpegSaveOptions o = Options(80, 2, JpegOutputWrite | JpegOutputEstimate);
        o.deblock = o.deriveTable = 1;
        o.smoothing = 50;
        o.limitMode = 4;
        o.limitValue = 1;
        CJpegOptimize opt;
        EXPECT_EQ(RunOpt(opt, o, tiny.img, work.img), 1) << w;
        EXPECT_GT(opt.m_encodedSize, 0);
    }
    CJpegOptimize none;
    // Run on an optimiser that was never given pictures returns 0 instead of touching memory.
    EXPECT_EQ(none.Run(Options(80, 0, 0)), 0) << "no pictures";
}

TEST(JpegOptimize, SmoothingAndDeblocking)
{
    Image8 src, work;
    Photo(src.img, 64, 48, 12, 30);
    CJpegOptimize opt;
    JpegSaveOptions o = Options(80, 0, 0);
    o.smoothing = 100;
    ASSERT_EQ(RunOpt(opt, o, src.img, work.img), 1);
    // A 5 x 5 kernel whose weights add to 68: four corners of 1, twelve outer cells of 2, eight
    // inner cells of 4 and a centre of 8.
    static const int32_t kW[25] = {1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2, 2, 4, 4, 4, 2, 1, 2, 2, 2, 1};
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) {
                const int got = work.img.data[(y * 64 + x) * 4 + c];
                // The one-pixel border is copied unchanged; only interior pixels are filtered.
                if (x == 0 || y == 0 || x == 63 || y == 47) {
                    ASSERT_EQ(got, src.img.data[(y * 64 + x) * 4 + c]) << "border pixels stay";
                    continue;
                }
                int s = 0;
                for (int k = 0; k < 25; ++k) {
                    // The interior next to the border still reaches two pixels out, so coordinates
                    // are clamped to the edge, as the filter is expected to do.
                    const int xx = std::clamp(x + k % 5 - 2, 0, 63), yy = std::clamp(y + k / 5 - 2, 0, 47);
                    s += kW[k] * src.img.data[(yy * 64 + xx) * 4 + c];
                }
                // At smoothing 100 each interior value is the weighted sum divided by 68,
                // truncated.
                ASSERT_EQ(got, s / 68) << x << "," << y;
            }
    // Deblocking a mid-grey picture changes nothing beyond the colour conversion round trip.
    Image8 grey, roundTrip;
    ASSERT_TRUE(AllocImage8(grey.img, 32, 16));
    std::memset(grey.img.data, 128, grey.img.byteSize);
    ASSERT_TRUE(CopyImage8(roundTrip.img, grey.img));
    RgbToYCbCr8(roundTrip.img);
    // The expected result is grey passed through the colour conversion and back, so any rounding
    // in that round trip is allowed while deblocking itself must add nothing.
    YCbCrToRgb8(roundTrip.img);
    JpegSaveOptions d = Options(80, 0, 0);
    d.deblock = 1;
    // The same optimiser is reused with a new record and picture, showing one Run leaves nothing
    // behind that alters the next.
    ASSERT_EQ(RunOpt(opt, d, grey.img, work.img), 1);
    EXPECT_EQ(std::memcmp(work.img.data, roundTrip.img.data, grey.img.byteSize), 0);
}

// Asks the worker to cancel when a given progress value is posted, as a user pressing cancel
// at that moment would.
class CancelAt : public RecordingHost {
public:
    explicit CancelAt(int percent) : m_percent(percent) {}
    // The cancel is raised before the message is recorded, so the worker sees it right after
    // posting that progress value.
    void PostAlgorithmMessage(CMessageSprite* listener, int p1, int p2) override
    {
        if (p1 == m_percent)
            theAlgorithmThread.Cancel();
        RecordingHost::PostAlgorithmMessage(listener, p1, p2);
    }

private:
    int m_percent;
};

TEST(JpegOptimize, CancelledJobWritesNothingAndSaysSo)
{
    Image8 src, work;
    Photo(src.img, 200, 160, 13);
    // Cancelling at 10 or at 40 percent both end with message 1003 carrying kAlgorithmCancelled.
    for (int at : {10, 40}) { // before the block pass, and during it
        const std::string path = TempPath("cancelled.jpg");
        std::remove(path.c_str());
        CancelAt host(at);
        SetAlgorithmHost(&host);
        g_pAlgorithmListener.store(FakeListener());
        // Stopping any worker left by an earlier test before starting one ensures this job runs on
        // a fresh worker with the new host.
        theAlgorithmThread.StopWorker();
        ASSERT_TRUE(theAlgorithmThread.StartWorker(2));
        CJpegOptimize opt;
        opt.SetPictures(&src.img, &work.img);
        JpegSaveOptions o = Options(80, 0, JpegOutputWrite, path);
        o.deriveTable = 1;
        ASSERT_EQ(StartAlgorithm(&opt, nullptr, nullptr, &o, 3), 1);
        // Pumps posted messages until 1003, which the test expects as the final one.
        auto msgs = host.PumpUntil(1003);
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back().p1, 1003);
        EXPECT_EQ(msgs.back().p2, kAlgorithmCancelled);
        // The worker must go idle before Outcome and m_fileBytes are read, or they could still
        // change.
        ASSERT_TRUE(theAlgorithmThread.WaitIdle(5000));
        EXPECT_EQ(opt.Outcome(), JpegOptimizeOutcome::Cancelled) << at;
        EXPECT_FALSE(fs::exists(path)) << "a cancelled save writes no file";
        EXPECT_TRUE(opt.m_fileBytes.empty()) << "nor hands back any bytes";
        // The worker, listener and host are torn down on every iteration so the next pass and
        // later tests start from nothing.
        theAlgorithmThread.StopWorker();
        g_pAlgorithmListener.store(nullptr);
        SetAlgorithmHost(nullptr);
    }
    // The same run on a thread that is not the worker's job ignores a pending cancel.
    const std::string path = TempPath("direct.jpg");
    std::remove(path.c_str());
    // The cancel flag is raised before a direct run on the test thread; the run must ignore it and
    // finish with a readable file.
    theAlgorithmThread.Cancel();
    CJpegOptimize direct;
    ASSERT_EQ(RunOpt(direct, Options(80, 0, JpegOutputWrite, path), src.img, work.img), 1);
    EXPECT_EQ(direct.Outcome(), JpegOptimizeOutcome::Done);
    EXPECT_TRUE(ReadFacts(direct.m_fileBytes).ok);
    // The flag is cleared by hand because nothing in this direct run resets it, and a flag left
    // set would cancel the next worker job.
    theAlgorithmThread.m_bCancel.store(0);
}

} // namespace
