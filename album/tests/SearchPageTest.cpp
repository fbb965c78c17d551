// The search tab: group roots, rebuild on the scan's report, tool states by the chosen row, the
// fill with its cap and notice, collapsing over the selection, renaming a place.
#include "album/AlbumPage.h"

#include "AlbumTestUtil.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Settings.h"
#include "ui/DialogSprite.h"
#include "ui/Registry.h"
#include "ui/tests/UiTestWindow.h"

#include <bit>
#include <filesystem>

using albumtest::U16;
using platform::String16;

namespace {

int ProgramThenDrawn(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const std::filesystem::path path = std::filesystem::path(ZENDRA_BINARY_DIR) / "zendra" /
                                       (folder == UiImageFolder::Skin ? "skin" : "basic") / platform::Utf16ToUtf8(name);
    if (std::filesystem::exists(path) && CodecLoadImage8(out, path.u16string().c_str()))
        return 1;
    return DrawnUiImage(folder, name, out);
}

const char16_t* Texts(const char16_t* key)
{
    if (String16(key) == u"SearchFirstOf")
        return u"First %u of %llu photos";
    return nullptr;
}

struct Host : AlbumHost {
    int OpenImage(const platform::String16&, int, CZDDoc*, int) override { return 1; }
    void OpenProject() override {}
    void BuildProgramMenu(CSMenu&) override {}
    void RunProgramCommand(int32_t) override {}
    void SaveSettings() override {}
    void Exit() override {}
    void ShowNoticeMessage() override {}
};

std::vector<uint8_t> Photo(const String16& path, int year, int month, double lat = 0, double lon = 0)
{
    using namespace photorecord;
    std::vector<uint8_t> r = albumtest::MakeRecord(path);
    r[kTypeCode] = 1;
    Put<uint32_t>(r.data() + kDateBits, 1u | uint32_t(month) << 1 | 1u << 5 | uint32_t(year) << 10);
    Put<uint64_t>(r.data() + kLatitude, std::bit_cast<uint64_t>(lat));
    Put<uint64_t>(r.data() + kLongitude, std::bit_cast<uint64_t>(lon));
    return r;
}

struct SearchFixture {
    testutil::TempFolder dir;
    UiTestWindow t{1200, 800};
    Host host;
    char16_t startFolder[kStartFolderChars] = {};
    std::vector<FavouriteFolder> favourites;
    std::vector<ScanFolderEntry> scanFolders;
    CMessageSprite* parent = nullptr;
    CSAlbumPage* page = nullptr;
    PhotoDatabase db;
    std::string oldConfig;
    bool hadConfig = false;

    SearchFixture()
    {
        const char* v = std::getenv("XDG_CONFIG_HOME");
        hadConfig = v != nullptr;
        oldConfig = v ? v : "";
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        SetUiImageSource(&ProgramThenDrawn);
        SetUiTextSource(&Texts);
        ResetSharedUiImages();
        platform::SetSettingsFiles(U16(dir.path() + "/user.txt"), U16(dir.path() + "/machine.txt"));
        g_bAnimation.store(0);
        AlbumConfig config;
        config.favourites = &favourites;
        config.scanFolders = &scanFolders;
        config.startFolder = startFolder;
        parent = new CMessageSprite;
        parent->SetAutoDelete(1);
        EXPECT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 1200, 800));
        t.window->AddTopLevel(parent);
        page = new CSAlbumPage(&host, config);
        page->SetAutoDelete(1);
        page->messageBox = [](const char16_t*, int, int) { return 1; };
        EXPECT_TRUE(page->Create(parent, nullptr, 1000, 2, 0, 0, 1200, 800));
        parent->AddChild(page);
        page->SetPos(0, 0, 1200, 800);
        Search().SetDatabase(&db);
        Search().SetGazetteer(nullptr);
    }
    ~SearchFixture()
    {
        page->StopThreads();
        SetUiTextSource(nullptr);
        platform::SetSettingsFiles({}, {});
        hadConfig ? (void)setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1) : (void)unsetenv("XDG_CONFIG_HOME");
    }
    CSSearchPage& Search() { return page->SearchPage(); }
    void Load(const std::vector<std::vector<uint8_t>>& records)
    {
        std::vector<uint8_t> run;
        for (const auto& r : records)
            run.insert(run.end(), r.begin(), r.end());
        ASSERT_TRUE(db.ReplaceRun(run.data(), run.size(), run.size() + 64));
    }
    void Send(int32_t code, intptr_t p1, intptr_t p2 = 0)
    {
        SpriteMessage m{};
        m.code = code;
        m.param1 = p1;
        m.param2 = p2;
        Search().OnSpriteMessage(&m);
    }
    void Pump(int frames = 3)
    {
        for (int i = 0; i < frames; ++i) {
            t.Pump();
            t.Frame();
        }
    }
    void Choose(CSearchNode* node)
    {
        Search().Tree().SelectNode(node, false);
        Pump();
    }
    void Expand(CSearchNode* node)
    {
        node->expanded = 1;
        Send(MSG_TREE_EXPAND, 0, reinterpret_cast<intptr_t>(node));
    }
    std::vector<int32_t> EnabledTools()
    {
        std::vector<int32_t> on;
        for (int32_t id : {11, 12, 13, 14, 15}) {
            PanelItem* item = Search().Tools().FindItem(id);
            if (item && item->enabled)
                on.push_back(id);
        }
        return on;
    }
};

CSearchNode* Named(CSearchNode& node, const String16& name)
{
    if (node.Name() == name)
        return &node;
    for (size_t i = 0; i < node.children.size(); ++i)
        if (CSearchNode* n = Named(*node.Child(i), name))
            return n;
    return nullptr;
}

} // namespace

TEST(SearchPage, GroupsToolsFillAndNotice)
{
    SearchFixture f;
    CSSearchPage& s = f.Search();
    // Before the scan reports: the roots in their order, no type root yet shown children, the ring.
    EXPECT_TRUE(s.BusyRing().IsVisible());
    ASSERT_NE(s.CatalogueRoot(), nullptr);
    auto catalogue = std::make_unique<CSearchNode>(u"Mine");
    catalogue->isAlbum = catalogue->isCatalogue = 1;
    s.CatalogueRoot()->AddChild(std::move(catalogue));

    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < 600; ++i)
        records.push_back(Photo(u"/p/feb" + U16(std::to_string(i)) + u".jpg", 2020, 2));
    records.push_back(Photo(u"/p/may.jpg", 2020, 5, 48.1, -11.5));
    f.Load(records);
    f.Send(MSG_SCAN_STATE, 2);
    f.Pump();
    EXPECT_FALSE(s.BusyRing().IsVisible());
    std::vector<String16> top;
    for (size_t i = 0; i < s.PageRoot().children.size(); ++i)
        top.push_back(s.PageRoot().Child(i)->Name());
    EXPECT_EQ(top, (std::vector<String16>{u"timenode", u"gpsnode", u"tagnode", u"searchnode", u"noexif"}));
    EXPECT_EQ(s.Tree().RowCount(), 5);
    ASSERT_EQ(s.CatalogueRoot()->children.size(), 1u); // a rebuild keeps the catalogues

    f.Expand(s.TimeRoot());
    f.Expand(s.PlaceRoot());
    f.Expand(s.CatalogueRoot());
    CSearchNode* year = Named(*s.TimeRoot(), u"2020");
    ASSERT_NE(year, nullptr);
    f.Expand(year);

    // Tools by the chosen row.
    struct Case { const char* why; CSearchNode* node; std::vector<int32_t> tools; };
    const Case cases[] = {
        { "the catalogue root", s.CatalogueRoot(), {11} },
        { "a catalogue", s.CatalogueRoot()->Child(0), {11, 12, 13, 14} },
        { "a place", s.PlaceRoot()->Child(0), {14, 15} },
        { "a year", year, {14} },
        { "a group root", s.TimeRoot(), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        f.Choose(c.node);
        EXPECT_EQ(s.Selected(), c.node);
        EXPECT_EQ(f.EnabledTools(), c.tools);
    }

    // A month of 600 photos lists 512 and says so; a small album clears the notice.
    CSearchNode* feb = Named(*year, u"Feb");
    ASSERT_NE(feb, nullptr);
    f.Choose(feb);
    EXPECT_EQ(f.page->PhotoList().ItemCount(), 512);
    EXPECT_EQ(feb->matchCount, 512u);
    EXPECT_EQ(s.NoticeText(), u"First 512 of 600 photos");
    f.Choose(Named(*year, u"May"));
    EXPECT_EQ(f.page->PhotoList().ItemCount(), 1);
    EXPECT_EQ(s.NoticeText(), u"");

    // Collapsing the year over its selected month selects and lists the year.
    f.Choose(feb);
    year->expanded = 0;
    f.Send(MSG_TREE_EXPAND, 0, reinterpret_cast<intptr_t>(year));
    f.Pump();
    EXPECT_EQ(s.Selected(), year);
    EXPECT_EQ(f.page->PhotoList().ItemCount(), 512);
    EXPECT_EQ(s.NoticeText(), u"First 512 of 601 photos");

    // The scan's report rebuilds: nothing is chosen afterwards, the grid keeps what it shows.
    f.Send(MSG_SCAN_STATE, 2);
    f.Pump();
    EXPECT_EQ(s.Selected(), nullptr);
    EXPECT_EQ(f.page->PhotoList().ItemCount(), 512);
}

TEST(SearchPage, RenamedPlaceKeepsItsNameAcrossRebuilds)
{
    SearchFixture f;
    CSSearchPage& s = f.Search();
    f.Load({Photo(u"/p/a.jpg", 2020, 5, 48.1, -11.5)});
    f.Send(MSG_SCAN_STATE, 2);
    f.Expand(s.PlaceRoot());
    f.Choose(s.PlaceRoot()->Child(0));
    String16 asked;
    s.askText = [&](std::u16string& text, const char16_t*, const char16_t*, int maxLength) {
        asked = text;
        EXPECT_EQ(maxLength, 31);
        text = u"Lake house";
        return 1;
    };
    f.Send(MSG_PANEL_CLICK, CSSearchPage::kToolRenamePlace);
    EXPECT_EQ(asked, u"48.1N,11.5E");
    EXPECT_EQ(s.PlaceRoot()->Child(0)->Name(), u"Lake house");
    f.Send(MSG_SCAN_STATE, 2);
    EXPECT_EQ(s.PlaceRoot()->Child(0)->Name(), u"Lake house");
    EXPECT_TRUE(std::filesystem::exists(f.dir / "config/Velmora Softwares/gpsname.set"));
}
