// The reasons of failed saves and opens in every language, and the texts that name the file
// with them.
#include "ui/ErrorText.h"

#include "platform/Path.h"
#include "ui/StringTable.h"
#include "ui/tests/EnglishTexts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

const std::string kProgram = std::string(ZENDRA_BINARY_DIR) + "/zendra";

} // namespace

TEST(ErrorText, EveryReasonHasAPlainTextInEveryLanguage)
{
    for (const char* file : {"/basic/resource.txt", "/basic/Localize/Deutsch.txt"}) {
        StringTable table;
        ASSERT_TRUE(table.Parse(platform::FromNativePath(kProgram + file).c_str())) << file;
        for (const char16_t* key : ErrorReasonKeys()) {
            const char16_t* text = table.FindText(key);
            ASSERT_NE(text, nullptr) << file << ": " << platform::Utf16ToUtf8(key);
            // A clause after a colon: no placeholder, no full stop of its own.
            const std::u16string t(text);
            EXPECT_EQ(t.find(u'%'), std::u16string::npos) << platform::Utf16ToUtf8(key);
            EXPECT_NE(t.back(), u'.') << platform::Utf16ToUtf8(key);
        }
    }
}

TEST(ErrorText, MessagesNameTheFileWithTheReason)
{
    uitest::EnglishTexts english;
    struct Case {
        std::u16string text;
        std::u16string expected;
    };
    const Case cases[] = {
        {SaveFailedText(u"/a/b.jpg", ENOSPC), u"/a/b.jpg could not be saved: the disk is full."},
        {SaveFailedText(u"/a/b.jpg", EROFS), u"/a/b.jpg could not be saved: the disk is read-only."},
        {SaveFailedText(u"/a/b.jpg", 0), u"/a/b.jpg could not be saved."},
        // Without a text of ours, the system's own.
        {SaveFailedText(u"/a/b.jpg", EXDEV), u"/a/b.jpg could not be saved: " + platform::Utf8ToUtf16(std::strerror(EXDEV)) + u"."},
        {OpenFailedText(u"/a/b.jpg", EACCES), u"/a/b.jpg cannot be opened: you have no permission to read it."},
        {OpenFailedText(u"/a/b.jpg", ELOOP), u"/a/b.jpg cannot be opened: it is a link that leads round in a circle."},
        {OpenFailedText(u"/a/trip", EISDIR), u"/a/trip is a folder, not a photo. Open one of the photos in it, or show the folder in the album."},
        {OpenFailedText(u"/a/b.jpg", ENOENT), u"/a/b.jpg does not exist. It may have been moved, renamed or deleted."},
        {OpenFailedText(u"/a/b.jpg", 0), u"/a/b.jpg cannot be opened. It may be damaged or of a type Zendra does not read."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::Utf16ToUtf8(c.text), platform::Utf16ToUtf8(c.expected));
}
