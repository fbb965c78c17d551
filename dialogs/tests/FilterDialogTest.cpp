// The filter dialog protocol: layout and view modes, the preview blended and masked into the
// layer, Apply / OK / Cancel with the temporary file, the history step's keep rule, the mask
// menu, the blend popup, and the dialog without document, picture or skin image.
#include "dialogs/BrightnessContrastDialog.h"
#include "dialogs/FilterBlendDialog.h"
#include "dialogs/FilterDialog.h"
#include "dialogs/FilterPixels.h"
#include "dialogs/Launchers.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/DocStream.h"
#include "imaging/DocumentStream.h"
#include "imaging/DocumentUi.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "ui/MessageBox.h"

#include "DialogTestSupport.h"

#include <algorithm>
#include <csignal>
#include <random>
#include <sys/resource.h>

using namespace dialogtest;

namespace {

// A filter dialog on template 157 whose preview is the gate algorithm: backup + delta.
class CGateFilter : public CFilterDialog {
public:
    // Pulls the controls' values into the members first, then hands the gate, the record's bytes
    // and the in-place flag to the dialog's preview machinery. The record is passed by address, so
    // whatever delta a test stores in it before a restart is what the job reads.
    void StartJob() override
    {
        UpdateData(1);
        ++starts;
        StartPreviewJob(&gate, &record, sizeof record, inPlace);
    }
    // The base class decides the result. The step is recorded only when OK was accepted (Result
    // 1). The tests expect its tag to stay 18 only for a pure result, and 0 otherwise.
    void OnOK() override
    {
        CFilterDialog::OnOK();
        if (Result() == 1)
            RecordHistoryStep(u"hisBricon", 18, &record, sizeof record);
    }
    // Each run of a preview job goes through this gate. Tests close it, open it or make it fail
    // through its atomic fields.
    CGateAlgorithm gate;
    // Holds the delta that the next StartJob passes. Preview() and the tests set it before calling
    // RestartPreview.
    GateRecord record;
    // Counts StartJob calls. The blend popup test reads it to tell whether closing the popup
    // started a preview.
    int starts = 0;
    bool inPlace = false; // the gate maps each pixel by itself
};

// Random 16-bit pixels with partial alphas: what a lossy stream would not give back.
void FillRandom(ImageBuffer16& image, int width, int height, uint32_t seed)
{
    // Every channel, alpha included, gets 16 random bits from a seeded generator. The same seed
    // gives the same picture in each case, and partial alphas show any loss in a stream.
    ASSERT_TRUE(AllocImage16(image, width, height));
    std::mt19937 rng(seed);
    // The generator's 32-bit output is cut to its low 16 bits for each channel in turn.
    for (uint32_t i = 0; i < image.pixelCount * 4; ++i)
        image.data[i] = uint16_t(rng());
}

// What the preview of delta makes of the backup, mixed and masked as the dialog does.
void ExpectedPreview(const ImageBuffer16& backup, int delta, int mode, int opacity, const MaskPlacement& place,
                     ImageBuffer16& out)
{
    // Starts from the backup and applies the gate's own mapping. Only B, G and R change; each is
    // clamped to 0..65535, so 65000 + 9000 becomes 65535 and 500 - 700 becomes 0. Alpha is left as
    // it was.
    ASSERT_TRUE(CopyImage16(out, backup));
    for (uint32_t i = 0; i < out.pixelCount; ++i)
        for (int c = 0; c < 3; ++c)
            out.data[size_t(i) * 4 + c] = uint16_t(std::clamp<int>(out.data[size_t(i) * 4 + c] + delta, 0, 65535));
    // Normal mode at full opacity is the algorithm's output exactly, so blending is skipped only
    // in that one case.
    if (mode != 0 || opacity < 100)
        BlendResult(out, backup, mode, opacity);
    // Pixels outside the mask fall back to the backup, at the placement's document size and layer
    // offset.
    RestrictToMask(out, backup, place);
}

int ApplyEnabled(CFilterDialog& d)
{
    // Returns -1 when the Apply control is missing or is not a message sprite, so a missing button
    // cannot pass for a disabled one (0).
    auto* apply = dynamic_cast<CMessageSprite*>(d.GetControl(CFilterDialog::kApplyId));
    return apply ? apply->Enabled() : -1;
}

void Preview(DialogWorld& w, CGateFilter& d, int delta)
{
    // The delta must be set before the restart, because StartJob hands the record's address to the
    // job.
    d.record.delta = delta;
    d.RestartPreview();
    // The job's completion arrives as posted messages, so the test pumps until the dialog no
    // longer has a job in flight, or fails after the default timeout.
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight(); }));
}

// The Apply button as the window shows it after a few frames, B G R A row by row.
std::vector<uint8_t> ApplyShown(DialogWorld& w, CFilterDialog& d)
{
    // Four pump-and-frame rounds let queued state changes reach the drawn window before it is
    // read.
    for (int i = 0; i < 4; ++i) {
        w.t.Pump();
        w.t.Frame();
    }
    CSprite* apply = d.GetControl(CFilterDialog::kApplyId);
    if (!apply)
        return {};
    // The button's own rectangle in window coordinates. The loops below clamp it to the surface,
    // so a button partly off-window still gives only real pixels.
    const SRect r = apply->LocalToWindowRect({0, 0, apply->Width(), apply->Height()});
    int width = 0, height = 0;
    const std::vector<uint8_t> surface = w.t.Input().ReadSurface(width, height);
    std::vector<uint8_t> out;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, width); ++x)
            out.insert(out.end(), &surface[(size_t(y) * width + x) * 4], &surface[(size_t(y) * width + x) * 4] + 4);
    // An empty vector means there is no Apply control. Otherwise the bytes come row by row, four
    // per pixel.
    return out;
}

} // namespace

TEST(FilterDialog, LayoutCoversThePageAndTheViewModesPlaceTheViews)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPattern(picture, 64, 48);
    w.OpenDocument(picture);
    // A full selection (255 everywhere), so the dialog starts with a mask that covers the whole
    // picture.
    ASSERT_TRUE(AllocPlane8(w.doc.selection, 64, 48));
    std::memset(w.doc.selection.data, 255, w.doc.selection.byteSize);
    auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // The left column's width. Every view, panel and progress position below is checked relative
    // to it.
    const int c = d->ColumnWidth();
    EXPECT_GT(c, 200);
    // The editor link's page area is {0, 40, 1280, 800}, so the dialog should cover it exactly:
    // top 40 and height 800 - 40 = 760.
    const SRect r = d->Rect();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.Width(), 1280);
    EXPECT_EQ(r.Height(), 760);
    const int W = 1280, H = 760;
    // OK, control 2 and Apply sit on one row 40 pixels above the dialog's bottom, at x 5, 70 and
    // 165.
    EXPECT_EQ(d->GetControl(1)->Rect().left, 5);
    EXPECT_EQ(d->GetControl(1)->Rect().top, H - 40);
    EXPECT_EQ(d->GetControl(2)->Rect().left, 70);
    EXPECT_EQ(d->GetControl(CFilterDialog::kApplyId)->Rect().left, 165);
    // No preview has run yet, so Apply starts disabled.
    EXPECT_EQ(ApplyEnabled(*d), 0) << "Apply waits for a preview";
    EXPECT_EQ(d->ViewPanel().Rect().left, c + 10);
    EXPECT_EQ(d->ViewPanel().Rect().top, 50);
    // Seven panel items are expected with an editor page present. Without one, the last test
    // expects only four.
    EXPECT_EQ(d->ViewPanel().ItemCount(), 7) << "four modes, canvas, blend, mask";
    // The view area runs from 35 pixels right of the column to 5 pixels inside the right and
    // bottom edges, starting at y 30.
    const SRect v = d->ViewRect();
    EXPECT_EQ(v.left, c + 35);
    EXPECT_EQ(v.top, 30);
    EXPECT_EQ(v.right, W - 5);
    EXPECT_EQ(v.bottom, H - 5);
    EXPECT_EQ(d->ProgressRect().left, c + 5);
    EXPECT_EQ(d->ProgressRect().top, 250);
    EXPECT_EQ(d->ProgressRect().right, c + 20);
    EXPECT_EQ(d->ProgressRect().bottom, H - 50);
    // A fresh dialog opens in the after-only view mode.
    EXPECT_EQ(d->ViewMode(), kViewAfter);
    EXPECT_FALSE(d->TempFileName().empty());
    // Held while the dialog is open: another copy starting meanwhile leaves it.
    EXPECT_FALSE(platform::DeleteFileUnlessHeld(d->TempFileName()));

    // Side-by-side and above-below split the view area at integer halves. With an odd width the
    // after view is one pixel wider.
    const int vw = v.Width(), vh = v.Height();
    struct Case {
        int mode;
        bool before, after;
        SRect beforeRect, afterRect;
        int width;
    };
    // In canvas mode neither view is shown and the dialog narrows to c + 35, the left edge of the
    // view area, so the page's canvas shows through.
    const Case cases[] = {
        {kViewBefore, true, false, {v.left, v.top, v.right, v.bottom}, {}, W},
        {kViewSideBySide, true, true, {v.left, v.top, v.left + vw / 2, v.bottom}, {v.left + vw / 2, v.top, v.right, v.bottom}, W},
        {kViewAboveBelow, true, true, {v.left, v.top, v.right, v.top + vh / 2}, {v.left, v.top + vh / 2, v.right, v.bottom}, W},
        {kViewCanvas, false, false, {}, {}, c + 35},
        {kViewAfter, false, true, {}, {v.left, v.top, v.right, v.bottom}, W},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        // Cleared before each mode change so that only the change into canvas mode can mark the
        // document.
        w.doc.modified = 0;
        // Sets one of the five modes. The loop ends on kViewAfter, which is the mode the
        // out-of-range check below must keep.
        d->SetViewMode(k.mode);
        EXPECT_EQ(d->ViewMode(), k.mode);
        EXPECT_EQ(d->BeforeView().IsVisible() != 0, k.before);
        EXPECT_EQ(d->AfterView().IsVisible() != 0, k.after);
        if (k.before) {
            EXPECT_EQ(d->BeforeView().Rect(), k.beforeRect);
        }
        if (k.after) {
            EXPECT_EQ(d->AfterView().Rect(), k.afterRect);
        }
        EXPECT_EQ(d->Width(), k.width);
        EXPECT_EQ(d->Height(), H);
        EXPECT_EQ(w.doc.modified, k.mode == kViewCanvas ? 1 : 0) << "the canvas shows the result in mode 4";
        // Each mode has a panel button at kViewButtonFirst plus the mode number, and exactly the
        // chosen one is checked.
        PanelItem* item = d->ViewPanel().FindItem(CFilterDialog::kViewButtonFirst + k.mode);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->checked, 1);
    }
    // Mode 7 is out of range and is ignored. The mode stays at the last valid one, kViewAfter.
    d->SetViewMode(7);
    EXPECT_EQ(d->ViewMode(), kViewAfter) << "no such mode";
    // In mode 4 every finished preview marks the document so the canvas shows it.
    d->SetViewMode(kViewCanvas);
    w.doc.modified = 0;
    // A finished preview in canvas mode must set modified again after the test cleared it.
    Preview(w, *d, 10);
    EXPECT_EQ(w.doc.modified, 1);
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(FilterDialog, PreviewIsBlendedAndMaskedIntoTheLayer)
{
    struct Case {
        int mode, opacity;
        bool mask;
        const char* why;
    };
    // Each case gets a fresh world, so the blend mode, opacity and mask of one case never carry
    // into the next.
    const Case cases[] = {
        {0, 100, false, "normal at 100 %: the algorithm's output exactly"},
        {0, 0, false, "opacity 0: the backup's colours, the output's alpha"},
        {0, 40, false, "opacity 40"},
        {1, 100, false, "darken"},
        {0, 100, true, "the selection as mask; part of the layer outside the document"},
        {6, 40, true, "screen at 40 % inside the mask"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        DialogWorld w;
        ImageBuffer16 base{}, top{};
        FillPattern(base, 64, 48);
        // The filtered layer is 40 by 30 random pixels. At y 9 all of its 30 rows fall inside the
        // 48-row document.
        FillRandom(top, 40, 30, 7);
        w.OpenDocument(base);
        ASSERT_TRUE(w.doc.AddLayer(top, u"top"));
        w.doc.SetCurrentLayer(1);
        w.doc.layers[1]->x = 40; // 16 of its 40 columns lie inside the document
        w.doc.layers[1]->y = 9;
        ASSERT_TRUE(AllocPlane8(w.doc.selection, 64, 48));
        // Selection columns cycle through 0, 128 and 255 by x modulo 3, which tests fully-out,
        // half-in and fully-in pixels.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                w.doc.selection.data[y * 64 + x] = uint8_t(x % 3 == 0 ? 0 : x % 3 == 1 ? 128 : 255);
        // The dialog opens with the selection as its mask. Cases without a mask switch to the
        // whole picture through the menu command.
        auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        if (!k.mask)
            Send(w, d.get(), MSG_MENU_COMMAND, CFilterDialog::kMaskWholePicture);
        // The members are set directly, and StartJob's UpdateData runs before the job starts.
        d->m_blendMode = uint16_t(k.mode);
        d->m_opacity = uint16_t(k.opacity);
        // A delta of 9000 pushes many of the random channels past 65535, so the clamp in both the
        // gate and ExpectedPreview is exercised.
        Preview(w, *d, 9000);
        ImageBuffer16 expected{};
        // The mask placement gives the document size 64×48 and the layer's offset (40, 9), so the
        // selection is read at each layer pixel's place in the document.
        const MaskPlacement place{k.mask ? &w.doc.selection : nullptr, 64, 48, 40, 9};
        // The expected picture is built from the unfiltered top layer, because that is the
        // dialog's backup.
        ExpectedPreview(top, 9000, k.mode, k.opacity, place, expected);
        EXPECT_TRUE(SameBytes(w.Layer(), expected));
        // At opacity 0 the first ten pixels must keep the original blue channel. Their alpha is
        // untouched by the gate in any case.
        if (k.mode == 0 && k.opacity == 0) {
            for (uint32_t i = 0; i < 10; ++i) {
                EXPECT_EQ(w.Layer().data[i * 4], top.data[i * 4]);
                EXPECT_EQ(w.Layer().data[i * 4 + 3], top.data[i * 4 + 3]);
            }
        }
        EXPECT_TRUE(SameBytes(d->BackupImage(), top)) << "the backup stays the picture before";
        // A successful preview enables Apply.
        EXPECT_EQ(ApplyEnabled(*d), 1);
        d->OnCancel();
        // Cancel restores the backup into the layer in every case.
        EXPECT_TRUE(SameBytes(w.Layer(), top));
        for (ImageBuffer16* b : {&base, &top, &expected})
            FreeImageBuffer(*b);
    }
}

// Plain results trade places with the layer's picture: the next job writes what the layer held
// before, so each preview, a blended one after them, Apply and Cancel must still see whole,
// right pictures.
TEST(FilterDialog, PreviewAfterPreviewKeepsEveryResultWhole)
{
    struct Step {
        int delta, opacity;
        bool apply;
    };
    // The steps mix plain previews, which can trade buffers with the layer, with one blended
    // preview at 40 % and one Apply, so every kind of picture passes through the buffers.
    const Step steps[] = {
        {1000, 100, false}, {-700, 100, false}, {3000, 100, false}, {500, 40, false},
        {-2000, 100, false}, {800, 100, true},  {-300, 100, false}, {0, 100, false},
    };
    DialogWorld w;
    ImageBuffer16 opening{}, before{}, expected{};
    FillRandom(opening, 53, 29, 5);
    w.OpenDocument(opening);
    // This is the test's own copy of the picture each preview starts from. It moves on only at
    // Apply.
    ASSERT_TRUE(CopyImage16(before, opening));
    auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // A null mask at offset 0,0 for the whole 53×29 picture.
    const MaskPlacement none{nullptr, 53, 29, 0, 0};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.delta);
        d->m_opacity = uint16_t(s.opacity);
        Preview(w, *d, s.delta);
        // Every preview is computed from the before picture, never from the previous preview's
        // result.
        ExpectedPreview(before, s.delta, 0, s.opacity, none, expected);
        EXPECT_TRUE(SameBytes(w.Layer(), expected));
        EXPECT_TRUE(SameBytes(d->BackupImage(), before)) << "the backup is never the work picture";
        if (s.apply) {
            ASSERT_TRUE(d->Apply());
            // After Apply, the applied result is the new starting point for later previews.
            ASSERT_TRUE(CopyImage16(before, w.Layer()));
        }
    }
    d->OnCancel();
    // Even after an Apply, Cancel must restore the picture from before the dialog opened. The test
    // on Apply below checks that this picture is kept in the temporary file.
    EXPECT_TRUE(SameBytes(w.Layer(), opening));
    for (ImageBuffer16* b : {&opening, &before, &expected})
        FreeImageBuffer(*b);
}

// The dialog takes no copy of the layer when it opens: its "before" is the layer's own picture
// until the first change. Whatever the user does then, the before picture and the layer must be
// what a dialog with a copy of its own would show, and Cancel must give the opening picture back.
TEST(FilterDialog, UserSequencesKeepTheBeforePictureWithoutACopyAtOpening)
{
    enum Kind { Preview_, Fail, ApplyIt };
    struct Act {
        Kind kind;
        int delta = 0;
        int opacity = 100;
        bool mask = false;
    };
    struct Case {
        const char* why;
        std::vector<Act> acts;
        bool ok; // else Cancel
    };
    // Each case is a sequence of user actions ended by OK or Cancel. Fail marks a preview whose
    // job returns 0.
    const Case cases[] = {
        {"open, Cancel", {}, false},
        {"open, OK without a preview", {}, true},
        {"preview, Cancel", {{Preview_, 1500}}, false},
        {"preview, preview, Cancel", {{Preview_, 1500}, {Preview_, -900}}, false},
        {"preview, OK", {{Preview_, 1500}}, true},
        {"the selection as mask, OK", {{Preview_, 2500, 100, true}}, true},
        {"the selection as mask, then the whole picture, Cancel",
         {{Preview_, 2500, 100, true}, {Preview_, 700}, {Preview_, -400}},
         false},
        {"opacity 40, then plain, Cancel", {{Preview_, 3000, 40}, {Preview_, 1200}}, false},
        {"plain, then opacity 40, OK", {{Preview_, 1200}, {Preview_, 3000, 40}}, true},
        {"Apply before any preview, preview, Cancel", {{ApplyIt}, {Preview_, 800}}, false},
        {"Apply before any preview, preview, OK", {{ApplyIt}, {Preview_, 800}}, true},
        {"preview, Apply, preview, Cancel", {{Preview_, 800}, {ApplyIt}, {Preview_, -1600}}, false},
        {"masked, Apply, plain, opacity 40, OK",
         {{Preview_, 2000, 100, true}, {ApplyIt}, {Preview_, 500}, {Preview_, -3000, 40}},
         true},
        {"a failed first preview, Cancel", {{Fail, 900}}, false},
        {"a failed first preview, then masked, Cancel", {{Fail, 900}, {Preview_, 900, 100, true}}, false},
        {"preview, a failed one, Cancel", {{Preview_, 1100}, {Fail, 600}}, false},
        {"preview, a failed one, preview, OK", {{Preview_, 1100}, {Fail, 600}, {Preview_, 300}}, true},
    };
    // Small, odd sizes keep each case fast and catch width or height mix-ups.
    constexpr int W = 37, H = 23;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DialogWorld w;
        ImageBuffer16 opening{}, before{}, layer{};
        FillRandom(opening, W, H, 23);
        // Two layers, so the filtered layer sits above a plain base and the history's open step
        // holds both.
        w.OpenDocument(opening, true);
        auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        // A selection made after the dialog opened on the whole picture, for the mask menu.
        ASSERT_TRUE(AllocPlane8(w.doc.selection, W, H));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                w.doc.selection.data[y * W + x] = uint8_t((x / 4 + y / 3) % 2 ? 255 : 0);
        // Tracks the dialog's mask choice. It starts false because the dialog opened before any
        // selection existed.
        bool masked = false;
        // The layer buffer's address at opening, used to tell whether a later step swapped buffers
        // or copied them.
        const uint16_t* const openingPixels = w.Layer().data;
        EXPECT_EQ(d->BackupImage().data, openingPixels) << "no copy at opening";
        EXPECT_TRUE(SameBytes(d->BackupImage(), opening));
        ASSERT_TRUE(CopyImage16(before, opening));
        ASSERT_TRUE(CopyImage16(layer, opening));
        // pure mirrors the history rule. The last preview must be unmasked, at 100 % opacity and
        // with no Apply before it for the step to keep tag 18.
        bool applied = false, pure = true, changed = false;
        size_t failures = 0;
        for (size_t i = 0; i < c.acts.size(); ++i) {
            const Act& a = c.acts[i];
            SCOPED_TRACE(i);
            if (a.kind == ApplyIt) {
                ASSERT_TRUE(d->Apply());
                // After Apply, the applied layer becomes the reference that later previews and a
                // failed preview fall back to.
                ASSERT_TRUE(CopyImage16(before, layer));
                applied = true;
                pure = false;
            } else {
                // The menu command is sent only when the mask choice changes, so no extra job is
                // started.
                if (a.mask != masked) {
                    Send(w, d.get(), MSG_MENU_COMMAND,
                         a.mask ? CFilterDialog::kMaskSelection : CFilterDialog::kMaskWholePicture);
                    masked = a.mask;
                }
                d->m_opacity = uint16_t(a.opacity);
                // A result of 0 makes the gate's Run report failure for this preview only. It is
                // reset to 1 right after.
                d->gate.result.store(a.kind == Fail ? 0 : 1);
                Preview(w, *d, a.delta);
                // Settle waits for the worker and handles its posts, so the failure message is
                // recorded before the count is checked.
                w.Settle();
                d->gate.result.store(1);
                if (a.kind == Fail) {
                    ++failures;
                    // A failed preview must leave the layer equal to the before picture.
                    ASSERT_TRUE(CopyImage16(layer, before)) << "a failed preview shows the picture without it";
                } else {
                    const MaskPlacement place{a.mask ? &w.doc.selection : nullptr, W, H, 0, 0};
                    ExpectedPreview(before, a.delta, 0, a.opacity, place, layer);
                    // Recomputed after each successful preview, because only the last one decides
                    // the history tag.
                    pure = !a.mask && a.opacity == 100 && !applied;
                    if (!changed) {
                        // The first change: a plain result takes the layer's place and the
                        // layer's old picture is the before one; any other copies it first.
                        const bool plain = !a.mask && a.opacity == 100;
                        // On the first change, a plain result takes the layer's place: the backup
                        // keeps the opening buffer and the layer gets a new one. A masked or
                        // blended result copies first, so the layer keeps its buffer and the
                        // backup is the copy.
                        EXPECT_EQ(d->BackupImage().data == openingPixels, plain);
                        EXPECT_EQ(w.Layer().data == openingPixels, !plain);
                        changed = true;
                    }
                }
            }
            EXPECT_TRUE(SameBytes(w.Layer(), layer)) << "the layer";
            EXPECT_TRUE(SameBytes(d->BackupImage(), before)) << "the before picture";
            // Until something changes, the before picture and the layer are one buffer. After that
            // they must never share storage.
            if (!changed) {
                EXPECT_EQ(d->BackupImage().data, w.Layer().data) << "still no copy";
            } else {
                EXPECT_NE(d->BackupImage().data, w.Layer().data);
            }
        }
        if (c.ok) {
            d->OnOK();
            ASSERT_EQ(d->Result(), 1);
            d.reset();
            EXPECT_TRUE(SameBytes(w.Layer(), layer)) << "OK keeps the last result";
            // OK adds exactly one layer step after the open step.
            ASSERT_EQ(w.history.steps.size(), 2u);
            EXPECT_EQ(w.history.steps[1].kind, kHistoryLayer);
            EXPECT_EQ(w.history.steps[1].tag, pure ? 18 : 0);
            // Replaying step 0 must bring back the opening picture, and step 1 the final result.
            // This proves the step holds the right pixels both ways.
            ASSERT_TRUE(w.history.GoToStep(0, StepReplay::Force));
            EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
            ASSERT_TRUE(w.history.GoToStep(1, StepReplay::Force));
            EXPECT_TRUE(SameBytes(w.Layer(), layer)) << "redo";
        } else {
            // Read before Cancel and reset, because the dialog is gone when the file's removal is
            // checked.
            const std::u16string file = d->TempFileName();
            d->OnCancel();
            EXPECT_EQ(d->Result(), 2);
            d.reset();
            EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "Cancel";
            EXPECT_EQ(w.history.steps.size(), 1u);
            EXPECT_FALSE(platform::PathExists(file));
        }
        // Only failed previews produce messages, one each. Any other message box fails the case.
        EXPECT_EQ(w.messages.size(), failures) << "a failed preview is said, nothing else";
        for (ImageBuffer16* b : {&opening, &before, &layer})
            FreeImageBuffer(*b);
    }
}

// A first plain preview of a pixel-by-pixel job writes over the layer, a band at a time, and
// leaves the before picture to the history's current step. Whatever comes next (a preview stopped half way over the
// layer, a failed one, another preview, the before view, Apply, a blended preview) must see the
// before picture exactly as it was, and Cancel must give the picture from before the dialog back.
TEST(FilterDialog, ABeforePictureLeftToTheHistoryComesBackExactly)
{
    enum Kind { Preview_, Stopped, Fail, ApplyIt, ShowBefore };
    struct Act {
        Kind kind;
        int delta = 0;
        int opacity = 100;
    };
    struct Case {
        const char* why;
        std::vector<Act> acts;
        bool ok; // else Cancel
    };
    // Each case runs twice: once where the open step holds the document, and once where a later
    // layer step holds the layer.
    const Case cases[] = {
        {"preview, Cancel", {{Preview_, 1500}}, false},
        {"preview, preview, Cancel", {{Preview_, 1500}, {Preview_, -900}}, false},
        {"preview, OK", {{Preview_, 1500}}, true},
        {"preview, preview, OK", {{Preview_, 1500}, {Preview_, -900}}, true},
        {"a preview stopped half way, Cancel", {{Stopped, 1500}}, false},
        {"a preview stopped half way, its restart, Cancel", {{Stopped, 1500, -700}}, false},
        {"a preview stopped half way, its restart, OK", {{Stopped, 1500, -700}}, true},
        {"preview, the before view, Cancel", {{Preview_, 2000}, {ShowBefore}}, false},
        {"preview, Apply, preview, Cancel", {{Preview_, 800}, {ApplyIt}, {Preview_, -1600}}, false},
        {"preview, Apply, preview, OK", {{Preview_, 800}, {ApplyIt}, {Preview_, -1600}}, true},
        {"a failed preview, Cancel", {{Fail, 900}}, false},
        {"a failed preview, preview, OK", {{Fail, 900}, {Preview_, 300}}, true},
        {"preview, opacity 40, OK", {{Preview_, 1200}, {Preview_, 3000, 40}}, true},
    };
    // One layer (the open step holds the document) and the top one of two (a layer step holds it).
    for (const bool twoLayers : {false, true})
        for (const Case& c : cases) {
            // The trace names both the case and the layer layout, because the loop is nested.
            SCOPED_TRACE(std::string(c.why) + (twoLayers ? ", two layers" : ", one layer"));
            // A job over the layer runs in bands (here of 8 rows): a stopped one in its second.
            constexpr int W = 41, H = 19;
            DialogWorld w;
            ImageBuffer16 opening{}, before{}, layer{};
            FillRandom(opening, W, H, 31);
            w.OpenDocument(opening, twoLayers);
            if (twoLayers) {
                // Adds a layer step on top of the open step, so the history's current step holds
                // the top layer by itself.
                ASSERT_TRUE(w.history.AddStep(kHistoryLayer, -1, u"step", false, 0, nullptr, 0));
            }
            // The step count before the dialog. OK must add exactly one step and Cancel none.
            const size_t steps = w.history.steps.size();
            auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
            ASSERT_NE(d, nullptr);
            // Runs the gate in place. Run then skips its copy and maps the layer's own pixels,
            // with no separate destination.
            d->inPlace = true;
            // A band of W pixels × 8 rows × 8 bytes per pixel is 8 rows, so the 19 rows run as
            // bands of 8, 8 and 3.
            d->m_overLayerBandBytes = size_t(W) * 8 * 8;
            const uint16_t* const openingPixels = w.Layer().data;
            ASSERT_TRUE(CopyImage16(before, opening));
            ASSERT_TRUE(CopyImage16(layer, opening));
            // Same bookkeeping as the previous test: before follows Apply, and pure follows the
            // last successful preview.
            bool applied = false, pure = true;
            size_t failures = 0;
            for (size_t i = 0; i < c.acts.size(); ++i) {
                const Act& a = c.acts[i];
                SCOPED_TRACE(i);
                if (a.kind == ApplyIt) {
                    ASSERT_TRUE(d->Apply());
                    ASSERT_TRUE(CopyImage16(before, layer));
                    applied = true;
                    pure = false;
                } else if (a.kind == ShowBefore) {
                    // Showing the side-by-side view needs the before picture at hand. After that
                    // it must no longer be left to the history, and it must match the test's copy.
                    d->SetViewMode(kViewSideBySide);
                    EXPECT_FALSE(d->BeforeInHistory());
                    EXPECT_TRUE(SameBytes(d->BackupImage(), before)) << "the before view's picture";
                    d->SetViewMode(kViewAfter);
                } else if (a.kind == Stopped) {
                    // The job maps its first band into the layer, waits in the second, and the
                    // user changes the slider (a restart, a.opacity its new delta) or presses
                    // Cancel: the layer is half new, half old.
                    d->gate.freeRuns.store(1);
                    d->gate.open.store(false);
                    // The run count before the restart. The wait below needs two more runs: the
                    // first band and the second band's entry.
                    const int runs = d->gate.runs.load();
                    d->record.delta = a.delta;
                    d->RestartPreview();
                    ASSERT_TRUE(w.PumpUntil([&] { return d->gate.runs.load() > runs + 1; }));
                    EXPECT_TRUE(d->BeforeInHistory()) << "the first preview runs over the layer";
                    // The job ran over the layer itself, so the layer keeps its buffer and its
                    // first band already differs from the before picture.
                    EXPECT_EQ(w.Layer().data, openingPixels);
                    EXPECT_FALSE(SameBytes(w.Layer(), before)) << "a band is in";
                    if (a.opacity != 100) {
                        // The restart reads the before picture back and waits at the gate too.
                        d->record.delta = a.opacity;
                        d->RestartPreview();
                        // The restarted job's first band also uses the closed gate. The test waits
                        // for it and then opens the gate for the rest.
                        ASSERT_TRUE(w.PumpUntil([&] { return d->gate.runs.load() > runs + 2; }));
                        d->gate.open.store(true);
                        ASSERT_TRUE(w.PumpUntil([&] { return !d->JobInFlight(); }));
                        ExpectedPreview(before, a.opacity, 0, 100, MaskPlacement{nullptr, W, H, 0, 0}, layer);
                    }
                } else {
                    d->m_opacity = uint16_t(a.opacity);
                    d->gate.result.store(a.kind == Fail ? 0 : 1);
                    // Only a successful first preview must run over the layer and leave the before
                    // picture to the history.
                    const bool first = i == 0;
                    Preview(w, *d, a.delta);
                    w.Settle();
                    d->gate.result.store(1);
                    if (first && a.kind == Preview_) {
                        // Nothing is held as the before picture: the dialog owns no backup, and
                        // the layer buffer is the one it opened with.
                        EXPECT_TRUE(d->BeforeInHistory()) << "no before picture held";
                        EXPECT_FALSE(d->BackupOwned());
                        EXPECT_EQ(w.Layer().data, openingPixels) << "written over the layer";
                    }
                    if (a.kind == Fail) {
                        ++failures;
                        // After a failure the expected layer is the before picture, whatever
                        // preview came before it.
                        ASSERT_TRUE(CopyImage16(layer, before)) << "a failed preview shows the picture without it";
                    } else {
                        ExpectedPreview(before, a.delta, 0, a.opacity, MaskPlacement{nullptr, W, H, 0, 0}, layer);
                        pure = a.opacity == 100 && !applied;
                    }
                }
                // A stopped preview that was not restarted leaves the layer half new, so it has no
                // whole expected picture to compare against.
                if (a.kind != Stopped || a.opacity != 100) {
                    EXPECT_TRUE(SameBytes(w.Layer(), layer)) << "the layer";
                }
            }
            if (c.ok) {
                d->OnOK();
                ASSERT_EQ(d->Result(), 1);
                d.reset();
                EXPECT_TRUE(SameBytes(w.Layer(), layer)) << "OK keeps the last result";
                ASSERT_EQ(w.history.steps.size(), steps + 1);
                // The dialog's step is the last one, and it keeps tag 18 only when the last
                // preview was pure.
                EXPECT_EQ(w.history.steps.back().tag, pure ? 18 : 0);
                // Going to the step before the dialog's one must give back the opening picture,
                // whether that picture comes from the open step or from the extra layer step.
                ASSERT_TRUE(w.history.GoToStep(int(steps) - 1, StepReplay::Force));
                EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
            } else {
                const std::u16string file = d->TempFileName();
                d->OnCancel();
                EXPECT_EQ(d->Result(), 2);
                d.reset();
                EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "Cancel";
                EXPECT_EQ(w.history.steps.size(), steps);
                // Cancel removes the temporary file as well.
                EXPECT_FALSE(platform::PathExists(file));
            }
            EXPECT_EQ(w.messages.size(), failures) << "a failed preview is said, nothing else";
            for (ImageBuffer16* b : {&opening, &before, &layer})
                FreeImageBuffer(*b);
        }
}

// Where the history does not hold the layer as it is, or the before picture is wanted while the
// job runs, the first preview keeps the layer's picture as the before one: Cancel then gives back
// what the layer held when the dialog opened, not what the history holds.
TEST(FilterDialog, APictureTheHistoryDoesNotHoldStaysInTheDialog)
{
    // Each case names one condition under which the first preview must keep the before picture in
    // the dialog instead of leaving it to the history.
    struct Case {
        const char* why;
        bool twoLayersOpenStep; // the current step is a whole document of two layers
        bool changedWithoutAStep;
        int viewMode;
        bool masked;
        int opacity;
        bool inPlace;
    };
    // Only the last case meets none of those conditions, so only it leaves the before picture to
    // the history.
    const Case cases[] = {
        {"the layer changed after its step", false, true, kViewAfter, false, 100, true},
        {"a step of two layers", true, false, kViewAfter, false, 100, true},
        {"the before view shown", false, false, kViewSideBySide, false, 100, true},
        {"the selection as mask", false, false, kViewAfter, true, 100, true},
        {"opacity 40", false, false, kViewAfter, false, 40, true},
        {"a job that reads its neighbours", false, false, kViewAfter, false, 100, false},
        {"written over the layer (the control)", false, false, kViewAfter, false, 100, true},
    };
    constexpr int W = 23, H = 14;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DialogWorld w;
        ImageBuffer16 opening{}, expected{};
        FillRandom(opening, W, H, 8);
        w.OpenDocument(opening, c.twoLayersOpenStep);
        // Flips bits in one channel without adding a history step, so the history no longer holds
        // the layer as it is.
        if (c.changedWithoutAStep)
            w.Layer().data[7] ^= 0x0101;
        // The reference becomes the layer as the dialog will see it, including the flipped
        // channel.
        ASSERT_TRUE(CopyImage16(opening, w.Layer())); // the picture when the dialog opens
        auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        // inPlace false stands for a job that reads neighbouring pixels, which cannot write over
        // its own source.
        d->inPlace = c.inPlace;
        d->SetViewMode(c.viewMode);
        if (c.masked) {
            ASSERT_TRUE(AllocPlane8(w.doc.selection, W, H));
            std::memset(w.doc.selection.data, 200, size_t(W) * H);
            Send(w, d.get(), MSG_MENU_COMMAND, CFilterDialog::kMaskSelection);
            // Waits for any job the mask change started, so the preview below starts from a
            // settled dialog.
            ASSERT_TRUE(w.PumpUntil([&] { return !d->JobInFlight(); }));
        }
        d->m_opacity = uint16_t(c.opacity);
        Preview(w, *d, 2500);
        // The control case is picked out by its description.
        const bool control = std::string(c.why).find("control") != std::string::npos;
        EXPECT_EQ(d->BeforeInHistory(), control);
        const MaskPlacement place{c.masked ? &w.doc.selection : nullptr, W, H, 0, 0};
        // The expected preview is computed from the picture at opening, mask and opacity included.
        ExpectedPreview(opening, 2500, 0, c.opacity, place, expected);
        EXPECT_TRUE(SameBytes(w.Layer(), expected)) << "the preview";
        d->OnCancel();
        d.reset();
        // Cancel must restore the layer as it was at opening, even where it differs from what the
        // history holds.
        EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "Cancel gives back the picture the dialog opened on";
        for (ImageBuffer16* b : {&opening, &expected})
            FreeImageBuffer(*b);
    }
}

TEST(FilterDialog, ApplyKeepsTheOpeningPictureOnceAndCancelBringsItBackExactly)
{
    DialogWorld w;
    ImageBuffer16 opening{};
    FillRandom(opening, 50, 37, 11);
    w.OpenDocument(opening);
    auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // The temporary file's name is fixed at opening, and both Applies are expected to use that one
    // file.
    const std::u16string file = d->TempFileName();
    Preview(w, *d, 1000);
    ASSERT_TRUE(d->Apply());
    EXPECT_EQ(d->Applied(), 1);
    // Apply disables itself until a new preview gives it something to apply.
    EXPECT_EQ(ApplyEnabled(*d), 0) << "until the next preview";
    std::vector<uint8_t> first;
    ASSERT_TRUE(platform::ReadWholeFile(file, first));
    {
        // The exact pixel mode reads the layer back bit for bit. The random alphas would show any
        // lossy round trip.
        CDocMemStream stream(first);
        stream.pixelMode = PixelStreamMode::Exact;
        ImageBuffer16 back{};
        ASSERT_TRUE(ReadLayerPixels(stream, back));
        EXPECT_TRUE(SameBytes(back, opening)) << "the file holds the opening picture, losslessly";
        FreeImageBuffer(back);
    }
    // After Apply the backup holds the applied result, so the next preview starts from it.
    EXPECT_TRUE(SameBytes(d->BackupImage(), w.Layer())) << "the result is the new before";
    Preview(w, *d, 500);
    ASSERT_TRUE(d->Apply());
    std::vector<uint8_t> second;
    ASSERT_TRUE(platform::ReadWholeFile(file, second));
    // The second Apply leaves the file byte for byte as it was, so it still holds the picture from
    // before the first Apply.
    EXPECT_EQ(first, second) << "written once";
    // Cleared so that the check after Cancel sees Cancel's own marking.
    w.doc.modified = 0;
    d->OnCancel();
    EXPECT_EQ(d->Result(), 2);
    EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "Cancel after two Applies: the opening picture";
    EXPECT_FALSE(platform::PathExists(file));
    // Restoring the opening picture marks the document modified again.
    EXPECT_EQ(w.doc.modified, 1);
    EXPECT_TRUE(w.messages.empty());
    FreeImageBuffer(opening);
}

TEST(FilterDialog, ApplyIsDrawnAsItsStateAfterEveryPreviewAndApply)
{
    // The state flag alone hides a button left drawn as it was: the window's pixels must show
    // what a full redraw shows.
    DialogWorld w;
    ImageBuffer16 opening{};
    FillRandom(opening, 50, 37, 5);
    w.OpenDocument(opening);
    auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // Pushed as the window's modal sprite, so the window's frames draw it and its pixels can be
    // read.
    w.t.window->PushModal(d.get());
    // Full opacity, so the dialog's pixels are drawn at their own colours.
    d->SetOpacity(255);
    d->SetAllDirty(1);
    // The disabled button as drawn at opening, the reference for every later disabled state.
    const std::vector<uint8_t> disabled = ApplyShown(w, *d);
    ASSERT_TRUE(std::any_of(disabled.begin(), disabled.end(), [](uint8_t v) { return v != 0; })) << "drawn";
    ASSERT_FALSE(disabled.empty());
    ASSERT_EQ(ApplyEnabled(*d), 0);
    // Marks the dialog and the button fully dirty before reading. This gives what a complete
    // redraw shows, to compare with the incremental drawing.
    auto redrawn = [&] {
        d->SetAllDirty(1);
        if (CSprite* apply = d->GetControl(CFilterDialog::kApplyId))
            apply->SetAllDirty(1);
        return ApplyShown(w, *d);
    };
    // Two rounds show that enable-then-disable drawing repeats correctly, not just once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Preview(w, *d, 700 + round);
        ASSERT_EQ(ApplyEnabled(*d), 1);
        const std::vector<uint8_t> afterPreview = ApplyShown(w, *d);
        EXPECT_NE(afterPreview, disabled) << "drawn enabled after the preview";
        // The incrementally drawn button must match a full redraw exactly, so a state change that
        // was not repainted fails here.
        EXPECT_EQ(afterPreview, redrawn());
        ASSERT_TRUE(d->Apply());
        ASSERT_EQ(ApplyEnabled(*d), 0);
        const std::vector<uint8_t> afterApply = ApplyShown(w, *d);
        EXPECT_EQ(afterApply, disabled) << "drawn disabled again after Apply";
        EXPECT_EQ(afterApply, redrawn());
    }
    d->OnCancel();
    w.t.window->PopModal(d.get());
    FreeImageBuffer(opening);
}

TEST(FilterDialog, TheProgressBarsEmptyPartShowsTheDialogsFace)
{
    // The bar runs down the column under the view modes: idle, it must not be a black strip;
    // running, its empty part is the face a step darker.
    DialogWorld w;
    ImageBuffer16 opening{};
    FillRandom(opening, 50, 37, 9);
    w.OpenDocument(opening);
    auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    w.t.window->PushModal(d.get());
    d->SetOpacity(255);
    d->SetAllDirty(1);
    // The progress rectangle in window coordinates, where the surface is read.
    const SRect bar = d->LocalToWindowRect(d->ProgressRect());
    ASSERT_GT(bar.Height(), 100);
    struct Shown {
        // The number of rows from the bar's bottom up to and including the highest row that has a
        // pixel neither face nor trough.
        int fillReach = 0;  // from the bottom up to the highest row neither face nor trough
        int troughRows = 0; // rows all of the face at three quarters
        int blackPixels = 0;
    };
    // The bar as the window shows it, against the face beside it in the same row.
    auto shown = [&] {
        for (int i = 0; i < 4; ++i) {
            w.t.Pump();
            w.t.Frame();
        }
        int width = 0, height = 0;
        const std::vector<uint8_t> s = w.t.Input().ReadSurface(width, height);
        Shown out;
        for (int y = bar.top; y < bar.bottom; ++y) {
            // The face colour is sampled 3 pixels left of the bar in the same row, so each row is
            // judged against its own background.
            const uint8_t* face = &s[(size_t(y) * width + bar.left - 3) * 4];
            bool filled = false, trough = true;
            for (int x = bar.left; x < bar.right; ++x) {
                const uint8_t* p = &s[(size_t(y) * width + x) * 4];
                bool isFace = true, isTrough = true;
                for (int c = 0; c < 3; ++c) {
                    isFace &= p[c] == face[c];
                    // The trough is the face at three quarters with integer division, so a face
                    // channel of 200 must read 150 and one of 201 also 150.
                    isTrough &= p[c] == face[c] * 3 / 4;
                }
                filled |= !isFace && !isTrough;
                trough &= isTrough;
                out.blackPixels += p[0] == 0 && p[1] == 0 && p[2] == 0;
            }
            // Rows are scanned from the top, so the first filled row gives the fill's height from
            // the bottom.
            if (filled && out.fillReach == 0)
                out.fillReach = bar.bottom - y;
            out.troughRows += trough;
        }
        return out;
    };
    // The half the bar should fill at 50 %. For a 421-pixel bar that is 210 rows filled and 211
    // left as trough.
    const int h = bar.Height(), half = 50 * h / 100;
    // With the gate closed the job stays running at whatever progress the dialog was told.
    d->gate.open.store(false);
    struct Step {
        const char* why;
        std::function<void()> act;
        int fillReach, troughRows;
    };
    const Step steps[] = {
        {"opened, nothing run", [] {}, 0, 0},
        {"a job at 50 %: the lower half filled, the upper a trough", [&] {
             d->RestartPreview();
             // The test posts a 50 % progress message itself, because the held job has not reached
             // its own SetProgress call.
             Send(w, d.get(), MSG_ALGORITHM, 50);
         }, half, h - half},
        {"a full repaint keeps the bar", [&] { d->SetAllDirty(1); }, half, h - half},
        {"the job done: the face again", [&] {
             d->gate.open.store(true);
             // Once the gate opens, the job finishes and the bar must be back to plain face with
             // no fill and no trough.
             ASSERT_TRUE(w.PumpUntil([&] { return !d->JobInFlight(); }));
         }, 0, 0},
        {"a full repaint of the idle dialog", [&] { d->SetAllDirty(1); }, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        step.act();
        const Shown s = shown();
        EXPECT_EQ(s.fillReach, step.fillReach);
        EXPECT_EQ(s.troughRows, step.troughRows);
        // No pixel of the bar may be black in any state.
        EXPECT_EQ(s.blackPixels, 0);
    }
    d->OnCancel();
    w.t.window->PopModal(d.get());
    FreeImageBuffer(opening);
}

TEST(FilterDialog, ApplyFileFailuresNeverCostTheOpeningPicture)
{
    enum Fault { CannotCreate, CannotWrite, TruncatedAtCancel };
    for (Fault fault : {CannotCreate, CannotWrite, TruncatedAtCancel}) {
        SCOPED_TRACE(int(fault));
        DialogWorld w;
        ImageBuffer16 opening{};
        FillRandom(opening, 40, 40, 3);
        w.OpenDocument(opening);
        // Temp file names in a folder that does not exist, so creating the Apply file fails.
        // Releasing does nothing, as there is nothing to release.
        struct BadNames : ITempFileNames {
            std::u16string MakeTempFileName(const std::u16string&) override { return u"/nonexistent-folder/filter1.zdtmp"; }
            std::u16string MakeHeldTempFile(const std::u16string& prefix, platform::File&) override
            {
                return MakeTempFileName(prefix);
            }
            void ReleaseTempFile(const std::u16string&) override {}
        } badNames;
        // Installed only for this fault, and removed right after the dialog opens, so later code
        // and later cases use the normal names.
        if (fault == CannotCreate)
            TheDocumentUi().tempNames = &badNames;
        auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
        TheDocumentUi().tempNames = nullptr;
        ASSERT_NE(d, nullptr);
        Preview(w, *d, 2000);
        ImageBuffer16 afterFirst{};
        // The first preview's result, from which the truncated case computes what its second Apply
        // left in the layer.
        ASSERT_TRUE(CopyImage16(afterFirst, w.Layer()));
        if (fault == CannotWrite) {
            // A file size limit makes the stream's writes fail as a full disk would.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            // A 1000-byte limit is well below one 40×40 16-bit picture, so the stream's writes
            // fail partway.
            small.rlim_cur = 1000;
            setrlimit(RLIMIT_FSIZE, &small);
            const int applied = d->Apply();
            // The old limit comes back before any check, so a failing expectation cannot leave the
            // process limited.
            setrlimit(RLIMIT_FSIZE, &old);
            EXPECT_EQ(applied, 0);
        } else if (fault == CannotCreate) {
            EXPECT_EQ(d->Apply(), 0);
        } else {
            ASSERT_TRUE(d->Apply());
            Preview(w, *d, 300);
            ASSERT_TRUE(d->Apply());
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(platform::ReadWholeFile(d->TempFileName(), bytes));
            // Cuts the file the first Apply wrote to half its length, and puts it back under the
            // same name.
            bytes.resize(bytes.size() / 2);
            ASSERT_TRUE(platform::WriteWholeFileAtomic(d->TempFileName(), bytes));
        }
        // A failed Apply reports one error box, applies nothing and keeps the opening picture as
        // the backup.
        if (fault != TruncatedAtCancel) {
            EXPECT_EQ(w.Count(u"errorApply"), 1);
            EXPECT_EQ(w.messages.back().kind, kMbError);
            EXPECT_EQ(d->Applied(), 0) << "nothing applied";
            EXPECT_TRUE(SameBytes(d->BackupImage(), opening));
        }
        d->OnCancel();
        if (fault == TruncatedAtCancel) {
            ImageBuffer16 lastApplied{};
            // With the file unreadable, Cancel is expected to keep the last applied result: the
            // first preview's result plus 300.
            ExpectedPreview(afterFirst, 300, 0, 100, {}, lastApplied);
            EXPECT_TRUE(SameBytes(w.Layer(), lastApplied)) << "a short file falls back to the last Apply";
            FreeImageBuffer(lastApplied);
        } else {
            EXPECT_TRUE(SameBytes(w.Layer(), opening));
        }
        // The temporary file is gone after Cancel for every fault.
        EXPECT_FALSE(platform::PathExists(d->TempFileName()));
        FreeImageBuffer(opening);
        FreeImageBuffer(afterFirst);
    }
}

TEST(FilterDialog, OkDuringAJobFinishesItWithTheLastChangeBlendedAndMasked)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillRandom(picture, 48, 32, 5);
    w.OpenDocument(picture, true);
    ASSERT_TRUE(AllocPlane8(w.doc.selection, 48, 32));
    // Selection values i × 7 wrap modulo 256, so the mask has many partial levels.
    for (uint32_t i = 0; i < w.doc.selection.byteSize; ++i)
        w.doc.selection.data[i] = uint8_t(i * 7);
    auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    d->m_opacity = 50;
    // Closed, so the first job waits at the gate.
    d->gate.open.store(false);
    d->record.delta = 100;
    d->RestartPreview();
    // Waits until the first job is inside Run, so the restart below really has a running job to
    // cancel.
    ASSERT_TRUE(w.PumpUntil([&] { return d->gate.runs.load() == 1; }));
    d->record.delta = 200;
    d->RestartPreview(); // cancels the running job; its completion will start 200
    {
        // Opens the gate 80 ms later from another thread while OnOK waits for the job. The block's
        // end joins that thread.
        GateOpener opener(d->gate, 80);
        d->OnOK();
    }
    EXPECT_EQ(d->Result(), 1);
    // After OK, neither the worker nor the dialog may have a job left.
    EXPECT_FALSE(theAlgorithmThread.IsBusy());
    EXPECT_FALSE(d->JobInFlight());
    ImageBuffer16 expected{};
    // The result must use the last delta, 200, blended at 50 % and masked by the selection,
    // computed from the original picture.
    ExpectedPreview(picture, 200, 0, 50, {&w.doc.selection, 48, 32, 0, 0}, expected);
    EXPECT_TRUE(SameBytes(w.Layer(), expected)) << "the last change, blended and masked";
    ASSERT_EQ(w.history.steps.size(), 2u);
    EXPECT_EQ(w.history.steps[1].kind, kHistoryLayer);
    EXPECT_EQ(w.history.steps[1].tag, 0) << "opacity 50: not replayable";
    // Completions still queued after OK must not change the layer.
    w.t.Pump(); // the completions already handled come in and are dropped
    EXPECT_TRUE(SameBytes(w.Layer(), expected));
    FreeImageBuffer(picture);
    FreeImageBuffer(expected);
}

TEST(FilterDialog, HistoryStepKeepsIdAndRecordOnlyForAPureResult)
{
    enum Variant { Pure, WithMask, AfterApply, Opacity90, Darken };
    for (Variant v : {Pure, WithMask, AfterApply, Opacity90, Darken}) {
        SCOPED_TRACE(int(v));
        DialogWorld w;
        ImageBuffer16 picture{};
        FillPattern(picture, 20, 10);
        w.OpenDocument(picture, true);
        if (v == WithMask) {
            ASSERT_TRUE(AllocPlane8(w.doc.selection, 20, 10));
            std::memset(w.doc.selection.data, 200, w.doc.selection.byteSize);
        }
        // The real brightness and contrast dialog, so the recorded name and payload are its own.
        auto d = OpenDialog<CBrightnessContrastDlg>(CBrightnessContrastDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        if (v == AfterApply) {
            FindSlider(*d, CBrightnessContrastDlg::kContrastId)->SetValue(30, 1);
            // Waits for the contrast change's preview to enable Apply before applying it.
            ASSERT_TRUE(w.PumpUntil([&] { return ApplyEnabled(*d) != 0; }));
            ASSERT_TRUE(d->Apply());
        }
        // Members are set directly, so the next slider changes preview with them.
        d->m_opacity = v == Opacity90 ? 90 : 100;
        d->m_blendMode = v == Darken ? 1 : 0;
        FindSlider(*d, CBrightnessContrastDlg::kBrightnessId)->SetValue(10, 1);
        FindSlider(*d, CBrightnessContrastDlg::kContrastId)->SetValue(-5, 1);
        // Handles what the slider changes posted before OK finishes the job.
        w.t.Pump();
        d->OnOK();
        ASSERT_EQ(d->Result(), 1);
        ASSERT_EQ(w.history.steps.size(), 2u);
        const HistoryStep& step = w.history.steps[1];
        EXPECT_EQ(step.kind, kHistoryLayer);
        EXPECT_EQ(std::u16string(step.name), u"hisBricon");
        // Only the pure case keeps a payload: tag 18 and a fixed twelve-byte record that must
        // match byte for byte.
        if (v == Pure) {
            EXPECT_EQ(step.hasPayload, 1);
            EXPECT_EQ(step.tag, 18);
            const std::vector<uint8_t> bytes(step.PayloadData(), step.PayloadData() + step.payloadLength);
            EXPECT_EQ(bytes, (std::vector<uint8_t>{0x0C, 0, 0, 0, 0x0A, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF}));
        } else {
            // Any mask, earlier Apply, reduced opacity or other mode leaves a step with no payload
            // and tag 0.
            EXPECT_EQ(step.hasPayload, 0);
            EXPECT_EQ(step.tag, 0);
            EXPECT_EQ(step.payloadLength, 0);
        }
        FreeImageBuffer(picture);
    }
}

TEST(FilterDialog, MaskMenuOffersTheSelectionAndAtMost98SavedMasks)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPattern(picture, 30, 20);
    w.OpenDocument(picture);
    ASSERT_TRUE(AllocPlane8(w.doc.selection, 30, 20));
    std::memset(w.doc.selection.data, 255, w.doc.selection.byteSize);
    // A hundred saved masks, each 4×3, filled with n + 1 and placed at offset (5, 2) in the 30×20
    // document.
    for (int n = 0; n < 100; ++n) {
        auto item = std::make_unique<MaskItem>();
        ASSERT_TRUE(AllocPlane8(item->plane, 4, 3));
        std::memset(item->plane.data, n + 1, item->plane.byteSize);
        item->x = 5;
        item->y = 2;
        std::u16string name = u"mask " + platform::IntToText(n);
        CopyTextBounded(item->name, 32, name.c_str());
        w.doc.masks.push_back(std::move(item));
    }
    auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Mask(), &w.doc.selection) << "the selection limits from the start";
    // With -1 the second item is checked, as the next assertions show. With -2, further down, the
    // first one is.
    d->BuildMaskMenu(-1, &w.doc);
    CSMenu& menu = d->MaskMenu();
    // Two fixed items, a separator, and only 98 of the 100 saved masks.
    ASSERT_EQ(menu.Count(), 2 + 1 + 98);
    EXPECT_EQ(menu.Item(0).commandId, 100);
    EXPECT_EQ(menu.Item(0).checked, 0);
    EXPECT_EQ(menu.Item(1).commandId, 101);
    EXPECT_EQ(menu.Item(1).checked, 1);
    EXPECT_EQ(menu.Item(2).separator, 1);
    // The saved-mask entries start at index 3 with id 9001, so index 100 carries 9098, the 98th
    // mask.
    EXPECT_EQ(menu.Item(100).commandId, 9098);
    // Id 9001 + 49 selects mask index 49, whose plane was filled with 49 + 1 = 50.
    Send(w, d.get(), MSG_MENU_COMMAND, 9001 + 49);
    ASSERT_EQ(d->SavedMaskIndex(), 49);
    ASSERT_NE(d->Mask(), nullptr);
    EXPECT_EQ(d->Mask()->width, 30);
    // The mask is spread to document size: row 2, column 5 of the 30-wide plane holds the mask's
    // first value. Pixels outside the 4×3 area are 0.
    EXPECT_EQ(d->Mask()->data[2 * 30 + 5], 50) << "placed at the mask's offset";
    EXPECT_EQ(d->Mask()->data[0], 0);
    const ImageBuffer8* on = d->ViewIcons()[6];
    PanelItem* maskButton = d->ViewPanel().FindItem(CFilterDialog::kMaskButtonId);
    ASSERT_NE(maskButton, nullptr);
    // While a mask is in use, the mask button's icon must equal view icon frame 6.
    EXPECT_EQ(std::memcmp(maskButton->icon.data, on->data, on->byteSize), 0) << "frame 6 while a mask is in use";
    Send(w, d.get(), MSG_MENU_COMMAND, 9099);
    EXPECT_EQ(d->SavedMaskIndex(), 49) << "ids beyond 9098 change nothing";
    // Command 100 drops the mask completely and clears the saved-mask index.
    Send(w, d.get(), MSG_MENU_COMMAND, 100);
    EXPECT_EQ(d->Mask(), nullptr);
    EXPECT_EQ(d->SavedMaskIndex(), -1);
    d->BuildMaskMenu(-2, &w.doc);
    EXPECT_EQ(d->MaskMenu().Item(0).checked, 1);
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(FilterDialog, BlendPopupRestartsOnlyWhenModeOrOpacityChanged)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPattern(picture, 16, 16);
    w.OpenDocument(picture);
    auto d = OpenDialog<CGateFilter>(CBrightnessContrastDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // Where the popup's controls will be: the same template, centred the same way.
    SPoint minus{}, ok{};
    {
        CFilterBlendDlg probe;
        ASSERT_TRUE(CreateDialogFromTemplate(probe, CFilterBlendDlg::kTemplateId));
        auto* slider = FindSlider(probe, CFilterBlendDlg::kOpacityId);
        ASSERT_NE(slider, nullptr);
        // The middle of the opacity slider's 16×16 minus button.
        const SRect p = slider->MinusButton().LocalToWindowRect({0, 0, 16, 16});
        minus = {p.left + 8, p.top + 8};
        const SRect o = probe.GetControl(1)->LocalToWindowRect({0, 0, 10, 10});
        ok = {o.left + 5, o.top + 5};
    }
    auto click = [&](SPoint p) {
        // Twice: the first move lets the sprites that hold the capture see the pointer leave.
        w.t.Input().InjectMouseMove(p);
        w.t.Input().InjectMouseMove(p);
        w.t.Input().InjectButton(platform::MouseButton::Left, true, p);
        w.t.Input().InjectButton(platform::MouseButton::Left, false, p);
    };
    // OK without a change: no new preview.
    w.t.Input().InjectKey(platform::vk::Return, true);
    w.t.Input().InjectKey(platform::vk::Return, false);
    d->ShowBlendDialog();
    w.Settle();
    // An unchanged OK starts no preview.
    EXPECT_EQ(d->starts, 0);
    // The opacity one step down, then OK: a preview at the new opacity.
    click(minus);
    click(ok);
    d->ShowBlendDialog();
    ASSERT_TRUE(w.PumpUntil([&] { return !d->JobInFlight(); }));
    EXPECT_EQ(d->starts, 1);
    // The opacity dropped below 100 and the mode stayed normal, so the popup changed only what was
    // clicked.
    EXPECT_LT(d->m_opacity, 100);
    EXPECT_EQ(d->m_blendMode, 0);
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(FilterBlendDialog, ModeMenuAndOpacityBinding)
{
    DialogWorld w;
    CFilterBlendDlg b;
    ASSERT_TRUE(CreateDialogFromTemplate(b, CFilterBlendDlg::kTemplateId));
    // 50 is not one of the offered modes. The button must still show a caption, and the test
    // expects normal's.
    b.m_blendMode = 50; // not a mode the menu offers
    b.m_opacity = 40;
    ASSERT_TRUE(b.OnInitDialog());
    auto* button = dynamic_cast<CSButton*>(b.GetControl(CFilterBlendDlg::kModeButtonId));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(std::u16string(button->Caption()), u"bmnormal");
    EXPECT_EQ(button->m_dropDownMark, 1);
    EXPECT_EQ(FindSlider(b, CFilterBlendDlg::kOpacityId)->Value(), 40);
    // The assertions show that this command sets mode 9 and changes the caption to match.
    Send(w, &b, MSG_MENU_COMMAND, 23009);
    EXPECT_EQ(b.m_blendMode, 9);
    EXPECT_EQ(std::u16string(button->Caption()), u"bmsoftlight");
    b.ShowModeMenu();
    // The menu offers nine modes. It is closed with 0 before the slider is changed.
    EXPECT_EQ(b.ModeMenu().Count(), 9);
    b.ModeMenu().Close(0);
    FindSlider(b, CFilterBlendDlg::kOpacityId)->SetValue(75, 0);
    // UpdateData(1) copies the slider's value into the member.
    ASSERT_TRUE(b.UpdateData(1));
    EXPECT_EQ(b.m_opacity, 75);
}

TEST(FilterDialog, OpensWithoutDocumentAndRefusesWithoutItsPictures)
{
    {
        DialogWorld w;
        // With the editor page off, the link gives no document, no history and an empty page area.
        w.editorPage = false;
        auto d = OpenDialog<CBrightnessContrastDlg>(CBrightnessContrastDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->TargetImage(), nullptr);
        // Without an editor only the four view-mode buttons are made.
        EXPECT_EQ(d->ViewPanel().ItemCount(), 4) << "no canvas, blend or mask buttons without an editor";
        FindSlider(*d, CBrightnessContrastDlg::kBrightnessId)->SetValue(20, 1);
        w.t.Pump();
        // A slider change has nothing to preview, so no job starts.
        EXPECT_FALSE(d->JobInFlight()) << "nothing to preview";
        d->OnOK();
        // OK still closes with result 1, with nothing to record.
        EXPECT_EQ(d->Result(), 1);
    }
    struct Case {
        const char* why;
        bool missingPicture;
        bool missingTemplate;
    };
    for (const Case& c : {Case{"viewmode.png missing", true, false}, Case{"template missing", false, true}}) {
        SCOPED_TRACE(c.why);
        DialogWorld w;
        ImageBuffer16 picture{};
        FillPattern(picture, 8, 8);
        w.OpenDocument(picture);
        if (c.missingPicture)
            SetUiImageSource([](UiImageFolder f, const char16_t* name, ImageBuffer8& out) {
                return std::u16string(name) == u"viewmode.png" ? 0 : ProgramFolderImage(f, name, out);
            });
        if (c.missingTemplate)
            SetDialogTemplateFolder(u"/nonexistent-folder");
        // The launcher must refuse, returning 0, and leave the layer, the history and the modified
        // flag untouched.
        EXPECT_EQ(RunEditorDialog(11004, 0), 0);
        EXPECT_TRUE(SameBytes(w.Layer(), picture));
        EXPECT_EQ(w.history.steps.size(), 1u);
        EXPECT_EQ(w.doc.modified, 0);
        // The image source is process-wide, so it is put back before the next case.
        SetUiImageSource(&ProgramFolderImage);
        FreeImageBuffer(picture);
    }
}
