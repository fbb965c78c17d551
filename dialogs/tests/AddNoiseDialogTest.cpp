// Add noise: OK, undo and redo against the algorithm run directly, the record's bytes, the base
// radios, the centre picker's fitted picture and clicks, and hostile stored records.
#include "dialogs/AddNoiseDialog.h"

#include "ui/CheckBox.h"

#include "FilterDialogsSupport.h"

using namespace filtertest;

namespace {

// Returns false both when the id names no control and when the control is not a CSCheckBox, so a
// wrong id reads as unchecked rather than crashing.
bool Checked(CDialogSprite& d, int32_t id)
{
    auto* c = dynamic_cast<CSCheckBox*>(d.GetControl(id));
    return c && c->Checked();
}

} // namespace

TEST(AddNoiseDialog, OkUndoRedoEqualTheAlgorithmRunDirectly)
{
    std::vector<uint8_t> payload;
    // The first lambda drives the dialog (film base, fade 40, dark corners 60, a click in the
    // picker) and the second builds the same parameters for CAddSomething by hand; the centre is
    // copied from the dialog because it comes from the click's pixel, not from a set value.
    CheckOkUndoRedo<CAddNoiseDialog>(
        {.width = 80, .height = 50, .stepId = 39, .recordBytes = 32, .payload = &payload},
        [](DialogWorld& w, CAddNoiseDialog& d) {
            Send(w, &d, MSG_CHECK, CAddNoiseDialog::kFilmId, 1);
            SetSlider(d, CAddNoiseDialog::kFadeId, 40);
            SetSlider(d, CAddNoiseDialog::kDarkCornersId, 60);
            const SRect r = d.PictureRect();
            // The click lands a quarter of the way across and three quarters of the way down the
            // fitted picture, so the centre should come out near 25 and 75 percent; integer
            // division over the picture rect can shift it by a point, hence the tolerance of 2
            // below.
            d.OnLButtonDown(r.left + r.Width() / 4, r.top + r.Height() * 3 / 4, 0);
        },
        [](const ImageBuffer16& opening, CAddNoiseDialog& d, ImageBuffer16& out) {
            AddSomethingParams p;
            p.fade = 40;
            p.baseMode = 1;
            p.darkCorners = 60;
            p.centreX = d.m_centreX;
            p.centreY = d.m_centreY;
            CAddSomething direct;
            ASSERT_TRUE(RunDirect(direct, &p, opening, out));
        });
    ASSERT_EQ(payload.size(), 32u);
    // The checked layout is fade at offset 8, base at 12 and dark corners at 20, with other words
    // zero. The two centre entries are read back from the payload itself, so the loop takes them
    // as they are and EXPECT_NEAR checks their values below.
    const int32_t expected[8] = {32, 0, 40, 1, 0, 60, At<int32_t>(payload, 24), At<int32_t>(payload, 28)};
    // The loop starts at 1 because the first word is split into a 16-bit size and 16 bits of
    // padding, which are checked separately.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(At<int32_t>(payload, size_t(i) * 4), expected[i]) << "offset " << i * 4;
    EXPECT_EQ(At<uint16_t>(payload, 0), 32);
    EXPECT_EQ(At<uint16_t>(payload, 2), 0) << "padding";
    EXPECT_NEAR(At<int32_t>(payload, 24), 25, 2);
    EXPECT_NEAR(At<int32_t>(payload, 28), 75, 2);
}

TEST(AddNoiseDialog, OkWithoutAChangeRecordsWhatTheLayerHolds)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 40, 30);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CAddNoiseDialog>(CAddNoiseDialog::kTemplateId);
    ASSERT_NE(d, nullptr);
    w.t.Pump();
    // Opening alone starts no preview; a job runs only after a control changes.
    EXPECT_FALSE(d->JobInFlight()) << "no job before the first change";
    EXPECT_TRUE(Checked(*d, CAddNoiseDialog::kPhotoPaperId));
    EXPECT_FALSE(Checked(*d, CAddNoiseDialog::kFilmId));
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    AddSomethingParams p;
    // An untouched dialog matches default parameters with the centre at 50, 50 and base mode 0,
    // the photo-paper radio.
    p.centreX = p.centreY = 50;
    ImageBuffer16 direct{};
    CAddSomething algorithm;
    ASSERT_TRUE(RunDirect(algorithm, &p, picture, direct));
    EXPECT_TRUE(SameBytes(w.Layer(), direct));
    ASSERT_EQ(w.history.steps.size(), 2u);
    const std::vector<uint8_t> bytes = PayloadOf(w.history.steps[1]);
    // Size word 32, every field zero, and 50 stored little-endian at offsets 24 and 28 for the
    // centre.
    const std::vector<uint8_t> want = {32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0,  0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 50, 0, 0, 0};
    EXPECT_EQ(bytes, want);
    FreeImageBuffer(direct);
    FreeImageBuffer(picture);
}

TEST(AddNoiseDialog, CentrePickerFitsThePictureAndTakesClicksOnlyOnIt)
{
    struct Case {
        int width, height;
        bool wide; // letterbox above and below
    };
    for (const Case& c : {Case{400, 100, true}, Case{60, 300, false}, Case{3000, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        DialogWorld w;
        ImageBuffer16 picture{};
        FillPhoto(picture, c.width, c.height);
        w.OpenDocument(picture, true);
        auto d = OpenDialog<CAddNoiseDialog>(CAddNoiseDialog::kTemplateId);
        ASSERT_NE(d, nullptr);
        const SRect box = d->PickerRect();
        const SRect r = d->PictureRect();
        ASSERT_GT(r.Width(), 0);
        ASSERT_GT(r.Height(), 0);
        if (c.wide) {
            EXPECT_EQ(r.left, box.left);
            EXPECT_EQ(r.right, box.right);
            // A wide picture spans the box's width, its height is box width × height / width, and
            // what is left is split evenly above and below; for a 200×150 box and the 400×100 case
            // that is 50 high with a 50-pixel margin. The product is taken in 64 bits before
            // dividing.
            const int margin = int((box.Height() - int64_t(box.Width()) * c.height / c.width) / 2);
            EXPECT_EQ(r.top, box.top + margin);
        } else {
            EXPECT_EQ(r.top, box.top);
            EXPECT_EQ(r.bottom, box.bottom);
            const int margin = int((box.Width() - int64_t(c.width) * box.Height() / c.height) / 2);
            EXPECT_EQ(r.left, box.left + margin);
        }

        // The letterbox margin is no part of the picture.
        const int mx = c.wide ? box.left + 3 : box.left + 1, my = c.wide ? box.top + 1 : box.top + 3;
        // The probe sits one to three pixels inside the box corner; where the margin is thinner
        // than that it falls on the picture, so the click is tried only when InPicture says it
        // misses.
        if (!d->InPicture(mx, my)) {
            d->OnLButtonDown(mx, my, 0);
            w.t.Pump();
            EXPECT_FALSE(d->JobInFlight());
            EXPECT_EQ(d->m_centreX, 50);
            EXPECT_EQ(d->m_centreY, 50);
        }
        d->OnLButtonDown(r.left, r.top, 0);
        EXPECT_EQ(d->m_centreX, 0);
        EXPECT_EQ(d->m_centreY, 0);
        WaitForPreview(w, *d);
        EXPECT_EQ(d->Params().centreX, 0);
        // The bottom row maps to (H − 1) × 100 / H, e.g. 98 for a 50-pixel-high picture, so a
        // click never reaches 100; the centre is set at once, before the preview finishes.
        const int x = r.left + r.Width() * 2 / 3, y = r.top + r.Height() - 1;
        d->OnLButtonDown(x, y, 0);
        EXPECT_EQ(d->m_centreX, (x - r.left) * 100 / r.Width());
        EXPECT_EQ(d->m_centreY, (y - r.top) * 100 / r.Height());
        WaitForPreview(w, *d);
        d->OnCancel();
        FreeImageBuffer(picture);
    }
}

TEST(AddNoiseDialog, SwitchingTheBaseRestartsThePreview)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 50, 40);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CAddNoiseDialog>(CAddNoiseDialog::kTemplateId);
    ASSERT_NE(d, nullptr);
    SetSlider(*d, CAddNoiseDialog::kFadeId, 70);
    WaitForPreview(w, *d);
    // The photo-paper result, kept for comparison after switching the base away and back.
    const std::vector<uint8_t> paper = BytesOf(w.Layer());
    EXPECT_EQ(d->Params().baseMode, 0);
    Send(w, d.get(), MSG_CHECK, CAddNoiseDialog::kFilmId, 1);
    EXPECT_TRUE(Checked(*d, CAddNoiseDialog::kFilmId));
    EXPECT_FALSE(Checked(*d, CAddNoiseDialog::kPhotoPaperId));
    WaitForPreview(w, *d);
    EXPECT_EQ(d->Params().baseMode, 1);
    EXPECT_NE(BytesOf(w.Layer()), paper) << "film fades to other tones";
    Send(w, d.get(), MSG_CHECK, CAddNoiseDialog::kPhotoPaperId, 1);
    WaitForPreview(w, *d);
    // Going back to photo paper gives the same bytes, so the film preview leaves no trace in the
    // paper result.
    EXPECT_EQ(BytesOf(w.Layer()), paper);
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(AddNoiseDialog, CancelLeavesThePictureAsOpened)
{
    CheckCancel<CAddNoiseDialog>(
        [](DialogWorld&, CAddNoiseDialog& d) { SetSlider(d, CAddNoiseDialog::kDarkCornersId, 80); });
}

TEST(AddNoiseDialog, HostileStoredRecords)
{
    struct Case {
        std::vector<uint8_t> bytes;
        StepReadResult result;
    };
    // The smallest well-formed record: 32 bytes with the size word 32 and every field zero.
    std::vector<uint8_t> good(32, 0);
    good[0] = 32;
    std::vector<uint8_t> sizeWord = good;
    sizeWord[0] = 31;
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // A size word that disagrees with the buffer gives SizeWord, a buffer one byte short gives
    // Length, and extra bytes are accepted.
    for (const Case& c : {Case{good, StepReadResult::Ok}, Case{sizeWord, StepReadResult::SizeWord},
                          Case{longer, StepReadResult::Ok}, // the rest of a longer block is not read
                          Case{std::vector<uint8_t>(good.begin(), good.begin() + 31), StepReadResult::Length}}) {
        SchemeStepRecord record;
        EXPECT_EQ(ReadSchemeStep(39, c.bytes.data(), c.bytes.size(), record), c.result) << c.bytes.size();
    }
    // Out-of-range fields are bounded: a base other than 0 or 1 becomes a flag, percentages fit.
    std::vector<uint8_t> wild = good;
    wild[12] = 7;
    for (size_t o : {8u, 16u, 20u, 24u, 28u})
        wild[o] = 0xFF, wild[o + 1] = 0xFF, wild[o + 2] = 0xFF, wild[o + 3] = 0x7F;
    SchemeStepRecord record;
    ASSERT_EQ(ReadSchemeStep(39, wild.data(), wild.size(), record), StepReadResult::Ok);
    const auto& p = std::get<AddSomethingParams>(record);
    EXPECT_EQ(p.baseMode, 1);
    // Every percentage and both centre coordinates are clamped to at most 100.
    for (int32_t v : {p.fade, p.scratches, p.darkCorners, p.centreX, p.centreY})
        EXPECT_LE(v, 100);
}
