// What the end-to-end tests read off the screen and the menu's report lines: how a box of a
// screenshot reads (to tell which way a photo is shown), and a menu label as the menu reports it.
#pragma once

#include "ZendraSession.h"
#include "platform/Text.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace zendratest {

// How a box of the screen reads: the mean brightness of each half, and how much the light
// changes across (from column to column) and down (from row to row). A photo's road and horizon
// run along its width: where they run across the screen the changes down outweigh those across.
struct Look {
    double top = 0, bottom = 0, left = 0, right = 0;
    double across = 0, down = 0;
};

inline Look LookIn(const testx::Screenshot& s, int x0, int y0, int w, int h)
{
    auto value = [&](int x, int y) {
        const uint32_t p = ShotPixel(s, x0 + x, y0 + y);
        return double(p >> 16 & 0xFF) + double(p >> 8 & 0xFF) + double(p & 0xFF);
    };
    Look l;
    double sums[4] = {};
    int counts[4] = {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = value(x, y);
            const int half[2] = {y < h / 2 ? 0 : 1, x < w / 2 ? 2 : 3};
            for (int k : half)
                sums[k] += v, ++counts[k];
            if (x + 1 < w)
                l.across += std::abs(value(x + 1, y) - v);
            if (y + 1 < h)
                l.down += std::abs(value(x, y + 1) - v);
        }
    l.top = sums[0] / counts[0];
    l.bottom = sums[1] / counts[1];
    l.left = sums[2] / counts[2];
    l.right = sums[3] / counts[3];
    return l;
}

// A menu label as the menu's report line gives it: characters beyond ASCII as "?".
inline std::string Reported(const std::string& utf8)
{
    const std::u16string wide = platform::Utf8ToUtf16(utf8);
    std::string out;
    for (char16_t c : wide)
        out += c < 128 ? char(c) : '?';
    return out;
}

} // namespace zendratest
