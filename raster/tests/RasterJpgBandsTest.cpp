// Large pictures are coded in bands on several threads and joined with restart markers: the file
// must be the one libjpeg itself writes with that restart interval, on any number of threads,
// with rows handed over late from another thread, and a band whose rows never come must fail.
#include "raster/RasterJPG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace {

struct Bgrx {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // B, G, R, x
    const uint8_t* Row(int y) const { return pixels.data() + size_t(y) * size_t(width) * 4; }
};

// Edges, gradients and noise: every block has coefficients to code.
Bgrx Synthetic(int width, int height)
{
    Bgrx p;
    p.width = width;
    p.height = height;
    p.pixels.resize(size_t(width) * height * 4);
    uint32_t seed = 99;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                seed = seed * 1103515245u + 12345u;
                const int v = (x * 5 + y * 3 + c * 70) % 256 + ((x / 7 + y / 5) % 2 ? 30 : -30) + int(seed >> 28) - 8;
                p.pixels[(size_t(y) * width + x) * 4 + c] = uint8_t(std::clamp(v, 0, 255));
            }
    return p;
}

// libjpeg's own decode, to B, G, R, x.
Bgrx Decode(const uint8_t* data, size_t size)
{
    Bgrx p;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return p;
    }
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    p.width = int(cinfo.output_width);
    p.height = int(cinfo.output_height);
    p.pixels.resize(size_t(p.width) * p.height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = p.pixels.data() + size_t(cinfo.output_scanline) * p.width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return p;
}

Bgrx DecodeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return bytes.empty() ? Bgrx{} : Decode(bytes.data(), bytes.size());
}

// What libjpeg writes in one pass for the encoder's settings (quality, chroma 2 x 2 or whole, a
// JFIF header at 72 dpi) with the given restart interval.
std::vector<uint8_t> LibjpegFile(const Bgrx& p, int quality, bool subsample, unsigned interval)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(p.width);
    cinfo.image_height = JDIMENSION(p.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    if (!subsample)
        for (int c = 0; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.restart_interval = interval;
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = 72;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(p.Row(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> file(out, out + size);
    std::free(out);
    return file;
}

// The restart interval a file's DRI segment names, 0 without one; restart markers counted in
// its coded data.
unsigned RestartInterval(const std::vector<uint8_t>& f, int* markers)
{
    unsigned interval = 0;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA) {
        const size_t length = size_t(f[i + 2]) << 8 | f[i + 3];
        if (f[i + 1] == 0xDD)
            interval = unsigned(f[i + 4]) << 8 | f[i + 5];
        i += 2 + length;
    }
    *markers = 0;
    for (; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7)
            ++*markers;
    return interval;
}

// Rows made by another thread one after another, as the save's dither makes them; the encoder's
// threads wait for theirs.
// Threads that join later may code only once all rows are there: rows asked for by any
// thread but the encode's caller before that are counted.
struct LateRows {
    const Bgrx* from = nullptr;
    std::vector<uint8_t> made;
    std::atomic<int> ready{0};
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> allThere{false};
    std::atomic<int> early{0}, byOthers{0};
    static const uint8_t* Row(void* c, int y)
    {
        auto& r = *static_cast<LateRows*>(c);
        if (std::this_thread::get_id() != r.caller) {
            r.byOthers.fetch_add(1);
            if (!r.allThere.load())
                r.early.fetch_add(1);
        }
        while (r.ready.load(std::memory_order_acquire) <= y)
            std::this_thread::yield();
        return r.made.data() + size_t(y) * size_t(r.from->width) * 4;
    }
    static void All(void* c)
    {
        auto& r = *static_cast<LateRows*>(c);
        while (r.ready.load(std::memory_order_acquire) < r.from->height)
            std::this_thread::yield();
        r.allThere.store(true);
    }
};

struct Rows {
    const Bgrx* p;
    int last; // rows after it never come
    static const uint8_t* Row(void* c, int y)
    {
        const Rows& r = *static_cast<Rows*>(c);
        return y > r.last ? nullptr : r.p->Row(y);
    }
};

// later: threads more that join once every row is there (rows late only).
std::vector<uint8_t> Ours(const Bgrx& p, int quality, bool subsample, int threads, bool late, int later = 0)
{
    JpegBgraEncoding settings;
    settings.quality = quality;
    settings.subsample = subsample;
    settings.threads = threads;
    uint8_t* data = nullptr;
    size_t size = 0;
    bool ok;
    if (late) {
        LateRows rows;
        rows.from = &p;
        rows.made.resize(p.pixels.size());
        settings.laterThreads = later;
        settings.allRows = later ? &LateRows::All : nullptr;
        std::thread maker([&] {
            const size_t row = size_t(p.width) * 4;
            for (int y = 0; y < p.height; ++y) {
                std::memcpy(rows.made.data() + size_t(y) * row, p.Row(y), row);
                rows.ready.store(y + 1, std::memory_order_release);
            }
        });
        ok = EncodeJpegBgra(p.width, p.height, settings, &LateRows::Row, &rows, data, size);
        maker.join();
        if (threads == 1) {
            EXPECT_EQ(rows.early.load(), 0) << "rows taken by a later thread before all were there";
        }
        if (threads == 1 && later == 0) {
            EXPECT_EQ(rows.byOthers.load(), 0);
        }
    } else {
        Rows rows{&p, p.height - 1};
        ok = EncodeJpegBgra(p.width, p.height, settings, &Rows::Row, &rows, data, size);
    }
    std::vector<uint8_t> file;
    if (ok)
        file.assign(data, data + size);
    std::free(data);
    return file;
}

constexpr const char* kLadyBird = "/usr/share/backgrounds/mate/nature/LadyBird.jpg"; // mate-backgrounds

TEST(RasterJpgBands, ALargePictureIsLibjpegsOwnFileWithItsRestartIntervalOnAnyThreads)
{
    struct Case {
        const char* name;
        const char* photo; // or a synthetic picture of w x h
        int w, h;
        bool subsample;
        int quality, threads;
        bool late;
        bool banded; // 2 MP and more
        int later = 0; // threads more once every row is there
    };
    const Case cases[] = {
        {"camera photo 4:2:0", kLadyBird, 0, 0, true, 90, 4, false, true},
        {"camera photo 4:4:4, rows late", kLadyBird, 0, 0, false, 95, 3, true, true},
        {"camera photo 4:2:0, rows late, one thread and three later", kLadyBird, 0, 0, true, 90, 1, true, true, 3},
        {"exactly 2 MP", nullptr, 2048, 1024, true, 90, 4, true, true},
        {"exactly 2 MP, one thread, later ones beyond the bands", nullptr, 2048, 1024, true, 90, 1, true, true, 40},
        {"odd edges, 4:4:4", nullptr, 1999, 1111, false, 75, 2, false, true},
        {"wide strip: the interval's 16 bits bound the band", nullptr, 9000, 240, false, 90, 4, false, true},
        {"just under 2 MP: one pass as before", nullptr, 1448, 1448, true, 90, 4, false, false},
        {"just under 2 MP, later threads: one pass", nullptr, 1448, 1448, true, 90, 1, true, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bgrx picture = c.photo ? DecodeFile(c.photo) : Synthetic(c.w, c.h);
        if (c.photo && picture.pixels.empty())
            GTEST_SKIP() << "mate-backgrounds is not installed (scripts/setup.sh test)";
        const std::vector<uint8_t> file = Ours(picture, c.quality, c.subsample, c.threads, c.late, c.later);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file, Ours(picture, c.quality, c.subsample, 1, false)) << "the same bytes on one thread";
        int markers = 0;
        const unsigned interval = RestartInterval(file, &markers);
        if (!c.banded) {
            EXPECT_EQ(interval, 0u);
        } else {
            // About sixteen bands, each one interval of whole MCU rows.
            const int mcu = c.subsample ? 16 : 8;
            const unsigned across = unsigned((picture.width + mcu - 1) / mcu);
            ASSERT_GT(interval, 0u);
            EXPECT_EQ(interval % across, 0u);
            EXPECT_GE(markers, 7);
            EXPECT_LE(markers, 40);
        }
        EXPECT_EQ(file, LibjpegFile(picture, c.quality, c.subsample, interval));
        // And the picture is the one a file without restarts holds.
        const std::vector<uint8_t> plain = LibjpegFile(picture, c.quality, c.subsample, 0);
        const Bgrx ours = Decode(file.data(), file.size()), theirs = Decode(plain.data(), plain.size());
        EXPECT_EQ(ours.width, picture.width);
        EXPECT_EQ(ours.height, picture.height);
        EXPECT_TRUE(ours.pixels == theirs.pixels);
        EXPECT_LT(file.size(), plain.size() + 64 * size_t(markers + 1));
    }
}

TEST(RasterJpgBands, ABandWhoseRowsNeverComeFailsTheEncode)
{
    const Bgrx picture = Synthetic(2560, 1600);
    for (int last : {-1, 0, 799, 1500, 1598}) {
        SCOPED_TRACE(last);
        Rows rows{&picture, last};
        JpegBgraEncoding settings;
        settings.threads = 4;
        uint8_t* data = reinterpret_cast<uint8_t*>(&rows); // must be reset
        size_t size = 1;
        EXPECT_FALSE(EncodeJpegBgra(picture.width, picture.height, settings, &Rows::Row, &rows, data, size));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
}

} // namespace
