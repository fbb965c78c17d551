// Files dragged out of the window to other programs (the OLE DoDragDrop of a file list). On
// X11 an XDND source (version 5, text/uri-list, copy and move) on a connection and thread of
// its own, so the UI thread keeps running its loop (its own window may be the target) and
// the render thread never waits for it.
#pragma once

#include "platform/Text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kDropEffectNone = 0;
inline constexpr uint32_t kDropEffectLink = 4;

enum class DragOutcome {
    Running,
    Dropped, // the target took the files; Effect() says how
    Refused, // let go where nothing took them
    Cancelled, // Escape, or Cancel()
    TimedOut, // a target stopped answering
    Failed, // no display, or the selection could not be taken
};

struct FileDragOptions {
    // How long a target may take for each answer (status, finish) before the drag gives up.
    int waitMs = 3000;
    // How often the pointer and keys are read: the drag takes no grab of its own (the window
    // keeps the pointer while the button is held), so it follows the pointer by asking.
    int pollMs = 10;
    // kDropEffectCopy and/or kDropEffectMove. Shift asks for a move, otherwise a copy.
    uint32_t allowedEffects = 1 | 2;
};

class FileDrag {
public:
    virtual ~FileDrag() = default; // cancels a running drag and waits for its thread
    virtual DragOutcome Outcome() const = 0; // any thread
    // kDropEffectCopy, kDropEffectMove, kDropEffectLink or kDropEffectNone.
    virtual uint32_t Effect() const = 0;
    virtual void Cancel() = 0; // any thread

    // Starts the drag of `paths` while the left button is held; `ended` runs on the drag's
    // thread once it has an outcome. Null when no connection to the display can be made.
    static std::unique_ptr<FileDrag> StartX11(const std::string& displayName, std::vector<String16> paths,
        const FileDragOptions& options, std::function<void()> ended);
};

} // namespace platform
