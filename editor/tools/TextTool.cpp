// The text tool: text layers created or opened, edited by keys, mouse and panel, committed.
#include "editor/tools/TextTool.h"

#include "editor/EditView.h"
#include "editor/EditorHost.h"
#include "imaging/Draw8.h"
#include "imaging/HistoryStore.h"
#include "imaging/TextRender.h"
#include "platform/Clipboard.h"
#include "platform/Font.h"
#include "ui/ColorPicker.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/Registry.h"
#include "ui/RenderWindow.h"
#include "ui/UiResources.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Settings section under which every style value of the tool is read and written, both when a new
// text starts and when a commit or a panel change stores one.
constexpr const char16_t* kSection = u"TextTool";
// Opaque light grey, packed with alpha in the top byte, then red, green and blue, the same packing
// UpdatePanel builds for the colour swatch.
constexpr uint32_t kGrey230 = 0xFFE6E6E6;

void WriteLog(const char* line)
{
    theAppResources.WriteLog(line);
}

// A coverage image as a white-on-transparent picture (grey 230, the coverage as alpha).
void CoverageToIcon(ImageBuffer8& image)
{
    // Rewrites each 4-byte pixel in place. The second byte is taken as the coverage, since a
    // white-on-black image has the same value in each colour byte. The three colour bytes become
    // 230 and the coverage moves into the fourth byte.
    for (uint32_t i = 0; i < image.pixelCount; ++i) {
        uint8_t* p = image.data + size_t(i) * 4;
        const uint8_t c = p[1];
        p[0] = p[1] = p[2] = 230;
        p[3] = c;
    }
}

// Fills the half-open rectangle [left,right) by [top,bottom) with one 32-bit value per pixel. It
// clips to the image first, so callers may pass boxes that lie partly or wholly off the image; an
// empty or inverted rectangle writes nothing.
void FillRect8(ImageBuffer8& image, int left, int top, int right, int bottom, uint32_t colour)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, image.width);
    bottom = std::min(bottom, image.height);
    for (int y = top; y < bottom; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(image.data + size_t(y) * image.width * 4);
        for (int x = left; x < right; ++x)
            row[x] = colour;
    }
}

// Draws four one-pixel strips along the inside edge of the same half-open rectangle. The corners
// are written twice with the same colour.
void FrameRect8(ImageBuffer8& image, int left, int top, int right, int bottom, uint32_t colour)
{
    FillRect8(image, left, top, right, top + 1, colour);
    FillRect8(image, left, bottom - 1, right, bottom, colour);
    FillRect8(image, left, top, left + 1, bottom, colour);
    FillRect8(image, right - 1, top, right, bottom, colour);
}

// Scales a 16-bit channel to 8 bits, rounding to the nearest value. 65535 gives
// (65535*255+32767)/65535 = 255, and 32768 gives 8388607/65535 = 128.
uint8_t To8(uint16_t v)
{
    return uint8_t((uint32_t(v) * 255 + 32767) / 65535);
}

} // namespace

// Reads the number typed into the size box. Leading spaces and one sign are skipped and the digits
// are read; text after them is ignored. It returns -1 for no digits, a minus sign or zero, and
// otherwise the value capped at kTextMaxSize. " +36" gives 36, "12px" gives 12, "-5" gives -1 and
// "999" gives 256.
int ParseTextSize(const char16_t* text)
{
    if (!text)
        return -1;
    while (*text == u' ')
        ++text;
    bool negative = false;
    if (*text == u'-' || *text == u'+')
        negative = *text++ == u'-';
    if (*text < u'0' || *text > u'9')
        return -1;
    long value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text)
        value = std::min(value * 10 + (*text - u'0'), 100000L);
    if (negative || value <= 0)
        return -1;
    return int(std::min<long>(value, kTextMaxSize));
}

// ---------------------------------------------------------------------------------------------

FontEntry::FontEntry(FontEntry&& other) noexcept : sample(other.sample), charset(other.charset)
{
    std::memcpy(face, other.face, sizeof face);
    // The moved-from entry is left with an empty buffer, so only this entry's destructor frees the
    // sample.
    other.sample = ImageBuffer8{};
}

FontEntry& FontEntry::operator=(FontEntry&& other) noexcept
{
    if (this != &other) {
        // The entry's own sample is freed before it takes the other's, and the other's is emptied,
        // so each buffer keeps exactly one owner.
        FreeImageBuffer(sample);
        std::memcpy(face, other.face, sizeof face);
        sample = other.sample;
        charset = other.charset;
        other.sample = ImageBuffer8{};
    }
    return *this;
}

FontEntry::~FontEntry()
{
    FreeImageBuffer(sample);
}

// ---------------------------------------------------------------------------------------------

CTextTool::CTextTool()
{
    // Both hooks are replaceable functions. keyDown answers false whenever the view, its window or
    // the platform window is missing, so the paste shortcuts then do nothing.
    listFamilies = [] { return platform::ListFontFamilies(); };
    keyDown = [this](uint32_t key) {
        return view && view->Window() && view->Window()->PlatformWindow() &&
               view->Window()->PlatformWindow()->IsKeyDown(key);
    };
}

CTextTool::~CTextTool()
{
    FreeImageBuffer(m_backupPixels);
    FreeImageList8(strip);
}

int CTextTool::Init(int32_t id, ImageBuffer8* iconImage, const char16_t* tooltipText)
{
    if (!CTool::Init(id, iconImage, tooltipText))
        return 0;
    // The panel is made only once; a repeated Init finds it listed and reuses it.
    if (!panel.Listed() && !panel.Create(nullptr, nullptr, 30000 + id, 5, 0, 0, 400, 40))
        return 0;
    panel.m_background = 0;
    FreeImageList8(strip);
    // The skin strip must hold at least 10 frames. Frames 0-3, 6 and 7 are button icons here,
    // frames 3-5 and 7-8 are swapped in by UpdatePanel, and frame 9 is the mark the overlay draws
    // on the confirm square.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"texttool.png", 24, strip) || strip.size() < 10)
        return 0;
    struct Button {
        int32_t id;
        uint8_t kind;
        const char16_t* tip;
        int frame;
        int left, right;
    };
    // Each button spans left..right across the panel and 4..36 down. Kind 2 marks the three
    // buttons that UpdatePanel shows checked. Frame -1 takes no icon from the strip, because
    // UpdatePanel gives the font, size and colour buttons their pictures.
    static const Button kButtons[] = {
        {kFontButton, 1, u"textFont", -1, 0, 90},
        {kSizeButton, 1, u"textSize", -1, 90, 130},
        {kColourButton, 1, u"textColor", -1, 130, 160},
        {kUnderlineButton, 2, u"textUnderline", 0, 160, 190},
        {kItalicButton, 2, u"textItalic", 1, 190, 220},
        {kBoldButton, 2, u"textBold", 2, 220, 250},
        {kAlignButton, 1, u"textAlign", 3, 250, 280},
        {kSpacingButton, 1, u"textLinespace", 6, 280, 310},
        {kAntialiasButton, 1, u"textAias", 7, 310, 340},
    };
    for (const Button& b : kButtons) {
        // Items already present are skipped, so Init can run again without duplicating buttons.
        if (panel.FindItem(b.id))
            continue;
        const ImageBuffer8* icon = b.frame >= 0 ? strip[size_t(b.frame)] : nullptr;
        if (!panel.AddItem(b.id, b.kind, u"", UiText(b.tip), icon, b.left, 4, b.right, 36))
            return 0;
    }
    optionPanel = &panel;
    WriteLog("Create Text Tool - OK");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Fonts

int CTextTool::AddFont(const char16_t* face, int32_t charset)
{
    // The sample style starts from zeros rather than the defaults: only the face, charset, a
    // 16-pixel size and antialiasing are set.
    TextAttributes style;
    std::memset(&style, 0, sizeof style);
    CopyTextBounded(style.face, 64, face);
    style.charset = charset;
    style.size = 16;
    style.antialias = 1;
    std::shared_ptr<platform::Font> font = CreateTextFont(style);
    if (!font)
        return 0;
    WriteLog("Create Font OK");
    ImageBuffer8 big;
    // The sample is drawn large and shrunk by 4 below. A face whose sample cannot be drawn is not
    // listed.
    if (!RenderTextWithFont(*font, u"ABCdef", big, 200))
        return 0;
    font.reset();
    WriteLog("Create Font Sample OK");
    FontEntry entry;
    CopyTextBounded(entry.face, 64, face);
    entry.charset = charset;
    const int ok = ShrinkCoverage(big, entry.sample, 4);
    FreeImageBuffer(big);
    if (!ok)
        return 0;
    // The shrunk coverage becomes black ink with the coverage as alpha; this is the picture the
    // font menu shows for the item.
    for (uint32_t i = 0; i < entry.sample.pixelCount; ++i) {
        uint8_t* p = entry.sample.data + size_t(i) * 4;
        const uint8_t c = p[1];
        p[0] = p[1] = p[2] = 0;
        p[3] = c;
    }
    fonts.push_back(std::move(entry));
    WriteLog("Add Font OK");
    return 1;
}

// Rebuilds the list from scratch. The first face that fails AddFont stops the loop, so the faces
// after it are left out. It returns 1 even when the list ends up empty, which Activate then
// checks.
int CTextTool::EnumerateFonts()
{
    WriteLog("Enum All fonts");
    fonts.clear();
    const std::vector<platform::String16> families = listFamilies ? listFamilies() : std::vector<platform::String16>{};
    for (const platform::String16& family : families) {
        WriteLog(platform::Utf16ToUtf8(family).c_str());
        // Vertical faces; the list already leaves out bitmap and symbol faces.
        if (family.empty() || family[0] == u'@')
            continue;
        if (!AddFont(family.c_str(), 0))
            break;
    }
    // Faces are sorted by name up to their terminator, comparing code units. Menu command
    // kFontCommand+i refers to entry i in this order.
    std::sort(fonts.begin(), fonts.end(),
              [](const FontEntry& a, const FontEntry& b) { return std::u16string_view(a.face) < std::u16string_view(b.face); });
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Activation and leaving

int CTextTool::Activate()
{
    // Fonts are listed on the first activation only. An empty list makes this and every later
    // activation fail, since each retries the listing.
    if (fonts.empty()) {
        if (!EnumerateFonts())
            return 0;
        WriteLog("Enum fonts OK");
        if (fonts.empty())
            return 0;
    }
    // Any layer still attached from an earlier session is let go before the state flags are reset.
    EndEditing();
    zone = kZoneNone;
    moving = 0;
    textChanged = 0;
    created = 0;
    layerNew = 0;
    document = view ? view->Document() : nullptr;
    if (!document)
        return 0;
    UpdatePanel();
    return 1;
}

void CTextTool::Deactivate()
{
    // A drag in progress ends, and its capture is released, before any question is shown.
    if (moving) {
        moving = 0;
        if (capture)
            EndCapture();
    }
    // Leaving with changed text asks first. Answer 6 commits; any other answer throws the edit
    // away, deleting a new layer or restoring an opened one. Unchanged text on a layer just made
    // by a click is deleted, so no empty layer stays behind. Opening an existing layer sets
    // textChanged at once, so leaving such a layer always asks.
    if (EditedLayer()) {
        if (textChanged) {
            if (EditorAsk(UiText(u"textConfirm"), kMbQuestion, kMbYesNo | kMbNoDiscards) == 6) {
                Commit();
            } else if (layerNew) {
                DeleteEditedLayer();
            } else {
                RestoreBackup();
            }
        } else if (created) {
            DeleteEditedLayer();
        }
    }
    textChanged = 0;
    created = 0;
    EndEditing();
    UpdatePanel();
    Redraw();
}

int CTextTool::OnEscape()
{
    // Returns 0 when there is nothing to ask or when the answer settled it, and 1 only after the
    // third answer, when editing goes on.
    if (!EditedLayer() || !textChanged)
        return 0;
    switch (EditorAsk(UiText(u"textKeep"), kMbQuestion, kMbYesNoCancel)) {
    case 6: Commit(); return 0;
    case 7:
        if (layerNew)
            DeleteEditedLayer();
        else
            RestoreBackup();
        // Clearing the flags keeps a later Deactivate from asking again about the discarded edit.
        textChanged = 0;
        created = 0;
        return 0;
    default:
        // The question took the keys; typing goes on into the canvas.
        if (view && view->Window())
            view->Window()->SetFocus(view, false);
        return 1;
    }
}

void CTextTool::EndEditing()
{
    {
        // The engine is detached under the canvas lock, and the backup is freed outside it.
        // UpdateShape then publishes an empty shape, so the overlay drops the frame.
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        engine.Detach();
        m_layer = nullptr;
    }
    FreeImageBuffer(m_backupPixels);
    m_hasBackup = false;
    UpdateShape();
}

int CTextTool::IndexOfLayer(const CZDLayer* layer) const
{
    // Searches the document's layers by address. It returns -1 for a null layer or document, or
    // for a pointer no longer among the layers.
    if (!document || !layer)
        return -1;
    for (int i = 0; i < document->LayerCount(); ++i)
        if (document->layers[size_t(i)].get() == layer)
            return i;
    return -1;
}

CTextLayer* CTextTool::EditedLayer() const
{
    // m_layer counts as edited only while the document still holds it, so every action that goes
    // through EditedLayer stops once the layer has left the document.
    return IndexOfLayer(m_layer) >= 0 ? m_layer : nullptr;
}

void CTextTool::DeleteEditedLayer()
{
    // The index is found before m_layer is cleared, because after that there is nothing left to
    // look up.
    const int index = IndexOfLayer(m_layer);
    {
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        engine.Detach();
        m_layer = nullptr;
    }
    if (index >= 0) {
        document->DeleteLayer(index);
        document->modified = 1;
    }
    UpdateShape();
}

void CTextTool::Redraw()
{
    if (view) {
        view->InvalidateOverlay();
        view->RenderView();
    }
}

// ---------------------------------------------------------------------------------------------
// Layers

CTextLayer* CTextTool::FindTextLayerAt(int x, int y) const
{
    if (!document)
        return nullptr;
    // Walks from the top layer down, so the topmost text layer whose rectangle holds the point
    // wins; index 0 is never taken. Only the rectangle is tested, so transparent parts of a layer
    // still count.
    for (int i = document->LayerCount() - 1; i >= 1; --i) {
        CZDLayer* layer = document->layers[size_t(i)].get();
        if (!(layer->type & kLayerText))
            continue;
        const ZDRect r = layer->GetRect();
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return static_cast<CTextLayer*>(layer);
    }
    return nullptr;
}

namespace {

bool Stored(const char16_t* name)
{
    // Two different defaults come back only for a value that is not there.
    return ReadRegistryDword(kSection, name, 0, 1) != 0 || ReadRegistryDword(kSection, name, 1, 1) != 1;
}

// About 28 pixels on the screen with the whole picture fitted into the canvas.
int FirstTextSize(const CZDDoc& doc, const CSEditView* view)
{
    // Example: a 2800x1680 picture in a 1410x850 canvas fits at min(1400/2800, 840/1680, 1) = 0.5,
    // so the size is ceil(28/0.5) = 56. A picture that fits at zoom 1 gets 28. An empty picture
    // gets 20.
    const int w = doc.width, h = doc.height;
    if (w <= 0 || h <= 0)
        return 20;
    SRect area = view ? view->CanvasArea() : SRect{};
    // No view, or a canvas of 10 pixels or less in either direction, is taken as 1400x850.
    if (area.Width() <= 10 || area.Height() <= 10)
        area = {0, 0, 1400, 850};
    const double zoom =
        std::min({double(area.Width() - 10) / w, double(area.Height() - 10) / h, 1.0});
    return std::clamp(int(std::ceil(28 / zoom)), 20, kTextMaxSize);
}

// White over a dark place, black over a light one: the mean brightness of the layer under
// where the text will run.
bool DarkUnder(const CZDDoc& doc, int x, int y, int size)
{
    // Samples the current layer, or the bottom layer when there is no current one.
    const CZDLayer* layer = doc.GetCurrentLayer();
    if (!layer)
        layer = doc.LayerCount() > 0 ? doc.layers[0].get() : nullptr;
    if (!layer)
        return false;
    std::lock_guard guard(layer->lock);
    const ImageBuffer16& p = layer->pixels;
    if (!p.data)
        return false;
    // The sampled area runs six sizes right and two sizes down from the point, in the layer's own
    // coordinates, clipped to its pixels. A point wholly outside the pixels counts as light.
    const int left = std::max(0, x - layer->x), top = std::max(0, y - layer->y);
    const int right = std::min(p.width, x - layer->x + 6 * size), bottom = std::min(p.height, y - layer->y + 2 * size);
    if (right <= left || bottom <= top)
        return false;
    // At most about 64 by 32 samples are taken; for example, a 640-pixel-wide area steps by 10.
    const int stepX = std::max(1, (right - left) / 64), stepY = std::max(1, (bottom - top) / 32);
    double sum = 0;
    int count = 0;
    for (int yy = top; yy < bottom; yy += stepY)
        for (int xx = left; xx < right; xx += stepX) {
            const uint16_t* px = p.data + (size_t(yy) * p.width + xx) * 4;
            // Luma weights treat byte 0 as blue and byte 2 as red, matching the B, G, R order of
            // the style's colour. Dark means a mean below half of 65535.
            sum += 0.114 * px[0] + 0.587 * px[1] + 0.299 * px[2];
            ++count;
        }
    return count > 0 && sum / count < 0.5 * 65535;
}

} // namespace

void CTextTool::LoadStyleFromSettings(TextAttributes& s, int x, int y) const
{
    // Defaults come first and each stored value is read over them. The min() calls cap the flags
    // at 1 and the alignment at 2 even before the sanitiser runs.
    s = DefaultTextAttributes();
    ReadRegistryString(kSection, u"Font", u"Tahoma", s.face, 64, 1);
    s.charset = int32_t(ReadRegistryDword(kSection, u"Charset", 0, 1));
    // Until the user chooses, a size readable on the whole picture and a colour that shows.
    const int firstSize = document ? FirstTextSize(*document, view) : 20;
    // The picture-based first size is only the fallback when no size is stored. A stored size is
    // capped at 100000 before the sanitiser brings it to 1..256.
    s.size = int32_t(std::min<uint32_t>(ReadRegistryDword(kSection, u"Size", uint32_t(firstSize), 1), 100000));
    // A stored colour wins even if only one channel is stored; any missing channel then reads as
    // 0.
    if (Stored(u"R") || Stored(u"G") || Stored(u"B")) {
        s.colour[2] = uint16_t(ReadRegistryDword(kSection, u"R", 0, 1));
        s.colour[1] = uint16_t(ReadRegistryDword(kSection, u"G", 0, 1));
        s.colour[0] = uint16_t(ReadRegistryDword(kSection, u"B", 0, 1));
    } else {
        // DarkUnder gets the size capped at kTextMaxSize, because the sanitiser has not run yet.
        const uint16_t v = document && DarkUnder(*document, x, y, std::min(s.size, kTextMaxSize)) ? 0xFFFF : 0;
        s.colour[0] = s.colour[1] = s.colour[2] = v;
    }
    s.underline = uint8_t(std::min<uint32_t>(ReadRegistryDword(kSection, u"Underline", 0, 1), 1));
    s.italic = uint8_t(std::min<uint32_t>(ReadRegistryDword(kSection, u"Italic", 0, 1), 1));
    s.bold = uint8_t(std::min<uint32_t>(ReadRegistryDword(kSection, u"Bold", 0, 1), 1));
    s.antialias = uint8_t(std::min<uint32_t>(ReadRegistryDword(kSection, u"Antialias", 1, 1), 1));
    s.alignment = uint8_t(std::min<uint32_t>(ReadRegistryDword(kSection, u"Alignment", 0, 1), 2));
    // A DWORD holds a negative spacing as its two's complement.
    s.lineSpacing = int32_t(ReadRegistryDword(kSection, u"Linespace", 20, 1));
    // Sanitising last brings every path, stored or default, into the ranges the engine can draw.
    SanitizeTextAttributes(s);
}

void CTextTool::SaveStyleToSettings(const TextAttributes& s) const
{
    // Colour channels are written as their 16-bit values, taking R, G and B from indices 2, 1 and
    // 0. The line spacing is written as its bit pattern so a negative value survives.
    WriteRegistryString(kSection, u"Font", s.face);
    WriteRegistryDword(kSection, u"Charset", uint32_t(s.charset));
    WriteRegistryDword(kSection, u"Size", uint32_t(s.size));
    WriteRegistryDword(kSection, u"R", s.colour[2]);
    WriteRegistryDword(kSection, u"G", s.colour[1]);
    WriteRegistryDword(kSection, u"B", s.colour[0]);
    WriteRegistryDword(kSection, u"Underline", s.underline);
    WriteRegistryDword(kSection, u"Italic", s.italic);
    WriteRegistryDword(kSection, u"Bold", s.bold);
    WriteRegistryDword(kSection, u"Antialias", s.antialias);
    WriteRegistryDword(kSection, u"Alignment", s.alignment);
    WriteRegistryDword(kSection, u"Linespace", uint32_t(s.lineSpacing));
}

int CTextTool::CreateTextLayer(int x, int y)
{
    if (!document)
        return 0;
    auto layer = std::make_unique<CTextLayer>();
    // The new layer starts as 8x8 transparent pixels, the same size the engine reports for a
    // layout with no text.
    if (!AllocImage16(layer->pixels, 8, 8))
        return 0;
    std::memset(layer->pixels.data, 0, layer->pixels.byteSize);
    CopyTextBounded(layer->name, 32, UiText(u"text"));
    layer->x = x;
    layer->y = y;
    layer->placement = 1;
    TextAttributes style;
    LoadStyleFromSettings(style, x, y);
    WriteTextAttributes(*layer, style);
    CTextLayer* raw = layer.get();
    {
        std::lock_guard guard(document->lock);
        // The layer goes in just above the current layer, under the document lock. The index is
        // clamped, so an out-of-range current layer still lands inside the list.
        const int at = std::clamp(document->current + 1, 0, document->LayerCount());
        document->layers.insert(document->layers.begin() + at, std::move(layer));
    }
    document->SetCurrentLayer(IndexOfLayer(raw));
    document->modified = 1;
    {
        // The engine is attached, emptied and styled under the canvas lock. The font and the first
        // render follow outside it, because LayoutAndRender takes the lock itself.
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        m_layer = raw;
        engine.Attach(document, raw);
        engine.Clear();
        engine.style = style;
    }
    engine.RecreateFont();
    LayoutAndRender(0);
    return 1;
}

void CTextTool::SaveBackup()
{
    CTextLayer* layer = EditedLayer();
    if (!layer)
        return;
    // Any earlier backup is dropped first.
    FreeImageBuffer(m_backupPixels);
    {
        std::lock_guard guard(layer->lock);
        // With no pixels there is nothing to copy, and the backup still counts as present.
        // Otherwise it is present only if the copy succeeded.
        m_hasBackup = !layer->pixels.data || CopyImage16(m_backupPixels, layer->pixels);
    }
    m_backupOffset = {layer->x, layer->y};
    // The text and style are copied as raw byte arrays, whole, along with the offset.
    std::memcpy(m_backupText, layer->text, sizeof m_backupText);
    std::memcpy(m_backupStyle, layer->style, sizeof m_backupStyle);
}

void CTextTool::RestoreBackup()
{
    CTextLayer* layer = EditedLayer();
    // Restores only a layer that existed before editing; a new layer is deleted instead.
    if (!m_hasBackup || !layer || layerNew)
        return;
    {
        std::lock_guard guard(layer->lock);
        // The swap puts the saved pixels into the layer and the edited pixels into m_backupPixels,
        // which are freed just below.
        std::swap(layer->pixels, m_backupPixels);
    }
    // The engine's record of what the pixels hold no longer matches, so its next render redraws
    // the layer whole.
    engine.ForgetDrawn();
    FreeImageBuffer(m_backupPixels);
    m_hasBackup = false;
    layer->x = m_backupOffset.x;
    layer->y = m_backupOffset.y;
    std::memcpy(layer->text, m_backupText, sizeof m_backupText);
    std::memcpy(layer->style, m_backupStyle, sizeof m_backupStyle);
    document->modified = 1;
}

void CTextTool::Commit()
{
    // The flags are cleared first, so every return below leaves no pending change.
    textChanged = 0;
    created = 0;
    CTextLayer* layer = EditedLayer();
    if (!layer)
        return;
    // An empty text leaves neither a layer nor a history step.
    if (engine.glyphs.empty()) {
        DeleteEditedLayer();
        return;
    }
    HistoryStore* history = view ? view->History() : nullptr;
    if (history) {
        // A new layer is recorded as a document step (-1, with no layer index); an opened layer is
        // recorded as a step on its own index.
        if (layerNew)
            history->AddStep(kHistoryDocument, -1, UiText(u"hisText"), false, 0, nullptr, 0);
        else
            history->AddStep(kHistoryLayer, IndexOfLayer(layer), UiText(u"hisText"), false, 0, nullptr, 0);
    }
    layerNew = 0;
    // The style becomes the default for the next text only when alignment is at most 4 and bold at
    // most 1.
    if (engine.style.alignment <= 4 && engine.style.bold <= 1)
        SaveStyleToSettings(engine.style);
    // The step holds the layer as it is now: leaving afterwards keeps it.
    FreeImageBuffer(m_backupPixels);
    m_hasBackup = false;
    EndEditing();
    UpdatePanel();
}

// ---------------------------------------------------------------------------------------------
// Engine operations under the canvas lock, so the overlay never sees a half-changed list

int CTextTool::LayoutAndRender(int all)
{
    if (!EditedLayer())
        return 0;
    int ok;
    {
        // The lock is the view's, or the panel's when there is no view. UpdateShape and Redraw run
        // only after it is released.
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        ok = engine.LayoutAndRender(all);
    }
    UpdateShape();
    Redraw();
    return ok;
}

void CTextTool::RecreateFont()
{
    engine.RecreateFont();
}

void CTextTool::InsertChar(char16_t code)
{
    // The 1024-glyph cap is checked here, before the engine sees the character; at the cap a typed
    // character is dropped without notice.
    if (!EditedLayer() || engine.glyphs.size() >= size_t(kTextMaxGlyphs))
        return;
    textChanged = 1;
    {
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        engine.InsertChar(code);
    }
    UpdateShape();
    Redraw();
}

void CTextTool::DeleteChar(int index)
{
    // Out-of-range indices are ignored, including the caret standing after the last glyph, so a
    // delete at the end of the text does nothing.
    if (!EditedLayer() || index < 0 || index >= int(engine.glyphs.size()))
        return;
    {
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        engine.DeleteChar(index);
    }
    textChanged = 1;
    UpdateShape();
    Redraw();
}

void CTextTool::PasteText()
{
    if (!EditedLayer())
        return;
    // No text on the clipboard changes nothing. Pasted text is not capped here; InsertText filters
    // and caps it.
    std::optional<platform::String16> text = platform::SystemClipboard().GetText();
    if (!text)
        return;
    {
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        engine.InsertText(text->data(), text->size());
    }
    textChanged = 1;
    UpdateShape();
    Redraw();
}

void CTextTool::SetCaretFromPoint(int x, int y)
{
    CTextLayer* layer = EditedLayer();
    if (!layer)
        return;
    {
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        // Points arrive in image coordinates, but the engine takes layer coordinates, so the
        // layer's offset is subtracted.
        engine.SetCaretFromPoint(x - layer->x, y - layer->y);
    }
    UpdateShape();
    Redraw();
}

// ---------------------------------------------------------------------------------------------
// Pointer

int CTextTool::OnButtonDown(int isLeft, int x, int y, uint32_t)
{
    // Handles only left presses in a document, and returns 1 in every case.
    if (!isLeft || !document)
        return 1;
    const SPoint p = ViewToImage(x, y);
    if (!EditedLayer()) {
        // With nothing edited, a click either opens the topmost text layer under it or makes a new
        // layer there.
        if (CTextLayer* found = FindTextLayerAt(p.x, p.y)) {
            layerNew = 0;
            created = 0;
            {
                platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
                m_layer = found;
                engine.Attach(document, found);
            }
            // The backup is taken after attaching, because SaveBackup goes through EditedLayer and
            // that needs m_layer. It comes before LoadFromLayer, which renders into the layer's
            // pixels.
            SaveBackup();
            {
                platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
                engine.LoadFromLayer(*found);
            }
            textChanged = 1;
        } else {
            // If creation fails, nothing is attached and the flags stay as they were.
            if (!CreateTextLayer(p.x, p.y))
                return 1;
            layerNew = 1;
            created = 1;
        }
        document->SetCurrentLayer(IndexOfLayer(m_layer));
        UpdatePanel();
        UpdateShape();
        Redraw();
        return 1;
    }
    // The zone was set by the last OnMouseMove.
    switch (zone) {
    case kZoneInside:
        if (!engine.lines.empty())
            SetCaretFromPoint(p.x, p.y);
        break;
    case kZoneOutside:
        // The start of a drag keeps the press point and the layer offset, so each move adds the
        // whole delta to the start rather than adding up small steps.
        if (!moving) {
            moving = 1;
            BeginCapture();
            moveStart = p;
            layerStart = {m_layer->x, m_layer->y};
        }
        break;
    case kZoneConfirm:
        Commit();
        if (view && view->hooks.endTool)
            view->hooks.endTool();
        break;
    default: break;
    }
    return 1;
}

int CTextTool::OnMouseMove(int, int, int, int x, int y)
{
    CTextLayer* layer = EditedLayer();
    auto* window = view ? view->Window() : nullptr;
    auto cursor = [&](platform::StandardCursor c) {
        if (window)
            window->SetCursor(c);
    };
    if (!layer) {
        cursor(platform::StandardCursor::IBeam);
        zone = kZoneNone;
        return 1;
    }
    const SPoint p = ViewToImage(x, y);
    // Example: a layer at (100,50) grabbed at (10,10), with the pointer now at (15,8), moves to
    // (105,48).
    UpdateShape(); // the zoom may have changed since
    if (moving) {
        layer->x = layerStart.x + p.x - moveStart.x;
        layer->y = layerStart.y + p.y - moveStart.y;
        textChanged = 1;
        document->modified = 1;
        UpdateShape();
        Redraw();
        return 1;
    }
    const SRect confirm = ConfirmRect();
    const Shape shape = CurrentShape();
    // The confirm square is tested first, in view coordinates (x, y); the text box is tested in
    // image coordinates (p). The square wins where they overlap, and any point outside the box
    // means a move.
    if (x >= confirm.left && x < confirm.right && y >= confirm.top && y < confirm.bottom) {
        cursor(platform::StandardCursor::Hand);
        zone = kZoneConfirm;
    } else if (p.x >= shape.box.left && p.x < shape.box.right && p.y >= shape.box.top && p.y < shape.box.bottom) {
        cursor(platform::StandardCursor::IBeam);
        zone = kZoneInside;
    } else {
        cursor(platform::StandardCursor::SizeAll);
        zone = kZoneOutside;
    }
    return 1;
}

int CTextTool::OnButtonUp(int, int, int, uint32_t)
{
    if (moving) {
        moving = 0;
        EndCapture();
    }
    Redraw();
    return 1;
}

void CTextTool::OnCaptureLost()
{
    // Capture is already gone, so only the flags are cleared; EndCapture is not called.
    capture = 0;
    moving = 0;
    Redraw();
}

int CTextTool::OnDoubleClick(int, int, int, uint32_t)
{
    // A double-click commits any edit, and ends the tool even when nothing was being edited.
    if (EditedLayer())
        Commit();
    if (view && view->hooks.endTool)
        view->hooks.endTool();
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Keys

int CTextTool::OnKey(uint32_t code, int isVirtualKey)
{
    if (!EditedLayer())
        return 0;
    // Keys pass on (0) when no layer is edited. Character messages are always consumed, even when
    // nothing is inserted.
    if (!isVirtualKey) {
        // One code unit a glyph: characters beyond the first plane have none.
        if (code >= 32 && code <= 0xFFFF && (code < 0xD800 || code > 0xDFFF))
            InsertChar(char16_t(code));
        return 1;
    }
    switch (code) {
    case 13:
    // Both codes are inserted unchanged as glyphs.
    case 10: InsertChar(char16_t(code)); return 1;
    case 8:
        // The caret is stepped back under the lock, and the lock is released before DeleteChar
        // takes it again; the glyph now at the caret is deleted. At caret 0 nothing happens.
        if (engine.caret > 0) {
            {
                platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
                --engine.caret;
            }
            DeleteChar(engine.caret);
        }
        break;
    // Deletes the glyph at the caret; at the end of the text, DeleteChar's range check ignores it.
    case 46: DeleteChar(engine.caret); break;
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    // The caret moves under the lock. MoveCaret's result is not used: the shape and the view are
    // refreshed either way.
    case 40: {
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        engine.MoveCaret(code);
        break;
    }
    // Code 45 pastes only with Shift held and code 86 only with Control held, both through the
    // keyDown hook.
    case 45:
        if (keyDown && keyDown(platform::vk::Shift))
            PasteText();
        break;
    case 86:
        if (keyDown && keyDown(platform::vk::Control))
            PasteText();
        break;
    // Any other virtual key returns 0 and skips the refresh.
    default: return 0;
    }
    UpdateShape();
    Redraw();
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Panel and menus

int CTextTool::AskNumber(char16_t* buffer, int capacity)
{
    // Uses the view's dialog hook when it is set. Otherwise the input box opens at panel point
    // (130,36), the size button's bottom-right corner.
    if (view && view->dialogs.inputString)
        return view->dialogs.inputString(buffer, capacity, UiText(u"textSize"), UiText(u"textSizeTip"));
    const SPoint at = panel.LocalToWindowPoint({130, 36});
    return InputString(buffer, capacity, UiText(u"textSize"), UiText(u"textSizeTip"), at.x, at.y);
}

void CTextTool::OnPanelMessage(SpriteMessage* m)
{
    // Panel messages are ignored while no layer is edited.
    if (!m || !EditedLayer())
        return;
    TextAttributes& s = engine.style;
    if (m->code == int32_t(MSG_PANEL_CLICK)) {
        switch (int32_t(m->param1)) {
        case kFontButton: ShowFontMenu(); return;
        case kSizeButton: {
            // The current size is printed as at most 7 code units into an 8-unit buffer, and the
            // box gets the same limit of 7.
            char16_t buffer[8];
            const std::string printed = std::to_string(s.size);
            CopyTextBounded(buffer, 7, platform::Utf8ToUtf16(printed).c_str());
            if (!AskNumber(buffer, 7))
                return;
            const int size = ParseTextSize(buffer);
            if (size <= 0)
                return;
            s.size = size;
            // The size goes to settings at once, like the colour below, while the other values are
            // saved only on commit.
            WriteRegistryDword(kSection, u"Size", uint32_t(size));
            UpdatePanel();
            RecreateFont();
            // Size, face and flag changes remake the font and re-render every glyph image (all =
            // 1). Colour, alignment and spacing changes only lay out and repaint (0).
            LayoutAndRender(1);
            textChanged = 1;
            return;
        }
        case kColourButton: {
            // The picker receives the colour with alpha opaque, and alpha is forced back to 0xFFFF
            // afterwards.
            uint16_t colour[4] = {s.colour[0], s.colour[1], s.colour[2], 0xFFFF};
            const int picked = view && view->dialogs.pickColor ? view->dialogs.pickColor(colour) : PickColor(colour);
            if (!picked)
                return;
            s.colour[0] = colour[0];
            s.colour[1] = colour[1];
            s.colour[2] = colour[2];
            s.colour[3] = 0xFFFF;
            // The next text starts in the chosen colour even when this one is dropped.
            WriteRegistryDword(kSection, u"R", s.colour[2]);
            WriteRegistryDword(kSection, u"G", s.colour[1]);
            WriteRegistryDword(kSection, u"B", s.colour[0]);
            UpdatePanel();
            LayoutAndRender(0);
            textChanged = 1;
            return;
        }
        case kUnderlineButton:
        case kItalicButton:
        case kBoldButton:
        case kAntialiasButton: {
            const int32_t id = int32_t(m->param1);
            // The flag is chosen by button id; the final branch covers antialias.
            uint8_t& flag = id == kUnderlineButton ? s.underline : id == kItalicButton ? s.italic
                          : id == kBoldButton      ? s.bold
                                                   : s.antialias;
            // Toggles between 0 and 1; any nonzero value becomes 0.
            flag = flag ? 0 : 1;
            UpdatePanel();
            RecreateFont();
            LayoutAndRender(1);
            textChanged = 1;
            return;
        }
        case kAlignButton:
            s.alignment = NextTextAlignment(s.alignment);
            UpdatePanel();
            LayoutAndRender(0);
            textChanged = 1;
            return;
        case kSpacingButton:
            // The chosen spacing arrives later as a MSG_MENU_COMMAND, handled below.
            ShowLineSpacingMenu();
            LayoutAndRender(0);
            return;
        default: return;
        }
    }
    if (m->code == int32_t(MSG_MENU_COMMAND)) {
        const int32_t id = int32_t(m->param1);
        if (id >= kSpacingCommand && id < kSpacingCommand + 100) {
            // Menu item i has id kSpacingCommand+i and means (i-1)*10 percent, so item 0 is -10
            // and item 3 is 20. Ids up to +99 are accepted and clamped to -10..70.
            s.lineSpacing = std::clamp((id - (kSpacingCommand + 1)) * 10, -10, 70);
            LayoutAndRender(0);
            textChanged = 1;
        } else if (id >= kFontCommand && id < kFontCommand + kMaxFontMenuItems) {
            const size_t index = size_t(id - kFontCommand);
            // Ids beyond the listed fonts are ignored.
            if (index >= fonts.size())
                return;
            CopyTextBounded(s.face, 64, fonts[index].face);
            s.charset = fonts[index].charset;
            UpdatePanel();
            RecreateFont();
            LayoutAndRender(1);
            textChanged = 1;
        }
    }
}

void CTextTool::ShowLineSpacingMenu()
{
    if (!view)
        return;
    // The menu is created once and reused afterwards.
    if (!spacingMenu.Listed() && !spacingMenu.Create(nullptr, view->Window(), kSpacingMenuId, 201, 0, 0, 100, 100))
        return;
    static const char16_t* const kLabels[] = {u"-10%", u"0%", u"10%", u"20%", u"30%", u"40%", u"50%", u"60%", u"70%"};
    // Nine items, each with the id kSpacingCommand+i of its label.
    for (int i = 0; i < 9; ++i)
        spacingMenu.AddItem(nullptr, kSpacingCommand + i, kLabels[i], nullptr);
    // Checks the item of the current spacing; for example, 20 percent gives kSpacingCommand + 1 +
    // 2, item 3, labelled "20%".
    spacingMenu.CheckItem(kSpacingCommand + 1 + engine.style.lineSpacing / 10, 1);
    // The menu opens at the spacing button's bottom-right corner.
    const SPoint at = panel.LocalToWindowPoint({310, 36});
    spacingMenu.Track(view, at.x, at.y, true, true);
}

void CTextTool::ShowFontMenu()
{
    if (!view)
        return;
    if (!fontMenu.Listed() && !fontMenu.Create(nullptr, view->Window(), kFontMenuId, 201, 0, 0, 100, 100))
        return;
    // At most kMaxFontMenuItems faces are shown. Entries without a sample get no item but keep
    // their index, so command ids still map to fonts[i].
    const size_t count = std::min(fonts.size(), size_t(kMaxFontMenuItems));
    // A face that is not installed is drawn in another: that one is marked.
    const std::u16string drawn = platform::DrawnFontFamily(engine.style.face);
    for (size_t i = 0; i < count; ++i) {
        if (!fonts[i].sample.data)
            continue;
        fontMenu.AddItem(nullptr, kFontCommand + int32_t(i), fonts[i].face, &fonts[i].sample);
        const std::u16string_view a(fonts[i].face), b(drawn);
        // Compares names ignoring the case of A-Z only: "arial" matches "Arial", while other
        // letters must match exactly.
        const bool same = a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
                              auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
                              return lower(x) == lower(y);
                          });
        if (same)
            fontMenu.CheckItem(kFontCommand + int32_t(i), 1);
    }
    // The menu opens at the font button's bottom-right corner.
    const SPoint at = panel.LocalToWindowPoint({90, 36});
    fontMenu.Track(view, at.x, at.y, false, true);
}

void CTextTool::UpdatePanel()
{
    static const int32_t kAll[] = {kFontButton,  kSizeButton, kColourButton,  kUnderlineButton, kItalicButton,
                                   kBoldButton,  kAlignButton, kSpacingButton, kAntialiasButton};
    // The style buttons are shown only while a layer is edited; without one the panel is just
    // repainted.
    const bool editing = EditedLayer() != nullptr;
    for (int32_t id : kAll)
        panel.ShowItem(id, editing ? 1 : 0);
    if (!editing) {
        panel.SetAllDirty(1);
        return;
    }
    const TextAttributes& s = engine.style;
    panel.SetItemChecked(kUnderlineButton, s.underline);
    panel.SetItemChecked(kItalicButton, s.italic);
    panel.SetItemChecked(kBoldButton, s.bold);
    // The name of the face drawn as the font button's label: a face that is not installed (the
    // first style's "Tahoma" on Linux) is drawn in another, and that is the one to name.
    char16_t label[16];
    // The label buffer holds 15 code units and a terminator, so longer face names are cut.
    CopyTextBounded(label, 16, platform::DrawnFontFamily(s.face).c_str());
    ImageBuffer8 labelImage;
    const int haveLabel = RenderTextLocked(label, labelImage, nullptr, 0, 80, nullptr);
    {
        // The label is swapped in under the panel's lock so a paint sees either the old label or
        // the new one. The old image, now in labelImage, is freed after the lock is released.
        platform::ScopedLock lock(panel.Lock());
        if (PanelItem* item = panel.FindItem(kFontButton)) {
            CopyTextBounded(item->label, PanelItem::kLabelCapacity, label);
            std::swap(item->labelImage, labelImage);
        }
    }
    FreeImageBuffer(labelImage);
    (void)haveLabel;
    // The size as the size button's icon.
    ImageBuffer8 sizeIcon;
    // For example, size 36 gives "36px".
    const std::u16string sizeText = platform::Utf8ToUtf16(std::to_string(s.size) + "px");
    if (RenderTextLocked(sizeText.c_str(), sizeIcon, nullptr, 0, 80, nullptr)) {
        CoverageToIcon(sizeIcon);
        panel.SetItemIcon(kSizeButton, &sizeIcon);
    }
    FreeImageBuffer(sizeIcon);
    // The colour swatch, edged in light grey.
    ImageBuffer8 swatch;
    if (AllocImage8(swatch, 24, 24)) {
        // Each 16-bit channel is rounded to 8 bits and packed opaque, with red in bits 16-23 and
        // blue lowest, the same packing as kGrey230.
        const uint32_t colour = 0xFF000000u | uint32_t(To8(s.colour[2])) << 16 | uint32_t(To8(s.colour[1])) << 8 |
                                To8(s.colour[0]);
        FillRect8(swatch, 0, 0, 24, 24, colour);
        FrameRect8(swatch, 0, 0, 24, 24, kGrey230);
        panel.SetItemIcon(kColourButton, &swatch);
        FreeImageBuffer(swatch);
    }
    if (strip.size() >= 10) {
        // Alignment 0, 1 and 2 picks frames 3, 4 and 5; larger values show 5. Antialiasing on
        // shows frame 7 and off shows frame 8.
        panel.SetItemIcon(kAlignButton, strip[size_t(3 + std::min<int>(s.alignment, 2))]);
        panel.SetItemIcon(kAntialiasButton, strip[s.antialias ? 7 : 8]);
    }
    panel.SetAllDirty(1);
}

// ---------------------------------------------------------------------------------------------
// Overlay

void CTextTool::UpdateShape()
{
    // A default Shape means not editing, and the overlay then draws nothing.
    Shape shape;
    CTextLayer* layer = EditedLayer();
    if (layer) {
        shape.editing = true;
        const int size = engine.style.size;
        const int w = layer->pixels.data ? layer->pixels.width : 0;
        const int h = layer->pixels.data ? layer->pixels.height : 0;
        // The confirm square sits in the margin: at small sizes or zooms the margin grows so
        // the square never hides the end of the text.
        const double zoom = view && view->Zoom() > 0 ? view->Zoom() : 1.0;
        // Example: size 20 at zoom 0.5 gives a margin of max(20, ceil(56)) = 56; at zoom 2 it is
        // max(20, 14) = 20. The box also reaches one size left of and above the layer's pixels.
        const int margin = std::max(size, int(std::ceil(28.0 / zoom)));
        shape.box = {layer->x - size, layer->y - size, layer->x + w + margin, layer->y + h + margin};
        const auto& g = engine.glyphs;
        const int caret = engine.caret;
        if (!g.empty() && caret >= 0) {
            ZDRect r{};
            bool have = true;
            int shapedX = 0, shapedTop = 0, shapedBottom = 0;
            // Four caret cases follow, in layer coordinates until the final offset: a shaped line,
            // a glyph under the caret, the end after a printable glyph, and the end after a break.
            if (engine.ShapedCaretPlace(caret, &shapedX, &shapedTop, &shapedBottom)) {
                // A line drawn whole has no glyph boxes to cover: a bar between its clusters.
                const int bar = std::max(2, size / 10);
                // Example: size 40 gives a 4-pixel bar from x-2 to x+2; sizes below 20 keep the
                // 2-pixel minimum.
                r = {shapedX - bar / 2, shapedTop, shapedX - bar / 2 + bar, shapedBottom};
            } else if (caret < int(g.size())) {
                // A caret on a glyph covers that glyph's box; a zero-width box, such as a break's,
                // gets half the size as its width.
                r = g[size_t(caret)].box;
                if (r.right == r.left)
                    r.right = r.left + size / 2;
            } else if (g.back().printable) {
                // After a final printable glyph, the caret is that glyph's box moved one width to
                // the right.
                r = g.back().box;
                const int width = r.right - r.left;
                r.left += width;
                r.right += width;
            } else {
                // After a final break, the caret starts a new line placed by alignment across the
                // layer width. Example: size 20, spacing 20 and a last box bottom of 24 give top =
                // 24 + 20*20/100 = 28, with a caret 10 wide and 20 tall.
                const int cw = size / 2;
                const int left = engine.style.alignment == 0 ? 0
                               : engine.style.alignment == 1 ? (w - cw) / 2
                                                             : w - cw;
                const int top = g.back().box.bottom + size * engine.style.lineSpacing / 100;
                r = {left, top, left + cw, top + size};
            }
            if (have) {
                shape.hasCaret = true;
                // The layer offset turns the caret into image coordinates, the same space as the
                // box.
                shape.caret = {r.left + layer->x, r.top + layer->y, r.right + layer->x, r.bottom + layer->y};
            }
        }
    }
    // Published under m_shapeLock so the overlay and the mouse code, which read through
    // CurrentShape, always get a whole copy.
    std::lock_guard guard(m_shapeLock);
    m_shape = shape;
}

CTextTool::Shape CTextTool::CurrentShape() const
{
    std::lock_guard guard(m_shapeLock);
    return m_shape;
}

SRect CTextTool::ConfirmRect() const
{
    const Shape shape = CurrentShape();
    if (!shape.editing)
        return {0, 0, 0, 0};
    // A 24-pixel square in view pixels whose bottom-right corner is the box's bottom-right corner,
    // so it keeps its screen size at any zoom.
    const SPoint corner = ImageToView(shape.box.right, shape.box.bottom);
    return {corner.x - 24, corner.y - 24, corner.x, corner.y};
}

void CTextTool::DrawOverlay(ImageBuffer8& overlay, uint32_t)
{
    if (!overlay.data)
        return;
    // The whole overlay is cleared on each call, so nothing from an earlier frame survives.
    std::memset(overlay.data, 0, overlay.byteSize);
    const Shape shape = CurrentShape();
    if (!shape.editing)
        return;
    const SPoint a = ImageToView(shape.box.left, shape.box.top);
    const SPoint b = ImageToView(shape.box.right, shape.box.bottom);
    FrameRect8(overlay, a.x, a.y, b.x, b.y, kGrey230);
    if (shape.hasCaret) {
        const SPoint c0 = ImageToView(shape.caret.left, shape.caret.top);
        const SPoint c1 = ImageToView(shape.caret.right, shape.caret.bottom);
        // The caret is at least one view pixel in each direction, so it stays visible when the
        // zoom shrinks it below a pixel.
        FillRect8(overlay, c0.x, c0.y, std::max(c1.x, c0.x + 1), std::max(c1.y, c0.y + 1), 0xFFFFFFFFu);
    }
    // The confirm square is filled black, and strip frame 9 is drawn inside it at a 4-pixel inset.
    FillRect8(overlay, b.x - 24, b.y - 24, b.x, b.y, 0xFF000000u);
    if (strip.size() >= 10)
        BlendImage8(overlay, *strip[9], b.x - 20, b.y - 20, false, 256);
}
