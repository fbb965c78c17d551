// Reasons and the messages built on them.
#include "ui/ErrorText.h"

#include "platform/Format.h"
#include "platform/Path.h"
#include "ui/UiSeams.h"

#include <cerrno>
#include <cstring>

namespace {

struct Reason {
    int error;
    const char16_t* key;
    const char16_t* readKey; // null: the same text for a read
};

const Reason kReasons[] = {
    {EACCES, u"errNoPermission", u"errNoReadPermission"},
    {EPERM, u"errNoPermission", u"errNoReadPermission"},
    {EROFS, u"errReadOnlyDisk", nullptr},
    {ENOENT, u"errNoSuchFolder", u"errNoSuchFile"},
    {ENOTDIR, u"errNotAFolder", nullptr},
    {ENOSPC, u"errDiskFull", nullptr},
    {EDQUOT, u"errQuota", nullptr},
    {EFBIG, u"errFileTooLarge", nullptr},
    {ENAMETOOLONG, u"errNameTooLong", nullptr},
    {EISDIR, u"errIsAFolder", nullptr},
    {EEXIST, u"errExists", nullptr},
    {ELOOP, u"errLinkLoop", nullptr},
    {EIO, u"errDiskError", nullptr},
};

// The table's text, or null when the language files lack the key (UiText gives the key back).
const char16_t* TableText(const char16_t* key)
{
    const char16_t* text = UiText(key);
    return text && std::u16string_view(text) != std::u16string_view(key) ? text : nullptr;
}

std::u16string Filled(const char16_t* key, platform::StringView16 first, platform::StringView16 second)
{
    const std::optional<platform::String16> text = platform::Format(UiText(key), first, second);
    return text ? std::u16string(*text) : std::u16string(UiText(key));
}

} // namespace

std::u16string ErrorReasonText(int error, bool reading)
{
    for (const Reason& r : kReasons)
        if (r.error == error) {
            if (reading && r.readKey)
                if (const char16_t* text = TableText(r.readKey))
                    return text;
            if (const char16_t* text = TableText(r.key))
                return text;
            break;
        }
    // The system's own words (English unless the C library speaks the user's language).
    const std::string system = std::strerror(error);
    return platform::Utf8ToUtf16(system);
}

std::u16string SaveFailedText(platform::StringView16 path, int error)
{
    const platform::String16 shown = platform::DisplayPath(path);
    if (error == 0) {
        const std::optional<platform::String16> text = platform::Format(UiText(u"SaveFailedNoReason"), shown);
        return text ? std::u16string(*text) : std::u16string(UiText(u"ErrorSave"));
    }
    return Filled(u"SaveFailedNamed", shown, ErrorReasonText(error));
}

std::u16string OpenFailedText(platform::StringView16 path, int error, const char* decoderSaid)
{
    const platform::String16 shown = platform::DisplayPath(path);
    const char16_t* single = error == ENOENT ? u"fileMissing" : error == EISDIR ? u"isAFolder" : nullptr;
    if (single) {
        const std::optional<platform::String16> text = platform::Format(UiText(single), shown);
        return text ? std::u16string(*text) : std::u16string(UiText(u"Cannotopenfile"));
    }
    if (error == 0 && decoderSaid && *decoderSaid)
        return Filled(u"CannotopenDecoded", shown, platform::Utf8ToUtf16(decoderSaid));
    if (error == 0) {
        const std::optional<platform::String16> text = platform::Format(UiText(u"CannotopenNamed"), shown);
        return text ? std::u16string(*text) : std::u16string(UiText(u"Cannotopenfile"));
    }
    return Filled(u"OpenFailedNamed", shown, ErrorReasonText(error, true));
}

std::vector<const char16_t*> ErrorReasonKeys()
{
    std::vector<const char16_t*> keys;
    for (const Reason& r : kReasons) {
        keys.push_back(r.key);
        if (r.readKey)
            keys.push_back(r.readKey);
    }
    return keys;
}
