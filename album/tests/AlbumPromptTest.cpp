// The album's text questions (new folder, favourite, place name) show their whole caption and
// prompt in English and German: the caption's laid-out width ends before the close button and
// the wrapped prompt stays inside its label.
#include "AlbumTestUtil.h"
#include "imaging/TextRender.h"
#include "ui/InputString.h"
#include "ui/StaticText.h"
#include "ui/StringTable.h"
#include "ui/ToolkitControls.h"
#include "ui/tests/UiTestWindow.h"

#include <gtest/gtest.h>

#include <string>

using albumtest::U16;

namespace {

// Resource texts are read from the program folder under the build's binary directory.
const std::string kProgram = std::string(ZENDRA_BINARY_DIR) + "/zendra";
// Set per language and read by PromptText, which as a plain function can reach the table only
// through this global.
StringTable* g_texts = nullptr;

// Falls back to the key itself when no table is set or the key has no entry, so an untranslated
// prompt still shows text.
const char16_t* PromptText(const char16_t* key)
{
    const char16_t* text = g_texts ? g_texts->FindText(key) : nullptr;
    return text ? text : key;
}

} // namespace

TEST(AlbumPrompts, CaptionsAndPromptsFitInEnglishAndGerman)
{
    struct Case { const char16_t* caption; const char16_t* prompt; };
    const Case cases[] = {
        {u"New folder", u"New Folder Tip"},
        {u"AddFav2", u"AddFavTip"},
        {u"RenameGPS", u"RenameGPSTip"},
    };
    // German parses Deutsch.txt after the base resource.txt.
    for (const char* language : {"en", "de"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(U16(kProgram + "/basic/resource.txt").c_str()));
        if (std::string(language) == "de") {
            ASSERT_TRUE(texts.Parse(U16(kProgram + "/basic/Localize/Deutsch.txt").c_str()));
        }
        g_texts = &texts;
        UiTestWindow t{900, 700};
        // The table must be set in g_texts before this, because UiText below resolves every key
        // through PromptText.
        SetUiTextSource(&PromptText);
        for (const Case& c : cases) {
            const std::u16string caption = UiText(c.caption), prompt = UiText(c.prompt);
            const std::string what = std::string(language) + " " + platform::Utf16ToUtf8(caption);
            CSStringDialog d;
            ASSERT_TRUE(d.Create(caption.c_str(), prompt.c_str(), u"", 64)) << what;
            // The whole caption, laid out on one line without a limit.
            ImageBuffer8 whole;
            // kTextBitmapWidth as the limit keeps the caption on one line, so whole.width is its
            // full natural width.
            ASSERT_TRUE(RenderTextLocked(d.Caption(), whole, nullptr, 0, kTextBitmapWidth, nullptr)) << what;
            const int captionRight = d.CaptionLeft() + whole.width;
            // At least 4 pixels must separate the caption's end from the close button.
            EXPECT_LE(captionRight + 4, d.CloseButton().Rect().left)
                << what << ": the caption runs under the close button or is cut";
            auto* label = dynamic_cast<CSStaticText*>(d.GetControl(CSStringDialog::kPromptId));
            ASSERT_NE(label, nullptr);
            ASSERT_NE(label->TextImage().data, nullptr) << what;
            EXPECT_LE(label->TextImage().width, label->Width()) << what;
            EXPECT_LE(label->TextImage().height, label->Height()) << what << ": the prompt's lines are cut";
            FreeImageBuffer(whole);
        }
        // Both are cleared because texts is destroyed when this iteration ends.
        SetUiTextSource(nullptr);
        g_texts = nullptr;
    }
}
