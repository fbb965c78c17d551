// A program folder without its data, or with damaged data, refuses the start with the "errinit"
// text through the system message box (on the headless backend it goes to stderr) and exit 1,
// never a crash; the whole folder starts.
#include "ZendraProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The program folder the build made; every case copies the binary, and for some setups its data,
// from here.
const fs::path kProgramFolder = fs::path(ZENDRA_BINARY_DIR) / "zendra";

// Runs the program copied into `folder`; its stderr and exit code.
std::string RunIn(const fs::path& folder, int& code)
{
    // Its own settings and data folders beside the copy.
    const std::string home = "XDG_CONFIG_HOME='" + (folder / "config").string() + "' XDG_DATA_HOME='" +
                             (folder / "data").string() + "' XDG_CACHE_HOME='" + (folder / "cache").string() + "' ";
    // The redirections run in order: `2>&1` first points stderr at the captured pipe, then `>>`
    // sends stdout to the log, so only stderr and the echoed exit code are captured.
    const std::string out = testx::RunCapture("cd '" + folder.string() + "' && " + home + "LSAN_OPTIONS=suppressions=" +
                                              zendratest::kLeakSuppressions + " ./zendra --backend=headless 2>&1 >>\"${TMPDIR:-.}/tool-messages.log\"; echo \"rc=$?\"");
    const size_t at = out.rfind("rc=");
    // The last "rc=" is taken, so the same text inside stderr cannot mislead it. For "Error init
    // string\nrc=1\n" the code is 1; with no "rc=" at all it is -1.
    code = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 3);
    // With no "rc=", npos keeps the whole output.
    return out.substr(0, at);
}

} // namespace

TEST(ZendraStart, MissingOrDamagedDataRefusesTheStartWithTheInitText)
{
    const char* tmp = std::getenv("TMPDIR");
    // The process id in the name keeps runs of this test apart.
    const fs::path root = fs::path(tmp ? tmp : "/tmp") / ("zendra-start-" + std::to_string(getpid()));
    // Clears leftovers of an earlier run, since copy_file without overwrite options throws when
    // the target already exists.
    fs::remove_all(root);
    enum Setup { Nothing, TableOnly, DamagedTable, DamagedSkin, Whole };
    struct Case { Setup setup; int code; const char* says; const char* why; };
    const Case cases[] = {
        {Nothing, 1, "Error init string", "no string table: the built-in stand-in"},
        {DamagedTable, 1, "Error init string", "a string table that is not one"},
        {TableOnly, 1, "Can not init application.", "no skins: the table's errinit text"},
        {DamagedSkin, 1, "Can not init application.", "a damaged btn.png"},
        {Whole, 0, "", "the whole folder starts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each setup gets its own folder, named by its enum value, for example "2" for
        // DamagedTable.
        const fs::path folder = root / std::to_string(int(c.setup));
        fs::create_directories(folder);
        fs::copy_file(kProgramFolder / "zendra", folder / "zendra");
        switch (c.setup) {
        case Nothing:
            break;
        case DamagedTable:
            fs::create_directories(folder / "basic");
            std::ofstream(folder / "basic" / "resource.txt") << "not a string table";
            break;
        case TableOnly:
            fs::create_directories(folder / "basic");
            fs::copy_file(kProgramFolder / "basic" / "resource.txt", folder / "basic" / "resource.txt");
            break;
        case DamagedSkin:
        case Whole:
            // DamagedSkin and Whole share the full copy; only DamagedSkin then replaces btn.png.
            fs::copy(kProgramFolder / "basic", folder / "basic", fs::copy_options::recursive);
            fs::copy(kProgramFolder / "skin", folder / "skin", fs::copy_options::recursive);
            fs::copy(kProgramFolder / "dialogs", folder / "dialogs", fs::copy_options::recursive);
            if (c.setup == DamagedSkin) {
                fs::remove(folder / "basic" / "btn.png");
                // The file starts like a PNG but holds no image, so loading it fails rather than
                // finding no file.
                std::ofstream(folder / "basic" / "btn.png") << "\x89PNG damaged";
            }
            break;
        }
        int code = -1;
        const std::string said = RunIn(folder, code);
        EXPECT_EQ(code, c.code) << said;
        // Whole says nothing, so no text is looked for.
        if (c.says[0]) {
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        }
        // Sanitizer reports reach stderr, so a crash or undefined behaviour fails the case even
        // when the exit code matches.
        EXPECT_EQ(said.find("AddressSanitizer"), std::string::npos) << said;
        EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
    }
    fs::remove_all(root);
}
