// The program installed as a desktop program: `cmake --install` into a prefix with blanks, the
// installed program finding its folder under share/ (and refusing the start with the "errinit"
// text when that folder is missing or unreadable), the desktop files passing their validators
// under one id, the desktop's MIME database and default application taking them, and "Open
// with" (xdg-open running the desktop entry's Exec line) opening a photo whose path has blanks,
// which also makes the README's screenshot. Then the Debian packages of the same build: made
// once (ZendraPackageBuild, a CTest fixture) and read by every ZendraPackage case.
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/RawDecoder.h"
#include "imaging/ProjectFile.h"
#include "platform/Text.h"
#include "ZendraProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testx;

// Runs a shell command; its output (stdout and stderr) and exit code.
struct Result {
    std::string out;
    int code = -1;
};
Result Sh(const std::string& command)
{
    const std::string text = RunCapture("{ " + command + " ; } 2>&1; echo \"rc=$?\"");
    Result r;
    const size_t at = text.rfind("rc=");
    if (at == std::string::npos)
        return r;
    r.out = text.substr(0, at);
    r.code = std::atoi(text.c_str() + at + 3);
    return r;
}

std::string Q(const fs::path& p)
{
    return "'" + p.string() + "'";
}

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Have(const char* tool)
{
    return Sh(std::string("command -v ") + tool).code == 0;
}

// The build installed into <tmp>/zendra-install-<pid>/pre fix, removed at the end.
struct Installed {
    fs::path root, prefix;
    Result install;
    Installed()
    {
        const char* tmp = std::getenv("TMPDIR");
        static int counter = 0;
        root = fs::path(tmp ? tmp : "/tmp") /
               ("zendra-install-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        prefix = root / "pre fix";
        fs::remove_all(root);
        fs::create_directories(root);
        install = Sh("'" ZENDRA_CMAKE_COMMAND "' --install '" ZENDRA_BINARY_DIR "' --prefix " + Q(prefix));
    }
    ~Installed()
    {
        std::error_code ec;
        fs::permissions(prefix / "share" / "zendra", fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec, ec);
        fs::remove_all(root, ec);
    }
    // Every file below the prefix, relative to it, sorted.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(prefix))
            if (!e.is_directory())
                files.push_back(fs::relative(e.path(), prefix).string());
        std::sort(files.begin(), files.end());
        return files;
    }
};

// A child in a process group of its own with its stdout read through a pipe; the whole group
// (xdg-open and the program it starts) is ended with it.
class GroupChild {
public:
    GroupChild() = default;
    GroupChild(const GroupChild&) = delete;
    GroupChild& operator=(const GroupChild&) = delete;
    ~GroupChild()
    {
        // Also when xdg-open has ended: the program it started may still run.
        if (m_group > 0)
            kill(-m_group, SIGTERM);
        if (m_pid > 0 && !WaitExit(std::chrono::seconds(5))) {
            kill(-m_group, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, int& outFd)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int rc = posix_spawnp(&m_pid, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            m_pid = -1;
            close(fds[0]);
            return false;
        }
        m_group = m_pid;
        m_out = outFd = fds[0];
        return true;
    }
    pid_t Pid() const { return m_group; }
    bool WaitExit(std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (m_pid > 0 && Clock::now() < end) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_pid <= 0;
    }

private:
    pid_t m_pid = -1, m_group = -1;
    int m_out = -1;
};

// An environment of its own for the program: settings, data, cache and temporary folders below
// `home`, the system libraries' leaks suppressed.
std::string ProgramEnv(const fs::path& home)
{
    return "env HOME=" + Q(home) + " XDG_CONFIG_HOME=" + Q(home / "config") + " XDG_DATA_HOME=" + Q(home / "data") +
           " XDG_CACHE_HOME=" + Q(home / "cache") + " TMPDIR=" + Q(home / "tmp") +
           " LSAN_OPTIONS=suppressions=" + zendratest::kLeakSuppressions + " ZENDRA_DEBUG=1 ";
}

fs::path MakeHome(const fs::path& at)
{
    fs::create_directories(at / "tmp");
    return at;
}

// A photo with blanks in its folder and name: sky, sun and hills, so that a screenshot shows it.
fs::path MakePhoto(const fs::path& folder)
{
    fs::create_directories(folder);
    const fs::path photo = folder / "evening hills.jpg";
    Sh("convert -size 1600x1000 gradient:'#2b5f8f'-'#f2b36b' -fill '#f7d58b' -draw 'circle 1130,610 1130,520' "
       "-fill '#3d4a5a' -draw 'polygon 0,760 220,560 420,700 640,520 900,720 1120,600 1380,740 1600,640 1600,1000 "
       "0,1000' -fill '#27313b' -draw 'polygon 0,860 300,720 560,840 820,760 1100,880 1400,800 1600,870 1600,1000 "
       "0,1000' -fill '#1b2229' -draw 'polygon 0,1000 0,930 400,890 800,950 1200,900 1600,960 1600,1000' "
       "-quality 92 " + Q(photo));
    return photo;
}

// The desktop of one user: the installed share/ folders copied into a private XDG_DATA_HOME as a
// per-user install would place them, and the databases the desktop reads built from them.
struct UserDesktop {
    fs::path data, config;
    Result mime, apps;
    UserDesktop(const Installed& installed, const fs::path& at)
    {
        data = at / "data";
        config = at / "config";
        fs::create_directories(data / "mime");
        fs::create_directories(config);
        for (const char* part : {"applications", "mime/packages", "icons"})
            fs::copy(installed.prefix / "share" / part, data / part, fs::copy_options::recursive);
        mime = Sh("update-mime-database " + Q(data / "mime"));
        apps = Sh("update-desktop-database " + Q(data / "applications"));
    }
    // The environment of a desktop that is no known one (xdg-utils' generic mode), with this
    // user's folders; the system's own data stays visible.
    std::string Env() const
    {
        return "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION "
               "XDG_DATA_HOME=" + Q(data) + " XDG_CONFIG_HOME=" + Q(config) + " XDG_DATA_DIRS=/usr/local/share:/usr/share ";
    }
};

} // namespace

TEST(ZendraInstall, InstallsIntoAPrefixWithBlanksAndStartsFromThere)
{
    Installed in;
    ASSERT_EQ(in.install.code, 0) << in.install.out;
    const std::vector<std::string> files = in.Files();
    std::printf("installed tree (%zu files):\n", files.size());
    for (const std::string& f : files)
        std::printf("  %s\n", f.c_str());
    const std::set<std::string> have(files.begin(), files.end());
    std::vector<std::string> wanted = {
        "bin/zendra", "bin/marrowby", "share/zendra/basic/resource.txt", "share/zendra/basic/Localize/Deutsch.txt",
        "share/zendra/basic/Localize/English.txt",
        "share/zendra/skin/maintabframe.png", "share/zendra/help/en/index.html",
        "share/zendra/help/de/editor.html", "share/zendra/help/style.css",
        "share/applications/" ZENDRA_APP_ID ".desktop", "share/mime/packages/" ZENDRA_APP_ID ".xml",
        "share/metainfo/" ZENDRA_APP_ID ".metainfo.xml", "share/polkit-1/actions/" ZENDRA_APP_ID ".policy",
        "share/icons/hicolor/scalable/apps/" ZENDRA_APP_ID ".svg",
        "share/icons/hicolor/scalable/mimetypes/application-x-zendra-project.svg",
        "share/doc/zendra/copyright", "share/doc/zendra/changelog.gz", "share/man/man1/zendra.1.gz",
        "share/man/man1/marrowby.1.gz"};
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string folder = "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size);
        wanted.push_back(folder + "/apps/" ZENDRA_APP_ID ".png");
        wanted.push_back(folder + "/mimetypes/application-x-zendra-project.png");
    }
    for (const std::string& w : wanted)
        EXPECT_TRUE(have.count(w)) << w;
    // The whole program folder of the build is there, but its executables (installed in bin/)
    // and the pictures made for developers.
    const fs::path built = fs::path(ZENDRA_BINARY_DIR) / "zendra";
    for (const auto& e : fs::recursive_directory_iterator(built)) {
        if (e.is_directory())
            continue;
        const std::string rel = fs::relative(e.path(), built).string();
        const bool left = rel == "zendra" || rel == "marrowby" || rel == "contact-sheet.png" ||
                          rel == "dialog-previews.png";
        EXPECT_EQ(have.count("share/zendra/" + rel), left ? 0u : 1u) << rel;
    }
    for (const std::string& f : files)
        EXPECT_TRUE(f.starts_with("bin/") || f.starts_with("share/")) << f;
    // The shipped schemes: auto contrast, black and white, web size.
    for (const char* scheme : {"AutoContrast", "BlackAndWhite", "WebSize"})
        EXPECT_TRUE(fs::is_regular_file(in.prefix / "share" / "zendra" / "Schemes" / (std::string(scheme) + ".zdscm")))
            << scheme;

    // The installed program finds share/zendra from bin/ and draws its first frame.
    const fs::path home = MakeHome(in.root / "home");
    const Result run = Sh(ProgramEnv(home) + Q(in.prefix / "bin" / "zendra") + " --backend=headless");
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("zendra: presented"), std::string::npos) << run.out;
    const Result version = Sh(Q(in.prefix / "bin" / "zendra") + " --version");
    EXPECT_EQ(version.out, std::string("zendra ") + ZENDRA_VERSION + "\n");
}

TEST(ZendraInstall, AMissingOrUnreadableProgramFolderRefusesTheStartWithTheInitText)
{
    Installed in;
    ASSERT_EQ(in.install.code, 0) << in.install.out;
    const fs::path folder = in.prefix / "share" / "zendra", aside = in.root / "aside";
    const bool root = getuid() == 0;
    enum Kind { Missing, Unreadable, Empty, TableIsAFolder };
    struct Case { Kind kind; const char* why; };
    const Case cases[] = {
        {Missing, "no share/zendra"},
        {Unreadable, "share/zendra closed to the user"},
        {Empty, "an empty share/zendra"},
        {TableIsAFolder, "basic/resource.txt is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::rename(folder, aside);
        switch (c.kind) {
        case Missing: break;
        case Unreadable:
            fs::create_directory(folder);
            fs::copy(aside, folder, fs::copy_options::recursive);
            fs::permissions(folder, fs::perms::none);
            break;
        case Empty: fs::create_directory(folder); break;
        case TableIsAFolder:
            fs::copy(aside, folder, fs::copy_options::recursive);
            fs::remove(folder / "basic" / "resource.txt");
            fs::create_directory(folder / "basic" / "resource.txt");
            break;
        }
        const fs::path home = MakeHome(in.root / ("home-" + std::to_string(int(c.kind))));
        // The administrator reads every folder: a closed one is tried without that right (the
        // checkout may lie in /root, which no other user may enter).
        const std::string as = root && c.kind == Unreadable
                                   ? "setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search "
                                   : "";
        const Result run = Sh(as + ProgramEnv(home) + Q(in.prefix / "bin" / "zendra") + " --backend=headless");
        EXPECT_EQ(run.code, 1) << run.out;
        EXPECT_NE(run.out.find("Zendra: Error init string"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("cannot start from the program folder " + folder.string()), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("AddressSanitizer"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("runtime error"), std::string::npos) << run.out;
        std::error_code ec;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(folder);
        fs::rename(aside, folder);
    }
}

TEST(ZendraInstall, DesktopFilesPassTheirValidators)
{
    if (!Have("desktop-file-validate") || !Have("appstreamcli"))
        GTEST_SKIP() << "desktop-file-utils or appstream is missing (scripts/setup.sh test installs them)";
    Installed in;
    ASSERT_EQ(in.install.code, 0) << in.install.out;
    const fs::path entry = in.prefix / "share/applications/" ZENDRA_APP_ID ".desktop";
    const fs::path metainfo = in.prefix / "share/metainfo/" ZENDRA_APP_ID ".metainfo.xml";
    const Result desktop = Sh("desktop-file-validate " + Q(entry));
    std::printf("desktop-file-validate: rc %d, output \"%s\"\n", desktop.code, desktop.out.c_str());
    EXPECT_EQ(desktop.code, 0);
    EXPECT_EQ(desktop.out, "") << "no error, warning or hint";
    const Result meta = Sh("appstreamcli validate --no-net --pedantic " + Q(metainfo));
    std::printf("appstreamcli validate --no-net --pedantic: rc %d, output \"%s\"\n", meta.code, meta.out.c_str());
    EXPECT_EQ(meta.code, 0);
    EXPECT_NE(meta.out.find("Validation was successful"), std::string::npos) << meta.out;
    EXPECT_EQ(meta.out.find("I:"), std::string::npos) << meta.out;
    EXPECT_EQ(meta.out.find("W:"), std::string::npos) << meta.out;
    EXPECT_EQ(meta.out.find("P:"), std::string::npos) << meta.out;

    // One id everywhere: the component, its launchable and icon, the menu entry's icon, and the
    // file names (checked by the install test) of entry, description, MIME package and icons.
    const std::string text = ReadText(metainfo), desktopText = ReadText(entry);
    for (const char* part : {"<id>" ZENDRA_APP_ID "</id>", "<launchable type=\"desktop-id\">" ZENDRA_APP_ID ".desktop<",
                             "<icon type=\"stock\">" ZENDRA_APP_ID "</icon>"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    for (const char* line : {"\nIcon=" ZENDRA_APP_ID "\n", "\nStartupNotify=true\n", "\nStartupWMClass=zendra\n"})
        EXPECT_NE(desktopText.find(line), std::string::npos) << line;
    // The licence is given; no address is given that leads nowhere (the project has no site).
    EXPECT_NE(text.find("<project_license>LicenseRef-proprietary AND CC-BY-4.0</project_license>"), std::string::npos);
    EXPECT_EQ(text.find("://"), std::string::npos) << text;
    EXPECT_EQ(desktopText.find("://"), std::string::npos) << desktopText;
    // The release is the version users see, on the day the package's changelog gives.
    EXPECT_NE(text.find(std::string("<release version=\"") + ZENDRA_VERSION + "\""), std::string::npos);
    const Result day = Sh("date -u -d \"$(gzip -dc " + Q(in.prefix / "share/doc/zendra/changelog.gz") +
                          " | dpkg-parsechangelog -l - -S Date)\" +%F");
    ASSERT_EQ(day.code, 0) << day.out;
    ASSERT_EQ(day.out.size(), 11u) << day.out;
    EXPECT_NE(text.find("date=\"" + day.out.substr(0, 10) + "\""), std::string::npos) << day.out << text;
}

// pkexec asks with the action's own message, and only for the helper at the path the installed
// program starts it from (the installed zendra's own folder): the action is written for the
// prefix it is installed into.
TEST(ZendraInstall, ThePolkitActionNamesTheInstalledHelper)
{
    Installed in;
    ASSERT_EQ(in.install.code, 0) << in.install.out;
    const fs::path policy = in.prefix / "share/polkit-1/actions/" ZENDRA_APP_ID ".policy";
    if (Have("xmllint")) {
        const Result valid = Sh("xmllint --noout " + Q(policy));
        EXPECT_EQ(valid.code, 0) << valid.out;
    }
    const std::string text = ReadText(policy);
    EXPECT_NE(text.find("<action id=\"" ZENDRA_APP_ID ".copy-scheme\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + (in.prefix / "bin/marrowby").string() +
                        "</annotate>"),
              std::string::npos)
        << text;
    // The helper's message box shows on the user's display.
    EXPECT_NE(text.find("<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>"),
              std::string::npos);
    EXPECT_NE(text.find("<message>Authentication is required to save the automation scheme"), std::string::npos);
    EXPECT_NE(text.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos);
}

namespace {

// A Files: pattern of the copyright file: a source path, or a folder's files by a pattern of
// their name (as "imaging/tests/data/camera/*.jpg") that matches at least one.
bool MatchesASourceFile(const std::string& pattern)
{
    const fs::path path = fs::path(ZENDRA_SOURCE_DIR) / pattern;
    if (pattern.find('*') == std::string::npos)
        return fs::exists(path);
    if (!fs::is_directory(path.parent_path()))
        return false;
    for (const auto& e : fs::directory_iterator(path.parent_path()))
        if (fnmatch(path.filename().c_str(), e.path().filename().c_str(), 0) == 0)
            return true;
    return false;
}

} // namespace

// The copyright file names source paths and gives every licence's text in full, GeoNames' CC BY
// 4.0 among them (Debian's common licences do not hold it; those it holds are named by path).
TEST(ZendraInstall, TheCopyrightFileGivesEveryLicenceInFullForSourcePaths)
{
    Installed in;
    ASSERT_EQ(in.install.code, 0) << in.install.out;
    const std::string text = ReadText(in.prefix / "share/doc/zendra/copyright");
    ASSERT_TRUE(text.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    // Paragraphs: the Files: ones name source paths that exist (the pattern * stands for all);
    // every licence they use has its text, in the paragraph or in one of its own.
    std::set<std::string> used, given;
    struct Stanza {
        std::vector<std::string> patterns;
        std::string licence;
    };
    std::vector<Stanza> stanzas;
    std::stringstream paragraphs(text + "\n");
    std::string line, files, licence;
    bool hasText = false;
    auto endParagraph = [&] {
        if (!licence.empty() && hasText)
            given.insert(licence);
        if (!files.empty()) {
            // "A or B": each licence is one the file must give.
            for (size_t from = 0;;) {
                const size_t to = licence.find(" or ", from);
                used.insert(licence.substr(from, to - from));
                if (to == std::string::npos)
                    break;
                from = to + 4;
            }
            std::stringstream patterns(files);
            stanzas.push_back({{}, licence});
            for (std::string pattern; patterns >> pattern;) {
                stanzas.back().patterns.push_back(pattern);
                if (pattern != "*") {
                    EXPECT_TRUE(MatchesASourceFile(pattern)) << "Files: " << pattern;
                }
            }
        }
        files.clear();
        licence.clear();
        hasText = false;
    };
    std::string field; // the field a continuation line belongs to
    while (std::getline(paragraphs, line)) {
        if (line.empty()) {
            endParagraph();
            field.clear();
        } else if (line[0] == ' ') {
            if (field == "Files")
                files += " " + line;
            else if (field == "License")
                hasText = true;
        } else {
            field = line.substr(0, line.find(':'));
            const std::string value = line.substr(std::min(line.size(), line.find(':') + 1));
            if (field == "Files")
                files = value;
            else if (field == "License")
                licence = value.substr(std::min(value.size(), value.find_first_not_of(' ')));
        }
    }
    endParagraph();
    EXPECT_EQ(used, (std::set<std::string>{"proprietary", "CC-BY-4.0", "Artistic-1.0-Perl", "GPL-1.0-or-later", "GPL-2+",
                                         "public-domain"}));
    for (const std::string& l : used)
        EXPECT_TRUE(given.count(l)) << "no text for " << l;
    // CC BY 4.0 whole: its eight sections and the closing words.
    for (const char* part : {"Attribution 4.0 International Public License", "Section 1 -- Definitions.",
                             "Section 2 -- Scope.", "Section 3 -- License Conditions.", "Section 4 -- Sui Generis Database Rights.",
                             "Section 5 -- Disclaimer of Warranties and Limitation of Liability.", "Section 6 -- Term and Termination.",
                             "Section 7 -- Other Terms and Conditions.", "Section 8 -- Interpretation.",
                             "Creative Commons may be contacted at creativecommons.org."})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_NE(text.find("Files: resources/basic/places.bin\n"), std::string::npos);

    // Every committed file made from others' work falls under a paragraph of its own with its
    // licence, not under the program's "*" (of several paragraphs that match, the last holds). A
    // folder here stands for each of its files of that ending.
    const struct {
        const char* path;
        const char* ending;
        const char* licence;
    } others[] = {
        {"resources/basic/places.bin", "", "CC-BY-4.0"},
        {"album/tests/data", ".csv", "CC-BY-4.0"},
        {"imaging/tests/data/photos16", ".png", "GPL-2+"},
        {"imaging/tests/data/photos", ".jpg", "GPL-2+"},
        {"imaging/tests/data/camera", ".jpg", "Artistic-1.0-Perl or GPL-1.0-or-later"},
        // Made from a wallpaper photo, not from ExifTool's images.
        {"imaging/tests/data/camera/MinoltaZ5NoteTail.jpg", "", "GPL-2+"},
    };
    const auto listedAlone = [&](const std::string& file) {
        for (const auto& o : others)
            if (file == o.path)
                return true;
        return false;
    };
    for (const auto& o : others) {
        std::vector<std::string> files;
        const fs::path top(ZENDRA_SOURCE_DIR);
        if (fs::is_directory(top / o.path)) {
            for (const auto& e : fs::directory_iterator(top / o.path))
                if (e.path().extension() == o.ending && !listedAlone(fs::relative(e.path(), top).string()))
                    files.push_back(fs::relative(e.path(), top).string());
        } else if (fs::exists(top / o.path)) {
            files.push_back(o.path);
        }
        EXPECT_FALSE(files.empty()) << o.path;
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            const Stanza* holds = nullptr;
            for (const Stanza& st : stanzas)
                for (const std::string& pattern : st.patterns)
                    if (fnmatch(pattern.c_str(), file.c_str(), 0) == 0)
                        holds = &st;
            ASSERT_NE(holds, nullptr);
            EXPECT_NE(holds->patterns, std::vector<std::string>{"*"});
            EXPECT_EQ(holds->licence, o.licence);
        }
    }
}

TEST(ZendraInstall, TheDesktopKnowsTheProjectTypeAndOpensPhotosWithZendra)
{
    if (!Have("update-mime-database") || !Have("update-desktop-database") || !Have("xdg-mime") || !Have("mimetype"))
        GTEST_SKIP() << "shared-mime-info, desktop-file-utils, xdg-utils or libfile-mimeinfo-perl is missing "
                        "(scripts/setup.sh test installs them)";
    Installed in;
    ASSERT_EQ(in.install.code, 0) << in.install.out;
    const UserDesktop user(in, in.root / "user");
    ASSERT_EQ(user.mime.code, 0) << user.mime.out;
    ASSERT_EQ(user.apps.code, 0) << user.apps.out;

    // Files of each kind: a project saved by the program's own code, the same without its
    // extension (found by its header), a photo, and a text file named like a project.
    const fs::path files = in.root / "my files";
    const fs::path photo = MakePhoto(files);
    CZDDoc doc;
    ASSERT_TRUE(doc.OpenImage(photo.u16string()));
    ASSERT_EQ(SaveProjectFile((files / "trip.zdoc").u16string(), doc, nullptr), ProjectSaveResult::Saved);
    fs::copy_file(files / "trip.zdoc", files / "trip");
    std::ofstream(files / "notes.txt") << "not a project\n";
    struct Case { fs::path file; const char* type; };
    const Case cases[] = {
        {files / "trip.zdoc", "application/x-zendra-project"},
        {files / "trip", "application/x-zendra-project"},
        {photo, "image/jpeg"},
        {files / "notes.txt", "text/plain"},
    };
    for (const Case& c : cases) {
        const Result r = Sh(user.Env() + "xdg-mime query filetype " + Q(c.file));
        std::printf("xdg-mime query filetype %s: %s", c.file.filename().c_str(), r.out.c_str());
        EXPECT_EQ(r.out, std::string(c.type) + "\n") << c.file;
    }
    for (const char* type : {"image/jpeg", "image/png", "image/x-canon-cr2", "application/x-zendra-project"}) {
        const Result r = Sh(user.Env() + "xdg-mime query default " + type);
        std::printf("xdg-mime query default %s: %s", type, r.out.c_str());
        EXPECT_EQ(r.out, ZENDRA_APP_ID ".desktop\n") << type;
    }
}

TEST(ZendraInstall, OpenWithRunsTheExecLineOnAPathWithBlanks)
{
    if (!Have("xdg-open") || !Have("update-desktop-database") || !Have("mimetype"))
        GTEST_SKIP() << "xdg-utils, desktop-file-utils or libfile-mimeinfo-perl is missing";
    Installed in;
    ASSERT_EQ(in.install.code, 0) << in.install.out;
    const UserDesktop user(in, in.root / "user");
    ASSERT_EQ(user.apps.code, 0) << user.apps.out;
    const fs::path photo = MakePhoto(in.root / "my photos");
    const fs::path home = MakeHome(in.root / "home");
    // The photo stays in sight: no auto wizard over it.
    zendratest::WriteSettingsDword(user.config, u"Editor", u"AutoWizard", 0);
    // Nor the first start's question about usage events.
    zendratest::WriteSettingsDword(user.config, u"Program", u"UsageEvents", 2);

    // The screen of the README's screenshot.
    XServer xvfb;
    ASSERT_TRUE(xvfb.Start("1280x800x24"));
    std::vector<std::pair<std::string, std::string>> vars = {
        {"DISPLAY", xvfb.Name()},
        {"PATH", (in.prefix / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
        {"XDG_DATA_HOME", user.data.string()},
        {"XDG_CONFIG_HOME", user.config.string()},
        {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"HOME", home.string()},
        {"TMPDIR", (home / "tmp").string()},
        {"ZENDRA_REPORT_PIXELS", "1"},
        {"ZENDRA_DEBUG", "1"},
        {"LSAN_OPTIONS", "suppressions=" + zendratest::kLeakSuppressions},
    };
    GroupChild open;
    int outFd = -1;
    ASSERT_TRUE(open.Start({"env", "-u", "XDG_CURRENT_DESKTOP", "-u", "DESKTOP_SESSION", "xdg-open", photo.string()},
                           Environment(vars), outFd));
    std::string said;
    const std::string tab = "zendra: tab " + photo.string() + " 1600x1000";
    EXPECT_TRUE(ReadUntil(outFd, "photo shown in", std::chrono::seconds(90), said)) << said;
    ReadUntil(outFd, tab, std::chrono::seconds(10), said);
    EXPECT_NE(said.find(tab), std::string::npos) << "the exact path with its blanks\n" << said;

    // The photo on the screen: the sun's yellow and the sky's blue, scaled into the editor.
    Screenshot shot;
    size_t sun = 0, sky = 0;
    for (int attempt = 0; attempt < 40 && (sun < 500 || sky < 5000); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (!TakeScreenshot(xvfb.Display(), shot))
            continue;
        sun = sky = 0;
        for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3) {
            const int r = shot.rgb[i], g = shot.rgb[i + 1], b = shot.rgb[i + 2];
            sun += std::abs(r - 0xF7) < 12 && std::abs(g - 0xD5) < 12 && std::abs(b - 0x8B) < 12;
            sky += std::abs(r - 0x2B) < 12 && std::abs(g - 0x5F) < 14 && std::abs(b - 0x8F) < 14;
        }
    }
    EXPECT_GT(sun, 500u) << "the photo's sun is not on the screen";
    EXPECT_GT(sky, 5000u) << "the photo's sky is not on the screen";
    // The README's screenshot: the window, for a person to look at (the one kept in
    // resources/desktop/ has the same size).
    const std::string id = zendratest::FindWindow(xvfb);
    const zendratest::Geometry g = zendratest::WindowGeometry(xvfb, id);
    ASSERT_GT(g.width, 0);
    const std::string saved = std::string(ZENDRA_BINARY_DIR) + "/desktop/zendra-editor.png";
    const std::string crop = std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) +
                             "+" + std::to_string(g.y);
    EXPECT_EQ(Sh("xwd -root -silent -display " + xvfb.Name() + " | convert xwd:- -crop " + crop + " +repage '" + saved +
                 "'")
                  .code,
              0);
    const Result kept = Sh("identify -format '%wx%h' '" ZENDRA_SOURCE_DIR "/resources/desktop/zendra-editor.png'");
    EXPECT_EQ(kept.out, std::to_string(g.width) + "x" + std::to_string(g.height));
    std::printf("screenshot: %s (%s)\n", saved.c_str(), crop.c_str());

    // The window is the program xdg-open started; ending it ends xdg-open.
    const int pid = std::atoi(RunCapture("env DISPLAY=" + xvfb.Name() + " xdotool getwindowpid " + id).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(getpgid(pid), open.Pid());
    kill(pid, SIGTERM);
    EXPECT_TRUE(open.WaitExit(std::chrono::seconds(20)));
}

// ---- The Debian packages of this build -------------------------------------------------------
// Made by CPack from the same install as above, once, by ZendraPackageBuild (the CTest fixture
// zendra_packages, which every ZendraPackage case requires), into <build>/package-test/. The
// test build is an ASan build, so its packages also need the sanitizer runtimes; the Release
// packages are made, linted, installed and purged on a clean system by scripts/fresh-check.sh.

namespace {

const fs::path kPackages = fs::path(ZENDRA_BINARY_DIR) / "package-test";
const fs::path kProgramPackage = kPackages / (std::string("zendra_") + ZENDRA_VERSION + "_amd64.deb");
const fs::path kDebugPackage = kPackages / (std::string("zendra-dbgsym_") + ZENDRA_VERSION + "_amd64.deb");

bool HavePackages()
{
    return fs::exists(kProgramPackage) && fs::exists(kDebugPackage);
}

// The packages unpacked into one root, as a system with both installed holds them.
struct Unpacked {
    fs::path root;
    Result unpack;
    explicit Unpacked(std::initializer_list<fs::path> packages)
    {
        const char* tmp = std::getenv("TMPDIR");
        static int counter = 0;
        root = fs::path(tmp ? tmp : "/tmp") / ("zendra-unpacked-" + std::to_string(getpid()) + "-" +
                                               std::to_string(++counter));
        fs::remove_all(root);
        fs::create_directories(root);
        unpack.code = 0;
        for (const fs::path& p : packages) {
            const Result r = Sh("dpkg-deb -x " + Q(p) + " " + Q(root));
            unpack.out += r.out;
            unpack.code |= r.code;
        }
    }
    ~Unpacked()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The build id of an ELF file, as readelf gives it; empty when it has none.
std::string BuildId(const fs::path& file)
{
    const Result r = Sh("readelf -n " + Q(file) + " | sed -n 's/.*Build ID: *\\([0-9a-f]*\\).*/\\1/p'");
    return r.out.substr(0, r.out.find('\n'));
}

} // namespace

TEST(ZendraPackageBuild, MakesTheProgramPackageAndItsDebugPackage)
{
    if (!Have("dpkg-deb") || !Have("dpkg-shlibdeps") || !Have("objcopy"))
        GTEST_SKIP() << "dpkg-dev or binutils is missing";
    fs::remove_all(kPackages);
    const auto start = std::chrono::steady_clock::now();
    const Result made = Sh("'" ZENDRA_CPACK_COMMAND "' --config '" ZENDRA_BINARY_DIR "/CPackConfig.cmake' -B " +
                           Q(kPackages));
    std::printf("cpack: %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                std::chrono::steady_clock::now() - start)
                                                                .count()));
    ASSERT_EQ(made.code, 0) << made.out;
    EXPECT_TRUE(fs::exists(kProgramPackage)) << made.out;
    EXPECT_TRUE(fs::exists(kDebugPackage)) << made.out;
    // The staging trees (the whole install twice over) are not needed again.
    fs::remove_all(kPackages / "_CPack_Packages");
}

TEST(ZendraPackage, TheControlFieldsNameEveryLibraryAndTheDebugPackageBelongsToTheProgram)
{
    if (!HavePackages())
        GTEST_SKIP() << "no packages (ZendraPackageBuild was skipped)";
    const Result info = Sh("dpkg-deb --info " + Q(kProgramPackage));
    std::printf("dpkg-deb --info:\n%s", info.out.c_str());
    ASSERT_EQ(info.code, 0);
    for (const char* field : {" Package: zendra\n", " Architecture: amd64\n", " Section: graphics\n",
                              " Recommends: zenity, fonts-dejavu-extra, fonts-lohit-deva\n"})
        EXPECT_NE(info.out.find(field), std::string::npos) << field;
    EXPECT_NE(info.out.find(std::string(" Version: ") + ZENDRA_VERSION + "\n"), std::string::npos);
    EXPECT_EQ(info.out.find(" Homepage:"), std::string::npos) << "the project has no site";
    const size_t at = info.out.find(" Depends: ");
    ASSERT_NE(at, std::string::npos);
    const std::string depends = info.out.substr(at, info.out.find('\n', at) - at);
    // Every library the programs load comes with the package that holds it, and so do the face
    // the texts fall back to, the faces the dialogs are laid out for, xdg-open, and pkexec for
    // the copy helper.
    std::set<std::string> needed = {"fonts-dejavu-core", "fonts-liberation2", "xdg-utils", "pkexec"};
    const fs::path built = fs::path(ZENDRA_BINARY_DIR) / "zendra";
    std::string patterns;
    for (const char* program : {"zendra", "marrowby"}) {
        const Result libs = Sh("objdump -p " + Q(built / program) + " | awk '$1 == \"NEEDED\" { print $2 }'");
        ASSERT_EQ(libs.code, 0) << libs.out;
        std::stringstream names(libs.out);
        // The native library, not a copy for another architecture (libc6-i386 also has libc.so.6).
        for (std::string soname; std::getline(names, soname);)
            patterns += " \"*/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/" + soname + "\"";
    }
    // One look-up for all: each reads the whole package database.
    const Result owners = Sh("dpkg-query -S" + patterns + " | cut -d: -f1");
    ASSERT_EQ(owners.code, 0) << owners.out;
    std::stringstream ownerLines(owners.out);
    for (std::string owner; std::getline(ownerLines, owner);)
        needed.insert(owner);
    EXPECT_GT(needed.size(), 10u);
    for (const std::string& package : needed)
        EXPECT_NE(depends.find(" " + package), std::string::npos) << package << "\n" << depends;
    // Nothing of the test, benchmark or development packages.
    for (const char* never : {"-dev", "gtest", "gmock", "benchmark", "opencv", "vips", "fftw", "lqr", "enfuse",
                              "hugin", "xvfb", "xdotool", "imagemagick", "clang", "gdb"})
        EXPECT_EQ(depends.find(never), std::string::npos) << never << "\n" << depends;
    const bool sanitized = Sh("nm -D " + Q(built / "zendra") + " | grep -q __asan_init").code == 0;
    for (const char* runtime : {"libasan", "libubsan"})
        EXPECT_EQ(depends.find(runtime) != std::string::npos, sanitized) << runtime << "\n" << depends;

    // The debug package: of this very build (its build ids), for this version of the program
    // only, marked as Debian marks its automatic debug packages.
    const Result debug = Sh("dpkg-deb --info " + Q(kDebugPackage));
    std::printf("dpkg-deb --info (debug):\n%s", debug.out.c_str());
    ASSERT_EQ(debug.code, 0);
    for (const std::string& field :
         {std::string(" Package: zendra-dbgsym\n"), std::string(" Section: debug\n"), std::string(" Package-Type: ddeb\n"),
          std::string(" Auto-Built-Package: debug-symbols\n"), std::string(" Architecture: amd64\n"),
          " Depends: zendra (= " + std::string(ZENDRA_VERSION) + ")\n"})
        EXPECT_NE(debug.out.find(field), std::string::npos) << field;
    const size_t ids = debug.out.find(" Build-Ids: ");
    ASSERT_NE(ids, std::string::npos);
    const std::string listed = debug.out.substr(ids, debug.out.find('\n', ids) - ids);
    for (const char* program : {"zendra", "marrowby"}) {
        const std::string id = BuildId(built / program);
        ASSERT_GE(id.size(), 16u) << program;
        EXPECT_NE(listed.find(id), std::string::npos) << program << " " << id << "\n" << listed;
    }
}

TEST(ZendraPackage, TheFilesAreTheInstalledTreeStrippedAndItsDebuggingInformation)
{
    if (!HavePackages())
        GTEST_SKIP() << "no packages (ZendraPackageBuild was skipped)";
    Installed in;
    ASSERT_EQ(in.install.code, 0) << in.install.out;
    // The program's package holds the installed tree under /usr, the polkit action naming the
    // helper where the package puts it.
    const Result contents = Sh("dpkg-deb --contents " + Q(kProgramPackage) + " | awk '$1 !~ /^d/ { print $6 }' | sort");
    ASSERT_EQ(contents.code, 0) << contents.out;
    std::string expected;
    for (const std::string& f : in.Files())
        expected += "./usr/" + f + "\n";
    EXPECT_EQ(contents.out, expected);
    Unpacked both({kProgramPackage, kDebugPackage});
    ASSERT_EQ(both.unpack.code, 0) << both.unpack.out;
    EXPECT_NE(ReadText(both.root / "usr/share/polkit-1/actions/" ZENDRA_APP_ID ".policy")
                  .find(">/usr/bin/marrowby</annotate>"),
              std::string::npos);
    const Result manual = Sh("gzip -dc " + Q(both.root / "usr/share/man/man1/zendra.1.gz") + " | man -l - 2>&1");
    for (const char* part : {"EXIT STATUS", "--backend=sdl|headless", "~/.config/zendra/settings.txt",
                             "~/.config/Velmora Softwares", "~/.local/share/Zendra", "~/.cache/zendra/tmp"})
        EXPECT_NE(manual.out.find(part), std::string::npos) << part << "\n" << manual.out;

    // The debug package holds exactly one debugging file per program, named by its build id,
    // and its doc folder is the program's (the copyright and changelog); each program in the
    // other package is stripped with a link to its file.
    const Result debugFiles = Sh("dpkg-deb --contents " + Q(kDebugPackage) + " | awk '$1 !~ /^d/ { print $6 }' | sort");
    std::string wanted;
    std::set<std::string> sorted;
    for (const char* program : {"zendra", "marrowby"}) {
        SCOPED_TRACE(program);
        const fs::path shipped = both.root / "usr/bin" / program;
        const std::string id = BuildId(shipped);
        ASSERT_EQ(id, BuildId(fs::path(ZENDRA_BINARY_DIR) / "zendra" / program)) << "not the program of this build";
        const std::string debugFile = "usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
        sorted.insert("./" + debugFile + "\n");
        const Result sections = Sh("readelf -S -W " + Q(shipped));
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << "not stripped";
        EXPECT_EQ(sections.out.find(" .symtab "), std::string::npos) << "not stripped";
        const Result link = Sh("readelf --string-dump=.gnu_debuglink " + Q(shipped));
        EXPECT_NE(link.out.find(id.substr(2) + ".debug"), std::string::npos) << link.out;
        const Result kept = Sh("readelf -S -W " + Q(both.root / debugFile));
        EXPECT_NE(kept.out.find(".debug_info"), std::string::npos) << kept.out;
        EXPECT_NE(kept.out.find(" .symtab "), std::string::npos) << kept.out;
    }
    sorted.insert("./usr/share/doc/zendra-dbgsym\n");
    for (const std::string& f : sorted)
        wanted += f;
    EXPECT_EQ(debugFiles.out, wanted);
    EXPECT_EQ(fs::read_symlink(both.root / "usr/share/doc/zendra-dbgsym"), fs::path("zendra"));
}

// What a crash report gives, an address in the stripped program, becomes a function and a source
// line once the debug package is there (on gdb's debug path), and stays a bare address without it.
TEST(ZendraPackage, ACrashAddressInTheStrippedProgramIsSymbolisedWithTheDebugPackage)
{
    if (!HavePackages())
        GTEST_SKIP() << "no packages (ZendraPackageBuild was skipped)";
    if (!Have("gdb"))
        GTEST_SKIP() << "gdb is missing (scripts/setup.sh test installs it)";
    Unpacked both({kProgramPackage, kDebugPackage});
    ASSERT_EQ(both.unpack.code, 0) << both.unpack.out;
    struct Case {
        const char* program;
        const char* function; // its symbol, looked up in the debugging file
        const char* source;   // where the build's own line table puts it
    };
    const Case cases[] = {
        {"marrowby", "main", "MarrowbyMain.cpp"},
        {"zendra", "main", "ZendraMain.cpp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const fs::path shipped = both.root / "usr/bin" / c.program;
        const std::string id = BuildId(shipped);
        const fs::path debugFile = both.root / "usr/lib/debug/.build-id" / id.substr(0, 2) / (id.substr(2) + ".debug");
        const Result symbol = Sh("nm " + Q(debugFile) + " | awk '$3 == \"" + c.function + "\" { print $1 }'");
        ASSERT_FALSE(symbol.out.empty()) << symbol.out;
        // An address a little inside the function, as a crash inside it would report.
        char address[32];
        std::snprintf(address, sizeof address, "0x%llx", std::stoull(symbol.out, nullptr, 16) + 4);
        auto ask = [&](const fs::path& debugPath) {
            return Sh("gdb -batch -nx -iex 'set debug-file-directory " + debugPath.string() + "' -ex 'info symbol " +
                      address + "' -ex 'info line *" + address + "' " + Q(shipped));
        };
        const Result with = ask(both.root / "usr/lib/debug");
        EXPECT_NE(with.out.find(std::string(c.function) + " + 4 in section .text"), std::string::npos) << with.out;
        EXPECT_NE(with.out.find(c.source), std::string::npos) << with.out;
        const Result without = ask(both.root / "nowhere");
        EXPECT_NE(without.out.find("No symbol matches"), std::string::npos) << without.out;
        EXPECT_EQ(without.out.find(c.source), std::string::npos) << without.out;
    }
}

// lintian, as Debian's archive runs it, finds no error and no warning in either package. The
// two run side by side: each takes a while on a sanitizer build's large programs.
TEST(ZendraPackage, LintianFindsNoErrorOrWarning)
{
    if (!HavePackages())
        GTEST_SKIP() << "no packages (ZendraPackageBuild was skipped)";
    if (!Have("lintian"))
        GTEST_SKIP() << "lintian is missing (scripts/setup.sh test installs it)";
    std::vector<FILE*> runs;
    for (const fs::path& package : {kProgramPackage, kDebugPackage})
        runs.push_back(popen(("lintian --tag-display-limit 0 " + Q(package) + " 2>&1").c_str(), "r"));
    for (FILE* run : runs) {
        ASSERT_NE(run, nullptr);
        std::string out;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, run)) > 0;)
            out.append(buffer, n);
        pclose(run);
        std::printf("lintian:\n%s", out.c_str());
        std::stringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
            EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
        }
    }
}

// The desktop entry (as built) offers the program for every photo type the editor opens that the
// desktop knows by extension (the system's MIME globs), and for no other type but the project
// file; every raw type it offers is one the reader takes. It hands over every file chosen (%F).
TEST(ZendraInstall, TheDesktopEntryListsTheTypesTheEditorOpens)
{
    std::ifstream globs("/usr/share/mime/globs2");
    if (!globs)
        GTEST_SKIP() << "no shared-mime-info database";
    std::set<std::string> opened;
    std::vector<std::pair<std::string, std::string>> rawPatterns; // type, *.ext
    std::string line;
    while (std::getline(globs, line)) {
        // weight:type:pattern[:flags]
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (line.empty() || line[0] == '#' || a == std::string::npos || b == std::string::npos)
            continue;
        const std::string type = line.substr(a + 1, b - a - 1);
        std::string pattern = line.substr(b + 1);
        pattern = pattern.substr(0, pattern.find(':'));
        if (!pattern.starts_with("*.") || pattern.find_first_of("*?[", 2) != std::string::npos)
            continue;
        const std::u16string name = u"x." + platform::Utf8ToUtf16(pattern.substr(2));
        if (ImageTypeFromExtension(name.c_str()) != kImageTypeOther)
            opened.insert(type);
        if (ImageTypeFromExtension(name.c_str()) == kImageTypeRaw)
            rawPatterns.emplace_back(type, pattern);
    }
    ASSERT_FALSE(opened.empty());
    std::ifstream entry(ZENDRA_BINARY_DIR "/desktop/applications/" ZENDRA_APP_ID ".desktop");
    ASSERT_TRUE(entry.good());
    std::set<std::string> listed;
    std::string exec;
    while (std::getline(entry, line)) {
        if (line.starts_with("MimeType=")) {
            std::stringstream types(line.substr(9));
            for (std::string t; std::getline(types, t, ';');)
                if (!t.empty())
                    listed.insert(t);
        }
        if (line.starts_with("Exec="))
            exec = line.substr(5);
    }
    opened.insert("application/x-zendra-project");
    EXPECT_EQ(listed, opened);
    EXPECT_TRUE(listed.count("image/x-canon-cr3"));
    for (const auto& [type, pattern] : rawPatterns)
        if (listed.count(type)) {
            EXPECT_EQ(IsLibRawExtension(("photo" + pattern.substr(1)).c_str()), 1) << type << " " << pattern;
        }
    EXPECT_EQ(exec, "zendra %F");
}
