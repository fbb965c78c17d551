// The pictures of the click-to-sample dialogs, in the generator's shared look (SkinGlyphs.h).
#include "tools/SkinGlyphs.h"
#include "tools/SkinImages.h"

namespace tools {

namespace {

// Cursor 156, 32 x 32: the pick cursor of spot metering and white balance, a ring with a cross
// hair whose centre is the hot spot (16, 15); the centre pixel stays open, so the sampled spot
// shows through. Opaque light pixels show white, dark ones black.
void DrawSampleCursor(SkinCanvas& c)
{
    const Rgba black = Grey(0), white = Grey(255);
    const float cx = 16.5f, cy = 15.5f;
    c.StrokeCircle(cx, cy, 7.5f, 3.4f, black);
    c.StrokeCircle(cx, cy, 7.5f, 1.3f, white);
    for (const auto& [x0, y0, x1, y1] : {std::array<float, 4>{cx, 1.5f, cx, cy - 3},
                                         std::array<float, 4>{cx, cy + 3, cx, 29.5f},
                                         std::array<float, 4>{2.5f, cy, cx - 3, cy},
                                         std::array<float, 4>{cx + 3, cy, 30.5f, cy}}) {
        c.StrokeLine({{x0, y0}, {x1, y1}}, 3.2f, black);
        c.StrokeLine({{x0, y0}, {x1, y1}}, 1.2f, white);
    }
}

} // namespace

const std::vector<SkinImage>& SampleSkinImages()
{
    static const std::vector<SkinImage> images = {
        {u"cursor156.png", 32, 32, 0, true, false, DrawSampleCursor},
    };
    return images;
}

} // namespace tools
