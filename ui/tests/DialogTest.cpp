// Sprite dialogs from template records: record kinds and the '#' convention, controls, the
// modal loop with Escape and Enter, nested z-levels, data exchange with ranges, the opaque face.
#include "ui/CheckBox.h"
#include "ui/DialogSprite.h"
#include "ui/Effects.h"
#include "ui/StaticText.h"
#include "ui/Tip.h"
#include "ui/ToolkitControls.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds one template record the way a loaded dialog template describes a control. The class name
// picks the kind through DialogControlKind, and the text goes through SetDialogControlText, so a
// leading '#' with a type letter is split off here just as it is for real records.
DialogControlRecord Record(const char16_t* className, const char16_t* text, int id, SRect r)
{
    DialogControlRecord rec;
    rec.kind = DialogControlKind(className);
    SetDialogControlText(rec, text);
    rec.controlId = id;
    rec.rect = r;
    return rec;
}

// Six records shared by most tests: an unnumbered static label (-1), a check box (10) and a radio
// button (11) from their '#C' and '#R' texts, a numbered static (50) that the binding test edits
// as a value field, and OK (1) and Cancel (2), whose ids are what DoModal returns for Enter and
// Escape below.
std::vector<DialogControlRecord> StandardRecords()
{
    return {
        Record(u"Static", u"Name of the preset", -1, {10, 40, 200, 60}),
        Record(u"Button", u"#CdlgHighlight", 10, {10, 70, 200, 94}),
        Record(u"Button", u"#RdlgAll", 11, {10, 100, 200, 124}),
        Record(u"Static", u"42", 50, {10, 130, 100, 150}),
        Record(u"Button", u"OK", 1, {40, 160, 120, 190}),
        Record(u"Button", u"Cancel", 2, {130, 160, 210, 190}),
    };
}

// A dialog that records check messages and offers two hooks: onInit runs inside OnInitDialog, and
// onMessage runs when the private code 5000 arrives. Posting 5000 from onInit lets a test run its
// steps from inside the modal loop, after DoModal has taken over.
class TestDialog : public CDialogSprite {
public:
    // Each MSG_CHECK is stored as param1 * 10 + param2, so control 10 turned on reads 101, turned
    // off reads 100, and radio 11 set reads 111.
    std::vector<int> checks;
    std::function<void(TestDialog&)> onInit;
    int OnInitDialog() override
    {
        if (onInit)
            onInit(*this);
        return 1;
    }
    int OnSpriteMessage(SpriteMessage* m) override
    {
        if (m->code == MSG_CHECK)
            checks.push_back(int(m->param1) * 10 + int(m->param2));
        if (m->code == 5000 && onMessage)
            onMessage(*this);
        // Every message still goes on to the base class after the hooks, so OK, Cancel and the
        // close button can still end the loop.
        return CDialogSprite::OnSpriteMessage(m);
    }
    std::function<void(TestDialog&)> onMessage;
};

// Each test builds one of these first. It turns animations off, so dialogs appear at full opacity
// and no fade runs, and it draws one frame of the test window; the destructor turns animations
// back on for the tests that follow.
struct DialogFixture {
    UiTestWindow t;
    DialogFixture()
    {
        g_bAnimation.store(0);
        t.Frame();
    }
    ~DialogFixture() { g_bAnimation.store(1); }
};

// Texts handed to the message box hook, in order, so the binding test can compare what would have
// been shown.
std::vector<std::u16string> g_boxes;

} // namespace

TEST(DialogRecords, KindsAndTypeLetters)
{
    // Class names must match exactly: lower-case or upper-case variants and ComboBox all give 255,
    // the unknown kind that CreateFromRecords refuses.
    struct Kind { const char16_t* cls; uint8_t kind; };
    const Kind kinds[] = {{u"Static", 0}, {u"Button", 1}, {u"Edit", 2}, {u"ListBox", 3},
                          {u"msctls_trackbar32", 5}, {u"ComboBox", 255}, {u"button", 255}, {u"STATIC", 255}};
    for (const Kind& k : kinds)
        EXPECT_EQ(DialogControlKind(k.cls), k.kind) << platform::Utf16ToUtf8(k.cls);
    // A '#' followed by a type letter and at least one more character splits into the letter and
    // the rest. A bare "#C", or a text without '#', keeps its whole text with letter 0.
    struct Text { const char16_t* in; uint8_t letter; const char16_t* text; };
    const Text texts[] = {{u"#CdlgCRHighlight", 'C', u"dlgCRHighlight"}, {u"#RdlgCRAll", 'R', u"dlgCRAll"},
                          {u"#C", 0, u"#C"}, {u"Plain", 0, u"Plain"}, {u"", 0, u""}};
    for (const Text& t : texts) {
        DialogControlRecord r;
        SetDialogControlText(r, t.in);
        EXPECT_EQ(r.typeLetter, t.letter);
        EXPECT_EQ(std::u16string_view(r.text), t.text);
    }
}

TEST(Dialog, BuildsControlsOrRefusesUnknownKinds)
{
    DialogFixture f;
    TestDialog d;
    // The last four arguments are a placement rectangle; all zeros open the dialog centred in the
    // 640 x 480 test window.
    ASSERT_TRUE(d.CreateFromRecords(200, StandardRecords(), u"Preset", 220, 200, 0, 0, 0, 0));
    EXPECT_NE(dynamic_cast<CSStaticText*>(d.Records()[0].sprite), nullptr);
    EXPECT_NE(dynamic_cast<CSCheckBox*>(d.GetControl(10)), nullptr);
    EXPECT_NE(dynamic_cast<CSRatioButton*>(d.GetControl(11)), nullptr);
    EXPECT_NE(dynamic_cast<CSButton*>(d.GetControl(1)), nullptr);
    // The static label is record 0 with id -1, so its sprite id is 1000 + 0.
    EXPECT_EQ(d.Records()[0].sprite->Id(), 1000) << "static texts take 1000 + their index";
    EXPECT_EQ(d.Width(), 220);
    // 200 client pixels plus a 25-pixel title bar give 225.
    EXPECT_EQ(d.Height(), 225) << "client height plus the title bar";
    // (640 - 220) / 2 = 210.
    EXPECT_EQ(d.Rect().left, (640 - 220) / 2) << "centred";
    // 160 is the z-level of the first modal dialog; a nested one takes 161, as the nesting test
    // shows.
    EXPECT_EQ(d.ZLevel(), 160);
    EXPECT_FALSE(d.IsVisible());
    // A 20 x 20 button, 7 pixels in from the top and from the right edge of the 220-wide dialog:
    // 220 - 7 = 213.
    EXPECT_EQ(d.CloseButton().Rect(), (SRect{193, 7, 213, 27}));

    auto withCombo = StandardRecords();
    withCombo.push_back(Record(u"ComboBox", u"x", 77, {0, 0, 10, 10}));
    TestDialog bad;
    // The ComboBox record has kind 255, so the whole creation fails even though the six standard
    // records are valid.
    EXPECT_FALSE(bad.CreateFromRecords(201, withCombo, u"Bad", 220, 200, 0, 0, 0, 0));
    auto withEdit = StandardRecords();
    withEdit.push_back(Record(u"Edit", u"", 78, {0, 0, 10, 10}));
    TestDialog noEdit;
    // No factory is registered for the Edit kind here, unlike in the tests that call
    // RegisterToolkitControls.
    EXPECT_FALSE(noEdit.CreateFromRecords(202, withEdit, u"Edit", 220, 200, 0, 0, 0, 0))
        << "an edit field needs its factory";
}

TEST(Dialog, EscapeCancelsAndEnterConfirms)
{
    DialogFixture f;
    struct Case { uint32_t key; int result; };
    // Escape answers with Cancel's id 2, Return with OK's id 1.
    for (const Case c : {Case{platform::vk::Escape, 2}, Case{platform::vk::Return, 1}}) {
        TestDialog d;
        ASSERT_TRUE(d.CreateFromRecords(200, StandardRecords(), u"Preset", 220, 200, 0, 0, 0, 0));
        // The keys are queued before DoModal starts, so its loop reads them as its first input.
        f.t.clock.Advance(500);
        f.t.Input().InjectKey(c.key, true);
        f.t.Input().InjectKey(c.key, false);
        EXPECT_EQ(d.DoModal(), c.result);
        EXPECT_EQ(d.Ticket(), 0) << "the ticket goes with the end of the loop";
        EXPECT_EQ(f.t.window->TopModal(), nullptr);
        f.t.Frame();
    }
}

TEST(Dialog, EnterOnAControlWithNoUseForItConfirmsTheDialog)
{
    // The focus moved onto a check box, a radio button or a slider: Enter still answers the
    // dialog as its OK button does. The edit field passes it on as well; Escape cancels.
    DialogFixture f;
    // Installs the factories for edit fields, list boxes and sliders, which the slider and edit
    // records below need.
    RegisterToolkitControls();
    // Removes those three factories when the test ends, even after a failed assertion, so later
    // tests again see a dialog with an edit record refused.
    struct NoFactories {
        ~NoFactories()
        {
            for (uint8_t kind : {DialogControlRecord::Edit, DialogControlRecord::ListBox, DialogControlRecord::Trackbar})
                SetDialogControlFactory(kind, nullptr);
        }
    } noFactories;
    auto records = StandardRecords();
    // Slider 60 and edit 61 sit below OK and Cancel, inside the taller 260-pixel client area
    // passed below.
    records.push_back(Record(u"msctls_trackbar32", u"", 60, {10, 200, 200, 224}));
    records.push_back(Record(u"Edit", u"", 61, {10, 230, 200, 250}));
    struct Case { int control; uint32_t key; int result; bool greyed; const char* what; };
    const Case cases[] = {{10, platform::vk::Return, 1, false, "check box"},
                          {11, platform::vk::Return, 1, false, "radio button"},
                          {60, platform::vk::Return, 1, false, "slider"},
                          {60, platform::vk::Return, 1, true, "a slider greyed out while it had the focus"},
                          {61, platform::vk::Return, 1, false, "edit field"},
                          {60, platform::vk::Escape, 2, false, "Escape on the slider"}};
    for (const Case& c : cases) {
        TestDialog d;
        ASSERT_TRUE(d.CreateFromRecords(200, records, u"Preset", 220, 260, 0, 0, 0, 0)) << c.what;
        bool focused = false;
        // The work must run inside DoModal, so onInit only posts code 5000 and onMessage does the
        // rest.
        d.onInit = [&](TestDialog& self) { self.PostSpriteMessage(5000, 0, 0, nullptr); };
        d.onMessage = [&](TestDialog& self) {
            auto* control = dynamic_cast<CMessageSprite*>(self.GetControl(c.control));
            ASSERT_NE(control, nullptr) << c.what;
            f.t.window->SetFocus(control, true);
            // Greying the slider after it took the focus covers a focused control that becomes
            // unusable; Enter must still give the OK answer.
            if (c.greyed)
                control->SetEnabled(0);
            // Recorded before the keys, so a focus that SetFocus refused fails the test instead of
            // passing unnoticed.
            focused = f.t.window->Focus() == control;
            for (uint32_t key : {c.key, uint32_t(platform::vk::Escape)}) {
                // Escape after the key ends a dialog the key left open, as a cancel.
                f.t.clock.Advance(500);
                f.t.Input().InjectKey(key, true);
                f.t.Input().InjectKey(key, false);
            }
        };
        EXPECT_EQ(d.DoModal(), c.result) << c.what;
        EXPECT_TRUE(focused) << c.what;
        EXPECT_TRUE(d.checks.empty()) << c.what << ": Enter toggled nothing";
        f.t.Pump(); // the Escape a confirmed dialog left behind
        f.t.Frame();
    }
}

TEST(Dialog, TabPassesGreyedOutControlsBy)
{
    // A dialog whose mode greys out some controls (the adjustment dialogs' sliders): Tab and
    // Shift+Tab walk the usable ones only, and a click on a greyed one moves no focus.
    DialogFixture f;
    RegisterToolkitControls();
    struct NoFactories {
        ~NoFactories() { SetDialogControlFactory(DialogControlRecord::Trackbar, nullptr); }
    } noFactories;
    auto records = StandardRecords();
    records.push_back(Record(u"msctls_trackbar32", u"", 60, {10, 200, 200, 224}));
    records.push_back(Record(u"msctls_trackbar32", u"", 62, {10, 230, 200, 254}));
    TestDialog d;
    ASSERT_TRUE(d.CreateFromRecords(200, records, u"Preset", 220, 270, 0, 0, 0, 0));
    // Each stop as its ids below the dialog: "62" the slider, "62/2" a part of it.
    std::vector<std::string> forwards, backwards;
    std::string clickedFocus;
    // Walks up from the focused sprite through its parents until it reaches the dialog, joining
    // their ids outermost first; for example, a part with id 2 inside slider 62 gives "62/2".
    auto name = [&](CMessageSprite* focus) {
        std::string path;
        for (CSprite* s = focus; s && !dynamic_cast<CDialogSprite*>(s); s = s->Parent())
            path = std::to_string(s->Id()) + (path.empty() ? "" : "/") + path;
        return path;
    };
    d.onInit = [&](TestDialog& self) { self.PostSpriteMessage(5000, 0, 0, nullptr); };
    d.onMessage = [&](TestDialog& self) {
        // Greys the radio button and slider 60 from inside the loop, after the dialog is set up,
        // as a mode change would.
        for (int id : {11, 60})
            if (auto* c = dynamic_cast<CMessageSprite*>(self.GetControl(id)))
                c->SetEnabled(0);
        auto walk = [&](bool back, std::vector<std::string>& ids) {
            // There are seven usable stops, so seven presses go round once and end on OK, where
            // each walk begins.
            for (int i = 0; i < 7; ++i) {
                // For the backward walk, Shift is held down around the Tab and released after it.
                if (back)
                    f.t.Input().InjectKey(platform::vk::Shift, true);
                f.t.Input().InjectKey(platform::vk::Tab, true);
                f.t.Input().InjectKey(platform::vk::Tab, false);
                if (back)
                    f.t.Input().InjectKey(platform::vk::Shift, false);
                // Pump delivers each key to the focus before the next press, so every press moves
                // exactly one stop.
                f.t.Pump();
                f.t.clock.Advance(150);
                ids.push_back(name(f.t.window->Focus()));
            }
        };
        walk(false, forwards);
        walk(true, backwards);
        // A click on the greyed slider leaves the focus where it was.
        CSprite* greyed = self.GetControl(60);
        // A point 20 pixels in and 10 down inside slider 60, turned into window coordinates for
        // the injected click.
        const SPoint at = greyed->LocalToWindowPoint({20, 10});
        f.t.Input().InjectButton(platform::MouseButton::Left, true, {at.x, at.y});
        f.t.Input().InjectButton(platform::MouseButton::Left, false, {at.x, at.y});
        f.t.Pump();
        clickedFocus = name(f.t.window->Focus());
        // Ends the loop with Cancel's id once the walks and the click are done.
        self.SetResult(2);
    };
    d.DoModal();
    // The stops are the check box 10, OK 1, Cancel 2, slider 62 and its parts (value 10, its
    // two buttons); the radio button 11 and slider 60 with its parts are greyed out. The walk
    // starts at OK, the initial focus.
    using Names = std::vector<std::string>;
    // Forward from OK: Cancel 2, slider 62 and its parts, then check box 10, skipping the greyed
    // radio 11 and slider 60, and back to OK.
    EXPECT_EQ(forwards, (Names{"2", "62", "62/10", "62/2", "62/1", "10", "1"}));
    // The exact reverse of the forward walk, again starting from OK.
    EXPECT_EQ(backwards, (Names{"10", "62/1", "62/2", "62/10", "62", "2", "1"}));
    EXPECT_EQ(clickedFocus, "1");
    f.t.Frame();
}

TEST(Dialog, NestedDialogsTakeTheNextZLevelAndGiveItBack)
{
    DialogFixture f;
    TestDialog outer;
    ASSERT_TRUE(outer.CreateFromRecords(200, StandardRecords(), u"Outer", 220, 200, 0, 0, 0, 0));
    int innerZ = 0, innerResult = 0;
    // Opens a second dialog from inside the first one's loop; its onInit posts a command for id 2,
    // which closes it as Cancel would.
    outer.onMessage = [&](TestDialog& self) {
        TestDialog inner;
        ASSERT_TRUE(inner.CreateFromRecords(201, StandardRecords(), u"Inner", 220, 200, 0, 0, 0, 0));
        // Read before DoModal: the nested dialog already holds the next level from its creation.
        innerZ = inner.ZLevel();
        inner.onInit = [](TestDialog& d) { d.PostSpriteMessage(MSG_COMMAND, 2, 0, nullptr); };
        innerResult = inner.DoModal();
        // 7 is a result that no button gives, which shows the outer loop went on after the inner
        // one returned.
        self.SetResult(7);
    };
    outer.onInit = [](TestDialog& d) { d.PostSpriteMessage(5000, 0, 0, nullptr); };
    EXPECT_EQ(outer.ZLevel(), 160);
    EXPECT_EQ(outer.DoModal(), 7);
    EXPECT_EQ(innerZ, 161);
    EXPECT_EQ(innerResult, 2);
    // After both loops the modal depth is back at 160, so the next dialog created takes 160 again.
    EXPECT_EQ(g_nModalDepth.load(), 160);
    TestDialog next;
    ASSERT_TRUE(next.CreateFromRecords(202, StandardRecords(), u"Next", 220, 200, 0, 0, 0, 0));
    EXPECT_EQ(next.ZLevel(), 160);
}

TEST(Dialog, RangedBindingRefusesOutsideValuesWithTheRangeMessage)
{
    DialogFixture f;
    // The range message template, with %d for the minimum, the maximum and the refused value, in
    // that order.
    SetUiTextSource([](const char16_t* key) -> const char16_t* {
        return std::u16string_view(key) == u"dlgUpdateRange" ? u"Enter a value from %d to %d (not %d)." : nullptr;
    });
    // The message box hook stores each text and answers 1 without showing anything.
    SetDialogMessageBox([](const char16_t* text) {
        g_boxes.push_back(text);
        return 1;
    });
    g_boxes.clear();
    TestDialog d;
    ASSERT_TRUE(d.CreateFromRecords(200, StandardRecords(), u"Preset", 220, 200, 0, 0, 0, 0));
    int32_t value = 5, checked = 1;
    // Binds static 50 as a ranged integer: 100 is the maximum and 1 the minimum, as the message
    // "from 1 to 100" shows.
    d.BindControl(50, &value, kBindRange, 100, 1);
    d.BindControl(10, &checked, kBindInt, 0, 0);
    // UpdateData(0) moves the bound values into the controls; OnOK later reads them back and
    // checks them.
    ASSERT_TRUE(d.UpdateData(0));
    EXPECT_EQ(dynamic_cast<CSCheckBox*>(d.GetControl(10))->Checked(), 1) << "an int binding sets the box";
    auto* field = dynamic_cast<CSStaticText*>(d.GetControl(50));
    // ok is Result() after OnOK: 1 when every value passed, 0 when one was refused. stored is the
    // bound int, which stays at 5 after a refusal.
    struct Case { const char16_t* text; int ok; int stored; const char16_t* box; };
    // 0 and 101 lie just outside 1..100; 100 and 1 are the edges and are accepted.
    const Case cases[] = {{u"0", 0, 5, u"Enter a value from 1 to 100 (not 0)."},
                          {u"101", 0, 5, u"Enter a value from 1 to 100 (not 101)."},
                          {u"100", 1, 100, nullptr}, {u"1", 1, 1, nullptr}};
    for (const Case& c : cases) {
        g_boxes.clear();
        field->SetText(c.text);
        d.OnOK();
        EXPECT_EQ(d.Result(), c.ok) << platform::Utf16ToUtf8(c.text);
        EXPECT_EQ(value, c.stored);
        if (c.box) {
            ASSERT_EQ(g_boxes.size(), 1u);
            EXPECT_EQ(g_boxes[0], c.box);
        } else {
            EXPECT_TRUE(g_boxes.empty());
        }
        // Clears the result, so the next OnOK starts again from 0.
        d.SetResult(0);
    }
    // The shipped text names only the range.
    SetUiTextSource([](const char16_t* key) -> const char16_t* {
        return std::u16string_view(key) == u"dlgUpdateRange" ? u"Please enter a number from %d to %d." : nullptr;
    });
    g_boxes.clear();
    field->SetText(u"250");
    d.OnOK();
    EXPECT_EQ(d.Result(), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], u"Please enter a number from 1 to 100.");
    // Removes both hooks, so later tests get no stub text and no stub box.
    SetUiTextSource(nullptr);
    SetDialogMessageBox(nullptr);
}

TEST(Dialog, CheckBoxClickPostsMsgCheckAndRadioOnlyOnce)
{
    DialogFixture f;
    TestDialog d;
    ASSERT_TRUE(d.CreateFromRecords(200, StandardRecords(), u"Preset", 220, 200, 0, 0, 0, 0));
    const SRect r = d.Rect();
    // Moves the pointer there, then presses and releases the left button, at an offset from the
    // dialog's top-left corner.
    auto click = [&](int x, int y) {
        f.t.Input().InjectMouseMove({r.left + x, r.top + y});
        f.t.Input().InjectButton(platform::MouseButton::Left, true, {r.left + x, r.top + y});
        f.t.Input().InjectButton(platform::MouseButton::Left, false, {r.left + x, r.top + y});
    };
    // The clicks are injected in onInit, so they wait in the input queue until DoModal's loop
    // reads them.
    d.onInit = [&](TestDialog& self) {
        // Points a few pixels apart, so no two presses make a double click.
        click(20, 80);  // check box: on
        click(30, 80);  // check box: off
        click(20, 110); // radio: set
        click(30, 110); // radio already set: nothing
        // Posted messages go before input, so the end comes as input too.
        f.t.Input().InjectKey(platform::vk::Escape, true);
        (void)self;
    };
    f.t.Frame();
    EXPECT_EQ(d.DoModal(), 2);
    // Box on (10 * 10 + 1), box off (100), radio set (111); the second radio click posts nothing.
    EXPECT_EQ(d.checks, (std::vector<int>{101, 100, 111}));
}

TEST(Dialog, DialogsAreOpaqueOverAnyBackgroundAndNoFadeWithoutAnimation)
{
    // The same small dialog over a white and over a black window: every pixel of it on screen,
    // its labels included, is the same, unless the dialog asks to be translucent.
    struct Case { bool translucent; bool same; };
    // The opaque case expects identical pixels over both backgrounds; the translucent one expects
    // them to differ.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        std::vector<uint32_t> seen[2];
        // opacity and minAlpha are shared by both background runs; minAlpha keeps the lowest alpha
        // byte found in the dialog's own image.
        int opacity = -1, minAlpha = 256;
        for (int b = 0; b < 2; ++b) {
            DialogFixture f;
            // A background sprite covering the whole window, white in the first run and black in
            // the second.
            auto* back = new TestSprite(b == 0 ? 0xFFFFFFFF : 0xFF000000, false);
            back->SetAutoDelete(1);
            ASSERT_TRUE(back->Create(nullptr, f.t.window.get(), 0, 10, 0, 0, 640, 480));
            f.t.window->AddTopLevel(back);
            TestDialog d;
            ASSERT_TRUE(d.CreateFromRecords(200, StandardRecords(), u"Preset", 220, 200, 0, 0, 0, 0));
            // Set after creation and before DoModal, so it applies from the first frame the dialog
            // is shown.
            d.m_translucent = c.translucent ? 1 : 0;
            d.onInit = [&](TestDialog& self) { self.PostSpriteMessage(5000, 0, 0, nullptr); };
            d.onMessage = [&](TestDialog& self) {
                // Two frames are drawn so the dialog is on the surface before its pixels are read.
                f.t.Frame();
                f.t.Frame();
                opacity = self.Opacity();
                const SRect r = self.Rect();
                {
                    // Holds the dialog's lock while scanning its image, 4 bytes per pixel with
                    // alpha in the fourth.
                    platform::ScopedLock lock(self.Lock());
                    for (uint32_t i = 0; i < self.Image().pixelCount; ++i)
                        minAlpha = std::min<int>(minAlpha, self.Image().data[size_t(i) * 4 + 3]);
                }
                int w = 0, h = 0;
                const std::vector<uint8_t> surface = f.t.Input().ReadSurface(w, h);
                // Starts 30 rows below the dialog's top and clips to the surface, so only pixels
                // on screen are compared; each one keeps its first three bytes and drops the
                // fourth.
                for (int y = std::max(0, r.top + 30); y < std::min(h, r.bottom); ++y)
                    for (int x = std::max(0, r.left); x < std::min(w, r.right); ++x) {
                        const uint8_t* p = &surface[(size_t(y) * w + x) * 4];
                        seen[b].push_back(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
                    }
                self.SetResult(1);
            };
            d.DoModal();
            EXPECT_EQ(opacity, 255) << "animations off: full opacity at once";
            // After the loop, no CSFadeEffect sprite is left among the top-level sprites.
            for (CSprite* s : f.t.window->TopLevelSprites())
                EXPECT_EQ(dynamic_cast<CSFadeEffect*>(s), nullptr) << "no fading snapshot";
        }
        ASSERT_FALSE(seen[0].empty());
        EXPECT_EQ(seen[0] == seen[1], c.same) << "translucent " << c.translucent;
        if (c.same) {
            // Opaque means every image pixel has alpha 255; translucent needs at least one pixel
            // at 220 or below.
            EXPECT_EQ(minAlpha, 255);
        } else {
            EXPECT_LE(minAlpha, 220);
        }
    }
}

TEST(Dialog, ATipShownWhenADimmingDialogOpensLeavesNothingInTheGreyedWindow)
{
    // A tip over a toolbar button, then the button's dialog greys the window behind it: the
    // greyed picture is of the window without the tip, which the dialog has put away.
    DialogFixture f;
    // A whole-window background of one colour, so any tip pixel that remains after dimming differs
    // from the dimmed ground.
    auto* back = new TestSprite(0xFF3080C0, false);
    back->SetAutoDelete(1);
    ASSERT_TRUE(back->Create(nullptr, f.t.window.get(), 0, 10, 0, 0, 640, 480));
    f.t.window->AddTopLevel(back);
    // Shows a tooltip near the top-left corner; the two frames then draw it.
    f.t.window->ShowTooltip(20, 20, u"Open the settings", false);
    f.t.Frame();
    f.t.Frame();
    const SRect tip = f.t.window->Tooltip()->Rect();
    ASSERT_GT(tip.Width(), 20);
    // A background pixel far below the tip, sampled before any dimming.
    const uint32_t ground = f.t.SurfacePixel(20, 460);
    ASSERT_NE(f.t.SurfacePixel(tip.left + tip.Width() / 2, tip.top + tip.Height() / 2), ground) << "the tip is up";
    TestDialog d;
    ASSERT_TRUE(d.CreateFromRecords(200, StandardRecords(), u"Settings", 220, 200, 0, 0, 0, 0));
    // Asks the dialog to grey the window behind it.
    d.m_dimRequest = 1;
    int left = 0, greyed = 0;
    uint32_t dimmedGround = 0;
    d.onInit = [&](TestDialog& self) { self.PostSpriteMessage(5000, 0, 0, nullptr); };
    d.onMessage = [&](TestDialog& self) {
        // Three frames let the dimmed picture reach the surface.
        for (int i = 0; i < 3; ++i)
            f.t.Frame();
        dimmedGround = f.t.SurfacePixel(20, 460);
        int w = 0, h = 0;
        const std::vector<uint8_t> surface = f.t.Input().ReadSurface(w, h);
        for (int y = std::max(0, tip.top); y < std::min(h, tip.bottom); ++y)
            for (int x = std::max(0, tip.left); x < std::min(w, tip.right); ++x) {
                const uint8_t* p = &surface[(size_t(y) * w + x) * 4];
                const uint32_t seen = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
                // Each pixel inside the old tip rectangle counts as greyed if it equals the dimmed
                // ground, and as left otherwise; left must stay 0.
                ++(seen == dimmedGround ? greyed : left);
            }
        self.SetResult(1);
    };
    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_NE(dimmedGround, ground) << "the window behind the dialog is greyed";
    EXPECT_GT(greyed, 0);
    EXPECT_EQ(left, 0) << "pixels of the tip left in the greyed window";
}

TEST(Dialog, FadeUsesSignedTimeAndEndsAtFullOpacity)
{
    DialogFixture f;
    struct Probe : CDialogSprite {
        // Sets the fade window directly, with start + 500 as the end and the fading-in state,
        // without the timing DoModal would use.
        void Start(uint32_t start) { m_startTick = start; m_endTick = start + 500; m_animState = kFadingIn; }
        int State() const { return m_animState.load(); }
    };
    Probe d;
    ASSERT_TRUE(d.CreateFromRecords(200, StandardRecords(), u"Preset", 220, 200, 0, 0, 0, 0));
    // Fading in from a start just below the 32-bit wrap.
    const uint32_t start = 0xFFFFFF00u;
    struct Step { uint32_t time; int opacity; int state; const char* why; };
    const Step steps[] = {
        {start - 50, 0, 1, "a clock just before the start counts as the start"},
        {start + 250, 127, 1, "half way, across the wrap"},
        {start + 500, 255, 0, "the end"},
    };
    for (const Step& s : steps) {
        // Each step restarts the fade, so no step depends on the one before it.
        d.Start(start);
        d.StepFade(s.time);
        EXPECT_EQ(d.Opacity(), s.opacity) << s.why;
        EXPECT_EQ(d.State(), s.state) << s.why;
    }
}

TEST(Dialog, AnOpenDialogStaysInsideAWindowThatShrinksOrGrows)
{
    // The dialog is 220 x 225 with its title bar. Each case opens it at a place in a 640 x 480
    // window, then resizes the window step by step; after every step the dialog keeps its size,
    // moves only as far as it must, and the greyed window behind it covers the whole window.
    struct Step { int width, height, left, top; };
    struct Case {
        const char* what;
        SRect at; // left == right: centred
        std::vector<Step> steps;
    };
    // In the first case, a 500 x 400 window forces left 500 - 220 = 280 and top 400 - 225 = 175.
    // The centred dialog opens at left 210, and a 400 x 300 window moves it to 180 = 400 - 220 and
    // 75 = 300 - 225. Windows smaller than the dialog pin it at 0, 0.
    const Case cases[] = {
        {"shrink past its right and bottom edges", {380, 220, 600, 445}, {{500, 400, 280, 175}}},
        {"shrink that still holds it leaves it", {20, 30, 240, 255}, {{400, 300, 20, 30}}},
        {"centred, then the window as small as a phone", {0, 0, 0, 0}, {{400, 300, 180, 75}, {200, 150, 0, 0}}},
        {"smaller than the dialog, then grown again", {300, 200, 520, 425}, {{150, 120, 0, 0}, {900, 700, 0, 0}}},
        {"grown under it", {100, 100, 320, 325}, {{1000, 760, 100, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each case, so every case starts from a 640 x 480 window.
        DialogFixture f;
        // A coloured page far larger than any window size here: what is not greyed shows it.
        auto* page = new TestSprite(0xFF3080C0, false);
        page->SetAutoDelete(1);
        ASSERT_TRUE(page->Create(nullptr, f.t.window.get(), 0, 10, 0, 0, 2000, 2000));
        f.t.window->AddTopLevel(page);
        f.t.Frame();
        TestDialog d;
        ASSERT_TRUE(d.CreateFromRecords(200, StandardRecords(), u"Settings", 220, 200, c.at.left, c.at.top,
                                        c.at.right, c.at.bottom));
        d.m_dimRequest = 1;
        const SRect opened = d.Rect();
        d.onInit = [&](TestDialog& self) { self.PostSpriteMessage(5000, 0, 0, nullptr); };
        d.onMessage = [&](TestDialog& self) {
            for (const Step& s : c.steps) {
                SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
                // The resize is injected and pumped, then three frames let layout and dimming
                // catch up before the checks.
                f.t.Input().InjectResize(s.width, s.height);
                f.t.Pump();
                for (int i = 0; i < 3; ++i)
                    f.t.Frame();
                const SRect r = self.Rect();
                EXPECT_EQ(r.Width(), opened.Width());
                EXPECT_EQ(r.Height(), opened.Height());
                EXPECT_EQ(r.left, s.left);
                EXPECT_EQ(r.top, s.top);
                EXPECT_GE(r.left, 0);
                EXPECT_GE(r.top, 0);
                // Only a window at least as large as the dialog must hold it entirely and show its
                // close button.
                if (s.width >= r.Width() && s.height >= r.Height()) {
                    EXPECT_LE(r.right, s.width);
                    EXPECT_LE(r.bottom, s.height);
                    const SRect close = self.CloseButton().Rect();
                    const SPoint closeAt = self.CloseButton().LocalToWindowPoint({close.Width() / 2, close.Height() / 2});
                    EXPECT_LT(closeAt.x, s.width) << "the close button is in view";
                }
                // The far corner of the window, outside the dialog: greyed, not the page's blue.
                const uint32_t corner = f.t.SurfacePixel(s.width - 2, s.height - 2);
                // Checked only when the point two pixels in from the window's far corner lies
                // outside the dialog, to its right or below it.
                if (r.right <= s.width - 2 || r.bottom <= s.height - 2) {
                    const int b = corner & 0xFF, g = (corner >> 8) & 0xFF, red = (corner >> 16) & 0xFF;
                    // Grey means equal red, green and blue bytes below 128, unlike the page's
                    // coloured fill.
                    EXPECT_TRUE(b == g && g == red && b < 128) << std::hex << corner;
                }
            }
            // The close button still ends the dialog.
            const SRect close = self.CloseButton().Rect();
            const SPoint at = self.CloseButton().LocalToWindowPoint({close.Width() / 2, close.Height() / 2});
            f.t.clock.Advance(500);
            f.t.Input().InjectButton(platform::MouseButton::Left, true, {at.x, at.y});
            f.t.Input().InjectButton(platform::MouseButton::Left, false, {at.x, at.y});
        };
        EXPECT_EQ(d.DoModal(), 2) << "closed by its close button";
        f.t.Frame();
    }
}
