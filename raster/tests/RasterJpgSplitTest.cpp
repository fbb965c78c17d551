// Progressive photos decoded with their components on several threads, held against libjpeg's own
// whole decode of the same file (jpeg_start_decompress and jpeg_read_scanlines, nothing else) at
// every scale, and damaged copies against the whole decode the program made before the split.
#include "raster/JpegScanSplit.h"
#include "raster/RasterJPG.h"
#include "raster/tests/RasterTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace {

struct Reference {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels; // B, G, R, A; a CMYK file's inks (255 - sample)
    int warnings = 0;
};

struct ReferenceError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int warnings;
};

void ReferenceFail(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ReferenceError*>(cinfo->err)->jump, 1);
}

void ReferenceMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        ++reinterpret_cast<ReferenceError*>(cinfo->err)->warnings;
}

// libjpeg's plain decode; everything it holds is plain data, so the jump back leaks nothing.
bool LibjpegWhole(const std::vector<uint8_t>& file, int scale, Reference& out, jpeg_decompress_struct& cinfo,
                  ReferenceError& err)
{
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ReferenceFail;
    err.pub.emit_message = ReferenceMessage;
    err.warnings = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(scale);
    jpeg_start_decompress(&cinfo);
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.pixels.resize(size_t(out.width) * out.height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + size_t(cinfo.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (cmyk)
        for (uint8_t& b : out.pixels)
            b = uint8_t(255 - b);
    out.warnings = err.warnings;
    return true;
}

Reference Libjpeg(const std::vector<uint8_t>& file, int scale)
{
    Reference out;
    jpeg_decompress_struct cinfo;
    ReferenceError err;
    out.ok = LibjpegWhole(file, scale, out, cinfo, err);
    return out;
}

struct Decoded {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    int warnings = 0;
    bool split = false;
    int allocations = 0;
};

uint8_t* Allocate(void* context, uint32_t width, uint32_t height, size_t& stride)
{
    auto& d = *static_cast<Decoded*>(context);
    ++d.allocations;
    d.width = width;
    d.height = height;
    stride = size_t(width) * 4;
    d.pixels.assign(stride * height, 0xA5);
    return d.pixels.data();
}

// bandRows and minPixels, when given, make the split of sequential files take small pictures in
// small bands.
Decoded Ours(const std::vector<uint8_t>& file, int scale, bool split = true, uint32_t bandRows = 0,
             uint32_t minPixels = 1u << 20)
{
    SetJpegProgressiveSplit(split);
    // Any amount of coded data: the wallpapers here are smooth.
    SetJpegBaselineSplit(split, minPixels, bandRows, 0);
    Decoded d;
    d.ok = DecodeJpegBgra(file.data(), file.size(), scale, &Allocate, &d, nullptr, JpegCmykRows::Inks);
    d.warnings = JpegBgraLastWarnings();
    d.split = JpegBgraLastSplit();
    SetJpegProgressiveSplit(true);
    SetJpegBaselineSplit(true);
    return d;
}

// Where each scan starts (its SOS marker), found by walking the segments.
std::vector<size_t> ScanStarts(const std::vector<uint8_t>& file)
{
    JpegScanSplit split;
    std::vector<size_t> starts;
    if (ParseJpegScanSplit(file.data(), file.size(), split))
        for (const JpegScanSplit::Piece& piece : split.pieces)
            if (piece.kind == JpegScanSplit::Kind::DcScan || piece.kind == JpegScanSplit::Kind::AcScan)
                starts.push_back(piece.begin);
    return starts;
}

const std::string kElephants = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"; // 4:2:2
const std::string kMeadow = "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg";              // 4:2:0
const std::string kFlower = "/usr/share/backgrounds/mate/nature/FreshFlower.jpg";              // 4:2:0
const std::string kAutumn = "/usr/share/wallpapers/Autumn/contents/images/2560x1600.jpg";      // 4:4:4
const std::string kStorm = "/usr/share/backgrounds/mate/nature/Storm.jpg";                     // baseline camera photo
const std::string kKleiber = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg";             // baseline 4:2:2, 24 MP
const std::string kPainting = "/usr/share/backgrounds/Painting-Colors_by__herobrine7gamer.jpg"; // baseline 4:4:4
const std::string kAqua = "/usr/share/backgrounds/mate/nature/Aqua.jpg";                       // baseline 4:2:0

// A picture of smooth colour ramps with a little noise, as binary PPM: chroma that changes from
// row to row, so that a band upsampled against the wrong neighbour rows shows.
void WriteRamps(const std::string& path, int width, int height)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = int(noise >> 28);
            const char rgb[3] = { char((x * 255 / width + n) & 255), char((y * 255 / height) ^ (x & 16 ? n : 0)),
                                  char(((x + y) * 3 + n) & 255) };
            out.write(rgb, 3);
        }
}

} // namespace

// Real progressive photos as their packages ship them, and files made from real photos: the
// pixels are libjpeg's own at every scale, and the split ran exactly where the file takes it
// (three or four components, Huffman coding, no restart intervals).
TEST(RasterJpgSplit, ProgressivePhotosDecodeAsLibjpegDecodesThemWhole)
{
    rastertest::TempFolder dir;
    const std::string cropped = dir / "cropped.jpg", grey = dir / "grey.jpg", cmyk = dir / "cmyk.jpg",
                      storm = dir / "storm.jpg", wide = dir / "wide.jpg", restart = dir / "restart.jpg",
                      arith = dir / "arith.jpg", small = dir / "small.jpg";
    // Odd sizes: partial blocks and a partial last MCU of 4:2:0 chroma.
    ASSERT_EQ(rastertest::Shell("jpegtran -crop 1279x1021+0+0 -progressive -outfile '" + cropped + "' '" + kMeadow + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -grayscale -progressive -outfile '" + grey + "' '" + kFlower + "'"), 0);
    ASSERT_EQ(rastertest::Shell(std::string(rastertest::kConvert) + " '" + kFlower + "' -colorspace CMYK -interlace JPEG '" + cmyk + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -progressive -copy all -outfile '" + storm + "' '" + kStorm + "'"), 0);
    // 4:4:4 written by cjpeg from the camera photo's pixels, with a scan script of its own.
    ASSERT_EQ(rastertest::Shell("djpeg '" + kStorm + "' | cjpeg -quality 92 -sample 1x1 -progressive -outfile '" + wide + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -crop 1024x1023+0+0 -progressive -outfile '" + small + "' '" + kMeadow + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -progressive -restart 2 -outfile '" + restart + "' '" + kFlower + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -progressive -arithmetic -outfile '" + arith + "' '" + kFlower + "'"), 0);

    struct Case {
        const char* name;
        std::string path;
        bool split;
    };
    const Case cases[] = {
        { "4:2:2, 17.9 MP", kElephants, true },
        { "4:2:0", kMeadow, true },
        { "4:4:4", kAutumn, true },
        { "4:2:0 cut to odd sizes", cropped, true },
        { "camera photo made progressive", storm, true },
        { "4:4:4 from cjpeg", wide, true },
        { "CMYK", cmyk, true },
        { "grey: one component", grey, false },
        { "restart intervals", restart, false },
        { "arithmetic coding", arith, false },
        { "below a megapixel", small, false },
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = rastertest::ReadFile(c.path);
        ASSERT_FALSE(file.empty()) << c.path;
        for (int scale : { 1, 2, 4, 8 }) {
            SCOPED_TRACE(std::string(c.name) + " 1/" + std::to_string(scale));
            const Reference expected = Libjpeg(file, scale);
            ASSERT_TRUE(expected.ok);
            ASSERT_EQ(expected.warnings, 0);
            const Decoded ours = Ours(file, scale);
            ASSERT_TRUE(ours.ok) << JpegBgraLastFailure();
            EXPECT_EQ(ours.allocations, 1);
            EXPECT_EQ(ours.split, c.split);
            EXPECT_EQ(ours.warnings, 0);
            ASSERT_EQ(ours.width, expected.width);
            ASSERT_EQ(ours.height, expected.height);
            EXPECT_TRUE(ours.pixels == expected.pixels);
        }
    }
}

// Damaged copies of a progressive photo: cut in the middle of its last refinement scan, or with a
// byte of a chroma AC scan changed. Where libjpeg warns, the picture and the count of warnings
// are those of the whole decode as the program made it before the split, and the pixels are
// libjpeg's; a changed byte libjpeg does not notice decodes split, to libjpeg's pixels still.
TEST(RasterJpgSplit, DamagedCopiesDecodeAsTheWholeDecodeDoes)
{
    const std::vector<uint8_t> photo = rastertest::ReadFile(kMeadow);
    JpegScanSplit split;
    ASSERT_TRUE(ParseJpegScanSplit(photo.data(), photo.size(), split));
    const std::vector<size_t> scans = ScanStarts(photo);
    ASSERT_GE(scans.size(), 6u);
    const JpegScanSplit::Piece& last = split.pieces.back();
    ASSERT_EQ(last.kind, JpegScanSplit::Kind::AcScan);
    std::vector<uint8_t> cut(photo.begin(), photo.begin() + std::ptrdiff_t((last.begin + last.end) / 2));

    // Bytes changed in the middle of the other components' first AC scan until libjpeg warns.
    const JpegScanSplit::Piece* chroma = nullptr;
    for (const JpegScanSplit::Piece& piece : split.pieces)
        if (!chroma && piece.kind == JpegScanSplit::Kind::AcScan && piece.component != 0)
            chroma = &piece;
    ASSERT_NE(chroma, nullptr);
    std::vector<uint8_t> quiet, loud;
    const Reference intact = Libjpeg(photo, 1);
    for (size_t at = (chroma->begin + chroma->end) / 2; at + 2 < chroma->end && (loud.empty() || quiet.empty()); at += 61) {
        std::vector<uint8_t> changed = photo;
        changed[at] ^= 0x5A;
        if (changed[at] == 0xFF || changed[at - 1] == 0xFF || photo[at] == 0xFF)
            continue;
        const Reference r = Libjpeg(changed, 1);
        ASSERT_TRUE(r.ok);
        if (r.warnings > 0) {
            if (loud.empty())
                loud = changed;
        } else if (quiet.empty() && r.pixels != intact.pixels) {
            quiet = changed;
        }
    }
    ASSERT_FALSE(loud.empty());
    ASSERT_FALSE(quiet.empty());

    struct Case {
        const char* name;
        const std::vector<uint8_t>& file;
        bool split;
    };
    const Case cases[] = {
        { "cut inside the last refinement scan", cut, false },
        { "a changed byte libjpeg warns about", loud, false },
        { "a changed byte libjpeg decodes without a word", quiet, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reference expected = Libjpeg(c.file, 1);
        ASSERT_TRUE(expected.ok);
        EXPECT_EQ(expected.warnings > 0, !c.split);
        const Decoded whole = Ours(c.file, 1, false);
        const Decoded ours = Ours(c.file, 1);
        ASSERT_TRUE(whole.ok);
        ASSERT_TRUE(ours.ok);
        EXPECT_FALSE(whole.split);
        EXPECT_EQ(ours.split, c.split);
        EXPECT_EQ(ours.allocations, 1);
        EXPECT_EQ(ours.warnings, whole.warnings);
        EXPECT_TRUE(ours.pixels == whole.pixels);
        EXPECT_TRUE(ours.pixels == expected.pixels);
    }
    EXPECT_GT(Ours(cut, 1).warnings, 0); // scans missing cost pixels
}

// What the marker walk finds in a file jpegtran made progressive with its own scan script (Y 1-5,
// Cr, Cb, Y 6-63 to two bits short; then each refined) and what the streams hold: the main one is
// the file without its AC scans; each AC scan's is read by libjpeg as a one-component progressive
// file whose blocks are the component's blocks in the whole frame; a first scan warns only that
// no scans come before it.
TEST(RasterJpgSplit, ScansFollowTheScansTheyRefineAndTheirStreamsNumberTheFramesBlocks)
{
    rastertest::TempFolder dir;
    const std::string cropped = dir / "cropped.jpg";
    ASSERT_EQ(rastertest::Shell("jpegtran -crop 1279x1021+0+0 -progressive -outfile '" + cropped + "' '" + kMeadow + "'"), 0);
    const std::vector<uint8_t> file = rastertest::ReadFile(cropped);
    JpegScanSplit split;
    ASSERT_TRUE(ParseJpegScanSplit(file.data(), file.size(), split));
    ASSERT_EQ(split.components.size(), 3u);
    EXPECT_EQ(split.width, 1279u);
    EXPECT_EQ(split.height, 1021u);
    // 4:2:0 at 1279 x 1021: luma 160 x 128 blocks, chroma (640 x 511 samples) 80 x 64.
    EXPECT_EQ(split.components[0].blocksAcross, 160u);
    EXPECT_EQ(split.components[0].blocksDown, 128u);
    EXPECT_EQ(split.components[1].blocksAcross, 80u);
    EXPECT_EQ(split.components[1].blocksDown, 64u);
    struct Expected {
        int component;
        std::vector<size_t> after;
    };
    const Expected script[] = { { 0, {} }, { 2, {} }, { 1, {} }, { 0, {} }, { 0, { 0, 3 } }, { 2, { 1 } }, { 1, { 2 } }, { 0, { 4 } } };
    ASSERT_EQ(split.scans.size(), std::size(script));
    size_t acBytes = 0;
    for (size_t s = 0; s < split.scans.size(); ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(split.scans[s].component, script[s].component);
        EXPECT_EQ(split.scans[s].after, script[s].after);
        const JpegScanSplit::Piece& piece = split.pieces[split.scans[s].piece];
        EXPECT_EQ(piece.kind, JpegScanSplit::Kind::AcScan);
        acBytes += piece.end - piece.begin;
    }
    const std::vector<uint8_t> mainStream = JpegMainStream(file.data(), split);
    EXPECT_EQ(mainStream.size(), file.size() - acBytes);
    for (size_t s = 0; s < split.scans.size(); ++s) {
        SCOPED_TRACE(s);
        const size_t c = size_t(split.scans[s].component);
        const std::vector<uint8_t> stream = JpegScanStream(file.data(), split, s);
        jpeg_decompress_struct cinfo;
        ReferenceError err;
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.emit_message = [](j_common_ptr common, int level) {
            if (level < 0 && common->err->msg_code != JWRN_BOGUS_PROGRESSION)
                ++reinterpret_cast<ReferenceError*>(common->err)->warnings;
        };
        err.warnings = 0;
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
        ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
        EXPECT_TRUE(cinfo.progressive_mode);
        ASSERT_EQ(cinfo.num_components, 1);
        EXPECT_EQ(cinfo.comp_info[0].width_in_blocks, split.components[c].blocksAcross);
        EXPECT_EQ(cinfo.comp_info[0].height_in_blocks, split.components[c].blocksDown);
        EXPECT_NE(jpeg_read_coefficients(&cinfo), nullptr);
        // A refinement read over zeros instead of the coefficients it refines runs out of step.
        if (split.scans[s].after.empty()) {
            EXPECT_EQ(err.warnings, 0);
        }
        EXPECT_EQ(cinfo.input_scan_number, 1);
        jpeg_destroy_decompress(&cinfo);
    }
}

// Files the split leaves to the whole decode, refused by the marker walk itself.
TEST(RasterJpgSplit, MarkerWalkRefusesWhatItDoesNotKnow)
{
    const std::vector<uint8_t> photo = rastertest::ReadFile(kMeadow);
    JpegScanSplit split;
    ASSERT_TRUE(ParseJpegScanSplit(photo.data(), photo.size(), split));
    const JpegScanSplit::Piece& last = split.pieces.back();
    std::vector<uint8_t> lastScanGone(photo.begin(), photo.begin() + std::ptrdiff_t(last.begin));
    lastScanGone.push_back(0xFF);
    lastScanGone.push_back(0xD9);
    std::vector<uint8_t> noEnd(photo.begin(), photo.end() - 2);
    std::vector<uint8_t> restartInScan = photo;
    restartInScan[(last.begin + last.end) / 2] = 0xFF;
    restartInScan[(last.begin + last.end) / 2 + 1] = 0xD3;
    std::vector<uint8_t> padded = photo;
    padded.insert(padded.begin() + std::ptrdiff_t(last.begin), 0xFF);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool takes;
    };
    const Case cases[] = {
        { "as shipped", photo, true },
        { "its last scan missing: a coefficient short of its last bit", lastScanGone, false },
        { "no end marker", noEnd, false },
        { "a restart marker inside a scan", restartInScan, false },
        { "fill byte before a scan", padded, false },
        { "nothing after the start marker", { 0xFF, 0xD8, 0xFF, 0xD9 }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseJpegScanSplit(c.file.data(), c.file.size(), split), c.takes);
    }
}

// Sequential photos as their packages ship them and files made from them, decoded in bands of rows
// on several threads: the pixels are libjpeg's own whole decode's, and the bands ran exactly where
// the file takes them (scale 1/1, one scan of one or three components, Huffman coding, 8-bit).
// Small pictures cut into bands of one iMCU row each, the last of a single picture row, show a
// band's rows decoded against the wrong neighbours.
TEST(RasterJpgBaselineSplit, SequentialPhotosDecodeAsLibjpegDecodesThemWhole)
{
    rastertest::TempFolder dir;
    const std::string cropped = dir / "cropped.jpg", restart = dir / "restart.jpg", grey = dir / "grey.jpg",
                      tall = dir / "440.jpg", wide = dir / "411.jpg", cmyk = dir / "cmyk.jpg", arith = dir / "arith.jpg",
                      small = dir / "small.jpg", ramps = dir / "ramps.ppm", ramps420 = dir / "ramps420.jpg",
                      ramps444 = dir / "ramps444.jpg", ramps422 = dir / "ramps422.jpg", camera = dir / "camera.ppm";
    ASSERT_EQ(rastertest::Shell("jpegtran -crop 1279x1021+0+0 -outfile '" + cropped + "' '" + kAqua + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -restart 1 -outfile '" + restart + "' '" + kAqua + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -grayscale -outfile '" + grey + "' '" + kAqua + "'"), 0);
    ASSERT_EQ(rastertest::Shell("djpeg -outfile '" + camera + "' '" + kStorm + "'"), 0);
    ASSERT_EQ(rastertest::Shell("cjpeg -quality 90 -sample 1x2 -outfile '" + tall + "' '" + camera + "'"), 0);
    ASSERT_EQ(rastertest::Shell("cjpeg -quality 90 -sample 4x1 -outfile '" + wide + "' '" + camera + "'"), 0);
    ASSERT_EQ(rastertest::Shell(std::string(rastertest::kConvert) + " '" + kAqua + "' -colorspace CMYK '" + cmyk + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -arithmetic -outfile '" + arith + "' '" + kAqua + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -crop 1024x1023+0+0 -outfile '" + small + "' '" + kAqua + "'"), 0);
    // 16 * 10 + 1 rows: the last iMCU row of 4:2:0 holds one picture row.
    WriteRamps(ramps, 301, 161);
    ASSERT_EQ(rastertest::Shell("cjpeg -quality 95 -sample 2x2 -outfile '" + ramps420 + "' '" + ramps + "'"), 0);
    ASSERT_EQ(rastertest::Shell("cjpeg -quality 95 -sample 1x1 -outfile '" + ramps444 + "' '" + ramps + "'"), 0);
    ASSERT_EQ(rastertest::Shell("cjpeg -quality 95 -sample 2x1 -restart 3B -outfile '" + ramps422 + "' '" + ramps + "'"), 0);

    struct Case {
        const char* name;
        std::string path;
        bool split;
        uint32_t bandRows = 0, minPixels = 1u << 20; // 0: the decoder's own bands
    };
    const Case cases[] = {
        { "4:2:2, 24 MP, 3391 rows", kKleiber, true },
        { "4:4:4, 24 MP", kPainting, true },
        { "4:2:0", kAqua, true },
        { "camera photo 4:2:2", kStorm, true },
        { "4:2:0 cut to odd sizes", cropped, true },
        { "4:2:0 cut to odd sizes, bands of 16 rows", cropped, true, 16 },
        { "a restart marker every MCU row", restart, true },
        { "grey: one component", grey, true },
        { "4:4:0 from cjpeg", tall, true },
        { "4:1:1 from cjpeg", wide, true },
        { "ramps 4:2:0, bands of one iMCU row", ramps420, true, 16, 0 },
        { "ramps 4:2:0, bands of three iMCU rows", ramps420, true, 48, 0 },
        { "ramps 4:4:4, bands of one iMCU row", ramps444, true, 8, 0 },
        { "ramps 4:2:2 with restarts, bands of one iMCU row", ramps422, true, 8, 0 },
        { "CMYK", cmyk, false },
        { "arithmetic coding", arith, false },
        { "below a megapixel", small, false },
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = rastertest::ReadFile(c.path);
        ASSERT_FALSE(file.empty()) << c.path;
        for (int scale : { 1, 2 }) {
            SCOPED_TRACE(std::string(c.name) + " 1/" + std::to_string(scale));
            const Reference expected = Libjpeg(file, scale);
            ASSERT_TRUE(expected.ok);
            ASSERT_EQ(expected.warnings, 0);
            const Decoded ours = Ours(file, scale, true, c.bandRows, c.minPixels);
            ASSERT_TRUE(ours.ok) << JpegBgraLastFailure();
            EXPECT_EQ(ours.allocations, 1);
            EXPECT_EQ(ours.split, c.split && scale == 1); // other scales: the whole decode
            EXPECT_EQ(ours.warnings, 0);
            ASSERT_EQ(ours.width, expected.width);
            ASSERT_EQ(ours.height, expected.height);
            EXPECT_TRUE(ours.pixels == expected.pixels);
        }
    }
    // By default a file of little coded data for its pixels is decoded whole; a camera photo is not.
    for (const auto& [path, split] : { std::pair{ kPainting, false }, std::pair{ kKleiber, true } }) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> file = rastertest::ReadFile(path);
        Decoded d;
        ASSERT_TRUE(DecodeJpegBgra(file.data(), file.size(), 1, &Allocate, &d));
        EXPECT_EQ(JpegBgraLastSplit(), split);
    }
}

// Damaged sequential files: cut in the middle of the coded data, a byte of it changed until
// libjpeg warns, restart markers numbered wrong, the header cut short. The bands still run where
// the header was read (the coded data is decoded by the same library code either way): the
// pixels, the warnings that cost pixels and the failures are those of the whole decode, and the
// pixels libjpeg's own.
TEST(RasterJpgBaselineSplit, DamagedFilesDecodeAsTheWholeDecodeDoes)
{
    rastertest::TempFolder dir;
    const std::string restart = dir / "restart.jpg";
    ASSERT_EQ(rastertest::Shell("jpegtran -restart 1 -outfile '" + restart + "' '" + kAqua + "'"), 0);
    const std::vector<uint8_t> photo = rastertest::ReadFile(kAqua), restarts = rastertest::ReadFile(restart);
    ASSERT_GT(photo.size(), 100000u);
    const std::vector<uint8_t> cut(photo.begin(), photo.begin() + std::ptrdiff_t(photo.size() / 2));
    const std::vector<uint8_t> header(photo.begin(), photo.begin() + 300);
    std::vector<uint8_t> loud;
    const Reference intact = Libjpeg(photo, 1);
    for (size_t at = photo.size() / 3; at < photo.size() - 2 && loud.empty(); at += 997) {
        std::vector<uint8_t> changed = photo;
        changed[at] ^= 0x5A;
        if (changed[at] == 0xFF || changed[at - 1] == 0xFF || photo[at] == 0xFF)
            continue;
        const Reference r = Libjpeg(changed, 1);
        if (r.ok && r.warnings > 0)
            loud = changed;
    }
    ASSERT_FALSE(loud.empty());
    // Restart markers one and four numbers on from the ones expected: libjpeg resyncs, losing or
    // keeping the intervals.
    std::vector<uint8_t> renumbered = restarts;
    int markers = 0;
    for (size_t at = restarts.size() / 3; at + 1 < restarts.size() && markers < 2; ++at)
        if (restarts[at] == 0xFF && restarts[at + 1] >= 0xD0 && restarts[at + 1] <= 0xD7) {
            renumbered[at + 1] = uint8_t(0xD0 + ((restarts[at + 1] - 0xD0 + (markers == 0 ? 1 : 4)) & 7));
            ++markers;
            at += 5000;
        }
    ASSERT_EQ(markers, 2);

    struct Case {
        const char* name;
        const std::vector<uint8_t>& file;
        bool ok, split;
    };
    const Case cases[] = {
        { "cut in the middle of its coded data", cut, true, true },
        { "a changed byte libjpeg warns about", loud, true, true },
        { "restart markers numbered wrong", renumbered, true, true },
        { "cut inside its header", header, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reference expected = Libjpeg(c.file, 1);
        const Decoded whole = Ours(c.file, 1, false);
        const Decoded ours = Ours(c.file, 1);
        const std::string wholeFailure = whole.ok ? "" : JpegBgraLastFailure();
        ASSERT_EQ(expected.ok, c.ok);
        EXPECT_EQ(whole.ok, c.ok);
        EXPECT_EQ(ours.ok, c.ok);
        EXPECT_FALSE(whole.split);
        EXPECT_EQ(ours.split, c.split);
        if (!c.ok) {
            Ours(c.file, 1);
            EXPECT_EQ(JpegBgraLastFailure(), wholeFailure);
            EXPECT_FALSE(wholeFailure.empty());
            continue;
        }
        EXPECT_GT(expected.warnings, 0);
        EXPECT_EQ(ours.allocations, 1);
        EXPECT_EQ(ours.warnings, whole.warnings);
        EXPECT_TRUE(ours.pixels == whole.pixels);
        EXPECT_TRUE(ours.pixels == expected.pixels);
    }
    EXPECT_GT(Ours(cut, 1).warnings, 0); // grey rows where the data ran out
}

// The rows reach the caller in order whether they are written in place or each placed by rowAt
// (a ring of 256 rows reused behind its reader, which waits for the row a ring before to be taken,
// as imaging/JpegBands.cpp does with 512): every row asked for once, top first; rowsDone told rows that
// only grow, up to the height, never beyond the rows placed. The rows are libjpeg's.
TEST(RasterJpgBaselineSplit, RowsReachTheCallerInOrder)
{
    static constexpr uint32_t kRing = 256;
    struct Calls {
        std::mutex lock;
        std::condition_variable taken;
        std::vector<uint8_t> pixels;
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> ring; // kRing rows
        uint32_t asked = 0;        // rows placed so far
        uint32_t done = 0;
        bool placed = false;
        bool order = true;
    };
    static const auto allocate = [](void* context, uint32_t width, uint32_t height, size_t& stride) -> uint8_t* {
        auto& c = *static_cast<Calls*>(context);
        c.width = width;
        c.height = height;
        stride = size_t(width) * 4;
        c.pixels.assign(stride * height, 0);
        c.ring.assign(stride * kRing, 0);
        return c.pixels.data();
    };
    static const auto rowsDone = [](void* context, uint32_t rows) {
        auto& c = *static_cast<Calls*>(context);
        std::lock_guard guard(c.lock);
        if (rows < c.done || rows > c.height || (c.placed && rows > c.asked))
            c.order = false;
        // The ring's rows told done are taken now.
        const size_t stride = size_t(c.width) * 4;
        for (uint32_t y = c.done; c.placed && y < rows; ++y)
            std::memcpy(&c.pixels[y * stride], &c.ring[(y % kRing) * stride], stride);
        c.done = std::max(c.done, rows);
        c.taken.notify_all();
    };
    static const auto rowAt = [](void* context, uint32_t row) -> uint8_t* {
        auto& c = *static_cast<Calls*>(context);
        std::unique_lock guard(c.lock);
        if (row != c.asked)
            c.order = false;
        c.asked = row + 1;
        // The row's slot is free once the row a ring above was taken.
        c.taken.wait(guard, [&] { return row < c.done + kRing; });
        return &c.ring[size_t(row % kRing) * c.width * 4];
    };
    const std::vector<uint8_t> file = rastertest::ReadFile(kAqua);
    const Reference expected = Libjpeg(file, 1);
    ASSERT_TRUE(expected.ok);
    struct Case {
        const char* name;
        bool placed;
        uint32_t bandRows;
    };
    const Case cases[] = {
        { "in place", false, 0 },
        { "in place, bands of 32 rows", false, 32 },
        { "rowAt", true, 0 },
        { "rowAt, bands of 32 rows", true, 32 },
        { "rowAt, bands of the ring's rows", true, 256 },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Calls calls;
        calls.placed = k.placed;
        SetJpegBaselineSplit(true, 1u << 20, k.bandRows, 0);
        const bool ok = DecodeJpegBgra(file.data(), file.size(), 1, allocate, &calls, rowsDone, JpegCmykRows::Colour,
                                       nullptr, k.placed ? +rowAt : nullptr);
        const bool split = JpegBgraLastSplit();
        SetJpegBaselineSplit(true);
        ASSERT_TRUE(ok) << JpegBgraLastFailure();
        EXPECT_TRUE(split);
        EXPECT_TRUE(calls.order);
        EXPECT_EQ(calls.done, calls.height);
        EXPECT_EQ(calls.asked, k.placed ? calls.height : 0u);
        EXPECT_TRUE(calls.pixels == expected.pixels);
    }
}
