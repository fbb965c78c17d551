// The banded JPEG decode that keeps only a ring of rows: every row reaches the conversion as
// libjpeg decodes it, whatever the pace of the conversion, and a conversion that gives up ends
// the decode instead of leaving the decoder waiting for rows that are never taken.
#include "imaging/JpegBands.h"

#include "imaging/tests/LibjpegReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::vector<uint8_t> bytes(size_t(fs::file_size(path)));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const size_t n = f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    if (f)
        std::fclose(f);
    bytes.resize(n);
    return bytes;
}

struct Decoded {
    bool ok = false, banded = false;
    int keptRows = 0;             // rows the 8-bit picture held
    std::vector<uint8_t> rgb;     // every row as the conversion saw it, R, G, B
    std::vector<int> rowsSeen;    // how often the conversion saw each row
};

// Decodes with a conversion that copies each row's colours out; `pause` slows each band,
// `failAt` makes the band holding that row fail.
Decoded Decode(const std::vector<uint8_t>& bytes, JpegBandKeep keep, std::chrono::milliseconds pause, int failAt = -1)
{
    Decoded d;
    int width = 0;
    const JpegBandBegin begin = [&](int w, int h, bool& banded) {
        width = w;
        d.rgb.assign(size_t(w) * size_t(h) * 3, 0);
        d.rowsSeen.assign(size_t(h), 0);
        return banded = true;
    };
    const JpegBandRows convert = [&](uint8_t* rows, int w, int first, int end) {
        if (w != width)
            return false;
        if (failAt >= first && failAt < end)
            return false;
        std::this_thread::sleep_for(pause);
        for (int y = first; y < end; ++y) {
            const uint8_t* s = rows + size_t(y - first) * size_t(w) * 4;
            uint8_t* t = d.rgb.data() + size_t(y) * size_t(w) * 3;
            for (int x = 0; x < w; ++x, s += 4, t += 3)
                t[0] = s[2], t[1] = s[1], t[2] = s[0];
            ++d.rowsSeen[size_t(y)];
        }
        return true;
    };
    ImageBuffer8 picture{};
    d.ok = DecodeJpegInBands(bytes.data(), bytes.size(), picture, begin, convert, d.banded, keep);
    d.keptRows = picture.height;
    FreeImageBuffer(picture);
    return d;
}

} // namespace

TEST(JpegBands, TheRingHandsEveryRowAsLibjpegDecodesIt)
{
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp ? tmp : "/tmp") / ("jpeg-bands-" + std::to_string(getpid()));
    fs::create_directories(folder);
    struct Case {
        std::string name;
        fs::path file;
        int keptRows; // with the ring; 0: the picture's height (too short for a ring)
    };
    std::vector<Case> cases;
    // Heights around the ring's 512 rows and the decoder's reports of 32, one scan and several.
    const struct {
        const char* name;
        int w, h;
        testutil::JpegLayout layout;
    } made[] = {
        {"4:2:0, 512 rows", 301, 512, {3, 2, 2, false, 90}},
        {"4:2:0, 513 rows", 301, 513, {3, 2, 2, false, 90}},
        {"4:2:2, 1000 rows", 173, 1000, {3, 2, 1, false, 88}},
        {"progressive 4:2:0, 1201 rows", 211, 1201, {3, 2, 2, true, 90}},
        {"grey, 777 rows", 90, 777, {1, 1, 1, false, 90}},
    };
    for (const auto& m : made) {
        const fs::path file = folder / (std::to_string(&m - made) + ".jpg");
        ASSERT_TRUE(testutil::WriteLibjpegFile(file.string(), testutil::TextPage(m.w, m.h, uint32_t(m.h)), m.layout));
        cases.push_back({m.name, file, m.h > 512 ? 512 : 0});
    }
    // A real camera photo (Canon EOS 400D, MATE's Storm, 1920 x 1280).
    const fs::path storm = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    if (fs::exists(storm))
        cases.push_back({"Storm", storm, 512});
    else
        ADD_FAILURE() << storm << " is not installed (scripts/setup.sh test)";

    for (const Case& c : cases) {
        for (int pause : {0, 3}) {
            SCOPED_TRACE(c.name + ", pause " + std::to_string(pause) + " ms");
            testutil::RgbPicture want;
            ASSERT_TRUE(testutil::ReadLibjpegFile(c.file.string(), want));
            const std::vector<uint8_t> bytes = FileBytes(c.file);
            for (JpegBandKeep keep : {JpegBandKeep::Whole, JpegBandKeep::Ring}) {
                const Decoded d = Decode(bytes, keep, std::chrono::milliseconds(pause));
                ASSERT_TRUE(d.ok);
                EXPECT_TRUE(d.banded);
                EXPECT_EQ(d.keptRows, keep == JpegBandKeep::Ring && c.keptRows ? c.keptRows : want.h);
                EXPECT_TRUE(std::all_of(d.rowsSeen.begin(), d.rowsSeen.end(), [](int n) { return n == 1; }))
                    << "each row once";
                EXPECT_TRUE(d.rgb == want.rgb) << "libjpeg's decode, row for row";
            }
        }
    }
    fs::remove_all(folder);
}

// A conversion that fails, early or late, with the decoder held back by the ring or not: the
// decode reports the failure and returns.
TEST(JpegBands, AConversionThatFailsEndsTheDecode)
{
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp ? tmp : "/tmp") / ("jpeg-bands-fail-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "tall.jpg";
    ASSERT_TRUE(testutil::WriteLibjpegFile(file.string(), testutil::TextPage(160, 2000, 5), {3, 2, 2, false, 90}));
    const std::vector<uint8_t> bytes = FileBytes(file);
    for (int failAt : {0, 200, 700, 1999})
        for (JpegBandKeep keep : {JpegBandKeep::Whole, JpegBandKeep::Ring}) {
            SCOPED_TRACE("fails at row " + std::to_string(failAt) + (keep == JpegBandKeep::Ring ? ", ring" : ""));
            const Decoded d = Decode(bytes, keep, std::chrono::milliseconds(1), failAt);
            EXPECT_FALSE(d.ok);
            EXPECT_EQ(d.rowsSeen[size_t(failAt)], 0);
        }
    fs::remove_all(folder);
}
