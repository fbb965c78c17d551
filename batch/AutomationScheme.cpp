// Automation schemes: ".zdscm" files loaded and saved, their folders, and the scheme replay.
#include "batch/AutomationScheme.h"

#include "platform/Folders.h"
#include <cstdlib>

#include "algorithms/AlgorithmThread.h"
#include "algorithms/SchemeSteps.h"
#include "batch/SavePanel.h"
#include "imaging/ImageBuffer.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {

// Reads four bytes least significant first, so 06 01 00 00 gives 0x106; the caller must have those
// four bytes in hand.
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes v in the same byte order U32 reads back, so 0x106 becomes 06 01 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The record loop over any source of bytes: read(buffer, n) gives the bytes it could read.
size_t ReadRecords(const std::function<size_t(uint8_t*, size_t)>& read, std::vector<SchemeStep>& steps)
{
    // Sized to the largest record accepted, so any body that passes the length check below fits
    // without reallocating.
    std::vector<uint8_t> buffer(kSchemeRecordMax);
    size_t added = 0;
    for (;;) {
        // Each record is a 4-byte length, then that many bytes: a 2-byte id, a 4-byte parameter
        // size p, then p parameter bytes.
        uint8_t head[4] = {};
        if (read(head, 4) == 0)
            break;
        const uint32_t length = U32(head);
        // A length under 6 cannot hold the id and p, a larger one would overrun the buffer, and a
        // short body read means the input ended mid-record; each stops the loop and keeps the
        // records read before it.
        if (length > kSchemeRecordMax || length < 6 || read(buffer.data(), length) != length)
            break;
        const uint16_t id = uint16_t(buffer[0] | buffer[1] << 8);
        const uint32_t p = U32(buffer.data() + 2);
        // Length is at least 6 here, so length - 6 cannot wrap; with length 10, p may be 0 to 4,
        // and any bytes past 6 + p are ignored.
        if (p > length - 6)
            break;
        SchemeStep step;
        step.id = id;
        step.params.assign(buffer.begin() + 6, buffer.begin() + 6 + p);
        steps.push_back(std::move(step));
        ++added;
    }
    // Counts only the records this call appended; steps already in the vector stay.
    return added;
}

// "/a/warm.zdscm" gives "warm"; the dot > 0 test keeps a name such as ".zdscm" whole instead of
// emptying it.
std::u16string NameOf(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(u'.');
    if (dot != std::u16string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// Handed to every replayed step so a step can run another scheme file on the same buffers; 0 means
// refused or failed.
int RunNestedScheme(void* context, const platform::String16& path, ImageBuffer16& input, ImageBuffer16& output,
                    CAlgorithm* parent, int low, int high)
{
    auto* outer = static_cast<CAutomationScheme*>(context);
    // A chain deeper than the limit, or one that comes back to a file it has open, stops here.
    if (!outer || outer->m_level + 1 > kMaxSchemeDepth)
        return 0;
    // The canonical key makes two spellings of one file, through a link or "..", count as the same
    // file for the loop check.
    const std::u16string key = SchemeFileKey(std::u16string(path));
    if (std::find(outer->m_openFiles.begin(), outer->m_openFiles.end(), key) != outer->m_openFiles.end())
        return 0;
    SchemeData inner;
    if (!LoadScheme(inner, std::u16string(path)))
        return 0;
    // The nested run gets full strength and its own depth, and its open-file list is the outer
    // chain plus this file, so every deeper level sees the whole chain.
    CAutomationScheme nested;
    nested.m_strength = 100;
    nested.m_skipImageSize = 0;
    nested.m_level = outer->m_level + 1;
    nested.m_openFiles = outer->m_openFiles;
    nested.m_openFiles.push_back(key);
    nested.SetSource(&input);
    nested.SetDestination(&output);
    nested.SetParams(&inner);
    nested.SetParent(parent, low, high);
    const int result = nested.Run();
    // Passes a too-large result up so the outermost run can report it.
    outer->m_tooLarge = outer->m_tooLarge || nested.m_tooLarge;
    return result;
}

} // namespace

void ClearScheme(SchemeData& scheme)
{
    scheme.steps.clear();
}

// The lambda serves reads from the span and advances at; once the span is used up it returns 0,
// which ReadRecords takes as the end.
size_t ParseSchemeRecords(std::span<const uint8_t> file, std::vector<SchemeStep>& steps)
{
    size_t at = 0;
    return ReadRecords(
        [&](uint8_t* out, size_t n) {
            const size_t k = std::min(n, file.size() - at);
            if (k > 0)
                std::memcpy(out, file.data() + at, k);
            at += k;
            return k;
        },
        steps);
}

// The inverse of ParseSchemeRecords: id 7 with two parameter bytes gives 08 00 00 00 07 00 02 00
// 00 00 and those two bytes; a step too large for one record is left out.
std::vector<uint8_t> SchemeFileBytes(const SchemeData& scheme)
{
    std::vector<uint8_t> out;
    for (const SchemeStep& s : scheme.steps) {
        if (s.params.size() > kSchemeRecordMax - 6)
            continue;
        const uint32_t p = uint32_t(s.params.size());
        PutU32(out, p + 6);
        out.push_back(uint8_t(s.id));
        out.push_back(uint8_t(s.id >> 8));
        PutU32(out, p);
        out.insert(out.end(), s.params.begin(), s.params.end());
    }
    return out;
}

// Returns 1 even if a record is malformed, keeping the steps before it; steps are appended to
// whatever scheme.steps already holds.
int LoadScheme(SchemeData& scheme, const std::u16string& path)
{
    // Only a plain file: a device or a pipe named by a step could stall the run for ever.
    std::error_code error;
    if (!std::filesystem::is_regular_file(platform::ToNativePath(path), error))
        return 0;
    platform::File file;
    if (!file.Open(path, platform::FileMode::Read))
        return 0;
    ReadRecords(
        [&](uint8_t* out, size_t n) {
            size_t got = 0;
            // File::Read may give fewer bytes than asked, so it loops; a 0 or negative read
            // returns the short count, which ReadRecords treats as the end.
            while (got < n) {
                const int64_t k = file.Read(out + got, n - got);
                if (k <= 0)
                    break;
                got += size_t(k);
            }
            return got;
        },
        scheme.steps);
    file.Close();
    scheme.name = NameOf(path);
    scheme.path = path;
    // Zero marks a scheme read from a file; Run only copies the picture for a nonzero folder
    // entry.
    scheme.folder = 0;
    return 1;
}

bool SaveSchemeFile(const SchemeData& scheme, const std::u16string& path)
{
    const std::vector<uint8_t> bytes = SchemeFileBytes(scheme);
    // If replacing is refused, nothing is written.
    if (!platform::MayReplaceFile(platform::ToNativePath(path), false))
        return false;
    return platform::WriteWholeFileAtomic(path, bytes);
}

int StepWeight(uint16_t id)
{
    // Ids outside 1 to 35 weigh nothing, so they add no share of the progress.
    if (id < 1 || id > 35)
        return 0;
    const SchemeStepRow* row = FindSchemeStep(id);
    return row ? row->weight : 0;
}

std::u16string SchemeFileKey(const std::u16string& path)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(platform::ToNativePath(path), error);
    // When canonical fails, for example on a missing file, the path is used as given, so the key
    // is still comparable.
    return error ? path : std::u16string(platform::FromNativePath(real.string()));
}

// Whether the step is an image size whose result would be too large to make, so the failure
// can be said as that rather than as a failed step.
static bool ResizeOverLimit(const SchemeStep& step, const ImageBuffer16& input, bool skipImageSize)
{
    SchemeStepRecord record;
    if (skipImageSize || step.id != SchemeStepImageSize ||
        ReadSchemeStep(step.id, step.params.data(), step.params.size(), record) != StepReadResult::Ok)
        return false;
    const auto* size = std::get_if<ImageSizeParams>(&record);
    int width = 0, height = 0;
    // An apply mode of 0 never counts; otherwise a false answer from ImageSizeReplayTarget for
    // this input's size is taken as too large.
    return size && size->applyMode != 0 && !ImageSizeReplayTarget(*size, input.width, input.height, width, height);
}

int CAutomationScheme::Run()
{
    ImageBuffer16* source = Source();
    ImageBuffer16* destination = Destination();
    const auto* scheme = static_cast<const SchemeData*>(Params());
    m_tooLarge = false;
    if (!source || !destination)
        return 0;
    // With no scheme, a folder entry or no steps, the run is a plain copy of the source.
    if (!scheme || scheme->folder || scheme->steps.empty())
        return CopyImage16(*destination, *source) ? 1 : 0;
    // The top run records its own file, so a step that names it again is refused by
    // RunNestedScheme.
    if (m_level == 0 && m_openFiles.empty() && !scheme->path.empty())
        m_openFiles.push_back(SchemeFileKey(scheme->path));
    // Total starts at 1 so it is never zero. With weights 3 and 6, total is 10, and progress goes
    // 30 then 90.
    int total = 1;
    for (const SchemeStep& s : scheme->steps)
        total += StepWeight(s.id);
    int done = 0;
    ImageBuffer16 work{};
    // The first step reads the source itself and each later one the result before it, which is
    // moved into the destination rather than copied: a full-size copy costs as much as a light step.
    ImageBuffer16* input = source;
    for (const SchemeStep& s : scheme->steps) {
        FreeImageBuffer(work);
        const int weight = StepWeight(s.id);
        m_stepEnd = (done + weight) * 100 / total;
        SchemeReplay how;
        how.parent = this;
        how.progressLow = done * 100 / total;
        how.progressHigh = m_stepEnd;
        how.skipImageSize = m_skipImageSize != 0;
        how.nestedScheme = &RunNestedScheme;
        how.nestedContext = this;
        const int ok = ReplaySchemeStep(s.id, s.params.data(), s.params.size(), *input, work, how);
        done += weight;
        SetProgress(done * 100 / total);
        if (!ok) {
            m_tooLarge = m_tooLarge || ResizeOverLimit(s, *input, m_skipImageSize != 0);
            FreeImageBuffer(work);
            // A failure before any step wrote the destination leaves it holding the unchanged
            // source.
            if (input == source && source != destination)
                CopyImage16(*destination, *source); // nothing done: the destination is the source
            return 0;
        }
        // The step's new buffer is handed over to the destination. Work is emptied so the next
        // FreeImageBuffer does not free the destination.
        if (work.data) {
            FreeImageBuffer(*destination);
            *destination = work;
            work = ImageBuffer16{};
        } else if (input != destination && !CopyImage16(*destination, *input)) {
            return 0; // a step without a picture of its own left its input as it was
        }
        input = destination;
        // Cancellation is only checked when running on the algorithm job thread.
        if (OnAlgorithmJobThread() && IsAlgorithmCancelled()) {
            FreeImageBuffer(work);
            return 1; // the steps done so far stand; no blend
        }
    }
    FreeImageBuffer(work);
    // The blend only runs when the size is unchanged and touches channels 0 to 2 only. At strength
    // 60, a source 1000 and a result 2000 give (1000*40 + 2000*60)/100 = 1600; a negative strength
    // gives the source.
    if (m_strength < 100 && destination->width == source->width && destination->height == source->height) {
        const int64_t keep = 100 - std::max(0, m_strength), take = std::max(0, m_strength);
        const size_t n = size_t(source->pixelCount);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                uint16_t& d = destination->data[i * 4 + c];
                d = uint16_t((int64_t(source->data[i * 4 + c]) * keep + int64_t(d) * take) / 100);
            }
    }
    return 1;
}

std::u16string SchemeFolder()
{
    // The override needs ZENDRA_TEST set as well; a trailing slash is added if missing.
    if (const char* own = std::getenv("ZENDRA_SCHEME_FOLDER"); own && *own && std::getenv("ZENDRA_TEST")) {
        std::u16string folder = platform::Utf8ToUtf16(own);
        if (folder.back() != u'/')
            folder += u'/';
        return folder;
    }
    // An empty user folder gives an empty result, which SchemeFolders drops.
    std::u16string folder = platform::UserDataFolder();
    if (folder.empty())
        return folder;
    if (folder.back() != u'/')
        folder += u'/';
    return folder + u"Zendra/Schemes/";
}

std::u16string ShippedSchemeFolder()
{
    if (const char* own = std::getenv("ZENDRA_SHIPPED_SCHEME_FOLDER"); own && *own && std::getenv("ZENDRA_TEST")) {
        std::u16string folder = platform::Utf8ToUtf16(own);
        if (folder.back() != u'/')
            folder += u'/';
        return folder;
    }
    std::u16string folder = platform::ProgramFolder();
    if (folder.empty())
        return folder;
    if (folder.back() != u'/')
        folder += u'/';
    return folder + u"Schemes/";
}

std::vector<std::u16string> SchemeFolders()
{
    std::vector<std::u16string> folders;
    // The user folder comes first; the shipped one is skipped when it resolves to the same place.
    for (const std::u16string& f : {SchemeFolder(), ShippedSchemeFolder()})
        if (!f.empty() && (folders.empty() || SchemeFileKey(folders[0]) != SchemeFileKey(f)))
            folders.push_back(f);
    return folders;
}

std::u16string SchemeShownName(const SchemeData& scheme)
{
    if (scheme.folder || scheme.path.empty())
        return scheme.name;
    const std::u16string shipped = ShippedSchemeFolder();
    const size_t slash = scheme.path.find_last_of(u'/');
    if (shipped.empty() || slash == std::u16string::npos ||
        SchemeFileKey(scheme.path.substr(0, slash + 1)) != SchemeFileKey(shipped))
        return scheme.name;
    const std::u16string key = u"scheme:" + scheme.name;
    const char16_t* text = UiText(key.c_str());
    // Only shipped schemes are translated, under "scheme:" plus the name; if UiText hands the key
    // back, the stored name is shown.
    return text && key != text ? std::u16string(text) : scheme.name;
}
