// The server thread: usage events queued and sent, the version check and the notice fetch.
#include "app/ServerThread.h"

#include "imaging/DocStream.h"

#include "ui/Registry.h"
#include "platform/Window.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>

using platform::NetStatus;
using platform::String16;
using platform::TcpConnection;

// The one thread object. ServerNotifyContext points at it by default.
CServerThread theServerThread;

namespace {

// Taken at static initialization; CacheBreaker counts milliseconds from here.
const auto kProcessStart = std::chrono::steady_clock::now();

// The property the collector files the hits under.
constexpr char kPropertyId[] = "UA-58204173-2";
constexpr char kProductName[] = "Zendra";
// The version request's free text field; the local service may log it.
constexpr char kRequestText[] = "Zendra for Linux";


// A UTF-16LE text of at most `units` code units starting at `offset`, up to its first zero.
String16 ReadText(const uint8_t* bytes, size_t offset, size_t units)
{
    // Reads 2 bytes per unit from byte `offset`, so the caller keeps offset + 2 * units inside the
    // buffer. Stopping at `units` bounds a field with no zero.
    String16 text;
    for (size_t i = 0; i < units; ++i) {
        char16_t c = GetU16(bytes + offset + 2 * i);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

// Clears the last code unit of a text field, so that a reader always finds an end inside it.
void Terminate(uint8_t* bytes, size_t fieldOffset, size_t fieldBytes)
{
    // These are the field's last two bytes, so fieldBytes must be even and at least 2.
    bytes[fieldOffset + fieldBytes - 2] = 0;
    bytes[fieldOffset + fieldBytes - 1] = 0;
}

// Encodes blanks as %20, as the collector wants the category.
std::string EncodeBlanks(const std::string& text)
{
    // Only the blank is escaped; every other character is copied as it is.
    std::string out;
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

} // namespace

// --- Frames ---

void EncodeServiceFrameHeader(uint16_t type, uint32_t length, uint8_t (&out)[kServiceFrameHeaderBytes])
{
    // 17 bytes: magic at 0, type at 4, length at 6, a zero byte at 10, the length again at 11 and
    // two zero bytes at 15.
    std::memcpy(out, "SENT", 4);
    PutU16(out + 4, type);
    PutU32(out + 6, length);
    out[10] = 0;
    PutU32(out + 11, length);
    PutU16(out + 15, 0);
}

ServiceFrameHeader DecodeServiceFrameHeader(const uint8_t* bytes)
{
    // Fills every field as read. ParseServiceFrame looks only at `length`.
    ServiceFrameHeader h;
    std::memcpy(h.magic, bytes, 4);
    h.type = GetU16(bytes + 4);
    h.length = GetU32(bytes + 6);
    h.zero1 = bytes[10];
    h.length2 = GetU32(bytes + 11);
    h.zero2 = GetU16(bytes + 15);
    return h;
}

ServiceFrameState ParseServiceFrame(const uint8_t* data, size_t size, ServiceFrameHeader& header)
{
    // NeedMore until the whole header is in, then until `length` payload bytes follow it. With 20
    // bytes received and a length of 10, only 3 payload bytes are in, so the result is NeedMore.
    if (size < kServiceFrameHeaderBytes)
        return ServiceFrameState::NeedMore;
    header = DecodeServiceFrameHeader(data);
    // The peer's length never sizes a copy: a frame must fit the one buffer.
    if (header.length > kServiceMaxPayloadBytes)
        return ServiceFrameState::Refused;
    // No underflow: size is at least the header's size here.
    if (size - kServiceFrameHeaderBytes < header.length)
        return ServiceFrameState::NeedMore;
    return ServiceFrameState::Complete;
}

size_t ReceiveServiceFrame(const ServiceReceive& receive, ServiceFrameHeader& header, uint8_t* payload,
                           size_t& payloadLength)
{
    // Reads into one stack buffer until a frame is complete. Any status but Ok, a read of 0 bytes,
    // or a count larger than the space offered ends it with 0. On success it returns all bytes
    // received, which may run past the frame; those are dropped. `payload` needs room for
    // kServiceMaxPayloadBytes.
    payloadLength = 0;
    uint8_t buffer[kServiceFrameBufferBytes];
    size_t have = 0;
    // A whole frame always fits, so the buffer cannot fill before the frame is complete.
    while (have < sizeof(buffer)) {
        size_t got = 0;
        if (receive(buffer + have, sizeof(buffer) - have, got) != NetStatus::Ok || got == 0 ||
            got > sizeof(buffer) - have)
            return 0;
        have += got;
        switch (ParseServiceFrame(buffer, have, header)) {
        case ServiceFrameState::NeedMore:
            continue;
        case ServiceFrameState::Refused:
            return 0;
        case ServiceFrameState::Complete:
            std::memcpy(payload, buffer + kServiceFrameHeaderBytes, header.length);
            payloadLength = header.length;
            return have;
        }
    }
    return 0;
}

size_t ReceiveServiceFrame(TcpConnection& socket, int timeoutMs, ServiceFrameHeader& header, uint8_t* payload,
                           size_t& payloadLength)
{
    // One time limit for the whole frame: a peer that sends a byte now and then cannot hold on.
    using Clock = std::chrono::steady_clock;
    // A negative limit counts as 0, so the first read already finds no time left and the frame
    // fails.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    ServiceReceive receive = [&](uint8_t* buffer, size_t capacity, size_t& received) {
        // Each read gets what is left: with a 3000 ms limit and 1200 ms spent, the next Receive
        // waits at most 1800 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return NetStatus::TimedOut;
        return socket.Receive(buffer, capacity, received, static_cast<int>(left));
    };
    return ReceiveServiceFrame(receive, header, payload, payloadLength);
}

bool SendServiceFrame(uint16_t type, const uint8_t* payload, size_t length, TcpConnection& socket, int timeoutMs)
{
    // The whole frame is built in one buffer and sent with a single SendAll. A payload over the
    // maximum, or a length without data, sends nothing.
    if (length > kServiceMaxPayloadBytes || (length > 0 && !payload))
        return false;
    uint8_t frame[kServiceFrameBufferBytes];
    uint8_t header[kServiceFrameHeaderBytes];
    EncodeServiceFrameHeader(type, static_cast<uint32_t>(length), header);
    std::memcpy(frame, header, sizeof(header));
    if (length > 0)
        std::memcpy(frame + sizeof(header), payload, length);
    return socket.SendAll(frame, sizeof(header) + length, timeoutMs) == NetStatus::Ok;
}

VersionReply DecodeVersionReply(const std::array<uint8_t, kVersionReplyBytes>& bytes)
{
    VersionReply reply;
    // The first 2 bytes hold the newest version; the text fills the rest, up to its first zero.
    reply.newestVersion = GetU16(bytes.data());
    reply.text = ReadText(bytes.data(), 2, (kVersionReplyBytes - 2) / 2);
    return reply;
}

namespace {

// Notice layout: byte 0 is the flag and bytes 1 to 10 are not read. Then come the line, the
// message and the web address in turn. The assertions keep the three fields touching and ending
// exactly at kNoticeBytes, which is 1675.
constexpr size_t kNoticeLineOffset = 11, kNoticeLineBytes = 128;
constexpr size_t kNoticeMessageOffset = 139, kNoticeMessageBytes = 1024;
constexpr size_t kNoticeAddressOffset = 1163, kNoticeAddressBytes = 512;
static_assert(kNoticeAddressOffset + kNoticeAddressBytes == kNoticeBytes);
static_assert(kNoticeMessageOffset + kNoticeMessageBytes == kNoticeAddressOffset);
static_assert(kNoticeLineOffset + kNoticeLineBytes == kNoticeMessageOffset);

} // namespace

void StoreVersionReply(const uint8_t* payload, size_t length, std::array<uint8_t, kVersionReplyBytes>& out)
{
    // Zeroed first: a short payload leaves the rest zero, a long one is cut to the array's size,
    // and a null one gives all zeros. The text field is then ended at its last unit.
    out.fill(0);
    if (payload)
        std::memcpy(out.data(), payload, std::min(length, kVersionReplyBytes));
    Terminate(out.data(), 2, kVersionReplyBytes - 2);
}

void StoreNotice(const uint8_t* payload, size_t length, std::array<uint8_t, kNoticeBytes>& out)
{
    out.fill(0);
    if (payload)
        std::memcpy(out.data(), payload, std::min(length, kNoticeBytes));
    // Each of the three texts ends inside its own field, so DecodeNotice never reads one text into
    // the next.
    Terminate(out.data(), kNoticeLineOffset, kNoticeLineBytes);
    Terminate(out.data(), kNoticeMessageOffset, kNoticeMessageBytes);
    Terminate(out.data(), kNoticeAddressOffset, kNoticeAddressBytes);
}

ServerNotice DecodeNotice(const std::array<uint8_t, kNoticeBytes>& bytes)
{
    ServerNotice notice;
    notice.flag = bytes[0];
    notice.line = ReadText(bytes.data(), kNoticeLineOffset, kNoticeLineBytes / 2);
    notice.message = ReadText(bytes.data(), kNoticeMessageOffset, kNoticeMessageBytes / 2);
    notice.webAddress = ReadText(bytes.data(), kNoticeAddressOffset, kNoticeAddressBytes / 2);
    return notice;
}

// --- Usage events ---

std::optional<std::string> HttpGet(const std::string& url, int timeoutMs, const platform::NetCancel* cancel)
{
    platform::HttpReply reply;
    if (!platform::HttpGet(url, timeoutMs, reply, cancel))
        return std::nullopt;
    // nullopt for any failure; otherwise the body is moved out of the reply.
    return std::move(reply.body);
}

std::string FormatEventUrl(const std::string& collectorHost, const AnalyticsEvent& event, uint32_t clientNumber,
                           uint32_t z, const std::string& scheme)
{
    // Only the category is escaped; the action and label go in as UTF-8 as they are. `z` makes
    // each address different.
    std::string url = scheme + "://" + collectorHost + "/collect?v=1&tid=" + kPropertyId;
    url += "&cid=" + std::to_string(clientNumber);
    url += "&t=event&ec=" + EncodeBlanks(kProductName);
    url += "&ea=" + platform::Utf16ToUtf8(platform::BufferView(event.action));
    url += "&el=" + platform::Utf16ToUtf8(platform::BufferView(event.label));
    url += "&ev=" + std::to_string(event.value);
    url += "&z=" + std::to_string(z);
    return url;
}

uint32_t RunClientNumber()
{
    // Drawn once per run, on the first call. A 0 is drawn again, so the number is never 0.
    static const uint32_t number = [] {
        std::random_device device;
        uint32_t n = 0;
        while (n == 0)
            n = device();
        return n;
    }();
    return number;
}

UsageConsent ReadUsageConsent()
{
    const uint32_t value = ReadRegistryDword(u"Program", u"UsageEvents", 0, 1);
    // 1 is agreed, 2 is declined, and any other stored value counts as not asked.
    return value == 1 ? UsageConsent::Agreed : value == 2 ? UsageConsent::Declined : UsageConsent::NotAsked;
}

void WriteUsageConsent(UsageConsent consent)
{
    WriteRegistryDword(u"Program", u"UsageEvents", static_cast<uint32_t>(consent));
}

uint32_t CacheBreaker()
{
    const auto seconds = static_cast<uint64_t>(std::time(nullptr));
    const auto ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProcessStart)
            .count());
    // Seconds of the clock modulo 100000, times 100, plus hundredths of the millisecond counter.
    // At 4200123 seconds and 45678 ms this gives 123 * 100 + 67 = 12367. The result stays below
    // 10,000,000.
    return static_cast<uint32_t>((seconds % 100000) * 100 + (ms % 1000) / 10);
}

ServerSettings ReadServerSettings()
{
    ServerSettings s;
    // A failed or empty read keeps the ServerSettings default. text[0] is cleared between the
    // reads, so a second read that writes nothing cannot leave the collector host to be taken as
    // the service host. A port outside 1..65535 is ignored.
    char16_t text[256] = {};
    if (ReadRegistryString(u"Server", u"CollectorHost", nullptr, text, 256, 0) && text[0])
        s.collectorHost = platform::Utf16ToUtf8(platform::BufferView(text));
    text[0] = 0;
    if (ReadRegistryString(u"Server", u"ServiceHost", nullptr, text, 256, 0) && text[0])
        s.serviceHost = platform::Utf16ToUtf8(platform::BufferView(text));
    uint32_t port = ReadRegistryDword(u"Server", u"ServicePort", s.servicePort, 0);
    if (port >= 1 && port <= 65535)
        s.servicePort = static_cast<uint16_t>(port);
    return s;
}

// --- The thread ---

CServerThread::CServerThread() = default;

// Stops the thread with Stop's default waits.
CServerThread::~CServerThread() { Stop(); }

void CServerThread::Settle(const std::atomic<int32_t>& editionFlag)
{
    Settle(editionFlag, ReadServerSettings());
}

void CServerThread::Settle(const std::atomic<int32_t>& editionFlag, const ServerSettings& settings)
{
    // Ignored while the thread runs. Only the flag's address is kept and SendQueuedEvents reads it
    // later, so the caller's atomic must outlive the thread. With the flag at 0 the thread is on
    // unless AllowUpgrade says otherwise. Events need the stored consent to be Agreed.
    if (IsRunning())
        return;
    m_editionFlag.store(&editionFlag, std::memory_order_release);
    m_settings = settings;
    // Settled here, on the caller's thread, before any event can be queued.
    int enabled = editionFlag.load(std::memory_order_acquire) == 0 ? 1 : 0;
    enabled = static_cast<int>(ReadRegistryDword(u"", u"AllowUpgrade", static_cast<uint32_t>(enabled), 0));
    m_enabled.store(enabled, std::memory_order_release);
    m_eventsAllowed.store(ReadUsageConsent() == UsageConsent::Agreed, std::memory_order_release);
}

bool CServerThread::Start()
{
    // Without a Settle there is no flag, and nothing starts. The cancel left set by an earlier
    // Stop is cleared here; otherwise every network wait of the new run would end at once.
    if (IsRunning() || !m_editionFlag.load(std::memory_order_acquire))
        return false;
    m_cancel.Reset();
    return Thread::Start();
}

bool CServerThread::Start(const std::atomic<int32_t>& editionFlag)
{
    return Start(editionFlag, ReadServerSettings());
}

bool CServerThread::Start(const std::atomic<int32_t>& editionFlag, const ServerSettings& settings)
{
    if (IsRunning())
        return false;
    Settle(editionFlag, settings);
    return Start();
}

bool CServerThread::Stop(uint32_t graceMs, uint32_t limitMs)
{
    // Asks the thread to quit and waits `graceMs`. Then it cancels the network waits and waits up
    // to `limitMs` more; false means the thread still had not ended.
    if (IsRunning())
        PostQuit();
    if (Join(graceMs))
        return true;
    // What is left is not worth a longer wait: every network wait ends at once from here on.
    m_cancel.Cancel();
    return Join(limitMs);
}

void CServerThread::SetMainWindow(std::shared_ptr<platform::WindowPoster> poster)
{
    std::lock_guard<std::mutex> lock(m_windowLock);
    m_mainWindow = std::move(poster);
}

bool CServerThread::PostToMainWindow(uintptr_t code)
{
    // The pointer is copied under the lock and the post happens outside it. The poster stays alive
    // for the post even if SetMainWindow replaces it meanwhile. No window gives false.
    std::shared_ptr<platform::WindowPoster> window;
    {
        std::lock_guard<std::mutex> lock(m_windowLock);
        window = m_mainWindow;
    }
    return window && window->PostMessage(WM_SERVER_NOTIFY, code, 0);
}

void CServerThread::QueueEvent(const char16_t* label, int32_t value)
{
    // Queued even while the thread is off or events are not allowed; a null label gives an empty
    // one. Only an enabled thread is woken to send.
    AnalyticsEvent event;
    platform::CopyText(event.action, u"Register");
    platform::CopyText(event.label, label ? platform::StringView16(label) : platform::StringView16());
    event.value = value;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_events.push_back(event);
    }
    if (Enabled())
        Post(WM_SERVER_NOTIFY, SERVER_SEND_EVENTS, 0);
}

void CServerThread::AllowEvents(bool allowed)
{
    // A yes given later wakes a running thread for the events queued so far.
    m_eventsAllowed.store(allowed, std::memory_order_release);
    if (allowed && Enabled() && IsRunning())
        Post(WM_SERVER_NOTIFY, SERVER_SEND_EVENTS, 0);
}

size_t CServerThread::QueuedEventCount() const
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_events.size();
}

bool CServerThread::PopEvent(AnalyticsEvent& out)
{
    // First in, first out.
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_events.empty())
        return false;
    out = m_events.front();
    m_events.pop_front();
    return true;
}

std::array<uint8_t, kVersionReplyBytes> CServerThread::VersionReplyBytes() const
{
    // A copy taken under the lock, so the reader never sees a half-stored reply.
    std::lock_guard<std::mutex> lock(m_replyLock);
    return m_versionReply;
}

std::array<uint8_t, kNoticeBytes> CServerThread::NoticeBytes() const
{
    std::lock_guard<std::mutex> lock(m_replyLock);
    return m_notice;
}

void CServerThread::OnMessage(const platform::ThreadMessage& message)
{
    if (message.id == WM_SERVER_NOTIFY)
        OnServerMessage(message.wParam, message.lParam);
}

void CServerThread::OnServerMessage(uintptr_t wParam, intptr_t)
{
    // A disabled thread ignores every request, and unknown codes are ignored too.
    if (!Enabled())
        return;
    switch (wParam) {
    case SERVER_CHECK_VERSION:
        CheckForNewVersion();
        break;
    case SERVER_FETCH_NOTICE:
        FetchNotice();
        break;
    case SERVER_SEND_EVENTS:
        SendQueuedEvents();
        break;
    default:
        break;
    }
}

void CServerThread::SendQueuedEvents()
{
    const std::atomic<int32_t>* flag = m_editionFlag.load(std::memory_order_acquire);
    // A nonzero edition flag keeps every event queued.
    if (flag && flag->load(std::memory_order_acquire) != 0)
        return; // the events stay queued
    // Not without the user's yes; they stay queued for an answer given later in this run.
    if (!EventsAllowed())
        return;
    // One client number serves the whole run, with a fresh cache breaker for each hit. Each event
    // is popped before its request, so a failed request loses it.
    const uint32_t client = RunClientNumber();
    AnalyticsEvent event;
    while (PopEvent(event)) {
        // The reply means nothing to the program.
        HttpGet(FormatEventUrl(m_settings.collectorHost, event, client, CacheBreaker(), m_settings.collectorScheme),
                m_settings.httpTimeoutMs, &m_cancel);
    }
}

bool CServerThread::Exchange(uint16_t type, const uint8_t* request, size_t requestLength, ServiceFrameHeader& header,
                             uint8_t* payload, size_t& payloadLength)
{
    // One connection per exchange, closed when it is over.
    TcpConnection socket;
    // The shared cancel lets Stop end a connect, send or receive early. The steps run in order and
    // stop at the first failure.
    socket.SetCancel(&m_cancel);
    return socket.Connect(m_settings.serviceHost, m_settings.servicePort, m_settings.connectTimeoutMs) ==
               NetStatus::Ok &&
           SendServiceFrame(type, request, requestLength, socket, m_settings.ioTimeoutMs) &&
           ReceiveServiceFrame(socket, m_settings.ioTimeoutMs, header, payload, payloadLength) != 0;
}

void CServerThread::CheckForNewVersion()
{
    // The wire holds 16 bits.
    const uint32_t lastCheck = ReadRegistryDword(u"Program", u"LastCheckVersion", kMinimumCheckVersion, 1);
    // The registry value is held between kMinimumCheckVersion and 65535, so a stored 70000 is sent
    // as 65535.
    const uint16_t current = static_cast<uint16_t>(std::min<uint32_t>(std::max(kMinimumCheckVersion, lastCheck), 65535));
    uint8_t request[kVersionRequestBytes] = {};
    PutU16(request, kProductNumber);
    PutU16(request + 2, current);
    // The request holds the product number, this version, then the text without its zero; the rest
    // of the request stays zero.
    std::memcpy(request + 4, kRequestText, sizeof(kRequestText) - 1);
    ServiceFrameHeader header;
    uint8_t payload[kServiceMaxPayloadBytes];
    size_t length = 0;
    if (!Exchange(kServiceTypeVersion, request, sizeof(request), header, payload, length))
        return;
    // Only a version reply of at least 2 bytes that names a newer version goes on.
    if (header.type != kServiceTypeVersion || length < 2 || GetU16(payload) <= current)
        return;
    {
        std::lock_guard<std::mutex> lock(m_windowLock);
        // With no main window, the reply is not even stored.
        if (!m_mainWindow)
            return;
    }
    {
        // Stored before the post, so the UI thread finds it when the message arrives.
        std::lock_guard<std::mutex> lock(m_replyLock);
        StoreVersionReply(payload, length, m_versionReply);
    }
    PostToMainWindow(SERVER_NEW_VERSION);
}

void CServerThread::FetchNotice()
{
    ServiceFrameHeader header;
    uint8_t payload[kServiceMaxPayloadBytes];
    size_t length = 0;
    if (!Exchange(kServiceTypeNotice, nullptr, 0, header, payload, length))
        return;
    // Any notice reply is stored and reported, even an empty one. HandleServerNotify passes on
    // only a notice with a line.
    if (header.type != kServiceTypeNotice)
        return;
    {
        std::lock_guard<std::mutex> lock(m_replyLock);
        StoreNotice(payload, length, m_notice);
    }
    PostToMainWindow(SERVER_NOTICE);
}
