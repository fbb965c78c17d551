#include "imaging/DocStream.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/PhotoHeader.h"

#include "platform/ImageMetadata.h"
#include "platform/PhotoSource.h"
#include "platform/PngChunks.h"
#include "platform/Text.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace testutil;

namespace {

std::u16string Wide(const char16_t* text) { return text ? std::u16string(text) : u"<null>"; }
std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

struct Photo {
    TempFolder dir;
    std::string path;
    explicit Photo(const std::string& exiftoolArgs, const std::string& name = "photo.jpg") : path(dir / name)
    {
        EXPECT_TRUE(Convert("-size 32x24 gradient:white-black", path));
        if (!exiftoolArgs.empty()) {
            EXPECT_EQ(Shell("exiftool -overwrite_original " + exiftoolArgs + " " + Quote(path)), 0);
        }
    }
    std::u16string Path() const { return U16(path); }
};

} // namespace

TEST(ImageInfo, ColourSpaceOfUncalibratedFiles)
{
    struct Case { const char* args; uint16_t expected; };
    const Case cases[] = {
        { "-ColorSpace#=65535 -Make=Zcam", 2 },      // camera files in Adobe RGB say "uncalibrated"
        { "-ColorSpace#=65535", kColorSpaceUncalibrated },
        { "-ColorSpace#=1 -Make=Zcam", 1 },
        { "", kExifUnsetShort },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Photo photo(c.args);
        ImageInfo info;
        ASSERT_EQ(info.ReadFile(photo.Path().c_str()), 1);
        EXPECT_EQ(info.colorSpace, c.expected);
        EXPECT_EQ(info.width, 32);
        EXPECT_EQ(info.height, 24);
        EXPECT_EQ(Wide(info.fileName), u"photo.jpg");
        EXPECT_GT(info.fileSize, 0u);
        EXPECT_GE(info.fileTime.year, 2020);
    }
}

TEST(ImageInfo, ExposureFromApexValuesOnlyWhenMissing)
{
    Photo both("-ExposureTime=1/200 -ShutterSpeedValue#=3 -FNumber=2.8 -ApertureValue#=6");
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(both.Path().c_str()), 1);
    EXPECT_EQ(info.exposureTime, (ExifRational { 1, 200 }));
    EXPECT_EQ(double(info.fNumber.numerator) / info.fNumber.denominator, 2.8);

    Photo apexOnly("-ShutterSpeedValue#=0.005 -ApertureValue#=4"); // APEX 7.64386 and 4
    ASSERT_EQ(info.ReadFile(apexOnly.Path().c_str()), 1);
    EXPECT_EQ(info.exposureTime, (ExifRational { 50, 10000 }));
    EXPECT_EQ(info.fNumber, (ExifRational { 40000, 10000 }));
}

TEST(ImageInfo, MetadataBytesCountOnlyItemsThatFillAField)
{
    // JPEG size targets subtract these bytes: each item that fills a field adds its length
    // + 12; orientation, DateTime, the maker note, tag 41483, unknown items and APEX values
    // that come after the real value add nothing.
    struct Item { uint32_t id; uint16_t type; uint32_t length; };
    struct Case { const char* name; std::vector<Item> items; uint32_t bytes; };
    const Case cases[] = {
        { "text", { { kTagMake, 2, 5 } }, 17 },
        { "orientation", { { kTagOrientation, 3, 2 } }, 0 },
        { "DateTime", { { kTagDateTime, 2, 20 } }, 0 },
        { "DateTimeOriginal", { { kTagDateTimeOriginal, 2, 20 } }, 32 },
        { "41483", { { kTagExposureIndex, 5, 8 } }, 0 },
        { "maker note", { { kTagMakerNote, 7, 40 } }, 0 },
        { "user comment", { { kTagUserComment, 7, 10 } }, 22 },
        { "unknown", { { 40000, 7, 10 } }, 0 },
        { "colour space", { { kTagColorSpace, 3, 2 } }, 14 },
        { "GPS latitude", { { kTagGpsLatitude, 5, 24 } }, 36 },
        { "GPS latitude of two values", { { kTagGpsLatitude, 5, 16 } }, 0 },
        { "time, then APEX", { { kTagExposureTime, 5, 8 }, { kTagShutterSpeedValue, 10, 8 } }, 20 },
        { "APEX, then time", { { kTagShutterSpeedValue, 10, 8 }, { kTagExposureTime, 5, 8 } }, 40 },
        { "aperture only", { { kTagApertureValue, 5, 8 } }, 20 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info;
        for (const Item& item : c.items) {
            std::vector<uint8_t> value(item.length, 1);
            if (item.type == 2)
                value.back() = 0;
            ASSERT_TRUE(info.AddProperty(item.id, item.type, value.data(), item.length));
        }
        DecodeExifFields(info);
        EXPECT_EQ(info.metadataBytes, c.bytes);
        EXPECT_EQ(info.GetMetadataSize(1), c.bytes + 256);
    }
}

TEST(ImageInfo, ReadsFieldsAndKeepsItems)
{
    Photo photo("-Make=Zcam '-Model=Z 1' -Artist=Ann -ISO=800 -ExposureCompensation=-0.7 -EXIF:Flash#=16"
                " -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=9.25 -GPSLongitudeRef=W"
                " '-DateTimeOriginal=2013:07:04 18:30:05' -Orientation#=8 -StandardOutputSensitivity=100"
                " -XResolution=300");
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(photo.Path().c_str()), 1);
    EXPECT_EQ(Wide(info.make), u"Zcam");
    EXPECT_EQ(Wide(info.model), u"Z 1");
    EXPECT_EQ(Wide(info.artist), u"Ann");
    EXPECT_EQ(info.isoSpeedRatings, 800);
    EXPECT_EQ(info.flash, 16);
    EXPECT_LT(info.exposureBiasValue.numerator, 0);
    EXPECT_EQ(info.gpsLatitudeRef, 'N');
    EXPECT_EQ(info.gpsLongitudeRef, 'W');
    EXPECT_EQ(info.gpsLatitude[0], (ExifRational { 48, 1 }));
    EXPECT_EQ(info.gpsLatitude[1], (ExifRational { 30, 1 }));
    EXPECT_EQ(info.dateTimeOriginal, (SystemTime { 2013, 7, 0, 4, 18, 30, 5, 0 }));
    EXPECT_EQ(info.orientation, 8);
    // Four-byte items are kept (StandardOutputSensitivity, a LONG 100), the EXIF version the
    // tags follow and the print resolution (a save of new pixels states it again); skipped layout
    // tags and the pointers to the directories are not.
    const ExifProperty* sensitivity = info.FindProperty(34865);
    ASSERT_NE(sensitivity, nullptr);
    EXPECT_EQ(sensitivity->type, 4);
    EXPECT_EQ(sensitivity->kind, 2u);
    EXPECT_EQ(sensitivity->count, 1u);
    ASSERT_EQ(sensitivity->length, 4u);
    EXPECT_EQ(std::vector<uint8_t>(sensitivity->Value(), sensitivity->Value() + 4), (std::vector<uint8_t> { 100, 0, 0, 0 }));
    ASSERT_NE(info.FindProperty(36864), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.FindProperty(36864)->Value()), 4),
              ExifTool("-b -ExifVersion", photo.path));
    const ExifProperty* resolution = info.FindProperty(282);
    ASSERT_NE(resolution, nullptr);
    ASSERT_EQ(resolution->length, 8u);
    uint32_t numerator = 0, denominator = 0;
    std::memcpy(&numerator, resolution->Value(), 4); // little-endian, as the items hold them
    std::memcpy(&denominator, resolution->Value() + 4, 4);
    ASSERT_NE(denominator, 0u);
    EXPECT_EQ(std::to_string(numerator / denominator), ExifTool("-XResolution", photo.path));
    EXPECT_EQ(info.FindProperty(273), nullptr); // StripOffsets
    EXPECT_EQ(info.FindProperty(34665), nullptr);
    EXPECT_EQ(info.FindProperty(34853), nullptr);
    ASSERT_NE(info.FindProperty(271), nullptr);
    EXPECT_EQ(info.FindProperty(271)->kind, 5u);
    EXPECT_EQ(info.FindProperty(2)->count, 3u);
    EXPECT_GT(info.metadataBytes, 0u);
}

TEST(ImageInfo, ParsesExifDates)
{
    struct Case { const char* text; SystemTime expected; };
    const Case cases[] = {
        { "2013:07:04 18:30:05", { 2013, 7, 0, 4, 18, 30, 5, 0 } },
        { "2013::07  04 18:30:05", { 2013, 7, 0, 4, 18, 30, 5, 0 } }, // runs of separators
        { "1979:07:04 18:30:05", {} },
        { "2013:13:04 18:30:05", {} },
        { "2013:07:04 18:75:05", {} },
        { "2101:01:01 00:00:00", {} },
        { "    :  :     :  :  ", {} },
        { "", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseExifDateTime(c.text), c.expected) << c.text;
    std::string longToken(80, '1');
    EXPECT_EQ(ParseExifDateTime(longToken.c_str()), SystemTime());
}

TEST(ImageInfo, BigItemsAndThumbnail)
{
    // A TIFF can carry items beyond a JPEG segment's 64 KB.
    TempFolder dir;
    std::string path = dir / "big.tif";
    ASSERT_TRUE(Convert("-size 8x8 xc:gray", path));
    std::string big(70000, 'x');
    std::string thumb = dir / "thumb.jpg";
    ASSERT_TRUE(Convert("-size 16x12 xc:blue", thumb));
    ASSERT_EQ(Shell("exiftool -overwrite_original -ImageDescription=" + big + " -Artist=Bo " + Quote(path)), 0);
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(U16(path).c_str()), 1);
    EXPECT_EQ(info.FindProperty(270), nullptr);
    EXPECT_EQ(info.imageDescription, nullptr);
    EXPECT_EQ(Wide(info.artist), u"Bo");

    Photo photo("'-ThumbnailImage<=" + thumb + "'");
    ImageInfo withThumb;
    ASSERT_EQ(withThumb.ReadFile(photo.Path().c_str()), 1);
    const ExifProperty* t = withThumb.FindProperty(kTagThumbnailData);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(t->length, 255u); // kept in a heap copy
    EXPECT_EQ(t->Value()[0], 0xFF);
    EXPECT_EQ(t->Value()[t->length], 0);
    // Only thumbnail data: nothing counts for the output size.
    ImageInfo onlyThumb;
    ASSERT_TRUE(onlyThumb.AddProperty(kTagThumbnailData, 1, std::vector<uint8_t>(5000, 7).data(), 5000));
    EXPECT_EQ(onlyThumb.GetMetadataSize(2), 256u);
    EXPECT_EQ(onlyThumb.GetMetadataSize(1), 256u);
    EXPECT_EQ(onlyThumb.GetMetadataSize(7), 256u);
    ASSERT_TRUE(onlyThumb.AddProperty(271, 2, reinterpret_cast<const uint8_t*>("Zcam"), 5));
    EXPECT_EQ(onlyThumb.GetMetadataSize(2), 256u + 17);
}

TEST(ImageInfo, SaveAppliesEditedFieldsAndKeepsColourSpace)
{
    Photo photo("-ColorSpace#=2 -Make=Zcam -ISO=100 -ShutterSpeedValue#=5");
    std::vector<uint8_t> scan = JpegScanData(ReadAll(photo.path));
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(photo.Path().c_str()), 1);
    delete[] info.artist;
    info.artist = new char16_t[] { u'Z', u'\u00F6', u'e', 0 };
    info.exposureBiasValue = ExifSRational { -7, 10 };
    info.isoSpeedRatings = kExifUnsetShort;          // unset fields are removed
    info.exposureTime = ExifRational { 1, 100 };     // an edited time takes its APEX twin along
    info.dateTimeOriginal = SystemTime { 2020, 2, 0, 29, 23, 59, 58, 0 };
    ASSERT_EQ(SaveImageProperties(photo.Path().c_str(), info), 1);

    EXPECT_EQ(ExifTool("-Artist", photo.path), "Zöe");
    EXPECT_EQ(ExifTool("-ExposureCompensation", photo.path), "-0.7");
    EXPECT_EQ(ExifTool("-ISO", photo.path), "");
    EXPECT_EQ(ExifTool("-ShutterSpeedValue", photo.path), "");
    EXPECT_EQ(ExifTool("-ExposureTime", photo.path), "0.01");
    EXPECT_EQ(ExifTool("-DateTimeOriginal", photo.path), "2020:02:29 23:59:58");
    EXPECT_EQ(ExifTool("-ColorSpace", photo.path), "2"); // metadata-only: the colour space stays
    EXPECT_EQ(JpegScanData(ReadAll(photo.path)), scan);

    ImageInfo again;
    ASSERT_EQ(again.ReadFile(photo.Path().c_str()), 1);
    EXPECT_EQ(Wide(again.artist), u"Zöe");
    EXPECT_EQ(again.exposureBiasValue, (ExifSRational { -7, 10 }));

    // Types without metadata support are refused.
    const std::string bmp = photo.path + ".bmp";
    EXPECT_EQ(SaveImageProperties(std::u16string(bmp.begin(), bmp.end()).c_str(), info), 0);
}

TEST(ImageInfo, RewritesKeepDatesTheProgramCannotShow)
{
    // A scan dated before 1980 reads as "no date"; adding a keyword must not delete its date,
    // while a readable date that the user cleared is removed.
    Photo photo("'-DateTimeOriginal=1975:06:01 12:00:00' '-ModifyDate=2019:03:04 05:06:07'");
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(photo.Path().c_str()), 1);
    EXPECT_EQ(info.dateTimeOriginal.year, 0);
    EXPECT_EQ(info.dateTime.year, 2019);
    ASSERT_EQ(info.AddTag(photo.Path().c_str(), u"slides"), 1);
    EXPECT_EQ(ExifTool("-DateTimeOriginal", photo.path), "1975:06:01 12:00:00");
    EXPECT_EQ(ExifTool("-ModifyDate", photo.path), "2019:03:04 05:06:07");

    ASSERT_EQ(info.ReadFile(photo.Path().c_str()), 1);
    info.dateTime = SystemTime();
    ASSERT_EQ(SaveImageProperties(photo.Path().c_str(), info), 1);
    EXPECT_EQ(ExifTool("-ModifyDate", photo.path), "");
    EXPECT_EQ(ExifTool("-DateTimeOriginal", photo.path), "1975:06:01 12:00:00");
    EXPECT_EQ(ExifTool("-u -IFD0:Exif_0xcf61", photo.path), "slides");
}

TEST(ImageInfo, WriteBackPutsKeptItemsIntoTheSavedFile)
{
    TempFolder dir;
    Photo original("-Make=Zcam -GPSLatitude=10 -GPSLatitudeRef=S -ColorSpace#=2");
    std::string thumb = dir / "t.jpg";
    ASSERT_TRUE(Convert("-size 16x12 xc:blue", thumb));
    ASSERT_EQ(Shell("exiftool -overwrite_original '-ThumbnailImage<=" + thumb + "' " + Quote(original.path)), 0);
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(original.Path().c_str()), 1);
    ASSERT_NE(info.FindProperty(kTagThumbnailData), nullptr);

    std::string saved = dir / "saved.jpg";
    ASSERT_TRUE(Convert("-size 20x10 xc:red", saved));
    ASSERT_EQ(info.WriteBack(U16(saved).c_str()), 1);
    EXPECT_EQ(ExifTool("-Make", saved), "Zcam");
    EXPECT_EQ(ExifTool("-GPSLatitudeRef", saved), "S");
    EXPECT_EQ(ExifTool("-ColorSpace", saved), "1"); // the program wrote sRGB pixels
    // The blue thumbnail of the old picture gives way to one of the saved red one, as large as
    // the picture (it is smaller than a thumbnail).
    const std::string newThumb = dir / "new.jpg";
    ASSERT_EQ(std::system(("exiftool -b -ThumbnailImage " + Quote(saved) + " > " + Quote(newThumb)).c_str()), 0);
    EXPECT_NE(ReadAll(newThumb), ReadAll(thumb));
    EXPECT_EQ(Output("convert " + Quote(newThumb) + " -format '%wx%h %[fx:int(255*mean.r+0.5)] %[fx:int(255*mean.b+0.5)]' info:"),
              "20x10 254 0");

    EXPECT_EQ(info.WriteBack(u"/nonexistent/file.bmp"), 1); // nothing to do for other types
    EXPECT_EQ(info.WriteBack(U16(dir / "missing.jpg").c_str()), 0);
}

TEST(ImageInfo, WriteBackIntoATiffKeepsItsPictureLayout)
{
    // The items of a grey 16-bit LZW TIFF put into the colour 8-bit TIFF saved from it: the
    // saved file's own layout tags (bits, compression, colour model) must stay, or it no
    // longer decodes as what was saved.
    TempFolder dir;
    std::string source = dir / "source.tif";
    std::string saved = dir / "saved.tif";
    ASSERT_TRUE(Convert("-size 24x16 gradient:white-black -colorspace Gray -depth 16 -compress LZW", source));
    ASSERT_EQ(Shell("exiftool -overwrite_original -Make=Zcam " + Quote(source)), 0);
    ASSERT_TRUE(Convert("-size 20x10 gradient:red-blue -depth 8 -compress None", saved));
    std::string pixels = Output("/usr/bin/convert " + Quote(saved) + " rgba:- | md5sum");
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(U16(source).c_str()), 1);
    ASSERT_NE(info.FindProperty(258), nullptr); // BitsPerSample is among the kept items
    ASSERT_EQ(info.WriteBack(U16(saved).c_str()), 1);
    EXPECT_EQ(ExifTool("-Make", saved), "Zcam");
    EXPECT_EQ(ExifTool("-BitsPerSample", saved), "8 8 8");
    EXPECT_EQ(ExifTool("-Compression", saved), "1");
    EXPECT_EQ(Output("/usr/bin/convert " + Quote(saved) + " rgba:- | md5sum"), pixels);
}

TEST(ImageInfo, AddTag)
{
    struct Case { const char* existing; const char16_t* keyword; int result; const char* after; };
    const Case cases[] = {
        { "", u"sea", 1, "sea" },
        { "Beach sea", u"beach", 0, "Beach sea" },        // already there, any case
        { "Beach sea", u"dunes", 1, "Beach sea dunes" },
        { "Beach", u"two words", 0, "Beach" },             // not a single keyword: not added
        { "Beach", u"abcdefghijklmnopqrstuvwxyzabcdefg", 0, "Beach" }, // 33 characters
        { "", u"", 0, "" },
        // Letters a-z fold, as the tag albums fold them; other letters count as they stand.
        { "\xC3\x89t\xC3\xA9 plage", u"\u00C9T\u00E9", 0, "\xC3\x89t\xC3\xA9 plage" },
        { "\xC3\x89t\xC3\xA9", u"\u00E9t\u00E9", 1, "\xC3\x89t\xC3\xA9 \xC3\xA9t\xC3\xA9" },
        { "Beach", u"abcdefghijklmnopqrstuvwxyzabcdef", 1, "Beach abcdefghijklmnopqrstuvwxyzabcdef" }, // 32
        // Whole words only: a tag inside a longer one is another tag.
        { "seaside", u"sea", 1, "seaside sea" },
        { "Seaside sea", u"SEA", 0, "Seaside sea" },
        // The word rules hold for the first tag as well.
        { "", u"abcdefghijklmnopqrstuvwxyzabcdefg", 0, "" },
        { "", u"two words", 0, "" },
        { "", u"tab\tbed", 0, "" },
        { "", u"line\nfeed", 0, "" },
        { "", u"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
              u"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", 1,
          "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
          "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" }, // 32 characters, 64 bytes
        { "", u"\xD800x", 0, "" }, // half a surrogate pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        Photo photo("");
        if (*c.existing) {
            // exiftool cannot create unknown tags; write it the way the program does.
            platform::ImageMetadata meta;
            ASSERT_TRUE(meta.ReadFile(photo.path));
            std::vector<uint8_t> v(c.existing, c.existing + std::strlen(c.existing) + 1);
            ASSERT_TRUE(meta.Set(platform::PropertyItem { kTagPhotoTags, 2, v }));
            ASSERT_TRUE(meta.WriteFile(photo.path));
        }
        std::vector<uint8_t> before = ReadAll(photo.path);
        ImageInfo info;
        EXPECT_EQ(info.AddTag(photo.Path().c_str(), c.keyword), c.result);
        EXPECT_EQ(ExifTool("-u -IFD0:Exif_0xcf61", photo.path), c.after);
        if (!c.result)
            EXPECT_EQ(ReadAll(photo.path), before);
        else
            EXPECT_EQ(JpegScanData(ReadAll(photo.path)), JpegScanData(before));
    }
    // The tag holds at most 255 bytes: a keyword that would make it longer is refused rather
    // than cut off, also where characters outside ASCII take two bytes each.
    const std::string e120 = [] { std::string s; for (int i = 0; i < 120; ++i) s += "\xC3\xA9"; return s; }();
    const Case limits[] = {
        { nullptr, u"dunes", 1, nullptr }, // 249 + 1 + 5 = 255
        { nullptr, u"dunes", 0, nullptr }, // 250 + 1 + 5 = 256
        { nullptr, u"dunes", 1, nullptr }, // 240 bytes + 1 + 5 = 246 bytes (126 characters)
        { nullptr, u"dunesdunesdunes", 0, nullptr }, // 256 bytes (136 characters)
    };
    const std::string existing[] = { std::string(249, 'x'), std::string(250, 'x'), e120, e120 };
    for (size_t i = 0; i < std::size(limits); ++i) {
        SCOPED_TRACE(i);
        Photo photo("");
        platform::ImageMetadata meta;
        ASSERT_TRUE(meta.ReadFile(photo.path));
        std::vector<uint8_t> v(existing[i].begin(), existing[i].end());
        v.push_back(0);
        ASSERT_TRUE(meta.Set(platform::PropertyItem { kTagPhotoTags, 2, v }));
        ASSERT_TRUE(meta.WriteFile(photo.path));
        std::vector<uint8_t> before = ReadAll(photo.path);
        ImageInfo info;
        EXPECT_EQ(info.AddTag(photo.Path().c_str(), limits[i].keyword), limits[i].result);
        std::string expected = limits[i].result ? existing[i] + " " + platform::Utf16ToUtf8(limits[i].keyword) : existing[i];
        EXPECT_EQ(ExifTool("-u -IFD0:Exif_0xcf61", photo.path), expected);
        ImageInfo again;
        ASSERT_EQ(again.ReadFile(photo.Path().c_str()), 1);
        EXPECT_EQ(Wide(again.photoTags), U16(expected));
        if (!limits[i].result) {
            EXPECT_EQ(ReadAll(photo.path), before);
        }
    }

    // Only JPEG files take tags.
    TempFolder dir;
    std::string png = dir / "p.png";
    ASSERT_TRUE(Convert("-size 4x4 xc:red", png));
    ImageInfo info;
    EXPECT_EQ(info.AddTag(U16(png).c_str(), u"sea"), 0);
}

namespace {

// The marker segments of a JPEG before its scan, and the rest from the scan on.
struct JpegParts {
    std::vector<std::vector<uint8_t>> segments;
    std::vector<uint8_t> rest;
};

JpegParts SplitJpeg(const std::vector<uint8_t>& file)
{
    JpegParts parts;
    size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF && file[pos + 1] != 0xDA) {
        const size_t length = size_t(file[pos + 2]) << 8 | file[pos + 3];
        parts.segments.emplace_back(file.begin() + long(pos), file.begin() + long(pos + 2 + length));
        pos += 2 + length;
    }
    parts.rest.assign(file.begin() + long(pos), file.end());
    return parts;
}

std::vector<uint8_t> JoinJpeg(const std::vector<std::vector<uint8_t>>& segments, const std::vector<uint8_t>& rest)
{
    std::vector<uint8_t> out = {0xFF, 0xD8};
    for (const auto& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::vector<uint8_t> Segment(uint8_t marker, const std::string& body)
{
    std::vector<uint8_t> s = {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

} // namespace

// A tag added by reading the file once and splicing from those bytes must leave the file as a
// read, a tag text change and SaveImageProperties did, byte for byte, whatever the file holds.
TEST(ImageInfo, AddTagFromOneReadWritesTheBytesOfTheFullRewrite)
{
    TempFolder dir;
    const std::string thumb = dir / "thumb.jpg";
    ASSERT_TRUE(Convert("-size 16x12 gradient:red-blue", thumb));
    // Segment orders exiftool and converters do not make: EXIF after XMP and a comment, an
    // application segment of no known kind before JFIF.
    auto reorder = [](const std::string& path, const std::function<void(JpegParts&)>& change) {
        JpegParts parts = SplitJpeg(ReadAll(path));
        change(parts);
        const std::vector<uint8_t> out = JoinJpeg(parts.segments, parts.rest);
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(out.data(), 1, out.size(), f), out.size());
        std::fclose(f);
    };
    auto isExif = [](const std::vector<uint8_t>& s) { return s[1] == 0xE1 && s.size() > 10 && std::memcmp(&s[4], "Exif", 4) == 0; };
    struct Case {
        const char* why;
        std::string exiftool;
        std::string existingTags;
        std::function<void(JpegParts&)> change;
    };
    const Case cases[] = {
        {"no metadata at all", "", "", nullptr},
        {"camera EXIF", "-Make=Zcam -Model=Z1 '-DateTimeOriginal=2020:05:06 07:08:09' -ISO=400 -FNumber=5.6", "", nullptr},
        {"EXIF with a thumbnail and GPS", "-Make=Zcam '-ThumbnailImage<=" + thumb + "' -GPSLatitude=33.9 -GPSLatitudeRef=S",
         "", nullptr},
        {"XMP and IPTC beside EXIF", "-Make=Zcam -XMP-dc:Subject=old -IPTC:Keywords=kw", "", nullptr},
        {"XMP only", "-XMP-dc:Subject=old", "", nullptr},
        {"tags already there", "-Make=Zcam", "Beach sea", nullptr},
        {"EXIF after XMP and a comment", "-Make=Zcam -XMP-dc:Subject=old -Comment=hello", "sea",
         [&](JpegParts& p) {
             std::stable_partition(p.segments.begin(), p.segments.end(), [&](const auto& s) { return !isExif(s); });
         }},
        {"an unknown application segment first", "-Make=Zcam", "",
         [&](JpegParts& p) { p.segments.insert(p.segments.begin(), Segment(0xE9, "odd\0segment")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string a = dir / "a.jpg", b = dir / "b.jpg";
        ASSERT_TRUE(Convert("-size 64x48 plasma:fractal -seed 3 -quality 85", a));
        if (!c.exiftool.empty()) {
            ASSERT_EQ(Shell("exiftool -q -overwrite_original " + c.exiftool + " " + Quote(a)), 0);
        }
        if (!c.existingTags.empty()) {
            platform::ImageMetadata meta;
            ASSERT_TRUE(meta.ReadFile(a));
            std::vector<uint8_t> v(c.existingTags.begin(), c.existingTags.end());
            v.push_back(0);
            ASSERT_TRUE(meta.Set(platform::PropertyItem{kTagPhotoTags, 2, v}));
            ASSERT_TRUE(meta.WriteFile(a));
        }
        if (c.change)
            reorder(a, c.change);
        ASSERT_EQ(Shell("cp " + Quote(a) + " " + Quote(b)), 0);
        const std::vector<uint8_t> original = ReadAll(b);

        // The rewrite as it was: the fields read, the text changed, the file read and rewritten.
        ImageInfo old;
        ASSERT_EQ(old.ReadFile(U16(a).c_str()), 1);
        const std::u16string text = c.existingTags.empty() ? u"trip" : U16(c.existingTags) + u" trip";
        delete[] old.photoTags;
        old.photoTags = new char16_t[text.size() + 1];
        std::copy(text.c_str(), text.c_str() + text.size() + 1, old.photoTags);
        ASSERT_EQ(SaveImageProperties(U16(a).c_str(), old), 1);

        ImageInfo once;
        std::vector<uint8_t> written;
        ASSERT_EQ(once.AddTag(U16(b).c_str(), u"trip", written, false), 1);
        const std::vector<uint8_t> want = ReadAll(a);
        EXPECT_EQ(ReadAll(b), want);
        EXPECT_EQ(written, want);
        EXPECT_EQ(Wide(once.photoTags), text);
        EXPECT_EQ(JpegScanData(written), JpegScanData(original));
        EXPECT_EQ(ExifTool("-u -IFD0:Exif_0xcf61", b), platform::Utf16ToUtf8(text));
    }
}

TEST(ImageInfo, ForeignTagsAreNeverCut)
{
    // Tags another program wrote stay byte for byte through an edit of other fields: longer
    // than the program writes, not UTF-8, or without a terminator.
    struct Case { const char* name; std::vector<uint8_t> item; };
    std::vector<uint8_t> longItem(300, 'x');
    longItem[100] = ' ';
    longItem.push_back(0);
    const Case cases[] = {
        { "300 bytes", longItem },
        { "Windows-1252", { 'c', 'a', 'f', 0xE9, ' ', 'p', 'l', 'a', 'g', 'e', 0 } },
        { "unterminated", { 's', 'e', 'a', ' ', 'b', 'o', 'a', 't' } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Photo photo("");
        {
            platform::ImageMetadata meta;
            ASSERT_TRUE(meta.ReadFile(photo.path));
            ASSERT_TRUE(meta.Set(platform::PropertyItem { kTagPhotoTags, 2, c.item }));
            ASSERT_TRUE(meta.WriteFile(photo.path));
        }
        std::vector<uint8_t> stored;
        {
            platform::ImageMetadata meta;
            ASSERT_TRUE(meta.ReadFile(photo.path));
            ASSERT_NE(meta.Find(kTagPhotoTags), nullptr);
            stored = meta.Find(kTagPhotoTags)->value;
        }
        ImageInfo info;
        ASSERT_EQ(info.ReadFile(photo.Path().c_str()), 1);
        ASSERT_NE(info.photoTags, nullptr);
        delete[] info.model;
        info.model = new char16_t[5] { u'Z', u'c', u'a', u'm', 0 };
        ASSERT_EQ(SaveImageProperties(photo.Path().c_str(), info), 1);
        EXPECT_EQ(ExifTool("-Model", photo.path), "Zcam");
        platform::ImageMetadata after;
        ASSERT_TRUE(after.ReadFile(photo.path));
        ASSERT_NE(after.Find(kTagPhotoTags), nullptr);
        EXPECT_EQ(after.Find(kTagPhotoTags)->value, stored);
    }

    // Changed tags that do not fit are refused, the file untouched; 255 bytes fit.
    Photo photo("-Model=Zcam");
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(photo.Path().c_str()), 1);
    const std::vector<uint8_t> before = ReadAll(photo.path);
    std::u16string tooLong(256, u'y');
    info.photoTags = new char16_t[tooLong.size() + 1];
    std::copy(tooLong.c_str(), tooLong.c_str() + tooLong.size() + 1, info.photoTags);
    EXPECT_EQ(SaveImageProperties(photo.Path().c_str(), info), 0);
    EXPECT_EQ(ReadAll(photo.path), before);
    info.photoTags[255] = 0;
    EXPECT_EQ(SaveImageProperties(photo.Path().c_str(), info), 1);
    EXPECT_EQ(ExifTool("-u -IFD0:Exif_0xcf61", photo.path), std::string(255, 'y'));

    // A keyword added to tags over the limit is refused rather than cutting them.
    Photo full("");
    {
        platform::ImageMetadata meta;
        ASSERT_TRUE(meta.ReadFile(full.path));
        ASSERT_TRUE(meta.Set(platform::PropertyItem { kTagPhotoTags, 2, longItem }));
        ASSERT_TRUE(meta.WriteFile(full.path));
    }
    const std::vector<uint8_t> fullBefore = ReadAll(full.path);
    ImageInfo adder;
    EXPECT_EQ(adder.AddTag(full.Path().c_str(), u"sea"), 0);
    EXPECT_EQ(ReadAll(full.path), fullBefore);
}

TEST(ImageInfo, CopyFromDuplicatesTextsNotItems)
{
    Photo photo("-Make=Zcam -Artist=Ann -Orientation#=6");
    ImageInfo a;
    ASSERT_EQ(a.ReadFile(photo.Path().c_str()), 1);
    ImageInfo b;
    b.CopyFrom(a);
    EXPECT_EQ(Wide(b.make), u"Zcam");
    EXPECT_NE(b.make, a.make);
    EXPECT_TRUE(b.properties.empty());
    EXPECT_EQ(b.orientation, 0);
    EXPECT_EQ(b.metadataBytes, 0u);
    EXPECT_EQ(b.width, 32);
    EXPECT_EQ(Wide(b.fileName), u"photo.jpg");
}

TEST(ImageInfo, TextsFromOtherProgramsAndOldCameras)
{
    const uint8_t utf8[] = { 'Z', 0xC3, 0xB6, 'e', 0 };
    const uint8_t cp1252[] = { 'Z', 0xF6, 'e', ' ', 0x80, 0 };
    char16_t* a = DecodeExifText(utf8, sizeof utf8);
    char16_t* b = DecodeExifText(cp1252, sizeof cp1252);
    EXPECT_EQ(Wide(a), u"Zöe");
    EXPECT_EQ(Wide(b), u"Zöe €");
    delete[] a;
    delete[] b;
}

TEST(ImageInfo, MakerNoteIso)
{
    // Nikon: "Nikon\0", version, then a TIFF header of its own (here big-endian) at offset 10.
    std::vector<uint8_t> nikon = { 'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                                   0, 1,                               // one entry
                                   0, 2, 0, 3, 0, 0, 0, 2, 0, 0, 0x01, 0x90 }; // ISO 0, 400
    EXPECT_EQ(ParseMakerNote(nikon.data(), nikon.size(), -1, true), 400);

    // Headerless little-endian note: tag 4 points (from the EXIF block) at shot information
    // whose third SHORT is the base ISO code: 2^(160/32 - 4) x 50 = 100.
    std::vector<uint8_t> canon(14 + 60, 0);
    canon[0] = 1;                                   // one entry
    canon[2] = 4; canon[4] = 3; canon[6] = 30;      // tag 4, SHORT, 30 values
    uint32_t at = 1000 + 14;                        // note at 1000 in the EXIF block
    std::memcpy(&canon[10], &at, 4);
    canon[14 + 4] = 160;
    EXPECT_EQ(ParseMakerNote(canon.data(), canon.size(), 1000, true), 100);
    EXPECT_EQ(ParseMakerNote(canon.data(), canon.size(), 2000, true), 0xFFFF); // points outside
    EXPECT_EQ(ParseMakerNote(canon.data(), canon.size(), -1, true), 0xFFFF);   // base unknown

    const std::vector<uint8_t> nothing[] = {
        { 'K', 'D', 'K', 0, 0, 0, 0, 0, 0, 0, 0, 0 },
        std::vector<uint8_t>(40, 0),                                        // zero entries
        { 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },                     // too many entries
        { 'N', 'i', 'k', 'o', 'n', 0, 2, 0, 0, 0, 'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0 },
        { 1, 2, 3 },
    };
    for (const auto& note : nothing)
        EXPECT_EQ(ParseMakerNote(note.data(), note.size(), 0, false), 0xFFFF);
}

TEST(ImageInfo, PropertyRecordsInProjectFiles)
{
    ImageInfo info;
    ASSERT_TRUE(info.AddProperty(271, 2, reinterpret_cast<const uint8_t*>("Zcam"), 5));
    const uint8_t iso[] = { 0x90, 0x01 };
    ASSERT_TRUE(info.AddProperty(34855, 3, iso, 2));
    std::vector<uint8_t> big(3000, 0xAB);
    ASSERT_TRUE(info.AddProperty(37500, 7, big.data(), uint32_t(big.size())));

    CDocMemStream out;
    ASSERT_EQ(info.SerializeProperties(out, false), 1);
    std::vector<uint8_t> bytes = out.Bytes();
    ASSERT_EQ(bytes.size(), size_t(3 * 18 + 5 + 2 + 3000));
    // id, kind, type, count, length, little-endian.
    const uint8_t first[] = { 0x0F, 1, 0, 0, 5, 0, 0, 0, 2, 0, 5, 0, 0, 0, 5, 0, 0, 0, 'Z' };
    EXPECT_EQ(std::memcmp(bytes.data(), first, sizeof first), 0);

    ImageInfo back;
    CDocMemStream in(bytes);
    ASSERT_EQ(back.SerializeProperties(in, true), 1);
    ASSERT_EQ(back.properties.size(), 3u);
    EXPECT_EQ(Wide(back.make), u"Zcam");
    EXPECT_EQ(back.isoSpeedRatings, 400);
    EXPECT_EQ(back.properties[2]->length, 3000u);
    EXPECT_EQ(back.properties[2]->Value()[2999], 0xAB);

    // Cut inside the last record: the complete ones before it stay.
    for (size_t cut : { bytes.size() - 1, size_t(18 + 5 + 18 + 2 + 10) }) {
        ImageInfo partial;
        CDocMemStream shortStream(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)));
        ASSERT_EQ(partial.SerializeProperties(shortStream, true), 1);
        EXPECT_EQ(partial.properties.size(), 2u);
        EXPECT_EQ(partial.isoSpeedRatings, 400);
    }
    // A record claiming more than 256,000 bytes ends the list.
    std::vector<uint8_t> huge = { 1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0x01, 0xE8, 0x03, 0 };
    huge.resize(huge.size() + 300000, 'x');
    ImageInfo none;
    CDocMemStream hugeStream(huge);
    ASSERT_EQ(none.SerializeProperties(hugeStream, true), 1);
    EXPECT_TRUE(none.properties.empty());
}

TEST(ImageInfo, PicturesWithoutMetadataContainer)
{
    TempFolder dir;
    std::string bmp = dir / "p.bmp";
    ASSERT_TRUE(Convert("-size 12x7 xc:red -type TrueColor", bmp));
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(U16(bmp).c_str()), 1);
    EXPECT_EQ(info.width, 12);
    EXPECT_EQ(info.height, 7);
    EXPECT_EQ(Wide(info.fileName), u"p.bmp");
    EXPECT_EQ(info.ReadFile(U16(dir / "missing.bmp").c_str()), 0);
    EXPECT_EQ(info.ReadFile(nullptr), 0);
}

// A photo whose metadata exiv2 gives up on (an EXIF block whose TIFF header says 43, a PNG
// comment that does not inflate; exiftool reads both) still reads, its size and file facts, but
// says that its metadata could not be read, however it is read: by name, for a save, from the
// bytes already read, from an open source and on the editor's page. A photo that reads, or one
// of a kind without metadata, says nothing of the kind, and a read of one clears what an earlier
// read of another said.
TEST(ImageInfo, APhotoWhoseMetadataCannotBeReadSaysSoOnEveryRead)
{
    Photo jpeg("-EXIF:Make=Testmaker -EXIF:Artist=Ann");
    Photo png("-EXIF:Make=Testmaker -EXIF:Artist=Ann", "photo.png");
    std::vector<uint8_t> magic = ReadAll(jpeg.path);
    const size_t tiff = std::string(magic.begin(), magic.end()).find(std::string("Exif\0\0", 6)) + 6;
    ASSERT_LT(tiff + 4, magic.size());
    magic[tiff + (magic[tiff] == 'I' ? 2 : 3)] = 43;
    std::vector<uint8_t> comment = ReadAll(png.path);
    const std::string text = std::string("Comment\0\0", 9) + "not a zlib stream";
    ASSERT_TRUE(platform::InsertAfterPngHeader(comment, platform::PngChunk("zTXt", std::vector<uint8_t>(text.begin(), text.end()))));
    TempFolder dir;
    ASSERT_TRUE(Convert("-size 12x7 xc:red -type TrueColor", dir / "plain.bmp"));
    struct Case {
        const char* name;
        std::string path;
        bool unreadable;
    };
    const Case cases[] = {
        { "readable JPEG", jpeg.path, false },
        { "readable PNG", png.path, false },
        { "no metadata container", dir / "plain.bmp", false },
        { "TIFF header 43", dir / "magic.jpg", true },
        { "PNG comment that does not inflate", dir / "comment.png", true },
    };
    WriteAll(dir / "magic.jpg", magic);
    WriteAll(dir / "comment.png", comment);
    ImageInfo info;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = U16(c.path);
        const std::vector<uint8_t> bytes = ReadAll(c.path);
        platform::PhotoSource source;
        ASSERT_TRUE(source.Open(c.path));
        PhotoHeader header;
        header.Read(source, path.c_str());
        ImageInfo page;
        page.CopyAll(header.info);
        const std::pair<const char*, std::function<bool()>> reads[] = {
            { "by name", [&] { return info.ReadFile(path.c_str()) == 1; } },
            { "by name for a save", [&] { return info.ReadFile(path.c_str(), true) == 1; } },
            { "from an open source", [&] { return info.ReadSource(path.c_str(), source) == 1; } },
            { "from an open source for a save", [&] { return info.ReadSource(path.c_str(), source, true) == 1; } },
            { "the editor's page", [&] { info.CopyAll(page); return true; } },
        };
        for (const auto& [how, read] : reads) {
            SCOPED_TRACE(how);
            ASSERT_TRUE(read());
            EXPECT_EQ(info.metadataUnreadable, c.unreadable);
            EXPECT_EQ(info.width, 32 * (c.path != dir / "plain.bmp") + 12 * (c.path == dir / "plain.bmp"));
            if (c.unreadable) {
                EXPECT_TRUE(info.properties.empty());
            } else if (c.path != dir / "plain.bmp") {
                EXPECT_EQ(Wide(info.artist), u"Ann");
            }
        }
        // From bytes already read, as the keyword tag reads them: a JPEG or PNG that reads.
        if (c.path != dir / "plain.bmp") {
            EXPECT_EQ(info.ReadLoadedFile(path.c_str(), bytes.data(), bytes.size()), c.unreadable ? 0 : 1);
            EXPECT_EQ(info.metadataUnreadable, c.unreadable);
        }
    }
}

TEST(ImageInfo, IsoFromTheMakerNoteWhenTheTagIsMissing)
{
    // A little-endian EXIF block: IFD0 (Make, Exif IFD pointer), the Exif IFD with only a
    // maker note, and the note: one entry, tag 4 with 30 SHORTs whose third is the base ISO
    // code 160 (2^(160/32 - 4) x 50 = 100), its offset counted from the EXIF block.
    std::vector<uint8_t> tiff;
    auto u16 = [&](uint16_t v) { tiff.push_back(uint8_t(v)); tiff.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); };
    tiff = { 'I', 'I' };
    u16(42);
    u32(8);
    u16(2);                                   // IFD0 at 8: two entries
    u16(271); u16(2); u32(6); u32(38);        // Make -> "Canon\0" at 38
    u16(34665); u16(4); u32(1); u32(44);      // Exif IFD at 44
    u32(0);
    tiff.insert(tiff.end(), { 'C', 'a', 'n', 'o', 'n', 0 });
    u16(1);                                   // Exif IFD at 44: one entry
    const uint32_t noteAt = 62, noteLength = 18 + 60;
    u16(37500); u16(7); u32(noteLength); u32(noteAt);
    u32(0);
    u16(1);                                   // the note at 62
    u16(4); u16(3); u32(30); u32(noteAt + 18);
    u32(0);
    std::vector<uint8_t> shotInfo(60, 0);
    shotInfo[0] = 60;                         // the array's size in bytes, as Canon writes it
    shotInfo[4] = 160;
    tiff.insert(tiff.end(), shotInfo.begin(), shotInfo.end());
    ASSERT_EQ(tiff.size(), size_t(noteAt + noteLength));

    TempFolder dir;
    std::string plain = dir / "plain.jpg";
    ASSERT_TRUE(Convert("-size 8x8 xc:gray", plain));
    std::vector<uint8_t> jpeg = ReadAll(plain);
    std::vector<uint8_t> file = { 0xFF, 0xD8, 0xFF, 0xE1 };
    uint16_t segment = uint16_t(2 + 6 + tiff.size());
    file.push_back(uint8_t(segment >> 8));
    file.push_back(uint8_t(segment));
    file.insert(file.end(), { 'E', 'x', 'i', 'f', 0, 0 });
    file.insert(file.end(), tiff.begin(), tiff.end());
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    std::string path = dir / "canon.jpg";
    WriteAll(path, file);

    ImageInfo info;
    ASSERT_EQ(info.ReadFile(U16(path).c_str()), 1);
    EXPECT_EQ(Wide(info.make), u"Canon");
    EXPECT_EQ(info.isoSpeedRatings, 100);
    const ExifProperty* note = info.FindProperty(kTagMakerNote);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->length, noteLength);

    // A kept note goes into a saved file with the other items, and edits keep it too.
    std::string saved = dir / "saved.jpg";
    ASSERT_TRUE(Convert("-size 8x8 xc:white", saved));
    ASSERT_EQ(info.WriteBack(U16(saved).c_str()), 1);
    EXPECT_EQ(ExifTool("-Make", saved), "Canon");
    ImageInfo reread;
    ASSERT_EQ(reread.ReadFile(U16(saved).c_str()), 1);
    ASSERT_NE(reread.FindProperty(kTagMakerNote), nullptr);
    EXPECT_EQ(reread.FindProperty(kTagMakerNote)->length, noteLength);
    EXPECT_EQ(ExifTool("-Canon:BaseISO", path), "100");
    ASSERT_EQ(reread.AddTag(U16(path).c_str(), u"lens"), 1);
    EXPECT_EQ(ExifTool("-u -IFD0:Exif_0xcf61", path), "lens");
    // The camera's own note survives the rewrite, offsets and all.
    EXPECT_EQ(ExifTool("-Canon:BaseISO", path), "100");
    platform::ImageMetadata meta;
    ASSERT_TRUE(meta.ReadFile(path));
    const platform::PropertyItem* rewritten = meta.Find(kTagMakerNote);
    ASSERT_NE(rewritten, nullptr);
    EXPECT_EQ(ParseMakerNote(rewritten->value.data(), rewritten->value.size(), meta.MakerNoteOffset(), meta.LittleEndian()), 100);
}

// Metadata-only rewrites touch only what they must, and every rewrite leaves a JPEG that other
// programs accept: no mandatory EXIF tag missing.
TEST(ImageInfo, RewritesKeepTextsAndColourSpaceAndLeaveValidExif)
{
    const std::string longText(3000, 'd');
    struct Case {
        const char* what;
        int (*rewrite)(ImageInfo&, const std::u16string&);
        const char* colourSpace;
    };
    const Case cases[] = {
        {"keyword", [](ImageInfo& i, const std::u16string& p) { return i.AddTag(p.c_str(), u"sea"); }, "2"},
        {"properties", [](ImageInfo& i, const std::u16string& p) { return SaveImageProperties(p.c_str(), i); }, "2"},
        {"saved pixels", [](ImageInfo& i, const std::u16string& p) { return i.WriteBack(p.c_str()); }, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Photo photo("-ColorSpace#=2 -Make=Zcam '-ImageDescription=" + longText + "'");
        ImageInfo info;
        ASSERT_EQ(info.ReadFile(photo.Path().c_str()), 1);
        ASSERT_EQ(c.rewrite(info, photo.Path()), 1);
        EXPECT_EQ(ExifTool("-ColorSpace", photo.path), c.colourSpace);
        EXPECT_EQ(ExifTool("-ImageDescription", photo.path).size(), longText.size()) << "cut";
        const std::string check = Output("exiftool -validate -warning -a " + Quote(photo.path) + " 2>&1");
        EXPECT_EQ(check.find("Missing required"), std::string::npos) << check;
        EXPECT_EQ(ExifTool("-ExifImageWidth", photo.path), "32");
        EXPECT_EQ(ExifTool("-ExifImageHeight", photo.path), "24");
    }
}
