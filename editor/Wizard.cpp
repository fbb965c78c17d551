// The auto wizard dialog: problem tiles and their choices, and running the chosen command.
#include "editor/Wizard.h"

#include "dialogs/Launchers.h"
#include "editor/EditPage.h"
#include "editor/EditorCommands.h"
#include "editor/EditorHost.h"
#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "platform/DialogTemplate.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "ui/MessageBox.h"
#include "ui/Registry.h"
#include "ui/RenderWindow.h"
#include "ui/StaticText.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The panel is cut into a 12 x 8 grid. BuildTiles takes each cell's size by integer division of
// the panel's width and height, so any remainder pixels on the right and bottom belong to no cell.
constexpr int kColumns = 12, kRows = 8;
constexpr uint32_t kTitleColour = 0xE6E6E6;
// Light enough to read at a glance on the resting, lit and held tile (the panel dims the tile's
// image a little: about 7:1 on the screen), still below the title.
constexpr uint32_t kLineColour = 0xC8C8C8;
// The tile's card lets this little of the panel's box through: a lit or held tile lifts by a
// few levels and shows the box as its bright edge, instead of a light slab under dim texts.
constexpr int kCardAlpha = 230;
// Worked: (243 * 230) >> 8 = 55890 >> 8 = 218, the share out of 255 that a resting card keeps
// after the panel's blend.
constexpr int kCardWeight = (243 * kCardAlpha) >> 8; // as the panel blends a resting item

// A tile's cells are left, top, right and bottom in grid cells, with right and bottom exclusive.
// Picture names a skin image. Title and lines are UiText keys, and entries left out of lines stay
// null.
struct Tile {
    int32_t id;
    int cells[4];
    const char16_t* picture;
    const char16_t* title;
    const char16_t* lines[4];
};

// Tiles 10 to 60 head the groups whose choices are in kChoices. Tiles 70, 80 and 90 have no lines
// and no choices, and a click on them ends the dialog at once.
constexpr Tile kTiles[] = {
    {10, {0, 0, 4, 3}, u"EXPOSURE.jpg", u"wzExposure", {u"wzUnderExposure", u"wzNarrowDynamic"}},
    {20, {0, 3, 4, 6}, u"COLOR.jpg", u"wzColor", {u"wzTemp", u"wzColorBias"}},
    {30, {0, 6, 6, 8}, u"CONTRASTY.jpg", u"wzSharpen", {u"wzSpBlur", u"wzSpFoggy"}},
    {40, {4, 0, 8, 2}, u"noise.jpg", u"wzNoise", {u"wzDescreen", u"wzHighISO"}},
    {50, {4, 2, 8, 6}, u"LENSERROR.jpg", u"wzDistort", {u"wzBarrel", u"wzPerspective", u"wzPurple", u"wzChromatic"}},
    {60, {8, 0, 12, 4}, u"PORTRAIT.jpg", u"wzPortrait", {u"wzSkinClean", u"wzRemoveSpot", u"wzRedeye", u"wzShape"}},
    {70, {6, 6, 8, 8}, u"VIVIDCOLOR.jpg", u"wzVividColor", {}},
    {80, {8, 4, 10, 6}, u"inpaint.jpg", u"wzObject", {}},
    {90, {10, 6, 12, 8}, u"instantfilter.png", u"wzInstantFilter", {}},
};

// The id is the group's tile id plus a 1-based index within the group (for example, 52 is the
// second choice of tile 50). Frame indexes the icon strip loaded from wizard.png.
struct WizardChoice {
    int32_t id;
    const char16_t* tip;
    int frame;
};

constexpr WizardChoice kChoices[] = {
    {11, u"wzExClick", 0},           {12, u"wzExVisual", 1},           {13, u"wxExDynamic", 2},
    {21, u"WhiteBalance", 0},        {22, u"VisualChanges", 1},        {23, u"menuColorAuto", 3},
    {31, u"dlgspSharpenPixel", 10},  {32, u"dlgspSharenContrast", 11}, {33, u"hisDefog", 12},
    {41, u"hisNR", 8},               {42, u"hisDescreen", 9},          {51, u"Free Rotate", 4},
    {52, u"Correct Barrel Distort", 5}, {53, u"menuFreeCrop", 6},      {54, u"hisPurpleFringe", 7},
    {61, u"dlgSkin", 16},            {62, u"wzEraseSpot", 15},         {63, u"wzChangeShape", 14},
    {64, u"wzRemoveRedeye", 13},
};

// A linear search over kTiles that gives nullptr for an id no tile has.
const Tile* FindTile(int32_t id)
{
    for (const Tile& t : kTiles)
        if (t.id == id)
            return &t;
    return nullptr;
}

// When empty, RunWizardDialog uses the program folder's "dialogs" subfolder instead.
platform::String16 g_dialogFolder;

// The card's grey: a resting tile's card, blended by the panel onto its transparent image and
// that onto the dialog, gives the dialog's own face back, so tiles at rest look as before.
uint8_t CardGrey()
{
    // 0x28 is used when frame.png is missing or empty. Otherwise it takes the second byte of the
    // image's centre pixel, with 4 bytes per pixel.
    int face = 0x28;
    if (const ImageBuffer8* frame = SharedUiImage(u"frame.png"); frame && frame->data)
        face = frame->data[(size_t(frame->height / 2) * frame->width + frame->width / 2) * 4 + 1];
    // This undoes the panel's weight with rounding, capped at 255. Worked: face 40 gives (40 * 255
    // + 109) / 218 = 47, and 47 at weight 218 / 255 comes back to about 40.
    return uint8_t(std::min(255, (face * 255 + kCardWeight / 2) / kCardWeight));
}

// The tile's picture and texts on a card of the tile's size minus 2.
int DrawTile(const Tile& tile, int width, int height, ImageBuffer8& out)
{
    // Returns 0 without drawing when the picture cannot load or the card cannot be allocated. The
    // picture is freed on every path past its load.
    ImageBuffer8 picture;
    if (!LoadUiImage(UiImageFolder::Skin, tile.picture, picture))
        return 0;
    if (!AllocImage8(out, std::max(1, width), std::max(1, height))) {
        FreeImageBuffer(picture);
        return 0;
    }
    const uint8_t grey = CardGrey();
    // The alpha goes in the top byte and the same grey in the three lower bytes.
    const uint32_t card = uint32_t(kCardAlpha) << 24 | uint32_t(grey) << 16 | uint32_t(grey) << 8 | grey;
    std::fill_n(reinterpret_cast<uint32_t*>(out.data), size_t(out.width) * out.height, card);
    const int pw = picture.width, ph = picture.height, w = out.width, h = out.height;
    // The title lambda tries sizes 20, 18, 16 and 14, each first on one line and then wrapped to
    // the room's width. The first that fits both ways is drawn, clipped to the room, centred on an
    // axis whose align value is 1 and at the left or top otherwise. If none fits, it falls back to
    // DrawTextInRect at size 20.
    auto title = [&](int left, int top, int right, int bottom, int alignX, int alignY) {
        // A title too wide for its tile ("Gegenstand entfernen") takes the largest size from 20
        // down in which it fits on one line or on two: never the far smaller fallback of a cut line.
        const char16_t* text = UiText(tile.title);
        const int roomX = right - left, roomY = bottom - top;
        for (int size = 20; size >= 14; size -= 2) {
            ImageBuffer8 image;
            bool fits = RenderTextLocked(text, image, nullptr, size, 1024, nullptr) && image.width <= roomX &&
                        image.height <= roomY;
            if (!fits) {
                FreeImageBuffer(image);
                fits = RenderWrappedText(image, text, roomX, size) && image.width <= roomX && image.height <= roomY;
            }
            if (fits) {
                const int x = alignX == 1 ? left + (roomX - image.width) / 2 : left;
                const int y = alignY == 1 ? top + (roomY - image.height) / 2 : top;
                FillThroughMask8(out, image, x, y, kTitleColour, {left, top, right, bottom});
            }
            // Each attempt's text image is freed whether it was drawn or not.
            FreeImageBuffer(image);
            if (fits)
                return;
        }
        DrawTextInRect(out, text, 20, kTitleColour, alignX, alignY, left, top, right, bottom);
    };
    // Line i is drawn at 14 px, left aligned, in a 20-px band running from left to the card's
    // right edge.
    auto line = [&](int i, int left, int top, int alignY) {
        DrawTextInRect(out, UiText(tile.lines[i]), 14, kLineColour, 0, alignY, left, top, w, top + 20);
    };
    // The picture's position depends on the tile. Tiles 10, 20, 50 and 60 centre it 4 px from the
    // top, tile 30 sits it at the left middle, tile 40 puts it at x 115, and the rest centre it 8
    // px down.
    int px = 0, py = 0;
    switch (tile.id) {
    case 10:
    case 20:
        px = (w - pw) / 2;
        py = 4;
        break;
    case 30:
        px = 4;
        py = (h - ph) / 2;
        break;
    case 40:
        px = 115;
        py = 4;
        break;
    case 50:
    case 60:
        px = (w - pw) / 2;
        py = 4;
        break;
    default:
        px = (w - pw) / 2;
        py = 8;
        break;
    }
    BlendImage8(out, picture, px, py, true, 256);
    // Texts whose last band would run past a short tile's bottom (the noise tile at the
    // dialog's size: "High ISO noise" lost its descenders) move up, as far as the free room
    // above the title allows.
    auto lift = [h](int lastBottom, int room) { return std::clamp(lastBottom - h, 0, std::max(0, room)); };
    switch (tile.id) {
    case 10:
    case 20: {
        // The bands are a 32-px title at ph + 9 and two lines at a 16-px pitch, the last 20 tall,
        // so the last bottom is ph + 77. At most 5 px of lift is taken.
        const int up = lift(ph + 9 + 32 + 16 + 20, 5);
        title(11, ph + 9 - up, w, ph + 9 + 32 - up, 0, 1);
        for (int i = 0; i < 2; ++i)
            line(i, 16, ph + 9 + 32 + i * 16 - up, 0);
        break;
    }
    case 30:
        // The texts sit to the right of the picture: the title in rows 4 to 36, then lines at 36
        // and 56. This tile is never lifted.
        title(pw + 11, 4, w, 36, 0, 1);
        for (int i = 0; i < 2; ++i)
            line(i, pw + 15, 36 + i * 20, 1);
        break;
    case 40: {
        // The title occupies 32 to 64 and two 20-px lines follow, so the last bottom is 104 before
        // lifting.
        const int up = lift(64 + 2 * 20, 28);
        title(15, 32 - up, w, 64 - up, 0, 1);
        for (int i = 0; i < 2; ++i)
            line(i, 21, 64 + i * 20 - up, 1);
        break;
    }
    case 50:
    case 60: {
        // The last bottom is ph + 10 + 32 + 4 * 20 = ph + 122, with at most 6 px of lift.
        const int up = lift(ph + 10 + 32 + 4 * 20, 6);
        title(15, ph + 10 - up, w, ph + 10 + 32 - up, 0, 1);
        for (int i = 0; i < 4; ++i)
            line(i, 21, ph + 10 + 32 + i * 20 - up, 1);
        break;
    }
    default:
        // A title on two lines ("Gegenstand entfernen") keeps clear of the tile's edge.
        title(0, ph + 10, w, h - 4, 1, 1);
        break;
    }
    FreeImageBuffer(picture);
    return 1;
}

} // namespace

// Setting an empty folder puts RunWizardDialog back on its default folder.
void SetWizardDialogFolder(const platform::String16& folder)
{
    g_dialogFolder = folder;
}

// For an unknown id this gives false and leaves cells untouched.
bool WizardTileCells(int32_t id, int cells[4])
{
    const Tile* t = FindTile(id);
    if (!t)
        return false;
    std::copy(t->cells, t->cells + 4, cells);
    return true;
}

// K is the choice's 0-based index in its group. Groups 1 and 2 give thirds of the tile, each
// stepped 10 px lower, 20 px short of the tile's height. Worked: tw 300, th 150 and k 2 give a
// rect 200 px in and 20 px down, 100 x 130. Groups 3 and 4 give side-by-side strips two cells wide
// and as tall as the tile. The other groups fill a 2 x 2 grid of two-by-two-cell squares, where k
// 3 is the lower right.
SRect WizardChoiceRect(int32_t id, const SRect& tile, int cw, int ch)
{
    const int group = id / 10, k = id % 10 - 1;
    const int tw = tile.Width(), th = tile.Height();
    switch (group) {
    case 1:
    case 2: {
        const int left = tile.left + k * (tw / 3), top = tile.top + k * 10;
        return {left, top, left + tw / 3, top + th - 20};
    }
    case 3:
    case 4: {
        const int left = tile.left + k * 2 * cw;
        return {left, tile.top, left + 2 * cw, tile.bottom};
    }
    default: {
        const int left = tile.left + (k % 2) * 2 * cw, top = tile.top + (k / 2) * 2 * ch;
        return {left, top, left + 2 * cw, top + 2 * ch};
    }
    }
}

CWizardDlg::CWizardDlg() = default;

CWizardDlg::~CWizardDlg()
{
    // The panel is detached from the children before its resources go, and the icon strip is freed
    // last.
    CWizardDlg::ReleaseResources(1);
    FreeImageList8(m_icons);
}

// The panel is removed from the child list before its resources are released, and the base
// dialog's resources go after both.
void CWizardDlg::ReleaseResources(int flag)
{
    RemoveChild(&m_panel);
    m_panel.ReleaseResources(flag);
    CDialogSprite::ReleaseResources(flag);
}

// Icons load first because AddChoice indexes m_icons. The panel takes the rect of the template's
// frame control. Any failure returns 0 before the panel joins the children.
int CWizardDlg::OnInitDialog()
{
    FreeImageList8(m_icons);
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"wizard.png", 50, m_icons))
        return 0;
    CSprite* frame = GetControl(kFrameId);
    if (!frame)
        return 0;
    const SRect r = frame->Rect();
    if (!m_panel.Create(this, nullptr, kPanelId, 2, r.left, r.top, r.right, r.bottom))
        return 0;
    m_panel.m_background.store(0);
    m_panelMade = true;
    if (!BuildTiles())
        return 0;
    AddChild(&m_panel);
    // The after-opening setting comes from the Editor/AutoWizard registry value. It is bound to
    // its checkbox, and UpdateData(0) shows it there.
    m_showAfterOpening = ReadRegistryDword(u"Editor", u"AutoWizard", 1, 1);
    BindControl(kAfterOpenId, &m_showAfterOpening, kBindUnsigned, 0, 0);
    UpdateData(0);
    return 1;
}

// Grid cells are scaled to panel pixels, and the tile image is drawn 2 px smaller than the item's
// rect. Only tile 80 gets a tooltip. The drawn image is freed here whether or not the item was
// added.
int CWizardDlg::AddTile(int32_t id, int l, int t, int r, int b)
{
    const Tile* tile = FindTile(id);
    if (!tile)
        return 0;
    const SRect rect{l * m_cellWidth, t * m_cellHeight, r * m_cellWidth, b * m_cellHeight};
    ImageBuffer8 image;
    if (!DrawTile(*tile, rect.Width() - 2, rect.Height() - 2, image))
        return 0;
    const char16_t* tip = id == 80 ? UiText(u"smarerasewizardtip") : nullptr;
    const int ok = m_panel.AddItem(id, 1, nullptr, tip, nullptr, rect.left, rect.top, rect.right, rect.bottom);
    if (ok)
        m_panel.SetLastItemImage(image);
    FreeImageBuffer(image);
    return ok;
}

int CWizardDlg::AddChoice(int32_t id, int frame, const char16_t* tipKey, const SRect& rect)
{
    // A frame outside the loaded strip gives 0, which makes BuildTiles fail.
    if (frame < 0 || size_t(frame) >= m_icons.size())
        return 0;
    return m_panel.AddItem(id, 1, nullptr, UiText(tipKey), m_icons[size_t(frame)], rect.left, rect.top, rect.right,
                           rect.bottom);
}

// M_groupItems lists each group tile followed by its choices, which is what ShowGroup toggles.
// Tiles 70, 80 and 90 are left out of it, so ShowGroup never hides them.
int CWizardDlg::BuildTiles()
{
    const SRect area = m_panel.Rect();
    m_cellWidth = area.Width() / kColumns;
    m_cellHeight = area.Height() / kRows;
    m_groupItems.clear();
    for (int group = 1; group <= 6; ++group) {
        const Tile& tile = *FindTile(group * 10);
        if (!AddTile(tile.id, tile.cells[0], tile.cells[1], tile.cells[2], tile.cells[3]))
            return 0;
        m_groupItems.push_back(tile.id);
        const SRect rect{tile.cells[0] * m_cellWidth, tile.cells[1] * m_cellHeight, tile.cells[2] * m_cellWidth,
                         tile.cells[3] * m_cellHeight};
        for (const WizardChoice& c : kChoices) {
            if (c.id / 10 != group)
                continue;
            if (!AddChoice(c.id, c.frame, c.tip, WizardChoiceRect(c.id, rect, m_cellWidth, m_cellHeight)))
                return 0;
            m_groupItems.push_back(c.id);
        }
    }
    for (int32_t single : {70, 80, 90}) {
        const Tile& tile = *FindTile(single);
        if (!AddTile(single, tile.cells[0], tile.cells[1], tile.cells[2], tile.cells[3]))
            return 0;
    }
    // Group 0 has no choices, so this shows every group tile and hides every choice.
    ShowGroup(0);
    return 1;
}

// For a real group, a fade plays over the clicked tile's window rect, and the panel's lock is held
// only while reading that rect. Then the chosen group's tile hides and its choices show, while
// every other group tile shows and its choices hide. Worked: group 5 hides 50, shows 51 to 54, and
// shows tiles 10 to 40 and 60.
void CWizardDlg::ShowGroup(int group)
{
    if (group != 0 && m_window) {
        SRect tile{};
        bool found = false;
        {
            platform::ScopedLock lock(m_panel.Lock());
            if (const PanelItem* item = m_panel.FindItem(group * 10)) {
                tile = item->rect;
                found = true;
            }
        }
        if (found) {
            const SRect w = m_panel.LocalToWindowRect(tile);
            m_window->PlayFadeEffect(nullptr, w.left, w.top, w.right, w.bottom);
        }
    }
    for (int32_t d : m_groupItems) {
        if (d % 10 == 0)
            m_panel.ShowItem(d, d / 10 != group);
        else
            m_panel.ShowItem(d, d / 10 == group);
    }
    m_panel.SetAllDirty(1);
    m_panel.Invalidate();
}

int CWizardDlg::OnSpriteMessage(SpriteMessage* m)
{
    if (m && m->code == MSG_PANEL_CLICK && m->sender == &m_panel) {
        const int id = int(m->param1);
        // Only the six group tiles open a group. Any other click (a choice, or tile 70, 80 or 90)
        // becomes the choice, and the dialog ends with 1 once UpdateData(1) succeeds.
        if (id % 10 == 0 && id >= 10 && id <= 60) {
            ShowGroup(id / 10);
        } else {
            m_choice = id;
            m_fadeOutOnClose = 0;
            if (UpdateData(1))
                SetResult(1);
        }
    } else if (m && m->code == MSG_CHECK && m->param1 == kAfterOpenId) {
        // Stored at once, whatever the dialog's outcome.
        UpdateData(1);
        WriteRegistryDword(u"Editor", u"AutoWizard", m_showAfterOpening);
    } else if (m && m->code == MSG_COMMAND) {
        OnCommand(int(m->param1));
    }
    // Every message, handled or not, also goes to the base class.
    return CMessageSprite::OnSpriteMessage(m);
}

// Choice stays -1 and 0 is returned when the template cannot load or the dialog cannot be made.
// Otherwise the DoModal result comes back and the choice is read even on cancel.
int RunWizardDialog(int& choice)
{
    choice = -1;
    const platform::String16 folder =
        g_dialogFolder.empty() ? platform::JoinPath(platform::ProgramFolder(), u"dialogs") : g_dialogFolder;
    std::unique_ptr<platform::DialogTemplate> t = platform::DialogTemplate::Load(folder, CWizardDlg::kTemplateId);
    CWizardDlg dialog;
    if (!t || !dialog.CreateFromTemplate(*t, 0, 0, 0, 0)) {
        WriteUiLog(u"The wizard cannot be made");
        return 0;
    }
    // Test hook, as the filter dialogs' preview line: the end-to-end tests wait for the wizard.
    if (std::getenv("ZENDRA_REPORT_PIXELS")) {
        const SRect r = dialog.Rect();
        std::printf("zendra: wizard shown at %d,%d,%d,%d\n", r.left, r.top, r.right, r.bottom);
        std::fflush(stdout);
    }
    const int result = dialog.DoModal();
    choice = dialog.Choice();
    if (std::getenv("ZENDRA_REPORT_PIXELS")) {
        std::printf("zendra: wizard ended with %d, choice %d\n", result, choice);
        std::fflush(stdout);
    }
    return result;
}

void RunAutoWizard(CSEditPage& page, CSprite* sender)
{
    int choice = -1;
    if (RunWizardDialog(choice) != 1)
        return;
    // Whether the document has a selection is passed in with the choice. The sharpen dialog is run
    // here directly, any other positive command is posted to the page as a menu command, and 0 or
    // less does nothing.
    const int32_t command = WizardChoiceCommand(choice, page.Document().selection.data != nullptr);
    if (command == kWizardSharpenDialog) {
        if (RunEditorDialog(kCmdSharpenDialog, 1) == -1)
            EditorAsk(UiText(u"editorNotBuilt"), kMbInformation, kMbOk);
    } else if (command > 0) {
        PostSpriteMessage(&page, MSG_MENU_COMMAND, command, 0, sender);
    }
}
