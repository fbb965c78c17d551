// The program's English texts for the time of a test, so that its messages read as the user's
// do: the built program folder's string table becomes UiText's source until the end of scope.
#pragma once

#include "platform/Text.h"
#include "ui/StringTable.h"
#include "ui/UiSeams.h"

#include <gtest/gtest.h>

#include <string>

namespace uitest {

inline StringTable*& EnglishTable()
{
    static StringTable* table = nullptr;
    return table;
}
inline const char16_t* EnglishText(const char16_t* key)
{
    const char16_t* text = EnglishTable() ? EnglishTable()->FindText(key) : nullptr;
    return text ? text : key;
}
struct EnglishTexts {
    StringTable table;
    EnglishTexts()
    {
        EXPECT_TRUE(table.Parse(platform::Utf8ToUtf16(std::string(ZENDRA_BINARY_DIR) + "/zendra/basic/resource.txt").c_str()));
        EnglishTable() = &table;
        SetUiTextSource(&EnglishText);
    }
    ~EnglishTexts()
    {
        SetUiTextSource(nullptr);
        EnglishTable() = nullptr;
    }
};

} // namespace uitest
