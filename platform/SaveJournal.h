// Notes for the save journal from savers that write a hidden file of their own beside a target.
#pragma once

#include "platform/Text.h"

namespace platform {

// Notes in the journal a hidden temporary file that a writer of its own makes beside a target,
// named ".<name>.<pid>-<n>.tmp" or ".<name>.<pid>-<n>.tmp.<ext>" with this process's id, so that
// a later run's RemoveKilledSaveFiles removes it when this one is killed before the file is
// renamed or deleted. The note may outlive the file: a later run drops it. False without a
// journal or for any other name.
bool NoteSaveTemporary(StringView16 path);

} // namespace platform
