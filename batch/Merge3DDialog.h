// 3D merge (template 203): a stereo pair previewed as a red/blue anaglyph or side by side; a
// click on a detail aligns the right picture to the left one there; "Save MPO file" writes the
// pair's common area as an MPO file.
#pragma once

#include "batch/MpoWriter.h"
#include "ui/DialogSprite.h"
#include "ui/Panel.h"

#include <string>

class C3DMergeDlg : public CDialogSprite {
public:
    static constexpr int kTemplateId = 203;
    // The tool panel (id kToolPanelId) sits in frame kPanelId; its items carry the tool ids.
    static constexpr int32_t kPanelId = 1121, kViewId = 1099, kToolPanelId = 999;
    static constexpr int32_t kSwapId = 101, kSideBySideId = 102, kRedBlueId = 103, kAlignTextId = 104;

    C3DMergeDlg();
    ~C3DMergeDlg() override;

    // Both pictures load and have one size: 1; else 0 (the dialog is not opened then).
    int LoadPair(const std::u16string& leftPath, const std::u16string& rightPath);

    int OnInitDialog() override;
    int OnDraw(uint32_t time) override;
    void OnMouseMove(int x, int y, uint32_t flags) override;
    void OnLButtonDown(int x, int y, uint32_t flags) override;
    int OnSetCursor(int x, int y) override;
    int OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void ReleaseResources(int flag) override;

    // A click at (x, y) of the dialog inside the preview's active area aligns there; false outside.
    bool AlignAt(int x, int y);
    void Swap();
    void SetMode(int mode); // 1 red/blue, 0 side by side
    void BuildPreview();
    // 1 written; 0 not ("ErrorSave" shown for a failed write).
    int Save(const std::u16string& path);

    int Mode() const { return m_mode; }
    int OffsetX() const { return m_dx; }
    int OffsetY() const { return m_dy; }
    int BoxHalf() const { return m_half; }
    const PixelRect& Box() const { return m_box; }
    const ImageBuffer8& LeftPicture() const { return *m_left; }
    const ImageBuffer8& RightPicture() const { return *m_right; }
    const std::u16string& DefaultPath() const { return m_defaultPath; }
    CPanelSprite& ToolPanel() { return m_panel; }
    // The preview's place in the dialog (clicks map from it), and a copy of its pixels.
    SRect Placement() const;
    bool PreviewCopy(ImageBuffer8& out) const;

    std::u16string templatePath; // empty: the program's "basic/mpoApp2.dat"

private:
    bool InActiveArea(int x, int y) const;
    void UpdateModeButtons();

    ImageBuffer8 m_pictures[2]{};
    ImageBuffer8* m_left = &m_pictures[0];
    ImageBuffer8* m_right = &m_pictures[1];
    ImageBuffer8 m_preview{}; // under the dialog's lock
    SRect m_view{};
    SRect m_placement{};      // of the preview; for clicks only its left half in side-by-side mode
    PixelRect m_crop{};       // the left crop the preview shows
    PixelRect m_box{};
    int m_half = 4;
    int m_dx = 0, m_dy = 0;
    int m_mode = 1;
    std::u16string m_defaultPath;
    bool m_redraw = true;
    CPanelSprite m_panel;
    ImageList8 m_icons; // "3dmerge.png", 24-pixel frames
    bool m_panelBuilt = false;
};

// The album's 3D command: the pair, then the dialog. -1 the pair does not load or differs in
// size (no dialog), else the dialog's result.
int Run3DMergeDialog(const std::u16string& leftPath, const std::u16string& rightPath);
