// Reasons and the messages built on them.
#include "ui/ErrorText.h"

#include "platform/FileProblem.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Each row ties one errno value to its string-table keys; ErrorReasonText walks the rows in order
// and uses the first row whose error matches.
struct Reason {
    int error;
    const char16_t* key;
    const char16_t* readKey; // null: the same text for a read
    const char16_t* english; // while no table is loaded (a write's wording)
};

// EACCES and EPERM share both keys, so the two errors read the same. Rows with a null readKey use
// their one text for reads and writes alike.
const Reason kReasons[] = {
    {EACCES, u"errNoPermission", u"errNoReadPermission", u"you have no permission to write there"},
    {EPERM, u"errNoPermission", u"errNoReadPermission", u"you have no permission to write there"},
    {EROFS, u"errReadOnlyDisk", nullptr, u"the disk is read-only"},
    {ENOENT, u"errNoSuchFolder", u"errNoSuchFile", u"the folder does not exist"},
    {ENOTDIR, u"errNotAFolder", nullptr, u"a part of the path is not a folder"},
    {ENOSPC, u"errDiskFull", nullptr, u"the disk is full"},
    {EDQUOT, u"errQuota", nullptr, u"your disk quota is used up"},
    {EFBIG, u"errFileTooLarge", nullptr, u"the file is too large for this disk"},
    {ENAMETOOLONG, u"errNameTooLong", nullptr, u"the name is too long"},
    {EISDIR, u"errIsAFolder", nullptr, u"a folder of that name is there"},
    {EEXIST, u"errExists", nullptr, u"another file of that name is already there"},
    {ELOOP, u"errLinkLoop", nullptr, u"it is a link that leads round in a circle"},
    {EIO, u"errDiskError", nullptr, u"the disk reported a read or write error"},
    {EBADMSG, u"errDamagedPhoto", nullptr,
     u"the photo is damaged (its picture is missing or cut short, or its metadata is broken), so it is left as it is"},
};

// The table's text, or null when the language files lack the key (UiText gives the key back).
const char16_t* TableText(const char16_t* key)
{
    // The strings are compared by content, not by pointer. For example, UiText(u"errDiskFull")
    // giving back the characters "errDiskFull" counts as missing, and the caller then falls back
    // to its English text.
    const char16_t* text = UiText(key);
    return text && std::u16string_view(text) != std::u16string_view(key) ? text : nullptr;
}

// This fills a table text with two values. If Format rejects the text, the unfilled table text is
// returned as it stands; unlike FormatOr, there is no English fallback here.
std::u16string Filled(const char16_t* key, platform::StringView16 first, platform::StringView16 second)
{
    const std::optional<platform::String16> text = platform::Format(UiText(key), first, second);
    return text ? std::u16string(*text) : std::u16string(UiText(key));
}

// The table's text, or the English one while no table is loaded: a save's message may be made
// before the window and its texts exist (a config.dat that cannot be written at a first start).
const char16_t* TextOr(const char16_t* key, const char16_t* english)
{
    const char16_t* text = TableText(key);
    return text ? text : english;
}

// Up to three attempts are made: the table text (or English when none is loaded), then the English
// text, then the English text unfilled. For example, a translation with one %s given two values
// fails to format, so the English sentence is filled instead.
template <class... Args>
std::u16string FormatOr(const char16_t* key, const char16_t* english, const Args&... args)
{
    std::optional<platform::String16> text = platform::Format(TextOr(key, english), args...);
    if (!text)
        text = platform::Format(english, args...); // a table text whose placeholders do not fit
    return text ? std::u16string(*text) : std::u16string(english);
}

// Decoders' words for a file the user can do something about, said in the user's language:
// a file cut short (a download or copy that did not finish) and kinds Zendra does not read.
struct DecoderReason {
    const char* said; // the start of the decoder's text
    const char16_t* key;
    const char16_t* english;
};

constexpr const char16_t* kCutShortEnglish =
    u"the file ends before its picture does (a download or copy may not have finished)";
// OpenFailedText matches these rows as prefixes of the decoder's text, in this order, and the
// first match wins. A decoder message that adds detail after these words therefore still maps to
// its row.
const DecoderReason kDecoderReasons[] = {
    {"Read Error", u"whyCutShort", kCutShortEnglish},                        // PNG
    {"Error reading BMP data", u"whyCutShort", kCutShortEnglish},
    {"Picture data too short for its size", u"whyCutShort", kCutShortEnglish},
    {"Invalid JPEG file structure: missing SOS marker", u"whyCutShort", kCutShortEnglish},
    {"JPEG datastream contains no image", u"whyCutShort", kCutShortEnglish},
    {"Premature end of JPEG file", u"whyCutShort", kCutShortEnglish},
    {"Unsupported JPEG data precision", u"whyJpegPrecision",
     u"it is a JPEG of 12 bits a sample (as some medical and scientific cameras write), which Zendra does not read"},
    {"Unsupported TIFF format", u"whyTiffKind", u"it is a kind of TIFF that Zendra does not read"},
};

} // namespace

// The read key is tried first, then the common key. English is returned only when it fits the
// case, since the English words are a write's wording. For example, ENOENT while reading with no
// table loaded breaks out of the loop and gives strerror's text, not "the folder does not exist".
std::u16string ErrorReasonText(int error, bool reading)
{
    for (const Reason& r : kReasons)
        if (r.error == error) {
            if (reading && r.readKey)
                if (const char16_t* text = TableText(r.readKey))
                    return text;
            if (const char16_t* text = TableText(r.key))
                return text;
            if (!reading || !r.readKey)
                return r.english;
            // The read wording is missing and the write wording would mislead, so the system's
            // text below is used instead.
            break;
        }
    // The system's own words (English unless the C library speaks the user's language).
    const std::string system = std::strerror(error);
    // An errno with no row in kReasons also ends up here.
    return platform::Utf8ToUtf16(system);
}

std::u16string SaveFailedText(platform::StringView16 path, int error)
{
    const platform::String16 shown = platform::DisplayPath(path);
    // With no error there is no reason to name. If SaveFailedNoReason cannot be filled with the
    // path, the generic ErrorSave text is used.
    if (error == 0) {
        const std::optional<platform::String16> text = platform::Format(UiText(u"SaveFailedNoReason"), shown);
        return text ? std::u16string(*text) : std::u16string(UiText(u"ErrorSave"));
    }
    return Filled(u"SaveFailedNamed", shown, ErrorReasonText(error));
}

// The checks run in a fixed order: a link that cannot be followed, then something that is not a
// file, then the error itself. Each earlier case hides the later ones.
std::u16string WriteProblemText(platform::StringView16 path, int reported)
{
    const platform::WriteProblem problem = platform::ExamineWriteFailure(path, reported);
    // A link problem replaces whatever errno the write reported. A loop reuses ELOOP's reason so
    // that both paths read the same.
    switch (problem.link) {
    case platform::LinkStop::Loop: return ErrorReasonText(ELOOP);
    case platform::LinkStop::TooMany:
        return TextOr(u"errLinkChain", u"it leads through more links than the system follows");
    case platform::LinkStop::Foreign:
        return TextOr(u"errForeignLink",
                      u"it is a link another user made in a shared folder, and Zendra does not follow such links");
    case platform::LinkStop::None: break;
    }
    // The target counts as linked only when ExamineWriteFailure named where the link ends. That
    // end is shown in the clauses below.
    const bool linked = !problem.linkEnd.empty();
    const platform::String16 end = linked ? platform::DisplayPath(problem.linkEnd) : platform::String16();
    const char16_t* kind = nullptr;
    switch (problem.kind) {
    case platform::SaveTargetKind::Folder: kind = TextOr(u"kindFolder", u"a folder"); break;
    case platform::SaveTargetKind::Device: kind = TextOr(u"kindDevice", u"a device"); break;
    case platform::SaveTargetKind::Pipe: kind = TextOr(u"kindPipe", u"a pipe"); break;
    case platform::SaveTargetKind::Socket: kind = TextOr(u"kindSocket", u"a socket"); break;
    default: break;
    }
    // Something that is no file: saves never replace it, whatever else is wrong there.
    if (kind) {
        const platform::StringView16 what(kind);
        return linked ? FormatOr(u"whyLinkNotFile", u"it is a link to %s, which is %s, not a file", end, what)
                      : FormatOr(u"whyNotFile", u"it is %s, not a file", what);
    }
    // An empty result tells callers that nothing explains the failure.
    if (problem.error == 0)
        return {};
    // An immutable file is described as locked, whatever errno came with it.
    const std::u16string reason = problem.immutable
                                      ? std::u16string(TextOr(u"errImmutable", u"the file is locked against any change (immutable)"))
                                      : ErrorReasonText(problem.error);
    if (!linked)
        return reason;
    // For example, this gives "it is a link to /x/y.jpg, and the disk is full".
    return FormatOr(u"whyLinked", u"it is a link to %s, and %s", end, platform::StringView16(reason));
}

namespace {

// SaveFailureText and ChangeFailureText share this, so both build the same sentence around
// WriteProblemText's clause.
std::u16string SaveFailedWhy(const platform::String16& shown, const std::u16string& why)
{
    return FormatOr(u"SaveFailedNamed", u"%s could not be saved: %s.", shown, platform::StringView16(why));
}

} // namespace

std::u16string SaveFailureText(platform::StringView16 path, int reported, bool nameOnly)
{
    // With nameOnly, only the file name part is shown; otherwise the display form of the whole
    // path is used.
    const platform::String16 shown = nameOnly ? platform::String16(platform::FileNamePart(path)) : platform::DisplayPath(path);
    const std::u16string why = WriteProblemText(path, reported);
    if (why.empty())
        return FormatOr(u"SaveFailedNoReason", u"%s could not be saved.", shown);
    return SaveFailedWhy(shown, why);
}

std::u16string OpenFailedText(platform::StringView16 path, int error, const char* decoderSaid)
{
    const platform::String16 shown = platform::DisplayPath(path);
    // A missing file and a folder have their own texts, which take only the file and no reason.
    const char16_t* single = error == ENOENT ? u"fileMissing" : error == EISDIR ? u"isAFolder" : nullptr;
    if (single) {
        const std::optional<platform::String16> text = platform::Format(UiText(single), shown);
        return text ? std::u16string(*text) : std::u16string(UiText(u"Cannotopenfile"));
    }
    // Decoder words are used only when there is no errno and the decoder actually said something.
    // An empty string falls through to the plain "cannot open" text.
    if (error == 0 && decoderSaid && *decoderSaid) {
        for (const DecoderReason& r : kDecoderReasons)
            if (std::strncmp(decoderSaid, r.said, std::strlen(r.said)) == 0)
                return FormatOr(u"CannotopenWhy", u"%s cannot be opened: %s.", shown,
                                platform::StringView16(TextOr(r.key, r.english)));
        // Words that match no known prefix are shown as the decoder gave them, converted from
        // UTF-8.
        return Filled(u"CannotopenDecoded", shown, platform::Utf8ToUtf16(decoderSaid));
    }
    if (error == 0) {
        const std::optional<platform::String16> text = platform::Format(UiText(u"CannotopenNamed"), shown);
        return text ? std::u16string(*text) : std::u16string(UiText(u"Cannotopenfile"));
    }
    // Passing true picks the read wording, e.g. no permission to read rather than to write.
    return Filled(u"OpenFailedNamed", shown, ErrorReasonText(error, true));
}

std::u16string ChangeFailureText(platform::StringView16 path, int reported, bool nameOnly)
{
    const platform::String16 shown = nameOnly ? platform::String16(platform::FileNamePart(path)) : platform::DisplayPath(path);
    // A file that cannot be read now is reported as a failed open, with ReadFailureReason's errno.
    // It names the file by `shown`, so nameOnly also holds here.
    if (const int readError = platform::ReadFailureReason(path))
        return OpenFailedText(shown, readError);
    const std::u16string why = WriteProblemText(path, reported);
    // An empty clause gives an empty message, not a bare "could not be saved".
    return why.empty() ? std::u16string() : SaveFailedWhy(shown, why);
}

// Each row's keys are added without checking for repeats, so errNoPermission appears twice (EACCES
// and EPERM). Decoder keys are added only when absent, so whyCutShort appears once.
std::vector<const char16_t*> ErrorReasonKeys()
{
    std::vector<const char16_t*> keys;
    for (const Reason& r : kReasons) {
        keys.push_back(r.key);
        if (r.readKey)
            keys.push_back(r.readKey);
    }
    // The reasons only a save's path gives (WriteProblemText).
    for (const char16_t* key : {u"errLinkChain", u"errForeignLink", u"errImmutable"})
        keys.push_back(key);
    // The open box's reasons from a decoder's words.
    for (const DecoderReason& r : kDecoderReasons)
        if (std::find_if(keys.begin(), keys.end(), [&](const char16_t* k) { return std::u16string_view(k) == r.key; }) == keys.end())
            keys.push_back(r.key);
    return keys;
}
