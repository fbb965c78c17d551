// Pictures of every adjustment dialog and of the message box over a busy test photo, with the
// program's texts in English and German, for a person to look at: set ZENDRA_DIALOG_SHOTS to a
// folder (skipped otherwise). Each dialog is shown after a change, with its preview finished.
#include "dialogs/BrightnessContrastDialog.h"
#include "dialogs/ColorAdjustDialog.h"
#include "dialogs/GradientDialog.h"
#include "dialogs/HsbCurveDialog.h"
#include "dialogs/ToneMakerDialog.h"
// variant dialogs
#include "dialogs/CompareDialog.h"
#include "dialogs/VisualDialog.h"
#include "dialogs/ClickSampleDialog.h"
#include "dialogs/HdrDialog.h"
#include "dialogs/SkinDialogs.h"
#include "dialogs/ColorMixerDialog.h"
#include "dialogs/CurveDialog.h"
#include "dialogs/FilmFilterDialog.h"
#include "dialogs/SliderDialogSupport.h"
#include "dialogs/ThresholdDialog.h"
// filter and geometry dialogs
#include "dialogs/BlurDialogs.h"
#include "dialogs/CanvasSizeDialog.h"
#include "dialogs/ContentResizeDialog.h"
#include "dialogs/DeblurDialogs.h"
#include "dialogs/ImageSizeDialog.h"
#include "dialogs/LensBlurDialog.h"
#include "dialogs/ProgressDialog.h"
#include "dialogs/SharpenDialog.h"
// restoration, noise and geometry dialogs (second part)
#include "dialogs/AddNoiseDialog.h"
#include "dialogs/FreeRotateDialog.h"
#include "dialogs/RestorationDialogs.h"
#include "dialogs/SelColorDialog.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/FileSystem.h"
#include "ui/MessageBox.h"
#include "ui/StringTable.h"

#include "DialogTestSupport.h"

#include <algorithm>

using namespace dialogtest;

namespace {

// The string table of the language being shot; ShotText reads it. Each test points it at a table
// that lives on the loop's stack and sets it back to null at the end of that loop pass.
StringTable* g_texts = nullptr;

// Looks the key up in the current table. When no table is set, or the key has no text, it returns
// the key itself, so an untranslated text shows up in a picture as its key rather than as nothing.
const char16_t* ShotText(const char16_t* key)
{
    const char16_t* text = g_texts ? g_texts->FindText(key) : nullptr;
    return text ? text : key;
}

void FillScene(ImageBuffer16& image, int width, int height)
{
    // Four 16-bit channels per pixel; channel 3 is set to full on every pixel below.
    ASSERT_TRUE(AllocImage16(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Row-major, four values per pixel; y is widened to size_t before the multiply.
            // Example: width 480, x=5, y=2 gives (2*480+5)*4 = 3860.
            uint16_t* p = image.data + (size_t(y) * width + x) * 4;
            // A sky-to-ground gradient with three colour patches, busy with fine detail (a
            // checker and dark lines) so that a see-through face or cut text shows at once.
            const int patch = (y > height / 2 && y < height * 3 / 4) ? x * 3 / width : -1;
            // A 3-pixel checker adds +7000 or -7000, and every 17th column and 13th row takes off
            // a further 15000. Example: x=17, y=0 gives 17/3+0 = 5, odd, so +7000, then -15000 for
            // the column, so detail is -8000.
            const int detail = ((x / 3 + y / 3) % 2 ? 7000 : -7000) - ((x % 17 == 0 || y % 13 == 0) ? 15000 : 0);
            // The clamp keeps the sum inside 0..65535, so dark lines on dark ground end at 0
            // instead of wrapping around.
            auto value = [&](int v) { return uint16_t(std::clamp(v + detail, 0, 65535)); };
            // patch is 0, 1 or 2 across the three thirds of the width, but only in the band
            // between half and three quarters of the height, and -1 elsewhere. Outside patch 2,
            // channel 0 runs from 60000 on the top row down to nearly 20000 at the bottom.
            p[0] = value(patch == 2 ? 50000 : 20000 + 40000 * (height - y) / height);
            // Outside patch 1, channel 1 rises from 12000 on the left to nearly 37000 on the
            // right.
            p[1] = value(patch == 1 ? 45000 : 12000 + 25000 * x / width);
            // Outside patch 0, channel 2 rises from 6000 at the top to nearly 26000 at the bottom.
            p[2] = value(patch == 0 ? 52000 : 6000 + 20000 * y / height);
            p[3] = 0xFFFF;
        }
}

// The busy photo itself as the window's page, behind a box that has no preview of its own.
class PhotoBackdrop : public CMessageSprite {
public:
    // Owned by the backdrop and freed in its destructor. AddPhotoBackdrop fills it after
    // construction.
    ImageBuffer16 photo{};
    ~PhotoBackdrop() override { FreeImageBuffer(photo); }
    int OnDraw(uint32_t) override
    {
        // Repaints only when the whole sprite is marked dirty and both buffers exist; otherwise it
        // returns 0 and leaves the page as it is.
        if (!AllDirty() || !m_image.data || !photo.data)
            return 0;
        for (int y = 0; y < m_image.height; ++y)
            for (int x = 0; x < m_image.width; ++x) {
                // The photo is tiled with modulo when the page is larger. Example: a photo 1280
                // wide and a page column of 1300 read photo column 20.
                const uint16_t* s = photo.data + (size_t(y % photo.height) * photo.width + x % photo.width) * 4;
                // The page holds four 8-bit values per pixel.
                uint8_t* d = m_image.data + (size_t(y) * m_image.width + x) * 4;
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t(s[c] >> 8);
                d[3] = 255;
            }
        InvalidateRect(0, 0, 0, 0, 1);
        return 1;
    }
};

// Puts the busy photo on the window's page, under the dialog, as the editor would show it: a
// box smaller than the page is seen over it.
void AddPhotoBackdrop(DialogWorld& w)
{
    // Not deleted here: SetAutoDelete(1) is set before the sprite is handed to the window.
    auto* backdrop = new PhotoBackdrop;
    backdrop->SetAutoDelete(1);
    // This 1280x800 scene is separate from, and larger than, the documents the shots open.
    FillScene(backdrop->photo, 1280, 800);
    // The backdrop takes the window's full logical size, so it covers the page behind any box.
    const int width = w.t.window->LogicalWidth(), height = w.t.window->LogicalHeight();
    ASSERT_TRUE(backdrop->Create(nullptr, w.t.window.get(), 0, 20, 0, 40, width, height));
    // Added before the dialog is pushed as modal, so the dialog is drawn over it.
    w.t.window->AddTopLevel(backdrop);
}

// Lets the window settle, then writes what it shows as an opaque PNG.
void SaveScreen(DialogWorld& w, const std::string& path)
{
    // The settling described above is left to SaveWindowShot.
    SaveWindowShot(w.t, path);
}

// Each shot uses a fresh DialogWorld, so no document, dialog or setting carries over from the
// previous one. The order is: backdrop, a 480x320 document, the dialog from its template, modal
// push, full opacity and all dirty, the caller's change, then a wait for the preview before
// saving. After the picture, the dialog is cancelled and popped, and only then is the photo freed.
template <class Dialog>
void Shoot(const std::string& folder, const std::string& name, const std::function<void(DialogWorld&, Dialog&)>& change)
{
    DialogWorld w;
    AddPhotoBackdrop(w);
    ImageBuffer16 photo{};
    FillScene(photo, 480, 320);
    w.OpenDocument(photo);
    auto d = OpenDialog<Dialog>(Dialog::kTemplateId);
    ASSERT_NE(d, nullptr) << name;
    w.t.window->PushModal(d.get());
    // Full opacity and a full repaint are set before the change, so the saved frame shows the
    // whole dialog.
    d->SetOpacity(255);
    d->SetAllDirty(1);
    change(w, *d);
    w.t.Pump();
    // The wait covers both the dialog's own job and the shared algorithm thread. If PumpUntil
    // reports failure, the assert ends the shot before any picture is written.
    ASSERT_TRUE(w.PumpUntil([&] { return !d->JobInFlight() && !theAlgorithmThread.IsBusy(); }));
    SaveScreen(w, folder + "/" + name + ".png");
    // Cancelled before popping, so the change is dropped rather than applied to the document.
    d->OnCancel();
    w.t.window->PopModal(d.get());
    FreeImageBuffer(photo);
}

// Declared ahead of its definition because ShootHdr uses it.
void SetSlider(CDialogSprite& d, int32_t id, double value);

// The select-by-colour dialog with the Red preset on a photo larger than its view (the view
// makes only the pixels it reads at fit), as a mask or as transparency.
void ShootSelColor(const std::string& folder, const std::string& name, int display)
{
    DialogWorld w;
    AddPhotoBackdrop(w);
    ImageBuffer16 photo{};
    // 1440x960 is larger than the view, so the view reads the picture at fit.
    FillScene(photo, 1440, 960);
    w.OpenDocument(photo);
    CSelColorDlg d;
    // Built on the stack from its template with an explicit OnInitDialog, instead of through
    // OpenDialog as Shoot does.
    ASSERT_TRUE(CreateDialogFromTemplate(d, CSelColorDlg::kTemplateId));
    ASSERT_TRUE(d.OnInitDialog());
    w.t.window->PushModal(&d);
    d.SetOpacity(255);
    d.SetAllDirty(1);
    Send(w, &d, MSG_MENU_COMMAND, 1);
    // display 1 picks the mask view; any other value picks the transparent view. The test passes 2
    // for the transparency shot.
    Send(w, &d, MSG_CHECK, display == 1 ? CSelColorDlg::kMaskViewId : CSelColorDlg::kTransparentViewId);
    // Saved without waiting for jobs, unlike Shoot.
    SaveScreen(w, folder + "/" + name + ".png");
    w.t.window->PopModal(&d);
    // Resources are released only after the dialog has left the modal stack.
    d.ReleaseResources(1);
    FreeImageBuffer(photo);
}

// The HDR dialog over three exposures of the test photo, with its own document.
void ShootHdr(const std::string& folder, const std::string& name)
{
    DialogWorld w;
    AddPhotoBackdrop(w);
    ImageBuffer16 photo{};
    FillScene(photo, 480, 320);
    std::vector<std::u16string> paths;
    for (int i = 0; i < 3; ++i) {
        ImageBuffer8 exposure{};
        ASSERT_TRUE(AllocImage8(exposure, photo.width, photo.height));
        ASSERT_TRUE(ConvertImage16To8(photo, exposure));
        // Each exposure scales the channels by (i+1)/2 in int arithmetic and clamps at 255.
        // Example: a value of 200 becomes 100, 200 and then 300, which is clamped to 255.
        for (uint32_t k = 0; k < exposure.pixelCount; ++k)
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = exposure.data[size_t(k) * 4 + c];
                v = uint8_t(std::min(255, v * (i + 1) / 2));
            }
        // The source files are written into the shot folder and removed at the end of ShootHdr.
        paths.push_back(platform::Utf8ToUtf16(folder + "/hdr-source-" + std::to_string(i) + ".png"));
        ASSERT_TRUE(CodecSaveImage8(exposure, paths.back().c_str(), false));
        FreeImageBuffer(exposure);
    }
    CHDRDialog d;
    ASSERT_TRUE(CreateDialogFromTemplate(d, CHDRDialog::kTemplateId));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(d.AddSource(paths[size_t(i)], u"photo", uint8_t(i), AlignTransform{}));
    ASSERT_TRUE(d.OnInitDialog());
    w.t.window->PushModal(&d);
    d.SetOpacity(255);
    d.SetAllDirty(1);
    SetSlider(d, CHDRDialog::kShadowId, 40);
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); }));
    SaveScreen(w, folder + "/" + name + ".png");
    d.OnCancel();
    w.t.window->PopModal(&d);
    // The files are deleted only after the dialog has been popped.
    for (const std::u16string& p : paths)
        platform::DeleteFile(p);
    FreeImageBuffer(photo);
}

// The visual variants as the colour command opens them.
struct ColourVisualDlg : CVisualDlg {
    // Shoot still opens this type with the base's kTemplateId, because kTemplateId is inherited.
    ColourVisualDlg() { m_page.store(1); }
};

// Chooses the neighbour with these steps and lets the glide end.
void GlideTo(DialogWorld& w, CVisualDlg& d, std::array<int32_t, 5> steps)
{
    // One frame first, so Hits reflects the laid-out tiles.
    w.t.Frame();
    const std::vector<VisualHit> hits = d.Hits();
    // Every tile whose five steps all match is selected in turn. If none match, nothing is
    // selected.
    for (size_t i = 0; i < hits.size(); ++i)
        if (std::equal(steps.begin(), steps.end(), hits[i].steps))
            d.SelectTile(int(i));
    // At most 100 frames. If the animation is still running after that, no assert fires and the
    // picture is taken mid-glide.
    for (int k = 0; k < 100 && d.Animation() != CVisualDlg::kAnimNone; ++k)
        w.t.Frame();
}

void SetSlider(CDialogSprite& d, int32_t id, double value)
{
    // Does nothing when no slider has this id.
    if (CSliderSprite* s = FindSlider(d, id))
        s->SetValue(value, 1);
}

// The message box in its three forms with texts the program shows, filled in as it fills them.
void ShootMessageBoxes(const std::string& folder, const std::string& l)
{
    // Replaces only the first %s. A text with a second %s keeps that one as it is.
    auto filled = [](const char16_t* key, const std::u16string& name) {
        std::u16string text = ShotText(key);
        if (const size_t at = text.find(u"%s"); at != std::u16string::npos)
            text.replace(at, 2, name);
        return text;
    };
    const std::u16string photoPath = u"/home/anna/Pictures/2026/Holiday in the mountains/IMG_4711.CR3";
    // name becomes the file name, followed by the language.
    struct Box { const char* name; std::u16string text; int kind; int buttons; };
    const Box boxes[] = {
        {"box-closesave", ShotText(u"onclosesave"), kMbQuestion, kMbYesNoCancel},
        {"box-cannotopen", filled(u"CannotopenNamed", photoPath), kMbError, kMbOk},
        {"box-replace", ShotText(u"fileExistsReplace"), kMbWarning, kMbYesNo},
        {"box-crashfound", ShotText(u"crashfound"), kMbInformation, kMbYesNo},
    };
    // Each box gets its own world with only the backdrop behind it; no document is opened.
    for (const Box& b : boxes) {
        DialogWorld w;
        AddPhotoBackdrop(w);
        CSMessageDlg box;
        ASSERT_TRUE(box.Create(b.text.c_str(), b.kind, b.buttons)) << b.name;
        ASSERT_TRUE(box.OnInitDialog()) << b.name;
        w.t.window->PushModal(&box);
        box.SetOpacity(255);
        box.SetAllDirty(1);
        // Saved at once; there is no job to wait for here.
        SaveScreen(w, folder + "/" + b.name + "-" + l + ".png");
        w.t.window->PopModal(&box);
    }
}

// The progress box of a one-click command, its job held at 40 %.
void ShootProgressBox(const std::string& folder, const std::string& l)
{
    DialogWorld w;
    AddPhotoBackdrop(w);
    ImageBuffer16 photo{};
    FillScene(photo, 480, 320);
    w.OpenDocument(photo);
    CGateAlgorithm gate;
    // The gate starts closed, so the job cannot finish while the picture is taken.
    gate.open.store(false);
    GateRecord record;
    // The dialog is given pointers to gate and record. It is declared after them, so it is
    // destroyed before them.
    CProgDlg d(&gate, &record, ShotText(u"hisSharpen"), nullptr);
    ASSERT_TRUE(CreateDialogFromTemplate(d, CProgDlg::kTemplateId));
    ASSERT_TRUE(d.OnInitDialog());
    w.t.window->PushModal(&d);
    d.SetOpacity(255);
    d.SetAllDirty(1);
    // Sent with 40 so the box shows its bar at that step.
    Send(w, &d, MSG_ALGORITHM, 40);
    SaveScreen(w, folder + "/progress-" + l + ".png");
    // Opened only after the picture is saved. The wait that follows keeps the dialog from being
    // popped while its job still runs.
    gate.open.store(true);
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight(); }));
    w.t.window->PopModal(&d);
    FreeImageBuffer(photo);
}

// The tone, colour and variant dialogs; `l` names the language and the scale.
void ShootToneDialogs(const std::string& folder, const std::string& l)
{
    // tone and colour dialogs
    Shoot<CColorAdjDlg>(folder, "coloradjust-" + l, [](DialogWorld& w, CColorAdjDlg& d) {
        // Send delivers at once; the messages posted with PostSpriteMessage below need the Pump
        // that follows each of them.
        Send(w, &d, MSG_CHECK, CColorAdjDlg::kBalanceModeId, 1);
        dynamic_cast<CSCheckBox*>(d.GetControl(CColorAdjDlg::kRangeCheckId))->SetText(u"1");
        Send(w, &d, MSG_CHECK, CColorAdjDlg::kRangeCheckId, 1);
        SetSlider(d, CColorAdjDlg::kRedCyanId, 40);
    });
    Shoot<CHSBCurveDlg>(folder, "hsbcurve-" + l, [](DialogWorld& w, CHSBCurveDlg& d) {
        CHSBCurveBox& box = d.Box();
        // Each of points 3, 4 and 5 is dragged 30 pixels up with a full hover, press, move and
        // release sequence. Points() must hold at least six entries.
        for (int index : {3, 4, 5}) {
            const SPoint p = box.PointPosition(box.Points()[size_t(index)]);
            box.OnMouseMove(p.x, p.y, 0);
            box.OnLButtonDown(p.x, p.y, 0);
            box.OnMouseMove(p.x, p.y - 30, 0);
            box.OnLButtonUp(p.x, p.y - 30, 0);
        }
        // The drags are pumped through before the picker tool is chosen.
        w.t.Pump();
        ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, CHSBCurveDlg::kToolPicker, 0, &d.ToolPanel()));
        w.t.Pump();
        // (200 << 16) | 60 packs 200 into the upper 16 bits and 60 into the lower ones. The source
        // passed is null.
        ASSERT_TRUE(::PostSpriteMessage(&d, MSG_VIEW_CHANGED, CSPicView::kViewClicked, (200 << 16) | 60, nullptr));
        w.t.Pump();
        d.SetViewMode(kViewSideBySide);
    });
    Shoot<CGradientDlg>(folder, "gradient-" + l, [](DialogWorld& w, CGradientDlg& d) {
        Send(w, &d, MSG_CHECK, CGradientDlg::kColourGradientId, 1);
        SetSlider(d, CGradientDlg::kRotateId, 30);
    });
    Shoot<CToneMakerDlg>(folder, "tone-" + l, [](DialogWorld& w, CToneMakerDlg& d) {
        // Replaces the colour picker, so asking for a colour gives this fixed colour with channel
        // 3 full and reports success with 1.
        d.m_pickColour = [](uint16_t c[4]) {
            c[0] = 6000, c[1] = 26000, c[2] = 50000, c[3] = 65535;
            return 1;
        };
        // The third tone button, counted from kToneButtonFirst.
        Send(w, &d, MSG_PANEL_CLICK, CToneMakerDlg::kToneButtonFirst + 2);
        SetSlider(d, CToneMakerDlg::kAmountId, 60);
    });
    // variant dialogs
    Shoot<CColorEnhanceDlg>(folder, "vivid-" + l, [](DialogWorld& w, CColorEnhanceDlg& d) {
        // The variant jobs started on opening must finish and settle before the fourth view (index
        // 3) is clicked.
        ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); }));
        w.Settle();
        ASSERT_TRUE(::PostSpriteMessage(&d, MSG_VIEW_CHANGED, CSPicView::kViewClicked, 0, &d.View(3)));
        w.t.Pump();
    });
    Shoot<CVisualDlg>(folder, "visual-tone-" + l, [](DialogWorld& w, CVisualDlg& d) {
        // The five steps must match a tile's steps exactly, or no tile is chosen.
        GlideTo(w, d, {1, 0, 0, 0, 0});
    });
    Shoot<ColourVisualDlg>(folder, "visual-colour-" + l, [](DialogWorld& w, CVisualDlg& d) {
        GlideTo(w, d, {0, 0, 1, 0, 0});
    });
}

// The click-to-sample, skin, fringe and HDR dialogs; `suffix` names the language and the scale.
void ShootSampleDialogs(const std::string& folder, const std::string& l)
{
    // The click is posted to the before view, not to the dialog's result.
    Shoot<CWBDlg>(folder, "whitebalance-" + l, [](DialogWorld& w, CWBDlg& d) {
        ASSERT_TRUE(::PostSpriteMessage(&d, MSG_VIEW_CHANGED, CSPicView::kViewClicked, (200 << 16) | 60,
                                        &d.BeforeView()));
        w.t.Pump();
    });
    Shoot<CSpotMeteringDlg>(folder, "spotmetering-" + l, [](DialogWorld& w, CSpotMeteringDlg& d) {
        ASSERT_TRUE(::PostSpriteMessage(&d, MSG_VIEW_CHANGED, CSPicView::kViewClicked, (100 << 16) | 300,
                                        &d.BeforeView()));
        w.t.Pump();
    });
    Shoot<CSkinCleanDlg>(folder, "skin-" + l, [](DialogWorld& w, CSkinCleanDlg& d) {
        SetSlider(d, CSkinCleanDlg::kPinkId, 30);
        // The dropper is turned on first, so the view click that follows samples the picture.
        ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, CSkinCleanDlg::kDropperItemId, 0,
                                        &d.Dropper().Panel()));
        w.t.Pump();
        ASSERT_TRUE(::PostSpriteMessage(&d, MSG_VIEW_CHANGED, CSPicView::kViewClicked, (200 << 16) | 60,
                                        &d.BeforeView()));
        w.t.Pump();
        d.SetViewMode(kViewSideBySide);
    });
    Shoot<CPurpleFringeDlg>(folder, "fringe-" + l, [](DialogWorld& w, CPurpleFringeDlg& d) {
        Send(w, &d, MSG_CHECK, CPurpleFringeDlg::kAberrationModeId, 1);
        SetSlider(d, CPurpleFringeDlg::kRedId, 20);
    });
    // HDR runs last, with its own world and temporary files.
    ShootHdr(folder, "hdr-" + l);
}

} // namespace

TEST(DialogShots, EveryDialogInEnglishAndGerman)
{
    // An empty value is treated like an unset one.
    const char* folderVar = getenv("ZENDRA_DIALOG_SHOTS");
    if (!folderVar || !*folderVar)
        GTEST_SKIP() << "set ZENDRA_DIALOG_SHOTS to a folder for the pictures";
    const std::string folder = folderVar;
    for (const char* language : {"en", "de"}) {
        StringTable texts;
        // The base texts are parsed first. For German, the localized file is parsed into the same
        // table afterwards.
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        if (std::string(language) == "de") {
            ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
        }
        // Both are cleared at the end of each pass, before texts leaves scope.
        g_texts = &texts;
        SetUiTextSource(&ShotText);
        const std::string l = language;
        Shoot<CCurveDlg>(folder, "curve-" + l, [](DialogWorld& w, CCurveDlg& d) {
            CCurveBox& box = d.Box();
            const SRect pr = box.PlotRect();
            // An S-curve: two points added on the diagonal, one lifted and one lowered.
            for (int input : {45000, 12000}) {
                // Scans from the plot's left edge to the first column whose input reaches the
                // target, stopping at the right edge. For 45000 this is the first column mapping
                // to at least 45000.
                int x = pr.left;
                while (x < pr.right && box.InputFromX(x) < input)
                    ++x;
                // The new point is placed at the curve's current output for that input, so adding
                // it leaves the curve unchanged until the drags below.
                const SPoint p = box.PointPosition(MakeCurvePoint(box.InputFromX(x), box.LookupTable()[box.InputFromX(x)], 4));
                box.OnMouseMove(p.x, p.y, 0);
                box.OnLButtonDown(p.x, p.y, 0);
                box.OnLButtonUp(p.x, p.y, 0);
            }
            // Points 1 and 2 are moved 25 pixels down and 25 pixels up on screen, with the same
            // hover, press, move and release sequence.
            for (int index : {1, 2}) {
                const SPoint p = box.PointPosition(box.Points()[size_t(index)]);
                box.OnMouseMove(p.x, p.y, 0);
                box.OnLButtonDown(p.x, p.y, 0);
                box.OnMouseMove(p.x, p.y + (index == 1 ? 25 : -25), 0);
                box.OnLButtonUp(p.x, p.y + (index == 1 ? 25 : -25), 0);
            }
            w.t.Pump();
            // A picked colour marks the input axis.
            ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, CCurveDlg::kToolPicker, 0, &d.ToolPanel()));
            w.t.Pump();
            ASSERT_TRUE(::PostSpriteMessage(&d, MSG_VIEW_CHANGED, CSPicView::kViewClicked, (200 << 16) | 60, nullptr));
            w.t.Pump();
            d.SetViewMode(kViewSideBySide);
        });
        Shoot<CCurveDlg>(folder, "curve-red-16bit-" + l, [](DialogWorld& w, CCurveDlg& d) {
            // The 16-bit tool, a channel from the menu and auto levels are applied in that order.
            // ShowChannelMenu comes last so the menu is open in the picture.
            ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, CCurveDlg::kTool16Bit, 0, &d.ToolPanel()));
            w.t.Pump();
            Send(w, &d, MSG_MENU_COMMAND, CCurveDlg::kMenuChannelFirst + 1);
            ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, CCurveDlg::kToolAutoLevels, 0, &d.ToolPanel()));
            w.t.Pump();
            d.ShowChannelMenu();
        });
        Shoot<CBrightnessContrastDlg>(folder, "bricon-" + l, [](DialogWorld&, CBrightnessContrastDlg& d) {
            SetSlider(d, CBrightnessContrastDlg::kBrightnessId, 30);
            SetSlider(d, CBrightnessContrastDlg::kContrastId, 20);
        });
        Shoot<CFilmFilter>(folder, "film-" + l, [](DialogWorld&, CFilmFilter& d) {
            SetSlider(d, CFilmFilter::kExposureId, 0.5);
            SetSlider(d, CFilmFilter::kTemperatureId, 600);
            d.SetViewMode(kViewAboveBelow);
        });
        Shoot<CColorMixerDlg>(folder, "mixer-" + l, [](DialogWorld& w, CColorMixerDlg& d) {
            Send(w, &d, MSG_MENU_COMMAND, CColorMixerDlg::kMenuMonochrome);
        });
        Shoot<CThresholdDlg>(folder, "threshold-" + l, [](DialogWorld& w, CThresholdDlg& d) {
            Send(w, &d, MSG_MENU_COMMAND, CThresholdDlg::kMenuFirst + 1);
            SetSlider(d, CThresholdDlg::kThresholdId, 45);
        });
        ShootToneDialogs(folder, l);
        // filter and geometry dialogs
        Shoot<CSharpenDlg>(folder, "sharpen-" + l, [](DialogWorld& w, CSharpenDlg& d) {
            Send(w, &d, MSG_MENU_COMMAND, CSharpenDlg::kPresetTexture);
            SetSlider(d, CSharpenDlg::kAmountId, 90);
            d.SetViewMode(kViewSideBySide);
        });
        // The single-line shots below each change one or two sliders.
        Shoot<CAdvBlurDlg>(folder, "blur-" + l, [](DialogWorld&, CAdvBlurDlg& d) { SetSlider(d, CAdvBlurDlg::kRadiusId, 4); });
        Shoot<CDiffuseDlg>(folder, "diffuse-" + l, [](DialogWorld& w, CDiffuseDlg& d) {
            Send(w, &d, MSG_CHECK, CDiffuseDlg::kHighlightModeId, 1);
            SetSlider(d, CDiffuseDlg::kHighlightId, 60);
        });
        Shoot<CStarlightDlg>(folder, "starlight-" + l, [](DialogWorld& w, CStarlightDlg& d) {
            ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, 2, 0, &d.ShapePanel()));
            w.t.Pump();
            SetSlider(d, CStarlightDlg::kHighlightId, 90);
        });
        Shoot<CCavasSizeDlg>(folder, "canvassize-" + l, [](DialogWorld& w, CCavasSizeDlg& d) {
            ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, 3, 0, &d.AnchorPanel()));
            w.t.Pump();
        });
        // No change: the dialog as it opens.
        Shoot<CImageSizeDlg>(folder, "imagesize-" + l, [](DialogWorld&, CImageSizeDlg&) {});
        Shoot<CImageSizeDlg>(folder, "imagesize-double-" + l,
                             [](DialogWorld& w, CImageSizeDlg& d) { Send(w, &d, MSG_MENU_COMMAND, 5); });
        ShootSampleDialogs(folder, l);
        Shoot<CDeblurDlg>(folder, "deblur-" + l, [](DialogWorld& w, CDeblurDlg& d) {
            Send(w, &d, MSG_CHECK, CDeblurDlg::kShakeId, 1);
            SetSlider(d, CDeblurDlg::kSizeId, 5);
            SetSlider(d, CDeblurDlg::kDirectionId, 45);
        });
        // These two are shown as they open, with no change.
        Shoot<CAntiShakeBlurDlg>(folder, "antishake-" + l, [](DialogWorld&, CAntiShakeBlurDlg&) {});
        Shoot<CSketchDlg>(folder, "sketch-" + l, [](DialogWorld&, CSketchDlg&) {});
        Shoot<CLensBlurDlg>(folder, "lensblur-" + l, [](DialogWorld& w, CLensBlurDlg& d) {
            ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, 1, 0, &d.AperturePanel()));
            w.t.Pump();
            Send(w, &d, MSG_MENU_COMMAND, CLensBlurDlg::kDepthItemFirst + 1);
            SetSlider(d, CLensBlurDlg::kFocusId, 100);
        });
        // The value 2 gives the transparent view, and 1 gives the mask.
        ShootSelColor(folder, "selcolor-" + l, 2);
        ShootSelColor(folder, "selcolor-mask-" + l, 1);
        {
            // Built once. The name array includes its terminating zero, so four char16_t values
            // are copied and p.name must hold at least four.
            static const std::vector<LockRatioPreset> presets = [] {
                LockRatioPreset p;
                const char16_t name[] = u"1:1";
                std::copy(std::begin(name), std::end(name), p.name);
                p.width = p.height = 1;
                return std::vector<LockRatioPreset>{p};
            }();
            // The reader is installed only around the content-resize shot and removed right after,
            // so no other dialog sees this preset.
            SetRatioPresetReader([](std::vector<LockRatioPreset>& out) {
                out = presets;
                return true;
            });
            Shoot<CContentResizeDlg>(folder, "contentresize-" + l, [](DialogWorld& w, CContentResizeDlg& d) {
                // The analysis must end before the first preset, the 1:1 entry above, is chosen.
                ASSERT_TRUE(w.PumpUntil([&] { return !d.Analysing() && !d.JobInFlight(); }));
                Send(w, &d, MSG_MENU_COMMAND, CContentResizeDlg::kPresetItemFirst);
            });
            SetRatioPresetReader(nullptr);
        }
        // restoration, noise and geometry dialogs (second part)
        Shoot<CNRDlg>(folder, "noise-" + l, [](DialogWorld&, CNRDlg& d) { SetSlider(d, CNRDlg::kAmountId, 80); });
        Shoot<CDefogDlg>(folder, "defog-" + l, [](DialogWorld&, CDefogDlg& d) { SetSlider(d, CDefogDlg::kAmountId, 70); });
        Shoot<CDescreenDlg>(folder, "descreen-" + l, [](DialogWorld& w, CDescreenDlg& d) {
            ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, 9002, 0, &d.PatternPanel()));
            w.t.Pump();
        });
        Shoot<CEnhanceDynamicDlg>(folder, "dynamic-" + l, [](DialogWorld& w, CEnhanceDynamicDlg& d) {
            Send(w, &d, MSG_CHECK, CEnhanceDynamicDlg::kCurveId, 1);
        });
        Shoot<CAddNoiseDialog>(folder, "addnoise-" + l, [](DialogWorld&, CAddNoiseDialog& d) {
            SetSlider(d, CAddNoiseDialog::kFadeId, 50);
            SetSlider(d, CAddNoiseDialog::kDarkCornersId, 70);
            const SRect r = d.PictureRect();
            // A press at one third across and one third down the picture. Example: a 300x210 rect
            // gives an offset of 100 and 70.
            d.OnLButtonDown(r.left + r.Width() / 3, r.top + r.Height() / 3, 0);
        });
        Shoot<CFreeRotateDlg>(folder, "rotate-" + l,
                              [](DialogWorld&, CFreeRotateDlg& d) { SetSlider(d, CFreeRotateDlg::kSliderId, 12.5); });
        Shoot<CBarrelDistortDlg>(folder, "barrel-" + l,
                                 [](DialogWorld&, CBarrelDistortDlg& d) { SetSlider(d, CFreeRotateDlg::kSliderId, 60); });
        // The text source is reset before the table pointer is cleared, so the UI never reaches a
        // null table through ShotText during this pass.
        SetUiTextSource(nullptr);
        g_texts = nullptr;
    }
}

// The tone, colour, variant, click-to-sample, skin, fringe and HDR dialogs again at display
// scale 2.
TEST(DialogShots, MessageBoxesInEnglishAndGerman)
{
    const char* folderVar = getenv("ZENDRA_DIALOG_SHOTS");
    if (!folderVar || !*folderVar)
        GTEST_SKIP() << "set ZENDRA_DIALOG_SHOTS to a folder for the pictures";
    for (const char* language : {"en", "de"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        if (std::string(language) == "de") {
            ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
        }
        g_texts = &texts;
        SetUiTextSource(&ShotText);
        // The const char* becomes the std::string folder argument.
        ShootMessageBoxes(folderVar, language);
        ShootProgressBox(folderVar, language);
        SetUiTextSource(nullptr);
        g_texts = nullptr;
    }
}

TEST(DialogShots, SampleDialogsAtDisplayScaleTwo)
{
    const char* folderVar = getenv("ZENDRA_DIALOG_SHOTS");
    if (!folderVar || !*folderVar)
        GTEST_SKIP() << "set ZENDRA_DIALOG_SHOTS to a folder for the pictures";
    // Doubles the world's DPI for these shots and puts it back to 96 at the end.
    g_dialogWorldDpi = 192;
    for (const char* language : {"en", "de"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        if (std::string(language) == "de") {
            ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
        }
        g_texts = &texts;
        SetUiTextSource(&ShotText);
        // The "-x2" suffix keeps these files apart from the normal-scale pictures. Example:
        // "coloradjust-de-x2.png".
        ShootToneDialogs(folderVar, std::string(language) + "-x2");
        ShootSampleDialogs(folderVar, std::string(language) + "-x2");
        SetUiTextSource(nullptr);
        g_texts = nullptr;
    }
    g_dialogWorldDpi = 96;
}
