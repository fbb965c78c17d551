#include "platform/ImageMetadata.h"
#include "platform/JpegSegments.h"
#include "platform/JpegTransform.h"

#include "platform/tests/ImageFileTestUtil.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace platform;
using namespace testutil;

namespace {

std::string Text(const PropertyItem* item)
{
    if (!item)
        return "<none>";
    std::string s(item->value.begin(), item->value.end());
    return s.substr(0, s.find('\0'));
}

PropertyItem Ascii(uint32_t id, const std::string& text)
{
    PropertyItem item { id, kPropertyAscii, {} };
    item.value.assign(text.begin(), text.end());
    item.value.push_back(0);
    return item;
}

std::string PixelHash(const std::string& file)
{
    return Output("/usr/bin/convert " + Quote(file) + " rgba:- 2>>\"${TMPDIR:-.}/tool-messages.log\" | md5sum");
}

// A photo as cameras write them: camera tags, exposure, GPS, an orientation, an
// Interoperability IFD (whose tag 1 would collide with GPSLatitudeRef) and a thumbnail.
struct CameraJpeg {
    TempFolder dir;
    std::string path = dir / "photo.jpg";
    std::string thumb = dir / "thumb.jpg";
    CameraJpeg()
    {
        EXPECT_TRUE(Convert("-size 64x48 gradient:red-blue", path));
        EXPECT_TRUE(Convert("-size 32x24 xc:green", thumb));
        EXPECT_EQ(Shell("exiftool -overwrite_original -Make=Zcam '-Model=Z 1' -ExposureTime=1/200"
                      " -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=9.25 -GPSLongitudeRef=E"
                      " -Orientation#=6 -InteropIndex=R98 -ISO=400 '-ThumbnailImage<=" + thumb + "' "
                      + Quote(path)), 0);
    }
};

} // namespace

TEST(ImageMetadata, ReadsCameraJpegIntoFlatIdSpace)
{
    CameraJpeg photo;
    ImageMetadata meta;
    ASSERT_TRUE(meta.ReadFile(photo.path));
    EXPECT_EQ(meta.Width(), 64u);
    EXPECT_EQ(meta.Height(), 48u);
    EXPECT_EQ(Text(meta.Find(271)), "Zcam");
    EXPECT_EQ(Text(meta.Find(272)), "Z 1");
    EXPECT_EQ(Text(meta.Find(1)), "N"); // GPS ref, not the Interoperability index "R98"
    EXPECT_EQ(Text(meta.Find(3)), "E");

    const PropertyItem* exposure = meta.Find(33434);
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->type, kPropertyRational);
    EXPECT_EQ(exposure->value, (std::vector<uint8_t> { 1, 0, 0, 0, 200, 0, 0, 0 })); // little-endian 1/200

    const PropertyItem* latitude = meta.Find(2);
    ASSERT_NE(latitude, nullptr);
    ASSERT_EQ(latitude->value.size(), 24u);
    uint32_t degrees[2];
    std::memcpy(degrees, latitude->value.data(), 8);
    EXPECT_EQ(double(degrees[0]) / degrees[1], 48.0);

    const PropertyItem* orientation = meta.Find(kPropertyOrientation);
    ASSERT_NE(orientation, nullptr);
    EXPECT_EQ(orientation->type, kPropertyShort);
    EXPECT_EQ(orientation->value, (std::vector<uint8_t> { 6, 0 }));

    const PropertyItem* thumb = meta.Find(kPropertyThumbnailData);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->value, ReadAll(photo.thumb));
    // Thumbnail IFD entries are not listed under ids of their own.
    EXPECT_EQ(meta.Find(513), nullptr);
    EXPECT_EQ(meta.Find(514), nullptr);
}

TEST(ImageMetadata, WriteBackChangesOnlyMetadata)
{
    CameraJpeg photo;
    std::vector<uint8_t> scanBefore = JpegScanData(ReadAll(photo.path));
    ASSERT_FALSE(scanBefore.empty());

    ImageMetadata meta;
    ASSERT_TRUE(meta.ReadFile(photo.path));
    ASSERT_TRUE(meta.Set(Ascii(53089, "beach sea")));
    ASSERT_TRUE(meta.Set(Ascii(271, "Othercam")));
    ASSERT_TRUE(meta.Remove(kPropertyOrientation));
    ASSERT_TRUE(meta.WriteFile(photo.path));

    EXPECT_EQ(ExifTool("-Make", photo.path), "Othercam");
    EXPECT_EQ(ExifTool("-u -IFD0:Exif_0xcf61", photo.path), "beach sea");
    EXPECT_EQ(ExifTool("-Orientation", photo.path), "");
    EXPECT_EQ(ExifTool("-ExposureTime", photo.path), "0.005");
    EXPECT_EQ(ExifTool("-GPSLatitudeRef", photo.path), "N");
    EXPECT_EQ(JpegScanData(ReadAll(photo.path)), scanBefore);
    EXPECT_EQ(photo.dir.CountEntries(), 2u); // no temporary file left behind

    ImageMetadata again;
    ASSERT_TRUE(again.ReadFile(photo.path));
    EXPECT_EQ(Text(again.Find(53089)), "beach sea");
    EXPECT_EQ(again.Find(kPropertyOrientation), nullptr);
    ASSERT_NE(again.Find(kPropertyThumbnailData), nullptr);
    EXPECT_EQ(again.Find(kPropertyThumbnailData)->value, ReadAll(photo.thumb));

    // Dropping the thumbnail removes it from the file.
    ASSERT_TRUE(again.Remove(kPropertyThumbnailData));
    ASSERT_TRUE(again.WriteFile(photo.path));
    EXPECT_EQ(ExifTool("-ThumbnailLength", photo.path), "");
    EXPECT_EQ(JpegScanData(ReadAll(photo.path)), scanBefore);
}

TEST(ImageMetadata, WritesPngAndTiffWithoutTouchingPixels)
{
    for (const char* ext : { "png", "tif" }) {
        SCOPED_TRACE(ext);
        TempFolder dir;
        std::string path = dir / (std::string("picture.") + ext);
        ASSERT_TRUE(Convert("-size 40x30 gradient:yellow-navy", path));
        std::string pixels = PixelHash(path);

        ImageMetadata meta;
        ASSERT_TRUE(meta.ReadFile(path));
        ASSERT_TRUE(meta.Set(Ascii(271, "Zcam")));
        ASSERT_TRUE(meta.Set(Ascii(53089, "holiday")));
        PropertyItem iso { 34855, kPropertyShort, { 0x90, 0x01 } };
        ASSERT_TRUE(meta.Set(iso));
        ASSERT_TRUE(meta.WriteFile(path));

        EXPECT_EQ(ExifTool("-Make", path), "Zcam");
        EXPECT_EQ(ExifTool("-ISO", path), "400");
        EXPECT_EQ(PixelHash(path), pixels);

        ImageMetadata again;
        ASSERT_TRUE(again.ReadFile(path));
        EXPECT_EQ(Text(again.Find(53089)), "holiday");
        ASSERT_NE(again.Find(34855), nullptr);
        EXPECT_EQ(again.Find(34855)->value, iso.value);
    }
}

TEST(ImageMetadata, RefusesWhatCannotBeStoredOrWritten)
{
    TempFolder dir;
    std::string text = dir / "notes.jpg";
    std::vector<uint8_t> content { 'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e' };
    WriteAll(text, content);

    ImageMetadata meta;
    EXPECT_FALSE(meta.ReadFile(text));
    EXPECT_FALSE(meta.ReadFile(dir / "missing.jpg"));
    EXPECT_FALSE(meta.Set(PropertyItem { 34855, kPropertyShort, { 1, 2, 3 } })); // not whole SHORTs
    EXPECT_FALSE(meta.Set(PropertyItem { 271, 0, { 1 } }));                      // no such type
    EXPECT_FALSE(meta.Set(PropertyItem { kPropertyThumbnailData, kPropertyByte, { 1 } }));
    EXPECT_FALSE(meta.Remove(271));

    ASSERT_TRUE(meta.Set(Ascii(271, "Zcam")));
    EXPECT_FALSE(meta.WriteFile(text));
    EXPECT_EQ(ReadAll(text), content);
    EXPECT_EQ(dir.CountEntries(), 1u);
    EXPECT_FALSE(meta.WriteFile(dir / "missing.jpg"));
    EXPECT_EQ(dir.CountEntries(), 1u);
}

TEST(ImageMetadata, AnXmpPacketIsReadAndWrittenAsItsWriterLeftIt)
{
    // A packet the XMP toolkit can parse, written by another program with its own toolkit name,
    // spellings and padding: a JPEG and a PNG keep it byte for byte, read and written again.
    for (const char* kind : { "jpg", "png" }) {
        SCOPED_TRACE(kind);
        TempFolder dir;
        const std::string path = dir / (std::string("photo.") + kind), out = dir / (std::string("out.") + kind);
        ASSERT_TRUE(Convert("-size 16x16 xc:gray", path));
        ASSERT_TRUE(Convert("-size 16x16 xc:white", out));
        ASSERT_EQ(Shell("exiftool -overwrite_original -XMP-dc:Title=Harbour '-XMP-dc:Subject=sea, boat' -Rating=4 "
                        + Quote(path)), 0);
        const std::string packet = Output("exiftool -b -XMP " + Quote(path));
        ASSERT_NE(packet.find("Image::ExifTool"), std::string::npos);

        ImageMetadata meta;
        ASSERT_TRUE(meta.ReadFile(path));
        const PropertyItem* item = meta.Find(kPropertyXmpPacket);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(std::string(item->value.begin(), item->value.end()).substr(0, packet.size()), packet);

        ImageMetadata other;
        ASSERT_TRUE(other.ReadFile(out));
        ASSERT_TRUE(other.Set(*item));
        ASSERT_TRUE(other.WriteFile(out));
        EXPECT_EQ(Output("exiftool -b -XMP " + Quote(out)), packet);
    }
}

// The metadata steps work on a JPEG's head and join the coded picture on at the end: the file is
// the one the same steps give over the whole file, on real camera photos, whatever changed.
TEST(ImageMetadata, AJpegWrittenFromItsHeadIsTheFileTheWholeFileGives)
{
    TempFolder dir;
    // mate-backgrounds' camera photos; one given XMP, IPTC, a profile, a comment and a trailer.
    const std::string plain = "/usr/share/backgrounds/mate/nature/LadyBird.jpg";
    const std::string storm = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    const std::string full = dir / "full.jpg";
    ASSERT_EQ(Shell("cp " + Quote(plain) + " " + Quote(full)), 0);
    ASSERT_EQ(Shell("exiftool -overwrite_original -XMP-dc:Title=Ladybird -IPTC:Keywords=beetle -Comment=leaf"
                    " '-ICC_Profile<=/usr/share/color/icc/colord/AdobeRGB1998.icc' " + Quote(full)), 0);
    {
        std::vector<uint8_t> bytes = ReadAll(full);
        const std::string tail = "trailing bytes another program left";
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        WriteAll(full, bytes);
    }
    const std::vector<uint8_t> profile = ReadAll("/usr/share/color/icc/colord/sRGB.icc");
    ASSERT_FALSE(profile.empty());
    std::vector<uint8_t> comment = { 0xFF, 0xFE, 0x00, 0x07, 'n', 'o', 't', 'e', '!' };
    struct Change {
        const char* what;
        std::function<void(ImageMetadata&)> apply;
    };
    const Change changes[] = {
        { "an EXIF field", [](ImageMetadata& m) { m.Set(Ascii(271, "Othercam")); } },
        { "the XMP packet",
          [](ImageMetadata& m) {
              const std::string x = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf="
                                    "'http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>";
              m.Set(PropertyItem { kPropertyXmpPacket, kPropertyUndefined, std::vector<uint8_t>(x.begin(), x.end()) });
          } },
        { "the profile", [&](ImageMetadata& m) { m.Set(PropertyItem { kPropertyIccProfile, kPropertyUndefined, profile }); } },
        { "the profile removed", [](ImageMetadata& m) { m.Remove(kPropertyIccProfile); } },
        { "other programs' segments", [&](ImageMetadata& m) { m.Set(PropertyItem { kPropertyJpegSegments, kPropertyUndefined, comment }); } },
        { "the trailer", [](ImageMetadata& m) { m.Set(PropertyItem { kPropertyJpegTrailer, kPropertyUndefined, { 1, 2, 3 } }); } },
        { "the EXIF removed", [](ImageMetadata& m) { m.Remove(271); m.Remove(272); } },
    };
    for (const std::string& path : { plain, storm, full }) {
        const std::vector<uint8_t> file = ReadAll(path);
        ASSERT_FALSE(file.empty()) << path;
        for (const Change& c : changes) {
            SCOPED_TRACE(path + ": " + c.what);
            ImageMetadata meta;
            ASSERT_TRUE(meta.ReadMemory(file.data(), file.size()));
            c.apply(meta);
            std::vector<uint8_t> fromHead, whole;
            const bool headOk = meta.WriteMemory(file, fromHead);
            g_jpegWritesWholeFile = true;
            const bool wholeOk = meta.WriteMemory(file, whole);
            g_jpegWritesWholeFile = false;
            ASSERT_TRUE(wholeOk);
            ASSERT_TRUE(headOk);
            EXPECT_TRUE(fromHead == whole) << fromHead.size() << " bytes against " << whole.size();
            if (std::string(c.what) != "the trailer") {
                EXPECT_EQ(JpegScanData(fromHead), JpegScanData(file));
            }
        }
    }
}

namespace {

std::string RealCamera(const std::string& name)
{
    return std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/exiv2/" + name + ".jpg";
}

// A photo's metadata written the three ways a writer does it: into the photo itself (one field
// edited), and into a new picture (JPEG or PNG) given every item read, as a save of new pixels.
struct Way {
    const char* name;
    const char* kind; // of the new picture; nullptr: the photo itself
};
const Way kWays[] = { { "an edit", nullptr }, { "new pixels, JPEG", "jpg" }, { "new pixels, PNG", "png" }, { "new pixels, TIFF", "tif" } };

std::string WriteThe(const Way& way, const std::string& photo, TempFolder& dir)
{
    const std::vector<uint8_t> bytes = ReadAll(photo);
    ImageMetadata read;
    EXPECT_TRUE(read.ReadMemory(bytes.data(), bytes.size()));
    std::vector<uint8_t> target = bytes, out;
    ImageMetadata meta;
    if (!way.kind) {
        meta = std::move(read);
        EXPECT_TRUE(meta.Set(Ascii(0x013B, "Bo")));
    } else {
        const std::string fresh = dir / (std::string("fresh.") + way.kind);
        EXPECT_TRUE(Convert("-size 32x24 gradient:red-blue", fresh));
        target = ReadAll(fresh);
        EXPECT_TRUE(meta.ReadMemory(target.data(), target.size()));
        for (const PropertyItem& item : read.Items()) {
            const bool jpegOnly = item.id == kPropertyJpegSegments || item.id == kPropertyJpegTrailer;
            if (item.id != kPropertyThumbnailData && (!jpegOnly || std::string(way.kind) == "jpg")) {
                EXPECT_TRUE(meta.Set(item)) << item.id;
            }
        }
    }
    EXPECT_TRUE(meta.WriteMemory(target, out));
    const std::string written = dir / (std::string("written.") + (way.kind ? way.kind : "jpg"));
    WriteAll(written, out);
    return written;
}

} // namespace

TEST(ImageMetadata, EveryTagStaysInTheDirectoryTheFileHadItIn)
{
    // A real Canon EOS 40D photo with IFD0 ProcessingSoftware (0x000b, GPSDOP's number in GPS)
    // beside its GPS directory.
    const std::string photo = RealCamera("Canon40D");
    const std::string args = "-a -G1 -s -IFD0:ProcessingSoftware -GPS:all ";
    const std::string was = Output("exiftool " + args + Quote(photo));
    ASSERT_NE(was.find("[IFD0]          ProcessingSoftware              : digiKam-0.9.4-beta4"), std::string::npos) << was;
    ASSERT_NE(was.find("[GPS]           GPSLatitude "), std::string::npos) << was;
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        TempFolder dir;
        const std::string written = WriteThe(way, photo, dir);
        EXPECT_EQ(Output("exiftool " + args + Quote(written)), was);
    }
}

TEST(ImageMetadata, WhatAMakerNotePointsAtBesideItKeepsItsBytes)
{
    // Real photos whose maker note points past its own bytes: a Nikon E5700's preview JPEG after
    // the note, a Canon EOS 6D's values of 0x4027, a Canon EOS 300D's preview description.
    struct Case {
        const char* camera;
        const char* tag;
        const char* starts; // the value's first bytes
    };
    const Case cases[] = {
        { "NikonE5700", "-PreviewImage", "\xFF\xD8" },
        { "Canon6D", "-Canon:Canon_0x4027", "20 329475 " },
        { "Canon300D", "-Canon:PreviewImageInfo", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        const std::string photo = RealCamera(c.camera);
        const std::string args = std::string("-b -u ") + c.tag + " ";
        const std::string was = Output("exiftool " + args + Quote(photo));
        ASSERT_EQ(was.rfind(c.starts, 0), 0u);
        for (const Way& way : kWays) {
            if (way.kind && std::string(way.kind) == "tif")
                continue; // a TIFF's EXIF is exiv2's to write
            SCOPED_TRACE(way.name);
            TempFolder dir;
            const std::string written = WriteThe(way, photo, dir);
            EXPECT_EQ(Output("exiftool " + args + Quote(written)), was);
            EXPECT_EQ(Output("exiftool -warning -a " + Quote(written)).find("MakerNotes"), std::string::npos);
        }
    }
}

// Damaged photos made from a real camera photo: its header with an empty picture after it
// (SOI, EOI: the shape of libexif's maker note test files) and the photo cut short in its picture (a copy that broke off). A
// metadata write does what exiftool does with the same file: it writes the one cut short and
// refuses the one without a picture; a lossless turn refuses both, since libjpeg would fill
// the missing part with grey for good. A refusal leaves every byte and says why (EBADMSG: the
// file's own bytes are damaged, which no look at its path shows).
TEST(ImageMetadata, ADamagedPhotoIsWrittenAsExiftoolWritesItOrRefusedWithItsReason)
{
    if (Shell("exiftool -ver") != 0)
        GTEST_SKIP() << "exiftool is not installed";
    TempFolder dir;
    const std::vector<uint8_t> photo = ReadAll(std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/FallenLeaf.jpg");
    JpegLayout layout;
    ASSERT_TRUE(ReadJpegLayout(photo.data(), photo.size(), layout));
    std::vector<uint8_t> noPicture(photo.begin(), photo.begin() + std::ptrdiff_t(layout.scanAt));
    noPicture.insert(noPicture.end(), { 0xFF, 0xD8, 0xFF, 0xD9 });
    const std::vector<uint8_t> cutShort(photo.begin(), photo.begin() + std::ptrdiff_t(layout.scanAt + (photo.size() - layout.scanAt) / 2));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c : { Case { "no picture", noPicture }, Case { "cut short", cutShort } }) {
        SCOPED_TRACE(c.name);
        const std::string reference = dir / "exiftool.jpg", path = dir / "photo.jpg";
        WriteAll(reference, c.bytes);
        const bool exiftoolWrites = Shell("exiftool -q -q -overwrite_original -Artist=Bo " + Quote(reference)) == 0;
        EXPECT_EQ(exiftoolWrites, std::string(c.name) == "cut short");

        WriteAll(path, c.bytes);
        ImageMetadata meta;
        if (meta.ReadFile(path)) {
            ASSERT_TRUE(meta.Set(Ascii(315, "Bo")));
            errno = 0;
            const bool written = meta.WriteFile(path);
            EXPECT_EQ(written, exiftoolWrites);
            if (written) {
                EXPECT_EQ(ExifTool("-Artist", path), "Bo");
                EXPECT_EQ(ExifTool("-Model", path), ExifTool("-Model", reference));
            } else {
                EXPECT_EQ(errno, EBADMSG);
                EXPECT_EQ(ReadAll(path), c.bytes);
            }
        } else {
            EXPECT_FALSE(exiftoolWrites) << "a file exiftool writes is read";
        }

        WriteAll(path, c.bytes);
        const std::vector<uint8_t> before = ReadAll(path);
        int columns = 0, rows = 0;
        errno = 0;
        const bool turned = JpegTurnTrim(path, JpegTurn::Clockwise90, columns, rows)
                            && (errno = 0, RotateJpegFileLossless(path, JpegTurn::Clockwise90, columns || rows));
        EXPECT_FALSE(turned);
        EXPECT_EQ(errno, EBADMSG);
        EXPECT_EQ(ReadAll(path), before);
    }
}
