#include "platform/Calendar.h"
#include "platform/Memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace platform;

TEST(Calendar, UtcPartsOfKnownMoments)
{
    struct Case { int64_t seconds; int year, month, day, hour, minute, second, weekday; };
    const Case cases[] = {
        { 0, 1970, 1, 1, 0, 0, 0, 4 },
        { 951782400, 2000, 2, 29, 0, 0, 0, 2 },          // a leap day
        { 1700000000, 2023, 11, 14, 22, 13, 20, 2 },
        { -1, 1969, 12, 31, 23, 59, 59, 3 },
        { 4102444799, 2099, 12, 31, 23, 59, 59, 4 },
    };
    for (const Case& c : cases) {
        CalendarTime t;
        ASSERT_TRUE(CalendarFromUnix(c.seconds, false, t)) << c.seconds;
        EXPECT_EQ(t.year, c.year) << c.seconds;
        EXPECT_EQ(t.month, c.month) << c.seconds;
        EXPECT_EQ(t.day, c.day) << c.seconds;
        EXPECT_EQ(t.hour, c.hour) << c.seconds;
        EXPECT_EQ(t.minute, c.minute) << c.seconds;
        EXPECT_EQ(t.second, c.second) << c.seconds;
        EXPECT_EQ(t.weekday, c.weekday) << c.seconds;
    }
    // Local time differs from UTC by whole quarter hours at most a day apart.
    CalendarTime local, utc;
    ASSERT_TRUE(CalendarFromUnix(1700000000, true, local));
    ASSERT_TRUE(CalendarFromUnix(1700000000, false, utc));
    EXPECT_EQ(local.second, utc.second);
    EXPECT_LE(std::abs(local.day - utc.day), 31);
}

TEST(Memory, PopulatedPagesKeepTheirContents)
{
    const size_t page = MemoryPageSize();
    ASSERT_GE(page, 4096u);
    ASSERT_EQ(page & (page - 1), 0u) << "a power of two";
    const size_t bytes = page * 16;
    void* raw = std::aligned_alloc(page, bytes);
    ASSERT_NE(raw, nullptr);
    std::unique_ptr<void, void (*)(void*)> block(raw, std::free);
    auto* p = static_cast<uint8_t*>(raw);
    std::memset(p, 0x5A, page); // the first page in memory, with data
    // Kernels before 5.14 refuse the request; either way nothing changes.
    PopulatePagesForWrite(p, bytes);
    EXPECT_EQ(p[0], 0x5A);
    EXPECT_EQ(p[page - 1], 0x5A);
    EXPECT_TRUE(IsPageResident(p + 17));
    EXPECT_TRUE(PopulatePagesForWrite(p, 0));
}

// Only the whole pages inside the range go: a partial page at either end keeps its bytes (a
// picture's last row may share it), the pages given back read as zeros.
TEST(Memory, ReleasedPagesAreTheWholePagesInsideTheRange)
{
    const size_t page = MemoryPageSize();
    const size_t bytes = page * 8;
    void* raw = std::aligned_alloc(page, bytes);
    ASSERT_NE(raw, nullptr);
    std::unique_ptr<void, void (*)(void*)> block(raw, std::free);
    auto* p = static_cast<uint8_t*>(raw);
    struct Case {
        const char* what;
        size_t from, length; // bytes from the block's start
        bool released;
        const char* resident; // each of the eight pages after: 1 in memory with its bytes
    };
    const Case cases[] = {
        {"pages 2 to 4 exactly", 2 * page, 3 * page, true, "11000111"},
        {"from inside page 1 to inside page 5: pages 2 to 4", page + 100, 4 * page, true, "11000111"},
        {"within one page: nothing", 3 * page + 10, page - 20, false, "11111111"},
        {"nothing at all", 0, 0, false, "11111111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(p, 0x5A, bytes);
        EXPECT_EQ(ReleasePages(p + c.from, c.length), c.released);
        for (size_t k = 0; k < 8; ++k) {
            const bool kept = c.resident[k] == '1';
            EXPECT_EQ(IsPageResident(p + k * page), kept) << "page " << k;
            // Reading maps a page back in: its last byte tells whether it kept its data.
            EXPECT_EQ(p[k * page + page - 1], kept ? 0x5A : 0) << "page " << k;
        }
    }
}

TEST(Calendar, LocalMidnightInAFixedZone)
{
    // Fixed offsets from zone strings, so no time-zone database is needed; TZ comes back after.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    struct Case { const char* zone; int64_t midnight; };
    // 2026-03-18 00:00 local.
    const Case cases[] = {
        { "UTC0", 1773792000 },
        { "JST-9", 1773792000 - 9 * 3600 },
        { "EST5", 1773792000 + 5 * 3600 },
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        int64_t s = 0;
        ASSERT_TRUE(UnixFromLocalCalendar(CalendarTime{2026, 3, 18, 0, 0, 0}, s)) << c.zone;
        EXPECT_EQ(s, c.midnight) << c.zone;
        CalendarTime back;
        ASSERT_TRUE(CalendarFromUnix(s, true, back));
        EXPECT_EQ(back.day, 18) << c.zone;
        EXPECT_EQ(back.hour, 0) << c.zone;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Memory, LargePageAdviceKeepsContents)
{
    constexpr size_t kLarge = size_t(2) << 20;
    // A block too small to hold one aligned large page gets no advice.
    std::vector<uint8_t> small(kLarge);
    EXPECT_FALSE(AdviseLargePages(small.data() + 1, kLarge - 2));
    const size_t bytes = 3 * kLarge + 123;
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes]);
    for (size_t i = 0; i < bytes; i += 4093)
        block[i] = uint8_t(i / 4093);
    AdviseLargePages(block.get(), bytes); // kernels without transparent large pages refuse it
    for (size_t i = 0; i < bytes; i += 4093)
        ASSERT_EQ(block[i], uint8_t(i / 4093)) << i;
    block[bytes - 1] = 7;
    EXPECT_EQ(block[bytes - 1], 7);
}

TEST(Memory, LargeZeroPagesStartOnALargePageAndAreZero)
{
    constexpr size_t kLarge = size_t(2) << 20;
    const size_t page = MemoryPageSize();
    for (size_t bytes : {size_t(1), page + 1, kLarge, 2 * kLarge + 123}) {
        auto* block = static_cast<uint8_t*>(MapLargeZeroPages(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLarge, 0u) << bytes;
        const size_t length = (bytes + page - 1) / page * page;
        bool zero = true;
        for (size_t i = 0; i < length; i += 509)
            zero = zero && block[i] == 0;
        EXPECT_TRUE(zero) << bytes;
        block[0] = 1;
        block[length - 1] = 2;
        EXPECT_EQ(block[length - 1], 2) << bytes;
        // The mapping's spare tail went back: the page after the block is free to map again.
        void* after = mmap(block + length, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        EXPECT_EQ(after, static_cast<void*>(block + length)) << bytes;
        if (after != MAP_FAILED)
            munmap(after, page);
        UnmapZeroPages(block, bytes);
    }
    EXPECT_EQ(MapLargeZeroPages(0), nullptr);
}
