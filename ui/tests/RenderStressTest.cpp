// Ten seconds of a busy user on the real render thread: the UI thread opens and closes dialogs,
// message boxes and menus, adds, selects and removes tabs, hovers and clicks, while an animated
// sprite keeps frames coming. Nothing may hang (a watchdog ends the run when a round makes no
// progress for 30 s), nothing may break the lock order (debug builds stop on it), and the
// ThreadSanitizer build of this test must report nothing.
#include "ui/Button.h"
#include "ui/DialogSprite.h"
#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/TabFrame.h"
#include "LiveWindow.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace std::chrono_literals;

namespace {

// Posted steps run on the UI thread, also inside a dialog's or a box's own loop.
class SteppedWindow : public CRenderWindow {
public:
    static constexpr uint32_t kStep = 0x7F02;
    std::function<void()> onStep;
    void OnWindowMessage(uint32_t message, uintptr_t, intptr_t) override
    {
        if (message == kStep && onStep) {
            // A step may set the next one; keep the current one alive while it runs.
            const std::function<void()> step = onStep;
            step();
        }
    }
};

class Spinner : public TestSprite {
public:
    Spinner() : TestSprite(0xFF404040, false) {}
    int OnDraw(uint32_t time) override
    {
        SetColour(0xFF000000u | ((time / 30) % 200) << 8);
        return TestSprite::OnDraw(time);
    }
};

class StressPage : public CSTabPage {
public:
    using CSTabPage::CSTabPage;
    int OnDraw(uint32_t) override
    {
        if (!AllDirty() || !m_image.data)
            return 0;
        std::memset(m_image.data, 0x30, m_image.byteSize);
        InvalidateRect(0, 0, 0, 0, 1);
        return 1;
    }
};

int StressImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const std::u16string n(name);
    if (n != u"roundframe.png" && n != u"tabtitlebk.png" && n != u"left.png" && n != u"right.png")
        return DrawnUiImage(folder, name, out);
    if (!AllocImage8(out, 24, n == u"tabtitlebk.png" ? 24 : 16))
        return 0;
    std::memset(out.data, 0x50, out.byteSize);
    return 1;
}

} // namespace

TEST(RenderThreadStress, TenSecondsOfDialogsBoxesMenusTabsAndClicks)
{
    live::Watchdog watchdog(30s, "the stress run");
    const int animation = g_bAnimation.exchange(1);
    auto* stepped = new SteppedWindow;
    live::Window lw(800, 600, stepped);
    ASSERT_TRUE(lw.opened);
    CRenderWindow& w = *lw.window;
    SetUiImageSource(&StressImages);
    ResetSharedUiImages();
    InstallSpriteMessageBox();

    auto* ground = new TestSprite(0xFF202020, true);
    ground->SetAutoDelete(1);
    ASSERT_TRUE(ground->Create(nullptr, &w, 0, 1, 0, 0, 800, 600));
    w.AddTopLevel(ground);
    auto* spinner = new Spinner;
    spinner->SetAutoDelete(1);
    ASSERT_TRUE(spinner->Create(nullptr, &w, 0, 50, 700, 10, 790, 100));
    w.AddTopLevel(spinner);
    auto* strip = new CSTabFrame;
    strip->SetAutoDelete(1);
    ASSERT_TRUE(strip->Create(ground, &w, 5, 10, 120, 690, 560, 1));
    ground->AddChild(strip);
    strip->SetPos(10, 120, 680, 440);
    strip->m_fadeWaitLimitMs = 500;
    CSMenu menu;
    ASSERT_TRUE(menu.Create(nullptr, &w, 0, 200, 0, 0, 100, 100));
    menu.SetVisible(0);

    // A steady stream of steps for the modal loops.
    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        while (ticking.load()) {
            w.PlatformWindow()->PostMessage(SteppedWindow::kStep, 0, 0);
            std::this_thread::sleep_for(8ms);
        }
    });

    uint32_t seed = 2024;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(n));
    };
    struct Counts { int boxes = 0, dialogs = 0, menus = 0, tabsAdded = 0, tabsRemoved = 0, clicks = 0; } done;
    std::vector<StressPage*> pages;
    const uint64_t framesAtStart = w.FramesDone();
    // Ten seconds, and at least the five rounds that do each kind once: a loaded machine under
    // ThreadSanitizer may need longer for them (never past 24 s). The watchdog counts each round
    // as progress, so a slow machine is not taken for a hang.
    const auto start = std::chrono::steady_clock::now();
    auto goOn = [&](int round) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return elapsed < 10s || (round < 5 && elapsed < 24s);
    };
    for (int round = 0; goOn(round); ++round) {
        watchdog.Beat();
        // Every round works the tabs, then one of the others in turn.
        for (int part : {3, round % 5 == 3 ? 4 : round % 5}) switch (part) {
        case 0: { // a Yes/No box, answered by key after a few steps
            int steps = 0;
            stepped->onStep = [&] {
                if (++steps % 4 == 0)
                    lw.Key(steps % 8 == 0 ? 'N' : 'Y');
            };
            const int answer = SpriteMessageBox(u"Keep the changes to this photo?", kMbQuestion, kMbYesNo);
            stepped->onStep = nullptr;
            EXPECT_TRUE(answer == 6 || answer == 7) << answer;
            ++done.boxes;
            break;
        }
        case 1: { // a dialog with buttons, closed by a click on OK (or its title bar button)
            std::vector<DialogControlRecord> records(2);
            records[0].kind = DialogControlRecord::Button;
            records[0].rect = {20, 50, 100, 74};
            CopyTextBounded(records[0].text, 256, u"OK");
            records[0].controlId = 1;
            records[1].kind = DialogControlRecord::Button;
            records[1].rect = {120, 50, 200, 74};
            CopyTextBounded(records[1].text, 256, u"Other");
            records[1].controlId = 5;
            CDialogSprite dialog;
            ASSERT_TRUE(dialog.CreateFromRecords(400, records, u"Stress", 240, 100, 0, 0, 0, 0));
            int steps = 0;
            stepped->onStep = [&] {
                ++steps;
                CSprite* target = dialog.GetControl(steps > 12 ? 2 : steps % 3 ? 5 : 1);
                if (!target)
                    return;
                const SRect r = target->LocalToWindowRect({0, 0, target->Width(), target->Height()});
                lw.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            };
            const int result = dialog.DoModal();
            stepped->onStep = nullptr;
            EXPECT_TRUE(result == 1 || result == 2) << result;
            ++done.dialogs;
            break;
        }
        case 2: { // a menu: hovered item by item, then chosen or dismissed
            menu.Close(0);
            menu.ReleaseResources(0);
            menu.AddItem(u"A", 1, u"Open", nullptr);
            menu.AddItem(nullptr, 0, nullptr, nullptr);
            menu.AddItem(u"B", 2, u"Rename", nullptr);
            menu.AddItem(u"C", 3, u"Delete", nullptr);
            menu.Track(ground, 200 + next(200), 150 + next(200), true, true);
            const SRect r = menu.Rect();
            for (int y = r.top + 5; y < std::min(r.bottom, r.top + 120); y += 7)
                lw.Move(r.left + 20, y);
            if (next(2))
                lw.Key(platform::vk::Escape);
            else
                lw.Click(r.left + 20, r.top + 15);
            lw.WaitFrames(2);
            lw.Pump();
            ++done.menus;
            break;
        }
        case 3: { // tabs: one added, one selected by a click, sometimes one removed
            auto* page = new StressPage(round % 2 ? u"Landscape" : u"Portrait");
            page->SetAutoDelete(1);
            if (strip->AddPage(page) >= 0) {
                pages.push_back(page);
                ++done.tabsAdded;
            } else {
                delete page;
            }
            const int count = strip->PageCount();
            int s = 0, e = 0;
            strip->GetTabExtent(next(std::max(1, count)), &s, &e);
            const SRect sr = strip->Rect();
            lw.Click(sr.left + strip->StripLeft() + (s + e) / 2, sr.top + 16);
            if (pages.size() > 2) {
                StressPage* gone = pages[size_t(next(int(pages.size())))];
                std::erase(pages, gone);
                strip->RemovePage(gone);
                gone->Retire();
                ++done.tabsRemoved;
            }
            break;
        }
        default: // the pointer wanders and clicks on the ground, the strip and the spinner
            for (int k = 0; k < 20; ++k)
                lw.Move(next(800), next(600));
            lw.Click(next(800), next(600));
            lw.Click(next(800), next(600), platform::MouseButton::Right);
            done.clicks += 2;
            break;
        }
        lw.Pump();
    }
    ticking.store(false);
    ticker.join();
    const uint64_t frames = w.FramesDone() - framesAtStart;
    std::printf("stress: %d boxes, %d dialogs, %d menus, %d tabs added, %d removed, %d clicks, %llu frames\n",
                done.boxes, done.dialogs, done.menus, done.tabsAdded, done.tabsRemoved, done.clicks,
                static_cast<unsigned long long>(frames));
    EXPECT_GT(done.boxes, 0);
    EXPECT_GT(done.dialogs, 0);
    EXPECT_GT(done.menus, 0);
    EXPECT_GT(done.tabsRemoved, 0);
    // A stalled render thread composes next to nothing; a busy test machine still manages a few
    // frames a second (91 in ten seconds at a load of 60 on 8 cores, in the sanitizer build).
    EXPECT_GT(frames, 20u) << "the render thread composed along";
    menu.Close(0);
    w.Withdraw(&menu);
    EXPECT_TRUE(lw.WaitFrames(2));
    g_bAnimation.store(animation);
    SetDialogMessageBox(nullptr);
    watchdog.Done();
}
