// The writing half of bench/metadata_audit.sh, kept out of the suite (DISABLED_): every writer
// of metadata over a list of photos, through the same calls the program makes (the album's
// keyword tag, the property dialog's save, the album's lossless turn, the editor's save back,
// a batch run to JPEG and to PNG through the batch dialog). Each writer works on its own copy;
// the script compares the results with exiftool.
//
//   ZENDRA_METADATA_AUDIT_LIST  a file of photo paths, one a line
//   ZENDRA_METADATA_AUDIT_OUT   a folder: N/orig/<name>, N/<writer>/<name>, manifest.tsv
//                               (original copy, writer, written file or "" when it failed)
#include "batch/tests/MetadataWriters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace dialogtest;
using namespace metadatawriters;
namespace fs = std::filesystem;

namespace {

class MetadataAudit : public ::testing::Test {
protected:
    DialogWorld w;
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
        { "tag", false, [](const std::string& path, const std::string&) { return TagByDialog(path); } },
        { "properties", false, [](const std::string& path, const std::string&) { return SetArtist(path); } },
        { "turn", true, [](const std::string& path, const std::string&) { return TurnLosslessly(path); } },
        { "saveback", false, [](const std::string& path, const std::string&) { return SaveBack(path); } },
        { "batch-jpeg", false, [this](const std::string& path, const std::string& folder) { return Batch(w, path, folder, false); } },
        { "batch-png", false, [this](const std::string& path, const std::string& folder) { return Batch(w, path, folder, true); } },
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
