// The busy ring, four samples a pixel with one square root and one arc tangent each; meant for
// small sprites.
#include "ui/Progress.h"

#include "imaging/Draw8.h"
#include "platform/Format.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr double kPi = 3.14159265359;
}

// Alpha of one sample at offset (u, v) from the centre: 192 on the inner band (0.37r to 0.4r), 144
// on the middle band (0.5r to 0.75r), 96 on the outer band (0.8r to r), 0 elsewhere. The inner and
// outer bands leave a 10-degree gap just past angle b; the middle band leaves a 22-degree gap that
// moves with a.
int ProgressRingSample(double u, double v, int radius, int a, int b)
{
    const double r = radius;
    const double d = std::sqrt(u * u + v * v);
    // atan of the quotient: opposite points share an angle, so patterns repeat every 180
    // degrees; v = 0 gives atan(+-inf).
    const double q = v == 0 ? (u >= 0 ? INFINITY : -INFINITY) : u / v;
    // atan lies between -90 and 90 degrees, so theta runs from 90 to 270; q = 0 gives theta near
    // 180.
    const int theta = int((std::atan(q) + kPi) * 180 / kPi);
    if (d < 0.5 * r)
        return d > 0.37 * r && d < 0.4 * r && (theta - b + 360) % 180 > 10 ? 192 : 0;
    if (d < 0.75 * r) {
        const int m = (a + theta) % 180;
        return m >= 11 && m <= 169 ? 144 : 0;
    }
    return d > 0.8 * r && d < r && (theta - b + 360) % 180 > 10 ? 96 : 0;
}

CSProgress::CSProgress()
{
    SetFlags(0x3);
    SetEnabled(1);
}

CSProgress::~CSProgress()
{
    FreeImageBuffer(m_percent);
}

int CSProgress::OnDraw(uint32_t t)
{
    if (!m_image.data)
        return 0;
    const int radius = std::min(m_image.width, m_image.height) / 2;
    // a advances by one every 100 ticks of t and b by one every 50, wrapping at 360, so the two
    // gaps turn at different speeds.
    const int a = int(t / 100);
    const int b = int((t / 50) % 360);
    std::memset(m_image.data, 0, m_image.byteSize);
    // Only the top-left square of side 2 * radius is drawn; a 41-pixel-wide image gives radius 20,
    // so its last column keeps the cleared zero.
    for (int i = 0; i < 2 * radius; ++i)
        for (int j = 0; j < 2 * radius; ++j) {
            const double y0 = i - radius, x0 = j - radius;
            // Four samples at half-pixel offsets are averaged: a pixel with two samples at 144 and
            // two in a gap gets 288 / 4 = 72 as alpha.
            const int sum = ProgressRingSample(y0 + 0.5, x0 + 0.5, radius, a, b) +
                            ProgressRingSample(y0 + 0.5, x0, radius, a, b) +
                            ProgressRingSample(y0, x0 + 0.5, radius, a, b) +
                            ProgressRingSample(y0, x0, radius, a, b);
            uint8_t* p = m_image.data + (size_t(i) * m_image.width + j) * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = uint8_t(sum / 4);
        }
    if (m_showPercent && m_percent.data)
        BlendImage8(m_image, m_percent, (2 * radius - m_percent.width) / 2,
                    (2 * radius - m_percent.height) / 2, true, 256);
    InvalidateRect(0, 0, 0, 0, 1);
    return 1;
}

void CSProgress::SetPercent(int value)
{
    if (value == m_lastValue || !IsVisible())
        return;
    m_lastValue = value;
    // The render thread blends the old picture until the new one replaces it under the lock.
    ImageBuffer8 temp;
    // When the buffer cannot be had, the old picture is dropped and hidden rather than kept.
    if (!AllocImage8(temp, 42, 27)) {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_percent);
        m_showPercent = 0;
        return;
    }
    std::memset(temp.data, 0, temp.byteSize);
    char16_t text[16];
    platform::FormatToBuffer(text, u"%02d", value);
    const ImageList8* digits = SharedDigitStrip();
    int x = 0;
    // Characters other than digits and '+', such as '-', are skipped without advancing x; without
    // a digit strip nothing is drawn; glyphs past the 42-pixel width are clipped.
    for (const char16_t* c = text; *c && digits; ++c) {
        int frame = -1;
        if (*c >= u'0' && *c <= u'9')
            frame = *c - u'0';
        else if (*c == u'+')
            frame = 10;
        if (frame < 0 || size_t(frame) >= digits->size())
            continue;
        // Grey 220 ink; the coverage's alpha becomes the pixel's.
        const ImageBuffer8& f = *(*digits)[size_t(frame)];
        for (int y = 0; y < std::min(f.height, temp.height); ++y)
            for (int fx = 0; fx < f.width && x + fx < temp.width; ++fx) {
                const uint8_t cov = f.data[(size_t(y) * f.width + fx) * 4 + 2];
                uint8_t* d = temp.data + (size_t(y) * temp.width + x + fx) * 4;
                if (cov) {
                    d[0] = d[1] = d[2] = 220;
                    d[3] = std::max(d[3], cov);
                }
            }
        x += 20;
    }
    platform::ScopedLock lock(m_lock);
    FreeImageBuffer(m_percent);
    // The unsigned cast hides negative values as well as those above 99.
    m_showPercent = uint32_t(value) <= 99 ? 1 : 0;
    const int w = m_image.width ? m_image.width : Width();
    const int h = m_image.height ? m_image.height : Height();
    // The picture scales with the ring: a 100-pixel ring gives s = 32, and 32 and 16 go to
    // ResizeImage8; from 169 pixels (s = 54) the 42 by 27 original is copied as it is.
    const int s = std::min(w, h) * 16 / 50;
    if (s < 54) {
        ResizeImage8(temp, m_percent, s, s / 2, 2);
    } else {
        CopyImage8(m_percent, temp);
    }
    FreeImageBuffer(temp);
    SetAllDirty(1);
}

void CSProgress::Show(int show)
{
    if (!show) {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_percent);
        m_showPercent = 0;
    }
    SetVisible(show);
}
