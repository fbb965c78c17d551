// A photo opened once: its bytes are the file's, its kind comes from its first bytes, and what
// its head says (segments, frame size, EXIF orientation) is what libjpeg and exiftool read from
// the same file. The one walk of a JPEG's head stops cleanly wherever the bytes end.
#include "platform/JpegSegments.h"
#include "platform/PhotoSource.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct LibjpegHead {
    uint32_t width = 0, height = 0;
    std::vector<std::pair<uint8_t, size_t>> markers; // APPn and COM: marker, payload length
};

struct Failure {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// What libjpeg reads of a file's head: the frame's size and the APPn and COM markers it saved.
bool ReadWithLibjpeg(const std::vector<uint8_t>& file, LibjpegHead& out)
{
    jpeg_decompress_struct info;
    Failure failure;
    info.err = jpeg_std_error(&failure.pub);
    failure.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<Failure*>(c->err)->jump, 1); };
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    for (int m = JPEG_APP0; m <= JPEG_APP0 + 15; ++m)
        jpeg_save_markers(&info, m, 0xFFFF);
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    out.width = info.image_width;
    out.height = info.image_height;
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
        out.markers.push_back({uint8_t(m->marker), size_t(m->original_length)});
    jpeg_destroy_decompress(&info);
    return true;
}

std::vector<std::pair<uint8_t, size_t>> AppAndComments(const std::vector<platform::JpegSegment>& segments)
{
    std::vector<std::pair<uint8_t, size_t>> out;
    for (const platform::JpegSegment& s : segments)
        if ((s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE)
            out.push_back({s.marker, s.size - 4});
    return out;
}

class PhotoSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("zd-photosource-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path photos = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos";
        for (const auto& entry : fs::directory_iterator(photos))
            if (entry.path().extension() == ".jpg")
                files.push_back(entry.path());
        // A camera photo turned by its EXIF (big-endian block, as exiftool writes it), and one
        // whose frame lies behind more than 64 KB of other programs' segments.
        const fs::path turned = folder / "turned.jpg";
        fs::copy_file(photos / "Kite.jpg", turned);
        EXPECT_EQ(testutil::Shell("exiftool -q -q -overwrite_original -n -Orientation=8 " + testutil::Quote(turned.string())), 0);
        files.push_back(turned);
        std::vector<uint8_t> padded = testutil::ReadAll((photos / "Path.jpg").string());
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> comment = testutil::SegmentBytes(0xFE, std::string(60000, char('a' + i)));
            padded.insert(padded.begin() + 2, comment.begin(), comment.end());
        }
        testutil::WriteAll((folder / "padded.jpg").string(), padded);
        files.push_back(folder / "padded.jpg");
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    std::vector<fs::path> files;
};

} // namespace

TEST_F(PhotoSourceTest, ARealPhotoReadsAsLibjpegAndExiftoolReadIt)
{
    ASSERT_GE(files.size(), 9u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> bytes = testutil::ReadAll(file.string());
        platform::PhotoSource source;
        ASSERT_TRUE(source.Open(file.string()));
        EXPECT_EQ(source.Format(), platform::PhotoFormat::Jpeg);
        EXPECT_TRUE(source.Whole());
        EXPECT_EQ(source.NativePath(), file.string());
        EXPECT_TRUE(source.Bytes() == bytes);
        LibjpegHead want;
        ASSERT_TRUE(ReadWithLibjpeg(bytes, want));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(source.JpegSize(w, h));
        EXPECT_EQ(w, want.width);
        EXPECT_EQ(h, want.height);
        EXPECT_TRUE(source.Head().complete);
        EXPECT_EQ(AppAndComments(source.Head().segments), want.markers);
        const std::string exif = testutil::ExifTool("-Orientation", file.string());
        EXPECT_EQ(source.Orientation(), exif.empty() ? 1 : std::stoi(exif));
    }
    EXPECT_EQ(files[files.size() - 2].filename(), "turned.jpg");
}

// Cut anywhere, the walk gives the segments that lie whole before the cut and says it stopped
// short; damage after a segment ends it there.
TEST_F(PhotoSourceTest, TheHeadWalkStopsWhereTheBytesEnd)
{
    const std::vector<uint8_t> bytes = testutil::ReadAll(files.back().string());
    platform::JpegHead whole;
    ASSERT_TRUE(platform::ReadJpegHead(bytes.data(), bytes.size(), whole));
    ASSERT_TRUE(whole.complete);
    ASSERT_GE(whole.segments.size(), 5u);
    for (size_t cut = 0; cut <= whole.scanAt + 4; cut += cut < 64 ? 1 : 997) {
        SCOPED_TRACE(cut);
        platform::JpegHead head;
        const bool jpeg = platform::ReadJpegHead(bytes.data(), cut, head);
        EXPECT_EQ(jpeg, cut >= 4);
        size_t within = 0;
        while (within < whole.segments.size() && whole.segments[within].at + whole.segments[within].size <= cut)
            ++within;
        EXPECT_EQ(head.segments.size(), jpeg ? within : 0u);
        EXPECT_EQ(head.complete, cut >= whole.scanAt + 4);
    }
    // A byte that is no marker where the next segment should start.
    std::vector<uint8_t> damaged = bytes;
    damaged[whole.segments[2].at] = 0x00;
    platform::JpegHead head;
    ASSERT_TRUE(platform::ReadJpegHead(damaged.data(), damaged.size(), head));
    EXPECT_FALSE(head.complete);
    EXPECT_EQ(head.segments.size(), 2u);
    // Not a JPEG at all.
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    EXPECT_FALSE(platform::ReadJpegHead(png.data(), png.size(), head));
}

TEST_F(PhotoSourceTest, OtherFilesAreToldByTheirBytesAndReadWholeOrAPieceAtATime)
{
    struct Case {
        const char* name;
        const char* options;
        const char* writeAs; // the encoder, when not the name's
        platform::PhotoFormat format;
    } cases[] = {
        {"a.png", "-depth 16", "", platform::PhotoFormat::Png},
        {"a.tif", "", "", platform::PhotoFormat::Tiff},
        {"big-endian.tif", "-endian MSB", "", platform::PhotoFormat::Tiff},
        {"a.gif", "", "", platform::PhotoFormat::Gif},
        {"a.bmp", "", "", platform::PhotoFormat::Bmp},
        // A JPEG under a PNG's name is a JPEG.
        {"jpeg.png", "-resize 200% -quality 100", "jpg:", platform::PhotoFormat::Jpeg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / c.name;
        ASSERT_TRUE(testutil::Convert("-size 400x300 plasma:fractal -seed 3 " + std::string(c.options), c.writeAs + file.string()));
        const std::vector<uint8_t> bytes = testutil::ReadAll(file.string());
        ASSERT_GT(bytes.size(), 70000u); // beyond the head a source keeps
        // Within the limit every file is read whole; beyond it a JPEG still is, any other file
        // keeps its head and reads the rest from the file it opened.
        for (const uint64_t limit : {platform::kWholeReadBytes, uint64_t(0)}) {
            SCOPED_TRACE(limit);
            platform::PhotoSource source;
            ASSERT_TRUE(source.Open(file.string(), limit));
            EXPECT_TRUE(source.IsOpen());
            EXPECT_EQ(source.Format(), c.format);
            const bool whole = limit > 0 || c.format == platform::PhotoFormat::Jpeg;
            EXPECT_EQ(source.Whole(), whole);
            EXPECT_EQ(source.Size(), whole ? bytes.size() : platform::kPhotoHeadBytes);
            EXPECT_EQ(source.FileSize(), bytes.size());
            EXPECT_TRUE(std::equal(source.Bytes().begin(), source.Bytes().end(), bytes.begin()));
            // The file is replaced under its name: the source reads the file it opened.
            const std::vector<uint8_t> other(bytes.size(), 0x5A);
            testutil::WriteAll((folder / "other").string(), other);
            fs::rename(folder / "other", file);
            // Pieces inside the head, across its end, far beyond it, across the file's end, and
            // past it.
            const struct {
                uint64_t at;
                size_t size;
            } pieces[] = {{0, 26}, {65500, 100}, {70000, 3000}, {bytes.size() - 10, 64}, {bytes.size() + 5, 8}};
            for (const auto& piece : pieces) {
                std::vector<uint8_t> got(piece.size, 0xEE);
                const int64_t n = source.ReadAt(piece.at, got.data(), got.size());
                const size_t expected = piece.at >= bytes.size() ? 0 : std::min<size_t>(piece.size, bytes.size() - piece.at);
                ASSERT_EQ(n, int64_t(expected)) << piece.at;
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, bytes.begin() + std::min<size_t>(piece.at, bytes.size())))
                    << piece.at;
            }
            testutil::WriteAll(file.string(), bytes);
        }
    }
    // A pipe under a photo's name is refused at once, never waited on; so is a missing file.
    const fs::path fifo = folder / "pipe.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    platform::PhotoSource source;
    EXPECT_FALSE(source.Open(fifo.string()));
    EXPECT_FALSE(source.Open((folder / "missing.jpg").string()));
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(source.Format(), platform::PhotoFormat::Unknown);
    EXPECT_TRUE(source.Bytes().empty());
    uint8_t byte = 0;
    EXPECT_EQ(source.ReadAt(0, &byte, 1), 0);
}
