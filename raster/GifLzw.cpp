// GIF LZW: the tolerant decoder and the run-length coder of the GIF writer.
#include "raster/GifLzw.h"

#include <cstring>

namespace {

constexpr int kMaxCodes = 4096;

} // namespace

long GifLzwDecode(const uint8_t* data, size_t size, int minCodeSize, uint8_t* out, size_t outSize)
{
    if (minCodeSize < 2 || minCodeSize > 9)
        return -1;
    // For minCodeSize 8 the clear code is 256, the end code 257 and the first table entry 258;
    // codes start 9 bits wide and widen when nextFree reaches 512.
    const unsigned clearCode = 1u << minCodeSize;
    const unsigned endCode = clearCode + 1;
    const unsigned firstFree = clearCode + 2;
    unsigned codeSize = minCodeSize + 1;
    unsigned nextFree = firstFree;
    unsigned topCode = 1u << codeSize;

    uint16_t prefix[kMaxCodes];
    uint8_t suffix[kMaxCodes];
    // One slot more than the table, because the chain walk can push kMaxCodes bytes and the root
    // byte is pushed after it.
    uint8_t stack[kMaxCodes + 1];
    std::memset(prefix, 0, sizeof prefix);
    // Codes below clearCode stand for their own byte, so their suffix is that byte.
    for (unsigned i = 0; i < kMaxCodes; ++i)
        suffix[i] = static_cast<uint8_t>(i);

    size_t bitPos = 0;
    const uint64_t totalBits = static_cast<uint64_t>(size) * 8;
    // Running short of bits reads as the end code, so a truncated stream ends the output instead
    // of failing.
    auto readCode = [&]() -> unsigned {
        if (bitPos + codeSize > totalBits)
            return endCode;
        unsigned code = 0;
        for (unsigned i = 0; i < codeSize; ++i, ++bitPos)
            code |= ((data[bitPos >> 3] >> (bitPos & 7)) & 1u) << i;
        return code;
    };

    size_t produced = 0;
    bool havePrev = false;
    unsigned prev = 0;
    uint8_t firstChar = 0;
    while (produced < outSize) {
        unsigned code = readCode();
        if (code == endCode)
            break;
        if (code == clearCode) {
            codeSize = minCodeSize + 1;
            nextFree = firstFree;
            topCode = 1u << codeSize;
            havePrev = false;
            continue;
        }
        // The first code after a clear adds no entry. A code not yet defined there becomes literal
        // 0.
        if (!havePrev) {
            if (code >= nextFree)
                code = 0;
            out[produced++] = static_cast<uint8_t>(code);
            prev = code;
            firstChar = static_cast<uint8_t>(code);
            havePrev = true;
            continue;
        }
        const unsigned inCode = code;
        unsigned depth = 0;
        // A code not yet defined is taken as the previous string plus that string's first byte,
        // which firstChar still holds.
        if (code >= nextFree) {
            stack[depth++] = firstChar;
            code = prev;
        }
        // Every entry's prefix is a smaller code, so the chain ends within the table.
        while (code >= firstFree && depth < kMaxCodes) {
            // The chain yields bytes last to first, so the stack reverses them on output.
            stack[depth++] = suffix[code];
            code = prefix[code];
        }
        if (code >= clearCode)
            code = 0; // a chain that lands on clear/end in a damaged file
        // The chain's root literal is the string's first byte. It serves both the new entry and
        // the next undefined code.
        firstChar = suffix[code];
        stack[depth++] = firstChar;
        // The new entry is the previous string plus this string's first byte. At 12 bits with 4096
        // entries nothing is added until a clear.
        if (nextFree < topCode && nextFree < kMaxCodes) {
            prefix[nextFree] = static_cast<uint16_t>(prev);
            suffix[nextFree] = firstChar;
            ++nextFree;
        }
        // For example, nextFree reaching 512 at 9 bits makes the codes 10 bits wide, with topCode
        // 1024; widening stops at 12 bits.
        if (nextFree >= topCode && codeSize < 12) {
            topCode <<= 1;
            ++codeSize;
        }
        // The raw code read, not the resolved one, becomes the prefix of the next entry.
        prev = inCode;
        // If out fills in the middle of a string, the rest of that string is dropped and the loop
        // ends.
        while (depth > 0 && produced < outSize)
            out[produced++] = stack[--depth];
    }
    // This is less than outSize when the stream ends early.
    return static_cast<long>(produced);
}

GifRunLengthCoder::GifRunLengthCoder(int startWidth)
{
    startWidth_ = static_cast<unsigned>(startWidth);
    clearCode_ = 1u << (startWidth_ - 1);
    endCode_ = clearCode_ + 1;
    firstRunCode_ = clearCode_ + 2;
    // The decoder widens when its next free code, clearCode_ + 1 + count_, reaches 1 << width_.
    // That happens after clearCode_ - 1 codes: 255 for clear code 256.
    startBump_ = clearCode_ - 1;
    // Above width 3, the plain limit sits one below startBump_, so plain codes are cleared before
    // the width grows.
    startClearLimit_ = startWidth_ <= 3 ? 9 : clearCode_ - 2;
    // Keeps the decoder's next free code under 4096. For example, clear code 256 gives 3837 codes,
    // which puts the next free code at 4094.
    largestCount_ = kMaxCodes - clearCode_ - 3;
    // Reset sets width_ before the first Emit reads it.
    Reset();
    Emit(clearCode_);
}

// Packs the code low bits first at the current width. Every 255 full bytes go to out_ behind a
// length byte, as GIF data sub-blocks.
void GifRunLengthCoder::Emit(unsigned code)
{
    bitBuffer_ |= code << bitCount_;
    bitCount_ += width_;
    while (bitCount_ >= 8) {
        block_.push_back(static_cast<uint8_t>(bitBuffer_ & 0xFF));
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
        if (block_.size() == 255) {
            out_.push_back(255);
            out_.insert(out_.end(), block_.begin(), block_.end());
            block_.clear();
        }
    }
}

void GifRunLengthCoder::Reset()
{
    width_ = startWidth_;
    bump_ = startBump_;
    clearLimit_ = startClearLimit_;
    count_ = 0;
    tableLength_ = 0;
    justCleared_ = true;
}

void GifRunLengthCoder::WritePlain(unsigned code)
{
    justCleared_ = false;
    Emit(code);
    ++count_;
    // Mirrors the decoder. For example, 255 codes at 9 bits widen to 10 bits, and the next bump is
    // 255 + 512 = 767.
    if (count_ >= bump_) {
        ++width_;
        bump_ += 1u << (width_ - 1);
    }
    // The clear goes out at the current width, because the decoder reads it at that width; only
    // then does Reset return to the start width.
    if (count_ >= clearLimit_) {
        Emit(clearCode_);
        Reset();
    }
}

// Counts the codes needed to send count pixels starting from an empty table. Runs 1, 2, ..., r
// cost r codes for r(r+1)/2 pixels, with r capped at largestCount_. The rest costs the smallest s
// with s(s+1)/2 ≥ count.
unsigned GifRunLengthCoder::Triangle(unsigned count) const
{
    const unsigned r = largestCount_;
    const unsigned perRun = r * (r + 1) / 2;
    unsigned cost = 0;
    while (count >= perRun) {
        cost += r;
        count -= perRun;
    }
    if (count > 0) {
        // Newton's integer square root from a power of two above the value.
        unsigned s = 1;
        while (s * s < count)
            s <<= 1;
        for (;;) {
            unsigned next = (s + count / s) / 2;
            if (next >= s)
                break;
            s = next;
        }
        // Settles on that smallest s. For count 10, Newton's step gives 3; 3·4 < 20, so s rises to
        // 4 (1+2+3+4 = 10), a cost of 4.
        while (s * (s + 1) >= 2 * count)
            --s;
        while (s * (s + 1) < 2 * count)
            ++s;
        cost += s;
    }
    return cost;
}

// Run coding had raised the limit. Putting the plain limit back clears at once if count_ is
// already past it.
void GifRunLengthCoder::RestoreClearLimit()
{
    clearLimit_ = startClearLimit_;
    if (count_ >= clearLimit_) {
        Emit(clearCode_);
        Reset();
    }
}

// Sends a run on an empty table: a literal first, then codes for 2, 3, ... pixels, each of which
// also defines the next longer run. tableLength_ is the longest run defined so far.
void GifRunLengthCoder::FromClear(unsigned n)
{
    clearLimit_ = largestCount_;
    tableValue_ = runValue_;
    unsigned k = 1;
    while (n > 0) {
        if (k == 1) {
            tableLength_ = 1;
            WritePlain(runValue_);
            --n;
        } else if (n >= k) {
            tableLength_ = k;
            WritePlain(firstRunCode_ + k - 2);
            n -= k;
        } else if (n == 1) {
            ++tableLength_;
            WritePlain(runValue_);
            n = 0;
        } else {
            ++tableLength_;
            WritePlain(firstRunCode_ + n - 2);
            n = 0;
        }
        // A clear inside WritePlain empties the table, so the runs start again from a literal.
        k = count_ == 0 ? 1 : k + 1;
    }
    RestoreClearLimit();
}

void GifRunLengthCoder::ClearOrRepeat(unsigned n)
{
    // Clearing costs the clear code plus Triangle(n), while literals cost n. For n = 10, 1 + 4 <
    // 10, so the coder clears; for n = 3, 1 + 2 is not below 3, so it writes three literals.
    if (1 + Triangle(n) < n) {
        Emit(clearCode_);
        Reset();
        FromClear(n);
    } else {
        for (; n > 0; --n)
            WritePlain(runValue_);
    }
}

// The table holds runs of this value up to length t ≥ 2. n pixels go out as n / t codes of t plus
// one code for the rest. For example, t = 4 and n = 10 give two codes of 4 and one code of 2.
void GifRunLengthCoder::WithTable(unsigned n)
{
    const unsigned t = tableLength_;
    unsigned repeats = n / t;
    unsigned leftover = n % t;
    unsigned extra = leftover ? 1 : 0;
    // If those codes would pass largestCount_, only the codes that fill the table are kept, and
    // the rest is priced as a fresh start after the forced clear.
    if (count_ + repeats + extra > largestCount_) {
        repeats = largestCount_ - count_;
        leftover = n - repeats * t;
        extra = 1 + Triangle(leftover);
    }
    if (1 + Triangle(n) < repeats + extra) {
        Emit(clearCode_);
        Reset();
        FromClear(n);
        return;
    }
    clearLimit_ = largestCount_;
    for (; repeats > 0; --repeats)
        WritePlain(firstRunCode_ + t - 2);
    if (leftover) {
        // A clear during the repeats emptied the table, so the rest starts over.
        if (justCleared_)
            FromClear(leftover);
        else if (leftover == 1)
            WritePlain(runValue_);
        else
            WritePlain(firstRunCode_ + leftover - 2);
    }
    RestoreClearLimit();
}

void GifRunLengthCoder::FlushRun()
{
    if (runLength_ == 0)
        return;
    // A single pixel is a literal. An empty table starts the run from scratch. A table without
    // runs of this value leads to a clear or to literals; otherwise the table's run codes are
    // used.
    if (runLength_ == 1)
        WritePlain(runValue_);
    else if (justCleared_)
        FromClear(runLength_);
    else if (tableLength_ < 2 || tableValue_ != runValue_)
        ClearOrRepeat(runLength_);
    else
        WithTable(runLength_);
    runLength_ = 0;
}

void GifRunLengthCoder::Pixel(unsigned value)
{
    if (runLength_ > 0 && value != runValue_)
        FlushRun();
    runValue_ = value;
    ++runLength_;
}

std::vector<uint8_t> GifRunLengthCoder::Finish()
{
    FlushRun();
    Emit(endCode_);
    // Emit leaves fewer than 8 bits. They go out as one last byte, zero-padded.
    if (bitCount_ > 0) {
        block_.push_back(static_cast<uint8_t>(bitBuffer_ & 0xFF));
        bitBuffer_ = 0;
        bitCount_ = 0;
    }
    // Emit may have flushed a full block; one more partial block at most remains.
    if (block_.size() == 255 || !block_.empty()) {
        out_.push_back(static_cast<uint8_t>(block_.size()));
        out_.insert(out_.end(), block_.begin(), block_.end());
        block_.clear();
    }
    return std::move(out_);
}
