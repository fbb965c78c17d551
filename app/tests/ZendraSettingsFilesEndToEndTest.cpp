// Settings files the user did not write, and saves through links, in the running program under a
// private X server, driven by xdotool: a config.dat of random bytes is named at the start (in
// English and in German) and kept aside when the user takes fresh settings (Yes), or left as it
// is with No (and the terminal blames no display); a 60 MiB
// "jpgsave.set" of one-byte records leaves Ctrl+S's save panel opening at once with the records
// a list holds; an empty, one-byte or size-0 "lockratio.set" still opens the crop tool's
// "Proportions" dialog, and one of records larger than ours is said and opens it without
// presets; a save onto a link to a pipe names the path and hangs nothing.
#include "ZendraFailurePlaces.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;

std::vector<uint8_t> Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool WritePhoto(const fs::path& path)
{
    return std::system(("convert -size 320x240 gradient:'#3060C0'-'#E0A040' '" + path.string() + "' >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()) == 0;
}

// The save panel's tiles (window points), as the editor's Ctrl+S shows it.
constexpr int kSaveBackTileX = 523, kSaveBackTileY = 200, kPngTileX = 404, kPngTileY = 404;

struct Session : zendratest::Session {
    void Key(const std::string& keys) { Xdo("windowfocus --sync " + id + " sleep 0.2 key " + keys); }
    // Ctrl+S, once the panel is up; false when it does not come.
    bool OpenSavePanel(size_t& panels)
    {
        Key("ctrl+s");
        if (!WaitLine("zendra: save panel shown", ++panels, 30))
            return false;
        if (!WaitUpAfter("zendra: save panel shown", 30)) // it takes input as it fades in
            return false;
        return true;
    }
    // A box's OK (or Yes), once it is up.
    void AnswerBox(const char* key)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(900)); // the box fades in
        Key(key);
    }
};

} // namespace

TEST(ZendraSettingsFilesEndToEnd, AConfigFileOfRandomBytesIsNamedAndKeptAsideWhenFreshSettingsAreChosen)
{
    std::vector<uint8_t> junk(5000);
    std::mt19937 random(60);
    for (uint8_t& b : junk)
        b = uint8_t(random());
    junk[1] = 0x21; // 0x9C21 favourites announced: more than the program ever writes
    junk[2] = 0x9C;
    // No in English, Yes in German (whose Yes is on "j"): the question in the interface's
    // language names the file and where it is kept.
    const struct {
        const char* answer;
        const char* locale;
        std::string asked, keptAs;
    } cases[] = {
        {"n", "en_GB.UTF-8", "The settings file ", "The damaged file is kept as "},
        {"j", "de_DE.UTF-8", "Die Einstellungsdatei ", "Die beschädigte Datei wird als "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " " + c.locale);
        Session z;
        z.withStderr = true; // a refused start blames no display
        const fs::path config = z.home.root / "data" / "Zendra" / "config.dat";
        const fs::path bad = config.string() + ".bad";
        WriteBytes(config, junk);
        z.readyLine = "zendra: asked " + c.asked + config.string();
        ASSERT_TRUE(z.Start({}, {{"LANG", c.locale}})) << z.output;
        z.Drain(500);
        EXPECT_NE(z.output.find(c.keptAs + bad.string()), std::string::npos) << z.output;
        z.yesKey = c.answer[0] == 'j' ? "j" : "y";
        z.Shot(std::string("config-damaged-") + c.answer + "-" + std::string(c.locale, 2));
        z.AnswerBox(c.answer);
        if (c.answer[0] == 'n') {
            // The start ends, and the file stays as it was for the user to look at.
            int status = 0;
            ASSERT_TRUE(z.program.WaitExit(60, status)) << z.output;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(Bytes(config), junk);
            EXPECT_FALSE(fs::exists(bad));
            z.Drain(300);
            EXPECT_EQ(z.output.find("cannot open display"), std::string::npos) << z.output;
            continue;
        }
        // Fresh settings: the album comes, the damaged bytes are kept aside whole and a sound file
        // (version 1, no favourites) takes the name at once.
        ASSERT_TRUE(z.WaitLine("zendra: presented", 1, 60)) << z.output;
        EXPECT_EQ(Bytes(bad), junk);
        const std::vector<uint8_t> fresh = Bytes(config);
        ASSERT_GE(fresh.size(), 7u);
        EXPECT_EQ(fresh[0], 1);
        EXPECT_EQ(fresh[1] | fresh[2] << 8, 0);
        EXPECT_TRUE(z.Close()) << z.output;
        EXPECT_EQ(Bytes(bad), junk);
        z.readyLine = "zendra: presented";
        ASSERT_TRUE(z.Restart({}, {{"LANG", c.locale}})) << z.output;
        EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << "the next start reads the fresh file: " << z.output;
        EXPECT_TRUE(z.Close()) << z.output;
    }
}

TEST(ZendraSettingsFilesEndToEnd, AHugeJpegPresetFileOfOneByteRecordsLeavesCtrlSWorking)
{
    Session z;
    // 60 MiB (sparse) of one-byte records: every byte would zero-extend to a 2432-byte preset.
    const fs::path presets = z.home.root / "config" / "Velmora Softwares" / "jpgsave.set";
    std::vector<uint8_t> head = {1, 0};
    for (int i = 0; i < 4000; ++i)
        head.push_back(uint8_t('A' + i % 26));
    WriteBytes(presets, head);
    ASSERT_EQ(truncate(presets.c_str(), 60 << 20), 0);
    const fs::path photo = z.home.root / "photo.jpg", saved = z.home.root / "saved.png";
    ASSERT_TRUE(WritePhoto(photo));
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
    size_t panels = 0;
    ASSERT_TRUE(z.OpenSavePanel(panels)) << z.output;
    EXPECT_EQ(Count(z.output, "zendra: save panel shown, 1024 presets"), 1u) << "the first 1024 records: " << z.output;
    z.Shot("save-panel-huge-presets");
    // The panel works: its PNG tile saves.
    z.Click(kPngTileX, kPngTileY, 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", 1, 20)) << z.output;
    z.Answer(saved.string());
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(saved); }, 30)) << z.output;
    EXPECT_EQ(fs::file_size(presets), size_t(60) << 20) << "only read";
    EXPECT_TRUE(z.Close()) << z.output;
}

TEST(ZendraSettingsFilesEndToEnd, ProportionsOpensItsDialogWhateverLittleTheRatioFileHolds)
{
    Session z;
    const fs::path ratio = z.home.root / "config" / "Velmora Softwares" / "lockratio.set";
    const fs::path photo = z.home.root / "photo.jpg";
    ASSERT_TRUE(WritePhoto(photo));
    WriteBytes(ratio, {});
    ASSERT_TRUE(z.Start(photo)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The crop tool (the tool page's third row, first column), then its "Proportions" item.
    z.Xdo("mousemove " + z.At(769, 176) + " sleep 0.3 click 1 sleep 0.8");
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"empty", {}}, {"one byte", {72}}, {"record size 0", {0, 0, 'x', 0, 0, 0}}};
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        WriteBytes(ratio, bytes);
        const size_t focus = Count(z.output, "zendra: focus ");
        z.Xdo("mousemove " + z.At(554, 92) + " sleep 0.3 click 1 sleep 1.2");
        z.Shot(std::string("proportions-") + what);
        // Tab walks the controls of the dialog that is up: the ratio dialog's (template 139).
        z.Key("Tab");
        ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: focus ") > focus; }, 10)) << z.output;
        const std::string said = z.output.substr(z.output.rfind("zendra: focus "));
        EXPECT_EQ(said.rfind("zendra: focus 139/", 0), 0u) << "the ratio dialog is up: " << said;
        z.Key("Escape");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    // Records larger than ours (a size field of 73): the presets cannot be read, which is said,
    // naming the file, and the dialog opens without them.
    const zendratest::Texts texts(zendratest::kEnglish);
    WriteBytes(ratio, {73, 0, 'W', 0, 'i', 0, 'd', 0, 'e', 0});
    z.Xdo("mousemove " + z.At(554, 92) + " sleep 0.3 click 1");
    const std::string unread = texts.Filled(u"ratioPresetsUnreadable", {ratio.string()});
    ASSERT_TRUE(z.WaitLine("zendra: asked " + unread + "\n", 1, 20)) << unread << "\n" << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    z.Shot("proportions-unreadable");
    z.Key("Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const size_t focus = Count(z.output, "zendra: focus ");
    z.Key("Tab");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: focus ") > focus; }, 10)) << z.output;
    const std::string said = z.output.substr(z.output.rfind("zendra: focus "));
    EXPECT_EQ(said.rfind("zendra: focus 139/", 0), 0u) << "the ratio dialog is up without presets: " << said;
    z.Key("Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(Bytes(ratio).size(), 10u) << "the file is left as it was";
    EXPECT_TRUE(z.Close()) << z.output;
}

TEST(ZendraSettingsFilesEndToEnd, ASaveOntoALinkToAPipeNamesThePathAndNothingHangs)
{
    Session z;
    const fs::path pipe = z.home.root / "pipe", link = z.home.root / "out.png", photo = z.home.root / "photo.png";
    const fs::path other = z.home.root / "other.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(symlink(pipe.c_str(), link.c_str()), 0);
    ASSERT_TRUE(WritePhoto(photo));
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
    const std::string refused = "zendra: asked " + link.string() + " was not written: it is a link to " + pipe.string() +
                                ", which is a pipe, not a file.";
    size_t panels = 0, questions = 0;

    // The PNG tile, the link typed as the path: refused at once, naming it.
    ASSERT_TRUE(z.OpenSavePanel(panels)) << z.output;
    z.Click(kPngTileX, kPngTileY, 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", ++questions, 20)) << z.output;
    z.Answer(link.string());
    ASSERT_TRUE(z.WaitLine(refused, 1, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(900)); // the box fades in
    z.Shot("save-link-to-pipe");
    z.Key("Return");
    z.Key("Escape"); // the panel stays open after a failed save

    // The photo's own file becomes a link to the pipe: saving back over it is refused by the
    // writer itself, naming the path.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    fs::remove(photo);
    ASSERT_EQ(symlink(pipe.c_str(), photo.c_str()), 0);
    ASSERT_TRUE(z.OpenSavePanel(panels)) << z.output;
    z.Click(kSaveBackTileX, kSaveBackTileY, 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: asked Replace the original photo?", 1, 20)) << z.output;
    z.AnswerBox("y");
    const std::string refusedBack = "zendra: asked " + photo.string() + " was not written: it is a link to " +
                                    pipe.string() + ", which is a pipe, not a file.";
    ASSERT_TRUE(z.WaitLine(refusedBack, 1, 30)) << z.output;
    z.AnswerBox("Return");
    z.Key("Escape");

    // Nothing hangs: the next save goes through, the pipe and the links are as they were.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(z.OpenSavePanel(panels)) << z.output;
    z.Click(kPngTileX, kPngTileY, 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", ++questions, 20)) << z.output;
    z.Answer(other.string());
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(other); }, 30)) << z.output;
    struct stat st {};
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(photo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(z.Close()) << z.output;
}
