// Tone-curve dialog (see the header).
#include "dialogs/CurveDialog.h"

#include "algorithms/ToneLut.h"
#include "dialogs/DialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/Draw8.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/UiResources.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr const char16_t* kChannelKeys[CCurveDlg::kChannels] = {u"channelRGB", u"channelR", u"channelG",
                                                                 u"channelB", u"channelY"};
// Histogram colours by channel (BGRA as 0xAARRGGBB).
constexpr uint32_t kHistogramColours[CCurveDlg::kChannels] = {0xFF404040u, 0xFF500000u, 0xFF005000u, 0xFF000050u,
                                                               0xFF404040u};

// One tool-panel button: icon indexes m_toolIcons, left is its x offset inside the panel (each
// button is 30 pixels wide), kind goes to AddItem unchanged, and a null tipKey gives an empty tip.
struct ToolItem {
    int32_t id;
    int icon;
    int left;
    uint8_t kind;
    const char16_t* tipKey;
};
// Icons 0 to 6 are used, which is why OnInitDialog refuses a strip of fewer than seven images; the
// lefts must stay inside the 240-pixel panel.
constexpr ToolItem kTools[] = {
    {CCurveDlg::kTool8Bit, 0, 0, 2, u"8bitTip"},       {CCurveDlg::kTool16Bit, 1, 30, 2, u"16bitTip"},
    {CCurveDlg::kToolStraight, 2, 70, 2, nullptr},     {CCurveDlg::kToolSmooth, 3, 100, 2, nullptr},
    {CCurveDlg::kToolAutoLevels, 5, 140, 1, u"Autocurve"}, {CCurveDlg::kToolEqualise, 6, 170, 1, u"Adaptivecurve"},
    {CCurveDlg::kToolPicker, 4, 210, 2, nullptr},
};
// Centre of the picker's button: its left of 210 plus half its 30-pixel width; OnDraw leads the
// marker line here, so it must follow the picker's entry in kTools.
constexpr int kPickerItemCentre = 225;

// Weights red, green and blue (BGRA indices 2, 1, 0) 3:6:1 in integer maths, so white 65535 stays
// 65535. A picked colour whose luminance is 0 counts as no pick in UpdatePanel and UpdateMarker.
int Luminance(const uint16_t* bgra) { return (3 * bgra[2] + 6 * bgra[1] + bgra[0]) / 10; }

// Each input maps to itself, the table every channel starts from after Reset.
void IdentityTable(uint16_t* table)
{
    for (int i = 0; i < kToneLutSize; ++i)
        table[i] = uint16_t(i);
}

} // namespace

// Frees the old icon, copies the base and paints its top-left 8×8 pixels (clipped to the icon)
// opaque in the picked colour converted to 8 bits; false when the copy fails.
bool MakePickerSwatchIcon(ImageBuffer8& icon, const ImageBuffer8& base, const uint16_t picked[4])
{
    FreeImageBuffer(icon);
    if (!CopyImage8(icon, base))
        return false;
    uint8_t c[4];
    ConvertPixel16To8(picked, c);
    for (int y = 0; y < 8 && y < icon.height; ++y)
        for (int x = 0; x < 8 && x < icon.width; ++x) {
            uint8_t* q = icon.data + (size_t(y) * size_t(icon.width) + size_t(x)) * 4;
            q[0] = c[0];
            q[1] = c[1];
            q[2] = c[2];
            q[3] = 255;
        }
    return true;
}

// Averages every channel of the non-transparent pixels strictly inside the disc of `radius` around
// (x, y); all zeros when there is no picture, the radius is not positive or nothing qualifies.
std::array<uint16_t, 4> SampleDiscAverage(const ImageBuffer16& picture, int radius, int x, int y)
{
    std::array<uint16_t, 4> out{};
    if (!picture.data || radius <= 0)
        return out;
    uint64_t sum[4] = {};
    uint64_t count = 0;
    // Rows and columns run from centre minus radius up to, not including, centre plus radius,
    // clipped to the picture.
    for (int row = y - radius; row < y + radius; ++row) {
        if (row < 0 || row >= picture.height)
            continue;
        for (int col = x - radius; col < x + radius; ++col) {
            if (col < 0 || col >= picture.width)
                continue;
            const int dx = col - x, dy = row - y;
            // Only offsets with dx²+dy² below radius² count: for radius 2 an offset of (−2, 0) is
            // dropped, (−1, −1) is kept.
            if (dx * dx + dy * dy >= radius * radius)
                continue;
            const uint16_t* p = picture.data + (size_t(row) * size_t(picture.width) + size_t(col)) * 4;
            // Transparent pixels are left out of the sum and the count.
            if (p[3] == 0)
                continue;
            for (int c = 0; c < 4; ++c)
                sum[c] += p[c];
            ++count;
        }
    }
    // With no samples the zero result has luminance 0, so no marker is drawn.
    if (count == 0)
        return out;
    for (int c = 0; c < 4; ++c)
        out[size_t(c)] = uint16_t(sum[c] / count);
    if (out[3] == 0)
        out = {};
    return out;
}

CCurveDlg::CCurveDlg() = default;

CCurveDlg::~CCurveDlg()
{
    // The job reads this dialog's table copy: it ends before the members go, and the box and the
    // panel leave the child list before they do.
    StopJob();
    // Detaches the box from the channel tables before they are freed.
    CCurveDlg::ReleaseResources(1);
    m_channelMenu.Close(0);
    m_channelMenu.ReleaseResources(1);
    FreeImageBuffer(m_pickerIcon);
}

// The box forgets the channel tables under its lock before m_tables is freed: the render thread
// draws those tables under the same lock, so the other order could let a draw read freed memory.
void CCurveDlg::ReleaseResources(int flag)
{
    {
        platform::ScopedLock lock(m_box.Lock());
        m_box.SetChannelTables(nullptr);
    }
    m_tables.reset();
    CFilterDialog::ReleaseResources(flag);
}

std::array<uint16_t, 4> CCurveDlg::PickedColour() const
{
    return {m_picked[0], m_picked[1], m_picked[2], m_picked[3]};
}

int CCurveDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    CSprite* boxPlace = GetControl(kBoxPlaceId);
    CSprite* panelPlace = GetControl(kPanelPlaceId);
    m_channelButton = dynamic_cast<CSButton*>(GetControl(kChannelButtonId));
    if (!boxPlace || !panelPlace || !m_channelButton)
        return 0;
    // The box: the placement made square, at its bottom.
    SRect b = boxPlace->Rect();
    // The top moves down so the height equals the width, keeping the placement's bottom edge.
    b.top = b.bottom - b.Width();
    if (!m_box.Create(this, nullptr, kBoxId, 2, b.left, b.top, b.right, b.bottom))
        return 0;
    AddChild(&m_box);
    m_boxBuilt = true;
    // The skin's strip is tried first, then the basic one.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"curvetool.png", 24, m_toolIcons) &&
        !LoadUiImageStrip(UiImageFolder::Basic, u"curvetool.png", 24, m_toolIcons))
        return 0;
    if (m_toolIcons.size() < 7)
        return 0;
    const SRect p = panelPlace->Rect();
    // 240 by 30 pixels: room for the last button at 210..240.
    if (!m_tools.Create(this, nullptr, kToolPanelId, 2, p.left, p.top, p.left + 240, p.top + 30))
        return 0;
    AddChild(&m_tools);
    m_toolsBuilt = true;
    for (const ToolItem& t : kTools)
        if (!m_tools.AddItem(t.id, t.kind, u"", t.tipKey ? UiText(t.tipKey) : u"", m_toolIcons[size_t(t.icon)],
                             t.left, 0, t.left + 30, 30))
            return 0;
    if (!m_channelMenu.Create(nullptr, m_window, 2, 201, 0, 0, 100, 100))
        return 0;
    m_channelMenu.SetVisible(0);
    m_channelButton->m_dropDownMark = 1;
    // Curves start in 8-bit editing.
    m_box.SetBitMode(kCurveEdit8Bit, kCurveEdit8Bit);
    m_savedViewMode = ViewMode();
    // Five channel tables (RGB, R, G, B, Y); the job copy needs three at most, for R, G and B
    // together.
    m_tables.reset(new (std::nothrow) uint16_t[size_t(kChannels) * kToneLutSize]);
    m_jobTables.reset(new (std::nothrow) uint16_t[size_t(3) * kToneLutSize]);
    if (!m_tables || !m_jobTables)
        return 0;
    // Reset fills the tables, so it must come after they are allocated.
    Reset();
    RestartPreview();
    return 1;
}

// Two end points at (0, 0) and (65535, 65535); the zeroed rest are kPointFixed and end the list
// for StoredList.
void CCurveDlg::StoreDefaultPoints(int channel)
{
    auto& s = m_stored[size_t(channel)];
    s.fill(CurvePoint{});
    s[0] = MakeCurvePoint(0, 0, kPointEnd);
    s[1] = MakeCurvePoint(65535, 65535, kPointEnd);
}

// Copies up to the first kPointFixed entry, or the whole array when none is fixed.
std::vector<CurvePoint> CCurveDlg::StoredList(int channel) const
{
    std::vector<CurvePoint> points;
    for (const CurvePoint& p : m_stored[size_t(channel)]) {
        if (p.kind == kPointFixed)
            break;
        points.push_back(p);
    }
    return points;
}

// Computes the histogram from the backup picture, restores default points for all five channels
// and sets every table to the identity under the box's lock, since the render thread may be
// drawing them; the box then shows channel 0. The bit mode is left as it is.
void CCurveDlg::Reset()
{
    if (!m_tables)
        return;
    m_box.SetSmooth(1);
    m_box.SetHistogramSource(&BackupImage());
    m_box.ComputeHistogram();
    for (int c = 0; c < kChannels; ++c)
        StoreDefaultPoints(c);
    {
        platform::ScopedLock lock(m_box.Lock());
        for (int c = 0; c < kChannels; ++c)
            IdentityTable(m_tables.get() + size_t(c) * kToneLutSize);
    }
    m_box.SetChannelTables(m_tables.get());
    m_box.SetChannel(0);
    m_box.SetPoints(StoredList(0));
    m_box.SetHistogramColour(CCurveBox::kDefaultHistogramColour);
    m_box.RebuildLookupTable(true);
    UpdatePanel();
}

// With `save`, the points of the channel being left go into its stored slot, zeroed first so a
// shorter list stays terminated; points beyond the array's size are dropped. The new channel's
// points, colour and rebuilt table follow.
void CCurveDlg::SelectChannel(int channel, bool save)
{
    channel = std::clamp(channel, 0, kChannels - 1);
    if (save) {
        auto& s = m_stored[size_t(m_box.Channel())];
        s.fill(CurvePoint{});
        const auto& points = m_box.Points();
        for (size_t i = 0; i < points.size() && i < s.size(); ++i)
            s[i] = points[i];
    }
    m_box.SetChannel(channel);
    m_box.SetPoints(StoredList(channel));
    m_box.SetHistogramColour(kHistogramColours[channel]);
    m_box.RebuildLookupTable(true);
    UpdateMarker();
}

void CCurveDlg::CopyBoxTableToChannel()
{
    if (!m_tables)
        return;
    platform::ScopedLock lock(m_box.Lock());
    // Writes the box's table into the shown channel's slot under the lock, then marks the box for
    // redrawing.
    std::memcpy(m_tables.get() + size_t(m_box.Channel()) * kToneLutSize, m_box.LookupTable(),
                sizeof(uint16_t) * kToneLutSize);
    m_box.SetAllDirty(1);
}

void CCurveDlg::UpdatePanel()
{
    m_tools.SetItemChecked(kTool8Bit, m_box.BitMode() == kCurveEdit8Bit);
    m_tools.SetItemChecked(kTool16Bit, m_box.BitMode() == kCurveEdit16Bit);
    m_tools.SetItemChecked(kToolStraight, !m_box.Smooth());
    m_tools.SetItemChecked(kToolSmooth, m_box.Smooth());
    m_tools.SetItemChecked(kToolPicker, m_pickMode);
    if (m_channelButton)
        m_channelButton->SetText(UiText(kChannelKeys[m_box.Channel()]));
    // The swatch is made only when something was picked and icon 4 exists; if making it fails the
    // button keeps its previous icon.
    if (Luminance(m_picked) != 0 && m_toolIcons.size() > 4 && m_toolIcons[4]) {
        // The picker's icon carries a swatch of the picked colour.
        if (MakePickerSwatchIcon(m_pickerIcon, *m_toolIcons[4], m_picked))
            m_tools.SetItemIcon(kToolPicker, &m_pickerIcon);
    }
    UpdateMarker();
}

// Finds the box column for the picked colour: the red, green or blue component for channels 1 to
// 3, luminance otherwise, and −1 when nothing is picked. Example in 16-bit mode with a box 276
// pixels wide: span 256, v 32768 gives 32768·256/65535 = 128, so x = left + 140.
void CCurveDlg::UpdateMarker()
{
    int x = -1;
    const int lum = Luminance(m_picked);
    if (lum != 0) {
        const int channel = m_box.Channel();
        const int v = channel == 1 ? m_picked[2] : channel == 2 ? m_picked[1] : channel == 3 ? m_picked[0] : lum;
        const SRect b = m_box.Rect();
        const int span = b.Width() - 20;
        // In 8-bit mode the value passes through SrgbEncodeTable and is scaled as 0..255, matching
        // the encoded axis.
        x = m_box.BitMode() == kCurveEdit8Bit ? b.left + 12 + SrgbEncodeTable[v] * span / 255
                                              : b.left + 12 + int(int64_t(v) * span / 65535);
    }
    // Redraws only when the column actually changes.
    if (m_markerX.exchange(x) != x)
        SetAllDirty(1);
}

// Draws only on a full repaint after the base draw succeeds, with a marker and an image: an icon
// under the box at the marker, then a grey path down, across to the picker's button centre and
// down to the panel.
int CCurveDlg::OnDraw(uint32_t time)
{
    const int drawn = CFilterDialog::OnDraw(time);
    const bool full = Repainted();
    const int x = m_markerX.load();
    if (!full || !drawn || x < 0 || !m_image.data)
        return drawn;
    // Where the picked colour lies on the input axis, led to the picker's button.
    const SRect b = m_box.Rect();
    const SRect p = m_tools.Rect();
    const ImageList8* icons = SharedIconFrames();
    if (icons && icons->size() > 12 && (*icons)[12])
        BlendImage8(m_image, *(*icons)[12], x - 6, b.bottom + 1, true, 256);
    // At least 13 rows below the box, so the first segment always has a row.
    const int middle = std::max(b.bottom + 13, (b.bottom + p.top) / 2);
    const int button = p.left + kPickerItemCentre;
    // Pixels outside the dialog's image are skipped.
    auto pixel = [&](int px, int py) {
        if (px < 0 || py < 0 || px >= m_image.width || py >= m_image.height)
            return;
        uint8_t* q = m_image.data + (size_t(py) * size_t(m_image.width) + size_t(px)) * 4;
        q[0] = q[1] = q[2] = 0xE6;
        q[3] = 255;
    };
    for (int y = b.bottom + 13; y <= middle; ++y)
        pixel(x, y);
    for (int xx = std::min(x, button); xx <= std::max(x, button); ++xx)
        pixel(xx, middle);
    for (int y = middle; y < p.top; ++y)
        pixel(button, y);
    InvalidateRect(0, 0, 0, 0, 1);
    return drawn;
}

// Rebuilds the items each time, ticking the shown channel, and opens the menu under the button in
// window coordinates.
void CCurveDlg::ShowChannelMenu()
{
    if (!m_channelButton || !m_window)
        return;
    m_channelMenu.Close(0);
    m_channelMenu.ReleaseResources(0);
    for (int i = 0; i < kChannels; ++i) {
        m_channelMenu.AddItem(nullptr, kMenuChannelFirst + i, UiText(kChannelKeys[i]), nullptr);
        m_channelMenu.CheckItem(kMenuChannelFirst + i, i == m_box.Channel());
    }
    const SRect b = m_channelButton->LocalToWindowRect({0, 0, m_channelButton->Width(), m_channelButton->Height()});
    m_channelMenu.Track(this, b.left, b.bottom, true, true);
}

// Builds a 65536-bin histogram of the backup picture: channel 0 counts all three components of
// each pixel, 1 to 3 one component each, 4 luminance. It then writes the channel's table and
// stores end points at (black, 0) and (white, 65535).
void CCurveDlg::AutoCurveFor(int channel, int levels)
{
    const ImageBuffer16& source = BackupImage();
    std::vector<uint32_t> bins(kToneLutSize, 0);
    uint64_t samples = 0;
    if (source.data) {
        const size_t count = size_t(source.width) * size_t(source.height);
        const uint16_t* p = source.data;
        for (size_t i = 0; i < count; ++i, p += 4) {
            switch (channel) {
            case 0:
                ++bins[p[0]];
                ++bins[p[1]];
                ++bins[p[2]];
                samples += 3;
                break;
            case 1: ++bins[p[2]], ++samples; break;
            case 2: ++bins[p[1]], ++samples; break;
            case 3: ++bins[p[0]], ++samples; break;
            default: ++bins[size_t(Luminance(p))], ++samples; break;
            }
        }
    }
    uint16_t* table = m_tables.get() + size_t(channel) * kToneLutSize;
    int black = 0, white = 65535;
    // The lock covers the table and stored-point writes, which the render thread may draw
    // meanwhile.
    platform::ScopedLock lock(m_box.Lock());
    if (levels) {
        // Clips about 1/300 of the samples at each end: black rises from 0 while the running sum
        // stays at or below clip, up to 4000, and white falls from 65535, down to 40000. With clip
        // 3333 and 2000 samples in each of bins 0 and 1, black stops at 1.
        const uint64_t clip = samples / 300;
        if (clip > 0) {
            uint64_t sum = 0;
            while (black < 4000) {
                sum += bins[size_t(black)];
                if (sum > clip)
                    break;
                ++black;
                if (sum == clip)
                    break;
            }
            sum = 0;
            while (white > 40000) {
                sum += bins[size_t(white)];
                if (sum > clip)
                    break;
                --white;
                if (sum == clip)
                    break;
            }
        }
        BuildToneLut(table, m_box.BitMode() == kCurveEdit16Bit ? 0x105 : 0x106, black, white);
    } else {
        // Equalising: 64 buckets, each lifted by the same share so that empty ranges keep some
        // slope; sums in 64 bits (three samples a pixel overflow 32 bits on large photos).
        const uint64_t lift = 15 * samples / 640;
        // The buckets sum to `total`, so the slopes add to about 65535. With no samples each slope
        // is 1024, giving a straight ramp clamped at 65535.
        const uint64_t total = samples + 64 * lift;
        int64_t base = 0;
        for (int k = 0; k < 64; ++k) {
            uint64_t bucket = lift;
            for (int v = 0; v < 1024; ++v)
                bucket += bins[size_t(k * 1024 + v)];
            const int64_t slope = total ? int64_t(bucket * 65535 / total) : 1024;
            for (int v = 0; v < 1024; ++v)
                table[k * 1024 + v] = uint16_t(std::clamp<int64_t>(base + slope * v / 1024, 0, 65535));
            base += slope;
        }
    }
    // In equalising, black and white stay 0 and 65535, so the stored points are the defaults
    // although the table is not straight.
    auto& s = m_stored[size_t(channel)];
    s.fill(CurvePoint{});
    s[0] = MakeCurvePoint(black, 0, kPointEnd);
    s[1] = MakeCurvePoint(white, 65535, kPointEnd);
}

// For R, G or B the other two are recomputed as well, since the job for those modes takes all
// three tables. The box is given the computed table as shown, not one rebuilt from its two points.
void CCurveDlg::AutoCurve(int levels)
{
    if (!m_tables)
        return;
    const int shown = m_box.Channel();
    if (shown >= 1 && shown <= 3)
        for (int other = 1; other <= 3; ++other)
            if (other != shown)
                AutoCurveFor(other, levels);
    AutoCurveFor(shown, levels);
    m_box.SetPoints(StoredList(shown));
    m_box.SetLookupTable(ChannelTable(shown));
    UpdateData(1);
    RestartPreview();
}

// Messages are handled only once the tables exist, but every one still reaches the base class.
int CCurveDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && m_tables) {
        const intptr_t p1 = message->param1;
        switch (message->code) {
        case MSG_COMMAND:
            if (p1 == kChannelButtonId) {
                ShowChannelMenu();
            } else if (p1 == kResetId) {
                Reset();
                RestartPreview();
            }
            break;
        case MSG_MENU_COMMAND:
            if (p1 >= kMenuChannelFirst && p1 < kMenuChannelFirst + kChannels) {
                const int channel = int(p1 - kMenuChannelFirst);
                const bool changed = channel != m_box.Channel();
                SelectChannel(channel, true);
                UpdatePanel();
                // The preview applies the shown channel's mode, as the OK step records it.
                if (changed)
                    RestartPreview();
            }
            break;
        case MSG_PANEL_CLICK:
            if (message->sender != &m_tools)
                break;
            switch (p1) {
            case kTool8Bit:
            case kTool16Bit:
                // Asked even when the mode stays: Yes discards every curve.
                if (DialogMessage(u"bitmodeChangeWarning", kMbQuestion, kMbYesNo) == 6) {
                    const int mode = p1 == kTool8Bit ? kCurveEdit8Bit : kCurveEdit16Bit;
                    Reset();
                    m_box.SetBitMode(mode, mode);
                    RestartPreview();
                }
                UpdatePanel();
                break;
            case kToolStraight:
            case kToolSmooth:
                // The rebuilt table is copied into the channel's slot so the preview uses it.
                m_box.SetSmooth(p1 == kToolSmooth);
                m_box.RebuildLookupTable(true);
                CopyBoxTableToChannel();
                RestartPreview();
                UpdatePanel();
                break;
            case kToolPicker:
                SetPickMode(!m_pickMode);
                UpdatePanel();
                break;
            case kToolAutoLevels:
            case kToolEqualise:
                AutoCurve(p1 == kToolAutoLevels ? 1 : 0);
                UpdatePanel();
                break;
            default: break;
            }
            break;
        case MSG_VIEW_CHANGED:
            // Only a click on the view while picking counts; param2 holds x in its low 16 bits and
            // y in the next 16, and one pick ends the mode.
            if (p1 == CSPicView::kViewClicked && m_pickMode) {
                SetPickMode(false);
                const int x = int(message->param2 & 0xFFFF), y = int((message->param2 >> 16) & 0xFFFF);
                const std::array<uint16_t, 4> c = SampleDiscAverage(BackupImage(), kPickRadius, x, y);
                std::copy(c.begin(), c.end(), m_picked);
                UpdatePanel();
                SetAllDirty(1);
            }
            break;
        case MSG_CURVE_CHANGED:
            // Only the own box's MSG_CURVE_CHANGED copies the table.
            if (message->sender == &m_box) {
                CopyBoxTableToChannel();
                RestartPreview();
            }
            break;
        default: break;
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CCurveDlg::StartJob()
{
    if (!m_tables || !m_jobTables)
        return;
    UpdateData(1);
    // The job gets its own copy: the dialog's tables may change while it runs.
    const int mode = m_box.Channel();
    // Modes 1 to 3 copy R, G and B together starting at table 1; modes 0 and 4 copy only their own
    // table.
    const int first = mode >= 1 && mode <= 3 ? 1 : mode;
    const int count = mode >= 1 && mode <= 3 ? 3 : 1;
    std::memcpy(m_jobTables.get(), m_tables.get() + size_t(first) * kToneLutSize,
                sizeof(uint16_t) * size_t(count) * kToneLutSize);
    m_params = CurveParams{};
    m_params.mode = mode;
    m_params.entries = count * kToneLutSize;
    m_params.tables = m_jobTables.get();
    // The table modes map each pixel by itself; the lightness mode runs in bands.
    StartPreviewJob(&m_algorithm, &m_params, sizeof m_params, mode >= 0 && mode <= 3);
}

// Fails without resetting when the base apply fails.
int CCurveDlg::Apply()
{
    if (!CFilterDialog::Apply())
        return 0;
    // The applied picture is the new before: every curve starts again from the identity.
    Reset();
    return 1;
}

// Records a step only after an OK with result 1, using the same first-table rule as StartJob.
void CCurveDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (Result() != 1 || !m_tables)
        return;
    const int mode = m_box.Channel();
    const int first = mode >= 1 && mode <= 3 ? 1 : mode;
    RecordHistoryStep(u"hisCurve", kStepId,
                      SchemeStepRecord(MakeCurveStep(mode, m_tables.get() + size_t(first) * kToneLutSize)));
}
