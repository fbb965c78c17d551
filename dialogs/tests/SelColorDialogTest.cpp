// The select-by-colour dialog: its mask byte for byte on tables of pixels, the edge strength,
// the ways a mask joins the selection, the preview picture, and the dialog's controls.
#include "dialogs/SelColorDialog.h"
#include "dialogs/tests/DialogTestSupport.h"
#include "algorithms/AlgorithmThread.h"
#include "imaging/ColourTables.h"
#include "ui/CheckBox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace dialogtest;

namespace {

// A document of dw x dh with one layer of lw x lh at (lx, ly) filled with one colour (B, G, R).
void OneColourDoc(CZDDoc& doc, int dw, int dh, int lx, int ly, int lw, int lh, uint16_t b, uint16_t g, uint16_t r)
{
    doc.Clear();
    ImageBuffer16 img{};
    ASSERT_TRUE(AllocImage16(img, lw, lh));
    for (int i = 0; i < lw * lh; ++i) {
        img.data[i * 4 + 0] = b;
        img.data[i * 4 + 1] = g;
        img.data[i * 4 + 2] = r;
        img.data[i * 4 + 3] = 0xFFFF;
    }
    ASSERT_TRUE(doc.AddLayer(img, u"layer"));
    FreeImageBuffer(img);
    doc.width = dw;
    doc.height = dh;
    doc.layers[0]->x = lx;
    doc.layers[0]->y = ly;
    doc.SetCurrentLayer(0);
}

SelColorCriteria Preset(int n)
{
    SelColorCriteria k;
    const SelColorPreset& p = SelColorPresetAt(n);
    k.hue = 1;
    k.midtone = p.midtone;
    k.markers[0] = p.a;
    k.markers[1] = p.b;
    k.markers[2] = p.c;
    k.markers[3] = p.d;
    k.shift = p.shift;
    return k;
}

SelColorCriteria Tones(int highlight, int midtone, int shadow, int hueFromRed = 0)
{
    SelColorCriteria k = hueFromRed ? Preset(1) : SelColorCriteria{};
    k.highlight = highlight;
    k.midtone = midtone;
    k.shadow = shadow;
    return k;
}

Plane8 PlaneOf(int w, int h, uint8_t v)
{
    Plane8 p{};
    EXPECT_TRUE(AllocPlane8(p, w, h));
    std::memset(p.data, v, p.byteSize);
    return p;
}

} // namespace

TEST(SelColorMask, PixelTable)
{
    BuildGammaTables();
    const int t64 = SrgbDecodeTable[64], t100 = SrgbDecodeTable[100], t160 = SrgbDecodeTable[160],
              t192 = SrgbDecodeTable[192];
    const int midGrey = (t100 + t160) / 2, halfUp = (t160 + t192) / 2;
    struct Case {
        const char* what;
        SelColorCriteria k;
        uint16_t b, g, r;
        int expected;
    };
    const Case cases[] = {
        // Hue: red sits at 20000 of the Red preset's scale, inside the full range.
        {"pure red, Red", Preset(1), 0, 0, 65535, 255},
        {"grey has no saturation", Preset(1), 30000, 30000, 30000, 0},
        {"green is outside the red range", Preset(1), 0, 65535, 0, 0},
        // Hue 60075 -> position 14539, on the rising edge: (14539 - 7712) * 255 / 8192.
        {"magenta-red on the rising edge", Preset(1), 32768, 0, 65535, 212},
        // L 35000, saturation 15000 * 256 / 30537 = 125: 256 * 125 * 255 / 65536.
        {"pale red", Preset(1), 30000, 30000, 40000, 124},
        // L 62767: the lightness weight (65536 - L) / 22 = 125.
        {"very light red", Preset(1), 60000, 60000, 65535, 124},
        {"pure green, Green", Preset(3), 0, 65535, 0, 255},
        {"pure blue, Blue", Preset(5), 65535, 0, 0, 255},
        {"pure red, Blue", Preset(5), 0, 0, 65535, 0},
        // Tones of a grey, whose luma is its value.
        {"highlight at the top threshold", Tones(1, 0, 0), uint16_t(t192), uint16_t(t192), uint16_t(t192), 255},
        {"highlight just below the lower threshold", Tones(1, 0, 0), uint16_t(t160 - 1), uint16_t(t160 - 1), uint16_t(t160 - 1), 0},
        {"highlight half way up", Tones(1, 0, 0), uint16_t(halfUp), uint16_t(halfUp), uint16_t(halfUp),
         (halfUp - t160) * 255 / (t192 - t160)},
        {"shadow of black", Tones(0, 0, 1), 0, 0, 0, 255},
        {"shadow at the upper threshold", Tones(0, 0, 1), uint16_t(t100), uint16_t(t100), uint16_t(t100), 0},
        {"midtone of mid grey", Tones(0, 1, 0), uint16_t(midGrey), uint16_t(midGrey), uint16_t(midGrey), 255},
        {"midtone of black", Tones(0, 1, 0), 0, 0, 0, 0},
        // Highlight and shadow: both ends, not the middle.
        {"both ends: black", Tones(1, 0, 1), 0, 0, 0, 255},
        {"both ends: white", Tones(1, 0, 1), 65535, 65535, 65535, 255},
        {"both ends: mid grey", Tones(1, 0, 1), uint16_t(midGrey), uint16_t(midGrey), uint16_t(midGrey), 0},
        // With the hue range the union is intersected with the hue value.
        {"ends and red: dark red", Tones(1, 0, 1, 1), 0, 0, 8000, 255},
        {"ends and red: dark grey", Tones(1, 0, 1, 1), 2400, 2400, 2400, 0},
        {"ends and red: pure red is a midtone", Tones(1, 0, 1, 1), 0, 0, 65535, 0},
        // Skin: hue and midtone.
        {"skin preset, grey", Preset(7), uint16_t(midGrey), uint16_t(midGrey), uint16_t(midGrey), 0},
    };
    ASSERT_LT(t64, t100);
    for (const Case& c : cases) {
        CZDDoc doc;
        OneColourDoc(doc, 4, 3, 1, 1, 2, 1, c.b, c.g, c.r);
        Plane8 mask{};
        ASSERT_EQ(BuildSelColorMask(doc, c.k, mask), 1) << c.what;
        ASSERT_EQ(mask.width, 4);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool covered = y == 1 && (x == 1 || x == 2);
                EXPECT_EQ(mask.data[y * 4 + x], covered ? c.expected : 0) << c.what << " at " << x << "," << y;
            }
        FreePlane8(mask);
    }
}

TEST(SelColorMask, NoLayerFails)
{
    CZDDoc doc;
    doc.width = 4;
    doc.height = 4;
    Plane8 mask{};
    EXPECT_EQ(BuildSelColorMask(doc, Preset(1), mask), 0);
    EXPECT_EQ(mask.data, nullptr);
}

TEST(SelColorMask, EdgeOnlyIsTheStepOfTheLayerAndZeroOnItsBorder)
{
    // A layer of 8 x 6 at (2, 1) in a 12 x 9 document: black left half, white right half.
    CZDDoc doc;
    OneColourDoc(doc, 12, 9, 2, 1, 8, 6, 0, 0, 0);
    ImageBuffer16& img = doc.layers[0]->pixels;
    for (int y = 0; y < 6; ++y)
        for (int x = 4; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
                img.data[(size_t(y) * 8 + x) * 4 + c] = 65535;
    SelColorCriteria k;
    k.edge = 1;
    Plane8 mask{};
    ASSERT_EQ(BuildSelColorMask(doc, k, mask), 1);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
            const int lx = x - 2, ly = y - 1;
            const bool inner = lx >= 1 && lx <= 6 && ly >= 1 && ly <= 4;
            const int expected = inner && (lx == 3 || lx == 4) ? 255 : 0;
            EXPECT_EQ(mask.data[y * 12 + x], expected) << x << "," << y;
        }
    // A layer two pixels wide has no inside: the mask stays as it was.
    Plane8 flat = PlaneOf(12, 9, 77);
    ImageBuffer16 narrow{};
    ASSERT_TRUE(AllocImage16(narrow, 2, 6));
    std::memset(narrow.data, 0, narrow.byteSize);
    ApplyEdgeStrength(flat, narrow, 3, 1);
    for (uint32_t i = 0; i < flat.byteSize; ++i)
        ASSERT_EQ(flat.data[i], 77);
    FreeImageBuffer(narrow);
    FreePlane8(flat);
    FreePlane8(mask);
}

TEST(SelColorMask, CombiningWithTheSelection)
{
    struct Case {
        const char* what;
        int mode;
        int selection; // -1 none, -2 another size, else the value everywhere
        int mask;
        int expected; // -1 no selection after
    };
    const Case cases[] = {
        {"replace", 0, 100, 51, 51},
        {"add", 1, 100, 51, 100 + 155 * 51 / 255},
        {"subtract", 2, 100, 51, 100 - 100 * 51 / 255},
        {"replace without selection", 0, -1, 51, 51},
        {"add to no selection", 1, -1, 51, 51},
        {"subtract from no selection leaves none", 2, -1, 51, -1},
        {"another size is replaced", 1, -2, 51, 51},
        {"another size is replaced when subtracting", 2, -2, 51, 51},
    };
    for (const Case& c : cases) {
        Plane8 sel{};
        if (c.selection >= 0)
            sel = PlaneOf(5, 4, uint8_t(c.selection));
        else if (c.selection == -2)
            sel = PlaneOf(3, 3, 200);
        Plane8 mask = PlaneOf(5, 4, uint8_t(c.mask));
        EXPECT_EQ(CombineSelection(sel, mask, c.mode), 1) << c.what;
        if (c.expected < 0) {
            EXPECT_EQ(sel.data, nullptr) << c.what;
        } else {
            ASSERT_NE(sel.data, nullptr) << c.what;
            ASSERT_EQ(sel.width, 5) << c.what;
            for (uint32_t i = 0; i < sel.byteSize; ++i)
                ASSERT_EQ(sel.data[i], c.expected) << c.what;
        }
        FreePlane8(sel);
        FreePlane8(mask);
    }
    Plane8 a = PlaneOf(2, 2, 200), m = PlaneOf(2, 2, 128);
    MultiplyPlane8(a, m);
    EXPECT_EQ(a.data[3], 200 * 128 / 255);
    FreePlane8(a);
    FreePlane8(m);
}

TEST(SelColorMask, PreviewPixels)
{
    // Layer 2 x 1 at (8, 0) in a 12 x 2 document, pure red; the mask says 255 and 0 on it.
    CZDDoc doc;
    OneColourDoc(doc, 12, 2, 8, 0, 2, 1, 0, 0, 65535);
    Plane8 mask = PlaneOf(12, 2, 0);
    mask.data[8] = 255;
    mask.data[9] = 102;
    uint8_t red[4];
    ConvertPixel16To8(doc.layers[0]->pixels.data, red);
    struct Case {
        int display, x, y;
        uint8_t b, g, r;
    };
    auto over = [](int c, int checker, int a) { return uint8_t(c + (checker - c) * (255 - a) / 255); };
    const Case cases[] = {
        {1, 8, 0, 255, 255, 255},                         // mask shown as grey, opaque
        {1, 9, 0, 102, 102, 102},
        {2, 8, 0, red[0], red[1], red[2]},                // fully selected: the layer itself
        {2, 9, 0, over(red[0], 160, 102), over(red[1], 160, 102), over(red[2], 160, 102)},
        {2, 0, 0, 240, 240, 240},                         // outside the layer: the checkerboard
        {2, 3, 1, 240, 240, 240},
        {1, 10, 1, 160, 160, 160},
    };
    for (const Case& c : cases) {
        ImageBuffer8 out{};
        ASSERT_EQ(RenderSelColorPreview(doc, mask, c.display, out), 1);
        const uint8_t* p = out.data + (size_t(c.y) * out.width + c.x) * 4;
        EXPECT_EQ(p[0], c.b) << c.display << " " << c.x;
        EXPECT_EQ(p[1], c.g) << c.display << " " << c.x;
        EXPECT_EQ(p[2], c.r) << c.display << " " << c.x;
        EXPECT_EQ(p[3], 255);
        FreeImageBuffer(out);
    }
    FreePlane8(mask);
}

namespace {

// The preview as the rules say it, one pixel at a time.
void ReferencePreview(const CZDDoc& doc, const Plane8& mask, int display, std::vector<uint8_t>& out)
{
    const CZDLayer& layer = *doc.GetCurrentLayer();
    const ImageBuffer16& img = layer.pixels;
    out.assign(size_t(doc.width) * doc.height * 4, 0);
    for (int y = 0; y < doc.height; ++y)
        for (int x = 0; x < doc.width; ++x) {
            uint8_t* px = out.data() + (size_t(y) * doc.width + x) * 4;
            const int lx = x - layer.x, ly = y - layer.y;
            if (lx >= 0 && ly >= 0 && lx < img.width && ly < img.height)
                ConvertPixel16To8(img.data + (size_t(ly) * img.width + lx) * 4, px);
            const int m = mask.data[size_t(y) * doc.width + x];
            if (display == 1)
                px[0] = px[1] = px[2] = uint8_t(m);
            else
                px[3] = uint8_t(px[3] * m / 255);
            if (px[3] < 255) {
                const int checker = (x / 8 + y / 8) % 2 == 0 ? 240 : 160;
                for (int c = 0; c < 3; ++c)
                    px[c] = uint8_t(px[c] + (checker - px[c]) * (255 - px[3]) / 255);
                px[3] = 255;
            }
        }
}

struct HelperScope {
    explicit HelperScope(int helpers) { theAlgorithmThread.StartWorker(helpers); }
    ~HelperScope() { theAlgorithmThread.StopWorker(); }
};

} // namespace

// Large enough that rows go to the helpers: the mask (hue, tones, edges across row ranges) and
// the preview come out the same with and without them, the preview as the rules give it.
TEST(SelColorMask, HelpersGiveTheSameMaskAndPreview)
{
    CZDDoc doc;
    // A 650 x 380 layer at (-20, 30) in a 700 x 400 document: cut on the left and at the bottom.
    OneColourDoc(doc, 700, 400, -20, 30, 650, 380, 0, 0, 0);
    ImageBuffer16& img = doc.layers[0]->pixels;
    std::mt19937 rng(11);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            uint16_t* p = img.data + (size_t(y) * img.width + x) * 4;
            const bool red = (x / 40 + y / 30) % 3 == 0;
            p[0] = uint16_t(red ? 9000 + rng() % 3000 : rng() % 65536);
            p[1] = uint16_t(red ? 12000 + rng() % 3000 : rng() % 65536);
            p[2] = uint16_t(red ? 60000 + rng() % 5000 : rng() % 65536);
            p[3] = uint16_t(x % 7 == 0 ? rng() % 65536 : 0xFFFF);
        }
    SelColorCriteria edgeOnly;
    edgeOnly.edge = 1;
    SelColorCriteria redTones = Tones(1, 0, 1, 1);
    redTones.edge = 1;
    const std::pair<const char*, SelColorCriteria> cases[] = {
        {"red, highlight, shadow and edge", redTones},
        {"midtone and shadow", Tones(0, 1, 1)},
        {"edge only", edgeOnly},
        {"skin", Preset(7)},
    };
    for (const auto& [what, k] : cases) {
        Plane8 alone{};
        std::vector<uint8_t> expected[2];
        {
            HelperScope none(0);
            ASSERT_EQ(BuildSelColorMask(doc, k, alone), 1) << what;
        }
        for (int display : {1, 2})
            ReferencePreview(doc, alone, display, expected[display - 1]);
        for (int helpers : {0, 8}) {
            HelperScope scope(helpers);
            Plane8 mask = PlaneOf(3, 3, 9); // another size: made anew
            ASSERT_EQ(BuildSelColorMask(doc, k, mask), 1) << what;
            ASSERT_EQ(mask.byteSize, alone.byteSize) << what;
            EXPECT_EQ(std::memcmp(mask.data, alone.data, mask.byteSize), 0) << what << ", " << helpers << " helpers";
            // Built again into the same plane: nothing of the last mask stays.
            std::memset(mask.data, 200, mask.byteSize);
            ASSERT_EQ(BuildSelColorMask(doc, k, mask), 1) << what;
            EXPECT_EQ(std::memcmp(mask.data, alone.data, mask.byteSize), 0) << what << ", reused";
            ImageBuffer8 out{};
            for (int display : {1, 2}) {
                if (out.data) // a picture kept from the last display is drawn over whole
                    std::memset(out.data, 0x5A, out.byteSize);
                ASSERT_EQ(RenderSelColorPreview(doc, mask, display, out), 1) << what;
                ASSERT_EQ(size_t(out.byteSize), expected[display - 1].size());
                EXPECT_EQ(std::memcmp(out.data, expected[display - 1].data(), out.byteSize), 0)
                    << what << ", display " << display << ", " << helpers << " helpers";
            }
            // The layer in 8 bits made once, the preview drawn from it into a kept picture.
            ImageBuffer8 base{};
            ASSERT_EQ(RenderSelColorBase(doc, base), 1) << what;
            for (int display : {2, 1}) {
                ASSERT_EQ(RenderSelColorPreviewOver(base, mask, display, out), 1) << what;
                EXPECT_EQ(std::memcmp(out.data, expected[display - 1].data(), out.byteSize), 0)
                    << what << ", from the 8-bit layer, display " << display << ", " << helpers << " helpers";
            }
            FreeImageBuffer(base);
            FreeImageBuffer(out);
            FreePlane8(mask);
        }
        FreePlane8(alone);
    }
}

namespace {
struct SelColorWorld : DialogWorld {
    std::unique_ptr<CSelColorDlg> dlg;
    int stored = 0;
    explicit SelColorWorld(int width = 40, int height = 30)
    {
        // Red on the left half, grey on the right.
        ImageBuffer16 img{};
        FillPattern(img, width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint16_t* p = img.data + (size_t(y) * width + x) * 4;
                p[0] = x < width / 2 ? uint16_t(x * 7) : 30000;
                p[1] = x < width / 2 ? uint16_t(y * 5) : 30000;
                p[2] = x < width / 2 ? 65535 : 30000;
            }
        OpenDocument(img);
        FreeImageBuffer(img);
        dlg = std::make_unique<CSelColorDlg>();
        dlg->storeLastArea = [this](CZDDoc&) { ++stored; };
        EXPECT_TRUE(CreateDialogFromTemplate(*dlg, CSelColorDlg::kTemplateId));
        EXPECT_TRUE(dlg->OnInitDialog());
        t.Frame();
    }
    ~SelColorWorld()
    {
        if (dlg)
            dlg->ReleaseResources(1);
    }
    int Checked(int32_t id) const
    {
        auto* box = dynamic_cast<CSCheckBox*>(dlg->GetControl(id));
        return box ? box->Checked() : -1;
    }
    void Send(int32_t code, intptr_t p1)
    {
        SpriteMessage m{};
        m.code = code;
        m.param1 = p1;
        dlg->OnSpriteMessage(&m);
    }
};
} // namespace

TEST(SelColorDialog, PresetsEdgeAndThePreview)
{
    SelColorWorld w;
    CSelColorDlg& d = *w.dlg;
    ASSERT_NE(d.GetControl(CSelColorDlg::kPreviewId), nullptr);
    EXPECT_FALSE(d.GetControl(CSelColorDlg::kPreviewId)->IsVisible());
    // The selector sits under the hue box and follows it.
    const SRect hue = d.GetControl(CSelColorDlg::kHueId)->Rect();
    EXPECT_EQ(d.Range().Rect().top, hue.bottom + 10);
    EXPECT_EQ(d.Range().Rect().Height(), 32);
    EXPECT_EQ(d.Range().Enabled(), 0);
    EXPECT_EQ(w.Checked(CSelColorDlg::kAllId), 1);
    EXPECT_EQ(w.Checked(CSelColorDlg::kReplaceId), 1);
    EXPECT_EQ(w.Checked(CSelColorDlg::kTransparentViewId), 1);

    struct PresetCase {
        int number;
        int32_t a, d, shift;
        int midtone;
    };
    const PresetCase presets[] = {{1, 7712, 32288, 20000, 0}, {2, 8000, 26000, 8912, 0}, {7, 14563, 29966, 18204, 1}};
    for (const PresetCase& p : presets) {
        w.Send(MSG_MENU_COMMAND, p.number);
        EXPECT_EQ(d.Range().m_markers[0], p.a);
        EXPECT_EQ(d.Range().m_markers[3], p.d);
        EXPECT_EQ(d.Range().m_shift, p.shift);
        EXPECT_EQ(w.Checked(CSelColorDlg::kHueId), 1);
        EXPECT_EQ(w.Checked(CSelColorDlg::kMidtoneId), p.midtone);
        EXPECT_EQ(d.Range().Enabled(), 1);
        EXPECT_TRUE(d.dirty);
    }
    w.Send(MSG_MENU_COMMAND, 1);
    // The next timer tick makes the preview; the red half shows, the grey half is checkerboard.
    const int before = d.previews;
    w.Send(MSG_DIALOG_TIMER, 0);
    EXPECT_EQ(d.previews, before + 1);
    EXPECT_FALSE(d.dirty);
    const ImageBuffer8& shot = d.Preview();
    ASSERT_EQ(shot.width, 40);
    EXPECT_EQ(shot.data[(5 * 40 + 3) * 4 + 2], 255) << "red kept";
    const uint8_t* grey = shot.data + (size_t(5) * 40 + 30) * 4;
    EXPECT_EQ(grey[0], ((30 / 8 + 5 / 8) % 2) ? 160 : 240) << "grey is not selected";
    // Mask display: the same picture as the plain mask.
    w.Send(MSG_CHECK, CSelColorDlg::kMaskViewId);
    EXPECT_EQ(d.display, 1);
    EXPECT_EQ(w.Checked(CSelColorDlg::kMaskViewId), 1);
    EXPECT_EQ(w.Checked(CSelColorDlg::kTransparentViewId), 0);
    EXPECT_EQ(d.Preview().data[(5 * 40 + 3) * 4], 255);
    EXPECT_EQ(d.Preview().data[(5 * 40 + 30) * 4], 0);

    // The edge box clears the four others; ticking one of them afterwards keeps the edge.
    auto* edge = dynamic_cast<CSCheckBox*>(d.GetControl(CSelColorDlg::kEdgeId));
    ASSERT_NE(edge, nullptr);
    edge->SetText(u"1");
    w.Send(MSG_CHECK, CSelColorDlg::kEdgeId);
    for (int32_t id : {CSelColorDlg::kHueId, CSelColorDlg::kHighlightId, CSelColorDlg::kMidtoneId, CSelColorDlg::kShadowId})
        EXPECT_EQ(w.Checked(id), 0) << id;
    EXPECT_EQ(d.Range().Enabled(), 0);
    dynamic_cast<CSCheckBox*>(d.GetControl(CSelColorDlg::kShadowId))->SetText(u"1");
    w.Send(MSG_CHECK, CSelColorDlg::kShadowId);
    EXPECT_EQ(w.Checked(CSelColorDlg::kEdgeId), 1);
    EXPECT_EQ(w.Checked(CSelColorDlg::kShadowId), 1);
}

// Tick after tick (presets, both displays, from the selection) the dialog's picture is the
// preview made afresh from that tick's mask: drawing into the kept picture and swapping it in
// leaves nothing of an earlier tick.
TEST(SelColorDialog, EveryTickShowsItsOwnPreview)
{
    SelColorWorld w;
    CSelColorDlg& d = *w.dlg;
    struct Tick {
        int preset, display, fromSelection;
    };
    const Tick ticks[] = {{1, 2, 0}, {1, 1, 0}, {3, 1, 0}, {7, 2, 0}, {1, 2, 1}, {1, 1, 1}, {2, 2, 0}};
    // A selection over the left third, for the ticks that work inside it.
    Plane8 selection = PlaneOf(40, 30, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 14; ++x)
            selection.data[y * 40 + x] = uint8_t(100 + x);
    for (const Tick& t : ticks) {
        const std::string at = "preset " + std::to_string(t.preset) + ", display " + std::to_string(t.display) +
                               (t.fromSelection ? ", from the selection" : "");
        if (t.fromSelection)
            ASSERT_TRUE(CopyPlane8(w.doc.selection, selection));
        else
            FreePlane8(w.doc.selection);
        d.from = t.fromSelection ? 0 : 1;
        w.Send(MSG_MENU_COMMAND, t.preset);
        d.display = t.display;
        w.Send(MSG_DIALOG_TIMER, 0);
        Plane8 mask{};
        ASSERT_EQ(BuildSelColorMask(w.doc, d.ReadCriteria(), mask), 1) << at;
        if (t.fromSelection)
            MultiplyPlane8(mask, w.doc.selection);
        ImageBuffer8 expected{};
        ASSERT_EQ(RenderSelColorPreview(w.doc, mask, t.display, expected), 1) << at;
        ASSERT_EQ(d.Preview().byteSize, expected.byteSize) << at;
        EXPECT_EQ(std::memcmp(d.Preview().data, expected.data, expected.byteSize), 0) << at;
        FreeImageBuffer(expected);
        FreePlane8(mask);
    }
    FreePlane8(selection);
}

// A tick makes only the preview pixels the view reads, yet what the view shows is what a view
// of the whole preview picture shows: at fit, zoomed in and moved (the overview reads all of the
// picture then), for both displays.
TEST(SelColorDialog, TheViewShowsTheWholePreviewsPixels)
{
    SelColorWorld w(3000, 2250);
    CSelColorDlg& d = *w.dlg;
    CSelColorView& view = d.View();
    ASSERT_GT(view.Area().Width(), 0);
    CSPicView reference;
    ASSERT_TRUE(reference.Create(nullptr, w.t.window.get(), 77, 1, 0, 0, view.Width(), view.Height()));
    reference.SetPos(0, 0, view.Width(), view.Height());
    struct Step {
        const char* what;
        int preset, display;
        double zoom; // 0: as the view is
        int left, top;
    };
    const Step steps[] = {
        {"red at fit", 1, 2, 0, 0, 0},
        {"as mask at fit", 1, 1, 0, 0, 0},
        {"zoomed to a third", 3, 2, 1.0 / 3, 100, 60},
        {"at 1:1, moved", 3, 1, 1.0, 333, 211},
        {"at 2:1", 7, 2, 2.0, 500, 400},
        {"back at fit", 1, 2, -1, 0, 0},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.zoom > 0) {
            view.SetZoom(st.zoom);
            view.ScrollTo(st.left, st.top);
        } else if (st.zoom < 0) {
            view.FitToView();
        }
        w.Send(MSG_MENU_COMMAND, st.preset);
        d.display = st.display;
        w.Send(MSG_DIALOG_TIMER, 0);
        if (st.zoom == 0 && st.preset == 1 && st.display == 2)
            EXPECT_LT(view.PixelsMade(), int64_t(3000) * 2250 / 4) << "at fit only what the view reads is made";
        Plane8 mask{};
        ASSERT_EQ(BuildSelColorMask(w.doc, d.ReadCriteria(), mask), 1);
        ImageBuffer8 whole{};
        ASSERT_EQ(RenderSelColorPreview(w.doc, mask, st.display, whole), 1);
        reference.SetImage8(&whole, u"");
        reference.SetZoom(view.Zoom());
        reference.ScrollTo(view.Source().left, view.Source().top);
        reference.RenderView();
        view.RenderView();
        ASSERT_EQ(reference.Source().left, view.Source().left);
        ASSERT_EQ(reference.Source().right, view.Source().right);
        ASSERT_EQ(reference.Shown().left, view.Shown().left);
        ASSERT_EQ(reference.Shown().bottom, view.Shown().bottom);
        const SRect shown = view.Shown();
        int differ = 0;
        for (int y = std::max(0, shown.top); y < std::min(shown.bottom, view.Image().height); ++y)
            for (int x = std::max(0, shown.left); x < std::min(shown.right, view.Image().width); ++x)
                differ += std::memcmp(view.Image().data + (size_t(y) * view.Image().width + x) * 4,
                                      reference.Image().data + (size_t(y) * reference.Image().width + x) * 4, 4) != 0;
        EXPECT_EQ(differ, 0);
        reference.SetImage8(nullptr, nullptr);
        FreeImageBuffer(whole);
        FreePlane8(mask);
    }
    reference.ReleaseResources(1);
}

TEST(SelColorDialog, OkNeedsACriterionAndCombinesByMode)
{
    SelColorWorld w;
    CSelColorDlg& d = *w.dlg;
    // Nothing ticked: a message, the dialog stays.
    d.OnOK();
    EXPECT_EQ(w.Count(u"atleastonesel"), 1);
    EXPECT_EQ(d.Result(), 0);
    EXPECT_EQ(w.doc.selection.data, nullptr);

    w.Send(MSG_MENU_COMMAND, 1);
    d.OnOK();
    EXPECT_EQ(d.Result(), 1);
    ASSERT_NE(w.doc.selection.data, nullptr);
    EXPECT_EQ(w.doc.selection.data[5 * 40 + 3], 255);
    EXPECT_EQ(w.doc.selection.data[5 * 40 + 30], 0);
    EXPECT_EQ(w.stored, 0) << "no selection to keep";

    // Subtracting the red from a selection of the whole picture leaves the grey half.
    std::memset(w.doc.selection.data, 255, w.doc.selection.byteSize);
    d.SetResult(0);
    w.Send(MSG_CHECK, CSelColorDlg::kSubtractId);
    EXPECT_EQ(d.mode, 2);
    EXPECT_EQ(w.Checked(CSelColorDlg::kReplaceId), 0);
    d.OnOK();
    EXPECT_EQ(d.Result(), 1);
    EXPECT_EQ(w.stored, 1) << "the selection before is kept as the last area";
    EXPECT_EQ(w.doc.selection.data[5 * 40 + 3], 0);
    EXPECT_EQ(w.doc.selection.data[5 * 40 + 30], 255);

    // From the current selection: the mask is limited to it before it joins.
    std::memset(w.doc.selection.data, 0, w.doc.selection.byteSize);
    for (int y = 0; y < 30; ++y)
        w.doc.selection.data[y * 40 + 2] = 128;
    w.Send(MSG_CHECK, CSelColorDlg::kSelectionId);
    w.Send(MSG_CHECK, CSelColorDlg::kReplaceId);
    EXPECT_EQ(d.from, 0);
    d.SetResult(0);
    d.OnOK();
    EXPECT_EQ(w.doc.selection.data[5 * 40 + 2], 128);
    EXPECT_EQ(w.doc.selection.data[5 * 40 + 3], 0);
}
