// The album with a few photos under a private X server, driven by xdotool keys: the folder
// layout, the key helpers and the reading of the "zendra: focus" lines that key tests share.
#pragma once

#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace albumkeys {

inline bool MakePhoto(const std::filesystem::path& path, const std::string& colour)
{
    return std::system(("convert -size 320x240 xc:'" + colour + "' '" + path.string() + "'").c_str()) == 0;
}

// The path of the last "zendra: focus" line: the ids from the top-level sprite down.
inline std::string LastFocus(const std::string& output)
{
    const size_t at = output.rfind("zendra: focus ");
    if (at == std::string::npos)
        return {};
    const size_t end = output.find(" at ", at);
    return output.substr(at + 14, end == std::string::npos ? std::string::npos : end - at - 14);
}

// The grid and the folder tree, as the focus line names them.
inline const std::string kGrid = "100/1000/102", kFolderTree = "100/1000/100/1000/19";

class Fixture : public ::testing::Test {
protected:
    zendratest::Session z;
    std::filesystem::path pictures;

    void SetUp() override
    {
        z.readyLine = "zendra: presented";
        pictures = z.home.Pictures();
        std::filesystem::create_directories(pictures / "trip");
        // In the grid, by name with the folders first: "..", "trip", a, b, c.
        ASSERT_TRUE(MakePhoto(pictures / "a.jpg", "#C02020"));
        ASSERT_TRUE(MakePhoto(pictures / "b.jpg", "#20A020"));
        ASSERT_TRUE(MakePhoto(pictures / "c.jpg", "#2040C0"));
        ASSERT_TRUE(MakePhoto(pictures / "trip" / "t.jpg", "#C0C020"));
    }
    void Keys(const std::string& keys, double after = 0.5)
    {
        z.Xdo("windowfocus --sync " + z.id + " key --delay 150 " + keys + " sleep " + std::to_string(after));
    }
    // Presses Tab until the focus line names `path` (at most `limit` presses).
    bool TabTo(const std::string& path, int limit = 30)
    {
        for (int i = 0; i < limit && LastFocus(z.output) != path; ++i) {
            const size_t before = zendratest::Count(z.output, "zendra: focus ");
            Keys("Tab", 0.2);
            z.WaitFor([&] { return zendratest::Count(z.output, "zendra: focus ") > before; }, 5);
        }
        return LastFocus(z.output) == path;
    }
};

} // namespace albumkeys
