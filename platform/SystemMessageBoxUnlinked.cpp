// The system message box through a library loaded at the moment it is needed, so that a small
// program that rarely shows one need not link SDL and everything SDL links.
#include "platform/SystemMessageBox.h"

#include <SDL_messagebox.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace platform {

namespace {

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}

} // namespace

bool ShowSystemMessageBoxUnlinked(StringView16 caption, StringView16 text, MessageBoxIcon icon)
{
    const std::string title = Utf16ToUtf8(caption);
    const std::string message = Utf16ToUtf8(text);
    if (HasDisplay()) {
        using ShowFunction = int (*)(Uint32, const char*, const char*, SDL_Window*);
        // Never unloaded: the library may keep threads of its own once used.
        void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        const auto show = library ? reinterpret_cast<ShowFunction>(dlsym(library, "SDL_ShowSimpleMessageBox")) : nullptr;
        const Uint32 flags = icon == MessageBoxIcon::Information ? SDL_MESSAGEBOX_INFORMATION
            : icon == MessageBoxIcon::Warning                    ? SDL_MESSAGEBOX_WARNING
                                                                 : SDL_MESSAGEBOX_ERROR;
        if (show && show(flags, title.c_str(), message.c_str(), nullptr) == 0)
            return true;
    }
    std::fprintf(stderr, "%s%s%s\n", title.c_str(), title.empty() ? "" : ": ", message.c_str());
    return false;
}

} // namespace platform
