// The whole program killed with SIGKILL at random moments while it starts and recovers, opens a
// photo, edits it (Ctrl+R, Ctrl+Shift+R, rotate right from the transform menu, a picture pasted
// from the clipboard as a layer, the quick sharpen from the enhancement menu), walks its history
// (Ctrl+Z, Ctrl+Y) and closes; each kill is followed by a start that must bring back every tab
// that was open with the pixels of its last step, and with its history: the next run's undo
// steps are checked against the same model. Every tenth kill also moves the clock three days on
// (the files of the temporary folder are aged), so the clean-up of stale files runs over a crash
// that is two calendar days old.
//
// The program prints a checksum of every document it shows (ZENDRA_REPORT_PIXELS); the test does
// the same steps on a document of its own and computes the checksum of each picture, and follows
// a model of each tab's steps. While an action is in flight when the kill comes, either the state
// before it or the state after it is right; anything else is a lost or a wrong tab. A kill the
// moment an opened photo's tab has its first step must bring that tab back.
//
// Every wait is on what the program says, with long limits, so a loaded machine only makes it
// slower. The kills are shared among four parts that run side by side, each with its own X server,
// home and seed. ZENDRA_KILL_MOMENTS sets the number of kills (the test set runs 20; the full
// check is ZENDRA_KILL_MOMENTS=100), ZENDRA_KILL_SEED the random seed of each part (printed with
// every failure, so a failure can be repeated with that part alone).
#include "algorithms/Threshold.h"
#include "dialogs/CurveBox.h"
#include "editor/EditPage.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using namespace testx;
using Ms = std::chrono::milliseconds;

// The program's output, read as it comes.
class Output {
public:
    explicit Output(int fd) : m_fd(fd) {}
    ~Output()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // Reads for at most ms milliseconds, or until pred holds; true when it holds.
    template <typename Pred>
    bool WaitFor(Pred pred, int ms)
    {
        const auto end = Clock::now() + Ms(ms);
        while (!pred()) {
            const auto left = std::chrono::duration_cast<Ms>(end - Clock::now()).count();
            if (left <= 0 || m_eof)
                return pred();
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, int(std::min<long long>(left, 100))) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = read(m_fd, buf, sizeof buf);
            if (n <= 0) {
                m_eof = true;
                continue;
            }
            text.append(buf, size_t(n));
        }
        return true;
    }
    void ReadToEnd(int ms) { WaitFor([] { return false; }, ms); }
    bool Has(const std::string& what, size_t from = 0) const { return text.find(what, from) != std::string::npos; }
    size_t Count(const std::string& what) const
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // The "zendra: tab <path> <size> <sum>" lines from `from` on, as (path, sum).
    std::vector<std::pair<std::string, uint64_t>> Tabs(size_t from, size_t to = std::string::npos) const
    {
        std::vector<std::pair<std::string, uint64_t>> out;
        std::istringstream in(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("zendra: tab ");
            if (at == std::string::npos)
                continue;
            std::istringstream fields(line.substr(at + 12));
            std::string path, size, sum;
            if (fields >> path >> size >> sum)
                out.emplace_back(path, std::strtoull(sum.c_str(), nullptr, 16));
        }
        return out;
    }
    std::string text;
    bool Ended() const { return m_eof; }

private:
    int m_fd;
    bool m_eof = false;
};

// The steps a tab can take: quarter turns (Ctrl+R, Ctrl+Shift+R, or the transform menu's
// "rotate right"), the clipboard's picture pasted as a layer, and the enhancement menu's quick
// sharpen. A picture is named by the steps that made it from the photo, one letter each.
enum class Action { TurnRight, TurnLeft, MenuTurnRight, Paste, Sharpen, Undo, Redo };

const char* NameOf(Action a)
{
    switch (a) {
    case Action::TurnRight: return "ctrl+r";
    case Action::TurnLeft: return "ctrl+shift+r";
    case Action::MenuTurnRight: return "menu-rotate-right";
    case Action::Paste: return "ctrl+v";
    case Action::Sharpen: return "menu-quick-sharpen";
    case Action::Undo: return "ctrl+z";
    case Action::Redo: return "ctrl+y";
    }
    return "";
}

char LetterOf(Action a)
{
    switch (a) {
    case Action::TurnRight:
    case Action::MenuTurnRight: return 'R';
    case Action::TurnLeft: return 'L';
    case Action::Paste: return 'P';
    case Action::Sharpen: return 'S';
    default: return 0;
    }
}

// One editor tab as the test expects it: the picture after each history step up to the last
// one kept, and the current step.
struct Tab {
    std::string path;
    std::vector<std::string> steps{""};
    int current = 0;
    size_t inherited = 0; // steps written by a killed run
    const std::string& Picture() const { return steps[size_t(current)]; }
    bool Modified(bool recovered) const { return recovered || current != 0; }
};

struct State {
    std::vector<Tab> tabs;        // in tab order
    std::vector<bool> recovered;  // per tab: came back from a crash (unsaved whatever its step)
    Tab* Find(const std::string& path)
    {
        for (Tab& t : tabs)
            if (t.path == path)
                return &t;
        return nullptr;
    }
};

void Apply(Tab& t, Action a)
{
    switch (a) {
    case Action::Undo: --t.current; break;
    case Action::Redo: ++t.current; break;
    default: {
        const std::string next = t.Picture() + LetterOf(a);
        t.steps.resize(size_t(t.current) + 1);
        t.steps.push_back(next);
        ++t.current;
        break;
    }
    }
}

std::string MakePhoto(const fs::path& path, int w, int h, int seed)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, w, h))
        return {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = image.data + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 5 + seed * 40);
            p[1] = uint8_t(y * 7 + seed);
            p[2] = uint8_t((x * y) ^ seed);
            p[3] = 255;
        }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok ? path.string() : std::string();
}

// The same steps done here on a document: the checksum the program prints for each picture.
class Pictures {
public:
    explicit Pictures(fs::path pasted) : m_pasted(std::move(pasted)) {}
    // 0 when the steps cannot be done (a failure of the test itself).
    uint64_t Sum(const std::string& photo, const std::string& steps)
    {
        const std::string key = photo + "|" + steps;
        if (auto it = m_sums.find(key); it != m_sums.end())
            return it->second;
        BuildGammaTables(); // loading goes through them, as in the program
        CZDDoc doc;
        uint64_t sum = 0;
        if (doc.OpenImage(fs::path(photo).u16string()) && Do(doc, steps))
            sum = DocumentChecksum(doc);
        m_sums[key] = sum;
        return sum;
    }
    // Which of the known pictures of the photo has this checksum ("?" when none).
    std::string Name(const std::string& photo, uint64_t sum) const
    {
        for (const auto& [key, s] : m_sums)
            if (s == sum && key.compare(0, photo.size() + 1, photo + "|") == 0)
                return "'" + key.substr(photo.size() + 1) + "'";
        return "?";
    }

private:
    bool Do(CZDDoc& doc, const std::string& steps)
    {
        for (char c : steps) {
            CZDLayer* layer = doc.GetCurrentLayer();
            if (!layer)
                return false;
            switch (c) {
            case 'R':
            case 'L':
                // The bottom layer turns the whole document; an upper one turns alone.
                if (doc.current == 0 ? !(c == 'R' ? RotateDocumentRight(doc) : RotateDocumentLeft(doc))
                                     : !(c == 'R' ? RotateImage16Right(layer->pixels) : RotateImage16Left(layer->pixels)))
                    return false;
                break;
            case 'P': {
                ImageBuffer8 paste8;
                ImageBuffer16 paste16;
                if (!CodecLoadImage8(paste8, m_pasted.u16string().c_str()))
                    return false;
                const bool converted = AllocImage16(paste16, paste8.width, paste8.height) && ConvertPixels8To16(paste8, paste16);
                FreeImageBuffer(paste8);
                const bool added = converted && doc.AddLayer(paste16, u"paste", doc.current + 1);
                FreeImageBuffer(paste16);
                if (!added)
                    return false;
                break;
            }
            case 'S': {
                // The quick sharpen: CSharpen with the curve of its record (13004).
                CCurveBox box;
                box.SetPoints({MakeCurvePoint(0, 0, kPointEnd), MakeCurvePoint(8000, 16000, kPointFree),
                               MakeCurvePoint(32767, 16000, kPointFree), MakeCurvePoint(65535, 0, kPointEnd)});
                box.RebuildLookupTable(false);
                ImageBuffer16 source;
                if (!CopyImage16(source, layer->pixels))
                    return false;
                SharpenParams params{};
                CSharpen sharpen;
                sharpen.SetCurve(box.LookupTable());
                sharpen.SetSource(&source);
                sharpen.SetDestination(&layer->pixels);
                sharpen.SetParams(&params);
                const int ran = sharpen.Run();
                FreeImageBuffer(source);
                if (!ran)
                    return false;
                break;
            }
            default:
                return false;
            }
        }
        return true;
    }
    fs::path m_pasted;
    std::map<std::string, uint64_t> m_sums;
};

// The clock three days on: every file of the temporary folder three days older.
void AgeTemporaryFiles(const fs::path& folder)
{
    std::error_code ec;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(72);
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file(ec))
            fs::last_write_time(entry.path(), old, ec);
}

// Kills the program after a while unless called off first.
class Killer {
public:
    ~Killer() { Disarm(); }
    void Arm(pid_t pid, Ms after)
    {
        Disarm();
        m_cancel = false;
        m_fired = false;
        m_thread = std::thread([this, pid, after] {
            const auto end = Clock::now() + after;
            while (Clock::now() < end)
                if (m_cancel)
                    return;
                else
                    std::this_thread::sleep_for(Ms(5));
            m_fired = true;
            kill(pid, SIGKILL);
        });
    }
    // Calls it off; true when it had fired.
    bool Disarm()
    {
        m_cancel = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_fired;
    }
    bool Fired() const { return m_fired; }

private:
    std::thread m_thread;
    std::atomic<bool> m_cancel{false}, m_fired{false};
};

int EnvNumber(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

} // namespace

namespace {

constexpr int kKillParts = 4;

class ZendraKill : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(ZendraKill, EveryTabComesBackWithItsLastStepAfterAKillAtAnyMoment)
{
    const int wantedKills = std::max(1, (EnvNumber("ZENDRA_KILL_MOMENTS", 20) + kKillParts - 1) / kKillParts);
    const unsigned seed = unsigned(EnvNumber("ZENDRA_KILL_SEED", int(std::random_device{}() & 0x7FFFFFFF)));
    std::printf("kill test, part %d of %d: %d kills, seed %u (ZENDRA_KILL_SEED repeats it)\n", GetParam() + 1,
                kKillParts, wantedKills, seed);
    // Every failure below says the seed.
    SCOPED_TRACE("ZENDRA_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

    XServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    zendratest::Home home;
    const fs::path photos = home.root / "photos";
    fs::create_directories(photos);
    const std::vector<std::string> paths = {MakePhoto(photos / "a.jpg", 96, 64, 1),
                                            MakePhoto(photos / "b.png", 80, 60, 2),
                                            MakePhoto(photos / "c.png", 72, 40, 3)};
    // The picture on the clipboard, served by xclip for the whole test.
    const fs::path pasted = home.root / "paste.png";
    ASSERT_FALSE(MakePhoto(pasted, 30, 20, 4).empty());
    Pictures pictures(pasted);
    for (const std::string& p : paths) {
        ASSERT_FALSE(p.empty());
        for (const char* steps : {"", "R", "L", "PS", "PRS"})
            ASSERT_NE(pictures.Sum(p, steps), 0u) << p << " " << steps;
    }
    Child xclip;
    ASSERT_TRUE(xclip.Start({"xclip", "-display", xvfb.Name(), "-selection", "clipboard", "-t", "image/png", "-i", "-quiet",
                             pasted.string()},
                            Environment({}), -1));
    const auto env = zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}});

    // The states a start may find: before and after the action the kill came into.
    std::vector<State> candidates{State{}};
    int kills = 0, runs = 0, agedKills = 0, undoneAfterRecovery = 0;
    int startMs = 4000; // the last start's time to the photo, for start-phase kills
    std::map<std::string, int> killedDuring;
    std::map<std::string, int> actionsDone;
    std::string journal; // what each run did, for a failure's message
    std::string lastOutput;
    auto describe = [&](const State& c) {
        std::string text = "{";
        for (const Tab& t : c.tabs)
            text += " " + fs::path(t.path).filename().string() + "@'" + t.Picture() + "'";
        return text + " }";
    };

    while (kills < wantedKills) {
        ++runs;
        SCOPED_TRACE("run " + std::to_string(runs) + ", kills so far " + std::to_string(kills));
        const std::string photo = paths[size_t(between(0, int(paths.size()) - 1))];
        // Where this run's kill comes: during the start (recovery, the open), the moment the
        // photo's tab has its first step, after one of the actions, or during the close.
        const int nActions = between(1, 6);
        const bool closes = chance(0.3);
        enum Phase { Start, Opened, Act, Close } phase =
            chance(0.15) ? Start : chance(0.1) ? Opened : (closes && chance(0.7) ? Close : Act);
        // One in seven kills after the last action, with the program idle.
        const int killAfterAction = between(0, nActions);

        zendratest::Killable zendra;
        int fd = -1;
        const auto started = Clock::now();
        ASSERT_TRUE(zendra.Start({zendratest::kProgram, "--backend=sdl", "o", photo}, env, fd));
        Output out(fd);
        Killer killer;
        journal += "run " + std::to_string(runs) + " (" + fs::path(photo).filename().string() + "):";
        auto finishKill = [&](const char* during) {
            killer.Disarm();
            zendra.KillHard();
            out.ReadToEnd(300);
            journal += std::string(" killed during ") + during + "\n";
            lastOutput = out.text;
            ++kills;
            ++killedDuring[during];
            if (kills % 10 == 5) {
                AgeTemporaryFiles(home.root / "tmp");
                ++agedKills;
            }
        };
        // Killed during the start: whatever came back, the same tabs; the photo may be added,
        // and must be once its tab had its first step.
        auto killedAtStart = [&](bool photoMustBeBack) {
            finishKill(photoMustBeBack ? "open" : "start");
            std::vector<State> next;
            for (State c : candidates) {
                if (!photoMustBeBack)
                    next.push_back(c);
                if (!c.Find(photo)) {
                    c.tabs.push_back(Tab{photo});
                    c.recovered.push_back(false);
                }
                next.push_back(c);
            }
            candidates = next;
        };
        if (phase == Start)
            killer.Arm(zendra.Pid(), Ms(between(50, startMs)));

        // ---- the start: recovery (if asked), then the photo ----
        State state;
        const bool ready = out.WaitFor([&] { return out.Has("zendra: asking whether to recover") || out.Has("zendra: photo shown") || killer.Fired(); }, 120000);
        ASSERT_TRUE(killer.Fired() || !out.Ended()) << "ended by itself\n" << out.text;
        if (killer.Fired()) {
            killedAtStart(false);
            continue;
        }
        ASSERT_TRUE(ready) << out.text;
        std::string id;
        for (const auto end = Clock::now() + std::chrono::seconds(60); id.empty() && Clock::now() < end && !killer.Fired();) {
            id = zendratest::FindWindow(xvfb);
            if (id.empty())
                std::this_thread::sleep_for(Ms(100));
        }
        if (killer.Fired()) {
            killedAtStart(false);
            continue;
        }
        ASSERT_FALSE(id.empty()) << RunCapture("env DISPLAY=" + xvfb.Name() + " xdotool search --name . getwindowname %@ 2>&1")
                                 << out.text;
        const size_t askedAt = out.text.find("zendra: asking whether to recover");
        if (askedAt != std::string::npos) {
            // Yes once the program asks: the box takes the key from its own loop. Again only
            // when nothing has come of it for a long while.
            for (int attempt = 0; attempt < 4 && !out.Has("zendra: recovered ") && !killer.Fired() && !out.Ended(); ++attempt) {
                zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key y");
                out.WaitFor([&] { return out.Has("zendra: recovered ") || killer.Fired(); }, 20000);
            }
        }
        // The photo's tab is there once it had its first step ("zendra: step 0" after its tab
        // line): shown new, or a recovered one chosen (which shows nothing new).
        auto photoOpened = [&](size_t from) {
            const std::string line = "zendra: tab " + photo + " ";
            for (size_t at = out.text.find(line, from); at != std::string::npos; at = out.text.find(line, at + 1)) {
                const size_t next = out.text.find('\n', at);
                if (next != std::string::npos && out.text.compare(next + 1, 14, "zendra: step 0") == 0)
                    return true;
            }
            return false;
        };
        out.WaitFor([&] {
            if (killer.Fired())
                return true;
            if (askedAt == std::string::npos)
                return out.Has("zendra: photo shown") && photoOpened(0);
            const size_t doneAt = out.text.find("zendra: recovered ");
            if (doneAt == std::string::npos)
                return false;
            const auto recovered = out.Tabs(askedAt, doneAt);
            const bool wasBack = std::any_of(recovered.begin(), recovered.end(), [&](const auto& t) { return t.first == photo; });
            return wasBack || photoOpened(doneAt);
        }, 120000);
        if (phase == Opened && !killer.Fired()) {
            // Killed the moment the photo's tab had its first step: it must come back.
            killedAtStart(true);
            continue;
        }
        if (killer.Disarm()) {
            killedAtStart(false);
            continue;
        }
        ASSERT_FALSE(out.Ended()) << "ended by itself\n" << out.text;
        startMs = int(std::chrono::duration_cast<Ms>(Clock::now() - started).count());
        if (phase == Start)
            phase = Act; // the start was quicker than the kill: it comes after an action instead

        // What came back: the tabs shown between the question and the count, each with its
        // last sum.
        std::map<std::string, uint64_t> back;
        size_t count = 0;
        if (askedAt != std::string::npos) {
            const size_t doneAt = out.text.find("zendra: recovered ");
            ASSERT_NE(doneAt, std::string::npos) << "recovery did not end\n" << out.text;
            count = std::strtoul(out.text.c_str() + doneAt + 18, nullptr, 10);
            for (const auto& [path, sum] : out.Tabs(askedAt, doneAt))
                back[path] = sum;
        }
        const State* match = nullptr;
        for (const State& c : candidates) {
            bool same = c.tabs.size() == back.size() && c.tabs.size() == count;
            for (const Tab& t : c.tabs)
                same = same && back.count(t.path) && back[t.path] == pictures.Sum(t.path, t.Picture());
            if (same) {
                match = &c;
                break;
            }
        }
        if (!match) {
            std::string expected;
            for (const State& c : candidates)
                expected += "\n  " + describe(c);
            std::string got;
            for (const auto& [path, sum] : back)
                got += " " + fs::path(path).filename().string() + "@" + pictures.Name(path, sum);
            FAIL() << "after kill " << kills << " (seed " << seed << ") the start brought back {" << got << " } (" << count
                   << " tabs); possible:" << expected << "\n" << out.text << "\nthe runs:\n" << journal
                   << "the last killed run's output:\n" << lastOutput;
        }
        // The recovered tabs go on with their steps up to the last one written.
        for (const Tab& t : match->tabs) {
            Tab kept = t;
            kept.steps.resize(size_t(t.current) + 1);
            kept.inherited = kept.steps.size();
            state.tabs.push_back(kept);
            state.recovered.push_back(true);
        }
        if (!state.Find(photo)) {
            state.tabs.push_back(Tab{photo});
            state.recovered.push_back(false);
        }
        candidates = {state};
        const zendratest::Geometry g = zendratest::WindowGeometry(xvfb, id);
        auto at = [&](int x, int y) { return std::to_string(g.x + x) + " " + std::to_string(g.y + y); };

        // ---- the actions on the photo's tab ----
        bool endedByKill = false;
        for (int i = 0; i < nActions; ++i) {
            Tab& tab = *state.Find(photo);
            std::vector<Action> possible = {Action::TurnRight, Action::TurnLeft, Action::MenuTurnRight, Action::Paste,
                                            Action::Sharpen};
            if (tab.current > 0) {
                possible.push_back(Action::Undo);
                possible.push_back(Action::Undo); // walking back matters most
            }
            if (size_t(tab.current) + 1 < tab.steps.size())
                possible.push_back(Action::Redo);
            const Action a = possible[size_t(between(0, int(possible.size()) - 1))];
            State after = state;
            Apply(*after.Find(photo), a);
            const uint64_t expect = pictures.Sum(photo, after.Find(photo)->Picture());
            ASSERT_NE(expect, 0u) << after.Find(photo)->Picture();
            const size_t mark = out.text.size();
            journal += std::string(" ") + NameOf(a);
            const bool menu = a == Action::MenuTurnRight || a == Action::Sharpen;
            auto send = [&] {
                switch (a) {
                case Action::MenuTurnRight:
                    // The transform menu, then its hot key R.
                    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " mousemove " + at(100, 163) +
                                              " sleep 0.3 click 1 sleep 1 key r");
                    break;
                case Action::Sharpen:
                    // The enhancement menu, its sharpen sub-menu, the quick sharpen.
                    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " mousemove " + at(100, 463) +
                                              " sleep 0.3 click 1 sleep 1 mousemove " + at(210, 262) + " sleep 0.2 mousemove " +
                                              at(216, 263) + " sleep 0.8 mousemove " + at(300, 263) + " sleep 0.1 mousemove " +
                                              at(397, 264) + " sleep 0.2 click 1");
                    break;
                default:
                    zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key " + NameOf(a));
                    break;
                }
            };
            send();
            if (phase == Act && i == killAfterAction) {
                std::this_thread::sleep_for(Ms(between(0, 250)));
                candidates = {state, after};
                finishKill(a == Action::Undo || a == Action::Redo ? "undo/redo"
                           : menu || a == Action::Paste           ? "menu/paste"
                                                                  : "turn");
                endedByKill = true;
                break;
            }
            auto confirmed = [&](int ms) {
                return out.WaitFor([&] {
                    for (const auto& [path, sum] : out.Tabs(mark))
                        if (path == photo && sum == expect)
                            return true;
                    return false;
                }, ms);
            };
            bool seen = confirmed(menu ? 20000 : 60000);
            if (!seen && menu && !out.Has("zendra: menu command", mark)) {
                // The menu missed the pointer (a busy machine): closed, and once more.
                zendratest::Xdo(xvfb, "key Escape sleep 0.5 key Escape sleep 0.5");
                send();
            }
            seen = seen || confirmed(60000);
            ASSERT_TRUE(seen) << "action " << NameOf(a) << " to '" << after.Find(photo)->Picture() << "' not seen\n"
                              << out.text;
            ++actionsDone[NameOf(a)];
            // An undo onto a step that a killed run wrote: its history came back with the tab.
            if (a == Action::Undo && size_t(tab.current) - 1 < tab.inherited && tab.inherited > 1)
                ++undoneAfterRecovery;
            state = after;
            candidates = {state};
        }
        if (!endedByKill && !closes) {
            // No close planned and no kill yet: the kill comes while the program is idle.
            candidates = {state};
            finishKill("idle");
            endedByKill = true;
        }
        if (endedByKill)
            continue;

        // ---- the close: the question, then each unsaved tab's question, last tab first ----
        if (phase == Close)
            killer.Arm(zendra.Pid(), Ms(between(0, 2500)));
        int unsaved = 0;
        for (size_t i = 0; i < state.tabs.size(); ++i)
            unsaved += state.tabs[i].Modified(state.recovered[i]) ? 1 : 0;
        // Each tab closed drops out of the crash status at once, last tab first, so a kill
        // during the close brings back the tabs not yet closed.
        candidates.clear();
        for (size_t keep = state.tabs.size() + 1; keep-- > 0;) {
            State left = state;
            left.tabs.resize(keep);
            left.recovered.resize(keep);
            candidates.push_back(left);
        }
        // The window's close button; the key once the program says it asks.
        for (int attempt = 0; attempt < 4 && !out.Has("zendra: message box result") && !killer.Fired() && !out.Ended();
             ++attempt) {
            const size_t asked = out.Count("zendra: asked ");
            zendratest::Xdo(xvfb, "mousemove " + at(g.width - 19, 15) + " sleep 0.2 click 1");
            if (!out.WaitFor([&] { return out.Count("zendra: asked ") > asked || killer.Fired() || out.Ended(); }, 15000))
                continue;
            for (int again = 0; again < 3 && !out.Has("zendra: message box result") && !killer.Fired() && !out.Ended(); ++again) {
                zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key y");
                out.WaitFor([&] { return out.Has("zendra: message box result") || killer.Fired() || out.Ended(); }, 20000);
            }
        }
        for (int n = 1; n <= unsaved && !killer.Fired() && !out.Ended(); ++n) {
            out.WaitFor([&] { return out.Count("zendra: asking to close unsaved") >= size_t(n) || killer.Fired() || out.Ended(); },
                        60000);
            if (killer.Fired() || out.Ended())
                break;
            ASSERT_EQ(out.Count("zendra: asking to close unsaved"), size_t(n)) << out.text;
            // No (close without saving) once the question is asked; again only when nothing
            // follows for a long while.
            for (int attempt = 0; attempt < 3; ++attempt) {
                zendratest::Xdo(xvfb, "windowfocus --sync " + id + " key n");
                if (out.WaitFor([&] {
                        return out.Count("zendra: asking to close unsaved") > size_t(n) || out.Has("zendra: closed in") ||
                               out.Ended() || killer.Fired();
                    }, 20000))
                    break;
            }
        }
        int status = 0;
        const bool ended = !killer.Fired() && zendra.WaitExit(60, status);
        if (killer.Disarm()) {
            finishKill("close"); // before or after the close: both are candidates
            continue;
        }
        ASSERT_TRUE(ended) << "zendra did not end\n" << out.text;
        ASSERT_TRUE(WIFEXITED(status)) << out.text;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out.text;
        journal += " closed\n";
        candidates = {State{}};
    }
    std::printf("%s", journal.c_str());
    std::printf("kill test: %d kills in %d runs (start %d, open %d, turn %d, menu/paste %d, undo/redo %d, idle %d, close %d), "
                "%d with the clock moved three days, %d undo steps taken on recovered tabs\n",
                kills, runs, killedDuring["start"], killedDuring["open"], killedDuring["turn"], killedDuring["menu/paste"],
                killedDuring["undo/redo"], killedDuring["idle"], killedDuring["close"], agedKills, undoneAfterRecovery);
    std::string done;
    for (const auto& [name, n] : actionsDone)
        done += " " + name + " " + std::to_string(n);
    std::printf("kill test: actions seen through:%s\n", done.c_str());
}

INSTANTIATE_TEST_SUITE_P(Part, ZendraKill, ::testing::Range(0, kKillParts));
