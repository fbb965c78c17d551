// The album's search tab in the running program under a private X server, driven by xdotool as
// a photographer would: the scan scope chosen in its dialog and kept by a restart, a month
// album, a place named after its city and renamed, tags from the tag dialog and from a drag
// onto a tag album's row (exiftool reads them back), a noise stack opening a new tab, a
// catalogue made, set up again and removed through its form. The
// program says which rows its tree shows and which photos an album lists (ZENDRA_REPORT_PIXELS);
// the grid's cells are checked for the photos' own colours.
#include "ZendraSession.h"
#include "imaging/tests/ForeignPhoto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;

std::string Output(const std::string& command)
{
    return testx::RunCapture(command + " 2>>\"${TMPDIR:-.}/tool-messages.log\"");
}

std::string Q(const fs::path& p)
{
    return testx::ShellQuoted(p.string());
}

// exiftool learns the program's tag item (IFD0 0xcf61), so a fixture photo can carry tags.
fs::path TagConfig(const fs::path& folder)
{
    const fs::path config = folder / "zendra-tags.config";
    std::ofstream(config) << "%Image::ExifTool::UserDefined = ('Image::ExifTool::Exif::Main' => {\n"
                             "    0xcf61 => { Name => 'ZendraTags', Writable => 'string', WriteGroup => 'IFD0' },\n"
                             "});\n1;\n";
    return config;
}

// A photo of one colour taken by a camera on `date` ("YYYY:MM:DD hh:mm:ss"), with more EXIF
// when given.
bool MakePhoto(const fs::path& path, const std::string& colour, const std::string& date, const std::string& exif = "",
               const fs::path& tagConfig = {})
{
    if (std::system(("convert -size 480x360 xc:'" + colour + "' " + Q(path) + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()) != 0)
        return false;
    const std::string config = tagConfig.empty() ? "" : "-config " + Q(tagConfig) + " ";
    // exiftool makes a new Exif directory say uncalibrated, which with a camera's Make reads as
    // Adobe RGB: the photo says sRGB, so its cell shows its colour as written.
    return std::system(("exiftool " + config + "-q -overwrite_original -Make=Canon -Model=EOS -ColorSpace#=1 '-DateTimeOriginal=" +
                        date + "' " + exif + " " + Q(path) + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1")
                           .c_str()) == 0;
}

// The tag item as exiftool reads it.
std::string Tags(const fs::path& photo)
{
    std::string t = Output("exiftool -a -u -s3 -IFD0:Exif_0xcf61 " + Q(photo));
    while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
        t.pop_back();
    return t;
}

void PutU16(std::string& out, uint32_t v)
{
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}

// The program's settings file as it writes it: no favourites, the album's start folder and the
// scan folders.
void WriteConfig(const fs::path& home, const fs::path& start, const std::vector<fs::path>& scan)
{
    std::string out(1, char(1));
    PutU16(out, 0);
    const std::string s = start.string() + "/";
    PutU16(out, uint32_t(s.size()));
    for (char c : s)
        PutU16(out, uint8_t(c));
    PutU16(out, uint32_t(scan.size()));
    for (const fs::path& p : scan) {
        std::string entry;
        for (char c : p.string() + "/")
            PutU16(entry, uint8_t(c));
        entry.resize(2048, '\0');
        out += entry;
    }
    fs::create_directories(home / "data" / "Zendra");
    std::ofstream(home / "data" / "Zendra" / "config.dat", std::ios::binary) << out;
}

// The rows of the last "search rows" line ('-' once per level before each text).
std::vector<std::string> LastRows(const std::string& output)
{
    const std::string key = "zendra: search rows";
    const size_t at = output.rfind(key);
    std::vector<std::string> rows;
    if (at == std::string::npos)
        return rows;
    std::string line = output.substr(at + key.size(), output.find('\n', at) - at - key.size());
    if (!line.empty() && line[0] == ' ')
        line.erase(0, 1);
    for (size_t from = 0; from <= line.size();) {
        const size_t bar = line.find(" | ", from);
        rows.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos)
            break;
        from = bar + 3;
    }
    return rows;
}

// The album the last "search album" line names and the photos it listed, in grid order.
struct Listed {
    std::string album;
    std::vector<std::string> photos;
};

Listed LastListed(const std::string& output)
{
    const std::string key = "zendra: search album ";
    const size_t at = output.rfind(key);
    Listed l;
    if (at == std::string::npos)
        return l;
    const std::string line = output.substr(at + key.size(), output.find('\n', at) - at - key.size());
    const size_t lists = line.rfind(" lists ");
    l.album = line.substr(0, lists);
    std::istringstream in(line.substr(line.find(':', lists) + 1));
    for (std::string name; in >> name;)
        l.photos.push_back(name);
    return l;
}

// Window points (the window opens at 980 x 610): the left pane's tabs; the search tree's rows
// (20 pixels each from the first one's middle, the expander 12 pixels further right a level);
// the tree's rename tool; the grid's cells (110 x 130; in an album the first cell is a photo);
// the scope dialog (its tree: "/", then the home folder, whose only folder is Photos); the tag
// dialog; the photo menu opened on the first cell.
constexpr int kSearchTabX = 124, kFolderTabX = 62, kTabY = 565;
constexpr int kRowTextX = 150, kFirstRowY = 130, kRowHeight = 20, kExpanderX = 52, kLevelIndent = 12;
constexpr int kRenameToolX = 137, kToolY = 103;
constexpr int kNewCatalogueX = 47, kSetupCatalogueX = 75, kRemoveCatalogueX = 103;
// The catalogue form: its name, the value column of the file-name and shape rows, OK.
constexpr int kCatalogueNameX = 403, kCatalogueNameY = 128, kCatalogueValueX = 561, kFileNameRowY = 179,
              kShapeRowY = 278, kCatalogueOkX = 553, kCatalogueOkY = 535;
// The shape menu's entries: the width range, the last two.
constexpr int kWidthRangeY = 297, kNotLandscapeY = 357, kLandscapeY = 377;
constexpr int kCellX = 368, kCellY = 199, kCellPitch = 110;
constexpr int kScopeHomeExpanderX = 347, kScopeHomeY = 205, kScopePhotosX = 412, kScopePhotosY = 225;
constexpr int kScopeOkX = 531, kScopeOkY = 486;
constexpr int kNewTagX = 376, kAddNewTagX = 489, kNewTagY = 447, kTagOkX = 531, kTagOkY = 473;
constexpr int kMenuAddTagX = 419, kMenuAddTagY = 549, kMenuNoiseX = 450, kMenuNoiseY = 479;

class SearchEndToEnd : public ::testing::Test {
protected:
    zendratest::Session z;
    // The user's home holds only the Photos folder, so the scope dialog's rows stand still;
    // Elsewhere lies outside it.
    fs::path user, photos, elsewhere;
    std::vector<std::pair<std::string, std::string>> env;

    void SetUp() override
    {
        z.readyLine = "zendra: presented";
        user = z.home.root / "user";
        photos = user / "Photos";
        elsewhere = z.home.root / "Elsewhere";
        fs::create_directories(photos);
        fs::create_directories(elsewhere);
        env = {{"HOME", user.string()}};
    }

    // Starts with Photos as the only scan folder and the grid on it; true once the search tab
    // shows the trees of the finished scan.
    bool StartScoped()
    {
        WriteConfig(z.home.root, photos, {photos});
        return z.Start({}, env) && ShowSearch();
    }
    // The search tab, once the start-up scan has rebuilt the trees (the page built them once
    // before, from the database as it was then).
    bool ShowSearch()
    {
        z.Click(kSearchTabX, kTabY, 0.8);
        return z.WaitLine("zendra: search rows", 2, 120);
    }
    int RowOf(const std::string& text) const
    {
        const std::vector<std::string> rows = LastRows(z.output);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == text)
                return int(i);
        return -1;
    }
    static int RowY(int row) { return kFirstRowY + row * kRowHeight; }
    // Chooses the row; true once the album's fill was reported.
    bool Choose(const std::string& text) { return ChooseRow(RowOf(text)); }
    bool ChooseRow(int row)
    {
        if (row < 0)
            return false;
        const size_t fills = Count(z.output, "zendra: search album ");
        z.Click(kRowTextX, RowY(row), 0.5);
        return z.WaitLine("zendra: search album ", fills + 1, 30);
    }
    // Opens or closes a row's branch with its expander; true once the rows were laid out again.
    bool Expand(const std::string& text)
    {
        const int row = RowOf(text);
        if (row < 0)
            return false;
        const int level = int(text.find_first_not_of('-'));
        const size_t lines = Count(z.output, "zendra: search rows");
        z.Click(kExpanderX + level * kLevelIndent, RowY(row), 0.5);
        return z.WaitLine("zendra: search rows", lines + 1, 20);
    }
    // The colour in the middle of grid cell `index`, once the screen shows it.
    uint32_t CellColour(int index)
    {
        testx::Screenshot s;
        if (!testx::TakeScreenshot(z.xvfb.Display(), s))
            return 0xFFFFFFFFu;
        return zendratest::ShotPixel(s, z.g.x + kCellX + index * kCellPitch, z.g.y + kCellY);
    }
    // The grid shows these colours in its first cells and nothing after them.
    bool GridShows(const std::vector<uint32_t>& colours)
    {
        return z.WaitFor(
            [&] {
                for (size_t i = 0; i < colours.size(); ++i)
                    if (!Near(CellColour(int(i)), colours[i]))
                        return false;
                return Near(CellColour(int(colours.size())), 0x000000);
            },
            20);
    }
    std::string Cells(size_t n)
    {
        std::ostringstream o;
        for (size_t i = 0; i < n; ++i)
            o << std::hex << CellColour(int(i)) << ' ';
        return o.str();
    }
    // Opens the grid's menu on a cell and picks the entry at (dx, dy) from the pointer.
    void PhotoMenu(int cell, int dx, int dy)
    {
        const int x = kCellX + cell * kCellPitch;
        z.Xdo("mousemove " + z.At(x, kCellY) + " sleep 0.3 click 3 sleep 1.2");
        z.Click(x + dx, kCellY + dy, 1);
    }

    // The photo's colour, once it went through JPEG and the grid, which draws an unchosen
    // cell's picture darker: the same colour at some brightness between 60 and 105 %.
    static bool Near(uint32_t got, uint32_t want)
    {
        const int g[3] = {int(got >> 16 & 0xFF), int(got >> 8 & 0xFF), int(got & 0xFF)};
        const int w[3] = {int(want >> 16 & 0xFF), int(want >> 8 & 0xFF), int(want & 0xFF)};
        const int gMax = std::max({g[0], g[1], g[2]}), wMax = std::max({w[0], w[1], w[2]});
        if (wMax == 0)
            return gMax < 24;
        const double f = double(gMax) / wMax;
        if (f < 0.6 || f > 1.05)
            return false;
        for (int i = 0; i < 3; ++i)
            if (std::abs(g[i] - w[i] * f) > 20)
                return false;
        return true;
    }
};

} // namespace

TEST_F(SearchEndToEnd, TheScanScopeChosenInItsDialogIsKeptByARestart)
{
    ASSERT_TRUE(MakePhoto(photos / "inside.jpg", "#D02020", "2023:03:14 10:00:00"));
    ASSERT_TRUE(MakePhoto(elsewhere / "outside.jpg", "#20C0C0", "2023:03:15 10:00:00"));
    WriteConfig(z.home.root, photos, {}); // no scan folder yet
    ASSERT_TRUE(z.Start({}, env)) << z.output;

    // The first visit of the search tab says what is coming and opens the scope dialog.
    z.Click(kSearchTabX, kTabY, 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: asked Zendra finds your photos", 1, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the box fades in
    z.Shot("search-first-time");
    z.Xdo("key Return sleep 2");
    z.Shot("search-scope-dialog");
    // The home folder opened, Photos checked, OK; the notice that it takes a restart, OK.
    z.Click(kScopeHomeExpanderX, kScopeHomeY, 1);
    z.Click(kScopePhotosX, kScopePhotosY, 1);
    z.Shot("search-scope-checked");
    z.Click(kScopeOkX, kScopeOkY, 2);
    z.Shot("search-scope-restart");
    z.Xdo("key Return sleep 1");
    ASSERT_TRUE(z.Close()) << z.output;

    // After the restart the scan covers Photos only: its month lists the photo inside.
    ASSERT_TRUE(z.Restart({}, env)) << z.output;
    ASSERT_TRUE(ShowSearch()) << z.output;
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << "a scan folder is set: nothing to ask";
    ASSERT_TRUE(Expand("Dates")) << z.output;
    ASSERT_TRUE(Expand("-2023")) << z.output;
    EXPECT_EQ(LastRows(z.output), (std::vector<std::string>{"Dates", "-2023", "--March", "Places", "Tags", "Searches",
                                                              "Without photo data"}));
    ASSERT_TRUE(Choose("--March")) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, std::vector<std::string>{"inside.jpg"});
    EXPECT_TRUE(GridShows({0xD02020})) << Cells(2);
    z.Shot("search-scope-kept");
}

TEST_F(SearchEndToEnd, AMonthAlbumListsThePhotosTakenInThatMonthOnly)
{
    ASSERT_TRUE(MakePhoto(photos / "march1.jpg", "#D02020", "2023:03:14 10:00:00"));
    ASSERT_TRUE(MakePhoto(photos / "march2.jpg", "#20C020", "2023:03:31 23:59:00"));
    ASSERT_TRUE(MakePhoto(photos / "april.jpg", "#2020D0", "2023:04:01 00:00:00"));
    ASSERT_TRUE(MakePhoto(photos / "lastyear.jpg", "#D0D020", "2022:03:14 10:00:00"));
    ASSERT_TRUE(StartScoped()) << z.output;
    ASSERT_TRUE(Expand("Dates")) << z.output;
    ASSERT_TRUE(Expand("-2023")) << z.output;
    ASSERT_TRUE(Expand("-2022")) << z.output;
    EXPECT_EQ(LastRows(z.output), (std::vector<std::string>{"Dates", "-2022", "--March", "-2023", "--March", "--April",
                                                              "Places", "Tags", "Searches", "Without photo data"}));

    struct Case {
        int row;
        std::vector<std::string> photos; // by name, as the grid sorts them
        std::vector<uint32_t> colours;
    };
    const Case cases[] = {
        {5, {"april.jpg"}, {0x2020D0}},
        {4, {"march1.jpg", "march2.jpg"}, {0xD02020, 0x20C020}},
        {2, {"lastyear.jpg"}, {0xD0D020}},
        {3, {"april.jpg", "march1.jpg", "march2.jpg"}, {0x2020D0, 0xD02020, 0x20C020}},
    };
    for (const Case& c : cases) {
        const std::string row = LastRows(z.output)[size_t(c.row)];
        SCOPED_TRACE(row + " at row " + std::to_string(c.row));
        ASSERT_TRUE(ChooseRow(c.row)) << z.output;
        EXPECT_EQ(LastListed(z.output).photos, c.photos);
        EXPECT_TRUE(GridShows(c.colours)) << Cells(c.colours.size() + 1);
        z.Shot("search-month-row" + std::to_string(c.row));
    }
}

TEST_F(SearchEndToEnd, APhotoNearSydneyIsListedUnderTheCitysName)
{
    ASSERT_TRUE(MakePhoto(photos / "sydney.jpg", "#D0D020", "2023:07:05 09:00:00",
                          "-GPSLatitude=33.87 -GPSLatitudeRef=S -GPSLongitude=151.21 -GPSLongitudeRef=E"));
    // Far out in the Indian Ocean: no city, the position is the name.
    ASSERT_TRUE(MakePhoto(photos / "sea.jpg", "#2020D0", "2023:07:06 09:00:00",
                          "-GPSLatitude=30 -GPSLatitudeRef=S -GPSLongitude=90 -GPSLongitudeRef=E"));
    ASSERT_TRUE(MakePhoto(photos / "home.jpg", "#D02020", "2023:07:07 09:00:00"));
    ASSERT_TRUE(StartScoped()) << z.output;
    ASSERT_TRUE(Expand("Places")) << z.output;
    std::vector<std::string> rows = LastRows(z.output);
    ASSERT_EQ(rows.size(), 7u) << z.output;
    std::vector<std::string> places(rows.begin() + 2, rows.begin() + 4);
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places, (std::vector<std::string>{"-30.0S,90.0E", "-Sydney, AU (33.9S,151.2E)"}));

    ASSERT_TRUE(Expand("-Sydney, AU (33.9S,151.2E)")) << z.output;
    EXPECT_NE(RowOf("--Sydney, AU (33.87S,151.21E)"), -1) << z.output;
    struct Case {
        const char* row;
        const char* photo;
        uint32_t colour;
    };
    const Case cases[] = {
        {"-Sydney, AU (33.9S,151.2E)", "sydney.jpg", 0xD0D020},
        {"--Sydney, AU (33.87S,151.21E)", "sydney.jpg", 0xD0D020},
        {"-30.0S,90.0E", "sea.jpg", 0x2020D0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_TRUE(Choose(c.row)) << z.output;
        EXPECT_EQ(LastListed(z.output).photos, std::vector<std::string>{c.photo});
        EXPECT_TRUE(GridShows({c.colour})) << Cells(2);
    }
    z.Shot("search-places");
}

TEST_F(SearchEndToEnd, ARenamedPlaceKeepsItsNameAfterARestart)
{
    ASSERT_TRUE(MakePhoto(photos / "sydney.jpg", "#D0D020", "2023:07:05 09:00:00",
                          "-GPSLatitude=33.87 -GPSLatitudeRef=S -GPSLongitude=151.21 -GPSLongitudeRef=E"));
    ASSERT_TRUE(StartScoped()) << z.output;
    ASSERT_TRUE(Expand("Places")) << z.output;
    ASSERT_TRUE(Choose("-Sydney, AU (33.9S,151.2E)")) << z.output;
    // The rename tool asks for the name, the shown one selected for typing over.
    const size_t rows = Count(z.output, "zendra: search rows");
    z.Click(kRenameToolX, kToolY, 1.5);
    z.Shot("search-rename");
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 30 'Harbour home'");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitLine("zendra: search rows", rows + 1, 20)) << z.output;
    EXPECT_NE(RowOf("-Harbour home"), -1) << z.output;
    EXPECT_TRUE(fs::exists(z.home.root / "config" / "Velmora Softwares" / "gpsname.set"));
    ASSERT_TRUE(z.Close()) << z.output;

    // The name belongs to the place, not to this run: the coarse place has it, the fine one
    // inside keeps the city's.
    ASSERT_TRUE(z.Restart({}, env)) << z.output;
    ASSERT_TRUE(ShowSearch()) << z.output;
    ASSERT_TRUE(Expand("Places")) << z.output;
    ASSERT_TRUE(Expand("-Harbour home")) << z.output;
    EXPECT_EQ(LastRows(z.output), (std::vector<std::string>{"Dates", "Places", "-Harbour home",
                                                              "--Sydney, AU (33.87S,151.21E)", "Tags", "Searches",
                                                              "Without photo data"}));
    ASSERT_TRUE(Choose("-Harbour home")) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, std::vector<std::string>{"sydney.jpg"});
    z.Shot("search-renamed-kept");
}

TEST_F(SearchEndToEnd, ATagFromTheTagDialogIsAnAlbumAtOnce)
{
    const fs::path config = TagConfig(z.home.root);
    ASSERT_TRUE(MakePhoto(photos / "march1.jpg", "#D02020", "2023:03:14 10:00:00", "-ZendraTags=family", config));
    // march2 comes from another program: its XMP packet (which the XMP toolkit refuses as it
    // stands) and the APEX exposure values must survive the tag.
    const fs::path packet = z.home.root / "other.xmp";
    std::ofstream(packet) << testutil::ForeignXmpPacket();
    ASSERT_TRUE(MakePhoto(photos / "march2.jpg", "#20C020", "2023:03:20 10:00:00",
                          "-ApertureValue=2.8 -ShutterSpeedValue=1/250 '-xmp<=" + packet.string() + "'"));
    const std::vector<std::string> before = testutil::MetadataDump((photos / "march2.jpg").string());
    ASSERT_TRUE(StartScoped()) << z.output;
    ASSERT_TRUE(Expand("Tags")) << z.output;
    ASSERT_TRUE(Expand("Dates")) << z.output;
    ASSERT_TRUE(Expand("-2023")) << z.output;
    ASSERT_TRUE(Choose("--March")) << z.output;
    ASSERT_TRUE(GridShows({0xD02020, 0x20C020})) << Cells(3);

    // march2's menu, "Add tag": "harbour" typed, added, OK.
    z.Click(kCellX + kCellPitch, kCellY, 0.5);
    const size_t rows = Count(z.output, "zendra: search rows");
    PhotoMenu(1, kMenuAddTagX - kCellX, kMenuAddTagY - kCellY);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the dialog fades in
    z.Click(kNewTagX, kNewTagY, 0.4);
    z.Xdo("type --delay 40 harbour");
    z.Click(kAddNewTagX, kNewTagY, 0.8);
    z.Shot("search-tag-dialog");
    z.Click(kTagOkX, kTagOkY, 1);
    ASSERT_TRUE(z.WaitFor([&] { return Tags(photos / "march2.jpg") == "harbour"; }, 20)) << Tags(photos / "march2.jpg");
    EXPECT_EQ(Tags(photos / "march1.jpg"), "family");
    // exiftool's whole dump differs in the tag item alone, and the pixel size every rewrite
    // states when a file lacks it.
    const std::vector<std::string> changes =
        testutil::DumpChanges(before, testutil::MetadataDump((photos / "march2.jpg").string()));
    EXPECT_TRUE(testutil::Mentions(changes, "[IFD0] Exif_0xcf61")) << ::testing::PrintToString(changes);
    for (const std::string& change : changes)
        EXPECT_TRUE(testutil::Mentions({change}, "[IFD0] Exif_0xcf61") ||
                    testutil::Mentions({change}, "[ExifIFD] ExifImageWidth") ||
                    testutil::Mentions({change}, "[ExifIFD] ExifImageHeight"))
            << change;

    // The album is there at once, after the ones there were, without a new scan.
    ASSERT_TRUE(z.WaitLine("zendra: search rows", rows + 1, 20)) << z.output;
    const int family = RowOf("-family");
    ASSERT_NE(family, -1) << z.output;
    EXPECT_EQ(RowOf("-harbour"), family + 1) << z.output;
    z.Shot("search-tag-album");
    ASSERT_TRUE(Choose("-harbour")) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, std::vector<std::string>{"march2.jpg"});
    EXPECT_TRUE(GridShows({0x20C020})) << Cells(2);
}

TEST_F(SearchEndToEnd, APhotoDraggedOntoATagAlbumsRowTakesTheTag)
{
    const fs::path config = TagConfig(z.home.root);
    ASSERT_TRUE(MakePhoto(photos / "march1.jpg", "#D02020", "2023:03:14 10:00:00", "-ZendraTags=family", config));
    ASSERT_TRUE(MakePhoto(photos / "march2.jpg", "#20C020", "2023:03:20 10:00:00"));
    ASSERT_TRUE(StartScoped()) << z.output;
    ASSERT_TRUE(Expand("Tags")) << z.output;
    ASSERT_TRUE(Expand("Dates")) << z.output;
    ASSERT_TRUE(Expand("-2023")) << z.output;
    ASSERT_TRUE(Choose("--March")) << z.output;
    ASSERT_TRUE(GridShows({0xD02020, 0x20C020})) << Cells(3);
    const int family = RowOf("-family");
    ASSERT_NE(family, -1) << z.output;

    // march2 pressed, moved past the drag threshold, carried to the row in steps, let go.
    const int x = kCellX + kCellPitch;
    z.Click(x, kCellY, 0.5);
    z.Xdo("mousemove " + z.At(x, kCellY) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + z.At(x + 10, kCellY + 10) +
          " sleep 0.3 mousemove " + z.At(x - 150, RowY(family)) + " sleep 0.3 mousemove " +
          z.At(kRowTextX, RowY(family)) + " sleep 0.5 mousemove_relative 2 0 sleep 0.5");
    z.Shot("search-tag-drag");
    z.Xdo("mouseup 1 sleep 1");
    ASSERT_TRUE(z.WaitFor([&] { return Tags(photos / "march2.jpg") == "family"; }, 30)) << Tags(photos / "march2.jpg")
                                                                                         << z.output;
    EXPECT_EQ(Tags(photos / "march1.jpg"), "family");
    ASSERT_TRUE(Choose("-family")) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, (std::vector<std::string>{"march1.jpg", "march2.jpg"}));
    EXPECT_TRUE(GridShows({0xD02020, 0x20C020})) << Cells(3);
    z.Shot("search-tag-dropped");
}

TEST_F(SearchEndToEnd, ANoiseStackOfThreePhotosOpensANewTab)
{
    // Three shots of one scene, each a little shifted, large enough to be aligned: a grey
    // scene of 9-pixel blocks of random brightness.
    const fs::path scene = z.home.root / "scene.png";
    ASSERT_EQ(std::system(("convert -seed 7 -size 147x118 xc:gray50 +noise Random -colorspace Gray -scale 900% " +
                           Q(scene) + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1")
                              .c_str()),
              0);
    const int shifts[3][2] = {{0, 0}, {6, 4}, {12, 8}};
    for (int i = 0; i < 3; ++i) {
        const fs::path shot = photos / ("shot" + std::to_string(i + 1) + ".jpg");
        ASSERT_EQ(std::system(("convert " + Q(scene) + " -crop 1280x1024+" + std::to_string(shifts[i][0]) + "+" +
                               std::to_string(shifts[i][1]) + " +repage -quality 92 " + Q(shot) + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1")
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=Canon -Model=EOS "
                               "'-DateTimeOriginal=2022:05:01 10:00:0" +
                               std::to_string(i) + "' " + Q(shot) + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1")
                                  .c_str()),
                  0);
    }
    ASSERT_TRUE(StartScoped()) << z.output;
    ASSERT_TRUE(Expand("Dates")) << z.output;
    ASSERT_TRUE(Expand("-2022")) << z.output;
    ASSERT_TRUE(Choose("--May")) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, (std::vector<std::string>{"shot1.jpg", "shot2.jpg", "shot3.jpg"}));

    // All three chosen, the menu's noise stack; its advice to sharpen answered.
    z.Click(kCellX, kCellY, 0.5);
    z.Xdo("key ctrl+a sleep 0.5");
    PhotoMenu(0, kMenuNoiseX - kCellX, kMenuNoiseY - kCellY);
    ASSERT_TRUE(z.WaitLine("zendra: asked Suggested sharpening", 1, 300)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    z.Shot("search-noise-advice");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitLine("zendra: noise stack opened", 1, 60)) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: tab ", 1, 60)) << z.output;
    const size_t at = z.output.rfind("zendra: tab ");
    const std::string tab = z.output.substr(at, z.output.find('\n', at) - at);
    EXPECT_NE(tab.find((photos / "shot1(Merge).jpg").string() + " 1280x1024 "), std::string::npos) << tab;
    z.Shot("search-noise-tab");

    // The tab holds the shots aligned onto the middle one and averaged: saved, its inside
    // (where all three overlap) is the middle shot again, up to the JPEG noise that averaged.
    const fs::path saved = z.home.root / "stack.png";
    ASSERT_TRUE(z.Save(saved, Count(z.output, "zendra: asking for a path to save") + 1)) << z.output;
    const std::string inside = "compare -metric RMSE -extract 1240x990+20+17 ";
    const std::string rmse = testx::RunCapture(inside + Q(saved) + " " + Q(photos / "shot2.jpg") + " null: 2>&1");
    const double error = std::atof(rmse.substr(rmse.find('(') + 1).c_str());
    ASSERT_NE(rmse.find('('), std::string::npos) << rmse;
    EXPECT_LT(error, 0.03) << rmse;
    // Against a shot that is not aligned with it, the same comparison is far off.
    const std::string apart = testx::RunCapture(inside + Q(saved) + " " + Q(photos / "shot1.jpg") + " null: 2>&1");
    EXPECT_GT(std::atof(apart.substr(apart.find('(') + 1).c_str()), 0.1) << apart;
}

TEST_F(SearchEndToEnd, ACatalogueMadeWithTheMouseListsItsPhotosIsSetUpAgainAndRemoved)
{
    ASSERT_TRUE(MakePhoto(photos / "IMG_wide.jpg", "#D02020", "2023:03:14 10:00:00"));
    ASSERT_EQ(std::system(("convert -size 360x480 xc:'#20C020' " + Q(photos / "IMG_tall.jpg") + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0);
    ASSERT_TRUE(MakePhoto(photos / "other_wide.jpg", "#2020D0", "2023:03:16 10:00:00"));
    ASSERT_TRUE(StartScoped()) << z.output;
    const int searches = RowOf("Searches");
    ASSERT_NE(searches, -1) << z.output;
    z.Click(kRowTextX, RowY(searches), 0.8);

    // A new catalogue: its name, a part of the file name typed into the row's editor, and the
    // landscape shape chosen from the row's menu.
    size_t rows = Count(z.output, "zendra: search rows");
    z.Click(kNewCatalogueX, kToolY, 1.5);
    z.Click(kCatalogueNameX, kCatalogueNameY, 0.4);
    z.Xdo("type --delay 30 Wide");
    z.Click(kCatalogueValueX, kFileNameRowY, 0.6);
    z.Xdo("type --delay 30 IMG");
    z.Xdo("key Return");
    z.Click(kCatalogueValueX, kShapeRowY, 1.2);
    z.Shot("catalogue-shape-menu");
    z.Click(kCatalogueValueX, kLandscapeY, 1);
    z.Shot("catalogue-filled");
    z.Click(kCatalogueOkX, kCatalogueOkY, 1);
    ASSERT_TRUE(z.WaitLine("zendra: search rows", rows + 1, 20)) << z.output;
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << z.output;
    ASSERT_TRUE(Choose("-Wide")) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, std::vector<std::string>{"IMG_wide.jpg"});
    EXPECT_TRUE(GridShows({0xD02020})) << Cells(2);
    z.Shot("catalogue-listed");

    // Set up again: the form shows what was stored; the shape becomes "not landscape".
    const size_t fills = Count(z.output, "zendra: search album ");
    z.Click(kSetupCatalogueX, kToolY, 1.5);
    z.Shot("catalogue-setup");
    z.Click(kCatalogueValueX, kShapeRowY, 1.2);
    z.Click(kCatalogueValueX, kNotLandscapeY, 1);
    z.Click(kCatalogueOkX, kCatalogueOkY, 1);
    ASSERT_TRUE(z.WaitLine("zendra: search album ", fills + 1, 30)) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, std::vector<std::string>{"IMG_tall.jpg"});
    EXPECT_TRUE(GridShows({0x20C020})) << Cells(2);

    // Removed after the question.
    rows = Count(z.output, "zendra: search rows");
    z.Click(kRemoveCatalogueX, kToolY, 2);
    z.Shot("catalogue-remove");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitLine("zendra: search rows", rows + 1, 20)) << z.output;
    EXPECT_EQ(RowOf("-Wide"), -1) << z.output;
    EXPECT_NE(RowOf("Searches"), -1) << z.output;
}

TEST_F(SearchEndToEnd, TheCatalogueFormKeepsTheKeysAfterAChoiceMenuCloses)
{
    // After a value is chosen from a row's menu, the keys walk the form's rows again: Down
    // reaches the width bounds, Enter edits them, and Enter on the shape row opens its menu
    // again with the chosen value marked, instead of saving the catalogue half made.
    ASSERT_TRUE(MakePhoto(photos / "IMG_wide.jpg", "#D02020", "2023:03:14 10:00:00"));
    ASSERT_EQ(std::system(("convert -size 360x480 xc:'#20C020' " + Q(photos / "IMG_tall.jpg") + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0);
    ASSERT_TRUE(MakePhoto(photos / "other_wide.jpg", "#2020D0", "2023:03:16 10:00:00"));
    ASSERT_TRUE(StartScoped()) << z.output;
    const int searches = RowOf("Searches");
    ASSERT_NE(searches, -1) << z.output;
    z.Click(kRowTextX, RowY(searches), 0.8);
    auto key = [&](const std::string& keys) { z.Xdo("key --delay 200 " + keys + " sleep 0.6"); };
    // The shape menu's check mark column, found from the menu's left edge between the row and
    // the one above (no text there).
    auto marked = [&](int rowY) {
        testx::Screenshot shot;
        if (!testx::TakeScreenshot(z.xvfb.Display(), shot))
            return false;
        auto light = [&](int x) {
            const uint32_t c = zendratest::ShotPixel(shot, z.g.x + x, z.g.y + rowY - 10);
            return (c & 0xFF) > 170 && (c >> 8 & 0xFF) > 170;
        };
        int left = kCatalogueValueX;
        while (left > 0 && light(left - 1))
            --left;
        int dark = 0;
        for (int y = rowY - 7; y <= rowY + 7; ++y)
            for (int x = left + 2; x < left + 20; ++x)
                dark += (zendratest::ShotPixel(shot, z.g.x + x, z.g.y + y) & 0xFF) < 90;
        return dark > 4;
    };

    const size_t rows = Count(z.output, "zendra: search rows");
    z.Click(kNewCatalogueX, kToolY, 1.5);
    z.Click(kCatalogueNameX, kCatalogueNameY, 0.4);
    z.Xdo("type --delay 30 Wide");
    z.Click(kCatalogueValueX, kFileNameRowY, 0.6);
    z.Xdo("type --delay 30 IMG");
    key("Return");
    // The shape menu by a click, the width range by a click.
    z.Click(kCatalogueValueX, kShapeRowY, 1.2);
    z.Click(kCatalogueValueX, kWidthRangeY, 1);
    // Down to "From", Enter, 400, Enter; Down to "To", Enter, 5000, Enter.
    key("Down Return");
    z.Xdo("type --delay 30 400");
    key("Return Down Return");
    z.Xdo("type --delay 30 5000");
    key("Return");
    // Up twice to the shape row; Enter opens its menu with the width range marked.
    key("Up Up Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    z.Shot("catalogue-keys-shape-menu");
    EXPECT_TRUE(marked(kWidthRangeY)) << "the width range is marked";
    EXPECT_FALSE(marked(kLandscapeY));
    z.Drain(500);
    EXPECT_EQ(Count(z.output, "zendra: search rows"), rows) << "no catalogue was saved meanwhile";
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << z.output;
    key("Escape");
    z.Shot("catalogue-keys-filled");
    z.Click(kCatalogueOkX, kCatalogueOkY, 1);
    ASSERT_TRUE(z.WaitLine("zendra: search rows", rows + 1, 20)) << z.output;
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << z.output;
    // Wide photos of 400 pixels and more whose name holds IMG.
    ASSERT_TRUE(Choose("-Wide")) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, std::vector<std::string>{"IMG_wide.jpg"});
}

TEST_F(SearchEndToEnd, AnAlbumDropsThePhotosDeletedOrMovedAwayHereOrByAnotherProgram)
{
    fs::create_directories(photos / "sub");
    ASSERT_TRUE(MakePhoto(photos / "march1.jpg", "#D02020", "2023:03:11 10:00:00"));
    ASSERT_TRUE(MakePhoto(photos / "march2.jpg", "#20C020", "2023:03:12 10:00:00"));
    ASSERT_TRUE(MakePhoto(photos / "march3.jpg", "#2020D0", "2023:03:13 10:00:00"));
    ASSERT_TRUE(MakePhoto(photos / "sub" / "march4.jpg", "#D0D020", "2023:03:14 10:00:00"));
    ASSERT_TRUE(StartScoped()) << z.output;
    ASSERT_TRUE(Expand("Dates")) << z.output;
    ASSERT_TRUE(Expand("-2023")) << z.output;
    ASSERT_TRUE(Choose("--March")) << z.output;
    ASSERT_EQ(LastListed(z.output).photos,
              (std::vector<std::string>{"march1.jpg", "march2.jpg", "march3.jpg", "march4.jpg"}));

    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> left; // by name, as the grid sorts them
        std::vector<uint32_t> colours;
    };
    const Step steps[] = {
        {"march1 chosen and deleted by the Delete key",
         [&] {
             z.Click(kCellX, kCellY, 0.5);
             z.Xdo("windowfocus --sync " + z.id + " key Delete");
         },
         {"march2.jpg", "march3.jpg", "march4.jpg"},
         {0x20C020, 0x2020D0, 0xD0D020}},
        {"march2 deleted by another program", [&] { fs::remove(photos / "march2.jpg"); },
         {"march3.jpg", "march4.jpg"},
         {0x2020D0, 0xD0D020}},
        {"march4 moved away by another program, from the other folder",
         [&] { fs::rename(photos / "sub" / "march4.jpg", elsewhere / "march4.jpg"); },
         {"march3.jpg"},
         {0x2020D0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Listed again as the folder view would be, without a restart or a refresh by hand.
        EXPECT_TRUE(z.WaitFor([&] { return LastListed(z.output).photos == step.left; }, 20))
            << ::testing::PrintToString(LastListed(z.output).photos);
        EXPECT_TRUE(GridShows(step.colours)) << Cells(step.colours.size() + 1);
    }
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << z.output;
    // The year's album, read from the same records, knows only the photo that is there.
    ASSERT_TRUE(Choose("-2023")) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, std::vector<std::string>{"march3.jpg"});
}

// A tag the albums know already, given to a photo by Enter (typed in the new tag's field, or
// chosen in the list of defined tags) or by a double click on it, as its arrow button does.
TEST_F(SearchEndToEnd, ADefinedTagIsAddedByEnterOrADoubleClickInTheTagDialog)
{
    const fs::path config = TagConfig(z.home.root);
    ASSERT_TRUE(MakePhoto(photos / "march1.jpg", "#D02020", "2023:03:11 10:00:00", "-ZendraTags=family", config));
    ASSERT_TRUE(MakePhoto(photos / "march2.jpg", "#20C020", "2023:03:12 10:00:00"));
    ASSERT_TRUE(MakePhoto(photos / "march3.jpg", "#2020D0", "2023:03:13 10:00:00"));
    ASSERT_TRUE(MakePhoto(photos / "march4.jpg", "#D0D020", "2023:03:14 10:00:00"));
    ASSERT_TRUE(StartScoped()) << z.output;
    ASSERT_TRUE(Expand("Dates")) << z.output;
    ASSERT_TRUE(Expand("-2023")) << z.output;
    ASSERT_TRUE(Choose("--March")) << z.output;

    const auto keys = [&](const std::string& k, double after = 0.4) {
        z.Xdo("windowfocus --sync " + z.id + " key --delay 150 " + k + " sleep " + std::to_string(after));
    };
    const auto lastFocus = [&] {
        const size_t at = z.output.rfind("zendra: focus ");
        return at == std::string::npos ? std::string() : z.output.substr(at + 14, z.output.find(" at ", at) - at - 14);
    };
    const auto tabTo = [&](const std::string& path) {
        for (int i = 0; i < 12 && lastFocus() != path; ++i) {
            const size_t before = Count(z.output, "zendra: focus ");
            keys("Tab", 0.2);
            z.WaitFor([&] { return Count(z.output, "zendra: focus ") > before; }, 5);
        }
        return lastFocus() == path;
    };
    struct Way {
        const char* how;
        int cell;
        std::function<void()> give;
    };
    const Way ways[] = {
        {"chosen in the list by Down, Enter", 1,
         [&] {
             ASSERT_TRUE(tabTo("135/1013")) << z.output;
             keys("Down Return");
         }},
        {"typed in the field, Enter", 2,
         [&] {
             ASSERT_TRUE(tabTo("135/1014")) << z.output;
             z.Xdo("type --delay 40 family");
             keys("Return");
         }},
        {"a double click on it in the list", 3,
         [&] {
             ASSERT_TRUE(tabTo("135/1013")) << z.output;
             int l = 0, t = 0, r = 0, b = 0;
             const size_t at = z.output.rfind("zendra: focus 135/1013 at ");
             ASSERT_EQ(std::sscanf(z.output.c_str() + at, "zendra: focus 135/1013 at %d,%d,%d,%d", &l, &t, &r, &b), 4);
             z.Xdo("mousemove " + z.At(l + 40, t + 12) + " sleep 0.3 click --repeat 2 --delay 80 1 sleep 0.5");
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.how);
        const std::string name = "march" + std::to_string(way.cell + 1) + ".jpg";
        // The photo chosen; F10, Photo, Add tag (lit by Down), Enter.
        z.Click(kCellX + way.cell * kCellPitch, kCellY, 0.5);
        keys("F10", 0.8);
        const size_t commands = Count(z.output, "zendra: menu command 113");
        const size_t from = z.output.size();
        keys("Down Right", 0.5);
        for (int i = 0; i < 20 && z.output.find("zendra: menu lit Add tag\n", from) == std::string::npos; ++i) {
            const size_t lit = Count(z.output, "zendra: menu lit ");
            keys("Down", 0.2);
            z.WaitLine("zendra: menu lit ", lit + 1, 5);
        }
        keys("Return", 0.3);
        ASSERT_TRUE(z.WaitLine("zendra: menu command 113", commands + 1, 10)) << z.output;
        ASSERT_TRUE(z.WaitUpAfter("zendra: menu command 113", 20)) << z.output;
        const size_t downs = Count(z.output, zendratest::kDialogDown);
        way.give();
        z.Shot(std::string("tag-dialog-defined-") + std::to_string(way.cell));
        // OK writes what the photo's list holds.
        ASSERT_TRUE(tabTo("135/1")) << z.output;
        keys("Return");
        ASSERT_TRUE(z.WaitDown(downs, 20)) << z.output;
        EXPECT_TRUE(z.WaitFor([&] { return Tags(photos / name) == "family"; }, 10)) << name << ": " << Tags(photos / name);
    }
}

// A photo cut from an album and pasted into another folder of the scan stays in its albums,
// from its new place: it was left out until the next start's scan found it there.
TEST_F(SearchEndToEnd, APhotoCutAndPastedIntoAnotherFolderStaysInItsAlbums)
{
    fs::create_directories(photos / "sub");
    ASSERT_TRUE(MakePhoto(photos / "march1.jpg", "#D02020", "2023:03:11 10:00:00"));
    ASSERT_TRUE(MakePhoto(photos / "march2.jpg", "#20C020", "2023:03:12 10:00:00"));
    ASSERT_TRUE(StartScoped()) << z.output;
    ASSERT_TRUE(Expand("Dates")) << z.output;
    ASSERT_TRUE(Expand("-2023")) << z.output;
    ASSERT_TRUE(Choose("--March")) << z.output;
    ASSERT_EQ(LastListed(z.output).photos, (std::vector<std::string>{"march1.jpg", "march2.jpg"}));

    // march1 cut in the album; in the folder tab, into "sub" (the grid: "..", sub, the photos)
    // and pasted there.
    z.Click(kCellX, kCellY, 0.5);
    z.Xdo("windowfocus --sync " + z.id + " key ctrl+x");
    ASSERT_TRUE(z.WaitLine("zendra: cut 1 files", 1, 10)) << z.output;
    const size_t shown = Count(z.output, "zendra: folder shown ");
    z.Click(kFolderTabX, kTabY, 1);
    z.Xdo("mousemove " + z.At(kCellX + kCellPitch, kCellY) + " sleep 0.3 click --repeat 2 --delay 80 1");
    ASSERT_TRUE(z.WaitLine("zendra: folder shown " + (photos / "sub").string(), 1, 20)) << z.output;
    ASSERT_GT(Count(z.output, "zendra: folder shown "), shown);
    const size_t listed = Count(z.output, "zendra: folder listed again");
    z.Xdo("windowfocus --sync " + z.id + " key ctrl+v");
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(photos / "sub" / "march1.jpg") && !fs::exists(photos / "march1.jpg"); }, 20));
    ASSERT_TRUE(z.WaitLine("zendra: folder listed again", listed + 1, 20)) << z.output;

    // Back in the search tab the album lists it, and the year's album as well.
    const size_t fills = Count(z.output, "zendra: search album ");
    z.Click(kSearchTabX, kTabY, 1);
    ASSERT_TRUE(z.WaitLine("zendra: search album ", fills + 1, 20)) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, (std::vector<std::string>{"march1.jpg", "march2.jpg"}));
    EXPECT_TRUE(GridShows({0xD02020, 0x20C020})) << Cells(3);
    ASSERT_TRUE(Choose("-2023")) << z.output;
    EXPECT_EQ(LastListed(z.output).photos, (std::vector<std::string>{"march1.jpg", "march2.jpg"}));
}

namespace {

struct SearchLanguage {
    const char* lang;
    const char* dates;    // the time root's row
    const char* searches; // the catalogue root's row
    const char* from;     // the bounds' labels
    const char* to;
    const char* unknown;  // what a value not set shows
};
const SearchLanguage kSearchLanguages[] = {
    {"C.UTF-8", "Dates", "Searches", "From", "To", "Unknown"},
    {"de_DE.UTF-8", "Datum", "Suchen", "Von", "Bis", "Unbekannt"},
};

// The values the catalogue form last drew for the rows labelled `label`.
std::vector<std::string> ShownValues(const std::string& output, const std::string& label)
{
    std::vector<std::string> values;
    const std::string key = "zendra: property " + label + " = ";
    for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
        const std::string line = output.substr(at + key.size(), output.find('\n', at) - at - key.size());
        values.push_back(line.substr(0, line.rfind(" ends ")));
    }
    return values;
}

class SearchInLanguage : public SearchEndToEnd, public ::testing::WithParamInterface<int> {};

} // namespace

// The time root reads as the photos' dates in the language, and a new catalogue's form shows the
// bounds nobody set (the file size's, the width's once its range is chosen) as not set, never as
// their markers 0 or -1.
TEST_P(SearchInLanguage, TheDatesRootIsNamedAndTheCatalogueFormShowsUnsetBoundsAsUnknown)
{
    const SearchLanguage& l = kSearchLanguages[GetParam()];
    env.push_back({"LANG", l.lang});
    ASSERT_TRUE(MakePhoto(photos / "IMG_wide.jpg", "#D02020", "2023:03:14 10:00:00"));
    ASSERT_TRUE(StartScoped()) << z.output;
    z.Shot(std::string("search-tree-") + l.lang);
    const std::vector<std::string> rows = LastRows(z.output);
    ASSERT_FALSE(rows.empty()) << z.output;
    EXPECT_EQ(rows[0], l.dates);
    const int searches = RowOf(l.searches);
    ASSERT_NE(searches, -1) << z.output;
    z.Click(kRowTextX, RowY(searches), 0.8);
    ASSERT_TRUE(z.ClickOpening(kNewCatalogueX, kToolY)) << z.output;
    // The width range from the shape row's menu opens its bounds.
    z.Click(kCatalogueValueX, kShapeRowY, 1.2);
    const size_t drawn = ShownValues(z.output, l.from).size();
    z.Click(kCatalogueValueX, kWidthRangeY, 1);
    ASSERT_TRUE(z.WaitFor([&] { return ShownValues(z.output, l.from).size() > drawn; }, 20)) << z.output;
    z.Drain(1000);
    z.Shot(std::string("catalogue-unset-bounds-") + l.lang);
    for (const char* label : {l.from, l.to}) {
        const std::vector<std::string> values = ShownValues(z.output, label);
        EXPECT_GE(values.size(), 2u) << label << ": the file size's and the width's, at least";
        for (const std::string& v : values)
            EXPECT_EQ(v, l.unknown) << label;
    }
    // A bound typed into such a row is the number typed, nothing of the marker before it.
    const size_t before = ShownValues(z.output, l.from).size();
    z.Click(kCatalogueValueX, kShapeRowY + kRowHeight, 0.6);
    z.Xdo("type --delay 30 400");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitFor([&] { return ShownValues(z.output, l.from).size() > before; }, 20)) << z.output;
    EXPECT_EQ(ShownValues(z.output, l.from).back(), "400");
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << z.output;
    z.Xdo("key Escape");
}
INSTANTIATE_TEST_SUITE_P(Languages, SearchInLanguage, ::testing::Range(0, int(std::size(kSearchLanguages))));

TEST_F(SearchEndToEnd, ABoundLeftEmptyInTheCatalogueFormLeavesItsRangeOpen)
{
    // German, by keys where the form takes them: widths from 400 on, the upper bound's editor
    // opened and left empty. It reads "not set" again, no box comes, and the catalogue lists
    // every photo at least 400 wide, a panorama too.
    env.push_back({"LANG", "de_DE.UTF-8"});
    ASSERT_TRUE(MakePhoto(photos / "IMG_wide.jpg", "#D02020", "2023:03:14 10:00:00"));
    ASSERT_EQ(std::system(("convert -size 360x480 xc:'#20C020' " + Q(photos / "IMG_tall.jpg") + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("convert -size 3000x500 xc:'#2020D0' " + Q(photos / "pano.jpg") + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0);
    ASSERT_TRUE(StartScoped()) << z.output;
    const int searches = RowOf("Suchen");
    ASSERT_NE(searches, -1) << z.output;
    z.Click(kRowTextX, RowY(searches), 0.8);
    auto key = [&](const std::string& keys) { z.Xdo("key --delay 200 " + keys + " sleep 0.6"); };

    const size_t rows = Count(z.output, "zendra: search rows");
    z.Click(kNewCatalogueX, kToolY, 1.5);
    z.Click(kCatalogueNameX, kCatalogueNameY, 0.4);
    z.Xdo("type --delay 30 Breit");
    z.Click(kCatalogueValueX, kShapeRowY, 1.2);
    z.Click(kCatalogueValueX, kWidthRangeY, 1);
    // Down to "Von", Enter, 400, Enter; Down to "Bis", Enter, nothing typed, Enter.
    key("Down Return");
    z.Xdo("type --delay 30 400");
    key("Return Down Return");
    const size_t drawn = ShownValues(z.output, "Bis").size();
    key("Return");
    ASSERT_TRUE(z.WaitFor([&] { return ShownValues(z.output, "Bis").size() > drawn; }, 20)) << z.output;
    z.Drain(800);
    z.Shot("catalogue-open-top");
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << z.output;
    EXPECT_EQ(ShownValues(z.output, "Von").back(), "400");
    EXPECT_EQ(ShownValues(z.output, "Bis").back(), "Unbekannt");
    z.Click(kCatalogueOkX, kCatalogueOkY, 1);
    ASSERT_TRUE(z.WaitLine("zendra: search rows", rows + 1, 20)) << z.output;
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << z.output;
    ASSERT_TRUE(Choose("-Breit")) << z.output;
    std::vector<std::string> listed = LastListed(z.output).photos;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"IMG_wide.jpg", "pano.jpg"}));
}

TEST_F(SearchEndToEnd, ACameraPortraitStoredOnItsSideIsNoLandscapeInACatalogue)
{
    // A camera's portrait: a real photo stored landscape with Orientation 6, shown standing in
    // the album. A "not landscape" catalogue lists it, with the portrait made so by its pixels,
    // and not the landscape.
    const fs::path storm = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    if (!fs::exists(storm))
        GTEST_SKIP() << storm << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    ASSERT_EQ(std::system(("convert " + Q(storm) + " -resize 480x320! " + Q(photos / "camera_portrait.jpg") +
                           " && exiftool -q -overwrite_original -Orientation#=6 " + Q(photos / "camera_portrait.jpg") +
                           " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("convert -size 360x480 xc:'#20C020' " + Q(photos / "drawn_tall.jpg") + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()), 0);
    ASSERT_TRUE(MakePhoto(photos / "wide.jpg", "#D02020", "2023:03:14 10:00:00"));
    ASSERT_TRUE(StartScoped()) << z.output;
    const int searches = RowOf("Searches");
    ASSERT_NE(searches, -1) << z.output;
    z.Click(kRowTextX, RowY(searches), 0.8);
    const size_t rows = Count(z.output, "zendra: search rows");
    z.Click(kNewCatalogueX, kToolY, 1.5);
    z.Click(kCatalogueNameX, kCatalogueNameY, 0.4);
    z.Xdo("type --delay 30 Tall");
    z.Click(kCatalogueValueX, kShapeRowY, 1.2);
    z.Click(kCatalogueValueX, kNotLandscapeY, 1);
    z.Click(kCatalogueOkX, kCatalogueOkY, 1);
    ASSERT_TRUE(z.WaitLine("zendra: search rows", rows + 1, 20)) << z.output;
    ASSERT_TRUE(Choose("-Tall")) << z.output;
    std::vector<std::string> listed = LastListed(z.output).photos;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"camera_portrait.jpg", "drawn_tall.jpg"}));
}
