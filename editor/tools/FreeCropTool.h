// The free crop tool: a rectangle drawn on the canvas whose four corners then move on their own
// onto a slanted object; applying resamples that quadrilateral into an upright picture that
// becomes the whole document. One-layer documents only.
#pragma once

#include "editor/tools/FrameTool.h"
#include "ui/Panel.h"

class CFreeCropTool : public CFrameTool {
public:
    static constexpr int32_t kDemoItem = 30001;
    // Hit parts: -1 none, 0-3 the corners, 9 the apply button, 10 drawing a new rectangle.
    static constexpr int32_t kHitNone = -1, kHitApply = 9, kHitNew = 10;
    // Corner indices: top-left, top-right, bottom-left, bottom-right.
    enum { TL = 0, TR = 1, BL = 2, BR = 3 };
    // The least distance kept between opposite sides.
    static constexpr int kMinGap = 10;

    ~CFreeCropTool() override;

    int Init(int32_t id, ImageBuffer8* iconImage, const char16_t* tooltipText) override;
    int Activate() override;
    int OnButtonDown(int isLeft, int x, int y, uint32_t flags) override;
    int OnButtonUp(int isLeft, int x, int y, uint32_t flags) override;
    int OnDoubleClick(int isLeft, int x, int y, uint32_t flags) override;
    int OnMouseMove(int leftPressed, int lastX, int lastY, int x, int y) override;
    void OnCaptureLost() override;
    void DrawOverlay(ImageBuffer8& overlay, uint32_t tick) override;
    void OnPanelMessage(SpriteMessage* message) override;

    void UpdateHover(SPoint p);
    void Drag(SPoint p);
    void SetFrameRect(int left, int top, int right, int bottom);
    // Keeps the quadrilateral upright with at least 10 pixels between opposite sides, then
    // inside [1, w - 1] x [1, h - 1]. With a moved corner (0-3) only that corner gives way;
    // with -1 every corner is checked in turn.
    void ConstrainCorners(int moved = -1);
    int Apply() override;

    CPanelSprite panel;
    ImageList8 icons;

    // ---- state; the overlay reads the corners and the flags under the canvas lock ----
    int32_t hitPart = kHitNone;
    SRect applyRect{0, 0, 0, 0};
    SRect dragRect{-1, -1, -1, -1};
    SPoint pressPoint{0, 0};
    SPoint corners[4]{};

protected:
    void DropFrame() override;
};
