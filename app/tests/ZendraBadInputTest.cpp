// `zendra o PATH` under a private X server with the inputs that once crashed, hung, turned or
// misread photos: folders, pipes and devices under a photo's or a project's name, tiny files
// claiming huge pictures, odd GIF, TIFF and JPEG files, names with a backslash or bytes that are
// no UTF-8. The program's test hook prints what it asks ("zendra: asked <text>") and what each
// tab shows ("zendra: tab <path> <w>x<h> <checksum>"); expected checksums come from opening a
// reference file in this process the same way. A photo that opened damaged, saved back with
// Ctrl+S, is asked about before the original is replaced.
#include "editor/EditPage.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/tests/DngBuilder.h"
#include "platform/Path.h"
#include "platform/tests/EndlessPipe.h"
#include "raster/tests/RasterTestUtil.h"
#include "ZendraProcess.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

using namespace testx;

// A started program whose memory the test reads before it ends it.
class Program : public zendratest::Killable {
public:
    // The peak resident memory so far, in MiB; -1 when unknown.
    int64_t PeakMiB() const
    {
        std::ifstream status("/proc/" + std::to_string(Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::atoll(line.c_str() + 6) / 1024;
        return -1;
    }
    bool Alive() const { return Pid() > 0 && waitpid(Pid(), nullptr, WNOHANG) == 0; }
    void End() { KillHard(); }
};

// The checksum line the program prints for a document, made here from the reference file.
std::string ExpectedTab(const std::string& shownPath, const std::string& reference)
{
    BuildGammaTables();
    CZDDoc doc;
    if (!doc.OpenImage(platform::FromNativePath(reference)))
        return "cannot open the reference " + reference;
    std::ostringstream line;
    line << "zendra: tab " << shownPath << " " << doc.width << "x" << doc.height << " " << std::hex << std::setw(16)
         << std::setfill('0') << DocumentChecksum(doc);
    return line.str();
}

// The English text of a string-table key, as the program shows it.
std::string EnglishText(const std::string& key)
{
    std::ifstream table(std::string(ZENDRA_SOURCE_DIR) + "/resources/strings/English.txt");
    const std::string head = "\"" + key + "\"=\"";
    for (std::string line; std::getline(table, line);)
        if (line.rfind(head, 0) == 0)
            return line.substr(head.size(), line.size() - head.size() - 1);
    return key;
}

// What the program said about one file, up to its first box or tab.
struct Outcome {
    std::string output;
    bool asked = false;
    bool tab = false;
    int64_t peakMiB = -1;
    bool alive = false;
};

} // namespace

// The cases are shared between two parts that run side by side, each with its own files and
// X server: every other case.
class ZendraBadInput : public ::testing::TestWithParam<int> {};

TEST_P(ZendraBadInput, EveryCaseThroughZendraO)
{
    XServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    zendratest::Home home;
    const fs::path dir = home.root / "files";
    fs::create_directories(dir / "a");
    const auto env = zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}});
    const std::string cannot = "zendra: asked " + EnglishText("Cannotopenfile");
    // A folder is said to be one, naming it.
    std::string folder = "zendra: asked " + EnglishText("isAFolder");
    folder.replace(folder.find("%s"), 2, (dir / "folder.jpg").string());
    const std::string large = "zendra: asked " + EnglishText("memlimit32");
    auto convert = [](const std::string& args, const fs::path& out) {
        return std::system(("/usr/bin/convert " + args + " '" + out.string() + "' >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()) == 0;
    };

    // Inputs.
    ASSERT_EQ(::mkdir((dir / "folder.jpg").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.zdoc").c_str(), 0600), 0);
    // Bytes without end behind a photo's name, as a device gives them.
    testutil::EndlessPipe endless((dir / "endless").string());
    ASSERT_TRUE(endless.Ok());
    ASSERT_EQ(::symlink("endless", (dir / "device.png").c_str()), 0);
    rastertest::WriteFile((dir / "huge.tif").string(), rastertest::TinyTiffClaiming(16000, 16000));
    ASSERT_TRUE(convert("-size 8x8 xc:gray", dir / "small.jpg"));
    rastertest::WriteFile((dir / "huge.jpg").string(),
                          rastertest::JpegClaiming(rastertest::ReadFile((dir / "small.jpg").string()), 20000, 20000));
    testutil::DngLayout dng;
    ASSERT_TRUE(testutil::WriteDng((dir / "whole.dng").string(), dng));
    std::vector<uint8_t> raw = rastertest::ReadFile((dir / "whole.dng").string());
    raw.resize(raw.size() / 2);
    rastertest::WriteFile((dir / "cut.dng").string(), raw);
    rastertest::WriteFile((dir / "nodata.dng").string(), testutil::DngWithoutPictureData(3474, 2314));
    // A GIF whose only image is smaller than its screen and has its own colour table.
    {
        std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 20, 0, 12, 0, 0x80, 0, 0, 255, 255, 255, 0, 0, 0,
                                    0x21, 0xF9, 4, 8, 0, 0, 0, 0, 0x2C, 5, 0, 3, 0, 8, 0, 6, 0, 0x81,
                                    255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 2};
        // 48 pixels of index 0 (red), a clear code before every two, 3-bit codes.
        std::vector<int> codes;
        for (int i = 0; i < 48; ++i) {
            if (i % 2 == 0)
                codes.push_back(4);
            codes.push_back(0);
        }
        codes.push_back(5);
        std::vector<uint8_t> packed;
        uint32_t bits = 0;
        int count = 0;
        for (int c : codes) {
            bits |= uint32_t(c) << count;
            for (count += 3; count >= 8; count -= 8, bits >>= 8)
                packed.push_back(uint8_t(bits));
        }
        if (count)
            packed.push_back(uint8_t(bits));
        gif.push_back(uint8_t(packed.size()));
        gif.insert(gif.end(), packed.begin(), packed.end());
        gif.insert(gif.end(), {0, 0x3B});
        rastertest::WriteFile((dir / "subframe.gif").string(), gif);
        ASSERT_TRUE(convert("'" + (dir / "subframe.gif").string() + "' -coalesce -type TrueColor -define png:color-type=2", dir / "subframe-ref.png"));
    }
    ASSERT_TRUE(convert("-size 8x6 xc:'rgb(255,0,51)' -define quantum:format=floating-point -depth 32 -compress Zip", dir / "float.tif"));
    ASSERT_TRUE(convert("-size 8x6 xc:'rgb(255,0,51)' -depth 8 -compress Zip", dir / "float-ref.tif"));
    ASSERT_TRUE(convert("-size 48x32 xc:gray -fill red -draw 'rectangle 0,0 15,9' -type TrueColor", dir / "turned.jpg"));
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -n -Orientation=6 '" + (dir / "turned.jpg").string() + "'").c_str()), 0);
    // A camera photo (sRGB profile) as an LZW TIFF, 16-bit with its profile (read as samples
    // through it) and 8-bit without, its strip data overwritten in the middle of the file: the
    // samples' reader and the whole decode each meet the damage.
    const std::string photo = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/Kite.jpg";
    for (const char* name : {"damaged-profiled.tif", "damaged.tif"}) {
        const bool profiled = name[7] == '-';
        ASSERT_TRUE(convert("'" + photo + "' " + (profiled ? "-depth 16 " : "+profile '*' ") + "-compress lzw", dir / name));
        std::vector<uint8_t> bytes = rastertest::ReadFile((dir / name).string());
        for (size_t i = bytes.size() / 3; i < bytes.size() / 2; ++i)
            bytes[i] = 0xFF;
        rastertest::WriteFile((dir / name).string(), bytes);
    }
    // The box names the file and says what the decoder said.
    auto decoderSaid = [&](const fs::path& file, const std::string& reason) {
        std::string text = "zendra: asked " + EnglishText("CannotopenDecoded");
        text.replace(text.find("%s"), 2, file.string());
        text.replace(text.find("%s"), 2, reason);
        return text;
    };
    // A refusal the user can act on is said in the user's words: a file cut short, a kind not read.
    auto why = [&](const fs::path& file, const std::string& reasonKey) {
        std::string text = "zendra: asked " + EnglishText("CannotopenWhy");
        text.replace(text.find("%s"), 2, file.string());
        text.replace(text.find("%s"), 2, EnglishText(reasonKey));
        return text;
    };
    // A real photo in the kinds users download, misnamed and cut short.
    const std::string real = "/usr/share/backgrounds/mate/nature/Aqua.jpg"; // mate-backgrounds
    ASSERT_TRUE(convert("'" + real + "' -resize 240x160", dir / "right.png"));
    ASSERT_TRUE(convert("'" + real + "' -resize 240x160 -quality 90", dir / "right.jpg"));
    ASSERT_TRUE(convert("'" + real + "' -resize 240x160 -compress LZW", dir / "right.tif"));
    ASSERT_TRUE(convert("'" + real + "' -resize 240x160", dir / "right.bmp"));
    fs::copy_file(dir / "right.png", dir / "png-named.jpg");
    fs::copy_file(dir / "right.jpg", dir / "jpeg-named.png");
    fs::copy_file(dir / "right.tif", dir / "tiff-named.jpg");
    // Larger than the editor's room: its tab shows a reduced picture while the whole decodes.
    ASSERT_TRUE(convert("'" + real + "' -resize 800x500", dir / "large.png"));
    fs::copy_file(dir / "large.png", dir / "png-named.cr2");
    // A GIF of the photo cut short, and a camera photo with a restart marker before every block,
    // a tenth of them numbered wrong (libjpeg and djpeg pass over each: every pixel is there).
    ASSERT_TRUE(convert("'" + real + "' -resize 240x160 -colors 200", dir / "right.gif"));
    {
        std::vector<uint8_t> bytes = rastertest::ReadFile((dir / "right.gif").string());
        bytes.resize(bytes.size() * 6 / 10);
        rastertest::WriteFile((dir / "cut.gif").string(), bytes);
    }
    const std::string storm = "/usr/share/backgrounds/mate/nature/Storm.jpg"; // mate-backgrounds, a Canon photo
    ASSERT_EQ(std::system(("jpegtran -restart 1B -copy all -outfile '" + (dir / "restart.jpg").string() + "' '" + storm + "'").c_str()), 0);
    rastertest::WriteFile((dir / "restart-numbers.jpg").string(),
                          rastertest::WrongRestartNumbers(rastertest::ReadFile((dir / "restart.jpg").string()), 10, 3));
    {
        // The same camera photo with a few bytes of padding before its quantisation tables, as
        // some writers leave: libjpeg warns of extraneous bytes, every pixel is there.
        std::vector<uint8_t> padded = rastertest::ReadFile(storm);
        for (size_t i = 2; i + 4 < padded.size() && padded[i] == 0xFF; i += 2 + (size_t(padded[i + 2]) << 8 | padded[i + 3]))
            if (padded[i + 1] == 0xDB) {
                padded.insert(padded.begin() + std::ptrdiff_t(i), 6, uint8_t(0));
                break;
            }
        ASSERT_EQ(padded.size(), fs::file_size(storm) + 6);
        rastertest::WriteFile((dir / "padded.jpg").string(), padded);
    }
    auto cutTo = [&](const fs::path& from, const fs::path& to, size_t keep) {
        std::vector<uint8_t> bytes = rastertest::ReadFile(from.string());
        bytes.resize(std::min(bytes.size(), keep));
        rastertest::WriteFile(to.string(), bytes);
    };
    cutTo(dir / "right.png", dir / "cut.png", fs::file_size(dir / "right.png") / 2);
    cutTo(dir / "right.bmp", dir / "cut.bmp", fs::file_size(dir / "right.bmp") / 2);
    cutTo(dir / "right.jpg", dir / "head-cut.jpg", 300);
    {
        // 12 bits a sample in an extended-sequential frame header.
        std::vector<uint8_t> twelve = rastertest::ReadFile((dir / "right.jpg").string());
        for (size_t i = 2; i + 4 < twelve.size(); ++i)
            if (twelve[i] == 0xFF && twelve[i + 1] == 0xC0) {
                twelve[i + 1] = 0xC1;
                twelve[i + 4] = 12;
                break;
            }
        rastertest::WriteFile((dir / "twelve.jpg").string(), twelve);
    }
    ASSERT_TRUE(convert("-size 16x12 xc:blue", dir / "a\\b.png"));
    ASSERT_TRUE(convert("-size 16x12 xc:red", dir / "a" / "b.png"));
    ASSERT_TRUE(convert("-size 16x12 xc:lime", dir / "caf\xE9.png"));

    struct Case {
        const char* what;
        fs::path input;
        const char* before;
        std::string want; // a line of the output
        int answer;       // the key for the box: 0 none, 'n' No, Return OK
        std::string first = {}; // a line the output has before it, when given
        bool quiet = false;     // nothing is asked after it
    };
    const std::string damaged = "zendra: asked " + EnglishText("Damagedfile");
    const std::string turnedLine = ExpectedTab((dir / "turned.jpg").string(), (dir / "turned.jpg").string());
    const Case cases[] = {
        {"a folder named like a photo", dir / "folder.jpg", "abort (std::bad_alloc)", folder, 0},
        {"a pipe named like a photo", dir / "pipe.jpg", "hangs in open()", cannot, 0},
        {"a pipe named like a project", dir / "pipe.zdoc", "hangs in open()", cannot, 0},
        {"bytes without end behind a photo's name", dir / "device.png", "reads a device without end", cannot, 0},
        {"746-byte TIFF of 16000 x 16000", dir / "huge.tif", "1.1 GB decoded, then 'Cannotopenfile'", large, 'n'},
        {"JPEG of a few hundred bytes, 20000 x 20000", dir / "huge.jpg", "5 GB decoded before the question", large, 'n'},
        {"RAW file cut in half", dir / "cut.dng", "'Cannotopenfile'", cannot, 0},
        {"DNG without picture data", dir / "nodata.dng", "a black 3474x2314 picture, nothing said", cannot, 0},
        {"GIF frame with its own table, smaller than the screen", dir / "subframe.gif", "screen filled with the frame's red", "", 0},
        {"32-bit float TIFF", dir / "float.tif", "'Cannotopenfile' (\"Corrupted TIFF file!\")", "", 0},
        {"JPEG with Orientation 6", dir / "turned.jpg", "opens 48x32, sideways", turnedLine, 0},
        {"16-bit LZW TIFF with a profile, strips overwritten", dir / "damaged-profiled.tif", "'CannotopenNamed', no reason",
         decoderSaid(dir / "damaged-profiled.tif", "Corrupted TIFF file!"), 0},
        {"LZW TIFF, strips overwritten", dir / "damaged.tif", "'CannotopenNamed', no reason",
         decoderSaid(dir / "damaged.tif", "Corrupted TIFF file!"), 0},
        {"a name with a backslash beside a folder", dir / "a\\b.png", "the right pixels (facts of a/b.png)", "", 0},
        {"a Latin-1 name", dir / "caf\xE9.png", "'Cannotopenfile'", "", 0},
        {"a PNG photo named .jpg", dir / "png-named.jpg", "'CannotopenNamed' (damaged)",
         ExpectedTab((dir / "png-named.jpg").string(), (dir / "right.png").string()), 0},
        {"a JPEG photo named .png", dir / "jpeg-named.png", "opened",
         ExpectedTab((dir / "jpeg-named.png").string(), (dir / "right.jpg").string()), 0},
        {"a TIFF photo named .jpg", dir / "tiff-named.jpg", "'CannotopenNamed' (damaged)",
         ExpectedTab((dir / "tiff-named.jpg").string(), (dir / "right.tif").string()), 0},
        {"a PNG photo cut in half", dir / "cut.png", "'CannotopenNamed', no reason", why(dir / "cut.png", "whyCutShort"), 0},
        {"a BMP photo cut in half", dir / "cut.bmp", "'CannotopenNamed', no reason", why(dir / "cut.bmp", "whyCutShort"), 0},
        {"a JPEG cut inside its header", dir / "head-cut.jpg", "'CannotopenNamed', no reason",
         why(dir / "head-cut.jpg", "whyCutShort"), 0},
        {"a 12-bit JPEG", dir / "twelve.jpg", "'CannotopenNamed', no reason", why(dir / "twelve.jpg", "whyJpegPrecision"), 0},
        {"a PNG photo named .cr2", dir / "png-named.cr2", "'CannotopenNamed', no reason",
         ExpectedTab((dir / "png-named.cr2").string(), (dir / "large.png").string()), 0},
        {"a GIF photo cut short", dir / "cut.gif", "opened, its lost rows black, nothing said", damaged, 0,
         ExpectedTab((dir / "cut.gif").string(), (dir / "cut.gif").string())},
        {"a camera JPEG with restart markers numbered wrong", dir / "restart-numbers.jpg",
         "refused after 1,000 warnings ('CannotopenDecoded': \"Corrupt JPEG data: found marker ...\"), then 'Damagedfile'",
         ExpectedTab((dir / "restart-numbers.jpg").string(), (dir / "restart.jpg").string()), 0, {}, true},
        {"a camera JPEG with padding before its tables", dir / "padded.jpg", "opened, then 'Damagedfile'",
         ExpectedTab((dir / "padded.jpg").string(), storm), 0, {}, true},
    };
    for (size_t index = size_t(GetParam()); index < std::size(cases); index += 2) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.what);
        std::string want = c.want;
        if (want == cannot) {
            // The box names the file it could not open.
            std::string named = EnglishText("CannotopenNamed");
            named.replace(named.find("%s"), 2, c.input.string());
            want = "zendra: asked " + named;
        }
        if (want.empty()) {
            // The picture itself: the same checksum as the reference picture.
            const fs::path ref = c.input.extension() == ".gif" ? dir / "subframe-ref.png"
                               : c.input.extension() == ".tif" ? dir / "float-ref.tif"
                                                               : c.input;
            want = ExpectedTab(c.input.string(), ref.string());
        }
        if (c.input == dir / "a\\b.png") {
            EXPECT_NE(want, ExpectedTab(c.input.string(), (dir / "a" / "b.png").string())) << "the two files differ";
        }
        // Each case is a first run: a case ended by a kill after its tab's first step leaves a
        // crash-status file, and the next start would ask about recovering it instead.
        std::error_code walkError;
        for (const auto& entry : fs::recursive_directory_iterator(home.root / "tmp", walkError))
            if (entry.path().filename().string().rfind("ZDStatus", 0) == 0)
                fs::remove(entry.path(), walkError);
        Program zendra;
        int out = -1;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(zendra.Start({zendratest::kProgram, "--backend=sdl", "o", c.input.string()}, env, out));
        Outcome o;
        // The program tells of its first box or its first tab; a hang never does.
        ReadUntil(out, want, std::chrono::seconds(90), o.output);
        const auto said = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        o.peakMiB = zendra.PeakMiB();
        o.alive = zendra.Alive();
        EXPECT_NE(o.output.find(want), std::string::npos) << "wanted: " << want << "\noutput:\n" << o.output;
        if (!c.first.empty()) {
            const size_t first = o.output.find(c.first);
            EXPECT_NE(first, std::string::npos) << "wanted first: " << c.first << "\noutput:\n" << o.output;
            EXPECT_LT(first, o.output.find(want));
        }
        EXPECT_TRUE(o.alive);
        if (c.quiet) {
            // The damage note would follow the tab at once.
            std::string more;
            ReadUntil(out, "zendra: asked", std::chrono::seconds(5), more);
            EXPECT_EQ(more.find("zendra: asked"), std::string::npos) << more;
        }
        if (want == large) {
            // No: nothing is decoded, no tab comes.
            EXPECT_LT(o.peakMiB, 900) << "the claimed picture was allocated";
            std::string id;
            for (int i = 0; i < 50 && id.empty(); ++i) {
                id = zendratest::FindWindow(xvfb);
                if (id.empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            ASSERT_FALSE(id.empty()) << o.output;
            std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the box fades in
            zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key n");
            std::string more;
            ReadUntil(out, "zendra: tab", std::chrono::seconds(5), more);
            EXPECT_EQ(more.find("zendra: tab"), std::string::npos) << more;
            EXPECT_LT(zendra.PeakMiB(), 900);
        }
        // A row of the table of cases: what, before, what the program says now, how soon, peak memory.
        std::printf("| %s | %s | %s | %lld ms | %lld MiB |\n", c.what, c.before, want.substr(want.find(':') + 2).c_str(),
                    (long long)said.count(), (long long)o.peakMiB);
        zendra.End();
        close(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Part, ZendraBadInput, ::testing::Range(0, 2));

// A camera photo cut short, opened and saved back with Ctrl+S: the open says the file is damaged,
// and the save panel's save back asks before it replaces the original. No keeps every byte; only
// Yes writes over it.
TEST(ZendraBadInputSave, SavingBackADamagedPhotoAsksBeforeTheOriginalIsReplaced)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "torn.jpg";
    const std::vector<uint8_t> kite = rastertest::ReadFile(std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/Kite.jpg");
    const std::vector<uint8_t> torn(kite.begin(), kite.begin() + std::ptrdiff_t(kite.size() * 3 / 5));
    rastertest::WriteFile(photo.string(), torn);
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output; // Ctrl+S shows the panel
    ASSERT_TRUE(z.WaitLine("zendra: asked " + EnglishText("Damagedfile"), 1, 30)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 30)) << z.output; // it takes input as it fades in
    z.Xdo("windowfocus --sync " + z.id + " key Return");
    z.Drain(800);
    // The save panel's save-back tile, in the window the session opens.
    constexpr int kSaveBackTileX = 524, kSaveBackTileY = 199;
    const std::string question = "zendra: asked " + EnglishText("Askoverwriteorg");
    for (const char* answer : {"n", "y"}) {
        SCOPED_TRACE(answer);
        const size_t panels = zendratest::Count(z.output, "zendra: save panel shown");
        const size_t asked = zendratest::Count(z.output, question);
        z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+s");
        ASSERT_TRUE(z.WaitLine("zendra: save panel shown", panels + 1, 30)) << z.output;
        ASSERT_TRUE(z.WaitUpAfter("zendra: save panel shown", 30)) << z.output; // it takes input as it fades in
        z.Click(kSaveBackTileX, kSaveBackTileY, 0.5);
        ASSERT_TRUE(z.WaitLine(question, asked + 1, 20)) << z.output;
        ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 30)) << z.output; // it takes input as it fades in
        z.Shot(std::string("damaged-save-back-") + answer);
        z.Xdo("windowfocus --sync " + z.id + " key " + answer);
        if (*answer == 'n') {
            z.Drain(2000);
            EXPECT_TRUE(rastertest::ReadFile(photo.string()) == torn) << "No keeps every byte";
            z.Xdo("windowfocus --sync " + z.id + " key Escape"); // the panel stays: closed
            z.Drain(800);
        } else {
            ASSERT_TRUE(z.WaitFor([&] { return rastertest::ReadFile(photo.string()) != torn; }, z.saveSeconds)) << z.output;
        }
    }
    z.Drain(1000);
    EXPECT_TRUE(z.Close()) << z.output;
}
