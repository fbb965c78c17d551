// The graduated filter: two treated versions blended by a weight along a line at an angle.
#include "algorithms/GradientFilter.h"

#include "algorithms/ColourOps.h"
#include "algorithms/FilmAdjust.h"
#include "algorithms/ToneMaker.h"

#include <cmath>
#include <cstring>
#include <numbers>

// Makes two treated versions of the source and blends them pixel by pixel with a weight that ramps
// along a line at an angle through the centre, then mixes that blend with the source by an amount.
// Run cleans the parameters into m_use and makes version A in m_versionA and version B in the
// destination through a nested film or tone step, then hands over to RunRows. ProcessRows reads
// version B from the destination as it writes the result over it.
CGradientFilter::~CGradientFilter()
{
    FreeImageBuffer(m_versionA);
}

namespace {

// The line's geometry for one picture size, computed once per band.
struct Geometry {
    // D is the half-diagonal, so positions divided by it fall in -1..1; s and e put start and end
    // (0..100) on the 0..1000 scale of v.
    double D, cosT, sinT, cx, cy;
    int s, e;
    Geometry(const GradientParams& p, int w, int h)
        : D(std::sqrt((h / 2.0) * (h / 2.0) + (w / 2.0) * (w / 2.0))),
          cosT(std::cos(p.angle * std::numbers::pi / 180)), sinT(std::sin(p.angle * std::numbers::pi / 180)),
          cx(w / 2.0), cy(h / 2.0), s(p.start * 10), e(p.end * 10)
    {
    }
    int Weight(int x, int y) const
    {
        if (D <= 0)
            return 0;
        const double o = std::clamp((y - cy) / D, -1.0, 1.0);
        const double t = std::clamp((x - cx) / D, -1.0, 1.0);
        // v is the position along the angle, 500 at the centre: at angle 0 in a 200 x 200 picture
        // D is about 141.4, so row 0 gives about 146.
        const int v = std::clamp(static_cast<int>((o * cosT + t * sinT + 1) * 500), 0, 1000);
        if (v > e)
            return 255;
        // Reached only with s < v <= e, so e - s is at least 1: start 40, end 60 and v 500 give
        // 100 x 255 / 200 = 127. With end <= start the weight steps from 0 to 255.
        if (v > s)
            return (v - s) * 255 / (e - s);
        return 0;
    }
};

} // namespace

int CGradientFilter::Weight(const GradientParams& p, int x, int y, int w, int h)
{
    return Geometry(p, w, h).Weight(x, y);
}

int CGradientFilter::RunNested(CAlgorithm& child, const void* params, int step, ImageBuffer16* out)
{
    child.SetParent(this, step * 10, step * 10 + 10);
    child.SetSource(m_pSource);
    child.SetDestination(out);
    child.SetParams(params);
    return child.Run();
}

int CGradientFilter::Run()
{
    if (!CopyParamRecord(m_params, m_pParams) || !m_pSource || !m_pDestination || !m_pSource->data)
        return 0;
    GradientParams& u = m_use;
    u = m_params;
    // A NaN bias fails the self-comparison; std::clamp would pass NaN through.
    if (!(u.exposureBias == u.exposureBias))
        u.exposureBias = 0;
    u.exposureBias = std::clamp(u.exposureBias, -3.0, 3.0);
    u.amount = ClampField(u.amount, 0, 100);
    u.angle = ClampField(u.angle, -36000, 36000) % 360;
    u.start = ClampField(u.start, 0, 100);
    u.end = ClampField(u.end, 0, 100);
    // Version A into the kept picture (progress 0..10), version B into the destination (10..20).
    for (int k = 0; k < 2; ++k) {
        ImageBuffer16* out = k ? m_pDestination : &m_versionA;
        int ok;
        if (u.mode) {
            FilmAdjustParams f;
            // Exposure in tenths, one step either side of the bias: a bias of 0.5 gives -5 for A
            // and 15 for B.
            f.exposure = static_cast<int32_t>((u.exposureBias + (k ? 1 : -1)) * 10);
            CAFilmAdjust film;
            ok = RunNested(film, &f, k, out);
        } else {
            ToneMakerParams t;
            t.redWeight = 33, t.greenWeight = 33, t.blueWeight = 34, t.desaturation = 0, t.toning = 50;
            const uint16_t* c = k ? u.colour2 : u.colour1;
            std::memcpy(t.shadow, c, 8);
            std::memcpy(t.midtone, c, 8);
            std::memcpy(t.highlight, c, 8);
            CToneMaker toner;
            ok = RunNested(toner, &t, k, out);
        }
        if (!ok)
            return 0;
    }
    // The blend reads m_versionA at the source's coordinates, so a version of another size ends
    // the run.
    if (m_versionA.width != m_pSource->width || m_versionA.height != m_pSource->height)
        return 0;
    return RunRows();
}

bool CGradientFilter::ProcessRows(int first, int end)
{
    const ImageBuffer16& src = *m_pSource;
    const int W = src.width, H = src.height;
    const int32_t amount = m_use.amount;
    const Geometry geo(m_use, W, H);
    for (int y = first; y < end; ++y) {
        const uint16_t* s = Row16(src, y);
        const uint16_t* a = Row16(m_versionA, y);
        uint16_t* b = Row16(*m_pDestination, y); // holds version B; each pixel is read before it is written
        for (int x = 0; x < W; ++x, s += 4, a += 4, b += 4) {
            const int32_t w = geo.Weight(x, y);
            for (int c = 0; c < 3; ++c) {
                // a = 2000, b = 4000 and w = 127 give (256000 + 508000) / 255 = 2996; amount 50
                // with s = 1000 then gives 1998. Alpha stays as version B left it.
                const int32_t g = (a[c] * (255 - w) + b[c] * w) / 255;
                b[c] = static_cast<uint16_t>((s[c] * (100 - amount) + amount * g) / 100);
            }
        }
    }
    return true;
}
