#include "platform/JpegSegments.h"

#include "platform/ImageMetadata.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <tuple>

using namespace platform;
using namespace testutil;

namespace {

// The file with segments put right after SOI.
std::vector<uint8_t> WithSegments(std::vector<uint8_t> jpeg, const std::vector<std::vector<uint8_t>>& segments)
{
    size_t at = 2;
    for (const auto& s : segments) {
        jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), s.begin(), s.end());
        at += s.size();
    }
    return jpeg;
}

std::vector<uint8_t> Picture(const std::string& args, TempFolder& dir)
{
    const std::string path = dir / "picture.jpg";
    EXPECT_TRUE(Convert(args + " -strip", path));
    return ReadAll(path);
}

// The picture without any APPn segment (ImageMagick writes a JFIF header).
std::vector<uint8_t> Bare(const std::vector<uint8_t>& jpeg)
{
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xDA) {
        const size_t size = 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] < 0xE0 || jpeg[at + 1] > 0xEF)
            out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.begin() + std::ptrdiff_t(at + size));
        at += size;
    }
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
    return out;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> Names(const std::vector<DroppedBlock>& dropped)
{
    std::vector<std::string> names;
    for (const DroppedBlock& d : dropped)
        names.push_back(d.name);
    return names;
}

} // namespace

TEST(JpegSegments, ThePictureEndsAtItsEndOfImageWhateverFollows)
{
    TempFolder dir;
    const std::vector<uint8_t> trailer = Concat(std::vector<uint8_t> { 'x', 0xFF, 0xD9 }, Picture("-size 8x8 xc:red", dir));
    struct Case {
        const char* what;
        std::string args;
    };
    const Case cases[] = {
        { "baseline", "-size 40x30 plasma:fractal -seed 3" },
        { "progressive: tables between the scans", "-size 40x30 plasma:fractal -seed 3 -interlace JPEG" },
        { "restart markers", "-size 64x64 plasma:fractal -seed 4 -define jpeg:restart-interval=1" },
        { "grey", "-size 33x17 gradient: -colorspace gray" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> picture = Picture(c.args, dir);
        for (bool withTrailer : { false, true }) {
            const std::vector<uint8_t> file = withTrailer ? Concat(picture, trailer) : picture;
            JpegLayout layout;
            ASSERT_TRUE(ReadJpegLayout(file.data(), file.size(), layout));
            EXPECT_EQ(layout.pictureEnd, picture.size());
            EXPECT_EQ(file[layout.scanAt + 1], 0xDA);
        }
        // Cut short in its compressed data: the picture runs to the end of the file.
        const std::vector<uint8_t> cut(picture.begin(), picture.end() - 20);
        JpegLayout layout;
        ASSERT_TRUE(ReadJpegLayout(cut.data(), cut.size(), layout));
        EXPECT_EQ(layout.pictureEnd, cut.size());
    }
    const uint8_t notJpeg[] = { 0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 1, 2 }; // a segment past the end
    JpegLayout layout;
    EXPECT_FALSE(ReadJpegLayout(notJpeg, sizeof notJpeg, layout));
    EXPECT_FALSE(ReadJpegLayout(notJpeg, 1, layout));
}

TEST(JpegSegments, OtherProgramsSegmentsMoveAsOneListInTheirOrder)
{
    TempFolder dir;
    const std::vector<uint8_t> gopro = SegmentBytes(0xE6, std::string("GoPro\0GPMF data", 15));
    const std::vector<uint8_t> comment = SegmentBytes(0xFE, "a comment");
    const std::vector<uint8_t> ricoh = SegmentBytes(0xE5, std::string("RMETA\0\0\0", 8));
    const std::vector<uint8_t> source = WithSegments(Bare(Picture("-size 16x16 xc:blue", dir)), {
        SegmentBytes(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)), SegmentBytes(0xE1, std::string("Exif\0\0II*\0", 10)),
        gopro, SegmentBytes(0xE2, std::string("ICC_PROFILE\0\1\1", 14)), comment, ricoh,
    });
    JpegLayout layout;
    ASSERT_TRUE(ReadJpegLayout(source.data(), source.size(), layout));
    const std::vector<uint8_t> list = ForeignSegments(source.data(), layout);
    EXPECT_EQ(list, Concat(Concat(gopro, comment), ricoh));

    // Into a file a program's encoder wrote: after its JFIF header, before its tables.
    const std::vector<uint8_t> fresh = Picture("-size 16x16 xc:green", dir);
    std::vector<uint8_t> out;
    ASSERT_TRUE(ReplaceForeignSegments(fresh, list, out));
    WriteAll(dir / "out.jpg", out);
    EXPECT_EQ(ExifTool("-Comment", dir / "out.jpg"), "a comment");
    ASSERT_TRUE(ReadJpegLayout(out.data(), out.size(), layout));
    EXPECT_EQ(ForeignSegments(out.data(), layout), list);
    EXPECT_EQ(layout.head[0].marker, 0xE0) << "the JFIF header stays first";
    EXPECT_EQ(layout.head[1].marker, 0xE6);
    // Replacing with nothing removes them; the pixels' bytes never change.
    std::vector<uint8_t> none;
    ASSERT_TRUE(ReplaceForeignSegments(out, {}, none));
    ASSERT_TRUE(ReadJpegLayout(none.data(), none.size(), layout));
    EXPECT_TRUE(ForeignSegments(none.data(), layout).empty());
    EXPECT_EQ(JpegScanData(none), JpegScanData(fresh));
    // A list that is not one is refused.
    EXPECT_FALSE(ReplaceForeignSegments(fresh, { 0xFF, 0xE6, 0x00, 0x09, 1 }, out));
    EXPECT_FALSE(ReplaceForeignSegments(fresh, { 0xFF, 0xDB, 0x00, 0x02 }, out));
}

TEST(JpegSegments, AnExifBlockGoesWhereTheOldOneWas)
{
    TempFolder dir;
    const std::vector<uint8_t> jfif = SegmentBytes(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    const std::vector<uint8_t> gopro = SegmentBytes(0xE6, std::string("GoPro\0", 6));
    const std::vector<uint8_t> oldExif = SegmentBytes(0xE1, std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20));
    const std::vector<uint8_t> block = { 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0 };
    const std::vector<uint8_t> picture = Bare(Picture("-size 16x16 xc:red", dir));
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> segments;
        ExifPlacement where;
        std::vector<uint8_t> markers; // of the head, before the tables
        size_t blockAt;               // in the file
    };
    const Case cases[] = {
        { "in place, after another program's segment", { jfif, gopro, oldExif }, ExifPlacement::InPlace,
          { 0xE0, 0xE6, 0xE1 }, 2 + 18 + 10 + 10 },
        { "in place, none before: after the JFIF header", { jfif, gopro }, ExifPlacement::InPlace, { 0xE0, 0xE1, 0xE6 }, 30 },
        { "first, before a JFIF header", { jfif, oldExif }, ExifPlacement::First, { 0xE1, 0xE0 }, 12 },
        { "first, in place of a new file's JFIF header", { jfif, gopro }, ExifPlacement::FirstWithoutJfif,
          { 0xE1, 0xE6 }, 12 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = WithSegments(picture, c.segments);
        ASSERT_TRUE(PutExifBlock(file, block, c.where));
        JpegLayout layout;
        ASSERT_TRUE(ReadJpegLayout(file.data(), file.size(), layout));
        std::vector<uint8_t> markers;
        for (const JpegSegment& s : layout.head)
            if (s.marker >= 0xE0 && s.marker <= 0xEF)
                markers.push_back(s.marker);
        EXPECT_EQ(markers, c.markers);
        const uint8_t* found = nullptr;
        size_t length = 0;
        ASSERT_TRUE(FindExifBlock(file.data(), layout, found, length));
        EXPECT_EQ(size_t(found - file.data()), c.blockAt);
        EXPECT_EQ(std::vector<uint8_t>(found, found + length), block);
        EXPECT_EQ(JpegScanData(file), JpegScanData(picture));
    }
    std::vector<uint8_t> file = WithSegments(picture, { oldExif });
    ASSERT_TRUE(PutExifBlock(file, {}, ExifPlacement::InPlace));
    EXPECT_EQ(file, picture) << "an empty block removes the segment";
    EXPECT_FALSE(PutExifBlock(file, std::vector<uint8_t>(65530, 0), ExifPlacement::InPlace)) << "more than a segment holds";
}

TEST(JpegSegments, PicturesAfterTheFirstAreFoundAgainAfterTheHeaderGrows)
{
    TempFolder dir;
    const std::vector<uint8_t> first = Bare(Picture("-size 16x16 xc:red", dir));
    const std::vector<uint8_t> second = Picture("-size 8x8 xc:blue", dir);
    WriteAll(dir / "second.jpg", second);
    for (bool little : { true, false }) {
        SCOPED_TRACE(little ? "II" : "MM");
        auto index = [&](uint32_t secondAt) {
            return MultiPictureIndex(little, uint32_t(first.size()), uint32_t(second.size()), secondAt);
        };
        // The index sits right after SOI, its header 10 bytes into the file; the second picture
        // follows the first (which holds the index).
        const size_t indexSize = index(0).size();
        const std::vector<uint8_t> before =
            Concat(WithSegments(first, { index(uint32_t(first.size() + indexSize - 10)) }), second);
        WriteAll(dir / "before.jpg", before);
        ASSERT_EQ(Output("exiftool -b -PreviewImage " + Quote(dir / "before.jpg") + " | md5sum"),
                  Output("md5sum < " + Quote(dir / "second.jpg")));

        // A comment before the index and another after it: only the second moves what it counts.
        std::vector<uint8_t> comment = SegmentBytes(0xFE, std::string(300, 'c'));
        std::vector<uint8_t> after = before;
        after.insert(after.begin() + 2, comment.begin(), comment.end());
        after.insert(after.begin() + 2 + std::ptrdiff_t(comment.size() + indexSize), comment.begin(), comment.end());
        FixMultiPictureOffsets(after, before.data(), before.size());
        WriteAll(dir / "after.jpg", after);
        EXPECT_EQ(Output("exiftool -b -PreviewImage " + Quote(dir / "after.jpg") + " | md5sum"),
                  Output("md5sum < " + Quote(dir / "second.jpg")));
    }
}

TEST(JpegSegments, ANewPictureKeepsOnlyTheBlocksThatStillDescribeIt)
{
    // Photoshop's resources: IPTC stays, the thumbnail and the slices of the old picture go.
    auto resource = [](uint16_t id, const std::string& data) {
        std::string r = "8BIM";
        r += char(id >> 8), r += char(id), r += std::string(2, '\0');
        r += char(data.size() >> 24), r += char(data.size() >> 16), r += char(data.size() >> 8), r += char(data.size());
        r += data;
        if (data.size() & 1)
            r += '\0';
        return r;
    };
    const std::string iptc = resource(0x0404, std::string("\x1C\x02\x78\x00\x03" "cap", 8));
    const std::vector<uint8_t> photoshop = SegmentBytes(0xED, std::string("Photoshop 3.0\0", 14) + iptc
                                                             + resource(0x040C, "thumb") + resource(0x041A, "slices"));
    struct Case {
        const char* what;
        std::vector<uint8_t> segment;
        std::vector<uint8_t> kept;
        std::vector<std::string> dropped;
    };
    const std::vector<uint8_t> gopro = SegmentBytes(0xE6, std::string("GoPro\0", 6));
    const std::vector<uint8_t> casio = SegmentBytes(0xE1, std::string("QVCI\0\0", 6));
    const std::vector<uint8_t> comment = SegmentBytes(0xFE, "text");
    const Case cases[] = {
        { "camera settings stay", gopro, gopro, {} },
        { "camera information stays", casio, casio, {} },
        { "a comment stays", comment, comment, {} },
        { "a JFIF thumbnail goes", SegmentBytes(0xE0, std::string("JFXX\0\x10", 6)), {}, { "APP0 JFXX" } },
        { "a thermal record goes", SegmentBytes(0xE1, std::string("FLIR\0\1\1", 7)), {}, { "APP1 FLIR" } },
        { "FlashPix streams go", SegmentBytes(0xE2, std::string("FPXR\0\0", 6)), {}, { "APP2 FlashPix" } },
        { "a picture index goes", SegmentBytes(0xE2, std::string("MPF\0II", 6)), {}, { "APP2 MPF" } },
        { "an old header goes", SegmentBytes(0xE8, std::string("SPIFF\0", 6)), {}, { "APP8 SPIFF" } },
        { "a ratio image goes", SegmentBytes(0xEB, "HDR_RI ver=11"), {}, { "APP11 JPEG-HDR" } },
        { "boxes bound to the bytes go", SegmentBytes(0xEB, "JP\0\0"), {}, { "APP11 JUMBF" } },
        { "the old colour transform goes", SegmentBytes(0xEE, std::string("Adobe\0\x64", 7)), {}, { "APP14 Adobe" } },
        { "Photoshop keeps its IPTC", photoshop, SegmentBytes(0xED, std::string("Photoshop 3.0\0", 14) + iptc),
          { "APP13 Photoshop resource 1036", "APP13 Photoshop resource 1050" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DroppedBlock> dropped;
        EXPECT_EQ(ForeignSegmentsForNewPicture(Concat(comment, c.segment), &dropped), Concat(comment, c.kept));
        EXPECT_EQ(Names(dropped), c.dropped);
    }

    // What follows the picture: FotoStation keeps its IPTC record, Photo Mechanic its marks.
    auto fotoStation = [](uint16_t type, const std::string& data) {
        std::string r = data;
        const uint32_t size = uint32_t(data.size() + 10);
        r += char(type >> 8), r += char(type);
        r += char(size >> 24), r += char(size >> 16), r += char(size >> 8), r += char(size);
        r += "\xA1\xB2\xC3\xD4";
        return r;
    };
    auto dataset = [](uint8_t tag, const std::string& value) {
        return std::string("\x1C\x02", 2) + char(tag) + char(value.size() >> 8) + char(value.size()) + value;
    };
    auto photoMechanic = [](const std::string& records) {
        std::string r = records;
        r += char(records.size() >> 24), r += char(records.size() >> 16), r += char(records.size() >> 8);
        r += char(records.size());
        return r + "cbipcbbl";
    };
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const std::string iptcRecord = fotoStation(1, std::string("\x1C\x02\x78\x00\x03" "cap", 8));
    auto afcp = [](uint32_t at, bool big, const std::vector<std::pair<std::string, std::string>>& entries) {
        const std::vector<uint8_t> t = AfcpTrailer(at, entries, big);
        return std::string(t.begin(), t.end());
    };
    const std::string iptcData = IptcDatasets({ { 5, "Lake" }, { 25, "lake" } });
    const std::string marks = dataset(221, std::string("\0\0\0\1", 4)) + dataset(222, std::string("\0\0\0\3", 4));
    struct TrailerCase {
        const char* what;
        std::string trailer, kept;
        std::vector<std::string> dropped;
    };
    const TrailerCase trailers[] = {
        { "nothing", "", "", {} },
        { "FotoStation: IPTC stays, crop and previews go",
          iptcRecord + fotoStation(2, std::string(48, 'e')) + fotoStation(3, "thumb"), iptcRecord,
          { "FotoStation trailer record 3", "FotoStation trailer record 2" } },
        { "Photo Mechanic: marks stay, crop and rotation go",
          photoMechanic(dataset(216, std::string("\0\0\0\2", 4)) + marks + dataset(217, std::string("\0\0\1\0", 4))),
          photoMechanic(marks),
          { "Photo Mechanic crop and rotation" } },
        { "a second picture goes", "\xFF\xD8\xFF\xDB rest of a picture \xFF\xD9", "", { "data after the picture" } },
        // Its size word would lie before the trailer's first byte.
        { "Photo Mechanic's signature with no room for its size", "Pcbipcbbl", "", { "data after the picture" } },
        { "AFCP: IPTC and text stay (laid out from the block's own start), thumbnail and preview go",
          afcp(5000, true, { { "IPTC", iptcData }, { "Nail", "thumb" }, { "TEXT", "note" }, { "PrVw", "preview" } }),
          afcp(0, true, { { "IPTC", iptcData }, { "TEXT", "note" } }), { "AFCP Nail", "AFCP PrVw" } },
        { "AFCP little-endian, behind an unknown block",
          "old preview" + afcp(5011, false, { { "TEXT", "note" }, { "Nail", "thumb" } }),
          afcp(0, false, { { "TEXT", "note" } }), { "data before the AFCP trailer", "AFCP Nail" } },
        { "AFCP of nothing but a thumbnail goes whole", afcp(77, true, { { "Nail", "thumb" } }), "", { "AFCP Nail" } },
    };
    for (const TrailerCase& c : trailers) {
        SCOPED_TRACE(c.what);
        std::vector<DroppedBlock> dropped;
        EXPECT_EQ(TrailerForNewPicture(bytes(c.trailer), &dropped), bytes(c.kept));
        EXPECT_EQ(Names(dropped), c.dropped);
    }
}

// An AFCP trailer counts its entries' places from the start of the file: a rewrite that grows or
// shrinks what comes before it moves them along, so that readers find the same IPTC and text
// (exiftool otherwise warns that it adjusted them, and other readers find nothing).
TEST(JpegSegments, AnAfcpTrailerFindsItsEntriesAgainAfterTheHeaderChanged)
{
    if (Shell("exiftool -ver") != 0)
        GTEST_SKIP() << "exiftool is not installed";
    TempFolder dir;
    const std::vector<uint8_t> picture = Picture("-size 16x16 xc:blue", dir);
    const std::vector<uint8_t> block = SegmentBytes(0xE9, std::string(300, 'c'));
    const std::string iptc = IptcDatasets({ { 5, "Lake at dawn" }, { 25, "lake" }, { 25, "dawn" }, { 80, "Ann Example" } });
    const std::vector<std::pair<std::string, std::string>> entries = { { "IPTC", iptc }, { "TEXT", "a note" } };
    auto reading = [&](const std::vector<uint8_t>& file, const std::string& name) {
        WriteAll(dir / name, file);
        return Output("exiftool -a -G1 -s -IPTC:all -AFCP:all " + Quote(dir / name));
    };
    // What exiftool says when the offsets do not find the entries ("Adjusted AFCP offsets", "Bad
    // AFCP directory"), and nothing else of it.
    auto warnings = [&](const std::string& name) {
        return Output("exiftool -validate -warning -a " + Quote(dir / name) + " | grep -E 'AFCP (offsets|directory)'");
    };
    for (bool big : { true, false }) {
        SCOPED_TRACE(big ? "AXS!" : "AXS*");
        const std::vector<uint8_t> plain = Concat(picture, AfcpTrailer(uint32_t(picture.size()), entries, big));
        const std::string expected = reading(plain, "plain.jpg");
        ASSERT_NE(expected.find("Lake at dawn"), std::string::npos) << expected;
        ASSERT_NE(expected.find("a note"), std::string::npos) << expected;
        ASSERT_EQ(warnings("plain.jpg"), "");

        // Left alone when nothing moved.
        std::vector<uint8_t> same = plain;
        FixAfcpOffsets(same, plain.data(), plain.size());
        EXPECT_EQ(same, plain);
        FixAfcpOffsets(same);
        EXPECT_EQ(same, plain);

        // Grown by a block before the picture, then shrunk back without it: as the writers call
        // it, with the file as it was, and with the offsets looked for in the file alone.
        std::vector<uint8_t> grown = WithSegments(Bare(plain), { block });
        reading(grown, "unfixed.jpg");
        ASSERT_NE(warnings("unfixed.jpg"), "") << "exiftool finds offsets that do not fit";
        std::vector<uint8_t> searched = grown;
        FixAfcpOffsets(grown, plain.data(), plain.size());
        EXPECT_EQ(reading(grown, "grown.jpg"), expected);
        EXPECT_EQ(warnings("grown.jpg"), "");
        FixAfcpOffsets(searched);
        EXPECT_EQ(searched, grown);
        std::vector<uint8_t> shrunk = Bare(grown);
        ASSERT_EQ(shrunk.size(), grown.size() - block.size());
        FixAfcpOffsets(shrunk, grown.data(), grown.size());
        EXPECT_EQ(reading(shrunk, "shrunk.jpg"), expected);
        EXPECT_EQ(warnings("shrunk.jpg"), "");

        // A new picture keeps the IPTC and the text; behind it they are found where they are.
        const std::vector<uint8_t> fresh = Picture("-size 24x8 xc:green", dir);
        std::vector<uint8_t> renewed = Concat(fresh, TrailerForNewPicture(Concat(std::vector<uint8_t>(300, 0xAA),
                                                                                 AfcpTrailer(4000, entries, big)),
                                                                          nullptr));
        FixAfcpOffsets(renewed);
        EXPECT_EQ(reading(renewed, "renewed.jpg"), expected);
        EXPECT_EQ(warnings("renewed.jpg"), "");
    }

    // What only looks like one at its end is left as it is.
    std::vector<uint8_t> bogus = Concat(picture, std::vector<uint8_t> { 'A', 'X', 'S', '!', 0, 0, 0, 1, 0, 0, 0, 0 });
    const std::vector<uint8_t> before = bogus;
    FixAfcpOffsets(bogus);
    EXPECT_EQ(bogus, before);
}

// exiftool's ExifTool.jpg stacks trailers after its picture: AFCP first, then FotoStation,
// Canon's VRD, Photo Mechanic, MIE and Samsung's, each found from the end by its own footer,
// and last a block of a kind the installed exiftool does not know (after which it reads no
// trailer at all). The AFCP entries are found again after the header changed, walked to from
// the end, or searched for from the picture's end when the last trailer is of an unknown kind.
TEST(JpegSegments, AnAfcpTrailerAmongOtherTrailersFindsItsEntriesAgainAfterTheHeaderChanged)
{
    if (Shell("exiftool -ver") != 0)
        GTEST_SKIP() << "exiftool is not installed";
    TempFolder dir;
    const std::vector<uint8_t> whole = ReadAll(std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/camera/ExifTool.jpg");
    const std::string text(whole.begin(), whole.end());
    const size_t samsungEnd = text.rfind(std::string("\0\0SEFT", 6));
    ASSERT_NE(samsungEnd, std::string::npos);
    const std::vector<uint8_t> stacked(whole.begin(), whole.begin() + std::ptrdiff_t(samsungEnd + 6));
    const std::vector<uint8_t> last(whole.begin() + std::ptrdiff_t(samsungEnd + 6), whole.end());
    const std::string trailers = "-AFCP:all -FotoStation:all -CanonVRD:all -PhotoMechanic:all -MIE:all -Samsung:all "
                                 "-IPTC:all";
    auto reading = [&](const std::vector<uint8_t>& file, const std::string& name) {
        WriteAll(dir / name, file);
        return Output("exiftool -a -u -G1 -s " + trailers + " " + Quote(dir / name));
    };
    auto warnings = [&](const std::string& name) {
        return Output("exiftool -validate -warning -a -s -s -s " + Quote(dir / name) + " | sort");
    };
    const std::string expected = reading(stacked, "stacked.jpg");
    // exiftool names the AFCP block's IPTC its third IPTC place (after APP13's and FotoStation's).
    for (const char* group : { "[IPTC3]", "AFCP test", "[FotoStation]", "[CanonVRD]", "[PhotoMechanic]", "[MIE-Main]",
                               "[Samsung]" })
        ASSERT_NE(expected.find(group), std::string::npos) << group << " in\n" << expected;
    const std::string expectedWarnings = warnings("stacked.jpg");
    ASSERT_EQ(expectedWarnings.find("AFCP offsets"), std::string::npos) << expectedWarnings;

    // The header shrunk or grown by its APP10 segment (a comment of 74 bytes): taken out, or twice.
    JpegLayout layout;
    ASSERT_TRUE(ReadJpegLayout(stacked.data(), stacked.size(), layout));
    const auto app10 = std::find_if(layout.head.begin(), layout.head.end(), [](const JpegSegment& s) { return s.marker == 0xEA; });
    ASSERT_NE(app10, layout.head.end());
    const auto from = stacked.begin() + std::ptrdiff_t(app10->at), to = from + std::ptrdiff_t(app10->size);
    std::vector<uint8_t> shrunk = stacked;
    shrunk.erase(shrunk.begin() + (from - stacked.begin()), shrunk.begin() + (to - stacked.begin()));
    std::vector<uint8_t> grown = stacked;
    grown.insert(grown.begin() + (from - stacked.begin()), from, to);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    for (const Case& c : { Case { "shrunk", shrunk }, Case { "grown", grown } }) {
        SCOPED_TRACE(c.what);
        reading(c.file, "unfixed.jpg");
        ASSERT_NE(warnings("unfixed.jpg").find("AFCP offsets"), std::string::npos) << "exiftool finds offsets that do not fit";
        std::vector<uint8_t> fixed = c.file;
        FixAfcpOffsets(fixed, stacked.data(), stacked.size());
        EXPECT_EQ(reading(fixed, "fixed.jpg"), expected);
        EXPECT_EQ(warnings("fixed.jpg"), expectedWarnings);
        // Nothing but the AFCP block's offsets changed.
        ASSERT_EQ(fixed.size(), c.file.size());
        size_t differ = 0;
        for (size_t i = 0; i < fixed.size(); ++i)
            differ += fixed[i] != c.file[i];
        EXPECT_LE(differ, 3u * 4u);

        // The same with the last block of the unknown kind after them: fixed, then that block
        // cut off again for exiftool to read.
        std::vector<uint8_t> withLast = Concat(c.file, last);
        const std::vector<uint8_t> wasWithLast = Concat(stacked, last);
        FixAfcpOffsets(withLast, wasWithLast.data(), wasWithLast.size());
        ASSERT_EQ(withLast.size(), c.file.size() + last.size());
        EXPECT_TRUE(std::equal(last.begin(), last.end(), withLast.end() - std::ptrdiff_t(last.size())));
        withLast.resize(c.file.size());
        EXPECT_EQ(reading(withLast, "fixed-last.jpg"), expected);
        EXPECT_EQ(warnings("fixed-last.jpg"), expectedWarnings);
    }
}

namespace {

// The trailers exiftool finds after the picture (-v3: "<Kind> trailer (N bytes at offset 0xH)"),
// in the file's order; FotoStation's records, which it lists one by one, as one block.
std::vector<std::string> ExiftoolTrailers(const std::string& path)
{
    std::vector<std::string> found;
    std::istringstream lines(Output("exiftool -v3 " + Quote(path)));
    const std::regex trailer(R"(^([A-Za-z]+?)(_\d+)? trailer \((\d+) bytes at offset 0x([0-9a-f]+)\))");
    std::vector<std::tuple<std::string, size_t, size_t>> blocks; // kind, start, end; last first
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, trailer))
            continue;
        const size_t at = std::stoul(m[4], nullptr, 16), size = std::stoul(m[3]);
        if (!blocks.empty() && std::get<0>(blocks.back()) == m[1] && std::get<1>(blocks.back()) == at + size)
            std::get<1>(blocks.back()) = at;
        else
            blocks.emplace_back(m[1], at, at + size);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        found.push_back(std::get<0>(*it) + " " + std::to_string(std::get<1>(*it)) + "-" + std::to_string(std::get<2>(*it)));
    return found;
}

std::vector<std::string> Walked(const std::vector<uint8_t>& file)
{
    JpegLayout layout;
    EXPECT_TRUE(ReadJpegLayout(file.data(), file.size(), layout));
    std::vector<std::string> found;
    for (const TrailerPiece& p : WalkTrailers(file.data(), layout.pictureEnd, file.size())) {
        const char* names[] = { "AFCP", "FotoStation", "PhotoMechanic", "CanonVRD", "MIE", "Samsung" };
        found.push_back(std::string(names[int(p.kind)]) + " " + std::to_string(p.start) + "-" + std::to_string(p.end));
    }
    return found;
}

// exiftool's sample with its trailers stacked, cut after the last one exiftool knows.
std::vector<uint8_t> StackedTrailersSample()
{
    const std::vector<uint8_t> whole = ReadAll(std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/camera/ExifTool.jpg");
    const std::string text(whole.begin(), whole.end());
    const size_t samsungEnd = text.rfind(std::string("\0\0SEFT", 6));
    EXPECT_NE(samsungEnd, std::string::npos);
    return std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(samsungEnd + 6));
}

// The Canon VRD block of that sample: from its header to the end of its footer, both signed.
std::vector<uint8_t> CanonVrdBlock()
{
    const std::vector<uint8_t> whole = ReadAll(std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/camera/ExifTool.jpg");
    const std::string text(whole.begin(), whole.end());
    const size_t first = text.find("CANON OPTIONAL DATA"), last = text.rfind("CANON OPTIONAL DATA");
    EXPECT_LT(first, last);
    return std::vector<uint8_t>(whole.begin() + std::ptrdiff_t(first), whole.begin() + std::ptrdiff_t(last + 0x40));
}

// A FotoStation record of a type that is not the picture's (its text kept), as the trailer has it.
std::vector<uint8_t> FotoStationRecord(uint16_t type, const std::string& data)
{
    std::string r = data;
    const uint32_t size = uint32_t(data.size() + 10);
    r += char(type >> 8), r += char(type);
    r += char(size >> 24), r += char(size >> 16), r += char(size >> 8), r += char(size);
    r += "\xA1\xB2\xC3\xD4";
    return std::vector<uint8_t>(r.begin(), r.end());
}

} // namespace

// Each trailer is found where exiftool finds it, walked from the end by its footer: exiftool's
// stack of six kinds, an AFCP block under Canon's VRD, and one after bytes that look like an AFCP
// header (which a search from the picture's end would take for its start).
TEST(JpegSegments, TrailersAreFoundFromTheEndWhereExiftoolFindsThem)
{
    if (Shell("exiftool -ver") != 0)
        GTEST_SKIP() << "exiftool is not installed";
    TempFolder dir;
    const std::vector<uint8_t> picture = Picture("-size 16x16 xc:blue", dir);
    const std::string iptc = IptcDatasets({ { 5, "Lake at dawn" }, { 25, "lake" }, { 80, "Ann Example" } });
    const std::vector<uint8_t> lookalike = FotoStationRecord(7, std::string("AXS!\0\1\0\0\0\0\0\0 looks like a header", 33));
    const std::vector<uint8_t> beforeAfcp = Concat(picture, lookalike);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        size_t pieces;
    };
    const Case cases[] = {
        { "six kinds stacked", StackedTrailersSample(), 6 },
        { "AFCP under Canon VRD",
          Concat(Concat(picture, AfcpTrailer(uint32_t(picture.size()), { { "IPTC", iptc } })), CanonVrdBlock()), 2 },
        { "AFCP after a look-alike",
          Concat(Concat(beforeAfcp, AfcpTrailer(uint32_t(beforeAfcp.size()), { { "IPTC", iptc }, { "TEXT", "a note" } })),
                 CanonVrdBlock()), 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(dir / "stack.jpg", c.file);
        const std::vector<std::string> expected = ExiftoolTrailers(dir / "stack.jpg");
        ASSERT_EQ(expected.size(), c.pieces) << Output("exiftool -v1 " + Quote(dir / "stack.jpg"));
        EXPECT_EQ(Walked(c.file), expected);
    }
}

// An AFCP block after bytes that look like its header: the metadata writers, a new picture and a
// PNG made from the photo keep the block the footer leads to, whatever lies before it.
TEST(JpegSegments, TheAfcpBlockKeptIsTheOneItsFooterLeadsTo)
{
    if (Shell("exiftool -ver") != 0)
        GTEST_SKIP() << "exiftool is not installed";
    TempFolder dir;
    const std::vector<uint8_t> picture = Picture("-size 16x16 xc:blue", dir);
    const std::string iptc = IptcDatasets({ { 5, "Lake at dawn" }, { 25, "lake" }, { 25, "dawn" }, { 80, "Ann Example" } });
    const std::vector<uint8_t> lookalike = FotoStationRecord(7, std::string("AXS!\0\1\0\0\0\0\0\0 looks like a header", 33));
    const std::vector<uint8_t> beforeAfcp = Concat(picture, lookalike);
    for (bool vrd : { false, true }) {
        SCOPED_TRACE(vrd ? "under Canon VRD" : "last");
        std::vector<uint8_t> file =
            Concat(beforeAfcp, AfcpTrailer(uint32_t(beforeAfcp.size()), { { "IPTC", iptc }, { "TEXT", "a note" } }));
        if (vrd)
            file = Concat(file, CanonVrdBlock());
        // The blocks a new picture keeps, and with them Canon's VRD, which it does not.
        const std::string kept = "-u -IPTC:all -AFCP:all -FotoStation:all ";
        auto reading = [&](const std::vector<uint8_t>& bytes, const std::string& name, const std::string& groups) {
            WriteAll(dir / name, bytes);
            return Output("exiftool -a -G1 -s " + groups + Quote(dir / name));
        };
        auto offsetWarnings = [&](const std::string& name) {
            return Output("exiftool -validate -warning -a " + Quote(dir / name) + " | grep -E 'AFCP (offsets|directory)'");
        };
        const std::string expected = reading(file, "photo.jpg", kept + "-CanonVRD:all ");
        const std::string expectedKept = reading(file, "photo.jpg", kept);
        ASSERT_NE(expectedKept.find("Lake at dawn"), std::string::npos) << expectedKept;
        ASSERT_NE(expectedKept.find("[FotoStation]"), std::string::npos) << expectedKept;
        ASSERT_EQ(offsetWarnings("photo.jpg"), "");

        // A metadata write grows the header, the trailer moves along.
        ImageMetadata meta;
        ASSERT_TRUE(meta.ReadMemory(file.data(), file.size()));
        ASSERT_TRUE(meta.Set(PropertyItem { 0x010E, kPropertyAscii, { 'L', 'a', 'k', 'e', 0 } }));
        std::vector<uint8_t> written;
        ASSERT_TRUE(meta.WriteMemory(file, written));
        ASSERT_NE(written.size(), file.size());
        EXPECT_EQ(reading(written, "written.jpg", kept + "-CanonVRD:all "), expected);
        EXPECT_EQ(offsetWarnings("written.jpg"), "");

        // A new picture keeps the look-alike's record, the IPTC and the text; a PNG the IPTC.
        JpegLayout layout;
        ASSERT_TRUE(ReadJpegLayout(file.data(), file.size(), layout));
        const std::vector<uint8_t> trailer = TrailerOf(file.data(), file.size(), layout);
        std::vector<DroppedBlock> dropped;
        std::vector<uint8_t> renewed = Concat(Picture("-size 24x8 xc:green", dir), TrailerForNewPicture(trailer, &dropped));
        FixAfcpOffsets(renewed);
        EXPECT_EQ(reading(renewed, "renewed.jpg", kept), expectedKept);
        EXPECT_EQ(offsetWarnings("renewed.jpg"), "");
        EXPECT_EQ(Names(dropped), vrd ? std::vector<std::string> { "Canon VRD trailer" } : std::vector<std::string> {});
        const BlocksForOtherKind carried = CarriedToOtherKind({}, trailer);
        EXPECT_EQ(std::string(carried.iptc.begin(), carried.iptc.end()), iptc);
    }
}

// Minolta's and Konica Minolta's maker notes point at a preview after the picture, counting from
// the start of the EXIF block: after what lies between them changed, the pointer still finds the
// preview.
TEST(JpegSegments, AMakerNotesPreviewAfterThePictureIsFoundAgainAfterTheHeaderChanged)
{
    if (Shell("exiftool -ver") != 0)
        GTEST_SKIP() << "exiftool is not installed";
    TempFolder dir;
    const std::vector<uint8_t> picture = Bare(Picture("-size 16x16 xc:blue", dir));
    const std::vector<uint8_t> preview = Picture("-size 8x8 xc:red", dir);
    // The EXIF block: IFD0 (Make, the Exif directory), the Exif directory (the maker note), the
    // note a directory of its own: PreviewImageStart and PreviewImageLength, as LONGs.
    std::string tiff("II*\0\x08\0\0\0", 8);
    auto u16 = [&](std::string& to, uint16_t v) { to += char(v), to += char(v >> 8); };
    auto u32 = [&](std::string& to, uint32_t v) { u16(to, uint16_t(v)), u16(to, uint16_t(v >> 16)); };
    const std::string make = "KONICA MINOLTA";
    const uint32_t makeAt = 8 + 2 + 2 * 12 + 4, exifAt = makeAt + uint32_t(make.size() + 2);
    const uint32_t noteAt = exifAt + 2 + 12 + 4, noteSize = 2 + 2 * 12 + 4;
    u16(tiff, 2);
    u16(tiff, 0x010F), u16(tiff, 2), u32(tiff, uint32_t(make.size() + 1)), u32(tiff, makeAt);
    u16(tiff, 0x8769), u16(tiff, 4), u32(tiff, 1), u32(tiff, exifAt);
    u32(tiff, 0);
    tiff += make + std::string(2, '\0');
    u16(tiff, 1);
    u16(tiff, 0x927C), u16(tiff, 7), u32(tiff, noteSize), u32(tiff, noteAt);
    u32(tiff, 0);
    const std::vector<uint8_t> exifHead = SegmentBytes(0xE1, std::string("Exif\0\0", 6) + tiff + std::string(noteSize, '\0'));
    const size_t tiffAt = 2 + 4 + 6;
    // The file: SOI, the EXIF segment, a block of 3000 bytes, the picture, then the preview. The
    // note's start counts from the EXIF block.
    const std::vector<uint8_t> block = SegmentBytes(0xE9, std::string(3000, 'c'));
    const std::ptrdiff_t afterExif = std::ptrdiff_t(2 + exifHead.size());
    std::vector<uint8_t> file = WithSegments(picture, { exifHead, block });
    const uint32_t previewAt = uint32_t(file.size() - tiffAt);
    std::string note;
    u16(note, 2);
    u16(note, 0x0088), u16(note, 4), u32(note, 1), u32(note, previewAt);
    u16(note, 0x0089), u16(note, 4), u32(note, 1), u32(note, uint32_t(preview.size()));
    u32(note, 0);
    std::copy(note.begin(), note.end(), file.begin() + std::ptrdiff_t(tiffAt + noteAt));
    file = Concat(file, preview);
    WriteAll(dir / "preview.bin", preview);
    // The preview exiftool finds, and what it warns of it (it looks for a preview after the
    // picture when the pointer misses it, and says so).
    auto previewOf = [&](const std::vector<uint8_t>& bytes, const std::string& name) {
        WriteAll(dir / name, bytes);
        return Output("exiftool -b -PreviewImage " + Quote(dir / name) + " | md5sum") + "\n" +
               Output("exiftool -validate -warning -a " + Quote(dir / name) + " | grep PreviewImage");
    };
    const std::string expected = Output("md5sum < " + Quote(dir / "preview.bin")) + "\n";
    ASSERT_EQ(previewOf(file, "before.jpg"), expected) << "exiftool finds the preview in the made file";

    // The block between the EXIF block and the picture goes (as a rewrite that makes the
    // header smaller): the pointer is moved along.
    std::vector<uint8_t> shrunk = file;
    shrunk.erase(shrunk.begin() + afterExif, shrunk.begin() + afterExif + std::ptrdiff_t(block.size()));
    ASSERT_NE(previewOf(shrunk, "unfixed.jpg"), expected);
    FixMakerNoteTrailerOffsets(shrunk, file.data(), file.size());
    EXPECT_EQ(previewOf(shrunk, "shrunk.jpg"), expected);

    // A changed trailer is no longer the preview the pointer found: it is left alone.
    std::vector<uint8_t> changed = file;
    changed.erase(changed.begin() + afterExif, changed.begin() + afterExif + std::ptrdiff_t(block.size()));
    changed.back() ^= 1;
    const std::vector<uint8_t> unchanged = changed;
    FixMakerNoteTrailerOffsets(changed, file.data(), file.size());
    EXPECT_EQ(changed, unchanged);
}
