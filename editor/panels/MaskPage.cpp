// The mask panel: stored masks with previews, to and from the selection, and deleting them.
#include "editor/panels/MaskPage.h"

#include "editor/CanvasCommands.h"
#include "editor/EditorHost.h"
#include "imaging/Draw8.h"
#include "ui/MessageBox.h"
#include "ui/SpriteMessage.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>
#include <mutex>

// ---------------------------------------------------------------------------------------------
// Pieces

int MakeMaskPreview(int W, int H, const MaskItem& item, ImageBuffer8& out)
{
    // Frees the previous preview first, so every early return leaves `out` empty and only the
    // final path returns 1 with a filled buffer.
    FreeImageBuffer(out);
    if (W <= 0 || H <= 0 || !item.plane.data)
        return 0;
    // The longer side gets 40 pixels and the shorter one scales with the aspect ratio, never below
    // 1. For example, W = 200 and H = 100 give pw = 40 and ph = 20, while W = 1 and H = 1000 give
    // pw = max(1, 0) = 1 and ph = 40. A square document takes the second branch and gets 40 x 40.
    const int pw = W > H ? 40 : std::max(1, int(int64_t(W) * 40 / H));
    const int ph = W > H ? std::max(1, int(int64_t(H) * 40 / W)) : 40;
    // Sample tables: two entries per preview pixel, -1 where the point misses the plane.
    std::vector<int> xs(size_t(pw) * 2), ys(size_t(ph) * 2);
    // Sample i lands on document column i * W / (2 * pw) and is then shifted into plane
    // coordinates by the mask's x. For example, W = 200, pw = 40 and item.x = 10 give i = 3 → 7 →
    // -3, which is outside the plane, so it is stored as -1. The 64-bit product keeps i * W from
    // overflowing on large documents.
    for (int i = 0; i < pw * 2; ++i) {
        const int64_t v = int64_t(i) * W / (2 * pw) - item.x;
        xs[size_t(i)] = v >= 0 && v < item.plane.width ? int(v) : -1;
    }
    // Rows use the same mapping as the columns, with the document height, ph and the mask's y
    // offset.
    for (int i = 0; i < ph * 2; ++i) {
        const int64_t v = int64_t(i) * H / (2 * ph) - item.y;
        ys[size_t(i)] = v >= 0 && v < item.plane.height ? int(v) : -1;
    }
    // Both tables are built before the allocation. If the allocation fails, the function returns 0
    // and `out` is still the empty buffer left by the free at the top.
    if (!AllocImage8(out, pw, ph))
        return 0;
    // Each preview pixel averages up to four plane samples. Bit 0 of k picks the left or right
    // column sample, and bit 1 picks the upper or lower row sample.
    for (int py = 0; py < ph; ++py)
        for (int px = 0; px < pw; ++px) {
            int sum = 0, count = 0;
            for (int k = 0; k < 4; ++k) {
                const int x = xs[size_t(px * 2 + (k & 1))], y = ys[size_t(py * 2 + (k >> 1))];
                // Samples that miss the plane are left out of both the sum and the count. A pixel
                // whose samples only partly cover the plane therefore shows the mean of the
                // covered ones rather than being darkened by zeros.
                if (x < 0 || y < 0)
                    continue;
                // The plane is one byte per pixel, row-major, with its own width as the stride.
                sum += item.plane.data[size_t(y) * item.plane.width + size_t(x)];
                ++count;
            }
            // The preview is 4 bytes per pixel with pw as the stride.
            uint8_t* o = out.data + (size_t(py) * pw + px) * 4;
            if (count) {
                // A gray value with full alpha. For example, samples 255, 255, 0 and one miss give
                // a gray of 510 / 3 = 170.
                o[0] = o[1] = o[2] = uint8_t(sum / count);
                o[3] = 255;
            } else {
                // Fully transparent where none of the four samples lies on the plane.
                o[0] = o[1] = o[2] = o[3] = 0;
            }
        }
    return 1;
}

// Returns an empty string for null. The name is read up to 4096 units. Names longer than 30 units
// are cut to 29 units followed by "..", so a 35-unit name becomes 31 units long.
std::u16string StoredMaskName(const char16_t* name)
{
    if (!name)
        return {};
    std::u16string s(name, platform::TextLength(name, 4096));
    if (s.size() > 30)
        s = s.substr(0, 29) + u"..";
    return s;
}

// ---------------------------------------------------------------------------------------------
// The list

CSMaskList::CSMaskList()
{
    // Rows are 50 high, which fits the 40 x 40 preview box that DrawRow draws at y + 5.
    m_rowHeight = 50;
    m_selectionBar = 0;
}

void CSMaskList::Rebuild()
{
    // Nodes and the row-to-mask map are cleared together, so that entry r of m_maskOfRow always
    // describes row r.
    Clear();
    m_maskOfRow.clear();
    if (!m_model)
        return;
    CZDDoc& doc = m_model->Document();
    {
        // The children are replaced while the list's lock is held. The base rebuild below runs
        // after the lock is released.
        platform::ScopedLock lock(m_lock);
        for (size_t i = 0; i < doc.masks.size(); ++i) {
            MaskItem& mask = *doc.masks[i];
            // Previews follow the document's size: remade on every refresh.
            if (!MakeMaskPreview(doc.width, doc.height, mask, mask.preview))
                continue;
            // If a preview or a node cannot be made, that mask is skipped. Rows can then be fewer
            // than masks, and m_maskOfRow keeps the document index that each row stands for.
            auto* node = new (std::nothrow) CMaskNode;
            // The node draws its own preview member, not the mask's, and the node is deleted when
            // the copy fails, so no half-built row is added.
            if (!node || !CopyImage8(node->preview, mask.preview)) {
                delete node;
                continue;
            }
            node->SetText(mask.name);
            node->icon = &node->preview;
            Items().children.push_back(node);
            m_maskOfRow.push_back(int(i));
        }
        // The root is set only on the first rebuild. Later rebuilds reuse it.
        if (!m_root)
            m_root = &Items();
    }
    CSTree::Rebuild();
}

// Returns -1 when there is no model or the row is out of range. It also returns -1 when the stored
// index no longer lies inside the document's masks, for example after masks were erased since the
// last rebuild.
int CSMaskList::MaskIndexOfRow(int row) const
{
    if (!m_model || row < 0 || row >= int(m_maskOfRow.size()))
        return -1;
    const int index = m_maskOfRow[size_t(row)];
    return index < int(m_model->Document().masks.size()) ? index : -1;
}

int CSMaskList::DrawRow(int index)
{
    // y is the row's top in view pixels. For example, rowHeight 50 with a scroll of 120 puts row 2
    // at y = -20, which is partly visible, while row 1 at y = -70 ends at -20 and is skipped with
    // 0.
    const int y = index * m_rowHeight - m_scroll.load();
    const int viewW = m_image.width, viewH = m_image.height;
    // 1 when this row starts below the view; 0 for a row above it or a row that was drawn.
    if (y >= viewH)
        return 1;
    if (y + m_rowHeight <= 0)
        return 0;
    CTreeNode* node = m_rows[size_t(index)].node;
    if (index == m_selected.load())
        BrightenBand(index * m_rowHeight, 64, m_rowHeight);
    // A gray box from 4 to 47 frames the 40 x 40 preview area that starts at 5.
    DrawRectOutline8(m_image, 0x808080, 255, 4, y + 4, 47, y + 47);
    // The preview is centred in the 40 x 40 box. For example, a 40 x 20 preview is drawn at x 5
    // and y + 15.
    if (node->icon && node->icon->data)
        BlendImage8(m_image, *node->icon, 5 + (40 - node->icon->width) / 2, y + 5 + (40 - node->icon->height) / 2,
                    true, 256);
    if (node->textImage.data)
        FillThroughMask8(m_image, node->textImage, 50, y + 5, 0xDCDCDC, {0, 0, viewW, viewH});
    TreeRow& row = m_rows[size_t(index)];
    // The text placement is recorded in the row, and textFits says whether the text's width fits
    // to the right of x 50.
    row.textX = 50;
    row.textTop = y + 5;
    row.textFits = node->textImage.width <= viewW - 50 ? 1 : 0;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The page

CSMaskPage::CSMaskPage()
    : CSColumnPanelPage(m_list)
{
}

CSMaskPage::~CSMaskPage()
{
    // Releases the button icon strip that OnCreate loaded.
    FreeImageList8(m_icons);
}

void CSMaskPage::SetModel(CEditorDocument* model)
{
    // The page and its list get the same document, so row indices and mask indices refer to one
    // model.
    m_model = model;
    m_list.SetModel(model);
}

int CSMaskPage::OnCreate()
{
    const SRect r = Rect();
    // The list sits to the right of the button column and is at least one pixel wide and high
    // beyond the column. Any failure below returns 0.
    const int w = std::max(kColumnWidth + 1, r.Width()), h = std::max(1, r.Height());
    if (!m_list.Create(this, m_window, kListId, 2, kColumnWidth, 0, w, h))
        return 0;
    AddChild(&m_list);
    // A strip left over from an earlier creation is freed before loading. Fewer than 8 frames are
    // refused, because frames up to index 7 are used.
    FreeImageList8(m_icons);
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"layertool.png", kFrameWidth, m_icons) || m_icons.size() < 8)
        return 0;
    if (!m_buttons.Create(this, m_window, kColumnId, 2, 0, 0, kColumnWidth, h))
        return 0;
    AddChild(&m_buttons);
    struct Button {
        int32_t id;
        const char16_t* tip;
        int frame;
        SRect rect;
    };
    // Each entry is an id, a text key for the tip, a frame in the icon strip and the button's
    // rectangle in the column.
    static const Button buttons[] = {{kToSelectionButton, u"mask2sel", 6, {0, 0, 30, 30}},
                                     {kToMaskButton, u"sel2mask", 7, {0, 30, 30, 60}},
                                     {kDeleteButton, u"del sel", 1, {0, 60, 30, 90}},
                                     {kMoreButton, u"more...", 5, {0, 128, 30, 168}}};
    for (const Button& b : buttons)
        if (!m_buttons.AddItem(b.id, 0, nullptr, UiText(b.tip), m_icons[size_t(b.frame)], b.rect.left, b.rect.top,
                               b.rect.right, b.rect.bottom))
            return 0;
    // The layout is applied after both children exist. Refresh then fills the rows and sets the
    // buttons' states.
    SetPos(r.left, r.top, r.Width(), r.Height());
    Refresh();
    return 1;
}

int CSMaskPage::Say(const char16_t* key, int kind, int buttons)
{
    // The messageBox hook answers when it is set. Otherwise the editor's own question is shown.
    return messageBox ? messageBox(UiText(key), kind, buttons) : EditorAsk(UiText(key), kind, buttons);
}

int CSMaskPage::Refresh()
{
    // Returns 0 without a model. Otherwise it rebuilds the rows and then updates the buttons from
    // the new rows.
    if (!m_model)
        return 0;
    m_list.Rebuild();
    UpdateButtons();
    return 1;
}

void CSMaskPage::UpdateButtons()
{
    if (!m_model)
        return;
    // Mask-to-selection and delete need a selected row that is in range. Selection-to-mask needs a
    // selection plane in the document.
    const bool selected = m_list.Selected() >= 0 && m_list.Selected() < m_list.RowCount();
    const bool selection = m_model->Document().selection.data != nullptr;
    const struct {
        int32_t id;
        bool on;
    } states[] = {{kToSelectionButton, selected}, {kDeleteButton, selected}, {kToMaskButton, selection}};
    bool changed = false;
    for (const auto& s : states) {
        const PanelItem* item = m_buttons.FindItem(s.id);
        // Only buttons whose enabled state differs are changed, and the column is redrawn only
        // when at least one did change.
        if (item && (item->enabled != 0) != s.on) {
            m_buttons.EnableItem(s.id, s.on ? 1 : 0);
            changed = true;
        }
    }
    if (changed)
        m_buttons.SetAllDirty(1);
}

int CSMaskPage::StoreSelection(const char16_t* name)
{
    if (!m_model)
        return 0;
    // The stored mask is built whole before it replaces one of the same name (the model side).
    const int ok = StoreSelectionMask(m_model->Document(), StoredMaskName(name).c_str());
    Refresh();
    return ok;
}

int CSMaskPage::SelectionToMask()
{
    // Returns 0 without a selection. The work is done by the selectionToMask hook, which gives 0
    // when it is empty, and the page refreshes either way.
    if (!m_model || !m_model->Document().selection.data)
        return 0;
    const int ok = selectionToMask ? selectionToMask() : 0;
    Refresh();
    return ok;
}

int CSMaskPage::MaskToSelection(int row)
{
    if (!m_model)
        return 0;
    CZDDoc& doc = m_model->Document();
    // The row is turned into a document index through the row map, so rows skipped at rebuild
    // cannot point at the wrong mask.
    const int index = m_list.MaskIndexOfRow(row);
    if (index < 0)
        return 0;
    const MaskItem& mask = *doc.masks[size_t(index)];
    // Checked before anything is dropped: a mask of another canvas size keeps the mask and the
    // current selection as they are.
    if (mask.storedWidth != doc.width || mask.storedHeight != doc.height) {
        Say(u"failedmaskbycavaschanged", kMbError, kMbOk);
        return 0;
    }
    // The new plane is made first (the mask itself may be replaced by "Lastarea" below).
    Plane8 fresh;
    // If the new plane cannot be allocated, the function returns 0 before the selection or the
    // masks are touched.
    if (!AllocPlane8(fresh, doc.width, doc.height))
        return 0;
    // The mask is written into the full-canvas plane at its stored offset.
    PlaceMaskItem(fresh, mask);
    // The current selection is stored only when there is one. After this call, `mask` is no longer
    // read.
    if (doc.selection.data)
        StoreLastArea(doc);
    Plane8 old;
    {
        std::lock_guard guard(doc.lock);
        old = doc.selection;
        doc.selection = fresh;
    }
    FreePlane8(old);
    // The model is told the selection changed, and then the list and the buttons are refreshed.
    m_model->Changed(EditorChange::Selection);
    Refresh();
    return 1;
}

void CSMaskPage::DeleteMask(int row)
{
    if (!m_model)
        return;
    CZDDoc& doc = m_model->Document();
    // Rows that no longer map to a mask are ignored. The erase runs under the document's lock, and
    // the row map stays stale only until the Refresh that follows.
    const int index = m_list.MaskIndexOfRow(row);
    if (index < 0)
        return;
    {
        std::lock_guard guard(doc.lock);
        doc.masks.erase(doc.masks.begin() + index);
    }
    Refresh();
}

int CSMaskPage::OnSpriteMessage(SpriteMessage* m)
{
    // A change of list selection only updates the buttons. A double click restores the clicked
    // row's mask as the selection. Button clicks act on the selected row. Every message is also
    // passed to the tab page.
    if (m && m->sender == &m_list && m->code == MSG_TREE_SELECT) {
        UpdateButtons();
    } else if (m && m->sender == &m_list && m->code == MSG_TREE_DBLCLK) {
        // param1 carries the double-clicked row, which goes through the same row-to-mask lookup as
        // the button.
        MaskToSelection(int(m->param1));
    } else if (m && m->code == MSG_PANEL_CLICK && m->sender == &m_buttons) {
        switch (int(m->param1)) {
        case kDeleteButton: DeleteMask(m_list.Selected()); break;
        case kToSelectionButton: MaskToSelection(m_list.Selected()); break;
        case kToMaskButton: SelectionToMask(); break;
        default: break;
        }
    }
    return CSTabPage::OnSpriteMessage(m);
}
