// Content-aware resize: the presets offered for the picture's orientation, a 1:1 preset, the
// handle's slides and clamps, OK against the algorithm run directly with undo and redo of the
// document's size, OK without a change, a second layer, kept or dropped planes, the protection
// and a result made stale by it, and a one-pixel-wide layer.
#include "dialogs/ContentResizeDialog.h"
#include "dialogs/Launchers.h"

#include "FilterDialogsSupport.h"

using namespace filtertest;

namespace {

// Drives the content-aware resize dialog through a DialogWorld. Ratio presets are served from
// g_presets by TestPresets, installed while a PresetSource lives and removed when it goes out of
// scope. Opening the dialog starts a prepare-only analysis. Open and WaitIdle pump until the
// preview job, the analysis and the algorithm thread are all idle. Release imitates a handle drag
// by pressing 5 pixels up and left of the handle, moving and releasing. ResizeDirect repeats the
// dialog's prepare and resize runs on one CContentAwareScale, giving the reference each OK result
// is compared with. FillBanded builds a picture where protection changes the outcome.
std::vector<LockRatioPreset> g_presets;

// This is the reader PresetSource installs. It copies g_presets and reports success, so a dialog
// opened meanwhile gets those three presets.
bool TestPresets(std::vector<LockRatioPreset>& out)
{
    out = g_presets;
    return true;
}

// Copies at most 31 characters of name, stopping early at its terminator. The remaining characters
// of p.name are as LockRatioPreset's construction leaves them.
LockRatioPreset Preset(const char16_t* name, int w, int h)
{
    LockRatioPreset p;
    for (int i = 0; name[i] && i < 31; ++i)
        p.name[i] = name[i];
    p.width = w;
    p.height = h;
    return p;
}

struct PresetSource {
    PresetSource()
    {
        // 4:3 is landscape, 3:4 portrait and 1:1 square: the three shapes the orientation test
        // picks from.
        g_presets = {Preset(u"4:3", 4, 3), Preset(u"3:4", 3, 4), Preset(u"1:1", 1, 1)};
        SetRatioPresetReader(&TestPresets);
    }
    // The reader is reset to nullptr, so TestPresets no longer serves presets once the fixture is
    // gone.
    ~PresetSource() { SetRatioPresetReader(nullptr); }
};

void WaitIdle(DialogWorld& w, CContentResizeDlg& d)
{
    // Waits for three things: the dialog's preview job, its analysis and the algorithm thread. The
    // extra pump then delivers whatever the finished work posted.
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight() && !d.Analysing() && !theAlgorithmThread.IsBusy(); }));
    w.t.Pump();
}

// Prepares and resizes on one object, as the dialog does.
bool ResizeDirect(const ImageBuffer16& source, int w, int h, const Plane8* protect, ImageBuffer16& out)
{
    CContentAwareScale direct;
    direct.SetProtectMask(protect);
    ContentAwareScaleParams prepare;
    prepare.prepareOnly = 1;
    ImageBuffer16 unused{};
    // The prepare-only run needs a destination, which is thrown away. The protect mask is set
    // before this run, so the preparation is made with the protection.
    if (!RunDirect(direct, &prepare, source, unused))
        return false;
    FreeImageBuffer(unused);
    ContentAwareScaleParams p;
    p.width = w;
    p.height = h;
    // SetSource takes a non-const pointer, hence the cast.
    direct.SetSource(const_cast<ImageBuffer16*>(&source));
    direct.SetDestination(&out);
    direct.SetParams(&p);
    // Run returns nonzero on success, and this turns it into a bool.
    return direct.Run() != 0;
}

// Texture everywhere but a flat band at x 40..89, the cheapest place to carve.
void FillBanded(ImageBuffer16& image, int width, int height)
{
    // The band's pixels are set to flat opaque grey 30000 on top of FillPhoto.
    FillPhoto(image, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 40; x < 90 && x < width; ++x) {
            uint16_t* p = image.data + (size_t(y) * width + x) * 4;
            p[0] = p[1] = p[2] = 30000;
            p[3] = 0xFFFF;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x < 40 || x >= 90) {
                uint16_t* p = image.data + (size_t(y) * width + x) * 4;
                // Outside the band the green channel becomes ((x * 7919 + y * 104729) % 97) * 600,
                // between 0 and 57600 in steps of 600. At x 1, y 0 that is 62 * 600 = 37200, so
                // neighbouring pixels differ strongly there.
                p[1] = uint16_t(((x * 7919 + y * 104729) % 97) * 600);
            }
}

// Open waits until the opening analysis is done, so tests begin with an idle dialog. If the dialog
// fails to open, it returns null unchanged.
std::unique_ptr<CContentResizeDlg> Open(DialogWorld& w)
{
    auto d = OpenDialog<CContentResizeDlg>(CContentResizeDlg::kTemplateId);
    if (d)
        WaitIdle(w, *d);
    return d;
}

// A drag of the handle as the mouse does it: press in its square, move, release.
void Release(DialogWorld& w, CContentResizeDlg& d, int x, int y)
{
    // The press lands 5 pixels up and left of the handle, inside its square. The slides test shows
    // that a press 30 pixels off starts no drag.
    d.OnLButtonDown(d.Handle().x - 5, d.Handle().y - 5, 0);
    d.OnMouseMove(x, y, 0);
    d.OnLButtonUp(x, y, 0);
    // Pumping delivers the messages posted by the release.
    w.t.Pump();
}

} // namespace

// Presets() always holds all three presets, while OfferedPresets() keeps only those that suit the
// orientation. Landscape gets 4:3 and 1:1, portrait gets 3:4 and 1:1, and a square picture gets
// all three.
TEST(ContentResizeDialog, PresetsOfferedByOrientation)
{
    PresetSource presets;
    struct Case {
        int w, h;
        std::vector<std::u16string> offered;
    };
    for (const Case& c : {Case{120, 90, {u"4:3", u"1:1"}}, Case{90, 120, {u"3:4", u"1:1"}},
                          Case{100, 100, {u"4:3", u"3:4", u"1:1"}}}) {
        SCOPED_TRACE(c.w);
        DialogWorld w;
        ImageBuffer16 opening{};
        FillPhoto(opening, c.w, c.h);
        w.OpenDocument(opening);
        auto d = Open(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Presets().size(), 3u);
        std::vector<std::u16string> offered;
        for (const LockRatioPreset& p : d->OfferedPresets())
            offered.push_back(p.name);
        EXPECT_EQ(offered, c.offered);
        d->OnCancel();
        FreeImageBuffer(opening);
    }
    // A refused file leaves both lists empty.
    SetRatioPresetReader([](std::vector<LockRatioPreset>& out) {
        out.push_back(Preset(u"x", 1, 1));
        return false;
    });
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 60, 40);
    w.OpenDocument(opening);
    auto d = Open(w);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->Presets().empty());
    EXPECT_TRUE(d->OfferedPresets().empty());
    d->OnCancel();
    FreeImageBuffer(opening);
}

// Right after opening, the dialog runs the prepare-only analysis with the analysis label shown and
// the preset button disabled. Once it is idle, the label hides and protection is enabled. The
// preview is then the unchanged picture, and the handle sits at the full rectangle's bottom-right.
TEST(ContentResizeDialog, AnalysisFirstThenTheUnchangedPreviewAndTheHandle)
{
    PresetSource presets;
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 160, 120);
    w.OpenDocument(opening);
    auto d = OpenDialog<CContentResizeDlg>(CContentResizeDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Analysing(), 1);
    EXPECT_EQ(d->Params().prepareOnly, 1);
    EXPECT_EQ(d->GetControl(CContentResizeDlg::kAnalyseId)->IsVisible(), 1);
    EXPECT_EQ(static_cast<CMessageSprite*>(d->GetControl(CContentResizeDlg::kPresetId))->Enabled(), 0);
    WaitIdle(w, *d);
    EXPECT_EQ(d->GetControl(CContentResizeDlg::kAnalyseId)->IsVisible(), 0);
    EXPECT_EQ(static_cast<CMessageSprite*>(d->GetControl(CContentResizeDlg::kProtectId))->Enabled(), 1);
    EXPECT_TRUE(SameBytes(d->ResultImage(), opening)) << "the first preview is the picture as it is";
    const SRect f = d->FullRect();
    EXPECT_EQ(d->Handle().x, f.right);
    EXPECT_EQ(d->Handle().y, f.bottom);
    // f is scaled with the picture's aspect, so for 160 x 120 its height is three quarters of its
    // width, within a pixel of rounding.
    EXPECT_NEAR(f.Width() * 120 / 160, f.Height(), 1) << "fitted with its aspect";
    d->OnOK();
    EXPECT_EQ(d->Result(), 2) << "OK without a change is Cancel";
    // Only the document's opening step is in the history.
    EXPECT_EQ(w.history.steps.size(), 1u);
    EXPECT_TRUE(SameBytes(w.Layer(), opening));
    FreeImageBuffer(opening);
}

TEST(ContentResizeDialog, PresetAndHandleSlidesAndClamps)
{
    PresetSource presets;
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 400, 300);
    w.OpenDocument(opening);
    auto d = Open(w);
    ASSERT_NE(d, nullptr);
    const SRect f = d->FullRect();

    // 1:1 on a landscape picture: the handle on the bottom edge, the height kept.
    Send(w, d.get(), MSG_MENU_COMMAND, CContentResizeDlg::kPresetItemFirst + 1);
    EXPECT_EQ(d->Handle().y, f.bottom);
    EXPECT_EQ(d->Handle().x, f.left + f.Height());
    EXPECT_EQ(d->TargetHeight(), 300);
    EXPECT_NEAR(d->TargetWidth(), 300, 1);
    EXPECT_EQ(std::u16string(static_cast<CSButton*>(d->GetControl(CContentResizeDlg::kPresetId))->Caption()), u"1:1");
    WaitIdle(w, *d);
    // Once the preview finishes, its result has the target size.
    EXPECT_EQ(d->ResultImage().width, d->TargetWidth());
    EXPECT_EQ(d->ResultImage().height, 300);

    // Each drag is given relative to f's top-left, together with the width or height it must
    // leave, or -1 for the picture's own.
    struct Drag {
        const char* why;
        int x, y;      // relative to the full rectangle's top-left
        int tw, th;    // -1: the picture's
    };
    const int fw = f.Width(), fh = f.Height();
    // A handle offset maps to pixels rounded to nearest: width = (fw / 2 + x * 400) / fw, so with
    // fw 200 an offset of 100 gives 40100 / 200 = 200. A drag two pixels from an edge still keeps
    // that dimension in full. Drags past the left or top clamp to 1 pixel, and drags past the
    // corner give the whole picture.
    const Drag drags[] = {
        {"towards the bottom edge: only the width", fw / 2, fh - 2, (fw / 2 + (fw / 2) * 400) / fw, -1},
        {"towards the right edge: only the height", fw - 2, fh / 2, -1, (fh / 2 * 300 + fh / 2) / fh},
        {"past the left edge: one pixel wide", -fw, fh + 50, 1, -1},
        {"past the top edge: one pixel high", fw + 80, -fh, -1, 1},
        {"beyond the corner: the picture", fw + 40, fh + 30, -1, -1},
    };
    for (const Drag& g : drags) {
        SCOPED_TRACE(g.why);
        Release(w, *d, f.left + g.x, f.top + g.y);
        // Whatever the drag, the handle never goes past the full rectangle's bottom or right.
        EXPECT_LE(d->Handle().x, f.right);
        EXPECT_LE(d->Handle().y, f.bottom);
        EXPECT_EQ(d->TargetWidth(), g.tw < 0 ? 400 : g.tw);
        EXPECT_EQ(d->TargetHeight(), g.th < 0 ? 300 : g.th);
        // Each drag's preview ends before the next drag starts.
        WaitIdle(w, *d);
    }
    // A press on the handle's square starts a drag, elsewhere not.
    d->OnLButtonDown(d->Handle().x - 30, d->Handle().y - 30, 0);
    d->OnMouseMove(f.left + 10, f.bottom, 0);
    EXPECT_EQ(d->Handle().x, f.right) << "no drag outside the square";
    // This press is inside the square, so the handle follows the move to exactly f.left + fw / 4.
    // The release turns that position into the width by the same rounding.
    d->OnLButtonDown(d->Handle().x - 5, d->Handle().y - 5, 0);
    d->OnMouseMove(f.left + fw / 4, f.bottom - 1, 0);
    EXPECT_EQ(d->Handle().x, f.left + fw / 4);
    d->OnLButtonUp(f.left + fw / 4, f.bottom - 1, 0);
    EXPECT_EQ(d->TargetWidth(), (fw / 2 + (fw / 4) * 400) / fw);
    d->OnCancel();
    // Cancel leaves the layer as it was opened, after all these previews.
    EXPECT_TRUE(SameBytes(w.Layer(), opening));
    FreeImageBuffer(opening);
}

// OK resizes the document because its only layer is resized. The result must match ResizeDirect
// with the same target, and the step must undo to 200 x 150 and redo to the new width.
TEST(ContentResizeDialog, OkResizesTheDocumentAsTheAlgorithmAndUndoRedoRestoreTheSize)
{
    PresetSource presets;
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 200, 150);
    w.OpenDocument(opening);
    auto d = Open(w);
    ASSERT_NE(d, nullptr);
    const SRect f = d->FullRect();
    Release(w, *d, f.left + f.Width() * 3 / 4, f.bottom);
    // OK right away: the preview still runs and is finished first.
    const int tw = d->TargetWidth();
    // The drag to three quarters must shrink the width, since OK with an unchanged target acts as
    // Cancel.
    ASSERT_LT(tw, 200);
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    ImageBuffer16 direct{};
    ASSERT_TRUE(ResizeDirect(opening, tw, 150, nullptr, direct));
    EXPECT_TRUE(SameBytes(w.Layer(), direct));
    // The document takes the new size. Its height is unchanged at 150 because the drag stayed on
    // the bottom edge.
    EXPECT_EQ(w.doc.width, tw);
    EXPECT_EQ(w.doc.height, 150);
    ASSERT_EQ(w.history.steps.size(), 2u);
    // The step is a document step with tag 0 and no payload, named by the CAR text.
    EXPECT_EQ(w.history.steps[1].kind, kHistoryDocument);
    EXPECT_EQ(w.history.steps[1].tag, 0);
    EXPECT_EQ(w.history.steps[1].payloadLength, 0);
    EXPECT_EQ(std::u16string(w.history.steps[1].name), std::u16string(UiText(u"CAR")));
    // Step 0 is the opening state, so going there is the undo, and going to step 1 is the redo.
    ASSERT_TRUE(w.history.GoToStep(0, StepReplay::Force));
    EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
    EXPECT_EQ(w.doc.width, 200);
    ASSERT_TRUE(w.history.GoToStep(1, StepReplay::Force));
    EXPECT_TRUE(SameBytes(w.Layer(), direct)) << "redo";
    EXPECT_EQ(w.doc.width, tw);
    FreeImageBuffer(opening);
    FreeImageBuffer(direct);
    // The launcher table also has an editor dialog row for command 10011.
    EXPECT_TRUE(HasEditorDialog(10011));
}

// With a second layer, only that layer shrinks, and the selection and mask stay at 120 x 90 with
// no question asked. With one layer the document shrinks, and the answer to the delete-masks
// question decides the planes. No keeps them, resized to the new size; Yes drops them.
TEST(ContentResizeDialog, ASecondLayerLeavesTheDocumentAndKeptPlanesAreRelaid)
{
    PresetSource presets;
    struct Case {
        const char* why;
        bool secondLayer;
        int answer; // 6 Yes, 7 No
    };
    for (const Case& c : {Case{"second layer", true, 6}, Case{"first layer, planes kept", false, 7},
                          Case{"first layer, planes dropped", false, 6}}) {
        SCOPED_TRACE(c.why);
        DialogWorld w;
        // Set before opening, so the question OK asks gets this reply.
        w.answer = c.answer;
        ImageBuffer16 opening{};
        FillPhoto(opening, 120, 90);
        w.OpenDocument(opening, c.secondLayer);
        ASSERT_TRUE(AllocPlane8(w.doc.selection, 120, 90));
        // The selection is filled with 200 so the kept, resized plane can be checked to still hold
        // that value.
        std::memset(w.doc.selection.data, 200, w.doc.selection.byteSize);
        auto mask = std::make_unique<MaskItem>();
        ASSERT_TRUE(AllocPlane8(mask->plane, 120, 90));
        w.doc.masks.push_back(std::move(mask));
        auto d = Open(w);
        ASSERT_NE(d, nullptr);
        const SRect f = d->FullRect();
        Release(w, *d, f.left + f.Width() / 2, f.bottom);
        WaitIdle(w, *d);
        const int tw = d->TargetWidth();
        d->OnOK();
        ASSERT_EQ(d->Result(), 1);
        EXPECT_EQ(w.Layer().width, tw);
        if (c.secondLayer) {
            EXPECT_EQ(w.doc.width, 120) << "only the layer changes";
            // The delete-masks question is never asked when the document size stays.
            EXPECT_EQ(w.Count(u"CavasChangeToDeleteMask"), 0);
            EXPECT_EQ(w.doc.selection.width, 120);
            EXPECT_EQ(w.doc.masks.size(), 1u);
        } else if (c.answer == 7) {
            EXPECT_EQ(w.doc.width, tw);
            EXPECT_EQ(w.Count(u"CavasChangeToDeleteMask"), 1);
            EXPECT_EQ(w.doc.selection.width, tw) << "the kept selection fits the new size";
            EXPECT_EQ(w.doc.selection.height, 90);
            EXPECT_EQ(w.doc.selection.data[0], 200);
            EXPECT_EQ(w.doc.masks.size(), 1u);
        } else {
            EXPECT_EQ(w.doc.selection.data, nullptr);
            EXPECT_TRUE(w.doc.masks.empty());
        }
        FreeImageBuffer(opening);
    }
}

// Protecting with no selection shows a message. With a selection over the flat band, choosing it
// restarts the analysis and keeps the target. OK must then produce the protected resize, which on
// this picture differs from the unprotected one.
TEST(ContentResizeDialog, ProtectionRestartsTheAnalysisAndOkUsesAResultMadeWithIt)
{
    PresetSource presets;
    DialogWorld w;
    ImageBuffer16 opening{};
    FillBanded(opening, 160, 100);
    w.OpenDocument(opening);
    {
        auto d = Open(w);
        ASSERT_NE(d, nullptr);
        Send(w, d.get(), MSG_COMMAND, CContentResizeDlg::kProtectId);
        EXPECT_EQ(w.Count(u"nomasktoselect"), 1) << "nothing to protect with";
        // The first dialog is cancelled, and destroyed at the end of the block, before the
        // selection is made.
        d->OnCancel();
    }
    ASSERT_TRUE(AllocPlane8(w.doc.selection, 160, 100));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x)
            w.doc.selection.data[y * 160 + x] = x > 40 && x < 90 ? 255 : 0;
    auto d = Open(w);
    ASSERT_NE(d, nullptr);
    const SRect f = d->FullRect();
    Release(w, *d, f.left + f.Width() * 2 / 3, f.bottom);
    WaitIdle(w, *d);
    const int tw = d->TargetWidth();
    const int analyses = d->AnalysisCount();
    Send(w, d.get(), MSG_MENU_COMMAND, CContentResizeDlg::kSelection);
    EXPECT_EQ(d->ProtectMask(), w.doc.GetSelection());
    // Counted, not read from the busy flag: a quick worker may finish within the same pump.
    EXPECT_EQ(d->AnalysisCount(), analyses + 1) << "a new protection is analysed again";
    EXPECT_EQ(std::u16string(static_cast<CSButton*>(d->GetControl(CContentResizeDlg::kProtectId))->Caption()),
              std::u16string(UiText(u"menuMaskSelCur")));
    WaitIdle(w, *d);
    // Changing the protection keeps the target width. The checks after OK show that the result
    // used is one made with the protection.
    EXPECT_EQ(d->TargetWidth(), tw) << "the target stays; its preview is now stale";
    Plane8 protection{};
    // The selection is copied now because the Yes reply at OK frees it, and the reference resize
    // needs it afterwards.
    ASSERT_TRUE(AllocPlane8(protection, 160, 100));
    std::memcpy(protection.data, w.doc.selection.data, protection.byteSize);
    d->OnOK(); // and Yes: the selection goes
    ASSERT_EQ(d->Result(), 1);
    EXPECT_EQ(w.doc.selection.data, nullptr);
    ImageBuffer16 protectedResult{}, unprotected{};
    ASSERT_TRUE(ResizeDirect(opening, tw, 100, &protection, protectedResult));
    FreePlane8(protection);
    ASSERT_TRUE(ResizeDirect(opening, tw, 100, nullptr, unprotected));
    // Without this difference, the final comparison could pass with an unprotected result.
    EXPECT_FALSE(SameBytes(protectedResult, unprotected)) << "the protection matters here";
    EXPECT_TRUE(SameBytes(w.Layer(), protectedResult)) << "OK ran the resize with the protection";
    FreeImageBuffer(opening);
    FreeImageBuffer(protectedResult);
    FreeImageBuffer(unprotected);
}

// A 1 x 3000 layer still gets a full rectangle at least one pixel wide and is offered the portrait
// presets. A drag far left keeps the width at 1. OK then finds nothing to shrink, so its Result is
// not OK, a Cancel follows, and no step is added.
TEST(ContentResizeDialog, AOnePixelWideLayerOpensAndCloses)
{
    PresetSource presets;
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 1, 3000);
    w.OpenDocument(opening);
    auto d = Open(w);
    ASSERT_NE(d, nullptr);
    const SRect f = d->FullRect();
    EXPECT_GE(f.Width(), 1);
    EXPECT_TRUE(d->OfferedPresets().size() == 2u) << "portrait: 3:4 and 1:1";
    Release(w, *d, f.left - 50, f.bottom);
    EXPECT_EQ(d->TargetWidth(), 1) << "never below one pixel";
    WaitIdle(w, *d);
    d->OnOK();
    EXPECT_NE(d->Result(), 1) << "nothing to shrink";
    d->OnCancel();
    EXPECT_TRUE(SameBytes(w.Layer(), opening));
    EXPECT_EQ(w.history.steps.size(), 1u);
    FreeImageBuffer(opening);
}
