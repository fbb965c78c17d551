// A second start's hand-off arrives on a local socket from another program: whatever the bytes,
// the running copy takes whole paths or nothing, and each path it takes names the very file the
// sender named (bytes that are not UTF-8 included), so that it never opens a different one.
// Input: the bytes the other side sent before it closed.
#include "app/InstanceChannel.h"
#include "platform/Path.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    std::vector<std::u16string> files {u"left over"};
    const bool taken = ParseHandOff(message, files);

    constexpr std::string_view hello = "zendra-open 1\n";
    const bool whole = message.starts_with(hello) && (message.size() == hello.size() || message.back() == '\0');
    if (taken != whole)
        std::abort();
    if (!taken) {
        if (!files.empty())
            std::abort();
        return 0;
    }
    // The sent paths, in order, the empty ones left out.
    std::vector<std::string_view> sent;
    for (size_t at = hello.size(); at < message.size();) {
        const size_t end = message.find('\0', at);
        if (end > at)
            sent.push_back(message.substr(at, end - at));
        at = end + 1;
    }
    if (files.size() != sent.size())
        std::abort();
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].find(u'\0') != std::u16string::npos || platform::ToNativePath(files[i]) != sent[i])
            std::abort();
    return 0;
}
