// The reasons of failed saves and opens in every language, and the texts that name the file
// with them.
#include "ui/ErrorText.h"

#include "platform/Path.h"
#include "ui/StringTable.h"
#include "ui/tests/EnglishTexts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
        // A decoder's words: in the user's language where they tell something the user can act
        // on (a file cut short, a kind not read), else as the decoder said them.
        {OpenFailedText(u"/a/b.png", 0, "Read Error"),
         u"/a/b.png cannot be opened: the file ends before its picture does (a download or copy may not have finished)."},
        {OpenFailedText(u"/a/b.jpg", 0, "Invalid JPEG file structure: missing SOS marker"),
         u"/a/b.jpg cannot be opened: the file ends before its picture does (a download or copy may not have finished)."},
        {OpenFailedText(u"/a/b.jpg", 0, "Unsupported JPEG data precision 12"),
         u"/a/b.jpg cannot be opened: it is a JPEG of 12 bits a sample (as some medical and scientific cameras write), which Zendra does not read."},
        {OpenFailedText(u"/a/b.tif", 0, "Unsupported TIFF format"), u"/a/b.tif cannot be opened: it is a kind of TIFF that Zendra does not read."},
        {OpenFailedText(u"/a/b.tif", 0, "Corrupted TIFF file!"),
         u"/a/b.tif cannot be opened. It may be damaged or of a type Zendra does not read. The decoder said: Corrupted TIFF file!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::Utf16ToUtf8(c.text), platform::Utf16ToUtf8(c.expected));
}

// A save's path looked at as the save follows it: a link names where it leads, a link that
// cannot be followed is the reason itself, and something that is no file is called what it is.
// The same words come before the string table is loaded (a message made before the window).
TEST(ErrorText, AFailedSaveThroughALinkNamesWhereItLeadsAndWhy)
{
    const std::string root = std::filesystem::temp_directory_path().string() + "/zd-errortext-" + std::to_string(::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/trip");
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(root + "/gone/out.jpg", root + "/dangling.jpg");
    std::filesystem::create_symlink("loop.jpg", root + "/loop.jpg");
    std::filesystem::create_symlink(root + "/trip", root + "/to-trip.jpg");
    std::filesystem::create_symlink(root + "/pipe", root + "/to-pipe.jpg");
    for (int i = 1; i <= 41; ++i)
        std::filesystem::create_symlink(i == 41 ? std::string("out.jpg") : "chain-" + std::to_string(i + 1),
                                        root + "/chain-" + std::to_string(i));
    struct Case {
        const char* name;
        int reported;
        std::string expected;
    };
    const Case cases[] = {
        {"dangling.jpg", ENOENT,
         " could not be saved: it is a link to " + root + "/gone/out.jpg, and the folder does not exist."},
        {"loop.jpg", ELOOP, " could not be saved: it is a link that leads round in a circle."},
        {"chain-1", ELOOP, " could not be saved: it leads through more links than the system follows."},
        {"to-trip.jpg", EISDIR, " could not be saved: it is a link to " + root + "/trip, which is a folder, not a file."},
        {"to-pipe.jpg", EINVAL, " could not be saved: it is a link to " + root + "/pipe, which is a pipe, not a file."},
        {"pipe", EINVAL, " could not be saved: it is a pipe, not a file."},
        {"trip/out.jpg", ENOSPC, " could not be saved: the disk is full."},
        {"trip/out.jpg", 0, " could not be saved."},
    };
    for (bool table : {true, false}) {
        std::unique_ptr<uitest::EnglishTexts> english = table ? std::make_unique<uitest::EnglishTexts>() : nullptr;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (table ? " (string table)" : " (no string table yet)"));
            const std::string path = root + "/" + c.name;
            EXPECT_EQ(platform::Utf16ToUtf8(SaveFailureText(platform::FromNativePath(path), c.reported)), path + c.expected);
            // A batch's list names the file alone.
            EXPECT_EQ(platform::Utf16ToUtf8(SaveFailureText(platform::FromNativePath(path), c.reported, true)),
                      std::filesystem::path(path).filename().string() + c.expected);
        }
    }
    std::filesystem::remove_all(root);
}
