// The straight-to-BGRA decode that documents, previews and thumbnails use, held against the
// platform layer's row-by-row decode into a zero-filled copy, which it replaced on those roads.
#include "raster/RasterJPG.h"
#include "platform/JpegImage.h"
#include "raster/tests/RasterTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace {

struct Encoding {
    const char* name;
    int width, height, components; // 1 grey, 3 colour, 4 CMYK
    int hSample, vSample;          // luma sampling factors
    bool progressive;
    bool adobeMarker;              // CMYK only: Photoshop's inverted inks
};

// A picture with edges, gradients and noise so every sampling and IDCT path has work to do.
std::vector<uint8_t> Encode(const Encoding& e)
{
    std::vector<uint8_t> pixels(size_t(e.width) * e.height * e.components);
    uint32_t seed = 12345;
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x)
            for (int c = 0; c < e.components; ++c) {
                seed = seed * 1103515245u + 12345u;
                int v = (x * 7 + y * 3 + c * 60) % 256 + ((x / 5 + y / 3) % 2 ? 40 : -40) + int(seed >> 28) - 8;
                pixels[(size_t(y) * e.width + x) * e.components + c] = uint8_t(std::clamp(v, 0, 255));
            }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(e.width);
    cinfo.image_height = JDIMENSION(e.height);
    cinfo.input_components = e.components;
    cinfo.in_color_space = e.components == 1 ? JCS_GRAYSCALE : e.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (e.components == 4)
        cinfo.write_Adobe_marker = e.adobeMarker ? TRUE : FALSE;
    if (e.components >= 3) {
        cinfo.comp_info[0].h_samp_factor = e.hSample;
        cinfo.comp_info[0].v_samp_factor = e.vSample;
    }
    if (e.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels.data() + size_t(cinfo.next_scanline) * e.width * e.components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> file(out, out + size);
    std::free(out);
    return file;
}

// Rows with padding after each, to show the decoder keeps to the stride it is given.
struct Target {
    std::vector<uint8_t> block;
    uint32_t width = 0, height = 0;
    size_t stride = 0;
    int calls = 0;
    bool refuse = false;
    static uint8_t* Allocate(void* context, uint32_t w, uint32_t h, size_t& stride)
    {
        auto& t = *static_cast<Target*>(context);
        ++t.calls;
        if (t.refuse)
            return nullptr;
        t.width = w, t.height = h;
        t.stride = stride = size_t(w) * 4 + 12;
        t.block.assign(t.stride * h, 0xA5);
        return t.block.data();
    }
    std::vector<uint8_t> Packed() const
    {
        std::vector<uint8_t> out;
        for (uint32_t y = 0; y < height; ++y)
            out.insert(out.end(), block.begin() + y * stride, block.begin() + y * stride + width * 4);
        return out;
    }
};

} // namespace

TEST(RasterJpgBgra, SamePixelsAsTheRowByRowDecodeAtEveryScale)
{
    const Encoding encodings[] = {
        { "colour 4:2:0", 61, 37, 3, 2, 2, false, false },
        { "colour 4:4:4", 40, 24, 3, 1, 1, false, false },
        { "colour 4:2:2 progressive", 33, 50, 3, 2, 1, true, false },
        { "colour 1:2", 17, 9, 3, 1, 2, false, false },
        { "grey", 45, 29, 1, 1, 1, false, false },
        { "cmyk adobe", 26, 19, 4, 1, 1, false, true },
        { "cmyk plain", 26, 19, 4, 1, 1, false, false },
        { "one pixel", 1, 1, 3, 2, 2, false, false },
    };
    for (const Encoding& e : encodings) {
        const std::vector<uint8_t> file = Encode(e);
        for (int scale : { 1, 2, 4, 8 }) {
            SCOPED_TRACE(std::string(e.name) + " 1/" + std::to_string(scale));
            platform::Bitmap32 old;
            ASSERT_TRUE(platform::DecodeJpeg(file.data(), file.size(), old, scale));
            Target t;
            ASSERT_TRUE(DecodeJpegBgra(file.data(), file.size(), scale, &Target::Allocate, &t));
            EXPECT_EQ(t.calls, 1);
            EXPECT_EQ(t.width, old.width);
            EXPECT_EQ(t.height, old.height);
            EXPECT_EQ(t.width, uint32_t((e.width + scale - 1) / scale));
            EXPECT_TRUE(t.Packed() == old.pixels);
            // The padding after each row stays as it was.
            for (uint32_t y = 0; y < t.height; ++y)
                for (size_t i = t.width * 4; i < t.stride; ++i)
                    ASSERT_EQ(t.block[y * t.stride + i], 0xA5);
        }
    }
}

TEST(RasterJpgBgra, RefusesBadInputAndBadRequests)
{
    const std::vector<uint8_t> file = Encode({ "colour", 20, 20, 3, 2, 2, false, false });
    std::vector<uint8_t> noise(500);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 131 + 7);
    struct Case { const char* name; const uint8_t* data; size_t size; int scale; bool refuse; int calls; };
    const Case cases[] = {
        { "no data", nullptr, 100, 1, false, 0 },
        { "cut inside the header", file.data(), 20, 1, false, 0 },
        { "noise", noise.data(), noise.size(), 1, false, 0 },
        { "scale 3", file.data(), file.size(), 3, false, 0 },
        { "scale 16", file.data(), file.size(), 16, false, 0 },
        { "no rows given", file.data(), file.size(), 1, true, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target t;
        t.refuse = c.refuse;
        EXPECT_FALSE(DecodeJpegBgra(c.data, c.size, c.scale, &Target::Allocate, &t));
        EXPECT_EQ(t.calls, c.calls);
    }
    EXPECT_FALSE(DecodeJpegBgra(file.data(), file.size(), 1, nullptr, nullptr));
}

TEST(RasterJpgBgra, TruncatedScanStillFillsEveryRow)
{
    // A file cut inside its scan decodes, as libjpeg pads the missing data; no row is left
    // as the allocator handed it over.
    std::vector<uint8_t> file = Encode({ "colour", 64, 64, 3, 2, 2, false, false });
    file.resize(file.size() * 2 / 3);
    platform::Bitmap32 old;
    const bool oldOk = platform::DecodeJpeg(file.data(), file.size(), old, 1);
    Target t;
    ASSERT_EQ(DecodeJpegBgra(file.data(), file.size(), 1, &Target::Allocate, &t), oldOk);
    ASSERT_TRUE(oldOk);
    EXPECT_TRUE(t.Packed() == old.pixels);
}

namespace {

// Where the segment with this marker starts in a JPEG's headers; 0 when it comes after the first scan.
size_t SegmentAt(const std::vector<uint8_t>& file, uint8_t marker)
{
    for (size_t i = 2; i + 4 <= file.size() && file[i] == 0xFF;) {
        if (file[i + 1] == marker)
            return i;
        if (file[i + 1] == 0xDA)
            return 0;
        i += 2 + (size_t(file[i + 2]) << 8 | file[i + 3]);
    }
    return 0;
}

std::vector<uint8_t> Inserted(std::vector<uint8_t> file, size_t at, size_t count, uint8_t value)
{
    file.insert(file.begin() + std::ptrdiff_t(at), count, value);
    return file;
}

struct Djpeg {
    std::vector<uint8_t> ppm; // its picture as it wrote it
    std::string said;         // its warnings
    int status = -1;          // its exit status: 2 after warnings
};

std::vector<uint8_t> WholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

Djpeg RunDjpeg(const rastertest::TempFolder& dir, const std::vector<uint8_t>& file)
{
    rastertest::WriteFile(dir / "in.jpg", file);
    std::remove((dir / "out.ppm").c_str());
    const int ran = std::system(("djpeg -outfile '" + dir / "out.ppm" + "' '" + dir / "in.jpg" + "' 2>'" + dir / "said.txt" + "'").c_str());
    Djpeg out;
    out.status = WIFEXITED(ran) ? WEXITSTATUS(ran) : -1;
    out.ppm = WholeFile(dir / "out.ppm");
    const std::vector<uint8_t> said = WholeFile(dir / "said.txt");
    out.said.assign(said.begin(), said.end());
    return out;
}

// Whether decoded B, G, R, A rows hold the picture of a PPM of that size.
bool SameAsPpm(const Target& t, const std::vector<uint8_t>& ppm)
{
    const std::string head = "P6\n" + std::to_string(t.width) + " " + std::to_string(t.height) + "\n255\n";
    if (ppm.size() != head.size() + size_t(t.width) * t.height * 3 || std::memcmp(ppm.data(), head.data(), head.size()) != 0)
        return false;
    const uint8_t* p = ppm.data() + head.size();
    for (uint32_t y = 0; y < t.height; ++y) {
        const uint8_t* row = t.block.data() + y * t.stride;
        for (uint32_t x = 0; x < t.width; ++x, p += 3)
            if (row[x * 4] != p[2] || row[x * 4 + 1] != p[1] || row[x * 4 + 2] != p[0])
                return false;
    }
    return true;
}

} // namespace

// A camera photo and copies of it that libjpeg warns about, each decoded against djpeg's picture
// of it. Only the warnings that cost pixels count as damage: djpeg's picture of the copy differs
// from the photo's exactly then. Padding between segments, an unknown JFIF revision, zeroed scan
// parameters of a baseline file and a missing end marker (after a baseline or a progressive scan
// sequence) change no pixel; a cut inside the scan, a progressive file cut before its last scans
// and a bit wrong inside a restart interval (bytes left over before the next marker) do.
// Restart markers numbered wrong (the photo with one before every block, as cameras put one every
// few blocks, a tenth or a hundredth of them wrong): libjpeg resyncs at each, nearly two thousand
// warnings in all. A marker three to five numbers ahead of the one expected is passed over and
// every pixel is there: no damage. One or two ahead makes libjpeg leave an interval grey, one or
// two behind makes it skip an interval's data: damaged, and with warnings about the coded data at
// each, a tenth of them so is refused, as is the same file with every interval's coded data
// overwritten by noise.
TEST(RasterJpgBgra, DamagedCopiesDecodeAsDjpegDoesAndOnlyLostPixelsCountAsDamage)
{
    rastertest::TempFolder dir;
    const std::string storm = "/usr/share/backgrounds/mate/nature/Storm.jpg"; // mate-backgrounds, a Canon photo
    ASSERT_EQ(rastertest::Shell("jpegtran -progressive -copy all -outfile '" + dir / "progressive.jpg" + "' '" + storm + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -restart 1 -copy all -outfile '" + dir / "restart.jpg" + "' '" + storm + "'"), 0);
    ASSERT_EQ(rastertest::Shell("jpegtran -restart 1B -copy all -outfile '" + dir / "blocks.jpg" + "' '" + storm + "'"), 0);
    const std::vector<uint8_t> photo = rastertest::ReadFile(storm);
    const std::vector<uint8_t> progressive = rastertest::ReadFile(dir / "progressive.jpg");
    const std::vector<uint8_t> restart = rastertest::ReadFile(dir / "restart.jpg");
    const std::vector<uint8_t> blocks = rastertest::ReadFile(dir / "blocks.jpg");
    const size_t dqt = SegmentAt(photo, 0xDB), app0 = SegmentAt(photo, 0xE0), sos = SegmentAt(photo, 0xDA);
    ASSERT_GT(dqt, 0u);
    ASSERT_GT(app0, 0u);
    ASSERT_GT(sos, 0u);
    ASSERT_EQ(std::string(photo.begin() + std::ptrdiff_t(app0) + 4, photo.begin() + std::ptrdiff_t(app0) + 9), std::string("JFIF\0", 5));
    std::vector<size_t> scans;
    for (size_t i = 0; i + 1 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA)
            scans.push_back(i);
    ASSERT_GT(scans.size(), 6u);

    std::vector<uint8_t> jfif2 = photo;
    jfif2[app0 + 9] = 2;
    // The scan header ends with Ss, Se and Ah/Al: a baseline file's Se left 0.
    std::vector<uint8_t> zeroedScan = photo;
    zeroedScan[sos + 2 + (size_t(photo[sos + 2]) << 8 | photo[sos + 3]) - 2] = 0;
    // One bit wrong inside a restart interval late in the photo, found where the interval then
    // decodes short: djpeg's only warning is the bytes left over before the next restart marker.
    std::vector<uint8_t> bitWrong;
    const std::vector<size_t> markers = rastertest::RestartMarkers(restart);
    ASSERT_GT(markers.size(), 100u);
    for (size_t m = markers.size() * 2 / 3; m + 1 < markers.size() && bitWrong.empty(); ++m)
        for (size_t at = markers[m] + 40; at < markers[m + 1] - 2 && bitWrong.empty(); at += 997) {
            std::vector<uint8_t> flipped = restart;
            flipped[at] ^= 0x10;
            if (flipped[at] == 0xFF || flipped[at - 1] == 0xFF || restart[at] == 0xFF)
                continue;
            const Djpeg d = RunDjpeg(dir, flipped);
            if (d.said.find("extraneous bytes before marker 0xd") != std::string::npos)
                bitWrong = flipped;
        }
    ASSERT_FALSE(bitWrong.empty());
    // Every interval's coded data overwritten by noise, the markers left where they are.
    const std::vector<size_t> blockMarkers = rastertest::RestartMarkers(blocks);
    ASSERT_GT(blockMarkers.size(), 15000u);
    std::vector<uint8_t> noise = blocks;
    uint32_t seed = 7;
    for (size_t m = 0; m + 1 < blockMarkers.size(); ++m)
        for (size_t i = blockMarkers[m] + 2; i < blockMarkers[m + 1]; ++i) {
            seed = seed * 1103515245u + 12345u;
            noise[i] = uint8_t((seed >> 16) % 255); // never 0xFF
        }

    const Djpeg photoRef = RunDjpeg(dir, photo), progressiveRef = RunDjpeg(dir, progressive),
                restartRef = RunDjpeg(dir, restart), blocksRef = RunDjpeg(dir, blocks);
    for (const Djpeg* intact : {&photoRef, &progressiveRef, &restartRef, &blocksRef}) {
        ASSERT_FALSE(intact->ppm.empty());
        ASSERT_EQ(intact->status, 0) << intact->said;
    }
    ASSERT_EQ(blocksRef.ppm.size(), std::string("P6\n1920 1280\n255\n").size() + 1920u * 1280 * 3);

    const char* resync = "instead of RST";
    struct Case { const char* name; std::vector<uint8_t> file; const Djpeg* intact; const char* warning; bool decodes; bool damaged; };
    const Case cases[] = {
        {"as the camera wrote it", photo, &photoRef, "", true, false},
        {"padding before the quantisation tables", Inserted(photo, dqt, 6, 0), &photoRef, "extraneous bytes before marker 0xdb", true, false},
        {"JFIF revision 2", jfif2, &photoRef, "unknown JFIF revision", true, false},
        {"scan parameters left zero", zeroedScan, &photoRef, "Invalid SOS parameters", true, false},
        {"no end marker", std::vector<uint8_t>(photo.begin(), photo.end() - 2), &photoRef, "Premature end", true, false},
        {"padding before the end marker", Inserted(photo, photo.size() - 2, 10, 0x12), &photoRef, "extraneous bytes before marker 0xd9", true, false},
        {"cut inside the scan", std::vector<uint8_t>(photo.begin(), photo.begin() + std::ptrdiff_t(photo.size() / 2)), &photoRef, "Premature end", true, true},
        {"progressive, no end marker", std::vector<uint8_t>(progressive.begin(), progressive.end() - 2), &progressiveRef, "Premature end", true, false},
        {"progressive, cut after four scans", std::vector<uint8_t>(progressive.begin(), progressive.begin() + std::ptrdiff_t(scans[4])), &progressiveRef, "Premature end", true, true},
        {"progressive, its last scan missing", std::vector<uint8_t>(progressive.begin(), progressive.begin() + std::ptrdiff_t(scans.back())), &progressiveRef, "Premature end", true, true},
        {"a bit wrong inside a restart interval", bitWrong, &restartRef, "extraneous bytes before marker 0xd", true, true},
        {"restart markers in order", blocks, &blocksRef, "", true, false},
        {"a tenth three numbers ahead", rastertest::WrongRestartNumbers(blocks, 10, 3), &blocksRef, resync, true, false},
        {"a tenth five numbers ahead", rastertest::WrongRestartNumbers(blocks, 10, 5), &blocksRef, resync, true, false},
        {"a hundredth one number ahead", rastertest::WrongRestartNumbers(blocks, 100, 1), &blocksRef, resync, true, true},
        {"a hundredth two numbers behind", rastertest::WrongRestartNumbers(blocks, 100, 6), &blocksRef, resync, true, true},
        {"a tenth one number ahead: a flood of warnings", rastertest::WrongRestartNumbers(blocks, 10, 1), &blocksRef, resync, false, true},
        {"a tenth two numbers behind: a flood of warnings", rastertest::WrongRestartNumbers(blocks, 10, 6), &blocksRef, resync, false, true},
        {"noise in every restart interval", noise, &blocksRef, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target t;
        ASSERT_EQ(DecodeJpegBgra(c.file.data(), c.file.size(), 1, &Target::Allocate, &t), c.decodes) << JpegBgraLastFailure();
        if (!c.decodes) {
            EXPECT_STRNE(JpegBgraLastFailure(), "");
            continue;
        }
        const Djpeg copy = RunDjpeg(dir, c.file);
        ASSERT_FALSE(copy.ppm.empty());
        EXPECT_NE(copy.said.find(c.warning), std::string::npos) << copy.said;
        EXPECT_EQ(copy.said.empty(), *c.warning == 0) << copy.said;
        EXPECT_EQ(copy.status, *c.warning ? 2 : 0) << copy.said;
        EXPECT_EQ(copy.ppm != c.intact->ppm, c.damaged) << "djpeg's picture against the photo's";
        EXPECT_TRUE(SameAsPpm(t, copy.ppm));
        EXPECT_EQ(JpegBgraLastWarnings() > 0, c.damaged) << JpegBgraLastWarnings();
    }
}
