// The free transform tool: moves, scales, turns and freely distorts the current added layer by
// the corners of an outline laid over it (the crop tool's frame, unclamped, in three shape
// modes), with a coarse live preview while the outline changes and a full-quality render on
// confirmation, recorded as one step.
#pragma once

#include "algorithms/ShapeTransform.h"
#include "editor/tools/CropTool.h"

class CTransTool : public CCropTool {
public:
    static constexpr int32_t kKeepRatioItem = 30011, kKeepShapeItem = 30012, kFreeItem = 30013;
    // Posted to the canvas (from the option panel, so it comes back to the tool) for a preview.
    static constexpr int32_t kPreviewMessage = 30014;

    CTransTool();
    ~CTransTool() override;

    int Init(int32_t id, ImageBuffer8* iconImage, const char16_t* tooltipText) override;
    int Activate() override;
    void Deactivate() override;
    void OnPanelMessage(SpriteMessage* message) override;

    int Apply() override;
    // While dragging, pointer moves only ask for a preview; moves queued before it is drawn
    // collapse into one render of the newest outline. Otherwise it renders at once.
    void RefreshPreview() override;

    // Renders the saved copy into the outline's shape and puts it in the layer; final renders
    // at full quality on the worker. 1 on success; the layer unchanged on failure.
    int Render(int final);
    // 1 when the outline differs from the one the layer was seeded with.
    int IsChanged() const;
    // The outline from the layer's rectangle, corners inclusive (an unchanged outline maps the
    // layer 1:1).
    void SetLayerRect();
    // The preview's sampling step for a canvas zoom.
    static int PreviewStep(double zoom);
    // Switches among the three shape modes by their panel item.
    void SetMode(int32_t item);

    CZDDoc* document = nullptr;
    CZDLayer* layer = nullptr;
    SPoint savedOffset{0, 0};
    ImageBuffer16 saved{};
    // The seeded outline (inclusive); meaningful while haveSaved is set.
    int32_t savedLeft = 0, savedTop = 0, savedRight = 0, savedBottom = 0;
    int32_t haveSaved = 0;
    // The seeded outline stays known after a commit cleared haveSaved.
    int32_t haveSavedShape = 0;
    // A preview changed the layer since the activation.
    int32_t previewed = 0;
    // A preview was asked for and not drawn yet.
    int32_t previewPending = 0;
    // Previews drawn since the activation.
    uint32_t previewRenders = 0;
    double seededRatio = 1;
    ShapeTransformParams params{};
    // The buffer the layer held before the last preview: the next preview renders into it
    // rather than allocating and clearing a layer-sized picture per pointer move.
    // spareCapacity: the bytes usable behind its data, at least its byteSize.
    ImageBuffer16 spare{};
    uint64_t spareCapacity = 0;

private:
    void RestoreSaved();
    // Gives `spare` the size w x h, keeping its allocation when it is big enough; the pixels
    // are left as they were (every preview writes all of them).
    bool ShapeSpare(int w, int h);
    void DropSpare();
};
