// A photo opened as the editor opens it, cropped, resized, given a larger canvas or turned, and
// saved as new pixels: every size the file states (the EXIF's, a TIFF's own, the XMP's pairs) is
// the new picture's, as exiftool and ImageMagick read them, except the XMP's camera sizes of a
// smaller copy, which never described the file; a saved JPEG of a photo that had an EXIF
// thumbnail has one of the new picture, and no other file keeps the old one.
#include "algorithms/ImageSize.h"
#include "batch/SavePanel.h"
#include "editor/EditorDocument.h"
#include "editor/tests/OpenEditSaveRoad.h"
#include "imaging/ColourTables.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/DocumentOpen.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/tests/CameraSamples.h"
#include "platform/PhotoSource.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testutil;

namespace {

// exiftool's "[Group] Tag" -> value of every size the file states, and of its thumbnail.
std::map<std::string, std::string> StatedSizes(const std::string& path)
{
    std::map<std::string, std::string> out;
    std::istringstream lines(Output(
        "exiftool -a -G1 -s -n -File:ImageWidth -File:ImageHeight -ExifIFD:ExifImageWidth -ExifIFD:ExifImageHeight "
        "-IFD0:ImageWidth -IFD0:ImageHeight -XMP-tiff:ImageWidth -XMP-tiff:ImageHeight -XMP-exif:ExifImageWidth "
        "-XMP-exif:ExifImageHeight -XMP-exif:ImageWidth -XMP-exif:ImageLength -PNG:ImageWidth -PNG:ImageHeight "
        "-IFD1:all " + Quote(path)));
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key = key.substr(0, key.find_last_not_of(' ') + 1);
        // "[ExifIFD]       ExifImageWidth" -> "[ExifIFD] ExifImageWidth"
        const size_t close = key.find(']');
        key = key.substr(0, close + 1) + " " + key.substr(key.find_first_not_of(' ', close + 1));
        out[key] = line.substr(colon + 3);
    }
    return out;
}

std::string Sides(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// The editor's tab of a photo: read for saving and decoded as the editor's open does.
struct Tab {
    CEditorDocument model;
    bool Open(const std::string& path, const std::string& history)
    {
        model.ask = [](const char16_t*, int, int) { return 1; };
        const std::u16string source = platform::Utf8ToUtf16(path);
        platform::PhotoSource photo;
        if (!model.BindHistory(platform::Utf8ToUtf16(history)) || !OpenPhotoSource(source, photo))
            return false;
        model.Info().ReadSource(source.c_str(), photo, true);
        CZDDoc opened;
        if (!OpenImageFrom(opened, source, photo))
            return false;
        return model.AdoptOpened(opened, CEditorDocument::WriteOpenStep(opened, model.History().path), u"open") == 1;
    }
};

class SavedSizes : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
    TempFolder folder;
};

} // namespace

TEST_F(SavedSizes, EverySizeAFileOfNewPixelsStatesIsTheNewPicturesButACopysCameraSizesAndItsThumbnailShowsIt)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    // Real photos: a Canon EOS 6D photo of 1500 x 1000 with its EXIF thumbnail, given the XMP
    // sizes an organiser records of the picture (tiff:ImageWidth, exif:PixelXDimension); a
    // 400 x 250 copy of a camera photo with its thumbnail, whose XMP (digiKam's) keeps the
    // camera's 4912 x 3264; a Canon S5 IS photo of 400 x 300 without a thumbnail, stored on its
    // side (EXIF Orientation 6), whose XMP gives the stored sides in tiff: and the upright ones
    // in exif:; a 150 x 91 copy of a Canon EOS 40D photo with its thumbnail, whose EXIF gives
    // the camera's 2888 x 1700 in IFD0 and the Exif directory.
    const std::string canon = folder / "Canon6D.jpg", copy = folder / "ColorfulCups.jpg", side = folder / "S5IS.jpg";
    const std::string small = folder / "Canon40D.jpg";
    fs::copy_file(Exiv2SamplePath("Canon6D"), canon);
    fs::copy_file(Exiv2SamplePath("Canon40D"), small);
    fs::copy_file(CameraSamplePath("ColorfulCups"), copy);
    fs::copy_file(Exiv2SamplePath("CanonS5IS"), side);
    for (const std::string& p : { canon, copy, side, small })
        fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -XMP-tiff:ImageWidth=1500 -XMP-tiff:ImageHeight=1000 "
                    "-XMP-exif:ExifImageWidth=1500 -XMP-exif:ExifImageHeight=1000 " + Quote(canon)), 0);
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -n -IFD0:Orientation=6 -XMP-tiff:ImageWidth=400 "
                    "-XMP-tiff:ImageHeight=300 -XMP-exif:ExifImageWidth=300 -XMP-exif:ExifImageHeight=400 " + Quote(side)), 0);
    ASSERT_FALSE(StatedSizes(canon)["[IFD1] ThumbnailLength"].empty());
    ASSERT_FALSE(StatedSizes(copy)["[IFD1] ThumbnailLength"].empty());

    using Op = std::function<bool(CZDDoc&)>;
    const Op crop = [](CZDDoc& d) { return CropDocument(d, ZDRect { 100, 50, 1099, 649 }) == 1; };
    const Op smallCrop = [](CZDDoc& d) { return CropDocument(d, ZDRect { 20, 10, 219, 159 }) == 1; };
    auto resize = [](int w, int h) {
        return Op([=](CZDDoc& d) {
            ImageSizeParams p;
            p.width = w;
            p.height = h;
            p.method = ResizeBicubicMethod;
            CImageSize is;
            is.SetDocument(&d);
            is.SetParams(&p);
            return is.Run() == 1;
        });
    };
    const Op canvas = [](CZDDoc& d) { return ResizeCanvas(d, d.width + 100, d.height + 60, 50, 30, 0xFFFFFFFFFFFFFFFFull) == 1; };
    const Op turn = [](CZDDoc& d) { return RotateDocumentRight(d) == 1; };
    const Op none = [](CZDDoc&) { return true; };

    enum Writer { SaveBack, JpegPreset, Png, Tiff };
    struct Case {
        const char* name;
        std::string photo;
        Op op;
        Writer writer;
        int width, height; // the picture saved, by the operation's definition
    };
    const Case cases[] = {
        { "crop, saved back", canon, crop, SaveBack, 1000, 600 },
        { "resize, JPEG preset", canon, resize(600, 400), JpegPreset, 600, 400 },
        { "canvas, TIFF", canon, canvas, Tiff, 1600, 1060 },
        { "turn, PNG", canon, turn, Png, 1000, 1500 },
        { "copy cropped, saved back", copy, smallCrop, SaveBack, 200, 150 },
        { "copy resized, PNG", copy, resize(200, 125), Png, 200, 125 },
        { "on its side, saved back", side, none, SaveBack, 300, 400 },
        { "on its side cropped, JPEG preset", side, smallCrop, JpegPreset, 200, 150 },
        { "IFD0 sizes of a copy, turned and saved back", small, turn, SaveBack, 91, 150 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = folder / (std::to_string(&c - cases) + "");
        fs::create_directories(dir);
        const std::string photo = dir + "/" + fs::path(c.photo).filename().string();
        fs::copy_file(c.photo, photo);
        Tab tab;
        ASSERT_TRUE(tab.Open(photo, dir + "/history.zdtmp"));
        ASSERT_TRUE(c.op(tab.model.Document()));

        const char* ext = c.writer == Png ? ".png" : c.writer == Tiff ? ".tif" : ".jpg";
        const std::string saved = c.writer == SaveBack ? photo : dir + "/saved" + ext;
        const std::u16string target = platform::Utf8ToUtf16(saved);
        if (c.writer == JpegPreset) {
            ASSERT_TRUE(road::SaveLikeJpegPreset(tab.model.Document(), tab.model.Info(), target));
        } else {
            ImageBuffer8 picture {};
            ASSERT_EQ(FlattenForSave(tab.model.Document(), picture), 1);
            const int written = WritePictureAs(picture, target, ImageTypeFromExtension(target.c_str()), &tab.model.Info());
            FreeImageBuffer(picture);
            ASSERT_EQ(written, 1);
        }

        const std::string sides = Sides(c.width, c.height);
        ASSERT_EQ(Output("identify -format '%wx%h' " + Quote(saved)), sides);
        std::map<std::string, std::string> stated = StatedSizes(saved);
        const std::vector<std::pair<std::string, std::string>> pairs = {
            { "[ExifIFD] ExifImageWidth", "[ExifIFD] ExifImageHeight" }, { "[IFD0] ImageWidth", "[IFD0] ImageHeight" },
            { "[XMP-tiff] ImageWidth", "[XMP-tiff] ImageHeight" },
            { "[XMP-exif] ExifImageWidth", "[XMP-exif] ExifImageHeight" },
            { "[XMP-exif] ImageWidth", "[XMP-exif] ImageLength" },
        };
        // Each pair the file states is the new picture's, but the copy's XMP camera sizes; the
        // XMP pairs the photo had are all still there.
        for (const auto& [w, h] : pairs) {
            if (!stated.count(w) && !stated.count(h))
                continue;
            const bool camera = c.photo == copy && w.rfind("[XMP", 0) == 0;
            EXPECT_EQ(stated[w] + "x" + stated[h], camera ? "4912x3264" : sides) << w;
        }
        if (c.photo == copy) {
            for (const char* tag : { "[XMP-tiff] ImageWidth", "[XMP-exif] ExifImageWidth", "[XMP-exif] ImageWidth" })
                EXPECT_TRUE(stated.count(tag)) << tag;
        } else if (c.photo != small) {
            EXPECT_TRUE(stated.count("[XMP-tiff] ImageWidth"));
            EXPECT_TRUE(stated.count("[XMP-exif] ExifImageWidth"));
        }
        // A JPEG states its size in its EXIF, as the standard asks.
        if (c.writer == SaveBack || c.writer == JpegPreset) {
            EXPECT_EQ(stated["[ExifIFD] ExifImageWidth"] + "x" + stated["[ExifIFD] ExifImageHeight"], sides);
        }
        // A JPEG of a photo that had a thumbnail has one of the saved picture: within 160 x 120,
        // its aspect within a pixel, and looking as ImageMagick's reduction of the saved picture
        // looks. Any other file has none.
        const bool hadThumbnail = c.photo != side;
        if ((c.writer == SaveBack || c.writer == JpegPreset) && hadThumbnail) {
            const std::string thumb = dir + "/thumbnail.jpg";
            ASSERT_EQ(std::system(("exiftool -b -ThumbnailImage " + Quote(saved) + " > " + Quote(thumb)).c_str()), 0);
            EXPECT_EQ(stated["[IFD1] Compression"], "6");
            EXPECT_EQ(stated["[IFD1] ThumbnailLength"], std::to_string(fs::file_size(thumb)));
            int tw = 0, th = 0;
            ASSERT_EQ(std::sscanf(Output("identify -format '%w %h' " + Quote(thumb)).c_str(), "%d %d", &tw, &th), 2);
            EXPECT_TRUE(tw <= 160 && th <= 120 && (tw == 160 || th == 120 || (tw == c.width && th == c.height)))
                << tw << "x" << th;
            EXPECT_LE(std::abs(tw * c.height - th * c.width), std::max(c.width, c.height)) << tw << "x" << th;
            // Compared a quarter as large, where the two ways of reducing and the thumbnail's
            // JPEG coding make no difference and another picture makes a large one (0.3 and more).
            const std::string quarter = Sides(std::max(1, tw / 4), std::max(1, th / 4)) + "!";
            const std::string rmse = Output("convert " + Quote(saved) + " -resize " + quarter + " " + Quote(dir + "/a.png") +
                                            " && convert " + Quote(thumb) + " -resize " + quarter + " " + Quote(dir + "/b.png") +
                                            " && compare -metric RMSE " + Quote(dir + "/a.png") + " " + Quote(dir + "/b.png") +
                                            " null: 2>&1");
            const size_t open = rmse.find('(');
            ASSERT_NE(open, std::string::npos) << rmse;
            EXPECT_LT(std::stod(rmse.substr(open + 1)), 0.03) << rmse;
        } else {
            for (const auto& [tag, value] : stated)
                EXPECT_NE(tag.rfind("[IFD1]", 0), 0u) << tag << " : " << value;
            EXPECT_EQ(Output("exiftool -b -ThumbnailImage " + Quote(saved) + " | wc -c"), "0");
        }
    }
}
