// Argument parsing and the block copy of the copy helper.
#include "copyhelper/CopyHelper.h"

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/RaisedRights.h"
#include "platform/SystemMessageBox.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

// Leading blanks and then any run of double quotes are skipped, and the argument runs to the next
// quote or to the end of the text. In `  """x" rest`, "x" is copied and the result points just
// past its closing quote. An empty quoted pair is passed over, not read as an empty argument.
const char* parse_quoted_arg(const char* text, char (&buffer)[kHelperPathBytes], bool& tooLong)
{
    tooLong = false;
    while (*text == ' ')
        ++text;
    while (*text == '"')
        ++text;
    if (!*text)
        return nullptr;
    const char* end = std::strchr(text, '"');
    const size_t length = end ? size_t(end - text) : std::strlen(text);
    // A length of 1023 still fits with its terminating zero. A length of 1024 or more is refused
    // before any byte is copied, so the buffer is never written past its end.
    if (length >= kHelperPathBytes) {
        tooLong = true;
        return nullptr;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    // Without a closing quote the text is copied but null is returned, so callers treat it as no
    // argument at all.
    return end ? end + 1 : nullptr;
}

namespace {

// The record is filled only when one is given, so callers that pass none (the default) still get
// Failed.
HelperResult Fail(HelperFailure* why, HelperFailure::Step step, const std::string& path, int error)
{
    if (why)
        *why = {step, path, error};
    return HelperResult::Failed;
}

} // namespace

HelperResult CopyOneFile(const std::string& source, const std::string& destination, HelperFailure* why)
{
    if (source.empty() || destination.empty())
        return Fail(why, HelperFailure::Step::Arguments, {}, 0);
    for (const std::string* p : {&source, &destination})
        if (p->size() >= kHelperPathBytes)
            return Fail(why, HelperFailure::Step::TooLong, *p, 0);
    // Writing the destination would empty the source first when both are one file.
    std::error_code ec;
    // Only an existing file reached by both paths, such as a hard link or a path through "./",
    // counts as the same file. A comparison that reports an error counts as different.
    if (std::filesystem::equivalent(source, destination, ec) && !ec)
        return HelperResult::Copied;

    platform::File in;
    if (!in.Open(platform::FromNativePath(source), platform::FileMode::Read))
        return Fail(why, HelperFailure::Step::Read, source, in.LastError());
    // A missing folder (the shipped scheme folder of an installation without one) is made.
    const std::filesystem::path parent = std::filesystem::path(destination).parent_path();
    // An empty parent means a bare file name in the current folder. When a part of the path is an
    // existing file, the folder cannot be made and MakeFolder is reported with the system's error.
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return Fail(why, HelperFailure::Step::MakeFolder, parent.string(), ec.value());
    }
    platform::AtomicFileWriter out;
    if (!out.OpenNative(destination))
        return Fail(why, HelperFailure::Step::Write, destination, out.LastError());
    // A zero-byte source reads 0 at once and commits an empty file. A 5000-byte source goes as one
    // 4096-byte block, then 904 bytes.
    char block[kHelperCopyBlock];
    for (;;) {
        const int64_t n = in.Read(block, sizeof(block));
        if (n < 0)
            return Fail(why, HelperFailure::Step::Read, source, in.LastError());
        if (n == 0)
            break;
        if (!out.Write(block, size_t(n)))
            return Fail(why, HelperFailure::Step::Write, destination, out.LastError());
    }
    // The copy takes the destination's place only here, whole. Any return above leaves the
    // destination as it was.
    if (!out.Commit())
        return Fail(why, HelperFailure::Step::Write, destination, out.LastError());
    return HelperResult::Copied;
}

HelperResult copy_file_blocks(const char* rest, const char* source, HelperFailure* why)
{
    char destination[kHelperPathBytes] = {};
    bool tooLong = false;
    // An unclosed destination may be a cut command line: nothing is written then.
    if (!parse_quoted_arg(rest, destination, tooLong))
        return Fail(why, tooLong ? HelperFailure::Step::TooLong : HelperFailure::Step::Arguments, {}, 0);
    return CopyOneFile(source, destination, why);
}

// A missing source, for instance, gives "Failed to write files", a line break and "/x cannot be
// read: No such file or directory". Step::None gives the first line alone.
std::string HelperFailureText(const HelperFailure& why)
{
    using Step = HelperFailure::Step;
    const std::string reason = why.error ? std::string(": ") + std::strerror(why.error) : std::string();
    std::string detail;
    switch (why.step) {
    case Step::Arguments: detail = "Two paths are needed: marrowby SOURCE DESTINATION (marrowby --help)"; break;
    case Step::TooLong: detail = "A path is longer than 1023 bytes" + (why.path.empty() ? std::string() : ": " + why.path); break;
    case Step::Read: detail = why.path + " cannot be read" + reason; break;
    case Step::MakeFolder: detail = "The folder " + why.path + " cannot be made" + reason; break;
    case Step::Write: detail = why.path + " cannot be written" + reason; break;
    case Step::None: break;
    }
    return detail.empty() ? std::string(kHelperFailureText) : std::string(kHelperFailureText) + "\n" + detail;
}

const char* HelperUsage()
{
    return "Usage: marrowby SOURCE DESTINATION\n"
           "       marrowby '\"SOURCE\" \"DESTINATION\"'\n"
           "Copies SOURCE onto DESTINATION for Zendra, which starts it (through pkexec when the scheme\n"
           "folder is not writable) to put a saved automation scheme into its scheme folder. The copy is\n"
           "written to a temporary file and renamed into place; a missing folder is made.\n"
           "\n"
           "  --backend=headless  say a failure on standard error instead of in a message box\n"
           "  --help              show this text\n"
           "\n"
           "Exit status: 0 when the file was copied, 1 when not.\n";
}

// A null command line counts as empty and fails as Arguments. A single path also fails as
// Arguments, in copy_file_blocks, because the text after it holds no destination.
int HelperMain(const char* commandLine, bool showMessageBox)
{
    char source[kHelperPathBytes] = {};
    bool tooLong = false;
    HelperFailure why;
    const char* rest = parse_quoted_arg(commandLine ? commandLine : "", source, tooLong);
    const HelperResult result = rest ? copy_file_blocks(rest, source, &why)
                                     : Fail(&why, tooLong ? HelperFailure::Step::TooLong : HelperFailure::Step::Arguments, {}, 0);
    if (result == HelperResult::Copied)
        return 0;
    // The message is made before the rights are dropped. If they cannot be given back, no box is
    // shown and the message goes to standard error.
    const std::string text = HelperFailureText(why);
    // The copy needed the raised rights, the message does not: the user's display is met as
    // the user (who may not be able to copy, but can always read a message).
    if (showMessageBox && platform::DropRaisedRights())
        platform::ShowSystemMessageBoxUnlinked(platform::Utf8ToUtf16(kHelperFailureCaption), platform::Utf8ToUtf16(text));
    else
        std::fprintf(stderr, "marrowby: %s\n", text.c_str());
    return 1;
}

// A path holding a double quote is refused because parse_quoted_arg would end it there. "/a b" and
// "/c" give "/a b" "/c", which HelperMain reads back as the same two paths.
std::string HelperCommandLine(const std::string& source, const std::string& destination)
{
    for (const std::string* p : { &source, &destination })
        if (p->empty() || p->size() >= kHelperPathBytes || p->find('"') != std::string::npos)
            return {};
    return "\"" + source + "\" \"" + destination + "\"";
}

// Each probe is created only if new. A name left by an earlier run (EEXIST) moves on to the next
// number. Any other error answers false, and so do 16 names all taken.
bool FolderIsWritable(const std::string& folder)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string probe = folder + "/.zendra-write-probe-" + std::to_string(attempt);
        platform::File f;
        if (f.Open(platform::FromNativePath(probe), platform::FileMode::CreateNew)) {
            f.Close();
            std::error_code ec;
            std::filesystem::remove(probe, ec);
            return true;
        }
        if (f.LastError() != EEXIST)
            return false;
    }
    return false;
}

// Each path stays one argument, blanks and all. When the folder is not writable, pkexec comes
// first and runs the helper with the rest.
std::vector<std::string> CopyHelperArguments(const std::string& helperPath, const std::string& source,
                                             const std::string& destination, bool folderWritable)
{
    std::vector<std::string> args;
    if (!folderWritable)
        args.push_back("pkexec");
    args.push_back(helperPath);
    args.push_back(source);
    args.push_back(destination);
    return args;
}
