// The content-aware resize dialog (see the header).
#include "dialogs/ContentResizeDialog.h"

#include "algorithms/AlgorithmThread.h"
#include "dialogs/DialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/Draw8.h"
#include "imaging/HistoryStore.h"
#include "ui/Button.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t kLightGrey = 0xE6E6E6;

} // namespace

CContentResizeDlg::CContentResizeDlg() = default;

// The destructor first stops any job of this dialog, then releases the menu and frees every buffer
// the dialog owns. m_protect itself is never freed here, because it points either at m_ownMask or
// at the document's selection.
CContentResizeDlg::~CContentResizeDlg()
{
    // The job reads the layer picture and the protection and writes the result.
    DropJob();
    CContentResizeDlg::ReleaseResources(1);
    FreeImageBuffer(m_corner);
    m_scale.FreeSeamMaps();
    FreeImageBuffer(m_display);
    FreeImageBuffer(m_shown);
    FreeImageBuffer(m_result);
    FreePlane8(m_ownMask);
}

// The menu is closed and released only when OnInitDialog has created it. Clearing the flag means a
// later call, such as the destructor's, leaves it alone.
void CContentResizeDlg::ReleaseResources(int flag)
{
    if (m_menuBuilt) {
        m_menu.Close(0);
        m_menu.ReleaseResources(flag);
        m_menuBuilt = false;
    }
    CAlgorithmDialog::ReleaseResources(flag);
}

// When no job is in flight this returns at once. m_dropping stays raised while the cancelled job
// settles, so OnJobDone discards that completion instead of treating it as an analysis or preview
// result.
void CContentResizeDlg::DropJob()
{
    if (!JobInFlight())
        return;
    m_restartPending = 0;
    m_dropping = true;
    theAlgorithmThread.Cancel();
    SettleJobs();
    m_dropping = false;
}

// Both lists are rebuilt from scratch. When the presets cannot be read, both end up empty and the
// preset menu offers only the custom item.
void CContentResizeDlg::LoadPresets()
{
    m_presets.clear();
    m_offered.clear();
    if (!ReadRatioPresets(m_presets)) {
        m_presets.clear();
        return;
    }
    const int w = m_pictureWidth, h = m_pictureHeight;
    // Only presets of the picture's orientation are offered. For a 1000 x 500 picture, a 16:9
    // preset is kept and a 9:16 one dropped; a square picture is offered every preset.
    for (const LockRatioPreset& p : m_presets)
        if (w == h || (w > h && p.width >= p.height) || (w < h && p.height >= p.width))
            m_offered.push_back(p);
}

// Any failed step returns 0, so the dialog does not open. The target starts at the full picture
// size, so the first preview shows the picture unchanged. The analysis is started last, once
// m_picture and the layout are in place.
int CContentResizeDlg::OnInitDialog()
{
    if (!CAlgorithmDialog::OnInitDialog())
        return 0;
    m_picture = m_document ? m_document->GetCurrentImage() : nullptr;
    if (!m_picture || !m_picture->data)
        return 0;
    m_pictureWidth = m_picture->width;
    m_pictureHeight = m_picture->height;
    PlaceOverPage(50);
    LoadPresets();
    // The menu is created hidden and reused: ShowPresetMenu and ShowProtectMenu refill it on every
    // opening.
    if (!m_menu.Create(nullptr, m_window, kMenuId, 201, 0, 0, 100, 100))
        return 0;
    m_menuBuilt = true;
    m_menu.SetVisible(0);
    if (!LoadUiImage(UiImageFolder::Skin, u"corner.png", m_corner) || !m_corner.data)
        return 0;
    if (CSprite* notice = GetControl(kAnalyseId))
        notice->SetVisible(0);
    m_params = ContentAwareScaleParams{};
    m_params.width = m_pictureWidth;
    m_params.height = m_pictureHeight;
    for (int32_t id : {kProtectId, kPresetId})
        if (auto* b = dynamic_cast<CSButton*>(GetControl(id)))
            b->m_dropDownMark = 1;
    LayOut();
    StartAnalysis();
    return 1;
}

// The buttons are right-aligned to the separator's left edge s. With s = 400 and both buttons 70
// wide, Cancel spans 320..390 and OK spans 240..310. The picture area starts 10 pixels right of
// the separator.
void CContentResizeDlg::SetPos(int x, int y, int width, int height)
{
    CAlgorithmDialog::SetPos(x, y, width, height);
    CSprite* separator = GetControl(kSeparatorId);
    if (!separator)
        return;
    const int w = width, h = height;
    const SRect sr = separator->Rect();
    const int s = sr.left;
    // 70 wide unless the caption needs more (German "Abbrechen").
    auto buttonWidth = [&](int32_t id) {
        auto* b = dynamic_cast<CSButton*>(GetControl(id));
        const int length = b ? int(std::char_traits<char16_t>::length(b->Caption())) : 0;
        return std::max(70, 10 * length);
    };
    const int cancelWidth = buttonWidth(2), okWidth = buttonWidth(1);
    if (CSprite* cancel = GetControl(2))
        cancel->SetPos(s - 10 - cancelWidth, h - 35, cancelWidth, 25);
    if (CSprite* ok = GetControl(1))
        ok->SetPos(s - 20 - cancelWidth - okWidth, h - 35, okWidth, 25);
    m_close.SetPos(w - 27, 7, 20, 20);
    separator->SetPos(s, sr.top, std::max(1, sr.Width()), std::max(1, h - 40 - sr.top));
    if (CSprite* notice = GetControl(kAnalyseId))
        notice->SetPos(10, h - 90, std::max(1, s - 20), 20);
    SetProgressRect({10, h - 60, s - 10, h - 45});
    {
        // m_pictureArea is read by the drawing, which runs under m_lock, so it is written under
        // the same lock.
        platform::ScopedLock lock(m_lock);
        m_pictureArea = {s + std::max(1, sr.Width()) + 10, 40, w - 10, h - 10};
    }
    LayOut();
}

// Fits the unchanged picture into the picture area inset by 10 pixels. An area of 600 x 400 and a
// 1000 x 500 picture give fh = 600 x 500 / 1000 = 300, placed 50 pixels down. An empty area or
// picture clears both rectangles.
void CContentResizeDlg::LayOut()
{
    platform::ScopedLock lock(m_lock);
    const SRect a = {m_pictureArea.left + 10, m_pictureArea.top + 10, m_pictureArea.right - 10,
                     m_pictureArea.bottom - 10};
    const int pw = m_pictureWidth, ph = m_pictureHeight;
    if (a.Width() <= 0 || a.Height() <= 0 || pw <= 0 || ph <= 0) {
        m_fullRect = m_displayRect = {};
        return;
    }
    // The unchanged picture fitted, centred along the slack axis; at least one pixel.
    int fw = a.Width(), fh = a.Height();
    // The aspect ratios are compared by cross-multiplying in 64 bits, so large sizes cannot
    // overflow and no division is done before the axis is chosen.
    if (int64_t(fw) * ph > int64_t(fh) * pw)
        fw = std::max(1, int(int64_t(fh) * pw / ph));
    else
        fh = std::max(1, int(int64_t(fw) * ph / pw));
    const int left = a.left + (a.Width() - fw) / 2, top = a.top + (a.Height() - fh) / 2;
    m_fullRect = {left, top, left + fw, top + fh};
    if (m_handleSet) {
        // The handle stays on the target when the dialog is laid out anew.
        m_handleX = left + int(int64_t(m_params.width) * fw / pw);
        m_handleY = top + int(int64_t(m_params.height) * fh / ph);
    }
    // The preview keeps its own aspect, anchored at the top-left corner.
    m_displayRect = m_fullRect;
    // Until a preview has succeeded, the picture's own size gives the preview's aspect.
    const int rw = m_result.data && m_resultOk ? m_result.width : pw;
    const int rh = m_result.data && m_resultOk ? m_result.height : ph;
    // A preview of 500 x 500 in a 600 x 300 frame fails this test, so it becomes 300 x 300 at the
    // frame's top-left corner.
    if (int64_t(rw) * fh > int64_t(fw) * rh)
        m_displayRect.bottom = top + std::max(1, int(int64_t(fw) * rh / rw));
    else
        m_displayRect.right = left + std::max(1, int(int64_t(fh) * rw / rh));
    if (m_display.data) {
        ImageBuffer8 shown{};
        // If rescaling fails, the previous m_shown is kept rather than freed.
        if (ResizeImage8(m_display, shown, m_displayRect.Width(), m_displayRect.Height(), 2)) {
            FreeImageBuffer(m_shown);
            m_shown = shown;
        }
    }
    SetAllDirty(1);
}

void CContentResizeDlg::SetButtonText(int32_t id, const char16_t* text)
{
    if (auto* b = dynamic_cast<CSButton*>(GetControl(id))) {
        b->SetText(text);
        b->SetAllDirty(1);
    }
}

void CContentResizeDlg::EnableChoiceButtons(bool enabled)
{
    for (int32_t id : {kPresetId, kProtectId})
        if (auto* b = dynamic_cast<CMessageSprite*>(GetControl(id))) {
            b->SetEnabled(enabled ? 1 : 0);
            b->SetAllDirty(1);
        }
}

// Any running job is dropped and the worker waited on before the seam tables are prepared again.
// While m_analysing is set, the choice buttons are disabled, the handle cannot be grabbed, and
// StartJob refuses to run previews.
void CContentResizeDlg::StartAnalysis()
{
    m_analysing = 1;
    DropJob();
    theAlgorithmThread.WaitIdle();
    if (CSprite* notice = GetControl(kAnalyseId))
        notice->SetVisible(1);
    EnableChoiceButtons(false);
    // Bumping the counter makes any earlier result stale for ResultIsCurrent, because that result
    // records the old count.
    ++m_analysis;
    m_params.prepareOnly = 1;
    m_scale.SetProtectMask(m_protect);
    ContentAwareScaleParams p = m_params;
    // The analysis copy asks for no target size; m_params keeps the user's target for the previews
    // that follow.
    p.width = p.height = 0;
    StartDialogJob(&m_scale, m_picture, &m_result, &p, sizeof p, kJobFinal);
    SetAllDirty(1);
}

void CContentResizeDlg::RestartAnalysis()
{
    SetButtonText(kPresetId, UiText(u"dlgCustom"));
    SetAllDirty(1);
    StartAnalysis();
}

// Previews are refused during an analysis. The target is recorded in m_jobWidth and m_jobHeight,
// so that OnJobDone credits the result to the size this job was started for, even if the handle
// has moved since.
void CContentResizeDlg::StartJob()
{
    if (m_analysing || !m_picture)
        return;
    m_params.prepareOnly = 0;
    m_jobWidth = m_params.width;
    m_jobHeight = m_params.height;
    m_scale.SetProtectMask(m_protect);
    StartDialogJob(&m_scale, m_picture, &m_result, &m_params, sizeof m_params, kJobPreview);
}

bool CContentResizeDlg::ResultIsCurrent() const
{
    // Both the recorded target and the buffer's real size must match the current target, and the
    // result must come from the latest analysis. An older protection or size therefore counts as
    // stale.
    return m_resultOk && m_resultAnalysis == m_analysis && m_resultWidth == m_params.width &&
           m_resultHeight == m_params.height && m_result.data && m_result.width == m_params.width &&
           m_result.height == m_params.height;
}

// The 16-bit result is converted into a fresh 8-bit buffer. On any failure, the display keeps its
// previous picture. The first success puts the handle at the frame's bottom-right corner, which
// means the target is the full size.
void CContentResizeDlg::UpdateDisplay()
{
    ImageBuffer8 display{};
    if (!m_result.data || !AllocImage8(display, m_result.width, m_result.height) ||
        !ConvertPixels16To8(m_result, display)) {
        FreeImageBuffer(display);
        return;
    }
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_display);
        m_display = display;
        if (!m_handleSet && m_fullRect.Width() > 0) {
            m_handleX = m_fullRect.right;
            m_handleY = m_fullRect.bottom;
            m_handleSet = true;
        }
    }
    LayOut();
}

// Completions are ignored while DropJob settles a cancelled job. An analysis completion re-enables
// the choices; when no display exists yet and the analysis succeeded, it starts the first preview
// through UpdateTarget.
void CContentResizeDlg::OnJobDone(int jobId, int result)
{
    if (m_dropping)
        return;
    if (jobId == kJobFinal) {
        m_analysing = 0;
        if (CSprite* notice = GetControl(kAnalyseId))
            notice->SetVisible(0);
        EnableChoiceButtons(true);
        m_params.prepareOnly = 0;
        // The first preview: the picture as it is, until the handle moves.
        if (!m_display.data && result > 0)
            UpdateTarget();
    } else {
        // A failed preview clears m_resultOk and leaves the display unchanged, so OnOK will rerun
        // the job before applying anything.
        m_resultOk = result > 0;
        if (m_resultOk) {
            m_resultWidth = m_jobWidth;
            m_resultHeight = m_jobHeight;
            m_resultAnalysis = m_analysis;
            UpdateDisplay();
        }
    }
    CAlgorithmDialog::OnJobDone(jobId, result);
}

void CContentResizeDlg::UpdateTarget()
{
    int tw = m_pictureWidth, th = m_pictureHeight;
    {
        platform::ScopedLock lock(m_lock);
        const SRect f = m_fullRect;
        if (m_handleSet && m_display.data && f.Width() > 0 && f.Height() > 0) {
            // Both axes round to the nearest pixel. For a 400-wide frame, a 1000-wide picture and
            // the handle 200 pixels in, the width is (200 + 200 x 1000) / 400 = 500.
            tw = int((int64_t(f.Width()) / 2 + int64_t(m_handleX - f.left) * m_pictureWidth) / f.Width());
            th = int((int64_t(m_handleY - f.top) * m_pictureHeight + int64_t(f.Height()) / 2) / f.Height());
        }
    }
    // A handle dragged past the left or top edge still leaves a picture of one pixel.
    m_params.width = std::clamp(tw, 1, std::max(1, m_pictureWidth));
    m_params.height = std::clamp(th, 1, std::max(1, m_pictureHeight));
    RequestRun();
}

// Places the handle so that the target frame has the ratio rw:rh while filling one full axis. In a
// 400 x 300 frame, 1:1 gives 300 < 400, so the handle lands 300 pixels in on the bottom edge, for
// a square of 300 x 300.
void CContentResizeDlg::ApplyRatio(int32_t rw, int32_t rh)
{
    if (rw <= 0 || rh <= 0)
        return;
    {
        platform::ScopedLock lock(m_lock);
        const SRect f = m_fullRect;
        if (f.Width() <= 0 || f.Height() <= 0)
            return;
        m_handleSet = true;
        if (int64_t(f.Height()) * rw < int64_t(f.Width()) * rh) {
            m_handleX = int(int64_t(f.Height()) * rw / rh) + f.left;
            m_handleY = f.bottom;
        } else {
            m_handleX = f.right;
            m_handleY = int(int64_t(f.Width()) * rh / rw) + f.top;
        }
    }
    m_ratioWidth = rw;
    m_ratioHeight = rh;
    SetAllDirty(1);
    // UpdateTarget converts the new handle position into pixels and requests a preview run.
    UpdateTarget();
}

// The handle slides along whichever edge the pointer is nearer to. With the right edge at 500, the
// bottom at 400 and the pointer at (300, 380), 200 > 20, so the handle goes to (300, 400) and only
// the width shrinks.
void CContentResizeDlg::DragHandleTo(int x, int y)
{
    platform::ScopedLock lock(m_lock);
    const int r = m_fullRect.right, b = m_fullRect.bottom;
    if (r - x > b - y) {
        m_handleX = x;
        m_handleY = b;
    } else {
        m_handleX = r;
        m_handleY = y;
    }
    // The handle can never pass the full-size corner. It may pass the left or top edge, and
    // UpdateTarget's clamp handles that case.
    m_handleX = std::min(m_handleX, r);
    m_handleY = std::min(m_handleY, b);
    SetAllDirty(1);
}

void CContentResizeDlg::OnLButtonDown(int x, int y, uint32_t flags)
{
    int hx, hy;
    bool set;
    {
        platform::ScopedLock lock(m_lock);
        hx = m_handleX, hy = m_handleY, set = m_handleSet;
    }
    // The grab area is the kCorner-square just up and to the left of the handle, where the corner
    // image is drawn. No grab is possible during an analysis or before the handle is placed.
    if (!m_analysing && !m_dragging && set && x >= hx - kCorner && x < hx && y >= hy - kCorner && y < hy) {
        m_dragging = 1;
        if (m_window)
            m_window->SetCapture(this);
        return;
    }
    CAlgorithmDialog::OnLButtonDown(x, y, flags);
}

// During a drag, only the handle moves. No job starts until the button is released, but the resize
// cursor is kept throughout.
void CContentResizeDlg::OnMouseMove(int x, int y, uint32_t flags)
{
    if (m_dragging) {
        if (!m_analysing)
            DragHandleTo(x, y);
        if (m_window)
            m_window->SetCursor(platform::StandardCursor::SizeNWSE);
        return;
    }
    CAlgorithmDialog::OnMouseMove(x, y, flags);
}

void CContentResizeDlg::OnLButtonUp(int x, int y, uint32_t flags)
{
    // The target is computed once on release, so each drag requests a single preview.
    if (m_dragging && !m_analysing) {
        m_dragging = 0;
        UpdateTarget();
        if (m_window)
            m_window->ReleaseCapture(this);
        return;
    }
    CAlgorithmDialog::OnLButtonUp(x, y, flags);
}

// A lost capture ends the drag just as a release does, so the target still follows where the
// handle was left.
void CContentResizeDlg::OnCaptureReleased()
{
    if (m_dragging) {
        m_dragging = 0;
        UpdateTarget();
    }
}

int CContentResizeDlg::OnSetCursor(int x, int y)
{
    int hx, hy;
    bool set;
    {
        platform::ScopedLock lock(m_lock);
        hx = m_handleX, hy = m_handleY, set = m_handleSet;
    }
    if (m_window && (m_dragging || (set && x >= hx - kCorner && x < hx && y >= hy - kCorner && y < hy))) {
        m_window->SetCursor(platform::StandardCursor::SizeNWSE);
        return 1;
    }
    return CAlgorithmDialog::OnSetCursor(x, y);
}

// The menu is refilled on each opening: the custom item, then a separator (id 0, no text) and the
// offered presets. A preset's id, kPresetItemFirst plus its index in m_offered, is what
// OnSpriteMessage maps back.
void CContentResizeDlg::ShowPresetMenu()
{
    if (!m_window)
        return;
    m_menu.Close(0);
    m_menu.ReleaseResources(0);
    m_menu.AddItem(nullptr, kCustomItem, UiText(u"dlgCustom"), nullptr);
    if (!m_offered.empty()) {
        m_menu.AddItem(nullptr, 0, nullptr, nullptr);
        for (size_t i = 0; i < m_offered.size(); ++i)
            m_menu.AddItem(nullptr, kPresetItemFirst + int32_t(i), m_offered[i].name, nullptr);
    }
    if (CSprite* b = GetControl(kPresetId)) {
        const SRect r = b->Rect();
        const SPoint corner = LocalToWindowPoint({r.right, r.top});
        m_menu.Track(this, corner.x, corner.y, true, true);
    }
}

void CContentResizeDlg::ShowProtectMenu()
{
    if (!m_document || !m_window)
        return;
    // With neither a selection nor saved masks there is nothing to protect, so a message is shown
    // instead of a menu.
    if (!m_document->GetSelection() && m_document->masks.empty()) {
        DialogMessage(u"nomasktoselect", kMbInformation, kMbOk);
        return;
    }
    m_menu.Close(0);
    m_menu.ReleaseResources(0);
    m_menu.AddItem(u"A", kWholePicture, UiText(u"menuMaskSelAll"), nullptr);
    if (m_document->GetSelection())
        m_menu.AddItem(u"C", kSelection, UiText(u"menuMaskSelCur"), nullptr);
    if (!m_document->masks.empty()) {
        m_menu.AddItem(nullptr, 0, nullptr, nullptr);
        // At most kMaxMenuMasks masks are listed, matching the id range that OnSpriteMessage
        // accepts.
        const int count = std::min<int>(int(m_document->masks.size()), kMaxMenuMasks);
        for (int n = 0; n < count; ++n)
            m_menu.AddItem(nullptr, kSavedMaskFirst + n, m_document->masks[size_t(n)]->name, nullptr);
    }
    if (CSprite* b = GetControl(kProtectId)) {
        const SRect r = b->Rect();
        const SPoint corner = LocalToWindowPoint({r.right, r.top});
        m_menu.Track(this, corner.x, corner.y, true, true);
    }
}

void CContentResizeDlg::SetProtection(int32_t command)
{
    if (!m_document)
        return;
    // The running job reads the protection: stop it before the plane changes.
    if (command == kWholePicture) {
        // Choosing the whole picture when nothing is protected changes nothing and starts no
        // analysis.
        if (!m_protect)
            return;
        DropJob();
        m_protect = nullptr;
        FreePlane8(m_ownMask);
        m_savedMaskIndex = -1;
        SetButtonText(kProtectId, UiText(u"dlgNone"));
        RestartAnalysis();
        return;
    }
    const char16_t* label = nullptr;
    if (command == kSelection) {
        Plane8* selection = m_document->GetSelection();
        if (!selection)
            return;
        DropJob();
        // The selection is used in place: the dialog does not own it, so the dialog's own plane is
        // freed.
        m_protect = selection;
        FreePlane8(m_ownMask);
        m_savedMaskIndex = -1;
        label = UiText(u"menuMaskSelCur");
    } else {
        // Mask ids start at kSavedMaskFirst. An id beyond the document's mask list is ignored.
        const int n = command - kSavedMaskFirst;
        if (n < 0 || n >= kMaxMenuMasks || size_t(n) >= m_document->masks.size())
            return;
        DropJob();
        Plane8 plane{};
        if (!AllocPlane8(plane, m_document->width, m_document->height))
            return; // the protection stays as it was, and no analysis runs
        // The saved mask is drawn into a plane of the document's size, which the dialog owns and
        // frees.
        PlaceMaskItem(plane, *m_document->masks[size_t(n)]);
        FreePlane8(m_ownMask);
        m_ownMask = plane;
        m_protect = &m_ownMask;
        m_savedMaskIndex = n;
        label = m_document->masks[size_t(n)]->name;
    }
    SetButtonText(kProtectId, label);
    RestartAnalysis();
}

int CContentResizeDlg::OnSpriteMessage(SpriteMessage* message)
{
    // Nothing is handled before the menu exists. Buttons do nothing during an analysis. Every
    // message, handled or not, is also passed on to the base dialog.
    if (message && m_menuBuilt) {
        const intptr_t p1 = message->param1;
        if (message->code == MSG_COMMAND) {
            if (p1 == kPresetId && !m_analysing)
                ShowPresetMenu();
            else if (p1 == kProtectId && !m_analysing)
                ShowProtectMenu();
        } else if (message->code == MSG_MENU_COMMAND) {
            if (p1 == kWholePicture || p1 == kSelection || (p1 >= kSavedMaskFirst && p1 < kSavedMaskFirst + kMaxMenuMasks)) {
                SetProtection(int32_t(p1));
            } else if (p1 == kCustomItem) {
                // Choosing the custom item only relabels the button; the handle and target stay
                // where they are.
                SetButtonText(kPresetId, UiText(u"dlgCustom"));
            } else if (p1 >= kPresetItemFirst && size_t(p1 - kPresetItemFirst) < m_offered.size()) {
                const LockRatioPreset& preset = m_offered[size_t(p1 - kPresetItemFirst)];
                ApplyRatio(preset.width, preset.height);
                SetButtonText(kPresetId, preset.name);
            }
        }
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

void CContentResizeDlg::RelayoutKeptPlanes(int width, int height)
{
    // A kept selection is cut or padded to the new size at the top-left corner, as the canvas
    // does; saved masks keep their offsets and are clipped where they are placed.
    Plane8& selection = m_document->selection;
    // Nothing is done without a selection or when its size already matches. If allocation fails,
    // the selection is dropped rather than left at the old size.
    if (!selection.data || (selection.width == width && selection.height == height))
        return;
    Plane8 laid{};
    if (!AllocPlane8(laid, width, height)) {
        FreePlane8(selection);
        return;
    }
    // Resizing a 800 x 600 selection to 700 x 600 copies the first 700 bytes of each row; the rest
    // of the new plane is left as AllocPlane8 gives it.
    const int cw = std::min(width, selection.width), ch = std::min(height, selection.height);
    for (int y = 0; y < ch; ++y)
        std::copy_n(selection.data + size_t(y) * selection.width, cw, laid.data + size_t(y) * width);
    FreePlane8(selection);
    selection = laid;
}

// Pending jobs are settled first. A target equal to the picture size closes the dialog as a
// cancel, without touching the document.
void CContentResizeDlg::OnOK()
{
    SettleJobs();
    if (!m_picture || !m_document)
        return;
    if (m_params.width == m_pictureWidth && m_params.height == m_pictureHeight) {
        OnCancel();
        return;
    }
    // The layer gets the resize of the current target and protection, nothing older.
    if (!ResultIsCurrent()) {
        // One more run is made for the current target. If it still does not match, the dialog
        // stays open.
        m_restartPending = 0;
        RequestRun();
        SettleJobs();
        if (!ResultIsCurrent())
            return; // its completion said "algorithmerror"; the dialog stays
    }
    const int index = m_document->FindLayerByImage(m_picture);
    CZDLayer* layer = index >= 0 ? m_document->GetLayer(index) : nullptr;
    if (!layer)
        return;
    ImageBuffer16 resized{};
    // The result is copied, so the layer gets its own buffer while m_result stays the dialog's.
    if (!CopyImage16(resized, m_result)) {
        DialogMessage(u"errmem", kMbInformation, kMbOk);
        return;
    }
    // The canvas changes with the bottom layer: its undo brings the selection and masks back.
    CZDDoc masksBefore;
    // Only when the bottom layer is resized with history bound are the masks copied, so that the
    // undo step can restore them.
    const bool keepMasks = index == 0 && m_bindToEditor && m_history;
    if (keepMasks && !masksBefore.CopyMasksFrom(*m_document)) {
        FreeImageBuffer(resized);
        DialogMessage(u"errmem", kMbInformation, kMbOk);
        return;
    }
    bool dropPlanes = false;
    if (index == 0 && (m_document->GetSelection() || !m_document->masks.empty()))
        dropPlanes = DialogMessage(u"CavasChangeToDeleteMask", kMbQuestion, kMbYesNo) == 6;
    // The protection may point at the selection that goes now; the worker is idle.
    m_protect = nullptr;
    m_scale.SetProtectMask(nullptr);
    {
        // The document lock is held while the layer lock swaps the pixels, so the document's size
        // and planes change together with the bottom layer.
        platform::ScopedLock guard(m_document->lock);
        {
            platform::ScopedLock pixels(layer->lock);
            FreeImageBuffer(*m_picture);
            *m_picture = resized;
        }
        if (index == 0) {
            m_document->width = resized.width;
            m_document->height = resized.height;
            if (dropPlanes) {
                FreePlane8(m_document->selection);
                m_document->masks.clear();
            } else {
                // If the planes are kept, only the selection is re-laid to the new canvas.
                RelayoutKeptPlanes(resized.width, resized.height);
            }
        }
    }
    m_document->modified = 1;
    if (m_bindToEditor && m_history)
        m_history->AddStep(kHistoryDocument, -1, UiText(u"CAR"), false, 0, nullptr, 0, nullptr,
                           keepMasks ? &masksBefore : nullptr);
    // Listening stops before UpdateData. The dialog's result is set only when UpdateData succeeds.
    StopListening();
    if (UpdateData(1))
        SetResult(1);
}

void CContentResizeDlg::OnCancel()
{
    // A running job is stopped before the base cancel closes the dialog, so no completion arrives
    // afterwards.
    DropJob();
    CAlgorithmDialog::OnCancel();
}

int CContentResizeDlg::OnDraw(uint32_t time)
{
    const int drawn = CAlgorithmDialog::OnDraw(time);
    const bool full = Repainted();
    // The picture area is redrawn only on a full repaint: it is filled black, then drawn again,
    // before the whole image is invalidated.
    if (full && drawn && m_image.data) {
        const SRect a = m_pictureArea;
        FillRect8(m_image, {a.left, a.top, a.right, a.bottom}, 0x000000, 255);
        DrawPicture();
        InvalidateRect(0, 0, 0, 0, 1);
    }
    return drawn;
}

void CContentResizeDlg::DrawPicture()
{
    // The caller holds the dialog's lock (the drawing runs under it).
    if (!m_shown.data || !m_handleSet)
        return;
    BlendImage8(m_image, m_shown, m_displayRect.left, m_displayRect.top, false, 256);
    DrawPen pen;
    const SRect f = m_fullRect;
    MovePenTo8(pen, f.left - 5, f.top - 5);
    DrawRectLines8(m_image, pen, kLightGrey, 5, true, f.left - 5, f.top - 5, f.right + 5, f.bottom + 5);
    MovePenTo8(pen, f.left, f.top);
    DrawRectLines8(m_image, pen, kLightGrey, 10, false, f.left, f.top, m_handleX, m_handleY);
    MovePenTo8(pen, f.left + 1, f.top + 1);
    DrawRectLines8(m_image, pen, 0x000000, 5, false, f.left + 1, f.top + 1, m_handleX - 1, m_handleY - 1);
    if (m_corner.data)
        BlendImage8(m_image, m_corner, m_handleX - kCorner, m_handleY - kCorner, false, 256);
}
