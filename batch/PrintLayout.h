// Batch print sheets: copies packed onto sheets of the printable area by halving free space, in
// tenths of a millimetre from the area's top left corner, and the geometry that draws them.
#pragma once

#include "imaging/ImageBuffer.h"

#include <vector>

struct PrintPhoto;

// One copy of a photo; the sheet and cell belong to the layout.
struct PrintCopy {
    int32_t presetIndex = -1; // index in the paper-size list, -1 a custom size
    double width = 0, height = 0; // inches
    int32_t sheet = -1;       // -1 not placed
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    PrintPhoto* photo = nullptr;
};

struct FreeRect {
    int32_t sheet = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const FreeRect&) const = default;
};

struct TenthRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const TenthRect&) const = default;
};

// Tenths of a millimetre of a length in inches (cut, not rounded).
int32_t InchesToTenths(double inches);
// w x h fits an area in some orientation.
bool FitsSomeWay(double w, double h, double areaW, double areaH);

class PrintLayout {
public:
    // The printable area: in tenths (whole millimetres x 10) and in inches.
    void SetPage(int32_t widthTenths, int32_t heightTenths, double widthInches, double heightInches);
    int32_t PageWidth() const { return m_pageW; }
    int32_t PageHeight() const { return m_pageH; }

    // Lays the copies out anew, largest area first (equal areas keep their order); a copy that
    // fits in no orientation stays unplaced.
    void Layout(const std::vector<PrintCopy*>& copies);
    // Places one copy; false when it fits the area in no orientation.
    bool Pack(PrintCopy& copy);
    void Clear();

    int32_t Sheets() const { return m_sheets; }
    const std::vector<PrintCopy*>& Placed() const { return m_placed; }
    const std::vector<FreeRect>& FreeRects() const { return m_free; }

private:
    int32_t m_pageW = 0, m_pageH = 0;
    double m_areaW = 0, m_areaH = 0;
    int32_t m_sheets = 0;
    std::vector<PrintCopy*> m_placed;
    std::vector<FreeRect> m_free;
};

// Where a c x d copy (tenths) goes in its cell: turned to d x c when it fits only that way,
// shrunk by up to 5 tenths to a cell the packer's slack let it into, centred. False when it does
// not fit either way.
bool CopyExtentInCell(int32_t c, int32_t d, const TenthRect& cell, TenthRect& out);
// Whether a picture must be turned for its cell (one wider than high, the other higher than wide).
bool NeedsQuarterTurn(int pictureW, int pictureH, int cellW, int cellH);
// A quarter turn counter-clockwise: the result's first row is the source's rightmost column read
// top to bottom.
bool TurnCounterClockwise(const ImageBuffer8& source, ImageBuffer8& turned);
// A layout position in device pixels: v x int(dpi x area inches) / page tenths.
int32_t TenthsToDevice(int32_t tenths, int dpi, double areaInches, int32_t pageTenths);
