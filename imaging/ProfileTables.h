// The table engine behind colour profiles: what a profile does to 8- and 16-bit numbers, made
// into tables once and run over rows.
#pragma once

#include "imaging/ProfileInput.h"

#include <lcms2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace profiletables {

// Linear light with the sRGB primaries: what the working picture's mix starts from.
cmsHPROFILE OpenLinearSrgb();

inline bool WithAlpha(ProfileInput input)
{
    return input == ProfileInput::Samples16Alpha;
}

inline bool Wide(ProfileInput input)
{
    return input == ProfileInput::Samples16 || input == ProfileInput::Samples16Alpha;
}

inline uint16_t Alpha8(uint8_t a)
{
    return a == 255 ? 0xFFFF : uint16_t(a << 8);
}

// Makes the table of the program's level scale, which the loader threads then read.
void PrepareScale();

// Linear sRGB (1 = white, unbounded) to the working picture's B, G, R, clipped as lcms2 clips
// into sRGB where the working primaries do not hold the colour.
void LinearToWorking(const float* linear, uint16_t* bgr);

using Matrix3 = std::array<double, 9>;

// Whether lcms2 reads the profile by its colorants and curves.
bool ReadAsMatrixShaper(cmsHPROFILE profile);
bool ReadColorants(cmsHPROFILE profile, Matrix3& m);
bool Invert(const Matrix3& a, Matrix3& out);
Matrix3 Multiply(const Matrix3& a, const Matrix3& b);

// The working colours a thread made last from one set of tables, by their 8-bit numbers.
struct ColourCache {
    static constexpr int kBits = 12;
    static constexpr uint32_t kNone = 0xFFFFFFFF; // no 24-bit colour
    uint64_t serial = 0;                          // the tables' (0: none yet)
    std::array<uint32_t, size_t(1) << kBits> key;
    std::array<std::array<uint16_t, 3>, size_t(1) << kBits> value;
};
// A number no other set of tables had: which tables a thread's kept colours belong to.
uint64_t NextTablesSerial();

class TableRows {
public:
    enum class Kind { Matrix, Grid, Grey };

    // Null when the profile is one lcms2 has to evaluate itself (CMYK) or the tables cannot be
    // made. The tables are made from lcms2's float transform into linear sRGB, or checked
    // against it.
    static std::unique_ptr<TableRows> Make(cmsHPROFILE source, ProfileSpace space, ProfileInput input);

    void Convert(const uint8_t* in, uint16_t* out, size_t count) const;
    // Whether ConvertToSrgb8 takes these tables: a matrix-shaper's of 8-bit numbers. 16-bit
    // samples are shown as the working picture's colours, to the bit.
    bool ConvertsToSrgb8() const { return m_kind == Kind::Matrix && !Wide(m_input); }
    // count pixels straight into 8-bit sRGB (B, G, R, A), each channel clipped as lcms2 clips
    // into sRGB: within a level of the working picture's colours shown. out may be the input
    // for Picture8.
    void ConvertToSrgb8(const uint8_t* in, uint8_t* out, size_t count) const;

private:
    TableRows(Kind kind, ProfileInput input)
        : m_kind(kind), m_input(input), m_levels(Wide(input) ? 65536 : 256), m_serial(NextTablesSerial())
    {
    }
    bool MakeMatrix(cmsHPROFILE source, cmsHTRANSFORM reference);
    bool MakeGrid(cmsHTRANSFORM reference);
    bool MakeGrey(cmsHTRANSFORM reference);

    // The input's R, G, B (or grey in r) levels and alpha of pixel i.
    template <ProfileInput In>
    inline void Read(const uint8_t* in, size_t i, uint32_t& r, uint32_t& g, uint32_t& b, uint16_t& a) const;
    // The grey's and the grid's rows, the layout picked once a call.
    template <ProfileInput In>
    void GreyRows(const uint8_t* in, uint16_t* out, size_t count) const;
    template <ProfileInput In>
    void GridRows(const uint8_t* in, uint16_t* out, size_t count) const;
    inline void Matrix(uint32_t r, uint32_t g, uint32_t b, float* linear) const;
    inline void Grid(uint32_t r, uint32_t g, uint32_t b, float* linear) const;
    // The matrix-shaper's rows a block at a time, without the kept colours (MatrixBlock).
    template <ProfileInput In>
    void MatrixRows(const uint8_t* in, uint16_t* out, size_t count) const;
    template <ProfileInput In>
    void MatrixRows8(const uint8_t* in, uint16_t* out, size_t count) const;
    template <ProfileInput In>
    void MatrixRows8ToSrgb8(const uint8_t* in, uint8_t* out, size_t count) const;
    template <ProfileInput In>
    void MatrixRowsToSrgb8(const uint8_t* in, uint8_t* out, size_t count) const;

    Kind m_kind;
    ProfileInput m_input;
    size_t m_levels;
    uint64_t m_serial; // which tables a thread's ColourCache holds colours of
    // Matrix: linear light of every level of each channel, and the matrix to linear sRGB.
    std::array<std::vector<float>, 3> m_curves;
    std::array<float, 9> m_matrix {};
    struct alignas(16) Terms {
        float x[4] = { 0, 0, 0, 0 };
    };
    // 8-bit sRGB shown of linear light from the least to the most the matrix can make of the
    // curves, in steps of 1 / kShownSteps; of each 8-bit level, its column of the matrix in those
    // steps (B, G, R rows), the first with the start and half a step added. Empty where the
    // curves leave 0..1 or the range is unreasonably wide.
    static constexpr int kShownSteps = 16384;
    std::vector<uint8_t> m_shown;
    std::vector<Terms> m_shownTerms[3];
    // The same for the working picture: TableScale's value (times 65,536) on its own steps.
    std::vector<float> m_working;
    std::vector<Terms> m_workingTerms[3];
    void MakeShown();
    // Grid: the nodes' linear sRGB (kNodes per axis, evenly spaced, red slowest), and of
    // every level the cell below it and where in the cell it lies. 64 cells: the nodes of a 17-
    // or 33-point table, the usual kinds, are nodes here too, so its edges are not smoothed over
    // (49 even nodes left a 33-point printer profile's saturated colours, where a channel is
    // dark, 3 levels off lcms2; 65 hold them within 1).
    static constexpr int kNodes = 65;
    std::vector<float> m_nodes;
    std::vector<uint16_t> m_cell;
    std::vector<float> m_fraction;
    // Grey: B, G, R of every level.
    std::vector<uint16_t> m_grey;
};


} // namespace profiletables
