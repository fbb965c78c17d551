// Pictures of the rename, batch print and 3D dialogs for a person to look
// at, in English and German (ZENDRA_DIALOG_SHOTS names the folder).
#include "batch/BatchPrintDialog.h"
#include "batch/Merge3DDialog.h"
#include "batch/RenameDialog.h"

#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Printing.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/EditField.h"
#include "ui/StringTable.h"
#include "ui/Tree.h"
#include "ui/UiSeams.h"

#include "dialogs/tests/DialogTestSupport.h"

#include <cmath>
#include <cstring>

using namespace dialogtest;
using namespace testutil;

namespace {

// The table that ShotText reads; null outside a language's run.
StringTable* g_texts = nullptr;
const char16_t* ShotText(const char16_t* key)
{
    // With no table, or no entry for the key, the key itself is shown.
    const char16_t* text = g_texts ? g_texts->FindText(key) : nullptr;
    return text ? text : key;
}

void Photo(const std::string& path, int w, int h, int seed)
{
    ImageBuffer8 p{};
    ASSERT_TRUE(AllocImage8(p, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p.data + (size_t(y) * w + x) * 4;
            // Sine and cosine bands shifted by the seed make each photo look different; blue rises
            // across the width, reaching 180 at the right edge for seed 2.
            q[0] = uint8_t(120 + 100 * std::sin(x * 0.05 + seed));
            q[1] = uint8_t(120 + 100 * std::cos(y * 0.04 + seed));
            q[2] = uint8_t(40 * seed + x * 100 / w);
            q[3] = 255;
        }
    ASSERT_TRUE(CodecSaveImage8(p, platform::Utf8ToUtf16(path).c_str(), false));
    FreeImageBuffer(p);
}

void Shoot(DialogWorld& w, CDialogSprite& d, const std::string& path)
{
    // Full opacity and every part marked dirty, so the shot shows the whole dialog as drawn, not a
    // fading frame.
    d.SetOpacity(255);
    d.SetAllDirty(1);
    SaveWindowShot(w.t, path);
}

// Answers the printer choice with A4 and reports it chosen, so nothing waits for a person.
struct Pick : IPrintSetupDialog {
    bool ChoosePrinter(const std::vector<std::u16string>&, const std::u16string&, std::u16string& c) override
    {
        c = u"A4";
        return true;
    }
};

} // namespace

TEST(OutputDialogShots, RenameBatchPrintAnd3D)
{
    const char* shots = getenv("ZENDRA_DIALOG_SHOTS");
    if (!shots || !*shots)
        GTEST_SKIP() << "set ZENDRA_DIALOG_SHOTS to a folder for the pictures";
    // Each language gets its own world, folder and table; for German the Deutsch file is parsed
    // after the English one into the same table.
    for (const std::string language : {"en", "de"}) {
    SCOPED_TRACE(language);
    DialogWorld w;
    TempFolder folder;
    StringTable texts;
    ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
    if (language == "de") {
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
    }
    g_texts = &texts;
    SetUiTextSource(&ShotText);
    const std::string at = std::string(shots) + "/" + language + "-";
    // Photo 2 is portrait (200 by 300), the others landscape, so the layouts show both.
    for (int i = 0; i < 3; ++i)
        Photo(folder / ("holiday_" + std::to_string(i) + ".png"), i == 2 ? 200 : 300, i == 2 ? 300 : 200, i);
    {
        CRenameDlg d;
        d.AddEntry(platform::Utf8ToUtf16(folder / "holiday_0.png"));
        ASSERT_TRUE(CreateDialogFromTemplate(d, CRenameDlg::kTemplateId) && d.OnInitDialog());
        w.t.window->PushModal(&d);
        Send(w, &d, MSG_MENU_COMMAND, 101);
        Shoot(w, d, at + "rename.png");
        w.t.window->PopModal(&d);
    }
    {
        // An A4 page at 300 dpi whose print output goes to files under folder/out.
        platform::PrinterSetup a4;
        a4.name = "A4";
        a4.paperWidthMm = a4.printableWidthMm = 210;
        a4.paperHeightMm = a4.printableHeightMm = 297;
        a4.dpiX = a4.dpiY = 300;
        platform::FilePrintBackend backend(folder / "out", a4);
        Pick pick;
        CBatchPrintDlg d(&pick, &backend);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(d.AddPhoto(platform::Utf8ToUtf16(folder / ("holiday_" + std::to_string(i) + ".png"))), 1);
        ASSERT_TRUE(CreateDialogFromTemplate(d, CBatchPrintDlg::kTemplateId) && d.OnInitDialog());
        w.t.window->PushModal(&d);
        auto* sizes = dynamic_cast<CFlatSimpleList*>(d.GetControl(CBatchPrintDlg::kSizeListId));
        sizes->SetSelection(0, false, false);
        dynamic_cast<CEditSprite*>(d.GetControl(CBatchPrintDlg::kWidthId))->SetText(u"6");
        dynamic_cast<CEditSprite*>(d.GetControl(CBatchPrintDlg::kHeightId))->SetText(u"4");
        // Two 6 by 4 copies and one 3.5 by 2.5, then Arrange lays them out before the shot.
        d.AddCopies(true);
        d.AddCopies(true);
        dynamic_cast<CEditSprite*>(d.GetControl(CBatchPrintDlg::kWidthId))->SetText(u"3.5");
        dynamic_cast<CEditSprite*>(d.GetControl(CBatchPrintDlg::kHeightId))->SetText(u"2.5");
        d.AddCopies(true);
        Send(w, &d, MSG_COMMAND, CBatchPrintDlg::kArrangeId);
        Shoot(w, d, at + "batchprint.png");
        w.t.window->PopModal(&d);
    }
    {
        Photo(folder / "left.png", 600, 400, 1);
        // The same seed gives two identical pictures for the pair.
        Photo(folder / "right.png", 600, 400, 1);
        C3DMergeDlg d;
        d.templatePath = platform::Utf8ToUtf16(ProgramDir() + "/basic/mpoApp2.dat");
        ASSERT_TRUE(d.LoadPair(platform::Utf8ToUtf16(folder / "left.png"), platform::Utf8ToUtf16(folder / "right.png")));
        ASSERT_TRUE(CreateDialogFromTemplate(d, C3DMergeDlg::kTemplateId) && d.OnInitDialog());
        w.t.window->PushModal(&d);
        Shoot(w, d, at + "3d-redblue.png");
        Send(w, &d, MSG_PANEL_CLICK, C3DMergeDlg::kSideBySideId);
        Shoot(w, d, at + "3d-sidebyside.png");
        w.t.window->PopModal(&d);
    }
    // Cleared before `texts` goes out of scope at the end of this pass, so ShotText never reads a
    // table that no longer exists.
    SetUiTextSource(nullptr);
    g_texts = nullptr;
    }
}
