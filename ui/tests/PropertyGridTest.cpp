// The property grid: rows from the add operations, the editor chosen by kind and range,
// commits with their message and error boxes, the choice menu, presses on values and drawing.
#include "ui/DialogSprite.h"
#include "ui/MessageBox.h"
#include "ui/PropertyList.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Tests a property grid by placing it in a recording owner sprite and driving it through its add
// calls, BeginEdit and CommitEdit, its mouse and key handlers, injected input and menu command
// messages. GridFixture turns animation off, routes the grid's error boxes through RecordBox into
// g_boxes and supplies English texts for the two message keys. After each step a test can count
// the MSG_PROP_COMMIT messages and read the exact box text. Rows are read back through Item as
// CPropItem nodes, and the tests check or set their value, known, selectedChoice, editMark and
// enabled fields directly before a frame.
std::vector<std::u16string> g_boxes;

// Answers the two keys the error boxes use and returns any other key unchanged; the grid fills the
// %d marks, as the range texts expected later show.
const char16_t* EnglishTexts(const char16_t* key)
{
    const std::u16string k(key);
    if (k == u"propUpdateErr")
        return u"This value cannot be used here.";
    if (k == u"dlgUpdateRange")
        return u"Please enter a number from %d to %d.";
    return key;
}

// Receives each error box the grid raises: it must be an error with an OK button, its text is
// kept, and 1 is returned at once.
int RecordBox(const char16_t* text, int kind, int buttons)
{
    EXPECT_EQ(kind, kMbError);
    EXPECT_EQ(buttons, kMbOk);
    g_boxes.push_back(text);
    return 1;
}

struct GridFixture {
    UiTestWindow t;
    TestSprite* owner;
    CSPropertyList* grid;

    GridFixture()
    {
        // Animation is off and the box record is emptied before each fixture's sprites are made.
        g_bAnimation.store(0);
        g_boxes.clear();
        owner = new TestSprite(0xFF202020, true);
        owner->SetAutoDelete(1);
        EXPECT_TRUE(owner->Create(nullptr, t.window.get(), 0, 10, 0, 0, 600, 400));
        t.window->AddTopLevel(owner);
        grid = new CSPropertyList;
        grid->SetAutoDelete(1);
        EXPECT_TRUE(grid->Create(owner, nullptr, 7, 1, 0, 0, 400, 300));
        owner->AddChild(grid);
        grid->SetPos(0, 0, 400, 300);
        // Error boxes go to RecordBox, which returns without waiting for any input.
        grid->m_errorBox = &RecordBox;
        SetUiTextSource(&EnglishTexts);
    }
    // Clears the text source this fixture installed.
    ~GridFixture() { SetUiTextSource(nullptr); }
    // Returns null when the row's node is not a CPropItem.
    CPropItem* Item(int row) { return dynamic_cast<CPropItem*>(grid->Row(row).node); }
    // Pumps, then counts every MSG_PROP_COMMIT the owner has received so far, not only the new
    // ones.
    int Commits()
    {
        t.Pump();
        return int(std::count(owner->codes.begin(), owner->codes.end(), MSG_PROP_COMMIT));
    }
};

// Keeps the low byte of each char16_t, which is enough for the ASCII texts compared here.
std::string Narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

} // namespace

TEST(PropertyGrid, AddOperationsMakeRowsWithTheirTexts)
{
    GridFixture f;
    // midnight has hour 0 but 30 minutes, and its row still shows only the date; none, with every
    // field 0, is an unknown date.
    PropDate noon{2024, 3, 5, 14, 7, 9}, midnight{2024, 3, 5, 0, 30, 0}, none{};
    // added is what the add call returned, value is the row text expected or null when no row
    // should exist, and known is the item's expected known flag.
    struct Case { const char* what; int added; const char* value; int known; };
    std::vector<Case> cases;
    auto add = [&](const char* what, int added, const char* value, int known) {
        cases.push_back({what, added, value, known});
    };
    add("uint", f.grid->AddUIntProperty(1, 42, u"Width", nullptr, 0, false), "42", 1);
    add("uint unknown hidden", f.grid->AddUIntProperty(2, 0, u"Height", nullptr, 0, false), nullptr, 0);
    add("uint unknown shown", f.grid->AddUIntProperty(3, 0, u"Height", nullptr, 0, true), "0", 0);
    add("int", f.grid->AddIntProperty(4, -7, u"Bias", nullptr, 0, false), "-7", 1);
    add("text", f.grid->AddTextProperty(5, u"Canon", u"Make", nullptr, false), "Canon", 1);
    add("text empty hidden", f.grid->AddTextProperty(6, u"", u"Model", nullptr, false), nullptr, 0);
    add("date with time", f.grid->AddDateProperty(7, noon, u"Taken", nullptr, false), "2024-03-05 14:07:09", 1);
    add("date at hour 0", f.grid->AddDateProperty(8, midnight, u"Taken", nullptr, false), "2024-03-05", 1);
    add("date unknown", f.grid->AddDateProperty(9, none, u"Taken", nullptr, true), "Unknown", 0);
    // 4/1000 reduces to 1/250, while a value of 1 or more is written as a decimal, so 28/10 reads
    // 2.8.
    add("rational below 1", f.grid->AddRationalProperty(10, u"Exposure", nullptr, false, 4, 1000), "1/250", 1);
    add("rational above 1", f.grid->AddRationalProperty(11, u"F", nullptr, false, 28, 10), "2.8", 1);
    add("rational 0", f.grid->AddRationalProperty(12, u"Bias", nullptr, false, 0, 3), "0", 1);
    // A zero denominator counts as unknown, and with show false no row is added.
    add("rational unknown hidden", f.grid->AddRationalProperty(13, u"Bias", nullptr, false, 1, 0), nullptr, 0);
    add("choice unset hidden", f.grid->AddChoiceProperty(14, u"Flash", u"Off^0|On^1", -1, nullptr, false), nullptr, 0);
    // The set choice adds a row whose value text is empty at this point; its three choices are
    // checked after Rebuild.
    add("choice", f.grid->AddChoiceProperty(15, u"Flash", u"Off^0|On^1|Red eye^2", 1, nullptr, false), "", 1);
    f.grid->Rebuild();
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each add returns 1 exactly when a row is expected.
        EXPECT_EQ(c.added, c.value ? 1 : 0);
        if (!c.value)
            continue;
        // Only added properties take a row, so row advances only for those.
        CPropItem* item = f.Item(row++);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Narrow(item->value), c.value);
        EXPECT_EQ(item->known, c.known);
    }
    EXPECT_EQ(f.grid->RowCount(), row);
    EXPECT_EQ(f.Item(row - 1)->choices.size(), 3u);
    f.t.Frame(); // every row draws
}

TEST(PropertyGrid, EditorByKindAndRange)
{
    GridFixture f;
    // In the text cases, minimum holds the editor's length limit and maximum the filter asked for.
    struct Case { int kind, minimum, maximum, mode, filter; const char* allowed; };
    // Narrow ranges such as 0..100 or -5..5 refuse a text edit, while 0..0xFFFFFE and the signed
    // ranges shown get a digit-and-sign editor; a text row asking for kFilterAllowed gets
    // kFilterAny.
    const Case cases[] = {
        {CPropItem::kUnsigned, 0, 0xFFFFFE, CSPropertyList::kEditText, CEditSprite::kFilterAllowed, "0123456789-+"},
        {CPropItem::kUnsigned, 0, 100, CSPropertyList::kEditRefused, -1, nullptr},
        {CPropItem::kSigned, -2147483647, 2147483647, CSPropertyList::kEditText, CEditSprite::kFilterAllowed, "0123456789-+"},
        {CPropItem::kSigned, 0, 2147483647, CSPropertyList::kEditText, CEditSprite::kFilterAllowed, "0123456789-+"},
        {CPropItem::kSigned, -5, 5, CSPropertyList::kEditRefused, -1, nullptr},
        {CPropItem::kRational, 0, 0, CSPropertyList::kEditText, CEditSprite::kFilterAllowed, "0123456789-+./"},
        {CPropItem::kText, 255, CEditSprite::kFilterAscii, CSPropertyList::kEditText, CEditSprite::kFilterAscii, nullptr},
        {CPropItem::kText, 40, CEditSprite::kFilterAllowed, CSPropertyList::kEditText, CEditSprite::kFilterAny, nullptr},
        {CPropItem::kChoice, 0, 0, CSPropertyList::kEditChoice, -1, nullptr},
    };
    for (const Case& c : cases) {
        // One text row is rebuilt per case and its kind and range overwritten, so only these
        // fields decide the editor.
        f.grid->RemoveAll();
        f.grid->AddTextProperty(1, u"x", u"Row", nullptr, true);
        f.grid->Rebuild();
        CPropItem* item = f.Item(0);
        item->kind = c.kind;
        item->minimum = c.minimum;
        item->maximum = c.maximum;
        // Every row gets choices, but they matter only when the kind is kChoice.
        item->SetChoices(u"A^1|B^2");
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " range " << c.minimum << ".." << c.maximum);
        // BeginEdit returns the item even when the mode refuses an edit.
        EXPECT_EQ(f.grid->BeginEdit(0), item);
        EXPECT_EQ(f.grid->EditMode(), c.mode);
        // The text editor is visible only in text mode.
        EXPECT_EQ(f.grid->Editor().IsVisible() != 0, c.mode == CSPropertyList::kEditText);
        if (c.filter >= 0) {
            EXPECT_EQ(f.grid->Editor().m_filter, c.filter);
        }
        if (c.allowed) {
            EXPECT_EQ(Narrow(f.grid->Editor().m_allowed), c.allowed);
        }
        if (c.kind == CPropItem::kText) {
            EXPECT_EQ(f.grid->Editor().m_maxLength, c.minimum);
        }
        if (c.mode == CSPropertyList::kEditChoice) {
            ASSERT_EQ(f.grid->ChoiceMenu().Count(), 2);
            // With choices A^1|B^2 the second entry has command 1002; the choice test also uses
            // 1002 for the entry written ^2.
            EXPECT_EQ(f.grid->ChoiceMenu().Item(1).commandId, 1002);
        }
        // -1 ends any edit in progress.
        f.grid->BeginEdit(-1);
        EXPECT_EQ(f.grid->Edited(), nullptr);
        // The choice menu is closed every round, whether or not it opened.
        f.grid->ChoiceMenu().Close(0);
    }
}

TEST(PropertyGrid, CommitsCheckTheEntryAfterTellingTheParent)
{
    GridFixture f;
    // Rows 0 to 3 hold a rational 1/60, an unsigned 5, a signed 5 and a text.
    f.grid->AddRationalProperty(1, u"Exposure", nullptr, false, 1, 60);
    f.grid->AddUIntProperty(2, 5, u"Count", nullptr, 0, false);
    f.grid->AddIntProperty(3, 5, u"Shift", nullptr, 0, false);
    f.grid->AddTextProperty(4, u"old", u"Note", nullptr, false);
    f.grid->Rebuild();
    struct Case { int row; const char16_t* typed; int result; const char* value; const char* box; };
    // The cases run in order on the same rows, so a refused entry leaves the value stored by the
    // case before it: after 3/0 the row still reads 0. 16777215 is one past the unsigned maximum
    // 16777214 and -2147483648 one below the signed minimum, so both bring up the range box.
    const Case cases[] = {
        {0, u"0.004", 1, "1/250", nullptr},
        {0, u"2.5", 1, "2.5", nullptr},
        {0, u"0", 1, "0", nullptr},
        {0, u"3/0", 0, "0", "This value cannot be used here."},
        {1, u"16777215", 0, "5", "Please enter a number from 0 to 16777214."},
        {1, u"-", 0, "5", "This value cannot be used here."},
        {1, u"300", 1, "300", nullptr},
        {2, u"-2147483648", 0, "5", "Please enter a number from -2147483647 to 2147483647."},
        {2, u"-12", 1, "-12", nullptr},
        {3, u"new text", 1, "new text", nullptr},
    };
    int commits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.typed));
        g_boxes.clear();
        // Every row here can be edited, so BeginEdit returns its item.
        ASSERT_NE(f.grid->BeginEdit(c.row), nullptr);
        f.grid->Editor().SetText(c.typed);
        // CommitEdit returns 1 when the text is stored and 0 when it is refused with a box.
        EXPECT_EQ(f.grid->CommitEdit(), c.result);
        EXPECT_EQ(f.Commits(), ++commits); // posted first, whatever the entry
        EXPECT_EQ(Narrow(f.Item(c.row)->value), c.value);
        ASSERT_EQ(g_boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(Narrow(g_boxes[0]), c.box);
        }
        f.grid->BeginEdit(-1); // ends the edit: commits (and reports) once more
        ++commits;
        g_boxes.clear();
    }
    // Without an edit the commit only reports, with no item.
    EXPECT_EQ(f.grid->CommitEdit(), 1);
    f.t.Pump();
    // The last commit's parameter is 0 because no item was being edited.
    EXPECT_EQ(f.owner->params.back(), 0);
}

TEST(PropertyGrid, ChoosingFromTheMenuStoresTheChoice)
{
    GridFixture f;
    f.grid->AddChoiceProperty(1, u"Flash", u"Off^0|On^1|Red eye^2", 0, nullptr, false);
    f.grid->Rebuild();
    ASSERT_NE(f.grid->BeginEdit(0), nullptr);
    EXPECT_EQ(f.grid->EditMode(), CSPropertyList::kEditChoice);
    SpriteMessage m;
    m.code = MSG_MENU_COMMAND;
    // 1002 names the entry written Red eye^2.
    m.param1 = 1002;
    f.grid->OnSpriteMessage(&m);
    CPropItem* item = f.Item(0);
    // The stored choice is 2 with its label as the value; choosing also ends the edit and posts
    // one commit.
    EXPECT_EQ(item->selectedChoice, 2);
    EXPECT_EQ(Narrow(item->value), "Red eye");
    EXPECT_EQ(f.grid->Edited(), nullptr);
    EXPECT_EQ(f.Commits(), 1);
    f.grid->ChoiceMenu().Close(0);
}

TEST(PropertyGrid, PressesOnMarkedValuesEditAndElsewhereEnd)
{
    GridFixture f;
    f.grid->AddIntProperty(1, 5, u"Shift", nullptr, 0, false);
    f.grid->AddIntProperty(2, 6, u"Other", nullptr, 0, false);
    f.grid->Rebuild();
    // Only row 0 is marked for editing.
    f.Item(0)->editMark = 1;
    // After the frame lays out the rows, y 10 and 30 fall in rows 0 and 1, x 150 in the value
    // column and x 50 in the label column.
    f.t.Frame();
    struct Case { int x, y; bool editing; int commits; };
    const Case cases[] = {
        {150, 10, true, 0},   // the value of the marked row: edit starts
        {150, 10, false, 1},  // a press in the list while editing only ends the edit
        {50, 10, false, 1},   // the label column: nothing to end, nothing starts
        {150, 30, false, 1},  // an unmarked row is not edited
        {150, 10, true, 1},
        {50, 10, false, 2},   // the label column ends it
    };
    // Each press is followed by a release at the same point, and commits is the running total.
    for (const Case& c : cases) {
        f.grid->OnLButtonDown(c.x, c.y, 0);

        f.grid->OnLButtonUp(c.x, c.y, 0);
        EXPECT_EQ(f.grid->Edited() != nullptr, c.editing) << c.x << "," << c.y;
        EXPECT_EQ(f.Commits(), c.commits) << c.x << "," << c.y;
    }
    f.Item(0)->enabled = 0; // a disabled row is never edited
    // This presses the value of the marked row that is now disabled.
    f.grid->OnLButtonDown(150, 10, 0);
    EXPECT_EQ(f.grid->Edited(), nullptr);
}

TEST(PropertyGrid, EnterOrF2OnAMarkedRowEditsAndEnterCommits)
{
    // F2 is the key code after F1.
    constexpr uint32_t kF2 = platform::vk::F1 + 1;
    struct Case {
        const char* why;
        int row;              // selected before the key
        uint32_t key;
        bool editing;         // an edit runs after the key
        bool passedOn;        // the owner heard the key
    };
    const Case cases[] = {
        {"Enter on a marked row", 0, platform::vk::Return, true, false},
        {"F2 on a marked row", 0, kF2, true, false},
        {"Enter on an unmarked row goes to the owner", 1, platform::vk::Return, false, true},
        {"F2 on an unmarked row", 1, kF2, false, false},
        {"Enter on a disabled row", 2, platform::vk::Return, false, true},
        {"Enter with nothing chosen", -1, platform::vk::Return, false, true},
    };
    // Each case gets a fresh fixture, so keys passed on in an earlier case cannot remain in
    // owner->keys.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GridFixture f;
        f.grid->AddIntProperty(1, 5, u"Shift", nullptr, 0, false);
        f.grid->AddIntProperty(2, 6, u"Other", nullptr, 0, false);
        f.grid->AddIntProperty(3, 7, u"Off", nullptr, 0, false);
        f.grid->Rebuild();
        // Row 0 is marked, row 1 unmarked, and row 2 marked but disabled.
        f.Item(0)->editMark = 1;
        f.Item(2)->editMark = 1;
        f.Item(2)->enabled = 0;
        f.t.Frame();
        // A row of -1 selects nothing.
        f.grid->SetSelection(c.row, true, false);
        f.grid->OnKeyDown(c.key, 1, 0);
        EXPECT_EQ(f.grid->Edited() != nullptr, c.editing);
        EXPECT_EQ(f.grid->Editor().IsVisible() != 0, c.editing);
        // Enter that starts no edit reaches the owner, while F2 on an unmarked row does not.
        EXPECT_EQ(!f.owner->keys.empty(), c.passedOn);
    }
}

TEST(PropertyGrid, KeysInTheEditorCommitOrDropTheValue)
{
    struct Case {
        const char* why;
        const char16_t* typed;
        uint32_t key;
        const char* value;   // the row's value afterwards
        bool editing;        // still editing (a refused value)
        int commits;
        size_t boxes;
    };
    const Case cases[] = {
        {"Enter stores a number", u"42", platform::vk::Return, "42", false, 1, 0},
        {"Escape drops it", u"42", platform::vk::Escape, "5", false, 0, 0},
        {"Enter on no number keeps the editor open", u"-", platform::vk::Return, "5", true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GridFixture f;
        f.grid->AddIntProperty(1, 5, u"Shift", nullptr, 0, false);
        f.grid->Rebuild();
        f.Item(0)->editMark = 1;
        f.t.Frame();
        f.grid->SetSelection(0, true, false);
        // Enter on the selected marked row opens the editor.
        f.grid->OnKeyDown(platform::vk::Return, 1, 0);
        ASSERT_NE(f.grid->Edited(), nullptr);
        // The editor holds the value chosen whole: typing replaces it.
        for (const char16_t* p = c.typed; *p; ++p)
            f.grid->Editor().OnChar(*p, 1, 0);
        f.grid->Editor().OnKeyDown(c.key, 1, 0); // the editor hands Enter to the list
        // Keys other than Enter are sent to the list itself as well.
        if (c.key != platform::vk::Return)
            f.grid->OnKeyDown(c.key, 1, 0);
        EXPECT_EQ(Narrow(f.Item(0)->value), c.value);
        EXPECT_EQ(f.grid->Edited() != nullptr, c.editing);
        // A refused Enter still posts its commit, then shows one box and keeps the editor open.
        EXPECT_EQ(f.Commits(), c.commits);
        EXPECT_EQ(g_boxes.size(), c.boxes);
        EXPECT_TRUE(f.owner->keys.empty()) << "the list's own Enter does not close a dialog";
    }
}

TEST(PropertyGrid, AChoiceMenuTakesKeysHoweverItWasOpened)
{
    // The row's value is pressed with the mouse, or the row chosen and F2 pressed; either way
    // Down and Enter on the keyboard choose the next entry.
    for (const bool byMouse : {false, true}) {
        SCOPED_TRACE(byMouse ? "opened by a press" : "opened by F2");
        GridFixture f;
        f.grid->AddChoiceProperty(1, u"Flash", u"Off^0|On^1|Red eye^2", 0, nullptr, false);
        f.grid->Rebuild();
        f.Item(0)->editMark = 1;
        f.t.Frame();
        // Half a row down is the middle of row 0; x 200 is in its value column and x 10 in its
        // label.
        const int y = f.grid->m_rowHeight / 2;
        const SPoint at = f.grid->LocalToWindowPoint({200, y});
        if (byMouse) {
            // A press and release on the value opens the choice menu directly.
            f.t.Input().InjectButton(platform::MouseButton::Left, true, {at.x, at.y});
            f.t.Pump();
            f.t.Input().InjectButton(platform::MouseButton::Left, false, {at.x, at.y});
        } else {
            // A click on the label selects the row without editing, and F2 then opens the menu.
            f.t.Input().InjectButton(platform::MouseButton::Left, true, {10, at.y});
            f.t.Pump();
            f.t.Input().InjectButton(platform::MouseButton::Left, false, {10, at.y});
            f.t.Pump();
            f.t.Input().InjectKey(platform::vk::F1 + 1, true);
            f.t.Input().InjectKey(platform::vk::F1 + 1, false);
        }
        f.t.Pump();
        ASSERT_EQ(f.grid->EditMode(), CSPropertyList::kEditChoice);
        // Ten frames pass before any key is sent.
        for (int i = 0; i < 10; ++i)
            f.t.Frame();
        for (uint32_t key : {platform::vk::Down, platform::vk::Down, platform::vk::Return}) {
            f.t.Input().InjectKey(key, true);
            f.t.Pump();
            f.t.Input().InjectKey(key, false);
            f.t.Pump();
            for (int i = 0; i < 5; ++i) // past the window's filter of repeated keys
                f.t.Frame();
        }
        // Frames and pumps go on, up to 30 rounds, until the choice moves from 0.
        for (int i = 0; i < 30 && f.Item(0)->selectedChoice == 0; ++i)
            f.t.Frame(), f.t.Pump();
        // Two Downs and Enter end on the second entry, choice 1.
        EXPECT_EQ(f.Item(0)->selectedChoice, 1) << "the keys reached the menu";
        EXPECT_EQ(f.grid->Edited(), nullptr);
        f.grid->ChoiceMenu().Close(0);
    }
}

TEST(PropertyGrid, AfterAChoiceTheKeysAreTheListsAndTheMenuMarksTheValue)
{
    // A form's choice row: its menu shows the value the row holds with the check mark; once a
    // choice is made (by the keys or by a click) the keys walk the rows again, and Enter on the
    // choice row opens its menu once more instead of reaching the form (its OK).
    for (const bool byClick : {false, true}) {
        SCOPED_TRACE(byClick ? "chosen by a click" : "chosen by the keys");
        GridFixture f;
        f.grid->AddChoiceProperty(1, u"Flash", u"Off^0|On^1|Red eye^2", 0, nullptr, false);
        f.grid->AddIntProperty(2, 6, u"Width", nullptr, 0, false);
        f.grid->AddIntProperty(3, 7, u"Height", nullptr, 0, false);
        f.grid->Rebuild();
        for (int row = 0; row < 3; ++row)
            f.Item(row)->editMark = 1;
        f.t.Frame();
        // Each key comes 150 later on the test clock than the last, is pressed and released, then
        // pumped with six frames.
        auto key = [&](uint32_t k) {
            f.t.clock.Advance(150);
            f.t.Input().InjectKey(k, true);
            f.t.Input().InjectKey(k, false);
            f.t.Pump();
            for (int i = 0; i < 6; ++i)
                f.t.Frame(), f.t.Pump();
        };
        CSMenu& menu = f.grid->ChoiceMenu();
        // Returns the indices of the menu entries shown with a check mark.
        auto checked = [&] {
            std::vector<int> rows;
            for (int i = 0; i < menu.Count(); ++i)
                if (menu.Item(i).checked)
                    rows.push_back(i);
            return rows;
        };
        // This is the value column of row 0, in window coordinates.
        const SPoint at = f.grid->LocalToWindowPoint({200, f.grid->m_rowHeight / 2});
        f.t.Input().InjectButton(platform::MouseButton::Left, true, {at.x, at.y});
        f.t.Input().InjectButton(platform::MouseButton::Left, false, {at.x, at.y});
        f.t.Pump();
        for (int i = 0; i < 10; ++i)
            f.t.Frame(), f.t.Pump();
        ASSERT_TRUE(menu.IsVisible());
        EXPECT_EQ(checked(), std::vector<int>{0}) << "Off, the row's value, is marked";
        if (byClick) {
            // The point is ten pixels into the second entry, counted from its top.
            const SPoint item = menu.LocalToWindowPoint({30, menu.ItemY(1) + 10});
            // The pointer moves there first, then is pressed and released.
            f.t.Input().InjectMouseMove({item.x, item.y});
            f.t.Input().InjectButton(platform::MouseButton::Left, true, {item.x, item.y});
            f.t.Input().InjectButton(platform::MouseButton::Left, false, {item.x, item.y});
            f.t.Pump();
        } else {
            key(platform::vk::Down);
            key(platform::vk::Down);
            key(platform::vk::Return);
        }
        // Up to 20 rounds are allowed for the menu to close.
        for (int i = 0; i < 20 && menu.IsVisible(); ++i)
            f.t.Frame(), f.t.Pump();
        ASSERT_FALSE(menu.IsVisible());
        EXPECT_EQ(f.Item(0)->selectedChoice, 1);
        EXPECT_EQ(f.t.window->Focus(), f.grid) << "the keys are the list's again";
        key(platform::vk::Down);
        EXPECT_EQ(f.grid->Selected(), 1) << "Down walks the rows";
        key(platform::vk::Up);
        EXPECT_EQ(f.grid->Selected(), 0) << "Up walks back";
        // Enter on the choice row reopens its menu and does not reach the owner.
        key(platform::vk::Return);
        EXPECT_TRUE(menu.IsVisible()) << "Enter on the choice row opens its menu again";
        EXPECT_TRUE(f.owner->keys.empty()) << "no Enter reached the form";
        EXPECT_EQ(checked(), std::vector<int>{1}) << "On, the value chosen, is marked";
        key(platform::vk::Escape);
        EXPECT_FALSE(menu.IsVisible());
        EXPECT_EQ(f.t.window->Focus(), f.grid);
        EXPECT_EQ(f.Item(0)->selectedChoice, 1) << "Escape keeps the value";
    }
}

namespace {

// The drawn images with a plain magenta square for the edit pencil, so that it can be found.
int WithMarkedPencil(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    // Only propedit.png is replaced; a null name goes straight to the drawn images.
    if (name && std::u16string(name) == u"propedit.png") {
        if (!AllocImage8(out, 16, 16))
            return 0;
        // Every pixel gets the same four bytes, so any sampled pixel of the pencil reads alike.
        for (uint32_t i = 0; i < out.pixelCount; ++i) {
            uint8_t* p = out.data + size_t(i) * 4;
            p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
        }
        return 1;
    }
    return DrawnUiImage(folder, name, out);
}

} // namespace

TEST(PropertyGrid, ThePencilShowsOnlyOnRowsThatCanBeEdited)
{
    GridFixture f;
    // The source is set before the new grid is created, so that grid loads the magenta pencil.
    SetUiImageSource(&WithMarkedPencil);
    auto* grid = new CSPropertyList;
    grid->SetAutoDelete(1);
    ASSERT_TRUE(grid->Create(f.owner, nullptr, 8, 1, 0, 0, 400, 300));
    f.owner->AddChild(grid);
    grid->SetPos(0, 0, 400, 300);
    // The fixture's grid is hidden so it cannot cover the new grid at the same place.
    f.grid->SetVisible(0);
    struct Case { const char* why; uint8_t mark, enabled; bool pencil; };
    const Case cases[] = {
        {"marked", 1, 1, true},
        {"unmarked", 0, 1, false},
        {"marked but disabled", 1, 0, false},
    };
    // Three rows, each labelled with its case's why text.
    for (const Case& c : cases)
        grid->AddIntProperty(1, 5, std::u16string(c.why, c.why + std::strlen(c.why)).c_str(), nullptr, 0, false);
    grid->Rebuild();
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto* item = dynamic_cast<CPropItem*>(grid->Row(int(i)).node);
        item->editMark = cases[i].mark;
        item->enabled = cases[i].enabled;
    }
    // The whole grid is marked dirty, then three frames draw every row with its mark.
    grid->SetAllDirty(1);
    for (int i = 0; i < 3; ++i)
        f.t.Frame();
    const int h = grid->m_rowHeight;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The sample point is 24 pixels in from the grid's right edge, halfway down row i, in
        // window coordinates.
        const SPoint p = grid->LocalToWindowPoint({grid->Width() - 24, int(i) * h + h / 2});
        const uint32_t px = f.t.SurfacePixel(p.x, p.y);
        // Magenta here means the first and third bytes above 200 and the second below 60, which
        // leaves room for blending.
        const bool magenta = (px & 0xFF) > 200 && ((px >> 8) & 0xFF) < 60 && ((px >> 16) & 0xFF) > 200;
        EXPECT_EQ(magenta, cases[i].pencil) << cases[i].why << std::hex << " pixel " << px;
    }
    // The drawn images are restored so the magenta pencil does not reach later tests.
    SetUiImageSource(&DrawnUiImage);
}
