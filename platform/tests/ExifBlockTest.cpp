#include "platform/ExifBlock.h"
#include "platform/JpegSegments.h"

#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace platform;
using namespace testutil;

namespace {

// Bytes of a TIFF structure written by hand, in either byte order.
struct Bytes {
    bool little = true;
    std::vector<uint8_t> b;
    Bytes& U16(uint16_t v)
    {
        b.push_back(uint8_t(little ? v : v >> 8));
        b.push_back(uint8_t(little ? v >> 8 : v));
        return *this;
    }
    Bytes& U32(uint32_t v) { return little ? U16(uint16_t(v)).U16(uint16_t(v >> 16)) : U16(uint16_t(v >> 16)).U16(uint16_t(v)); }
    Bytes& Raw(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& Header(uint32_t ifd0) { return Raw(little ? "II" : "MM").U16(42).U32(ifd0); }
    Bytes& Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) { return U16(tag).U16(type).U32(count).U32(value); }
    // An inline SHORT sits in the first two bytes of the value field.
    Bytes& ShortEntry(uint16_t tag, uint16_t value) { return U16(tag).U16(3).U32(1).U16(value).U16(0); }
};

// A JPEG holding the block, for exiftool to read.
std::string WrapInJpeg(const std::vector<uint8_t>& block, TempFolder& dir)
{
    const std::string path = dir / "wrapped.jpg";
    EXPECT_TRUE(Convert("-size 16x16 xc:gray", path));
    std::vector<uint8_t> file = ReadAll(path);
    EXPECT_TRUE(PutExifBlock(file, block, ExifPlacement::InPlace));
    WriteAll(path, file);
    return path;
}

// A camera's block: IFD0 (Make, Orientation), the Exif IFD (exposure time, a maker note whose
// one entry points at its text with an offset from the start of the block), and a thumbnail.
Bytes CameraBlock(bool little, uint32_t& noteAt, uint32_t& noteSize)
{
    Bytes t { little, {} };
    // 8: IFD0, 3 entries (42 bytes) -> 50: "Zcam\0\0" -> 56: Exif IFD, 2 entries (30) -> 86:
    // exposure 1/200 -> 94: maker note (2 + 12 + 4 + 8 = 26) -> 120: IFD1, 2 entries (30) -> 150:
    // thumbnail (4).
    t.Header(8);
    t.U16(3).Entry(0x010F, 2, 5, 50).ShortEntry(0x0112, 6).Entry(0x8769, 4, 1, 56).U32(120);
    t.Raw(std::string("Zcam\0\0", 6));
    t.U16(2).Entry(0x829A, 5, 1, 86).Entry(0x927C, 7, 26, 94).U32(0);
    t.U32(1).U32(200);
    noteAt = 94;
    noteSize = 26;
    t.U16(1).Entry(0x0001, 2, 8, 94 + 18).U32(0).Raw(std::string("MN TEXT\0", 8));
    t.U16(2).Entry(0x0201, 4, 1, 150).Entry(0x0202, 4, 1, 4).U32(0);
    t.Raw("\xFF\xD8\xFF\xD9");
    return t;
}

std::vector<uint8_t> Ascii(const std::string& s)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

} // namespace

TEST(ExifBlock, AnEditKeepsEveryOtherEntryAndTheMakerNoteWhereItWas)
{
    for (bool little : { true, false }) {
        SCOPED_TRACE(little ? "II" : "MM");
        uint32_t noteAt = 0, noteSize = 0;
        const Bytes camera = CameraBlock(little, noteAt, noteSize);
        ExifBlock block;
        ASSERT_TRUE(block.Parse(camera.b.data(), camera.b.size()));
        EXPECT_EQ(block.MakerNoteOffset(), noteAt);
        // The program's tag (a new entry in IFD0, whose directory grows) and a value that
        // needs turning into the block's order; the orientation goes.
        ASSERT_TRUE(block.Set(ExifDir::Image, 0xCF61, 2, Ascii("lake")));
        ASSERT_TRUE(block.Set(ExifDir::Photo, 0x8827, 3, { 0x90, 0x01 })); // ISO 400
        block.Remove(ExifDir::Image, 0x0112);
        std::vector<uint8_t> out;
        ASSERT_TRUE(block.Serialize(out));

        ASSERT_GE(out.size(), noteAt + noteSize);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + noteAt, out.begin() + noteAt + noteSize),
                  std::vector<uint8_t>(camera.b.begin() + noteAt, camera.b.begin() + noteAt + noteSize));
        TempFolder dir;
        const std::string jpeg = WrapInJpeg(out, dir);
        EXPECT_EQ(ExifTool("-a -u -IFD0:Make", jpeg), "Zcam");
        EXPECT_EQ(ExifTool("-a -u -IFD0:Exif_0xcf61", jpeg), "lake");
        EXPECT_EQ(ExifTool("-a -u -Orientation", jpeg), "");
        EXPECT_EQ(ExifTool("-ExposureTime", jpeg), "0.005");
        EXPECT_EQ(ExifTool("-ISO", jpeg), "400");
        EXPECT_EQ(ExifTool("-ThumbnailLength", jpeg), "4");
        EXPECT_EQ(ExifTool("-ExifByteOrder", jpeg), little ? "II" : "MM");
        // The note's own entry still finds its text, counted from the start of the block.
        ExifBlock again;
        ASSERT_TRUE(again.Parse(out.data(), out.size()));
        EXPECT_EQ(again.MakerNoteOffset(), noteAt);
    }
}

TEST(ExifBlock, ANewBlockTakesTheByteOrderAndPlacesItIsGiven)
{
    std::vector<uint8_t> note(40, 0x5A);
    struct Case {
        const char* what;
        bool little;
        int64_t pin;
        size_t maxSize;
        int64_t expectedAt; // -1: anywhere but the note's bytes are there
    };
    const Case cases[] = {
        { "little-endian, note where the camera had it", true, 300, kMaxExifBlockBytes, 300 },
        { "big-endian, note where the camera had it", false, 300, kMaxExifBlockBytes, 300 },
        { "no place: the note goes where it fits", false, -1, kMaxExifBlockBytes, -1 },
        { "a place past what the block holds: kept whole elsewhere", true, 1000, 400, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExifBlock block;
        block.SetLittleEndian(c.little);
        block.PinMakerNote(c.pin);
        ASSERT_TRUE(block.Set(ExifDir::Image, 0x0110, 2, Ascii("Z 1")));
        ASSERT_TRUE(block.Set(ExifDir::Image, 0x0112, 3, { 6, 0 }));
        ASSERT_TRUE(block.Set(ExifDir::Photo, 0x9204, 10, { 0xFD, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0 })); // -3/3
        ASSERT_TRUE(block.Set(ExifDir::Photo, kExifMakerNoteTag, 7, note));
        ASSERT_TRUE(block.Set(ExifDir::Gps, 2, 5, { 48, 0, 0, 0, 1, 0, 0, 0, 30, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 }));
        EXPECT_FALSE(block.Set(ExifDir::Image, 0x8769, 4, { 0, 0, 0, 0 })) << "the block places its pointers";
        EXPECT_FALSE(block.Set(ExifDir::Image, 0x0111, 3, { 1, 2, 3 })) << "3 bytes are no SHORTs";
        std::vector<uint8_t> out;
        ASSERT_TRUE(block.Serialize(out, c.maxSize));
        ASSERT_LE(out.size(), c.maxSize);
        EXPECT_EQ(out[0], c.little ? 'I' : 'M');
        const auto found = std::search(out.begin(), out.end(), note.begin(), note.end());
        ASSERT_NE(found, out.end());
        if (c.expectedAt >= 0) {
            EXPECT_EQ(found - out.begin(), c.expectedAt);
        }
        TempFolder dir;
        const std::string jpeg = WrapInJpeg(out, dir);
        EXPECT_EQ(ExifTool("-Model", jpeg), "Z 1");
        EXPECT_EQ(ExifTool("-Orientation", jpeg), "6");
        EXPECT_EQ(ExifTool("-ExposureCompensation", jpeg), "-1");
        EXPECT_EQ(ExifTool("-GPSLatitude", jpeg), "48.5");
    }
}

TEST(ExifBlock, DamagedBlocksGiveWhatCanBeReadAndNothingElse)
{
    auto base = [] { return Bytes { true, {} }; };
    struct Case {
        const char* what;
        Bytes bytes;
        bool parses;
        bool hasMake = false, hasThumbnailDirectory = false;
        bool truncated = false; // no writer may write it again
    };
    const Case cases[] = {
        { "no TIFF header", base().Raw("XX").U16(42).U32(8).U16(0).U32(0), false },
        { "too short", base().Raw("II").U16(42), false },
        { "first directory past the end", base().Header(4000), false },
        { "first directory inside the header", base().Header(2).U16(0), false },
        { "entry count past the end: the entries there are read",
          base().Header(8).U16(9).Entry(0x010F, 2, 4, 0x00667A2A).U32(0), true, true, false, true },
        { "an Exif directory's entry count past the end",
          base().Header(8).U16(2).Entry(0x010F, 2, 4, 0x00667A2A).Entry(0x8769, 4, 1, 38).U32(0).U16(3)
              .Entry(0x829A, 5, 1, 0).U32(0),
          true, true, false, true },
        { "a value outside the block is dropped", base().Header(8).U16(1).Entry(0x010F, 2, 40, 5000).U32(0), true, false },
        { "a pointer back to the first directory is no second directory",
          base().Header(8).U16(2).Entry(0x010F, 2, 4, 0x00667A2A).Entry(0x8769, 4, 1, 8).U32(0), true, true },
        { "a thumbnail outside the block takes its directory along",
          base().Header(8).U16(0).U32(14).U16(2).Entry(0x0201, 4, 1, 9000).Entry(0x0202, 4, 1, 100).U32(0), true },
        // A note over the header (here the whole block) cannot stay where it claims to be: it
        // goes where there is room.
        { "a maker note pointing into the header",
          base().Header(16).U32(0).U32(0).U16(2).Entry(0x010F, 2, 4, 0x00667A2A).Entry(0x8769, 4, 1, 46).U32(0)
              .U16(1).Entry(0x927C, 7, 64, 0).U32(0),
          true, true },
        { "a thumbnail of no bytes keeps its directory",
          base().Header(8).U16(0).U32(14).U16(2).Entry(0x0201, 4, 1, 0).Entry(0x0202, 4, 1, 0).U32(0), true, false,
          true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExifBlock block;
        ASSERT_EQ(block.Parse(c.bytes.b.data(), c.bytes.b.size()), c.parses);
        if (!c.parses)
            continue;
        EXPECT_EQ(block.Has(ExifDir::Image, 0x010F), c.hasMake);
        EXPECT_EQ(block.Truncated(), c.truncated);
        std::vector<uint8_t> out;
        ASSERT_TRUE(block.Serialize(out));
        if (out.empty())
            continue;
        // What is written reads again, with the same directories.
        ExifBlock again;
        ASSERT_TRUE(again.Parse(out.data(), out.size()));
        EXPECT_EQ(again.Has(ExifDir::Image, 0x010F), c.hasMake);
        TempFolder dir;
        const std::string jpeg = WrapInJpeg(out, dir);
        EXPECT_EQ(ExifTool("-a -IFD1:all", jpeg).empty(), !c.hasThumbnailDirectory) << ExifTool("-a -IFD1:all", jpeg);
        EXPECT_EQ(ExifTool("-validate -warning -a", jpeg).find("Error"), std::string::npos);
    }
}

namespace {

// Real camera photos of exiv2's test data (imaging/tests/data/exiv2/).
std::string RealCamera(const std::string& name)
{
    return std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/exiv2/" + name + ".jpg";
}

} // namespace

TEST(ExifBlock, ADirectoryBehindAPointerOfAnyIntegerTypeIsKept)
{
    // A Canon PowerShot S5 IS wrote its GPS pointer as a signed LONG; the other cases retype one
    // pointer of a real photo as readers still follow it.
    struct Case {
        const char* what;
        const char* camera;
        uint16_t tag, type;
        const char* groups; // what exiftool must read alike
        size_t lines;
    };
    const Case cases[] = {
        { "GPS SLONG, as the camera wrote it", "CanonS5IS", 0, 0, "-GPS:all", 11 },
        { "GPS SHORT", "CanonS5IS", 0x8825, 3, "-GPS:all", 11 },
        { "GPS SSHORT", "CanonS5IS", 0x8825, 8, "-GPS:all", 11 },
        { "GPS IFD", "CanonS5IS", 0x8825, 13, "-GPS:all", 11 },
        { "Exif SLONG", "CanonS5IS", 0x8769, 9, "-ExifIFD:all", 29 },
        { "Exif SLONG, a maker note behind it", "Canon300D", 0x8769, 9, "-ExifIFD:all -MakerNotes:all", 130 },
        { "Interop SLONG", "Canon300D", 0xA005, 9, "-InteropIFD:all", 4 },
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> photo = ReadAll(RealCamera(c.camera));
        if (c.tag)
            photo = RetypedExifPointer(photo, c.tag, c.type);
        ASSERT_FALSE(photo.empty());
        JpegHead head;
        const uint8_t* tiff = nullptr;
        size_t length = 0;
        ASSERT_TRUE(ReadJpegHead(photo.data(), photo.size(), head) && FindExifBlock(photo.data(), head.segments, tiff, length));
        ExifBlock block;
        ASSERT_TRUE(block.Parse(tiff, length));
        ASSERT_TRUE(block.Set(ExifDir::Image, 0x013B, 2, Ascii("Bo"))); // Artist
        std::vector<uint8_t> out;
        ASSERT_TRUE(block.Serialize(out));
        std::vector<uint8_t> edited = photo;
        ASSERT_TRUE(PutExifBlock(edited, out, ExifPlacement::InPlace));
        const std::string before = dir / "before.jpg", after = dir / "after.jpg";
        WriteAll(before, photo);
        WriteAll(after, edited);
        const std::string args = std::string("-a -u -G1 -s -n ") + c.groups + " ";
        const std::string was = Output("exiftool " + args + Quote(before)), now = Output("exiftool " + args + Quote(after));
        EXPECT_GE(size_t(std::count(was.begin(), was.end(), '\n') + 1), c.lines);
        EXPECT_EQ(now, was);
        EXPECT_EQ(ExifTool("-Artist", after), "Bo");
    }
}

TEST(ExifBlock, BytesBesideTheMakerNoteKeepTheirPlaceUnlessTheBlockWouldNotHoldThem)
{
    // A real Nikon E5700 block: its note's preview (a JPEG of 16,993 bytes) lies after the note.
    const std::vector<uint8_t> photo = ReadAll(RealCamera("NikonE5700"));
    JpegHead head;
    const uint8_t* tiff = nullptr;
    size_t length = 0;
    ASSERT_TRUE(ReadJpegHead(photo.data(), photo.size(), head) && FindExifBlock(photo.data(), head.segments, tiff, length));
    const std::vector<uint8_t> original(tiff, tiff + length);
    const std::string text = Output("exiftool -b -PreviewImage " + Quote(RealCamera("NikonE5700")));
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    ASSERT_EQ(bytes.size(), 16993u);
    const auto preview = std::search(original.begin(), original.end(), bytes.begin(), bytes.end());
    ASSERT_NE(preview, original.end());
    struct Case {
        const char* what;
        size_t comment; // bytes of a user comment added
        bool previewStays;
    };
    const Case cases[] = { { "a small edit", 8, true }, { "an edit the block holds only without them", 40000, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExifBlock block;
        ASSERT_TRUE(block.Parse(original.data(), original.size()));
        size_t kept = 0;
        for (const ExifBlock::Span& s : block.NoteData())
            kept += s.bytes.size();
        ASSERT_GE(kept, 16993u);
        std::vector<uint8_t> comment(c.comment, 'x');
        ASSERT_TRUE(block.Set(ExifDir::Photo, 0x9286, 7, comment));
        std::vector<uint8_t> out;
        ASSERT_TRUE(block.Serialize(out));
        EXPECT_EQ(out.size() >= original.size() && std::equal(preview, preview + 16993, out.begin() + (preview - original.begin())),
                  c.previewStays);
        const int64_t noteAt = block.MakerNoteOffset();
        ASSERT_GE(noteAt, 8);
        EXPECT_TRUE(std::equal(original.begin() + noteAt, original.begin() + noteAt + 64, out.begin() + noteAt))
            << "the note itself stays";
    }
}

// Where a new value would overlap one kept place, it steps past it; stepping past it may land it
// on another kept place that was looked at before, which it steps past too. The block: IFD0, the
// Exif IFD, 16 bytes no directory accounts for, then the maker note right after them.
TEST(ExifBlock, AValueMovedPastOneKeptPlaceStepsOverTheNextOneToo)
{
    for (bool little : { true, false }) {
        SCOPED_TRACE(little ? "II" : "MM");
        Bytes t { little, {} };
        // 8: IFD0, one entry (18) -> 26: Exif IFD, one entry (18) -> 44: 16 bytes the note may
        // point at -> 60: the maker note (16).
        t.Header(8);
        t.U16(1).Entry(0x8769, 4, 1, 26).U32(0);
        t.U16(1).Entry(0x927C, 7, 16, 60).U32(0);
        t.Raw("beside the note.");
        t.Raw("MAKER NOTE BYTES");
        ASSERT_EQ(t.b.size(), 76u);
        ExifBlock block;
        ASSERT_TRUE(block.Parse(t.b.data(), t.b.size()));
        ASSERT_EQ(block.MakerNoteOffset(), 60);
        ASSERT_EQ(block.NoteData().size(), 1u);
        // IFD0 grows to two entries (8..38); the new text (20 bytes) would start at 38, across the
        // bytes beside the note, and past them (at 60) across the note.
        const std::string description = "a lake at dawn, calm";
        ASSERT_TRUE(block.Set(ExifDir::Image, 0x010E, 2, std::vector<uint8_t>(description.begin(), description.end())));
        std::vector<uint8_t> out;
        ASSERT_TRUE(block.Serialize(out));
        ASSERT_GE(out.size(), 76u);
        EXPECT_EQ(std::string(out.begin() + 44, out.begin() + 76), "beside the note.MAKER NOTE BYTES");
        TempFolder dir;
        const std::string jpeg = WrapInJpeg(out, dir);
        EXPECT_EQ(ExifTool("-ImageDescription", jpeg), description);
        EXPECT_EQ(ExifTool("-validate -warning -a", jpeg).find("overlap"), std::string::npos) << ExifTool("-validate -warning -a", jpeg);
    }
}
