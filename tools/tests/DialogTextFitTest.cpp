// Every caption and control text of every shipped dialog fits its place in every shipped
// language, laid out the way the program lays templates out: dialog units to pixels with the
// base units of the template's font at 96 pixels per inch, texts in the default UI font. No word
// of a label or check box may be wider than its line in the program's own layout of the
// template (platform::DialogTemplate), where it would be broken inside the word.
#include "tools/DialogPreview.h"
#include "tools/DialogTemplateSource.h"

#include "platform/DialogTemplate.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Font.h"
#include "platform/Path.h"
#include "ui/StringTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kProgram = std::string(ZENDRA_BINARY_DIR) + "/zendra";
constexpr int kTextHeight = 14; // the renderer's default height
constexpr const char16_t* kTextFace = u"Tahoma";

} // namespace

TEST(DialogTextFitTest, EveryTextFitsInEveryLanguage)
{
    std::vector<std::string> tables = {kProgram + "/basic/resource.txt"};
    std::vector<platform::FileInfo> files;
    ASSERT_TRUE(platform::ListFolder(platform::Utf8ToUtf16(kProgram + "/basic/Localize"), u"*.txt", files));
    for (const platform::FileInfo& f : files)
        tables.push_back(kProgram + "/basic/Localize/" + platform::Utf16ToUtf8(f.name));
    std::vector<platform::FileInfo> dialogs;
    ASSERT_TRUE(platform::ListFolder(platform::Utf8ToUtf16(kProgram + "/dialogs"), u"*.res", dialogs));
    ASSERT_GE(dialogs.size(), 5u);

    auto font = platform::Font::Create({kTextFace, kTextHeight, 400, false});
    ASSERT_TRUE(font);
    int checked = 0;
    for (const std::string& tablePath : tables) {
        StringTable table;
        ASSERT_EQ(table.Parse(platform::Utf8ToUtf16(tablePath).c_str()), 1);
        for (const platform::FileInfo& f : dialogs) {
            SCOPED_TRACE(tablePath + " " + platform::Utf16ToUtf8(f.name));
            std::vector<uint8_t> bytes;
            tools::DialogSource d;
            ASSERT_TRUE(platform::ReadWholeFile(platform::Utf8ToUtf16(kProgram + "/dialogs/") + f.name, bytes));
            ASSERT_TRUE(tools::ReadDialogTemplate(bytes, d));
            tools::DialogBaseUnits base = tools::MeasureDialogBaseUnits(d);
            ASSERT_GT(base.width, 0);
            int dialogWidth = tools::DialogUnitsToPixels(d.cx, base.width, 0.25);
            // The same template laid out by the program (its dialog face and base units): the
            // places in which the program breaks its lines.
            const std::u16string id16 = f.name.substr(0, f.name.size() - 4);
            auto laid = platform::DialogTemplate::Load(platform::Utf8ToUtf16(kProgram + "/dialogs"),
                                                       uint16_t(std::stoi(platform::Utf16ToUtf8(id16))));
            ASSERT_TRUE(laid);
            ASSERT_TRUE(laid->ApplyTemplateFont(96.0));
            ASSERT_EQ(laid->Items().size(), d.items.size());
            // The caption sits beside the 16-pixel title icon and before the close button.
            std::u16string caption = table.LookupText(d.caption.c_str());
            EXPECT_LE(font->MeasureText(caption).width, dialogWidth - 40 - 16)
                << "caption " << platform::Utf16ToUtf8(caption);
            for (size_t index = 0; index < d.items.size(); ++index) {
                const tools::DialogItemSource& it = d.items[index];
                if (it.text.empty())
                    continue;
                bool typed = it.text.size() > 2 && it.text[0] == u'#';
                std::u16string text = table.LookupText((typed ? it.text.substr(2) : it.text).c_str());
                int w = tools::DialogUnitsToPixels(it.cx, base.width, 0.25), h = tools::DialogUnitsToPixels(it.cy, base.height, 0.125);
                const int programWidth = laid->ItemRect(index).Width();
                std::string what = platform::Utf16ToUtf8(text) + " in control " + std::to_string(it.id);
                // The program breaks a word wider than its line inside the word: every line,
                // wrapped at the width the program gives the control, must fit that width.
                auto linesFit = [&](int width) {
                    for (const std::u16string& line : tools::WrapText(*font, text, width))
                        EXPECT_LE(font->MeasureText(line).width, width) << what << ": \"" << platform::Utf16ToUtf8(line)
                                                                       << "\" is wider than " << width;
                };
                if (typed) {
                    // Check boxes and radio buttons wrap their caption to the width less 35 and
                    // draw it 4 pixels down.
                    int lines = int(tools::WrapText(*font, text, w - 35).size());
                    EXPECT_LE(lines * font->Metrics().height + 4, h) << what;
                    linesFit(programWidth - 35);
                } else if (it.classOrdinal == 0x80) {
                    // Buttons cut a caption that reaches their width less 20.
                    EXPECT_LT(font->MeasureText(text).width, w - 20) << what;
                } else {
                    EXPECT_LE(int(tools::WrapText(*font, text, w).size()) * font->Metrics().height, h) << what;
                    linesFit(programWidth);
                }
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 20);
}

TEST(DialogTextFitTest, BaseUnitsOfTheShippedFont)
{
    // "MS Shell Dlg" 8 points maps to the sans face at 11 pixels: base units near 6 x 13, as
    // on the system the templates were designed for.
    tools::DialogSource d;
    d.face = u"MS Shell Dlg";
    d.points = 8;
    tools::DialogBaseUnits b = tools::MeasureDialogBaseUnits(d);
    EXPECT_GE(b.width, 5);
    EXPECT_LE(b.width, 8);
    EXPECT_GE(b.height, 12);
    EXPECT_LE(b.height, 15);
    d.points = 0xFFF8; // a negative size is used by its magnitude
    tools::DialogBaseUnits same = tools::MeasureDialogBaseUnits(d);
    EXPECT_EQ(same.width, b.width);
    EXPECT_EQ(same.height, b.height);
}

TEST(DialogTextFitTest, WrapTable)
{
    auto font = platform::Font::Create({kTextFace, kTextHeight, 400, false});
    ASSERT_TRUE(font);
    int one = font->MeasureText(u"word").width;
    int two = font->MeasureText(u"word word").width;
    struct Case {
        const char16_t* text;
        int width;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        {u"", 100, {u""}},
        {u"word", 1, {u"word"}}, // too wide, but a word is never split
        {u"word word word", two, {u"word word", u"word"}},
        {u"word word word", one, {u"word", u"word", u"word"}},
        {u"word word", 10000, {u"word word"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text) + " at " + std::to_string(c.width));
        EXPECT_EQ(tools::WrapText(*font, c.text, c.width), c.lines);
    }
}
