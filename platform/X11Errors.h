// Xlib's error handler is process-wide and its default ends the process. Errors on the
// program's own side connections (a window that went away mid-transfer) are expected and
// ignored; errors on other connections go to the handler that was there before.
#pragma once

typedef struct _XDisplay Display;

namespace platform {

void AddOurX11Display(Display* display);
void RemoveOurX11Display(Display* display);

// A connection to the X server that breaks (the server ended, the session closed) ends the
// process at once with status 1, as a kill would: the open tabs' history stays for the next
// start to offer back. Xlib's own answer, exit(), ran the static destructors under the render
// and worker threads that still used them and crashed. Installed once; safe to call again.
void EndOnLostX11Connection();

} // namespace platform
