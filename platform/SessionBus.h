// The desktop's session bus as the libraries we load would find it (SDL asks for one at its
// start, for the input method and the screen saver).
#pragma once

namespace platform {

// Without a session bus address and without the user's bus socket ($XDG_RUNTIME_DIR/bus),
// libdbus and GDBus start a bus of their own through dbus-launch, and that bus stays until the X
// server ends. Then this sets an address that reaches no bus ("disabled:"), for this process and
// what it starts; with a bus to find it changes nothing. True when it set the address. Call it
// before other threads run: it may change the environment.
bool KeepFromStartingSessionBus();

} // namespace platform
