// Exemplar inpainting: a marked area is covered by a grid of square blocks, filled one at a time
// (those that see most of the area's known edge first), each from the best-matching fully known
// window near it, shifted smoothly to the light around it and
// pasted along the cheapest cut through its overlap with what is already there.
#pragma once

#include "algorithms/Algorithm.h"

#include <cstdint>
#include <vector>

// Holds a plane reference: memory only.
struct InpaintingParams {
    Plane8* mask = nullptr;   // picture-sized; >= 128 area to fill, 1..127 soft edge, 0 outside
    int32_t patchSize = 8;
    int32_t largeArea = 0;    // not read
    int32_t unused = 1;
    int32_t feather = 0;      // soften the mask first (it is overwritten with the result)
};

struct InpaintBlock {
    int32_t x0, y0, x1, y1;
    int32_t done;
    int32_t frontCount;
};

// Patch size from how thick the selection is: 8..63, 8 when it cannot tell.
int EstimatePatchSize(const Plane8& mask);

// The membrane the tone fields are carried over: `passes` passes of over-relaxation over the
// pixels of a W x W field (three values a pixel) that are not `known`, each pass left to right
// and top to bottom, every pixel moved towards the mean of its neighbours as that order leaves them.
void RelaxUnknown(std::vector<float>& value, const std::vector<uint8_t>& known, int W, int passes = 60);

class CImageInpainting : public CAlgorithm {
public:
    int Run() override;

    InpaintingParams m_params;
    int m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    int64_t m_count = 0;
    int m_step = 0, m_reduction = 1;
    std::vector<InpaintBlock> m_blocks;
    // After Run, m_origin holds, per picture pixel, the index (y * width + x) of the photo's pixel
    // it was copied from (followed through copies of filled pixels), -1 where nothing was pasted;
    // the fill keeps it to spread its sources. Set m_recordOrigin before Run to have it also
    // after a padded run (mapped back, -1 where the source was padding), for the tests and benches.
    bool m_recordOrigin = false;
    std::vector<int32_t> m_origin;

private:
    InpaintBlock* NextBlock(bool recount);
    bool FillBlock(InpaintBlock& block);
    void MatchTone(int fx, int fy, const InpaintBlock& block);
    void ToneDifference(int fx, int fy, const InpaintBlock& block, std::vector<float>& sum, std::vector<float>& weight,
                        std::vector<uint8_t>& known) const;
    void PastePatch(int bx, int by, const InpaintBlock& block);
    void CarryResidual(int bx, int by, const InpaintBlock& block, const std::vector<uint8_t>& keep, std::vector<uint16_t>& patch) const;
    bool JoinInGradients();
    bool VoteSoftContent();
    bool SmoothBlur();
    int PaddedRun(const ImageBuffer16& source, ImageBuffer16& destination);
    void Reduce(int rx0, int ry0, int rx1, int ry1);
    uint64_t FullScore(int cx, int cy, uint64_t best) const;
    uint64_t ReducedScore(int cx, int cy, uint64_t best) const;
    bool Valid(int cx, int cy) const;
    uint64_t DetailCost(int cx, int cy, int compared) const;
    bool MakeGuide();
    void GuideAt(int x, int y, float out[3]) const;
    void PrepareGuide(const InpaintBlock& block);
    uint64_t GuideCost(int cx, int cy) const;
    double GuideMisfit(int cx, int cy) const;

    const ImageBuffer16* m_src = nullptr;
    ImageBuffer16* m_dst = nullptr;
    int m_w = 0, m_h = 0, m_window = 0;
    std::vector<uint8_t> m_known, m_front;
    std::vector<uint16_t> m_target;           // W x W, BGRA
    std::vector<uint16_t> m_reducedTarget;    // (W / f)^2, BGRA
    int m_reducedWindow = 0;
    std::vector<float> m_offset; // W x W x 3: the gain that matches the chosen window to the light around it
    ImageBuffer16 m_reduced{};
    // Unknown-pixel counts summed over the current search region, for the validity test.
    std::vector<int32_t> m_unknownSum;
    // The same for pixels not of the picture as it came (filled, or in the area's soft edge);
    // m_untouchedOnly makes the validity test ask for none of them.
    std::vector<int32_t> m_alteredSum;
    std::vector<uint8_t> m_untouched;
    bool m_untouchedOnly = false;
    int m_sumX = 0, m_sumY = 0, m_sumW = 0;
    // Detail summed over the same region, that of the pixels compared, and how many are compared.
    std::vector<int64_t> m_detailSum;
    double m_targetDetail = 0, m_targetContrast = 0;
    int m_compared = 0, m_reducedCompared = 0;
    // What should be in the area, seen from its rim alone: the photo around it with the grain off,
    // carried smoothly over the area (cells of m_guideCell pixels from (m_guideX, m_guideY), a
    // square of m_guideSize cells). It holds no copy of anything, so it cannot carry a mistake of
    // the fill; each window pays for how far its own smoothed colour is from it where the block is
    // still to be filled.
    std::vector<float> m_guide;
    std::vector<uint16_t> m_depth;              // chamfer distance (x3) into the area, over the guide's region
    int m_depthW = 0, m_depthH = 0;
    int m_guideSize = 0, m_guideCell = 0, m_guideX = 0, m_guideY = 0;
    // Per guide cell, how textured the rim is there (0 soft to 1 textured), carried over the area
    // as the guide is; empty unless the rim is mostly soft with one textured object on it.
    std::vector<float> m_texture;
    float TextureAt(int x, int y) const;
    // A field over the guide's cells (`channels` values a cell), taken between the cells' centres.
    void FieldAt(const std::vector<float>& field, int channels, int x, int y, float* out) const;
    struct GuideCell {
        int j0, i0, j1, i1;
        float count;
        float colour[3];
        float soft; // pixels to fill, each by how soft the rim carried there says it is
    };
    std::vector<GuideCell> m_guideCells;        // the current block's, in window coordinates
    std::vector<int64_t> m_colourSum;           // B, G, R summed over the search region
    int m_pad = 0;                              // a padded run: the padding is no rim
    // How often each photo pixel shows in the fill (m_origin leads a filled pixel to it), and per
    // search region the pixels of a window already shown twice or more: one window pasted again
    // and again shows as a comb.
    std::vector<uint8_t> m_uses;
    std::vector<int32_t> m_overusedSum;
    double m_reusePenalty = 0;
    uint64_t ReuseCost(int cx, int cy) const;
    // The hues the photo shows around the block (kHueBins^2 bins, 1 = shown), and over the far
    // search's region the pixels whose hue is none of them (m_hueCheck: made for this block).
    // m_farScan: the windows scored are far ones, which pay for those pixels.
    std::vector<uint8_t> m_hueShown;
    std::vector<int32_t> m_foreignSum;
    std::vector<int32_t> m_hueLog; // log(value + a dark offset), in sixteenths of a hue bin
    bool m_hueCheck = false;
    bool m_farScan = false;
    double m_targetLight = 0; // the mean channel value of the pixels the block is compared with
    int HueBin(const uint16_t* px) const;
    void RimHues(const InpaintBlock& b);
    uint64_t ForeignCost(int cx, int cy) const;

public:
    ~CImageInpainting() override { FreeImageBuffer(m_reduced); }
};
