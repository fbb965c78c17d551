// Where F1 and the help button open the help: the page (and section) of the tab or dialog in front,
// in the interface's language, as a file URL into the program folder's help/.
#pragma once

#include "platform/Text.h"

#include <cstdint>
#include <string>

// The help's "page.html#anchor" for a dialog template; nullptr for the boxes that only ask or
// say something (they take the page behind them).
const char* HelpTopicOfDialog(int32_t templateId);

// What is in front: the top dialog's template (0 for none, or a popup that is no dialog), else the
// editor tab or the album (its search tab when that is shown).
std::string HelpTopicInFront(int32_t topDialogTemplate, bool editorTab, bool albumSearch);

struct HelpTarget {
    std::string url; // file:///.../help/<lang>/<page>.html#anchor, for the opener
    platform::String16 file; // the page's path, for a person to open by hand
};

// The topic in the language of `helpPage`, the string table's start page of the help
// ("help/de/index.html"); the English help when that folder is not there.
HelpTarget HelpTargetFor(const platform::String16& programFolder, const platform::String16& helpPage,
                         const std::string& topic);
