// Every metadata write keeps what it does not own: other programs' XMP (also a packet the XMP
// toolkit cannot parse), IPTC, the ICC profile, the maker note and the APEX exposure values.
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "imaging/tests/ForeignPhoto.h"

#include "platform/ImageMetadata.h"
#include "platform/Text.h"

#include <functional>
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace testutil;

namespace {

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

struct ForeignPhoto {
    TempFolder dir;
    std::string path = dir / "camera.jpg";
    ForeignPhoto()
    {
        const std::string plain = dir / "plain.jpg";
        EXPECT_TRUE(Convert("-size 64x48 gradient:red-blue -quality 90", plain));
        WriteAll(path, ForeignMetadataJpeg(ReadAll(plain), 64, 48, RgbSpaceProfileBytes(RgbSpace::AdobeRgb)));
    }
};

// The blocks and tags no writer may change, as exiv2 reads them.
struct KeptBlocks {
    std::vector<uint8_t> xmp, iptc, icc, aperture, shutter;
    // A rewrite may move the note; offsets inside it then change with it.
    size_t makerNoteBytes = 0;
    uint16_t makerNoteIso = 0;
};

// Read with exiv2 itself (not through the program's reader), and exiftool where present.
KeptBlocks ReadKept(const std::string& path)
{
    KeptBlocks k;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        const std::string& xmp = image->xmpPacket();
        k.xmp.assign(xmp.begin(), xmp.end());
        Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image->iptcData());
        k.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
        if (image->iccProfileDefined())
            k.icc.assign(image->iccProfile()->pData_, image->iccProfile()->pData_ + image->iccProfile()->size_);
        auto value = [&](const char* key, std::vector<uint8_t>& out) {
            auto it = image->exifData().findKey(Exiv2::ExifKey(key));
            if (it != image->exifData().end()) {
                out.resize(size_t(it->size()));
                it->copy(out.data(), Exiv2::littleEndian);
            }
        };
        value("Exif.Photo.ApertureValue", k.aperture);
        value("Exif.Photo.ShutterSpeedValue", k.shutter);
    } catch (...) {
        ADD_FAILURE() << "exiv2 cannot read " << path;
    }
    platform::ImageMetadata meta;
    EXPECT_TRUE(meta.ReadFile(path));
    if (const platform::PropertyItem* note = meta.Find(kTagMakerNote)) {
        k.makerNoteBytes = note->value.size();
        k.makerNoteIso = ParseMakerNote(note->value.data(), note->value.size(), meta.MakerNoteOffset(), meta.LittleEndian());
    }
    return k;
}

struct Writer {
    const char* name;
    // Writes to the photo at path and returns the file whose metadata is to compare.
    std::function<std::string(const std::string& path, TempFolder& dir)> write;
    // exiftool tags ("[Group] Tag") the write may change; a group alone ("[Group]", or the
    // start of its name, "[ICC") allows all of it.
    std::vector<std::string> allowed;
    bool keepsIcc;
};

// A saved picture's own layout: its resolution, the EXIF version of the writer, its JFIF
// header, and (the numbers being the program's) its colour profile.
const std::vector<std::string> kSaveBackOwns = {
    "[JFIF]", "[ICC", "[IFD0] XResolution", "[IFD0] YResolution", "[IFD0] ResolutionUnit", "[ExifIFD] ExifVersion",
};

bool Allowed(const std::string& change, const std::vector<std::string>& allowed)
{
    for (const std::string& a : allowed) {
        if (a.find(' ') == std::string::npos ? change.compare(2, a.size(), a) == 0 : Mentions({ change }, a))
            return true;
    }
    return false;
}

} // namespace

TEST(ForeignMetadata, EveryWriterKeepsWhatItDoesNotOwn)
{
    const Writer writers[] = {
        { "keyword tag",
          [](const std::string& path, TempFolder&) {
              ImageInfo info;
              EXPECT_EQ(info.AddTag(U16(path).c_str(), u"lake"), 1);
              return path;
          },
          { "[IFD0] Exif_0xcf61" }, true },
        { "property dialog",
          [](const std::string& path, TempFolder&) {
              ImageInfo info;
              EXPECT_EQ(info.ReadFile(U16(path).c_str()), 1);
              delete[] info.artist;
              info.artist = new char16_t[] { u'B', u'o', 0 };
              EXPECT_EQ(SaveImageProperties(U16(path).c_str(), info), 1);
              return path;
          },
          { "[IFD0] Artist" }, true },
        { "save back (editor)",
          [](const std::string& path, TempFolder& dir) {
              ImageInfo info;
              EXPECT_EQ(info.ReadFile(U16(path).c_str()), 1);
              const std::string saved = dir / "saved.jpg";
              EXPECT_TRUE(Convert("-size 64x48 gradient:red-blue -quality 90", saved));
              std::vector<uint8_t> bytes = ReadAll(saved);
              EXPECT_EQ(info.WriteBack(bytes, U16(saved).c_str()), 1);
              WriteAll(saved, bytes);
              return saved;
          },
          kSaveBackOwns, false },
        { "save back (batch)",
          [](const std::string& path, TempFolder& dir) {
              ImageInfo info;
              EXPECT_EQ(info.ReadFile(U16(path).c_str()), 1);
              const std::string saved = dir / "batch.jpg";
              EXPECT_TRUE(Convert("-size 64x48 gradient:red-blue -quality 90", saved));
              EXPECT_EQ(info.WriteBack(U16(saved).c_str()), 1);
              return saved;
          },
          kSaveBackOwns, false },
        { "lossless turn",
          [](const std::string& path, TempFolder&) {
              EXPECT_EQ(RotateJpegLossless(U16(path).c_str(), 1), 1);
              return path;
          },
          { "[ExifIFD] ExifImageWidth", "[ExifIFD] ExifImageHeight", "[Composite] ImageSize" }, true },
    };
    const bool exiftool = HaveExifTool();
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        ForeignPhoto photo;
        const KeptBlocks before = ReadKept(photo.path);
        ASSERT_EQ(std::string(before.xmp.begin(), before.xmp.end()), ForeignXmpPacket());
        ASSERT_FALSE(before.iptc.empty());
        ASSERT_FALSE(before.icc.empty());
        ASSERT_EQ(before.makerNoteIso, 100);
        ASSERT_FALSE(before.aperture.empty());
        ASSERT_FALSE(before.shutter.empty());
        const std::vector<std::string> dumpBefore = exiftool ? MetadataDump(photo.path) : std::vector<std::string>();

        const std::string written = w.write(photo.path, photo.dir);

        KeptBlocks after = ReadKept(written);
        if (!w.keepsIcc)
            after.icc = before.icc;
        EXPECT_EQ(std::string(after.xmp.begin(), after.xmp.end()), ForeignXmpPacket());
        EXPECT_EQ(after.iptc, before.iptc);
        EXPECT_EQ(after.icc, before.icc);
        EXPECT_EQ(after.makerNoteBytes, before.makerNoteBytes);
        EXPECT_EQ(after.makerNoteIso, before.makerNoteIso);
        EXPECT_EQ(after.aperture, before.aperture);
        EXPECT_EQ(after.shutter, before.shutter);
        if (!exiftool)
            continue;
        const std::vector<std::string> changes = DumpChanges(dumpBefore, MetadataDump(written));
        for (const std::string& change : changes)
            EXPECT_TRUE(Allowed(change, w.allowed)) << change;
        EXPECT_FALSE(changes.empty()); // each writer changed something
    }
}
