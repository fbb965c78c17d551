// The keyboard-focus marker: a top-level sprite placed around the focused sprite's focus
// rectangle, bright after a move and fading: staying a plainly visible ring when the keyboard
// moved the focus (the user must see where Tab went), to a faint mark after a click.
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
    // Whether the keyboard picture goes in the corner (the target's ShowFocusCornerMark).
    void SetCornerMark(bool shown) { m_cornerMark.store(shown, std::memory_order_release); }
    // The opacity the fade stops at.
    void SetRestingOpacity(int opacity) { m_resting.store(opacity, std::memory_order_release); }
    int RestingOpacity() const { return m_resting.load(std::memory_order_acquire); }
    static constexpr int kKeyboardRest = 255, kMouseRest = 32;
    // The ring lies outside the focus rectangle, so it covers none of the control: two pixels of
    // a light accent next to it, which read on the dark faces, and two of a dark edge outside
    // them, which read on light pictures (where the accent alone would be too faint).
    static constexpr int kRingOutside = 4, kEdgeBands = 2;
    static constexpr uint32_t kRingColour = 0x5091DC; // (80, 145, 220)
    static constexpr uint32_t kEdgeColour = 0x000000;
    static constexpr int kEdgeAlpha = 170;
    CMessageSprite* Target() const { return m_target.load(std::memory_order_acquire); }

private:
    ImageBuffer8 m_kbd;
    std::atomic<CMessageSprite*> m_target{nullptr};
    std::atomic<int> m_resting{kMouseRest};
    std::atomic<bool> m_cornerMark{true};
};
