// Noise stack, HDR and 3D commands: the reference choices, the warped sums against the aligned
// sampler, the result's name, the selection checks and their messages, and the stack end to end
// on shifted crops of one picture aligned by the real CShakeMap.
#include "album/MultiPhoto.h"
#include "algorithms/AlgorithmThread.h"

#include "dialogs/DialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Text.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/UiSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace {

using testutil::TempFolder;

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

// A textured scene (smooth light, blocks, fine waves) seen through a window at (left, top).
void FillScene(ImageBuffer8& image, int width, int height, int left = 0, int top = 0, double gain = 1.0)
{
    ASSERT_TRUE(AllocImage8(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int u = x + left, v = y + top;
            uint32_t h = uint32_t(u / 9) * 73856093u ^ uint32_t(v / 9) * 19349663u;
            h ^= h >> 13;
            const double base = 40 + 0.05 * u + 0.04 * v + double(h % 60) + 25 * std::sin(u * 0.21) * std::cos(v * 0.17);
            const int value = int(std::clamp(base * gain, 0.0, 255.0));
            uint8_t* p = image.data + (size_t(y) * width + x) * 4;
            p[0] = uint8_t(value);
            p[1] = uint8_t(std::min(value + 10, 255));
            p[2] = uint8_t(std::min(value + 20, 255));
            p[3] = 255;
        }
}

std::u16string WriteScene(const TempFolder& folder, const std::string& name, int width, int height, int left = 0,
                          int top = 0, double gain = 1.0)
{
    ImageBuffer8 image{};
    FillScene(image, width, height, left, top, gain);
    const std::u16string path = U(folder / name);
    EXPECT_TRUE(CodecSaveImage8(image, path.c_str(), false)) << name;
    FreeImageBuffer(image);
    return path;
}

// The 8-bit sRGB value whose decode lies nearest.
int Encode8(uint16_t linear)
{
    const uint16_t* at = std::lower_bound(SrgbDecodeTable, SrgbDecodeTable + 256, linear);
    int i = int(at - SrgbDecodeTable);
    if (i == 256 || (i > 0 && linear - SrgbDecodeTable[i - 1] < SrgbDecodeTable[i] - linear))
        --i;
    return i;
}

int MeanGrey8Of(const std::u16string& path)
{
    ImageBuffer8 image{};
    EXPECT_TRUE(LoadImage8(path.c_str(), image));
    const int grey = MeanGrey8(image);
    FreeImageBuffer(image);
    return grey;
}

MultiPhotoEntry Photo(const std::u16string& path, int32_t type = 1)
{
    const size_t slash = path.find_last_of(u'/');
    std::u16string caption = path.substr(slash + 1);
    caption = caption.substr(0, caption.find_last_of(u'.'));
    return {path, caption, type};
}

// Records the message keys and answers questions from a table (Yes unless told).
struct Messages {
    std::vector<std::u16string> keys;
    std::map<std::u16string, int> answers;
    Messages()
    {
        SetDialogMessageSource([this](const char16_t* key, int, int) {
            keys.emplace_back(key);
            auto it = answers.find(key);
            return it == answers.end() ? 6 : it->second;
        });
    }
    ~Messages() { SetDialogMessageSource({}); }
};

// The window's parts, recorded; the alignment runs CShakeMap directly.
struct FakeUi {
    MultiPhotoUi ui;
    int busyDepth = 0, busyShown = 0, aligned = 0;
    std::vector<int> percents;
    std::vector<std::pair<int, int>> alignedSizes;
    std::u16string openedPath, layerName;
    ImageBuffer16 opened{};
    std::vector<HdrMergeSource> hdrSources;
    std::u16string hdrName;
    int hdrResult = 1;
    std::vector<std::u16string> pair;
    int pairResult = 1;
    FakeUi()
    {
        ui.busy = [this](bool shown) {
            busyDepth += shown ? 1 : -1;
            busyShown += shown ? 1 : 0;
        };
        ui.percent = [this](int p) { percents.push_back(p); };
        ui.align = [this](CShakeMap& map, const ShakeMapParams& params, const std::u16string&) {
            ++aligned;
            alignedSizes.emplace_back(params.other->width, params.other->height);
            map.m_params = params;
            return map.Run();
        };
        ui.openDocument = [this](const std::u16string& path, CZDDoc& doc) {
            openedPath = path;
            layerName = doc.GetCurrentLayer() ? std::u16string(doc.GetCurrentLayer()->name) : u"";
            return CopyImage16(opened, *doc.GetCurrentImage());
        };
        ui.runHdr = [this](const std::vector<HdrMergeSource>& sources, const std::u16string& name) {
            hdrSources = sources;
            hdrName = name;
            return hdrResult;
        };
        ui.run3D = [this](const std::u16string& l, const std::u16string& r) {
            pair = {l, r};
            return pairResult;
        };
    }
    ~FakeUi() { FreeImageBuffer(opened); }
};

TEST(MultiPhoto, ReferenceChoices)
{
    struct StackCase { size_t count, reference; };
    const StackCase stacks[] = {{2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 4}};
    for (const StackCase& c : stacks)
        EXPECT_EQ(NoiseStackReference(c.count), c.reference) << c.count;

    // HDR: the middle brightness of three whatever the order, the darker of two, equal: the second.
    struct HdrCase { std::vector<uint8_t> brightness; int reference; };
    const HdrCase cases[] = {
        {{10, 100, 200}, 1}, {{10, 200, 100}, 2}, {{100, 10, 200}, 0}, {{100, 200, 10}, 0},
        {{200, 10, 100}, 2}, {{200, 100, 10}, 1}, {{50, 40}, 1},       {{40, 50}, 0},
        {{70, 70}, 1},
    };
    for (const HdrCase& c : cases) {
        EXPECT_EQ(ChooseHdrReference(c.brightness), c.reference);
        // The dialog builds its document from the source of the middle rank (first of two):
        // that must be the reference the transforms were made for.
        const std::vector<uint8_t> ranks = HdrRanks(c.brightness);
        EXPECT_EQ(ranks[size_t(c.reference)], c.brightness.size() == 3 ? 1 : 0);
    }

    struct ParamCase { MultiPhotoKind kind; bool tripod; int32_t s0, s1, s2, s3, identity; };
    const ParamCase params[] = {
        {MultiPhotoKind::NoiseStack, false, 1, 2, 1, 0, 0},
        {MultiPhotoKind::Hdr, true, 1, 0, 1, 1, 1},
        {MultiPhotoKind::Hdr, false, 1, 2, 2, 1, 0},
    };
    for (const ParamCase& c : params) {
        const ShakeMapParams p = MultiPhotoShakeParams(c.kind, c.tripod);
        EXPECT_EQ((std::vector<int32_t>{p.reserved[0], p.reserved[1], p.reserved[2], p.reserved[3], p.tripod}),
                  (std::vector<int32_t>{c.s0, c.s1, c.s2, c.s3, c.identity}));
    }
}

TEST(MultiPhoto, ResultNames)
{
    struct Case { const char16_t* path; const char16_t* name; };
    const Case cases[] = {
        {u"/p/IMG_1.JPG", u"/p/IMG_1(merge).JPG"},
        {u"/p/a.b/IMG_1", u"/p/a.b/IMG_1(merge)"},     // a dot in the folder is no extension
        {u"/p/x.tar.gz", u"/p/x.tar(merge).gz"},       // the last extension only
        {u"IMG_2.png", u"IMG_2(merge).png"},
        {u"/p/\u00e9t\u00e9 1.jpeg", u"/p/\u00e9t\u00e9 1(merge).jpeg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MultiPhotoResultName(c.path, u"merge"), c.name);
}

// The sums must hold exactly what the aligned bilinear sampler reads, for shifts, fractions and a
// turn, and nothing where the source lies outside.
TEST(MultiPhoto, AccumulateWarpedAddsWhatTheAlignedSamplerReads)
{
    ImageBuffer8 scene{}, crop{};
    FillScene(scene, 96, 80);
    FillScene(crop, 96, 80, 5, 3);
    const double turn = 0.03;
    const AlignTransform transforms[] = {
        {1, 1, 0, 0, 0, 1, 0},
        {1, 1, 0, -5, 0, 1, -3},       // the crop taken 5 right, 3 down
        {1, 1, 0, 2.5, 0, 1, 0.75},    // fractions
        {1, std::cos(turn), -std::sin(turn), 4, std::sin(turn), std::cos(turn), -2},
        {1, 1, 0, 1000, 0, 1, 0},      // all outside
    };
    for (const AlignTransform& t : transforms) {
        SCOPED_TRACE(t.c);
        StackSums sums;
        ASSERT_TRUE(sums.Allocate(96, 80));
        ASSERT_TRUE(AccumulateWarped(sums, scene, t));
        ASSERT_TRUE(AccumulateWarped(sums, crop, t));
        int reached = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 96; ++x) {
                const uint32_t* s = &sums.values[(size_t(y) * 96 + x) * 4];
                uint8_t a[4] = {}, b[4] = {};
                const int inA = SampleAligned(scene, x, y, a, t), inB = SampleAligned(crop, x, y, b, t);
                ASSERT_EQ(inA, inB);
                ASSERT_EQ(s[3], uint32_t(2 * inA)) << x << "," << y;
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(s[ch], uint32_t(a[ch] + b[ch])) << x << "," << y << " channel " << ch;
                reached += inA;
            }
        if (t.c == 1000)
            EXPECT_EQ(reached, 0);
        else
            EXPECT_GT(reached, 60 * 60);
    }
    // The identity leaves the last column and row out (the source must lie below w - 1, h - 1).
    StackSums sums;
    ASSERT_TRUE(sums.Allocate(96, 80));
    ASSERT_TRUE(AccumulateWarped(sums, scene, AlignTransform{}));
    EXPECT_EQ(sums.values[(size_t(10) * 96 + 95) * 4 + 3], 0u);
    EXPECT_EQ(sums.values[(size_t(79) * 96 + 10) * 4 + 3], 0u);
    EXPECT_EQ(sums.values[(size_t(78) * 96 + 94) * 4 + 3], 1u);
    // Another size is refused.
    EXPECT_EQ(AccumulateWarped(sums, crop, AlignTransform{}), 1);
    ImageBuffer8 other{};
    FillScene(other, 95, 80);
    EXPECT_EQ(AccumulateWarped(sums, other, AlignTransform{}), 0);
    for (ImageBuffer8* p : {&scene, &crop, &other})
        FreeImageBuffer(*p);
}

// Rows of a photo large enough to be split over the helpers give the same sums and the same
// finished picture as the caller alone.
TEST(MultiPhoto, HelpersGiveTheSameSumsAndPicture)
{
    BuildGammaTables();
    ImageBuffer8 scene{}, crop{};
    FillScene(scene, 1200, 900);
    FillScene(crop, 1200, 900, 5, 3);
    const double turn = 0.01;
    const AlignTransform moved{1, std::cos(turn), -std::sin(turn), 3.25, std::sin(turn), std::cos(turn), -1.5};
    std::vector<uint32_t> sums[2];
    std::vector<uint16_t> pictures[2];
    for (int helpers : {0, 8}) {
        theAlgorithmThread.StopWorker();
        if (helpers)
            theAlgorithmThread.StartWorker(helpers);
        StackSums s;
        ASSERT_TRUE(s.Allocate(1200, 900));
        ASSERT_TRUE(AccumulateWarped(s, scene, AlignTransform{}));
        ASSERT_TRUE(AccumulateWarped(s, crop, moved));
        ImageBuffer16 out{};
        ASSERT_TRUE(FinishStack(s, out));
        sums[helpers ? 1 : 0] = s.values;
        pictures[helpers ? 1 : 0].assign(out.data, out.data + size_t(out.width) * out.height * 4);
        FreeImageBuffer(out);
    }
    theAlgorithmThread.StopWorker();
    EXPECT_TRUE(sums[0] == sums[1]);
    EXPECT_TRUE(pictures[0] == pictures[1]);
    FreeImageBuffer(scene);
    FreeImageBuffer(crop);
}

TEST(MultiPhoto, FinishedStackIsTheDecodedMeanAndOpaque)
{
    BuildGammaTables();
    ImageBuffer8 scene{}, white{};
    FillScene(scene, 64, 48);
    StackSums sums;
    ASSERT_TRUE(sums.Allocate(64, 48));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(AccumulateWarped(sums, scene, AlignTransform{}));
    ImageBuffer16 out{};
    ASSERT_TRUE(FinishStack(sums, out));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint16_t* p = out.data + (size_t(y) * 64 + x) * 4;
            const uint8_t* s = scene.data + (size_t(y) * 64 + x) * 4;
            const bool reached = x < 63 && y < 47;
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(p[ch], reached ? SrgbDecodeTable[s[ch]] : 0) << x << "," << y;
            ASSERT_EQ(p[3], 0xFFFF);
        }
    FreeImageBuffer(out);
    // 300 white photos: beyond what 16-bit sums hold, the mean stays white.
    ASSERT_TRUE(AllocImage8(white, 8, 8));
    std::fill(white.data, white.data + white.byteSize, uint8_t(255));
    ASSERT_TRUE(sums.Allocate(8, 8));
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(AccumulateWarped(sums, white, AlignTransform{}));
    EXPECT_EQ(sums.values[0], 300u * 255u);
    ASSERT_TRUE(FinishStack(sums, out));
    EXPECT_EQ(out.data[0], SrgbDecodeTable[255]);
    FreeImageBuffer(out);
    FreeImageBuffer(scene);
    FreeImageBuffer(white);
}

// Each refusal says one thing and opens nothing.
TEST(MultiPhoto, SelectionRefusals)
{
    TempFolder folder;
    const std::u16string a = WriteScene(folder, "a.png", 320, 240), b = WriteScene(folder, "b.png", 320, 240);
    const std::u16string missing = U(folder / "gone.jpg");
    // The brightness layout turned over: another scene.
    ImageBuffer8 flipped{};
    FillScene(flipped, 320, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            flipped.data[(size_t(y) * 320 + x) * 4 + 1] = uint8_t(x < 160 ? 250 : 5);
    const std::u16string other = U(folder / "other.png");
    ASSERT_TRUE(CodecSaveImage8(flipped, other.c_str(), false));
    FreeImageBuffer(flipped);

    struct Case {
        const char* what;
        MultiPhotoKind kind;
        std::vector<MultiPhotoEntry> photos;
        std::vector<std::u16string> keys;
        int notSameAnswer = 6;
    };
    const Case cases[] = {
        {"stack of one", MultiPhotoKind::NoiseStack, {Photo(a)}, {u"2photoatleast"}},
        {"stack of none", MultiPhotoKind::NoiseStack, {}, {u"2photoatleast"}},
        {"HDR of one", MultiPhotoKind::Hdr, {Photo(a)}, {u"2or3photo"}},
        {"HDR of four", MultiPhotoKind::Hdr, {Photo(a), Photo(b), Photo(a), Photo(b)}, {u"2or3photo"}},
        {"3D of three", MultiPhotoKind::Pair3D, {Photo(a), Photo(b), Photo(a)}, {u"leftright"}},
        {"3D with RAW first", MultiPhotoKind::Pair3D, {Photo(a, 8), Photo(b)}, {u"cannotmergeraw"}},
        {"3D with RAW second", MultiPhotoKind::Pair3D, {Photo(a), Photo(b, 8)}, {u"cannotmergeraw"}},
        {"first photo unreadable", MultiPhotoKind::NoiseStack, {Photo(missing), Photo(a)}, {u"unexpect"}},
        {"second photo unreadable", MultiPhotoKind::Hdr, {Photo(a), Photo(missing)}, {u"unexpect"}},
        {"another scene, No", MultiPhotoKind::NoiseStack, {Photo(a), Photo(other)}, {u"photonotsame"}, 7},
        // Yes keeps it: the check goes on to the size of the reference.
        {"another scene, Yes", MultiPhotoKind::NoiseStack, {Photo(a), Photo(other)},
         {u"photonotsame", u"toosmalltoalign"}},
        {"3D of another scene, No", MultiPhotoKind::Pair3D, {Photo(a), Photo(other)}, {u"photonotsame"}, 7},
        // HDR compares sizes only: another brightness layout is an exposure like any.
        {"HDR of another layout", MultiPhotoKind::Hdr, {Photo(a), Photo(other)}, {u"toosmalltoalign"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages m;
        m.answers[u"photonotsame"] = c.notSameAnswer;
        FakeUi f;
        MultiPhotoResult r = MultiPhotoResult::Done;
        if (c.kind == MultiPhotoKind::NoiseStack)
            r = StackNoiseReduction(c.photos, f.ui);
        else if (c.kind == MultiPhotoKind::Hdr)
            r = MergeHdr(c.photos, f.ui);
        else
            r = Merge3D(c.photos, f.ui);
        EXPECT_EQ(r, MultiPhotoResult::Stopped);
        EXPECT_EQ(m.keys, c.keys);
        EXPECT_EQ(f.busyDepth, 0) << "the busy ring is hidden again";
        EXPECT_EQ(f.aligned, 0);
        EXPECT_TRUE(f.openedPath.empty());
        EXPECT_TRUE(f.hdrSources.empty());
        EXPECT_TRUE(f.pair.empty());
    }
}

TEST(MultiPhoto, ThreeDHandsThePairInListOrder)
{
    TempFolder folder;
    const std::u16string left = WriteScene(folder, "L.png", 200, 150), right = WriteScene(folder, "R.png", 200, 150, 2);
    for (int answer : {1, -1}) {
        Messages m;
        FakeUi f;
        f.pairResult = answer;
        const MultiPhotoResult r = Merge3D({Photo(left), Photo(right)}, f.ui);
        EXPECT_EQ(f.pair, (std::vector<std::u16string>{left, right}));
        EXPECT_EQ(f.busyDepth, 0);
        if (answer == 1) {
            EXPECT_EQ(r, MultiPhotoResult::Done);
            EXPECT_TRUE(m.keys.empty());
        } else {
            EXPECT_EQ(r, MultiPhotoResult::Stopped);
            EXPECT_EQ(m.keys, (std::vector<std::u16string>{u"unexpect"}));
        }
    }
}

// 1280 x 1000 is too small to align; 1280 x 1024 is aligned.
TEST(MultiPhoto, ShorterSideOf1024IsAligned)
{
    TempFolder folder;
    struct Case { int height; bool aligned; std::vector<std::u16string> keys; };
    const Case cases[] = {{1000, false, {u"toosmalltoalign"}}, {1024, true, {u"Sharpensuggest"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const std::string h = std::to_string(c.height);
        const std::u16string p1 = WriteScene(folder, "s1-" + h + ".png", 1280, c.height);
        const std::u16string p2 = WriteScene(folder, "s2-" + h + ".png", 1280, c.height, 6, 4);
        Messages m;
        FakeUi f;
        const MultiPhotoResult r = StackNoiseReduction({Photo(p1), Photo(p2)}, f.ui);
        EXPECT_EQ(r, c.aligned ? MultiPhotoResult::Done : MultiPhotoResult::Stopped);
        EXPECT_EQ(f.aligned, c.aligned ? 1 : 0);
        EXPECT_EQ(m.keys, c.keys);
    }
}

// Three crops of one scene, shifted: aligned by CShakeMap onto the middle one and averaged, the
// result is the reference picture again, opened under the first photo's name.
TEST(MultiPhoto, NoiseStackOfShiftedCropsOpensTheMeanInANewTab)
{
    BuildGammaTables();
    TempFolder folder;
    const std::u16string p1 = WriteScene(folder, "IMG_1.png", 1280, 1024, 0, 0);
    const std::u16string p2 = WriteScene(folder, "IMG_2.png", 1280, 1024, 6, 4);
    const std::u16string p3 = WriteScene(folder, "IMG_3.png", 1280, 1024, 11, 9);
    Messages m;
    FakeUi f;
    ASSERT_EQ(StackNoiseReduction({Photo(p1), Photo(p2), Photo(p3)}, f.ui), MultiPhotoResult::Done);
    EXPECT_EQ(m.keys, (std::vector<std::u16string>{u"Sharpensuggest"}));
    EXPECT_EQ(f.aligned, 2) << "the reference (the second) is not aligned";
    EXPECT_EQ(f.openedPath, U(folder / "IMG_1(") + UiText(u"merge") + u").png");
    EXPECT_EQ(f.layerName, u"IMG_1");
    ASSERT_EQ(f.opened.width, 1280);
    ASSERT_EQ(f.opened.height, 1024);
    EXPECT_EQ(f.percents, (std::vector<int>{30, 60, 90}));
    EXPECT_EQ(f.busyDepth, 0);
    // Inside the part all three cover, each pixel is the reference's (IMG_2) own value.
    ImageBuffer8 reference{};
    FillScene(reference, 1280, 1024, 6, 4);
    int checked = 0, off = 0;
    for (int y = 20; y < 1000; y += 7)
        for (int x = 20; x < 1260; x += 5) {
            const uint16_t* p = f.opened.data + (size_t(y) * 1280 + x) * 4;
            const uint8_t* r = reference.data + (size_t(y) * 1280 + x) * 4;
            ++checked;
            for (int ch = 0; ch < 3; ++ch)
                if (std::abs(Encode8(p[ch]) - int(r[ch])) > 3) {
                    ++off;
                    break;
                }
            ASSERT_EQ(p[3], 0xFFFF);
        }
    EXPECT_LT(off, checked / 100) << off << " of " << checked;
    // The corner only IMG_1 (shifted left and up of the reference) does not reach holds fewer
    // photos but is still a mean, never black.
    const uint16_t* corner = f.opened.data + (size_t(1) * 1280 + 1) * 4;
    EXPECT_GT(corner[0] + corner[1] + corner[2], 0);
    FreeImageBuffer(reference);
}

// A photo kept after "photonotsame" whose size differs is left out; when fewer than two remain
// the stack ends with "Cannotalign".
TEST(MultiPhoto, NoiseStackLeavesOutAnotherSize)
{
    TempFolder folder;
    const std::u16string a = WriteScene(folder, "a.png", 1280, 1024);
    const std::u16string b = WriteScene(folder, "b.png", 1280, 1024, 4, 2);
    const std::u16string wide1 = WriteScene(folder, "w1.png", 1400, 1024, 2, 1);
    const std::u16string wide2 = WriteScene(folder, "w2.png", 1400, 1024, 5, 3);
    struct Case {
        const char* what;
        std::vector<std::u16string> paths;
        MultiPhotoResult result;
        std::vector<std::u16string> keys;
        int aligned;
    };
    const Case cases[] = {
        // Reference b; the wide one cannot be aligned onto it and is left out.
        {"two of one size", {a, b, wide1}, MultiPhotoResult::Done, {u"photonotsame", u"Sharpensuggest"}, 1},
        // Reference w1; a differs from it, w2 is aligned but the sums have a's size.
        {"one of the first's size", {a, wide1, wide2}, MultiPhotoResult::Stopped,
         {u"photonotsame", u"photonotsame", u"Cannotalign"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages m;
        FakeUi f;
        std::vector<MultiPhotoEntry> photos;
        for (const std::u16string& p : c.paths)
            photos.push_back(Photo(p));
        EXPECT_EQ(StackNoiseReduction(photos, f.ui), c.result);
        EXPECT_EQ(m.keys, c.keys);
        EXPECT_EQ(f.aligned, c.aligned);
        EXPECT_EQ(f.openedPath.empty(), c.result != MultiPhotoResult::Done);
    }
}

// The HDR reference is the middle brightness whatever the list order; the tripod answer decides
// whether a photo that cannot be aligned goes on with the identity.
TEST(MultiPhoto, HdrChoosesTheMiddleExposureAndAsksForTheTripod)
{
    TempFolder folder;
    const std::u16string bright = WriteScene(folder, "IMG_7.png", 1280, 1024, 3, 2, 1.5);
    const std::u16string dark = WriteScene(folder, "IMG_8.png", 1280, 1024, 0, 0, 0.5);
    const std::u16string middle = WriteScene(folder, "IMG_9.png", 1280, 1024, 0, 0, 1.0);
    {
        Messages m;
        m.answers[u"tripodused"] = 7;
        FakeUi f;
        std::vector<std::pair<int, int>> refGreys;
        f.ui.align = [&](CShakeMap& map, const ShakeMapParams& params, const std::u16string&) {
            refGreys.emplace_back(MeanGrey8(*params.reference), params.tripod);
            ++f.aligned;
            map.m_params = params;
            return map.Run();
        };
        ASSERT_EQ(MergeHdr({Photo(bright), Photo(dark), Photo(middle)}, f.ui), MultiPhotoResult::Done);
        EXPECT_EQ(m.keys, (std::vector<std::u16string>{u"tripodused"}));
        ASSERT_EQ(f.hdrSources.size(), 3u);
        EXPECT_EQ(f.hdrName, U(folder / "IMG_9(") + UiText(u"merge") + u").png");
        // Ranks in brightness order, the reference in the middle with the identity.
        EXPECT_EQ(f.hdrSources[0].rank, 2);
        EXPECT_EQ(f.hdrSources[1].rank, 0);
        EXPECT_EQ(f.hdrSources[2].rank, 1);
        EXPECT_EQ(f.hdrSources[2].alignment.c, 0.0);
        EXPECT_EQ(f.hdrSources[2].alignment.a, 1.0);
        EXPECT_EQ(f.hdrSources[0].path, bright);
        EXPECT_NEAR(f.hdrSources[0].alignment.c, -3.0, 0.5);
        EXPECT_NEAR(f.hdrSources[0].alignment.f, -2.0, 0.5);
        ASSERT_EQ(refGreys.size(), 2u);
        for (auto [grey, tripod] : refGreys) {
            EXPECT_EQ(tripod, 0);
            EXPECT_NEAR(grey, MeanGrey8Of(middle), 2) << "aligned onto the middle exposure";
        }
    }
    // Two exposures: the darker is the reference. An alignment that fails: with a tripod the
    // identity, without one "Cannotalign".
    struct Case { int answer; MultiPhotoResult result; std::vector<std::u16string> keys; };
    const Case cases[] = {
        {6, MultiPhotoResult::Done, {u"tripodused"}},
        {7, MultiPhotoResult::Stopped, {u"tripodused", u"Cannotalign"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Messages m;
        m.answers[u"tripodused"] = c.answer;
        FakeUi f;
        // What CShakeMap does when it finds no fit.
        f.ui.align = [&](CShakeMap& map, const ShakeMapParams& params, const std::u16string&) {
            map.m_transform = AlignTransform{};
            return params.tripod;
        };
        EXPECT_EQ(MergeHdr({Photo(middle), Photo(dark)}, f.ui), c.result);
        EXPECT_EQ(m.keys, c.keys);
        if (c.result == MultiPhotoResult::Done) {
            ASSERT_EQ(f.hdrSources.size(), 2u);
            EXPECT_EQ(f.hdrSources[1].rank, 0) << "the darker first";
            EXPECT_EQ(f.hdrSources[0].alignment.c, 0.0);
            EXPECT_EQ(f.hdrName, U(folder / "IMG_8(") + UiText(u"merge") + u").png");
        } else {
            EXPECT_TRUE(f.hdrSources.empty());
        }
    }
}

} // namespace
