// The album's in-place changes of a photo that cannot be written, in the running program under a
// private X server driven as a user does (the keys choose the photo, the grid's menu its command,
// the tag dialog its clicks): a lossless turn and a keyword tag on a full disk, a read-only disk,
// a file locked against change, a damaged photo and one whose metadata cannot be read. Each box
// names the file and the system's reason in the interface's language, in the words of a failed
// save, and the photo keeps every byte. The expected texts are put together from the language
// files the build makes.
#include "ZendraFailurePlaces.h"
#include "ZendraScreenLook.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;
using zendratest::Reported;
using zendratest::Texts;

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 320 x 240 photo (whole JPEG blocks: the turn asks nothing) with a camera's make in it.
bool CameraPhoto(const fs::path& path)
{
    return std::system(("convert -size 320x240 gradient:'#3060C0'-'#E0A040' '" + path.string() +
                        "' >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1 && exiftool -q -overwrite_original -Make=Testmaker '" +
                        path.string() + "'")
                           .c_str()) == 0;
}

// The grid's second cell (after ".."), and the tag dialog's new-tag field, its "add" button and OK
// (window points).
constexpr int kCellX = 478, kCellY = 199;
constexpr int kNewTagX = 376, kAddNewTagX = 489, kNewTagY = 447, kTagOkX = 531, kTagOkY = 473;

struct Place {
    const char* name;
    const char16_t* reason; // the key of the reason the box gives
};
const Place kPlaces[] = {
    {"full", u"errDiskFull"},
    {"readonly", u"errReadOnlyDisk"},
    {"immutable", u"errImmutable"},
    // A real photo's header with an empty picture after it (SOI, EOI), as exiftool also refuses.
    {"damaged", u"errDamagedPhoto"},
    // A photo whose IFD0 counts more entries than its EXIF block holds (exiftool refuses it).
    {"damagedexif", u"errDamagedPhoto"},
    // A photo whose EXIF block's TIFF header says 43: exiftool reads past it, the metadata reader
    // gives up on the photo and the turn cannot read the block it would have to keep in step.
    {"unreadablemeta", u"errDamagedPhoto"},
};

class AlbumWriteRefused : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    zendratest::Session z;
    void Keys(const std::string& keys, double after = 0.5)
    {
        z.Xdo("windowfocus --sync " + z.id + " key --delay 150 " + keys + " sleep " + std::to_string(after));
    }
    // The grid's menu on the chosen photo, then Down until the entry is lit, then Enter.
    bool MenuEntry(const std::string& label)
    {
        z.Xdo("mousemove " + z.At(kCellX, kCellY) + " sleep 0.3 click 3 sleep 1.2");
        const std::string lit = "zendra: menu lit " + Reported(label) + "\n";
        for (int i = 0; i < 25; ++i) {
            const size_t before = Count(z.output, "zendra: menu lit ");
            Keys("Down", 0.2);
            if (!z.WaitLine("zendra: menu lit ", before + 1, 5))
                return false;
            if (z.output.size() >= lit.size() && z.output.rfind(lit) != std::string::npos &&
                z.output.rfind(lit) == z.output.rfind("zendra: menu lit ")) {
                // A loaded machine can lose the key that picks the entry: pressed again only when
                // no command came of it.
                const size_t commands = Count(z.output, "zendra: menu command ");
                Keys("Return", 0.8);
                if (z.WaitLine("zendra: menu command ", commands + 1, 10))
                    return true;
                Keys("Return", 0.8);
                return z.WaitLine("zendra: menu command ", commands + 1, 10);
            }
        }
        return false;
    }
    bool Said(const std::string& text, int seconds = 30) { return z.WaitLine("zendra: asked " + text + "\n", 1, seconds); }
};

} // namespace

TEST_P(AlbumWriteRefused, TheTurnAndTheTagNameTheFileAndTheReason)
{
    const Place& place = kPlaces[std::get<0>(GetParam())];
    const bool german = std::get<1>(GetParam()) == 1;
    const std::string name = place.name;
    const Texts texts(german ? zendratest::kGerman : zendratest::kEnglish);
    std::vector<std::pair<std::string, std::string>> env;
    if (german) {
        env.push_back({"LANG", "de_DE.UTF-8"});
        z.yesKey = "j";
    }
    z.readyLine = "zendra: presented";
    // The album shows Pictures at its start: a small disk of its own there.
    const fs::path pictures = z.home.Pictures();
    auto disk = std::make_unique<zendratest::TmpfsMount>(pictures, "size=2m,mode=0777");
    if (!disk->ok)
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    const fs::path photo = pictures / "photo.jpg";
    ASSERT_TRUE(CameraPhoto(photo));
    if (name == "full") {
        ASSERT_TRUE(zendratest::FillUp(pictures / "filler"));
    }
    if (name == "readonly") {
        ASSERT_TRUE(disk->Remount("size=2m,mode=0777", MS_RDONLY));
    }
    if (name == "damaged") {
        const std::string real = Bytes(fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos/FallenLeaf.jpg");
        size_t scan = 2; // the first scan, found by the segments' lengths
        while (scan + 4 <= real.size() && uint8_t(real[scan + 1]) != 0xDA)
            scan += 2 + (size_t(uint8_t(real[scan + 2])) << 8 | uint8_t(real[scan + 3]));
        ASSERT_LT(scan + 4, real.size());
        std::ofstream(photo, std::ios::binary | std::ios::trunc) << real.substr(0, scan) << "\xFF\xD8\xFF\xD9";
    }
    if (name == "damagedexif") {
        // The photo's IFD0 made to count 1024 entries, far more than its EXIF block holds.
        std::string bytes = Bytes(photo);
        const size_t tiff = bytes.find(std::string("Exif\0\0", 6)) + 6;
        ASSERT_LT(tiff + 8, bytes.size());
        const bool little = bytes[tiff] == 'I';
        auto byteAt = [&](size_t i) { return size_t(uint8_t(bytes[tiff + i])); };
        const size_t ifd0 = tiff + (little ? byteAt(4) | byteAt(5) << 8 | byteAt(6) << 16 | byteAt(7) << 24
                                           : byteAt(7) | byteAt(6) << 8 | byteAt(5) << 16 | byteAt(4) << 24);
        ASSERT_LT(ifd0 + 2, bytes.size());
        bytes[ifd0 + (little ? 1 : 0)] = 4;
        bytes[ifd0 + (little ? 0 : 1)] = 0;
        std::ofstream(photo, std::ios::binary | std::ios::trunc) << bytes;
    }
    if (name == "unreadablemeta") {
        std::string bytes = Bytes(photo);
        const size_t tiff = bytes.find(std::string("Exif\0\0", 6)) + 6;
        ASSERT_LT(tiff + 4, bytes.size());
        bytes[tiff + (bytes[tiff] == 'I' ? 2 : 3)] = 43;
        std::ofstream(photo, std::ios::binary | std::ios::trunc) << bytes;
    }
    zendratest::ImmutableFiles locked;
    if (name == "immutable" && !locked.Mark(photo))
        GTEST_SKIP() << "no immutable flag on this file system";
    const std::string before = Bytes(photo);
    const std::string reason = texts.Text(place.reason);

    ASSERT_TRUE(z.Start({}, env)) << z.output;
    // The keys: the folder tree, Enter hands them to the grid, Right chooses the photo.
    for (int i = 0; i < 30 && z.output.rfind("zendra: focus 100/1000/100/1000/19 ") == std::string::npos; ++i) {
        const size_t focus = Count(z.output, "zendra: focus ");
        Keys("Tab", 0.2);
        z.WaitLine("zendra: focus ", focus + 1, 5);
    }
    Keys("Return Right", 1.0);

    // Rotate right without loss: the photo's name and why, after "Not rotated:".
    ASSERT_TRUE(MenuEntry(texts.Text(u"LLRR"))) << z.output;
    const std::string turned = texts.Text(u"llrFailedWhy") + "\n" + texts.Filled(u"SaveFailedNamed", {"photo.jpg", reason});
    ASSERT_TRUE(Said(turned)) << turned << "\n" << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    z.Shot("album-turn-" + name + (german ? "-de" : "-en"));
    Keys("Return", 0.8);

    // Add tag: "harbour" typed, added, OK; the tag failure names the whole path and why.
    ASSERT_TRUE(MenuEntry(texts.Text(u"AddTag"))) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    z.Click(kNewTagX, kNewTagY, 0.4);
    z.Xdo("type --delay 30 harbour");
    z.Click(kAddNewTagX, kNewTagY, 0.8);
    z.Click(kTagOkX, kTagOkY, 1);
    const std::string tagged = texts.Text(u"AddTagFailed") + texts.Filled(u"SaveFailedNamed", {photo.string(), reason});
    ASSERT_TRUE(Said(tagged)) << tagged << "\n" << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    z.Shot("album-tag-" + name + (german ? "-de" : "-en"));
    Keys("Return", 0.8);
    Keys("Escape", 0.8);

    EXPECT_TRUE(Bytes(photo) == before) << "the photo keeps every byte";
    EXPECT_TRUE(z.Close()) << z.output;
}

INSTANTIATE_TEST_SUITE_P(Places, AlbumWriteRefused, ::testing::Combine(::testing::Range(0, 6), ::testing::Range(0, 2)),
                         [](const auto& info) {
                             return std::string(kPlaces[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_German" : "_English");
                         });
