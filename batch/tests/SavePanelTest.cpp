#include "batch/SavePanel.h"

#include "algorithms/JpegOptimize.h"
#include "dialogs/DialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentUi.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "imaging/ProjectFile.h"
#include "imaging/tests/CameraSamples.h"
#include "imaging/tests/ThumbnailReference.h"
#include "platform/Text.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "platform/tests/LinkEnds.h"
#include "raster/RasterPNG.h"
#include "raster/tests/LibraryDecode.h"
#include "ui/MessageBox.h"
#include "ui/ErrorText.h"
#include "ui/tests/EnglishTexts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>

using namespace testutil;

namespace {

std::u16string U(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

// The chooser answers with a typed path; "Last Path" lives in a map.
struct Chooser : IFileDialogs {
    std::u16string answer;
    std::vector<std::u16string> starts;
    std::map<std::u16string, std::u16string> last;
    std::function<void()> onAsk; // what happens while the chooser is open
    bool ChooseSaveFile(const std::u16string& ext, const std::u16string& start, std::u16string& path) override
    {
        starts.push_back(start);
        if (onAsk)
            onAsk();
        if (answer.empty())
            return false;
        path = answer;
        const size_t slash = path.find_last_of(u'/'), dot = path.find_last_of(u'.');
        // A save of several types ("psd|png") gets the first.
        if (!ext.empty() && (dot == std::u16string::npos || dot < slash))
            path += u"." + ext.substr(0, ext.find(u'|'));
        return true;
    }
    std::u16string GetLastPath(const std::u16string& key) override { return last.count(key) ? last[key] : u""; }
    void SetLastPath(const std::u16string& key, const std::u16string& folder) override { last[key] = folder; }
};

class SavePanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildGammaTables();
        previous = TheDocumentUi().fileDialogs;
        TheDocumentUi().fileDialogs = &chooser;
        SetDialogMessageSource([this](const char16_t* key, int, int buttons) {
            asked.push_back(key);
            return buttons == 5 ? answerYesNo : 1;
        });
    }
    void TearDown() override
    {
        SetDialogTextMessageSource({});
        SetDialogMessageSource({});
        TheDocumentUi().fileDialogs = previous;
    }
    // A photo with camera data and an EXIF thumbnail, opened as the editor opens it.
    std::string MakePhoto(const std::string& name, const char* size = "640x480", const char* picture = "plasma:fractal")
    {
        const std::string path = folder / name;
        EXPECT_TRUE(Convert(std::string("-seed 3 -size ") + size + " " + picture, path));
        EXPECT_TRUE(Convert("-size 160x120 xc:red", folder / "thumb.jpg"));
        EXPECT_EQ(Shell("exiftool -overwrite_original -Make=Testmaker -Model=T1 '-ThumbnailImage<=" +
                        folder / "thumb.jpg" + "' " + Quote(path)),
                  0);
        return path;
    }
    // Messages with text: their keys go to `asked`, their texts to `said`.
    void KeepTexts(std::vector<std::u16string>& said)
    {
        SetDialogTextMessageSource([this, &said](const char16_t* key, const std::u16string& text, int, int buttons) {
            asked.push_back(key);
            said.push_back(text);
            return buttons == 5 ? answerYesNo : 1;
        });
    }
    TempFolder folder;
    Chooser chooser;
    IFileDialogs* previous = nullptr;
    std::vector<std::u16string> asked;
    int answerYesNo = 6;
};

// A "full disk" for this process until End: files may grow to 64 bytes, and the signal for
// going past that is ignored, so the write fails with EFBIG.
class FullDisk {
public:
    FullDisk()
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_old;
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FullDisk() { End(); }
    void End()
    {
        if (m_ended)
            return;
        m_ended = true;
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old{};
    sighandler_t m_handler = nullptr;
    bool m_ended = false;
};

ImageBuffer16 Fill16(int w, int h, uint16_t b, uint16_t g, uint16_t r, uint16_t a)
{
    ImageBuffer16 image;
    AllocImage16(image, w, h);
    for (uint32_t i = 0; i < image.pixelCount; ++i) {
        image.data[i * 4] = b;
        image.data[i * 4 + 1] = g;
        image.data[i * 4 + 2] = r;
        image.data[i * 4 + 3] = a;
    }
    return image;
}

} // namespace

TEST(SavePanelTarget, PresetSizeLessMetadata)
{
    struct Case {
        int kb;
        uint32_t metadata;
        int target;
    } cases[] = {
        {200, 10000, 190},   // 204800 - 10000 = 194800 -> 190.2 KB
        {200, 256, 200},     // the bare header rounds back up
        {1, 600, 1},         // the 1 KB floor
        {4, 100000, 1},      // metadata beyond the target: the floor, never 0 or below
        {100, 0, 100},
        {2000000000, 0, 2000000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PresetTargetKB(c.kb, c.metadata), c.target) << c.kb << " " << c.metadata;
}

TEST_F(SavePanel, InitialFileNameAndRememberedFolders)
{
    CSaveDlg withPath(nullptr, U(folder / "trip/IMG_1.JPG"), nullptr);
    EXPECT_EQ(withPath.GetInitialFileName(u"SaveJPG"), U(folder / "trip/IMG_1"));
    chooser.last[u"SaveJPG"] = u"/elsewhere";
    EXPECT_EQ(withPath.GetInitialFileName(u"SaveJPG"), u"/elsewhere/IMG_1");
    withPath.RememberFolder(u"SavePNG", u"/out/x/photo.png");
    EXPECT_EQ(chooser.last[u"SavePNG"], u"/out/x/");
    CSaveDlg without(nullptr, u"", nullptr);
    EXPECT_EQ(without.GetInitialFileName(u"SaveJPG"), u"");
    // Types whose photo cannot be written back.
    struct Case {
        const char* name;
        int type;
    } types[] = {{"a.jpg", kImageTypeJpeg}, {"a.CR2", kImageTypeRaw}, {"a.xyz", kImageTypeOther}, {"", kImageTypeOther}};
    for (const Case& c : types)
        EXPECT_EQ(CSaveDlg(nullptr, U(c.name), nullptr).ImageType(), c.type) << c.name;
}

TEST_F(SavePanel, SaveBackKeepsExifWithAThumbnailOfTheNewPicture)
{
    const std::string photo = MakePhoto("photo.jpg");
    ASSERT_EQ(ExifTool("-Make", photo), "Testmaker");
    ASSERT_FALSE(ExifTool("-ThumbnailOffset", photo).empty());
    CZDDoc doc;
    ASSERT_EQ(doc.OpenImage(U(photo)), 1);
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(U(photo).c_str()), 1);
    {
        CSaveDlg no(&doc, U(photo), &info);
        answerYesNo = 7;
        const auto before = ReadAll(photo);
        no.SaveBack();
        EXPECT_EQ(no.Result(), 0);
        EXPECT_EQ(ReadAll(photo), before) << "No leaves the photo";
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], u"Askoverwriteorg");
    }
    answerYesNo = 6;
    CSaveDlg dlg(&doc, U(photo), &info);
    dlg.SaveBack();
    EXPECT_EQ(dlg.Result(), 1);
    EXPECT_EQ(ExifTool("-Make", photo), "Testmaker");
    EXPECT_EQ(ExifTool("-Model", photo), "T1");
    // The thumbnail of the old pixels is gone; the one in its place is of the saved picture.
    const std::string thumb = folder / "new-thumb.jpg";
    ASSERT_EQ(std::system(("exiftool -b -ThumbnailImage " + Quote(photo) + " > " + Quote(thumb)).c_str()), 0);
    EXPECT_EQ(Output("identify -format '%wx%h' " + Quote(thumb)), "160x120");
    EXPECT_GT(std::stod(Output("identify -format '%[fx:standard_deviation]' " + Quote(thumb))), 0.05) << "not the red one";
    std::filesystem::remove(thumb);
    EXPECT_EQ(Output("identify -format '%wx%h %Q' " + Quote(photo)), "640x480 95");
    EXPECT_GT(std::stod(Output("identify -format '%[fx:standard_deviation]' " + Quote(photo))), 0.05) << "the picture";
    EXPECT_EQ(Output("identify -format '%[jpeg:sampling-factor]' " + Quote(photo)), "1x1,1x1,1x1");
    EXPECT_EQ(folder.CountEntries(), 2u) << "no temporary file stays behind";
}

// A photo that had an EXIF thumbnail gets one of its saved picture, made from the picture's rows
// beside the encoder instead of decoding the file again: through the JPEG preset's path (the
// thumbnail handed over with the encoding) and through the save back. Real camera photos, one
// turned by its Orientation (the thumbnail is of the upright picture), and a plasma picture whose
// thumbnail is a tall one.
TEST_F(SavePanel, ANewThumbnailIsMadeBesideTheEncoderAndIsTheSavedPictureReduced)
{
    struct Case {
        const char* name;
        std::string photo;
        bool preset; // the JPEG preset's path, else the save back
        const char* size;
    } cases[] = {
        {"Canon 6D, preset", Exiv2SamplePath("Canon6D"), true, "160x107"},
        {"Canon 6D, save back", Exiv2SamplePath("Canon6D"), false, "160x107"},
        {"Canon 300D turned, preset", Exiv2SamplePath("Canon300D"), true, "73x120"},
        {"tall plasma, save back", "", false, "30x120"},
        {"tall plasma, preset", "", true, "30x120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string photo = folder / "photo.jpg";
        std::filesystem::remove(photo);
        if (c.photo.empty()) {
            MakePhoto("photo.jpg", "301x1203");
        } else {
            std::filesystem::copy_file(c.photo, photo);
            std::filesystem::permissions(photo, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        }
        ASSERT_FALSE(ExifTool("-ThumbnailLength", photo).empty());
        CZDDoc doc;
        ASSERT_EQ(doc.OpenImage(U(photo)), 1);
        ImageInfo info;
        ASSERT_EQ(info.ReadFile(U(photo).c_str()), 1);
        const std::string saved = folder / "saved.jpg";
        if (c.preset) {
            JpegSaveOptions options;
            InitJpegSaveOptions(options);
            options.quality = 90;
            options.outputFlags = JpegOutputWrite;
            ImageBuffer8 picture{}, work{};
            CJpegOptimize jpeg;
            jpeg.m_keepPreview = false;
            jpeg.SetPictures(&picture, &work);
            jpeg.m_wantThumbnail = GetsNewThumbnail(&info, 2);
            EXPECT_TRUE(jpeg.m_wantThumbnail);
            ASSERT_EQ(FlattenForJpegSave(doc, options, jpeg, picture), 1);
            ASSERT_EQ(jpeg.Run(options), 1);
            EXPECT_FALSE(jpeg.m_sourceThumbnail.empty()) << "made beside the encoding";
            EXPECT_EQ(WriteJpegBytes(jpeg.m_fileBytes, U(saved), &info, 2, nullptr, &jpeg.m_sourceThumbnail), 1);
            FreeImageBuffer(work);
            FreeImageBuffer(picture);
        } else {
            std::filesystem::copy_file(photo, saved, std::filesystem::copy_options::overwrite_existing);
            answerYesNo = 6;
            CSaveDlg dlg(&doc, U(saved), &info);
            dlg.SaveBack();
            EXPECT_EQ(dlg.Result(), 1);
        }
        EXPECT_EQ(Output("exiftool -s3 -ThumbnailImage -b " + Quote(saved) + " | identify -format '%wx%h' -"), c.size);
        ASSERT_NO_FATAL_FAILURE(ExpectThumbnailOfSavedPicture(saved, folder / "thumb-of-saved.jpg"));
        std::filesystem::remove(saved);
    }
}

TEST_F(SavePanel, SaveBackOnAFullDiskLeavesTheOriginal)
{
    const std::string photo = MakePhoto("photo.png", "200x150");
    CZDDoc doc;
    ASSERT_EQ(doc.OpenImage(U(photo)), 1);
    const auto before = ReadAll(photo);
    uitest::EnglishTexts english;
    std::vector<std::u16string> said;
    KeepTexts(said);
    FullDisk full;
    CSaveDlg dlg(&doc, U(photo), nullptr);
    dlg.SaveBack();
    full.End();
    EXPECT_EQ(dlg.Result(), 0);
    ASSERT_EQ(asked.size(), 2u);
    // The photo named with the reason: the file-size limit stands for a full disk.
    EXPECT_EQ(asked[1], u"SaveFailedNamed");
    EXPECT_EQ(said[1], SaveFailedText(U(photo), EFBIG));
    EXPECT_EQ(ReadAll(photo), before);
    EXPECT_EQ(folder.CountEntries(), 2u) << "no temporary file stays behind";
}

// A 16-bit Display P3 PNG with camera data saved back: 16-bit samples with the metadata, the
// profile and the colours the 8-bit save of the same document writes (its levels within the
// dither's reach); on a full disk the photo stays as it was and no temporary file is left.
TEST_F(SavePanel, SixteenBitPhotoSavesBackAsThe8BitSaveDoesAtSixteenBits)
{
    const std::string icc = std::string(ZENDRA_SOURCE_DIR) + "/fuzz/corpus/iccprofile/displayp3.icc";
    const std::string photo = folder / "p3.png", eight = folder / "eight.png";
    ASSERT_TRUE(Convert("-seed 3 -size 96x64 plasma:fractal -depth 16 -profile " + Quote(icc), "PNG48:" + photo));
    ASSERT_EQ(Shell("exiftool -overwrite_original -Make=Testmaker -Model=T1 " + Quote(photo)), 0);
    ASSERT_EQ(Output("identify -format %z " + Quote(photo)), "16");
    ASSERT_FALSE(Output("identify -format '%[icc:description]' " + Quote(photo)).empty());
    CZDDoc doc;
    ASSERT_EQ(doc.OpenImage(U(photo)), 1);
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(U(photo).c_str()), 1);
    ASSERT_TRUE(FromSixteenBitFile(U(photo)));
    ASSERT_TRUE(Convert("-size 8x8 xc:gray", "PNG24:" + folder / "plain.png"));
    ASSERT_FALSE(FromSixteenBitFile(U(folder / "plain.png")));

    ImageBuffer8 picture{};
    ASSERT_TRUE(FlattenForSave(doc, picture));
    ASSERT_EQ(WritePictureAs(picture, U(eight), kImageTypePng, &info), 1);
    FreeImageBuffer(picture);

    const auto before = ReadAll(photo);
    const size_t entries = folder.CountEntries();
    {
        FullDisk full;
        CSaveDlg dlg(&doc, U(photo), &info);
        dlg.SaveBack();
        full.End();
        EXPECT_EQ(dlg.Result(), 0);
        EXPECT_EQ(ReadAll(photo), before);
        EXPECT_EQ(folder.CountEntries(), entries) << "no temporary file stays behind";
    }
    CSaveDlg dlg(&doc, U(photo), &info);
    dlg.SaveBack();
    EXPECT_EQ(dlg.Result(), 1);
    EXPECT_EQ(folder.CountEntries(), entries);
    EXPECT_EQ(Output("identify -format %z " + Quote(photo)), "16");
    EXPECT_EQ(Output("identify -format %z " + Quote(eight)), "8");
    for (const char* tag : {"-Make", "-Model", "-ColorSpace"})
        EXPECT_EQ(ExifTool(tag, photo), ExifTool(tag, eight)) << tag;
    EXPECT_EQ(Output("identify -format '%[icc:description]' " + Quote(photo)),
              Output("identify -format '%[icc:description]' " + Quote(eight)));

    // The samples as ImageMagick reads them, the 16-bit ones against the 8-bit levels.
    const std::string raw16 = folder / "p3.rgb", raw8 = folder / "eight.rgb";
    ASSERT_EQ(Shell("/usr/bin/convert " + Quote(photo) + " -depth 16 -endian MSB rgb:" + Quote(raw16)), 0);
    ASSERT_EQ(Shell("/usr/bin/convert " + Quote(eight) + " -depth 8 rgb:" + Quote(raw8)), 0);
    const std::vector<uint8_t> s16 = ReadAll(raw16), s8 = ReadAll(raw8);
    ASSERT_EQ(s16.size(), 96u * 64 * 3 * 2);
    ASSERT_EQ(s8.size(), 96u * 64 * 3);
    double worst = 0, sum = 0;
    size_t between = 0;
    for (size_t i = 0; i < s8.size(); ++i) {
        const int v = s16[2 * i] << 8 | s16[2 * i + 1];
        const double off = std::abs(v / 257.0 - s8[i]);
        worst = std::max(worst, off);
        sum += off;
        between += v % 257 != 0;
    }
    EXPECT_LE(worst, 2.5); // the dither keeps a level within two of the value it stands for
    EXPECT_LE(sum / double(s8.size()), 0.5);
    EXPECT_GT(between, s8.size() / 2) << "samples of 16 bits, not 8-bit levels widened";
}

TEST_F(SavePanel, ProjectRoundTripThroughTheOpener)
{
    const std::string photo = MakePhoto("photo.jpg", "120x80");
    CZDDoc doc;
    ASSERT_EQ(doc.OpenImage(U(photo)), 1);
    ImageBuffer16 top = Fill16(120, 80, 0, 0xFFFF, 0, 0x8000);
    ASSERT_GE(doc.AddLayer(top, u"green"), 0);
    FreeImageBuffer(top);
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(U(photo).c_str()), 1);
    chooser.answer = U(folder / "out/project");
    std::filesystem::create_directories(folder / "out");
    CSaveDlg dlg(&doc, U(photo), &info);
    dlg.SaveAsProject();
    ASSERT_EQ(dlg.Result(), 1);
    EXPECT_EQ(chooser.starts.at(0), U(folder / "photo")) << "the photo's own folder and name first";
    EXPECT_EQ(chooser.last[u"SaveProject"], U(folder / "out/"));
    CZDDoc back;
    ImageInfo backInfo;
    ImageInfoProperties props(backInfo);
    ASSERT_EQ(OpenProjectFile(U(folder / "out/project.zdoc"), back, &props), 1);
    ASSERT_EQ(back.LayerCount(), 2);
    EXPECT_EQ(back.width, 120);
    for (int l = 0; l < 2; ++l) {
        const ImageBuffer16& a = back.layers[l]->pixels;
        const ImageBuffer16& b = doc.layers[l]->pixels;
        ASSERT_EQ(a.pixelCount, b.pixelCount);
        int worst = 0;
        for (uint32_t i = 0; i < a.pixelCount * 4; ++i)
            worst = std::max(worst, std::abs(int(a.data[i]) - int(b.data[i])));
        // The document stream rounds the pixels by less than half an 8-bit step.
        EXPECT_LE(worst, 128) << "layer " << l;
        EXPECT_EQ(a.data[3], b.data[3]) << "alpha " << l;
    }
    EXPECT_EQ(backInfo.properties.size(), info.properties.size());
    EXPECT_NE(backInfo.FindProperty(0x010F), nullptr) << "Make";
}

TEST_F(SavePanel, ThroughALinkOnlyARegularFileIsReplacedAndARefusedPathIsNamed)
{
    // The writers behind the panel: save back over the photo, the project (the tile, and the
    // project writer itself), PNG, other formats and a JPEG preset's row, each through a link to
    // every kind of end.
    std::vector<std::pair<std::u16string, std::u16string>> said;
    SetDialogTextMessageSource([&](const char16_t* key, const std::u16string& text, int, int buttons) {
        said.push_back({key, text});
        return buttons == kMbYesNo ? 6 : 1;
    });
    CZDDoc doc;
    ImageBuffer16 layer = Fill16(40, 30, 0x2000, 0x8000, 0xF000, 0xFFFF);
    ASSERT_GE(doc.AddLayer(layer, u"one"), 0);
    FreeImageBuffer(layer);
    enum Writer { SaveBack, ProjectTile, ProjectWriter, Png, OtherFormat, JpegPreset };
    const std::pair<Writer, const char*> writers[] = {
        {SaveBack, "photo.png"}, {SaveBack, "photo.jpg"}, {ProjectTile, "work.zdoc"}, {ProjectWriter, "work.zdoc"},
        {Png, "layer.png"}, {OtherFormat, "other.bmp"}, {JpegPreset, "web.jpg"}};
    // The preset row's record: plain quality, no size target.
    std::vector<uint8_t> preset(kJpegSavePresets.recordSize, 0);
    {
        JpegSaveOptions options;
        InitJpegSaveOptions(options);
        options.quality = 90;
        options.targetPolicy = 0;
        std::memcpy(preset.data() + kJpegPresetOptionsOffset, &options, sizeof options);
    }
    for (const auto& [writer, name] : writers)
        for (const platform::test::LinkEndCase& c : platform::test::LinkEndsHere()) {
            SCOPED_TRACE(std::string(name) + ", writer " + std::to_string(int(writer)) + ": " + c.name);
            const std::string link = folder / name;
            platform::test::LinkTo to(link, c.end);
            said.clear();
            chooser.answer = U(link);
            bool saved = false;
            if (writer == ProjectWriter) {
                saved = SaveProjectFile(U(link), doc, nullptr) == ProjectSaveResult::Saved;
            } else {
                CSaveDlg dlg(&doc, writer == SaveBack ? U(link) : u"", nullptr);
                switch (writer) {
                case SaveBack: dlg.SaveBack(); break;
                case ProjectTile: dlg.SaveAsProject(); break;
                case Png: dlg.SaveAsPng(); break;
                case JpegPreset:
                    ASSERT_TRUE(dlg.Presets().Append(preset));
                    dlg.SaveAsJpeg(0);
                    break;
                default: dlg.SaveAsOtherFormat(); break;
                }
                saved = dlg.Result() == 1;
            }
            EXPECT_EQ(saved, c.written);
            to.Check(c.written);
            if (!c.written && writer != ProjectWriter) {
                ASSERT_FALSE(said.empty());
                EXPECT_EQ(said.back().first, u"saveNotFile");
                EXPECT_NE(said.back().second.find(U(link)), std::u16string::npos) << "the refused path is named";
            }
        }
}

TEST_F(SavePanel, PngOfTheCurrentLayerKeepsItsTransparency)
{
    CZDDoc doc;
    ImageBuffer16 base = Fill16(40, 30, 0xFFFF, 0, 0, 0xFFFF);
    ImageBuffer16 top = Fill16(40, 30, 0, 0, 0xFFFF, 0);
    for (int i = 0; i < 40 * 15; ++i)
        top.data[i * 4 + 3] = 0xFFFF; // the upper half opaque red, the lower half clear
    ASSERT_GE(doc.AddLayer(base, u"blue"), 0);
    ASSERT_GE(doc.AddLayer(top, u"red"), 0);
    FreeImageBuffer(base);
    FreeImageBuffer(top);
    doc.SetCurrentLayer(doc.LayerCount() - 1);
    chooser.answer = U(folder / "layer");
    CSaveDlg dlg(&doc, u"", nullptr);
    dlg.SaveAsPng();
    ASSERT_EQ(dlg.Result(), 1);
    ImageBuffer8 expected, got;
    ASSERT_EQ(ConvertImage16To8Dithered(doc.layers[1]->pixels, expected), 1);
    ASSERT_EQ(LoadImage8(U(folder / "layer.png").c_str(), got), 1);
    ASSERT_EQ(got.width, 40);
    ASSERT_EQ(got.height, 30);
    EXPECT_EQ(std::memcmp(got.data, expected.data, expected.byteSize), 0) << "the layer alone, alpha and all";
    EXPECT_EQ(got.data[(5 * 40 + 5) * 4 + 3], 255);
    EXPECT_EQ(got.data[(25 * 40 + 5) * 4 + 3], 0);
    FreeImageBuffer(expected);
    FreeImageBuffer(got);
}

namespace {

constexpr const char* kMateBackgrounds = "/usr/share/backgrounds/mate/"; // mate-backgrounds

// The 8-bit pixels libpng reads from a file differing from the picture's.
size_t PixelsLibpngReadsOtherwise(const std::string& file, const ImageBuffer8& picture)
{
    const librarydecode::Picture got = librarydecode::LibpngWhole(file);
    if (got.width != uint32_t(picture.width) || got.height != uint32_t(picture.height))
        return size_t(-1);
    size_t wrong = 0;
    for (uint32_t i = 0; i < picture.pixelCount; ++i)
        wrong += std::memcmp(&got.bgra[size_t(i) * 4], picture.data + size_t(i) * 4, 4) != 0;
    return wrong;
}

// The colour type byte of a PNG's header: 2 RGB, 6 RGBA.
int ColourType(const std::vector<uint8_t>& png)
{
    return png.size() > 25 ? png[25] : -1;
}

} // namespace

// The PNG tile's save, dithered while the writer compresses the rows already made, writes the
// file of writing the finished dithered picture, byte for byte, and libpng reads it as the
// dither made it: real photos (a camera's JPEG, a 16-bit PNG, a wallpaper with transparency)
// and layers whose alpha lies at the edge of opaque in 8 bits (0xFF00 everywhere is RGB, one
// pixel of 0xFEFF at the very end makes it RGBA), on the writer's own split and on many strips.
TEST_F(SavePanel, PngDitheredWhileWrittenIsTheFileOfTheFinishedPicture)
{
    const std::string mate = kMateBackgrounds;
    const std::string camera = mate + "nature/Dune.jpg", translucent = mate + "abstract/Arc-Colors-Transparent-Wallpaper.png";
    if (!std::filesystem::exists(camera) || !std::filesystem::exists(translucent))
        GTEST_SKIP() << "mate-backgrounds is not installed (scripts/setup.sh test)";
    const std::string deep = folder / "deep.png";
    ASSERT_TRUE(Convert(Quote(camera) + " -resize 50% -depth 16", deep));
    struct Case {
        const char* name;
        std::string file; // opened as the editor opens it; else a layer made here
        int w, h;
        uint16_t alpha;
        bool lastPixelBelow; // the last pixel's alpha 0xFEFF
        int colourType;
        PngWriterSplit split;
    } cases[] = {
        {"camera photo", camera, 0, 0, 0, false, 2, {}},
        {"16-bit PNG, many strips", deep, 0, 0, 0, false, 2, {3, 16}},
        {"transparent wallpaper", translucent, 0, 0, 0, false, 6, {}},
        {"alpha 0xFF00 is opaque", "", 301, 203, 0xFF00, false, 2, {3, 9}},
        {"the last pixel below opaque", "", 301, 203, 0xFFFF, true, 6, {3, 9}},
        {"half transparent", "", 97, 61, 0x8000, false, 6, {}},
        {"one pixel", "", 1, 1, 0xFFFF, false, 2, {}},
        {"one translucent pixel", "", 1, 1, 0xFFFF, true, 6, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZDDoc doc;
        if (!c.file.empty()) {
            ASSERT_EQ(doc.OpenImage(U(c.file)), 1);
        } else {
            ImageBuffer16 layer = Fill16(c.w, c.h, 0x2000, 0x9000, 0xC123, c.alpha);
            for (uint32_t i = 0; i < layer.pixelCount; ++i) // a ramp, so the dither has errors to spread
                layer.data[i * 4 + 1] = uint16_t(i * 37);
            if (c.lastPixelBelow)
                layer.data[(layer.pixelCount - 1) * 4 + 3] = 0xFEFF;
            ASSERT_GE(doc.AddLayer(layer, u"layer"), 0);
            FreeImageBuffer(layer);
        }
        const CZDLayer* layer = doc.GetCurrentLayer();
        ASSERT_NE(layer, nullptr);
        SetPngWriterSplit(c.split);
        ImageBuffer8 dithered;
        ASSERT_EQ(ConvertImage16To8Dithered(layer->pixels, dithered), 1);
        const std::string whole = folder / "whole.png", beside = folder / "beside.png";
        ASSERT_EQ(WritePictureAs(dithered, U(whole), kImageTypePng, nullptr), 1);
        EXPECT_EQ(DitherAndWritePng(layer->pixels, U(beside)), 1);
        SetPngWriterSplit({});
        const auto expected = ReadAll(whole), got = ReadAll(beside);
        EXPECT_EQ(ColourType(got), c.colourType);
        EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
        EXPECT_EQ(PixelsLibpngReadsOtherwise(beside, dithered), 0u);
        FreeImageBuffer(dithered);
    }
}

// The tile asks for the name before anything is dithered: the file holds the layer as it was
// when the name was given, and a cancelled chooser writes nothing. A write that fails (the
// file-size limit standing for a full disk) names the file and the reason, leaves the file it
// would have replaced as it was and nothing beside it.
TEST_F(SavePanel, PngTileAsksTheNameFirstAndAFailedWriteLeavesTheOldFile)
{
    CZDDoc doc;
    ImageBuffer16 pixels = Fill16(64, 48, 0x1000, 0x2000, 0x3000, 0xFFFF);
    ASSERT_GE(doc.AddLayer(pixels, u"layer"), 0);
    FreeImageBuffer(pixels);
    CZDLayer* layer = doc.layers[0].get();
    auto repaint = [&] {
        for (uint32_t i = 0; i < layer->pixels.pixelCount; ++i)
            layer->pixels.data[i * 4 + 2] = 0xFFFF; // red in full while the chooser is open
    };

    chooser.answer.clear();
    {
        CSaveDlg dlg(&doc, u"", nullptr);
        dlg.SaveAsPng();
        EXPECT_EQ(dlg.Result(), 0);
    }
    EXPECT_EQ(folder.CountEntries(), 0u) << "a cancelled chooser writes nothing";

    const std::string target = folder / "layer.png";
    chooser.answer = U(target);
    chooser.onAsk = repaint;
    {
        CSaveDlg dlg(&doc, u"", nullptr);
        dlg.SaveAsPng();
        ASSERT_EQ(dlg.Result(), 1);
    }
    ImageBuffer8 expected;
    ASSERT_EQ(ConvertImage16To8Dithered(layer->pixels, expected), 1);
    EXPECT_EQ(expected.data[2], 255);
    EXPECT_EQ(PixelsLibpngReadsOtherwise(target, expected), 0u) << "the layer as it was once named";
    FreeImageBuffer(expected);

    // Over the file just written, on a "full disk".
    const auto before = ReadAll(target);
    chooser.onAsk = [&] {
        for (uint32_t i = 0; i < layer->pixels.pixelCount; ++i)
            layer->pixels.data[i * 4] = 0xFFFF;
    };
    uitest::EnglishTexts english;
    std::vector<std::u16string> said;
    KeepTexts(said);
    FullDisk full;
    asked.clear();
    CSaveDlg dlg(&doc, u"", nullptr);
    dlg.SaveAsPng();
    full.End();
    EXPECT_EQ(dlg.Result(), 0);
    ASSERT_EQ(asked.size(), 2u); // replace it?, then the failure
    EXPECT_EQ(asked[0], u"Askoverwrite");
    EXPECT_EQ(asked[1], u"SaveFailedNamed");
    EXPECT_EQ(said[1], SaveFailedText(U(target), EFBIG));
    EXPECT_EQ(ReadAll(target), before);
    EXPECT_EQ(folder.CountEntries(), 1u) << "no temporary file stays behind";
    SetDialogTextMessageSource({});
}

TEST_F(SavePanel, LayerSaveByExtension)
{
    ImageBuffer16 layer = Fill16(16, 8, 0, 0x8000, 0xFFFF, 0x8000);
    struct Case {
        const char* typed;
        const char* written;
        const char* magic;
        bool remembered;
    } cases[] = {
        {"a.png", "a.png", "\x89PNG", true},
        {"b.PnG", "b.PnG", "\x89PNG", true},
        {"c.psd", "c.psd", "8BPS", false},
        {"d", "d.psd", "8BPS", false},
        {"e.tif", "e.tif.psd", "8BPS", false},
    };
    for (const Case& c : cases) {
        chooser.last.clear();
        chooser.answer = U(folder / c.typed);
        EXPECT_EQ(SaveLayerAs(layer, u""), 1) << c.typed;
        const auto bytes = ReadAll(folder / c.written);
        ASSERT_GE(bytes.size(), 4u) << c.typed;
        EXPECT_EQ(std::memcmp(bytes.data(), c.magic, 4), 0) << c.typed;
        EXPECT_EQ(chooser.last.count(u"SaveLayer") == 1, c.remembered) << c.typed;
    }
    // The PSD header: signature, version 1, 4 channels, height, width, depth 8, RGB.
    const auto psd = ReadAll(folder / "c.psd");
    const uint8_t header[] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 16, 0, 8, 0, 3};
    ASSERT_GE(psd.size(), sizeof header);
    EXPECT_EQ(std::memcmp(psd.data(), header, sizeof header), 0);
    FreeImageBuffer(layer);
}

TEST_F(SavePanel, PresetRowSavesAtOnceWithinItsSize)
{
    // A user preset of 200 KB by lowering the quality, every EXIF item kept.
    const std::string config = folder / "config";
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    PresetList list(kJpegSavePresets);
    std::vector<uint8_t> record(kJpegSavePresets.recordSize, 0);
    const std::u16string name = u"Web 200 KB";
    std::memcpy(record.data(), name.data(), name.size() * 2);
    JpegSaveOptions options;
    InitJpegSaveOptions(options);
    options.quality = 95;
    options.targetPolicy = 2;
    options.targetKB = 200;
    reinterpret_cast<uint8_t*>(&options)[kJpegOptionsExifPolicy] = 2;
    std::memcpy(record.data() + kJpegPresetOptionsOffset, &options, sizeof options);
    ASSERT_TRUE(list.BuildPath());
    ASSERT_TRUE(list.Append(record));
    ASSERT_TRUE(list.Save());

    // Noise at half strength: at full strength even the lowest quality stays above 200 KB (the
    // chroma repair once smeared its luma and made it small enough).
    const std::string photo = MakePhoto("big.jpg", "1600x1200", "xc:gray -attenuate 0.5 +noise Random");
    CZDDoc doc;
    ASSERT_EQ(doc.OpenImage(U(photo)), 1);
    ImageInfo info;
    ASSERT_EQ(info.ReadFile(U(photo).c_str()), 1);
    {
        ImageBuffer8 flat;
        ASSERT_EQ(FlattenForSave(doc, flat), 1);
        int lo = 255, hi = 0;
        for (uint32_t i = 0; i < flat.pixelCount; ++i)
            lo = std::min<int>(lo, flat.data[i * 4]), hi = std::max<int>(hi, flat.data[i * 4]);
        EXPECT_LT(lo, hi) << "flattened " << lo;
        FreeImageBuffer(flat);
    }
    CSaveDlg dlg(&doc, U(photo), &info);
    ASSERT_TRUE(dlg.Presets().Load());
    ASSERT_EQ(dlg.Presets().Count(), 1u);
    chooser.answer = U(folder / "web");
    dlg.SaveAsJpeg(0);
    ASSERT_EQ(dlg.Result(), 1) << (asked.empty() ? std::string() : platform::Utf16ToUtf8(asked[0]));
    EXPECT_TRUE(asked.empty()) << "the target was reached: nothing to say";
    const std::string out = folder / "web.jpg";
    const size_t size = ReadAll(out).size();
    EXPECT_GT(size, 150u * 1024) << "the quality search got close to the target";
    EXPECT_LE(size, 200u * 1024);
    EXPECT_EQ(ExifTool("-Make", out), "Testmaker");
    EXPECT_EQ(chooser.last[u"SaveJPG"], U(folder.path() + "/"));
    // Cancelled chooser: nothing written, no message.
    chooser.answer.clear();
    asked.clear();
    CSaveDlg again(&doc, U(photo), &info);
    ASSERT_TRUE(again.Presets().Load());
    again.SaveAsJpeg(0);
    EXPECT_EQ(again.Result(), 0);
    EXPECT_TRUE(asked.empty());
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SavePanel, PresetRowThatNoQualityReachesSavesAndSaysWhatTheFileCameTo)
{
    // 10 KB by lowering the quality: a noisy 1600 x 1200 photo is larger even at the lowest.
    const std::string config = folder / "config";
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    PresetList list(kJpegSavePresets);
    std::vector<uint8_t> record(kJpegSavePresets.recordSize, 0);
    const std::u16string name = u"Tiny 10 KB";
    std::memcpy(record.data(), name.data(), name.size() * 2);
    JpegSaveOptions options;
    InitJpegSaveOptions(options);
    options.quality = 90;
    options.targetPolicy = 2;
    options.targetKB = 10;
    std::memcpy(record.data() + kJpegPresetOptionsOffset, &options, sizeof options);
    ASSERT_TRUE(list.BuildPath());
    ASSERT_TRUE(list.Append(record));
    ASSERT_TRUE(list.Save());

    const std::string photo = MakePhoto("noisy.jpg", "1600x1200", "xc:gray +noise Random");
    CZDDoc doc;
    ASSERT_EQ(doc.OpenImage(U(photo)), 1);
    CSaveDlg dlg(&doc, U(photo), nullptr);
    ASSERT_TRUE(dlg.Presets().Load());
    chooser.answer = U(folder / "tiny");
    dlg.SaveAsJpeg(0);
    EXPECT_EQ(dlg.Result(), 1) << "the smallest file there is was written";
    const std::string out = folder / "tiny.jpg";
    const size_t size = ReadAll(out).size();
    EXPECT_GT(size, 10u * 1024);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], u"TargetNotReached");
    // The lowest quality the file writer uses is over the target too: the message is true.
    ImageBuffer8 flat;
    ASSERT_EQ(FlattenForSave(doc, flat), 1);
    uint8_t* bytes = nullptr;
    int64_t encoded = 0;
    ASSERT_EQ(JpegWriter().EncodeToMemory(bytes, encoded, flat, 2), 1);
    std::free(bytes);
    FreeImageBuffer(flat);
    EXPECT_GT(encoded, 10 * 1024) << "no quality fits this photo";
    unsetenv("XDG_CONFIG_HOME");
}

namespace {

// A document of a base of the given kind and, over a busy one, a half-transparent smaller
// layer, so the flattening blends (its edges would count as chroma detail on a calm one).
void MakeTwoLayerDoc(CZDDoc& doc, int w, int h, int kind)
{
    ImageBuffer16 base;
    ASSERT_TRUE(AllocImage16(base, w, h));
    uint32_t seed = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t* p = base.data + (size_t(y) * w + x) * 4;
            seed = seed * 1664525u + 1013904223u;
            const int grain = kind == 0 ? 0 : int(seed >> 20) % (kind == 1 ? 9000 : 40000);
            // kind 2: colour noise only in the lower half (the detail shows up late).
            const bool busy = kind == 1 || (kind == 2 && y >= h / 2);
            p[0] = uint16_t(std::min(65535, 9000 + 40000 * x / w + (busy ? grain : 0)));
            p[1] = uint16_t(std::min(65535, 12000 + 30000 * y / h));
            p[2] = uint16_t(std::min(65535, 50000 - 30000 * (x + y) / (w + h) + (busy ? grain / 2 : 0)));
            p[3] = 0xFFFF;
        }
    ASSERT_EQ(doc.AddLayer(base, u"base"), 1);
    FreeImageBuffer(base);
    if (kind == 0)
        return;
    ImageBuffer16 top = Fill16(w / 2, h / 3, 0x2000, 0xE000, 0x4000, 0x9000);
    ASSERT_GE(doc.AddLayer(top, u"top"), 0);
    FreeImageBuffer(top);
}

// The file a file-only run makes; `overlapped` flattens with FlattenForJpegSave.
std::vector<uint8_t> SaveWithRun(const CZDDoc& doc, JpegSaveOptions options, bool overlapped, bool* handedOver,
                                 uint8_t* chroma)
{
    options.outputFlags = JpegOutputWrite;
    ImageBuffer8 picture, work;
    CJpegOptimize jpeg;
    jpeg.m_keepPreview = false;
    int flattened = overlapped ? FlattenForJpegSave(doc, options, jpeg, picture) : FlattenForSave(doc, picture);
    if (handedOver)
        *handedOver = !jpeg.m_firstEncoding.empty();
    if (chroma)
        *chroma = options.chroma;
    jpeg.SetPictures(&picture, &work);
    const bool ok = flattened && jpeg.Run(options) == 1;
    FreeImageBuffer(picture);
    FreeImageBuffer(work);
    return ok ? jpeg.m_fileBytes : std::vector<uint8_t>();
}

} // namespace

TEST(SavePanelJpeg, FlattenedWhileEncodedWritesTheSameFile)
{
    BuildGammaTables();
    struct Case {
        const char* name;
        int kind; // 0 calm, 1 busy, 2 busy only in the lower half
        int w, h;
        int quality;
        uint8_t chroma;
        uint8_t targetPolicy;
        int targetKB;
        uint8_t deriveTable;
        bool handedOver;  // whether the encoding can be made while flattening
        int decided;      // the automatic chroma's answer, -1 when not automatic
    } cases[] = {
        {"calm auto", 0, 301, 203, 95, 2, 0, 0, 0, true, 0},
        {"busy auto", 1, 301, 203, 95, 2, 0, 0, 0, true, 1},
        {"late detail auto", 2, 256, 300, 90, 2, 0, 0, 0, true, 1},
        {"full chroma q100", 1, 97, 61, 100, 1, 0, 0, 0, true, -1},
        {"subsampled q1", 0, 97, 61, 1, 0, 0, 0, 0, true, -1},
        {"size search from the first encoding", 1, 301, 203, 95, 2, 2, 20, 0, true, 1},
        {"own table: encoded by the run", 1, 120, 90, 85, 1, 0, 0, 1, false, -1},
        {"tiny", 1, 3, 2, 95, 2, 0, 0, 0, true, 1},
        // Coded in bands: the bands left when the dither is done go on more threads.
        {"2 MP and more, subsampled", 1, 2048, 1040, 90, 0, 0, 0, 0, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZDDoc doc;
        MakeTwoLayerDoc(doc, c.w, c.h, c.kind);
        JpegSaveOptions options;
        InitJpegSaveOptions(options);
        options.quality = c.quality;
        options.chroma = c.chroma;
        options.targetPolicy = c.targetPolicy;
        options.targetKB = c.targetKB;
        options.deriveTable = c.deriveTable;
        const std::vector<uint8_t> before = SaveWithRun(doc, options, false, nullptr, nullptr);
        ASSERT_FALSE(before.empty());
        bool handedOver = false;
        uint8_t chroma = 0;
        const std::vector<uint8_t> after = SaveWithRun(doc, options, true, &handedOver, &chroma);
        EXPECT_EQ(handedOver, c.handedOver);
        if (c.decided >= 0 && c.handedOver) {
            EXPECT_EQ(chroma, c.decided);
        }
        EXPECT_TRUE(after == before) << before.size() << " bytes before, " << after.size() << " after";
    }
}

TEST(SavePanelJpeg, FlatteningNothingEncodesNothing)
{
    BuildGammaTables();
    CZDDoc empty;
    JpegSaveOptions options;
    InitJpegSaveOptions(options);
    options.outputFlags = JpegOutputWrite;
    options.chroma = 2;
    CJpegOptimize jpeg;
    jpeg.m_keepPreview = false;
    ImageBuffer8 picture;
    EXPECT_EQ(FlattenForJpegSave(empty, options, jpeg, picture), 0);
    EXPECT_TRUE(jpeg.m_firstEncoding.empty());
    EXPECT_EQ(options.chroma, 2);
    // Layers but no canvas: the flattening fails at once and the waiting encoder is let go.
    CZDDoc hidden;
    MakeTwoLayerDoc(hidden, 40, 30, 1);
    hidden.width = 0;
    EXPECT_EQ(FlattenForJpegSave(hidden, options, jpeg, picture), 0);
    EXPECT_TRUE(jpeg.m_firstEncoding.empty());
    FreeImageBuffer(picture);
}
