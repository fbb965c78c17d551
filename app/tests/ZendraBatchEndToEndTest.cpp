// Batch work end to end under a private X server, driven by xdotool. A brightness step, then the
// edit menu's "apply to other photos": the batch dialog converts a folder of 20 photos to PNG
// under a prefix and a number (each file read back by identify and decoded: the pixels are the
// photo's), and a second run asks about the existing files, No keeping them and Yes replacing
// them. The same step saved as a scheme reaches the test's scheme folder through marrowby, and
// the instant filter lists it and applies it at 50 %. The save panel's JPEG options dialog saves
// copies at typed qualities, each file carrying that quality's quantisation tables. A run that
// cannot write its files (links that lead nowhere writable, a full or read-only disk, immutable
// files) reports each photo with the reason and leaves nothing behind.
#include "algorithms/SchemeSteps.h"
#include "batch/AutomationScheme.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraFailurePlaces.h"
#include "ZendraSession.h"
#include "platform/Text.h"
#include "ui/StringTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

using namespace testx;

using zendratest::Count;

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Output(const std::string& command)
{
    return RunCapture(command + " 2>>\"${TMPDIR:-.}/tool-messages.log\"");
}

using zendratest::LastPayload;

// A photo of its own colours: a gradient and a few bars the seed moves, so no two are alike.
bool WritePhoto(const fs::path& path, int width, int height, int seed)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, width, height))
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.data + (size_t(y) * width + x) * 4;
            p[0] = uint8_t(40 + 150 * x / width);
            p[1] = uint8_t((y * 3 + seed * 17) % 256);
            p[2] = uint8_t(((x + seed * 7) / 9) % 2 ? 220 : 30);
            p[3] = 255;
        }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok;
}

// The picture the program makes of a photo without a scheme: opened into the working picture,
// dithered back to 8 bits.
bool Converted(const fs::path& photo, ImageBuffer8& out)
{
    CZDDoc doc;
    if (!doc.OpenImage(photo.u16string()) || !doc.GetCurrentImage())
        return false;
    return ConvertImage16To8Dithered(*doc.GetCurrentImage(), out);
}

bool SamePixels(const ImageBuffer8& a, const ImageBuffer8& b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    // Compare colour only: the PNG may or may not carry alpha.
    for (uint32_t i = 0; i < a.pixelCount; ++i)
        if (std::memcmp(a.data + size_t(i) * 4, b.data + size_t(i) * 4, 3) != 0)
            return false;
    return true;
}

struct FileId {
    ino_t inode = 0;
    int64_t mtime = 0;
    bool operator==(const FileId&) const = default;
};
std::map<std::string, FileId> Files(const fs::path& folder)
{
    std::map<std::string, FileId> files;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0)
            files[e.path().filename().string()] = {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return files;
}

// The program on a photo, with the automation folder and the copy helper the batch uses.
struct Session : zendratest::Session {
    fs::path schemes;
    bool saveTile = true; // the canvas strip's save goes straight to "other formats"
    // false: the program finds its scheme folders and its copy helper by itself.
    bool ownFolders = true;
    // false: an empty folder stands for the shipped schemes, so the lists hold only the test's.
    bool shipped = false;
    std::vector<std::pair<std::string, std::string>> more; // further variables (the language)

    bool Start(const fs::path& photo)
    {
        std::vector<std::pair<std::string, std::string>> vars = more;
        vars.push_back({"ZENDRA_SAVE_TILE", saveTile ? "105" : "0"});
        if (!shipped) {
            fs::create_directories(home.root / "no-shipped-schemes");
            vars.push_back({"ZENDRA_SHIPPED_SCHEME_FOLDER", (home.root / "no-shipped-schemes").string() + "/"});
        }
        if (!ownFolders) {
            schemes = home.root / "data" / "Zendra" / "Schemes"; // the user's, under XDG_DATA_HOME
            return zendratest::Session::Start(photo, vars);
        }
        schemes = home.root / "schemes";
        fs::create_directories(schemes);
        vars.push_back({"ZENDRA_SCHEME_FOLDER", schemes.string() + "/"});
        vars.push_back({"ZENDRA_MARROWBY", std::string(ZENDRA_BINARY_DIR) + "/zendra/marrowby"});
        return zendratest::Session::Start(photo, vars);
    }
    void Click(int x, int y, double after = 0.4) { zendratest::Session::Click(x, y, after); }

    // A brightness step through the exposure menu's dialog (its slider dragged, OK).
    bool BrightnessStep()
    {
        Click(100, 223, 1);
        Click(263, 365, 2);
        const size_t before = Count(output, "zendra: preview shown");
        Xdo("mousemove " + At(117, 151) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + At(141, 151) +
            " sleep 0.2 mousemove " + At(165, 151) + " sleep 0.3 mouseup 1");
        if (!WaitLine("zendra: preview shown", before + 1, 30))
            return false;
        Drain(1500);
        Click(47, 567); // OK
        return WaitFor([&] { return output.find(" tag 18 ") != std::string::npos; }, 20);
    }
};

} // namespace

namespace {

// The picture type menu's rows.
constexpr int kTypeJpegY = 245, kTypePngY = 283;

// The batch dialog from the history panel's automation button and the make-automation
// dialog's "Apply to photos", set up to convert the photos of `folder` to PNG (or the type of
// the menu row at typeY) in `out` under the prefix "trip" and the list number, without the
// recorded steps.
void OpenBatchForPng(Session& z, const fs::path& folder, const fs::path& out, bool saveOnly = true,
                     const std::function<void()>& beforeMaking = {}, int typeY = kTypePngY)
{
    ASSERT_TRUE(z.ClickOpening(770, 487)) << z.output; // the history panel's automation button
    if (beforeMaking) {
        z.Drain(2000); // what it answers may come after the first dialog: the old margin kept
        beforeMaking();
    }
    ASSERT_TRUE(z.ClickOpening(396, 471)) << z.output; // "Apply to photos"
    z.Shot("batch-opened");
    z.Click(260, 151, 0.5); // the current photo's row ...
    z.Click(239, 427, 0.5); // ... deleted by the Delete icon under the list
    if (saveOnly)
        z.Click(647, 159, 0.5); // "Save only": no steps, a plain conversion
    const size_t asked = Count(z.output, "zendra: asking for files to open");
    z.Click(209, 427, 0.5); // the Add icon ("Add files...")
    ASSERT_TRUE(z.WaitLine("zendra: asking for files to open", asked + 1, 20)) << z.output;
    z.Answer(folder.string()); // a folder stands for its photos
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    z.Click(618, 220, 1);     // picture type ...
    z.Shot("batch-type-menu");
    z.Click(607, typeY, 0.8); // ... PNG
    z.Click(463, 416, 0.5);   // "Number"
    z.Click(604, 416, 0.5); // the free text
    z.Xdo("type --delay 20 trip");
    z.Click(717, 416, 1);   // "As suffix" ...
    z.Click(707, 459, 0.8); // ... "As prefix"
    z.Click(588, 305, 0.5); // the output folder
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 10 '" + out.string() + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

constexpr int kGoX = 642, kGoY = 513, kYesX = 427, kNoX = 542, kAnswerY = 376;
// The steps button and the rows of its menu (a rule of kRuleHeight after the schemes).
constexpr int kStepsX = 647, kStepsY = 130, kRuleHeight = 10;
constexpr int kStepsMenuRowY[] = {149, 169, 189, 209, 229};
// The photo list: its first row, and the column of the marks before the names.
constexpr int kListLeft = 200, kListTop = 138, kListRight = 430, kListBottom = 400, kRowHeight = 20, kMarkColumn = 36;
// The image-size question: its long-side choice, its "never enlarge" box and OK.
constexpr int kLongX = 360, kLongY = 334, kShrinkOnlyY = 396, kAskOkX = 525, kAskOkY = 426;
// The save panel's first preset row.
constexpr int kFirstPresetX = 650, kFirstPresetY = 197;

} // namespace

TEST(ZendraBatchEndToEnd, TwentyPhotosBecomePngAndASecondRunAsksOnceNoKeepsYesReplaces)
{
    BuildGammaTables();
    Session z;
    const fs::path fixture = z.home.root / "fixture.png", trip = z.home.root / "trip", out = z.home.root / "out";
    fs::create_directories(trip);
    fs::create_directories(out);
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 99));
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(WritePhoto(trip / ("IMG_" + std::to_string(i) + ".jpg"), 160 + i, 120, i));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    // A replayable step, so the history panel's automation button has something to offer.
    ASSERT_TRUE(z.BrightnessStep()) << z.output;

    ASSERT_NO_FATAL_FAILURE(OpenBatchForPng(z, trip, out));
    z.Shot("batch-set-up");
    z.Click(kGoX, kGoY, 1);
    ASSERT_TRUE(z.WaitFor([&] { return Files(out).size() == 20; }, 120)) << z.output;
    z.Drain(2000);
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << "nothing existed: no question";

    // Names in list order: the folder's photos by name, numbered from 1, "trip." before them.
    std::vector<std::string> sources;
    for (auto& e : fs::directory_iterator(trip))
        sources.push_back(e.path().filename().string());
    std::sort(sources.begin(), sources.end());
    ASSERT_EQ(sources.size(), 20u);
    const auto first = Files(out);
    for (size_t i = 0; i < sources.size(); ++i) {
        char number[24];
        std::snprintf(number, sizeof number, "%03zu", i + 1);
        const std::string stem = sources[i].substr(0, sources[i].rfind('.'));
        const fs::path made = out / ("trip." + stem + "." + number + ".png");
        ASSERT_TRUE(first.count(made.filename().string())) << made;
        // identify reads a PNG of the photo's size.
        ImageBuffer8 want{}, got{};
        ASSERT_TRUE(Converted(trip / sources[i], want)) << sources[i];
        EXPECT_EQ(Output("identify -format '%m %wx%h' '" + made.string() + "'"),
                  "PNG " + std::to_string(want.width) + "x" + std::to_string(want.height))
            << made;
        // Its pixels are the photo's as the program opens it: nothing of the editor's step.
        ASSERT_TRUE(CodecLoadImage8(got, made.u16string().c_str())) << made;
        EXPECT_TRUE(SamePixels(got, want)) << made;
        FreeImageBuffer(want);
        FreeImageBuffer(got);
    }

    // Again: the first target exists, so the run asks once, naming it. No stops it and replaces
    // nothing.
    const std::string question = "zendra: asked " + (out / "trip.IMG_1.001.png").string() +
                                 " is already there. Replace it, and every other file of this run that is there?";
    ASSERT_NO_FATAL_FAILURE(OpenBatchForPng(z, trip, out));
    z.Click(kGoX, kGoY, 0.5);
    ASSERT_TRUE(z.WaitLine(question, 1, 30)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 20)) << z.output; // the box takes input as it fades in
    z.Shot("batch-question");
    z.Click(kNoX, kAnswerY, 3);
    EXPECT_TRUE(Files(out) == first) << "No keeps every file as it was";

    // Go! once more, Yes: asked once for the whole run, then every file is replaced (a new file
    // renamed over each), and no name gets a "-2".
    z.Click(kGoX, kGoY, 0.5);
    ASSERT_TRUE(z.WaitLine(question, 2, 30)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    z.Click(kYesX, kAnswerY, 1);
    ASSERT_TRUE(z.WaitFor(
                    [&] {
                        const auto now = Files(out);
                        if (now.size() != first.size())
                            return false;
                        for (const auto& [name, id] : now)
                            if (!first.count(name) || first.at(name).inode == id.inode)
                                return false;
                        return true;
                    },
                    120))
        << z.output;
    z.Drain(2000);
    EXPECT_EQ(Count(z.output, question), 2u) << "once per run";
    EXPECT_EQ(Files(out).size(), 20u);
    z.Shot("batch-done");
}

// A plain conversion to JPEG into the photos' own folder under their own names (the dialog's
// defaults, "Save back" left off) would write over the photos themselves: the question names the
// first photo and says the originals would be replaced, and No leaves every byte of them. It once
// asked only "The file exists. Replace it?", naming nothing.
TEST(ZendraBatchEndToEnd, ARunOverThePhotosThemselvesNamesTheFirstAndNoKeepsThem)
{
    BuildGammaTables();
    Session z;
    const fs::path fixture = z.home.root / "fixture.png", trip = z.home.root / "trip";
    fs::create_directories(trip);
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 99));
    std::map<std::string, std::string> originals;
    for (int i = 1; i <= 3; ++i) {
        const fs::path photo = trip / ("IMG_" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(WritePhoto(photo, 160 + i, 120, i));
        originals[photo.string()] = ReadBytes(photo);
    }
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    ASSERT_TRUE(z.BrightnessStep()) << z.output;
    ASSERT_TRUE(z.ClickOpening(770, 487)) << z.output; // the history panel's automation button
    ASSERT_TRUE(z.ClickOpening(396, 471)) << z.output; // "Apply to photos"
    z.Click(260, 151, 0.5);                            // the current photo's row ...
    z.Click(239, 427, 0.5);                            // ... deleted by the Delete icon under the list
    z.Click(647, 159, 0.5);                            // "Save only": no steps, a plain conversion
    const size_t asked = Count(z.output, "zendra: asking for files to open");
    z.Click(209, 427, 0.5); // the Add icon ("Add files...")
    ASSERT_TRUE(z.WaitLine("zendra: asking for files to open", asked + 1, 20)) << z.output;
    z.Answer(trip.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    z.Click(588, 305, 0.5); // the output folder: the photos' own
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 10 '" + trip.string() + "'");
    z.Click(kGoX, kGoY, 0.5);
    const std::string question = "zendra: asked " + (trip / "IMG_1.jpg").string() +
                                 " would be written over its own photo. Replace the original photos with the results?";
    ASSERT_TRUE(z.WaitLine(question, 1, 30)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 20)) << z.output;
    z.Shot("batch-originals-question");
    const size_t downs = Count(z.output, zendratest::kDialogDown);
    z.Click(kNoX, kAnswerY, 0);
    ASSERT_TRUE(z.WaitDown(downs)) << z.output;
    z.Drain(1000);
    for (const auto& [path, bytes] : originals)
        EXPECT_TRUE(ReadBytes(path) == bytes) << path << " keeps every byte";
    EXPECT_EQ(Files(trip).size(), 3u) << "nothing written beside them";
}

// The instant filter's OK: after a typed strength the keys are back on the strength's value,
// where Enter types anew, so OK is clicked.
constexpr int kInstantOkX = 46, kInstantOkY = 566;

TEST(ZendraBatchEndToEnd, AHistorySavedAsASchemeReachesTheSchemeFolderAndTheInstantFilterAppliesItAtHalf)
{
    BuildGammaTables();
    Session z;
    const fs::path fixture = z.home.root / "fixture.png", written = z.home.root / "bright.zdscm",
                   saved = z.home.root / "saved.png";
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 5));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    ASSERT_TRUE(z.BrightnessStep()) << z.output;
    z.Drain(1000);

    // The history as a scheme: written where the user says, then copied by marrowby into the
    // scheme folder, which is what the lists read.
    z.Click(770, 487, 2); // the automation button
    const size_t asked = Count(z.output, "zendra: asking for a path to save");
    z.Click(614, 257, 0.5); // "Save steps"
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", asked + 1, 20)) << z.output;
    z.Answer(written.string());
    const fs::path copied = z.schemes / "bright.zdscm";
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(copied) && fs::file_size(copied) == fs::file_size(written); }, 30))
        << z.output;
    EXPECT_EQ(ReadBytes(copied), ReadBytes(written));
    SchemeData scheme;
    ASSERT_EQ(LoadScheme(scheme, copied.u16string()), 1);
    ASSERT_EQ(scheme.steps.size(), 1u);
    EXPECT_EQ(scheme.steps[0].id, 18) << "the brightness step";
    z.Click(627, 471, 1.5); // Cancel

    // The instant filter (filters menu) lists it with its thumbnail; chosen, at 50 %, OK.
    z.Click(100, 472, 1.5); // the enhancement category
    z.Click(208, 402, 3);   // "Filters"
    z.Shot("instant-filter");
    const size_t previews = Count(z.output, "zendra: preview shown");
    z.Click(80, 239, 1); // the scheme's thumbnail
    ASSERT_TRUE(z.WaitLine("zendra: preview shown", previews + 1, 30)) << z.output;
    z.Click(263, 146, 0.5); // the strength's value: typed
    z.Answer("50");
    ASSERT_TRUE(z.WaitLine("zendra: preview shown", previews + 2, 30)) << z.output;
    z.Drain(1500);
    z.Shot("instant-filter-half");
    const size_t steps = Count(z.output, "zendra: step 2* ");
    z.Click(kInstantOkX, kInstantOkY, 0.5); // OK
    ASSERT_TRUE(z.WaitLine("zendra: step 2* ", steps + 1, 20)) << z.output;
    z.Drain(1000);
    EXPECT_NE(z.output.find("zendra: step 2* kind 255 tag 0 name bright payload -"), std::string::npos)
        << "below full strength the step keeps no replay\n"
        << z.output;

    // Saved as PNG: the photo brightened by the recorded step, then the scheme blended at half.
    z.Click(261, 93);
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", asked + 2, 20)) << z.output;
    z.Answer(saved.string());
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(saved); }, 30)) << z.output;
    z.Drain(1000);

    CZDDoc doc;
    ASSERT_TRUE(doc.OpenImage(fixture.u16string()));
    ImageBuffer16& layer = doc.GetCurrentLayer()->pixels;
    ImageBuffer16 once{}, twice{};
    ASSERT_NE(ReplaySchemeStep(18, scheme.steps[0].params.data(), scheme.steps[0].params.size(), layer, once), 0);
    CAutomationScheme half;
    half.SetSource(&once);
    half.SetDestination(&twice);
    half.SetParams(&scheme);
    half.m_strength = 50;
    ASSERT_GT(half.Run(), 0);
    ASSERT_TRUE(CopyImage16(layer, twice));
    ImageBuffer16 flat{};
    ImageBuffer8 want{}, full{}, got{};
    ASSERT_TRUE(doc.Flatten(flat, 0xFFFFFFFFFFFFFFFFull)); // over opaque white
    ASSERT_TRUE(ConvertImage16To8Dithered(flat, want));
    ASSERT_TRUE(CodecLoadImage8(got, saved.u16string().c_str()));
    EXPECT_TRUE(SamePixels(got, want)) << "the step at half strength";
    // Not the scheme at full strength.
    ImageBuffer16 thrice{};
    ASSERT_NE(ReplaySchemeStep(18, scheme.steps[0].params.data(), scheme.steps[0].params.size(), once, thrice), 0);
    ASSERT_TRUE(CopyImage16(layer, thrice));
    FreeImageBuffer(flat);
    ASSERT_TRUE(doc.Flatten(flat, 0xFFFFFFFFFFFFFFFFull));
    ASSERT_TRUE(ConvertImage16To8Dithered(flat, full));
    EXPECT_FALSE(SamePixels(got, full));
    for (ImageBuffer16* b : {&once, &twice, &thrice, &flat})
        FreeImageBuffer(*b);
    for (ImageBuffer8* b : {&want, &full, &got})
        FreeImageBuffer(*b);
}

TEST(ZendraBatchEndToEnd, ASchemeSavedFromTheHistoryReachesTheUsersFolderTheInstantFilterAndTheBatch)
{
    BuildGammaTables();
    Session z;
    z.ownFolders = false;
    const fs::path fixture = z.home.root / "fixture.png", written = z.home.root / "bright.zdscm";
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 5));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    ASSERT_FALSE(fs::exists(z.schemes)) << "a first run: no folder of schemes yet";
    ASSERT_TRUE(z.BrightnessStep()) << z.output;
    z.Drain(1000);

    // Saved from the history: the copy lands in the user's own folder, which is made for it.
    z.Click(770, 487, 2); // the automation button
    const size_t asked = Count(z.output, "zendra: asking for a path to save");
    z.Click(614, 257, 0.5); // "Save steps"
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", asked + 1, 20)) << z.output;
    z.Answer(written.string());
    const fs::path copied = z.schemes / "bright.zdscm";
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(copied) && fs::file_size(copied) == fs::file_size(written); }, 30))
        << z.output;
    EXPECT_EQ(ReadBytes(copied), ReadBytes(written));
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << z.output;

    // The batch dialog's steps button lists it; its last row opens the chooser in that folder:
    // the name alone is enough.
    z.Click(396, 471, 3); // "Apply to photos"
    const size_t opens = Count(z.output, "zendra: asking for a file to open");
    z.Click(kStepsX, kStepsY, 1); // the steps button: "bright", a rule, "Other saved steps..."
    z.Shot("batch-steps-menu-users");
    z.Click(kStepsX, kStepsMenuRowY[1] + kRuleHeight, 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: asking for a file to open", opens + 1, 20)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asking for a file to open", 20)) << z.output;
    z.Xdo("key End");
    z.Xdo("type --delay 15 bright.zdscm");
    z.Xdo("key Return");
    z.Drain(1500);
    z.Shot("batch-scheme-chosen");
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << "the scheme was found and loaded\n" << z.output;
    z.Click(733, 513, 1.5); // Cancel

    // The instant filter lists it: its thumbnail previews on the photo.
    z.Click(100, 472, 1.5); // the enhancement category
    z.Click(208, 402, 3);   // "Filters"
    z.Shot("instant-filter-users-scheme");
    const size_t previews = Count(z.output, "zendra: preview shown");
    z.Click(80, 239, 1); // the scheme's thumbnail
    ASSERT_TRUE(z.WaitLine("zendra: preview shown", previews + 1, 30)) << z.output;
    z.Xdo("key Escape");
}

TEST(ZendraBatchEndToEnd, AnImageSizeStepAskedAsLongSideGivesEveryPhotoThatLongSide)
{
    BuildGammaTables();
    Session z;
    const fs::path fixture = z.home.root / "fixture.png", trip = z.home.root / "trip", out = z.home.root / "out";
    fs::create_directories(trip);
    fs::create_directories(out);
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 7));
    // Landscape, portrait and square: the recorded 150 x 100 becomes a long side of 150 on each.
    struct Case {
        const char* name;
        int width, height, wantWidth, wantHeight;
    };
    const Case cases[] = {
        {"IMG_1.jpg", 320, 240, 150, 112},
        {"IMG_2.jpg", 180, 260, 103, 150},
        {"IMG_3.jpg", 200, 200, 150, 150},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(WritePhoto(trip / c.name, c.width, c.height, c.width));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    ASSERT_TRUE(z.BrightnessStep()) << z.output;

    // Image size to half by its width (the height follows), OK.
    z.Click(100, 160, 1); // the transform menu
    z.Click(223, 324, 2); // "Image size"
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 60 150");
    z.Drain(1000);
    z.Click(309, 404); // OK
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 12 ") != std::string::npos; }, 120)) << z.output;
    z.Drain(1500);
    const std::vector<uint8_t> bright = LastPayload(z.output, 18), size = LastPayload(z.output, 12);
    ASSERT_FALSE(bright.empty()) << z.output;
    ASSERT_GE(size.size(), 40u) << z.output;

    // Making the scheme asks how the size fits other photos: the long side.
    ASSERT_NO_FATAL_FAILURE(OpenBatchForPng(z, trip, out, false, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        z.Shot("ask-size-type");
        z.Click(kLongX, kLongY, 0.5);
        z.Shot("ask-size-type-long");
        z.Click(kAskOkX, kAskOkY, 2);
    }));
    z.Click(kGoX, kGoY, 1);
    ASSERT_TRUE(z.WaitFor([&] { return Files(out).size() == std::size(cases); }, 120)) << z.output;
    z.Drain(2000);
    z.Shot("batch-resized");

    // The scheme as the batch holds it: the brightness step, then the size with type 3.
    SchemeData scheme;
    std::vector<uint8_t> longSide = size;
    const int32_t type = 3;
    std::memcpy(longSide.data() + 36, &type, sizeof type);
    for (const auto& [id, params] : {std::pair{uint16_t(18), bright}, std::pair{uint16_t(12), longSide}}) {
        SchemeStep step;
        step.id = id;
        step.params = params;
        scheme.steps.push_back(step);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string stem = std::string(c.name).substr(0, std::string(c.name).rfind('.'));
        const fs::path made = out / ("trip." + stem + ".00" + std::to_string(i + 1) + ".png");
        ASSERT_TRUE(fs::exists(made)) << made;
        EXPECT_EQ(Output("identify -format '%m %wx%h' '" + made.string() + "'"),
                  "PNG " + std::to_string(c.wantWidth) + "x" + std::to_string(c.wantHeight));
        CZDDoc doc;
        ASSERT_TRUE(doc.OpenImage((trip / c.name).u16string()));
        ImageBuffer16 result{};
        CAutomationScheme replay;
        replay.SetSource(doc.GetCurrentImage());
        replay.SetDestination(&result);
        replay.SetParams(&scheme);
        ASSERT_GT(replay.Run(), 0);
        ImageBuffer8 want{}, got{};
        ASSERT_TRUE(ConvertImage16To8Dithered(result, want));
        ASSERT_TRUE(CodecLoadImage8(got, made.u16string().c_str()));
        EXPECT_TRUE(SamePixels(got, want)) << "brightened, then resized";
        FreeImageBuffer(result);
        FreeImageBuffer(want);
        FreeImageBuffer(got);
    }
}

// The image-size question with "Never enlarge a smaller photo" ticked: a photo larger than the
// recorded long side is reduced to it, a smaller one keeps its size (it was blown up to the long
// side, the question having no such choice).
TEST(ZendraBatchEndToEnd, AnImageSizeStepMadeShrinkOnlyLeavesASmallerPhotoAsItIs)
{
    BuildGammaTables();
    Session z;
    const fs::path fixture = z.home.root / "fixture.png", trip = z.home.root / "trip", out = z.home.root / "out";
    fs::create_directories(trip);
    fs::create_directories(out);
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 7));
    ASSERT_TRUE(WritePhoto(trip / "IMG_1.jpg", 320, 240, 1)); // reduced to a long side of 150
    ASSERT_TRUE(WritePhoto(trip / "IMG_2.jpg", 100, 80, 2));  // within 150: kept
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    z.Click(100, 160, 1); // the transform menu
    z.Click(223, 324, 2); // "Image size"
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 60 150");
    z.Drain(1000);
    z.Click(309, 404); // OK
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 12 ") != std::string::npos; }, 120)) << z.output;
    z.Drain(1500);
    ASSERT_NO_FATAL_FAILURE(OpenBatchForPng(z, trip, out, false, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        z.Click(kLongX, kLongY, 0.5);
        z.Click(kLongX, kShrinkOnlyY, 0.5); // "Never enlarge a smaller photo"
        z.Shot("ask-size-type-shrink-only");
        z.Click(kAskOkX, kAskOkY, 2);
    }));
    z.Click(kGoX, kGoY, 1);
    ASSERT_TRUE(z.WaitFor([&] { return Files(out).size() == 2; }, 120)) << z.output;
    z.Drain(1000);
    EXPECT_EQ(Output("identify -format '%wx%h' " + (out / "trip.IMG_1.001.png").string()), "150x112");
    EXPECT_EQ(Output("identify -format '%wx%h' " + (out / "trip.IMG_2.002.png").string()), "100x80");
}

TEST(ZendraBatchEndToEnd, CtrlSWithTheWeb200KBPresetWritesAtMost200KBAndKeepsTheCameraMake)
{
    BuildGammaTables();
    Session z;
    z.saveTile = false;
    const fs::path photo = z.home.root / "photo.jpg", web = z.home.root / "web.jpg";
    // Busy enough that quality 90 gives far more than 200 KB.
    ASSERT_EQ(std::system(("convert -seed 3 -size 2400x1600 plasma:fractal -quality 95 '" + photo.string() +
                           "' && exiftool -q -overwrite_original -Make=Testmaker '" + photo.string() + "'")
                              .c_str()),
              0);
    ASSERT_GT(fs::file_size(photo), 400u * 1024);
    ASSERT_TRUE(z.Start(photo)) << z.output;
    z.Xdo("key ctrl+s");
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", 1, 30)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: save panel shown", 20)) << z.output;
    z.Shot("save-panel");
    // The program folder's first preset, "Web 200 KB", saves at once after the path.
    z.Click(kFirstPresetX, kFirstPresetY, 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", 1, 20)) << z.output;
    z.Answer(web.string());
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(web); }, 120)) << z.output;
    z.Drain(1500);
    EXPECT_LE(fs::file_size(web), 200u * 1024);
    EXPECT_GT(fs::file_size(web), 100u * 1024) << "the quality search came near the target";
    EXPECT_EQ(Output("identify -format '%m %wx%h' '" + web.string() + "'"), "JPEG 1600x1066") << "made smaller for the web";
    EXPECT_EQ(Output("exiftool -s3 -Make '" + web.string() + "'"), "Testmaker\n");
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << "nothing to ask or tell";
}

namespace {

// The example tables of the JPEG standard (Annex K), natural order: what libjpeg scales by its
// quality factor.
constexpr unsigned kStandardLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22, 29, 51,  87,  80,  62,  18, 22, 37, 56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr unsigned kStandardChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

using Table = std::array<unsigned, 64>;

// A standard table at a quality, as a baseline encoder writes it.
Table Scaled(const unsigned (&standard)[64], int quality)
{
    const long scale = jpeg_quality_scaling(quality);
    Table t{};
    for (int i = 0; i < 64; ++i)
        t[size_t(i)] = unsigned(std::clamp((long(standard[i]) * scale + 50) / 100, 1L, 255L));
    return t;
}

struct JpegFile {
    bool read = false;
    int width = 0, height = 0, components = 0;
    int tableOf[3] = {-1, -1, -1}; // each component's table slot
    Table tables[2]{};
    bool present[2]{};
};

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// The header of a JPEG file as libjpeg decodes it: sizes, components and the quantisation
// tables (natural order).
JpegFile ReadJpegHeader(const fs::path& path)
{
    JpegFile f;
    const std::string bytes = ReadBytes(path);
    if (bytes.empty())
        return f;
    jpeg_decompress_struct cinfo{};
    JpegError error{};
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return JpegFile{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
        f.width = int(cinfo.image_width);
        f.height = int(cinfo.image_height);
        f.components = cinfo.num_components;
        for (int c = 0; c < std::min(3, cinfo.num_components); ++c)
            f.tableOf[c] = cinfo.comp_info[c].quant_tbl_no;
        for (int t = 0; t < 2; ++t)
            if (const JQUANT_TBL* q = cinfo.quant_tbl_ptrs[t]) {
                f.present[t] = true;
                for (int i = 0; i < 64; ++i)
                    f.tables[t][size_t(i)] = q->quantval[i];
            }
        f.read = true;
    }
    jpeg_destroy_decompress(&cinfo);
    return f;
}

// A picture freed however the test ends.
struct Picture {
    ImageBuffer8 image{};
    Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { FreeImageBuffer(image); }
};

// Mean absolute difference of the colour channels, or -1 when the sizes differ.
double MeanDifference(const ImageBuffer8& a, const ImageBuffer8& b)
{
    if (a.width != b.width || a.height != b.height || a.pixelCount == 0)
        return -1;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < a.pixelCount; ++i)
        for (int c = 0; c < 3; ++c)
            sum += uint64_t(std::abs(int(a.data[size_t(i) * 4 + c]) - int(b.data[size_t(i) * 4 + c])));
    return double(sum) / (double(a.pixelCount) * 3);
}

// The save panel's JPEG options tile; in the JPEG options dialog the quality slider's value
// (typed entry), "dlgSaveCopy" and OK.
constexpr int kJpegTileX = 300, kJpegTileY = 300;
constexpr int kQualityValueX = 341, kQualityValueY = 180;
constexpr int kSaveCopyX = 224, kSaveCopyY = 566, kJpegOkX = 44, kJpegOkY = 566;

} // namespace

TEST(ZendraBatchEndToEnd, TheJpegOptionsDialogSavesCopiesWithTheTablesOfTheTypedQuality)
{
    BuildGammaTables();
    Session z;
    z.saveTile = false;
    const fs::path photo = z.home.root / "photo.jpg", copies = z.home.root / "copies";
    fs::create_directories(copies);
    ASSERT_TRUE(WritePhoto(photo, 480, 320, 11));
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=Testmaker '" + photo.string() + "'").c_str()), 0);
    const std::string original = ReadBytes(photo);
    Picture source;
    ASSERT_TRUE(CodecLoadImage8(source.image, photo.u16string().c_str()));
    ASSERT_TRUE(z.Start(photo)) << z.output;

    z.Xdo("key ctrl+s");
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", 1, 30)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: save panel shown", 20)) << z.output;
    z.Click(kJpegTileX, kJpegTileY, 4); // the dialog flattens the photo and encodes a first preview
    z.Shot("jpeg-options");

    // Saved in turn from the one dialog: two copies that keep it open, then OK, which closes it.
    // Below 50 libjpeg scales by 5000 / q, from 50 up by 200 - 2q: both branches, and 50 itself
    // gives the standard tables unchanged. 90, the dialog's first value, is none of them.
    struct Case {
        int quality;
        const char* name;
        bool ok; // OK instead of "dlgSaveCopy"
    };
    const Case cases[] = {{50, "q50.jpg", false}, {20, "q20.jpg", false}, {95, "q95.jpg", true}};
    size_t questions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z.Click(kQualityValueX, kQualityValueY, 0.3);
        z.Answer(std::to_string(c.quality));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        z.Shot("jpeg-options-" + std::to_string(c.quality));
        z.Click(c.ok ? kJpegOkX : kSaveCopyX, c.ok ? kJpegOkY : kSaveCopyY, 0.3);
        ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", ++questions, 20)) << z.output;
        const fs::path target = copies / c.name;
        z.Answer(target.string());
        ASSERT_TRUE(z.WaitFor([&] { return fs::exists(target); }, 60)) << z.output;
        z.Drain(1500);
    }
    z.Shot("jpeg-options-closed");
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << "nothing existed: no question\n" << z.output;

    std::map<int, double> differences;
    std::vector<Table> lumaTables;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = copies / c.name;
        const JpegFile f = ReadJpegHeader(target);
        ASSERT_TRUE(f.read) << target;
        EXPECT_EQ(f.width, 480);
        EXPECT_EQ(f.height, 320);
        ASSERT_EQ(f.components, 3);
        EXPECT_EQ(f.tableOf[0], 0);
        EXPECT_EQ(f.tableOf[1], 1);
        EXPECT_EQ(f.tableOf[2], 1);
        ASSERT_TRUE(f.present[0] && f.present[1]);
        EXPECT_EQ(f.tables[0], Scaled(kStandardLuma, c.quality)) << "luma at " << c.quality;
        EXPECT_EQ(f.tables[1], Scaled(kStandardChroma, c.quality)) << "chroma at " << c.quality;
        lumaTables.push_back(f.tables[0]);
        // The metadata went in after the encoding.
        EXPECT_EQ(Output("exiftool -s3 -Make '" + target.string() + "'"), "Testmaker\n");
        // The photo's picture, nearer to it the higher the quality.
        Picture got;
        ASSERT_TRUE(CodecLoadImage8(got.image, target.u16string().c_str()));
        const double d = MeanDifference(got.image, source.image);
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, 12.0);
        differences[c.quality] = d;
    }
    EXPECT_NE(lumaTables[0], lumaTables[1]);
    EXPECT_NE(lumaTables[1], lumaTables[2]);
    EXPECT_LT(differences[95], differences[50]);
    EXPECT_LT(differences[50], differences[20]);

    // Only the three copies: no hidden file left beside them; the photo itself untouched.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(copies))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"q20.jpg", "q50.jpg", "q95.jpg"}));
    EXPECT_TRUE(ReadBytes(photo) == original) << "the photo is not changed";
}

// A PNG whose XMP packet is larger than a JPEG segment holds, converted to JPEG by the batch: the
// camera data and the XMP fields that fit are kept, and the run's note names the written file and
// the one field left out (exiftool reads the file).
TEST(ZendraBatchEndToEnd, APngWithTooMuchXmpForAJpegKeepsWhatFitsAndTheNoteNamesWhatWasLeftOut)
{
    BuildGammaTables();
    Session z;
    const fs::path fixture = z.home.root / "fixture.png", trip = z.home.root / "trip", out = z.home.root / "out";
    fs::create_directories(trip);
    fs::create_directories(out);
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 99));
    const fs::path photo = trip / "harbour.png";
    ASSERT_TRUE(WritePhoto(photo, 160, 120, 3));
    std::ofstream(z.home.root / "long.txt") << std::string(80 * 1024, 'x');
    ASSERT_EQ(Output("exiftool -q -overwrite_original -EXIF:Make=TestCam -XMP-dc:Title='Harbour at dusk' "
                     "'-XMP-photoshop:Instructions<=" + (z.home.root / "long.txt").string() + "' '" + photo.string() +
                     "'"),
              "");
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    ASSERT_TRUE(z.BrightnessStep()) << z.output;
    ASSERT_NO_FATAL_FAILURE(OpenBatchForPng(z, trip, out, true, {}, kTypeJpegY));
    z.Click(kGoX, kGoY, 1);
    const fs::path made = out / "trip.harbour.001.jpg";
    const std::string note = "zendra: asked Please note:\ntrip.harbour.001.jpg was saved without these XMP fields, "
                             "which do not fit into a JPEG:\\nphotoshop:Instructions.\n";
    ASSERT_TRUE(z.WaitLine(note, 1, 120)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 20)) << z.output; // the box takes input as it fades in
    z.Shot("batch-xmp-note");
    z.Xdo("key Return");
    EXPECT_EQ(Output("exiftool -s3 -Make -XMP-dc:Title -XMP-photoshop:Instructions '" + made.string() + "'"),
              "TestCam\nHarbour at dusk\n");
}

// The save-back box of the batch dialog.
constexpr int kSaveBackX = 463, kSaveBackY = 191;

// Save back over a folder of two camera photos, one of them cut short, and a GIF of one cut
// short: the good one is written back, the damaged ones keep every byte, and the run's report
// names them and why.
TEST(ZendraBatchEndToEnd, SaveBackLeavesADamagedPhotoAsItIsAndTheReportSaysWhy)
{
    BuildGammaTables();
    const zendratest::Texts texts(zendratest::kEnglish);
    Session z;
    const fs::path fixture = z.home.root / "fixture.png", trip = z.home.root / "trip", out = z.home.root / "out";
    fs::create_directories(trip);
    fs::create_directories(out);
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 99));
    const fs::path photos = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos";
    fs::copy_file(photos / "Path.jpg", trip / "good.jpg");
    const std::string kite = ReadBytes(photos / "Kite.jpg");
    std::ofstream(trip / "torn.jpg", std::ios::binary) << kite.substr(0, kite.size() * 3 / 5);
    ASSERT_EQ(std::system(("convert '" + (photos / "Path.jpg").string() + "' '" + (z.home.root / "whole.gif").string() + "'").c_str()), 0);
    const std::string gif = ReadBytes(z.home.root / "whole.gif");
    std::ofstream(trip / "cut.gif", std::ios::binary) << gif.substr(0, gif.size() / 2);
    const std::string goodBytes = ReadBytes(trip / "good.jpg"), tornBytes = ReadBytes(trip / "torn.jpg"),
                      cutBytes = ReadBytes(trip / "cut.gif");

    ASSERT_TRUE(z.Start(fixture)) << z.output;
    ASSERT_TRUE(z.BrightnessStep()) << z.output;
    ASSERT_NO_FATAL_FAILURE(OpenBatchForPng(z, trip, out));
    z.Click(kSaveBackX, kSaveBackY, 0.5);
    z.Shot("batch-save-back");
    z.Click(kGoX, kGoY, 0.5);
    std::string head = texts.Text(u"batFailures"); // "%d of %d photos were not done:"
    head.replace(head.find("%d"), 2, "2");
    head.replace(head.find("%d"), 2, "3");
    const std::string report = "zendra: asked " + head + "\n" + texts.Filled(u"ErrBatDamaged", {"cut.gif"}) + "\n" +
                               texts.Filled(u"ErrBatDamaged", {"torn.jpg"}) + "\n";
    ASSERT_TRUE(z.WaitLine(report, 1, 120)) << report << "\n" << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 20)) << z.output; // the box takes input as it fades in
    z.Shot("batch-damaged-report");
    z.Xdo("key Return");
    EXPECT_EQ(Count(z.output, "zendra: asked "), 1u) << "save back asks nothing" << z.output;
    EXPECT_TRUE(ReadBytes(trip / "torn.jpg") == tornBytes) << "the damaged photo keeps every byte";
    EXPECT_TRUE(ReadBytes(trip / "cut.gif") == cutBytes) << "the damaged GIF keeps every byte";
    EXPECT_FALSE(ReadBytes(trip / "good.jpg") == goodBytes) << "the good one is written back";
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(trip))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cut.gif", "good.jpg", "torn.jpg"}));
    EXPECT_TRUE(fs::is_empty(out));
}

// The JPEG options dialog saving into a folder it may not write: the box names the file and the
// reason, not "the operation could not be completed".
TEST(ZendraBatchEndToEnd, TheJpegOptionsDialogNamesTheFileAndWhyItCouldNotBeSaved)
{
    BuildGammaTables();
    Session z;
    z.saveTile = false;
    // Root writes everywhere: the program runs without that right.
    if (geteuid() == 0)
        z.wrapper = {"setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search"};
    const fs::path photo = z.home.root / "photo.jpg", closed = z.home.root / "closed";
    ASSERT_TRUE(WritePhoto(photo, 480, 320, 11));
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_TRUE(z.Start(photo)) << z.output;
    z.Xdo("key ctrl+s");
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", 1, 30)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: save panel shown", 20)) << z.output;
    z.Click(kJpegTileX, kJpegTileY, 4);
    z.Click(kSaveCopyX, kSaveCopyY, 0.3);
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", 1, 20)) << z.output;
    const fs::path target = closed / "copy.jpg";
    z.Answer(target.string());
    const std::string said =
        "zendra: asked " + target.string() + " could not be saved: you have no permission to write there.\n";
    ASSERT_TRUE(z.WaitLine(said, 1, 60)) << said << z.output;
    EXPECT_EQ(z.output.find("The operation could not be completed"), std::string::npos) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    z.Shot("jpeg-options-not-saved");
    z.Xdo("key Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(fs::is_empty(closed)) << "nothing, and no hidden part of a file, is left";
}

namespace {

// The instant filter's thumbnails (the browser's first row) and the strength's typed value.
constexpr int kStrengthX = 263, kStrengthY = 146;
// Web size's thumbnail: the second row's first (two thumbnails a row).
constexpr int kWebSizeThumbX = 80, kWebSizeThumbY = 370;
// A row across the middle of the after view.
constexpr int kViewLeft = 380, kViewRight = 900, kViewMidY = 330;

// The last preview line's source rectangle (picture pixels) and zoom.
bool LastPreview(const std::string& output, int (&source)[4], double& zoom)
{
    const size_t at = output.rfind("zendra: preview shown ");
    if (at == std::string::npos)
        return false;
    const size_t from = output.find(" source ", at);
    return from != std::string::npos && std::sscanf(output.c_str() + from, " source %d,%d,%d,%d zoom %lf", &source[0],
                                                    &source[1], &source[2], &source[3], &zoom) == 5;
}

} // namespace

// The shipped schemes are in the instant filter in either language, by their names in it; the
// web size one makes a 2400 x 1600 photo 1600 x 1066, and the preview shows that picture whole at
// once (it once stayed empty, or kept the old zoom, until the fit button was pressed).
TEST(ZendraBatchEndToEnd, TheShippedSchemesAreListedInEitherLanguageAndWebSizePreviewsWholeAtItsNewSize)
{
    BuildGammaTables();
    struct Language {
        const char* lang;
        const char* shot;
        const char* webSize; // the shipped scheme's name in that language
    };
    for (const Language& l : {Language{"C.UTF-8", "en", "Web size"},
                              Language{"de_DE.UTF-8", "de", "Webgröße"}}) {
        SCOPED_TRACE(l.shot);
        Session z;
        z.shipped = true;
        z.more = {{"LANG", l.lang}};
        const fs::path fixture = z.home.root / "fixture.png";
        ASSERT_TRUE(WritePhoto(fixture, 2400, 1600, 3)); // web size reduces it; a smaller one it keeps
        ASSERT_TRUE(z.Start(fixture)) << z.output;
        z.Click(100, 472, 1.5); // the enhancement category
        z.Click(208, 402, 3);   // "Filters"
        z.Shot(std::string("instant-filter-shipped-") + l.shot);
        const size_t previews = Count(z.output, "zendra: preview shown");
        z.Click(kWebSizeThumbX, kWebSizeThumbY, 1); // the third: web size (by name in either language)
        ASSERT_TRUE(z.WaitLine("zendra: preview shown", previews + 1, 60)) << z.output;
        // The photo's red bars show across the preview without a press on the fit button. The
        // frame that shows it can trail the line on a loaded machine: look again for a while.
        int red = 0;
        for (int tries = 0; tries < 20 && red <= (kViewRight - kViewLeft) / 2 / 4; ++tries) {
            z.Drain(tries ? 1000 : 2000);
            testx::Screenshot shot;
            ASSERT_TRUE(TakeScreenshot(z.xvfb.Display(), shot));
            red = 0;
            for (int x = kViewLeft; x < kViewRight; x += 2) {
                const uint32_t c = zendratest::ShotPixel(shot, z.g.x + x, z.g.y + kViewMidY);
                red += (c >> 16) > 150 && (c & 0xFF) < 200 && ((c >> 8) & 0xFF) < 200;
            }
        }
        z.Shot(std::string("instant-filter-web-size-") + l.shot);
        EXPECT_GT(red, (kViewRight - kViewLeft) / 2 / 4) << "the preview shows the photo";
        // Shown whole: the next preview (strength typed) reports the whole 1600 x 1066 picture as
        // its source, at a zoom that fits it.
        z.Click(kStrengthX, kStrengthY, 0.5);
        z.Answer("100");
        ASSERT_TRUE(z.WaitLine("zendra: preview shown", previews + 2, 60)) << z.output;
        int source[4] = {};
        double zoom = 0;
        ASSERT_TRUE(LastPreview(z.output, source, zoom)) << z.output;
        EXPECT_EQ(source[0], 0);
        EXPECT_EQ(source[1], 0);
        EXPECT_EQ(source[2], 1600);
        EXPECT_EQ(source[3], 1066);
        EXPECT_LT(zoom, 0.6);
        // OK keeps the step under the scheme's name in that language, replayable from its file.
        const std::string kept = std::string(" tag 36 name ") + l.webSize + " payload ";
        z.Click(kInstantOkX, kInstantOkY, 0.5);
        EXPECT_TRUE(z.WaitFor([&] { return z.output.find(kept) != std::string::npos; }, 30)) << z.output;
    }
}

// The batch dialog's steps button lists the shipped schemes beside the user's, by their names in
// the language; web size chosen there makes a 2000 x 1500 photo a 1600 x 1200 JPEG, and the list
// marks it done beside its name. Each path question says what it asks for: saving steps, adding
// photos, another steps file.
// One language per test: each starts the program and walks three questions, so they run side by side.
class ZendraBatchStepsMenu : public ::testing::TestWithParam<int> {};

TEST_P(ZendraBatchStepsMenu, TheStepsMenuOffersTheShippedSchemesAndEachPathQuestionSaysWhatItAsks)
{
    BuildGammaTables();
    struct Language {
        const char* lang;
        const char* file; // the string table the program reads
        const char* shot;
        bool run;         // the batch run itself, once
    };
    const Language languages[] = {Language{"C.UTF-8", "basic/resource.txt", "en", true},
                                  Language{"de_DE.UTF-8", "basic/Localize/Deutsch.txt", "de", false}};
    const Language& l = languages[GetParam()];
    SCOPED_TRACE(l.shot);
    StringTable texts;
    ASSERT_EQ(texts.Parse((fs::path(ZENDRA_BINARY_DIR) / "zendra" / l.file).u16string().c_str()), 1);
    auto text = [&](const char16_t* key) {
        const char16_t* t = texts.FindText(key);
        return t ? platform::Utf16ToUtf8(t) : std::string("(no text)");
    };
    auto question = [&](const char16_t* caption, const char16_t* prompt) {
        return ": " + text(caption) + " | " + text(prompt) + "\n";
    };
    Session z;
    z.shipped = true;
    z.more = {{"LANG", l.lang}};
    if (std::string(l.shot) == "de")
        z.yesKey = "j";
    // The question after `before` of its kind, with the caption and prompt of its use.
    auto asked = [&](const std::string& note, size_t before, const char16_t* caption, const char16_t* prompt,
                     const std::string& shot) {
        ASSERT_TRUE(z.WaitLine(note, before + 1, 20)) << z.output;
        ASSERT_TRUE(z.WaitUpAfter(note, 20)) << z.output;
        z.Shot(shot + "-" + l.shot);
        EXPECT_NE(z.output.find(note + question(caption, prompt)), std::string::npos) << z.output;
    };
    const fs::path fixture = z.home.root / "fixture.png", trip = z.home.root / "trip", out = z.home.root / "out",
                   written = z.home.root / "bright.zdscm";
    fs::create_directories(trip);
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 11));
    ASSERT_TRUE(WritePhoto(trip / "IMG_1.jpg", 2000, 1500, 12)); // web size reduces, never enlarges
    ASSERT_TRUE(WritePhoto(trip / "IMG_2.jpg", 40, 30, 13));
    fs::create_directories(out);
    ASSERT_TRUE(WritePhoto(out / "IMG_2.jpg", 40, 30, 14)); // so the run stops there, asked
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    ASSERT_TRUE(z.BrightnessStep()) << z.output;

    // Saving the steps asks for a steps file, not for a photo.
    z.Click(770, 487, 2); // the automation button
    const size_t saves = Count(z.output, "zendra: asking for a path to save");
    z.Click(614, 257, 0.5); // "Save steps"
    ASSERT_NO_FATAL_FAILURE(asked("zendra: asking for a path to save", saves, u"dlgSavessheme", u"schemeSavePrompt",
                                  "save-steps-question"));
    z.Answer(written.string());
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(z.schemes / "bright.zdscm"); }, 30)) << z.output;

    // The batch: the current photo's row out, the folder's photo in (asked for as files).
    z.Click(396, 471, 3); // "Apply to photos"
    z.Click(260, 151, 0.5); // the current photo's row ...
    z.Click(239, 427, 0.5); // ... deleted by the Delete icon under the list
    const size_t adds = Count(z.output, "zendra: asking for files to open");
    z.Click(209, 427, 0.5); // the Add icon
    ASSERT_NO_FATAL_FAILURE(asked("zendra: asking for files to open", adds, u"AllSupportFile", u"openPathPrompt",
                                  "add-photos-question"));
    z.Answer(trip.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // The steps menu: the shipped schemes and the user's "bright", by name; web size is the
    // fourth row in either language.
    z.Click(kStepsX, kStepsY, 1);
    z.Shot(std::string("batch-steps-menu-") + l.shot);
    z.Click(kStepsX, kStepsMenuRowY[3], 1); // web size
    z.Shot(std::string("batch-web-size-chosen-") + l.shot);
    if (l.run) {
        z.Click(588, 305, 0.5); // the output folder
        z.Xdo("key ctrl+a BackSpace");
        z.Xdo("type --delay 10 '" + out.string() + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        z.Click(kGoX, kGoY, 1);
        const fs::path made = out / "IMG_1.jpg";
        ASSERT_TRUE(z.WaitFor([&] { return fs::exists(made) && fs::file_size(made) > 0; }, 120)) << z.output;
        // The second photo's file is there: No stops the run with the dialog open, the first
        // row marked done and the second still running.
        ASSERT_TRUE(z.WaitLine("zendra: asked ", 1, 60)) << z.output;
        ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 20)) << z.output; // the box takes input as it fades in
        z.Click(kNoX, kAnswerY, 2);
        EXPECT_EQ(Output("identify -format '%m %wx%h' '" + made.string() + "'"), "JPEG 1600x1200");
        // The done mark sits beside the photo's name in its row, not over the rows or names.
        z.Shot("batch-row-marks");
        testx::Screenshot shot;
        ASSERT_TRUE(TakeScreenshot(z.xvfb.Display(), shot));
        int inRow = 0, elsewhere = 0;
        for (int y = kListTop; y < kListBottom; ++y)
            for (int x = kListLeft; x < kListRight; ++x) {
                const uint32_t c = zendratest::ShotPixel(shot, z.g.x + x, z.g.y + y);
                const int r = int(c >> 16), b = int(c & 0xFF);
                if (b > r + 60 && b > 150) // the mark's blue
                    (y < kListTop + kRowHeight && x < kListLeft + kMarkColumn ? inRow : elsewhere) += 1;
            }
        EXPECT_GT(inRow, 10);
        EXPECT_EQ(elsewhere, 0);
    }

    // The menu's last row asks for another steps file, as such.
    const size_t opens = Count(z.output, "zendra: asking for a file to open");
    z.Click(kStepsX, kStepsY, 1);
    z.Click(kStepsX, kStepsMenuRowY[4] + kRuleHeight, 0.5);
    ASSERT_NO_FATAL_FAILURE(asked("zendra: asking for a file to open", opens, u"schemeOpenCaption",
                                  u"schemeOpenPrompt", "other-steps-question"));
    z.Xdo("key Escape");
    z.Drain(500);
}

INSTANTIATE_TEST_SUITE_P(Part, ZendraBatchStepsMenu, ::testing::Range(0, 2));

// A batch whose output names are links nothing can be saved through: the run's report gives each
// photo's line with the reason, as for a plain path (where a dangling link leads, a chain longer
// than the system follows, a link into a folder without write permission, another user's link in
// a shared folder), and nothing is written at their ends.
TEST(ZendraBatchEndToEnd, TheReportNamesTheLinksItCouldNotSaveThroughWithTheReason)
{
    BuildGammaTables();
    Session z;
    if (geteuid() == 0)
        z.wrapper = {"setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search"};
    const fs::path fixture = z.home.root / "fixture.png", trip = z.home.root / "trip", out = z.home.root / "out";
    fs::create_directories(trip);
    fs::create_directories(out);
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 99));
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_TRUE(WritePhoto(trip / (std::string(name) + ".jpg"), 160, 120, name[0]));
    // The names the run gives its files, each a link that goes nowhere writable.
    std::vector<std::string> lines;
    const fs::path gone = out / "gone" / "a.png";
    fs::create_symlink(gone, out / "trip.a.001.png");
    lines.push_back("trip.a.001.png could not be saved: it is a link to " + gone.string() + ", and the folder does not exist.");
    for (int i = 1; i <= 41; ++i)
        fs::create_symlink(i == 41 ? std::string("b-end.png") : "b-" + std::to_string(i + 1),
                           i == 1 ? out / "trip.b.002.png" : out / ("b-" + std::to_string(i)));
    lines.push_back("trip.b.002.png could not be saved: it leads through more links than the system follows.");
    const fs::path closed = out / "closed";
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_symlink(closed / "c.png", out / "trip.c.003.png");
    lines.push_back("trip.c.003.png could not be saved: it is a link to " + (closed / "c.png").string() +
                    ", and you have no permission to write there.");
    const fs::path shared = out / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink(out / "d-end.png", shared / "d.png");
    fs::create_symlink(shared / "d.png", out / "trip.d.004.png");
    if (::lchown((shared / "d.png").c_str(), 4321, 4321) == 0)
        lines.push_back("trip.d.004.png could not be saved: it is a link another user made in a shared folder, and "
                        "Zendra does not follow such links.");
    else
        std::printf("not root: the planted link is left out (the fourth photo is saved through it)\n");
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    ASSERT_TRUE(z.BrightnessStep()) << z.output;
    ASSERT_NO_FATAL_FAILURE(OpenBatchForPng(z, trip, out));
    z.Click(kGoX, kGoY, 0.5);
    // No file is there to replace: the run asks nothing and the report names each link's reason.
    std::string report = "zendra: asked " + std::to_string(lines.size()) + " of 4 photos were not done:";
    for (const std::string& line : lines)
        report += "\n" + line;
    ASSERT_TRUE(z.WaitLine(report + "\n", 1, 120)) << report << "\n" << z.output;
    EXPECT_EQ(Count(z.output, "zendra: asked The file exists. Replace it?"), 0u) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    z.Shot("batch-links-report");
    z.Xdo("key Return");
    EXPECT_FALSE(fs::exists(out / "gone"));
    EXPECT_FALSE(fs::exists(out / "b-end.png"));
    EXPECT_TRUE(fs::is_empty(closed));
    if (lines.size() == 4) {
        EXPECT_FALSE(fs::exists(out / "d-end.png"));
    }
    fs::permissions(closed, fs::perms::owner_all);
}

namespace {

// Places a batch cannot write its files into, and the picture type it tries there.
struct RefusingPlace {
    const char* name;
    const char16_t* reason; // the key of the reason each line gives
    int typeY;              // the picture type menu's row
};
const RefusingPlace kRefusingPlaces[] = {
    {"full_jpeg", u"errDiskFull", kTypeJpegY},
    {"full_png", u"errDiskFull", kTypePngY},
    {"immutable_jpeg", u"errImmutable", kTypeJpegY},
    {"readonly_jpeg", u"errReadOnlyDisk", kTypeJpegY},
};

} // namespace

// A batch into a place that takes none of its files: a full disk, files marked immutable it
// would replace, a read-only disk. The run's report gives each photo's line with the reason (no
// note that the photo information alone was lost), and the folder holds what it held before.
class ZendraBatchRefused : public ::testing::TestWithParam<int> {};

TEST_P(ZendraBatchRefused, TheReportSaysWhyForEachPhotoAndTheFolderIsAsItWas)
{
    const RefusingPlace& place = kRefusingPlaces[GetParam()];
    const std::string name = place.name;
    const zendratest::Texts texts(zendratest::kEnglish);
    BuildGammaTables();
    Session z;
    const fs::path fixture = z.home.root / "fixture.png", trip = z.home.root / "trip", out = z.home.root / "out";
    fs::create_directories(trip);
    fs::create_directories(out);
    ASSERT_TRUE(WritePhoto(fixture, 300, 200, 99));
    for (const char* photo : {"a", "b", "c"})
        ASSERT_TRUE(WritePhoto(trip / (std::string(photo) + ".jpg"), 320, 240, photo[0]));
    const std::string extension = place.typeY == kTypeJpegY ? ".jpg" : ".png";
    std::vector<std::string> written;
    for (const char* photo : {"a", "b", "c"})
        written.push_back("trip." + std::string(photo) + ".00" + std::to_string(photo[0] - 'a' + 1) + extension);
    std::unique_ptr<zendratest::TmpfsMount> disk;
    if (name.rfind("full", 0) == 0 || name.rfind("readonly", 0) == 0) {
        disk = std::make_unique<zendratest::TmpfsMount>(out, "size=1m,mode=0777");
        if (!disk->ok)
            GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    }
    if (name.rfind("full", 0) == 0) {
        ASSERT_TRUE(zendratest::FillUp(out / "filler"));
    }
    if (name.rfind("readonly", 0) == 0) {
        ASSERT_TRUE(disk->Remount("size=1m,mode=0777", MS_RDONLY));
    }
    zendratest::ImmutableFiles locked;
    if (name.rfind("immutable", 0) == 0) {
        for (const std::string& file : written)
            ASSERT_TRUE(WritePhoto(out / file, 40, 30, 5));
        for (const std::string& file : written)
            if (!locked.Mark(out / file))
                GTEST_SKIP() << "no immutable flag here (not root, or not on this file system)";
    }
    std::map<std::string, std::string> before;
    for (auto& e : fs::directory_iterator(out))
        before[e.path().filename().string()] = ReadBytes(e.path());
    const std::string reason = texts.Text(place.reason);

    ASSERT_TRUE(z.Start(fixture)) << z.output;
    ASSERT_TRUE(z.BrightnessStep()) << z.output;
    ASSERT_NO_FATAL_FAILURE(OpenBatchForPng(z, trip, out, true, {}, place.typeY));
    z.Click(kGoX, kGoY, 0.5);
    if (name.rfind("immutable", 0) == 0) {
        // Asked once, naming the first file.
        const std::string first = (out / written.front()).string();
        ASSERT_TRUE(z.WaitLine("zendra: asked " + texts.Filled(u"AskoverwriteBatch", {first}), 1, 30)) << z.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        z.Click(kYesX, kAnswerY, 1);
    }
    std::string report = "zendra: asked 3 of 3 photos were not done:";
    for (const std::string& file : written)
        report += "\n" + texts.Filled(u"SaveFailedNamed", {file, reason});
    ASSERT_TRUE(z.WaitLine(report + "\n", 1, 120)) << report << "\n" << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    z.Shot("batch-refused-" + name);
    z.Xdo("key Return");
    z.Drain(1000);
    EXPECT_EQ(z.output.find(texts.Text(u"errormeta")), std::string::npos) << z.output;
    std::map<std::string, std::string> after;
    for (auto& e : fs::directory_iterator(out))
        after[e.path().filename().string()] = ReadBytes(e.path());
    EXPECT_EQ(after.size(), before.size()) << "no file, and no part of one, is left";
    EXPECT_TRUE(after == before) << "every file as it was";
}

INSTANTIATE_TEST_SUITE_P(Places, ZendraBatchRefused, ::testing::Range(0, int(std::size(kRefusingPlaces))),
                         [](const auto& info) { return std::string(kRefusingPlaces[info.param].name); });

// The half-size batch (bench/batch_half.sh): the folder's first photo opened, halved in the
// image-size dialog (its own method), and the step applied to every JPEG of the folder in
// ZENDRA_BATCH_HALF, written as JPEG into <folder>-half. Prints the wait from Go! to the last
// file, the program's processor time over it (and its render thread's) and its peak memory from
// Go! on; every file must
// come out at half the photo's size. ZENDRA_BATCH_HALF_PROGRAM runs another build's program.
// Skipped without the folder.
TEST(ZendraBatchEndToEnd, HalfSizeTable)
{
    const char* folderSet = std::getenv("ZENDRA_BATCH_HALF");
    if (!folderSet || !*folderSet)
        GTEST_SKIP() << "set ZENDRA_BATCH_HALF to a folder of photos";
    const fs::path folder = fs::path(folderSet);
    const fs::path out = folder.parent_path() / (folder.filename().string() + "-half");
    std::vector<fs::path> photos;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".jpg")
            photos.push_back(e.path());
    std::sort(photos.begin(), photos.end());
    ASSERT_FALSE(photos.empty()) << folder;
    fs::remove_all(out);
    fs::create_directories(out);
    int width = 0, height = 0;
    ASSERT_TRUE(ReadImageFileSize(photos[0].u16string().c_str(), width, height));
    Session z;
    if (const char* program = std::getenv("ZENDRA_BATCH_HALF_PROGRAM"); program && *program)
        z.programPath = program;
    ASSERT_TRUE(z.Start(photos[0])) << z.output;
    z.Click(100, 160, 1); // the transform menu
    z.Click(223, 324, 2); // "Image size"
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 60 " + std::to_string(width / 2));
    z.Drain(1000);
    z.Click(309, 404); // OK
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 12 ") != std::string::npos; }, 120)) << z.output;
    z.Drain(1500);
    ASSERT_NO_FATAL_FAILURE(OpenBatchForPng(
        z, folder, out, false,
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            z.Click(kLongX, kLongY, 0.5); // the recorded long side
            z.Click(kAskOkX, kAskOkY, 2);
        },
        kTypeJpegY));
    auto written = [&] {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(out))
            n += e.path().extension() == ".jpg";
        return n;
    };
    const pid_t pid = z.program.Pid();
    zendratest::ResetPeak(pid); // the peak from here on
    double load[1] = {0};
    getloadavg(load, 1);
    const zendratest::ProcessUse before = zendratest::UseOf(pid);
    const double renderBefore = zendratest::ThreadCpuOf(pid, "zendra render");
    z.Xdo("mousemove " + z.At(kGoX, kGoY) + " sleep 0.3");
    const auto go = std::chrono::steady_clock::now();
    z.Xdo("click 1");
    ASSERT_TRUE(z.WaitFor([&] { return written() == photos.size(); }, 1800)) << z.output;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - go).count();
    const zendratest::ProcessUse after = zendratest::UseOf(pid);
    const double render = zendratest::ThreadCpuOf(pid, "zendra render") - renderBefore;
    std::printf("batch: photos=%zu go_to_last_s=%.2f cpu_s=%.2f user_s=%.2f system_s=%.2f render_cpu_s=%.2f peak_mib=%.0f load=%.1f\n",
                photos.size(), seconds, after.user + after.system - before.user - before.system,
                after.user - before.user, after.system - before.system, render, after.peakMiB, load[0]);
    std::fflush(stdout);
    for (auto& e : fs::directory_iterator(out)) {
        int w = 0, h = 0;
        ASSERT_TRUE(ReadImageFileSize(e.path().u16string().c_str(), w, h)) << e.path();
        EXPECT_EQ(std::max(w, h), std::max(width, height) / 2) << e.path();
    }
}
