// Every dialog template built with the program's texts in English and German: no button caption
// is cut or runs under a drop-down arrow, measured with the font the button draws with.
#include "ui/Button.h"
#include "ui/DialogSprite.h"
#include "ui/StringTable.h"
#include "ui/UiSeams.h"
#include "platform/FileSystem.h"

#include "DialogTestSupport.h"

#include <filesystem>

using namespace dialogtest;

namespace {

StringTable* g_captionTexts = nullptr;

const char16_t* CaptionText(const char16_t* key)
{
    const char16_t* text = g_captionTexts ? g_captionTexts->FindText(key) : nullptr;
    return text ? text : key;
}

std::vector<int> TemplateIds()
{
    std::vector<int> ids;
    for (const auto& e : std::filesystem::directory_iterator(ProgramDir() + "/dialogs"))
        if (e.path().extension() == ".res")
            ids.push_back(std::stoi(e.path().stem().string()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The captions of one dialog's buttons that are not shown whole, as "id 'caption'".
void CollectCutButtons(const CSprite& sprite, std::vector<std::string>& out)
{
    for (const CSprite* child : sprite.Children()) {
        const auto* b = dynamic_cast<const CSButton*>(child);
        // The filter dialogs' Apply is placed and sized by its dialog (CFilterDialog::PlaceButtons).
        const bool placedInCode = b && b->Id() == 1049 && std::u16string_view(b->Caption()) == UiText(u"Apply");
        if (b && b->Caption()[0] && !b->CaptionFits() && !placedInCode)
            out.push_back(std::to_string(b->Id()) + " '" + platform::Utf16ToUtf8(platform::StringView16(b->Caption())) +
                          "' in " + std::to_string(b->Width()) + " px");
        CollectCutButtons(*child, out);
    }
}

} // namespace

TEST(TemplateCaptions, EveryTemplateShowsItsButtonCaptionsWholeInEnglishAndGerman)
{
    DialogWorld w;
    const std::vector<int> ids = TemplateIds();
    ASSERT_GT(ids.size(), 40u) << "the program folder's templates";
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        if (std::string(language) == "de") {
            ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
        }
        g_captionTexts = &texts;
        SetUiTextSource(&CaptionText);
        for (int id : ids) {
            SCOPED_TRACE("template " + std::to_string(id));
            CDialogSprite d;
            if (!CreateDialogFromTemplate(d, id))
                continue; // a template that needs its dialog's own controls is built by that dialog's test
            std::vector<std::string> cut;
            CollectCutButtons(d, cut);
            for (const std::string& c : cut)
                ADD_FAILURE() << "template " << id << " (" << language << "): button " << c << " is cut";
            d.ReleaseResources(1);
        }
        SetUiTextSource(nullptr);
        g_captionTexts = nullptr;
    }
}
