// The writing half of bench/metadata_audit.sh, kept out of the suite (DISABLED_): every writer
// of metadata over a list of photos, through the same calls the program makes (the album's
// keyword tag, the property dialog's save, the album's lossless turn, the editor's save back,
// a batch run to JPEG and to PNG through the batch dialog). Each writer works on its own copy;
// the script compares the results with exiftool.
//
//   ZENDRA_METADATA_AUDIT_LIST  a file of photo paths, one a line
//   ZENDRA_METADATA_AUDIT_OUT   a folder: N/orig/<name>, N/<writer>/<name>, manifest.tsv
//                               (original copy, writer, written file or "" when it failed)
#include "batch/BatchDialog.h"
#include "batch/SavePanel.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "platform/Text.h"

#include "dialogs/tests/DialogTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace dialogtest;
namespace fs = std::filesystem;

namespace {

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

class MetadataAudit : public ::testing::Test {
protected:
    DialogWorld w;

    std::string Batch(const std::string& path, const std::string& out, bool png)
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

TEST_F(MetadataAudit, DISABLED_EveryWriterOverAList)
{
    const char* list = std::getenv("ZENDRA_METADATA_AUDIT_LIST");
    const char* outEnv = std::getenv("ZENDRA_METADATA_AUDIT_OUT");
    ASSERT_TRUE(list && outEnv) << "ZENDRA_METADATA_AUDIT_LIST and ZENDRA_METADATA_AUDIT_OUT name the photos and the folder";
    const std::string out = outEnv;
    struct Writer {
        const char* name;
        bool jpegOnly;
        std::function<std::string(const std::string& path, const std::string& folder)> write;
    };
    const Writer writers[] = {
        { "tag", false,
          [](const std::string& path, const std::string&) {
              // The tag dialog's OK (the search page's tag of JPEGs, AddTag, writes the same).
              ImageInfo info;
              if (info.ReadFile(U(path).c_str()) != 1)
                  return std::string();
              delete[] info.photoTags;
              info.photoTags = new char16_t[] { u'l', u'a', u'k', u'e', 0 };
              return SaveImageProperties(U(path).c_str(), info) == 1 ? path : "";
          } },
        { "properties", false,
          [](const std::string& path, const std::string&) {
              ImageInfo info;
              if (info.ReadFile(U(path).c_str()) != 1)
                  return std::string();
              delete[] info.artist;
              info.artist = new char16_t[] { u'B', u'o', 0 };
              return SaveImageProperties(U(path).c_str(), info) == 1 ? path : "";
          } },
        { "turn", true,
          [](const std::string& path, const std::string&) {
              int columns = 0, rows = 0;
              if (JpegLosslessTurnTrim(U(path).c_str(), 1, columns, rows) != 1)
                  return std::string();
              return RotateJpegLossless(U(path).c_str(), 1, columns || rows) == 1 ? path : "";
          } },
        { "saveback", false,
          [](const std::string& path, const std::string&) {
              ImageInfo info;
              ImageBuffer8 picture;
              if (info.ReadFile(U(path).c_str(), true) != 1 || LoadImage8(U(path).c_str(), picture) != 1)
                  return std::string();
              const int written = WritePictureAs(picture, U(path), ImageTypeFromExtension(U(path).c_str()), &info);
              FreeImageBuffer(picture);
              return written == 1 ? path : "";
          } },
        { "batch-jpeg", false, [this](const std::string& path, const std::string& folder) { return Batch(path, folder, false); } },
        { "batch-png", false, [this](const std::string& path, const std::string& folder) { return Batch(path, folder, true); } },
    };
    std::ifstream paths(list);
    std::ofstream manifest(out + "/manifest.tsv");
    int n = 0;
    for (std::string original; std::getline(paths, original);) {
        if (original.empty())
            continue;
        const std::string name = fs::path(original).filename().string();
        const std::string dir = out + "/" + std::to_string(n++);
        fs::create_directories(dir + "/orig");
        fs::copy_file(original, dir + "/orig/" + name, fs::copy_options::overwrite_existing);
        const bool jpeg = ImageTypeFromExtension(U(original).c_str()) == kImageTypeJpeg;
        for (const Writer& writer : writers) {
            if (writer.jpegOnly && !jpeg)
                continue;
            const std::string folder = dir + "/" + writer.name;
            fs::create_directories(folder + "/out");
            const std::string path = folder + "/" + name;
            fs::copy_file(original, path, fs::copy_options::overwrite_existing);
            fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
            const std::string written = writer.write(path, folder + "/out");
            manifest << dir << "/orig/" << name << '\t' << writer.name << '\t' << written << '\n' << std::flush;
        }
    }
}
