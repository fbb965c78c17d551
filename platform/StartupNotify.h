// The desktop's start-up feedback (a busy pointer, a launching entry in the task bar) for a
// program started from a menu entry with StartupNotify=true: the launcher hands the start an id in
// DESKTOP_STARTUP_ID, and the program ends the feedback once its window shows, or once it has
// handed its files to a copy that runs already.
#pragma once

#include <string>

namespace platform {

// Takes the id from the environment, where programs started from here would find it and end the
// feedback of a start that is not theirs. Call at the very start, before any thread runs.
void TakeStartupNotificationId();
// The id taken (empty: none).
std::string StartupNotificationId();
// Ends the feedback of the id taken: the X start-up notification message "remove: ID=<id>" to
// the screen's root window, on a connection of its own. Once; false when there is no id, no X
// display, or it was ended already.
bool CompleteStartupNotification();
// The message's text for an id, quoted as the start-up notification protocol asks.
std::string StartupRemoveMessage(const std::string& id);

} // namespace platform
