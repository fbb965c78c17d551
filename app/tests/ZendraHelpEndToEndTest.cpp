// The help as a user reaches it: F1 in the album, in an editor tab and over a dialog, in English
// and in German, and a computer with no web browser. The program runs under a private X server
// with a PATH of our own: its `xdg-open` notes what it is asked to open.
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;

bool WritePhoto(const fs::path& path)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, 120, 80))
        return false;
    for (uint32_t i = 0; i < image.pixelCount; ++i) {
        uint8_t* p = image.data + size_t(i) * 4;
        p[0] = p[1] = p[2] = uint8_t(i % 200);
        p[3] = 255;
    }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok;
}

void WriteScript(const fs::path& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

std::vector<std::string> Lines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The page a file address names is there, and so is its section.
bool PageHasSection(const std::string& url)
{
    if (url.rfind("file://", 0) != 0)
        return false;
    const size_t hash = url.find('#');
    std::ifstream in(url.substr(7, hash == std::string::npos ? std::string::npos : hash - 7));
    if (!in)
        return false;
    if (hash == std::string::npos)
        return true;
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return html.find("id=\"" + url.substr(hash + 1) + "\"") != std::string::npos;
}

} // namespace

TEST(ZendraHelpEndToEnd, F1OpensThePageOfWhatIsInFrontInTheInterfacesLanguage)
{
    zendratest::Session z;
    const fs::path bin = z.home.root / "bin", opened = z.home.root / "opened.txt", photo = z.home.root / "help.png";
    fs::create_directories(bin);
    ASSERT_TRUE(WritePhoto(photo));
    WriteScript(bin / "firefox", "exit 0");
    WriteScript(bin / "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"PATH", bin.string()}, {"BROWSER", ""}, {"ZENDRA_SAVE_TILE", "0"}};
    ASSERT_TRUE(z.Start(photo, env)) << z.output;
    auto key = [&](const std::string& k, double after = 0.5) {
        z.Xdo("windowfocus --sync " + z.id + " key " + k + " sleep " + std::to_string(after));
    };
    // F1, then the address the opener was given.
    auto help = [&]() -> std::string {
        const size_t before = Lines(opened).size();
        key("F1");
        if (!z.WaitFor([&] { return Lines(opened).size() > before; }, 15))
            return "(nothing opened)";
        return Lines(opened).back();
    };

    std::string url = help();
    EXPECT_TRUE(EndsWith(url, "/help/en/editor.html")) << url;
    EXPECT_TRUE(PageHasSection(url)) << url;
    EXPECT_TRUE(z.WaitLine("zendra: help " + url, 1, 10)) << z.output;

    // Over the save panel: its own section.
    key("ctrl+s", 1.5);
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", 1, 20)) << z.output;
    url = help();
    EXPECT_TRUE(EndsWith(url, "/help/en/save.html#save-panel")) << url;
    EXPECT_TRUE(PageHasSection(url)) << url;
    key("Escape", 1.0);

    // The album tab.
    key("ctrl+Tab", 1.0);
    url = help();
    EXPECT_TRUE(EndsWith(url, "/help/en/album.html")) << url;
    EXPECT_TRUE(z.Close()) << z.output;

    // A German desktop: the German help.
    std::vector<std::pair<std::string, std::string>> german = env;
    german.push_back({"LANG", "de_DE.UTF-8"});
    ASSERT_TRUE(z.Restart(photo, german)) << z.output;
    url = help();
    EXPECT_TRUE(EndsWith(url, "/help/de/editor.html")) << url;
    EXPECT_TRUE(PageHasSection(url)) << url;
}

TEST(ZendraHelpEndToEnd, WithoutABrowserItSaysSoAtOnceAndTheOpenerStaysQuiet)
{
    zendratest::Session z;
    z.readyLine = "zendra: presented";
    z.withStderr = true;
    const fs::path bin = z.home.root / "bin", ran = z.home.root / "ran.txt", empty = z.home.root / "none";
    fs::create_directories(bin);
    fs::create_directories(empty);
    // xdg-open as it is on a computer without a browser: seconds of trying, a line for every
    // browser it tried, then 3.
    WriteScript(bin / "xdg-open", "echo ran >> '" + ran.string() +
                                      "'\n/bin/sleep 2\ni=0\nwhile [ $i -lt 20 ]; do echo "
                                      "\"/usr/bin/xdg-open: 882: firefox: not found\" >&2; i=$((i+1)); done\nexit 3");
    ASSERT_TRUE(z.Start({}, {{"PATH", bin.string()},
                             {"BROWSER", ""},
                             {"XDG_DATA_DIRS", empty.string()},
                             {"XDG_CONFIG_DIRS", empty.string()}}))
        << z.output;
    auto key = [&](const std::string& k) { z.Xdo("windowfocus --sync " + z.id + " key " + k); };
    const std::string says = "zendra: asked No program on this computer shows web pages";

    const auto pressed = std::chrono::steady_clock::now();
    key("F1");
    ASSERT_TRUE(z.WaitLine(says, 1, 10)) << z.output;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count();
    std::printf("the message came %lld ms after F1 was sent\n", static_cast<long long>(took));
    EXPECT_LT(took, 1000) << "the program does not wait for the opener";
    const size_t at = z.output.rfind(says);
    EXPECT_NE(z.output.find("/help/en/album.html", at), std::string::npos) << "names the page: " << z.output;
    EXPECT_FALSE(fs::exists(ran)) << "nothing started with nothing to show the help";

    // With a browser the opener runs, fails late, and the message comes then; its complaints do
    // not reach the terminal.
    key("Return");
    z.Drain(1200);
    WriteScript(bin / "firefox", "exit 1");
    key("F1");
    ASSERT_TRUE(z.WaitLine(says, 2, 20)) << z.output;
    EXPECT_TRUE(fs::exists(ran));
    key("Return");
    z.Drain(1000);
    EXPECT_EQ(Count(z.output, "not found"), 0u) << z.output;
    EXPECT_TRUE(z.Close()) << z.output;
}
