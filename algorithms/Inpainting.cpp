// Exemplar inpainting: the smart erase and the repair brush fill an area from windows of the same picture.
#include "algorithms/Inpainting.h"

#include "algorithms/AlgorithmThread.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/ImageSize.h"
#include "algorithms/PixelAccess.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint64_t kNoBest = UINT32_MAX;
// Light is matched as a gain (the values are linear): an offset would push the dark parts of a
// window below black in one channel first and saturate them. kDark keeps the logarithm of a
// black pixel finite; kTint is the most the gain of one channel strays from the others'.
constexpr float kDark = 64.0f;
constexpr float kTint = 0.05f;
constexpr float kSoftTint = 0.3f;   // the same where the rim is softer than kSoftestRim
constexpr double kSoftestRim = 0.10; // see kSoftReuse
constexpr float kMostGain = 0.3f; // log of the largest change in light (about a third either way)

constexpr double kDetailWeight = 3.0;
constexpr uint16_t kNearBlack = 256; // about 12 of 255 once shown
// The guide's weight against the rim's, per pixel to fill (it is only a coarse picture), and the
// depth into the area over which it grows to that weight, in patch sizes: at the outline the rim
// itself says what fits.
constexpr double kGuideWeight = 0.1;
constexpr float kGuideDepth = 2.0f;
// What a window pays per pixel whose photo pixel already shows twice in the fill (half of it in a
// block at the area's outline, where continuing what the photo shows matters most), and how far
// from the guide (over the guide's brightness) the best window near a block may be before the
// search goes on along the whole area.
constexpr double kReusePenalty = 120.0;
constexpr double kFarMisfit = 0.3;
// A rim whose change from pixel to pixel is below this share of its light is soft (a sky, a cloud,
// a blur: about 0.05-0.13 on photos; grass, wood, stones 0.1-3). There the membrane lets almost
// any window of the right light fit, and the few that fit best would come back again and again:
// reuse costs twice as much.
constexpr double kSoftReuse = 0.15;
constexpr int kFarReach = 12; // patch sizes
// The far search found the boats' dark wood 250 pixels above a person's head in the shadow on
// pebbles (in a dark rim few light levels are left to tell windows apart), and brought the sky's
// blue from above the nuthatch down beside the trunk where the blur around is white. A far window
// pays for each of its pixels, beyond kForeignFree of them, whose hue (log red over green, log
// blue over green, in bins of kHueBin) lies more than kHueReach bins from every hue the photo
// shows around the block (in kHueShown of its pixels or more, within a patch size of the block,
// wider until that holds a window's worth). Where the pixels a block is compared with average
// kDarkRim or more (about 63 of 255 once shown), a pixel darker than kForeignDark of their light
// does not count: the gaps between planks are such, their hue is mostly noise, and the sharp
// windows of the planks hold them.
constexpr double kDarkRim = 3300.0, kForeignDark = 0.5;
constexpr float kHueBin = 0.1f;
constexpr int kHueBins = 48, kHueReach = 3;
constexpr double kHueShown = 0.002, kForeignFree = 0.05;
constexpr double kForeignPrice = 120.0;
constexpr float kHueDark = 256.0f; // near black a hue is the noise's
// Bark beside a blur: the block by the trunk knows only the bark on its one side and took bark
// whole, out into the blur. How textured the rim is (its change from pixel to pixel over its light,
// from kTextureSoft to kTextureFull) is carried over the area as the guide is; where that says less
// than kTexturedRim, a window pays per pixel to fill for its detail above kSoftCeiling, the more
// the softer the rim carried there: beside the bark the window then holds the trunk's edge.
constexpr float kTextureSoft = 0.15f, kTextureFull = 0.3f, kTexturedRim = 0.95f;
constexpr double kSoftCeiling = 0.2, kTexturePrice = 2000.0;
// Only where the rim is mostly soft and its texture one object on it (kStrewn, see MakeGuide): in
// a sky or a blur all round the price would only move windows about; where the texture is grain
// strewn over soft content (grass in shade, glints on water, a shore's thin line through a
// person's head) it would smooth the grain away; where most of the rim is textured (planks,
// pebbles) it would soften the texture itself.
constexpr double kTexturedLeast = 0.1, kTexturedMost = 0.5, kStrewn = 0.6;
// Where the photo around a large area is soft (a sky, a cloud, a blur) the blocks' windows are
// made over by patch voting, coarse to fine: a lighter square of sky under a cloud's edge fits its
// own rim, but not the patches around it at a quarter of the size. From this patch size on, over
// a region this many patch sizes around the area, at most at a quarter of the size (less where
// the area is only kVoteCoarsest pixels deep there), with these rounds of search and vote at the
// coarsest level and at each one between; at full size the field from half size votes once, as a
// search there sharpens a cloud's soft inside into hard-edged lumps. Soft and textured by the
// photo's mean change from pixel to pixel (logarithms), as in JoinInGradients' soft steps.
constexpr int kVoteFrom = 24;
constexpr int kVoteMargin = 4;
constexpr size_t kVoteLevels = 3;
constexpr int kVoteCoarsest = 16;
constexpr int kVoteRoundsCoarsest = 8, kVoteRounds = 4;
constexpr float kVoteSoft = 0.03f, kVoteTextured = 0.06f;
constexpr double kVoteSoftShare = 0.9;
constexpr float kVoteRamp = 0.25f;
// The votes' mean difference from the blocks' fill (square roots of the values, 0-256) up to which
// the blocks' fill is kept, and from which the votes come in whole.
constexpr double kVoteSame = 4.0, kVoteDiffer = 12.0;
// A blur's smoothing (SmoothBlur): soft and textured by the mean change of the light from pixel
// to pixel (logarithms, its grain off), and how far (logarithms) the photo's own soft part may
// move when smoothed at a scale for the fill to be smoothed at that scale.
constexpr float kBlurSoft = 0.012f, kBlurTextured = 0.025f;
constexpr double kBlurKeeps = 0.016;
constexpr int kBlurLeast = 12;
constexpr float kBlurGrain = 0.03f;
// Inside the area, where the rim's texture carried there (m_texture) is below kHeldFrom, the fill is
// held to the blur, wholly below kHeldWhole.
constexpr float kHeldFrom = 0.7f, kHeldWhole = 0.3f;
// Deep grain (see CarryResidual): from this change from pixel to pixel over the shade, in square
// roots, the difference left at the cut is carried partly as a gain, from the second wholly.
constexpr double kDeepGrainFrom = 0.14, kDeepGrainFull = 0.16;

// Detail at a pixel: its differences from the neighbours right and below, in the score's unit.
inline int Detail(const uint16_t* p, const uint16_t* right, const uint16_t* below)
{
    int d = 0;
    for (int c = 0; c < 3; ++c)
        d += std::abs(int(p[c]) - right[c]) + std::abs(int(p[c]) - below[c]);
    return d / 200;
}

inline float LogValue(int v)
{
    return std::log(float(v) + kDark);
}

bool AnyAbove(const Plane8& p, int v)
{
    for (size_t i = 0, n = size_t(p.width) * p.height; i < n; ++i)
        if (p.data[i] > v)
            return true;
    return false;
}

} // namespace

int EstimatePatchSize(const Plane8& mask)
{
    Plane8 two{}, blurred{};
    if (!mask.data || !AllocPlane8(two, mask.width, mask.height))
        return 8;
    for (size_t i = 0, n = size_t(mask.width) * mask.height; i < n; ++i)
        two.data[i] = mask.data[i] >= 128 ? 255 : 0;
    auto thick = [&](int sigma, bool& failed) {
        CGaussBlur blur;
        failed = !blur.BlurPlane8(sigma, two, blurred);
        return !failed && AnyAbove(blurred, 229);
    };
    int result = 8, large = 0;
    bool failed = false;
    for (int sigma = 8;;) {
        const bool above = thick(sigma, failed);
        if (failed) {
            result = sigma;
            break;
        }
        if (!above) {
            if (sigma == 8)
                result = 8;
            else
                large = sigma;
            break;
        }
        sigma *= 2;
        if (sigma >= 64) {
            large = 64;
            break;
        }
    }
    if (large) {
        int small = large / 2, m = (small + large) / 2;
        for (;;) {
            const bool above = thick(m, failed);
            if (failed)
                break;
            (above ? small : large) = m;
            m = (small + large) / 2;
            if (large - small <= 1)
                break;
        }
        result = m;
    }
    FreePlane8(two);
    FreePlane8(blurred);
    return result;
}

void CImageInpainting::Reduce(int rx0, int ry0, int rx1, int ry1)
{
    const int f = m_reduction;
    for (int y = ry0; y < ry1; ++y)
        for (int x = rx0; x < rx1; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < f; ++dy) {
                const uint16_t* p = Row16(*m_dst, y * f + dy) + size_t(x) * f * 4;
                for (int k = 0; k < f * 4; ++k)
                    sum[k & 3] += p[k];
            }
            uint16_t* o = Row16(m_reduced, y) + size_t(x) * 4;
            for (int c = 0; c < 4; ++c)
                o[c] = static_cast<uint16_t>(sum[c] / unsigned(f * f));
        }
}

InpaintBlock* CImageInpainting::NextBlock(bool recount)
{
    const int s = m_step, W = m_window;
    InpaintBlock* best = nullptr;
    for (InpaintBlock& b : m_blocks) {
        if (b.done)
            continue;
        if (recount) {
            int front = 0;
            bool allKnown = true;
            for (int i = 0; i < W; ++i) {
                const int y = b.y0 - s + i;
                if (y < 0 || y >= m_h)
                    continue; // outside the picture: nothing to count or fill
                for (int j = 0; j < W; ++j) {
                    const int x = b.x0 - s + j;
                    if (x < 0 || x >= m_w)
                        continue;
                    front += m_front[size_t(y) * m_w + x] != 0;
                    allKnown = allKnown && m_known[size_t(y) * m_w + x] != 0;
                }
            }
            b.frontCount = front;
            if (allKnown) {
                b.done = 1;
                b.frontCount = 0;
            }
        }
        if (b.frontCount > 0 && (!best || b.frontCount > best->frontCount))
            best = &b;
    }
    return best;
}

bool CImageInpainting::Valid(int cx, int cy) const
{
    const int W = m_window, x = cx - m_sumX, y = cy - m_sumY, sw = m_sumW + 1;
    const std::vector<int32_t>& sum = m_untouchedOnly ? m_alteredSum : m_unknownSum;
    auto at = [&](int a, int b) { return sum[size_t(b) * sw + a]; };
    return at(x + W, y + W) - at(x, y + W) - at(x + W, y) + at(x, y) == 0;
}

namespace {

// Sum from 1 of the colour differences over the target pixels marked for comparison (alpha
// 255), window against picture at (x, y), stopping with twice the best once it passes it.
uint64_t WindowScore(const uint16_t* target, int w, const ImageBuffer16& picture, int x, int y, uint64_t best,
                     uint64_t start)
{
    uint64_t sum = start;
    if (sum > best)
        return 2 * best;
    const int rows = std::min(w, picture.height - y), columns = std::min(w, picture.width - x);
    for (int i = 0; i < rows; ++i) {
        const uint16_t* t = target + size_t(i) * w * 4;
        const uint16_t* d = Row16(picture, y + i) + size_t(x) * 4;
        for (int j = 0; j < columns; ++j, t += 4, d += 4) {
            if (t[3] != 255)
                continue;
            sum += (std::abs(int(t[0]) - d[0]) + std::abs(int(t[1]) - d[1]) + std::abs(int(t[2]) - d[2])) / 100;
            if (sum > best)
                return 2 * best;
        }
    }
    return sum;
}

} // namespace

// A smooth window differs less from grain than another grain does, so a plain sum of differences
// prefers the out-of-focus parts of a photo (grass, wood, a wall) to the sharp ones around the
// block: a window also pays, per pixel compared, for how far its detail is from theirs.
uint64_t CImageInpainting::DetailCost(int cx, int cy, int compared) const
{
    const int W = m_window, x = cx - m_sumX, y = cy - m_sumY, sw = m_sumW + 1;
    auto at = [&](int a, int b) { return m_detailSum[size_t(b) * sw + a]; };
    const double detail = double(at(x + W, y + W) - at(x, y + W) - at(x + W, y) + at(x, y)) / (double(W) * W);
    return uint64_t(kDetailWeight * std::abs(detail - m_targetDetail) * compared);
}

// One window pasted again and again shows as a comb (of a cloud, of seed hairs, of bark in a
// blur): a window pays for each of its pixels whose photo pixel already shows twice in the fill.
uint64_t CImageInpainting::ReuseCost(int cx, int cy) const
{
    const int W = m_window, x = cx - m_sumX, y = cy - m_sumY, sw = m_sumW + 1;
    auto at = [&](int a, int b) { return m_overusedSum[size_t(b) * sw + a]; };
    return uint64_t(m_reusePenalty * (at(x + W, y + W) - at(x, y + W) - at(x + W, y) + at(x, y)));
}

uint64_t CImageInpainting::ForeignCost(int cx, int cy) const
{
    if (!m_hueCheck || !m_farScan)
        return 0;
    const int W = m_window, x = cx - m_sumX, y = cy - m_sumY, sw = m_sumW + 1;
    auto at = [&](int a, int b) { return m_foreignSum[size_t(b) * sw + a]; };
    const double foreign = at(x + W, y + W) - at(x, y + W) - at(x + W, y) + at(x, y);
    return uint64_t(kForeignPrice * std::max(0.0, foreign - kForeignFree * W * W));
}

int CImageInpainting::HueBin(const uint16_t* px) const
{
    // m_hueLog holds the logarithms in sixteenths of a bin.
    const int g = m_hueLog[px[1]];
    auto bin = [&](int v) { return std::clamp(((v - g) >> 4) + kHueBins / 2, 0, kHueBins - 1); };
    return bin(m_hueLog[px[2]]) * kHueBins + bin(m_hueLog[px[0]]);
}

// The hues the photo shows around the block (within a patch size of it, twice that and so on
// until a window's worth of photo pixels is seen), widened by kHueReach bins.
void CImageInpainting::RimHues(const InpaintBlock& b)
{
    const int s = m_step, p = m_params.patchSize, W = m_window;
    std::vector<int> count(size_t(kHueBins) * kHueBins, 0);
    int total = 0;
    for (int reach = p; reach <= 8 * p; reach *= 2) {
        std::fill(count.begin(), count.end(), 0);
        total = 0;
        const int x0 = std::max(b.x0 - s - reach, m_pad), x1 = std::min(b.x1 + s + reach, m_w - m_pad);
        const int y0 = std::max(b.y0 - s - reach, m_pad), y1 = std::min(b.y1 + s + reach, m_h - m_pad);
        for (int y = y0; y < y1; ++y) {
            const uint16_t* row = Row16(*m_src, y);
            for (int x = x0; x < x1; ++x)
                if (m_untouched[size_t(y) * m_w + x])
                    ++count[size_t(HueBin(row + size_t(x) * 4))], ++total;
        }
        if (total >= W * W)
            break;
    }
    m_hueShown.assign(count.size(), 0);
    m_hueCheck = total > 0;
    const double least = std::max(2.0, kHueShown * total);
    for (int r = 0; r < kHueBins; ++r)
        for (int c = 0; c < kHueBins; ++c) {
            if (count[size_t(r) * kHueBins + c] < least)
                continue;
            for (int a = std::max(r - kHueReach, 0); a <= std::min(r + kHueReach, kHueBins - 1); ++a)
                for (int d = std::max(c - kHueReach, 0); d <= std::min(c + kHueReach, kHueBins - 1); ++d)
                    m_hueShown[size_t(a) * kHueBins + d] = 1;
        }
}

uint64_t CImageInpainting::FullScore(int cx, int cy, uint64_t best) const
{
    return Valid(cx, cy) ? WindowScore(m_target.data(), m_window, *m_dst, cx, cy, best,
                                       1 + DetailCost(cx, cy, m_compared) + GuideCost(cx, cy) + ReuseCost(cx, cy) +
                                           ForeignCost(cx, cy))
                         : 0;
}

uint64_t CImageInpainting::ReducedScore(int cx, int cy, uint64_t best) const
{
    const int f = m_reduction;
    return Valid(cx, cy) ? WindowScore(m_reducedTarget.data(), m_reducedWindow, m_reduced, cx / f, cy / f, best,
                                       1 + DetailCost(cx, cy, m_reducedCompared) +
                                           (GuideCost(cx, cy) + ReuseCost(cx, cy) + ForeignCost(cx, cy)) / uint64_t(f * f))
                         : 0;
}

bool CImageInpainting::FillBlock(InpaintBlock& b)
{
    const int s = m_step, W = m_window, p = m_params.patchSize, f = m_reduction;
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j) {
            uint16_t* t = m_target.data() + (size_t(i) * W + j) * 4;
            const int x = b.x0 - s + j, y = b.y0 - s + i;
            if (x < 0 || y < 0 || x >= m_w || y >= m_h) {
                std::fill_n(t, 4, 0); // beyond the picture: never compared
                continue;
            }
            std::copy_n(Row16(*m_dst, y) + size_t(x) * 4, 4, t);
            const size_t k = size_t(y) * m_w + x;
            if (m_front[k])
                t[3] = 255;
            else if (!m_known[k])
                t[3] = 128;
        }
    if (f > 1) {
        ImageBuffer16 window{}, reduced{};
        if (!AllocImage16(window, W, W))
            return false;
        std::copy(m_target.begin(), m_target.end(), Pixels16(window));
        CImageSize resize;
        const bool ok = resize.ResizeBilinear(window, reduced, W / f, W / f) && reduced.data;
        if (ok)
            m_reducedTarget.assign(Pixels16(reduced), Pixels16(reduced) + PixelCount(reduced) * 4);
        FreeImageBuffer(window);
        FreeImageBuffer(reduced);
        if (!ok)
            return false;
        m_reducedWindow = W / f;
    }
    {
        double detail = 0, light = 0;
        int pairs = 0;
        m_compared = 0;
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < W; ++j) {
                const uint16_t* t = m_target.data() + (size_t(i) * W + j) * 4;
                if (t[3] != 255)
                    continue;
                ++m_compared;
                light += double(t[0]) + t[1] + t[2];
                if (i + 1 < W && j + 1 < W && t[7] == 255 && t[size_t(W) * 4 + 3] == 255)
                    detail += Detail(t, t + 4, t + size_t(W) * 4), ++pairs;
            }
        m_targetDetail = pairs ? detail / pairs : 0;
        m_targetLight = m_compared ? light / (3.0 * m_compared) : 0;
        // How much the rim changes from pixel to pixel against its light (both in the picture's
        // linear values): low in a sky, a cloud or a blur, high in grass, wood or stones.
        m_targetContrast = light > 0 ? m_targetDetail * 200 * 3 * m_compared / light : 0;
        m_reducedCompared = 0;
        for (size_t k = 3; f > 1 && k < m_reducedTarget.size(); k += 4)
            m_reducedCompared += m_reducedTarget[k] == 255;
    }
    // Within four patch sizes first; then, when nothing near fits the guide, along the area's
    // longer side as far as kFarReach patch sizes (the land beside a sky, not the lake below it).
    const bool wide = m_right - m_left >= m_bottom - m_top;
    const int rx = (wide && !m_guide.empty() ? kFarReach : 4) * p, ry = (!wide && !m_guide.empty() ? kFarReach : 4) * p;
    const int cx0 = std::max(b.x0 - rx, 0), cx1 = std::min(b.x1 + rx, m_w) - W;
    const int cy0 = std::max(b.y0 - ry, 0), cy1 = std::min(b.y1 + ry, m_h) - W;
    const int nx0 = std::max(b.x0 - 4 * p, 0), nx1 = std::min(b.x1 + 4 * p, m_w) - W;
    const int ny0 = std::max(b.y0 - 4 * p, 0), ny1 = std::min(b.y1 + 4 * p, m_h) - W;
    if (ny1 <= ny0 || nx1 <= nx0)
        return false;
    int sumH = 0;
    // Unknown counts (and the rest) over every window a search of corners x0..x1, y0..y1 may test,
    // refinement included.
    auto sums = [&](int x0, int x1, int y0, int y1) {
        m_sumX = std::max(x0 - f, 0), m_sumY = std::max(y0 - f, 0);
        m_sumW = std::max(x1, std::min(x1 + f + 1, m_w - W)) + W - m_sumX;
        sumH = std::max(y1, std::min(y1 + f + 1, m_h - W)) + W - m_sumY;
        // Only the first row and column are not written below: the tables keep their memory
        // from block to block and only those are cleared.
        const size_t sw = size_t(m_sumW) + 1, cells = sw * (sumH + 1);
        auto prepare = [&](auto& table, size_t per) {
            if (table.size() < cells * per)
                table.resize(cells * per);
            std::fill_n(table.begin(), sw * per, 0);
            for (int y = 1; y <= sumH; ++y)
                std::fill_n(table.begin() + y * sw * per, per, 0);
        };
        try {
            prepare(m_unknownSum, 1);
            prepare(m_alteredSum, 1);
            prepare(m_detailSum, 1);
            prepare(m_overusedSum, 1);
            if (m_hueCheck)
                prepare(m_foreignSum, 1);
            if (!m_guide.empty())
                prepare(m_colourSum, 3);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // The tables do not depend on one another: each is made by one helper. Sizes are held
        // in locals, as the tables' stores could otherwise be taken to change them.
        const size_t sw1 = size_t(m_sumW) + 1;
        const int sumW = m_sumW, sumX = m_sumX, sumY = m_sumY, w = m_w, h = m_h;
        auto rowTable = [&](std::vector<int32_t>& table, auto&& count) {
            int32_t* data = table.data();
            for (int y = 0; y < sumH; ++y) {
                int32_t run = 0;
                const int py = sumY + y;
                int32_t* out = data + size_t(y + 1) * sw1 + 1;
                const int32_t* up = data + size_t(y) * sw1 + 1;
                const size_t k0 = size_t(py) * w + sumX;
                for (int x = 0; x < sumW; ++x) {
                    run += count(k0 + x, py, sumX + x);
                    out[x] = up[x] + run;
                }
            }
        };
        auto makeTable = [&](int which) {
            switch (which) {
            case 0: {
                const uint8_t* known = m_known.data();
                rowTable(m_unknownSum, [known](size_t k, int, int) { return int32_t(known[k] == 0); });
                break;
            }
            case 1: {
                const uint8_t* untouched = m_untouched.data();
                rowTable(m_alteredSum, [untouched](size_t k, int, int) { return int32_t(untouched[k] == 0); });
                break;
            }
            case 2: {
                const uint8_t* uses = m_uses.data();
                const int32_t* origin = m_origin.data();
                rowTable(m_overusedSum,
                         [uses, origin](size_t k, int, int) { return int32_t(uses[origin[k] >= 0 ? size_t(origin[k]) : k] >= 2); });
                break;
            }
            case 3: {
                int64_t* data = m_detailSum.data();
                for (int y = 0; y < sumH; ++y) {
                    int64_t detail = 0;
                    const int py = sumY + y;
                    const uint16_t* row = Row16(*m_dst, py);
                    const uint16_t* below = Row16(*m_dst, std::min(py + 1, h - 1));
                    int64_t* out = data + size_t(y + 1) * sw1 + 1;
                    const int64_t* up = data + size_t(y) * sw1 + 1;
                    for (int x = 0; x < sumW; ++x) {
                        const int px = sumX + x;
                        detail += Detail(row + size_t(px) * 4, row + size_t(std::min(px + 1, w - 1)) * 4, below + size_t(px) * 4);
                        out[x] = up[x] + detail;
                    }
                }
                break;
            }
            case 4:
                if (m_hueCheck) {
                    const uint8_t* shown = m_hueShown.data();
                    const ImageBuffer16& picture = *m_dst;
                    // Three channels summed, as m_targetLight is a channel's mean.
                    const double dark = m_targetLight < kDarkRim ? 0 : 3 * kForeignDark * m_targetLight;
                    rowTable(m_foreignSum, [&, shown, dark](size_t, int py, int px) {
                        const uint16_t* q = Row16(picture, py) + size_t(px) * 4;
                        return int32_t(!shown[size_t(HueBin(q))] && double(q[0]) + q[1] + q[2] >= dark);
                    });
                }
                break;
            default:
                if (!m_guide.empty()) {
                    int64_t* data = m_colourSum.data();
                    for (int y = 0; y < sumH; ++y) {
                        int64_t run[3] = {0, 0, 0};
                        const uint16_t* row = Row16(*m_dst, sumY + y) + size_t(sumX) * 4;
                        int64_t* out = data + (size_t(y + 1) * sw1 + 1) * 3;
                        const int64_t* up = data + (size_t(y) * sw1 + 1) * 3;
                        for (int x = 0; x < sumW; ++x)
                            for (int ch = 0; ch < 3; ++ch) {
                                run[ch] += row[size_t(x) * 4 + ch];
                                out[size_t(x) * 3 + ch] = up[size_t(x) * 3 + ch] + run[ch];
                            }
                    }
                }
                break;
            }
        };
        constexpr int kTables = 6;
        if (!ParallelRows(kTables, int64_t(m_sumW) * sumH, [&](int first, int end) {
                for (int t = first; t < end; ++t)
                    makeTable(t);
                return true;
            }))
            return false;
        return true;
    };
    m_hueCheck = m_farScan = false;
    if (!sums(nx0, nx1, ny0, ny1))
        return false;
    if (!m_guide.empty())
        PrepareGuide(b);
    // Windows of the untouched picture first: one that holds pixels filled before copies their
    // seams and their softness again, and each copy of a copy drifts further from the photo.
    uint64_t best = kNoBest;
    int bx = -1, by = -1;
    const int stride = f > 1 ? f : 1;
    bool atOutline = false;
    for (int i = 0; i < W && !atOutline; ++i)
        for (int j = 0; j < W && !atOutline; ++j) {
            const int x = b.x0 - s + j, y = b.y0 - s + i;
            atOutline = x >= 0 && y >= 0 && x < m_w && y < m_h && m_untouched[size_t(y) * m_w + x];
        }
    m_reusePenalty = (atOutline ? kReusePenalty / 2 : kReusePenalty) * (m_targetContrast < kSoftReuse ? 2 : 1);
    // The windows' rows are shared out among the helpers, each keeping the first of its lowest
    // scores; the first lowest of them all is then the one a single pass in this order finds.
    struct Found {
        uint64_t best;
        int x, y;
    };
    std::vector<Found> found;
    auto scan = [&](bool far) {
        // On the lattice of the near search, wherever the far one starts.
        const int sy = ny0 - (ny0 - cy0) / stride * stride, sx = nx0 - (nx0 - cx0) / stride * stride;
        if (cy1 <= sy || cx1 <= sx)
            return true;
        const int rows = (cy1 - sy + stride - 1) / stride, columns = (cx1 - sx + stride - 1) / stride;
        const int64_t perWindow = f > 1 ? int64_t(m_reducedWindow) * m_reducedWindow : int64_t(W) * W;
        const uint64_t bound = best;
        found.assign(size_t(rows), Found{bound, -1, -1});
        // The lowest score any helper has found bounds every window's sum: a window is given up
        // once it passes it, as one pass gives up at its own best.
        std::atomic<uint64_t> lowest{bound};
        const bool ran = ParallelRows(rows, int64_t(columns) * perWindow, [&](int first, int end) {
            Found mine{bound, -1, -1};
            for (int r = first; r < end; ++r) {
                const int cy = sy + r * stride;
                for (int cx = sx; cx < cx1; cx += stride) {
                    const bool near = cx >= nx0 && cx < nx1 && cy >= ny0 && cy < ny1;
                    if (near == far)
                        continue;
                    const uint64_t limit = std::min(mine.best, lowest.load(std::memory_order_relaxed));
                    const uint64_t score = f > 1 ? ReducedScore(cx, cy, limit) : FullScore(cx, cy, limit);
                    // A window given up returns twice the limit: never taken here.
                    if (score == 0 || score > limit || score >= mine.best)
                        continue;
                    mine = {score, cx, cy};
                    for (uint64_t seen = lowest.load(std::memory_order_relaxed);
                         score < seen && !lowest.compare_exchange_weak(seen, score, std::memory_order_relaxed);) {
                    }
                }
            }
            found[size_t(first)] = mine;
            return true;
        });
        for (const Found& r : found)
            if (r.x >= 0 && r.best < best)
                best = r.best, bx = r.x, by = r.y;
        return ran;
    };
    bool untouched = false, farWon = false;
    for (bool far : {false, true}) {
        if (far && (cx0 == nx0 && cx1 == nx1 && cy0 == ny0 && cy1 == ny1))
            break;
        if (far && bx >= 0 && GuideMisfit(bx, by) <= kFarMisfit)
            break;
        if (far)
            RimHues(b);
        if (far && !sums(cx0, cx1, cy0, cy1))
            return false;
        // A far window must beat the near one, the untouched photo still first.
        const int nearX = bx, nearY = by;
        m_farScan = far;
        for (int pass = 0; pass < 2; ++pass) {
            m_untouchedOnly = pass == 0;
            if (!scan(far))
                return false;
            if (bx != nearX || by != nearY) {
                untouched = m_untouchedOnly;
                farWon = far;
                break;
            }
        }
    }
    m_untouchedOnly = untouched;
    m_farScan = farWon;
    if (bx < 0)
        return false;
    best = kNoBest;
    int fx = bx, fy = by;
    for (int cy = std::max(by - f, 0); cy < std::min(by + f + 1, m_h - W); ++cy)
        for (int cx = std::max(bx - f, 0); cx < std::min(bx + f + 1, m_w - W); ++cx) {
            if (cx < m_sumX || cy < m_sumY || cx + W > m_sumX + m_sumW || cy + W > m_sumY + sumH)
                continue;
            const uint64_t score = FullScore(cx, cy, best);
            if (score > 0 && score < best)
                best = score, fx = cx, fy = cy;
        }
    MatchTone(fx, fy, b);
    PastePatch(fx, fy, b);
    return true;
}

namespace {

// A difference field over a W x W window: three values and a weight per pixel.
struct ToneField {
    int size = 0;
    std::vector<float> value, weight;
};

// The grain off: a box mean over the known pixels only, r either side, rows then columns.
void SmoothKnown(ToneField& field, int r)
{
    const int W = field.size;
    const size_t n = size_t(W) * W;
    for (bool rows : {true, false}) {
        std::vector<float> outSum(n * 3, 0.0f), outWeight(n, 0.0f);
        for (int a = 0; a < W; ++a)
            for (int bIndex = 0; bIndex < W; ++bIndex) {
                float acc[3] = {0, 0, 0}, w = 0;
                for (int d = std::max(0, bIndex - r); d <= std::min(W - 1, bIndex + r); ++d) {
                    const size_t k = rows ? size_t(a) * W + d : size_t(d) * W + a;
                    w += field.weight[k];
                    for (int ch = 0; ch < 3; ++ch)
                        acc[ch] += field.value[k * 3 + ch];
                }
                const size_t o = rows ? size_t(a) * W + bIndex : size_t(bIndex) * W + a;
                outWeight[o] = w;
                for (int ch = 0; ch < 3; ++ch)
                    outSum[o * 3 + ch] = acc[ch];
            }
        field.value.swap(outSum);
        field.weight.swap(outWeight);
    }
}

// Halved copies of a field, each pixel the weighted mean of the up to four below it, down to one
// pixel; weights capped at 1 (a full pixel).
std::vector<ToneField> Push(ToneField base)
{
    std::vector<ToneField> levels;
    levels.push_back(std::move(base));
    while (levels.back().size > 1) {
        const ToneField& fine = levels.back();
        ToneField coarse;
        coarse.size = (fine.size + 1) / 2;
        const size_t cn = size_t(coarse.size) * coarse.size;
        coarse.value.assign(cn * 3, 0.0f);
        coarse.weight.assign(cn, 0.0f);
        for (int y = 0; y < fine.size; ++y)
            for (int x = 0; x < fine.size; ++x) {
                const size_t f = size_t(y) * fine.size + x, c = size_t(y / 2) * coarse.size + x / 2;
                const float w = fine.weight[f];
                coarse.weight[c] += w;
                for (int ch = 0; ch < 3; ++ch)
                    coarse.value[c * 3 + ch] += w * fine.value[f * 3 + ch];
            }
        for (size_t c = 0; c < cn; ++c) {
            if (coarse.weight[c] > 0)
                for (int ch = 0; ch < 3; ++ch)
                    coarse.value[c * 3 + ch] /= coarse.weight[c];
            coarse.weight[c] = std::min(1.0f, coarse.weight[c]);
        }
        levels.push_back(std::move(coarse));
    }
    return levels;
}

// Each level's gaps filled from the level above, sampled bilinearly; the finest level is the result.
void Pull(std::vector<ToneField>& levels)
{
    for (size_t l = levels.size() - 1; l-- > 0;) {
        ToneField& fine = levels[l];
        const ToneField& coarse = levels[l + 1];
        for (int y = 0; y < fine.size; ++y)
            for (int x = 0; x < fine.size; ++x) {
                const size_t f = size_t(y) * fine.size + x;
                const float w = fine.weight[f];
                if (w >= 1.0f)
                    continue;
                const float cy = std::clamp((y + 0.5f) / 2 - 0.5f, 0.0f, float(coarse.size - 1));
                const float cx = std::clamp((x + 0.5f) / 2 - 0.5f, 0.0f, float(coarse.size - 1));
                const int y0 = int(cy), x0 = int(cx);
                const int y1 = std::min(y0 + 1, coarse.size - 1), x1 = std::min(x0 + 1, coarse.size - 1);
                const float ay = cy - y0, ax = cx - x0;
                for (int ch = 0; ch < 3; ++ch) {
                    auto at = [&](int yy, int xx) { return coarse.value[(size_t(yy) * coarse.size + xx) * 3 + ch]; };
                    const float up = (1 - ay) * ((1 - ax) * at(y0, x0) + ax * at(y0, x1)) +
                                     ay * ((1 - ax) * at(y1, x0) + ax * at(y1, x1));
                    fine.value[f * 3 + ch] = w * fine.value[f * 3 + ch] + (1 - w) * up;
                }
                fine.weight[f] = 1.0f;
            }
    }
}

// One pixel's update of a pass: towards the mean of its neighbours (left, right, up, down).
inline void RelaxPixel(float* v, int W, int i, int j)
{
    const size_t k = size_t(i) * W + j;
    size_t around[4];
    int count = 0;
    if (j > 0)
        around[count++] = k - 1;
    if (j + 1 < W)
        around[count++] = k + 1;
    if (i > 0)
        around[count++] = k - W;
    if (i + 1 < W)
        around[count++] = k + W;
    for (int ch = 0; ch < 3; ++ch) {
        float mean = 0;
        for (int a = 0; a < count; ++a)
            mean += v[around[a] * 3 + ch];
        v[k * 3 + ch] += 1.8f * (mean / count - v[k * 3 + ch]);
    }
}

// Rows rows[0..M) of M passes, a pixel of each in turn: the passes' chains of dependent
// additions are independent of one another, so the processor overlaps them.
template <int M>
void RelaxRows(float* v, const uint8_t* fixed, int W, const int* rows)
{
    bool inner[M];
    for (int m = 0; m < M; ++m)
        inner[m] = rows[m] > 0 && rows[m] + 1 < W;
    for (int j = 0; j < W; ++j) {
        const bool edge = j == 0 || j + 1 == W;
        for (int m = 0; m < M; ++m) {
            const int i = rows[m];
            const size_t k = size_t(i) * W + j;
            if (fixed[k])
                continue;
            if (edge || !inner[m]) {
                RelaxPixel(v, W, i, j);
                continue;
            }
            // Four neighbours: a quarter is exactly a division by four.
            float* c = v + k * 3;
            const float* up = c - size_t(W) * 3;
            const float* down = c + size_t(W) * 3;
            for (int ch = 0; ch < 3; ++ch) {
                float mean = 0;
                mean += c[ch - 3];
                mean += c[ch + 3];
                mean += up[ch];
                mean += down[ch];
                c[ch] += 1.8f * (mean * 0.25f - c[ch]);
            }
        }
    }
}

// Log differences to gains. The light is matched in full, the colour only as far as tint: a
// window shifted in colour takes a tint (a dark gap between planks turns purple) sooner than it
// ever matches a hue.
void ToGains(std::vector<float>& value, float tint)
{
    for (size_t k = 0; k + 2 < value.size(); k += 3) {
        float* v = &value[k];
        const float light = (v[0] + v[1] + v[2]) / 3, shift = std::clamp(light, -kMostGain, kMostGain);
        for (int ch = 0; ch < 3; ++ch)
            v[ch] = std::exp(shift + std::clamp(v[ch] - light, -tint, tint));
    }
}

} // namespace

// The halved copies leave a step where the known part ends (its own difference there, the
// coarse mean beyond): relaxed towards a membrane over the unknown part, the shift runs on from
// the known edge without one.
// A pass reads the row below as the pass before left it, so passes can follow one another down
// the rows two rows apart: each value gets the same updates in the same order as pass after pass.
void RelaxUnknown(std::vector<float>& value, const std::vector<uint8_t>& known, int W, int passes)
{
    constexpr int kAtOnce = 4;
    float* v = value.data();
    const uint8_t* fixed = known.data();
    for (int first = 0; first < passes; first += kAtOnce) {
        const int count = std::min(kAtOnce, passes - first);
        for (int t = 0; t < W + 2 * (count - 1); ++t) {
            int rows[kAtOnce], m = 0;
            for (int a = 0; a < count; ++a)
                if (t - 2 * a >= 0 && t - 2 * a < W)
                    rows[m++] = t - 2 * a;
            switch (m) {
            case 4: RelaxRows<4>(v, fixed, W, rows); break;
            case 3: RelaxRows<3>(v, fixed, W, rows); break;
            case 2: RelaxRows<2>(v, fixed, W, rows); break;
            case 1: RelaxRows<1>(v, fixed, W, rows); break;
            default: break; // a window shorter than the passes' lag
            }
        }
    }
}

// The trusted log difference between the picture at the block's window and the chosen window
// at (fx, fy), over the window's known pixels.
void CImageInpainting::ToneDifference(int fx, int fy, const InpaintBlock& b, std::vector<float>& sum,
                                      std::vector<float>& weight, std::vector<uint8_t>& known) const
{
    const int s = m_step, W = m_window;
    const size_t n = size_t(W) * W;
    sum.assign(n * 3, 0.0f);
    weight.assign(n, 0.0f);
    known.assign(n, 0);
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j) {
            const int tx = b.x0 - s + j, ty = b.y0 - s + i;
            if (tx < 0 || ty < 0 || tx >= m_w || ty >= m_h || !m_known[size_t(ty) * m_w + tx])
                continue;
            const size_t k = size_t(i) * W + j;
            known[k] = 1;
            const uint16_t* t = Row16(*m_dst, ty) + size_t(tx) * 4;
            const uint16_t* c = Row16(*m_dst, fy + i) + size_t(fx + j) * 4;
            // Shades compared as square roots (as the eye sees them), shifts made in the values.
            float d[3], square = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const float shade = std::sqrt(float(t[ch])) - std::sqrt(float(c[ch]));
                square += shade * shade;
                d[ch] = LogValue(t[ch]) - LogValue(c[ch]);
            }
            // Where the two differ by much more than a shade, they differ in what they show (a
            // gap between planks one side, the plank the other), not in light: such a pixel
            // hardly counts, or the shift would tint the window with the other's colour.
            const float trust = 1.0f / (1.0f + square / (3 * 8.0f * 8.0f));
            for (int ch = 0; ch < 3; ++ch)
                sum[k * 3 + ch] = trust * d[ch];
            weight[k] = trust;
        }
}

// The best window matches the texture, not the light: a sky darkens upwards, a cloud is
// brighter on one side, a wall falls off from a lamp. Where the window is known, the difference
// between it and the chosen window is taken with the grain smoothed away; that difference is
// carried smoothly over the unknown part (pull-push over halved copies, then a membrane), so the
// pasted window meets every known side at its brightness and the block edges show no step.
void CImageInpainting::MatchTone(int fx, int fy, const InpaintBlock& b)
{
    const int W = m_window;
    const size_t n = size_t(W) * W;
    ToneField field;
    field.size = W;
    std::vector<uint8_t> known;
    ToneDifference(fx, fy, b, field.value, field.weight, known);
    SmoothKnown(field, std::max(2, m_step / 2));
    // Level 0: the smoothed difference where the window is known.
    ToneField base;
    base.size = W;
    base.value.assign(n * 3, 0.0f);
    base.weight.assign(n, 0.0f);
    for (size_t k = 0; k < n; ++k)
        if (known[k] && field.weight[k] > 0) {
            base.weight[k] = 1.0f;
            for (int ch = 0; ch < 3; ++ch)
                base.value[k * 3 + ch] = field.value[k * 3 + ch] / field.weight[k];
        }
    std::vector<ToneField> levels = Push(std::move(base));
    Pull(levels);
    std::vector<float>& value = levels[0].value;
    RelaxUnknown(value, known, W);
    // In the softest content (a sky, a cloud) a window of a bluer part lightened to meet a cloud
    // would keep its blue and stand out as a cyan square: there the colour is matched too, as
    // far as kSoftTint. Grass in shade is soft enough to count by kSoftReuse, and its greens
    // would leave what sRGB shows.
    ToGains(value, m_targetContrast < kSoftestRim ? kSoftTint : kTint);
    m_offset.swap(value);
}

// The guide: the untouched photo in cells a quarter patch wide (the grain off) within half a patch
// of the area, pulled and pushed over the cells the area covers and relaxed there to a membrane,
// so it passes smoothly from the colour on one side of the area to that on the other.
bool CImageInpainting::MakeGuide()
{
    m_guide.clear();
    if (m_count == 0)
        return true;
    // At most about 256 cells along the longer side: a long thin stroke of the repair brush
    // keeps a small guide.
    const int p = m_params.patchSize, margin = std::max(2 * std::max(2, p / 4), p / 2);
    const int longest = std::max(m_right - m_left, m_bottom - m_top) + 1 + 2 * margin;
    const int c = std::max({2, p / 4, (longest + 255) / 256});
    const uint8_t* mask = m_params.mask->data;
    const int x0 = std::max(m_left - margin, 0), y0 = std::max(m_top - margin, 0);
    const int x1 = std::min(m_right + 1 + margin, m_w), y1 = std::min(m_bottom + 1 + margin, m_h);
    const int columns = (x1 - x0 + c - 1) / c, rows = (y1 - y0 + c - 1) / c, n = std::max(columns, rows);
    ToneField base, texture;
    base.size = texture.size = n;
    std::vector<float> count, detail;
    try {
        base.value.assign(size_t(n) * n * 3, 0.0f);
        base.weight.assign(size_t(n) * n, 0.0f);
        count.assign(size_t(n) * n, 0.0f);
        detail.assign(size_t(n) * n, 0.0f);
        texture.value.assign(size_t(n) * n * 3, 0.0f);
        texture.weight.assign(size_t(n) * n, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = std::max(y0, m_pad); y < std::min(y1, m_h - m_pad); ++y) {
        const uint16_t* row = Row16(*m_src, y);
        const uint16_t* below = Row16(*m_src, std::min(y + 1, m_h - 1));
        for (int x = std::max(x0, m_pad); x < std::min(x1, m_w - m_pad); ++x) {
            if (mask[size_t(y) * m_w + x])
                continue;
            const size_t k = size_t((y - y0) / c) * n + (x - x0) / c;
            count[k] += 1;
            const uint16_t* px = row + size_t(x) * 4;
            detail[k] += float(Detail(px, row + size_t(std::min(x + 1, m_w - 1)) * 4, below + size_t(x) * 4));
            for (int ch = 0; ch < 3; ++ch)
                base.value[k * 3 + ch] += px[ch];
        }
    }
    // A cell counts as rim when a quarter of it is; the rest is carried over from the rim.
    std::vector<uint8_t> known(size_t(n) * n, 0);
    bool anyKnown = false;
    for (size_t k = 0; k < count.size(); ++k) {
        if (count[k] <= 0)
            continue;
        const float light = base.value[k * 3] + base.value[k * 3 + 1] + base.value[k * 3 + 2];
        const float contrast = light > 0 ? detail[k] * 200 * 3 / light : 0;
        const float textured = std::clamp((contrast - kTextureSoft) / (kTextureFull - kTextureSoft), 0.0f, 1.0f);
        for (int ch = 0; ch < 3; ++ch) {
            base.value[k * 3 + ch] /= count[k];
            texture.value[k * 3 + ch] = textured;
        }
        base.weight[k] = texture.weight[k] = std::min(1.0f, count[k] / float(c * c));
        known[k] = count[k] * 4 >= float(c * c);
        anyKnown = anyKnown || known[k];
    }
    if (!anyKnown)
        return true; // no rim to go by: the windows are judged by their rim alone
    std::vector<ToneField> levels = Push(std::move(base));
    Pull(levels);
    m_guide.swap(levels[0].value);
    RelaxUnknown(m_guide, known, n);
    // How much of the rim is textured, and how many of its textured cells' sides meet soft ones
    // per textured cell: low where the texture is one object (a trunk), high where it is grain
    // strewn over soft content (grass in shade, glints on water, a shore's thin line).
    double texturedCells = 0, rimCells = 0, meet = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const size_t k = size_t(i) * n + j;
            if (!known[k])
                continue;
            rimCells += 1;
            if (texture.value[k * 3] < 0.5f)
                continue;
            texturedCells += 1;
            for (auto [di, dj] : {std::pair{0, 1}, {0, -1}, {1, 0}, {-1, 0}}) {
                const int a = i + di, b = j + dj;
                const size_t o = size_t(a) * n + b;
                meet += a >= 0 && b >= 0 && a < n && b < n && known[o] && texture.value[o * 3] < 0.5f;
            }
        }
    const double share = texturedCells / rimCells, strewn = meet / std::max(1.0, texturedCells);
    m_texture.clear();
    if (share >= kTexturedLeast && share <= kTexturedMost && strewn < kStrewn) {
        std::vector<float> rimTexture;
        try {
            rimTexture.resize(size_t(n) * n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (size_t k = 0; k < rimTexture.size(); ++k)
            rimTexture[k] = texture.value[k * 3];
        levels = Push(std::move(texture));
        Pull(levels);
        RelaxUnknown(levels[0].value, known, n);
        try {
            m_texture.resize(size_t(n) * n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (size_t k = 0; k < m_texture.size(); ++k)
            m_texture[k] = levels[0].value[k * 3];
        // The smooth carry lets a trunk's texture spread sideways into the blur beside it, where
        // a block then takes bark and the trunk's outline bulges. Inside the area texture goes on
        // only between textured rim on both sides along some line (a trunk crossing the area),
        // not beside it.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const size_t k = size_t(i) * n + j;
                if (known[k])
                    continue;
                float between = 0;
                for (auto [di, dj] : {std::pair{0, 1}, {1, 0}, {1, 1}, {1, -1}}) {
                    float ends[2] = {0, 0};
                    for (int side = 0; side < 2; ++side) {
                        const int si = side ? -di : di, sj = side ? -dj : dj;
                        for (int a = i + si, b = j + sj; a >= 0 && b >= 0 && a < n && b < n; a += si, b += sj)
                            if (known[size_t(a) * n + b]) {
                                ends[side] = rimTexture[size_t(a) * n + b];
                                break;
                            }
                    }
                    between = std::max(between, std::min(ends[0], ends[1]));
                }
                m_texture[k] = std::min(m_texture[k], between);
            }
    }
    m_guideSize = n, m_guideCell = c, m_guideX = x0, m_guideY = y0;
    // How deep each pixel lies in the area (3 per step, 4 per diagonal step), from the pixels
    // outside it.
    const int dw = x1 - x0, dh = y1 - y0;
    try {
        m_depth.assign(size_t(dw) * dh, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_depthW = dw, m_depthH = dh;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            m_depth[size_t(y) * dw + x] = mask[size_t(y + y0) * m_w + x + x0] >= 128 ? 60000 : 0;
    auto relax = [&](int x, int y, int dx, int dy, int step) {
        const int ax = x + dx, ay = y + dy;
        if (ax < 0 || ay < 0 || ax >= dw || ay >= dh)
            return;
        uint16_t& d = m_depth[size_t(y) * dw + x];
        d = uint16_t(std::min<int>(d, m_depth[size_t(ay) * dw + ax] + step));
    };
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            relax(x, y, -1, 0, 3), relax(x, y, 0, -1, 3), relax(x, y, -1, -1, 4), relax(x, y, 1, -1, 4);
        }
    for (int y = dh - 1; y >= 0; --y)
        for (int x = dw - 1; x >= 0; --x) {
            relax(x, y, 1, 0, 3), relax(x, y, 0, 1, 3), relax(x, y, 1, 1, 4), relax(x, y, -1, 1, 4);
        }
    return true;
}

void CImageInpainting::FieldAt(const std::vector<float>& field, int channels, int x, int y, float* out) const
{
    const int n = m_guideSize, c = m_guideCell;
    const float gx = std::clamp((x - m_guideX + 0.5f) / c - 0.5f, 0.0f, float(n - 1));
    const float gy = std::clamp((y - m_guideY + 0.5f) / c - 0.5f, 0.0f, float(n - 1));
    const int ax = int(gx), ay = int(gy), bx = std::min(ax + 1, n - 1), by = std::min(ay + 1, n - 1);
    const float fx = gx - ax, fy = gy - ay;
    for (int ch = 0; ch < channels; ++ch) {
        auto at = [&](int yy, int xx) { return field[(size_t(yy) * n + xx) * size_t(channels) + ch]; };
        out[ch] = (1 - fy) * ((1 - fx) * at(ay, ax) + fx * at(ay, bx)) + fy * ((1 - fx) * at(by, ax) + fx * at(by, bx));
    }
}

void CImageInpainting::GuideAt(int x, int y, float out[3]) const
{
    FieldAt(m_guide, 3, x, y, out);
}

float CImageInpainting::TextureAt(int x, int y) const
{
    float t = 0;
    FieldAt(m_texture, 1, x, y, &t);
    return t;
}

// The block's window in squares a quarter patch wide; those holding pixels still to be filled
// keep how many and the guide's mean colour over them.
void CImageInpainting::PrepareGuide(const InpaintBlock& b)
{
    const int s = m_step, W = m_window, q = std::max(2, (m_params.patchSize + 3) / 4);
    m_guideCells.clear();
    for (int i0 = 0; i0 < W; i0 += q)
        for (int j0 = 0; j0 < W; j0 += q) {
            GuideCell cell{j0, i0, std::min(j0 + q, W), std::min(i0 + q, W), 0.0f, {0, 0, 0}, 0.0f};
            float pixels = 0;
            for (int i = cell.i0; i < cell.i1; ++i)
                for (int j = cell.j0; j < cell.j1; ++j) {
                    const int x = b.x0 - s + j, y = b.y0 - s + i;
                    if (x < 0 || y < 0 || x >= m_w || y >= m_h || m_known[size_t(y) * m_w + x])
                        continue;
                    float g[3];
                    GuideAt(x, y, g);
                    for (int ch = 0; ch < 3; ++ch)
                        cell.colour[ch] += g[ch];
                    ++pixels;
                    // Near the outline the rim itself says what fits; the guide speaks deeper in.
                    const int dx = x - m_guideX, dy = y - m_guideY;
                    const float depth = dx >= 0 && dy >= 0 && dx < m_depthW && dy < m_depthH
                                            ? m_depth[size_t(dy) * m_depthW + dx] / 3.0f
                                            : 0.0f;
                    cell.count += std::min(1.0f, depth / (kGuideDepth * m_params.patchSize));
                    if (!m_texture.empty())
                        cell.soft += std::clamp((kTexturedRim - TextureAt(x, y)) / kTexturedRim, 0.0f, 1.0f);
                }
            if (pixels == 0 || cell.count <= 0)
                continue;
            for (float& v : cell.colour)
                v /= pixels;
            m_guideCells.push_back(cell);
        }
}

// How far the window at (cx, cy) is from the guide where the block is still to be filled, over
// how bright the guide is there.
double CImageInpainting::GuideMisfit(int cx, int cy) const
{
    if (m_guide.empty() || m_guideCells.empty())
        return 0;
    const int sw = m_sumW + 1, x = cx - m_sumX, y = cy - m_sumY;
    double off = 0, light = 0;
    for (const GuideCell& cell : m_guideCells) {
        const size_t a = (size_t(y + cell.i0) * sw + x + cell.j0) * 3, bb = (size_t(y + cell.i0) * sw + x + cell.j1) * 3;
        const size_t c = (size_t(y + cell.i1) * sw + x + cell.j0) * 3, d = (size_t(y + cell.i1) * sw + x + cell.j1) * 3;
        const float area = float((cell.i1 - cell.i0) * (cell.j1 - cell.j0));
        for (int ch = 0; ch < 3; ++ch) {
            off += cell.count * std::abs(float(m_colourSum[d + ch] - m_colourSum[c + ch] - m_colourSum[bb + ch] + m_colourSum[a + ch]) / area -
                                         cell.colour[ch]);
            light += cell.count * cell.colour[ch];
        }
    }
    return light > 0 ? off / light : 0;
}

// What the window at (cx, cy) pays for being unlike the guide: per square of the block still to
// be filled, the distance of its mean colour from the guide's, once per pixel to fill, in the
// unit of the window score.
uint64_t CImageInpainting::GuideCost(int cx, int cy) const
{
    if (m_guide.empty() || m_guideCells.empty())
        return 0;
    const int sw = m_sumW + 1, x = cx - m_sumX, y = cy - m_sumY;
    double cost = 0, texture = 0;
    for (const GuideCell& cell : m_guideCells) {
        const size_t a = (size_t(y + cell.i0) * sw + x + cell.j0) * 3, bb = (size_t(y + cell.i0) * sw + x + cell.j1) * 3;
        const size_t c = (size_t(y + cell.i1) * sw + x + cell.j0) * 3, d = (size_t(y + cell.i1) * sw + x + cell.j1) * 3;
        const float area = float((cell.i1 - cell.i0) * (cell.j1 - cell.j0));
        float diff = 0, light = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const float sum = float(m_colourSum[d + ch] - m_colourSum[c + ch] - m_colourSum[bb + ch] + m_colourSum[a + ch]);
            diff += std::abs(sum / area - cell.colour[ch]);
            light += sum;
        }
        cost += double(diff) * cell.count;
        if (cell.soft > 0) {
            auto at = [&](int ii, int jj) { return m_detailSum[size_t(y + ii) * sw + x + jj]; };
            const double detail = double(at(cell.i1, cell.j1) - at(cell.i1, cell.j0) - at(cell.i0, cell.j1) + at(cell.i0, cell.j0));
            // Dark cells (a gap between planks) keep a finite contrast, and none counts above bark's.
            const double contrast = std::min(1.0, detail * 200 * 3 / (light + 3 * kDark * area));
            texture += cell.soft * std::max(0.0, contrast - kSoftCeiling);
        }
    }
    return uint64_t(kGuideWeight * cost / 100.0 + kTexturePrice * texture);
}

namespace {

// The cheapest path from the first row to the last of a band of a W x W window, one column per
// row, moving at most one column from row to row: cut[i] is the number of pixels of row i kept
// from the picture, between lo[i] and hi[i]; error(i, c) the cost of the new window starting at c.
template <class Error>
void CheapestCut(int W, const std::vector<int>& lo, const std::vector<int>& hi, Error error, std::vector<int>& cut)
{
    const int band = *std::max_element(hi.begin(), hi.end()) + 1;
    std::vector<double> cost(size_t(W) * band, 1e300);
    std::vector<int> from(size_t(W) * band, -1);
    for (int i = 0; i < W; ++i)
        for (int c = lo[i]; c <= hi[i]; ++c) {
            double best = 0;
            int at = -1;
            if (i > 0) {
                best = 1e300;
                for (int d = -1; d <= 1; ++d) {
                    const int q = c + d;
                    if (q >= lo[i - 1] && q <= hi[i - 1] && cost[size_t(i - 1) * band + q] < best)
                        best = cost[size_t(i - 1) * band + q], at = q;
                }
                // The allowed columns jumped (a known run ended): join from the cheapest.
                if (at < 0)
                    for (int q = lo[i - 1]; q <= hi[i - 1]; ++q)
                        if (cost[size_t(i - 1) * band + q] < best)
                            best = cost[size_t(i - 1) * band + q], at = q;
            }
            cost[size_t(i) * band + c] = best + error(i, c);
            from[size_t(i) * band + c] = at;
        }
    int at = lo[W - 1];
    for (int c = lo[W - 1]; c <= hi[W - 1]; ++c)
        if (cost[size_t(W - 1) * band + c] < cost[size_t(W - 1) * band + at])
            at = c;
    cut.assign(W, 0);
    for (int i = W - 1; i >= 0; --i) {
        cut[i] = at;
        at = i > 0 ? from[size_t(i) * band + at] : at;
        if (at < 0)
            at = lo[std::max(i - 1, 0)];
    }
}

} // namespace

// The window goes in along the cheapest seams: where the window overlaps pixels already known
// (the picture around the area, blocks filled before), it takes over only from a path along
// which it differs least from them, found for each side, and blends over a few pixels across
// it. A fixed straight blend would cross the grain of grass or wood and show the block's edge.
void CImageInpainting::PastePatch(int bx, int by, const InpaintBlock& b)
{
    const int s = m_step, W = m_window;
    const size_t n = size_t(W) * W;
    const uint8_t* mask = m_params.mask->data;
    // The chosen window in its new light, and where the window is known.
    std::vector<uint16_t> patch(n * 3);
    std::vector<uint8_t> known(n, 0), inside(n, 0);
    std::vector<float> error(n, 0.0f);
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j) {
            const size_t w = size_t(i) * W + j;
            const uint16_t* c = Row16(*m_dst, by + i) + size_t(bx + j) * 4;
            for (int ch = 0; ch < 3; ++ch)
                patch[w * 3 + ch] =
                    static_cast<uint16_t>(std::clamp(int(std::lround((c[ch] + kDark) * m_offset[w * 3 + ch] - kDark)), 0, 65535));
            const int tx = b.x0 - s + j, ty = b.y0 - s + i;
            if (tx < 0 || ty < 0 || tx >= m_w || ty >= m_h)
                continue;
            inside[w] = 1;
            const size_t k = size_t(ty) * m_w + tx;
            if (!m_known[k] && mask[k])
                continue;
            known[w] = 1;
            const uint16_t* t = Row16(*m_dst, ty) + size_t(tx) * 4;
            for (int ch = 0; ch < 3; ++ch) {
                const float d = std::sqrt(float(patch[w * 3 + ch])) - std::sqrt(float(t[ch]));
                error[w] += d * d;
            }
        }
    // Kept from the picture: per side, the pixels outside the cheapest cut through the overlap,
    // which is the known run at that side, at most two steps deep; the window's own rim always.
    std::vector<uint8_t> keep(n, 0);
    const int band = std::max(1, std::min(2 * s, W / 2 - 1));
    const int fade = std::max(1, s / 4); // reach of one pass of the fade across the cut
    std::vector<int> lo(W), hi(W), cut;
    for (int side = 0; side < 4; ++side) {
        // side 0 left, 1 right, 2 top, 3 bottom; (i, c) -> window index
        auto index = [&](int i, int c) -> size_t {
            switch (side) {
            case 0: return size_t(i) * W + c;
            case 1: return size_t(i) * W + (W - 1 - c);
            case 2: return size_t(c) * W + i;
            default: return size_t(W - 1 - c) * W + i;
            }
        };
        bool any = false;
        for (int i = 0; i < W; ++i) {
            int run = 0;
            while (run < band + 2 * fade + 1 && run < W && known[index(i, run)])
                ++run;
            // A known run ends at the straight edge of a window pasted before (or of the area):
            // the cut stays clear of it by the width of the fade.
            hi[i] = std::max(0, std::min(band, run - 2 * fade - 1));
            lo[i] = std::min(hi[i], 2 * fade + 1);
            any = any || hi[i] > 0;
        }
        if (!any)
            continue;
        CheapestCut(W, lo, hi, [&](int i, int c) { return double(error[index(i, c)]); }, cut);
        for (int i = 0; i < W; ++i)
            for (int c = 0; c < cut[i]; ++c)
                keep[index(i, c)] = 1;
    }
    CarryResidual(bx, by, b, keep, patch);
    // A channel near black is not taken darker than the photo's own pixel that the window's pixel
    // copies (at the end of any chain of copies): copied again and again, each time matched a
    // little darker, a dark blade's blue reaches black and the blade turns pure green.
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j) {
            const size_t w = size_t(i) * W + j, from = size_t(by + i) * m_w + bx + j;
            const size_t source = m_origin[from] >= 0 ? size_t(m_origin[from]) : from;
            const uint16_t* photo = Row16(*m_src, int(source / m_w)) + (source % m_w) * 4;
            for (int ch = 0; ch < 3; ++ch)
                patch[w * 3 + ch] = std::max<uint16_t>(patch[w * 3 + ch], std::min<uint16_t>(photo[ch], kNearBlack));
        }
    // Across the cut the window fades in over a quarter step or so each side (a box mean of what
    // is kept, twice); a pixel still to be filled takes the window whole.
    std::vector<float> soft(n), tmp(n);
    for (size_t w = 0; w < n; ++w)
        soft[w] = keep[w] ? 0.0f : 1.0f;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < W; ++j) {
                float sum = 0;
                int count = 0;
                for (int d = -fade; d <= fade; ++d)
                    if (j + d >= 0 && j + d < W)
                        sum += soft[size_t(i) * W + j + d], ++count;
                tmp[size_t(i) * W + j] = sum / count;
            }
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < W; ++j) {
                float sum = 0;
                int count = 0;
                for (int d = -fade; d <= fade; ++d)
                    if (i + d >= 0 && i + d < W)
                        sum += tmp[size_t(i + d) * W + j], ++count;
                soft[size_t(i) * W + j] = sum / count;
            }
    }
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j) {
            const size_t w = size_t(i) * W + j;
            if (!inside[w])
                continue;
            const int tx = b.x0 - s + j, ty = b.y0 - s + i;
            const size_t k = size_t(ty) * m_w + tx;
            const int m = mask[k];
            if (m == 0)
                continue;
            // A pixel still to be filled holds the erased colour: the window replaces it whole,
            // or a seam would keep some of that colour (and, once known, pass it on).
            // A known pixel fades in from the window's rim too, so no rim shows where no cut was
            // made (a short known run) or where the cut came close to it. The soft edge around
            // the area counts twice: the photo then passes into the fill across the whole soft
            // edge, reaching it in full at the area, instead of stepping up to it at the area's
            // outline (a line along the selection where grass blades stop).
            const int rim = std::min(std::min(i, j), std::min(W - 1 - i, W - 1 - j));
            const float ramp = std::min(1.0f, float(rim) / float(2 * fade + 1));
            const int u = known[w] ? int(std::min(soft[w], ramp) * std::min(255, 2 * m) + 0.5f)
                                   : 255;
            if (u == 0)
                continue;
            uint16_t* t = Row16(*m_dst, ty) + size_t(tx) * 4;
            for (int ch = 0; ch < 3; ++ch)
                t[ch] = static_cast<uint16_t>((u * patch[w * 3 + ch] + (255 - u) * t[ch]) / 255);
            m_front[k] = m_known[k] = 255;
            if (u >= 128) {
                const size_t from = size_t(by + i) * m_w + bx + j;
                if (m_origin[k] >= 0 && m_uses[size_t(m_origin[k])] > 0)
                    --m_uses[size_t(m_origin[k])];
                m_origin[k] = m_origin[from] >= 0 ? m_origin[from] : int32_t(from);
                uint8_t& uses = m_uses[size_t(m_origin[k])];
                uses = uint8_t(std::min(255, uses + 1));
            }
        }
    if (m_reduction > 1) {
        const int f = m_reduction;
        Reduce(std::max(b.x0 / f - 1, 0), std::max(b.y0 / f - 1, 0), std::min(b.x1 / f + 2, m_w / f),
               std::min(b.y1 / f + 2, m_h / f));
    }
}

namespace {

// How deep the kept pixels' grain is: their mean change from pixel to pixel (along the rows) over
// their shade, in square roots; 0 below kDeepGrainFrom (skies and water under 0.02, grass and
// planks under 0.07, bark up to 0.125, a regular ripple up to 0.14), 1 from kDeepGrainFull (pebbles:
// mostly 0.16-0.28). `difference` holds kept less window at kept pixels.
float DeepGrain(const std::vector<float>& difference, const std::vector<uint16_t>& patch, const std::vector<uint8_t>& fixed,
                int W)
{
    double change = 0, shade = 0;
    for (int i = 0; i < W; ++i)
        for (int j = 0; j + 1 < W; ++j) {
            const size_t w = size_t(i) * W + j;
            if (!fixed[w] || !fixed[w + 1])
                continue;
            for (int ch = 0; ch < 3; ++ch) {
                const float a = std::sqrt(std::max(0.0f, difference[w * 3 + ch] + float(patch[w * 3 + ch])));
                const float c = std::sqrt(std::max(0.0f, difference[(w + 1) * 3 + ch] + float(patch[(w + 1) * 3 + ch])));
                change += std::abs(a - c), shade += a;
            }
        }
    const double grain = shade > 0 ? change / shade : 0.0;
    return float(std::clamp((grain - kDeepGrainFrom) / (kDeepGrainFull - kDeepGrainFrom), 0.0, 1.0));
}

// The kept pixels' light and the window's, each averaged over a few pixels, give a ratio at every
// kept pixel; the ratios are carried over the window (logarithms, pull-push and a membrane) and the
// window is multiplied by them: a gap stays as dark against its stones as in the photo.
void CarryAsGain(const ToneField& difference, const std::vector<uint8_t>& fixed, int step, const float lo[3], const float hi[3],
                 std::vector<uint16_t>& patch)
{
    const int W = difference.size;
    const size_t n = size_t(W) * W;
    ToneField kept = difference, own = difference;
    for (size_t w = 0; w < n; ++w)
        for (int ch = 0; ch < 3; ++ch) {
            own.value[w * 3 + ch] = fixed[w] ? float(patch[w * 3 + ch]) : 0.0f;
            kept.value[w * 3 + ch] = fixed[w] ? difference.value[w * 3 + ch] + float(patch[w * 3 + ch]) : 0.0f;
        }
    const int r = std::max(2, step / 2 + 1);
    SmoothKnown(kept, r);
    SmoothKnown(own, r);
    ToneField ratio = difference;
    for (size_t w = 0; w < n; ++w)
        for (int ch = 0; ch < 3; ++ch)
            ratio.value[w * 3 + ch] =
                fixed[w] && kept.weight[w] > 0
                    ? std::log((kept.value[w * 3 + ch] / kept.weight[w] + kDark) / (own.value[w * 3 + ch] / own.weight[w] + kDark))
                    : 0.0f;
    std::vector<ToneField> levels = Push(std::move(ratio));
    Pull(levels);
    std::vector<float>& value = levels[0].value;
    RelaxUnknown(value, fixed, W, 2 * W);
    // As the additive carry: no less than half the light, a channel's gain within kTint of the
    // others', nothing beyond what the window and the kept pixels show.
    const float half = std::log(0.5f);
    for (size_t w = 0; w < n; ++w) {
        const float* d = &value[w * 3];
        const float light = std::max(half, (d[0] + d[1] + d[2]) / 3);
        for (int ch = 0; ch < 3; ++ch) {
            const float v = (float(patch[w * 3 + ch]) + kDark) * std::exp(light + std::clamp(d[ch] - light, -kTint, kTint)) - kDark;
            patch[w * 3 + ch] = static_cast<uint16_t>(std::clamp(v, lo[ch], hi[ch]) + 0.5f);
        }
    }
}

} // namespace

// The window's light is matched to its surroundings only smoothly; what is left between the
// pasted window and the pixels it meets (the photo beyond the cut, the area's outside, blocks
// filled before) is carried into the window as a membrane, pinned to the difference at every
// kept pixel: the pasted pixels then pass into each of them as the photo passes into itself, and
// in soft content (a sky, a cloud, a blur) no block edge shows as a step, whatever the window held
// there. Shades are matched as square roots, as the eye sees them.
void CImageInpainting::CarryResidual(int bx, int by, const InpaintBlock& b, const std::vector<uint8_t>& keep,
                                     std::vector<uint16_t>& patch) const
{
    const int s = m_step, W = m_window;
    const size_t n = size_t(W) * W;
    const uint8_t* mask = m_params.mask->data;
    ToneField base;
    base.size = W;
    base.value.assign(n * 3, 0.0f);
    base.weight.assign(n, 0.0f);
    std::vector<uint8_t> fixed(n, 0);
    bool any = false;
    // The light matched and the difference carried make no pixel lighter or darker than both the
    // chosen window and the kept pixels show (a grey window carried up to a white cloud's level
    // would burn out its light parts).
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {0, 0, 0};
    for (int i = 0; i < W; ++i) {
        const uint16_t* c = Row16(*m_dst, by + i) + size_t(bx) * 4;
        for (int j = 0; j < W; ++j)
            for (int ch = 0; ch < 3; ++ch) {
                const float v = float(c[j * 4 + ch]);
                lo[ch] = std::min(lo[ch], v), hi[ch] = std::max(hi[ch], v);
            }
    }
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j) {
            const int tx = b.x0 - s + j, ty = b.y0 - s + i;
            if (tx < 0 || ty < 0 || tx >= m_w || ty >= m_h)
                continue;
            const size_t w = size_t(i) * W + j, k = size_t(ty) * m_w + tx;
            const bool written = mask[k] != 0 && !keep[w];
            if (written || !m_known[k])
                continue;
            fixed[w] = 1;
            base.weight[w] = 1.0f;
            any = true;
            const uint16_t* t = Row16(*m_dst, ty) + size_t(tx) * 4;
            for (int ch = 0; ch < 3; ++ch) {
                const float v = float(t[ch]);
                lo[ch] = std::min(lo[ch], v), hi[ch] = std::max(hi[ch], v);
                base.value[w * 3 + ch] = v - float(patch[w * 3 + ch]);
            }
        }
    if (!any)
        return;
    // In deep grain (stones, gravel: dark gaps between light pieces) the difference is carried as
    // a gain instead: added in linear light it lifts a dark gap as much as a stone, many times
    // more as the eye sees it, and the windows' light matched by the gaps' shades leaves the kept
    // pixels lighter on the whole, so the fill turned into a pale haze. Between, both are mixed.
    const float deep = DeepGrain(base.value, patch, fixed, W);
    std::vector<uint16_t> byGain;
    if (deep > 0) {
        byGain = patch;
        CarryAsGain(base, fixed, s, lo, hi, byGain);
        if (deep >= 1) {
            patch.swap(byGain);
            return;
        }
    }
    // The grain of both sides differs pixel by pixel; pinned to that, the membrane would carry it
    // into the window as blotches of light. Its mean over a few pixels is what is carried.
    ToneField smooth = base;
    SmoothKnown(smooth, std::max(2, s / 2 + 1));
    for (size_t w = 0; w < n; ++w)
        if (fixed[w] && smooth.weight[w] > 0)
            for (int ch = 0; ch < 3; ++ch)
                base.value[w * 3 + ch] = smooth.value[w * 3 + ch] / smooth.weight[w];
    std::vector<ToneField> levels = Push(std::move(base));
    Pull(levels);
    std::vector<float>& value = levels[0].value;
    RelaxUnknown(value, fixed, W, 2 * W);
    // The light goes in as a gain, alike in every channel, no less than a half; a channel strays
    // from it by at most kTint of its own value. In the wide working space a greener green than
    // the photo's leaves what sRGB shows and loses its blue on the screen (a blade of grass turns
    // pure green), and a dark pixel would lose a channel while the others stay.
    for (size_t w = 0; w < n; ++w) {
        const float* d = &value[w * 3];
        const uint16_t* own = &patch[w * 3];
        const float light = (d[0] + d[1] + d[2]) / 3, mean = (float(own[0]) + own[1] + own[2]) / 3 + kDark;
        const float gain = std::max(0.5f, 1 + light / mean);
        for (int ch = 0; ch < 3; ++ch) {
            const float tint = float(own[ch]) * kTint, v = own[ch] * gain + std::clamp(d[ch] - light, -tint, tint);
            patch[w * 3 + ch] = static_cast<uint16_t>(std::clamp(v, lo[ch], hi[ch]) + 0.5f);
        }
    }
    if (deep > 0)
        for (size_t k = 0; k < patch.size(); ++k)
            patch[k] = static_cast<uint16_t>(deep * byGain[k] + (1 - deep) * patch[k] + 0.5f);
}

namespace {

// The working primaries' red and blue move this share of their difference from green to become
// sRGB's (green is the same in both): what the screen and a saved JPEG show.
constexpr double kToSrgbRed = 0.39832, kToSrgbBlue = 0.0429289;

const float* LogTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (int v = 0; v < 65536; ++v)
            t[size_t(v)] = std::log(float(v) + kDark);
        return t;
    }();
    return table.data();
}

// A pixel's channels in sRGB's primaries, as logarithms: a change made there is a gain on each
// channel of what the screen shows, so no channel leaves sRGB below black.
inline void ToLogs(const uint16_t* px, const float* table, float out[3])
{
    const int g = px[1];
    const int b = std::clamp(int(std::lround(px[0] + (int(px[0]) - g) * kToSrgbBlue)), 0, 65535);
    const int r = std::clamp(int(std::lround(px[2] + (int(px[2]) - g) * kToSrgbRed)), 0, 65535);
    out[0] = table[b], out[1] = table[g], out[2] = table[r];
}

inline void FromLogs(const float in[3], uint16_t* px)
{
    double v[3];
    for (int ch = 0; ch < 3; ++ch)
        v[ch] = std::clamp(std::exp(double(in[ch])) - kDark, 0.0, 65535.0);
    const double b = (v[0] + kToSrgbBlue * v[1]) / (1 + kToSrgbBlue), r = (v[2] + kToSrgbRed * v[1]) / (1 + kToSrgbRed);
    px[0] = static_cast<uint16_t>(std::clamp(std::lround(b), 0L, 65535L));
    px[1] = static_cast<uint16_t>(std::lround(v[1]));
    px[2] = static_cast<uint16_t>(std::clamp(std::lround(r), 0L, 65535L));
}

// A x = b for the graph Laplacian of a domain of grid cells (diagonal: links plus a small hold;
// -1 per link to a cell of the domain), three right-hand sides at once: conjugate gradients with
// one V-cycle of a multigrid as the preconditioner (cells merged 2 x 2, the coarse operator the
// fine one summed over the merged cells, weighted Jacobi sweeps).
// fn(first, end) over pieces of [0, n) on the helpers, for loops where each cell is written by
// its own piece only: the same values however the pieces are shared out.
template <class Fn>
void ForCells(size_t n, Fn&& fn)
{
    constexpr size_t kPiece = 16384;
    const int pieces = int((n + kPiece - 1) / kPiece);
    // Only a cancelled job skips pieces, and then the solve's result is not used.
    ParallelRows(pieces, int64_t(kPiece) * 4, [&](int first, int end) {
        fn(size_t(first) * kPiece, std::min(n, size_t(end) * kPiece));
        return true;
    });
}

class Poisson {
public:
    bool Build(std::vector<float> diagonal, std::vector<int32_t> links, std::vector<int32_t> xs, std::vector<int32_t> ys,
               int gw, int gh)
    {
        try {
            Level fine;
            fine.n = diagonal.size();
            fine.diagonal = std::move(diagonal);
            fine.link = std::move(links);
            fine.weight.assign(fine.link.size(), 0.0f);
            for (size_t k = 0; k < fine.link.size(); ++k)
                fine.weight[k] = fine.link[k] >= 0 ? 1.0f : 0.0f;
            fine.x = std::move(xs), fine.y = std::move(ys);
            fine.gw = gw, fine.gh = gh;
            m_levels.push_back(std::move(fine));
            while (m_levels.back().n > 64 && (m_levels.back().gw > 2 || m_levels.back().gh > 2))
                Coarsen();
            for (size_t level = 0; level < m_levels.size(); ++level) {
                Level& l = m_levels[level];
                l.tmp.resize(l.n * 3);
                if (level > 0)
                    l.f.resize(l.n * 3), l.e.resize(l.n * 3);
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    template <class Cancelled>
    void Solve(const std::vector<float>& b, std::vector<float>& x, Cancelled cancelled)
    {
        const size_t n = m_levels[0].n;
        std::vector<float> r(n * 3), z(n * 3), d(n * 3), ad(n * 3);
        Apply(m_levels[0], x, ad);
        ForCells(n * 3, [&](size_t first, size_t end) {
            for (size_t i = first; i < end; ++i)
                r[i] = b[i] - ad[i];
        });
        double start[3];
        Dot(r, r, start);
        Precondition(0, r, z);
        d = z;
        double rz[3];
        Dot(r, z, rz);
        for (int iteration = 0; iteration < kMostIterations; ++iteration) {
            double rr[3];
            Dot(r, r, rr);
            if (rr[0] <= kTolerance * start[0] && rr[1] <= kTolerance * start[1] && rr[2] <= kTolerance * start[2])
                break;
            if (cancelled())
                return;
            Apply(m_levels[0], d, ad);
            double dad[3];
            Dot(d, ad, dad);
            float alpha[3];
            for (int ch = 0; ch < 3; ++ch)
                alpha[ch] = dad[ch] > 0 ? float(rz[ch] / dad[ch]) : 0.0f;
            ForCells(n, [&](size_t first, size_t end) {
                for (size_t i = first; i < end; ++i)
                    for (int ch = 0; ch < 3; ++ch) {
                        x[i * 3 + ch] += alpha[ch] * d[i * 3 + ch];
                        r[i * 3 + ch] -= alpha[ch] * ad[i * 3 + ch];
                    }
            });
            Precondition(0, r, z);
            double next[3];
            Dot(r, z, next);
            float beta[3];
            for (int ch = 0; ch < 3; ++ch)
                beta[ch] = rz[ch] > 0 ? float(next[ch] / rz[ch]) : 0.0f;
            ForCells(n, [&](size_t first, size_t end) {
                for (size_t i = first; i < end; ++i)
                    for (int ch = 0; ch < 3; ++ch)
                        d[i * 3 + ch] = z[i * 3 + ch] + beta[ch] * d[i * 3 + ch];
            });
            std::copy_n(next, 3, rz);
            m_iterations = iteration + 1;
        }
    }

    int m_iterations = 0;

private:
    static constexpr int kMostIterations = 60;
    static constexpr double kTolerance = 1e-8; // of the residual's square, against the start's
    static constexpr int kSweeps = 2;
    static constexpr float kDamping = 0.8f;

    struct Level {
        size_t n = 0;
        int gw = 0, gh = 0;
        std::vector<float> diagonal, weight; // weight per link: 4 per cell, left right up down
        std::vector<int32_t> link, x, y, parent;
        // The preconditioner's scratch, kept from call to call: the finest level's is megabytes,
        // fresh pages every time.
        std::vector<float> tmp, f, e;
    };
    std::vector<Level> m_levels;

    static void Dot(const std::vector<float>& a, const std::vector<float>& c, double out[3])
    {
        double s[3] = {0, 0, 0};
        for (size_t i = 0; i + 2 < a.size(); i += 3)
            for (int ch = 0; ch < 3; ++ch)
                s[ch] += double(a[i + ch]) * c[i + ch];
        std::copy_n(s, 3, out);
    }

    static void Apply(const Level& l, const std::vector<float>& v, std::vector<float>& out)
    {
        ForCells(l.n, [&](size_t first, size_t end) { ApplyCells(l, v, out, first, end); });
    }

    static void ApplyCells(const Level& l, const std::vector<float>& v, std::vector<float>& out, size_t first, size_t end)
    {
        for (size_t i = first; i < end; ++i) {
            float acc[3];
            for (int ch = 0; ch < 3; ++ch)
                acc[ch] = l.diagonal[i] * v[i * 3 + ch];
            for (int side = 0; side < 4; ++side) {
                const int32_t j = l.link[i * 4 + side];
                if (j < 0)
                    continue;
                const float wt = l.weight[i * 4 + side];
                for (int ch = 0; ch < 3; ++ch)
                    acc[ch] -= wt * v[size_t(j) * 3 + ch];
            }
            for (int ch = 0; ch < 3; ++ch)
                out[i * 3 + ch] = acc[ch];
        }
    }

    void Coarsen()
    {
        Level& fine = m_levels.back();
        Level coarse;
        coarse.gw = (fine.gw + 1) / 2, coarse.gh = (fine.gh + 1) / 2;
        std::vector<int32_t> at(size_t(coarse.gw) * coarse.gh, -1);
        fine.parent.assign(fine.n, -1);
        for (size_t i = 0; i < fine.n; ++i) {
            const int cx = fine.x[i] / 2, cy = fine.y[i] / 2;
            int32_t& c = at[size_t(cy) * coarse.gw + cx];
            if (c < 0) {
                c = int32_t(coarse.n++);
                coarse.x.push_back(cx), coarse.y.push_back(cy);
            }
            fine.parent[i] = c;
        }
        coarse.diagonal.assign(coarse.n, 0.0f);
        coarse.link.assign(coarse.n * 4, -1);
        coarse.weight.assign(coarse.n * 4, 0.0f);
        for (size_t i = 0; i < fine.n; ++i) {
            const int32_t c = fine.parent[i];
            coarse.diagonal[size_t(c)] += fine.diagonal[i];
            for (int side = 0; side < 4; ++side) {
                const int32_t j = fine.link[i * 4 + side];
                if (j < 0)
                    continue;
                const int32_t cj = fine.parent[size_t(j)];
                const float wt = fine.weight[i * 4 + side];
                if (cj == c)
                    coarse.diagonal[size_t(c)] -= wt;
                else
                    coarse.link[size_t(c) * 4 + side] = cj, coarse.weight[size_t(c) * 4 + side] += wt;
            }
        }
        m_levels.push_back(std::move(coarse));
    }

    // Weighted Jacobi sweeps on e for A e = f.
    static void Smooth(const Level& l, const std::vector<float>& f, std::vector<float>& e, std::vector<float>& tmp, int sweeps)
    {
        for (int sweep = 0; sweep < sweeps; ++sweep) {
            Apply(l, e, tmp);
            ForCells(l.n, [&](size_t first, size_t end) {
                for (size_t i = first; i < end; ++i) {
                    const float step = kDamping / l.diagonal[i];
                    for (int ch = 0; ch < 3; ++ch)
                        e[i * 3 + ch] += step * (f[i * 3 + ch] - tmp[i * 3 + ch]);
                }
            });
        }
    }

    // One V-cycle from zero: z ~ A^-1 r, the same linear map each time (the preconditioner).
    void Precondition(size_t level, const std::vector<float>& r, std::vector<float>& z)
    {
        Level& l = m_levels[level];
        // Written whole by Apply before it is read.
        std::vector<float>& tmp = l.tmp;
        tmp.resize(l.n * 3);
        std::fill(z.begin(), z.end(), 0.0f);
        if (level + 1 == m_levels.size()) {
            Smooth(l, r, z, tmp, 40);
            return;
        }
        Smooth(l, r, z, tmp, kSweeps);
        Apply(l, z, tmp);
        Level& c = m_levels[level + 1];
        std::vector<float>& fc = c.f;
        std::vector<float>& ec = c.e; // cleared by the coarser level's call
        fc.assign(c.n * 3, 0.0f);
        ec.resize(c.n * 3);
        for (size_t i = 0; i < l.n; ++i)
            for (int ch = 0; ch < 3; ++ch)
                fc[size_t(l.parent[i]) * 3 + ch] += r[i * 3 + ch] - tmp[i * 3 + ch];
        Precondition(level + 1, fc, ec);
        ForCells(l.n, [&](size_t first, size_t end) {
            for (size_t i = first; i < end; ++i)
                for (int ch = 0; ch < 3; ++ch)
                    z[i * 3 + ch] += ec[size_t(l.parent[i]) * 3 + ch];
        });
        Smooth(l, r, z, tmp, kSweeps);
    }
};

} // namespace

// The blocks meet along cuts and fades, each window shifted to the light around it only
// smoothly: a window of a bluer part of a sky pasted into a cloud stays a bluer square, and where
// the square stands depends on the exact area. Last, the whole fill is solved again from its
// steps between neighbouring pixels, in logarithms of what the screen shows (a change is a gain
// on each channel, so none leaves sRGB below black): within one window's copy the step it shows;
// where two copies meet (a cut, the soft edge) the mean of the steps either copy's photo shows
// there; pinned to the photo around the area. What the windows show stays; how light each block
// is, and its colour, come from its neighbours and the outline. In soft content the gentle steps
// fade, near a cut or the outline, to the slope of the guide, so a cloud's or a blur's shading
// does not end in a straight line along a block's side.
bool CImageInpainting::JoinInGradients()
{
    if (m_count == 0)
        return true;
    const uint8_t* mask = m_params.mask->data;
    const int w = m_w, h = m_h, pad = m_pad;
    // The domain: every pixel the fill wrote, within the picture proper (a soft edge the fill
    // left alone stays the photo).
    auto written = [&](int xx, int y) {
        const size_t k = size_t(y) * w + xx;
        if (mask[k] >= 128)
            return true;
        if (!mask[k])
            return false;
        const uint16_t *a = Row16(*m_dst, y) + size_t(xx) * 4, *c = Row16(*m_src, y) + size_t(xx) * 4;
        return a[0] != c[0] || a[1] != c[1] || a[2] != c[2];
    };
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = pad; y < h - pad; ++y)
        for (int x = pad; x < w - pad; ++x)
            if (written(x, y))
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < 0)
        return true;
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    std::vector<int32_t> index, neighbour, cellX, cellY;
    std::vector<float> x, b, diagonal;
    std::vector<size_t> pixel;
    try {
        index.assign(size_t(bw) * bh, -1);
        for (int y = y0; y <= y1; ++y)
            for (int xx = x0; xx <= x1; ++xx)
                if (written(xx, y)) {
                    index[size_t(y - y0) * bw + xx - x0] = int32_t(pixel.size());
                    pixel.push_back(size_t(y) * w + xx);
                    cellX.push_back(xx - x0), cellY.push_back(y - y0);
                }
        const size_t n = pixel.size();
        neighbour.assign(n * 4, -1);
        x.assign(n * 3, 0.0f);
        b.assign(n * 3, 0.0f);
        diagonal.assign(n, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t n = pixel.size();
    const float* table = LogTable();
    auto fillLogs = [&](size_t k, float out[3]) { ToLogs(Row16(*m_dst, int(k / w)) + (k % w) * 4, table, out); };
    auto photoLogs = [&](size_t k, float out[3]) { ToLogs(Row16(*m_src, int(k / w)) + (k % w) * 4, table, out); };
    auto origin = [&](size_t k) { return m_origin[k] >= 0 ? size_t(m_origin[k]) : k; };
    auto inDomain = [&](int xx, int y) -> int32_t {
        if (xx < x0 || xx > x1 || y < y0 || y > y1)
            return -1;
        return index[size_t(y - y0) * bw + xx - x0];
    };
    // Is the pixel one step (dx, dy) from photo pixel k in the picture proper?
    auto step = [&](size_t k, int dx, int dy, size_t& to) {
        const int xx = int(k % w) + dx, y = int(k / w) + dy;
        if (xx < pad || y < pad || xx >= w - pad || y >= h - pad)
            return false;
        to = size_t(y) * w + xx;
        return true;
    };
    // The same, where the photo there shows itself (not the erased area).
    auto photoStep = [&](size_t k, int dx, int dy, size_t& to) { return step(k, dx, dy, to) && mask[to] < 128; };
    // The step from pixel p to its neighbour q = p + (dx, dy), as the fill should show it.
    auto guidance = [&](size_t p, size_t q, int dx, int dy, float g[3]) {
        const size_t op = origin(p), oq = origin(q);
        size_t next = 0;
        if (step(op, dx, dy, next) && next == oq) {
            // One copy: the step it shows, its light already matched to the rim (taking the
            // photo's own step there instead carries a slope's steepness from where the window
            // was taken: a ramp drifts over a block).
            float a[3], c[3];
            fillLogs(p, a), fillLogs(q, c);
            for (int ch = 0; ch < 3; ++ch)
                g[ch] = c[ch] - a[ch];
            return;
        }
        // Two copies meet: each goes on in its own photo; the mean of the two steps (the smaller
        // of them leans towards none, and a slope crossed by many cuts loses its rise).
        float sum[3] = {0, 0, 0};
        int steps = 0;
        size_t before = 0, after = 0;
        if (mask[op] < 128 && photoStep(op, dx, dy, after)) {
            float a[3], c[3];
            photoLogs(op, a), photoLogs(after, c);
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += c[ch] - a[ch];
            ++steps;
        }
        if (mask[oq] < 128 && photoStep(oq, -dx, -dy, before)) {
            float a[3], c[3];
            photoLogs(before, a), photoLogs(oq, c);
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += c[ch] - a[ch];
            ++steps;
        }
        for (int ch = 0; ch < 3; ++ch)
            g[ch] = steps ? sum[ch] / float(steps) : 0.0f;
    };
    // Near a place where two copies meet (a cut, the outline) the soft part of each copy's steps
    // fades out over a few pixels: a cloud's or a blur's gentle slope that ends at a block's side
    // shows as a straight line even when the light on both sides agrees. Strong steps (grass,
    // bark) are kept whole, as flattening them would show as a blurred band.
    const int reach = std::clamp(m_params.patchSize / 4, 3, 16);
    std::vector<uint8_t> near;
    try {
        near.assign(n, uint8_t(reach));
    } catch (const std::bad_alloc&) {
        return false;
    }
    {
        const int dxs[4] = {-1, 1, 0, 0}, dys[4] = {0, 0, -1, 1};
        for (size_t i = 0; i < n; ++i) {
            const size_t p = pixel[i], op = origin(p);
            for (int side = 0; side < 4; ++side) {
                size_t q = 0, next = 0;
                if (step(p, dxs[side], dys[side], q) && !(step(op, dxs[side], dys[side], next) && next == origin(q)))
                    near[i] = 0;
            }
        }
        // Distance in steps (city block), a pass each way over the domain's rows.
        for (int y = y0; y <= y1; ++y)
            for (int xx = x0; xx <= x1; ++xx) {
                const int32_t i = inDomain(xx, y);
                if (i < 0)
                    continue;
                const int32_t l = inDomain(xx - 1, y), u = inDomain(xx, y - 1);
                if (l >= 0)
                    near[size_t(i)] = std::min<uint8_t>(near[size_t(i)], uint8_t(near[size_t(l)] + 1));
                if (u >= 0)
                    near[size_t(i)] = std::min<uint8_t>(near[size_t(i)], uint8_t(near[size_t(u)] + 1));
            }
        for (int y = y1; y >= y0; --y)
            for (int xx = x1; xx >= x0; --xx) {
                const int32_t i = inDomain(xx, y);
                if (i < 0)
                    continue;
                const int32_t r = inDomain(xx + 1, y), d = inDomain(xx, y + 1);
                if (r >= 0)
                    near[size_t(i)] = std::min<uint8_t>(near[size_t(i)], uint8_t(near[size_t(r)] + 1));
                if (d >= 0)
                    near[size_t(i)] = std::min<uint8_t>(near[size_t(i)], uint8_t(near[size_t(d)] + 1));
            }
    }
    // What the soft steps fade to: the slope of the guide (the light across the area from its
    // rim alone), so a sky's or a wall's gradient goes on through the cut.
    auto guideLogs = [&](size_t k, float out[3]) {
        if (m_guide.empty()) {
            out[0] = out[1] = out[2] = 0;
            return;
        }
        float g[3];
        GuideAt(int(k % w), int(k / w), g);
        const uint16_t g16[3] = {static_cast<uint16_t>(std::clamp(g[0], 0.0f, 65535.0f)),
                                 static_cast<uint16_t>(std::clamp(g[1], 0.0f, 65535.0f)),
                                 static_cast<uint16_t>(std::clamp(g[2], 0.0f, 65535.0f))};
        ToLogs(g16, table, out);
    };
    constexpr float kSoftStep = 0.3f; // of the light, in logarithms: steps below this are soft
    // The mean change from pixel to pixel (logarithms) up to which content counts as soft in
    // full, and from which as textured (the planks' grain, a ripple): between, partly.
    constexpr double kSoft = 0.03, kTextured = 0.06;
    auto soften = [&](size_t p, size_t q, float g[3], float share) {
        float a[3], c[3];
        guideLogs(p, a), guideLogs(q, c);
        for (int ch = 0; ch < 3; ++ch) {
            const float slope = c[ch] - a[ch], rest = g[ch] - slope;
            g[ch] = slope + rest * (share + (1 - share) * std::min(1.0f, std::abs(rest) / kSoftStep));
        }
    };
    // Only in soft content (a cloud, a blur): how much the fill changes from pixel to pixel,
    // averaged over the reach around each pixel. Where it is textured (grass, bark, a ripple) the
    // steps stay whole, as fading them near a cut would show as a smooth band.
    std::vector<float> soft;
    try {
        std::vector<double> sum((size_t(bw) + 1) * (bh + 1), 0.0), count((size_t(bw) + 1) * (bh + 1), 0.0);
        for (int y = 0; y < bh; ++y)
            for (int xx = 0; xx < bw; ++xx) {
                double v = 0, c = 0;
                const int32_t i = index[size_t(y) * bw + xx];
                if (i >= 0) {
                    const size_t p = pixel[size_t(i)];
                    float a[3], r[3], d[3];
                    fillLogs(p, a);
                    size_t q = 0;
                    float change = 0;
                    int sides = 0;
                    if (step(p, 1, 0, q)) {
                        fillLogs(q, r);
                        change += (std::abs(r[0] - a[0]) + std::abs(r[1] - a[1]) + std::abs(r[2] - a[2])) / 3;
                        ++sides;
                    }
                    if (step(p, 0, 1, q)) {
                        fillLogs(q, d);
                        change += (std::abs(d[0] - a[0]) + std::abs(d[1] - a[1]) + std::abs(d[2] - a[2])) / 3;
                        ++sides;
                    }
                    if (sides)
                        v = change / sides, c = 1;
                }
                const size_t at = size_t(y + 1) * (bw + 1) + xx + 1;
                sum[at] = v + sum[at - 1] + sum[at - (bw + 1)] - sum[at - (bw + 1) - 1];
                count[at] = c + count[at - 1] + count[at - (bw + 1)] - count[at - (bw + 1) - 1];
            }
        soft.assign(n, 0.0f);
        for (size_t i = 0; i < n; ++i) {
            const int cx = cellX[i], cy = cellY[i];
            const int ax = std::max(cx - reach, 0), ay = std::max(cy - reach, 0);
            const int bx = std::min(cx + reach + 1, bw), by = std::min(cy + reach + 1, bh);
            auto box = [&](const std::vector<double>& t) {
                return t[size_t(by) * (bw + 1) + bx] - t[size_t(ay) * (bw + 1) + bx] - t[size_t(by) * (bw + 1) + ax] +
                       t[size_t(ay) * (bw + 1) + ax];
            };
            const double c = box(count), change = c > 0 ? box(sum) / c : 0.0;
            soft[i] = float(std::clamp((kTextured - change) / (kTextured - kSoft), 0.0, 1.0));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t p = pixel[i];
        fillLogs(p, &x[i * 3]);
        const int px = int(p % w), py = int(p / w);
        const int dxs[4] = {-1, 1, 0, 0}, dys[4] = {0, 0, -1, 1};
        for (int side = 0; side < 4; ++side) {
            size_t q = 0;
            if (!step(p, dxs[side], dys[side], q))
                continue; // the picture's edge (or a padded run's padding): nothing to pin to
            diagonal[i] += 1;
            // (x_p - x_q) should be minus the step from p to q.
            float g[3];
            guidance(p, q, dxs[side], dys[side], g);
            {
                const int32_t j = inDomain(px + dxs[side], py + dys[side]);
                const int d = std::min<int>(near[i], j >= 0 ? near[size_t(j)] : 0);
                const float how = std::min(soft[i], j >= 0 ? soft[size_t(j)] : soft[i]);
                if (d < reach && how > 0)
                    soften(p, q, g, 1 - how * (1 - (float(d) + 0.5f) / float(reach)));
            }
            for (int ch = 0; ch < 3; ++ch)
                b[i * 3 + ch] -= g[ch];
            const int32_t j = inDomain(px + dxs[side], py + dys[side]);
            if (j >= 0)
                neighbour[i * 4 + side] = j;
            else {
                float v[3];
                fillLogs(q, v);
                for (int ch = 0; ch < 3; ++ch)
                    b[i * 3 + ch] += v[ch];
            }
        }
        // Held weakly to where it starts, so an area with no rim to pin it (the picture's edges
        // all round) still has one answer.
        diagonal[i] += 1e-4f;
        for (int ch = 0; ch < 3; ++ch)
            b[i * 3 + ch] += 1e-4f * x[i * 3 + ch];
    }
    // From the fill as it is; a block's light is wrong over hundreds of pixels, which plain
    // conjugate gradients reach only slowly: hence the multigrid.
    Poisson solver;
    if (!solver.Build(std::move(diagonal), std::move(neighbour), std::move(cellX), std::move(cellY), bw, bh))
        return false;
    solver.Solve(b, x, [&] { return IsAlgorithmCancelled(); });
    if (IsAlgorithmCancelled())
        return true;
    for (size_t i = 0; i < n; ++i) {
        const size_t p = pixel[i];
        FromLogs(&x[i * 3], Row16(*m_dst, int(p / w)) + (p % w) * 4);
    }
    return true;
}

namespace {

// Completion by patch voting (coarse to fine over the region around the area): every pixel of the
// area takes the weighted mean of what the photo's patches nearest to the patches over it say.
// Pictures hold three floats a pixel, square roots of the values, so shadows weigh about as the
// eye sees them.
constexpr int kVoteHalf = 3; // 7 x 7 patches
constexpr int kVoteSide = 2 * kVoteHalf + 1;

struct VoteLevel {
    int w = 0, h = 0;
    std::vector<float> photo, fill;
    std::vector<uint8_t> hole;     // to be filled (at a reduced level: any of its pixels is)
    std::vector<uint8_t> foreign;  // not the photo as it came (the area, its soft edge, the padding)
    std::vector<uint8_t> valid;    // a patch centred here lies wholly on the photo
    std::vector<int32_t> sources;  // the valid centres, for a start anywhere
    std::vector<uint8_t> target;   // a patch centred here covers a pixel to fill
    std::vector<int32_t> nnf;
    std::vector<float> distance;
    int deepest = 0;               // the largest depth into the area, in pixels
    std::vector<int32_t> depth;    // per pixel, from the pixels not to fill (city block)
};

inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

inline float PatchDistance(const VoteLevel& L, int q, int s, float best)
{
    const int w = L.w;
    const float* a = L.fill.data() + size_t(q - kVoteHalf * w - kVoteHalf) * 3;
    const float* b = L.photo.data() + size_t(s - kVoteHalf * w - kVoteHalf) * 3;
    float d = 0;
    for (int i = 0; i < kVoteSide; ++i, a += size_t(w) * 3, b += size_t(w) * 3) {
        float row = 0;
        for (int k = 0; k < kVoteSide * 3; ++k) {
            const float e = a[k] - b[k];
            row += e * e;
        }
        d += row;
        if (d >= best)
            return d;
    }
    return d;
}

// Valid centres, targets and the depth of a level whose hole and foreign are set.
void PrepareLevel(VoteLevel& L)
{
    const int w = L.w, h = L.h;
    std::vector<int32_t> bad((size_t(w) + 1) * (h + 1), 0), holes((size_t(w) + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y + 1) * (w + 1) + x + 1, k = size_t(y) * w + x;
            bad[at] = L.foreign[k] + bad[at - 1] + bad[at - (w + 1)] - bad[at - (w + 1) - 1];
            holes[at] = L.hole[k] + holes[at - 1] + holes[at - (w + 1)] - holes[at - (w + 1) - 1];
        }
    auto box = [&](const std::vector<int32_t>& t, int x, int y) {
        const int ax = x - kVoteHalf, ay = y - kVoteHalf, bx = x + kVoteHalf + 1, by = y + kVoteHalf + 1;
        return t[size_t(by) * (w + 1) + bx] - t[size_t(ay) * (w + 1) + bx] - t[size_t(by) * (w + 1) + ax] +
               t[size_t(ay) * (w + 1) + ax];
    };
    L.valid.assign(size_t(w) * h, 0);
    L.target.assign(size_t(w) * h, 0);
    L.sources.clear();
    for (int y = kVoteHalf; y < h - kVoteHalf; ++y)
        for (int x = kVoteHalf; x < w - kVoteHalf; ++x) {
            const size_t k = size_t(y) * w + x;
            if (box(bad, x, y) == 0) {
                L.valid[k] = 1;
                L.sources.push_back(int32_t(k));
            }
            L.target[k] = box(holes, x, y) > 0;
        }
    // Depth in pixels (city block) from the pixels not to fill.
    std::vector<int32_t> depth(size_t(w) * h);
    for (size_t k = 0; k < depth.size(); ++k)
        depth[k] = L.hole[k] ? 1 << 20 : 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int32_t& d = depth[size_t(y) * w + x];
            if (x > 0)
                d = std::min(d, depth[size_t(y) * w + x - 1] + 1);
            if (y > 0)
                d = std::min(d, depth[size_t(y - 1) * w + x] + 1);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            int32_t& d = depth[size_t(y) * w + x];
            if (x + 1 < w)
                d = std::min(d, depth[size_t(y) * w + x + 1] + 1);
            if (y + 1 < h)
                d = std::min(d, depth[size_t(y + 1) * w + x] + 1);
        }
    L.deepest = 0;
    for (size_t k = 0; k < depth.size(); ++k)
        if (L.hole[k])
            L.deepest = std::max(L.deepest, depth[k]);
    L.depth.swap(depth);
}

// One round of the nearest-neighbour search over the targets: propagation from the neighbours
// already visited and a random search around the best, seeded by the pixel's position, so the
// result is the same on every run.
void SearchLevel(VoteLevel& L, uint32_t round)
{
    const int w = L.w, h = L.h;
    const bool forward = (round & 1) == 0;
    const int dir = forward ? 1 : -1;
    const int maxRadius = std::max(w, h);
    for (int yy = 0; yy < h; ++yy) {
        const int y = forward ? yy : h - 1 - yy;
        for (int xx = 0; xx < w; ++xx) {
            const int x = forward ? xx : w - 1 - xx;
            const int q = y * w + x;
            if (!L.target[size_t(q)])
                continue;
            int best = L.nnf[size_t(q)];
            float bestD = PatchDistance(L, q, best, 3.4e38f);
            auto consider = [&](int s) {
                if (s == best)
                    return;
                const float d = PatchDistance(L, q, s, bestD);
                if (d < bestD)
                    bestD = d, best = s;
            };
            const int px = x - dir, py = y - dir;
            if (px >= 0 && px < w && L.target[size_t(q - dir)]) {
                const int s = L.nnf[size_t(q - dir)] + dir, sx = s % w;
                if (sx >= kVoteHalf && sx < w - kVoteHalf && L.valid[size_t(s)])
                    consider(s);
            }
            if (py >= 0 && py < h && L.target[size_t(q - dir * w)]) {
                const int s = L.nnf[size_t(q - dir * w)] + dir * w;
                if (s >= 0 && s < w * h && L.valid[size_t(s)])
                    consider(s);
            }
            uint32_t k = 0;
            for (int r = maxRadius; r >= 1; r /= 2, ++k) {
                const uint32_t u = Mix(uint32_t(q), round, k);
                const int bx = best % w, by = best / w;
                const int sx = bx + int(u % uint32_t(2 * r + 1)) - r;
                const int sy = by + int((u >> 16) % uint32_t(2 * r + 1)) - r;
                if (sx < 0 || sy < 0 || sx >= w || sy >= h || !L.valid[size_t(sy) * w + sx])
                    continue;
                consider(sy * w + sx);
            }
            L.nnf[size_t(q)] = best;
            L.distance[size_t(q)] = bestD;
        }
    }
}

// Each pixel to fill takes the mean of what the patches over it say, weighted by how well each
// patch matched (measured: its distance against the 75th percentile of them all), or alike.
void VoteLevelFill(VoteLevel& L, bool measured)
{
    const int w = L.w, h = L.h;
    float sigma2 = 1;
    if (measured) {
        std::vector<float> d;
        for (size_t q = 0; q < L.target.size(); ++q)
            if (L.target[q])
                d.push_back(L.distance[q]);
        if (!d.empty()) {
            auto at = d.begin() + ptrdiff_t(d.size() * 3 / 4);
            std::nth_element(d.begin(), at, d.end());
            sigma2 = std::max(*at, 1e-3f);
        }
    }
    std::vector<float> sum(size_t(w) * h * 3, 0.0f), weight(size_t(w) * h, 0.0f);
    for (int y = kVoteHalf; y < h - kVoteHalf; ++y)
        for (int x = kVoteHalf; x < w - kVoteHalf; ++x) {
            const size_t q = size_t(y) * w + x;
            if (!L.target[q])
                continue;
            const float wq = measured ? std::exp(-L.distance[q] / (2 * sigma2)) + 1e-12f : 1.0f;
            const int s = L.nnf[q];
            for (int i = -kVoteHalf; i <= kVoteHalf; ++i)
                for (int j = -kVoteHalf; j <= kVoteHalf; ++j) {
                    const size_t p = q + ptrdiff_t(i) * w + j;
                    if (!L.hole[p])
                        continue;
                    const float* v = L.photo.data() + (size_t(s) + ptrdiff_t(i) * w + j) * 3;
                    sum[p * 3] += wq * v[0], sum[p * 3 + 1] += wq * v[1], sum[p * 3 + 2] += wq * v[2];
                    weight[p] += wq;
                }
        }
    for (size_t p = 0; p < weight.size(); ++p)
        if (L.hole[p] && weight[p] > 0)
            for (int ch = 0; ch < 3; ++ch)
                L.fill[p * 3 + ch] = sum[p * 3 + ch] / weight[p];
}

void Halve(const std::vector<float>& in, int w, int h, std::vector<float>& out, int ow, int oh)
{
    out.assign(size_t(ow) * oh * 3, 0.0f);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            float s[3] = {0, 0, 0};
            int n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int fx = 2 * x + dx, fy = 2 * y + dy;
                    if (fx >= w || fy >= h)
                        continue;
                    for (int ch = 0; ch < 3; ++ch)
                        s[ch] += in[(size_t(fy) * w + fx) * 3 + ch];
                    ++n;
                }
            for (int ch = 0; ch < 3; ++ch)
                out[(size_t(y) * ow + x) * 3 + ch] = s[ch] / float(std::max(n, 1));
        }
}

void HalveAny(const std::vector<uint8_t>& in, int w, int h, std::vector<uint8_t>& out, int ow, int oh)
{
    out.assign(size_t(ow) * oh, 0);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            uint8_t any = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int fx = 2 * x + dx, fy = 2 * y + dy;
                    if (fx < w && fy < h)
                        any |= in[size_t(fy) * w + fx];
                }
            out[size_t(y) * ow + x] = any;
        }
}

} // namespace

bool CImageInpainting::VoteSoftContent()
{
    const int p = m_params.patchSize;
    if (m_count == 0 || p < kVoteFrom)
        return true;
    const uint8_t* mask = m_params.mask->data;
    const int w = m_w, h = m_h, pad = m_pad;
    int ax0 = w, ay0 = h, ax1 = -1, ay1 = -1;
    for (int y = pad; y < h - pad; ++y)
        for (int x = pad; x < w - pad; ++x)
            if (mask[size_t(y) * w + x] >= 128)
                ax0 = std::min(ax0, x), ax1 = std::max(ax1, x), ay0 = std::min(ay0, y), ay1 = std::max(ay1, y);
    if (ax1 < 0)
        return true;
    const int margin = kVoteMargin * p;
    const int rx0 = std::max(ax0 - margin, pad), ry0 = std::max(ay0 - margin, pad);
    const int rx1 = std::min(ax1 + 1 + margin, w - pad), ry1 = std::min(ay1 + 1 + margin, h - pad);
    const int RW = rx1 - rx0, RH = ry1 - ry0;
    if (RW < 4 * kVoteSide || RH < 4 * kVoteSide)
        return true;
    const float* table = LogTable();
    // How soft the photo is around the area: its mean change from pixel to pixel (logarithms) in
    // cells, carried into the area from the nearest cells that show the photo.
    const int c = std::max(4, p / 4);
    const int cw = (RW + c - 1) / c, ch = (RH + c - 1) / c;
    std::vector<float> cell, gate;
    std::vector<uint8_t> cellKnown;
    try {
        std::vector<float> count(size_t(cw) * ch, 0.0f);
        cell.assign(size_t(cw) * ch, 0.0f);
        for (int y = ry0; y + 1 < ry1; ++y)
            for (int x = rx0; x + 1 < rx1; ++x) {
                const size_t k = size_t(y) * w + x;
                if (mask[k] || mask[k + 1] || mask[k + w])
                    continue;
                float a[3], r[3], d[3];
                ToLogs(Row16(*m_src, y) + size_t(x) * 4, table, a);
                ToLogs(Row16(*m_src, y) + size_t(x + 1) * 4, table, r);
                ToLogs(Row16(*m_src, y + 1) + size_t(x) * 4, table, d);
                float change = 0;
                for (int i = 0; i < 3; ++i)
                    change += std::abs(r[i] - a[i]) + std::abs(d[i] - a[i]);
                const size_t at = size_t((y - ry0) / c) * cw + (x - rx0) / c;
                cell[at] += change / 6;
                count[at] += 1;
            }
        cellKnown.assign(cell.size(), 0);
        size_t known = 0;
        for (size_t k = 0; k < cell.size(); ++k)
            if (count[k] * 4 >= float(c * c)) {
                cell[k] /= count[k];
                cellKnown[k] = 1;
                ++known;
            }
        if (!known)
            return true;
        // Ring by ring: each cell still without a figure takes the mean of its neighbours that have one.
        while (known < cell.size()) {
            std::vector<uint8_t> next = cellKnown;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const size_t k = size_t(y) * cw + x;
                    if (cellKnown[k])
                        continue;
                    float s = 0;
                    int n = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            if (nx < 0 || ny < 0 || nx >= cw || ny >= ch || !cellKnown[size_t(ny) * cw + nx])
                                continue;
                            s += cell[size_t(ny) * cw + nx], ++n;
                        }
                    if (n) {
                        cell[k] = s / float(n);
                        next[k] = 1;
                        ++known;
                    }
                }
            cellKnown.swap(next);
        }
        gate.assign(size_t(RW) * RH, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    double soft = 0;
    int64_t inside = 0;
    for (int y = ry0; y < ry1; ++y)
        for (int x = rx0; x < rx1; ++x) {
            if (!mask[size_t(y) * w + x])
                continue;
            const float gx = std::clamp((x - rx0 + 0.5f) / c - 0.5f, 0.0f, float(cw - 1));
            const float gy = std::clamp((y - ry0 + 0.5f) / c - 0.5f, 0.0f, float(ch - 1));
            const int ix = std::min(int(gx), std::max(cw - 2, 0)), iy = std::min(int(gy), std::max(ch - 2, 0));
            const float fx = cw > 1 ? gx - ix : 0, fy = ch > 1 ? gy - iy : 0;
            auto at = [&](int i, int j) { return cell[size_t(std::min(j, ch - 1)) * cw + std::min(i, cw - 1)]; };
            const float v = (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
                            (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
            const float g = std::clamp((kVoteTextured - v) / (kVoteTextured - kVoteSoft), 0.0f, 1.0f);
            gate[size_t(y - ry0) * RW + x - rx0] = g;
            if (mask[size_t(y) * w + x] >= 128)
                soft += g, ++inside;
        }
    // Beside a textured part of the rim (a trunk beside a blur) the coarse votes smear its colours
    // into the soft part: only an area in soft content nearly all round.
    if (inside == 0 || soft < kVoteSoftShare * double(inside))
        return true;
    std::vector<VoteLevel> levels;
    try {
        levels.resize(1);
        VoteLevel& L = levels[0];
        L.w = RW, L.h = RH;
        L.photo.resize(size_t(RW) * RH * 3);
        L.fill.resize(size_t(RW) * RH * 3);
        L.hole.resize(size_t(RW) * RH);
        L.foreign.resize(size_t(RW) * RH);
        for (int y = 0; y < RH; ++y) {
            const uint16_t *a = Row16(*m_src, y + ry0) + size_t(rx0) * 4, *b = Row16(*m_dst, y + ry0) + size_t(rx0) * 4;
            for (int x = 0; x < RW; ++x) {
                const size_t k = size_t(y) * RW + x;
                const uint8_t m = mask[size_t(y + ry0) * w + x + rx0];
                // The soft edge is made again too, or the fill it holds would meet the new one
                // in a line along the outline.
                L.hole[k] = m != 0;
                L.foreign[k] = m != 0;
                for (int i = 0; i < 3; ++i) {
                    L.photo[k * 3 + i] = std::sqrt(float(a[x * 4 + i]));
                    L.fill[k * 3 + i] = std::sqrt(float(b[x * 4 + i]));
                }
            }
        }
        PrepareLevel(L);
        // Halved while the area lies deeper than kVoteCoarsest pixels, at most kVoteLevels - 1 times.
        const int deepest = L.deepest;
        while (levels.size() < kVoteLevels && (deepest >> (levels.size() - 1)) > kVoteCoarsest) {
            const VoteLevel& F = levels.back();
            VoteLevel C;
            C.w = (F.w + 1) / 2, C.h = (F.h + 1) / 2;
            if (C.w < 4 * kVoteSide || C.h < 4 * kVoteSide)
                break;
            Halve(F.photo, F.w, F.h, C.photo, C.w, C.h);
            Halve(F.fill, F.w, F.h, C.fill, C.w, C.h);
            HalveAny(F.hole, F.w, F.h, C.hole, C.w, C.h);
            HalveAny(F.foreign, F.w, F.h, C.foreign, C.w, C.h);
            PrepareLevel(C);
            levels.push_back(std::move(C));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (const VoteLevel& L : levels)
        if (L.sources.empty())
            return true;
    const int top = int(levels.size()) - 1;
    try {
        for (int l = top; l >= 0; --l) {
            VoteLevel& L = levels[size_t(l)];
            L.nnf.assign(size_t(L.w) * L.h, -1);
            // Every level searched keeps its distances: a thin area has no coarser level, and its
            // full-size level is searched too.
            L.distance.assign(size_t(L.w) * L.h, 0.0f);
            auto anywhere = [&](int q) { return L.sources[Mix(uint32_t(q), 0x5EED, uint32_t(l)) % L.sources.size()]; };
            const int scale = 1 << l;
            for (int q = 0; q < L.w * L.h; ++q) {
                if (!L.target[size_t(q)])
                    continue;
                const int qx = q % L.w, qy = q / L.w;
                int s = -1;
                if (l == top) {
                    // From where the blocks copied this place from.
                    const int fx = std::min(qx * scale + scale / 2, RW - 1);
                    const int fy = std::min(qy * scale + scale / 2, RH - 1);
                    const int32_t o = m_origin[size_t(fy + ry0) * w + fx + rx0];
                    if (o >= 0 && L.hole[size_t(q)]) {
                        const int ox = (o % w - rx0) / scale, oy = (o / w - ry0) / scale;
                        if (o % w >= rx0 && o / w >= ry0 && ox < L.w && oy < L.h && L.valid[size_t(oy) * L.w + ox])
                            s = oy * L.w + ox;
                    }
                } else {
                    // From the coarser level's field.
                    const VoteLevel& C = levels[size_t(l + 1)];
                    const size_t cq = size_t(std::min(qy / 2, C.h - 1)) * C.w + std::min(qx / 2, C.w - 1);
                    if (C.nnf[cq] >= 0) {
                        const int sx = (C.nnf[cq] % C.w) * 2, sy = (C.nnf[cq] / C.w) * 2;
                        const int tx = sx + qx % 2, ty = sy + qy % 2;
                        if (tx < L.w && ty < L.h && L.valid[size_t(ty) * L.w + tx])
                            s = ty * L.w + tx;
                        else if (sx < L.w && sy < L.h && L.valid[size_t(sy) * L.w + sx])
                            s = sy * L.w + sx;
                    }
                }
                L.nnf[size_t(q)] = s >= 0 ? s : anywhere(q);
            }
            if (l < top)
                VoteLevelFill(L, false);
            const int rounds = l == top ? kVoteRoundsCoarsest : (l == 0 ? 0 : kVoteRounds);
            for (int r = 0; r < rounds; ++r) {
                SearchLevel(L, uint32_t(l * 64 + r));
                VoteLevelFill(L, true);
                if (IsAlgorithmCancelled())
                    return true;
            }
            if (l > 0) {
                // Only the field goes down; the coarser pictures are no longer needed.
                std::vector<float>().swap(L.photo);
                std::vector<float>().swap(L.fill);
                std::vector<int32_t>().swap(L.depth);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Blended into the fill as far as the content around is soft, and from nothing at the rim to
    // whole kVoteRamp patch sizes in: there the blocks' fill was solved to meet the photo, while
    // the votes' mean of a sky's and a cloud's patches is a haze lighter than the sky beside it.
    const VoteLevel& L = levels[0];
    const float ramp = std::max(1.0f, kVoteRamp * float(p));
    // And only where the votes differ from the blocks' fill (its mean difference over a quarter
    // patch around): in a blur or calm water they agree but for blotches of the votes' mean,
    // and the blocks' fill, solved to meet the photo, is the smoother.
    std::vector<float> differ;
    try {
        const int R = std::max(2, p / 4);
        std::vector<double> sd((size_t(RW) + 1) * (RH + 1), 0.0), sn((size_t(RW) + 1) * (RH + 1), 0.0);
        for (int y = 0; y < RH; ++y) {
            const uint16_t* b = Row16(*m_dst, y + ry0) + size_t(rx0) * 4;
            for (int x = 0; x < RW; ++x) {
                const size_t k = size_t(y) * RW + x, at = size_t(y + 1) * (RW + 1) + x + 1;
                double d = 0, n = 0;
                if (L.hole[k]) {
                    for (int i = 0; i < 3; ++i)
                        d += std::abs(std::sqrt(double(b[x * 4 + i])) - L.fill[k * 3 + i]) / 3;
                    n = 1;
                }
                sd[at] = d + sd[at - 1] + sd[at - (RW + 1)] - sd[at - (RW + 1) - 1];
                sn[at] = n + sn[at - 1] + sn[at - (RW + 1)] - sn[at - (RW + 1) - 1];
            }
        }
        differ.assign(size_t(RW) * RH, 1.0f);
        for (int y = 0; y < RH; ++y)
            for (int x = 0; x < RW; ++x) {
                const int ax = std::max(x - R, 0), ay = std::max(y - R, 0);
                const int bx = std::min(x + R + 1, RW), by = std::min(y + R + 1, RH);
                auto box = [&](const std::vector<double>& t) {
                    return t[size_t(by) * (RW + 1) + bx] - t[size_t(ay) * (RW + 1) + bx] -
                           t[size_t(by) * (RW + 1) + ax] + t[size_t(ay) * (RW + 1) + ax];
                };
                const double n = box(sn);
                const double D = n > 0 ? box(sd) / n : 0;
                differ[size_t(y) * RW + x] = std::clamp(float((D - kVoteSame) / (kVoteDiffer - kVoteSame)), 0.0f, 1.0f);
            }
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = 0; y < RH; ++y) {
        uint16_t* row = Row16(*m_dst, y + ry0) + size_t(rx0) * 4;
        for (int x = 0; x < RW; ++x) {
            const size_t k = size_t(y) * RW + x;
            const float g = gate[k] * std::min(1.0f, float(L.depth[k]) / ramp) * differ[k];
            if (!L.hole[k] || g <= 0)
                continue;
            // Across the soft edge from the photo to the new fill.
            const float a = std::min(1.0f, mask[size_t(y + ry0) * w + x + rx0] / 128.0f);
            const uint16_t* photo = Row16(*m_src, y + ry0) + size_t(rx0 + x) * 4;
            for (int i = 0; i < 3; ++i) {
                const float v = float(photo[i]) + a * (L.fill[k * 3 + i] * L.fill[k * 3 + i] - float(photo[i]));
                const float mixed = float(row[x * 4 + i]) + g * (v - float(row[x * 4 + i]));
                row[x * 4 + i] = static_cast<uint16_t>(std::clamp(std::lround(mixed), 0L, 65535L));
            }
        }
    }
    return true;
}

namespace {

// A box mean of radius r over a w x h field of `channels` values a pixel, rows then columns; at
// the field's edges over the part of the box inside it.
void BoxMean(std::vector<float>& v, int w, int h, int channels, int r)
{
    std::vector<float> line;
    for (bool rows : {true, false}) {
        const int n = rows ? w : h, lines = rows ? h : w;
        line.resize(size_t(n) * channels);
        for (int a = 0; a < lines; ++a) {
            auto at = [&](int k) -> float* {
                return &v[(rows ? size_t(a) * w + k : size_t(k) * w + a) * channels];
            };
            for (int ch = 0; ch < channels; ++ch) {
                double sum = 0;
                int count = 0;
                for (int k = 0; k < std::min(r, n); ++k)
                    sum += at(k)[ch], ++count;
                for (int k = 0; k < n; ++k) {
                    if (k + r < n)
                        sum += at(k + r)[ch], ++count;
                    if (k - r - 1 >= 0)
                        sum -= at(k - r - 1)[ch], --count;
                    line[size_t(k) * channels + ch] = float(sum / count);
                }
            }
            for (int k = 0; k < n; ++k)
                for (int ch = 0; ch < channels; ++ch)
                    at(k)[ch] = line[size_t(k) * channels + ch];
        }
    }
}

} // namespace

// In a blur (a bokeh behind a bird, beside its trunk) two blocks that meet with different content
// (a strip of sky beside the trunk, beige beyond it) join in a straight line along the block grid,
// a step sharper than anything the blur itself shows. Where the photo around the area shows no
// structure at the blur's scale (smoothed at that scale its soft part barely changes), the fill's
// soft part is smoothed at that scale too, over soft pixels only (bark neither smeared into the
// blur nor smoothed), and its grain put back. Clouds and ripples change when smoothed so: they
// are left alone.
bool CImageInpainting::SmoothBlur()
{
    if (m_count == 0 || m_guide.empty())
        return true;
    const uint8_t* mask = m_params.mask->data;
    const int w = m_w, h = m_h, pad = m_pad, p = m_params.patchSize;
    const int q = std::max(2, p / 4), most = std::max(2, p / 2), margin = 3 * most + q + 2;
    const int rx0 = std::max(m_left - margin, pad), ry0 = std::max(m_top - margin, pad);
    const int rx1 = std::min(m_right + 1 + margin, w - pad), ry1 = std::min(m_bottom + 1 + margin, h - pad);
    const int RW = rx1 - rx0, RH = ry1 - ry0;
    if (RW < 2 || RH < 2)
        return true;
    const size_t n = size_t(RW) * RH;
    std::vector<float> value, soft, weighted, weight, fine;
    int r = 0;
    try {
        value.resize(n * 3);
        soft.assign(n, 0.0f);
        {
            // The light (the three channels' sum) in logarithms, its grain off; its mean change
            // from pixel to pixel around each pixel says how soft it is there.
            std::vector<float> logs(n);
            for (int y = 0; y < RH; ++y) {
                const uint16_t* row = Row16(*m_dst, y + ry0) + size_t(rx0) * 4;
                for (int x = 0; x < RW; ++x) {
                    const size_t k = size_t(y) * RW + x;
                    for (int ch = 0; ch < 3; ++ch)
                        value[k * 3 + ch] = float(row[x * 4 + ch]);
                    logs[k] = std::log(value[k * 3] + value[k * 3 + 1] + value[k * 3 + 2] + 3 * kDark);
                }
            }
            BoxMean(logs, RW, RH, 1, 1);
            for (int y = 0; y + 1 < RH; ++y)
                for (int x = 0; x + 1 < RW; ++x) {
                    const size_t k = size_t(y) * RW + x;
                    soft[k] = (std::abs(logs[k + 1] - logs[k]) + std::abs(logs[k + RW] - logs[k])) / 2;
                }
        }
        BoxMean(soft, RW, RH, 1, q);
        for (float& v : soft)
            v = std::clamp((kBlurTextured - v) / (kBlurTextured - kBlurSoft), 0.0f, 1.0f);
        fine = value;
        BoxMean(fine, RW, RH, 3, 2);
        auto light = [](const float* v) { return std::log(v[0] + v[1] + v[2] + 3 * kDark); };
        // The largest scale (half a patch, halved while not below kBlurLeast pixels) at which the
        // photo's own soft part around the area keeps its light.
        for (int scale = most; scale >= std::max(kBlurLeast, p / 8) && !r; scale /= 2) {
            weighted.resize(n * 3);
            weight = soft;
            for (size_t k = 0; k < n; ++k)
                for (int ch = 0; ch < 3; ++ch)
                    weighted[k * 3 + ch] = soft[k] * value[k * 3 + ch];
            for (int pass = 0; pass < 3; ++pass) {
                BoxMean(weighted, RW, RH, 3, scale);
                BoxMean(weight, RW, RH, 1, scale);
            }
            double off = 0, count = 0;
            for (int y = 0; y < RH; ++y)
                for (int x = 0; x < RW; ++x) {
                    const size_t k = size_t(y) * RW + x;
                    if (mask[size_t(y + ry0) * w + x + rx0] || weight[k] < 1e-3f || soft[k] < 1)
                        continue;
                    const float smooth[3] = {weighted[k * 3] / weight[k], weighted[k * 3 + 1] / weight[k],
                                             weighted[k * 3 + 2] / weight[k]};
                    off += soft[k] * std::abs(light(smooth) - light(&fine[k * 3]));
                    count += soft[k];
                }
            if (count > 0 && off <= kBlurKeeps * count)
                r = scale;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!r)
        return true;
    // Texture inside the area that no texture of the photo around it reaches (a loose piece of bark
    // out in the blur) is a window's content carried in, not an object's edge going on: it is
    // made over as the blur around it, its grain held to the blur's.
    std::vector<uint8_t> loose;
    try {
        loose.assign(n, 0);
        std::vector<int32_t> stack;
        for (size_t k = 0; k < n; ++k)
            loose[k] = soft[k] < 0.5f;
        for (int y = 0; y < RH; ++y)
            for (int x = 0; x < RW; ++x) {
                const size_t k = size_t(y) * RW + x;
                if (loose[k] != 1 || mask[size_t(y + ry0) * w + x + rx0])
                    continue;
                loose[k] = 2;
                stack.push_back(int32_t(k));
                while (!stack.empty()) {
                    const int32_t at = stack.back();
                    stack.pop_back();
                    const int ax = at % RW, ay = at / RW;
                    for (auto [ddx, ddy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                        const int bx = ax + ddx, by = ay + ddy;
                        if (bx < 0 || by < 0 || bx >= RW || by >= RH || loose[size_t(by) * RW + bx] != 1)
                            continue;
                        loose[size_t(by) * RW + bx] = 2;
                        stack.push_back(int32_t(by * RW + bx));
                    }
                }
            }
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = 0; y < RH; ++y) {
        uint16_t* row = Row16(*m_dst, y + ry0) + size_t(rx0) * 4;
        for (int x = 0; x < RW; ++x) {
            const int px = x + rx0, py = y + ry0;
            if (mask[size_t(py) * w + px] < 128)
                continue;
            const size_t k = size_t(y) * RW + x;
            // From nothing at the outline, where the fill was solved to meet the photo.
            const int dx = px - m_guideX, dy = py - m_guideY;
            const float depth = dx >= 0 && dy >= 0 && dx < m_depthW && dy < m_depthH ? m_depth[size_t(dy) * m_depthW + dx] / 3.0f : 0.0f;
            // Where the rim carried over the area says blur, the fill is made over as the blur
            // whatever its own detail says: a window's thin specks (a bark fibre, lichen) raise
            // the detail around them and would otherwise be kept as grain.
            const float held = loose[k] == 1 ? 1.0f
                               : m_texture.empty()
                                   ? 0.0f
                                   : std::clamp((kHeldFrom - TextureAt(px, py)) / (kHeldFrom - kHeldWhole), 0.0f, 1.0f);
            const float a = std::max(soft[k], held) * std::min(1.0f, depth / float(r));
            if (a <= 0 || weight[k] < 1e-3f)
                continue;
            for (int ch = 0; ch < 3; ++ch) {
                const float smooth = weighted[k * 3 + ch] / weight[k];
                float grain = value[k * 3 + ch] - fine[k * 3 + ch];
                grain += held * (std::clamp(grain, -kBlurGrain * smooth, kBlurGrain * smooth) - grain);
                const float v = value[k * 3 + ch] + a * (smooth + grain - value[k * 3 + ch]);
                row[x * 4 + ch] = static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
            }
        }
    }
    return true;
}

int CImageInpainting::PaddedRun(const ImageBuffer16& source, ImageBuffer16& destination)
{
    const int p = m_params.patchSize, w = source.width, h = source.height;
    ImageBuffer16 padded{};
    Plane8 mask{};
    if (!AllocImage16(padded, w + 2 * p, h + 2 * p) || !AllocPlane8(mask, w + 2 * p, h + 2 * p)) {
        FreeImageBuffer(padded);
        FreePlane8(mask);
        return 0;
    }
    for (size_t i = 0; i < PixelCount(padded); ++i) {
        uint16_t* px = Pixels16(padded) + i * 4;
        px[0] = px[1] = px[2] = 0;
        px[3] = 65535;
    }
    std::memset(mask.data, 0, size_t(mask.width) * mask.height);
    for (int y = 0; y < h; ++y) {
        std::copy_n(Row16(source, y), size_t(w) * 4, Row16(padded, y + p) + size_t(p) * 4);
        std::copy_n(m_params.mask->data + size_t(y) * w, w, mask.data + size_t(y + p) * mask.width + p);
    }
    SetProgress(10);
    InpaintingParams nestedParams = m_params;
    nestedParams.mask = &mask;
    ImageBuffer16 out{};
    CImageInpainting nested;
    nested.m_recordOrigin = m_recordOrigin;
    nested.m_pad = p;
    nested.SetParent(this, 10, 100);
    nested.SetSource(&padded);
    nested.SetDestination(&out);
    nested.SetParams(&nestedParams);
    int ok = nested.Run();
    if (ok && m_recordOrigin) {
        // Back to this picture's coordinates; a pixel copied from the padding has no origin.
        m_origin.assign(size_t(w) * h, -1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int32_t o = nested.m_origin[size_t(y + p) * mask.width + x + p];
                const int ox = o % mask.width - p, oy = o / mask.width - p;
                if (o >= 0 && ox >= 0 && oy >= 0 && ox < w && oy < h)
                    m_origin[size_t(y) * w + x] = oy * w + ox;
            }
    }
    if (ok && m_params.feather)
        // The softened mask is the caller's result too.
        for (int y = 0; y < h; ++y)
            std::copy_n(mask.data + size_t(y + p) * mask.width + p, w, m_params.mask->data + size_t(y) * w);
    if (ok) {
        ok = CopyImage16(destination, source);
        for (int y = 0; ok && y < h; ++y)
            std::copy_n(Row16(out, y + p) + size_t(p) * 4, size_t(w) * 4, Row16(destination, y));
    }
    FreeImageBuffer(padded);
    FreeImageBuffer(out);
    FreePlane8(mask);
    return ok;
}

int CImageInpainting::Run()
{
    if (Params())
        m_params = *static_cast<const InpaintingParams*>(Params());
    const ImageBuffer16* src = Source();
    ImageBuffer16* dst = Destination();
    Plane8* mask = m_params.mask;
    const int p = m_params.patchSize;
    if (!src || !dst || src == dst || !src->data || !mask || !mask->data || p < 1)
        return 0;
    const int w = src->width, h = src->height;
    if (mask->width != w || mask->height != h)
        return 0;
    m_w = w, m_h = h, m_src = src, m_dst = dst;
    m_left = w, m_top = h, m_right = 0, m_bottom = 0, m_count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask->data[size_t(y) * w + x]) {
                m_left = std::min(m_left, x), m_right = std::max(m_right, x);
                m_top = std::min(m_top, y), m_bottom = std::max(m_bottom, y);
                ++m_count;
            }
    if (int64_t(w) * h < 3 * m_count)
        return 0;
    const int a = p / 2 + p / 5;
    if (m_count > 0 && (m_left < a || m_right > w - a || m_top < a || m_bottom > h - a))
        return PaddedRun(*src, *dst);
    SetProgress(1);
    const int s = std::clamp(p / 5, 2, 8);
    m_step = s;
    if (m_params.feather) {
        Plane8 soft{};
        // Wide enough for the photo to pass into the fill over a few pixels (see PastePatch).
        if (!FeatherMask(s * 0.6, *mask, soft) || !soft.data) {
            FreePlane8(soft);
            return 0;
        }
        // Softened outwards only: a pixel of the area stays to be filled whole, or its own
        // colour (the one being erased) would stay blended in at the area's corners and edges.
        for (size_t i = 0, n = size_t(w) * h; i < n; ++i)
            mask->data[i] = std::max(mask->data[i], soft.data[i]);
        FreePlane8(soft);
    }
    Plane8 fill{}, blurred{};
    try {
        m_known.resize(size_t(w) * h);
        m_untouched.resize(size_t(w) * h);
        m_front.assign(size_t(w) * h, 0);
        m_origin.assign(size_t(w) * h, -1);
        m_uses.assign(size_t(w) * h, 0);
        m_hueShown.clear();
        if (m_hueLog.empty()) {
            m_hueLog.resize(65536);
            for (int v = 0; v < 65536; ++v)
                m_hueLog[size_t(v)] = int32_t(std::lround(std::log(double(v) + kHueDark) * 16 / kHueBin));
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!AllocPlane8(fill, w, h))
        return 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        m_known[i] = mask->data[i] < 128 ? 255 : 0;
        m_untouched[i] = mask->data[i] == 0;
        fill.data[i] = mask->data[i] >= 128 ? 255 : 0;
    }
    const bool blurredOk = FeatherMask(s / 1.3, fill, blurred) != 0 && blurred.data;
    if (blurredOk)
        for (size_t i = 0; i < size_t(w) * h; ++i)
            m_front[i] = fill.data[i] ? 0 : (blurred.data[i] ? 255 : 0);
    FreePlane8(fill);
    FreePlane8(blurred);
    if (!blurredOk && m_count > 0)
        return 0;
    SetProgress(3);
    if (!CopyImage16(*dst, *src))
        return 0;
    SetProgress(4);
    m_reduction = p < 12 ? 1 : (p <= 24 ? 2 : 3);
    if (m_reduction > 1) {
        if (!AllocImage16(m_reduced, w / m_reduction, h / m_reduction))
            return 0;
        Reduce(0, 0, w / m_reduction, h / m_reduction);
    }
    if (!MakeGuide())
        return 0;
    // Grid centred on the bounds; an area one pixel wide or high still gets its blocks.
    m_blocks.clear();
    if (m_count > 0) {
        const int columns = std::max(1, (p - 1 + m_right - m_left) / p);
        const int rows = std::max(1, (p - 1 + m_bottom - m_top) / p);
        const int ox = m_left - (p * columns - (m_right - m_left)) / 2;
        const int oy = m_top - (p * rows - (m_bottom - m_top)) / 2;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                m_blocks.push_back({ox + c * p, oy + r * p, ox + c * p + p, oy + r * p + p, 0, 0});
    }
    const int W = p + 2 * s;
    m_window = W;
    try {
        m_target.resize(size_t(W) * W * 4);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    SetProgress(5);
    const int n = static_cast<int>(m_blocks.size());
    InpaintBlock* block = NextBlock(true);
    for (int k = 0; block;) {
        if (!FillBlock(*block))
            return IsAlgorithmCancelled() ? 1 : 0; // a search cut short by Cancel is no failure
        block->done = 1;
        ++k;
        SetProgress(5 + 95 * k / std::max(1, n));
        if (IsAlgorithmCancelled())
            return 1;
        block = NextBlock(false);
        if (!block)
            block = NextBlock(true);
    }
    if (!JoinInGradients())
        return 0;
    return VoteSoftContent() && SmoothBlur() ? 1 : 0;
}
