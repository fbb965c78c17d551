// Crash recovery of the whole program under a private X server: a run opens one photo from the
// command line and a second from the album's grid (its cell, then the edit button), turns the second a quarter, and is killed with SIGKILL. The next run asks
// "crashfound"; Yes brings both tabs back with the exact pixels of their last history step, the
// turned one with its undo step and unsaved (even when undone), the other as it was opened.
// The program's test hook ZENDRA_REPORT_PIXELS prints a checksum of every document it shows
// ("zendra: tab <path> <w>x<h> <sum>"); a screenshot is scaled and could not prove exactness.
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Text.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testx;
using zendratest::Killable;

std::string MakePhoto(const fs::path& path, int w, int h, int seed)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, w, h))
        return {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = image.data + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 7 + seed);
            p[1] = uint8_t(y * 5 + seed * 3);
            p[2] = uint8_t((x ^ y) + seed);
            p[3] = 255;
        }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok ? path.string() : std::string();
}

// The last "zendra: tab <path> <size> <sum>" line of each path in the output.
std::map<std::string, std::string> LastSums(const std::string& output)
{
    std::map<std::string, std::string> sums;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("zendra: tab ");
        if (at == std::string::npos)
            continue;
        std::istringstream fields(line.substr(at + 12));
        std::string path, size, sum;
        if (fields >> path >> size >> sum)
            sums[path] = size + " " + sum;
    }
    return sums;
}

// Reads the output for a while, collecting it.
void Drain(int fd, std::string& all, int ms)
{
    std::string more;
    ReadUntil(fd, "\x01never", std::chrono::milliseconds(ms), more);
    all += more;
}

// The "crashfound" question of a start after a crash: Yes (to the window, which has the keyboard
// once focused) once the program says it asks; the box takes the key from its own loop. Returns
// with the window's id once the program says what it recovered (or the wait is over).
void AnswerRecoveryYes(const XServer& xvfb, int out, std::string& output, std::string& id)
{
    ASSERT_TRUE(ReadUntil(out, "zendra: asking whether to recover", std::chrono::seconds(60), output)) << output;
    for (int i = 0; i < 300 && id.empty(); ++i) {
        id = zendratest::FindWindow(xvfb);
        if (id.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(id.empty()) << output;
    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key y");
    for (int i = 0; i < 240 && output.find("zendra: recovered ") == std::string::npos; ++i)
        Drain(out, output, 250);
}

} // namespace

TEST(ZendraCrash, KilledRunComesBackWithTheExactPixelsOfEachTabsLastStep)
{
    XServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    zendratest::Home home;
    const fs::path photos = home.Pictures();
    const std::string a = MakePhoto(photos / "a.jpg", 320, 240, 1);
    const std::string b = MakePhoto(photos / "b.png", 200, 150, 2);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const auto env = zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}, {"ZENDRA_CHOOSER", "builtin"}});

    std::map<std::string, std::string> before;
    std::string opened;
    {
        Killable first;
        int out = -1;
        ASSERT_TRUE(first.Start({zendratest::kProgram, "--backend=sdl", "o", a}, env, out));
        std::string output;
        // The photo's tab is there once the program says it is shown (a busy machine may take
        // seconds after the first frame).
        ASSERT_TRUE(ReadUntil(out, "zendra: photo shown", std::chrono::seconds(60), output)) << output;
        const std::string id = zendratest::FindWindow(xvfb);
        ASSERT_FALSE(id.empty());
        const zendratest::Geometry g = zendratest::WindowGeometry(xvfb, id);
        ASSERT_GT(g.width, 0);
        ASSERT_EQ(LastSums(output).count(a), 1u) << output;

        // The album's tab (the strip's first, from x 150), then b's cell in the grid (after ".."
        // and a: the third cell, 110 x 130 each, the grid at (300, 70) of the page at (13, 74)),
        // then the edit button (the panel's third, 140-210).
        auto click = [&](int x, int y) {
            zendratest::Xdo(xvfb, "mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.3 click 1 sleep 0.5");
        };
        // A busy machine may drop a click (the tab's cross-fade, the press before the window
        // is active): try again until the photo is shown.
        for (int attempt = 0; attempt < 3 && !LastSums(output).count(b); ++attempt) {
            click(g.x + 3 + 150 + 40, g.y + 40 + 16);
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            click(g.x + 13 + 300 + 2 * 110 + 55, g.y + 74 + 70 + 65);
            click(g.x + 13 + 300 + 175, g.y + 74 + 35);
            for (int i = 0; i < 20 && !LastSums(output).count(b); ++i)
                Drain(out, output, 250);
        }
        for (int i = 0; i < 240 && !LastSums(output).count(b); ++i)
            Drain(out, output, 250);
        ASSERT_EQ(LastSums(output).count(b), 1u) << output;
        opened = LastSums(output)[b];

        // A quarter turn of b: its last step is no longer the open step.
        zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key ctrl+r");
        for (int i = 0; i < 240 && LastSums(output)[b] == opened; ++i)
            Drain(out, output, 250);
        before = LastSums(output);
        ASSERT_NE(before[b], opened) << output;
        EXPECT_EQ(before[b].substr(0, 7), "150x200") << "turned";
        // The turned picture was shown after its step was in the crash-status file: end without
        // warning at once.
        first.KillHard();
        close(out);
    }

    Killable second;
    int out = -1;
    ASSERT_TRUE(second.Start({zendratest::kProgram, "--backend=sdl"}, env, out));
    std::string output, id;
    ASSERT_NO_FATAL_FAILURE(AnswerRecoveryYes(xvfb, out, output, id));
    const std::map<std::string, std::string> after = LastSums(output);
    ASSERT_EQ(after.size(), 2u) << output;
    EXPECT_EQ(after.at(a), before.at(a)) << "the photo as opened";
    EXPECT_EQ(after.at(b), before.at(b)) << "the photo after its turn";
    // The recovered tab (the last, shown) keeps its undo step: Ctrl+Z gives the photo as opened.
    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key ctrl+z");
    for (int i = 0; i < 240 && LastSums(output)[b] != opened; ++i)
        Drain(out, output, 250);
    EXPECT_EQ(LastSums(output)[b], opened) << output;

    // A normal close ends with 0 once the turned tab, unsaved even at its open step (nothing of
    // the crashed run is on disk), was let go; the photo that was only opened asks nothing.
    const zendratest::Geometry g = zendratest::WindowGeometry(xvfb, id);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1))
            ++n;
        return n;
    };
    // Each answer once the program says it asks.
    const size_t asked = count("zendra: asked ");
    zendratest::Xdo(xvfb, "mousemove " + std::to_string(g.x + g.width - 19) + " " + std::to_string(g.y + 15) +
                              " sleep 0.3 click 1");
    for (int i = 0; i < 240 && count("zendra: asked ") == asked; ++i)
        Drain(out, output, 250);
    ASSERT_GT(count("zendra: asked "), asked) << output;
    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key y");
    for (int i = 0; i < 240 && count("zendra: asking to close unsaved") < 1; ++i)
        Drain(out, output, 250);
    ASSERT_EQ(count("zendra: asking to close unsaved"), 1u) << output;
    EXPECT_NE(output.find("zendra: asking to close unsaved " + b), std::string::npos) << output;
    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key n"); // close without saving
    int status = 0;
    ASSERT_TRUE(second.WaitExit(60, status)) << "zendra did not end\n" << output;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Drain(out, output, 200);
    EXPECT_EQ(count("zendra: asking to close unsaved"), 1u) << output;
    close(out);
}

namespace {

// Bytes little-endian, as the history's files are laid out.
struct LittleEndian {
    std::vector<uint8_t> bytes;
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) { U8(uint8_t(v)); U8(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(uint16_t(v)); U16(uint16_t(v >> 16)); }
    void Text(const std::u16string& text, size_t units)
    {
        for (size_t i = 0; i < units; ++i)
            U16(i < text.size() ? uint16_t(text[i]) : 0);
    }
    // Exact pixels as older builds wrote them: width, height, then each 16-bit sample as it is.
    void Pixels(int w, int h, const std::vector<uint16_t>& samples)
    {
        U16(uint16_t(w));
        U16(uint16_t(h));
        for (uint16_t v : samples)
            U16(v);
    }
    bool WriteTo(const fs::path& path) const
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return f && std::fclose(f) == 0 && ok;
    }
};

// The program's pixel report: FNV-1a over the canvas width and height (32 bits each, as they lie
// in memory) and each layer's samples.
std::string ReportedSum(int w, int h, const std::vector<uint16_t>& samples)
{
    uint64_t sum = 1469598103934665603ull;
    auto mix = [&sum](uint8_t byte) { sum = (sum ^ byte) * 1099511628211ull; };
    for (int v : {w, h})
        for (int k = 0; k < 4; ++k)
            mix(uint8_t(uint32_t(v) >> (8 * k)));
    for (uint16_t v : samples) {
        mix(uint8_t(v));
        mix(uint8_t(v >> 8));
    }
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d %016llx", w, h, (unsigned long long)sum);
    return text;
}

} // namespace

// After an upgrade the first start finds what an older build left at a crash: a crash-status file
// whose step records end in 0, and histories whose exact pixels have no form byte. Yes brings
// each tab back with its pixels exactly, and undo steps back over the old steps. The first
// sample's low byte is what the reader of the new form takes for its form byte: 0 (plain, one
// byte off) in the first photo, 1 (value tables) in the second.
TEST(ZendraCrash, AnOlderBuildsHistoryComesBackExactlyAfterAnUpgrade)
{
    XServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    zendratest::Home home;
    const fs::path temp = home.root / "tmp" / ("zendra-" + std::to_string(getuid()));
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
    constexpr int w = 96, h = 64;
    struct Tab {
        std::string photo;
        std::string opened, edited; // the reported sums, from the pixels written below
    };
    std::vector<Tab> tabs;
    LittleEndian status;
    status.U16(2);
    for (int t = 0; t < 2; ++t) {
        Tab tab;
        tab.photo = MakePhoto(home.Pictures() / ("old" + std::to_string(t) + ".jpg"), w, h, t);
        ASSERT_FALSE(tab.photo.empty());
        // The pixels of the open step, then a rectangle of 10 x 8 at (20, 12) changed by a tool.
        std::vector<uint16_t> opened(size_t(w) * h * 4), patch(10 * 8 * 4);
        for (size_t i = 0; i < opened.size(); ++i)
            opened[i] = i % 4 == 3 ? 0xFFFF : uint16_t(i * 2654435761u >> 13);
        opened[0] = uint16_t(0x5A00 | t);
        for (size_t i = 0; i < patch.size(); ++i)
            patch[i] = i % 4 == 3 ? 0xFFFF : uint16_t(0x8000 + i * 97);
        std::vector<uint16_t> edited = opened;
        for (int y = 0; y < 8; ++y)
            std::copy_n(patch.begin() + y * 40, 40, edited.begin() + ((12 + y) * w + 20) * 4);
        tab.opened = ReportedSum(w, h, opened);
        tab.edited = ReportedSum(w, h, edited);

        LittleEndian data;
        // The whole document: its header, path, one plain layer (its 80-byte header, pixels).
        for (uint8_t b : {1, 12, 1, 0, 0, 0})
            data.U8(b);
        data.U16(w);
        data.U16(h);
        data.U16(0);
        data.Text(fs::path(tab.photo).u16string(), 1024);
        data.U32(0);
        data.U8(1);
        data.U8(78);
        data.U32(0); // x, y
        data.U16(0); // no mask, reserved
        data.Text(u"Background", 32);
        for (uint8_t b : {255, 0, 1, 1})
            data.U8(b); // opacity, blend mode, visible, placement
        data.U32(7);    // the layer's id
        data.Pixels(w, h, opened);
        const uint32_t rectangle = uint32_t(data.bytes.size());
        data.Pixels(10, 8, patch);
        const fs::path history = temp / ("his-old" + std::to_string(t) + ".zdtmp");
        ASSERT_TRUE(data.WriteTo(history));

        status.Text(history.u16string(), 512);
        status.U16(2);
        struct Record {
            const char16_t* name;
            uint32_t offset, length;
            uint8_t kind;
            int32_t layerId;
        };
        for (const Record& r : {Record{u"Open", 0, rectangle, 255, -1},
                                Record{u"Brush", rectangle, uint32_t(data.bytes.size()) - rectangle, 13, 7}}) {
            const size_t at = status.bytes.size();
            status.Text(r.name, 32);
            status.U32(r.offset);
            status.U32(r.length);
            status.U8(r.kind);
            status.U8(0); // layer index
            status.U16(0);
            status.U32(uint32_t(r.layerId));
            status.U32(0); // no payload flag, tag 0
            for (int32_t v : {20, 12, 30, 20})
                status.U32(uint32_t(r.kind == 13 ? v : 0)); // the rectangle
            status.bytes.resize(at + 1116, 0); // the rest of the payload, its length, the last word 0
        }
        tabs.push_back(tab);
    }
    ASSERT_TRUE(status.WriteTo(temp / "ZDStatus.flg"));

    Killable run;
    int out = -1;
    ASSERT_TRUE(run.Start({zendratest::kProgram, "--backend=sdl"},
                          zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}}), out));
    std::string output, id;
    ASSERT_NO_FATAL_FAILURE(AnswerRecoveryYes(xvfb, out, output, id));
    EXPECT_NE(output.find("zendra: recovered 2 tabs"), std::string::npos) << output;
    for (const Tab& tab : tabs)
        EXPECT_EQ(LastSums(output)[tab.photo], tab.edited) << tab.photo << "\n" << output;
    // The shown tab (the last) steps back over its old rectangle step to its old open step.
    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key ctrl+z");
    for (int i = 0; i < 240 && LastSums(output)[tabs[1].photo] == tabs[1].edited; ++i)
        Drain(out, output, 250);
    EXPECT_EQ(LastSums(output)[tabs[1].photo], tabs[1].opened) << output;
    run.KillHard();
    close(out);
}

// The X server ends under a running program (the session closed, the server crashed): the program
// ends at once with status 1 and says why, instead of crashing in its clean-up, and the next start
// offers the edited tab back with the pixels of its last step.
TEST(ZendraCrash, AnEndedDisplayEndsTheRunWithoutACrashAndTheEditedTabComesBack)
{
    zendratest::Home home;
    const std::string a = MakePhoto(home.Pictures() / "a.jpg", 320, 240, 3);
    ASSERT_FALSE(a.empty());
    std::string turned;
    {
        XServer xvfb;
        ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
        std::vector<std::pair<std::string, std::string>> vars = {{"ZENDRA_REPORT_PIXELS", "1"}};
        // The program ends at once, as a kill would, while its threads live: ThreadSanitizer's
        // check at the end would call the threads that finished unjoined leaks.
        if (const char* tsan = std::getenv("TSAN_OPTIONS"))
            vars.push_back({"TSAN_OPTIONS", std::string(tsan) + ":report_thread_leaks=0"});
        const auto env = zendratest::ProgramEnvironment(xvfb, home, vars);
        Killable first;
        int out = -1;
        ASSERT_TRUE(first.Start({zendratest::kProgram, "--backend=sdl", "o", a}, env, out, true));
        std::string output;
        ASSERT_TRUE(ReadUntil(out, "zendra: photo shown", std::chrono::seconds(60), output)) << output;
        const std::string id = zendratest::FindWindow(xvfb);
        ASSERT_FALSE(id.empty());
        const std::string opened = LastSums(output)[a];
        ASSERT_FALSE(opened.empty()) << output;
        zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key ctrl+r");
        for (int i = 0; i < 240 && LastSums(output)[a] == opened; ++i)
            Drain(out, output, 250);
        turned = LastSums(output)[a];
        ASSERT_EQ(turned.substr(0, 7), "240x320") << output;

        const std::string display = xvfb.Name();
        xvfb.Stop();
        int status = 0;
        ASSERT_TRUE(first.WaitExit(60, status)) << "zendra did not end with its display\n" << output;
        Drain(out, output, 200);
        close(out);
        ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << output;
        EXPECT_NE(output.find("zendra: the connection to the display " + display + " was lost"), std::string::npos)
            << output;
    }

    XServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    Killable second;
    int out = -1;
    ASSERT_TRUE(second.Start({zendratest::kProgram, "--backend=sdl"},
                             zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}}), out));
    std::string output, id;
    ASSERT_NO_FATAL_FAILURE(AnswerRecoveryYes(xvfb, out, output, id));
    EXPECT_EQ(LastSums(output)[a], turned) << output;
    second.KillHard();
    close(out);
}

// A large JPEG is on screen (a picture decoded at screen size) before its document and open step
// exist. A kill in that time may not leave a tab that comes back broken: the next run either
// asks and brings the tab back with the exact pixels of the whole photo, or has nothing to ask
// about. Once the program reported the tab's document (after its step is in the crash-status
// file), the tab must come back. The kills fall at fractions of the time the open took; each
// photo and pair of fractions is a part of its own, run beside the others.
namespace {

struct LargeOpenKills {
    const char* photo;
    int percents[2];
};

void PrintTo(const LargeOpenKills& k, std::ostream* os)
{
    *os << k.photo << " killed at " << k.percents[0] << " and " << k.percents[1] << " %";
}

class ZendraCrashLargeOpen : public ::testing::TestWithParam<LargeOpenKills> {};

} // namespace

TEST_P(ZendraCrashLargeOpen, AKillWhileALargePhotoOpensBringsItsTabBackWholeOrNotAtAll)
{
    XServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    zendratest::Home shared;
    const fs::path photos = shared.Pictures();
    // Far larger than the canvas: a JPEG is shown decoded at an eighth of its size first, a PNG
    // decoded once and reduced; each document then comes from the helper.
    const std::string small = MakePhoto(photos / "small.jpg", 64, 48, 7);
    ASSERT_FALSE(small.empty());
    {
        const char* name = GetParam().photo;
        SCOPED_TRACE(name);
        const std::string big = MakePhoto(photos / name, 4000, 3000, 5);
        ASSERT_FALSE(big.empty());

        using Clock = std::chrono::steady_clock;
        // The reference: the photo's sum, and how long after it was shown its document came.
        std::string wholeSum;
        long long openMs = 0;
        {
            zendratest::Home home;
            const auto env = zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}});
            Killable run;
            int out = -1;
            ASSERT_TRUE(run.Start({zendratest::kProgram, "--backend=sdl", "o", big}, env, out));
            std::string output;
            ASSERT_TRUE(ReadUntil(out, "zendra: photo shown", std::chrono::seconds(60), output)) << output;
            const auto shown = Clock::now();
            // The picture at screen size was in the tab before the document (on a loaded machine
            // the document may come before the frame that says "photo shown").
            const size_t reduced = output.find("zendra: opening " + big + " shows ");
            ASSERT_NE(reduced, std::string::npos) << "the picture at screen size was not used\n" << output;
            EXPECT_LT(reduced, output.find("zendra: tab ")) << output;
            int shownWidth = 0, shownHeight = 0;
            EXPECT_EQ(std::sscanf(output.c_str() + reduced + 16 + big.size() + 7, "%dx%d", &shownWidth, &shownHeight), 2);
            EXPECT_LT(shownWidth, 4000);
            EXPECT_LT(shownHeight, 3000);
            EXPECT_GT(shownWidth, 200);
            // Up to a minute: under ThreadSanitizer on a loaded machine the document took over 12 s.
            for (int i = 0; i < 1200 && !LastSums(output).count(big); ++i)
                Drain(out, output, 50);
            ASSERT_EQ(LastSums(output).count(big), 1u) << output;
            openMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - shown).count();
            wholeSum = LastSums(output)[big];
            EXPECT_EQ(wholeSum.substr(0, 10), "4000x3000 ") << "the whole photo, not the picture shown first";
            EXPECT_NE(output.find("zendra: step 0* kind 255 "), std::string::npos) << output;
            run.KillHard();
            close(out);
        }

        for (const int percent : GetParam().percents) {
            SCOPED_TRACE("killed " + std::to_string(percent) + " % of the open's " + std::to_string(openMs) +
                         " ms after the photo was shown");
            zendratest::Home home;
            const auto env = zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}});
            std::string before;
            {
                Killable run;
                int out = -1;
                ASSERT_TRUE(run.Start({zendratest::kProgram, "--backend=sdl", "o", big}, env, out));
                ASSERT_TRUE(ReadUntil(out, "zendra: photo shown", std::chrono::seconds(60), before)) << before;
                if (percent > 0)
                    Drain(out, before, int(openMs * percent / 100));
                run.KillHard();
                Drain(out, before, 100); // what it said before it died
                close(out);
            }
            const bool reported = LastSums(before).count(big) != 0;

            Killable second;
            int out = -1;
            ASSERT_TRUE(second.Start({zendratest::kProgram, "--backend=sdl", "o", small}, env, out));
            std::string output;
            // Recovery comes before the photo named at start: either the question or that photo.
            for (int i = 0; i < 240 && output.find("zendra: asking whether to recover") == std::string::npos &&
                            output.find("zendra: photo shown") == std::string::npos;
                 ++i)
                Drain(out, output, 250);
            const bool asked = output.find("zendra: asking whether to recover") != std::string::npos;
            ASSERT_TRUE(asked || output.find("zendra: photo shown") != std::string::npos) << output;
            EXPECT_TRUE(asked || !reported) << "the tab was reported with its step but is not offered back\n" << before;
            if (asked) {
                std::string id;
                for (int i = 0; i < 300 && id.empty(); ++i) {
                    id = zendratest::FindWindow(xvfb);
                    if (id.empty())
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                ASSERT_FALSE(id.empty()) << output;
                zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key y");
                for (int i = 0; i < 240 && output.find("zendra: recovered ") == std::string::npos; ++i)
                    Drain(out, output, 250);
                EXPECT_NE(output.find("zendra: recovered 1 tabs"), std::string::npos)
                    << "asked about a crash that left nothing to bring back\n" << output;
                EXPECT_EQ(LastSums(output)[big], wholeSum) << output;
            }
            second.KillHard();
            close(out);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kills, ZendraCrashLargeOpen,
                         ::testing::Values(LargeOpenKills{"big.jpg", {0, 30}}, LargeOpenKills{"big.jpg", {70, 150}},
                                           LargeOpenKills{"big.png", {0, 30}}, LargeOpenKills{"big.png", {70, 150}}),
                         [](const ::testing::TestParamInfo<LargeOpenKills>& info) {
                             return std::string(info.param.photo == std::string("big.jpg") ? "Jpeg" : "Png") + "At" +
                                    std::to_string(info.param.percents[0]) + "And" +
                                    std::to_string(info.param.percents[1]) + "Percent";
                         });

namespace {

// The files of the private temporary folder whose names start with `prefix`.
std::vector<fs::path> TempFiles(const fs::path& folder, const std::string& prefix)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

bool WaitUntil(const std::function<bool()>& done, int seconds)
{
    for (int i = 0; i < seconds * 10 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return done();
}

} // namespace

// Two copies share the private temporary folder (another display gets a program of its own). A
// start while the first runs leaves the first copy's paged-out pictures; a start after the first
// was killed removes what it left that no crash-status file names, whatever its age.
TEST(ZendraCrash, AStartLeavesARunningCopysPageOutFileAndRemovesAKilledOnesLeftovers)
{
    XServer first, second;
    ASSERT_TRUE(first.Start()) << "Xvfb did not start";
    ASSERT_TRUE(second.Start()) << "Xvfb did not start";
    zendratest::Home home;
    const fs::path photo = MakePhoto(home.Pictures() / "a.jpg", 320, 240, 1);
    ASSERT_FALSE(photo.empty());
    const fs::path temp = home.root / "tmp" / ("zendra-" + std::to_string(getuid()));

    Killable one;
    int out = -1;
    ASSERT_TRUE(one.Start({zendratest::kProgram, "--backend=sdl", "o", photo.string()},
                          zendratest::ProgramEnvironment(first, home, {{"ZENDRA_REPORT_PIXELS", "1"}}), out));
    std::string output;
    ASSERT_TRUE(ReadUntil(out, "zendra: photo shown", std::chrono::seconds(60), output)) << output;
    const std::string id = zendratest::FindWindow(first);
    ASSERT_FALSE(id.empty());
    const zendratest::Geometry g = zendratest::WindowGeometry(first, id);
    // The album's tab: the photo's tab is left, its pixels go to a page-out file.
    auto pagedOut = [&] {
        const auto files = TempFiles(temp, "pagemem");
        std::error_code ec;
        return files.size() == 1 && fs::file_size(files[0], ec) > 0;
    };
    for (int attempt = 0; attempt < 3 && !pagedOut(); ++attempt) {
        zendratest::Xdo(first, "mousemove " + std::to_string(g.x + 3 + 150 + 40) + " " + std::to_string(g.y + 40 + 16) +
                                   " sleep 0.3 click 1 sleep 0.5");
        WaitUntil(pagedOut, 20);
    }
    ASSERT_TRUE(pagedOut()) << output;
    const fs::path pageFile = TempFiles(temp, "pagemem")[0];
    const auto histories = TempFiles(temp, "his");
    ASSERT_FALSE(histories.empty());
    const auto probes = TempFiles(temp, "test");
    // What an earlier crash left, two months ago: an empty file and an old history.
    const fs::path oldEmpty = temp / "filter1690000000.zdtmp", oldHistory = temp / "his1690000001.zdtmp";
    for (const fs::path& p : {oldEmpty, oldHistory}) {
        std::FILE* f = std::fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        if (p == oldHistory)
            std::fputs("old pictures", f);
        std::fclose(f);
        const struct timespec past[2] = {{time(nullptr) - 60 * 86400, 0}, {time(nullptr) - 60 * 86400, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), past, 0), 0);
    }

    // A second copy starts on the other display: the old leftovers go, the running copy's
    // files stay.
    Killable two;
    int out2 = -1;
    ASSERT_TRUE(two.Start({zendratest::kProgram, "--backend=sdl"}, zendratest::ProgramEnvironment(second, home), out2));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(oldEmpty) && !fs::exists(oldHistory); }, 90))
        << "the second start did not clean up";
    EXPECT_TRUE(fs::exists(pageFile)) << "the running copy's paged-out pictures";
    EXPECT_TRUE(fs::exists(histories[0])) << "the running copy's history";
    // Back to the photo's tab: its pixels come back from the file.
    const std::string before = LastSums(output)[photo.string()];
    const size_t shown = output.size();
    zendratest::Xdo(first, "windowfocus --sync " + id + " sleep 0.2 key ctrl+Tab");
    for (int i = 0; i < 240 && output.find("zendra: tab " + photo.string(), shown) == std::string::npos; ++i)
        Drain(out, output, 250);
    EXPECT_EQ(LastSums(output)[photo.string()], before) << output;

    // The first copy is killed: its history waits for a recovery, the rest of what it left goes
    // at the next start.
    one.KillHard();
    close(out);
    Killable three;
    int out3 = -1;
    ASSERT_TRUE(three.Start({zendratest::kProgram, "--backend=sdl"}, zendratest::ProgramEnvironment(first, home), out3));
    std::string output3;
    ASSERT_TRUE(ReadUntil(out3, "zendra: asking whether to recover", std::chrono::seconds(90), output3)) << output3;
    std::string id3;
    for (int i = 0; i < 300 && id3.empty(); ++i) {
        id3 = zendratest::FindWindow(first);
        if (id3.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(id3.empty()) << output3;
    zendratest::Xdo(first, "windowfocus --sync " + id3 + " key n"); // not now: asked again next time
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(pageFile); }, 90)) << "the killed copy's page-out file";
    for (const fs::path& p : probes)
        EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(histories[0])) << "named by the killed copy's crash-status file";
    EXPECT_TRUE(fs::exists(temp / "ZDStatus.flg"));
    three.KillHard();
    two.KillHard();
    close(out3);
    close(out2);
}

namespace {

// Waits for the program's window to come up (it may be busy with its start).
std::string WaitForWindow(const XServer& xvfb)
{
    std::string id;
    for (int i = 0; i < 300 && id.empty(); ++i) {
        id = zendratest::FindWindow(xvfb);
        if (id.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return id;
}

// How many times `what` occurs in the output.
size_t Occurrences(const std::string& output, const std::string& what)
{
    size_t n = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Runs killed with photos open, each followed by a start that answers the question with keys:
// No keeps the killed run for one more question at the next start when that start is killed
// too; a run that says No and then opens a photo of its own replaces it, so that the next
// recovery brings back that run's tab alone, and the declined run's files are gone. After a
// normal close of that recovery nothing is left for a start to ask about.
TEST(ZendraCrash, ADeclinedRunOutlivesAKillAndGoesOnceALaterRunOpensAPhoto)
{
    XServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    zendratest::Home home;
    const std::string a = MakePhoto(home.Pictures() / "a.jpg", 320, 240, 4);
    const std::string b = MakePhoto(home.Pictures() / "b.png", 200, 150, 5);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const fs::path temp = home.root / "tmp" / ("zendra-" + std::to_string(getuid()));
    const auto env = zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}});
    auto statusFiles = [&] { return TempFiles(temp, "ZDStatus"); };

    // The first run: a turned, then killed.
    std::vector<fs::path> firstHistories;
    {
        Killable run;
        int out = -1;
        ASSERT_TRUE(run.Start({zendratest::kProgram, "--backend=sdl", "o", a}, env, out));
        std::string output;
        ASSERT_TRUE(ReadUntil(out, "zendra: photo shown", std::chrono::seconds(60), output)) << output;
        const std::string id = WaitForWindow(xvfb);
        ASSERT_FALSE(id.empty());
        const std::string opened = LastSums(output)[a];
        zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key ctrl+r");
        for (int i = 0; i < 240 && LastSums(output)[a] == opened; ++i)
            Drain(out, output, 250);
        ASSERT_NE(LastSums(output)[a], opened) << output;
        run.KillHard();
        close(out);
        firstHistories = TempFiles(temp, "his");
        ASSERT_FALSE(firstHistories.empty());
        ASSERT_EQ(statusFiles().size(), 1u);
    }

    // Starts the program, answers the recovery question with `key`; the output so far.
    auto startAndAnswer = [&](Killable& run, int& out, std::vector<std::string> args, const char* key,
                              std::string& output, std::string& id) {
        args.insert(args.begin(), {zendratest::kProgram, "--backend=sdl"});
        ASSERT_TRUE(run.Start(args, env, out));
        ASSERT_TRUE(ReadUntil(out, "zendra: asking whether to recover", std::chrono::seconds(60), output)) << output;
        id = WaitForWindow(xvfb);
        ASSERT_FALSE(id.empty()) << output;
        std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the question fades in
        zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key " + key);
        for (int i = 0; i < 240 && output.find("zendra: recovered ") == std::string::npos; ++i)
            Drain(out, output, 250);
        ASSERT_NE(output.find("zendra: recovered "), std::string::npos) << output;
    };
    // Closes the window as a user does: its close button, Yes, and No for each unsaved tab.
    auto closeNormally = [&](Killable& run, int out, std::string& output, const std::string& id, size_t unsaved) {
        const zendratest::Geometry g = zendratest::WindowGeometry(xvfb, id);
        const size_t asked = Occurrences(output, "zendra: asked ");
        zendratest::Xdo(xvfb, "mousemove " + std::to_string(g.x + g.width - 19) + " " + std::to_string(g.y + 15) +
                                  " sleep 0.3 click 1");
        for (int i = 0; i < 240 && Occurrences(output, "zendra: asked ") == asked && !Occurrences(output, "zendra: closed in");
             ++i)
            Drain(out, output, 250);
        if (!Occurrences(output, "zendra: closed in")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the question fades in
            zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key y");
        }
        for (size_t tab = 1; tab <= unsaved; ++tab) {
            for (int i = 0; i < 240 && Occurrences(output, "zendra: asking to close unsaved") < tab; ++i)
                Drain(out, output, 250);
            ASSERT_EQ(Occurrences(output, "zendra: asking to close unsaved"), tab) << output;
            zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key n");
        }
        int status = 0;
        ASSERT_TRUE(run.WaitExit(60, status)) << "zendra did not end\n" << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    };

    // The second run says No and is killed before its close: the first run stays, once more.
    {
        Killable run;
        int out = -1;
        std::string output, id;
        ASSERT_NO_FATAL_FAILURE(startAndAnswer(run, out, {}, "n", output, id));
        EXPECT_NE(output.find("zendra: recovered 0 tabs"), std::string::npos) << output;
        run.KillHard();
        close(out);
        EXPECT_EQ(statusFiles().size(), 1u) << "the declined run waits for the next start";
        for (const fs::path& p : firstHistories)
            EXPECT_TRUE(fs::exists(p)) << p;
    }

    // The third run says No again and opens b: its status replaces the first run's, whose
    // history goes. Then it is killed.
    {
        Killable run;
        int out = -1;
        std::string output, id;
        ASSERT_NO_FATAL_FAILURE(startAndAnswer(run, out, {"o", b}, "n", output, id));
        for (int i = 0; i < 240 && !LastSums(output).count(b); ++i)
            Drain(out, output, 250);
        ASSERT_EQ(LastSums(output).count(b), 1u) << output;
        EXPECT_EQ(Occurrences(output, "zendra: asking whether to recover"), 1u) << output;
        EXPECT_TRUE(WaitUntil([&] { return !fs::exists(firstHistories[0]); }, 30)) << "the declined run's history";
        for (const fs::path& p : firstHistories)
            EXPECT_FALSE(fs::exists(p)) << p;
        EXPECT_EQ(statusFiles().size(), 1u);
        run.KillHard();
        close(out);
    }

    // The fourth run is asked once, about the third run alone: Yes brings back b, not a.
    Killable run;
    int out = -1;
    std::string output, id;
    ASSERT_NO_FATAL_FAILURE(startAndAnswer(run, out, {}, "y", output, id));
    EXPECT_EQ(Occurrences(output, "zendra: asking whether to recover"), 1u) << output;
    EXPECT_NE(output.find("zendra: recovered 1 tabs"), std::string::npos) << output;
    const std::map<std::string, std::string> back = LastSums(output);
    EXPECT_EQ(back.count(b), 1u) << output;
    EXPECT_EQ(back.count(a), 0u) << "a tab of the declined run came back\n" << output;
    // b was only opened in the third run: it closes without the save question.
    ASSERT_NO_FATAL_FAILURE(closeNormally(run, out, output, id, 0));
    EXPECT_EQ(Occurrences(output, "zendra: asking to close unsaved"), 0u) << output;
    close(out);
    EXPECT_TRUE(statusFiles().empty());
    EXPECT_TRUE(TempFiles(temp, "his").empty());
}

namespace {

// Where the program said Tab (or the box's opening) put the keys: "132/6" and the rectangle, in
// window coordinates, of each "zendra: focus" line from `from` on, the message box's only.
struct FocusSeen {
    std::string ids;
    int left = 0, top = 0, right = 0, bottom = 0;
};
std::vector<FocusSeen> BoxFocus(const std::string& output, size_t from)
{
    std::vector<FocusSeen> seen;
    for (size_t at = output.find("zendra: focus 132/", from); at != std::string::npos;
         at = output.find("zendra: focus 132/", at + 1)) {
        FocusSeen f;
        char ids[32] = {};
        if (std::sscanf(output.c_str() + at, "zendra: focus %31s at %d,%d,%d,%d", ids, &f.left, &f.top, &f.right,
                        &f.bottom) == 5) {
            f.ids = ids;
            seen.push_back(f);
        }
    }
    return seen;
}

// The inner band of the focus ring (its light accent, 80 145 220) left of the focused control.
bool RingShows(const XServer& xvfb, const zendratest::Geometry& g, const FocusSeen& f)
{
    Screenshot shot;
    if (!TakeScreenshot(xvfb.Display(), shot))
        return false;
    const uint32_t p = zendratest::ShotPixel(shot, g.x + f.left - 2, g.y + (f.top + f.bottom) / 2);
    const int r = int(p >> 16 & 0xFF), gr = int(p >> 8 & 0xFF), b = int(p & 0xFF);
    return std::abs(r - 80) < 30 && std::abs(gr - 145) < 30 && std::abs(b - 220) < 30;
}

} // namespace

// The restore question by keys, through the real program, over runs killed with photos open:
// the box opens with the keyboard's ring on Yes; Tab walks Yes, No, Yes the same way in every
// run, also after a click on its text; Escape answers No, and the keys are then the album's
// folder tree's. A No and a kill leave the killed run for the next start; a No and the normal
// close end it, and the next start asks nothing. Yes brings tabs back: the photo that was only
// opened closes without the save question, the turned one asks.
TEST(ZendraCrash, TheRestoreQuestionByKeysAndWhatANoLeaves)
{
    XServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    zendratest::Home home;
    const std::string a = MakePhoto(home.Pictures() / "a.jpg", 320, 240, 6);
    const std::string b = MakePhoto(home.Pictures() / "b.png", 200, 150, 7);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const fs::path temp = home.root / "tmp" / ("zendra-" + std::to_string(getuid()));
    const auto env = zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}});
    auto statusFiles = [&] { return TempFiles(temp, "ZDStatus"); };

    // A run with both photos, b turned, killed; it asks nothing at its start.
    auto crashWithBoth = [&] {
        Killable run;
        int out = -1;
        ASSERT_TRUE(run.Start({zendratest::kProgram, "--backend=sdl", a, b}, env, out));
        std::string output;
        for (int i = 0; i < 240 && (!LastSums(output).count(a) || !LastSums(output).count(b)); ++i)
            Drain(out, output, 250);
        ASSERT_TRUE(LastSums(output).count(a) && LastSums(output).count(b)) << output;
        EXPECT_EQ(output.find("zendra: asking whether to recover"), std::string::npos) << output;
        const std::string id = WaitForWindow(xvfb);
        ASSERT_FALSE(id.empty());
        const std::string opened = LastSums(output)[b];
        // b's tab, the last opened, is in front.
        zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key ctrl+r");
        for (int i = 0; i < 240 && LastSums(output)[b] == opened; ++i)
            Drain(out, output, 250);
        ASSERT_NE(LastSums(output)[b], opened) << output;
        run.KillHard();
        close(out);
        ASSERT_EQ(statusFiles().size(), 1u);
    };
    ASSERT_NO_FATAL_FAILURE(crashWithBoth());
    const std::vector<fs::path> histories = TempFiles(temp, "his");
    ASSERT_EQ(histories.size(), 2u);

    // A start that asks: the ring on Yes in the screen, Tab twice (after a click on the box's
    // text with `clickText`), then Escape. Returns the run, its output and window.
    std::vector<std::string> sequences;
    auto askAndEscape = [&](Killable& run, int& out, std::string& output, std::string& id, bool clickText) {
        ASSERT_TRUE(run.Start({zendratest::kProgram, "--backend=sdl"}, env, out));
        ASSERT_TRUE(ReadUntil(out, "zendra: asking whether to recover", std::chrono::seconds(60), output)) << output;
        const size_t asking = output.find("zendra: asking whether to recover");
        id = WaitForWindow(xvfb);
        ASSERT_FALSE(id.empty()) << output;
        const zendratest::Geometry g = zendratest::WindowGeometry(xvfb, id);
        // Its keys are placed before it says it is up; a loaded machine may take longer than
        // the fade-in to get there.
        if (output.find(zendratest::kDialogUp, asking) == std::string::npos) {
            std::string more = output.substr(asking);
            ASSERT_TRUE(ReadUntil(out, zendratest::kDialogUp, std::chrono::seconds(60), more)) << output << more;
            output += more.substr(output.size() - asking);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the question fades in
        Drain(out, output, 100);
        const std::vector<FocusSeen> first = BoxFocus(output, asking);
        ASSERT_FALSE(first.empty()) << "the box put the keys nowhere\n" << output;
        EXPECT_EQ(first.back().ids, "132/6") << "the keys start on Yes";
        EXPECT_TRUE(RingShows(xvfb, g, first.back())) << "no ring to be seen around Yes";
        if (clickText) // as a user brings the window to the front: the text, above the buttons
            zendratest::Xdo(xvfb, "mousemove " + std::to_string(g.x + first.back().left + 10) + " " +
                                      std::to_string(g.y + first.back().top - 80) + " sleep 0.3 click 1 sleep 0.3");
        const size_t tabs = output.size();
        for (int i = 0; i < 2; ++i) {
            zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key Tab");
            for (int w = 0; w < 40 && BoxFocus(output, tabs).size() < size_t(i + 1); ++w)
                Drain(out, output, 250);
        }
        std::string sequence;
        for (const FocusSeen& f : BoxFocus(output, tabs))
            sequence += f.ids + " ";
        sequences.push_back(sequence);
        const std::vector<FocusSeen> walked = BoxFocus(output, tabs);
        if (!walked.empty()) {
            EXPECT_TRUE(RingShows(xvfb, g, walked.back())) << "no ring after Tab";
        }
        zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key Escape");
        for (int i = 0; i < 120 && output.find("zendra: recovered ") == std::string::npos; ++i)
            Drain(out, output, 250);
        EXPECT_NE(output.find("zendra: recovered 0 tabs"), std::string::npos) << "Escape did not answer No\n" << output;
        // The album is in front, and the box gave the keys back to its folder tree: Down walks
        // from Pictures to the folder below it, with no Tab or click first.
        const std::string shownLine = "zendra: folder shown ";
        const size_t shown = Occurrences(output, shownLine);
        zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key Down");
        for (int i = 0; i < 40 && Occurrences(output, shownLine) == shown; ++i)
            Drain(out, output, 250);
        const size_t last = output.rfind(shownLine);
        ASSERT_GT(Occurrences(output, shownLine), shown) << "Down after the No moved no folder\n" << output;
        EXPECT_NE(output.substr(last + shownLine.size(), output.find('\n', last) - last - shownLine.size()),
                  home.Pictures().string() + "/")
            << output;
    };

    // Escape (No), then killed: the crashed run is kept, and asked about again.
    {
        Killable run;
        int out = -1;
        std::string output, id;
        ASSERT_NO_FATAL_FAILURE(askAndEscape(run, out, output, id, true));
        run.KillHard();
        close(out);
        EXPECT_EQ(statusFiles().size(), 1u) << "a No before a kill keeps the crashed run";
        for (const fs::path& p : histories)
            EXPECT_TRUE(fs::exists(p)) << p;
    }
    // Escape (No) again, then the normal close: nothing is left.
    {
        Killable run;
        int out = -1;
        std::string output, id;
        ASSERT_NO_FATAL_FAILURE(askAndEscape(run, out, output, id, false));
        const zendratest::Geometry g = zendratest::WindowGeometry(xvfb, id);
        const size_t asked = Occurrences(output, "zendra: asked ");
        zendratest::Xdo(xvfb, "mousemove " + std::to_string(g.x + g.width - 19) + " " + std::to_string(g.y + 15) +
                                  " sleep 0.3 click 1");
        for (int i = 0; i < 120 && Occurrences(output, "zendra: asked ") == asked; ++i)
            Drain(out, output, 250);
        std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the question fades in
        zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key y");
        int status = 0;
        ASSERT_TRUE(run.WaitExit(60, status)) << "zendra did not end\n" << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        close(out);
        EXPECT_TRUE(statusFiles().empty()) << "the declined run outlived the normal close";
        for (const fs::path& p : histories)
            EXPECT_FALSE(fs::exists(p)) << p;
    }
    ASSERT_EQ(sequences.size(), 2u);
    EXPECT_EQ(sequences[0], "132/7 132/6 ") << "Tab from Yes: No, then Yes";
    EXPECT_EQ(sequences[1], sequences[0]) << "Tab walked otherwise in the second run";

    // The next start asks nothing; it opens both photos, turns b and is killed.
    ASSERT_NO_FATAL_FAILURE(crashWithBoth());

    // Enter takes Yes: both come back. The normal close asks about b alone.
    Killable run;
    int out = -1;
    ASSERT_TRUE(run.Start({zendratest::kProgram, "--backend=sdl"}, env, out));
    std::string output;
    ASSERT_TRUE(ReadUntil(out, "zendra: asking whether to recover", std::chrono::seconds(60), output)) << output;
    const std::string id = WaitForWindow(xvfb);
    ASSERT_FALSE(id.empty()) << output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " sleep 0.2 key Return");
    for (int i = 0; i < 240 && output.find("zendra: recovered ") == std::string::npos; ++i)
        Drain(out, output, 250);
    ASSERT_NE(output.find("zendra: recovered 2 tabs"), std::string::npos) << output;
    const zendratest::Geometry g = zendratest::WindowGeometry(xvfb, id);
    const size_t asked = Occurrences(output, "zendra: asked ");
    zendratest::Xdo(xvfb, "mousemove " + std::to_string(g.x + g.width - 19) + " " + std::to_string(g.y + 15) +
                              " sleep 0.3 click 1");
    for (int i = 0; i < 120 && Occurrences(output, "zendra: asked ") == asked; ++i)
        Drain(out, output, 250);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key y");
    for (int i = 0; i < 120 && !Occurrences(output, "zendra: asking to close unsaved"); ++i)
        Drain(out, output, 250);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key n"); // b's question: close without saving
    int status = 0;
    const bool ended = run.WaitExit(60, status);
    Drain(out, output, 200);
    ASSERT_TRUE(ended) << "zendra did not end (another question?)\n" << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(Occurrences(output, "zendra: asking to close unsaved"), 1u) << output;
    EXPECT_NE(output.find("zendra: asking to close unsaved " + b), std::string::npos) << "the turned photo asks\n" << output;
    EXPECT_EQ(output.find("zendra: asking to close unsaved " + a), std::string::npos)
        << "the photo that was only opened asked\n" << output;
    close(out);
}
