// The single print dialog: size, alignment and preview on the sheet, then printing at 300 ppi.
#include "batch/SinglePrintDialog.h"

#include "algorithms/ImageSize.h"
#include "batch/PrintFailureText.h"
#include "batch/PrintSetupDialog.h"
#include "dialogs/DialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/Draw8.h"
#include "platform/Text.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/ErrorText.h"
#include "ui/UiSeams.h"
#include "platform/DebugLines.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "platform/Window.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Indexed by m_horizontal and m_vertical (0, 1, 2); the menu items 200 + i and 300 + i carry the
// same index back, so the three entries, the menu and the button texts stay in one order.
constexpr const char16_t* kHorizontalKeys[3] = {u"Left", u"Center", u"Right"};
constexpr const char16_t* kVerticalKeys[3] = {u"Top", u"Center", u"Bottom"};

// Two decimals, cut rather than rounded.
double CutToHundredths(double v)
{
    // Truncation, not rounding, keeps a size at or under the largest that fits: 6.789 becomes
    // 6.78, never 6.79.
    return std::trunc(v * 100) / 100;
}

// A null edit is skipped; "%g" gives the shortest text ("4" for 4.0, "6.5" for 6.5, six
// significant digits at most) before the decimal mark is put in.
void SetNumber(CEditSprite* edit, double v)
{
    if (!edit)
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    edit->SetText(WithDecimalMark(platform::Utf8ToUtf16(text)).c_str());
}

// The start of the text as a number ("6", "6.5", "6.", "6,5" in German); 0 when there is none.
double ReadNumber(const char16_t* text)
{
    // A null text reads as empty; more than 32 characters are never looked at.
    std::u16string typed = std::u16string(text ? text : u"").substr(0, 32);
    // from_chars only takes '.', so the language's other mark is turned into it first: "6,5" reads
    // as 6.5.
    if (const char16_t mark = OtherDecimalMark()) // shown in it, so typed back in it too
        std::replace(typed.begin(), typed.end(), mark, u'.');
    std::string s = platform::Utf16ToUtf8(typed);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Empty text, a leading non-digit or an out-of-range value all give 0, which SizeEdited then
    // ignores.
    return r.ec == std::errc() ? v : 0;
}

} // namespace

// The print picture is copied only when it has pixels; an empty one leaves m_picture empty and
// OnInitDialog refuses the dialog.
CSinglePrintDlg::CSinglePrintDlg(const ImageBuffer8& picture, const ImageBuffer16* flat, IPrintSetupDialog* setup,
                                 platform::PrintBackend* backend)
    : m_flat(flat), m_setup(setup), m_printer(backend)
{
    if (picture.data)
        CopyImage8(m_picture, picture);
}

CSinglePrintDlg::~CSinglePrintDlg()
{
    // Closes the menu before the picture buffers are freed; m_menuBuilt makes a second release,
    // after one from the window, do nothing.
    CSinglePrintDlg::ReleaseResources(1);
    FreeImageBuffer(m_picture);
    FreeImageBuffer(m_thumb);
}

void CSinglePrintDlg::ReleaseResources(int flag)
{
    if (m_menuBuilt) {
        m_menu.Close(0);
        m_menu.ReleaseResources(1);
        m_menuBuilt = false;
    }
    CDialogSprite::ReleaseResources(flag);
}

int CSinglePrintDlg::OnInitDialog()
{
    // Both the flattened picture and the copied print picture are needed: the first gives the
    // proportions and the resampling source, the second the preview.
    if (!m_flat || !m_flat->data || !m_picture.data || m_picture.width <= 0 || m_picture.height <= 0)
        return 0;
    CSpritePrintSetup spriteSetup;
    // Describes a queue for the set-up by asking a CUPS backend for its page, as in "210 x 297 mm,
    // 300 dpi"; an empty text when the query fails.
    spriteSetup.describeQueue = [](const std::u16string& queue) {
        platform::PrinterSetup page;
        if (!platform::MakeCupsPrintBackend()->QueryPrinter(platform::Utf16ToUtf8(queue), page))
            return std::u16string();
        char text[64];
        std::snprintf(text, sizeof text, "%.0f x %.0f mm, %d dpi", page.paperWidthMm, page.paperHeightMm, page.dpiX);
        return platform::Utf8ToUtf16(text);
    };
    if (!photoPath.empty())
        spriteSetup.photos = {photoPath};
    // The caller's set-up when one was given, else the sprite set-up; no printer chosen ends the
    // dialog before any control is touched.
    if (!m_printer.SelectPrinter(m_setup ? m_setup : &spriteSetup))
        return 0;
    m_widthEdit = dynamic_cast<CEditSprite*>(GetControl(kWidthId));
    m_heightEdit = dynamic_cast<CEditSprite*>(GetControl(kHeightId));
    auto* horizontal = dynamic_cast<CSButton*>(GetControl(kHorizontalId));
    auto* vertical = dynamic_cast<CSButton*>(GetControl(kVerticalId));
    CSprite* frame = GetControl(kPreviewId);
    if (!m_widthEdit || !m_heightEdit || !horizontal || !vertical || !frame || !m_window)
        return 0;
    // At most 8 characters, digits and '.', plus the language's other decimal mark when it has
    // one; copy_n takes size() + 1 so the terminating null is copied into m_allowed too.
    for (CEditSprite* e : {m_widthEdit, m_heightEdit}) {
        e->m_maxLength = 8;
        e->m_filter = CEditSprite::kFilterAllowed;
        std::u16string allowed = u"0123456789.";
        if (const char16_t mark = OtherDecimalMark())
            allowed += mark;
        std::copy_n(allowed.c_str(), allowed.size() + 1, e->m_allowed);
    }
    horizontal->m_dropDownMark = 1;
    vertical->m_dropDownMark = 1;
    // Made once and hidden; ShowMenu refills it for whichever alignment button was pressed.
    if (!m_menu.Create(nullptr, m_window, kMenuId, 201, 0, 0, 100, 100))
        return 0;
    m_menu.SetVisible(0);
    m_menuBuilt = true;

    // The preview draws from a copy no larger than its frame.
    const SRect f = frame->Rect();
    // k is at most 1, so the copy is never enlarged: a 3000 x 1000 picture in a 300 x 200 frame
    // gives k = min(1, 0.1, 0.2) = 0.1 and a 300 x 100 copy; std::max keeps at least one pixel
    // each way.
    const double k = std::min({1.0, double(f.Width()) / m_picture.width, double(f.Height()) / m_picture.height});
    if (!ResizeImage8(m_picture, m_thumb, std::max(1, int(m_picture.width * k)), std::max(1, int(m_picture.height * k)),
                      2))
        return 0;

    m_printer.GetPaperSizeInches(m_areaWidth, m_areaHeight);
    const double w = m_flat->width, h = m_flat->height;
    // Compares the proportions by cross-multiplying: an 8 x 10 in area and a 3000 x 2000 picture
    // give 10 x 3000 > 8 x 2000, so the width fills the area and the height is 8 x 2000 / 3000 =
    // 5.33 in.
    if (m_areaHeight * w > m_areaWidth * h) {
        m_width = m_areaWidth;
        m_height = m_areaWidth * h / w;
    } else {
        m_height = m_areaHeight;
        m_width = m_areaHeight * w / h;
    }
    // The fitted size is the largest allowed, so the user can only make the print smaller.
    m_maxWidth = m_width;
    m_maxHeight = m_height;
    ApplySize(2);
    UpdateAlignmentTexts();
    return 1;
}

void CSinglePrintDlg::SetInitialFocus()
{
    if (m_window && m_widthEdit)
        m_window->SetFocus(m_widthEdit, false);
}

void CSinglePrintDlg::ApplySize(int mode)
{
    if (!m_flat || m_flat->width <= 0 || m_flat->height <= 0)
        return;
    {
        // Under the dialog's lock because DrawPreview reads these sizes on the render thread.
        platform::ScopedLock lock(Lock());
        const double w = m_flat->width, h = m_flat->height;
        // Mode 0 clamps the height and derives the width, any other mode clamps the width and
        // derives the height: a 3000 x 2000 picture at width 8 gets height 5.333, cut to 5.33.
        if (mode == 0) {
            m_height = std::min(m_height, m_maxHeight);
            m_width = w * m_height / h;
        } else {
            m_width = std::min(m_width, m_maxWidth);
            m_height = h * m_width / w;
        }
        // Both are cut after the other was derived, so the proportion can drift by a hundredth but
        // neither exceeds its largest.
        m_width = CutToHundredths(m_width);
        m_height = CutToHundredths(m_height);
    }
    // Only the edit that was not typed in is rewritten (mode 0 the width, 1 the height); mode 2
    // rewrites both.
    if (mode == 0 || mode == 2)
        SetNumber(m_widthEdit, m_width);
    if (mode == 1 || mode == 2)
        SetNumber(m_heightEdit, m_height);
    SetAllDirty(1);
}

void CSinglePrintDlg::SizeEdited(CEditSprite* edit)
{
    // Unreadable text reads as 0, so it and anything up to 0.1 leave the size as it was.
    const double v = ReadNumber(edit->GetText());
    const bool width = edit == m_widthEdit;
    const double largest = width ? m_maxWidth : m_maxHeight;
    const double m = std::min(v, largest);
    if (m <= 0.1)
        return;
    {
        platform::ScopedLock lock(Lock());
        if (width) {
            m_width = m;
            m_height = double(m_flat->height) * m / m_flat->width;
        } else {
            m_height = m;
            m_width = double(m_flat->width) * m / m_flat->height;
        }
    }
    // A value above the largest is clamped and mode 2 rewrites both edits, so the typed edit shows
    // the largest: typing 12 where the width can be 8 leaves 8 in the edit.
    ApplySize(v > largest ? 2 : (width ? 1 : 0));
}

void CSinglePrintDlg::UpdateAlignmentTexts()
{
    if (auto* b = dynamic_cast<CSButton*>(GetControl(kHorizontalId)))
        b->SetText(UiText(kHorizontalKeys[m_horizontal]));
    if (auto* b = dynamic_cast<CSButton*>(GetControl(kVerticalId)))
        b->SetText(UiText(kVerticalKeys[m_vertical]));
    SetAllDirty(1);
}

void CSinglePrintDlg::ShowMenu(int32_t buttonId)
{
    CSprite* b = GetControl(buttonId);
    if (!b || !m_menuBuilt)
        return;
    // The menu is emptied and given three items; id % 100 is the alignment index and the hundreds
    // tell the two buttons apart.
    m_menu.Close(0);
    m_menu.ReleaseResources(0);
    const bool h = buttonId == kHorizontalId;
    for (int i = 0; i < 3; ++i)
        m_menu.AddItem(nullptr, (h ? 200 : 300) + i, UiText(h ? kHorizontalKeys[i] : kVerticalKeys[i]), nullptr);
    const SRect r = b->LocalToWindowRect({0, 0, b->Width(), b->Height()});
    // Opened at the button's top right corner, in window coordinates.
    m_menu.Track(this, r.right, r.top, true, true);
}

int CSinglePrintDlg::OnSpriteMessage(SpriteMessage* message)
{
    // Before OnInitDialog built the menu every message goes straight to the base dialog.
    if (message && m_menuBuilt) {
        switch (message->code) {
        case MSG_COMMAND:
            if (message->param1 == kHorizontalId || message->param1 == kVerticalId) {
                ShowMenu(int32_t(message->param1));
                return 1;
            }
            break;
        case MSG_MENU_COMMAND: {
            const intptr_t id = message->param1;
            if ((id >= 200 && id <= 202) || (id >= 300 && id <= 302)) {
                {
                    platform::ScopedLock lock(Lock());
                    (id < 300 ? m_horizontal : m_vertical) = int(id % 100);
                }
                UpdateAlignmentTexts();
                return 1;
            }
            break;
        }
        // Not consumed: the base dialog still sees the edit change after the size follows it.
        case MSG_EDIT_CHANGED:
            if (message->sender == m_widthEdit || message->sender == m_heightEdit)
                SizeEdited(static_cast<CEditSprite*>(message->sender));
            break;
        default: break;
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

int CSinglePrintDlg::OnDraw(uint32_t time)
{
    // Read after the base draw: a fading dialog marks itself dirty there, and repaints the frame
    // over the preview.
    const int drawn = CDialogSprite::OnDraw(time);
    // The preview is drawn only on a draw that repainted the whole dialog, since that repaint
    // covers it.
    if (drawn && AllDirty())
        DrawPreview();
    return drawn;
}

void CSinglePrintDlg::PrintRect(int& left, int& top, int& right, int& bottom) const
{
    // The offset in inches: 0 at the start, 1 centred, 2 at the end. An 8 in wide area and a 6 in
    // print give x = 1, so at 300 dpi left = 300 and right = 300 + 1800; the size is converted on
    // its own, so right - left is always int(dpi x width).
    const double x = m_horizontal == 0 ? 0 : m_horizontal == 1 ? (m_areaWidth - m_width) / 2 : m_areaWidth - m_width;
    const double y = m_vertical == 0 ? 0 : m_vertical == 1 ? (m_areaHeight - m_height) / 2 : m_areaHeight - m_height;
    const CPrintManage& p = const_cast<CSinglePrintDlg*>(this)->m_printer;
    left = int(p.settings.dpiX * x);
    right = left + int(p.settings.dpiX * m_width);
    top = int(p.settings.dpiY * y);
    bottom = top + int(p.settings.dpiY * m_height);
}

// Render thread, under the dialog's lock.
void CSinglePrintDlg::DrawPreview()
{
    // The sheet is scaled to fit the frame and centred: a 400 x 300 frame and an 8 x 10 in area
    // give k = min(50, 30) = 30, a 240 x 300 sheet, 80 pixels in from the left.
    CSprite* frame = GetControl(kPreviewId);
    if (!frame || !m_image.data || !m_thumb.data || m_areaWidth <= 0 || m_areaHeight <= 0)
        return;
    const SRect f = frame->Rect();
    const double k = std::min(f.Width() / m_areaWidth, f.Height() / m_areaHeight);
    const int sw = std::max(1, int(m_areaWidth * k)), sh = std::max(1, int(m_areaHeight * k));
    const int sx = f.left + (f.Width() - sw) / 2, sy = f.top + (f.Height() - sh) / 2;
    FillRect8(m_image, {sx, sy, sx + sw, sy + sh}, 0xE6E6E6, 255);
    const double x = m_horizontal == 0 ? 0 : m_horizontal == 1 ? (m_areaWidth - m_width) / 2 : m_areaWidth - m_width;
    const double y = m_vertical == 0 ? 0 : m_vertical == 1 ? (m_areaHeight - m_height) / 2 : m_areaHeight - m_height;
    // Rounded to the nearest pixel; a print of one pixel or less is left off, the grey sheet still
    // drawn.
    const int pw = int(sw * m_width / m_areaWidth + 0.5), ph = int(sh * m_height / m_areaHeight + 0.5);
    if (pw <= 1 || ph <= 1)
        return;
    ImageBuffer8 small{};
    if (ResizeImage8(m_thumb, small, pw, ph, 2)) {
        // Every alpha set to 255 so the blend covers the sheet fully.
        for (uint32_t i = 0; i < small.pixelCount; ++i)
            small.data[size_t(i) * 4 + 3] = 255;
        BlendImage8(m_image, small, sx + int(sw * x / m_areaWidth), sy + int(sh * y / m_areaHeight), false, 256);
    }
    // Freed whether or not the resize succeeded.
    FreeImageBuffer(small);
}

namespace {
// A size in inches as the edits show it (the language's decimal mark).
std::u16string Inches(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return WithDecimalMark(platform::Utf8ToUtf16(text));
}
} // namespace

int CSinglePrintDlg::PrintJob(int64_t tw, int64_t th, int left, int top, int right, int bottom)
{
    // Cleared first, so FailureText speaks only of this attempt.
    m_failKey = nullptr;
    m_failText.clear();
    m_failedCall = kPrintCallNone;
    // Resampled only when the pixel width differs from the flattened picture's; otherwise the
    // print picture is printed as it was copied.
    if (tw != m_flat->width) {
        CImageSize sizer;
        sizer.m_params.enhance = 1;
        sizer.m_params.areaValue = 90;
        sizer.m_params.sharpenAmount = 100;
        ImageBuffer16 resized{};
        ImageBuffer8 picture{};
        const bool resampled = sizer.SmartResize(*m_flat, resized, int(tw), int(th)) != 0;
        const bool sized = resampled && resized.width == tw && resized.height == th;
        const bool converted = sized && AllocImage8(picture, int(tw), int(th)) && ConvertPixels16To8(resized, picture);
        // A resampling at the wrong size is refused with both sizes in the message; that text wins
        // over "errmem" in FailureText.
        if (resampled && !sized) {
            // A resampling that came out at another size would be stretched onto the page.
            if (auto text = platform::Format(UiText(u"printResampledSize"), resized.width, resized.height, int(tw),
                                             int(th)))
                m_failText = *text;
        }
        FreeImageBuffer(resized);
        if (!converted) {
            FreeImageBuffer(picture);
            // The resampling and the conversion fail otherwise only for want of memory: the
            // sizes were checked before.
            if (m_failText.empty())
                m_failKey = u"errmem";
            return 0;
        }
        // The new picture is kept in m_picture, which owns it from here and frees it in the
        // destructor.
        FreeImageBuffer(m_picture);
        m_picture = picture;
    }
    // A failed page or end of document is a failed print: never reported as done.
    auto call = [this](PrintJobCall which, bool done) {
        if (!done && m_failedCall == kPrintCallNone)
            m_failedCall = which;
        return done;
    };
    bool ok = call(kPrintCallDocument, m_printer.StartDocument() != 0) && call(kPrintCallPrinter, m_printer.HasPrinter());
    ok = ok && call(kPrintCallPage, m_printer.StartPage() != 0);
    ok = ok && call(kPrintCallDraw, m_printer.DrawImage(m_picture, left, top, right, bottom) != 0);
    ok = ok && call(kPrintCallEndPage, m_printer.EndPage() != 0);
    ok = ok && call(kPrintCallEnd, m_printer.EndDocument() != 0);
    return ok ? 1 : 0;
}

// The dialog's own text first, then its key, then the printer's last failure for the call that
// failed.
std::u16string CSinglePrintDlg::FailureText() const
{
    if (!m_failText.empty())
        return m_failText;
    if (m_failKey)
        return UiText(m_failKey);
    return PrintFailureText(m_printer.LastFailure(), m_failedCall);
}

void CSinglePrintDlg::SetControlsEnabled(bool enabled)
{
    // Controls missing from the template fail the cast and are skipped.
    for (int32_t id : {1, 2, int(kWidthId), int(kHeightId), int(kHorizontalId), int(kVerticalId)})
        if (auto* c = dynamic_cast<CMessageSprite*>(GetControl(id))) {
            c->SetEnabled(enabled ? 1 : 0);
            c->SetAllDirty(1);
        }
}

int CSinglePrintDlg::Print()
{
    // A second print while one runs is refused.
    if (m_printing.load())
        return 0;
    // Inches to pixels at 300 ppi, truncated: 6.5 x 4.33 in gives 1950 x 1299.
    const int64_t tw = int64_t(m_width * kPrintPpi), th = int64_t(m_height * kPrintPpi);
    if (!m_flat || !m_flat->data) {
        DialogMessageText(u"printFailed", UiText(u"printNoPicture"), kMbError, kMbOk);
        return 0;
    }
    if (tw <= 0 || th <= 0) {
        // A picture far wider than high (or higher than wide) fitted to the sheet can come out
        // less than a hundredth of an inch the other way: not one pixel at 300 ppi.
        const auto text = platform::Format(UiText(u"printSizeTooSmall"), Inches(m_width), Inches(m_height), kPrintPpi);
        DialogMessageText(u"printFailed", text ? *text : std::u16string(UiText(u"printSizeTooSmall")), kMbError, kMbOk);
        return 0;
    }
    // 12 bytes a pixel, 8 for the 16-bit picture and 4 for the 8-bit one: 8 x 10 in is 2400 x 3000
    // pixels, 86.4 MB, far below 3 GiB. The INT32_MAX / 8 bounds keep the later int conversions of
    // tw and th in range.
    if (tw * th * 12 > kMaxPrintBytes || tw > INT32_MAX / 8 || th > INT32_MAX / 8) {
        DialogMessage(u"errmem", kMbError, kMbOk);
        return 0;
    }
    int left = 0, top = 0, right = 0, bottom = 0;
    // Worked out here, from the sizes and alignment as they stand when the print starts.
    PrintRect(left, top, right, bottom);
    int printed = 0;
    platform::Window* pw = m_window ? m_window->PlatformWindow() : nullptr;
    // Without a platform window the job runs here and the call returns only when it ends.
    if (!pw) {
        printed = PrintJob(tw, th, left, top, right, bottom);
    } else {
        // The window goes on drawing and taking events while the thread works: the ring turns
        // over the dialog, and the message box that may follow finds a window that is drawn.
        m_printing.store(true);
        m_jobDone.store(false);
        SetControlsEnabled(false);
        const SRect r = Rect();
        const int half = std::max(24, std::min(r.Width(), r.Height()) / 6);
        const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        m_window->BeginBusy({cx - half, cy - half, cx + half, cy + half});
        // The thread takes printed and the rectangle by reference; join below keeps them alive
        // until it ends.
        std::thread job([&] {
            printed = PrintJob(tw, th, left, top, right, bottom);
            m_jobDone.store(true);
            ::PostSpriteMessage(this, MSG_REFRESH, 0, 0, nullptr); // wakes the loop below
        });
        // Runs the window's events until the job marks itself done; the posted MSG_REFRESH makes
        // the loop check again.
        pw->RunModalLoop([this] { return m_jobDone.load(); });
        job.join();
        m_window->EndBusy();
        SetControlsEnabled(true);
        m_printing.store(false);
    }
    // Reported only after the busy ring stopped and the controls came back.
    if (!printed) {
        DialogMessageText(u"printFailed", FailureText(), kMbError, kMbOk);
        return 0;
    }
    return 1;
}

void CSinglePrintDlg::OnOK()
{
    // The dialog ends with result 1 only after a print succeeded; a failed one leaves it open for
    // another try.
    if (m_printing.load() || !Print())
        return;
    UpdateData(1);
    SetResult(1);
}

void CSinglePrintDlg::OnCancel()
{
    // Cancel and keys are ignored while the job thread runs, so the dialog cannot close under it.
    if (!m_printing.load())
        CDialogSprite::OnCancel();
}

void CSinglePrintDlg::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (!m_printing.load())
        CDialogSprite::OnKeyDown(key, repeat, flags);
}

int RunSinglePrintDialog(const ImageBuffer8& picture, const ImageBuffer16& flat, const std::u16string& photoPath)
{
    // No set-up or backend is passed, so the sprite set-up and CUPS are used; `flat` outlives the
    // dialog, which is local.
    CSinglePrintDlg dialog(picture, &flat);
    dialog.photoPath = photoPath;
    if (!CreateDialogFromTemplate(dialog, CSinglePrintDlg::kTemplateId)) {
        DialogMessage(u"unexpect", kMbInformation, kMbOk);
        return 0;
    }
    // 1 only when the dialog ended with result 1, which OnOK sets after a print.
    const int printed = dialog.DoModal() == 1 ? 1 : 0;
    // Withdrawn from the window, the PDF or the job written: the end of the user's wait.
    platform::DebugLine("zendra: print dialog closed, printed %d\n", printed);
    return printed;
}
