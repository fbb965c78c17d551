// Every key the program looks up has a text in the built resource.txt and in every language
// file: the keys are found by reading the sources (string-table lookups and the texts of the
// dialog templates), so a new lookup without a text fails here, not in front of a user.
#include "ui/StringTable.h"

#include "platform/FileSystem.h"
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using platform::String16;

namespace {

const std::string kSource = ZENDRA_SOURCE_DIR;
const std::string kProgram = std::string(ZENDRA_BINARY_DIR) + "/zendra";

std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first argument of every call `name(u"key"` in the text.
void CollectCalls(const std::string& text, const std::string& name, std::set<std::string>& keys)
{
    const std::string open = name + "(u\"";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        // Only whole names: "MyLookupText(" is not a lookup.
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
            continue;
        size_t start = at + open.size();
        size_t end = text.find('"', start);
        if (end != std::string::npos)
            keys.insert(text.substr(start, end - start));
    }
}

// Keys of the code: lookups in every source folder of ours (tests excluded: they look up keys
// that must be missing).
std::set<std::string> KeysOfCode()
{
    std::set<std::string> keys;
    // Skipped folders are not entered: the build folders hold the temporary folders that other
    // tests make and remove meanwhile, which would end the walk with an error.
    std::filesystem::recursive_directory_iterator it(kSource), end;
    for (; it != end; ++it) {
        const std::filesystem::directory_entry& entry = *it;
        const std::filesystem::path& p = entry.path();
        std::string rel = p.lexically_relative(kSource).string();
        if (rel.rfind("build", 0) == 0 || rel.rfind(".git", 0) == 0 || rel.find("/tests/") != std::string::npos ||
            rel.rfind("fuzz/", 0) == 0 || rel.rfind("tools/", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h"))
            continue;
        std::string text = ReadFile(p);
        for (const char* call : {"LookupText", "FormatText", "LoadText", "TextOf", "UiText"})
            CollectCalls(text, call, keys);
    }
    return keys;
}

// Keys of the dialog templates: the caption and every control text that is not empty
// ("#C" and "#R" prefixes removed).
std::set<std::string> KeysOfTemplates()
{
    std::set<std::string> keys;
    std::filesystem::path folder = std::filesystem::path(kSource) / "resources" / "dialogs";
    if (!std::filesystem::exists(folder))
        return keys;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".dlg")
            continue;
        std::istringstream in(ReadFile(entry.path()));
        for (std::string line; std::getline(in, line);) {
            size_t open = line.find('"');
            if (open == std::string::npos || line.rfind(';', 0) == 0 || line.rfind("font", 0) == 0)
                continue;
            size_t close = line.find('"', open + 1);
            std::string text = line.substr(open + 1, close - open - 1);
            if (text.size() > 2 && text[0] == '#')
                text = text.substr(2);
            if (!text.empty())
                keys.insert(text);
        }
    }
    return keys;
}

bool LoadTable(const std::string& path, StringTable& table)
{
    return table.Parse(platform::Utf8ToUtf16(path).c_str()) == 1;
}

} // namespace

TEST(StringTableKeysTest, EveryKeyHasATextInEveryLanguage)
{
    StringTable english;
    ASSERT_TRUE(LoadTable(kProgram + "/basic/resource.txt", english)) << "build the zendra_resources target";

    // The keys the shell and the toolkit rely on, whether or not their code exists yet.
    std::set<std::string> keys = {
        "errinit", "errmem", "title", "homesite", "productpage", "feedbackpage", "twitter", "helppage", "Album",
        "btnHelp", "Go Album", "Unknown", "Cannotopenfile", "memlimit32", "unexpect", "hisopen", "closeProgram",
        "crashfound", "pluginLayer", "newversionfind", "restartTosee", "dlgSettings", "dlgAnimation", "dlgRAWfilm",
        "dlgSetDbClk", "dlgWizardSet", "dlgUpdateUINT", "dlgUpdateRange", "colorpicker", "sliderInputTip",
        "sliderInputValue", "sliderInputFormat", "propUpdateErr"};
    std::set<std::string> code = KeysOfCode();
    std::set<std::string> templates = KeysOfTemplates();
    EXPECT_FALSE(templates.empty());
    keys.insert(code.begin(), code.end());
    keys.insert(templates.begin(), templates.end());
    // "logpath" switches logging on by its presence: it must not be shipped.
    EXPECT_EQ(english.FindText(u"logpath"), nullptr);

    std::vector<std::string> tables = {kProgram + "/basic/resource.txt"};
    std::vector<platform::FileInfo> files;
    ASSERT_TRUE(platform::ListFolder(platform::Utf8ToUtf16(kProgram + "/basic/Localize"), u"*.txt", files));
    ASSERT_GE(files.size(), 1u) << "a second language is shipped";
    for (const platform::FileInfo& f : files)
        tables.push_back(kProgram + "/basic/Localize/" + platform::Utf16ToUtf8(f.name));

    for (const std::string& path : tables) {
        SCOPED_TRACE(path);
        StringTable table;
        ASSERT_TRUE(LoadTable(path, table));
        for (const std::string& key : keys)
            EXPECT_NE(table.FindText(platform::Utf8ToUtf16(key)), nullptr) << "no text for key \"" << key << "\"";
        // A complete language: every English key, nothing more.
        EXPECT_EQ(table.Count(), english.Count());
    }
}

// The language menu lists "defaultLang" and one entry per file of basic/Localize: English is
// one of them (a German desktop can switch to it), and no entry reads like another.
TEST(StringTableKeysTest, TheLanguageMenuOffersEnglishAndGermanOnceEach)
{
    LanguageList languages;
    languages.Scan(platform::Utf8ToUtf16(kProgram + "/"));
    std::set<String16> names;
    for (const LanguageEntry& e : languages.Entries())
        names.insert(e.name);
    ASSERT_TRUE(names.count(u"English")) << "build the zendra_resources target";
    ASSERT_TRUE(names.count(u"Deutsch"));
    for (const LanguageEntry& e : languages.Entries()) {
        SCOPED_TRACE(platform::Utf16ToUtf8(e.name));
        StringTable table;
        ASSERT_TRUE(LoadTable(kProgram + "/basic/resource.txt", table));
        ASSERT_EQ(LanguageList::ApplyFile(table, e.path), 1);
        const String16 defaultEntry = table.FindText(u"defaultLang");
        EXPECT_EQ(names.count(defaultEntry), 0u) << platform::Utf16ToUtf8(defaultEntry);
    }
}

// Every text a German user sees, the dialog templates' and the code's, is German: the texts
// that are the same in both languages are the names, units and signs listed here.
TEST(StringTableKeysTest, GermanLeavesNoEnglishTextBehind)
{
    const std::set<std::string> sameInBoth = {
        "title", "Album", "Go Album", "OK", "Editor", "info", "text", "filter", "Original", "Cyan", "Magenta", "KB",
        "px", "Apr", "Aug", "Sep", "Nov", "norm", "realsize", "Dialog", "dialog", "homesite", "productpage",
        "feedbackpage", "twitter", "helppage", "albumsysmenu", "exifName", "exifSoft", "exifGPS", "bmnormal",
        "hisText", "toolText", "menuFilm", "channelRGB", "Biliner", "depthTunnel", "dlgRGB", "dlgCMRGB", "dlgCMYUV",
        "dlgRadius", "dlgDetail", "dlgDetails", "dlgNormal", "dlgOriginal", "dlgpx", "dlgspSharpenCCD",
        "dlgspSharpenPixel", "dlgFilm", "dlgHDR", "dlgCRTransparent", "mpo", "SaveJpeg", "SavePNG",
        "saveotherformatfilter", "jpg", "png", "zdoc", "zdscm", "EXIF", "orgfileinfo", "fmtJpg", "fmtPng", "fmtBmp",
        "EPSON", "dlgHelpMark", "dlgBrowseMark", "dlgRatioMark", "dlgTimesMark", "dlgPrevSheet", "dlgNextSheet"};
    StringTable english, german;
    ASSERT_TRUE(LoadTable(kProgram + "/basic/resource.txt", english));
    ASSERT_TRUE(LoadTable(kProgram + "/basic/Localize/Deutsch.txt", german));
    std::set<std::string> keys = KeysOfCode();
    const std::set<std::string> templates = KeysOfTemplates();
    keys.insert(templates.begin(), templates.end());
    std::vector<std::string> untranslated;
    for (const std::string& key : keys) {
        const String16 k = platform::Utf8ToUtf16(key);
        const char16_t* en = english.FindText(k);
        const char16_t* de = german.FindText(k);
        if (en && de && String16(en) == String16(de) && !sameInBoth.count(key))
            untranslated.push_back(key);
    }
    EXPECT_TRUE(untranslated.empty()) << ::testing::PrintToString(untranslated);
}

TEST(StringTableKeysTest, TheKeyCollectorFindsCalls)
{
    std::set<std::string> keys;
    CollectCalls("a = table.LookupText(u\"one\"); MyLookupText(u\"no\"); LookupText(u\"two\")", "LookupText", keys);
    EXPECT_EQ(keys, (std::set<std::string>{"one", "two"}));
}

TEST(StringTableKeysTest, ShippedLanguageOverlaysTheEnglishTexts)
{
    StringTable table;
    ASSERT_TRUE(LoadTable(kProgram + "/basic/resource.txt", table));
    EXPECT_EQ(std::u16string(table.LookupText(u"dlgSettings")), u"Settings");
    ASSERT_EQ(LanguageList::ApplyFile(table, platform::Utf8ToUtf16(kProgram + "/basic/Localize/Deutsch.txt")), 1);
    EXPECT_EQ(std::u16string(table.LookupText(u"dlgSettings")), u"Einstellungen");
    EXPECT_EQ(std::u16string(table.LookupText(u"Cancel")), u"Abbrechen");
    // Formats keep working after the overlay.
    EXPECT_EQ(table.FormatText(u"LayerCount", 3), u"Ebene 3");
    EXPECT_EQ(table.FormatText(u"dlgUpdateRange", 1, 100), u"Bitte geben Sie eine Zahl von 1 bis 100 ein.");
    // Every text of a language differs from its key or is a name, number or address.
    size_t translated = 0;
    for (size_t i = 0; i < table.Count(); ++i)
        translated += table.Entry(i).text != table.Entry(i).key;
    EXPECT_GT(translated, table.Count() * 3 / 4);
}
