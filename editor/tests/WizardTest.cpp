// The auto wizard as the user sees it: the real dialog from the program folder (template, skin
// pictures, texts) on a headless window, driven by the pointer, read back from the window.
#include "editor/Wizard.h"

#include "editor/tests/EditorTestUtil.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/DialogTemplate.h"
#include "platform/Text.h"
#include "ui/StringTable.h"
#include "ui/UiSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kProgramDir = std::string(ZENDRA_BINARY_DIR) + "/zendra";

int ProgramFolderImage(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const std::string path =
        kProgramDir + (folder == UiImageFolder::Skin ? "/skin/" : "/basic/") + platform::Utf16ToUtf8(name);
    if (CodecLoadImage8(out, platform::Utf8ToUtf16(path).c_str()))
        return 1;
    return DrawnUiImage(folder, name, out);
}

StringTable* g_texts = nullptr;
const char16_t* TableText(const char16_t* key)
{
    const char16_t* text = g_texts ? g_texts->FindText(key) : nullptr;
    return text ? text : key;
}

// WCAG 2 relative luminance and contrast ratio of two screen colours (0x..RRGGBB).
double Luminance(uint32_t rgb)
{
    auto channel = [](uint32_t c) {
        const double v = double(c & 0xFF) / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb >> 16) + 0.7152 * channel(rgb >> 8) + 0.0722 * channel(rgb);
}

double Contrast(uint32_t a, uint32_t b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Surface {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    uint32_t At(int x, int y) const
    {
        const uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
};

// What a reader meets in a band of text: the background (the band's commonest colour), the
// text's own colour (the pixel that stands out most from it) and how many pixels are ink.
struct BandReading {
    uint32_t background = 0, ink = 0;
    int inkPixels = 0;
    double contrast = 1;
};

BandReading ReadBand(const Surface& s, const SRect& band)
{
    std::map<uint32_t, int> counts;
    for (int y = band.top; y < band.bottom; ++y)
        for (int x = band.left; x < band.right; ++x)
            ++counts[s.At(x, y)];
    BandReading r;
    int most = 0;
    for (const auto& [colour, n] : counts)
        if (n > most) {
            most = n;
            r.background = colour;
        }
    r.ink = r.background;
    for (const auto& [colour, n] : counts) {
        const double c = Contrast(colour, r.background);
        if (c > 1.5)
            r.inkPixels += n;
        if (c > r.contrast) {
            r.contrast = c;
            r.ink = colour;
        }
    }
    return r;
}

// A group tile's title band and the band of its description lines, in the tile image's
// coordinates (the item's rectangle less one pixel each side), from the picture's size: the
// wizard's placement table, with the texts of a tile too short for their last band moved up
// by the overrun, as far as the room above the title allows.
struct TileBands {
    int32_t id;
    const char16_t* picture;
    int lines;
};

void Bands(const TileBands& t, int pw, int ph, int imageWidth, int imageHeight, SRect& title, SRect& lines)
{
    int room = 0;
    switch (t.id) {
    case 10:
    case 20:
        title = {11, ph + 9, imageWidth, ph + 9 + 32};
        lines = {16, ph + 9 + 32, imageWidth, ph + 9 + 32 + 16 * (t.lines - 1) + 20};
        room = 5;
        break;
    case 30:
        title = {pw + 11, 4, imageWidth, 36};
        lines = {pw + 15, 36, imageWidth, 36 + 20 * t.lines};
        break;
    case 40: // the picture stands right of the texts, from x 115
        title = {15, 32, 115, 64};
        lines = {21, 64, 115, 64 + 20 * t.lines};
        room = 28;
        break;
    default:
        title = {15, ph + 10, imageWidth, ph + 10 + 32};
        lines = {21, ph + 10 + 32, imageWidth, ph + 10 + 32 + 20 * t.lines};
        room = 6;
        break;
    }
    const int up = std::clamp(lines.bottom - imageHeight, 0, room);
    title.top -= up, title.bottom -= up, lines.top -= up, lines.bottom -= up;
}

} // namespace

// Every group tile's title and dim description lines read (WCAG contrast of at least 4.5:1, the
// measure for text this small) on the tile as it rests, as the pointer lights it and while it is
// held down, in English and in German.
TEST(EditorWizard, TileTextsReadOnEveryStateOfTheirTile)
{
    ScopedSettings settings;
    BuildGammaTables();
    const int animation = g_bAnimation.exchange(0);
    constexpr TileBands kTiles[] = {
        {10, u"EXPOSURE.jpg", 2}, {20, u"COLOR.jpg", 2},     {30, u"CONTRASTY.jpg", 2},
        {40, u"noise.jpg", 2},    {50, u"LENSERROR.jpg", 4}, {60, u"PORTRAIT.jpg", 4},
    };
    for (const char* language : {"basic/resource.txt", "basic/Localize/Deutsch.txt"}) {
        SCOPED_TRACE(language);
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(kProgramDir + "/" + language).c_str()));
        g_texts = &texts;
        SetUiTextSource(&TableText);
        UiTestWindow t(1280, 800);
        ASSERT_TRUE(t.opened);
        SetUiImageSource(&ProgramFolderImage);
        ResetSharedUiImages();

        std::unique_ptr<platform::DialogTemplate> tpl =
            platform::DialogTemplate::Load(platform::Utf8ToUtf16(kProgramDir + "/dialogs"), CWizardDlg::kTemplateId);
        ASSERT_NE(tpl, nullptr);
        CWizardDlg dialog;
        ASSERT_TRUE(dialog.CreateFromTemplate(*tpl, 0, 0, 0, 0));
        ASSERT_TRUE(dialog.OnInitDialog());
        t.window->PushModal(&dialog);
        dialog.SetOpacity(255);
        dialog.SetAllDirty(1);
        CMetroPanel& panel = dialog.Panel();
        const SRect dialogRect = dialog.LocalToWindowRect({0, 0, dialog.Width(), dialog.Height()});
        const platform::Point away{dialogRect.right + 40, dialogRect.bottom + 40};

        auto settle = [&] {
            for (int i = 0; i < 8; ++i) {
                t.Pump();
                t.Frame();
            }
        };
        auto read = [&] {
            Surface s;
            s.bytes = t.Input().ReadSurface(s.width, s.height);
            return s;
        };
        for (const TileBands& tile : kTiles) {
            SCOPED_TRACE(testing::Message() << "tile " << tile.id);
            ImageBuffer8 picture;
            ASSERT_TRUE(LoadUiImage(UiImageFolder::Skin, tile.picture, picture));
            const int pw = picture.width, ph = picture.height;
            FreeImageBuffer(picture);
            SRect item{};
            int index = -1;
            {
                platform::ScopedLock lock(panel.Lock());
                const PanelItem* found = panel.FindItem(tile.id, &index);
                ASSERT_NE(found, nullptr);
                item = found->rect;
            }
            const SRect onWindow = panel.LocalToWindowRect(item);
            SRect title, lines;
            Bands(tile, pw, ph, item.Width() - 2, item.Height() - 2, title, lines);
            auto place = [&](SRect r) {
                r = {onWindow.left + 1 + r.left, onWindow.top + 1 + r.top, onWindow.left + 1 + r.right,
                     onWindow.top + 1 + std::min(r.bottom, item.Height() - 2)};
                return r;
            };
            const platform::Point centre{(onWindow.left + onWindow.right) / 2, (onWindow.top + onWindow.bottom) / 2};
            auto check = [&](const char* state) {
                const Surface s = read();
                for (const auto& [what, band] : {std::pair{"title", place(title)}, std::pair{"description", place(lines)}}) {
                    const BandReading r = ReadBand(s, band);
                    EXPECT_GT(r.inkPixels, 20) << what << " " << state << ": the text is drawn";
                    EXPECT_GE(r.contrast, 4.5) << what << " " << state << std::hex << ": ink 0x" << r.ink
                                               << " on 0x" << r.background;
                }
            };

            t.Input().InjectMouseMove(away);
            settle();
            check("at rest");
            {
                // No line runs past the tile's bottom: its last row holds no ink (a cut line
                // leaves its descenders there, "High" reading "Hiah").
                const Surface s = read();
                const SRect band = place(lines);
                const int last = onWindow.top + item.Height() - 2;
                int ink = 0;
                for (int x = band.left; x < band.right; ++x)
                    ink += Contrast(s.At(x, last), s.At(band.left, last)) > 1.5;
                EXPECT_EQ(ink, 0) << "ink on the tile's last row";
            }
            t.Input().InjectMouseMove(centre);
            settle();
            EXPECT_EQ(panel.Hover(), index);
            check("lit by the pointer");
            t.Input().InjectButton(platform::MouseButton::Left, true, centre);
            settle();
            EXPECT_EQ(panel.Pressed(), index);
            check("held down");
            // Let go off the panel: the press ends without a click, the tile stays closed.
            t.Input().InjectMouseMove(away);
            t.Input().InjectButton(platform::MouseButton::Left, false, away);
            settle();
        }
        // The single tiles' titles ("Gegenstand entfernen", "Lebendige Farben" on two lines)
        // keep clear of the tile's bottom: its last three rows hold no ink.
        t.Input().InjectMouseMove(away);
        settle();
        const Surface s = read();
        for (int32_t id : {70, 80, 90}) {
            SCOPED_TRACE(testing::Message() << "tile " << id);
            SRect item{};
            {
                platform::ScopedLock lock(panel.Lock());
                const PanelItem* found = panel.FindItem(id);
                ASSERT_NE(found, nullptr);
                item = found->rect;
            }
            const SRect onWindow = panel.LocalToWindowRect(item);
            int ink = 0;
            for (int y = onWindow.top + item.Height() - 4; y <= onWindow.top + item.Height() - 2; ++y)
                for (int x = onWindow.left + 2; x < onWindow.right - 2; ++x)
                    ink += Contrast(s.At(x, y), s.At(onWindow.left + 2, y)) > 1.5;
            EXPECT_EQ(ink, 0) << "ink on the tile's last rows";
        }
        t.window->PopModal(&dialog);
        dialog.ReleaseResources(1);
        SetUiTextSource(nullptr);
        g_texts = nullptr;
    }
    g_bAnimation.store(animation);
}
