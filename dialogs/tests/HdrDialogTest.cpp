// HDR merge: the detail sliders that share 100, source counts and sizes, OK leaving the merge of
// the ranked exposures in the dialog's own document, the ranks and the reference from the mean
// greys, and OpenHdrMerge from three JPEG files (alignment, ranks, the new tab's pixels) with its
// refusals.
#include "algorithms/ShakeMap.h"
#include "dialogs/HdrDialog.h"
#include "dialogs/Launchers.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/FileSystem.h"
#include "ui/UiSeams.h"

#include "DialogTestSupport.h"

#include <cmath>
#include <unistd.h>

using namespace dialogtest;

namespace {

// Waits twice: first until no job is in flight and the algorithm thread is idle, then, after one
// more pump that may start a pending restart, until that job has ended too.
void WaitForPreview(DialogWorld& w, CFilterDialog& d)
{
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); }));
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight(); }));
}

// Each call makes a new folder under TMPDIR (or /tmp) named by the process id and a per-process
// call counter, so tests and parallel processes do not share files.
std::string TempFolder()
{
    static int counter = 0;
    const char* tmp = getenv("TMPDIR");
    const std::string folder = std::string(tmp ? tmp : "/tmp") + "/hdrtest-" + std::to_string(getpid()) + "-" +
                               std::to_string(++counter);
    platform::CreateFolders(platform::Utf8ToUtf16(folder));
    return folder;
}

// One exposure of a textured scene: `gain` scales it, (sx, sy) shifts it.
void FillExposure(ImageBuffer8& image, int width, int height, double gain, int sx = 0, int sy = 0)
{
    ASSERT_TRUE(AllocImage8(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Pixel (x, y) shows the scene at (x + sx, y + sy), so a shifted exposure shows each
            // scene point sx pixels further left and sy higher.
            const int u = x + sx, v = y + sy;
            // Smooth light, blocks and fine detail, so that the alignment finds its features.
            uint32_t h = uint32_t(u / 9) * 73856093u ^ uint32_t(v / 9) * 19349663u;
            h ^= h >> 13;
            const double base = 40 + 60.0 * u / width + 40.0 * v / height + double(h % 60) +
                                25 * std::sin(u * 0.21) * std::cos(v * 0.17);
            uint8_t* p = image.data + (size_t(y) * width + x) * 4;
            const int value = int(std::clamp(base * gain, 0.0, 255.0));
            p[0] = uint8_t(value);
            p[1] = uint8_t(std::clamp(value + 10, 0, 255));
            p[2] = uint8_t(std::clamp(value + 20, 0, 255));
            p[3] = 255;
        }
}

std::u16string WritePicture(const std::string& folder, const std::string& name, const ImageBuffer8& image)
{
    const std::u16string path = platform::Utf8ToUtf16(folder + "/" + name);
    // A failed save counts as a test failure, but the path is still returned.
    EXPECT_TRUE(CodecSaveImage8(image, path.c_str(), false)) << name;
    return path;
}

// ranks[i] goes with paths[i], so `ranks` needs at least as many entries as `paths`. Source counts
// and sizes are checked later, by OnInitDialog.
std::unique_ptr<CHDRDialog> MakeDialog(const std::vector<std::u16string>& paths, const std::vector<uint8_t>& ranks)
{
    auto d = std::make_unique<CHDRDialog>();
    if (!CreateDialogFromTemplate(*d, CHDRDialog::kTemplateId))
        return nullptr;
    for (size_t i = 0; i < paths.size(); ++i)
        if (!d->AddSource(paths[i], u"photo", ranks[i], AlignTransform{}))
            return nullptr;
    return d;
}

int SliderOf(CHDRDialog& d, int32_t id) { return FindSlider(d, id)->Value(); }

} // namespace

TEST(HdrDialog, DetailSlidersShareOneHundred)
{
    DialogWorld w;
    const std::string folder = TempFolder();
    ImageBuffer8 a{}, b{}, c{};
    FillExposure(a, 64, 48, 0.5);
    FillExposure(b, 64, 48, 1.0);
    FillExposure(c, 64, 48, 1.6);
    const std::vector<std::u16string> paths = {WritePicture(folder, "a.png", a), WritePicture(folder, "b.png", b),
                                               WritePicture(folder, "c.png", c)};
    struct Case {
        const char* what;
        int sources;
        int32_t moved;
        int value;
        int highlight, middle, shadow;
    };
    // Three sources start at 50/30/20 (highlight, middle, shadow). Moving one slider shares the
    // rest among the others in their old proportion, truncated: shadow to 40 gives 60 * 50 / 80 =
    // 37 and 60 * 30 / 80 = 22, a sum of 99. With two sources the middle stays 0.
    const Case cases[] = {
        {"two: shadow to 40", 2, CHDRDialog::kShadowId, 40, 60, 0, 40},
        {"two: highlight to 85", 2, CHDRDialog::kHighlightId, 85, 85, 0, 15},
        {"three at 50/30/20: shadow to 40", 3, CHDRDialog::kShadowId, 40, 37, 22, 40},
        {"three: highlight to 60", 3, CHDRDialog::kHighlightId, 60, 60, 24, 16},
        {"three: middle to 50", 3, CHDRDialog::kMiddleId, 50, 35, 50, 14},
        {"three: enhance leaves the detail", 3, CHDRDialog::kEnhanceId, 70, 50, 30, 20},
        {"three: radius leaves the detail", 3, CHDRDialog::kRadiusId, 40, 50, 30, 20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Only the first k.sources ranks of {10, 20, 30} are used.
        auto d = MakeDialog(std::vector<std::u16string>(paths.begin(), paths.begin() + k.sources),
                            {10, 20, 30});
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->OnInitDialog());
        // The middle slider is enabled only with three sources.
        EXPECT_EQ(FindSlider(*d, CHDRDialog::kMiddleId)->Enabled() != 0, k.sources == 3);
        WaitForPreview(w, *d);
        const int32_t startedBefore = d->JobsStarted();
        FindSlider(*d, k.moved)->SetValue(k.value, 1);
        w.t.Pump();
        // The pump may already have seen a small merge end: count starts, not runs.
        EXPECT_TRUE(d->JobsStarted() > startedBefore || d->RestartPending())
            << "every slider restarts the merge";
        EXPECT_EQ(SliderOf(*d, CHDRDialog::kHighlightId), k.highlight);
        EXPECT_EQ(SliderOf(*d, CHDRDialog::kMiddleId), k.middle);
        EXPECT_EQ(SliderOf(*d, CHDRDialog::kShadowId), k.shadow);
        WaitForPreview(w, *d);
        d->OnCancel();
    }
    // All detail at 0: the exposures weigh the same instead of a division by 0.
    auto d = MakeDialog(paths, {10, 20, 30});
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->OnInitDialog());
    WaitForPreview(w, *d);
    // The three detail sliders go to 0 with a second argument of 0, not the 1 used elsewhere, and
    // FillParams is called directly. Each weight is then 256 / 3 = 85, as the 256 * slider / sum
    // rule checked after OK gives.
    for (int32_t id : {CHDRDialog::kHighlightId, CHDRDialog::kMiddleId, CHDRDialog::kShadowId})
        FindSlider(*d, id)->SetValue(0, 0);
    d->FillParams();
    EXPECT_EQ(d->m_params.weightDark, 85);
    EXPECT_EQ(d->m_params.weightMid, 85);
    EXPECT_EQ(d->m_params.weightBright, 85);
    d->OnCancel();
    for (ImageBuffer8* p : {&a, &b, &c})
        FreeImageBuffer(*p);
}

TEST(HdrDialog, OpensOnlyForTwoOrThreeSourcesOfOneSize)
{
    DialogWorld w;
    const std::string folder = TempFolder();
    ImageBuffer8 a{}, small{};
    FillExposure(a, 40, 30, 1.0);
    FillExposure(small, 30, 30, 1.0);
    const std::u16string p = WritePicture(folder, "a.png", a), q = WritePicture(folder, "small.png", small);
    struct Case {
        const char* what;
        std::vector<std::u16string> paths;
    };
    // AddSource accepts these files one by one, so each dialog is built. OnInitDialog then refuses
    // one source, four sources, and two sources of different sizes.
    for (const Case& c : {Case{"one", {p}}, Case{"four", {p, p, p, p}}, Case{"sizes differ", {p, q}}}) {
        SCOPED_TRACE(c.what);
        auto d = MakeDialog(c.paths, std::vector<uint8_t>(c.paths.size(), 0));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->OnInitDialog(), 0);
    }
    CHDRDialog d;
    // A file that cannot be read is refused by AddSource itself and leaves no source.
    EXPECT_EQ(d.AddSource(platform::Utf8ToUtf16(folder + "/missing.jpg"), u"x", 0, AlignTransform{}), 0);
    EXPECT_TRUE(d.Sources().empty());
    FreeImageBuffer(a);
    FreeImageBuffer(small);
}

TEST(HdrDialog, OkLeavesTheMergeOfTheRankedSourcesInItsOwnDocument)
{
    DialogWorld w;
    ImageBuffer16 editorPicture{};
    FillPattern(editorPicture, 20, 20);
    w.OpenDocument(editorPicture);
    const std::string folder = TempFolder();
    ImageBuffer8 dark{}, middle{}, bright{};
    FillExposure(dark, 64, 48, 0.5);
    FillExposure(middle, 64, 48, 1.0);
    FillExposure(bright, 64, 48, 1.7);
    // Listed out of order: the ranks sort them.
    const std::vector<std::u16string> paths = {WritePicture(folder, "bright.png", bright),
                                               WritePicture(folder, "dark.png", dark),
                                               WritePicture(folder, "middle.png", middle)};
    // With ranks {2, 0, 1}, bright ranks 2, dark 0 and middle 1, so First, Middle and Last are
    // dark, middle and bright.
    auto d = MakeDialog(paths, {2, 0, 1});
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->OnInitDialog());
    EXPECT_EQ(d->First()->path, paths[1]);
    EXPECT_EQ(d->Middle()->path, paths[2]);
    EXPECT_EQ(d->Last()->path, paths[0]);
    EXPECT_EQ(std::u16string(d->OwnDocument().path), paths[2]) << "the middle exposure is the document";
    // Shadow to 40 gives 37/22/40 as in the slider test. The weights are 256 * slider / 99, with
    // the highlight slider going to weightDark and the shadow slider to weightBright.
    FindSlider(*d, CHDRDialog::kShadowId)->SetValue(40, 1);
    WaitForPreview(w, *d);
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    // The same merge run directly.
    d->FillParams();
    ImageBuffer16 source{}, expected{};
    ASSERT_TRUE(AllocImage16(source, middle.width, middle.height));
    ASSERT_TRUE(ConvertPixels8To16(middle, source));
    CHDRMerge merge;
    merge.SetSource(&source);
    merge.SetDestination(&expected);
    merge.SetParams(&d->m_params);
    ASSERT_TRUE(merge.Run());
    ASSERT_EQ(d->OwnDocument().LayerCount(), 1);
    EXPECT_TRUE(SameBytes(*d->OwnDocument().GetCurrentImage(), expected));
    EXPECT_EQ(d->m_params.weightDark, 256 * 37 / 99);
    EXPECT_EQ(d->m_params.weightMid, 256 * 22 / 99);
    EXPECT_EQ(d->m_params.weightBright, 256 * 40 / 99);
    // The editor's page is not touched: no step, no change.
    EXPECT_EQ(w.history.steps.size(), 1u);
    EXPECT_TRUE(SameBytes(w.Layer(), editorPicture));
    EXPECT_EQ(w.doc.modified.load(), 0);
    for (ImageBuffer8* p : {&dark, &middle, &bright})
        FreeImageBuffer(*p);
    FreeImageBuffer(source);
    FreeImageBuffer(expected);
    FreeImageBuffer(editorPicture);
}

TEST(HdrDialog, RanksAndReferenceFromTheMeanGreys)
{
    struct Case {
        std::vector<uint8_t> means;
        int reference;
        std::vector<uint8_t> ranks;
    };
    // Ranks sort by mean grey, darkest first. The reference is the darker of two or the middle of
    // three, and equal means fall as the table fixes; for example {90, 90} gives the second
    // picture rank 0 and makes it the reference.
    const Case cases[] = {
        {{80, 120}, 0, {0, 1}},         {{120, 80}, 1, {1, 0}},          {{90, 90}, 1, {1, 0}},
        {{200, 60, 120}, 2, {2, 0, 1}}, {{60, 120, 200}, 1, {0, 1, 2}},  {{120, 200, 60}, 0, {1, 2, 0}},
        {{10, 20, 10}, 0, {1, 2, 0}},   {{10, 10, 10}, 0, {1, 0, 2}},    {{20, 10, 10}, 2, {2, 0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseHdrReference(c.means), c.reference);
        const std::vector<uint8_t> ranks = HdrRanks(c.means);
        EXPECT_EQ(ranks, c.ranks);
        // The reference is what the dialog builds its document from.
        const size_t at = c.means.size() == 3 ? 1 : 0;
        EXPECT_EQ(ranks[size_t(c.reference)], at);
    }
    // HdrMergeName puts "(name)" before the extension, or at the end when the path has none.
    EXPECT_EQ(HdrMergeName(u"/p/IMG_1.JPG", u"Merge"), u"/p/IMG_1(Merge).JPG");
    EXPECT_EQ(HdrMergeName(u"/p/noext", u"Merge"), u"/p/noext(Merge)");
}

TEST(HdrDialog, OpenHdrMergeAlignsRanksAndOpensTheMergeInANewTab)
{
    DialogWorld w;
    ImageBuffer16 editorPicture{};
    FillPattern(editorPicture, 16, 16);
    w.OpenDocument(editorPicture);
    const std::string folder = TempFolder();
    // Three exposures of one scene, the bright one taken 3 pixels to the right and 2 down.
    ImageBuffer8 dark{}, middle{}, bright{};
    // These 1024x1024 exposures are large enough to align, whereas the refusal test finds
    // 1280x1000 too small.
    FillExposure(dark, 1024, 1024, 0.55);
    FillExposure(middle, 1024, 1024, 1.0);
    FillExposure(bright, 1024, 1024, 1.5, 3, 2);
    const std::vector<std::u16string> paths = {WritePicture(folder, "IMG_2.jpg", bright),
                                               WritePicture(folder, "IMG_1.jpg", middle),
                                               WritePicture(folder, "IMG_3.jpg", dark)};
    std::u16string openedPath;
    ImageBuffer16 opened{};
    EditorLink link = TheEditorLink();
    // openDocument is replaced so that it records the new tab's path and a copy of its current
    // image, and opens no tab.
    link.openDocument = [&](const std::u16string& path, CZDDoc& doc) {
        openedPath = path;
        return CopyImage16(opened, *doc.GetCurrentImage());
    };
    SetEditorLink(link);
    // The answer 7 goes to the tripod question, which OpenHdrMerge must ask exactly once, as the
    // "tripodused" count checks.
    w.answer = 7; // not from a tripod
    std::vector<uint8_t> ranks;
    std::vector<AlignTransform> transforms;
    HdrMergeParams used;
    // The watch runs when the dialog opens and when it ends. At the start it posts command 1,
    // which ends the dialog as OK; at the end it records each source's rank and transform and the
    // parameters used.
    SetHdrDialogWatch([&](CHDRDialog& d, bool ended) {
        if (!ended) {
            ASSERT_TRUE(::PostSpriteMessage(&d, MSG_COMMAND, 1, 0, nullptr));
            return;
        }
        for (const HDRSource& s : d.Sources()) {
            ranks.push_back(s.rank);
            transforms.push_back(s.alignment);
        }
        // The controls are gone by now: the block OK merged with.
        used = d.m_params;
    });
    EXPECT_EQ(OpenHdrMerge(paths), 1);
    SetHdrDialogWatch({});
    EXPECT_EQ(w.Count(u"tripodused"), 1);
    // The name comes from IMG_1, the middle exposure and reference, with the localised "merge"
    // text inserted before the lowercase extension.
    EXPECT_EQ(openedPath, platform::Utf8ToUtf16(folder + "/IMG_1(") + UiText(u"merge") + u").jpg");
    // The sources in rank order: dark, middle (the reference, the identity), bright.
    ASSERT_EQ(ranks, (std::vector<uint8_t>{0, 1, 2}));
    // The reference's transform is the identity. The bright photo's translations c and f are about
    // -3 and -2, and the dark photo's c is about 0, each within half a pixel.
    EXPECT_EQ(transforms[1].a, 1.0);
    EXPECT_EQ(transforms[1].c, 0.0);
    EXPECT_NEAR(transforms[0].c, 0.0, 0.5);
    EXPECT_NEAR(transforms[2].c, -3.0, 0.5) << "reference x lies 3 pixels left in the bright photo";
    EXPECT_NEAR(transforms[2].f, -2.0, 0.5);
    // The tab's pixels are the merge run directly on the same aligned sources.
    ImageBuffer8 loaded[3] = {};
    // The files are loaded again in rank order (dark, middle, bright), with the middle one as the
    // weight picture and as the 16-bit source, so the direct merge sees what the dialog saw.
    const std::u16string order[3] = {paths[2], paths[1], paths[0]};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(LoadImage8(order[i].c_str(), loaded[i]));
    HdrMergeParams direct = used;
    direct.slots[0] = &loaded[0];
    direct.slots[1] = &loaded[1];
    direct.slots[2] = &loaded[2];
    direct.weightPicture = &loaded[1];
    for (int i = 0; i < 3; ++i)
        direct.transforms[i] = transforms[size_t(i)];
    ImageBuffer16 source{}, expected{};
    ASSERT_TRUE(AllocImage16(source, loaded[1].width, loaded[1].height));
    ASSERT_TRUE(ConvertPixels8To16(loaded[1], source));
    CHDRMerge merge;
    merge.SetSource(&source);
    merge.SetDestination(&expected);
    merge.SetParams(&direct);
    ASSERT_TRUE(merge.Run());
    // The new tab's pixels must equal this direct merge exactly.
    EXPECT_TRUE(SameBytes(opened, expected));
    EXPECT_TRUE(SameBytes(w.Layer(), editorPicture)) << "the editor's page stays as it was";
    for (ImageBuffer8& p : loaded)
        FreeImageBuffer(p);
    for (ImageBuffer8* p : {&dark, &middle, &bright})
        FreeImageBuffer(*p);
    for (ImageBuffer16* p : {&opened, &source, &expected, &editorPicture})
        FreeImageBuffer(*p);
}

TEST(HdrDialog, OpenHdrMergeRefusals)
{
    DialogWorld w;
    const std::string folder = TempFolder();
    ImageBuffer8 big{}, other{}, small{};
    FillExposure(big, 1024, 1024, 1.0);
    FillExposure(other, 1024, 1040, 1.0);
    FillExposure(small, 1280, 1000, 1.0);
    const std::u16string a = WritePicture(folder, "a.png", big), b = WritePicture(folder, "b.png", other),
                         s = WritePicture(folder, "s.png", small);
    const std::u16string missing = platform::Utf8ToUtf16(folder + "/missing.jpg");
    int opened = 0;
    EditorLink link = TheEditorLink();
    link.openDocument = [&](const std::u16string&, CZDDoc&) { return ++opened; };
    SetEditorLink(link);
    struct Case {
        const char* what;
        std::vector<std::u16string> paths;
        const char16_t* message;
    };
    // Each case must return 0 with exactly one message and must never call openDocument.
    const Case cases[] = {
        {"one photo", {a}, u"2or3photo"},
        {"four photos", {a, a, a, a}, u"2or3photo"},
        {"an unreadable file", {a, missing}, u"unexpect"},
        {"sizes differ", {a, b}, u"unexpect"},
        {"too small to align", {s, s}, u"toosmalltoalign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.messages.clear();
        EXPECT_EQ(OpenHdrMerge(c.paths), 0);
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_EQ(w.messages[0].key, c.message);
    }
    EXPECT_EQ(opened, 0);
    // The menu command: a chooser that gives up opens nothing and says nothing.
    SetHdrFileChooser([](std::vector<std::u16string>&) { return false; });
    w.messages.clear();
    EXPECT_TRUE(HasEditorDialog(20003));
    EXPECT_EQ(RunEditorDialog(20003, 0), 2);
    EXPECT_TRUE(w.messages.empty());
    SetHdrFileChooser([&](std::vector<std::u16string>& paths) {
        paths = {a};
        return true;
    });
    EXPECT_EQ(RunEditorDialog(20003, 0), 0);
    EXPECT_EQ(w.Count(u"2or3photo"), 1);
    SetHdrFileChooser({});
    for (ImageBuffer8* p : {&big, &other, &small})
        FreeImageBuffer(*p);
}

// The album's road: sources already ranked and aligned reach the dialog as given, the busy ring
// is shown only around the loads, and OK opens the merge under the name the caller chose.
TEST(HdrDialog, RunHdrMergeDialogTakesRanksAndTransformsAsGiven)
{
    DialogWorld w;
    const std::string folder = TempFolder();
    ImageBuffer8 dark{}, bright{};
    FillExposure(dark, 256, 192, 0.6);
    FillExposure(bright, 256, 192, 1.4);
    const std::u16string d = WritePicture(folder, "d.png", dark), b = WritePicture(folder, "b.png", bright);
    AlignTransform shifted;
    shifted.c = -1.25;
    shifted.f = 0.5;
    // The sources are given out of rank order: bright is ranked 1 with a shift, and dark is ranked
    // 0 with the identity. The dialog must list them by rank and keep the given transforms.
    const std::vector<HdrMergeSource> sources = {{b, u"bright", 1, shifted}, {d, u"dark", 0, AlignTransform{}}};
    std::u16string openedPath;
    EditorLink link = TheEditorLink();
    link.openDocument = [&](const std::u16string& path, CZDDoc&) {
        openedPath = path;
        return 1;
    };
    SetEditorLink(link);
    std::vector<std::u16string> names;
    std::vector<AlignTransform> transforms;
    SetHdrDialogWatch([&](CHDRDialog& dialog, bool ended) {
        if (!ended) {
            ASSERT_TRUE(::PostSpriteMessage(&dialog, MSG_COMMAND, 1, 0, nullptr));
            return;
        }
        for (const HDRSource& s : dialog.Sources()) {
            names.push_back(s.name);
            transforms.push_back(s.alignment);
        }
    });
    std::vector<bool> busy;
    // Records each call of the busy callback. The ring must be shown once and hidden once, both
    // for a good run and for a failed load.
    const auto record = [&](bool shown) { busy.push_back(shown); };
    EXPECT_EQ(RunHdrMergeDialog(sources, u"/x/d(merged).png", record), 1);
    EXPECT_EQ(openedPath, u"/x/d(merged).png");
    EXPECT_EQ(names, (std::vector<std::u16string>{u"dark", u"bright"})) << "sorted by the ranks given";
    ASSERT_EQ(transforms.size(), 2u);
    EXPECT_EQ(transforms[1].c, -1.25);
    EXPECT_EQ(transforms[1].f, 0.5);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(w.messages.empty());

    // A source that cannot be loaded: "unexpect", the ring hidden, nothing opened.
    openedPath.clear();
    busy.clear();
    names.clear();
    // The unreadable second source stops the run before the dialog opens, so the watch records
    // nothing and no tab is opened.
    const std::vector<HdrMergeSource> broken = {sources[1], {platform::Utf8ToUtf16(folder + "/gone.png"), u"gone", 1, {}}};
    EXPECT_EQ(RunHdrMergeDialog(broken, u"/x/never.png", record), 0);
    SetHdrDialogWatch({});
    EXPECT_EQ(w.Count(u"unexpect"), 1);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(openedPath.empty());
    EXPECT_TRUE(names.empty()) << "the dialog never ran";
    FreeImageBuffer(dark);
    FreeImageBuffer(bright);
}
