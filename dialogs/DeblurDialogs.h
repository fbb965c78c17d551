// Restoration filter dialogs: deblur with a known blur shape (template 211), automatic camera
// shake removal (189) and the pencil sketch (223). None has a replayable record: each OK is a
// step without id named after its caption, so that it can be undone.
//
// The deblur preview deconvolves only the part of the picture the views show (at zoom 1); OK
// and Apply first deconvolve the whole picture behind the progress box, so that the layer never
// keeps a deblurred patch.
#pragma once

#include "algorithms/AntiShakeBlur.h"
#include "algorithms/IterAntiBlur.h"
#include "algorithms/SketchSim.h"
#include "dialogs/FilterDialog.h"
#include "ui/Slider.h"

#include <array>

// The deblur kernel: 9 x 9 weights, row by row, for blur type 0 Gaussian, 1 lens focus, 2 shake,
// of size `size` pixels (2.0 to 8.0) and, for shake, direction `angle` in degrees. Returns the
// sum of the weights.
int32_t BuildDeblurKernel(int type, double size, double angle, int32_t* weights);

// The sketch slider's accuracy 0..100 as the stroke scale: 2^((100 - a) x 4 / 100 + 2), rounded.
int32_t SketchStrokeScale(int accuracy);

class CDeblurDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 211;
    static constexpr int32_t kSizeId = 1060, kDirectionId = 1228, kGaussId = 1225, kLensId = 1227, kShakeId = 1226,
                             kProbeId = 1215;
    static constexpr int kKernelSide = 9;

    CDeblurDlg();
    ~CDeblurDlg() override;
    int OnDraw(uint32_t time) override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;
    int Apply() override;

    void UpdateBlurTypeButtons();
    // The kernel for the controls, the probe picture, and a run request. 0 (and no job) when the
    // probe cannot be made.
    int UpdateKernel();
    // Deconvolves the whole picture in the progress box unless the last preview already did;
    // 0 when that failed or was cancelled (the layer keeps the preview).
    int DeblurWholePicture();

    int32_t m_blurType = 0; // 0 Gaussian, 1 lens focus, 2 shake
    std::array<int32_t, kKernelSide * kKernelSide> m_kernel{};
    int32_t m_kernelSum = 1;
    CDeblurForDlg m_deblur;
    IterAntiBlurParams m_params;
    CDeblurForDlg::Tile m_workRect{0, 0, 0, 0};

    const ImageBuffer8& TestPicture() const { return m_test; }
    const ImageBuffer8& ProbePicture() const { return m_probe; }
    // The last preview covered the whole picture and succeeded.
    bool PreviewIsWhole() const { return m_previewWhole; }

protected:
    void OnJobFinished(int jobId, int result) override;

private:
    CDeblurForDlg::Tile VisibleRect();

    ImageBuffer8 m_test{};
    ImageBuffer8 m_probe{};
    // The weights the running job reads: copied from the dialog's kernel only between jobs.
    std::array<int32_t, kKernelSide * kKernelSide> m_jobKernel{};
    ImageBuffer16 m_whole{};
    bool m_jobWhole = false;
    bool m_previewWhole = false;
};

class CAntiShakeBlurDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 189;

    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;
    void OnJobDone(int jobId, int result) override;

    CAntiShakeBlur m_antiShake;
};

class CSketchDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 223;
    static constexpr int32_t kDetailId = 1071, kAccuracyId = 1072, kColourfulId = 1036;

    CSketchDlg();
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;

    CSketchSim m_sketch;
    SketchParams m_params;
    int32_t m_colourful = 0;

private:
    CSliderSprite* m_detail = nullptr;
    CSliderSprite* m_accuracy = nullptr;
};
