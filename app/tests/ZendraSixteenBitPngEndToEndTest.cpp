// A 16-bit PNG of a camera photo, larger than the screen, opened as a user opens it (`zendra o
// PATH`): its reduced picture shows first, then the document, which holds the file's samples at
// 16 bits (libpng's decode through a model of the working picture), and the screen shows the
// photo.
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/tests/Samples16Reference.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The checksum the program prints of a tab's document: FNV-1a over its width, height and
// each layer's pixels.
uint64_t Fnv(const std::vector<uint16_t>& bgra, int32_t width, int32_t height)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(&width, sizeof width);
    mix(&height, sizeof height);
    mix(bgra.data(), bgra.size() * 2);
    return h;
}

} // namespace

TEST(ZendraSixteenBitPngEndToEnd, TheEditorShowsA16BitPngAndKeepsItsSixteenBits)
{
    BuildGammaTables();
    zendratest::Session z;
    // 2400 x 1500: larger than the screen, so its tab waits for the reduced picture first.
    const fs::path stored = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos16/ColorfulCups16.png";
    const fs::path photo = z.home.root / "cups16.png";
    ASSERT_TRUE(testutil::Convert(testutil::Quote(stored.string()) + " -resize 2400x1500! -depth 16", photo.string()));
    const samples16::Samples s = samples16::ReadPng(photo.string());
    ASSERT_EQ(s.width, 2400);
    ASSERT_EQ(s.channels, 3);
    const samples16::Expected want = samples16::WorkingOf(s);

    // What the program's own open makes of the file here, held against the model: the program's
    // checksum then tells that its document is this one.
    CZDDoc doc;
    ASSERT_EQ(doc.OpenImage(photo.u16string()), 1);
    const ImageBuffer16& layer = doc.GetLayer(0)->pixels;
    ASSERT_EQ(layer.width, 2400);
    const samples16::Distance d = samples16::Compare(layer.data, want);
    EXPECT_LE(d.colour, 2);
    EXPECT_EQ(d.alpha, 0);
    char sum[64];
    std::snprintf(sum, sizeof sum, "2400x1500 %016llx",
                  (unsigned long long)Fnv(std::vector<uint16_t>(layer.data, layer.data + size_t(layer.pixelCount) * 4), 2400, 1500));

    ASSERT_TRUE(z.Start(photo)) << z.output;
    const std::string head = "zendra: tab " + photo.string() + " ";
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(head) != std::string::npos; }, z.shownSeconds)) << z.output;
    z.Drain(1500);
    EXPECT_NE(z.output.find("zendra: opening " + photo.string() + " shows "), std::string::npos)
        << "the reduced picture came first\n" << z.output;
    const size_t at = z.output.find(head) + head.size();
    EXPECT_EQ(z.output.substr(at, z.output.find('\n', at) - at), sum) << "the document holds the file's 16-bit samples";

    // The screen shows the photo: blocks of it where the canvas puts them, against the file's
    // own sRGB levels (the editor shows sRGB), both averaged over the block in linear light (as a
    // reduced view mixes the picture's light); the block on the screen may stand a few pixels
    // off the place worked out from the canvas's rectangle.
    const size_t line = z.output.rfind("zendra: canvas picture ");
    ASSERT_NE(line, std::string::npos) << z.output;
    int l, t, r, b, wl, wt, wr, wb;
    double zoom;
    ASSERT_EQ(std::sscanf(z.output.c_str() + line, "zendra: canvas picture %d,%d,%d,%d zoom %lf window %d,%d,%d,%d", &l, &t, &r, &b,
                          &zoom, &wl, &wt, &wr, &wb),
              9);
    testx::Screenshot shot;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), shot));
    z.Shot("sixteen-bit-png");
    const int side = 9;
    auto shown = [&](int cx, int cy, double rgb[3]) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const uint32_t p = zendratest::ShotPixel(shot, cx - side / 2 + x, cy - side / 2 + y);
                if (p == 0xFFFFFFFFu)
                    return false;
                for (int k = 0; k < 3; ++k)
                    rgb[k] += samples16::SrgbDecode(double(p >> (16 - 8 * k) & 0xFF) / 255) / (side * side);
            }
        return true;
    };
    for (const auto& [fx, fy] : {std::pair{0.25, 0.25}, {0.5, 0.5}, {0.75, 0.3}, {0.3, 0.7}, {0.8, 0.8}}) {
        SCOPED_TRACE(testing::Message() << "block at " << fx << ", " << fy);
        // The block of the document under side x side screen pixels there.
        const double perPixel = 2400.0 / (wr - wl);
        const int x0 = int(fx * 2400 - side * perPixel / 2), x1 = int(fx * 2400 + side * perPixel / 2);
        const int y0 = int(fy * 1500 - side * perPixel / 2), y1 = int(fy * 1500 + side * perPixel / 2);
        double file[3] = {0, 0, 0};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < 3; ++k)
                    file[k] += samples16::SrgbDecode(s.v[(size_t(y) * 2400 + size_t(x)) * 3 + size_t(k)] / 65535.0) /
                               double((x1 - x0) * (y1 - y0));
        const int cx = z.g.x + wl + int(fx * (wr - wl)), cy = z.g.y + wt + int(fy * (wb - wt));
        double nearest = 255;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                double rgb[3];
                ASSERT_TRUE(shown(cx + dx, cy + dy, rgb)) << "on the screen";
                double worst = 0;
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(255 * samples16::SrgbEncode(rgb[k]) - 255 * samples16::SrgbEncode(file[k])));
                nearest = std::min(nearest, worst);
            }
        EXPECT_LE(nearest, 3.0);
    }
    EXPECT_TRUE(z.Close()) << z.output;
}
