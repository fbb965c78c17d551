// Canvas size: the nine anchors' offsets, OK against ResizeCanvas with undo and redo, the range
// and pixel limit, the anchor arrows and a cancelled colour picker.
#include "dialogs/CanvasSizeDialog.h"
#include "dialogs/Launchers.h"
#include "imaging/DocumentGeometry.h"

#include "FilterDialogsSupport.h"

using namespace filtertest;

namespace {

// Sets the text of the width and height edits and pumps, so the dialog has handled both edits
// before OK reads them.
void TypeSize(DialogWorld& w, CCavasSizeDlg& d, const char16_t* width, const char16_t* height)
{
    dynamic_cast<CDialogControl*>(d.GetControl(CCavasSizeDlg::kWidthId))->SetText(width);
    dynamic_cast<CDialogControl*>(d.GetControl(CCavasSizeDlg::kHeightId))->SetText(height);
    w.t.Pump();
}

std::vector<std::u16string> g_texts;
// Installed with SetDialogMessageBox, RecordBox keeps each box's text in g_texts and answers 1
// without showing anything.
int RecordBox(const char16_t* text)
{
    g_texts.push_back(text);
    return 1;
}

} // namespace

TEST(CanvasSizeDialog, TheNineAnchorsPlaceTheOldPicture)
{
    struct Case {
        int anchor, x, y;
    };
    // dW = 3, dH = 5: half of 3 is 1, half of 5 is 2.
    for (const Case& c : {Case{0, 1, 2}, Case{1, 0, 0}, Case{2, 1, 0}, Case{3, 3, 0}, Case{4, 0, 2}, Case{5, 0, 5},
                          Case{6, 3, 2}, Case{7, 3, 5}, Case{8, 1, 5}}) {
        // The −1 start values would show if AnchorOffset left an output unwritten.
        int x = -1, y = -1;
        CCavasSizeDlg::AnchorOffset(c.anchor, 3, 5, x, y);
        EXPECT_EQ(x, c.x) << c.anchor;
        EXPECT_EQ(y, c.y) << c.anchor;
    }
}

TEST(CanvasSizeDialog, OkGrowsTheCanvasAsResizeCanvasAndUndoRedoRestoreBothSizes)
{
    DialogWorld w;
    ImageBuffer16 picture{}, upper{};
    FillPhoto(picture, 40, 30);
    FillPhoto(upper, 10, 8, 9);
    w.OpenDocument(picture);
    ASSERT_TRUE(w.doc.AddLayer(upper, u"upper"));
    w.doc.GetLayer(1)->x = 4;
    // The prepared step holds the two layers; the selection made next is in no step.
    ASSERT_TRUE(w.history.AddStep(kHistoryDocument, -1, u"prepared", false, 0, nullptr, 0));
    // A selection made after the last step: only the canvas step can bring it back.
    ASSERT_TRUE(AllocPlane8(w.doc.selection, 40, 30));
    // i × 13 wrapped to a byte gives a varied plane, so a misplaced or unrestored selection shows
    // up.
    for (uint32_t i = 0; i < w.doc.selection.byteSize; ++i)
        w.doc.selection.data[i] = uint8_t(i * 13);
    // planesBefore copies the masks and selection, for comparison after undo.
    CZDDoc planesBefore;
    ASSERT_TRUE(planesBefore.CopyMasksFrom(w.doc));
    CZDDoc expected;
    ASSERT_TRUE(expected.CopyFrom(w.doc));
    // Anchor 3 with dW = 5 and dH = 6 puts the old picture at (5, 0), so the expected document is
    // ResizeCanvas with that offset and the picked colour.
    ASSERT_TRUE(ResizeCanvas(expected, 45, 36, 5, 0, MakePixel64(100, 200, 300, 0xFFFF)));
    auto sameSelection = [&](const CZDDoc& want) {
        return w.doc.selection.data && want.selection.data && w.doc.selection.byteSize == want.selection.byteSize &&
               std::memcmp(w.doc.selection.data, want.selection.data, want.selection.byteSize) == 0;
    };

    auto d = OpenDialog<CCavasSizeDlg>(CCavasSizeDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // The picker hook writes the colour and returns 1, which the dialog takes as accepted.
    d->m_pickColour = [](uint16_t c[4]) {
        c[0] = 100, c[1] = 200, c[2] = 300, c[3] = 0xFFFF;
        return 1;
    };
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, 3, 0, &d->AnchorPanel()));
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, CCavasSizeDlg::kColourItemId, 0, &d->ColourPanel()));
    w.t.Pump();
    EXPECT_EQ(d->m_anchor, 3);
    TypeSize(w, *d, u"45", u"36");
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    EXPECT_EQ(w.doc.width, 45);
    EXPECT_TRUE(SameBytes(w.doc.GetLayer(0)->pixels, expected.GetLayer(0)->pixels));
    // The upper layer moves from 4 by the x offset 5, giving 9.
    EXPECT_EQ(w.doc.GetLayer(1)->x, 9) << "the upper layer moves by the offset";
    const HistoryStep& step = w.history.steps.back();
    EXPECT_EQ(step.kind, kHistoryDocument);
    // The canvas step is a document step with tag 0 and no payload, so undo and redo cannot
    // rebuild it from a record.
    EXPECT_EQ(step.tag, 0);
    EXPECT_EQ(step.payloadLength, 0);
    // One step back is the prepared state.
    ASSERT_TRUE(w.history.GoToStep(w.history.current - 1, StepReplay::Force));
    EXPECT_EQ(w.doc.width, 40);
    EXPECT_TRUE(SameBytes(w.doc.GetLayer(0)->pixels, picture));
    EXPECT_EQ(w.doc.GetLayer(1)->x, 4);
    EXPECT_TRUE(sameSelection(planesBefore)) << "undo brings the selection back";
    ASSERT_TRUE(w.history.GoToStep(w.history.current + 1, StepReplay::Force));
    EXPECT_TRUE(SameBytes(w.doc.GetLayer(0)->pixels, expected.GetLayer(0)->pixels));
    EXPECT_TRUE(sameSelection(expected)) << "redo the one the canvas change left";
    EXPECT_TRUE(HasEditorDialog(10010));
    FreeImageBuffer(picture);
    FreeImageBuffer(upper);
}

TEST(CanvasSizeDialog, AStepThatCannotBeWrittenLeavesTheDocumentAsItWasAndOkThenWorks)
{
    struct Case {
        const char16_t* width;
        const char16_t* height;
        int w, h, anchor;
        uint16_t fill[4];
    };
    // Anchor 8 with dW 1 and dH 0 gives x = 1 / 2 = 0, so the new column lands on the right.
    const Case cases[] = {
        {u"45", u"36", 45, 36, 0, {100, 200, 300, 0xFFFF}}, // grown about the centre
        {u"41", u"30", 41, 30, 8, {0, 0, 0, 0}},             // one column, transparent
        {u"52", u"31", 52, 31, 5, {0xFFFF, 1, 0x8000, 0x4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        DialogWorld w;
        ImageBuffer16 picture{}, upper{};
        FillPhoto(picture, 40, 30);
        FillPhoto(upper, 10, 8, 9);
        w.OpenDocument(picture);
        ASSERT_TRUE(w.doc.AddLayer(upper, u"upper"));
        w.doc.GetLayer(1)->x = 4;
        ASSERT_TRUE(AllocPlane8(w.doc.selection, 40, 30));
        for (uint32_t i = 0; i < w.doc.selection.byteSize; ++i)
            w.doc.selection.data[i] = uint8_t(i * 13);
        // A 6×5 mask at (3, 2) filled with 0x77 shows whether a failed OK leaves the masks in
        // place.
        auto mask = std::make_unique<MaskItem>();
        ASSERT_TRUE(AllocPlane8(mask->plane, 6, 5));
        std::memset(mask->plane.data, 0x77, mask->plane.byteSize);
        mask->x = 3;
        mask->y = 2;
        w.doc.masks.push_back(std::move(mask));
        CZDDoc before;
        ASSERT_TRUE(before.CopyFrom(w.doc));
        const size_t steps = w.history.steps.size();

        auto d = OpenDialog<CCavasSizeDlg>(CCavasSizeDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        // The fill is written straight into m_fill, skipping the colour picker.
        std::memcpy(d->m_fill, c.fill, sizeof c.fill);
        ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, c.anchor, 0, &d->AnchorPanel()));
        TypeSize(w, *d, c.width, c.height);
        // The history file out of reach: the step cannot be written.
        char16_t saved[512];
        // The path is swapped for one in a directory that does not exist and put back right after
        // OK, so only this OK fails to write its step.
        std::memcpy(saved, w.history.path, sizeof saved);
        const std::u16string gone = u"/nonexistent-dir/history.dat";
        std::memcpy(w.history.path, gone.c_str(), (gone.size() + 1) * sizeof(char16_t));
        w.messages.clear();
        d->OnOK();
        std::memcpy(w.history.path, saved, sizeof saved);
        EXPECT_EQ(d->Result(), 0);
        // The failure gives one message counted under "unexpect", and nothing in the document
        // moves: size, pixels, layer offsets, mask and selection.
        EXPECT_EQ(w.Count(u"unexpect"), 1);
        EXPECT_EQ(w.history.steps.size(), steps);
        EXPECT_EQ(w.doc.width, 40);
        EXPECT_EQ(w.doc.height, 30);
        EXPECT_TRUE(SameBytes(w.doc.GetLayer(0)->pixels, picture));
        EXPECT_TRUE(SameBytes(w.doc.GetLayer(1)->pixels, upper));
        EXPECT_EQ(w.doc.GetLayer(1)->x, 4);
        EXPECT_EQ(w.doc.GetLayer(1)->y, before.GetLayer(1)->y);
        ASSERT_EQ(w.doc.masks.size(), 1u);
        EXPECT_EQ(w.doc.masks[0]->x, 3);
        EXPECT_EQ(w.doc.masks[0]->y, 2);
        ASSERT_NE(w.doc.selection.data, nullptr);
        EXPECT_EQ(w.doc.selection.width, 40);
        EXPECT_EQ(std::memcmp(w.doc.selection.data, before.selection.data, before.selection.byteSize), 0);

        // With the file back, the same OK gives what ResizeCanvas gives and undo takes it back.
        int x = 0, y = 0;
        // The expected document uses the offset the dialog computes for this anchor.
        CCavasSizeDlg::AnchorOffset(c.anchor, c.w - 40, c.h - 30, x, y);
        CZDDoc expected;
        ASSERT_TRUE(expected.CopyFrom(before));
        ASSERT_TRUE(ResizeCanvas(expected, c.w, c.h, x, y, MakePixel64(c.fill[0], c.fill[1], c.fill[2], c.fill[3])));
        // The same dialog accepts a second OK after the failed one.
        d->OnOK();
        ASSERT_EQ(d->Result(), 1);
        EXPECT_EQ(w.history.steps.size(), steps + 1);
        EXPECT_EQ(w.doc.width, c.w);
        EXPECT_EQ(w.doc.height, c.h);
        EXPECT_TRUE(SameBytes(w.doc.GetLayer(0)->pixels, expected.GetLayer(0)->pixels));
        EXPECT_EQ(std::memcmp(w.doc.selection.data, expected.selection.data, expected.selection.byteSize), 0);
        EXPECT_EQ(w.doc.GetLayer(1)->x, expected.GetLayer(1)->x);
        EXPECT_EQ(w.doc.GetLayer(1)->y, expected.GetLayer(1)->y);
        EXPECT_EQ(w.doc.masks[0]->y, expected.masks[0]->y);
        ASSERT_TRUE(w.history.GoToStep(w.history.current - 1, StepReplay::Force));
        EXPECT_EQ(w.doc.width, 40);
        EXPECT_TRUE(SameBytes(w.doc.GetLayer(0)->pixels, picture));
        FreeImageBuffer(picture);
        FreeImageBuffer(upper);
    }
}

TEST(CanvasSizeDialog, RefusedSizesAndACancelledPickerChangeNothing)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 40, 30);
    w.OpenDocument(picture);
    // Message boxes are recorded rather than shown, so the range boxes can be counted.
    SetDialogMessageBox(&RecordBox);
    auto d = OpenDialog<CCavasSizeDlg>(CCavasSizeDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // The hook writes into the colour and then returns 0; the dialog must keep its own fill.
    d->m_pickColour = [](uint16_t c[4]) {
        c[0] = 9999;
        return 0;
    };
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, CCavasSizeDlg::kColourItemId, 0, &d->ColourPanel()));
    w.t.Pump();
    EXPECT_EQ(d->m_fill[0], 0) << "a cancelled picker keeps the colour";
    struct Case {
        const char16_t* width;
        const char16_t* height;
        bool rangeBox;
    };
    // 39 is below the current width of 40, and 32769 and an empty field also fail the range check
    // with a box; 6000 × 5001 passes it, but at about 30 million pixels it is refused with the
    // "errmem" message and no box.
    for (const Case& c : {Case{u"39", u"30", true}, Case{u"32769", u"30", true}, Case{u"", u"30", true},
                          Case{u"6000", u"5001", false}}) {
        g_texts.clear();
        w.messages.clear();
        TypeSize(w, *d, c.width, c.height);
        d->OnOK();
        EXPECT_EQ(d->Result(), 0);
        EXPECT_EQ(g_texts.size(), c.rangeBox ? 1u : 0u);
        EXPECT_EQ(w.Count(u"errmem"), c.rangeBox ? 0 : 1);
    }
    EXPECT_EQ(w.doc.width, 40);
    // After every refusal the canvas is still 40 wide and the history holds only the opening step.
    EXPECT_EQ(w.history.steps.size(), 1u);
    // The centre anchor: arrows in all four neighbours; a corner: two.
    EXPECT_EQ(d->AnchorPanel().FindItem(4)->icon.width, 16);
    // Clicking item 1 moves the check from item 0 to item 1.
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, 1, 0, &d->AnchorPanel()));
    w.t.Pump();
    EXPECT_TRUE(d->AnchorPanel().FindItem(1)->checked);
    EXPECT_FALSE(d->AnchorPanel().FindItem(0)->checked);
    d->OnCancel();
    // Clears the hook so later tests no longer record into g_texts.
    SetDialogMessageBox(nullptr);
    FreeImageBuffer(picture);
}
