// The row reader of TIFF thumbnails: the first page as the whole decode gives it, without ever
// holding the picture. Strips stream through libtiff's row decoding (a single strip of any size
// is inflated a row at a time), tiles are read one at a time, separate planes each through a
// handle of their own; only the rows the sink keeps are turned into pixels.
#include "raster/RasterStream.h"
#include "raster/RasterTIF.h"
#include "raster/RasterTIFPage.h"
#include "raster/RasterTurn.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using tiffpage::Check;
using tiffpage::Failure;
using tiffpage::Kind;

std::atomic<uint64_t> TiffStreamedPieceBytes{uint64_t(16) << 20};

using rasterturn::Placement;

namespace {

constexpr const char* kCorrupt = "Corrupted TIFF file!";
constexpr const char* kTooLarge = "TIFF layout too large for rows";
// The whole decode's words for the same failures.
constexpr const char* kCannotOpen = "Error encountered while opening TIFF file";
constexpr const char* kUnsupported = "Unsupported TIFF format";
constexpr const char* kNoSpace = "No space for raster buffer";
constexpr const char* kStopped = "Cancelled";

constexpr int kMaxPlanes = 4;

// The samples of a run of one stored row: interleaved in one block, or one block per sample.
struct Run {
    std::array<const uint8_t*, kMaxPlanes> plane {};
};

uint16_t Native16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// How the samples of a pixel become its colour: the program's own reading of indexed, wide and
// 16-bit CMYK pages, and libtiff's RGBA reader's for 8- and 16-bit RGB and 8-bit CMYK. The row
// kernel is chosen once for the page (as libtiff's reader picks its put routine), so a run never
// asks per pixel which rule, layout or depth it has.
class Colours {
public:
    enum class Rule { Indexed, Wide, Cmyk16, Rgb, Cmyk8 };

    Colours(TIFF* tif, const tiffpage::Layout& f, Rule rule, int depth) : m_rule(rule), m_f(f)
    {
        m_separate = f.planar == PLANARCONFIG_SEPARATE && f.samples > 1;
        m_bytes = f.bits / 8;
        m_stride = m_separate ? m_bytes : size_t(f.samples) * m_bytes;
        switch (rule) {
        case Rule::Indexed:
            m_entries = 1u << depth;
            tiffpage::IndexedPalette(tif, f, m_entries, m_palette.data());
            m_alpha = f.samples == 2;
            break;
        case Rule::Wide:
            m_level.emplace(tif, f.bits, f.sampleFormat);
            m_colours = f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE ? 1 : 3;
            m_alpha = f.samples > m_colours;
            break;
        case Rule::Rgb: {
            // The RGBA reader's alpha: a first extra sample that is alpha or unspecified, or a
            // fourth sample without extra-sample tag; only a four-sample page keeps it.
            uint16_t extraCount = 0;
            uint16_t* extra = nullptr;
            TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
            const bool readerAlpha = extraCount >= 1 ? extra[0] == EXTRASAMPLE_UNSPECIFIED || extra[0] == EXTRASAMPLE_ASSOCALPHA ||
                                                           extra[0] == EXTRASAMPLE_UNASSALPHA
                                                     : f.samples == 4;
            m_alpha = readerAlpha && f.samples == 4;
            break;
        }
        case Rule::Cmyk16:
        case Rule::Cmyk8:
            break;
        }
        m_kernel = PickKernel();
    }

    // The planes a run needs (separate pages read one handle per plane).
    int Planes() const
    {
        if (!m_separate)
            return 1;
        switch (m_rule) {
        case Rule::Wide: return m_colours + (m_alpha ? 1 : 0);
        case Rule::Rgb: return m_alpha ? 4 : 3;
        default: return 4; // separate CMYK
        }
    }

    // Pixels [0, count) of a run as B, G, R, A, backwards when asked.
    void Make(const Run& run, uint32_t count, bool backwards, uint8_t* out) const
    {
        if (count == 0)
            return;
        m_kernel(*this, run, count, backwards ? out + size_t(count - 1) * 4 : out, backwards ? -4 : 4);
    }

private:
    using Kernel = void (*)(const Colours&, const Run&, uint32_t, uint8_t*, ptrdiff_t);

    // Where sample s of pixel i starts: the first byte of a plane of its own, or of the pixel's
    // samples one after the other.
    template <bool Separate>
    const uint8_t* At(const Run& run, uint32_t i, uint16_t s) const
    {
        if constexpr (Separate)
            return run.plane[s] + size_t(i) * m_stride;
        else
            return run.plane[0] + size_t(i) * m_stride + size_t(s) * m_bytes;
    }
    // libtiff's RGBA reader takes 16-bit samples to the nearest 8-bit level.
    template <bool Sixteen>
    static uint8_t Level(const uint8_t* p)
    {
        if constexpr (Sixteen)
            return uint8_t((Native16(p) + 128) / 257);
        else
            return *p;
    }
    // Packed samples of 1, 2 and 4 bits, most significant first.
    uint32_t Packed(const Run& run, uint32_t i) const
    {
        const uint64_t bit = uint64_t(i) * m_f.bits;
        const uint8_t byte = run.plane[0][bit >> 3];
        return (byte >> (8 - m_f.bits - (bit & 7))) & ((1u << m_f.bits) - 1);
    }

    template <bool Separate, bool Sixteen, bool Alpha>
    static void RgbRun(const Colours& c, const Run& run, uint32_t count, uint8_t* out, ptrdiff_t step)
    {
        for (uint32_t i = 0; i < count; ++i, out += step) {
            out[0] = Level<Sixteen>(c.At<Separate>(run, i, 2));
            out[1] = Level<Sixteen>(c.At<Separate>(run, i, 1));
            out[2] = Level<Sixteen>(c.At<Separate>(run, i, 0));
            out[3] = Alpha ? Level<Sixteen>(c.At<Separate>(run, i, 3)) : 255;
        }
    }
    // 8-bit CMYK as the RGBA reader makes it; 16-bit CMYK by the same formula on the high bytes.
    template <bool Separate, bool Sixteen>
    static void CmykRun(const Colours& c, const Run& run, uint32_t count, uint8_t* out, ptrdiff_t step)
    {
        auto ink = [&](uint32_t i, uint16_t s) -> unsigned {
            const uint8_t* p = c.At<Separate>(run, i, s);
            return Sixteen ? unsigned(Native16(p) >> 8) : unsigned(*p);
        };
        for (uint32_t i = 0; i < count; ++i, out += step) {
            const unsigned k = 255 - ink(i, 3);
            out[0] = uint8_t(k * (255 - ink(i, 2)) / 255);
            out[1] = uint8_t(k * (255 - ink(i, 1)) / 255);
            out[2] = uint8_t(k * (255 - ink(i, 0)) / 255);
            out[3] = 255;
        }
    }
    // Bits: 8 or 16 (the high byte), 0 for packed samples.
    template <bool Separate, int Bits, bool Alpha>
    static void IndexedRun(const Colours& c, const Run& run, uint32_t count, uint8_t* out, ptrdiff_t step)
    {
        const uint32_t last = c.m_entries - 1;
        for (uint32_t i = 0; i < count; ++i, out += step) {
            uint32_t index;
            if constexpr (Bits == 16)
                index = Native16(c.At<Separate>(run, i, 0)) >> 8;
            else if constexpr (Bits == 8)
                index = *c.At<Separate>(run, i, 0);
            else
                index = c.Packed(run, i);
            const RGBQUAD colour = c.m_palette[std::min(index, last)];
            out[0] = colour.rgbBlue, out[1] = colour.rgbGreen, out[2] = colour.rgbRed;
            if constexpr (Alpha)
                out[3] = Bits == 16 ? uint8_t(Native16(c.At<Separate>(run, i, 1)) >> 8) : *c.At<Separate>(run, i, 1);
            else
                out[3] = 255;
        }
    }
    template <bool Separate>
    static void WideRun(const Colours& c, const Run& run, uint32_t count, uint8_t* out, ptrdiff_t step)
    {
        const tiffpage::WideLevel& level = *c.m_level;
        const bool white = c.m_f.photometric == PHOTOMETRIC_MINISWHITE;
        // Sample s of pixel i, counted in its plane (packed samples are no whole bytes).
        auto sample = [&](uint32_t i, uint16_t s) {
            if constexpr (Separate)
                return level(run.plane[s], i);
            else
                return level(run.plane[0], size_t(i) * c.m_f.samples + s);
        };
        for (uint32_t i = 0; i < count; ++i, out += step) {
            const uint8_t first = sample(i, 0);
            if (c.m_colours == 1) {
                out[0] = out[1] = out[2] = white ? uint8_t(255 - first) : first;
            } else {
                out[0] = sample(i, 2);
                out[1] = sample(i, 1);
                out[2] = first;
            }
            out[3] = c.m_alpha ? sample(i, uint16_t(c.m_colours)) : 255;
        }
    }

    template <bool Separate>
    Kernel PickFor() const
    {
        const bool sixteen = m_f.bits == 16;
        switch (m_rule) {
        case Rule::Rgb:
            if (sixteen)
                return m_alpha ? &RgbRun<Separate, true, true> : &RgbRun<Separate, true, false>;
            return m_alpha ? &RgbRun<Separate, false, true> : &RgbRun<Separate, false, false>;
        case Rule::Cmyk8: return &CmykRun<Separate, false>;
        case Rule::Cmyk16: return &CmykRun<Separate, true>;
        case Rule::Indexed:
            if (sixteen)
                return m_alpha ? &IndexedRun<Separate, 16, true> : &IndexedRun<Separate, 16, false>;
            if (m_f.bits == 8)
                return m_alpha ? &IndexedRun<Separate, 8, true> : &IndexedRun<Separate, 8, false>;
            return m_alpha ? &IndexedRun<Separate, 0, true> : &IndexedRun<Separate, 0, false>;
        case Rule::Wide: return &WideRun<Separate>;
        }
        return &WideRun<Separate>;
    }
    Kernel PickKernel() const { return m_separate ? PickFor<true>() : PickFor<false>(); }

    Rule m_rule;
    tiffpage::Layout m_f;
    bool m_separate = false;
    size_t m_bytes = 1;
    size_t m_stride = 1; // bytes from one pixel's samples to the next's, in a plane or interleaved
    std::array<RGBQUAD, 256> m_palette {};
    uint32_t m_entries = 0;
    bool m_alpha = false;
    int m_colours = 1;
    std::optional<tiffpage::WideLevel> m_level;
    Kernel m_kernel = nullptr;
};

struct Handle {
    explicit Handle(TIFF* t = nullptr) : tif(t) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (tif)
            TIFFClose(tif);
    }
    TIFF* tif;
};

TIFF* OpenForRows(CRasterStream* stream)
{
    // libtiff reads the header where the stream stands, and every other offset from its start.
    if (!stream->Seek(0, SEEK_SET))
        return nullptr;
    // Not read whole into memory ("m"): strips and tiles are read a piece at a time.
    return TiffOpenStream(stream, "rm", kTiffRowBudgetBytes);
}


// How the rows of a piece (strip or tile) are stored.
struct PieceFormat {
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE, bits = 8;
    uint16_t stride = 1;   // samples a pixel has in a row of the piece (1 for a plane)
    size_t rowBytes = 0;
    bool swab = false;     // 16-, 32- and 64-bit samples in the other byte order
    bool reverseBits = false; // fill order 2: the bits of every stored byte run backwards
};

// Whether a piece is decoded here, from the file a window at a time: one whose stored bytes
// are many, in a compression and with a predictor this reader knows (libtiff's own rules for
// the predictors' sample sizes).
bool Streamed(const PieceFormat& format, uint64_t storedBytes, bool mustStream)
{
    if (storedBytes <= TiffStreamedPieceBytes.load(std::memory_order_relaxed) && !mustStream)
        return false;
    const uint16_t c = format.compression;
    const bool known = c == COMPRESSION_NONE || c == COMPRESSION_PACKBITS || c == COMPRESSION_LZW ||
                       c == COMPRESSION_ADOBE_DEFLATE || c == COMPRESSION_DEFLATE;
    const bool predictor = format.predictor == PREDICTOR_NONE ||
                           (format.predictor == PREDICTOR_HORIZONTAL && format.bits % 8 == 0 && format.bits != 24) ||
                           (format.predictor == PREDICTOR_FLOATINGPOINT && (format.bits == 16 || format.bits == 24 ||
                                                                            format.bits == 32 || format.bits == 64));
    // What neither reader can take within the budget is left.
    Check((known && predictor) || (!mustStream && storedBytes <= kTiffRowBudgetBytes), kTooLarge);
    return known && predictor;
}

// The rows of one strip or tile decoded from the file as they are asked for, the way libtiff
// decodes them (codec, predictor, byte order), holding a window of the stored bytes, one row and
// the codec's state: uncompressed, PackBits, LZW (the current kind) and Deflate.
class StreamedPiece {
public:
    StreamedPiece(CRasterStream* stream, uint64_t offset, uint64_t count, const PieceFormat& format)
        : m_stream(stream), m_next(offset), m_left(count), m_format(format)
    {
        if (format.compression == COMPRESSION_ADOBE_DEFLATE || format.compression == COMPRESSION_DEFLATE)
            m_zlibReady = inflateInit(&m_zlib) == Z_OK;
    }
    StreamedPiece(const StreamedPiece&) = delete;
    StreamedPiece& operator=(const StreamedPiece&) = delete;
    ~StreamedPiece()
    {
        if (m_zlibReady)
            inflateEnd(&m_zlib);
    }

    // The next row, rowBytes bytes; false when the piece's data is damaged or ends short.
    bool Row(uint8_t* out)
    {
        size_t done = 0;
        while (done < m_format.rowBytes) {
            const size_t made = Produce(out + done, m_format.rowBytes - done);
            if (made == 0)
                return false;
            done += made;
        }
        Undo(out);
        return true;
    }

private:
    // The next stored byte, -1 at the end of the piece.
    int Byte()
    {
        if (m_at == m_window.size() && !Fill())
            return -1;
        return m_window[m_at++];
    }
    bool Fill()
    {
        if (m_left == 0)
            return false;
        m_window.resize(size_t(std::min<uint64_t>(m_left, 1 << 16)));
        // The stream is shared with libtiff and the other pieces: every read says where.
        if (!m_stream->Seek(int64_t(m_next), SEEK_SET) || m_stream->Read(m_window.data(), 1, m_window.size()) != m_window.size())
            return false;
        if (m_format.reverseBits)
            TIFFReverseBits(m_window.data(), tmsize_t(m_window.size()));
        m_next += m_window.size();
        m_left -= m_window.size();
        m_at = 0;
        return true;
    }

    // Up to want decoded bytes into out; 0 when nothing more can come.
    size_t Produce(uint8_t* out, size_t want)
    {
        switch (m_format.compression) {
        case COMPRESSION_NONE: return Copied(out, want);
        case COMPRESSION_PACKBITS: return Unpacked(out, want);
        case COMPRESSION_LZW: return Expanded(out, want);
        default: return Inflated(out, want);
        }
    }
    size_t Copied(uint8_t* out, size_t want)
    {
        if (m_at == m_window.size() && !Fill())
            return 0;
        const size_t n = std::min(want, m_window.size() - m_at);
        std::memcpy(out, m_window.data() + m_at, n);
        m_at += n;
        return n;
    }
    // PackBits: a count byte n, then n + 1 bytes as they are, or one byte 1 - n times; -128 is nothing.
    size_t Unpacked(uint8_t* out, size_t want)
    {
        while (m_runLeft == 0) {
            const int n = Byte();
            if (n < 0)
                return 0;
            const int count = int8_t(n);
            if (count == -128)
                continue;
            m_repeat = count < 0;
            m_runLeft = size_t(m_repeat ? 1 - count : count + 1);
            if (m_repeat) {
                const int b = Byte();
                if (b < 0)
                    return 0;
                m_runByte = uint8_t(b);
            }
        }
        const size_t n = std::min(want, m_runLeft);
        for (size_t i = 0; i < n; ++i) {
            if (m_repeat) {
                out[i] = m_runByte;
            } else {
                const int b = Byte();
                if (b < 0)
                    return i;
                out[i] = uint8_t(b);
            }
        }
        m_runLeft -= n;
        return n;
    }
    size_t Inflated(uint8_t* out, size_t want)
    {
        if (!m_zlibReady || m_zlibDone)
            return 0;
        m_zlib.next_out = out;
        m_zlib.avail_out = uInt(want);
        while (m_zlib.avail_out > 0) {
            if (m_zlib.avail_in == 0) {
                if (!Fill())
                    break;
                m_zlib.next_in = m_window.data();
                m_zlib.avail_in = uInt(m_window.size());
                m_at = m_window.size();
            }
            const int result = inflate(&m_zlib, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                m_zlibDone = true;
                break;
            }
            if (result != Z_OK)
                break;
        }
        return want - m_zlib.avail_out;
    }

    // TIFF's LZW: codes of 9 to 12 bits, the high bits first; 256 clears the table, 257 ends the
    // data; the code width grows one code early. A code's string is made into a buffer, which
    // rows then take from.
    static constexpr int kClear = 256, kEnd = 257, kFirst = 258, kTableSize = 4096 + 1024;
    int NextCode()
    {
        while (m_bitCount < m_width) {
            const int b = Byte();
            if (b < 0)
                return kEnd; // data that ends without its end code ends there
            m_bits = (m_bits << 8) | uint32_t(b);
            m_bitCount += 8;
        }
        m_bitCount -= m_width;
        return int((m_bits >> m_bitCount) & ((1u << m_width) - 1));
    }
    size_t Expanded(uint8_t* out, size_t want)
    {
        if (m_table.empty()) {
            // The old LZW of libtiff before 5.0 (low bits first) is not read here.
            if (m_left >= 2 && m_window.empty() && Fill() && m_window[0] == 0 && (m_window[1] & 1))
                return 0;
            m_table.resize(kTableSize);
            for (int i = 0; i < 256; ++i)
                m_table[size_t(i)] = {0, uint8_t(i), uint8_t(i), 1};
            m_free = kFirst;
        }
        size_t made = 0;
        while (made < want) {
            if (m_pendingAt < m_pendingLength) {
                const size_t n = std::min(want - made, m_pendingLength - m_pendingAt);
                std::memcpy(out + made, m_pending.data() + m_pendingAt, n);
                m_pendingAt += n;
                made += n;
                continue;
            }
            if (m_lzwDone)
                break;
            int code = NextCode();
            if (code == kClear) {
                m_free = kFirst;
                m_width = 9;
                code = NextCode();
                if (code == kEnd || code >= 256) {
                    m_lzwDone = code == kEnd;
                    if (!m_lzwDone)
                        return made; // a string code right after a clear: damaged
                    continue;
                }
                m_previous = code;
                made += Emit(code, out + made, want - made);
                continue;
            }
            if (code == kEnd) {
                m_lzwDone = true;
                continue;
            }
            if (m_previous < 0 || code > m_free || m_free >= kTableSize)
                return made; // damaged
            // The new entry: the previous string and the first byte of this one (or of the
            // previous string, for the code being made just now).
            Entry& entry = m_table[size_t(m_free)];
            const Entry& before = m_table[size_t(m_previous)];
            entry.prefix = uint16_t(m_previous);
            entry.first = before.first;
            entry.last = code < m_free ? m_table[size_t(code)].first : before.first;
            entry.length = uint16_t(before.length + 1);
            if (++m_free > (1 << m_width) - 2 && m_width < 12)
                ++m_width;
            m_previous = code;
            made += Emit(code, out + made, want - made);
        }
        return made;
    }
    // The string of a code, written backwards from its last byte: straight into the row where it
    // fits, else into the pending bytes the next rows take. Returns the bytes put into out.
    size_t Emit(int code, uint8_t* out, size_t room)
    {
        const size_t length = m_table[size_t(code)].length;
        uint8_t* to = length <= room ? out : m_pending.data();
        for (int c = code, i = int(length) - 1; i >= 0; c = m_table[size_t(c)].prefix, --i)
            to[i] = m_table[size_t(c)].last;
        if (to == out)
            return length;
        m_pendingLength = length;
        m_pendingAt = 0;
        return 0;
    }

    // What libtiff does after decoding a row: the predictor's sums (in the samples' own order
    // for the horizontal one, on the bytes for floating point) and the file's byte order.
    void Undo(uint8_t* row) const
    {
        const size_t bytes = m_format.rowBytes, stride = m_format.stride;
        const int sampleBytes = m_format.bits / 8;
        if (m_format.predictor == PREDICTOR_FLOATINGPOINT && sampleBytes >= 2) {
            for (size_t i = stride; i < bytes; ++i)
                row[i] = uint8_t(row[i] + row[i - stride]);
            // The bytes of the samples were stored by significance, the highest first.
            const size_t samples = bytes / size_t(sampleBytes);
            std::vector<uint8_t> planes(row, row + samples * size_t(sampleBytes));
            for (size_t k = 0; k < samples; ++k)
                for (int b = 0; b < sampleBytes; ++b)
                    row[k * size_t(sampleBytes) + size_t(b)] = planes[size_t(sampleBytes - 1 - b) * samples + k];
            return;
        }
        if (m_format.swab) {
            if (sampleBytes == 2)
                TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(row), tmsize_t(bytes / 2));
            else if (sampleBytes == 4)
                TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(row), tmsize_t(bytes / 4));
            else if (sampleBytes == 8)
                TIFFSwabArrayOfDouble(reinterpret_cast<double*>(row), tmsize_t(bytes / 8));
        }
        if (m_format.predictor != PREDICTOR_HORIZONTAL)
            return;
        auto sum = [&](auto* samples) {
            const size_t n = bytes / sizeof(*samples);
            for (size_t i = stride; i < n; ++i)
                samples[i] = decltype(+samples[i])(samples[i] + samples[i - stride]);
        };
        switch (sampleBytes) {
        case 1: sum(row); break;
        case 2: sum(reinterpret_cast<uint16_t*>(row)); break;
        case 4: sum(reinterpret_cast<uint32_t*>(row)); break;
        case 8: sum(reinterpret_cast<uint64_t*>(row)); break;
        default: break;
        }
    }

    struct Entry {
        uint16_t prefix;
        uint8_t first, last;
        uint16_t length;
    };

    CRasterStream* m_stream;
    uint64_t m_next, m_left;
    PieceFormat m_format;
    std::vector<uint8_t> m_window;
    size_t m_at = 0;
    // Deflate
    z_stream m_zlib {};
    bool m_zlibReady = false, m_zlibDone = false;
    // PackBits
    size_t m_runLeft = 0;
    bool m_repeat = false;
    uint8_t m_runByte = 0;
    // LZW
    std::vector<Entry> m_table;
    std::array<uint8_t, kTableSize> m_pending {};
    size_t m_pendingAt = 0, m_pendingLength = 0;
    uint32_t m_bits = 0;
    int m_bitCount = 0, m_width = 9, m_free = kFirst, m_previous = -1;
    bool m_lzwDone = false;
};

PieceFormat FormatOf(TIFF* tif, const tiffpage::Layout& f, bool separate, size_t rowBytes)
{
    PieceFormat format;
    format.compression = f.compression;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &format.predictor);
    format.bits = f.bits;
    format.stride = separate ? 1 : f.samples;
    format.rowBytes = rowBytes;
    format.swab = TIFFIsByteSwapped(tif) != 0;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    format.reverseBits = fillOrder == FILLORDER_LSB2MSB;
    return format;
}

// Where the runs of stored rows go: made into pixels and placed in the picture (PixelRuns), or
// handed over as samples (SampleRuns). Out has Planes(), WantsAny(first, count), Wants(row) and
// Take(row, left, run, count), false to stop.
class PixelRuns {
public:
    PixelRuns(const Colours& colours, Placement& place, uint32_t longest)
        : m_colours(colours), m_place(place), m_pixels(size_t(longest) * 4)
    {
    }
    int Planes() const { return m_colours.Planes(); }
    bool WantsAny(uint32_t first, uint32_t count) const { return m_place.WantsAny(first, count); }
    bool Wants(uint32_t row) const { return m_place.Wants(row); }
    bool Take(uint32_t row, uint32_t left, const Run& run, uint32_t count)
    {
        m_colours.Make(run, count, m_place.Backwards(), m_pixels.data());
        m_place.Put(row, left, m_pixels.data(), count);
        return true;
    }

private:
    const Colours& m_colours;
    Placement& m_place;
    std::vector<uint8_t> m_pixels;
};

// Stored rows in order from strips: libtiff decodes each row as it is asked for, from raw data
// it reads whole per strip; a strip with more stored bytes than that is streamed here. A strip
// none of whose rows is wanted is never read.
template <class Out>
bool ReadStrips(CRasterStream* stream, TIFF* tif, const tiffpage::Layout& f, Out& out)
{
    const int planes = out.Planes();
    const bool separate = f.planar == PLANARCONFIG_SEPARATE && f.samples > 1;
    // Each plane of a separate page is a run of strips of its own: one handle per plane, so
    // that every one of them reads forwards.
    std::vector<std::unique_ptr<Handle>> more;
    std::array<TIFF*, kMaxPlanes> handles {tif};
    for (int p = 1; separate && p < planes; ++p) {
        more.push_back(std::make_unique<Handle>(OpenForRows(stream)));
        Check(more.back()->tif != nullptr, kCorrupt);
        handles[size_t(p)] = more.back()->tif;
    }
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    Check(lineBytes > 0 && uint64_t(lineBytes) * planes <= kTiffRowBudgetBytes, kTooLarge);
    const PieceFormat format = FormatOf(tif, f, separate, size_t(lineBytes));
    std::array<std::vector<uint8_t>, kMaxPlanes> lines;
    Run run;
    for (int p = 0; p < planes; ++p) {
        lines[size_t(p)].resize(size_t(lineBytes));
        run.plane[size_t(p)] = lines[size_t(p)].data();
    }
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, f.length);
    const uint32_t stripsPerPlane = (f.length + rowsPerStrip - 1) / rowsPerStrip;
    for (uint32_t top = 0, strip = 0; top < f.length; top += rowsPerStrip, ++strip) {
        const uint32_t rows = std::min(rowsPerStrip, f.length - top);
        if (!out.WantsAny(top, rows))
            continue;
        std::array<std::unique_ptr<StreamedPiece>, kMaxPlanes> streamed;
        for (int p = 0; p < planes; ++p) {
            const uint32_t piece = strip + uint32_t(separate ? p : 0) * stripsPerPlane;
            const uint64_t stored = TIFFGetStrileByteCount(handles[size_t(p)], piece);
            if (Streamed(format, stored, false))
                streamed[size_t(p)] = std::make_unique<StreamedPiece>(stream, TIFFGetStrileOffset(handles[size_t(p)], piece), stored, format);
        }
        for (uint32_t row = top; row < top + rows; ++row) {
            for (int p = 0; p < planes; ++p) {
                uint8_t* line = lines[size_t(p)].data();
                if (streamed[size_t(p)])
                    Check(streamed[size_t(p)]->Row(line), kCorrupt);
                else
                    Check(TIFFReadScanline(handles[size_t(p)], line, row, uint16_t(separate ? p : 0)) >= 0, kCorrupt);
            }
            if (out.Wants(row) && !out.Take(row, 0, run, f.width))
                return false;
        }
    }
    return true;
}

} // namespace

namespace {

// Tiles one at a time (one per plane of a separate page), each row of a tile a run; a tile
// larger than its share of the budget, or with more stored bytes than libtiff should hold, is
// streamed a row at a time.
template <class Out>
bool ReadTiles(CRasterStream* stream, TIFF* tif, const tiffpage::Layout& f, Out& out)
{
    uint32_t tileWidth = 0, tileLength = 0;
    Check(TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) &&
              tileWidth > 0 && tileLength > 0,
          kCorrupt);
    const int planes = out.Planes();
    const bool separate = f.planar == PLANARCONFIG_SEPARATE && f.samples > 1;
    const tmsize_t tileBytes = TIFFTileSize(tif), tileRowBytes = TIFFTileRowSize(tif);
    Check(tileBytes > 0 && tileRowBytes > 0 && uint64_t(tileRowBytes) * tileLength <= uint64_t(tileBytes) &&
              uint64_t(tileRowBytes) * planes <= kTiffRowBudgetBytes,
          kCorrupt);
    const bool wholeTiles = uint64_t(tileBytes) * planes <= kTiffRowBudgetBytes;
    const PieceFormat format = FormatOf(tif, f, separate, size_t(tileRowBytes));
    std::array<std::vector<uint8_t>, kMaxPlanes> tiles;
    for (int p = 0; p < planes; ++p)
        tiles[size_t(p)].resize(size_t(wholeTiles ? tileBytes : tileRowBytes));
    const uint32_t tilesPerPlane = TIFFNumberOfTiles(tif) / (separate ? f.samples : 1);
    for (uint32_t top = 0; top < f.length; top += tileLength) {
        const uint32_t rows = std::min(tileLength, f.length - top);
        if (!out.WantsAny(top, rows))
            continue;
        for (uint32_t left = 0; left < f.width; left += tileWidth) {
            std::array<std::unique_ptr<StreamedPiece>, kMaxPlanes> streamed;
            for (int p = 0; p < planes; ++p) {
                const uint32_t piece = TIFFComputeTile(tif, left, top, 0, uint16_t(separate ? p : 0));
                Check(piece < tilesPerPlane * (separate ? f.samples : 1u), kCorrupt);
                const uint64_t stored = TIFFGetStrileByteCount(tif, piece);
                if (Streamed(format, stored, !wholeTiles)) {
                    streamed[size_t(p)] = std::make_unique<StreamedPiece>(stream, TIFFGetStrileOffset(tif, piece), stored, format);
                } else {
                    Check(TIFFReadTile(tif, tiles[size_t(p)].data(), left, top, 0, uint16_t(separate ? p : 0)) >= 0, kCorrupt);
                }
            }
            const uint32_t count = std::min(tileWidth, f.width - left);
            for (uint32_t r = 0; r < rows; ++r) {
                Run run;
                for (int p = 0; p < planes; ++p) {
                    uint8_t* tile = tiles[size_t(p)].data();
                    if (streamed[size_t(p)])
                        Check(streamed[size_t(p)]->Row(tile), kCorrupt);
                    run.plane[size_t(p)] = streamed[size_t(p)] ? tile : tile + size_t(r) * size_t(tileRowBytes);
                }
                if (out.Wants(top + r) && !out.Take(top + r, left, run, count))
                    return false;
            }
        }
    }
    return true;
}

// Kinds only libtiff's RGBA reader reads: a strip, or a row of tiles, at a time through it, in
// the page's own orientation (so nothing is flipped there) with the alpha the whole decode keeps.
bool ReadRgbaBands(TIFFRGBAImage& image, TIFF* tif, const tiffpage::Layout& f, Placement& place)
{
    uint32_t bandRows = 0;
    if (TIFFIsTiled(tif))
        Check(TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandRows), kCorrupt);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandRows);
    bandRows = std::clamp<uint32_t>(bandRows, 1, f.length);
    Check(uint64_t(f.width) * bandRows * 4 <= kTiffRowBudgetBytes, kTooLarge);
    std::vector<uint32_t> band(size_t(f.width) * bandRows);
    std::vector<uint8_t> pixels(size_t(f.width) * 4);
    const bool keepsAlpha = f.samples == 4 || f.samples == 2;
    image.req_orientation = tiffpage::RgbaReaderOrientation(f.orientation);
    for (uint32_t top = 0; top < f.length; top += bandRows) {
        const uint32_t rows = std::min(bandRows, f.length - top);
        if (!place.WantsAny(top, rows))
            continue;
        image.row_offset = top;
        image.col_offset = 0;
        Check(TIFFRGBAImageGet(&image, band.data(), f.width, rows) != 0, kCorrupt);
        for (uint32_t r = 0; r < rows; ++r) {
            if (!place.Wants(top + r))
                continue;
            const uint32_t* src = band.data() + size_t(r) * f.width;
            for (uint32_t x = 0; x < f.width; ++x) {
                uint8_t* out = pixels.data() + size_t(place.Backwards() ? f.width - 1 - x : x) * 4;
                out[0] = uint8_t(TIFFGetB(src[x]));
                out[1] = uint8_t(TIFFGetG(src[x]));
                out[2] = uint8_t(TIFFGetR(src[x]));
                out[3] = keepsAlpha ? uint8_t(TIFFGetA(src[x])) : 255;
            }
            place.Put(top + r, 0, pixels.data(), f.width);
        }
    }
    return true;
}

// The true-colour kinds read here rather than through the RGBA reader: 8- and 16-bit RGB and
// 8-bit CMYK, contiguous or in planes, and JPEG-compressed YCbCr (which the reader itself has
// libjpeg turn into RGB).
std::optional<Colours::Rule> OwnTrueColourRule(const tiffpage::Layout& f)
{
    const bool separate = f.planar == PLANARCONFIG_SEPARATE && f.samples > 1;
    if (f.sampleFormat == SAMPLEFORMAT_IEEEFP)
        return std::nullopt;
    if (f.photometric == PHOTOMETRIC_RGB && (f.bits == 8 || f.bits == 16) && f.samples >= 3 && (!separate || f.samples <= 4))
        return Colours::Rule::Rgb;
    if (f.photometric == PHOTOMETRIC_SEPARATED && f.bits == 8 && (separate ? f.samples == 4 : f.samples >= 4))
        return Colours::Rule::Cmyk8;
    if (f.photometric == PHOTOMETRIC_YCBCR && f.compression == COMPRESSION_JPEG && !separate && f.samples == 3)
        return Colours::Rule::Rgb;
    return std::nullopt;
}

class RgbaImage {
public:
    explicit RgbaImage(TIFF* tif)
    {
        char message[1024] = "";
        readable = TIFFRGBAImageOK(tif, message) != 0;
        begun = readable && TIFFRGBAImageBegin(&image, tif, 1, message);
    }
    ~RgbaImage()
    {
        if (begun)
            TIFFRGBAImageEnd(&image);
    }
    TIFFRGBAImage image {};
    bool readable = false; // a kind the reader takes
    bool begun = false;
};

} // namespace

namespace {

// The first page's rows into sink: false when the sink stopped, a Failure with its reason when
// the page cannot be read.
bool RowsOfFirstPage(CRasterStream* stream, RasterRowSink& sink)
{
    {
        Handle handle(OpenForRows(stream));
        TIFF* tif = handle.tif;
        Check(tif != nullptr, kCannotOpen);
        tiffpage::Layout f = tiffpage::ReadLayout(tif);
        Check(f.width > 0 && f.length > 0 && f.width <= 0x7FFFFFFF && f.length <= 0x7FFFFFFF && f.rowsPerStrip > 0, kCorrupt);
        Check(tiffpage::DataCanHoldPicture(tif, stream, f), CRaster::kDataTooShort);
        int depth = 24;
        const Kind kind = tiffpage::KindOf(tif, f, depth);
        const bool tiled = TIFFIsTiled(tif);
        std::optional<Colours::Rule> rule;
        std::unique_ptr<RgbaImage> rgba;
        switch (kind) {
        case Kind::Indexed: rule = Colours::Rule::Indexed; break;
        case Kind::Wide:
            // The whole decode reads no tiled page in planes.
            Check(!tiled || f.planar == PLANARCONFIG_CONTIG, kUnsupported);
            rule = Colours::Rule::Wide;
            break;
        case Kind::Cmyk16:
            Check(!tiled && f.planar == PLANARCONFIG_CONTIG, kUnsupported);
            rule = Colours::Rule::Cmyk16;
            break;
        case Kind::TrueColour:
            tiffpage::NameAlphaAssociated(tif);
            // Whatever the reader refuses, the whole decode refuses; beginning also sets up what
            // it asks of the codec (RGB out of JPEG, 8-bit LogLuv).
            rgba = std::make_unique<RgbaImage>(tif);
            Check(rgba->readable, kUnsupported);
            Check(rgba->begun, kCorrupt);
            rule = OwnTrueColourRule(f);
            if (rule) {
                rgba.reset();
                // The reader has libjpeg hand JPEG-compressed YCbCr over as RGB.
                if (f.photometric == PHOTOMETRIC_YCBCR)
                    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            }
            break;
        }
        Placement place(sink, f.width, f.length, f.orientation);
        if (!place.Begin())
            return false;
        if (rgba)
            return ReadRgbaBands(rgba->image, tif, f, place);
        const Colours colours(tif, f, *rule, depth);
        uint32_t longest = f.width;
        if (tiled)
            Check(TIFFGetField(tif, TIFFTAG_TILEWIDTH, &longest) && longest > 0 && longest <= 0x7FFFFFFF, kCorrupt);
        PixelRuns out(colours, place, std::min(longest, std::max<uint32_t>(f.width, 1)));
        return tiled ? ReadTiles(stream, tif, f, out) : ReadStrips(stream, tif, f, out);
    }
}

} // namespace

bool DecodeTiffRows(CRasterStream* stream, RasterRowSink& sink, const char** failure)
{
    const char* reason = kStopped;
    const bool ok = stream && [&] {
        try {
            return RowsOfFirstPage(stream, sink);
        } catch (const Failure& thrown) {
            reason = thrown.text;
        } catch (const std::bad_alloc&) {
            reason = kNoSpace;
        }
        return false;
    }();
    if (!ok && failure)
        *failure = stream ? reason : kCannotOpen;
    return ok;
}


namespace {

// Runs of stored rows handed over as 16-bit samples of the colour channels (extra samples left
// out), from interleaved samples or one plane per channel.
class SampleRuns {
public:
    SampleRuns(const tiffpage::Layout& f, size_t channels, SampleSink& sink, uint32_t longest)
        : m_f(f), m_channels(channels), m_separate(f.planar == PLANARCONFIG_SEPARATE && f.samples > 1), m_sink(sink),
          m_samples(size_t(longest) * channels)
    {
    }
    int Planes() const { return m_separate ? int(m_channels) : 1; }
    bool WantsAny(uint32_t first, uint32_t count) const
    {
        for (uint32_t r = first; r < first + count; ++r)
            if (m_sink.WantsRow(r))
                return true;
        return false;
    }
    bool Wants(uint32_t row) const { return m_sink.WantsRow(row); }
    bool Take(uint32_t row, uint32_t left, const Run& run, uint32_t count)
    {
        uint16_t* out = m_samples.data();
        if (m_f.bits != 8 && m_f.bits != 16) {
            // Packed across bytes, the most significant bit first (as libtiff hands rows over,
            // whatever the fill order), each run starting on a byte; full scale stays full scale.
            const uint32_t bits = m_f.bits, top = (1u << bits) - 1;
            for (uint32_t i = 0; i < count; ++i)
                for (size_t c = 0; c < m_channels; ++c) {
                    const uint8_t* plane = m_separate ? run.plane[c] : run.plane[0];
                    uint64_t bit = (m_separate ? uint64_t(i) : uint64_t(i) * m_f.samples + c) * bits;
                    uint32_t u = 0;
                    for (uint32_t n = 0; n < bits; ++n, ++bit)
                        u = (u << 1) | ((plane[bit >> 3] >> (7 - (bit & 7))) & 1u);
                    *out++ = uint16_t((u * 65535u + top / 2) / top);
                }
            return m_sink.Run(row, left, m_samples.data(), count);
        }
        const size_t bytes = m_f.bits / 8;
        for (uint32_t i = 0; i < count; ++i)
            for (size_t c = 0; c < m_channels; ++c) {
                const uint8_t* at = m_separate ? run.plane[c] + size_t(i) * bytes : run.plane[0] + (size_t(i) * m_f.samples + c) * bytes;
                // Rows come in the machine's byte order, whatever the file's.
                *out++ = bytes == 2 ? Native16(at) : uint16_t(*at * 257);
            }
        return m_sink.Run(row, left, m_samples.data(), count);
    }

private:
    const tiffpage::Layout& m_f;
    size_t m_channels;
    bool m_separate;
    SampleSink& m_sink;
    std::vector<uint16_t> m_samples;
};

} // namespace

int tiffpage::ReadSamples(CRasterStream* stream, TIFF* tif, size_t channels, SampleSink& sink, const char** failure)
{
    const char* reason = kStopped;
    try {
        const tiffpage::Layout f = tiffpage::ReadLayout(tif);
        Check(f.length > 0 && f.width > 0 && tiffpage::SampleBitsRead(f.bits, f.sampleFormat) && channels >= 1 && channels <= kMaxPlanes &&
                  channels <= f.samples,
              kCorrupt);
        Check(tiffpage::DataCanHoldPicture(tif, stream, f), CRaster::kDataTooShort);
        uint32_t longest = f.width;
        if (TIFFIsTiled(tif))
            Check(TIFFGetField(tif, TIFFTAG_TILEWIDTH, &longest) && longest > 0, kCorrupt);
        longest = std::min(longest, f.width);
        Check(uint64_t(longest) * channels * 2 <= kTiffRowBudgetBytes, kTooLarge);
        SampleRuns out(f, channels, sink, longest);
        if (TIFFIsTiled(tif) ? ReadTiles(stream, tif, f, out) : ReadStrips(stream, tif, f, out))
            return 1;
    } catch (const Failure& thrown) {
        reason = thrown.text;
    } catch (const std::bad_alloc&) {
        reason = kNoSpace;
    }
    if (failure)
        *failure = reason;
    return 0;
}
