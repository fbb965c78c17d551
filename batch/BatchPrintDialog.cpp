// The batch print dialog: photos and sizes, sheet layout and preview, preparing and printing.
#include "batch/BatchPrintDialog.h"

#include "algorithms/AlgorithmThread.h"
#include "batch/PrintFailureText.h"
#include "batch/PrintSetupDialog.h"
#include "dialogs/DialogSupport.h"
#include "imaging/DocumentUi.h"
#include "imaging/Draw8.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "ui/Button.h"
#include "ui/EditField.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/Tree.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

constexpr const char16_t* kCropKeys[3] = {u"dlgCropCrop", u"dlgCropLeave", u"dlgCropSmart"};
// Pixels between neighbouring sheets in the preview strip. It is counted both in how many sheets
// fit the preview and in each step from one drawn sheet to the next.
constexpr int kSheetGap = 4;
// Upper bound for a preset side. A record whose width or height lies outside (0, 1000] is skipped
// when read. NaN fails the comparisons too, so it is skipped as well.
constexpr double kMaxPresetInches = 1000;

// Assembles the 8 bytes as little-endian whatever the host order is: byte 7 is shifted in first
// and so ends up most significant. The bits are then reinterpreted as a double. For example, bytes
// 00 00 00 00 00 00 F0 3F give the bits 0x3FF0000000000000, which is 1.0.
double ReadF64(const uint8_t* p)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | p[i];
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Inverse of ReadF64: byte i gets bits 8i to 8i+7 of the double. A record written on any host is
// therefore read back bit for bit.
void WriteF64(uint8_t* p, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(bits >> (8 * i));
}

// Looks at no more than 32 characters. The locale's other decimal mark becomes '.', and the text
// is parsed as UTF-8. A parse failure, empty text, or an infinite or NaN result all give 0, which
// callers treat as "no size". Because from_chars stops at the first character it cannot use, "12x"
// reads as 12.
double ReadNumber(const char16_t* text)
{
    std::u16string typed = std::u16string(text ? text : u"").substr(0, 32);
    if (const char16_t mark = OtherDecimalMark()) // shown in it, so typed back in it too
        std::replace(typed.begin(), typed.end(), mark, u'.');
    const std::string s = platform::Utf16ToUtf8(typed);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && std::isfinite(v) ? v : 0;
}

// "%g" keeps six significant digits, so 7.99 prints as "7.99". The result is shown with the user's
// decimal mark, which ReadNumber accepts back.
std::u16string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return WithDecimalMark(platform::Utf8ToUtf16(text));
}

bool SameSize(double w, double h, double a, double b)
{
    return (w == a && h == b) || (w == b && h == a);
}

// Folds only ASCII letters, leaving other characters as they are. Preset names and photo paths are
// compared through it.
std::u16string Lower(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    return s;
}

// Keeps the part after the last '/' or '\' and drops the last dot and what follows it. A dot at
// position 0 is kept, so "dir/photo.v2.jpg" gives "photo.v2" while "dir/.hidden" stays ".hidden".
std::u16string NameWithoutExtension(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"/\\");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// The centred square of the thumbnail reduced to the list's 22 x 22 icon.
void MakeIcon(const ImageBuffer8& thumb, ImageBuffer8& icon)
{
    // s is the shorter side of the thumbnail. An empty thumbnail leaves the icon untouched. For a
    // 120 x 80 thumbnail, s is 80, x is 20 and y is 0, so columns 20 to 100 are reduced to the
    // icon.
    const int s = std::min(thumb.width, thumb.height);
    if (s <= 0)
        return;
    const int x = (thumb.width - s) / 2, y = (thumb.height - s) / 2;
    ResizeImage8(thumb, icon, 22, 22, 4, x, y, x + s, y + s);
}

} // namespace

// Reads fixed-size records, and a trailing partial record is ignored. Each record holds the width
// as a little-endian double at byte 0, the height at byte 8, and 31 UTF-16LE name units from byte
// 16. Presets with an implausible size are skipped. The rest are sorted by area, and the sort is
// stable, so equal areas keep their stored order.
std::vector<PaperSizePreset> PaperPresetsFromRecords(std::span<const uint8_t> records)
{
    std::vector<PaperSizePreset> out;
    for (size_t at = 0; at + kPaperPresetBytes <= records.size(); at += kPaperPresetBytes) {
        const uint8_t* r = records.data() + at;
        PaperSizePreset p;
        p.width = ReadF64(r);
        p.height = ReadF64(r + 8);
        if (!(p.width > 0 && p.width <= kMaxPresetInches && p.height > 0 && p.height <= kMaxPresetInches))
            continue;
        // Each name unit is the low byte followed by the high byte. The last unit is forced to
        // zero, so the name is always terminated, even when all 31 stored units are in use.
        for (size_t k = 0; k < 31; ++k)
            p.name[k] = char16_t(r[16 + 2 * k] | r[17 + 2 * k] << 8);
        p.name[31] = 0;
        out.push_back(p);
    }
    std::stable_sort(out.begin(), out.end(), [](const PaperSizePreset& a, const PaperSizePreset& b) {
        return a.width * a.height < b.width * b.height;
    });
    return out;
}

// Returns an empty list when the file's record size differs from kPaperPresetBytes or the file
// holds no records. Otherwise all the records are read as one span starting at the first record's
// data.
std::vector<PaperSizePreset> PaperPresetsFrom(const PresetList& list)
{
    if (list.RecordSize() != kPaperPresetBytes || list.Count() == 0)
        return {};
    return PaperPresetsFromRecords({list.Record(0).data(), list.Count() * kPaperPresetBytes});
}

void EncodePaperPreset(const PaperSizePreset& preset, uint8_t (&record)[kPaperPresetBytes])
{
    // Zeroing the record first leaves every unused name unit at zero. A name shorter than 31 units
    // is thus terminated in the record itself.
    std::memset(record, 0, sizeof record);
    WriteF64(record, preset.width);
    WriteF64(record + 8, preset.height);
    // Copies name units up to the first zero, and at most 31 of them, each as its low byte then
    // its high byte, matching PaperPresetsFromRecords.
    for (size_t k = 0; k < 31 && preset.name[k]; ++k) {
        record[16 + 2 * k] = uint8_t(preset.name[k]);
        record[17 + 2 * k] = uint8_t(preset.name[k] >> 8);
    }
}

// m_setup may be null. OnInitDialog then chooses the printer with a setup built from the photo
// paths.
CBatchPrintDlg::CBatchPrintDlg(IPrintSetupDialog* setup, platform::PrintBackend* backend)
    : m_setup(setup), m_printer(backend)
{
}

CBatchPrintDlg::~CBatchPrintDlg()
{
    // The preparation is ours: the worker must be done with it before it goes.
    if (JobInFlight())
        CAlgorithmDialog::OnCancel();
    // The call is qualified, so this class's ReleaseResources runs with flag 1, freeing photos and
    // layout, and that version then calls the base.
    CBatchPrintDlg::ReleaseResources(1);
    m_prepare.DeleteTempFiles();
}

// The panel and menu are torn down only if built, and their flags are cleared, so a second call
// does nothing to them. A nonzero flag also clears the layout under the dialog lock, because
// DrawPages reads it, and frees every thumbnail and icon before the photos go.
void CBatchPrintDlg::ReleaseResources(int flag)
{
    if (m_panelBuilt) {
        RemoveChild(&m_panel);
        m_panel.ReleaseResources(flag);
        m_panelBuilt = false;
    }
    if (m_menuBuilt) {
        m_menu.Close(0);
        m_menu.ReleaseResources(1);
        m_menuBuilt = false;
    }
    if (flag) {
        {
            platform::ScopedLock lock(Lock());
            m_layout.Clear();
        }
        for (auto& p : m_photos) {
            FreeImageBuffer(p->thumbnail);
            FreeImageBuffer(p->icon);
        }
        m_photos.clear();
    }
    CAlgorithmDialog::ReleaseResources(flag);
}

// Returns 1 when the photo was added. It returns 0 for an empty path, a RAW or unrecognised type,
// or a thumbnail that fails to load or has no pixels. The list name is the file name without
// extension, at most 255 units. The layout is discarded because the set of copies it was built
// from has changed.
int CBatchPrintDlg::AddPhoto(const std::u16string& path)
{
    const int type = ImageTypeFromExtension(path.c_str());
    if (type == kImageTypeRaw || type == kImageTypeOther || path.empty())
        return 0;
    auto photo = std::make_unique<PrintPhoto>();
    if (!LoadThumbnail(path.c_str(), 120, photo->thumbnail, false) || !photo->thumbnail.data)
        return 0;
    photo->path = path;
    photo->name = NameWithoutExtension(path).substr(0, 255);
    MakeIcon(photo->thumbnail, photo->icon);
    DiscardLayout();
    m_photos.push_back(std::move(photo));
    return 1;
}

// Taken under the lock because the render thread reads the layout too.
int CBatchPrintDlg::Sheets() const
{
    platform::ScopedLock lock(Lock());
    return m_layout.Sheets();
}

// Order matters here. The printer is chosen first, and a cancelled choice returns 0. The printable
// area in inches and the page size in printer units are then checked before the base builds any
// controls. Every control used later must exist, and the skin strip must hold at least 11 frames,
// because frames 0 to 10 are used by the panel, the lists and the arrows.
int CBatchPrintDlg::OnInitDialog()
{
    CSpritePrintSetup spriteSetup;
    for (const auto& photo : m_photos)
        spriteSetup.photos.emplace_back(photo->path.c_str());
    // With no setup dialog given, the printer is chosen through a setup that carries the photo
    // paths.
    if (!m_printer.SelectPrinter(m_setup ? m_setup : &spriteSetup))
        return 0;
    m_printer.GetPaperSizeInches(m_areaW, m_areaH);
    m_pageW = int32_t(m_printer.settings.paperWidth);
    m_pageH = int32_t(m_printer.settings.paperLength);
    if (m_areaW <= 0 || m_areaH <= 0 || m_pageW <= 0 || m_pageH <= 0)
        return 0;
    if (!CAlgorithmDialog::OnInitDialog())
        return 0;
    m_photoList = dynamic_cast<CFlatSimpleList*>(GetControl(kPhotoListId));
    m_sizeList = dynamic_cast<CFlatSimpleList*>(GetControl(kSizeListId));
    auto* width = dynamic_cast<CEditSprite*>(GetControl(kWidthId));
    auto* height = dynamic_cast<CEditSprite*>(GetControl(kHeightId));
    auto* crop = dynamic_cast<CSButton*>(GetControl(kCropId));
    CSprite* preview = GetControl(kPreviewId);
    CSprite* frame = GetControl(kPanelFrameId);
    if (!m_photoList || !m_sizeList || !width || !height || !crop || !preview || !frame || !m_window)
        return 0;
    // Frees any strip left from an earlier initialisation before loading it again.
    FreeImageList8(m_icons);
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"batchprint.png", 16, m_icons) || m_icons.size() < 11)
        return 0;
    // The panel's lower actions are placed relative to the distance from the frame's top to the
    // width field.
    if (!BuildActionPanel(*frame, width->Rect().top - frame->Rect().top))
        return 0;
    // Previous and next sheet show the strip's arrows.
    for (auto [id, index] : {std::pair{kPreviousId, 9}, std::pair{kNextId, 8}})
        if (auto* b = dynamic_cast<CSButton*>(GetControl(id))) {
            platform::ScopedLock lock(b->Lock());
            FreeImageBuffer(b->m_icon);
            if (!CopyImage8(b->m_icon, *m_icons[size_t(index)]))
                return 0;
            b->SetAllDirty(1);
        }
    crop->m_dropDownMark = 1;
    // Width and height fields accept up to 8 characters: digits, '.' and the locale's other
    // decimal mark. The copy includes the terminating zero, hence size()+1.
    for (CEditSprite* e : {width, height}) {
        e->m_maxLength = 8;
        e->m_filter = CEditSprite::kFilterAllowed;
        std::u16string allowed = u"0123456789.";
        if (const char16_t mark = OtherDecimalMark())
            allowed += mark;
        std::copy_n(allowed.c_str(), allowed.size() + 1, e->m_allowed);
    }
    if (!presetProgramFolder.empty())
        m_presetFile.programFolder = presetProgramFolder;
    // A preset list that cannot be read stays empty.
    m_presetFile.Load(); // a list that cannot be read stays empty
    m_presets = PaperPresetsFrom(m_presetFile);
    // The crop menu is created hidden and is shown only when ShowCropMenu tracks it.
    if (!m_menu.Create(nullptr, m_window, kMenuId, 201, 0, 0, 100, 100))
        return 0;
    m_menu.SetVisible(0);
    m_menuBuilt = true;

    {
        // Geometry is set under the lock because DrawPages uses it on the render thread.
        platform::ScopedLock lock(Lock());
        m_layout.SetPage(m_pageW, m_pageH, m_areaW, m_areaH);
        m_area = preview->Rect();
        // Preview pixels per page unit, taken from the preview's height. For example, a preview
        // 200 high and a page 4000 high give 0.05. A page 3000 wide then gives sheets 150 wide. A
        // preview 700 wide fits 700 / 154 = 4 sheets, and the remaining 84 pixels are split as 42
        // on each side to centre the strip.
        m_scale = double(m_area.Height()) / m_pageH;
        m_sheetWidth = std::max(1, int(m_pageW * m_scale));
        m_fit = std::max(1, m_area.Width() / (m_sheetWidth + kSheetGap));
        const int rest = m_area.Width() - m_fit * (m_sheetWidth + kSheetGap);
        if (rest > 0) {
            m_area.left += rest / 2;
            m_area.right -= rest / 2;
        }
    }
    preview->SetVisible(0); // the dialog draws the strip itself
    FillSizeList();
    bool anyCopy = false;
    for (const auto& p : m_photos)
        anyCopy = anyCopy || !p->copies.empty();
    // For the one-page-per-photo start, each photo gets one custom copy the size of the printable
    // area less 0.01 inch, so that it passes the fit check. The copy is marked openingPage, so the
    // first copy the user adds replaces it. This happens only when no photo has copies yet, and
    // the pages are laid out at once.
    if (pagePerPhoto && !anyCopy && !m_photos.empty()) {
        for (auto& p : m_photos) {
            PrintCopy whole;
            whole.width = m_areaW - 0.01;
            whole.height = m_areaH - 0.01;
            whole.photo = p.get();
            p->copies.push_back(whole);
            p->openingPage = true;
        }
        LayoutPages();
    }
    FillPhotoList();
    UpdateControls();
    return 1;
}

// Hides the template frame and builds the action panel in its rectangle. Each action has a strip
// frame and a vertical band. The first four bands sit at fixed offsets from the top. The last
// three bands are placed around y, so the preset actions line up with the size fields. Any failed
// item returns 0. The panel is already added and flagged by then, so ReleaseResources still
// removes it.
int CBatchPrintDlg::BuildActionPanel(CSprite& frame, int y)
{
    const SRect f = frame.Rect();
    frame.SetVisible(0);
    if (!m_panel.Create(this, nullptr, kActionPanelId, 2, f.left, f.top, f.right, f.bottom))
        return 0;
    AddChild(&m_panel);
    m_panelBuilt = true;
    m_panel.m_background.store(0);
    m_panel.m_layoutMode.store(1); // icon beside the text
    struct Action {
        int32_t id;
        const char16_t* key;
        int frame, top, bottom;
    };
    const Action actions[] = {
        {kAddPhotoId, u"dlgAddPhoto", 0, 0, 30},
        {kRemoveId, u"dlgRemoveCopy", 1, 30, 60},
        {kAddCopyId, u"dlgAddCopy", 2, 80, 110},
        {kAddCopyAllId, u"dlgAddCopyAll", 3, 110, 140},
        {kSavePresetId, u"dlgSavePapersize", 4, y - 30, y},
        {kDeletePresetId, u"dlgDeleteSizePreset", 7, y, y + 30},
        {kFullCopyId, u"addfullcopy", 10, y + 30, y + 60},
    };
    const int w = f.Width();
    for (const Action& a : actions)
        if (!m_panel.AddItem(a.id, 1, UiText(a.key), UiText(a.key), m_icons[size_t(a.frame)], 0, a.top, w, a.bottom))
            return 0;
    return 1;
}

// Panel items are read under the panel's lock. Other ids are asked of their control, and an id
// with no such control counts as disabled.
bool CBatchPrintDlg::IsEnabled(int32_t id)
{
    if (m_panelBuilt)
        if (PanelItem* item = m_panel.FindItem(id)) {
            platform::ScopedLock lock(m_panel.Lock());
            return item->enabled != 0;
        }
    auto* c = dynamic_cast<CMessageSprite*>(GetControl(id));
    return c && c->Enabled();
}

// Selects the custom-size row (row 0) and puts the caret in the width field.
void CBatchPrintDlg::SetInitialFocus()
{
    if (m_sizeList)
        m_sizeList->SetSelection(0, false, false);
    if (m_window)
        if (auto* e = dynamic_cast<CMessageSprite*>(GetControl(kWidthId)))
            m_window->SetFocus(e, false);
    UpdateControls();
}

// Row 0 is always the custom size. Then come only the presets that fit the printable area in some
// orientation. m_sizeRows maps list row r (r >= 1) to preset index m_sizeRows[r-1]. The earlier
// selection is kept while it is still a valid row, and otherwise cleared.
void CBatchPrintDlg::FillSizeList()
{
    m_sizeRows.clear();
    if (!m_sizeList)
        return;
    const int selected = m_sizeList->Selected();
    m_sizeList->Clear();
    m_sizeList->AddItem(UiText(u"dlgCustomPrintSize"), StripFrame(6));
    for (size_t i = 0; i < m_presets.size(); ++i)
        if (FitsSomeWay(m_presets[i].width, m_presets[i].height, m_areaW, m_areaH)) {
            m_sizeList->AddItem(m_presets[i].name, StripFrame(5));
            m_sizeRows.push_back(int(i));
        }
    // The upper bound is inclusive because the list has one row more than m_sizeRows.
    m_sizeList->SetSelection(selected >= 0 && selected <= int(m_sizeRows.size()) ? selected : -1, false, false);
    m_sizeList->SetAllDirty(1);
}

// A photo row shows the photo's name, and a custom copy row shows its formatted size. A preset row
// shows the preset name with its number of copies: two copies of a preset named "4x6" give
// "4x6(2)". Out-of-range rows give an empty string.
std::u16string CBatchPrintDlg::RowText(size_t i) const
{
    if (i >= m_rows.size())
        return {};
    const PrintListRow& r = m_rows[i];
    if (r.isPhoto)
        return m_photos[size_t(r.photo)]->name;
    if (r.preset < 0) {
        auto text = platform::Format(UiText(u"CustomizeCopy"), r.width, r.height);
        return text ? WithDecimalMark(std::u16string(*text)) : std::u16string();
    }
    int count = 0;
    for (const PrintCopy& c : m_photos[size_t(r.photo)]->copies)
        count += c.presetIndex == r.preset;
    auto text = platform::Format(u"%s(%d)", static_cast<const char16_t*>(m_presets[size_t(r.preset)].name), count);
    return text ? std::u16string(*text) : std::u16string();
}

void CBatchPrintDlg::FillPhotoList()
{
    // Rebuilds m_rows as a flat list. Each photo row is followed by one row per custom copy, in
    // copy order, then one row per distinct preset. The std::map makes the preset rows come out in
    // ascending preset index.
    m_rows.clear();
    for (size_t p = 0; p < m_photos.size(); ++p) {
        m_rows.push_back({true, -1, int32_t(p), 0, 0});
        std::map<int32_t, int> presets; // preset index -> copies
        for (const PrintCopy& c : m_photos[p]->copies) {
            if (c.presetIndex < 0)
                m_rows.push_back({false, -1, int32_t(p), c.width, c.height});
            else
                ++presets[c.presetIndex];
        }
        for (const auto& [index, count] : presets) {
            const PaperSizePreset& preset = m_presets[size_t(index)];
            m_rows.push_back({false, index, int32_t(p), preset.width, preset.height});
        }
    }
    if (!m_photoList)
        return;
    const int selected = m_photoList->Selected();
    m_photoList->Clear();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const PrintListRow& r = m_rows[i];
        const ImageBuffer8& icon = m_photos[size_t(r.photo)]->icon;
        // Photo rows show the photo's icon, or no image if it has none. Copy rows show the same
        // strip frames as the size list: 6 for custom and 5 for a preset.
        const ImageBuffer8* shown = r.isPhoto ? (icon.data ? &icon : nullptr) : StripFrame(r.preset < 0 ? 6 : 5);
        m_photoList->AddItem(RowText(i).c_str(), shown);
    }
    // The earlier selection is kept by row number, so after a rebuild it can point at a different
    // photo or copy.
    m_photoList->SetSelection(selected < int(m_rows.size()) ? selected : -1, false, false);
    m_photoList->SetAllDirty(1);
}

// The layout keeps the addresses of copies, because LayoutPages hands them in. Adding or erasing
// copies or photos can move or free them, so every edit calls this first, under the lock the
// render thread draws under. The view returns to the first sheet.
void CBatchPrintDlg::DiscardLayout()
{
    platform::ScopedLock lock(Lock());
    m_layout.Clear();
    m_first = 0;
    m_scroll = 0;
}

int CBatchPrintDlg::SelectedPhotoRow() const
{
    const int r = m_photoList ? m_photoList->Selected() : -1;
    return r >= 0 && r < int(m_rows.size()) ? r : -1;
}

// Rows run from 0 (custom) to m_sizeRows.size(), one more than the preset count.
int CBatchPrintDlg::SelectedSizeRow() const
{
    const int r = m_sizeList ? m_sizeList->Selected() : -1;
    return r >= 0 && r <= int(m_sizeRows.size()) ? r : -1;
}

// A missing field reads as 0. The size is usable only when both sides are positive.
bool CBatchPrintDlg::CustomSize(double& w, double& h) const
{
    auto* we = dynamic_cast<CEditSprite*>(GetControl(kWidthId));
    auto* he = dynamic_cast<CEditSprite*>(GetControl(kHeightId));
    w = we ? ReadNumber(we->GetText()) : 0;
    h = he ? ReadNumber(he->GetText()) : 0;
    return w > 0 && h > 0;
}

// Works only while idle with a size row selected. A preset row supplies that preset's size. The
// custom row takes the typed size, which must fit the printable area in some orientation, or a
// message is shown. The copy goes to every photo, or only to the photo owning the selected row,
// whether that row is a photo or a copy row.
void CBatchPrintDlg::AddCopies(bool toAll)
{
    if (m_state != 0)
        return;
    const int sizeRow = SelectedSizeRow();
    if (sizeRow < 0 || m_photos.empty())
        return;
    PrintCopy copy;
    if (sizeRow > 0) {
        copy.presetIndex = m_sizeRows[size_t(sizeRow - 1)];
        copy.width = m_presets[size_t(copy.presetIndex)].width;
        copy.height = m_presets[size_t(copy.presetIndex)].height;
    } else {
        if (!CustomSize(copy.width, copy.height))
            return;
        if (!FitsSomeWay(copy.width, copy.height, m_areaW, m_areaH)) {
            DialogMessage(u"Cannotfitin", kMbInformation, kMbOk);
            return;
        }
    }
    const int row = toAll ? -1 : SelectedPhotoRow();
    if (!toAll && row < 0)
        return;
    DiscardLayout();
    for (size_t p = 0; p < m_photos.size(); ++p)
        if (row < 0 || m_rows[size_t(row)].photo == int32_t(p)) {
            copy.photo = m_photos[p].get();
            // The first real copy replaces a whole-page opening copy. Clearing the flag keeps
            // later copies from wiping this one.
            if (m_photos[p]->openingPage)
                m_photos[p]->copies.clear();
            m_photos[p]->openingPage = false;
            m_photos[p]->copies.push_back(copy);
        }
    FillPhotoList();
    UpdateControls();
}

// Selects the custom row and fills the fields with the printable area less 0.01 inch. It then adds
// that copy to the selected photo, or to every photo when no row is selected.
void CBatchPrintDlg::AddFullCopy()
{
    if (m_state != 0 || !m_sizeList)
        return;
    m_sizeList->SetSelection(0, false, false);
    if (auto* e = dynamic_cast<CEditSprite*>(GetControl(kWidthId)))
        e->SetText(Number(m_areaW - 0.01).c_str());
    if (auto* e = dynamic_cast<CEditSprite*>(GetControl(kHeightId)))
        e->SetText(Number(m_areaH - 0.01).c_str());
    AddCopies(SelectedPhotoRow() < 0);
}

void CBatchPrintDlg::RemoveSelected()
{
    const int row = SelectedPhotoRow();
    if (m_state != 0 || row < 0)
        return;
    // The row is copied because FillPhotoList rebuilds m_rows below.
    const PrintListRow r = m_rows[size_t(row)];
    DiscardLayout();
    // A photo row removes the photo with all its copies. A copy row removes one matching copy: the
    // first of that preset, or the first custom copy of that size in either orientation.
    if (r.isPhoto) {
        FreeImageBuffer(m_photos[size_t(r.photo)]->thumbnail);
        FreeImageBuffer(m_photos[size_t(r.photo)]->icon);
        m_photos.erase(m_photos.begin() + r.photo);
    } else {
        auto& copies = m_photos[size_t(r.photo)]->copies;
        const auto it = std::find_if(copies.begin(), copies.end(), [&](const PrintCopy& c) {
            return r.preset >= 0 ? c.presetIndex == r.preset
                                 : c.presetIndex < 0 && SameSize(c.width, c.height, r.width, r.height);
        });
        if (it != copies.end())
            copies.erase(it);
        // After any removal, the remaining copies are no longer treated as an opening page to
        // replace.
        m_photos[size_t(r.photo)]->openingPage = false;
    }
    FillPhotoList();
    UpdateControls();
}

// Rebuilds the file from m_presets in their current order. If Append refuses a record, nothing is
// saved, so the file on disk keeps its earlier list. Saving happens only once a path can be built.
void CBatchPrintDlg::SavePresets()
{
    m_presetFile.Clear();
    for (const PaperSizePreset& p : m_presets) {
        uint8_t record[kPaperPresetBytes];
        EncodePaperPreset(p, record);
        if (!m_presetFile.Append(record))
            return; // more than the file keeps (SavePreset refuses them): the file keeps the whole list it had
    }
    if (m_presetFile.BuildPath())
        m_presetFile.Save(); // a list that cannot be written stays in memory
}

void CBatchPrintDlg::SavePreset()
{
    double w = 0, h = 0;
    // Works only while idle, with the custom row selected and a valid typed size. A size already
    // present as a preset, in either orientation, adds nothing.
    if (m_state != 0 || SelectedSizeRow() != 0 || !CustomSize(w, h))
        return;
    for (const PaperSizePreset& p : m_presets)
        if (SameSize(p.width, p.height, w, h))
            return;
    std::u16string name;
    // The askPresetName hook, when set, replaces the input box, which otherwise opens at the size
    // list's window position.
    if (askPresetName) {
        if (!askPresetName(name))
            return;
    } else {
        char16_t buffer[32] = {};
        const SRect r = m_sizeList ? m_sizeList->LocalToWindowRect({0, 0, 0, 0}) : SRect{};
        if (InputString(buffer, 32, UiText(u"dlgPreset"), UiText(u"Give a name"), r.left, r.top) != 1)
            return;
        name = buffer;
    }
    // Cut to 31 units to fit the name field with its terminating zero. An empty name adds nothing.
    name = name.substr(0, 31);
    if (name.empty())
        return;
    DiscardLayout(); // preset indices of copies stay; the rows are rebuilt below
    // A preset whose name matches, ignoring ASCII case, takes the new size instead of a second
    // entry being added.
    auto same = std::find_if(m_presets.begin(), m_presets.end(),
                             [&](const PaperSizePreset& p) { return Lower(p.name) == Lower(name); });
    if (same != m_presets.end()) {
        same->width = w;
        same->height = h;
        // Copies of that preset take its new size.
        const int index = int(same - m_presets.begin());
        for (auto& photo : m_photos)
            for (PrintCopy& c : photo->copies)
                if (c.presetIndex == index)
                    c.width = w, c.height = h;
    } else {
        if (m_presets.size() >= m_presetFile.MaxRecords()) {
            // The file keeps only so many: a new size is refused rather than lost at the next start.
            const platform::String16 said = platform::Format(platform::StringView16(UiText(u"paperpresetfull")),
                                                             int(m_presetFile.MaxRecords()))
                                                .value_or(platform::String16(UiText(u"paperpresetfull")));
            DialogMessageText(u"paperpresetfull", said, kMbInformation, kMbOk);
            FillSizeList();
            FillPhotoList();
            UpdateControls();
            return;
        }
        PaperSizePreset p;
        p.width = w;
        p.height = h;
        std::copy(name.begin(), name.end(), p.name);
        m_presets.push_back(p);
    }
    SavePresets();
    FillSizeList();
    FillPhotoList();
    UpdateControls();
}

// Works only while idle with a preset row selected; row 0, the custom size, cannot be deleted.
void CBatchPrintDlg::DeletePreset()
{
    const int row = SelectedSizeRow();
    if (m_state != 0 || row <= 0)
        return;
    const int index = m_sizeRows[size_t(row - 1)];
    DiscardLayout();
    // Copies of the preset become custom copies of its size; later presets move down one.
    for (auto& photo : m_photos)
        for (PrintCopy& c : photo->copies) {
            if (c.presetIndex == index)
                c.presetIndex = -1;
            else if (c.presetIndex > index)
                --c.presetIndex;
        }
    m_presets.erase(m_presets.begin() + index);
    SavePresets();
    FillSizeList();
    FillPhotoList();
    UpdateControls();
}

// Works only while idle. The file dialog allows several files. A path already listed, compared
// ignoring ASCII case, is skipped, and so is any path AddPhoto refuses. The lists are refreshed
// only if something was added.
void CBatchPrintDlg::AddPhotosFromDialog()
{
    IFileDialogs* files = TheDocumentUi().fileDialogs;
    std::vector<std::u16string> paths;
    if (m_state != 0 || !files || !files->ChooseOpenFiles(UiText(u"AllSupportFile"), u"", true, paths))
        return;
    bool added = false;
    for (const std::u16string& path : paths) {
        const bool listed = std::any_of(m_photos.begin(), m_photos.end(),
                                        [&](const auto& p) { return Lower(p->path) == Lower(path); });
        // The album's type check holds here too: a RAW file would only fail in preparation.
        if (!listed && AddPhoto(path.size() > 1023 ? path.substr(0, 1021) + u".." : path)) {
            auto& photo = *m_photos.back();
            // List names longer than 39 units are cut to 39 units followed by "..".
            if (photo.name.size() > 39)
                photo.name = photo.name.substr(0, 39) + u"..";
            added = true;
        }
    }
    if (added) {
        FillPhotoList();
        UpdateControls();
    }
}

// Collects the address of every copy, in photo order and then copy order. The copies must not move
// until the layout is discarded. The view then shows the first sheet with no sheet highlighted.
void CBatchPrintDlg::LayoutPages()
{
    std::vector<PrintCopy*> copies;
    for (auto& photo : m_photos)
        for (PrintCopy& c : photo->copies)
            copies.push_back(&c);
    {
        platform::ScopedLock lock(Lock());
        m_layout.Layout(copies);
        m_first = 0;
        m_scroll = 0;
        m_highlight = -1;
    }
    UpdateControls();
    SetAllDirty(1);
}

const ImageBuffer8* CBatchPrintDlg::StripFrame(int index) const
{
    // The size_t cast turns a negative index into a huge one, so it also yields nullptr.
    return size_t(index) < m_icons.size() ? m_icons[size_t(index)] : nullptr;
}

void CBatchPrintDlg::SetEnabled(int32_t id, bool on)
{
    // Ids in this range are panel items, enabled through the panel. Any other id is a dialog
    // control.
    if (id >= kAddPhotoId && id <= kFullCopyId) {
        if (m_panelBuilt)
            m_panel.EnableItem(id, on ? 1 : 0);
        return;
    }
    if (auto* c = dynamic_cast<CMessageSprite*>(GetControl(id))) {
        c->SetEnabled(on ? 1 : 0);
        c->SetAllDirty(1);
    }
}

void CBatchPrintDlg::UpdateControls()
{
    // Every action is disabled while a print is being prepared (state 1) or printed (state 2).
    // Only photo and size selections decide the rest.
    const bool idle = m_state == 0;
    const int photoRow = SelectedPhotoRow(), sizeRow = SelectedSizeRow();
    double w = 0, h = 0;
    const bool custom = CustomSize(w, h);
    size_t copies = 0;
    for (auto& p : m_photos)
        copies += p->copies.size();
    const int sheets = Sheets();
    SetEnabled(kRemoveId, idle && photoRow >= 0);
    SetEnabled(kAddCopyId, idle && photoRow >= 0 && sizeRow >= 0);
    SetEnabled(kAddCopyAllId, idle && sizeRow >= 0);
    SetEnabled(kSavePresetId, idle && sizeRow == 0 && custom);
    SetEnabled(kDeletePresetId, idle && sizeRow > 0);
    SetEnabled(kFullCopyId, idle);
    SetEnabled(kAddPhotoId, idle);
    SetEnabled(kWidthId, idle && sizeRow == 0);
    SetEnabled(kHeightId, idle && sizeRow == 0);
    SetEnabled(kArrangeId, idle && copies > 0);
    SetEnabled(kPreviousId, idle && m_first > 0);
    // Next is enabled while sheets remain past the visible window: with m_first 0, m_fit 4 and 6
    // sheets, 0 + 4 < 6, so it is on.
    SetEnabled(kNextId, idle && m_first + m_fit < sheets);
    // Control id 1 is enabled only when idle with at least one laid-out sheet; OnOK refuses
    // without sheets as well.
    SetEnabled(1, idle && sheets > 0);
    if (auto* crop = dynamic_cast<CSButton*>(GetControl(kCropId))) {
        crop->SetText(UiText(kCropKeys[std::clamp(m_cropMode, 0, 2)]));
        crop->SetEnabled(idle ? 1 : 0);
        crop->SetOpacity(idle ? 255 : 100);
    }
    if (auto* text = dynamic_cast<CDialogControl*>(GetControl(kPagesTextId))) {
        std::u16string t;
        // With m_first 0, m_fit 4 and 6 sheets, the text gets 1, 4 and 6. The upper number is
        // capped at the sheet count.
        if (sheets > 0)
            if (auto f = platform::Format(UiText(u"pagescount"), m_first + 1, std::min(m_first + m_fit, sheets), sheets))
                t = *f;
        text->SetText(t.c_str());
    }
    SetAllDirty(1);
}

void CBatchPrintDlg::ShowCropMenu()
{
    CSprite* b = GetControl(kCropId);
    if (!b || !m_menuBuilt || m_state != 0)
        return;
    // The menu is rebuilt each time: closed, its items released, then the three crop modes added.
    // It opens at the crop button's top-right corner in window coordinates.
    m_menu.Close(0);
    m_menu.ReleaseResources(0);
    for (int i = 0; i < 3; ++i)
        m_menu.AddItem(nullptr, kCropMenuFirst + i, UiText(kCropKeys[i]), nullptr);
    const SRect r = b->LocalToWindowRect({0, 0, b->Width(), b->Height()});
    m_menu.Track(this, r.right, r.top, true, true);
}

int CBatchPrintDlg::OnSpriteMessage(SpriteMessage* message)
{
    // A null message goes straight to the base. Handled messages return 1, and the others reach
    // the base below.
    if (!message)
        return CAlgorithmDialog::OnSpriteMessage(message);
    switch (message->code) {
    case MSG_COMMAND:
        switch (message->param1) {
        case kArrangeId: LayoutPages(); return 1;
        case kCropId: ShowCropMenu(); return 1;
        // Both arrows keep m_first between 0 and the sheet count less m_fit. OnDraw then glides
        // the strip to the new position.
        case kPreviousId:
            if (m_first > 0)
                --m_first;
            UpdateControls();
            return 1;
        case kNextId:
            if (m_first + m_fit < Sheets())
                ++m_first;
            UpdateControls();
            return 1;
        default: break;
        }
        break;
    case MSG_PANEL_DBLCLK:
        // A quick second press on a copy action arrives as a double click: it acts again.
        if (message->param1 < kRemoveId || message->param1 > kAddCopyAllId)
            break;
        [[fallthrough]];
    // Both panel clicks and the double clicks let through above are handled here.
    case MSG_PANEL_CLICK:
        // A click queued before its item was disabled does nothing.
        if (message->param1 >= kAddPhotoId && message->param1 <= kFullCopyId && !IsEnabled(int32_t(message->param1)))
            return 1;
        switch (message->param1) {
        case kAddPhotoId: AddPhotosFromDialog(); return 1;
        case kRemoveId: RemoveSelected(); return 1;
        case kAddCopyId: AddCopies(false); return 1;
        case kAddCopyAllId: AddCopies(true); return 1;
        case kSavePresetId: SavePreset(); return 1;
        case kDeletePresetId: DeletePreset(); return 1;
        case kFullCopyId: AddFullCopy(); return 1;
        default: break;
        }
        break;
    case MSG_MENU_COMMAND:
        // Only the three crop modes: other ids would leave the mode out of range.
        if (message->param1 >= kCropMenuFirst && message->param1 < kCropMenuFirst + 3) {
            m_cropMode = int(message->param1 - kCropMenuFirst);
            UpdateControls();
            return 1;
        }
        break;
    case MSG_TREE_SELECT:
        if (m_state == 0)
            UpdateControls();
        break;
    case MSG_EDIT_CHANGED: UpdateControls(); break;
    // A double click on a size adds that copy to the selected photo, or to all photos when none is
    // selected. A double click on the photo list removes the selected row.
    case MSG_TREE_DBLCLK:
        if (m_state == 0 && message->sender == m_sizeList) {
            AddCopies(SelectedPhotoRow() < 0);
            return 1;
        }
        if (m_state == 0 && message->sender == m_photoList) {
            RemoveSelected();
            return 1;
        }
        break;
    case MSG_ALGORITHM:
        // Messages whose param1 is below 1000 mark the dialog for redraw. Every MSG_ALGORITHM
        // message is then passed to the base.
        if (message->param1 < 1000)
            SetAllDirty(1);
        break;
    default: break;
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

int CBatchPrintDlg::OnDraw(uint32_t time)
{
    // The strip glides half way to the first shown sheet each frame.
    bool moving = false;
    {
        const double target = m_first;
        const double d = target - m_scroll;
        // Each frame halves the gap, so from 0 toward 2 the position runs 1, 1.5, 1.75 and so on,
        // snapping once within 0.05. The dialog stays dirty while it moves.
        if (std::fabs(d) < 0.05)
            m_scroll = target;
        else
            m_scroll += d / 2;
        moving = std::fabs(target - m_scroll) > 0.01;
    }
    if (moving)
        SetAllDirty(1);
    // Read after the base draw: a fading dialog marks itself dirty there.
    const int drawn = CAlgorithmDialog::OnDraw(time);
    if (drawn && AllDirty())
        DrawPages();
    return drawn;
}

// Render thread, under the dialog's lock.
void CBatchPrintDlg::DrawPages()
{
    if (!m_image.data || m_area.IsEmpty() || m_pageH <= 0)
        return;
    FillRect8(m_image, {m_area.left, m_area.top, m_area.right, m_area.bottom}, 0x000000, 255);
    const int sheets = m_layout.Sheets();
    if (sheets <= 0)
        return;
    const int alpha = m_state == 1 ? 64 : 255;
    const double s = m_scale;
    const int P = m_sheetWidth, H = int(m_pageH * s);
    const int k = int(m_scroll);
    int x = m_area.left - int((m_scroll - k) * (P + kSheetGap));
    const bool resting = m_scroll == double(m_first);
    for (int i = k; i < sheets && x <= m_area.right && i < m_first + m_fit + 2; ++i, x += P + kSheetGap) {
        if (resting && x + P > m_area.right)
            break;
        const DrawRect sheet{std::max(x, m_area.left), m_area.top, std::min(x + P, m_area.right),
                             std::min(m_area.top + H, m_area.bottom)};
        FillRect8(m_image, sheet, i == m_highlight ? 0xFFFFFF : 0xE6E6E6, alpha);
        // Each copy on this sheet is drawn as its thumbnail, turned when the cell's orientation
        // differs, and scaled like the page. Copies without a photo, without thumbnail pixels, or
        // without an extent in their cell are skipped.
        for (const PrintCopy* c : m_layout.Placed()) {
            if (c->sheet != i || !c->photo || !c->photo->thumbnail.data)
                continue;
            TenthRect extent;
            if (!CopyExtentInCell(InchesToTenths(c->width), InchesToTenths(c->height),
                                  {c->left, c->top, c->right, c->bottom}, extent))
                continue;
            const int l = x + int(extent.left * s), t = m_area.top + int(extent.top * s);
            const int w = std::max(1, int(extent.Width() * s)), h = std::max(1, int(extent.Height() * s));
            const ImageBuffer8& thumb = c->photo->thumbnail;
            ImageBuffer8 turned{}, small{};
            const ImageBuffer8* from = &thumb;
            if (NeedsQuarterTurn(thumb.width, thumb.height, w, h) && TurnCounterClockwise(thumb, turned))
                from = &turned;
            if (ResizeImage8(*from, small, w, h, 2)) {
                // Thumbnail alpha is forced opaque so that only the sheet-wide alpha controls the
                // blend.
                for (uint32_t p = 0; p < small.pixelCount; ++p)
                    small.data[size_t(p) * 4 + 3] = 255;
                BlendImage8(m_image, small, l, t, false, alpha + 1,
                            {m_area.left, m_area.top, m_area.right, m_area.bottom});
            }
            FreeImageBuffer(turned);
            FreeImageBuffer(small);
        }
        // The sheet being printed is drawn white with a red bar along its bottom 5 pixels.
        if (i == m_highlight)
            FillRect8(m_image, {sheet.left, sheet.bottom - 5, sheet.right, sheet.bottom}, 0xFF0000, 255);
    }
}

void CBatchPrintDlg::OnOK()
{
    // Works only while idle with at least one laid-out sheet. Leftover temporary files and items
    // from an earlier attempt are cleared first.
    if (m_state != 0 || Sheets() <= 0)
        return;
    // One item per photo and size: a preset row stands for all its copies.
    m_prepare.DeleteTempFiles();
    m_prepare.items.clear();
    m_prepare.failingIndex = -1;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const PrintListRow& r = m_rows[i];
        if (r.isPhoto)
            continue;
        PrintItem item;
        item.photo = m_photos[size_t(r.photo)].get();
        // Sizes become pixels at 300 per inch, so 4 x 6 becomes 1200 x 1800. A photo with the same
        // size as both a custom and a preset row is prepared once.
        item.width = int32_t(r.width * 300);
        item.height = int32_t(r.height * 300);
        item.cropMode = m_cropMode;
        item.photoIndex = r.photo;
        const bool twice = std::any_of(m_prepare.items.begin(), m_prepare.items.end(), [&](const PrintItem& o) {
            return o.photo == item.photo && o.width == item.width && o.height == item.height;
        });
        if (!twice)
            m_prepare.items.push_back(item);
    }
    // State 1 disables every action and fades the preview until OnJobDone runs.
    m_state = 1;
    UpdateControls();
    StartDialogJob(&m_prepare, nullptr, nullptr, nullptr, 0, 0);
}

void CBatchPrintDlg::OnJobDone(int jobId, int result)
{
    // Only job 0 finishing during preparation is handled. Success moves to state 2 and prints;
    // temporary files are deleted whether or not the print succeeds.
    if (jobId != 0 || m_state != 1)
        return;
    if (result > 0) {
        m_state = 2;
        StopListening();
        const int printed = PrintPages();
        m_prepare.DeleteTempFiles();
        if (printed) {
            UpdateData(1);
            SetResult(1);
            return;
        }
        m_state = 0; // the user was told; the dialog stays for another try
        UpdateControls();
        return;
    }
    // The failing photo is named only when the job reports a valid item index with a photo.
    const int failing = m_prepare.failingIndex;
    std::u16string name;
    if (failing >= 0 && size_t(failing) < m_prepare.items.size() && m_prepare.items[size_t(failing)].photo)
        name = m_prepare.items[size_t(failing)].photo->name.substr(0, 256);
    auto text = platform::Format(UiText(u"errwhenprintprepare"), name.c_str());
    DialogMessageText(u"errwhenprintprepare", text ? std::u16string(*text) : name, kMbError, kMbOk);
    m_prepare.DeleteTempFiles();
    StopListening();
    SetResult(2);
}

// Finds the file prepared for this photo and pixel size. The size is computed as in OnOK, so a
// copy maps to the item made from its row. The picture is read, placed in its cell, turned if the
// cell's orientation differs, mapped from tenths to device pixels and drawn. Each failure here
// sets m_failText; a DrawImage failure leaves it empty, so PrintPages reports the backend's
// failure.
bool CBatchPrintDlg::DrawCopy(const PrintCopy& copy)
{
    const std::u16string name = copy.photo ? std::u16string(copy.photo->name).substr(0, 256) : std::u16string();
    auto ownReason = [&](const char16_t* key) {
        auto text = platform::Format(UiText(key), name.c_str());
        m_failText = text ? std::u16string(*text) : std::u16string(UiText(key));
        return false;
    };
    const char16_t* file =
        m_prepare.FindItem(copy.photo, int(copy.width * 300), int(copy.height * 300));
    ImageBuffer8 picture{};
    if (!file || !ReadRawImage8(picture, file) || !picture.data) {
        FreeImageBuffer(picture);
        return ownReason(u"printCopyUnreadable");
    }
    const TenthRect cell{copy.left, copy.top, copy.right, copy.bottom};
    TenthRect extent;
    if (!CopyExtentInCell(InchesToTenths(copy.width), InchesToTenths(copy.height), cell, extent)) {
        FreeImageBuffer(picture);
        return ownReason(u"printCopyNoFit");
    }
    ImageBuffer8 turned{};
    const ImageBuffer8* draw = &picture;
    if (NeedsQuarterTurn(picture.width, picture.height, cell.Width(), cell.Height())) {
        if (!TurnCounterClockwise(picture, turned)) {
            FreeImageBuffer(turned);
            FreeImageBuffer(picture);
            m_failText = UiText(u"errmem");
            return false;
        }
        draw = &turned;
    }
    const int dx = m_printer.settings.dpiX, dy = m_printer.settings.dpiY;
    const int l = TenthsToDevice(extent.left, dx, m_areaW, m_pageW);
    const int r = TenthsToDevice(extent.right, dx, m_areaW, m_pageW);
    const int t = TenthsToDevice(extent.top, dy, m_areaH, m_pageH);
    const int b = TenthsToDevice(extent.bottom, dy, m_areaH, m_pageH);
    const bool ok = m_printer.DrawImage(*draw, l, t, r, b) != 0;
    FreeImageBuffer(turned);
    FreeImageBuffer(picture);
    return ok;
}

int CBatchPrintDlg::PrintPages()
{
    // The placed copies and sheet count are copied under the lock. Printing then runs without
    // holding the lock, so the preview can still be redrawn.
    std::vector<const PrintCopy*> placed;
    int sheets = 0;
    {
        platform::ScopedLock lock(Lock());
        placed.assign(m_layout.Placed().begin(), m_layout.Placed().end());
        sheets = m_layout.Sheets();
    }
    m_failText.clear();
    int failedCall = kPrintCallNone;
    // Records the first call that failed, which PrintFailureText uses when no copy gave its own
    // reason.
    auto call = [&](PrintJobCall which, bool done) {
        if (!done && failedCall == kPrintCallNone)
            failedCall = which;
        return done;
    };
    // A failed start, page, copy or end is a failed print, never reported as done; a job that
    // failed on its way is dropped whole, so no sheets are printed or written without the rest.
    bool ok = call(kPrintCallDocument, m_printer.StartDocument() != 0) && call(kPrintCallPrinter, m_printer.HasPrinter());
    for (int i = 0; ok && i < sheets; ++i) {
        {
            platform::ScopedLock lock(Lock());
            m_highlight = i;
            // Keeps the printing sheet second in the strip where possible. With 6 sheets and m_fit
            // 4, sheet 5 gives min(4, 2) = 2. Fewer sheets than m_fit give 0.
            m_first = std::max(0, std::min(i - 1, sheets - m_fit));
        }
        SetAllDirty(1);
        ok = call(kPrintCallPage, m_printer.StartPage() != 0);
        for (const PrintCopy* c : placed)
            if (ok && c->sheet == i)
                ok = call(kPrintCallDraw, DrawCopy(*c));
        ok = ok && call(kPrintCallEndPage, m_printer.EndPage() != 0);
    }
    ok = ok && call(kPrintCallEnd, m_printer.EndDocument() != 0);
    std::u16string reason;
    if (!ok) {
        // A reason from DrawCopy comes first, and otherwise the backend's failure is described for
        // the failing call. The document is then aborted.
        reason = m_failText.empty() ? PrintFailureText(m_printer.LastFailure(), failedCall) : m_failText;
        m_printer.AbortDocument();
    }
    {
        platform::ScopedLock lock(Lock());
        m_highlight = -1;
    }
    if (!ok)
        DialogMessageText(u"printFailed", reason, kMbError, kMbOk);
    return ok ? 1 : 0;
}

// Every photo starts with a whole-page copy. Paths AddPhoto refuses are skipped, and if none
// remain the dialog is not shown. Returns 1 only when the modal loop ends with result 1.
int RunBatchPrintDialog(const std::vector<std::u16string>& paths, IPrintSetupDialog* setup,
                        platform::PrintBackend* backend)
{
    CBatchPrintDlg dialog(setup, backend);
    dialog.pagePerPhoto = true;
    for (const std::u16string& p : paths)
        dialog.AddPhoto(p);
    if (dialog.Photos().empty())
        return 0;
    if (!CreateDialogFromTemplate(dialog, CBatchPrintDlg::kTemplateId))
        return 0;
    return dialog.DoModal() == 1 ? 1 : 0;
}
