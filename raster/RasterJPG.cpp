// libjpeg reports fatal errors through a hook that must not return. It jumps back to the
// setjmp in DecodeJpeg/EncodeJpeg, so everything between the two is plain data: no C++
// object with a destructor lives in those frames.
#include "raster/RasterJPG.h"

#include "raster/JpegScanSplit.h"
#include "raster/RasterStream.h"
#include "platform/File.h"
#include "platform/JpegImage.h"
#include "platform/Memory.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// jpeglib.h first: its configuration decides which messages jerror.h numbers, as the library's
// own build saw them.
extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace {

constexpr size_t kStreamBufferSize = 4096;

// One object serves libjpeg as its source and as its destination over a CRasterStream.
struct JpegStreamManager {
    jpeg_source_mgr source;
    jpeg_destination_mgr destination;
    CRasterStream* stream;
    JOCTET* buffer;
    bool startOfFile;
};

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char* lastError;
};

JpegStreamManager* ManagerOf(j_decompress_ptr cinfo)
{
    return reinterpret_cast<JpegStreamManager*>(reinterpret_cast<char*>(cinfo->src) -
                                                offsetof(JpegStreamManager, source));
}

JpegStreamManager* ManagerOf(j_compress_ptr cinfo)
{
    return reinterpret_cast<JpegStreamManager*>(reinterpret_cast<char*>(cinfo->dest) -
                                                offsetof(JpegStreamManager, destination));
}

void ErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    std::snprintf(err->lastError, 256, "%s", message);
    std::longjmp(err->jump, 1);
}

// Warnings (a truncated file, a corrupt restart marker) never stop a decode and are dropped.
void OutputMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr cinfo)
{
    ManagerOf(cinfo)->startOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    JpegStreamManager* m = ManagerOf(cinfo);
    size_t n = m->stream->Read(m->buffer, 1, kStreamBufferSize);
    if (n == 0) {
        if (m->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An inserted end-of-image marker lets the library finish what it has.
        m->buffer[0] = 0xFF;
        m->buffer[1] = JPEG_EOI;
        n = 2;
    }
    m->source.next_input_byte = m->buffer;
    m->source.bytes_in_buffer = n;
    m->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    JpegStreamManager* m = ManagerOf(cinfo);
    while (count > static_cast<long>(m->source.bytes_in_buffer)) {
        count -= static_cast<long>(m->source.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    m->source.next_input_byte += count;
    m->source.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void InitDestination(j_compress_ptr cinfo)
{
    JpegStreamManager* m = ManagerOf(cinfo);
    m->destination.next_output_byte = m->buffer;
    m->destination.free_in_buffer = kStreamBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    JpegStreamManager* m = ManagerOf(cinfo);
    if (m->stream->Write(m->buffer, 1, kStreamBufferSize) != kStreamBufferSize)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    m->destination.next_output_byte = m->buffer;
    m->destination.free_in_buffer = kStreamBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    JpegStreamManager* m = ManagerOf(cinfo);
    size_t count = kStreamBufferSize - m->destination.free_in_buffer;
    if (count > 0 && m->stream->Write(m->buffer, 1, count) != count)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    m->stream->Flush();
    if (m->stream->Error())
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

void InitManager(JpegStreamManager& m, CRasterStream* stream)
{
    std::memset(&m, 0, sizeof m);
    m.stream = stream;
    m.buffer = static_cast<JOCTET*>(std::malloc(kStreamBufferSize));
    m.source.init_source = InitSource;
    m.source.fill_input_buffer = FillInputBuffer;
    m.source.skip_input_data = SkipInputData;
    m.source.resync_to_restart = jpeg_resync_to_restart;
    m.source.term_source = TermSource;
    m.destination.init_destination = InitDestination;
    m.destination.empty_output_buffer = EmptyOutputBuffer;
    m.destination.term_destination = TermDestination;
}

// Readies the stream buffer and routes the library's errors into the image's error text; false,
// with the error set, when the buffer cannot be had.
bool PrepareManagers(CRasterJPG& image, CRasterStream* stream, JpegStreamManager& manager, JpegErrorManager& jerr)
{
    InitManager(manager, stream);
    if (!manager.buffer) {
        image.SetLastError("Insufficient memory");
        return false;
    }
    jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = ErrorExit;
    jerr.pub.output_message = OutputMessage;
    jerr.lastError = image.lastError;
    return true;
}

// Components c0..c3 as the library delivers Adobe CMYK (inverted): the fourth scales the rest.
void CmykToBgr(const JSAMPLE* in, uint8_t* out, uint32_t pixels)
{
    for (uint32_t x = 0; x < pixels; ++x, in += 4, out += 3) {
        unsigned c0 = in[0], c1 = in[1], c2 = in[2], k = in[3];
        out[0] = static_cast<uint8_t>(c2 * k / 255);
        out[1] = static_cast<uint8_t>(c1 * k / 255);
        out[2] = static_cast<uint8_t>(c0 * k / 255);
    }
}

// The first write to each 4 KiB page of a new picture costs a page fault with the kernel
// zeroing the page: about a third of a 24-megapixel decode. A helper thread asks the kernel to
// map the pages ahead of the decoder (from the top picture row, the highest address, down),
// so that work runs beside the decode instead of inside it. Pages stay zero; a page the
// decoder reaches first simply faults as before.
constexpr size_t kPrefaultMinBytes = size_t(8) << 20;
constexpr size_t kPrefaultChunk = size_t(1) << 20;

struct Prefault {
    std::atomic<bool> stop{false};
    uintptr_t begin = 0, end = 0; // page-aligned
    std::thread thread;
};

void RunPrefault(Prefault* job)
{
    for (uintptr_t end = job->end; end > job->begin && !job->stop.load(std::memory_order_relaxed);) {
        uintptr_t start = end - std::min<uintptr_t>(kPrefaultChunk, end - job->begin);
        // Kernels without the advice (before 5.14) refuse it: the decoder's faults do the work.
        if (!platform::PopulatePagesForWrite(reinterpret_cast<void*>(start), end - start))
            break;
        end = start;
    }
}

Prefault* StartPrefault(uint8_t* data, size_t size)
{
    if (size < kPrefaultMinBytes)
        return nullptr;
    const uintptr_t page = platform::MemoryPageSize();
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    // A block that is mapped already (one an earlier picture left behind) has its top page,
    // the decoder's first, in memory: walking its pages again would only cost time.
    if (end <= begin || platform::IsPageResident(reinterpret_cast<void*>(end - page)))
        return nullptr;
    auto* job = new (std::nothrow) Prefault;
    if (!job)
        return nullptr;
    job->begin = begin;
    job->end = end;
    try {
        job->thread = std::thread(RunPrefault, job);
    } catch (const std::system_error&) {
        delete job;
        return nullptr;
    }
    return job;
}

void StopPrefault(Prefault* job)
{
    if (!job)
        return;
    job->stop.store(true, std::memory_order_relaxed);
    job->thread.join();
    delete job;
}

// One sample per 8 pixels, spread over them.
template <int N>
void SpreadSamples(const uint8_t* samples, uint8_t* out, int32_t width)
{
    for (int32_t x0 = 0; x0 < width; x0 += 8, samples += N) {
        const int32_t end = std::min(width, x0 + 8);
        for (int32_t x = x0; x < end; ++x)
            for (int c = 0; c < N; ++c)
                out[size_t(x) * N + c] = samples[c];
    }
}

// With dcOnly the library reconstructs one sample per 8 x 8 block (its 1/8 scale) and each
// sample is spread over its block, which gives the full-size picture of flat blocks.
bool DecodeJpeg(CRasterJPG& image, CRasterStream* stream, bool dcOnly)
{
    if (!stream)
        return false;
    jpeg_decompress_struct cinfo;
    JpegErrorManager jerr;
    JpegStreamManager manager;
    if (!PrepareManagers(image, stream, manager, jerr))
        return false;
    cinfo.err = &jerr.pub;
    // Set before the jump point: the jump back may not see later changes to locals.
    JSAMPLE* volatile rowBuffer = nullptr;
    Prefault* volatile prefault = nullptr;
    if (setjmp(jerr.jump)) {
        StopPrefault(prefault);
        jpeg_destroy_decompress(&cinfo);
        std::free(manager.buffer);
        std::free(rowBuffer);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.src = &manager.source;
    jpeg_read_header(&cinfo, TRUE);

    int components = cinfo.num_components;
    if (components == 3)
        cinfo.out_color_space = JCS_EXT_BGR; // stored order; saves a swap per pixel
    else if (components != 1 && components != 4) {
        // Two-channel and other exotic layouts have no picture we could store.
        image.SetLastError("Unsupported JPEG color space");
        jpeg_destroy_decompress(&cinfo);
        std::free(manager.buffer);
        return false;
    }
    // Before the library allocates its own buffers for a picture of that size.
    const int32_t width = static_cast<int32_t>(cinfo.image_width);
    const int32_t height = static_cast<int32_t>(cinfo.image_height);
    if (!image.Create(width, height, 8 * components, RasterFormatJPG)) {
        image.SetLastError("Image too large");
        jpeg_destroy_decompress(&cinfo);
        std::free(manager.buffer);
        return false;
    }
    prefault = StartPrefault(image.Row(0), size_t(image.rowStride) * size_t(height));
    if (dcOnly) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
    }
    jpeg_start_decompress(&cinfo);
    if (static_cast<int>(cinfo.output_components) != components)
        ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);

    if (cinfo.density_unit == 2) {
        image.SetHorizontalDpi(cinfo.X_density * 254 / 100);
        image.SetVerticalDpi(cinfo.Y_density * 254 / 100);
    } else {
        image.SetHorizontalDpi(cinfo.X_density);
        image.SetVerticalDpi(cinfo.Y_density);
    }
    if (components == 1)
        image.MakeGreyPalette();

    const uint32_t outWidth = cinfo.output_width;
    const bool direct = !dcOnly && components != 4;
    if (!direct) {
        rowBuffer = static_cast<JSAMPLE*>(std::malloc(size_t(outWidth) * components + 16));
        if (!rowBuffer)
            ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    const uint32_t blockRows = dcOnly ? 8 : 1;
    const uint32_t pixelBytes = components == 1 ? 1 : 3;
    while (cinfo.output_scanline < cinfo.output_height) {
        if (image.EscapeRequested()) {
            StopPrefault(prefault);
            jpeg_destroy_decompress(&cinfo);
            std::free(manager.buffer);
            std::free(rowBuffer);
            return false;
        }
        const int64_t top = int64_t(cinfo.output_scanline) * blockRows; // picture row
        uint8_t* stored = image.Row(static_cast<int32_t>(height - 1 - top));
        if (direct) {
            JSAMPROW row = stored;
            jpeg_read_scanlines(&cinfo, &row, 1);
            continue;
        }
        JSAMPROW row = rowBuffer;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (components == 4) {
            uint32_t pixels = dcOnly ? outWidth : static_cast<uint32_t>(width);
            CmykToBgr(rowBuffer, rowBuffer, pixels); // in place: output trails input
        }
        if (!dcOnly) {
            std::memcpy(stored, rowBuffer, size_t(width) * 3);
            continue;
        }
        if (pixelBytes == 1)
            SpreadSamples<1>(rowBuffer, stored, width);
        else
            SpreadSamples<3>(rowBuffer, stored, width);
        for (int64_t r = top + 1; r < top + 8 && r < height; ++r)
            std::memcpy(image.Row(static_cast<int32_t>(height - 1 - r)), stored, image.rowStride);
    }
    // Cleared before finishing: a damaged tail still jumps to the error path, which must not
    // stop the helper a second time.
    StopPrefault(prefault);
    prefault = nullptr;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(manager.buffer);
    std::free(rowBuffer);
    return true;
}

struct BgraErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int warnings;
    int corrupt;     // of those, the ones about the coded data itself
    int lost;        // and the ones that cost pixels
    bool endedEarly; // the file ended before its end marker
};

// Whether a warning means pixels are missing or made up: coded data that ran into a marker,
// could not be decoded or was skipped to find the next restart marker (a marker numbered wrong
// only passed over is not), a scan missing from a
// progressive sequence, bytes left over inside a scan (an interval that did not decode as it was
// coded). Padding before a marker between segments, a JFIF or Adobe version the library does not
// know, scan parameters a baseline file left zero and an ICC marker leave every pixel as coded;
// the file's end is judged when the picture is done (the end marker alone may be missing).
bool LosesPixels(const jpeg_error_mgr& err)
{
    switch (err.msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:
#endif
    case JWRN_BOGUS_PROGRESSION:
        return true;
    case JWRN_MUST_RESYNC: {
        // A restart marker three to five numbers from the one expected is passed over and the
        // interval read as coded. One or two ahead leaves intervals grey; one or two behind, or
        // another marker, makes libjpeg skip coded data to find the next.
        const int marker = err.msg_parm.i[0], expected = err.msg_parm.i[1];
        if (marker < 0xD0 || marker > 0xD7)
            return true;
        const int ahead = (marker - 0xD0 - expected) & 7;
        return ahead < 3 || ahead > 5;
    }
    case JWRN_EXTRANEOUS_DATA: {
        const int marker = err.msg_parm.i[1];
        return marker >= 0xD0 && marker <= 0xD7; // RST0..RST7
    }
    default:
        return false;
    }
}

// After a file that ended early: whether scans are missing. A progressive picture is complete
// when every coefficient of every component has had its last refinement; a sequential file
// whose first scan lacks components has further scans, which the end may have cut off. A
// single-scan file that ran out of coded data said so (JWRN_HIT_MARKER).
bool ScansMissing(const jpeg_decompress_struct& cinfo, bool multiScan)
{
    if (!cinfo.progressive_mode || !cinfo.coef_bits)
        return multiScan;
    for (int c = 0; c < cinfo.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.coef_bits[c][k] != 0)
                return true;
    return false;
}

// Why this thread's last DecodeJpegBgra gave up, in libjpeg's words.
thread_local char lastBgraFailure[JMSG_LENGTH_MAX] = "";

void BgraErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->format_message)(cinfo, lastBgraFailure);
    std::longjmp(reinterpret_cast<BgraErrorManager*>(cinfo->err)->jump, 1);
}

void BgraMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto* err = reinterpret_cast<BgraErrorManager*>(cinfo->err);
    ++err->warnings;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF)
        err->endedEarly = true;
    else if (LosesPixels(*cinfo->err))
        ++err->lost;
    // A restart marker with the wrong number costs libjpeg a resync and nothing more; cameras put
    // one every few blocks, so a photo may have thousands, and the end of the file comes once.
    // Corrupt coded data shows up as a flood of other warnings: give up rather than spin on it.
    const int code = cinfo->err->msg_code;
    if (code != JWRN_MUST_RESYNC && code != JWRN_JPEG_EOF && ++err->corrupt > 1000) {
        (*cinfo->err->format_message)(cinfo, lastBgraFailure);
        std::longjmp(err->jump, 1);
    }
}

thread_local int lastBgraWarnings = 0;
thread_local bool lastBgraSplit = false;
std::atomic<bool> progressiveSplit{true};

void InitBgraErrors(jpeg_decompress_struct& cinfo, BgraErrorManager& err)
{
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&err, 0, sizeof err);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = BgraErrorExit;
    err.pub.emit_message = BgraMessage;
    err.pub.output_message = OutputMessage;
}

// What the output pass needs beside the library's state. Plain data: it lives across setjmp.
struct BgraOutput {
    uint8_t* top = nullptr;
    size_t stride = 0;
    uint32_t width = 0, height = 0;
    bool cmyk = false, inks = false;
    JSAMPLE* rowBuffer = nullptr; // CMYK colours are made from the inks in it
    JpegBgraRowsDone rowsDone = nullptr;
    JpegBgraRowAt rowAt = nullptr;
    void* context = nullptr;
};

// The output pass, once jpeg_start_decompress (or jpeg_start_output) has readied it. May jump
// back through the caller's setjmp.
void ReadBgraRows(jpeg_decompress_struct& cinfo, const BgraOutput& o)
{
    while (cinfo.output_scanline < o.height) {
        const JDIMENSION y = cinfo.output_scanline;
        uint8_t* out = o.rowAt ? o.rowAt(o.context, y) : o.top + size_t(y) * o.stride;
        if (!out)
            ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 1);
        JSAMPROW row = o.cmyk && !o.inks ? o.rowBuffer : out;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            ERREXIT(&cinfo, JERR_INPUT_EOF);
        // A CMYK JPEG stores 255 - ink, as Photoshop writes it, whether its Adobe marker is still
        // there or not (a file whose metadata was stripped lost it): other readers (ImageMagick,
        // Pillow, browsers) take it so, and the plain reading would show a negative.
        if (o.cmyk && !o.inks)
            platform::CmykToBgra(o.rowBuffer, out, o.width, true);
        else if (o.inks)
            for (uint8_t *p = out, *end = out + size_t(o.width) * 4; p < end; ++p)
                *p = uint8_t(255 - *p);
        // Every 32 rows: often enough to keep a reader busy, rarely enough to cost nothing.
        if (o.rowsDone && (cinfo.output_scanline % 32 == 0 || cinfo.output_scanline == o.height))
            o.rowsDone(o.context, cinfo.output_scanline);
    }
}

// Reads the header from the source set and sets the output as DecodeJpegBgra asks; then the rows:
// the block the caller's allocate gives, or `given` where an earlier try had it already. 0 refused
// (the header or the size), 1 ready for jpeg_start_decompress. Jumps back through the caller's
// setjmp.
int PrepareBgra(jpeg_decompress_struct& cinfo, size_t fileSize, int scaleDenom, JpegBgraAllocate allocate,
                JpegCmykRows cmykRows, bool* wasCmyk, const BgraOutput* given, BgraOutput& o)
{
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return 0;
    o.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    o.inks = o.cmyk && cmykRows == JpegCmykRows::Inks;
    if (wasCmyk)
        *wasCmyk = o.cmyk;
    cinfo.out_color_space = o.cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned int>(scaleDenom);
    jpeg_calc_output_dimensions(&cinfo);
    o.width = cinfo.output_width;
    o.height = cinfo.output_height;
    // Even a blank picture's blocks take a few bits each: a few bytes claiming a huge picture
    // are refused before its rows are made.
    const bool dataCanHold = CRaster::DataCanHold(uint64_t(cinfo.image_width) * cinfo.image_height, fileSize, 4096);
    if (given && given->top) {
        o.top = given->top;
        o.stride = given->stride;
    } else if (dataCanHold && o.width > 0 && o.height > 0 && uint64_t(o.width) * o.height <= kMaxJpegBgraPixels) {
        o.top = allocate(o.context, o.width, o.height, o.stride);
    }
    if (!o.top || o.stride < size_t(o.width) * 4) {
        std::snprintf(lastBgraFailure, sizeof lastBgraFailure, "%s",
                      dataCanHold ? "Not enough memory for the picture" : CRaster::kDataTooShort);
        o.top = nullptr;
        return 0;
    }
    return 1;
}

bool DecodeBgra(jpeg_decompress_struct& cinfo, BgraErrorManager& err, const uint8_t* data, size_t size,
                int scaleDenom, JpegBgraAllocate allocate, JpegCmykRows cmykRows, bool* wasCmyk,
                const BgraOutput* given, BgraOutput& o)
{
    // Set before the jump point: the jump back may not see later changes to locals.
    Prefault* volatile prefault = nullptr;
    o.rowBuffer = nullptr;
    if (setjmp(err.jump)) {
        StopPrefault(prefault);
        jpeg_destroy_decompress(&cinfo);
        std::free(o.rowBuffer);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    if (!PrepareBgra(cinfo, size, scaleDenom, allocate, cmykRows, wasCmyk, given, o)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const bool multiScan = cinfo.comps_in_scan < cinfo.num_components;
    // A ring of rows is reused: its pages fault once.
    prefault = o.rowAt ? nullptr : StartPrefault(o.top, o.stride * o.height);
    if (o.cmyk && !o.inks) {
        o.rowBuffer = static_cast<JSAMPLE*>(std::malloc(size_t(o.width) * 4));
        if (!o.rowBuffer)
            ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    jpeg_start_decompress(&cinfo);
    ReadBgraRows(cinfo, o);
    // Cleared before finishing: a damaged tail still jumps to the error path, which must not
    // stop the helper a second time.
    StopPrefault(prefault);
    prefault = nullptr;
    // Read before finishing, which frees the scans' record.
    if (err.endedEarly && ScansMissing(cinfo, multiScan))
        ++err.lost;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(o.rowBuffer);
    lastBgraWarnings = err.lost;
    return true;
}

// The split decode of a progressive file. Each AC scan holds one component and depends only on
// the earlier scans of that component that sent the same coefficients, so every AC scan is
// decoded from a stream of its own (JpegScanStream) on a thread of its own, a scan that refines
// others following them block row by block row, while this thread decodes the DC scans
// (JpegMainStream) in libjpeg's buffered-image mode. All of them decode into one set of
// coefficient planes: each decoder's block arrays are the planes (its memory manager's request
// and access of block arrays are replaced), so nothing is copied, and no two decoders write the
// same coefficient at once. libjpeg's own output pass then makes the rows: the same IDCT,
// upsampling and colour conversion as the whole decode, over the same coefficients. Anything
// unusual (a warning on any stream, an error, a thread that cannot start) before the first row
// leaves the picture to the whole decode.

// One component's coefficients, laid out as the whole frame's decoder lays out its block array.
struct CoefficientPlane {
    JBLOCKROW base = nullptr;
    std::vector<JBLOCKROW> rows;
    JDIMENSION across = 0, down = 0;
    size_t mapped = 0;   // bytes of base when it is a mapping of its own, not from calloc
    bool shared = false; // base lies in another plane's mapping
    CoefficientPlane() = default;
    CoefficientPlane(const CoefficientPlane&) = delete;
    CoefficientPlane& operator=(const CoefficientPlane&) = delete;
    ~CoefficientPlane()
    {
        // Kept a moment where pictures are made: the next photo-sized one takes these pages.
        if (mapped)
            platform::HandOnMappedPages(base, mapped);
        else if (!shared)
            std::free(base);
    }
};

struct ScanDecode;

// What a decoder's replaced memory functions find in client_data.
struct PlaneHook {
    CoefficientPlane* planes = nullptr;
    int components[4] = {};
    int count = 0, wanted = 0; // block arrays asked for so far, and how many may be
    ScanDecode* scan = nullptr;
};

jvirt_barray_ptr RequestPlane(j_common_ptr cinfo, int, boolean, JDIMENSION across, JDIMENSION down, JDIMENSION)
{
    auto* hook = static_cast<PlaneHook*>(cinfo->client_data);
    if (hook->count >= hook->wanted)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    CoefficientPlane& plane = hook->planes[hook->components[hook->count++]];
    if (across > plane.across || down > plane.down)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    // The library only hands the handle back to access_virt_barray.
    return reinterpret_cast<jvirt_barray_ptr>(&plane);
}

JBLOCKARRAY AccessPlane(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count, boolean)
{
    auto* plane = reinterpret_cast<CoefficientPlane*>(array);
    if (first > plane->down || count > plane->down - first)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return plane->rows.data() + first;
}

void HookPlanes(jpeg_decompress_struct& cinfo, PlaneHook& hook)
{
    cinfo.client_data = &hook;
    cinfo.mem->request_virt_barray = RequestPlane;
    cinfo.mem->access_virt_barray = AccessPlane;
}

// Reads a stream of spans (JpegScanSplit.h) where they lie, as jpeg_mem_src reads one block.
struct SpanSource {
    jpeg_source_mgr pub;
    const JpegSpan* spans = nullptr;
    size_t count = 0, next = 0;
};

void SpanInit(j_decompress_ptr) {}

boolean SpanFill(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<SpanSource*>(cinfo->src);
    while (source->next < source->count && source->spans[source->next].size == 0)
        ++source->next;
    if (source->next < source->count) {
        source->pub.next_input_byte = source->spans[source->next].data;
        source->pub.bytes_in_buffer = source->spans[source->next].size;
        ++source->next;
        return TRUE;
    }
    // As jpeg_mem_src: an end marker lets the library finish, with a warning.
    static const JOCTET end[2] = { 0xFF, JPEG_EOI };
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = end;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
}

void SpanSkip(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr& pub = *cinfo->src;
    while (count > static_cast<long>(pub.bytes_in_buffer)) {
        count -= static_cast<long>(pub.bytes_in_buffer);
        SpanFill(cinfo);
    }
    pub.next_input_byte += count;
    pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void SpanTerm(j_decompress_ptr) {}

void InitSpanSource(SpanSource& source, const std::vector<JpegSpan>& spans)
{
    std::memset(&source.pub, 0, sizeof source.pub);
    source.pub.init_source = SpanInit;
    source.pub.fill_input_buffer = SpanFill;
    source.pub.skip_input_data = SpanSkip;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = SpanTerm;
    source.spans = spans.data();
    source.count = spans.size();
    source.next = 0;
}

struct ScanDecode {
    std::vector<JpegSpan> spans;
    uint8_t frame[kJpegScanFrameBytes];
    SpanSource source;
    PlaneHook hook;
    std::vector<ScanDecode*> after; // the scans whose coefficients this one refines
    std::atomic<bool>* failed = nullptr;
    JDIMENSION total = 0;             // block rows of the scan
    std::atomic<uint32_t> rows{0};    // block rows final
    jpeg_decompress_struct cinfo;
    BgraErrorManager err;
    jpeg_progress_mgr progress;
};

void PublishRows(ScanDecode* job, uint32_t rows)
{
    job->rows.store(rows, std::memory_order_release);
    job->rows.notify_all();
}

// Waits until every scan this one refines has made `need` block rows final; false when the decode
// is given up.
bool WaitForRows(ScanDecode* job, uint32_t need)
{
    for (ScanDecode* before : job->after)
        for (uint32_t have; (have = before->rows.load(std::memory_order_acquire)) < need;)
            before->rows.wait(have, std::memory_order_acquire);
    return !job->failed->load(std::memory_order_relaxed);
}

// Called before each step of the scan's input: the rows before the next are final, and the next
// waits for the scans it refines.
void FollowScans(j_common_ptr common)
{
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    ScanDecode* job = static_cast<PlaneHook*>(common->client_data)->scan;
    const uint32_t done = std::min<uint32_t>(cinfo->input_iMCU_row, job->total);
    if (done > job->rows.load(std::memory_order_relaxed))
        PublishRows(job, done);
    if (!WaitForRows(job, std::min<uint32_t>(done + 1, job->total)))
        ERREXIT(cinfo, JERR_INPUT_EOF);
}

void ScanFails(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<BgraErrorManager*>(cinfo->err)->jump, 1);
}

// A scan decoded alone has no DC scan or refinement before it in its stream; the file's own
// order was checked by the marker walk. Any other warning ends it.
void ScanMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code != JWRN_BOGUS_PROGRESSION)
        std::longjmp(reinterpret_cast<BgraErrorManager*>(cinfo->err)->jump, 1);
}

bool RunScan(ScanDecode* job)
{
    jpeg_decompress_struct& cinfo = job->cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&job->err, 0, sizeof job->err);
    cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = ScanFails;
    job->err.pub.emit_message = ScanMessage;
    job->err.pub.output_message = OutputMessage;
    if (setjmp(job->err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    HookPlanes(cinfo, job->hook);
    std::memset(&job->progress, 0, sizeof job->progress);
    job->progress.progress_monitor = FollowScans;
    cinfo.progress = &job->progress;
    InitSpanSource(job->source, job->spans);
    cinfo.src = &job->source.pub;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.num_components != 1 ||
        cinfo.total_iMCU_rows != job->total) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_read_coefficients(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void DecodeScan(ScanDecode* job)
{
    if (!RunScan(job))
        job->failed->store(true, std::memory_order_relaxed);
    PublishRows(job, job->total); // a scan given up holds no one up
}

enum class SplitStep { Decoded, Failed, Whole };

// Header, rows, and the DC scans. Whole: the caller decodes the file whole (with o.top, when set,
// as its rows); Decoded: ready for the output pass once the AC scans are in.
SplitStep ConsumeMain(jpeg_decompress_struct& cinfo, BgraErrorManager& err, PlaneHook& hook,
                      SpanSource& source, size_t fileSize, int scaleDenom, JpegBgraAllocate allocate,
                      JpegCmykRows cmykRows, bool* wasCmyk, BgraOutput& o, Prefault*& prefault)
{
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return SplitStep::Whole;
    }
    jpeg_create_decompress(&cinfo);
    HookPlanes(cinfo, hook);
    cinfo.src = &source.pub;
    if (!PrepareBgra(cinfo, fileSize, scaleDenom, allocate, cmykRows, wasCmyk, nullptr, o)) {
        jpeg_destroy_decompress(&cinfo);
        // A header the library does not read: the whole decode says why.
        return o.top || lastBgraFailure[0] == 0 ? SplitStep::Whole : SplitStep::Failed;
    }
    // A ring of rows is reused: its pages fault once.
    prefault = o.rowAt ? nullptr : StartPrefault(o.top, o.stride * o.height);
    cinfo.buffered_image = TRUE;
    // Smoothing guesses coefficients not yet sent; every one is sent, as in the whole decode.
    cinfo.do_block_smoothing = FALSE;
    jpeg_start_decompress(&cinfo);
    for (;;) {
        const int got = jpeg_consume_input(&cinfo);
        if (got == JPEG_REACHED_EOI)
            break;
        if (got == JPEG_SUSPENDED)
            ERREXIT(&cinfo, JERR_INPUT_EOF);
    }
    if (err.warnings > 0) {
        jpeg_destroy_decompress(&cinfo);
        return SplitStep::Whole;
    }
    return SplitStep::Decoded;
}

// The output pass over the planes. A failure here is the decode's own (a row that cannot be
// placed, memory).
bool OutputMain(jpeg_decompress_struct& cinfo, BgraErrorManager& err, BgraOutput& o)
{
    o.rowBuffer = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(o.rowBuffer);
        return false;
    }
    if (o.cmyk && !o.inks) {
        o.rowBuffer = static_cast<JSAMPLE*>(std::malloc(size_t(o.width) * 4));
        if (!o.rowBuffer)
            ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    jpeg_start_output(&cinfo, cinfo.input_scan_number);
    ReadBgraRows(cinfo, o);
    jpeg_finish_output(&cinfo);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(o.rowBuffer);
    lastBgraWarnings = err.lost;
    return true;
}

// The split decode where the file takes it; Whole where it does not, o.top then holding the rows
// when they were given already.
SplitStep DecodeSplit(const uint8_t* data, size_t size, int scaleDenom, JpegBgraAllocate allocate,
                      JpegCmykRows cmykRows, bool* wasCmyk, BgraOutput& o)
{
    if (!progressiveSplit.load(std::memory_order_relaxed) || platform::ProcessorCount() < 2)
        return SplitStep::Whole;
    JpegScanSplit split;
    if (!ParseJpegScanSplit(data, size, split) || split.scans.empty())
        return SplitStep::Whole;
    // What the whole decode refuses, it refuses in its own words. Below a megapixel starting the
    // threads costs about what they save.
    constexpr uint64_t kSplitPixels = uint64_t(1) << 20;
    const uint64_t pixels = uint64_t(split.width) * split.height;
    if (pixels < kSplitPixels || pixels > kMaxJpegBgraPixels || !CRaster::DataCanHold(pixels, size, 4096))
        return SplitStep::Whole;

    const size_t count = split.components.size();
    std::vector<CoefficientPlane> planes(count);
    std::vector<JpegSpan> mainSpans;
    std::vector<ScanDecode> jobs(split.scans.size());
    std::atomic<bool> failed{false};
    try {
        for (size_t c = 0; c < count; ++c) {
            const JpegScanSplit::Component& component = split.components[c];
            CoefficientPlane& plane = planes[c];
            // As the frame's decoder asks for it: whole MCUs of the component.
            plane.across = (component.blocksAcross + component.h - 1) / component.h * component.h;
            plane.down = (component.blocksDown + component.v - 1) / component.v * component.v;
            const size_t bytes = size_t(plane.across) * plane.down * sizeof(JBLOCK);
            plane.base = static_cast<JBLOCKROW>(std::calloc(bytes, 1));
            if (!plane.base)
                return SplitStep::Whole;
            // The scans' first writes fault each page of these zero pages in: large pages
            // fault 512 times less often (the plane of a 20 MP photo's luma is 36 MB).
            platform::AdviseLargePages(plane.base, bytes);
            plane.rows.resize(plane.down);
            for (JDIMENSION y = 0; y < plane.down; ++y)
                plane.rows[y] = plane.base + size_t(y) * plane.across;
        }
        JpegMainSpans(data, split, mainSpans);
        for (size_t s = 0; s < jobs.size(); ++s) {
            ScanDecode& job = jobs[s];
            const int c = split.scans[s].component;
            JpegScanSpans(data, split, s, job.frame, job.spans);
            job.hook.planes = planes.data();
            job.hook.components[0] = c;
            job.hook.wanted = 1;
            job.hook.scan = &job;
            job.failed = &failed;
            job.total = split.components[size_t(c)].blocksDown;
            for (size_t before : split.scans[s].after)
                job.after.push_back(&jobs[before]);
        }
    } catch (const std::bad_alloc&) {
        return SplitStep::Whole;
    }
    std::vector<std::thread> threads;
    threads.reserve(jobs.size());
    for (ScanDecode& job : jobs) {
        try {
            threads.emplace_back(DecodeScan, &job);
        } catch (const std::system_error&) {
            failed = true;
            for (size_t s = threads.size(); s < jobs.size(); ++s)
                PublishRows(&jobs[s], jobs[s].total);
            break;
        }
    }
    jpeg_decompress_struct cinfo;
    BgraErrorManager err;
    InitBgraErrors(cinfo, err);
    PlaneHook hook;
    hook.planes = planes.data();
    for (size_t c = 0; c < count; ++c)
        hook.components[c] = int(c);
    hook.wanted = int(count);
    SpanSource source;
    InitSpanSource(source, mainSpans);
    Prefault* prefault = nullptr;
    SplitStep step = ConsumeMain(cinfo, err, hook, source, size, scaleDenom, allocate, cmykRows, wasCmyk, o, prefault);
    if (step != SplitStep::Decoded)
        failed = true; // the scans stop at their next row
    for (std::thread& t : threads)
        t.join();
    if (step == SplitStep::Decoded && failed) {
        jpeg_destroy_decompress(&cinfo);
        step = SplitStep::Whole;
    }
    if (step == SplitStep::Decoded) {
        step = OutputMain(cinfo, err, o) ? SplitStep::Decoded : SplitStep::Failed;
        lastBgraSplit = step == SplitStep::Decoded;
    }
    StopPrefault(prefault);
    return step;
}

// The split decode of a sequential file of one scan (baseline, with or without restart markers).
// This thread decodes the coded data into coefficient planes, as in the split above; the output
// pass (IDCT, upsampling, colour conversion) runs in bands of whole iMCU rows on the other
// processors, each band a decoder of its own over a made-up stream: a frame of the band's rows
// with the file's quantisation tables and a scan whose coded data is missing (the library reads
// zeros, decodes nothing and warns: the band's warnings are dropped). The band's block arrays are
// the planes offset to its rows for reading; its own scan writes into scratch. Vertical chroma
// upsampling reads the chroma rows beside a band's: such a band reaches an iMCU row beyond its
// own above and below, whose rows are dropped, so every row kept is the whole decode's. A band
// starts once the coded data of its rows is in. The coded data is decoded by the same library
// code as in the whole decode, so its warnings, failures and zeros where data is missing are the
// whole decode's too; only files the bands do not take (scale, CMYK, progressive, arithmetic,
// 12-bit, several scans) are left to the whole decode, before the first row.

std::atomic<bool> baselineSplit{true};
std::atomic<uint32_t> baselineMinPixels{1u << 20};
std::atomic<uint32_t> baselineBandRows{0}; // 0: the decode's own choice
std::atomic<uint32_t> baselineMinBytes{80}; // bytes of the file a thousand pixels

// A band decoder's block array: its reads go to the plane from the band's first block row on, its
// writes (its own empty scan) to scratch rows.
struct BandView {
    CoefficientPlane* plane = nullptr;
    JDIMENSION offset = 0; // the band's first block row in the plane
    JDIMENSION down = 0;
    JBLOCKARRAY scratch = nullptr;
    JDIMENSION scratchRows = 0;
};

struct BandHook {
    CoefficientPlane* planes = nullptr;
    JDIMENSION offsets[4] = {};
    BandView views[4];
    int count = 0, wanted = 0;
};

jvirt_barray_ptr RequestBand(j_common_ptr cinfo, int, boolean, JDIMENSION across, JDIMENSION down,
                             JDIMENSION maxAccess)
{
    auto* hook = static_cast<BandHook*>(cinfo->client_data);
    if (hook->count >= hook->wanted)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    const int c = hook->count++;
    BandView& view = hook->views[c];
    view.plane = &hook->planes[c];
    view.offset = hook->offsets[c];
    view.down = down;
    if (across > view.plane->across || view.offset > view.plane->down || down > view.plane->down - view.offset)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    view.scratchRows = maxAccess;
    view.scratch = (*cinfo->mem->alloc_barray)(cinfo, JPOOL_IMAGE, across, maxAccess);
    return reinterpret_cast<jvirt_barray_ptr>(&view);
}

JBLOCKARRAY AccessBand(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count,
                       boolean writable)
{
    auto* view = reinterpret_cast<BandView*>(array);
    if (writable) {
        if (count > view->scratchRows)
            ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
        return view->scratch;
    }
    if (first > view->down || count > view->down - first)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return view->plane->rows.data() + view->offset + first;
}

void DropMessage(j_common_ptr, int) {}

// Natural order of the coefficients a quantisation table segment lists in zigzag order.
constexpr uint8_t kZigzag[64] = { 0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63 };

// The planes' pages mapped by a helper ahead of the coded data's decode, all planes from the top
// at the pace of the decode's writes (one slice of each in turn): the kernel's zeroing of a new
// picture's pages (a 24-megapixel photo's planes hold 80 MB) runs beside the decode.
struct PlanePrefault {
    std::atomic<bool> stop{false};
    std::vector<std::pair<uintptr_t, uintptr_t>> planes; // page-aligned [begin, end)
    std::thread thread;
};

void RunPlanePrefault(PlanePrefault* job)
{
    constexpr int kSlices = 64;
    const uintptr_t page = platform::MemoryPageSize();
    for (int i = 0; i < kSlices && !job->stop.load(std::memory_order_relaxed); ++i)
        for (const auto& [begin, end] : job->planes) {
            const uintptr_t from = (begin + (end - begin) / kSlices * i) & ~(page - 1);
            const uintptr_t to = i + 1 == kSlices ? end : (begin + (end - begin) / kSlices * (i + 1)) & ~(page - 1);
            if (to > from && !platform::PopulatePagesForWrite(reinterpret_cast<void*>(from), to - from))
                return; // kernels before 5.14: the decode's own faults do the work
        }
}

// What the bands need of the file's header, read by the main decoder.
struct BaselineFrame {
    uint32_t width = 0, height = 0;
    int components = 0;
    uint8_t id[4] = {}, h[4] = {}, v[4] = {}, quant[4] = {};
    JDIMENSION blocksAcross[4] = {}, blocksDown[4] = {};
    int vMax = 1;
    uint32_t iMcuRows = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool context = false;            // a component upsampled vertically: bands overlap
    std::vector<uint8_t> tables;     // the quantisation tables as segments
};

// Stream of a band whose frame is `height` rows: tables, frame, a scan with no coded data.
std::vector<uint8_t> BandStream(const BaselineFrame& f, uint32_t height)
{
    std::vector<uint8_t> s = { 0xFF, 0xD8 };
    s.insert(s.end(), f.tables.begin(), f.tables.end());
    const int n = f.components;
    const size_t sof = 8 + 3 * size_t(n);
    s.insert(s.end(), { 0xFF, 0xC1, uint8_t(sof >> 8), uint8_t(sof), 8, uint8_t(height >> 8), uint8_t(height),
                        uint8_t(f.width >> 8), uint8_t(f.width), uint8_t(n) });
    for (int c = 0; c < n; ++c)
        s.insert(s.end(), { f.id[c], uint8_t(f.h[c] << 4 | f.v[c]), f.quant[c] });
    // One code of one bit for the DC difference 0 and one for the end of block.
    s.insert(s.end(), { 0xFF, 0xC4, 0x00, 38, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                        0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00 });
    const size_t sos = 6 + 2 * size_t(n);
    s.insert(s.end(), { 0xFF, 0xDA, uint8_t(sos >> 8), uint8_t(sos), uint8_t(n) });
    for (int c = 0; c < n; ++c)
        s.insert(s.end(), { f.id[c], 0x00 });
    s.insert(s.end(), { 0, 63, 0, 0xFF, 0xD9 });
    return s;
}

// One band: the frame rows [skip, skip + keep) of its stream into `rows`. Plain data only between
// the setjmp and the library's jump back.
bool RunBand(const std::vector<uint8_t>& stream, BandHook& hook, const BaselineFrame& frame, uint32_t skip,
             uint32_t keep, uint8_t* const* rows)
{
    jpeg_decompress_struct cinfo;
    BgraErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&err, 0, sizeof err);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ScanFails;
    err.pub.emit_message = DropMessage;
    err.pub.output_message = OutputMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.client_data = &hook;
    cinfo.mem->request_virt_barray = RequestBand;
    cinfo.mem->access_virt_barray = AccessBand;
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(stream.data()), static_cast<unsigned long>(stream.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.num_components != frame.components ||
        cinfo.image_width != frame.width) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.jpeg_color_space = frame.space;
    cinfo.out_color_space = JCS_EXT_BGRA;
    cinfo.buffered_image = TRUE;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != frame.width || cinfo.output_components != 4 || hook.count != frame.components)
        ERREXIT(&cinfo, JERR_BAD_VIRTUAL_ACCESS);
    auto dropped = static_cast<JSAMPROW>((*cinfo.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                   JPOOL_IMAGE, size_t(frame.width) * 4));
    jpeg_start_output(&cinfo, 1);
    while (cinfo.output_scanline < skip + keep) {
        const JDIMENSION y = cinfo.output_scanline;
        JSAMPROW row = y < skip ? dropped : rows[y - skip];
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            ERREXIT(&cinfo, JERR_INPUT_EOF);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct BaselineBand {
    uint32_t first = 0, keep = 0; // picture rows
    uint32_t frameTop = 0;        // iMCU row the band's frame starts at
    uint32_t need = 0;            // iMCU rows of coded data it reads
    uint32_t skip = 0;            // frame rows above the kept ones
    uint32_t frameHeight = 0;
    enum State : uint8_t { Waiting, Running, Done, Failed } state = Waiting;
};

// State shared by this thread (the coded data, the rows' delivery in order) and the band helpers.
struct BaselineShared {
    const BaselineFrame* frame = nullptr;
    CoefficientPlane* planes = nullptr;
    BgraOutput* out = nullptr;
    std::vector<BaselineBand> bands;
    // Where each row goes. With rowAt, the rows of a band are asked for when it is taken, band
    // after band in order (a ring reused behind its reader gives a row once the row a ring
    // before it was taken): `placed` bands have theirs.
    std::vector<uint8_t*> rows;
    size_t placed = 0;
    std::mutex lock;
    std::condition_variable wake;
    uint32_t coded = 0;     // iMCU rows whose coded data is in
    size_t nextBand = 0;    // the first band not yet taken
    size_t nextNeed = 0;    // the first band whose rows are not yet in
    size_t delivered = 0;   // bands handed to the caller
    bool delivering = false; // a thread is handing bands over
    bool refused = false;   // the caller placed no row
    bool stop = false;
};

// The next band to take, with lock held; false when there is none now (its coded data not yet in).
bool TakeBand(BaselineShared& s, size_t& b)
{
    if (s.stop || s.nextBand >= s.bands.size() || s.bands[s.nextBand].need > s.coded)
        return false;
    b = s.nextBand++;
    BaselineBand& band = s.bands[b];
    band.state = BaselineBand::Running;
    return true;
}

// Asks rowAt for the band's rows once the bands before it have theirs; false when the decode
// stops first or the caller places no row.
bool PlaceRows(BaselineShared& s, size_t b)
{
    BgraOutput& o = *s.out;
    if (!o.rowAt)
        return true;
    {
        std::unique_lock guard(s.lock);
        s.wake.wait(guard, [&] { return s.stop || s.placed == b; });
        if (s.stop)
            return false;
    }
    const BaselineBand& band = s.bands[b];
    bool placed = true;
    for (uint32_t y = band.first; placed && y < band.first + band.keep; ++y)
        placed = (s.rows[y] = o.rowAt(o.context, y)) != nullptr;
    {
        std::lock_guard guard(s.lock);
        if (placed)
            s.placed = b + 1;
        else
            s.refused = true;
    }
    s.wake.notify_all();
    return placed;
}

void DecodeBand(BaselineShared& s, size_t b)
{
    const BaselineFrame& f = *s.frame;
    BaselineBand& band = s.bands[b];
    bool ok = false;
    try {
        if (PlaceRows(s, b)) {
            const std::vector<uint8_t> stream = BandStream(f, band.frameHeight);
            BandHook hook;
            hook.planes = s.planes;
            hook.wanted = f.components;
            for (int c = 0; c < f.components; ++c)
                hook.offsets[c] = band.frameTop * f.v[c];
            ok = RunBand(stream, hook, f, band.skip, band.keep, s.rows.data() + band.first);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    {
        std::lock_guard guard(s.lock);
        band.state = ok ? BaselineBand::Done : BaselineBand::Failed;
        if (!ok)
            s.stop = true;
    }
    s.wake.notify_all();
}

// Tells the caller of the bands done, in order (rowsDone at each band's end). One thread at a
// time does it: whichever finished a band when no other was at it.
void DeliverBands(BaselineShared& s)
{
    BgraOutput& o = *s.out;
    std::unique_lock guard(s.lock);
    if (s.delivering)
        return;
    s.delivering = true;
    while (!s.stop && s.delivered < s.bands.size() && s.bands[s.delivered].state == BaselineBand::Done) {
        const BaselineBand& band = s.bands[s.delivered];
        guard.unlock();
        if (o.rowsDone)
            o.rowsDone(o.context, band.first + band.keep);
        guard.lock();
        ++s.delivered;
        s.wake.notify_all();
    }
    s.delivering = false;
    s.wake.notify_all();
}

void BandHelper(BaselineShared* s)
{
    for (;;) {
        size_t b = 0;
        bool took = false;
        {
            std::unique_lock guard(s->lock);
            s->wake.wait(guard, [&] { return s->stop || s->nextBand >= s->bands.size() || (took = TakeBand(*s, b)); });
            if (!took)
                return;
        }
        DecodeBand(*s, b);
        DeliverBands(*s);
    }
}

// Once the coded data is in: takes the bands left beside the helpers until every band is
// delivered; false when one failed or a row could not be placed.
bool FinishBands(BaselineShared& s)
{
    for (;;) {
        size_t b = 0;
        bool took = false;
        {
            std::unique_lock guard(s.lock);
            s.wake.wait(guard, [&] {
                return s.stop || s.delivered == s.bands.size() || (took = TakeBand(s, b)) ||
                       (!s.delivering && s.bands[s.delivered].state == BaselineBand::Done);
            });
            if (s.stop)
                return false;
            if (!took && s.delivered == s.bands.size())
                return true;
        }
        if (took)
            DecodeBand(s, b);
        DeliverBands(s);
    }
}

// Tells the helpers the coded data of `rows` iMCU rows is in; false once the decode is given up.
bool PublishCoded(BaselineShared& s, uint32_t rows)
{
    bool ready = false, stopped = false;
    {
        std::lock_guard guard(s.lock);
        stopped = s.stop;
        s.coded = rows;
        ready = rows == s.frame->iMcuRows; // the last rows: every helper may end
        while (s.nextNeed < s.bands.size() && s.bands[s.nextNeed].need <= rows) {
            ++s.nextNeed;
            ready = true;
        }
    }
    if (ready)
        s.wake.notify_all();
    return !stopped;
}

void StopBands(BaselineShared& s)
{
    {
        std::lock_guard guard(s.lock);
        s.stop = true;
    }
    s.wake.notify_all();
}

// Header and rows. Whole: the caller decodes the file whole (with o.top, when set, as its rows);
// Decoded: the header read into frame, cinfo ready for jpeg_start_decompress.
SplitStep BaselineHeader(jpeg_decompress_struct& cinfo, BgraErrorManager& err, const uint8_t* data, size_t size,
                         JpegBgraAllocate allocate, JpegCmykRows cmykRows, bool* wasCmyk, BgraOutput& o,
                         BaselineFrame& frame)
{
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return SplitStep::Whole;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    // What the whole decode refuses, it refuses in its own words.
    if (!PrepareBgra(cinfo, size, 1, allocate, cmykRows, wasCmyk, nullptr, o) || o.cmyk) {
        jpeg_destroy_decompress(&cinfo);
        return SplitStep::Whole;
    }
    const int n = cinfo.num_components;
    const bool space = cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB ||
                       cinfo.jpeg_color_space == JCS_GRAYSCALE;
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8 || !space || (n != 1 && n != 3) ||
        cinfo.comps_in_scan != n || err.warnings > 0 ||
        uint64_t(o.width) * o.height < baselineMinPixels.load(std::memory_order_relaxed) ||
        uint64_t(size) * 1000 < uint64_t(o.width) * o.height * baselineMinBytes.load(std::memory_order_relaxed)) {
        jpeg_destroy_decompress(&cinfo);
        return SplitStep::Whole;
    }
    frame.width = cinfo.image_width;
    frame.height = cinfo.image_height;
    frame.components = n;
    frame.space = cinfo.jpeg_color_space;
    frame.vMax = cinfo.max_v_samp_factor;
    frame.iMcuRows = uint32_t((uint64_t(frame.height) + frame.vMax * DCTSIZE - 1) / (frame.vMax * DCTSIZE));
    for (int c = 0; c < n; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        frame.id[c] = uint8_t(comp.component_id);
        frame.h[c] = uint8_t(comp.h_samp_factor);
        frame.v[c] = uint8_t(comp.v_samp_factor);
        frame.quant[c] = uint8_t(comp.quant_tbl_no);
        frame.blocksAcross[c] = comp.width_in_blocks;
        frame.blocksDown[c] = comp.height_in_blocks;
        if (comp.v_samp_factor != cinfo.max_v_samp_factor)
            frame.context = true;
    }
    return SplitStep::Decoded;
}

// The quantisation tables the header defined, as segments.
bool TablesOf(const jpeg_decompress_struct& cinfo, std::vector<uint8_t>& out)
{
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[t];
        if (!table)
            continue;
        bool wide = false;
        for (int k = 0; k < DCTSIZE2; ++k)
            wide = wide || table->quantval[k] > 255;
        const size_t length = 3 + size_t(DCTSIZE2) * (wide ? 2 : 1);
        out.insert(out.end(), { 0xFF, 0xDB, uint8_t(length >> 8), uint8_t(length), uint8_t((wide ? 0x10 : 0) | t) });
        for (int k = 0; k < DCTSIZE2; ++k) {
            const unsigned q = table->quantval[kZigzag[k]];
            if (wide)
                out.push_back(uint8_t(q >> 8));
            out.push_back(uint8_t(q));
        }
    }
    return true;
}

// The coded data into the planes, delivering the bands done meanwhile; then the markers up to the
// end (or a further scan, where the whole decode stops reading too). false: the decode failed, in
// libjpeg's words where it was libjpeg's.
bool BaselineCoded(jpeg_decompress_struct& cinfo, BgraErrorManager& err, PlaneHook& hook, BaselineShared& s)
{
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    HookPlanes(cinfo, hook);
    cinfo.buffered_image = TRUE;
    jpeg_start_decompress(&cinfo);
    for (;;) {
        const int got = jpeg_consume_input(&cinfo);
        if (got == JPEG_SUSPENDED)
            ERREXIT(&cinfo, JERR_INPUT_EOF);
        if (cinfo.input_scan_number > 1 || got == JPEG_REACHED_EOI)
            break;
        const uint32_t rows = got == JPEG_SCAN_COMPLETED ? s.frame->iMcuRows
                                                          : std::min<uint32_t>(cinfo.input_iMCU_row, s.frame->iMcuRows);
        if (rows > s.coded && !PublishCoded(s, rows))
            break;
    }
    PublishCoded(s, s.frame->iMcuRows);
    if (!FinishBands(s)) {
        if (s.refused)
            ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 1);
        std::snprintf(lastBgraFailure, sizeof lastBgraFailure, "%s", "Not enough memory for the picture");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_destroy_decompress(&cinfo);
    lastBgraWarnings = err.lost;
    return true;
}

SplitStep DecodeBaseline(const uint8_t* data, size_t size, int scaleDenom, JpegBgraAllocate allocate,
                         JpegCmykRows cmykRows, bool* wasCmyk, BgraOutput& o)
{
    if (!baselineSplit.load(std::memory_order_relaxed) || scaleDenom != 1 || o.top || platform::ProcessorCount() < 2)
        return SplitStep::Whole;
    // A cheap look first: a sequential Huffman frame, before the header is read twice.
    bool sequential = false;
    for (size_t at = 2; at + 4 <= size && data[at] == 0xFF;) {
        const uint8_t marker = data[at + 1];
        if (marker == 0xC0 || marker == 0xC1) {
            sequential = true;
            break;
        }
        if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) || marker == 0xDA)
            break;
        at += 2 + (size_t(data[at + 2]) << 8 | data[at + 3]);
    }
    if (!sequential)
        return SplitStep::Whole;
    jpeg_decompress_struct cinfo;
    BgraErrorManager err;
    InitBgraErrors(cinfo, err);
    BaselineFrame frame;
    SplitStep step = BaselineHeader(cinfo, err, data, size, allocate, cmykRows, wasCmyk, o, frame);
    if (step != SplitStep::Decoded)
        return o.top || lastBgraFailure[0] == 0 ? SplitStep::Whole : SplitStep::Failed;

    // With rowAt, a band's rows are asked for once the rows a ring before them were taken: in a
    // ring of 512 rows (imaging/JpegBands.cpp) bands of 128 leave three bands decoding at once.
    uint32_t bandRows = baselineBandRows.load(std::memory_order_relaxed);
    if (bandRows == 0)
        bandRows = o.rowAt ? 128 : 256;
    const uint32_t mcuRows = uint32_t(frame.vMax) * DCTSIZE;
    const uint32_t perBand = std::max<uint32_t>(1, bandRows / mcuRows); // iMCU rows a band keeps
    const uint32_t total = frame.iMcuRows;
    // One helper keeps up with the coded data's decode (a band's output costs less than its
    // coded data in the files taken); more threads, each a stack mapped while the process's
    // other threads map pages (at an open, the layer the picture goes to), cost more than they
    // saved in the open's measurements.
    const int helpers = 1;
    std::vector<CoefficientPlane> planes(size_t(frame.components));
    BaselineShared s;
    try {
        TablesOf(cinfo, frame.tables);
        // The planes one after another in one mapping of their own: calloc may take a block this
        // size from the heap and clear it on this thread first, and each mapping waits for the
        // process's other threads mapping pages (the layer the picture goes to, at an open).
        size_t planeBytes = 0;
        for (int c = 0; c < frame.components; ++c) {
            CoefficientPlane& plane = planes[size_t(c)];
            // As the frame's decoder asks for it: whole MCUs of the component.
            plane.across = (frame.blocksAcross[c] + frame.h[c] - 1) / frame.h[c] * frame.h[c];
            plane.down = (frame.blocksDown[c] + frame.v[c] - 1) / frame.v[c] * frame.v[c];
            planeBytes += size_t(plane.across) * plane.down * sizeof(JBLOCK);
        }
        auto* block = static_cast<JBLOCKROW>(platform::MapZeroPages(planeBytes));
        if (!block)
            throw std::bad_alloc();
        planes[0].mapped = planeBytes; // the first plane's base is the mapping
        platform::AdviseLargePages(block, planeBytes);
        for (int c = 0; c < frame.components; ++c) {
            CoefficientPlane& plane = planes[size_t(c)];
            plane.shared = c > 0;
            plane.base = block;
            block += size_t(plane.across) * plane.down;
            plane.rows.resize(plane.down);
            for (JDIMENSION y = 0; y < plane.down; ++y)
                plane.rows[y] = plane.base + size_t(y) * plane.across;
        }
        for (uint32_t k0 = 0; k0 < total; k0 += perBand) {
            const uint32_t k1 = std::min(total, k0 + perBand);
            BaselineBand band;
            band.frameTop = frame.context && k0 > 0 ? k0 - 1 : k0;
            band.need = frame.context && k1 < total ? k1 + 1 : k1;
            band.first = k0 * mcuRows;
            band.keep = std::min<uint32_t>(k1 * mcuRows, frame.height) - band.first;
            band.skip = (k0 - band.frameTop) * mcuRows;
            band.frameHeight = band.need == total ? frame.height - band.frameTop * mcuRows
                                                  : (band.need - band.frameTop) * mcuRows;
            s.bands.push_back(band);
        }
        s.rows.resize(o.height);
        if (!o.rowAt)
            for (uint32_t y = 0; y < o.height; ++y)
                s.rows[y] = o.top + size_t(y) * o.stride;
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&cinfo);
        return SplitStep::Whole; // o.top holds the rows for the whole decode
    }
    s.frame = &frame;
    s.planes = planes.data();
    s.out = &o;
    PlaneHook hook;
    hook.planes = planes.data();
    for (int c = 0; c < frame.components; ++c)
        hook.components[c] = c;
    hook.wanted = frame.components;
    // A ring of rows is reused: its pages fault once.
    Prefault* prefault = o.rowAt ? nullptr : StartPrefault(o.top, o.stride * o.height);
    PlanePrefault planePrefault;
    try {
        const uintptr_t page = platform::MemoryPageSize();
        for (const CoefficientPlane& plane : planes) {
            const auto begin = reinterpret_cast<uintptr_t>(plane.base) & ~(page - 1);
            const auto end = reinterpret_cast<uintptr_t>(plane.base + size_t(plane.across) * plane.down);
            planePrefault.planes.emplace_back(begin, (end + page - 1) & ~(page - 1));
        }
        planePrefault.thread = std::thread(RunPlanePrefault, &planePrefault);
    } catch (const std::exception&) {
        // The decode's own faults map the pages.
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < helpers && size_t(i) + 1 < s.bands.size(); ++i) {
        try {
            threads.emplace_back(BandHelper, &s);
        } catch (const std::system_error&) {
            break; // this thread takes the bands left once the coded data is in
        }
    }
    const bool ok = BaselineCoded(cinfo, err, hook, s);
    StopBands(s);
    for (std::thread& t : threads)
        t.join();
    planePrefault.stop.store(true, std::memory_order_relaxed);
    if (planePrefault.thread.joinable())
        planePrefault.thread.join();
    StopPrefault(prefault);
    lastBgraSplit = ok;
    return ok ? SplitStep::Decoded : SplitStep::Failed;
}

bool EncodeJpeg(CRasterJPG& image, CRasterStream* stream)
{
    if (!stream || !image.dib)
        return false;
    const bool grey = image.PaletteCount() != 0;
    // Only an 8-bit identity ramp is a grey picture; packed 1- and 4-bit rows are no samples.
    if (grey && (image.BitsPerPixel() != 8 || !image.HasGreyPalette())) {
        image.SetLastError("JPEG can save only RGB or GreyScale images");
        return false;
    }
    jpeg_compress_struct cinfo;
    JpegErrorManager jerr;
    JpegStreamManager manager;
    if (!PrepareManagers(image, stream, manager, jerr))
        return false;
    cinfo.err = &jerr.pub;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(manager.buffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &manager.destination;
    cinfo.image_width = static_cast<JDIMENSION>(image.Width());
    cinfo.image_height = static_cast<JDIMENSION>(image.Height());
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR; // rows as stored
    jpeg_set_defaults(&cinfo);
    if (!grey) {
        // The library's default YCbCr samples luma 2 x 2; without subsampling all three
        // components are sampled 1 x 1 (4:4:4).
        jpeg_set_colorspace(&cinfo, JCS_YCbCr);
        if (!image.chromaSubsampling) {
            for (int c = 0; c < 3; ++c) {
                cinfo.comp_info[c].h_samp_factor = 1;
                cinfo.comp_info[c].v_samp_factor = 1;
            }
        }
    }
    jpeg_set_quality(&cinfo, image.jpegQuality, TRUE);
    if (image.lumaQuantTable) {
        unsigned int table[DCTSIZE2];
        for (int i = 0; i < DCTSIZE2; ++i)
            table[i] = image.lumaQuantTable[i];
        jpeg_add_quant_table(&cinfo, 0, table, jpeg_quality_scaling(image.jpegQuality), TRUE);
    }
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(image.xDpi);
    cinfo.Y_density = static_cast<UINT16>(image.yDpi);
    jpeg_start_compress(&cinfo, TRUE);
    const int32_t height = image.Height();
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = image.Row(static_cast<int32_t>(height - 1 - cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(manager.buffer);
    return true;
}

} // namespace

bool CRasterJPG::Decode(CRasterStream* stream)
{
    return DecodeJpeg(*this, stream, false);
}

bool CRasterJPG::DecodeJpegPreview(CRasterStream* stream)
{
    return DecodeJpeg(*this, stream, true);
}

bool CRasterJPG::Encode(CRasterStream* stream)
{
    return EncodeJpeg(*this, stream);
}

bool DecodeJpegBgra(const uint8_t* data, size_t size, int scaleDenom, JpegBgraAllocate allocate, void* context,
                    JpegBgraRowsDone rowsDone, JpegCmykRows cmyk, bool* wasCmyk, JpegBgraRowAt rowAt)
{
    if (wasCmyk)
        *wasCmyk = false;
    if (!data || size < 4 || size > 0xFFFFFFFFu || !allocate)
        return false;
    if (scaleDenom != 1 && scaleDenom != 2 && scaleDenom != 4 && scaleDenom != 8)
        return false;
    lastBgraWarnings = 0;
    lastBgraFailure[0] = 0;
    lastBgraSplit = false;
    BgraOutput o;
    o.rowsDone = rowsDone;
    o.rowAt = rowAt;
    o.context = context;
    SplitStep step = DecodeSplit(data, size, scaleDenom, allocate, cmyk, wasCmyk, o);
    if (step == SplitStep::Whole)
        step = DecodeBaseline(data, size, scaleDenom, allocate, cmyk, wasCmyk, o);
    if (step != SplitStep::Whole)
        return step == SplitStep::Decoded;
    lastBgraWarnings = 0;
    lastBgraFailure[0] = 0;
    const BgraOutput given = o;
    jpeg_decompress_struct cinfo;
    BgraErrorManager err;
    InitBgraErrors(cinfo, err);
    return DecodeBgra(cinfo, err, data, size, scaleDenom, allocate, cmyk, wasCmyk, &given, o);
}

int JpegBgraLastWarnings()
{
    return lastBgraWarnings;
}

const char* JpegBgraLastFailure()
{
    return lastBgraFailure;
}

bool JpegBgraLastSplit()
{
    return lastBgraSplit;
}

void SetJpegProgressiveSplit(bool on)
{
    progressiveSplit.store(on, std::memory_order_relaxed);
}

void SetJpegBaselineSplit(bool on, uint32_t minPixels, uint32_t bandRows, uint32_t minBytesPerKilopixel)
{
    baselineMinBytes.store(minBytesPerKilopixel, std::memory_order_relaxed);
    baselineSplit.store(on, std::memory_order_relaxed);
    baselineMinPixels.store(minPixels, std::memory_order_relaxed);
    baselineBandRows.store(bandRows, std::memory_order_relaxed);
}

namespace {

// Luma samples per chroma sample along one axis, when both chroma planes take the same whole
// fraction of the luma's.
int ChromaFraction(int luma, int cb, int cr)
{
    return cb > 0 && cr == cb && luma % cb == 0 ? luma / cb : 0;
}

// The header of a JPEG in memory.
bool ReadSampling(const uint8_t* data, size_t size, JpegSampling& sampling)
{
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    BgraErrorManager err;
    std::memset(&err, 0, sizeof err);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = BgraErrorExit;
    err.pub.emit_message = BgraMessage;
    err.pub.output_message = OutputMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    sampling = JpegSampling{};
    sampling.width = cinfo.image_width;
    sampling.height = cinfo.image_height;
    sampling.components = cinfo.num_components;
    if (cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == 3) {
        const jpeg_component_info* c = cinfo.comp_info;
        const int across = std::max({c[0].h_samp_factor, c[1].h_samp_factor, c[2].h_samp_factor});
        const int down = std::max({c[0].v_samp_factor, c[1].v_samp_factor, c[2].v_samp_factor});
        sampling.chromaAcross = ChromaFraction(across, c[1].h_samp_factor, c[2].h_samp_factor);
        sampling.chromaDown = ChromaFraction(down, c[1].v_samp_factor, c[2].v_samp_factor);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

bool ReadJpegSampling(const uint8_t* data, size_t size, JpegSampling& sampling)
{
    if (!data || size < 4 || size > 0xFFFFFFFFu)
        return false;
    return ReadSampling(data, size, sampling);
}

namespace {

// A destination growing one block by doubling: the file is handed over without another copy.
struct GrowingDestination {
    jpeg_destination_mgr pub;
    JOCTET* block;
    size_t capacity;
    bool failed;
};

GrowingDestination* GrowingOf(j_compress_ptr cinfo)
{
    return reinterpret_cast<GrowingDestination*>(reinterpret_cast<char*>(cinfo->dest) -
                                                 offsetof(GrowingDestination, pub));
}

void GrowingInit(j_compress_ptr cinfo)
{
    GrowingDestination* d = GrowingOf(cinfo);
    d->pub.next_output_byte = d->block;
    d->pub.free_in_buffer = d->capacity;
}

boolean GrowingEmpty(j_compress_ptr cinfo)
{
    // Called only when the block is full.
    GrowingDestination* d = GrowingOf(cinfo);
    const size_t used = d->capacity;
    if (used > (SIZE_MAX >> 2))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    JOCTET* grown = static_cast<JOCTET*>(std::realloc(d->block, used * 2));
    if (!grown)
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    d->block = grown;
    d->capacity = used * 2;
    d->pub.next_output_byte = grown + used;
    d->pub.free_in_buffer = used;
    return TRUE;
}

void GrowingTerm(j_compress_ptr) {}

} // namespace

namespace {

// Rows [first, first + rows) of the picture as a JPEG of their own, with a restart every
// `interval` MCUs (0: none): its bytes in a block from malloc, false on failure (nothing to
// free then). Only plain data lives between the setjmp and libjpeg's jump back to it.
bool EncodeJpegRows(int width, int first, int rows, const JpegBgraEncoding& settings, unsigned interval,
                    JpegBgraRow row, void* context, uint8_t*& data, size_t& size)
{
    data = nullptr;
    size = 0;
    GrowingDestination destination;
    std::memset(&destination, 0, sizeof destination);
    // About the size of a high-quality file of a photo: few pictures need to grow it twice, and
    // pages not written are never touched.
    destination.capacity = std::max<size_t>(size_t(1) << 16, size_t(width) * size_t(rows) / 2);
    destination.block = static_cast<JOCTET*>(std::malloc(destination.capacity));
    if (!destination.block)
        return false;
    destination.pub.init_destination = GrowingInit;
    destination.pub.empty_output_buffer = GrowingEmpty;
    destination.pub.term_destination = GrowingTerm;
    char lastError[256] = {};
    JpegErrorManager jerr;
    jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = ErrorExit;
    jerr.pub.output_message = OutputMessage;
    jerr.lastError = lastError;
    jpeg_compress_struct cinfo;
    cinfo.err = &jerr.pub;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(destination.block);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &destination.pub;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(rows);
    // The fourth byte is skipped by the colour conversion: the same samples as 24-bit rows.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    if (!settings.subsample) {
        for (int c = 0; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    const int quality = std::clamp(settings.quality, 0, 100);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (settings.lumaTable) {
        unsigned int table[DCTSIZE2];
        for (int i = 0; i < DCTSIZE2; ++i)
            table[i] = settings.lumaTable[i];
        jpeg_add_quant_table(&cinfo, 0, table, jpeg_quality_scaling(quality), TRUE);
    }
    cinfo.restart_interval = interval;
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = settings.xDpi;
    cinfo.Y_density = settings.yDpi;
    jpeg_start_compress(&cinfo, TRUE);
    // Handed over a few rows at a time straight from the picture: one call per MCU row band.
    constexpr int kBatch = 16;
    JSAMPROW batch[kBatch];
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y0 = static_cast<int>(cinfo.next_scanline);
        const int n = std::min(kBatch, rows - y0);
        for (int i = 0; i < n; ++i) {
            batch[i] = const_cast<JSAMPROW>(row(context, first + y0 + i));
            if (!batch[i]) {
                jpeg_destroy_compress(&cinfo);
                std::free(destination.block);
                return false;
            }
        }
        jpeg_write_scanlines(&cinfo, batch, static_cast<JDIMENSION>(n));
    }
    jpeg_finish_compress(&cinfo);
    size = destination.capacity - destination.pub.free_in_buffer;
    data = destination.block;
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Where the scan's coded data starts in a file EncodeJpegRows made (just past its SOS segment),
// and where its frame header keeps the height; 0 when the layout is not that.
size_t ScanDataStart(const uint8_t* p, size_t n, size_t* heightAt)
{
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return 0;
    for (size_t i = 2; i + 4 <= n;) {
        if (p[i] != 0xFF)
            return 0;
        const uint8_t marker = p[i + 1];
        const size_t length = size_t(p[i + 2]) << 8 | p[i + 3];
        if (length < 2 || i + 2 + length > n)
            return 0;
        if (marker == 0xC0 && heightAt && length >= 7)
            *heightAt = i + 5;
        if (marker == 0xDA)
            return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

// Bands of a large picture: each a whole number of MCU rows and one restart interval, so that
// they can be coded apart and joined with the restart markers between them. 2 MP and more, in
// about sixteen bands, the layout taken from the size alone: the same bytes on any number of
// threads. Smaller pictures stay one band without restarts.
struct JpegBands {
    int bandRows = 0; // picture rows a band, 0: one band
    int count = 1;
    unsigned interval = 0; // MCUs a restart interval
};

JpegBands PlanJpegBands(int width, int height, bool subsample)
{
    JpegBands plan;
    constexpr int64_t kBandedPixels = int64_t(1) << 21;
    constexpr int kWantedBands = 16;
    if (int64_t(width) * height < kBandedPixels)
        return plan;
    const int mcu = subsample ? 16 : 8;
    const int64_t across = (width + mcu - 1) / mcu, down = (height + mcu - 1) / mcu;
    // The interval's count of MCUs is written in 16 bits.
    const int64_t most = 65535 / across;
    const int64_t mcuRows = std::min<int64_t>(most, (down + kWantedBands - 1) / kWantedBands);
    if (mcuRows < 1 || mcuRows >= down)
        return plan;
    plan.bandRows = int(mcuRows * mcu);
    plan.count = int((down + mcuRows - 1) / mcuRows);
    plan.interval = unsigned(mcuRows * across);
    return plan;
}

struct BandBytes {
    uint8_t* data = nullptr;
    size_t size = 0;
    bool done = false;
};

} // namespace

bool EncodeJpegBgra(int width, int height, const JpegBgraEncoding& settings, JpegBgraRow row, void* context,
                    uint8_t*& data, size_t& size)
{
    data = nullptr;
    size = 0;
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION || !row)
        return false;
    const JpegBands plan = PlanJpegBands(width, height, settings.subsample);
    if (plan.count < 2)
        return EncodeJpegRows(width, 0, height, settings, 0, row, context, data, size);

    std::vector<BandBytes> bands(size_t(plan.count));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (int b; !failed.load(std::memory_order_relaxed) && (b = next.fetch_add(1)) < plan.count;) {
            BandBytes& out = bands[size_t(b)];
            const int first = b * plan.bandRows, rows = std::min(plan.bandRows, height - first);
            if (!EncodeJpegRows(width, first, rows, settings, plan.interval, row, context, out.data, out.size))
                failed = true;
            out.done = true;
        }
    };
    const int threads = std::clamp(settings.threads, 1, plan.count);
    const int later = settings.allRows ? std::clamp(settings.laterThreads, 0, plan.count - threads) : 0;
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads + later; ++i) {
        try {
            if (i < threads)
                helpers.emplace_back(work);
            else
                helpers.emplace_back([&] {
                    settings.allRows(context);
                    work();
                });
        } catch (const std::system_error&) {
            break; // fewer threads: the bands are the same
        }
    }
    work();
    for (std::thread& t : helpers)
        t.join();

    // The first band's headers with the whole height, every band's coded data with restart
    // marker b mod 8 after band b, one end marker.
    bool ok = !failed;
    size_t heightAt = 0, total = 0;
    std::vector<size_t> starts(bands.size(), 0);
    for (size_t b = 0; ok && b < bands.size(); ++b) {
        const BandBytes& band = bands[b];
        starts[b] = ScanDataStart(band.data, band.size, b == 0 ? &heightAt : nullptr);
        ok = band.done && starts[b] > 0 && band.size >= starts[b] + 2 && band.data[band.size - 2] == 0xFF &&
             band.data[band.size - 1] == 0xD9;
        if (ok)
            total += (b == 0 ? starts[0] : 0) + band.size - starts[b];
    }
    ok = ok && heightAt > 0;
    // A photo's file of megabytes, written once: on large pages where the kernel has them (its
    // fresh small pages would fault one by one). Still a block std::free takes.
    constexpr size_t kLarge = size_t(2) << 20;
    uint8_t* joined = nullptr;
    if (ok && total >= kLarge) {
        void* block = nullptr;
        if (posix_memalign(&block, kLarge, total) == 0) {
            joined = static_cast<uint8_t*>(block);
            platform::AdviseLargePages(joined, total);
        }
    } else if (ok) {
        joined = static_cast<uint8_t*>(std::malloc(total));
    }
    if (joined) {
        uint8_t* at = joined;
        std::memcpy(at, bands[0].data, starts[0]);
        at[heightAt] = uint8_t(height >> 8);
        at[heightAt + 1] = uint8_t(height);
        at += starts[0];
        for (size_t b = 0; b < bands.size(); ++b) {
            const size_t coded = bands[b].size - starts[b] - 2;
            std::memcpy(at, bands[b].data + starts[b], coded);
            at += coded;
            *at++ = 0xFF;
            *at++ = b + 1 < bands.size() ? uint8_t(0xD0 + (b & 7)) : uint8_t(0xD9);
        }
        data = joined;
        size = total;
    }
    for (BandBytes& band : bands)
        std::free(band.data);
    return joined != nullptr;
}
