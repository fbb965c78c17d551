// String input: typed answers, Cancel, the limits of the caller's buffer, placement flips and
// filters.
#include "ui/EditField.h"
#include "ui/InputString.h"
#include "ui/Slider.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case gets a fresh test window with animation off and one frame drawn; the destructor turns
// the global animation flag back on so later tests see it as before.
struct InputFixture {
    UiTestWindow t;
    InputFixture()
    {
        g_bAnimation.store(0);
        t.Frame();
    }
    ~InputFixture() { g_bAnimation.store(1); }
    // A press followed by a release, both queued; nothing is delivered until something pumps or
    // runs a modal loop.
    void Key(uint32_t k)
    {
        t.Input().InjectKey(k, true);
        t.Input().InjectKey(k, false);
    }
};

} // namespace

TEST(InputString, AnswersLimitsAndCancel)
{
    // Capacity is the count of char16_t handed to InputString. In typed, \x01 stands for Ctrl+A
    // and \t for Tab; every other character goes in as text.
    struct Case { const char* what; const char16_t* initial; int capacity; const char16_t* typed; bool cancel; int result; const char16_t* buffer; };
    const Case cases[] = {
        {"type over the selection-less text", u"Layer 1", 32, u"x", false, 1, u"Layer 1x"},
        {"select all and replace", u"Layer 1", 32, u"\x01Sky", false, 1, u"Sky"},
        {"limit: capacity 5 holds 4", u"", 5, u"abcdefgh", false, 1, u"abcd"},
        {"unterminated initial text read within the capacity, cut to the maximum", u"abcde", 5, u"", false, 1, u"abcd"},
        {"full-length answer comes back whole", u"", 4, u"xyz", false, 1, u"xyz"},
        {"cancel leaves the buffer", u"keep", 32, u"zzz", true, 0, u"keep"},
        {"non-ASCII", u"", 32, u"\u00e9t\u00e9", false, 1, u"\u00e9t\u00e9"},
        {"a number, Tab, Enter keeps the number", u"7", 32, u"\x01" u"42\t", false, 1, u"42"},
        {"a number, Tab, Escape still cancels", u"keep", 32, u"9\t", true, 0, u"keep"},
    };
    for (const Case& c : cases) {
        InputFixture f;
        // The buffer has four guard cells past the capacity, filled with '#', so any write beyond
        // the capacity shows up in the check at the end.
        std::vector<char16_t> buffer(size_t(c.capacity) + 4, u'#'); // guard past the capacity
        const std::u16string initial(c.initial);
        std::copy(initial.begin(), initial.end(), buffer.begin());
        // The terminator is written only if it fits: "abcde" in capacity 5 stays unterminated, and
        // InputString must read no further than 5 cells and cut the text to 4 characters plus its
        // terminator.
        if (int(initial.size()) < c.capacity)
            buffer[initial.size()] = 0;
        f.t.clock.Advance(500);
        std::u16string typed(c.typed);
        // All of the typing, and the closing key below, is queued before InputString runs; the
        // dialog finds it waiting when its modal loop starts.
        for (char16_t ch : typed) {
            if (ch == u'\t') {
                f.Key(platform::vk::Tab);
            } else if (ch == 1) {
                // Ctrl held around 'A' selects all, so the text typed next replaces the initial
                // text instead of being appended.
                f.t.Input().InjectKey(platform::vk::Control, true);
                f.Key('A');
                f.t.Input().InjectKey(platform::vk::Control, false);
            } else {
                f.t.Input().InjectText(std::u16string(1, ch));
            }
        }
        f.Key(c.cancel ? platform::vk::Escape : platform::vk::Return);
        const int result = InputString(buffer.data(), c.capacity, u"Rename", u"New name:", -1, 0);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(std::u16string(buffer.data()), std::u16string(c.buffer)) << c.what;
        // Every guard cell from the capacity on must still hold '#'.
        for (size_t i = size_t(c.capacity); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], u'#') << c.what << ": nothing written past the capacity";
    }
}

TEST(InputString, PlacementFlipsAtTheWindowEdges)
{
    const SRect dialog{0, 0, 240, 160};
    struct Case { int x, y; SRect expected; };
    // The 240 x 160 dialog starts at the point unless it would pass an edge. At x 500: 500 + 240 =
    // 740 > 640, so it moves left to 260..500. At (400, 320) it ends at exactly 640 and 480, which
    // still fits.
    const Case cases[] = {
        {100, 100, {100, 100, 340, 260}},
        {500, 100, {260, 100, 500, 260}},  // past the right edge: to the left of the point
        {100, 400, {100, 240, 340, 400}},  // past the bottom: above the point
        {500, 400, {260, 240, 500, 400}},
        {400, 320, {400, 320, 640, 480}},  // exactly touching both edges stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceNextToPoint(dialog, c.x, c.y, 640, 480), c.expected) << c.x << "," << c.y;

    // The real dialog ends up there too.
    InputFixture f;
    CSStringDialog d;
    ASSERT_TRUE(d.Create(nullptr, nullptr, u"", 8));
    // At (630, 470) both edges are passed, so the real dialog flips on both axes and its
    // bottom-right corner lands on the point.
    const SRect r = PlaceNextToPoint(d.Rect(), 630, 470, f.t.window->LogicalWidth(), f.t.window->LogicalHeight());
    EXPECT_EQ(r.right, 630);
    EXPECT_EQ(r.bottom, 470);
    EXPECT_EQ(std::u16string(d.Caption()), u"");
}

TEST(InputString, FiltersOfTheDialog)
{
    struct Case { int filter; const char16_t* allowed; const char16_t* typed; const char16_t* result; };
    // In these cases, filter 1 drops ':' and '?'; filter 2 keeps only the characters in allowed,
    // or everything if there is none; filter 3 drops the non-ASCII é.
    const Case cases[] = {
        {1, nullptr, u"a:b?c", u"abc"},
        {2, nullptr, u"a:b", u"a:b"},   // no set: everything
        {2, u"ab", u"a:bc", u"ab"},
        {3, nullptr, u"\u00e9a", u"a"},
    };
    for (const Case& c : cases) {
        InputFixture f;
        CSStringDialog d;
        ASSERT_TRUE(d.Create(u"Folder", u"Name:", u"", 32));
        // The filter is set after Create but before DoModal, which is when the queued text is
        // read.
        d.m_filter = c.filter;
        d.m_allowed = c.allowed;
        f.t.clock.Advance(500);
        f.t.Input().InjectText(c.typed);
        f.Key(platform::vk::Return);
        ASSERT_EQ(d.DoModal(), 1);
        EXPECT_EQ(d.ResultText(), std::u16string(c.result)) << c.filter;
    }
}

TEST(InputString, SliderTypedEntryGoesThroughTheDialog)
{
    InputFixture f;
    auto* parent = new TestSprite(0xFF202020, true);
    parent->SetAutoDelete(1);
    ASSERT_TRUE(parent->Create(nullptr, f.t.window.get(), 0, 10, 0, 0, 600, 400));
    f.t.window->AddTopLevel(parent);
    auto* slider = new CSliderSprite;
    slider->SetAutoDelete(1);
    ASSERT_TRUE(slider->Create(parent, nullptr, 5, 1, 10, 10, 295, 30));
    parent->AddChild(slider);
    // "1/4" is expected to become 25 in this range.
    slider->SetRange(0, 1000, 0, 100, u"");
    CSliderSprite::SetTypedEntry(nullptr); // the dialog
    f.t.clock.Advance(500);
    f.t.Input().InjectKey(platform::vk::Control, true);
    f.Key('A');
    f.t.Input().InjectKey(platform::vk::Control, false);
    f.t.Input().InjectText(u"1/4");
    f.Key(platform::vk::Return);
    ::PostSpriteMessage(slider, MSG_COMMAND, CSliderSprite::kValueId, 0, nullptr);
    f.t.Pump();
    EXPECT_EQ(slider->Value(), 25);
}

// A question for a file path is wide enough that a usual path shows whole, from its start, in a
// window of 1024 x 600 as in one of 1280 x 800; in a narrow window it keeps inside. A plain
// question keeps its template's width.
TEST(InputString, APathQuestionShowsAUsualPathWhole)
{
    const std::u16string path = u"/home/anna/Bilder/Urlaub 2024 Italien/Toskana/IMG_20240612_153012.jpg";
    struct Case {
        const char* what;
        int windowW, windowH;
        int width;         // asked for: 0 a plain question
        bool wholePath;    // the path shows from its start
    };
    const Case cases[] = {
        {"a path question at 1024 x 600", 1024, 600, kPathQuestionWidth, true},
        {"a path question at 1280 x 800", 1280, 800, kPathQuestionWidth, true},
        {"a path question in a narrow window", 480, 400, kPathQuestionWidth, false},
        {"a plain question", 1024, 600, 0, false},
    };
    // The width of the plain question is kept and checked once all cases have run.
    int plainWidth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own window size, so the fixture is not used; animation is switched
        // off here and back on at the end of the iteration.
        UiTestWindow t(c.windowW, c.windowH);
        ASSERT_TRUE(t.opened);
        g_bAnimation.store(0);
        t.Frame();
        CSStringDialog dialog;
        // The width is set before Create, which lays the dialog out: kPathQuestionWidth asks for a
        // path question, 0 for a plain one.
        dialog.m_width = c.width;
        ASSERT_TRUE(dialog.Create(u"Speichern", u"Pfad:", path.c_str(), 1023));
        auto* edit = dynamic_cast<CEditSprite*>(dialog.GetControl(CSStringDialog::kEditId));
        ASSERT_NE(edit, nullptr);
        const SRect r = dialog.Rect();
        EXPECT_LE(r.Width(), c.windowW - 20) << "inside the window";
        if (c.width == 0)
            plainWidth = r.Width();
        // A scroll of 0 means the edit shows the path from its first character; a scroll above 0
        // means the start is scrolled out of view.
        if (c.wholePath)
            EXPECT_EQ(edit->ScrollX(), 0) << "the path's start is hidden in an edit " << edit->Width() << " wide";
        else
            EXPECT_GT(edit->ScrollX(), 0) << "an edit " << edit->Width() << " wide shows all of the path";
        // The stack dialog is taken back out of the window before both go out of scope.
        t.window->Withdraw(&dialog);
        g_bAnimation.store(1);
    }
    EXPECT_LT(plainWidth, 300) << "a plain question is as narrow as ever";
}
