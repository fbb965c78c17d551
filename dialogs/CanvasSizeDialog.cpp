// Canvas size dialog (see the header).
#include "dialogs/CanvasSizeDialog.h"

#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/Draw8.h"
#include "imaging/HistoryStore.h"
#include "ui/ColorPicker.h"
#include "ui/EditField.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>

namespace {

// The grid's cells by row: anchor values.
constexpr int kGrid[3][3] = {{1, 2, 3}, {4, 0, 6}, {5, 8, 7}};

// Finds the grid cell that holds the anchor value. A value not in the grid falls back to the
// centre cell, which holds anchor 0.
void CellOf(int anchor, int& row, int& column)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (kGrid[r][c] == anchor) {
                row = r;
                column = c;
                return;
            }
    row = column = 1;
}

// Returns null if either the object or its pixels cannot be allocated; otherwise every byte starts
// as zero.
ImageBuffer8* NewImage(int width, int height)
{
    auto* image = new (std::nothrow) ImageBuffer8{};
    if (image && !AllocImage8(*image, width, height)) {
        delete image;
        return nullptr;
    }
    if (image)
        std::memset(image->data, 0, image->byteSize);
    return image;
}

} // namespace

CCavasSizeDlg::CCavasSizeDlg() : m_pickColour(&PickColor) {}

CCavasSizeDlg::~CCavasSizeDlg()
{
    CCavasSizeDlg::ReleaseResources(1);
}

// Each panel leaves the child list only once, guarded by its built flag.
void CCavasSizeDlg::ReleaseResources(int flag)
{
    if (m_anchorBuilt) {
        RemoveChild(&m_anchorPanel);
        m_anchorPanel.ReleaseResources(flag);
        m_anchorBuilt = false;
    }
    if (m_colourBuilt) {
        RemoveChild(&m_colourPanel);
        m_colourPanel.ReleaseResources(flag);
        m_colourBuilt = false;
    }
    CDialogSprite::ReleaseResources(flag);
}

// Gives where the old picture's top-left lands in the new canvas. Shrinking is clamped to zero
// growth, and an odd growth splits with the extra pixel after the picture. For example, dW = 101
// gives halfW = 50: anchor 2 puts x at 50, and anchor 3 puts it at 101. Anchor 0, and any value
// not in the switch, centres the picture.
void CCavasSizeDlg::AnchorOffset(int anchor, int64_t dW, int64_t dH, int& x, int& y)
{
    dW = std::max<int64_t>(0, dW);
    dH = std::max<int64_t>(0, dH);
    const int64_t halfW = dW >> 1, halfH = dH >> 1;
    int64_t ox = halfW, oy = halfH;
    switch (anchor) {
    case 1: ox = 0, oy = 0; break;
    case 2: ox = halfW, oy = 0; break;
    case 3: ox = dW, oy = 0; break;
    case 4: ox = 0, oy = halfH; break;
    case 5: ox = 0, oy = dH; break;
    case 6: ox = dW, oy = halfH; break;
    case 7: ox = dW, oy = dH; break;
    case 8: ox = halfW, oy = dH; break;
    default: break;
    }
    x = int(ox);
    y = int(oy);
}

int CCavasSizeDlg::OnInitDialog()
{
    // The document and history come from the current editor when none were given, and an empty
    // document stops initialisation.
    if (!m_document)
        m_document = CurrentEditorDocument();
    if (!m_history)
        m_history = CurrentEditorHistory();
    if (!m_document || m_document->width <= 0 || m_document->height <= 0)
        return 0;
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"Arrow.png", 16, m_icons) &&
        !LoadUiImageStrip(UiImageFolder::Basic, u"Arrow.png", 16, m_icons))
        return 0;
    if (m_icons.size() < 4)
        return 0;
    // Frames 0 to 3 are the left, up, right and down arrows. The outline pushed next is index 4
    // and the swatch is index 5, which the update methods rely on.
    m_icons.items.resize(4); // frames past the four arrows are not ours
    ImageBuffer8* outline = NewImage(16, 16);
    if (!outline)
        return 0;
    DrawRectOutline8(*outline, 0xC8C8C8, 255, 0, 0, 15, 15);
    m_icons.items.push_back(outline);
    auto* width = dynamic_cast<CEditSprite*>(GetControl(kWidthId));
    auto* height = dynamic_cast<CEditSprite*>(GetControl(kHeightId));
    CSprite* separator = GetControl(kSeparatorId);
    CSprite* label = GetControl(kFillLabelId);
    if (!width || !height || !separator || !label)
        return 0;
    // At most seven digits. The eleven characters copied include the string's terminator.
    for (CEditSprite* e : {width, height}) {
        e->m_maxLength = 7;
        e->m_filter = CEditSprite::kFilterAllowed;
        std::copy_n(u"0123456789", 11, e->m_allowed);
    }
    // A first opening, or one with a non-positive size, starts from the document's size.
    if (m_newWidth <= 0 || m_newHeight <= 0) {
        m_newWidth = m_document->width;
        m_newHeight = m_document->height;
    }
    // The canvas only grows.
    BindControl(kWidthId, &m_newWidth, kBindRange, 32768, m_document->width);
    BindControl(kHeightId, &m_newHeight, kBindRange, 32768, m_document->height);

    const SRect s = separator->Rect();
    const int areaLeft = s.left + 10, areaRight = Width() - 10;
    // Centres the 75-pixel panel between 10 pixels right of the separator and 10 pixels inside the
    // dialog. A separator at 200 in a 400-wide dialog gives 210 + (180 - 75) / 2 = 262.
    const int left = areaLeft + (areaRight - areaLeft - 75) / 2;
    const int top = s.top + (s.Height() - 75) / 2;
    if (!m_anchorPanel.Create(this, nullptr, kAnchorPanelId, 2, left, top, left + 75, top + 75))
        return 0;
    AddChild(&m_anchorPanel);
    m_anchorBuilt = true;
    m_anchorPanel.m_background.store(0);
    // Each item id is the anchor value of its cell, so a click's param1 is the anchor.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!m_anchorPanel.AddItem(kGrid[r][c], 2, u"", u"", nullptr, c * 25, r * 25, (c + 1) * 25, (r + 1) * 25))
                return 0;
    ImageBuffer8* swatch = NewImage(32, 32);
    if (!swatch)
        return 0;
    m_icons.items.push_back(swatch);
    // The colour panel sits left of the separator, 10 pixels below the fill label.
    const int cx = s.left / 2 - 20, cy = label->Rect().bottom + 10;
    if (!m_colourPanel.Create(this, nullptr, kColourPanelId, 2, cx, cy, cx + 40, cy + 40))
        return 0;
    AddChild(&m_colourPanel);
    m_colourBuilt = true;
    m_colourPanel.m_background.store(0);
    if (!m_colourPanel.AddItem(kColourItemId, 1, u"", UiText(u"colorpicker"), nullptr, 0, 0, 40, 40))
        return 0;
    UpdateAnchorIcons();
    UpdateColorSwatch();
    UpdateData(0);
    return 1;
}

// Every cell gets the outline. Then the anchor's four neighbours inside the grid get the arrow
// pointing away from it: anchor 1 (top left) gives anchor 2 the right arrow and anchor 4 the down
// arrow.
void CCavasSizeDlg::UpdateAnchorIcons()
{
    if (!m_anchorBuilt || m_icons.size() < 5)
        return;
    for (int id = 0; id < 9; ++id) {
        m_anchorPanel.SetItemIcon(id, m_icons[4]);
        m_anchorPanel.SetItemChecked(id, id == m_anchor);
    }
    int row = 1, column = 1;
    CellOf(m_anchor, row, column);
    // Arrows point away from the anchor: left, up, right, down.
    const int steps[4][3] = {{0, -1, 0}, {-1, 0, 1}, {0, 1, 2}, {1, 0, 3}};
    for (const auto& s : steps) {
        const int r = row + s[0], c = column + s[1];
        if (r >= 0 && r < 3 && c >= 0 && c < 3)
            m_anchorPanel.SetItemIcon(kGrid[r][c], m_icons[size_t(s[2])]);
    }
    m_anchorPanel.SetAllDirty(1);
}

// The swatch is cleared and outlined, and its 30 by 30 interior is filled with the fill colour,
// converted to 8 bits and made opaque.
void CCavasSizeDlg::UpdateColorSwatch()
{
    if (!m_colourBuilt || m_icons.size() < 6)
        return;
    ImageBuffer8& s = *m_icons[5];
    std::memset(s.data, 0, s.byteSize);
    DrawRectOutline8(s, 0xE6E6E6, 255, 0, 0, 32, 32);
    uint8_t px[4];
    ConvertPixel16To8(m_fill, px);
    px[3] = 255;
    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 30; ++x)
            std::memcpy(s.data + (size_t(y) * s.width + x) * 4, px, 4);
    m_colourPanel.SetItemIcon(kColourItemId, &s);
    m_colourPanel.SetAllDirty(1);
}

int CCavasSizeDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->code == MSG_PANEL_CLICK) {
        // Any of the nine anchor values is accepted, and the click is consumed.
        if (message->sender == &m_anchorPanel && message->param1 >= 0 && message->param1 < 9) {
            m_anchor = int32_t(message->param1);
            UpdateAnchorIcons();
            return 1;
        }
        if (message->sender == &m_colourPanel && message->param1 == kColourItemId) {
            // The picker works on a copy, so only a confirmed choice changes m_fill.
            uint16_t colour[4];
            std::memcpy(colour, m_fill, sizeof colour);
            if (m_pickColour && m_pickColour(colour))
                std::memcpy(m_fill, colour, sizeof colour); // a cancelled picker keeps the colour
            UpdateColorSwatch();
            return 1;
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CCavasSizeDlg::OnOK()
{
    if (!UpdateData(1) || !m_document)
        return;
    // The product is formed in 64 bits so that two large sides cannot overflow.
    if (int64_t(m_newWidth) * int64_t(m_newHeight) > kMaxPixels) {
        DialogMessage(u"errmem", kMbInformation, kMbOk);
        return;
    }
    int x = 0, y = 0;
    AnchorOffset(m_anchor, int64_t(m_newWidth) - m_document->width, int64_t(m_newHeight) - m_document->height, x, y);
    const uint64_t fill = MakePixel64(m_fill[0], m_fill[1], m_fill[2], m_fill[3]);
    // The step needs only the selection and masks as they were; the old picture comes back from
    // the resize itself, held until the step is written so that a failed step can be taken back.
    CZDDoc masksBefore;
    // The masks are copied only when the size really changes, and only then handed to the history
    // step.
    const bool changes = m_newWidth != m_document->width || m_newHeight != m_document->height;
    if (changes && !masksBefore.CopyMasksFrom(*m_document)) {
        DialogMessage(u"unexpect", kMbInformation, kMbOk);
        return;
    }
    CanvasRollback rollback;
    if (!ResizeCanvas(*m_document, m_newWidth, m_newHeight, x, y, fill, &rollback)) {
        DialogMessage(u"unexpect", kMbInformation, kMbOk);
        return;
    }
    m_document->modified = 1;
    // Without a history, or when the step fails, the canvas is rolled back, so document and
    // history stay consistent.
    if (!m_history || !m_history->AddStep(kHistoryDocument, 0, UiText(u"hisCavasSize"), false, 0, nullptr, 0, nullptr,
                                           changes ? &masksBefore : nullptr)) {
        RollBackCanvas(*m_document, rollback);
        DialogMessage(u"unexpect", kMbInformation, kMbOk);
        return;
    }
    UpdateData(1);
    // The result is set only here; every failure above returns without one.
    SetResult(1);
}
