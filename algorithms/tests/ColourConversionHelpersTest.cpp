// The image core's whole-picture colour conversions run on the algorithm helpers: the bytes
// must not depend on how many helpers there are, nor the dithered conversion's on its threads.
#include "AlgorithmTestSupport.h"

#include "algorithms/X3Enlarge.h"
#include "imaging/ColourTables.h"
#include "imaging/ConvolutionKernel.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/JpegChroma.h"
#include "raster/RasterJPG.h"

#include <random>

namespace {

struct Results {
    std::vector<uint8_t> dithered, plain8;
    std::vector<uint16_t> srgb16, adobe16;
};

Results Convert(const ImageBuffer16& wide, const ImageBuffer8& narrow)
{
    Results r;
    ImageBuffer8 out8{};
    EXPECT_EQ(ConvertImage16To8Dithered(wide, out8), 1);
    r.dithered.assign(out8.data, out8.data + out8.byteSize);
    FreeImageBuffer(out8);
    EXPECT_EQ(ConvertImage16To8(wide, out8), 1);
    r.plain8.assign(out8.data, out8.data + out8.byteSize);
    FreeImageBuffer(out8);
    for (int mode : {kConvertSrgb, kConvertAdobe}) {
        ImageBuffer16 out16{};
        EXPECT_EQ(ConvertImage8To16(out16, narrow, mode), 1);
        (mode == kConvertSrgb ? r.srgb16 : r.adobe16).assign(out16.data, out16.data + size_t(out16.pixelCount) * 4);
        FreeImageBuffer(out16);
    }
    return r;
}

TEST(ColourConversionHelpers, SameBytesWithNoneAndEightHelpers)
{
    BuildGammaTables();
    // Small pictures stay on the caller; the large ones go to the helpers, with more rows than
    // the ring of working rows and widths that end inside a progress block.
    const struct { int w, h; } sizes[] = { { 1, 1 }, { 2, 3 }, { 3, 2 }, { 65, 17 }, { 700, 400 }, { 1031, 333 },
                                           { 4099, 70 }, { 300, 1200 } };
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
        ScopedImage wide;
        wide.img = Noise(size.w, size.h, unsigned(size.w * 31 + size.h));
        // Extremes make the diffusion clamp at both ends.
        for (size_t i = 0; i < PixelCount(wide.img) * 4; i += 7)
            Pixels16(wide.img)[i] = (i / 7) % 2 ? 65535 : 0;
        ImageBuffer8 narrow{};
        ASSERT_TRUE(AllocImage8(narrow, size.w, size.h));
        std::mt19937 rng(7);
        for (size_t i = 0; i < narrow.byteSize; ++i)
            narrow.data[i] = uint8_t(rng());

        Results alone, helped;
        {
            WorkerScope worker(0);
            alone = Convert(wide.img, narrow);
        }
        {
            WorkerScope worker(8);
            helped = Convert(wide.img, narrow);
        }
        FreeImageBuffer(narrow);
        EXPECT_TRUE(alone.dithered == helped.dithered);
        EXPECT_TRUE(alone.plain8 == helped.plain8);
        EXPECT_TRUE(alone.srgb16 == helped.srgb16);
        EXPECT_TRUE(alone.adobe16 == helped.adobe16);
    }
}

// The 5 x 5 kernel and the plain tripling, on the caller and on eight helpers.
TEST(ImagingHelpers, KernelAndTriplingSameWithNoneAndEightHelpers)
{
    static const int32_t kSmooth[25] = { 1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2, 2, 4, 4, 4, 2, 1, 2, 2, 2, 1 };
    static const int32_t kSharpen[25] = { 0, 0, -1, 0, 0, 0, -1, -2, -1, 0, -1, -2, 21, -2, -1,
                                          0, -1, -2, -1, 0, 0, 0, -1, 0, 0 };
    const ConvolutionKernel kernels[] = { { kSmooth, 68, 5, 5, 2, 2 }, { kSharpen, 5, 5, 5, 2, 2 } };
    ScopedImage wide;
    wide.img = Noise(900, 640, 3);
    ImageBuffer8 narrow{};
    ASSERT_TRUE(AllocImage8(narrow, 900, 640));
    std::mt19937 rng(9);
    for (size_t i = 0; i < narrow.byteSize; ++i)
        narrow.data[i] = uint8_t(rng());
    Plane16 plane{};
    ASSERT_TRUE(AllocPlane16(plane, 700, 500));
    for (size_t i = 0; i < size_t(700) * 500; ++i)
        plane.data[i] = uint16_t(rng());

    std::vector<std::vector<uint8_t>> results[2];
    for (int k = 0; k < 2; ++k) {
        WorkerScope worker(k == 0 ? 0 : 8);
        for (const ConvolutionKernel& kernel : kernels) {
            ImageBuffer8 out8{};
            ASSERT_TRUE(AllocImage8(out8, 900, 640));
            ASSERT_EQ(kernel.ApplyImage8(narrow, out8), 1);
            results[k].emplace_back(out8.data, out8.data + out8.byteSize);
            FreeImageBuffer(out8);
            ImageBuffer16 out16{};
            ASSERT_EQ(kernel.ApplyImage16(wide.img, out16), 1);
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out16.data);
            results[k].emplace_back(bytes, bytes + out16.byteSize);
            FreeImageBuffer(out16);
        }
        Plane16 tripled{};
        ASSERT_TRUE(AllocPlane16(tripled, 2100, 1500));
        ASSERT_TRUE(Enlarge3xPlain(plane, tripled));
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(tripled.data);
        results[k].emplace_back(bytes, bytes + size_t(2100) * 1500 * 2);
        FreePlane16(tripled);
    }
    FreeImageBuffer(narrow);
    FreePlane16(plane);
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i)
        EXPECT_TRUE(results[0][i] == results[1][i]) << i;
}

// The JPEG chroma repair and the YCbCr conversions run by row ranges; a picture with smooth
// chroma takes the smoothing path, a noisy one does not.
TEST(ImagingHelpers, ChromaRepairAndYCbCrSameWithNoneAndEightHelpers)
{
    auto makeSmooth = [](ImageBuffer8& img, int w, int h, bool noisy) {
        ASSERT_TRUE(AllocImage8(img, w, h));
        std::mt19937 rng(w * 7 + h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = img.data + (size_t(y) * w + x) * 4;
                const uint32_t n = noisy ? rng() : 0;
                p[0] = uint8_t(x / 3 + (n & 63));
                p[1] = uint8_t(y / 2 + ((n >> 6) & 63));
                p[2] = uint8_t((x + y) / 5 + ((n >> 12) & 63));
                p[3] = 255;
            }
    };
    const struct { int w, h; bool noisy; } cases[] = { { 3, 3, false }, { 800, 500, false }, { 801, 499, false },
                                                        { 640, 480, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.noisy ? " noisy" : ""));
        std::vector<uint8_t> repaired[2], ycc[2];
        std::vector<uint16_t> ycc16[2];
        for (int k = 0; k < 2; ++k) {
            WorkerScope worker(k == 0 ? 0 : 8);
            ImageBuffer8 img{};
            makeSmooth(img, c.w, c.h, c.noisy);
            RepairJpegChroma(img);
            repaired[k].assign(img.data, img.data + img.byteSize);
            RgbToYCbCr8(img);
            ycc[k].assign(img.data, img.data + img.byteSize);
            ImageBuffer16 wide{};
            ASSERT_EQ(ConvertImage8To16(wide, img, kConvertSrgb), 1);
            RgbToYCbCr16(wide);
            YCbCrToRgb16(wide);
            ycc16[k].assign(wide.data, wide.data + size_t(wide.pixelCount) * 4);
            FreeImageBuffer(wide);
            FreeImageBuffer(img);
        }
        EXPECT_TRUE(repaired[0] == repaired[1]);
        EXPECT_TRUE(ycc[0] == ycc[1]);
        EXPECT_TRUE(ycc16[0] == ycc16[1]);
    }
}

} // namespace

namespace {

// The document opener's one-go JPEG conversion against the two steps it replaces: the chroma
// repair of the 8-bit picture (along both axes, one of them, or none), then the 8-to-16
// conversion.
TEST(ImagingHelpers, JpegPictureConversionSameAsRepairThenConvert)
{
    BuildGammaTables();
    enum Kind { kSmooth, kBlocky, kNoisy };
    auto make = [](ImageBuffer8& img, int w, int h, Kind kind) {
        ASSERT_TRUE(AllocImage8(img, w, h));
        std::mt19937 rng(w * 7 + h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = img.data + (size_t(y) * w + x) * 4;
                const uint32_t n = kind == kNoisy ? rng() : 0;
                // Blocky: colour repeated over 2 x 2 blocks, as a decoder without smoothing
                // gives subsampled chroma; the repair then changes the odd rows and columns.
                const int bx = kind == kBlocky ? x / 2 * 2 : x, by = kind == kBlocky ? y / 2 * 2 : y;
                p[0] = uint8_t(bx * 5 + (n & 63));
                p[1] = uint8_t(by / 2 + ((n >> 6) & 63) + (kind == kBlocky ? (x + y) % 3 : 0));
                p[2] = uint8_t((bx + by) * 3 + ((n >> 12) & 63));
                p[3] = 255;
            }
    };
    const struct { int w, h; Kind kind; } cases[] = {
        { 1, 1, kSmooth }, { 2, 9, kSmooth }, { 9, 2, kBlocky }, { 3, 3, kSmooth }, { 3, 3, kBlocky },
        { 4, 4, kBlocky }, { 5, 6, kBlocky }, { 6, 5, kSmooth }, { 37, 19, kBlocky }, { 800, 500, kSmooth },
        { 801, 499, kBlocky }, { 1030, 301, kBlocky }, { 640, 480, kNoisy },
    };
    const ChromaAxes axesCases[] = { { true, true }, { true, false }, { false, true }, { false, false } };
    for (const auto& c : cases)
        for (int mode : { kConvertSrgb, kConvertAdobe })
        for (const ChromaAxes axes : axesCases) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " kind " << c.kind << " mode " << mode << " across "
                                            << axes.across << " down " << axes.down);
            ImageBuffer8 source{};
            make(source, c.w, c.h, c.kind);
            ImageBuffer8 repaired{};
            ASSERT_EQ(CopyImage8(repaired, source), 1);
            RepairJpegChroma(repaired, axes);
            ImageBuffer16 want{};
            ASSERT_EQ(ConvertImage8To16(want, repaired, mode), 1);
            for (int helpers : { 0, 8 }) {
                SCOPED_TRACE(helpers);
                WorkerScope worker(helpers);
                ImageBuffer8 picture{};
                ASSERT_EQ(CopyImage8(picture, source), 1);
                ImageBuffer16 got{};
                ASSERT_EQ(ConvertJpegPicture16(picture, got, mode, axes), 1);
                ASSERT_EQ(got.width, c.w);
                ASSERT_EQ(got.height, c.h);
                EXPECT_EQ(std::memcmp(got.data, want.data, size_t(want.pixelCount) * 8), 0);
                FreeImageBuffer(got);
                FreeImageBuffer(picture);
            }
            if (c.kind == kBlocky && c.w >= 4 && c.h >= 4 && axes.Any()) {
                // The case really takes the smoothing path.
                EXPECT_NE(std::memcmp(source.data, repaired.data, source.byteSize), 0);
            }
            FreeImageBuffer(want);
            FreeImageBuffer(repaired);
            FreeImageBuffer(source);
        }
}

} // namespace

namespace {

// The open's band-by-band conversion during the decode against the whole decode, then the
// whole conversion: the same bytes at odd sizes, on the caller and on helpers; nothing from
// data that fail. Pictures a few pixels wide, whose chroma libjpeg repeats, take the repair.
TEST(ImagingHelpers, JpegDecodedByBandsSameAsDecodeThenConvert)
{
    BuildGammaTables();
    struct Case {
        int w, h;
        bool noisy;
    };
    const Case cases[] = {{1, 1, false}, {2, 7, false}, {3, 3, false}, {4, 60, false}, {5, 4, true}, {130, 257, false},
                          {257, 131, true}, {601, 515, false}, {640, 480, true}, {300, 1001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.noisy ? " noisy" : " smooth"));
        std::mt19937 rng(uint32_t(c.w * 31 + c.h));
        std::vector<uint8_t> bgra(size_t(c.w) * c.h * 4);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                uint8_t* p = bgra.data() + (size_t(y) * c.w + x) * 4;
                const uint32_t n = c.noisy ? rng() : 0;
                p[0] = uint8_t(x * 200 / c.w + (n & 127));
                p[1] = uint8_t(40 + y * 150 / c.h + ((n >> 8) & 127));
                p[2] = uint8_t(220 - (x + y) * 100 / (c.w + c.h) + ((n >> 16) & 127));
                p[3] = 255;
            }
        struct Rows {
            const std::vector<uint8_t>* bgra;
            int w;
            static const uint8_t* Row(void* r, int y)
            {
                const Rows& self = *static_cast<Rows*>(r);
                return self.bgra->data() + size_t(y) * self.w * 4;
            }
        } rows{&bgra, c.w};
        JpegBgraEncoding settings;
        settings.quality = 90;
        uint8_t* jpeg = nullptr;
        size_t size = 0;
        ASSERT_TRUE(EncodeJpegBgra(c.w, c.h, settings, &Rows::Row, &rows, jpeg, size));
        const std::vector<uint8_t> file(jpeg, jpeg + size);
        std::free(jpeg);
        for (int mode : {kConvertSrgb, kConvertAdobe}) {
            ImageBuffer8 decoded{};
            ASSERT_EQ(LoadJpegImage8(file.data(), file.size(), decoded), 1);
            JpegSampling sampling;
            ASSERT_TRUE(ReadJpegSampling(file.data(), file.size(), sampling));
            const ChromaAxes repeated = RepeatedJpegChroma(sampling, 1);
            EXPECT_EQ(repeated.Any(), c.w <= 4) << "4:2:0, repeated only where the chroma is two samples wide";
            // Without the repair: the picture as decoded.
            ImageBuffer16 plain{};
            ASSERT_EQ(ConvertImage8To16(plain, decoded, mode), 1);
            ImageBuffer16 want{};
            ASSERT_EQ(ConvertJpegPicture16(decoded, want, mode, repeated), 1);
            // Both paths are taken: the repair changes the narrow smooth picture, a larger one
            // converts as decoded.
            if (c.w >= 130 || (c.w == 4 && c.h == 60)) {
                EXPECT_EQ(std::memcmp(plain.data, want.data, size_t(want.pixelCount) * 8) == 0, c.w >= 130);
            }
            for (int helpers : {0, 8}) {
                SCOPED_TRACE(helpers);
                WorkerScope worker(helpers);
                ImageBuffer16 got{};
                ASSERT_EQ(DecodeJpegPicture16(file.data(), file.size(), got, mode), 1);
                ASSERT_EQ(got.width, c.w);
                ASSERT_EQ(got.height, c.h);
                EXPECT_EQ(std::memcmp(got.data, want.data, size_t(want.pixelCount) * 8), 0);
                FreeImageBuffer(got);
            }
            FreeImageBuffer(want);
            FreeImageBuffer(plain);
            FreeImageBuffer(decoded);
        }
        // A file cut short still opens (its lost rows grey), as the whole decode opens it.
        if (c.w >= 130) {
            const std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() / 2);
            ImageBuffer8 decoded{};
            ASSERT_EQ(LoadJpegImage8(cut.data(), cut.size(), decoded), 1);
            ImageBuffer16 want{}, got{};
            ASSERT_EQ(ConvertJpegPicture16(decoded, want, kConvertSrgb), 1);
            WorkerScope worker(8);
            ASSERT_EQ(DecodeJpegPicture16(cut.data(), cut.size(), got, kConvertSrgb), 1);
            EXPECT_EQ(std::memcmp(got.data, want.data, size_t(want.pixelCount) * 8), 0);
            FreeImageBuffer(got);
            FreeImageBuffer(want);
            FreeImageBuffer(decoded);
        }
    }
    // Data that are no JPEG give nothing.
    const uint8_t junk[64] = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    ImageBuffer16 none{};
    EXPECT_EQ(DecodeJpegPicture16(junk, sizeof junk, none, kConvertSrgb), 0);
    EXPECT_EQ(none.data, nullptr);
}

} // namespace

namespace {

// The dithered conversion exactly as written down: convert the primaries of a whole copy,
// then walk it pixel by pixel, each error share a truncating division, each neighbour clamped
// at once, each value with its shares held within two levels of its own, an error taken from
// the value clamped to the light the levels show. The fast conversion keeps only a ring of rows, reads its shares from tables and
// runs several rows at a time, so it is checked against this at many small and odd sizes.
std::vector<uint8_t> DitherReference(const ImageBuffer16& source)
{
    ImageBuffer16 copy{};
    EXPECT_EQ(CopyImage16(copy, source), 1);
    ConvertPrimaries16(copy);
    const int w = source.width, h = source.height;
    // Each value's own level, before any share: a value with its shares in stays within two
    // levels of it.
    std::vector<uint8_t> own(size_t(w) * h * 4);
    for (size_t i = 0; i < own.size(); ++i)
        own[i] = SrgbEncodeTable[copy.data[i]];
    auto held = [](int32_t v, uint8_t level) {
        return std::clamp<int32_t>(v, SrgbDecodeTable[std::max(0, level - 2)], SrgbDecodeTable[std::min(255, level + 2)]);
    };
    std::vector<uint8_t> out(size_t(w) * h * 4);
    auto add = [](uint16_t& v, int32_t e) { v = uint16_t(std::clamp(int32_t(v) + e, 0, 65535)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t* p = copy.data + (size_t(y) * w + x) * 4;
            uint8_t* o = out.data() + (size_t(y) * w + x) * 4;
            int32_t e[3];
            for (int c = 0; c < 3; ++c) {
                const int32_t v = held(p[c], own[(size_t(y) * w + x) * 4 + size_t(c)]);
                o[c] = SrgbEncodeTable[v];
                e[c] = std::min<int32_t>(v, SrgbDecodeTable[255]) - int32_t(SrgbDecodeTable[o[c]]);
            }
            o[3] = uint8_t(p[3] >> 8);
            if (x == w - 1 || y == h - 1)
                continue;
            uint16_t* below = p + size_t(w) * 4;
            for (int c = 0; c < 3; ++c) {
                add(p[4 + c], 2 * e[c] / 5);
                add(below[c], 2 * e[c] / 5);
                add(below[4 + c], e[c] / 5);
            }
        }
    FreeImageBuffer(copy);
    return out;
}

TEST(ColourConversionHelpers, DitheredSameAsTheWrittenDownWalk)
{
    BuildGammaTables();
    const struct { int w, h; } sizes[] = { { 1, 1 }, { 1, 9 }, { 9, 1 }, { 2, 2 }, { 3, 5 }, { 5, 3 }, { 63, 4 },
                                           { 64, 5 }, { 65, 6 }, { 66, 7 }, { 129, 9 }, { 200, 130 }, { 1000, 71 } };
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
        ScopedImage wide;
        wide.img = Noise(size.w, size.h, unsigned(size.w * 131 + size.h));
        // Runs of extremes make the diffusion clamp at both ends; smooth runs between levels
        // carry errors far along the rows.
        for (size_t i = 0; i < PixelCount(wide.img) * 4; ++i) {
            const size_t px = i / 4;
            if (px % 11 < 3)
                Pixels16(wide.img)[i] = (px / 11) % 2 ? 65535 : 0;
            else if (px % 11 < 7)
                Pixels16(wide.img)[i] = uint16_t(30000 + (px % 97));
        }
        const std::vector<uint8_t> want = DitherReference(wide.img);
        for (int helpers : { 0, 8 }) {
            SCOPED_TRACE(helpers);
            WorkerScope worker(helpers);
            ImageBuffer8 out{};
            ASSERT_EQ(ConvertImage16To8Dithered(wide.img, out), 1);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), out.data));
            FreeImageBuffer(out);
        }
    }
}

// A layer as the flattening tests lay it out.
struct LayerCase {
    int w, h, x, y;
    uint8_t mode, opacity, visible;
    bool mask;  // a mask of zeros: the flattened picture does not use masks
};

// The flattened picture walked pixel by pixel: background, then each visible layer's blend
// weighted by opacity times the top byte of its alpha.
std::vector<uint16_t> FlattenReference(const CZDDoc& doc, uint64_t background)
{
    const int W = doc.width, H = doc.height;
    std::vector<uint16_t> flat(size_t(W) * H * 4);
    for (size_t i = 0; i < size_t(W) * H; ++i)
        for (int c = 0; c < 4; ++c)
            flat[i * 4 + size_t(c)] = uint16_t(background >> (16 * c));
    for (const auto& layer : doc.layers) {
        if (!layer->visible)
            continue;
        const ImageBuffer16& px = layer->pixels;
        for (int ly = 0; ly < px.height; ++ly)
            for (int lx = 0; lx < px.width; ++lx) {
                const int cx = lx + layer->x, cy = ly + layer->y;
                if (cx < 0 || cy < 0 || cx >= W || cy >= H)
                    continue;
                const uint16_t* t = px.data + (size_t(ly) * px.width + lx) * 4;
                uint16_t* c = flat.data() + (size_t(cy) * W + cx) * 4;
                uint32_t k = uint32_t(layer->opacity) * (t[3] >> 8) / 255;
                k += k >> 7;
                uint16_t out[4];
                BlendChannels16(c, t, out, layer->blendMode);
                for (int ch = 0; ch < 3; ++ch)
                    c[ch] = uint16_t(int32_t(c[ch]) + ((int32_t(out[ch]) - int32_t(c[ch])) * int32_t(k) >> 8));
            }
    }
    return flat;
}

TEST(ColourConversionHelpers, FlattenedAndDitheredInOnePassSameAsInTwo)
{
    BuildGammaTables();
    // Layers overlapping each edge, layers larger than the canvas, every blend mode, partial
    // opacity and alpha, a hidden layer and a masked one; canvases of one row group and of
    // more rows than the working ring holds.
    const LayerCase overlaps[] = {
        {20, 9, -5, -3, kBlendNormal, 200, 1, false},  {15, 30, 10, 2, kBlendMultiply, 255, 1, true},
        {8, 8, 14, -2, kBlendScreen, 90, 1, false},    {40, 5, -9, 4, kBlendOverlay, 255, 1, false},
        {9, 9, 2, 2, kBlendHardLight, 180, 1, false},  {12, 12, 1, 1, kBlendSoftLight, 128, 1, false},
        {30, 30, -3, -3, kBlendDifference, 77, 1, false}, {6, 40, 3, -6, kBlendDarken, 255, 1, false},
        {11, 3, 0, 0, kBlendLighten, 255, 0, false},
    };
    const LayerCase wide[] = {
        {900, 200, -100, 40, kBlendScreen, 128, 1, true}, {300, 400, 700, -50, kBlendMultiply, 255, 1, false},
        {50, 50, 1000, 300, kBlendSoftLight, 255, 1, false},
    };
    struct DocCase {
        int w, h;
        std::vector<LayerCase> layers;
        uint64_t background;
    };
    const DocCase docs[] = {
        {1, 1, {}, 0xFFFFFFFFFFFFFFFFull},
        {17, 3, {overlaps, overlaps + std::size(overlaps)}, 0xFFFFFFFFFFFFFFFFull},
        {23, 19, {overlaps, overlaps + std::size(overlaps)}, MakePixel64(300, 20000, 65535, 0xFFFF)},
        {1031, 333, {wide, wide + std::size(wide)}, 0xFFFFFFFFFFFFFFFFull},
        {5, 700, {{3, 800, 1, -20, kBlendNormal, 255, 1, false}}, 0},
    };
    unsigned seed = 1;
    for (const DocCase& d : docs) {
        SCOPED_TRACE(testing::Message() << d.w << "x" << d.h << " with " << d.layers.size() << " layers");
        CZDDoc doc;
        {
            ScopedImage base(Noise(d.w, d.h, seed++));
            ASSERT_EQ(doc.AddLayer(*base, u"background"), 1);
        }
        for (const LayerCase& l : d.layers) {
            ScopedImage img(Noise(l.w, l.h, seed++));
            // Opaque, clear and half-clear runs besides noise in the alpha.
            for (size_t i = 0; i < PixelCount(*img); ++i)
                if (i % 5 < 3)
                    Pixels16(*img)[i * 4 + 3] = i % 5 == 0 ? 0xFFFF : i % 5 == 1 ? 0x00FF : 0x8000;
            ASSERT_EQ(doc.AddLayer(*img, u"layer"), 1);
            CZDLayer& layer = *doc.layers.back();
            layer.x = l.x;
            layer.y = l.y;
            layer.blendMode = l.mode;
            layer.opacity = l.opacity;
            layer.visible = l.visible;
            if (l.mask) {
                ASSERT_TRUE(AllocPlane8(layer.mask, l.w, l.h));
                std::memset(layer.mask.data, 0, size_t(l.w) * l.h);
            }
        }
        const std::vector<uint16_t> flat = FlattenReference(doc, d.background);
        ScopedImage flatImage;
        ASSERT_TRUE(AllocImage16(*flatImage, d.w, d.h));
        std::copy(flat.begin(), flat.end(), Pixels16(*flatImage));
        const std::vector<uint8_t> want = DitherReference(*flatImage);
        for (int helpers : { 0, 8 }) {
            SCOPED_TRACE(helpers);
            WorkerScope worker(helpers);
            ScopedImage twoPass;
            ASSERT_EQ(doc.Flatten(*twoPass, d.background), 1);
            EXPECT_TRUE(std::equal(flat.begin(), flat.end(), Pixels16(*twoPass))) << "the 16-bit flattening";
            ImageBuffer8 out{};
            ASSERT_EQ(FlattenDithered(doc, d.background, out), 1);
            ASSERT_EQ(out.byteSize, want.size());
            EXPECT_TRUE(std::equal(want.begin(), want.end(), out.data)) << "flattened and dithered";
            FreeImageBuffer(out);
        }
    }
    CZDDoc empty;
    ImageBuffer8 none{};
    EXPECT_EQ(FlattenDithered(empty, 0, none), 0);
    EXPECT_EQ(none.data, nullptr);
}

// A photo as opened is one opaque layer: its rows go to the dither as they are. Every way out of
// that (a translucent pixel in a row, partial opacity, another blend mode, a see-through
// background, a layer short of the canvas) must give what compositing gives.
TEST(ColourConversionHelpers, ASingleLayerFlattensAsCompositingDoes)
{
    BuildGammaTables();
    struct Case {
        const char* name;
        int w, h;          // the layer
        int canvasW, canvasH;
        int x, y;
        uint8_t mode, opacity;
        uint64_t background;
        int seeThroughRow; // a row with one pixel below the top alpha byte, or -1
    };
    const uint64_t white = 0xFFFFFFFFFFFFFFFFull;
    const Case cases[] = {
        {"opaque photo", 257, 70, 257, 70, 0, 0, kBlendNormal, 255, white, -1},
        {"one see-through pixel", 257, 70, 257, 70, 0, 0, kBlendNormal, 255, white, 33},
        {"larger than the canvas, moved up and left", 300, 90, 257, 70, -3, -2, kBlendNormal, 255, white, 40},
        {"short of the canvas", 250, 70, 257, 70, 0, 0, kBlendNormal, 255, white, -1},
        {"partial opacity", 257, 70, 257, 70, 0, 0, kBlendNormal, 254, white, -1},
        {"multiply", 257, 70, 257, 70, 0, 0, kBlendMultiply, 255, MakePixel64(300, 20000, 65535, 0xFFFF), -1},
        {"see-through background", 257, 70, 257, 70, 0, 0, kBlendNormal, 255, 0, -1},
    };
    unsigned seed = 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZDDoc doc;
        {
            ScopedImage img(Noise(c.w, c.h, seed++));
            // Opaque alpha, its low byte anything: what counts for a pixel is its top byte.
            for (size_t i = 0; i < PixelCount(*img); ++i)
                Pixels16(*img)[i * 4 + 3] = uint16_t(0xFF00 | (i * 37 & 0xFF));
            if (c.seeThroughRow >= 0)
                Pixels16(*img)[(size_t(c.seeThroughRow) * c.w + 5) * 4 + 3] = 0xFEFF;
            ASSERT_EQ(doc.AddLayer(*img, u"photo"), 1);
        }
        doc.width = c.canvasW;
        doc.height = c.canvasH;
        CZDLayer& layer = *doc.layers.back();
        layer.x = c.x;
        layer.y = c.y;
        layer.blendMode = c.mode;
        layer.opacity = c.opacity;
        const std::vector<uint16_t> flat = FlattenReference(doc, c.background);
        ScopedImage flatImage;
        ASSERT_TRUE(AllocImage16(*flatImage, c.canvasW, c.canvasH));
        std::copy(flat.begin(), flat.end(), Pixels16(*flatImage));
        const std::vector<uint8_t> want = DitherReference(*flatImage);
        WorkerScope worker(4);
        ImageBuffer8 out{};
        ASSERT_EQ(FlattenDithered(doc, c.background, out), 1);
        ASSERT_EQ(out.byteSize, want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.data));
        FreeImageBuffer(out);
    }
}

} // namespace
