/*
 * Tests the JPEG save dialog and the preset records it keeps, down to the raw bytes, the file
 * format and the dialog's behaviour. Preset tests build records with MakeJpegPresetRecord, read
 * them back at fixed byte offsets and round-trip them through ParseJpegPresetFile, PresetList and
 * the store and find helpers. Dialog tests use one fixture that swaps in a scripted file chooser
 * and answer queue, points XDG_CONFIG_HOME at a temporary folder and opens a noisy picture. Each
 * dialog test then sends commands and menu picks, and calls Settle after each change so the
 * background encode finishes before its results are checked. Tests that load the shipped string
 * tables install a text source and must reset it to nullptr before they end.
 */
#include "batch/JpegSaveDialog.h"

#include "batch/JpegPresets.h"
#include "batch/SavePanel.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/DocumentUi.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/ErrorText.h"
#include "ui/StringTable.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ui/UiSeams.h"

#include "dialogs/tests/DialogTestSupport.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>

using namespace dialogtest;
using namespace testutil;

namespace {

std::u16string U(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

// Starts from InitJpegSaveOptions so every field not named here keeps its default; policy and
// target default to zero, so Options(60) is a preset with no size policy.
JpegSaveOptions Options(int quality, uint8_t policy = 0, int targetKB = 0)
{
    JpegSaveOptions o;
    InitJpegSaveOptions(o);
    o.quality = quality;
    o.targetPolicy = policy;
    o.targetKB = targetKB;
    return o;
}

// Raw view of the options so tests can check the stored layout byte by byte at the same offsets a
// preset record uses after its 64-byte name.
const uint8_t* Bytes(const JpegSaveOptions& o)
{
    return reinterpret_cast<const uint8_t*>(&o);
}

// Scripted save chooser: it records every start folder it was given, keeps last folders per key in
// a map, and answers with `answer`, where an empty answer acts as a cancel.
struct Chooser : IFileDialogs {
    std::u16string answer;
    std::vector<std::u16string> starts;
    std::map<std::u16string, std::u16string> last;
    bool ChooseSaveFile(const std::u16string& ext, const std::u16string& start, std::u16string& path) override
    {
        starts.push_back(start);
        if (answer.empty())
            return false;
        path = answer;
        // Adds the extension only when the part after the last slash has no dot; with no slash,
        // find_last_of gives npos and npos + 1 wraps to 0, so the whole path is searched. Example:
        // "/tmp/copy" becomes "/tmp/copy.jpg" when ext is "jpg".
        if (path.find(u'.', path.find_last_of(u'/') + 1) == std::u16string::npos)
            path += u"." + ext;
        return true;
    }
    // count() is checked first so an unknown key returns empty without operator[] inserting it.
    std::u16string GetLastPath(const std::u16string& key) override { return last.count(key) ? last[key] : u""; }
    void SetLastPath(const std::u16string& key, const std::u16string& folder) override { last[key] = folder; }
};

} // namespace

// ---- preset records ------------------------------------------------------------------------

TEST(JpegPresets, StoredRecordClearsWhatBelongsToOneRun)
{
    // Sets both kept fields and per-run fields so the record shows which ones survive storing.
    JpegSaveOptions o = Options(77, 2, 300);
    o.deriveTable = 1;
    o.deblock = 1;
    o.smoothing = 40;
    o.outputFlags = 6;
    o.reserved9 = 1;
    o.limitMode = 3;
    o.limitValue = 1600;
    std::u16string path = u"/tmp/x.jpg";
    std::copy(path.begin(), path.end(), o.path);
    o.sourceSlot = 0x1122334455667788ull;
    o.workSlot = 7;
    o.callers[0] = 9;
    // The name is longer than the 31 characters that fit, so it must be cut.
    const std::vector<uint8_t> r = MakeJpegPresetRecord(u"An overly long preset name that goes on", o);
    // 2432 bytes per record: 64 bytes of UTF-16 name followed by 2368 bytes of options.
    ASSERT_EQ(r.size(), 2432u);
    // 31 code units of text plus a terminator fill the 32 char16_t of the name field.
    EXPECT_EQ(JpegPresetName(r), u"An overly long preset name that");
    EXPECT_EQ(r[62] | r[63], 0) << "the name keeps its terminator";
    // The options image starts right after the name field.
    const uint8_t* opt = r.data() + 64;
    struct Byte {
        size_t offset;
        int value;
    } kept[] = {{0, 2}, {4, 77}, {8, 2}, {9, 1}, {10, 0}, {11, 1}, {12, 0}, {16, 3}, {20, 1600 & 0xFF}, {21, 1600 >> 8},
                {24, 2}, {28, 300 & 0xFF}, {29, 300 >> 8}, {32, 0}, {34, 0}};
    for (const Byte& b : kept)
        EXPECT_EQ(opt[b.offset], b.value) << "offset " << b.offset;
    // The slot region holds pointers of one run; a stored record must hold none, so all of it is
    // zero.
    for (size_t i = 2088; i < 2368; ++i)
        ASSERT_EQ(opt[i], 0) << "slot byte " << i;
}

TEST(JpegPresets, DuplicatesIgnoreTheSlotsAndRunFieldsAndTheListStopsAt100)
{
    // The list starts empty here; nothing is loaded.
    PresetList list(kJpegSavePresets);
    JpegSaveOptions a = Options(80, 2, 200);
    // A record from a file whose slots hold old pointers is still the same preset.
    std::vector<uint8_t> fromFile = MakeJpegPresetRecord(u"Web", a);
    // Fills the first 16 slot bytes of the options with junk, the way a file written by an older
    // run might carry stale pointers.
    for (size_t i = 64 + 2088; i < 64 + 2104; ++i)
        fromFile[i] = uint8_t(i);
    ASSERT_TRUE(list.Append(fromFile));
    JpegSaveOptions run = a;
    run.smoothing = 30; // blur and the adaptive table are not kept, so they do not tell presets apart
    run.deriveTable = 1;
    run.outputFlags = 6;
    run.sourceSlot = 42;
    // Index 0 means the run options match the stored record once slots and run fields are ignored;
    // a different quality (81) matches nothing and gives -1.
    EXPECT_EQ(FindSameJpegPreset(list, run), 0);
    EXPECT_EQ(FindSameJpegPreset(list, Options(81, 2, 200)), -1);

    // Other letter case: the settings change, the preset keeps its own name.
    size_t index = 9;
    // The index starts at 9 to prove the call overwrites it with the replaced row.
    EXPECT_EQ(StoreJpegPreset(list, u"wEB", Options(60), &index), JpegPresetStore::Replaced);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(JpegPresetName(list.Record(0)), u"Web");
    JpegSaveOptions back;
    ASSERT_TRUE(ReadJpegPresetOptions(list.Record(0), back));
    EXPECT_EQ(back.quality, 60);

    // "Web" takes row 0 and "p1".."p99" take rows 1..99, so the list reaches 100 and "p7" sits at
    // index 7.
    for (int i = 1; i < 100; ++i)
        ASSERT_EQ(StoreJpegPreset(list, u"p" + platform::Utf8ToUtf16(std::to_string(i)), Options(i)),
                  JpegPresetStore::Appended);
    EXPECT_EQ(list.Count(), 100u);
    // Storing a 101st preset is refused and leaves the list at 100.
    EXPECT_EQ(StoreJpegPreset(list, u"one too many", Options(50)), JpegPresetStore::Full);
    EXPECT_EQ(list.Count(), 100u);
    // Only the last argument differs: with false "P7" does not find "p7"; with true it finds row
    // 7.
    EXPECT_EQ(FindJpegPresetByName(list, u"P7", false), -1);
    EXPECT_EQ(FindJpegPresetByName(list, u"P7", true), 7);
}

TEST(JpegPresets, AFileIsReadIntoRangeAndCutAtTheMenuLimit)
{
    // Each case writes bad bytes at one options offset and names the byte to check after reading,
    // together with its expected value.
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
        size_t checkOffset;
        int expected;
    } cases[] = {
        {"quality 0", 4, {0, 0, 0, 0}, 4, 1},
        {"quality 250", 4, {250, 0, 0, 0}, 4, 100},
        {"negative quality", 4, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 1},
        {"chroma 9", 8, {9}, 8, 2},
        {"EXIF 7", 9, {7}, 9, 2},
        {"size mode 9", 16, {9}, 16, 0},
        {"negative size", 20, {0, 0, 0, 0x80}, 23, 0},
        {"policy 5", 24, {5}, 24, 0},
        {"negative target", 28, {0xFF, 0xFF, 0xFF, 0xFF}, 28, 0},
        {"flags", 32, {6}, 32, 0},
        {"path", 34, {'/', 0}, 34, 0},
        {"version", 0, {7}, 0, 2},
        {"slot", 2090, {0xAB}, 2090, 0},
    };
    for (const Case& c : cases) {
        // Two-byte little-endian header holding the record size: 0x80 + 0x09 * 256 = 2432.
        std::vector<uint8_t> file{0x80, 0x09}; // 2432
        std::vector<uint8_t> record = MakeJpegPresetRecord(u"x", Options(50));
        // Offsets are relative to the options, which follow the 64-byte name in the record.
        std::copy(c.bytes.begin(), c.bytes.end(), record.begin() + 64 + long(c.offset));
        file.insert(file.end(), record.begin(), record.end());
        std::vector<JpegPresetEntry> presets;
        ASSERT_TRUE(ParseJpegPresetFile(file, presets)) << c.what;
        ASSERT_EQ(presets.size(), 1u) << c.what;
        // For "negative size" the high byte at 23 was set to 0x80; reading it back as 0 shows the
        // whole int was reset.
        EXPECT_EQ(Bytes(presets[0].options)[c.checkOffset], c.expected) << c.what;
    }
    // 120 records: the menu can offer 100.
    std::vector<uint8_t> file{0x80, 0x09};
    // More rows than the menu shows; parsing keeps the first 100.
    for (int i = 0; i < 120; ++i) {
        const std::vector<uint8_t> r = MakeJpegPresetRecord(u"n", Options(50));
        file.insert(file.end(), r.begin(), r.end());
    }
    std::vector<JpegPresetEntry> presets;
    ASSERT_TRUE(ParseJpegPresetFile(file, presets));
    EXPECT_EQ(presets.size(), 100u);
    // A header of 2433 no longer matches the record size, so the whole file is rejected.
    file[0] = 0x81; // 2433: refused
    EXPECT_FALSE(ParseJpegPresetFile(file, presets));
}

TEST(JpegPresets, TheProgramFolderShipsPresetsAFreshUserReads)
{
    TempFolder home;
    // An empty per-user config folder, so Load can only find the list in the program folder.
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    PresetList list(kJpegSavePresets);
    list.programFolder = platform::Utf8ToUtf16(ProgramDir());
    ASSERT_TRUE(list.Load());
    // Cleared at once because the environment is shared by every test that follows.
    unsetenv("XDG_CONFIG_HOME");
    // Rebuilds a preset file from the loaded records so the shipped list goes through the same
    // parser as a user file.
    std::vector<uint8_t> file{0x80, 0x09};
    for (size_t i = 0; i < list.Count(); ++i)
        file.insert(file.end(), list.Record(i).begin(), list.Record(i).end());
    std::vector<JpegPresetEntry> presets;
    ASSERT_TRUE(ParseJpegPresetFile(file, presets));
    ASSERT_GE(presets.size(), 2u);
    bool web = false;
    for (const JpegPresetEntry& p : presets) {
        EXPECT_FALSE(p.name.empty());
        // Stored as the dialog stores them: the reader changed nothing.
        EXPECT_EQ(std::memcmp(&p.options, list.Record(&p - presets.data()).data() + 64, sizeof p.options), 0)
            << platform::Utf16ToUtf8(p.name);
        // At least one shipped row must have size policy 2 with a 200 KB target.
        web = web || (p.options.targetPolicy == 2 && p.options.targetKB == 200);
    }
    EXPECT_TRUE(web) << "a 200 KB row for the save panel";
}

namespace {
// Table the text source reads from; null means keys are shown as they are.
StringTable* g_presetTexts = nullptr;
const char16_t* PresetText(const char16_t* key)
{
    // Falls back to the key itself when there is no table or no entry, so untranslated names stay
    // readable.
    const char16_t* text = g_presetTexts ? g_presetTexts->FindText(key) : nullptr;
    return text ? text : key;
}
} // namespace

TEST(JpegPresets, TheShippedNamesAreShownInTheUsersLanguage)
{
    TempFolder home;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    PresetList list(kJpegSavePresets);
    list.programFolder = platform::Utf8ToUtf16(ProgramDir());
    ASSERT_TRUE(list.Load());
    unsetenv("XDG_CONFIG_HOME");
    // Each case gives a stored preset name and the name expected on screen in English and in
    // German.
    struct Case { const char16_t* stored; const char16_t* english; const char16_t* german; };
    const Case cases[] = {
        {u"Web 200 KB", u"Web 200 KB", u"Web 200 KB"},
        {u"E-mail 1600 px", u"E-mail 1600 px", u"E-Mail 1600 px"},
        {u"Small 100 KB", u"Small 100 KB", u"Klein 100 KB"},
        {u"Best quality", u"Best quality", u"Beste Qualit\u00e4t"},
        {u"My own", u"My own", u"My own"}, // a user's name is shown as typed
        {u"Preset", u"Preset", u"Preset"}, // even when it happens to be a key of the table
    };
    // German is parsed over the English table, so its entries replace the English ones and keys
    // missing in German keep English text.
    for (const char* language : {"en", "de"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        const bool german = std::string(language) == "de";
        if (german) {
            ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
        }
        g_presetTexts = &texts;
        // JpegPresetShownName reads text through this source; it must be cleared at the end of
        // each pass.
        SetUiTextSource(&PresetText);
        for (const Case& c : cases)
            EXPECT_EQ(JpegPresetShownName(c.stored), std::u16string(german ? c.german : c.english))
                << language << " " << platform::Utf16ToUtf8(c.stored);
        // Every preset the program ships has its own entry in the table.
        for (size_t i = 0; i < list.Count(); ++i) {
            const std::u16string name = JpegPresetName(list.Record(i));
            // Shipped names are translated through the "jpgpreset:" prefix, so each one needs that
            // key in the table.
            EXPECT_NE(texts.FindText((u"jpgpreset:" + name).c_str()), nullptr)
                << language << ": no text for " << platform::Utf16ToUtf8(name);
        }
        SetUiTextSource(nullptr);
        g_presetTexts = nullptr;
    }
}

// ---- the dialog ----------------------------------------------------------------------------

namespace {

// Fixture for dialog tests: an editor world with one document, a temporary folder for config and
// outputs, the scripted chooser, and queues for the answers to text questions and the captions
// asked.
class JpegSaveDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The previous chooser is saved so TearDown can put it back; the document UI is global and
        // other tests share it.
        previous = TheDocumentUi().fileDialogs;
        TheDocumentUi().fileDialogs = &chooser;
        // The per-user preset file is written under this folder, so tests can check its size.
        config = folder / "config";
        std::filesystem::create_directories(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override
    {
        TheDocumentUi().fileDialogs = previous;
        unsetenv("XDG_CONFIG_HOME");
    }
    // A document of one noisy layer (a plain one would fit any target at once).
    void OpenPicture(int width, int height)
    {
        ImageBuffer16 picture{};
        ASSERT_TRUE(AllocImage16(picture, width, height));
        // Linear congruential noise from a fixed seed, so every run gets the same picture. Colour
        // channels fall in 20000..39999 and alpha is fully opaque.
        uint32_t seed = 12345;
        for (uint32_t i = 0; i < picture.pixelCount; ++i)
            for (int c = 0; c < 4; ++c) {
                seed = seed * 1103515245u + 12345u;
                picture.data[size_t(i) * 4 + c] = c == 3 ? 0xFFFF : uint16_t(20000 + (seed >> 16) % 20000);
            }
        w.OpenDocument(picture);
        // The local buffer is freed right after it is handed to the document.
        FreeImageBuffer(picture);
    }
    std::unique_ptr<CJpgSaveDlg> Open(const std::u16string& path = u"", ImageInfo* info = nullptr, CZDDoc* doc = nullptr)
    {
        auto d = std::make_unique<CJpgSaveDlg>(doc ? doc : &w.doc, path, info);
        // Dialog text questions read from `answers` in order; an empty queue answers as a cancel.
        // Each caption is recorded so tests can check which question was asked.
        d->SetTextQuestion([this](const char16_t* caption, std::u16string& text) {
            questions.push_back(caption);
            if (answers.empty())
                return false;
            text = answers.front();
            answers.erase(answers.begin());
            return true;
        });
        // Returns nullptr when building or initialising the dialog fails; the dialog is pushed as
        // modal only after both succeed.
        if (!CreateDialogFromTemplate(*d, CJpgSaveDlg::kTemplateId) || !d->OnInitDialog())
            return nullptr;
        w.t.window->PushModal(d.get());
        return d;
    }
    bool Settle(CJpgSaveDlg& d)
    {
        // Idle means both no dialog job in flight and an idle shared algorithm thread; an encode
        // may still be running on the thread after the dialog's job flag clears. 120000 is the
        // wait limit passed to PumpUntil.
        return w.PumpUntil([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); }, 120000);
    }
    void Close(std::unique_ptr<CJpgSaveDlg>& d)
    {
        // A result of 0 means the dialog is still open, so it is cancelled before being popped; a
        // dialog closed by OK is popped as it is.
        if (d->Result() == 0)
            d->OnCancel();
        w.t.window->PopModal(d.get());
        d.reset();
    }
    bool Enabled(CJpgSaveDlg& d, int32_t id)
    {
        // A control that is missing or not a message sprite counts as disabled.
        auto* s = dynamic_cast<CMessageSprite*>(d.GetControl(id));
        return s && s->Enabled();
    }
    std::u16string ButtonText(CJpgSaveDlg& d, int32_t id)
    {
        auto* b = dynamic_cast<CSButton*>(d.GetControl(id));
        // "?" marks a missing control or one that is not a button, so a text comparison fails
        // instead of crashing.
        return b ? std::u16string(b->Caption()) : u"?";
    }

    DialogWorld w;
    TempFolder folder;
    std::string config;
    Chooser chooser;
    IFileDialogs* previous = nullptr;
    std::vector<std::u16string> answers;
    std::vector<std::u16string> questions;
};

} // namespace

TEST_F(JpegSaveDialog, PreviewEncodesWithoutWritingAndShowsTheDecodedPicture)
{
    OpenPicture(320, 240);
    auto d = Open();
    ASSERT_NE(d, nullptr);
    // There are no presets yet, so there is nothing to delete.
    EXPECT_FALSE(Enabled(*d, CJpgSaveDlg::kDeletePresetId));
    EXPECT_FALSE(Enabled(*d, CJpgSaveDlg::kTargetId)) << "no size policy: no target";
    ASSERT_TRUE(Settle(*d));
    // Opening starts an estimate encode; after settling, a size and a decoded picture are ready
    // and nothing has been written to disk.
    ASSERT_TRUE(d->Encoded());
    EXPECT_GT(d->LastEncodedSize(), 1000);
    // Preview encodes carry the estimate flag in outputFlags; 90 is the starting quality.
    EXPECT_EQ(d->Options().outputFlags & JpegOutputEstimate, JpegOutputEstimate);
    EXPECT_EQ(d->Options().quality, 90);
    ASSERT_EQ(d->Shown().width, 320);
    // The after view is the decoded JPEG: close to the source, never the same bytes.
    EXPECT_NE(std::memcmp(d->Shown().data, d->Source().data, d->Source().byteSize), 0);
    // Without a file the source size is width times height times 3: 320 * 240 * 3 = 230400.
    EXPECT_EQ(d->SourceBytes(), 320u * 240u * 3u) << "no file: the raw size";
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()) || !std::filesystem::exists(folder / "x.jpg"));
    // A lower quality makes a smaller file.
    const int64_t at90 = d->LastEncodedSize();
    // Moving the slider queues a new preview encode; the pump delivers it and Settle waits for its
    // result.
    FindSlider(*d, CJpgSaveDlg::kQualityId)->SetValue(30, 1);
    w.t.Pump();
    ASSERT_TRUE(Settle(*d));
    EXPECT_LT(d->LastEncodedSize(), at90);
    EXPECT_EQ(d->LastQuality(), 30);
    Close(d);
}

TEST_F(JpegSaveDialog, PresetsChosenSavedTwiceReplacedAndDeleted)
{
    OpenPicture(160, 120);
    auto d = Open();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Settle(*d));
    // Save the current settings as "Web".
    answers = {u"Web"};
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kSavePresetId);
    ASSERT_EQ(d->Presets().Count(), 1u);
    EXPECT_EQ(questions.back(), u"dlgPreset");
    // Unchanged, a second save names the first preset and asks for no name.
    const size_t asked = questions.size();
    // Gives the "same preset" message a %s format so the check below can see the preset name
    // filled into the message.
    SetUiTextSource([](const char16_t* key) -> const char16_t* {
        return std::u16string_view(key) == u"samesavepreset" ? u"The preset %s already has these settings." : nullptr;
    });
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kSavePresetId);
    SetUiTextSource(nullptr);
    // No name was asked: the unchanged settings were matched to the existing preset instead.
    EXPECT_EQ(questions.size(), asked);
    ASSERT_FALSE(w.messages.empty());
    EXPECT_NE(w.messages.back().key.find(u"Web"), std::u16string::npos) << platform::Utf16ToUtf8(w.messages.back().key);
    EXPECT_EQ(d->Presets().Count(), 1u);

    // Another quality under the same name in other letters: replaced, the name kept.
    FindSlider(*d, CJpgSaveDlg::kQualityId)->SetValue(55, 1);
    w.t.Pump();
    ASSERT_TRUE(Settle(*d));
    // Case-insensitive match on "Web": the settings are replaced and the stored name keeps its
    // first spelling.
    answers = {u"WEB"};
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kSavePresetId);
    ASSERT_EQ(d->Presets().Count(), 1u);
    EXPECT_EQ(JpegPresetName(d->Presets().Record(0)), u"Web");
    JpegSaveOptions stored;
    ASSERT_TRUE(ReadJpegPresetOptions(d->Presets().Record(0), stored));
    EXPECT_EQ(stored.quality, 55);

    // A second preset with a size policy, written to the per-user file.
    Send(w, d.get(), MSG_MENU_COMMAND, CJpgSaveDlg::kMenuPolicy + 2);
    Send(w, d.get(), MSG_MENU_COMMAND, CJpgSaveDlg::kMenuSizeMode + 3);
    ASSERT_TRUE(Settle(*d));
    answers = {u"Small"};
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kSavePresetId);
    ASSERT_EQ(d->Presets().Count(), 2u);
    // The user file holds its 2-byte header and one 2432-byte record per preset: 2 + 2 * 2432 =
    // 4866 bytes.
    EXPECT_EQ(std::filesystem::file_size(config + "/Velmora Softwares/jpgsave.set"), 2u + 2 * 2432u);

    // Choosing "Web" takes quality and size settings, not chroma, table, extra pass or blur.
    auto* hqc = dynamic_cast<CSCheckBox*>(d->GetControl(CJpgSaveDlg::kFullChromaId));
    ASSERT_NE(hqc, nullptr);
    // Flips full chroma and moves blur, so it can be seen that choosing a preset leaves both
    // alone.
    hqc->SetText(d->m_fullChroma ? u"0" : u"1");
    const uint32_t chroma = d->m_fullChroma ? 0 : 1;
    FindSlider(*d, CJpgSaveDlg::kBlurId)->SetValue(25, 0);
    // "Web" was saved before the policy and size mode were set, so choosing it brings both back to
    // 0 and restores quality 55.
    Send(w, d.get(), MSG_MENU_COMMAND, CJpgSaveDlg::kMenuPreset + 0);
    ASSERT_TRUE(Settle(*d));
    EXPECT_EQ(d->Quality(), 55);
    EXPECT_EQ(d->m_policy, 0);
    EXPECT_EQ(d->m_sizeMode, 0);
    EXPECT_EQ(d->m_fullChroma, chroma);
    EXPECT_EQ(SliderValue(*d, CJpgSaveDlg::kBlurId), 25);
    EXPECT_EQ(d->PresetName(), u"Web");
    EXPECT_EQ(ButtonText(*d, CJpgSaveDlg::kPresetButtonId), u"Web");
    EXPECT_TRUE(Enabled(*d, CJpgSaveDlg::kDeletePresetId));

    // A setting menu makes the name the default again.
    Send(w, d.get(), MSG_MENU_COMMAND, CJpgSaveDlg::kMenuExif + 0);
    EXPECT_EQ(d->PresetName(), UiText(u"jpgpresetdefault"));
    EXPECT_FALSE(Enabled(*d, CJpgSaveDlg::kDeletePresetId));

    // Delete removes the chosen preset (exact name) from memory and file.
    Send(w, d.get(), MSG_MENU_COMMAND, CJpgSaveDlg::kMenuPreset + 1);
    ASSERT_EQ(d->PresetName(), u"Small");
    // Deletes the chosen "Small"; the file shrinks to 2 + 2432 = 2434 bytes.
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kDeletePresetId);
    ASSERT_EQ(d->Presets().Count(), 1u);
    EXPECT_EQ(JpegPresetName(d->Presets().Record(0)), u"Web");
    EXPECT_EQ(std::filesystem::file_size(config + "/Velmora Softwares/jpgsave.set"), 2u + 2432u);
    ASSERT_TRUE(Settle(*d));
    Close(d);
}

TEST_F(JpegSaveDialog, FileNameSuffixesFollowTheLastRun)
{
    OpenPicture(2000, 1500);
    // The proposed folder comes from the last folder stored under "SaveJPG", not from the
    // document's own folder.
    chooser.last[u"SaveJPG"] = u"/saved/here";
    auto d = Open(u"/photos/trip.IMG_3.jpg");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Settle(*d));
    // Only the final ".jpg" is removed, so the inner dot of "trip.IMG_3" stays.
    EXPECT_EQ(d->ProposedFileName(), u"/saved/here/trip.IMG_3");
    // Longer side 1024: 1024 x 768; no size policy, so no "-K".
    Send(w, d.get(), MSG_MENU_COMMAND, CJpgSaveDlg::kMenuSizeMode + 3);
    ASSERT_TRUE(Settle(*d));
    EXPECT_EQ(d->ProposedFileName(), u"/saved/here/trip.IMG_3-1024x768");
    EXPECT_FALSE(Enabled(*d, CJpgSaveDlg::kTargetId));
    // A size policy adds the size of the last run, with 512 bytes for metadata when there is no
    // photo information.
    Send(w, d.get(), MSG_MENU_COMMAND, CJpgSaveDlg::kMenuPolicy + 2);
    ASSERT_TRUE(Settle(*d));
    EXPECT_TRUE(Enabled(*d, CJpgSaveDlg::kTargetId));
    // The K suffix is (512 + encoded size) / 1024 with integer division; an encoded size of 150000
    // gives 150512 / 1024 = 146, so "-146K".
    const std::u16string expected = u"/saved/here/trip.IMG_3-1024x768-" +
                                    U(std::to_string(int((512 + d->LastEncodedSize()) / 1024))) + u"K";
    EXPECT_EQ(d->ProposedFileName(), expected);
    // 200 * 1024 - 512 + 512 is 204800, the target in bytes.
    EXPECT_LE(d->LastEncodedSize(), 200 * 1024 - 512 + 512) << "within the 200 KB target";
    Close(d);

    // No document path: the untitled name.
    auto u = Open();
    ASSERT_NE(u, nullptr);
    ASSERT_TRUE(Settle(*u));
    EXPECT_EQ(u->ProposedFileName(), UiText(u"untitle"));
    Close(u);
}

TEST_F(JpegSaveDialog, SizeSearchSetsTheQualityOr99WhenItFitsAtOnce)
{
    OpenPicture(400, 300);
    auto d = Open();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Settle(*d));
    // Far above what the picture needs at quality 100.
    answers = {u"5000"};
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kAdjustId);
    EXPECT_EQ(questions.back(), u"inputsize");
    EXPECT_EQ(d->Quality(), 99);
    ASSERT_TRUE(Settle(*d));
    // A tight target lowers it, and the preview at that quality fits.
    answers = {u"40"};
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kAdjustId);
    ASSERT_TRUE(Settle(*d));
    EXPECT_LT(d->Quality(), 99);
    // 40 KB is 40960 bytes; the preview at the chosen quality must not exceed it.
    EXPECT_LE(d->LastEncodedSize(), 40 * 1024);
    // Cancelled or zero: nothing changes.
    const int q = d->Quality();
    // One answer is queued for two commands: the first answers 0 and the second finds the queue
    // empty and cancels; neither moves the quality.
    answers = {u"0"};
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kAdjustId);
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kAdjustId);
    EXPECT_EQ(d->Quality(), q);
    Close(d);
}

TEST_F(JpegSaveDialog, SaveCopyStaysOpenOkClosesAndMetadataIsKept)
{
    const std::string photo = folder / "photo.jpg";
    // Convert and exiftool are external tools; the copy is checked to still carry the Make tag
    // written here.
    ASSERT_TRUE(Convert("-seed 3 -size 480x360 plasma:fractal", photo));
    ASSERT_EQ(Shell("exiftool -overwrite_original -Make=Testmaker -Model=T1 " + Quote(photo)), 0);
    CZDDoc doc;
    ASSERT_EQ(doc.OpenImage(U(photo)), 1);
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(U(photo).c_str()), 1);
    // The dialog encodes `doc`, opened from the file; the fixture's own document only fills the
    // editor page.
    OpenPicture(64, 64); // the editor page behind the dialog
    auto d = Open(U(photo), &info, &doc);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Settle(*d));
    // With a file behind the document, the source size is the file's size, not the raw pixel size.
    EXPECT_EQ(d->SourceBytes(), std::filesystem::file_size(photo));

    // No extension is given, so the chooser appends one and the copy lands at copy.jpg.
    chooser.answer = U(folder / "copy");
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kSaveCopyId);
    ASSERT_TRUE(Settle(*d));
    const std::string copy = folder / "copy.jpg";
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(ExifTool("-Make", copy), "Testmaker");
    EXPECT_EQ(d->Result(), 0) << "still open";
    // 1 and 2 are the OK and Cancel ids; after a copy the dialog stays usable.
    for (int32_t id : {1, 2, CJpgSaveDlg::kAdjustId, CJpgSaveDlg::kSaveCopyId})
        EXPECT_TRUE(Enabled(*d, id)) << id;
    // The folder of the copy is stored with a trailing slash as the next start folder.
    EXPECT_EQ(chooser.last[u"SaveJPG"], U(folder.path() + "/"));

    // OK over the existing file: asked once; No keeps it.
    const auto before = std::filesystem::last_write_time(copy);
    // w.answer is the reply the message box stub returns; this one is the No the comment above
    // refers to.
    w.answer = 7;
    const size_t messages = w.messages.size();
    Send(w, d.get(), MSG_COMMAND, 1);
    ASSERT_TRUE(Settle(*d));
    // Exactly one message, the overwrite question; with No the file's write time stays the same.
    ASSERT_EQ(w.messages.size(), messages + 1);
    EXPECT_EQ(w.messages.back().key, u"Askoverwrite");
    EXPECT_EQ(d->Result(), 0);
    EXPECT_EQ(std::filesystem::last_write_time(copy), before);
    // Yes: written and closed, and no hidden file is left beside it.
    w.answer = 6;
    Send(w, d.get(), MSG_COMMAND, 1);
    ASSERT_TRUE(w.PumpUntil([&] { return d->Result() == 1; }));
    size_t files = 0;
    // Only regular files are counted, so no temporary file may be left beside photo and copy.
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << "photo and copy only";
    Close(d);
}

// Two copies from one dialog, the second into a folder of a shorter path: each file is written
// whole under its own name, with its metadata, and nothing else stays in either folder (the
// second once went to the first one's hidden name grown into the second's).
TEST_F(JpegSaveDialog, TwoCopiesInARowKeepTheirOwnNames)
{
    const std::string photo = folder / "photo.jpg";
    ASSERT_TRUE(Convert("-seed 4 -size 320x240 plasma:fractal", photo));
    ASSERT_EQ(Shell("exiftool -overwrite_original -Make=Testmaker " + Quote(photo)), 0);
    CZDDoc doc;
    ASSERT_EQ(doc.OpenImage(U(photo)), 1);
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(U(photo).c_str()), 1);
    OpenPicture(64, 64);
    auto d = Open(U(photo), &info, &doc);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Settle(*d));
    // The second target folder has a shorter path than the first, so a temporary name kept from
    // the first copy would not fit the second.
    const std::string longer = folder / "a folder with a rather long name", shorter = folder / "b";
    std::filesystem::create_directories(longer);
    std::filesystem::create_directories(shorter);
    for (const std::string& copy : {longer + "/my_edit.jpg", shorter + "/k2.jpg"}) {
        chooser.answer = U(copy);
        Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kSaveCopyId);
        ASSERT_TRUE(Settle(*d)) << copy;
        EXPECT_EQ(ExifTool("-Make", copy), "Testmaker") << copy;
    }
    // Prints the key of the first message, if any, to show why the check failed.
    EXPECT_TRUE(w.messages.empty()) << platform::Utf16ToUtf8(w.messages.empty() ? u"" : w.messages[0].key);
    for (const auto& [where, name] : {std::pair{longer, "my_edit.jpg"}, std::pair{shorter, "k2.jpg"}}) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(where))
            names.push_back(e.path().filename().string());
        // Each folder must hold exactly its own file and nothing else.
        EXPECT_EQ(names, std::vector<std::string>{name}) << where;
    }
    Close(d);
}

TEST_F(JpegSaveDialog, AFailedSaveLeavesNothingAndKeepsTheDialog)
{
    // Fixes the texts to English so the expected failure text can be compared.
    EnglishTexts english;
    OpenPicture(200, 150);
    auto d = Open();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Settle(*d));
    // A folder that does not exist: the encoder cannot write, the dialog says so, naming the
    // file and the reason, and stays.
    chooser.answer = U(folder / "missing/out.jpg");
    Send(w, d.get(), MSG_COMMAND, CJpgSaveDlg::kSaveCopyId);
    ASSERT_TRUE(Settle(*d));
    // The failure is reported as a named save failure, not as a general algorithm error.
    EXPECT_EQ(w.Count(u"algorithmerror"), 0);
    ASSERT_EQ(w.Count(u"SaveFailedNamed"), 1);
    // The message names the path and the ENOENT reason of the missing folder.
    EXPECT_EQ(w.messages.back().text, SaveFailedText(chooser.answer, ENOENT));
    EXPECT_EQ(d->Result(), 0);
    EXPECT_TRUE(Enabled(*d, 1));
    // The missing folder must not be created by the failed save.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    Close(d);
}

// A picture of the dialog in English and German for a person to look at (ZENDRA_DIALOG_SHOTS).
namespace {
StringTable* g_shotTexts = nullptr;
// Same fallback as PresetText: a missing table or entry shows the key.
const char16_t* ShotText(const char16_t* key)
{
    const char16_t* text = g_shotTexts ? g_shotTexts->FindText(key) : nullptr;
    return text ? text : key;
}
} // namespace

// The dialog takes the editor page's height and puts OK, Cancel and "Save a copy" 40 pixels
// above its bottom: on the smallest window every control of the column, the size bars included,
// must end above them.
TEST_F(JpegSaveDialog, TheColumnEndsAboveTheButtonsOnTheSmallestWindow)
{
    OpenPicture(320, 240);
    struct Case { platform::Rect page; const char* what; };
    const Case cases[] = {
        {{11, 64, 969, 582}, "page of the 980 x 610 window"},
        {{0, 40, 1280, 800}, "tall page"},
    };
    // Control ids of the settings column, each of which must end above the top of the buttons.
    const int32_t column[] = {1052, 1082, 1083, 1084, 1085, 1086, 1087, 1088, 1089, 1090,
                              1091, 1092, 1093, 1094, 1095, 1096, 1097, 1098, 1001, 1099};
    for (const Case& c : cases) {
        w.pageArea = c.page;
        auto d = Open();
        ASSERT_NE(d, nullptr) << c.what;
        ASSERT_TRUE(Settle(*d));
        // Starts at the dialog's height; the loop lowers it to the highest top of the three
        // buttons.
        int top = d->Height();
        for (int id : {1, 2, 1049}) {
            const CSprite* button = d->GetControl(id);
            ASSERT_NE(button, nullptr) << id;
            EXPECT_LE(button->Rect().bottom, d->Height()) << c.what << " button " << id;
            top = std::min(top, int(button->Rect().top));
        }
        for (int32_t id : column) {
            const CSprite* control = d->GetControl(id);
            ASSERT_NE(control, nullptr) << id;
            EXPECT_LT(control->Rect().bottom, top) << c.what << " control " << id;
        }
        // Both bars, the quality and the new size's box are drawn inside the frame.
        EXPECT_GE(d->GetControl(1099)->Rect().Height(), 92) << c.what;
        Close(d);
    }
}

TEST_F(JpegSaveDialog, ShotsInEnglishAndGerman)
{
    const char* shots = getenv("ZENDRA_DIALOG_SHOTS");
    // Skipped unless the environment variable names a folder for the pictures.
    if (!shots || !*shots)
        GTEST_SKIP() << "set ZENDRA_DIALOG_SHOTS to a folder for the pictures";
    ImageBuffer16 photo{};
    ASSERT_TRUE(AllocImage16(photo, 480, 320));
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 480; ++x) {
            uint16_t* p = photo.data + (size_t(y) * 480 + x) * 4;
            // Vertical gradients in red and blue with a horizontal green ramp plus an 8-pixel
            // checker, so the preview shows visible detail.
            p[0] = uint16_t(20000 + 40000 * (320 - y) / 320);
            p[1] = uint16_t(12000 + 25000 * x / 480 + ((x / 8 + y / 8) % 2) * 6000);
            p[2] = uint16_t(6000 + 20000 * y / 320);
            p[3] = 0xFFFF;
        }
    w.OpenDocument(photo);
    FreeImageBuffer(photo);
    for (const char* language : {"en", "de"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        if (std::string(language) == "de") {
            ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
        }
        g_shotTexts = &texts;
        SetUiTextSource(&ShotText);
        auto d = Open();
        ASSERT_NE(d, nullptr);
        // Full opacity so the saved picture shows the dialog as drawn.
        d->SetOpacity(255);
        Send(w, d.get(), MSG_MENU_COMMAND, CJpgSaveDlg::kMenuSizeMode + 3);
        Send(w, d.get(), MSG_MENU_COMMAND, CJpgSaveDlg::kMenuPolicy + 2);
        // The size value is set on the member directly, and UpdateData(0) is called before the
        // picture is taken.
        d->m_sizeValue = 320;
        d->UpdateData(0);
        FindSlider(*d, CJpgSaveDlg::kQualityId)->SetValue(70, 1);
        w.t.Pump();
        ASSERT_TRUE(Settle(*d));
        d->SetViewMode(kViewSideBySide);
        // Marks everything for redraw so the shot shows the side-by-side view.
        d->SetAllDirty(1);
        SaveWindowShot(w.t, std::string(shots) + "/jpgsave-" + language + ".png");
        Close(d);
        SetUiTextSource(nullptr);
        g_shotTexts = nullptr;
    }
}

// The preview's sizes are written with the language's decimal mark: "1176.0 KB" in English,
// "1176,0 KB" in German.
TEST_F(JpegSaveDialog, PreviewSizesUseTheLanguagesDecimalMark)
{
    OpenPicture(320, 240);
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        const bool german = std::string(language) == "de";
        if (german) {
            ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
        }
        g_shotTexts = &texts;
        SetUiTextSource(&ShotText);
        auto d = Open();
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(Settle(*d));
        // Both preview lines must carry a size in KB.
        for (int line : {0, 1}) {
            const std::string text = platform::Utf16ToUtf8(d->PreviewText(line));
            // A number with one decimal before " KB", as the user reads it.
            const size_t kb = text.find(" KB");
            ASSERT_NE(kb, std::string::npos) << text;
            ASSERT_GE(kb, 3u) << text;
            // In "1176.0 KB" the mark sits two places before " KB" and has a digit on each side.
            EXPECT_EQ(text[kb - 2], german ? ',' : '.') << text;
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[kb - 3])) && std::isdigit(static_cast<unsigned char>(text[kb - 1])))
                << text;
        }
        Close(d);
        SetUiTextSource(nullptr);
        g_shotTexts = nullptr;
    }
}

// Each choice of the size menus says what it does, in every language: no two choices read the
// same, a lowering of the quality does not read as keeping it, and the shipped presets keep the
// promise of their names.
TEST(JpegSaveTexts, SizeChoicesSayWhatTheyDoAndPresetsKeepTheirNames)
{
    struct Language {
        const char* file; // over the English table
        // A German "keep" choice may have this word anywhere in its text, so the check searches
        // the whole text.
        const char16_t* keep; // the word a "keep" choice starts with
    };
    for (const Language& l : {Language{nullptr, u"Keep"}, Language{"Deutsch.txt", u"beibehalten"}}) {
        SCOPED_TRACE(l.file ? l.file : "English");
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        if (l.file) {
            ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/" + l.file).c_str()));
        }
        const char16_t* keys[] = {u"imagesizenone", u"polycynochange", u"polycyshrink", u"polycyquality"};
        // Each pair is compared in both orders; identical texts would make two different choices
        // read the same.
        for (const char16_t* a : keys)
            for (const char16_t* b : keys)
                if (a != b) {
                    EXPECT_NE(std::u16string(texts.LookupText(a)), std::u16string(texts.LookupText(b)))
                        << platform::Utf16ToUtf8(a) << " and " << platform::Utf16ToUtf8(b);
                }
        EXPECT_EQ(std::u16string(texts.LookupText(u"polycyquality")).find(l.keep), std::u16string::npos)
            << "the quality is lowered, not kept";
        // The rename box deletes the sources after the conversion.
        EXPECT_EQ(std::u16string(texts.LookupText(u"dlgRemoveConvert")).find(l.file ? u"Umwandlung entfernen" : u"Remove conversion"),
                  std::u16string::npos);
    }
    // An empty user config forces Load to read the list shipped in the program folder.
    TempFolder home; // no list of the user's own: the shipped one is read
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    PresetList list(kJpegSavePresets);
    list.programFolder = platform::Utf8ToUtf16(ProgramDir());
    ASSERT_TRUE(list.Load());
    unsetenv("XDG_CONFIG_HOME");
    std::vector<uint8_t> file{0x80, 0x09};
    for (size_t i = 0; i < list.Count(); ++i)
        file.insert(file.end(), list.Record(i).begin(), list.Record(i).end());
    std::vector<JpegPresetEntry> presets;
    ASSERT_TRUE(ParseJpegPresetFile(file, presets));
    ASSERT_GE(presets.size(), 2u);
    for (const JpegPresetEntry& p : presets) {
        const std::string name = platform::Utf16ToUtf8(p.name);
        SCOPED_TRACE(name);
        if (const size_t kb = name.find(" KB"); kb != std::string::npos) {
            EXPECT_NE(p.options.targetPolicy, 0) << "a size in the name is a target";
            // The number is the word before " KB": for "Web 200 KB", kb is 7, the previous space
            // is at 3, and substr(4, 3) gives "200".
            EXPECT_EQ(std::to_string(p.options.targetKB), name.substr(name.rfind(' ', kb - 1) + 1, kb - name.rfind(' ', kb - 1) - 1));
        }
        if (name.starts_with("Web") || name.starts_with("E-mail")) {
            // Presets named for web or mail must limit the picture size, with a limit value
            // between 1 and 2048.
            EXPECT_NE(p.options.limitMode, 0) << "a picture for the web or a mail is made smaller";
            EXPECT_GT(p.options.limitValue, 0);
            EXPECT_LE(p.options.limitValue, 2048);
        }
    }
}
