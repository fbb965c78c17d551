/*
 * Tests the star filter, which finds bright highlights in a picture and stamps a ray pattern, made
 * from an 8-bit shape plane, onto each highlight in its colour. The pictures come from Night, with
 * two 3 x 3 lamps on a 3000 grey background, and City, a darkened photo with forty lamps. Each run
 * goes through RunStars, which takes an optional filter so that a test can read m_highlights and
 * m_pattern afterwards. Random draws are seeded before each run that is compared. The Fnv hash
 * pins the exact output for normal-size photos, and WorkingSize's table pins the search size.
 */
#include "algorithms/AlgorithmRandom.h"
#include "algorithms/Starlight.h"
#include "algorithms/tests/ColourTestSupport.h"

#include <climits>
#include <cmath>

namespace {

// A cross: one horizontal and one vertical line through the centre of the 128 x 128 shape.
struct Cross {
    // Each bar is five pixels wide, since |x - 64| ≤ 2 holds for 62 to 66.
    Plane8 p{};
    Cross()
    {
        EXPECT_TRUE(AllocPlane8(p, 128, 128));
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                p.data[y * 128 + x] = (std::abs(x - 64) <= 2 || std::abs(y - 64) <= 2) ? 255 : 0;
    }
    ~Cross() { FreePlane8(p); }
};

// With no filter passed, a local one is used and discarded after the run.
int RunStars(const StarlightParams& p, const Plane8* shape, ImageBuffer16& src, ImageBuffer16& dst, CStarlight* keep = nullptr)
{
    CStarlight local;
    CStarlight& s = keep ? *keep : local;
    s.SetRayShape(shape);
    return RunWith(s, &p, src, dst);
}

// Dark night with small bright lamps.
ImageBuffer16 Night(int w, int h)
{
    // The background alpha of 321 is distinctive, so a test can check that the alpha passes
    // through unchanged.
    ImageBuffer16 img = Uniform(w, h, {3000, 3000, 3000, 321});
    // Sets only blue, green and red over a 3 x 3 block with no bounds check, so the centre must be
    // at least one pixel from any edge.
    auto lamp = [&](int cx, int cy, Bgra c) {
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x) {
                uint16_t* p = Row16(img, y) + x * 4;
                p[0] = c.b, p[1] = c.g, p[2] = c.r;
            }
    };
    lamp(w / 2, h / 2, {65535, 65535, 65535, 0});
    // A warm lamp: red 65535, green 60000, blue 20000.
    lamp(w / 5, h / 4, {20000, 60000, 65535, 0});
    return img;
}

TEST(StarFilter, SmallRulesTable)
{
    // With R = 10, each unit of either offset adds 40 to the ring hue, so 7 gives 280, which wraps
    // to 24.
    EXPECT_EQ(CStarlight::SuppressionRadius(100), 5);
    EXPECT_EQ(CStarlight::SuppressionRadius(0), 30);
    EXPECT_EQ(CStarlight::RingHue(0, 0, 10), 0);
    EXPECT_EQ(CStarlight::RingHue(5, 0, 10), 200);
    EXPECT_EQ(CStarlight::RingHue(0, 7, 10), 280 % 256) << "wraps every 0.64 R";
    int r, g, b, h, s, l;
    HslToRgbColour8(0, 255, 128, r, g, b);
    EXPECT_GT(r, 250);
    EXPECT_LT(g, 5);
    RgbColourToHsl8(0, 0, 255, h, s, l);
    // On a 0 to 255 hue scale, pure blue sits about two thirds round, near 171.
    EXPECT_NEAR(h, 171, 1);
    EXPECT_EQ(s, 255);
}

TEST(StarFilter, DarkPictureGetsNoStars)
{
    Cross shape;
    ScopedImage src(Photo(300, 200, 70)), dst;
    // Reduces every colour channel modulo 39000, so none exceeds 38999 and no highlight is found;
    // the output must equal the input.
    for (size_t i = 0; i < PixelCount(*src) * 4; ++i)
        if (i % 4 != 3)
            Pixels16(*src)[i] = static_cast<uint16_t>(Pixels16(*src)[i] % 39000);
    CStarlight s;
    ASSERT_EQ(RunStars(StarlightParams{}, &shape.p, *src, *dst, &s), 1);
    EXPECT_TRUE(s.m_highlights.empty());
    EXPECT_TRUE(SameImage(*src, *dst));
}

TEST(StarFilter, LampsGetCrossesInTheirColour)
{
    Cross shape;
    ScopedImage src(Night(500, 300)), dst;
    StarlightParams p;
    p.radius = 20, p.amount = 50, p.density = 50;
    CStarlight s;
    // Fixes the random stream so that the number of highlights and the stars are repeatable.
    SeedAlgorithmRand(3);
    ASSERT_EQ(RunStars(p, &shape.p, *src, *dst, &s), 1);
    ASSERT_EQ(s.m_highlights.size(), 2u);
    // The pattern's side is 2 · radius + 1: 41 for radius 20, and 3 for radius 1 below.
    EXPECT_EQ(s.m_pattern.width, 41);
    // The centre lamp is at (250, 150). Twelve pixels to its right lies on the horizontal ray;
    // twelve down and right lies between the rays and must stay at the background 3000.
    const Bgra ray = PixelAt(*dst, 250 + 12, 150), off = PixelAt(*dst, 250 + 12, 150 + 12);
    EXPECT_GT(ray.g, 6000) << "along the ray";
    EXPECT_EQ(off.g, 3000) << "between the rays";
    EXPECT_EQ(ray.a, 321);
    // The warm lamp is at (100, 75); ten pixels below it lies on its vertical ray.
    const Bgra warm = PixelAt(*dst, 100, 75 + 10);
    EXPECT_GT(warm.r - 3000, 2 * (warm.b - 3000)) << "the second lamp's rays carry its colour";
    // Ray radius 1: a 3 x 3 pattern.
    p.radius = 1;
    ASSERT_EQ(RunStars(p, &shape.p, *src, *dst, &s), 1);
    EXPECT_EQ(s.m_pattern.width, 3);
}

TEST(StarFilter, CornerStarStaysInside)
{
    Cross shape;
    ScopedImage src(Uniform(50, 40, {60000, 60000, 60000, 1})), rays;
    ASSERT_TRUE(AllocImage16(*rays, 50, 40));
    // The ray picture starts at zero, so any nonzero pixel was stamped.
    std::memset(Pixels16(*rays), 0, PixelCount(*rays) * 8);
    CStarlight s;
    s.SetSource(&*src);
    ImageBuffer8 pattern{};
    ASSERT_TRUE(AllocImage8(pattern, 21, 21));
    std::memset(pattern.data, 255, 21 * 21 * 4);
    // A full 21 x 21 pattern centred on a corner reaches ten pixels inward, to (10, 10) but not
    // (11, 11). The part off the picture is clipped.
    s.StampStar(*rays, 0, 0, 200, pattern);
    s.StampStar(*rays, 49, 39, 200, pattern);
    s.StampStar(*rays, 60, 10, 200, pattern); // outside: nothing
    EXPECT_GT(PixelAt(*rays, 10, 10).g, 0);
    EXPECT_EQ(PixelAt(*rays, 11, 11).g, 0);
    EXPECT_GT(PixelAt(*rays, 39, 29).g, 0);
    EXPECT_EQ(PixelAt(*rays, 25, 20).g, 0);
    FreeImageBuffer(pattern);
}

// Extreme integers, a NaN rotation and a huge rotation must still give a finished run; only a
// missing ray shape fails.
TEST(StarFilter, HostileRecordsAndMissingShape)
{
    Cross shape;
    ScopedImage src(Night(200, 120)), dst;
    StarlightParams p;
    p.radius = INT_MAX, p.amount = INT_MIN, p.density = INT_MAX, p.rotation = std::nan(""), p.colourMode = 1;
    EXPECT_EQ(RunStars(p, &shape.p, *src, *dst), 1);
    p.radius = INT_MIN, p.amount = INT_MAX, p.rotation = 1e300;
    EXPECT_EQ(RunStars(p, &shape.p, *src, *dst), 1);
    EXPECT_EQ(RunStars(StarlightParams{}, nullptr, *src, *dst), 0) << "no ray shape";
}

TEST(StarFilter, HelpersDoNotChangeTheResult)
{
    Cross shape;
    ScopedImage src(Night(1200, 900));
    StarlightParams p;
    p.rotation = 0.3, p.colourMode = 1;
    ExpectHelpersAgree(*src, [&](ImageBuffer16& s, ImageBuffer16& d) {
        // Seeded inside the run, so every run compared by ExpectHelpersAgree draws the same
        // numbers.
        SeedAlgorithmRand(8);
        return RunStars(p, &shape.p, s, d);
    });
}

} // namespace

namespace {

// Dark noisy scene with a scatter of lamps of several sizes and colours.
ImageBuffer16 City(int w, int h)
{
    // Every colour channel is divided by 6, which darkens the photo so that only the lamps stand
    // out.
    ImageBuffer16 img = Photo(w, h, 5);
    for (size_t i = 0; i < PixelCount(img) * 4; ++i)
        if (i % 4 != 3)
            Pixels16(img)[i] = static_cast<uint16_t>(Pixels16(img)[i] / 6);
    uint32_t r = 12345;
    for (int n = 0; n < 40; ++n) {
        // One linear congruential step per lamp. Its bits choose the centre, a half-size k of 1 to
        // 3 (so squares of 3 to 7 pixels, clipped to the picture) and the low bits of blue and
        // red.
        r = r * 1664525u + 1013904223u;
        const int cx = int(r >> 8) % w, cy = int(r >> 16) % h, k = 1 + int(r >> 28) % 3;
        for (int y = std::max(0, cy - k); y <= std::min(h - 1, cy + k); ++y)
            for (int x = std::max(0, cx - k); x <= std::min(w - 1, cx + k); ++x) {
                uint16_t* p = Row16(img, y) + x * 4;
                p[0] = static_cast<uint16_t>(40000 + (r & 0x3fff));
                p[1] = 65535;
                p[2] = static_cast<uint16_t>(50000 + (r >> 4 & 0x3fff));
            }
    }
    return img;
}

// 64-bit FNV-1a with its standard offset basis and prime. Passing an earlier hash as h chains two
// buffers into one value.
uint64_t Fnv(const void* data, size_t n, uint64_t h = 1469598103934665603ull)
{
    const auto* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// Photos of 640 pixels or more on their long side keep exactly the stars they had: the hashes
// were taken from the filter before small pictures stopped being enlarged.
TEST(StarFilter, PhotosOfNormalSizeKeepTheirStars)
{
    Cross shape;
    const struct {
        int w, h;
        uint64_t hash;
        size_t highlights;
    } cases[] = {
        {640, 480, 0x5f7abe2ebce13813ull, 40},   {480, 640, 0xef9d89ce2c7e3102ull, 38},
        {700, 300, 0x1b6ceddd61ad1a0cull, 38},   {1024, 768, 0x900374a07ba5194eull, 40},
        {1500, 1000, 0x8602ba75626d71c6ull, 39}, {900, 2000, 0xba57a4ecf049f0b0ull, 34},
    };
    for (const auto& c : cases) {
        ScopedImage src(City(c.w, c.h)), dst;
        StarlightParams p;
        p.radius = 12, p.density = 70, p.colourMode = 1, p.rotation = 0.2;
        CStarlight s;
        SeedAlgorithmRand(11);
        ASSERT_EQ(RunStars(p, &shape.p, *src, *dst, &s), 1);
        // The pixels are hashed first and then the highlight records, so any change in either
        // alters the result.
        const uint64_t h = Fnv(s.m_highlights.data(), s.m_highlights.size() * sizeof(StarHighlight),
                               Fnv(Pixels16(*dst), PixelCount(*dst) * 8));
        EXPECT_EQ(h, c.hash) << c.w << "x" << c.h;
        EXPECT_EQ(s.m_highlights.size(), c.highlights) << c.w << "x" << c.h;
    }
}

// The preview and OK run on a thread that has drawn for other runs before: the stars must not
// depend on that.
TEST(StarFilter, ARunGivesTheSameStarsWhateverWasDrawnBefore)
{
    Cross shape;
    ScopedImage src(City(640, 480)), first, second;
    StarlightParams p;
    p.radius = 12, p.density = 70, p.colourMode = 1, p.rotation = 0.2;
    SeedAlgorithmRand(2);
    ASSERT_EQ(RunStars(p, &shape.p, *src, *first), 1);
    // Draws 1234 numbers without reseeding, so the second run starts from a different random state
    // and must still match the first.
    for (int i = 0; i < 1234; ++i)
        AlgorithmRand();
    ASSERT_EQ(RunStars(p, &shape.p, *src, *second), 1);
    EXPECT_EQ(Fnv(Pixels16(*first), PixelCount(*first) * 8), Fnv(Pixels16(*second), PixelCount(*second) * 8));
}

// Small pictures are not blown up to 1024 pixels before the highlight search: a 12 x 9 record
// from a scheme file took seconds of blur. From 640 pixels on the long side nothing changes.
TEST(StarFilter, SmallPicturesAreSearchedNearTheirOwnSize)
{
    // The expected sizes follow one rule. From a long side of 640 up, the long side becomes 1024;
    // below that it is 1.6 times the long side, rounded down. The short side keeps the ratio,
    // rounded down: for 639 x 400, 1022 and then 400 · 1022 / 639 ≈ 639.75, which gives 639.
    const struct {
        int W, H, w, h;
    } cases[] = {
        {12, 9, 19, 14},       {9, 12, 14, 19},     {1, 1, 1, 1},         {300, 1, 480, 1},       {639, 400, 1022, 639},
        {640, 480, 1024, 768}, {480, 640, 768, 1024}, {700, 300, 1024, 438}, {6000, 4000, 1024, 682},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        CStarlight::WorkingSize(c.W, c.H, w, h);
        EXPECT_EQ(w, c.w) << c.W << "x" << c.H;
        EXPECT_EQ(h, c.h) << c.W << "x" << c.H;
    }
    // A lamp in a thumbnail-sized night picture still gets its star.
    Cross shape;
    // The centre lamp is at (30, 20). With radius 6, four pixels right lies on its ray and four
    // diagonally lies between the rays.
    ScopedImage src(Night(60, 40)), dst;
    StarlightParams p;
    p.radius = 6;
    CStarlight s;
    SeedAlgorithmRand(3);
    ASSERT_EQ(RunStars(p, &shape.p, *src, *dst, &s), 1);
    ASSERT_FALSE(s.m_highlights.empty());
    EXPECT_GT(PixelAt(*dst, 30 + 4, 20).g, 3000) << "along the centre lamp's ray";
    EXPECT_EQ(PixelAt(*dst, 30 + 4, 20 + 4).g, 3000) << "between the rays";
}

} // namespace
