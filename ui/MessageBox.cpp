// Message box: template 132 built in code, icons from the skin's "messagebox.png", the box
// growing downwards for long texts, the first letters of the Yes and No texts as keys in the
// Yes/No forms (Y and N in English, J and N in German), Escape for OK, No or Cancel.
#include "ui/MessageBox.h"

#include "imaging/Draw8.h"
#include "ui/Button.h"
#include "ui/RenderWindow.h"
#include "ui/StaticText.h"
#include "ui/ToolkitControls.h"
#include "ui/UiSeams.h"

platform::DialogTemplateData MessageBoxTemplate()
{
    return CodeDialogTemplate(292, 94, u"title",
                              {{u"Button", u"OK", 1, 119, 73, 50, 14},
                               {u"Button", u"Yes", 6, 79, 73, 50, 14},
                               {u"Button", u"No", 7, 156, 73, 50, 14},
                               {u"Button", u"Cancel", 2, 196, 73, 63, 14},
                               {u"Static", u"", CSMessageDlg::kTextId, 63, 7, 222, 34}});
}

namespace {

// The upper-case A-Z letter a button's text starts with; the fallback when it starts otherwise.
uint32_t AnswerLetter(const char16_t* key, uint32_t fallback)
{
    const char16_t* text = UiText(key);
    char16_t c = text ? text[0] : 0;
    if (c >= u'a' && c <= u'z')
        c = char16_t(c - 32);
    return c >= u'A' && c <= u'Z' ? uint32_t(c) : fallback;
}

} // namespace

CSMessageDlg::~CSMessageDlg()
{
    ClearImageList8(m_icons);
}

int CSMessageDlg::Create(const char16_t* text, int kind, int buttons)
{
    const auto layout = platform::DialogTemplate::FromData(kTemplateId, MessageBoxTemplate());
    if (!layout || !CreateFromTemplate(*layout, 0, 0, 0, 0))
        return 0;
    // The skin's strip only: a box without its icons is not shown at all.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"messagebox.png", 64, m_icons))
        return 0;
    CopyTextBounded(m_text, kTextCapacity, text);
    m_buttons = buttons & 0xFF;
    m_defaultNo = (buttons & kMbDefaultNo) != 0;
    m_escapeCloses = (buttons & kMbEscapeCloses) != 0;
    m_noDiscards = (buttons & kMbNoDiscards) != 0;
    m_kind = kind;
    if (m_buttons == kMbYesNoCancel) {
        // Three buttons a step apart, No where OK stands (placed here, so that the box is
        // laid out once made).
        CSprite* ok = GetControl(1);
        CSprite* yes = GetControl(6);
        CSprite* no = GetControl(7);
        CSprite* cancel = GetControl(2);
        if (ok && yes && no && cancel) {
            const SRect o = ok->Rect();
            const int step = no->Rect().left - yes->Rect().left;
            yes->SetPos(o.left - step, o.top, o.Width(), o.Height());
            no->SetPos(o.left, o.top, o.Width(), o.Height());
            // Wider than the others: "Abbrechen" and its like are long.
            cancel->SetPos(o.left + step, o.top, cancel->Rect().Width(), o.Height());
        }
    }
    return 1;
}

int CSMessageDlg::OnInitDialog()
{
    auto* label = dynamic_cast<CSStaticText*>(GetControl(kTextId));
    if (!label)
        return 0;
    if (label->SetTextResult(m_text))
        label->SetAllDirty(1);
    const bool question = m_buttons == kMbYesNo || m_buttons == kMbYesNoCancel;
    const struct { int32_t id; bool shown; } buttons[] = {
        {1, m_buttons == kMbOk}, {6, question}, {7, question}, {2, m_buttons == kMbYesNoCancel}};
    for (const auto& b : buttons)
        if (CSprite* s = GetControl(b.id)) {
            s->SetVisible(b.shown ? 1 : 0);
            if (!b.shown)
                s->DiscardImage();
        }
    m_yesKey = AnswerLetter(u"Yes", 'Y');
    m_noKey = AnswerLetter(u"No", 'N');
    if (m_noKey == m_yesKey) {
        // Two answers on one letter would make a key guess: the English pair then.
        m_yesKey = 'Y';
        m_noKey = 'N';
    }
    if (question && m_window) {
        m_window->AddAccelerator(this, m_yesKey, 0, 0);
        m_window->AddAccelerator(this, m_noKey, 0, 0);
    }
    int textHeight = 0;
    {
        platform::ScopedLock lock(label->Lock());
        textHeight = label->TextImage().height;
    }
    const SRect lr = label->Rect();
    if (textHeight > lr.Height() - 10) {
        const int d = textHeight + 10 - lr.Height();
        const SRect r = Rect();
        SetPos(r.left, r.top, r.Width(), r.Height() + d);
        label->SetPos(lr.left, lr.top, lr.Width(), lr.Height() + d);
        for (int32_t id : {1, 6, 7, 2})
            if (CSprite* s = GetControl(id)) {
                const SRect br = s->Rect();
                s->SetPos(br.left, br.top + d, br.Width(), br.Height());
            }
    }
    return 1;
}

int CSMessageDlg::OnDraw(uint32_t time)
{
    const int drew = CDialogSprite::OnDraw(time);
    if (!AllDirty())
        return drew;
    platform::ScopedLock lock(m_lock);
    if (!m_image.data)
        return drew;
    // A kind outside 0..3 draws no icon rather than some other frame or none at random.
    if (m_kind >= 0 && m_kind <= 3 && m_kind < int(m_icons.items.size()) && m_icons.items[size_t(m_kind)])
        BlendImage8(m_image, *m_icons.items[size_t(m_kind)], 10, 40, false, 256);
    if (CSprite* ok = GetControl(1)) {
        const int y = ok->Rect().top - 10;
        if (y >= 0 && y < m_image.height && m_image.width > 20)
            DrawGradientLine8(m_image, 0x808080, 0x000000, 1, 10, y, m_image.width - 10, y, 4.0);
    }
    return drew;
}

void CSMessageDlg::SetInitialFocus()
{
    // The default button, with the ring the keys leave: nothing was clicked yet, and the user
    // must see what Enter answers. Yes in a question, as users expect; No where the caller
    // asked for it; OK in the other form.
    const bool question = m_buttons == kMbYesNo || m_buttons == kMbYesNoCancel;
    if (auto* answer = dynamic_cast<CMessageSprite*>(GetControl(question ? (m_defaultNo ? 7 : 6) : 1));
        answer && answer->IsVisible() && m_window) {
        m_window->SetFocus(answer, true);
        return;
    }
    CDialogSprite::SetInitialFocus();
}

void CSMessageDlg::OnKeyDown(uint32_t key, uint32_t, uint32_t)
{
    if (key == platform::vk::Escape) {
        if (m_buttons == kMbOk)
            SetResult(1);
        else if (m_buttons == kMbYesNoCancel || (m_buttons == kMbYesNo && m_escapeCloses))
            SetResult(2);
        else if (m_buttons == kMbYesNo && !m_noDiscards && UpdateData(1))
            SetResult(7);
        return;
    }
    if (m_buttons != kMbYesNo && m_buttons != kMbYesNoCancel)
        return;
    if (key == platform::vk::Return) {
        if (UpdateData(1))
            SetResult(m_defaultNo ? 7 : 6);
    } else if (key == m_noKey || key == m_noKey + 32) {
        if (UpdateData(1))
            SetResult(7);
    } else if (key == m_yesKey || key == m_yesKey + 32) {
        if (UpdateData(1))
            SetResult(6);
    }
}

int CSMessageDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->code == MSG_COMMAND && (message->param1 == 6 || message->param1 == 7)) {
        if (UpdateData(1))
            SetResult(int(message->param1));
    }
    return CDialogSprite::OnSpriteMessage(message);
}

int SpriteMessageBox(const char16_t* text, int kind, int buttons)
{
    CSMessageDlg box;
    if (!box.Create(text, kind, buttons))
        return -1;
    return box.DoModal();
}

void InstallSpriteMessageBox()
{
    SetDialogMessageBox([](const char16_t* text) { return SpriteMessageBox(text, kMbError, kMbOk); });
}
