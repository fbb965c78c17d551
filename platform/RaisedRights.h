// A program started with raised rights (pkexec) that has done the one thing it needed them for
// gives them back before it does anything else, such as talking to the user's display.
#pragma once

namespace platform {

// Whether the process runs with the administrator's rights.
bool HasRaisedRights();
// Becomes the user who asked pkexec (PKEXEC_UID) or sudo (SUDO_UID, SUDO_GID) for the raised
// rights, for good: their user, group and supplementary groups. True when the process now runs
// without raised rights, also when it had none; false when there is nobody to return to or
// the change failed (the process then keeps what it had, and should stay away from the display).
bool DropRaisedRights();

} // namespace platform
