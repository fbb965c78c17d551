// The about box: the skin's picture with the version line, closed by a late click or key.
#include "app/AboutSprite.h"

#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "ui/DialogSprite.h"
#include "ui/RenderWindow.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <cstring>
#include <string>

// Integer division drops the tenths, so an offset of 5 gives (84 - 5) / 10 = 7 and an offset of 34
// gives 5. The digits are ASCII and are widened one by one.
platform::String16 AboutVersionText(int offsetTenths)
{
    const int whole = (84 - offsetTenths) / 10;
    platform::String16 text = u"version ";
    for (char c : std::to_string(whole))
        text += char16_t(c);
    text += u".0 for Linux";
    return text;
}

CAboutSprite::~CAboutSprite()
{
    FreeImageBuffer(m_picture);
    FreeImageBuffer(m_versionImage);
    FreeImageBuffer(m_creditImage);
}

int CAboutSprite::OnCreate()
{
    // Without the picture or the version line the box is not created; the credit line's result is
    // not checked, and OnDraw skips it when it is empty.
    if (!LoadUiImage(UiImageFolder::Skin, u"about.png", m_picture))
        return 0;
    const platform::String16 text = AboutVersionText(m_offsetTenths);
    if (!RenderTextLocked(text.c_str(), m_versionImage, nullptr, 14, 400, nullptr))
        return 0;
    RenderTextLocked(kAboutCreditText, m_creditImage, nullptr, 11, 400, nullptr);
    const int w = m_picture.width, h = m_picture.height;
    // Centres the box in the window's logical size, or places it at the origin when there is no
    // window.
    const int lw = m_window ? m_window->LogicalWidth() : w, lh = m_window ? m_window->LogicalHeight() : h;
    SetPos((lw - w) / 2, (lh - h) / 2, w, h);
    return 1;
}

int CAboutSprite::OnDraw(uint32_t)
{
    // Draws only on a full redraw and when its own buffer exists.
    if (!AllDirty() || !m_image.data)
        return 0;
    // Cleared first, so that everything outside the picture stays transparent.
    std::memset(m_image.data, 0, m_image.byteSize);
    BlendImage8(m_image, m_picture, 0, 0, true, 256);
    if (m_versionImage.data)
        FillThroughMask8(m_image, m_versionImage, kTextRight - m_versionImage.width, kTextTop, kTextColour);
    if (m_creditImage.data)
        FillThroughMask8(m_image, m_creditImage, kTextRight - m_creditImage.width, kTextTop + 20, kTextColour);
    InvalidateRect(0, 0, 0, 0, 1);
    return 1;
}

void CAboutSprite::OnInput()
{
    // The unsigned subtraction stays correct across a wrap of the tick counter.
    if (platform::GetTickCount32() - m_shownTick > kGuardMs)
        m_closed.store(1);
}

void CAboutSprite::Run()
{
    CRenderWindow* window = m_window;
    if (!window || !window->PlatformWindow())
        return;
    m_shownTick = platform::GetTickCount32();
    // Reset here, so that a close from an earlier showing does not end this loop at once.
    m_closed.store(0);
    window->PushModal(this);
    window->SetFocus(this, false);
    SetVisible(1);
    SetAllDirty(1);
    // Keys reach the focus, which is the box: the window's own handlers deliver them.
    window->PlatformWindow()->RunModalLoop([this] { return m_closed.load() != 0; });
    if (g_bAnimation.load()) {
        const SRect r = Rect();
        window->PlayFadeEffect(&m_picture, r.left, r.top, r.right, r.bottom);
    }
    platform::SleepMs(100);
    SetVisible(0);
    window->PopModal(this);
    // The ticket is released only after the popup has left the modal stack.
    ReleaseTicket(m_ticket);
    m_ticket = 0;
}

void CAboutSprite::ReleaseResources(int flag)
{
    FreeImageBuffer(m_picture);
    FreeImageBuffer(m_versionImage);
    FreeImageBuffer(m_creditImage);
    CPopupSprite::ReleaseResources(flag);
}
