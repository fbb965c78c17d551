#include "batch/BatchDialog.h"

#include "algorithms/JpegOptimize.h"
#include "algorithms/SchemeSteps.h"
#include "batch/AutomationScheme.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentOpen.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/DocumentUi.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/File.h"
#include "platform/ImageMetadata.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "platform/tests/LinkEnds.h"
#include "platform/tests/ReadCounter.h"
#include "imaging/tests/DngBuilder.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/ErrorText.h"
#include "ui/StringTable.h"
#include "ui/Tree.h"
#include "ui/UiSeams.h"

#include "batch/tests/ImageSizeStep.h"
#include "dialogs/tests/DialogTestSupport.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace dialogtest;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

std::u16string U(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

// A small photo whose grey level tells it apart.
void WritePhoto(const std::string& path, int width, int height, uint8_t level)
{
    ImageBuffer8 picture{};
    ASSERT_TRUE(AllocImage8(picture, width, height));
    for (uint32_t i = 0; i < picture.pixelCount; ++i) {
        uint8_t* p = picture.data + size_t(i) * 4;
        p[0] = level;
        p[1] = uint8_t(level / 2 + (i % width));
        p[2] = level;
        p[3] = 255;
    }
    ASSERT_TRUE(CodecSaveImage8(picture, U(path).c_str(), false)) << path;
    FreeImageBuffer(picture);
}

struct Picture {
    int width = 0, height = 0;
    int green = -1; // of the first pixel
};

Picture Read(const std::string& path)
{
    ImageBuffer8 picture{};
    Picture r;
    if (CodecLoadImage8(picture, U(path).c_str())) {
        r.width = picture.width;
        r.height = picture.height;
        r.green = picture.data[1];
    }
    FreeImageBuffer(picture);
    return r;
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Choosers : IFileDialogs {
    std::vector<std::u16string> files;
    bool ChooseSaveFile(const std::u16string&, const std::u16string&, std::u16string&) override { return false; }
    bool ChooseOpenFiles(const std::u16string&, const std::u16string&, bool, std::vector<std::u16string>& paths) override
    {
        paths = files;
        return !files.empty();
    }
    std::u16string GetLastPath(const std::u16string&) override { return u""; }
    void SetLastPath(const std::u16string&, const std::u16string&) override {}
};

class BatchDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = TheDocumentUi().fileDialogs;
        TheDocumentUi().fileDialogs = &choosers;
        fs::create_directories(out);
        fs::create_directories(in);
    }
    void TearDown() override { TheDocumentUi().fileDialogs = previous; }

    template <class Dialog = CBatchDlg>
    std::unique_ptr<Dialog> Open(const std::vector<std::string>& paths, std::unique_ptr<SchemeData> scheme = nullptr)
    {
        auto d = std::make_unique<Dialog>();
        d->SetOutputFolder(U(out));
        d->SetScheme(std::move(scheme));
        if (!CreateDialogFromTemplate(*d, CBatchDlg::kTemplateId) || !d->OnInitDialog())
            return nullptr;
        std::vector<std::u16string> list;
        for (const std::string& p : paths)
            list.push_back(U(p));
        d->AddPaths(list);
        w.t.window->PushModal(d.get());
        return d;
    }
    // Presses Go! and waits until the run ends (the dialog's result, or back to idle).
    bool Run(CBatchDlg& d)
    {
        d.UpdateData(0);
        d.OnOK();
        return w.PumpUntil([&] { return !d.Running(); }, 120000);
    }
    template <class Dialog>
    void Close(std::unique_ptr<Dialog>& d)
    {
        if (d->Result() == 0)
            d->OnCancel();
        w.t.window->PopModal(d.get());
        d.reset();
    }
    std::vector<int> States(const CBatchDlg& d)
    {
        std::vector<int> s;
        for (const BatchItem& i : d.Items())
            s.push_back(i.state);
        return s;
    }
    size_t Asked(const char16_t* key)
    {
        return size_t(std::count_if(w.messages.begin(), w.messages.end(), [&](auto& m) { return m.key == key; }));
    }
    // Presses and lets go of the mouse at a point of a sprite, through the window.
    void ClickAt(CMessageSprite& sprite, SPoint local)
    {
        const SPoint p = sprite.LocalToWindowPoint(local);
        w.t.Input().InjectMouseMove({p.x, p.y});
        w.t.Pump();
        w.t.Input().InjectButton(platform::MouseButton::Left, true, {p.x, p.y});
        w.t.Pump();
        w.t.Input().InjectButton(platform::MouseButton::Left, false, {p.x, p.y});
        w.t.Pump();
        for (int i = 0; i < 5; ++i) // past the window's double-click and key-repeat windows
            w.t.Frame();
        w.t.Pump();
    }
    // A click on one of the Add and Delete icons.
    void ClickTool(CBatchDlg& d, int32_t id)
    {
        PanelItem* item = d.Tools().FindItem(id);
        ASSERT_NE(item, nullptr);
        const SRect r = item->rect;
        ClickAt(d.Tools(), {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    // A click on a row of the photo list.
    void ClickRow(CBatchDlg& d, int row)
    {
        auto* list = dynamic_cast<CFlatSimpleList*>(d.GetControl(CBatchDlg::kListId));
        ASSERT_NE(list, nullptr);
        ClickAt(*list, {40, row * list->m_rowHeight + list->m_rowHeight / 2});
    }
    void Key(uint32_t key)
    {
        w.t.Input().InjectKey(key, true);
        w.t.Pump();
        w.t.Input().InjectKey(key, false);
        for (int i = 0; i < 5; ++i)
            w.t.Frame();
        w.t.Pump();
    }

    // The line a failed photo adds to the run's report.
    static std::u16string Line(const char16_t* key, const char16_t* name)
    {
        return *platform::Format(UiText(key), name);
    }

    DialogWorld w;
    TempFolder folder;
    std::string in = folder / "in";
    std::string out = folder / "out";
    Choosers choosers;
    IFileDialogs* previous = nullptr;
};

} // namespace

TEST(BatchNames, FileNamesFollowTheBoxesAndTheListPosition)
{
    struct Case {
        const char* what;
        BatchNaming naming;
        const char16_t* source;
        size_t index;
        const char16_t* expected;
    } cases[] = {
        {"defaults keep the name", {true, false, u"", 0}, u"/p/IMG_1.jpg", 0, u"IMG_1"},
        {"prefix, name and number", {true, true, u"trip", 1}, u"/p/IMG_3.jpg", 2, u"trip.IMG_3.003"},
        {"number and suffix without the name", {false, true, u"web", 0}, u"/p/IMG_3.jpg", 2, u"003.web"},
        {"both boxes off use the name", {false, false, u"", 0}, u"/p/a.b.png", 0, u"a.b"},
        {"a suffix after the name", {true, false, u"small", 0}, u"/p/x.tif", 4, u"x.small"},
        {"a name without extension", {true, true, u"", 0}, u"/p/noext", 9, u"noext.010"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchFileName(c.naming, c.source, c.index), c.expected) << c.what;
}

TEST(BatchNames, TargetsOfOneRunNeverMeetAndListNamesAreCut)
{
    std::vector<std::u16string> taken = {u"/o/a.jpg"};
    EXPECT_EQ(BatchUniqueTarget(u"/o/b.jpg", taken), u"/o/b.jpg");
    EXPECT_EQ(BatchUniqueTarget(u"/o/A.JPG", taken), u"/o/A-2.JPG") << "names compare without case";
    taken.push_back(u"/o/a-2.jpg");
    EXPECT_EQ(BatchUniqueTarget(u"/o/a.jpg", taken), u"/o/a-3.jpg");
    EXPECT_EQ(BatchUniqueTarget(u"/o/x", {u"/o/x"}), u"/o/x-2");
    EXPECT_EQ(BatchUniqueTarget(u"/o.d/x", {u"/o.d/x"}), u"/o.d/x-2") << "a dot in the folder is no extension";

    EXPECT_EQ(BatchDisplayName(u"/p/short.jpg"), u"short.jpg");
    const std::u16string long38(38, u'n');
    EXPECT_EQ(BatchDisplayName(u"/p/" + long38 + u".jpg"), long38 + u".jpg");
    EXPECT_EQ(BatchDisplayName(u"/p/" + long38 + u"n.jpg"), std::u16string(37, u'n') + u"...jpg");
}

TEST_F(BatchDialog, ConvertsToPngWithNamesAndGoesPastAnUnreadablePhoto)
{
    EnglishTexts english;
    WritePhoto(in + "/a.jpg", 64, 48, 200);
    WriteAll(in + "/broken.jpg", {0xFF, 0xD8, 0xFF, 0x00, 0x01});
    WriteAll(in + "/empty.jpg", {});
    WritePhoto(in + "/c.png", 40, 30, 90);
    WritePhoto(in + "/gone.jpg", 40, 30, 90);
    auto d = Open({in + "/a.jpg", in + "/broken.jpg", in + "/empty.jpg", in + "/c.png", in + "/A.JPG", in + "/gone.jpg"});
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->Items().size(), 5u) << "a path already listed (any case) is not added twice";
    fs::remove(in + "/gone.jpg"); // deleted while listed
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 2);
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuAffix + 1);
    d->m_affix = u"trip";
    d->m_number = 1;
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(d->Result(), 0) << "photos not done: the dialog stays as it was set up";
    EXPECT_EQ(States(*d), (std::vector<int>{2, -1, -1, 2, -1}));
    // One report at the end, naming each photo and why.
    ASSERT_EQ(Asked(u"batFailures"), 1u);
    EXPECT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages.back().text, *platform::Format(UiText(u"batFailures"), 3, 5) + u"\n" +
                                          Line(u"ErrOpeninbat", u"broken.jpg") + u"\n" + Line(u"ErrOpeninbat", u"empty.jpg") +
                                          u"\n" + Line(u"ErrMissinginbat", u"gone.jpg"));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"trip.a.001.png", "trip.c.004.png"}));
    const Picture a = Read(out + "/trip.a.001.png");
    EXPECT_EQ(a.width, 64);
    EXPECT_EQ(a.height, 48);
    EXPECT_EQ(Read(out + "/trip.c.004.png").width, 40);
    // The missing photo is back: Go! again does the photos not done, with the same names and
    // type, and leaves those done alone.
    const auto doneBefore = fs::last_write_time(out + "/trip.a.001.png");
    WritePhoto(in + "/gone.jpg", 40, 30, 90);
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(d->Result(), 0);
    EXPECT_EQ(States(*d), (std::vector<int>{2, -1, -1, 2, 2}));
    ASSERT_EQ(Asked(u"batFailures"), 2u);
    EXPECT_EQ(w.messages.back().text, *platform::Format(UiText(u"batFailures"), 2, 5) + u"\n" +
                                          Line(u"ErrOpeninbat", u"broken.jpg") + u"\n" + Line(u"ErrOpeninbat", u"empty.jpg"));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"trip.a.001.png", "trip.c.004.png", "trip.gone.005.png"}));
    EXPECT_EQ(fs::last_write_time(out + "/trip.a.001.png"), doneBefore);
    Close(d);
}

// The next photo is opened while one is worked on; a photo that an earlier item's file replaces
// is read as it is after that write, as when the photos are taken one after the other.
TEST_F(BatchDialog, APhotoReplacedByAnEarlierItemsFileIsReadAfterTheWrite)
{
    WritePhoto(in + "/a.jpg", 64, 48, 200);
    WritePhoto(in + "/a.png", 64, 48, 40);
    const int written = Read(in + "/a.jpg").green, replaced = Read(in + "/a.png").green;
    ASSERT_NE(written, replaced);
    auto d = Open({in + "/a.jpg", in + "/a.png"});
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 2);
    d->m_sourceFolder = 1; // a.jpg becomes a.png beside it; a.png, read next, becomes a-2.png
    w.answer = 6;
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(d->Result(), 1);
    EXPECT_EQ(States(*d), (std::vector<int>{2, 2}));
    EXPECT_EQ(Asked(u"AskoverwriteBatch"), 1u);
    EXPECT_EQ(Names(in), (std::vector<std::string>{"a-2.png", "a.jpg", "a.png"}));
    EXPECT_EQ(Read(in + "/a.png").green, written);
    EXPECT_EQ(Read(in + "/a-2.png").green, written) << "the second item read the file the first one replaced";
    Close(d);
}

TEST_F(BatchDialog, AnExistingTargetIsAskedAboutOncePerRunAndNoStopsTheRun)
{
    for (int i = 0; i < 3; ++i)
        WritePhoto(in + "/p" + std::to_string(i) + ".jpg", 32, 24, uint8_t(60 + 40 * i));
    const std::vector<std::string> photos = {in + "/p0.jpg", in + "/p1.jpg", in + "/p2.jpg"};
    {
        auto d = Open(photos);
        ASSERT_NE(d, nullptr);
        Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 1);
        ASSERT_TRUE(Run(*d));
        EXPECT_EQ(Asked(u"AskoverwriteBatch"), 0u);
        EXPECT_EQ(Names(out), (std::vector<std::string>{"p0.bmp", "p1.bmp", "p2.bmp"}));
        Close(d);
    }
    const auto before = fs::last_write_time(out + "/p0.bmp");
    // No: the run stops at the first item, nothing is replaced, the dialog stays open.
    w.answer = 7;
    auto d = Open(photos);
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 1);
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(Asked(u"AskoverwriteBatch"), 1u);
    EXPECT_EQ(d->Result(), 0);
    EXPECT_EQ(States(*d), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(fs::last_write_time(out + "/p0.bmp"), before);
    // Yes in the next run: asked once more, then every file is replaced; no hidden file is left.
    w.answer = 6;
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(Asked(u"AskoverwriteBatch"), 2u);
    EXPECT_EQ(d->Result(), 1);
    EXPECT_EQ(States(*d), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"p0.bmp", "p1.bmp", "p2.bmp"}));
    Close(d);
}

TEST_F(BatchDialog, TwoPhotosOfOneNameGetTheirOwnFilesAndAFailedWriteLeavesNothing)
{
    EnglishTexts english;
    fs::create_directories(in + "/x");
    WritePhoto(in + "/IMG_1.jpg", 20, 20, 50);
    WritePhoto(in + "/x/IMG_1.jpg", 30, 20, 150);
    auto d = Open({in + "/IMG_1.jpg", in + "/x/IMG_1.jpg"});
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(d->Result(), 1);
    EXPECT_EQ(Asked(u"AskoverwriteBatch"), 0u) << "the second target is the first's, made unique, not a question";
    EXPECT_EQ(Names(out), (std::vector<std::string>{"IMG_1-2.jpg", "IMG_1.jpg"}));
    EXPECT_EQ(Read(out + "/IMG_1.jpg").width, 20);
    EXPECT_EQ(Read(out + "/IMG_1-2.jpg").width, 30);
    Close(d);

    // An output folder that cannot be made (a file stands in its way) is said before the run,
    // naming it, and nothing starts; a missing one is made.
    WriteAll(folder / "notafolder", {1});
    for (int format : {0, 2}) {
        auto e = Open({in + "/IMG_1.jpg"});
        ASSERT_NE(e, nullptr);
        e->SetOutputFolder(U(folder / "notafolder/deeper"));
        e->UpdateData(0);
        Send(w, e.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + format);
        const size_t before = w.messages.size();
        e->OnOK();
        ASSERT_TRUE(w.PumpUntil([&] { return !e->Running(); }, 60000));
        EXPECT_EQ(States(*e), (std::vector<int>{0})) << format;
        ASSERT_EQ(w.messages.size(), before + 1);
        EXPECT_EQ(w.messages.back().key, u"ErrBatFolder") << format;
        EXPECT_EQ(w.messages.back().text, Line(u"ErrBatFolder", U(folder / "notafolder/deeper").c_str())) << format;
        Close(e);
    }
    EXPECT_EQ(Names(in), (std::vector<std::string>{"IMG_1.jpg", "x"}));
    const std::string fresh = folder / "new/deeper";
    auto e = Open({in + "/IMG_1.jpg"});
    ASSERT_NE(e, nullptr);
    e->SetOutputFolder(U(fresh));
    const size_t before = w.messages.size();
    ASSERT_TRUE(Run(*e));
    EXPECT_EQ(States(*e), (std::vector<int>{2}));
    EXPECT_EQ(w.messages.size(), before) << "nothing failed, nothing said";
    EXPECT_EQ(Names(fresh), (std::vector<std::string>{"IMG_1.jpg"}));
    Close(e);
}

TEST_F(BatchDialog, ASchemeRunsOnEveryPhotoButTheOneThatAlreadyHasItsSteps)
{
    WritePhoto(in + "/a.png", 24, 16, 100);
    WritePhoto(in + "/b.png", 24, 16, 100);
    auto scheme = std::make_unique<SchemeData>();
    SchemeStep step;
    step.id = 18;
    BrightnessContrastParams p;
    p.brightness = 60;
    ASSERT_TRUE(WriteSchemeStep(18, p, step.params));
    scheme->steps.push_back(step);
    scheme->name = u"brighter";
    auto d = Open({in + "/a.png"}, std::move(scheme));
    ASSERT_NE(d, nullptr);
    // The make-automation photo: handed over as a picture whose steps are already made.
    CZDDoc edited;
    ASSERT_TRUE(edited.OpenImage(U(in + "/b.png")));
    BatchItem photo;
    photo.name = u"current";
    photo.path = U(in + "/b.png");
    photo.picture = edited.GetCurrentImage();
    photo.skipScheme = 1;
    d->AddItem(std::move(photo));
    d->RefreshList();
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 2);
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(d->Result(), 1);
    const int brightened = Read(out + "/a.png").green;
    EXPECT_NEAR(Read(out + "/b.png").green, Read(in + "/b.png").green, 2) << "the skipped photo is only converted";
    Close(d);
    EXPECT_GT(brightened, Read(in + "/a.png").green + 10) << "the scheme ran";

    // Without the scheme ("dlgSaveOnly") the same photo is only converted.
    fs::remove_all(out);
    fs::create_directories(out);
    auto scheme2 = std::make_unique<SchemeData>();
    scheme2->steps.push_back(step);
    auto e = Open({in + "/a.png"}, std::move(scheme2));
    ASSERT_NE(e, nullptr);
    Send(w, e.get(), MSG_COMMAND, CBatchDlg::kDropSchemeId);
    EXPECT_EQ(e->Scheme(), nullptr);
    Send(w, e.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 2);
    ASSERT_TRUE(Run(*e));
    EXPECT_NEAR(Read(out + "/a.png").green, Read(in + "/a.png").green, 2);
    Close(e);
}

namespace {

// A photo-like JPEG: smooth shading, a hard edge and grain, with a small XMP packet to put back.
void WriteShadedPhoto(const std::string& path, int width, int height, uint32_t seed)
{
    ImageBuffer8 picture{};
    ASSERT_TRUE(AllocImage8(picture, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 29) - 4;
            const double d = 40 * std::sin(x * 0.031) * std::cos(y * 0.047) + (x > width / 3 ? 30 : 0);
            uint8_t* p = picture.data + (size_t(y) * width + x) * 4;
            p[0] = uint8_t(std::clamp(int(60 + 120.0 * y / height + d) + grain, 0, 255));
            p[1] = uint8_t(std::clamp(int(90 + 100.0 * x / width - d) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(int(200 - 150.0 * x / width + d / 2) + grain, 0, 255));
            p[3] = 255;
        }
    ASSERT_TRUE(CodecSaveImage8(picture, U(path).c_str(), false)) << path;
    FreeImageBuffer(picture);
    platform::ImageMetadata meta;
    ASSERT_TRUE(meta.ReadFile(path));
    const std::string xmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                            "</x:xmpmeta><?xpacket end='w'?>";
    ASSERT_TRUE(meta.Set(platform::PropertyItem{platform::kPropertyXmpPacket, platform::kPropertyUndefined,
                                                std::vector<uint8_t>(xmp.begin(), xmp.end())}));
    ASSERT_TRUE(meta.WriteFile(path));
}

// A scheme of one image-size step.
std::unique_ptr<SchemeData> ImageSizeScheme(const char16_t* name, int width, int height, int applyMode)
{
    auto scheme = std::make_unique<SchemeData>();
    scheme->steps.push_back(ImageSizeStep(width, height, applyMode));
    scheme->name = name;
    return scheme;
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

} // namespace

TEST_F(BatchDialog, AJpegBatchToHalfSizeWritesTheBytesOfTheEditorsStepsAndSave)
{
    struct Case {
        const char* name;
        int width, height;
        // Of the file written, a change guard beside the check against ImageMagick's resize;
        // taken again when the open stopped repairing chroma libjpeg had smoothed.
        uint64_t hash;
    };
    const Case cases[] = {
        {"wide.jpg", 701, 467, 0x36401b15235aba7full},
        {"tall.jpg", 466, 703, 0x2b204aac786bc2bbull},
    };
    for (const Case& c : cases)
        WriteShadedPhoto(in + "/" + c.name, c.width, c.height, uint32_t(c.width));
    // The longer side halved, as the image-size dialog records it for other photos.
    auto scheme = ImageSizeScheme(u"half", 350, 233, 3);
    const SchemeData steps = *scheme;
    auto d = Open({in + "/wide.jpg", in + "/tall.jpg"}, std::move(scheme));
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 0);
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(States(*d), (std::vector<int>{2, 2}));
    Close(d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> made = FileBytes(out + "/" + c.name);
        ASSERT_FALSE(made.empty());
        // The editor's road: open, the step, the dithered picture, the save at the dialog's
        // default (quality 95, full chroma), the metadata put back.
        CZDDoc doc;
        ASSERT_TRUE(doc.OpenImage(U(in + "/" + c.name)));
        ImageBuffer16 result{};
        CAutomationScheme replay;
        replay.SetSource(doc.GetCurrentImage());
        replay.SetDestination(&result);
        replay.SetParams(&steps);
        ASSERT_GT(replay.Run(), 0);
        ImageBuffer8 picture{}, work{};
        ASSERT_EQ(ConvertImage16To8Dithered(result, picture), 1);
        EXPECT_EQ(std::max(picture.width, picture.height), 350);
        const std::string editor = folder / (std::string("editor-") + c.name);
        JpegSaveOptions options;
        InitJpegSaveOptions(options);
        options.quality = 95;
        options.chroma = 1;
        options.outputFlags = JpegOutputWrite;
        const std::u16string path = U(editor);
        CJpegOptimize jpeg;
        jpeg.SetPictures(&picture, &work);
        ASSERT_EQ(jpeg.Run(options), 1);
        ASSERT_TRUE(platform::WriteWholeFileAtomic(path, jpeg.m_fileBytes));
        ImageInfo info;
        ASSERT_NE(info.ReadFile(U(in + "/" + c.name).c_str()), 0);
        ASSERT_NE(info.WriteBack(path.c_str()), 0);
        EXPECT_TRUE(FileBytes(editor) == made) << "the batch writes what the editor's steps and save write";
        EXPECT_EQ(Fnv1a(made), c.hash) << std::hex << Fnv1a(made);
        // The half-size photo against ImageMagick's resize of the source to the same size (its
        // triangle filter: a level or two apart on the grain and the JPEG noise): the mean
        // difference per sample stays under 2 levels and no sample is more than 24 apart.
        const std::string theirs = folder / (std::string("theirs-") + c.name + ".rgb");
        const std::string ours = folder / (std::string("ours-") + c.name + ".rgb");
        const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
        ASSERT_EQ(Shell("/usr/bin/convert " + Quote(in + "/" + c.name) + " -filter Triangle -resize " + size +
                        "! -depth 8 rgb:" + Quote(theirs)), 0);
        ASSERT_EQ(Shell("/usr/bin/convert " + Quote(out + "/" + c.name) + " -depth 8 rgb:" + Quote(ours)), 0);
        const std::vector<uint8_t> a = ReadAll(ours), b = ReadAll(theirs);
        ASSERT_EQ(a.size(), size_t(picture.width) * size_t(picture.height) * 3);
        ASSERT_EQ(a.size(), b.size());
        double sum = 0;
        int worst = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const int d = std::abs(int(a[i]) - int(b[i]));
            sum += d;
            worst = std::max(worst, d);
        }
        EXPECT_LT(sum / double(a.size()), 2.0);
        EXPECT_LE(worst, 24);
        FreeImageBuffer(result);
        FreeImageBuffer(picture);
        FreeImageBuffer(work);
    }
}

TEST_F(BatchDialog, AResizeOverTheLimitFailsItsPhotoAndSaysWhy)
{
    EnglishTexts english;
    // Width 4000, height by the aspect: the wide photo fits, the tall one would be 64 megapixels.
    WritePhoto(in + "/wide.png", 40, 10, 100);
    WritePhoto(in + "/tall.png", 10, 40, 100);
    auto scheme = ImageSizeScheme(u"bigger", 4000, 1000, 1);
    auto d = Open({in + "/wide.png", in + "/tall.png"}, std::move(scheme));
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 2);
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(States(*d), (std::vector<int>{2, -1}));
    EXPECT_EQ(Read(out + "/wide.png").width, 4000);
    EXPECT_FALSE(fs::exists(out + "/tall.png"));
    // The run's one report names the photo and the limit, not a bare failed processing.
    ASSERT_EQ(Asked(u"batFailures"), 1u);
    const std::optional<platform::String16> head = platform::Format(UiText(u"batFailures"), 1, 2);
    const std::optional<platform::String16> line = platform::Format(UiText(u"ErrBatTooLarge"), u"tall.png");
    ASSERT_TRUE(head && line);
    EXPECT_EQ(w.messages.back().text, *head + u"\n" + *line) << "the failure names the size limit";
    Close(d);
    // Both tables carry the text, and it names the limit and the photo.
    for (const char* table : {"/basic/resource.txt", "/basic/Localize/Deutsch.txt"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + table).c_str())) << table;
        const char16_t* text = texts.FindText(u"ErrBatTooLarge");
        ASSERT_NE(text, nullptr) << table;
        const std::u16string said(text);
        EXPECT_NE(said.find(u"30"), std::u16string::npos) << table;
        EXPECT_NE(said.find(u"%s"), std::u16string::npos) << table;
    }
}

namespace {

std::string CommandText(const std::string& command)
{
    std::string text;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        pclose(f);
    }
    return text;
}

} // namespace

// A PNG whose XMP packet is larger than a JPEG segment holds (64 KB): converted to JPEG, the
// XMP fields that fit and the camera data are kept, the one that does not is left out, and the
// report names the written file and that field, nothing else (exiftool reads the files).
TEST_F(BatchDialog, APhotoWhoseXmpAJpegCannotHoldKeepsWhatFitsAndTheReportNamesWhatWasLeftOut)
{
    EnglishTexts english;
    WritePhoto(in + "/big-xmp.png", 40, 30, 100);
    WritePhoto(in + "/plain.png", 40, 30, 60);
    std::ofstream(in + "/long.txt") << std::string(80 * 1024, 'x');
    ASSERT_EQ(CommandText("exiftool -q -overwrite_original -EXIF:Make=TestCam -XMP-dc:Title='Harbour at dusk' "
                          "'-XMP-photoshop:Instructions<=" + in + "/long.txt' '" + in + "/big-xmp.png' 2>&1"),
              "");
    auto d = Open({in + "/big-xmp.png", in + "/plain.png"});
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 0);
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(States(*d), (std::vector<int>{2, 2})) << "both pictures are saved";
    EXPECT_EQ(Read(out + "/big-xmp.jpg").width, 40);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"big-xmp.jpg", "plain.jpg"})) << "no temporary file is left";
    const std::string kept =
        CommandText("exiftool -s -s -s -Make -XMP-dc:Title -XMP-photoshop:Instructions '" + out + "/big-xmp.jpg'");
    EXPECT_EQ(kept, "TestCam\nHarbour at dusk\n") << "the camera and the title kept, the long field left out";
    // The run's report names the written file and the field left out, and counts no photo as
    // not done.
    EXPECT_EQ(Asked(u"batFailures"), 0u);
    EXPECT_EQ(Asked(u"batNotes"), 1u);
    EXPECT_EQ(w.messages.back().text, std::u16string(UiText(u"batNotes")) + u"\n" +
                                          *platform::Format(UiText(u"SavedWithoutXmp"), u"big-xmp.jpg",
                                                            u"photoshop:Instructions"));
    Close(d);
    for (const char* table : {"/basic/resource.txt", "/basic/Localize/Deutsch.txt"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + table).c_str())) << table;
        for (const char16_t* key : {u"SavedWithoutXmp", u"SavedWithoutAnyXmp", u"SavedWithoutInfo", u"batNotes"})
            EXPECT_NE(texts.FindText(key), nullptr) << table;
    }
}

// The dialog with a frame composed after each message it handles, as a render thread that keeps
// up with every progress step would compose them.
struct FramedBatchDlg : CBatchDlg {
    std::function<void()> afterMessage;
    int OnSpriteMessage(SpriteMessage* message) override
    {
        const int handled = CBatchDlg::OnSpriteMessage(message);
        if (afterMessage)
            afterMessage();
        return handled;
    }
};

// A run of photos through a step and into JPEG, a frame after every message: the frames compose
// the progress strip and the list, not the dialog around them, which is drawn whole only when the
// run starts and ends; the strip is composed at most every 100 ms of the clock. Whenever the
// frames catch up, the screen is what a whole redraw of the dialog shows: no step left undrawn.
TEST_F(BatchDialog, ARunComposesTheStripAndTheListNotTheDialogAndKeepsTheScreenTrue)
{
    constexpr int kPhotos = 6;
    std::vector<std::string> paths;
    for (int i = 0; i < kPhotos; ++i) {
        paths.push_back(in + "/p" + std::to_string(i) + ".jpg");
        WriteShadedPhoto(paths.back(), 640, 427, uint32_t(i + 1));
    }
    auto scheme = ImageSizeScheme(u"half", 320, 213, 3);
    auto d = Open<FramedBatchDlg>(paths, std::move(scheme));
    ASSERT_NE(d, nullptr);
    d->SetOpacity(255);
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 0);
    for (int i = 0; i < 4; ++i)
        w.t.Pump(), w.t.Frame();

    auto windowRect = [&](int32_t id) {
        CSprite* control = d->GetControl(id);
        return control ? control->LocalToWindowRect({0, 0, control->Rect().Width(), control->Rect().Height()}) : SRect{};
    };
    const SRect strip = windowRect(CBatchDlg::kStripId), list = windowRect(CBatchDlg::kListId);
    ASSERT_FALSE(strip.IsEmpty());
    ASSERT_FALSE(list.IsEmpty());
    auto meets = [](const SRect& a, const SRect& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    auto surface = [&] {
        int width = 0, height = 0;
        return w.t.Input().ReadSurface(width, height);
    };
    // Frames until nothing is left to draw, then the screen against a whole redraw.
    auto screenIsTrue = [&] {
        for (int i = 0; i < 8; ++i)
            w.t.Frame();
        const std::vector<uint8_t> shown = surface();
        d->SetAllDirty(1);
        w.t.Frame();
        return shown == surface();
    };

    int messages = 0, frames = 0, wholeFrames = 0, stripFrames = 0, checks = 0;
    uint32_t lastStrip = 0;
    bool stripDrawn = false;
    d->afterMessage = [&] {
        if (++messages % 7 == 0 && d->Running()) {
            EXPECT_TRUE(screenIsTrue()) << "during the run, message " << messages;
            ++checks;
        }
        const uint64_t presented = w.t.window->PresentedTiles();
        w.t.Frame();
        if (w.t.window->PresentedTiles() == presented)
            return;
        ++frames;
        // The frame's tiles: on the strip, and neither on the strip nor on the list.
        int onStrip = 0, elsewhere = 0;
        for (const platform::PresentRect& part : w.t.window->LastPresentParts())
            for (int y = part.source.top; y < part.source.bottom; y += kTileSize)
                for (int x = part.source.left; x < part.source.right; x += kTileSize) {
                    const SRect tile{x, y, std::min(x + kTileSize, part.source.right), std::min(y + kTileSize, part.source.bottom)};
                    onStrip += meets(tile, strip);
                    elsewhere += !meets(tile, strip) && !meets(tile, list);
                }
        if (elsewhere > 0) {
            ++wholeFrames;
        } else if (onStrip > 0) {
            const uint32_t now = platform::GetTickCount32();
            if (stripDrawn) {
                EXPECT_GE(now - lastStrip, 100u) << "strip frame " << stripFrames;
            }
            lastStrip = now, stripDrawn = true;
            ++stripFrames;
        }
    };
    ASSERT_TRUE(Run(*d));
    d->afterMessage = nullptr;
    EXPECT_EQ(States(*d), std::vector<int>(kPhotos, 2));
    EXPECT_TRUE(screenIsTrue()) << "after the run";
    EXPECT_GT(stripFrames, 0);
    EXPECT_GT(checks, 0);
    // Go! (the controls disabled) and the end (enabled again), a frame or two each.
    EXPECT_LE(wholeFrames, 4) << "of " << frames << " frames, " << messages << " messages";
    Close(d);
}

TEST_F(BatchDialog, ThePercentOfTheProgressStripFitsBesideItsDigits)
{
    // The overwrite question holds the run at 20 %: the strip is drawn and measured then.
    WritePhoto(in + "/a.png", 40, 30, 100);
    WritePhoto(out + "/a.png", 4, 4, 100);
    auto d = Open({in + "/a.png"});
    ASSERT_NE(d, nullptr);
    d->SetOpacity(255);
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 2);
    struct Ink {
        int left, right, top, bottom;
    };
    std::vector<Ink> runs;
    SRect strip{};
    SetDialogMessageSource([&](const char16_t*, int, int) {
        d->SetAllDirty(1);
        for (int i = 0; i < 4; ++i)
            w.t.Pump(), w.t.Frame();
        if (const char* shots = getenv("ZENDRA_DIALOG_SHOTS"); shots && *shots)
            SaveWindowShot(w.t, std::string(shots) + "/batch-strip.png");
        strip = d->GetControl(CBatchDlg::kStripId)->Rect();
        const ImageBuffer8& image = d->Image();
        // Runs of columns holding the light text colour, each with its rows.
        const int right = std::min<int>(strip.right, image.width), bottom = std::min<int>(strip.bottom, image.height);
        bool inRun = false;
        for (int x = strip.left; x < right; ++x) {
            int top = bottom, low = -1;
            for (int y = strip.top; y < bottom; ++y) {
                const uint8_t* p = image.data + (size_t(y) * image.width + x) * 4;
                if (p[0] > 0xA0 && p[1] > 0xA0 && p[2] > 0xA0)
                    top = std::min(top, y), low = y;
            }
            if (low < 0) {
                inRun = false;
                continue;
            }
            if (!inRun)
                runs.push_back({x, x, top, low});
            Ink& r = runs.back();
            r.right = x, r.top = std::min(r.top, top), r.bottom = std::max(r.bottom, low);
            inRun = true;
        }
        return 7;
    });
    ASSERT_TRUE(Run(*d));
    Close(d);
    // "2", "0" and the percent sign, each apart.
    ASSERT_EQ(runs.size(), 3u);
    const Ink& digit = runs[1];
    const Ink& percent = runs[2];
    EXPECT_GE(percent.left - digit.right, 3) << "the sign stands apart from the digits";
    EXPECT_LE(percent.right, strip.right - 4) << "the sign keeps a margin inside the strip";
    EXPECT_GE(percent.right - percent.left + 1, 10) << "the sign is as wide as a glyph";
    EXPECT_GE(percent.bottom - percent.top, (digit.bottom - digit.top) * 8 / 10) << "as tall as the digits";
    EXPECT_LE(std::abs(percent.top - digit.top), 3) << "and on their line";
    EXPECT_LE(std::abs(percent.bottom - digit.bottom), 3) << "and on their line";
}

TEST_F(BatchDialog, SaveBackReplacesThePhotoWholeAndKeepsRawPhotosApart)
{
    WritePhoto(in + "/back.jpg", 48, 32, 120);
    auto d = Open({in + "/back.jpg"});
    ASSERT_NE(d, nullptr);
    d->m_saveBack = 1;
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(d->Result(), 1);
    EXPECT_EQ(Asked(u"AskoverwriteBatch"), 0u) << "save back was chosen: no question";
    EXPECT_EQ(Names(in), (std::vector<std::string>{"back.jpg"})) << "no hidden file left beside it";
    EXPECT_EQ(Read(in + "/back.jpg").width, 48);
    EXPECT_TRUE(fs::is_empty(out));
    Close(d);
}

TEST_F(BatchDialog, CancelWhileRunningFinishesTheItemThenEnds)
{
    for (int i = 0; i < 4; ++i)
        WritePhoto(in + "/c" + std::to_string(i) + ".jpg", 16, 16, 80);
    auto d = Open({in + "/c0.jpg", in + "/c1.jpg", in + "/c2.jpg", in + "/c3.jpg"});
    ASSERT_NE(d, nullptr);
    d->UpdateData(0);
    d->OnOK();
    d->OnCancel(); // before the first item starts: it is honoured at once
    ASSERT_TRUE(w.PumpUntil([&] { return !d->Running(); }, 60000));
    EXPECT_EQ(d->Result(), 2);
    EXPECT_EQ(States(*d), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(fs::is_empty(out));
    Close(d);
}

TEST_F(BatchDialog, AddAndDeleteAreIconsWithTipsThatTheMouseAndTheKeysReach)
{
    EnglishTexts english;
    WritePhoto(in + "/k1.png", 16, 16, 80);
    WritePhoto(in + "/k2.png", 16, 16, 90);
    auto d = Open({});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dynamic_cast<CSButton*>(d->GetControl(CBatchDlg::kAddId)), nullptr) << "no text button";
    CPanelSprite& tools = d->Tools();
    ASSERT_EQ(tools.ItemCount(), 2);
    struct Tool { int32_t id; const char16_t* tip; };
    for (const Tool& t : {Tool{CBatchDlg::kAddId, u"Addfile"}, Tool{CBatchDlg::kDeleteId, u"DelFile"}}) {
        const PanelItem* item = tools.FindItem(t.id);
        ASSERT_NE(item, nullptr);
        EXPECT_NE(item->icon.data, nullptr) << "an icon";
        EXPECT_FALSE(item->label[0]) << "not a text";
        EXPECT_EQ(std::u16string(item->tooltip), UiText(t.tip));
        const SRect r = tools.LocalToWindowRect(item->rect);
        const SRect list = d->GetControl(CBatchDlg::kListId)->LocalToWindowRect({0, 0, 1, 1});
        EXPECT_GE(r.top, list.top) << "under the list";
    }
    EXPECT_FALSE(tools.FindItem(CBatchDlg::kDeleteId)->enabled) << "no photo chosen to delete";

    // The mouse: Add lists the chosen files.
    choosers.files = {U(in + "/k1.png"), U(in + "/k2.png")};
    ClickTool(*d, CBatchDlg::kAddId);
    ASSERT_EQ(d->Items().size(), 2u);
    // The keys: with a photo chosen, Tab brings the focus to the icons, Right goes to Add, again
    // to Delete, and Enter presses it.
    ClickRow(*d, 0);
    EXPECT_TRUE(tools.FindItem(CBatchDlg::kDeleteId)->enabled);
    for (int i = 0; i < 40 && w.t.window->Focus() != &tools; ++i)
        Key(platform::vk::Tab);
    ASSERT_EQ(w.t.window->Focus(), &tools);
    Key(platform::vk::Right);
    Key(platform::vk::Right);
    int deleteIndex = -1;
    tools.FindItem(CBatchDlg::kDeleteId, &deleteIndex);
    EXPECT_EQ(tools.KeyItem(), deleteIndex);
    Key(platform::vk::Return);
    ASSERT_EQ(d->Items().size(), 1u);
    EXPECT_EQ(d->Items()[0].name, u"k2.png");
    EXPECT_FALSE(tools.FindItem(CBatchDlg::kDeleteId)->enabled) << "the chosen photo is gone";
    Close(d);
}

TEST_F(BatchDialog, AddAndDeleteKeepTheListAndTheNumbersFollowIt)
{
    for (int i = 1; i <= 3; ++i)
        WritePhoto(in + "/n" + std::to_string(i) + ".jpg", 16, 16, 80);
    auto d = Open({});
    ASSERT_NE(d, nullptr);
    choosers.files = {U(in + "/n1.jpg"), U(in + "/n2.jpg"), U(in + "/n3.jpg")};
    ClickTool(*d, CBatchDlg::kAddId);
    ASSERT_EQ(d->Items().size(), 3u);
    ClickRow(*d, 0);
    ClickTool(*d, CBatchDlg::kDeleteId);
    ASSERT_EQ(d->Items().size(), 2u);
    d->m_number = 1;
    d->m_keepName = 0;
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"001.jpg", "002.jpg"}));
    // Every item done: Go! ends at once with OK.
    EXPECT_EQ(d->Result(), 1);
    Close(d);
}

// A picture of the dialog in English and German for a person to look at (ZENDRA_DIALOG_SHOTS).
namespace {
StringTable* g_batchShotTexts = nullptr;
const char16_t* BatchShotText(const char16_t* key)
{
    const char16_t* text = g_batchShotTexts ? g_batchShotTexts->FindText(key) : nullptr;
    return text ? text : key;
}
} // namespace

TEST_F(BatchDialog, ShotsInEnglishAndGerman)
{
    const char* shots = getenv("ZENDRA_DIALOG_SHOTS");
    if (!shots || !*shots)
        GTEST_SKIP() << "set ZENDRA_DIALOG_SHOTS to a folder for the pictures";
    // More photos than the list shows, so its scroll bar is in the picture too.
    std::vector<std::string> photos;
    for (int i = 1; i <= 14; ++i) {
        photos.push_back(in + "/holiday_" + std::to_string(i) + ".jpg");
        WritePhoto(photos.back(), 16, 16, 80);
    }
    for (const char* language : {"en", "de"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        if (std::string(language) == "de") {
            ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
        }
        g_batchShotTexts = &texts;
        SetUiTextSource(&BatchShotText);
        auto d = Open(photos);
        ASSERT_NE(d, nullptr);
        d->SetOpacity(255);
        d->m_number = 1;
        d->m_affix = u"trip";
        d->UpdateData(0);
        d->Refresh();
        d->SetAllDirty(1);
        SaveWindowShot(w.t, std::string(shots) + "/batch-" + language + ".png");
        Close(d);
        SetUiTextSource(nullptr);
        g_batchShotTexts = nullptr;
    }
}

TEST_F(BatchDialog, AChosenFolderAddsThePhotosInItByName)
{
    fs::create_directories(in + "/sub");
    for (const char* name : {"b.png", "a.jpg", "C.JPG", "notes.txt", ".hidden.jpg", "sub/deep.jpg", "raw.cr2"})
        WriteAll(in + "/" + name, {1, 2, 3});
    fs::create_directories(in + "/folder.jpg"); // a folder named like a photo is no photo
    struct Case {
        std::vector<std::string> chosen;
        std::vector<std::string> listed;
    } cases[] = {
        {{in}, {"C.JPG", "a.jpg", "b.png", "raw.cr2"}},
        {{in + "/"}, {"C.JPG", "a.jpg", "b.png", "raw.cr2"}},
        {{in + "/sub", in + "/b.png"}, {"sub/deep.jpg", "b.png"}},
        {{in + "/notes.txt"}, {"notes.txt"}}, // a file chosen by name is taken as it is
        {{in + "/missing"}, {"missing"}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> chosen;
        for (const std::string& p : c.chosen)
            chosen.push_back(U(p));
        std::vector<std::string> listed;
        for (const std::u16string& p : ExpandBatchPaths(chosen))
            listed.push_back(platform::Utf16ToUtf8(p).substr(in.size() + 1));
        EXPECT_EQ(listed, c.listed) << c.chosen[0];
    }
    // Through the dialog's Add: the folder's photos become items, one each.
    auto d = Open({});
    ASSERT_NE(d, nullptr);
    choosers.files = {U(in), U(in + "/a.jpg")};
    ClickTool(*d, CBatchDlg::kAddId);
    std::vector<std::string> items;
    for (const BatchItem& i : d->Items())
        items.push_back(platform::Utf16ToUtf8(i.path).substr(in.size() + 1));
    EXPECT_EQ(items, (std::vector<std::string>{"C.JPG", "a.jpg", "b.png", "raw.cr2"}));
    Close(d);
}

namespace {

// A photo of noise: it does not compress, so its files are about as large as its pixels.
void WriteNoise(const std::string& path, int width, int height, uint32_t seed)
{
    ImageBuffer8 picture{};
    ASSERT_TRUE(AllocImage8(picture, width, height));
    for (uint32_t i = 0; i < picture.byteSize; ++i) {
        seed = seed * 1664525u + 1013904223u;
        picture.data[i] = (i % 4 == 3) ? 255 : uint8_t(seed >> 24);
    }
    ASSERT_TRUE(CodecSaveImage8(picture, U(path).c_str(), false)) << path;
    FreeImageBuffer(picture);
}

// A full disk for the output: a small tmpfs where mounting is allowed, else (or as a second
// way) a file-size limit on this process, which fails writes with EFBIG.
class FullDisk {
public:
    enum class Kind { Tmpfs, SizeLimit };
    FullDisk(Kind kind, const std::string& folder) : m_kind(kind), m_folder(folder)
    {
        if (kind == Kind::Tmpfs)
            m_ready = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
        else
            m_ready = true;
    }
    ~FullDisk()
    {
        Lift();
        if (m_kind == Kind::Tmpfs && m_ready)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool Ready() const { return m_ready; }
    // From here on, writes past the room fail.
    void Arm()
    {
        if (m_kind != Kind::SizeLimit)
            return;
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_old;
        small.rlim_cur = 64 * 1024;
        m_armed = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    void Lift()
    {
        if (!m_armed)
            return;
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_handler);
        m_armed = false;
    }

private:
    Kind m_kind;
    std::string m_folder;
    bool m_ready = false, m_armed = false;
    rlimit m_old{};
    sighandler_t m_handler = SIG_DFL;
};

std::string Bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

TEST_F(BatchDialog, AFullDiskFailsTheItemShowsItAndLeavesNoPartOfAFile)
{
    EnglishTexts english;
    // 400 x 300 of noise: about 360 KB as BMP or PNG and well over 64 KB as JPEG.
    WriteNoise(in + "/big.png", 400, 300, 7);
    struct Case {
        const char* name;
        FullDisk::Kind disk;
        int format; // 0 JPEG, 1 BMP, 2 PNG; -1 save back over a photo on the full disk
    } cases[] = {
        {"tmpfs jpeg", FullDisk::Kind::Tmpfs, 0},       {"tmpfs bmp", FullDisk::Kind::Tmpfs, 1},
        {"tmpfs png", FullDisk::Kind::Tmpfs, 2},        {"tmpfs save back", FullDisk::Kind::Tmpfs, -1},
        {"limit jpeg", FullDisk::Kind::SizeLimit, 0},   {"limit bmp", FullDisk::Kind::SizeLimit, 1},
        {"limit png", FullDisk::Kind::SizeLimit, 2},    {"limit save back", FullDisk::Kind::SizeLimit, -1},
    };
    int ran = 0;
    for (const Case& c : cases) {
        const std::string disk = folder / ("disk-" + std::to_string(ran++));
        fs::create_directories(disk);
        FullDisk full(c.disk, disk);
        if (!full.Ready()) {
            std::printf("%s: a tmpfs cannot be mounted here; the file-size limit rows stand for it\n", c.name);
            continue;
        }
        // The photo to save back is on the full disk itself.
        std::string source = in + "/big.png";
        if (c.format < 0) {
            source = disk + "/small.bmp";
            // 50 KB fits the tmpfs but not a second copy beside it; 120 KB is over the size limit.
            const int side = c.disk == FullDisk::Kind::Tmpfs ? 130 : 200;
            WriteNoise(source, side, side, 11);
        }
        const std::string original = Bytes(source);
        const auto before = Names(disk);
        auto d = Open({source});
        ASSERT_NE(d, nullptr) << c.name;
        d->SetOutputFolder(U(disk));
        d->UpdateData(0);
        if (c.format >= 0)
            Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + c.format);
        else
            d->m_saveBack = 1;
        const size_t shown = w.messages.size();
        full.Arm();
        d->UpdateData(0);
        d->OnOK();
        const bool ended = w.PumpUntil([&] { return !d->Running(); }, 60000);
        full.Lift();
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(States(*d), (std::vector<int>{-1})) << c.name;
        EXPECT_EQ(w.messages.size(), shown + 1) << c.name << ": the failure is shown";
        if (w.messages.size() > shown) {
            EXPECT_EQ(w.messages.back().key, u"batFailures") << c.name;
            // The written file named (the photo's name, the format's extension) with the system's
            // reason: no room on the tmpfs, a file over the size limit.
            const std::u16string stem = U(fs::path(source).stem().string());
            const std::u16string reason = ErrorReasonText(c.disk == FullDisk::Kind::Tmpfs ? ENOSPC : EFBIG);
            const std::u16string& text = w.messages.back().text;
            EXPECT_NE(text.find(u"\n" + stem + u"."), std::u16string::npos) << c.name << ": " << platform::Utf16ToUtf8(text);
            EXPECT_NE(text.find(u" could not be saved: " + reason + u"."), std::u16string::npos)
                << c.name << ": " << platform::Utf16ToUtf8(text);
        }
        EXPECT_EQ(Names(disk), before) << c.name << ": no file, and no part of one, is left";
        EXPECT_TRUE(Bytes(source) == original) << c.name << ": the photo is untouched";
        Close(d);
    }
}

TEST_F(BatchDialog, OutputThroughALinkGoesOnlyIntoARegularFileAndARefusedPathIsNamed)
{
    EnglishTexts english;
    WritePhoto(in + "/p.jpg", 32, 24, 120);
    // JPEG, BMP and PNG each go their own way to the disk: the encoding written whole, a hidden
    // file renamed into place, the codec's own writer.
    const std::pair<int, const char*> formats[] = {{0, "p.jpg"}, {1, "p.bmp"}, {2, "p.png"}};
    for (const auto& [format, name] : formats)
        for (const platform::test::LinkEndCase& c : platform::test::LinkEndsHere()) {
            SCOPED_TRACE(std::string(name) + ": " + c.name);
            const std::string target = out + "/" + name;
            platform::test::LinkTo to(target, c.end);
            auto d = Open({in + "/p.jpg"});
            ASSERT_NE(d, nullptr);
            Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + format);
            const size_t shown = w.messages.size();
            ASSERT_TRUE(Run(*d));
            EXPECT_EQ(States(*d), (std::vector<int>{c.written ? 2 : -1}));
            to.Check(c.written);
            if (!c.written) {
                ASSERT_GT(w.messages.size(), shown);
                const std::u16string& report = w.messages.back().text;
                EXPECT_NE(report.find(u"was not written: it is a link to " + U(to.End())), std::u16string::npos)
                    << platform::Utf16ToUtf8(report);
                EXPECT_NE(report.find(U(target)), std::u16string::npos) << "the refused output path is named";
            }
            Close(d);
        }
}

// The steps button offers the user's schemes and the shipped ones together, by the names the
// lists show (a shipped one in the user's language, a user's one as named), the current one
// checked; a row loads that scheme, and the last row asks for another file.
TEST_F(BatchDialog, TheStepsButtonOffersTheUsersAndTheShippedSchemes)
{
    const std::string own = folder / "own", shipped = folder / "shipped";
    fs::create_directories(own);
    fs::create_directories(shipped);
    SchemeData bright;
    BrightnessContrastParams p;
    p.brightness = 20;
    SchemeStep step;
    step.id = 18;
    ASSERT_TRUE(WriteSchemeStep(18, p, step.params));
    bright.steps.push_back(step);
    ASSERT_TRUE(SaveSchemeFile(bright, U(own + "/zebra.zdscm")));
    ASSERT_TRUE(SaveSchemeFile(bright, U(shipped + "/WebSize.zdscm")));
    ASSERT_TRUE(SaveSchemeFile(bright, U(shipped + "/AutoContrast.zdscm")));
    WriteAll(own + "/notes.txt", {'x'});
    setenv("ZENDRA_SCHEME_FOLDER", (own + "/").c_str(), 1);
    setenv("ZENDRA_SHIPPED_SCHEME_FOLDER", (shipped + "/").c_str(), 1);
    SetUiTextSource([](const char16_t* key) -> const char16_t* {
        const std::u16string k(key);
        return k == u"scheme:WebSize" ? u"Webgröße" : k == u"scheme:AutoContrast" ? u"Autokontrast" : key;
    });
    auto d = Open({});
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_COMMAND, CBatchDlg::kSchemeButtonId);
    const CSMenu& menu = d->Menu();
    std::vector<std::u16string> labels;
    for (int i = 0; i < menu.Count(); ++i)
        labels.push_back(menu.Item(i).separator ? u"-" : menu.Item(i).label);
    EXPECT_EQ(labels, (std::vector<std::u16string>{u"Autokontrast", u"Webgröße", u"zebra", u"-", u"menuOtherScheme"}));
    EXPECT_EQ(w.messages.size(), 0u);

    // The web size row loads the shipped file; the menu marks it the next time.
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuScheme + 1);
    ASSERT_NE(d->Scheme(), nullptr);
    EXPECT_EQ(d->Scheme()->path, U(shipped + "/WebSize.zdscm"));
    auto* button = dynamic_cast<CSButton*>(d->GetControl(CBatchDlg::kSchemeButtonId));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(std::u16string(button->Caption()), u"Webgröße") << "the button names it as the menu did";
    Send(w, d.get(), MSG_COMMAND, CBatchDlg::kSchemeButtonId);
    EXPECT_TRUE(d->Menu().Item(1).checked);
    EXPECT_FALSE(d->Menu().Item(0).checked);

    // The last row asks for a file, starting in the user's folder.
    choosers.files = {U(own + "/zebra.zdscm")};
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuOtherScheme);
    ASSERT_NE(d->Scheme(), nullptr);
    EXPECT_EQ(d->Scheme()->path, U(own + "/zebra.zdscm"));
    Close(d);
    SetUiTextSource(nullptr);
    unsetenv("ZENDRA_SCHEME_FOLDER");
    unsetenv("ZENDRA_SHIPPED_SCHEME_FOLDER");
}

// The state marks are drawn beside the captions, within their own rows: no mark is taller than a
// row (one once reached over the rows below it), and none reaches the caption's column.
TEST_F(BatchDialog, RowMarksStayBesideTheCaptionInTheirRow)
{
    WritePhoto(in + "/a.jpg", 32, 24, 200);
    WriteAll(in + "/broken.jpg", {0xFF, 0xD8, 0xFF, 0x00, 0x01});
    WritePhoto(in + "/c.jpg", 32, 24, 90);
    auto d = Open({in + "/a.jpg", in + "/broken.jpg", in + "/c.jpg"});
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 2);
    auto* list = dynamic_cast<CFlatSimpleList*>(d->GetControl(CBatchDlg::kListId));
    ASSERT_NE(list, nullptr);
    // A mark changes its row where it stands: the row chosen before the run stays chosen, and no
    // row is made again (a long list would be rebuilt twice per photo).
    ClickRow(*d, 2);
    ASSERT_EQ(list->Selected(), 2);
    std::vector<CTreeNode*> rows;
    for (int i = 0; i < list->RowCount(); ++i)
        rows.push_back(list->Row(i).node);
    ASSERT_TRUE(Run(*d));
    ASSERT_EQ(States(*d), (std::vector<int>{2, -1, 2}));
    EXPECT_EQ(list->Selected(), 2);
    for (int i = 0; i < list->RowCount(); ++i)
        EXPECT_EQ(list->Row(i).node, rows.at(size_t(i))) << "row " << i << " was made again";
    list->SetSelection(-1, false, false); // the marks' colours below, off the selection band
    for (int kind = 0; kind < 3; ++kind) {
        ImageBuffer8 mark{};
        ASSERT_TRUE(DrawBatchRowMark(mark, BatchRowMark(kind)));
        EXPECT_LE(mark.height, list->m_rowHeight);
        EXPECT_LE(mark.width, list->m_rowHeight);
        FreeImageBuffer(mark);
    }
    // Drawn: the done mark's blue and the failed mark's red only in their rows, left of the text.
    for (int i = 0; i < 4; ++i) {
        w.t.Pump();
        w.t.Frame();
    }
    const ImageBuffer8& image = list->Image();
    ASSERT_NE(image.data, nullptr);
    const int h = list->m_rowHeight;
    int blue[3] = {}, red[3] = {};
    for (int y = 0; y < std::min(image.height, 3 * h); ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.data + (size_t(y) * image.width + x) * 4;
            const bool isBlue = p[0] > p[2] + 60 && p[0] > 120;
            const bool isRed = p[2] > p[0] + 60 && p[2] > 120;
            if (isBlue || isRed) {
                EXPECT_LT(x, 40) << "a mark at " << x << "," << y << " reaches the captions";
            }
            blue[y / h] += isBlue;
            red[y / h] += isRed;
        }
    EXPECT_GT(blue[0], 5);
    EXPECT_GT(blue[2], 5);
    EXPECT_EQ(blue[1], 0);
    EXPECT_GT(red[1], 5);
    EXPECT_EQ(red[0] + red[2], 0);
    Close(d);
}

// A run opens each photo once: its pixels and the metadata its save puts back come from the one
// open, and no byte of it is read twice. Real camera photos (one with its sRGB profile, one
// turned by EXIF), a 16-bit PNG and a TIFF with the profile, a camera raw file.
TEST_F(BatchDialog, ARunOpensEachPhotoOnceAndReadsItOnce)
{
    EnglishTexts english;
    const fs::path photos = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos";
    const std::string kite = (photos / "Kite.jpg").string();
    std::vector<std::string> paths = {in + "/camera.jpg", in + "/turned.jpg", in + "/sixteen.png", in + "/deep.tif",
                                      in + "/raw.dng"};
    fs::copy_file(kite, paths[0]);
    fs::copy_file(photos / "BytheWater.jpg", paths[1]);
    ASSERT_EQ(Shell("exiftool -q -q -overwrite_original -n -Orientation=6 " + Quote(paths[1])), 0);
    ASSERT_TRUE(Convert(Quote(kite) + " -resize 640x400! -depth 16 -define png:preserve-iCCP=true", paths[2]));
    ASSERT_TRUE(Convert(Quote(kite) + " -resize 640x400! -depth 16 -compress LZW", paths[3]));
    DngLayout dng;
    dng.width = 512;
    dng.height = 384;
    dng.preview = DngPreview::Jpeg;
    ASSERT_TRUE(WriteDng(paths[4], dng));
    auto d = Open(paths);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->Items().size(), paths.size());
    std::vector<std::unique_ptr<OpenWatch>> watches;
    uint64_t sizes = 0;
    for (const std::string& p : paths) {
        watches.push_back(std::make_unique<OpenWatch>(p));
        ASSERT_TRUE(watches.back()->Ok());
        sizes += fs::file_size(p);
    }
    const uint64_t before = BytesReadSoFar();
    ASSERT_TRUE(Run(*d));
    const uint64_t read = BytesReadSoFar() - before;
    EXPECT_EQ(d->Result(), 1);
    EXPECT_EQ(States(*d), std::vector<int>(paths.size(), 2));
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(watches[i]->Opens(), 1) << paths[i];
    // Besides the photos, each save reads a few kilobytes of /proc/stat (how busy the processors
    // are, for its threads): far less than any photo here, so a photo read twice still shows.
    EXPECT_LE(read, sizes + kCountSlackBytes + paths.size() * 4096);
    // Each photo was made: the turned one stands upright, the raw file at its sensor's size.
    const struct {
        const char* name;
        int width, height;
    } made[] = {{"camera.jpg", 400, 250}, {"turned.jpg", 250, 400}, {"sixteen.jpg", 640, 400}, {"deep.jpg", 640, 400},
                {"raw.jpg", 512, 384}};
    for (const auto& m : made) {
        const Picture p = Read(out + "/" + m.name);
        EXPECT_EQ(p.width, m.width) << m.name;
        EXPECT_EQ(p.height, m.height) << m.name;
    }
    Close(d);
}

// A photo that opened damaged (a camera photo cut short, a GIF cut short) is never written over:
// save back leaves its bytes as they were and the report names it with the reason, as does a
// JPEG written into the photo's own folder under its own name after Yes to the overwrite
// question; the good photo beside it is written. A copy in another place is written, and the
// report notes that it holds only what could be read.
TEST_F(BatchDialog, ADamagedPhotoIsNeverWrittenOverAndACopyOfItIsNoted)
{
    EnglishTexts english;
    const fs::path photos = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos";
    const std::vector<uint8_t> kite = ReadAll((photos / "Kite.jpg").string());
    const std::string torn = in + "/torn.jpg", good = in + "/good.jpg", cut = in + "/short.gif";
    WriteAll(torn, std::vector<uint8_t>(kite.begin(), kite.begin() + std::ptrdiff_t(kite.size() * 3 / 5)));
    fs::copy_file(photos / "Path.jpg", good);
    ASSERT_TRUE(Convert(Quote((photos / "Path.jpg").string()), in + "/whole.gif"));
    const std::vector<uint8_t> gif = ReadAll(in + "/whole.gif");
    fs::remove(in + "/whole.gif");
    WriteAll(cut, std::vector<uint8_t>(gif.begin(), gif.begin() + std::ptrdiff_t(gif.size() / 2)));
    for (const std::string& p : {torn, good, cut}) {
        CZDDoc doc;
        ASSERT_EQ(doc.OpenImage(U(p)), 1) << p;
        EXPECT_EQ(LastOpenWasDamaged(), p != good) << p;
    }
    const std::vector<uint8_t> tornBytes = ReadAll(torn), goodBytes = ReadAll(good), cutBytes = ReadAll(cut);
    const std::vector<std::string> list = {torn, good, cut};

    // Save back: only the good photo is written.
    auto d = Open(list);
    ASSERT_NE(d, nullptr);
    d->m_saveBack = 1;
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(d->Result(), 0) << "photos not done: the dialog stays";
    EXPECT_EQ(States(*d), (std::vector<int>{-1, 2, -1}));
    EXPECT_TRUE(ReadAll(torn) == tornBytes);
    EXPECT_TRUE(ReadAll(cut) == cutBytes);
    EXPECT_FALSE(ReadAll(good) == goodBytes) << "the good photo is written back";
    ASSERT_EQ(Asked(u"batFailures"), 1u);
    EXPECT_EQ(w.messages.back().text, *platform::Format(UiText(u"batFailures"), 2, 3) + u"\n" +
                                          Line(u"ErrBatDamaged", u"torn.jpg") + u"\n" + Line(u"ErrBatDamaged", u"short.gif"));
    Close(d);
    EXPECT_EQ(Names(in), (std::vector<std::string>{"good.jpg", "short.gif", "torn.jpg"}));

    // JPEG into each photo's own folder under its own name, Yes to the question: the torn photo
    // is still not written over; the GIF's JPEG is a copy, written and noted.
    d = Open(list);
    ASSERT_NE(d, nullptr);
    d->m_sourceFolder = 1;
    w.answer = 6;
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(Asked(u"AskoverwriteBatchOrg"), 1u) << "asked for the good photo only, as written over itself";
    EXPECT_EQ(States(*d), (std::vector<int>{-1, 2, 2}));
    EXPECT_TRUE(ReadAll(torn) == tornBytes);
    EXPECT_TRUE(ReadAll(cut) == cutBytes);
    EXPECT_EQ(Read(in + "/short.jpg").width, Read(good).width);
    ASSERT_EQ(Asked(u"batFailures"), 2u);
    EXPECT_EQ(w.messages.back().text, *platform::Format(UiText(u"batFailures"), 1, 3) + u"\n" +
                                          Line(u"ErrBatDamaged", u"torn.jpg") + u"\n" +
                                          *platform::Format(UiText(u"BatDamagedCopy"), u"short.jpg", u"short.gif"));
    Close(d);

    // PNG into the output folder: every photo is written, the two damaged ones noted.
    d = Open(list);
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 2);
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(States(*d), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"good.png", "short.png", "torn.png"}));
    EXPECT_EQ(Asked(u"batFailures"), 2u);
    ASSERT_EQ(Asked(u"batNotes"), 1u);
    EXPECT_EQ(w.messages.back().text, std::u16string(UiText(u"batNotes")) + u"\n" +
                                          *platform::Format(UiText(u"BatDamagedCopy"), u"torn.png", u"torn.jpg") + u"\n" +
                                          *platform::Format(UiText(u"BatDamagedCopy"), u"short.png", u"short.gif"));
    Close(d);
    for (const char* table : {"/basic/resource.txt", "/basic/Localize/Deutsch.txt"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + table).c_str())) << table;
        for (const char16_t* key : {u"ErrBatDamaged", u"BatDamagedCopy"})
            EXPECT_NE(texts.FindText(key), nullptr) << table;
    }
}
