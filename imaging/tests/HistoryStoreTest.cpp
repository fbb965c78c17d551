/*
 * Drives HistoryStore, which writes each undo step's document data to a data file and replays
 * steps from it into a CZDDoc. The fixture points the UI hooks at a Recorder that counts busy,
 * lock, refresh and crash-status calls, and gives each test a data file in the temp folder named
 * after the test. Most tests add steps with AddStep, move with GoToStep or ApplyStep, and compare
 * the document with copies taken after each step; others compare file bytes or step records, or
 * check the 32-bit offset limit, before-blocks, masks kept in memory, room written ahead, layer
 * read-back and pixel prints.
 */
#include "imaging/HistoryStore.h"

#include "imaging/ColourTables.h"
#include "imaging/DocStream.h"
#include "imaging/DocumentUi.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/PixelPrint.h"

#include "DocumentTestUtil.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

// Stands in for all four UI hooks at once; each call only bumps a counter, so tests can check how
// often the store called it and, through busyDepth, that every BeginBusy was matched by an
// EndBusy.
struct Recorder : IBusyIndicator, IRenderWindowLock, IHistoryListView, ICrashStatusWriter {
    int busyDepth = 0, busyCalls = 0, locks = 0, unlocks = 0, refreshes = 0, crashWrites = 0;
    void BeginBusy() override { ++busyDepth; ++busyCalls; }
    void EndBusy() override { --busyDepth; }
    // Tests read the lock count as the number of steps a GoToStep applied: one lock per applied
    // step.
    void Lock() override { ++locks; }
    void Unlock() override { ++unlocks; }
    void Refresh() override { ++refreshes; }
    void WriteCrashStatus() override { ++crashWrites; }
};

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks are set before Init and before any step, so every call the store makes lands
        // in rec.
        auto& ui = TheDocumentUi();
        ui.busy = &rec;
        ui.renderLock = &rec;
        ui.crashStatus = &rec;
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterised test names contain '/', which would otherwise turn the file name into a
        // directory path.
        std::replace(name.begin(), name.end(), '/', '-'); // a case of a parameterised test
        dataPath = std::filesystem::temp_directory_path() / ("zd-his-" + name);
        std::string s = dataPath.string();
        // Init returns 1 once the store is bound to doc and its data file at this path.
        ASSERT_EQ(store.Init(&doc, std::u16string(s.begin(), s.end())), 1);
        store.listSprite = &rec;
    }
    void TearDown() override
    {
        // Resets the UI hooks so none keeps pointing at this fixture's Recorder after it is
        // destroyed, then deletes the data file; stores made under other paths remove their own
        // files.
        TheDocumentUi() = DocumentUi{};
        std::filesystem::remove(dataPath);
    }

    void TwoCanvasLayers(int w = 8, int h = 6)
    {
        AddOwned(doc, PatternImage16(w, h, 1), u"bg");
        AddOwned(doc, PatternImage16(w, h, 2), u"top");
    }

    int Add(uint8_t kind, int layer = -1, const void* rect = nullptr)
    {
        // The flag is false and the length 0; rect is still passed as the payload pointer, and the
        // rectangle tests show the store takes the four corners from it.
        return store.AddStep(kind, layer, u"step", false, 0, rect, 0);
    }

    // Everything a restore must bring back, compared exactly.
    static void ExpectSameDocument(const CZDDoc& a, const CZDDoc& b, const std::string& where)
    {
        ASSERT_EQ(a.LayerCount(), b.LayerCount()) << where;
        EXPECT_EQ(a.width, b.width) << where;
        EXPECT_EQ(a.height, b.height) << where;
        EXPECT_EQ(a.current, b.current) << where;
        for (int i = 0; i < a.LayerCount(); ++i) {
            // Layers are compared by index, so a restore must also bring the layer order back.
            const CZDLayer& x = *a.layers[i];
            const CZDLayer& y = *b.layers[i];
            EXPECT_TRUE(SameImage(x.pixels, y.pixels)) << where << " layer " << i;
            EXPECT_EQ(x.x, y.x) << where;
            EXPECT_EQ(x.y, y.y) << where;
            EXPECT_EQ(x.opacity, y.opacity) << where;
            EXPECT_EQ(x.blendMode, y.blendMode) << where;
            EXPECT_EQ(x.visible, y.visible) << where;
            EXPECT_EQ(std::u16string(x.name), std::u16string(y.name)) << where;
        }
    }

    Recorder rec;
    CZDDoc doc;
    HistoryStore store;
    std::filesystem::path dataPath;
};

} // namespace

TEST_F(HistoryTest, StepKindsArePromotedToWholeDocumentSteps)
{
    AddOwned(doc, PatternImage16(4, 4), u"only");
    ASSERT_EQ(Add(kHistoryAttributes), 1);
    // Even an attributes step is stored as a whole document when it is the first, since later
    // steps replay from a whole-document step.
    EXPECT_EQ(store.steps[0].kind, kHistoryDocument) << "the first step is always a whole document";
    ASSERT_EQ(Add(kHistoryLayer), 1);
    EXPECT_EQ(store.steps[1].kind, kHistoryDocument) << "one layer: a layer step is the document";

    CZDDoc two;
    HistoryStore h;
    std::string s = (dataPath.string() + "-two");
    ASSERT_EQ(h.Init(&two, std::u16string(s.begin(), s.end())), 1);
    AddOwned(two, PatternImage16(8, 6, 1), u"bg");
    AddOwned(two, PatternImage16(8, 6, 2), u"top");
    ASSERT_EQ(h.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
    // 12 is a layer step and 255 a whole document. Each paint step stores the 8 x 6 layer, one
    // canvas area; the first four stay layer steps, the fifth is promoted once the change since
    // the last whole-document step has passed three canvas areas, and the sixth starts counting
    // again.
    const uint8_t want[] = {12, 12, 12, 12, 255, 12};
    for (uint8_t k : want) {
        ASSERT_EQ(h.AddStep(kHistoryLayer, 1, u"paint", false, 0, nullptr, 0), 1);
        EXPECT_EQ(h.steps.back().kind, k) << "after an accumulated change above three canvas areas";
    }
    // This store's file is not the fixture's, so it is removed here.
    std::filesystem::remove(s);
}

TEST_F(HistoryTest, UndoAndRedoThroughEveryStepKindRestoreExactly)
{
    TwoCanvasLayers();
    std::vector<std::unique_ptr<CZDDoc>> states;
    // Keeps a deep copy of the document after each step, indexed by step number, as the expected
    // result of going to that step.
    auto snapshot = [&] {
        states.push_back(std::make_unique<CZDDoc>());
        states.back()->CopyFrom(doc);
    };
    ASSERT_EQ(Add(kHistoryDocument), 1);
    snapshot();

    // 1: paint the whole top layer (values the packed colour could not keep).
    for (uint32_t i = 0; i < doc.layers[1]->pixels.pixelCount * 4; ++i)
        doc.layers[1]->pixels.data[i] = uint16_t(i * 40503u + 7);
    ASSERT_EQ(Add(kHistoryLayer, 1), 1);
    snapshot();

    // 2: a rectangle of the background.
    const int32_t rect[4] = {5, 4, 2, 1}; // corners in any order
    for (int y = 1; y < 4; ++y)
        for (int x = 2; x < 5; ++x)
            doc.layers[0]->pixels.data[(y * 8 + x) * 4 + 1] = uint16_t(x * 1001 + y);
    ASSERT_EQ(Add(kHistoryRectangle, 0, rect), 1);
    // The payload keeps the corners as given, not normalised.
    EXPECT_EQ(std::memcmp(store.steps.back().payload, rect, 16), 0);
    snapshot();

    // 3: attributes.
    doc.layers[1]->opacity = 17;
    doc.layers[1]->x = -3;
    doc.layers[1]->blendMode = kBlendOverlay;
    doc.layers[1]->visible = 0;
    CopyTextBounded(doc.layers[0]->name, 32, u"renamed");
    doc.current = 0;
    ASSERT_EQ(Add(kHistoryAttributes), 1);
    snapshot();

    // 4: a new layer, recorded as a whole document.
    AddOwned(doc, PatternImage16(3, 3, 9), u"third");
    ASSERT_EQ(Add(kHistoryDocument), 1);
    snapshot();

    ASSERT_EQ(store.steps.size(), 5u);
    // Step 4 added a layer, so it had to be a whole document; attributes steps are stored as 32,
    // rectangles as 13.
    const uint8_t kinds[] = {255, 12, 13, 32, 255};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(store.steps[i].kind, kinds[i]);

    // Targets mix single steps back, long jumps forward and back, and revisits, so every step is
    // reached from several directions.
    for (int target : {3, 2, 1, 0, 4, 1, 3, 0, 2, 4}) {
        ASSERT_EQ(store.GoToStep(target, StepReplay::SkipIfCurrent), 1) << target;
        EXPECT_EQ(store.current, target);
        ExpectSameDocument(doc, *states[size_t(target)], "step " + std::to_string(target));
    }
    // Every render lock taken while applying steps was released, and no busy indicator was left
    // on.
    EXPECT_EQ(rec.locks, rec.unlocks);
    EXPECT_EQ(rec.busyDepth, 0);
}

TEST_F(HistoryTest, GoingBackReplaysFromTheNearestWholeDocumentStep)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    ASSERT_EQ(Add(kHistoryLayer, 1), 1);
    ASSERT_EQ(Add(kHistoryLayer, 1), 1);
    ASSERT_EQ(Add(kHistoryLayer, 1), 1);
    struct Case { int target; StepReplay replay; int applied; };
    const Case cases[] = {
        {2, StepReplay::SkipIfCurrent, 3}, // 0, 1, 2
        {2, StepReplay::SkipIfCurrent, 0}, // already current
        {2, StepReplay::Force, 3},         // the same step again, replayed
        {3, StepReplay::SkipIfCurrent, 1}, // forward: just 3
    };
    for (const Case& c : cases) {
        const int before = rec.locks;
        ASSERT_EQ(store.GoToStep(c.target, c.replay), 1);
        EXPECT_EQ(rec.locks - before, c.applied) << c.target;
    }
    // Step 4 does not exist and -1 is before the first step; both return 0.
    EXPECT_EQ(store.GoToStep(4, StepReplay::SkipIfCurrent), 0);
    EXPECT_EQ(store.GoToStep(-1, StepReplay::SkipIfCurrent), 0);
}

TEST_F(HistoryTest, AddingAfterUndoDropsLaterStepsAndReusesTheirSpace)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    ASSERT_EQ(Add(kHistoryLayer, 0), 1);
    ASSERT_EQ(Add(kHistoryLayer, 1), 1);
    ASSERT_EQ(Add(kHistoryLayer, 0), 1);
    ASSERT_EQ(store.GoToStep(1, StepReplay::SkipIfCurrent), 1);
    // Adding while step 1 is current drops steps 2 and 3, so the list ends with the new attributes
    // step as step 2.
    ASSERT_EQ(Add(kHistoryAttributes), 1);
    ASSERT_EQ(store.steps.size(), 3u);
    EXPECT_EQ(store.current, 2);
    EXPECT_EQ(store.steps[2].kind, kHistoryAttributes);
    // Each step's data start where the previous step's end, so the dropped steps' file space is
    // written over.
    EXPECT_EQ(store.steps[2].offset, store.steps[1].offset + store.steps[1].length);
    EXPECT_EQ(store.steps[1].offset, store.steps[0].offset + store.steps[0].length);
    ASSERT_EQ(store.GoToStep(0, StepReplay::SkipIfCurrent), 1);
    ASSERT_EQ(store.GoToStep(2, StepReplay::SkipIfCurrent), 1);
}

TEST_F(HistoryTest, RectangleStepsAndTheirEdges)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    const int32_t empty[4] = {3, 1, 3, 5};
    ASSERT_EQ(Add(kHistoryLayer, 1), 1);
    ASSERT_EQ(Add(kHistoryRectangle, 1, empty), 1);
    // A rectangle from x 3 to 3 has no width; the step then stores the whole layer, the same bytes
    // as the layer step before it.
    EXPECT_EQ(store.steps[2].length, store.steps[1].length) << "an empty rectangle stores the whole layer";

    // A stored rectangle larger than the layer has become is clipped when restored.
    const int32_t rect[4] = {4, 2, 8, 6};
    ImageBuffer16 wanted = PatternImage16(8, 6, 2);
    for (int y = 2; y < 6; ++y)
        for (int x = 4; x < 8; ++x)
            doc.layers[1]->pixels.data[(y * 8 + x) * 4] = 4242;
    ASSERT_EQ(Add(kHistoryRectangle, 1, rect), 1);
    FreeImageBuffer(doc.layers[1]->pixels);
    doc.layers[1]->pixels = SolidImage16(6, 3, 0, 0, 0, 0);
    // Reads the data file directly so RestoreLayer can be called on a step's data alone.
    CDocFileStream f;
    std::string s = dataPath.string();
    ASSERT_TRUE(f.Open(std::u16string(s.begin(), s.end()), CDocFileStream::Mode::Read));
    // Exact mode reads the 16-bit samples as they were written.
    f.pixelMode = PixelStreamMode::Exact;
    // RestoreLayer reads from the stream's current place, so it must first be moved to the step's
    // data.
    ASSERT_TRUE(f.Seek(store.steps[3].offset));
    // The layer is now 6 x 3, so the stored x 4 to 8, y 2 to 6 is clipped to x 4 and 5 on row 2;
    // those pixels take 4242 and x 3, outside the rectangle, stays 0.
    ASSERT_EQ(store.RestoreLayer(f, store.steps[3].layerId, ZDRect{4, 2, 8, 6}), 1);
    EXPECT_EQ(PixelAt(doc.layers[1]->pixels, 4, 2)[0], 4242);
    EXPECT_EQ(PixelAt(doc.layers[1]->pixels, 5, 2)[0], 4242);
    EXPECT_EQ(PixelAt(doc.layers[1]->pixels, 3, 2)[0], 0);
    // No layer has id 9999, so RestoreLayer fails before changing anything.
    EXPECT_EQ(store.RestoreLayer(f, 9999, ZDRect{}), 0) << "no layer with that id";
    FreeImageBuffer(wanted);
}

TEST_F(HistoryTest, AttributeStepIntoAChangedDocumentFailsAndChangesNothing)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    doc.layers[1]->opacity = 9;
    ASSERT_EQ(Add(kHistoryAttributes), 1);
    AddOwned(doc, PatternImage16(2, 2), u"extra");
    doc.layers[1]->opacity = 200;
    // Step 1 holds attributes for two layers; the document now has three, so the step cannot apply
    // and must leave both the opacity and the current index as they were.
    EXPECT_EQ(store.ApplyStep(1), 0);
    EXPECT_EQ(doc.layers[1]->opacity, 200);
    EXPECT_EQ(store.current, 1);
}

TEST_F(HistoryTest, CaptionsPayloadsAndHooks)
{
    TwoCanvasLayers();
    // 1025 bytes are filled, so the first step can take 1024 inline and the second all 1025.
    std::vector<uint8_t> big(1025, 0x5A);
    ASSERT_EQ(store.AddStep(kHistoryDocument, -1, u"a caption that is longer than thirty-one", true, 7,
                            big.data(), 1024),
              1);
    // The 41-unit caption is cut to 29 units plus "..", 31 units in all, leaving room for the
    // terminator.
    EXPECT_EQ(std::u16string(store.steps[0].name), u"a caption that is longer than..");
    EXPECT_FALSE(store.steps[0].heapPayload);
    // A payload of exactly 1024 bytes fits inline, so no heap copy is made.
    EXPECT_EQ(store.steps[0].payload[1023], 0x5A);
    EXPECT_EQ(store.steps[0].tag, 7);
    EXPECT_EQ(rec.crashWrites, 0) << "not for the opening step";
    ASSERT_EQ(store.AddStep(kHistoryLayer, 1, u"b", true, 8, big.data(), 1025), 1);
    // 1025 bytes do not fit inline and go into a heap copy; the inline bytes stay zero and
    // PayloadData gives the heap copy.
    ASSERT_TRUE(store.steps[1].heapPayload);
    EXPECT_EQ(store.steps[1].PayloadData()[1024], 0x5A);
    EXPECT_EQ(store.steps[1].payload[0], 0);
    ASSERT_EQ(store.AddStep(kHistoryLayer, 1, u"c", false, 9, nullptr, 0), 1);
    EXPECT_EQ(store.steps[2].tag, 9) << "the tag names the tool without a payload too";
    // Crash status is written for each step after the opening one: two of three.
    EXPECT_EQ(rec.crashWrites, 2);
    // The list view is refreshed and the busy indicator shown once for each step added, three
    // times each.
    EXPECT_EQ(rec.refreshes, 3);
    EXPECT_EQ(rec.busyCalls, 3);
    EXPECT_EQ(rec.busyDepth, 0);

    // There is no layer 5 and 77 is no known kind; both calls fail without adding a step.
    EXPECT_EQ(Add(kHistoryLayer, 5), 0) << "no such layer";
    EXPECT_EQ(Add(77), 0) << "unknown kind";
    EXPECT_EQ(store.steps.size(), 3u);
}

TEST_F(HistoryTest, CanvasSizeChangeDropsTheSelection)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    FreeImageBuffer(doc.layers[0]->pixels);
    doc.layers[0]->pixels = PatternImage16(4, 4);
    // The second step records a 4 x 4 canvas, so going back to step 0 changes the canvas size.
    doc.width = doc.height = 4;
    ASSERT_EQ(Add(kHistoryDocument), 1);
    doc.selection = PatternPlane(4, 4);
    ASSERT_EQ(store.GoToStep(0, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(doc.width, 8);
    // A 4 x 4 selection cannot fit the 8 x 6 canvas step 0 brings back, so it is dropped.
    EXPECT_EQ(doc.selection.data, nullptr);
    doc.selection = PatternPlane(8, 6);
    // Force replays step 0 although it is current; the canvas keeps 8 x 6, so the selection stays.
    ASSERT_EQ(store.GoToStep(0, StepReplay::Force), 1);
    EXPECT_NE(doc.selection.data, nullptr) << "same size: the selection stays";
}

TEST_F(HistoryTest, MissingDataFileFailsCleanly)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    // With the data file gone, adding and applying both fail and the list keeps its one step.
    std::filesystem::remove(dataPath);
    EXPECT_EQ(Add(kHistoryLayer, 1), 0);
    EXPECT_EQ(store.ApplyStep(0), 0);
    EXPECT_EQ(store.steps.size(), 1u);
}

TEST_F(HistoryTest, DataBeyondTheRecordsThirtyTwoBitOffsetIsRefused)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    // As if the data file had grown to the edge of what a record can address.
    store.steps[0].offset = UINT32_MAX - 10;
    EXPECT_EQ(Add(kHistoryLayer, 1), 0);
    EXPECT_EQ(store.steps.size(), 1u);
    store.steps[0].offset = 0;
    // With the offset back at 0 the same step is accepted.
    EXPECT_EQ(Add(kHistoryLayer, 1), 1);
}

TEST_F(HistoryTest, TextLayerStepsCarryTheirText)
{
    TwoCanvasLayers();
    auto text = std::make_unique<CTextLayer>();
    text->pixels = PatternImage16(3, 2, 7);
    const char16_t before[] = u"before";
    std::memcpy(text->text, before, sizeof before);
    text->style[0] = 1;
    doc.layers.push_back(std::move(text));
    ASSERT_EQ(Add(kHistoryDocument), 1);
    // The layer is fetched anew after each step: replaying a step may replace layer objects, so an
    // earlier reference could be stale.
    auto& t = static_cast<CTextLayer&>(*doc.layers[2]);
    const char16_t after[] = u"after";
    std::memcpy(t.text, after, sizeof after);
    t.style[0] = 2;
    ASSERT_EQ(Add(kHistoryLayer, 2), 1);
    ASSERT_EQ(store.GoToStep(0, StepReplay::SkipIfCurrent), 1);
    auto& undone = static_cast<CTextLayer&>(*doc.layers[2]);
    EXPECT_EQ(std::u16string(undone.text), u"before");
    EXPECT_EQ(undone.style[0], 1);
    ASSERT_EQ(store.GoToStep(1, StepReplay::SkipIfCurrent), 1);
    auto& redone = static_cast<CTextLayer&>(*doc.layers[2]);
    EXPECT_EQ(std::u16string(redone.text), u"after");
    EXPECT_EQ(redone.style[0], 2);
}

TEST_F(HistoryTest, RectangleReachingPastTheLayerEdgeComesBackInPlace)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    // Paint the top-left corner; the step's rectangle starts left of and above the layer.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                doc.layers[1]->pixels.data[(y * 8 + x) * 4 + c] = uint16_t(10000 + 1000 * y + 100 * x + c);
    // The rectangle runs from (-2, -1) to (3, 3); only x 0 to 3, y 0 to 3 lies in the layer, the
    // corner painted above.
    const int32_t rect[4] = {-2, -1, 3, 3};
    ASSERT_EQ(Add(kHistoryRectangle, 1, rect), 1);
    CZDDoc painted;
    ASSERT_EQ(painted.CopyFrom(doc), 1);

    for (uint32_t i = 0; i < doc.layers[1]->pixels.pixelCount * 4; ++i)
        doc.layers[1]->pixels.data[i] = 7;
    ASSERT_EQ(Add(kHistoryLayer, 1), 1);

    ASSERT_EQ(store.GoToStep(1, StepReplay::SkipIfCurrent), 1);
    ExpectSameDocument(doc, painted, "undone to the rectangle step");
}

TEST_F(HistoryTest, ClearedListStartsAgainWithAWholeDocumentStep)
{
    for (bool destroy : {false, true}) {
        CZDDoc d;
        AddOwned(d, PatternImage16(6, 4, 1), u"bg");
        AddOwned(d, PatternImage16(6, 4, 2), u"top");
        HistoryStore h;
        const std::string s = dataPath.string() + (destroy ? "-destroy" : "-clear");
        ASSERT_EQ(h.Init(&d, std::u16string(s.begin(), s.end())), 1);
        for (uint8_t kind : {kHistoryDocument, kHistoryLayer, kHistoryLayer})
            ASSERT_EQ(h.AddStep(kind, 1, u"s", false, 0, nullptr, 0), 1);
        // Destroy and Clear are each tried in a fresh store and document.
        if (destroy)
            h.Destroy();
        else
            h.Clear();
        // The steps are gone but current still reads 2; the next AddStep must not take that as a
        // step to follow.
        EXPECT_EQ(h.current, 2) << "clearing keeps the current index";

        ASSERT_EQ(h.AddStep(kHistoryLayer, 1, u"again", false, 0, nullptr, 0), 1) << destroy;
        ASSERT_EQ(h.steps.size(), 1u);
        EXPECT_EQ(h.current, 0);
        EXPECT_EQ(h.steps[0].kind, kHistoryDocument);
        // The new first step is promoted to a whole document and written from the start of the
        // file.
        EXPECT_EQ(h.steps[0].offset, 0u);
        CZDDoc saved;
        ASSERT_EQ(saved.CopyFrom(d), 1);
        d.layers[1]->opacity = 3;
        d.layers[0]->pixels.data[0] = 1;
        // Force replays step 0 over the changed opacity and pixel, which must give the saved copy
        // back.
        ASSERT_EQ(h.GoToStep(0, StepReplay::Force), 1);
        ExpectSameDocument(d, saved, destroy ? "after Destroy" : "after Clear");

        // A current index left before a kept list (as crash recovery might set it) also
        // starts a new base rather than a step with nothing to replay from.
        h.current = -1;
        ASSERT_EQ(h.AddStep(kHistoryLayer, 1, u"base", false, 0, nullptr, 0), 1);
        ASSERT_EQ(h.steps.size(), 1u);
        EXPECT_EQ(h.steps[0].kind, kHistoryDocument);
        std::filesystem::remove(s);
    }
}

TEST_F(HistoryTest, AFailedStepKeepsTheRedoStepsUsable)
{
    struct Case {
        const char* what;
        std::function<int(CZDDoc&, HistoryStore&, const std::filesystem::path&)> add;
    };
    const Case cases[] = {
        {"rectangle outside the layer",
         [](CZDDoc&, HistoryStore& h, const std::filesystem::path&) {
             const int32_t r[4] = {20, 20, 30, 30};
             // The rectangle lies wholly outside the 8 x 6 layer, so no step can be made from it.
             return h.AddStep(kHistoryRectangle, 1, u"r", false, 0, r, 0);
         }},
        {"layer without pixels",
         [](CZDDoc& d, HistoryStore& h, const std::filesystem::path&) {
             // The layer's pixels are taken out for the call and put back afterwards, so the
             // document stays whole for the checks that follow.
             ImageBuffer16 kept = d.layers[1]->pixels;
             d.layers[1]->pixels = ImageBuffer16{};
             const int32_t r[4] = {0, 0, 2, 2};
             const int ok = h.AddStep(kHistoryRectangle, 1, u"r", false, 0, r, 0);
             d.layers[1]->pixels = kept;
             return ok;
         }},
        {"full disk",
         [](CZDDoc&, HistoryStore& h, const std::filesystem::path& p) {
             // The size limit is the file's current size, so the store cannot write one more byte
             // while the limit lives.
             testutil::FileSizeLimit full(std::filesystem::file_size(p));
             return h.AddStep(kHistoryDocument, -1, u"d", false, 0, nullptr, 0);
         }},
    };
    for (const Case& c : cases) {
        CZDDoc d;
        AddOwned(d, PatternImage16(8, 6, 1), u"bg");
        AddOwned(d, PatternImage16(8, 6, 2), u"top");
        HistoryStore h;
        // The case's index in the array gives each case its own file.
        const std::filesystem::path p = dataPath.string() + "-" + std::to_string(&c - cases);
        const std::string s = p.string();
        ASSERT_EQ(h.Init(&d, std::u16string(s.begin(), s.end())), 1);
        ASSERT_EQ(h.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        for (uint16_t v : {1000, 2000, 3000}) {
            for (uint32_t i = 0; i < d.layers[1]->pixels.pixelCount * 4; ++i)
                d.layers[1]->pixels.data[i] = uint16_t(v + i);
            ASSERT_EQ(h.AddStep(kHistoryLayer, 1, u"paint", false, 0, nullptr, 0), 1);
        }
        CZDDoc last;
        ASSERT_EQ(last.CopyFrom(d), 1);
        // Going back to step 1 leaves steps 2 and 3 as redo steps that the failed add must not
        // drop.
        ASSERT_EQ(h.GoToStep(1, StepReplay::SkipIfCurrent), 1);

        EXPECT_EQ(c.add(d, h, p), 0) << c.what;
        EXPECT_EQ(h.steps.size(), 4u) << c.what;
        EXPECT_EQ(h.current, 1) << c.what;
        // The redo steps are still in the list and their data still in the file, so redo reaches
        // the document as it was after step 3.
        ASSERT_EQ(h.GoToStep(3, StepReplay::SkipIfCurrent), 1) << c.what;
        ExpectSameDocument(d, last, c.what);

        // A step that works afterwards still replaces the redo steps and restores exactly.
        ASSERT_EQ(h.GoToStep(1, StepReplay::SkipIfCurrent), 1);
        d.layers[0]->opacity = 17;
        // Adding at step 1 drops steps 2 and 3, leaving three steps.
        ASSERT_EQ(h.AddStep(kHistoryAttributes, -1, u"a", false, 0, nullptr, 0), 1) << c.what;
        EXPECT_EQ(h.steps.size(), 3u);
        CZDDoc attr;
        ASSERT_EQ(attr.CopyFrom(d), 1);
        ASSERT_EQ(h.GoToStep(0, StepReplay::SkipIfCurrent), 1);
        ASSERT_EQ(h.GoToStep(2, StepReplay::SkipIfCurrent), 1);
        ExpectSameDocument(d, attr, c.what);
        std::filesystem::remove(p);
    }
}

TEST_F(HistoryTest, RectanglePayloadShorterThanARectangleIsRefused)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    for (int32_t length : {0, 4, 15}) {
        // On the heap with its true length, so a read past it shows under the sanitizer.
        std::unique_ptr<uint8_t[]> shortRect(new uint8_t[size_t(std::max(length, 1))]());
        // With the payload flag set, a rectangle step needs 16 bytes, four int32 corners; 0, 4 and
        // 15 are all refused.
        EXPECT_EQ(store.AddStep(kHistoryRectangle, 1, u"r", true, 0, shortRect.get(), length), 0) << length;
        EXPECT_EQ(store.steps.size(), 1u) << length;
    }
    const int32_t rect[4] = {1, 1, 3, 4};
    ASSERT_EQ(store.AddStep(kHistoryRectangle, 1, u"r", true, 0, rect, sizeof rect), 1);
    EXPECT_EQ(store.steps[1].kind, kHistoryRectangle);
    EXPECT_EQ(std::memcmp(store.steps[1].payload, rect, sizeof rect), 0);
}

TEST_F(HistoryTest, EveryWayOfApplyingAResizingStepDropsTheOldSelection)
{
    for (int entry = 0; entry < 3; ++entry) {
        CZDDoc d;
        AddOwned(d, PatternImage16(8, 6, 1), u"bg");
        HistoryStore h;
        const std::string s = dataPath.string() + "-" + std::to_string(entry);
        ASSERT_EQ(h.Init(&d, std::u16string(s.begin(), s.end())), 1);
        ASSERT_EQ(h.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        FreeImageBuffer(d.layers[0]->pixels);
        d.layers[0]->pixels = PatternImage16(4, 4);
        d.width = d.height = 4;
        ASSERT_EQ(h.AddStep(kHistoryDocument, -1, u"crop", false, 0, nullptr, 0), 1);
        d.selection = PatternPlane(4, 4);
        // Entry 0 applies step 0 directly, entry 1 goes to it with SkipIfCurrent and entry 2 with
        // Force; each must drop the 4 x 4 selection when the canvas returns to 8 x 6.
        const int ok = entry == 0 ? h.ApplyStep(0) : h.GoToStep(0, entry == 1 ? StepReplay::SkipIfCurrent : StepReplay::Force);
        ASSERT_EQ(ok, 1) << entry;
        EXPECT_EQ(d.width, 8);
        EXPECT_EQ(d.selection.data, nullptr) << "entry point " << entry;
        std::filesystem::remove(s);
    }
}

TEST(HistoryStoreFiles, WithoutANamerTheDataFileGoesIntoThePrivateTempFolder)
{
    // With the UI reset no file namer is set, so Init picks the path itself.
    TheDocumentUi() = DocumentUi{};
    const std::u16string folder = platform::PrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    CZDDoc d;
    AddOwned(d, PatternImage16(4, 4, 1), u"bg");
    HistoryStore h;
    ASSERT_EQ(h.Init(&d), 1);
    const std::u16string path(h.path);
    // rfind with position 0 matches only at the start, so this checks the path begins with the
    // folder and a slash.
    EXPECT_EQ(path.rfind(folder + u"/", 0), 0u) << platform::Utf16ToUtf8(path);
    EXPECT_EQ(h.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
    HistoryStore other;
    ASSERT_EQ(other.Init(&d), 1);
    // A second store on the same document gets a file of its own.
    EXPECT_NE(std::u16string(other.path), path) << "each store its own file";
    std::filesystem::remove(platform::Utf16ToUtf8(path));
    std::filesystem::remove(platform::Utf16ToUtf8(other.path));
}

TEST_F(HistoryTest, ReopenBindsAnExistingDataFileWithoutEmptyingIt)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    ASSERT_EQ(Add(kHistoryLayer, 1), 1);
    const auto size = std::filesystem::file_size(dataPath);
    ASSERT_GT(size, 0u);

    // A later run rebuilds the document from the records alone.
    CZDDoc rebuilt;
    HistoryStore again;
    // Each step goes through the byte record and back, as it would when a later run reads saved
    // records.
    for (const HistoryStep& step : store.steps) {
        uint8_t record[HistoryStepRecord::kSize];
        ASSERT_TRUE(WriteHistoryStepRecord(step, record));
        HistoryStep back;
        ReadHistoryStepRecord(record, back);
        again.steps.push_back(std::move(back));
    }
    const std::string s = dataPath.string();
    const std::u16string path(s.begin(), s.end());
    // Not while the first store holds its file: a running program's data is its own, neither
    // rebound nor emptied.
    EXPECT_EQ(again.Reopen(&rebuilt, path), 0);
    HistoryStore emptier;
    EXPECT_EQ(emptier.Init(&rebuilt, path), 0);
    EXPECT_EQ(std::filesystem::file_size(dataPath), size);
    // Releasing lets the file be bound again; Reopen keeps the existing data, the file size stays
    // the same, and replaying step 1 gives the live document.
    store.Release();
    ASSERT_EQ(again.Reopen(&rebuilt, path), 1);
    EXPECT_EQ(std::filesystem::file_size(dataPath), size);
    ASSERT_EQ(again.GoToStep(1, StepReplay::Force), 1);
    ExpectSameDocument(rebuilt, doc, "reopened");

    HistoryStore none;
    EXPECT_EQ(none.Reopen(&rebuilt, u"/nonexistent/his.zdtmp"), 0);
    // A path that cannot be opened fails and leaves the store's path empty.
    EXPECT_EQ(none.path[0], 0);
}

namespace {

// The history data as older builds wrote them, from the stream's layout: exact pixels were each
// sample as it is (u16 little-endian, B G R A), right after the picture's width and height.
struct OldHistory {
    std::vector<uint8_t> bytes;

    void U8(uint8_t v) { bytes.push_back(v); }
    // Writes little-endian, low byte first, as U32 does through two U16 calls.
    void U16(uint16_t v) { U8(uint8_t(v)); U8(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(uint16_t(v)); U16(uint16_t(v >> 16)); }
    // Writes exactly units UTF-16 units, padding with zeros after the text.
    void Text(const char16_t* text, size_t units)
    {
        for (size_t i = 0; i < units; ++i)
            U16(i < std::char_traits<char16_t>::length(text) ? uint16_t(text[i]) : 0);
    }
    void Pixels(const ImageBuffer16& img)
    {
        // Width and height go in as 16 bits each, then every sample with no form byte before them.
        U16(uint16_t(img.width));
        U16(uint16_t(img.height));
        for (size_t i = 0; i < size_t(img.width) * img.height * 4; ++i)
            U16(img.data[i]);
    }
    // Writes the layer's fields in the order the stream reads them, ending with its pixels;
    // opacity is fixed at 200, which the expected documents below match.
    void Layer(const ImageBuffer16& img, int16_t x, int16_t y, const char16_t* name, uint32_t id)
    {
        U8(1);
        U8(78);
        U16(uint16_t(x));
        U16(uint16_t(y));
        U8(0); // no layer mask
        U8(0);
        Text(name, 32);
        U8(200); // opacity
        U8(0);   // blend mode
        U8(1);   // visible
        U8(1);   // placement
        U32(id);
        Pixels(img);
    }
};

// A step record as the crash-status file of an older build holds it: the last word 0.
HistoryStep OldRecord(uint8_t kind, uint32_t offset, uint32_t length, int32_t layerId, const int32_t* rect = nullptr,
                      uint32_t lastWord = 0)
{
    // The record starts zeroed, so the fields not set here read as 0; the offsets are those the
    // record test checks.
    uint8_t r[HistoryStepRecord::kSize] = {};
    r[0] = 'o';
    PutU32(r + 64, offset);
    PutU32(r + 68, length);
    r[72] = kind;
    PutU32(r + 76, uint32_t(layerId));
    for (int i = 0; rect && i < 4; ++i)
        PutU32(r + 84 + 4 * i, uint32_t(rect[i]));
    // A last word of 0 reads as pixels without a form byte; another value passed in stands for any
    // other form.
    PutU32(r + 1112, lastWord);
    HistoryStep step;
    ReadHistoryStepRecord(r, step);
    return step;
}

} // namespace

// A crash recovery after an upgrade finds a history an older build left (its records end in
// 0, its pixels have no form byte): its steps come back exactly, in the old form, and new steps
// after them in the new one. The first sample's low byte is what a reader of the new form would
// take for the form: plain (0), indexed (1) or unknown (2).
TEST_F(HistoryTest, AHistoryAnOlderBuildLeftComesBackExactly)
{
    for (const uint16_t first : {uint16_t(0x1200), uint16_t(0x3401), uint16_t(0x5602)}) {
        SCOPED_TRACE(first);
        struct Pictures {
            ImageBuffer16 bg = PatternImage16(7, 5, 1), top = PatternImage16(4, 3, 2), patch = PatternImage16(2, 2, 3),
                          bg2 = PatternImage16(7, 5, 4);
            ~Pictures()
            {
                for (ImageBuffer16* img : {&bg, &top, &patch, &bg2})
                    FreeImageBuffer(*img);
            }
        } pictures;
        // References to the pictures, which the Pictures destructor frees at the end of each loop
        // pass, even when an assertion returns early.
        const ImageBuffer16 &bg = pictures.bg, &top = pictures.top, &patch = pictures.patch, &bg2 = pictures.bg2;
        for (ImageBuffer16* img : {&pictures.bg, &pictures.top, &pictures.patch, &pictures.bg2})
            img->data[0] = first;
        OldHistory h;
        // Step 0: the whole document (header, path, two layers); 1: a rectangle of the top layer;
        // 2: the bottom layer whole.
        h.U8(1);
        h.U8(12);
        h.U8(2);
        h.U8(0);
        h.U8(0);
        h.U8(1);
        h.U16(7);
        h.U16(5);
        h.U16(0);
        // The document's path, padded to 1024 units.
        h.Text(u"/photos/old.jpg", 1024);
        h.U32(0);
        h.Layer(bg, 0, 0, u"bg", 10);
        h.U32(0);
        h.Layer(top, 2, 1, u"top", 11);
        // Each step's offset and length are taken from the byte count so far, so the records below
        // point at exactly the bytes each step wrote.
        const uint32_t step1 = uint32_t(h.bytes.size());
        h.Pixels(patch);
        const uint32_t step2 = uint32_t(h.bytes.size());
        h.Layer(bg2, 0, 0, u"bg", 10);
        const uint32_t end = uint32_t(h.bytes.size());
        {
            std::FILE* f = std::fopen(dataPath.c_str(), "wb");
            ASSERT_TRUE(f);
            ASSERT_EQ(std::fwrite(h.bytes.data(), 1, h.bytes.size(), f), h.bytes.size());
            std::fclose(f);
        }
        const int32_t rect[4] = {1, 1, 3, 3};

        // The document each step leaves, made here from the same pictures.
        CZDDoc opened, patched, last;
        for (CZDDoc* d : {&opened, &patched, &last}) {
            // Each expected document is built from the same pictures: the last step's document has
            // the new background, and the ones after the rectangle step carry the patch.
            d->AddLayer(d == &last ? bg2 : bg, u"bg");
            d->AddLayer(top, u"top");
            d->width = 7;
            d->height = 5;
            d->current = 1;
            for (auto& layer : d->layers)
                layer->opacity = 200;
            d->layers[1]->x = 2;
            d->layers[1]->y = 1;
            if (d != &opened)
                for (int y = 0; y < 2; ++y)
                    std::memcpy(d->layers[1]->pixels.data + (size_t(1 + y) * 4 + 1) * 4, patch.data + size_t(y) * 8, 16);
        }

        // The fixture's store holds the data file, and Reopen fails on a file another store holds.
        store.Release();
        CZDDoc rebuilt;
        HistoryStore old;
        old.steps.push_back(OldRecord(kHistoryDocument, 0, step1, -1));
        old.steps.push_back(OldRecord(kHistoryRectangle, step1, step2 - step1, 11, rect));
        old.steps.push_back(OldRecord(kHistoryLayer, step2, end - step2, 10));
        // The record's last word of 0 gives steps whose pixels are read without a form byte.
        ASSERT_EQ(old.steps[0].pixelForm, kHistoryPixelsWithoutForm);
        const std::string s = dataPath.string();
        ASSERT_EQ(old.Reopen(&rebuilt, std::u16string(s.begin(), s.end())), 1);
        ASSERT_EQ(old.GoToStep(2, StepReplay::Force), 1);
        ExpectSameDocument(rebuilt, last, "the last step");
        ASSERT_EQ(old.GoToStep(1, StepReplay::Force), 1);
        ExpectSameDocument(rebuilt, patched, "the rectangle");
        ASSERT_EQ(old.GoToStep(0, StepReplay::Force), 1);
        ExpectSameDocument(rebuilt, opened, "the open step");

        // The recovered tab goes on: its new step is written in the new form behind the old ones,
        // and undo and redo cross between the two.
        ASSERT_EQ(old.GoToStep(2, StepReplay::Force), 1);
        std::fill_n(rebuilt.layers[1]->pixels.data, size_t(rebuilt.layers[1]->pixels.pixelCount) * 4, uint16_t(0x4000));
        // The new step is written after the steps read in the old form, with the current form.
        ASSERT_EQ(old.AddStep(kHistoryLayer, 1, u"new", false, 0, nullptr, 0), 1);
        ASSERT_EQ(old.steps.size(), 4u);
        EXPECT_EQ(old.steps[3].pixelForm, kHistoryPixelsWithForm);
        CZDDoc now;
        now.CopyFrom(rebuilt);
        // Going back to step 1 replays from step 0 in the old form, past the new step.
        ASSERT_EQ(old.GoToStep(1, StepReplay::Force), 1);
        ExpectSameDocument(rebuilt, patched, "back over the new step");
        ASSERT_EQ(old.GoToStep(3, StepReplay::Force), 1);
        ExpectSameDocument(rebuilt, now, "forward again");

        // A record whose last word names no form this build knows: its step is refused.
        HistoryStore unknown;
        CZDDoc none;
        unknown.steps.push_back(OldRecord(kHistoryDocument, 0, step1, -1, nullptr, 0x32584650));
        old.Release();
        ASSERT_EQ(unknown.Reopen(&none, std::u16string(s.begin(), s.end())), 1);
        // The last word names no form the reader knows, so applying fails and the document stays
        // empty.
        EXPECT_EQ(unknown.GoToStep(0, StepReplay::Force), 0);
        EXPECT_EQ(none.LayerCount(), 0);
        unknown.Release();
    }
}

namespace {

// Serialises the whole document and appends the current layer index, which the stream does not
// carry, so two documents compare as equal bytes only if that index matches too.
std::vector<uint8_t> DocumentBytes(CZDDoc& doc)
{
    CDocMemStream stream;
    EXPECT_TRUE(doc.Serialize(stream, false, false));
    std::vector<uint8_t> bytes = stream.Bytes();
    bytes.push_back(uint8_t(doc.current));
    return bytes;
}

} // namespace

namespace {

// Bytes this process has handed to write() so far.
uint64_t BytesWritten()
{
    // Stays 0 when /proc/self/io cannot be read or has no wchar line.
    uint64_t wchar = 0;
    if (std::FILE* io = std::fopen("/proc/self/io", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, io))
            if (std::sscanf(line, "wchar: %" SCNu64, &wchar) == 1)
                break;
        std::fclose(io);
    }
    return wchar;
}

} // namespace

// A step of a real photo (a camera photo as the editor opens it, tiled to 1200 x 750) is written
// once, in about three bytes a pixel (a byte per colour sample, none for its opaque alpha), both
// the open step and a tone step after it; undo and redo over it give the exact pixels.
TEST_F(HistoryTest, APhotosStepsAreWrittenOnceInAFewBytesAPixel)
{
    // The gamma tables must be built before OpenImage decodes the photo.
    BuildGammaTables();
    CZDDoc opened;
    ASSERT_EQ(opened.OpenImage((std::filesystem::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos/Kite.jpg").u16string()), 1);
    const ImageBuffer16& tile = opened.GetCurrentLayer()->pixels;
    // The photo is tiled three times across and down, so each sample comes from the tile at x and
    // y modulo its size.
    AddOwned(doc, MakeImage16(3 * tile.width, 3 * tile.height, [&](int x, int y, int c) {
                 return PixelAt(tile, x % tile.width, y % tile.height)[c];
             }), u"photo");
    CZDLayer& layer = *doc.layers[0];
    const uint64_t pixels = layer.pixels.pixelCount;
    CZDDoc asOpened, brighter;
    // Counting the bytes written before and after each step isolates what that step wrote.
    uint64_t written = BytesWritten();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    ASSERT_EQ(asOpened.CopyFrom(doc), 1);
    // A brightness step: every colour sample through one table.
    for (size_t i = 0; i < size_t(pixels) * 4; ++i)
        if (i % 4 != 3)
            layer.pixels.data[i] = uint16_t(std::min<uint32_t>(65535, layer.pixels.data[i] * 23u / 20u + 2570u));
    const uint64_t afterOpen = BytesWritten();
    ASSERT_EQ(Add(kHistoryLayer), 1);
    ASSERT_EQ(brighter.CopyFrom(doc), 1);
    const uint64_t afterStep = BytesWritten();
    ASSERT_EQ(store.steps.size(), 2u);
    const uint64_t wrote[2] = {afterOpen - written, afterStep - afterOpen};
    for (size_t i = 0; i < 2; ++i) {
        const HistoryStep& step = store.steps[i];
        // A one-layer document stores the layer step as a whole document too.
        EXPECT_EQ(step.kind, kHistoryDocument);
        // At most 3.2 bytes a pixel plus 3000: about a byte per colour sample and nothing for
        // opaque alpha.
        EXPECT_LE(step.length, 3.2 * double(pixels) + 3000) << "step " << i << ": " << step.length << " bytes";
        // Besides: a few words that wake the helpers.
        EXPECT_GE(wrote[i], step.length) << "step " << i;
        // Each step's data are written once; up to 4096 more bytes are allowed for anything else
        // written at that time.
        EXPECT_LE(wrote[i], step.length + 4096) << "step " << i << ": its bytes once, nothing besides";
    }
    // The file ends exactly at step 1's data, so no room was written past it.
    EXPECT_EQ(std::filesystem::file_size(dataPath), store.steps[1].End()) << "no room written ahead";
    ASSERT_EQ(store.GoToStep(0, StepReplay::SkipIfCurrent), 1);
    ExpectSameDocument(doc, asOpened, "undone");
    ASSERT_EQ(store.GoToStep(1, StepReplay::SkipIfCurrent), 1);
    ExpectSameDocument(doc, brighter, "redone");
}

TEST_F(HistoryTest, BeforeBlockUndoGivesTheBytesOfTheFullReplay)
{
    // Layers of 48 x 32, with a third added at 20 x 12.
    TwoCanvasLayers(48, 32);
    AddOwned(doc, PatternImage16(20, 12, 3), u"small"); // an added layer with an offset
    ASSERT_EQ(Add(kHistoryDocument), 1);
    // A fixed seed gives the same 200 operations on every run.
    std::mt19937 rng(29);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    int strokes = 0;
    for (int op = 0; op < 200; ++op) {
        // Of 20 values: 0 to 13 strokes, 14 and 15 attribute changes, 16 a layer added or deleted,
        // 17 a layer replaced, 18 and 19 a few steps undone.
        const int what = pick(20);
        const int li = pick(doc.LayerCount());
        CZDLayer& layer = *doc.layers[size_t(li)];
        if (what < 14) {
            // A stroke: a rectangle of the layer painted, its backup as the before-block.
            ImageBuffer16 before;
            ASSERT_TRUE(CopyImage16(before, layer.pixels));
            const int w = layer.pixels.width, h = layer.pixels.height;
            const int l = pick(w), t = pick(h);
            // The left edge is in [0, w) and the right in [l + 1, w], so the rectangle has at
            // least one pixel and stays in the layer; likewise for the rows.
            const int32_t rect[4] = {l, t, l + 1 + pick(w - l), t + 1 + pick(h - t)};
            const uint16_t v = uint16_t(rng());
            for (int y = rect[1]; y < rect[3]; ++y)
                for (int x = rect[0]; x < rect[2]; ++x)
                    for (int c = 0; c < 4; ++c)
                        layer.pixels.data[(size_t(y) * w + x) * 4 + c] = uint16_t(v + 977 * c + x * y);
            ASSERT_EQ(store.AddStep(kHistoryRectangle, li, u"stroke", false, 16, rect, sizeof rect,
                                    pick(10) ? &before : nullptr),
                      1);
            EXPECT_EQ(store.steps.back().tag, 16) << "the tag without a payload";
            FreeImageBuffer(before);
            ++strokes;
        } else if (what < 16) {
            layer.opacity = uint8_t(rng());
            // Only a layer with placement set is moved.
            if (layer.placement)
                layer.x += pick(5) - 2;
            ASSERT_EQ(Add(kHistoryAttributes), 1);
        } else if (what < 17) {
            // A layer added or deleted: a whole-document step, where replays start.
            if (doc.LayerCount() < 5)
                AddOwned(doc, PatternImage16(10 + pick(20), 8 + pick(20), op), u"added");
            else
                doc.DeleteLayer(doc.LayerCount() - 1);
            ASSERT_EQ(Add(kHistoryDocument), 1);
        } else if (what < 18) {
            FreeImageBuffer(layer.pixels);
            // The layer takes a new canvas-sized picture, possibly of another size than before,
            // recorded as a layer step.
            layer.pixels = PatternImage16(doc.width, doc.height, op);
            ASSERT_EQ(Add(kHistoryLayer, li), 1);
        } else if (store.current > 0) {
            // Undo a few; the next step drops them and their before-blocks.
            ASSERT_EQ(store.GoToStep(std::max(0, store.current - 1 - pick(3)), StepReplay::Force), 1);
        }
    }
    // With 14 chances in 20 over 200 operations, more than 100 strokes are expected.
    ASSERT_GT(strokes, 100);

    // A jump back over several steps, then every step back one at a time, each against the
    // replay from the nearest whole-document step.
    auto compareBack = [&](int to) {
        // Goes to the target once using before-blocks, then goes back to from and to the target
        // again by replay only; both ways must leave the same bytes.
        const int from = store.current;
        store.useBeforeBlocks = true;
        ASSERT_EQ(store.GoToStep(to, StepReplay::Force), 1);
        ASSERT_EQ(store.current, to);
        const std::vector<uint8_t> quick = DocumentBytes(doc);
        store.useBeforeBlocks = false;
        // With before-blocks off, this replays forward to where the first pass started.
        ASSERT_EQ(store.GoToStep(from, StepReplay::SkipIfCurrent), 1);
        ASSERT_EQ(store.GoToStep(to, StepReplay::Force), 1);
        EXPECT_TRUE(DocumentBytes(doc) == quick) << "back from " << from << " to " << to;
    };
    ASSERT_GT(store.current, 20);
    const uint64_t used = store.beforeBlockUndos;
    compareBack(store.current - 4);
    ASSERT_EQ(store.GoToStep(int(store.steps.size()) - 1, StepReplay::SkipIfCurrent), 1);
    while (store.current > 0)
        compareBack(store.current - 1);
    // Counts the undos made through a before-block during the whole walk back.
    EXPECT_GT(store.beforeBlockUndos - used, 40u) << "most strokes went back through their before-block";
}

TEST_F(HistoryTest, BeforeBlockIsUsedOnlyWhileTheLayerIsAsTheStepLeftIt)
{
    TwoCanvasLayers(16, 12);
    ASSERT_EQ(Add(kHistoryDocument), 1);
    CZDLayer& top = *doc.layers[1];
    ImageBuffer16 before;
    ASSERT_TRUE(CopyImage16(before, top.pixels));
    const int32_t rect[4] = {2, 3, 9, 8};
    for (int y = 3; y < 8; ++y)
        for (int x = 2; x < 9; ++x)
            top.pixels.data[(size_t(y) * 16 + x) * 4] = 7;
    ASSERT_EQ(store.AddStep(kHistoryRectangle, 1, u"stroke", false, 0, rect, sizeof rect, &before), 1);
    // The before copy has the layer's size, so the step gets a before-block.
    ASSERT_GT(store.steps[1].beforeLength, 0u);
    // A before picture of another size gives no block.
    ImageBuffer16 wrong = PatternImage16(5, 5, 1);
    ASSERT_EQ(store.AddStep(kHistoryRectangle, 1, u"stroke", false, 0, rect, sizeof rect, &wrong), 1);
    // A 5 x 5 before picture does not match the 16 x 12 layer, so the step is recorded without a
    // before-block.
    EXPECT_EQ(store.steps[2].beforeLength, 0u);
    FreeImageBuffer(wrong);
    // From here on the cases go back from step 1, which has a block, to step 0.
    ASSERT_EQ(store.GoToStep(1, StepReplay::Force), 1);

    struct Case {
        const char* what;
        std::function<void()> change;
        bool quick;
    };
    const Case cases[] = {
        {"as the step left it", [] {}, true},
        // A replay gives new layer objects: each change finds the layer anew.
        {"moved", [&] { doc.layers[1]->x += 1; }, false},
        {"another size", [&] {
             FreeImageBuffer(doc.layers[1]->pixels);
             doc.layers[1]->pixels = PatternImage16(17, 12, 4);
         }, false},
        {"another id", [&] { doc.layers[1]->id += 1000; }, false},
    };
    for (const Case& c : cases) {
        store.useBeforeBlocks = false;
        // Each case starts by replaying step 1 without blocks, so the layer is as the step left it
        // before the change.
        ASSERT_EQ(store.GoToStep(1, StepReplay::Force), 1) << c.what;
        c.change();
        const uint64_t used = store.beforeBlockUndos;
        store.useBeforeBlocks = true;
        ASSERT_EQ(store.GoToStep(0, StepReplay::Force), 1) << c.what;
        // Only the unchanged layer uses the before-block; moved, resized or re-identified, the
        // store replays, and both ways give the before pixels and x 0.
        EXPECT_EQ(store.beforeBlockUndos - used, c.quick ? 1u : 0u) << c.what;
        ASSERT_EQ(doc.LayerCount(), 2);
        EXPECT_TRUE(SameImage(doc.layers[1]->pixels, before)) << c.what;
        EXPECT_EQ(doc.layers[1]->x, 0) << c.what;
    }
    FreeImageBuffer(before);
}

TEST_F(HistoryTest, ABeforeBlockThatCannotBeWrittenLeavesTheStepWithoutOne)
{
    TwoCanvasLayers(40, 30);
    ASSERT_EQ(Add(kHistoryDocument), 1);
    const int32_t rect[4] = {5, 5, 35, 25};
    auto stroke = [&](uint16_t value) {
        CZDLayer& top = *doc.layers[1];
        ImageBuffer16 before;
        EXPECT_TRUE(CopyImage16(before, top.pixels));
        for (int y = rect[1]; y < rect[3]; ++y)
            for (int x = rect[0]; x < rect[2]; ++x)
                top.pixels.data[(size_t(y) * 40 + x) * 4 + 1] = value;
        const int ok = store.AddStep(kHistoryRectangle, 1, u"stroke", false, 16, rect, sizeof rect, &before);
        FreeImageBuffer(before);
        return ok;
    };
    ASSERT_EQ(stroke(111), 1);
    ASSERT_GT(store.steps[1].beforeLength, 0u);
    ImageBuffer16 afterFirst;
    ASSERT_TRUE(CopyImage16(afterFirst, doc.layers[1]->pixels));
    // The file may grow by the next step's data, not by its before-block.
    const uint64_t limit = store.steps[1].End() + store.steps[1].length + store.steps[1].beforeLength / 2;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which would end the process; ignored, the write
    // just fails.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = rlim_t(limit);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int second = stroke(222);
    // The old limit and handler are restored before any assertion can return early.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(second, 1) << "the step itself is recorded";
    ASSERT_EQ(store.steps.size(), 3u);
    // The step is recorded but its before-block, which would not fit, is not.
    EXPECT_EQ(store.steps[2].beforeLength, 0u);
    // Back over it by the replay, then over the first through its block.
    const uint64_t quick = store.beforeBlockUndos;
    ASSERT_EQ(store.GoToStep(1, StepReplay::Force), 1);
    // Step 2 has no block, so going back over it replays and the counter does not move.
    EXPECT_EQ(store.beforeBlockUndos, quick);
    EXPECT_TRUE(SameImage(doc.layers[1]->pixels, afterFirst));
    ASSERT_EQ(store.GoToStep(2, StepReplay::Force), 1);
    EXPECT_EQ(doc.layers[1]->pixels.data[(size_t(10) * 40 + 10) * 4 + 1], 222);
    FreeImageBuffer(afterFirst);
}

namespace {

// Selection and stored masks, compared byte for byte.
void ExpectSamePlanes(const CZDDoc& a, const CZDDoc& b, const std::string& where)
{
    EXPECT_TRUE(SamePlane(a.selection, b.selection)) << where << ": selection";
    // Masks are compared by index, so their order must match as well.
    ASSERT_EQ(a.masks.size(), b.masks.size()) << where;
    for (size_t i = 0; i < a.masks.size(); ++i) {
        EXPECT_TRUE(SamePlane(a.masks[i]->plane, b.masks[i]->plane)) << where << " mask " << i;
        EXPECT_EQ(a.masks[i]->x, b.masks[i]->x) << where << " mask " << i;
        EXPECT_EQ(a.masks[i]->y, b.masks[i]->y) << where << " mask " << i;
        EXPECT_EQ(std::u16string(a.masks[i]->name), std::u16string(b.masks[i]->name)) << where;
    }
}

void AddSavedMask(CZDDoc& d, int w, int h, int x, int y, const char16_t* name)
{
    auto item = std::make_unique<MaskItem>();
    // Every saved mask gets the same pattern; the tests tell masks apart by size, place and name.
    item->plane = PatternPlane(w, h, 99);
    item->x = x;
    item->y = y;
    CopyTextBounded(item->name, 32, name);
    d.masks.push_back(std::move(item));
}

} // namespace

// A selection and a saved mask made after the last whole-document step: undo over a change of
// the canvas brings them back as they were, redo the ones the change left; steps that do not
// change the canvas never touch them.
TEST_F(HistoryTest, UndoOverACanvasChangeRestoresSelectionAndMasks)
{
    struct Case {
        const char* name;
        std::function<int(CZDDoc&)> change;
    };
    const Case cases[] = {
        {"rotate right", [](CZDDoc& d) { return RotateDocumentRight(d); }},
        {"mirror (same size)", [](CZDDoc& d) { return FlipDocumentHorizontal(d); }},
        {"canvas 12x9", [](CZDDoc& d) { return ResizeCanvas(d, 12, 9, 2, 1, 0); }},
        {"crop to 5x4", [](CZDDoc& d) { return CropDocument(d, ZDRect{1, 1, 5, 4}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZDDoc d;
        AddOwned(d, PatternImage16(8, 6, 1), u"bg");
        AddOwned(d, PatternImage16(8, 6, 2), u"top");
        HistoryStore h;
        const std::string s = dataPath.string() + "-" + c.name;
        ASSERT_EQ(h.Init(&d, std::u16string(s.begin(), s.end())), 1);
        ASSERT_EQ(h.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        // Made after the last whole-document step, so only the change's own step knows them.
        d.selection = PatternPlane(8, 6, 5);
        AddSavedMask(d, 3, 2, 4, 3, u"Saved 1");
        const int32_t stroke[4] = {1, 1, 4, 3};
        d.layers[1]->pixels.data[(1 * 8 + 2) * 4] = 777;
        ASSERT_EQ(h.AddStep(kHistoryRectangle, 1, u"stroke", false, 0, stroke, sizeof stroke), 1);

        CZDDoc before;
        ASSERT_TRUE(before.CopyFrom(d));
        ASSERT_EQ(c.change(d), 1);
        // The last argument is the document as it was before the change, from which the step keeps
        // the selection and masks.
        ASSERT_EQ(h.AddStep(kHistoryDocument, -1, u"change", false, 0, nullptr, 0, nullptr, &before), 1);
        CZDDoc after;
        ASSERT_TRUE(after.CopyFrom(d));
        // A step that keeps the canvas, so redoing to step 3 passes through the change to a step
        // that does not touch the planes.
        ASSERT_EQ(h.AddStep(kHistoryAttributes, -1, u"rename", false, 0, nullptr, 0), 1);

        ASSERT_EQ(h.GoToStep(1, StepReplay::Force), 1);
        ExpectSameDocument(d, before, "undo");
        ExpectSamePlanes(d, before, "undo");
        ASSERT_EQ(h.GoToStep(3, StepReplay::Force), 1);
        ExpectSameDocument(d, after, "redo over two steps");
        ExpectSamePlanes(d, after, "redo over two steps");
        ASSERT_EQ(h.GoToStep(0, StepReplay::Force), 1);
        // Going back to step 0 replays past the stroke, which has no planes of its own; the change
        // step's copy must still give the ones made after the open step.
        ExpectSamePlanes(d, before, "back past the stroke as well");
        ASSERT_EQ(h.GoToStep(2, StepReplay::Force), 1);
        ExpectSamePlanes(d, after, "redo from the start");

        // A selection made now stays through undo and redo of steps that keep the canvas.
        FreePlane8(d.selection);
        d.selection = PatternPlane(d.width, d.height, 11);
        CZDDoc mine;
        // CopyMasksFrom copies only the selection and masks, which is all ExpectSamePlanes
        // compares.
        ASSERT_TRUE(mine.CopyMasksFrom(d));
        ASSERT_EQ(h.GoToStep(3, StepReplay::Force), 1);
        // Steps 3 and 2 keep the canvas, so a selection made now survives them.
        ASSERT_EQ(h.GoToStep(2, StepReplay::Force), 1);
        ExpectSamePlanes(d, mine, "steps after the change");
        h.Release();
        std::filesystem::remove(s);
    }
}

// The masks ride along in memory only: the records and the step data stay readable by a later
// run, which rebuilds the layers from them.
TEST_F(HistoryTest, StepsThatKeepMasksStayReadableFromTheirRecords)
{
    TwoCanvasLayers();
    ASSERT_EQ(Add(kHistoryDocument), 1);
    doc.selection = PatternPlane(8, 6, 3);
    AddSavedMask(doc, 2, 2, 1, 1, u"Saved 1");
    CZDDoc before;
    ASSERT_TRUE(before.CopyFrom(doc));
    ASSERT_EQ(RotateDocumentLeft(doc), 1);
    ASSERT_EQ(store.AddStep(kHistoryDocument, -1, u"turn", false, 0, nullptr, 0, nullptr, &before), 1);
    // The masks are held with the step in memory.
    ASSERT_GT(store.steps[1].masksLength, 0u);
    ASSERT_EQ(Add(kHistoryLayer, 1), 1);
    // The next step's offset is at or after the end of step 1, which includes its masks-block.
    EXPECT_GE(store.steps[2].offset, store.steps[1].End()) << "the next step's data follow the masks-block";

    CZDDoc rebuilt;
    HistoryStore again;
    for (const HistoryStep& step : store.steps) {
        uint8_t record[HistoryStepRecord::kSize];
        ASSERT_TRUE(WriteHistoryStepRecord(step, record));
        HistoryStep back;
        ReadHistoryStepRecord(record, back);
        // The masks are not part of the record, so a later run reads masksLength 0 and sees only
        // the step data.
        EXPECT_EQ(back.masksLength, 0u);
        again.steps.push_back(std::move(back));
    }
    const std::string s = dataPath.string();
    store.Release();
    ASSERT_EQ(again.Reopen(&rebuilt, std::u16string(s.begin(), s.end())), 1);
    ASSERT_EQ(again.GoToStep(2, StepReplay::Force), 1);
    // Layers come back from the records and step data alone; going to step 0 still gives the
    // layers before the turn.
    ExpectSameDocument(rebuilt, doc, "recovered");
    ASSERT_EQ(again.GoToStep(0, StepReplay::Force), 1);
    ExpectSameDocument(rebuilt, before, "recovered, undone");
}

// A step added after going back is written behind the redo steps and moved down into place:
// the file then holds the bytes a store without redo steps writes there.
TEST_F(HistoryTest, AStepMovedDownOverRedoStepsLeavesTheBytesOfAPlainWrite)
{
    auto fileBytes = [](const std::filesystem::path& p, uint64_t offset, uint64_t length) {
        std::vector<uint8_t> bytes(length);
        std::FILE* f = std::fopen(p.string().c_str(), "rb");
        if (!f)
            return std::vector<uint8_t>{};
        // fseek takes a long, so offsets are cast; the helper returns empty if the file cannot be
        // read at this place and length.
        const bool ok = std::fseek(f, long(offset), SEEK_SET) == 0 && std::fread(bytes.data(), 1, length, f) == length;
        std::fclose(f);
        return ok ? bytes : std::vector<uint8_t>{};
    };
    struct Case {
        const char* what;
        uint8_t kind;
        int redoSteps;
    };
    const Case cases[] = {
        {"whole document over one redo step", kHistoryDocument, 1},
        {"whole document over three", kHistoryDocument, 3},
        {"one layer over two", kHistoryLayer, 2},
    };
    for (const Case& c : cases) {
        CZDDoc d;
        // Large enough that the move takes more than one pass of any buffer.
        AddOwned(d, PatternImage16(700, 500, 1), u"bg");
        AddOwned(d, PatternImage16(700, 500, 2), u"top");
        HistoryStore h, plain;
        const std::string moved = dataPath.string() + "-moved", straight = dataPath.string() + "-plain";
        ASSERT_EQ(h.Init(&d, std::u16string(moved.begin(), moved.end())), 1);
        ASSERT_EQ(h.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        for (int i = 0; i < c.redoSteps; ++i) {
            // Each redo step flips one sample, so every step's data differ.
            d.layers[1]->pixels.data[i] ^= 0x5555;
            ASSERT_EQ(h.AddStep(kHistoryDocument, -1, u"redo", false, 0, nullptr, 0), 1);
        }
        ASSERT_EQ(h.GoToStep(0, StepReplay::SkipIfCurrent), 1);
        // Every third sample of the background is changed before the new step is added at step 0.
        for (uint32_t i = 0; i < d.layers[0]->pixels.pixelCount * 4; i += 3)
            d.layers[0]->pixels.data[i] = uint16_t(i * 31);
        CZDDoc expected;
        ASSERT_EQ(expected.CopyFrom(d), 1);
        ASSERT_EQ(h.AddStep(c.kind, 0, u"new", false, 0, nullptr, 0), 1) << c.what;
        ASSERT_EQ(h.steps.size(), 2u);
        // Written past the redo steps and moved down, the step still starts right after step 0's
        // data.
        EXPECT_EQ(h.steps[1].offset, h.steps[0].End()) << c.what;

        ASSERT_EQ(plain.Init(&d, std::u16string(straight.begin(), straight.end())), 1);
        ASSERT_EQ(plain.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        ASSERT_EQ(plain.AddStep(c.kind, 0, u"new", false, 0, nullptr, 0), 1);
        // A store with no redo steps writes the same step at the same offset with the same length,
        // so the two byte ranges can be compared directly.
        ASSERT_EQ(plain.steps[1].offset, h.steps[1].offset);
        ASSERT_EQ(plain.steps[1].length, h.steps[1].length);
        const auto a = fileBytes(moved, h.steps[1].offset, h.steps[1].length);
        const auto b = fileBytes(straight, plain.steps[1].offset, plain.steps[1].length);
        ASSERT_FALSE(a.empty()) << c.what;
        EXPECT_TRUE(a == b) << c.what;

        // And the moved step replays: back to the start, forward to it.
        ASSERT_EQ(h.GoToStep(0, StepReplay::SkipIfCurrent), 1);
        ASSERT_EQ(h.GoToStep(1, StepReplay::SkipIfCurrent), 1);
        ExpectSameDocument(d, expected, c.what);
        h.Release();
        plain.Release();
        std::filesystem::remove(moved);
        std::filesystem::remove(straight);
    }
}

// Room made ahead for the next step (a thread of the store's own extends the file past the data)
// must leave the file's data, the step records and every replay exactly as without it: the file
// is the one written without room plus zeros, and the room is in memory when the next step comes.
TEST(HistoryRoomAhead, ZerosAreWrittenOnlyWhileTheDiskKeepsPlentyFree)
{
    constexpr uint64_t MiB = uint64_t(1) << 20, GiB = uint64_t(1) << 30;
    struct Case { uint64_t available, length; bool fits; };
    // The cases bear out a rule: the zeros fit when the disk keeps at least 1 GiB plus three times
    // the length; 1 GiB + 1152 MiB fits, one byte less does not, and 1700 MiB is below the 2176
    // MiB needed.
    const Case cases[] = {
        {100 * GiB, 384 * MiB, true},
        {GiB + 3 * 384 * MiB, 384 * MiB, true},      // exactly enough
        {GiB + 3 * 384 * MiB - 1, 384 * MiB, false}, // a byte short
        {1700 * MiB, 384 * MiB, false},              // a nearly full disk: saves come first
        {GiB, 0, true},                              // nothing to write past the end
        {UINT64_MAX, UINT64_MAX / 2, false},         // no wrap-around
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistoryStore::RoomAheadFits(c.available, c.length), c.fits) << c.available << " " << c.length;
}

namespace {

// Each case of room made ahead is a test of its own: their documents take a while to write.
class HistoryRoomMadeAhead : public HistoryTest, public ::testing::WithParamInterface<int> {};

std::string RoomCaseName(const ::testing::TestParamInfo<int>& info)
{
    // One name per parameter, indexed 0 to 4 by the range the suite is instantiated with.
    const char* names[] = {"SuccessiveWholeDocumentSteps", "LayerStepsIntoTheRoom", "AChangeAfterGoingBackOverRedoSteps",
                           "StepsThatStopTheRoomHalfMade", "ASmallDocumentMakesNoRoom"};
    return names[info.param];
}

} // namespace

TEST_P(HistoryRoomMadeAhead, LeavesTheFileTheRecordsAndTheReplaysAsWithout)
{
    auto readAll = [](const std::string& p) {
        // Read in one piece: the files are tens of megabytes, and growing a vector chunk by chunk
        // took most of the test's time.
        std::vector<uint8_t> bytes;
        std::error_code ec;
        const auto size = std::filesystem::file_size(p, ec);
        if (std::FILE* f = ec ? nullptr : std::fopen(p.c_str(), "rb")) {
            bytes.resize(size_t(size));
            // The vector is cut to what fread returned, so a short read leaves no stale bytes.
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
            std::fclose(f);
        }
        return bytes;
    };
    auto resident = [](const std::string& p, uint64_t from, uint64_t to) {
        const int fd = ::open(p.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
        // mmap needs a page-aligned offset, so the start is rounded up to the next page boundary:
        // from 5000 with 4096-byte pages it becomes 8192.
        const uint64_t start = (from + page - 1) / page * page;
        // A range shorter than up to the next page boundary gives false.
        bool all = start < to;
        if (all) {
            void* map = mmap(nullptr, size_t(to - start), PROT_READ, MAP_SHARED, fd, off_t(start));
            std::vector<unsigned char> in((to - start + page - 1) / page);
            all = map != MAP_FAILED && mincore(map, size_t(to - start), in.data()) == 0;
            for (unsigned char c : in)
                all = all && (c & 1);
            if (map != MAP_FAILED)
                munmap(map, size_t(to - start));
        }
        ::close(fd);
        return all;
    };
    enum Op { Doc, Layer1, Layer0, BackToOne };
    struct Case {
        const char* what;
        int width, height; // two layers of this size
        std::vector<Op> ops; // after the open step
        // Without waiting, the next step comes while the room is still being made and must stop
        // it.
        bool wait;           // for the room after every step; else the next step stops it
        bool room;           // whether the document is large enough for room ahead
    };
    const Case cases[] = {
        {"successive whole-document steps", 1024, 640, {Doc, Doc, Doc}, true, true},
        {"layer steps into the room", 1024, 640, {Layer1, Layer0, Layer1}, true, true},
        {"a change after going back over redo steps", 1024, 640, {Doc, Doc, BackToOne, Doc, Layer1}, true, true},
        {"steps that stop the room half made", 1024, 640, {Doc, Layer1, Doc, BackToOne, Doc}, false, true},
        {"a small document makes no room", 64, 48, {Doc, Layer1, BackToOne, Doc}, true, false},
    };
    {
        const Case& c = cases[size_t(GetParam())];
        CZDDoc d;
        AddOwned(d, PatternImage16(c.width, c.height, 1), u"bg");
        AddOwned(d, PatternImage16(c.width, c.height, 2), u"top");
        const std::string withRoom = dataPath.string() + "-room", without = dataPath.string() + "-plain";
        // The store with room is on the heap so it can be destroyed before the file is reopened.
        auto a = std::make_unique<HistoryStore>();
        a->prepareAhead = true;
        HistoryStore b;
        b.prepareAhead = false;
        ASSERT_EQ(a->Init(&d, std::u16string(withRoom.begin(), withRoom.end())), 1);
        ASSERT_EQ(b.Init(&d, std::u16string(without.begin(), without.end())), 1);
        std::vector<std::unique_ptr<CZDDoc>> states; // the document at each step of a
        auto both = [&](uint8_t kind, int layer) {
            ASSERT_EQ(a->AddStep(kind, layer, u"s", false, 0, nullptr, 0), 1) << c.what;
            ASSERT_EQ(b.AddStep(kind, layer, u"s", false, 0, nullptr, 0), 1) << c.what;
            if (c.wait)
                a->WaitForRoomAhead();
            // Dropping the states past the current step follows the store, which drops redo steps
            // when a step is added.
            states.resize(size_t(a->current));
            states.push_back(std::make_unique<CZDDoc>());
            ASSERT_EQ(states.back()->CopyFrom(d), 1);
        };
        both(kHistoryDocument, 0);
        uint16_t v = 1;
        for (Op op : c.ops) {
            if (op == BackToOne) {
                ASSERT_EQ(a->GoToStep(1, StepReplay::SkipIfCurrent), 1) << c.what;
                ASSERT_EQ(b.GoToStep(1, StepReplay::SkipIfCurrent), 1) << c.what;
                continue;
            }
            const int layer = op == Layer0 ? 0 : 1;
            for (uint32_t i = 0; i < d.layers[size_t(layer)]->pixels.pixelCount * 4; i += 7)
                d.layers[size_t(layer)]->pixels.data[i] = uint16_t(v * 977 + i);
            ++v;
            both(op == Doc ? kHistoryDocument : kHistoryLayer, layer);
        }
        ASSERT_EQ(a->steps.size(), b.steps.size()) << c.what;
        for (size_t i = 0; i < a->steps.size(); ++i) {
            uint8_t ra[HistoryStepRecord::kSize], rb[HistoryStepRecord::kSize];
            ASSERT_TRUE(WriteHistoryStepRecord(a->steps[i], ra));
            ASSERT_TRUE(WriteHistoryStepRecord(b.steps[i], rb));
            // The records of both stores must match byte for byte: the room changes nothing in
            // them.
            EXPECT_EQ(std::memcmp(ra, rb, sizeof ra), 0) << c.what << " record " << i;
        }
        uint64_t dataEnd = 0;
        for (const HistoryStep& s : a->steps)
            dataEnd = std::max(dataEnd, s.End());
        // After this wait the room is complete, so its end and residency can be checked.
        a->WaitForRoomAhead();
        // The last whole-document step is found by the loop below; its length sets how much room
        // follows.
        uint32_t wholeLength = 0; // the room is as long as the last whole-document step
        for (const HistoryStep& s : a->steps)
            if (s.kind == kHistoryDocument)
                wholeLength = s.length;
        if (c.room) {
            // The room reaches at least one whole-document step past the data, and the room's
            // pages are in memory.
            EXPECT_GE(a->RoomAheadEnd(), dataEnd + wholeLength) << c.what << ": room for one more step";
            EXPECT_TRUE(resident(withRoom, dataEnd, a->RoomAheadEnd())) << c.what << ": the room is in memory";
        } else {
            EXPECT_EQ(a->RoomAheadEnd(), 0u) << c.what;
        }
        EXPECT_EQ(b.RoomAheadEnd(), 0u) << c.what;
        // The file with room is the one without, then zeros.
        const auto fa = readAll(withRoom), fb = readAll(without);
        ASSERT_GE(fa.size(), fb.size()) << c.what;
        EXPECT_TRUE(std::equal(fb.begin(), fb.end(), fa.begin())) << c.what;
        // Past the file without room, the file with room holds only zeros.
        EXPECT_TRUE(std::all_of(fa.begin() + ptrdiff_t(fb.size()), fa.end(), [](uint8_t x) { return x == 0; }))
            << c.what;
        if (!c.room) {
            EXPECT_EQ(fa.size(), fb.size()) << c.what;
        }

        // A later run rebuilds every step from the records and the file with room.
        std::vector<HistoryStep> records;
        for (const HistoryStep& step : a->steps) {
            uint8_t record[HistoryStepRecord::kSize];
            ASSERT_TRUE(WriteHistoryStepRecord(step, record));
            records.emplace_back();
            ReadHistoryStepRecord(record, records.back());
        }
        a.reset();
        CZDDoc rebuilt;
        HistoryStore again;
        again.prepareAhead = true;
        ASSERT_EQ(again.Reopen(&rebuilt, std::u16string(withRoom.begin(), withRoom.end())), 1) << c.what;
        again.steps = std::move(records);
        // Every step is replayed from the records and the file with room, last first.
        for (int i = int(states.size()) - 1; i >= 0; --i) {
            ASSERT_EQ(again.GoToStep(i, StepReplay::Force), 1) << c.what;
            ExpectSameDocument(rebuilt, *states[size_t(i)], std::string(c.what) + " step " + std::to_string(i));
        }
        // That run goes on from step 1 as if the later steps were never named (the files of a
        // crash): the room it makes past its own data only reads what lies there.
        if (again.steps.size() >= 3) {
            // Only steps 0 and 1 are kept, so the data of the old steps past them are still in the
            // file.
            again.steps.resize(2);
            ASSERT_EQ(again.GoToStep(1, StepReplay::Force), 1) << c.what;
            const auto beforeStep = readAll(withRoom);
            ASSERT_EQ(again.AddStep(kHistoryDocument, -1, u"later", false, 0, nullptr, 0), 1) << c.what;
            again.WaitForRoomAhead();
            if (c.room)
                EXPECT_GT(again.RoomAheadEnd(), again.steps.back().End()) << c.what;
            else
                EXPECT_EQ(again.RoomAheadEnd(), 0u) << c.what;
            const auto afterStep = readAll(withRoom);
            ASSERT_GE(afterStep.size(), beforeStep.size()) << c.what;
            // The new step ends before the old file end, so old bytes remain past it to compare.
            ASSERT_LT(again.steps.back().End(), beforeStep.size()) << c.what;
            // Making room after the new step must not change the bytes already past its end.
            EXPECT_TRUE(std::equal(beforeStep.begin() + ptrdiff_t(again.steps.back().End()), beforeStep.end(),
                                   afterStep.begin() + ptrdiff_t(again.steps.back().End())))
                << c.what << ": the bytes past the new step";
        }
        again.Release();
        b.Release();
        std::filesystem::remove(withRoom);
        std::filesystem::remove(without);
    }
}

// Range(0, 5) gives the five cases, named by RoomCaseName.
INSTANTIATE_TEST_SUITE_P(Cases, HistoryRoomMadeAhead, ::testing::Range(0, 5), RoomCaseName);

// A dialog may leave a layer's picture to the history instead of keeping a copy, and read it
// back for Cancel: the store must name a layer only when its current step holds that layer whole,
// exactly as the layer is, and give back the step's pixels, not whatever the layer holds later.
TEST(HistoryLayerReadBack, TheCurrentStepGivesBackTheLayerItHoldsWhole)
{
    BuildGammaTables();
    constexpr int W = 29, H = 17;
    // Random 16-bit values with partial alphas: what a lossy stream would not give back.
    auto randomPicture = [](uint32_t seed) {
        std::mt19937 rng(seed);
        // Random samples, alpha included, so a lossy write and read would show as a difference.
        return MakeImage16(W, H, [&](int, int, int) { return uint16_t(rng()); });
    };
    struct Case {
        const char* why;
        int layers;
        // Adds the steps after the open step (the document's and the store's); false on a failure.
        std::function<bool(CZDDoc&, HistoryStore&)> steps;
        // The layer the current step holds whole, or -1 when the store must name none.
        int heldLayer; // the layer index the current step holds whole, -1 none
    };
    // Adds value to every third sample, so the print changes and the step's pixels can be told
    // from the layer's.
    auto change = [](CZDDoc& doc, int index, uint16_t value) {
        CZDLayer* layer = doc.GetLayer(index);
        for (uint32_t i = 0; i < layer->pixels.pixelCount * 4; i += 3)
            layer->pixels.data[i] = uint16_t(layer->pixels.data[i] + value);
    };
    const int32_t rect[4] = {2, 3, 11, 9};
    const Case cases[] = {
        {"one layer, the open step", 1, [](CZDDoc&, HistoryStore&) { return true; }, 0},
        {"one layer, a changed layer stored as the whole document", 1,
         [&](CZDDoc& d, HistoryStore& s) {
             change(d, 0, 7);
             return s.AddStep(kHistoryLayer, 0, u"step", false, 0, nullptr, 0) == 1;
         },
         0},
        {"two layers, the open step", 2, [](CZDDoc&, HistoryStore&) { return true; }, -1},
        {"two layers, a layer step of the top one", 2,
         [&](CZDDoc& d, HistoryStore& s) {
             change(d, 1, 11);
             return s.AddStep(kHistoryLayer, 1, u"step", false, 0, nullptr, 0) == 1;
         },
         1},
        {"two layers, a layer step written behind", 2,
         [&](CZDDoc& d, HistoryStore& s) {
             change(d, 1, 13);
             s.writeBehind = true;
             return s.AddStep(kHistoryLayer, 1, u"step", false, 0, nullptr, 0) == 1;
         },
         1},
        {"two layers, a rectangle step", 2,
         [&](CZDDoc& d, HistoryStore& s) {
             s.AddStep(kHistoryLayer, 1, u"step", false, 0, nullptr, 0);
             change(d, 1, 5);
             // The rectangle step holds only part of the layer, so it names none, though the step
             // before held the layer whole.
             return s.AddStep(kHistoryRectangle, 1, u"step", false, 0, rect, 0) == 1;
         },
         -1},
        {"two layers, an attributes step", 2,
         [&](CZDDoc& d, HistoryStore& s) {
             s.AddStep(kHistoryLayer, 1, u"step", false, 0, nullptr, 0);
             d.GetLayer(1)->opacity = 100;
             return s.AddStep(kHistoryAttributes, -1, u"step", false, 0, nullptr, 0) == 1;
         },
         -1},
        {"two layers, gone back from a layer step to another", 2,
         [&](CZDDoc& d, HistoryStore& s) {
             s.AddStep(kHistoryLayer, 1, u"step", false, 0, nullptr, 0);
             change(d, 1, 3);
             return s.AddStep(kHistoryLayer, 1, u"step", false, 0, nullptr, 0) == 1 &&
                    s.GoToStep(1, StepReplay::Force) == 1;
         },
         -1},
        {"a cleared list", 1,
         [&](CZDDoc&, HistoryStore& s) {
             s.Clear();
             return true;
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CZDDoc doc;
        for (int i = 0; i < c.layers; ++i)
            AddOwned(doc, randomPicture(uint32_t(40 + i)), i ? u"top" : u"bg");
        // The top layer is made current.
        doc.SetCurrentLayer(c.layers - 1);
        HistoryStore store;
        // Every case uses the same file, removed at the end of each pass.
        const std::string data = (std::filesystem::temp_directory_path() / "zd-his-readback").string();
        ASSERT_EQ(store.Init(&doc, std::u16string(data.begin(), data.end())), 1);
        ASSERT_EQ(store.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        ASSERT_TRUE(c.steps(doc, store));
        // Waits for any data still being written, as with writeBehind, before the store is asked
        // about the current step.
        ASSERT_TRUE(store.SettleWrite());
        int32_t id = -1;
        uint64_t print = 0;
        // Gives the id and print of the layer the current step holds whole; false when it holds
        // none.
        const bool named = store.CurrentLayerPrint(id, print);
        EXPECT_EQ(named, c.heldLayer >= 0);
        for (int i = 0; i < c.layers; ++i) {
            CZDLayer& layer = *doc.GetLayer(i);
            ImageBuffer16 stepped{}, read{};
            ASSERT_TRUE(CopyImage16(stepped, layer.pixels));
            const bool held = i == c.heldLayer;
            if (held) {
                EXPECT_EQ(id, int32_t(layer.id));
                EXPECT_EQ(print, PixelPrint(layer.pixels)) << "the print is the layer's as the step left it";
            }
            // Changed after the step: the read gives the step's pixels and the document stays.
            change(doc, i, 1);
            EXPECT_NE(PixelPrint(layer.pixels), PixelPrint(stepped));
            ImageBuffer16 now{};
            ASSERT_TRUE(CopyImage16(now, layer.pixels));
            // Returns 1 only for the held layer's id, filling read with the step's pixels; for any
            // other layer it returns 0.
            EXPECT_EQ(store.ReadCurrentLayer(int32_t(layer.id), read), held ? 1 : 0) << "layer " << i;
            if (held) {
                EXPECT_TRUE(SameImage(read, stepped)) << "layer " << i;
            }
            EXPECT_TRUE(SameImage(layer.pixels, now)) << "the read leaves the layer alone";
            for (ImageBuffer16* b : {&stepped, &read, &now})
                FreeImageBuffer(*b);
        }
        store.Release();
        std::filesystem::remove(data);
    }
}

// Prints of pictures that differ in one value, in the place of two rows or of two pixels, or in
// their shape differ; printed in parts they add up to the whole print. A narrow picture and one
// whose rows are longer than the print's lanes (a pixel every sixteenth to a lane, the rest after).
TEST(PixelPrint, DiffersForEveryKindOfChangeAndAddsUpByRows)
{
    for (const int w : {13, 45}) {
        SCOPED_TRACE(w);
        ImageBuffer16 base = PatternImage16(w, 6, 3);
        const uint64_t whole = PixelPrint(base);
        // Rows 0 to 2, 2 to 5 and 5 to 6 cover the picture once; their row prints summed and
        // finished must equal the whole print.
        EXPECT_EQ(FinishPixelPrint(base, PixelRowsPrint(base, 0, 2) + PixelRowsPrint(base, 2, 5) +
                                             PixelRowsPrint(base, 5, 6)),
                  whole);
        // A row has w pixels of four samples.
        const size_t row = size_t(w) * 4;
        auto swapPixels = [](ImageBuffer16& p, size_t a, size_t b) {
            for (size_t c = 0; c < 4; ++c)
                std::swap(p.data[4 * a + c], p.data[4 * b + c]);
        };
        struct Change {
            const char* why;
            std::function<void(ImageBuffer16&)> apply;
        };
        std::vector<Change> changes = {
            {"one value by one in the last pixel", [&](ImageBuffer16& p) { p.data[5 * row + row - 1] ^= 1; }},
            {"an alpha of the first pixel", [](ImageBuffer16& p) { p.data[3] += 1; }},
            {"one value by one in the middle of a row", [&](ImageBuffer16& p) { p.data[2 * row + (size_t(w) / 2) * 4 + 1] ^= 1; }},
            {"two rows swapped",
             [&](ImageBuffer16& p) {
                 for (size_t i = 0; i < row; ++i)
                     std::swap(p.data[i], p.data[row + i]);
             }},
            {"two neighbouring pixels of a row swapped", [&](ImageBuffer16& p) { swapPixels(p, 0, 1); }},
            {"the last two pixels of a row swapped", [&](ImageBuffer16& p) { swapPixels(p, size_t(w) - 2, size_t(w) - 1); }},
            {"the same values in another shape",
             [w](ImageBuffer16& p) {
                 // 26 x 3 holds as many samples as 13 x 6, and 90 x 3 as many as 45 x 6, so only
                 // the shape differs.
                 p.width = 2 * w;
                 p.height = 3;
             }},
        };
        if (w > 16)
            changes.push_back({"two pixels sixteen apart swapped", [&](ImageBuffer16& p) { swapPixels(p, 3, 19); }});
        for (const Change& c : changes) {
            ImageBuffer16 other{};
            ASSERT_TRUE(CopyImage16(other, base));
            c.apply(other);
            EXPECT_NE(PixelPrint(other), whole) << c.why;
            FreeImageBuffer(other);
        }
        FreeImageBuffer(base);
    }
}
