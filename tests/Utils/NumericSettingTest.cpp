/*
 * Checks parseSettingNumber and numericSetting. The parse cases show that text reads like a
 * base-10 string-to-int conversion: leading C-locale whitespace is skipped, one optional sign is
 * read, digits are read up to the first other character, and empty text, text with no digits after
 * the sign, or a value beyond int's range gives the default. numericSetting reads a stored
 * setting's text this way and gives the default when the key is missing.
 */
#include <gtest/gtest.h>

#include <string>

#include "NumericSetting.h"
#include "Settings.h"

namespace {

struct ParseCase {
    const char* name;
    std::string text;
    int expected;
};

// A negative value no case parses to, so a returned default cannot be mistaken for a parsed
// number.
constexpr int kDefault = -77;

class ParseSettingNumber : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettingNumber, readsLikeStringToInt) {
    EXPECT_EQ(parseSettingNumber(GetParam().text, kDefault), GetParam().expected);
}

// The name generator turns each case's name into its test's name, so a failure names the text that
// broke.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSettingNumber,
    testing::Values(ParseCase{"zero", "0", 0}, ParseCase{"plain", "12", 12}, ParseCase{"minusZero", "-0", 0},
                    ParseCase{"plusSign", "+5", 5}, ParseCase{"minusSign", "-3", -3},
                    ParseCase{"leadingBlankAndTrailingLetter", " 2x", 2},
                    ParseCase{"everyCLocaleSpace", " \t\n\v\f\r7", 7}, ParseCase{"trailingBlank", "2 ", 2},
                    ParseCase{"secondNumberIgnored", "1 2", 1}, ParseCase{"hexPrefixReadsZero", "0x10", 0},
                    ParseCase{"leadingZeros", "000000000000000000042", 42},
                    ParseCase{"intMax", "2147483647", 2147483647},
                    ParseCase{"intMin", "-2147483648", -2147483647 - 1},
                    ParseCase{"aboveIntMax", "2147483648", kDefault},
                    ParseCase{"belowIntMin", "-2147483649", kDefault},
                    ParseCase{"farOutOfRange", "99999999999999999999999", kDefault},
                    ParseCase{"empty", "", kDefault}, ParseCase{"blanksOnly", "   ", kDefault},
                    ParseCase{"word", "abc", kDefault}, ParseCase{"letterFirst", "x2", kDefault},
                    ParseCase{"signOnly", "+", kDefault}, ParseCase{"blankAfterSign", "- 3", kDefault},
                    ParseCase{"twoSigns", "+-3", kDefault}, ParseCase{"decimalPointFirst", ".5", kDefault},
                    ParseCase{"noBreakSpaceIsNotWhiteSpace", "\xC2\xA0" "1", kDefault}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(NumericSetting, missingKeyGivesDefault) {
    // The key is never stored anywhere, so whatever default is given comes back.
    EXPECT_EQ(numericSetting("SNumericSettingTestNeverStored", 10), 10);
    EXPECT_EQ(numericSetting("SNumericSettingTestNeverStored", -4), -4);
}

TEST(NumericSetting, storedTextIsReadAsNumber) {
    // Leading blank and trailing text are dropped, as in the parse cases: " 3 rows" reads as 3.
    Settings::instance().setValue("SNumericSettingTestStored", " 3 rows");
    EXPECT_EQ(numericSetting("SNumericSettingTestStored", 0), 3);
}

TEST(NumericSetting, storedTextWithoutDigitsGivesDefault) {
    Settings::instance().setValue("SNumericSettingTestEmpty", "");
    EXPECT_EQ(numericSetting("SNumericSettingTestEmpty", 5), 5);
    Settings::instance().setValue("SNumericSettingTestWord", "yes");
    EXPECT_EQ(numericSetting("SNumericSettingTestWord", 5), 5);
}

}  // namespace
