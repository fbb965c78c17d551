// Pictures of the tag dialog and the catalogue form with the program's texts in English and
// German, for a person to look at: set ZENDRA_DIALOG_SHOTS to a folder (skipped otherwise).
#include "album/AddTagDlg.h"
#include "album/CatalogDlg.h"

#include "AlbumTestUtil.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/DialogTemplate.h"
#include "ui/StringTable.h"
#include "ui/ToolkitControls.h"
#include "dialogs/tests/DialogTestSupport.h"
#include "ui/tests/UiTestWindow.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

using albumtest::U16;

namespace {

// The built program folder; the dialog templates, the text tables and the skin pictures are all
// read from folders below it.
const std::string kProgram = std::string(ZENDRA_BINARY_DIR) + "/zendra";
// The table that ShotText reads. It is set for each language before the text source is installed,
// and cleared after the source is removed, because the table itself dies at the end of each loop
// pass.
StringTable* g_texts = nullptr;

// Gives the current table's text for a key, or the key itself when no table is set or the key is
// missing. An untranslated row therefore shows its key in the picture rather than nothing.
const char16_t* ShotText(const char16_t* key)
{
    const char16_t* text = g_texts ? g_texts->FindText(key) : nullptr;
    return text ? text : key;
}

// Loads the named picture from the program's skin or basic folder when the file exists and
// decodes. Otherwise it falls back to a drawn picture, so the shots work even where the program
// folder lacks an image.
int ProgramThenDrawn(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const std::filesystem::path path = std::filesystem::path(kProgram) /
                                       (folder == UiImageFolder::Skin ? "skin" : "basic") / platform::Utf16ToUtf8(name);
    if (std::filesystem::exists(path) && CodecLoadImage8(out, path.u16string().c_str()))
        return 1;
    return DrawnUiImage(folder, name, out);
}

// Pushing the dialog as modal makes the window draw it. Full opacity and marking everything dirty
// make the shot show the whole dialog as it finally looks. Popping it afterwards leaves the window
// empty for the next dialog.
void Save(UiTestWindow& t, CDialogSprite& d, const std::string& path)
{
    t.window->PushModal(&d);
    d.SetOpacity(255);
    d.SetAllDirty(1);
    dialogtest::SaveWindowShot(t, path, 6);
    t.window->PopModal(&d);
}

} // namespace

TEST(AlbumDialogShots, TagDialogAndCatalogueFormInEnglishAndGerman)
{
    const char* folderVar = std::getenv("ZENDRA_DIALOG_SHOTS");
    // An empty value counts as unset, so the test only writes pictures when a real folder is
    // named.
    if (!folderVar || !*folderVar)
        GTEST_SKIP() << "set ZENDRA_DIALOG_SHOTS to a folder for the pictures";
    const std::string folder = folderVar;
    const platform::String16 dialogs = U16(kProgram + "/dialogs");
    albumtest::TempFolder dir;
    const std::string photo = dir / "p.jpg";
    // The photo carries two tags of its own, so the dialog has something to list for it besides
    // the defined tags.
    albumtest::MakePhoto(photo);
    {
        ImageInfo info;
        ASSERT_EQ(info.AddTag(U16(photo).c_str(), u"Beach"), 1);
        ASSERT_EQ(info.AddTag(U16(photo).c_str(), u"Sommerurlaub"), 1);
    }
    CSearchNode tags;
    // The last name is much longer than the others, so the picture shows how the list copes with a
    // wide entry.
    for (const char16_t* t : {u"Beach", u"Sea", u"Family", u"abcdefghijklmnopqrstuvwxyzABCDEFG"})
        tags.AddChild(std::make_unique<CSearchNode>(t));

    for (const char* language : {"en", "de"}) {
        StringTable texts;
        // The German table is parsed into the same table after the English base file.
        ASSERT_TRUE(texts.Parse(U16(kProgram + "/basic/resource.txt").c_str()));
        if (std::string(language) == "de") {
            ASSERT_TRUE(texts.Parse(U16(kProgram + "/basic/Localize/Deutsch.txt").c_str()));
        }
        g_texts = &texts;
        UiTestWindow t{900, 700};
        SetUiTextSource(&ShotText);
        SetUiImageSource(&ProgramThenDrawn);
        // Drops the shared pictures already loaded so they are fetched again through
        // ProgramThenDrawn.
        ResetSharedUiImages();
        RegisterToolkitControls();
        {
            auto layout = platform::DialogTemplate::Load(dialogs, CAddTagDlg::kTemplateId);
            ASSERT_TRUE(layout);
            CAddTagDlg d;
            d.photoPath = U16(photo);
            d.tagRoot = &tags;
            ASSERT_TRUE(d.CreateFromTemplate(*layout, 0, 0, 0, 0));
            ASSERT_TRUE(d.OnInitDialog());
            // Selects the second defined tag ("Sea") so the picture shows a chosen row.
            d.DefinedList()->SetSelection(1, false, false);
            d.newTag = u"dunes";
            d.UpdateData(0);
            d.UpdateButtons();
            Save(t, d, folder + "/album-tags-" + language + ".png");
        }
        {
            auto layout = platform::DialogTemplate::Load(dialogs, CAddCatalogDlg::kTemplateId);
            ASSERT_TRUE(layout);
            CAddCatalogDlg d;
            d.name = u"Holiday";
            d.condition.slots[kSlotCameraData] = ConditionEntry{1, 1, 0, {}};
            d.condition.slots[kSlotIso] = ConditionEntry{2, 2, 8, {}};
            d.condition.slots[kSlotDate] = ConditionEntry{3, 20190501, 20200101, {}};
            ASSERT_TRUE(d.CreateFromTemplate(*layout, 0, 0, 0, 0));
            ASSERT_TRUE(d.OnInitDialog());
            // Expands the third top-level row. Rebuild is needed afterwards because the flag is
            // set directly on the node and the list is not told otherwise.
            d.List().Root().children[2]->expanded = 1;
            d.List().Rebuild();
            Save(t, d, folder + "/album-catalogue-" + language + ".png");
        }
        SetUiTextSource(nullptr);
        g_texts = nullptr;
    }
    // Frees the tag tree's children explicitly at the end of the test.
    tags.Clear();
}
