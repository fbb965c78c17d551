// The table engine behind colour profiles: each profile's work made into tables (matrix and
// curves, a grid, or a grey ramp) and the rows run through them.
#include "imaging/ProfileTables.h"

#include "imaging/ColourTables.h"
#include "imaging/RowRanges.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace profiletables {

// Linear light with the sRGB primaries: what the working picture's mix starts from.
cmsHPROFILE OpenLinearSrgb()
{
    cmsCIExyY white = { 0.3127, 0.3290, 1.0 };
    cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1.0 }, { 0.30, 0.60, 1.0 }, { 0.15, 0.06, 1.0 } };
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = { linear, linear, linear };
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return profile;
}

// The program's 8-bit sRGB levels stand for fractions of 256, not of 255 (its gamma tables'
// scale): linear light L that lcms2 encodes as e (0..1) is the level 255 e, which the tables
// decode to decode(255 e / 256). Without this step every profiled colour would show and save
// up to a level brighter than lcms2 and other programs make it.
class TableScale {
public:
    static constexpr size_t kSize = 65536;
    TableScale()
    {
        for (size_t i = 0; i < kSize; ++i)
            m_table[i] = float(Exact(double(i) / double(kSize - 1)));
    }
    double operator()(double l) const
    {
        if (l <= 0)
            return l * kRatio; // the curve's linear foot
        if (l >= 1)
            return l * m_table[kSize - 1];
        return m_table[size_t(l * double(kSize - 1) + 0.5)];
    }
    // For 0 <= l <= 1 only.
    float Inside(float l) const { return m_table[size_t(l * float(kSize - 1) + 0.5f)]; }
    // The same by the index Inside takes.
    float At(int32_t i) const { return m_table[i]; }
    // The same as operator(), in floats.
    float Any(float l) const
    {
        if (l >= 0 && l <= 1)
            return Inside(l);
        return l < 0 ? l * float(kRatio) : l * m_table[kSize - 1];
    }

    static constexpr double kRatio = 255.0 / 256.0;

private:
    static double Exact(double l)
    {
        const double e = (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055) * kRatio;
        return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
    }
    float m_table[kSize];
};

const TableScale& Scale()
{
    static const TableScale* scale = new TableScale; // read from the loader threads until exit
    return *scale;
}

// How far from the clipped colour (ws, in the working primaries) towards the original (wx) the
// working primaries still hold it: 0 keeps the clipped colour, 1 the original.
template <typename T>
T ReachInWorking(const T* ws, const T* wx)
{
    T t = 1;
    for (int i = 0; i < 3; ++i) {
        const T d = wx[i] - ws[i];
        if (wx[i] > 1 && d > 0)
            t = std::min(t, (1 - ws[i]) / d);
        else if (wx[i] < 0 && d < 0)
            t = std::min(t, -ws[i] / d);
    }
    return std::max(t, T(0));
}

// The working primaries, as the sRGB tables mix them: B, G, R from linear sRGB r, g, b.
void Mix(const double rgb[3], double bgr[3])
{
    bgr[0] = 0.958839 * rgb[2] + 0.041166 * rgb[1];
    bgr[1] = rgb[1];
    bgr[2] = 0.715146 * rgb[0] + 0.284856 * rgb[1];
}

uint16_t Level(double v)
{
    v = v * 65536.0 + 0.5;
    return v > 0 ? v < 65535.0 ? uint16_t(v) : 65535 : 0;
}

// Linear sRGB (1 = white, unbounded) to the working picture's B, G, R. The colour sRGB shows is
// the one clipped channel by channel, as lcms2 clips it; of the colours between that and the
// original (all of which sRGB clips to the same) the one nearest the original that the working
// primaries hold is kept. A colour they hold stays as it is.
void LinearToWorking(const float* linear, uint16_t* bgr)
{
    double x[3], s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = linear[i] > 0 ? linear[i] < 1 ? double(linear[i]) : 1.0 : 0.0;
        x[i] = std::isfinite(linear[i]) ? double(linear[i]) : s[i];
    }
    double ws[3], wx[3];
    Mix(s, ws);
    Mix(x, wx);
    const double t = ReachInWorking(ws, wx);
    double q[3], w[3];
    for (int i = 0; i < 3; ++i)
        q[i] = Scale()(s[i] + t * (x[i] - s[i]));
    Mix(q, w);
    for (int i = 0; i < 3; ++i)
        bgr[i] = Level(w[i]);
}

inline uint16_t LevelOf(float v)
{
    v = v * 65536.0f + 0.5f;
    return v > 0 ? v < 65535.0f ? uint16_t(v) : 65535 : 0;
}

// LinearToWorking in floats, for a finite colour the working primaries do not hold: the same
// steps (clipped as sRGB clips, then back towards the original as far as the working primaries
// reach).
inline void BeyondToWorking(const TableScale& scale, const float* x, uint16_t* bgr)
{
    const float s[3] = { std::clamp(x[0], 0.0f, 1.0f), std::clamp(x[1], 0.0f, 1.0f), std::clamp(x[2], 0.0f, 1.0f) };
    const float ws[3] = { 0.958839f * s[2] + 0.041166f * s[1], s[1], 0.715146f * s[0] + 0.284856f * s[1] };
    const float wx[3] = { 0.958839f * x[2] + 0.041166f * x[1], x[1], 0.715146f * x[0] + 0.284856f * x[1] };
    const float t = ReachInWorking(ws, wx);
    const float r = scale.Any(s[0] + t * (x[0] - s[0])), g = scale.Any(s[1] + t * (x[1] - s[1])),
                b = scale.Any(s[2] + t * (x[2] - s[2]));
    bgr[0] = LevelOf(0.958839f * b + 0.041166f * g);
    bgr[1] = LevelOf(g);
    bgr[2] = LevelOf(0.715146f * r + 0.284856f * g);
}

// The same, with a colour the working primaries hold (all of a photo's but the most saturated
// colours of the widest spaces) taken the short way: nothing is clipped then.
inline void ToWorking(const TableScale& scale, const float* x, uint16_t* bgr)
{
    if (x[0] >= 0 && x[0] <= 1 && x[1] >= 0 && x[1] <= 1 && x[2] >= 0 && x[2] <= 1) { // sRGB's
        const float r = scale.Inside(x[0]), g = scale.Inside(x[1]), b = scale.Inside(x[2]);
        bgr[0] = uint16_t((0.958839f * b + 0.041166f * g) * 65536.0f + 0.5f);
        bgr[1] = uint16_t(g * 65536.0f + 0.5f);
        bgr[2] = uint16_t((0.715146f * r + 0.284856f * g) * 65536.0f + 0.5f);
        return;
    }
    const float wb = 0.958839f * x[2] + 0.041166f * x[1], wr = 0.715146f * x[0] + 0.284856f * x[1];
    if (!(wb >= 0 && wb <= 1 && x[1] >= 0 && x[1] <= 1 && wr >= 0 && wr <= 1)) {
        if (std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]))
            BeyondToWorking(scale, x, bgr);
        else
            LinearToWorking(x, bgr);
        return;
    }
    const float r = scale.Any(x[0]), g = scale.Any(x[1]), b = scale.Any(x[2]);
    bgr[0] = LevelOf(0.958839f * b + 0.041166f * g);
    bgr[1] = LevelOf(g);
    bgr[2] = LevelOf(0.715146f * r + 0.284856f * g);
}

void PrepareScale()
{
    Scale();
}

// ---- what a profile does, made into tables once ---------------------------------------------
//
// lcms2's float pipeline costs a power function per sample for parametric tone curves (the most
// common kind: sRGB-like, Display P3, Rec. 2020). Its numbers come in at 8 or 16 bits, so each
// profile's work is made into tables when the transform is made:
// - a matrix-shaper RGB profile (Display P3, Adobe RGB, ProPhoto, Rec. 2020, Wide Gamut): its
//   three tone curves as linear light per level, then one 3 x 3 matrix from its colorants to
//   linear sRGB;
// - any other RGB profile (tables of Lab or XYZ): linear sRGB sampled on an even grid of the
//   input, tetrahedrally interpolated;
// - a grey profile: the working value of every level.
// CMYK stays with lcms2's pipeline.

using Matrix3 = std::array<double, 9>;

// Whether lcms2 reads the profile by its colorants and curves: a profile that also holds tables
// into the connection space is read by them (the table of another intent stands in for a
// missing one).
bool ReadAsMatrixShaper(cmsHPROFILE profile)
{
    const cmsTagSignature tables[] = { cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag,
                                       cmsSigDToB2Tag };
    for (cmsTagSignature tag : tables)
        if (cmsIsTag(profile, tag))
            return false;
    return cmsIsMatrixShaper(profile);
}

bool ReadColorants(cmsHPROFILE profile, Matrix3& m)
{
    const cmsTagSignature tags[3] = { cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag };
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (!xyz)
            return false;
        m[0 * 3 + size_t(c)] = xyz->X;
        m[1 * 3 + size_t(c)] = xyz->Y;
        m[2 * 3 + size_t(c)] = xyz->Z;
    }
    return true;
}

bool Invert(const Matrix3& a, Matrix3& out)
{
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
    if (!(std::fabs(det) > 1e-12))
        return false;
    out = { (a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
            (a[5] * a[6] - a[3] * a[8]) / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
            (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det };
    return true;
}

Matrix3 Multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 m {};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            for (size_t k = 0; k < 3; ++k)
                m[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return m;
}

std::atomic<uint64_t> tablesMade{0};

uint64_t NextTablesSerial()
{
    return ++tablesMade;
}

// The float transform the tables are made from: the profile's numbers as floats (0 to 1) into
// linear sRGB.
cmsHTRANSFORM FloatTransform(cmsHPROFILE source, ProfileSpace space)
{
    cmsHPROFILE target = OpenLinearSrgb();
    if (!target)
        return nullptr;
    const cmsUInt32Number format = space == ProfileSpace::Rgb ? TYPE_RGB_FLT : TYPE_GRAY_FLT;
    cmsHTRANSFORM t = cmsCreateTransform(source, format, target, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCloseProfile(target);
    return t;
}

std::unique_ptr<TableRows> TableRows::Make(cmsHPROFILE source, ProfileSpace space, ProfileInput input)
{
    if (space == ProfileSpace::Cmyk)
        return nullptr;
    cmsHTRANSFORM reference = FloatTransform(source, space);
    if (!reference)
        return nullptr;
    std::unique_ptr<TableRows> rows;
    try {
        if (space == ProfileSpace::Grey) {
            rows.reset(new TableRows(Kind::Grey, input));
            if (!rows->MakeGrey(reference))
                rows.reset();
        } else {
            if (ReadAsMatrixShaper(source)) {
                rows.reset(new TableRows(Kind::Matrix, input));
                if (!rows->MakeMatrix(source, reference))
                    rows.reset();
            }
            if (!rows) {
                rows.reset(new TableRows(Kind::Grid, input));
                if (!rows->MakeGrid(reference))
                    rows.reset();
            }
        }
    } catch (const std::bad_alloc&) {
        rows.reset();
    }
    cmsDeleteTransform(reference);
    return rows;
}

bool TableRows::MakeMatrix(cmsHPROFILE source, cmsHTRANSFORM reference)
{
    Matrix3 in, out, toXyz, fromXyz;
    cmsHPROFILE linear = OpenLinearSrgb();
    const bool read = linear && ReadColorants(source, in) && ReadColorants(linear, toXyz) && Invert(toXyz, fromXyz);
    if (linear)
        cmsCloseProfile(linear);
    if (!read)
        return false;
    out = Multiply(fromXyz, in);
    for (size_t i = 0; i < 9; ++i)
        m_matrix[i] = float(out[i]);
    const cmsTagSignature tags[3] = { cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag };
    for (size_t c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, tags[c]));
        if (!curve)
            return false;
        // Profiles mostly share one curve among the channels.
        for (size_t d = 0; d < c && m_curves[c].empty(); ++d)
            if (cmsReadTag(source, tags[d]) == curve)
                m_curves[c] = m_curves[d];
        if (!m_curves[c].empty())
            continue;
        m_curves[c].resize(m_levels);
        for (size_t v = 0; v < m_levels; ++v)
            m_curves[c][v] = cmsEvalToneCurveFloat(curve, float(double(v) / double(m_levels - 1)));
    }
    // lcms2 reads such a profile the same way; a profile where it does something else (a curve
    // it corrects, an unusual tag) is left to the grid, which is made from lcms2's own results.
    std::vector<uint32_t> levels;
    std::vector<float> probe;
    for (int r = 0; r < 9; ++r)
        for (int g = 0; g < 9; ++g)
            for (int b = 0; b < 9; ++b)
                for (int k : { r, g, b }) {
                    levels.push_back(uint32_t(k * (m_levels - 1) / 8));
                    probe.push_back(float(double(levels.back()) / double(m_levels - 1)));
                }
    std::vector<float> want(probe.size());
    cmsDoTransform(reference, probe.data(), want.data(), cmsUInt32Number(probe.size() / 3));
    for (size_t i = 0; i < probe.size(); i += 3) {
        float got[3];
        Matrix(levels[i], levels[i + 1], levels[i + 2], got);
        for (size_t c = 0; c < 3; ++c)
            if (!(std::fabs(got[c] - want[i + c]) <= 2e-4f))
                return false;
    }
    if (!Wide(m_input))
        MakeShown();
    return true;
}

const uint8_t* ShownOfLinear();

void TableRows::MakeShown()
{
    // The kernels index the tables unchecked: the sums must stay within what is worked out here.
    for (float m : m_matrix)
        if (!std::isfinite(m))
            return;
    double lo = 0, hi = 1;
    for (size_t row = 0; row < 3; ++row) {
        double least = 0, most = 0;
        for (size_t c = 0; c < 3; ++c) {
            float low = 0, high = 0;
            for (float v : m_curves[c]) {
                if (!(v >= 0 && v <= 1))
                    return;
                low = std::min(low, m_matrix[row * 3 + c] * v);
                high = std::max(high, m_matrix[row * 3 + c] * v);
            }
            least += low, most += high;
        }
        lo = std::min(lo, least), hi = std::max(hi, most);
    }
    if (hi - lo > 8) // no profile of colours is that wide
        return;
    const size_t lane[3] = { 2, 1, 0 }; // rows R, G, B into lanes B, G, R
    // Tables of `steps` a unit from `first` steps below 0 (a few more at each end than the sums
    // can reach with the floats' rounding), and the columns in those steps.
    auto make = [&](double steps, std::vector<Terms> (&terms)[3], double& first) {
        first = std::floor(-lo * steps) + 4;
        for (size_t c = 0; c < 3; ++c) {
            terms[c].resize(256);
            for (size_t v = 0; v < 256; ++v)
                for (size_t row = 0; row < 3; ++row)
                    terms[c][v].x[lane[row]] = float(double(m_matrix[row * 3 + c]) * m_curves[c][v] * steps + (c == 0 ? first + 0.5 : 0.0));
        }
        return size_t(first + std::ceil(hi * steps)) + 6;
    };
    const uint8_t* encode = ShownOfLinear();
    double first = 0;
    const size_t shown = make(kShownSteps, m_shownTerms, first);
    m_shown.resize(shown);
    for (size_t j = 0; j < shown; ++j) {
        const double x = std::clamp((double(j) - first) / kShownSteps, 0.0, 1.0);
        m_shown[j] = encode[size_t(x * double(TableScale::kSize - 1) + 0.5)];
    }
    // The working tables on the steps of TableScale's: inside 0..1 its own values.
    const TableScale& scale = Scale();
    const size_t working = make(double(TableScale::kSize - 1), m_workingTerms, first);
    m_working.resize(working);
    for (size_t j = 0; j < working; ++j) {
        const int64_t at = int64_t(j) - int64_t(first);
        m_working[j] = 65536.0f * (at >= 0 && at < int64_t(TableScale::kSize) ? scale.At(int32_t(at))
                                                                                : scale.Any(float(double(at) / double(TableScale::kSize - 1))));
    }
}

bool TableRows::MakeGrid(cmsHTRANSFORM reference)
{
    std::array<float, kNodes> at {};
    for (int k = 0; k < kNodes; ++k)
        at[size_t(k)] = float(double(k) / (kNodes - 1));
    constexpr size_t kPlane = size_t(kNodes) * kNodes * 3;
    m_nodes.resize(kPlane * kNodes);
    // A plane of red per range: the profile's own pipeline is slow enough to share out.
    const bool made = RunRowRanges(kNodes, int64_t(kNodes) * kNodes * 64, [&](int r0, int r1) {
        std::vector<float> probe;
        probe.reserve(kPlane);
        for (int r = r0; r < r1; ++r) {
            probe.clear();
            for (int g = 0; g < kNodes; ++g)
                for (int b = 0; b < kNodes; ++b)
                    probe.insert(probe.end(), { at[size_t(r)], at[size_t(g)], at[size_t(b)] });
            cmsDoTransform(reference, probe.data(), m_nodes.data() + size_t(r) * kPlane, cmsUInt32Number(kPlane / 3));
        }
        return true;
    });
    if (!made)
        return false;
    for (float& v : m_nodes)
        if (!std::isfinite(v))
            v = 0;
    m_cell.resize(m_levels);
    m_fraction.resize(m_levels);
    for (size_t v = 0, k = 0; v < m_levels; ++v) {
        const float u = float(double(v) / double(m_levels - 1));
        while (k + 2 < size_t(kNodes) && at[k + 1] <= u)
            ++k;
        m_cell[v] = uint16_t(k);
        m_fraction[v] = std::clamp((u - at[k]) / (at[k + 1] - at[k]), 0.0f, 1.0f);
    }
    return true;
}

bool TableRows::MakeGrey(cmsHTRANSFORM reference)
{
    std::vector<float> levels(m_levels), linear(m_levels * 3);
    for (size_t v = 0; v < m_levels; ++v)
        levels[v] = float(double(v) / double(m_levels - 1));
    cmsDoTransform(reference, levels.data(), linear.data(), cmsUInt32Number(m_levels));
    m_grey.resize(m_levels * 3);
    for (size_t v = 0; v < m_levels; ++v)
        LinearToWorking(&linear[v * 3], &m_grey[v * 3]);
    return true;
}

template <ProfileInput In>
inline void TableRows::Read(const uint8_t* in, size_t i, uint32_t& r, uint32_t& g, uint32_t& b, uint16_t& a) const
{
    const bool grey = m_kind == Kind::Grey;
    if constexpr (In == ProfileInput::Picture8) {
        const uint8_t* p = in + i * 4;
        r = grey ? p[0] : p[2], g = p[1], b = p[0];
        a = Alpha8(p[3]);
    } else if constexpr (In == ProfileInput::Samples8) {
        const uint8_t* p = in + i * (grey ? 1 : 3);
        r = p[0], g = grey ? 0 : p[1], b = grey ? 0 : p[2];
        a = 0xFFFF;
    } else {
        constexpr bool alpha = In == ProfileInput::Samples16Alpha;
        const size_t channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
        uint16_t s[4];
        std::memcpy(s, in + i * channels * 2, channels * 2); // samples need not be aligned
        r = s[0], g = grey ? 0 : s[1], b = grey ? 0 : s[2];
        a = alpha ? s[channels - 1] : 0xFFFF;
    }
}

inline void TableRows::Matrix(uint32_t r, uint32_t g, uint32_t b, float* linear) const
{
    const float lr = m_curves[0][r], lg = m_curves[1][g], lb = m_curves[2][b];
    const float* m = m_matrix.data();
    linear[0] = m[0] * lr + m[1] * lg + m[2] * lb;
    linear[1] = m[3] * lr + m[4] * lg + m[5] * lb;
    linear[2] = m[6] * lr + m[7] * lg + m[8] * lb;
}

inline void TableRows::Grid(uint32_t r, uint32_t g, uint32_t b, float* linear) const
{
    constexpr size_t kB = 3, kG = kB * kNodes, kR = kG * kNodes;
    const float fr = m_fraction[r], fg = m_fraction[g], fb = m_fraction[b];
    const float* c0 = m_nodes.data() + m_cell[r] * kR + m_cell[g] * kG + m_cell[b] * kB;
    // The tetrahedron of the cube the point lies in: corners from c0 to the far corner, one
    // axis at a time in the order of the fractions.
    size_t s1, s2;
    float w0, w1, w2, w3;
    if (fr >= fg) {
        if (fg >= fb) { s1 = kR, s2 = kR + kG, w1 = fr - fg, w2 = fg - fb, w3 = fb; }
        else if (fr >= fb) { s1 = kR, s2 = kR + kB, w1 = fr - fb, w2 = fb - fg, w3 = fg; }
        else { s1 = kB, s2 = kR + kB, w1 = fb - fr, w2 = fr - fg, w3 = fg; }
    } else {
        if (fb >= fg) { s1 = kB, s2 = kG + kB, w1 = fb - fg, w2 = fg - fr, w3 = fr; }
        else if (fb >= fr) { s1 = kG, s2 = kG + kB, w1 = fg - fb, w2 = fb - fr, w3 = fr; }
        else { s1 = kG, s2 = kR + kG, w1 = fg - fr, w2 = fr - fb, w3 = fb; }
    }
    w0 = 1 - w1 - w2 - w3;
    const float* c1 = c0 + s1;
    const float* c2 = c0 + s2;
    const float* c3 = c0 + kR + kG + kB;
    for (int i = 0; i < 3; ++i)
        linear[i] = w0 * c0[i] + w1 * c1[i] + w2 * c2[i] + w3 * c3[i];
}

// The matrix-shaper's work on a block of pixels, each step a loop of its own so that the
// arithmetic runs on vectors between the table look-ups: the curves' linear light of every
// sample, the matrix into linear sRGB, and where each channel lies in the tables indexed by it
// (65,536 steps from 0 to 1: an 8-bit level of sRGB in the darks is 20 steps wide). The working
// colours are the ones Matrix and ToWorking make of a pixel, to the bit.
struct MatrixBlock {
    static constexpr size_t kPixels = 256; // a multiple of 4
    alignas(16) float r[kPixels], g[kPixels], b[kPixels]; // linear light, then linear sRGB
    alignas(16) int32_t at[3][kPixels];                   // R, G, B clipped to 0..1, as indices
    alignas(16) float scaled[3][kPixels];                 // TableScale of R, G, B
    alignas(16) uint16_t alpha[kPixels];
    uint8_t beyond[kPixels]; // neither sRGB nor the working primaries hold the colour (or it is no number)

    template <ProfileInput In>
    void Read(const uint8_t* in, size_t n, const float* cr, const float* cg, const float* cb)
    {
        for (size_t i = 0; i < n; ++i) {
            uint32_t s[4];
            if constexpr (In == ProfileInput::Picture8) {
                const uint8_t* p = in + i * 4;
                s[0] = p[2], s[1] = p[1], s[2] = p[0], s[3] = Alpha8(p[3]);
            } else if constexpr (In == ProfileInput::Samples8) {
                const uint8_t* p = in + i * 3;
                s[0] = p[0], s[1] = p[1], s[2] = p[2], s[3] = 0xFFFF;
            } else {
                constexpr size_t channels = In == ProfileInput::Samples16Alpha ? 4 : 3;
                uint16_t v[4] = { 0, 0, 0, 0xFFFF };
                std::memcpy(v, in + i * channels * 2, channels * 2); // samples need not be aligned
                s[0] = v[0], s[1] = v[1], s[2] = v[2], s[3] = v[3];
            }
            r[i] = cr[s[0]], g[i] = cg[s[1]], b[i] = cb[s[2]];
            alpha[i] = uint16_t(s[3]);
        }
        // The vector steps run over whole fours.
        for (size_t i = n; i % 4; ++i)
            r[i] = g[i] = b[i] = 0, alpha[i] = 0;
    }

    // The matrix into linear sRGB, in the order of operations of TableRows::Matrix (the same
    // floats), and each channel's index: clipped to 0..1 (not a number: 0) and placed as
    // TableScale::Inside places it. With withBeyond, also which colours ToWorking takes the
    // long way.
    void Mix(const float* m, size_t n, bool withBeyond)
    {
        constexpr float kSteps = float(TableScale::kSize - 1);
#ifdef __SSE2__
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), steps = _mm_set1_ps(kSteps), half = _mm_set1_ps(0.5f);
        __m128 k[9];
        for (int j = 0; j < 9; ++j)
            k[j] = _mm_set1_ps(m[j]);
        const __m128 b0 = _mm_set1_ps(0.958839f), b1 = _mm_set1_ps(0.041166f), r0 = _mm_set1_ps(0.715146f),
                     r1 = _mm_set1_ps(0.284856f);
        for (size_t i = 0; i < n; i += 4) {
            const __m128 lr = _mm_load_ps(r + i), lg = _mm_load_ps(g + i), lb = _mm_load_ps(b + i);
            const __m128 x0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k[0], lr), _mm_mul_ps(k[1], lg)), _mm_mul_ps(k[2], lb));
            const __m128 x1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k[3], lr), _mm_mul_ps(k[4], lg)), _mm_mul_ps(k[5], lb));
            const __m128 x2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k[6], lr), _mm_mul_ps(k[7], lg)), _mm_mul_ps(k[8], lb));
            _mm_store_ps(r + i, x0);
            _mm_store_ps(g + i, x1);
            _mm_store_ps(b + i, x2);
            // max(x, 0) gives 0 for a NaN.
            auto place = [&](__m128 x) { return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(x, zero), one), steps), half)); };
            _mm_store_si128(reinterpret_cast<__m128i*>(at[0] + i), place(x0));
            _mm_store_si128(reinterpret_cast<__m128i*>(at[1] + i), place(x1));
            _mm_store_si128(reinterpret_cast<__m128i*>(at[2] + i), place(x2));
            if (withBeyond) {
                const __m128 wb = _mm_add_ps(_mm_mul_ps(b0, x2), _mm_mul_ps(b1, x1));
                const __m128 wr = _mm_add_ps(_mm_mul_ps(r0, x0), _mm_mul_ps(r1, x1));
                auto within = [&](__m128 v) { return _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmple_ps(v, one)); };
                const __m128 srgb = _mm_and_ps(_mm_and_ps(within(x0), within(x1)), within(x2));
                const __m128 held = _mm_and_ps(_mm_and_ps(within(wb), within(x1)), within(wr));
                const int taken = _mm_movemask_ps(_mm_or_ps(srgb, held));
                for (int j = 0; j < 4; ++j)
                    beyond[i + size_t(j)] = uint8_t(((taken >> j) & 1) ^ 1);
            }
        }
#else
        for (size_t i = 0; i < n; ++i) {
            const float lr = r[i], lg = g[i], lb = b[i];
            const float x[3] = { m[0] * lr + m[1] * lg + m[2] * lb, m[3] * lr + m[4] * lg + m[5] * lb,
                                 m[6] * lr + m[7] * lg + m[8] * lb };
            r[i] = x[0], g[i] = x[1], b[i] = x[2];
            for (int c = 0; c < 3; ++c)
                at[c][i] = int32_t(std::min(std::max(0.0f, x[c]), 1.0f) * kSteps + 0.5f);
            if (withBeyond) {
                const float wb = 0.958839f * x[2] + 0.041166f * x[1], wr = 0.715146f * x[0] + 0.284856f * x[1];
                const bool srgb = x[0] >= 0 && x[0] <= 1 && x[1] >= 0 && x[1] <= 1 && x[2] >= 0 && x[2] <= 1;
                beyond[i] = !srgb && !(wb >= 0 && wb <= 1 && x[1] >= 0 && x[1] <= 1 && wr >= 0 && wr <= 1);
            }
        }
#endif
    }

    // The working picture's B, G, R, A of each colour sRGB or the working primaries hold (as
    // ToWorking makes them: TableScale's Any, then the working mix); the others (beyond) are
    // left to the caller.
    void ToWorkingRows(const TableScale& scale, size_t n, uint16_t* out)
    {
        const size_t fours = (n + 3) & ~size_t(3);
        for (int c = 0; c < 3; ++c)
            for (size_t i = 0; i < fours; ++i)
                scaled[c][i] = scale.At(at[c][i]);
#ifdef __SSE2__
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), ratio = _mm_set1_ps(float(TableScale::kRatio)),
                     top = _mm_set1_ps(scale.At(int32_t(TableScale::kSize - 1))), level = _mm_set1_ps(65536.0f),
                     half = _mm_set1_ps(0.5f), most = _mm_set1_ps(65535.0f);
        const __m128 b0 = _mm_set1_ps(0.958839f), b1 = _mm_set1_ps(0.041166f), r0 = _mm_set1_ps(0.715146f),
                     r1 = _mm_set1_ps(0.284856f);
        const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(int16_t(-32768));
        // TableScale::Any: the table inside 0..1, its straight continuations outside.
        auto any = [&](const float* x, const float* inside) {
            const __m128 v = _mm_load_ps(x), t = _mm_load_ps(inside);
            const __m128 below = _mm_cmplt_ps(v, zero), above = _mm_cmpgt_ps(v, one);
            const __m128 out = _mm_or_ps(_mm_and_ps(below, _mm_mul_ps(v, ratio)), _mm_and_ps(above, _mm_mul_ps(v, top)));
            return _mm_or_ps(_mm_andnot_ps(_mm_or_ps(below, above), t), out);
        };
        // LevelOf, as 32-bit integers less 32768 (packed to 16 bits without signed saturation).
        auto levels = [&](__m128 v) {
            v = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(v, level), half), zero), most);
            return _mm_sub_epi32(_mm_cvttps_epi32(v), bias32);
        };
        for (size_t i = 0; i < n; i += 4) {
            const __m128 sr = any(r + i, scaled[0] + i), sg = any(g + i, scaled[1] + i), sb = any(b + i, scaled[2] + i);
            const __m128i vb = levels(_mm_add_ps(_mm_mul_ps(b0, sb), _mm_mul_ps(b1, sg)));
            const __m128i vg = levels(sg);
            const __m128i vr = levels(_mm_add_ps(_mm_mul_ps(r0, sr), _mm_mul_ps(r1, sg)));
            const __m128i va = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + i)), _mm_setzero_si128());
            const __m128i bg = _mm_xor_si128(_mm_packs_epi32(vb, vg), bias16);
            const __m128i ra = _mm_xor_si128(_mm_packs_epi32(vr, _mm_sub_epi32(va, bias32)), bias16);
            const __m128i lo = _mm_unpacklo_epi16(bg, ra), hi = _mm_unpackhi_epi16(bg, ra); // B R .. / G A ..
            if (i + 4 <= n) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm_unpacklo_epi16(lo, hi));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4 + 8), _mm_unpackhi_epi16(lo, hi));
            } else {
                alignas(16) uint16_t last[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm_unpacklo_epi16(lo, hi));
                _mm_store_si128(reinterpret_cast<__m128i*>(last + 8), _mm_unpackhi_epi16(lo, hi));
                std::memcpy(out + i * 4, last, (n - i) * 4 * sizeof(uint16_t));
            }
        }
#else
        for (size_t i = 0; i < n; ++i) {
            const float x[3] = { r[i], g[i], b[i] };
            float s[3];
            for (int c = 0; c < 3; ++c)
                s[c] = x[c] >= 0 && x[c] <= 1 ? scaled[c][i] : scale.Any(x[c]);
            uint16_t* d = out + i * 4;
            d[0] = LevelOf(0.958839f * s[2] + 0.041166f * s[1]);
            d[1] = LevelOf(s[1]);
            d[2] = LevelOf(0.715146f * s[0] + 0.284856f * s[1]);
            d[3] = alpha[i];
        }
#endif
    }
};

// The 8-bit sRGB level shown of linear light placed as MatrixBlock::Mix places it: the working
// picture's green of it, encoded as the screen encodes it (what ConvertPixel16To8 does with a
// grey).
const uint8_t* ShownOfLinear()
{
    static const uint8_t* const table = [] {
        BuildGammaTables();
        auto* t = new uint8_t[TableScale::kSize]; // read from the loader threads until exit
        const TableScale& scale = Scale();
        for (size_t i = 0; i < TableScale::kSize; ++i)
            t[i] = SrgbEncodeTable[uint16_t(scale.At(int32_t(i)) * 65536.0f + 0.5f)];
        return t;
    }();
    return table;
}

template <ProfileInput In>
constexpr size_t kInputStride = In == ProfileInput::Picture8 ? 4 : In == ProfileInput::Samples8 ? 3
                                : In == ProfileInput::Samples16 ? 6 : 8;

template <ProfileInput In>
void TableRows::MatrixRows(const uint8_t* in, uint16_t* out, size_t count) const
{
    const TableScale& scale = Scale();
    MatrixBlock block;
    for (size_t done = 0; done < count; done += MatrixBlock::kPixels) {
        const size_t n = std::min(MatrixBlock::kPixels, count - done);
        block.Read<In>(in + done * kInputStride<In>, n, m_curves[0].data(), m_curves[1].data(), m_curves[2].data());
        block.Mix(m_matrix.data(), n, true);
        uint16_t* d = out + done * 4;
        block.ToWorkingRows(scale, n, d);
        // The most saturated colours of the widest spaces the long way.
        for (size_t i = 0; i < n; ++i)
            if (block.beyond[i]) {
                const float x[3] = { block.r[i], block.g[i], block.b[i] };
                ToWorking(scale, x, d + i * 4);
            }
    }
}

template <ProfileInput In>
void TableRows::MatrixRowsToSrgb8(const uint8_t* in, uint8_t* out, size_t count) const
{
    const uint8_t* shown = ShownOfLinear();
    MatrixBlock block;
    for (size_t done = 0; done < count; done += MatrixBlock::kPixels) {
        const size_t n = std::min(MatrixBlock::kPixels, count - done);
        // The whole block is read before any of it is written: out may be the input.
        block.Read<In>(in + done * kInputStride<In>, n, m_curves[0].data(), m_curves[1].data(), m_curves[2].data());
        block.Mix(m_matrix.data(), n, false);
        uint8_t* d = out + done * 4;
        for (size_t i = 0; i < n; ++i) {
            d[i * 4 + 0] = shown[block.at[2][i]];
            d[i * 4 + 1] = shown[block.at[1][i]];
            d[i * 4 + 2] = shown[block.at[0][i]];
            d[i * 4 + 3] = uint8_t(block.alpha[i] >> 8);
        }
    }
}

#ifdef __SSE2__
// An 8-bit pixel's R, G, B levels, and its alpha as the output keeps it.
template <ProfileInput In>
inline void ReadPixel8(const uint8_t* in, size_t i, uint32_t& r, uint32_t& g, uint32_t& b)
{
    if constexpr (In == ProfileInput::Picture8) {
        const uint8_t* p = in + i * 4;
        r = p[2], g = p[1], b = p[0];
    } else {
        const uint8_t* p = in + i * 3;
        r = p[0], g = p[1], b = p[2];
    }
}

// 8-bit numbers a pixel at a time into the working picture: the colour's place on TableScale's
// steps is the sum of three looked-up columns (as in MatrixRows8ToSrgb8), its scaled light a
// look-up, then the working mix. A colour whose mix leaves the working levels is one the
// working primaries do not hold: it goes the long way (ToWorking) from its exact floats.
template <ProfileInput In>
void TableRows::MatrixRows8(const uint8_t* in, uint16_t* out, size_t count) const
{
    const TableScale& scale = Scale();
    const float* light = m_working.data();
    const Terms* tr = m_workingTerms[0].data();
    const Terms* tg = m_workingTerms[1].data();
    const Terms* tb = m_workingTerms[2].data();
    // The working mix on (B, G, R) and G: B from B and G, G itself, R from R and G; the fourth
    // lane stays at half.
    const __m128 own = _mm_setr_ps(0.958839f, 1.0f, 0.715146f, 0.0f), green = _mm_setr_ps(0.041166f, 0.0f, 0.284856f, 0.0f);
    const __m128 half = _mm_set1_ps(0.5f), low = _mm_setzero_ps();
    // White mixes to a hair above TableScale's top: the limit lets it through.
    const __m128 high = _mm_set1_ps(65536.0f * scale.At(int32_t(TableScale::kSize - 1)) * 1.00001f + 0.5f);
    const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(int16_t(-32768));
    for (size_t i = 0; i < count; ++i) {
        uint32_t r, g, b;
        ReadPixel8<In>(in, i, r, g, b);
        const uint16_t alpha = In == ProfileInput::Picture8 ? Alpha8(in[i * 4 + 3]) : 0xFFFF;
        const __m128i at = _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(_mm_load_ps(tr[r].x), _mm_load_ps(tg[g].x)), _mm_load_ps(tb[b].x)));
        const uint64_t bg = uint64_t(_mm_cvtsi128_si64(at));
        const __m128 sb = _mm_load_ss(light + uint32_t(bg)), sg = _mm_load_ss(light + (bg >> 32)),
                     sr = _mm_load_ss(light + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(at, at))));
        const __m128 s = _mm_movelh_ps(_mm_unpacklo_ps(sb, sg), sr);    // B, G, R, 0
        const __m128 ggg = _mm_shuffle_ps(sg, sg, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(own, s), _mm_mul_ps(green, ggg)), half);
        if (__builtin_expect(_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(w, low), _mm_cmple_ps(w, high))) != 15, 0)) {
            const float* m = m_matrix.data();
            const float lr = m_curves[0][r], lg = m_curves[1][g], lb = m_curves[2][b];
            const float x[3] = { m[0] * lr + m[1] * lg + m[2] * lb, m[3] * lr + m[4] * lg + m[5] * lb, m[6] * lr + m[7] * lg + m[8] * lb };
            ToWorking(scale, x, out + i * 4);
            out[i * 4 + 3] = alpha;
            continue;
        }
        const __m128i v = _mm_sub_epi32(_mm_cvttps_epi32(w), bias32);
        const __m128i packed = _mm_insert_epi16(_mm_xor_si128(_mm_packs_epi32(v, v), bias16), alpha, 3);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * 4), packed);
    }
}

// The same into 8-bit sRGB with no arithmetic but two additions a pixel: the looked-up columns
// come scaled to the steps of m_shown and shifted to its start (with half a step for the
// rounding), so that their sum, truncated, is the colour's place in it.
template <ProfileInput In>
void TableRows::MatrixRows8ToSrgb8(const uint8_t* in, uint8_t* out, size_t count) const
{
    const uint8_t* shown = m_shown.data();
    const Terms* tr = m_shownTerms[0].data();
    const Terms* tg = m_shownTerms[1].data();
    const Terms* tb = m_shownTerms[2].data();
    for (size_t i = 0; i < count; ++i) {
        uint32_t r, g, b;
        ReadPixel8<In>(in, i, r, g, b);
        const uint32_t alpha = In == ProfileInput::Picture8 ? uint32_t(in[i * 4 + 3]) : 255u; // before out is written
        const __m128i at = _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(_mm_load_ps(tr[r].x), _mm_load_ps(tg[g].x)), _mm_load_ps(tb[b].x)));
        const uint64_t bg = uint64_t(_mm_cvtsi128_si64(at));
        const uint32_t pixel = uint32_t(shown[uint32_t(bg)]) | uint32_t(shown[bg >> 32]) << 8 |
                               uint32_t(shown[uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(at, at)))]) << 16 | alpha << 24;
        std::memcpy(out + i * 4, &pixel, 4);
    }
}
#endif

void TableRows::ConvertToSrgb8(const uint8_t* in, uint8_t* out, size_t count) const
{
    const bool picture = m_input == ProfileInput::Picture8;
#ifdef __SSE2__
    if (!m_shown.empty())
        return picture ? MatrixRows8ToSrgb8<ProfileInput::Picture8>(in, out, count)
                       : MatrixRows8ToSrgb8<ProfileInput::Samples8>(in, out, count);
#endif
    return picture ? MatrixRowsToSrgb8<ProfileInput::Picture8>(in, out, count)
                   : MatrixRowsToSrgb8<ProfileInput::Samples8>(in, out, count);
}

template <ProfileInput In>
void TableRows::GreyRows(const uint8_t* in, uint16_t* out, size_t count) const
{
    uint32_t r, g, b;
    uint16_t a;
    for (size_t i = 0; i < count; ++i, out += 4) {
        Read<In>(in, i, r, g, b, a);
        std::memcpy(out, &m_grey[size_t(r) * 3], 3 * sizeof(uint16_t));
        out[3] = a;
    }
}

template <ProfileInput In>
void TableRows::GridRows(const uint8_t* in, uint16_t* out, size_t count) const
{
    const TableScale& scale = Scale();
    uint32_t r, g, b;
    uint16_t a;
    float linear[3];
    auto colour = [&](uint32_t r, uint32_t g, uint32_t b, uint16_t* bgr) {
        Grid(r, g, b, linear);
        ToWorking(scale, linear, bgr);
    };
    if constexpr (In == ProfileInput::Samples16 || In == ProfileInput::Samples16Alpha) {
        for (size_t i = 0; i < count; ++i, out += 4) {
            Read<In>(in, i, r, g, b, a);
            colour(r, g, b, out);
            out[3] = a;
        }
        return;
    }
    // 8-bit numbers repeat: many of a photo's pixels (94 % of the benches' enlarged camera photo,
    // 43 % of their noisy synthetic one) find their colour among the last few thousand this
    // thread made with these tables. The grid's interpolation costs more than the look-up.
    thread_local ColourCache cache;
    if (cache.serial != m_serial) {
        cache.key.fill(ColourCache::kNone);
        cache.serial = m_serial;
    }
    for (size_t i = 0; i < count; ++i, out += 4) {
        Read<In>(in, i, r, g, b, a);
        const uint32_t key = r | g << 8 | b << 16;
        const uint32_t slot = (key * 2654435761u) >> (32 - ColourCache::kBits);
        if (cache.key[slot] != key) {
            colour(r, g, b, cache.value[slot].data());
            cache.key[slot] = key;
        }
        std::memcpy(out, cache.value[slot].data(), 3 * sizeof(uint16_t));
        out[3] = a;
    }
}

void TableRows::Convert(const uint8_t* in, uint16_t* out, size_t count) const
{
    switch (m_kind) {
    case Kind::Grey:
        switch (m_input) {
        case ProfileInput::Picture8: return GreyRows<ProfileInput::Picture8>(in, out, count);
        case ProfileInput::Samples8: return GreyRows<ProfileInput::Samples8>(in, out, count);
        case ProfileInput::Samples16: return GreyRows<ProfileInput::Samples16>(in, out, count);
        case ProfileInput::Samples16Alpha: return GreyRows<ProfileInput::Samples16Alpha>(in, out, count);
        }
        return;
    case Kind::Matrix:
        switch (m_input) {
        case ProfileInput::Picture8:
#ifdef __SSE2__
            if (!m_working.empty())
                return MatrixRows8<ProfileInput::Picture8>(in, out, count);
#endif
            return MatrixRows<ProfileInput::Picture8>(in, out, count);
        case ProfileInput::Samples8:
#ifdef __SSE2__
            if (!m_working.empty())
                return MatrixRows8<ProfileInput::Samples8>(in, out, count);
#endif
            return MatrixRows<ProfileInput::Samples8>(in, out, count);
        case ProfileInput::Samples16: return MatrixRows<ProfileInput::Samples16>(in, out, count);
        case ProfileInput::Samples16Alpha: return MatrixRows<ProfileInput::Samples16Alpha>(in, out, count);
        }
        return;
    case Kind::Grid:
        switch (m_input) {
        case ProfileInput::Picture8: return GridRows<ProfileInput::Picture8>(in, out, count);
        case ProfileInput::Samples8: return GridRows<ProfileInput::Samples8>(in, out, count);
        case ProfileInput::Samples16: return GridRows<ProfileInput::Samples16>(in, out, count);
        case ProfileInput::Samples16Alpha: return GridRows<ProfileInput::Samples16Alpha>(in, out, count);
        }
        return;
    }
}

} // namespace profiletables
