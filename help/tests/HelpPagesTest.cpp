/*
 * Tests the help builder at four levels: markup to body HTML against exact expected output, markup
 * errors by the start of their message, the link and language checks, and the rendered page frame.
 * A last test builds the repository's help into a temporary folder. Each table-driven test traces
 * its case, so a failure names its input.
 */
#include "help/HelpPages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using help::Page;

TEST(HelpPages, MarkupBecomesHtml)
{
    struct Case {
        const char* source;
        const char* body;
    };
    // Each source is paired with its exact body, and the "= T" title never appears in that body.
    // The note case shows plain "three" joining the open note. The last case shows an unclosed
    // bracket and a mid-line "2." staying as text.
    const Case cases[] = {
        {"= T\nOne line\nand the next.\n\nA second <paragraph> & more.",
         "<p>One line and the next.</p>\n<p>A second &lt;paragraph&gt; &amp; more.</p>\n"},
        {"= T\n== Layers {#layers}\n=== Blend modes {#blend}",
         "<h2 id=\"layers\">Layers</h2>\n<h3 id=\"blend\">Blend modes</h3>\n"},
        {"= T\n- one\n  goes on\n- two **bold**\n\n1. first\n2. [[Ctrl+S]] saves",
         "<ul>\n<li>one goes on</li>\n<li>two <strong>bold</strong></li>\n</ul>\n"
         "<ol>\n<li>first</li>\n<li><kbd>Ctrl+S</kbd> saves</li>\n</ol>\n"},
        {"= T\n| Key | What |\n| [[F1]] | help \"here\" |",
         "<table>\n<tr><th>Key</th><th>What</th></tr>\n<tr><td><kbd>F1</kbd></td><td>help &quot;here&quot;</td></tr>\n"
         "</table>\n"},
        {"= T\nSee [the layers](editor.html#layers) and `a <b> **c**`.",
         "<p>See <a href=\"editor.html#layers\">the layers</a> and <code>a &lt;b&gt; **c**</code>.</p>\n"},
        {"= T\n> Careful:\n> twice.\nthree", "<p class=\"note\">Careful: twice. three</p>\n"},
        {"= T\nAn [unclosed bracket and 2. a number", "<p>An [unclosed bracket and 2. a number</p>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Page page;
        std::string error;
        ASSERT_TRUE(help::ParsePage("p", c.source, page, error)) << error;
        EXPECT_EQ(page.title, "T");
        EXPECT_EQ(page.body, c.body);
    }
}

TEST(HelpPages, MarkupErrorsNameTheLine)
{
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"No title first", "p.txt:1: the page starts with its title"},
        {"= T\n\n== Heading", "p.txt:3: a heading needs its anchor"},
        {"= T\n== A {#a}\n== B {#a}", "p.txt:3: anchor 'a' twice"},
        {"= T\n== A {#Big Name}", "p.txt:2: anchor 'Big Name'"},
        {"= T\n= U", "p.txt:2: a second page title"},
        {"= T\n| a | b", "p.txt:2: a table row ends with '|'"},
    };
    for (const Case& c : cases) {
        Page page;
        std::string error;
        EXPECT_FALSE(help::ParsePage("p", c.source, page, error)) << c.source;
        // rfind from position 0 finds the text only at the start, so this checks a prefix and the
        // message may go on after it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

namespace {

// Builds a Language from (name, source) pairs, with its label set to its code and its heading to
// "Help". A page that fails to parse is still added after the EXPECT reports it.
help::Language Language(const std::string& code, std::vector<std::pair<std::string, std::string>> pages)
{
    help::Language language;
    language.code = code;
    language.label = code;
    language.heading = "Help";
    for (auto& [name, source] : pages) {
        Page page;
        std::string error;
        EXPECT_TRUE(help::ParsePage(name, source, page, error)) << error;
        language.pages.push_back(page);
    }
    return language;
}

} // namespace

TEST(HelpPages, LinksAndLanguagesAreChecked)
{
    // The English fixture links across pages to editor.html#layers, and within index by "#intro",
    // which has no file part and so resolves on the same page.
    const auto en = Language("en", {{"index", "= Start\n[Layers](editor.html#layers), [top](#intro)\n== Intro {#intro}"},
                                    {"editor", "= Editor\n== Layers {#layers}"}});
    struct Case {
        const char* what;
        std::vector<help::Language> languages;
        const char* error; // nullptr: fine
    };
    // The German titles and heading texts differ but the ids stay, and ids are all that
    // CheckLanguages compares. The web link contains "://" and so is never collected.
    const Case cases[] = {
        {"one language, links fine", {en}, nullptr},
        {"the same headings in German",
         {en, Language("de", {{"index", "= Anfang\n== Einleitung {#intro}"}, {"editor", "= Editor\n== Ebenen {#layers}"}})},
         nullptr},
        {"a link to a missing heading",
         {Language("en", {{"index", "= S\n[x](editor.html#masks)"}, {"editor", "= E\n== L {#layers}"}})},
         "en/index.txt: the link 'editor.html#masks' leads nowhere"},
        {"a link to a missing page", {Language("en", {{"index", "= S\n[x](print.html)"}})},
         "en/index.txt: the link 'print.html' leads nowhere"},
        {"a web link is not ours to check", {Language("en", {{"index", "= S\n[x](https://example.org/#a)"}})}, nullptr},
        {"a heading only in one language",
         {en, Language("de", {{"index", "= A\n== E {#intro}"}, {"editor", "= E\n== Ebenen {#ebenen}"}})},
         "de/editor.txt: other headings than en: layers (only en) ebenen (only de)"},
        {"a page missing", {en, Language("de", {{"index", "= A\n== E {#intro}"}})}, "de: not the pages of en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // The result must be true exactly when no error is expected, and a failure must give that
        // text in full.
        EXPECT_EQ(help::CheckLanguages(c.languages, error), c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(HelpPages, ThePagesLinkEachOtherAndTheOtherLanguage)
{
    const std::vector<help::Language> languages = {
        Language("en", {{"index", "= Start & go\n== Intro {#intro}"}, {"album", "= Album\n== Tags {#tags}"}}),
        Language("de", {{"index", "= Anfang\n== Einleitung {#intro}"}, {"album", "= Album\n== Stichwörter {#tags}"}})};
    // pages[1] is the German album page. Because the helper sets each label to its code, the
    // switch to English reads "en".
    const std::string html = help::RenderPage(languages[1], languages[1].pages[1], languages);
    EXPECT_NE(html.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"album.html\" aria-current=\"page\">Album</a>"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"index.html\">Anfang</a>"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"../en/album.html\" hreflang=\"en\">en</a>"), std::string::npos);
    EXPECT_NE(html.find("<h2 id=\"tags\">Stichwörter</h2>"), std::string::npos);
    const std::string english = help::RenderPage(languages[0], languages[0].pages[0], languages);
    // The title goes through InlineHtml, so the '&' in "Start & go" comes out escaped.
    EXPECT_NE(english.find("<title>Start &amp; go"), std::string::npos);
}

// The help the build makes from the repository's sources: every page there in both languages.
TEST(HelpPages, TheShippedHelpBuilds)
{
    // The process id keeps concurrent runs from sharing a folder, and remove_all clears the folder
    // afterwards.
    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("zd-help-" + std::to_string(getpid()));
    std::string error;
    ASSERT_TRUE(help::BuildHelp(std::string(ZENDRA_SOURCE_DIR) + "/help", {"en", "de"}, out.string(), error)) << error;
    for (const char* page : {"en/index.html", "de/index.html", "en/album.html", "de/editor.html", "style.css"})
        EXPECT_TRUE(std::filesystem::exists(out / page)) << page;
    std::filesystem::remove_all(out);
}
