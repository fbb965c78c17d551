// The album's dialog launchers in the running program under a private X server, driven by
// xdotool: the property dialog changes a photo's model (exiftool agrees) and its map button
// hands the address to the desktop opener (a recording xdg-open first on PATH); three photos
// batch-converted to PNG; two photos merged into an MPO (exiftool sees its MP index); one photo
// renamed; three photos batch printed with two 4 x 6 copies each to the private scheduler's
// ZendraPDF queue (pdfinfo: three sheets).
#include "batch/printtests/PrintCheck.h"
#include "ZendraFailurePlaces.h"
#include "ZendraProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <sys/mount.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testx;

size_t Count(const std::string& output, const std::string& what)
{
    size_t n = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1))
        ++n;
    return n;
}

// The box the program put up after the first `asked` ones, for a failure's message; "" when none.
std::string LastBox(const std::string& output, size_t asked)
{
    if (Count(output, "zendra: asked ") <= asked)
        return {};
    const size_t at = output.rfind("zendra: asked ");
    return "the program put up a box instead: " + output.substr(at + 14, output.find('\n', at) - at - 14) + "\n";
}

std::string ReadText(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Output(const std::string& command)
{
    return RunCapture(command + " 2>>\"${TMPDIR:-.}/tool-messages.log\"");
}

std::string Q(const fs::path& p)
{
    return testx::ShellQuoted(p.string());
}

// A photo of its own: a gradient with bars the seed moves (ImageMagick), EXIF by exiftool.
bool MakePhoto(const fs::path& path, int seed, const std::string& exif = "", const std::string& size = "480x360")
{
    const std::string draw = "convert -size " + size + " gradient:'#2060A0'-'#E0C040' -fill '#" +
                             std::string(seed % 2 ? "C03030" : "30C030") + "' -draw 'rectangle " +
                             std::to_string(40 + 30 * seed) + ",60 " + std::to_string(120 + 30 * seed) + ",300' " +
                             Q(path);
    if (std::system((draw + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()) != 0)
        return false;
    return exif.empty() ||
           std::system(("exiftool -q -overwrite_original " + exif + " " + Q(path) + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()) == 0;
}

// The program showing the Pictures folder of its home, with the helpers the tests drive it by.
// The grid's cells (110 x 130, thumbnail view) start at (313, 144) of the window.
struct Session {
    XServer xvfb;
    zendratest::Home home;
    zendratest::Killable program;
    int out = -1;
    std::string output;
    zendratest::Geometry g;
    fs::path pictures, bin;

    bool Start(std::vector<std::pair<std::string, std::string>> extra = {})
    {
        pictures = home.Pictures();
        bin = home.root / "bin";
        fs::create_directories(bin);
        // The desktop opener records what it was given.
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << Q(home.root / "opened.txt")
                                        << "\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        if (!xvfb.Start())
            return false;
        const char* path = std::getenv("PATH");
        extra.insert(extra.end(), {{"ZENDRA_REPORT_PIXELS", "1"},
                                   {"ZENDRA_CHOOSER", "builtin"},
                                   {"ZENDRA_TEST", "1"},
                                   {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
        const auto env = zendratest::ProgramEnvironment(xvfb, home, extra);
        if (!program.Start({zendratest::kProgram, "--backend=sdl"}, env, out))
            return false;
        if (!ReadUntil(out, " ms", std::chrono::seconds(60), output))
            return false;
        const std::string id = zendratest::FindWindow(xvfb);
        if (id.empty())
            return false;
        g = zendratest::WindowGeometry(xvfb, id);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // thumbnails
        return g.width > 0;
    }
    ~Session()
    {
        program.KillHard();
        if (out >= 0)
            close(out);
    }
    std::string At(int x, int y) const { return std::to_string(g.x + x) + " " + std::to_string(g.y + y); }
    void Xdo(const std::string& commands) { zendratest::Xdo(xvfb, commands); }
    void Click(int x, int y, double after = 0.5)
    {
        Xdo("mousemove " + At(x, y) + " sleep 0.3 click 1 sleep " + std::to_string(after));
    }
    // The photo cell `index` of the grid (0 is "..").
    int CellX(int index) const { return 313 + index * 110 + 55; }
    static constexpr int kCellY = 199;
    void ClickCell(int index, bool control = false)
    {
        if (control)
            Xdo("mousemove " + At(CellX(index), kCellY) + " sleep 0.3 keydown ctrl click 1 keyup ctrl sleep 0.4");
        else
            Click(CellX(index), kCellY, 0.4);
    }
    void Drain(int ms)
    {
        std::string more;
        ReadUntil(out, "\x01never", std::chrono::milliseconds(ms), more);
        output += more;
    }
    bool WaitFor(const std::function<bool()>& done, int seconds)
    {
        return zendratest::WaitOnOutput(out, output, done, seconds);
    }
    bool WaitLine(const std::string& line, size_t atLeast, int seconds)
    {
        return WaitFor([&] { return Count(output, line) >= atLeast; }, seconds);
    }
    // Types into the text question the program shows for a path, once it is up.
    void Answer(const std::string& text)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the question fades in
        Xdo("key ctrl+a BackSpace");
        Xdo("type --delay 10 '" + text + "'");
        Xdo("key Return");
    }
    bool BatchToPng(const fs::path& out, const std::string& shot);
    // A picture of the screen for a person to look at (ZENDRA_SHOTS=<folder>).
    void Shot(const std::string& name)
    {
        const char* folder = std::getenv("ZENDRA_SHOTS");
        if (!folder || !*folder)
            return;
        std::system(("xwd -root -silent -display " + xvfb.Name() + " | convert xwd:- '" +
                     (fs::path(folder) / (name + ".png")).string() + "' >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1")
                        .c_str());
    }
};

} // namespace

namespace {

// Window points of the controls the tests press (the window opens at 980 x 610).
constexpr int kPropertyMenuX = 534, kPropertyMenuY = 569; // "Properties" of a menu opened on cell 1
constexpr int kEditX = 569, kCancelX = 651, kMapX = 342, kDialogButtonY = 510, kModelX = 548, kModelY = 290;
constexpr int kToolY = 106, kMenuToolX = 347, kBatchToolX = 556, kMultiToolX = 626, kPrintToolX = 697;
constexpr int kOpenProjectX = 460, kOpenProjectY = 189; // "Open project..." of the album menu

// The selected photos to the batch dialog (the tool button), PNG into `out`, Go!; false when the
// dialog did not come.
bool Session::BatchToPng(const fs::path& out, const std::string& shot)
{
    Click(kBatchToolX, kToolY, 2.5);
    if (!WaitLine("zendra: menu command 103", 1, 10))
        return false;
    Shot(shot);
    Click(618, 220, 1);   // picture type ...
    Click(607, 283, 0.8); // ... PNG
    Click(588, 305, 0.5); // the output folder
    Xdo("key ctrl+a BackSpace");
    Xdo("type --delay 10 '" + out.string() + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Click(642, 513, 1); // Go!
    return true;
}

} // namespace

TEST(ZendraAlbumLaunchersEndToEnd, PropertyDialogWritesTheModelAndTheMapButtonOpensTheAddress)
{
    Session z;
    const fs::path photo = z.home.Pictures() / "a.jpg";
    ASSERT_TRUE(MakePhoto(photo, 1,
                          "-Make=Canon -Model=EOS -GPSLatitude='10 30 0' -GPSLatitudeRef=S "
                          "-GPSLongitude='20 15 36' -GPSLongitudeRef=W"));
    ASSERT_TRUE(z.Start()) << z.output;

    // The grid's context menu on the photo: "Properties".
    z.ClickCell(1);
    z.Xdo("mousemove " + z.At(z.CellX(1), Session::kCellY) + " sleep 0.3 click 3 sleep 1");
    z.Click(kPropertyMenuX, kPropertyMenuY, 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: photo property dialog open", 1, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the dialog fades in
    z.Shot("property-dialog");
    // "Edit", the model typed over, OK: exiftool reads the new model, the rest stays.
    z.Click(kEditX, kDialogButtonY);
    z.Click(kModelX, kModelY, 0.4);
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 20 'Zendra Cam'");
    z.Shot("property-edit");
    z.Click(kEditX, kDialogButtonY, 1);
    ASSERT_TRUE(z.WaitFor([&] { return Output("exiftool -s3 -Model " + Q(photo)) == "Zendra Cam\n"; }, 20))
        << Output("exiftool -s3 -Model " + Q(photo));
    EXPECT_EQ(Output("exiftool -s3 -Make -GPSLatitudeRef " + Q(photo)), "Canon\nSouth\n");

    // Again, the map button: the recording opener gets the address; Cancel closes.
    z.ClickCell(1);
    z.Xdo("mousemove " + z.At(z.CellX(1), Session::kCellY) + " sleep 0.3 click 3 sleep 1");
    z.Click(kPropertyMenuX, kPropertyMenuY, 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: photo property dialog open", 2, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    z.Click(kMapX, kDialogButtonY, 0.5);
    const fs::path opened = z.home.root / "opened.txt";
    EXPECT_TRUE(z.WaitFor(
        [&] { return ReadText(opened) == "https://www.openstreetmap.org/search?query=10.500000S,20.260000W\n"; }, 20))
        << ReadText(opened);
    z.Click(kCancelX, kDialogButtonY, 1);
    EXPECT_EQ(Output("exiftool -s3 -Model " + Q(photo)), "Zendra Cam\n");
}

// A real photo carrying a camera's long model name ("KODAK DX4900 ZOOM DIGITAL CAMERA"): in the
// property dialog the model's value ends before the list's scroll bar (cut where it does not
// fit), in either language. The program says where each value it draws ends.
TEST(ZendraAlbumLaunchersEndToEnd, ALongCameraModelEndsBeforeThePropertyListsScrollBar)
{
    const fs::path wallpaper = "/usr/share/backgrounds/mate/nature/Garden.jpg";
    if (!fs::exists(wallpaper))
        GTEST_SKIP() << wallpaper << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    const fs::path camera = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/camera/Kodak.jpg";
    const std::string model = "KODAK DX4900 ZOOM DIGITAL CAMERA";
    struct Language {
        const char* lang;
        const char* label; // the model row's label
    };
    for (const Language& l : {Language{"C.UTF-8", "Model"}, Language{"de_DE.UTF-8", "Modell"}}) {
        SCOPED_TRACE(l.lang);
        Session z;
        const fs::path photo = z.home.Pictures() / "garden.jpg";
        fs::copy_file(wallpaper, photo);
        ASSERT_EQ(std::system(("exiftool -q -overwrite_original -TagsFromFile " + Q(camera) + " -all:all " + Q(photo) +
                               " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0);
        ASSERT_EQ(Output("exiftool -s3 -Model " + Q(photo)), model + "\n");
        ASSERT_TRUE(z.Start({{"LANG", l.lang}})) << z.output;
        z.ClickCell(1);
        z.Xdo("mousemove " + z.At(z.CellX(1), Session::kCellY) + " sleep 0.3 click 3 sleep 1");
        z.Click(kPropertyMenuX, kPropertyMenuY, 0.5);
        ASSERT_TRUE(z.WaitLine("zendra: photo property dialog open", 1, 20)) << z.output;
        const std::string row = std::string("zendra: property ") + l.label + " = ";
        ASSERT_TRUE(z.WaitLine(row, 1, 20)) << z.output;
        z.Drain(1000);
        z.Shot(std::string("property-long-model-") + l.label);
        const size_t at = z.output.rfind(row);
        const std::string line = z.output.substr(at + row.size(), z.output.find('\n', at) - at - row.size());
        const size_t ends = line.rfind(" ends ");
        ASSERT_NE(ends, std::string::npos) << line;
        const std::string shown = line.substr(0, ends);
        int right = 0, bar = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + ends, " ends %d, scroll bar %d", &right, &bar), 2) << line;
        EXPECT_EQ(shown, model);
        EXPECT_LE(right, bar) << "the model runs under the scroll bar: " << line;
    }
}

// A camera's portrait is stored on its side with an Orientation that stands it up, and the album,
// the preview and the editor show it standing: the property dialog gives its size as it is
// shown (German, as a user reads it). A JPEG, a PNG with an eXIf chunk and a TIFF, each a real
// photo turned by exiftool; a landscape without a turn keeps its size.
TEST(ZendraAlbumLaunchersEndToEnd, ThePropertyDialogGivesTheSizeOfATurnedPhotoAsItIsShown)
{
    const fs::path wallpaper = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    if (!fs::exists(wallpaper))
        GTEST_SKIP() << wallpaper << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    struct Case {
        const char* name;
        const char* make; // ImageMagick's arguments after the wallpaper
        int orientation;
    };
    const Case cases[] = {
        {"a-portrait.jpg", "", 6},
        {"b-portrait.png", "-resize 600x400!", 8},
        {"c-portrait.tif", "-resize 500x320!", 6},
        {"d-landscape.jpg", "-resize 640x400!", 1},
    };
    Session z;
    for (const Case& c : cases) {
        const fs::path photo = z.home.Pictures() / c.name;
        ASSERT_EQ(std::system(("convert " + Q(wallpaper) + " " + c.make + " " + Q(photo) + " && exiftool -q "
                               "-overwrite_original -Orientation#=" + std::to_string(c.orientation) + " " + Q(photo) +
                               " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0) << c.name;
        ASSERT_EQ(Output("exiftool -s3 -n -Orientation " + Q(photo)), std::to_string(c.orientation) + "\n") << c.name;
    }
    ASSERT_TRUE(z.Start({{"LANG", "de_DE.UTF-8"}})) << z.output;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The stored size, by ImageMagick; the turns 5 to 8 stand it on its side.
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(Output("identify -format '%w %h' " + Q(z.home.Pictures() / c.name)).c_str(), "%d %d", &w,
                              &h), 2);
        if (c.orientation >= 5)
            std::swap(w, h);
        const int cell = int(i) + 1;
        const size_t from = z.output.size();
        // The grid's menu on the photo, Down until "Eigenschaften" is lit, Enter.
        z.ClickCell(cell);
        z.Xdo("mousemove " + z.At(z.CellX(cell), Session::kCellY) + " sleep 0.3 click 3 sleep 1");
        const std::string lit = "zendra: menu lit Eigenschaften\n";
        auto lastLit = [&] {
            const size_t at = z.output.rfind("zendra: menu lit ");
            return at != std::string::npos && at >= from && z.output.compare(at, lit.size(), lit) == 0;
        };
        for (int k = 0; k < 25 && !lastLit(); ++k) {
            const size_t seen = Count(z.output, "zendra: menu lit ");
            z.Xdo("key Down");
            ASSERT_TRUE(z.WaitLine("zendra: menu lit ", seen + 1, 5)) << z.output;
        }
        ASSERT_TRUE(lastLit()) << z.output;
        z.Xdo("key Return");
        ASSERT_TRUE(z.WaitFor([&] { return z.output.find("zendra: photo property dialog open", from) != std::string::npos; }, 20))
            << z.output;
        ASSERT_TRUE(z.WaitFor([&] { return z.output.find("zendra: property H\u00f6he = ", from) != std::string::npos; }, 20))
            << z.output;
        z.Drain(800);
        z.Shot(std::string("property-size-") + c.name);
        auto shown = [&](const std::string& label) {
            const std::string key = "zendra: property " + label + " = ";
            const size_t at = z.output.rfind(key);
            return std::atoi(z.output.c_str() + at + key.size());
        };
        EXPECT_EQ(shown("Breite"), w);
        EXPECT_EQ(shown("H\u00f6he"), h);
        z.Xdo("key Escape sleep 1");
    }
}

TEST(ZendraAlbumLaunchersEndToEnd, BatchToPngThreeDToMpoAndRenameFromTheGrid)
{
    Session z;
    const fs::path pictures = z.home.Pictures(), out = z.home.root / "out";
    fs::create_directories(out);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(MakePhoto(pictures / (std::string(1, char('a' + i)) + ".jpg"), i));
    ASSERT_TRUE(z.Start()) << z.output;

    // All three photos to the batch dialog (the tool button), PNG into `out`, Go!
    z.ClickCell(1);
    z.Xdo("key ctrl+a sleep 0.5");
    ASSERT_TRUE(z.BatchToPng(out, "launcher-batch")) << z.output;
    ASSERT_TRUE(z.WaitFor(
        [&] { return fs::exists(out / "a.png") && fs::exists(out / "b.png") && fs::exists(out / "c.png"); }, 120))
        << z.output;
    for (const char* n : {"a", "b", "c"})
        EXPECT_EQ(Output("identify -format '%m %wx%h' " + Q(out / (std::string(n) + ".png"))), "PNG 480x360") << n;

    // a and b (Ctrl+click) through the multi-photo menu's 3D entry; saved as an MPO.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    z.Click(800, 450, 0.3);
    z.ClickCell(1);
    z.ClickCell(2, true);
    z.Click(kMultiToolX, kToolY, 1);
    z.Click(678, 159, 3); // "Make a 3D photo..."
    ASSERT_TRUE(z.WaitLine("zendra: menu command 2003", 1, 10)) << z.output;
    z.Shot("launcher-3d");
    const size_t asked = Count(z.output, "zendra: asking for a path to save");
    z.Click(635, 551, 0.5); // "Save MPO file"
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", asked + 1, 20)) << z.output;
    const fs::path mpo = out / "pair.mpo";
    z.Answer(mpo.string());
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(mpo) && fs::file_size(mpo) > 0; }, 30)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(Output("exiftool -s3 -MPFVersion -NumberOfImages " + Q(mpo)), "0100\n2\n");

    // c alone, F2: the rename dialog; the new name typed over, OK.
    z.Click(800, 450, 0.3);
    z.ClickCell(3);
    z.Xdo("key F2 sleep 1.5");
    z.Shot("launcher-rename");
    z.Click(438, 281, 0.3);
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 20 harbour");
    z.Click(533, 366, 1);
    EXPECT_TRUE(z.WaitFor([&] { return fs::exists(pictures / "harbour.jpg"); }, 20)) << z.output;
    EXPECT_FALSE(fs::exists(pictures / "c.jpg"));
    EXPECT_TRUE(fs::exists(pictures / "a.jpg") && fs::exists(pictures / "b.jpg")) << "only the selected photo";
}

TEST(ZendraAlbumLaunchersEndToEnd, TheBatchToolRunsAtOnceBesideAHugeJpegPresetFileOfOneByteRecords)
{
    Session z;
    const fs::path pictures = z.home.Pictures(), out = z.home.root / "out";
    fs::create_directories(out);
    ASSERT_TRUE(MakePhoto(pictures / "a.jpg", 1));
    // The user's "jpgsave.set": 60 MiB (sparse) of one-byte records, each of which would
    // zero-extend to a whole 2432-byte preset.
    const fs::path presets = z.home.root / "config" / "Velmora Softwares" / "jpgsave.set";
    fs::create_directories(presets.parent_path());
    std::ofstream(presets, std::ios::binary) << std::string("\x01\x00", 2) << std::string(3000, 'P');
    fs::resize_file(presets, size_t(60) << 20);
    ASSERT_TRUE(z.Start()) << z.output;

    // The photo to the batch dialog (the tool button), PNG into `out`, Go!: the dialog is there
    // to take the clicks.
    z.ClickCell(1);
    ASSERT_TRUE(z.BatchToPng(out, "launcher-batch-huge-presets")) << z.output;
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(out / "a.png"); }, 60)) << z.output;
    EXPECT_EQ(Output("identify -format '%m %wx%h' " + Q(out / "a.png")), "PNG 480x360");
    EXPECT_EQ(fs::file_size(presets), size_t(60) << 20) << "only read";
}

TEST(ZendraAlbumLaunchersEndToEnd, BatchPrintOfThreePhotosWithTwoCopiesEachGivesThreeSheets)
{
    // A private scheduler with the ZendraPDF queue, as the print tests use.
    const printcheck::PrivateScheduler cups("cups-launchers");
    if (!cups.started)
        GTEST_SKIP() << "no private print scheduler here";
    ASSERT_EQ(printcheck::BackendKind(cups.folder), "cups-pdf") << "pdfinfo needs the PDF queue";
    const std::string folder = printcheck::OutputFolder(cups.folder);
    auto pdfs = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".pdf")
                found.push_back(e.path());
        return found;
    };
    const std::vector<fs::path> before = pdfs();

    Session z;
    const fs::path pictures = z.home.Pictures();
    // A 6 x 4 inch copy at the queue's 300 dpi: the copies need no resampling (the print's
    // enhanced enlargement, which its own tests cover, took a minute of this test under the
    // sanitizers).
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(MakePhoto(pictures / (std::string(1, char('a' + i)) + ".jpg"), i, "", "1800x1200"));
    ASSERT_TRUE(z.Start({{"CUPS_SERVER", cups.Socket()}})) << z.output;

    z.ClickCell(1);
    z.Xdo("key ctrl+a sleep 0.5");
    z.Click(kPrintToolX, kToolY, 2.5);
    ASSERT_TRUE(z.WaitLine("zendra: menu command 131", 1, 10)) << z.output;
    z.Click(366, 356, 3); // the printer question: ZendraPDF, the default, OK
    z.Click(627, 303, 0.3); // 6 x 4 inches
    z.Xdo("key ctrl+a BackSpace type 6");
    z.Click(711, 303, 0.3);
    z.Xdo("key ctrl+a BackSpace type 4");
    z.Click(465, 246, 0.8); // "Add a copy of all" on the action panel, twice
    z.Click(465, 246, 0.8);
    z.Click(465, 379, 2); // "Arrange automatically"
    z.Shot("launcher-batch-print");
    const size_t asked = Count(z.output, "zendra: asked ");
    z.Click(675, 536, 1); // "Print"
    // The new "Zendra print" file of three pages in this scheduler's folder; a box the print puts
    // up instead ends the wait.
    fs::path pdf;
    std::string seen;
    const bool printed = z.WaitFor(
        [&] {
            seen.clear();
            if (Count(z.output, "zendra: asked ") > asked)
                return true;
            for (const fs::path& p : pdfs()) {
                if (std::find(before.begin(), before.end(), p) != before.end() ||
                    p.filename().string().rfind("Zendra_print", 0) != 0)
                    continue;
                const std::string info = Output("pdfinfo " + Q(p));
                seen += p.string() + "\n" + info;
                if (info.find("Pages:           3\n") != std::string::npos) {
                    pdf = p;
                    return true;
                }
            }
            return false;
        },
        300);
    ASSERT_TRUE(printed && !pdf.empty()) << "no three-sheet PDF within 300 s; " << LastBox(z.output, asked)
                                         << "new ones:\n" << seen << z.output;
    const std::string info = Output("pdfinfo " + Q(pdf));
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
}

// Photos chosen in the album and sent to print open on the sheets, one whole page each, with
// Print ready: the print is made without any other step (two real photos, two pages, each
// filled with its photo).
TEST(ZendraAlbumLaunchersEndToEnd, ChosenPhotosAreOnTheSheetsAndPrintAtOnce)
{
    const fs::path wallpaper = "/usr/share/wallpapers/Shell/contents/images/5120x2880.jpg";
    const fs::path wallpaper2 = "/usr/share/backgrounds/mate/nature/Garden.jpg";
    if (!fs::exists(wallpaper) || !fs::exists(wallpaper2))
        GTEST_SKIP() << "the desktop's wallpapers are not installed";
    const printcheck::PrivateScheduler cups("cups-sheets");
    if (!cups.started)
        GTEST_SKIP() << "no private print scheduler here";
    const std::string folder = printcheck::OutputFolder(cups.folder);
    auto pdfs = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".pdf")
                found.push_back(e.path());
        return found;
    };
    const std::vector<fs::path> before = pdfs();
    Session z;
    const fs::path pictures = z.home.Pictures();
    // Larger than a whole A4 page at 300 ppi once turned and cropped to it, so the preparation
    // shrinks them (an enlargement takes minutes in a sanitizer build).
    ASSERT_EQ(std::system(("convert " + Q(wallpaper) + " -resize 4300x3000! -quality 90 " + Q(pictures / "a.jpg") +
                           " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("convert " + Q(wallpaper2) + " -resize 4200x2950! -interlace JPEG -quality 90 " +
                           Q(pictures / "b.jpg") + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0);
    ASSERT_TRUE(z.Start({{"CUPS_SERVER", cups.Socket()}})) << z.output;
    z.ClickCell(1);
    z.Xdo("key ctrl+a sleep 0.5");
    z.Click(kPrintToolX, kToolY, 2.5);
    ASSERT_TRUE(z.WaitLine("zendra: menu command 131", 1, 10)) << z.output;
    z.Click(366, 356, 3); // the printer question: ZendraPDF, the default, OK
    z.Shot("launcher-batch-print-opened");
    const size_t asked = Count(z.output, "zendra: asked ");
    z.Click(675, 536, 1); // "Print", nothing else done
    fs::path pdf;
    const bool printed = z.WaitFor(
        [&] {
            if (Count(z.output, "zendra: asked ") > asked)
                return true; // a box instead of the print
            for (const fs::path& p : pdfs())
                if (std::find(before.begin(), before.end(), p) == before.end() &&
                    p.filename().string().rfind("Zendra_print", 0) == 0 &&
                    Output("pdfinfo " + Q(p)).find("Pages:           2\n") != std::string::npos) {
                    pdf = p;
                    return true;
                }
            return false;
        },
        300);
    ASSERT_TRUE(printed && !pdf.empty()) << "no two-page PDF within 300 s: the sheets were empty or Print was not ready; "
                                         << LastBox(z.output, asked) << z.output;
    // Each page holds a photo over most of the sheet (a whole-page copy, less the layout's slack).
    for (int page = 1; page <= 2; ++page) {
        const printcheck::Raster r = printcheck::RenderPage(pdf.string(), page, z.home.root.string());
        ASSERT_GT(r.width, 0);
        const printcheck::Box box = printcheck::InkBox(r);
        ASSERT_TRUE(box.found) << "page " << page;
        EXPECT_GT(double(box.right - box.left) * (box.bottom - box.top), 0.8 * r.width * r.height) << "page " << page;
    }
    fs::remove(pdf);
}

// Two photos whose names differ only in case are two photos here, as the file system sees them:
// renaming one onto the other's spelling is refused with the reason (the other is never
// replaced); with the other gone, the same case-only rename is a plain rename.
TEST(ZendraAlbumLaunchersEndToEnd, ACaseOnlyRenameWorksOrSaysWhyNot)
{
    Session z;
    const fs::path pictures = z.home.Pictures();
    ASSERT_TRUE(MakePhoto(pictures / "harbour.jpg", 1));
    ASSERT_TRUE(MakePhoto(pictures / "Harbour.jpg", 2));
    ASSERT_TRUE(z.Start()) << z.output;
    // The first photo of the grid, whichever spelling the sort puts first, renamed to the other.
    auto renameFirstTo = [&](const std::string& name) {
        z.Click(800, 450, 0.3);
        z.ClickCell(1);
        z.Xdo("key F2 sleep 1.5");
        z.Click(438, 281, 0.3);
        z.Xdo("key ctrl+a BackSpace");
        z.Xdo("type --delay 20 " + name);
        z.Shot("rename-case-" + name);
        z.Click(533, 366, 1.5);
    };
    const std::string refused =
        "zendra: asked The name could not be changed.\n%s.jpg could not be renamed to %s.jpg: another file of that "
        "name is already there.\n";
    auto refusedLine = [&](const char* from, const char* to) {
        std::string line = refused;
        line.replace(line.find("%s"), 2, from);
        line.replace(line.find("%s"), 2, to);
        return line;
    };
    // Which one is first: try one spelling; a rename onto itself is nothing to do.
    renameFirstTo("Harbour");
    if (!z.WaitLine("zendra: asked ", 1, 5))
        renameFirstTo("harbour");
    ASSERT_TRUE(z.WaitLine("zendra: asked ", 1, 20)) << z.output;
    EXPECT_EQ(Count(z.output, refusedLine("Harbour", "harbour")) + Count(z.output, refusedLine("harbour", "Harbour")),
              1u)
        << z.output;
    z.Shot("rename-case-refused");
    z.Xdo("key Return sleep 1");
    EXPECT_TRUE(fs::exists(pictures / "harbour.jpg") && fs::exists(pictures / "Harbour.jpg")) << "both kept";

    // Only one spelling left: the case-only rename goes through.
    fs::remove(pictures / "Harbour.jpg");
    z.Click(800, 450, 0.3);
    z.Xdo("key F5 sleep 2");
    renameFirstTo("HARBOUR");
    EXPECT_TRUE(z.WaitFor([&] { return fs::exists(pictures / "HARBOUR.jpg"); }, 20)) << z.output;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pictures))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"HARBOUR.jpg"}));
}

// The album menu's "Open project...": its question asks for a photo or a project, so a photo's
// path opens the photo; a missing or damaged project says so instead of doing nothing.
TEST(ZendraAlbumLaunchersEndToEnd, OpenProjectOpensAPhotoOrSaysWhyNot)
{
    Session z;
    const fs::path pictures = z.home.Pictures();
    ASSERT_TRUE(MakePhoto(pictures / "a.jpg", 1));
    std::ofstream(z.home.root / "damaged.zdoc") << "not a project at all";
    ASSERT_TRUE(z.Start()) << z.output;
    struct Case {
        fs::path path;
        std::string says; // the box's text, or the tab's line
    };
    const Case cases[] = {
        {z.home.root / "gone.zdoc", "zendra: asked " + (z.home.root / "gone.zdoc").string() +
                                        " does not exist. It may have been moved, renamed or deleted.\n"},
        {z.home.root / "damaged.zdoc", "zendra: asked " + (z.home.root / "damaged.zdoc").string() +
                                           " cannot be opened. It may be damaged or of a type Zendra does not read.\n"},
        {pictures / "a.jpg", "zendra: tab " + (pictures / "a.jpg").string() + " 480x360 "},
    };
    size_t questions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        z.Click(kMenuToolX, kToolY, 1);
        z.Click(kOpenProjectX, kOpenProjectY, 0.5);
        ASSERT_TRUE(z.WaitLine("zendra: asking for a path\n", ++questions, 20)) << z.output;
        z.Answer(c.path.string());
        EXPECT_TRUE(z.WaitLine(c.says, 1, 30)) << c.says << "\n" << z.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        z.Shot("open-project-" + c.path.stem().string());
        if (c.says.rfind("zendra: asked ", 0) == 0)
            z.Xdo("key Return sleep 1");
    }
}

// Photos chosen in the album printed into a PDF file that cannot be written (a full disk, a
// read-only disk): the box names the file and the system's reason, never the generic text, and
// nothing is left behind: no PDF, no part of one beside it, no temporary PDF.
TEST(ZendraAlbumLaunchersEndToEnd, ASheetPrintThatCannotBeWrittenSaysWhyAndLeavesNothing)
{
    const fs::path wallpaper = "/usr/share/wallpapers/Shell/contents/images/5120x2880.jpg";
    if (!fs::exists(wallpaper))
        GTEST_SKIP() << "the desktop's wallpapers are not installed";
    const printcheck::PrivateScheduler cups("cups-sheets-fail");
    if (!cups.started)
        GTEST_SKIP() << "no private print scheduler here";
    // The set-up lists the scheduler's queues by name, then "Print to PDF file...".
    setenv("CUPS_SERVER", cups.Socket().c_str(), 1);
    size_t queues = 0;
    {
        std::istringstream lines(Output("lpstat -e"));
        for (std::string line; std::getline(lines, line);)
            queues += !line.empty();
    }
    ASSERT_GT(queues, 0u);
    const zendratest::Texts texts(zendratest::kEnglish);
    struct Case {
        const char* what;
        unsigned long flags; // of the disk's mount
        const char16_t* reason;
    } cases[] = {
        {"full", 0, u"errDiskFull"},
        {"readonly", MS_RDONLY, u"errReadOnlyDisk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session z;
        const fs::path disk = z.home.root / c.what;
        zendratest::TmpfsMount mount(disk, "size=1m,mode=0777");
        if (!mount.ok)
            GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
        if (c.flags)
            ASSERT_TRUE(mount.Remount("size=1m,mode=0777", c.flags));
        else
            ASSERT_TRUE(zendratest::FillUp(disk / "filler"));
        const fs::path tmp = z.home.root / "tmp";
        fs::create_directories(tmp);
        // Larger than a whole A4 page at 300 ppi once turned and cropped to it: the preparation
        // shrinks it.
        ASSERT_EQ(std::system(("convert " + Q(wallpaper) + " -resize 4300x3000! -quality 90 " +
                               Q(z.home.Pictures() / "harbour.jpg") + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0);
        ASSERT_TRUE(z.Start({{"CUPS_SERVER", cups.Socket()}, {"TMPDIR", tmp.string()}})) << z.output;
        z.ClickCell(1);
        z.Xdo("key ctrl+a sleep 0.5");
        z.Click(kPrintToolX, kToolY, 2.5);
        ASSERT_TRUE(z.WaitLine("zendra: menu command 131", 1, 10)) << z.output;
        // The printer question: the list, its last row, OK; then the file's path.
        z.Click(528, 287, 1);
        z.Click(720, 287 + int(queues) * 20, 1);
        const size_t asking = Count(z.output, "zendra: asking for a path to save");
        z.Click(366, 356, 0.3);
        ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", asking + 1, 30)) << z.output;
        const fs::path target = disk / "sheets.pdf";
        z.Answer(target.string());
        std::this_thread::sleep_for(std::chrono::seconds(3)); // the dialog with the sheet
        z.Shot(std::string("launcher-batch-print-") + c.what);
        const size_t asked = Count(z.output, "zendra: asked");
        z.Click(675, 536, 1); // "Print"
        ASSERT_TRUE(z.WaitLine("zendra: asked", asked + 1, 300)) << z.output;
        const size_t at = z.output.rfind("zendra: asked");
        const std::string said = z.output.substr(at, z.output.find('\n', at) - at);
        EXPECT_NE(said.find("sheets.pdf could not be saved: " + texts.Text(c.reason)), std::string::npos) << said;
        EXPECT_EQ(said.find("unexpected"), std::string::npos) << said;
        z.Shot(std::string("launcher-batch-print-failed-") + c.what);
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(disk, ec))
            if (e.path().filename() != "filler")
                left.push_back(e.path().filename().string());
        for (const auto& e : fs::directory_iterator(tmp, ec))
            if (e.path().filename().string().rfind("zendra-print-", 0) == 0)
                left.push_back(e.path().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}
