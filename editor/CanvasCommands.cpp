// The canvas commands: the selection commands and the saved masks they keep the previous
// selection in, smart erase, delete or fill, adding an image as a layer, save, print and the
// photo information.
#include "editor/CanvasCommands.h"

#include "album/ExifDlg.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/Inpainting.h"
#include "dialogs/ProgressDialog.h"
#include "editor/EditView.h"
#include "editor/Tool.h"
#include "imaging/ColourTables.h"
#include "imaging/DocumentUi.h"
#include "platform/Folders.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "ui/ColorPicker.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/Registry.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Smart erase's inpainting measures its patch size from the mask on the worker: the blurs that
// measure it take long on a large selection, and the progress box must be up before they run.
class SmartEraseInpainting final : public CImageInpainting {
public:
    // The parameters whose mask Run measures. When null, Run measures nothing.
    InpaintingParams* measure = nullptr;

    // Measures the patch size from the mask, stops if cancelled, then runs the inpainting itself.
    int Run() override
    {
        if (measure && measure->mask && measure->mask->data)
            measure->patchSize = EstimatePatchSize(*measure->mask);
        if (IsAlgorithmCancelled())
            return kAlgorithmCancelled;
        return CImageInpainting::Run();
    }
};

// Uses the injected input dialog when one is set, else the program's input box.
int AskNumber(const CanvasDialogs& dialogs, char16_t* buffer, int capacity, const char16_t* caption,
              const char16_t* prompt)
{
    if (dialogs.inputString)
        return dialogs.inputString(buffer, capacity, caption, prompt);
    return InputString(buffer, capacity, caption, prompt, -1, -1);
}

// Uses the injected message box when one is set, else the program's box.
int AskBox(const CanvasDialogs& dialogs, const char16_t* text, int kind, int buttons)
{
    if (dialogs.messageBox)
        return dialogs.messageBox(text, kind, buttons);
    return SpriteMessageBox(text, kind, buttons);
}

// Letter case aside for A-Z only, as the mask names compare.
bool SameMaskName(const char16_t* a, const char16_t* b)
{
    // Only a to z are folded, so "mask" equals "MASK", while other characters must match exactly.
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b))
            return false;
    // Both names must end together: "Mask" and "Mask2" differ.
    return *a == *b;
}

// The selection replaced under the document lock; the old plane is freed after.
void ReplaceSelection(CZDDoc& doc, Plane8& fresh)
{
    // The planes are swapped under the document lock, and the old data is freed outside it. The
    // caller's plane is left empty because the document now holds its data.
    Plane8 old;
    {
        std::lock_guard guard(doc.lock);
        old = doc.selection;
        doc.selection = fresh;
    }
    fresh = Plane8{};
    FreePlane8(old);
}

// Replaces the selection with an empty plane, leaving no selection.
void DropSelectionPlane(CZDDoc& doc)
{
    Plane8 none;
    ReplaceSelection(doc, none);
}

} // namespace

// Asks for an image path. The desktop chooser runs on its own thread while the window runs a modal
// loop until it is done. A cancel returns false, and a choice returns its path. Any other status
// falls back to a typed path, with trailing spaces and newlines cut.
bool AskImagePath(std::u16string& path)
{
    static const std::vector<std::string> patterns = {"*.jpg", "*.jpeg", "*.JPG", "*.JPEG", "*.png", "*.PNG",
                                                      "*.tif", "*.tiff", "*.bmp", "*.gif",  "*.tga", "*.pcx",
                                                      "*.cr2", "*.nef",  "*.arw", "*.dng",  "*.orf", "*.rw2"};
    CRenderWindow* window = g_pRenderWindow.load();
    platform::Window* platformWindow = window ? window->PlatformWindow() : nullptr;
    platform::FileChooserResult chosen;
    std::atomic<bool> done{false};
    std::shared_ptr<platform::WindowPoster> poster = platformWindow ? platformWindow->Poster() : nullptr;
    // The desktop's chooser runs beside the window's loop, so the window keeps drawing.
    std::thread chooser([&] {
        chosen = platform::ChooseFileToOpen(UiText(u"AllSupportFile"), platform::PicturesFolder(), patterns);
        done.store(true);
        if (poster)
            poster->PostMessage(WM_SPRITE_BUTTON, 0, 0);
    });
    if (platformWindow)
        platformWindow->RunModalLoop([&] { return done.load(); });
    chooser.join();
    if (chosen.status == platform::FileChooserStatus::Cancelled)
        return false;
    if (chosen.status == platform::FileChooserStatus::Chosen) {
        path = chosen.path;
        return !path.empty();
    }
    char16_t buffer[1024] = {};
    if (!InputPath(buffer, 1024, UiText(u"addimg"), UiText(u"AllSupportFile")))
        return false;
    path = buffer;
    while (!path.empty() && (path.back() == u' ' || path.back() == u'\n'))
        path.pop_back();
    return !path.empty();
}


// ---------------------------------------------------------------------------------------------
// Saved masks

int StoreSelectionMask(CZDDoc& doc, const char16_t* name)
{
    // Under the document lock, stores the selection cut to its bounding box under the name. A null
    // name counts as empty. A mask with the same name (case folded for a to z) is replaced. An
    // empty selection, or a failed allocation, removes that mask instead and returns 0.
    std::lock_guard guard(doc.lock);
    int existing = -1;
    for (size_t i = 0; i < doc.masks.size(); ++i)
        if (SameMaskName(doc.masks[i]->name, name ? name : u"")) {
            existing = int(i);
            break;
        }
    auto item = std::make_unique<MaskItem>();
    CopyTextBounded(item->name, 32, name ? name : u"");
    item->storedWidth = doc.width;
    item->storedHeight = doc.height;
    const Plane8& sel = doc.selection;
    const platform::Point corner = SelectionTopLeft(sel);
    bool stored = false;
    if (corner.x >= 0) {
        int right = corner.x, bottom = corner.y;
        // Widens right and bottom to cover every selected pixel. For example, selected pixels at
        // (3,2) and (7,5) give a corner of (3,2), right 8 and bottom 6, so a 5 by 4 plane.
        for (int y = corner.y; y < sel.height; ++y) {
            const uint8_t* row = sel.data + size_t(y) * size_t(sel.width);
            for (int x = 0; x < sel.width; ++x)
                if (row[x]) {
                    right = std::max(right, x + 1);
                    bottom = y + 1;
                }
        }
        if (AllocPlane8(item->plane, right - corner.x, bottom - corner.y)) {
            for (int y = corner.y; y < bottom; ++y)
                std::memcpy(item->plane.data + size_t(y - corner.y) * size_t(item->plane.width),
                            sel.data + size_t(y) * size_t(sel.width) + size_t(corner.x), size_t(item->plane.width));
            item->x = corner.x;
            item->y = corner.y;
            stored = true;
        }
    }
    if (!stored) {
        if (existing >= 0)
            doc.masks.erase(doc.masks.begin() + existing);
        return 0;
    }
    if (existing >= 0)
        doc.masks[size_t(existing)] = std::move(item);
    else
        doc.masks.push_back(std::move(item));
    return 1;
}

// Each call stores under the same table name, so only the latest previous selection is kept.
int StoreLastArea(CZDDoc& doc)
{
    return StoreSelectionMask(doc, UiText(u"Lastarea"));
}

// Proposes the next mask number: the largest number read from the existing names plus one, in at
// least two digits. Names that are not numbers read as 0. For example, "01", "03" and "Last area"
// propose "04". INT_MAX is kept as it is, so the sum cannot overflow.
int SelectionToMask(CZDDoc& doc, const CanvasDialogs& dialogs)
{
    if (!doc.selection.data)
        return 0;
    int largest = 0;
    for (const auto& mask : doc.masks)
        largest = std::max(largest, ReadTypedInteger(mask->name));
    char name[16];
    std::snprintf(name, sizeof name, "%02d", largest == INT_MAX ? largest : largest + 1);
    // Holds 30 characters and a terminator; the digits are copied one by one.
    char16_t buffer[31] = {};
    for (int i = 0; name[i] && i < 30; ++i)
        buffer[i] = char16_t(name[i]);
    if (!AskNumber(dialogs, buffer, 31, UiText(u"sel2mask"), UiText(u"InputChannelName")))
        return 0;
    for (const auto& mask : doc.masks)
        if (SameMaskName(mask->name, buffer)) {
            // Unless the box returns 6, nothing is stored.
            if (AskBox(dialogs, UiText(u"Areaexist"), kMbQuestion, kMbYesNo) != 6)
                return 0;
            break;
        }
    return StoreSelectionMask(doc, buffer);
}

// ---------------------------------------------------------------------------------------------
// Selection commands

int ReadTypedInteger(const char16_t* text)
{
    // Reads an optional sign and leading digits after spaces and tabs, stopping at the first
    // non-digit. For example, "12ab" gives 12, and empty or null text gives 0. The value saturates
    // at INT_MAX + 1, so "-2147483648" gives INT_MIN, while larger positive input clamps to
    // INT_MAX.
    if (!text)
        return 0;
    while (*text == u' ' || *text == u'\t')
        ++text;
    bool negative = false;
    if (*text == u'-' || *text == u'+')
        negative = *text++ == u'-';
    int64_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text)
        value = std::min<int64_t>(value * 10 + (*text - u'0'), int64_t(INT_MAX) + 1);
    value = negative ? -value : value;
    return int(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// Returns the top-left corner of the selected pixels' bounding box: the first row with a selected
// pixel and the smallest selected x over all rows. These two may come from different pixels. Each
// row is scanned only left of the current best x. Returns (-1,-1) with no plane or nothing
// selected.
platform::Point SelectionTopLeft(const Plane8& selection)
{
    if (!selection.data)
        return {-1, -1};
    int top = -1, left = selection.width;
    for (int y = 0; y < selection.height; ++y) {
        const uint8_t* row = selection.data + size_t(y) * size_t(selection.width);
        for (int x = 0; x < std::min(left, selection.width); ++x)
            if (row[x]) {
                if (top < 0)
                    top = y;
                left = x;
                break;
            }
    }
    return top < 0 ? platform::Point{-1, -1} : platform::Point{left, top};
}

// Select all fills a new plane with 255, and invert flips each value in place under the lock. The
// previous selection is kept as the last area first. Select none with no selection still returns 1
// and marks the document modified. An unknown id returns 0 and changes nothing.
int SetSelection(CZDDoc& doc, int id)
{
    switch (id) {
    case kCmdSelectAll: {
        Plane8 all;
        if (!AllocPlane8(all, doc.width, doc.height))
            return 0;
        std::memset(all.data, 255, all.byteSize);
        if (doc.selection.data)
            StoreLastArea(doc);
        ReplaceSelection(doc, all);
        break;
    }
    case kCmdInvertSelection:
        if (!doc.selection.data)
            return 0;
        StoreLastArea(doc);
        {
            std::lock_guard guard(doc.lock);
            for (uint32_t i = 0; i < doc.selection.byteSize; ++i)
                doc.selection.data[i] = uint8_t(255 - doc.selection.data[i]);
        }
        break;
    case kCmdSelectNone:
        if (doc.selection.data) {
            StoreLastArea(doc);
            DropSelectionPlane(doc);
        }
        break;
    default:
        return 0;
    }
    doc.modified = 1;
    return 1;
}

int ReshapeSelection(CZDDoc& doc, int id, const CanvasDialogs& dialogs)
{
    const char16_t* caption;
    const char16_t* prompt = u"radiusinpixel32";
    switch (id) {
    case kCmdFeather:
        caption = u"selfeather";
        prompt = u"radiusinpixel";
        break;
    case kCmdExpand: caption = u"menuSelExpand"; break;
    case kCmdShrink: caption = u"menuSelShrink"; break;
    case kCmdBorder: caption = u"menuSelEdge"; break;
    default: return 0;
    }
    // Room for four characters, so at most four digits are typed.
    char16_t buffer[5] = {};
    if (!AskNumber(dialogs, buffer, 5, UiText(caption), UiText(prompt)))
        return 0;
    const int v = ReadTypedInteger(buffer);
    // A radius or width below one pixel is refused for all four (the mask operations are not
    // made for negative sizes).
    if (v < 1)
        return 0;
    Plane8 result;
    int ok;
    {
        BusyScope busy;
        const Plane8& source = doc.selection;
        switch (id) {
        // The feather radius is capped at 256 and halved: 10 gives 5.0. The other three sizes are
        // capped at 32.
        case kCmdFeather: ok = FeatherMask(std::min(v, 256) * 0.5, source, result); break;
        case kCmdExpand: ok = ExpandMask(source, result, std::min(v, 32)); break;
        case kCmdShrink: ok = ShrinkMask(source, result, std::min(v, 32), 1); break;
        default: ok = MaskBorder(source, result, std::min(v, 32)); break;
        }
    }
    if (!ok) {
        FreePlane8(result);
        return 0;
    }
    // The previous selection is kept as the last area before it is replaced.
    if (doc.selection.data)
        StoreLastArea(doc);
    // Shrink and border can leave nothing selected: then there is no selection at all.
    if (result.data && (id == kCmdFeather || id == kCmdExpand || SelectionTopLeft(result).x >= 0))
        ReplaceSelection(doc, result);
    else
        DropSelectionPlane(doc);
    // Frees a result the document did not take; after ReplaceSelection the result is already
    // empty.
    FreePlane8(result);
    doc.modified = 1;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Pixel work

void CutSelectionFromLayer(CZDLayer& layer, const Plane8& selection)
{
    ImageBuffer16& p = layer.pixels;
    if (!p.data || !selection.data)
        return;
    for (int y = 0; y < p.height; ++y) {
        const int64_t sy = int64_t(y) + layer.y;
        if (sy < 0 || sy >= selection.height)
            continue;
        const uint8_t* m = selection.data + size_t(sy) * size_t(selection.width);
        // Four 16-bit values per pixel, with alpha at index 3.
        uint16_t* row = p.data + size_t(y) * size_t(p.width) * 4;
        for (int x = 0; x < p.width; ++x) {
            const int64_t sx = int64_t(x) + layer.x;
            if (sx < 0 || sx >= selection.width || !m[sx])
                continue;
            uint16_t& a = row[size_t(x) * 4 + 3];
            a = uint16_t(uint32_t(a) * (255u - m[sx]) / 255u);
        }
    }
}

// Blends the first three channels toward fill with weight k / 255. For example, k 255 gives the
// fill exactly. Alpha is never changed, and pixels outside the selection are skipped.
void FillSelectionInLayer(CZDLayer& layer, const Plane8& selection, const uint16_t fill[3])
{
    ImageBuffer16& p = layer.pixels;
    if (!p.data || !selection.data)
        return;
    for (int y = 0; y < p.height; ++y) {
        const int64_t sy = int64_t(y) + layer.y;
        if (sy < 0 || sy >= selection.height)
            continue;
        const uint8_t* m = selection.data + size_t(sy) * size_t(selection.width);
        uint16_t* row = p.data + size_t(y) * size_t(p.width) * 4;
        for (int x = 0; x < p.width; ++x) {
            const int64_t sx = int64_t(x) + layer.x;
            if (sx < 0 || sx >= selection.width || !m[sx])
                continue;
            const uint32_t k = m[sx];
            uint16_t* px = row + size_t(x) * 4;
            for (int c = 0; c < 3; ++c)
                px[c] = uint16_t((k * fill[c] + uint32_t(px[c]) * (255u - k)) / 255u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The canvas's commands

void RunCanvasCommand(CSEditView& view, int id)
{
    CZDDoc* doc = view.Document();
    if (!doc)
        return;
    switch (id) {
    case kCmdSelectAll:
    case kCmdInvertSelection:
    case kCmdSelectNone:
        SetSelection(*doc, id);
        break;
    case kCmdFeather:
    case kCmdExpand:
    case kCmdShrink:
    case kCmdBorder:
        ReshapeSelection(*doc, id, view.dialogs);
        break;
    case kCmdSmartErase:
        view.SmartErase(doc->selection.data ? &doc->selection : nullptr);
        break;
    case kCmdDeleteOrFill:
        view.DeleteOrFill();
        break;
    case kCmdSelectionToMask:
        if (SelectionToMask(*doc, view.dialogs) && view.hooks.viewRendered)
            view.hooks.viewRendered();
        break;
    default:
        break;
    }
}

// With no history, or a history without a document, the change counts as recorded and 1 is
// returned.
int CSEditView::RecordStep(uint8_t kind, int layerIndex, const char16_t* nameKey)
{
    HistoryStore* history = m_history;
    if (!history || !history->document)
        return 1;
    if (history->AddStep(kind, layerIndex, UiText(nameKey), false, 0, nullptr, 0))
        return 1;
    // Without its step the change could never be undone: it is taken back by replaying the
    // history's current step, and the user is told.
    if (history->current >= 0)
        history->GoToStep(history->current, StepReplay::Force);
    Ask(UiText(u"unexpect"), kMbError, kMbOk);
    return 0;
}

// Keeps the selection as the last area, then removes it.
void CSEditView::DropSelection()
{
    CZDDoc* doc = m_document;
    if (!doc || !doc->selection.data)
        return;
    StoreLastArea(*doc);
    DropSelectionPlane(*doc);
    doc->modified = 1;
}

// Returns 1 with no selection (nothing to do), and 0 when there is no document or current layer
// with pixels.
int CSEditView::SmartErase(const Plane8* selection)
{
    CZDDoc* doc = m_document;
    if (!selection || !selection->data)
        return 1;
    if (!doc)
        return 0;
    CZDLayer* layer = doc->GetCurrentLayer();
    if (!layer || !layer->pixels.data)
        return 0;
    // The inpainting softens its mask in place: it works on a copy (cut to an added layer), so
    // the selection survives a refusal unchanged.
    Plane8 mask;
    // A placed layer gets the selection cut to its own area; another layer gets a whole copy.
    const int cut = layer->placement ? CropPlaneToLayer(*layer, mask, *selection) : CopyPlane8(mask, *selection);
    if (!cut) {
        FreePlane8(mask);
        return 0;
    }
    SmartEraseInpainting inpainting;
    InpaintingParams params;
    params.mask = &mask;
    // Makes Run measure the patch size from this mask on the worker.
    inpainting.measure = &params;
    params.largeArea = 0;
    params.unused = 1;
    params.feather = 1;
    const char16_t* caption = UiText(u"selinpaint");
    // On the worker behind the progress box: the window goes on and Cancel stops it. The fill
    // fades its soft edge into the pixels just outside the selection; cut back to the selection
    // it would leave a line along the outline.
    bool cancelled = false;
    const int ok = dialogs.runAlgorithm
                       ? dialogs.runAlgorithm(inpainting, &params, caption, layer->pixels)
                       : RunAlgorithmWithProgress(&inpainting, &params, caption, &layer->pixels, &cancelled, false);
    FreePlane8(mask);
    // The box appears only for a 0 result the user did not cancel. With an injected runner,
    // cancelled stays false.
    if (ok <= 0) {
        // The user's own cancel needs no word: the picture is as it was.
        if (ok == 0 && !cancelled)
            Ask(UiText(u"smarterasefaild"), kMbInformation, kMbOk);
        return 0;
    }
    doc->modified = 1;
    // If the step cannot be recorded, the selection is kept and 0 is returned.
    if (!RecordStep(kHistoryLayer, -1, u"hismarterase"))
        return 0;
    if (doc->selection.data) {
        StoreLastArea(*doc);
        DropSelectionPlane(*doc);
    }
    doc->modified = 1;
    return 1;
}

// On a placed layer the selection is cut out of the alpha; any other layer is filled with a picked
// colour. A cancelled pick changes nothing. The chosen colour is stored for next time, index 0 as
// FillB and index 2 as FillR, then blended in under the layer lock.
void CSEditView::DeleteOrFill()
{
    CZDDoc* doc = m_document;
    if (!doc || !doc->selection.data)
        return;
    CZDLayer* layer = doc->GetCurrentLayer();
    if (!layer || !layer->pixels.data)
        return;
    if (layer->placement) {
        std::lock_guard guard(layer->lock);
        CutSelectionFromLayer(*layer, doc->selection);
    } else {
        // The fill colour starts from the last one used; stored values beyond 16 bits are cut.
        uint16_t colour[4] = {
            uint16_t(std::min<uint32_t>(ReadRegistryDword(u"Editor", u"FillB", 0, 1), 65535)),
            uint16_t(std::min<uint32_t>(ReadRegistryDword(u"Editor", u"FillG", 0, 1), 65535)),
            uint16_t(std::min<uint32_t>(ReadRegistryDword(u"Editor", u"FillR", 0, 1), 65535)), 0xFFFF};
        const int picked = dialogs.pickColor ? dialogs.pickColor(colour) : PickColor(colour);
        if (!picked)
            return;
        WriteRegistryDword(u"Editor", u"FillR", colour[2]);
        WriteRegistryDword(u"Editor", u"FillG", colour[1]);
        WriteRegistryDword(u"Editor", u"FillB", colour[0]);
        std::lock_guard guard(layer->lock);
        FillSelectionInLayer(*layer, doc->selection, colour);
    }
    doc->modified = 1;
    RecordStep(kHistoryLayer, -1, u"hisdelsel");
    doc->modified = 1;
}

// Opens the chosen file in a separate document and adds the pixels and name of its first layer as
// a new layer. The loaded document goes away when the function returns.
void CSEditView::AddImageAsLayer()
{
    CZDDoc* doc = m_document;
    if (!doc)
        return;
    std::u16string path;
    const bool chosen = dialogs.chooseImageFile ? dialogs.chooseImageFile(path) : AskImagePath(path);
    if (!chosen || path.empty())
        return;
    CZDDoc loaded;
    if (!loaded.OpenImage(path) || loaded.LayerCount() == 0 || !loaded.GetLayer(0)->pixels.data) {
        Ask(UiText(u"Cannotopenfile"), kMbError, kMbOk);
        return;
    }
    const CZDLayer& picture = *loaded.GetLayer(0);
    if (!doc->AddLayer(picture.pixels, picture.name, -1)) {
        Ask(UiText(u"unexpect"), kMbError, kMbOk);
        return;
    }
    doc->modified = 1;
    RecordStep(kHistoryDocument, -1, u"hisaddimage");
    doc->modified = 1;
}

// Without an injected saver nothing happens, and the saved hook runs only when the saver returns
// 1.
void CSEditView::SaveDocument()
{
    CZDDoc* doc = m_document;
    if (!doc || !dialogs.saveDocument)
        return;
    if (dialogs.saveDocument(*doc) == 1 && hooks.saved)
        hooks.saved();
}

// Flattens onto a background with every channel at 0xFFFF and makes a dithered 8-bit copy. Both
// buffers are freed on every path.
void CSEditView::PrintPicture()
{
    CZDDoc* doc = m_document;
    if (!doc)
        return;
    ImageBuffer16 flat;
    ImageBuffer8 picture;
    if (doc->Flatten(flat, MakePixel64(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF)) &&
        ConvertImage16To8Dithered(flat, picture)) {
        if (dialogs.printPicture)
            dialogs.printPicture(picture, flat);
        else
            Ask(UiText(u"notavailable"), kMbInformation, kMbOk);
    } else {
        // Flattening and the 8-bit copy fail only for want of memory: the print never starts
        // without the user knowing.
        Ask(UiText(u"errmem"), kMbError, kMbOk);
    }
    FreeImageBuffer(picture);
    FreeImageBuffer(flat);
}

// Reads the photo's information from the document's path. An empty path or a failed read shows the
// error box instead.
void CSEditView::ShowPhotoInfo()
{
    CZDDoc* doc = m_document;
    if (!doc)
        return;
    const std::u16string path = doc->path;
    ImageInfo info;
    if (path.empty() || !info.ReadFile(path.c_str())) {
        Ask(UiText(u"cannotloadexif"), kMbError, kMbOk);
        return;
    }
    if (dialogs.photoInfo)
        dialogs.photoInfo(info, path);
    else
        RunExifDialog(path, info);
}
