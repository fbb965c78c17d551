// The exact pixels of the private temporary streams: tables of the values each channel takes.
#include "imaging/ExactPixels.h"

#include "imaging/ColourTables.h"
#include "imaging/DocStream.h"
#include "imaging/PixelPrint.h"
#include "imaging/RowRanges.h"
#include "platform/Memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// The index of a value is a count of bits: built for processors with a popcount instruction
// too, which the loader picks where there is one. ThreadSanitizer builds take one version (the
// loader runs the chooser before the sanitizer is set up).
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ZD_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define ZD_POPCOUNT_CLONES
#endif

namespace {

constexpr int kTableMax = 256;
constexpr size_t kValueWords = 65536 / 64; // a bit for each 16-bit value
// The bands of one group are coded side by side in one scratch block, then written (or read,
// then decoded) in order.
constexpr size_t kScratchBytes = size_t(4) << 20;
constexpr int kMaxBandsPerGroup = 128;

// One scratch block kept for the next step: a step is coded every time the user changes the
// picture, and a fresh block's pages fault on every first write. Its pages stay between steps
// (large pages: a few faults the first time); a second write at the same time gets a block of
// its own, which goes when it is done.
struct ScratchUnmap {
    void operator()(uint8_t* block) const { platform::UnmapZeroPages(block, kScratchBytes); }
};
using Scratch = std::unique_ptr<uint8_t[], ScratchUnmap>;
std::mutex g_scratchLock;
Scratch g_scratch;

Scratch TakeScratch()
{
    {
        std::lock_guard guard(g_scratchLock);
        if (g_scratch)
            return std::move(g_scratch);
    }
    return Scratch(static_cast<uint8_t*>(platform::MapLargeZeroPages(kScratchBytes)));
}

void GiveScratch(Scratch block)
{
    std::lock_guard guard(g_scratchLock);
    if (!g_scratch)
        g_scratch = std::move(block);
}

// The last large bit set, cleared and kept for the next write's (the same size for every
// picture): fresh small pages fault one by one, and on some machines each fault costs as much
// as clearing the whole set.
std::mutex g_marksLock;
uint64_t* g_marks = nullptr;
size_t g_marksBytes = 0;

uint64_t* TakeMarks(size_t bytes)
{
    {
        std::lock_guard guard(g_marksLock);
        if (g_marks && g_marksBytes == bytes)
            return std::exchange(g_marks, nullptr);
    }
    return static_cast<uint64_t*>(platform::MapLargeZeroPages(bytes));
}

void GiveMarks(uint64_t* marks, size_t bytes)
{
    if (!marks)
        return;
    {
        std::lock_guard guard(g_marksLock);
        if (!g_marks) {
            std::memset(marks, 0, bytes);
            g_marks = marks;
            g_marksBytes = bytes;
            return;
        }
    }
    platform::UnmapZeroPages(marks, bytes);
}

// Zeroed words. A large set comes from the kept one (TakeMarks), never from the heap, whose
// reuse of a freed block would clear it whole at every step.
struct Bits {
    explicit Bits(size_t words) : bytes((words ? words : 1) * sizeof(uint64_t))
    {
        if (bytes >= kMappedMin)
            data = TakeMarks(bytes);
        else
            data = static_cast<uint64_t*>(std::calloc(1, bytes));
    }
    ~Bits()
    {
        if (bytes >= kMappedMin)
            GiveMarks(data, bytes);
        else
            std::free(data);
    }
    Bits(const Bits&) = delete;
    Bits& operator=(const Bits&) = delete;
    static constexpr size_t kMappedMin = size_t(1) << 20;
    size_t bytes;
    uint64_t* data = nullptr;
};

// Marks a value from any helper; a word is written only the first time a value shows up.
inline void Mark(uint64_t* words, uint16_t v)
{
    const uint64_t bit = uint64_t(1) << (v & 63);
    std::atomic_ref<uint64_t> word(words[v >> 6]);
    if (!(word.load(std::memory_order_relaxed) & bit))
        word.fetch_or(bit, std::memory_order_relaxed);
}

ZD_POPCOUNT_CLONES int CountValues(const uint64_t* words)
{
    int n = 0;
    for (size_t i = 0; i < kValueWords; ++i)
        n += std::popcount(words[i]);
    return n;
}

// Bytes a sample takes for a table of `count` values (0: too many for a table).
inline int SampleBytes(uint16_t count)
{
    return count == 0 ? 2 : count == 1 ? 0 : 1;
}

// The tables of the indexed form: green's (whose index picks the group when it has a table),
// then blue's and red's of each group, then alpha's.
struct Tables {
    bool keyed = false; // green has a table; its index is the group
    int groups = 1;
    // Table t: 0 green, 1 + 2g blue of group g, 2 + 2g red of group g, 1 + 2 groups alpha.
    std::vector<uint16_t> counts;
    std::vector<uint16_t> values; // kTableMax a table
    int TableCount() const { return 2 * groups + 2; }
    int Alpha() const { return 2 * groups + 1; }
    void Resize()
    {
        counts.assign(size_t(TableCount()), 0);
        values.assign(size_t(TableCount()) * kTableMax, 0);
    }
};

inline void Put16(uint8_t*& o, uint16_t v)
{
    o[0] = uint8_t(v);
    o[1] = uint8_t(v >> 8);
    o += 2;
}

inline uint16_t Get16(const uint8_t*& p)
{
    const uint16_t v = uint16_t(p[0] | (p[1] << 8));
    p += 2;
    return v;
}

// What the encoder of a band needs of the writer's tables.
struct BandCoder {
    bool keyed;
    const uint16_t* slotOf;
    const uint16_t* groupOfSlot;
    int greenBytes;
    const uint8_t* blueBytes;
    const uint8_t* redBytes;
    int alphaBytes;
    const uint64_t* colourBits; // blue and red of each slot
    const uint8_t* colourPrefix;
    const uint64_t* alphaBits;
    const uint8_t* alphaPrefix;
};

// The index of a value among the marked ones: the count of those before its word (prefix), then
// of those before it in its word.
inline uint8_t IndexOf(const uint64_t* words, const uint8_t* prefix, uint16_t v)
{
    const size_t i = v >> 6;
    return uint8_t(prefix[i] + std::popcount(words[i] & ((uint64_t(1) << (v & 63)) - 1)));
}

// The samples of `pixels` pixels as indexes and values; returns the bytes written.
ZD_POPCOUNT_CLONES size_t EncodePixels(const BandCoder& coder, const uint16_t* p, size_t pixels, uint8_t* out)
{
    // Locals: a byte store may alias anything, so fields read through `coder` would be read
    // again after every byte.
    const bool keyed = coder.keyed;
    const uint16_t* const slotOf = coder.slotOf;
    const uint16_t* const groupOfSlot = coder.groupOfSlot;
    const int greenBytes = coder.greenBytes, alphaBytes = coder.alphaBytes;
    const uint8_t* const blueBytes = coder.blueBytes;
    const uint8_t* const redBytes = coder.redBytes;
    const uint64_t* const colourBits = coder.colourBits;
    const uint8_t* const colourPrefix = coder.colourPrefix;
    const uint64_t* const alphaBits = coder.alphaBits;
    const uint8_t* const alphaPrefix = coder.alphaPrefix;
    uint8_t* o = out;
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        size_t g = 0, slot = 0;
        if (keyed) {
            slot = slotOf[p[1]];
            g = groupOfSlot[slot];
            if (greenBytes)
                *o++ = uint8_t(g);
        } else {
            Put16(o, p[1]);
        }
        const size_t blue = 2 * slot * kValueWords, red = blue + kValueWords;
        const int bb = blueBytes[g], rb = redBytes[g];
        if (bb == 1)
            *o++ = IndexOf(colourBits + blue, colourPrefix + blue, p[0]);
        else if (bb == 2)
            Put16(o, p[0]);
        if (rb == 1)
            *o++ = IndexOf(colourBits + red, colourPrefix + red, p[2]);
        else if (rb == 2)
            Put16(o, p[2]);
        if (alphaBytes == 1)
            *o++ = IndexOf(alphaBits, alphaPrefix, p[3]);
        else if (alphaBytes == 2)
            Put16(o, p[3]);
    }
    return size_t(o - out);
}

// A pixel's bytes as one little-endian word; the bytes past the pixel's own are overwritten by
// the next pixel (the band's slot has room after its last).
inline void StoreWord(uint8_t* o, uint32_t word)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o, &word, 4);
    } else {
        for (int k = 0; k < 4; ++k)
            o[k] = uint8_t(word >> (8 * k));
    }
}

// EncodePixels for the common form of a picture after a tone step: green a byte, blue and red a
// byte or none in each group, alpha none. A slot's layout is its group | red's shift << 8 | the
// pixel's bytes << 16; a pixel's bytes go out as one word with no branch (a table of one value
// gives index 0, which adds nothing where red's byte goes). The word may reach four bytes past
// the last pixel's bytes.
ZD_POPCOUNT_CLONES size_t EncodeKeyedPixels(const uint16_t* slotOf, const uint32_t* layout, const uint64_t* bits,
                                            const uint8_t* prefix, const uint16_t* p, size_t pixels, uint8_t* out)
{
    uint8_t* o = out;
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        const size_t slot = slotOf[p[1]];
        const uint32_t l = layout[slot];
        const size_t blue = 2 * slot * kValueWords, red = blue + kValueWords;
        const uint32_t word = (l & 0xFF) | uint32_t(IndexOf(bits + blue, prefix + blue, p[0])) << 8 |
                              uint32_t(IndexOf(bits + red, prefix + red, p[2])) << (l >> 8 & 0xFF);
        StoreWord(o, word);
        o += l >> 16;
    }
    return size_t(o - out);
}

// A photo opened from an 8-bit file holds the conversions of 8-bit levels (ColourTables). When its
// tables show that, each pixel is coded by its levels, whose indexes are direct look-ups in a few
// kilobytes, where those of the 16-bit values are counted in megabytes of bits touched at random.
// The bytes are the same.
struct LevelCoder {
    const LevelGuess* guess;
    int greenBytes;
    const uint8_t* group;   // green level -> its index in green's table
    const uint32_t* layout; // green level -> red's shift | alpha's shift << 8 | the pixel's bytes << 16
    const uint8_t* index;   // green level -> 512 bytes: the index of each blue level, then red's
    const uint8_t* alpha;   // alpha level -> its index
};

// EncodePixels for a picture whose values all have levels in the coder's tables. A pixel's bytes
// go out as one word: a channel of no bytes has index 0, which adds nothing where the next
// channel's byte goes. The word may reach four bytes past the last pixel's bytes.
template <bool srgb>
size_t EncodeLevelPixels(const LevelCoder& coder, const uint16_t* p, size_t pixels, uint8_t* out)
{
    const LevelGuess& guess = *coder.guess;
    const unsigned blueShift = 8 * unsigned(coder.greenBytes);
    const uint8_t* const group = coder.group;
    const uint32_t* const layout = coder.layout;
    const uint8_t* const index = coder.index;
    const uint8_t* const alpha = coder.alpha;
    uint8_t* o = out;
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        unsigned b, g, r, a;
        GuessLevels<srgb>(guess, p, b, g, r, a);
        const uint32_t l = layout[g];
        const uint8_t* const at = index + 512 * size_t(g);
        const uint32_t word = uint32_t(group[g]) | uint32_t(at[b]) << blueShift | uint32_t(at[256 + r]) << (l & 0xFF) |
                              uint32_t(alpha[a]) << (l >> 8 & 0xFF);
        StoreWord(o, word);
        o += l >> 16;
    }
    return size_t(o - out);
}

using NewSlot = std::function<size_t(std::atomic_ref<uint16_t>)>;

// The counting pass over one row: marks alpha's values, and blue's and red's in the slot of the
// pixel's green value; counts each slot's pixels. Everything it reads per pixel is in registers
// or behind one load: fields read through a closure would be read again after every mark.
const uint16_t* CountRow(const uint16_t* p, size_t n, uint64_t* alphaBits, uint64_t* bits, uint16_t* slotOf,
                         uint64_t* pixels, const NewSlot& newSlot)
{
    // An opaque picture's alpha is one value: its mark is looked at only when alpha changes.
    uint32_t lastAlpha = 0x10000;
    for (size_t i = 0; i < n; ++i, p += 4) {
        if (p[3] != lastAlpha) {
            lastAlpha = p[3];
            Mark(alphaBits, p[3]);
        }
        std::atomic_ref<uint16_t> at(slotOf[p[1]]);
        size_t slot = at.load(std::memory_order_relaxed);
        if (!slot) [[unlikely]] {
            slot = newSlot(at);
            if (!slot)
                continue;
        }
        Mark(bits + (2 * slot) * kValueWords, p[0]);
        Mark(bits + (2 * slot + 1) * kValueWords, p[2]);
        ++pixels[slot];
    }
    return p;
}

class IndexedWriter {
public:
    explicit IndexedWriter(const ImageBuffer16& image) : m_image(image) {}

    // Counts the values; false when memory fails or a range of rows did not run. Then Size() is the
    // indexed form's length, and with `print` RowsPrint() the sum of the rows' prints (PixelRowsPrint),
    // taken in the same pass while each row is in the cache.
    bool Plan(bool print = false)
    {
        const int w = m_image.width, h = m_image.height;
        // One pass: each green value gets a slot of its own the first time it shows up (up to
        // kTableMax of them; past that green takes its values and so do blue and red), and blue,
        // red and alpha values are marked, blue and red in their green value's slot.
        m_slotOf.reset(static_cast<uint16_t*>(std::calloc(65536, sizeof(uint16_t))));
        Bits alpha(kValueWords);
        m_colourBits = std::make_unique<Bits>(size_t(kTableMax + 1) * 2 * kValueWords);
        if (!m_slotOf || !alpha.data || !m_colourBits->data)
            return false;
        uint16_t* slotOf = m_slotOf.get();
        uint64_t* bits = m_colourBits->data;
        std::mutex slotLock;
        int slots = 0;
        std::atomic<bool> tooMany{false};
        std::vector<uint64_t> pixels(kTableMax + 1, 0);
        uint64_t* const alphaBits = alpha.data;
        const uint16_t* const image = m_image.data;
        std::atomic<uint64_t> rowsPrint{0};
        // The slot of a green value seen for the first time (0: past kTableMax of them).
        const NewSlot newSlot = [&](std::atomic_ref<uint16_t> at) -> size_t {
            if (tooMany.load(std::memory_order_relaxed))
                return 0;
            std::lock_guard guard(slotLock);
            size_t slot = at.load(std::memory_order_relaxed);
            if (!slot) {
                if (slots == kTableMax) {
                    tooMany.store(true, std::memory_order_relaxed);
                    return 0;
                }
                slot = size_t(++slots);
                at.store(uint16_t(slot), std::memory_order_relaxed);
            }
            return slot;
        };
        const bool whole = RunRowRanges(h, w, [&, alphaBits, bits, slotOf, image](int y0, int y1) {
            std::array<uint64_t, kTableMax + 1> mine{};
            uint64_t printed = 0;
            const uint16_t* p = image + size_t(y0) * size_t(w) * 4;
            for (int y = y0; y < y1; ++y) {
                if (print)
                    printed += PixelRowsPrint(m_image, y, y + 1);
                p = CountRow(p, size_t(w), alphaBits, bits, slotOf, mine.data(), newSlot);
            }
            // Prints of rows add up, in any order.
            rowsPrint.fetch_add(printed, std::memory_order_relaxed);
            std::lock_guard guard(slotLock);
            for (size_t k = 0; k <= size_t(kTableMax); ++k)
                pixels[k] += mine[k];
            return true;
        });
        // Values of rows not counted would be missing from the tables.
        if (!whole)
            return false;
        m_rowsPrint = rowsPrint.load();
        m_printed = print;
        const bool keyed = !tooMany.load();
        m_tables.keyed = keyed;
        m_tables.groups = keyed ? slots : 1;
        m_tables.Resize();
        m_groupOfSlot.assign(size_t(kTableMax + 1), 0);
        std::vector<uint64_t> groupPixels(size_t(m_tables.groups), 0);
        m_prefix[0].reset(new (std::nothrow) uint8_t[size_t(kTableMax + 1) * 2 * kValueWords]);
        if (!m_prefix[0])
            return false;
        if (keyed) {
            // Tables in the order of the green values, so that the bytes never depend on which
            // helper saw a value first.
            int group = 0;
            for (size_t v = 0; v < 65536; ++v) {
                const size_t slot = slotOf[v];
                if (!slot)
                    continue;
                m_tables.values[size_t(group)] = uint16_t(v);
                m_groupOfSlot[slot] = uint16_t(group);
                groupPixels[size_t(group)] = pixels[slot];
                for (size_t c = 0; c < 2; ++c) {
                    const size_t t = 2 * slot + c;
                    if (CountValues(bits + t * kValueWords) <= kTableMax)
                        FillTable(1 + 2 * group + int(c), bits + t * kValueWords, m_prefix[0].get() + t * kValueWords);
                }
                ++group;
            }
            m_tables.counts[0] = uint16_t(slots);
        } else {
            groupPixels[0] = uint64_t(w) * uint64_t(h);
        }
        if (CountValues(alpha.data) <= kTableMax) {
            m_prefix[1].reset(new (std::nothrow) uint8_t[kValueWords]);
            m_alphaBits.reset(new (std::nothrow) uint64_t[kValueWords]);
            if (!m_prefix[1] || !m_alphaBits)
                return false;
            std::memcpy(m_alphaBits.get(), alpha.data, kValueWords * sizeof(uint64_t));
            FillTable(m_tables.Alpha(), alpha.data, m_prefix[1].get());
        }

        // The form's length: the tables, a word a band, the samples.
        const int greenBytes = SampleBytes(m_tables.counts[0]);
        const int alphaBytes = SampleBytes(m_tables.counts[size_t(m_tables.Alpha())]);
        m_size = 1 + 2;
        for (int t = 0; t < m_tables.TableCount(); ++t)
            m_size += 2 + 2 * uint64_t(m_tables.counts[size_t(t)]);
        m_size += 2 + 4 * uint64_t(Bands());
        m_maxPixelBytes = 0;
        for (size_t g = 0; g < size_t(m_tables.groups); ++g) {
            m_blueBytes[g] = uint8_t(SampleBytes(m_tables.counts[1 + 2 * g]));
            m_redBytes[g] = uint8_t(SampleBytes(m_tables.counts[2 + 2 * g]));
            const int bytes = greenBytes + m_blueBytes[g] + m_redBytes[g] + alphaBytes;
            m_size += groupPixels[g] * uint64_t(bytes);
            m_maxPixelBytes = std::max(m_maxPixelBytes, bytes);
        }
        m_greenBytes = greenBytes;
        m_alphaBytes = alphaBytes;
        bool common = keyed && greenBytes == 1 && alphaBytes == 0;
        for (size_t g = 0; common && g < size_t(m_tables.groups); ++g)
            common = m_blueBytes[g] <= 1 && m_redBytes[g] <= 1;
        m_slotLayout.clear();
        if (common) {
            m_slotLayout.assign(size_t(kTableMax + 1), 0);
            for (size_t slot = 1; slot <= size_t(slots); ++slot) {
                const size_t g = m_groupOfSlot[slot];
                m_slotLayout[slot] = uint32_t(g) | uint32_t(8 + 8 * m_blueBytes[g]) << 8 |
                                     uint32_t(1 + m_blueBytes[g] + m_redBytes[g]) << 16;
            }
        }
        for (int mode : {kConvertSrgb, kConvertAdobe})
            if (FindLevels(mode))
                break;
        return true;
    }

    uint64_t Size() const { return m_size; }
    // Whether RowsPrint() covers every row.
    bool Printed() const { return m_printed; }
    uint64_t RowsPrint() const { return m_rowsPrint; }

    int Write(CDocStream& s)
    {
        if (!s.WriteU8(kExactIndexed))
            return 0;
        for (int t = 0; t < m_tables.TableCount(); ++t) {
            const uint16_t count = m_tables.counts[size_t(t)];
            if (!s.WriteU16(count))
                return 0;
            uint8_t bytes[2 * kTableMax];
            for (int i = 0; i < count; ++i)
                PutU16(bytes + 2 * i, m_tables.values[size_t(t) * kTableMax + size_t(i)]);
            if (count && !s.Write(bytes, 2 * size_t(count)))
                return 0;
        }
        const int rows = BandRows();
        if (!s.WriteU16(uint16_t(rows)))
            return 0;
        const int bands = Bands();
        // A few bytes spare after each band: the level coder writes past its last byte.
        const size_t slot = 4 + size_t(rows) * size_t(m_image.width) * size_t(std::max(m_maxPixelBytes, 1)) + 8;
        // Two halves of the scratch block: the helpers code one group of bands while this
        // group's bytes go to the file on a thread of its own.
        const int perGroup = int(std::clamp<size_t>(kScratchBytes / 2 / slot, 1, kMaxBandsPerGroup));
        const int groups = (bands + perGroup - 1) / perGroup;
        Scratch scratch = TakeScratch();
        if (!scratch)
            return 0;
        auto half = [&](int group) { return scratch.get() + size_t(group % 2) * (kScratchBytes / 2); };
        auto encode = [&](int group) {
            const int first = group * perGroup, count = std::min(perGroup, bands - first);
            uint8_t* at = half(group);
            // A band not coded would leave the last group's bytes in its place.
            return RunRowRanges(count, int64_t(rows) * m_image.width * 4, [&](int b0, int b1) {
                for (int b = b0; b < b1; ++b)
                    EncodeBand(first + b, at + size_t(b) * slot);
                return true;
            });
        };
        auto write = [&](int group) {
            const int count = std::min(perGroup, bands - group * perGroup);
            bool ok = true;
            for (int b = 0; b < count && ok; ++b) {
                const uint8_t* at = half(group) + size_t(b) * slot;
                ok = s.Write(at, 4 + GetU32(at));
            }
            return ok;
        };
        bool ok = true;
        std::mutex lock;
        std::condition_variable changed;
        int encoded = 0, written = 0;
        bool failed = false;
        std::thread writer;
        if (groups > 1) {
            try {
                writer = std::thread([&] {
                    for (int g = 0; g < groups; ++g) {
                        {
                            std::unique_lock hold(lock);
                            changed.wait(hold, [&] { return encoded > g || failed; });
                            if (encoded <= g)
                                return;
                        }
                        const bool done = write(g);
                        std::lock_guard hold(lock);
                        written = g + 1;
                        failed = failed || !done;
                        changed.notify_all();
                        if (failed)
                            return;
                    }
                });
            } catch (const std::system_error&) {
            }
        }
        if (writer.joinable()) {
            for (int g = 0; g < groups; ++g) {
                {
                    // Its half is free once the group two before it is written.
                    std::unique_lock hold(lock);
                    changed.wait(hold, [&] { return written >= g - 1 || failed; });
                    if (failed)
                        break;
                }
                const bool coded = encode(g);
                std::lock_guard hold(lock);
                if (!coded) {
                    failed = true;
                    changed.notify_all();
                    break;
                }
                encoded = g + 1;
                changed.notify_all();
            }
            {
                std::lock_guard hold(lock);
                if (encoded < groups)
                    failed = true;
                changed.notify_all();
            }
            writer.join();
            ok = !failed;
        } else {
            for (int g = 0; g < groups && ok; ++g) {
                ok = encode(g) && write(g);
            }
        }
        GiveScratch(std::move(scratch));
        return ok ? 1 : 0;
    }

private:
    int BandRows() const { return std::clamp(kExactBandPixels / std::max(m_image.width, 1), 1, m_image.height); }
    int Bands() const { return (m_image.height + BandRows() - 1) / BandRows(); }

    // Whether every value in the tables is the conversion of a level in `mode` (then so is every
    // pixel's); if so, the level coder's look-ups are made and it codes the bands.
    bool FindLevels(int mode)
    {
        if (!m_tables.keyed)
            return false;
        const LevelGuess* guess = LevelGuessFor(mode);
        if (!guess)
            return false;
        for (int t = 0; t < m_tables.TableCount(); ++t)
            if (m_tables.counts[size_t(t)] == 0)
                return false; // a channel stored as its values: more than 256 of them
        std::unique_ptr<uint8_t[]> index(new (std::nothrow) uint8_t[256 * 512]);
        if (!index)
            return false;
        const uint16_t* values = m_tables.values.data();
        const int alpha = m_tables.Alpha();
        uint16_t row[4 * kTableMax];
        uint8_t levels[4 * kTableMax];
        for (int k = 0; k < m_tables.groups; ++k) {
            // Pixel i: the i-th value of blue's, red's and alpha's tables (the last where a table
            // is shorter), with this group's green.
            const int counts[4] = {m_tables.counts[size_t(1 + 2 * k)], 0, m_tables.counts[size_t(2 + 2 * k)],
                                   m_tables.counts[size_t(alpha)]};
            const size_t tables[4] = {size_t(1 + 2 * k), 0, size_t(2 + 2 * k), size_t(alpha)};
            for (int i = 0; i < kTableMax; ++i) {
                for (int c : {0, 2, 3})
                    row[4 * i + c] = values[tables[c] * kTableMax + size_t(std::min(i, counts[c] - 1))];
                row[4 * i + 1] = values[size_t(k)];
            }
            if (!Levels8Of16(row, levels, kTableMax, mode))
                return false;
            const size_t g = levels[1];
            m_levelGroup[g] = uint8_t(k);
            const uint32_t redAt = uint32_t(m_greenBytes + m_blueBytes[k]), alphaAt = redAt + m_redBytes[k];
            m_levelLayout[g] = 8 * redAt | 8 * alphaAt << 8 | (alphaAt + uint32_t(m_alphaBytes)) << 16;
            for (int i = 0; i < counts[0]; ++i)
                index[512 * g + levels[4 * i]] = uint8_t(i);
            for (int i = 0; i < counts[2]; ++i)
                index[512 * g + 256 + levels[4 * i + 2]] = uint8_t(i);
            for (int i = 0; i < counts[3]; ++i)
                m_levelAlpha[levels[4 * i + 3]] = uint8_t(i);
        }
        m_levelIndex = std::move(index);
        m_levelGuess = guess;
        return true;
    }

    // Table t from the marked values (sorted, as the bits lie), and each word's first index.
    void FillTable(int t, const uint64_t* words, uint8_t* prefix)
    {
        uint16_t* values = m_tables.values.data() + size_t(t) * kTableMax;
        int n = 0;
        for (size_t i = 0; i < kValueWords; ++i) {
            if (prefix)
                prefix[i] = uint8_t(n); // only read for words that hold a value: below 256 there
            for (uint64_t word = words[i]; word; word &= word - 1)
                values[n++] = uint16_t(i * 64 + size_t(std::countr_zero(word)));
        }
        m_tables.counts[size_t(t)] = uint16_t(n);
    }

    void EncodeBand(int band, uint8_t* slot)
    {
        const int w = m_image.width, rows = BandRows();
        const int y0 = band * rows, y1 = std::min(m_image.height, y0 + rows);
        const uint16_t* const pixels = m_image.data + size_t(y0) * size_t(w) * 4;
        if (m_levelGuess) {
            const LevelCoder coder{m_levelGuess, m_greenBytes, m_levelGroup, m_levelLayout, m_levelIndex.get(), m_levelAlpha};
            const size_t n = size_t(y1 - y0) * size_t(w);
            PutU32(slot, uint32_t(m_levelGuess->srgb ? EncodeLevelPixels<true>(coder, pixels, n, slot + 4)
                                                     : EncodeLevelPixels<false>(coder, pixels, n, slot + 4)));
            return;
        }
        if (!m_slotLayout.empty()) {
            PutU32(slot, uint32_t(EncodeKeyedPixels(m_slotOf.get(), m_slotLayout.data(), m_colourBits->data, m_prefix[0].get(),
                                                    pixels, size_t(y1 - y0) * size_t(w), slot + 4)));
            return;
        }
        const BandCoder coder{m_tables.keyed, m_slotOf.get(),     m_groupOfSlot.data(), m_greenBytes,
                              m_blueBytes,    m_redBytes,         m_alphaBytes,         m_colourBits->data,
                              m_prefix[0].get(), m_alphaBits.get(), m_prefix[1].get()};
        const size_t length = EncodePixels(coder, pixels, size_t(y1 - y0) * size_t(w), slot + 4);
        PutU32(slot, uint32_t(length));
    }

    const ImageBuffer16& m_image;
    Tables m_tables;
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<uint16_t, FreeDeleter> m_slotOf; // green value -> its slot + 1 (keyed)
    std::vector<uint16_t> m_groupOfSlot;             // slot -> the group (index of its green value)
    std::vector<uint32_t> m_slotLayout;              // slot -> EncodeKeyedPixels' layout (empty: not that form)
    std::unique_ptr<Bits> m_colourBits;              // blue, red of each slot
    std::unique_ptr<uint64_t[]> m_alphaBits;
    std::unique_ptr<uint8_t[]> m_prefix[2]; // the index of each word's first value: colours, alpha
    // The level coder's guess (null: the values' coder) and its look-ups (see LevelCoder).
    const LevelGuess* m_levelGuess = nullptr;
    std::unique_ptr<uint8_t[]> m_levelIndex;
    uint8_t m_levelGroup[256] = {}, m_levelAlpha[256] = {};
    uint32_t m_levelLayout[256] = {};
    uint8_t m_blueBytes[kTableMax] = {}, m_redBytes[kTableMax] = {};
    int m_greenBytes = 0, m_alphaBytes = 0, m_maxPixelBytes = 0;
    uint64_t m_size = 0;
    uint64_t m_rowsPrint = 0;
    bool m_printed = false;
};

int WritePlain(const ImageBuffer16& image, CDocStream& s)
{
    if (!s.WriteU8(kExactPlain))
        return 0;
    const size_t rowValues = size_t(image.width) * 4;
    // The stored form is the samples little-endian: on such a host the pixels go out as they lie.
    if constexpr (std::endian::native == std::endian::little)
        return s.Write(image.data, rowValues * 2 * size_t(image.height)) ? 1 : 0;
    std::vector<uint8_t> row(rowValues * 2);
    for (int y = 0; y < image.height; ++y) {
        const uint16_t* src = image.data + size_t(y) * rowValues;
        for (size_t k = 0; k < rowValues; ++k)
            PutU16(row.data() + 2 * k, src[k]);
        if (!s.Write(row.data(), row.size()))
            return 0;
    }
    return 1;
}

int ReadPlain(CDocStream& s, int w, int h, ImageBuffer16& image)
{
    const uint64_t n = uint64_t(w) * uint64_t(h);
    if (n * 8 > s.RemainingBytes() || !AllocImage16(image, w, h))
        return 0;
    bool ok = true;
    if constexpr (std::endian::native == std::endian::little) {
        ok = s.Read(image.data, size_t(n) * 8) == size_t(n) * 8;
    } else {
        std::vector<uint8_t> row(size_t(w) * 8);
        for (int y = 0; y < h && ok; ++y) {
            ok = s.Read(row.data(), row.size()) == row.size();
            uint16_t* dst = image.data + size_t(y) * size_t(w) * 4;
            for (size_t k = 0; ok && k < size_t(w) * 4; ++k)
                dst[k] = GetU16(row.data() + 2 * k);
        }
    }
    if (!ok)
        FreeImageBuffer(image);
    return ok ? 1 : 0;
}

// Decodes one band; false when its bytes do not end with its pixels or an index is outside its
// table.
bool DecodeBand(const Tables& t, const uint8_t* p, uint32_t length, uint16_t* out, size_t pixels)
{
    const uint8_t* end = p + length;
    const int greenBytes = SampleBytes(t.counts[0]);
    const int alpha = t.Alpha();
    const uint16_t alphaCount = t.counts[size_t(alpha)];
    const int alphaBytes = SampleBytes(alphaCount);
    const uint16_t* values = t.values.data();
    for (size_t i = 0; i < pixels; ++i, out += 4) {
        size_t g = 0;
        if (end - p < greenBytes)
            return false;
        if (greenBytes == 2) {
            out[1] = Get16(p);
        } else {
            g = greenBytes ? *p++ : 0;
            if (g >= std::max<size_t>(t.counts[0], 1))
                return false;
            out[1] = values[g];
        }
        const size_t blue = 1 + 2 * g, red = blue + 1;
        const uint16_t blueCount = t.counts[blue], redCount = t.counts[red];
        const int blueBytes = SampleBytes(blueCount), redBytes = SampleBytes(redCount);
        if (end - p < blueBytes + redBytes + alphaBytes)
            return false;
        auto sample = [&](size_t table, uint16_t count, int bytes) -> int {
            if (bytes == 2)
                return Get16(p);
            const size_t k = bytes ? *p++ : 0;
            return k < count ? values[table * kTableMax + k] : -1;
        };
        const int b = sample(blue, blueCount, blueBytes), r = sample(red, redCount, redBytes),
                  a = sample(size_t(alpha), alphaCount, alphaBytes);
        if (b < 0 || r < 0 || a < 0)
            return false;
        out[0] = uint16_t(b);
        out[2] = uint16_t(r);
        out[3] = uint16_t(a);
    }
    return p == end;
}

int ReadIndexed(CDocStream& s, int w, int h, ImageBuffer16& image)
{
    Tables t;
    uint16_t greens = 0;
    if (!s.ReadU16(greens) || greens > kTableMax)
        return 0;
    t.keyed = greens != 0;
    t.groups = t.keyed ? greens : 1;
    t.Resize();
    for (int k = 0; k < t.TableCount(); ++k) {
        uint16_t count = greens;
        if (k > 0 && !s.ReadU16(count))
            return 0;
        if (count > kTableMax)
            return 0;
        t.counts[size_t(k)] = count;
        uint8_t bytes[2 * kTableMax];
        if (count && s.Read(bytes, 2 * size_t(count)) != 2 * size_t(count))
            return 0;
        for (int i = 0; i < count; ++i)
            t.values[size_t(k) * kTableMax + size_t(i)] = GetU16(bytes + 2 * i);
    }
    uint16_t rows = 0;
    if (!s.ReadU16(rows) || rows == 0 || rows > h || (rows > 1 && int64_t(rows) * w > kExactBandPixels))
        return 0;
    const int bands = (h + rows - 1) / rows;
    // Every band has its length word: a short stream is refused before the picture is made.
    if (uint64_t(bands) * 4 > s.RemainingBytes())
        return 0;
    int maxPixelBytes = 0;
    for (int g = 0; g < t.groups; ++g)
        maxPixelBytes = std::max(maxPixelBytes, SampleBytes(t.counts[0]) + SampleBytes(t.counts[size_t(1 + 2 * g)]) +
                                                    SampleBytes(t.counts[size_t(2 + 2 * g)]) +
                                                    SampleBytes(t.counts[size_t(t.Alpha())]));
    const size_t slot = size_t(rows) * size_t(w) * size_t(std::max(maxPixelBytes, 1));
    const int perGroup = int(std::clamp<size_t>(kScratchBytes / slot, 1, kMaxBandsPerGroup));
    Scratch scratch = TakeScratch();
    if (!scratch || !AllocImage16(image, w, h))
        return 0;
    bool ok = true;
    for (int first = 0; first < bands && ok; first += perGroup) {
        const int count = std::min(perGroup, bands - first);
        uint32_t lengths[kMaxBandsPerGroup];
        for (int b = 0; b < count && ok; ++b) {
            ok = s.ReadU32(lengths[b]) && lengths[b] <= slot &&
                 s.Read(scratch.get() + size_t(b) * slot, lengths[b]) == lengths[b];
        }
        std::atomic<bool> fits{true};
        if (ok)
            RunRowRanges(count, int64_t(rows) * w * 4, [&](int b0, int b1) {
                for (int b = b0; b < b1; ++b) {
                    const int y0 = (first + b) * rows, y1 = std::min(h, y0 + rows);
                    if (!DecodeBand(t, scratch.get() + size_t(b) * slot, lengths[b],
                                    image.data + size_t(y0) * size_t(w) * 4, size_t(y1 - y0) * size_t(w)))
                        fits.store(false, std::memory_order_relaxed);
                }
                return true;
            });
        ok = ok && fits.load();
    }
    GiveScratch(std::move(scratch));
    if (!ok)
        FreeImageBuffer(image);
    return ok ? 1 : 0;
}

} // namespace

size_t ReleaseExactPixelBlocks()
{
    size_t bytes = 0;
    Scratch scratch;
    {
        std::lock_guard guard(g_scratchLock);
        scratch = std::move(g_scratch);
    }
    if (scratch)
        bytes += kScratchBytes;
    uint64_t* marks = nullptr;
    size_t marksBytes = 0;
    {
        std::lock_guard guard(g_marksLock);
        marks = std::exchange(g_marks, nullptr);
        marksBytes = g_marksBytes;
    }
    if (marks) {
        platform::UnmapZeroPages(marks, marksBytes);
        bytes += marksBytes;
    }
    return bytes;
}

int WriteExactPixelData(const ImageBuffer16& image, CDocStream& stream)
{
    if (!image.data || image.width <= 0 || image.height <= 0)
        return 0;
    IndexedWriter indexed(image);
    const uint64_t plain = 1 + uint64_t(image.width) * uint64_t(image.height) * 8;
    const bool print = stream.printOf && stream.printOf->data == image.data &&
                       stream.printOf->width == image.width && stream.printOf->height == image.height;
    const bool planned = indexed.Plan(print);
    if (planned && indexed.Printed()) {
        stream.print = FinishPixelPrint(image, indexed.RowsPrint());
        stream.printTaken = true;
    }
    return planned && indexed.Size() < plain ? indexed.Write(stream) : WritePlain(image, stream);
}

int ReadExactPixelSamples(CDocStream& stream, int width, int height, ImageBuffer16& image)
{
    return width > 0 && height > 0 ? ReadPlain(stream, width, height, image) : 0;
}

int ReadExactPixelData(CDocStream& stream, int width, int height, ImageBuffer16& image)
{
    uint8_t form = 0;
    if (width <= 0 || height <= 0 || !stream.ReadU8(form))
        return 0;
    if (form == kExactPlain)
        return ReadPlain(stream, width, height, image);
    if (form == kExactIndexed)
        return ReadIndexed(stream, width, height, image);
    return 0;
}
