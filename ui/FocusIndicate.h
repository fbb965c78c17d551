// The keyboard-focus marker: a top-level sprite placed over the focused sprite's focus
// rectangle, bright after a move and fading: to a plainly visible frame when the keyboard moved
// the focus (the user must see where Tab went), to a faint mark after a click.
#pragma once

#include "ui/Sprite.h"

class CSFocusIndicate : public CSprite {
public:
    ~CSFocusIndicate() override;
    int OnCreate() override;
    void SetPos(int x, int y, int width, int height) override;
    int OnDraw(uint32_t time) override;
    void ReleaseResources(int flag) override;

    // Hides the marker without taking its lock (its picture stays for the next showing): the
    // window hides it when another sprite is hidden or goes, and that sprite's owner may hold
    // its own lock meanwhile (a menu hiding its sub-menu, a parent releasing its children).
    void Conceal();

    void SetTarget(CMessageSprite* target) { m_target.store(target, std::memory_order_release); }
    // The opacity the fade stops at.
    void SetRestingOpacity(int opacity) { m_resting.store(opacity, std::memory_order_release); }
    int RestingOpacity() const { return m_resting.load(std::memory_order_acquire); }
    static constexpr int kKeyboardRest = 200, kMouseRest = 32;
    CMessageSprite* Target() const { return m_target.load(std::memory_order_acquire); }

private:
    ImageBuffer8 m_kbd;
    std::atomic<CMessageSprite*> m_target{nullptr};
    std::atomic<int> m_resting{kMouseRest};
};
