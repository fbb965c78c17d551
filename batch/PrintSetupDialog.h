// The print set-up (template 240): the CUPS destinations and "Print to PDF file..." in one
// drop-down, the chosen page's size beside it. The PDF choice asks for its path on OK. The last
// choice is remembered under "Print" / "LastPrinter".
#pragma once

#include "imaging/PrintManager.h"
#include "ui/DialogSprite.h"
#include "ui/Menu.h"

#include <functional>
#include <string>
#include <vector>

class CPrintSetupDlg : public CDialogSprite {
public:
    static constexpr int kTemplateId = 240;
    static constexpr int32_t kPrinterId = 1301, kPaperId = 1302, kMenuId = 1303;
    static constexpr int32_t kFirstPrinterCommand = 100, kPdfFileCommand = 99;

    CPrintSetupDlg(std::vector<std::u16string> printers, std::u16string preselected);
    ~CPrintSetupDlg() override;

    int OnInitDialog() override;
    int OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void ReleaseResources(int flag) override;

    // -1 the PDF file, else an index into the printers.
    void Choose(int index);
    int Chosen() const { return m_chosen; }
    const PrintTarget& Target() const { return m_target; }
    // What the page of a choice is, for the line beside the drop-down (empty: not known).
    std::function<std::u16string(int index)> describePaper;
    // The printed photo(s) whose name the PDF file is proposed under (empty: no name proposed).
    std::vector<std::u16string> photos;

private:
    std::vector<std::u16string> m_printers;
    int m_chosen = -1;
    PrintTarget m_target;
    CSMenu m_menu;
    bool m_menuBuilt = false;
};

// The set-up as the print dialogs use it: runs CPrintSetupDlg modally.
class CSpritePrintSetup final : public IPrintSetupDialog {
public:
    bool ChoosePrinter(const std::vector<std::u16string>& printers, const std::u16string& preselected,
                       std::u16string& chosen) override;
    bool ChooseTarget(const std::vector<std::u16string>& printers, const std::u16string& preselected,
                      PrintTarget& target) override;
    // Asked for the page line of a queue; none leaves the line empty.
    std::function<std::u16string(const std::u16string& printer)> describeQueue;
    // The printed photo(s): a PDF file is proposed under their name.
    std::vector<std::u16string> photos;
};

// The path a print into a PDF file proposes: in `lastFolder` (else the first photo's folder), the
// photo's name with ".pdf"; for photos of one folder the folder's name. Only the folder (with its
// slash) when nothing names the file; empty without a folder.
std::u16string ProposedPdfPath(const std::vector<std::u16string>& photos, const std::u16string& lastFolder);

// The remembered choice ("" none; CPrintManage::kPdfFileName for the PDF file).
std::u16string LastPrinterChoice();
void RememberPrinterChoice(const std::u16string& name);
