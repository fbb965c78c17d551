// TIFF pages: true-colour kinds through libtiff's RGBA reader, palette and grey kinds strip by
// strip into palette images (the row reader of thumbnails is RasterTIFRows.cpp). libtiff never
// reports to anyone: its handlers are silent and its failures become this codec's own texts.
#include "raster/RasterTIF.h"

#include "raster/RasterStream.h"
#include "raster/RasterTIFPage.h"
#include "raster/RasterTurn.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// libtiff's read callback. The item size is 1, so the count that Read returns is a byte count,
// which is what libtiff expects. A zero or negative size reads nothing and reports 0 bytes.
tmsize_t StreamRead(thandle_t h, void* buffer, tmsize_t size)
{
    if (size <= 0)
        return 0;
    return static_cast<tmsize_t>(static_cast<CRasterStream*>(h)->Read(buffer, 1, static_cast<size_t>(size)));
}

// libtiff's write callback, used when saving. As with reading, the item size is 1, so the result
// is the number of bytes the stream accepted; a short count is how a full or failing stream
// reaches libtiff.
tmsize_t StreamWrite(thandle_t h, void* buffer, tmsize_t size)
{
    if (size <= 0)
        return 0;
    return static_cast<tmsize_t>(static_cast<CRasterStream*>(h)->Write(buffer, 1, static_cast<size_t>(size)));
}

// libtiff's seek callback must return the new absolute position. For SEEK_SET that is the offset
// asked for; for the other origins it is read back from the stream with Tell.
toff_t StreamSeek(thandle_t h, toff_t offset, int origin)
{
    auto* stream = static_cast<CRasterStream*>(h);
    // libtiff's offsets are unsigned; from the current position or the end they wrap to
    // negative steps.
    if (!stream->Seek(static_cast<int64_t>(offset), origin))
        return static_cast<toff_t>(-1); // a failed seek must not look like a seek to 0
    return origin == SEEK_SET ? offset : static_cast<toff_t>(stream->Tell());
}

int StreamClose(thandle_t)
{
    return 0; // the stream belongs to the caller
}

// libtiff's size callback. A stream that cannot tell its size (negative) is reported as empty
// rather than as a huge unsigned length.
toff_t StreamSize(thandle_t h)
{
    int64_t size = static_cast<CRasterStream*>(h)->Size();
    return size < 0 ? 0 : static_cast<toff_t>(size);
}

// libtiff 4.5 refuses every uncompressed tile it reads through its own buffer (it compares the
// buffer's rounded size with the tile's size); "mapped" files take another path. A stream that is
// one block in memory (a memory stream, a photo source read whole) lends it. Any other is read
// whole into memory instead of being mapped from disk: a mapped file that shrinks (removable
// media, another program) would kill the program with SIGBUS.
int StreamMap(thandle_t h, void** base, toff_t* size)
{
    auto* stream = static_cast<CRasterStream*>(h);
    int64_t blockSize = 0;
    if (const uint8_t* block = stream->Block(blockSize)) {
        if (blockSize <= 0)
            return 0;
        *base = const_cast<uint8_t*>(block); // read only: the decoders open for reading
        *size = static_cast<toff_t>(blockSize);
        return 1;
    }
    // A memory stream that lends no block is not copied again; libtiff reads it through the
    // callbacks instead.
    if (dynamic_cast<CRasterMemStream*>(stream))
        return 0;
    const int64_t length = stream->Size();
    const int64_t position = stream->Tell();
    // No copy is made for an empty stream, one larger than the program's block limit, or one whose
    // position is unknown; such streams are read unmapped.
    if (length <= 0 || uint64_t(length) > CRaster::MaxBlockBytes.load() || position < 0)
        return 0;
    auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (!copy)
        return 0;
    // The copy is read from the start of the stream. The old position is restored afterwards
    // whether or not the read worked, because libtiff keeps its own idea of where the stream
    // stands.
    const bool read = stream->Seek(0, SEEK_SET) &&
                      stream->Read(copy, 1, static_cast<size_t>(length)) == static_cast<size_t>(length);
    stream->Seek(position, SEEK_SET);
    if (!read) {
        std::free(copy);
        return 0;
    }
    *base = copy;
    *size = static_cast<toff_t>(length);
    return 1;
}

// Frees only the copy made by StreamMap. A block lent by the stream itself is recognised by its
// address and left alone.
void StreamUnmap(thandle_t h, void* base, toff_t)
{
    int64_t blockSize = 0;
    if (base && base != static_cast<CRasterStream*>(h)->Block(blockSize))
        std::free(base);
}

// Error and warning handlers that discard every message libtiff produces.
void Silent(const char*, const char*, va_list) {}

// The per-handle form of the silent handler. Returning 1 tells libtiff the message was dealt with,
// so it is not passed on to the global handlers.
int SilentExt(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Sets the global handlers, which cover libtiff calls made without a handle. call_once keeps
// decoders running on several threads from setting them more than once.
void SilenceLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(Silent);
        TIFFSetWarningHandler(Silent);
    });
}

// Weighted brightness with weights that sum to 100. White (255,255,255) gives 255; pure red gives
// 255*30/100 = 76; pure blue gives 28.
int Luminance(RGBQUAD c)
{
    return (c.rgbRed * 30 + c.rgbGreen * 59 + c.rgbBlue * 11) / 100;
}

// Converts a float tag value to int32. NaN and infinities give 0. The clamp bound is 2^31−128, the
// largest float below 2^31, so the cast cannot overflow.
int32_t ToInt(float v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

} // namespace

// Opens a libtiff handle on one of the program's streams. All I/O goes through the callbacks
// above, and every message is silenced. Returns null when there is no stream or libtiff refuses
// the data.
TIFF* TiffOpenStream(CRasterStream* stream, const char* mode, uint64_t largestAllocation)
{
    if (!stream)
        return nullptr;
    SilenceLibrary();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, SilentExt, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, SilentExt, nullptr);
    // A hostile strip or directory size must not make libtiff allocate beyond our own limit.
    const uint64_t limit = largestAllocation ? std::min(largestAllocation, CRaster::MaxBlockBytes.load())
                                             : CRaster::MaxBlockBytes.load();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limit));
    // The handle reaches the stream through every callback, so the stream must stay open until
    // TIFFClose.
    TIFF* tif = TIFFClientOpenExt("TIFF IMAGE", mode, static_cast<thandle_t>(stream), StreamRead, StreamWrite,
                                  StreamSeek, StreamClose, StreamSize, StreamMap, StreamUnmap, options);
    // libtiff keeps what it needs from the options when it opens the file, so they can be freed
    // here whether or not the open worked.
    TIFFOpenOptionsFree(options);
    return tif;
}

CRasterTIF::~CRasterTIF()
{
    CloseHandle();
}

// Besides closing the handle, resets the page state, so the next Encode starts a new file at page
// 1.
void CRasterTIF::CloseHandle()
{
    if (handle)
        TIFFClose(handle);
    handle = nullptr;
    multiPage = false;
    pagesWritten = 0;
}

// ---- what the whole decode and the row reader share -----------------------------------------

namespace tiffpage {

// Copies the page's basic tags into a Layout. A tag that TIFFGetField does not report leaves its
// field as Layout initialises it. This must be called after the wanted directory has been
// selected.
Layout ReadLayout(TIFF* tif)
{
    Layout f;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.length);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &f.orientation);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
    return f;
}

namespace {

// Samples libtiff's RGBA reader does not take: 16-, 32- and 64-bit floating point, 32-bit
// unsigned, and unsigned integers of a size other than 1, 2, 4, 8 and 16 bits (12-bit scans).
bool WideSamples(uint16_t bits, uint16_t format)
{
    return (format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 32 || bits == 64)) ||
           (format == SAMPLEFORMAT_UINT && bits == 32) || tiffpage::PackedSamples(bits, format);
}

// An IEEE half (1 sign, 5 exponent, 10 fraction bits) as a double.
double HalfValue(uint16_t h)
{
    // Example: 0x3C00 has exponent 15 and fraction 0, giving 1024·2^(15−25) = 1.0.
    const int exponent = (h >> 10) & 31, fraction = h & 1023;
    const double sign = (h & 0x8000) ? -1 : 1;
    // Subnormal values have no implicit leading bit. For example, 0x0001 gives 2^−24.
    if (exponent == 0)
        return sign * std::ldexp(fraction, -24);
    if (exponent == 31)
        return fraction ? std::numeric_limits<double>::quiet_NaN() : sign * std::numeric_limits<double>::infinity();
    return sign * std::ldexp(fraction + 1024, exponent - 25);
}

} // namespace

// Picks the decoder for the page and sets depth, the bits per pixel of the picture to create.
// Examples: an 8-bit palette page in one plane is Indexed at depth 8; 2-bit grey is not
// strip-readable and becomes TrueColour; 16-bit CMYK is Cmyk16.
Kind KindOf(TIFF* tif, const Layout& f, int& depth)
{
    bool trueColour = (f.photometric == PHOTOMETRIC_RGB && f.bits >= 8) || f.photometric == PHOTOMETRIC_SEPARATED ||
                      f.photometric == PHOTOMETRIC_YCBCR || f.photometric == PHOTOMETRIC_LOGL ||
                      f.photometric == PHOTOMETRIC_LOGLUV;
    // The strip path reads packed 1-, 4-, 8- and 16-bit samples of contiguous strips or tiles;
    // anything else (2-bit grey, float samples, separate planes, ...) goes through the RGBA
    // reader rather than being read as bytes it is not.
    const bool stripReadable = f.planar == PLANARCONFIG_CONTIG && (f.bits == 1 || f.bits == 4 || f.bits == 8 || f.bits == 16) &&
                               (f.samples == 1 || (f.samples == 2 && (f.bits == 8 || f.bits == 16)));
    // Whatever the strip path cannot read falls back to the RGBA reader.
    if (!trueColour && !stripReadable)
        trueColour = true;
    const bool grey = f.photometric == PHOTOMETRIC_MINISWHITE || f.photometric == PHOTOMETRIC_MINISBLACK;
    // Floating point and 32-bit samples in grey or RGB, with or without alpha.
    if (WideSamples(f.bits, f.sampleFormat) &&
        ((grey && (f.samples == 1 || f.samples == 2)) || (f.photometric == PHOTOMETRIC_RGB && (f.samples == 3 || f.samples == 4)))) {
        // Wide grey pages become 8-bit grey pictures; wide RGB pages become 24-bit ones.
        depth = grey ? 8 : 24;
        return Kind::Wide;
    }
    depth = 24;
    if (trueColour) {
        // Starts as CMYK, so a page without an InkSet tag is still treated as CMYK.
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetField(tif, TIFFTAG_INKSET, &inkSet);
        if (f.photometric == PHOTOMETRIC_SEPARATED && f.bits == 16 && f.samples >= 4 && inkSet == INKSET_CMYK)
            return Kind::Cmyk16;
        return Kind::TrueColour;
    }
    // Indexed depth follows the sample size: 1-bit stays 1, 4-bit stays 4, and 8- and 16-bit
    // samples (the latter reduced to their high byte) become 8.
    depth = (grey && f.bits == 1) || f.bits == 1 ? 1 : f.bits == 4 ? 4 : 8;
    return Kind::Indexed;
}

// Fills the first entries slots of palette for an Indexed page, zeroing them first. Unknown
// photometrics are left all black.
void IndexedPalette(TIFF* tif, const Layout& f, uint32_t entries, RGBQUAD* palette)
{
    std::fill(palette, palette + entries, RGBQUAD{0, 0, 0, 0});
    // Bilevel case. For MINISBLACK, index 1 is white; for MINISWHITE, index 0 is white; the other
    // entry stays black.
    if ((f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE) && entries == 2) {
        const uint8_t white = f.photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0;
        palette[white] = RGBQUAD{255, 255, 255, 0};
    } else if (f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE) {
        // An even grey ramp. With 16 entries the step is 17, giving levels 0, 17, ..., 255; with
        // 256 entries the step is 1. MINISWHITE reverses the ramp.
        const uint32_t step = 255 / (entries - 1);
        for (uint32_t i = 0; i < entries; ++i) {
            auto v = static_cast<uint8_t>(i * step);
            if (f.photometric == PHOTOMETRIC_MINISWHITE)
                v = static_cast<uint8_t>(255 - v);
            palette[i] = RGBQUAD{v, v, v, 0};
        }
    } else if (f.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue) {
            // Never reads past the 2^bits entries that the colour map holds for this sample size;
            // for 4-bit samples that is 16.
            const uint32_t used = std::min<uint32_t>(entries, 1u << std::min<uint16_t>(f.bits, 16));
            // The TIFF colour map holds 16-bit levels. If no entry in use exceeds 255, the values
            // are taken as already 8-bit; otherwise each is scaled, so 65535 gives 255 and 32768
            // gives 127.
            bool wide = false;
            for (uint32_t i = 0; i < used; ++i)
                wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
            auto level = [&](uint16_t v) { return static_cast<uint8_t>(wide ? v * 255u / 65535u : v); };
            for (uint32_t i = 0; i < used; ++i)
                palette[i] = RGBQUAD{level(blue[i]), level(green[i]), level(red[i]), 0};
        }
    }
}

// For float samples, the range that maps to 0..255 comes from the SMinSampleValue and
// SMaxSampleValue tags when they are finite.
WideLevel::WideLevel(TIFF* tif, uint16_t bits, uint16_t format) : bits(bits), format(format)
{
    if (format == SAMPLEFORMAT_IEEEFP) {
        double value = 0;
        if (TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &value) && std::isfinite(value))
            low = value;
        if (TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &value) && std::isfinite(value))
            high = value;
        // An empty or inverted range, including one left by missing tags, falls back to 0..1.
        if (!(high > low))
            low = 0, high = 1;
    }
}

// Returns sample number index of an unpacked row as an 8-bit level. Packed samples are rescaled,
// 32-bit unsigned values keep their top byte, and floats are placed within low..high.
uint8_t WideLevel::operator()(const uint8_t* row, size_t index) const
{
    if (PackedSamples(bits, format)) {
        // Most significant bit first, as libtiff hands rows over whatever the fill order.
        uint64_t bit = uint64_t(index) * bits;
        uint32_t u = 0;
        for (int n = 0; n < bits; ++n, ++bit)
            u = (u << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
        // The nearest 8-bit level of the sample's range.
        const uint32_t top = (1u << bits) - 1;
        return static_cast<uint8_t>((uint64_t(u) * 255 + top / 2) / top);
    }
    const uint8_t* p = row + index * (bits / 8);
    double v;
    // 32-bit unsigned samples keep their top byte. For example, 0x80000000 gives 128.
    if (format == SAMPLEFORMAT_UINT) {
        uint32_t u;
        // memcpy reads the bytes in host order, which is how libtiff hands over samples wider than
        // a byte. It also avoids unaligned reads.
        std::memcpy(&u, p, 4);
        return static_cast<uint8_t>(u >> 24);
    }
    if (bits == 16) {
        uint16_t h;
        std::memcpy(&h, p, 2);
        v = HalfValue(h);
    } else if (bits == 32) {
        float f;
        std::memcpy(&f, p, 4);
        v = f;
    } else {
        std::memcpy(&v, p, 8);
    }
    // Example: 0.5 in a 0..1 range gives 0.5·255 + 0.5 = 128. Values at or below low give 0, and
    // values at or above high give 255.
    v = (v - low) / (high - low);
    if (!(v > 0)) // NaN too
        return 0;
    return v >= 1 ? 255 : static_cast<uint8_t>(v * 255 + 0.5);
}

// Checks, before anything is allocated, whether the compressed data in the file could decode to a
// picture of the page's claimed size. It returns false when the strip or tile byte counts are
// missing.
bool DataCanHoldPicture(TIFF* tif, CRasterStream* stream, const Layout& f)
{
    const bool tiled = TIFFIsTiled(tif);
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
        return false;
    const uint64_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const int64_t fileBytes = stream->Size();
    uint64_t dataBytes = 0;
    // Stops adding once the total reaches the file's size, and then caps it there, so absurd byte
    // counts cannot make a tiny file look big.
    for (uint64_t i = 0; i < pieces && dataBytes < uint64_t(std::max<int64_t>(fileBytes, 0)); ++i)
        dataBytes += counts[i];
    dataBytes = std::min<uint64_t>(dataBytes, uint64_t(std::max<int64_t>(fileBytes, 0)));
    uint64_t ratio;
    // Each compression gets its own expansion ratio, passed to CRaster::DataCanHold with the
    // decoded and stored sizes. Other compressions get 2^17.
    switch (f.compression) {
    case COMPRESSION_NONE: ratio = 1; break;
    case COMPRESSION_PACKBITS: ratio = 64; break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: ratio = 1040; break;
    case COMPRESSION_LZW: ratio = 4096; break;
    // A blank fax row may take a single bit.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    // Example: a 6400-pixel-wide fax page gets a ratio of 6400; anything narrower than 64 pixels
    // still gets 64.
    case COMPRESSION_CCITTFAX4: ratio = std::max<uint64_t>(f.width, 64); break;
    default: ratio = uint64_t(1) << 17; break;
    }
    // Decoded bytes are the bytes per row times the number of rows. Example: a 1000×1000 page of
    // 8-bit grey gives 1,000,000.
    const uint64_t decoded = (uint64_t(f.width) * f.samples * f.bits + 7) / 8 * f.length;
    return CRaster::DataCanHold(decoded, dataBytes, ratio);
}

// Relabels a first extra sample of unassociated alpha as associated alpha before the RGBA reader
// runs, so the reader hands the colour back as stored instead of multiplying it by alpha.
void NameAlphaAssociated(TIFF* tif)
{
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 &&
        extra[0] == EXTRASAMPLE_UNASSALPHA) {
        // Works on a copy, because the array belongs to libtiff's directory; TIFFSetField then
        // stores the new list.
        std::vector<uint16_t> associated(extra, extra + extraCount);
        associated[0] = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extraCount, associated.data());
    }
}

} // namespace tiffpage

// ---- the whole page -------------------------------------------------------------------------

namespace {

using tiffpage::Check;

// Owns a handle for the length of a decode, so that TIFFClose also runs when a Failure is thrown.
class TiffReader {
public:
    explicit TiffReader(TIFF* tif) : tif(tif) {}
    ~TiffReader()
    {
        if (tif)
            TIFFClose(tif);
    }
    TIFF* tif;
};

// Reads the whole page at once through libtiff's RGBA reader into a buffer of width×length words.
// It then copies each pixel into the 24-bit picture, and its alpha into the alpha plane when that
// plane exists.
void DecodeTrueColour(CRaster& image, TIFF* tif, uint32_t width, uint32_t length)
{
    uint64_t count = uint64_t(width) * length;
    std::vector<uint32_t> raster;
    try {
        raster.resize(count);
    } catch (const std::bad_alloc&) {
        throw tiffpage::Failure{"No space for raster buffer"};
    }
    tiffpage::NameAlphaAssociated(tif);
    // A kind no reader here takes (12-bit palettes, 16-bit YCbCr, ...) is said to be one, not
    // called damaged.
    char message[1024] = "";
    // TIFFRGBAImageOK writes its reason into message, but only the fixed text is reported.
    Check(TIFFRGBAImageOK(tif, message) != 0, "Unsupported TIFF format");
    // With stopOnError set, a damaged strip fails the whole read. The reader puts the bottom row
    // first, which matches Row(0) here, so no flip is needed.
    Check(TIFFReadRGBAImage(tif, width, length, raster.data(), 1) != 0, "Corrupted TIFF file!");
    const bool withAlpha = image.alpha != nullptr;
    for (uint32_t y = 0; y < length; ++y) {
        Check(!image.EscapeRequested(), "Cancelled");
        const uint32_t* src = raster.data() + size_t(y) * width;
        uint8_t* dst = image.Row(static_cast<int32_t>(y));
        uint8_t* a = withAlpha ? image.alpha + size_t(y) * width : nullptr;
        for (uint32_t x = 0; x < width; ++x, dst += 3) {
            uint32_t v = src[x];
            // Each word packs R, G, B and A; the picture stores them as B, G, R.
            unsigned r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v), al = TIFFGetA(v);
            dst[0] = static_cast<uint8_t>(b);
            dst[1] = static_cast<uint8_t>(g);
            dst[2] = static_cast<uint8_t>(r);
            if (a)
                a[x] = static_cast<uint8_t>(al);
        }
    }
}

// libtiff's RGBA reader cannot handle 16-bit separated (CMYK) samples: read the rows here and
// convert their high bytes the way the reader converts 8-bit CMYK.
void DecodeCmyk16(CRaster& image, TIFF* tif, uint32_t width, uint32_t length, uint16_t samples, uint16_t planar)
{
    Check(!TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG, "Unsupported TIFF format");
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    // A row must hold at least width×samples 16-bit values. Example: 100 pixels of CMYK needs at
    // least 800 bytes.
    Check(lineSize > 0 && uint64_t(lineSize) >= uint64_t(width) * samples * 2 &&
              uint64_t(lineSize) <= CRaster::MaxBlockBytes.load(),
          "Corrupted TIFF file!");
    // Rounds up to whole 16-bit words so the vector holds every byte of the row.
    std::vector<uint16_t> line((static_cast<size_t>(lineSize) + 1) / 2);
    const bool withAlpha = image.alpha != nullptr;
    for (uint32_t row = 0; row < length; ++row) {
        Check(!image.EscapeRequested(), "Cancelled");
        Check(TIFFReadScanline(tif, line.data(), row, 0) >= 0, "Corrupted TIFF file!");
        // File rows run from the top, while Row(0) is the bottom row, so row r goes to length−1−r.
        const int32_t y = static_cast<int32_t>(length - 1 - row);
        uint8_t* dst = image.Row(y);
        uint8_t* a = withAlpha ? image.alpha + size_t(y) * width : nullptr;
        for (uint32_t x = 0; x < width; ++x, dst += 3) {
            const uint16_t* p = line.data() + size_t(x) * samples;
            // Uses the high byte of each sample. Example: C=M=Y=0 with K=0x8000 gives k = 255−128
            // = 127, so the pixel is grey at level 127.
            const unsigned k = 255 - (p[3] >> 8);
            dst[0] = static_cast<uint8_t>(k * (255 - (p[2] >> 8)) / 255);
            dst[1] = static_cast<uint8_t>(k * (255 - (p[1] >> 8)) / 255);
            dst[2] = static_cast<uint8_t>(k * (255 - (p[0] >> 8)) / 255);
            if (a)
                a[x] = samples > 4 ? static_cast<uint8_t>(p[4] >> 8) : 255;
        }
    }
}

// Grey (with alpha) becomes an 8-bit grey picture, RGB (with alpha) a 24-bit one.
void DecodeWideSamples(CRaster& image, TIFF* tif, uint32_t width, uint32_t length, uint16_t samples, uint16_t bits,
                       uint16_t format, uint16_t photometric, uint16_t planar)
{
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const uint16_t colours = grey ? 1 : 3;
    const bool withAlpha = samples > colours;
    const bool tiled = TIFFIsTiled(tif);
    Check(!tiled || planar == PLANARCONFIG_CONTIG, "Unsupported TIFF format");
    const tiffpage::WideLevel level(tif, bits, format);
    // Bits, not bytes: packed samples (12-bit) share bytes.
    const uint64_t perPixelBits = planar == PLANARCONFIG_CONTIG ? uint64_t(samples) * bits : bits;
    const uint64_t perLine = (uint64_t(width) * perPixelBits + 7) / 8;
    // For tiles, a row's size is worked out here; for strips, libtiff's scanline size is used and
    // must cover it.
    const tmsize_t lineSize = tiled ? tmsize_t(perLine) : TIFFScanlineSize(tif);
    Check(lineSize > 0 && uint64_t(lineSize) >= perLine && uint64_t(lineSize) <= CRaster::MaxBlockBytes.load(),
          "Corrupted TIFF file!");
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    // Tiles are read a band of whole rows at a time.
    uint32_t tileWidth = 0, tileLength = 0;
    std::vector<uint8_t> band, tile;
    if (tiled) {
        const tmsize_t tileBytes = TIFFTileSize(tif);
        // A tile must be big enough for its claimed width and length, and the tile and one band of
        // rows must both stay within the block limit.
        Check(TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) &&
                  tileWidth > 0 && tileLength > 0 && tileBytes > 0 &&
                  uint64_t(tileBytes) >= (uint64_t(tileWidth) * samples * bits + 7) / 8 * tileLength &&
                  uint64_t(tileBytes) <= CRaster::MaxBlockBytes.load() &&
                  perLine * std::min(tileLength, length) <= CRaster::MaxBlockBytes.load(),
              "Corrupted TIFF file!");
        tile.resize(static_cast<size_t>(tileBytes));
        band.resize(static_cast<size_t>(perLine * std::min(tileLength, length)));
    }
    // Returns one unpacked row of the given plane in line. For tiles, the first row of each band
    // reads every tile across the page into band, and later rows of that band are copied from it.
    auto readLine = [&](uint32_t row, uint16_t plane) {
        if (!tiled)
            return TIFFReadScanline(tif, line.data(), row, plane) >= 0;
        const uint32_t inBand = row % tileLength;
        if (inBand == 0) {
            // Clears the band, so a short tile leaves zeros rather than rows from the band before.
            std::fill(band.begin(), band.end(), 0);
            const uint64_t rows = std::min<uint64_t>(tileLength, length - row);
            const uint64_t tileLine = (uint64_t(tileWidth) * samples * bits + 7) / 8;
            for (uint32_t col = 0; col < width; col += tileWidth) {
                if (TIFFReadTile(tif, tile.data(), col, row, 0, 0) < 0)
                    return false;
                // Tiles are a multiple of 16 pixels wide: each starts on a whole byte.
                const uint64_t offset = uint64_t(col) * samples * bits / 8;
                // The last tile in a row can reach past the page's right edge, so only the bytes
                // inside the row are copied.
                const size_t n = static_cast<size_t>(std::min(tileLine, perLine - offset));
                for (uint64_t r = 0; r < rows; ++r)
                    std::memcpy(band.data() + r * perLine + offset, tile.data() + r * tileLine, n);
            }
        }
        std::memcpy(line.data(), band.data() + uint64_t(inBand) * perLine, static_cast<size_t>(perLine));
        return true;
    };
    const uint16_t planes = planar == PLANARCONFIG_CONTIG ? 1 : samples;
    // The levels of every sample, row by row. Separate planes come one after the other (and
    // compressed strips read forwards only), so then the whole picture's levels are gathered
    // before any row is made.
    const uint64_t levelRows = planes == 1 ? 1 : length;
    // Example: RGB with separate planes, 1000×1000, keeps 3,000,000 levels.
    Check(uint64_t(width) * samples * levelRows <= CRaster::MaxBlockBytes.load(), "No space for raster buffer");
    std::vector<uint8_t> levels(static_cast<size_t>(uint64_t(width) * samples * levelRows));
    auto gather = [&](uint32_t row, uint16_t plane) {
        Check(!image.EscapeRequested(), "Cancelled");
        Check(readLine(row, plane), "Corrupted TIFF file!");
        // With one plane every sample comes from the same row of the file. With separate planes,
        // each call fills only its own sample slot.
        uint8_t* out = levels.data() + (planes == 1 ? 0 : size_t(row) * width * samples);
        for (uint32_t x = 0; x < width; ++x)
            if (planes == 1)
                for (uint16_t s = 0; s < samples; ++s)
                    out[size_t(x) * samples + s] = level(line.data(), size_t(x) * samples + s);
            else
                out[size_t(x) * samples + plane] = level(line.data(), x);
    };
    // Planes 1 and above are gathered for every row first. Plane 0 is then read row by row as each
    // picture row is made. Example: for separate RGB, G and B are read for all rows, then R and
    // the output rows go together.
    for (uint16_t plane = 1; plane < planes; ++plane)
        for (uint32_t row = 0; row < length; ++row)
            gather(row, plane);
    for (uint32_t row = 0; row < length; ++row) {
        gather(row, 0);
        const uint8_t* rowLevels = levels.data() + (planes == 1 ? 0 : size_t(row) * width * samples);
        const int32_t y = static_cast<int32_t>(length - 1 - row);
        uint8_t* dst = image.Row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* v = &rowLevels[size_t(x) * samples];
            if (grey) {
                // MINISWHITE stores 0 as white, so grey levels are inverted.
                dst[x] = photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(255 - v[0]) : v[0];
            } else {
                dst[3 * x] = v[2];
                dst[3 * x + 1] = v[1];
                dst[3 * x + 2] = v[0];
            }
            // Only the first sample after the colour samples is used as alpha.
            if (withAlpha && image.alpha)
                image.alpha[size_t(y) * width + x] = v[colours];
        }
    }
}

// Reads palette, grey and grey+alpha pages with 1-, 4-, 8- or 16-bit samples, one strip or one
// band of tiles at a time. It fills the palette first, then writes rows from the bottom of the
// picture up.
void DecodeIndexed(CRaster& image, TIFF* tif, const tiffpage::Layout& f)
{
    const uint32_t width = f.width, length = f.length, rowsPerStrip = f.rowsPerStrip;
    const uint16_t samples = f.samples, bits = f.bits;
    RGBQUAD* palette = image.PaletteEntries();
    Check(palette != nullptr, "Unable to allocate TIFF palette");
    tiffpage::IndexedPalette(tif, f, image.PaletteCount(), palette);

    // Example: 1-bit, one sample, 100 pixels gives (100+7)/8 = 13 bytes per row.
    const uint64_t lineBytes = (uint64_t(samples) * bits * width + 7) / 8;
    // Rows come a strip at a time, or a band of tiles at a time gathered into whole rows.
    const bool tiled = TIFFIsTiled(tif);
    uint32_t tileWidth = 0, bandRows = rowsPerStrip;
    if (tiled) {
        uint32_t tileLength = 0;
        // A tile's row must end on a whole byte, so tiles can be placed side by side in the band
        // at byte offsets.
        Check(TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) &&
                  tileWidth > 0 && tileLength > 0 && (uint64_t(tileWidth) * samples * bits) % 8 == 0,
              "Corrupted TIFF file!");
        // A band is one strip's worth of rows, or one tile's height, capped at the page length.
        bandRows = std::min(tileLength, length);
    }
    const uint64_t stripBytes = lineBytes * bandRows;
    Check(stripBytes <= CRaster::MaxBlockBytes.load(), "Corrupted TIFF file!");
    std::vector<uint8_t> strip, tile;
    uint64_t tileLine = 0;
    // Running out of memory while sizing the buffers is reported as a corrupted file.
    try {
        strip.resize(static_cast<size_t>(stripBytes));
        if (tiled) {
            const tmsize_t tileBytes = TIFFTileSize(tif);
            tileLine = static_cast<uint64_t>(TIFFTileRowSize(tif));
            Check(tileBytes > 0 && uint64_t(tileBytes) <= CRaster::MaxBlockBytes.load() && tileLine > 0 &&
                      tileLine * bandRows <= uint64_t(tileBytes),
                  "Corrupted TIFF file!");
            tile.resize(static_cast<size_t>(tileBytes));
        }
    } catch (const std::bad_alloc&) {
        throw tiffpage::Failure{"Corrupted TIFF file!"};
    }
    // Each pass handles one band. The last band may be shorter: for length 10 and 4-row strips,
    // the bands are 4, 4 and 2 rows.
    for (uint32_t start = 0; start < length; start += std::min(bandRows, length - start)) {
        Check(!image.EscapeRequested(), "Cancelled");
        const uint32_t rows = std::min(bandRows, length - start);
        // A short strip or tile leaves zeros, not the previous band's rows.
        std::fill(strip.begin(), strip.end(), 0);
        if (!tiled) {
            // Asks only for the rows this band holds; got may be shorter, and the zeroed rest
            // stays zero.
            tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, start, 0), strip.data(),
                                                static_cast<tmsize_t>(rows * lineBytes));
            Check(got >= 0, "Corrupted TIFF file!");
        }
        for (uint64_t col = 0; tiled && col < width; col += tileWidth) {
            Check(TIFFReadTile(tif, tile.data(), static_cast<uint32_t>(col), start, 0, 0) >= 0, "Corrupted TIFF file!");
            // Tile widths are multiples of 16 pixels, so every tile starts on a byte.
            const uint64_t offset = col * samples * bits / 8;
            const size_t bytes = static_cast<size_t>(std::min(tileLine, lineBytes - offset));
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(strip.data() + r * lineBytes + offset, tile.data() + r * tileLine, bytes);
        }
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* src = strip.data() + r * lineBytes;
            const int32_t y = static_cast<int32_t>(length - 1 - (start + r));
            uint8_t* dst = image.Row(y);
            // 16-bit samples keep their high byte. Example: 0x1234 becomes 0x12.
            if (samples == 1 && bits == 16) {
                const auto* wide = reinterpret_cast<const uint16_t*>(src);
                for (uint32_t x = 0; x < width; ++x)
                    dst[x] = static_cast<uint8_t>(wide[x] >> 8);
            } else if (samples == 1) {
                // 1-, 4- and 8-bit rows are already packed the way the picture stores them, so
                // they are copied as bytes, never more than one picture row.
                std::memcpy(dst, src, static_cast<size_t>(std::min<uint64_t>(lineBytes, image.rowStride)));
            } else if (bits == 16) {
                // libtiff's RGBA reader drops the alpha of 16-bit grey + alpha: read the high bytes.
                const auto* wide = reinterpret_cast<const uint16_t*>(src);
                for (uint32_t x = 0; x < width; ++x) {
                    image.WritePixelIndex(x, y, static_cast<uint8_t>(wide[2 * x] >> 8));
                    image.SetAlphaValue(x, y, static_cast<uint8_t>(wide[2 * x + 1] >> 8));
                }
            } else {
                for (uint32_t x = 0; x < width; ++x) {
                    image.WritePixelIndex(x, y, src[2 * x]);
                    image.SetAlphaValue(x, y, src[2 * x + 1]);
                }
            }
        }
    }
}

} // namespace

// Decodes the page numbered frame. It counts the pages, reads the page's layout, resolution and
// position, checks the sizes, creates the picture, and then passes the page to the decoder its
// kind calls for. Any failure is stored with SetLastError and makes the result false.
bool CRasterTIF::Decode(CRasterStream* stream)
{
    if (!stream)
        return false;
    try {
        TiffReader reader(TiffOpenStream(stream, "rb"));
        TIFF* tif = reader.tif;
        Check(tif != nullptr, "Error encountered while opening TIFF file");

        // Counts the pages by selecting directories until one fails, stopping at 65535.
        frameCount = 0;
        while (frameCount < 65535 && TIFFSetDirectory(tif, static_cast<tdir_t>(frameCount)))
            ++frameCount;
        // The wanted page must be selected last, because counting the pages moves libtiff to other
        // directories.
        Check(frame >= 0 && frame <= 65535 && TIFFSetDirectory(tif, static_cast<tdir_t>(frame)),
              "Error: page not present in TIFF file");

        tiffpage::Layout f = tiffpage::ReadLayout(tif);
        float xRes = 0, yRes = 0, xPos = 0, yPos = 0;
        // The unit is not consulted: the value is taken as dots per inch.
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xRes) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yRes)) {
            SetHorizontalDpi(ToInt(xRes));
            SetVerticalDpi(ToInt(yRes));
        }
        if (TIFFGetField(tif, TIFFTAG_XPOSITION, &xPos) && TIFFGetField(tif, TIFFTAG_YPOSITION, &yPos)) {
            xOffset = ToInt(xPos);
            yOffset = ToInt(yPos);
        }
        transparentIndex = -1;
        // A RowsPerStrip larger than the page (such as 2^32−1, meaning the whole page is one
        // strip) is cut to the page length, so band buffers are sized by real rows.
        if (f.rowsPerStrip > f.length) {
            f.rowsPerStrip = f.length;
            if (!TIFFIsTiled(tif)) // a tiled file has no strips to resize
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip);
        }
        // The sizes are passed on as int32, so both must fit; every decoder also needs at least
        // one row per strip.
        Check(f.width > 0 && f.length > 0 && f.width <= 0x7FFFFFFF && f.length <= 0x7FFFFFFF && f.rowsPerStrip > 0,
              "Corrupted TIFF file!");

        int depth = 24;
        const tiffpage::Kind kind = tiffpage::KindOf(tif, f, depth);
        // Checked before Create, so a tiny file cannot make the program allocate a huge picture.
        Check(tiffpage::DataCanHoldPicture(tif, stream, f), kDataTooShort);
        Check(!EscapeRequested(), "Cancelled");
        Check(Create(static_cast<int32_t>(f.width), static_cast<int32_t>(f.length), depth, RasterFormatTIF) != nullptr,
              "No space for raster buffer");
        // Grey + alpha of any depth, or colour + alpha.
        if (f.samples == 4 || f.samples == 2)
            Check(CreateAlphaPlane() != nullptr, "No space for raster buffer");
        switch (kind) {
        case tiffpage::Kind::Wide:
            // A wide grey page is written as 8-bit levels, which need a grey palette to show as
            // grey.
            if (depth == 8)
                MakeGreyPalette();
            DecodeWideSamples(*this, tif, f.width, f.length, f.samples, f.bits, f.sampleFormat, f.photometric, f.planar);
            ApplyOrientation(*this, f.orientation);
            break;
        case tiffpage::Kind::Cmyk16:
            DecodeCmyk16(*this, tif, f.width, f.length, f.samples, f.planar);
            ApplyOrientation(*this, f.orientation);
            break;
        case tiffpage::Kind::TrueColour:
            DecodeTrueColour(*this, tif, f.width, f.length);
            // The RGBA reader turns no picture by a quarter: it mirrors or flips the orientations
            // that do (5 to 8) as it would 1 to 4. Undo that and turn by the tag's meaning.
            if (f.orientation >= 5 && f.orientation <= 8) {
                ApplyOrientation(*this, tiffpage::RgbaReaderOrientation(f.orientation));
                ApplyOrientation(*this, f.orientation);
            }
            break;
        case tiffpage::Kind::Indexed:
            DecodeIndexed(*this, tif, f);
            ApplyOrientation(*this, f.orientation);
            break;
        }
        return true;
    } catch (const tiffpage::Failure& failure) {
        SetLastError(failure.text);
    } catch (const std::bad_alloc&) {
        SetLastError("No space for raster buffer");
    }
    return false;
}

// Writes the picture as the current directory of handle. It picks the samples, photometric and
// compression from the bit depth and alpha, then writes rows from the top. It returns false when a
// row cannot be written.
bool CRasterTIF::EncodePage(bool multiPageFile, int page, int pageCount)
{
    TIFF* tif = handle;
    const int32_t w = Width(), h = Height();
    const bool withAlpha = alpha != nullptr;
    int bitsPerPixel = BitsPerPixel();
    uint16_t samples = bitsPerPixel == 24 ? 3 : 1;
    // 24-bit with alpha is saved as 32-bit RGBA with 4 samples.
    if (bitsPerPixel == 24 && withAlpha) {
        bitsPerPixel = 32;
        samples = 4;
    }
    // Worked out before 8-bit with alpha becomes 2 samples, so grey+alpha still gets 8 bits per
    // sample and not 4.
    const uint16_t bitsPerSample = static_cast<uint16_t>(bitsPerPixel / samples);

    uint16_t photometric;
    // Saved with MINISWHITE, where 0 means white.
    if (bitsPerPixel == 1) {
        photometric = PHOTOMETRIC_MINISWHITE;
        RGBQUAD* p = PaletteEntries();
        // Example: with entry 0 black and entry 1 white, the entries are swapped, and every pixel
        // byte is inverted so each pixel still shows the same colour.
        if (Luminance(p[0]) < Luminance(p[1])) {
            // Bit 0 must be the lighter colour: swap the entries and invert the pixels, which
            // keeps the same picture (the caller's too, which this image shows).
            std::swap(p[0], p[1]);
            for (uint32_t i = 0; i < header.biSizeImage; ++i)
                pixels[i] = static_cast<uint8_t>(~pixels[i]);
        }
    } else if (bitsPerPixel <= 8) {
        // A grey palette is saved as grey levels; any other palette is saved with a colour map.
        photometric = HasGreyPalette() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;
    } else {
        photometric = PHOTOMETRIC_RGB;
    }
    if (bitsPerPixel == 8 && withAlpha)
        samples = 2;

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(xDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(yDpi));
    if (multiPageFile) {
        char name[32];
        std::snprintf(name, sizeof name, "Page %d", page);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page), static_cast<uint16_t>(pageCount));
        TIFFSetField(tif, TIFFTAG_PAGENAME, name);
    } else {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    }
    // Colour map levels are 16-bit: multiplying by 257 maps 255 to 65535 and 0 to 0. Slots past
    // the palette stay black.
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
        const RGBQUAD* p = PaletteEntries();
        for (uint32_t i = 0; i < std::min(PaletteCount(), 256u); ++i) {
            red[i] = static_cast<uint16_t>(p[i].rgbRed * 257);
            green[i] = static_cast<uint16_t>(p[i].rgbGreen * 257);
            blue[i] = static_cast<uint16_t>(p[i].rgbBlue * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // 1-bit pages use CCITT Group 4, 8-bit pages PackBits, and everything else (4-bit, 24- and
    // 32-bit) LZW.
    switch (bitsPerPixel) {
    case 1: TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4); break;
    case 8: TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS); break;
    default:
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        if (bitsPerPixel >= 24) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, static_cast<int>(jpegQuality)); // refused under LZW
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
        }
        break;
    }

    // Large enough for a 4-sample row and for a full picture row copied with memcpy.
    std::vector<uint8_t> row(std::max<size_t>(rowStride, size_t(w) * 4) + 8);
    // The picture keeps its top row at y = h−1, and libtiff needs scanlines in order from the top.
    // For h = 100, row 99 becomes scanline 0.
    for (int32_t y = h - 1; y >= 0; --y) {
        const uint8_t* src = Row(y);
        const uint8_t* a = withAlpha ? alpha + size_t(y) * size_t(w) : nullptr;
        if (bitsPerPixel <= 8 && samples == 1) {
            std::memcpy(row.data(), src, rowStride);
        } else if (samples == 2) {
            for (int32_t x = 0; x < w; ++x) {
                row[2 * x] = src[x];
                row[2 * x + 1] = a[x];
            }
        } else if (bitsPerPixel == 24) {
            for (int32_t x = 0; x < w; ++x) {
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
        } else {
            for (int32_t x = 0; x < w; ++x) {
                row[4 * x] = src[3 * x + 2];
                row[4 * x + 1] = src[3 * x + 1];
                row[4 * x + 2] = src[3 * x];
                row[4 * x + 3] = a[x];
            }
        }
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(h - 1 - y), 0) < 0)
            return false;
    }
    return true;
}

// Saves the picture as one page. When append is set or pages were written before, the page is
// marked as part of a multi-page file and the handle stays open for the next call. Otherwise the
// file is finished and closed. A failure closes the handle and drops the page state.
bool CRasterTIF::Encode(CRasterStream* stream, bool append)
{
    try {
        Check(stream != nullptr, "invalid file pointer");
        Check(dib != nullptr, "Error saving TIFF file");
        if (!handle)
            handle = TiffOpenStream(stream, "w+b");
        Check(handle != nullptr, "initialization fail");
        if (append || pagesWritten > 0)
            multiPage = true;
        ++pagesWritten;
        // The running page count is passed as both the page number and the page total. Example:
        // appends, then a final save, write pages 1, 2 and 3, with the third marked 3 of 3.
        Check(EncodePage(multiPage, pagesWritten, pagesWritten), "Error saving TIFF file");
        if (append) {
            // Writing the directory ends this page, and the next page starts a new directory in
            // the same file.
            Check(TIFFWriteDirectory(handle) != 0, "Error saving TIFF directory");
            return true;
        }
        // Flushing writes the last directory; a stream that refused bytes fails the save.
        Check(TIFFFlush(handle) != 0, "Error saving TIFF file");
        CloseHandle();
        return true;
    } catch (const tiffpage::Failure& failure) {
        SetLastError(failure.text);
    } catch (const std::bad_alloc&) {
        SetLastError("Error saving TIFF file");
    }
    // Closing here means a later Encode starts a new file rather than continuing a broken one.
    CloseHandle();
    return false;
}
