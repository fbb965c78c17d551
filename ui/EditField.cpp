// Edit field: records, layout, caret and selection, filter, clipboard, undo and redo, drawing.
#include "ui/EditField.h"

#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "platform/Clipboard.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>

namespace {
// The text area starts 5 pixels in from the left and 4 down from the top. Lines in a multi-line
// field are 20 pixels apart, and the caret is 14 pixels tall.
constexpr int kAreaLeft = 5, kAreaTop = 4, kLineHeight = 20, kCaretHeight = 14;
constexpr uint32_t kBlinkMs = 350;

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }
// Word characters are anything above space except the listed separators, so a path such as "a/b-c"
// splits at '/' and '-' for Ctrl+arrow steps.
bool IsWordChar(char16_t c) { return c > 32 && c != u'.' && c != u',' && c != u';' && c != u'/' && c != u'-'; }
} // namespace

CEditSprite::CEditSprite()
{
    m_normalOpacity = 220;
    m_hoverOpacity = 255;
}

CEditSprite::~CEditSprite()
{
    // Glyph images are owned by the records and freed here. The context menu is closed too,
    // because it may still be tracking.
    FreeChars();
    m_menu.Close(0);
}

void CEditSprite::FreeChars()
{
    // Holds the lock because OnDraw reads the records on the render thread.
    platform::ScopedLock lock(m_lock);
    for (EditChar& c : m_chars)
        FreeImageBuffer(c.glyph);
    m_chars.clear();
}

void CEditSprite::ReleaseResources(int flag)
{
    FreeChars();
    if (flag)
        m_menu.ReleaseResources(flag);
    CMoveOverSprite::ReleaseResources(flag);
}

int CEditSprite::Setup(const char16_t* text)
{
    // Sets the length limit before loading the initial text, so LoadText bounds that text to the
    // full capacity.
    m_maxLength = kTextCapacity;
    if (text && !LoadText(text))
        return 0;
    // The context menu is created once and hidden. OnRButtonDown refills and shows it each time.
    // Failing to create it fails Setup.
    if (!m_menu.Create(nullptr, g_pRenderWindow.load(), 100, 201, 0, 0, 100, 100))
        return 0;
    m_menu.SetVisible(0);
    return 1;
}

bool CEditSprite::RenderGlyph(EditChar& record)
{
    // Cleared first, so a failed render leaves a record without a glyph.
    record.hasGlyph = 0;
    // Line breaks never get a glyph; they only affect layout.
    if (IsLineBreak(record.character))
        return true;
    const char16_t one[2] = {record.character, 0};
    ImageBuffer8 glyph;
    if (!RenderTextLocked(one, glyph, nullptr, 0, 100000, nullptr) || !glyph.data)
        return false;
    record.glyph = glyph;
    record.hasGlyph = 1;
    return true;
}

void CEditSprite::LayoutChars()
{
    platform::ScopedLock lock(m_lock);
    int x = 0, y = 0;
    // Each glyph advances x by its width plus a 1-pixel gap. For example, widths 7 and 5 put
    // characters at x 0, 8 and 14. A '\n' starts a new 20-pixel line only in a multi-line field;
    // otherwise line breaks take no room.
    for (EditChar& c : m_chars) {
        c.x = x;
        c.y = y;
        if (c.hasGlyph)
            x += c.glyph.width + 1;
        else if (c.character == u'\n' && m_multiLine) {
            y += kLineHeight;
            x = 0;
        }
    }
}

int CEditSprite::LoadText(const char16_t* text)
{
    // The old text is dropped first, so a render failure later leaves the field empty rather than
    // unchanged.
    FreeChars();
    const int capacity = std::clamp(m_maxLength, 1, kTextCapacity);
    std::vector<char16_t> copy(size_t(capacity) + 1, 0);
    CopyTextBounded(copy.data(), capacity, text);
    std::vector<EditChar> records;
    // The new records are built without the lock. They are swapped in under it only once every
    // glyph has rendered, and on failure the partial glyphs are freed.
    for (int i = 0; copy[i]; ++i) {
        EditChar r;
        r.character = copy[i];
        if (!RenderGlyph(r)) {
            for (EditChar& done : records)
                FreeImageBuffer(done.glyph);
            return 0;
        }
        records.push_back(r);
    }
    {
        platform::ScopedLock lock(m_lock);
        m_chars.swap(records);
    }
    LayoutChars();
    const int old = m_caret.load();
    // The caret goes to the end. The view scrolls only when the length changed; SetTextChecked
    // scrolls anyway.
    m_caret.store(Length());
    if (old != Length())
        ScrollToCaret();
    return 1;
}

int CEditSprite::SetTextChecked(const char16_t* text)
{
    // Null counts as empty. The result reports LoadText's success, while the selection and scroll
    // are reset either way.
    const int ok = LoadText(text ? text : u"");
    m_selStart = m_selEnd = -1;
    m_caret.store(Length());
    m_scrollX.store(0);
    m_scrollY = 0;
    // The caret at the end, in view: a long path shows its file name, not its first folders.
    ScrollToCaret();
    SetAllDirty(1);
    return ok;
}

void CEditSprite::SetPos(int x, int y, int width, int height)
{
    CMoveOverSprite::SetPos(x, y, width, height);
    ScrollToCaret();
}

const char16_t* CEditSprite::GetText()
{
    const int n = std::min(Length(), kTextCapacity);
    // Rebuilds the member buffer from the records on every call. The returned pointer is
    // overwritten by the next call.
    for (int i = 0; i < n; ++i)
        m_text[i] = m_chars[size_t(i)].character;
    m_text[n] = 0;
    return m_text;
}

void CEditSprite::GetText(char16_t* buffer, int capacity, int)
{
    if (buffer && capacity > 0)
        CopyTextBounded(buffer, capacity, GetText());
}

bool CEditSprite::Accepts(char16_t c) const
{
    switch (m_filter) {
    case kFilterFileName:
        // The file-name filter rejects the ten characters in the list, which includes both quote
        // marks.
        return !std::char_traits<char16_t>::find(u"\\/*|?:\"'<>", 10, c);
    case kFilterAllowed:
        // The allowed list ends at its first zero or after 256 entries.
        for (int i = 0; i < 256 && m_allowed[i]; ++i)
            if (m_allowed[i] == c)
                return true;
        return false;
    case kFilterAscii:
        return c < 128;
    default:
        return true;
    }
}

void CEditSprite::InsertChar(char16_t c, int recordUndo)
{
    // Past the limit a character is dropped silently. A glyph render failure below drops it the
    // same way.
    if (Length() >= std::min(m_maxLength, kTextCapacity))
        return;
    EditChar r;
    r.character = c;
    if (!RenderGlyph(r))
        return;
    // The caret is clamped because it is atomic and may be stale against the current length.
    const int caret = std::clamp(m_caret.load(), 0, Length());
    {
        platform::ScopedLock lock(m_lock);
        m_chars.insert(m_chars.begin() + caret, r);
    }
    LayoutChars();
    m_caret.store(caret + 1);
    ScrollToCaret();
    if (recordUndo) {
        // Kind 0 records an insertion at its index. Any new edit clears the redo queue.
        m_undo.push_back({caret, 0, c});
        m_redo.clear();
    }
    SetAllDirty(1);
}

void CEditSprite::DeleteChar(int index, int recordUndo)
{
    if (index < 0 || index >= Length())
        return;
    if (recordUndo) {
        // Recorded before the erase, because the deleted character must be kept for undo.
        m_undo.push_back({index, 1, m_chars[size_t(index)].character});
        m_redo.clear();
    }
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_chars[size_t(index)].glyph);
        m_chars.erase(m_chars.begin() + index);
    }
    // Keeps the selection on the same characters. For example, with [2,5), deleting 1 gives [1,4)
    // and deleting 3 gives [2,4); a selection that becomes empty is cleared.
    if (m_selStart >= 0) {
        if (index < m_selStart) {
            --m_selStart;
            --m_selEnd;
        } else if (index < m_selEnd) {
            --m_selEnd;
        }
        if (m_selEnd <= m_selStart)
            m_selStart = m_selEnd = -1;
    }
    if (m_caret.load() > index)
        m_caret.store(m_caret.load() - 1);
    LayoutChars();
    ScrollToCaret();
    SetAllDirty(1);
}

void CEditSprite::DeleteSelection()
{
    if (m_selStart < 0)
        return;
    const int start = m_selStart;
    m_caret.store(start);
    // Each DeleteChar at the start shrinks m_selEnd by one until the selection empties and is
    // reset to -1, which ends the loop. Every character becomes its own undo step.
    while (m_selStart >= 0 && start < Length())
        DeleteChar(start, 1);
    m_selStart = m_selEnd = -1;
    m_caret.store(std::min(start, Length()));
    ScrollToCaret();
}

void CEditSprite::SetSelection(int start, int end)
{
    // Stored in order, with an empty range meaning no selection (-1, -1).
    if (start > end)
        std::swap(start, end);
    if (start == end)
        start = end = -1;
    m_selStart = start;
    m_selEnd = end;
}

void CEditSprite::MoveCaret(int index, int extend, int clear)
{
    // Plain moves drop the selection. A Shift move keeps it, and a click with Shift passes clear
    // 0.
    if (clear && !extend)
        m_selStart = m_selEnd = -1;
    index = std::clamp(index, 0, Length());
    const int caret = m_caret.load();
    // Returns before marking anything dirty when the caret does not move.
    if (index == caret)
        return;
    if (extend) {
        // The selection runs from its anchor (where it began) to the new caret, so it grows and
        // shrinks as on every desktop.
        if (m_selStart < 0)
            m_anchor = caret;
        SetSelection(m_anchor, index);
    }
    m_caret.store(index);
    ScrollToCaret();
    SetAllDirty(1);
}

void CEditSprite::SelectAll()
{
    SetSelection(0, Length());
    // The anchor at 0 makes a later Shift move extend from the start of the text.
    m_anchor = 0;
    SetAllDirty(1);
}

void CEditSprite::Copy()
{
    if (m_selStart < 0)
        return;
    platform::String16 text;
    // Copies the half-open range [m_selStart, m_selEnd), bounded by the length and the capacity.
    for (int i = m_selStart; i < m_selEnd && i < Length() && int(text.size()) < kTextCapacity; ++i)
        text.push_back(m_chars[size_t(i)].character);
    platform::SystemClipboard().SetText(text);
}

void CEditSprite::Changed()
{
    // Tells the parent the new length after each user edit.
    PostToParent(MSG_EDIT_CHANGED, Length(), 0);
}

void CEditSprite::Cut()
{
    if (!Enabled())
        return;
    // The text is copied even if the selection later fails to delete.
    Copy();
    DeleteSelection();
    Changed();
}

void CEditSprite::Paste()
{
    if (!Enabled())
        return;
    // Unicode text only; every character passes the filter and the limit like a typed one.
    std::optional<platform::String16> text = platform::SystemClipboard().GetText();
    if (!text)
        return;
    DeleteSelection();
    const int limit = std::min(m_maxLength, kTextCapacity);
    for (char16_t c : *text) {
        // Stops one short of the limit, so a paste fills at most limit - 1 characters.
        if (Length() >= limit - 1)
            break;
        if (IsLineBreak(c) && !m_multiLine)
            continue;
        if (c < 32 && !IsLineBreak(c))
            continue;
        if (!Accepts(c))
            continue;
        InsertChar(c, 1);
    }
    Changed();
}

void CEditSprite::Undo()
{
    if (m_undo.empty() || !Enabled())
        return;
    EditUndoStep step = m_undo.back();
    m_undo.pop_back();
    std::deque<EditUndoStep> keep;
    // The queues are swapped aside while the step runs so that the step itself cannot affect them.
    keep.swap(m_redo); // InsertChar/DeleteChar without recording leave the queues alone
    // Kind 0 (an insertion) is undone by deleting at its index. Kind 1 (a deletion) is undone by
    // reinserting the character there, with the selection dropped.
    if (step.kind == 0) {
        DeleteChar(step.index, 0);
    } else {
        m_selStart = m_selEnd = -1;
        m_caret.store(std::clamp(step.index, 0, Length()));
        InsertChar(step.character, 0);
    }
    keep.swap(m_redo);
    // The kind is flipped, so the redo step describes the edit that undo just made.
    step.kind = step.kind ? 0 : 1;
    m_redo.push_back(step);
    Changed();
    SetAllDirty(1);
}

void CEditSprite::Redo()
{
    if (m_redo.empty() || !Enabled())
        return;
    EditUndoStep step = m_redo.back();
    m_redo.pop_back();
    // Kind here is the opposite of the undo step: 1 means the undo deleted an insertion.
    if (step.kind == 1) {
        m_selStart = m_selEnd = -1;
        m_caret.store(std::clamp(step.index, 0, Length()));
        InsertChar(step.character, 0);
    } else {
        DeleteChar(step.index, 0);
    }
    step.kind = step.kind ? 0 : 1;
    m_undo.push_back(step);
    Changed();
    SetAllDirty(1);
}

int CEditSprite::CaretX() const
{
    const int n = Length();
    const int caret = std::clamp(m_caret.load(), 0, n);
    if (n == 0)
        return 0;
    // A caret before character i sits in the 1-pixel gap just left of that character.
    if (caret < n)
        return std::max(0, m_chars[size_t(caret)].x - 1);
    const EditChar& last = m_chars[size_t(n - 1)];
    if (m_multiLine && last.character == u'\n')
        return 0;
    // A caret at the end sits one pixel past the last glyph. For example, a last character at x 14
    // and 5 wide puts it at 20. After a trailing '\n' in a multi-line field it goes to 0 on the
    // new line.
    return last.x + (last.hasGlyph ? last.glyph.width : 0) + 1;
}

void CEditSprite::ScrollToCaret()
{
    const int area = AreaWidth();
    if (area <= 0)
        return;
    const int c = CaretX();
    int scroll = m_scrollX.load();
    // A caret on the area's right edge is drawn outside it.
    if (c < scroll)
        scroll = c;
    else if (c - scroll >= area)
        scroll = c - area + 10;
    if (!m_multiLine) {
        // No room left empty after the text's end while some of it is hidden on the left
        // (after a deletion, a wider field).
        const int n = Length();
        const int end = n ? m_chars[size_t(n - 1)].x + (m_chars[size_t(n - 1)].hasGlyph ? m_chars[size_t(n - 1)].glyph.width : 0) + 1 : 0;
        // Limits the scroll to the text's end plus the same 10-pixel margin. For example, text
        // ending at 120 in a 100-pixel area allows at most 30.
        scroll = std::min(scroll, std::max(0, end - area + 10));
    }
    scroll = std::max(0, scroll);
    if (scroll != m_scrollX.load()) {
        m_scrollX.store(scroll);
        SetAllDirty(1);
    }
}

int CEditSprite::CaretFromPoint(int x, int y) const
{
    const int n = Length();
    // Converts to text coordinates by undoing the area offset and the scroll.
    const int tx = x - kAreaLeft + m_scrollX.load() + 5;
    const int ty = y - kAreaTop + m_scrollY;
    int previous = INT32_MIN;
    for (int i = 0; i < n; ++i) {
        const EditChar& c = m_chars[size_t(i)];
        if (i > 0 && m_chars[size_t(i - 1)].y != c.y)
            previous = INT32_MIN; // a new line starts at its left edge
        const int width = c.hasGlyph ? c.glyph.width : 0;
        const bool lastOnLine = i == n - 1 || m_chars[size_t(i + 1)].y != c.y;
        // A character is hit up to its middle; the last character on a line is hit up to its right
        // edge. For example, x 8 and width 6 give boundary 11, so tx 10 returns i and tx 12 falls
        // to the next character.
        const int boundary = c.x + (lastOnLine ? width : width / 2);
        const bool inBand = ty >= c.y && ty < c.y + kLineHeight;
        if (inBand && tx > previous && tx <= boundary)
            return i;
        if (inBand && lastOnLine && tx > boundary)
            return (c.character == u'\n' || i == n - 1) ? (c.character == u'\n' ? i : n) : i + 1;
        previous = boundary;
    }
    // Below the last line gives the end of the text. A point above the text or in no line's band
    // gives -1, which callers ignore.
    if (n == 0 || ty >= m_chars[size_t(n - 1)].y)
        return n;
    return -1;
}

bool CEditSprite::ShiftDown() const
{
    // Reads false when the field is not in a window.
    return m_window && m_window->PlatformWindow() && m_window->PlatformWindow()->IsKeyDown(platform::vk::Shift);
}

bool CEditSprite::ControlDown() const
{
    return m_window && m_window->PlatformWindow() && m_window->PlatformWindow()->IsKeyDown(platform::vk::Control);
}

int CEditSprite::WordStep(int from, int direction) const
{
    const int n = Length();
    int i = from;
    auto word = [&](int k) { return IsWordChar(m_chars[size_t(k)].character); };
    // Forward skips the rest of the current word and then the separators, landing on the next
    // word's start. For example, "ab cd" from 0 goes to 3. Backward skips separators and then the
    // word, landing on its start.
    if (direction > 0) {
        while (i < n && word(i))
            ++i;
        while (i < n && !word(i))
            ++i;
    } else {
        while (i > 0 && !word(i - 1))
            --i;
        while (i > 0 && word(i - 1))
            --i;
    }
    return i;
}

void CEditSprite::OnChar(uint32_t character, uint32_t, uint32_t)
{
    if (!Enabled())
        return;
    switch (character) {
    // These are the ASCII control codes that Ctrl+A, C, V, X, Y and Z produce. They are handled
    // before the filter and only while the field is enabled.
    case 1: SelectAll(); return;
    case 3: Copy(); return;
    case 22: Paste(); return;
    case 24: Cut(); return;
    case 25: Redo(); return;
    case 26: Undo(); return;
    default: break;
    }
    // Other control characters, DEL and characters outside one UTF-16 unit are dropped.
    if (character < 32 || character == 127 || character > 0xFFFF)
        return;
    const char16_t c = char16_t(character);
    if (!Accepts(c))
        return;
    // A typed character replaces the selection. The deletion happens even if the insertion then
    // fails at the limit.
    DeleteSelection();
    InsertChar(c, 1);
    Changed();
}

void CEditSprite::OnKeyDown(uint32_t key, uint32_t, uint32_t)
{
    const bool shift = ShiftDown();
    const int caret = m_caret.load();
    switch (key) {
    case platform::vk::Back:
        if (!Enabled())
            return;
        if (m_selStart >= 0) {
            DeleteSelection();
        } else if (caret > 0) {
            DeleteChar(caret - 1, 1);
            ScrollToCaret();
        } else {
            // Backspace at the start with no selection changes nothing, so the parent is not
            // notified.
            return;
        }
        Changed();
        return;
    case platform::vk::Delete:
        if (!Enabled())
            return;
        if (m_selStart >= 0)
            DeleteSelection();
        else if (caret < Length())
            DeleteChar(caret, 1);
        else
            return;
        Changed();
        return;
    case platform::vk::Return:
        // Enter goes to a message-sprite parent, such as a dialog taking it as its default button;
        // the field itself never inserts a line break here.
        if (auto* parent = dynamic_cast<CMessageSprite*>(Parent()))
            parent->OnKeyDown(key, 1, 0);
        return;
    // The navigation keys below work even when the field is disabled.
    case platform::vk::Home:
        MoveCaret(0, shift, 1);
        return;
    case platform::vk::End:
        MoveCaret(Length(), shift, 1);
        return;
    case platform::vk::Left:
    case platform::vk::Right: {
        const int direction = key == platform::vk::Left ? -1 : 1;
        if (!shift && m_selStart >= 0) {
            // Without Shift an arrow collapses the selection to its side.
            const int to = direction < 0 ? m_selStart : m_selEnd;
            m_selStart = m_selEnd = -1;
            m_caret.store(to);
            ScrollToCaret();
            SetAllDirty(1);
            return;
        }
        // Ctrl steps by word. MoveCaret clamps the plain step, so Left at 0 does nothing.
        const int to = ControlDown() ? WordStep(caret, direction) : caret + direction;
        MoveCaret(to, shift, 1);
        return;
    }
    default:
        return;
    }
}

void CEditSprite::OnLButtonDown(int x, int y, uint32_t)
{
    if (!Enabled())
        return;
    const int index = CaretFromPoint(x, y);
    if (index < 0)
        return;
    if (ShiftDown()) {
        // Shift+click extends from the existing anchor and keeps the selection.
        MoveCaret(index, 1, 0);
    } else {
        m_selStart = m_selEnd = -1;
        m_caret.store(index);
        m_anchor = index;
    }
    // The press position lets OnLButtonUp recognise a click without a drag.
    m_pressIndex = index;
    m_selecting = 1;
    SetAllDirty(1);
}

void CEditSprite::OnMouseMove(int x, int y, uint32_t keyFlags)
{
    if (m_selecting) {
        // While the left button stays down, the selection follows the pointer from the anchor. If
        // the button was released outside, the drag just ends.
        if (keyFlags & platform::kMouseLButton) {
            const int index = CaretFromPoint(x, y);
            if (index >= 0 && index != m_caret.load()) {
                SetSelection(m_anchor, index);
                m_caret.store(index);
                ScrollToCaret();
                SetAllDirty(1);
            }
            return;
        }
        m_selecting = 0;
    }
    OnSetCursor(x, y);
    CMoveOverSprite::OnMouseMove(x, y, keyFlags);
}

void CEditSprite::OnLButtonUp(int x, int y, uint32_t)
{
    if (!Enabled())
        return;
    // A release at the press position without Shift is a plain click and clears any selection.
    if (m_selecting && CaretFromPoint(x, y) == m_pressIndex && !ShiftDown()) {
        m_selStart = m_selEnd = -1;
        SetAllDirty(1);
    }
    m_selecting = 0;
}

void CEditSprite::OnLButtonDblClk(int, int, uint32_t)
{
    SelectAll();
    m_caret.store(Length());
    ScrollToCaret();
}

void CEditSprite::OnRButtonDown(int x, int y, uint32_t keyFlags)
{
    const bool inArea = x >= kAreaLeft && y >= kAreaTop && x < Width() - 5 && y < Height() - 4;
    if (!inArea) {
        // Outside the text area the press goes to the base sprite, unless it was delivered through
        // mouse capture.
        if (!(keyFlags & kCaptureDelivery))
            CMoveOverSprite::OnRButtonDown(x, y, keyFlags);
        return;
    }
    if (!m_window || !m_menu.Window())
        return;
    // The menu is refilled on every right-click, so the entries, icons and enabled states reflect
    // the field at that moment.
    m_menu.Close(0);
    m_menu.ReleaseResources(0);
    const char16_t* ctrl = UiText(u"Ctrl");
    struct Entry { const char16_t* hot; int id; const char16_t* key; const char16_t* icon; char16_t letter; };
    const Entry entries[] = {
        {u"C", kCmdCopy, u"Copy", u"menucopy.png", u'C'}, {u"T", kCmdCut, u"Cut", u"menucut.png", u'X'},
        {u"P", kCmdPaste, u"Paste", u"menupaste.png", u'V'}, {nullptr, 0, nullptr, nullptr, 0},
        {u"U", kCmdUndo, u"Undo", u"menuundo.png", u'Z'}, {u"R", kCmdRedo, u"Redo", u"menuredo.png", u'Y'},
        {nullptr, 0, nullptr, nullptr, 0}, {nullptr, kCmdSelectAll, u"SelectAll", nullptr, u'A'},
        {nullptr, kCmdReset, u"EditReset", nullptr, 0}};
    for (const Entry& e : entries) {
        // Entries without an id are separators.
        if (!e.id) {
            m_menu.AddItem(nullptr, 0, nullptr, nullptr);
            continue;
        }
        platform::String16 shortcut;
        if (e.letter) {
            shortcut = ctrl;
            shortcut += u'+';
            shortcut += e.letter;
        }
        // A skin without the icon still gets its menu, without the picture.
        ImageBuffer8 probe;
        // Loads the icon only to check that it exists and frees it right away; the menu loads it
        // again by name.
        const bool hasIcon = e.icon && LoadSkinOrBasicImage(e.icon, probe);
        FreeImageBuffer(probe);
        m_menu.AddItemEx(e.hot, e.id, UiText(e.key), hasIcon ? e.icon : nullptr,
                         shortcut.empty() ? nullptr : shortcut.c_str(), 0, nullptr);
    }
    m_menu.EnableItem(kCmdUndo, m_undo.empty() ? 0 : 1);
    m_menu.EnableItem(kCmdRedo, m_redo.empty() ? 0 : 1);
    // A disabled edit offers nothing that would change it.
    if (!Enabled())
        for (int id : {kCmdCut, kCmdPaste, kCmdUndo, kCmdRedo, kCmdReset})
            m_menu.EnableItem(id, 0);
    // The menu is tracked in window coordinates.
    const SPoint p = LocalToWindowPoint({x, y});
    m_menu.Track(this, p.x, p.y, true, true);
}

int CEditSprite::OnSetCursor(int x, int y)
{
    const bool inArea = x >= kAreaLeft && y >= kAreaTop && x < Width() - 5 && y < Height() - 4;
    if (m_window)
        m_window->SetCursor(inArea && Enabled() ? platform::StandardCursor::IBeam : platform::StandardCursor::Arrow);
    return 1;
}

int CEditSprite::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->code == MSG_FOCUS) {
        // Text input (input methods, composed characters) follows the focus through
        // WantsTextInput: the render window switches it on every focus change.
        m_hasFocus = message->param1 ? 1 : 0;
        SetAllDirty(1);
    } else if (message && message->code == MSG_MENU_COMMAND) {
        switch (message->param1) {
        case kCmdCopy: Copy(); break;
        case kCmdCut: Cut(); break;
        case kCmdPaste: Paste(); break;
        case kCmdUndo: Undo(); break;
        case kCmdRedo: Redo(); break;
        case kCmdSelectAll: SelectAll(); break;
        case kCmdReset:
            if (Enabled())
                SetTextChecked(u"");
            break;
        default: break;
        }
        // Focus goes back to the field after a menu command.
        if (m_window)
            m_window->SetFocus(this, false);
    }
    // Every message also reaches the base sprite, including the ones handled here.
    return CMoveOverSprite::OnSpriteMessage(message);
}

int CEditSprite::OnDraw(uint32_t time)
{
    CMoveOverSprite::OnDraw(time);
    bool showCaret = false;
    const uint32_t phase = time / kBlinkMs;
    // Only the focused field blinks: it asks for the frame of its next blink itself, so the
    // render thread may sleep in between; an unfocused field is not redrawn by the clock.
    const bool focused = m_window && m_window->Focus() == this;
    if (phase != m_blinkPhase) {
        m_blinkPhase = phase;
        // The phase is 350 ms long and the caret shows in odd phases. It is decided only when the
        // phase changes, and only for the focused field.
        showCaret = (phase & 1) && focused;
        if (focused)
            SetAllDirty(1);
    }
    if (focused)
        m_window->RequestFrameIn(kBlinkMs - time % kBlinkMs);
    if (!AllDirty())
        return 0;
    const ImageBuffer8* frame = SharedUiImage(u"roundframe.png");
    platform::ScopedLock lock(m_lock);
    // Checked under the lock, since the image and the records may be released on the UI thread.
    if (!m_image.data || !frame)
        return 0;
    // The characters change under this lock on the UI thread: counted here, not before it.
    const int n = Length();
    const int caret = std::clamp(m_caret.load(), 0, n);
    std::memset(m_image.data, 0, m_image.byteSize);
    TileFrame8(m_image, *frame, 0, 0);
    const DrawRect area{kAreaLeft, kAreaTop, m_image.width - 5, m_image.height - 4};
    // An area too small for text still invalidates, so the frame is shown.
    if (area.right <= area.left || area.bottom <= area.top) {
        InvalidateRect(0, 0, 0, 0, 1);
        return 1;
    }
    const uint32_t colour = Enabled() ? 0xEBEBEB : 0x808080;
    const int sx = m_scrollX.load(), sy = m_scrollY;
    const int selStart = m_selStart.load(), selEnd = m_selEnd.load();
    for (int i = 0; i < n; ++i) {
        const EditChar& c = m_chars[size_t(i)];
        if (!c.hasGlyph)
            continue;
        const int gx = area.left + c.x - sx, gy = area.top + c.y - sy;
        if (gx >= area.right || gx + c.glyph.width + 1 <= area.left)
            continue; // off the visible stretch
        // Selected glyphs get a highlight box: each channel is brightened by 64 up to 255 and made
        // opaque, before the glyph is inked over it.
        if (i >= selStart && i < selEnd) {
            const int l = std::max(gx, area.left), r = std::min(gx + c.glyph.width + 1, area.right);
            const int t = std::max(gy, area.top), b = std::min(gy + c.glyph.height, area.bottom);
            for (int y = t; y < b; ++y)
                for (int x = l; x < r; ++x) {
                    uint8_t* p = m_image.data + (size_t(y) * m_image.width + x) * 4;
                    for (int k = 0; k < 3; ++k)
                        p[k] = uint8_t(std::min(255, p[k] + 64));
                    p[3] = 255;
                }
        }
        FillThroughMask8(m_image, c.glyph, gx, gy, colour, area);
    }
    if (showCaret && Enabled()) {
        const int cx = area.left + CaretX() - sx;
        // The caret goes on the line of the character it precedes, or of the last character when
        // it is at the end.
        const int cy = area.top + (n ? (caret < n ? m_chars[size_t(caret)].y : m_chars[size_t(n - 1)].y) : 0) - sy;
        if (cx >= area.left && cx < area.right)
            for (int y = std::max(cy, area.top); y < std::min(cy + kCaretHeight, area.bottom); ++y) {
                uint8_t* p = m_image.data + (size_t(y) * m_image.width + cx) * 4;
                // Written blue, green, red, matching the image's byte order.
                p[0] = ColourBlue(colour);
                p[1] = ColourGreen(colour);
                p[2] = ColourRed(colour);
                p[3] = 255;
            }
    }
    InvalidateRect(0, 0, 0, 0, 1);
    return 1;
}
