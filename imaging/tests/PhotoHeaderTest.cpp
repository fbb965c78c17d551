// The header one open reads of a photo before its pixels (PhotoHeader): each fact as an outside
// reader states it (exiftool for the size, the EXIF orientation, the chroma sampling and the
// embedded profile's bytes; the kind as what the file is, whatever its name says), and the
// metadata the editor's page takes from it the same as a read of the file by name keeps for a
// save. Real camera photos (4:4:4, 4:2:2, 4:2:0, one turned by EXIF), a 16-bit PNG, a press
// TIFF and a PNG named .jpg.
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/PhotoHeader.h"
#include "platform/ImageMetadata.h"
#include "platform/PhotoSource.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data";

struct Photo {
    std::string name; // under the test's folder
    int type;
};

// The test's copies: the data files, a photo turned by its EXIF orientation (as a phone stores
// it) and a PNG under a JPEG's name.
class PhotoHeaderFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* f : { "photos/ColorfulCups.jpg", "photos/FallenLeaf.jpg", "photos/Kite.jpg",
                               "photos16/ColorfulCups16.png", "camera/PressPhoto.tif" })
            fs::copy_file(kData / f, folder / fs::path(f).filename().string());
        fs::copy_file(kData / "photos/FallenLeaf.jpg", folder / "Turned.jpg");
        ASSERT_EQ(testutil::Shell("exiftool -q -overwrite_original -Orientation#=6 " + testutil::Quote(folder / "Turned.jpg")), 0);
        fs::copy_file(kData / "photos16/ColorfulCups16.png", folder / "Misnamed.jpg");
    }

    std::string Path(const std::string& name) const { return folder / name; }

    testutil::TempFolder folder;
    const std::vector<Photo> photos = {
        { "ColorfulCups.jpg", kImageTypeJpeg },  { "FallenLeaf.jpg", kImageTypeJpeg },
        { "Kite.jpg", kImageTypeJpeg },          { "Turned.jpg", kImageTypeJpeg },
        { "ColorfulCups16.png", kImageTypePng }, { "PressPhoto.tif", kImageTypeTiff },
        { "Misnamed.jpg", kImageTypePng },
    };
};

std::vector<uint8_t> Bytes(const ExifProperty* p)
{
    return p ? std::vector<uint8_t>(p->Value(), p->Value() + p->length) : std::vector<uint8_t>();
}

} // namespace

TEST_F(PhotoHeaderFiles, EachFactIsTheOneAnOutsideReaderStates)
{
    for (const Photo& photo : photos) {
        SCOPED_TRACE(photo.name);
        const std::string file = Path(photo.name);
        platform::PhotoSource source;
        ASSERT_TRUE(source.Open(file));
        PhotoHeader header;
        header.Read(source, fs::path(file).u16string().c_str());
        EXPECT_EQ(header.type, photo.type);
        std::istringstream size(testutil::ExifTool("-ImageWidth -ImageHeight", file));
        int width = 0, height = 0;
        size >> width >> height;
        EXPECT_EQ(header.width, width);
        EXPECT_EQ(header.height, height);
        const std::string orientation = testutil::ExifTool("-Orientation", file);
        EXPECT_EQ(header.orientation, photo.type == kImageTypeJpeg && !orientation.empty() ? std::stoi(orientation) : 1);
        // exiftool states the sampling as the chroma's step across and down.
        std::istringstream steps(testutil::ExifTool("-YCbCrSubSampling", file));
        int across = 0, down = 0;
        steps >> across >> down;
        EXPECT_EQ(header.sampled, photo.type == kImageTypeJpeg);
        if (photo.type == kImageTypeJpeg) {
            EXPECT_EQ(header.sampling.components, 3);
            EXPECT_EQ(header.sampling.chromaAcross, across);
            EXPECT_EQ(header.sampling.chromaDown, down);
            EXPECT_EQ(int(header.sampling.width), width);
            EXPECT_EQ(int(header.sampling.height), height);
        }
        const std::string icc = testutil::Output("exiftool -b -ICC_Profile " + testutil::Quote(file) + " | od -An -v -tx1");
        std::vector<uint8_t> expected;
        std::istringstream hex(icc);
        for (unsigned v; hex >> std::hex >> v;)
            expected.push_back(uint8_t(v));
        EXPECT_EQ(Bytes(header.Profile()), expected);
        EXPECT_TRUE(header.infoRead);
    }
}

// The page takes the header's metadata instead of reading the file again: every item's bytes,
// the decoded fields and the file facts are those a read by name for a save gives.
TEST_F(PhotoHeaderFiles, ThePageKeepsWhatAReadOfTheFileByNameKeeps)
{
    for (const Photo& photo : photos) {
        // What a read by name makes of a PNG named .jpg is no reference.
        if (photo.name == "Misnamed.jpg")
            continue;
        SCOPED_TRACE(photo.name);
        const std::u16string path = fs::path(Path(photo.name)).u16string();
        platform::PhotoSource source;
        ASSERT_TRUE(source.Open(Path(photo.name)));
        auto header = std::make_unique<PhotoHeader>();
        header->Read(source, path.c_str());
        ImageInfo page;
        page.CopyAll(header->info);
        header.reset(); // the page's copy stands alone
        ImageInfo byName;
        ASSERT_TRUE(byName.ReadFile(path.c_str(), true));
        ASSERT_EQ(page.properties.size(), byName.properties.size());
        if (photo.type == kImageTypeJpeg) {
            ASSERT_FALSE(byName.properties.empty());
        }
        for (size_t i = 0; i < byName.properties.size(); ++i) {
            const ExifProperty& a = *page.properties[i];
            const ExifProperty& b = *byName.properties[i];
            EXPECT_EQ(a.id, b.id);
            EXPECT_EQ(a.type, b.type);
            EXPECT_EQ(a.kind, b.kind);
            EXPECT_EQ(a.count, b.count) << std::hex << a.id;
            EXPECT_EQ(Bytes(&a), Bytes(&b)) << std::hex << a.id;
        }
        EXPECT_EQ(Bytes(page.userComment), Bytes(byName.userComment));
        EXPECT_EQ(page.userComment == nullptr, byName.userComment == nullptr);
        EXPECT_EQ(page.orientation, byName.orientation);
        EXPECT_EQ(page.metadataBytes, byName.metadataBytes);
        EXPECT_EQ(page.width, byName.width);
        EXPECT_EQ(page.height, byName.height);
        EXPECT_EQ(page.fileSize, byName.fileSize);
        EXPECT_EQ(page.colorSpace, byName.colorSpace);
        EXPECT_EQ(page.dateTimeOriginal, byName.dateTimeOriginal);
        EXPECT_EQ(std::u16string(page.model ? page.model : u""), std::u16string(byName.model ? byName.model : u""));
        EXPECT_EQ(page.GetMetadataSize(2), byName.GetMetadataSize(2));
    }
}
