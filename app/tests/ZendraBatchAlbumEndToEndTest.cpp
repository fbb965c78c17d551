// The batch dialog opened from the album's Batch tool over the photos of the Pictures folder,
// driven as a user drives it (clicks, typed paths) under a private X server: the list tells a PNG
// and a TIFF of one name apart and the progress shows a single-digit percent without a leading
// zero; the shipped "Web size" steps reduce a large photo and leave a small one as it is; a run
// that could not write its files keeps the steps and the folder for another go.
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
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

bool Shell(const std::string& command)
{
    return testx::RunTool(command);
}

fs::path RealPhotos()
{
    return fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos";
}

// A real photo enlarged by ImageMagick to `size` (WxH), as a camera's large photo stands in.
bool LargePhoto(const fs::path& from, const fs::path& to, const std::string& size)
{
    return Shell("convert " + Q(from) + " -resize " + size + "! -quality 92 " + Q(to));
}

// "WxH" of a file as identify reads it.
std::string SizeOf(const fs::path& file)
{
    return Output("identify -format '%wx%h' " + Q(file));
}

// The mean and the largest difference of two pictures' 8-bit RGB samples, as ImageMagick
// decodes them; -1 when the sizes differ or a file cannot be read.
std::pair<double, int> Difference(const fs::path& a, const fs::path& b)
{
    const std::string sa = Output("convert " + Q(a) + " -depth 8 rgb:- | od -An -v -tu1 -w1");
    const std::string sb = Output("convert " + Q(b) + " -depth 8 rgb:- | od -An -v -tu1 -w1");
    std::istringstream ia(sa), ib(sb);
    std::vector<int> va, vb;
    for (int v; ia >> v;)
        va.push_back(v);
    for (int v; ib >> v;)
        vb.push_back(v);
    if (va.empty() || va.size() != vb.size())
        return {-1, -1};
    double sum = 0;
    int most = 0;
    for (size_t i = 0; i < va.size(); ++i) {
        const int d = std::abs(va[i] - vb[i]);
        sum += d;
        most = std::max(most, d);
    }
    return {sum / double(va.size()), most};
}

size_t FilesIn(const fs::path& folder)
{
    size_t n = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++n;
    return n;
}

// Window points (the window opens at 980 x 610; the dialog is centred in it).
constexpr int kBatchToolX = 556, kToolY = 106;           // the album's Batch tool
constexpr int kCellY = 199;                              // the grid's first row of cells
constexpr int kStepsX = 647, kStepsY = 130, kWebSizeY = 189; // the steps button, its third row
constexpr int kTypeX = 618, kTypeY = 220, kPngX = 607, kPngY = 283; // the picture type, its PNG row
constexpr int kFolderX = 588, kFolderY = 305;            // the output folder
constexpr int kGoX = 642, kGoY = 513, kCancelX = 736;
constexpr int kListLeft = 200, kListTop = 138, kRowHeight = 20; // the photo list's first row
// The progress strip's figures: the light samples of the percent's digits lie in these rows;
// the last digit stands in the column box next to the sign, a second one in the box before it.
constexpr int kDigitsTop = 463, kDigitsBottom = 492, kUnitsLeft = 736, kUnitsRight = 754, kTensLeft = 716,
              kTensRight = 734, kSignLeft = 758, kSignRight = 776;

// The album on the Pictures folder, with the Batch tool's dialog one click away.
struct AlbumSession : zendratest::Session {
    bool StartAlbum()
    {
        readyLine = "zendra: presented";
        if (!Start({}))
            return false;
        Drain(2500); // the grid's thumbnails
        return true;
    }
    int CellX(int index) const { return 313 + index * 110 + 55; }
    // Every photo of the folder chosen, then the Batch tool; true once its dialog lists them.
    bool BatchAll()
    {
        Click(CellX(1), kCellY, 0.4);
        Xdo("key ctrl+a sleep 0.5");
        const size_t listed = Count(output, "zendra: batch list ");
        if (!ClickOpening(kBatchToolX, kToolY))
            return false;
        return WaitLine("zendra: batch list ", listed + 1, 20);
    }
    // The list the dialog last showed, as its debug line gives the rows.
    std::string LastList() const
    {
        const size_t at = output.rfind("zendra: batch list ");
        if (at == std::string::npos)
            return {};
        const size_t start = at + std::string("zendra: batch list ").size();
        return output.substr(start, output.find('\n', start) - start);
    }
    void ChooseWebSize()
    {
        Click(kStepsX, kStepsY, 1);
        Shot("batch-album-steps-menu");
        Click(kStepsX, kWebSizeY, 0.6);
    }
    void ChoosePngInto(const fs::path& out)
    {
        Click(kTypeX, kTypeY, 1);
        Click(kPngX, kPngY, 0.8);
        Click(kFolderX, kFolderY, 0.5);
        Xdo("key ctrl+a BackSpace");
        Xdo("type --delay 10 " + Q(out));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
};

// How many light samples (the figures' grey 230) a window box holds.
int LightIn(const testx::Screenshot& shot, const zendratest::Geometry& g, int left, int top, int right, int bottom)
{
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (((zendratest::ShotPixel(shot, g.x + x, g.y + y) >> 8) & 0xFF) > 200)
                ++n;
    return n;
}

} // namespace

// A PNG and a TIFF of one name are two rows that read differently (their endings shown), and
// while the first of twelve photos is worked on the percent is one digit beside its sign: "4%",
// not "04%". The rows once both read "p16copy", and the percent was drawn zero-padded.
TEST(ZendraBatchAlbumEndToEnd, RowsShowTheirEndingsAndASingleDigitPercentHasNoLeadingZero)
{
    AlbumSession z;
    const fs::path pictures = z.home.Pictures(), out = z.home.root / "out";
    fs::create_directories(out);
    // The first photo by name is large, so the run is a while on it.
    ASSERT_TRUE(LargePhoto(RealPhotos() / "Path.jpg", pictures / "a-large.jpg", "3000x1875"));
    ASSERT_TRUE(Shell("convert " + Q(RealPhotos() / "Kite.jpg") + " -depth 16 " + Q(pictures / "p16copy.png")));
    ASSERT_TRUE(Shell("convert " + Q(RealPhotos() / "Kite.jpg") + " -depth 16 " + Q(pictures / "p16copy.tif")));
    for (const char* name : {"BytheWater", "ColorfulCups", "DarkestHour", "FallenLeaf", "Kite", "OneStandsOut", "Path"})
        fs::copy_file(RealPhotos() / (std::string(name) + ".jpg"), pictures / (std::string(name) + ".jpg"));
    fs::copy_file(RealPhotos() / "Kite.jpg", pictures / "Kite-2.jpg");
    fs::copy_file(RealPhotos() / "Path.jpg", pictures / "Path-2.jpg");
    ASSERT_TRUE(z.StartAlbum()) << z.output;
    ASSERT_TRUE(z.BatchAll()) << z.output;
    z.Drain(800);
    z.Shot("batch-album-list");
    const std::string list = z.LastList();
    std::vector<std::string> rows;
    for (size_t at = 0; at <= list.size();) {
        const size_t bar = list.find(" | ", at);
        rows.push_back(list.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos)
            break;
        at = bar + 3;
    }
    ASSERT_EQ(rows.size(), 12u) << list;
    // In name order: the PNG's row, then the TIFF's.
    const auto png = std::find(rows.begin(), rows.end(), "p16copy.png"), tif = std::find(rows.begin(), rows.end(), "p16copy.tif");
    EXPECT_NE(png, rows.end()) << list;
    EXPECT_EQ(tif - png, 1) << list;
    EXPECT_NE(std::find(rows.begin(), rows.end(), "a-large.jpg"), rows.end()) << list;
    // On the screen the two rows (next to each other, whatever they read) differ too.
    const int pngRow = int(std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("p16copy", 0) == 0; }) -
                           rows.begin()),
              tifRow = pngRow + 1;
    ASSERT_LT(tifRow, int(rows.size())) << list;
    testx::Screenshot listShot;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), listShot));
    int differing = 0;
    for (int y = 2; y < kRowHeight - 2; ++y)
        for (int x = kListLeft; x < kListLeft + 200; ++x)
            differing += zendratest::ShotPixel(listShot, z.g.x + x, z.g.y + kListTop + pngRow * kRowHeight + y) !=
                         zendratest::ShotPixel(listShot, z.g.x + x, z.g.y + kListTop + tifRow * kRowHeight + y);
    EXPECT_GT(differing, 20) << "the PNG's and the TIFF's rows look alike";

    z.ChoosePngInto(out);
    z.Xdo("mousemove " + z.At(kGoX, kGoY) + " sleep 0.3 click 1");
    // Pictures of the strip while nothing is written yet: the run is on its first photo of
    // twelve, whose percent is below 9.
    bool seen = false;
    for (int k = 0; k < 200 && !seen && FilesIn(out) == 0; ++k) {
        testx::Screenshot shot;
        ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), shot));
        if (FilesIn(out) != 0)
            break; // the first photo may be done: its percent unknown
        if (LightIn(shot, z.g, kSignLeft, kDigitsTop, kSignRight, kDigitsBottom) < 20)
            continue; // the strip not drawn yet
        seen = true;
        EXPECT_GT(LightIn(shot, z.g, kUnitsLeft, kDigitsTop, kUnitsRight, kDigitsBottom), 20) << "a digit by the sign";
        EXPECT_EQ(LightIn(shot, z.g, kTensLeft, kDigitsTop, kTensRight, kDigitsBottom), 0)
            << "nothing before a single digit (a leading zero was drawn)";
        z.Shot("batch-album-first-percent");
    }
    EXPECT_TRUE(seen) << "the strip was never seen while the first photo was worked on";
    ASSERT_TRUE(z.WaitFor([&] { return FilesIn(out) == 12; }, 240)) << z.output;
    EXPECT_TRUE(fs::exists(out / "p16copy.png"));
}

// The shipped "Web size" over a small real photo and a large one in one run: the large one gets
// a long side of 1600, the small one keeps its size and its pixels (ImageMagick reads the same
// picture in the photo and the result). It was once blown up to 1600 x 1000, soft.
TEST(ZendraBatchAlbumEndToEnd, WebSizeReducesALargePhotoAndLeavesASmallOneAsItIs)
{
    AlbumSession z;
    const fs::path pictures = z.home.Pictures(), out = z.home.root / "out";
    fs::create_directories(out);
    fs::copy_file(RealPhotos() / "Kite.jpg", pictures / "kite.jpg"); // 400 x 250
    ASSERT_TRUE(LargePhoto(RealPhotos() / "Path.jpg", pictures / "path.jpg", "2400x1500"));
    ASSERT_TRUE(z.StartAlbum()) << z.output;
    ASSERT_TRUE(z.BatchAll()) << z.output;
    z.ChooseWebSize();
    z.ChoosePngInto(out);
    z.Shot("batch-album-web-size");
    z.Click(kGoX, kGoY, 0.5);
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(out / "kite.png") && fs::exists(out / "path.png"); }, 240)) << z.output;
    z.Drain(1000);
    EXPECT_EQ(SizeOf(out / "path.png"), "1600x1000");
    ASSERT_EQ(SizeOf(out / "kite.png"), "400x250");
    const auto [mean, most] = Difference(pictures / "kite.jpg", out / "kite.png");
    EXPECT_GE(mean, 0);
    EXPECT_LT(mean, 1.0) << "the small photo's own pixels, not a resampling";
    EXPECT_LE(most, 6);
}

// A run into a folder it may not write fails for every photo; after its report the dialog is
// still there with the steps and the folder the user chose, and once the folder can be written
// Go! does the photos again with those steps. The dialog used to close, its set-up lost.
TEST(ZendraBatchAlbumEndToEnd, AFailedRunKeepsTheStepsAndTheFolderForAnotherGo)
{
    AlbumSession z;
    if (geteuid() == 0) // root writes anywhere: without these rights the folder's mode holds
        z.wrapper = {"setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search"};
    const fs::path pictures = z.home.Pictures(), out = z.home.root / "out";
    fs::create_directories(out);
    fs::copy_file(RealPhotos() / "Kite.jpg", pictures / "kite.jpg");
    ASSERT_TRUE(LargePhoto(RealPhotos() / "Path.jpg", pictures / "path.jpg", "2000x1250"));
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_TRUE(z.StartAlbum()) << z.output;
    ASSERT_TRUE(z.BatchAll()) << z.output;
    z.ChooseWebSize();
    z.ChoosePngInto(out);
    z.Click(kGoX, kGoY, 0.5);
    const std::string report = "zendra: asked 2 of 2 photos were not done:";
    ASSERT_TRUE(z.WaitLine(report, 1, 120)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter(report, 20)) << z.output;
    z.Shot("batch-album-failed-report");
    const size_t downs = Count(z.output, zendratest::kDialogDown);
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitDown(downs)) << z.output;
    z.Drain(1500);
    z.Shot("batch-album-after-failure");
    EXPECT_EQ(Count(z.output, zendratest::kDialogDown), downs + 1) << "the report went, the batch dialog stayed";

    fs::permissions(out, fs::perms::owner_all);
    z.Click(kGoX, kGoY, 0.5);
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(out / "kite.png") && fs::exists(out / "path.png"); }, 240)) << z.output;
    z.Drain(1000);
    EXPECT_EQ(SizeOf(out / "path.png"), "1600x1000") << "the web size steps were kept";
    EXPECT_EQ(SizeOf(out / "kite.png"), "400x250");
    EXPECT_EQ(Count(z.output, "zendra: asked "), 1u) << "the second run wrote both without a word\n" << z.output;
    EXPECT_EQ(FilesIn(pictures), 2u) << "nothing written beside the photos";
}

// Stopping a conversion of eight photos while it runs, by Escape and by the Cancel button: the
// photo in hand is finished, the dialog goes, and the folder holds whole pictures only, fewer
// than eight. Both used to wait, unheard, until every photo was written.
TEST(ZendraBatchAlbumEndToEnd, EscapeOrCancelStopsARunAfterThePhotoInHandAndLeavesOnlyWholeFiles)
{
    AlbumSession z;
    const fs::path pictures = z.home.Pictures();
    const char* names[] = {"BytheWater", "ColorfulCups", "DarkestHour", "FallenLeaf", "Kite", "OneStandsOut", "Path", "Path"};
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(LargePhoto(RealPhotos() / (std::string(names[i]) + ".jpg"), pictures / ("p" + std::to_string(i) + ".jpg"),
                               "1600x1000"));
    ASSERT_TRUE(z.StartAlbum()) << z.output;
    struct Case {
        const char* name;
        bool escape; // else the Cancel button
    };
    for (const Case c : {Case{"escape", true}, Case{"cancel", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path out = z.home.root / (std::string("out-") + c.name);
        fs::create_directories(out);
        ASSERT_TRUE(z.BatchAll()) << z.output;
        z.ChoosePngInto(out);
        const size_t downs = Count(z.output, zendratest::kDialogDown);
        z.Click(kGoX, kGoY, 0);
        ASSERT_TRUE(z.WaitFor([&] { return FilesIn(out) >= 1; }, 120)) << z.output;
        if (c.escape)
            z.Xdo("key Escape");
        else
            z.Click(kCancelX, kGoY, 0);
        ASSERT_TRUE(z.WaitDown(downs, 120)) << z.output;
        z.Drain(1000);
        z.Shot(std::string("batch-album-stopped-") + c.name);
        const size_t written = FilesIn(out);
        EXPECT_GE(written, 1u);
        EXPECT_LT(written, 8u) << "the run went on to the end";
        // Each file there is a whole picture of the photo's size; no temporary file is left.
        std::error_code error;
        for (const auto& e : fs::directory_iterator(out, error)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name.size() == 6 && name[0] == 'p' && name.substr(2) == ".png") << name;
            EXPECT_EQ(Output("identify -regard-warnings -format '%m %wx%h' " + Q(e.path())), "PNG 1600x1000") << name;
        }
        z.Drain(500);
    }
}
