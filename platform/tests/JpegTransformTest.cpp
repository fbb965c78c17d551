#include "platform/ImageMetadata.h"
#include "platform/JpegImage.h"
#include "platform/JpegTransform.h"

#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace platform;
using namespace testutil;

namespace {

Bitmap32 Decode(const std::string& path)
{
    Bitmap32 b;
    EXPECT_TRUE(DecodeJpegFile(path, b));
    return b;
}

// A picture as a viewer shows it: ImageMagick's decode stood up by the file's EXIF Orientation,
// then `ops`, as 8-bit RGB.
struct Shown {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Shown ShownByImageMagick(const std::string& path, const std::string& ops, const std::string& scratch)
{
    Shown s;
    // Stripped: a JPEG comment would become a comment line in the header.
    if (!Convert(Quote(path) + " -auto-orient " + ops + " -strip -depth 8", "ppm:" + scratch))
        return s;
    const std::vector<uint8_t> ppm = ReadAll(scratch);
    const std::string head(ppm.begin(), ppm.begin() + std::ptrdiff_t(std::min<size_t>(ppm.size(), 40)));
    int maxValue = 0, used = 0;
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &s.width, &s.height, &maxValue, &used) != 3 || maxValue != 255)
        return {};
    const size_t at = size_t(used) + 1; // one white-space byte after the header
    if (ppm.size() != at + size_t(s.width) * size_t(s.height) * 3)
        return {};
    s.rgb.assign(ppm.begin() + std::ptrdiff_t(at), ppm.end());
    return s;
}

// The same picture: equal sides and a root-mean-square difference under 1 % of full scale. A
// decode of blocks rearranged differs from the decoded pixels rearranged only where the chroma
// is interpolated (measured about 0.2 %); another orientation of a photo differs by 25 % or more.
bool SamePicture(const Shown& a, const Shown& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.empty() || a.rgb.size() != b.rgb.size())
        return false;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    return std::sqrt(sum / double(a.rgb.size())) < 2.55;
}

// A thumbnail turned with its partial edge blocks trimmed: the same picture as one corner of the
// untrimmed reference, which corner depending on where the turn took the trimmed edges.
bool SameThumbnail(const Shown& ours, const Shown& reference)
{
    const int dx = reference.width - ours.width, dy = reference.height - ours.height;
    if (dx < 0 || dy < 0 || dx >= 16 || dy >= 16 || ours.rgb.empty())
        return false;
    for (int corner = 0; corner < 4; ++corner) {
        const int left = corner & 1 ? dx : 0, top = corner & 2 ? dy : 0;
        Shown part{ ours.width, ours.height, {} };
        for (int y = 0; y < ours.height; ++y) {
            const auto row = reference.rgb.begin() + std::ptrdiff_t((size_t(top + y) * size_t(reference.width) + size_t(left)) * 3);
            part.rgb.insert(part.rgb.end(), row, row + std::ptrdiff_t(size_t(ours.width) * 3));
        }
        if (SamePicture(ours, part))
            return true;
    }
    return false;
}

// jpegtran's words for what each EXIF Orientation asks of the stored picture, and for the turns.
const char* const kJpegtranForOrientation[9] = { "", "", "-flip horizontal", "-rotate 180", "-flip vertical",
                                                 "-transpose", "-rotate 90", "-transverse", "-rotate 270" };
const char* const kJpegtranForTurn[4] = { "", "-rotate 90", "-rotate 180", "-rotate 270" };
const char* const kImageMagickForTurn[4] = { "", "-rotate 90", "-rotate 180", "-rotate 270" };

// The embedded thumbnail of a JPEG as exiftool finds it, written to `out`.
bool ExtractThumbnail(const std::string& path, const std::string& out)
{
    return Shell("sh -c " + Quote("exiftool -b -ThumbnailImage " + Quote(path) + " > " + Quote(out))) == 0 &&
           !ReadAll(out).empty();
}

// A real photo's top-left corner, whole blocks on both sides, in every EXIF Orientation.
std::vector<std::string> PhotoInEveryOrientation(TempFolder& dir, const std::string& source, const std::string& crop,
                                                 const std::string& name)
{
    const std::string cropped = dir / (name + ".jpg");
    if (Shell("jpegtran -copy all -crop " + crop + "+0+0 -outfile " + Quote(cropped) + " " + Quote(source)) != 0)
        return {};
    const std::string size = crop.substr(0, crop.find('x')), height = crop.substr(crop.find('x') + 1);
    std::vector<std::string> files;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string file = dir / (name + "-o" + std::to_string(orientation) + ".jpg");
        if (Shell("exiftool -q -o " + Quote(file) + " -Orientation#=" + std::to_string(orientation) +
                  " -ExifImageWidth=" + size + " -ExifImageHeight=" + height + " " + Quote(cropped)) != 0)
            return {};
        files.push_back(file);
    }
    return files;
}

} // namespace

// Every EXIF Orientation with every turn: what a viewer shows afterwards is what it showed before,
// turned; the stored blocks are those jpegtran gives when it first stands the picture up and then
// turns it; the embedded thumbnail and the EXIF pixel sizes follow. Prints the table of cases.
TEST(JpegTransform, TurnsThePictureAsItIsShownInEveryOrientation)
{
    const std::string photos = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/";
    struct Photo { const char* name; const char* crop; };
    // A Canon EOS 70D's photo (4:2:0 chroma, a 128 x 80 thumbnail) and a Sony NEX-3N's (4:2:2, a
    // 196 x 122 thumbnail whose partial blocks a turn trims).
    const Photo sources[] = { { "FallenLeaf", "384x240" }, { "ColorfulCups", "400x248" } };
    std::printf("photo         orientation turn shown-as-ImageMagick pixels-as-jpegtran thumbnail\n");
    for (const Photo& photo : sources) {
        TempFolder dir;
        const std::vector<std::string> files = PhotoInEveryOrientation(dir, photos + photo.name + ".jpg", photo.crop, photo.name);
        ASSERT_EQ(files.size(), 8u);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const std::string& source = files[size_t(orientation - 1)];
            const std::string upright = dir / "upright.jpg", sourceThumb = dir / "source-thumb.jpg";
            ASSERT_EQ(Shell("jpegtran -perfect -copy all " + std::string(kJpegtranForOrientation[orientation]) +
                            " -outfile " + Quote(upright) + " " + Quote(source)), 0);
            // The thumbnail is stored as the picture is: the picture's Orientation stands it up.
            ASSERT_TRUE(ExtractThumbnail(source, sourceThumb));
            ASSERT_EQ(Shell("exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation) + " " +
                            Quote(sourceThumb)), 0);
            for (int turn = 1; turn <= 3; ++turn) {
                SCOPED_TRACE(std::string(photo.name) + " orientation " + std::to_string(orientation) + " turn " +
                             std::to_string(turn));
                const std::string path = dir / "turned.jpg", reference = dir / "reference.jpg";
                ASSERT_EQ(Shell("cp " + Quote(source) + " " + Quote(path)), 0);
                ASSERT_EQ(Shell("jpegtran -perfect -copy all " + std::string(kJpegtranForTurn[turn]) + " -outfile " +
                                Quote(reference) + " " + Quote(upright)), 0);
                const bool turned = RotateJpegFileLossless(path, JpegTurn(turn));
                EXPECT_TRUE(turned);

                const bool shown = SamePicture(ShownByImageMagick(path, "", dir / "a.ppm"),
                                               ShownByImageMagick(source, kImageMagickForTurn[turn], dir / "b.ppm"));
                const Bitmap32 ours = Decode(path), theirs = Decode(reference);
                const bool pixels = ours.width == theirs.width && ours.height == theirs.height && ours.pixels == theirs.pixels;
                const std::string thumb = dir / "thumb.jpg";
                const bool thumbnail =
                    ExtractThumbnail(path, thumb) &&
                    SameThumbnail(ShownByImageMagick(thumb, "", dir / "a.ppm"),
                                  ShownByImageMagick(sourceThumb, kImageMagickForTurn[turn], dir / "b.ppm"));
                std::printf("%-13s %11d %4d %-21s %-18s %s\n", photo.name, orientation, turn * 90, shown ? "yes" : "no",
                            pixels ? "yes" : "no", thumbnail ? "yes" : "no");
                EXPECT_TRUE(shown);
                EXPECT_TRUE(pixels);
                EXPECT_TRUE(thumbnail);
                // (ColorfulCups' XMP has an Orientation of its own, which no viewer reads.)
                EXPECT_EQ(ExifTool("-IFD0:Orientation", path), "");
                EXPECT_EQ(ExifTool("-ExifImageWidth -ExifImageHeight", path),
                          std::to_string(ours.width) + "\n" + std::to_string(ours.height));
            }
        }
    }
}

// Four right turns give back the picture first shown, in every orientation, stored upright.
TEST(JpegTransform, FourRightTurnsShowThePictureAsBefore)
{
    TempFolder dir;
    const std::vector<std::string> files = PhotoInEveryOrientation(
        dir, std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/FallenLeaf.jpg", "384x240", "leaf");
    ASSERT_EQ(files.size(), 8u);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string& path = files[size_t(orientation - 1)];
        const std::string upright = dir / "upright.jpg";
        ASSERT_EQ(Shell("jpegtran -perfect -copy all " + std::string(kJpegtranForOrientation[orientation]) +
                        " -outfile " + Quote(upright) + " " + Quote(path)), 0);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(RotateJpegFileLossless(path, JpegTurn::Clockwise90));
        EXPECT_EQ(Decode(path).pixels, Decode(upright).pixels);
    }
}

// A Canon EOS 300D's portrait (Orientation 6, 150 x 91 with 4:2:0 chroma: partial blocks at the
// right and bottom edges): which edges lose their partial blocks depends on the one rearrangement
// that stands the picture up and turns it, and a turn that only stands it up loses nothing.
TEST(JpegTransform, PartialBlocksDependOnTheTurnAsShown)
{
    struct Case { JpegTurn turn; const char* jpegtran; int columns, rows; uint32_t width, height; };
    const Case cases[] = {
        { JpegTurn::Clockwise90, "-rotate 180", 6, 11, 144, 80 },
        { JpegTurn::Half, "-rotate 270", 6, 0, 91, 144 },
        { JpegTurn::Clockwise270, "", 0, 0, 150, 91 },
        { JpegTurn::Upright, "-rotate 90", 0, 11, 80, 150 },
    };
    const std::string portrait = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/exiv2/Canon300D.jpg";
    ASSERT_EQ(ExifTool("-Orientation", portrait), "6");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("turn ") + std::to_string(int(c.turn)));
        TempFolder dir;
        const std::string path = dir / "portrait.jpg", reference = dir / "reference.jpg";
        ASSERT_EQ(Shell("cp " + Quote(portrait) + " " + Quote(path)), 0);
        ASSERT_EQ(Shell(std::string("jpegtran -trim -copy all ") + c.jpegtran + " -outfile " + Quote(reference) + " " +
                        Quote(path)), 0);
        int columns = -1, rows = -1;
        ASSERT_TRUE(JpegTurnTrim(path, c.turn, columns, rows));
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rows, c.rows);
        const std::vector<uint8_t> before = ReadAll(path);
        const bool exact = c.columns == 0 && c.rows == 0;
        EXPECT_EQ(RotateJpegFileLossless(path, c.turn), exact);
        if (!exact) {
            EXPECT_EQ(ReadAll(path), before) << "an exact turn that would lose pixels leaves the file";
            ASSERT_TRUE(RotateJpegFileLossless(path, c.turn, true));
        }
        const Bitmap32 ours = Decode(path), theirs = Decode(reference);
        EXPECT_EQ(ours.width, c.width);
        EXPECT_EQ(ours.height, c.height);
        EXPECT_EQ(ours.pixels, theirs.pixels);
        EXPECT_EQ(ExifTool("-Orientation", path), "");
    }
}

TEST(JpegTransform, MatchesJpegtranAndDropsOrientation)
{
    // Orientation 6: the picture is shown turned a quarter to the right already, so a further
    // turn is that quarter and the turn together.
    struct Case { JpegTurn turn; const char* jpegtran; uint32_t width, height; };
    const Case cases[] = {
        { JpegTurn::Clockwise90, "-rotate 180", 64, 48 },
        { JpegTurn::Half, "-rotate 270", 48, 64 },
        { JpegTurn::Clockwise270, "", 64, 48 },
        { JpegTurn::Upright, "-rotate 90", 48, 64 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jpegtran);
        TempFolder dir;
        std::string path = dir / "photo.jpg";
        std::string reference = dir / "reference.jpg";
        ASSERT_TRUE(Convert("-size 64x48 plasma:fractal -seed 7 -sampling-factor 2x2", path));
        ASSERT_EQ(Shell("exiftool -overwrite_original -Orientation#=6 -Make=Zcam -ExifImageWidth=64"
                      " -ExifImageHeight=48 " + Quote(path)), 0);
        ASSERT_EQ(Shell(std::string("jpegtran -perfect -copy all ") + c.jpegtran + " -outfile "
                      + Quote(reference) + " " + Quote(path)), 0);

        ASSERT_TRUE(RotateJpegFileLossless(path, c.turn));
        Bitmap32 ours = Decode(path);
        Bitmap32 theirs = Decode(reference);
        EXPECT_EQ(ours.width, c.width);
        EXPECT_EQ(ours.height, c.height);
        EXPECT_EQ(ours.pixels, theirs.pixels);
        EXPECT_EQ(ExifTool("-Orientation", path), "");
        EXPECT_EQ(ExifTool("-Make", path), "Zcam");
        EXPECT_EQ(ExifTool("-ExifImageWidth", path), std::to_string(c.width));
        EXPECT_EQ(dir.CountEntries(), 2u);
    }
}

TEST(JpegTransform, EmbeddedThumbnailTurnsWithThePicture)
{
    TempFolder dir;
    std::string path = dir / "photo.jpg";
    std::string thumb = dir / "thumb.jpg";
    ASSERT_TRUE(Convert("-size 64x48 plasma:fractal -seed 5", path));
    // Red top half, blue bottom half: after a clockwise turn red is on the right.
    ASSERT_TRUE(Convert("-size 32x12 xc:red -size 32x12 xc:blue -append -quality 95", thumb));
    ASSERT_EQ(Shell("exiftool -overwrite_original '-ThumbnailImage<=" + thumb + "' " + Quote(path)), 0);
    ASSERT_TRUE(RotateJpegFileLossless(path, JpegTurn::Clockwise90));
    ImageMetadata meta;
    ASSERT_TRUE(meta.ReadFile(path));
    const PropertyItem* item = meta.Find(kPropertyThumbnailData);
    ASSERT_NE(item, nullptr);
    Bitmap32 turned;
    ASSERT_TRUE(DecodeJpeg(item->value.data(), item->value.size(), turned));
    ASSERT_EQ(turned.height, 32u);
    ASSERT_GE(turned.width, 16u);
    const uint8_t* left = &turned.pixels[(16 * turned.width + 1) * 4];
    const uint8_t* right = &turned.pixels[(16 * turned.width + turned.width - 2) * 4];
    EXPECT_GT(left[0], 200);  // blue
    EXPECT_GT(right[2], 200); // red
}

TEST(JpegTransform, OtherProgramsSegmentsAndWhatFollowsThePictureStay)
{
    TempFolder dir;
    const std::string plain = dir / "plain.jpg", second = dir / "second.jpg", path = dir / "photo.jpg";
    ASSERT_TRUE(Convert("-size 32x16 plasma:fractal -seed 9 -sampling-factor 2x2 -strip", plain));
    ASSERT_TRUE(Convert("-size 8x8 xc:blue -strip", second));
    // A JFIF header of unequal densities, an Adobe header, a comment, a GoPro block, and a
    // multi-picture index whose second picture follows the first.
    std::vector<uint8_t> first = ReadAll(plain);
    ASSERT_EQ(first[3], 0xE0); // ImageMagick's own JFIF header: ours replaces it
    first.erase(first.begin() + 2, first.begin() + 4 + (first[4] << 8 | first[5]));
    const std::vector<uint8_t> tail = ReadAll(second);
    std::vector<std::vector<uint8_t>> segments = {
        SegmentBytes(0xE0, std::string("JFIF\0\1\1\1\0\x48\0\x90\0\0", 14)),
        SegmentBytes(0xEE, std::string("Adobe\0\x64\0\0\0\0\1", 12)),
        SegmentBytes(0xFE, "kept comment"),
        SegmentBytes(0xE6, std::string("GoPro\0GPMF", 10)),
    };
    size_t head = 0;
    for (const auto& seg : segments)
        head += seg.size();
    const size_t indexSize = MultiPictureIndex(true, 0, 0, 0).size();
    // The index's TIFF header: after SOI, the segments above and the index's own 8 bytes.
    const uint32_t firstSize = uint32_t(first.size() + head + indexSize);
    segments.push_back(MultiPictureIndex(true, firstSize, uint32_t(tail.size()), uint32_t(firstSize - (2 + head + 8))));
    std::vector<uint8_t> file(first.begin(), first.begin() + 2);
    for (const auto& seg : segments)
        file.insert(file.end(), seg.begin(), seg.end());
    file.insert(file.end(), first.begin() + 2, first.end());
    file.insert(file.end(), tail.begin(), tail.end());
    WriteAll(path, file);
    const std::string secondSum = Output("md5sum < " + Quote(second));
    ASSERT_EQ(Output("exiftool -b -PreviewImage " + Quote(path) + " | md5sum"), secondSum);

    ASSERT_TRUE(RotateJpegFileLossless(path, JpegTurn::Clockwise90));
    EXPECT_EQ(Decode(path).width, 16u);
    EXPECT_EQ(ExifTool("-JFIF:XResolution -JFIF:YResolution", path), "144\n72") << "the densities turn too";
    EXPECT_EQ(ExifTool("-Adobe:ColorTransform", path), "1");
    EXPECT_EQ(ExifTool("-Comment", path), "kept comment");
    const std::vector<uint8_t> turned = ReadAll(path);
    EXPECT_NE(std::search(turned.begin(), turned.end(), segments[3].begin(), segments[3].end()), turned.end())
        << "a segment no one reads stays byte for byte";
    EXPECT_EQ(Output("exiftool -b -PreviewImage " + Quote(path) + " | md5sum"), secondSum)
        << "the second picture follows the turned first one, and the index finds it";
}

TEST(JpegTransform, FourQuarterTurnsRestoreThePixels)
{
    TempFolder dir;
    std::string path = dir / "photo.jpg";
    ASSERT_TRUE(Convert("-size 48x32 plasma:fractal -seed 3", path));
    Bitmap32 before = Decode(path);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(RotateJpegFileLossless(path, JpegTurn::Clockwise90));
    EXPECT_EQ(Decode(path).pixels, before.pixels);
}

TEST(JpegTransform, RefusesSizesThatCannotTurnLosslessly)
{
    TempFolder dir;
    // 50 x 37 with 2x2 chroma: partial 16-pixel blocks at the right and bottom edges.
    std::string odd = dir / "odd.jpg";
    ASSERT_TRUE(Convert("-size 50x37 plasma:fractal -sampling-factor 2x2", odd));
    std::vector<uint8_t> before = ReadAll(odd);
    for (JpegTurn turn : { JpegTurn::Clockwise90, JpegTurn::Half, JpegTurn::Clockwise270 })
        EXPECT_FALSE(RotateJpegFileLossless(odd, turn));
    EXPECT_EQ(ReadAll(odd), before);

    std::string text = dir / "text.jpg";
    WriteAll(text, { 'n', 'o', 'p', 'e' });
    EXPECT_FALSE(RotateJpegFileLossless(text, JpegTurn::Half));
    EXPECT_FALSE(RotateJpegFileLossless(dir / "missing.jpg", JpegTurn::Half));
    EXPECT_EQ(dir.CountEntries(), 2u);
}

TEST(JpegTransform, TrimmingTurnDropsThePartialBlocksAsJpegtranDoes)
{
    // 720 x 477 with 4:2:2 chroma (16 x 8 blocks): the common size of a camera's small JPEG.
    struct Case { const char* size; const char* sampling; JpegTurn turn; const char* jpegtran; int columns, rows; uint32_t width, height; };
    const Case cases[] = {
        { "720x477", "2x1", JpegTurn::Clockwise90, "-rotate 90", 0, 5, 472, 720 },
        { "720x477", "2x1", JpegTurn::Clockwise270, "-rotate 270", 0, 0, 477, 720 },
        { "720x477", "2x1", JpegTurn::Half, "-rotate 180", 0, 5, 720, 472 },
        { "50x37", "2x2", JpegTurn::Clockwise270, "-rotate 270", 2, 0, 37, 48 },
        { "50x37", "2x2", JpegTurn::Half, "-rotate 180", 2, 5, 48, 32 },
        { "50x37", "1x1", JpegTurn::Clockwise90, "-rotate 90", 0, 5, 32, 50 },
        { "64x48", "2x2", JpegTurn::Half, "-rotate 180", 0, 0, 64, 48 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.sampling + " " + c.jpegtran);
        TempFolder dir;
        std::string path = dir / "photo.jpg";
        std::string reference = dir / "reference.jpg";
        ASSERT_TRUE(Convert(std::string("-size ") + c.size + " plasma:fractal -seed 4 -sampling-factor " + c.sampling, path));
        ASSERT_EQ(Shell(std::string("jpegtran -trim -copy all ") + c.jpegtran + " -outfile " + Quote(reference) + " " +
                        Quote(path)), 0);
        int columns = -1, rows = -1;
        ASSERT_TRUE(JpegTurnTrim(path, c.turn, columns, rows));
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rows, c.rows);

        // The exact turn refuses whatever would lose pixels and leaves the file.
        const std::vector<uint8_t> before = ReadAll(path);
        const bool exact = c.columns == 0 && c.rows == 0;
        EXPECT_EQ(RotateJpegFileLossless(path, c.turn), exact);
        if (!exact) {
            EXPECT_EQ(ReadAll(path), before);
            ASSERT_TRUE(RotateJpegFileLossless(path, c.turn, true));
        }
        Bitmap32 ours = Decode(path);
        Bitmap32 theirs = Decode(reference);
        EXPECT_EQ(ours.width, c.width);
        EXPECT_EQ(ours.height, c.height);
        EXPECT_EQ(ours.pixels, theirs.pixels);
        EXPECT_EQ(dir.CountEntries(), 2u);
    }

    TempFolder dir;
    int columns = -1, rows = -1;
    std::string text = dir / "text.jpg";
    WriteAll(text, { 'n', 'o', 'p', 'e' });
    EXPECT_FALSE(JpegTurnTrim(text, JpegTurn::Half, columns, rows));
    EXPECT_FALSE(JpegTurnTrim(dir / "missing.jpg", JpegTurn::Half, columns, rows));
    EXPECT_FALSE(RotateJpegFileLossless(text, JpegTurn::Half, true));
}

TEST(JpegImage, DecodesFullAndScaled)
{
    TempFolder dir;
    std::string path = dir / "red.jpg";
    ASSERT_TRUE(Convert("-size 80x40 'xc:rgb(200,30,10)' -quality 95", path));
    std::vector<uint8_t> bytes = ReadAll(path);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(ReadJpegSize(bytes.data(), bytes.size(), w, h));
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 40u);

    struct Case { int denom; uint32_t width, height; };
    for (Case c : { Case { 1, 80, 40 }, Case { 2, 40, 20 }, Case { 8, 10, 5 } }) {
        Bitmap32 b;
        ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), b, c.denom));
        EXPECT_EQ(b.width, c.width);
        EXPECT_EQ(b.height, c.height);
        ASSERT_EQ(b.pixels.size(), size_t(c.width) * c.height * 4);
        // B, G, R, A order, opaque.
        EXPECT_NEAR(b.pixels[0], 10, 4);
        EXPECT_NEAR(b.pixels[1], 30, 4);
        EXPECT_NEAR(b.pixels[2], 200, 4);
        EXPECT_EQ(b.pixels[3], 255);
    }

    Bitmap32 b;
    EXPECT_FALSE(DecodeJpeg(bytes.data(), 20, b));      // cut inside the header
    EXPECT_FALSE(DecodeJpeg(bytes.data(), bytes.size(), b, 3));
    std::vector<uint8_t> noise(500, 0x5A);
    EXPECT_FALSE(DecodeJpeg(noise.data(), noise.size(), b));
    EXPECT_FALSE(ReadJpegSize(noise.data(), noise.size(), w, h));
}

TEST(JpegImage, DecodesCmykAndGrey)
{
    TempFolder dir;
    std::string cmyk = dir / "cmyk.jpg";
    std::string grey = dir / "grey.jpg";
    ASSERT_TRUE(Convert("-size 16x16 'xc:rgb(0,0,255)' -colorspace CMYK -quality 95", cmyk));
    ASSERT_TRUE(Convert("-size 16x16 'xc:rgb(100,100,100)' -colorspace Gray -quality 95", grey));
    Bitmap32 b = Decode(cmyk);
    ASSERT_EQ(b.width, 16u);
    EXPECT_NEAR(b.pixels[0], 255, 6);
    EXPECT_NEAR(b.pixels[1], 0, 6);
    EXPECT_NEAR(b.pixels[2], 0, 6);
    b = Decode(grey);
    ASSERT_EQ(b.width, 16u);
    EXPECT_NEAR(b.pixels[0], 100, 3);
    EXPECT_EQ(b.pixels[0], b.pixels[2]);
    EXPECT_EQ(b.pixels[3], 255);
}
