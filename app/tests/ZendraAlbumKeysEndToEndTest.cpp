// The album with the keyboard alone, under a private X server driven by xdotool keys: the start
// gives the keys to the folder tree (also after a box at the start, and again when the photo in
// front is closed), Enter on the folder tree hands the keys to the photo grid, whose arrows move
// the selection (Shift stretches it) and whose Enter does what a double click does (a photo shown
// large, a folder entered, or with "DbClickForEdit" the photo opened in the editor); the keys
// come back to the grid when the preview closes. The search tab's first visit answers Enter with
// the Pictures folder ticked, and after a restart Enter on an album hands the keys to its photos.
// What the selection holds is read back through Ctrl+C from the clipboard.
#include "AlbumKeysFixture.h"
#include "ZendraFailurePlaces.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;

using albumkeys::kFolderTree;
using albumkeys::kGrid;
using albumkeys::LastFocus;
using albumkeys::MakePhoto;

// The left pane's strip and the search tree, as the focus line names them.
const std::string kLeftStrip = "100/1000/100", kSearchTree = "100/1000/100/1001/102";

class AlbumKeys : public albumkeys::Fixture {
protected:
    // Ctrl+C on the grid and the names of the files the clipboard then lists.
    std::vector<std::string> Copied()
    {
        const size_t before = Count(z.output, "zendra: copied ");
        Keys("ctrl+c", 0.5);
        if (!z.WaitLine("zendra: copied ", before + 1, 10))
            return {"(nothing copied)"};
        const std::string list =
            testx::RunCapture("xclip -display " + z.xvfb.Name() + " -selection clipboard -t text/uri-list -o");
        std::vector<std::string> names;
        for (size_t at = 0; at < list.size();) {
            size_t end = list.find('\n', at);
            if (end == std::string::npos)
                end = list.size();
            std::string line = list.substr(at, end - at);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty())
                names.push_back(line.substr(line.rfind('/') + 1));
            at = end + 1;
        }
        return names;
    }
    // The colour in the middle of the window (the preview shows the photo there).
    uint32_t MiddleColour()
    {
        testx::Screenshot s;
        if (!testx::TakeScreenshot(z.xvfb.Display(), s))
            return 0xFFFFFFFFu;
        return zendratest::ShotPixel(s, z.g.x + z.g.width / 2, z.g.y + z.g.height / 2 + 40);
    }
    static bool Near(uint32_t got, uint32_t want)
    {
        for (int shift : {16, 8, 0})
            if (std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)) > 24)
                return false;
        return true;
    }
    // How many pixels of the window are strongly of the colour's one channel (red 16, green 8):
    // a thumbnail of a photo of it shows, at whatever brightness the grid draws an unchosen cell.
    size_t PixelsOf(int shift)
    {
        testx::Screenshot s;
        if (!testx::TakeScreenshot(z.xvfb.Display(), s))
            return 0;
        size_t n = 0;
        for (int y = z.g.y; y < z.g.y + z.g.height; ++y)
            for (int x = z.g.x; x < z.g.x + z.g.width; ++x) {
                const uint32_t p = zendratest::ShotPixel(s, x, y);
                const int main = int(p >> shift & 0xFF);
                int others = 0;
                for (int o : {16, 8, 0})
                    others = o == shift ? others : std::max(others, int(p >> o & 0xFF));
                n += main > 90 && others * 5 < main * 2 ? 1 : 0;
            }
        return n;
    }
    // F10, Photo, Add tag (lit by Down), Enter: true once the tag dialog is up.
    bool OpenTagDialog() { return OpenFromPhotoMenu("Add tag", 113); }
    // F10, Photo, the entry lit by Down, Enter: true once the dialog of its command is up.
    bool OpenFromPhotoMenu(const std::string& entry, int command)
    {
        Keys("F10", 0.8);
        const std::string said = "zendra: menu command " + std::to_string(command);
        const size_t commands = Count(z.output, said);
        const size_t before = z.output.size();
        Keys("Down Right", 0.5);
        for (int i = 0; i < 20 && z.output.find("zendra: menu lit " + entry + "\n", before) == std::string::npos; ++i) {
            const size_t lit = Count(z.output, "zendra: menu lit ");
            Keys("Down", 0.2);
            z.WaitLine("zendra: menu lit ", lit + 1, 5);
        }
        Keys("Return", 0.3);
        return z.WaitLine(said, commands + 1, 10) && z.WaitUpAfter(said, 20);
    }
    // At the screen's top left, so that a larger window stays on the screen.
    void Resize(int width, int height)
    {
        z.Xdo("windowmove " + z.id + " 0 0 windowsize " + z.id + " " + std::to_string(width) + " " +
              std::to_string(height) + " sleep 2");
        z.g = zendratest::WindowGeometry(z.xvfb, z.id);
    }
    // Keys from the tree into the grid, the keys on a.jpg, which alone is chosen.
    void ChooseFirstPhoto()
    {
        ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
        Keys("Return");
        ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == kGrid; }, 10)) << z.output;
        Keys("Right Right");
        ASSERT_EQ(Copied(), std::vector<std::string>{"a.jpg"}) << z.output;
    }
    // The folders the page came to show, in order.
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> out;
        const std::string tag = "zendra: folder shown ";
        for (size_t at = z.output.find(tag); at != std::string::npos; at = z.output.find(tag, at + 1)) {
            const size_t end = z.output.find('\n', at);
            out.push_back(z.output.substr(at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size()));
        }
        return out;
    }
    // Presses keys on the tree and waits for the next folder it shows.
    std::string KeysToFolder(const std::string& keys)
    {
        const size_t before = Count(z.output, "zendra: folder shown ");
        Keys(keys, 0.3);
        if (!z.WaitLine("zendra: folder shown ", before + 1, 10))
            return "(no folder shown)";
        return Shown().back();
    }
};

} // namespace

TEST_F(AlbumKeys, TheTreeHandsTheKeysToTheGridWhoseArrowsMoveTheSelectionAndEnterActsAsADoubleClick)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    Keys("Return");
    ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == kGrid; }, 10)) << "Enter on the tree: the grid has the keys\n"
                                                                             << z.output;
    // The keys start on ".."; Right three times reaches b, which alone is chosen.
    Keys("Right Right Right");
    EXPECT_EQ(Copied(), std::vector<std::string>{"b.jpg"}) << z.output;
    Keys("shift+Right");
    EXPECT_EQ(Copied(), (std::vector<std::string>{"b.jpg", "c.jpg"})) << "Shift stretches the selection";
    Keys("Left");
    EXPECT_EQ(Copied(), std::vector<std::string>{"b.jpg"}) << "an arrow alone chooses one again";

    // Enter shows b in the preview, over the album; Escape closes it and the keys are the grid's.
    Keys("Return", 1.5);
    EXPECT_TRUE(z.WaitFor([&] { return Near(MiddleColour(), 0x20A020); }, 20)) << std::hex << MiddleColour();
    z.Shot("album-keys-preview");
    Keys("Escape", 1.5);
    Keys("Right");
    EXPECT_EQ(Copied(), std::vector<std::string>{"c.jpg"}) << "the grid took the keys back from the preview";

    // Home, Right: "trip"; Enter goes into it and the grid keeps the keys there.
    Keys("Home Right Return", 1.5);
    Keys("Right Right");
    EXPECT_EQ(Copied(), std::vector<std::string>{"t.jpg"}) << z.output;
    z.Shot("album-keys-trip");
    ASSERT_TRUE(z.Close()) << z.output;

    // With "DbClickForEdit", Enter on a photo opens it in the editor, as the double click does.
    // The album comes back in the folder it showed last: "..", t.
    z.home.SetDword(u"Editor", u"DbClickForEdit", 1);
    ASSERT_TRUE(z.Restart({})) << z.output;
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    Keys("Return Right Return", 1.0);
    EXPECT_TRUE(z.WaitLine("zendra: tab " + (pictures / "trip" / "t.jpg").string(), 1, 30)) << z.output;
    ASSERT_TRUE(z.Close()) << z.output;
}

TEST_F(AlbumKeys, TheFirstSearchAnswersEnterWithThePicturesFolderAndAnAlbumHandsTheKeysToTheGrid)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    // The left pane's strip, Right: the search tab. It says what comes and answers Enter; the
    // scope dialog comes with the Pictures folder ticked, so Enter takes it; then the notice that
    // the change needs a restart, Enter.
    ASSERT_TRUE(TabTo(kLeftStrip)) << z.output;
    Keys("Right", 0.3);
    ASSERT_TRUE(z.WaitLine("zendra: asked Zendra finds your photos", 1, 20)) << z.output;
    z.Shot("search-first-box");
    Keys("Return", 1.5);
    z.Shot("search-first-scope");
    const size_t boxes = Count(z.output, "zendra: focus 132/1 ");
    Keys("Return", 1.0);
    ASSERT_TRUE(z.WaitLine("zendra: focus 132/1 ", boxes + 1, 20)) << "OK with the ticked folder: the restart notice\n"
                                                                    << z.output;
    z.Shot("search-first-restart");
    Keys("Return", 1.0);
    ASSERT_TRUE(z.Close()) << z.output;
    // config.dat ends with the scan folders: a count, then 2048 bytes each (UTF-16, the path
    // ending in "/"). One: the Pictures folder.
    std::ifstream config(z.home.root / "data" / "Zendra" / "config.dat", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
    std::string wanted;
    for (char c : pictures.string() + "/")
        wanted += std::string{c, '\0'};
    ASSERT_GT(bytes.size(), 2050u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2050, 2), std::string("\1\0", 2)) << "one scan folder";
    EXPECT_EQ(bytes.substr(bytes.size() - 2048, wanted.size() + 2), wanted + std::string(2, '\0'))
        << "the Pictures folder";

    // Scanned at the next start: the photos without camera data are an album of the search tab;
    // chosen by the keys, Enter hands the keys to its photos.
    ASSERT_TRUE(z.Restart({})) << z.output;
    ASSERT_TRUE(TabTo(kLeftStrip)) << z.output;
    Keys("Right", 0.3);
    ASSERT_TRUE(z.WaitLine("zendra: search scan done", 1, 120)) << z.output;
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << "a scan folder is set: nothing asked";
    ASSERT_TRUE(TabTo(kSearchTree)) << z.output;
    // The rows: Dates, Places, Tags, Searches, Without photo data. End reaches the last, a group:
    // Enter opens it, End reaches its album (the JPEG photos), which lists its photos.
    const size_t rows = Count(z.output, "zendra: search rows");
    Keys("End Return", 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: search rows", rows + 1, 20)) << z.output;
    const size_t fills = Count(z.output, "zendra: search album ");
    Keys("End", 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: search album ", fills + 1, 20)) << z.output;
    Keys("Return");
    ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == kGrid; }, 10)) << z.output;
    Keys("Right");
    const std::vector<std::string> chosen = Copied();
    ASSERT_EQ(chosen.size(), 1u) << z.output;
    EXPECT_TRUE(chosen[0] == "a.jpg" || chosen[0] == "b.jpg" || chosen[0] == "c.jpg" || chosen[0] == "t.jpg") << chosen[0];
    z.Shot("search-album-keys");
    ASSERT_TRUE(z.Close()) << z.output;
}

// A folder listed again while the grid has the keys keeps their place: a photo written beside
// the chosen one behind the album's back, the chosen photo's tags written by the tag dialog
// (reached by F10 and the keys), the photo renamed by F2 (the new name is chosen where it now
// sorts) and a photo deleted to the trash (the one after it takes its place). Each time the arrows go on from there, not from
// the grid's first or last entry.
TEST_F(AlbumKeys, TheGridKeepsItsPlaceWhenItsFolderIsListedAgain)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    Keys("Return");
    ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == kGrid; }, 10)) << z.output;
    // "..", trip, a, b, c: Right three times reaches b.
    Keys("Right Right Right");
    ASSERT_EQ(Copied(), std::vector<std::string>{"b.jpg"}) << z.output;
    const std::string listed = "zendra: folder listed again " + pictures.string() + "/\n";
    // Waits for the listing that follows what `act` does, and for the burst of listings to end.
    const auto listedAfter = [&](const std::function<void()>& act) {
        z.TakeWaiting();
        const size_t before = Count(z.output, listed);
        act();
        return z.WaitQuiet(listed, before + 1, 20);
    };

    // A photo written beside b from outside: the folder is listed again; Right goes on to c.
    ASSERT_TRUE(listedAfter([&] { ASSERT_TRUE(MakePhoto(pictures / "d.jpg", "#808080")); })) << z.output;
    Keys("Right");
    EXPECT_EQ(Copied(), std::vector<std::string>{"c.jpg"}) << "a change on disk\n" << z.output;
    Keys("Left");
    ASSERT_EQ(Copied(), std::vector<std::string>{"b.jpg"}) << z.output;

    // F10, Photo, Add tag: "harbour" typed and added by Enter, Enter again is OK. The write
    // lists the folder again.
    ASSERT_TRUE(listedAfter([&] {
        ASSERT_TRUE(OpenTagDialog()) << z.output;
        const size_t downs = Count(z.output, zendratest::kDialogDown);
        Keys("shift+Tab", 0.3); // OK, then back to the new tag's field
        z.Xdo("type --delay 30 harbour");
        Keys("Return Return", 0.5);
        ASSERT_TRUE(z.WaitDown(downs, 20)) << z.output;
    })) << z.output;
    Keys("Right");
    EXPECT_EQ(Copied(), std::vector<std::string>{"c.jpg"}) << "after the tag dialog\n" << z.output;
    Keys("Left");
    ASSERT_EQ(Copied(), std::vector<std::string>{"b.jpg"}) << z.output;

    // F2: b becomes 0b, which comes before a and is chosen there; Right goes on to a.
    ASSERT_TRUE(listedAfter([&] {
        const size_t downs = Count(z.output, zendratest::kDialogDown);
        Keys("F2", 0.3);
        ASSERT_TRUE(z.WaitUpAfter("zendra: focus 186/", 20)) << z.output;
        Keys("ctrl+a", 0.2);
        z.Xdo("type --delay 30 0b");
        Keys("Return", 0.3);
        ASSERT_TRUE(z.WaitDown(downs, 20)) << z.output;
    })) << z.output;
    ASSERT_TRUE(fs::exists(pictures / "0b.jpg"));
    EXPECT_EQ(Copied(), std::vector<std::string>{"0b.jpg"}) << "the renamed photo is chosen\n" << z.output;
    Keys("Right");
    EXPECT_EQ(Copied(), std::vector<std::string>{"a.jpg"}) << "after the rename\n" << z.output;

    // Delete on c: it goes to the trash and d, after it, is chosen; Left goes back to a.
    Keys("Right");
    ASSERT_EQ(Copied(), std::vector<std::string>{"c.jpg"}) << z.output;
    ASSERT_TRUE(listedAfter([&] { Keys("Delete", 0.3); })) << z.output;
    ASSERT_FALSE(fs::exists(pictures / "c.jpg"));
    EXPECT_TRUE(fs::exists(z.home.root / "data" / "Trash" / "files" / "c.jpg")) << "in the trash";
    EXPECT_EQ(Copied(), std::vector<std::string>{"d.jpg"}) << "the photo after the deleted one\n" << z.output;
    Keys("Left");
    EXPECT_EQ(Copied(), std::vector<std::string>{"a.jpg"}) << z.output;
    z.Shot("grid-place-after-delete");
    ASSERT_TRUE(z.Close()) << z.output;
}

// Enter (or a double click) on a photo the preview cannot show, a damaged one, says so and why
// instead of doing nothing; the box's Enter gives the keys back to the grid, on that photo.
TEST_F(AlbumKeys, EnterOnAPhotoThatCannotBeShownSaysWhy)
{
    const fs::path broken = pictures / "broken.jpg";
    std::ofstream(broken, std::ios::binary) << "\xFF\xD8\xFF\xE0 not a picture";
    const zendratest::Texts texts(zendratest::kEnglish);
    ASSERT_TRUE(z.Start({})) << z.output;
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    Keys("Return");
    ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == kGrid; }, 10)) << z.output;
    // "..", trip, a, b, broken, c.
    Keys("Right Right Right Right");
    ASSERT_EQ(Copied(), std::vector<std::string>{"broken.jpg"}) << z.output;
    Keys("Return", 0.3);
    const std::string said = "zendra: asked " + texts.Filled(u"CannotopenNamed", {broken.string()}) + "\n";
    ASSERT_TRUE(z.WaitLine(said, 1, 20)) << said << z.output;
    ASSERT_TRUE(z.WaitUpAfter(said, 20)) << z.output;
    z.Shot("preview-cannot-show");
    const size_t downs = Count(z.output, zendratest::kDialogDown);
    Keys("Return", 0.3);
    ASSERT_TRUE(z.WaitDown(downs, 20)) << z.output;
    Keys("Right");
    EXPECT_EQ(Copied(), std::vector<std::string>{"c.jpg"}) << "the keys are the grid's again\n" << z.output;
    ASSERT_TRUE(z.Close()) << z.output;
}

// The folder tree walked as every tree is: the keys start on the chosen folder (Pictures); Right
// opens a closed folder and then steps into its first sub-folder, Left goes back up to the
// parent and then closes it; Down on the last row and Up on the first stay where they are (a
// step round to "/" would list the system's root folders in the grid).
TEST_F(AlbumKeys, TheFolderTreeWalksFromTheChosenFolderAndStopsAtItsEnds)
{
    fs::create_directories(pictures / "many");
    ASSERT_TRUE(MakePhoto(pictures / "many" / "m.jpg", "#808080"));
    ASSERT_TRUE(z.Start({})) << z.output;
    const std::string pics = pictures.string() + "/";
    ASSERT_FALSE(Shown().empty()) << z.output;
    ASSERT_EQ(Shown().back(), pics) << "the album starts in Pictures";
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    // The folders shown so far, once what the program said meanwhile has been read.
    const auto shownNow = [&] {
        z.Drain(1000);
        return Count(z.output, "zendra: folder shown ");
    };

    // Pictures is closed: Right opens it and shows nothing new; the second Right enters "many".
    size_t before = shownNow();
    Keys("Right", 1.0);
    EXPECT_EQ(shownNow(), before) << "Right on a closed folder opens it\n" << z.output;
    z.Shot("folder-tree-right-opens");
    EXPECT_EQ(KeysToFolder("Right"), pics + "many/") << z.output;
    EXPECT_EQ(KeysToFolder("Down"), pics + "trip/");
    EXPECT_EQ(KeysToFolder("Left"), pics) << "Left on a sub-folder: its parent";
    // Left on the open Pictures closes it: the next Right opens it again rather than entering.
    before = shownNow();
    Keys("Left Right", 1.0);
    EXPECT_EQ(shownNow(), before) << z.output;
    EXPECT_EQ(KeysToFolder("Right"), pics + "many/") << "closed by Left, opened by Right\n" << z.output;

    // The ends: End, then Down stays on the last row; Home ("/"), then Up stays there.
    const std::string last = KeysToFolder("End");
    EXPECT_NE(last, "(no folder shown)");
    before = shownNow();
    Keys("Down Down", 1.5);
    EXPECT_EQ(shownNow(), before) << "Down on the last row\n" << z.output;
    z.Shot("folder-tree-last-row");
    EXPECT_EQ(KeysToFolder("Home"), "/");
    before = shownNow();
    Keys("Up", 1.5);
    EXPECT_EQ(shownNow(), before) << "Up on the first row\n" << z.output;
    ASSERT_TRUE(z.Close()) << z.output;
}

// A folder longer than the grid's view: End chooses the last photo and scrolls to it, Home the
// first entry and scrolls back. The preview opened on the first photo steps back round to the
// last; when it closes, the grid marks that last photo (chosen, in view, the keys on it), not
// the one the preview was opened on.
TEST_F(AlbumKeys, EndHomeAndThePreviewLeaveTheGridOnThePhotoReached)
{
    // p00 green, p79 red, the others grey: which end the grid shows is told by the colour.
    const fs::path many = pictures / "many";
    fs::create_directories(many);
    constexpr uint32_t kFirst = 0x10C010, kLast = 0xE01010;
    constexpr int kGreen = 8, kRed = 16;
    ASSERT_TRUE(std::system(("convert -size 320x240 xc:'#808080' '" + (many / "grey.jpg").string() + "'").c_str()) == 0);
    constexpr int kPhotos = 80;
    for (int i = 1; i + 1 < kPhotos; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.jpg", i);
        fs::copy_file(many / "grey.jpg", many / name);
    }
    fs::remove(many / "grey.jpg");
    ASSERT_TRUE(std::system(("convert -size 320x240 xc:'#10C010' '" + (many / "p00.jpg").string() + "'").c_str()) == 0);
    ASSERT_TRUE(std::system(("convert -size 320x240 xc:'#E01010' '" + (many / "p79.jpg").string() + "'").c_str()) == 0);

    ASSERT_TRUE(z.Start({})) << z.output;
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    // The grid of Pictures: "..", many, trip, a, b, c; Right reaches "many", Enter goes in.
    Keys("Return");
    ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == kGrid; }, 10)) << z.output;
    Keys("Right Return", 2.0);
    // The first photos' thumbnails show before anything is pressed.
    EXPECT_TRUE(z.WaitFor([&] { return PixelsOf(kGreen) > 400; }, 30)) << "the grid's start shows p00";
    EXPECT_LT(PixelsOf(kRed), 100u) << "the last photo lies below the view";

    Keys("End", 1.0);
    EXPECT_EQ(Copied(), std::vector<std::string>{"p79.jpg"}) << "End chooses the last photo\n" << z.output;
    EXPECT_TRUE(z.WaitFor([&] { return PixelsOf(kRed) > 400; }, 30)) << "and scrolls to it";
    EXPECT_LT(PixelsOf(kGreen), 100u);
    z.Shot("grid-end");

    // Home chooses the first entry (".."), and the first photo is in view again; Right is p00.
    Keys("Home", 1.0);
    EXPECT_TRUE(z.WaitFor([&] { return PixelsOf(kGreen) > 400; }, 30)) << "Home scrolls back to the start";
    EXPECT_LT(PixelsOf(kRed), 100u);
    Keys("Right");
    EXPECT_EQ(Copied(), std::vector<std::string>{"p00.jpg"}) << z.output;
    z.Shot("grid-home");

    // The preview on p00; Left steps round to p79. Escape: the grid marks p79 and shows it.
    Keys("Return", 1.5);
    ASSERT_TRUE(z.WaitFor([&] { return Near(MiddleColour(), kFirst); }, 20)) << std::hex << MiddleColour();
    Keys("Left", 1.0);
    ASSERT_TRUE(z.WaitFor([&] { return Near(MiddleColour(), kLast); }, 20)) << std::hex << MiddleColour();
    Keys("Escape", 1.5);
    EXPECT_EQ(Copied(), std::vector<std::string>{"p79.jpg"}) << "the grid marks the photo shown last\n" << z.output;
    EXPECT_TRUE(z.WaitFor([&] { return PixelsOf(kRed) > 400; }, 30)) << "and scrolls to it";
    z.Shot("grid-after-preview");
    Keys("Left");
    EXPECT_EQ(Copied(), std::vector<std::string>{"p78.jpg"}) << "the keys go on from there";
    ASSERT_TRUE(z.Close()) << z.output;
}

// The tag dialog by keys alone: two tags typed (Enter adds each), Shift+Tab to the photo's tags,
// End and Delete take the last one off, Tab to OK and Enter: the photo keeps the first tag only
// (read back from the file by exiftool).
TEST_F(AlbumKeys, DeleteTakesATagOffInTheTagDialog)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    Keys("Return");
    ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == kGrid; }, 10)) << z.output;
    Keys("Right Right");
    ASSERT_EQ(Copied(), std::vector<std::string>{"a.jpg"}) << z.output;
    ASSERT_TRUE(OpenTagDialog()) << z.output;
    const size_t downs = Count(z.output, zendratest::kDialogDown);
    const auto focusOn = [&](const std::string& path) {
        return z.WaitFor([&] { return LastFocus(z.output) == path; }, 5);
    };
    Keys("shift+Tab", 0.3); // from OK back to the new tag's field
    ASSERT_TRUE(focusOn("135/1014")) << z.output;
    z.Xdo("type --delay 30 keep");
    Keys("Return", 0.3);
    z.Xdo("type --delay 30 drop");
    Keys("Return", 0.3);
    Keys("shift+Tab", 0.3);
    ASSERT_TRUE(focusOn("135/1018")) << "the photo's tags\n" << z.output;
    Keys("End Delete", 0.5);
    z.Shot("tag-dialog-delete");
    ASSERT_TRUE(TabTo("135/1")) << z.output;
    Keys("Return", 0.3);
    ASSERT_TRUE(z.WaitDown(downs, 20)) << z.output;
    std::string tags;
    ASSERT_TRUE(z.WaitFor(
        [&] {
            tags = testx::RunCapture("exiftool -u -s3 -Exif_0xcf61 '" + (pictures / "a.jpg").string() + "' 2>/dev/null");
            return !tags.empty();
        },
        10))
        << z.output;
    EXPECT_EQ(tags, "keep\n") << "Delete took the chosen tag off";
    ASSERT_TRUE(z.Close()) << z.output;
}

// The preview zooms by a wheel notch over a large photo (where the notch puts the pointed place
// is the preview's own test), and by + and - typed: there was no zoom by keys.
TEST_F(AlbumKeys, ThePreviewZoomsByTheWheelAndByPlusAndMinus)
{
    ASSERT_EQ(std::system(("convert -size 3000x2000 xc:'#808080' -fill '#1030E0' -draw 'rectangle 900,600 1099,799' '" +
                           (pictures / "spot.jpg").string() + "'")
                              .c_str()),
              0);
    ASSERT_TRUE(z.Start({})) << z.output;
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    Keys("Return");
    ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == kGrid; }, 10)) << z.output;
    // "..", trip, a, b, c, spot.
    Keys("End");
    ASSERT_EQ(Copied(), std::vector<std::string>{"spot.jpg"}) << z.output;
    // The blue pixels of the screen: how many, and the middle of their box (screen points).
    struct Blue {
        size_t count = 0;
        int x = 0, y = 0;
    };
    const auto blue = [&] {
        Blue b;
        testx::Screenshot s;
        if (!testx::TakeScreenshot(z.xvfb.Display(), s))
            return b;
        int l = s.width, t = s.height, r = -1, bottom = -1;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const uint32_t p = zendratest::ShotPixel(s, x, y);
                if (int(p & 0xFF) > 160 && int(p >> 16 & 0xFF) < 60) {
                    ++b.count;
                    l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), bottom = std::max(bottom, y);
                }
            }
        b.x = (l + r) / 2, b.y = (t + bottom) / 2;
        return b;
    };
    Keys("Return", 1.5);
    Blue fitted;
    ASSERT_TRUE(z.WaitFor(
        [&] {
            fitted = blue();
            return fitted.count > 400;
        },
        20))
        << fitted.count;
    z.Xdo("mousemove " + std::to_string(fitted.x) + " " + std::to_string(fitted.y) + " sleep 0.5 click 4 sleep 1");
    Blue zoomed;
    EXPECT_TRUE(z.WaitFor(
        [&] {
            zoomed = blue();
            return zoomed.count > fitted.count * 3 / 2;
        },
        10))
        << fitted.count << " then " << zoomed.count;
    z.Shot("preview-zoom-wheel");
    // Typed + and -: one zoom step in and out each.
    Keys("plus", 1.0);
    Blue more;
    EXPECT_TRUE(z.WaitFor(
        [&] {
            more = blue();
            return more.count > zoomed.count * 3 / 2;
        },
        10))
        << zoomed.count << " then " << more.count;
    Keys("minus minus", 1.0);
    Blue less;
    EXPECT_TRUE(z.WaitFor(
        [&] {
            less = blue();
            return less.count * 3 / 2 < zoomed.count;
        },
        10))
        << zoomed.count << " then " << less.count;
    Keys("Escape", 1.0);
    ASSERT_TRUE(z.Close()) << z.output;
}

// A folder of more photos than the grid shows at once: the scroll bar takes its width from the
// grid's right side and the columns stay left of it, every picture whole (a row of red photos,
// each 100 pixels wide, read across the first row of the screen).
TEST_F(AlbumKeys, EveryColumnOfATallFolderStaysLeftOfTheScrollBar)
{
    const fs::path many = pictures / "many";
    fs::create_directories(many);
    ASSERT_TRUE(MakePhoto(many / "p00.jpg", "#E01010"));
    for (int i = 1; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.jpg", i);
        fs::copy_file(many / "p00.jpg", many / name);
    }
    ASSERT_TRUE(z.Start({})) << z.output;
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    // The grid of Pictures: "..", many, trip, a, b, c; Right reaches "many", Enter goes in.
    Keys("Return");
    ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == kGrid; }, 10)) << z.output;
    Keys("Right Return", 2.0);
    ASSERT_TRUE(z.WaitLine("zendra: folder shown " + many.string() + "/", 1, 10)) << z.output;
    const size_t at = z.output.rfind("zendra: focus " + kGrid + " at ");
    int l = 0, t = 0, r = 0, b = 0;
    ASSERT_EQ(std::sscanf(z.output.c_str() + at + 18 + kGrid.size(), "%d,%d,%d,%d", &l, &t, &r, &b), 4) << z.output;
    // The red runs across the middle of the first row of pictures (cells 130 high, pictures 100
    // from 10 below the cell's top): ".." first, then four photos or more, by the grid's width.
    const auto runs = [&] {
        std::vector<std::pair<int, int>> found; // first x, length (window x)
        testx::Screenshot s;
        if (!testx::TakeScreenshot(z.xvfb.Display(), s))
            return found;
        const int y = z.g.y + t + 60;
        int start = -1;
        for (int x = l; x <= r; ++x) {
            const uint32_t p = x < r ? zendratest::ShotPixel(s, z.g.x + x, y) : 0;
            const int red = int(p >> 16 & 0xFF), green = int(p >> 8 & 0xFF), blue = int(p & 0xFF);
            const bool isRed = red > 90 && std::max(green, blue) * 5 < red * 2;
            if (isRed && start < 0)
                start = x;
            if (!isRed && start >= 0) {
                found.push_back({start, x - start});
                start = -1;
            }
        }
        return found;
    };
    std::vector<std::pair<int, int>> seen;
    EXPECT_TRUE(z.WaitFor(
        [&] {
            seen = runs();
            return seen.size() >= 4;
        },
        30))
        << seen.size() << " red pictures";
    z.Shot("grid-scroll-bar-columns");
    for (const auto& [x, width] : seen) {
        EXPECT_GE(width, 96) << "a picture at window x " << x << " is cut";
        EXPECT_LE(x + width, r - 17) << "a picture at window x " << x << " reaches under the scroll bar";
    }
    ASSERT_TRUE(z.Close()) << z.output;
}

// The keys are on the folder tree as soon as the album is up, on the chosen folder (Pictures):
// Down and Up walk it with no Tab or click first. A box at the start does not take them away:
// the first start's question about usage events answered by Enter or Escape, and the box about a
// photo named at start that is missing, give them back to the tree. Tab goes on from the tree and
// Shift+Tab comes back to it: the start is a place in the ring Tab always walks, not a stop of its
// own before it.
TEST_F(AlbumKeys, TheStartGivesTheKeysToTheFolderTreeAndABoxAtTheStartGivesThemBack)
{
    const std::string pics = pictures.string() + "/";
    const std::string after = (z.home.root / "tmp").string() + "/"; // the row below Pictures
    struct Case {
        const char* name;
        const char* answer; // the keys that answer the box at the start; null: no box
        bool usage;         // the box: the first start's question (else the missing photo's)
    };
    const Case cases[] = {
        {"a start that asks nothing", nullptr, false},
        {"the first start's question answered by Enter", "Return", true},
        {"the first start's question answered by Escape", "Escape", true},
        {"a missing photo named at start, its box closed by Enter", "Return", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0: never answered, so the start asks.
        z.home.SetDword(u"Program", u"UsageEvents", c.usage ? 0 : 2);
        const fs::path photo = c.answer && !c.usage ? pictures / "gone.jpg" : fs::path();
        ASSERT_TRUE(&c == cases ? z.Start(photo) : z.Restart(photo)) << z.output;
        if (c.answer) {
            const std::string box = c.usage ? "May Zendra tell its makers" : "gone.jpg does not exist";
            ASSERT_TRUE(z.WaitLine("zendra: asked ", 1, 30)) << z.output;
            ASSERT_NE(z.output.find(box), std::string::npos) << z.output;
            std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the box fades in
            Keys(c.answer, 1.0);
        }
        EXPECT_EQ(KeysToFolder("Down"), after) << z.output;
        EXPECT_EQ(KeysToFolder("Up"), pics) << z.output;
        if (!c.answer) {
            Keys("Tab", 0.5);
            ASSERT_TRUE(z.WaitLine("zendra: focus ", 1, 5)) << z.output;
            EXPECT_NE(LastFocus(z.output), kFolderTree) << z.output;
            Keys("shift+Tab", 0.5);
            ASSERT_TRUE(z.WaitLine("zendra: focus ", 2, 5)) << z.output;
            EXPECT_EQ(LastFocus(z.output), kFolderTree) << "Shift+Tab back from the stop after the start\n" << z.output;
        }
        z.Shot(std::string("start-keys-") + std::to_string(&c - cases));
        // A start whose file could not be opened ends with code 1.
        z.Close();
        ASSERT_TRUE(WIFEXITED(z.exitStatus)) << z.output;
        EXPECT_EQ(WEXITSTATUS(z.exitStatus), photo.empty() ? 0 : 1) << z.output;
    }
}

// A photo that comes while the start's keys are on the album's tree (handed over by another
// start, nothing pressed or clicked in the album) gets them in its tab as any photo does: Ctrl+A,
// then Delete reaches its canvas, which asks for the fill colour (dialog 144). Ctrl+Tab back to
// the album gives the tree the keys, and so does closing the photo by Ctrl+W.
TEST_F(AlbumKeys, APhotoOpenedWhileTheTreeHasTheKeysTakesThemInItsTabAndGivesThemBackClosed)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    z.Xdo("mousemove 0 0"); // off the window: no pointer over the canvas hands it the keys
    const fs::path photo = pictures / "a.jpg";
    ASSERT_TRUE(z.HandOver({photo})) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: tab " + photo.string() + " ", 1, 30)) << z.output;
    z.Drain(1500);
    const size_t asked = Count(z.output, "zendra: focus 144/");
    Keys("ctrl+a", 0.8);
    Keys("Delete", 1.5);
    EXPECT_TRUE(z.WaitLine("zendra: focus 144/", asked + 1, 20)) << "Delete after Ctrl+A asks for the fill colour\n"
                                                                 << z.output;
    z.Shot("start-keys-handed-photo");
    Keys("Escape", 1.0);
    // Ctrl+Tab back to the album: the arrows walk the tree, not the hidden canvas; and again to
    // the photo, whose canvas takes the keys back.
    Keys("ctrl+Tab", 1.5);
    EXPECT_EQ(KeysToFolder("Down"), (z.home.root / "tmp").string() + "/") << "back on the album\n" << z.output;
    EXPECT_EQ(KeysToFolder("Up"), pictures.string() + "/") << z.output;
    Keys("ctrl+Tab", 1.5);
    // Ctrl+W closes the photo (its selection let go unsaved): back on the album, the keys are
    // the tree's again.
    const size_t unsaved = Count(z.output, "zendra: asking to close unsaved");
    Keys("ctrl+w", 1.5);
    if (Count(z.output, "zendra: asking to close unsaved") > unsaved)
        Keys("n", 1.5);
    EXPECT_EQ(KeysToFolder("Down"), (z.home.root / "tmp").string() + "/") << z.output;
    ASSERT_TRUE(z.Close()) << z.output;
}

// The ways a user comes into the folder tree by keys: Tab from the start (which has put the keys
// on the tree: Tab leaves it and walks the whole ring back), and Shift+Tab back from the grid
// after a click on a photo. Each time the keys are on the chosen Pictures (Down goes to
// the folder after it), and nothing marks the tree's first row ("/"): the keyboard picture the
// focus ring puts in a control's corner would sit on it and read as the key position.
TEST_F(AlbumKeys, TabIntoTheFolderTreeShowsAndKeepsTheKeysOnTheChosenFolder)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    const std::string pics = pictures.string() + "/";
    const std::string after = (z.home.root / "tmp").string() + "/"; // the row below Pictures
    // The focus ring's corner in the tree's rectangle: accent-blue pixels there.
    const auto cornerMarked = [&] {
        const size_t at = z.output.rfind("zendra: focus " + kFolderTree + " at ");
        int l = 0, t = 0, r = 0, b = 0;
        if (at == std::string::npos ||
            std::sscanf(z.output.c_str() + at + 18 + kFolderTree.size(), "%d,%d,%d,%d", &l, &t, &r, &b) != 4)
            return -1;
        testx::Screenshot s;
        if (!testx::TakeScreenshot(z.xvfb.Display(), s))
            return -1;
        int n = 0;
        for (int y = t; y < t + 18; ++y)
            for (int x = l; x < l + 18; ++x) {
                const uint32_t p = zendratest::ShotPixel(s, z.g.x + x, z.g.y + y);
                const int red = int(p >> 16 & 0xFF), blue = int(p & 0xFF);
                n += blue > 140 && blue > red + 60 ? 1 : 0;
            }
        return n;
    };
    struct Way {
        const char* name;
        std::function<bool()> into;
    };
    const Way ways[] = {
        {"Tab round the ring from the start", [&] { return TabTo(kFolderTree); }},
        {"Shift+Tab from the grid after a click",
         [&] {
             z.Click(z.g.width - 120, 200, 1.0); // a photo of the grid
             // The click's focus is not said; each Shift+Tab's is.
             for (int i = 0; i < 12; ++i) {
                 const size_t before = Count(z.output, "zendra: focus ");
                 Keys("shift+Tab", 0.2);
                 z.WaitFor([&] { return Count(z.output, "zendra: focus ") > before; }, 5);
                 if (LastFocus(z.output) == kFolderTree)
                     return true;
             }
             return false;
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_EQ(Shown().back(), pics) << z.output;
        ASSERT_TRUE(way.into()) << z.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the ring settles
        z.Shot(std::string("tree-keys-") + (&way == ways ? "tab" : "shift-tab"));
        EXPECT_EQ(cornerMarked(), 0) << "a mark on the first row";
        EXPECT_EQ(KeysToFolder("Down"), after) << z.output;
        EXPECT_EQ(KeysToFolder("Up"), pics) << z.output;
    }
    ASSERT_TRUE(z.Close()) << z.output;
}

// The greyed picture behind a dialog is the album as it is: the menus that closed as their
// command opened the dialog are not in it. The album menu's row of the chosen sub-menu stayed
// drawn there, over the album, for as long as the dialog was open.
TEST_F(AlbumKeys, TheTagDialogFromTheMenuHasTheAlbumAloneGreyedBehindIt)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    // Large enough that the menus reach past the dialog in the middle of the window.
    Resize(1260, 880);
    ChooseFirstPhoto();
    z.Xdo("mousemove 1275 1015"); // the pointer off the window: nothing lit by it
    z.Drain(1500);
    testx::Screenshot before, after;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), before));
    ASSERT_TRUE(OpenTagDialog()) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the dialog's fade-in ends
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), after));
    z.Shot("tag-dialog-greyed-album");
    // Around the dialog (in the middle, left out with a margin) every pixel is the album's
    // own in grey: (6 G + 3 R + B) / 10, halved.
    const int boxW = 440, boxH = 420;
    const int boxL = (z.g.width - boxW) / 2, boxT = (z.g.height - boxH) / 2;
    size_t wrong = 0, inside = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < z.g.height; ++y)
        for (int x = 0; x < z.g.width; ++x) {
            const uint32_t was = zendratest::ShotPixel(before, z.g.x + x, z.g.y + y);
            const uint32_t is = zendratest::ShotPixel(after, z.g.x + x, z.g.y + y);
            const int grey = ((6 * int(was >> 8 & 0xFF) + 3 * int(was >> 16 & 0xFF) + int(was & 0xFF)) / 10) / 2;
            const bool same = std::abs(int(is >> 16 & 0xFF) - grey) <= 2 && std::abs(int(is >> 8 & 0xFF) - grey) <= 2 &&
                              std::abs(int(is & 0xFF) - grey) <= 2;
            if (x >= boxL && x < boxL + boxW && y >= boxT && y < boxT + boxH) {
                inside += same ? 0 : 1;
            } else if (!same && wrong++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    EXPECT_GT(inside, size_t(boxW * boxH / 2)) << "the dialog is in the middle";
    EXPECT_LT(wrong, 20u) << "pixels behind the dialog that are not the album's, the first at " << firstX << ","
                          << firstY;
    const size_t downs = Count(z.output, zendratest::kDialogDown);
    Keys("Escape");
    ASSERT_TRUE(z.WaitDown(downs, 10)) << z.output;
    ASSERT_TRUE(z.Close()) << z.output;
}

// Space presses the focused button as Enter does, once however long it is held: the property
// dialog opens with the keys on Edit; Space held puts it into editing (the button becomes OK)
// and the dialog stays, a second Space is that OK, which ends it.
TEST_F(AlbumKeys, SpacePressesTheFocusedButtonOnceHoweverLongItIsHeld)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    ChooseFirstPhoto();
    ASSERT_TRUE(OpenFromPhotoMenu("Properties", 112)) << z.output;
    ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == "131/1"; }, 5)) << "the keys on Edit\n" << z.output;
    const size_t downs = Count(z.output, zendratest::kDialogDown);
    z.Xdo("windowfocus --sync " + z.id + " keydown space sleep 0.9 keyup space sleep 0.3");
    z.Drain(1500);
    EXPECT_EQ(Count(z.output, zendratest::kDialogDown), downs) << "held Space pressed Edit once\n" << z.output;
    z.Shot("property-dialog-space-held");
    Keys("space", 0.3);
    if (!z.WaitDown(downs, 10)) {
        ADD_FAILURE() << "Space pressed OK\n" << z.output;
        Keys("Escape");
        ASSERT_TRUE(z.WaitDown(downs, 10)) << z.output;
    }
    ASSERT_TRUE(z.Close()) << z.output;
}

// The batch dialog's drop-down buttons by keys alone, as every dialog's drop-downs: Space opens
// the picture type's menu and Down walks its rows, Enter takes PNG and gives the keys back to
// the button; Alt+Down opens the menu as well, and Escape shuts it unchanged. The run then
// writes the chosen photo as a PNG into the folder typed in.
TEST_F(AlbumKeys, TheBatchDialogsDropDownsOpenAndAreWalkedByKeys)
{
    const fs::path out = z.home.root / "out";
    fs::create_directories(out);
    ASSERT_TRUE(z.Start({})) << z.output;
    ChooseFirstPhoto();
    ASSERT_TRUE(OpenFromPhotoMenu("Batch", 103)) << z.output;
    const std::string typeButton = "183/1174", folderEdit = "183/1001";
    ASSERT_TRUE(TabTo(typeButton)) << z.output;
    // The last menu row lit by these keys, "" when none was.
    auto litBy = [&](const std::string& keys) {
        z.TakeWaiting();
        const size_t from = z.output.size();
        Keys(keys, 0.6);
        z.Drain(400);
        const size_t at = z.output.rfind("zendra: menu lit ");
        if (at == std::string::npos || at < from)
            return std::string();
        return z.output.substr(at + 17, z.output.find('\n', at) - at - 17);
    };
    EXPECT_EQ(litBy("space Down"), "JPEG") << "Space opens the menu, Down lights its first row\n" << z.output;
    EXPECT_EQ(litBy("Down Down"), "PNG");
    Keys("Return", 0.8);
    EXPECT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == typeButton; }, 5)) << z.output;
    EXPECT_EQ(litBy("alt+Down Down"), "JPEG") << "Alt+Down opens the menu too\n" << z.output;
    Keys("Escape", 0.8);
    EXPECT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == typeButton; }, 5)) << z.output;
    z.Shot("batch-keys-type-chosen");
    // The output folder typed in; Enter there is Go!.
    ASSERT_TRUE(TabTo(folderEdit)) << z.output;
    Keys("ctrl+a BackSpace", 0.3);
    z.Xdo("type --delay 15 '" + out.string() + "'");
    Keys("Return", 0.5);
    EXPECT_TRUE(z.WaitFor([&] { return fs::exists(out / "a.png"); }, 60)) << z.output;
    EXPECT_FALSE(fs::exists(out / "a.jpg")) << "PNG was chosen, not the JPEG it started with";
}

// Shift+F10 and the Menu key open the grid's photo menu from the keyboard, as a right click
// does, at the entry the keys are on: the menu's corner comes a cell's width (110 in thumbnail
// view) further right when the keys are one photo further, and its Properties opens the
// properties of that photo, which the keys chose.
TEST_F(AlbumKeys, ShiftF10AndTheMenuKeyOpenThePhotoMenuAtTheEntryTheKeysAreOn)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    ChooseFirstPhoto();
    // The menu's corner: the top left of the pixels of the menu's grey (235) the key brought.
    const auto menuCorner = [&](const testx::Screenshot& before, const testx::Screenshot& after) {
        int left = INT32_MAX, top = INT32_MAX;
        for (int y = z.g.y; y < z.g.y + z.g.height; ++y)
            for (int x = z.g.x; x < z.g.x + z.g.width; ++x)
                if (zendratest::ShotPixel(after, x, y) == 0xEBEBEBu && zendratest::ShotPixel(before, x, y) != 0xEBEBEBu) {
                    left = std::min(left, x - z.g.x);
                    top = std::min(top, y - z.g.y);
                }
        return std::pair<int, int>{left, top};
    };
    struct Case {
        const char* key;
        const char* move;     // the keys before, in the grid
        const char* chosen;   // what the keys are on
    };
    const Case cases[] = {{"shift+F10", "", "a.jpg"}, {"Menu", "Right", "b.jpg"}};
    std::vector<std::pair<int, int>> corners;
    // Where a.jpg (red) and b.jpg (green) show, read off the screen before the first menu.
    struct Box { int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1; };
    Box red, green;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        if (*c.move)
            Keys(c.move, 0.8);
        z.Drain(1000);
        testx::Screenshot before, after;
        ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), before));
        if (corners.empty()) {
            for (int y = z.g.y; y < z.g.y + z.g.height; ++y)
                for (int x = z.g.x; x < z.g.x + z.g.width; ++x) {
                    const uint32_t p = zendratest::ShotPixel(before, x, y);
                    const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
                    Box* box = r > 120 && g < 70 && b < 70 ? &red : g > 100 && r < 70 && b < 70 ? &green : nullptr;
                    if (box) {
                        box->left = std::min(box->left, x - z.g.x);
                        box->top = std::min(box->top, y - z.g.y);
                        box->right = std::max(box->right, x - z.g.x + 1);
                        box->bottom = std::max(box->bottom, y - z.g.y + 1);
                    }
                }
            ASSERT_GT(red.right, 0) << "a.jpg shows";
            ASSERT_GT(green.right, 0) << "b.jpg shows";
        }
        const size_t lits = Count(z.output, "zendra: menu lit ");
        Keys(c.key, 1.2);
        ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), after));
        z.Shot(std::string("keys-photo-menu-") + c.chosen);
        corners.push_back(menuCorner(before, after));
        ASSERT_NE(corners.back().first, INT32_MAX) << "a menu came up\n" << z.output;
        // Down walks the menu's own rows: Properties is one of them (in the album's menu it
        // lies in a sub-menu).
        const std::string said = "zendra: menu command 112";
        const size_t commands = Count(z.output, said);
        const size_t from = z.output.size();
        for (int i = 0; i < 24 && z.output.find("zendra: menu lit Properties\n", from) == std::string::npos; ++i) {
            const size_t lit = Count(z.output, "zendra: menu lit ");
            Keys("Down", 0.2);
            z.WaitLine("zendra: menu lit ", lit + 1, 5);
        }
        ASSERT_GT(Count(z.output, "zendra: menu lit "), lits) << z.output;
        ASSERT_NE(z.output.find("zendra: menu lit Properties\n", from), std::string::npos) << z.output;
        const size_t downs = Count(z.output, zendratest::kDialogDown);
        Keys("Return", 0.3);
        ASSERT_TRUE(z.WaitLine(said, commands + 1, 10) && z.WaitUpAfter(said, 20)) << z.output;
        z.Shot(std::string("keys-photo-menu-properties-") + c.chosen);
        Keys("Escape", 0.3);
        ASSERT_TRUE(z.WaitDown(downs, 20)) << z.output;
        ASSERT_TRUE(TabTo(kGrid)) << z.output;
        EXPECT_EQ(Copied(), std::vector<std::string>{c.chosen}) << "the menu worked on the photo the keys are on";
    }
    // The two thumbnails as the screen shows them: the menu comes over the one the keys are
    // on, and moves as far as the thumbnails lie apart.
    EXPECT_EQ(corners[1].first - corners[0].first, green.left - red.left) << "the menu follows the keys one cell right";
    EXPECT_EQ(corners[1].second, corners[0].second);
    EXPECT_GT(corners[0].first, red.left);
    EXPECT_LT(corners[0].first, red.right);
    EXPECT_GT(corners[0].second, red.top);
    EXPECT_LT(corners[0].second, red.bottom);
    ASSERT_TRUE(z.Close()) << z.output;
}

// A photo of a few megabytes saved back from its tab while the album shows its folder: the album
// lists the folder again for the save's files (a temporary file written in pieces and renamed over
// the photo) and for the editor's word that it saved, not once per piece.
TEST_F(AlbumKeys, ASaveBackListsThePhotosFolderAgainOnceNotOncePerPiece)
{
    const fs::path photo = pictures / "d.jpg";
    ASSERT_EQ(std::system(("convert -size 3000x2000 xc:gray +noise Random -quality 95 '" + photo.string() + "'").c_str()), 0);
    ASSERT_TRUE(z.Start({}, {{"ZENDRA_SAVE_TILE", "102"}})) << z.output; // the save panel's "save back"
    z.Xdo("mousemove 0 0");
    ASSERT_TRUE(z.HandOver({photo})) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: tab " + photo.string() + " ", 1, 30)) << z.output;
    z.Drain(1500);
    const std::string listed = "zendra: folder listed again " + pictures.string() + "/\n";
    const size_t before = Count(z.output, listed);
    ASSERT_TRUE(z.SaveBack(photo)) << z.output;
    ASSERT_TRUE(z.WaitQuiet(listed, before + 1, 30)) << z.output;
    z.Drain(2000);
    EXPECT_LE(Count(z.output, listed) - before, 2u) << z.output;
    ASSERT_TRUE(z.Close()) << z.output;
}
