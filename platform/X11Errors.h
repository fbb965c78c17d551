// Xlib's error handler is process-wide and its default ends the process. Errors on the
// program's own side connections (a window that went away mid-transfer) are expected and
// ignored; errors on other connections go to the handler that was there before.
#pragma once

typedef struct _XDisplay Display;

namespace platform {

void AddOurX11Display(Display* display);
void RemoveOurX11Display(Display* display);

} // namespace platform
