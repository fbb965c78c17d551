// A layer's opacity set by dragging its bar in the layer panel, under a private X server driven by
// xdotool: a photo opened from the command line, a white picture of its size added from a file as
// a layer, its bar pressed at the right end and dragged to the middle. One history step comes of
// the drag, and the picture saved through "other formats" is the photo half covered by white
// (libpng's decode against the blend worked out here: layers mix in linear light).
#include "raster/tests/LibraryDecode.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "imaging/tests/CameraSamples.h"
#include "imaging/tests/Samples16Reference.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// In the window (980 x 610) the session opens: the layer panel's new-layer button, its menu's
// "Layer from file..." row, and the top row's opacity bar (x 835 to 930) at its height.
constexpr int kNewLayerX = 768, kNewLayerY = 225, kFromFileX = 700, kFromFileY = 247;
constexpr int kBarFullX = 927, kBarMiddleX = 882, kBarY = 237;

// How many steps of `name` the last listing of the history holds.
size_t StepsNamed(const std::string& output, const std::string& name)
{
    const size_t from = output.rfind("zendra: step 0 ");
    return from == std::string::npos ? 0 : zendratest::Count(output.substr(from), " name " + name + " payload");
}

} // namespace

TEST(ZendraLayerOpacityEndToEnd, DraggingALayersOpacityBarSetsItAsOneStep)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "leaf.png", white = z.home.root / "white.png", saved = z.home.root / "saved.png";
    ASSERT_TRUE(testutil::Convert(testutil::Quote(testutil::CameraSamplePath("FallenLeaf")) + " -strip", photo.string()));
    ASSERT_TRUE(testutil::Convert("-size 400x250 xc:white", white.string()));
    ASSERT_TRUE(z.Start(photo)) << z.output;

    z.Click(kNewLayerX, kNewLayerY);
    z.Click(kFromFileX, kFromFileY);
    ASSERT_TRUE(z.WaitTextQuestion(z.askSeconds)) << z.output;
    z.Answer(white.string());
    ASSERT_TRUE(z.WaitFor([&] { return StepsNamed(z.output, "Layer from file") + StepsNamed(z.output, "New layer") == 1; },
                          z.shownSeconds))
        << z.output;

    z.Xdo("mousemove " + z.At(kBarFullX, kBarY) + " sleep 0.3 mousedown 1 sleep 0.2");
    for (int x = kBarFullX - 5; x >= kBarMiddleX; x -= 5)
        z.Xdo("mousemove " + z.At(x, kBarY) + " sleep 0.05");
    z.Xdo("mousemove " + z.At(kBarMiddleX, kBarY) + " sleep 0.2 mouseup 1");
    ASSERT_TRUE(z.WaitFor([&] { return StepsNamed(z.output, "Layer opacity") >= 1; }, 20)) << z.output;
    z.Drain(1000);
    z.Shot("layer-opacity-dragged");
    EXPECT_EQ(StepsNamed(z.output, "Layer opacity"), 1u) << z.output;

    ASSERT_TRUE(z.Save(saved, 1)) << z.output;
    EXPECT_TRUE(z.Close()) << z.output;

    // In linear light each pixel is the photo's plus the white's share of what it lacks of
    // white: that share, over the pixels dark enough to tell it, is the layer's opacity.
    const librarydecode::Picture before = librarydecode::LibpngWhole(photo.string());
    const librarydecode::Picture after = librarydecode::LibpngWhole(saved.string());
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    double share = 0;
    size_t counted = 0;
    for (size_t i = 0; i < before.bgra.size(); ++i) {
        if (i % 4 == 3 || before.bgra[i] > 195)
            continue;
        const double photo = samples16::SrgbDecode(before.bgra[i] / 255.0);
        share += (samples16::SrgbDecode(after.bgra[i] / 255.0) - photo) / (1 - photo);
        ++counted;
    }
    ASSERT_GT(counted, 10000u);
    share /= double(counted);
    // The bar's middle, a pixel or two either way.
    EXPECT_NEAR(share, 0.5, 0.04);
}
