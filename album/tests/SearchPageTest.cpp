// The search tab: group roots, rebuild on the scan's report, tool states by the chosen row, the
// fill with its cap and notice, collapsing over the selection, renaming a place.
#include "album/AlbumPage.h"
#include "album/CatalogTree.h"

#include "AlbumTestUtil.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Settings.h"
#include "ui/DialogSprite.h"
#include "ui/MessageBox.h"
#include "ui/Registry.h"
#include "ui/tests/UiTestWindow.h"

#include <bit>
#include <filesystem>
#include <set>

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
        // The records stand for photos that are there, unless a test says which are gone.
        Search().photoExists = [this](const String16& path) { return gone.count(path) == 0; };
    }
    std::set<String16> gone;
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

// A photo deleted or moved away since the scan is not listed and its record goes; past the
// cap the album is read again, so it still lists as many as there are, up to the cap.
TEST(SearchPage, AnAlbumLeavesOutAndForgetsThePhotosThatAreGone)
{
    SearchFixture f;
    CSSearchPage& s = f.Search();
    std::vector<std::vector<uint8_t>> records;
    std::vector<String16> paths;
    for (int i = 0; i < 600; ++i) {
        paths.push_back(u"/p/feb" + U16(std::to_string(1000 + i)) + u".jpg");
        records.push_back(Photo(paths.back(), 2020, 2));
    }
    for (int i = 0; i < 20; ++i)
        records.push_back(Photo(u"/p/mar" + U16(std::to_string(1000 + i)) + u".jpg", 2020, 3));
    f.Load(records);
    f.Send(MSG_SCAN_STATE, 2);
    f.Expand(s.TimeRoot());
    f.Pump();
    CSearchNode* year = Named(*s.TimeRoot(), u"2020");
    ASSERT_NE(year, nullptr);
    f.Expand(year);
    f.Pump();
    struct Case {
        const char* what;
        const char16_t* month;
        std::vector<String16> gone;
        int listed;
        String16 notice;
        size_t records; // left in the database
    };
    const Case cases[] = {
        { "none gone", u"Mar", {}, 20, u"", 620 },
        { "two of a small album", u"Mar", { u"/p/mar1003.jpg", u"/p/mar1017.jpg" }, 18, u"", 618 },
        // 100 of the first 512 gone: read again, the next photos come into their places.
        { "a hundred of a capped album", u"Feb", std::vector<String16>(paths.begin() + 50, paths.begin() + 150), 500, u"",
          518 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.gone.insert(c.gone.begin(), c.gone.end());
        f.Choose(s.TimeRoot()); // away, so the month is chosen anew
        CSearchNode* month = Named(*year, c.month);
        ASSERT_NE(month, nullptr);
        f.Choose(month);
        EXPECT_EQ(f.page->PhotoList().ItemCount(), c.listed);
        EXPECT_EQ(month->matchCount, uint32_t(c.listed));
        EXPECT_EQ(s.NoticeText(), c.notice);
        EXPECT_EQ(f.db.RecordCount(), c.records);
        for (const String16& path : c.gone) {
            platform::ScopedLock lock(f.db.lock);
            EXPECT_EQ(f.db.FindPhotoRecord(path), nullptr);
        }
        for (int i = 0; i < f.page->PhotoList().ItemCount(); ++i)
            EXPECT_EQ(f.gone.count(f.page->PhotoList().PhotoItem(i)->path), 0u) << i;
    }
}

TEST(SearchPage, APlaceAlbumListsThePhotosTakenThere)
{
    SearchFixture f;
    CSSearchPage& s = f.Search();
    // Positions as the records keep them (south and east negative), one far from the others,
    // one photo without a position.
    f.Load({Photo(u"/p/sydney.jpg", 2023, 7, -33.87, -151.21), Photo(u"/p/bondi.jpg", 2023, 7, -33.89, -151.27),
            Photo(u"/p/paris.jpg", 2023, 8, 48.85, -2.35), Photo(u"/p/home.jpg", 2023, 8)});
    f.Send(MSG_SCAN_STATE, 2);
    f.Expand(s.PlaceRoot());
    ASSERT_EQ(s.PlaceRoot()->children.size(), 2u);
    CSearchNode* sydney = s.PlaceRoot()->Child(0);
    f.Expand(sydney);
    ASSERT_EQ(sydney->children.size(), 2u);
    struct Case { const char* why; CSearchNode* node; int listed; };
    const Case cases[] = {
        { "a coarse place with two photos", sydney, 2 },
        { "a fine place inside it", sydney->Child(1), 1 },
        { "the other place", s.PlaceRoot()->Child(1), 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        f.Choose(c.node);
        EXPECT_EQ(c.node->matchCount, uint32_t(c.listed));
        EXPECT_EQ(f.page->PhotoList().ItemCount(), c.listed);
    }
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

// The place-name file keeps at most MaxNames records: the name that would not fit is refused
// with a message, never kept on screen and lost at the next start.
TEST(SearchPage, APlaceNameBeyondWhatTheFileKeepsIsRefusedAndSaid)
{
    SearchFixture f;
    CSSearchPage& s = f.Search();
    f.Load({Photo(u"/p/a.jpg", 2020, 5, 48.1, -11.5), Photo(u"/p/b.jpg", 2020, 5, 12.1, -31.5)});
    f.Send(MSG_SCAN_STATE, 2);
    f.Expand(s.PlaceRoot());
    ASSERT_EQ(s.PlaceRoot()->children.size(), 2u);
    GpsPlaceNameStore& store = s.PlaceNames();
    const size_t most = store.MaxNames();
    ASSERT_GE(most, 1024u);
    // Names of other places, as years of use leave them, one short of the most.
    for (size_t i = 0; i + 1 < most; ++i) {
        GpsPlaceName n;
        n.latitude = {kConditionNear, int32_t(-800000 + int32_t(i) * 1000), 1000, {}};
        n.longitude = {kConditionNear, 0, 1000, {}};
        const std::u16string name = u"Place " + platform::Utf8ToUtf16(std::to_string(i));
        std::copy(name.begin(), name.end(), n.name);
        store.names.push_back(n);
    }
    std::vector<std::u16string> said;
    s.messageBox = [&](const char16_t* text, int, int) {
        said.emplace_back(text);
        return 1;
    };
    struct Case { const char* why; int place; const char16_t* name; bool kept; };
    const Case cases[] = {
        { "the last name that fits", 0, u"Lake house", true },
        { "one more", 1, u"Harbour", false },
        { "a named place renamed when the list is full", 0, u"Cabin", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        said.clear();
        CSearchNode* place = s.PlaceRoot()->Child(size_t(c.place));
        const String16 before = place->Name();
        f.Choose(place);
        s.askText = [&](std::u16string& text, const char16_t*, const char16_t*, int) {
            text = c.name;
            return 1;
        };
        f.Send(MSG_PANEL_CLICK, CSSearchPage::kToolRenamePlace);
        EXPECT_EQ(said.size(), c.kept ? 0u : 1u);
        if (!c.kept && !said.empty()) {
            EXPECT_NE(said[0].find(u"gpsnamesfull"), std::u16string::npos) << platform::Utf16ToUtf8(said[0]);
        }
        EXPECT_EQ(s.PlaceRoot()->Child(size_t(c.place))->Name(), c.kept ? String16(c.name) : before);
        // What the next start reads: every name on screen, none more.
        GpsPlaceNameStore next;
        ASSERT_TRUE(next.Load());
        EXPECT_EQ(next.names.size(), most);
        const bool inFile = std::any_of(next.names.begin(), next.names.end(),
                                        [&](const GpsPlaceName& n) { return String16(n.name) == c.name; });
        EXPECT_EQ(inFile, c.kept);
    }
}

namespace {

std::vector<String16> Keywords(PhotoDatabase& db, const String16& path)
{
    std::vector<String16> out;
    platform::ScopedLock lock(db.lock);
    std::vector<char16_t> p(1024), t(1024);
    db.ForEachRecord([&](PhotoRecord& r) {
        if (db.GetPhotoRecordTexts(&r, p.data(), t.data()) && String16(p.data()) == path)
            out.emplace_back(t.data());
        return true;
    });
    return out;
}

int RowOf(CSSearchTree& tree, const CTreeNode* node)
{
    for (int i = 0; i < tree.RowCount(); ++i)
        if (tree.Row(i).node == node)
            return i;
    return -1;
}

} // namespace

TEST(SearchPage, FilesDroppedOnATagAlbumGetItsTag)
{
    SearchFixture f;
    CSSearchPage& s = f.Search();
    std::vector<String16> messages;
    s.Tree().messageBox = [&](const char16_t* text, int kind, int buttons) {
        EXPECT_EQ(kind, kMbError);
        EXPECT_EQ(buttons, kMbOk);
        messages.emplace_back(text);
        return 1;
    };
    const std::string a = f.dir / "a.jpg", b = f.dir / "b.png", c = f.dir / "c.jpg", d = f.dir / "d.jpg",
                      e = f.dir / "e.jpg";
    for (const std::string& p : {a, c, d, e})
        albumtest::MakePhoto(p);
    ASSERT_TRUE(testutil::Convert("-size 8x8 xc:red", b));
    {
        ImageInfo info;
        ASSERT_EQ(info.AddTag(U16(d).c_str(), u"seaside"), 1);
    }
    // Albums "sea" and "Trip" (one photo each, already in the database), a month album.
    f.Load({albumtest::MakeRecord(u"/p/x.jpg", u"sea Trip", true), Photo(u"/p/m.jpg", 2021, 3)});
    {
        // The month photo must survive the drop's compaction.
        platform::ScopedLock lock(f.db.lock);
        f.db.ForEachRecord([](PhotoRecord& r) { r.SetSeen(true); return true; });
    }
    f.Send(MSG_SCAN_STATE, 2);
    f.Expand(s.TagRoot());
    f.Expand(s.TimeRoot());
    f.Pump();
    CSearchNode* sea = Named(*s.TagRoot(), u"sea");
    CSearchNode* trip = Named(*s.TagRoot(), u"Trip");
    ASSERT_NE(sea, nullptr);
    ASSERT_NE(trip, nullptr);

    // Only a tag album's row takes a drag; the row stays lit while the pointer is on it.
    struct Hover { const char* why; const CTreeNode* node; int answer; };
    const Hover hovers[] = {
        { "tag album", sea, 1 }, { "same row again", sea, 1 }, { "tag root", s.TagRoot(), 0 },
        { "year", s.TimeRoot()->Child(0), 0 }, { "other tag album", trip, 1 },
    };
    for (const Hover& h : hovers) {
        SCOPED_TRACE(h.why);
        const int row = RowOf(s.Tree(), h.node);
        ASSERT_GE(row, 0);
        EXPECT_EQ(s.Tree().QueryDropFiles(40, row * s.Tree().m_rowHeight + 5), h.answer);
        EXPECT_EQ(s.Tree().DropRow(), h.answer ? row : -1);
    }
    s.Tree().OnDragLeave();
    EXPECT_EQ(s.Tree().DropRow(), -1);
    EXPECT_EQ(s.Tree().AddFilesToTag(RowOf(s.Tree(), s.TagRoot()), {U16(a)}), 0);
    EXPECT_EQ(s.Tree().AddFilesToTag(-1, {U16(a)}), 0);

    // Three files with a PNG among them: both JPEG files are tagged, then the PNG is named.
    // "sea" is a tag of its own beside "seaside".
    f.Choose(sea);
    const int seaRow = RowOf(s.Tree(), sea);
    std::vector<String16> drop = {U16(a), U16(b), U16(d)};
    EXPECT_EQ(s.Tree().OnDropFiles(40, seaRow * s.Tree().m_rowHeight + 5, &drop), 1);
    EXPECT_EQ(messages, std::vector<String16>{u"Cannotaddtag"});
    EXPECT_EQ(testutil::ExifTool("-a -u -IFD0:Exif_0xcf61", a), "sea");
    EXPECT_EQ(testutil::ExifTool("-a -u -IFD0:Exif_0xcf61", d), "seaside sea");
    EXPECT_EQ(testutil::ExifTool("-a -u -IFD0:Exif_0xcf61", b), "");
    // One record per photo after the compaction, with the new tags; the grid lists the album.
    EXPECT_EQ(Keywords(f.db, U16(a)), std::vector<String16>{u"sea"});
    EXPECT_EQ(Keywords(f.db, U16(d)), std::vector<String16>{u"seaside sea"});
    EXPECT_EQ(Keywords(f.db, u"/p/m.jpg").size(), 1u);
    EXPECT_EQ(f.page->PhotoList().ItemCount(), 3);

    // A photo that has the tag already stops the drop with its path; the files before keep
    // their tag, the files after get none.
    messages.clear();
    EXPECT_EQ(s.AddFilesToSelectedTag({U16(c), U16(a), U16(e)}), 1);
    EXPECT_EQ(messages, std::vector<String16>{u"AddTagFailed" + U16(a)});
    EXPECT_EQ(testutil::ExifTool("-a -u -IFD0:Exif_0xcf61", c), "sea");
    EXPECT_EQ(testutil::ExifTool("-a -u -IFD0:Exif_0xcf61", e), "");
    EXPECT_EQ(f.page->PhotoList().ItemCount(), 4);

    // With no tag album chosen the page's call does nothing.
    f.Choose(s.TimeRoot());
    messages.clear();
    EXPECT_EQ(s.AddFilesToSelectedTag({U16(e)}), 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(testutil::ExifTool("-a -u -IFD0:Exif_0xcf61", e), "");
}

namespace {

std::vector<String16> ChildNames(const CSearchNode& node)
{
    std::vector<String16> out;
    for (size_t i = 0; i < node.children.size(); ++i)
        out.push_back(static_cast<const CSearchNode*>(node.children[i])->Name());
    return out;
}

std::vector<String16> RowNames(CSSearchTree& tree)
{
    std::vector<String16> out;
    for (int i = 0; i < tree.RowCount(); ++i)
        out.push_back(static_cast<const CSearchNode*>(tree.Row(i).node)->Name());
    return out;
}

} // namespace

TEST(SearchPage, ANewTagIsAnAlbumAtOnceWhereTheNextRebuildPutsIt)
{
    SearchFixture f;
    CSSearchPage& s = f.Search();
    s.Tree().messageBox = [](const char16_t*, int, int) { return 1; };
    f.Load({albumtest::MakeRecord(u"/p/x.jpg", u"sea Trip", true), Photo(u"/p/m.jpg", 2021, 3)});
    {
        platform::ScopedLock lock(f.db.lock);
        f.db.ForEachRecord([](PhotoRecord& r) { r.SetSeen(true); return true; });
    }
    f.Send(MSG_SCAN_STATE, 2);
    f.Expand(s.TagRoot());
    f.Pump();
    CSearchNode* trip = Named(*s.TagRoot(), u"Trip");
    ASSERT_NE(trip, nullptr);
    f.Choose(trip);

    // Each photo gets its tags written and its record refreshed, as the tag dialog's OK does.
    struct Case {
        const char* why;
        const char* file;
        std::vector<const char16_t*> tags;
        int added;
        std::vector<String16> albums;
    };
    const Case cases[] = {
        { "a new tag comes after the albums there are", "a.jpg", {u"Harbour"}, 1,
          {u"sea", u"Trip", u"Harbour"} },
        { "known tags in other letter case add none", "b.jpg", {u"SEA", u"trip"}, 0,
          {u"sea", u"Trip", u"Harbour"} },
        { "new tags in the photo's order, known ones left out", "c.jpg", {u"boat", u"sea", u"Dock"}, 2,
          {u"sea", u"Trip", u"Harbour", u"boat", u"Dock"} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = f.dir / c.file;
        albumtest::MakePhoto(path);
        ImageInfo info;
        for (const char16_t* tag : c.tags)
            ASSERT_EQ(info.AddTag(U16(path).c_str(), tag), 1);
        ASSERT_TRUE(RefreshPhotoRecord(f.db, U16(path)));
        f.db.CompactPhotoDatabase();
        EXPECT_EQ(s.AddTagAlbumsOf(U16(path)), c.added);
        f.Pump();
        EXPECT_EQ(ChildNames(*s.TagRoot()), c.albums);
        // The rows show them below the tag root, and the chosen album stays chosen.
        std::vector<String16> rows = RowNames(s.Tree());
        const auto tagRow = std::find(rows.begin(), rows.end(), u"tagnode");
        ASSERT_NE(tagRow, rows.end());
        EXPECT_EQ(std::vector<String16>(tagRow + 1, tagRow + 1 + std::ptrdiff_t(c.albums.size())), c.albums);
        EXPECT_EQ(s.Tree().GetSelectedNode(), trip);
        EXPECT_EQ(s.Selected(), trip);
    }
    EXPECT_EQ(s.AddTagAlbumsOf(u"/p/nowhere.jpg"), 0);

    // A new album lists its photo.
    f.Choose(Named(*s.TagRoot(), u"Dock"));
    EXPECT_EQ(f.page->PhotoList().ItemCount(), 1);

    // A photo dropped on a tag album brings its other tags as albums too.
    const std::string kayak = f.dir / "d.jpg";
    albumtest::MakePhoto(kayak);
    {
        ImageInfo info;
        ASSERT_EQ(info.AddTag(U16(kayak).c_str(), u"kayak"), 1);
    }
    std::vector<String16> drop = {U16(kayak)};
    const int seaRow = RowOf(s.Tree(), Named(*s.TagRoot(), u"sea"));
    ASSERT_GE(seaRow, 0);
    EXPECT_EQ(s.Tree().OnDropFiles(40, seaRow * s.Tree().m_rowHeight + 5, &drop), 1);
    EXPECT_EQ(testutil::ExifTool("-a -u -IFD0:Exif_0xcf61", kayak), "kayak sea");
    const std::vector<String16> atOnce = ChildNames(*s.TagRoot());
    EXPECT_EQ(atOnce, (std::vector<String16>{u"sea", u"Trip", u"Harbour", u"boat", u"Dock", u"kayak"}));

    // The next rebuild gives the same albums in the same order.
    f.Send(MSG_SCAN_STATE, 2);
    EXPECT_EQ(ChildNames(*s.TagRoot()), atOnce);
}

TEST(SearchPage, CataloguesAreCreatedSetUpAndRemovedInTheFile)
{
    SearchFixture f;
    CSSearchPage& s = f.Search();
    const std::string data = f.dir / "data";
    ASSERT_TRUE(std::filesystem::create_directories(data));
    s.SetDataFolder(U16(data));
    const std::string file = data + "/UserSearchTree.db";
    f.Send(MSG_SCAN_STATE, 2);
    f.Expand(s.CatalogueRoot());

    // The form as the user fills it: a name and a landscape shape; cancelled when asked.
    std::vector<String16> formNames;
    std::vector<String16> shownNames;
    bool confirm = true;
    s.runCatalogDialog = [&](CatalogCondition& c, std::u16string& name) {
        shownNames.push_back(name);
        if (!confirm)
            return 2;
        name = formNames.front();
        formNames.erase(formNames.begin());
        c.slots[kSlotLandscape].kind = 1;
        c.slots[kSlotLandscape].first = int32_t(shownNames.size() % 2);
        return 1;
    };
    std::vector<int> answers;
    s.messageBox = [&](const char16_t* text, int kind, int buttons) {
        EXPECT_EQ(String16(text), u"DeletecatalogWarning");
        EXPECT_EQ(kind, kMbQuestion);
        EXPECT_EQ(buttons, kMbYesNo);
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    // Record k of the file: its name and its number of sub-catalogues.
    constexpr size_t kRecord = 2 + kCatalogRecordLength;
    auto names = [&] {
        const std::vector<uint8_t> bytes = testutil::ReadAll(file);
        EXPECT_EQ(bytes.size() % kRecord, 0u);
        std::vector<std::pair<String16, int>> out;
        for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
            EXPECT_EQ(bytes[at] | bytes[at + 1] << 8, kCatalogRecordLength);
            String16 name;
            for (size_t i = 0; i < kCatalogNameChars && (bytes[at + 2 + 2 * i] | bytes[at + 3 + 2 * i]); ++i)
                name += char16_t(bytes[at + 2 + 2 * i] | bytes[at + 3 + 2 * i] << 8);
            out.emplace_back(name, bytes[at + kRecord - 2] | bytes[at + kRecord - 1] << 8);
        }
        return out;
    };
    using Tree = std::vector<std::pair<String16, int>>;

    // Below the root, then nested below a catalogue.
    formNames = {u"Wide", u"Inner", u"Second"};
    f.Choose(s.CatalogueRoot());
    s.CreateCatalogue();
    EXPECT_EQ(names(), (Tree{{u"Wide", 0}}));
    CSearchNode* wide = Named(*s.CatalogueRoot(), u"Wide");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->isAlbum, 1);
    EXPECT_EQ(wide->isCatalogue, 1);
    EXPECT_EQ(s.Selected(), s.CatalogueRoot()) << "the selection stays";
    f.Choose(wide);
    f.Send(MSG_PANEL_CLICK, CSSearchPage::kToolNewCatalogue);
    f.Choose(s.CatalogueRoot());
    s.CreateCatalogue();
    EXPECT_EQ(names(), (Tree{{u"Wide", 1}, {u"Inner", 0}, {u"Second", 0}}));
    const std::vector<uint8_t> written = testutil::ReadAll(file);
    EXPECT_EQ(written, FormatCatalogTree(*s.CatalogueRoot()));

    // Nothing happens on a row that is no catalogue, or when the form is cancelled.
    f.Choose(s.TimeRoot());
    s.CreateCatalogue();
    s.SetupCatalogue();
    s.RemoveCatalogue();
    confirm = false;
    f.Choose(wide);
    s.SetupCatalogue();
    EXPECT_EQ(shownNames.back(), u"Wide") << "the form opens with the catalogue's name";
    EXPECT_EQ(testutil::ReadAll(file), written);
    confirm = true;

    // Set up again: new name and condition, in the tree and the file.
    formNames = {u"Renamed"};
    s.SetupCatalogue();
    EXPECT_EQ(wide->Name(), u"Renamed");
    EXPECT_EQ(names(), (Tree{{u"Renamed", 1}, {u"Inner", 0}, {u"Second", 0}}));
    {
        CSearchNode root;
        LoadCatalogTree(U16(data), root);
        ASSERT_EQ(root.children.size(), 2u);
        EXPECT_EQ(root.Child(0)->Condition().slots[kSlotLandscape].kind, 1);
        EXPECT_EQ(root.Child(0)->Condition().slots[kSlotLandscape].first, int32_t(shownNames.size() % 2));
        root.Clear();
    }

    // The root cannot be removed; "No" keeps a catalogue; "Yes" removes it with its children.
    f.Choose(s.CatalogueRoot());
    s.RemoveCatalogue();
    f.Choose(wide);
    answers = {7};
    s.RemoveCatalogue();
    EXPECT_EQ(names(), (Tree{{u"Renamed", 1}, {u"Inner", 0}, {u"Second", 0}}));
    answers = {6};
    s.RemoveCatalogue();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(names(), (Tree{{u"Second", 0}}));
    EXPECT_EQ(s.CatalogueRoot()->children.size(), 1u);
    EXPECT_EQ(s.Tree().Selected(), -1);
    f.Pump();
    EXPECT_EQ(s.Selected(), nullptr);
}
