// The image kernels a user waits on compile at the release level in the builds users make, not
// only in the benchmarks' Release build: the run command's default build (RelWithDebInfo, whose
// -O2 leaves these loops scalar and two to three times slower) and the package build (Release
// after Debian's flags, which carry -O2 of their own). Each is configured afresh into a scratch
// folder and read from its compile commands.
#include "platform/tests/TestXServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSource = ZENDRA_SOURCE_DIR;

// The level a source compiles at: the last -O option of its compile command ("" when the file
// has no command).
std::string LevelOf(const fs::path& commands, const fs::path& source)
{
    std::ifstream in(commands);
    std::string line, command;
    const std::string file = "\"file\": \"" + source.string() + "\"";
    while (std::getline(in, line)) {
        if (line.find("\"command\":") != std::string::npos)
            command = line;
        if (line.find(file) == std::string::npos)
            continue;
        std::istringstream words(command);
        std::string word, level;
        while (words >> word)
            if (word.size() >= 3 && word.compare(0, 2, "-O") == 0)
                level = word;
        return level;
    }
    return "";
}

struct Configured {
    fs::path folder;
    std::string log;
    explicit Configured(const std::string& options)
    {
        static int counter = 0;
        const char* tmp = std::getenv("TMPDIR");
        folder = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
                 ("zendra-build-flags-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        fs::remove_all(folder);
        log = testx::RunCapture("'" ZENDRA_CMAKE_COMMAND "' -S '" + kSource.string() + "' -B '" + folder.string() +
                                "' -G Ninja -DZENDRA_TESTS=OFF -DZENDRA_BENCH=OFF " + options + " 2>&1");
    }
    ~Configured()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

} // namespace

TEST(ZendraBuildFlags, TheHotKernelsCompileAtO3InTheDefaultAndThePackageBuild)
{
    // The package build's flags as scripts/package.sh takes them.
    const std::string debian = testx::RunCapture(
        "DEB_BUILD_MAINT_OPTIONS=hardening=+all sh -c 'echo \"$(dpkg-buildflags --get CXXFLAGS) "
        "$(dpkg-buildflags --get CPPFLAGS)\"' 2>/dev/null");
    ASSERT_NE(debian.find("-O2"), std::string::npos) << "dpkg-buildflags gave: " << debian;
    std::string flags = debian;
    while (!flags.empty() && (flags.back() == '\n' || flags.back() == ' '))
        flags.pop_back();
    struct Build {
        const char* what;
        std::string options;
        const char* ownLevel; // what the other sources get
    };
    const Build builds[] = {
        {"the run command's build", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-O2"},
        {"a build of no named type", "", "-O2"},
        {"the package build", "-DCMAKE_BUILD_TYPE=Release '-DCMAKE_CXX_FLAGS=" + flags + "'", "-O3"},
    };
    const char* hot[] = {"algorithms/ImageSize.cpp",  "algorithms/X3Enlarge.cpp",      "algorithms/IterAntiBlur.cpp",
                         "algorithms/ResEnhance.cpp", "imaging/ConvolutionKernel.cpp", "imaging/ColourTables.cpp",
                         "algorithms/GaussBlur.cpp"};
    for (const Build& b : builds) {
        SCOPED_TRACE(b.what);
        Configured c(b.options);
        const fs::path commands = c.folder / "compile_commands.json";
        ASSERT_TRUE(fs::exists(commands)) << c.log;
        for (const char* source : hot)
            EXPECT_EQ(LevelOf(commands, kSource / source), "-O3") << source;
        // The check reads the real commands: a source outside the list keeps the build's own level.
        EXPECT_EQ(LevelOf(commands, kSource / "algorithms/ToneAdjust.cpp"), b.ownLevel);
    }
}
