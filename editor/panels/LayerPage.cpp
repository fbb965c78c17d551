// The layer panel: the layer list with eye, blend mode and opacity, and the layer buttons.
#include "editor/panels/LayerPage.h"

#include "batch/SavePanel.h"

#include "editor/AdjustPage.h"
#include "editor/CanvasCommands.h"
#include "editor/EditorHost.h"
#include "editor/panels/HistoryPage.h"
#include "imaging/ColourTables.h"
#include "imaging/Draw8.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "ui/ClipboardUi.h"
#include "ui/InputString.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/StaticText.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Blend menu items use the id kBlendMenuFirst + mode, and OnSpriteMessage subtracts it back, so a
// command id of 23005 means mode 5; ids outside 23000..23099 are not treated as blend choices.
constexpr int kBlendMenuFirst = 23000, kBlendMenuLast = 23099;

} // namespace

// ---------------------------------------------------------------------------------------------
// Row pieces

SPoint LayerThumbnailSize(int w, int h)
{
    // Fits the document's aspect into a 40-pixel square: 400x100 gives 40x10, 100x400 gives 10x40,
    // and a square takes the last line as 40x40. A size with no area yields 1x1. The 64-bit
    // product keeps h * 40 from overflowing.
    if (w <= 0 || h <= 0)
        return {1, 1};
    // A very wide or tall document still gets one pixel on its short side.
    if (w > h)
        return {40, std::max(1, int(int64_t(h) * 40 / w))};
    return {std::max(1, int(int64_t(w) * 40 / h)), 40};
}

// Returns 1 with `out` holding the new 8-bit thumbnail, or 0 with `out` freed. Each thumbnail
// pixel averages up to a 2x2 block of layer pixels and lays the result over a grey checkerboard,
// so transparent parts show as checks.
int MakeLayerThumbnail(int W, int H, const CZDLayer& layer, ImageBuffer8& out)
{
    const SPoint size = LayerThumbnailSize(W, H);
    const int tw = size.x, th = size.y;
    ImageBuffer16 work;
    if (!AllocImage16(work, tw, th))
        return 0;
    const ImageBuffer16& px = layer.pixels;
    for (int ty = 0; ty < th; ++ty)
        for (int tx = 0; tx < tw; ++tx) {
            // The thumbnail point is scaled to document coordinates, then moved into the layer's
            // own coordinates by its offset. For example, W = 400 and tw = 40 put tx = 3 at
            // document x 30.
            const int64_t sx = int64_t(tx) * W / tw - layer.x, sy = int64_t(ty) * H / th - layer.y;
            uint64_t sum[4] = {};
            int inside = 0;
            // Bit 0 of k steps right and bit 1 steps down, covering the four pixels of the block.
            for (int k = 0; k < 4; ++k) {
                const int64_t x = sx + (k & 1), y = sy + (k >> 1);
                // Samples outside the layer, or from a layer with no pixels, are skipped; `inside`
                // counts only the samples that were used.
                if (!px.data || x < 0 || y < 0 || x >= px.width || y >= px.height)
                    continue;
                const uint16_t* p = px.data + (size_t(y) * px.width + size_t(x)) * 4;
                for (int c = 0; c < 4; ++c)
                    sum[c] += p[c];
                ++inside;
            }
            // Squares of 5x5 thumbnail pixels alternate between two 16-bit greys.
            const int checker = ((tx / 5 + ty / 5) % 2 == 0) ? 30000 : 60000;
            // Average 16-bit alpha reduced to 0..255, since 65535 / 256 is 255. With no samples it
            // is 0, so the pixel is pure checker.
            const int m = inside ? int(sum[3] / inside / 256) : 0;
            uint16_t* o = work.data + (size_t(ty) * tw + tx) * 4;
            for (int c = 0; c < 3; ++c) {
                const int average = inside ? int(sum[c] / inside) : 0;
                // Fully clear shows the checker, fully opaque shows the colour, and in between
                // they mix by m/256; m = 128 gives roughly the midpoint of the two.
                o[c] = uint16_t(m == 0 ? checker : m == 255 ? average : (m * average + (256 - m) * checker) / 256);
            }
            // The thumbnail itself is opaque, because the checker already stands for transparency.
            o[3] = 0xFFFF;
        }
    FreeImageBuffer(out);
    const int ok = AllocImage8(out, tw, th) && ConvertPixels16To8(work, out);
    FreeImageBuffer(work);
    // On a failed conversion `out` is freed, so its null data makes DrawRow try again on a later
    // draw.
    if (!ok)
        FreeImageBuffer(out);
    return ok;
}

int OpacityFromBarX(int x)
{
    // Linear map of the bar: x at kBarLeft gives 0 and x at kBarRight gives 255. Points beyond
    // either end are clamped, so a drag past the bar still reaches the extremes.
    const int v = (x - CSLayerList::kBarLeft) * 255 / (CSLayerList::kBarRight - CSLayerList::kBarLeft);
    return std::clamp(v, 0, 255);
}

std::u16string NewLayerName(const char16_t* format, int count)
{
    // A translation is outside data: its placeholders are checked against the one number.
    if (std::optional<platform::String16> text = platform::Format(format ? format : u"", count))
        return std::u16string(text->c_str());
    // If the translated pattern is rejected, the bare number is used, and an empty name is used if
    // even that fails.
    std::optional<platform::String16> plain = platform::Format(u"%d", count);
    return plain ? std::u16string(plain->c_str()) : std::u16string();
}

// ---------------------------------------------------------------------------------------------
// The list

CSLayerList::CSLayerList()
{
    m_rowHeight = kRowHeight;
    m_selectionBar = 0;
}

CSLayerList::~CSLayerList()
{
    // Images loaded by OnCreate.
    FreeImageBuffer(m_eye);
    FreeImageBuffer(m_arrow);
}

int CSLayerList::OnCreate()
{
    if (!CFlatSimpleList::OnCreate())
        return 0;
    // Freed first so that creating the list again does not leave the old images behind.
    FreeImageBuffer(m_eye);
    FreeImageBuffer(m_arrow);
    if (!LoadUiImage(UiImageFolder::Skin, u"eye.png", m_eye) || !LoadUiImage(UiImageFolder::Basic, u"right.png", m_arrow))
        return 0;
    return 1;
}

void CSLayerList::ReleaseResources(int flag)
{
    // The menu is only registered with the window once ShowBlendMenu has created it, so it is
    // forgotten only in that case.
    if (m_window && m_menuMade)
        m_window->ForgetTopLevel(&m_blendMenu);
    m_blendMenu.ReleaseResources(flag);
    CFlatSimpleList::ReleaseResources(flag);
}

int CSLayerList::LayerIndexOfRow(int row) const
{
    // Rows list layers top-down: with 3 layers, row 0 is layer 2, row 2 is layer 0, and row 3 or a
    // negative row gives -1.
    if (!m_model || row < 0)
        return -1;
    const int n = m_model->Document().LayerCount();
    return row < n ? n - 1 - row : -1;
}

int CSLayerList::Rebuild()
{
    if (!m_model)
        return 0;
    CZDDoc& doc = m_model->Document();
    // Rows are rebuilt from scratch under m_lock, topmost layer first. Each node keeps the layer
    // pointer that DrawRow later compares against the document. A failed allocation stops the
    // loop, leaving fewer rows than layers, and DrawRow then skips drawing.
    Clear();
    {
        platform::ScopedLock lock(m_lock);
        for (int i = doc.LayerCount() - 1; i >= 0; --i) {
            auto* node = new (std::nothrow) CLayerNode;
            if (!node)
                break;
            node->SetText(doc.layers[size_t(i)]->name);
            node->layer = doc.layers[size_t(i)].get();
            Items().children.push_back(node);
        }
        if (!m_root)
            m_root = &Items();
    }
    CSTree::Rebuild();
    // The current layer is selected again. ownSelections makes the page ignore the selection
    // message this raises, so rebuilding records no layer change.
    if (doc.current >= 0 && doc.current < doc.LayerCount()) {
        ++ownSelections;
        SetSelection(doc.LayerCount() - 1 - doc.current, true, true);
    }
    return 1;
}

int CSLayerList::DrawRow(int index)
{
    // Row top in view coordinates. The return value is 1 once a row starts at or below the view's
    // bottom, and 0 for every other case, drawn or skipped.
    const int rowTop = index * m_rowHeight - m_scroll.load();
    const int viewW = m_image.width, viewH = m_image.height;
    if (rowTop >= viewH)
        return 1;
    if (rowTop + m_rowHeight <= 0 || !m_model)
        return 0;
    TreeRow& row = m_rows[size_t(index)];
    auto* node = static_cast<CLayerNode*>(row.node);
    CZDDoc& doc = m_model->Document();
    // The UI thread may be deleting layers: the row is checked against the document under its
    // lock, and a stale row waits for the next refresh.
    std::lock_guard docGuard(doc.lock);
    const int n = doc.LayerCount();
    // A row count that differs from the layer count, or a different layer at this position, means
    // the rows are out of date.
    if (int(m_rows.size()) != n || doc.layers[size_t(n - 1 - index)].get() != node->layer)
        return 0;
    CZDLayer& layer = *node->layer;
    std::lock_guard layerGuard(layer.lock);
    // The thumbnail is made only when the node has none, while the layer's lock is held; if it
    // cannot be made, the row is not drawn.
    if (!node->thumbnail.data && !MakeLayerThumbnail(doc.width, doc.height, layer, node->thumbnail))
        return 0;
    const int y = rowTop;
    if (index == m_selected.load())
        BrightenBand(index * m_rowHeight, 64, m_rowHeight);
    DrawRectOutline8(m_image, 0x808080, 255, 4, y + 4, 47, y + 47);
    const ImageBuffer8& thumb = node->thumbnail;
    // Centres the thumbnail in the 40x40 box inside the frame; a 40x10 thumbnail is placed 15
    // pixels lower.
    BlendImage8(m_image, thumb, 5 + (40 - thumb.width) / 2, y + 5 + (40 - thumb.height) / 2, true, 256);
    // A hidden layer's eye is drawn faint instead of being left out, so it can still be clicked.
    BlendImage8(m_image, m_eye, 50, y + 5, true, layer.visible ? 256 : 100);
    // Hit rectangles are stored on the node for OnMouseMove, in the same view coordinates as the
    // drawing.
    node->eye = {50, y + 5, 70, y + 21};
    const ImageBuffer8& name = node->textImage;
    int nameTop = y + 25;
    // Only layers with a placement get the blend caption, the arrow and the opacity bar; the name
    // moves below them.
    if (layer.placement) {
        char16_t caption[32];
        CopyTextBounded(caption, 32, UiText(BlendModeKey(layer.blendMode)));
        DrawTextInRect(m_image, caption, 12, 0xC8C8C8, 0, 1, 80, y + 5, viewW - 30, y + 21);
        BlendImage8(m_image, m_arrow, viewW - 30, y + 5, true, 256);
        node->caption = {80, y + 5, viewW - 30, y + 21};
        DrawRectOutline8(m_image, 0xDCDCDC, 255, kBarLeft, y + 21, kBarRight + 1, y + 30);
        FillRect8(m_image, {51, y + 22, 51 + OpacityBarFill(layer.opacity), y + 29}, 0xC0C0C0, 255);
        node->bar = {kBarLeft, y + 21, kBarRight, y + 29};
        nameTop = y + 33;
    } else {
        // Empty rectangles fail the right > left test in OnMouseMove, so these rows have no
        // caption or bar zone.
        node->caption = node->bar = SRect{};
    }
    if (name.data)
        FillThroughMask8(m_image, name, 50, nameTop, 0xDCDCDC, {0, 0, viewW, viewH});
    row.textX = 50;
    row.textTop = nameTop;
    // The tooltip in OnMouseMove shows the full name only for rows whose name image is wider than
    // the space beside the thumbnail.
    row.textFits = name.width <= viewW - 55 ? 1 : 0;
    return 0;
}

int CSLayerList::RecordAttributes(const char16_t* key)
{
    // Records an attributes step labelled with the translated key; without a model nothing is
    // recorded and 0 is returned.
    return m_model ? m_model->RecordStep(kHistoryAttributes, -1, UiText(key), false, 0, nullptr, 0) : 0;
}

void CSLayerList::ToggleVisible(int row)
{
    const int index = LayerIndexOfRow(row);
    if (index < 0)
        return;
    CZDDoc& doc = m_model->Document();
    CZDLayer& layer = *doc.layers[size_t(index)];
    {
        std::lock_guard guard(doc.lock);
        // Flipped under the document lock, which DrawRow also holds while it reads the layer.
        layer.visible = layer.visible ? 0 : 1;
    }
    doc.modified = 1;
    RecordAttributes(u"hisHideShowLayer");
}

void CSLayerList::SetOpacityAt(int row, int x)
{
    const int index = LayerIndexOfRow(row);
    // The bottom layer's opacity is not changed here, and a value equal to the current one records
    // no step.
    if (index < 0 || index == 0)
        return;
    CZDDoc& doc = m_model->Document();
    CZDLayer& layer = *doc.layers[size_t(index)];
    const int opacity = OpacityFromBarX(x);
    if (opacity == layer.opacity)
        return;
    {
        std::lock_guard guard(doc.lock);
        layer.opacity = uint8_t(opacity);
    }
    doc.modified = 1;
    RecordAttributes(u"hisLayerOpacity");
}

bool CSLayerList::ShowOpacityAt(int row, int x)
{
    const int index = LayerIndexOfRow(row);
    // Live preview while dragging: the opacity changes without a history step, and the step is
    // made by EndOpacityDrag. Returns true only if the value changed; the bottom layer is
    // excluded.
    if (index <= 0)
        return false;
    CZDDoc& doc = m_model->Document();
    CZDLayer& layer = *doc.layers[size_t(index)];
    const int opacity = OpacityFromBarX(x);
    if (opacity == layer.opacity)
        return false;
    // A step still being written reads the layers' attributes too.
    m_model->History().SettleWrite();
    {
        std::lock_guard guard(doc.lock);
        layer.opacity = uint8_t(opacity);
    }
    // Repaints the list and tells the model that the layers changed, so the canvas follows the
    // drag.
    SetAllDirty(1);
    m_model->Changed(EditorChange::Layers);
    return true;
}

void CSLayerList::EndOpacityDrag()
{
    const int row = m_opacityRow, before = m_opacityBefore;
    // The drag state is cleared before anything else. A capture release that follows, as in
    // OnLButtonUp, then finds no drag and records nothing more.
    m_opacityRow = m_opacityBefore = -1;
    const int index = LayerIndexOfRow(row);
    // A drag that ends on its starting value leaves no step.
    if (index <= 0 || m_model->Document().layers[size_t(index)]->opacity == before)
        return;
    m_model->Document().modified = 1;
    RecordAttributes(u"hisLayerOpacity");
}

void CSLayerList::SetBlendMode(int row, int mode)
{
    const int index = LayerIndexOfRow(row);
    // Modes must fit the layer's byte field; choosing the mode already set does nothing.
    if (index < 0 || mode < 0 || mode > 255)
        return;
    CZDDoc& doc = m_model->Document();
    CZDLayer& layer = *doc.layers[size_t(index)];
    if (layer.blendMode == mode)
        return;
    {
        std::lock_guard guard(doc.lock);
        layer.blendMode = uint8_t(mode);
    }
    doc.modified = 1;
    // Repaints the list so the caption shows the new mode name.
    SetAllDirty(1);
    RecordAttributes(u"hisChangeBlendMode");
}

void CSLayerList::ShowBlendMenu(int row)
{
    const int index = LayerIndexOfRow(row);
    // The bottom layer has no blend menu.
    if (index <= 0 || !m_window)
        return;
    // Made on first use: a top-level popup is not created while the tree is being built.
    if (!m_menuMade) {
        if (!m_blendMenu.Create(nullptr, m_window, CSLayerPage::kMenuId, 201, 0, 0, 100, 100))
            return;
        m_blendMenu.SetVisible(0);
        m_menuMade = true;
    }
    CZDDoc& doc = m_model->Document();
    // The items are rebuilt on every opening, and the current mode is checked through the same id
    // offset OnSpriteMessage undoes.
    m_blendMenu.ReleaseResources(0);
    BuildEditorMenu(m_blendMenu, kMenuBlendModes, nullptr, 0, &doc);
    m_blendMenu.CheckItem(kBlendMenuFirst + doc.layers[size_t(index)]->blendMode, 1);
    // The menu acts on the row it was opened for, wherever the pointer is when it is chosen.
    m_menuRow = row;
    const int rowTop = row * m_rowHeight - m_scroll.load();
    // Anchored at the right end of the row's arrow.
    const SPoint corner = LocalToWindowPoint({Width() - 30 + m_arrow.width, rowTop + 5});
    if (!m_blendMenu.Track(this, corner.x, corner.y, true, false))
        m_menuRow = -1;
}

void CSLayerList::OnMouseMove(int x, int y, uint32_t flags)
{
    // During an opacity drag every move only updates the bar; hover zones and tooltips wait until
    // it ends.
    if (m_opacityRow >= 0) {
        ShowOpacityAt(m_opacityRow, x);
        return;
    }
    CFlatSimpleList::OnMouseMove(x, y, flags);
    // A pressed button or a pointer on the 17-pixel scrollbar strip skips the zone and tooltip
    // work.
    if (m_pressed || (ScrollBarWidget().IsVisible() && x >= Width() - 17))
        return;
    if (x < 0 || y < 0 || x >= Width() || y >= Height())
        return;
    const int row = RowAt(x, y);
    m_zone = kNone;
    TreeRow r;
    SRect eye{}, bar{}, caption{};
    {
        // The row and its hit rectangles are copied under m_lock, the lock Rebuild holds while it
        // replaces rows.
        platform::ScopedLock lock(m_lock);
        if (row >= 0 && row < int(m_rows.size())) {
            r = m_rows[size_t(row)];
            auto* node = static_cast<CLayerNode*>(r.node);
            eye = node->eye;
            bar = node->bar;
            caption = node->caption;
        }
    }
    // `left` and `right` widen a rectangle sideways; an empty rectangle never matches.
    auto in = [x, y](const SRect& s, int left, int right) {
        return s.right > s.left && x >= s.left - left && x < s.right + right && y >= s.top && y < s.bottom;
    };
    // Later tests win where zones meet: bar over caption over eye. The caption reaches 16 pixels
    // further right to take in the arrow, and the bar is 3 pixels wider on each side so its ends
    // are easy to hit.
    if (row >= 0) {
        if (in(eye, 0, 0))
            m_zone = kEye;
        if (in(caption, 0, 16))
            m_zone = kCaption;
        if (in(bar, 3, 3))
            m_zone = kBar;
    }
    if (m_window) {
        // The tooltip is only changed when the pointer enters another row, and it is placed under
        // that row.
        if (row != m_tipRow) {
            m_tipRow = row;
            if (row >= 0 && r.node && !r.textFits && r.node->Text()) {
                const SPoint p = LocalToWindowPoint({0, (row + 1) * m_rowHeight - m_scroll.load()});
                m_window->ShowTooltip(p.x, p.y, r.node->Text(), false);
            } else {
                m_window->HideTooltip();
            }
        }
        m_window->SetCursor(m_zone != kNone ? platform::StandardCursor::Hand : platform::StandardCursor::Arrow);
    }
}

void CSLayerList::OnLButtonDown(int x, int y, uint32_t flags)
{
    // The move handler runs first so m_zone describes this very point.
    OnMouseMove(x, y, flags);
    const int row = RowAt(x, y);
    // Clicks on a zone never reach the list, so they do not change which layer is selected.
    if (m_zone != kNone && row >= 0) {
        switch (m_zone) {
        case kEye: ToggleVisible(row); break;
        case kCaption: ShowBlendMenu(row); break;
        case kBar: {
            // The bar follows the pointer until the release, which makes the one step.
            const int index = LayerIndexOfRow(row);
            if (index <= 0)
                break;
            m_opacityRow = row;
            // The starting value lets EndOpacityDrag skip a drag that changed nothing.
            m_opacityBefore = m_model->Document().layers[size_t(index)]->opacity;
            ShowOpacityAt(row, x);
            // Capture keeps moves and the release coming here even outside the list.
            if (m_window)
                m_window->SetCapture(this);
            break;
        }
        default: break;
        }
        return;
    }
    // The tool is ended before the list handles the click, which can select another layer.
    EndEditorTool();
    CFlatSimpleList::OnLButtonDown(x, y, flags);
}

void CSLayerList::OnLButtonUp(int x, int y, uint32_t flags)
{
    if (m_opacityRow < 0) {
        CFlatSimpleList::OnLButtonUp(x, y, flags);
        return;
    }
    // The release point is applied, the step is recorded, and only then is capture given up.
    ShowOpacityAt(m_opacityRow, x);
    EndOpacityDrag();
    if (m_window)
        m_window->ReleaseCapture(this);
}

void CSLayerList::OnCaptureReleased()
{
    // Taken away mid-drag (a dialog came): the opacity shown so far is kept as a step.
    if (m_opacityRow >= 0)
        EndOpacityDrag();
    CFlatSimpleList::OnCaptureReleased();
}

int CSLayerList::OnSpriteMessage(SpriteMessage* m)
{
    // The menu's row is taken and cleared before it is used; 23005 sets mode 5. The message still
    // goes on to the list.
    if (m && m->code == MSG_MENU_COMMAND && m->param1 >= kBlendMenuFirst && m->param1 <= kBlendMenuLast) {
        const int row = m_menuRow;
        m_menuRow = -1;
        SetBlendMode(row, int(m->param1 - kBlendMenuFirst));
    }
    return CFlatSimpleList::OnSpriteMessage(m);
}

// ---------------------------------------------------------------------------------------------
// The page

CSLayerPage::CSLayerPage()
    : CSColumnPanelPage(m_list)
{
}

CSLayerPage::~CSLayerPage()
{
    // Icon frames loaded by OnCreate.
    FreeImageList8(m_icons);
}

void CSLayerPage::SetModel(CEditorDocument* model)
{
    // The list shares the page's model.
    m_model = model;
    m_list.SetModel(model);
}

int CSLayerPage::OnCreate()
{
    const SRect r = Rect();
    // The list sits right of the button column; both sizes stay at least one pixel wide and high.
    const int w = std::max(kColumnWidth + 1, r.Width()), h = std::max(1, r.Height());
    if (!m_list.Create(this, m_window, kListId, 2, kColumnWidth, 0, w, h))
        return 0;
    AddChild(&m_list);
    FreeImageList8(m_icons);
    // The strip must hold at least 10 frames, because the table below uses frame 9.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"layertool.png", kFrameWidth, m_icons) || m_icons.size() < 10 ||
        !ResizeImageList8(m_icons, 12, 8, 9))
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
    static const Button buttons[] = {{kNewButton, u"new layer", 0, {0, 0, 30, 28}},
                                     {kDeleteButton, u"del layer", 1, {0, 28, 30, 56}},
                                     {kMergeButton, u"merge layer", 2, {0, 56, 30, 84}},
                                     {kRenameButton, u"edit layer", 3, {0, 84, 30, 112}},
                                     {kSaveButton, u"save layer", 4, {0, 112, 30, 140}},
                                     {kUpButton, u"moveup", 8, {0, 175, 15, 195}},
                                     {kDownButton, u"movedown", 9, {15, 175, 30, 195}}};
    // Any button that cannot be added fails the whole creation.
    for (const Button& b : buttons)
        if (!m_buttons.AddItem(b.id, 0, nullptr, UiText(b.tip), m_icons[size_t(b.frame)], b.rect.left, b.rect.top,
                               b.rect.right, b.rect.bottom))
            return 0;
    // Places the up and down pair for the current height, then fills the list and button states.
    SetPos(r.left, r.top, r.Width(), r.Height());
    Refresh();
    return 1;
}

void CSLayerPage::SetPos(int x, int y, int width, int height)
{
    CSColumnPanelPage::SetPos(x, y, width, height);
    // The up and down pair keeps its place under the others in a panel shrunk below its height.
    const int top = std::clamp(height - 20, 140, 175);
    {
        // The item rectangles are edited under the panel's lock.
        platform::ScopedLock lock(m_buttons.Lock());
        if (PanelItem* up = m_buttons.FindItem(kUpButton))
            up->rect = {0, top, 15, top + 20};
        if (PanelItem* down = m_buttons.FindItem(kDownButton))
            down->rect = {15, top, 30, top + 20};
    }
    m_buttons.SetAllDirty(1);
}

void CSLayerPage::ReleaseResources(int flag)
{
    // As in the list: the menu is forgotten only if it was created.
    if (m_window && m_menuMade)
        m_window->ForgetTopLevel(&m_newMenu);
    m_newMenu.ReleaseResources(flag);
    CSColumnPanelPage::ReleaseResources(flag);
}

int CSLayerPage::Refresh()
{
    if (!m_model)
        return 0;
    // Rebuild also reselects the current layer, and UpdateButtons matches the buttons to it.
    m_list.Rebuild();
    UpdateButtons();
    return 1;
}

void CSLayerPage::UpdateButtons()
{
    if (!m_model)
        return;
    const CZDDoc& doc = m_model->Document();
    const int n = doc.LayerCount(), current = doc.current;
    const struct {
        int32_t id;
        bool on;
    } states[] = {{kDeleteButton, n >= 2 && current > 0},
                  {kMergeButton, current > 0},
                  {kUpButton, current > 0 && current < n - 1},
                  {kDownButton, current > 1}};
    bool changed = false;
    for (const auto& s : states) {
        const PanelItem* item = m_buttons.FindItem(s.id);
        // Only items whose state differs are changed, and the panel is repainted only if one did.
        if (item && (item->enabled != 0) != s.on) {
            m_buttons.EnableItem(s.id, s.on ? 1 : 0);
            changed = true;
        }
    }
    if (changed)
        m_buttons.SetAllDirty(1);
}

int CSLayerPage::Ask(char16_t* buffer, int capacity, const char16_t* caption, const char16_t* prompt)
{
    // An installed inputString hook replaces the dialog.
    if (inputString)
        return inputString(buffer, capacity, caption, prompt);
    // 300 pixels left of the panel, where the canvas is.
    const SPoint corner = LocalToWindowPoint({0, 0});
    // The x is clamped at 0 so the dialog stays on screen when the panel is near the left edge.
    return InputString(buffer, capacity, caption, prompt, std::max(0, corner.x - 300), corner.y);
}

void CSLayerPage::ShowNewLayerMenu()
{
    if (!m_window)
        return;
    if (!m_menuMade) {
        if (!m_newMenu.Create(nullptr, m_window, kMenuId, 201, 0, 0, 100, 100))
            return;
        m_newMenu.SetVisible(0);
        m_menuMade = true;
    }
    // Rebuilt on every opening so the paste item follows the clipboard.
    m_newMenu.ReleaseResources(0);
    for (const auto& [id, key] : {std::pair{kCmdBlankLayer, u"menublanklayer"}, std::pair{kCmdLoadLayer, u"menuloadlayer"},
                                  std::pair{kCmdPaste, u"menuPaste"}}) {
        char16_t label[64];
        CopyTextBounded(label, 64, UiText(key));
        m_newMenu.AddItem(nullptr, id, label, nullptr);
    }
    // A file list alone is not a picture to paste.
    const bool picture = GetClipboardDataSize(8) > 0 || GetClipboardDataSize(kCfDibV5) > 0;
    m_newMenu.EnableItem(kCmdPaste, picture ? 1 : 0);
    const SPoint p = LocalToWindowPoint({5, 5});
    m_newMenu.Track(this, p.x, p.y, true, false);
}

int CSLayerPage::NewBlankLayer()
{
    if (!m_model)
        return 0;
    CZDDoc& doc = m_model->Document();
    // A document with no layers gets no new layer.
    if (doc.LayerCount() == 0)
        return 0;
    char16_t name[29] = {};
    // The default name is the translated pattern filled with the current layer count, bounded to
    // the 29-character buffer.
    CopyTextBounded(name, 29, NewLayerName(UiText(u"LayerCount"), doc.LayerCount()).c_str());
    // Cancelling the dialog stops the command before any memory is allocated.
    if (!Ask(name, 29, UiText(u"newlayer"), UiText(u"newLayername")))
        return 0;
    ImageBuffer16 blank;
    if (!AllocImage16(blank, doc.width, doc.height))
        return 0;
    // Zeroing all four 16-bit channels (8 bytes per pixel) leaves the layer fully transparent.
    std::memset(blank.data, 0, size_t(blank.width) * blank.height * 8);
    // Any running tool is stopped before the layer list changes.
    EndToolWorkerIdle();
    const int added = doc.AddLayer(blank, name, -1);
    FreeImageBuffer(blank);
    if (!added)
        return 0;
    // After AddLayer, doc.current is taken as the new layer's index; the undo action deletes that
    // index.
    const int index = doc.current;
    return m_model->RecordStep(kHistoryDocument, -1, UiText(u"newlayer"), false, 0, nullptr, 0,
                               [&doc, index] { doc.DeleteLayer(index); });
}

int CSLayerPage::LoadLayerFromFile()
{
    std::u16string path;
    const bool chosen = chooseLayerFile ? chooseLayerFile(path) : AskImagePath(path);
    // A cancelled choice or an empty path loads nothing.
    if (!chosen || path.empty())
        return 0;
    return LoadLayerFromPath(path);
}

int CSLayerPage::LoadLayerFromPath(const std::u16string& path)
{
    if (!m_model || m_model->Document().LayerCount() == 0)
        return 0;
    CZDDoc& doc = m_model->Document();
    // The same reading as opening a photo: decoded, turned upright, in the working form.
    CZDDoc loaded;
    if (!loaded.OpenImage(path) || loaded.LayerCount() == 0 || !loaded.GetLayer(0)->pixels.data)
        return 0;
    // The layer is named after the file without folder or extension, so "/photos/Kite.jpg" gives
    // "Kite". A name such as ".hidden" is kept whole because its dot is at position 0. The result
    // is cut to 32 characters.
    size_t slash = path.find_last_of(u'/');
    std::u16string stem = path.substr(slash == std::u16string::npos ? 0 : slash + 1);
    const size_t dot = stem.find_last_of(u'.');
    if (dot != std::u16string::npos && dot > 0)
        stem.resize(dot);
    char16_t name[32];
    CopyTextBounded(name, 32, stem.c_str());
    EndToolWorkerIdle();
    if (!doc.AddLayer(loaded.GetLayer(0)->pixels, name, -1))
        return 0;
    // Recorded the same way as a blank layer, with an undo action that deletes the added index.
    const int index = doc.current;
    return m_model->RecordStep(kHistoryDocument, -1, UiText(u"newlayer"), false, 0, nullptr, 0,
                               [&doc, index] { doc.DeleteLayer(index); });
}

int CSLayerPage::DeleteLayer()
{
    if (!m_model)
        return 0;
    CZDDoc& doc = m_model->Document();
    // The bottom layer and a lone layer are never deleted.
    if (doc.LayerCount() < 2 || doc.current <= 0)
        return 0;
    doc.DeleteLayer(doc.current);
    return m_model->RecordStep(kHistoryDocument, -1, UiText(u"delLayer"), false, 0, nullptr, 0);
}

int CSLayerPage::MergeDown()
{
    if (!m_model)
        return 0;
    CZDDoc& doc = m_model->Document();
    // Merging needs a layer below the current one.
    if (doc.current <= 0 || doc.current >= doc.LayerCount())
        return 0;
    if (!doc.MergeDown(doc.current)) {
        // Whatever the failed merge left is taken back to the current step.
        m_model->GoToStep(m_model->History().current, StepReplay::Force);
        return 0;
    }
    return m_model->RecordStep(kHistoryDocument, -1, UiText(u"hismergedown"), false, 0, nullptr, 0);
}

int CSLayerPage::RenameLayer()
{
    if (!m_model)
        return 0;
    CZDDoc& doc = m_model->Document();
    CZDLayer* layer = doc.GetCurrentLayer();
    if (!layer)
        return 0;
    char16_t name[29];
    CopyTextBounded(name, 29, layer->name);
    // The current name is offered for editing; cancelling changes nothing.
    if (!Ask(name, 29, UiText(u"changelayername"), u""))
        return 0;
    {
        std::lock_guard guard(doc.lock);
        // Written under the document lock that DrawRow reads under.
        CopyTextBounded(layer->name, 32, name);
    }
    const int ok = m_model->RecordStep(kHistoryAttributes, -1, UiText(u"hischangeLayerName"), false, 0, nullptr, 0);
    // Refresh makes new rows, so the list shows the new name.
    Refresh();
    return ok;
}

int CSLayerPage::MoveLayer(bool up)
{
    if (!m_model)
        return 0;
    CZDDoc& doc = m_model->Document();
    const int n = doc.LayerCount(), current = doc.current;
    // Up means a higher index, which is one row nearer the top of the list.
    const int other = up ? current + 1 : current - 1;
    // The same limits as the buttons: layer 0 never moves and nothing moves below it. With 3
    // layers and current = 1, up swaps layers 1 and 2 and makes 2 current.
    if (up ? !(current > 0 && current < n - 1) : !(current > 1))
        return 0;
    {
        std::lock_guard guard(doc.lock);
        std::swap(doc.layers[size_t(current)], doc.layers[size_t(other)]);
        doc.current = other;
    }
    doc.modified = 1;
    // The undo action swaps the same pair back and makes the original index current again.
    return m_model->RecordStep(kHistoryDocument, -1, UiText(u"hisLayerChange"), false, 0, nullptr, 0, [&doc, current, other] {
        std::lock_guard guard(doc.lock);
        std::swap(doc.layers[size_t(current)], doc.layers[size_t(other)]);
        doc.current = current;
    });
}

std::u16string CSLayerPage::SuggestedLayerPath() const
{
    if (!m_model)
        return {};
    const CZDDoc& doc = m_model->Document();
    const CZDLayer* layer = doc.GetCurrentLayer();
    // The name is read up to its 32-character bound.
    std::u16string name = layer ? std::u16string(layer->name, platform::TextLength(layer->name, 32)) : u"";
    // A name is no path: separators and a leading dot would put the file elsewhere.
    for (char16_t& c : name)
        if (c == u'/' || c == u'\\' || c < 32)
            c = u'_';
    // Names that are empty or start with a dot get a leading underscore.
    if (name.empty() || name[0] == u'.')
        name.insert(name.begin(), u'_');
    // The folder keeps its trailing slash; a document path with no slash gives a bare file name.
    const std::u16string path(doc.path, platform::TextLength(doc.path, 1024));
    const size_t slash = path.find_last_of(u'/');
    const std::u16string folder = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
    // A layer named after its photo ("Kite.jpg") is offered as "Kite.png", unless that is the
    // photo itself.
    const size_t dot = name.find_last_of(u'.');
    // With the document at "/a/Kite.jpg" and a layer named "Kite.jpg", the suggestion is
    // "/a/Kite.png". If that candidate equals the document path, the extension is kept, and ".png"
    // is still appended.
    if (dot != std::u16string::npos && dot > 0 && ImageTypeFromExtension(name.c_str()) != kImageTypeOther &&
        folder + name.substr(0, dot) + u".png" != path)
        name.resize(dot);
    return folder + name + u".png";
}

int CSLayerPage::SaveLayer()
{
    if (!m_model)
        return 0;
    CZDLayer* layer = m_model->Document().GetCurrentLayer();
    if (!layer || !layer->pixels.data)
        return 0;
    ImageBuffer16 copy;
    {
        // The pixels are copied under the layer's lock, so the save works on a snapshot.
        std::lock_guard guard(layer->lock);
        if (!CopyImage16(copy, layer->pixels))
            return 0;
    }
    const std::u16string suggested = SuggestedLayerPath();
    const CZDDoc& doc = m_model->Document();
    // An installed saveLayerFile hook replaces the save dialog, which otherwise gets the document
    // path.
    const int ok = saveLayerFile ? saveLayerFile(copy, suggested)
                                 : SaveLayerAs(copy, suggested, std::u16string(doc.path, platform::TextLength(doc.path, 1024)));
    FreeImageBuffer(copy);
    return ok;
}

int CSLayerPage::OnSpriteMessage(SpriteMessage* m)
{
    if (!m || !m_model)
        return CSTabPage::OnSpriteMessage(m);
    CZDDoc& doc = m_model->Document();
    // Each selection that Rebuild made itself consumes one count and is ignored.
    if (m->code == MSG_TREE_SELECT && m->sender == &m_list && m_list.ownSelections > 0) {
        --m_list.ownSelections;
    } else if (m->code == MSG_TREE_SELECT && m->sender == &m_list) {
        const int row = int(m->param1);
        const int index = m_list.LayerIndexOfRow(row);
        // Selecting a row that has no layer clears the selection.
        if (row >= 0 && index < 0) {
            m_list.SetSelection(-1, false, false);
        } else if (index >= 0 && index != doc.current) {
            EndToolWorkerIdle();
            const int before = doc.current;
            doc.SetCurrentLayer(index);
            m_model->RecordStep(kHistoryAttributes, -1, UiText(u"hisLayerChange"), false, 0, nullptr, 0,
                                [&doc, before] { doc.SetCurrentLayer(before); });
            UpdateButtons();
        }
    } else if (m->code == MSG_PANEL_CLICK && m->sender == &m_buttons) {
        // The tool ends first: every button but the menu and the save changes layers it may use.
        EndToolWorkerIdle();
        switch (int(m->param1)) {
        case kNewButton: ShowNewLayerMenu(); break;
        case kDeleteButton: DeleteLayer(); break;
        case kMergeButton: MergeDown(); break;
        case kRenameButton: RenameLayer(); break;
        case kSaveButton: SaveLayer(); break;
        case kUpButton: MoveLayer(true); break;
        case kDownButton: MoveLayer(false); break;
        default: break;
        }
    } else if (m->code == MSG_MENU_COMMAND) {
        // Commands from the new-layer menu; paste does nothing unless a paste hook is installed.
        switch (int(m->param1)) {
        case kCmdBlankLayer: NewBlankLayer(); break;
        case kCmdLoadLayer: LoadLayerFromFile(); break;
        case kCmdPaste:
            if (paste)
                paste();
            break;
        default: break;
        }
    }
    // Every message, handled or not, also goes to the base page.
    return CSTabPage::OnSpriteMessage(m);
}
