// The reason a print failed, in the user's words.
#include "batch/PrintFailureText.h"

#include "dialogs/DialogSupport.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/ErrorText.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace {
constexpr const char16_t* kCallKeys[] = {u"", u"printCallDocument", u"printCallPrinter", u"printCallPage",
                                         u"printCallDraw", u"printCallEndPage", u"printCallEnd"};
} // namespace

std::u16string PrintFailureText(const platform::PrintFailure& f, int failedCall)
{
    using Step = platform::PrintFailure::Step;
    // f.path arrives as UTF-8 and is converted once for every case.
    const std::u16string path = platform::Utf8ToUtf16(f.path);
    std::optional<platform::String16> text;
    switch (f.step) {
    // A failure at the target file is worded as a save failure.
    case Step::Target: return SaveFailureText(path, f.error);
    case Step::TempFile: {
        const size_t slash = path.find_last_of(u'/');
        // The folder is the path up to its last slash, with a leading slash kept: '/tmp/a' gives
        // '/tmp', '/a' gives '/', and a path without a slash stays whole.
        const std::u16string folder = slash == std::u16string::npos ? path : path.substr(0, std::max<size_t>(slash, 1));
        text = platform::Format(UiText(u"printTempFailed"), platform::DisplayPath(folder),
                                f.error ? ErrorReasonText(f.error) : platform::Utf8ToUtf16(f.detail));
        break;
    }
    case Step::Drawing:
        // Out of memory while drawing gets the common memory message.
        if (f.error == ENOMEM)
            return UiText(u"errmem");
        text = platform::Format(UiText(u"printDrawFailed"), platform::Utf8ToUtf16(f.detail));
        break;
    case Step::Queue:
        text = platform::Format(UiText(u"printQueueRefused"), path,
                                f.detail.empty() ? std::u16string(UiText(u"printQueueNoReason"))
                                                 : platform::Utf8ToUtf16(f.detail));
        break;
    case Step::Setup:
        text = platform::Format(UiText(u"printPageUnusable"), path, f.sizes[0], f.sizes[1], f.sizes[2], f.sizes[3]);
        break;
    case Step::NoPage: return UiText(u"printNoPage");
    case Step::EmptyPicture: text = platform::Format(UiText(u"printEmptyPicture"), f.sizes[0], f.sizes[1]); break;
    case Step::EmptyBox: text = platform::Format(UiText(u"printEmptyBox"), f.sizes[0], f.sizes[1]); break;
    case Step::None: break;
    }
    // text stays empty for Step::None and whenever Format produces nothing; both fall through to
    // the stopped message.
    if (text)
        return std::u16string(*text);
    // No reason from the printer: at least the step the print stopped at.
    const int call = failedCall > kPrintCallNone && failedCall <= kPrintCallEnd ? failedCall : kPrintCallDocument;
    text = platform::Format(UiText(u"printStopped"), UiText(kCallKeys[call]));
    // If that formatting fails too, the call's name alone is shown.
    return text ? std::u16string(*text) : std::u16string(UiText(kCallKeys[call]));
}
