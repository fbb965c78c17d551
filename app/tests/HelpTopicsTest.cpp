#include "app/HelpTopics.h"

#include "platform/Path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Built help tree, with one subfolder per language code.
const fs::path kHelp = fs::path(ZENDRA_BINARY_DIR) / "zendra" / "help";

// A missing file yields an empty string, so the caller's find fails and reports the language and
// topic instead of throwing.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// Every dialog the program has leads F1 to a section that is there, in every language.
TEST(HelpTopics, EveryDialogHasASectionThatExists)
{
    int dialogs = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(ZENDRA_SOURCE_DIR) / "resources" / "dialogs")) {
        if (entry.path().extension() != ".dlg")
            continue;
        ++dialogs;
        // A .dlg whose stem is not a number makes std::stoi throw, which fails the test.
        const int id = std::stoi(entry.path().stem().string());
        SCOPED_TRACE(id);
        const std::string topic = HelpTopicInFront(id, true, false);
        const char* own = HelpTopicOfDialog(id);
        // Boxes that only ask or show a picture take the page behind them.
        if (id == 129 || id == 132 || id == 140) {
            EXPECT_EQ(own, nullptr);
            EXPECT_EQ(topic, "editor.html");
            continue;
        }
        ASSERT_NE(own, nullptr) << "a dialog without a help section";
        // A topic such as "save.html#save-panel" splits into the file "save.html" and the searched
        // text id="save-panel".
        const size_t hash = topic.find('#');
        ASSERT_NE(hash, std::string::npos) << topic;
        for (const char* language : {"en", "de"}) {
            const std::string html = ReadAll(kHelp / language / topic.substr(0, hash));
            EXPECT_NE(html.find("id=\"" + topic.substr(hash + 1) + "\""), std::string::npos) << language << " " << topic;
        }
    }
    // Stops the test from passing on a folder that holds few or no dialogs.
    EXPECT_GT(dialogs, 50);
}

TEST(HelpTopics, TheTargetIsAFileAddressInTheInterfacesLanguage)
{
    const platform::String16 program = platform::Utf8ToUtf16((fs::path(ZENDRA_BINARY_DIR) / "zendra").string());
    struct Case {
        const char* what;
        std::u16string helpPage;
        std::string topic;
        std::string ends; // of the URL
    };
    // The last three cases show the fallbacks: an unknown language, a path that climbs out, and a
    // page with no folder all give the English help.
    const Case cases[] = {
        {"the album", u"help/en/index.html", HelpTopicInFront(0, false, false), "/help/en/album.html"},
        {"the album's search", u"help/de/index.html", HelpTopicInFront(0, false, true), "/help/de/album.html#search"},
        {"an editor tab", u"help/de/index.html", HelpTopicInFront(0, true, false), "/help/de/editor.html"},
        {"a dialog over the editor", u"help/en/index.html", HelpTopicInFront(153, true, false),
         "/help/en/save.html#save-panel"},
        {"a language without help", u"help/fr/index.html", "keys.html", "/help/en/keys.html"},
        {"no way out of the program folder", u"../../etc/index.html", "keys.html", "/help/en/keys.html"},
        {"no start page in the table", u"helppage", "keys.html", "/help/en/keys.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HelpTarget t = HelpTargetFor(program, c.helpPage, c.topic);
        // rfind at position 0 is a prefix check.
        EXPECT_EQ(t.url.rfind("file:///", 0), 0u) << t.url;
        ASSERT_GE(t.url.size(), c.ends.size());
        EXPECT_EQ(t.url.substr(t.url.size() - c.ends.size()), c.ends);
        EXPECT_TRUE(fs::exists(platform::ToNativePath(t.file))) << platform::Utf16ToUtf8(t.file);
    }
    // A program folder with a blank or a '#' in its path still gives one address.
    const HelpTarget odd = HelpTargetFor(u"/opt/my photos #2/zendra", u"help/en/index.html", "editor.html#layers");
    // The blank and the folder's '#' are escaped as %20 and %23, so only the topic's '#' starts
    // the fragment.
    EXPECT_EQ(odd.url, "file:///opt/my%20photos%20%232/zendra/help/en/editor.html#layers");
}
