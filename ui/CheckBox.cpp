// Check box and radio button state, drawing and notification.
#include "ui/CheckBox.h"

#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "platform/Text.h"
#include "ui/DialogSprite.h"
#include "ui/UiSeams.h"

#include <cstring>

CSCheckBox::~CSCheckBox()
{
    FreeImageBuffer(m_captionImage);
}

void CSCheckBox::ReleaseResources(int flag)
{
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_captionImage);
    }
    CSprite::ReleaseResources(flag);
}

// Null text keeps the current caption. The text wraps to the width less 35, room for the box,
// since Draw places the caption at x 28.
int CSCheckBox::SetCaption(const char16_t* text, const SRect& rect)
{
    if (!text)
        return 1;
    m_caption = text;
    ImageBuffer8 img;
    if (!RenderWrappedText(img, text, rect.Width() - 35, 0))
        return 0;
    platform::ScopedLock lock(m_lock);
    FreeImageBuffer(m_captionImage);
    m_captionImage = img;
    return 1;
}

void CSCheckBox::GetText(char16_t* buffer, int capacity, int)
{
    // The state reads back as "1" or "0", the form that SetText parses.
    CopyTextBounded(buffer, capacity, m_checked.load() ? u"1" : u"0");
}

void CSCheckBox::SetText(const char16_t* text)
{
    // Any text whose leading integer is nonzero checks the box, such as "2" or "1abc"; null and
    // "0" clear it.
    m_checked.store(text && platform::ParseIntPrefix(text) != 0 ? 1 : 0);
    SetAllDirty(1);
}

void CSCheckBox::Notify()
{
    CSprite* parent = Parent();
    // Only an input parent that is a CMessageSprite is told, and MSG_CHECK carries the new state.
    if (parent && (parent->Flags() & SF_INPUT))
        if (auto* m = dynamic_cast<CMessageSprite*>(parent))
            ::PostSpriteMessage(m, MSG_CHECK, Id(), m_checked.load(), this);
}

void CSCheckBox::Toggle()
{
    m_checked.store(m_checked.load() ? 0 : 1);
    SetAllDirty(1);
    Notify();
}

void CSRatioButton::Toggle()
{
    // Clicking a radio button that is already checked changes nothing and sends no message.
    if (m_checked.load())
        return; // clearing the others of a group is the parent's work
    m_checked.store(1);
    SetAllDirty(1);
    Notify();
}

void CSCheckBox::OnLButtonDown(int, int, uint32_t)
{
    if (Enabled())
        Toggle();
}

// Space toggles only when enabled, while Return goes to the dialog either way.
void CSCheckBox::OnKeyDown(uint32_t key, uint32_t, uint32_t)
{
    if (key == platform::vk::Space && Enabled())
        Toggle();
    else if (key == platform::vk::Return)
        PassEnterToDialog(this);
}

void CSCheckBox::Draw(int firstFrame, bool alwaysCaption)
{
    std::memset(m_image.data, 0, m_image.byteSize);
    const ImageList8* frames = SharedIconFrames();
    // The frame is the base, plus 1 when checked, plus 2 when disabled. Check boxes use frames 0
    // to 3 and radio buttons 6 to 9; a disabled checked radio button uses 6 + 1 + 2 = 9.
    const size_t frame = size_t(firstFrame + (m_checked.load() ? 1 : 0) + (Enabled() ? 0 : 2));
    // A frame beyond the shared list is simply not drawn.
    if (frames && frame < frames->size())
        BlendImage8(m_image, *(*frames)[frame], 2, 2, true, 256);
    // A check box draws its caption only for non-empty caption text, while a radio button draws
    // any caption image it has, in both cases at (28, 4).
    if (m_captionImage.data && (alwaysCaption || !m_caption.empty()))
        FillThroughMask8(m_image, m_captionImage, 28, 4, Enabled() ? 0xEBEBEB : 0x404040);
    InvalidateRect(0, 0, 0, 0, 1);
}

int CSCheckBox::OnDraw(uint32_t)
{
    if (!AllDirty() || !m_image.data)
        return 0;
    Draw(0, false);
    return 1;
}

int CSRatioButton::OnDraw(uint32_t)
{
    if (!AllDirty() || !m_image.data)
        return 0;
    Draw(6, true);
    return 1;
}
