// Camera photos of many makers through every writer of metadata: the keyword tag, a field of
// the property dialog, the lossless turn, the editor's save back and a batch run. exiftool reads
// each photo before and after: only the writer's own fields differ (the maker notes' values
// included, whose offsets break when a note moves), and its validation finds nothing new.
#include "batch/BatchDialog.h"
#include "batch/SavePanel.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "imaging/tests/CameraSamples.h"
#include "platform/Text.h"
#include "ui/UiSeams.h"

#include "dialogs/tests/DialogTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

using namespace dialogtest;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

struct Writer {
    const char* name;
    // Writes to the photo at path; returns the file to compare with it ("" when it failed).
    std::function<std::string(const std::string& path, const std::string& outFolder)> write;
    // exiftool's "[Group] Tag" the writer owns; a group alone ("[JFIF]", or its start: "[ICC")
    // owns every tag in it.
    std::vector<std::string> owns;
    // What exiftool's validation says of the writer's own fields.
    std::vector<std::string> warns;
};

class CameraMetadata : public ::testing::Test {
protected:
    DialogWorld w;
    TempFolder folder;

    // One photo through the batch, every kept property written: to a JPEG (the default) or
    // a PNG, as the format menu chooses.
    std::string Batch(const std::string& path, const std::string& out, bool png = false)
    {
        auto d = std::make_unique<CBatchDlg>();
        d->SetOutputFolder(U(out));
        if (!CreateDialogFromTemplate(*d, CBatchDlg::kTemplateId) || !d->OnInitDialog())
            return "";
        d->AddPaths({ U(path) });
        w.t.window->PushModal(d.get());
        if (png)
            Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 2);
        d->UpdateData(0);
        d->OnOK();
        const bool ended = w.PumpUntil([&] { return !d->Running(); }, 120000);
        const bool done = ended && d->Items().size() == 1 && d->Items()[0].state == 2;
        if (d->Result() == 0)
            d->OnCancel();
        w.t.window->PopModal(d.get());
        return done ? out + "/" + fs::path(path).filename().replace_extension(png ? ".png" : ".jpg").string() : "";
    }
};

} // namespace

TEST_F(CameraMetadata, EveryWriterChangesOnlyItsOwnFieldsAndAddsNoWarning)
{
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    const Writer writers[] = {
        { "keyword tag",
          [](const std::string& path, const std::string&) {
              ImageInfo info;
              return info.AddTag(U(path).c_str(), u"lake") == 1 ? path : "";
          },
          // The tag's number is the program's own, which exiftool does not know.
          { "[IFD0] Exif_0xcf61" }, { "[minor] Unknown IFD0 tag 0xcf61" } },
        { "property dialog",
          [](const std::string& path, const std::string&) {
              ImageInfo info;
              if (info.ReadFile(U(path).c_str()) != 1)
                  return std::string();
              delete[] info.artist;
              info.artist = new char16_t[] { u'B', u'o', 0 };
              return SaveImageProperties(U(path).c_str(), info) == 1 ? path : "";
          },
          { "[IFD0] Artist" }, {} },
        { "lossless turn",
          [](const std::string& path, const std::string&) {
              // As the album turns it: partial blocks at the edges trimmed when there are any.
              int columns = 0, rows = 0;
              if (JpegLosslessTurnTrim(U(path).c_str(), 1, columns, rows) != 1)
                  return std::string();
              return RotateJpegLossless(U(path).c_str(), 1, columns || rows) == 1 ? path : "";
          },
          { "[IFD0] Orientation", "[ExifIFD] ExifImageWidth", "[ExifIFD] ExifImageHeight", "[IFD1]",
            "[JFIF] XResolution", "[JFIF] YResolution" }, {} },
        { "editor save back",
          [](const std::string& path, const std::string&) {
              // What the editor holds of the photo, saved over it.
              ImageInfo info;
              ImageBuffer8 picture;
              if (info.ReadFile(U(path).c_str(), true) != 1 || LoadImage8(U(path).c_str(), picture) != 1)
                  return std::string();
              const int written = WritePictureAs(picture, U(path), kImageTypeJpeg, &info);
              FreeImageBuffer(picture);
              return written == 1 ? path : "";
          },
          NewPixelsFields(), {} },
        { "batch",
          [this](const std::string& path, const std::string& out) { return Batch(path, out); },
          NewPixelsFields(), {} },
    };
    // Every writer on its own copy of every photo, then exiftool once over all of them.
    struct Run {
        std::string sample;
        const Writer* writer;
        std::string written;
    };
    std::vector<Run> runs;
    std::vector<std::string> originals, written;
    for (const std::string& sample : CameraSamples()) {
        originals.push_back(CameraSamplePath(sample));
        for (const Writer& writer : writers) {
            SCOPED_TRACE(sample + ", " + writer.name);
            const std::string dir = folder / (sample + "-" + writer.name);
            fs::create_directories(dir + "/out");
            const std::string path = dir + "/" + sample + ".jpg";
            fs::copy_file(CameraSamplePath(sample), path);
            fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
            const std::string result = writer.write(path, dir + "/out");
            ASSERT_FALSE(result.empty());
            runs.push_back({ sample, &writer, result });
            written.push_back(result);
        }
    }
    auto before = ReadWithExifTool(originals), after = ReadWithExifTool(written);

    std::ostringstream table;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.sample + ", " + run.writer->name);
        const ExifToolReading& was = before[CameraSamplePath(run.sample)];
        const ExifToolReading& now = after[run.written];
        ASSERT_FALSE(was.dump.empty());
        ASSERT_FALSE(now.dump.empty());
        const WriteVerdict v = JudgeWrite(was, now, run.writer->owns, run.writer->warns);
        EXPECT_EQ(v.strays, std::vector<std::string>());
        // The maker note's values, every one of them, whatever the writer.
        EXPECT_EQ(v.noteChanges, std::vector<std::string>());
        EXPECT_EQ(v.newWarnings, std::vector<std::string>());
        // The report: the writer's own changes, then what it should not have changed.
        table << "== " << run.sample << " / " << run.writer->name << "\n";
        for (const std::string& c : v.changes)
            table << (std::find(v.strays.begin(), v.strays.end(), c) == v.strays.end() ? "own " : "STRAY ") << c << "\n";
        for (const std::string& c : v.noteChanges)
            table << "NOTE " << c << "\n";
        for (const std::string& w : v.newWarnings)
            table << "WARNING " << w << "\n";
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
