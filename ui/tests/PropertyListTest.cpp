// Property values: numbers and fractions, rational texts, choice lists, committed integers with
// their range.
#include "ui/PropertyList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The cases fix the parser's edges: a zero or non-integer denominator ("3/0", "1/1e-9") is
// refused, text after a second slash is ignored ("6/4/9" gives 6/4 = 1.5), and an empty numerator
// ("/4") or a bare "-" is accepted as 0.
TEST(PropertyValues, NumbersAndFractions)
{
    struct Case { const char16_t* text; int ok; double value; };
    const Case cases[] = {
        {u"7", 1, 7},          {u"-3/4", 1, -0.75},  {u"1/250", 1, 0.004}, {u" 2.5", 1, 2.5},
        {u"3/0", 0, 0},        {u"x", 0, 0},         {u"", 0, 0},          {u"1/1e-9", 0, 0},
        {u"6/4/9", 1, 1.5},    {u"1e2/4", 1, 25},    {u"/4", 1, 0},        {u"-", 1, 0},
    };
    for (const Case& c : cases) {
        // Seeded with -99 so that an accepted parse that never writes the output fails the
        // comparison.
        double v = -99;
        const int ok = ParseNumberOrFraction(c.text, v);
        // Each UTF-16 unit is narrowed to a char only to label a failure; every case text here is
        // ASCII.
        EXPECT_EQ(ok, c.ok) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        if (ok) {
            // Only accepted cases are compared, since the 0 in refused cases is just filler.
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
}

// RationalText shows a value below 1 as a fraction and at least 1 as a decimal; its finest step is
// 1/10000, so 0.00005 becomes "1/10000" and 0.00004 becomes "0".
TEST(PropertyValues, RationalTexts)
{
    struct Case { double value; const char16_t* text; };
    const Case cases[] = {
        {0.004, u"1/250"}, {2.5, u"2.5"}, {0, u"0"}, {0.5, u"1/2"}, {1, u"1/1"},
        {-0.00005, u"-1/10000"}, {0.00005, u"1/10000"}, {-0.25, u"-1/4"}, {0.00004, u"0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RationalText(c.value), c.text) << c.value;
    // The two-part form reduces and moves the sign to the numerator: 10/-4 becomes -5/2. A zero
    // denominator gives an empty text.
    EXPECT_EQ(RationalText(int64_t(10), int64_t(-4)), u"-5/2");
    EXPECT_EQ(RationalText(int64_t(3), int64_t(-12)), u"-1/4");
    EXPECT_EQ(RationalText(int64_t(3), int64_t(0)), u"");
}

// SetChoices reads "label^value" segments split by '|' and returns how many it stored, stopping at
// the first segment without '^'.
TEST(PropertyValues, ChoicesStopAtTheFirstBadSegment)
{
    CPropItem item;
    EXPECT_EQ(item.SetChoices(u"Auto^0|Manual^1|Bracket^2"), 3);
    EXPECT_EQ(item.choices[1].value, 1);
    EXPECT_EQ(std::u16string(item.choices[2].label), u"Bracket");
    // "broken" has no '^', so only "On^1" is kept and "Off^0" is never read.
    EXPECT_EQ(item.SetChoices(u"On^1|broken|Off^0"), 1);
    EXPECT_EQ(item.SetChoices(u""), 0);
    // A long label is cut to 63 characters and still keeps its value.
    EXPECT_EQ(item.SetChoices(u"A label that is far longer than sixty-three characters, surely it is^5"), 1);
    EXPECT_EQ(std::u16string(item.choices[0].label).size(), 63u);
    EXPECT_EQ(item.choices[0].value, 5);
}

// A failed commit leaves the stored text as it was, "old" here; kind 4 stores its text in rational
// form ("0.004" becomes "1/250"), while kind 6 stores it as typed.
TEST(PropertyValues, CommittedIntegersAreCheckedAgainstTheRange)
{
    struct Case { int kind, minimum, maximum; const char16_t* text; CPropItem::Commit result; const char16_t* stored; };
    const Case cases[] = {
        {1, 0, 0xFFFFFE, u"42", CPropItem::Commit::Ok, u"42"},
        {1, 0, 0xFFFFFE, u"16777215", CPropItem::Commit::OutOfRange, u"old"},
        {3, -2147483647, 2147483647, u"-17", CPropItem::Commit::Ok, u"-17"},
        {3, -2147483647, 2147483647, u"99999999999999999999", CPropItem::Commit::NotANumber, u"old"},
        {3, -2147483647, 2147483647, u"12abc", CPropItem::Commit::NotANumber, u"old"},
        {3, 0, 10, u"abc", CPropItem::Commit::NotANumber, u"old"},
        {3, 0, 10, u"-1", CPropItem::Commit::OutOfRange, u"old"},
        {4, 0, 0, u"0.004", CPropItem::Commit::Ok, u"1/250"},
        {4, 0, 0, u"1/0", CPropItem::Commit::NotANumber, u"old"},
        {4, 0, 0, u"1/8000", CPropItem::Commit::Ok, u"1/8000"},
        {4, 0, 0, u"5.6", CPropItem::Commit::Ok, u"5.6"},
        {6, 0, 0, u"2024:05:01", CPropItem::Commit::Ok, u"2024:05:01"},
    };
    for (const Case& c : cases) {
        CPropItem item;
        item.kind = c.kind;
        item.minimum = c.minimum;
        item.maximum = c.maximum;
        item.value = u"old";
        EXPECT_EQ(item.CommitText(c.text), c.result) << c.kind;
        EXPECT_EQ(item.value, c.stored) << c.kind;
    }
}

// A decimal is scaled to a denominator of 10000 without reducing (5.6 becomes 56000/10000), while
// a typed fraction keeps its own parts (2/250 is not reduced).
TEST(PropertyValues, TypedRationalsKeepFractionsAndFit32Bits)
{
    constexpr int64_t L = 2147483647;
    struct Case { const char16_t* text; int ok; int64_t numerator, denominator; };
    const Case cases[] = {
        // A fraction stays as typed; a decimal goes over 10000.
        {u"1/8000", 1, 1, 8000},
        {u"1/125", 1, 1, 125},
        {u"2/250", 1, 2, 250},
        {u" -1 / 3 ", 1, -1, 3},
        {u"1/-4", 1, -1, 4},
        {u"5.6", 1, 56000, 10000},
        {u"0.004", 1, 40, 10000},
        {u"-0.5", 1, -5000, 10000},
        {u"1.5/2", 1, 7500, 10000},
        // Beyond 32 bits: reduced when that is enough, else clamped to the nearest fitting value.
        {u"300000", 1, 300000, 1},
        {u"4294967296/4", 1, 1073741824, 1},
        {u"4294967296/2", 1, L, 1},
        {u"1e30", 1, L, 1},
        {u"-1e30", 1, -L, 1},
        {u"1/99999999999", 1, 1, L},
        {u"123456789012345678901/2", 1, L, 1},
        // Not a number.
        {u"1/0", 0, 0, 0},
        {u"x", 0, 0, 0},
        {u"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Seeded with -7 so that outputs left unwritten show up.
        int64_t n = -7, d = -7;
        const int ok = ParseRationalText(c.text, n, d);
        const std::string name(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(ok, c.ok) << name;
        if (ok && c.ok) {
            EXPECT_EQ(n, c.numerator) << name;
            EXPECT_EQ(d, c.denominator) << name;
        }
    }
    // No common factor and too wide: the nearest fitting value, not a cut-off part.
    int64_t n = 0, d = 0;
    // Since 30000000001 = 3 × 10000000000 + 1, the two parts share no factor, so only an
    // approximation can fit in 32 bits.
    ASSERT_EQ(ParseRationalText(u"10000000000/30000000001", n, d), 1);
    EXPECT_LE(std::llabs(n), L);
    EXPECT_LE(d, L);
    EXPECT_NEAR(double(n) / double(d), 10000000000.0 / 30000000001.0, 1e-9);
}

TEST(PropertyValues, CommittedRationalsKeepTheirExactParts)
{
    CPropItem item;
    // A committed rational keeps its exact numerator and denominator beside the shown text.
    item.kind = CPropItem::kRational;
    item.known = 0; // an item the file had no value for
    ASSERT_EQ(item.CommitText(u"1/8000"), CPropItem::Commit::Ok);
    EXPECT_EQ(item.known, 1) << "an entered value makes it hold one";
    EXPECT_EQ(item.numerator, 1);
    EXPECT_EQ(item.denominator, 8000);
    ASSERT_EQ(item.CommitText(u"4/3"), CPropItem::Commit::Ok);
    // 4/3 ≈ 1.333 is shown as "1.3", while the parts stay 4 and 3.
    EXPECT_EQ(item.value, u"1.3") << "shown with one decimal";
    EXPECT_EQ(item.numerator, 4) << "kept exactly";
    EXPECT_EQ(item.denominator, 3);
    EXPECT_EQ(item.CommitText(u"abc"), CPropItem::Commit::NotANumber);
    EXPECT_EQ(item.numerator, 4) << "a refused text keeps the value";
}
