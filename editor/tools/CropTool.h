// The crop tool: a frame drawn on the canvas, resized by its corners and edges, moved, turned
// around its centre by dragging outside it, optionally held to a width/height ratio, and applied:
// an upright frame crops the whole document, a turned one cuts the current layer out along it.
// The free transform tool builds on it (free corners, its own apply and preview).
#pragma once

#include "editor/EditView.h"
#include "editor/tools/FrameTool.h"
#include "ui/Panel.h"

// Hit parts of the pointer.
enum CropHit : int32_t {
    kCropHitNone = -1,
    kCropHitTopLeft = 0,
    kCropHitTopRight = 1,
    kCropHitBottomLeft = 2,
    kCropHitBottomRight = 3,
    kCropHitTop = 4,
    kCropHitRight = 5,
    kCropHitBottom = 6,
    kCropHitLeft = 7,
    kCropHitInside = 8,
    kCropHitApply = 9,
    kCropHitOutside = 10,
    kCropHitNew = 100,
};

// The angle of (x, y) seen from (cx, cy), radians, image y downwards; 0 for the centre itself.
double AngleOf(double x, double y, double cx, double cy);

class CCropTool : public CFrameTool {
public:
    static constexpr int32_t kRatioItem = 30001;
    // Corner indices: top-left, top-right, bottom-left, bottom-right.
    enum { TL = 0, TR = 1, BL = 2, BR = 3 };

    ~CCropTool() override;

    int Init(int32_t id, ImageBuffer8* iconImage, const char16_t* tooltipText) override;
    int Activate() override;
    int OnButtonDown(int isLeft, int x, int y, uint32_t flags) override;
    int OnButtonUp(int isLeft, int x, int y, uint32_t flags) override;
    int OnDoubleClick(int isLeft, int x, int y, uint32_t flags) override;
    int OnMouseMove(int leftPressed, int lastX, int lastY, int x, int y) override;
    void OnCaptureLost() override;
    // Arrow keys nudge the frame.
    int OnKey(uint32_t code, int isVirtualKey) override;
    void DrawOverlay(ImageBuffer8& overlay, uint32_t tick) override;
    void OnPanelMessage(SpriteMessage* message) override;

    // Esc ends the tool, arrows nudge; 1.
    virtual int OnNudgeKey(uint32_t key);
    int Apply() override;
    // After every drag step, at release and at capture loss.
    virtual void RefreshPreview() {}

    // 1, or 0 when refused (corners unchanged).
    int SetFrame(int fromStored, int keepAxis, int x1, int y1, int x2, int y2, double a);
    void UpdateHover(SPoint p);
    int Drag(SPoint p);
    int IsInsideFrame(int x, int y) const;
    SPoint ClampPoint(SPoint p) const;
    int UpdateFreeCorners(int store);
    void Nudge(int dx, int dy);
    // The ratio dialog's result taken over (lock flag, width, height).
    void TakeRatio(int lock, uint32_t w, uint32_t h);

    // The document size the frame lives in.
    int DocWidth() const;
    int DocHeight() const;

    // ---- settings fixed at construction ----
    int32_t clampCorners = 1;
    int32_t rotateAlways = 0;
    int32_t shadeOutside = 1;
    int32_t drawGuides = 1;

    // ---- state; the overlay reads what it draws under the canvas lock ----
    SPoint corners[4]{};
    SPoint edges[4]{}; // middles of top, right, bottom, left
    double freeCorners[4][2]{};
    SPoint pressPoint{0, 0};
    SPoint centre{0, 0};
    SPoint cornersAtPress[4]{};
    double angle = 0;
    double angleAtPress = 0;
    double frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
    double ratio = 1;
    uint32_t ratioWidth = 1, ratioHeight = 1;
    int32_t ratioLock = 0;
    int32_t shiftFlag = 0;
    int32_t freeCornerMode = 0;
    int32_t hitPart = kCropHitNone;
    SRect applyRect{0, 0, 0, 0};
    int32_t rememberedHit = kCropHitNone;
    SPoint rememberedPoint{0, 0};
    // The last pointer point the slide search started from.
    SPoint lastPointer{0, 0};

    CPanelSprite panel;
    ImageList8 icons;

protected:
    bool ShiftDown() const;
    void SetCursorFor(int part);
    void DropFrame() override;
    // Crossings of the frame's edges with row y (integer arithmetic of IsInsideFrame).
    int RowCrossings(int y, int (&xs)[4]) const;
};
