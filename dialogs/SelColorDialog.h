// The select-by-colour dialog: a selection made from the colours and tones of the current layer
// (a hue range with presets, highlights, midtones, shadows and edges), with a live preview of the
// mask, then replacing, extending or reducing the document's selection. Run by the colour-range
// tool.
#pragma once

#include "imaging/Document.h"
#include "ui/DialogSprite.h"
#include "ui/Menu.h"
#include "ui/PictureView.h"
#include "ui/RangeSelector.h"

#include <atomic>
#include <cstdint>
#include <functional>

// What the mask is made of.
struct SelColorCriteria {
    int32_t hue = 0, highlight = 0, midtone = 0, shadow = 0, edge = 0;
    // On the selector's 0..65535 scale; a pixel's hue is looked up at (hue + shift) mod 65536.
    int32_t markers[4] = {35000, 39000, 43000, 46000};
    int32_t shift = 0;

    bool Any() const { return hue || highlight || midtone || shadow || edge; }
};

struct SelColorPreset {
    const char16_t* key;
    const char16_t* hotLetter;
    int32_t a, b, c, d, shift;
    int32_t midtone; // the skin preset also wants midtones
};
inline constexpr int kSelColorPresetCount = 7;
const SelColorPreset& SelColorPresetAt(int number); // 1..7

// The document-sized mask of the criteria over the current layer (0 outside it). 0 when the
// document has no current layer or the plane cannot be had.
int BuildSelColorMask(const CZDDoc& doc, const SelColorCriteria& criteria, Plane8& plane);
// Multiplies the mask by the edge strength (Prewitt) of the layer's grey values; the border of
// the layer's area becomes 0.
void ApplyEdgeStrength(Plane8& mask, const ImageBuffer16& layer, int layerX, int layerY);
// x = x * m / 255 where the sizes match.
void MultiplyPlane8(Plane8& plane, const Plane8& mask);
// Mode 0 replaces, 1 adds (union), 2 subtracts; taking away from no selection leaves none, and
// a selection of another size is replaced. 0 when memory runs out.
int CombineSelection(Plane8& selection, const Plane8& mask, int mode);
// The document-sized preview: the layer in 8 bits with the mask as grey (display 1) or as
// transparency (display 2), over an 8 x 8 checkerboard where not opaque.
int RenderSelColorPreview(const CZDDoc& doc, const Plane8& mask, int display, ImageBuffer8& out);
// The same in two steps, so that a dialog makes the first once: the current layer in 8 bits at
// the document's size (transparent black outside the layer), then the preview from it. out may
// be base itself.
int RenderSelColorBase(const CZDDoc& doc, ImageBuffer8& base);
int RenderSelColorPreviewOver(const ImageBuffer8& base, const Plane8& mask, int display, ImageBuffer8& out);

// The preview's view: it shows a document-sized picture of which each tick makes only the
// pixels the view reads at its zoom and position (all of them while the overview is shown),
// from the layer in 8 bits and the mask. Drawing elsewhere (a zoom, a pan) makes what it reads
// first, under the view's lock.
class CSelColorView : public CSPicView {
public:
    // What the picture is made from; a new mask or display makes every pixel out of date. Call
    // under Lock(). picture is the view's own 8-bit picture (SetImage8).
    void SetPreviewSource(ImageBuffer8* picture, const ImageBuffer8* base, const Plane8* mask, int display);
    void RenderView() override;
    // Makes every pixel of the picture current (for readers of the whole picture).
    void MakeWhole();
    int64_t PixelsMade() const { return m_made.load(std::memory_order_relaxed); }

private:
    void MakeWhatIsRead();

    ImageBuffer8* m_out = nullptr;
    const ImageBuffer8* m_base = nullptr;
    const Plane8* m_mask = nullptr;
    int m_display = 2;
    bool m_whole = false; // every pixel is current
    SRect m_gridSource{};
    int m_gridW = 0, m_gridH = 0, m_gridN = 0; // the sample grid made current, 0 none
    std::atomic<int64_t> m_made{0};            // pixels made since the source was set
    std::vector<int32_t> m_xs;
};

class CSelColorDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 137;
    static constexpr int32_t kAllId = 1034, kSelectionId = 1035, kHueId = 1036, kHighlightId = 1037,
                             kMidtoneId = 1038, kShadowId = 1039, kReplaceId = 1040, kAddId = 1041,
                             kSubtractId = 1042, kEdgeId = 1043, kPresetId = 1044, kMaskViewId = 1046,
                             kTransparentViewId = 1047, kPreviewId = 1048;
    static constexpr int32_t kRangeId = 9999, kMenuId = 9998, kViewId = 9997;
    static constexpr int32_t kTimerFrames = 20;

    CSelColorDlg();
    ~CSelColorDlg() override;

    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void ReleaseResources(int flag) override;

    int BuildMask(Plane8& plane);
    void UpdatePreview();
    void RenderPreview(const Plane8& mask);
    void ApplyPreset(int number);
    void ShowPresetMenu();
    void SyncControls();
    // The bound check boxes into the criteria, the range selector's markers and shift.
    SelColorCriteria ReadCriteria();

    // The document worked on; the editor link's current document when null.
    CZDDoc* document = nullptr;
    // Keeps the selection as "Lastarea" before it changes (the mask panel's store).
    std::function<void(CZDDoc&)> storeLastArea;

    int32_t from = 1;     // 1 whole layer, 0 the current selection
    int32_t mode = 0;     // 0 replace, 1 add, 2 subtract
    int32_t display = 2;  // 1 mask, 2 transparent
    int32_t flags[5] = {}; // hue, highlight, midtone, shadow, edge
    bool dirty = false;
    int32_t previews = 0; // how many previews were made

    CRangeSelector& Range() { return m_range; }
    CSelColorView& View() { return m_view; }
    CSMenu& Menu() { return m_menu; }
    // The whole preview picture (made whole first: the view makes only what it shows).
    const ImageBuffer8& Preview();

private:
    CZDDoc* Doc() const;
    void SetCheck(int32_t id, bool checked);

    CRangeSelector m_range;
    CSMenu m_menu;
    CSelColorView m_view;
    ImageBuffer8 m_preview{};
    Plane8 m_mask{};     // what the view shows; read by the render thread under the view's lock
    Plane8 m_nextMask{}; // the tick's mask, swapped in under that lock
    // The layer in 8 bits and what it was made from.
    struct BaseKey {
        const CZDLayer* layer;
        const uint16_t* pixels;
        int32_t x, y, docWidth, docHeight;
        bool operator==(const BaseKey&) const = default;
    };
    ImageBuffer8 m_base{};
    BaseKey m_baseKey{};
    bool m_rangeBuilt = false, m_viewBuilt = false, m_menuBuilt = false, m_previewShown = false;
};

// Runs the dialog modally over the document (the editor link's current one when null): 1 when OK
// changed the selection, else 0.
int RunSelColorDialog(CZDDoc* document, std::function<void(CZDDoc&)> storeLastArea);
