// The text tool: a click opens the text layer under the pointer or makes a new one; typing,
// the mouse and the option panel change its text, place and style, and the layer is drawn again
// after every change. Confirming records one step; leaving with unconfirmed changes asks.
#pragma once

#include "editor/Tool.h"
#include "editor/tools/TextEngine.h"
#include "ui/Menu.h"
#include "ui/Panel.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct FontEntry {
    FontEntry() = default;
    FontEntry(FontEntry&& other) noexcept;
    FontEntry& operator=(FontEntry&& other) noexcept;
    FontEntry(const FontEntry&) = delete;
    FontEntry& operator=(const FontEntry&) = delete;
    ~FontEntry();

    char16_t face[64] = {};
    ImageBuffer8 sample; // black, the coverage as alpha
    int32_t charset = 0;
};

class CTextTool : public CTool {
public:
    // Option panel items.
    static constexpr int32_t kFontButton = 30001, kSizeButton = 30002, kColourButton = 30003,
                             kUnderlineButton = 30004, kItalicButton = 30005, kBoldButton = 30006,
                             kAlignButton = 30007, kSpacingButton = 30008, kAntialiasButton = 30009;
    static constexpr int32_t kSpacingMenuId = 100, kFontMenuId = 101;
    static constexpr int32_t kSpacingCommand = 3000800, kFontCommand = 30001000;
    static constexpr int kMaxFontMenuItems = 1000;
    enum Zone : int32_t { kZoneNone = 0, kZoneInside = 1, kZoneOutside = 2, kZoneConfirm = 3 };

    CTextTool();
    ~CTextTool() override;

    void DrawOverlay(ImageBuffer8& overlay, uint32_t tick) override;
    int OnButtonDown(int isLeft, int x, int y, uint32_t flags) override;
    int OnButtonUp(int isLeft, int x, int y, uint32_t flags) override;
    int OnDoubleClick(int isLeft, int x, int y, uint32_t flags) override;
    int OnMouseMove(int leftPressed, int lastX, int lastY, int x, int y) override;
    int OnKey(uint32_t code, int isVirtualKey) override;
    void OnCaptureLost() override;
    int Activate() override;
    void Deactivate() override;
    int Init(int32_t id, ImageBuffer8* iconImage, const char16_t* tooltipText) override;
    void OnPanelMessage(SpriteMessage* message) override;
    // Typed text asks first: Yes keeps it, No drops it, Cancel goes on typing.
    int OnEscape() override;

    CTextLayer* FindTextLayerAt(int x, int y) const;
    int CreateTextLayer(int x, int y);
    void SaveBackup();
    void RestoreBackup();
    void Commit();
    void UpdatePanel();
    int EnumerateFonts();
    int AddFont(const char16_t* face, int32_t charset);
    void ShowFontMenu();
    void ShowLineSpacingMenu();
    void RecreateFont();
    void InsertChar(char16_t code);
    void DeleteChar(int index);
    void PasteText();
    void SetCaretFromPoint(int x, int y);
    int LayoutAndRender(int all);

    // The edited layer while it is still in the document.
    CTextLayer* EditedLayer() const;
    int Editing() const { return EditedLayer() != nullptr; }

    // Where the family names come from and whether a key is down; tests put their own here.
    std::function<std::vector<platform::String16>()> listFamilies;
    std::function<bool(uint32_t key)> keyDown;

    CPanelSprite panel;
    CSMenu spacingMenu;
    CSMenu fontMenu;
    ImageList8 strip;
    std::vector<FontEntry> fonts;
    CTextEngine engine;
    CZDDoc* document = nullptr;
    int32_t textChanged = 0;
    int32_t layerNew = 0;
    int32_t created = 0;
    int32_t moving = 0;
    int32_t zone = kZoneNone;
    SPoint moveStart{0, 0};
    SPoint layerStart{0, 0};

private:
    // What the overlay draws, in document coordinates, kept for the render thread.
    struct Shape {
        bool editing = false;
        ZDRect box{};
        bool hasCaret = false;
        ZDRect caret{};
    };
    void UpdateShape();
    Shape CurrentShape() const;
    SRect ConfirmRect() const;
    void EndEditing();
    void DeleteEditedLayer();
    void Redraw();
    int IndexOfLayer(const CZDLayer* layer) const;
    // The last chosen style; a size and a colour never chosen suit the picture at (x, y).
    void LoadStyleFromSettings(TextAttributes& style, int x, int y) const;
    void SaveStyleToSettings(const TextAttributes& style) const;
    int AskNumber(char16_t* buffer, int capacity);

    CTextLayer* m_layer = nullptr;
    mutable std::mutex m_shapeLock;
    Shape m_shape;
    bool m_hasBackup = false;
    ImageBuffer16 m_backupPixels;
    SPoint m_backupOffset{0, 0};
    char16_t m_backupText[CTextLayer::kTextUnits] = {};
    uint8_t m_backupStyle[CTextLayer::kStyleBytes] = {};
    bool m_menusMade = false;
};

// 0 left, 1 centre, 2 right, then left again.
inline uint8_t NextTextAlignment(uint8_t alignment)
{
    return uint8_t((alignment + 1) % 3);
}

// The size typed into the size box: min(value, 256) for a decimal value above 0, else -1.
int ParseTextSize(const char16_t* text);
