// Removes a known blur by iterative deconvolution of each Y/Cb/Cr channel: a correction phase on
// the residual, then refinement steps held within each pixel's neighbourhood range so that
// edges do not ring.
#pragma once

#include "algorithms/Algorithm.h"
#include "algorithms/PlaneBlock.h"
#include "imaging/ImageBuffer.h"

#include <memory>
#include <vector>

// In memory only: it refers to the caller's kernel weights.
struct IterAntiBlurParams {
    static constexpr uint16_t kSize = 44;
    uint16_t size = kSize;
    const int32_t* weights = nullptr; // width x height, row-major
    int32_t width = 0, height = 0;    // each at most 32
    int32_t centreX = 0, centreY = 0;
    int32_t divisor = 1;
    int32_t iterations = 0; // correction iterations for Y; Cb and Cr get a third
    int32_t banded = 0;     // nonzero: bands of 128 rows
    int32_t clampMode = 2;  // 0, 1, 2: refinement within 60, 90, 100 % of the range; else none
    int32_t reserved = 0;
};

// out = clamp(a - b + 32768): a signed difference with an offset of 32768.
void DifferencePlane16(const Plane16& a, const Plane16& b, Plane16& out);
// x' = x + v - 32768, limited by the bounds plane (upper byte hi, lower byte lo) at p percent.
void ApplyCorrection16(const Plane16* bounds, Plane16& target, const Plane16& correction, int percent);
void HaloEdgePlane16(const Plane16& plane, Plane16& out);
void AddPlane16(Plane16& target, const Plane16& add);

class CIterAntiBlur : public CAlgorithm {
public:
    CIterAntiBlur() { m_borderMode = BorderMirror; }
    ~CIterAntiBlur() override;
    int Run() override;
    int ProcessBand(BandTask& task) override;

    void FlipKernel();
    int BuildBounds(const Plane16& plane, Plane16& bounds);
    int DeconvolvePlane(const Plane16& blurred, Plane16& out, int iterations);
    int CorrectResidual(const Plane16& residual, Plane16& correction, int iterations);
    int SmoothHalos(Plane16& plane);
    int BuildRingKernel(std::vector<int32_t>& ring, int& divisor);

    IterAntiBlurParams m_params;
    std::vector<int32_t> m_kernel;  // the record's weights, copied
    std::vector<int32_t> m_flipped; // rotated by 180 degrees

    // Work planes and bytes of one band's deconvolution; the steps that use each are listed in
    // the .cpp.
    struct Work {
        Plane16 planes[8]{};
        std::unique_ptr<uint8_t[]> bytes;
        size_t byteCount = 0;
        Work() = default;
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
        ~Work();
        // For a large band: all planes of width x height and its bytes in one mapping of
        // large pages (the planes' records then own no block of their own).
        void Prepare(int width, int height);
        Plane16* Plane(int index, int width, int height);
        uint8_t* Bytes(size_t count);

    private:
        PlaneBlock m_block;
        int m_width = 0, m_height = 0; // of the planes in the block
        uint8_t* m_bytes = nullptr;    // in the block
        size_t m_byteCount = 0;
    };

private:
    int BuildBounds(const Plane16& plane, Plane16& bounds, Work& work);
    int DeconvolvePlane(const Plane16& blurred, Plane16& out, int iterations, Work& work);
    int CorrectResidual(const Plane16& residual, Plane16& correction, int iterations, Work& work);
    int SmoothHalos(Plane16& plane, Work& work);

    // Kept from one run to the next of the same size when the run is one band on the calling
    // thread (the tripling deblurs band after band with one object): their pages are warm
    // again. Bands side by side on the helpers take a work of their own each.
    Work m_work;
    bool m_oneBand = false;
};

// The deblur dialog's runner: deblurs a rectangle of the picture in tiles of at most 400 x 400
// pixels spread over the helper threads, each tile with a margin of twice the kernel size.
class CDeblurForDlg : public CAlgorithm {
public:
    struct Tile {
        int left, top, right, bottom; // exclusive right and bottom
        bool operator==(const Tile&) const = default;
    };

    int Run() override;
    int ProcessBand(BandTask& task) override;
    int PrepareBand(BandTask& task, ImageBuffer16& bandSource, ImageBuffer16& bandDest) override;
    void StoreBand(const ImageBuffer16&, int, int, int) override {} // tiles write the destination themselves

    // Builds the tile list (and one band task per tile) for the work rectangle.
    int SplitIntoTiles();
    const std::vector<Tile>& Tiles() const { return m_tiles; }

    IterAntiBlurParams m_params;
    Tile m_rect{0, 0, 0, 0}; // set by the dialog; empty or outside the picture = the whole picture

private:
    const Tile& TileOf(const BandTask& task) const;
    std::vector<Tile> m_tiles;
    std::vector<int32_t> m_weights;
};
