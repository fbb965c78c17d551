// The several-file chooser against a stand-in zenity on PATH: the paths it prints, one a line,
// its cancel status, and the built-in fallback.
#include "platform/FileSystem.h"
#include "platform/Shell.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>

using namespace platform;

using platform::test::ScopedEnv;
using platform::test::TestFolder;

namespace {

// Puts a script named zenity first on PATH and clears ZENDRA_CHOOSER (the caller's ScopedEnv
// restores both).
void FakeZenity(ScopedEnv& env, const std::string& folder, const std::string& body)
{
    const std::string path = folder + "/zenity";
    // The script first writes each argument it got, one per line, to args.txt (truncating it on
    // every run), then runs body, whose output and exit status stand for what the user chose.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << folder << "/args.txt'\n"
                        << body << "\n";
    // Without the execute bit the shell would not run the script found on PATH.
    chmod(path.c_str(), 0700);
    const char* old = std::getenv("PATH");
    // The folder goes ahead of the old PATH so this zenity is found before any real one.
    env.Set("PATH", folder + ":" + (old ? old : ""));
    // Cleared so that a value such as "builtin" from the outer environment cannot skip the script,
    // as BuiltinChoiceLeavesItToTheProgram shows it would.
    env.Unset("ZENDRA_CHOOSER");
}

} // namespace

TEST(FileChooser, SeveralFilesComeBackOneAPath)
{
    TestFolder folder;
    struct Case {
        const char* what;
        const char* body;
        FileChooserStatus status;
        std::vector<String16> paths;
    };
    // The body's exit status picks the result: 1 reads as Cancelled, 5 as Unavailable; on success
    // each printed line is one path, a blank inside a name kept.
    const Case cases[] = {
        {"three files, one with a blank", "printf '/p/a.jpg\\n/p/b c.jpg\\n/p/d.jpg\\n'", FileChooserStatus::Chosen,
         {u"/p/a.jpg", u"/p/b c.jpg", u"/p/d.jpg"}},
        {"one file", "printf '/p/only.jpg\\n'", FileChooserStatus::Chosen, {u"/p/only.jpg"}},
        {"cancelled", "exit 1", FileChooserStatus::Cancelled, {}},
        {"a failing chooser", "exit 5", FileChooserStatus::Unavailable, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A ScopedEnv per case puts PATH back before the next FakeZenity, so the folder is not
        // prepended again and again.
        ScopedEnv env;
        FakeZenity(env, folder.Native(), c.body);
        const FileChooserResult r = ChooseFilesToOpen(u"Merge", u"", {"*.jpg", "*.png"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.paths, c.paths);
        // r.path carries the first chosen path as well, for callers that take a single one.
        if (!c.paths.empty()) {
            EXPECT_EQ(r.path, c.paths.front());
        }
    }
    // The chooser was asked for several files.
    ScopedEnv env;
    // This run rewrites args.txt, so the checks below see only this call's arguments.
    FakeZenity(env, folder.Native(), "printf '/p/x.jpg\\n'");
    ChooseFilesToOpen(u"Merge", u"/p", {"*.jpg"});
    std::ifstream in(folder.Native() + "/args.txt");
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(args.find("--multiple\n"), std::string::npos) << args;
    // The start folder u"/p" reaches zenity with a slash added.
    EXPECT_NE(args.find("--filename=/p/\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--file-filter=*.jpg\n"), std::string::npos) << args;
}

// Zenity is on PATH and would answer, yet ZENDRA_CHOOSER=builtin still gives Unavailable and no
// paths.
TEST(FileChooser, BuiltinChoiceLeavesItToTheProgram)
{
    TestFolder folder;
    ScopedEnv env;
    FakeZenity(env, folder.Native(), "printf '/p/a.jpg\\n'");
    env.Set("ZENDRA_CHOOSER", "builtin");
    const FileChooserResult r = ChooseFilesToOpen(u"Merge", u"", {});
    EXPECT_EQ(r.status, FileChooserStatus::Unavailable);
    EXPECT_TRUE(r.paths.empty());
}

TEST(FileChooser, AFolderComesBackAsOnePath)
{
    TestFolder folder;
    struct Case {
        const char* what;
        const char* body;
        FileChooserStatus status;
        String16 path;
    };
    const Case cases[] = {
        {"a folder with a blank", "printf '/p/summer trip\\n'", FileChooserStatus::Chosen, u"/p/summer trip"},
        {"cancelled", "exit 1", FileChooserStatus::Cancelled, u""},
        {"a failing chooser", "exit 5", FileChooserStatus::Unavailable, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env;
        FakeZenity(env, folder.Native(), c.body);
        const FileChooserResult r = ChooseFolderToOpen(u"Output", u"/p");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.path, c.path);
    }
    // The chooser was asked for a folder, starting inside the given one.
    ScopedEnv env;
    FakeZenity(env, folder.Native(), "printf '/p\\n'");
    ChooseFolderToOpen(u"Output", u"/p/start");
    std::ifstream in(folder.Native() + "/args.txt");
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(args.find("--directory\n"), std::string::npos) << args;
    // As with files, the start folder gets a trailing slash so the dialog opens inside it.
    EXPECT_NE(args.find("--filename=/p/start/\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--title=Output\n"), std::string::npos) << args;
    // The builtin setting stops the folder chooser too.
    env.Set("ZENDRA_CHOOSER", "builtin");
    EXPECT_EQ(ChooseFolderToOpen(u"Output", u"").status, FileChooserStatus::Unavailable);
}

// Each kind of chooser starts where it was last left (kept in the store the program sets), the
// caller's start when nothing was kept or the kept folder is gone; kinds do not share folders.
TEST(FileChooser, EachKindStartsInTheFolderItWasLastLeftIn)
{
    TestFolder folder;
    const std::string trip = folder.Native() + "/trip", photo = folder.Native() + "/photo";
    // Both folders must exist: a kept folder that is gone falls back to the caller's start, which
    // the last step relies on.
    ASSERT_EQ(mkdir(trip.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(photo.c_str(), 0700), 0);
    std::map<std::string, String16> kept;
    ChooserFolderStore store;
    // An empty String16 from read means nothing is kept for that kind.
    store.read = [&](const std::string& kind) { return kept.count(kind) ? kept[kind] : String16(); };
    store.write = [&](const std::string& kind, const String16& f) { kept[kind] = f; };
    SetChooserFolderStore(store);
    // Gives what follows "--filename=" (11 characters) in the last run's arguments, or an empty
    // string if there was none.
    auto startArg = [&] {
        std::ifstream in(folder.Native() + "/args.txt");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("--filename=", 0) == 0)
                return line.substr(11);
        return std::string();
    };
    const std::vector<std::string> photos = {"*.jpg", "*.png"}, schemes = {"*.zdscm"};
    const String16 photoStart = FromNativePath(photo);
    struct Step {
        const char* what;
        int chooser; // 0 one file, 1 several, 2 folder, 3 one file of another kind
        std::string prints;
        std::string startsIn;
        bool removeTripFirst = false;
    };
    // Traced: step one has nothing kept, so it starts in photo/ and keeps trip; step two starts in
    // trip/ and keeps photo; the several-file chooser then starts in photo/, like the one-file
    // chooser of the same filters.
    const Step steps[] = {
        {"first open: the caller's start", 0, trip + "/a.jpg", photo + "/"},
        {"next open: where the last was chosen", 0, photo + "/b.jpg", trip + "/"},
        {"several files share the kind", 1, trip + "/c.jpg\\n" + trip + "/d.jpg", photo + "/"},
        {"and leave it where they were", 0, photo + "/e.jpg", trip + "/"},
        {"another kind keeps its own", 3, trip + "/s.zdscm", photo + "/"},
        {"a folder chooser of its own", 2, trip, photo + "/"},
        {"the folder chooser again", 2, trip, trip + "/"},
        {"a kept folder gone: the caller's", 2, photo, photo + "/", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Removing trip, which the folder chooser keeps from the step before, makes that chooser
        // fall back to photoStart.
        if (s.removeTripFirst)
            DeleteTree(FromNativePath(trip));
        ScopedEnv env;
        // The step's output goes inside printf's single quotes; the "\\n" in the several-file step
        // splits it into two lines.
        FakeZenity(env, folder.Native(), "printf '" + s.prints + "\\n'");
        FileChooserResult r;
        switch (s.chooser) {
        case 0: r = ChooseFileToOpen(u"Open", photoStart, photos); break;
        case 1: r = ChooseFilesToOpen(u"Open", photoStart, photos); break;
        case 2: r = ChooseFolderToOpen(u"Folder", photoStart); break;
        default: r = ChooseFileToOpen(u"Scheme", photoStart, schemes); break;
        }
        EXPECT_EQ(r.status, FileChooserStatus::Chosen);
        EXPECT_EQ(startArg(), s.startsIn);
    }
    // The lambdas hold references to kept and the other locals, which end with this test, so the
    // store is emptied before later tests could call them.
    SetChooserFolderStore({});
}
