// The server thread against real loopback servers: the exact hit line of the usage events, the
// frames of the version check and the notice, what the thread stores and posts to the main
// window, and peers that send too much, too little or nothing at all.
#include "LoopbackServers.h"

#include "ui/Registry.h"
#include "app/ServerNotify.h"
#include "app/ServerThread.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "platform/Window.h"
#include "platform/tests/FakeDesktopOpener.h"
#include "platform/tests/TestFolder.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <netdb.h>
#include <optional>
#include <thread>

using namespace platform;
using loopback::Bytes;
using loopback::Frame;

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock, which wall-clock changes cannot move, so the timing
// bounds below stay meaningful.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Recorder : public WindowListener {
public:
    std::vector<uintptr_t> notifies;
    void OnEvent(Window&, const WindowEvent& e) override
    {
        // Only WM_SERVER_NOTIFY messages are kept, and only their wParam, in the order the
        // headless window delivers them. Tests read them through Posts() and clear notifies
        // between cases.
        if (e.kind == EventKind::Message && e.message == WM_SERVER_NOTIFY)
            notifies.push_back(e.wParam);
    }
};

void PutU16(Bytes& b, size_t at, uint16_t v)
{
    // Writes v little-endian, low byte first: 840 (0x0348) puts 0x48 at b[at] and 0x03 at b[at +
    // 1]. operator[] does no bounds check, so the caller keeps at + 1 inside b.
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutText(Bytes& b, size_t at, std::u16string_view text)
{
    // Each UTF-16 unit becomes two little-endian bytes from offset at, with no terminator. The
    // zero-filled buffers the callers build supply one when room is left after the text.
    for (size_t i = 0; i < text.size(); ++i)
        PutU16(b, at + 2 * i, text[i]);
}

Bytes VersionPayload(uint16_t newest, std::u16string_view text)
{
    // A version reply payload: the newest version in bytes 0-1, then the text from byte 2, ended
    // by the zero fill.
    Bytes b(kVersionReplyBytes, 0);
    PutU16(b, 0, newest);
    PutText(b, 2, text);
    return b;
}

// A whole notice: flag, some bytes in the unused part, the three texts terminated.
Bytes NoticePayload()
{
    Bytes b(kNoticeBytes, 0);
    // Byte 0 is the flag. Bytes 1 to 10 get 0xA1 to 0xAA, so a stored copy that skipped or zeroed
    // them would not compare equal.
    b[0] = 1;
    for (size_t i = 1; i <= 10; ++i)
        b[i] = static_cast<uint8_t>(0xA0 + i);
    PutText(b, 11, u"New filters are out");
    PutText(b, 139, u"Version 9 brings twelve new filters.");
    PutText(b, 1163, u"https://zendra.example.org/news");
    return b;
}

// The version request this build sends for a given current version.
Bytes VersionRequest(uint16_t current)
{
    // The request payload is zero-filled: a fixed value in bytes 0-1, the current version in bytes
    // 2-3, and the name from byte 4 without a terminator. It must match what the thread sends byte
    // for byte.
    Bytes payload(kVersionRequestBytes, 0);
    PutU16(payload, 0, 356);
    PutU16(payload, 2, current);
    const char text[] = "Zendra for Linux";
    std::memcpy(payload.data() + 4, text, sizeof(text) - 1);
    // It is framed under type 201, the same type the version reply carries.
    return Frame(201, payload);
}

// Each test gets one CServerThread wired to a loopback HTTP collector and a loopback service
// server. Settings files live in a temporary folder, and a headless window records what the thread
// posts. server is optional, so a test can emplace a fresh thread, which destroys the previous one
// first.
class ServerThreadTest : public ::testing::Test {
protected:
    test::TestFolder folder;
    Recorder rec;
    std::unique_ptr<Window> window;
    // The edition flag is handed to Start by reference. A test can change it after start to show
    // the thread reads it again when sending.
    std::atomic<int32_t> edition{0};
    loopback::HttpServer collector;
    loopback::ServiceServer service;
    std::optional<CServerThread> server;

    void SetUp() override
    {
        // Settings are pointed at the temporary folder before any thread exists, because starting
        // reads the installation's values and the user's consent.
        SetSettingsFiles(folder.Path(u"user.txt"), folder.Path(u"machine.txt"));
        // The user said yes to usage events, unless a test says otherwise.
        SetUserConsent(1);
        WindowOptions options;
        options.width = 32;
        options.height = 32;
        window = Window::Create(BackendKind::Headless, options, &rec);
        ASSERT_TRUE(window);
        ASSERT_TRUE(collector.Listening());
        ASSERT_TRUE(service.Listening());
        // The thread is created last, once both loopback servers are known to be listening.
        server.emplace();
    }

    void TearDown() override
    {
        // The thread is destroyed first, before the window whose poster it was given. Then the
        // settings files go back to the defaults so later tests are untouched.
        server.reset();
        window.reset();
        SetSettingsFiles(DefaultUserSettingsFile(), DefaultMachineSettingsFile());
    }

    // The installation's values, as the installer would leave them.
    void SetMachineValues(const std::map<std::u16string, uint32_t>& rootValues)
    {
        SettingsData data;
        // Each name becomes a DWORD directly under kRegistryRoot in the machine file. An empty map
        // writes a file without values, so the defaults apply.
        for (const auto& [name, value] : rootValues)
            data[kRegistryRoot][name] = SettingsValue{SettingsValue::Type::Dword, value, {}};
        ASSERT_TRUE(test::WriteText(folder.Path(u"machine.txt"), FormatSettingsText(data)));
    }

    // The user's answer about usage events (Program\UsageEvents), as the program stores it.
    void SetUserConsent(uint32_t value)
    {
        SettingsData data;
        data[std::u16string(kRegistryRoot) + u"\\Program"][u"UsageEvents"] =
            SettingsValue{SettingsValue::Type::Dword, value, {}};
        // This rewrites the whole user file, so any other user value written earlier in the test
        // is dropped too.
        ASSERT_TRUE(test::WriteText(folder.Path(u"user.txt"), FormatSettingsText(data)));
    }

    ServerSettings Loopback(int ioTimeoutMs = 1500) const
    {
        // These settings aim at the loopback servers. ioTimeoutMs bounds the service exchanges;
        // the hostile-peer cases pass their own value and measure against it.
        ServerSettings s;
        s.collectorHost = collector.Host();
        s.collectorScheme = "http"; // the loopback collector has no certificate
        s.serviceHost = "127.0.0.1";
        s.servicePort = service.Port();
        s.connectTimeoutMs = 1000;
        s.ioTimeoutMs = ioTimeoutMs;
        s.httpTimeoutMs = 1500;
        return s;
    }

    void StartThread(const ServerSettings& settings, bool withWindow = true)
    {
        // With withWindow false the thread gets no main window. One test uses this to show that a
        // newer version is then not stored.
        if (withWindow)
            server->SetMainWindow(window->Poster());
        ASSERT_TRUE(server->Start(edition, settings));
    }

    // Lets the thread finish everything posted so far and end.
    void Finish() { ASSERT_TRUE(server->Stop(20000)); }

    std::vector<uintptr_t> Posts()
    {
        // Posts waiting in the window's queue are delivered to rec first. The result holds
        // everything recorded since rec.notifies was last cleared, not just this call's posts.
        window->PumpPending();
        return rec.notifies;
    }
};

// --- Usage events ---

TEST_F(ServerThreadTest, EventHitIsTheExactRequestLine)
{
    struct Case {
        const char16_t* label;
        int32_t value;
        const char* expected;
    };
    // The client number stays the same for the whole run, so the expected lines can be built
    // before any event is queued.
    const std::string cid = std::to_string(RunClientNumber());
    const std::string events[] = {
        "GET /collect?v=1&tid=UA-58204173-2&cid=" + cid + "&t=event&ec=Zendra&ea=Register&el=Run&ev=0&z=",
        "GET /collect?v=1&tid=UA-58204173-2&cid=" + cid + "&t=event&ec=Zendra&ea=Register&el=UnInstall&ev=0&z=",
        "GET /collect?v=1&tid=UA-58204173-2&cid=" + cid + "&t=event&ec=Zendra&ea=Register&el=Run&ev=-7&z=",
    };
    // Events must leave in queue order. The third case shows a negative value keeps its sign in
    // the query.
    const Case cases[] = {
        {u"Run", 0, events[0].c_str()},
        {u"UnInstall", 0, events[1].c_str()},
        {u"Run", -7, events[2].c_str()},
    };
    StartThread(Loopback());
    for (const Case& c : cases)
        server->QueueEvent(c.label, c.value);
    Finish();
    // now is read after Finish, so it is at or after the moment each z was made. The wrap below
    // handles the roll-over of mod 100000.
    const auto now = static_cast<long long>(std::time(nullptr) % 100000);
    const std::vector<std::string> lines = collector.RequestLines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].expected);
        const std::string prefix = cases[i].expected;
        // Everything up to and including z= must match exactly; only z may vary.
        ASSERT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << lines[i];
        const std::string rest = lines[i].substr(prefix.size());
        // z ends at the first blank, and nothing but the protocol may follow it.
        const size_t blank = rest.find(' ');
        ASSERT_NE(blank, std::string::npos);
        EXPECT_EQ(rest.substr(blank), " HTTP/1.1");
        const std::string z = rest.substr(0, blank);
        ASSERT_FALSE(z.empty());
        // z has at most seven digits: seconds mod 100000 times 100, plus hundredths, stays below
        // 10000000.
        ASSERT_LE(z.size(), 7u);
        ASSERT_EQ(z.find_first_not_of("0123456789"), std::string::npos) << z;
        // Seconds mod 100000, then hundredths of the process's millisecond counter.
        const long long seconds = std::stoll(z) / 100;
        // Adding 100000 before the mod keeps the distance positive across a roll-over. With now 3
        // and seconds 99998, (3 - 99998 + 100000) % 100000 = 5.
        const long long apart = (now - seconds + 100000) % 100000;
        EXPECT_LE(apart, 5) << z;
    }
    // Every event that was sent has left the queue.
    EXPECT_EQ(server->QueuedEventCount(), 0u);
}

TEST(ServerEvents, CacheBreakerStaysInItsRange)
{
    // Each z is bracketed by two clock reads. Its seconds part must equal one of them, even when a
    // second ticks over between the reads.
    for (int i = 0; i < 100; ++i) {
        const auto before = static_cast<uint32_t>(std::time(nullptr) % 100000);
        const uint32_t z = CacheBreaker();
        const auto after = static_cast<uint32_t>(std::time(nullptr) % 100000);
        EXPECT_LT(z, 10000000u);
        EXPECT_TRUE(z / 100 == before || z / 100 == after) << z;
    }
    AnalyticsEvent e;
    CopyText(e.action, u"Register");
    CopyText(e.label, u"Run");
    // With the client number and z passed in, the URL is fully fixed: https, the collector host,
    // then the same query the thread sends.
    EXPECT_EQ(FormatEventUrl("collect.example", e, 555, 42),
        "https://collect.example/collect?v=1&tid=UA-58204173-2&cid=555&t=event&ec=Zendra&ea=Register&el=Run&ev=0&z=42");
}

// Usage events leave only over HTTPS, under a number of this run alone: the installation's
// settings cannot choose plain http, and no fixed number links one run to the next.
TEST(ServerEvents, OnlyHttpsAndNoLastingClientNumber)
{
    // Both default-built settings and those read from the installation must say https.
    EXPECT_EQ(ServerSettings{}.collectorScheme, "https");
    EXPECT_EQ(ReadServerSettings().collectorScheme, "https");
    const uint32_t number = RunClientNumber();
    // 555 is the fixed number the format check above uses. The run's number must differ from it
    // and from zero, and every call must give the same value.
    EXPECT_NE(number, 0u);
    EXPECT_NE(number, 555u);
    EXPECT_EQ(RunClientNumber(), number) << "one number for the whole run";
}

// Nothing is sent until the user says yes: not asked and no keep the events queued without a
// single connection; a yes given later in the run sends what waited.
TEST_F(ServerThreadTest, UsageEventsWaitForTheUsersYes)
{
    struct Case {
        const char* name;
        uint32_t stored; // Program\UsageEvents
        bool sent;
    };
    // The stored values mean 0 never asked, 2 no and 1 yes. Only yes makes EventsAllowed true and
    // opens a connection.
    const Case cases[] = {{"never asked", 0, false}, {"said no", 2, false}, {"said yes", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUserConsent(c.stored);
        // A fresh thread per case, so each one reads the consent just written.
        server.emplace();
        const int before = collector.Connections();
        StartThread(Loopback());
        EXPECT_EQ(server->EventsAllowed(), c.sent);
        server->QueueEvent(u"Run", 0);
        Finish();
        EXPECT_EQ(collector.Connections() - before, c.sent ? 1 : 0);
        // A refused case keeps the event queued rather than dropping it.
        EXPECT_EQ(server->QueuedEventCount(), c.sent ? 0u : 1u);
    }
    // The question answered yes while the program runs: the waiting event goes out then.
    SetUserConsent(0);
    server.emplace();
    const int before = collector.Connections();
    StartThread(Loopback());
    server->QueueEvent(u"Run", 0);
    // AllowEvents comes after QueueEvent, and the waiting event must still go out before Finish
    // returns.
    server->AllowEvents(true);
    Finish();
    EXPECT_EQ(collector.Connections() - before, 1);
    EXPECT_EQ(server->QueuedEventCount(), 0u);
}

TEST_F(ServerThreadTest, EditionFlagKeepsEventsQueuedWithoutARequest)
{
    StartThread(Loopback());
    ASSERT_EQ(server->Enabled(), 1);
    // Set by the main window after the thread started, before the event goes out.
    edition = 1;
    // edition turned 1 after Start, while Enabled still reports 1. The event stays queued with no
    // connection, so the flag is checked again when events go out.
    server->QueueEvent(u"Run", 0);
    Finish();
    EXPECT_EQ(collector.Connections(), 0);
    EXPECT_EQ(server->QueuedEventCount(), 1u);
}

TEST_F(ServerThreadTest, LongLabelIsCut)
{
    StartThread(Loopback());
    // The label has 36 characters. The line must hold exactly the first 31 followed by &ev=1, so
    // the label is cut, not refused.
    server->QueueEvent(u"abcdefghijklmnopqrstuvwxyz0123456789", 1);
    Finish();
    const auto lines = collector.RequestLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("&el=abcdefghijklmnopqrstuvwxyz01234&ev=1&z="), std::string::npos) << lines[0];
}

// Whether the thread works at all: decided on the starting thread from the edition flag and the
// installation's AllowUpgrade, before anything can be queued.
TEST_F(ServerThreadTest, EnabledFromEditionAndAllowUpgrade)
{
    struct Case {
        const char* name;
        int32_t edition;
        std::optional<uint32_t> allowUpgrade;
        int enabled;
    };
    // AllowUpgrade 0 disables the thread even without the edition flag, and AllowUpgrade 1 enables
    // it despite the flag. When AllowUpgrade is absent, the edition flag alone decides.
    const Case cases[] = {
        {"defaults", 0, std::nullopt, 1},
        {"edition", 1, std::nullopt, 0},
        {"AllowUpgrade 0", 0, 0u, 0},
        {"AllowUpgrade 1 with edition", 1, 1u, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::u16string, uint32_t> values;
        if (c.allowUpgrade)
            values[u"AllowUpgrade"] = *c.allowUpgrade;
        SetMachineValues(values);
        edition = c.edition;
        // A local thread per case, because Enabled is settled when Start runs.
        CServerThread t;
        ASSERT_TRUE(t.Start(edition, Loopback()));
        EXPECT_EQ(t.Enabled(), c.enabled);
        ASSERT_TRUE(t.Stop(20000));
    }
}

TEST_F(ServerThreadTest, AllowUpgradeZeroStopsCheckNoticeAndEvents)
{
    SetMachineValues({{u"AllowUpgrade", 0}});
    // A reply is queued so any connection would be answered. Zero connections then shows the
    // thread never asked.
    service.Add({Frame(201, VersionPayload(999, u"new")), false});
    StartThread(Loopback());
    ASSERT_EQ(server->Enabled(), 0);
    server->Post(WM_SERVER_NOTIFY, SERVER_CHECK_VERSION);
    server->Post(WM_SERVER_NOTIFY, SERVER_FETCH_NOTICE);
    server->Post(WM_SERVER_NOTIFY, SERVER_SEND_EVENTS);
    server->QueueEvent(u"Run", 0);
    Finish();
    EXPECT_EQ(service.Connections(), 0);
    EXPECT_EQ(collector.Connections(), 0);
    // Disabled keeps the event queued instead of discarding it, and nothing reaches the window.
    EXPECT_EQ(server->QueuedEventCount(), 1u);
    EXPECT_TRUE(Posts().empty());
}

TEST_F(ServerThreadTest, SilentCollectorHoldsTheThreadOnlyForItsTimeLimit)
{
    collector.silent = true;
    ServerSettings settings = Loopback();
    // Each hit waits at most 400 ms on the silent collector, so two hits stay well below the 6000
    // ms bound.
    settings.httpTimeoutMs = 400;
    StartThread(settings);
    const Clock::time_point start = Clock::now();
    server->QueueEvent(u"Run", 0);
    server->QueueEvent(u"Run", 1);
    // The version check still gets its turn after the hits.
    service.Add({Frame(201, VersionPayload(2000, u"x")), false});
    server->Post(WM_SERVER_NOTIFY, SERVER_CHECK_VERSION);
    Finish();
    EXPECT_LT(MsSince(start), 6000);
    EXPECT_EQ(collector.Connections(), 2);
    EXPECT_EQ(server->QueuedEventCount(), 0u); // taken off the queue before the request
    // The version check posted behind the hits still runs and posts, so hits that get no answer do
    // not block later work.
    EXPECT_EQ(Posts(), std::vector<uintptr_t>{SERVER_NEW_VERSION});
}

namespace {

// A resolver that answers only after ten seconds (the loopback address for every name).
int TenSecondLookup(const char*, const char* service, const addrinfo* hints, addrinfo** result)
{
    // Ten seconds is longer than the stop limit checked below, so the stop must not wait for the
    // lookup to finish.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    return getaddrinfo("127.0.0.1", service, hints, result);
}

} // namespace

TEST_F(ServerThreadTest, TheStopEndsAnExchangeInProgressWithinItsLimit)
{
    struct Case {
        const char* name;
        bool slowLookup; // the service's name takes ten seconds to look up
        bool silentService;
        bool silentCollector;
        uintptr_t request;
    };
    // Each case blocks in a different stage: the name lookup, a read from the service, and the
    // HTTP request. Every limit is 8000 ms, so only the stop can end them inside the bound.
    const Case cases[] = {
        {"a name lookup that takes ten seconds", true, false, false, SERVER_CHECK_VERSION},
        {"a service that never answers", false, true, false, SERVER_FETCH_NOTICE},
        {"a collector that never answers", false, false, true, SERVER_SEND_EVENTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.emplace();
        collector.silent = c.silentCollector;
        ServerSettings settings = Loopback(8000);
        settings.connectTimeoutMs = 8000;
        settings.httpTimeoutMs = 8000;
        if (c.slowLookup) {
            SetNameLookupForTests(&TenSecondLookup);
            settings.serviceHost = "update.example";
        }
        if (c.silentService)
            service.Add({{}, true});
        StartThread(settings);
        if (c.request == SERVER_SEND_EVENTS)
            server->QueueEvent(u"Run", 0);
        else
            server->Post(WM_SERVER_NOTIFY, c.request);
        // This gives the exchange time to begin, so the stop interrupts it rather than preventing
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // under way
        const Clock::time_point start = Clock::now();
        // Stop must succeed and the thread be gone within 1.5 s, though the blocked call would
        // last seconds longer. An interrupted exchange posts nothing.
        EXPECT_TRUE(server->Stop(0, 1000));
        EXPECT_LT(MsSince(start), 1500);
        EXPECT_FALSE(server->IsRunning());
        // The lookup hook is cleared so later cases and tests resolve names normally.
        SetNameLookupForTests(nullptr);
        EXPECT_TRUE(Posts().empty());
    }
    // collector is fixture state, and the last case left it silent.
    collector.silent = false;
}

TEST_F(ServerThreadTest, CollectorThatRefusesFailsQuietly)
{
    ServerSettings settings = Loopback();
    uint16_t closedPort = 0;
    {
        // Port 0 lets the system choose a free port. Closing the listener at the end of the block
        // leaves nothing listening there, so the connection is refused.
        TcpListener l;
        ASSERT_TRUE(l.Listen(0));
        closedPort = l.Port();
    }
    settings.collectorHost = "127.0.0.1:" + std::to_string(closedPort);
    StartThread(settings);
    server->QueueEvent(u"Run", 0);
    Finish();
    // A refused hit still takes its event off the queue, and nothing is posted.
    EXPECT_EQ(server->QueuedEventCount(), 0u);
    EXPECT_TRUE(Posts().empty());
}

// --- The version check ---

TEST_F(ServerThreadTest, VersionCheckFramesAndAnswers)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> lastCheck; // Program\LastCheckVersion of the user
        uint16_t sent;
        uint16_t newest;
        bool posted;
    };
    // The sent version is LastCheckVersion: 840 when absent, raised to 840 when lower, capped at
    // 65535 beyond 16 bits. A post follows only when the reply's newest is greater than what was
    // sent.
    const Case cases[] = {
        {"default, newer", std::nullopt, 840, 841, true},
        {"900 is sent as 900", 900u, 900, 901, true},
        {"500 is sent as 840", 500u, 840, 900, true},
        {"the same version", 900u, 900, 900, false},
        {"an older version", 900u, 900, 850, false},
        {"more than 16 bits", 70000u, 65535, 65535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lastCheck)
            ASSERT_EQ(WriteRegistryDword(u"Program", u"LastCheckVersion", *c.lastCheck), 1);
        else
            Settings(SettingsScope::User).DeleteValue(u"Software\\Velmora\\Zendra\\Program", u"LastCheckVersion");
        const Bytes reply = VersionPayload(c.newest, u"Faster start, new filters");
        service.Add({Frame(201, reply), false});
        // Cleared because Posts returns everything recorded since the last clear.
        rec.notifies.clear();
        server.emplace();
        StartThread(Loopback());
        server->Post(WM_SERVER_NOTIFY, SERVER_CHECK_VERSION);
        Finish();
        const auto requests = service.Requests();
        ASSERT_FALSE(requests.empty());
        const Bytes expected = VersionRequest(c.sent);
        // A 17-byte header plus 68 bytes of payload.
        ASSERT_EQ(expected.size(), 17u + 68u);
        EXPECT_EQ(requests.back(), expected);
        // The header byte for byte: "SENT", 201, 68, 0, 68, 0.
        const Bytes header(requests.back().begin(), requests.back().begin() + 17);
        // The length appears twice, in bytes 6-9 and 11-14. Byte 10 and the last two bytes are
        // zero.
        EXPECT_EQ(header, (Bytes{'S', 'E', 'N', 'T', 0xC9, 0, 68, 0, 0, 0, 0, 68, 0, 0, 0, 0, 0}));
        if (c.posted) {
            EXPECT_EQ(Posts(), std::vector<uintptr_t>{SERVER_NEW_VERSION});
            const auto stored = server->VersionReplyBytes();
            // The stored reply is compared with the payload sent, both as raw bytes and as the
            // text decoded from byte 2 onward.
            EXPECT_TRUE(std::equal(stored.begin(), stored.end(), reply.begin()));
            EXPECT_EQ(server->StoredVersionReply().text, u"Faster start, new filters");
        } else {
            EXPECT_TRUE(Posts().empty());
            // With no post, nothing is stored and newestVersion stays 0.
            EXPECT_EQ(server->StoredVersionReply().newestVersion, 0);
        }
    }
}

TEST_F(ServerThreadTest, NewerVersionWithoutMainWindowIsNotStored)
{
    service.Add({Frame(201, VersionPayload(999, u"new")), false});
    StartThread(Loopback(), false);
    server->Post(WM_SERVER_NOTIFY, SERVER_CHECK_VERSION);
    Finish();
    // The check ran and the reply offered a newer version. Without a main window it is neither
    // stored nor posted.
    EXPECT_EQ(service.Connections(), 1);
    EXPECT_EQ(server->StoredVersionReply().newestVersion, 0);
    EXPECT_TRUE(Posts().empty());
}

// --- The notice ---

TEST_F(ServerThreadTest, NoticeIsStoredAndPosted)
{
    const Bytes notice = NoticePayload();
    service.Add({Frame(205, notice), false});
    StartThread(Loopback());
    server->Post(WM_SERVER_NOTIFY, SERVER_FETCH_NOTICE);
    Finish();
    ASSERT_EQ(service.Requests().size(), 1u);
    // The notice request is a bare header of type 205 with length 0.
    EXPECT_EQ(service.Requests()[0], (Bytes{'S', 'E', 'N', 'T', 0xCD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Posts(), std::vector<uintptr_t>{SERVER_NOTICE});
    const auto stored = server->NoticeBytes();
    // All the notice bytes are kept, including bytes 1-10, which none of the three texts uses.
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), notice.begin()));
    const ServerNotice n = server->StoredNotice();
    EXPECT_EQ(n.line, u"New filters are out");
    EXPECT_EQ(n.message, u"Version 9 brings twelve new filters.");
    EXPECT_EQ(n.webAddress, u"https://zendra.example.org/news");
}

TEST_F(ServerThreadTest, NoticeReplyOfTheVersionTypeIsIgnored)
{
    // A type 201 reply to a notice request. Its payload is a well-formed notice, so only the type
    // can cause the refusal.
    service.Add({Frame(201, NoticePayload()), false});
    StartThread(Loopback());
    server->Post(WM_SERVER_NOTIFY, SERVER_FETCH_NOTICE);
    Finish();
    EXPECT_EQ(service.Connections(), 1);
    EXPECT_TRUE(Posts().empty());
    const auto stored = server->NoticeBytes();
    // Nothing is stored, and the notice buffer stays all zero.
    EXPECT_TRUE(std::all_of(stored.begin(), stored.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ServerThreadTest, ShortNoticeIsZeroFilledAndTerminated)
{
    // A flag and a notice line that runs to the end of the payload without a terminator.
    Bytes shortNotice(11 + 20, 0);
    // 31 bytes in all: the flag, ten zero bytes, then ten units that run to the payload's end with
    // no zero after them.
    shortNotice[0] = 1;
    PutText(shortNotice, 11, u"ABCDEFGHIJ");
    // And one whose line fills its whole field without an end.
    Bytes fullLine(kNoticeBytes, 0);
    // 64 units of 'x' fill bytes 11 to 138, the whole line field.
    for (size_t i = 11; i < 139; i += 2)
        PutU16(fullLine, i, u'x');
    // The two replies are queued in order. The first thread takes the first one, and the thread
    // made further down takes the second.
    service.Add({Frame(205, shortNotice), false});
    service.Add({Frame(205, fullLine), false});
    StartThread(Loopback());
    server->Post(WM_SERVER_NOTIFY, SERVER_FETCH_NOTICE);
    Finish();
    EXPECT_EQ(Posts(), std::vector<uintptr_t>{SERVER_NOTICE});
    auto stored = server->NoticeBytes();
    EXPECT_TRUE(std::equal(shortNotice.begin(), shortNotice.end(), stored.begin()));
    // The stored copy is the short payload followed by zeros up to the full notice size. The zeros
    // also end the line after its ten units.
    EXPECT_TRUE(std::all_of(stored.begin() + shortNotice.size(), stored.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(server->StoredNotice().line, u"ABCDEFGHIJ");

    server.emplace();
    StartThread(Loopback());
    server->Post(WM_SERVER_NOTIFY, SERVER_FETCH_NOTICE);
    Finish();
    // The last of the 64 units gives way to a terminator: the line reads as 63 'x', and bytes
    // 137-138 are zero.
    EXPECT_EQ(server->StoredNotice().line, std::u16string(63, u'x'));
    stored = server->NoticeBytes();
    EXPECT_EQ(stored[137], 0);
    EXPECT_EQ(stored[138], 0);
}

// --- Peers that do not keep to the frames ---

TEST_F(ServerThreadTest, HostilePeersChangeNothingAndTheThreadServesTheNextRequest)
{
    // Builds a 17-byte header with the type in bytes 4-5 and the same length written little-endian
    // at 6-9 and 11-14.
    auto header = [](uint16_t type, uint32_t length) {
        Bytes b = {'S', 'E', 'N', 'T', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        PutU16(b, 4, type);
        for (int i = 0; i < 4; ++i)
            b[6 + i] = b[11 + i] = static_cast<uint8_t>(length >> (8 * i));
        return b;
    };
    // firstBytes keeps only the first n bytes, and withBytes appends bytes of 0x41. Together they
    // let a case send fewer or more bytes than its header declares.
    auto firstBytes = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    auto withBytes = [](Bytes b, size_t extra) {
        b.resize(b.size() + extra, 0x41);
        return b;
    };
    struct Case {
        const char* name;
        uintptr_t request; // SERVER_CHECK_VERSION or SERVER_FETCH_NOTICE
        Bytes reply;
        bool hold; // keeps the connection open after the reply
        long long maxMs; // the exchange ends within this
    };
    const int io = 1500;
    // The cases expect three outcomes. Oversized lengths, 4080 among them, end within a second, as
    // do closes partway through. Silent peers end within ioTimeoutMs plus a margin. A one-byte
    // version payload cannot hold the 16-bit number.
    const Case cases[] = {
        {"version, length 0xFFFFFFFF", SERVER_CHECK_VERSION, withBytes(header(201, 0xFFFFFFFFu), 3000), true, 1000},
        {"notice, length 0xFFFFFFFF", SERVER_FETCH_NOTICE, withBytes(header(205, 0xFFFFFFFFu), 3000), true, 1000},
        {"notice, length 100000", SERVER_FETCH_NOTICE, withBytes(header(205, 100000), 20000), true, 1000},
        {"notice, one byte over the buffer", SERVER_FETCH_NOTICE, withBytes(header(205, 4080), 4080), true, 1000},
        {"version, closes after 10 bytes", SERVER_CHECK_VERSION, firstBytes(header(201, 402), 10), false, 1000},
        {"notice, closes inside the payload", SERVER_FETCH_NOTICE, withBytes(header(205, 1675), 100), false, 1000},
        {"version, never answers", SERVER_CHECK_VERSION, {}, true, io + 1500},
        {"notice, header then nothing", SERVER_FETCH_NOTICE, header(205, 1675), true, io + 1500},
        {"version, payload too short for a number", SERVER_CHECK_VERSION, withBytes(header(201, 1), 1), false, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.notifies.clear();
        server.emplace();
        StartThread(Loopback(io));
        // Queued before the request is posted, so the service answers this case's request first.
        service.Add({c.reply, c.hold});
        Clock::time_point start = Clock::now();
        server->Post(WM_SERVER_NOTIFY, c.request);
        // A good exchange right after it on the same thread.
        const uintptr_t next = c.request == SERVER_CHECK_VERSION ? SERVER_FETCH_NOTICE : SERVER_CHECK_VERSION;
        // The good reply is queued second, and its request is posted behind the bad one on the
        // same thread.
        service.Add({next == SERVER_FETCH_NOTICE ? Frame(205, NoticePayload()) : Frame(201, VersionPayload(999, u"ok")),
            false});
        server->Post(WM_SERVER_NOTIFY, next);
        Finish();
        // Measured from the first post, so it covers both exchanges plus a 1500 ms margin.
        EXPECT_LT(MsSince(start), c.maxMs + 1500);
        // Only the good exchange posts, and the bad one leaves its store empty.
        EXPECT_EQ(Posts(), std::vector<uintptr_t>{next == SERVER_FETCH_NOTICE ? SERVER_NOTICE : SERVER_NEW_VERSION});
        if (c.request == SERVER_FETCH_NOTICE)
            EXPECT_TRUE(server->StoredNotice().line.empty());
        else
            EXPECT_EQ(server->StoredVersionReply().newestVersion, 0);
    }
}

TEST(ServiceFrames, ReceiveAcrossPiecesAndRefuse)
{
    // A type 205 frame with 1675 bytes of 7, followed by five bytes of 9.
    Bytes frame = Frame(205, Bytes(1675, 7));
    frame.resize(frame.size() + 5, 9); // bytes after the frame are not the frame's
    struct Case {
        const char* name;
        size_t piece; // bytes per receive
        size_t available; // then the peer closes
        size_t expected; // the result
    };
    // A byte at a time returns exactly 17 + 1675, reading nothing past the frame. Bigger pieces
    // return frame.size(), which counts the five trailing bytes taken in the same receive. A close
    // before the header or inside the payload returns 0.
    const Case cases[] = {
        {"one receive", 4096, frame.size(), frame.size()},
        {"a byte at a time", 1, frame.size(), 17 + 1675},
        {"seventeen at a time", 17, frame.size(), frame.size()},
        {"closed before the header", 7, 16, 0},
        {"closed inside the payload", 100, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t at = 0;
        ServiceReceive receive = [&](uint8_t* buffer, size_t capacity, size_t& received) {
            // Hands out at most piece bytes, never more than capacity or what remains of
            // available. Once nothing remains it reports Closed.
            received = std::min({c.piece, capacity, c.available - at});
            if (received == 0)
                return NetStatus::Closed;
            std::memcpy(buffer, frame.data() + at, received);
            at += received;
            return NetStatus::Ok;
        };
        ServiceFrameHeader h;
        uint8_t payload[kServiceMaxPayloadBytes];
        size_t length = 0;
        const size_t got = ReceiveServiceFrame(receive, h, payload, length);
        EXPECT_EQ(got, c.expected);
        // Type, length and payload are checked only when a frame was returned.
        if (c.expected) {
            EXPECT_EQ(h.type, 205);
            EXPECT_EQ(length, 1675u);
            EXPECT_TRUE(std::all_of(payload, payload + length, [](uint8_t b) { return b == 7; }));
        }
    }
    // The largest frame that fits, and one byte more.
    ServiceFrameHeader h;
    Bytes largest = Frame(201, Bytes(kServiceMaxPayloadBytes, 1));
    // A payload of exactly kServiceMaxPayloadBytes parses as complete.
    EXPECT_EQ(ParseServiceFrame(largest.data(), largest.size(), h), ServiceFrameState::Complete);
    Bytes over = Frame(201, Bytes(kServiceMaxPayloadBytes + 1, 1));
    // With the whole 17-byte header in hand, the oversized length is refused before any payload
    // arrives. With 16 bytes the header is not yet whole, so more is needed.
    EXPECT_EQ(ParseServiceFrame(over.data(), 17, h), ServiceFrameState::Refused);
    EXPECT_EQ(ParseServiceFrame(over.data(), 16, h), ServiceFrameState::NeedMore);
}

TEST(ServiceFrames, SendRefusesAPayloadLongerThanTheBuffer)
{
    TcpConnection none;
    const Bytes big(kServiceMaxPayloadBytes + 1, 0);
    // The connection is never opened; the send must still fail for a payload one byte over the
    // limit.
    EXPECT_FALSE(SendServiceFrame(201, big.data(), big.size(), none, 100));
}

// --- The main window's side ---

TEST(ServerNotify, ShownVersionInTenths)
{
    struct Case {
        uint32_t wire;
        int offsetTenths;
        int tenths;
    };
    // The cases fit rounding wire/10 to the nearest whole, halves up, then subtracting
    // offsetTenths. So 855 gives 86 - 5 = 81, 854 gives 85 - 5 = 80, 65535 gives 6554 - 5 = 6549,
    // and 0 with 34 gives -34.
    const Case cases[] = {
        {901, 5, 85}, {840, 5, 79}, {840, 34, 50}, {855, 5, 81}, {854, 5, 80}, {1000, 5, 95}, {0, 34, -34}, {65535, 5, 6549},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShownVersionTenths(c.wire, c.offsetTenths), c.tenths) << c.wire << " " << c.offsetTenths;
}

TEST(ServerNotify, QuestionTextTakesOnlyANumberThenAText)
{
    struct Case {
        const char16_t* format;
        std::optional<std::u16string> text;
    };
    // A format is accepted only with exactly one %.1f followed by one %s, whatever the wording
    // around them. Other orders, counts or conversions give no text. 901 with offset 5 shows as
    // 8.5.
    const Case cases[] = {
        {u"Zendra %.1f is available.\\n%s", u"Zendra 8.5 is available.\\nFaster"},
        {u"Zendra %.1f ist erschienen: %s", u"Zendra 8.5 ist erschienen: Faster"},
        {u"%s %.1f", std::nullopt},
        {u"%.1f", std::nullopt},
        {u"%.1f %s %s", std::nullopt},
        {u"%d %s", std::nullopt},
        {u"%.1f %n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatNewVersionText(c.format, 901, 5, u"Faster"), c.text) << Utf16ToUtf8(c.format);
}

TEST(ServerNotify, OnlyWebAddressesAreOpened)
{
    struct Case {
        const char16_t* text;
        bool web;
    };
    // Only http or https, in any letter case, with a non-empty host and no blank, line break or
    // U+0085 anywhere. A leading blank or a dash is refused too.
    const Case cases[] = {
        {u"http://zendra.example.org", true}, {u"https://zendra.example.org/news?id=3#top", true},
        {u"HTTPS://ZENDRA.EXAMPLE.ORG/", true}, {u"http", false}, {u"http://", false}, {u"https:///etc/passwd", false},
        {u"file:///etc/passwd", false}, {u"ftp://example.org/", false}, {u"javascript:alert(1)", false},
        {u"--help", false}, {u" http://x", false}, {u"http://x y", false}, {u"http://x\ny", false}, {u"", false},
        {u"http://x\u0085", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsWebAddress(c.text), c.web) << Utf16ToUtf8(c.text);

    // The opener gets the address as its one argument; anything else never reaches it.
    test::TestFolder dir;
    const std::string log = dir.Native() + "/args";
    const std::string script = dir.Native() + "/opener";
    // The script appends its argument count and then each argument to the log, each followed by
    // '|'.
    ASSERT_TRUE(test::WriteText(dir.Path(u"opener"), "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" + log + "'\n"));
    ASSERT_EQ(std::system(("chmod +x '" + script + "'").c_str()), 0);
    SetShellOpener(script);
    // Neither non-web text may reach the opener, so the log ends up holding only the third call.
    EXPECT_FALSE(OpenWebAddress(u"file:///etc/passwd"));
    EXPECT_FALSE(OpenWebAddress(u"-x http://a"));
    EXPECT_TRUE(OpenWebAddress(u"https://zendra.example.org/a?b=1;c"));
    // The opener runs on its own: wait (a hang guard) for its line.
    const std::string expected = "1|https://zendra.example.org/a?b=1;c|";
    // Polls every 50 ms, at most 600 times, which is thirty seconds.
    for (int i = 0; i < 600 && test::ReadText(dir.Path(u"args")) != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Cleared before the final check, so a failure leaves no opener configured for later tests.
    SetShellOpener("");
    EXPECT_EQ(test::ReadText(dir.Path(u"args")), expected);
}

class ServerNotifyTest : public ServerThreadTest {
protected:
    // Static so the capture-free text-source lambda can return it. Cases change it, and the case
    // test restores it at the end.
    static inline const char16_t* s_productPage = u"https://zendra.example.org/product";
    std::vector<std::u16string> boxes;
    std::vector<std::u16string> opened;
    // The value the messageBox hook returns: 6 yes, 7 no, 2 closed and -1 no box, as the cases
    // name them.
    int answer = 6;

    void SetUp() override
    {
        ServerThreadTest::SetUp();
        // Returns the question format and the product page under their keys, and any other key
        // unchanged.
        SetUiTextSource([](const char16_t* key) -> const char16_t* {
            if (std::u16string_view(key) == u"newversionfind")
                return u"Zendra %.1f is available.\\n%s\\nDo you want to visit the download page?";
            if (std::u16string_view(key) == u"productpage")
                return s_productPage;
            return key;
        });
    }
    void TearDown() override
    {
        SetUiTextSource(nullptr);
        ServerThreadTest::TearDown();
    }

    ServerNotifyContext Context(int offsetTenths)
    {
        ServerNotifyContext c;
        c.server = &*server;
        c.versionOffsetTenths = offsetTenths;
        // Every box text and opened address is recorded instead of shown or opened, and each box's
        // kind and buttons are checked.
        c.hooks.messageBox = [this](const char16_t* text, int kind, int buttons) {
            EXPECT_EQ(kind, kMbInformation);
            // Escape ends it as its close button does (2, asked again): No would silence the
            // version for good.
            EXPECT_EQ(buttons, kMbYesNo | kMbEscapeCloses);
            boxes.push_back(text);
            return answer;
        };
        c.hooks.openUrl = [this](StringView16 url) {
            opened.emplace_back(url);
            return true;
        };
        return c;
    }

    void ReceiveVersion(uint16_t newest)
    {
        // Runs a fresh thread through one version check answered with newest. It asserts a single
        // post, leaving the reply stored for HandleServerNotify.
        service.Add({Frame(201, VersionPayload(newest, u"Faster")), false});
        server.emplace();
        StartThread(Loopback());
        server->Post(WM_SERVER_NOTIFY, SERVER_CHECK_VERSION);
        Finish();
        ASSERT_EQ(Posts().size(), 1u);
    }
};

TEST_F(ServerNotifyTest, NewVersionQuestionAndAnswers)
{
    struct Case {
        const char* name;
        int answer;
        const char16_t* productPage;
        std::vector<std::u16string> opened;
        uint32_t lastCheck; // afterwards
    };
    // LastCheckVersion starts at 840. Only No writes the offered 901, and only Yes with a web
    // address opens the page.
    const Case cases[] = {
        {"Yes opens the product page", 6, u"https://zendra.example.org/product", {u"https://zendra.example.org/product"},
            840},
        {"Yes with a page that is no web address", 6, u"file:///etc/passwd", {}, 840},
        {"No stores the version", 7, u"https://zendra.example.org/product", {}, 901},
        {"closed", 2, u"https://zendra.example.org/product", {}, 840},
        {"no box", -1, u"https://zendra.example.org/product", {}, 840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(WriteRegistryDword(u"Program", u"LastCheckVersion", 840), 1);
        ReceiveVersion(901);
        boxes.clear();
        opened.clear();
        answer = c.answer;
        s_productPage = c.productPage;
        // 901 with offset 5 shows as 8.5 in the question.
        EXPECT_EQ(HandleServerNotify(SERVER_NEW_VERSION, Context(5)), 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], u"Zendra 8.5 is available.\\nFaster\\nDo you want to visit the download page?");
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(ReadRegistryDword(u"Program", u"LastCheckVersion", 0, 1), c.lastCheck);
        // Cleared so the next case's ReceiveVersion sees exactly one post.
        rec.notifies.clear();
    }
    s_productPage = u"https://zendra.example.org/product";
}

TEST_F(ServerNotifyTest, UncheckedTranslationFallsBackAndNoVersionAsksNothing)
{
    // Nothing stored yet: no question.
    EXPECT_EQ(HandleServerNotify(SERVER_NEW_VERSION, Context(5)), 0);
    EXPECT_TRUE(boxes.empty());

    // 1000 with offset 34 shows as 6.6.
    ReceiveVersion(1000);
    // A format that fails the check, so the question falls back to a text that reads the same as
    // the default one.
    SetUiTextSource([](const char16_t* key) -> const char16_t* {
        return std::u16string_view(key) == u"newversionfind" ? u"%s %s %n" : key;
    });
    answer = 7;
    HandleServerNotify(SERVER_NEW_VERSION, Context(34));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Zendra 6.6 is available.\\nFaster\\nDo you want to visit the download page?");
}

TEST_F(ServerNotifyTest, NoticeGoesToTheAlbum)
{
    service.Add({Frame(205, NoticePayload()), false});
    // An 11-byte notice with flag 0 and no line, taken by the second thread below.
    service.Add({Frame(205, Bytes(11, 0)), false}); // no line
    StartThread(Loopback());
    server->Post(WM_SERVER_NOTIFY, SERVER_FETCH_NOTICE);
    Finish();

    std::vector<ServerNotice> shown;
    ServerNotifyContext c = Context(5);
    // Without an album page nothing happens.
    HandleServerNotify(SERVER_NOTICE, c);
    // The call just above had no album and showed nothing. Only with an album set is the notice
    // handed over, and no box appears either way.
    c.album = [&](const ServerNotice& n) { shown.push_back(n); };
    HandleServerNotify(SERVER_NOTICE, c);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].line, u"New filters are out");
    EXPECT_EQ(shown[0].message, u"Version 9 brings twelve new filters.");
    EXPECT_EQ(shown[0].webAddress, u"https://zendra.example.org/news");
    EXPECT_TRUE(boxes.empty());

    // A notice without a line gives the album nothing to show.
    server.emplace();
    StartThread(Loopback());
    server->Post(WM_SERVER_NOTIFY, SERVER_FETCH_NOTICE);
    Finish();
    // The stored notice now has no line, so the album is not called again.
    HandleServerNotify(SERVER_NOTICE, c);
    EXPECT_EQ(shown.size(), 1u);
}

} // namespace

TEST(ServerNotify, NoticeClickOffersOnlyWebAddresses)
{
    struct Case {
        const char16_t* address;
        int buttons;
        int answer;
        bool opened;
    };
    // An empty or non-web address gets OK only and is never opened. A web address gets Yes/No and
    // opens only on 6. The return value is always the box's answer.
    const Case cases[] = {
        {u"", kMbOk, 1, false},
        {u"http", kMbOk, 1, false},
        {u"https://x", kMbYesNo, 6, true},
        {u"https://x", kMbYesNo, 7, false},
        {u"https://x", kMbYesNo, -1, false},
        {u"file:///etc/passwd", kMbOk, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.address));
        ServerNotice notice;
        notice.line = u"line";
        notice.message = u"the message";
        notice.webAddress = c.address;
        std::vector<std::u16string> opened;
        int shownButtons = 0;
        ServerNotifyHooks hooks;
        hooks.messageBox = [&](const char16_t* text, int kind, int buttons) {
            EXPECT_EQ(std::u16string_view(text), u"the message");
            EXPECT_EQ(kind, kMbInformation);
            shownButtons = buttons;
            return c.answer;
        };
        hooks.openUrl = [&](StringView16 url) {
            opened.emplace_back(url);
            return true;
        };
        EXPECT_EQ(ShowNoticeMessage(notice, hooks), c.answer);
        EXPECT_EQ(shownButtons, c.buttons);
        EXPECT_EQ(opened, c.opened ? std::vector<std::u16string>{c.address} : std::vector<std::u16string>{});
    }
}

TEST(ServerNotice, ItsWebAddressOpensWithoutWaitingForTheOpenerAndKeepsItsTalkAway)
{
    // A desktop without a browser: xdg-open takes a second, complains on its streams and fails.
    // Yes on the notice must neither hold the program until then nor let the complaint reach the
    // terminal it was started from.
    test::TestFolder dir;
    ServerNotice notice;
    notice.line = u"line";
    notice.message = u"the message";
    notice.webAddress = u"https://zendra.example.org/notice";
    ServerNotifyHooks hooks;
    // Answers Yes, so the address is handed to the opener.
    hooks.messageBox = [](const char16_t*, int, int) { return 6; };
    std::string opened, talk;
    bool endedBeforeReturn = true;
    {
        // The opener is in place only inside this block, and everything it records is read out
        // before the block ends.
        test::FakeDesktopOpener opener(dir.Native(), "1");
        EXPECT_EQ(ShowNoticeMessage(notice, hooks), 6);
        // Read right after the return: an opener still running shows the call did not wait for it.
        endedBeforeReturn = opener.HasEnded();
        // The opener must finish before what it received and what reached our standard error are
        // read.
        EXPECT_TRUE(opener.WaitEnded());
        opened = opener.Opened();
        talk = opener.OurStderr();
    }
    EXPECT_FALSE(endedBeforeReturn) << "the answer waited for the opener";
    EXPECT_EQ(talk, "") << "the opener's complaint reached our standard error";
    EXPECT_EQ(opened, "https://zendra.example.org/notice\n");
}
