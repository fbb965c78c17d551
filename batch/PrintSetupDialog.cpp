// The print set-up dialog: printer or PDF file choice, the page size, the remembered choice.
#include "batch/PrintSetupDialog.h"

#include "dialogs/DialogSupport.h"
#include "imaging/DocumentUi.h"
#include "platform/Path.h"
#include "ui/MessageBox.h"
#include "ui/Registry.h"
#include "ui/SpriteMessage.h"
#include "ui/UiSeams.h"

#include <algorithm>

CPrintSetupDlg::CPrintSetupDlg(std::vector<std::u16string> printers, std::u16string preselected)
    : m_printers(std::move(printers))
{
    // The index of the preselected printer, else the first printer, else -1 (the PDF file) when
    // there are no printers.
    auto it = std::find(m_printers.begin(), m_printers.end(), preselected);
    m_chosen = it != m_printers.end() ? int(it - m_printers.begin()) : (m_printers.empty() ? -1 : 0);
    // The PDF name wins even over a printer in the list with that same name.
    if (preselected == CPrintManage::kPdfFileName)
        m_chosen = -1;
}

CPrintSetupDlg::~CPrintSetupDlg()
{
    // The qualified call runs this class's release, which closes the menu before the base class
    // frees the rest.
    CPrintSetupDlg::ReleaseResources(1);
}

void CPrintSetupDlg::ReleaseResources(int flag)
{
    // m_menuBuilt lets a second call, as from the destructor after an earlier release, skip the
    // menu.
    if (m_menuBuilt) {
        m_menu.Close(0);
        m_menu.ReleaseResources(1);
        m_menuBuilt = false;
    }
    CDialogSprite::ReleaseResources(flag);
}

int CPrintSetupDlg::OnInitDialog()
{
    auto* button = dynamic_cast<CSButton*>(GetControl(kPrinterId));
    if (!button || !m_window)
        return 0;
    button->m_dropDownMark = 1;
    if (!m_menu.Create(nullptr, m_window, kMenuId, 201, 0, 0, 100, 100))
        return 0;
    m_menu.SetVisible(0);
    m_menuBuilt = true;
    // Shows the starting choice on the button and on the paper line.
    Choose(m_chosen);
    return 1;
}

void CPrintSetupDlg::Choose(int index)
{
    // Only -1 through the last printer index is accepted; anything else leaves the choice
    // unchanged.
    if (index < -1 || index >= int(m_printers.size()))
        return;
    m_chosen = index;
    if (auto* button = dynamic_cast<CSButton*>(GetControl(kPrinterId)))
        button->SetText(index < 0 ? UiText(u"dlgPrintToPdf") : m_printers[size_t(index)].c_str());
    if (auto* paper = dynamic_cast<CDialogControl*>(GetControl(kPaperId))) {
        // The line is empty when describePaper is unset or returns nothing.
        const std::u16string text = describePaper ? describePaper(index) : std::u16string();
        paper->SetText(text.c_str());
    }
    SetAllDirty(1);
}

int CPrintSetupDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && m_menuBuilt) {
        // A click on the printer button rebuilds the drop-down from the list each time, printers
        // first and the PDF entry last. It then opens it at the button's top right corner in
        // window coordinates.
        if (message->code == MSG_COMMAND && message->param1 == kPrinterId) {
            m_menu.Close(0);
            m_menu.ReleaseResources(0);
            for (size_t i = 0; i < m_printers.size(); ++i)
                m_menu.AddItem(nullptr, kFirstPrinterCommand + int32_t(i), m_printers[i].c_str(), nullptr);
            m_menu.AddItem(nullptr, kPdfFileCommand, UiText(u"dlgPrintToPdf"), nullptr);
            if (CSprite* b = GetControl(kPrinterId)) {
                const SRect r = b->LocalToWindowRect({0, 0, b->Width(), b->Height()});
                m_menu.Track(this, r.right, r.top, true, true);
            }
            return 1;
        }
        if (message->code == MSG_MENU_COMMAND) {
            const intptr_t id = message->param1;
            // Printer i is command 100 + i and the PDF entry is 99, below that range, so the two
            // never collide.
            if (id == kPdfFileCommand) {
                Choose(-1);
                return 1;
            }
            if (id >= kFirstPrinterCommand && id < kFirstPrinterCommand + intptr_t(m_printers.size())) {
                Choose(int(id - kFirstPrinterCommand));
                return 1;
            }
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CPrintSetupDlg::OnOK()
{
    m_target = PrintTarget{};
    // The target is reset first, so a cancelled save leaves it empty.
    if (m_chosen < 0) {
        IFileDialogs* files = TheDocumentUi().fileDialogs;
        std::u16string path;
        if (!files)
            return;
        // The start path uses the folder remembered under "PrintPdf", else the photos' own folder.
        const std::u16string start = ProposedPdfPath(photos, files->GetLastPath(u"PrintPdf"));
        // Cancelled: the set-up stays open for another choice.
        if (!files->ChooseSaveFile(u"pdf", start, path) || path.empty())
            return;
        // The folder up to the last slash, without the slash, is remembered for the next PDF.
        const size_t slash = path.find_last_of(u'/');
        if (slash != std::u16string::npos)
            files->SetLastPath(u"PrintPdf", path.substr(0, slash));
        m_target.pdfPath = path;
        m_target.printer = CPrintManage::kPdfFileName;
    } else {
        m_target.printer = m_printers[size_t(m_chosen)];
    }
    // Either kind of choice is remembered, the PDF one as CPrintManage::kPdfFileName.
    RememberPrinterChoice(m_target.printer);
    SetResult(1);
}

std::u16string ProposedPdfPath(const std::vector<std::u16string>& photos, const std::u16string& lastFolder)
{
    std::u16string folder = lastFolder;
    // With no remembered folder the first photo's folder is used; with no folder at all nothing is
    // proposed.
    if (folder.empty() && !photos.empty())
        folder = platform::ParentFolder(photos.front());
    if (folder.empty())
        return {};
    folder = platform::WithTrailingSeparator(folder);
    if (photos.empty())
        return folder;
    // One photo: its name. Several of one folder: the folder's, as the album shows them; else
    // the first photo's.
    const std::u16string shared = platform::ParentFolder(photos.front());
    const bool oneFolder = std::all_of(photos.begin(), photos.end(),
                                       [&](const std::u16string& p) { return platform::ParentFolder(p) == shared; });
    // The shared folder's name is tried first. It gives way to the first photo's name for a single
    // photo, for photos of several folders, or when the folder has no name.
    std::u16string name(platform::FileNamePart(shared));
    if (photos.size() == 1 || !oneFolder || name.empty()) {
        name = platform::FileNamePart(photos.front());
        // The extension is cut along with the one character before it.
        if (const size_t ending = platform::ExtensionPart(name).size())
            name.resize(name.size() - ending - 1);
    }
    return name.empty() ? folder : folder + name + u".pdf";
}

std::u16string LastPrinterChoice()
{
    char16_t name[512] = {};
    // Reads at most 512 characters, giving "" when nothing is stored.
    ReadRegistryString(u"Print", u"LastPrinter", u"", name, 512, 1);
    return name;
}

void RememberPrinterChoice(const std::u16string& name)
{
    WriteRegistryString(u"Print", u"LastPrinter", name.c_str());
}

bool CSpritePrintSetup::ChoosePrinter(const std::vector<std::u16string>& printers, const std::u16string& preselected,
                                      std::u16string& chosen)
{
    PrintTarget target;
    if (!ChooseTarget(printers, preselected, target) || !target.pdfPath.empty())
        return false;
    chosen = target.printer;
    return true;
}

bool CSpritePrintSetup::ChooseTarget(const std::vector<std::u16string>& printers, const std::u16string& preselected,
                                     PrintTarget& target)
{
    // The last choice wins over the system default while it is still there.
    std::u16string pre = preselected;
    const std::u16string last = LastPrinterChoice();
    // The remembered choice replaces preselected only when it is the PDF file or a printer still
    // in the list.
    if (last == CPrintManage::kPdfFileName || std::find(printers.begin(), printers.end(), last) != printers.end())
        pre = last;
    CPrintSetupDlg dialog(printers, pre);
    dialog.photos = photos;
    // The lambda holds printers by reference, which stays valid because the dialog lives only
    // within this call. An index of -1, or no describeQueue, gives an empty line.
    dialog.describePaper = [this, &printers](int index) {
        if (index < 0 || !describeQueue)
            return std::u16string();
        return describeQueue(printers[size_t(index)]);
    };
    if (!CreateDialogFromTemplate(dialog, CPrintSetupDlg::kTemplateId)) {
        DialogMessage(u"unexpect", kMbInformation, kMbOk);
        return false;
    }
    // Any result other than 1 counts as a cancel.
    if (dialog.DoModal() != 1)
        return false;
    target = dialog.Target();
    return true;
}
