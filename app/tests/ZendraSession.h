// One run of the program on a photo under a private X server, with what the end-to-end tests
// drive it by: clicks and keys through xdotool, its output read as it comes, the save question
// answered, screenshots for a person to look at.
#pragma once

#include "ZendraProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zendratest {

// How many times `what` occurs in the program's output.
inline size_t Count(const std::string& output, const std::string& what)
{
    size_t n = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1))
        ++n;
    return n;
}

// The program's lines (ZENDRA_DEBUG) as a dialog starts taking keys and clicks, and as it is
// gone; a box's "zendra: asked" line comes just before its "up".
inline const std::string kDialogUp = "zendra: dialog up\n", kDialogDown = "zendra: dialog down\n";
// The line before a text question's "up" (a path, a typed value).
inline const std::string kTextQuestion = "zendra: text question\n";

// The colour at a screen point, 0xFFFFFFFF off the screen.
inline uint32_t ShotPixel(const testx::Screenshot& s, int x, int y)
{
    if (x < 0 || y < 0 || x >= s.width || y >= s.height)
        return 0xFFFFFFFFu;
    const uint8_t* p = s.rgb.data() + (size_t(y) * s.width + x) * 3;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The checksum the program last reported for its tab's picture.
inline std::string LastSum(const std::string& output)
{
    const size_t at = output.rfind("zendra: tab ");
    if (at == std::string::npos)
        return {};
    const size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end - at);
    return line.substr(line.rfind(' ') + 1);
}

// The payload of the last step line of the given tag, as bytes.
inline std::vector<uint8_t> LastPayload(const std::string& output, unsigned tag)
{
    const std::string key = " tag " + std::to_string(tag) + " ";
    const size_t at = output.rfind(key);
    if (at == std::string::npos)
        return {};
    const size_t payload = output.find(" payload ", at);
    const size_t end = output.find('\n', at);
    if (payload == std::string::npos || payload > end)
        return {};
    const std::string hex = output.substr(payload + 9, end - payload - 9);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Where the program last said the picture sits in its window, and at what zoom.
struct Canvas {
    int left = 0, top = 0;
    double zoom = 0;
};

inline bool LastCanvas(const std::string& output, Canvas& c)
{
    const size_t at = output.rfind("zendra: canvas picture ");
    if (at == std::string::npos)
        return false;
    int l, t, r, b, wl, wt, wr, wb;
    double z;
    if (std::sscanf(output.c_str() + at, "zendra: canvas picture %d,%d,%d,%d zoom %lf window %d,%d,%d,%d", &l, &t, &r,
                    &b, &z, &wl, &wt, &wr, &wb) != 9)
        return false;
    c = {wl, wt, z};
    return true;
}

struct Session {
    testx::XServer xvfb;
    Home home; // Editor\AutoWizard 0
    Killable program;
    int out = -1;
    std::string output;
    std::string id; // the window
    Geometry g;
    // A 24 MP photo takes long to decode and to save under the sanitizers.
    int shownSeconds = 60, saveSeconds = 30, askSeconds = 20;
    int settleMs = 1500; // the quiet wait after a burst of lines
    // What Start waits for; the album, with no photo named, says only "zendra: presented".
    std::string readyLine = "zendra: photo shown";
    bool withStderr = false; // the program's stderr joins `output`
    // Put before the program on its command line (setpriv, to run without some of root's rights).
    std::vector<std::string> wrapper;
    // The program started (another build's, for a bench that holds two builds side by side).
    std::string programPath = kProgram;
    // The arguments after "o PATH" (or alone, without a photo).
    std::vector<std::string> moreArgs;
    int exitStatus = -1; // as waitpid gave it, once Close saw the end
    std::string yesKey = "y"; // the close question's Yes: "j" in German
    // The X server's screen (a netbook's "1024x600x24").
    std::string screen = "1280x1024x24";
    // Runs once the X server is up, before the program starts (a test's own client of the server).
    std::function<void()> beforeProgram;

    // Starts the program with the photo (none: an empty editor) and the extra variables; true once
    // the photo is shown and the window found.
    bool Start(const std::filesystem::path& photo, std::vector<std::pair<std::string, std::string>> extra = {})
    {
        if (!xvfb.Start(screen))
            return false;
        if (beforeProgram)
            beforeProgram();
        std::vector<std::pair<std::string, std::string>> vars = {
            {"ZENDRA_REPORT_PIXELS", "1"}, {"ZENDRA_CHOOSER", "builtin"}, {"ZENDRA_TEST", "1"},
            // The canvas strip's save goes straight to the path question of "other formats".
            {"ZENDRA_SAVE_TILE", "105"}};
        // A variable given in extra takes the place of the default.
        for (auto& e : extra) {
            auto same = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == e.first; });
            if (same != vars.end())
                same->second = e.second;
            else
                vars.push_back(e);
        }
        std::vector<std::string> args = wrapper;
        args.insert(args.end(), {programPath, "--backend=sdl"});
        if (!photo.empty())
            args.insert(args.end(), {"o", photo.string()});
        args.insert(args.end(), moreArgs.begin(), moreArgs.end());
        if (!program.Start(args, ProgramEnvironment(xvfb, home, vars), out, withStderr))
            return false;
        if (!testx::ReadUntil(out, readyLine, std::chrono::seconds(shownSeconds), output))
            return false;
        id = FindWindow(xvfb);
        if (id.empty())
            return false;
        g = WindowGeometry(xvfb, id);
        Drain(1000);
        return g.width > 0;
    }
    // Closes the window as a user does (its close button, "y" when it asks) and waits for the
    // end; by then the program has written its settings and files. true on a clean exit.
    bool Close(int seconds = 90)
    {
        for (int attempt = 0; attempt < 3 && Count(output, "zendra: closed in") == 0; ++attempt) {
            const size_t asked = Count(output, "zendra: asked ");
            Xdo("mousemove " + At(g.width - 19, 15) + " sleep 0.3 click 1");
            if (WaitFor([&] { return Count(output, "zendra: asked ") > asked || Count(output, "zendra: closed in"); }, 15) &&
                Count(output, "zendra: closed in") == 0) {
                WaitUpAfter("zendra: asked ", 20);
                Xdo("windowfocus --sync " + id + " key " + yesKey);
                WaitLine("zendra: closed in", 1, 30);
            }
        }
        int status = 0;
        if (!program.WaitExit(seconds, status))
            return false;
        exitStatus = status;
        Drain(200);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Starts the program again in the same home, after Close, on a new X server. The output
    // starts anew.
    bool Restart(const std::filesystem::path& photo = {},
                 std::vector<std::pair<std::string, std::string>> extra = {})
    {
        if (out >= 0)
            close(out);
        out = -1;
        output.clear();
        xvfb.Stop();
        return Start(photo, std::move(extra));
    }
    // A second start on the same display with these files: the running copy takes them (its
    // window raised, each file in a tab). true when that start ended with code 0.
    bool HandOver(const std::vector<std::filesystem::path>& photos)
    {
        std::string env = "DISPLAY=" + xvfb.Name() + " ZENDRA_BACKEND=sdl ";
        for (const auto& [name, value] : home.Variables())
            env += name + "='" + value + "' ";
        env += "LSAN_OPTIONS=suppressions=" + kLeakSuppressions + " ";
        std::string files;
        for (const std::filesystem::path& photo : photos)
            files += " '" + photo.string() + "'";
        const std::string said = testx::RunCapture("env " + env + " timeout 60 " + programPath + files + " 2>&1; echo \"rc=$?\"");
        return said.find("rc=0") != std::string::npos;
    }
    ~Session()
    {
        program.KillHard();
        if (out >= 0)
            close(out);
    }
    explicit Session(bool wizardOff = true) : home(wizardOff) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::string At(int x, int y) const { return std::to_string(g.x + x) + " " + std::to_string(g.y + y); }
    void Xdo(const std::string& commands) { zendratest::Xdo(xvfb, commands); }
    // Reads what the program has said and is waiting in the pipe, without waiting for more.
    void TakeWaiting()
    {
        for (pollfd p{out, POLLIN, 0}; out >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
            char buf[4096];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                break;
            output.append(buf, size_t(n));
        }
    }
    // Waits until a dialog is up after the last `line` (a box after its "zendra: asked"); true
    // once it takes input.
    bool WaitUpAfter(const std::string& line, int seconds, std::source_location where = std::source_location::current())
    {
        return WaitFor(
            [&] {
                const size_t at = output.rfind(line);
                return at != std::string::npos && output.find(kDialogUp, at) != std::string::npos;
            },
            seconds, where);
    }
    // Waits until the last text question is up and not yet gone: the typing is its.
    bool WaitTextQuestion(int seconds, std::source_location where = std::source_location::current())
    {
        return WaitFor(
            [&] {
                const size_t at = output.rfind(kTextQuestion);
                if (at == std::string::npos)
                    return false;
                const size_t up = output.find(kDialogUp, at);
                return up != std::string::npos && output.find(kDialogDown, up) == std::string::npos;
            },
            seconds, where);
    }
    // Waits until more than `downs` dialogs have gone (counted from the start): keys from then on
    // go to what was under the last one.
    bool WaitDown(size_t downs, int seconds = 30, std::source_location where = std::source_location::current())
    {
        return WaitLine(kDialogDown, downs + 1, seconds, where);
    }
    void Click(int x, int y, double after = 0.3)
    {
        Xdo("mousemove " + At(x, y) + " sleep 0.3 click 1 sleep " + std::to_string(after));
    }
    // Clicks what opens a dialog; true once the dialog is up (it takes input from then on).
    bool ClickOpening(int x, int y, int seconds = 30, std::source_location where = std::source_location::current())
    {
        TakeWaiting(); // a dialog's line still in the pipe is not the new one's
        const size_t ups = Count(output, kDialogUp);
        Click(x, y, 0);
        return WaitFor(
            [&] {
                const size_t up = output.rfind(kDialogUp);
                return Count(output, kDialogUp) > ups && output.find(kDialogDown, up) == std::string::npos;
            },
            seconds, where);
    }
    // A pointer that jumps takes one motion event, which un-hovers only one of the nested
    // sprites that hold it (slider and its button); moving off in steps, as a hand does, frees
    // both before the next click.
    void MoveOffInSteps(int x, int y)
    {
        Xdo("mousemove " + At(x, y + 12) + " sleep 0.2 mousemove " + At(x, y + 40) + " sleep 0.2 mousemove " +
            At(x, y + 80) + " sleep 0.3");
    }
    // Reads what the program says for `ms`.
    void Drain(int ms)
    {
        std::string more;
        testx::ReadUntil(out, "\x01never", std::chrono::milliseconds(ms), more);
        output += more;
    }
    // Returns as soon as `done` holds: it is looked at again on each piece of output, and at
    // least four times a second for what the output does not say (a file written).
    bool WaitFor(const std::function<bool()>& done, int seconds, std::source_location where = std::source_location::current())
    {
        return WaitOnOutput(out, output, done, seconds, where);
    }
    bool WaitLine(const std::string& line, size_t atLeast, int seconds, std::source_location where = std::source_location::current())
    {
        return WaitFor([&] { return Count(output, line) >= atLeast; }, seconds, where);
    }
    // Waits for at least `atLeast` such lines, then until no more come.
    bool WaitQuiet(const std::string& line, size_t atLeast, int seconds, std::source_location where = std::source_location::current())
    {
        if (!WaitLine(line, atLeast, seconds, where))
            return false;
        for (size_t n = 0; n != Count(output, line);) {
            n = Count(output, line);
            Drain(settleMs);
        }
        return true;
    }
    // Types into the text question the program shows for a path, once it is up.
    void Answer(const std::string& text)
    {
        // The question takes keys once its dialog is up; a question that never comes fails the
        // test on what was typed.
        WaitTextQuestion(askSeconds);
        Xdo("key ctrl+a BackSpace");
        Xdo("type --delay 15 '" + text + "'");
        Xdo("key Return");
    }
    // The canvas strip's save button; the path question starts with the photo's own path.
    // `questions` counts this one among all the program has asked.
    bool Save(const std::filesystem::path& path, size_t questions)
    {
        Click(261, 93);
        if (!WaitLine("zendra: asking for a path to save", questions, askSeconds))
            return false;
        Answer(path.string());
        // The save goes through a temporary file renamed into place: once it is there it is whole.
        const bool saved = WaitFor([&] { return std::filesystem::exists(path); }, saveSeconds);
        Drain(1500);
        return saved;
    }
    // The canvas strip's save as "save back" (the program started with ZENDRA_SAVE_TILE=102), its
    // overwrite question answered Yes; true once the photo's file was written again.
    bool SaveBack(const std::filesystem::path& photo)
    {
        const auto written = std::filesystem::last_write_time(photo);
        const size_t asked = Count(output, "zendra: asked ");
        Click(261, 93);
        if (!WaitFor([&] { return Count(output, "zendra: asked ") > asked; }, askSeconds) ||
            !WaitUpAfter("zendra: asked ", 30)) // it takes input as it fades in
            return false;
        Xdo("windowfocus --sync " + id + " key y");
        return WaitFor([&] { return std::filesystem::last_write_time(photo) != written; }, saveSeconds);
    }
    // A picture of the screen for a person to look at (ZENDRA_SHOTS=<folder>).
    void Shot(const std::string& name)
    {
        const char* folder = std::getenv("ZENDRA_SHOTS");
        if (!folder || !*folder)
            return;
        // A dialog the test just saw come up takes input at once but is still fading in.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        std::system(("xwd -root -silent -display " + xvfb.Name() + " | convert xwd:- '" +
                     (std::filesystem::path(folder) / (name + ".png")).string() + "' >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1")
                        .c_str());
    }
};

} // namespace zendratest
