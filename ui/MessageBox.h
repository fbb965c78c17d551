// The program's only message box: a text, one of four icons, and OK, Yes and No, or Yes, No
// and Cancel.
//
// Results: 1 OK, 6 Yes, 7 No, 2 Cancel or closed with the title-bar button, -1 when no box could
// be shown. Escape answers the OK box (1), answers No in the Yes/No box (7: "don't", the answer
// that leaves things as they are) and cancels the Yes/No/Cancel box (2). -1 is never consent: a
// caller asking "!= 7" must test "== 6" (or "> 0 && != 7") instead, because a box that was not
// seen answered nothing.
//
// The box opens with the keyboard's focus ring on its default button, and Tab walks its buttons
// from left to right from there, whatever took the focus behind the box meanwhile.
//
// Flags added to the buttons value: kMbDefaultNo makes No the default button (focused, Enter
// answers it), for questions where a hasty Enter must not agree; kMbEscapeCloses lets Escape end
// a Yes/No box as its close button does (2, "not now"); kMbNoDiscards keeps a Yes/No box open on
// Escape, for the questions whose No throws the user's work away ("Apply the text?").
#pragma once

#include "ui/DialogSprite.h"
#include "platform/DialogTemplate.h"

constexpr int kMbOk = 4, kMbYesNo = 5, kMbYesNoCancel = 3;
constexpr int kMbDefaultNo = 0x100, kMbEscapeCloses = 0x200, kMbNoDiscards = 0x400;
constexpr int kMbInformation = 0, kMbQuestion = 1, kMbWarning = 2, kMbError = 3;

class CSMessageDlg : public CDialogSprite {
public:
    static constexpr int kTextCapacity = 1024;
    static constexpr int32_t kTemplateId = 132;
    static constexpr int32_t kTextId = 1010;

    ~CSMessageDlg() override;
    int Create(const char16_t* text, int kind, int buttons);
    int OnInitDialog() override;
    int OnDraw(uint32_t time) override;
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void SetInitialFocus() override;
    bool FaceClickKeepsFocus() const override { return true; }
    int OnSpriteMessage(SpriteMessage* message) override;

    const char16_t* Text() const { return m_text; }
    int Kind() const { return m_kind; }
    int Buttons() const { return m_buttons; }
    bool DefaultNo() const { return m_defaultNo; }

private:
    ImageList8 m_icons;
    char16_t m_text[kTextCapacity] = {};
    int32_t m_buttons = kMbOk;
    int32_t m_kind = 0;
    bool m_defaultNo = false;
    bool m_escapeCloses = false;
    bool m_noDiscards = false;
    // The keys that answer Yes and No: the first letters of the buttons' texts.
    uint32_t m_yesKey = 'Y';
    uint32_t m_noKey = 'N';
};

int SpriteMessageBox(const char16_t* text, int kind, int buttons);

// The template of the box (dialog units), for the layout and for tests.
platform::DialogTemplateData MessageBoxTemplate();

// Installs SpriteMessageBox as the dialogs' data-exchange error box.
void InstallSpriteMessageBox();
