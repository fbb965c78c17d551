// The program's Gaussian blur, on 16-bit images, 8-bit images and 8-bit planes. Large radii
// blur a reduced copy, so the kernel never exceeds a standard deviation of 2.5 pixels.
#pragma once

#include "algorithms/Algorithm.h"

#include <cstddef>
#include <functional>

constexpr int kGaussMaxTaps = 16;

// Integer weights w[0..L-1] (the kernel has 2L - 1 taps), scaled to sum to about 2048.
// Every Gaussian weight of the program uses the base 2.7188282, not e. Returns L.
int BuildGaussKernel(double sigma, int* weights);

// Reduction factor for a standard deviation: 1, or the smallest b >= 2 with sigma / b <= 2.5
// (at most 2^30; the blur then limits it to the picture's shorter side).
int GaussReduction(double sigma);

// The enlarge step's division: n / b truncated toward zero, for |n| < 2^24 and 0 < b < 256.
int SpreadDivide(int n, int b);

// Parameter block of Run: one double, the standard deviation (8 bytes, no size word).
class CGaussBlur : public CAlgorithm {
public:
    int Run() override;
    int ProcessBand(BandTask& task) override;

    int BlurImage16(double sigma, const ImageBuffer16& source, ImageBuffer16& destination);
    int BlurImage8(double sigma, const ImageBuffer8& source, ImageBuffer8& destination);
    int BlurPlane8(double sigma, const Plane8& source, Plane8& destination);

    // Whether BlurOverBands can take this sigma: a blur without a reduced copy (or none at all).
    static bool CanBlurOverBands(double sigma) { return !(sigma >= 0.1) || GaussReduction(sigma) == 1; }
    // The blur written over `picture` a band of about `bandBytes` at a time: the band's rows are
    // made from the row passes of its own rows and of the K rows on either side (those above kept
    // from the band before, so no row is read after it was written), and `put` runs the writing
    // of each band (under the caller's locks). Beside the picture it holds one band's row passes.
    // The same values as BlurImage16. 1 when done; 0 when the sigma needs a reduced copy (the
    // picture untouched) or a band failed or was cancelled (the bands before it written).
    int BlurOverBands(double sigma, ImageBuffer16& picture, size_t bandBytes,
                      const std::function<void(const std::function<void()>&)>& put);

    double m_sigma = 0;   // used by the last blur, after reduction
    int m_reduction = 1;
};

// Context object for mask steps (progress, cancel); overrides nothing.
class CChannelOP : public CAlgorithm {};

struct MaskRect {
    int left, top, right, bottom; // right and bottom exclusive
    bool operator==(const MaskRect&) const = default;
};

int FeatherMask(double sigma, const Plane8& source, Plane8& destination);
int ExpandMask(const Plane8& source, Plane8& destination, int radius);
int ShrinkMask(const Plane8& source, Plane8& destination, int radius, int releaseIfEmpty);
int MaskBorder(const Plane8& source, Plane8& destination, int width);
MaskRect MaskBBox(const Plane8& plane);
