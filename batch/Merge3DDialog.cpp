// The 3D merge dialog: anaglyph or side-by-side preview, alignment by a click, MPO save.
#include "batch/Merge3DDialog.h"

#include "dialogs/DialogSupport.h"
#include "imaging/DocumentUi.h"
#include "imaging/Draw8.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ui/Button.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/UiSeams.h"

#include <algorithm>

namespace {

// Fits cw x ch into vw x vh keeping the proportions, centred.
SRect FitInto(int cw, int ch, const SRect& view)
{
    const int vw = view.Width(), vh = view.Height();
    // Any non-positive size gives an empty rectangle.
    if (cw <= 0 || ch <= 0 || vw <= 0 || vh <= 0)
        return {};
    // Compares aspect ratios by cross-multiplying in 64 bits. When the content is relatively wider
    // it takes the full width. Example: 400x200 into 300x300 gives 60000 < 120000, so h = 150 and
    // top = view.top + 75.
    if (int64_t(ch) * vw < int64_t(vh) * cw) {
        const int h = std::max(1, int(int64_t(ch) * vw / cw));
        const int top = view.top + (vh - h) / 2;
        return {view.left, top, view.right, top + h};
    }
    // Otherwise it takes the full height with the width scaled; max keeps at least one pixel.
    const int w = std::max(1, int(int64_t(cw) * vh / ch));
    const int left = view.left + (vw - w) / 2;
    return {left, view.top, left + w, view.bottom};
}

} // namespace

C3DMergeDlg::C3DMergeDlg() = default;

C3DMergeDlg::~C3DMergeDlg()
{
    // The qualified call runs this class's release and not an override, then the picture buffers
    // are freed.
    C3DMergeDlg::ReleaseResources(1);
    FreeImageBuffer(m_preview);
    FreeImageBuffer(m_pictures[0]);
    FreeImageBuffer(m_pictures[1]);
}

void C3DMergeDlg::ReleaseResources(int flag)
{
    // m_panelBuilt guards the panel, so a second release does not remove it again.
    if (m_panelBuilt) {
        RemoveChild(&m_panel);
        m_panel.ReleaseResources(flag);
        m_panelBuilt = false;
    }
    FreeImageList8(m_icons);
    CDialogSprite::ReleaseResources(flag);
}

int C3DMergeDlg::LoadPair(const std::u16string& leftPath, const std::u16string& rightPath)
{
    // Freeing both slots and pointing m_left and m_right back to slots 0 and 1 undoes any earlier
    // swap.
    for (ImageBuffer8& p : m_pictures)
        FreeImageBuffer(p);
    m_left = &m_pictures[0];
    m_right = &m_pictures[1];
    // Both files must load and have the same size; otherwise both buffers are freed and 0 is
    // returned.
    if (!LoadImage8(leftPath.c_str(), m_pictures[0]) || !LoadImage8(rightPath.c_str(), m_pictures[1]) ||
        !m_pictures[0].data || !m_pictures[1].data || m_pictures[0].width != m_pictures[1].width ||
        m_pictures[0].height != m_pictures[1].height) {
        FreeImageBuffer(m_pictures[0]);
        FreeImageBuffer(m_pictures[1]);
        return 0;
    }
    const int w = m_pictures[0].width, h = m_pictures[0].height;
    // A new pair starts with no offset and the alignment box centred.
    m_dx = m_dy = 0;
    m_half = AlignBoxHalf(w, h);
    m_box = AlignBoxAt(w / 2, h / 2, m_half, w, h);
    // The extension is replaced only when the dot lies after the last separator and is not the
    // name's first character. Example: "/p/a.jpg" gives "/p/a.mpo", "/p/.x" gives "/p/.x.mpo".
    const size_t slash = leftPath.find_last_of(u"/\\");
    const size_t dot = leftPath.rfind(u'.');
    m_defaultPath = (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash + 1)
                         ? leftPath.substr(0, dot)
                         : leftPath) +
                    u".mpo";
    return 1;
}

int C3DMergeDlg::OnInitDialog()
{
    CSprite* panel = GetControl(kPanelId);
    CSprite* view = GetControl(kViewId);
    // LoadPair must have succeeded before init.
    if (!panel || !view || !m_left->data || !m_right->data)
        return 0;
    FreeImageList8(m_icons);
    // The tools use icon frames 0 to 2, so fewer than three icons fail init.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"3dmerge.png", 24, m_icons) || m_icons.size() < 3)
        return 0;
    const SRect p = panel->Rect();
    // The template's panel control gives only the position; the dialog's own panel takes its
    // place.
    panel->SetVisible(0);
    if (!m_panel.Create(this, nullptr, kToolPanelId, 2, p.left, p.top, p.right, p.bottom))
        return 0;
    AddChild(&m_panel);
    m_panelBuilt = true;
    m_panel.m_background.store(0);
    struct Tool {
        int32_t id;
        uint8_t kind;
        const char16_t* key;
        int frame, left, right;
    };
    const Tool tools[] = {
        {kSwapId, 0, u"dlg3DSwap", 0, 0, 30},
        {kSideBySideId, 0, u"dlg3DLeftRight", 1, 50, 80},
        {kRedBlueId, 0, u"dlg3DRedBlue", 2, 80, 110},
    };
    for (const Tool& t : tools)
        if (!m_panel.AddItem(t.id, t.kind, nullptr, UiText(t.key), m_icons[size_t(t.frame)], t.left, 0, t.right, 30))
            return 0;
    // The hint is text only: no box, no glow.
    if (!m_panel.AddItem(kAlignTextId, PanelItem::kNoBox, UiText(u"dlg3DAlign"), u"", nullptr, 120, 0,
                         std::max(121, p.Width()), 30))
        return 0;
    view->SetVisible(0); // the dialog draws the view itself
    m_view = view->Rect();
    // Mode 1 (red/blue) is the starting view.
    m_mode = 1;
    UpdateModeButtons();
    BuildPreview();
    return 1;
}

void C3DMergeDlg::UpdateModeButtons()
{
    if (!m_panelBuilt)
        return;
    m_panel.SetItemChecked(kSideBySideId, m_mode == 0);
    m_panel.SetItemChecked(kRedBlueId, m_mode == 1);
    m_panel.SetAllDirty(1);
}

void C3DMergeDlg::BuildPreview()
{
    PixelRect lc, rc;
    // StereoCrops gives the left and right crop rectangles for the current offset; an empty left
    // crop means no preview.
    StereoCrops(m_left->width, m_left->height, m_dx, m_dy, lc, rc);
    ImageBuffer8 preview{}, a{}, b{};
    SRect placement{};
    bool ok = lc.Width() > 0 && lc.Height() > 0;
    if (ok && m_mode == 1) {
        placement = FitInto(lc.Width(), lc.Height(), m_view);
        const int w = placement.Width(), h = placement.Height();
        ok = w > 0 && h > 0 && ResizeImage8(*m_left, a, w, h, 3, lc.left, lc.top, lc.right, lc.bottom) &&
             ResizeImage8(*m_right, b, w, h, 3, rc.left, rc.top, rc.right, rc.bottom) && AllocImage8(preview, w, h);
        // Channel 0 comes from the right picture, channel 2 from the left, and channel 1 is 7/8
        // right plus 1/8 left. Example: r 200, l 40 gives (1400 + 40) >> 3 = 180.
        for (uint32_t i = 0; ok && i < preview.pixelCount; ++i) {
            const uint8_t* l = a.data + size_t(i) * 4;
            const uint8_t* r = b.data + size_t(i) * 4;
            uint8_t* p = preview.data + size_t(i) * 4;
            p[0] = r[0];
            p[1] = uint8_t((7 * r[1] + l[1]) >> 3);
            p[2] = l[2];
            p[3] = 255;
        }
    } else if (ok) {
        // Fits a double-width picture; half is truncated, so an odd placement width loses a
        // column.
        placement = FitInto(2 * lc.Width(), lc.Height(), m_view);
        const int half = placement.Width() / 2, h = placement.Height();
        ok = half > 0 && h > 0 && ResizeImage8(*m_left, a, half, h, 3, lc.left, lc.top, lc.right, lc.bottom) &&
             ResizeImage8(*m_right, b, half, h, 3, rc.left, rc.top, rc.right, rc.bottom) &&
             AllocImage8(preview, 2 * half, h);
        for (int y = 0; ok && y < h; ++y) {
            // Each row puts the left picture in the first half and the right in the second; a
            // preview row is 2 * half pixels.
            std::copy_n(a.data + size_t(y) * half * 4, size_t(half) * 4, preview.data + size_t(y) * 2 * half * 4);
            std::copy_n(b.data + size_t(y) * half * 4, size_t(half) * 4,
                        preview.data + (size_t(y) * 2 * half + half) * 4);
        }
        // Alpha is set opaque after the copies.
        for (uint32_t i = 0; ok && i < preview.pixelCount; ++i)
            preview.data[size_t(i) * 4 + 3] = 255;
        placement.right = placement.left + half; // clicks map from the left picture
    }
    FreeImageBuffer(a);
    FreeImageBuffer(b);
    // On failure the published preview and placement are empty, and an empty placement turns
    // clicks off in InActiveArea.
    if (!ok)
        FreeImageBuffer(preview);
    {
        // The same lock guards the reads in Placement, PreviewCopy and AlignAt.
        platform::ScopedLock lock(Lock());
        FreeImageBuffer(m_preview);
        m_preview = preview; // empty after a failure
        m_placement = ok ? placement : SRect{};
        // The left crop is kept because clicks are mapped into the left picture.
        m_crop = lc;
        m_redraw = true;
    }
    SetAllDirty(1);
}

SRect C3DMergeDlg::Placement() const
{
    platform::ScopedLock lock(Lock());
    return m_placement;
}

bool C3DMergeDlg::PreviewCopy(ImageBuffer8& out) const
{
    platform::ScopedLock lock(Lock());
    // False when there is no preview or the copy fails.
    return m_preview.data && CopyImage8(out, m_preview);
}

int C3DMergeDlg::OnDraw(uint32_t time)
{
    // Read after the base draw: a fading dialog marks itself dirty there.
    const int drawn = CDialogSprite::OnDraw(time);
    // The view is repainted when the dialog is dirty or a new preview was published: black, then
    // the preview centred.
    if ((AllDirty() || m_redraw) && drawn && m_image.data && !m_view.IsEmpty()) {
        FillRect8(m_image, {m_view.left, m_view.top, m_view.right, m_view.bottom}, 0x000000, 255);
        if (m_preview.data)
            BlendImage8(m_image, m_preview, m_view.left + (m_view.Width() - m_preview.width) / 2,
                        m_view.top + (m_view.Height() - m_preview.height) / 2, false, 256);
        m_redraw = false;
    }
    return drawn;
}

bool C3DMergeDlg::InActiveArea(int x, int y) const
{
    const SRect p = Placement();
    // The active area leaves a 10% margin on each side. Example: width 300 gives 30 pixels cut at
    // left and right.
    const int mx = p.Width() / 10, my = p.Height() / 10;
    return p.Width() > 0 && x >= p.left + mx && x < p.right - mx && y >= p.top + my && y < p.bottom - my;
}

int C3DMergeDlg::OnSetCursor(int x, int y)
{
    // The cross cursor shows only inside the active area and only with a window.
    if (InActiveArea(x, y) && m_window) {
        m_window->SetCursor(platform::StandardCursor::Cross);
        return 1;
    }
    return CDialogSprite::OnSetCursor(x, y);
}

void C3DMergeDlg::OnMouseMove(int x, int y, uint32_t flags)
{
    CDialogSprite::OnMouseMove(x, y, flags);
    // The cursor is set again on moves inside the area after the base handling.
    if (InActiveArea(x, y))
        OnSetCursor(x, y);
}

bool C3DMergeDlg::AlignAt(int x, int y)
{
    if (!InActiveArea(x, y))
        return false;
    SRect p;
    PixelRect crop;
    {
        platform::ScopedLock lock(Lock());
        p = m_placement;
        crop = m_crop;
    }
    // Maps the click to a left-picture pixel. Example: crop left 10 and width 400, placement left
    // 100 and width 200, x 150 gives 10 + 50 * 400 / 200 = 110.
    const int px = crop.left + int(int64_t(x - p.left) * crop.Width() / p.Width());
    const int py = crop.top + int(int64_t(y - p.top) * crop.Height() / p.Height());
    // The box stays inside the picture, so the search never reads outside it.
    m_box = AlignBoxAt(px, py, m_half, m_left->width, m_left->height);
    {
        BusyScope busy;
        // AutoAlign searches around the box and writes the new offset into m_dx and m_dy.
        AutoAlign(*m_left, *m_right, m_box, m_half, m_dx, m_dy);
    }
    BuildPreview();
    return true;
}

void C3DMergeDlg::OnLButtonDown(int x, int y, uint32_t flags)
{
    // Clicks outside the active area go to the base.
    if (!AlignAt(x, y))
        CDialogSprite::OnLButtonDown(x, y, flags);
}

void C3DMergeDlg::Swap()
{
    // Swapping the pictures negates the offset, so the alignment is kept relative to the new left
    // picture.
    std::swap(m_left, m_right);
    m_dx = -m_dx;
    m_dy = -m_dy;
    BuildPreview();
}

void C3DMergeDlg::SetMode(int mode)
{
    // Any non-zero mode becomes 1.
    m_mode = mode ? 1 : 0;
    UpdateModeButtons();
    BuildPreview();
}

int C3DMergeDlg::OnSpriteMessage(SpriteMessage* message)
{
    // A quick second press on swap arrives as the panel's double click: it swaps again.
    if (message && message->code == MSG_PANEL_DBLCLK && message->param1 == kSwapId) {
        Swap();
        return 1;
    }
    if (message && message->code == MSG_PANEL_CLICK) {
        switch (message->param1) {
        case kSwapId: Swap(); return 1;
        case kSideBySideId: SetMode(0); return 1;
        case kRedBlueId: SetMode(1); return 1;
        default: break;
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

int C3DMergeDlg::Save(const std::u16string& path)
{
    bool ok;
    {
        BusyScope busy;
        // A set templatePath takes the place of the default MPO template.
        ok = WriteMpo(path, *m_left, *m_right, m_dx, m_dy, templatePath.empty() ? MpoTemplatePath() : templatePath);
    }
    // A failed write shows an error and returns 0.
    if (!ok)
        SaveFailedMessage(path, u"ErrorSave", kMbError);
    return ok ? 1 : 0;
}

void C3DMergeDlg::OnOK()
{
    IFileDialogs* files = TheDocumentUi().fileDialogs;
    std::u16string path = m_defaultPath;
    // Nothing chosen, nothing written: the dialog stays for another try.
    if (!files || !files->ChooseSaveFile(u"mpo", m_defaultPath, path) || path.empty())
        return;
    if (!Save(path))
        return;
    // The result is set only after a successful write.
    UpdateData(1);
    SetResult(1);
}

int Run3DMergeDialog(const std::u16string& leftPath, const std::u16string& rightPath)
{
    C3DMergeDlg dialog;
    // -1 when the pair cannot load, 0 when the template fails, otherwise the modal result.
    if (!dialog.LoadPair(leftPath, rightPath))
        return -1;
    if (!CreateDialogFromTemplate(dialog, C3DMergeDlg::kTemplateId))
        return 0;
    return dialog.DoModal();
}
