// The help page and section for the tab or dialog in front, as a file URL.
#include "app/HelpTopics.h"

#include "platform/FileSystem.h"
#include "platform/Path.h"

#include <iterator>

namespace {

// A dialog template id paired with its help topic; a null topic means the dialog has no page of
// its own, so HelpTopicInFront falls back to the tab behind it.
struct DialogTopic {
    int32_t templateId;
    const char* topic;
};

// Every dialog template of the program; 129, 132 and 140 only ask or show.
constexpr DialogTopic kDialogTopics[] = {
    {129, nullptr},
    {130, "album.html#favourites"},
    {131, "album.html#photo-properties"},
    {132, nullptr},
    {133, "album.html#search-scope"},
    {134, "album.html#catalogues"},
    {135, "album.html#tags"},
    {136, "enhance.html#exposure"},
    {137, "tools.html#colour-range"},
    {139, "tools.html#crop"},
    {140, nullptr},
    {141, "editor.html#transform"},
    {142, "tools.html#brush"},
    {143, "editor.html#transform"},
    {144, "tools.html#colour-picker"},
    {151, "editor.html#transform"},
    {152, "editor.html#transform"},
    {153, "save.html#save-panel"},
    {154, "save.html#jpeg"},
    {155, "enhance.html#exposure"},
    {157, "enhance.html#exposure"},
    {158, "enhance.html#colour"},
    {159, "enhance.html#colour"},
    {160, "enhance.html#previews"},
    {161, "enhance.html#colour"},
    {162, "enhance.html#exposure"},
    {165, "enhance.html#colour"},
    {166, "enhance.html#exposure"},
    {167, "enhance.html#sharpen"},
    {169, "enhance.html#blur"},
    {170, "enhance.html#effects"},
    {171, "enhance.html#blur"},
    {172, "enhance.html#effects"},
    {173, "enhance.html#noise"},
    {174, "enhance.html#skin"},
    {175, "enhance.html#defog"},
    {176, "enhance.html#effects"},
    {177, "enhance.html#defog"},
    {178, "enhance.html#defog"},
    {179, "enhance.html#exposure"},
    {180, "batch.html#record-steps"},
    {181, "batch.html#record-steps"},
    {182, "enhance.html#filters"},
    {183, "batch.html#batch"},
    {184, "print.html#print-one"},
    {185, "print.html#print-several"},
    {186, "batch.html#rename"},
    {187, "editor.html#wizard"},
    {189, "enhance.html#sharpen"},
    {190, "enhance.html#hdr"},
    {192, "enhance.html#previews"},
    {203, "enhance.html#3d"},
    {208, "settings.html#settings"},
    {211, "enhance.html#sharpen"},
    {222, "enhance.html#effects"},
    {223, "enhance.html#effects"},
    {240, "print.html#printer"},
};

// A path as a file URL: every byte but the unreserved ones and '/' percent-encoded.
std::string FileUrl(const std::string& path)
{
    // Indexed by one nibble of a byte, so for example a space (0x20) becomes "%20" and '#' becomes
    // "%23".
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Iterating as unsigned char keeps bytes of 0x80 and above positive, so c >> 4 stays within
    // 0..15; a multi-byte UTF-8 character is encoded one byte at a time.
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~')
            url += char(c);
        else
            url += {'%', hex[c >> 4], hex[c & 15]};
    }
    return url;
}

} // namespace

// A linear scan where the first matching id wins. An unknown id and a listed id with a null topic
// both return nullptr, and callers cannot tell the two apart.
const char* HelpTopicOfDialog(int32_t templateId)
{
    for (const DialogTopic& d : kDialogTopics)
        if (d.templateId == templateId)
            return d.topic;
    return nullptr;
}

// A dialog's topic takes priority over the tab. Template 0 skips the lookup, and a listed dialog
// with no topic falls through. For example, (132, false, true) gives "album.html#search".
std::string HelpTopicInFront(int32_t topDialogTemplate, bool editorTab, bool albumSearch)
{
    if (topDialogTemplate != 0)
        if (const char* topic = HelpTopicOfDialog(topDialogTemplate))
            return topic;
    if (editorTab)
        return "editor.html";
    return albumSearch ? "album.html#search" : "album.html";
}

HelpTarget HelpTargetFor(const platform::String16& programFolder, const platform::String16& helpPage,
                         const std::string& topic)
{
    // Splits at the first '#': "enhance.html#hdr" gives page "enhance.html" and anchor "#hdr",
    // with the '#' kept. Without a '#', substr(0, npos) is the whole topic and the anchor is
    // empty.
    const size_t hash = topic.find('#');
    const std::string page = topic.substr(0, hash);
    const std::string anchor = hash == std::string::npos ? "" : topic.substr(hash);
    // For "help/de/index.html" the last slash is at 7, so the folder part is "help/de". A page
    // with no slash, an absolute path or any ".." is refused, and the English folder is used
    // instead.
    const size_t slash = helpPage.rfind(u'/');
    platform::String16 folder;
    // The start page's folder, inside the program folder only.
    if (slash != platform::String16::npos && slash > 0 && helpPage[0] != u'/' &&
        helpPage.find(u"..") == platform::String16::npos)
        folder = platform::JoinPath(programFolder, helpPage.substr(0, slash));
    // Also catches a language folder that is named but missing on disk.
    if (folder.empty() || !platform::IsDirectory(folder))
        folder = platform::JoinPath(programFolder, u"help/en");
    HelpTarget target;
    target.file = platform::JoinPath(folder, platform::Utf8ToUtf16(page));
    // The anchor is appended after encoding so its '#' stays a fragment marker; inside the path
    // FileUrl would turn it into "%23".
    target.url = FileUrl(platform::ToNativePath(target.file)) + anchor;
    return target;
}
