#include "platform/ImageMetadata.h"
#include "platform/JpegImage.h"
#include "platform/JpegTransform.h"

#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

// exiv2 0.27 still spells its smart pointers with std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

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

// The XMP properties of a file as exiv2 reads them (a second reader beside exiftool), one
// "key value" a line; "unreadable" when the file cannot be read (a packet exiv2 cannot read
// reads as empty).
std::string Exiv2Xmp(const std::string& path)
{
    try {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        std::string out;
        for (const Exiv2::Xmpdatum& d : image->xmpData())
            out += d.key() + " " + d.toString() + "\n";
        return out;
    } catch (...) {
        return "unreadable";
    }
}

// A JPEG's extended XMP packet, its chunks joined in the order of their offsets, and the GUID
// they carry (walked here by the segments' length words, apart from the program's own reader).
std::string ExtendedXmp(const std::vector<uint8_t>& file, std::string& guid)
{
    static const char kSignature[] = "http://ns.adobe.com/xmp/extension/";
    std::vector<std::pair<uint32_t, std::string>> chunks;
    for (size_t i = 2; i + 4 <= file.size() && file[i] == 0xFF && file[i + 1] != 0xDA;) {
        const size_t length = size_t(file[i + 2]) << 8 | file[i + 3];
        const uint8_t* body = file.data() + i + 4;
        if (file[i + 1] == 0xE1 && length > sizeof kSignature + 42 && std::memcmp(body, kSignature, sizeof kSignature) == 0) {
            const uint8_t* p = body + sizeof kSignature;
            guid.assign(reinterpret_cast<const char*>(p), 32);
            const uint32_t offset = uint32_t(p[36]) << 24 | uint32_t(p[37]) << 16 | uint32_t(p[38]) << 8 | p[39];
            chunks.emplace_back(offset, std::string(reinterpret_cast<const char*>(p + 40), length - 2 - sizeof kSignature - 40));
        }
        i += 2 + length;
    }
    std::sort(chunks.begin(), chunks.end());
    std::string packet;
    for (const auto& c : chunks)
        packet += c.second;
    return packet;
}

// exiftool's reading of every XMP property but those a turn changes: the orientation, the sizes
// and the pointer to the extended packet (whose GUID is its checksum).
std::string XmpBesidesTheTurned(const std::string& path)
{
    std::istringstream lines(Output("exiftool -a -G1 -XMP:all " + Quote(path) + " 2>>\"${TMPDIR:-.}/tool-messages.log\""));
    std::string out, line;
    while (std::getline(lines, line))
        if (line.find("Orientation") == std::string::npos && line.find("Image Width") == std::string::npos &&
            line.find("Image Height") == std::string::npos && line.find("Image Length") == std::string::npos &&
            line.find("Has Extended XMP") == std::string::npos)
            out += line + "\n";
    return out;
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
                // No Orientation is left (ColorfulCups' XMP has one of its own, digiKam's
                // exif:Orientation) and the EXIF sizes are the turned picture's: one exiftool run,
                // its start being most of the test's time.
                EXPECT_EQ(Output("exiftool -s -s -n -IFD0:Orientation -XMP:Orientation -ExifImageWidth -ExifImageHeight " +
                                 Quote(path) + " 2>>\"${TMPDIR:-.}/tool-messages.log\""),
                          "ExifImageWidth: " + std::to_string(ours.width) + "\nExifImageHeight: " + std::to_string(ours.height));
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
// that stands the picture up and turns it, and a turn that only stands it up loses nothing. Its
// EXIF keeps the camera's sides (3072 x 2048, which its focal-plane resolution goes with): they
// only trade places where the picture's sides do.
TEST(JpegTransform, PartialBlocksDependOnTheTurnAsShown)
{
    struct Case { JpegTurn turn; const char* jpegtran; int columns, rows; uint32_t width, height; const char* exifSizes; };
    const Case cases[] = {
        { JpegTurn::Clockwise90, "-rotate 180", 6, 11, 144, 80, "3072\n2048" },
        { JpegTurn::Half, "-rotate 270", 6, 0, 91, 144, "2048\n3072" },
        { JpegTurn::Clockwise270, "", 0, 0, 150, 91, "3072\n2048" },
        { JpegTurn::Upright, "-rotate 90", 0, 11, 80, 150, "2048\n3072" },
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
        EXPECT_EQ(ExifTool("-ExifImageWidth -ExifImageHeight", path), c.exifSizes);
    }
}

// An Orientation the XMP holds goes with the EXIF one, or alone (the program shows the stored
// picture then, and turns that): organisers that read it where the EXIF one is missing would
// turn the picture a second time. The sizes the XMP records follow; the rest of the XMP stays
// as exiftool and exiv2 read it. Photos made with exiftool, and a digiKam one.
TEST(JpegTransform, AnXmpOrientationGoesAndTheXmpSizesFollow)
{
    const std::string photos = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/";
    const std::string nine(9500, 'x');
    struct Case {
        const char* what;
        const char* photo;
        const char* crop;
        std::string exiftool; // "" for the photo's own metadata
        JpegTurn turn;
        const char* jpegtran;
        bool extended;
        const char* xmpSizes; // nullptr: the picture's
    };
    const std::string sizes = " -XMP-tiff:ImageWidth=384 -XMP-tiff:ImageHeight=240 -XMP-exif:ExifImageWidth=384"
                              " -XMP-exif:ExifImageHeight=240";
    const Case cases[] = {
        { "EXIF and XMP Orientation 6", "FallenLeaf", "384x240", "-Orientation#=6 -XMP-tiff:Orientation#=6" + sizes,
          JpegTurn::Clockwise90, "-rotate 180", false, nullptr },
        { "XMP Orientation 6 alone", "FallenLeaf", "384x240", "-XMP-tiff:Orientation#=6" + sizes, JpegTurn::Clockwise90,
          "-rotate 90", false, nullptr },
        // Its XMP keeps the camera's sides (4912 x 3264), which trade places.
        { "digiKam's exif:Orientation", "ColorfulCups", "400x248", "", JpegTurn::Clockwise270, "-rotate 270", false,
          "3264\n4912" },
        // Six tiff: properties of 9.5 KB: exiftool puts their description, Orientation with it,
        // into the extended packet.
        { "in the extended packet", "FallenLeaf", "384x240",
          "-Orientation#=6 -XMP-tiff:Orientation#=6 -XMP-dc:Title=Leaf '-XMP-dc:Description<=nine.txt' "
          "'-XMP-dc:Rights<=nine.txt' '-XMP-tiff:ImageDescription<=nine.txt' '-XMP-tiff:Artist<=nine.txt' "
          "'-XMP-tiff:Copyright<=nine.txt' '-XMP-tiff:Make<=nine.txt' '-XMP-tiff:Model<=nine.txt' "
          "'-XMP-tiff:Software<=nine.txt'" + sizes,
          JpegTurn::Clockwise90, "-rotate 180", true, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string path = dir / "photo.jpg", reference = dir / "reference.jpg";
        WriteAll(dir / "nine.txt", std::vector<uint8_t>(nine.begin(), nine.end()));
        ASSERT_EQ(Shell("jpegtran -copy all -crop " + std::string(c.crop) + "+0+0 -outfile " + Quote(path) + " " +
                        Quote(photos + c.photo + ".jpg")), 0);
        if (!c.exiftool.empty()) {
            ASSERT_EQ(Shell("cd " + Quote(dir.path()) + " && exiftool -q -overwrite_original " + c.exiftool + " photo.jpg"), 0);
        }
        ASSERT_NE(ExifTool("-a -XMP:Orientation", path), "");
        std::string guid;
        ASSERT_EQ(!ExtendedXmp(ReadAll(path), guid).empty(), c.extended);
        if (c.extended) {
            ASSERT_EQ(Output("exiftool -b -XMP " + Quote(path)).find("Orientation"), std::string::npos);
        }
        const std::string kept = XmpBesidesTheTurned(path), secondBefore = Exiv2Xmp(path);
        ASSERT_EQ(Shell("jpegtran -perfect -copy all " + std::string(c.jpegtran) + " -outfile " + Quote(reference) + " " +
                        Quote(path)), 0);

        ASSERT_TRUE(RotateJpegFileLossless(path, c.turn));
        const Bitmap32 ours = Decode(path), theirs = Decode(reference);
        EXPECT_EQ(ours.pixels, theirs.pixels);
        EXPECT_EQ(ExifTool("-a -Orientation", path), "");
        EXPECT_EQ(XmpBesidesTheTurned(path), kept);
        const std::string size = c.xmpSizes ? c.xmpSizes : std::to_string(ours.width) + "\n" + std::to_string(ours.height);
        EXPECT_EQ(ExifTool("-XMP-tiff:ImageWidth -XMP-tiff:ImageHeight", path), size);
        EXPECT_EQ(ExifTool("-XMP-exif:ExifImageWidth -XMP-exif:ExifImageHeight", path), size);
        // (exiv2 refuses digiKam's packet, which names xmp:Rating twice, before and after.)
        const std::string second = Exiv2Xmp(path);
        EXPECT_EQ(second.empty(), secondBefore.empty()) << second;
        EXPECT_NE(second, "unreadable");
        EXPECT_EQ(second.find("Orientation"), std::string::npos) << second;
        if (c.extended) {
            // exiftool reads the extended packet only by the GUID the main one names: that the
            // description beside the orientation still reads shows it found it.
            EXPECT_EQ(ExifTool("-XMP-tiff:Artist", path), nine);
            const std::string packet = ExtendedXmp(ReadAll(path), guid);
            WriteAll(dir / "extended.xmp", std::vector<uint8_t>(packet.begin(), packet.end()));
            const std::string sum = Output("md5sum < " + Quote(dir / "extended.xmp") + " | tr a-f A-F");
            EXPECT_EQ(guid, sum.substr(0, 32)) << "the GUID is the MD5 of the packet";
            EXPECT_EQ(ExifTool("-HasExtendedXMP", path), guid);
        }
    }
}

// A trimming turn of a camera photo whose sides are no whole number of blocks: the EXIF (and
// XMP) sizes say what is left, as a decoder finds it, not the sides before the trim, and each
// entry keeps its type, in either byte order.
TEST(JpegTransform, TrimmingTurnWritesThePictureSizeItLeaves)
{
    const std::string data = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/";
    struct Photo {
        const char* what;
        std::string make; // a shell command that makes photo.jpg in the folder
        bool organiser;   // IFD0 and XMP sizes written as organisers write them
        const char* types; // what exiftool -v3 says of the sizes' entries
    };
    const Photo photos[] = {
        // A Canon EOS 70D's photo cut to 389 x 243 (4:2:0 chroma, 16 x 16 blocks: 5 columns and 3
        // rows over), little-endian.
        { "Canon EOS 70D", "jpegtran -copy all -crop 389x243+0+0 -outfile photo.jpg " + Quote(data + "photos/FallenLeaf.jpg") +
              " && exiftool -q -overwrite_original -ExifImageWidth=389 -ExifImageHeight=243 -IFD0:ImageWidth=389"
              " -IFD0:ImageHeight=243 -XMP-tiff:ImageWidth=389 -XMP-tiff:ImageHeight=243 photo.jpg",
          true, "0x0100 (4 bytes, int32u[1])|0xa002 (2 bytes, int16u[1])" },
        // A Canon PowerShot S5 IS's photo as the camera wrote it: 400 x 300 with 4:2:2 chroma (16 x 8
        // blocks: 4 rows over), big-endian, LONG sizes.
        { "Canon PowerShot S5 IS", "cp " + Quote(data + "exiv2/CanonS5IS.jpg") + " photo.jpg && chmod u+w photo.jpg", false,
          "0xa002 (4 bytes, int32u[1])" },
    };
    struct Case { JpegTurn turn; const char* jpegtran; };
    const Case cases[] = { { JpegTurn::Clockwise90, "-rotate 90" }, { JpegTurn::Half, "-rotate 180" },
                           { JpegTurn::Clockwise270, "-rotate 270" } };
    for (const Photo& photo : photos) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(photo.what) + " " + c.jpegtran);
            TempFolder dir;
            const std::string path = dir / "photo.jpg", reference = dir / "reference.jpg";
            ASSERT_EQ(Shell("cd " + Quote(dir.path()) + " && " + photo.make), 0);
            const std::string before = Output("identify -format '%w\\n%h' " + Quote(path));
            ASSERT_EQ(ExifTool("-ExifImageWidth -ExifImageHeight", path), before);
            ASSERT_EQ(Shell(std::string("jpegtran -trim -copy all ") + c.jpegtran + " -outfile " + Quote(reference) + " " +
                            Quote(path)), 0);
            ASSERT_TRUE(RotateJpegFileLossless(path, c.turn, true));
            const std::string decoded = Output("identify -format '%w\\n%h' " + Quote(path));
            EXPECT_EQ(decoded, Output("identify -format '%w\\n%h' " + Quote(reference)));
            EXPECT_EQ(ExifTool("-ExifImageWidth -ExifImageHeight", path), decoded);
            EXPECT_EQ(ExifTool("-IFD0:ImageWidth -IFD0:ImageHeight", path), photo.organiser ? decoded : "");
            EXPECT_EQ(ExifTool("-XMP-tiff:ImageWidth -XMP-tiff:ImageHeight", path), photo.organiser ? decoded : "");
            const std::string types = Output("exiftool -v3 " + Quote(path) + " | grep -A1 'ImageWidth = '");
            const std::string wanted = photo.types;
            for (size_t from = 0; from < wanted.size();) {
                const size_t bar = std::min(wanted.find('|', from), wanted.size());
                EXPECT_NE(types.find(wanted.substr(from, bar - from)), std::string::npos) << types;
                from = bar + 1;
            }
        }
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
