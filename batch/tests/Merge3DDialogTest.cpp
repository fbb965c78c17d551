/*
 * Drives the dialog that merges a left and a right picture into a 3D pair: loading the pair,
 * previewing it as red/blue or side by side, swapping, aligning by a click and saving an MPO file.
 * Pictures are written as PNGs into a temporary folder. They are loaded through LoadPair before
 * the dialog is built from its template and initialised. The fixture then pushes the dialog as the
 * modal, so injected mouse input reaches its tool panel, and a scripted save chooser replaces the
 * shared file dialogs. Other tests check the panel's icons and layout, refusal without the icon
 * strip, and that the preview survives the fade-in.
 */
#include "batch/Merge3DDialog.h"

#include "imaging/DocumentUi.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/UiSeams.h"

#include "dialogs/tests/DialogTestSupport.h"

#include <filesystem>
#include <fstream>
#include <random>

using namespace dialogtest;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

std::u16string U(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

void SavePicture(const ImageBuffer8& p, const std::string& path)
{
    // Fails the calling test if the codec cannot write the file, naming the path in the failure.
    ASSERT_TRUE(CodecSaveImage8(p, U(path).c_str(), false)) << path;
}

// Fills a whole w by h picture with one opaque colour. Bytes are stored blue, green, red, alpha,
// so r lands at offset 2.
void Uniform(ImageBuffer8& p, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    ASSERT_TRUE(AllocImage8(p, w, h));
    for (uint32_t i = 0; i < p.pixelCount; ++i) {
        uint8_t* q = p.data + size_t(i) * 4;
        q[0] = b, q[1] = g, q[2] = r, q[3] = 255;
    }
}

// A smooth-free texture and the same moved by (dx, dy) (right(x + dx, y + dy) = left(x, y)).
void TexturePair(ImageBuffer8& left, ImageBuffer8& right, int w, int h, int dx, int dy)
{
    ASSERT_TRUE(AllocImage8(left, w, h));
    // A fixed seed keeps the texture the same on every run, so the offset that alignment finds is
    // repeatable.
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < left.pixelCount; ++i) {
        uint8_t* q = left.data + size_t(i) * 4;
        q[0] = uint8_t(rng()), q[1] = uint8_t(rng()), q[2] = uint8_t(rng()), q[3] = 255;
    }
    ASSERT_TRUE(AllocImage8(right, w, h));
    // Parts of the right picture that nothing moves into stay flat grey 90.
    std::fill(right.data, right.data + size_t(right.pixelCount) * 4, uint8_t(90));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                std::memcpy(right.data + (size_t(y + dy) * w + x + dx) * 4, left.data + (size_t(y) * w + x) * 4, 4);
}

// Accepts only when the dialog asks for an mpo file and an answer is set, so an empty answer acts
// as a cancel. The offered start is kept for checking the default path.
struct SaveChooser : IFileDialogs {
    std::u16string answer;
    std::u16string offered;
    bool ChooseSaveFile(const std::u16string& extension, const std::u16string& start, std::u16string& path) override
    {
        offered = start;
        path = answer;
        return extension == u"mpo" && !answer.empty();
    }
    std::u16string GetLastPath(const std::u16string&) override { return u""; }
    void SetLastPath(const std::u16string&, const std::u16string&) override {}
};

class Merge3D : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = TheDocumentUi().fileDialogs;
        TheDocumentUi().fileDialogs = &chooser;
    }
    void TearDown() override { TheDocumentUi().fileDialogs = previous; }
    std::unique_ptr<C3DMergeDlg> Open(const std::string& a, const std::string& b)
    {
        auto d = std::make_unique<C3DMergeDlg>();
        d->templatePath = U(ProgramDir() + "/basic/mpoApp2.dat");
        // The pair is loaded first and the dialog is built only once both pictures have loaded;
        // nullptr is returned if any step fails.
        if (!d->LoadPair(U(a), U(b)) || !CreateDialogFromTemplate(*d, C3DMergeDlg::kTemplateId) ||
            !d->OnInitDialog())
            return nullptr;
        w.t.window->PushModal(d.get());
        return d;
    }
    void Close(std::unique_ptr<C3DMergeDlg>& d)
    {
        w.t.window->PopModal(d.get());
        d.reset();
    }
    // A real click on a tool of the panel, through the window's input.
    void ClickTool(C3DMergeDlg& d, int32_t id)
    {
        // The click lands at the centre of the item's rectangle, converted from panel to window
        // coordinates: a move, a press, a release, then a pump so the queued input is delivered.
        PanelItem* item = d.ToolPanel().FindItem(id);
        ASSERT_NE(item, nullptr) << id;
        const SRect r = d.ToolPanel().LocalToWindowRect(item->rect);
        const platform::Point at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        w.t.Input().InjectMouseMove(at);
        w.t.Input().InjectButton(platform::MouseButton::Left, true, at);
        w.t.Input().InjectButton(platform::MouseButton::Left, false, at);
        w.t.Pump();
    }
    size_t Asked(const char16_t* key)
    {
        // Counts the messages shown with this key so far in the test.
        return size_t(std::count_if(w.messages.begin(), w.messages.end(), [&](auto& m) { return m.key == key; }));
    }
    DialogWorld w;
    TempFolder folder;
    SaveChooser chooser;
    IFileDialogs* previous = nullptr;
};

} // namespace

TEST_F(Merge3D, APairLoadsOnlyWhenBothReadAndShareTheirSize)
{
    ImageBuffer8 a{}, b{}, c{};
    Uniform(a, 600, 400, 200, 40, 10);
    Uniform(b, 600, 400, 20, 120, 220);
    Uniform(c, 400, 600, 20, 120, 220);
    SavePicture(a, folder / "IMG_1.png");
    SavePicture(b, folder / "IMG_2.png");
    SavePicture(c, folder / "turned.png");
    C3DMergeDlg d;
    // Pictures of 600x400 and 400x600 have the same pixel count but different shapes, so the
    // turned pair is refused just like a missing file.
    EXPECT_EQ(d.LoadPair(U(folder / "IMG_1.png"), U(folder / "turned.png")), 0);
    EXPECT_EQ(d.LoadPair(U(folder / "IMG_1.png"), U(folder / "missing.png")), 0);
    ASSERT_EQ(d.LoadPair(U(folder / "IMG_1.png"), U(folder / "IMG_2.png")), 1);
    // For a 600x400 pair the half box is 4, giving a box centred on (300, 200): 296 to 304 across
    // and 196 to 204 down.
    EXPECT_EQ(d.BoxHalf(), 4);
    EXPECT_EQ(d.Box(), (PixelRect{296, 196, 304, 204}));
    // The default save path is the first picture's name with the mpo extension, in the same
    // folder.
    EXPECT_EQ(d.DefaultPath(), U(folder / "IMG_1.mpo"));
    EXPECT_EQ(Run3DMergeDialog(U(folder / "IMG_1.png"), U(folder / "turned.png")), -1) << "no dialog";
    for (ImageBuffer8* p : {&a, &b, &c})
        FreeImageBuffer(*p);
}

TEST_F(Merge3D, PreviewsRedBlueAndSideBySideAndSwapsBack)
{
    ImageBuffer8 a{}, b{};
    Uniform(a, 600, 400, 200, 40, 10);
    Uniform(b, 600, 400, 20, 120, 220);
    SavePicture(a, folder / "l.png");
    SavePicture(b, folder / "r.png");
    auto d = Open(folder / "l.png", folder / "r.png");
    ASSERT_NE(d, nullptr);
    ImageBuffer8 p{};
    ASSERT_TRUE(d->PreviewCopy(p));
    // In red/blue mode the preview is as wide as the placement rectangle and keeps the pictures'
    // 600:400 = 1.5 aspect.
    const SRect redBlue = d->Placement();
    EXPECT_EQ(p.width, redBlue.Width());
    EXPECT_NEAR(double(p.width) / p.height, 1.5, 0.02);
    const uint8_t* px = p.data + (size_t(p.height / 2) * p.width + p.width / 2) * 4;
    EXPECT_EQ(px[2], 200) << "red from the left";
    // Green mixes 7 parts of the right picture's 120 with 1 part of the left's 40: (840 + 40) >> 3
    // = 110.
    EXPECT_EQ(px[1], (7 * 120 + 40) >> 3) << "green mostly from the right";
    EXPECT_EQ(px[0], 220) << "blue from the right";
    FreeImageBuffer(p);

    ClickTool(*d, C3DMergeDlg::kSideBySideId);
    EXPECT_EQ(d->Mode(), 0);
    ASSERT_TRUE(d->PreviewCopy(p));
    // Side by side puts two 600-wide pictures in one row, so the aspect doubles to 3.0. Pixels
    // five in from each edge show which picture sits where.
    EXPECT_NEAR(double(p.width) / p.height, 3.0, 0.03);
    EXPECT_EQ(p.data[(size_t(p.height / 2) * p.width + 5) * 4 + 2], 200) << "left picture on the left";
    EXPECT_EQ(p.data[(size_t(p.height / 2) * p.width + p.width - 5) * 4 + 0], 220) << "right picture on the right";
    EXPECT_EQ(d->Placement().Width(), p.width / 2) << "clicks map from the left half";
    FreeImageBuffer(p);

    // Swapping exchanges the two buffers, so the left picture's data pointer changes and comes
    // back after a second swap.
    const uint8_t* first = d->LeftPicture().data;
    ClickTool(*d, C3DMergeDlg::kSwapId);
    EXPECT_NE(d->LeftPicture().data, first);
    ClickTool(*d, C3DMergeDlg::kSwapId);
    EXPECT_EQ(d->LeftPicture().data, first) << "swapping twice restores the pair";
    Close(d);
    FreeImageBuffer(a);
    FreeImageBuffer(b);
}

TEST_F(Merge3D, TheToolPanelCarriesTheStripIconsAndShowsTheMode)
{
    ImageBuffer8 a{}, b{};
    Uniform(a, 600, 400, 200, 40, 10);
    Uniform(b, 600, 400, 20, 120, 220);
    SavePicture(a, folder / "l.png");
    SavePicture(b, folder / "r.png");
    auto d = Open(folder / "l.png", folder / "r.png");
    ASSERT_NE(d, nullptr);
    ImageList8 strip;
    // The strip is cut into 24-pixel frames; the first three panel buttons use frames 0 to 2.
    ASSERT_TRUE(LoadUiImageStrip(UiImageFolder::Skin, u"3dmerge.png", 24, strip));
    ASSERT_GE(strip.size(), 3u);
    CPanelSprite& panel = d->ToolPanel();
    EXPECT_EQ(panel.Rect(), d->GetControl(C3DMergeDlg::kPanelId)->Rect()) << "the panel fills its frame";
    EXPECT_EQ(panel.ItemCount(), 4);
    struct Row {
        int32_t id;
        int left, right, frame; // frame -1: text only
    };
    // Items are 30 pixels high. The buttons are 30 wide, with a 20-pixel gap after swap, and the
    // hint text runs from 120 to the panel's right edge.
    const Row rows[] = {
        {C3DMergeDlg::kSwapId, 0, 30, 0},
        {C3DMergeDlg::kSideBySideId, 50, 80, 1},
        {C3DMergeDlg::kRedBlueId, 80, 110, 2},
        {C3DMergeDlg::kAlignTextId, 120, panel.Rect().Width(), -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        PanelItem* item = panel.FindItem(r.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->rect, (SRect{r.left, 0, r.right, 30}));
        if (r.frame < 0) {
            EXPECT_EQ(item->icon.data, nullptr);
            EXPECT_NE(item->labelImage.data, nullptr) << "the hint is written out";
            continue;
        }
        const ImageBuffer8& frame = *strip[size_t(r.frame)];
        ASSERT_EQ(item->icon.width, 24);
        ASSERT_EQ(item->icon.height, 24);
        // Each icon must match its strip frame byte for byte.
        EXPECT_TRUE(std::equal(frame.data, frame.data + frame.byteSize, item->icon.data)) << "frame " << r.frame;
    }
    // The two mode buttons behave as a radio pair: choosing one unchecks the other. Mode reports 0
    // for side by side and 1 for red/blue.
    const auto checked = [&](int32_t id) { return panel.FindItem(id)->checked != 0; };
    EXPECT_TRUE(checked(C3DMergeDlg::kRedBlueId)) << "red/blue at the start";
    EXPECT_FALSE(checked(C3DMergeDlg::kSideBySideId));
    ClickTool(*d, C3DMergeDlg::kSideBySideId);
    EXPECT_EQ(d->Mode(), 0);
    EXPECT_TRUE(checked(C3DMergeDlg::kSideBySideId));
    EXPECT_FALSE(checked(C3DMergeDlg::kRedBlueId));
    ClickTool(*d, C3DMergeDlg::kRedBlueId);
    EXPECT_EQ(d->Mode(), 1);
    EXPECT_TRUE(checked(C3DMergeDlg::kRedBlueId));
    EXPECT_FALSE(checked(C3DMergeDlg::kSwapId)) << "swap is a plain button";
    Close(d);
    FreeImageBuffer(a);
    FreeImageBuffer(b);
}

namespace {
// The program's images except the 3D strip.
int WithoutMergeStrip(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    // Reports failure for the 3D strip only and passes every other name to the normal
    // program-folder loader.
    return std::u16string(name) == u"3dmerge.png" ? 0 : ProgramFolderImage(folder, name, out);
}
} // namespace

TEST_F(Merge3D, AMissingIconStripRefusesTheDialog)
{
    ImageBuffer8 a{};
    Uniform(a, 300, 200, 90, 90, 90);
    SavePicture(a, folder / "l.png");
    // Shared UI images are cached, so the cache is reset after switching sources, making the strip
    // be looked up again. It is reset once more after the switch back, so later tests get the real
    // strip.
    SetUiImageSource(&WithoutMergeStrip);
    ResetSharedUiImages();
    C3DMergeDlg d;
    // The same file twice is a valid pair, so only the missing strip can make initialisation fail.
    ASSERT_EQ(d.LoadPair(U(folder / "l.png"), U(folder / "l.png")), 1);
    ASSERT_TRUE(CreateDialogFromTemplate(d, C3DMergeDlg::kTemplateId));
    EXPECT_EQ(d.OnInitDialog(), 0);
    SetUiImageSource(&ProgramFolderImage);
    ResetSharedUiImages();
    FreeImageBuffer(a);
}

TEST_F(Merge3D, AClickAlignsThePairAndSaveWritesItsCommonArea)
{
    ImageBuffer8 a{}, b{};
    // The right picture is the left one moved 9 right and 6 up, which is the offset the centre
    // click must find.
    TexturePair(a, b, 400, 300, 9, -6);
    SavePicture(a, folder / "l.png");
    SavePicture(b, folder / "r.png");
    auto d = Open(folder / "l.png", folder / "r.png");
    ASSERT_NE(d, nullptr);
    const SRect p = d->Placement();
    // A click one pixel inside the corner falls in the outer tenth of the view and is refused.
    EXPECT_FALSE(d->AlignAt(p.left + 1, p.top + 1)) << "the outer tenth does not align";
    ASSERT_TRUE(d->AlignAt(p.left + p.Width() / 2, p.top + p.Height() / 2));
    EXPECT_EQ(d->OffsetX(), 9);
    EXPECT_EQ(d->OffsetY(), -6);
    ClickTool(*d, C3DMergeDlg::kSwapId);
    // Swapping negates the offset, since it is now measured from the other picture; swapping back
    // restores 9, -6 before the save.
    EXPECT_EQ(d->OffsetX(), -9);
    EXPECT_EQ(d->OffsetY(), 6);
    ClickTool(*d, C3DMergeDlg::kSwapId);

    // Cancelled: nothing written, the dialog stays.
    d->OnOK();
    EXPECT_EQ(d->Result(), 0);
    EXPECT_EQ(chooser.offered, U(folder / "l.mpo"));
    // A folder that is not there: "ErrorSave", the dialog stays.
    chooser.answer = U(folder / "none/x.mpo");
    d->OnOK();
    EXPECT_EQ(d->Result(), 0);
    EXPECT_EQ(Asked(u"ErrorSave"), 1u);
    chooser.answer = U(folder / "pair.mpo");
    d->OnOK();
    EXPECT_EQ(d->Result(), 1);
    ImageBuffer8 first{};
    std::ifstream f(folder / "pair.mpo", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Only the first image stored in the MPO file is decoded here.
    ASSERT_TRUE(DecodeJpegMemory(bytes.data(), bytes.size(), first));
    // The saved picture is the area both pictures share: 400 - 9 = 391 wide and 300 - 6 = 294
    // high.
    EXPECT_EQ(first.width, 391);
    EXPECT_EQ(first.height, 294);
    FreeImageBuffer(first);
    Close(d);
    FreeImageBuffer(a);
    FreeImageBuffer(b);
}

// The dialog fades in over several frames, each a full repaint of its frame: the preview has to
// come back on every one of them, not only on the first.
TEST_F(Merge3D, ThePreviewSurvivesTheFadeIn)
{
    // Subclass that reaches the protected animation fields to start a 500 ms fade-in at a chosen
    // tick, with no real clock involved.
    struct Fading : C3DMergeDlg {
        void StartFade(uint32_t start)
        {
            m_startTick = start;
            m_endTick = start + 500;
            m_animState = kFadingIn;
        }
    };
    ImageBuffer8 a{}, b{};
    Uniform(a, 600, 400, 200, 40, 10);
    Uniform(b, 600, 400, 20, 120, 220);
    SavePicture(a, folder / "l.png");
    SavePicture(b, folder / "r.png");
    Fading d;
    d.templatePath = U(ProgramDir() + "/basic/mpoApp2.dat");
    ASSERT_TRUE(d.LoadPair(U(folder / "l.png"), U(folder / "r.png")));
    ASSERT_TRUE(CreateDialogFromTemplate(d, C3DMergeDlg::kTemplateId));
    ASSERT_TRUE(d.OnInitDialog());
    const SRect view = d.Placement();
    const uint32_t start = 1000;
    d.StartFade(start);
    // Frames early, midway and late in the fade, and one 100 ms after it ends.
    for (uint32_t t : {start + 10, start + 100, start + 250, start + 400, start + 600}) {
        d.Update(t);
        const ImageBuffer8& image = d.Image();
        ASSERT_NE(image.data, nullptr);
        // The centre of the placement, in the dialog image's coordinates, must hold the same
        // red/blue mix as in the plain preview test.
        const int x = (view.left + view.right) / 2, y = (view.top + view.bottom) / 2;
        ASSERT_TRUE(x < image.width && y < image.height);
        const uint8_t* px = image.data + (size_t(y) * image.width + x) * 4;
        EXPECT_EQ(px[2], 200) << "frame at " << t - start << " ms";
        EXPECT_EQ(px[1], (7 * 120 + 40) >> 3) << "frame at " << t - start << " ms";
        EXPECT_EQ(px[0], 220) << "frame at " << t - start << " ms";
    }
    // The dialog lives on the stack and was never pushed as the modal, so its resources are
    // released directly here.
    d.ReleaseResources(1);
    FreeImageBuffer(a);
    FreeImageBuffer(b);
}
