// Dialogs that take their parameter from a click on the picture (template 155): spot metering
// (exposure from a metered spot, command 11003) and white balance from a neutral point (12003).
// The before view shows the unchanged picture with the pick cursor; a click averages a small
// disc of it, which becomes the algorithm's 8-byte record (B, G, R and a flag or mode word), and
// the preview runs. After the first good preview the dialog turns to the side-by-side views.
//
// A click outside the picture or on transparent pixels keeps the colour in use. OK records a
// history step without a record: these steps undo and redo but are not replayed.
#pragma once

#include "algorithms/WhiteBalance.h"
#include "dialogs/FilterDialog.h"
#include "ui/StaticText.h"

#include <array>
#include <string>

class CClickDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 155;
    static constexpr int32_t kTipId = 1002;
    static constexpr int kPickCursor = 156; // 32 x 32, hot spot (16, 15)
    static constexpr int kMaxRadius = 512;
    static constexpr size_t kMaxTip = 1024;

    CClickDlg();
    ~CClickDlg() override;

    int OnSpriteMessage(SpriteMessage* message) override;
    void OnJobDone(int jobId, int result) override;
    // A click on the before view, in picture pixels.
    virtual void OnPictureClick(int x, int y) = 0;

    // The disc radius for a radius of `screenPixels` at the before view's zoom: at least 1, at
    // most kMaxRadius; a zoom that is not above 0 counts as 1.
    int DiscRadius(double screenPixels) const;
    // The mean colour of the disc around (x, y) of the before picture; false (nothing changed)
    // when the point is outside the picture or the disc holds no opaque pixel.
    bool SampleDisc(int x, int y, int radius, std::array<uint16_t, 4>& out) const;

    const std::u16string& Tip() const { return m_tip; }
    std::array<uint16_t, 4> Sample() const { return {m_sample[0], m_sample[1], m_sample[2], m_sample[3]}; }

protected:
    // The shared part of the subclasses' initialisation: the tip of `tipKey`, the before view
    // with click reporting and the pick cursor, the caption of `captionKey`.
    int InitDialog(const char16_t* tipKey, const char16_t* captionKey);
    void RecordStep();

    std::u16string m_tip;
    // The algorithm's record: B, G, R and the flag or mode word.
    uint16_t m_sample[4] = {0, 0, 0, 0};
    CSStaticText* m_tipControl = nullptr;
    const char16_t* m_captionKey = u"";
};

class CSpotMeteringDlg : public CClickDlg {
public:
    static constexpr int kCommand = 11003;

    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;
    void OnPictureClick(int x, int y) override;

    CSpotMetering m_algorithm;
};

class CWBDlg : public CClickDlg {
public:
    static constexpr int kCommand = 12003;

    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;
    void OnPictureClick(int x, int y) override;

    CWhiteBalance m_algorithm;
};
