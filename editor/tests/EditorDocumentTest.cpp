// The editor tab's model: unsaved state against the saved step, a step that cannot be written
// taken back, notices in order, and paging the document out and in exactly.
#include "editor/EditorDocument.h"

#include "imaging/DocStream.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/tests/DocumentTestUtil.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "ui/ErrorText.h"
#include "ui/tests/EnglishTexts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

fs::path TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    static int counter = 0;
    fs::path p = fs::path(tmp ? tmp : "/tmp") / ("editor-model-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(p);
    return p;
}

struct Recorder final : IEditorDocumentObserver {
    std::vector<std::pair<char, uint32_t>>* log = nullptr;
    char name = '?';
    void OnDocumentChanged(CEditorDocument&, uint32_t changes) override { log->push_back({name, changes}); }
};

class EditorModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = TempFolder();
        model.ask = [this](const char16_t* text, int, int) {
            said.push_back(text);
            return 1;
        };
        AddOwned(model.Document(), PatternImage16(6, 4), u"bg");
        ASSERT_EQ(model.BindHistory((folder / "his.zdtmp").u16string()), 1);
        ASSERT_EQ(model.RecordStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // A one-pixel change recorded as a step.
    int Edit(uint16_t value)
    {
        model.Document().layers[0]->pixels.data[0] = value;
        return model.RecordStep(kHistoryLayer, 0, u"edit", false, 0, nullptr, 0);
    }

    fs::path folder;
    CEditorDocument model;
    std::vector<std::u16string> said;
};

} // namespace

TEST_F(EditorModel, UnsavedIsTheCurrentStepAgainstTheSavedOneAndACutNeverComesBack)
{
    // Each row: an action, then whether the tab holds unsaved changes.
    struct Row {
        const char* action;
        bool unsaved;
    };
    const Row rows[] = {
        {"opened", false},         {"edit", true},  {"save", false},      {"undo", true},
        {"redo", false},           {"undo", true},  {"edit", true},       {"undo", true},
        {"redo", true}, // back at the index of the saved step, but that step was cut: not on disk
        {"save", false},           {"edit", true},
    };
    uint16_t value = 100;
    for (const Row& r : rows) {
        const std::string a = r.action;
        if (a == "edit") {
            ASSERT_EQ(Edit(value++), 1);
        } else if (a == "save") {
            model.MarkSaved();
        } else if (a == "undo") {
            ASSERT_EQ(model.Undo(), 1);
        } else if (a == "redo") {
            ASSERT_EQ(model.Redo(), 1);
        }
        EXPECT_EQ(model.Unsaved(), r.unsaved) << r.action << " at step " << model.History().current;
    }
}

TEST_F(EditorModel, AStepThatCannotBeWrittenIsTakenBackAndSaid)
{
    ImageBuffer16 before;
    CopyImage16(before, model.Document().layers[0]->pixels);
    // An offset the stream cannot hold: the step is refused, the history replays the last one.
    CZDLayer& layer = *model.Document().layers[0];
    layer.pixels.data[0] ^= 0x5555;
    layer.x = 40000;
    EXPECT_EQ(model.RecordStep(kHistoryDocument, -1, u"move", false, 0, nullptr, 0), 0);
    EXPECT_TRUE(SameImage(model.Document().layers[0]->pixels, before));
    EXPECT_EQ(model.Document().layers[0]->x, 0);
    EXPECT_EQ(model.History().steps.size(), 1u);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], u"unexpect");

    // A change that brings its own way back uses it instead of the replay.
    bool tookBack = false;
    model.Document().layers[0]->x = 40000;
    EXPECT_EQ(model.RecordStep(kHistoryDocument, -1, u"turn", false, 0, nullptr, 0, [&] {
        tookBack = true;
        model.Document().layers[0]->x = 0;
    }), 0);
    EXPECT_TRUE(tookBack);
    EXPECT_EQ(said.size(), 2u);
    FreeImageBuffer(before);
}

// The history file cannot grow (a file-size limit stands for a full disk: the write fails with
// EFBIG, as it would with ENOSPC): the change is taken back, and the box names the temporary
// folder and the reason instead of "unexpect".
TEST_F(EditorModel, AStepTheTemporaryFolderHasNoRoomForNamesTheFolderAndWhy)
{
    uitest::EnglishTexts english;
    ImageBuffer16 before;
    CopyImage16(before, model.Document().layers[0]->pixels);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto handler = signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    full.rlim_cur = model.History().steps.back().End();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    model.Document().layers[0]->pixels.data[0] ^= 0x5555;
    const int recorded = model.RecordStep(kHistoryDocument, -1, u"edit", false, 0, nullptr, 0);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, handler);
    EXPECT_EQ(recorded, 0);
    EXPECT_TRUE(SameImage(model.Document().layers[0]->pixels, before)) << "taken back: nothing is lost";
    ASSERT_EQ(said.size(), 1u);
    const std::optional<platform::String16> expected =
        platform::Format(UiText(u"tempFolderEdit"), folder.u16string(), ErrorReasonText(EFBIG));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(platform::Utf16ToUtf8(said[0]), platform::Utf16ToUtf8(*expected));
    FreeImageBuffer(before);
}

namespace {

std::vector<uint8_t> FileBytes(const fs::path& path);

// A tab's model with a two-layer photo (a layer step stays a layer step) and its open step.
struct TabModel {
    CEditorDocument model;
    std::vector<std::u16string> said;
    fs::path data;
    TabModel(const fs::path& folder, const char* name, bool behind)
    {
        data = folder / name;
        model.ask = [this](const char16_t* text, int, int) {
            said.push_back(text);
            return 1;
        };
        AddOwned(model.Document(), PatternImage16(40, 30, 1), u"bg");
        AddOwned(model.Document(), PatternImage16(40, 30, 2), u"top");
        // The same ids in both tabs, so that their files can be compared byte for byte.
        model.Document().layers[0]->id = 7001;
        model.Document().layers[1]->id = 7002;
        model.History().writeBehind = behind;
        EXPECT_EQ(model.BindHistory(data.u16string()), 1);
        EXPECT_EQ(model.RecordStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
    }
    CZDLayer& Layer(int i) { return *model.Document().layers[size_t(i)]; }
};

} // namespace

// Steps written behind the caller: whatever comes next (input that settles the write first, undo,
// redo, a step after undo) gives the pictures and the history, record for record and byte for
// byte, that the same steps written at once give.
TEST_F(EditorModel, StepsWrittenBehindGiveTheHistoryOfStepsWrittenAtOnce)
{
    TabModel atOnce(folder, "once.zdtmp", false), behind(folder, "behind.zdtmp", true);
    EXPECT_TRUE(behind.model.History().WriteInFlight()) << "the open step goes behind as well";
    // paint L V: layer L's pixels set from V, then the step, written behind ('+') or at once
    // where it drops redo steps ('='); undo; redo.
    const char* actions[] = {"paint 1 500 +", "paint 0 900 +", "undo", "undo", "redo", "paint 1 1300 =",
                             "paint 1 1700 +", "undo", "paint 0 2100 ="};
    for (const std::string action : actions) {
        for (TabModel* t : {&atOnce, &behind}) {
            CEditorDocument& m = t->model;
            int layer = 0, value = 0;
            if (std::sscanf(action.c_str(), "paint %d %d", &layer, &value) == 2) {
                // As the program's input does before any change.
                ASSERT_TRUE(m.History().SettleWrite());
                ImageBuffer16& px = t->Layer(layer).pixels;
                for (uint32_t i = 0; i < px.pixelCount * 4; i += 3)
                    px.data[i] = uint16_t(value + i);
                ASSERT_EQ(m.RecordStep(kHistoryLayer, layer, u"paint", false, 0, nullptr, 0), 1) << action;
            } else if (action == "undo") {
                ASSERT_EQ(m.Undo(), 1) << action;
            } else {
                ASSERT_EQ(m.Redo(), 1) << action;
            }
        }
        const HistoryStore& b = behind.model.History();
        if (action.rfind("paint", 0) == 0) {
            const bool expectBehind = action.back() == '+';
            EXPECT_EQ(b.WriteInFlight(), expectBehind) << action;
            EXPECT_EQ(b.WrittenSteps(), expectBehind ? b.steps.size() - 1 : b.steps.size()) << action;
        }
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(SameImage(atOnce.Layer(i).pixels, behind.Layer(i).pixels)) << action << ", layer " << i;
        EXPECT_EQ(behind.model.History().current, atOnce.model.History().current) << action;
    }
    ASSERT_TRUE(behind.model.History().SettleWrite());
    const HistoryStore &a = atOnce.model.History(), &b = behind.model.History();
    ASSERT_EQ(b.steps.size(), a.steps.size());
    EXPECT_EQ(b.WrittenSteps(), b.steps.size());
    for (size_t i = 0; i < a.steps.size(); ++i) {
        EXPECT_EQ(b.steps[i].kind, a.steps[i].kind) << "step " << i;
        EXPECT_EQ(b.steps[i].offset, a.steps[i].offset) << "step " << i;
        EXPECT_EQ(b.steps[i].length, a.steps[i].length) << "step " << i;
        EXPECT_EQ(b.steps[i].layerId, a.steps[i].layerId) << "step " << i;
    }
    EXPECT_EQ(FileBytes(behind.data), FileBytes(atOnce.data));
    // And every step reads back as written.
    for (int i = int(a.steps.size()) - 1; i >= 0; --i) {
        ASSERT_EQ(atOnce.model.GoToStep(i, StepReplay::Force), 1);
        ASSERT_EQ(behind.model.GoToStep(i, StepReplay::Force), 1);
        for (int l = 0; l < 2; ++l)
            EXPECT_TRUE(SameImage(atOnce.Layer(l).pixels, behind.Layer(l).pixels)) << "step " << i;
    }
    EXPECT_TRUE(atOnce.said.empty());
    EXPECT_TRUE(behind.said.empty());
}

// A step written behind fails when the history file cannot grow (a file-size limit stands for a
// full disk): whatever comes next finds out, takes the change back and says why, naming the
// temporary folder, once; the history keeps only the steps on disk.
TEST_F(EditorModel, AStepWrittenBehindThatFailsIsTakenBackAndSaidWhenFound)
{
    uitest::EnglishTexts english;
    struct Case {
        const char* next;
        std::function<void(CEditorDocument&)> run;
    };
    const Case cases[] = {
        {"input settles the write", [](CEditorDocument& m) { EXPECT_FALSE(m.History().SettleWrite()); }},
        {"undo", [](CEditorDocument& m) { m.Undo(); }},
        {"the next step", [](CEditorDocument& m) {
             EXPECT_EQ(m.RecordStep(kHistoryLayer, 0, u"paint", false, 0, nullptr, 0), 0);
         }},
        {"the tab paged out", [](CEditorDocument& m) { m.History().SettleWrite(); }},
    };
    for (const Case& c : cases) {
        TabModel t(folder, "fails.zdtmp", true);
        ASSERT_TRUE(t.model.History().SettleWrite());
        ImageBuffer16 opened;
        CopyImage16(opened, t.Layer(1).pixels);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        const auto handler = signal(SIGXFSZ, SIG_IGN);
        rlimit full = old;
        full.rlim_cur = t.model.History().steps.back().End();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
        t.Layer(1).pixels.data[0] ^= 0x5555;
        const int recorded = t.model.RecordStep(kHistoryLayer, 1, u"paint", false, 0, nullptr, 0);
        const bool inFlight = t.model.History().WriteInFlight();
        if (std::string(c.next) == "the tab paged out") {
            EXPECT_EQ(t.model.PageOut((folder / "page.zdtmp").u16string()), 1) << c.next;
            EXPECT_EQ(t.model.PageIn(), 1) << c.next;
        } else {
            c.run(t.model);
        }
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, handler);
        EXPECT_EQ(recorded, 1) << c.next << ": recorded, its write still to come";
        EXPECT_TRUE(inFlight) << c.next;
        EXPECT_FALSE(t.model.History().WriteInFlight()) << c.next;
        EXPECT_TRUE(SameImage(t.Layer(1).pixels, opened)) << c.next << ": taken back, nothing is lost";
        EXPECT_EQ(t.model.History().steps.size(), 1u) << c.next;
        EXPECT_EQ(t.model.History().current, 0) << c.next;
        const std::optional<platform::String16> expected =
            platform::Format(UiText(u"tempFolderEdit"), folder.u16string(), ErrorReasonText(EFBIG));
        ASSERT_TRUE(expected.has_value());
        ASSERT_EQ(t.said.size(), 1u) << c.next;
        EXPECT_EQ(platform::Utf16ToUtf8(t.said[0]), platform::Utf16ToUtf8(*expected)) << c.next;
        FreeImageBuffer(opened);
        // Room again: the next change is recorded and written.
        t.Layer(1).pixels.data[1] ^= 0x1234;
        EXPECT_EQ(t.model.RecordStep(kHistoryLayer, 1, u"paint", false, 0, nullptr, 0), 1) << c.next;
        EXPECT_TRUE(t.model.History().SettleWrite()) << c.next;
        EXPECT_EQ(t.model.History().steps.size(), 2u) << c.next;
    }
}

namespace {

std::vector<uint8_t> DocumentBytes(CZDDoc& doc, bool withMasks);

// A tab's model whose opened photo (a real camera photo, or a synthetic picture of two layers)
// was adopted with its open step written at once (before it was shown) or behind it.
struct OpenedTab {
    std::unique_ptr<CEditorDocument> model = std::make_unique<CEditorDocument>();
    std::vector<std::u16string> said;
    fs::path data;
    OpenedTab(const fs::path& folder, const char* name)
    {
        data = folder / name;
        model->ask = [this](const char16_t* text, int, int) {
            said.push_back(text);
            return 1;
        };
        EXPECT_EQ(model->BindHistory(data.u16string()), 1);
    }
    // 1 when the model took the photo with its open step.
    int Open(const CZDDoc& photo, bool behind)
    {
        CZDDoc opened;
        EXPECT_TRUE(opened.CopyFrom(photo));
        // The same ids in both tabs, so that their files can be compared byte for byte.
        for (int i = 0; i < opened.LayerCount(); ++i)
            opened.layers[size_t(i)]->id = 8001 + uint32_t(i);
        return behind ? model->AdoptOpened(opened, u"open")
                      : model->AdoptOpened(opened, CEditorDocument::WriteOpenStep(opened, model->History().path), u"open");
    }
    CZDLayer& Layer(int i) { return *model->Document().layers[size_t(i)]; }
};

// What the program's tone steps do: every sample of the layer mapped through a table in place
// (the picture before exists only as the history's current step).
void MapInPlace(CZDLayer& layer)
{
    ImageBuffer16& px = layer.pixels;
    for (size_t i = 0; i < size_t(px.pixelCount) * 4; ++i)
        if (i % 4 != 3)
            px.data[i] = uint16_t(65535 - px.data[i] / 2);
}

} // namespace

// The tab takes its opened photo at once and its open step is written behind it: the first thing
// that comes while that write is in flight (a paint, a tone step that maps the layer in place,
// undo, the tab paged out or closed) waits for it as the program's input does, and gives the
// pictures and the history, record for record and byte for byte, of a tab whose open step was
// written before it was shown; undo gives the photo as it opened.
TEST_F(EditorModel, AnOpenStepStillBeingWrittenGivesTheHistoryOfOneWrittenAtOnce)
{
    CZDDoc camera, synthetic;
    ASSERT_TRUE(camera.OpenImage((fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos/Kite.jpg").u16string()));
    AddOwned(synthetic, PatternImage16(40, 30, 1), u"bg");
    AddOwned(synthetic, PatternImage16(40, 30, 2), u"top");
    synthetic.width = 40;
    synthetic.height = 30;
    struct Case {
        const char* next;
        std::function<void(OpenedTab&)> run;
    };
    const Case cases[] = {
        {"paint", [](OpenedTab& t) {
             // As the program's input does before any change.
             ASSERT_TRUE(t.model->History().SettleWrite());
             t.Layer(0).pixels.data[5] ^= 0x4321;
             ASSERT_EQ(t.model->RecordStep(kHistoryLayer, 0, u"paint", false, 0, nullptr, 0), 1);
         }},
        {"tone step", [](OpenedTab& t) {
             // As a command does before it runs.
             ASSERT_TRUE(t.model->History().SettleWrite());
             MapInPlace(t.Layer(0));
             ASSERT_EQ(t.model->RecordStep(kHistoryLayer, 0, u"tone", false, 0, nullptr, 0), 1);
         }},
        {"undo", [](OpenedTab& t) { EXPECT_EQ(t.model->Undo(), 0) << "nothing before the open"; }},
        {"paged out", [&](OpenedTab& t) {
             ASSERT_EQ(t.model->PageOut((t.data.parent_path() / (t.data.stem().string() + ".page")).u16string()), 1);
             ASSERT_EQ(t.model->PageIn(), 1);
         }},
        {"closed", [](OpenedTab& t) { t.model.reset(); }},
    };
    for (const CZDDoc* photo : {&camera, &synthetic}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(photo == &camera ? "camera photo, " : "synthetic, ") + c.next);
            OpenedTab atOnce(folder, "once.zdtmp"), behind(folder, "behind.zdtmp");
            ASSERT_EQ(atOnce.Open(*photo, false), 1);
            ASSERT_EQ(behind.Open(*photo, true), 1);
            EXPECT_TRUE(behind.model->History().WriteInFlight()) << "the tab holds the photo before its step is written";
            EXPECT_EQ(behind.model->History().WrittenSteps(), 0u) << "no step is named for a recovery before it is on disk";
            EXPECT_TRUE(DocumentBytes(behind.model->Document(), true) == DocumentBytes(atOnce.model->Document(), true));
            c.run(atOnce);
            c.run(behind);
            if (behind.model) {
                ASSERT_TRUE(behind.model->History().SettleWrite());
            }
            EXPECT_EQ(FileBytes(behind.data), FileBytes(atOnce.data));
            if (!behind.model)
                continue; // closed: the file is all there is
            const HistoryStore &a = atOnce.model->History(), &b = behind.model->History();
            ASSERT_EQ(b.steps.size(), a.steps.size());
            EXPECT_EQ(b.current, a.current);
            for (size_t i = 0; i < a.steps.size(); ++i) {
                EXPECT_EQ(b.steps[i].kind, a.steps[i].kind) << "step " << i;
                EXPECT_EQ(b.steps[i].offset, a.steps[i].offset) << "step " << i;
                EXPECT_EQ(b.steps[i].length, a.steps[i].length) << "step " << i;
            }
            EXPECT_EQ(DocumentBytes(behind.model->Document(), false), DocumentBytes(atOnce.model->Document(), false));
            EXPECT_EQ(behind.model->Unsaved(), atOnce.model->Unsaved());
            // Back to the open: the photo as it opened, from either history.
            ASSERT_EQ(behind.model->GoToStep(0, StepReplay::Force), 1);
            for (int l = 0; l < photo->LayerCount(); ++l)
                EXPECT_TRUE(SameImage(behind.Layer(l).pixels, photo->layers[size_t(l)]->pixels)) << "layer " << l;
            EXPECT_TRUE(atOnce.said.empty());
            EXPECT_TRUE(behind.said.empty());
        }
    }
}

// The open step written behind the tab fails (the history file cannot grow: a file-size limit
// stands for a full disk): whatever comes next finds out, the photo stays on screen as it opened,
// without a step, and the user is told once, naming the temporary folder and why.
TEST_F(EditorModel, AnOpenStepThatCannotBeWrittenBehindKeepsThePictureAndIsSaid)
{
    uitest::EnglishTexts english;
    CZDDoc photo;
    AddOwned(photo, PatternImage16(40, 30, 3), u"bg");
    photo.width = 40;
    photo.height = 30;
    struct Case {
        const char* next;
        std::function<void(CEditorDocument&)> run;
    };
    const Case cases[] = {
        {"input settles the write", [](CEditorDocument& m) { EXPECT_FALSE(m.History().SettleWrite()); }},
        {"the tab paged out", [&](CEditorDocument& m) {
             // The full disk takes no page file either: the photo stays in memory.
             EXPECT_EQ(m.PageOut((folder / "page.zdtmp").u16string()), 0);
             EXPECT_FALSE(m.PagedOut());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        const auto handler = signal(SIGXFSZ, SIG_IGN);
        rlimit full = old;
        full.rlim_cur = 16; // far less than the step
        OpenedTab t(folder, "fails.zdtmp");
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
        const int adopted = t.Open(photo, true);
        const bool inFlight = t.model->History().WriteInFlight();
        c.run(*t.model);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, handler);
        EXPECT_EQ(adopted, 1) << "listed, its write still to come";
        EXPECT_TRUE(inFlight);
        EXPECT_FALSE(t.model->History().WriteInFlight());
        EXPECT_TRUE(t.model->History().steps.empty());
        EXPECT_EQ(t.model->History().WrittenSteps(), 0u);
        EXPECT_TRUE(SameImage(t.Layer(0).pixels, photo.layers[0]->pixels)) << "the photo stays as it opened";
        const std::optional<platform::String16> expected =
            platform::Format(UiText(u"tempFolderOpenStep"), folder.u16string(), ErrorReasonText(EFBIG));
        ASSERT_TRUE(expected.has_value());
        ASSERT_EQ(t.said.size(), 1u);
        EXPECT_EQ(platform::Utf16ToUtf8(t.said[0]), platform::Utf16ToUtf8(*expected));
        // Room again: the next change is recorded (the picture it leaves is the tab's first step).
        t.Layer(0).pixels.data[1] ^= 0x1234;
        EXPECT_EQ(t.model->RecordStep(kHistoryLayer, 0, u"paint", false, 0, nullptr, 0), 1);
        EXPECT_TRUE(t.model->History().SettleWrite());
        EXPECT_EQ(t.model->History().steps.size(), 1u);
        EXPECT_EQ(t.said.size(), 1u);
    }
}

TEST_F(EditorModel, ObserversHearInOrderWhatChanged)
{
    std::vector<std::pair<char, uint32_t>> log;
    Recorder crash, view, panel;
    crash.log = view.log = panel.log = &log;
    crash.name = 'c';
    view.name = 'v';
    panel.name = 'p';
    model.Subscribe(&view);
    model.Subscribe(&panel);
    model.Subscribe(&crash, CEditorDocument::kOrderCrashStatus);

    ASSERT_EQ(Edit(7), 1);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].first, 'c');
    EXPECT_EQ(log[1].first, 'v');
    EXPECT_EQ(log[2].first, 'p');
    EXPECT_TRUE(log[0].second & EditorChange::StepAdded);
    EXPECT_FALSE(log[0].second & EditorChange::StepMoved);

    log.clear();
    ASSERT_EQ(model.Undo(), 1);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].second & EditorChange::StepMoved);
    EXPECT_TRUE(log[0].second & EditorChange::Pixels);
    EXPECT_EQ(model.Document().modified, 1);

    // A dialog that records through the store directly is heard all the same.
    log.clear();
    model.Unsubscribe(&panel);
    ASSERT_EQ(model.History().AddStep(kHistoryLayer, 0, u"dialog", true, 25, "ab", 2), 1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].second & EditorChange::StepAdded);
    EXPECT_TRUE(model.AnyStepWithPayload());
}

TEST_F(EditorModel, PagingOutAndInGivesTheSameDocumentByteForByte)
{
    CZDDoc& doc = model.Document();
    AddOwned(doc, PatternImage16(3, 2, 1), u"upper");
    doc.layers[1]->x = -2;
    doc.layers[1]->y = 3;
    doc.layers[1]->opacity = 77;
    doc.layers[1]->blendMode = kBlendScreen;
    doc.layers[1]->visible = 0;
    auto text = std::make_unique<CTextLayer>();
    text->pixels = PatternImage16(2, 2, 2);
    CopyTextBounded(text->name, 32, u"words");
    CopyTextBounded(text->text, CTextLayer::kTextUnits, u"hello");
    text->style[5] = 9;
    doc.layers.push_back(std::move(text));
    doc.current = 1;
    doc.selection = PatternPlane(6, 4, 3);
    for (int i = 0; i < 2; ++i) {
        auto mask = std::make_unique<MaskItem>();
        mask->plane = PatternPlane(2, 3, i);
        mask->x = i;
        mask->storedWidth = 6;
        mask->storedHeight = 4;
        CopyTextBounded(mask->name, 32, i ? u"m2" : u"m1");
        doc.masks.push_back(std::move(mask));
    }
    auto bytes = [](CZDDoc& d) {
        CDocMemStream s;
        s.pixelMode = PixelStreamMode::Exact;
        EXPECT_EQ(d.Serialize(s, false, true), 1);
        return s.Bytes();
    };
    const std::vector<uint8_t> before = bytes(doc);

    const std::u16string page = (folder / "pagemem-1.zdtmp").u16string();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(model.PageOut(page), 1);
        EXPECT_TRUE(model.PagedOut());
        EXPECT_EQ(doc.LayerCount(), 0);
        EXPECT_EQ(doc.selection.data, nullptr);
        EXPECT_TRUE(fs::exists(fs::path(page)));
        ASSERT_EQ(model.PageIn(), 1);
        EXPECT_FALSE(model.PagedOut());
        EXPECT_EQ(bytes(doc), before) << "round " << round;
        EXPECT_EQ(doc.current, 1);
    }
}

TEST_F(EditorModel, AnOffsetBeyondTheStreamKeepsTheDocumentInMemory)
{
    AddOwned(model.Document(), PatternImage16(2, 2), u"far");
    model.Document().layers[1]->x = 40000;
    const std::u16string page = (folder / "pagemem-2.zdtmp").u16string();
    EXPECT_EQ(model.PageOut(page), 0);
    EXPECT_FALSE(model.PagedOut());
    EXPECT_EQ(model.Document().LayerCount(), 2);
    EXPECT_FALSE(fs::exists(fs::path(page))) << "a failed page-out leaves no file";
}

TEST_F(EditorModel, APageFileThatCannotBeReadIsRebuiltFromTheHistoryOrLost)
{
    ImageBuffer16 before;
    CopyImage16(before, model.Document().layers[0]->pixels);
    const std::u16string page = (folder / "pagemem-3.zdtmp").u16string();

    ASSERT_EQ(model.PageOut(page), 1);
    fs::resize_file(fs::path(page), 10);
    ASSERT_EQ(model.PageIn(), 1);
    EXPECT_TRUE(SameImage(model.Document().layers[0]->pixels, before));
    EXPECT_FALSE(model.Lost());

    // Neither the file nor the history: the document is lost and says so.
    ASSERT_EQ(model.PageOut(page), 1);
    fs::remove(fs::path(page));
    fs::remove(fs::path(std::u16string(model.History().path)));
    EXPECT_EQ(model.PageIn(), 0);
    EXPECT_TRUE(model.Lost());
    EXPECT_EQ(model.Document().LayerCount(), 0);
    FreeImageBuffer(before);
}

// A kill may come at any moment: whenever a view is told to show a step, the crash-status file
// must already list the tab at that step (a kill in between would lose a tab on screen, or bring
// back a picture older than the one shown).
TEST(EditorModelCrashStatus, EveryStepIsInTheCrashStatusFileBeforeAnyViewShowsIt)
{
    struct Writer final : ICrashStatusWriter {
        const HistoryStore* history = nullptr;
        int writtenSteps = -1, writtenCurrent = -1, writes = 0;
        void WriteCrashStatus() override
        {
            ++writes;
            writtenSteps = int(history->steps.size());
            writtenCurrent = history->current;
        }
    } writer;
    struct View final : IEditorDocumentObserver {
        Writer* writer = nullptr;
        std::string action;
        std::vector<std::string> faults;
        void OnDocumentChanged(CEditorDocument& model, uint32_t changes) override
        {
            if (!(changes & (EditorChange::StepAdded | EditorChange::StepMoved)))
                return;
            const HistoryStore& h = model.History();
            // The file lists the steps up to the current one: those are what a recovery replays.
            if (writer->writtenCurrent != h.current || writer->writtenSteps != int(h.steps.size()))
                faults.push_back(action + ": shown at step " + std::to_string(h.current) + " of " +
                                 std::to_string(h.steps.size()) + ", the file has " + std::to_string(writer->writtenCurrent) +
                                 " of " + std::to_string(writer->writtenSteps));
        }
    } view;
    view.writer = &writer;
    ICrashStatusWriter* const old = TheDocumentUi().crashStatus;
    TheDocumentUi().crashStatus = &writer;
    struct Restore {
        ICrashStatusWriter* old;
        ~Restore() { TheDocumentUi().crashStatus = old; }
    } restore{old};

    const fs::path folder = TempFolder();
    {
        CEditorDocument model;
        CCrashStatusSubscriber crash;
        model.Subscribe(&view);
        model.Subscribe(&crash, CEditorDocument::kOrderCrashStatus);
        writer.history = &model.History();
        AddOwned(model.Document(), PatternImage16(6, 4), u"bg");
        ASSERT_EQ(model.BindHistory((folder / "his.zdtmp").u16string()), 1);
        auto edit = [&](uint16_t value) {
            model.Document().layers[0]->pixels.data[0] = value;
            return model.RecordStep(kHistoryLayer, 0, u"edit", false, 0, nullptr, 0);
        };
        // Each action, as the tab does it; the view checks the file as it is told.
        const std::vector<std::pair<std::string, std::function<int()>>> actions = {
            {"open", [&] { return model.RecordStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0); }},
            {"edit", [&] { return edit(1); }},
            {"edit", [&] { return edit(2); }},
            {"undo", [&] { return model.Undo(); }},
            {"undo", [&] { return model.Undo(); }},
            {"redo", [&] { return model.Redo(); }},
            {"edit cutting the redo step", [&] { return edit(3); }},
            {"dialog through the store", [&] { return model.History().AddStep(kHistoryLayer, 0, u"dialog", true, 25, "ab", 2); }},
            {"jump back to the open step", [&] { return model.GoToStep(0, StepReplay::Force); }},
        };
        for (const auto& [name, act] : actions) {
            view.action = name;
            const int writes = writer.writes;
            ASSERT_EQ(act(), 1) << name;
            EXPECT_GT(writer.writes, writes) << name << ": no write";
        }
        EXPECT_TRUE(view.faults.empty()) << ::testing::PrintToString(view.faults);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}

namespace {

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A document as a photo's open makes it, with more in it than one layer so that a part left
// behind by the hand-over shows: two layers, the second current, a selection.
void FillOpened(CZDDoc& doc, int seed)
{
    AddOwned(doc, PatternImage16(9, 7, seed), u"photo");
    AddOwned(doc, PatternImage16(9, 7, seed + 1), u"top");
    doc.SetCurrentLayer(1);
    doc.selection = PatternPlane(9, 7, seed);
    auto mask = std::make_unique<MaskItem>();
    mask->plane = PatternPlane(2, 3, seed);
    mask->storedWidth = 9;
    mask->storedHeight = 7;
    doc.masks.push_back(std::move(mask));
    CopyTextBounded(doc.path, 1024, u"/photos/p.jpg");
}

std::vector<uint8_t> DocumentBytes(CZDDoc& doc, bool withMasks)
{
    CDocMemStream s;
    s.pixelMode = PixelStreamMode::Exact;
    EXPECT_EQ(doc.Serialize(s, false, withMasks), 1);
    return s.Bytes();
}

} // namespace

// The tab's document opened on a helper thread and adopted afterwards must be the one an open in
// place gives: the same history file, the same first step, the same document; the crash-status
// file lists it before any view shows it, and the picture shown before goes.
TEST(EditorModelOpenAside, TheAdoptedDocumentAndItsFirstStepAreThoseOfAnOpenInPlace)
{
    struct Writer final : ICrashStatusWriter {
        const HistoryStore* history = nullptr;
        int writes = 0, stepsAtWrite = -1;
        void WriteCrashStatus() override
        {
            ++writes;
            stepsAtWrite = int(history->steps.size());
        }
    };
    struct View final : IEditorDocumentObserver {
        Writer* writer = nullptr;
        uint32_t heard = 0;
        int stepsWrittenWhenShown = -1;
        void OnDocumentChanged(CEditorDocument&, uint32_t changes) override
        {
            heard |= changes;
            stepsWrittenWhenShown = writer->stepsAtWrite;
        }
    };
    ICrashStatusWriter* const old = TheDocumentUi().crashStatus;
    struct Restore {
        ICrashStatusWriter* old;
        ~Restore() { TheDocumentUi().crashStatus = old; }
    } restore{old};

    // The helper's write fails (no such folder): the step is then written on adoption.
    for (const bool writeFails : {false, true}) {
        SCOPED_TRACE(writeFails ? "the helper's write failed" : "written by the helper");
        const fs::path folder = TempFolder();
        CEditorDocument inPlace;
        FillOpened(inPlace.Document(), 3);
        ASSERT_EQ(inPlace.BindHistory((folder / "a.zdtmp").u16string()), 1);
        ASSERT_EQ(inPlace.RecordStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);

        Writer writer;
        View view;
        view.writer = &writer;
        TheDocumentUi().crashStatus = &writer;
        CEditorDocument aside;
        CCrashStatusSubscriber crash;
        aside.Subscribe(&view);
        aside.Subscribe(&crash, CEditorDocument::kOrderCrashStatus);
        writer.history = &aside.History();
        // The preview on screen meanwhile: smaller, one layer.
        AddOwned(aside.Document(), PatternImage16(3, 2, 9), u"preview");
        ASSERT_EQ(aside.BindHistory((folder / "b.zdtmp").u16string()), 1);

        CZDDoc opened;
        FillOpened(opened, 3);
        // Layer ids are handed out per process and go into the step: the same ids for both.
        for (int i = 0; i < opened.LayerCount(); ++i)
            opened.layers[size_t(i)]->id = inPlace.Document().layers[size_t(i)]->id;
        const std::u16string target = writeFails ? (folder / "missing" / "b.zdtmp").u16string() : aside.History().path;
        uint64_t length = 0;
        std::thread helper([&] { length = CEditorDocument::WriteOpenStep(opened, target.c_str()); });
        helper.join();
        EXPECT_EQ(length == 0, writeFails);
        EXPECT_EQ(writer.writes, 0) << "nothing is announced before the adoption";

        ASSERT_EQ(aside.AdoptOpened(opened, length, u"open"), 1);
        EXPECT_EQ(opened.LayerCount(), 0) << "the preview goes with the helper's document";
        EXPECT_EQ(writer.stepsAtWrite, 1);
        EXPECT_EQ(view.stepsWrittenWhenShown, 1) << "shown before the crash-status file had the step";
        EXPECT_TRUE(view.heard & EditorChange::StepAdded);
        EXPECT_TRUE(view.heard & EditorChange::Size);
        EXPECT_FALSE(aside.Unsaved());

        const HistoryStep& a = inPlace.History().steps.at(0);
        ASSERT_EQ(aside.History().steps.size(), 1u);
        const HistoryStep& b = aside.History().steps[0];
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.offset, a.offset);
        EXPECT_EQ(b.length, a.length);
        EXPECT_EQ(b.layerId, a.layerId);
        EXPECT_EQ(b.layerIndex, a.layerIndex);
        EXPECT_EQ(std::u16string(b.name), std::u16string(a.name));
        EXPECT_EQ(aside.History().current, 0);
        EXPECT_EQ(FileBytes(folder / "b.zdtmp"), FileBytes(folder / "a.zdtmp"));

        EXPECT_EQ(DocumentBytes(aside.Document(), true), DocumentBytes(inPlace.Document(), true));
        EXPECT_EQ(aside.Document().current, 1);
        EXPECT_EQ(std::u16string(aside.Document().path), u"/photos/p.jpg");

        // The step reads back what it holds: the record points at the bytes written.
        aside.Document().layers[0]->pixels.data[0] ^= 0x5555;
        ASSERT_EQ(aside.GoToStep(0, StepReplay::Force), 1);
        EXPECT_EQ(DocumentBytes(aside.Document(), false), DocumentBytes(inPlace.Document(), false));

        // A history that has a step already takes nothing.
        CZDDoc another;
        FillOpened(another, 5);
        EXPECT_EQ(aside.AdoptOpened(another, length ? length : 1, u"open"), 0);
        EXPECT_EQ(another.LayerCount(), 2);
        EXPECT_EQ(aside.History().steps.size(), 1u);
        aside.Unsubscribe(&view);
        aside.Unsubscribe(&crash);
        TheDocumentUi().crashStatus = old;
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}
