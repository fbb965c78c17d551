// Messages that say what failed and why: the reason behind an errno value in the user's
// language ("the disk is full"), and the filled-in texts of a failed save or open that name the
// file with it.
#pragma once

#include "platform/Text.h"

#include <string>
#include <vector>

// The reason as a clause that follows a colon ("the disk is read-only"): the string table's text
// where it has one, the system's own text otherwise. `reading` picks the wording of a failed
// read where the two differ (no permission to read it, the file does not exist).
std::u16string ErrorReasonText(int error, bool reading = false);
// "<file> could not be saved: <reason>." ("SaveFailedNamed"); "SaveFailedNoReason" naming the file
// when the error is 0.
std::u16string SaveFailedText(platform::StringView16 path, int error);
// Why a file could not be written at `path`, as a clause that follows a colon, after looking at
// the path (platform::ExamineWriteFailure): what stands there when it is no file ("it is a link
// to /a/b, which is a pipe, not a file"), a link that cannot be followed, or the reason behind
// the write through a link ("it is a link to /x/y.jpg, and the folder does not exist") or not.
// Empty when nothing explains the failure.
std::u16string WriteProblemText(platform::StringView16 path, int reported);
// "<file> could not be saved: <clause>." with the clause above, or "SaveFailedNoReason" without
// one. The file is shown by its whole path, or by its name alone with nameOnly (a batch's list).
std::u16string SaveFailureText(platform::StringView16 path, int reported, bool nameOnly = false);
// Why a file that was to be changed in place (read, then written back whole: a keyword tag, a
// lossless turn) was left as it was, in the words of a failed open or save: "<file> cannot be
// opened: <reason>." when it cannot be read now, else "<file> could not be saved: <clause>." with
// WriteProblemText's clause. `reported` is the errno the failed write left. Empty when nothing
// explains the failure (the file reads and its place takes a write: its content was the trouble).
std::u16string ChangeFailureText(platform::StringView16 path, int reported, bool nameOnly = false);
// "<file> cannot be opened: <reason>." ("OpenFailedNamed"); a missing file is "fileMissing", a
// folder "isAFolder". A file that opens but does not decode (error 0) says what the decoder said
// when it said something (decoderSaid, its own words): "CannotopenDecoded".
std::u16string OpenFailedText(platform::StringView16 path, int error, const char* decoderSaid = nullptr);
// The string-table keys of the reasons (for the tests that check every language has them).
std::vector<const char16_t*> ErrorReasonKeys();
