// The tag dialog: the photo's tags as read, the defined tags listed cut but used whole, the
// add and remove rules, and what OK writes into the photo and its record.
#include "album/AddTagDlg.h"

#include "AlbumTestUtil.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "platform/ImageMetadata.h"
#include "ui/Button.h"
#include "ui/DrawnUiImages.h"
#include "ui/MessageBox.h"
#include "ui/ToolkitControls.h"
#include "ui/tests/UiTestWindow.h"

#include <cstring>

using namespace albumtest;
using platform::String16;

namespace {

// Image source for the test's controls: "arrow.png" becomes a flat 48x16 image with every byte
// 200, and any other name is drawn by DrawnUiImage. Returns 0 when the image cannot be allocated,
// 1 when made.
int TestImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    if (platform::StringView16(name) == u"arrow.png") {
        if (!AllocImage8(out, 48, 16))
            return 0;
        std::fill(out.data, out.data + out.byteSize, uint8_t(200));
        return 1;
    }
    return DrawnUiImage(folder, name, out);
}

// 33 characters: the defined list shows the first 29 plus "..", and adding it from that list is
// refused with "TagTooLong".
const String16 kTag33 = u"abcdefghijklmnopqrstuvwxyzABCDEFG";

// A 900x700 test window, a temporary folder holding p.jpg, a tag root with two tag albums ("Sea"
// and kTag33), and a database with one old record of the photo. messages collects the text of
// every error box the dialog shows.
struct TagFixture {
    UiTestWindow t{900, 700};
    TempFolder dir;
    std::string photo;
    CSearchNode tagRoot;
    PhotoDatabase db;
    std::unique_ptr<CAddTagDlg> dialog;
    std::vector<String16> messages;

    TagFixture()
    {
        // The image source is set before the shared images are reset and the controls are
        // registered, so the dialog's controls draw from TestImages.
        SetUiImageSource(&TestImages);
        ResetSharedUiImages();
        RegisterToolkitControls();
        photo = dir / "p.jpg";
        MakePhoto(photo);
        for (const String16& t : {String16(u"Sea"), kTag33}) {
            auto node = std::make_unique<CSearchNode>(t.c_str());
            // Marked as both album and tag node, the two children are what the dialog lists as its
            // defined tags.
            node->isAlbum = node->isTagNode = 1;
            tagRoot.AddChild(std::move(node));
        }
        // The photo's old record: the dialog's refresh must replace it.
        const std::vector<uint8_t> r = MakeRecord(U16(photo), u"", true);
        EXPECT_TRUE(db.ReplaceRun(r.data(), r.size(), r.size() + 64));
    }
    ~TagFixture()
    {
        // The dialog keeps a pointer to tagRoot, so it goes first.
        dialog.reset();
        tagRoot.Clear();
    }
    // Writes the item the way another program might: any bytes.
    void SetItem(const std::string& bytes, bool terminator = true)
    {
        platform::ImageMetadata meta;
        ASSERT_TRUE(meta.ReadFile(photo));
        std::vector<uint8_t> v(bytes.begin(), bytes.end());
        // Without the terminator the item ends at its last character, as a file from another
        // writer may.
        if (terminator)
            v.push_back(0);
        // Replaces the photo's tag item with the bytes as an ASCII-typed (type 2) entry.
        ASSERT_TRUE(meta.Set(platform::PropertyItem { kTagPhotoTags, 2, v }));
        ASSERT_TRUE(meta.WriteFile(photo));
    }
    // A fresh dialog on each call, wired to the photo, the tag root and the database. false when
    // the layout, the creation or OnInitDialog fails; the last test relies on this for a photo
    // that does not exist.
    bool Open()
    {
        dialog = std::make_unique<CAddTagDlg>();
        dialog->photoPath = U16(photo);
        dialog->tagRoot = &tagRoot;
        dialog->database = &db;
        // Stands in for the real message box: every box must be an error with only OK, its text is
        // recorded and it answers 1.
        dialog->messageBox = [this](const char16_t* text, int kind, int buttons) {
            EXPECT_EQ(kind, kMbError);
            EXPECT_EQ(buttons, kMbOk);
            messages.emplace_back(text);
            return 1;
        };
        // As resources/dialogs/135.dlg lays it out.
        const auto layout = platform::DialogTemplate::FromData(
            CAddTagDlg::kTemplateId,
            CodeDialogTemplate(270, 212, u"Add/Edit Tags",
                               {{u"Static", u"dlgDefined Tags", 1012, 7, 7, 105, 10},
                                {u"ListBox", u"", 1013, 7, 19, 105, 140},
                                {u"Button", u"", 1015, 118, 62, 34, 16},
                                {u"Button", u"", 1020, 118, 86, 34, 16},
                                {u"Static", u"Tag(s) in current photo", 1019, 158, 7, 105, 10},
                                {u"ListBox", u"", 1018, 158, 19, 105, 140},
                                {u"Static", u"New tag", 1016, 7, 165, 105, 10},
                                {u"Edit", u"", 1014, 7, 176, 105, 14},
                                {u"Button", u"", 1017, 118, 175, 34, 16},
                                {u"Button", u"OK", 1, 131, 192, 64, 14},
                                {u"Button", u"Cancel", 2, 199, 192, 64, 14}}));
        return layout && dialog->CreateFromTemplate(*layout, 0, 0, 0, 0) && dialog->OnInitDialog();
    }
    // The texts the list shows, which for long tags are the cut forms, not the tags themselves.
    std::vector<String16> Rows(CFlatSimpleList* list)
    {
        std::vector<String16> out;
        for (const CTreeNode* n : list->Items().children)
            out.emplace_back(n->Text());
        return out;
    }
    void Type(const char16_t* text)
    {
        // The text is placed in newTag and handed to the dialog with UpdateData(0) before the add
        // command runs, as if typed.
        dialog->newTag = text;
        dialog->UpdateData(0);
        dialog->OnCommand(CAddTagDlg::kAddNewId);
    }
    // The raw IFD0 item 0xcf61 as exiftool reports it; -u lets it show an unknown tag.
    std::string Written() { return testutil::ExifTool("-a -u -IFD0:Exif_0xcf61", photo); }
    std::vector<String16> RecordTags()
    {
        std::vector<String16> out;
        std::vector<char16_t> p(1024), t(1024);
        // One entry per record whose texts can be read, its tag text taken from the second buffer;
        // returning true keeps the walk going.
        db.ForEachRecord([&](PhotoRecord& r) {
            if (db.GetPhotoRecordTexts(&r, p.data(), t.data()))
                out.emplace_back(t.data());
            return true;
        });
        return out;
    }
    // Checks that each of the three command buttons is drawn at opacity 255 when enabled and 100
    // when not, and returns the ids of the enabled ones in that order.
    std::vector<int32_t> EnabledButtons()
    {
        std::vector<int32_t> on;
        for (int32_t id : {CAddTagDlg::kAddDefinedId, CAddTagDlg::kAddNewId, CAddTagDlg::kRemoveId}) {
            auto* b = dynamic_cast<CMessageSprite*>(dialog->GetControl(id));
            EXPECT_NE(b, nullptr);
            if (!b)
                continue;
            EXPECT_EQ(b->Opacity(), b->Enabled() ? 255 : 100);
            if (b->Enabled())
                on.push_back(id);
        }
        return on;
    }
};

} // namespace

TEST(AddTagDialog, ListsEditsAndWritesTheTags)
{
    TagFixture f;
    f.SetItem("Beach");
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.dialog->CurrentTags(), std::vector<String16>{u"Beach"});
    // A 33-character tag is listed cut and kept whole.
    EXPECT_EQ(f.Rows(f.dialog->DefinedList()), (std::vector<String16>{u"Sea", kTag33.substr(0, 29) + u".."}));
    EXPECT_EQ(f.dialog->DefinedTags(), (std::vector<String16>{u"Sea", kTag33}));
    // Nothing is selected and the edit is empty, so no button is enabled.
    EXPECT_EQ(f.EnabledButtons(), std::vector<int32_t>{});

    // Each step acts on the same open dialog; the dialog's tags and the rows of its current list
    // must then both equal tags, and at most the one given message may appear.
    struct Step { const char* why; std::function<void(TagFixture&)> act; std::vector<String16> tags; String16 message; };
    const Step steps[] = {
        {"a defined tag", [](TagFixture& f) {
             f.dialog->DefinedList()->SetSelection(0, false, false);
             f.dialog->OnCommand(CAddTagDlg::kAddDefinedId);
         }, {u"Beach", u"Sea"}, u""},
        {"a defined tag the program may not write", [](TagFixture& f) {
             f.dialog->DefinedList()->SetSelection(1, false, false);
             f.dialog->OnCommand(CAddTagDlg::kAddDefinedId);
         }, {u"Beach", u"Sea"}, u"TagTooLong"},
        {"the same tag in other letters", [](TagFixture& f) { f.Type(u"bEACH"); }, {u"Beach", u"Sea"}, u""},
        {"two words", [](TagFixture& f) { f.Type(u"two words"); }, {u"Beach", u"Sea"}, u"Tagnoblank"},
        {"a new tag", [](TagFixture& f) { f.Type(u"dunes"); }, {u"Beach", u"Sea", u"dunes"}, u""},
        {"a tag inside another is another tag", [](TagFixture& f) { f.Type(u"Se"); }, {u"Beach", u"Sea", u"dunes", u"Se"}, u""},
        {"removing the selected tag", [](TagFixture& f) {
             // Row 3 is "Se", the tag added by the step before.
             f.dialog->CurrentList()->SetSelection(3, false, false);
             f.dialog->OnCommand(CAddTagDlg::kRemoveId);
         }, {u"Beach", u"Sea", u"dunes"}, u""},
        {"removing with nothing selected", [](TagFixture& f) { f.dialog->OnCommand(CAddTagDlg::kRemoveId); },
         {u"Beach", u"Sea", u"dunes"}, u""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        f.messages.clear();
        s.act(f);
        EXPECT_EQ(f.dialog->CurrentTags(), s.tags);
        EXPECT_EQ(f.Rows(f.dialog->CurrentList()), s.tags);
        EXPECT_EQ(f.messages, s.message.empty() ? std::vector<String16>{} : std::vector<String16>{s.message});
    }
    EXPECT_EQ(f.dialog->newTag, u"") << "an added tag leaves the edit empty";
    // With the edit empty and the first defined tag selected, add-defined is the only enabled
    // button.
    f.Type(u"");
    f.dialog->DefinedList()->SetSelection(0, false, false);
    f.dialog->UpdateButtons();
    EXPECT_EQ(f.EnabledButtons(), std::vector<int32_t>{CAddTagDlg::kAddDefinedId});

    const std::vector<uint8_t> before = testutil::ReadAll(f.photo);
    f.dialog->OnOK();
    EXPECT_EQ(f.dialog->Result(), 1);
    // The tags are joined by single spaces in list order.
    EXPECT_EQ(f.Written(), "Beach Sea dunes");
    // The JPEG scan data is unchanged, so writing the tags leaves the image itself untouched.
    EXPECT_EQ(testutil::JpegScanData(testutil::ReadAll(f.photo)), testutil::JpegScanData(before));
    EXPECT_EQ(f.RecordTags(), std::vector<String16>{u"Beach Sea dunes"}) << "one record, refreshed";

    // Every tag removed: the photo has none.
    ASSERT_TRUE(f.Open());
    for (int i = 0; i < 3; ++i) {
        // The rows move up after each removal, so row 0 three times removes all three tags.
        f.dialog->CurrentList()->SetSelection(0, false, false);
        f.dialog->OnCommand(CAddTagDlg::kRemoveId);
    }
    EXPECT_TRUE(f.dialog->CurrentTags().empty());
    f.dialog->OnOK();
    EXPECT_EQ(f.dialog->Result(), 1);
    EXPECT_EQ(f.Written(), "");
    // The record is kept with an empty tag text.
    EXPECT_EQ(f.RecordTags(), std::vector<String16>{u""});
}

TEST(AddTagDialog, EightTagsOf31CharactersFillTheItemAndANinthIsRefused)
{
    TagFixture f;
    ASSERT_TRUE(f.Open());
    std::string expected;
    // c runs 'a' to 'h': eight tags of 31 characters plus seven spaces make 8*31 + 7 = 255 bytes.
    for (char c = 'a'; c < 'a' + 8; ++c) {
        const std::string tag = std::string(1, c) + std::string(30, 'x');
        ASSERT_EQ(f.dialog->AddTag(U16(tag)), 1);
        expected += (expected.empty() ? "" : " ") + tag;
    }
    EXPECT_EQ(expected.size(), 255u);
    f.dialog->OnOK();
    EXPECT_EQ(f.dialog->Result(), 1);
    EXPECT_EQ(f.Written(), expected);

    // Either ninth tag takes the item past 255 bytes: AddTag still accepts it, and the refusal
    // comes at OK.
    for (const char16_t* ninth : {u"z", u"\u00E9"}) {
        ASSERT_TRUE(f.Open());
        const std::vector<uint8_t> before = testutil::ReadAll(f.photo);
        ASSERT_EQ(f.dialog->AddTag(ninth), 1);
        f.messages.clear();
        f.dialog->OnOK();
        EXPECT_EQ(f.messages, std::vector<String16>{u"TagTooLong"});
        EXPECT_NE(f.dialog->Result(), 1) << "the dialog stays open";
        // The refused OK leaves the file byte for byte as it was.
        EXPECT_EQ(testutil::ReadAll(f.photo), before);
    }
}

TEST(AddTagDialog, ForeignTagsAreShownCutAndWrittenBackWhole)
{
    TagFixture f;
    // 40 characters, a repeated word and more than 255 bytes in all.
    const std::string long40(40, 'q');
    // 40 + 8 characters, then 30 words of 8 (w0 to w9) or 9 (w10 to w29) characters: 308 bytes and
    // 33 tags, "sea" and "SEA" both kept as read.
    std::string foreign = long40 + " sea SEA";
    for (int i = 0; i < 30; ++i)
        foreign += " w" + std::to_string(i) + "xxxxx";
    ASSERT_GT(foreign.size(), 255u);
    f.SetItem(foreign, false);
    ASSERT_TRUE(f.Open());
    ASSERT_EQ(f.dialog->CurrentTags().size(), 33u);
    EXPECT_EQ(f.dialog->CurrentTags()[0], U16(long40));
    EXPECT_EQ(f.Rows(f.dialog->CurrentList())[0], U16(long40.substr(0, 29) + ".."));

    // Unchanged, OK keeps the item byte for byte.
    f.dialog->OnOK();
    EXPECT_EQ(f.dialog->Result(), 1);
    EXPECT_EQ(f.Written(), foreign);

    // Adding to tags that already overflow is refused, not cut.
    ASSERT_TRUE(f.Open());
    // The tags already pass 255 bytes, so any addition fails at OK with "TagTooLong" and the item
    // stays as it was.
    ASSERT_EQ(f.dialog->AddTag(u"boat"), 1);
    f.dialog->OnOK();
    EXPECT_EQ(f.messages, std::vector<String16>{u"TagTooLong"});
    EXPECT_EQ(f.Written(), foreign);

    // Down to the long tag: it is written whole.
    ASSERT_TRUE(f.Open());
    while (f.dialog->CurrentTags().size() > 1) {
        // Row 1 is removed each time, so only row 0, the 40-character tag, is left; it is written
        // back whole although longer than the 33-character tag the dialog refuses to add.
        f.dialog->CurrentList()->SetSelection(1, false, false);
        f.dialog->OnCommand(CAddTagDlg::kRemoveId);
    }
    f.dialog->OnOK();
    EXPECT_EQ(f.dialog->Result(), 1);
    EXPECT_EQ(f.Written(), long40);

    // A photo that cannot be read does not open the dialog.
    f.photo = f.dir / "missing.jpg";
    EXPECT_FALSE(f.Open());
}
