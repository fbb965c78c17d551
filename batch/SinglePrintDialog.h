// Single print (template 184): the editor's flattened picture on one sheet, at a size in inches
// kept in its proportions and within the printable area, aligned by two drop-downs, previewed
// on the sheet; OK resamples to 300 pixels per inch and prints. The printer comes from the
// print set-up before the dialog opens.
#pragma once

#include "imaging/ImageBuffer.h"
#include "imaging/PrintManager.h"
#include "ui/DialogSprite.h"
#include "ui/EditField.h"
#include "ui/Menu.h"

#include <atomic>
#include <string>

class CSinglePrintDlg : public CDialogSprite {
public:
    static constexpr int kTemplateId = 184;
    static constexpr int32_t kWidthId = 1001, kHeightId = 1002, kHorizontalId = 1192, kVerticalId = 1193;
    static constexpr int32_t kPreviewId = 1099, kMenuId = 1194;
    static constexpr int kPrintPpi = 300;
    // Above this many bytes of 16- and 8-bit pictures together the print is refused as too large.
    static constexpr int64_t kMaxPrintBytes = int64_t(3) << 30;

    // The print picture is copied; the flattened picture must outlive the dialog. The set-up and
    // the printer backend stay the caller's (null: the sprite set-up and CUPS).
    CSinglePrintDlg(const ImageBuffer8& picture, const ImageBuffer16* flat, IPrintSetupDialog* setup = nullptr,
                    platform::PrintBackend* backend = nullptr);
    ~CSinglePrintDlg() override;

    int OnInitDialog() override;
    void SetInitialFocus() override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnDraw(uint32_t time) override;
    void OnOK() override;
    void ReleaseResources(int flag) override;

    // 0 the height leads, 1 the width leads, 2 the width leads and both edits are rewritten.
    void ApplySize(int mode);
    // Where the picture goes on the printable area, in device pixels.
    void PrintRect(int& left, int& top, int& right, int& bottom) const;
    // 1 printed; 0 nothing printed (the user was told why). The resampling and the job run on a
    // thread of their own while the window goes on drawing (the busy ring turns over the
    // dialog); the dialog takes no input meanwhile.
    int Print();
    void OnCancel() override;
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool Printing() const { return m_printing.load(); }
    // The photo's file (empty: not saved yet): a PDF file is proposed under its name.
    std::u16string photoPath;
    // The message a failed print shows (empty: none); what the job's failure says.
    std::u16string FailureText() const;

    double m_width = 0, m_height = 0;       // print size, inches
    double m_maxWidth = 0, m_maxHeight = 0; // largest that fits
    double m_areaWidth = 0, m_areaHeight = 0;
    int m_horizontal = 1, m_vertical = 1;   // 0 left/top, 1 centre, 2 right/bottom
    CPrintManage& Printer() { return m_printer; }
    const ImageBuffer8& PrintPicture() const { return m_picture; }

private:
    // The print itself, on any thread: resample to tw x th, then the job. Sets m_failKey and
    // the failure on a failure.
    int PrintJob(int64_t tw, int64_t th, int left, int top, int right, int bottom);
    void SetControlsEnabled(bool enabled);
    void UpdateAlignmentTexts();
    void ShowMenu(int32_t buttonId);
    void DrawPreview();
    void SizeEdited(CEditSprite* edit);

    ImageBuffer8 m_picture{};
    const ImageBuffer16* m_flat;
    IPrintSetupDialog* m_setup;
    CPrintManage m_printer;
    ImageBuffer8 m_thumb{}; // the picture at most the frame's size, for the preview
    CEditSprite* m_widthEdit = nullptr;
    CEditSprite* m_heightEdit = nullptr;
    CEditSprite* m_typing = nullptr;
    CSMenu m_menu;
    bool m_menuBuilt = false;
    std::atomic<bool> m_printing{false};
    std::atomic<bool> m_jobDone{false};
    const char16_t* m_failKey = nullptr; // "errmem", or null: the job's failure says it
    std::u16string m_failText;          // the dialog's own reason, when it has one
    int m_failedCall = 0;               // the job's call that failed (PrintJob), 0 none
};

// The editor's print command: set-up, then the dialog. 1 printed. `photoPath` names the photo.
int RunSinglePrintDialog(const ImageBuffer8& picture, const ImageBuffer16& flat, const std::u16string& photoPath = {});
