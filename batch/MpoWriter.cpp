// Stereo pairs: common area, block-matching alignment and the MPO file assembly.
#include "batch/MpoWriter.h"

#include "imaging/ImageCodec/JpegWriter.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Path.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// |B| + |G| + |R| differences of n pixels in a row (alpha left out).
int64_t RowSad(const uint8_t* p, const uint8_t* q, int n)
{
    // The sum counts the first three bytes of each four-byte pixel, the same bytes the scalar tail
    // and AutoAlign's sampled loop compare, so both paths give equal sums.
    int64_t sad = 0;
    int m = 0;
#if defined(__SSE2__)
    // Four pixels at a time; the mask clears alpha in both, so it adds nothing.
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    __m128i sum = _mm_setzero_si128();
    for (; m + 4 <= n; m += 4) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m * 4)), colour);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + m * 4)), colour);
        // _mm_sad_epu8 adds the absolute byte differences of each 8-byte half into its own 64-bit
        // lane, so sum holds two running totals.
        sum = _mm_add_epi64(sum, _mm_sad_epu8(a, b));
    }
    // The two lanes are added once after the loop; the scalar loop then takes the pixels left
    // over, e.g. n = 7 gives one SSE step for pixels 0 to 3 and three scalar pixels.
    sad = _mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum));
#endif
    for (; m < n; ++m) {
        const uint8_t* a = p + m * 4;
        const uint8_t* b = q + m * 4;
        sad += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    }
    return sad;
}

// At most this many bytes of the template file are read and split.
constexpr size_t kTemplateBytes = 512;
// The head kept from each JPEG stream: SOI (2 bytes), the APP0 marker (2) and its 16-byte segment,
// 2 + 2 + 16 = 20.
constexpr size_t kHeadBytes = 20;

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

bool StartsWithJfifHead(std::span<const uint8_t> j)
{
    static const uint8_t head[6] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    // Longer than the head, so the 20 bytes AssembleMpo copies are there and a DQT can follow
    // them.
    return j.size() > kHeadBytes && std::equal(head, head + 6, j.begin());
}

} // namespace

void StereoCrops(int w, int h, int dx, int dy, PixelRect& left, PixelRect& right)
{
    // Example: w = 100, h = 80, dx = 10, dy = -5 gives left (0, 5, 90, 80) and right (10, 0, 100,
    // 75), both 90 by 75.
    left = {std::max(0, -dx), std::max(0, -dy), std::min(w, w - dx), std::min(h, h - dy)};
    if (left.Width() <= 0 || left.Height() <= 0)
        left = {};
    right = {left.left + dx, left.top + dy, left.right + dx, left.bottom + dy};
    // An emptied left crop has width 0, so the right one is emptied with it and both stay the same
    // size.
    if (left.Width() <= 0)
        right = {};
}

int AlignBoxHalf(int w, int h)
{
    // Example: 4000 by 3000 gives 20; 600 by 400 gives 3, raised to 4.
    return std::max(4, std::max(w, h) / 200);
}

PixelRect AlignBoxAt(int x, int y, int half, int w, int h)
{
    PixelRect box{x - half, y - half, x + half, y + half};
    // An axis longer than the picture's is replaced by the whole axis; otherwise the box is
    // shifted, not shrunk, so its size stays 2 * half. Example: x = 2, half = 20, w = 4000 turns
    // -18..22 into 0..40.
    auto clampAxis = [](int& a, int& b, int size) {
        if (b - a >= size) {
            a = 0, b = size;
            return;
        }
        if (a < 0)
            b -= a, a = 0;
        if (b > size)
            a -= b - size, b = size;
    };
    clampAxis(box.left, box.right, w);
    clampAxis(box.top, box.bottom, h);
    return box;
}

bool AutoAlign(const ImageBuffer8& left, const ImageBuffer8& right, const PixelRect& box, int half, int& dx, int& dy)
{
    const int w = left.width, h = left.height;
    if (!left.data || !right.data || right.width != w || right.height != h || box.left < 0 || box.top < 0 ||
        box.right > w || box.bottom > h || box.Width() <= 0 || box.Height() <= 0)
        return false;
    // r bounds the search around the box's own place; u is the sampling step. Example: 4000 by
    // 3000 with half 20 gives r = 250 and u = 1, every pixel compared; half 40 gives u = 2, every
    // second row and column.
    const int r = std::max(w, h) / 16;
    const int u = std::max(1, half / 16);
    const int bw = box.Width(), bh = box.Height();
    // Candidate top-left corners stay inside the right picture, so every sampled row and pixel of
    // the moved box is in bounds.
    const int x0 = std::max(0, box.left - r), x1 = std::min(box.left + r, box.left + w - box.right);
    const int y0 = std::max(0, box.top - r), y1 = std::min(box.top + r, box.top + h - box.bottom);
    const size_t stride = size_t(w) * 4;
    // best starts at INT_MAX held in 64 bits, so the first candidate's sum replaces it unless it
    // reaches that value.
    int64_t best = INT_MAX;
    bool found = false;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            int64_t sad = 0;
            // A partial sum already not smaller cannot win (only a strictly smaller one replaces).
            for (int k = 0; k * u < bh && sad < best; ++k) {
                const uint8_t* a = left.data + size_t(box.top + k * u) * stride + size_t(box.left) * 4;
                const uint8_t* b = right.data + size_t(y + k * u) * stride + size_t(x) * 4;
                // With u = 1 every row is compared in full by RowSad; the sampled loop below takes
                // every u-th pixel of every u-th row.
                if (u == 1) {
                    sad += RowSad(a, b, bw);
                    continue;
                }
                for (int m = 0; m * u < bw; ++m) {
                    const uint8_t* p = a + size_t(m) * u * 4;
                    const uint8_t* q = b + size_t(m) * u * 4;
                    sad += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
                }
            }
            // Only a strictly smaller sum replaces best, so among equal sums the first candidate
            // in row-major order keeps the offset; dx and dy are written only here and stay
            // untouched when no candidate exists.
            if (sad < best) {
                best = sad;
                dx = x - box.left;
                dy = y - box.top;
                found = true;
            }
        }
    return found;
}

bool SplitMpoTemplate(std::span<const uint8_t> bytes, std::vector<uint8_t>& partA, std::vector<uint8_t>& partB)
{
    // Only the first 512 bytes are looked at, so a longer file splits as if cut there.
    bytes = bytes.first(std::min(bytes.size(), kTemplateBytes));
    size_t next = 1;
    // The scan starts at 1 to skip the first segment's own 0xFF; the next 0xFF ends partA, even if
    // that byte lies inside the segment's data.
    while (next < bytes.size() && bytes[next] != 0xFF)
        ++next;
    if (next >= bytes.size())
        return false;
    // The patched entries end at byte 86; the segment must be the MPF one it claims to be.
    static const uint8_t start[8] = {0xFF, 0xE2, 0, 0, 'M', 'P', 'F', 0};
    if (next < 86 || bytes[0] != start[0] || bytes[1] != start[1] || !std::equal(start + 4, start + 8, bytes.begin() + 4))
        return false;
    // partA goes after the first picture's head and partB after the second's.
    partA.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(next));
    partB.assign(bytes.begin() + std::ptrdiff_t(next), bytes.end());
    return true;
}

long FindDqt(std::span<const uint8_t> j)
{
    for (size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xDB)
            return long(i);
    return -1;
}

bool AssembleMpo(std::span<const uint8_t> first, std::span<const uint8_t> second, std::span<const uint8_t> templ,
                 std::vector<uint8_t>& out)
{
    out.clear();
    std::vector<uint8_t> a, b;
    if (!StartsWithJfifHead(first) || !StartsWithJfifHead(second) || !SplitMpoTemplate(templ, a, b))
        return false;
    const long d1 = FindDqt(first), d2 = FindDqt(second);
    // The DQT must lie at or past the 20-byte head; whatever lies between the head and the first
    // DQT is left out of the output.
    if (d1 < long(kHeadBytes) || d2 < long(kHeadBytes))
        return false;
    const uint64_t r1 = first.size() - size_t(d1), r2 = second.size() - size_t(d2);
    // s1 and s2 are the byte lengths of the two pictures as written below: head, template part,
    // then the stream from its DQT.
    const uint64_t s1 = kHeadBytes + a.size() + r1, s2 = kHeadBytes + b.size() + r2;
    if (s1 > UINT32_MAX || s2 > UINT32_MAX)
        return false;
    // PutU32 writes the least significant byte first; the three values patch partA at 62, 78 and
    // 82, all within the 86 bytes SplitMpoTemplate demands.
    PutU32(a, 62, uint32_t(s1));
    PutU32(a, 78, uint32_t(s2));
    // 28 is where the first picture's template data after 'MPF' and its zero begins: 20 head
    // bytes, then FF E2, two length bytes and 'MPF\0'. s1 - 28 is the second picture's start
    // counted from there.
    PutU32(a, 82, uint32_t(s1 - 28));
    out.reserve(size_t(s1 + s2));
    auto head = [&](std::span<const uint8_t> j) {
        const size_t at = out.size();
        out.insert(out.end(), j.begin(), j.begin() + kHeadBytes);
        // Byte 3 is the head's marker byte E0; writing E1 turns the copied APP0 marker into APP1
        // with its 16-byte length unchanged.
        out[at + 3] = 0xE1;
    };
    head(first);
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), first.begin() + d1, first.end());
    head(second);
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), second.begin() + d2, second.end());
    return true;
}

std::vector<uint8_t> EncodeCropJpeg(const ImageBuffer8& picture, const PixelRect& crop)
{
    std::vector<uint8_t> out;
    if (!picture.data || crop.left < 0 || crop.top < 0 || crop.right > picture.width || crop.bottom > picture.height ||
        crop.Width() <= 0 || crop.Height() <= 0)
        return out;
    ImageBuffer8 part{};
    if (!AllocImage8(part, crop.Width(), crop.Height()))
        return out;
    // Rows are copied into a buffer exactly crop.Width() pixels wide, which the encoder receives
    // whole.
    for (int y = 0; y < crop.Height(); ++y)
        std::memcpy(part.data + size_t(y) * size_t(crop.Width()) * 4,
                    picture.data + (size_t(crop.top + y) * size_t(picture.width) + size_t(crop.left)) * 4,
                    size_t(crop.Width()) * 4);
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    // Quality 92; the buffer is released with std::free whether or not encoding succeeded, and a
    // zero size leaves out empty.
    if (JpegWriter().EncodeToMemory(buffer, size, part, 92) && buffer && size > 0)
        out.assign(buffer, buffer + size);
    std::free(buffer);
    FreeImageBuffer(part);
    return out;
}

std::u16string MpoTemplatePath()
{
    return platform::JoinPath(platform::JoinPath(platform::ProgramFolder(), u"basic"), u"mpoApp2.dat");
}

bool WriteMpo(const std::u16string& path, const ImageBuffer8& left, const ImageBuffer8& right, int dx, int dy,
              const std::u16string& templatePath)
{
    if (!left.data || !right.data || left.width != right.width || left.height != right.height)
        return false;
    PixelRect lc, rc;
    StereoCrops(left.width, left.height, dx, dy, lc, rc);
    const std::vector<uint8_t> first = EncodeCropJpeg(left, lc);
    const std::vector<uint8_t> second = EncodeCropJpeg(right, rc);
    if (first.empty() || second.empty())
        return false;
    std::vector<uint8_t> templ(kTemplateBytes);
    FILE* t = std::fopen(platform::ToNativePath(templatePath).c_str(), "rb");
    if (!t)
        return false;
    // A template shorter than 512 bytes leaves templ at the bytes actually read; too few of them
    // makes AssembleMpo fail.
    templ.resize(std::fread(templ.data(), 1, kTemplateBytes, t));
    std::fclose(t);
    std::vector<uint8_t> mpo;
    if (!AssembleMpo(first, second, templ, mpo))
        return false;
    // Written beside the target and renamed (the safe writer: through links, only over a file
    // that may be replaced): a failed write leaves no half file.
    return platform::WriteWholeFileAtomic(path, mpo);
}
