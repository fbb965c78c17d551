// The application object: one run of the program from the settings to the main window and back.
#pragma once

#include "platform/Window.h"

class CInstanceChannel;
struct LaunchRequest;

class CZendraApp {
public:
    // The whole run; the process's exit code (0 after a normal end, 1 when the start failed or
    // a file named at start could not be opened). The launch comes from ReadLaunch; a channel
    // that listens takes the files of later starts (null: none); a probe already connected to
    // the display is used and closed once the window has its own.
    int InitInstance(int argc, const char* const* argv, platform::BackendKind backend, const LaunchRequest& launch,
                     CInstanceChannel* channel = nullptr, platform::ScreenProbe* probe = nullptr);
    int ExitInstance() { return 0; }
};

extern CZendraApp theApp;

// The hooks through which the document, the history and the save commands reach this window
// (busy ring, render lock, crash status, messages, temporary names, texts).
void InstallDocumentUi();
void RemoveDocumentUi();
