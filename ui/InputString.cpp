// String input dialog: template 129 built in code, the edit field focused from the start.
#include "ui/InputString.h"

#include "imaging/TextRender.h"
#include "platform/DebugLines.h"
#include "platform/Text.h"
#include "ui/EditField.h"
#include "ui/RenderWindow.h"
#include "ui/StaticText.h"
#include "ui/ToolkitControls.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kBaseWidth = 154; // dialog units

platform::DialogTemplateData StringDialogTemplateOfWidth(int cx)
{
    // A wider dialog keeps the buttons where they were against its centre.
    const int shift = (cx - kBaseWidth) / 2;
    return CodeDialogTemplate(cx, 84, u"Title",
                              {{u"Button", u"OK", 1, 29 + shift, 60, 50, 14},
                               {u"Button", u"Cancel", 2, 84 + shift, 60, 63, 14},
                               {u"Static", u"", CSStringDialog::kPromptId, 7, 7, cx - 14, 29},
                               {u"Edit", u"", CSStringDialog::kEditId, 7, 37, cx - 14, 14}});
}

} // namespace

platform::DialogTemplateData StringDialogTemplate()
{
    return StringDialogTemplateOfWidth(kBaseWidth);
}

int CSStringDialog::Create(const char16_t* caption, const char16_t* prompt, const char16_t* initial, int maxLength)
{
    // The maximum is clamped to what the edit can hold, never cut to 16 bits.
    m_maxLength = maxLength <= 0 ? 4096 : std::min(maxLength, 4096);
    RegisterToolkitControls(); // the edit of the template
    platform::DialogTemplateData data = StringDialogTemplate();
    data.caption = caption ? caption : u"";
    auto layout = platform::DialogTemplate::FromData(kTemplateId, data);
    if (!layout || !layout->ApplyTemplateFont(96.0))
        return 0;
    // A caption longer than the dialog is wide (German ones often are), or a width asked for,
    // widens the dialog rather than being cut; the window's width is the limit.
    const int wanted = std::max(WidthForCaption(data.caption.c_str()), int(m_width));
    if (const int have = layout->ClientWidth(); have > 0 && wanted > have) {
        CRenderWindow* window = g_pRenderWindow.load();
        const int most = window ? window->LogicalWidth() - 20 : wanted;
        const int px = std::min(wanted, std::max(have, most));
        // Rounded up to hold what is wanted, down where the window is the limit.
        const int cx = px < wanted ? px * kBaseWidth / have : (px * kBaseWidth + have - 1) / have;
        platform::DialogTemplateData wider = StringDialogTemplateOfWidth(cx);
        wider.caption = data.caption;
        layout = platform::DialogTemplate::FromData(kTemplateId, std::move(wider));
        if (!layout)
            return 0;
    }
    if (!CreateFromTemplate(*layout, 0, 0, 0, 0))
        return 0;
    auto* label = dynamic_cast<CSStaticText*>(GetControl(kPromptId));
    if (!label)
        return 0;
    CopyTextBounded(m_prompt, 256, prompt);
    label->SetText(m_prompt);
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kEditId))) {
        if (initial) {
            // The initial text is cut to the maximum without "..", so what the user sees is what
            // the caller had, up to the limit.
            std::u16string text(initial);
            if (int(text.size()) > m_maxLength)
                text.resize(size_t(m_maxLength));
            edit->m_maxLength = CEditSprite::kTextCapacity;
            edit->SetText(text.c_str());
        }
        edit->m_maxLength = m_maxLength;
    }
    return 1;
}

int CSStringDialog::OnInitDialog()
{
    BindControl(kEditId, &m_result16, kBindString, 0, 0);
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kEditId))) {
        if (m_window)
            m_window->SetFocus(edit, false);
        edit->m_maxLength = m_maxLength;
        int filter = m_filter;
        if (filter == CEditSprite::kFilterAllowed && !m_allowed)
            filter = CEditSprite::kFilterAny;
        edit->m_filter = filter;
        if (filter == CEditSprite::kFilterAllowed)
            CopyTextBounded(edit->m_allowed, 257, m_allowed);
    }
    return 1;
}

void CSStringDialog::SetInitialFocus()
{
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kEditId)); edit && m_window)
        m_window->SetFocus(edit, false);
}

SRect PlaceNextToPoint(SRect r, int x, int y, int windowWidth, int windowHeight)
{
    const int w = r.Width(), h = r.Height();
    r = {x, y, x + w, y + h};
    if (r.right > windowWidth) {
        r.left -= w;
        r.right -= w;
    }
    if (r.bottom > windowHeight) {
        r.top -= h;
        r.bottom -= h;
    }
    return r;
}

namespace {

int AskText(char16_t* buffer, int capacity, const char16_t* caption, const char16_t* prompt, int x, int y, int width)
{
    if (!buffer || capacity < 2)
        return 0;
    CSStringDialog dialog;
    dialog.m_width = width;
    // The initial text is read only within the caller's buffer.
    std::u16string initial;
    for (int i = 0; i < capacity && buffer[i]; ++i)
        initial.push_back(buffer[i]);
    if (!dialog.Create(caption, prompt, initial.c_str(), capacity - 1))
        return 0;
    if (x != -1 && dialog.Window()) {
        const SRect r = PlaceNextToPoint(dialog.Rect(), x, y, dialog.Window()->LogicalWidth(),
                                         dialog.Window()->LogicalHeight());
        dialog.SetPos(r.left, r.top, r.Width(), r.Height());
        dialog.SetAllDirty(1);
    }
    // Test hooks: what it asks, then its "dialog up" follows once it takes the typing.
    platform::DebugLine("zendra: question %s | %s\n", platform::Utf16ToUtf8(caption ? caption : u"").c_str(),
                        platform::Utf16ToUtf8(prompt ? prompt : u"").c_str());
    platform::DebugLine("zendra: text question\n");
    if (dialog.DoModal() != 1)
        return 0;
    // A plain copy: the edit never held more than capacity - 1 characters, and a full-length
    // answer must come back whole, not with "..".
    const std::u16string& text = dialog.ResultText();
    const size_t n = std::min(text.size(), size_t(capacity - 1));
    std::copy(text.begin(), text.begin() + ptrdiff_t(n), buffer);
    buffer[n] = 0;
    return 1;
}

} // namespace

int InputString(char16_t* buffer, int capacity, const char16_t* caption, const char16_t* prompt, int x, int y)
{
    return AskText(buffer, capacity, caption, prompt, x, y, 0);
}

int InputPath(char16_t* buffer, int capacity, const char16_t* caption, const char16_t* prompt)
{
    return AskText(buffer, capacity, caption, prompt, -1, 0, kPathQuestionWidth);
}
