// Camera photos of many makers through every writer of metadata: the keyword tag, a field of
// the property dialog, the lossless turn, the editor's save back and a batch run. exiftool reads
// each photo before and after: only the writer's own fields differ (the maker notes' values
// included, whose offsets break when a note moves), and its validation finds nothing new.
#include "batch/tests/MetadataWriters.h"
#include "platform/Format.h"
#include "platform/JpegSegments.h"
#include "platform/PngChunks.h"
#include "platform/TiffBytes.h"
#include "imaging/tests/CameraSamples.h"
#include "imaging/tests/ThumbnailReference.h"
#include "ui/UiSeams.h"
#include "ui/tests/EnglishTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

using namespace dialogtest;
using namespace testutil;
using namespace metadatawriters;
namespace fs = std::filesystem;

namespace {

struct Writer {
    const char* name;
    // Writes to the photo at path; returns the file to compare with it ("" when it failed).
    std::function<std::string(const std::string& path, const std::string& outFolder)> write;
    // exiftool's "[Group] Tag" the writer owns; a group alone ("[JFIF]", or its start: "[ICC")
    // owns every tag in it.
    std::vector<std::string> owns;
    // What exiftool's validation says of the writer's own fields.
    std::vector<std::string> warns;
    // The kinds of photo it writes: JPEG only (the keyword tag, the lossless turn), all, TIFF only.
    enum class On { Jpeg, All, Tiff } on = On::All;
};

// One photo through one writer.
struct WriterRun {
    std::string original;
    const Writer* writer;
    std::string written;
};

class CameraMetadata : public ::testing::Test {
protected:
    DialogWorld w;
    TempFolder folder;

    std::string Batch(const std::string& path, const std::string& out, bool png = false)
    {
        return metadatawriters::Batch(w, path, out, png);
    }

    // The metadata writers, each called as the album, the property dialog, the editor and the
    // batch call it.
    std::vector<Writer> Writers()
    {
        return {
            { "keyword tag", [](const std::string& path, const std::string&) { return AddKeywordTag(path); },
              // The tag's number is the program's own, which exiftool does not know.
              { "[IFD0] Exif_0xcf61" }, { "[minor] Unknown IFD0 tag 0xcf61" }, Writer::On::Jpeg },
            { "property dialog", [](const std::string& path, const std::string&) { return SetArtist(path); },
              { "[IFD0] Artist" }, {} },
            { "lossless turn", [](const std::string& path, const std::string&) { return TurnLosslessly(path); },
              { "[IFD0] Orientation", "[ExifIFD] ExifImageWidth", "[ExifIFD] ExifImageHeight", "[IFD0] ImageWidth",
                "[IFD0] ImageHeight", "[IFD1]",
                "[JFIF] XResolution", "[JFIF] YResolution", "[Composite] ImageSize", "[Composite] Megapixels",
                "[XMP-tiff] Orientation", "[XMP-exif] Orientation", "[XMP-tiff] ImageWidth", "[XMP-tiff] ImageHeight",
                "[XMP-exif] ExifImageWidth", "[XMP-exif] ExifImageHeight", "[XMP-exif] ImageWidth",
                "[XMP-exif] ImageLength" },
              {}, Writer::On::Jpeg },
            { "editor save back", [](const std::string& path, const std::string&) { return SaveBack(path); },
              NewPixelsFields(), {} },
            { "batch",
              [this](const std::string& path, const std::string& out) { return Batch(path, out); },
              NewPixelsFields(), {} },
            { "batch to PNG",
              [this](const std::string& path, const std::string& out) { return Batch(path, out, true); },
              NewPixelsFields(), {}, Writer::On::Tiff },
        };
    }

    // Every writer (of those for the photo's kind; a batch to PNG of every photo with
    // pngOfEveryKind) on its own copy of every photo.
    std::vector<WriterRun> WriteEach(const std::vector<std::string>& originals, const std::vector<Writer>& writers,
                               bool pngOfEveryKind = false);
};

bool IsJpeg(const std::string& path) { return ImageTypeFromExtension(U(path).c_str()) == kImageTypeJpeg; }
bool IsTiff(const std::string& path) { return ImageTypeFromExtension(U(path).c_str()) == kImageTypeTiff; }

// A Photoshop segment holding IPTC datasets (resource 0x0404).
std::vector<uint8_t> PhotoshopIptc(const std::string& datasets)
{
    std::string r = std::string("Photoshop 3.0\0", 14) + "8BIM" + std::string("\x04\x04\0\0", 4);
    const uint32_t n = uint32_t(datasets.size());
    r += char(n >> 24), r += char(n >> 16), r += char(n >> 8), r += char(n);
    r += datasets;
    if (n & 1)
        r += '\0';
    return SegmentBytes(0xED, r);
}

std::vector<uint8_t> AfterSoi(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& segment)
{
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Photos made from the camera samples with what other programs add to them, each made with
// exiftool where it can write the block, else byte by byte from the block's published layout:
// an AFCP trailer of twenty IPTC fields and a text, IPTC times without a zone (the datasets'
// digest beside them), EXIF 2.32 tags, and a palette TIFF with a camera's EXIF.
std::vector<std::string> MadeSamples(const std::string& folder)
{
    std::vector<std::string> made;
    fs::create_directories(folder);
    {
        const std::vector<uint8_t> photo = ReadAll(CameraSamplePath("Canon"));
        const std::string iptc = IptcDatasets({ { 90, "\x1B%G" } }, 1) +
            IptcDatasets({ { 0, std::string("\0\4", 2) }, { 5, "Lake at dawn" }, { 7, "Ready" }, { 10, "5" },
                           { 15, "NAT" }, { 20, "Lakes" }, { 22, "L-42" }, { 25, "lake" }, { 25, "dawn" },
                           { 40, "Credit the author" }, { 55, "20190504" }, { 60, "101112+0200" }, { 80, "Ann Example" },
                           { 85, "Photographer" }, { 90, "Lakeside" }, { 95, "Tyrol" }, { 101, "Austria" },
                           { 105, "Morning at the lake" }, { 110, "Ann Example" }, { 116, "(c) Ann Example" } });
        std::vector<uint8_t> file = photo;
        const std::vector<uint8_t> afcp =
            AfcpTrailer(uint32_t(photo.size()), { { "IPTC", iptc }, { "TEXT", "Shot from the boat house" } });
        file.insert(file.end(), afcp.begin(), afcp.end());
        made.push_back(folder + "/CanonAfcp.jpg");
        WriteAll(made.back(), file);
    }
    {
        const std::string iptc = IptcDatasets({ { 90, "\x1B%G" } }, 1) +
            IptcDatasets({ { 0, std::string("\0\4", 2) }, { 5, "Lake" }, { 55, "20190504" }, { 60, "101112" },
                           { 62, "20190504" }, { 63, "101112" } });
        made.push_back(folder + "/NikonIptcTimes.jpg");
        WriteAll(made.back(), AfterSoi(ReadAll(CameraSamplePath("Nikon")), PhotoshopIptc(iptc)));
        EXPECT_EQ(Shell("exiftool -q -overwrite_original -IPTCDigest=new " + Quote(made.back())), 0);
    }
    {
        made.push_back(folder + "/FallenLeafExif232.jpg");
        fs::copy_file(CameraSamplePath("FallenLeaf"), made.back());
        EXPECT_EQ(Shell("exiftool -q -overwrite_original -ExifVersion=0232 -OffsetTime=+02:00 -OffsetTimeOriginal=+02:00 "
                        "-OffsetTimeDigitized=+02:00 -CompositeImage#=2 " + Quote(made.back())), 0);
    }
    {
        made.push_back(folder + "/PaletteCamera.tif");
        EXPECT_TRUE(Convert("-size 48x32 plasma:fractal -seed 5 -colors 16 -type palette -compress lzw", made.back()));
        EXPECT_EQ(Shell("exiftool -q -overwrite_original -Make=Canon '-Model=Canon EOS 70D' -ExifVersion=0231 "
                        "-FlashpixVersion=0100 -LightSource=Daylight -RecommendedExposureIndex=100 -SensitivityType=2 "
                        "-ExposureTime=1/250 -FNumber=5.6 -ISO=100 -DateTimeOriginal='2019:05:04 10:11:12' " +
                        Quote(made.back())), 0);
    }
    return made;
}

// The pixel layout of a TIFF (and its place among a file's pages), which a new file of any kind
// states for itself.
const std::vector<std::string>& TiffLayoutFields()
{
    static const std::vector<std::string> fields = {
        "[IFD0] SubfileType", "[IFD0] OldSubfileType", "[IFD0] ImageWidth", "[IFD0] ImageHeight",
        "[IFD0] BitsPerSample", "[IFD0] Compression", "[IFD0] PhotometricInterpretation", "[IFD0] Thresholding",
        "[IFD0] FillOrder", "[IFD0] StripOffsets", "[IFD0] SamplesPerPixel", "[IFD0] RowsPerStrip",
        "[IFD0] StripByteCounts", "[IFD0] MinSampleValue", "[IFD0] MaxSampleValue", "[IFD0] PlanarConfiguration",
        "[IFD0] Predictor", "[IFD0] ColorMap", "[IFD0] TileWidth", "[IFD0] TileLength", "[IFD0] TileOffsets",
        "[IFD0] TileByteCounts", "[IFD0] ExtraSamples", "[IFD0] SampleFormat", "[IFD0] YCbCrSubSampling",
        "[IFD0] PageNumber",
    };
    return fields;
}

// How a PNG stores its pixels, which a new file of another kind does not keep.
const std::vector<std::string>& PngEncodingFields()
{
    static const std::vector<std::string> fields = {
        "[PNG] ImageWidth", "[PNG] ImageHeight", "[PNG] BitDepth", "[PNG] ColorType", "[PNG] Compression",
        "[PNG] Filter", "[PNG] Interlace", "[PNG] Gamma", "[PNG] WhitePointX", "[PNG] WhitePointY", "[PNG] RedX",
        "[PNG] RedY", "[PNG] GreenX", "[PNG] GreenY", "[PNG] BlueX", "[PNG] BlueY", "[PNG] Palette",
        "[PNG] BackgroundColor", "[PNG] SRGBRendering", "[PNG] PixelsPerUnitX", "[PNG] PixelsPerUnitY",
        "[PNG] PixelUnits",
    };
    return fields;
}

// More photos to run the writers over (ZENDRA_METADATA_EXTRA: paths separated by ':'), such as
// a camera's full-size photos that are too large to keep with the tests.
std::vector<std::string> ExtraSamples()
{
    std::vector<std::string> paths;
    const char* extra = std::getenv("ZENDRA_METADATA_EXTRA");
    std::string list = extra ? extra : "";
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(':', at), list.size());
        if (end > at)
            paths.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return paths;
}

} // namespace

std::vector<WriterRun> CameraMetadata::WriteEach(const std::vector<std::string>& originals,
                                                          const std::vector<Writer>& writers, bool pngOfEveryKind)
{
    std::vector<WriterRun> runs;
    for (const std::string& original : originals) {
        const fs::path source(original);
        for (const Writer& writer : writers) {
            if ((writer.on == Writer::On::Jpeg && !IsJpeg(original))
                || (writer.on == Writer::On::Tiff && !IsTiff(original) && !pngOfEveryKind))
                continue;
            SCOPED_TRACE(original + ", " + writer.name);
            // Numbered: photos from elsewhere may share a name.
            const std::string dir =
                folder / (std::to_string(&original - originals.data()) + "-" + source.filename().string() + "-" + writer.name);
            fs::create_directories(dir + "/out");
            const std::string path = dir + "/" + source.filename().string();
            fs::copy_file(original, path);
            fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
            const std::string result = writer.write(path, dir + "/out");
            EXPECT_FALSE(result.empty());
            if (!result.empty())
                runs.push_back({ original, &writer, result });
        }
    }
    return runs;
}

// What a run's writer owns of the photo it wrote: its own fields, and those of the new file's kind.
static std::vector<std::string> Owns(const WriterRun& run)
{
    // A new TIFF lays out its pixels its own way; a JPEG or PNG made from a TIFF states no
    // TIFF layout at all.
    std::vector<std::string> owns = run.writer->owns;
    if (IsTiff(run.original) && run.writer->owns == NewPixelsFields())
        owns.insert(owns.end(), TiffLayoutFields().begin(), TiffLayoutFields().end());
    if (fs::path(run.written).extension() == ".png")
        owns.push_back("[PNG]"); // the new file's header
    else if (fs::path(run.original).extension() == ".png" && run.writer->owns == NewPixelsFields())
        owns.insert(owns.end(), PngEncodingFields().begin(), PngEncodingFields().end());
    return owns;
}

TEST_F(CameraMetadata, EveryWriterChangesOnlyItsOwnFieldsAndAddsNoWarning)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    const std::vector<Writer> writers = Writers();
    // Every writer on its own copy of every photo, then exiftool once over all of them.
    std::vector<std::string> originals;
    for (const std::string& sample : CameraSamples())
        originals.push_back(CameraSamplePath(sample));
    for (const std::string& made : MadeSamples(folder / "made"))
        originals.push_back(made);
    for (const std::string& extra : ExtraSamples())
        originals.push_back(extra);
    const std::vector<WriterRun> runs = WriteEach(originals, writers);
    std::vector<std::string> written;
    for (const WriterRun& run : runs)
        written.push_back(run.written);
    auto before = ReadWithExifTool(originals), after = ReadWithExifTool(written);

    std::ostringstream table;
    for (const WriterRun& run : runs) {
        SCOPED_TRACE(run.original + ", " + run.writer->name);
        const ExifToolReading& was = before[run.original];
        const ExifToolReading& now = after[run.written];
        ASSERT_FALSE(was.dump.empty());
        ASSERT_FALSE(now.dump.empty());
        const bool fromTiff = IsTiff(run.original), toTiff = IsTiff(run.written);
        const WriteVerdict v = JudgeWrite(was, now, Owns(run), run.writer->warns);
        EXPECT_EQ(v.strays, std::vector<std::string>());
        // The maker note's values, every one of them, whatever the writer.
        EXPECT_EQ(v.noteChanges, std::vector<std::string>());
        EXPECT_EQ(v.newWarnings, std::vector<std::string>());
        std::vector<std::string> layout;
        if (fromTiff && !toTiff)
            for (const std::string& line : now.dump)
                if (Owned("+ " + line, TiffLayoutFields()))
                    layout.push_back(line);
        EXPECT_EQ(layout, std::vector<std::string>()) << "a TIFF's layout in a file of another kind";
        // The report: exiftool's lines before and after, the writer's own changes, then what it
        // should not have changed.
        table << "== " << run.original << " / " << run.writer->name << " / " << was.dump.size() << " lines, "
              << now.dump.size() << " after\n";
        for (const std::string& c : v.changes)
            table << (std::find(v.strays.begin(), v.strays.end(), c) == v.strays.end() ? "own " : "STRAY ") << c << "\n";
        for (const std::string& c : v.noteChanges)
            table << "NOTE " << c << "\n";
        for (const std::string& w : v.newWarnings)
            table << "WARNING " << w << "\n";
        for (const std::string& l : layout)
            table << "LAYOUT " << l << "\n";
    }
    if (const char* report = std::getenv("ZENDRA_METADATA_TABLE"); report && *report)
        std::ofstream(report) << table.str();
}

TEST_F(CameraMetadata, ABatchToPngKeepsTheExifAndEveryMakerNoteInTheExifBlock)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    // A PNG has no place for a JPEG's APPn segments or its trailer, so the camera data some of
    // them hold stays behind (Casio's in APP1, Canon's CIFF in APP0, Qualcomm's in APP7); what
    // lives in the EXIF block goes along, the maker note where its offsets expect it. Canon
    // counts one offset in its note from the start of a JPEG file, which a PNG lacks.
    const std::map<std::string, std::vector<std::string>> inSegments = { { "CasioQVCI", { "[Casio]" } },
                                                                         { "ExifTool", { "[CIFF]", "[Qualcomm]" } } };
    const std::map<std::string, std::vector<std::string>> warns = { { "Canon1DmkIII", { "Invalid original decision data" } } };
    std::vector<std::string> originals, written;
    for (const std::string& sample : CameraSamples()) {
        SCOPED_TRACE(sample);
        const std::string dir = folder / sample;
        fs::create_directories(dir);
        const std::string result = Batch(CameraSamplePath(sample), dir, true);
        ASSERT_FALSE(result.empty());
        originals.push_back(CameraSamplePath(sample));
        written.push_back(result);
    }
    auto before = ReadWithExifTool(originals), after = ReadWithExifTool(written);
    for (size_t i = 0; i < written.size(); ++i) {
        const std::string sample = fs::path(originals[i]).stem().string();
        SCOPED_TRACE(sample);
        const auto w = warns.find(sample);
        const WriteVerdict v = JudgeWrite(before[originals[i]], after[written[i]], NewPixelsFields(),
                                          w == warns.end() ? std::vector<std::string>() : w->second);
        const auto segments = inSegments.find(sample);
        std::vector<std::string> noteChanges;
        for (const std::string& change : v.noteChanges)
            if (segments == inSegments.end() || !Owned(change, segments->second))
                noteChanges.push_back(change);
        EXPECT_EQ(noteChanges, std::vector<std::string>());
        EXPECT_EQ(v.newWarnings, std::vector<std::string>());
        std::vector<std::string> exif;
        for (const std::string& stray : v.strays)
            if (Owned(stray, { "[IFD0]", "[ExifIFD]", "[GPS]", "[IFD1]", "[InteropIFD]", "[XMP" }))
                exif.push_back(stray);
        EXPECT_EQ(exif, std::vector<std::string>());
    }
}

namespace {

// exiftool's lines of one group ("[GPS]") in a dump.
std::vector<std::string> GroupLines(const std::vector<std::string>& dump, const std::string& group)
{
    std::vector<std::string> lines;
    for (const std::string& l : dump)
        if (l.rfind(group + " ", 0) == 0)
            lines.push_back(l);
    return lines;
}

// Every maker note value and the preview a note points at, binary ones as their bytes (base64),
// one line each as exiftool's JSON gives them, sorted.
std::map<std::string, std::vector<std::string>> NoteBytes(const std::vector<std::string>& paths)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& p : paths) {
        std::istringstream lines(Output("exiftool -j -b -a -u -G1 -n -MakerNotes:all -PreviewImage " + Quote(p) +
                                        " 2>>\"${TMPDIR:-.}/tool-messages.log\""));
        std::vector<std::string>& kept = out[p];
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("  \"", 0) == 0 && line.find("\"SourceFile\"") == std::string::npos)
                kept.push_back(line.back() == ',' ? line.substr(0, line.size() - 1) : line);
        std::sort(kept.begin(), kept.end());
    }
    return out;
}

// The lines a writer changed in the EXIF directories and maker notes without owning them (the
// other blocks have tests of their own).
std::vector<std::string> ExifStrays(const WriteVerdict& v)
{
    std::vector<std::string> exif;
    for (const std::string& stray : v.strays)
        if (!Owned(stray, { "[IPTC]", "[Photoshop]", "[File]", "[XMP" }))
            exif.push_back(stray);
    return exif;
}

// What a writer owns and exiftool's values derived from the tags (a turn swaps the sides, from
// which exiftool computes a field of view).
std::vector<std::string> OwnsAndDerived(const WriterRun& run)
{
    std::vector<std::string> owns = Owns(run);
    owns.push_back("[Composite]");
    return owns;
}

} // namespace

TEST_F(CameraMetadata, ADirectoryBehindAPointerOfAnyIntegerTypeKeepsEveryTagThroughEveryWriter)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    // A real Canon PowerShot S5 IS photo stores its GPS pointer as a signed LONG; the others
    // are real photos with one pointer of another type that readers follow alike.
    struct Case {
        const char* name;
        const char* camera;
        uint16_t tag, type;
    };
    const Case cases[] = {
        { "GPS as the camera wrote it (SLONG)", "CanonS5IS", 0, 0 },
        { "Exif SLONG", "CanonS5IS", 0x8769, 9 },
        { "GPS SHORT", "CanonS5IS", 0x8825, 3 },
        { "GPS SSHORT", "CanonS5IS", 0x8825, 8 },
        { "Exif IFD", "CanonS5IS", 0x8769, 13 },
        { "Exif SLONG, maker note behind it", "Canon300D", 0x8769, 9 },
        { "Interop SLONG", "Canon300D", 0xA005, 9 },
    };
    std::vector<std::string> originals;
    for (const Case& c : cases) {
        const std::vector<uint8_t> camera = ReadAll(Exiv2SamplePath(c.camera));
        originals.push_back(folder / (std::string(c.camera) + "-" + std::to_string(&c - cases) + ".jpg"));
        WriteAll(originals.back(), c.tag ? RetypedExifPointer(camera, c.tag, c.type) : camera);
        ASSERT_GT(fs::file_size(originals.back()), 0u) << c.name;
    }
    const std::vector<Writer> writers = Writers();
    const std::vector<WriterRun> runs = WriteEach(originals, writers, true);
    ASSERT_EQ(runs.size(), originals.size() * writers.size());
    std::vector<std::string> written;
    for (const WriterRun& run : runs)
        written.push_back(run.written);
    auto before = ReadWithExifTool(originals), after = ReadWithExifTool(written);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // exiftool reads every directory of each photo made.
        const std::vector<std::string>& dump = before[originals[size_t(&c - cases)]].dump;
        EXPECT_EQ(GroupLines(dump, "[GPS]").size(), std::string(c.camera) == "CanonS5IS" ? 11u : 0u);
        EXPECT_GE(GroupLines(dump, "[ExifIFD]").size(), 25u);
        EXPECT_GE(GroupLines(dump, "[Canon]").size(), std::string(c.camera) == "Canon300D" ? 100u : 0u);
        EXPECT_EQ(GroupLines(dump, "[InteropIFD]").size(), std::string(c.camera) == "Canon300D" ? 4u : 0u);
    }
    for (const WriterRun& run : runs) {
        SCOPED_TRACE(cases[std::find(originals.begin(), originals.end(), run.original) - originals.begin()].name +
                     std::string(", ") + run.writer->name);
        const WriteVerdict v = JudgeWrite(before[run.original], after[run.written], OwnsAndDerived(run), run.writer->warns);
        EXPECT_EQ(ExifStrays(v), std::vector<std::string>());
        EXPECT_EQ(v.noteChanges, std::vector<std::string>());
        EXPECT_EQ(v.newWarnings, std::vector<std::string>());
        EXPECT_EQ(GroupLines(after[run.written].dump, "[GPS]"), GroupLines(before[run.original].dump, "[GPS]"));
    }
}

TEST_F(CameraMetadata, EveryTagStaysInTheDirectoryItCameFromThroughEveryWriter)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    // IFD0 ProcessingSoftware (0x000b) shares its number with GPSDOP: a real Canon EOS 40D photo
    // that has it beside its GPS, and a Canon photo without GPS that a raw converter gave it.
    const std::string canon40d = Exiv2SamplePath("Canon40D");
    const std::string noGps = folder / "CanonProcessed.jpg";
    fs::copy_file(CameraSamplePath("Canon"), noGps);
    fs::permissions(noGps, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(Shell("exiftool -q -overwrite_original '-ProcessingSoftware=Raw Converter 2.1' " + Quote(noGps)), 0);
    const std::vector<std::string> originals = { canon40d, noGps };
    const std::vector<Writer> writers = Writers();
    const std::vector<WriterRun> runs = WriteEach(originals, writers, true);
    ASSERT_EQ(runs.size(), originals.size() * writers.size());
    std::vector<std::string> written;
    for (const WriterRun& run : runs)
        written.push_back(run.written);
    auto before = ReadWithExifTool(originals), after = ReadWithExifTool(written);
    const std::map<std::string, std::string> software = {
        { canon40d, "[IFD0]          ProcessingSoftware              : digiKam-0.9.4-beta4" },
        { noGps, "[IFD0]          ProcessingSoftware              : Raw Converter 2.1" },
    };
    ASSERT_TRUE(GroupLines(before[noGps].dump, "[GPS]").empty());
    ASSERT_EQ(GroupLines(before[canon40d].dump, "[GPS]").size(), 7u);
    for (const WriterRun& run : runs) {
        SCOPED_TRACE(run.original + ", " + run.writer->name);
        const std::vector<std::string>& now = after[run.written].dump;
        EXPECT_EQ(std::count(now.begin(), now.end(), software.at(run.original)), 1);
        EXPECT_EQ(GroupLines(now, "[GPS]"), GroupLines(before[run.original].dump, "[GPS]"));
        const WriteVerdict v = JudgeWrite(before[run.original], after[run.written], OwnsAndDerived(run), run.writer->warns);
        EXPECT_EQ(ExifStrays(v), std::vector<std::string>());
        EXPECT_EQ(v.newWarnings, std::vector<std::string>());
    }
}

TEST_F(CameraMetadata, WhatAMakerNotePointsAtOutsideItsBytesKeepsItsBytesThroughEveryWriter)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    // Real photos whose maker note points past its own bytes into the EXIF block: a Nikon E5700's
    // preview JPEG after the note, a Canon EOS 6D's values (0x4027) and a Canon EOS 300D's
    // preview description stored beside it.
    const std::vector<std::string> originals = { Exiv2SamplePath("NikonE5700"), Exiv2SamplePath("Canon6D"),
                                                 Exiv2SamplePath("Canon300D") };
    const std::vector<Writer> writers = Writers();
    const std::vector<WriterRun> runs = WriteEach(originals, writers, true);
    ASSERT_EQ(runs.size(), originals.size() * writers.size());
    std::vector<std::string> written;
    for (const WriterRun& run : runs)
        written.push_back(run.written);
    auto before = ReadWithExifTool(originals), after = ReadWithExifTool(written);
    auto bytesBefore = NoteBytes(originals), bytesAfter = NoteBytes(written);
    auto has = [](const std::vector<std::string>& lines, const std::string& start) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    ASSERT_TRUE(has(bytesBefore[originals[0]], "  \"PreviewIFD:PreviewImage\": \"base64:/9j/"));
    ASSERT_TRUE(has(bytesBefore[originals[1]], "  \"Canon:Canon_0x4027\": \"20 329475 "));
    ASSERT_TRUE(has(bytesBefore[originals[2]], "  \"Canon:PreviewImageStart\": "));
    for (const WriterRun& run : runs) {
        SCOPED_TRACE(run.original + ", " + run.writer->name);
        std::vector<std::string> bytesChanged;
        for (const std::string& c : DumpChanges(bytesBefore[run.original], bytesAfter[run.written]))
            if (c.find("PreviewImageStart\"") == std::string::npos) // a place counted from the file's start
                bytesChanged.push_back(c);
        EXPECT_EQ(bytesChanged, std::vector<std::string>());
        const WriteVerdict v = JudgeWrite(before[run.original], after[run.written], OwnsAndDerived(run), run.writer->warns);
        EXPECT_EQ(ExifStrays(v), std::vector<std::string>());
        EXPECT_EQ(v.noteChanges, std::vector<std::string>());
        std::vector<std::string> warnings;
        for (const std::string& w : v.newWarnings)
            if (w.find("IPTC") == std::string::npos) // the IPTC datasets are judged on their own
                warnings.push_back(w);
        EXPECT_EQ(warnings, std::vector<std::string>());
    }
}

namespace {

// exiftool's lines of some groups ("[XMP-", "[IPTC]"), sorted.
std::vector<std::string> LinesOf(const std::vector<std::string>& dump, const std::vector<std::string>& groups)
{
    std::vector<std::string> out;
    for (const std::string& line : dump)
        for (const std::string& g : groups)
            if (line.rfind(g, 0) == 0)
                out.push_back(line);
    return out;
}

// The lines without their group: "Tag : value".
std::vector<std::string> WithoutGroup(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const size_t tag = line.find_first_not_of(' ', line.find(']') + 1);
        out.push_back(tag == std::string::npos ? line : line.substr(tag));
    }
    return out;
}

std::vector<std::string> DigestWarnings(const std::set<std::string>& warnings)
{
    std::vector<std::string> out;
    for (const std::string& w : warnings)
        if (w.find("IPTCDigest") != std::string::npos)
            out.push_back(w);
    return out;
}

} // namespace

// The writers of a TIFF: its XMP packet (tag 700) stays in a TIFF and goes into a JPEG's APP1
// segment and a PNG's iTXt chunk made from it; its IPTC keeps every dataset, the coded
// character set (1:90) too. The photo: a press agency's, title, caption, keywords, city and
// credit in XMP and IPTC.
TEST_F(CameraMetadata, ATiffsXmpAndIptcGoWhereverItsPixelsGo)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    const std::string original = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/camera/PressPhoto.tif";
    const std::vector<std::string> groups = { "[XMP-", "[IPTC]" };
    const std::vector<std::string> was = LinesOf(MetadataDump(original, true), groups);
    ASSERT_GE(std::count_if(was.begin(), was.end(), [](const std::string& l) { return l.rfind("[XMP-", 0) == 0; }), 20);
    ASSERT_EQ(LinesOf(was, { "[IPTC]          CodedCharacterSet" }).size(), 1u);
    struct Case {
        const char* writer;
        std::function<std::string(const std::string& path, const std::string& out)> write;
    };
    const Case cases[] = {
        { "tag dialog", [](const std::string& path, const std::string&) { return TagByDialog(path); } },
        { "property dialog", [](const std::string& path, const std::string&) { return SetArtist(path); } },
        { "editor save back", [](const std::string& path, const std::string&) { return SaveBack(path, kImageTypeTiff); } },
        { "batch to JPEG", [this](const std::string& path, const std::string& out) { return Batch(path, out); } },
        { "batch to PNG", [this](const std::string& path, const std::string& out) { return Batch(path, out, true); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        const std::string dir = folder / c.writer;
        fs::create_directories(dir + "/out");
        const std::string path = dir + "/PressPhoto.tif";
        fs::copy_file(original, path);
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        const std::string written = c.write(path, dir + "/out");
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(LinesOf(MetadataDump(written, true), groups), was);
        EXPECT_EQ(DigestWarnings(ValidationWarnings({ written })[written]), std::vector<std::string>());
    }
}

// A JPEG's IPTC with its coded character set (1:90) twice, as a photo editor wrote it, and the
// Photoshop digest of the datasets: every writer keeps the datasets, and the digest still
// matches them (exiftool warns of a stale one).
TEST_F(CameraMetadata, IptcKeepsItsCharacterSetAndItsDigestStaysTrue)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    const std::string original = folder / "IptcUtf8.jpg";
    const std::string iptc = IptcDatasets({ { 90, "\x1B%G" }, { 90, "\x1B%G" } }, 1) +
        IptcDatasets({ { 0, std::string("\0\4", 2) }, { 90, "Zürich" }, { 25, "leaf" }, { 25, "autumn" },
                       { 120, "Blatt im Herbst" } });
    WriteAll(original, AfterSoi(ReadAll(CameraSamplePath("FallenLeaf")), PhotoshopIptc(iptc)));
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -IPTCDigest=new " + Quote(original)), 0);
    const std::vector<std::string> was = LinesOf(MetadataDump(original, true), { "[IPTC]" });
    ASSERT_EQ(LinesOf(was, { "[IPTC]          CodedCharacterSet" }).size(), 2u);
    ASSERT_EQ(DigestWarnings(ValidationWarnings({ original })[original]), std::vector<std::string>());
    struct Case {
        const char* writer;
        bool png;
    };
    for (const Case& c : { Case { "editor save back", false }, Case { "batch to JPEG", false }, Case { "batch to PNG", true } }) {
        SCOPED_TRACE(c.writer);
        const std::string dir = folder / c.writer;
        fs::create_directories(dir + "/out");
        const std::string path = dir + "/IptcUtf8.jpg";
        fs::copy_file(original, path);
        std::string written;
        if (std::string(c.writer) == "editor save back")
            written = SaveBack(path, kImageTypeJpeg);
        else
            written = Batch(path, dir + "/out", c.png);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(LinesOf(MetadataDump(written, true), { "[IPTC]" }), was);
        EXPECT_EQ(DigestWarnings(ValidationWarnings({ written })[written]), std::vector<std::string>());
    }
}

// A batch to PNG carries what a PNG can hold of a JPEG's other blocks: its comment (a PNG text
// "Comment"), its extended XMP (joined into the one packet) and an AFCP trailer's IPTC.
TEST_F(CameraMetadata, ABatchToPngCarriesTheCommentExtendedXmpAndTrailerIptc)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    const std::string original = folder / "LeafWithBlocks.jpg";
    fs::copy_file(CameraSamplePath("FallenLeaf"), original);
    std::string description;
    for (int i = 0; i < 16000; ++i)
        description += "leaf ";
    // exiftool moves what does not fit one segment into extended XMP.
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -XMP-dc:Title=Leaf -XMP-dc:Description=" + Quote(description)
                    + " '-Comment=Fallen leaf, autumn' " + Quote(original)), 0);
    std::vector<uint8_t> file = ReadAll(original);
    const std::string iptc = IptcDatasets({ { 0, std::string("\0\4", 2) }, { 5, "Leaf" }, { 25, "leaf" }, { 25, "autumn" },
                                            { 90, "Lakeside" }, { 116, "(c) Ann Example" } });
    const std::vector<uint8_t> afcp = AfcpTrailer(uint32_t(file.size()), { { "IPTC", iptc } });
    file.insert(file.end(), afcp.begin(), afcp.end());
    WriteAll(original, file);
    const std::vector<std::string> before = MetadataDump(original, true);
    ASSERT_EQ(LinesOf(before, { "[XMP-xmpNote]   HasExtendedXMP" }).size(), 1u);
    const std::vector<std::string> xmp = LinesOf(before, { "[XMP-dc]" });
    // exiftool names the trailer's IPTC its second place; a PNG has one.
    const std::vector<std::string> iptcLines = WithoutGroup(LinesOf(before, { "[IPTC2]" }));
    ASSERT_EQ(iptcLines.size(), 5u);
    ASSERT_EQ(LinesOf(before, { "[File]          Comment" }).size(), 1u);
    const std::string comment = before[std::find_if(before.begin(), before.end(), [](const std::string& l) {
                                          return l.rfind("[File]          Comment", 0) == 0;
                                      }) - before.begin()];

    const std::string written = Batch(original, folder / "out", true);
    ASSERT_FALSE(written.empty());
    const std::vector<std::string> after = MetadataDump(written, true);
    EXPECT_EQ(LinesOf(after, { "[XMP-dc]" }), xmp);
    EXPECT_EQ(LinesOf(after, { "[XMP-xmpNote]" }), std::vector<std::string>()) << "the pointer to a packet no longer apart";
    EXPECT_EQ(WithoutGroup(LinesOf(after, { "[IPTC]" })), iptcLines);
    EXPECT_EQ(LinesOf(after, { "[PNG]           Comment" }),
              std::vector<std::string>({ "[PNG]           Comment" + comment.substr(std::string("[File]          Comment").size()) }));
    auto warnings = ValidationWarnings({ original, written });
    std::vector<std::string> added;
    std::set_difference(warnings[written].begin(), warnings[written].end(), warnings[original].begin(),
                        warnings[original].end(), std::back_inserter(added));
    EXPECT_EQ(added, std::vector<std::string>());
}

// A photo whose AFCP trailer (twenty IPTC fields and a text) lies under Canon's VRD trailer, the
// IPTC of its Photoshop segment beside them or not: a save of new pixels to JPEG keeps both sets
// of IPTC and the text as a photo with the AFCP block alone keeps them, a batch to PNG both sets
// (as two places, as exiftool reads them); none of them keeps Canon's edit recipe.
TEST_F(CameraMetadata, AnAfcpTrailerUnderCanonsVrdKeepsItsIptcThroughEverySaveOfNewPixels)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    const std::vector<uint8_t> sample = ReadAll(CameraSamplePath("ExifTool"));
    const std::string text(sample.begin(), sample.end());
    const size_t vrdStart = text.find("CANON OPTIONAL DATA"), vrdFooter = text.rfind("CANON OPTIONAL DATA");
    ASSERT_LT(vrdStart, vrdFooter);
    const std::vector<uint8_t> vrd(sample.begin() + std::ptrdiff_t(vrdStart), sample.begin() + std::ptrdiff_t(vrdFooter + 0x40));
    const std::string afcpIptc = IptcDatasets({ { 90, "\x1B%G" } }, 1) +
        IptcDatasets({ { 0, std::string("\0\4", 2) }, { 5, "Lake at dawn" }, { 7, "Ready" }, { 10, "5" }, { 15, "NAT" },
                       { 20, "Lakes" }, { 22, "L-42" }, { 25, "lake" }, { 25, "dawn" }, { 40, "Credit the author" },
                       { 55, "20190504" }, { 60, "101112+0200" }, { 80, "Ann Example" }, { 85, "Photographer" },
                       { 90, "Lakeside" }, { 95, "Tyrol" }, { 101, "Austria" }, { 105, "Morning at the lake" },
                       { 110, "Ann Example" }, { 116, "(c) Ann Example" } });
    const std::string ownIptc = IptcDatasets({ { 0, std::string("\0\4", 2) }, { 5, "Boat house" }, { 25, "boat" },
                                               { 80, "Bo Example" }, { 90, "Hallstatt" } });
    for (bool app13 : { false, true }) {
        SCOPED_TRACE(app13 ? "with the Photoshop segment's IPTC" : "the trailer's IPTC alone");
        const std::string name = app13 ? "TwoIptc" : "AfcpVrd";
        std::vector<uint8_t> photo = ReadAll(CameraSamplePath("Canon"));
        if (app13)
            photo = AfterSoi(photo, PhotoshopIptc(ownIptc));
        const std::vector<uint8_t> afcp =
            AfcpTrailer(uint32_t(photo.size()), { { "IPTC", afcpIptc }, { "TEXT", "Shot from the boat house" } });
        photo.insert(photo.end(), afcp.begin(), afcp.end());
        photo.insert(photo.end(), vrd.begin(), vrd.end());
        const std::string original = folder / (name + ".jpg");
        WriteAll(original, photo);
        const std::vector<std::string> before = MetadataDump(original, true);
        const std::vector<std::string> iptc = LinesOf(before, { "[IPTC" });
        ASSERT_EQ(iptc.size(), app13 ? 25u : 20u);
        ASSERT_EQ(LinesOf(before, { "[CanonVRD]" }).empty(), false);
        ASSERT_EQ(LinesOf(before, { "[AFCP]" }).size(), 1u);
        struct Case {
            const char* writer;
            std::function<std::string(const std::string&)> write;
            bool png;
        };
        const Case cases[] = {
            { "editor save back", [](const std::string& path) { return SaveBack(path); }, false },
            { "batch", [&](const std::string& path) { return Batch(path, folder / (name + "-jpeg")); }, false },
            { "batch to PNG", [&](const std::string& path) { return Batch(path, folder / (name + "-png"), true); }, true },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.writer);
            const std::string path = folder / (name + "-" + std::to_string(&c - cases) + ".jpg");
            fs::copy_file(original, path);
            const std::string written = c.write(path);
            ASSERT_FALSE(written.empty());
            const std::vector<std::string> after = MetadataDump(written, true);
            // A PNG's one set is its first place, whatever the JPEG called it.
            auto sorted = [](std::vector<std::string> lines) {
                std::sort(lines.begin(), lines.end());
                return lines;
            };
            if (c.png)
                EXPECT_EQ(sorted(WithoutGroup(LinesOf(after, { "[IPTC" }))), sorted(WithoutGroup(iptc)));
            else
                EXPECT_EQ(LinesOf(after, { "[IPTC" }), iptc);
            EXPECT_EQ(LinesOf(after, { "[IPTC2]" }).size(), LinesOf(before, { "[IPTC2]" }).size() - (c.png && !app13 ? 20 : 0));
            EXPECT_EQ(LinesOf(after, { "[AFCP]" }), c.png ? std::vector<std::string>() : LinesOf(before, { "[AFCP]" }));
            EXPECT_EQ(LinesOf(after, { "[CanonVRD]" }), std::vector<std::string>());
            auto warnings = ValidationWarnings({ original, written });
            std::vector<std::string> added;
            std::set_difference(warnings[written].begin(), warnings[written].end(), warnings[original].begin(),
                                warnings[original].end(), std::back_inserter(added));
            EXPECT_EQ(added, std::vector<std::string>());
        }
    }
}

// Data after the picture that ends in Photo Mechanic's signature but has no room for the size
// word before it: reading the photo's metadata (as an open and every save does) took that word
// from before the trailer's first byte. It is nothing a save can keep, and goes.
TEST_F(CameraMetadata, ATrailerTooShortForItsSignaturesSizeGoesInEverySaveOfNewPixels)
{
    std::vector<uint8_t> photo = ReadAll(CameraSamplePath("Canon"));
    const size_t pictureEnd = photo.size();
    ASSERT_EQ(photo[pictureEnd - 2], 0xFF);
    ASSERT_EQ(photo[pictureEnd - 1], 0xD9);
    const std::string tail = "Pcbipcbbl";
    photo.insert(photo.end(), tail.begin(), tail.end());
    const std::string original = folder / "ShortMechanic.jpg";
    WriteAll(original, photo);
    struct Case {
        const char* writer;
        std::function<std::string(const std::string&)> write;
    };
    const Case cases[] = {
        { "editor save back", [](const std::string& path) { return SaveBack(path); } },
        { "batch", [&](const std::string& path) { return Batch(path, folder / "ShortMechanic-jpeg"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        const std::string path = folder / ("ShortMechanic-" + std::to_string(&c - cases) + ".jpg");
        fs::copy_file(original, path);
        const std::string written = c.write(path);
        ASSERT_FALSE(written.empty());
        const std::vector<uint8_t> saved = ReadAll(written);
        ASSERT_GE(saved.size(), 2u);
        EXPECT_EQ(saved[saved.size() - 2], 0xFF) << "the saved file ends with its picture";
        EXPECT_EQ(saved[saved.size() - 1], 0xD9);
    }
}

// A Canon PowerShot A5 photo keeps its camera data in a CIFF block in an APP0 segment right after
// JFIF, and has no EXIF: the EXIF segment a writer adds goes after both, as exiftool puts it, for
// readers look for CIFF right after JFIF (between them, exiftool reads seven CIFF values less).
TEST_F(CameraMetadata, AnExifBlockAddedToACiffPhotoGoesAfterItsApp0Segments)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    // exiftool's sample of that camera, with its JFIF and CIFF segments and its picture alone.
    const std::vector<uint8_t> sample = ReadAll(CameraSamplePath("ExifTool"));
    std::vector<uint8_t> photo(sample.begin(), sample.begin() + 2);
    size_t at = 2;
    for (; at + 4 <= sample.size() && sample[at + 1] != 0xDA; at += 2 + (size_t(sample[at + 2]) << 8 | sample[at + 3])) {
        const uint8_t marker = sample[at + 1];
        const std::string head(sample.begin() + std::ptrdiff_t(at + 4), sample.begin() + std::ptrdiff_t(at + 9));
        if ((marker == 0xE0 && (head == std::string("JFIF\0", 5) || head.compare(0, 2, "II") == 0)) || marker < 0xE0 || marker > 0xEF)
            photo.insert(photo.end(), sample.begin() + std::ptrdiff_t(at),
                         sample.begin() + std::ptrdiff_t(at + 2 + (size_t(sample[at + 2]) << 8 | sample[at + 3])));
    }
    const std::string text(sample.begin(), sample.end());
    photo.insert(photo.end(), sample.begin() + std::ptrdiff_t(at), sample.begin() + std::ptrdiff_t(text.find("\xFF\xD9", at) + 2));
    const std::string original = folder / "PowerShotA5.jpg";
    WriteAll(original, photo);
    const std::vector<std::string> ciff = LinesOf(MetadataDump(original, true), { "[CIFF]" });
    ASSERT_GE(ciff.size(), 40u);
    ASSERT_EQ(LinesOf(MetadataDump(original, true), { "[IFD0]" }), std::vector<std::string>());
    struct Case {
        const char* writer;
        std::string (*write)(const std::string& path);
        const char* own;
    };
    const Case cases[] = {
        { "keyword tag", AddKeywordTag, "[IFD0]          Exif_0xcf61                     : lake" },
        { "property dialog", SetArtist, "[IFD0]          Artist                          : Bo" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        const std::string path = folder / (std::string(c.writer) + ".jpg");
        fs::copy_file(original, path);
        ASSERT_EQ(c.write(path), path);
        const std::vector<std::string> after = MetadataDump(path, true);
        EXPECT_EQ(LinesOf(after, { "[CIFF]" }), ciff);
        EXPECT_EQ(LinesOf(after, { c.own }).size(), 1u);
        auto warnings = ValidationWarnings({ original, path });
        std::vector<std::string> added;
        for (const std::string& w : warnings[path])
            if (!warnings[original].count(w) && w != "[minor] Unknown IFD0 tag 0xcf61")
                added.push_back(w);
        EXPECT_EQ(added, std::vector<std::string>());
    }
}

// A Konica Minolta photo whose maker note keeps values just past its own declared end (the end of
// 0x0020, 0x0104 and 0x0108, as a DiMAGE Z3 writes them) in an EXIF block with little room left:
// every writer keeps those bytes where the note finds them, as exiftool's own writes do, leaving
// out bytes far from the note that nothing points at when it must make room.
TEST_F(CameraMetadata, ValuesJustPastAMakerNotesEndStayThroughEveryWriter)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    const std::vector<std::string> originals = { CameraSamplePath("MinoltaZ5NoteTail") };
    const std::vector<Writer> writers = Writers();
    const std::vector<WriterRun> runs = WriteEach(originals, writers, true);
    ASSERT_EQ(runs.size(), writers.size());
    std::vector<std::string> written;
    for (const WriterRun& run : runs)
        written.push_back(run.written);
    auto before = ReadWithExifTool(originals), after = ReadWithExifTool(written);
    auto bytesBefore = NoteBytes(originals), bytesAfter = NoteBytes(written);
    // The note's values, the preview after the picture aside (a new picture has none there).
    auto values = [](const std::vector<std::string>& lines) {
        std::vector<std::string> kept;
        for (const std::string& l : lines)
            if (l.rfind("  \"Minolta:", 0) == 0 && l.find("Preview") == std::string::npos)
                kept.push_back(l);
        return kept;
    };
    const std::vector<std::string> was = values(bytesBefore[originals[0]]);
    ASSERT_EQ(std::count_if(was.begin(), was.end(), [](const std::string& l) {
                  return l.rfind("  \"Minolta:Minolta_0x0108\": \"base64:AAMAAQB+ADMAAgClACIAAwCFADY=\"", 0) == 0;
              }), 1);
    for (const WriterRun& run : runs) {
        SCOPED_TRACE(run.writer->name);
        ASSERT_FALSE(run.written.empty());
        EXPECT_EQ(values(bytesAfter[run.written]), was);
        // A new picture has no preview after it: the note says so as exiftool's own deletion of
        // the preview does, by its length.
        std::vector<std::string> warns = run.writer->warns;
        if (run.writer->owns == NewPixelsFields())
            warns.push_back("[minor] MakerNotes:PreviewImageLength is zero");
        const WriteVerdict v = JudgeWrite(before[run.original], after[run.written], OwnsAndDerived(run), warns);
        EXPECT_EQ(v.newWarnings, std::vector<std::string>());
    }
}

// A real Nikon's maker note (a Coolpix E5700's: its own TIFF header, offsets counted from it) in
// a TIFF, as exiftool copies it there: the tag dialog and the property dialog keep its bytes as
// they do in a JPEG, where exiv2 would write the note anew (another version, other sizes), and
// exiftool finds nothing new to warn of.
TEST_F(CameraMetadata, ANikonMakerNoteInATiffKeepsItsBytes)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    const std::string original = folder / "NikonE5700.tif";
    ASSERT_TRUE(Convert("-size 64x48 plasma:fractal -seed 4 -depth 8 -compress none", original));
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -tagsfromfile " + Quote(Exiv2SamplePath("NikonE5700")) + " -all:all "
                    + Quote(original)), 0);
    const std::string note = Output("exiftool -b -MakerNotes " + Quote(original));
    ASSERT_EQ(note.compare(0, 10, std::string("Nikon\0\2\0\0\0", 10)), 0);
    struct Case {
        const char* writer;
        std::string (*write)(const std::string& path);
        const char* own;
    };
    const Case cases[] = {
        { "tag dialog", TagByDialog, "[minor] Unknown IFD0 tag 0xcf61" },
        { "property dialog", SetArtist, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        const std::string path = folder / (std::string(c.writer) + ".tif");
        fs::copy_file(original, path);
        ASSERT_EQ(c.write(path), path);
        EXPECT_TRUE(Output("exiftool -b -MakerNotes " + Quote(path)) == note);
        EXPECT_EQ(LinesOf(MetadataDump(path, true), { "[Nikon]" }), LinesOf(MetadataDump(original, true), { "[Nikon]" }));
        auto warnings = ValidationWarnings({ original, path });
        std::vector<std::string> added;
        for (const std::string& w : warnings[path])
            if (!warnings[original].count(w) && w != c.own)
                added.push_back(w);
        EXPECT_EQ(added, std::vector<std::string>());
    }
}

// Maker notes whose offsets count from a TIFF header of their own may move anywhere: a Nikon
// Coolpix E5700's ("Nikon", version 2, then its header). Every writer of a JPEG or a TIFF carries them byte for byte, the note of the camera's
// JPEG and of a TIFF exiftool made from it, into a JPEG or a TIFF of new pixels as well, and
// exiftool reads every field of the note the same.
TEST_F(CameraMetadata, AMakerNoteWithItsOwnTiffHeaderKeepsEveryByteThroughEveryWriter)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    struct Camera {
        std::string jpeg;
        const char* group;
        size_t header; // where the note's own TIFF header starts
    };
    const Camera cameras[] = { { Exiv2SamplePath("NikonE5700"), "[Nikon]", 10 } };
    const std::string out = folder / "out";
    fs::create_directories(out);
    struct Case {
        const char* writer;
        std::function<std::string(const std::string& path)> write;
        bool jpegOnly;
    };
    const Case cases[] = {
        { "keyword tag", AddKeywordTag, true },
        { "tag dialog", TagByDialog, false },
        { "property dialog", SetArtist, false },
        { "lossless turn", TurnLosslessly, true },
        { "editor save back", [](const std::string& p) { return SaveBack(p); }, false },
        { "editor save as TIFF",
          [](const std::string& p) {
              const std::string t = fs::path(p).replace_extension(".tiff").string();
              fs::copy_file(p, t);
              return SaveBack(t, kImageTypeTiff);
          },
          true },
        { "batch", [&](const std::string& p) { return Batch(p, out); }, false },
    };
    for (const Camera& camera : cameras) {
        const std::string stem = fs::path(camera.jpeg).stem().string();
        const std::string jpeg = folder / (stem + ".jpg");
        fs::copy_file(camera.jpeg, jpeg);
        const std::string tiff = folder / (stem + ".tif");
        ASSERT_TRUE(Convert("-size 64x48 plasma:fractal -seed 4 -depth 8 -compress none", tiff));
        ASSERT_EQ(Shell("exiftool -q -overwrite_original -tagsfromfile " + Quote(jpeg) + " -all:all " + Quote(tiff)), 0);
        const std::string note = Output("exiftool -b -MakerNotes " + Quote(jpeg));
        ASSERT_GT(note.size(), camera.header + 8);
        const std::string header = note.substr(camera.header, 4);
        ASSERT_TRUE(header == std::string("II*\0", 4) || header == std::string("MM\0*", 4)) << stem;
        ASSERT_TRUE(Output("exiftool -b -MakerNotes " + Quote(tiff)) == note) << stem;
        const std::vector<std::string> fields = LinesOf(MetadataDump(jpeg, true), { camera.group });
        ASSERT_GT(fields.size(), 5u) << stem;
        for (const std::string& original : { jpeg, tiff }) {
            for (const Case& c : cases) {
                if (c.jpegOnly && !IsJpeg(original))
                    continue;
                SCOPED_TRACE(original + ", " + c.writer);
                const std::string path = folder / (std::string(c.writer) + "-" + fs::path(original).filename().string());
                fs::copy_file(original, path);
                fs::remove(out + "/" + fs::path(path).filename().replace_extension(".jpg").string());
                const std::string written = c.write(path);
                ASSERT_FALSE(written.empty());
                EXPECT_TRUE(Output("exiftool -b -MakerNotes " + Quote(written)) == note);
                EXPECT_EQ(LinesOf(MetadataDump(written, true), { camera.group }), fields);
            }
        }
    }
}

// A real photo whose IFD0 (or Exif IFD) counts more entries than its EXIF block holds: what a
// reader would take for the rest of them are other bytes. exiftool refuses to write such a block,
// and so do the writers that rewrite it in place, saying the photo is damaged, the file as it was.
TEST_F(CameraMetadata, ABlockWhoseDirectoryRunsPastItsEndIsRefusedByEveryWriterInPlace)
{
    using namespace platform;
    const std::vector<uint8_t> real = ReadAll(CameraSamplePath("FallenLeaf"));
    JpegHead head;
    const uint8_t* tiff = nullptr;
    size_t length = 0;
    ASSERT_TRUE(ReadJpegHead(real.data(), real.size(), head) && FindExifBlock(real.data(), head.segments, tiff, length));
    TiffBytes in(nullptr, 0, true);
    ASSERT_TRUE(TiffBytes::FromHeader(tiff, length, in));
    const uint64_t ifd0 = in.U32(4), exif = in.Pointer(in.FindEntry(ifd0, 0x8769));
    ASSERT_GT(exif, 0u);
    struct Case {
        const char* directory;
        uint64_t at;
    };
    for (const Case& d : { Case { "IFD0", ifd0 }, Case { "Exif IFD", exif } }) {
        // The count made 190 entries more than the rest of the block holds.
        const uint16_t count = uint16_t((length - d.at) / 12 + 190);
        std::vector<uint8_t> damaged = real;
        uint8_t* field = damaged.data() + (tiff - real.data()) + d.at;
        field[in.Little() ? 0 : 1] = uint8_t(count);
        field[in.Little() ? 1 : 0] = uint8_t(count >> 8);
        struct Writer {
            const char* name;
            std::string (*write)(const std::string& path);
        };
        for (const Writer& w : { Writer { "keyword tag", AddKeywordTag }, Writer { "property dialog", SetArtist },
                                 Writer { "lossless turn", TurnLosslessly } }) {
            SCOPED_TRACE(std::string(d.directory) + ", " + w.name);
            const std::string path = folder / (std::string(d.directory) + w.name + ".jpg");
            WriteAll(path, damaged);
            errno = 0;
            EXPECT_EQ(w.write(path), "");
            EXPECT_EQ(errno, EBADMSG) << "the failure names the photo's own bytes";
            EXPECT_EQ(ReadAll(path), damaged);
        }
        if (HaveExifTool()) {
            const std::string path = folder / (std::string(d.directory) + "-exiftool.jpg");
            WriteAll(path, damaged);
            EXPECT_NE(Shell("exiftool -q -q -overwrite_original -Artist=Bo " + Quote(path) + " 2>>\"${TMPDIR:-.}/tool-messages.log\""), 0)
                << "exiftool refuses it too";
        }
    }
}

namespace {

// The photo with a segment put in after its APPn segments (where a profile goes).
std::vector<uint8_t> AfterAppSegments(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& segment)
{
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF)
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(at));
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
    return out;
}

} // namespace

// Real photos whose metadata exiv2 gives up on as a whole, though exiftool reads every field of
// them (with a warning): a profile cut short in its one segment, an EXIF block whose TIFF header
// says 43 instead of 42, a PNG comment that does not inflate. A writer in place refuses such a
// photo, saying it is damaged, and leaves it as it was; a lossless turn, which keeps every block
// as it is, turns one whose EXIF block it reads. A save of new pixels writes the picture and says
// that the photo's own data could not be read; a photo that reads gets no such note.
TEST_F(CameraMetadata, APhotoWhoseMetadataCannotBeReadIsNeverWrittenWithoutItSilently)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    using namespace platform;
    uitest::EnglishTexts english;
    const std::vector<uint8_t> canon = ReadAll(CameraSamplePath("Canon"));
    // A real profile (lcms2's sRGB) cut after 200 bytes: its header still says its whole size.
    std::vector<uint8_t> cut = RgbSpaceProfileBytes(RgbSpace::Srgb);
    ASSERT_GT(cut.size(), 200u);
    cut.resize(200);
    std::vector<uint8_t> profileSegment;
    PutIccSegments(profileSegment, cut);
    std::vector<uint8_t> magic = canon;
    const size_t tiff = std::string(canon.begin(), canon.end()).find(std::string("Exif\0\0", 6)) + 6;
    ASSERT_LT(tiff + 4, magic.size());
    magic[tiff + (magic[tiff] == 'I' ? 2 : 3)] = 43;
    // A PNG of the photo with its EXIF (exiftool's copy), and a comment chunk whose data is no zlib stream.
    const std::string png = folder / "canon.png";
    ASSERT_EQ(Shell("/usr/bin/convert " + Quote(CameraSamplePath("Canon")) + " " + Quote(png) +
                    " && exiftool -q -overwrite_original -tagsfromfile " + Quote(CameraSamplePath("Canon")) +
                    " -all:all " + Quote(png)),
              0);
    std::vector<uint8_t> badComment = ReadAll(png);
    const std::string text = std::string("Comment\0\0", 9) + "not a zlib stream";
    ASSERT_TRUE(InsertAfterPngHeader(badComment, PngChunk("zTXt", std::vector<uint8_t>(text.begin(), text.end()))));

    struct Case {
        const char* name;
        const char* file;
        std::vector<uint8_t> bytes;
        bool unreadable; // false: the photo as the camera wrote it, for comparison
        bool turns;      // the lossless turn reads its EXIF block
    };
    const Case cases[] = {
        { "the camera's photo", "canon.jpg", canon, false, true },
        { "a profile cut short", "profile.jpg", AfterAppSegments(canon, profileSegment), true, true },
        { "TIFF header 43", "magic.jpg", magic, true, false },
        { "PNG comment that does not inflate", "comment.png", badComment, true, false },
    };
    const std::vector<Writer> writers = Writers();
    const Writer& turn = writers[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = folder / c.file;
        WriteAll(original, c.bytes);
        const bool jpeg = IsJpeg(original);
        // exiftool reads the camera's fields and maker note in every one of them.
        EXPECT_EQ(Output("exiftool -s -s -s -Make -Model -Canon:OwnerName " + Quote(original) +
                         " 2>>\"${TMPDIR:-.}/tool-messages.log\""),
                  "Canon\nCanon EOS DIGITAL REBEL\nPhil Harvey");

        // Writers in place.
        struct InPlace {
            const char* name;
            std::string (*write)(const std::string& path);
            bool jpegOnly;
        };
        for (const InPlace& w : { InPlace { "keyword tag", AddKeywordTag, true }, InPlace { "property dialog", SetArtist, false },
                                  InPlace { "lossless turn", TurnLosslessly, true } }) {
            if (w.jpegOnly && !jpeg)
                continue;
            SCOPED_TRACE(w.name);
            const std::string path = folder / (std::string(w.name) + "-" + c.file);
            WriteAll(path, c.bytes);
            errno = 0;
            const std::string written = w.write(path);
            const bool goesAhead = !c.unreadable || (w.write == TurnLosslessly && c.turns);
            if (!goesAhead) {
                EXPECT_EQ(written, "");
                EXPECT_EQ(errno, EBADMSG) << "the failure names the photo's own bytes";
                EXPECT_EQ(ReadAll(path), c.bytes);
                continue;
            }
            ASSERT_EQ(written, path);
            if (w.write == TurnLosslessly) {
                // Every block kept: only the turn's own fields differ.
                auto read = ReadWithExifTool({ original, path });
                const WriteVerdict v = JudgeWrite(read[original], read[path], turn.owns, turn.warns);
                EXPECT_EQ(v.strays, std::vector<std::string>());
                EXPECT_EQ(v.noteChanges, std::vector<std::string>());
            }
        }

        // Saves of new pixels: the picture is written, and the note says what it is without.
        const std::u16string note = *Format(UiText(u"SavedWithoutUnreadable"), U(c.file));
        const std::string saved = folder / (std::string("saved-") + c.file);
        WriteAll(saved, c.bytes);
        MetadataLoss loss;
        EXPECT_EQ(SaveBack(saved, -1, &loss), saved);
        EXPECT_EQ(loss.unreadable, c.unreadable);
        EXPECT_EQ(MetadataLossText(U(c.file), loss), c.unreadable ? note : u"");
        for (const bool toPng : { false, true }) {
            SCOPED_TRACE(toPng ? "batch to PNG" : "batch to JPEG");
            const std::string out = folder / (std::string("batch-") + (toPng ? "png-" : "jpeg-") + c.file);
            w.messages.clear();
            const std::string made = Batch(original, out, toPng);
            ASSERT_FALSE(made.empty());
            const std::u16string name = U(fs::path(made).filename().string());
            std::vector<std::u16string> said;
            for (const MessageRecord& m : w.messages)
                said.push_back(m.text);
            EXPECT_EQ(said, c.unreadable ? std::vector<std::u16string> { std::u16string(UiText(u"batNotes")) + u"\n" +
                                                                          *Format(UiText(u"SavedWithoutUnreadable"), name) }
                                         : std::vector<std::u16string>());
        }
    }
}

// A photo whose EXIF states no version gets one from a save of new pixels: the version its tags
// need, since exiftool (and other readers) call a tag newer than the stated version an error.
TEST_F(CameraMetadata, ANewPixelsSaveStatesTheExifVersionItsTagsNeed)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    struct Case {
        const char* name;
        const char* tags; // exiftool's arguments, from a camera photo without ExifVersion
    };
    const Case cases[] = {
        { "OffsetTimes", "-OffsetTime=+02:00 -OffsetTimeOriginal=+02:00 -OffsetTimeDigitized=+02:00" },
        { "Composite", "-CompositeImage#=2 -OffsetTime=+01:00" },
        { "NoNewTags", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = folder / (std::string(c.name) + ".jpg");
        fs::copy_file(CameraSamplePath("FallenLeaf"), original);
        ASSERT_EQ(Shell("exiftool -q -overwrite_original -ExifVersion= " + std::string(c.tags) + " " + Quote(original)), 0);
        ASSERT_EQ(LinesOf(MetadataDump(original), { "[ExifIFD]       ExifVersion" }), std::vector<std::string>());
        for (bool png : { false, true }) {
            const std::string written = Batch(original, folder / (std::string(c.name) + (png ? "-png" : "-jpeg")), png);
            ASSERT_FALSE(written.empty());
            auto warnings = ValidationWarnings({ original, written });
            std::vector<std::string> added;
            std::set_difference(warnings[written].begin(), warnings[written].end(), warnings[original].begin(),
                                warnings[original].end(), std::back_inserter(added));
            EXPECT_EQ(added, std::vector<std::string>()) << (png ? "PNG" : "JPEG");
        }
    }
}

// exiftool's sample with six trailers stacked after its picture (AFCP, FotoStation, Canon's VRD,
// Photo Mechanic, MIE, Samsung's), cut after the last of them that the installed exiftool knows:
// the writers that keep the trailers keep every entry of each, and the AFCP block's offsets
// still find its entries (exiftool warns when it has to adjust them).
TEST_F(CameraMetadata, StackedTrailersKeepEveryEntryAndTheirOffsetsThroughTheMetadataWriters)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    const std::vector<uint8_t> whole = ReadAll(CameraSamplePath("ExifTool"));
    const std::string text(whole.begin(), whole.end());
    const size_t samsungEnd = text.rfind(std::string("\0\0SEFT", 6));
    ASSERT_NE(samsungEnd, std::string::npos);
    const std::string original = folder / "Stacked.jpg";
    WriteAll(original, std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(samsungEnd + 6)));
    const std::string trailers = "-AFCP:all -FotoStation:all -CanonVRD:all -PhotoMechanic:all -MIE:all -Samsung:all "
                                 "-IPTC:all";
    auto reading = [&](const std::string& path) { return Output("exiftool -a -u -G1 -s " + trailers + " " + Quote(path)); };
    const std::string was = reading(original);
    // exiftool names the AFCP block's IPTC its third IPTC place (after APP13's and FotoStation's).
    for (const char* group : { "[IPTC3]", "AFCP test", "[FotoStation]", "[CanonVRD]", "[PhotoMechanic]", "[MIE-Main]",
                               "[Samsung]" })
        ASSERT_NE(was.find(group), std::string::npos) << group << " in\n" << was;
    struct Case {
        const char* writer;
        std::string (*write)(const std::string& path);
        std::vector<std::string> ownWarnings;
    };
    const Case cases[] = {
        { "keyword tag", AddKeywordTag, { "[minor] Unknown IFD0 tag 0xcf61" } },
        { "tag dialog", TagByDialog, { "[minor] Unknown IFD0 tag 0xcf61" } },
        { "property dialog", SetArtist, {} },
        { "lossless turn", TurnLosslessly, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        const std::string path = folder / (std::string(c.writer) + ".jpg");
        fs::copy_file(original, path);
        ASSERT_EQ(c.write(path), path);
        EXPECT_EQ(reading(path), was);
        auto warnings = ValidationWarnings({ original, path });
        std::vector<std::string> added;
        for (const std::string& w : warnings[path])
            if (!warnings[original].count(w) && std::find(c.ownWarnings.begin(), c.ownWarnings.end(), w) == c.ownWarnings.end())
                added.push_back(w);
        EXPECT_EQ(added, std::vector<std::string>());
    }
}

namespace {

// The JPEG with its EXIF thumbnail's length (IFD1 0x0202) made `more` bytes longer.
bool LengthenThumbnail(std::vector<uint8_t>& jpeg, uint32_t more)
{
    size_t at = 2; // the EXIF segment, found by the segments' lengths
    while (at + 10 <= jpeg.size() && !(jpeg[at + 1] == 0xE1 && std::memcmp(jpeg.data() + at + 4, "Exif\0\0", 6) == 0))
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    if (at + 18 > jpeg.size())
        return false;
    uint8_t* tiff = jpeg.data() + at + 10;
    const size_t size = (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]) - 8;
    const bool little = tiff[0] == 'I';
    auto u16 = [&](size_t at) { return little ? uint32_t(tiff[at] | tiff[at + 1] << 8) : uint32_t(tiff[at] << 8 | tiff[at + 1]); };
    auto u32 = [&](size_t at) { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
    const size_t ifd0 = u32(4);
    if (ifd0 + 2 > size)
        return false;
    const size_t ifd1 = u32(ifd0 + 2 + 12 * u16(ifd0));
    if (ifd1 == 0 || ifd1 + 2 > size)
        return false;
    for (size_t i = 0; i < u16(ifd1); ++i) {
        const size_t entry = ifd1 + 2 + 12 * i;
        if (u16(entry) == 0x0202 && u16(entry + 2) == 4) {
            const uint32_t v = u32(entry + 8) + more;
            for (int b = 0; b < 4; ++b)
                tiff[entry + 8 + size_t(little ? b : 3 - b)] = uint8_t(v >> (8 * b));
            return true;
        }
    }
    return false;
}

} // namespace

// A real Canon EOS 40D photo whose EXIF thumbnail ends where the EXIF block ends, its length
// made 8 bytes too long (as a Canon EOS 20D photo of jhead's test data has it): the writers that
// keep the thumbnail keep the part inside the block, the bytes exiftool keeps when it writes
// the same file, instead of losing it whole.
TEST_F(CameraMetadata, AThumbnailRunningPastTheExifBlockKeepsThePartInsideIt)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    std::vector<uint8_t> photo = ReadAll(Exiv2SamplePath("Canon40D"));
    ASSERT_TRUE(LengthenThumbnail(photo, 8));
    const std::string original = folder / "LongThumbnail.jpg", reference = folder / "exiftool.jpg";
    WriteAll(original, photo);
    WriteAll(reference, photo);
    ASSERT_EQ(Shell("exiftool -q -q -overwrite_original -Artist=Bo " + Quote(reference)), 0);
    auto thumbnail = [](const std::string& path) {
        return Output("exiftool -b -ThumbnailImage " + Quote(path) + " | od -An -tx1 | md5sum") + " " +
               Output("exiftool -s3 -ThumbnailLength " + Quote(path));
    };
    const std::string expected = thumbnail(reference);
    ASSERT_NE(expected.find("4492"), std::string::npos) << expected << " (the part inside the block)";
    struct Case {
        const char* writer;
        std::string (*write)(const std::string& path);
    };
    for (const Case& c : { Case { "keyword tag", AddKeywordTag }, Case { "tag dialog", TagByDialog },
                           Case { "property dialog", SetArtist } }) {
        SCOPED_TRACE(c.writer);
        const std::string path = folder / (std::string(c.writer) + ".jpg");
        fs::copy_file(original, path);
        ASSERT_EQ(c.write(path), path);
        EXPECT_EQ(thumbnail(path), expected);
    }
}

// A batch to JPEG of real camera photos that had EXIF thumbnails (one turned by its Orientation):
// each written file's thumbnail is of its own picture, made from the rows beside the encoder.
TEST_F(CameraMetadata, ABatchToJpegGivesEachPhotoAThumbnailOfItsSavedPicture)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    for (const char* name : { "Canon6D", "Canon300D" }) {
        SCOPED_TRACE(name);
        const std::string original = folder / (std::string(name) + ".jpg");
        fs::copy_file(Exiv2SamplePath(name), original);
        const std::string written = Batch(original, folder / (std::string(name) + "-out"));
        ASSERT_FALSE(written.empty());
        ASSERT_NO_FATAL_FAILURE(ExpectThumbnailOfSavedPicture(written, folder / (std::string(name) + "-thumb.jpg")));
    }
}
