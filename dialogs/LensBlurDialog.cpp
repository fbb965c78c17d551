// The lens blur dialog (see the header).
#include "dialogs/LensBlurDialog.h"

#include "algorithms/AlgorithmThread.h"
#include "dialogs/EditorLink.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/Draw8.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr uint32_t kLightGrey = 0xE6E6E6, kMidGrey = 0x808080;

// Modes 1 and 2 have their own names. Any other value takes the plain key.
const char16_t* DepthModeKey(int mode)
{
    return mode == 1 ? u"depthTunnel" : mode == 2 ? u"depthHorizon" : u"depthPlain";
}

} // namespace

int BuildLensDepthPlane(Plane8& plane, int width, int height, int mode, int fx, int fy, int horizon,
                        double focusValue, double radius)
{
    // Only modes 1 and 2 build a plane. StartJob calls this only when the depth mode is above 0.
    if (width <= 0 || height <= 0 || (mode != 1 && mode != 2))
        return 0;
    // The plane is reallocated only when the size changes, so previews of the same image reuse it.
    if (plane.width != width || plane.height != height) {
        FreePlane8(plane);
        if (!AllocPlane8(plane, width, height))
            return 0;
    }
    // How far each pixel lies from the focus, 0..255 ...
    for (int i = 0; i < height; ++i) {
        uint8_t* row = plane.data + size_t(i) * width;
        // Row and column are scaled to 0..999 of the size, the scale that fx, fy and horizon use.
        const int yn = int(int64_t(i) * 1000 / height);
        for (int j = 0; j < width; ++j) {
            const int xn = int(int64_t(j) * 1000 / width);
            double d;
            if (mode == 1) {
                // Mode 1 divides the distance from the focus by the distance from the focus to the
                // edge on that side, then takes the larger axis, which gives rectangular rings.
                // With fx 500 and xn 750, dx = 250 / 501, about 0.5. The left divisor is used only
                // when xn < fx, so fx is then above 0.
                const double dx = std::abs(fx - xn) / double(xn < fx ? fx : 1001 - fx);
                const double dy = std::abs(fy - yn) / double(yn < fy ? fy : 1001 - fy);
                d = std::max(dx, dy);
            } else {
                // Mode 2 is 0 above the horizon and rises linearly below it. With horizon 500 and
                // yn 750, d = 250 / 501.
                d = yn < horizon ? 0 : (yn - horizon) / double(1001 - horizon);
            }
            row[j] = uint8_t(std::clamp(int(d * 255), 0, 255));
        }
    }
    // ... then as a blur radius: 0 where the depth matches the focus.
    uint8_t table[256];
    // The focus slider (-10..100) is scaled to 255 and truncated, then 30 is added. Focus 50 gives
    // 127 + 30 = 157, and focus -10 gives -25 + 30 = 5.
    const double f = double(int(focusValue * 255 / 100)) + 30;
    for (int v = 0; v < 256; ++v) {
        const double g = 285.0 - v;
        // g falls from 285 to 30 as the depth rises, so the ratio is 1 where g meets f. With f 157
        // that is depth 128, which gets radius 0.
        const double ratio = f > g ? f / g : g / f;
        // h reaches its cap of 1 at a ratio of 11. With radius 8 and ratio 2, h is 0.1, so the
        // entry is int(1.6 + 0.5) = 2.
        const double h = std::min((ratio - 1) / 10, 1.0);
        table[v] = uint8_t(std::clamp(int(radius * 2 * h + 0.5), 0, 255));
    }
    // Each depth is replaced in place by its blur radius.
    for (uint32_t k = 0; k < plane.byteSize; ++k)
        plane.data[k] = table[plane.data[k]];
    return 1;
}

CLensBlurDlg::CLensBlurDlg() = default;

CLensBlurDlg::~CLensBlurDlg()
{
    // The job reads both planes.
    StopJob();
    // Called by its qualified name: this class's panel and menu are released before the base
    // class's resources.
    CLensBlurDlg::ReleaseResources(1);
    FreeImageBuffer(m_depthPreview);
    FreePlane8(m_depthPlane);
    FreePlane8(m_shapePlane);
}

void CLensBlurDlg::ReleaseResources(int flag)
{
    // The panel is removed from the children before its resources are released.
    if (m_panelBuilt) {
        RemoveChild(&m_panel);
        m_panel.ReleaseResources(flag);
        m_panelBuilt = false;
    }
    if (m_menuBuilt) {
        m_depthMenu.Close(0);
        m_depthMenu.ReleaseResources(flag);
        m_menuBuilt = false;
    }
    CFilterDialog::ReleaseResources(flag);
}

int CLensBlurDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    const SliderSetup sliders[] = {
        {kRadiusId, 1, 64, 8, 1, nullptr},
        {kHighlightId, 0, 100, 0, 1, nullptr},
        {kRotationId, 0, 360, 0, 1, nullptr},
        {kFocusId, -10, 100, 0, 1, nullptr},
    };
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    m_depthButton = dynamic_cast<CSButton*>(GetControl(kDepthButtonId));
    CSprite* place = GetControl(kShapePlaceId);
    CSprite* depthPlace = GetControl(kDepthPlaceId);
    if (!m_depthButton || !place || !depthPlace)
        return 0;
    m_depthButton->m_dropDownMark = 1;
    if (CSprite* more = GetControl(kMoreId))
        more->SetVisible(0);

    const SRect p = place->Rect();
    if (!m_panel.Create(this, nullptr, kPanelId, 2, p.left, p.top, p.right, p.bottom))
        return 0;
    AddChild(&m_panel);
    m_panelBuilt = true;
    // Fails unless the strip yields at least kShapes aperture images.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"aperture.png", kApertureSide, m_apertures) ||
        m_apertures.size() < size_t(kShapes))
        return 0;
    // Built after the panel exists, because the icon size comes from the panel's size.
    BuildApertureIcons();
    // BuildApertureIcons stops early when an allocation or resize fails, so the count is checked
    // again here.
    if (m_icons.size() < size_t(kShapes))
        return 0;
    const int s = m_iconSize;
    for (int i = 0; i < kShapes; ++i) {
        // Six icons per row in square cells of side s.
        const int col = i % 6, row = i / 6;
        if (!m_panel.AddItem(i, 2, u"", u"", m_icons[size_t(i)], col * s, row * s, (col + 1) * s, (row + 1) * s))
            return 0;
    }
    m_panel.m_background.store(0);

    if (!m_depthMenu.Create(nullptr, m_window, kDepthMenuId, 201, 0, 0, 100, 100))
        return 0;
    m_menuBuilt = true;
    m_depthMenu.SetVisible(0);
    // Focus and horizon start in the middle, at 500 on the 0..1000 scale.
    m_focusX = m_focusY = 500;
    m_horizon = 500;
    m_depthRect = depthPlace->Rect();

    // The depth preview: what the document looks like, over white.
    if (m_document && m_depthRect.Width() > 0 && m_depthRect.Height() > 0) {
        ImageBuffer16 flat{};
        ImageBuffer8 flat8{};
        // The document is flattened over opaque white, converted to 8 bits and resized to the
        // depth area. The intermediate buffers are freed whether or not this succeeds, and any
        // failure fails the dialog.
        const bool made = m_document->Flatten(flat, MakePixel64(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF)) &&
                          ConvertImage16To8(flat, flat8) &&
                          ResizeImage8(flat8, m_depthPreview, m_depthRect.Width(), m_depthRect.Height(), 2);
        FreeImageBuffer(flat);
        FreeImageBuffer(flat8);
        if (!made)
            return 0;
    }
    // A visible layer above shows the result in its place on the canvas.
    if (m_document && m_document->current >= 0) {
        const CZDLayer* above = m_document->GetLayer(m_document->current + 1);
        if (above && above->visible && CurrentEditorDocument())
            SetViewMode(kViewCanvas);
    }
    UpdateDepthControls();
    RestartPreview();
    return 1;
}

void CLensBlurDlg::BuildApertureIcons()
{
    // The old icons are freed before they are rebuilt.
    for (ImageBuffer8* i : m_icons.items) {
        FreeImageBuffer(*i);
        delete i;
    }
    m_icons.items.clear();
    // The largest square cell that fits six across and two down, and at least 1. A 300 x 120 panel
    // gives min(50, 60) = 50.
    m_iconSize = std::max(1, std::min(m_panel.Width() / 6, m_panel.Height() / 2));
    // Each image is 4 pixels smaller than its cell, leaving a margin.
    const int side = std::max(1, m_iconSize - 4);
    for (int i = 0; i < kShapes && size_t(i) < m_apertures.size(); ++i) {
        auto* icon = new (std::nothrow) ImageBuffer8{};
        if (!icon)
            return;
        if (!ResizeImage8(*m_apertures[size_t(i)], *icon, side, side, 3)) {
            delete icon;
            return;
        }
        m_icons.items.push_back(icon);
    }
}

void CLensBlurDlg::UpdateDepthControls()
{
    if (m_depthButton) {
        m_depthButton->SetText(UiText(DepthModeKey(m_depthMode)));
        m_depthButton->SetAllDirty(1);
    }
    for (int i = 0; i < kShapes; ++i)
        m_panel.SetItemChecked(i, i == m_selectedAperture);
    m_panel.SetAllDirty(1);
    if (CSliderSprite* focus = FindSlider(*this, kFocusId)) {
        // The focus slider acts only on a depth plane, so it is enabled only in modes 1 and 2.
        focus->SetEnabled(m_depthMode > 0);
        focus->SetAllDirty(1);
    }
    SetAllDirty(1);
}

void CLensBlurDlg::ShowDepthMenu()
{
    if (!m_depthButton || !m_window)
        return;
    // The menu is rebuilt on each opening with the current mode checked.
    m_depthMenu.Close(0);
    m_depthMenu.ReleaseResources(0);
    for (int mode = 0; mode < 3; ++mode) {
        m_depthMenu.AddItem(nullptr, kDepthItemFirst + mode, UiText(DepthModeKey(mode)), nullptr);
        m_depthMenu.CheckItem(kDepthItemFirst + mode, mode == m_depthMode);
    }
    const SRect b = m_depthButton->Rect();
    // The button's corner is converted from dialog to window coordinates for Track.
    const SPoint corner = LocalToWindowPoint({b.right, b.top});
    m_depthMenu.Track(this, corner.x, corner.y, true, true);
}

void CLensBlurDlg::SetDepthMode(int mode)
{
    m_depthMode = std::clamp(mode, 0, 2);
    UpdateDepthControls();
    RestartPreview();
}

int CLensBlurDlg::OnSpriteMessage(SpriteMessage* message)
{
    // Messages are left to the base class until OnInitDialog has built the panel.
    if (message && m_panelBuilt) {
        const intptr_t p1 = message->param1;
        switch (message->code) {
        case MSG_COMMAND:
            if (p1 == kDepthButtonId)
                ShowDepthMenu();
            break;
        case MSG_MENU_COMMAND:
            // The item ids run from kDepthItemFirst in mode order, as ShowDepthMenu adds them.
            if (p1 >= kDepthItemFirst && p1 < kDepthItemFirst + 3)
                SetDepthMode(int(p1 - kDepthItemFirst));
            break;
        case MSG_SLIDER_CHANGED:
            RestartPreview();
            break;
        case MSG_PANEL_CLICK:
            if (message->sender == &m_panel) {
                if (p1 >= 0 && p1 < kShapes) {
                    m_selectedAperture = int32_t(p1);
                    UpdateDepthControls();
                    RestartPreview();
                }
                // A click on the panel is consumed even when its index is out of range.
                return 1;
            }
            break;
        default:
            break;
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CLensBlurDlg::OnLButtonDown(int x, int y, uint32_t flags)
{
    const SRect r = m_depthRect;
    if (m_depthMode > 0 && x >= r.left && x < r.right && y >= r.top && y < r.bottom && r.Width() > 0 &&
        r.Height() > 0) {
        if (m_depthMode == 1) {
            // The position is stored on the 0..1000 scale: 50 pixels into a 200-pixel-wide area
            // gives 250. The half-open bounds keep the values below 1000.
            m_focusX = (x - r.left) * 1000 / r.Width();
            m_focusY = (y - r.top) * 1000 / r.Height();
        } else {
            // The horizon mode uses only the vertical position.
            m_horizon = (y - r.top) * 1000 / r.Height();
        }
        SetAllDirty(1);
        RestartPreview();
    }
    // The base class still receives every click.
    CFilterDialog::OnLButtonDown(x, y, flags);
}

int CLensBlurDlg::OnSetCursor(int x, int y)
{
    const SRect r = m_depthRect;
    if (m_depthMode > 0 && m_window && x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        m_window->SetCursor(platform::StandardCursor::Hand);
        return 1;
    }
    return CFilterDialog::OnSetCursor(x, y);
}

void CLensBlurDlg::StartJob()
{
    UpdateData(1);
    ImageBuffer16* target = TargetImage();
    // A missing target or an out-of-range aperture starts no preview.
    if (!target || m_selectedAperture < 0 || size_t(m_selectedAperture) >= m_apertures.size())
        return;
    // The planes are the job's: rebuilt only while the worker runs nothing.
    theAlgorithmThread.WaitIdle();
    const ImageBuffer8& frame = *m_apertures[size_t(m_selectedAperture)];
    // The shape plane is reallocated only when the aperture's size changes.
    if (m_shapePlane.width != frame.width || m_shapePlane.height != frame.height) {
        FreePlane8(m_shapePlane);
        if (!AllocPlane8(m_shapePlane, frame.width, frame.height))
            return;
    }
    // One byte per pixel is taken from the second byte of each 4-byte aperture pixel.
    for (uint32_t i = 0; i < m_shapePlane.byteSize; ++i)
        m_shapePlane.data[i] = frame.data[size_t(i) * 4 + 1];
    const double radius = SliderValue(*this, kRadiusId);
    m_params = LensBlurParams{};
    m_params.shape = &m_shapePlane;
    m_params.radius = radius;
    m_params.highlight = SliderValue(*this, kHighlightId);
    // Degrees become radians with π added: 0° gives π, and 90° gives 1.5π.
    m_params.rotation = SliderValue(*this, kRotationId) * 3.1415926536 * 2 / 360 + 3.1415926536;
    if (m_depthMode > 0) {
        // The depth plane is sized to the backup image that the job reads. A failed build starts
        // no preview.
        if (!BuildLensDepthPlane(m_depthPlane, BackupImage().width, BackupImage().height, m_depthMode, m_focusX,
                                 m_focusY, m_horizon, SliderValue(*this, kFocusId), radius))
            return;
        // Without a depth mode, the depth stays empty from the reset above.
        m_params.depth = &m_depthPlane;
    }
    StartPreviewJob(&m_lensBlur, &m_params, sizeof m_params);
}

int CLensBlurDlg::Apply()
{
    if (!CFilterDialog::Apply())
        return 0;
    // After applying, the radius, rotation and highlight sliders are set back to 1, 0 and 0.
    FindSlider(*this, kRadiusId)->SetValue(1, 1);
    FindSlider(*this, kRotationId)->SetValue(0, 1);
    FindSlider(*this, kHighlightId)->SetValue(0, 1);
    UpdateDepthControls();
    return 1;
}

void CLensBlurDlg::OnOK()
{
    CFilterDialog::OnOK();
    // Records a step only when the dialog ended with OK.
    if (Result() != 1)
        return;
    // No record: a scheme cannot replay the depth map or the aperture.
    RecordHistoryStep(u"hisLensBlur", 0, nullptr, 0);
}

int CLensBlurDlg::OnDraw(uint32_t time)
{
    const int drawn = CFilterDialog::OnDraw(time);
    // The depth preview is drawn again only on full repaints that the base class actually drew.
    const bool full = Repainted();
    if (!full || !drawn || !m_image.data || !m_depthPreview.data)
        return drawn;
    const SRect r = m_depthRect;
    // The preview is blended over a black fill, then the guide is drawn on top, and the area is
    // invalidated so that it reaches the window.
    FillRect8(m_image, {r.left, r.top, r.right, r.bottom}, 0x000000, 255);
    BlendImage8(m_image, m_depthPreview, r.left, r.top, false, 64);
    DrawDepthGuide();
    InvalidateRect(r.left, r.top, r.right, r.bottom, 1);
    return drawn;
}

void CLensBlurDlg::DrawDepthGuide()
{
    const SRect r = m_depthRect;
    DrawPen pen;
    auto line = [&](int x0, int y0, int x1, int y1, uint32_t colour) {
        MovePenTo8(pen, x0, y0);
        DrawLineTo8(m_image, pen, colour, 10, false, 255, x1, y1);
    };
    const int w = r.Width(), h = r.Height();
    if (m_depthMode == 0) {
        // Mode 0 draws five lines each way, 2 pixels in from the edge, splitting the area into a 6
        // x 6 grid.
        const int l = r.left + 2, t = r.top + 2, iw = w - 4, ih = h - 4;
        for (int k = 1; k <= 5; ++k) {
            line(l + iw * k / 6, t, l + iw * k / 6, t + ih, kLightGrey);
            line(l, t + ih * k / 6, l + iw, t + ih * k / 6, kLightGrey);
        }
        return;
    }
    // Converts the 0..1000 scale to pixels in the depth area.
    auto px = [&](double v) { return r.left + int(v * w / 1000); };
    auto py = [&](double v) { return r.top + int(v * h / 1000); };
    if (m_depthMode == 1) {
        const double fx = m_focusX, fy = m_focusY;
        // Draws rectangles scaled toward the focus by t = 0.6, 0.36, 0.216, 0.13 and 0.078. The
        // next value, 0.047, ends the loop.
        for (double t = 0.6; t > 0.05; t *= 0.6) {
            const int x0 = px(fx * (1 - t)), y0 = py(fy * (1 - t));
            const int x1 = px(1000 * t + fx * (1 - t)), y1 = py(1000 * t + fy * (1 - t));
            MovePenTo8(pen, x0, y0);
            DrawRectLines8(m_image, pen, kMidGrey, 10, false, x0, y0, x1, y1);
        }
        const int cx = px(fx), cy = py(fy);
        // Lines from the focus to the four corners complete the tunnel.
        line(cx, cy, r.left, r.top, kLightGrey);
        line(cx, cy, r.right - 1, r.top, kLightGrey);
        line(cx, cy, r.left, r.bottom - 1, kLightGrey);
        line(cx, cy, r.right - 1, r.bottom - 1, kLightGrey);
        return;
    }
    // Horizontal lines lie at fractions t between the horizon and the bottom, with t running 0.6
    // to 0.078. Once t falls below 0.05 it becomes 0, which draws one last line on the horizon
    // itself and ends the loop.
    for (double t = 0.6;; t *= 0.6) {
        if (t < 0.05)
            t = 0;
        const int y = py((1 - t) * m_horizon + t * 1000);
        line(r.left, y, r.right - 1, y, kMidGrey);
        if (t == 0)
            break;
    }
    // Two lines run from the middle of the horizon to the bottom corners.
    const int mx = (r.left + r.right) / 2, my = py(m_horizon);
    line(mx, my, r.left, r.bottom - 1, kLightGrey);
    line(mx, my, r.right - 1, r.bottom - 1, kLightGrey);
}
