// Free rotation and barrel correction dialogs (see the header).
#include "dialogs/FreeRotateDialog.h"

#include "algorithms/AlgorithmThread.h"
#include "algorithms/SchemeSteps.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/Draw8.h"
#include "imaging/HistoryStore.h"
#include "imaging/PixelPrint.h"
#include "ui/CheckBox.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"
#include "imaging/TextRender.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns degrees into radians in PrepareRun.
constexpr double kPi = 3.1415926;
constexpr uint32_t kGuideColour = 0xE6E6E6;
constexpr size_t kHandleFrame = 12; // of the shared icon strip

// Box average of `source` into a new picture of width x height (each at most the source's).
int ShrinkImage16(const ImageBuffer16& source, ImageBuffer16& out, int width, int height)
{
    // Each output pixel averages a box of source pixels. Example: source width 10 to width 4 gives
    // column bounds 0, 2, 5, 7, 10, so boxes of 2, 3, 2 and 3 columns. Because width and height
    // are at most the source's, every box holds at least one pixel, so n is never 0. Adding n / 2
    // rounds to the nearest value.
    if (!source.data || width < 1 || height < 1 || width > source.width || height > source.height)
        return 0;
    if (!AllocImage16(out, width, height))
        return 0;
    std::vector<int> x0(size_t(width) + 1);
    for (int x = 0; x <= width; ++x)
        x0[size_t(x)] = int(int64_t(x) * source.width / width);
    std::vector<uint64_t> sums(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        const int ya = int(int64_t(y) * source.height / height), yb = int(int64_t(y + 1) * source.height / height);
        std::fill(sums.begin(), sums.end(), 0);
        for (int sy = ya; sy < yb; ++sy) {
            const uint16_t* row = source.data + size_t(sy) * source.width * 4;
            for (int x = 0; x < width; ++x)
                for (int sx = x0[size_t(x)]; sx < x0[size_t(x) + 1]; ++sx)
                    for (int c = 0; c < 4; ++c)
                        sums[size_t(x) * 4 + c] += row[size_t(sx) * 4 + c];
        }
        uint16_t* o = out.data + size_t(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const uint64_t n = uint64_t(yb - ya) * uint64_t(x0[size_t(x) + 1] - x0[size_t(x)]);
            for (int c = 0; c < 4; ++c)
                o[size_t(x) * 4 + c] = uint16_t((sums[size_t(x) * 4 + c] + n / 2) / n);
        }
    }
    return 1;
}

// The largest size of w x h that fits into bw x bh, aspect kept, at least 1 x 1.
void FitInto(int64_t w, int64_t h, int64_t bw, int64_t bh, int& fw, int& fh)
{
    // The cross products compare the two aspect ratios without division. Example: 4000 x 3000 into
    // 800 x 800 gives 3,200,000 against 2,400,000, which is not less, so the width fills: 800 x
    // (3000 x 800 / 4000) = 800 x 600.
    if (w * bh < bw * h) {
        fh = int(bh);
        fw = int(std::max<int64_t>(1, w * bh / h));
    } else {
        fw = int(bw);
        fh = int(std::max<int64_t>(1, h * bw / w));
    }
}

} // namespace

CFreeRotateDlg::CFreeRotateDlg() = default;

CFreeRotateDlg::~CFreeRotateDlg()
{
    // The class is named explicitly so this class's cleanup runs: the stop, the layer recall and
    // the buffer frees.
    CFreeRotateDlg::ReleaseResources(1);
}

// The order matters. The job is stopped before any picture it reads is freed, and the layer's rows
// come back before the base releases the rest. The 8-bit display is freed under the dialog's lock
// because DrawPicture reads it there.
void CFreeRotateDlg::ReleaseResources(int flag)
{
    // A job still reading our pictures is stopped first; its completion commits nothing.
    if (JobInFlight())
        CAlgorithmDialog::OnCancel();
    // A turn stopped half way gave some of the layer's rows back.
    RecallLayer();
    {
        platform::ScopedLock lock(Lock());
        FreeImageBuffer(m_display);
    }
    FreeImageBuffer(m_previewSource);
    FreeImageBuffer(m_result);
    FreeImageBuffer(m_final);
    CAlgorithmDialog::ReleaseResources(flag);
}

void CFreeRotateDlg::SetUpSlider(int minimum, int maximum, int divisor)
{
    // Nothing happens before OnInitDialog has found the slider.
    if (!m_slider)
        return;
    m_slider->SetRange(minimum, maximum, 0, divisor, u"");
    m_slider->UpdateValueText();
    m_slider->SetAllDirty(1);
}

// Setup fails without a current image, without the slider control, or without at least four icon
// frames. Each dialog uses two frames from m_iconBase: the rotation uses 0 and 1, the barrel
// correction 2 and 3. The skin folder is tried first, then the basic one.
int CFreeRotateDlg::OnInitDialog()
{
    if (!CAlgorithmDialog::OnInitDialog())
        return 0;
    PlaceOverPage(50);
    m_layer = m_document ? m_document->GetCurrentImage() : nullptr;
    if (!m_layer || !m_layer->data)
        return 0;
    m_slider = dynamic_cast<CSliderSprite*>(GetControl(kSliderId));
    if (!m_slider)
        return 0;
    if (!BuildPreviewSource() || !CopyImage16(m_result, m_previewSource))
        return 0;
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"rotateandbarrel.png", kIconFrame, m_icons) &&
        !LoadUiImageStrip(UiImageFolder::Basic, u"rotateandbarrel.png", kIconFrame, m_icons))
        return 0;
    if (m_icons.size() < 4)
        return 0;
    {
        // The conversion runs outside the lock; only the swap into m_display is done under it, so
        // the render thread waits as little as possible.
        ImageBuffer8 display{};
        if (!ConvertImage16To8(m_result, display))
            return 0;
        platform::ScopedLock lock(Lock());
        FreeImageBuffer(m_display);
        m_display = display;
    }
    UpdatePictureRect();
    // Tenths of a degree: -1800..1800 with divisor 10 covers -180.0 to 180.0 degrees.
    SetUpSlider(-1800, 1800, 10);
    BindControl(kAutoCropId, &m_autoCrop, kBindUnsigned, 0, 0);
    UpdateData(0);
    SetAllDirty(1);
    // No preview until the slider moves: the picture shows unturned.
    return 1;
}

// Previews turn this copy, never the layer. A layer that fits the area less 20 pixels is copied
// whole; a larger one is box-shrunk with its aspect kept.
int CFreeRotateDlg::BuildPreviewSource()
{
    // The preview area less its margin is the largest the picture is ever shown.
    const int bw = std::max(1, m_pictureArea.Width() - 20), bh = std::max(1, m_pictureArea.Height() - 20);
    if (m_layer->width <= bw && m_layer->height <= bh)
        return CopyImage16(m_previewSource, *m_layer);
    int w = 1, h = 1;
    FitInto(m_layer->width, m_layer->height, bw, bh, w, h);
    return ShrinkImage16(*m_layer, m_previewSource, w, h);
}

void CFreeRotateDlg::SetPos(int x, int y, int w, int h)
{
    CAlgorithmDialog::SetPos(x, y, w, h);
    // Example: w 900 gives a slider 600 - 250 = 350 wide at x 150, and the auto-crop box at 900 -
    // 150 - 200 = 550.
    const int side = (w - 2 * w / 3) / 2;
    if (CSprite* s = GetControl(kSliderId))
        s->SetPos(side, h - 70, 2 * w / 3 - 250, 20);
    if (CSprite* c = GetControl(kAutoCropId))
        c->SetPos(w - side - 200, h - 70, 200, 25);
    if (CSprite* s = GetControl(kSeparatorId))
        s->SetPos(10, h - 40, w - 20, 2);
    if (CSprite* ok = GetControl(1))
        ok->SetPos((w - 220) / 2, h - 30, 100, 20);
    if (CSprite* cancel = GetControl(2))
        cancel->SetPos((w - 220) / 2 + 110, h - 30, 100, 20);
    m_close.SetPos(w - 27, 7, 20, 20);
    const int sliderRight = side + 2 * w / 3 - 250;
    SetProgressRect({side, h - 70 + 25, sliderRight - 40, h - 70 + 20 - 16 + 25});
    m_pictureArea = {10, 40, w - 10, h - 80};
    {
        platform::ScopedLock lock(Lock());
        // The guides start at about one third of the picture area; w 900 gives (900 + 10) / 3 =
        // 303. They are written under the lock because the render thread draws them.
        m_guideX = (w / 2 * 2 + 10) / 3;
        m_guideY = ((h - 40) / 2 * 2 + 40) / 3;
    }
    UpdatePictureRect();
    SetAllDirty(1);
}

SRect CFreeRotateDlg::PictureRect() const
{
    // The rectangle is copied under the lock because UpdatePictureRect may change it at the same
    // time.
    platform::ScopedLock lock(Lock());
    return m_pictureRect;
}

CAlgorithm* CFreeRotateDlg::PrepareRun(bool final, const void*& params, size_t& bytes)
{
    m_params = RotateParams{};
    // Example: slider 155 with divisor 10 is 15.5 degrees, turned into radians.
    m_params.angle = double(m_slider->Value()) / m_slider->Divisor() * kPi / 180;
    m_params.cropToOpaque = final && m_autoCrop ? 1 : 0;
    // A straightened 3:2 photo stays 3:2.
    m_params.keepAspect = m_params.cropToOpaque;
    // Off by default; OnOK switches it on only for a final turn of a layer the history holds.
    m_rotate.m_giveBackSource = false;
    params = &m_params;
    bytes = sizeof m_params;
    return &m_rotate;
}

void CFreeRotateDlg::StartJob()
{
    // UpdateData(1) first reads the controls into their bound members, such as m_autoCrop.
    // Previews turn the reduced m_previewSource into m_result, so a preview never crops.
    UpdateData(1);
    if (m_finalStarted || !m_slider)
        return;
    const void* params = nullptr;
    size_t bytes = 0;
    CAlgorithm* algorithm = PrepareRun(false, params, bytes);
    StartDialogJob(algorithm, &m_previewSource, &m_result, params, bytes, kJobVariant1);
}

int CFreeRotateDlg::OnSpriteMessage(SpriteMessage* message)
{
    // Slider changes only ask for a run. The base decides when a job starts.
    if (message && message->code == MSG_SLIDER_CHANGED) {
        // A change that arrives after the dialog ended starts nothing.
        if (!m_finalStarted && Result() == 0)
            RequestRun();
        return 1;
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

void CFreeRotateDlg::OnJobDone(int jobId, int result)
{
    // After OK, only the final job's completion counts. Success commits it; failure undoes it.
    if (m_finalStarted) {
        if (jobId != kJobFinal)
            return; // a preview that ended after OK shows nothing and restarts nothing
        if (result > 0)
            Commit();
        else
            FinalFailed();
        return;
    }
    if (result > 0 && m_result.data) {
        // The preview result is turned into 8-bit pixels under the lock that DrawPicture holds
        // while it reads m_display.
        platform::ScopedLock lock(Lock());
        if (AllocImage8(m_display, m_result.width, m_result.height))
            ConvertPixels16To8(m_result, m_display);
    }
    UpdatePictureRect();
    // A failed preview shows nothing new and no message.
    if (m_restartPending && !JobInFlight()) {
        m_restartPending = 0;
        g_pAlgorithmListener.store(this);
        StartJob();
    }
    SetAllDirty(1);
}

void CFreeRotateDlg::OnOK()
{
    if (m_finalStarted || !m_slider)
        return;
    UpdateData(1);
    // Disabling OK stops a second press from starting a second final run.
    if (auto* ok = dynamic_cast<CMessageSprite*>(GetControl(1))) {
        ok->SetEnabled(0);
        ok->SetAllDirty(1);
    }
    // From here only the final run's completion counts.
    m_restartPending = 0;
    // The pending restart is cleared both before and after settling the jobs, so no preview
    // request outlives OK.
    SettleJobs();
    m_restartPending = 0;
    // A zero angle changes nothing, so the dialog closes as cancelled.
    if (m_slider->Value() == 0) {
        CAlgorithmDialog::OnCancel();
        return;
    }
    m_finalStarted = true;
    const void* params = nullptr;
    size_t bytes = 0;
    CAlgorithm* algorithm = PrepareRun(true, params, bytes);
    // The turn and the layer are then never whole together.
    m_layerGivenBack = algorithm == &m_rotate && LayerHeldByHistory();
    m_rotate.m_giveBackSource = m_layerGivenBack;
    // Test hook: which turn gave the layer's rows back.
    if (m_layerGivenBack && std::getenv("ZENDRA_REPORT_PIXELS")) {
        std::printf("zendra: turn gives the layer back as it goes\n");
        std::fflush(stdout);
    }
    g_pAlgorithmListener.store(this);
    // The final run reads the layer itself and writes m_final under the id kJobFinal, which
    // OnJobDone waits for.
    StartDialogJob(algorithm, m_layer, &m_final, params, bytes, kJobFinal);
}

void CFreeRotateDlg::OnCancel()
{
    CAlgorithmDialog::OnCancel();
    // Rows the turn handed back that cannot be read from the history stay as they are, and the
    // user is told.
    if (!RecallLayer())
        DialogMessage(u"algorithmerror", kMbInformation, kMbOk);
}

// Each check must pass: the dialog works on the current layer's pixels, is bound to the editor,
// and the history has finished writing and holds a print for this layer's id. The print is also
// taken from the live pixels, so a change made without a history step is never handed over. The
// print is kept for RecallLayer to check.
bool CFreeRotateDlg::LayerHeldByHistory()
{
    const CZDLayer* layer = m_document ? m_document->GetCurrentLayer() : nullptr;
    int32_t printedId = -1;
    uint64_t print = 0;
    if (!layer || m_layer != &layer->pixels || !m_bindToEditor || !m_history || !m_history->SettleWrite() ||
        !m_history->CurrentLayerPrint(printedId, print) || printedId != int32_t(layer->id))
        return false;
    // A change of the layer without a step would be lost.
    if (PixelPrintOnHelpers(layer->pixels) != print)
        return false;
    m_layerPrint = print;
    return true;
}

bool CFreeRotateDlg::RecallLayer()
{
    // Nothing was handed back, so there is nothing to recall.
    if (!m_layerGivenBack)
        return true;
    CZDLayer* layer = m_document ? m_document->GetCurrentLayer() : nullptr;
    ImageBuffer16 before{};
    // The copy read back is used only when its print matches the one taken before the turn.
    if (!layer || !m_history || !m_history->ReadCurrentLayer(int32_t(layer->id), before) ||
        PixelPrintOnHelpers(before) != m_layerPrint) {
        FreeImageBuffer(before);
        return false;
    }
    {
        platform::ScopedLock pixels(layer->lock);
        // The swap moves the history's copy into the layer. `before` then holds the partly
        // handed-back picture, which is freed.
        std::swap(layer->pixels, before);
    }
    FreeImageBuffer(before);
    m_layer = &layer->pixels;
    m_layerGivenBack = false;
    return true;
}

void CFreeRotateDlg::FinalFailed()
{
    // The size, selection and masks were never touched; the layer's rows, when the turn gave
    // them back, come back from the history.
    RecallLayer();
    // The OK button and m_finalStarted are reset so the user can try again or cancel.
    FreeImageBuffer(m_final);
    m_finalStarted = false;
    if (auto* ok = dynamic_cast<CMessageSprite*>(GetControl(1))) {
        ok->SetEnabled(1);
        ok->SetAllDirty(1);
    }
    DialogMessage(u"algorithmerror", kMbInformation, kMbOk);
    SetAllDirty(1);
}

// Commits a finished turn into the document: the picture, a layer offset of 0, 0, the document's
// size, and a layer mask, selection and document masks that are empty. The callback records the
// step with the old planes; if it fails, everything is swapped back and 0 is returned.
int CommitTurnedLayer(CZDDoc& doc, CZDLayer& layer, ImageBuffer16& turned,
                      const std::function<int(const CZDDoc* masksBefore)>& record)
{
    if (!turned.data)
        return 0;
    // The corners the turn left transparent become opaque, keeping the colour written there.
    const size_t rowPixels = size_t(turned.width);
    // Every pixel's alpha becomes 0xFFFF, and the colour channels are left as they are.
    auto opaque = [&](int first, int end) {
        uint16_t* p = turned.data + size_t(first) * rowPixels * 4;
        for (size_t i = 0, n = size_t(end - first) * rowPixels; i < n; ++i)
            p[i * 4 + 3] = 0xFFFF;
        return true;
    };
    // If the parallel run reports that it did not finish, the whole picture is done on this
    // thread.
    if (!ParallelRows(turned.height, int64_t(turned.width), [&](int first, int end) { return opaque(first, end); }))
        opaque(0, turned.height);
    struct Kept {
        CZDDoc planes; // the selection and masks the turn drops, kept for the undo
        Plane8 layerMask{};
        int32_t width = 0, height = 0, x = 0, y = 0;
    } kept;
    // Swaps the new picture in and the selection and masks out, or everything back.
    auto exchange = [&] {
        platform::ScopedLock guard(doc.lock);
        platform::ScopedLock layerGuard(layer.lock);
        std::swap(layer.pixels, turned);
        std::swap(layer.x, kept.x);
        std::swap(layer.y, kept.y);
        // A layer mask of the old size would no longer fit the picture.
        std::swap(layer.mask, kept.layerMask);
        std::swap(doc.width, kept.width);
        std::swap(doc.height, kept.height);
        std::swap(doc.selection, kept.planes.selection);
        doc.masks.swap(kept.planes.masks);
    };
    // Before the exchange, kept holds the new document size (the turned picture's) and an offset
    // of 0, 0. After it, kept holds the old values.
    kept.width = turned.width;
    kept.height = turned.height;
    exchange();
    // The planes were made for the canvas as it was.
    kept.planes.width = kept.width;
    kept.planes.height = kept.height;
    doc.modified = 1;
    // The callback gets the old selection and masks, sized for the old canvas.
    if (record && !record(&kept.planes)) {
        // Without its step the change could not be undone: take it back.
        exchange();
        return 0;
    }
    // What was dropped goes now, the old picture with it.
    FreeImageBuffer(turned);
    kept.planes.Clear();
    FreePlane8(kept.layerMask);
    return 1;
}

void CFreeRotateDlg::Commit()
{
    // A missing layer or a missing result takes the failure path, which recalls any rows that were
    // handed back.
    CZDLayer* layer = m_document ? m_document->GetCurrentLayer() : nullptr;
    if (!layer || !m_final.data) {
        FinalFailed();
        return;
    }
    // When the dialog is not recording, the record callback reports success without adding a step.
    const bool recording = m_bindToEditor && m_history;
    const int done = CommitTurnedLayer(*m_document, *layer, m_final, [&](const CZDDoc* masksBefore) {
        return recording ? RecordStep(masksBefore) : 1;
    });
    // The layer's pixels were swapped, so m_layer is pointed at them again whatever the outcome.
    m_layer = &layer->pixels;
    if (!done) {
        FinalFailed();
        return;
    }
    // The layer now holds the turn, so nothing is left to recall from the history.
    m_layerGivenBack = false;
    m_finalStarted = false;
    CAlgorithmDialog::OnOK();
}

int CFreeRotateDlg::RecordStep(const CZDDoc* masksBefore)
{
    std::vector<uint8_t> bytes;
    // A record that can be written gives a step with its id. Otherwise a step without a record is
    // added, so the change can still be undone.
    if (WriteSchemeStep(kRotateStepId, SchemeStepRecord(m_params), bytes))
        return m_history->AddStep(kHistoryLayer, -1, UiText(u"hisRotate"), true, kRotateStepId, bytes.data(),
                                  int32_t(bytes.size()), nullptr, masksBefore);
    return m_history->AddStep(kHistoryLayer, -1, UiText(u"hisRotate"), false, 0, nullptr, 0, nullptr, masksBefore);
}

// ---- drawing ----------------------------------------------------------------------------------

int CFreeRotateDlg::OnDraw(uint32_t time)
{
    // The page is drawn only on a full repaint: the picture area is filled, the two slider icons
    // from m_iconBase go either side of the slider, then the picture and the progress, and the
    // whole dialog is invalidated.
    const int drawn = CAlgorithmDialog::OnDraw(time);
    const bool full = Repainted();
    if (!full || !drawn || !m_image.data)
        return drawn;
    const SRect a = m_pictureArea;
    FillRect8(m_image, {a.left, a.top, a.right, a.bottom}, 0x000000, 255);
    if (m_slider && m_icons.size() >= size_t(m_iconBase + 2)) {
        const SRect s = m_slider->Rect();
        BlendImage8(m_image, *m_icons[size_t(m_iconBase)], s.left - 30, s.top - 2, false, 256);
        BlendImage8(m_image, *m_icons[size_t(m_iconBase + 1)], s.right + 6, s.top - 2, false, 256);
    }
    DrawPicture();
    DrawProgress();
    InvalidateRect(0, 0, 0, 0, 1);
    return drawn;
}

void CFreeRotateDlg::UpdatePictureRect()
{
    // The lock keeps the rectangle and the guides consistent with DrawPicture on the render
    // thread.
    platform::ScopedLock lock(Lock());
    const SRect a = m_pictureArea;
    if (!m_display.data || a.Width() <= 20 || a.Height() <= 20) {
        m_pictureRect = {};
        return;
    }
    // Fitted into the area less 10 pixels a side, the slack shared around it.
    int w = 1, h = 1;
    // Example: an area 880 wide fits the picture into 860, and the slack is split evenly on both
    // sides.
    FitInto(m_display.width, m_display.height, a.Width() - 20, a.Height() - 20, w, h);
    SRect r{a.left + (a.Width() - w) / 2, a.top + (a.Height() - h) / 2, 0, 0};
    r.right = r.left + w;
    r.bottom = r.top + h;
    m_pictureRect = r;
    // Guides that lay outside a new, smaller rectangle are moved onto its edges.
    m_guideX = std::clamp(m_guideX, r.left, r.right);
    m_guideY = std::clamp(m_guideY, r.top, r.bottom);
}

void CFreeRotateDlg::DrawPicture()
{
    // Render thread, under the dialog's lock.
    platform::ScopedLock lock(Lock());
    const SRect r = m_pictureRect;
    if (!m_display.data || r.Width() <= 0 || r.Height() <= 0)
        return;
    ImageBuffer8 shown{};
    // The display is scaled to the rectangle on every draw. A failed resize leaves only the
    // guides.
    if (ResizeImage8(m_display, shown, r.Width(), r.Height(), 2)) {
        BlendImage8(m_image, shown, r.left, r.top, false, 256);
        FreeImageBuffer(shown);
    }
    DrawPen pen;
    MovePenTo8(pen, m_guideX, r.top);
    DrawLineTo8(m_image, pen, kGuideColour, 10, false, 255, m_guideX, r.bottom);
    MovePenTo8(pen, r.left, m_guideY);
    DrawLineTo8(m_image, pen, kGuideColour, 10, false, 255, r.right, m_guideY);
    // Handles at the middle of each guide: the shared handle icon, a plain square without it.
    const int mx = m_guideX, my = (r.top + r.bottom) / 2, hx = (r.left + r.right) / 2, hy = m_guideY;
    const ImageList8* icons = SharedIconFrames();
    const ImageBuffer8* handle = icons && icons->size() > kHandleFrame ? (*icons)[kHandleFrame] : nullptr;
    for (const SPoint c : {SPoint{mx, my}, SPoint{hx, hy}}) {
        if (handle && handle->data)
            BlendImage8(m_image, *handle, c.x - 5, c.y - 5, true, 256);
        else
            FillRect8(m_image, {c.x - 5, c.y - 5, c.x + 5, c.y + 5}, kGuideColour, 255);
    }
}

// ---- guides -----------------------------------------------------------------------------------

void CFreeRotateDlg::OnLButtonDown(int x, int y, uint32_t flags)
{
    const SRect r = PictureRect();
    const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    if (!inside || m_dragMode) {
        CAlgorithmDialog::OnLButtonDown(x, y, flags);
        return;
    }
    // A press within 5 pixels of a guide starts a drag. When both guides are near, the horizontal
    // one wins because it is tested last.
    int mode = 0;
    if (std::abs(x - m_guideX) < 5)
        mode = 1;
    if (std::abs(y - m_guideY) < 5)
        mode = 2;
    if (mode) {
        m_dragMode = mode;
        // Capture keeps mouse moves coming while the pointer leaves the picture.
        if (m_window)
            m_window->SetCapture(this);
    }
}

void CFreeRotateDlg::OnMouseMove(int x, int y, uint32_t flags)
{
    const SRect r = PictureRect();
    // During a drag the guide follows the pointer, clamped to the picture rectangle.
    if (m_dragMode) {
        {
            platform::ScopedLock lock(Lock());
            if (m_dragMode == 1)
                m_guideX = std::clamp(x, r.left, r.right);
            else
                m_guideY = std::clamp(y, r.top, r.bottom);
        }
        SetAllDirty(1);
        if (m_window)
            m_window->SetCursor(m_dragMode == 1 ? platform::StandardCursor::SizeWE : platform::StandardCursor::SizeNS);
        return;
    }
    // When hovering, the horizontal guide is checked first, matching the press order in
    // OnLButtonDown.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        if (m_window)
            m_window->SetCursor(std::abs(y - m_guideY) <= 4   ? platform::StandardCursor::SizeNS
                                : std::abs(x - m_guideX) < 5 ? platform::StandardCursor::SizeWE
                                                             : platform::StandardCursor::Arrow);
        return;
    }
    CAlgorithmDialog::OnMouseMove(x, y, flags);
}

void CFreeRotateDlg::OnLButtonUp(int x, int y, uint32_t flags)
{
    if (m_dragMode) {
        // The release only ends the drag; the base does not see it.
        m_dragMode = 0;
        if (m_window)
            m_window->ReleaseCapture(this);
        return;
    }
    CAlgorithmDialog::OnLButtonUp(x, y, flags);
}

void CFreeRotateDlg::OnCaptureReleased()
{
    // A capture taken away ends the drag, so the next move does not move a guide.
    m_dragMode = 0;
}

// ---- barrel correction ------------------------------------------------------------------------

CBarrelDistortDlg::~CBarrelDistortDlg()
{
    // The job may still read this part's algorithm.
    if (JobInFlight())
        CAlgorithmDialog::OnCancel();
}

int CBarrelDistortDlg::OnInitDialog()
{
    // Set before the base setup so that setup and drawing use icon frames 2 and 3.
    m_iconBase = 2;
    if (!CFreeRotateDlg::OnInitDialog())
        return 0;
    // Whole steps from -100 to 100 replace the rotation's range.
    SetUpSlider(-100, 100, 1);
    ImageBuffer8 caption{};
    // The caption is rendered outside the lock and swapped in under it.
    if (RenderTextLocked(UiText(u"Correct Barrel Distort"), caption, nullptr, 0, std::max(1, Width() - 40), nullptr)) {
        platform::ScopedLock lock(Lock());
        FreeImageBuffer(m_captionImage);
        m_captionImage = caption;
    }
    SetAllDirty(1);
    return 1;
}

CAlgorithm* CBarrelDistortDlg::PrepareRun(bool final, const void*& params, size_t& bytes)
{
    m_barrelParams = BarrelDistortParams{};
    // Example: slider 50 gives the coefficient -0.5; the sign is reversed.
    m_barrelParams.coefficient = double(m_slider->Value()) / m_slider->Divisor() / -100.0;
    m_barrelParams.cropToOpaque = final && m_autoCrop ? 1 : 0;
    params = &m_barrelParams;
    bytes = sizeof m_barrelParams;
    // m_barrel runs here, so OnOK never hands the layer's rows back for this dialog.
    return &m_barrel;
}

int CBarrelDistortDlg::RecordStep(const CZDDoc* masksBefore)
{
    std::vector<uint8_t> bytes;
    // Recorded as a document step, where the rotation records a layer step.
    if (WriteSchemeStep(kBarrelDistortStepId, SchemeStepRecord(m_barrelParams), bytes))
        return m_history->AddStep(kHistoryDocument, -1, UiText(u"hisBarrel"), true, kBarrelDistortStepId,
                                  bytes.data(), int32_t(bytes.size()), nullptr, masksBefore);
    return m_history->AddStep(kHistoryDocument, -1, UiText(u"hisBarrel"), false, 0, nullptr, 0, nullptr,
                              masksBefore);
}
