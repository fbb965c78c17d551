// The schemes shipped in the program folder's "Schemes/" (resources/schemes/) are made by the
// program's own code: each step's record through the history's writer (WriteSchemeStep), the file
// through the make-automation dialog's writer (SaveSchemeFile). The test makes them again and
// compares byte for byte; with ZENDRA_WRITE_SHIPPED_SCHEMES=1 it writes them into the source tree
// instead (after a change here). Each is then read back and run on a small picture, its effect
// judged by a model of what the scheme is for.
#include "batch/AutomationScheme.h"

#include "algorithms/SchemeSteps.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/UiSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Shipped {
    const char* file; // without ".zdscm"
    std::vector<std::pair<uint16_t, SchemeStepRecord>> steps;
};

std::vector<Shipped> ShippedSchemes()
{
    ColorAdjustParams grey;
    grey.saturation = -100; // hue/saturation/lightness mode, no colour left
    ImageSizeParams web;
    web.width = 1600;
    web.height = 1200;
    web.method = ResizeSmartMethod; // the image-size dialog's own choice
    web.applyMode = 3;              // the long side: 1600 on every photo's longer side ...
    web.shrinkOnly = 1;             // ... that is longer: a smaller photo is not blown up
    return {
        {"AutoContrast", {{uint16_t(SchemeStepAutoContrast), AutoLevelStep{0}}}},
        {"BlackAndWhite", {{uint16_t(20), grey}}},
        {"WebSize", {{uint16_t(12), web}}},
    };
}

SchemeData Build(const Shipped& s)
{
    SchemeData scheme;
    scheme.name = platform::Utf8ToUtf16(s.file);
    for (const auto& [id, record] : s.steps) {
        SchemeStep step;
        step.id = id;
        EXPECT_TRUE(WriteSchemeStep(id, record, step.params)) << s.file << " step " << id;
        scheme.steps.push_back(std::move(step));
    }
    return scheme;
}

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path ShippedFolder()
{
    return fs::path(ZENDRA_SOURCE_DIR) / "resources" / "schemes";
}

// Runs a shipped file on a picture at full strength.
bool RunShipped(const std::string& file, ImageBuffer16& picture, ImageBuffer16& result)
{
    SchemeData scheme;
    if (!LoadScheme(scheme, (ShippedFolder() / (file + ".zdscm")).u16string()))
        return false;
    CAutomationScheme run;
    run.SetSource(&picture);
    run.SetDestination(&result);
    run.SetParams(&scheme);
    run.m_strength = 100;
    return run.Run() != 0;
}

uint16_t* Px(ImageBuffer16& b, int x, int y)
{
    return b.data + (size_t(y) * b.width + x) * 4;
}

} // namespace

TEST(ShippedSchemes, TheShippedFilesAreWhatTheProgramWrites)
{
    testutil::TempFolder temp;
    const bool write = std::getenv("ZENDRA_WRITE_SHIPPED_SCHEMES") != nullptr;
    for (const Shipped& s : ShippedSchemes()) {
        const SchemeData scheme = Build(s);
        const fs::path made = fs::path(temp.path()) / (std::string(s.file) + ".zdscm");
        ASSERT_TRUE(SaveSchemeFile(scheme, made.u16string())) << s.file;
        const fs::path shipped = ShippedFolder() / made.filename();
        if (write)
            fs::copy_file(made, shipped, fs::copy_options::overwrite_existing);
        EXPECT_EQ(Bytes(shipped), Bytes(made)) << shipped;
        // Read back, the file gives the steps it was made of.
        SchemeData back;
        ASSERT_EQ(LoadScheme(back, shipped.u16string()), 1) << shipped;
        ASSERT_EQ(back.steps.size(), scheme.steps.size()) << shipped;
        for (size_t i = 0; i < back.steps.size(); ++i) {
            EXPECT_EQ(back.steps[i].id, scheme.steps[i].id);
            EXPECT_EQ(back.steps[i].params, scheme.steps[i].params);
            SchemeStepRecord record;
            EXPECT_EQ(ReadSchemeStep(back.steps[i].id, back.steps[i].params.data(), back.steps[i].params.size(), record),
                      StepReadResult::Ok);
        }
    }
    // Nothing else ships: a file left over from an old name would be listed too.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(ShippedFolder()))
        files += e.path().extension() == ".zdscm";
    EXPECT_EQ(files, ShippedSchemes().size());
}

// Every shipped scheme has a name in every language, and only a shipped one is renamed: a user's
// scheme of the same file name keeps its name.
TEST(ShippedSchemes, ShippedNamesAreLookedUpAndUsersNamesKept)
{
    SetUiTextSource([](const char16_t* key) -> const char16_t* {
        return std::u16string(key) == u"scheme:WebSize" ? u"Webgröße" : key;
    });
    testutil::TempFolder temp;
    setenv("ZENDRA_SHIPPED_SCHEME_FOLDER", (temp.path() + "/shipped/").c_str(), 1);
    SchemeData shipped, own;
    shipped.name = own.name = u"WebSize";
    shipped.path = platform::Utf8ToUtf16(temp.path() + "/shipped/WebSize.zdscm");
    own.path = platform::Utf8ToUtf16(temp.path() + "/own/WebSize.zdscm");
    EXPECT_EQ(SchemeShownName(shipped), u"Webgröße");
    EXPECT_EQ(SchemeShownName(own), u"WebSize");
    SchemeData other = shipped;
    other.name = u"Mine";
    other.path = platform::Utf8ToUtf16(temp.path() + "/shipped/Mine.zdscm");
    EXPECT_EQ(SchemeShownName(other), u"Mine") << "no text: the file's name";
    unsetenv("ZENDRA_SHIPPED_SCHEME_FOLDER");
    SetUiTextSource(nullptr);
}

TEST(ShippedSchemes, EachDoesWhatItsNameSays)
{
    BuildGammaTables();
    // Auto contrast: a dull picture (a quarter of the range) is spread over nearly all of it.
    {
        ImageBuffer16 dull{}, out{};
        ASSERT_TRUE(AllocImage16(dull, 64, 48));
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                uint16_t* p = Px(dull, x, y);
                const uint16_t v = uint16_t(24000 + (x + y) * 16000 / 110);
                p[0] = p[1] = p[2] = v;
                p[3] = 0xFFFF;
            }
        ASSERT_TRUE(RunShipped("AutoContrast", dull, out));
        uint16_t low = 0xFFFF, high = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                low = std::min(low, Px(out, x, y)[1]);
                high = std::max(high, Px(out, x, y)[1]);
            }
        EXPECT_LT(low, 2000);
        EXPECT_GT(high, 63500);
        FreeImageBuffer(dull);
        FreeImageBuffer(out);
    }
    // Black and white: every pixel becomes the grey of its lightness, (max + min) / 2 of its
    // channels, on strong made-up colours and on a real photo. All channels equal is not enough:
    // a black or a flat grey picture has that too.
    {
        ImageBuffer16 colours{};
        ASSERT_TRUE(AllocImage16(colours, 32, 8));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x) {
                uint16_t* p = Px(colours, x, y);
                p[0] = uint16_t(x * 2000);
                p[1] = uint16_t(60000 - y * 7000);
                p[2] = uint16_t((x * 7919 + y * 104729) % 65536);
                p[3] = 0xFFFF;
            }
        ImageBuffer8 photo8{};
        ASSERT_EQ(LoadImage8((fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos/FallenLeaf.jpg").u16string().c_str(),
                             photo8), 1);
        ImageBuffer16 photo{};
        ASSERT_TRUE(AllocImage16(photo, photo8.width, photo8.height));
        for (uint32_t i = 0; i < photo8.pixelCount * 4; ++i)
            photo.data[i] = uint16_t(photo8.data[i] * 257);
        FreeImageBuffer(photo8);
        for (ImageBuffer16* picture : {&colours, &photo}) {
            SCOPED_TRACE(picture == &colours ? "colours" : "photo");
            ImageBuffer16 out{};
            ASSERT_TRUE(RunShipped("BlackAndWhite", *picture, out));
            ASSERT_EQ(out.width, picture->width);
            ASSERT_EQ(out.height, picture->height);
            int wrong = 0;
            for (int y = 0; y < int(out.height); ++y)
                for (int x = 0; x < int(out.width); ++x) {
                    const uint16_t* in = Px(*picture, x, y);
                    const int grey = (std::max({in[0], in[1], in[2]}) + std::min({in[0], in[1], in[2]})) / 2;
                    const uint16_t* p = Px(out, x, y);
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(p[c] - grey) > 2 && ++wrong <= 5)
                            ADD_FAILURE() << x << "," << y << " channel " << c << ": " << p[c] << ", grey " << grey;
                    EXPECT_EQ(p[3], in[3]);
                }
            EXPECT_EQ(wrong, 0);
            FreeImageBuffer(out);
        }
        FreeImageBuffer(colours);
        FreeImageBuffer(photo);
    }
    // Web size: a longer side above 1600 becomes 1600, the other follows (integer division); a
    // photo whose sides are both within 1600 keeps its size and its pixels.
    struct Case {
        int w, h, wantW, wantH;
    };
    for (const Case c : {Case{3200, 60, 1600, 30}, Case{90, 2000, 72, 1600}, Case{640, 400, 640, 400},
                         Case{400, 640, 400, 640}, Case{1600, 900, 1600, 900}, Case{1601, 20, 1600, 19}}) {
        ImageBuffer16 picture{}, out{};
        ASSERT_TRUE(AllocImage16(picture, c.w, c.h));
        // Noise, so that any resampling shows.
        for (size_t i = 0; i < size_t(c.w) * c.h * 4; ++i)
            picture.data[i] = uint16_t((i % 4 == 3) ? 0xFFFF : uint32_t(i * 2654435761u) >> 16);
        ASSERT_TRUE(RunShipped("WebSize", picture, out)) << c.w << "x" << c.h;
        EXPECT_EQ(out.width, c.wantW);
        EXPECT_EQ(out.height, c.wantH);
        if (c.wantW == c.w && c.wantH == c.h) {
            EXPECT_TRUE(std::equal(picture.data, picture.data + size_t(c.w) * c.h * 4, out.data)) << c.w << "x" << c.h;
        }
        FreeImageBuffer(picture);
        FreeImageBuffer(out);
    }
}
