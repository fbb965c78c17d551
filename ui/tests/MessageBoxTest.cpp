// Message box: every button and key of both forms, the close button, growth for long texts,
// the missing skin strip, and the dialog control factories.
#include "ui/DialogSprite.h"
#include "ui/EditField.h"
#include "ui/FocusIndicate.h"
#include "ui/MessageBox.h"
#include "ui/Slider.h"
#include "ui/StaticText.h"
#include "ui/ToolkitControls.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives each case its own test window, with g_bAnimation set to 0 for the fixture's lifetime. The
// destructor stores 1 back whatever the value was before, and one frame is run before any box is
// made.
struct BoxFixture {
    UiTestWindow t;
    BoxFixture()
    {
        g_bAnimation.store(0);
        t.Frame();
    }
    ~BoxFixture() { g_bAnimation.store(1); }
    // Sends a full left click to the centre of a sprite: a move, a press and a release, all at one
    // point. For a sprite whose window rect is {10, 20, 110, 44}, the point is (60, 32).
    void Click(CSprite* s)
    {
        ASSERT_NE(s, nullptr);
        // The sprite's own box, with its origin at zero, is converted to window coordinates, so
        // the injected point lands on it wherever its parents place it.
        const SRect r = s->LocalToWindowRect({0, 0, s->Width(), s->Height()});
        const SPoint p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        t.Input().InjectMouseMove(p);
        t.Input().InjectButton(platform::MouseButton::Left, true, p);
        t.Input().InjectButton(platform::MouseButton::Left, false, p);
    }
    // One key stroke: a press and a release of the same code, with no clock advance between them.
    void Key(uint32_t k)
    {
        t.Input().InjectKey(k, true);
        t.Input().InjectKey(k, false);
    }
};

} // namespace

// Each case pairs a button set with an input sequence and the value DoModal must return. The table
// gives 1 for Ok, 6 for Yes, 7 for No, and 2 for Cancel and for the close button. Sequences that
// end with a close click tell a key that answered from one that did nothing: "ok: Y means nothing"
// gets 2 from the close button, while "ok: escape answers it" keeps the 1 that Escape set.
TEST(MessageBox, ResultsForEveryButtonAndKey)
{
    enum Input { Enter, EnterThenClose, Escape, ClickOk, ClickYes, ClickNo, ClickCancel, ClickClose, KeyY, KeyN, EscapeThenEnter, EscapeThenClose, KeyYThenClose };
    // what is printed on failure. buttons holds the form flags passed to Create, in some cases
    // combined with kMbDefaultNo, kMbNoDiscards or kMbEscapeCloses.
    struct Case { const char* what; int buttons; Input input; int result; };
    const Case cases[] = {
        {"ok: enter", kMbOk, Enter, 1},
        {"ok: click", kMbOk, ClickOk, 1},
        {"ok: close", kMbOk, ClickClose, 2},
        {"ok: escape answers it", kMbOk, EscapeThenClose, 1},
        {"ok: Y means nothing", kMbOk, KeyYThenClose, 2},
        {"yes/no: click yes", kMbYesNo, ClickYes, 6},
        {"yes/no: enter is yes, the default button", kMbYesNo, EnterThenClose, 6},
        {"yes/no: click no", kMbYesNo, ClickNo, 7},
        {"yes/no: Y", kMbYesNo, KeyY, 6},
        {"yes/no: N", kMbYesNo, KeyN, 7},
        {"yes/no: close", kMbYesNo, ClickClose, 2},
        {"yes/no: escape answers no", kMbYesNo, EscapeThenClose, 7},
        {"yes/no/cancel: click yes", kMbYesNoCancel, ClickYes, 6},
        {"yes/no/cancel: click no", kMbYesNoCancel, ClickNo, 7},
        {"yes/no/cancel: click cancel", kMbYesNoCancel, ClickCancel, 2},
        {"yes/no/cancel: enter is yes", kMbYesNoCancel, EnterThenClose, 6},
        {"yes/no/cancel: Y", kMbYesNoCancel, KeyY, 6},
        {"yes/no/cancel: N", kMbYesNoCancel, KeyN, 7},
        {"yes/no/cancel: escape cancels", kMbYesNoCancel, EscapeThenEnter, 2},
        {"yes/no/cancel: close", kMbYesNoCancel, ClickClose, 2},
        {"no buttons: only close", 8, EscapeThenClose, 2},
        // A question where a hasty Enter must not agree, and Escape means "not now".
        {"no by default: enter is no", kMbYesNo | kMbDefaultNo, EnterThenClose, 7},
        {"no by default: Y still agrees", kMbYesNo | kMbDefaultNo, KeyY, 6},
        {"no by default: click yes", kMbYesNo | kMbDefaultNo, ClickYes, 6},
        {"no by default: escape answers no", kMbYesNo | kMbDefaultNo, EscapeThenClose, 7},
        // A question whose No throws the user's work away: Escape leaves it open.
        {"no discards: escape stays open", kMbYesNo | kMbNoDiscards, EscapeThenClose, 2},
        {"no discards: N still answers", kMbYesNo | kMbNoDiscards, KeyN, 7},
        {"escape closes: escape before enter", kMbYesNo | kMbDefaultNo | kMbEscapeCloses, EscapeThenEnter, 2},
        {"escape closes: close", kMbYesNo | kMbDefaultNo | kMbEscapeCloses, ClickClose, 2},
        {"escape closes: enter is still yes without the other flag", kMbYesNo | kMbEscapeCloses, EnterThenClose, 6},
    };
    // A fresh fixture and box per case, so no focus, result or queued input carries over from the
    // case before.
    for (const Case& c : cases) {
        BoxFixture f;
        CSMessageDlg box;
        ASSERT_TRUE(box.Create(u"Delete the picture?", kMbQuestion, c.buttons)) << c.what;
        // Every box is expected to carry the caption "title", whatever its text or buttons.
        EXPECT_EQ(std::u16string(box.Caption()), u"title");
        f.t.clock.Advance(500);
        switch (c.input) {
        case Enter: f.Key(platform::vk::Return); break;
        case EnterThenClose: f.Key(platform::vk::Return); f.Click(&box.CloseButton()); break;
        case Escape: f.Key(platform::vk::Escape); break;
        // Buttons are found by control id, and each id equals the result its click returns in the
        // table: 1 for Ok, 6 for Yes, 7 for No and 2 for Cancel.
        case ClickOk: f.Click(box.GetControl(1)); break;
        case ClickYes: f.Click(box.GetControl(6)); break;
        case ClickNo: f.Click(box.GetControl(7)); break;
        case ClickCancel: f.Click(box.GetControl(2)); break;
        case ClickClose: f.Click(&box.CloseButton()); break;
        case KeyY: f.Key('Y'); break;
        case KeyN: f.Key('N'); break;
        case EscapeThenEnter: f.Key(platform::vk::Escape); f.Key(platform::vk::Return); break;
        case EscapeThenClose: f.Key(platform::vk::Escape); f.Click(&box.CloseButton()); break;
        case KeyYThenClose: f.Key('Y'); f.Click(&box.CloseButton()); break;
        }
        // All input is queued before DoModal is entered, so the modal call consumes it and returns
        // the answer.
        EXPECT_EQ(box.DoModal(), c.result) << c.what;
    }
}

namespace {

// A box that, on F9, notes where the keys are and how the focus ring shows.
class ProbedBox : public CSMessageDlg {
public:
    // One probe's record: the id of the focused control, or -1 with no focus; whether the focus
    // marker is visible and aimed at that same control; and the marker's resting opacity.
    struct Seen {
        int32_t focusId;
        bool ringShown;
        int ringRest;
    };
    // One entry per probe key, in the order the keys arrive.
    std::vector<Seen> seen;
    // Registers the probe key as an accelerator on the window, but only when the base
    // initialisation succeeded and a window exists. The base result is returned unchanged.
    int OnInitDialog() override
    {
        const int ok = CSMessageDlg::OnInitDialog();
        if (ok && m_window)
            m_window->AddAccelerator(this, kProbe, 0, 0);
        return ok;
    }
    // Every other key goes to the message box as usual. The probe key is recorded and not passed
    // on, so it neither moves the focus nor answers the box.
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override
    {
        if (key != kProbe) {
            CSMessageDlg::OnKeyDown(key, repeat, flags);
            return;
        }
        CMessageSprite* focus = m_window->Focus();
        const CSFocusIndicate* marker = m_window->FocusMarker();
        seen.push_back({focus ? focus->Id() : -1, marker->IsVisible() && marker->Target() == focus,
                        marker->RestingOpacity()});
    }
    static constexpr uint32_t kProbe = platform::vk::F1 + 8;
};

} // namespace

// Each form opens with the keyboard's ring on its default button, and Tab walks the visible
// buttons from there, left to right and round, the same every time: a click on the box's text
// before the Tab (to bring the window to the front) leaves the keys where they were.
TEST(MessageBox, OpensWithTheRingOnTheDefaultButtonAndTabWalksFromThere)
{
    // focus holds one more id than the number of Tabs pressed, since its first entry is the state
    // before any Tab.
    struct Case {
        const char* what;
        int buttons;
        bool clickText;
        std::vector<int32_t> focus; // at the start, then after each Tab
    };
    // Tab wraps round. In yes/no the ring goes 6, 7 and back to 6; with the no default it starts
    // on 7, so the first Tab reaches 6.
    const Case cases[] = {
        {"ok", kMbOk, false, {1, 1}},
        {"yes/no", kMbYesNo, false, {6, 7, 6}},
        {"yes/no, the text clicked first", kMbYesNo, true, {6, 7, 6}},
        {"no by default", kMbYesNo | kMbDefaultNo, false, {7, 6, 7}},
        {"yes/no/cancel", kMbYesNoCancel, false, {6, 7, 2, 6}},
        {"yes/no/cancel, the text clicked first", kMbYesNoCancel, true, {6, 7, 2}},
    };
    for (const Case& c : cases) {
        BoxFixture f;
        ProbedBox box;
        ASSERT_TRUE(box.Create(u"Restore the photos that were open?", kMbQuestion, c.buttons)) << c.what;
        f.t.clock.Advance(500);
        // A click on the text control before any probe, to show that it does not take the
        // keyboard's place.
        if (c.clickText)
            f.Click(box.GetControl(CSMessageDlg::kTextId));
        // The first probe, before any Tab, records where the form opened.
        f.Key(ProbedBox::kProbe);
        // Starts at 1 so that each Tab is followed by exactly one probe, giving focus.size()
        // records in all.
        for (size_t i = 1; i < c.focus.size(); ++i) {
            f.Key(platform::vk::Tab);
            f.Key(ProbedBox::kProbe);
        }
        // The close button ends the modal loop. The probes have been handled by then, and the
        // close click gives the 2 checked next.
        f.Click(&box.CloseButton());
        EXPECT_EQ(box.DoModal(), 2) << c.what;
        // Checked as a precondition, so the indexed loop below never reads past the records.
        ASSERT_EQ(box.seen.size(), c.focus.size()) << c.what;
        for (size_t i = 0; i < c.focus.size(); ++i) {
            SCOPED_TRACE(std::string(c.what) + ", after " + std::to_string(i) + " Tabs");
            EXPECT_EQ(box.seen[i].focusId, c.focus[i]);
            EXPECT_TRUE(box.seen[i].ringShown);
            EXPECT_EQ(box.seen[i].ringRest, CSFocusIndicate::kKeyboardRest) << "a plain ring, not the faint mark";
        }
    }
}

// Enter answers the button the keys are on, wherever Tab took them: a click on the text first
// changes nothing of that.
TEST(MessageBox, EnterAnswersTheButtonTabReached)
{
    // tabs is how many Tabs come before Enter; result is what DoModal must return.
    struct Case { const char* what; int buttons; bool clickText; int tabs; int result; };
    const Case cases[] = {
        {"yes/no, one Tab: no", kMbYesNo, false, 1, 7},
        {"yes/no, the text clicked, one Tab: no", kMbYesNo, true, 1, 7},
        {"yes/no, two Tabs: yes", kMbYesNo, false, 2, 6},
        {"no by default, one Tab: yes", kMbYesNo | kMbDefaultNo, false, 1, 6},
        {"no by default, the text clicked, Enter: no", kMbYesNo | kMbDefaultNo, true, 0, 7},
        {"yes/no/cancel, two Tabs: cancel", kMbYesNoCancel, false, 2, 2},
    };
    for (const Case& c : cases) {
        BoxFixture f;
        CSMessageDlg box;
        ASSERT_TRUE(box.Create(u"Restore the photos that were open?", kMbQuestion, c.buttons)) << c.what;
        f.t.clock.Advance(500);
        if (c.clickText)
            f.Click(box.GetControl(CSMessageDlg::kTextId));
        for (int i = 0; i < c.tabs; ++i)
            f.Key(platform::vk::Tab);
        // Enter answers the focused button. The close click after it lets DoModal return in every
        // case, and it keeps the result that Enter set.
        f.Key(platform::vk::Return);
        f.Click(&box.CloseButton());
        EXPECT_EQ(box.DoModal(), c.result) << c.what;
    }
}

// The answer letters are the first letters of the buttons' own texts: J and N in German.
TEST(MessageBox, AnswerLettersComeFromTheButtonTexts)
{
    // yes and no are the texts the text source gives for "Yes" and "No"; key is the one key
    // pressed, and result the answer expected.
    struct Case { const char* what; const char16_t* yes; const char16_t* no; uint32_t key; int result; };
    // In the second-to-last case the yes text starts with "À", and Y still answers yes.
    const Case cases[] = {
        {"German: J is yes", u"Ja", u"Nein", 'J', 6},
        {"German: N is no", u"Ja", u"Nein", 'N', 7},
        {"German: Y means nothing", u"Ja", u"Nein", 'Y', 2},
        {"English: Y is yes", u"Yes", u"No", 'Y', 6},
        {"French: O is yes", u"Oui", u"Non", 'O', 6},
        {"no letter to take: the English one", u"\u00c0 voir", u"No", 'Y', 6},
    };
    // The text source is a lambda without captures, so it reaches the case being run through this
    // static, which is set before each box is made.
    static const Case* current = nullptr;
    for (const Case& c : cases) {
        current = &c;
        // Only the keys "Yes" and "No" are replaced; every other key comes back as it was passed.
        SetUiTextSource([](const char16_t* key) -> const char16_t* {
            const std::u16string_view k(key);
            return k == u"Yes" ? current->yes : k == u"No" ? current->no : key;
        });
        {
            BoxFixture f;
            CSMessageDlg box;
            ASSERT_TRUE(box.Create(u"Save the changes?", kMbQuestion, kMbYesNo)) << c.what;
            f.t.clock.Advance(500);
            // The close button after the key: a key that answered has set the result first.
            f.Key(c.key);
            f.Click(&box.CloseButton());
            EXPECT_EQ(box.DoModal(), c.result) << c.what;
        }
        // Cleared after every case, so nothing outside this test calls the lambda, whose static
        // pointer refers to this test's local table.
        SetUiTextSource(nullptr);
    }
}

// The surplus d is the rendered text height plus 10, minus the label's height from Create. With a
// text image 130 high and a label 40 high, d = 100: the box grows by 100 with its top unchanged,
// the label grows by 100, and the Ok and Yes buttons move down 100. A short text gives d = 0, and
// nothing moves.
TEST(MessageBox, LongTextsGrowTheBoxDownwardsByTheSurplus)
{
    BoxFixture f;
    std::u16string longText;
    // Sixty repeats of an eleven-character phrase make 660 characters, enough to wrap over many
    // lines.
    for (int i = 0; i < 60; ++i)
        longText += u"many words ";
    struct Case { const char16_t* text; bool grows; };
    const Case cases[] = {{u"Short.", false}, {longText.c_str(), true}};
    for (const Case& c : cases) {
        CSMessageDlg box;
        ASSERT_TRUE(box.Create(c.text, kMbInformation, kMbOk));
        // These rects come from Create and are taken before OnInitDialog. OnInitDialog is called
        // directly here, without DoModal, and it does the growing.
        const SRect before = box.Rect();
        auto* label = dynamic_cast<CSStaticText*>(box.GetControl(CSMessageDlg::kTextId));
        ASSERT_NE(label, nullptr);
        const SRect labelBefore = label->Rect();
        const SRect okBefore = box.GetControl(1)->Rect();
        ASSERT_TRUE(box.OnInitDialog());
        const int textHeight = label->TextImage().height;
        const int d = c.grows ? textHeight + 10 - labelBefore.Height() : 0;
        if (c.grows) {
            EXPECT_GT(d, 0);
        }
        EXPECT_EQ(box.Rect().top, before.top);
        EXPECT_EQ(box.Rect().Height(), before.Height() + d);
        EXPECT_EQ(label->Rect().Height(), labelBefore.Height() + d);
        EXPECT_EQ(box.GetControl(1)->Rect().top, okBefore.top + d);
        // The hidden Yes button moves down by the same surplus as the visible Ok.
        EXPECT_EQ(box.GetControl(6)->Rect().top, okBefore.top + d);
        EXPECT_TRUE(box.GetControl(1)->IsVisible());
        // An Ok form shows only Ok.
        EXPECT_FALSE(box.GetControl(6)->IsVisible());
        EXPECT_FALSE(box.GetControl(7)->IsVisible());
    }
    CSMessageDlg question;
    ASSERT_TRUE(question.Create(u"Sure?", kMbQuestion, kMbYesNo));
    ASSERT_TRUE(question.OnInitDialog());
    // A yes/no form shows Yes and No and hides Ok and Cancel.
    EXPECT_FALSE(question.GetControl(1)->IsVisible());
    EXPECT_TRUE(question.GetControl(6)->IsVisible());
    EXPECT_TRUE(question.GetControl(7)->IsVisible());
    EXPECT_FALSE(question.GetControl(2)->IsVisible());
    // Three buttons side by side, apart, inside the box, on the row of the others.
    CSMessageDlg three;
    ASSERT_TRUE(three.Create(u"Save?", kMbQuestion, kMbYesNoCancel));
    ASSERT_TRUE(three.OnInitDialog());
    EXPECT_FALSE(three.GetControl(1)->IsVisible());
    const SRect yes = three.GetControl(6)->Rect(), no = three.GetControl(7)->Rect(), cancel = three.GetControl(2)->Rect();
    for (int id : {6, 7, 2})
        EXPECT_TRUE(three.GetControl(id)->IsVisible()) << id;
    EXPECT_GT(no.left, yes.right);
    EXPECT_GT(cancel.left, no.right);
    // The left edges are evenly spaced: the gap from Yes to No equals the gap from No to Cancel.
    EXPECT_EQ(no.left - yes.left, cancel.left - no.left);
    EXPECT_GE(yes.left, 0);
    // The row stays within the box: Yes starts at or right of the left edge, and Cancel ends at or
    // before the box's width.
    EXPECT_LE(cancel.right, three.Rect().Width());
    EXPECT_EQ(yes.top, cancel.top);
    EXPECT_EQ(no.top, cancel.top);
    // Texts beyond 1023 characters are cut with "..".
    std::u16string huge(3000, u'x');
    CSMessageDlg box;
    // The 3000 characters are cut to 1023: 1021 of the x's followed by "..".
    ASSERT_TRUE(box.Create(huge.c_str(), kMbInformation, kMbOk));
    const std::u16string kept = box.Text();
    EXPECT_EQ(kept.size(), 1023u);
    EXPECT_EQ(kept.substr(1021), u"..");
}

namespace {
// An image source that reports failure, 0, for messagebox.png in the skin folder and passes every
// other request to DrawnUiImage.
int NoSkinMessageBox(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    if (folder == UiImageFolder::Skin && std::u16string_view(name) == u"messagebox.png")
        return 0;
    return DrawnUiImage(folder, name, out);
}
} // namespace

TEST(MessageBox, WithoutTheSkinStripNothingIsShownAndTheAnswerIsMinusOne)
{
    BoxFixture f;
    SetUiImageSource(&NoSkinMessageBox);
    // Reset after installing the source, so the shared images are loaded again through it.
    ResetSharedUiImages();
    // With no strip, SpriteMessageBox returns -1 and leaves no modal box on the window.
    EXPECT_EQ(SpriteMessageBox(u"Overwrite?", kMbWarning, kMbYesNo), -1);
    EXPECT_EQ(f.t.window->TopModal(), nullptr);
    // The normal source and a second reset, so later tests draw with the usual strip.
    SetUiImageSource(&DrawnUiImage);
    ResetSharedUiImages();
}

TEST(MessageBox, IconFrameByKindAndNoneOutsideTheRange)
{
    BoxFixture f;
    // Draws a box of the given kind into its own image, under its lock, and returns one pixel's
    // colour, or 0xDEAD when the draw left no image.
    auto iconPixel = [&](int kind) {
        CSMessageDlg box;
        EXPECT_TRUE(box.Create(u"x", kind, kMbOk));
        // Made visible, given buffers and marked all dirty before OnDraw, so that the draw covers
        // the whole box.
        box.SetVisible(1);
        EXPECT_TRUE(box.EnsureBuffers());
        box.SetAllDirty(1);
        platform::ScopedLock lock(box.Lock());
        box.OnDraw(0);
        if (!box.Image().data)
            return uint32_t(0xDEAD);
        // Inside the icon disc, clear of its mark: (10 + 20, 40 + 32).
        const uint8_t* p = box.Image().data + (size_t(72) * box.Image().width + 30) * 4;
        // Packs the pixel's first three bytes into one value; the fourth byte, alpha, is left out.
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    };
    // Kind 7 sets the reference for no icon, and -1 must draw the same. Kinds 0 to 3 must each
    // differ from it and from one another.
    const uint32_t none = iconPixel(7);
    EXPECT_EQ(iconPixel(-1), none);
    std::vector<uint32_t> seen;
    for (int kind = 0; kind < 4; ++kind) {
        const uint32_t p = iconPixel(kind);
        EXPECT_NE(p, none) << kind;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), p), 0) << "each kind its own frame " << kind;
        seen.push_back(p);
    }
}

// After registration the dialog maps class names to control types: an "Edit" record becomes a
// CEditSprite holding the record's text, and a "msctls_trackbar32" record becomes a CSliderSprite.
TEST(ToolkitControls, TemplatesMakeEditFieldsAndSliders)
{
    BoxFixture f;
    RegisterToolkitControls();
    auto record = [](const char16_t* cls, const char16_t* text, int id, SRect r) {
        DialogControlRecord rec;
        rec.kind = DialogControlKind(cls);
        SetDialogControlText(rec, text);
        rec.controlId = id;
        rec.rect = r;
        return rec;
    };
    CDialogSprite d;
    ASSERT_TRUE(d.CreateFromRecords(300, {record(u"Edit", u"start", 20, {10, 40, 200, 64}),
                                          record(u"msctls_trackbar32", u"", 21, {10, 70, 300, 90})},
                                    u"Test", 320, 120, 0, 0, 0, 0));
    auto* edit = dynamic_cast<CEditSprite*>(d.GetControl(20));
    auto* slider = dynamic_cast<CSliderSprite*>(d.GetControl(21));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(std::u16string(edit->GetText()), u"start");
    // The record rect {10, 70, 300, 90} gives a width of 300 - 10 = 290.
    EXPECT_EQ(slider->Rect().Width(), 290);
    int32_t value = 0;
    // value is bound to control 21 as an int, and UpdateData(1) copies the slider's position, 42,
    // into it.
    d.BindControl(21, &value, kBindInt, 0, 0);
    slider->SetRange(0, 100, 42, 1, u"");
    ASSERT_TRUE(d.UpdateData(1));
    EXPECT_EQ(value, 42);
}
